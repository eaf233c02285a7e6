"""A Python sqlite3 connection made before velmora_embedded is imported, holding a transaction on a
file the engine is then asked to open: it keeps its locks whatever the engine does with the file
(opens it, looks at it, refuses it), so another process's write waits for it, and its commit
succeeds with nothing lost, as without the module."""
import os
import pwd
import sqlite3

import pytest

from file_layer_support import Lines, end_all, finish
from test_opening_leftovers import start
from test_other_users import VICTIM
from test_other_users import module_dir, party, tmp_path  # noqa: F401 (another user's child starts through them)

# Makes a sqlite3 connection to `path` first and takes either the first write transaction on the
# new file (a table and a row, not committed) or a read transaction on an existing database; only
# then imports the module and opens `path` with the engine on a thread of its own (which may wait
# for the lock, or be refused). Prints "looked" once the engine is done with the file or has its
# own connection to it open, then, at a line, commits and prints "committed" or the error's text.
HOLDER = """
import os, sqlite3, sys, threading, time
path, transaction = {path!r}, {transaction!r}
print("ready", flush=True)
db = sqlite3.connect(path, isolation_level=None)
if transaction == "write":
    db.execute("BEGIN IMMEDIATE")
    db.execute("CREATE TABLE mine (x)")
    db.execute("INSERT INTO mine VALUES ('FIRST')")
else:
    db.execute("BEGIN")
    assert db.execute("SELECT x FROM plain").fetchall() == [("BEFORE",)]
import velmora_embedded as ve

def open_with_the_engine():
    try:
        ve.Commerce(path)
    except RuntimeError:
        pass  # refused or busy: what counts is the locks

def open_for_writing():
    # The descriptors of this process open for writing on the file.
    found = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{{fd}}") != path:
                continue
            with open(f"/proc/self/fdinfo/{{fd}}") as info:
                flags = int(next(line for line in info if line.startswith("flags:")).split()[1], 8)
        except (OSError, StopIteration):
            continue
        found += (flags & os.O_ACCMODE) == os.O_RDWR
    return found

opener = threading.Thread(target=open_with_the_engine, daemon=True)
opener.start()
# As long as the open goes on: it ends, or opens the file.
while opener.is_alive() and open_for_writing() < 2:
    time.sleep(0.005)
print("looked", flush=True)
sys.stdin.readline()
try:
    db.execute("COMMIT")
    print("committed", flush=True)
except sqlite3.Error as error:
    print(error, flush=True)
opener.join()
"""

# Another process's write to `path`, without waiting for a lock: "committed", or the error's text.
WRITER = """
import sqlite3
print("ready", flush=True)
db = sqlite3.connect({path!r}, timeout=0, isolation_level=None)
try:
    db.execute("BEGIN IMMEDIATE")
    db.execute("CREATE TABLE IF NOT EXISTS theirs (y)")
    db.execute("INSERT INTO theirs VALUES ('SECOND')")
    db.execute("COMMIT")
    print("committed", flush=True)
except sqlite3.Error as error:
    print(error, flush=True)
db.close()
"""


def contents(path):
    """The tables of the two transactions in the database at `path` with their rows, read with
    plain SQLite (the engine, if it opened the file after all, may have added its own)."""
    db = sqlite3.connect(path)
    try:
        assert db.execute("PRAGMA integrity_check").fetchone() == ("ok",)
        tables = {name for (name,) in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
        return {table: sorted(db.execute(f"SELECT * FROM {table}").fetchall())
                for table in ("mine", "plain", "theirs") if table in tables}
    finally:
        db.close()


def private(tmp_path):
    directory = tmp_path / "own"
    directory.mkdir()
    os.chmod(directory, 0o700)
    return directory, None


def sticky(tmp_path):
    # The engine makes the companions there before its connection and takes them back when the
    # open is refused, looking at the database file as it does.
    directory = tmp_path / "sticky"
    directory.mkdir()
    os.chmod(directory, 0o1777)
    return directory, None


def beside_a_file_of_roots(tmp_path):
    # A companion the opener may not write, where only the opener creates names: the engine
    # removes it while nobody uses the database, which it tells by a lock on the database file.
    # Root may use any file, so the opener is another user.
    if os.geteuid() != 0:
        pytest.skip("only root makes a file of another user's")
    directory = tmp_path / "victims"
    directory.mkdir()
    os.chown(directory, VICTIM, pwd.getpwuid(VICTIM).pw_gid)
    os.chmod(directory, 0o755)
    roots = directory / "shop.db-shm"
    roots.touch()
    os.chmod(roots, 0o600)
    return directory, VICTIM


@pytest.fixture
def run(tmp_path, request):
    """Starts `script` as this user, or as the user `uid` (the party fixture) with the module where
    that user can read it: the child with its report lines. Every child is ended with the test."""
    children = []

    def begin(script, uid=None):
        if uid is not None:
            return request.getfixturevalue("party")(script, uid)
        child = start(script)
        children.append(child)
        return child, Lines(child)

    yield begin
    end_all(children)


@pytest.mark.parametrize("place", [private, sticky, beside_a_file_of_roots],
                         ids=["private", "sticky", "beside-a-file-of-roots"])
@pytest.mark.parametrize("transaction", ["write", "read"])
def test_a_connection_made_before_the_import_keeps_its_locks_while_the_engine_opens_the_file(
        tmp_path, run, transaction, place):
    os.chmod(tmp_path, 0o755)
    directory, uid = place(tmp_path)
    path = str(directory / "shop.db")
    if transaction == "read":  # another program's database, in a rollback journal
        db = sqlite3.connect(path)
        db.execute("CREATE TABLE plain (x)")
        db.execute("INSERT INTO plain VALUES ('BEFORE')")
        db.commit()
        db.close()
        if uid is not None:
            os.chown(path, uid, -1)
    holder, lines = run(HOLDER.format(path=path, transaction=transaction), uid)
    assert lines.next() == "looked"
    writer, writer_lines = run(WRITER.format(path=path), uid)
    (written,) = writer_lines.until(None)
    assert finish(writer) == 0
    holder.stdin.write("commit\n")
    holder.stdin.flush()
    committed = lines.next()
    assert finish(holder) == 0
    expected = {"mine": [("FIRST",)]} if transaction == "write" else {"plain": [("BEFORE",)]}
    assert (written, committed, contents(path)) == ("database is locked", "committed", expected)
