"""The refusal of a database file of more than one name says which name to keep and gives the
commands that keep every committed row, with the real names, quoted for the shell: run as printed,
in the order printed, in bash and in dash, from whichever name was refused, they leave every row
committed under a name under a name the text names, every copy as private as the database, and
nothing beside any name that its database does not use; where a step of them fails, they change
nothing. Each case is a situation a user meets: two names and no log; a writer killed with rows in
its log beside one name (also where the directory's name holds a space or quotes, where the file's
time equals the log's, and where a reader held its checkpoint back, so that the file is newer than
its log); a rollback writer killed with a hot journal beside one name; writers killed under each
name; the companions the engine keeps in a shared directory; three names; a program in exclusive
locking mode. The names found elsewhere are listed by the printed find, through a bind mount too."""
import json
import os
import re
import shutil
import signal
import sqlite3
import stat
import subprocess
import sys
import sysconfig
import threading

import pytest

import velmora_embedded as ve

from build_support import compiling
from file_layer_support import (DEADLINE, GROUP_OBJ, MASK, OTHERS, READ_WRITE, SANDBOX_PRELUDE, USER, USER_OBJ,
                                Lines, code_spans, commands_in, end_all, installed_interpreter,
                                login_session, more_than_one_name, planted_directory, remedy_command, set_acl, sh)
from test_database_names import closes, holder_of, refusal_of, stored_skus, writes
from test_kept_journals import engine_database, opened_and_written
from test_other_users import OTHER, VICTIM, as_user, database_moved_into, missing_log_refusal, open_and_write, run_by
from test_other_users import module_dir, party, tmp_path  # noqa: F401 (the fixtures the parties start through)


# The shells a user pastes the commands into.
SHELLS = ["/bin/bash", "/bin/dash"]


def run_as_printed(command, shell="/bin/sh"):
    """Runs `command` as a user pastes it into the POSIX shell `shell`: it must succeed and say
    nothing on its standard error. What it printed."""
    done = subprocess.run(command, shell=True, executable=shell, capture_output=True, text=True,
                          timeout=DEADLINE)
    assert (done.returncode, done.stderr) == (0, ""), (command, done.stderr)
    return done.stdout


def run_refused(command, shell="/bin/sh", prefix=""):
    """Runs `command` as printed where it must refuse: its status is not 0, it prints nothing on
    its standard output, and it says why on its standard error, which is returned."""
    done = subprocess.run(prefix + command, shell=True, executable=shell, capture_output=True, text=True,
                          timeout=DEADLINE)
    assert (done.returncode, done.stdout) == (1, ""), command
    assert done.stderr.startswith("velmora_files keep: "), done.stderr
    return done.stderr


def killed_writing(path, tag, n):
    """A program that wrote `n` rows under `path` killed with them in its log."""
    holder = holder_of(path, tag)
    writes(holder, n)
    child, _ = holder
    child.send_signal(signal.SIGKILL)
    assert child.wait(timeout=DEADLINE) == -signal.SIGKILL
    assert os.path.getsize(path + "-wal") > 0
    return {f"{tag}-{k}" for k in range(n)}


