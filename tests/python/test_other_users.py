"""Another local user beside this user's databases and temporaries: empty companions planted
beside a database are refused or left unadopted, a database shared with a group opens for each
member in either order, and nothing the other user does in a shared temporary directory (the
companions of every new entry raced into place, names taken ahead) makes a ":memory:" open fail
or puts a row where that user can read it. Each party runs as a user of its own, so these run as
root only."""
import hashlib
import json
import os
import pwd
import shutil
import stat
import tempfile

import pytest

import velmora_embedded as ve

from file_layer_support import DEADLINE, Lines, finish, leaks, temporaries
from test_opening_leftovers import PREFIX, start

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="only root runs each party as a user of its own")

VICTIM = 1  # daemon
OTHER = 65534  # nobody, whose primary group is nogroup
# The text of the rows the victim writes: no file the other user can read may hold it.
SECRET = "VICTIM-ROW-5f3a9c"


def as_user(uid, extra_groups=()):
    """How a child runs as the user `uid`: in its primary group and `extra_groups` alone, from a
    directory anyone may enter."""
    return dict(user=uid, group=pwd.getpwuid(uid).pw_gid, extra_groups=list(extra_groups), cwd="/")


def groups_of(uid):
    return {pwd.getpwuid(uid).pw_gid}


@pytest.fixture(scope="module")
def module_dir():
    """A directory every user may read, holding the module: the build's may lie below one that
    only root may enter."""
    place = tempfile.mkdtemp(prefix="velmora_module_")
    os.chmod(place, 0o755)
    target = os.path.join(place, os.path.basename(ve.__file__))
    try:
        os.link(ve.__file__, target)
    except OSError:
        shutil.copy(ve.__file__, target)
    if not os.stat(target).st_mode & stat.S_IROTH:
        os.unlink(target)  # a link shares the build's mode, which stays as it is
        shutil.copy(ve.__file__, target)
        os.chmod(target, 0o755)
    yield place
    shutil.rmtree(place)


@pytest.fixture
def party(module_dir, tmp_path):
    """Starts `script` as the user `uid` (once it has printed "ready"), with `env` added to its
    environment; every child started so is ended with the test."""
    os.chmod(tmp_path, 0o755)  # the parties reach the directories below it
    children = []

    def begin(script, uid, extra_groups=(), **env):
        child = start(script, dict(os.environ, HOME="/", **env), module_dir, **as_user(uid, extra_groups))
        children.append(child)
        return child, Lines(child)

    yield begin
    for child in children:
        if child.poll() is None:
            child.kill()
        child.wait(timeout=DEADLINE)


def run_as(party, script, uid, **env):
    child, lines = party(script, uid, **env)
    assert lines.until(None) == []
    assert finish(child) == 0


def sticky_directory(tmp_path, name):
    """A directory every user may write to, each removing only their own names, as /tmp is."""
    directory = tmp_path / name
    directory.mkdir()
    os.chmod(directory, 0o1777)
    return directory


# Opens `name` `opens` times, writes a row whose text begins with `secret` to each database it
# opens, and reports each open: "written", or "refused" with the error's text (as JSON); then
# "holding", and holds every database until its stdin ends.
OPENS = """
import json, sys, velmora_embedded as ve
print("ready", flush=True)
held = []
for n in range({opens}):
    try:
        commerce = ve.Commerce({name!r})
    except RuntimeError as error:
        print("refused", json.dumps(str(error)), flush=True)
        continue
    commerce.inventory.create_item(f"{secret}-{{n}}", "Widget", None, None, 4.0)
    held.append(commerce)
    print("written", flush=True)
print("holding", flush=True)
sys.stdin.read()
"""

# Makes each of `paths` empty and writable by everyone, as another user may in a shared directory.
PLANT = """
import os
for path in {paths!r}:
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    os.fchmod(fd, 0o666)
    os.close(fd)
print("ready", flush=True)
"""


