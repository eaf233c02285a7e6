"""The keep command goes on only where it sees every program that may have the database file open,
or open one of its names while it runs. A run by anybody but root sees its own user's programs
alone: on a file that grants anybody but its owner anything (its mode's group or other bits, an
entry of its ACL, an ACL it cannot read) it refuses, changes nothing, and says that root may run
it. A /proc that is not the kernel's, or that hides processes, or a process of this user's whose
descriptors cannot be read, leaves who has the file open unknown, never empty: refused too. Root's
run, which sees every program, goes on once none has the file open under another name. Where it
cannot list a directory in which a killed run may have left work to finish, it refuses as well.
Each party runs as a user of its own, so these run as root only."""
import os
import pwd
import re
import signal
import subprocess
import sys

import pytest

import velmora_embedded as ve

from file_layer_support import (DEADLINE, NEEDS_PROC, GROUP_OBJ, MASK, OTHERS, READ_WRITE, USER, USER_OBJ, end_all, remedy_command,
                                set_acl)
from test_access_lists import database_shared_with_other_in_a_team_directory
from test_keep_command import OPENER, ask, held_keep, started
from test_other_users import OTHER, VICTIM, as_user, open_and_write, run_by, stored_skus
from test_other_users import module_dir, party, tmp_path  # noqa: F401 (the fixtures the parties start through)
from test_paths_judged_whole import directory_of
from test_two_names_remedy import (SANDBOXED_KEEP, contents, integrity_of, killed_writing_notes, notes, notes_database,
                                   notes_in, run_as_printed)

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="only root runs each party as a user of its own")

# OPENER (a plain sqlite3 connection, no transaction yet, which holds no lock) in a process that is
# not dumpable, as one that ran a setuid program is: only root may read its descriptors.
UNDUMPABLE_OPENER = "import ctypes\nassert ctypes.CDLL(None).prctl(4, 0, 0, 0, 0) == 0  # PR_SET_DUMPABLE\n" + OPENER

# The owners of the databases of the runs by users other than root: users no other test's party
# runs as, one for each test that starts a program of its owner's, so that no program another test
# hides from its owner stops this one's run.
OWNER = 5  # games
HIDDEN_OWNERS = {"dumpable": 6, "not-dumpable": 7, "not-dumpable-hidden": 8, "dumpable-with-hidepid": 9}

ROOT_TAIL = "run this again where /proc shows every process and its descriptors"


def root_may_run_it(*names, module=None):
    return (f"root, who sees every program where /proc is the kernel's own, may run it: "
            f"`{remedy_command('keep', *names, module=module)}`")


def others_may_open(path, why, *names, module=None):
    """The refusal of a run by the owner of `path`, a file others may open by `why`."""
    return (f"velmora_files keep: Programs of other users than its owner may have {path} open, or open it while this "
            f"runs, since {why}, and a run by anybody but root cannot see them: nothing was changed; "
            f"{root_may_run_it(*names, module=module)}\n")


def unseen(path, what, tail):
    return f"velmora_files keep: Which programs have {path} open cannot be seen, since {what}: nothing was changed; {tail}\n"


def opened_unnamed(pid):
    return (f"velmora_files keep: A program has the database file open (process {pid}), and no lock shows under which "
            "name: nothing was changed; run this again once it has closed it\n")


def given_to(owner, *directories):
    """Gives each of `directories` and all in it to the user `owner` and its group, as if it had made
    them, and lets every user pass through the directory above them."""
    for directory in directories:
        os.chmod(directory.parent, 0o755)
        for each in [directory] + [directory / entry for entry in os.listdir(directory)]:
            os.chown(each, owner, pwd.getpwuid(owner).pw_gid)


def owners_names(tmp_path, owner=OWNER):
    """shop.db and snap.db, two names of a database of notes of the user `owner`'s, in a directory of
    its own: the directory and both names."""
    home = directory_of(0, tmp_path / "home", 0o700)
    shop, snap = notes_database(home)
    os.link(shop, snap)
    given_to(owner, home)
    return home, shop, snap


