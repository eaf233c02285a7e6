"""What a lost database or a killed process leaves beside a database name, and relative names:
a log whose database is missing is refused and left as it is, an empty file whose first open was
killed opens and is migrated, what killed ":memory:" holders left goes with the next ":memory:"
open, and a relative name is one file however the current directory moves meanwhile."""
import contextlib
import glob
import hashlib
import os
import signal
import sqlite3
import stat
import subprocess
import sys
import tempfile
import threading
import time

import pytest

import velmora_embedded as ve
from file_layer_support import DEADLINE, PREFIX, leftover_log, temporaries, temporaries_in

MODULE_DIR = os.path.dirname(os.path.abspath(ve.__file__))


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def start(script, env=None, module_dir=MODULE_DIR, **popen):
    """A child running `script`, once it has printed "ready". `popen` adds to how it is started:
    as another user (user=, group=, extra_groups=, cwd=), with descriptors passed on (pass_fds=);
    another user's child imports the module from `module_dir`, a directory it can read."""
    child = subprocess.Popen(
        [sys.executable, "-c", f"import sys; sys.path.insert(0, {module_dir!r})\n" + script],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env, **popen)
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


def hot_journal_beside_an_empty_file(path):
    # Its pages are those of the database that was there: SQLite would drop it beside a file of no
    # pages, and them with it.
    run_then(FOREIGN_TRANSACTION.format(path=path), "kill")
    os.truncate(path, 0)
    return path + "-journal", "empty"


@pytest.mark.parametrize(
    "leave",
    [wal_after_clean_exit, wal_after_kill, wal_after_kill_beside_an_empty_file, hot_journal_of_another_program,
     hot_journal_beside_an_empty_file],
    ids=["wal-clean-exit-unlinked", "wal-after-kill", "wal-beside-empty-file", "hot-journal-of-another-program",
         "hot-journal-beside-empty-file"],
)
def test_a_log_whose_database_is_missing_or_empty_is_refused_and_left_as_it_is(tmp_path, leave):
    path = str(tmp_path / "shop.db")
    log, main = leave(path)
    assert os.path.getsize(log) > 0
    before = {name: digest(tmp_path / name) for name in os.listdir(tmp_path)}
    for _ in range(2):  # a refusal changes nothing, so the next open is refused alike
        with pytest.raises(RuntimeError) as raised:
            ve.Commerce(path)
        assert str(raised.value) == leftover_log(log, main)
        assert {name: digest(tmp_path / name) for name in os.listdir(tmp_path)} == before
    assert os.path.exists(path) == (main == "empty")
    # Once the log is moved away, the name is a new database like any other.
    os.rename(log, str(tmp_path / "kept-log"))
    ve.Commerce(path).inventory.create_item("NEW-1", "Widget", None, None, 4.0)
    with sqlite3.connect(path) as db:
        assert db.execute("PRAGMA integrity_check").fetchone() == ("ok",)
        assert db.execute("SELECT sku FROM inventory_items").fetchall() == [("NEW-1",)]


def skus_of_a_whole_database(path):
    """The items of the database at `path`, once it passed SQLite's integrity check."""
    with contextlib.closing(sqlite3.connect(path)) as db:
        assert db.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
        return {sku for (sku,) in db.execute("SELECT sku FROM inventory_items")}


