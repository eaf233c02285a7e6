"""A file's access read from its POSIX access ACL where it has one, never from its mode's group
bits alone (which are then the ACL's mask): the companions the engine makes or gives the database's
mode carry the database's ACL, so a member of the database's group whom its ACL keeps out reads no
committed row in them, while a user the ACL names writes; a companion made under a directory's
default ACL grants the user it names nothing the database does not; another member's companion
whose ACL grants a named user more is refused; a directory on the path whose ACL lets a user or a
group the opener does not trust write is refused naming them, and one whose mask alone has write
is not; and a member whom the owning group's entry keeps out is told the command that changes that
entry, which works as printed; and under a filter that answers a call on an ACL without acting, or
as for a file without one, the answer is believed only once the ACL reads back so, or its list
of attributes shows none. Each party runs as a user of its own, so these run as root only."""
import errno
import json
import os
import pathlib
import pwd
import re
import stat
import subprocess
import sys

import pytest

import velmora_embedded as ve

from file_layer_support import (ALL, NEEDS_PROC, DEADLINE, DEFAULT_ACL, GROUP, GROUP_OBJ, MASK, OTHERS, PREFIX, READ, READ_WRITE,
                                SANDBOX_PRELUDE, SEARCH, USER, USER_OBJ, acl, acl_of, commands_in, finish, set_acl, sh)
from test_database_names import refusal_of
from test_kept_journals import opened_and_written
from test_two_names_remedy import contents, run_as_printed, run_refused
from test_opening_leftovers import killed
from test_other_users import (MEMBER, OPEN_AND_WRITE, OPENS, OTHER, READER, SECRET, VICTIM, WRITE_AND_HOLD,
                              database_moved_into, open_and_write, run_as_printed_by, run_by, seen, state,
                              stored_skus, unlisted_group, unreadable_companion_refusal)
from test_other_users import module_dir, party, tmp_path  # noqa: F401 (the fixtures the parties start through)
from test_paths_judged_whole import directory_of
from test_renamers_judged import NOGROUP, directory_of_group, member_opens

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="only root runs each party as a user of its own")

# A third user, beside the owner (VICTIM) and the one its ACL names (OTHER): bin.
THIRD = 2
# A user nobody's process runs as, named in ACLs alone; and such a group.
NAMED_ONLY = 4242
NAMED_GROUP = 54242
OWNERS_GROUP = pwd.getpwuid(VICTIM).pw_gid

# The database's ACL of the fault: shared with OTHER alone, its group kept out, so that its mode
# reads 0660.
SHARED_WITH_OTHER = [(USER_OBJ, READ_WRITE), (USER, READ_WRITE, OTHER), (GROUP_OBJ, 0), (MASK, READ_WRITE),
                     (OTHERS, 0)]

# Reads each of `paths` as this user: "denied" where it may not open it, else whether it holds
# `secret` (as grep would find it), as JSON.
READS = """
import json
print("ready", flush=True)
found = dict()
for path in {paths!r}:
    try:
        with open(path, "rb") as f:
            found[path] = {secret!r}.encode() in f.read()
    except PermissionError:
        found[path] = "denied"
print(json.dumps(found), flush=True)
"""


def read_as(party, uid, paths, secret=SECRET, extra_groups=()):
    child, lines = party(READS.format(paths=paths, secret=secret), uid, extra_groups)
    found = json.loads(lines.next())
    assert finish(child) == 0
    return found


def private_place(tmp_path, team):
    """The owner's own directory, which others may enter: the companions go with the last close."""
    return directory_of(VICTIM, tmp_path / "private", 0o755), []


def shared_sticky_place(tmp_path, team):
    """A sticky directory of root's that the group `team` (the owner's and the named user's) may
    write: others may make names there, so the engine makes the companions ahead and keeps them."""
    return directory_of_group(0, tmp_path / "shared", 0o1775, team), [team]


@pytest.mark.parametrize("owner", ["a-member", "outside-the-group"])
@pytest.mark.parametrize("place", [private_place, shared_sticky_place], ids=["private", "shared-sticky"])
def test_a_database_shared_by_its_acl_keeps_those_it_keeps_out_from_its_companions(tmp_path, party, place, owner):
    # The owner shares its 0600 database with one user by an ACL entry: the mask, the mode's group
    # bits, reads rw-. The log and its index the owner's open makes carry the database's ACL, so
    # the user the ACL names opens, writes and so uses them, while a member of the database's
    # group, whose entry grants nothing, reads no row in them (the owner a member of that group, as
    # where the fault was seen). An owner outside the database's group, whose group it lets read,
    # cannot give the companions that group: their owning group's entry, the owner's own group's,
    # grants nothing.
    group, team = unlisted_group(), unlisted_group() + 1
    directory, extra = place(tmp_path, team)
    path = database_moved_into(party, directory, VICTIM, 0o600, group)
    member = owner == "a-member"
    set_acl(path, [entry if entry[0] != GROUP_OBJ or member else (GROUP_OBJ, READ) for entry in SHARED_WITH_OTHER])
    rows = ["EARLIER-0", SECRET, "NAMED-ROW"]
    holder = party(MEMBER.format(path=path, row=SECRET, rows=rows), VICTIM, ([group] if member else []) + extra)
    companions = [path + "-wal", path + "-shm"]
    kept_out = group if member else OWNERS_GROUP
    assert read_as(party, THIRD, companions, extra_groups=[kept_out]) == dict.fromkeys(companions, "denied")
    assert {companion: acl_of(companion) for companion in companions} == dict.fromkeys(companions, acl(SHARED_WITH_OTHER))
    assert open_and_write(party, path, ["NAMED-ROW"], OTHER, extra) == "written"
    assert seen(holder) == " ".join(rows)
    assert finish(holder[0]) == 0
    assert stored_skus(path) == set(rows)


def a_directory_of_the_owners(tmp_path):
    """The owner's own directory: SQLite makes the companions at the open."""
    return directory_of(VICTIM, tmp_path / "own", 0o755)


def a_shared_sticky_directory(tmp_path):
    """A sticky directory everybody may write: the engine makes the companions ahead."""
    return directory_of(0, tmp_path / "shared", 0o1777)


def beside_a_default_acl_naming_other(tmp_path, party, place, mode):
    """The path of a database of the owner's of mode `mode` in the directory `place` makes, whose
    default ACL gives each new file an entry for OTHER."""
    directory = place(tmp_path)
    path = database_moved_into(party, directory, VICTIM, mode)
    set_acl(directory, [(USER_OBJ, ALL), (USER, READ_WRITE, OTHER), (GROUP_OBJ, READ | SEARCH), (MASK, ALL),
                        (OTHERS, READ | SEARCH)], DEFAULT_ACL)
    return path


@pytest.mark.parametrize("place", [a_directory_of_the_owners, a_shared_sticky_directory],
                         ids=["owners", "shared-sticky"])
def test_a_companion_made_under_a_directorys_default_acl_grants_its_named_user_nothing(tmp_path, party, place):
    # The directory's default ACL would give each new file an entry for OTHER, let through by the
    # mask the database's mode (0640) makes. The database has no ACL: its companions lose theirs.
    path = beside_a_default_acl_naming_other(tmp_path, party, place, 0o640)
    owner = party(MEMBER.format(path=path, row=SECRET, rows=[SECRET]), VICTIM)
    companions = [path + "-wal", path + "-shm"]
    assert {companion: (acl_of(companion), stat.S_IMODE(os.stat(companion).st_mode)) for companion in companions} == \
        dict.fromkeys(companions, (None, 0o640))
    assert read_as(party, OTHER, companions) == dict.fromkeys(companions, "denied")
    assert finish(owner[0]) == 0


