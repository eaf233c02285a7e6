"""What a lost database or a killed process leaves beside a database name, and relative names:
a log whose database is missing is refused and left as it is, what killed ":memory:" holders
left goes with the next ":memory:" open, and a relative name is one file however the current
directory moves meanwhile."""
import glob
import hashlib
import os
import signal
import sqlite3
import stat
import subprocess
import sys
import threading

import pytest

import velmora_embedded as ve

PREFIX = "Failed to initialize commerce: "
MODULE_DIR = os.path.dirname(os.path.abspath(ve.__file__))


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def start(script, env=None):
    """A child running `script`, once it has printed "ready"."""
    child = subprocess.Popen(
        [sys.executable, "-c", f"import sys; sys.path.insert(0, {MODULE_DIR!r})\n" + script],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
    assert child.stdout.readline().strip() == "ready"
    return child


def run_then(script, end):
    """Runs `script` in a child, then ends it: "kill" kills it where it stands, "exit" lets it
    finish."""
    child = start(script)
    if end == "kill":
        child.send_signal(signal.SIGKILL)
    else:
        child.stdin.close()
    child.wait()
    return child


# Writes to an engine database, removes its file while it is open, and waits.
ENGINE_WRITES = """
import os, velmora_embedded as ve
commerce = ve.Commerce({path!r})
for i in range(50):
    commerce.inventory.create_item(f"LOST-{{i}}", "Widget", None, None, 4.0)
{unlink}
print("ready", flush=True)
import sys; sys.stdin.read()
"""

# Another program's database in the middle of a large rollback-journal transaction.
FOREIGN_TRANSACTION = """
import sqlite3
db = sqlite3.connect({path!r}, isolation_level=None)
db.execute("CREATE TABLE t (x)")
db.execute("INSERT INTO t SELECT zeroblob(1000) FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) SELECT i FROM n)")
db.execute("PRAGMA cache_size = 1")
db.execute("BEGIN")
db.execute("UPDATE t SET x = zeroblob(900)")
print("ready", flush=True)
import sys; sys.stdin.read()
"""


def wal_after_clean_exit(path):
    run_then(ENGINE_WRITES.format(path=path, unlink=f"os.unlink({path!r})"), "exit")
    return path + "-wal", "missing"


def wal_after_kill(path):
    run_then(ENGINE_WRITES.format(path=path, unlink=""), "kill")
    os.unlink(path)  # the store "reset" by hand
    return path + "-wal", "missing"


def wal_after_kill_beside_an_empty_file(path):
    run_then(ENGINE_WRITES.format(path=path, unlink=""), "kill")
    os.truncate(path, 0)
    return path + "-wal", "empty"


def hot_journal_of_another_program(path):
    run_then(FOREIGN_TRANSACTION.format(path=path), "kill")
    os.unlink(path)
    return path + "-journal", "missing"


@pytest.mark.parametrize(
    "leave",
    [wal_after_clean_exit, wal_after_kill, wal_after_kill_beside_an_empty_file, hot_journal_of_another_program],
    ids=["wal-clean-exit-unlinked", "wal-after-kill", "wal-beside-empty-file", "hot-journal-of-another-program"],
)
def test_a_log_whose_database_is_missing_is_refused_and_left_as_it_is(tmp_path, leave):
    path = str(tmp_path / "shop.db")
    log, main = leave(path)
    assert os.path.getsize(log) > 0
    before = {name: digest(tmp_path / name) for name in os.listdir(tmp_path)}
    for _ in range(2):  # a refusal changes nothing, so the next open is refused alike
        with pytest.raises(RuntimeError) as raised:
            ve.Commerce(path)
        assert str(raised.value) == f"{PREFIX}leftover log {log}: its database is missing"
        assert {name: digest(tmp_path / name) for name in os.listdir(tmp_path)} == before
    assert os.path.exists(path) == (main == "empty")
    # Once the log is moved away, the name is a new database like any other.
    os.rename(log, str(tmp_path / "kept-log"))
    ve.Commerce(path).inventory.create_item("NEW-1", "Widget", None, None, 4.0)
    with sqlite3.connect(path) as db:
        assert db.execute("PRAGMA integrity_check").fetchone() == ("ok",)
        assert db.execute("SELECT sku FROM inventory_items").fetchall() == [("NEW-1",)]


HOLDER = """
import velmora_embedded as ve
commerce = ve.Commerce(":memory:")
commerce.inventory.create_item("HELD-1", "Widget", None, None, 4.0)
print("ready", flush=True)
import sys; sys.stdin.read()
"""


def test_what_killed_memory_holders_left_goes_with_the_next_memory_open(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    env = dict(os.environ, TMPDIR=str(tmp_path))
    # Started together, so that none of them opens after another was killed.
    holders = [start(HOLDER, env) for _ in range(3)]
    for holder in holders:
        holder.send_signal(signal.SIGKILL)
        holder.wait()
    killed = sorted(os.listdir(tmp_path))
    assert len(killed) == 9  # each killed holder's database with its -wal and -shm
    # A holder that still runs keeps its files, even while nothing is written to them.
    live = start(HOLDER, env)
    try:
        live_files = sorted(set(os.listdir(tmp_path)) - set(killed))
        assert len(live_files) == 3
        unrelated = tmp_path / "velmora_memdb_notes.txt"
        unrelated.write_text("not a database")
        commerce = ve.Commerce(":memory:")
        own = sorted(set(os.listdir(tmp_path)) - set(killed) - set(live_files) - {unrelated.name})
        assert len(own) == 3
        assert sorted(os.listdir(tmp_path)) == sorted(live_files + own + [unrelated.name])
        live_db = str(tmp_path / next(name for name in live_files if name.endswith(".db")))
        with sqlite3.connect(live_db) as db:
            assert db.execute("SELECT sku FROM inventory_items").fetchall() == [("HELD-1",)]
        del commerce
    finally:
        live.stdin.close()
        live.wait()
    assert os.listdir(tmp_path) == [unrelated.name]


def test_a_relative_name_is_one_file_while_another_thread_moves_the_current_directory(tmp_path, monkeypatch):
    first, second = tmp_path / "first", tmp_path / "second"
    first.mkdir()
    second.mkdir()
    monkeypatch.chdir(first)
    previous = os.umask(0o022)
    stop = threading.Event()

    def move():
        while not stop.is_set():
            os.chdir(second)
            os.chdir(first)

    mover = threading.Thread(target=move)
    mover.start()
    try:
        for i in range(60):
            commerce = ve.Commerce(f"shop-{i}.db")
            commerce.inventory.create_item(f"REL-{i}", "Widget", None, None, 4.0)
            del commerce
    finally:
        stop.set()
        mover.join()
        os.umask(previous)
    for i in range(60):
        # The database and the files SQLite keeps beside it, all in one directory and private.
        made = [d for d in (first, second) if glob.glob(str(d / f"shop-{i}.db*"))]
        assert len(made) == 1, i
        for file in glob.glob(str(made[0] / f"shop-{i}.db*")):
            assert stat.S_IMODE(os.stat(file).st_mode) == 0o600, file
        with sqlite3.connect(made[0] / f"shop-{i}.db") as db:
            assert db.execute("SELECT sku FROM inventory_items").fetchall() == [(f"REL-{i}",)]
