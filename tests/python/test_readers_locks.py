"""A user who may only read a database (a reporting account, a backup tool) can read-lock any byte
of it, as anybody who may read a file may: no such lock refuses or delays its owner's open of a
database of one name, which opens and writes as it would beside no reader at all, and none lets a
database of two names open. Each reader runs as a user of its own."""
import json
import os
import pwd
import sqlite3

import pytest

from file_layer_support import DEADLINE, finish, more_than_one_name
from test_kept_journals import engine_database, opened_and_written
from test_opening_leftovers import start
from test_other_users import (OTHER, VICTIM, as_user, database_moved_into, group_directory, open_and_write,
                              stored_skus)
from test_other_users import module_dir, party, tmp_path  # noqa: F401 (the fixtures the parties start through)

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
            # The reader's lock shows a program that has the file open, under no name whose index
            # shows it: the text then gives no command until it closes.
            assert opened_and_written(name, ["NEVER"]) == more_than_one_name(name, mode=0o644, holder=reader.pid)
        assert sorted(os.listdir(tmp_path / "snap")) == ["shop.db"]
    finally:
        reader.stdin.close()
        assert reader.wait(timeout=DEADLINE) == 0


# As a user who may only read the database at `path`: keeps one sqlite3 connection to it open
# (`connect`: its arguments), makes and drops 1,000 Commerce objects of it, reading with every hundredth and
# trying a write with it; then reports the descriptors of the file it had open after the 10th and
# the 1,000th, after the sqlite3 connection closed, and the texts the writes met (as JSON).
READER_BESIDE_SQLITE3 = """
import json, os, sqlite3, velmora_embedded as ve
path = {path!r}

def descriptors():
    file = os.stat(path)
    found = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            st = os.stat(f"/proc/self/fd/{{fd}}")
        except OSError:
            continue  # the listing's own, closed by now
        found += (st.st_dev, st.st_ino) == (file.st_dev, file.st_ino)
    return found

raw = sqlite3.connect({connect})
assert raw.execute("SELECT count(*) FROM inventory_items").fetchone() == (2,)
print("ready", flush=True)
counts, texts = [], set()
for job in range(1000):
    commerce = ve.Commerce(path)
    if job % 100 == 0:
        assert commerce.inventory.get_stock("EARLIER-0") is not None
        try:
            commerce.inventory.create_item(f"READER-{{job}}", "Widget", None, None, 4.0)
        except RuntimeError as error:
            texts.add(str(error))
    del commerce
    if job in (9, 999):
        counts.append(descriptors())
raw.close()
print(json.dumps(dict(counts=counts, after=descriptors(), texts=sorted(texts))), flush=True)
"""


# How the reader's own sqlite3 connection is made: for reading alone, or as plain sqlite3.connect
# makes it, for writing first, which SQLite's unix VFS then opens for reading alone.
READERS_CONNECTIONS = {"read-only": 'f"file:{path}?mode=ro", uri=True', "plain": "path"}


@pytest.mark.parametrize("connect", READERS_CONNECTIONS.values(), ids=READERS_CONNECTIONS.keys())
def test_a_readers_descriptors_stay_flat_beside_its_own_sqlite3_connection(tmp_path, party, connect):
    # A reporting account may read the owner's database (0644) in a directory of its group, and
    # keeps a sqlite3 connection to it while it makes and drops a Commerce per job. SQLite keeps the descriptor of each closed engine connection while that connection's
    # lock stands, and the next engine open takes it again, as for the owner: the count stays
    # where it was after the first jobs, and nothing is left once sqlite3 closes. What the reader
    # sees stays as it is: it reads, and a write meets SQLite's read-only text.
    group = pwd.getpwuid(OTHER).pw_gid
    shared = group_directory(tmp_path, VICTIM, group)
    path = database_moved_into(party, shared, VICTIM, 0o644, group)
    assert open_and_write(party, path, ["OWNER-ROW"], VICTIM, [group]) == "written"
    reader, lines = party(READER_BESIDE_SQLITE3.format(path=path, connect=connect), OTHER)
    report = json.loads(lines.next())
    assert finish(reader) == 0
    counts = report["counts"]
    assert (counts[1] == counts[0] <= 3, report["after"]) == (True, 0), report
    assert report["texts"] == ["Failed to create inventory item: Database error: attempt to write a readonly database"]
    assert stored_skus(path) == {"EARLIER-0", "OWNER-ROW"}