def killed_once_ready(script, path):
    """Runs the Python `script` on `path` and kills it once it says it is ready."""
    child = subprocess.Popen([sys.executable, "-c", script, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True)
    assert child.stdout.readline().strip() == "ready"
    child.send_signal(signal.SIGKILL)
    assert child.wait(timeout=DEADLINE) == -signal.SIGKILL


# Commits a row to a table of its own in the file at argv[1] in a rollback journal, then begins a
# transaction large enough that SQLite writes some of its pages into the file before the commit,
# and waits to be killed: a hot journal then lies beside the name, holding the pages it overwrote.
ROLLBACK_WRITER = """
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
assert db.execute("PRAGMA journal_mode=DELETE").fetchone() == ("delete",)
db.execute("CREATE TABLE scratch (x TEXT)")
db.execute("INSERT INTO scratch VALUES ('COMMITTED')")
db.execute("PRAGMA cache_size=10")
db.execute("BEGIN")
for n in range(400):
    db.execute("INSERT INTO scratch VALUES (?)", ("x" * 2000,))
print("ready", flush=True)
sys.stdin.read()
"""


def scratch_rows(path):
    with sqlite3.connect(path) as raw:
        found = [x for (x,) in raw.execute("SELECT x FROM scratch")]
    raw.close()
    return found


class Situation:
    """A database file of the names `names` in one directory, the rows each name holds, the log
    with content beside each name that has one, and what SQLite left beside a name."""

    def __init__(self, directory, mode=0o600):
        self.directory = directory
        self.shop, self.snap, self.copy = (os.path.join(directory, n) for n in ("shop.db", "snap.db", "copy.db"))
        self.names = [self.shop, self.snap]
        self.rows = {}
        # The notes a plain sqlite3 program committed under each name that has any.
        self.notes = {}
        self.logs = {}
        self.leftovers = {}
        self.journal = False
        # How a log stands against the file, where it does not fit it as it was written.
        self.fit = {}
        # In rollback mode, whose programs show no lock between their transactions.
        self.rollback = False
        # The names that read a file no commit left whole, kept as they are.
        self.torn = set()
        engine_database(self.shop)
        os.chmod(self.shop, mode)
        self.gid = os.stat(self.shop).st_gid


def no_log(situation):
    os.link(situation.shop, situation.snap)
    situation.rows = {situation.shop: {"EARLIER"}}


def log_beside_one(situation):
    # The other name reads the file alone, and keeps it in a file of its own.
    written = killed_writing(situation.shop, "LOG", 7)
    os.link(situation.shop, situation.snap)
    situation.rows = {situation.shop: {"EARLIER"} | written, situation.snap: {"EARLIER"}}
    situation.logs = {situation.shop: "-wal"}


def hot_journal_beside_one(situation):
    killed_once_ready(ROLLBACK_WRITER, situation.shop)
    with open(situation.shop + "-journal", "rb") as journal:
        assert journal.read(8) == bytes.fromhex("d9d505f920a163d7")
    os.link(situation.shop, situation.snap)
    situation.rows = {situation.shop: {"EARLIER"}}
    situation.logs = {situation.shop: "-journal"}
    situation.journal = True
    situation.rollback = True


def logs_beside_each(situation):
    # A writer killed under shop.db; the file renamed snap.db, a writer killed under that name;
    # then shop.db made a name of the file again: each log holds rows the other lacks.
    under_shop = killed_writing(situation.shop, "SHOP", 5)
    os.rename(situation.shop, situation.snap)
    under_snap = killed_writing(situation.snap, "SNAP", 4)
    os.link(situation.snap, situation.shop)
    situation.rows = {situation.shop: {"EARLIER"} | under_shop, situation.snap: {"EARLIER"} | under_snap}
    situation.logs = {situation.shop: "-wal", situation.snap: "-wal"}


# Opens the database at argv[1], which plays back the log a killed writer left beside it, writes
# every frame of that log into the file, and waits to be killed: the log is left beside the name,
# its index recording all of it in the file.
CHECKPOINTER = """
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
busy, frames, written = db.execute("PRAGMA wal_checkpoint").fetchone()
assert busy == 0 and frames == written > 0, (busy, frames, written)
print("ready", flush=True)
sys.stdin.read()
"""


def log_its_own_checkpoint_wrote(situation):
    written = killed_writing(situation.shop, "LOG", 7)
    killed_once_ready(CHECKPOINTER, situation.shop)
    assert os.path.getsize(situation.shop + "-wal") > 0
    os.link(situation.shop, situation.snap)
    situation.rows = {situation.shop: {"EARLIER"} | written}
    situation.logs = {situation.shop: "-wal"}
    situation.fit = {situation.shop: "in-the-file"}
    situation.leftovers = {situation.shop: ["-shm"]}


# Commits notes to the database at argv[1] in exclusive locking mode, whose log index lives in the
# program's heap: its frames follow the log's last, of the log's own salts, and the index beside the
# name stays as it was. Then waits to be killed.
EXCLUSIVE_WRITER = """
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA locking_mode=EXCLUSIVE")
db.execute("CREATE TABLE notes (x TEXT)")
for k in range(3):
    db.execute("INSERT INTO notes VALUES (?)", (f"NOTE-{k}",))
print("ready", flush=True)
sys.stdin.read()
"""


def exclusive_commits_after_its_checkpoint(situation):
    # The index beside shop.db still shows every frame written into the file: the log's rows past
    # its end are the exclusive program's, and shop.db keeps them.
    written = killed_writing(situation.shop, "LOG", 7)
    killed_once_ready(CHECKPOINTER, situation.shop)
    with open(situation.shop + "-shm", "rb") as index:
        checkpointed = index.read()
    size = os.path.getsize(situation.shop + "-wal")
    killed_once_ready(EXCLUSIVE_WRITER, situation.shop)
    with open(situation.shop + "-shm", "rb") as index:
        assert index.read() == checkpointed
    assert os.path.getsize(situation.shop + "-wal") > size
    os.link(situation.shop, situation.snap)
    situation.rows = {situation.shop: {"EARLIER"} | written, situation.snap: {"EARLIER"} | written}
    situation.notes = {situation.shop: {f"NOTE-{k}" for k in range(3)}}
    situation.logs = {situation.shop: "-wal"}


# Commits notes to the database at argv[1] one by one, with a reader holding an older snapshot
# open, so that the checkpoint after the last commit writes only the frames that snapshot sees into
# the file (a partial one), after the log's last write; then waits to be killed.
HELD_BACK_CHECKPOINT = """
import sqlite3, sys
writer = sqlite3.connect(sys.argv[1], isolation_level=None)
writer.execute("PRAGMA wal_autocheckpoint=0")
writer.execute("CREATE TABLE notes (x TEXT)")
for k in range(19):
    writer.execute("INSERT INTO notes VALUES (?)", (f"NOTE-{k}",))
reader = sqlite3.connect(sys.argv[1], isolation_level=None)
reader.execute("BEGIN")
assert reader.execute("SELECT count(*) FROM notes").fetchone() == (19,)
writer.execute("INSERT INTO notes VALUES ('NOTE-19')")
busy, frames, written = writer.execute("PRAGMA wal_checkpoint(PASSIVE)").fetchone()
assert busy == 0 and 0 < written < frames, (busy, frames, written)
print("ready", flush=True)
sys.stdin.read()
"""


def checkpoint_held_back_beside_one(situation):
    killed_once_ready(HELD_BACK_CHECKPOINT, situation.shop)
    # The file was written after its log, whose rows it lacks.
    assert os.stat(situation.shop).st_mtime_ns >= os.stat(situation.shop + "-wal").st_mtime_ns
    os.link(situation.shop, situation.snap)
    # The other name reads the file alone, as that checkpoint left it: no commit left it so, and no
    # database of its own could be made of it. It could have committed nothing, and gets every row
    # of shop.db instead.
    situation.rows = {situation.shop: {"EARLIER"}, situation.snap: {"EARLIER"}}
    situation.notes = {n: {f"NOTE-{k}" for k in range(20)} for n in (situation.shop, situation.snap)}
    situation.logs = {situation.shop: "-wal"}


def equal_times_beside_one(situation):
    # As a file system that keeps whole seconds shows a commit of the same second as a checkpoint.
    log_beside_one(situation)
    wal = os.stat(situation.shop + "-wal")
    os.utime(situation.shop, ns=(wal.st_atime_ns, wal.st_mtime_ns))


def three_names(situation):
    log_beside_one(situation)
    os.link(situation.shop, situation.copy)
    situation.names.append(situation.copy)
    situation.rows[situation.copy] = {"EARLIER"}


def kept_companions(situation):
    # In a shared sticky directory the engine keeps what it made beside the name it opened.
    assert sorted(os.listdir(situation.directory)) == ["shop.db", "shop.db-journal", "shop.db-shm", "shop.db-wal"]
    no_log(situation)
    situation.leftovers = {situation.shop: ["-wal", "-shm", "-journal"]}


# Each situation: the directory's name, how the names come about, the database's mode, and how
# many names the file has.
SITUATIONS = {
    "no-log": ("shops", no_log, 0o600, 2),
    "no-log-group-readable": ("shops", no_log, 0o640, 2),
    "log-beside-one": ("shops", log_beside_one, 0o600, 2),
    "log-beside-one-under-a-space": ("My Shop", log_beside_one, 0o600, 2),
    "log-beside-one-under-quotes": ("Ann's \"$HOME\" \\shop", log_beside_one, 0o600, 2),
    "log-beside-one-at-the-same-time": ("shops", equal_times_beside_one, 0o600, 2),
    "checkpoint-held-back-beside-one": ("shops", checkpoint_held_back_beside_one, 0o600, 2),
    "hot-journal-beside-one": ("shops", hot_journal_beside_one, 0o600, 2),
    "log-its-own-checkpoint-wrote": ("shops", log_its_own_checkpoint_wrote, 0o600, 2),
    "exclusive-commits-after-its-checkpoint": ("shops", exclusive_commits_after_its_checkpoint, 0o600, 2),
    "logs-beside-each": ("shops", logs_beside_each, 0o600, 2),
    "kept-companions-in-a-shared-directory": ("shared", kept_companions, 0o600, 2),
    "three-names": ("shops", three_names, 0o600, 3),
}
CASES = [pytest.param(situation, at, id=f"{name}-from-{('shop', 'snap', 'copy')[at]}")
         for name, situation in SITUATIONS.items() for at in range(situation[3])]

# What the engine keeps beside a database after its last close in a directory where somebody else
# may make names.
KEPT = ["-journal", "-shm", "-wal"]


@pytest.mark.parametrize("shell", SHELLS)
@pytest.mark.parametrize("situation, refused_at", CASES)
def test_the_commands_of_the_refusal_run_as_printed_keep_every_committed_row(tmp_path, situation, refused_at, shell):
    place, make, mode, _ = situation
    directory = tmp_path / place
    directory.mkdir()
    shared = place == "shared"
    os.chmod(directory, 0o1777 if shared else 0o700)
    here = Situation(str(directory), mode)
    make(here)
    followed(here, refused_at, shell, mode, shared)


def followed(here, refused_at, shell, mode, shared=False):
    """Opens the names of the situation `here` at the one of index `refused_at`, runs the refusal's
    commands as printed in `shell`, and checks that every name left holds what it should."""
    directory = here.directory
    name = here.names[refused_at]
    text = opened_and_written(name, ["NEVER"])
    assert text == refusal_of(name, here.names, here.logs, leftovers=here.leftovers, mode=mode, rollback=here.rollback,
                              fit=here.fit)
    for command in commands_in(text):
        run_as_printed(command, shell)
    # Run again, it finds one name and changes nothing.
    again = subprocess.run(command, shell=True, executable=shell, capture_output=True, text=True, timeout=DEADLINE)
    assert (again.returncode, again.stdout) == (0, f"{name} is the database file's one name: nothing to do\n")
    # Every name left is a database of one name, with the rows committed under it, or a copy of
    # the one kept; as private as the database was; and nothing lies beside it that it does not use.
    left = sorted(n for n in os.listdir(directory) if n.endswith(".db"))
    assert left == sorted(os.path.basename(n) for n in here.names)
    # Where one name holds every row, every name left holds them.
    everyone = next(iter(here.rows.values())) if len(here.rows) == 1 else None
    for each in here.names:
        st = os.stat(each)
        assert (st.st_nlink, stat.S_IMODE(st.st_mode)) == (1, mode), each
        if mode & 0o070:
            assert st.st_gid == here.gid, each
        if each not in here.torn:
            assert opened_and_written(each, []) == "written"
    beside = [""] + KEPT if shared else [""]
    assert sorted(os.listdir(directory)) == sorted(os.path.basename(n) + x for n in here.names for x in beside
                                                   if n not in here.torn or not x)
    for each in set(here.names) - here.torn:
        assert stored_skus(each) == here.rows.get(each, everyone), each
        if here.notes.get(each):
            assert notes_in(each) == here.notes[each], each
        if here.journal:
            assert scratch_rows(each) == ["COMMITTED"]


# Checkpoints the database at argv[1] whole, then commits a note into the log that restarts, until
# the file and its log show the same time (on a file system that keeps whole seconds, at once, but
# for a commit that falls in the next second); says how many notes it committed, and waits to be
# killed with the last one in its log alone.
COMMIT_IN_THE_CHECKPOINTS_SECOND = """
import os, sqlite3, sys
path = sys.argv[1]
writer = sqlite3.connect(path, isolation_level=None)
writer.execute("PRAGMA wal_autocheckpoint=0")
writer.execute("CREATE TABLE notes (x TEXT)")
for k in range(100):
    busy, frames, written = writer.execute("PRAGMA wal_checkpoint").fetchone()
    assert busy == 0 and frames == written > 0, (busy, frames, written)
    writer.execute("INSERT INTO notes VALUES (?)", (f"NOTE-{k}",))
    if os.stat(path).st_mtime_ns == os.stat(path + "-wal").st_mtime_ns:
        break
else:
    raise SystemExit("no commit fell in the second of its checkpoint")
print("ready", k + 1, flush=True)
sys.stdin.read()
"""


@pytest.fixture
def whole_seconds(tmp_path):
    """A directory on a file system that keeps times in whole seconds (ext4 with 128-byte inodes,
    as an older one was made), loop-mounted for the test and unmounted after it."""
    if os.geteuid() != 0:
        pytest.skip("only root mounts a file system")
    image = tmp_path / "seconds.ext4"
    with open(image, "wb") as made:
        made.truncate(32 << 20)
    subprocess.run(["mkfs.ext4", "-q", "-I", "128", str(image)], check=True, capture_output=True)
    top = tmp_path / "seconds"
    top.mkdir()
    subprocess.run(["mount", "-o", "loop", str(image), str(top)], check=True)
    yield top
    subprocess.run(["umount", str(top)], check=True)


@pytest.mark.parametrize("shell", SHELLS)
@pytest.mark.parametrize("refused_at", [0, 1], ids=["from-shop", "from-snap"])
def test_on_a_file_system_of_whole_seconds_a_commit_in_its_checkpoints_second_keeps_its_rows(whole_seconds,
                                                                                              refused_at, shell):
    directory = whole_seconds / "shops"
    directory.mkdir(mode=0o700)
    here = Situation(str(directory))
    child = subprocess.Popen([sys.executable, "-c", COMMIT_IN_THE_CHECKPOINTS_SECOND, here.shop],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    said, notes = child.stdout.readline().split()
    assert said == "ready"
    child.send_signal(signal.SIGKILL)
    assert child.wait(timeout=DEADLINE) == -signal.SIGKILL
    # The file shows its log's time, though the log holds a commit the file lacks.
    assert os.stat(here.shop).st_mtime_ns == os.stat(here.shop + "-wal").st_mtime_ns
    os.link(here.shop, here.snap)
    n = int(notes)
    here.rows = {here.shop: {"EARLIER"}, here.snap: {"EARLIER"}}
    # Every note is under shop.db, the last in its log alone; snap.db keeps the file as it is.
    here.notes = {here.shop: {f"NOTE-{k}" for k in range(n)}, here.snap: {f"NOTE-{k}" for k in range(n - 1)}}
    here.logs = {here.shop: "-wal"}
    followed(here, refused_at, shell, 0o600)


def test_a_copy_made_as_printed_while_a_commerce_writes_holds_every_row_committed_before_it(tmp_path):
    # A program writes shop.db from four threads while a second name is made; the refusal at that
    # name says to keep shop.db, whose log holds the program's rows, and its commands run as
    # printed while the program goes on writing: the copy holds every row committed before it
    # began and is whole, the program loses nothing, and once it closes nothing is left beside
    # either database.
    shop, snap = str(tmp_path / "shop.db"), str(tmp_path / "snap.db")
    engine_database(shop)
    holder = holder_of(shop, "LIVE")
    writes(holder, 20)
    os.link(shop, snap)
    text = opened_and_written(snap, ["NEVER"])
    assert text == refusal_of(snap, [shop, snap], {shop: "-wal"}, holding=shop, pid=holder[0].pid)
    (copy,) = commands_in(text)
    writing = threading.Thread(target=writes, args=(holder, 40))
    writing.start()
    run_as_printed(copy)
    writing.join(timeout=DEADLINE)
    assert not writing.is_alive()
    closes(holder)
    everything = {"EARLIER"} | {f"LIVE-{n}" for n in range(60)}
    assert stored_skus(shop) == everything
    assert {"EARLIER"} | {f"LIVE-{n}" for n in range(20)} <= stored_skus(snap) <= everything
    with sqlite3.connect(snap) as raw:
        assert raw.execute("PRAGMA integrity_check").fetchone() == ("ok",)
    raw.close()
    assert stat.S_IMODE(os.stat(snap).st_mode) == 0o600
    assert opened_and_written(snap, ["COPY"]) == "written"
    assert sorted(os.listdir(tmp_path)) == ["shop.db", "snap.db"]


# In a mount namespace of its own: a file system of its own at `top`, a database at sub/shop.db in
# it and a second name out/snap.db; the refusal at sub/shop.db, and what the first command it
# prints (find) lists; then sub alone bind-mounted at `volume` (as a container's volume is) and the
# whole file system unmounted, and the same through the volume. As JSON.
FIND_THROUGH_MOUNTS = """
import json, os, subprocess, sys, velmora_embedded as ve
top, volume = sys.argv[1], sys.argv[2]

def mount(*argv):
    subprocess.run(["mount", *argv], check=True)

def refused_and_found(path):
    try:
        ve.Commerce(path)
    except RuntimeError as error:
        text = str(error)
    find = text.split("`")[1]
    done = subprocess.run(find, shell=True, capture_output=True, text=True)
    st = os.stat(path)
    state = f"{st.st_ino}:{st.st_size}:{st.st_mtime_ns // 10**9}.{st.st_mtime_ns % 10**9:09d}"
    return dict(text=text, found=sorted(done.stdout.split()), status=done.returncode, errors=done.stderr, state=state)

mount("-t", "tmpfs", "velmora-test", top)
for part in ("sub", "out"):
    os.mkdir(os.path.join(top, part))
ve.Commerce(os.path.join(top, "sub", "shop.db")).inventory.create_item("EARLIER", "Widget", None, None, 4.0)
os.link(os.path.join(top, "sub", "shop.db"), os.path.join(top, "out", "snap.db"))
report = dict(whole=refused_and_found(os.path.join(top, "sub", "shop.db")))
mount("--bind", os.path.join(top, "sub"), volume)
subprocess.run(["umount", "-l", top], check=True)
report["part"] = refused_and_found(os.path.join(volume, "shop.db"))
print(json.dumps(report))
"""


@pytest.mark.skipif(os.geteuid() != 0, reason="only root mounts file systems")
def test_the_printed_find_lists_what_the_text_says_through_the_whole_file_system_and_through_a_bind_mount(tmp_path):
    # A name in another directory cannot be known without a search: the text prints the find that
    # lists every name from where the whole file system is mounted. Where only a part of it is
    # mounted (a bind mount of a directory of it), the text says that find cannot look outside
    # that part, and the find it prints lists what lies inside.
    top, volume = tmp_path / "fs", tmp_path / "volume"
    top.mkdir()
    volume.mkdir()
    done = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable, "-c",
                           FIND_THROUGH_MOUNTS, str(top), str(volume)],
                          capture_output=True, text=True, timeout=DEADLINE)
    if done.returncode != 0 and "unshare failed" in done.stderr:
        pytest.skip(f"no mount namespace here: {done.stderr.strip()}")
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    shop, snap = str(top / "sub" / "shop.db"), str(top / "out" / "snap.db")
    whole, part = report["whole"]["state"], report["part"]["state"]
    assert report["whole"] == dict(text=more_than_one_name(shop, tops=[str(top)], state=whole), found=sorted([shop, snap]),
                                   status=0, errors="", state=whole)
    through = str(volume / "shop.db")
    assert report["part"] == dict(text=more_than_one_name(through, tops=[str(volume)], parts=["/sub"], state=part),
                                  found=[through], status=0, errors="", state=part)


