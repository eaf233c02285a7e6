"""The refusal of a database file of more than one name says which name to keep and gives the
commands that keep every committed row, with the real names, quoted for the shell: run as printed,
in the order printed, from whichever name was refused, they leave every row committed under a name
kept under that name, every copy as private as the database, and nothing beside any name that its
database does not use. Each case is a situation a user meets: two names and no log; a writer
killed with rows in its log beside one name (also where the directory's name holds a space or
quotes); a rollback writer killed with a hot journal beside one name; writers killed under each
name; the companions the engine keeps in a shared directory; three names. The names found
elsewhere are listed by the printed find, through a bind mount too."""
import json
import os
import re
import signal
import sqlite3
import stat
import subprocess
import sys
import threading

import pytest

from file_layer_support import DEADLINE, Lines, finish, more_than_one_name
from test_database_names import closes, holder_of, refusal_of, stored_skus, writes
from test_kept_journals import engine_database, opened_and_written
from test_opening_leftovers import start


def commands_in(text):
    """The commands a refusal gives, in the order given: each set apart in backquotes."""
    return re.findall(r"`([^`]*)`", text)


def run_as_printed(command):
    """Runs `command` as a user pastes it into a POSIX shell."""
    done = subprocess.run(command, shell=True, executable="/bin/sh", capture_output=True, text=True,
                          timeout=DEADLINE)
    assert (done.returncode, done.stderr) == (0, ""), command


def killed_writing(path, tag, n):
    """A program that wrote `n` rows under `path` killed with them in its log."""
    holder = holder_of(path, tag)
    writes(holder, n)
    child, _ = holder
    child.send_signal(signal.SIGKILL)
    assert child.wait(timeout=DEADLINE) == -signal.SIGKILL
    assert os.path.getsize(path + "-wal") > 0
    return {f"{tag}-{k}" for k in range(n)}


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
        self.logs = {}
        self.leftovers = {}
        self.journal = False
        engine_database(self.shop)
        os.chmod(self.shop, mode)
        self.gid = os.stat(self.shop).st_gid


def no_log(situation):
    os.link(situation.shop, situation.snap)
    situation.rows = {situation.shop: {"EARLIER"}}


def log_beside_one(situation):
    written = killed_writing(situation.shop, "LOG", 7)
    os.link(situation.shop, situation.snap)
    situation.rows = {situation.shop: {"EARLIER"} | written}
    situation.logs = {situation.shop: "-wal"}


def hot_journal_beside_one(situation):
    child = subprocess.Popen([sys.executable, "-c", ROLLBACK_WRITER, situation.shop], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline().strip() == "ready"
    child.send_signal(signal.SIGKILL)
    assert child.wait(timeout=DEADLINE) == -signal.SIGKILL
    with open(situation.shop + "-journal", "rb") as journal:
        assert journal.read(8) == bytes.fromhex("d9d505f920a163d7")
    os.link(situation.shop, situation.snap)
    situation.rows = {situation.shop: {"EARLIER"}}
    situation.logs = {situation.shop: "-journal"}
    situation.journal = True


def logs_beside_each(situation):
    # A writer killed under shop.db; the file renamed snap.db, a writer killed under that name;
    # then shop.db made a name of the file again: each log holds rows the other lacks.
    under_shop = killed_writing(situation.shop, "SHOP", 5)
    os.rename(situation.shop, situation.snap)
    under_snap = killed_writing(situation.snap, "SNAP", 4)
    os.link(situation.snap, situation.shop)
    situation.rows = {situation.shop: {"EARLIER"} | under_shop, situation.snap: {"EARLIER"} | under_snap}
    situation.logs = {situation.shop: "-wal", situation.snap: "-wal"}


def three_names(situation):
    log_beside_one(situation)
    os.link(situation.shop, situation.copy)
    situation.names.append(situation.copy)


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
    "hot-journal-beside-one": ("shops", hot_journal_beside_one, 0o600, 2),
    "logs-beside-each": ("shops", logs_beside_each, 0o600, 2),
    "kept-companions-in-a-shared-directory": ("shared", kept_companions, 0o600, 2),
    "three-names": ("shops", three_names, 0o600, 3),
}
CASES = [pytest.param(situation, at, id=f"{name}-from-{('shop', 'snap', 'copy')[at]}")
         for name, situation in SITUATIONS.items() for at in range(situation[3])]

# What the engine keeps beside a database after its last close in a directory where somebody else
# may make names.
KEPT = ["-journal", "-shm", "-wal"]


@pytest.mark.parametrize("situation, refused_at", CASES)
def test_the_commands_of_the_refusal_run_as_printed_keep_every_committed_row(tmp_path, situation, refused_at):
    place, make, mode, _ = situation
    directory = tmp_path / place
    directory.mkdir()
    shared = place == "shared"
    os.chmod(directory, 0o1777 if shared else 0o700)
    here = Situation(str(directory), mode)
    make(here)
    name = here.names[refused_at]
    text = opened_and_written(name, ["NEVER"])
    assert text == refusal_of(name, here.names, here.logs, leftovers=here.leftovers, mode=mode)
    for command in commands_in(text):
        run_as_printed(command)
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
        assert opened_and_written(each, []) == "written"
    beside = [""] + KEPT if shared else [""]
    assert sorted(os.listdir(directory)) == sorted(os.path.basename(n) + x for n in here.names for x in beside)
    for each in here.names:
        assert stored_skus(each) == here.rows.get(each, everyone), each
        if here.journal:
            assert scratch_rows(each) == ["COMMITTED"]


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
    assert text == refusal_of(snap, [shop, snap], {shop: "-wal"})
    removal, copy = commands_in(text)
    run_as_printed(removal)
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
    done = subprocess.run(find, shell=True, capture_output=True, text=True, timeout=600)
    return dict(text=text, found=sorted(done.stdout.split()), status=done.returncode, errors=done.stderr)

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
    assert report["whole"] == dict(text=more_than_one_name(shop, tops=[str(top)]), found=sorted([shop, snap]), status=0,
                                   errors="")
    through = str(volume / "shop.db")
    assert report["part"] == dict(text=more_than_one_name(through, tops=[str(volume)], parts=["/sub"]),
                                  found=[through], status=0, errors="")