@pytest.mark.parametrize("suffix", ["-wal", "-shm"])
def test_a_members_companion_whose_acl_grants_a_named_user_more_is_refused(tmp_path, party, suffix):
    # In a group directory another member may leave a companion the database's mode would let
    # pass (0660, the database's group), whose ACL lets a user the database never names read it.
    group = unlisted_group()
    team = directory_of_group(0, tmp_path / "team", 0o2770, group)
    path = database_moved_into(party, team, VICTIM, 0o660, group)
    companion = path + suffix
    open(companion, "x").close()
    os.chown(companion, OTHER, group)
    set_acl(companion, [(USER_OBJ, READ_WRITE), (USER, READ_WRITE, NAMED_ONLY), (GROUP_OBJ, READ_WRITE),
                        (MASK, READ_WRITE), (OTHERS, 0)])
    assert stat.S_IMODE(os.stat(companion).st_mode) == 0o660
    before = state(team)
    assert open_and_write(party, path, [SECRET], VICTIM, [group]) == \
        f"{PREFIX}unable to open database file {path}: {companion} grants access the database file does not grant"
    assert state(team) == before


def named_user_refusal(path, directory, uid):
    return (f"{PREFIX}unable to open database file {path}: user {uid} may rename or remove the files in "
            f"{os.path.realpath(directory)}: give it the sticky bit or narrower write access")


def named_group_refusal(path, directory, gid):
    return (f"{PREFIX}unable to open database file {path}: the members of group {gid} may rename or remove the "
            f"files in {os.path.realpath(directory)}, and this user is not one of them: give it the sticky bit or "
            f"narrower write access")


OUTSIDE = 4243  # a group the owner's process is not in

# The owning group and the named entries of the ACL of a directory on the path (the owner's, its
# mask rwx, so that its mode reads 0775), and what the owner's first open of a database below it
# meets: a refusal, or None where it writes.
DIRECTORY_ACLS = {
    "named-user-may-write": (OWNERS_GROUP, [(USER, ALL, OTHER)], lambda path, d: named_user_refusal(path, d, OTHER)),
    "named-group-may-write": (OWNERS_GROUP, [(GROUP, ALL, OUTSIDE)],
                              lambda path, d: named_group_refusal(path, d, OUTSIDE)),
    "the-mask-alone-has-write": (OUTSIDE, [(USER, READ | SEARCH, OTHER)], None),
    "the-opener-and-root-may-write": (OUTSIDE, [(USER, ALL, 0), (USER, ALL, VICTIM)], None),
    "the-openers-group-may-write": (OUTSIDE, [(GROUP, ALL, OWNERS_GROUP)], None),
}


@pytest.mark.parametrize("case", DIRECTORY_ACLS)
def test_a_directory_on_the_path_is_judged_by_who_its_acl_lets_write(tmp_path, party, case):
    # The group bits of a directory with an ACL are its mask: they say nothing of who may write it.
    # A named user with write may rename its entries (untrusted unless root or the opener), a named
    # group with write as the owning group does (trusted where the opener is a member); a mask
    # with write that lets no untrusted entry write leaves the directory trusted, though its mode
    # alone, of a group the owner is not in, would be refused.
    owning_group, named, refusal = DIRECTORY_ACLS[case]
    outer = directory_of(VICTIM, tmp_path / "outer", 0o755)
    os.chown(outer, VICTIM, owning_group)
    inner = directory_of(VICTIM, outer / "inner", 0o700)
    set_acl(outer, [(USER_OBJ, ALL), (GROUP_OBJ, READ | SEARCH), (MASK, ALL), (OTHERS, READ | SEARCH)] + named)
    assert stat.S_IMODE(os.stat(outer).st_mode) == 0o775
    path = str(inner / "shop.db")
    if refusal is None:
        assert open_and_write(party, path, [SECRET]) == "written"
        assert stored_skus(path) == {SECRET}
    else:
        assert (open_and_write(party, path, [SECRET]), os.listdir(inner)) == (refusal(path, outer), [])


def acl_group_refusal(path, owner, group, mode):
    return (f"{PREFIX}unable to open database file {path}: {path} belongs to user {owner}, and its ACL keeps its "
            f"group {group} from reading it (mode {mode}, whose group bits are the ACL's mask): its owner shares it with "
            f"group {group} by `setfacl -m g::rw {sh(path)}` and then opens it once, so that the companions kept "
            f"beside it follow")


def acl_shared_refusal(path, owner, group, mode, parties):
    return (f"{PREFIX}unable to open database file {path}: {path} belongs to user {owner}, and its ACL keeps its "
            f"group {group} from reading it (mode {mode}, whose group bits are the ACL's mask): it shares it with "
            f"{parties}")


def outside_shared_refusal(path, owner, group, mode, parties):
    return (f"{PREFIX}unable to open database file {path}: {path} belongs to user {owner} and group {group} (mode "
            f"{mode}, whose group bits are its ACL's mask), and this user is not in group {group}: its ACL shares it "
            f"with {parties}")


# The owning group's entry granting nothing, the ACL's entries for users and groups (named by
# id), the mask, the mode they give, and whom the text says the ACL shares the database with
# (None: nobody, and the text gives the command that lets the group in).
KEPT_OUT = {
    # As `setfacl -x u:<uid>` leaves an ACL: the mask stays, naming nobody.
    "naming-nobody": ([], READ_WRITE, "0660", None),
    "shared-with-a-user": ([(USER, READ_WRITE, NAMED_ONLY)], READ_WRITE, "0660", f"user {NAMED_ONLY} alone"),
    "shared-with-two-users-and-a-group": (
        [(USER, READ_WRITE, THIRD), (USER, READ, NAMED_ONLY), (GROUP, READ_WRITE, NAMED_GROUP)], READ_WRITE, "0660",
        f"user {THIRD}, user {NAMED_ONLY} and group {NAMED_GROUP} alone"),
    # `chmod g-rw` over a shared one: the mask lets no entry read, and `setfacl -m g::rw` would give
    # every named entry its access again.
    "its-mask-letting-nobody-read": ([(USER, READ_WRITE, NAMED_ONLY)], 0, "0600", "nobody but its owner"),
}


@pytest.mark.parametrize("shell", ["/bin/bash", "/bin/dash"])
@pytest.mark.parametrize("case", KEPT_OUT)
def test_a_member_kept_out_by_the_owning_groups_acl_entry_is_told_whom_the_acl_shares_it_with_or_the_command_that_lets_it_in(
        tmp_path, party, case, shell):
    # chmod g+rw would change the mask alone, which lets the owning group's entry grant nothing
    # still. Where the ACL names nobody, the text gives the command that changes that entry, and it
    # works as printed. Where it names users or groups, the owner shared it with them alone: the
    # text names them, and gives no command that would open it to the whole group.
    named, mask, mode, parties = KEPT_OUT[case]
    group = unlisted_group()
    team = directory_of_group(0, tmp_path / "team", 0o2775, group)
    path = str(team / "shop.db")
    assert member_opens(party, path, ["OWNER-ROW"], VICTIM, group) == "written"
    set_acl(path, [(USER_OBJ, READ_WRITE), (GROUP_OBJ, 0), (MASK, mask), (OTHERS, 0)] + named)
    before = state(team)
    refused = member_opens(party, path, ["MEMBER-ROW"], OTHER, group)
    assert state(team) == before
    if parties is not None:
        assert (refused, commands_in(refused)) == (acl_shared_refusal(path, VICTIM, group, mode, parties), [])
        return
    assert refused == acl_group_refusal(path, VICTIM, group, mode)
    (command,) = commands_in(refused)
    run_as_printed_by(party, command, VICTIM, [group], shell)
    assert member_opens(party, path, ["OWNER-AGAIN"], VICTIM, group) == "written"
    assert member_opens(party, path, ["MEMBER-ROW"], OTHER, group) == "written"
    assert stored_skus(path) == {"OWNER-ROW", "OWNER-AGAIN", "MEMBER-ROW"}


def test_a_user_outside_the_databases_group_whom_its_acl_keeps_out_is_told_whom_it_shares_it_with(tmp_path, party):
    # In a directory of a group the owner's database does not have, the text that gives the chgrp
    # (and the setgid bit) would open a database shared with one user to the directory's group.
    team = directory_of_group(0, tmp_path / "g", 0o770)
    path = str(team / "shop.db")
    assert open_and_write(party, path, ["OWNER-ROW"], VICTIM, [NOGROUP]) == "written"
    set_acl(path, [(USER_OBJ, READ_WRITE), (USER, READ_WRITE, NAMED_ONLY), (GROUP_OBJ, 0), (MASK, READ_WRITE),
                   (OTHERS, 0)])
    before = state(team)
    refused = open_and_write(party, path, ["MEMBER-ROW"], OTHER)
    assert (refused, commands_in(refused)) == \
        (outside_shared_refusal(path, VICTIM, OWNERS_GROUP, "0660", f"user {NAMED_ONLY} alone"), [])
    assert state(team) == before