def state(directory):
    """Every name in `directory` with its owner, mode and content."""
    found = {}
    for name in os.listdir(directory):
        st = os.lstat(directory / name)
        with open(directory / name, "rb") as f:
            found[name] = (st.st_uid, st.st_mode, hashlib.sha256(f.read()).hexdigest())
    return found


@pytest.mark.parametrize("database", ["new", "existing-closed"])
@pytest.mark.parametrize("planted", [["-wal"], ["-shm"], ["-wal", "-shm"]], ids=["wal", "shm", "wal-and-shm"])
def test_companions_another_user_planted_are_refused_or_never_adopted(tmp_path, party, planted, database):
    shared = sticky_directory(tmp_path, "shared")
    path = str(shared / "shop.db")
    if database == "existing-closed":
        victim, lines = party(OPENS.format(name=path, opens=1, secret="EARLIER"), VICTIM)
        assert lines.until("holding") == ["written"]
        assert finish(victim) == 0
        assert os.listdir(shared) == ["shop.db"]  # its last close took its -wal and -shm
    companions = [path + suffix for suffix in planted]
    run_as(party, PLANT.format(paths=companions), OTHER)
    before = state(shared)

    victim, lines = party(OPENS.format(name=path, opens=1, secret=SECRET), VICTIM)
    (answer,) = lines.until("holding")
    if answer.startswith("refused "):
        # The reason names the companion; what follows its name is the engine's to word.
        message = json.loads(answer[len("refused "):])
        assert any(message.startswith(f"{PREFIX}unable to open database file {path}: {companion}")
                   for companion in companions), message
        assert state(shared) == before  # nothing written, nothing made
    else:
        assert answer == "written"

    def never_adopted(when):
        for companion in companions:  # still the other user's empty file
            st = os.lstat(companion)
            assert (st.st_uid, st.st_size) == (OTHER, 0), (when, companion)
        assert leaks(shared, SECRET, OTHER, groups_of(OTHER)) == [], when

    never_adopted("while the victim holds it")
    assert finish(victim) == 0
    never_adopted("after the victim closed it")


# Opens the database at `path`, writes the row `row`, and then, for each line that comes, reports
# which of `rows` it sees (with a fresh read); holds the database until its stdin ends.
MEMBER = """
import sys, velmora_embedded as ve
try:
    commerce = ve.Commerce({path!r})
    commerce.inventory.create_item({row!r}, "Widget", None, None, 4.0)
except RuntimeError as error:
    print(error, flush=True)
    raise
print("ready", flush=True)
for _ in sys.stdin:
    print(" ".join(sku for sku in {rows!r} if commerce.inventory.get_stock(sku) is not None), flush=True)
"""


@pytest.mark.parametrize("first", ["owner", "member"], ids=["owner-first", "member-first"])
def test_a_database_shared_with_a_group_opens_for_each_member_in_either_order(tmp_path, party, first):
    # The member belongs to the database file's group by the system's user database (it is the
    # member's primary group); the owner is in it too, or it could not open the companions that
    # the member made.
    owner, member = VICTIM, OTHER
    group = pwd.getpwuid(member).pw_gid
    in_group = {owner: [group], member: []}
    shared = tmp_path / "group"
    shared.mkdir()
    os.chown(shared, owner, group)
    os.chmod(shared, 0o2770)  # what is made inside belongs to the group
    path = str(shared / "shop.db")
    rows = ["SETUP", "OWNER-ROW", "MEMBER-ROW"]
    made, _ = party(MEMBER.format(path=path, row="SETUP", rows=rows), owner, in_group[owner])
    assert finish(made) == 0
    os.chmod(path, 0o660)  # the owner shares it with the group
    assert os.stat(path).st_gid == group
    assert os.listdir(shared) == ["shop.db"]

    order = [(owner, "OWNER-ROW"), (member, "MEMBER-ROW")]
    if first == "member":
        order.reverse()
    holders = [party(MEMBER.format(path=path, row=row, rows=rows), uid, in_group[uid]) for uid, row in order]
    for child, lines in holders:  # each sees the other's row, the one opened first too
        child.stdin.write("look\n")
        child.stdin.flush()
        assert lines.next() == " ".join(rows)
    for child, _ in holders:
        assert finish(child) == 0


