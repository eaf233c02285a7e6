"""Commerce objects created and dropped in a row leave no temporary file and no thread
behind (bench/commerce_lifecycle.py runs the same loop a thousand times and watches memory)."""
import glob
import os

import velmora_embedded as ve


def test_dropped_commerce_objects_leave_no_file_or_thread(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    threads = len(os.listdir("/proc/self/task"))
    for _ in range(30):
        commerce = ve.Commerce(":memory:")
        api = commerce.customers
        del commerce
        assert glob.glob(str(tmp_path / "velmora_memdb_*"))  # the API object still holds it
        del api
        assert glob.glob(str(tmp_path / "velmora_memdb_*")) == []
    assert len(os.listdir("/proc/self/task")) == threads