# Takes the refusal of an open of each of `paths`, as JSON: the text of each.
REFUSALS = """
import json, velmora_embedded as ve
print("ready", flush=True)
said = dict()
for path in {paths!r}:
    try:
        ve.Commerce(path)
        said[path] = "opened"
    except RuntimeError as error:
        said[path] = str(error)
print(json.dumps(said), flush=True)
"""


def database_of_two_names_shared_with_other(tmp_path, party):
    """A 0600 database of the owner's in its own directory, shared with OTHER alone by its ACL (its
    group kept out), and linked under a second name: the directory, the two names and the group."""
    group = unlisted_group()
    directory = directory_of(VICTIM, tmp_path / "own", 0o755)
    shop = database_moved_into(party, directory, VICTIM, 0o600, group)
    set_acl(shop, SHARED_WITH_OTHER)
    snap = str(directory / "snap.db")
    os.link(shop, snap)
    return directory, shop, snap, group


def an_owners_refusal(text, uid, *args, **more):
    """Whether `text` is the refusal `refusal_of(*args, **more)` that the owner, user `uid`, meets: the
    owner's process cannot see whether a program it may not trace has the file open, so its text
    says when only root may run keep wherever such a program lives, and the other tests run
    programs of that user's and of the ACL's at any time."""
    return text in (refusal_of(*args, **more), refusal_of(*args, root_alone=uid, **more))


@pytest.mark.parametrize("runner", ["owner", "root"])
def test_the_copy_the_text_of_two_names_prints_carries_the_databases_acl(tmp_path, party, module_dir, runner):
    # The owner (or root) meets the refusal of a database of two names whose ACL shares it with
    # OTHER alone, and root follows it (the owner may too: nothing else has the file open): the
    # file of its own made for the other name carries the database's owner, group and ACL, so
    # OTHER reads it while a member of its group, whom the ACL keeps out, may not.
    directory, shop, snap, group = database_of_two_names_shared_with_other(tmp_path, party)
    if runner == "owner":
        child, lines = party(REFUSALS.format(paths=[snap]), VICTIM, [group])
        text = json.loads(lines.next())[snap]
        assert finish(child) == 0
    else:
        text = opened_and_written(snap, [])
    if runner == "owner":
        assert an_owners_refusal(text, VICTIM, snap, [shop, snap], gid=group, owner=VICTIM, acl=True,
                                 group_grants=False, by=VICTIM, module=module_dir), text
    else:
        assert text == refusal_of(snap, [shop, snap], gid=group, owner=VICTIM, acl=True, group_grants=False, by=0)
    for command in commands_in(text):
        run_as_printed(command)
    copy = os.stat(shop)
    assert (copy.st_nlink, copy.st_uid, copy.st_gid, acl_of(shop)) == (1, VICTIM, group, acl(SHARED_WITH_OTHER))
    assert read_as(party, THIRD, [shop], secret="EARLIER", extra_groups=[group]) == {shop: "denied"}
    assert read_as(party, OTHER, [shop], secret="EARLIER") == {shop: True}
    assert stored_skus(shop) == {"EARLIER-0"}


def test_the_copy_the_text_of_two_names_prints_is_not_put_in_place_where_its_acl_is_not_set(tmp_path, party):
    # Where every fsetxattr answers 0 without acting, the file of its own for the other name of a
    # database shared with OTHER alone by its ACL would lack that ACL, and OTHER could not open it:
    # the command, run as printed, reads the ACL back, refuses, saying which step failed, and
    # changes nothing. Run again where ACLs are set, it does what it says.
    directory, shop, snap, _ = database_of_two_names_shared_with_other(tmp_path, party)
    (command,) = commands_in(opened_and_written(snap, []))
    before = contents(directory)
    refused = run_refused(command, prefix="strace -f -qq -o /dev/null -e trace=fsetxattr -e inject=fsetxattr:retval=0 ")
    assert refused == (f"velmora_files keep: the file of its own for {shop} could not be made: its mode and ACL: "
                       f"Operation not permitted: nothing was changed\n")
    assert contents(directory) == before
    run_as_printed(command)
    assert (os.stat(shop).st_nlink, acl_of(shop)) == (1, acl(SHARED_WITH_OTHER))
    assert read_as(party, OTHER, [shop], secret="EARLIER") == {shop: True}


def sticky_team_place(tmp_path, team):
    """A sticky directory of root's that the group `team` may write, and nobody else: the owner and
    the user the ACL names both in `team`, so each may make the companions there."""
    return directory_of_group(0, tmp_path / "team", 0o1770, team)


def one_holds_while_the_other_writes(party, path, team, holder, writer):
    rows = ["EARLIER-0", f"ROW-{holder}", f"ROW-{writer}"]
    held = party(MEMBER.format(path=path, row=rows[1], rows=rows), holder, [team])
    assert open_and_write(party, path, [rows[2]], writer, [team]) == "written"
    assert seen(held) == " ".join(rows)
    assert finish(held[0]) == 0
    return rows


def other_holds_then_the_owner_opens(party, path, team):
    return one_holds_while_the_other_writes(party, path, team, OTHER, VICTIM)


def other_closes_then_the_owner_opens(party, path, team):
    assert open_and_write(party, path, ["OTHER-ROW"], OTHER, [team]) == "written"
    assert open_and_write(party, path, ["OWNER-ROW"], VICTIM, [team]) == "written"
    return ["EARLIER-0", "OTHER-ROW", "OWNER-ROW"]


def other_is_killed_then_the_owner_opens(party, path, team):
    holder, lines = party(OPENS.format(name=path, opens=1, secret="OTHER"), OTHER, [team])
    assert lines.until("holding") == ["written"]
    killed(holder)
    assert os.path.getsize(path + "-wal") > 0  # the row killed with it lies in the log alone
    assert open_and_write(party, path, ["OWNER-ROW"], VICTIM, [team]) == "written"
    return ["EARLIER-0", "OTHER-0", "OWNER-ROW"]


def the_owner_holds_then_other_opens(party, path, team):
    return one_holds_while_the_other_writes(party, path, team, VICTIM, OTHER)


@pytest.mark.parametrize("order", [other_holds_then_the_owner_opens, other_closes_then_the_owner_opens,
                                   other_is_killed_then_the_owner_opens, the_owner_holds_then_other_opens],
                         ids=lambda order: order.__name__)
def test_a_database_shared_by_its_acl_serves_every_party_it_names_whoever_opens_first(tmp_path, party, order):
    # The owner shares its 0600 database with OTHER alone by `setfacl -m u:<uid>:rw`, in a sticky
    # directory of a group both are in. Whoever opens first makes the companions, and they grant
    # each party what the database grants it: a companion of OTHER's grants its owner OTHER's
    # access and the database's owner its own by a named entry, so the owner opens and writes
    # while OTHER holds the database, after it closed and after it was killed, and a member of the
    # database's group, whom the ACL keeps out, reads neither companion.
    group, team = unlisted_group(), unlisted_group() + 1
    directory = sticky_team_place(tmp_path, team)
    path = database_moved_into(party, directory, VICTIM, 0o600, group)
    run_as_printed_by(party, f"setfacl -m u:{OTHER}:rw {sh(path)}", VICTIM, [team])
    rows = order(party, path, team)
    companions = [path + "-wal", path + "-shm"]
    assert read_as(party, THIRD, companions, secret=rows[-1], extra_groups=[group]) == \
        dict.fromkeys(companions, "denied")
    assert stored_skus(path) == set(rows)


