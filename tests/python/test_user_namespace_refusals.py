"""An open in a user namespace, where every user and group the namespace does not map shows as the
kernel's overflow id: a directory such a user owns, or such a group may write, is refused as
another user's or an outside group's is, since the owner may be anybody outside, and the refusal
says that the namespace does not map them and that the database opens outside it or in a namespace
that maps them; a user or group the namespace does map, nobody (65534) among them, is told apart as
ever. A user's own `unshare --user --map-root-user`, where root's directories are such, is refused
at /tmp and at root's directories elsewhere, makes nothing, and opens the same name outside. Each
party runs as a user of its own, so these run as root only."""
import json
import os
import pathlib
import subprocess
import sys
import tempfile

import pytest

from file_layer_support import DEADLINE, PREFIX, end_all, finish
from test_other_users import OTHER, as_user, module_dir, tmp_path  # noqa: F401 (the fixtures the parties use)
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


def opened_by_user(module_dir, path, uid, extra_groups=(), sandboxed=True, bound=None):
    """What `ve.Commerce(path)` says as the user `uid` (in its own group and `extra_groups`), in
    `unshare --user --map-root-user` where `sandboxed` says so; where `bound` is given, with the
    directory bound[0] bound at bound[1] in a mount namespace root makes for it."""
    user = as_user(uid, extra_groups)
    groups = f"--groups={','.join(map(str, extra_groups))}" if extra_groups else "--clear-groups"
    command = ["setpriv", f"--reuid={user['user']}", f"--regid={user['group']}", groups,
               *(["unshare", "--user", "--map-root-user"] if sandboxed else []),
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
    if top == "/tmp":
        tree, bound = request.getfixturevalue("in_tmp"), None
    elif not os.path.isdir(top):
        pytest.skip(f"no {top} here")
    else:
        tree, bound = directory_of(0, tmp_path / "tree", mode), (tmp_path / "tree", top)
    own = directory_of(SANDBOXED, tree / "own", 0o700)
    path = str(pathlib.Path(top if bound else tree, database))
    assert opened_by_user(module_dir, path, SANDBOXED, extra_groups, bound=bound) == refusal(path, reason)
    assert (os.listdir(tree), os.listdir(own)) == (["own"], [])
    if database.startswith("own/"):
        assert opened_by_user(module_dir, path, SANDBOXED, extra_groups, sandboxed=False, bound=bound) == "opened"


def opened_in_roots_namespace(module_dir, path, uid_map, gid_map):
    """What `ve.Commerce(path)` says as root in a user namespace of its own whose maps of users and
    groups are `uid_map` and `gid_map` (each a list of ranges: inside, outside, count), which root
    writes from outside as it waits."""
    child = subprocess.Popen(["unshare", "--user", sys.executable, "-c", OPEN, module_dir, path, "wait"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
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
