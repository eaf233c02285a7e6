"""The keep command at the moments a user cannot choose: a program that opens a name while the
command runs, and a run killed between its renames. The command is held at a chosen rename by a
filter of its own system calls (no setting of the command's own), so that each moment is met every
time: the program opens the other name just before that name is given a file of its own, or the run
is killed just before or just after it. Every row committed by anyone ends under a name the report
says, and the next run, whatever it finds, finishes or removes what a killed one left, and no
stale log lies beside a name given a file of its own. The work a run proves its own by its claim
is the only work another run removes."""
import os
import pwd
import signal
import sqlite3
import subprocess
import sys
import time

import pytest

import velmora_embedded as ve

from file_layer_support import DEADLINE, Lines, end_all, held_command
from test_database_names import descriptors_of, stored_skus
from test_kept_journals import engine_database
from test_other_users import VICTIM, open_and_write
from test_other_users import module_dir, party, tmp_path  # noqa: F401 (the fixtures the parties start through)
from test_two_names_remedy import (integrity_of, killed_writing_notes, notes, notes_database, notes_in, run_as_printed,
                                   sh)

def started(script, path, **options):
    """The program `script` run on `path`, with its lines: (the process, its Lines)."""
    child = subprocess.Popen([sys.executable, "-c", script, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True, **options)
    return child, Lines(child)


def held_keep(when, target, *argv):
    """The keep command on `argv`, held `when` ("before", "after": at the next rename or fsync) the
    rename to `target`, once it says so: the process and its lines."""
    return held_command({"calls": ["rename"], "then": ["rename", "fsync"], "file": target, "when": when}, "keep", *argv)


# Opens the database at argv[1] with a plain sqlite3 connection that never waits for a lock, and
# for each line on stdin: "commit <tag>" commits the note <tag> and says "written", or says "busy";
# "close" closes the connection; "open" opens it again. Each says "done" after it.
OPENER = """
import sqlite3, sys
path = sys.argv[1]
db = sqlite3.connect(path, timeout=0, isolation_level=None)
print("ready", flush=True)
for line in sys.stdin:
    word, *rest = line.split()
    if word == "commit":
        try:
            db.execute("INSERT INTO notes VALUES (?)", (rest[0],))
            print("written", flush=True)
        except sqlite3.OperationalError as error:
            print("busy" if "locked" in str(error) or "busy" in str(error) else f"failed {error}", flush=True)
    elif word == "close":
        db.close()
    elif word == "open":
        db = sqlite3.connect(path, timeout=0, isolation_level=None)
    print("done", flush=True)
"""

# Opens a Commerce of argv[1], and once open (or refused) says so; then for each line "commit
# <sku>" adds that item and says "written" or the refusal; "close" drops it; "open" opens it
# again. Each says "done" after it.
COMMERCE_OPENER = """
import sys, velmora_embedded as ve
path = sys.argv[1]
def opened():
    try:
        return ve.Commerce(path), "opened"
    except RuntimeError as error:
        return None, "refused " + str(error).replace(chr(10), " ")
commerce, said = opened()
print(said, flush=True)
for line in sys.stdin:
    word, *rest = line.split()
    if word == "commit":
        try:
            commerce.inventory.create_item(rest[0], "Widget", None, None, 1.0)
            print("written", flush=True)
        except (RuntimeError, AttributeError) as error:
            print("failed " + str(error).replace(chr(10), " "), flush=True)
    elif word == "close":
        commerce = None
    elif word == "open":
        commerce, said = opened()
        print(said, flush=True)
    print("done", flush=True)
"""


def no_logs(tmp_path):
    shop, snap = notes_database(tmp_path)
    os.link(shop, snap)
    return shop, snap


def logs_beside_each(tmp_path):
    """shop.db and snap.db, a writer killed under each with its notes in the log beside it: shop.db
    reads 2 notes, snap.db 4, and shop.db is the name kept."""
    shop, snap = notes_database(tmp_path)
    killed_writing_notes(shop, 2)
    os.rename(shop, snap)
    killed_writing_notes(snap, 4)
    os.link(snap, shop)
    return shop, snap


def has_open(pid, file):
    """Returns once the process `pid` has the file `file` (a status) open: its open has begun."""
    given_up = time.monotonic() + DEADLINE
    while time.monotonic() < given_up:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                st = os.stat(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if (st.st_dev, st.st_ino) == (file.st_dev, file.st_ino):
                return
        os.sched_yield()
    raise AssertionError(f"process {pid} never opened the file")


def ask(program, line):
    """What the program `program` says to `line`, before its "done"."""
    child, lines = program
    child.stdin.write(line + "\n")
    child.stdin.flush()
    return lines.until("done")


def listing(directory):
    return sorted(os.listdir(directory))


def opened_while_held(tmp_path, log):
    """Just before snap.db is given a file of its own, a plain program opens snap.db, then tries two
    commits and closes; once the command has ended, it opens snap.db again and commits three
    notes. What the command said on standard error and in its report, the notes the program was
    told it wrote, and the names and its pid."""
    shop, snap = (logs_beside_each if log else no_logs)(tmp_path)
    keep, keep_lines = held_keep("before", "snap.db", shop)
    opener = None
    try:
        opener = started(OPENER, snap)
        assert opener[1].next() == "ready"
        keep.stdin.write("go\n")
        keep.stdin.flush()
        waiting = keep.stderr.readline()
        written = [tag for tag in ("HELD-0", "HELD-1") if ask(opener, f"commit {tag}") == ["written"]]
        ask(opener, "close")
        report = keep_lines.until(None)
        assert keep.wait(timeout=DEADLINE) == 0
        ask(opener, "open")
        assert [ask(opener, f"commit AFTER-{k}") for k in range(3)] == [["written"]] * 3
        ask(opener, "close")
    finally:
        end_all([keep] + ([opener[0]] if opener else []))
    return dict(waiting=waiting, written=written, report=report, shop=shop, snap=snap, pid=opener[0].pid)


@pytest.mark.parametrize("log", [False, True], ids=["no-log", "log-beside-snap"])
def test_a_plain_program_that_opens_the_other_name_while_keep_runs_loses_no_row(tmp_path, log):
    # Just before snap.db is given a file of its own, a plain program opens snap.db: it holds the
    # database file that name had. Let go then, the command would leave it writing that file
    # through the log beside snap.db, which now belongs to snap.db's own file. The command holds
    # its locks, so the program's reads and writes fail as busy, names it on standard error, and
    # goes on once it has closed; the report says so. Opened again, snap.db is its own.
    run = opened_while_held(tmp_path, log)
    shop, snap, pid = run["shop"], run["snap"], run["pid"]
    # Every note it committed is under the name it opened, and none under the other.
    assert notes_in(snap) == (notes(4) if log else set()) | set(run["written"]) | {f"AFTER-{k}" for k in range(3)}
    assert notes_in(shop) == (notes(2) if log else set())
    for each in (shop, snap):
        assert (os.stat(each).st_nlink, integrity_of(each)) == (1, "ok"), each
    assert listing(tmp_path) == ["shop.db", "snap.db"]
    assert run["waiting"] == (f"Waiting: process {pid} opened the database under {snap} while this ran, and has the "
                              "database file it named then open, which would put what it writes next where no name "
                              "reads it; its reads and writes fail as busy until it closes it, and this goes on once "
                              "it has\n")
    assert run["written"] == []
    assert run["report"][-1] == (f"Process {pid} opened the database under {snap} while this ran, and was held off "
                                 "until it closed it: it wrote nothing there.")


def test_a_commerce_that_opens_the_other_name_while_keep_runs_loses_no_row(tmp_path):
    # A Commerce opened under snap.db just before that name is given a file of its own commits
    # nothing into the file it found there: whatever its open answers, every item it says it wrote
    # is under snap.db, and opened again, snap.db is its own.
    shop, snap = notes_database(tmp_path)
    os.link(shop, snap)
    keep, keep_lines = held_keep("before", "snap.db", shop)
    opener = None
    try:
        opener = started(COMMERCE_OPENER, snap, env=dict(os.environ, PYTHONPATH=os.path.dirname(ve.__file__)))
        child = opener[0]
        # Its open has the file snap.db names now, before the command goes on.
        has_open(child.pid, os.stat(snap))
        keep.stdin.write("go\n")
        keep.stdin.flush()
        first = opener[1].next()
        written = ["ITEM-0"] if ask(opener, "commit ITEM-0") == ["written"] else []
        ask(opener, "close")
        report = keep_lines.until(None)
        assert keep.wait(timeout=DEADLINE) == 0, keep.stderr.read()
        assert report[0] == f"{shop} keeps the database file.", report
        assert ask(opener, "open") == ["opened"]
        assert ask(opener, "commit AFTER") == ["written"]
        ask(opener, "close")
    finally:
        end_all([keep] + ([opener[0]] if opener else []))
    assert first.startswith(("opened", "refused ")), first
    assert stored_skus(snap) == {"EARLIER"} | set(written) | {"AFTER"}
    assert stored_skus(shop) == {"EARLIER"}
    for each in (shop, snap):
        assert (os.stat(each).st_nlink, integrity_of(each)) == (1, "ok"), each


def test_a_program_that_opens_the_kept_name_while_keep_runs_does_not_hold_it(tmp_path):
    # A program that opens the name kept meanwhile writes under it, which the report says: the
    # command neither waits for it nor names it.
    shop, snap = notes_database(tmp_path)
    os.link(shop, snap)
    keep, keep_lines = held_keep("before", "snap.db", shop)
    opener = None
    try:
        opener = started(OPENER, shop)
        assert opener[1].next() == "ready"
        keep.stdin.write("go\n")
        keep.stdin.flush()
        report = keep_lines.until(None)
        assert (keep.wait(timeout=DEADLINE), keep.stderr.read()) == (0, "")
        assert report == [f"{shop} keeps the database file.",
                          f"{snap} is now a database of its own, made from the database file."]
        assert ask(opener, "commit KEPT") == ["written"]
        ask(opener, "close")
    finally:
        end_all([keep] + ([opener[0]] if opener else []))
    assert (notes_in(shop), notes_in(snap)) == ({"KEPT"}, set())


# Where the run is killed: just before snap.db's log moves out of its way (into the work directory,
# or, where the engine keeps companions for good, swapped with an empty one at its name), just
# before snap.db's file of its own takes the name, just after it does.
KILLS = {"before-its-log-moves": ("before", ("was-wal", "snap.db-wal")), "before-the-rename": ("before", "snap.db"),
         "after-the-rename": ("after", "snap.db")}


@pytest.mark.parametrize("shared", [False, True], ids=["own-directory", "shared-directory"])
@pytest.mark.parametrize("when, target", KILLS.values(), ids=KILLS.keys())
def test_a_run_killed_between_its_renames_is_finished_or_removed_by_the_next(tmp_path, when, target, shared):
    # A writer killed under each name left its rows in the log beside it, and snap.db is to become
    # a database of its own made from its own. The run is killed at a rename; the next run,
    # whatever it finds, keeps every row under its name, leaves no log beside snap.db that its
    # file was not written with, and removes the killed run's work. Run again, it says there is
    # one name, and changes nothing. In a shared sticky directory, where the engine keeps each
    # name's companions for good, their names stay taken throughout.
    directory = tmp_path / "shops"
    directory.mkdir()
    os.chmod(directory, 0o1777 if shared else 0o700)
    shop, snap = logs_beside_each(directory)
    keep, _ = held_keep(when, target[shared] if isinstance(target, tuple) else target, shop)
    try:
        keep.send_signal(signal.SIGKILL)
        assert keep.wait(timeout=DEADLINE) == -signal.SIGKILL
    finally:
        end_all([keep])
    left = listing(directory)
    if shared:
        assert {"snap.db-wal", "snap.db-shm"} <= set(left), left
    command = [sys.executable, os.path.join(os.path.dirname(ve.__file__), "velmora_files.py"), "keep", shop]
    again = subprocess.run(command, capture_output=True, text=True, timeout=DEADLINE)
    assert again.returncode == 0, (left, again.stderr)
    now = listing(directory)
    assert [n for n in now if not n.startswith(("shop.db", "snap.db"))] == [], (left, again.stdout)
    # Nothing beside snap.db but what the engine keeps there, empty.
    assert {n: os.path.getsize(directory / n) for n in now if n.startswith("snap.db-")} == (
        {"snap.db-shm": 0, "snap.db-wal": 0} if shared else {}), (left, again.stdout)
    assert (notes_in(snap), integrity_of(snap), notes_in(shop)) == (notes(4), "ok", notes(2))
    assert os.stat(snap).st_nlink == os.stat(shop).st_nlink == 1
    done = subprocess.run(command, capture_output=True, text=True, timeout=DEADLINE)
    assert (done.returncode, done.stdout) == (0, f"{shop} is the database file's one name: nothing to do\n")


def test_keep_removes_only_the_work_it_proves_its_own(tmp_path):
    # Names of 200 bytes and more share what the command's work beside them is named after. Beside
    # them: this user's directory of notes of that name, a directory of the very name a run's work
    # directory has but no claim beside it, and the work of a run on another database of the same
    # directory, claimed while that run is held at its rename. A keep of the first database, run
    # meanwhile, removes none of them, and the other run then finishes.
    long_name = "x" * 200
    shop, snap = str(tmp_path / (long_name + "a.db")), str(tmp_path / (long_name + "b.db"))
    engine_database(shop)
    os.link(shop, snap)
    notes_dir = tmp_path / f".{long_name}.keep-notes"
    notes_dir.mkdir(mode=0o700)
    (notes_dir / "todo.txt").write_text("call the bank\n")
    unclaimed = tmp_path / f".{long_name}.keep-0123456789abcdef.d"
    unclaimed.mkdir(mode=0o700)
    (unclaimed / "db").write_text("mine\n")
    other, second = str(tmp_path / (long_name + "c.db")), str(tmp_path / (long_name + "d.db"))
    engine_database(other)
    os.link(other, second)
    keep_other, other_lines = held_keep("before", long_name + "d.db", other)
    try:
        work = {n for n in listing(tmp_path) if n.startswith(f".{long_name}.keep-")} - {notes_dir.name, unclaimed.name}
        assert len(work) == 2, work  # the other run's claim and its work directory
        done = subprocess.run([sys.executable, os.path.join(os.path.dirname(ve.__file__), "velmora_files.py"), "keep",
                               shop], capture_output=True, text=True, timeout=DEADLINE)
        assert done.returncode == 0, done.stderr
        assert work <= set(listing(tmp_path))
        keep_other.stdin.write("go\n")
        keep_other.stdin.flush()
        assert (keep_other.wait(timeout=DEADLINE), keep_other.stderr.read()) == (0, "")
    finally:
        end_all([keep_other])
    assert (notes_dir / "todo.txt").read_text() == "call the bank\n"
    assert (unclaimed / "db").read_text() == "mine\n"
    assert not work & set(listing(tmp_path))
    for each in (shop, snap, other, second):
        assert (os.stat(each).st_nlink, stored_skus(each)) == (1, {"EARLIER"}), each


def test_a_second_run_with_names_in_other_directories_says_there_is_one_name(tmp_path):
    # Run as printed for names in two directories, then run again the same way: the second finds
    # one name, says so and exits 0, as for names of one directory.
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    shop, snap = str(tmp_path / "a" / "shop.db"), str(tmp_path / "b" / "snap.db")
    engine_database(shop)
    os.link(shop, snap)
    command = f"{sh(sys.executable)} {sh(os.path.join(os.path.dirname(ve.__file__), 'velmora_files.py'))} keep " \
              f"{sh(shop)} {sh(snap)}"
    run_as_printed(command)
    again = subprocess.run(command, shell=True, capture_output=True, text=True, timeout=DEADLINE)
    assert (again.returncode, again.stdout, again.stderr) == (
        0, f"{shop} is the database file's one name: nothing to do\n", "")


# In a mount namespace of its own: a file system at argv[1] holding a/shop.db and its second name
# b/snap.db, b bind-mounted at argv[2] too; the keep command given both paths of snap.db (as the
# refusal's find lists both); what it said and what each name then holds, as lines.
KEEP_THROUGH_A_BIND_MOUNT = """
import os, sqlite3, subprocess, sys, velmora_embedded as ve
top, bound, command = sys.argv[1], sys.argv[2], sys.argv[3:]
subprocess.run(["mount", "-t", "tmpfs", "velmora-test", top], check=True)
for part in ("a", "b"):
    os.mkdir(os.path.join(top, part))
shop, snap = os.path.join(top, "a", "shop.db"), os.path.join(top, "b", "snap.db")
ve.Commerce(shop).inventory.create_item("EARLIER", "Widget", None, None, 4.0)
os.link(shop, snap)
subprocess.run(["mount", "--bind", os.path.join(top, "b"), bound], check=True)
done = subprocess.run(command + [shop, snap, os.path.join(bound, "snap.db")], capture_output=True, text=True)
print(done.returncode)
print(done.stdout + done.stderr, end="")
print(sorted(os.listdir(os.path.join(top, "b"))))
for each in (shop, snap):
    st = os.stat(each)
    with sqlite3.connect(each) as raw:
        skus = sorted(s for (s,) in raw.execute("SELECT sku FROM inventory_items"))
    print(each, st.st_nlink, skus)
"""


@pytest.mark.skipif(os.geteuid() != 0, reason="only root mounts file systems")
def test_one_entry_reached_by_two_paths_is_one_name(tmp_path):
    # b/snap.db is reached through b and through a bind mount of it: one entry, one name. The
    # command counts it once, and both names are left with every row.
    top, bound = tmp_path / "fs", tmp_path / "bound"
    top.mkdir()
    bound.mkdir()
    command = [sys.executable, os.path.join(os.path.dirname(ve.__file__), "velmora_files.py"), "keep"]
    done = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable, "-c",
                           KEEP_THROUGH_A_BIND_MOUNT, str(top), str(bound), *command],
                          capture_output=True, text=True, timeout=DEADLINE)
    if done.returncode != 0 and "unshare failed" in done.stderr:
        pytest.skip(f"no mount namespace here: {done.stderr.strip()}")
    assert done.returncode == 0, done.stderr
    shop, snap = str(top / "a" / "shop.db"), str(top / "b" / "snap.db")
    assert done.stdout.splitlines() == [
        "0",
        f"{shop} keeps the database file.",
        f"{snap} is now a database of its own, made from the database file.",
        "['snap.db']",
        f"{shop} 1 ['EARLIER']",
        f"{snap} 1 ['EARLIER']",
    ]


