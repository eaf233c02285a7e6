"""An open in a user namespace, where every user and group the namespace does not map shows as the
kernel's overflow id: a directory such a user owns, or such a group may write, is refused as
another user's or an outside group's is, since the owner may be anybody outside, and the refusal
says that the namespace does not map them and that the database opens outside it or in a namespace
that maps them; a user or group the namespace does map, nobody (65534) among them, is told apart as
ever. A user's own `unshare --user --map-root-user`, where root's directories are such, is refused
at /tmp and at root's directories elsewhere, makes nothing, and opens the same name outside. Where
the namespace does not map the user itself (`unshare --user` alone), the user shows as that id too,
and nothing there is its own by its owner, but for what its open makes. Each party runs as a user of
its own, so these run as root only."""
import json
import os
import pathlib
import subprocess
import sys
import tempfile

import pytest

from file_layer_support import DEADLINE, PREFIX, end_all, finish
from test_other_users import OTHER, as_user, module_dir, tmp_path  # noqa: F401 (the fixtures the parties use)
from test_keep_command import entries
from test_kept_journals import engine_database
from test_paths_judged_whole import directory_of
from test_renamers_judged import NOGROUP

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="only root runs each party as a user of its own")

# The user whose sandbox it is: a user id of its own, which the machine has no entry for.
SANDBOXED = 4192

# Opens the database sys.argv[2] with the module in sys.argv[1], once sys.stdin gives a line where
# sys.argv[3] says so, and prints what happened as JSON: "opened", or the refusal's text.
OPEN = """
import json, sys
sys.path.insert(0, sys.argv[1])
import velmora_embedded as ve
if sys.argv[3] == "wait":
    print("ready", flush=True)
    sys.stdin.readline()
try:
    ve.Commerce(sys.argv[2])
    print(json.dumps("opened"), flush=True)
except RuntimeError as error:
    print(json.dumps(str(error)), flush=True)
"""

UNMAPPED_OWNER = ("belongs to a user this user namespace does not map, who may {may}: open the database outside "
                  "this user namespace, or in one that maps that user")
UNMAPPED_GROUP = ("the members of a group this user namespace does not map may rename or remove the files in {dir}: "
                  "open the database outside this user namespace, or in one that maps that group")


def refusal(path, reason):
    return f"{PREFIX}unable to open database file {path}: {reason}"


def said(done):
    if done.returncode != 0 and "unshare failed" in done.stderr:
        pytest.skip(f"no namespace of its own here: {done.stderr.strip()}")
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def opened_by_user(module_dir, path, uid, extra_groups=(), sandboxed=True, bound=None, mapped=True):
    """What `ve.Commerce(path)` says as the user `uid` (in its own group and `extra_groups`), in
    `unshare --user --map-root-user` where `sandboxed` says so, or in `unshare --user` alone,
    which maps nobody, where `mapped` is false; where `bound` is given, with the directory bound[0]
    bound at bound[1] in a mount namespace root makes for it."""
    user = as_user(uid, extra_groups)
    groups = f"--groups={','.join(map(str, extra_groups))}" if extra_groups else "--clear-groups"
    command = ["setpriv", f"--reuid={user['user']}", f"--regid={user['group']}", groups,
               *(["unshare", "--user", *(["--map-root-user"] if mapped else [])] if sandboxed else []),
               sys.executable, "-c", OPEN, module_dir, path, "now"]
    if bound is not None:
        command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                   'mount --bind "$1" "$2" && shift 2 && exec "$@"', "sh", str(bound[0]), bound[1], *command]
    return said(subprocess.run(command, capture_output=True, text=True, timeout=DEADLINE, cwd=user["cwd"]))


# A group of the user's beside its own, which its sandbox does not map either.
OTHER_GROUP = 4193

# Where root's directories lie in a user's own sandbox, /tmp aside: a directory of root's every
# system has, over which the test binds a tree of root's in a mount namespace of its own.
ELSEWHERE = "/mnt"


@pytest.fixture
def in_tmp():
    """A directory of root's in /tmp itself, whatever TMPDIR says, removed when the test ends."""
    if not os.path.isdir("/tmp") or os.stat("/tmp").st_uid != 0:
        pytest.skip("no /tmp of root's here")
    with tempfile.TemporaryDirectory(prefix="velmora_sandbox_", dir="/tmp") as path:
        os.chmod(path, 0o755)
        yield pathlib.Path(path)


def tree_at(top, mode, tmp_path, request):
    """Where the user's database lies: a tree of root's of mode `mode` in /tmp itself where `top` is
    /tmp (0755 there), else one bound at `top`; and how it is bound (None for /tmp)."""
    if top == "/tmp":
        return request.getfixturevalue("in_tmp"), None
    if not os.path.isdir(top):
        pytest.skip(f"no {top} here")
    return directory_of(0, tmp_path / "tree", mode), (tmp_path / "tree", top)