@pytest.mark.parametrize("put_back", ["the-very-file", "an-older-backup-once-the-log-is-moved-away"])
def test_what_the_leftover_logs_refusal_lets_a_user_put_back_opens_whole(tmp_path, put_back):
    # A backup taken, then a program killed with 50 more rows in shop.db-wal, and shop.db moved
    # away. SQLite plays a log over whatever file lies at its name, and nothing in the log ties it
    # to one file: the refusal says that only the very file goes back beside the log, and the older
    # backup only once the log is moved away. Followed either way, the database opens whole, with
    # every row the program committed or with the backup's alone.
    path = str(tmp_path / "shop.db")
    commerce = ve.Commerce(path)
    commerce.inventory.create_item("BACKED-UP", "Widget", None, None, 4.0)
    del commerce
    backup = str(tmp_path / "backup.db")
    with contextlib.closing(sqlite3.connect(path)) as db, contextlib.closing(sqlite3.connect(backup)) as copy:
        db.backup(copy)
    run_then(ENGINE_WRITES.format(path=path, unlink=""), "kill")
    assert os.path.getsize(path + "-wal") > 0
    os.rename(path, tmp_path / "moved.db")
    with pytest.raises(RuntimeError) as raised:
        ve.Commerce(path)
    assert str(raised.value) == leftover_log(path + "-wal", "missing")
    if put_back == "the-very-file":
        os.rename(tmp_path / "moved.db", path)
        expected = {"BACKED-UP"} | {f"LOST-{i}" for i in range(50)}
    else:
        os.rename(path + "-wal", tmp_path / "kept-log")
        os.rename(backup, path)
        expected = {"BACKED-UP"}
    ve.Commerce(path).inventory.create_item("AFTER", "Widget", None, None, 4.0)
    assert skus_of_a_whole_database(path) == expected | {"AFTER"}


# Says "ready", opens, and tells how long the open took.
FIRST_OPEN = """
import time, velmora_embedded as ve
print("ready", flush=True)
began = time.perf_counter()
ve.Commerce({path!r})
print(time.perf_counter() - began, flush=True)
"""


def touched(directory, name):
    path = str(directory / name)
    open(path, "x").close()
    return path


def made_by_mkstemp(directory, name):
    descriptor, path = tempfile.mkstemp(prefix=name, dir=directory)
    os.close(descriptor)
    return path


def made_by_sqlite(directory, name):
    path = str(directory / name)
    sqlite3.connect(path).close()
    return path


def sizes(path):
    """The sizes of the file and of the logs SQLite keeps beside it (those there)."""
    found = {}
    for suffix in ("", "-journal", "-wal"):
        try:
            found[suffix] = os.stat(path + suffix).st_size
        except FileNotFoundError:  # not there, or removed by the open meanwhile
            pass
    return found


def journal_header(path):
    if not os.path.exists(path + "-journal"):
        return None
    with open(path + "-journal", "rb") as journal:
        return journal.read(28).hex()


def kill_first_open(path, delay=None, until=None):
    """Kills a child's first open of `path` `delay` seconds after it began, or as soon as `until`
    holds of the sizes of its files (or the open moved on to its WAL, or ended)."""
    child = start(FIRST_OPEN.format(path=path))
    if until is None:
        time.sleep(delay)
    else:
        # Polled, not slept for: the journal's header stands alone for well under a millisecond.
        while child.poll() is None and not until(now := sizes(path)) and "-wal" not in now:
            pass
    child.send_signal(signal.SIGKILL)
    child.wait()


def schema_and_migrations(path):
    with contextlib.closing(sqlite3.connect(path)) as db:
        return (set(db.execute("SELECT type, name, tbl_name, sql FROM sqlite_master")),
                db.execute("SELECT name, checksum FROM _migrations ORDER BY id").fetchall())


def refusal_of_the_next_opens(path, migrated):
    """None once the file opens with every migration applied, takes a write and opens again;
    else the text of the refusal."""
    try:
        commerce = ve.Commerce(path)
        commerce.inventory.create_item("SKU-1", "Widget", None, None, 4.0)
        del commerce
        again = ve.Commerce(path)
        assert again.inventory.get_stock("SKU-1") is not None
        del again
    except RuntimeError as error:
        return str(error)
    with contextlib.closing(sqlite3.connect(path)) as db:
        assert db.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
    assert schema_and_migrations(path) == migrated
    return None


KILLS = 20


