"""The keep command goes on only where it sees every program that may have the database file open,
or open one of its names while it runs, and could write a row it would strand. It asks the kernel
first: a write lease on the file is granted only where nothing else has it open, by any user, and
then it goes on whatever /proc shows or hides, beside a login's own session process (which its user
cannot trace) and on a file shared with others. Where programs have the file open, or no lease can
be had, it looks at /proc: a process it cannot see whose user the file lets write it stops it, named
by its pid and program, until the programs have closed the file; a reader never does. A /proc that
is not the kernel's, or that hides processes, leaves who has the file open unknown, never empty;
and the kernel's refusal of the lease is an answer: where /proc shows no process that may hold the
file (keep in a container of its own, a PID or user namespace, beside a program outside), who holds
it is unseen, never nobody. Where the lease is refused, root's processes, which the owner cannot
read, may be what holds the file, and write it: the owner's run then refuses, and says root's may
go through now. A refusal names the programs it sees with the file open first, then a few of those
it cannot read (root's last), and counts the rest.
Root's run, which sees every program, goes on once none has the file open under another name, and
the open's remedy says "only root may run it" wherever the owner's run may refuse now (the
owner's process cannot tell whether a program it cannot see has the file open), and when the
owner's own run goes through. Where it cannot list a directory in which a killed run may have
left work to finish, it refuses as well.
Each party runs as a user of its own, so these run as root only."""
import contextlib
import json
import os
import pwd
import re
import shlex
import signal
import subprocess
import sys

import pytest

import velmora_embedded as ve

from file_layer_support import (DEADLINE, NEEDS_PROC, GROUP_OBJ, MASK, OTHERS, READ_WRITE, USER, USER_OBJ, commands_in,
                                end_all, listed, login_session, more_than_one_name, program_of, remedy_command,
                                run_without_leases, set_acl)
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
# The owner whose keep runs in a container of its own, and the one whose database a program of
# root's writes.
CONTAINED_OWNER, ROOTS_WRITER_OWNER = 4190, 4192

ROOT_TAIL = "run this again where /proc shows every process and its descriptors"
# What follows where programs have the file open (its lease was refused): a run by anybody but root
# says that root may run it now, as root sees more.
ONCE_CLOSED = "once they have closed it, this same command goes through"


def root_may_run_it(*names, module=None, now=False):
    return (f"root, who sees every program where /proc is the kernel's own, may run it{' now' if now else ''}: "
            f"`{remedy_command('keep', *names, module=module)}`")


def unseen(path, what, tail):
    """The refusal where who has `path` open cannot be seen, since `what`, and no lease could be had."""
    return f"velmora_files keep: Which programs have {path} open cannot be seen, since {what}: nothing was changed; {tail}\n"


def unseen_holding(path, what, *names, module=None):
    """The refusal where programs have `path` open (its lease was refused), and not every one that
    could write it can be seen, since `what`: `names` are the command's for root, none for root's
    own run."""
    tail = ONCE_CLOSED + (f"; {root_may_run_it(*names, module=module, now=True)}" if names else "")
    return (f"velmora_files keep: Programs have {path} open, and which cannot be seen, since {what}: nothing was "
            f"changed; {tail}\n")


# How many of the processes it cannot read a refusal names; it counts the rest.
NAMED_UNREAD = 3


def unreadable(*pids, reason="Permission denied"):
    """What the refusals say of the processes `pids`, which may write the file, where their
    descriptors cannot be read (no more than they name)."""
    named = [f"process {pid} ({program_of(pid)})" for pid in sorted(pids)]
    return f"the descriptors of {listed(named)}, {'which' if len(named) == 1 else 'each of which'} may have it " \
           f"open and write it, cannot be read: {reason}"


def status_of(pid, field):
    """The words of the line `field` of the status of the process `pid`; None where it has ended."""
    with contextlib.suppress(FileNotFoundError, ProcessLookupError):
        with open(f"/proc/{pid}/status") as status:
            return next(line for line in status if line.startswith(f"{field}:")).split()[1:]
    return None


def roots_first(pid):
    """Where the process `pid` comes in the order a refusal names the processes it cannot read:
    those of root's last, each by pid; None where it has ended."""
    uids = status_of(pid, "Uid")
    return None if uids is None else ("0" in uids, pid)


def kernel_thread(pid):
    """Whether the process `pid` is one of the kernel's threads (kthreadd, or one it started),
    which have no descriptors."""
    return pid == 2 or status_of(pid, "PPid") == ["2"]