def test_keep_run_in_a_process_leaves_nothing_open_that_stops_another_processs_keep(tmp_path):
    # Run in this process, the command keeps no descriptor of the kept file: given a second name
    # again, the file is kept by another process's run, which sees no program with it open.
    shop, snap = notes_database(tmp_path)
    os.link(shop, snap)
    assert ve._keep_names(shop, []).startswith(f"{shop} keeps the database file")
    assert descriptors_of(shop) == []
    again = str(tmp_path / "again.db")
    os.link(shop, again)
    run_as_printed(f"{sh(sys.executable)} {sh(os.path.join(os.path.dirname(ve.__file__), 'velmora_files.py'))} keep "
                   f"{sh(shop)}")
    assert os.stat(shop).st_nlink == os.stat(again).st_nlink == 1


@pytest.mark.skipif(os.geteuid() != 0, reason="only root runs the command for another user")
def test_root_keeps_a_users_database_in_the_docs_sharing_directory(tmp_path, party):
    # The docs' sharing directory (root's, of the user's group, 1770): root runs the command for
    # the user's database there, and the user then opens and writes both names.
    share = tmp_path / "share"
    share.mkdir()
    os.chown(share, 0, pwd.getpwuid(VICTIM).pw_gid)
    os.chmod(share, 0o1770)
    shop, snap = str(share / "shop.db"), str(share / "snap.db")
    assert open_and_write(party, shop, ["EARLIER"]) == "written"
    os.link(shop, snap)
    run_as_printed(f"{sh(sys.executable)} {sh(os.path.join(os.path.dirname(ve.__file__), 'velmora_files.py'))} keep "
                   f"{sh(shop)}")
    for each in (shop, snap):
        st = os.stat(each)
        assert (st.st_nlink, st.st_uid) == (1, VICTIM), each
        assert open_and_write(party, each, [f"BY-OWNER-{os.path.basename(each)[:4]}"]) == "written"
