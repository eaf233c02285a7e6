"""The keep command at the moments a user cannot choose: a program that opens a name while the
command runs, and a run signalled or killed between its renames. The command is held at a chosen
rename by a filter of its own system calls (no setting of the command's own), so that each moment
is met every time. It holds a lease on the database file and on each file of its own it makes, so
that a program's open of either, under any name, waits in the kernel until the command lets go: an
open of the database file makes it take every step back, so that the program gets what its name
had; an open of a file of its own makes it keep that name, whatever ends the run. Where no lease
can be had, a program found with the database file open through a name since given a file of its
own is given that file back. Every row committed by anyone ends under a name the report says, and
the next run, whatever it finds, finishes or removes what a killed one left, and no stale log lies
beside a name given a file of its own. The work a run proves its own by its claim is the only work
another run removes."""
import contextlib
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile

import pytest

import velmora_embedded as ve

from file_layer_support import (DEADLINE, SIGNALLED_DEADLINE, Lines, commands_in, end_all, ended_within, held_command,
                                kernel_protection_lifted, opened_or_waits, remedy_command)
from test_database_names import descriptors_of, stored_skus
from test_kept_journals import engine_database, opened_and_written
from test_other_users import OTHER, VICTIM, as_user, open_and_write, run_by
from test_other_users import module_dir, party, tmp_path  # noqa: F401 (the fixtures the parties start through)
from test_two_names_remedy import (CHECKPOINTER, integrity_of, killed_once_ready, killed_writing_notes, notes,
                                   notes_database, notes_in, run_as_printed, sh)