def unread_named(said, pid=None):
    """The words in which the refusal `said` names the processes it cannot read that may write the
    file, where it names them as a refusal does: a few, in roots_first's order, no kernel thread
    among them, and a count of the rest; and the process `pid` is among them, named or counted.
    None else. Which other processes of the machine it names, and how many it counts, a test
    cannot know."""
    match = re.search(r"since the descriptors of ((?:process \d+ \([^)]*\)(?:, | and )?)+?)(?:(\d+) others)?, "
                      r"(?:which|each of which) may have it open and write it, cannot be read: Permission denied", said)
    if not match:
        return None
    named = [(int(p), program) for p, program in re.findall(r"process (\d+) \(([^)]*)\)", match[1])]
    others = int(match[2] or 0)
    if len(named) > NAMED_UNREAD + 1 or (others and (len(named) != NAMED_UNREAD or others < 2)):
        return None
    each = [f"process {p} ({program})" for p, program in named] + ([f"{others} others"] if others else [])
    what = (f"the descriptors of {listed(each)}, {'which' if len(each) == 1 else 'each of which'} may have it open "
            "and write it, cannot be read: Permission denied")
    order = [key for key in map(roots_first, [p for p, _ in named]) if key is not None]
    if order != sorted(order) or any(kernel_thread(p) for p, _ in named):
        return None
    if pid is None or (pid, program_of(pid)) in named or (others and all(key < roots_first(pid) for key in order)):
        return what
    return None


def unseen_beside(path, pid, what, *names, module=None):
    """The refusal of the owner's run where the process `pid` has `path` open, and which others do
    cannot be seen, since `what`: `names` are root's command's."""
    return (f"velmora_files keep: A program has {path} open (process {pid}), and which others do cannot be seen, "
            f"since {what}: nothing was changed; {ONCE_CLOSED}; {root_may_run_it(*names, module=module, now=True)}\n")


def opened_unnamed(pid):
    return (f"velmora_files keep: A program has the database file open (process {pid}), and no lock shows under which "
            "name: nothing was changed; run this again once it has closed it\n")


def given_to(owner, *directories, group=None):
    """Gives each of `directories` and all in it to the user `owner` and `group` (by default its
    own), as if it had made them, and lets every user pass through the directory above them."""
    group = pwd.getpwuid(owner).pw_gid if group is None else group
    for directory in directories:
        os.chmod(directory.parent, 0o755)
        for each in [directory] + [directory / entry for entry in os.listdir(directory)]:
            os.chown(each, owner, group)


def owners_names(tmp_path, owner=OWNER, group=None):
    """shop.db and snap.db, two names of a database of notes of the user `owner`'s (in `group`), in
    a directory of its own: the directory and both names."""
    home = directory_of(0, tmp_path / "home", 0o700)
    shop, snap = notes_database(home)
    os.link(shop, snap)
    given_to(owner, home, group=group)
    return home, shop, snap


def as_id(uid, gid, extra_groups=()):
    """How a child runs as the user `uid`, in the group `gid` and `extra_groups` alone: a user id
    the machine may have no entry for."""
    return dict(user=uid, group=gid, extra_groups=list(extra_groups), cwd="/")


def keep_pasted(command, uid, gid, proc_options="", shell="sh"):
    """What the printed `command` exits with and says on its standard error, pasted into `shell` by
    the user `uid` (in the group `gid` alone), where /proc is mounted with `proc_options` (in a mount
    namespace of its own) if they are given."""
    as_user_ = ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups", shell, "-c", command]
    if proc_options:
        return keep_in_a_mount_namespace(f"mount -t proc -o {proc_options} proc /proc", *as_user_)
    done = subprocess.run(as_user_, capture_output=True, text=True, timeout=DEADLINE, cwd="/")
    return done.returncode, done.stderr


def refused_naming(said, path, pid, *names, module=None):
    """Whether `said` is the refusal of a run (not root's: `names` are root's command's) where programs
    have `path` open and the process `pid` (where not None) is among those it cannot see that may
    write it, named or counted; the machine's other such processes too, whichever they are
    (unread_named)."""
    what = unread_named(said, pid)
    return what is not None and said == unseen_holding(path, what, *names, module=module)