# Holds a plain sqlite3 connection to argv[1] open, with the PRAGMAs argv[2:], having read it and
# so holding its locks (and made its table of notes where there is none), and for each line "<n>"
# on stdin commits n notes of its own, one transaction each, and says "written"; a line "<n>
# <size>" commits with each note a blob of <size> bytes in a table of its own, so that each
# transaction writes pages of the file's own. Once its stdin ends it closes the connection and
# says "closed".
SQLITE3_HOLDER = """
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
for pragma in sys.argv[2:]:
    db.execute(f"PRAGMA {pragma}")
db.execute("CREATE TABLE IF NOT EXISTS notes (x TEXT)")
done = db.execute("SELECT count(*) FROM notes").fetchone()[0]
print("ready", flush=True)
for line in sys.stdin:
    n, size = (int(word) for word in (line.split() + ["0"])[:2])
    if size:
        db.execute("CREATE TABLE IF NOT EXISTS bulk (b BLOB)")
    for k in range(done, done + n):
        db.execute("BEGIN")
        db.execute("INSERT INTO notes VALUES (?)", (f"NOTE-{k}",))
        if size:
            db.execute("INSERT INTO bulk VALUES (zeroblob(?))", (size,))
        db.execute("COMMIT")
    done += n
    print("written", flush=True)
db.close()
print("closed", flush=True)
"""