# Watches `top` and every directory below it that it may enter, and at once makes "<entry>-wal" and
# "<entry>-shm" (empty, writable by everyone) for every entry made there: inotify through libc.
WATCHER = r"""
import ctypes, os, struct
libc = ctypes.CDLL(None, use_errno=True)
IN_MOVED_TO, IN_CREATE, IN_ISDIR = 0x80, 0x100, 0x40000000
inotify = libc.inotify_init1(0)
watched = dict()

def plant(path):
    for suffix in ("-wal", "-shm"):
        try:
            fd = os.open(path + suffix, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
            os.fchmod(fd, 0o666)
            os.close(fd)
        except OSError:
            pass

def watch(directory):
    wd = libc.inotify_add_watch(inotify, os.fsencode(directory), IN_CREATE | IN_MOVED_TO)
    if wd < 0:
        return
    watched[wd] = directory
    try:
        names = os.listdir(directory)
    except OSError:
        return
    for name in names:  # what was made before the watch
        path = os.path.join(directory, name)
        if os.path.isdir(path) and not os.path.islink(path):
            watch(path)
        if not name.endswith(("-wal", "-shm")):
            plant(path)

watch({top!r})
print("ready", flush=True)
while True:
    events = os.read(inotify, 65536)
    at = 0
    while at < len(events):
        wd, mask, _, length = struct.unpack_from("iIII", events, at)
        name = events[at + 16:at + 16 + length].rstrip(b"\0").decode()
        at += 16 + length
        if name.endswith(("-wal", "-shm")):  # its own, and the companions made by their owner
            continue
        path = os.path.join(watched[wd], name)
        if mask & IN_ISDIR:
            watch(path)
        plant(path)
"""


def test_a_user_racing_companions_into_the_temporary_directory_fails_no_memory_open(tmp_path, party):
    shared = sticky_directory(tmp_path, "tmp")
    party(WATCHER.format(top=str(shared)), OTHER)
    victim, lines = party(OPENS.format(name=":memory:", opens=8, secret=SECRET), VICTIM, TMPDIR=str(shared))
    assert lines.until("holding") == ["written"] * 8
    assert leaks(shared, SECRET, OTHER, groups_of(OTHER)) == []
    assert finish(victim) == 0


# Takes the name `name` at the top of `top` ahead of the victim: as a directory everyone may write
# to, as a link to one, or as a file.
TAKE_AHEAD = """
import os
top, name, kind = {top!r}, {name!r}, {kind!r}
if kind == "file":
    fd = os.open(os.path.join(top, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    os.fchmod(fd, 0o666)
    os.close(fd)
else:
    directory = os.path.join(top, name if kind == "directory" else "elsewhere")
    os.mkdir(directory)
    os.chmod(directory, 0o777)
    if kind == "link":
        os.symlink("elsewhere", os.path.join(top, name))
print("ready", flush=True)
"""


@pytest.mark.parametrize("kind", ["directory", "link", "file"])
@pytest.mark.parametrize("name", [f"velmora-{VICTIM}", f"velmora_memdb_{VICTIM}.list"],
                         ids=["private-directory", "record-of-earlier-versions"])
def test_names_another_user_took_ahead_fail_no_memory_open_and_leak_nothing(tmp_path, party, name, kind):
    shared = sticky_directory(tmp_path, "tmp")
    run_as(party, TAKE_AHEAD.format(top=str(shared), name=name, kind=kind), OTHER)
    victim, lines = party(OPENS.format(name=":memory:", opens=3, secret=SECRET), VICTIM, TMPDIR=str(shared))
    assert lines.until("holding") == ["written"] * 3
    assert len(temporaries(shared)) >= 3
    assert leaks(shared, SECRET, OTHER, groups_of(OTHER)) == []
    if kind != "file":  # nothing of the victim's lies where the other user may rename or replace it
        theirs = shared / (name if kind == "directory" else "elsewhere")
        assert os.listdir(theirs) == []
    assert finish(victim) == 0
