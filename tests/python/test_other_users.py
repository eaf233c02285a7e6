"""Another local user beside this user's databases and temporaries: empty companions planted
beside a database are refused or left unadopted, a database shared with a group opens for each
member in either order and for a member by its process's credentials alone, and nothing the other
user does in a shared temporary directory (the companions of every new entry raced into place,
names taken ahead) makes a ":memory:" open fail or puts a row where that user can read it; what
holders killed in fallback directories left goes with a later open, and a private directory its
owner cannot use (a umask of 0277) fails no later open. Each party runs as a user of its own, so
these run as root only."""
import grp
import hashlib
import json
import os
import pwd
import shutil
import stat
import tempfile

import pytest

import velmora_embedded as ve

from file_layer_support import DEADLINE, OTHERS_PRELUDE, Lines, finish, leaks, temporaries
from test_opening_leftovers import HOLDER, PREFIX, killed, start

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
PLANT = OTHERS_PRELUDE + """
for path in {paths!r}:
    assert plant(path), path
print("ready", flush=True)
"""


def database_moved_into(party, directory, uid, mode=0o600, group=-1):
    """A database the user `uid` made, wrote a row ("EARLIER-0") to and closed in a directory only
    it may write, so that nothing stays beside it, then moved with the mode `mode` and the group
    `group` into `directory`, as a copied database arrives with no companion. Its path."""
    private = directory.parent / f"{directory.name}-made"
    private.mkdir()
    os.chown(private, uid, -1)
    os.chmod(private, 0o700)
    made = str(private / "shop.db")
    maker, lines = party(OPENS.format(name=made, opens=1, secret="EARLIER"), uid)
    assert lines.until("holding") == ["written"]
    assert finish(maker) == 0
    path = str(directory / "shop.db")
    os.rename(made, path)
    os.chown(path, -1, group)
    os.chmod(path, mode)
    return path


# The companions that stay beside a database after a clean close where somebody who may not write
# the database may create names: the engine made them, and no close frees their names.
KEPT = ("-journal", "-shm", "-wal")


def beside(directory):
    """Every name in `directory` with its owner, its mode and its size, but for shared memory (whose
    size is SQLite's to choose)."""
    found = {}
    for name in os.listdir(directory):
        st = os.lstat(os.path.join(directory, name))
        found[name] = (st.st_uid, stat.S_IMODE(st.st_mode), None if name.endswith("-shm") else st.st_size)
    return found


def kept_beside(path):
    """What `beside` shows where the companions of the database at `path` are kept: each its
    owner's with its mode, the log and the journal empty."""
    st = os.stat(path)
    name = os.path.basename(path)
    found = {name: (st.st_uid, stat.S_IMODE(st.st_mode), st.st_size)}
    for suffix in KEPT:
        found[name + suffix] = (st.st_uid, stat.S_IMODE(st.st_mode), None if suffix == "-shm" else 0)
    return found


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
        # In the shared directory its companions would stay, the victim's: nothing could be planted.
        database_moved_into(party, shared, VICTIM)
        assert os.listdir(shared) == ["shop.db"]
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


def group_directory(tmp_path, owner, group):
    """A directory of `owner`'s that the members of `group` may write, what is made inside
    belonging to the group."""
    directory = tmp_path / "group"
    directory.mkdir()
    os.chown(directory, owner, group)
    os.chmod(directory, 0o2770)
    return directory


def unlisted_group():
    """A group id the system's user database gives to nobody, as primary group or as member: a
    process holds it by its credentials alone."""
    listed = {g.gr_gid for g in grp.getgrall()} | {p.pw_gid for p in pwd.getpwall()}
    return next(gid for gid in range(4242, 65534) if gid not in listed)


def seen(holder):
    """Which rows the MEMBER `holder` sees now."""
    child, lines = holder
    child.stdin.write("look\n")
    child.stdin.flush()
    return lines.next()


@pytest.mark.parametrize("first", ["owner", "member"], ids=["owner-first", "member-first"])
def test_a_database_shared_with_a_group_opens_for_each_member_in_either_order(tmp_path, party, first):
    # The member belongs to the database file's group by the system's user database (it is the
    # member's primary group); the owner is in it too, or it could not open the companions that
    # the member made.
    owner, member = VICTIM, OTHER
    group = pwd.getpwuid(member).pw_gid
    in_group = {owner: [group], member: []}
    shared = group_directory(tmp_path, owner, group)
    path = str(shared / "shop.db")
    rows = ["SETUP", "OWNER-ROW", "MEMBER-ROW"]
    made, _ = party(MEMBER.format(path=path, row="SETUP", rows=rows), owner, in_group[owner])
    assert finish(made) == 0
    # The group may create names here but may not write the database yet: what the engine made
    # beside it stays.
    assert beside(shared) == kept_beside(path)
    os.chmod(path, 0o660)  # the owner shares the database file alone with the group
    assert os.stat(path).st_gid == group

    order = [(owner, "OWNER-ROW"), (member, "MEMBER-ROW")]
    if first == "member":
        order.reverse()
    holders = [party(MEMBER.format(path=path, row=row, rows=rows), uid, in_group[uid]) for uid, row in order]
    for holder in holders:  # each sees the other's row, the one opened first too
        assert seen(holder) == " ".join(rows)
    for child, _ in holders:
        assert finish(child) == 0