def test_a_program_of_the_user_the_acl_names_holding_the_other_name_stops_every_keep_until_it_closes(
        tmp_path, party, module_dir):
    # The docs' sharing directory: the owner's database, shared with OTHER by its ACL, has a second
    # name b.db, which OTHER holds through a plain sqlite3 connection with no transaction yet, so
    # that no lock shows it. The lease the owner's keep asks for is refused, and the owner cannot
    # see OTHER's descriptors: its keep refuses, names OTHER's program and says root may run it.
    # Root's keep sees the program and refuses too. Once the program has closed, the owner's keep
    # gives b.db a file of its own, and both users open and write both names.
    shop, team = database_shared_with_other_in_a_team_directory(tmp_path, party)
    assert open_and_write(party, shop, ["OWNER-0"], VICTIM, [team]) == "written"
    share = os.path.dirname(shop)
    other = os.path.join(share, "b.db")
    os.link(shop, other)
    before = contents(share)
    command = remedy_command("keep", shop, module=module_dir)
    holder = started(OPENER, other, **as_user(OTHER, [team]))
    # The owner's process is in the database's group too, so that it could give it a file of its own.
    groups = [team, os.stat(shop).st_gid]
    try:
        assert holder[1].next() == "ready"
        status, said = run_by(party, command, VICTIM, groups)
        assert status == 1 and refused_naming(said, shop, holder[0].pid, shop, module=module_dir), said
        by_root = subprocess.run(command, shell=True, capture_output=True, text=True, timeout=DEADLINE)
        assert (by_root.returncode, by_root.stderr) == (1, opened_unnamed(holder[0].pid))
        assert contents(share) == before
        ask(holder, "close")
    finally:
        end_all([holder[0]])
    assert run_by(party, command, VICTIM, groups) == [0, ""]
    for each in (shop, other):
        assert os.stat(each).st_nlink == 1, each
        for uid in (VICTIM, OTHER):
            assert open_and_write(party, each, [f"BY-{uid}"], uid, [team]) == "written", (each, uid)
    assert stored_skus(shop) == stored_skus(other) == {"EARLIER-0", "OWNER-0", f"BY-{VICTIM}", f"BY-{OTHER}"}


# The users of the runs in a login's company: ids the machine has no user for and no other test
# runs as, so that no program another test starts (a login, a holder) stops this one's run: each
# test's owner its own, a user its ACL lets write, and a member of its group that may only read.
LOGIN_OWNERS = {"goes-through": 4151, "only-readers": 4153, "who-may-run-it": 4154,
                "named-first": 4155, "/bin/bash": 4156, "/bin/dash": 4157}
WRITERS = {"held": 4161, "held-without-leases": 4165, "who-may-run-it": 4164}
READER, READERS_GROUP = 4162, 4170


def share_by_the_docs_acl_recipe(path, uid=WRITERS["held"]):
    # `setfacl -m u:<uid>:rw`, as the docs share a database with one user.
    set_acl(path, [(USER_OBJ, READ_WRITE), (USER, READ_WRITE, uid), (GROUP_OBJ, 0), (MASK, READ_WRITE), (OTHERS, 0)])


# How the owner shares its file (None: it shares nothing), and the options of the /proc its keep
# runs with.
NOTHING_ELSE_HOLDS = {
    "private": (None, ""),
    "its-group-may-read": (lambda path: os.chmod(path, 0o640), ""),
    "everybody-may-read": (lambda path: os.chmod(path, 0o644), ""),
    "shared-by-the-docs-acl-recipe": (share_by_the_docs_acl_recipe, ""),
    "under-hidepid": (None, "hidepid=invisible"),
}


@pytest.mark.parametrize("case", NOTHING_ELSE_HOLDS)
def test_the_owners_keep_in_a_logins_company_goes_through_wherever_nothing_else_has_the_file_open(
        tmp_path, module_dir, case):
    # The owner is logged in (its session's own process, which it cannot trace, stays beside the
    # run), and nothing has the file open: the kernel grants the lease, which no program the owner
    # cannot see, of its own or another user's, could be holding. The command, pasted as printed,
    # keeps both names, whatever the file grants others and whatever /proc hides.
    owner = LOGIN_OWNERS["goes-through"]
    home, shop, snap = owners_names(tmp_path, owner, owner)
    killed_writing_notes(snap, 3)
    given_to(owner, home, group=owner)
    share, proc_options = NOTHING_ELSE_HOLDS[case]
    if share:
        share(shop)
    with login_session(owner, owner):
        assert keep_pasted(remedy_command("keep", shop, module=module_dir), owner, owner, proc_options) == (0, "")
    for each in (shop, snap):
        assert (os.stat(each).st_nlink, os.stat(each).st_uid, integrity_of(each)) == (1, owner, "ok"), each
    assert (notes_in(shop), notes_in(snap)) == (set(), notes(3))


# Who holds snap.db (the ACL's writer, or a member of the file's group who may only read it),
# how the file lets them in, and whether the owner's login is beside the run.
# Each case's holder is a user of its own with a lease and without one, and so is each case's owner,
# so that the cases, run at once, do not hold each other's files.
HELD_BY = {
    "a-user-its-acl-lets-write": ((WRITERS["held"], WRITERS["held-without-leases"]), share_by_the_docs_acl_recipe,
                                  False),
    "a-reader-beside-the-owners-login": ((READER, READER), lambda path, uid: os.chmod(path, 0o640), True),
}
HELD_OWNERS = {("a-user-its-acl-lets-write", True): 4152, ("a-user-its-acl-lets-write", False): 4180,
               ("a-reader-beside-the-owners-login", True): 4181, ("a-reader-beside-the-owners-login", False): 4182}