def sqlite3_holder_of(path, *pragmas, **options):
    """A plain sqlite3 program that has `path` open, once it has read it (SQLITE3_HOLDER); `options`
    go to Popen (another user's)."""
    child = subprocess.Popen([sys.executable, "-c", SQLITE3_HOLDER, path, *pragmas], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True, **options)
    lines = Lines(child)
    assert lines.next() == "ready"
    return child, lines


def notes_in(path):
    with sqlite3.connect(path) as raw:
        found = {x for (x,) in raw.execute("SELECT x FROM notes")}
    raw.close()
    return found


def integrity_of(path):
    with sqlite3.connect(path) as raw:
        found = raw.execute("PRAGMA integrity_check").fetchone()[0]
    raw.close()
    return found


def ends(holder, end):
    """Ends the program `holder`: "exits" closes it, "killed" kills it after its last commit."""
    child, _ = holder
    if end == "exits":
        closes(holder)
    else:
        child.send_signal(signal.SIGKILL)
        assert child.wait(timeout=DEADLINE) == -signal.SIGKILL


# Which programs have the database open, under which names, and the name the refusal is taken at:
# a Commerce that opened shop.db and read before the second name was made; a plain sqlite3 program
# that opened snap.db after it; both.
HOLDERS = {
    "commerce-under-shop-refused-at-snap": (["commerce"], "snap"),
    "sqlite3-under-snap-refused-at-shop": (["sqlite3"], "shop"),
    "both-refused-at-shop": (["commerce", "sqlite3"], "shop"),
    "both-refused-at-snap": (["commerce", "sqlite3"], "snap"),
}


@pytest.mark.parametrize("end", ["exits", "killed"])
@pytest.mark.parametrize("programs, refused_at", HOLDERS.values(), ids=HOLDERS.keys())
def test_the_text_followed_while_programs_have_the_database_open_keeps_every_row_they_commit(
        tmp_path, programs, refused_at, end):
    # The text names the programs that have the file open and under which name: it keeps the name
    # in use and removes nothing beside it, gives a log beside another name a file of its own
    # before the program checkpoints its rows beneath it, and where programs hold it under both
    # names it gives no command until all but one have closed it. Followed as printed while they
    # run, and the programs writing after it, every row each of them commits is in a database
    # left, each whole.
    shop, snap = str(tmp_path / "shop.db"), str(tmp_path / "snap.db")
    engine_database(shop)
    with sqlite3.connect(shop) as raw:
        raw.execute("CREATE TABLE notes (x TEXT)")
    raw.close()
    names = {"shop": shop, "snap": snap}
    holders, under = {}, {}
    if "commerce" in programs:
        holders["commerce"] = holder_of(shop, "LIVE")
        under["commerce"] = shop
    os.link(shop, snap)
    if "sqlite3" in programs:
        holders["sqlite3"] = sqlite3_holder_of(snap)
        under["sqlite3"] = snap
    # Under two names at once, each program commits rows the other does not see before anybody
    # reads a text.
    before = 3 if len(programs) == 2 else 0
    committed = dict.fromkeys(programs, before)
    try:
        for holder in holders.values():
            if before:
                writes(holder, before)
        name = names[refused_at]
        held = {under[p]: holders[p][0].pid for p in programs}
        text = opened_and_written(name, ["NEVER"])
        if len(programs) == 2:
            # Neither command changes anything while both hold it, and each names them; once all
            # but the program under the name the first way keeps have closed it, the text taken
            # again and its command keep every row.
            assert text == refusal_of(name, [shop, snap], held=held)
            before = contents(tmp_path)
            for command in commands_in(text):
                refused = run_refused(command)
                assert "open under more than one name" in refused and "nothing was changed" in refused
            assert contents(tmp_path) == before
            kept = re.search(r"Either let every program close it but the one under (.+?), which stops", text)[1]
            kept = name if kept == "this name" else kept
            for program in programs:
                if under[program] != kept:
                    closes(holders.pop(program))
            text = opened_and_written(name, ["NEVER"])
        left = {under[p]: holders[p][0].pid for p in holders}
        closed_with_rows = {} if len(programs) == 1 else {n: "-wal" for n in names.values() if n not in left}
        assert text == refusal_of(name, [shop, snap], closed_with_rows, held=left)
        for command in commands_in(text):
            run_as_printed(command)
        # The programs go on after the commands ran, then end.
        for program, holder in holders.items():
            writes(holder, 5)
            committed[program] += 5
            ends(holder, end)
    finally:
        end_all([holder[0] for holder in holders.values()])
    assert sorted(n for n in os.listdir(tmp_path) if n.endswith(".db")) == ["shop.db", "snap.db"]
    for each in (shop, snap):
        assert (os.stat(each).st_nlink, integrity_of(each)) == (1, "ok"), each
    if "commerce" in programs:
        assert stored_skus(shop) == {"EARLIER"} | {f"LIVE-{n}" for n in range(committed["commerce"])}
    if "sqlite3" in programs:
        assert notes_in(snap) == {f"NOTE-{n}" for n in range(committed["sqlite3"])}


def rows_of(path, table):
    """How many rows the table `table` of the database at `path` holds, and its integrity check."""
    with sqlite3.connect(path) as raw:
        found = (raw.execute(f"SELECT count(*) FROM {table}").fetchone()[0],
                 raw.execute("PRAGMA integrity_check").fetchone()[0])
    raw.close()
    return found


@pytest.mark.parametrize("refused_at", ["shop", "snap"])
@pytest.mark.parametrize("goes_on", ["the-one-under-shop", "the-four-under-snap"])
def test_either_way_offered_while_one_program_holds_one_name_and_four_the_other_keeps_every_row(
        tmp_path, refused_at, goes_on):
    # A Commerce opened shop.db before the second name snap.db was made, and four plain sqlite3
    # programs opened snap.db after it. The refusal offers both ways, each saying which programs
    # it stops, with the command that keeps the name of those that go on: followed either way, the
    # programs it stops committing rows before they close, the command keeps that name with its
    # programs going on, and every row each program committed is in the name it wrote under.
    shop, snap = notes_database(tmp_path)
    commerce = holder_of(shop, "LIVE")
    os.link(shop, snap)
    plain = [sqlite3_holder_of(snap) for _ in range(4)]
    try:
        name = {"shop": shop, "snap": snap}[refused_at]
        text = opened_and_written(name, ["NEVER"])
        assert text == refusal_of(name, [shop, snap], held={shop: commerce[0].pid, snap: [p[0].pid for p in plain]})
        ways = dict(zip([shop, snap] if name == shop else [snap, shop], commands_in(text)))
        kept = shop if goes_on == "the-one-under-shop" else snap
        going, stopped = ([commerce], plain) if kept == shop else (plain, [commerce])
        for holder in stopped:
            writes(holder, 2)
            closes(holder)
        run_as_printed(ways[kept])
        for holder in going:
            writes(holder, 3)
            closes(holder)
    finally:
        end_all([holder[0] for holder in [commerce] + plain])
    # Each name holds the rows its programs wrote: the name kept, those written after the command
    # too; the other, a database of its own since, those written before it.
    assert (os.stat(shop).st_nlink, os.stat(snap).st_nlink) == (1, 1)
    assert (stored_skus(shop), rows_of(shop, "notes")[1]) == \
        ({"EARLIER"} | {f"LIVE-{n}" for n in range(3 if kept == shop else 2)}, "ok")
    assert rows_of(snap, "notes") == (4 * (3 if kept == snap else 2), "ok")


def killed_writing_notes(path, n, size=0):
    """A plain sqlite3 program that committed `n` notes under `path` (each with a blob of `size`
    bytes), killed with them in its log: the log's bytes."""
    writer = sqlite3_holder_of(path)
    writes(writer, f"{n} {size}")
    ends(writer, "killed")
    with open(path + "-wal", "rb") as log:
        return log.read()