@pytest.mark.parametrize("suffix", ["-wal", "-journal"])
@pytest.mark.parametrize("target", ["notes.txt", "nowhere"], ids=["to-a-file", "to-nothing"])
def test_a_link_at_a_companions_name_beside_an_empty_file_is_refused_and_left_as_it_is(tmp_path, suffix, target):
    path = str(tmp_path / "shop.db")
    open(path, "wb").close()
    (tmp_path / "notes.txt").write_text("the user's own notes\n")
    os.symlink(target, path + suffix)
    with pytest.raises(RuntimeError) as raised:
        ve.Commerce(path)
    assert str(raised.value) == f"{PREFIX}unable to open database file {path}: {path}{suffix} is not a regular file"
    assert os.readlink(path + suffix) == target
    assert (tmp_path / "notes.txt").read_text() == "the user's own notes\n"
    # Once the link is moved away, the file opens as any empty file does.
    os.rename(path + suffix, str(tmp_path / "kept-link"))
    ve.Commerce(path).inventory.create_item("NEW-1", "Widget", None, None, 4.0)
    with sqlite3.connect(path) as db:
        assert db.execute("SELECT sku FROM inventory_items").fetchall() == [("NEW-1",)]


@pytest.mark.parametrize("make", [touched, made_by_mkstemp, made_by_sqlite], ids=["touch", "mkstemp", "sqlite"])
def test_a_first_open_of_an_empty_file_killed_at_any_instant_leaves_a_file_the_next_open_migrates(tmp_path, make):
    # Killed early, the open leaves the file at 0 bytes beside a journal whose magic is unwritten,
    # or which records an original size of 0 pages: no leftover of a lost database, only of this
    # open, which the next open does again.
    lasted = []
    for n in range(3):
        path = make(tmp_path, f"clean-{n}.db")
        out, _ = start(FIRST_OPEN.format(path=path)).communicate()
        lasted.append(float(out))
    migrated = schema_and_migrations(path)
    assert len(migrated[1]) > 1
    seen = []

    def kill_then_open(label, **when):
        path = make(tmp_path, f"killed-{len(seen)}.db")
        assert os.path.getsize(path) == 0
        kill_first_open(path, **when)
        seen.append((label, sizes(path), journal_header(path), refusal_of_the_next_opens(path, migrated)))
        return seen[-1][1]

    # Instants spread over the whole open, and past its end.
    for k in range(KILLS + 1):
        kill_then_open(f"{k}/{KILLS}", delay=max(lasted) * k / KILLS)
    # The instants at which the journal stands beside the file, which even spreading steps over:
    # a kill can come late, so each is tried until one lands.
    for label, until in [("journal made", lambda now: now[""] == 0 and "-journal" in now),
                         ("journal written", lambda now: now[""] == 0 and now.get("-journal", 0) > 0),
                         ("first page written", lambda now: now[""] > 0 and now.get("-journal", 0) > 0)]:
        for _ in range(10):
            if until(kill_then_open(label, until=until)):
                break
    assert [kill for kill in seen if kill[3] is not None] == []
    assert any(left[""] == 0 and left.get("-journal", 0) > 0 for _, left, _, _ in seen), seen


# Holds a ":memory:" database, and writes to it once more for each line it reads.
HOLDER = """
import sys, velmora_embedded as ve
commerce = ve.Commerce(":memory:")
commerce.inventory.create_item("HELD-0", "Widget", None, None, 4.0)
print("ready", flush=True)
for n, _ in enumerate(sys.stdin, 1):
    commerce.inventory.create_item(f"HELD-{n}", "Widget", None, None, 4.0)
    print("written", flush=True)
"""


def record_of(directory):
    """The record in which earlier versions named the temporary databases this user made at the top
    of the temporary directory `directory`."""
    return directory / f"velmora_memdb_{os.geteuid()}.list"


def files_of(directory, pid):
    return sorted(os.path.basename(p) for p in glob.glob(str(directory / f"velmora_memdb_{pid}_*")))