@pytest.mark.parametrize("leases", [True, False], ids=["leases", "no-leases"])
@pytest.mark.parametrize("held_by", HELD_BY)
def test_the_owners_keep_of_a_held_file_names_each_program_it_cannot_see_that_may_write_it(
        tmp_path, module_dir, held_by, leases):
    # A program the owner cannot see has snap.db open, so the lease is refused (or none can be
    # had). The run looks at /proc: a reader (a member of the file's group, which may only read it)
    # is no reason to refuse, but a program whose user the file lets write it is (the ACL's writer,
    # or the owner's own login beside it): the run refuses, naming each such program by its pid and
    # name, and changes nothing. Where the lease is refused, root's processes, which the owner
    # cannot read either, may be what holds the file: the run names a few of them too, those of
    # its users first, and counts the rest. Once the programs have closed the file, the same
    # command goes through, the login still beside it, where a lease can be had.
    owner = HELD_OWNERS[held_by, leases]
    home, shop, snap = owners_names(tmp_path, owner, READERS_GROUP)
    os.chmod(home, 0o711)
    uids, share, logged_in = HELD_BY[held_by]
    uid = uids[0 if leases else 1]
    share(shop, uid)
    before = contents(home)
    command = remedy_command("keep", shop, module=module_dir)
    run = (lambda: keep_pasted(command, owner, READERS_GROUP)) if leases else \
        (lambda: run_without_leases(command, **as_id(owner, READERS_GROUP)))
    with contextlib.ExitStack() as stack:
        login = stack.enter_context(login_session(owner, READERS_GROUP)) if logged_in else None
        holder = started(OPENER, snap, **as_id(uid, uid, [READERS_GROUP]))
        stack.callback(end_all, [holder[0]])
        assert holder[1].next() == "ready"
        unseen_writer = login.pid if logged_in else holder[0].pid
        status, said = run()
        if leases:
            assert status == 1 and refused_naming(said, shop, unseen_writer, shop, module=module_dir), said
        else:
            assert (status, said) == (1, unseen(shop, unreadable(unseen_writer), root_may_run_it(shop,
                                                                                               module=module_dir)))
        assert contents(home) == before
        ask(holder, "close")
        end_all([holder[0]])
        if leases:
            assert run() == (0, "")
            assert (notes_in(shop), notes_in(snap), os.stat(shop).st_nlink) == (set(), set(), 1)


@pytest.mark.parametrize("leases", [True, False], ids=["leases", "no-leases"])
@pytest.mark.parametrize("mode", [0o640, 0o644])
def test_readers_the_owner_cannot_see_stop_no_keep(tmp_path, module_dir, mode, leases):
    # A member of the file's group (0640), or anybody (0644), who may only read the file, has
    # snap.db open, where the owner cannot see it. A reader commits no row: where no lease can be
    # had, the owner's run goes on and keeps both names. Where the lease is refused, a process of
    # root's, which the owner cannot read, may be what holds the file as well, and write it: the
    # owner's run refuses for those, and root's, which sees the reader, goes on.
    owner = LOGIN_OWNERS["only-readers"]
    home, shop, snap = owners_names(tmp_path, owner, READERS_GROUP)
    killed_writing_notes(shop, 2)
    given_to(owner, home, group=READERS_GROUP)
    os.chmod(home, 0o711)
    os.chmod(shop, mode)
    command = remedy_command("keep", shop, module=module_dir)
    holder = started(OPENER, snap, **as_id(READER, READER, [READERS_GROUP] if mode == 0o640 else []))
    try:
        assert holder[1].next() == "ready"
        if leases:
            status, said = keep_pasted(command, owner, READERS_GROUP)
            assert status == 1 and refused_naming(said, shop, None, shop, module=module_dir), said
            run_as_printed(command)
        else:
            assert run_without_leases(command, **as_id(owner, READERS_GROUP)) == (0, "")
    finally:
        end_all([holder[0]])
    for each in (shop, snap):
        assert (os.stat(each).st_nlink, integrity_of(each)) == (1, "ok"), each
    assert (notes_in(shop), notes_in(snap)) == (notes(2), set())