# Where the user's database lies in a tree of root's (in /tmp, or bound at ELSEWHERE), the mode of
# that tree's top, the user's groups beside its own -> why the open is refused.
@pytest.mark.parametrize("top, database, mode, extra_groups, reason", [
    ("/tmp", "own/shop.db", 0o755, (), "/tmp " + UNMAPPED_OWNER.format(may="rename or remove the files in it")),
    (ELSEWHERE, "own/shop.db", 0o755, (),
     f"{ELSEWHERE} " + UNMAPPED_OWNER.format(may=f"put something of their own in place of {ELSEWHERE}/own")),
    (ELSEWHERE, "shop.db", 0o755, (),
     f"{ELSEWHERE} " + UNMAPPED_OWNER.format(may="put something of their own in place of a database made there")),
    # Root's group shows as the overflow group there, as does each of the user's groups but the
    # one it is mapped in: what that id stands for, the user is in no way a member of.
    (ELSEWHERE, "shop.db", 0o775, (), UNMAPPED_GROUP.format(dir=ELSEWHERE)),
    (ELSEWHERE, "shop.db", 0o775, (OTHER_GROUP,), UNMAPPED_GROUP.format(dir=ELSEWHERE)),
], ids=["its-own-directory-in-tmp", "its-own-directory-in-roots-elsewhere", "new-in-roots-directory-elsewhere",
        "in-one-roots-group-may-write", "in-one-roots-group-may-write-as-a-member-of-another-group"])
def test_a_users_own_sandbox_is_told_its_namespace_maps_the_owner_of_no_directory_of_roots(
        tmp_path, module_dir, request, top, database, mode, extra_groups, reason):
    # The user's program runs in `unshare --user --map-root-user`, which maps the user to root
    # and nobody else: each directory of root's shows as the overflow user's. The open is refused
    # and makes nothing, and a database in the user's own directory opens outside the namespace,
    # as the refusal says.
    tree, bound = tree_at(top, mode, tmp_path, request)
    own = directory_of(SANDBOXED, tree / "own", 0o700)
    path = str(pathlib.Path(top if bound else tree, database))
    assert opened_by_user(module_dir, path, SANDBOXED, extra_groups, bound=bound) == refusal(path, reason)
    assert (os.listdir(tree), os.listdir(own)) == (["own"], [])
    if database.startswith("own/"):
        assert opened_by_user(module_dir, path, SANDBOXED, extra_groups, sandboxed=False, bound=bound) == "opened"


UNMAPPED_OPENER = ("belongs to a user this user namespace does not map, who may {may}, and the namespace does not "
                   "map this process's own user either, so the two cannot be told apart: open the database outside "
                   "this user namespace, or in one that maps both")

# Another user of its own, which the machine has no entry for either.
ANOTHER = 4194


# Where the user's database lies (the tree of root's bound at ELSEWHERE, or one in /tmp), who made
# it ("new" where nobody did) with what mode, the tree's mode and group -> why the open is refused.
@pytest.mark.parametrize("top, database, made, mode, group, reason", [
    (ELSEWHERE, "shared/shop.db", (ANOTHER, 0o666), 0o755, 0,
     f"{ELSEWHERE}/shared " + UNMAPPED_OPENER.format(may="rename or remove the files in it")),
    ("/tmp", "own/shop.db", "new", 0o755, 0, "/tmp " + UNMAPPED_OPENER.format(may="rename or remove the files in it")),
    (ELSEWHERE, "own/shop.db", "new", 0o755, 0,
     f"{ELSEWHERE}/own " + UNMAPPED_OPENER.format(may="put something of their own in place of a database made there")),
    # The user's own group shows as the overflow group there, as every other group does.
    (ELSEWHERE, "shop.db", "new", 0o775, SANDBOXED, UNMAPPED_GROUP.format(dir=ELSEWHERE)),
], ids=["another-users-database-in-a-shared-sticky-directory", "its-own-directory-in-tmp",
        "its-own-directory-elsewhere", "in-one-its-own-group-may-write"])