def test_a_program_of_the_user_the_acl_names_holding_the_other_name_stops_every_keep_until_it_closes(
        tmp_path, party, module_dir):
    # The docs' sharing directory: the owner's database, shared with OTHER by its ACL, has a second
    # name b.db, which OTHER holds through a plain sqlite3 connection with no transaction yet, so
    # that no lock shows it. The owner cannot see OTHER's descriptors: its keep refuses and says
    # root may run it. Root's keep sees the program and refuses too. Once the program has closed,
    # root's keep gives b.db a file of its own, and both users open and write both names.
    shop, team = database_shared_with_other_in_a_team_directory(tmp_path, party)
    assert open_and_write(party, shop, ["OWNER-0"], VICTIM, [team]) == "written"
    share = os.path.dirname(shop)
    other = os.path.join(share, "b.db")
    os.link(shop, other)
    before = contents(share)
    command = remedy_command("keep", shop, module=module_dir)
    holder = started(OPENER, other, **as_user(OTHER, [team]))
    try:
        assert holder[1].next() == "ready"
        why = "its mode (0660, whose group bits are its ACL's mask) grants access beyond its owner's"
        # The owner's process is in the database's group too, so that it could give it a file of its own.
        groups = [team, os.stat(shop).st_gid]
        assert run_by(party, command, VICTIM, groups) == [1, others_may_open(shop, why, shop, module=module_dir)]
        by_root = subprocess.run(command, shell=True, capture_output=True, text=True, timeout=DEADLINE)
        assert (by_root.returncode, by_root.stderr) == (1, opened_unnamed(holder[0].pid))
        assert contents(share) == before
        ask(holder, "close")
    finally:
        end_all([holder[0]])
    run_as_printed(command)
    for each in (shop, other):
        assert os.stat(each).st_nlink == 1, each
        for uid in (VICTIM, OTHER):
            assert open_and_write(party, each, [f"BY-{uid}"], uid, [team]) == "written", (each, uid)
    assert stored_skus(shop) == stored_skus(other) == {"EARLIER-0", "OWNER-0", f"BY-{VICTIM}", f"BY-{OTHER}"}


# How the owner shares its file, and what the refusal says of it; None: it shares nothing.
SHARES = {
    "group-bits": (lambda path: os.chmod(path, 0o640), "its mode (0640) grants access beyond its owner's"),
    "other-bits": (lambda path: os.chmod(path, 0o604), "its mode (0604) grants access beyond its owner's"),
    "an-acl-entry": (lambda path: set_acl(path, [(USER_OBJ, READ_WRITE), (USER, READ_WRITE, OTHER), (GROUP_OBJ, 0),
                                                 (MASK, READ_WRITE), (OTHERS, 0)]),
                     "its mode (0660, whose group bits are its ACL's mask) grants access beyond its owner's"),
    # `chmod g-rw` on a file with an ACL empties the mask alone: the entry grants nothing now, yet
    # the program its user opened before still has the file.
    "an-acl-entry-under-an-empty-mask": (lambda path: set_acl(path, [(USER_OBJ, READ_WRITE), (USER, READ_WRITE, OTHER),
                                                                     (GROUP_OBJ, 0), (MASK, 0), (OTHERS, 0)]),
                                         "its ACL names others than its owner"),
    "private": None,
}


@pytest.mark.parametrize("share", SHARES)
def test_the_owners_keep_of_a_file_others_may_open_refuses_with_nobody_holding_it(tmp_path, party, module_dir, share):
    # Nobody holds the file, yet the owner's run cannot know that of another user's programs, nor
    # see one that opens a name while it runs: it refuses and changes nothing, and root's run,
    # as printed, keeps the names. A private file the owner keeps as before.
    home, shop, snap = owners_names(tmp_path)
    killed_writing_notes(snap, 3)
    given_to(OWNER, home)
    command = remedy_command("keep", shop, module=module_dir)
    if SHARES[share] is None:
        assert run_by(party, command, OWNER) == [0, ""]
    else:
        gives, why = SHARES[share]
        gives(shop)
        before = contents(home)
        assert run_by(party, command, OWNER) == [1, others_may_open(shop, why, shop, module=module_dir)]
        assert contents(home) == before
        run_as_printed(command)
    for each in (shop, snap):
        assert (os.stat(each).st_nlink, os.stat(each).st_uid, integrity_of(each)) == (1, OWNER, "ok"), each
    assert (notes_in(shop), notes_in(snap)) == (set(), notes(3))