def log_bytes(path):
    with open(path + "-wal", "rb") as log:
        return log.read()


def notes_database(tmp_path):
    """shop.db, an engine database with a table of notes and one of blobs, and the name snap.db it
    is to be given."""
    shop, snap = str(tmp_path / "shop.db"), str(tmp_path / "snap.db")
    engine_database(shop)
    with sqlite3.connect(shop) as raw:
        raw.execute("CREATE TABLE notes (x TEXT)")
        raw.execute("CREATE TABLE bulk (b BLOB)")
    raw.close()
    return shop, snap


def notes(n):
    return {f"NOTE-{k}" for k in range(n)}


@pytest.mark.parametrize("refused_at", ["shop", "snap"])
@pytest.mark.parametrize("checkpointed", [True, False], ids=["after-its-checkpoint", "before-it"])
def test_a_file_of_its_own_given_while_a_program_checkpoints_keeps_the_log_as_it_was_or_every_row(
        tmp_path, refused_at, checkpointed):
    # A program writes under shop.db and checkpoints every 50 pages; a writer killed under snap.db
    # left its rows in the log beside it, written against the file as it was. The command gives
    # snap.db a file of its own, the file's bytes with that log played into them, while the
    # program goes on, its checkpoints held back meanwhile. Run once the program has checkpointed
    # since the text, the log may no longer fit the file: the command then either makes a whole
    # database of them or changes nothing, saying that the file of its own fails SQLite's
    # integrity check, and the log stays as it was. The program loses nothing either way.
    shop, snap = notes_database(tmp_path)
    program = sqlite3_holder_of(shop, "wal_autocheckpoint=50")
    try:
        os.link(shop, snap)
        # The program writes pages the log does not have (the blobs' table, which the killed
        # writer left alone), pages a copy of the file beneath that log reads from the file.
        log = killed_writing_notes(snap, 4)
        name = {"shop": shop, "snap": snap}[refused_at]
        held = {shop: program[0].pid}
        text = opened_and_written(name, ["NEVER"])
        assert text == refusal_of(name, [shop, snap], {snap: "-wal"}, held=held)
        (given,) = commands_in(text)
        committed = 0
        if checkpointed:
            before = os.stat(shop).st_mtime_ns
            writes(program, "60 3000")
            committed += 60
            assert os.stat(shop).st_mtime_ns > before
        done = subprocess.run(given, shell=True, executable="/bin/sh", capture_output=True, text=True,
                              timeout=DEADLINE)
        if done.returncode != 0:
            assert checkpointed and "integrity check" in done.stderr, done.stderr
            assert log_bytes(snap) == log and os.stat(snap).st_ino == os.stat(shop).st_ino
            assert sorted(os.listdir(tmp_path)) == ["shop.db", "shop.db-shm", "shop.db-wal", "snap.db", "snap.db-shm",
                                                    "snap.db-wal"]
        else:
            assert done.stderr == "", given
        # The program goes on, checkpointing again, and closes.
        writes(program, "60 3000")
        committed += 60
        closes(program)
    finally:
        end_all([program[0]])
    assert integrity_of(shop) == "ok" and notes_in(shop) == notes(committed)
    if done.returncode == 0:
        assert (os.stat(snap).st_nlink, integrity_of(snap), notes_in(snap)) == (1, "ok", notes(4))
        assert sorted(os.listdir(tmp_path)) == ["shop.db", "snap.db"]
    else:
        assert log_bytes(snap) == log


def test_a_program_that_opens_a_name_after_the_text_keeps_every_row_it_commits(tmp_path):
    # A writer killed under snap.db left its rows in the log beside it: the text at shop.db says
    # that snap.db keeps the file and shop.db becomes a database of its own. A program opens
    # shop.db after the text and commits 12 rows; once it has closed, its close having written
    # them into the file beneath snap.db's log, the command, run as printed, decides from the files
    # as they are then: shop.db's file of its own holds the program's rows, and snap.db keeps its
    # log as it was.
    shop, snap = notes_database(tmp_path)
    os.link(shop, snap)
    log = killed_writing_notes(snap, 4)
    text = opened_and_written(shop, ["NEVER"])
    assert text == refusal_of(shop, [shop, snap], {snap: "-wal"})
    (command,) = commands_in(text)
    program = sqlite3_holder_of(shop)
    try:
        writes(program, 12)
        closes(program)
    finally:
        end_all([program[0]])
    run_as_printed(command)
    assert (os.stat(shop).st_nlink, integrity_of(shop), notes_in(shop)) == (1, "ok", notes(12))
    assert os.stat(snap).st_nlink == 1 and log_bytes(snap) == log


@pytest.mark.parametrize("shell", SHELLS)
def test_a_program_killed_under_a_name_after_the_text_keeps_its_rows_under_that_name(tmp_path, shell):
    # No log lies beside either name when the text is written, so it says this name keeps the file
    # and the other becomes a copy. A program then writes under snap.db and is killed, its rows in
    # the log beside that name, and nothing has the database open, as the text asks. The command,
    # run as printed, sees that log: snap.db keeps the file with it, and shop.db becomes a database
    # of its own holding what it read.
    shop, snap = notes_database(tmp_path)
    os.link(shop, snap)
    text = opened_and_written(shop, ["NEVER"])
    assert text == refusal_of(shop, [shop, snap])
    (command,) = commands_in(text)
    log = killed_writing_notes(snap, 6)
    run_as_printed(command, shell)
    assert os.stat(snap).st_nlink == 1 and log_bytes(snap) == log
    assert (integrity_of(snap), notes_in(snap)) == ("ok", notes(6))
    assert (os.stat(shop).st_nlink, integrity_of(shop), notes_in(shop)) == (1, "ok", set())


@pytest.mark.parametrize("held", [False, True], ids=["killed-under-each", "a-program-under-the-kept-name"])
def test_the_report_of_a_name_made_from_its_own_log_says_whose_rows_it_lacks(tmp_path, held):
    # Rows lie in the log beside each name: a writer killed under snap.db left 4 notes in its log,
    # and under shop.db another writer left 2, killed, or a program goes on writing. shop.db keeps
    # the file and its log, and snap.db's file of its own is made from the database file and
    # snap.db's log, without shop.db's rows: the report says so, as it does for a name made from
    # the file alone, and the refusal said that no one name would have every row.
    shop, snap = notes_database(tmp_path)
    program = None
    try:
        if held:
            os.link(shop, snap)
            program = sqlite3_holder_of(shop)
            writes(program, 2)
            killed_writing_notes(snap, 4)
        else:
            killed_writing_notes(shop, 2)
            os.rename(shop, snap)
            killed_writing_notes(snap, 4)
            os.link(snap, shop)
        text = opened_and_written(shop, ["NEVER"])
        assert ("No one name will have every row" in text) != held, text
        (command,) = commands_in(text)
        done = subprocess.run(command, shell=True, capture_output=True, text=True, timeout=DEADLINE)
        goes_on = f", while the program under it (process {program[0].pid}) goes on" if held else ""
        assert (done.returncode, done.stderr, done.stdout.splitlines()) == (0, "", [
            f"{shop} keeps the database file and its log {shop}-wal{goes_on}.",
            f"{snap} is now a database of its own, made from the database file and {snap}-wal, without the rows of "
            f"{shop}-wal; {snap}-wal and {snap}-shm removed."])
        if held:
            writes(program, 1)
            closes(program)
    finally:
        end_all([program[0]] if program else [])
    assert (notes_in(shop), notes_in(snap)) == (notes(3 if held else 2), notes(4))
    for each in (shop, snap):
        assert (os.stat(each).st_nlink, integrity_of(each)) == (1, "ok"), each


def test_every_program_that_has_the_database_open_under_a_name_is_named_and_keeps_its_rows(tmp_path):
    # A Commerce and a plain sqlite3 program both have shop.db open: the text names both, and its
    # commands, run as printed while both write, keep every row each commits.
    shop, snap = notes_database(tmp_path)
    commerce = holder_of(shop, "LIVE")
    plain = sqlite3_holder_of(shop)
    try:
        os.link(shop, snap)
        text = opened_and_written(snap, ["NEVER"])
        assert text == refusal_of(snap, [shop, snap], held={shop: [commerce[0].pid, plain[0].pid]})
        (command,) = commands_in(text)
        writes(commerce, 8)
        writes(plain, 8)
        run_as_printed(command)
        writes(commerce, 8)
        writes(plain, 8)
        closes(commerce)
        closes(plain)
    finally:
        end_all([commerce[0], plain[0]])
    assert stored_skus(shop) == {"EARLIER"} | {f"LIVE-{n}" for n in range(16)}
    assert notes_in(shop) == notes(16)
    assert (os.stat(snap).st_nlink, integrity_of(snap)) == (1, "ok")