def test_the_owners_keep_of_a_private_file_whose_acl_cannot_be_read_goes_through(tmp_path, module_dir):
    # A sandbox's filter denies every read of an attribute. The file's mode grants its group and
    # others nothing, which no ACL can add to, and nothing has it open: the owner's run goes on.
    home, shop, snap = owners_names(tmp_path)
    done = subprocess.run([sys.executable, "-c", SANDBOXED_KEEP, module_dir, shop, "EPERM"], capture_output=True,
                          text=True, timeout=DEADLINE, **as_user(OWNER))
    assert (done.returncode, done.stderr) == (0, "")
    assert (os.stat(shop).st_nlink, os.stat(snap).st_nlink) == (1, 1)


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
        assert keep_in_a_mount_namespace(step, *keep) == (1, unseen_holding(shop, what))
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
            # It names every process it cannot read that may write the file: root's, the holder
            # among them.
            assert done.returncode == 1 and refused_naming(done.stderr, shop, holder[0].pid), done.stderr
        assert contents(tmp_path) == before
    finally:
        end_all([holder[0]])


# How a program of the owner's holds snap.db, what /proc is mounted with where keep runs, and what
# keep then says: None where it sees the program and names it.
HOLDERS = {
    "dumpable": (OPENER, "", None),
    "not-dumpable": (UNDUMPABLE_OPENER, "", "unreadable"),
    "not-dumpable-hidden": (UNDUMPABLE_OPENER, "hidepid=invisible",
                            "/proc hides the processes this user may not trace (hidepid)"),
    "dumpable-with-hidepid": (OPENER, "hidepid=invisible",
                              "/proc hides the processes this user may not trace (hidepid)"),
}


@pytest.mark.parametrize("holder_kind", HOLDERS)
def test_the_owners_keep_refuses_where_a_program_of_its_own_may_be_hidden_from_it(tmp_path, module_dir, holder_kind):
    # The owner's program holds snap.db with no lock, so the lease is refused. Where it is not
    # dumpable, only root may read its descriptors, and under hidepid the owner's /proc does not
    # even list it: the owner's run cannot tell that it holds the file, and refuses, naming the
    # program where /proc lists it. A program it sees it names first, before root's processes,
    # which it cannot read, and which may hold the file too.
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
            assert said == (1, unseen_beside(shop, holder[0].pid, unread_named(said[1]), shop, module=module_dir))
        elif what == "unreadable":
            assert said[0] == 1 and refused_naming(said[1], shop, holder[0].pid, shop, module=module_dir), said
        else:
            assert said == (1, unseen_holding(shop, what, shop, module=module_dir))
        assert contents(home) == before
    finally:
        end_all([holder[0]])


def test_a_killed_runs_work_in_a_directory_the_owner_cannot_list_stops_keep_until_it_can(tmp_path, module_dir):
    # The owner's run is killed just before snap.db's file of its own takes the name: the index
    # beside snap.db lies in the run's work directory, where a run killed by an earlier version left
    # the log too. The owner then takes away its own right to list snap.db's directory (it may still
    # pass through it). The next run cannot look for that work, and could not tell a log there from
    # none: it refuses, and changes nothing. Once the directory can be listed, the next run finishes
    # that work and keeps every note.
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
    assert not os.path.exists(snap + "-shm")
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


# Opens the database at argv[1], the engine from argv[2], and says, as JSON, what the open raised
# (None where it opened).
REFUSAL_MET = """
import json, sys
sys.path.insert(0, sys.argv[2])
import velmora_embedded as ve
try:
    ve.Commerce(sys.argv[1])
    print(json.dumps(None))
except RuntimeError as error:
    print(json.dumps(str(error)))
"""


