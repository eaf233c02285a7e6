"""A process started with a standard descriptor (0, 1 or 2) closed, or all three, with /dev/null
and in a sandbox without it: its opens of new and existing database files, in a private directory
and in a sticky one everybody may write, and of ":memory:", write and read back as with them open;
what the process writes to those descriptors while its databases are open lands in no database
file, and none of them holds a file open for writing; and no open, refused or not, drops a lock the
process holds on a database, a write transaction of Python's sqlite3 among them."""
import json
import os
import sqlite3
import subprocess
import sys

import pytest

import velmora_embedded as ve

from file_layer_support import DEADLINE, end_all
from test_exclusive_holder_named import LOCKS_COMING_AND_GOING, on_the_last_processor
from test_opening_leftovers import MODULE_DIR, start

# What the child writes to each closed standard descriptor while its databases are open: no file
# below the test's directory may hold it afterwards.
MARK = b"STANDARD-DESCRIPTOR-WRITE-7d41"

# Runs with the descriptors `closed` closed from its start, and reports through the descriptor
# `report` (a pipe, above the standard ones) as JSON: for each name, what opening it twice, writing
# a row through the first and reading it back through both gave ("read back", or the error's
# text); what each write of MARK to a closed descriptor did meanwhile (its errno's name, or the
# file it went to); the files the closed descriptors hold open for writing once all are open; the
# files below `top` holding MARK while all are still open (a temporary behind ":memory:" goes with
# its close); and whether /dev/null was there. Or the traceback of what failed otherwise.
CHILD = """
import errno, fcntl, json, os, sys, traceback
report = {report}
sys.path.insert(0, {module_dir!r})
outcome = dict(opens=dict(), writes=[], writable=[], dev_null=os.path.exists("/dev/null"))
try:
    import velmora_embedded as ve
    held = []
    for label, name in {names!r}:
        try:
            first = ve.Commerce(name)
            first.inventory.create_item(f"ROW-{{label}}", "Widget", None, None, 4.0)
            again = ve.Commerce(name)
            held += [first, again]
            for fd in {closed!r}:
                try:
                    os.write(fd, {mark!r})
                    outcome["writes"].append(os.readlink(f"/proc/self/fd/{{fd}}"))
                except OSError as error:
                    outcome["writes"].append(errno.errorcode[error.errno])
            readers = [first] if name == ":memory:" else [first, again]  # each ":memory:" is a database of its own
            seen = all(reader.inventory.get_stock(f"ROW-{{label}}") is not None for reader in readers)
            outcome["opens"][label] = "read back" if seen else "not read back"
        except Exception as error:
            outcome["opens"][label] = str(error)
    for fd in {closed!r}:
        try:
            if fcntl.fcntl(fd, fcntl.F_GETFL) & os.O_ACCMODE != os.O_RDONLY:
                outcome["writable"].append(os.readlink(f"/proc/self/fd/{{fd}}"))
        except OSError:
            pass
    outcome["holding"] = [os.path.join(directory, name) for directory, _, files in os.walk({top!r})
                          for name in files if {mark!r} in open(os.path.join(directory, name), "rb").read()]
    del held
except BaseException:
    outcome["failed"] = traceback.format_exc()
os.write(report, json.dumps(outcome).encode())
"""