@pytest.mark.parametrize("membership", ["user-database", "credentials"])
def test_a_member_of_a_shared_databases_group_opens_it_first_however_it_became_one(tmp_path, party, membership):
    # By credentials the group is only in the member's process (a service manager's supplementary
    # group, a container's gid): the user database tells nothing of it. The owner is a member so too.
    owner, member = VICTIM, OTHER
    group = pwd.getpwuid(member).pw_gid if membership == "user-database" else unlisted_group()
    in_group = {owner: [group], member: [group] if membership == "credentials" else []}
    shared = group_directory(tmp_path, owner, group)
    path = database_moved_into(party, shared, owner, 0o660, group)  # nothing beside it yet
    rows = ["EARLIER-0", "MEMBER-ROW", "OWNER-ROW"]
    first = party(MEMBER.format(path=path, row="MEMBER-ROW", rows=rows), member, in_group[member])
    then = party(MEMBER.format(path=path, row="OWNER-ROW", rows=rows), owner, in_group[owner])
    for holder in (first, then):
        assert seen(holder) == " ".join(rows)
    for child, _ in (first, then):
        assert finish(child) == 0
    again = party(MEMBER.format(path=path, row="MEMBER-AGAIN", rows=rows + ["MEMBER-AGAIN"]), member, in_group[member])
    assert seen(again) == " ".join(rows + ["MEMBER-AGAIN"])
    assert finish(again[0]) == 0


# Watches `top` and every directory below it that it may enter, and at once makes "<entry>-wal" and
# "<entry>-shm" (empty, writable by everyone) for every entry made there: inotify through libc.
WATCHER = OTHERS_PRELUDE + r"""
watched = dict()

def plant_companions(path):
    for suffix in ("-wal", "-shm"):
        plant(path + suffix)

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
            plant_companions(path)

watch({top!r})
print("ready", flush=True)
while True:
    for wd, mask, name in events():
        if name.endswith(("-wal", "-shm")):  # its own, and the companions made by their owner
            continue
        path = os.path.join(watched[wd], name)
        if mask & IN_ISDIR:
            watch(path)
        plant_companions(path)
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
TAKE_AHEAD = OTHERS_PRELUDE + """
top, name, kind = {top!r}, {name!r}, {kind!r}
if kind == "file":
    assert plant(os.path.join(top, name))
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


@pytest.mark.parametrize("own_name", ["free-again", "still-taken"])
def test_what_holders_killed_in_fallback_directories_left_goes_with_a_later_open(tmp_path, party, own_name):
    # While another user holds this user's own name, each process makes a fallback directory of
    # its own; a later open, in the own directory once it is free again or in a fallback, sweeps
    # them all.
    shared = sticky_directory(tmp_path, "tmp")
    own = shared / f"velmora-{VICTIM}"
    run_as(party, TAKE_AHEAD.format(top=str(shared), name=own.name, kind="directory"), OTHER)

    def fallbacks():
        return sorted(name for name in os.listdir(shared) if name.startswith(own.name + "-"))

    holders = [party(HOLDER, VICTIM, TMPDIR=str(shared)) for _ in range(3)]  # all alive: none sweeps another
    pids = [killed(child) for child, _ in holders]
    assert len(fallbacks()) == 3
    for pid in pids:
        assert len(temporaries(shared, pid)) == 3, pid  # a database with its -wal and -shm
    if own_name == "free-again":
        shutil.rmtree(own)  # the other user leaves
    later, lines = party(OPENS.format(name=":memory:", opens=1, secret=SECRET), VICTIM, TMPDIR=str(shared))
    assert lines.until("holding") == ["written"]
    assert finish(later) == 0
    assert {pid: temporaries(shared, pid) for pid in pids} == {pid: [] for pid in pids}
    if own_name == "free-again":
        assert (fallbacks(), os.listdir(own)) == ([], [])
    else:
        (left,) = fallbacks()  # the later process's own, emptied by its close
        assert os.listdir(shared / left) == []


def with_umask(umask, script):
    return f"import os\nos.umask({umask:#o})\n" + script


def private_directories(top):
    """The owner and mode of each directory below `top` that holds temporaries behind ":memory:"."""
    return {(os.lstat(directory).st_uid, stat.S_IMODE(os.lstat(directory).st_mode))
            for directory in {os.path.dirname(path) for path in temporaries(top)}}


@pytest.mark.parametrize("unusable", ["umask-0277", "mode-0500", "mode-0600"])
def test_a_private_directory_its_owner_cannot_use_fails_no_memory_open(tmp_path, party, unusable):
    # A process run once under a umask that leaves its owner no write to what it makes, or a
    # directory of the user's own left with no write or no search for it: a later ":memory:" open
    # under an ordinary umask works all the same. Root may use any directory, so the user is not root.
    shared = sticky_directory(tmp_path, "tmp")
    own = shared / f"velmora-{VICTIM}"
    if unusable == "umask-0277":
        first, lines = party(with_umask(0o277, OPENS.format(name=":memory:", opens=1, secret=SECRET)), VICTIM,
                             TMPDIR=str(shared))
        assert lines.until("holding") == ["written"]
        assert private_directories(shared) == {(VICTIM, 0o700)}
        assert finish(first) == 0
    else:
        own.mkdir()
        os.chown(own, VICTIM, pwd.getpwuid(VICTIM).pw_gid)
        os.chmod(own, int(unusable[len("mode-"):], 8))
    for _ in range(2):  # each a process of its own
        later, lines = party(with_umask(0o022, OPENS.format(name=":memory:", opens=2, secret=SECRET)), VICTIM,
                             TMPDIR=str(shared))
        assert lines.until("holding") == ["written"] * 2
        assert private_directories(shared) == {(VICTIM, 0o700)}
        assert leaks(shared, SECRET, OTHER, groups_of(OTHER)) == []
        assert finish(later) == 0