def refusal_met_by(path, module_dir, uid, gid, extra_groups=()):
    """What the open of `path` by the user `uid` (in `gid` and `extra_groups`) raised."""
    done = subprocess.run([sys.executable, "-c", REFUSAL_MET, path, module_dir], capture_output=True, text=True,
                          timeout=DEADLINE, env=dict(os.environ, HOME="/"), **as_id(uid, gid, extra_groups))
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize("who", ["its-owner", "the-user-its-acl-names", "the-user-its-acl-names-beside-its-program"])
def test_the_opens_command_says_only_root_may_run_it_exactly_where_the_owners_run_would_refuse(tmp_path, module_dir,
                                                                                             who):
    # The owner shares its database with one user by the docs' recipe, and the file has a second
    # name; the owner is logged in. Where nothing has the file open, the owner's run goes through,
    # but the owner's open cannot tell that: it cannot see its login's descriptors, and a program
    # it cannot see may have the file open. So it says that root alone may run the command, and
    # that the owner's goes through once no other program has the file open; that user's open,
    # which is told of no other program, says that the owner (or root) may. The owner, pasting it,
    # keeps both names. Where a program of that user's has the file open, which the owner cannot
    # see, that user is told that only root may run it until then: the owner's run refuses, naming
    # the program, and root's goes through once it has closed the file.
    owner, writer = LOGIN_OWNERS["who-may-run-it"], WRITERS["who-may-run-it"]
    home, shop, snap = owners_names(tmp_path, owner, owner)
    os.chmod(home, 0o755)  # that user lists the names beside it
    share_by_the_docs_acl_recipe(shop, writer)
    command = remedy_command("keep", shop, module=module_dir)
    with contextlib.ExitStack() as stack:
        stack.enter_context(login_session(owner, owner))
        holder = None
        if who == "its-owner":
            met, expected = refusal_met_by(shop, module_dir, owner, owner), {"root_alone": owner}
        elif who == "the-user-its-acl-names":
            met, expected = refusal_met_by(shop, module_dir, writer, writer), {"runs_keep": owner}
        else:
            holder = started(OPENER, snap, **as_id(writer, writer))
            stack.callback(end_all, [holder[0]])
            assert holder[1].next() == "ready"
            met, expected = refusal_met_by(shop, module_dir, writer, writer), {"root_alone": owner}
        assert met == more_than_one_name(shop, here=[snap], module=module_dir, **expected)
        if holder is None:
            assert keep_pasted(command, owner, owner) == (0, "")
        else:
            status, said = keep_pasted(command, owner, owner)
            assert status == 1 and refused_naming(said, shop, holder[0].pid, shop, module=module_dir), said
            ask(holder, "close")
            end_all([holder[0]])
            run_as_printed(command)
    for each in (shop, snap):
        assert (os.stat(each).st_nlink, os.stat(each).st_uid, integrity_of(each)) == (1, owner, "ok"), each


def test_the_owners_keep_beside_a_writer_of_roots_refuses_and_the_writers_row_stands_under_its_name(tmp_path,
                                                                                                      module_dir):
    # A root service has snap.db, a second name of the user's database, open in rollback mode,
    # between transactions: no lock shows it, and the user cannot read root's descriptors. The
    # user's open says only root may run keep while another program has the file open; pasted by
    # the user, that command is refused its lease, and every process of root's it cannot read may
    # be the holder: it refuses, names a few of them and counts the rest, and changes nothing. The
    # service's next commit lands under snap.db; once it has closed the file, the same command
    # goes through, and both names keep its row.
    owner = ROOTS_WRITER_OWNER
    home, shop, snap = owners_names(tmp_path, owner, owner)
    before = contents(home)
    holder = started(OPENER, snap)
    try:
        assert holder[1].next() == "ready"
        met = refusal_met_by(shop, module_dir, owner, owner)
        assert met == more_than_one_name(shop, here=[snap], module=module_dir, root_alone=owner)
        (command,) = commands_in(met)
        status, said = keep_pasted(command, owner, owner)
        assert status == 1 and refused_naming(said, shop, holder[0].pid, shop, module=module_dir), said
        assert contents(home) == before
        assert ask(holder, "commit ROOTS") == ["written"]
        assert notes_in(snap) == {"ROOTS"}
        ask(holder, "close")
    finally:
        end_all([holder[0]])
    assert keep_pasted(command, owner, owner) == (0, "")
    for each in (shop, snap):
        assert (os.stat(each).st_nlink, os.stat(each).st_uid, notes_in(each)) == (1, owner, {"ROOTS"}), each


# What keep says where the kernel refuses its lease yet /proc shows no process that has the file open.
ELSEWHERE = ("the kernel refuses a lease on it, and no process /proc shows has it open: a program of another PID or "
             "user namespace does")

# The namespace's /proc, where no lease can be had: what keep cannot see.
ITS_NAMESPACE_ALONE = "/proc shows the processes of this process's PID namespace alone"

# How keep runs in a container of its own that shares the database's directory, whether a lease can
# be had there, and whether what it says (`said`) is its refusal for the program outside (`pid`)
# that has snap.db open.
IN_A_CONTAINER = {
    # /proc is the namespace's own, which shows no process outside it.
    "its-own-pid-namespace": (["unshare", "--pid", "--fork", "--mount-proc"], True,
                              lambda said, path, pid: said == unseen_holding(path, ELSEWHERE)),
    "its-own-pid-namespace-without-leases": (["unshare", "--pid", "--fork", "--mount-proc"], False,
                                             lambda said, path, pid: said == unseen(path, ITS_NAMESPACE_ALONE,
                                                                                    ROOT_TAIL)),
    # Root there has every capability, but only over its own namespace: it may read the descriptors
    # of no process outside, root's among them: it names a few and counts the rest.
    "its-own-user-namespace": (["unshare", "--user", "--map-root-user"], True, refused_naming),
}