def test_a_second_name_the_named_user_gives_the_shared_database_refuses_every_open_until_root_runs_keep(
        tmp_path, party, module_dir):
    # The user the ACL names may write the database, and so may give it a second name beside it in
    # the sharing directory (`ln`), which the sticky bit then keeps that user from removing: every
    # open under either name, the owner's too, is refused; the owner is given the command, and that
    # user is told that the owner or root runs it (nothing else has the file open, so the owner's
    # run is granted its lease), and root's run of it lets both open and write again.
    path, team = database_shared_with_other_in_a_team_directory(tmp_path, party)
    assert open_and_write(party, path, ["OWNER-ROW"], VICTIM, [team]) == "written"
    mine = str(pathlib.Path(path).parent / "mine.db")
    run_as_printed_by(party, f"ln {sh(path)} {sh(mine)}", OTHER, [team])
    assert run_by(party, f"rm -f {sh(mine)}", OTHER, [team])[0] != 0
    for name, opener in ((path, VICTIM), (mine, OTHER), (path, OTHER)):
        text = open_and_write(party, name, ["NEVER"], opener, [team])
        if opener == VICTIM:
            assert an_owners_refusal(text, VICTIM, name, [path, mine], module=module_dir), (name, opener)
        else:
            assert text == refusal_of(name, [path, mine], module=module_dir, runs_keep=VICTIM), (name, opener)
    (command,) = commands_in(text)
    run_as_printed(command)
    assert (os.stat(path).st_nlink, os.stat(mine).st_nlink) == (1, 1)
    assert open_and_write(party, path, ["OTHER-ROW"], OTHER, [team]) == "written"
    assert open_and_write(party, path, ["OWNER-AGAIN"], VICTIM, [team]) == "written"
    assert stored_skus(path) == {"EARLIER-0", "OWNER-ROW", "OTHER-ROW", "OWNER-AGAIN"}


# Opens the database at `path` and writes a row, as the open's verdict ("written" or the error's
# text, as JSON), after whether this process sees /proc; where `older_kernel`, the kernel's
# getxattrat answers ENOSYS, as a kernel before that call does.
OPENS_AND_TELLS_PROC = SANDBOX_PRELUDE + """
import errno, json, os, velmora_embedded as ve
if {older_kernel!r}:
    getxattrat_answers(errno.ENOSYS)
print(json.dumps(os.path.isdir("/proc/self/fd")))
try:
    ve.Commerce({path!r}).inventory.create_item("ROW", "Widget", None, None, 4.0)
    print(json.dumps("written"))
except RuntimeError as error:
    print(json.dumps(str(error)))
"""

# The named entries of the ACL of a directory of root's above the database (its mask rwx, so that
# its mode reads 0775), and what root's open of a database below it meets: a refusal, or None.
ACLS_ABOVE = {
    "another-user-may-write": ([(USER, ALL, OTHER)], lambda path, d: named_user_refusal(path, d, OTHER)),
    "the-mask-alone-has-write": ([(USER, READ | SEARCH, OTHER)], None),
}


WITHOUT_PROC = pytest.param("not-mounted", marks=NEEDS_PROC)


@pytest.mark.parametrize("older_kernel", [False, True], ids=["getxattrat", "no-getxattrat"])
@pytest.mark.parametrize("proc", ["mounted", WITHOUT_PROC])
@pytest.mark.parametrize("case", ACLS_ABOVE)
def test_a_directorys_acl_is_read_where_proc_is_not_mounted(tmp_path, case, proc, older_kernel):
    # In a mount namespace of its own whose /proc is an empty file system, as in a container or a
    # sandbox, the directory's ACL is read through the directory and its entry's name, or, on a
    # kernel without that call, through /proc or else the directory itself: a directory whose ACL
    # lets another user write is refused there as it is with /proc, and one whose mask alone has
    # write still opens.
    named, refusal = ACLS_ABOVE[case]
    above = directory_of(0, tmp_path / "above", 0o755)
    set_acl(above, [(USER_OBJ, ALL), (GROUP_OBJ, READ | SEARCH), (MASK, ALL), (OTHERS, READ | SEARCH)] + named)
    path = str(above / "shop.db")
    command = [sys.executable, "-c", OPENS_AND_TELLS_PROC.format(path=path, older_kernel=older_kernel)]
    if proc == "not-mounted":
        command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                   'mount -t tmpfs none /proc && exec "$@"', "sh"] + command
    done = subprocess.run(command, capture_output=True, text=True, timeout=DEADLINE,
                          env=dict(os.environ, PYTHONPATH=os.path.dirname(ve.__file__)))
    assert done.returncode == 0, done.stderr
    saw_proc, said = map(json.loads, done.stdout.splitlines())
    assert saw_proc == (proc == "mounted")
    if refusal is None:
        assert (said, stored_skus(path)) == ("written", {"ROW"})
    else:
        assert (said, os.listdir(above)) == (refusal(path, above), [])


@pytest.mark.parametrize("place", [a_directory_of_the_owners, a_shared_sticky_directory],
                         ids=["owners", "shared-sticky"])
def test_every_companion_is_made_private_and_only_then_given_the_databases_access(tmp_path, party, place):
    # Under a directory's default ACL that names OTHER, a file made with the database's mode (0660)
    # would let OTHER open it before it is given the database's access, and read through that
    # descriptor every row later written to it. Every companion, the engine's made ahead and
    # SQLite's made at the open alike, is made with no group or other bits, as strace shows the
    # owner's open making them.
    path = beside_a_default_acl_naming_other(tmp_path, party, place, 0o660)
    trace = tmp_path / "trace"
    open(trace, "x").close()
    os.chown(trace, VICTIM, -1)
    script = f"import sys; sys.path.insert(0, {os.path.dirname(ve.__file__)!r})\n" + \
        OPEN_AND_WRITE.format(path=path, rows=[SECRET])
    done = subprocess.run(["strace", "-f", "-qq", "-e", "trace=open,openat,openat2,creat", "-o", str(trace),
                           sys.executable, "-c", script], capture_output=True, text=True, timeout=DEADLINE,
                          user=VICTIM, group=pwd.getpwuid(VICTIM).pw_gid, extra_groups=[], cwd="/")
    assert (done.returncode, done.stdout.splitlines()[-1:]) == (0, ["written"]), done.stderr
    made = {}
    for line in trace.read_text().splitlines():
        call = re.search(r'"[^"]*/?(shop\.db-(?:wal|shm|journal))", [^)]*O_CREAT[^)]*, (0[0-7]+)\)', line)
        if call:
            made.setdefault(call[1], set()).add(int(call[2], 8) & 0o077)
    assert {"shop.db-wal", "shop.db-shm"} <= set(made)
    assert made == dict.fromkeys(made, {0})
    assert stored_skus(path) == {"EARLIER-0", SECRET}


def database_shared_with_other_in_a_team_directory(tmp_path, party):
    """A 0600 database of the owner's, shared with OTHER alone by `setfacl -m u:<uid>:rw` (its group
    kept out), in a sticky directory of root's of a group both are in: its path and that group."""
    group, team = unlisted_group(), unlisted_group() + 1
    directory = sticky_team_place(tmp_path, team)
    path = database_moved_into(party, directory, VICTIM, 0o600, group)
    run_as_printed_by(party, f"setfacl -m u:{OTHER}:rw {sh(path)}", VICTIM, [team])
    return path, team


def unreadable_refusal(path, suffix, owner):
    return (f"{PREFIX}unable to open database file {path}: {path}{suffix} may not be read by this user: an open by "
            f"its owner, user {owner}, gives it the database file's access")


def beside_a_log_of_the_named_users_carrying_the_databases_acl_as_it_is(tmp_path, party):
    """The shared database of database_shared_with_other_in_a_team_directory, beside an empty log of
    OTHER's that carries the database's ACL byte for byte: its owner's entry grants OTHER, and the
    database's owner only others' entry. The database's path and the group."""
    path, team = database_shared_with_other_in_a_team_directory(tmp_path, party)
    log = path + "-wal"
    open(log, "x").close()
    os.chown(log, OTHER, -1)
    os.setxattr(log, "system.posix_acl_access", acl_of(path))
    return path, team


def test_a_companion_of_the_named_users_the_owner_may_not_read_is_mended_by_that_users_open(tmp_path, party):
    # The owner may not open OTHER's log, and is told that OTHER's open mends it, not its own;
    # OTHER's open gives it the database's access party by party, and the owner then writes.
    path, team = beside_a_log_of_the_named_users_carrying_the_databases_acl_as_it_is(tmp_path, party)
    before = state(pathlib.Path(path).parent)
    assert open_and_write(party, path, ["OWNER-ROW"], VICTIM, [team]) == unreadable_refusal(path, "-wal", OTHER)
    assert state(pathlib.Path(path).parent) == before
    assert open_and_write(party, path, ["OTHER-ROW"], OTHER, [team]) == "written"
    assert open_and_write(party, path, ["OWNER-ROW"], VICTIM, [team]) == "written"
    assert stored_skus(path) == {"EARLIER-0", "OTHER-ROW", "OWNER-ROW"}