def test_the_owners_keep_of_a_private_file_whose_acl_cannot_be_read_refuses(tmp_path, module_dir):
    # A sandbox's filter denies every read of an attribute: whether the ACL names anybody cannot
    # be told, so the owner's run refuses, as it does for an ACL that names somebody.
    home, shop, snap = owners_names(tmp_path)
    before = contents(home)
    done = subprocess.run([sys.executable, "-c", SANDBOXED_KEEP, module_dir, shop, "EPERM"], capture_output=True,
                          text=True, timeout=DEADLINE, **as_user(OWNER))
    assert (done.returncode, done.stderr) == (1, others_may_open(shop, "its ACL cannot be read", shop,
                                                                 module=module_dir))
    assert contents(home) == before


def keep_in_a_mount_namespace(step, *command):
    """The keep `command` run in a mount namespace of its own, after the shell command `step` has
    changed its /proc: its status and what it said on its standard error."""
    done = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", f'{step} && exec "$@"', "sh",
                           *command], capture_output=True, text=True, timeout=DEADLINE, cwd="/")
    if done.returncode != 0 and "unshare failed" in done.stderr:
        pytest.skip(f"no mount namespace here: {done.stderr.strip()}")
    return done.returncode, done.stderr


# What stands at /proc where keep runs, how it gets there, and what keep could not see.
NO_PROC = {
    "an-empty-file-system": ("mount -t tmpfs none /proc", "/proc is not the kernel's process file system"),
    "nothing-mounted": ("umount -l /proc", "/proc is not the kernel's process file system"),
    # The kernel's, but of the PID namespace keep's parent is in, not of keep's own.
    "another-pid-namespace": ("unshare --pid --fork true", "/proc is not of this process's PID namespace"),
}
WITHOUT_PROC = ("an-empty-file-system", "nothing-mounted")


@pytest.mark.parametrize("proc", [pytest.param(p, marks=NEEDS_PROC) if p in WITHOUT_PROC else p for p in NO_PROC])
def test_keep_where_proc_cannot_show_who_has_the_file_open_refuses(tmp_path, proc):
    # A program of this user's holds snap.db with no lock, which only its descriptors in /proc show.
    # Where /proc shows no process of the kernel's, or none of keep's own PID namespace, keep cannot
    # know the program is there: it refuses and changes nothing.
    shop, snap = notes_database(tmp_path)
    os.link(shop, snap)
    before = contents(tmp_path)
    keep = [sys.executable, os.path.join(os.path.dirname(ve.__file__), "velmora_files.py"), "keep", shop]
    step, what = NO_PROC[proc]
    if proc == "another-pid-namespace":
        step, keep = "true", ["unshare", "--pid", "--fork"] + keep
    holder = started(OPENER, snap)
    try:
        assert holder[1].next() == "ready"
        assert keep_in_a_mount_namespace(step, *keep) == (1, unseen(shop, what, ROOT_TAIL))
        assert contents(tmp_path) == before
    finally:
        end_all([holder[0]])


@pytest.mark.parametrize("traces", [True, False], ids=["may-trace-every-process", "may-not"])
def test_roots_keep_sees_a_program_that_is_not_dumpable_only_where_it_may_trace_every_process(tmp_path, traces):
    # A program of root's that is not dumpable holds snap.db with no lock. Root that may trace every
    # process reads its descriptors and names it; root without that capability (as in a container)
    # cannot tell that it holds the file, and refuses.
    shop, snap = notes_database(tmp_path)
    os.link(shop, snap)
    before = contents(tmp_path)
    keep = [sys.executable, os.path.join(os.path.dirname(ve.__file__), "velmora_files.py"), "keep", shop]
    if not traces:
        keep = ["setpriv", "--inh-caps=-sys_ptrace", "--bounding-set=-sys_ptrace"] + keep
    holder = started(UNDUMPABLE_OPENER, snap)
    try:
        assert holder[1].next() == "ready"
        done = subprocess.run(keep, capture_output=True, text=True, timeout=DEADLINE)
        if traces:
            assert (done.returncode, done.stderr) == (1, opened_unnamed(holder[0].pid))
        else:
            # Whichever process it cannot read it meets first, it names.
            said = unseen(shop, "the descriptors of process <pid> cannot be read: Permission denied", ROOT_TAIL)
            assert done.returncode == 1
            assert re.fullmatch(re.escape(said).replace("<pid>", r"\d+"), done.stderr), done.stderr
        assert contents(tmp_path) == before
    finally:
        end_all([holder[0]])