@pytest.mark.parametrize("container", IN_A_CONTAINER)
def test_keep_in_a_container_refuses_beside_a_program_outside_it_that_may_write_the_file(tmp_path, container):
    # A program outside the container has snap.db open for writing, with no lock yet. The lease
    # keep asks for inside is refused, and /proc there cannot show the program: who holds the file
    # is unseen, never nobody. keep refuses and changes nothing, and once the program has closed
    # the file, the same command goes through and the program's row is under snap.db.
    shop, snap = notes_database(tmp_path)
    os.link(shop, snap)
    before = contents(tmp_path)
    unshare, leases, refusal = IN_A_CONTAINER[container]
    keep = shlex.join(unshare + [sys.executable, os.path.join(os.path.dirname(ve.__file__), "velmora_files.py"),
                                 "keep", shop])

    def run():
        if not leases:
            return run_without_leases(keep, cwd="/")
        done = subprocess.run(keep, shell=True, capture_output=True, text=True, timeout=DEADLINE, cwd="/")
        return done.returncode, done.stderr

    holder = started(OPENER, snap)
    try:
        assert holder[1].next() == "ready"
        status, said = run()
        if status != 0 and "unshare failed" in said:
            pytest.skip(f"no namespace of its own here: {said.strip()}")
        assert status == 1 and refusal(said, shop, holder[0].pid), said
        assert contents(tmp_path) == before
        assert ask(holder, "commit OUTSIDE") == ["written"]
        ask(holder, "close")
    finally:
        end_all([holder[0]])
    if not leases:
        # Without a lease, nothing the program does lets keep see past the namespace.
        assert run() == (1, unseen(shop, ITS_NAMESPACE_ALONE, ROOT_TAIL))
        return
    assert run() == (0, "")
    assert (notes_in(shop), notes_in(snap), os.stat(shop).st_nlink) == ({"OUTSIDE"}, {"OUTSIDE"}, 1)


def test_keep_in_a_container_refuses_beside_a_program_outside_though_one_inside_has_the_file_open(tmp_path):
    # A program inside the container reads under shop.db, which keep lets go on, and one outside
    # has snap.db open for writing. The program inside explains the refused lease as well as the
    # one outside would, and /proc there can show only the one inside: who else holds the file is
    # unseen, never nobody.
    shop, snap = notes_database(tmp_path)
    os.link(shop, snap)
    before = contents(tmp_path)
    # The program inside: a read of shop.db under way while keep runs beside it there.
    inside = ("import sqlite3, subprocess, sys\n"
              "db = sqlite3.connect(sys.argv[1], timeout=0, isolation_level=None)\n"
              "db.execute('BEGIN'); db.execute('SELECT * FROM notes').fetchall()\n"
              "sys.exit(subprocess.run(sys.argv[2:]).returncode)\n")
    keep = [sys.executable, os.path.join(os.path.dirname(ve.__file__), "velmora_files.py"), "keep", shop]
    holder = started(OPENER, snap)
    try:
        assert holder[1].next() == "ready"
        done = subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", sys.executable, "-c", inside, shop, *keep],
                              capture_output=True, text=True, timeout=DEADLINE, cwd="/", stdin=subprocess.DEVNULL)
        if done.returncode != 0 and "unshare failed" in done.stderr:
            pytest.skip(f"no namespace of its own here: {done.stderr.strip()}")
        assert done.returncode == 1 and ITS_NAMESPACE_ALONE in done.stderr, done.stderr
        assert contents(tmp_path) == before
        assert ask(holder, "commit OUTSIDE") == ["written"]
    finally:
        end_all([holder[0]])
    assert notes_in(snap) == {"OUTSIDE"}


def test_the_owners_keep_beside_its_login_names_the_program_it_sees_with_the_file_open_first(tmp_path, module_dir):
    # A program of the owner's, which it sees, has snap.db open for writing, and the owner is
    # logged in: its session's own process, which it cannot trace, may have the file open too, as
    # may root's processes, which it cannot read either. The refusal names the program that has the
    # file open, which the owner may close, before the login and root's, which may have it open.
    owner = LOGIN_OWNERS["named-first"]
    home, shop, snap = owners_names(tmp_path, owner, owner)
    before = contents(home)
    command = remedy_command("keep", shop, module=module_dir)
    with login_session(owner, owner) as login:
        holder = started(OPENER, snap, **as_id(owner, owner))
        try:
            assert holder[1].next() == "ready"
            status, said = keep_pasted(command, owner, owner)
            assert (status, said) == (1, unseen_beside(shop, holder[0].pid, unread_named(said, login.pid), shop,
                                                       module=module_dir))
            assert contents(home) == before
            ask(holder, "close")
        finally:
            end_all([holder[0]])
        assert keep_pasted(command, owner, owner) == (0, "")
    assert (os.stat(shop).st_nlink, os.stat(snap).st_nlink) == (1, 1)


