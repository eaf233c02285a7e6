"""A user who may only read a database (a reporting account, a backup tool) can read-lock any byte
of it, as anybody who may read a file may: no such lock refuses or delays its owner's open of a
database of one name, which opens and writes as it would beside no reader at all, and none lets a
database of two names open. Each reader runs as a user of its own."""
import os
import sqlite3

import pytest

from file_layer_support import DEADLINE, more_than_one_name
from test_kept_journals import engine_database, opened_and_written
from test_opening_leftovers import start
from test_other_users import OTHER, as_user, tmp_path  # noqa: F401 (a directory every party may reach)

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="only root runs each party as a user of its own")

# Opens the file at `path` for reading alone and takes a read lock of its process on `length`
# bytes from `start` (0: to the end and beyond); holds it until its stdin ends.
READER = """
import fcntl, os, sys
fd = os.open({path!r}, os.O_RDONLY)
fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB, {length}, {start}, os.SEEK_SET)
print("ready", flush=True)
sys.stdin.read()
"""

# SQLite locks a few hundred bytes from 1 GiB on.
SQLITES = 1 << 30


@pytest.mark.parametrize("start_at, length", [
    (SQLITES, 512),               # SQLite's own lock bytes
    ((1 << 62) + 123_456_789, 1),  # a byte far past them
    (SQLITES + 512, 0),           # everything past them
    (0, 0),                       # the whole file
], ids=["sqlites-bytes", "a-byte-far-past", "all-past-sqlites", "the-whole-file"])
def test_a_readers_read_lock_neither_refuses_nor_delays_the_owners_open(tmp_path, start_at, length):
    os.chmod(tmp_path, 0o755)
    path = str(tmp_path / "shop.db")
    engine_database(path)
    os.chmod(path, 0o644)
    reader = start(READER.format(path=path, start=start_at, length=length), **as_user(OTHER))
    try:
        assert opened_and_written(path, [f"OWNER-{n}" for n in range(10)]) == "written"
        # And once more beside that first Commerce's connections, as a second program would.
        assert opened_and_written(path, ["AGAIN"]) == "written"
    finally:
        reader.stdin.close()
        assert reader.wait(timeout=DEADLINE) == 0
    with sqlite3.connect(path) as raw:
        assert raw.execute("SELECT count(*) FROM inventory_items").fetchone() == (12,)
    raw.close()


def test_a_database_of_two_names_is_refused_under_each_while_a_reader_holds_the_whole_file(tmp_path):
    os.chmod(tmp_path, 0o755)
    path = str(tmp_path / "shop.db")
    engine_database(path)
    os.chmod(path, 0o644)
    (tmp_path / "snap").mkdir()
    snap = str(tmp_path / "snap" / "shop.db")
    os.link(path, snap)
    reader = start(READER.format(path=path, start=0, length=0), **as_user(OTHER))
    try:
        for name in (path, snap):
            assert opened_and_written(name, ["NEVER"]) == more_than_one_name(name)
        assert sorted(os.listdir(tmp_path / "snap")) == ["shop.db"]
    finally:
        reader.stdin.close()
        assert reader.wait(timeout=DEADLINE) == 0