def killed(holder):
    holder.send_signal(signal.SIGKILL)
    holder.wait()
    return holder.pid


def gone_pid():
    """A process id that no process has any more: a child's that has been reaped."""
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


def test_what_killed_memory_holders_left_goes_with_the_next_memory_open(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    temporaries = temporaries_in(tmp_path)
    env = dict(os.environ)
    first, second, live = [start(HOLDER, env) for _ in range(3)]
    first_pid, second_pid = killed(first), killed(second)
    left = files_of(temporaries, first_pid) + files_of(temporaries, second_pid)
    assert len(left) == 6  # each killed holder's database with its -wal and -shm
    live_files = files_of(temporaries, live.pid)
    assert len(live_files) == 3
    assert stat.S_IMODE(os.lstat(temporaries).st_mode) == 0o700
    unrelated = temporaries / "velmora_memdb_notes.txt"
    unrelated.write_text("not a database")
    try:
        commerce = ve.Commerce(":memory:")
        own = files_of(temporaries, os.getpid())
        assert len(own) == 3
        assert sorted(os.listdir(temporaries)) == sorted(live_files + own + [unrelated.name])
        assert os.listdir(tmp_path) == [temporaries.name]
        del commerce
        # Others open and close ":memory:" databases, here and in other processes, while the
        # live holder keeps its own; it goes on writing to it.
        for _ in range(2):
            ve.Commerce(":memory:")
            run_then(HOLDER, "exit")
        live.stdin.write("one more\n")
        live.stdin.flush()
        assert live.stdout.readline().strip() == "written"
        assert files_of(temporaries, live.pid) == live_files
        db = sqlite3.connect(temporaries / live_files[0])
        assert db.execute("SELECT sku FROM inventory_items ORDER BY sku").fetchall() == [("HELD-0",), ("HELD-1",)]
        assert db.execute("PRAGMA integrity_check").fetchone() == ("ok",)
        db.close()  # a connection left open would hold the file after the kill below
    finally:
        killed(live)
    # The last one killed goes with the next open too: the next of a process that did not look a
    # moment ago (this one looked at its opens above, and looks again only a while later).
    run_then(HOLDER, "exit")
    assert os.listdir(temporaries) == [unrelated.name]


def earlier_versions_leftovers(top):
    """What a holder of an earlier version, killed, left at the top of the temporary directory
    `top`: its database with its -wal and -shm, named in this user's record there."""
    name = f"velmora_memdb_{gone_pid()}_0.db"
    for suffix in ("", "-wal", "-shm"):
        (top / (name + suffix)).write_bytes(b"")
        os.chmod(top / (name + suffix), 0o600)
    record_of(top).write_text(name + "\n")
    os.chmod(record_of(top), 0o600)
    return [name + suffix for suffix in ("", "-wal", "-shm")]


def group_readable(record):
    os.chmod(record, 0o640)
    return lambda: os.chmod(record, 0o600)


def others_may_write(record):
    os.chmod(record, 0o602)
    return lambda: os.chmod(record, 0o600)


def a_link(record):
    target = record.with_name("elsewhere.list")
    os.rename(record, target)
    os.symlink(target.name, record)
    return lambda: os.replace(target, record)


def someone_elses(record):
    os.chown(record, 65534, 65534)
    return lambda: os.chown(record, os.geteuid(), os.getegid())


@pytest.mark.parametrize(
    "spoil",
    [group_readable, others_may_write, a_link,
     pytest.param(someone_elses, marks=pytest.mark.skipif(os.geteuid() != 0, reason="only root gives a file away"))],
    ids=["group-readable", "others-may-write", "a-link", "someone-elses"],
)
def test_an_earlier_versions_record_that_is_not_this_users_private_file_is_not_used(tmp_path, monkeypatch, spoil):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    left = earlier_versions_leftovers(tmp_path)
    mend = spoil(record_of(tmp_path))

    def state():
        return {name: (os.lstat(tmp_path / name).st_mode, os.lstat(tmp_path / name).st_uid,
                       digest(tmp_path / name)) for name in os.listdir(tmp_path) if name != "velmora-" + str(os.geteuid())}

    before = state()
    commerce = ve.Commerce(":memory:")  # the open works all the same
    commerce.inventory.create_item("OWN-1", "Widget", None, None, 4.0)
    assert len(files_of(temporaries_in(tmp_path), os.getpid())) == 3
    del commerce
    assert state() == before  # nothing swept, nothing written
    mend()
    # Swept once per process: the next process's open takes what the record names, and the record.
    run_then(HOLDER, "exit")
    assert sorted(os.listdir(tmp_path)) == ["velmora-" + str(os.geteuid())] and left


def test_what_an_earlier_versions_record_names_that_is_no_temporary_database_stays(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    left = earlier_versions_leftovers(tmp_path)
    dead = gone_pid()
    victim = tmp_path / "victim.db"
    victim.write_bytes(b"")
    (tmp_path / "sub").mkdir()
    # Would be taken for what a killed holder left, if a line could name a file elsewhere.
    elsewhere = tmp_path / "sub" / f"velmora_memdb_{dead}_0.db"
    elsewhere.write_bytes(b"")
    os.chmod(victim, 0o600)
    os.chmod(elsewhere, 0o600)
    vanished = f"velmora_memdb_{dead}_7.db"  # named, but nothing of it is there
    with open(record_of(tmp_path), "a") as record:
        record.write(f"not a name\nvictim.db\n\nsub/{elsewhere.name}\n{vanished}\nvelmora_memdb_{dead}")
    commerce = ve.Commerce(":memory:")
    assert not any((tmp_path / name).exists() for name in left)
    assert victim.exists() and elsewhere.exists()
    del commerce
    assert sorted(os.listdir(tmp_path)) == ["sub", "velmora-" + str(os.geteuid()), "victim.db"]


def pid_namespace_prefix():
    """A command prefix that runs a program as the first process (pid 1) of a process-id namespace
    of its own, as a container's main process runs; None where this system lets nobody here make
    one."""
    prefix = ["unshare", "--pid", "--fork"]
    try:
        made = subprocess.run(prefix + ["true"], capture_output=True).returncode == 0
    except FileNotFoundError:
        return None
    return prefix if made else None


PID_NAMESPACE = pid_namespace_prefix()


@pytest.mark.skipif(PID_NAMESPACE is None, reason="no process-id namespace can be made here")
def test_what_killed_holders_that_ran_as_pid_1_of_a_namespace_left_goes_with_the_next_open(tmp_path, monkeypatch):
    # Seen from here, pid 1 always runs: whether such a holder's database is abandoned is told by
    # its lock, not by its pid.
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    for _ in range(5):
        holder = subprocess.Popen(PID_NAMESPACE + [sys.executable, "-c",
                                                   f"import sys; sys.path.insert(0, {MODULE_DIR!r})\n" + HOLDER],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  text=True)
        assert holder.stdout.readline().strip() == "ready"
        # The holder is the namespace's first process, the only child of the one that made it.
        with open(f"/proc/{holder.pid}/task/{holder.pid}/children") as children:
            (inner,) = children.read().split()
        os.kill(int(inner), signal.SIGKILL)
        holder.wait()  # it ends once it has reaped the holder
    # Each holder's open removed what the one killed before it left: only the last one's is there.
    temporaries = temporaries_in(tmp_path)
    assert len(files_of(temporaries, 1)) == 3
    commerce = ve.Commerce(":memory:")
    assert files_of(temporaries, 1) == []
    assert len(files_of(temporaries, os.getpid())) == 3
    del commerce
    assert os.listdir(temporaries) == []


# Tells its pid, waits for a line, then opens ":memory:" databases one after the other.
OPENS_AFTER_A_LINE = """
import os, sys, velmora_embedded as ve
print(os.getpid(), flush=True)
sys.stdin.readline()
for n in range(30):
    try:
        commerce = ve.Commerce(":memory:")
        commerce.inventory.create_item(f"OPEN-{n}", "Widget", None, None, 4.0)
        del commerce
        print("ok", flush=True)
    except RuntimeError as error:
        print(error, flush=True)
"""


def test_names_planted_ahead_by_another_user_make_no_memory_open_fail(tmp_path, monkeypatch):
    # A process's id is public and its temporary databases' counter can be read off the directory:
    # were their names made of those alone, anybody could plant them ahead.
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    child = subprocess.Popen([sys.executable, "-c", f"import sys; sys.path.insert(0, {MODULE_DIR!r})\n" +
                              OPENS_AFTER_A_LINE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    pid = int(child.stdout.readline())
    planted = [tmp_path / f"velmora_memdb_{pid}_{n}.db" for n in range(1100)]
    for path in planted:
        path.write_bytes(b"")
        if os.geteuid() == 0:
            os.chown(path, 65534, 65534)
    out, _ = child.communicate("go\n", timeout=DEADLINE)
    assert out.splitlines() == ["ok"] * 30
    assert sorted(os.listdir(tmp_path)) == sorted([path.name for path in planted] + [temporaries_in(tmp_path).name])


@pytest.mark.skipif(os.geteuid() != 0, reason="only root gives a directory away")
def test_what_killed_holders_left_beside_another_users_directory_goes_with_a_later_process(tmp_path, monkeypatch):
    # Where somebody else holds this user's own name, each process makes a private directory
    # beside it; a later process's first such open removes what killed ones left there, and its
    # own goes with the close of its last database.
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    taken = temporaries_in(tmp_path)
    taken.mkdir(mode=0o700)
    os.chown(taken, 65534, 65534)

    def made():
        return sorted(name for name in os.listdir(tmp_path) if name.startswith(taken.name + "-"))

    first = killed(start(HOLDER, dict(os.environ)))
    (first_made,) = made()
    assert len(files_of(tmp_path / first_made, first)) == 3
    second = killed(start(HOLDER, dict(os.environ)))
    (second_made,) = made()  # the second holder's open removed what the first left, and its directory
    assert second_made != first_made and len(files_of(tmp_path / second_made, second)) == 3
    run_then(HOLDER, "exit")
    assert (made(), os.listdir(taken)) == ([], [])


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


def tmpdir_through_a_link(tmp_path, how):
    """A TMPDIR whose path goes through a symbolic link to tmp_path/real: its last part a link (to a
    relative or an absolute target), a link above it, or a relative name through a link."""
    real = tmp_path / "real"
    (real / "below").mkdir(parents=True)
    os.symlink(str(real) if how == "absolute-target" else "real", tmp_path / "link")
    if how in ("relative-target", "absolute-target"):
        return str(tmp_path / "link")
    if how == "link-above":
        return str(tmp_path / "link" / "below")
    return "link/below"  # relative to the current directory, tmp_path


@pytest.mark.parametrize("how", ["relative-target", "absolute-target", "link-above", "relative-name"])
def test_memory_opens_and_writes_with_a_tmpdir_through_a_symbolic_link(tmp_path, monkeypatch, how):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("TMPDIR", tmpdir_through_a_link(tmp_path, how))
    commerces = [ve.Commerce(":memory:") for _ in range(2)]
    for n, commerce in enumerate(commerces):
        commerce.inventory.create_item(f"LINKED-{n}", "Widget", None, None, 4.0)
        assert commerce.inventory.get_stock(f"LINKED-{n}") is not None
    # The temporaries lie in this user's private directory below the directory the link leads to.
    assert len(temporaries(tmp_path / "real", os.getpid())) == 6
    del commerces, commerce
    assert temporaries(tmp_path / "real", os.getpid()) == []