def started(script, path, **options):
    """The program `script` run on `path`, with its lines: (the process, its Lines)."""
    child = subprocess.Popen([sys.executable, "-c", script, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True, **options)
    return child, Lines(child)


def held_keep(when, target, *argv, module=None, leases=True, nth=1, **options):
    """The keep command on `argv`, held `when` ("before", "after": at the next rename or fsync,
    "refused": that rename then fails with EPERM) the `nth` rename to `target` (None: to any name),
    once it says so: the process and its lines. `module` is where it imports the engine from (the
    build's where none is given), `leases` false runs it where no lease can be had, and `options` go
    to Popen (another user's)."""
    return held_command({"calls": ["rename"], "then": ["rename", "fsync"], "file": target, "nth": nth, "when": when,
                         "leases": leases}, "keep", *argv, module=module, **options)


def go_on(keep):
    """Lets the held command `keep` go on."""
    keep.stdin.write("go\n")
    keep.stdin.flush()


def opening(path, **options):
    """A plain program (OPENER) that opens `path`, started while a command is held, once its open is
    done or waits on the command's lease on the file: the program, its lines, and whether it waits
    (its "ready" then comes once the command lets go)."""
    opener = started(OPENER, path, **options)
    return opener[0], opener[1], opened_or_waits(opener[1], opener[0].pid) is None


def ready(opener):
    """The program `opener` (of opening), once its open is done: the program and its lines."""
    child, lines, waits = opener
    if waits:
        assert lines.next() == "ready"
    return child, lines


def opened_meanwhile(keep, path):
    """A plain program (OPENER) that opens `path` while the command `keep` is held, which then
    goes on: the program (of opening)."""
    opener = opening(path)
    go_on(keep)
    return opener


def ended(keep, bound=DEADLINE):
    """What the command `keep` exited with and said on its standard error, once it has ended,
    waited for within `bound` (SIGNALLED_DEADLINE where the test signalled it)."""
    return ended_within(bound, keep), keep.stderr.read()


def killed_keep(when, target, *argv, **options):
    """The keep command on `argv`, killed (SIGKILL) where held_keep holds it (`options` go to it)."""
    keep, _ = held_keep(when, target, *argv, **options)
    try:
        keep.send_signal(signal.SIGKILL)
        assert keep.wait(timeout=DEADLINE) == -signal.SIGKILL
    finally:
        end_all([keep])


def shops_directory(tmp_path, shared):
    """The directory tmp_path/shops: a shared sticky one where `shared`, where the engine keeps each
    name's companions for good, else this user's own."""
    directory = tmp_path / "shops"
    directory.mkdir()
    os.chmod(directory, 0o1777 if shared else 0o700)
    return directory


def entries(directory):
    """Every entry below `directory` (those of the directories in it too), with its inode and, for a
    file, its bytes: a directory left exactly as it was compares equal."""
    found = {}
    for top, dirs, files in os.walk(directory):
        for name in dirs + files:
            path = os.path.join(top, name)
            st = os.lstat(path)
            with contextlib.suppress(IsADirectoryError):
                with open(path, "rb") as file:
                    found[os.path.relpath(path, directory)] = (st.st_ino, st.st_nlink, file.read())
                continue
            found[os.path.relpath(path, directory)] = (st.st_ino, None, None)
    return found


def notes_of_each(directory, names):
    """The notes each of `names` of `directory` reads, each read from a copy of it and of what lies
    beside it, so that nothing of the directory is changed by the reading."""
    found = {}
    for name in names:
        with tempfile.TemporaryDirectory() as scratch:
            for suffix in ("", "-wal", "-shm", "-journal"):
                if os.path.exists(os.path.join(directory, name + suffix)):
                    shutil.copyfile(os.path.join(directory, name + suffix), os.path.join(scratch, name + suffix))
            found[name] = notes_in(os.path.join(scratch, name))
    return found


def three_names(directory):
    """shop.db, snap.db and third.db, one file: a writer killed under shop.db and one under snap.db
    each left its notes in the log beside it (2 and 4), and nothing lies beside third.db."""
    shop, snap = logs_beside_each(directory)
    third = os.path.join(directory, "third.db")
    os.link(shop, third)
    return shop, snap, third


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


def ask(program, line):
    """What the program `program` says to `line`, before its "done"."""
    child, lines = program
    child.stdin.write(line + "\n")
    child.stdin.flush()
    return lines.until("done")


def listing(directory):
    return sorted(os.listdir(directory))


def stranded_text(pid, name, beside=()):
    """What the command says where the process `pid` opened `name` just before its rename, the
    renames taken back, and `beside` (the suffixes moved out of its way) put back beside it."""
    back = f", with {' and '.join(name + s for s in beside)} back beside it" if beside else ""
    return (f"velmora_files keep: process {pid} opened the database under {name} while this ran, and has the "
            "database file it named then open, which would put what it writes next where no name reads it: "
            f"{name} names the database file again{back}, so that it goes on with what it opened: nothing was "
            "changed; run this again once it has closed it\n")


def waited_text(taken=""):
    """What the command says where a program's open of the database file broke its lease, every
    step then taken back as `taken` says."""
    taken = f": {taken}, so that it gets what its name had" if taken else ""
    return (f"velmora_files keep: a program opened the database file while this ran, or tried to without waiting"
            f"{taken}: nothing was changed; run this again once it has closed it\n")


def opened_while_held(tmp_path, log, leases):
    """Just before snap.db is given a file of its own, a plain program opens snap.db: the database
    file it names then. What the command exited with and said, the directory before and after it,
    the names, and the program (open still: the caller ends it)."""
    shop, snap = (logs_beside_each if log else no_logs)(tmp_path)
    before = entries(tmp_path)
    keep, _ = held_keep("before", "snap.db", shop, leases=leases)
    try:
        opener = opened_meanwhile(keep, snap)
        status, said = ended(keep)
    finally:
        end_all([keep])
    return dict(status=status, said=said, before=before, after=entries(tmp_path), shop=shop, snap=snap,
                opener=ready(opener))


@pytest.mark.parametrize("leases", [True, False], ids=["leases", "no-leases"])
@pytest.mark.parametrize("log", [False, True], ids=["no-log", "logs-beside-both"])
def test_a_plain_program_that_opens_the_other_name_while_keep_runs_is_given_that_file_back(tmp_path, log, leases):
    # Just before snap.db is given a file of its own, a plain program opens snap.db: the database
    # file that name had. Let go then, the command would leave it writing that file through the log
    # beside snap.db, which now belongs to snap.db's own file. Its open waits on the command's lease
    # on the file; where no lease can be had, the command finds it in /proc, with the file open
    # through a name since replaced. Either way, while it still holds its locks, the command takes
    # its renames back, snap.db's log and index among them, and refuses: every name and what lies
    # beside it are as they were, byte for byte. Without a lease, snap.db's log, which its file of its
    # own holds every frame of, never left its side. The program goes on with what it opened and
    # commits under snap.db; once it has closed, the command runs.
    run = opened_while_held(tmp_path, log, leases)
    shop, snap, opener = run["shop"], run["snap"], run["opener"]
    try:
        taken = f"{snap} names the database file again" + (f", with {snap}-wal and {snap}-shm back beside it" if log else "")
        assert (run["status"], run["said"]) == (
            1, waited_text(taken) if leases else stranded_text(opener[0].pid, snap, ("-shm",) if log else ()))
        assert run["after"] == run["before"]
        assert ask(opener, "commit HELD") == ["written"]
        ask(opener, "close")
    finally:
        end_all([opener[0]])
    assert notes_in(snap) == (notes(4) if log else set()) | {"HELD"}
    command = [sys.executable, os.path.join(os.path.dirname(ve.__file__), "velmora_files.py"), "keep", shop]
    done = subprocess.run(command, capture_output=True, text=True, timeout=DEADLINE)
    assert (done.returncode, done.stderr) == (0, "")
    assert notes_in(snap) == (notes(4) if log else set()) | {"HELD"}
    for each in (shop, snap):
        assert (os.stat(each).st_nlink, integrity_of(each)) == (1, "ok"), each
    assert listing(tmp_path) == ["shop.db", "snap.db"]


@pytest.mark.parametrize("leases", [True, False], ids=["leases", "no-leases"])
def test_a_program_that_opens_the_kept_name_while_keep_runs_gets_what_that_name_has(tmp_path, leases):
    # A program opens the name kept while the command runs. Its open waits on the command's lease
    # on the database file, and the command cannot tell which name it opened: it takes every step
    # back, so that whichever it was, the program gets what its name had, and refuses; the program
    # then commits under shop.db. Where no lease can be had, the program writes under the name kept
    # meanwhile, which the report says: the command neither waits for it nor names it.
    shop, snap = notes_database(tmp_path)
    os.link(shop, snap)
    keep, keep_lines = held_keep("before", "snap.db", shop, leases=leases)
    opener = None
    try:
        opener = opened_meanwhile(keep, shop)
        report = keep_lines.until(None)
        if leases:
            assert (ended(keep), report) == ((1, waited_text(f"{snap} names the database file again")), [])
        else:
            assert ended(keep) == (0, "")
            assert report == [f"{shop} keeps the database file.",
                              f"{snap} is now a database of its own, made from the database file."]
        program = ready(opener)
        assert ask(program, "commit KEPT") == ["written"]
        ask(program, "close")
    finally:
        end_all([keep] + ([opener[0]] if opener else []))
    assert notes_in(shop) == {"KEPT"}
    assert notes_in(snap) == ({"KEPT"} if leases else set())
    assert (os.stat(shop).st_nlink, os.stat(snap).st_nlink) == ((2, 2) if leases else (1, 1))


@pytest.mark.parametrize("leases", [True, False], ids=["leases", "no-leases"])
def test_a_rename_that_fails_midway_is_taken_back_and_the_program_on_the_kept_name_goes_on(tmp_path, leases):
    # snap.db has been given its file of its own when the rename of third.db's fails, while a
    # program opens the name kept (its open waits on the command's lease, where one can be had):
    # the command takes every step back and refuses with the failure, naming no program, and every
    # name is as it was (without a lease, snap.db's log, which its file of its own holds every frame
    # of, never left its side). The program commits under shop.db, and once the rename can be made,
    # the command runs.
    shop, snap, third = three_names(tmp_path)
    before = entries(tmp_path)
    keep, _ = held_keep("refused", "third.db", shop, leases=leases)
    opener = None
    try:
        opener = opened_meanwhile(keep, shop)
        back = f"{snap}-wal and {snap}-shm" if leases else f"{snap}-shm"
        assert ended(keep) == (1, f"velmora_files keep: {third} could not be given its file of its own: Operation not "
                                  f"permitted: {snap} names the database file again, with {back} back beside it: "
                                  "nothing was changed\n")
        assert entries(tmp_path) == before
        program = ready(opener)
        assert ask(program, "commit KEPT") == ["written"]
        ask(program, "close")
    finally:
        end_all([keep] + ([opener[0]] if opener else []))
    run_as_printed(remedy_command("keep", shop))
    # The program's close wrote what it committed into the file, which third.db, with no log of
    # its own, reads as it is.
    assert (notes_in(shop), notes_in(snap), notes_in(third)) == (notes(2) | {"KEPT"}, notes(4), notes(2) | {"KEPT"})


# Which name a program opens while the command is held just before snap.db is given its file of its
# own: the name kept, or snap.db itself (its open resolves to the database file, which that name
# still has).
OPENED_NAMES = {"the-name-kept": "shop.db", "the-name-about-to-be-given-its-file": "snap.db"}


@pytest.mark.parametrize("opened", OPENED_NAMES)
def test_an_open_of_the_database_file_while_keep_runs_gets_every_step_taken_back(tmp_path, opened):
    # A writer killed under each name left its rows in the log beside it. Just before snap.db is
    # given its file of its own, a program opens a name of the database file: its open waits on the
    # command's lease (the command is sent the lease's break signal, which does not end it). The
    # command, looking at its lease after the rename, takes every step back before it lets go, and
    # refuses, saying so: every name and what lies beside it are as they were, byte for byte, and
    # the program gets what its name had: it reads that name's rows, and commits its own under it.
    shop, snap = logs_beside_each(tmp_path)
    name = str(tmp_path / OPENED_NAMES[opened])
    before = entries(tmp_path)
    keep, _ = held_keep("before", "snap.db", shop)
    try:
        opener = opened_meanwhile(keep, name)
        assert ended(keep) == (1, waited_text(f"{snap} names the database file again, with {snap}-wal and {snap}-shm "
                                              "back beside it"))
        assert entries(tmp_path) == before
        program = ready(opener)
        assert ask(program, "commit HELD") == ["written"]
        read = notes(2) if name == shop else notes(4)
        assert notes_of_each(tmp_path, [OPENED_NAMES[opened]]) == {OPENED_NAMES[opened]: read | {"HELD"}}
        ask(program, "close")
    finally:
        end_all([keep, opener[0]])


@pytest.mark.skipif(os.geteuid() != 0, reason="only root sets the machine's lease-break-time")
@pytest.mark.lifts_kernel_setting
def test_a_lease_the_kernel_ends_by_force_counts_as_one_an_open_waits_on(tmp_path, request):
    # Just before snap.db is given its file of its own, a program opens snap.db, and its open waits
    # on the command's lease until the kernel ends the lease by force (the machine's
    # lease-break-time, shortened to a second for the test) and the open goes on. The command, let
    # go on after, finds its lease gone: it takes every step back, as for an open that waits, and
    # the program commits under snap.db, with what that name had.
    with kernel_protection_lifted("lease-break-time", request.node, to="1") as shortened:
        if not shortened:
            pytest.skip("fs.lease-break-time cannot be set here")
        shop, snap = logs_beside_each(tmp_path)
        before = entries(tmp_path)
        keep, _ = held_keep("before", "snap.db", shop)
        try:
            opener = opening(snap)
            assert opener[2], "the program's open did not wait on the command's lease"
            program = ready(opener)
            go_on(keep)
            assert ended(keep) == (1, waited_text(f"{snap} names the database file again, with {snap}-wal and "
                                                  f"{snap}-shm back beside it"))
            assert entries(tmp_path) == before
            assert ask(program, "commit HELD") == ["written"]
            ask(program, "close")
        finally:
            end_all([keep, opener[0]])
    assert notes_in(snap) == notes(4) | {"HELD"}


# How the run ends once a program has opened snap.db, given its file of its own just before: SIGINT
# or SIGTERM before third.db has its own, a rename of third.db's that fails, a kill, or SIGTERM where
# every other name had its file (no third.db): the hold, the names, and what the command says.
ENDINGS = {
    "SIGINT": ("after", "snap.db", 3),
    "SIGTERM": ("after", "snap.db", 3),
    "a-later-rename-failing": ("refused", "third.db", 3),
    "SIGKILL": ("after", "snap.db", 3),
    "SIGTERM-once-every-other-name-has-its-file": ("after", "snap.db", 2),
}


@pytest.mark.parametrize("ending", ENDINGS)
def test_a_program_that_opens_a_name_given_its_file_keeps_what_it_commits_however_keep_ends(tmp_path, ending):
    # Just after snap.db is given its file of its own, a program opens snap.db: the file of its own,
    # on which the command holds a lease, so the open waits. Whatever then ends the run, the command
    # never takes snap.db back, nor removes that file: snap.db keeps it, and says so, every other
    # step being taken back (a kill ends every lease: the next run finishes what it left). snap.db's
    # log, which that file holds every frame of, stays beside it as its log, since the program may
    # write into it once its open goes on. The program then commits under snap.db, and its row stays
    # there; run again as printed, the command gives every name its file.
    when, target, names = ENDINGS[ending]
    shop, snap, third = three_names(tmp_path) if names == 3 else (*logs_beside_each(tmp_path), None)
    keep, keep_lines = held_keep(when, target, shop)
    try:
        opener = opening(snap)
        if ending.startswith(("SIGINT", "SIGTERM", "SIGKILL")):
            keep.send_signal(getattr(signal, ending.split("-")[0]))
        go_on(keep)
        status, said = ended(keep, SIGNALLED_DEADLINE if ending.startswith("SIG") else DEADLINE)
        report = keep_lines.until(None)
        keeps = f"{snap} keeps its file of its own, which a program opened while this ran: nothing else was changed; " \
                "run this again"
        if ending == "SIGKILL":
            assert status == -signal.SIGKILL
        elif ending == "a-later-rename-failing":
            assert (status, said) == (1, f"velmora_files keep: {third} could not be given its file of its own: "
                                         f"Operation not permitted: {keeps}\n")
        elif names == 3:
            assert (status, said) == (1, f"velmora_files keep: interrupted by {ending}: {keeps}\n")
        else:
            assert (status, said) == (0, "")
            assert report == [f"{shop} keeps the database file and its log {shop}-wal.",
                              f"{snap} is now a database of its own, made from the database file and {snap}-wal, "
                                  f"without the rows of {shop}-wal; "
                              f"{snap}-shm removed; {snap}-wal stays beside it as its log, every frame of which it "
                                  "holds.",
                              f"interrupted by SIGTERM, but a program had opened the file of its own of {snap}, so this "
                              "finished: it keeps what it opened."]
        program = ready(opener)
        assert ask(program, "commit HELD") == ["written"]
        ask(program, "close")
    finally:
        end_all([keep, opener[0]])
    assert (os.stat(snap).st_nlink, notes_in(snap)) == (1, notes(4) | {"HELD"})
    run_as_printed(remedy_command("keep", shop))
    for each in (shop, snap) + ((third,) if third else ()):
        assert (os.stat(each).st_nlink, integrity_of(each)) == (1, "ok"), each
    assert (notes_in(shop), notes_in(snap)) == (notes(2), notes(4) | {"HELD"})
    assert [n for n in listing(tmp_path) if not n.startswith(("shop.db", "snap.db", "third.db"))] == []


# Where a signal meets the command: just before snap.db's index moves out of its way, just before
# snap.db's file of its own takes the name, just after it does, just before snap.db's log, which
# that file holds every frame of, follows, and just after the last name, third.db, has its own; and
# what it then says it took back.
STEPS = {
    "before-its-index-moves": ("before", "was-shm", "{snap}-shm is back beside {snap}"),
    "before-the-rename": ("before", "snap.db", "{snap} names the database file again, with {snap}-wal and {snap}-shm "
                                               "back beside it"),
    "after-the-rename": ("after", "snap.db", "{snap} names the database file again, with {snap}-wal and {snap}-shm "
                                             "back beside it"),
    "before-its-log-follows": ("before", "was-wal", "{snap} names the database file again, with {snap}-wal and "
                                                    "{snap}-shm back beside it"),
    "after-the-last": ("after", "third.db", "{snap} names the database file again, with {snap}-wal and {snap}-shm "
                                            "back beside it; {third} names the database file again"),
}


@pytest.mark.parametrize("sent", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
@pytest.mark.parametrize("when, target, taken", STEPS.values(), ids=STEPS.keys())
def test_sigint_or_sigterm_at_any_step_takes_every_step_back(tmp_path, sent, when, target, taken):
    # The command is signalled at a step: it goes on to the end of that step, takes every step
    # back and refuses, saying what it took back. Every name and what lies beside it are as they
    # were, byte for byte, each name reads what it read, and run again, the command keeps them all.
    shop, snap, third = three_names(tmp_path)
    before = entries(tmp_path)
    keep, _ = held_keep(when, target, shop)
    try:
        keep.send_signal(sent)
        go_on(keep)
        assert ended(keep, SIGNALLED_DEADLINE) == (1, f"velmora_files keep: interrupted by {sent.name}: "
                                  f"{taken.format(snap=snap, third=third)}: nothing was changed\n")
    finally:
        end_all([keep])
    assert entries(tmp_path) == before
    read = {"shop.db": notes(2), "snap.db": notes(4), "third.db": set()}
    assert notes_of_each(tmp_path, read) == read
    run_as_printed(remedy_command("keep", shop))
    assert (notes_in(shop), notes_in(snap), notes_in(third)) == (notes(2), notes(4), set())


# Where the run is killed: just before snap.db's index moves out of its way (into the work
# directory, or, where the engine keeps companions for good, swapped with an empty one at its name),
# just before snap.db's file of its own takes the name, its log still beside it, just after it does,
# and just after that log, which the file holds every frame of, has followed the index.
KILLS = {"before-its-index-moves": ("before", ("was-shm", "snap.db-shm")), "before-the-rename": ("before", "snap.db"),
         "after-the-rename": ("after", "snap.db"), "after-its-log-follows": ("after", ("was-wal", "snap.db-wal"))}


@pytest.mark.parametrize("shared", [False, True], ids=["own-directory", "shared-directory"])
@pytest.mark.parametrize("when, target", KILLS.values(), ids=KILLS.keys())
def test_a_run_killed_between_its_renames_is_finished_or_removed_by_the_next(tmp_path, when, target, shared):
    # A writer killed under each name left its rows in the log beside it, and snap.db is to become
    # a database of its own made from its own. The run is killed at a rename; the next run,
    # whatever it finds, keeps every row under its name, leaves no log beside snap.db but the one its
    # file was made from, and removes the killed run's work. The killed run left the file
    # no name beyond its two, so that where an open is refused, the command its text prints is
    # the one that runs as printed. Run again, it says there is one name, and changes nothing. In a
    # shared sticky directory, where the engine keeps each name's companions for good, their names
    # stay taken throughout.
    directory = shops_directory(tmp_path, shared)
    shop, snap = logs_beside_each(directory)
    written = os.path.getsize(snap + "-wal")
    killed_keep(when, target[shared] if isinstance(target, tuple) else target, shop)
    left = listing(directory)
    if shared:
        assert {"snap.db-wal", "snap.db-shm"} <= set(left), left
    assert os.stat(shop).st_nlink <= 2, left
    status, said, report = kept_as_printed(shop)
    assert status == 0, (left, said)
    now = listing(directory)
    assert [n for n in now if not n.startswith(("shop.db", "snap.db"))] == [], (left, report)
    # Nothing beside snap.db but what the engine keeps there, empty, and, killed just after the
    # rename, the log its file was made from.
    beside = {n: os.path.getsize(directory / n) for n in now if n.startswith("snap.db-")}
    kept = {"snap.db-shm": 0, "snap.db-wal": 0} if shared else {}
    if (when, target) == KILLS["after-the-rename"]:
        kept["snap.db-wal"] = written
    assert beside == kept, (left, report)
    assert (notes_in(snap), integrity_of(snap), notes_in(shop)) == (notes(4), "ok", notes(2))
    assert os.stat(snap).st_nlink == os.stat(shop).st_nlink == 1
    done = subprocess.run(remedy_command("keep", shop), shell=True, capture_output=True, text=True, timeout=DEADLINE)
    assert (done.returncode, done.stdout) == (0, f"{shop} is the database file's one name: nothing to do\n")


# What a plain program does under snap.db once a run was killed, as a user pastes it: reads through a
# connection that may not write (a reporting account's: its close leaves the empty log and the index
# it made beside the name), reads through one that may (its close writes the log it read into the
# database file, and removes it), or commits a note and closes (its close writes the note into the
# database file).
PLAIN_READ_ONLY = ("import sqlite3, sys; db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True); "
                   "print(db.execute('SELECT count(*) FROM notes').fetchone()[0]); db.close()")
PLAIN_READ = ("import sqlite3, sys; db = sqlite3.connect(sys.argv[1]); "
              "print(db.execute('SELECT count(*) FROM notes').fetchone()[0]); db.close()")
PLAIN_COMMIT = ("import sqlite3, sys; db = sqlite3.connect(sys.argv[1], isolation_level=None); "
                "db.execute('INSERT INTO notes VALUES (?)', ('LATER',)); db.close()")


def pasted(program, path):
    """What the plain Python `program` prints, run on `path` as a user pastes it."""
    return run_as_printed(f"{sh(sys.executable)} -c {sh(program)} {sh(path)}")


def kept_as_printed(shop):
    """keep, run as the open of `shop` prints it where it still has two names (else as the docs
    give it): what it exits with, says on its standard error, and reports."""
    if os.stat(shop).st_nlink == 2:
        (command,) = commands_in(opened_and_written(shop, []))
    else:
        command = remedy_command("keep", shop)
    done = subprocess.run(command, shell=True, capture_output=True, text=True, timeout=DEADLINE)
    return done.returncode, done.stderr, done.stdout.splitlines()


@pytest.mark.parametrize("shared", [False, True], ids=["own-directory", "shared-directory"])
@pytest.mark.parametrize("when, target", KILLS.values(), ids=KILLS.keys())
def test_a_name_killed_at_any_step_reads_every_row_it_read_and_keeps_what_is_committed_under_it(
        tmp_path, when, target, shared):
    # As above, the run is killed at one of snap.db's steps. A plain
    # program then reads snap.db and sees every row it saw before, and another commits a note under
    # it. keep, as the open prints it, ends the work and exits 0: every row committed under each
    # name is under that name, each a database of one name that SQLite finds whole, and nothing of
    # the killed run's is left.
    directory = shops_directory(tmp_path, shared)
    shop, snap = logs_beside_each(directory)
    killed_keep(when, target[shared] if isinstance(target, tuple) else target, shop)
    left = listing(directory)
    assert pasted(PLAIN_READ_ONLY, snap) == "4\n", left
    assert pasted(PLAIN_READ, snap) == "4\n", left
    pasted(PLAIN_COMMIT, snap)
    status, said, report = kept_as_printed(shop)
    assert (status, said) == (0, ""), left
    assert [n for n in listing(directory) if not n.startswith(("shop.db", "snap.db"))] == [], (left, report)
    assert (notes_in(shop), notes_in(snap)) == (notes(2), notes(4) | {"LATER"}), (left, report)
    for each in (shop, snap):
        assert (os.stat(each).st_nlink, integrity_of(each)) == (1, "ok"), each


def checkpointed_beside_snap(directory):
    """shop.db and snap.db, one file: a writer under snap.db committed 2 notes, and another program
    then wrote every frame of its log into the file and was killed, the log left beside the name;
    then a writer under shop.db committed 2 notes more and was killed with them in its log. snap.db
    reads 2 notes, shop.db 4, and shop.db is the name kept."""
    shop, snap = notes_database(directory)
    os.rename(shop, snap)
    killed_writing_notes(snap, 2)
    killed_once_ready(CHECKPOINTER, snap)
    os.rename(snap, shop)
    killed_writing_notes(shop, 2)
    os.link(shop, snap)
    assert os.path.getsize(snap + "-wal") > 0
    return shop, snap


# Each call of rename, renameat or renameat2 of a run beside a log the file holds every frame of,
# in turn: snap.db's index moving out of its way, its log, which the file holds, following it, and
# snap.db's file of its own taking the name; and whether snap.db's log is still beside it then.
RENAMES = {"its-index-moves": (1, True), "the-log-the-file-holds-moves": (2, True),
           "its-file-of-its-own-takes-the-name": (3, False)}


@pytest.mark.parametrize("shared", [False, True], ids=["own-directory", "shared-directory"])
@pytest.mark.parametrize("nth, log_beside", RENAMES.values(), ids=RENAMES.keys())
def test_a_run_killed_at_any_rename_beside_a_log_the_file_holds_leaves_no_copy_of_the_database(tmp_path, nth,
                                                                                             log_beside, shared):
    # snap.db's log holds nothing the file lacks, so it moves out of snap.db's way before the
    # rename; shop.db's holds commits. The run is killed at a rename. keep, as the open prints it,
    # finishes that run's work: what it moved aside only because the file held it holds no row no
    # name has, and goes with the work directory, which holds a whole copy of the database. Run
    # again, keep has nothing to do, and no work is left; every note committed is under a name.
    directory = shops_directory(tmp_path, shared)
    shop, snap = checkpointed_beside_snap(directory)
    killed_keep("before", None, shop, nth=nth)
    left = listing(directory)
    # Where the engine keeps companions for good, an empty log stands in for the one moved.
    beside = f"{snap}-wal and {snap}-shm" if log_beside or shared else f"{snap}-shm"
    cleared = "emptied, each keeping its name" if shared else "removed"
    assert kept_as_printed(shop) == (0, "", [
        f"{shop} keeps the database file and its log {shop}-wal.",
        f"{snap} is now a database of its own, made from the database file as it is, without the rows of "
        f"{shop}-wal; {beside} {cleared}."]), left
    assert kept_as_printed(shop) == (0, "", [f"{shop} is the database file's one name: nothing to do"]), left
    assert [n for n in listing(directory) if not n.startswith(("shop.db", "snap.db"))] == [], left
    assert (notes_in(shop), notes_in(snap)) == (notes(4), notes(2))
    for each in (shop, snap):
        assert (os.stat(each).st_nlink, integrity_of(each)) == (1, "ok"), each


def as_an_earlier_version_claims(work, log):
    """Writes the claim beside the work directory `work` again as an earlier version wrote it, without
    the log the file holds (`log`, moved there)."""
    claim = work.with_name(work.name.removesuffix(".d"))
    mark, numbers = claim.read_bytes().split(b"\0")
    claim.write_bytes(mark + b"\0" + b" ".join(numbers.split()[:6]))


def grown(work, log):
    """Grows `log`, moved into `work`, by a page of no frame: it is then not the log the claim
    records."""
    with open(log, "ab") as moved:
        moved.write(bytes(4096))


# What the claim of a run killed as its file of its own took snap.db's name says of snap.db's log,
# which the file held, once moved aside: nothing, as an earlier version's claim; or the inode and
# size of another log than the one there now.
UNPROVEN = {"an-earlier-versions-claim": as_an_earlier_version_claims, "a-log-of-another-size": grown}


@pytest.mark.parametrize("changed", UNPROVEN.values(), ids=UNPROVEN.keys())
def test_a_moved_log_the_claim_does_not_prove_the_files_stays_with_the_copy_made_beside_it(tmp_path, changed):
    # As above, the run is killed as snap.db's file of its own takes the name, but its claim does not
    # record the log moved aside as one the file held. Nothing else tells it, so the next run keeps
    # it as it keeps a log an earlier version moved aside, with the copy made beside it, and says so.
    shop, snap = checkpointed_beside_snap(tmp_path)
    killed_keep("before", "snap.db", shop)
    (work,) = [tmp_path / n for n in listing(tmp_path) if n.endswith(".d")]
    moved, made = work / "was-wal", work / "db"
    changed(work, moved)
    written = moved.read_bytes()
    assert kept_as_printed(shop) == (0, "", [
        f"{moved} holds what lay beside {snap} as {snap}-wal when a run of this command was killed, and cannot go "
        f"back, since the database file may have been written since: it stays there, and {made}, which that run made "
        "from the database file and it, keeps its rows as a database of its own.",
        f"{shop} keeps the database file and its log {shop}-wal.",
        f"{snap} is now a database of its own, made from the database file as it is, without the rows of {shop}-wal."])
    assert kept_as_printed(shop) == (0, "", [f"{shop} is the database file's one name: nothing to do"])
    assert moved.read_bytes() == written
    assert (notes_in(shop), notes_in(snap), notes_in(str(made))) == (notes(4), notes(2), notes(2))


def as_a_previous_version_left_it(directory, snap, recorded):
    """The work of a run killed just before snap.db's file of its own took the name, as a previous
    version of the command left it: snap.db's log moved into the work directory too, and where
    `recorded` is false, a claim that records nothing of the database file. The work directory's
    name, and the log's bytes."""
    (work,) = [n for n in listing(directory) if n.endswith(".d")]
    moved = directory / work / "was-wal"
    if not moved.exists():
        os.rename(snap + "-wal", moved)
        if os.stat(directory).st_mode & 0o1000:
            # Where the engine keeps companions for good, it left an empty log in its place.
            with open(snap + "-wal", "xb"):
                pass
    written = moved.read_bytes()
    if not recorded:
        st = os.stat(snap)
        (directory / work.removesuffix(".d")).write_bytes(b"velmora keep work\nsnap.db\0" +
                                                           f"{st.st_dev} {st.st_ino}".encode())
    return work, written


def commit_set_back(snap):
    """A plain commit under `snap` whose file then gets its times of before the commit back, as
    `touch -d`, `rsync -t` or `cp -p` give them."""
    st = os.stat(snap)
    pasted(PLAIN_COMMIT, snap)
    os.utime(snap, ns=(st.st_atime_ns, st.st_mtime_ns))


# What happens under snap.db after the kill: a plain program's run, or one whose times are then set
# back; and whether the killed run's claim records the database file's state.
AFTER_THE_KILL = {
    "read-only-read": (lambda snap: pasted(PLAIN_READ_ONLY, snap), True, set()),
    "read": (lambda snap: pasted(PLAIN_READ, snap), True, set()),
    "commit": (lambda snap: pasted(PLAIN_COMMIT, snap), True, {"LATER"}),
    "commit-its-times-set-back": (commit_set_back, True, {"LATER"}),
    "commit-under-a-claim-recording-nothing": (lambda snap: pasted(PLAIN_COMMIT, snap), False, {"LATER"}),
}


@pytest.mark.parametrize("shared", [False, True], ids=["own-directory", "shared-directory"])
@pytest.mark.parametrize("program, recorded, later", AFTER_THE_KILL.values(), ids=AFTER_THE_KILL.keys())
def test_a_log_a_killed_run_moved_aside_never_plays_over_the_file_and_its_rows_keep_a_name(tmp_path, program,
                                                                                          recorded, later, shared):
    # A previous version of the command, killed just before snap.db's file of its own took the
    # name, left snap.db's log in its work directory, beside that file of its own, which it made
    # from the database file and that log. A plain program then reads or commits under snap.db,
    # which reads the database file alone. Nothing the file shows (its times, which a caller sets
    # back, its size, its change counter, which a commit in WAL mode moves neither of) proves that
    # it was not written since, so the log never plays over it: keep, as the open prints it, says
    # so, and exits 0. The moved log stays as it was, the file of its own keeps its rows, snap.db
    # keeps what was committed under it since, shop.db keeps its own, and the next run has nothing
    # of that work to finish.
    directory = shops_directory(tmp_path, shared)
    shop, snap = logs_beside_each(directory)
    killed_keep("before", "snap.db", shop)
    work, written = as_a_previous_version_left_it(directory, snap, recorded)
    program(snap)
    status, said, report = kept_as_printed(shop)
    moved, made = str(directory / work / "was-wal"), str(directory / work / "db")
    assert (status, said) == (0, "")
    assert report[:2] == [
        f"{moved} holds what lay beside {snap} as {snap}-wal when a run of this command was killed, and cannot go "
        f"back, since the database file may have been written since: it stays there, and {made}, which that run made "
        "from the database file and it, keeps its rows as a database of its own.",
        f"{shop} keeps the database file and its log {shop}-wal."], report
    assert report[2].startswith(f"{snap} is now a database of its own, made from the database file as it is, "
                                f"without the rows of {shop}-wal"), report
    with open(moved, "rb") as log:
        assert log.read() == written
    assert (notes_in(shop), notes_in(snap), notes_in(made)) == (notes(2), later, notes(4))
    for each in (shop, snap, made):
        assert (os.stat(each).st_nlink, integrity_of(each)) == (1, "ok"), each
    again = kept_as_printed(shop)
    assert again == (0, "", [f"{shop} is the database file's one name: nothing to do"])
    assert os.path.exists(moved) and os.path.exists(made)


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
    command = remedy_command("keep", shop, snap)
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


@contextlib.contextmanager
def bind_mounted(source, target):
    """`source` mounted at `target` too while the block runs: one directory, reached through two
    mounts."""
    subprocess.run(["mount", "--bind", str(source), str(target)], check=True)
    try:
        yield
    finally:
        subprocess.run(["umount", str(target)], check=True)


@pytest.mark.skipif(os.geteuid() != 0, reason="only root mounts file systems")
@pytest.mark.parametrize("sent", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_a_name_reached_through_a_bind_mount_is_given_its_file_back(tmp_path, sent):
    # x/a.db and x/sub/b.db are one file, b.db given to the command through y, a bind mount of x,
    # so that its directory lies on another mount than a.db's (a link never crosses one). The
    # command is signalled just after b.db has its file of its own: it gives b.db the database file
    # back through the mount b.db lies on, and every name is as it was.
    x, y = tmp_path / "x", tmp_path / "y"
    (x / "sub").mkdir(parents=True)
    y.mkdir()
    shop, _ = notes_database(x)
    b = str(x / "sub" / "b.db")
    killed_writing_notes(shop, 2)
    os.rename(shop, b)
    killed_writing_notes(b, 4)
    os.link(b, shop)
    before = entries(x)
    with bind_mounted(x, y):
        bound = str(y / "sub" / "b.db")
        keep, _ = held_keep("after", "b.db", shop, bound)
        try:
            keep.send_signal(sent)
            go_on(keep)
            assert ended(keep, SIGNALLED_DEADLINE) == (
                1, f"velmora_files keep: interrupted by {sent.name}: {bound} names the database file again, with "
                   f"{bound}-wal and {bound}-shm back beside it: nothing was changed\n")
        finally:
            end_all([keep])
        assert entries(x) == before
        run_as_printed(remedy_command("keep", shop, bound))
    assert (notes_in(shop), notes_in(b), os.stat(b).st_nlink) == (notes(2), notes(4), 1)


def test_keep_run_in_a_process_leaves_nothing_open_that_stops_another_processs_keep(tmp_path):
    # Run in this process, the command keeps no descriptor of the kept file: given a second name
    # again, the file is kept by another process's run, which sees no program with it open.
    shop, snap = notes_database(tmp_path)
    os.link(shop, snap)
    assert ve._keep_names(shop, []).startswith(f"{shop} keeps the database file")
    assert descriptors_of(shop) == []
    again = str(tmp_path / "again.db")
    os.link(shop, again)
    run_as_printed(remedy_command("keep", shop))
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
    run_as_printed(remedy_command("keep", shop))
    for each in (shop, snap):
        st = os.stat(each)
        assert (st.st_nlink, st.st_uid) == (1, VICTIM), each
        assert open_and_write(party, each, [f"BY-OWNER-{os.path.basename(each)[:4]}"]) == "written"


def killed_by_its_owner(tmp_path, module_dir):
    """shop.db and snap.db of VICTIM's, in a directory of VICTIM's, a writer killed under each with
    its notes in the log beside it (2 and 4), and VICTIM's keep killed once it had moved snap.db's
    index out of the way, before snap.db had its file of its own: the directory, the names and the
    command line of the keep command."""
    directory = tmp_path / "own"
    directory.mkdir(mode=0o700)
    shop, snap = logs_beside_each(directory)
    for each in [directory] + [directory / n for n in listing(directory)]:
        os.chown(each, VICTIM, pwd.getpwuid(VICTIM).pw_gid)
    killed_keep("before", "snap.db", shop, module=module_dir, **as_user(VICTIM))
    command = f"{sh(sys.executable)} {sh(os.path.join(module_dir, 'velmora_files.py'))} keep {sh(shop)}"
    return directory, shop, snap, command


@pytest.mark.skipif(os.geteuid() != 0, reason="only root runs the command for another user")
def test_root_finishes_the_owners_killed_run_and_keeps_every_row(tmp_path, party, module_dir):
    # The owner's run was killed with snap.db's index moved into its work directory. Root's run
    # puts it back beside snap.db before anything else, and snap.db's file of its own then holds
    # every row of the log beside it.
    directory, shop, snap, command = killed_by_its_owner(tmp_path, module_dir)
    run_as_printed(command)
    assert listing(directory) == ["shop.db", "shop.db-shm", "shop.db-wal", "snap.db"]
    assert (notes_in(shop), notes_in(snap)) == (notes(2), notes(4))
    for each in (shop, snap):
        st = os.stat(each)
        assert (st.st_nlink, st.st_uid, integrity_of(each)) == (1, VICTIM, "ok"), each


@pytest.mark.skipif(os.geteuid() != 0, reason="only root runs the command for another user")
@pytest.mark.parametrize("first", ["root", "owner"])
def test_a_killed_runs_log_that_cannot_go_back_keeps_its_rows_in_roots_run_and_the_owners(tmp_path, party,
                                                                                         module_dir, first):
    # A previous version's run of the owner's was killed with snap.db's log moved aside; a writer
    # under snap.db then made a log of its own there and was killed with a note in it. The moved log
    # cannot go back: root's run or the owner's, whichever comes first, says so and goes on, the
    # file of its own the killed run made keeping the moved log's rows, the owner's still, and every
    # name its own; the other run then finds one name.
    directory, shop, snap, command = killed_by_its_owner(tmp_path, module_dir)
    work, written = as_a_previous_version_left_it(directory, snap, True)
    killed_writing_notes(snap, 1)
    moved, made = str(directory / work / "was-wal"), str(directory / work / "db")
    runs = {"root": lambda: subprocess.run(command, shell=True, capture_output=True, text=True, timeout=DEADLINE),
            "owner": lambda: run_by(party, command, VICTIM)}
    if first == "root":
        done = runs["root"]()
        assert (done.returncode, done.stderr) == (0, "")
        assert done.stdout.splitlines()[0] == (
            f"{moved} holds what lay beside {snap} as {snap}-wal when a run of this command was killed, and cannot go "
            f"back, since the database file may have been written since: it stays there, and {made}, which that run "
            "made from the database file and it, keeps its rows as a database of its own.")
        assert run_by(party, command, VICTIM) == [0, ""]
    else:
        assert run_by(party, command, VICTIM) == [0, ""]
        done = runs["root"]()
        assert (done.returncode, done.stderr, done.stdout) == (0, "", f"{shop} is the database file's one name: "
                                                                      "nothing to do\n")
    with open(moved, "rb") as log:
        assert log.read() == written
    assert (notes_in(shop), notes_in(snap), notes_in(made)) == (notes(2), notes(1), notes(4))
    for each in (shop, snap, made):
        st = os.stat(each)
        assert (st.st_nlink, st.st_uid, integrity_of(each)) == (1, VICTIM, "ok"), each
    assert not [n for n in listing(directory) if n.startswith(".") and not n.endswith(".d")]


@pytest.mark.skipif(os.geteuid() != 0, reason="only root runs the command for another user")
def test_root_finishes_no_work_another_user_planted_beside_the_owners_database(tmp_path, party):
    # In a sticky directory everybody may write, a third user planted what looks like a killed
    # run's work beside snap.db, the owner's: a claim recording snap.db and its file, and a log
    # "moved aside". Root's run, which acts for the owner, finishes none of it: no log of that
    # user's is put beside snap.db, and what was planted stays as it is.
    directory = tmp_path / "shared"
    directory.mkdir()
    os.chmod(directory, 0o1777)
    shop, snap = notes_database(directory)
    os.link(shop, snap)
    os.chown(shop, VICTIM, pwd.getpwuid(VICTIM).pw_gid)
    st = os.stat(snap)
    claim = directory / ".snap.db.keep-0123456789abcdef"
    claim.write_bytes(b"velmora keep work\nsnap.db\0" + f"{st.st_dev} {st.st_ino}".encode())
    work = directory / ".snap.db.keep-0123456789abcdef.d"
    work.mkdir(mode=0o700)
    (work / "was-wal").write_bytes(b"planted")
    for each in (claim, work, work / "was-wal"):
        os.chmod(each, 0o600 if each != work else 0o700)
        os.chown(each, OTHER, -1)
    planted = {n: v for n, v in entries(directory).items() if n.startswith(".snap.db.keep-")}
    run_as_printed(remedy_command("keep", shop))
    assert {n: v for n, v in entries(directory).items() if n.startswith(".snap.db.keep-")} == planted
    assert not os.path.exists(snap + "-wal") or os.path.getsize(snap + "-wal") == 0
    assert (os.stat(snap).st_nlink, os.stat(snap).st_uid, integrity_of(snap)) == (1, VICTIM, "ok")
