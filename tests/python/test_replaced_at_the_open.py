"""A file put in place of the database file or a companion between the engine's look at the name
and its open of what it judged is told as replaced, with "open again", whether /proc is mounted or
not: nothing judged is opened under a name that no longer names it. The next open meets the file
now there, with every row. The swap is made at that very instant by a library preloaded into the
child that opens (tests/preload/swap_at_look.cpp)."""
import os
import shutil
import subprocess
import sys

import pytest

import velmora_embedded as ve

from file_layer_support import DEADLINE, PREFIX
from test_database_names import stored_skus
from test_opening_leftovers import MODULE_DIR

SWAP_AT_LOOK = os.path.join(os.path.dirname(MODULE_DIR), "preload", "swap_at_look.so")

OPENS = """
import sys
sys.path.insert(0, {module_dir!r})
import velmora_embedded as ve
try:
    ve.Commerce({path!r}).inventory.create_item("IN-THE-CHILD", "Widget", None, None, 4.0)
    print("opened")
except RuntimeError as error:
    print(error)
"""


def opened_with_a_swap(path, suffix, without_proc):
    """What an open of `path` in a child says where the file at `path` + `suffix` is replaced by a
    copy of itself between the look and the open."""
    target = path + suffix
    spare = os.path.join(os.path.dirname(path), "spare")
    shutil.copyfile(target, spare)
    os.chmod(spare, 0o600)
    env = dict(os.environ, VELMORA_SWAP_ENTRY=os.path.basename(target), VELMORA_SWAP_FROM=spare,
               VELMORA_SWAP_TO=target, LD_PRELOAD=" ".join(filter(None, [os.environ.get("LD_PRELOAD"), SWAP_AT_LOOK])))
    if without_proc:
        env["VELMORA_SWAP_NO_PROC"] = "1"
    done = subprocess.run([sys.executable, "-c", OPENS.format(module_dir=MODULE_DIR, path=path)], env=env,
                          capture_output=True, text=True, timeout=DEADLINE)
    assert done.returncode == 0, done.stderr
    assert not os.path.exists(spare), "the swap was not made"
    return done.stdout.strip()


def replaced_text(path, suffix):
    if suffix == "":
        return f"{PREFIX}unable to open database file {path}: replaced by another file while this open looked at it: open again"
    return (f"{PREFIX}unable to open database file {path}: {path}{suffix} was replaced by another file while this open "
            f"looked at it: open again")


@pytest.mark.parametrize("without_proc", [False, True], ids=["with-proc", "without-proc"])
@pytest.mark.parametrize("suffix", ["", "-wal"], ids=["database", "log"])
def test_a_file_replaced_between_the_look_and_the_open_is_told_so_and_the_next_open_meets_the_new_one(
        tmp_path, suffix, without_proc):
    path = str(tmp_path / "shop.db")
    ve.Commerce(path).inventory.create_item("EARLIER", "Widget", None, None, 4.0)
    if suffix:
        # An empty log of this user's, as the engine keeps one where others may make names.
        open(path + suffix, "x").close()
        os.chmod(path + suffix, 0o600)
    assert opened_with_a_swap(path, suffix, without_proc) == replaced_text(path, suffix)
    commerce = ve.Commerce(path)
    commerce.inventory.create_item("LATER", "Widget", None, None, 4.0)
    del commerce
    assert stored_skus(path) == {"EARLIER", "LATER"}
