"""A directory reached through a read-only bind mount of it grants what that mount grants, whatever
else the process holds: an open through it is refused as it is alone, also while a Commerce holds
the same database through a mount that may write it, and writes nothing. The mounts lie inside the
test's temporary directory and are undone at its end; only root makes them."""
import ctypes
import os
import sqlite3
import subprocess

import pytest

import velmora_embedded as ve

from test_opening_leftovers import PREFIX

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="only root makes a bind mount")

MNT_DETACH = 2


@pytest.fixture
def bind_mounted(tmp_path):
    """`tmp_path`/rw, also reachable read-only at `tmp_path`/ro."""
    rw, ro = tmp_path / "rw", tmp_path / "ro"
    rw.mkdir()
    ro.mkdir()
    made = subprocess.run(["mount", "--bind", str(rw), str(ro)], capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip(f"no bind mount here: {made.stderr.strip()}")
    libc = ctypes.CDLL(None, use_errno=True)
    try:
        subprocess.run(["mount", "-o", "remount,bind,ro", str(ro)], check=True, capture_output=True)
        yield rw, ro
    finally:
        assert libc.umount2(os.fsencode(ro), MNT_DETACH) == 0, os.strerror(ctypes.get_errno())


def skus(path):
    db = sqlite3.connect(path)
    try:
        return sorted(sku for (sku,) in db.execute("SELECT sku FROM inventory_items"))
    finally:
        db.close()


def read_only_refusal(path):
    return f"{PREFIX}unable to open database file {path}: Read-only file system"


def test_an_open_through_a_read_only_mount_is_refused_alone_and_beside_a_writer(bind_mounted):
    rw, ro = bind_mounted
    ve.Commerce(str(rw / "shop.db")).inventory.create_item("RW-1", "Widget", None, None, 4.0)
    with pytest.raises(RuntimeError) as alone:
        ve.Commerce(str(ro / "shop.db"))
    assert str(alone.value) == read_only_refusal(ro / "shop.db")

    writer = ve.Commerce(str(rw / "shop.db"))
    writer.inventory.create_item("RW-2", "Widget", None, None, 4.0)
    before = {name: (rw / name).read_bytes() for name in sorted(os.listdir(rw))}
    with pytest.raises(RuntimeError) as beside:
        ve.Commerce(str(ro / "shop.db")).inventory.create_item("RO-1", "Widget", None, None, 4.0)
    assert str(beside.value) == read_only_refusal(ro / "shop.db")
    assert {name: (rw / name).read_bytes() for name in sorted(os.listdir(rw))} == before
    # The writer writes on, through its own mount.
    writer.inventory.create_item("RW-3", "Widget", None, None, 4.0)
    assert skus(rw / "shop.db") == ["RW-1", "RW-2", "RW-3"]


def test_a_new_database_that_cannot_be_made_is_refused_with_the_kernels_reason(bind_mounted):
    # SQLite reports a file it could not open as missing, whatever kept it from being made: the
    # refusal gives the making's own answer, and nothing is left at the name.
    _, ro = bind_mounted
    path = str(ro / "new.db")
    with pytest.raises(RuntimeError) as refused:
        ve.Commerce(path)
    assert str(refused.value) == read_only_refusal(path)
    assert os.listdir(ro) == []