def victims_database_of_two_names(tmp_path, party, mode=0o600):
    """A database the user VICTIM made in a directory of its own, of `mode`, given a second name
    there: the two names."""
    home = tmp_path / "home"
    home.mkdir()
    os.chown(home, VICTIM, -1)
    shop, snap = str(home / "shop.db"), str(home / "snap.db")
    assert open_and_write(party, shop, ["EARLIER"]) == "written"
    os.chmod(shop, mode)
    os.link(shop, snap)
    return shop, snap


@pytest.mark.skipif(os.geteuid() != 0, reason="only root gives files to other users")
@pytest.mark.parametrize("mode", [0o600, 0o640])
def test_the_copy_root_makes_as_printed_of_another_users_database_is_that_users(tmp_path, party, mode):
    # An administrator, or a service running as root, follows the text for a user's database: the
    # copy it makes is the user's, of the database's group and mode, so the user opens and writes
    # both names after it.
    shop, snap = victims_database_of_two_names(tmp_path, party, mode)
    st = os.stat(shop)
    text = opened_and_written(snap, ["NEVER"])
    assert text == refusal_of(snap, [shop, snap], mode=mode, gid=st.st_gid, owner=VICTIM)
    for command in commands_in(text):
        run_as_printed(command)
    copy = os.stat(shop)
    assert (copy.st_nlink, copy.st_uid, copy.st_gid, stat.S_IMODE(copy.st_mode)) == (1, VICTIM, st.st_gid, mode)
    for each in (shop, snap):
        assert open_and_write(party, each, [f"BY-OWNER-{os.path.basename(each)[:4]}"]) == "written"


# A backquote in a name: in the second name, doubled, after a command substitution, in the
# directory's name, in both.
BACKQUOTED = {"in-the-second-name": ("shops", "`x`.db"), "doubled": ("shops", "a``b.db"),
              "after-a-substitution": ("shops", "$(touch pwned)`x`.db"), "in-the-directory": ("a`b``c", "snap.db"),
              "in-the-directory-and-the-name": ("a`b``c", "a``b.db")}


@pytest.mark.parametrize("log", [False, True], ids=["no-log", "log-beside-shop"])
@pytest.mark.parametrize("place, second", BACKQUOTED.values(), ids=BACKQUOTED.keys())
def test_where_names_hold_backquotes_every_span_of_the_text_is_a_command_that_runs_as_printed(
        tmp_path, place, second, log):
    # Read as Markdown reads code spans, every span of the text is one of its commands: a name in
    # the prose has a backslash before each backquote, so that none opens a span of its own, and
    # each command is set apart by more backquotes than any run inside it. Each runs as printed,
    # from either name, and leaves two databases of one name each, with every row, and nothing else.
    for n, refused_at in enumerate(("shop.db", second)):
        directory = tmp_path / str(n) / place
        directory.mkdir(parents=True)
        shop, other = str(directory / "shop.db"), str(directory / second)
        engine_database(shop)
        rows = {"EARLIER"} | (killed_writing(shop, "LOG", 3) if log else set())
        os.link(shop, other)
        # Beside a log, the other name keeps the file alone, in a file of its own.
        kept = {shop: rows, other: {"EARLIER"} if log else rows}
        name = shop if refused_at == "shop.db" else other
        text = opened_and_written(name, ["NEVER"])
        assert text == refusal_of(name, [shop, other], {shop: "-wal"} if log else None)
        spans = code_spans(text)
        # The copy in place of the other name, or its file of its own.
        assert len(spans) == 1, spans
        for command in spans:
            run_as_printed(command)
        assert sorted(os.listdir(directory)) == sorted(["shop.db", second] + (["shop.db-shm", "shop.db-wal"] if log else []))
        for each in (shop, other):
            assert (os.stat(each).st_nlink, stored_skus(each)) == (1, kept[each]), each


def marks_in(path):
    with sqlite3.connect(path) as raw:
        found = {x for (x,) in raw.execute("SELECT x FROM marks")}
    raw.close()
    return found


@pytest.mark.parametrize("other", ["snap.db", "Ann's \"$HOME\" \\snap.db"])
@pytest.mark.parametrize("logs", [(), ("shop",), ("shop", "snap")], ids=["no-log", "log-beside-shop", "log-beside-both"])
def test_the_command_for_a_name_elsewhere_runs_with_the_name_put_in_as_the_text_says(tmp_path, other, logs):
    # The text cannot know a name in another directory: it prints find, which lists it, and the
    # command with <name> where each name find lists goes. Put in as one argument, quoted for the
    # shell, whatever the name holds, the command decides for both names by the one plan, as for
    # names of one directory. Where a writer was killed under shop.db, and a plain program then
    # committed a row under the other name and closed, which wrote it into the file beneath that
    # log, the other name keeps that row in a file of its own, and shop.db its log as it was; a
    # log beside the other name too is played into its file of its own.
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    shop, snap = str(tmp_path / "a" / "shop.db"), str(tmp_path / "b" / other)
    engine_database(shop)
    if logs:
        killed_writing(shop, "SHOP", 3)
        shop_log = log_bytes(shop)
    os.link(shop, snap)
    if logs:
        with sqlite3.connect(snap, isolation_level=None) as raw:
            raw.execute("CREATE TABLE marks (x TEXT)")
            raw.execute("INSERT INTO marks VALUES ('SNAP')")
        raw.close()
        assert not os.path.exists(snap + "-wal")
    if "snap" in logs:
        killed_writing_notes(snap, 2)
    text = opened_and_written(shop, ["NEVER"])
    assert text == refusal_of(shop, [shop, snap], {shop: "-wal"} if logs else None)
    # The find it prints runs in a file system of its own in the test of find below: here, over the
    # whole of a machine whose other tests make and remove directories meanwhile, it would meet them.
    _, command = commands_in(text)
    # A name of another file given in its place is refused, and nothing changes.
    stranger = str(tmp_path / "b" / "stranger.db")
    engine_database(stranger)
    before = (contents(tmp_path / "a"), contents(tmp_path / "b"))
    refused = run_refused(command.replace(" '<name>'", " " + sh(stranger)))
    assert f"{stranger} is not a name of the database file {shop} names: nothing was changed" in refused
    assert (contents(tmp_path / "a"), contents(tmp_path / "b")) == before
    # Without the other name, it says how to find it, and changes nothing.
    refused = run_refused(command.replace(" '<name>'", ""))
    assert "only 1 of them lie in" in refused and (contents(tmp_path / "a"), contents(tmp_path / "b")) == before
    os.unlink(stranger)
    run_as_printed(command.replace(" '<name>'", " " + sh(snap)))
    assert os.stat(snap).st_nlink == 1 and os.stat(shop).st_nlink == 1
    assert sorted(os.listdir(tmp_path / "b")) == [other]
    assert (integrity_of(snap), stored_skus(snap)) == ("ok", {"EARLIER"})
    if logs:
        assert log_bytes(shop) == shop_log
        assert marks_in(snap) == {"SNAP"}
    if "snap" in logs:
        assert notes_in(snap) == notes(2)
    if not logs:
        assert stored_skus(shop) == {"EARLIER"}


# Holds the database at argv[1] in exclusive locking mode (in WAL, which then keeps no index file),
# having committed a note, and for each line on stdin commits one more and says "written"; once
# its stdin ends it closes and says "closed".
EXCLUSIVE_HOLDER = """
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA locking_mode=EXCLUSIVE")
assert db.execute("PRAGMA journal_mode").fetchone() == ("wal",)
db.execute("CREATE TABLE IF NOT EXISTS notes (x TEXT)")
done = db.execute("SELECT count(*) FROM notes").fetchone()[0]
db.execute("INSERT INTO notes VALUES (?)", (f"NOTE-{done}",))
print("ready", flush=True)
for line in sys.stdin:
    done += 1
    db.execute("INSERT INTO notes VALUES (?)", (f"NOTE-{done}",))
    print("written", flush=True)
db.close()
print("closed", flush=True)
"""