# How a program of the owner's holds snap.db, what /proc is mounted with where keep runs, and what
# keep then says: None where it sees the program and names it.
HOLDERS = {
    "dumpable": (OPENER, "", None),
    "not-dumpable": (UNDUMPABLE_OPENER, "", "the descriptors of process {pid} cannot be read: Permission denied"),
    "not-dumpable-hidden": (UNDUMPABLE_OPENER, "hidepid=invisible",
                            "/proc hides the processes this user may not trace (hidepid)"),
    "dumpable-with-hidepid": (OPENER, "hidepid=invisible",
                              "/proc hides the processes this user may not trace (hidepid)"),
}


@pytest.mark.parametrize("holder_kind", HOLDERS)
def test_the_owners_keep_refuses_where_a_program_of_its_own_may_be_hidden_from_it(tmp_path, module_dir, holder_kind):
    # The owner's program holds snap.db with no lock. Where it is not dumpable, only root may read
    # its descriptors, and under hidepid the owner's /proc does not even list it: the owner's run
    # cannot tell that it holds the file, and refuses. A program it sees it names, as ever.
    owner = HIDDEN_OWNERS[holder_kind]
    home, shop, snap = owners_names(tmp_path, owner)
    before = contents(home)
    script, options, what = HOLDERS[holder_kind]
    holder = started(script, snap, **as_user(owner))
    try:
        assert holder[1].next() == "ready"
        keep = ["setpriv", f"--reuid={owner}", f"--regid={pwd.getpwuid(owner).pw_gid}", "--clear-groups",
                sys.executable, os.path.join(module_dir, "velmora_files.py"), "keep", shop]
        step = f"mount -t proc -o {options} proc /proc" if options else "true"
        said = keep_in_a_mount_namespace(step, *keep)
        if what is None:
            assert said == (1, opened_unnamed(holder[0].pid))
        else:
            assert said == (1, unseen(shop, what.format(pid=holder[0].pid), root_may_run_it(shop, module=module_dir)))
        assert contents(home) == before
    finally:
        end_all([holder[0]])


def test_a_killed_runs_work_in_a_directory_the_owner_cannot_list_stops_keep_until_it_can(tmp_path, module_dir):
    # The owner's run is killed just before snap.db's file of its own takes the name: the log
    # beside snap.db, with its notes, lies in the run's work directory. The owner then takes away
    # its own right to list snap.db's directory (it may still pass through it). The next run cannot
    # look for that work, and would give snap.db the file alone: it refuses, and changes nothing.
    # Once the directory can be listed, the next run puts the log back and keeps every note.
    a, b = directory_of(0, tmp_path / "a", 0o700), directory_of(0, tmp_path / "b", 0o700)
    shop, _ = notes_database(a)
    snap = str(b / "snap.db")
    killed_writing_notes(shop, 2)
    os.rename(shop, snap)
    killed_writing_notes(snap, 4)
    os.link(snap, shop)
    given_to(OWNER, a, b)
    held, _ = held_keep("before", "snap.db", shop, snap, module=module_dir, **as_user(OWNER))
    try:
        held.send_signal(signal.SIGKILL)
        assert held.wait(timeout=DEADLINE) == -signal.SIGKILL
    finally:
        end_all([held])
    assert not os.path.exists(snap + "-wal")
    os.chmod(b, 0o300)
    before = (contents(a), sorted(os.listdir(b)))
    again = subprocess.run([sys.executable, os.path.join(module_dir, "velmora_files.py"), "keep", shop, snap],
                           capture_output=True, text=True, timeout=DEADLINE, **as_user(OWNER))
    assert (again.returncode, again.stderr) == (
        1, f"velmora_files keep: What lies in {b} cannot be listed (Permission denied), so the work a killed run of "
           "this command may have left there cannot be finished: nothing was changed; run this again once it can be "
           "listed\n")
    assert (contents(a), sorted(os.listdir(b))) == before
    os.chmod(b, 0o700)
    done = subprocess.run(again.args, capture_output=True, text=True, timeout=DEADLINE, **as_user(OWNER))
    assert (done.returncode, done.stderr) == (0, "")
    assert (notes_in(shop), notes_in(snap)) == (notes(2), notes(4))
    assert [n for n in os.listdir(b) if not n.startswith("snap.db")] == []