def test_a_namespace_that_maps_not_even_the_user_takes_nothing_for_the_users_own(
        tmp_path, module_dir, request, top, database, made, mode, group, reason):
    # `unshare --user` alone maps nobody: the user itself shows as the overflow user there, as
    # does the owner of every file, whoever it is outside. No directory, database or link is the
    # user's by its owner there: the open is refused and writes nothing.
    tree, bound = tree_at(top, mode, tmp_path, request)
    os.chown(tree, -1, group)
    first = pathlib.Path(database).parts[0]
    if first == "shared":
        directory_of(0, tree / first, 0o1777)
    elif first == "own":
        directory_of(SANDBOXED, tree / first, 0o700)
    path = str(pathlib.Path(top if bound else tree, database))
    if made != "new":
        # Made where only its maker may write, then moved in, as a copied database arrives.
        maker, made_mode = made
        os.chmod(tmp_path, 0o755)
        private = directory_of(maker, tmp_path / "made", 0o700)
        assert opened_by_user(module_dir, str(private / "shop.db"), maker, sandboxed=False) == "opened"
        os.rename(private / "shop.db", tree / database)
        os.chmod(tree / database, made_mode)
    before = entries(tree)
    assert opened_by_user(module_dir, path, SANDBOXED, bound=bound, mapped=False) == refusal(path, reason)
    assert entries(tree) == before
    if made != "new":
        # Outside the namespace the same open is refused as a plant.
        assert opened_by_user(module_dir, path, SANDBOXED, sandboxed=False, bound=bound) == refusal(
            path, f"{path} belongs to another user, and anybody who may write {os.path.dirname(path)} could have put "
                  "it there: keep the database where only root or this user may make names")


def test_a_users_database_in_its_own_directory_opens_where_the_namespace_maps_nobody(tmp_path, module_dir):
    # Neither the directory nor the database is the user's by its owner there, but both are the
    # same unmapped user's: the database opens as one of another user's in that user's directory.
    if not os.path.isdir(ELSEWHERE):
        pytest.skip(f"no {ELSEWHERE} here")
    tree = directory_of(0, tmp_path / "tree", 0o755)
    directory_of(SANDBOXED, tree / "own", 0o700)
    path, bound = f"{ELSEWHERE}/own/shop.db", (tree, ELSEWHERE)
    assert opened_by_user(module_dir, path, SANDBOXED, sandboxed=False, bound=bound) == "opened"
    assert opened_by_user(module_dir, path, SANDBOXED, bound=bound, mapped=False) == "opened"


def opened_in_roots_namespace(module_dir, path, uid_map, gid_map, uid=0):
    """What `ve.Commerce(path)` says as the user `uid` (root unless given, else in its own group
    alone) in a user namespace of its own whose maps of users and groups are `uid_map` and `gid_map`
    (each a list of ranges: inside, outside, count), which root writes from outside as it waits."""
    user = as_user(uid)
    command = ["unshare", "--user", sys.executable, "-c", OPEN, module_dir, path, "wait"]
    if uid != 0:
        command = ["setpriv", f"--reuid={uid}", f"--regid={user['group']}", "--clear-groups", *command]
    child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, cwd=user["cwd"])
    try:
        first = child.stdout.readline()
        if first != "ready\n":
            said(subprocess.CompletedProcess(child.args, child.wait(timeout=DEADLINE), first, child.stderr.read()))
        for name, ranges in (("uid_map", uid_map), ("gid_map", gid_map)):
            try:
                with open(f"/proc/{child.pid}/{name}", "w") as written:
                    written.write("".join(f"{inside} {outside} {count}\n" for inside, outside, count in ranges))
            except OSError as error:  # a container whose own map leaves out an id of these
                pytest.skip(f"no {name} of {ranges} here: {error}")
        child.stdin.write("\n")
        child.stdin.flush()
        answer = child.stdout.readline()
        assert finish(child) == 0, child.stderr.read()
        return json.loads(answer)
    finally:
        end_all([child])
        for stream in (child.stdout, child.stderr):
            stream.close()


# The map of a namespace of root's that maps root alone, as `unshare --user --map-root-user` run by
# root writes it, for users and groups alike.
ROOT_ALONE = [(0, 0, 1)]


