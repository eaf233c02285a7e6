"""Commerce objects created and dropped in a row leave no temporary file and no thread
behind (bench/commerce_lifecycle.py runs the same loop a thousand times and watches memory)."""
import glob
import os

import velmora_embedded as ve
from file_layer_support import temporaries_in


def test_dropped_commerce_objects_leave_no_file_or_thread(tmp_path, monkeypatch):
    import gc

    monkeypatch.setenv("TMPDIR", str(tmp_path))
    # Threads that earlier tests left may end during the loop: the count may fall, never rise.
    gc.collect()
    threads = len(os.listdir("/proc/self/task"))
    for _ in range(30):
        commerce = ve.Commerce(":memory:")
        api = commerce.customers
        del commerce
        assert glob.glob(str(temporaries_in(tmp_path) / "velmora_memdb_*"))  # the API object still holds it
        del api
        assert glob.glob(str(temporaries_in(tmp_path) / "velmora_memdb_*")) == []
    assert len(os.listdir("/proc/self/task")) <= threads


def test_a_forked_child_dropping_its_copy_neither_hangs_nor_removes_the_parents_database(tmp_path, monkeypatch):
    import time

    monkeypatch.setenv("TMPDIR", str(tmp_path))
    commerce = ve.Commerce(":memory:")
    commerce.inventory.create_item("FORK-1", "Before the fork", None, None, 5.0)
    files = sorted(glob.glob(str(temporaries_in(tmp_path) / "velmora_memdb_*")))
    pid = os.fork()
    if pid == 0:
        try:
            del commerce
            import gc

            gc.collect()
        finally:
            os._exit(0)
    deadline = time.monotonic() + 20
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            raise AssertionError("the child hung while dropping its Commerce")
        time.sleep(0.01)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    assert sorted(glob.glob(str(temporaries_in(tmp_path) / "velmora_memdb_*"))) == files
    assert commerce.inventory.get_stock("FORK-1") is not None