def exclusive_holder_of(path):
    """A program that holds `path` in exclusive locking mode, its log index in its own memory: an
    index beside the name (a killed writer's) stays as it was."""
    index = os.path.exists(path + "-shm")
    child = subprocess.Popen([sys.executable, "-c", EXCLUSIVE_HOLDER, path], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    lines = Lines(child)
    assert lines.next() == "ready"
    assert os.path.exists(path + "-shm") == index
    return child, lines


def contents(directory):
    """What lies in `directory`: each entry's inode and bytes."""
    found = {}
    for entry in sorted(os.listdir(directory)):
        with open(os.path.join(directory, entry), "rb") as file:
            found[entry] = (os.stat(os.path.join(directory, entry)).st_ino, file.read())
    return found


@pytest.mark.parametrize("shell", SHELLS)
@pytest.mark.parametrize("end", ["exits", "killed"])
@pytest.mark.parametrize("refused_at", ["shop", "snap"])
def test_a_program_in_exclusive_locking_mode_gets_no_command_until_it_closes_and_then_every_row_is_kept(
        tmp_path, refused_at, end, shell):
    # A program holds shop.db in exclusive locking mode: nothing else can read the file, so no
    # file of its own can be made. The text says so, at either name, and its command, run while
    # the program holds the file, changes nothing and names it; once the program has closed (or
    # been killed, its rows left in its log), the command run as printed keeps every note it
    # committed under shop.db.
    shop, snap = notes_database(tmp_path)
    program = exclusive_holder_of(shop)
    try:
        os.link(shop, snap)
        writes(program, 1)
        name = {"shop": shop, "snap": snap}[refused_at]
        before = contents(tmp_path)
        text = opened_and_written(name, ["NEVER"])
        assert text == refusal_of(name, [shop, snap], exclusive=program[0].pid)
        (command,) = commands_in(text)
        refused = run_refused(command, shell)
        assert f"exclusive locking mode (process {program[0].pid})" in refused
        assert contents(tmp_path) == before
        ends(program, end)
    finally:
        end_all([program[0]])
    run_as_printed(command, shell)
    assert (os.stat(shop).st_nlink, integrity_of(shop), notes_in(shop)) == (1, "ok", notes(2))
    assert (os.stat(snap).st_nlink, integrity_of(snap)) == (1, "ok")


@pytest.mark.parametrize("under", ["shop", "snap"])
def test_a_program_in_rollback_mode_between_its_transactions_is_named_and_keeps_every_row(tmp_path, under):
    # A plain program in rollback mode holds no lock between its transactions, yet has the file
    # open and goes on writing into it whatever its name names by then. The command sees it by its
    # descriptor, changes nothing and names it; once it has closed, the command keeps every note
    # it committed.
    shop, snap = notes_database(tmp_path)
    with sqlite3.connect(shop) as raw:
        assert raw.execute("PRAGMA journal_mode=DELETE").fetchone() == ("delete",)
    raw.close()
    os.link(shop, snap)
    program = sqlite3_holder_of({"shop": shop, "snap": snap}[under])
    try:
        writes(program, 3)
        text = opened_and_written(shop, ["NEVER"])
        (command,) = commands_in(text)
        before = contents(tmp_path)
        refused = run_refused(command)
        assert f"A program has the database file open (process {program[0].pid})" in refused, refused
        assert contents(tmp_path) == before
        closes(program)
    finally:
        end_all([program[0]])
    run_as_printed(command)
    for each in (shop, snap):
        assert (os.stat(each).st_nlink, integrity_of(each), notes_in(each)) == (1, "ok", notes(3)), each


# Runs the keep command on argv[2] in a sandbox whose filter answers EPERM to every read of an
# attribute, or EOPNOTSUPP to every read and list of them (argv[3]), so that no ACL can be read;
# the module is found in argv[1].
SANDBOXED_KEEP = SANDBOX_PRELUDE + """
import errno, sys
if sys.argv[3] == "EPERM":
    attribute_reads_answer(errno.EPERM)
else:
    attribute_reads_answer(errno.EOPNOTSUPP)
    attribute_lists_answer(errno.EOPNOTSUPP)
sys.path.insert(0, sys.argv[1])
import velmora_files
sys.exit(velmora_files.main(["keep", sys.argv[2]]))
"""


@pytest.mark.parametrize("error", ["EPERM", "EOPNOTSUPP"])
@pytest.mark.parametrize("mode", [0o600, 0o644, "shared-by-acl"])
def test_where_no_acl_can_be_read_a_private_database_is_kept_and_one_an_acl_may_open_is_left_as_it_was(tmp_path, mode,
                                                                                                       error):
    # Through an ACL a mode grants nothing beyond its group and other bits: a file of its own for a
    # private database is as private without one, and the command gives it. Where those bits grant
    # something (the docs' `setfacl -m u:<uid>:rw` gives 0660 too), an ACL it cannot read could
    # grant more than they show, and no file of its own could be given the same: the command
    # changes nothing. A filter answering EOPNOTSUPP to every read and list, as no file system that
    # keeps no ACL does, leaves the ACL as unknown as EPERM does.
    shop, snap = notes_database(tmp_path)
    log = killed_writing_notes(shop, 3)
    if mode == "shared-by-acl":
        subprocess.run(["setfacl", "-m", "u:1:rw", shop], check=True)
    else:
        os.chmod(shop, mode)
    os.link(shop, snap)
    before = contents(tmp_path)
    done = subprocess.run([sys.executable, "-c", SANDBOXED_KEEP, os.path.dirname(ve.__file__), shop, error],
                          capture_output=True, text=True, timeout=DEADLINE)
    if mode == 0o600:
        assert (done.returncode, done.stderr) == (0, ""), done.stderr
        assert os.stat(snap).st_nlink == 1 and stat.S_IMODE(os.stat(snap).st_mode) == 0o600
        assert log_bytes(shop) == log and notes_in(snap) == set()
    else:
        assert done.returncode == 1 and "cannot be read, so no file of its own could be given it" in done.stderr
        assert contents(tmp_path) == before


def no_log_beside_either(tmp_path):
    shop, snap = notes_database(tmp_path)
    os.link(shop, snap)
    return shop, snap


def log_beside_shop(tmp_path):
    shop, snap = notes_database(tmp_path)
    os.link(shop, snap)
    killed_writing_notes(shop, 4)
    return shop, snap


# How the command fails: the disk full midway through a copy (a limit on the size of a file the
# shell may write, each write past it failing), a lock (a program that takes the database in
# exclusive locking mode after the text), the directory immutable, so that no new name can be
# made in it.
FAILURES = {
    "disk-full": "trap '' XFSZ; ulimit -f 64",
    "a-lock": "exclusive",
    "no-new-name": "immutable",
}


@pytest.mark.skipif(os.geteuid() != 0, reason="only root makes a directory immutable")
@pytest.mark.parametrize("shell", SHELLS)
@pytest.mark.parametrize("failure", FAILURES.values(), ids=FAILURES.keys())
@pytest.mark.parametrize("make", [no_log_beside_either, log_beside_shop], ids=["copy-of-the-kept-name", "file-of-its-own"])
def test_a_command_that_cannot_finish_changes_nothing(tmp_path, make, failure, shell):
    # Whatever stops it, the command fails, says why, and leaves every name, log and byte as it
    # was, and nothing temporary behind: no name removed, nothing empty or partial at a name, no
    # log or index of a temporary file.
    directory = tmp_path / "shops"
    directory.mkdir()
    shop, snap = make(directory)
    text = opened_and_written(snap, ["NEVER"])
    (command,) = commands_in(text)
    holder = None
    prefix = ""
    if failure == "exclusive":
        holder = exclusive_holder_of(shop)
    elif failure == "immutable":
        subprocess.run(["chattr", "+i", str(directory)], check=True)
    else:
        prefix = failure + "; "
    try:
        before = contents(directory)
        said = run_refused(command, shell, prefix)
        assert "nothing was changed" in said
        assert contents(directory) == before
    finally:
        if failure == "immutable":
            subprocess.run(["chattr", "-i", str(directory)], check=True)
        if holder is not None:
            ends(holder, "killed")
            end_all([holder[0]])


# Prints the text of the refusal of the database at argv[1], met by the interpreter running it.
REFUSAL = """
import sys, velmora_embedded as ve
try:
    ve.Commerce(sys.argv[1])
except RuntimeError as error:
    print(error)
"""


def without_module_path():
    return {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}


@pytest.mark.parametrize("reached", ["installed", "from-the-build"])
def test_the_printed_command_pasted_in_a_shared_directory_runs_no_code_another_user_left_there(tmp_path, reached):
    # The user pastes the command in the docs' sharing directory, sticky, where another user left an
    # argparse.py and a velmora_files.py. Where pip put the module, the command reaches it by -P -m,
    # which puts no directory it is run in on the module path; from a build, by its path, which
    # puts the module's own directory first, whose writers choose the engine's module already.
    # Neither planted module runs, as root either, and the command does its work.
    place, mark = planted_directory(tmp_path)
    shop, snap = str(tmp_path / "shop.db"), str(tmp_path / "snap.db")
    engine_database(shop)
    os.link(shop, snap)
    if reached == "installed":
        python = installed_interpreter(tmp_path)
        env = without_module_path()
    else:
        python, env = sys.executable, dict(os.environ)
    done = subprocess.run([python, "-c", REFUSAL, shop], env=env, capture_output=True, text=True, timeout=DEADLINE,
                          check=True)
    (command,) = commands_in(done.stdout)
    kept = subprocess.run(command, shell=True, cwd=place, env=without_module_path(), capture_output=True, text=True,
                          timeout=DEADLINE)
    assert (kept.returncode, kept.stderr, os.path.exists(mark)) == (0, "", False), kept.stderr
    assert kept.stdout.startswith(f"{shop} keeps the database file") and os.stat(snap).st_nlink == 1
    if reached == "installed":
        module = os.path.dirname(subprocess.run([python, "-c", "import velmora_embedded as v; print(v.__file__)"],
                                                env=env, capture_output=True, text=True, check=True).stdout)
        assert command == remedy_command("keep", shop, module=module, python=python)
        assert f"{sh(python)} -P -m velmora_files keep " in command
    else:
        assert command == remedy_command("keep", shop)


# A program that embeds Python: it runs the Python code of argv[1] and ends.
HOST = r"""
#include <Python.h>
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Py_Initialize();
    int status = PyRun_SimpleString(argv[1]) == 0 ? 0 : 1;
    return Py_FinalizeEx() < 0 ? 120 : status;
}
"""


def embedding_host(tmp_path):
    """The program HOST, built against this interpreter's library as python3-config --embed
    gives it; the test is skipped where no compiler or config tool is there."""
    version = sysconfig.get_config_var("VERSION")
    config = shutil.which(f"python{version}-config", path=os.path.dirname(sys.executable))
    compiler = shutil.which("cc") or shutil.which("gcc")
    if config is None or compiler is None:
        pytest.skip("no C compiler or python-config for this interpreter")
    flags = subprocess.run([config, "--cflags", "--embed", "--ldflags"], capture_output=True, text=True, check=True)
    (tmp_path / "host.c").write_text(HOST)
    host = str(tmp_path / "host")
    with compiling():
        subprocess.run([compiler, str(tmp_path / "host.c"), "-o", host, *flags.stdout.split()], check=True)
    return host


@pytest.mark.parametrize("program", ["embedding-host", "frozen-application"])
def test_a_program_that_is_no_interpreter_prints_none_in_the_command(tmp_path, program):
    # A program linking Python gets sys.executable guessed from PATH: here a python3 that is
    # another program. A frozen application's is the application itself. The command names no
    # interpreter, only <python>, and says what goes there; completed with this interpreter, it
    # runs as printed and keeps every row.
    elsewhere, mark = tmp_path / "bin", tmp_path / "another-program-ran"
    elsewhere.mkdir()
    (elsewhere / "python3").write_text(f"#!/bin/sh\ntouch {sh(str(mark))}\n")
    os.chmod(elsewhere / "python3", 0o755)
    shop, snap = str(tmp_path / "shop.db"), str(tmp_path / "snap.db")
    engine_database(shop)
    os.link(shop, snap)
    module = os.path.dirname(os.path.realpath(ve.__file__))
    code = REFUSAL.replace("import sys, ", f"import sys; sys.path.insert(0, {module!r}); sys.argv = ['', {shop!r}]; import ")
    env = dict(without_module_path(), PATH=f"{elsewhere}:/usr/bin:/bin", PYTHONHOME=sys.base_prefix)
    if program == "embedding-host":
        host = embedding_host(tmp_path)
        done = subprocess.run([host, code], env=env, capture_output=True, text=True, timeout=DEADLINE)
    else:
        host = os.path.realpath(sys.executable)
        done = subprocess.run([sys.executable, "-c", "import sys; sys.frozen = True\n" + code], env=env,
                              capture_output=True, text=True, timeout=DEADLINE)
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
    (command,) = commands_in(done.stdout)
    assert command == remedy_command("keep", shop).replace(sh(sys.executable), "'<python>'", 1)
    version = sysconfig.get_config_var("VERSION")
    assert (f"`{command}` (in the place of <python>, a Python {version} that imports velmora_embedded from {module}: "
            f"this program, {host}, is not one, whatever sys.executable says), which keeps") in done.stdout
    run_as_printed(command.replace("'<python>'", sh(sys.executable), 1))
    assert (os.path.exists(mark), os.stat(snap).st_nlink, stored_skus(snap)) == (False, 1, {"EARLIER"})


def test_a_user_the_acl_names_is_told_that_the_owner_or_root_may_run_the_command(tmp_path, party, module_dir):
    # The database of VICTIM's is shared with OTHER alone by its ACL: OTHER meets the refusal, and
    # is told who may run the command, which refuses OTHER and changes nothing. Nothing else has
    # the file open, so the owner's run gets its lease, whatever programs of OTHER's it cannot see,
    # and keeps both names.
    directory = tmp_path / "own"
    directory.mkdir(mode=0o755)
    os.chown(directory, VICTIM, -1)
    shop = database_moved_into(party, directory, VICTIM)
    set_acl(shop, [(USER_OBJ, READ_WRITE), (USER, READ_WRITE, OTHER), (GROUP_OBJ, 0), (MASK, READ_WRITE), (OTHERS, 0)])
    snap = str(directory / "snap.db")
    os.link(shop, snap)
    text = open_and_write(party, snap, ["NEVER"], OTHER)
    assert text == refusal_of(snap, [shop, snap], module=module_dir, runs_keep=VICTIM)
    (command,) = commands_in(text)
    status, said = run_by(party, command, OTHER)
    assert (status, said) == (1, f"velmora_files keep: {snap} belongs to user {VICTIM}, and the files this makes must "
                                 f"be that user's: nothing was changed; run this as that user or as root\n")
    assert os.stat(shop).st_nlink == 2
    assert run_by(party, command, VICTIM) == [0, ""]
    # In the owner's own directory OTHER opens only while a program of the owner's holds the log
    # there, and is told so, and what ends it.
    assert os.stat(shop).st_nlink == 1
    assert open_and_write(party, snap, ["BY-OTHER"], OTHER) == missing_log_refusal(snap, VICTIM)


# The owner of the database met in its login's company: an id the machine has no user for and no
# other test runs as, since its login's session process, which that user cannot see, would stop
# every other run of that user's that must see all its own programs.
LOGGED_IN_OWNER = 4191


def test_only_root_may_follow_either_way_offered_for_a_file_held_under_two_names_beside_a_login(tmp_path, party,
                                                                                               module_dir):
    # The owner's database is held under both its names when it meets the refusal, in its login's
    # company: programs have the file open, so the owner's run would look in /proc, where it cannot
    # see its login's own session process. Every way it offers ends in a command that root alone
    # may run, as every other form of the text says.
    owner = LOGGED_IN_OWNER
    directory = tmp_path / "own"
    directory.mkdir(mode=0o755)
    os.chown(directory, owner, -1)
    shop = database_moved_into(party, directory, owner, 0o640)
    commerce = holder_of(shop, "LIVE")
    snap = str(directory / "snap.db")
    os.link(shop, snap)
    plain = sqlite3_holder_of(snap, **as_user(owner))
    try:
        with login_session(owner, owner):
            text = open_and_write(party, snap, ["NEVER"], owner)
        assert text == refusal_of(snap, [shop, snap], held={shop: commerce[0].pid, snap: plain[0].pid},
                                  module=module_dir, root_alone=owner)
    finally:
        end_all([commerce[0], plain[0]])