def owner_shut_out_refusal(path, suffix, owner):
    return (f"{PREFIX}unable to open database file {path}: {path}{suffix} could not be given an entry in its ACL for "
            f"the database file's owner, user {owner}, who could not open it without one: an open by the database "
            f"file's owner makes the companions first")


# Opens the database at `path` and writes a row, every fsetxattr answered as strace's `inject` says:
# refused as a file system that keeps no ACL refuses it ("error=EOPNOTSUPP", the default), or
# answered 0 without acting ("retval=0"); and says what came of it: "written", or the error's text.
WITHOUT_SETTING_ACLS = """
import json, subprocess, sys
print("ready", flush=True)
done = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsetxattr",
                       "-e", "inject=fsetxattr:{inject}", sys.executable, "-c", {script!r}],
                      capture_output=True, text=True)
print(json.dumps(done.stdout.splitlines()[-1] if done.returncode == 0 else done.stderr), flush=True)
"""


def open_without_setting_acls(party, path, rows, uid, extra_groups, inject="error=EOPNOTSUPP"):
    """What OPEN_AND_WRITE reports for `path` as the user `uid`, no fsetxattr done (`inject`, as
    WITHOUT_SETTING_ACLS has it): "written", or the error's text."""
    script = f"import sys; sys.path.insert(0, {os.path.dirname(ve.__file__)!r})\n" + \
        OPEN_AND_WRITE.format(path=path, rows=rows)
    child, lines = party(WITHOUT_SETTING_ACLS.format(script=script, inject=inject), uid, extra_groups)
    answer = json.loads(lines.next())
    assert finish(child) == 0
    return answer if answer == "written" else json.loads(answer[len("failed "):])


@pytest.mark.parametrize("inject", ["error=EOPNOTSUPP", "retval=0"], ids=["refused", "answered-0-without-acting"])
def test_a_named_user_that_cannot_give_the_owner_an_entry_makes_no_companion_and_says_why(tmp_path, party, inject):
    # Where the system will not set the ACL that names the database's owner on the companions the
    # user the ACL names would make, whether it refuses or says it did (the ACL then reads back as
    # the one the new file had), that user makes none the owner could not open: its open is
    # refused, saying why, and leaves the directory as it was. The owner's open makes them, as
    # the text says, and that user's then writes.
    path, team = database_shared_with_other_in_a_team_directory(tmp_path, party)
    directory = pathlib.Path(path).parent
    before = state(directory)
    assert open_without_setting_acls(party, path, ["OTHER-ROW"], OTHER, [team], inject) == \
        owner_shut_out_refusal(path, "-wal", VICTIM)
    assert state(directory) == before
    assert open_and_write(party, path, ["OWNER-ROW"], VICTIM, [team]) == "written"
    assert open_and_write(party, path, ["OTHER-ROW"], OTHER, [team]) == "written"
    assert stored_skus(path) == {"EARLIER-0", "OWNER-ROW", "OTHER-ROW"}


# Opens the database at `path` and writes a row, every read of an extended attribute answered with
# `reads` (an errno, or 0: done without acting), and every list of them with `lists` too where it
# is not None, as a sandbox that denies them, or lies of them, answers; and says what came of it,
# as JSON: "written" and the owner and mode of the log and its index while it holds the database,
# or the error's text. Holds the database until its stdin ends.
OPENS_WITHOUT_READING_ACLS = SANDBOX_PRELUDE + """
import json, os, stat, sys
attribute_reads_answer({reads!r})
if {lists!r} is not None:
    attribute_lists_answer({lists!r})
import velmora_embedded as ve
print("ready", flush=True)
try:
    commerce = ve.Commerce({path!r})
    commerce.inventory.create_item("SANDBOXED", "Widget", None, None, 4.0)
    kept = [os.stat({path!r} + suffix) for suffix in ("-wal", "-shm")]
    print(json.dumps(["written", [[st.st_uid, stat.S_IMODE(st.st_mode)] for st in kept]]), flush=True)
except RuntimeError as error:
    print(json.dumps(str(error)), flush=True)
sys.stdin.read()
"""


def the_owners_own_database(tmp_path, party, mode):
    """The owner's database of `mode` in its own 0755 directory, and who opens it: the owner."""
    directory = directory_of(VICTIM, tmp_path / "own", 0o755)
    return database_moved_into(party, directory, VICTIM, mode), VICTIM


def another_users_database_for_root(tmp_path, party, mode):
    """A database of OTHER's of `mode` in OTHER's own 0755 directory, and who opens it: root."""
    directory = directory_of(OTHER, tmp_path / "others", 0o755)
    return database_moved_into(party, directory, OTHER, mode), 0


def grants_more_refusal(path, suffix):
    return f"{PREFIX}unable to open database file {path}: {path}{suffix} grants access the database file does not grant"


def unread_acls_refusal(path, suffix, unread=("companion", "database")):
    """The refusal of the companion `suffix` of `path` that grants no more than the database but for
    the ACLs in `unread`, which the open could not read."""
    companion = path + suffix
    cause = {("companion", "database"): f"the ACLs of {companion} and the database file could not be read, so who "
                                        f"their group bits let open them is not known",
             ("companion",): f"the ACL of {companion} could not be read, so who its group bits let open it is not "
                             f"known",
             ("database",): "the database file's ACL could not be read, so who its group bits let open it is not "
                            "known"}[tuple(unread)]
    return (f"{PREFIX}unable to open database file {path}: {companion} may grant access the database file does not "
            f"grant: {cause}: open the database where the system lets ACLs be read")


def another_users_database_beside_its_log_for_root(tmp_path, party, mode):
    """A database of OTHER's of `mode` beside a log of OTHER's of the same mode that holds the log's
    header alone, as a killed writer leaves it, and who opens it: root."""
    path, opener = another_users_database_for_root(tmp_path, party, mode)
    with open(path + "-wal", "xb") as log:
        log.write(bytes.fromhex("377f0682") + bytes(28))
    os.chown(path + "-wal", OTHER, -1)
    os.chmod(path + "-wal", mode)
    return path, opener


# Whose database the sandboxed open meets, its mode, and whether the open is refused: through an
# ACL a mode grants nothing beyond its group and other bits, so a private file (0600) is judged by
# its mode; the companions the open makes itself are given what the database surely grants, its
# owner's access alone, which no ACL of it can undercut, whatever its group and other bits (0640,
# 0644). A companion it found, whose ACL it cannot read either, in a mode that lets others read, is
# not proven to grant no more than the database, and the refusal says so.
SANDBOXED_OPENS = {
    "the-owners-private-database": (the_owners_own_database, 0o600, False),
    "another-users-private-database-by-root": (another_users_database_for_root, 0o600, False),
    "the-owners-database-its-group-may-read": (the_owners_own_database, 0o640, False),
    "another-users-database-its-group-may-read-by-root": (another_users_database_for_root, 0o640, False),
    "the-owners-database-others-may-read": (the_owners_own_database, 0o644, False),
    "another-users-database-others-may-read-by-root": (another_users_database_for_root, 0o644, False),
    "another-users-database-beside-its-log-others-may-read-by-root":
        (another_users_database_beside_its_log_for_root, 0o644, True),
}