# Where the child runs: as the tests do, or in a mount namespace of its own whose /dev is an empty
# file system, as in a chroot or a sandbox without /dev/null.
SANDBOXES = {
    "with-dev-null": [],
    "without-dev-null": ["unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                         'mount -t tmpfs none /dev && exec "$0" "$@"'],
}


def run_with_closed(closed, names, top, sandbox="with-dev-null"):
    """What CHILD reports, run in `sandbox` with the standard descriptors `closed` closed by the
    shell that starts it, so that the interpreter too starts without them, and its temporaries
    below `top`. Skips where the sandbox cannot be made."""
    temporaries = top / "tmp"
    temporaries.mkdir()
    os.chmod(temporaries, 0o700)
    read_end, write_end = os.pipe()
    script = CHILD.format(report=write_end, module_dir=MODULE_DIR, names=names, closed=closed, mark=MARK,
                          top=str(top))
    closing = " ".join(f"{fd}>&-" for fd in closed)
    try:
        child = subprocess.Popen(SANDBOXES[sandbox] + ["/bin/sh", "-c", f'exec "$0" "$@" {closing}', sys.executable,
                                                       "-c", script],
                                 pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, env=dict(os.environ, TMPDIR=str(temporaries)))
        os.close(write_end)
        write_end = -1
        with os.fdopen(read_end, "rb") as pipe:
            read_end = -1
            outcome = json.loads(pipe.read() or b"{}")
        _, errors = child.communicate(timeout=DEADLINE)
        if child.returncode != 0 and b"unshare failed" in errors:
            pytest.skip(f"no mount namespace here: {errors.decode().strip()}")
        assert child.returncode == 0, errors.decode()
    finally:
        for fd in (read_end, write_end):
            if fd >= 0:
                os.close(fd)
    assert "failed" not in outcome, outcome.get("failed")
    return outcome


def files_holding(top, text):
    """The files below `top` that hold `text`, by their paths from there."""
    found = []
    for directory, _, files in os.walk(top):
        for name in files:
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                if text in f.read():
                    found.append(os.path.relpath(path, top))
    return found


def existing_database(path):
    """A database made and closed at `path` before the child starts."""
    ve.Commerce(str(path)).inventory.create_item("EARLIER", "Widget", None, None, 4.0)
    return str(path)


@pytest.mark.parametrize("sandbox", SANDBOXES)
@pytest.mark.parametrize("closed", [(0,), (1,), (2,), (0, 1, 2)], ids=["stdin", "stdout", "stderr", "all-three"])
def test_a_process_with_standard_descriptors_closed_opens_writes_and_reads_back_every_database(tmp_path, closed,
                                                                                               sandbox):
    private = tmp_path / "own"
    private.mkdir()
    os.chmod(private, 0o700)
    sticky = tmp_path / "sticky"
    sticky.mkdir()
    os.chmod(sticky, 0o1777)
    names = [
        ("private-new", str(private / "new.db")),
        ("private-existing", existing_database(private / "existing.db")),
        ("sticky-new", str(sticky / "new.db")),
        ("sticky-existing", existing_database(sticky / "existing.db")),
        ("memory", ":memory:"),
    ]
    if sandbox == "without-dev-null" and os.geteuid() != 0:
        pytest.skip("only root mounts file systems")
    outcome = run_with_closed(closed, names, tmp_path, sandbox)
    assert outcome["dev_null"] == (sandbox == "with-dev-null")
    assert outcome["opens"] == {label: "read back" for label, _ in names}
    # The free standard descriptors are filled, before any open, with what nothing can write
    # through, and no file is held open for writing there.
    assert (set(outcome["writes"]), outcome["writable"]) == ({"EBADF"}, []), outcome
    assert (outcome["holding"], files_holding(tmp_path, MARK)) == ([], [])
    for label, name in names:
        if name != ":memory:":
            with sqlite3.connect(name) as db:
                assert db.execute("PRAGMA integrity_check").fetchone() == ("ok",), label
            db.close()


# Holds the database at argv[1] through a Commerce and a write transaction of Python's sqlite3 in
# one process whose standard input and error are closed: started so (`prog <&- 2>&-`), or closing
# them once its connections are open, as a daemon does. Then an open at a second name of the file
# is refused and a second Commerce of the file opens. It reports, as JSON through the descriptor
# `report`, the POSIX locks it holds after each step, then waits for a line on the
# descriptor `go` and commits.
HOLDER = """
import json, os, sqlite3, sys
sys.path.insert(0, {module_dir!r})
import velmora_embedded as ve
path = sys.argv[1]

def locks():
    # Each descriptor's fdinfo lists the locks taken through it, from that file's own short list:
    # /proc/locks, given a page at a time, passes over a stretch of lines (this process's among
    # them) where other processes' locks come and go between pages. Closing any descriptor of a
    # file drops the process's locks on it, so every lock it still holds was taken through a
    # descriptor it still has; a process holds each range once.
    held = set()
    for fd in os.listdir("/proc/self/fdinfo"):
        try:
            with open(f"/proc/self/fdinfo/{{fd}}") as info:
                lines = info.read().splitlines()
        except FileNotFoundError:
            continue
        for line in lines:
            fields = line.split()[1:]
            if line.startswith("lock:") and fields[1] == "POSIX" and fields[4] == str(os.getpid()):
                held.add(" ".join(fields[3:4] + fields[5:]))
    return sorted(held)

steps = dict()
first = ve.Commerce(path)
first.inventory.get_stock("ANY")
raw = sqlite3.connect(path, isolation_level=None, timeout=0)
raw.execute("BEGIN IMMEDIATE")
raw.execute("INSERT INTO scratch VALUES ('HELD')")
if {daemon!r}:
    os.close(0)
    os.close(2)
steps["held"] = locks()
os.link(path, path + "-second-name.db")
try:
    ve.Commerce(path + "-second-name.db")
    steps["second name"] = "opened"
except RuntimeError:
    steps["second name"] = locks()
os.unlink(path + "-second-name.db")
again = ve.Commerce(path)
again.inventory.get_stock("ANY")
steps["second Commerce"] = locks()
os.write({report}, json.dumps(steps).encode() + b"\\n")
os.read({go}, 1)
raw.execute("COMMIT")
"""


def begin_immediate_elsewhere(path):
    """What another process's BEGIN IMMEDIATE on `path` meets at once: "began", or its error."""
    script = ("import sqlite3, sys\n"
              "db = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=0)\n"
              "try:\n    db.execute('BEGIN IMMEDIATE'); db.execute('INSERT INTO scratch VALUES (\"OTHER\")')\n"
              "    db.execute('COMMIT'); print('began')\n"
              "except sqlite3.OperationalError as error:\n    print(error)\n")
    done = subprocess.run([sys.executable, "-c", script, path], capture_output=True, text=True, timeout=DEADLINE)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


@pytest.mark.parametrize("churn", [False, True], ids=["quiet", "beside-locks-coming-and-going"])
@pytest.mark.parametrize("daemon", [False, True], ids=["started-closed", "closed-later"])
def test_no_open_drops_a_lock_of_a_process_whose_standard_input_and_error_are_closed(tmp_path, daemon, churn):
    # Closing any descriptor of a file drops every POSIX lock the process holds on it. An open that
    # landed on a free standard descriptor and was moved off it, the slot closed after, would drop
    # the shared range a connection holds on the database and the log index's write lock of a
    # write transaction, and another process could write beside the held transaction. Beside other
    # programs' locks coming and going, listed before the holder's, every read of the list shows
    # what the holder holds all along.
    path = str(tmp_path / "shop.db")
    existing_database(path)
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE scratch (x TEXT)")
    db.close()
    others = [start(LOCKS_COMING_AND_GOING.format(path=str(tmp_path / f"locks-{k}"), count=150))
              for k in range(6 if churn else 0)]
    report_read, report_write = os.pipe()
    go_read, go_write = os.pipe()
    script = HOLDER.format(module_dir=MODULE_DIR, daemon=daemon, report=report_write, go=go_read)
    closing = "<&- 2>&-" if not daemon else ""
    with on_the_last_processor():
        child = subprocess.Popen(["/bin/sh", "-c", f'exec "$0" "$@" {closing}', sys.executable, "-c", script, path],
                                 pass_fds=(report_write, go_read), stdout=subprocess.DEVNULL)
    os.close(report_write)
    os.close(go_read)
    try:
        with os.fdopen(report_read, "rb") as pipe:
            steps = json.loads(pipe.readline() or b"{}")
        held = steps.get("held", [])
        # The Commerce's read lock on SQLite's shared bytes of the database, and the write
        # transaction's lock on the log index's write byte.
        database, index = os.stat(path).st_ino, os.stat(path + "-shm").st_ino
        assert [lock for lock in held if lock.startswith("READ") and lock.split()[1].endswith(f":{database}")]
        assert [lock for lock in held if lock.startswith("WRITE") and lock.split()[1:] == [lock.split()[1], "120", "120"]
                and lock.split()[1].endswith(f":{index}")]
        assert (steps["second name"], steps["second Commerce"]) == (held, held)
        assert begin_immediate_elsewhere(path) == "database is locked"
    finally:
        os.write(go_write, b"x")
        os.close(go_write)
        end_all(others)
        assert child.wait(timeout=DEADLINE) == 0
    with sqlite3.connect(path) as db:
        assert db.execute("SELECT x FROM scratch").fetchall() == [("HELD",)]
        assert db.execute("PRAGMA integrity_check").fetchone() == ("ok",)
    db.close()