@pytest.mark.parametrize("shell", ["/bin/bash", "/bin/dash"])
def test_the_opens_command_beside_a_login_and_another_users_reader_is_roots_and_says_when_the_owners_goes(
        tmp_path, module_dir, shell):
    # The owner's file is 0644 and has a second name; the owner is logged in, and another user
    # reads snap.db. The owner's open cannot see that reader, nor its login's descriptors: its
    # text says only root may run the command, and when the owner's own goes through. Pasted by the
    # owner, the command refuses at once, naming the login; root's goes through; and once the
    # reader has closed the file the owner's own does too, beside its login.
    owner = LOGIN_OWNERS[shell]
    home, shop, snap = owners_names(tmp_path, owner, owner)
    os.chmod(home, 0o755)
    os.chmod(shop, 0o644)
    more = str(home / "more.db")
    with contextlib.ExitStack() as stack:
        login = stack.enter_context(login_session(owner, owner))
        reader = started(OPENER, snap, **as_id(READER, READER))
        stack.callback(end_all, [reader[0]])
        assert reader[1].next() == "ready"
        met = refusal_met_by(shop, module_dir, owner, owner)
        assert met == more_than_one_name(shop, here=[snap], module=module_dir, root_alone=owner)
        (command,) = commands_in(met)
        status, said = keep_pasted(command, owner, owner, shell=shell)
        assert status == 1 and refused_naming(said, shop, login.pid, shop, module=module_dir), said
        run_as_printed(command, shell)
        assert os.stat(shop).st_nlink == 1
        os.link(shop, more)
        ask(reader, "close")
        end_all([reader[0]])
        own = remedy_command("keep", shop, module=module_dir)
        assert keep_pasted(own, owner, owner) == (0, "")
    assert (os.stat(shop).st_nlink, os.stat(more).st_nlink, os.stat(snap).st_nlink) == (1, 1, 1)


# A rootless container: the shell command that runs "$@" as root of a user namespace of its own
# (this user mapped to root), in a root file system of its own at $1 that shares the machine's
# programs, /proc and /tmp, and the database's directory $2 at /db. The container's root is the
# one directory it trusts: the machine's, owned by a user it has no id for, it trusts none of.
ROOTLESS = r"""
set -e
top=$1 db=$2
shift 2
mount -t tmpfs -o mode=755 none "$top"
for d in usr bin lib lib64 sbin etc tmp; do
  if [ -L "/$d" ]; then ln -s "$(readlink "/$d")" "$top/$d"
  elif [ -d "/$d" ]; then mkdir "$top/$d"; mount --rbind "/$d" "$top/$d"; fi
done
mkdir "$top/proc" "$top/db"
mount --rbind /proc "$top/proc"
mount --bind "$db" "$top/db"
exec chroot "$top" "$@"
"""


def test_the_owners_keep_in_a_rootless_container_refuses_beside_its_own_program_outside_it(tmp_path, module_dir):
    # The owner's program outside has snap.db open for writing. The owner's keep runs as root of a
    # user namespace of its own, the directory bound into it: it has every capability there, but
    # may read the descriptors of no process outside, its owner's program among them, which it
    # names. Once that program has closed the file, the same command there goes through.
    owner = CONTAINED_OWNER
    home, shop, snap = owners_names(tmp_path, owner, owner)
    top = directory_of(owner, tmp_path / "container", 0o755)
    before = contents(home)
    keep = ["setpriv", f"--reuid={owner}", f"--regid={owner}", "--clear-groups", "unshare", "--user",
            "--map-root-user", "--mount", "sh", "-c", ROOTLESS, "sh", str(top), str(home), sys.executable,
            os.path.join(module_dir, "velmora_files.py"), "keep", "/db/shop.db"]
    holder = started(OPENER, snap, **as_id(owner, owner))
    try:
        assert holder[1].next() == "ready"
        done = subprocess.run(keep, capture_output=True, text=True, timeout=DEADLINE, cwd="/")
        if done.returncode != 0 and "unshare failed" in done.stderr:
            pytest.skip(f"no user namespace of its own here: {done.stderr.strip()}")
        assert done.returncode == 1 and refused_naming(done.stderr, "/db/shop.db", holder[0].pid), done.stderr
        assert contents(home) == before
        ask(holder, "close")
    finally:
        end_all([holder[0]])
    done = subprocess.run(keep, capture_output=True, text=True, timeout=DEADLINE, cwd="/")
    assert (done.returncode, done.stderr) == (0, "")
    assert (os.stat(shop).st_nlink, os.stat(snap).st_nlink, os.stat(snap).st_uid) == (1, 1, owner)