@pytest.mark.parametrize("error", ["EPERM", "ENOSYS"])
@pytest.mark.parametrize("case", SANDBOXED_OPENS)
def test_an_acl_that_cannot_be_read_refuses_no_private_database_and_a_refused_open_leaves_nothing(
        tmp_path, party, case, error):
    # Under a seccomp filter that answers every getxattr-family call with EPERM or ENOSYS, no ACL
    # is read: the database opens and writes, its companions the database's owner's, root's too,
    # granting its owner alone, and gone with the last close; a log it found that lets others read
    # is refused, and that open removes what it made, so the directory is as it was.
    place, mode, refused = SANDBOXED_OPENS[case]
    path, opener = place(tmp_path, party, mode)
    directory = pathlib.Path(path).parent
    owner = os.stat(path).st_uid
    before = state(directory)
    child, lines = party(OPENS_WITHOUT_READING_ACLS.format(path=path, reads=getattr(errno, error), lists=None), opener)
    said = json.loads(lines.next())
    assert finish(child) == 0
    if refused:
        assert (said, state(directory)) == (unread_acls_refusal(path, "-wal"), before)
    else:
        assert (said, os.listdir(directory)) == (["written", [[owner, 0o600]] * 2], ["shop.db"])
        assert (os.stat(path).st_uid, stat.S_IMODE(os.stat(path).st_mode)) == (owner, mode)
        assert stored_skus(path) == {"EARLIER-0", "SANDBOXED"}


def held_by_its_owner_for_root(tmp_path, party):
    """A 0640 database of OTHER's in OTHER's own directory, which OTHER holds open, its log and index
    beside it as OTHER's open gives them, 0640, no file with an ACL: its path, and who opens it
    (root, in no group of its own) and what that opener does with it where ACLs can be read."""
    directory = directory_of(OTHER, tmp_path / "others", 0o755)
    path = database_moved_into(party, directory, OTHER, 0o640)
    party(WRITE_AND_HOLD.format(path=path, sku="HELD"), OTHER)
    return path, 0, [], lambda: open_and_write(party, path, ["ROOT-ROW"], 0) == "written"


def held_by_its_owner_for_a_member(tmp_path, party):
    """A 0640 database of VICTIM's in a directory of its own that its group may enter (0750), which
    VICTIM holds open, its log and index beside it 0640 and of the group, no file with an ACL: its
    path, and who opens it (OTHER, a member of the group, who may only read it) and what that opener
    does with it where ACLs can be read."""
    group = unlisted_group()
    directory = directory_of(VICTIM, tmp_path / "own", 0o750)
    os.chown(directory, -1, group)
    path = database_moved_into(party, directory, VICTIM, 0o640, group)
    party(WRITE_AND_HOLD.format(path=path, sku="HELD"), VICTIM, [group])

    def reads():
        child, lines = party(READER.format(path=path, sku="HELD"), OTHER, [group])
        return lines.until(None) == ["read True"] and finish(child) == 0
    return path, OTHER, [group], reads


# The sandboxes that keep every ACL unread: a filter answering every read of one with EPERM or
# ENOSYS, or with EOPNOTSUPP, as a file system that keeps none would, while every list of the
# attributes fails too (a list that names no ACL would prove it none).
UNREAD_EVERYWHERE = {"eperm": ("EPERM", False), "enosys": ("ENOSYS", False), "eopnotsupp": ("EOPNOTSUPP", True)}


@pytest.mark.parametrize("sandbox", UNREAD_EVERYWHERE)
@pytest.mark.parametrize("place", [held_by_its_owner_for_root, held_by_its_owner_for_a_member],
                         ids=["root", "a-member-of-its-group"])
def test_a_companion_of_the_databases_mode_refused_in_a_sandbox_is_refused_for_the_acls_it_cannot_read(
        tmp_path, party, place, sandbox):
    # The log and the database are both 0640, their group the same, and neither has an ACL; in a
    # sandbox whose filter keeps every ACL unread, the group bits of each may be a mask, so the
    # log is not proven to grant no more than the database. The refusal says that this is the
    # cause and where the open works, leaving the directory as it was; there it does.
    path, opener, groups, works_where_acls_are_read = place(tmp_path, party)
    directory = pathlib.Path(path).parent
    before = state(directory)
    error, lists = UNREAD_EVERYWHERE[sandbox]
    child, lines = party(OPENS_WITHOUT_READING_ACLS.format(path=path, reads=getattr(errno, error),
                                                           lists=getattr(errno, error) if lists else None),
                         opener, groups)
    said = json.loads(lines.next())
    assert finish(child) == 0
    assert (said, state(directory)) == (unread_acls_refusal(path, "-wal"), before)
    assert works_where_acls_are_read()


# An ACL that grants bin (THIRD) read, the mask read, so that a mode of 0640 stays as it is.
READ_BY_THIRD = [(USER_OBJ, READ_WRITE), (USER, READ, THIRD), (GROUP_OBJ, READ), (MASK, READ), (OTHERS, 0)]


def beside_a_killed_writers_log_one_acl_given(tmp_path, party, given):
    """A 0640 database of OTHER's in OTHER's own directory, beside the log and index (0640, without
    an ACL) its writer left when it was killed with a row in the log; the database (`given`
    "database") or its log ("companion") then given READ_BY_THIRD. Its path."""
    directory = directory_of(OTHER, tmp_path / "others", 0o755)
    path = database_moved_into(party, directory, OTHER, 0o640)
    killed(party(WRITE_AND_HOLD.format(path=path, sku="IN-THE-LOG"), OTHER)[0])
    set_acl(path if given == "database" else path + "-wal", READ_BY_THIRD)
    return path


@pytest.mark.parametrize("given", ["database", "companion"])
def test_the_one_acl_a_sandbox_keeps_unread_is_named_and_where_acls_are_read_the_open_judges_it(tmp_path, party,
                                                                                                given):
    # A filter that answers every read of an ACL with EOPNOTSUPP is believed of a file whose list of
    # attributes names none: of the files that have one it keeps the ACL unread, and the refusal
    # names that one. Where ACLs are read, the database's ACL, which grants bin more than its log
    # does, lets root open it with every row; the log's, which grants bin what the database does
    # not, is refused for that.
    path = beside_a_killed_writers_log_one_acl_given(tmp_path, party, given)
    directory = pathlib.Path(path).parent
    before = state(directory)
    child, lines = party(OPENS_WITHOUT_READING_ACLS.format(path=path, reads=errno.EOPNOTSUPP, lists=None), 0)
    said = json.loads(lines.next())
    assert finish(child) == 0
    assert (said, state(directory)) == (unread_acls_refusal(path, "-wal", (given,)), before)
    if given == "database":
        assert open_and_write(party, path, ["ROOT-ROW"], 0) == "written"
        assert stored_skus(path) == {"EARLIER-0", "IN-THE-LOG", "ROOT-ROW"}
    else:
        assert open_and_write(party, path, ["ROOT-ROW"], 0) == grants_more_refusal(path, "-wal")
        assert state(directory) == before


def sandboxed_holder(party, path, uid, extra_groups, reads=errno.EPERM, lists=None):
    """The owner's open of `path` under a filter answering every read of an extended attribute with
    `reads` (and every list of them with `lists`, where it is not None), which holds the database
    once it has written: the child and its lines."""
    holder = party(OPENS_WITHOUT_READING_ACLS.format(path=path, reads=reads, lists=lists), uid, extra_groups)
    said = json.loads(holder[1].next())
    assert said[0] == "written", said
    return holder


@pytest.mark.parametrize("mode", [0o660, 0o640])
def test_a_member_shut_out_by_the_owners_sandboxed_open_is_told_why_and_what_ends_it(tmp_path, party, mode):
    # In a sticky directory of root's that the database's group may write, the owner's open where
    # no ACL can be read gives the companions its own access alone, so a member of the database's
    # group may not read them while it holds the database: the refusal
    # says so, and that the owner's open where the ACL can be read gives them the database's mode,
    # once no such program of the owner's has the database open. It does, and the member opens.
    group = unlisted_group()
    team = directory_of_group(0, tmp_path / "team", 0o3770, group)
    path = database_moved_into(party, team, VICTIM, mode, group)
    holder = sandboxed_holder(party, path, VICTIM, [group])
    before = state(team)
    said = json.loads(party(REFUSALS.format(paths=[path]), OTHER, [group])[1].next())[path]
    assert (said, state(team)) == (unreadable_companion_refusal(path, "-wal"), before)
    assert finish(holder[0]) == 0
    assert open_and_write(party, path, ["OWNER-ROW"], VICTIM, [group]) == "written"
    child, lines = party(REFUSALS.format(paths=[path]), OTHER, [group])
    assert json.loads(lines.next()) == {path: "opened"}
    assert finish(child) == 0
    assert stored_skus(path) == {"EARLIER-0", "SANDBOXED", "OWNER-ROW"}