# The directory of root's database, nobody's sticky one or one nogroup may write -> whether the
# namespace maps nobody and nogroup -> why the open is refused.
@pytest.mark.parametrize("place, maps_nobody, reason", [
    ("nobodys", False, UNMAPPED_OWNER.format(may="rename or remove the files in it")),
    ("nobodys", True, "belongs to another user, who may rename or remove the files in it: keep the database in a "
                      "directory root or this user owns"),
    ("nogroups", False, UNMAPPED_GROUP),
    ("nogroups", True, f"the members of group {NOGROUP} may rename or remove the files in {{dir}}, and this user is "
                       "not one of them: give it the sticky bit or narrower write access"),
], ids=["nobodys-unmapped", "nobodys-mapped", "nogroups-unmapped", "nogroups-mapped"])
def test_roots_namespace_tells_a_user_or_group_it_does_not_map_from_nobody_mapped(
        tmp_path, module_dir, place, maps_nobody, reason):
    # Root in a namespace of its own that maps root alone, or nobody and nogroup as well: mapped,
    # they are another user and group like any other; unmapped, whoever shows as the same ids may
    # be anybody outside, and the refusal says the namespace does not map them.
    if place == "nobodys":
        directory = directory_of(OTHER, tmp_path / "shared", 0o1777)
        reason = f"{directory} {reason}"
    else:
        directory = directory_of(0, tmp_path / "team", 0o775)
        os.chown(directory, -1, NOGROUP)
        reason = reason.format(dir=directory)
    path = str(directory / "shop.db")
    users, groups = ROOT_ALONE, ROOT_ALONE
    if maps_nobody:
        users, groups = users + [(OTHER, OTHER, 1)], groups + [(NOGROUP, NOGROUP, 1)]
    assert opened_in_roots_namespace(module_dir, path, users, groups) == refusal(path, reason)
    assert os.listdir(directory) == []


# The directory of the user's database, another user's sticky one or its own -> why the open is
# refused.
@pytest.mark.parametrize("owner, mode, reason", [
    (ANOTHER, 0o1777, "belongs to another user, who may rename or remove the files in it, and this user namespace "
                      "does not map this process's own user: open the database outside this user namespace, or in "
                      "one that maps it"),
    (SANDBOXED, 0o700, UNMAPPED_OPENER.format(may="put something of their own in place of a database made there")),
], ids=["another-users-shared-directory", "its-own-directory"])
def test_a_namespace_that_maps_root_and_another_user_but_not_the_user_tells_it_so(
        tmp_path, module_dir, owner, mode, reason):
    # Root maps root and another user in the user's namespace, but not the user: that user's
    # directory is another user's as ever, but the user's own shows as every unmapped owner's
    # does, and the refusal says the namespace does not map the user.
    os.chmod(tmp_path, 0o755)
    directory = directory_of(owner, tmp_path / "directory", mode)
    path = str(directory / "shop.db")
    maps = ROOT_ALONE + [(ANOTHER, ANOTHER, 1)]
    said = opened_in_roots_namespace(module_dir, path, maps, maps, uid=SANDBOXED)
    assert said == refusal(path, f"{directory} {reason}")
    assert os.listdir(directory) == []


# A user of its own who plants companions, which the namespace does not map.
THIRD = 4195


def roots_database_beside_planted(tmp_path, planted):
    """Root's database alone in a shared sticky directory of root's, beside an empty companion of
    each suffix of `planted` that THIRD planted and anybody may write: the database's path and its
    directory."""
    os.chmod(tmp_path, 0o755)
    shared = directory_of(0, tmp_path / "shared", 0o1777)
    made = directory_of(0, tmp_path / "made", 0o700)
    engine_database(str(made / "shop.db"))
    path = str(shared / "shop.db")
    os.rename(made / "shop.db", path)
    os.chmod(path, 0o666)
    for suffix in planted:
        with open(path + suffix, "wb"):
            pass
        os.chown(path + suffix, THIRD, THIRD)
        os.chmod(path + suffix, 0o666)
    return path, shared


@pytest.mark.parametrize("planted", [["-wal", "-shm"], ["-journal"], []], ids=["wal-and-shm", "journal", "none"])
def test_companions_another_user_planted_are_refused_in_a_namespace_that_does_not_map_the_user(
        tmp_path, module_dir, planted):
    # Another user planted companions beside root's database in a shared sticky directory of
    # root's. In a namespace where root maps root alone, the
    # planter and the user show as the same overflow user: the companions are refused as they are
    # outside, saying why they may be another user's, and nothing changes. Those the user's open
    # makes itself are its own there, whatever owner they show.
    path, shared = roots_database_beside_planted(tmp_path, planted)
    before = entries(shared)
    inside = opened_in_roots_namespace(module_dir, path, ROOT_ALONE, ROOT_ALONE, uid=SANDBOXED)
    if not planted:
        assert (inside, opened_by_user(module_dir, path, SANDBOXED, sandboxed=False)) == ("opened", "opened")
        return
    companion = path + planted[0]
    assert inside == refusal(path, f"{companion} may belong to another user, and anybody who may write {shared} could "
                                   "have put it there, and this user namespace does not map this process's own user: "
                                   "open the database outside this user namespace, or in one that maps it")
    assert entries(shared) == before
    assert opened_by_user(module_dir, path, SANDBOXED, sandboxed=False) == refusal(
        path, f"{companion} belongs to another user, and anybody who may write {shared} could have put it there: "
              "keep the database where only root or this user may make names")