# What a filter answers every read of an extended attribute, and every list of them (None: the
# list as the kernel gives it), each an answer a file without an ACL, or a file system that keeps
# none, could give: EOPNOTSUPP, ENODATA, or 0 without acting (an empty value).
ANSWERS_OF_NO_ACL = {
    "reads-answer-EOPNOTSUPP": (errno.EOPNOTSUPP, None),
    "reads-and-lists-answer-EOPNOTSUPP": (errno.EOPNOTSUPP, errno.EOPNOTSUPP),
    "reads-answer-ENODATA": (errno.ENODATA, None),
    "reads-answer-0-without-acting": (0, None),
}


@pytest.mark.parametrize("answers", ANSWERS_OF_NO_ACL)
def test_an_acl_a_filter_says_is_not_there_is_not_taken_for_none(tmp_path, party, answers):
    # A filter that answers every read of an extended attribute as a file without an ACL, or a file
    # system that keeps none, would, does not make the database's ACL none where the file's
    # attributes list it, nor where their list fails (a file system that keeps none still lists
    # them): the docs' sharing step gave the database mode 0660, and the companions the owner's
    # first open after it makes grant a member of the database's group, whom the ACL keeps out,
    # nothing, and the user the ACL names is told what gives them the database's access, which the
    # owner's open where ACLs can be read does.
    reads, lists = ANSWERS_OF_NO_ACL[answers]
    path, team = database_shared_with_other_in_a_team_directory(tmp_path, party)
    group = os.stat(path).st_gid
    holder = sandboxed_holder(party, path, VICTIM, [team, group], reads, lists)
    companions = [path + "-wal", path + "-shm"]
    assert read_as(party, THIRD, companions, secret="SANDBOXED", extra_groups=[team, group]) == \
        dict.fromkeys(companions, "denied")
    assert open_and_write(party, path, ["OTHER-ROW"], OTHER, [team]) == unreadable_companion_refusal(path, "-wal")
    assert finish(holder[0]) == 0
    assert open_and_write(party, path, ["OWNER-ROW"], VICTIM, [team, group]) == "written"
    assert open_and_write(party, path, ["OTHER-ROW"], OTHER, [team]) == "written"
    assert read_as(party, THIRD, companions, secret="OTHER-ROW", extra_groups=[team, group]) == \
        dict.fromkeys(companions, "denied")
    assert stored_skus(path) == {"EARLIER-0", "SANDBOXED", "OWNER-ROW", "OTHER-ROW"}


def unread_directory_acl_refusal(path, directory):
    return (f"{PREFIX}unable to open database file {path}: {path} belongs to another user, and the ACL of "
            f"{directory} could not be read, so who its group bits let make names in it is not known: open the "
            f"database where the system lets ACLs be read")


def open_without_reading_acls(party, path, uid, extra_groups, reads=errno.EPERM):
    """What OPENS_WITHOUT_READING_ACLS says of `path`, run as the user `uid`, once it has said it."""
    child, lines = party(OPENS_WITHOUT_READING_ACLS.format(path=path, reads=reads, lists=None), uid, extra_groups)
    said = json.loads(lines.next())
    assert finish(child) == 0
    return said


def test_a_member_whose_sandbox_keeps_the_sharing_directorys_acl_unread_is_told_so(tmp_path, party):
    # In the docs' sharing directory (root's, 1770, of a group both users are in) the directory's
    # group bits may be the mask of an ACL that lets somebody untrusted make names, so a member whose
    # filter answers EPERM to every read of an ACL may not use the owner's database there: the
    # refusal gives that cause, not one that says to move the database, and leaves the directory as
    # it was; outside the sandbox the member opens and writes.
    path, team = database_shared_with_other_in_a_team_directory(tmp_path, party)
    assert open_and_write(party, path, ["OWNER-ROW"], VICTIM, [team]) == "written"
    directory = pathlib.Path(path).parent
    before = state(directory)
    said = open_without_reading_acls(party, path, OTHER, [team])
    assert (said, state(directory)) == (unread_directory_acl_refusal(path, str(directory)), before)
    assert open_and_write(party, path, ["OTHER-ROW"], OTHER, [team]) == "written"
    assert stored_skus(path) == {"EARLIER-0", "OWNER-ROW", "OTHER-ROW"}


# Opens the database at `path` and writes a row, every removal of an extended attribute answered
# with `answer` (an errno, or 0: done without acting), as a sandbox that denies them answers
# (EPERM), one that answers as a file system that keeps no ACL (EOPNOTSUPP), or one that lies of
# them (ENODATA, 0): "written", or the error's text, as JSON.
OPENS_WITHOUT_REMOVING_ACLS = SANDBOX_PRELUDE + """
import json
attribute_removals_answer({answer!r})
import velmora_embedded as ve
print("ready", flush=True)
try:
    ve.Commerce({path!r}).inventory.create_item("MADE", "Widget", None, None, 4.0)
    print(json.dumps("written"), flush=True)
except RuntimeError as error:
    print(json.dumps(str(error)), flush=True)
"""


def open_without_removing_acls(party, path, uid, answer=errno.EPERM):
    """What OPENS_WITHOUT_REMOVING_ACLS says of `path`, run as the user `uid`."""
    child, lines = party(OPENS_WITHOUT_REMOVING_ACLS.format(path=path, answer=answer), uid)
    said = json.loads(lines.next())
    assert finish(child) == 0
    return said


def kept_acl_refusal(path, directory, reason="Operation not permitted"):
    return (f"{PREFIX}unable to open database file {path}: a new database file in {directory} may carry entries of "
            f"that directory's default ACL, and the system refused to remove them ({reason}): no "
            f"database is made that is not private to its owner")


# What a filter answers every removal of an extended attribute, and the errno the refusal of a
# new database then gives: a refusal's own; EPERM where the removal claims there is nothing left
# (ENODATA, or 0 without acting) and the ACL reads back all the same.
REMOVALS_NOT_DONE = {
    "EPERM": (errno.EPERM, errno.EPERM),
    "EOPNOTSUPP": (errno.EOPNOTSUPP, errno.EOPNOTSUPP),
    "ENODATA": (errno.ENODATA, errno.EPERM),
    "0-without-acting": (0, errno.EPERM),
}


@pytest.mark.parametrize("removals", REMOVALS_NOT_DONE)
@pytest.mark.parametrize("default_acl", [True, False], ids=["default-acl", "no-default-acl"])
@pytest.mark.parametrize("place", [a_directory_of_the_owners, a_shared_sticky_directory],
                         ids=["owners", "shared-sticky"])
def test_a_database_whose_default_acl_entries_cannot_be_removed_is_not_made(tmp_path, party, place, default_acl,
                                                                             removals):
    # Where the system does not remove the ACL a directory's default ACL gives a new file, whether
    # it refuses (with whatever errno: EOPNOTSUPP too, as a file system that keeps no ACL answers)
    # or says it did, the new file's ACL reads back: its entries would stay under a mask of
    # nothing, and the docs' `setfacl -m` would wake them, so no database is made, the text says
    # why, and the directory is left as it was. Where the directory has no default ACL, the new
    # file has none to remove, and the database is made.
    answer, refused_with = REMOVALS_NOT_DONE[removals]
    directory = place(tmp_path)
    if default_acl:
        set_acl(directory, [(USER_OBJ, ALL), (USER, READ_WRITE, OTHER), (GROUP_OBJ, READ | SEARCH), (MASK, ALL),
                            (OTHERS, READ | SEARCH)], DEFAULT_ACL)
    path = str(directory / "shop.db")
    said = open_without_removing_acls(party, path, VICTIM, answer)
    if default_acl:
        reason = os.strerror(refused_with)
        assert (said, os.listdir(directory)) == (kept_acl_refusal(path, os.path.realpath(directory), reason), [])
    else:
        assert said == "written"
        assert (acl_of(path), stat.S_IMODE(os.stat(path).st_mode)) == (None, 0o600)


@pytest.mark.parametrize("removals", REMOVALS_NOT_DONE)
def test_a_companion_whose_default_acl_entries_cannot_be_removed_is_not_made(tmp_path, party, removals):
    # In a shared sticky directory whose default ACL names OTHER, the engine makes the companions of
    # the owner's database (0640, no ACL) ahead and keeps them. Where the system does not remove the
    # ACL each new companion gets, whether it refuses or says it did, the database's mode would make
    # the group bits, the mask, let OTHER's entry read what the database keeps from OTHER: the open
    # is refused and takes back what it made. The owner's open where the system removes ACLs makes
    # them with the database's mode and no ACL.
    path = beside_a_default_acl_naming_other(tmp_path, party, a_shared_sticky_directory, 0o640)
    directory = pathlib.Path(path).parent
    before = state(directory)
    said = open_without_removing_acls(party, path, VICTIM, REMOVALS_NOT_DONE[removals][0])
    assert (said, state(directory)) == (grants_more_refusal(path, "-wal"), before)
    assert open_and_write(party, path, ["OWNER-ROW"]) == "written"
    companions = [path + "-wal", path + "-shm"]
    assert {companion: (acl_of(companion), stat.S_IMODE(os.stat(companion).st_mode)) for companion in companions} == \
        dict.fromkeys(companions, (None, 0o640))
    assert read_as(party, OTHER, companions, secret="OWNER-ROW") == dict.fromkeys(companions, "denied")
    assert stored_skus(path) == {"EARLIER-0", "OWNER-ROW"}


def test_the_kept_journal_follows_an_owner_who_gives_itself_less(tmp_path, party):
    # After the docs' sharing step the owner takes its own write away (`setfacl -m u::r`): its open
    # gives every file kept beside the database the new access, the journal among them, so that none
    # grants the owner more than the database does, and the user the ACL names writes.
    path, team = database_shared_with_other_in_a_team_directory(tmp_path, party)
    assert open_and_write(party, path, ["OWNER-ROW"], VICTIM, [team]) == "written"
    run_as_printed_by(party, f"setfacl -m u::r {sh(path)}", VICTIM, [team])
    child, lines = party(REFUSALS.format(paths=[path]), VICTIM, [team])
    assert json.loads(lines.next()) == {path: "opened"}
    assert finish(child) == 0
    kept = [path + suffix for suffix in ("-wal", "-shm", "-journal")]
    assert {companion: acl_of(companion) for companion in kept} == dict.fromkeys(kept, acl_of(path))
    assert open_and_write(party, path, ["OTHER-ROW"], OTHER, [team]) == "written"
    assert stored_skus(path) == {"EARLIER-0", "OWNER-ROW", "OTHER-ROW"}


def test_the_kept_journal_follows_the_databases_acl_as_the_log_and_its_index_do(tmp_path, party):
    # In a sticky directory of a group the owner and OTHER are in, the engine keeps the log, its
    # index and an empty journal beside the database. The owner shares the database with OTHER by
    # `setfacl -m u:<uid>:rw`, as the docs say, and opens it once: every file kept beside it gets
    # the database's ACL, the journal (which SQLite never opens in WAL mode) among them, so OTHER
    # reads it and a member of the team the ACL does not name may not.
    group, team = unlisted_group(), unlisted_group() + 1
    directory = sticky_team_place(tmp_path, team)
    path = database_moved_into(party, directory, VICTIM, 0o600, group)
    assert open_and_write(party, path, ["BEFORE-SHARING"], VICTIM, [team]) == "written"
    kept = [path + suffix for suffix in ("-wal", "-shm", "-journal")]
    assert all(os.path.exists(companion) for companion in kept)
    run_as_printed_by(party, f"setfacl -m u:{OTHER}:rw {sh(path)}", VICTIM, [team])
    assert open_and_write(party, path, ["OWNER-ROW"], VICTIM, [team]) == "written"
    assert {companion: acl_of(companion) for companion in kept} == dict.fromkeys(kept, acl(SHARED_WITH_OTHER))
    journal = path + "-journal"
    assert read_as(party, OTHER, [journal], extra_groups=[team]) == {journal: False}
    assert read_as(party, THIRD, [journal], extra_groups=[team]) == {journal: "denied"}
    assert open_and_write(party, path, ["OTHER-ROW"], OTHER, [team]) == "written"
    assert stored_skus(path) == {"EARLIER-0", "BEFORE-SHARING", "OWNER-ROW", "OTHER-ROW"}


# A fourth user, sys, a member of the group a directory's default ACL names.
MEMBER_OF_NAMED_GROUP = 3


@pytest.mark.parametrize("place", [a_directory_of_the_owners, a_shared_sticky_directory],
                         ids=["owners", "shared-sticky"])
def test_a_database_made_under_a_directorys_default_acl_is_private_and_shared_later_with_one_user_alone(
        tmp_path, party, place):
    # The directory's default ACL names OTHER and a group: a file made there would keep both
    # entries under a mask of nothing, and the docs' sharing step, which recomputes the mask, would
    # share the database with them too. The database the engine makes there, and every companion
    # kept beside it, has no ACL and mode 0600; shared with THIRD by `setfacl -m u:<uid>:rw`, it
    # and its companions grant THIRD alone, not OTHER nor a member of the named group.
    group = unlisted_group()
    directory = place(tmp_path)
    set_acl(directory, [(USER_OBJ, ALL), (USER, READ_WRITE, OTHER), (GROUP_OBJ, READ | SEARCH), (GROUP, ALL, group),
                        (MASK, ALL), (OTHERS, READ | SEARCH)], DEFAULT_ACL)
    path = str(directory / "shop.db")
    assert open_and_write(party, path, [SECRET]) == "written"
    files = [path] + [path + suffix for suffix in ("-wal", "-shm", "-journal") if os.path.exists(path + suffix)]
    assert {f: (acl_of(f), stat.S_IMODE(os.stat(f).st_mode)) for f in files} == dict.fromkeys(files, (None, 0o600))
    run_as_printed_by(party, f"setfacl -m u:{THIRD}:rw {sh(path)}", VICTIM)
    assert open_and_write(party, path, ["SHARED-ROW"]) == "written"
    shared = acl([(USER_OBJ, READ_WRITE), (USER, READ_WRITE, THIRD), (GROUP_OBJ, 0), (MASK, READ_WRITE), (OTHERS, 0)])
    assert {f: acl_of(f) for f in files} == dict.fromkeys(files, shared)
    assert read_as(party, THIRD, [path]) == {path: True}
    assert read_as(party, OTHER, files) == dict.fromkeys(files, "denied")
    assert read_as(party, MEMBER_OF_NAMED_GROUP, files, extra_groups=[group]) == dict.fromkeys(files, "denied")
    assert stored_skus(path) == {SECRET, "SHARED-ROW"}


@pytest.fixture
def file_system_keeping_no_acl(tmp_path):
    """A ramfs of its own, every user entering it, unmounted with the test: it keeps no ACL, so
    every read and removal of one answers EOPNOTSUPP, while a file's list of attributes reads as
    empty."""
    top = tmp_path / "ramfs"
    top.mkdir()
    subprocess.run(["mount", "-t", "ramfs", "-o", "mode=0755", "velmora-test", str(top)], check=True)
    yield top
    subprocess.run(["umount", "--lazy", str(top)], check=True)


def test_a_file_system_that_keeps_no_acl_serves_every_party_its_mode_names(file_system_keeping_no_acl, party):
    # Where the file system keeps no ACL, a database is made there private, and one its owner then
    # gives its group (0660, no ACL) serves a member of that group in a sticky directory of root's
    # that group may write: the companions get the database's mode, not its owner's access alone.
    group, team = unlisted_group(), unlisted_group() + 1
    directory = sticky_team_place(file_system_keeping_no_acl, team)
    path = database_moved_into(party, directory, VICTIM, 0o660, group, made_in=file_system_keeping_no_acl)
    assert open_and_write(party, path, ["OWNER-ROW"], VICTIM, [team, group]) == "written"
    kept = [path + suffix for suffix in ("-wal", "-shm")]
    assert {each: stat.S_IMODE(os.stat(each).st_mode) for each in kept} == dict.fromkeys(kept, 0o660)
    assert open_and_write(party, path, ["MEMBER-ROW"], OTHER, [team, group]) == "written"
    assert stored_skus(path) == {"EARLIER-0", "OWNER-ROW", "MEMBER-ROW"}
