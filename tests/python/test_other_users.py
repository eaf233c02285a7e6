"""Another local user beside this user's databases and temporaries: empty companions planted
beside a database are refused or left unadopted, a database shared with a group opens for each
member in either order and for a member by its process's credentials alone, and nothing the other
user does in a shared temporary directory (the companions of every new entry raced into place,
names taken ahead) makes a ":memory:" open fail or puts a row where that user can read it; what
holders killed in fallback directories left goes with a later open, and a private directory its
owner cannot use (a umask of 0277 or 0777, a mode of 0000) fails no later open. Where another user
may rename the database's files (everybody may write the directory and it has no sticky bit, or it
is another user's) the open is refused, a database put in place of the owner's included; a log
another user swaps in at the open, a companion hard-linked to another file (the owner's, or root's
at root's open, left as it was), a private file of the opener's renamed to a companion's name by
whoever may rename the directory's entries (left as it was, while SQLite's own kept companions
follow the database's mode), another user's read locks at a second open, a reader's first open
and a group the owner's process is not in neither hand rows to anybody nor stop the owner, and the
refusals of a linked or renamed companion, of a reader's open over still private companions and of
a writer who may not make the missing log say what helps. Each party runs as a user of its own, so
these run as root only."""
import collections
import gc
import grp
import hashlib
import json
import os
import pathlib
import pwd
import shutil
import sqlite3
import stat
import tempfile
import threading

import pytest

import velmora_embedded as ve

from file_layer_support import DEADLINE, OTHERS_PRELUDE, Lines, end_all, finish, kernel_setting, leaks, temporaries
from test_opening_leftovers import HOLDER, PREFIX, killed, start

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="only root runs each party as a user of its own")

VICTIM = 1  # daemon
OTHER = 65534  # nobody, whose primary group is nogroup
# The text of the rows the victim writes: no file the other user can read may hold it.
SECRET = "VICTIM-ROW-5f3a9c"


def as_user(uid, extra_groups=()):
    """How a child runs as the user `uid`: in its primary group and `extra_groups` alone, from a
    directory anyone may enter. A user id the machine has no entry for (one a single test runs
    as) runs in the group of the same id."""
    try:
        group = pwd.getpwuid(uid).pw_gid
    except KeyError:
        group = uid
    return dict(user=uid, group=group, extra_groups=list(extra_groups), cwd="/")


def groups_of(uid):
    return {pwd.getpwuid(uid).pw_gid}


def passable_by_everyone(path):
    """Whether everybody may pass through every directory from / down to `path`."""
    path = os.path.realpath(path)
    while True:
        if not os.stat(path).st_mode & stat.S_IXOTH:
            return False
        if path == "/":
            return True
        path = os.path.dirname(path)


def parties_base():
    """Where the parties' module and directories go: the temporary directory where everybody may
    pass through it, else /tmp (a per-user TMPDIR of mode 0700 stops every party but root at
    its door); None where neither will do."""
    for top in (tempfile.gettempdir(), "/tmp"):
        if os.path.isdir(top) and passable_by_everyone(top) and os.access(top, os.W_OK):
            return top
    return None


PARTIES_BASE = parties_base()


@pytest.fixture
def tmp_path():
    """A directory removed when the test ends, below PARTIES_BASE where there is one, so that each
    party may reach what the test makes in it."""
    with tempfile.TemporaryDirectory(prefix="velmora_test_", dir=PARTIES_BASE) as path:
        yield pathlib.Path(path)


@pytest.fixture(scope="module")
def module_dir():
    """A directory every user may read, holding the module: the build's may lie below one that
    only root may enter."""
    if PARTIES_BASE is None:
        pytest.skip("no directory that every user may pass through, for the parties' module")
    place = tempfile.mkdtemp(prefix="velmora_module_", dir=PARTIES_BASE)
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
    # The commands module beside it, as pip and the build put it (python3 -m velmora_files).
    commands = os.path.join(os.path.dirname(ve.__file__), "velmora_files.py")
    shutil.copy(commands, place)
    os.chmod(os.path.join(place, "velmora_files.py"), 0o644)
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
    end_all(children)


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


def database_moved_into(party, directory, uid, mode=0o600, group=-1, made_in=None):
    """A database the user `uid` made, wrote a row ("EARLIER-0") to and closed in a directory only
    it may write (made in `made_in`, by default beside `directory`), so that nothing stays beside
    it, then moved with the mode `mode` and the group `group` into `directory`, as a copied
    database arrives with no companion. Its path."""
    private = directory.parent / f"{directory.name}-made" if made_in is None else \
        pathlib.Path(tempfile.mkdtemp(prefix=f"{directory.name}-made-", dir=made_in))
    private.mkdir(exist_ok=made_in is not None)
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
        # The index the owner kept is still the owner's alone: the member may not read it, so
        # nothing proves it SQLite's, and nothing beside it is removed or used. The owner's open
        # gives the companions the database's mode.
        before = state(shared)
        assert open_and_write(party, path, ["MEMBER-ROW"], member) in {unreadable_companion_refusal(path, suffix)
                                                                        for suffix in ("-wal", "-shm")}
        assert state(shared) == before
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
    # them all, and the close of its last database removes its own fallback.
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
    assert fallbacks() == []
    if own_name == "free-again":
        assert os.listdir(own) == []


def test_a_fallback_directory_goes_with_the_close_of_the_last_database_in_it(tmp_path, monkeypatch):
    # Root's own name taken by another user: this process's databases share one fallback directory,
    # which stays while any of them is open and goes with the last, and a later open makes another.
    shared = sticky_directory(tmp_path, "tmp")
    taken = shared / f"velmora-{os.geteuid()}"
    taken.mkdir()
    os.chown(taken, OTHER, -1)
    monkeypatch.setenv("TMPDIR", str(shared))

    def fallbacks():
        return sorted(name for name in os.listdir(shared) if name.startswith(taken.name + "-"))

    first, second = ve.Commerce(":memory:"), ve.Commerce(":memory:")
    (made,) = fallbacks()
    del first
    gc.collect()
    assert (fallbacks(), len(os.listdir(shared / made))) == ([made], 3)  # the second's database, -wal and -shm
    del second
    gc.collect()
    assert fallbacks() == []
    again = ve.Commerce(":memory:")
    assert len(fallbacks()) == 1
    del again
    gc.collect()
    assert (fallbacks(), os.listdir(taken)) == ([], [])


def with_umask(umask, script):
    return f"import os\nos.umask({umask:#o})\n" + script


def private_directories(top):
    """The owner and mode of each directory below `top` that holds temporaries behind ":memory:"."""
    return {(os.lstat(directory).st_uid, stat.S_IMODE(os.lstat(directory).st_mode))
            for directory in {os.path.dirname(path) for path in temporaries(top)}}


def victims_directories(top):
    """The mode of each directory of the victim's at the top of `top`, by its name."""
    return {name: stat.S_IMODE(os.lstat(top / name).st_mode) for name in os.listdir(top)
            if os.lstat(top / name).st_uid == VICTIM and stat.S_ISDIR(os.lstat(top / name).st_mode)}


@pytest.mark.parametrize("unusable", ["umask-0277", "umask-0777", "mode-0500", "mode-0600", "mode-0000",
                                      "fallback-mode-0000"])
def test_a_private_directory_its_owner_cannot_use_fails_no_memory_open(tmp_path, party, unusable):
    # A process run under a umask that leaves its owner no write to what it makes (or nothing at
    # all) opens all the same; a directory of the user's own, or a fallback beside another user's
    # directory of its name, left with no write or no search for it is repaired or swept by a later
    # ":memory:" open under an ordinary umask, which works all the same. Root may use any
    # directory, so the user is not root.
    shared = sticky_directory(tmp_path, "tmp")
    own = shared / f"velmora-{VICTIM}"
    if unusable.startswith("umask-"):
        umask = int(unusable[len("umask-"):], 8)
        first, lines = party(with_umask(umask, OPENS.format(name=":memory:", opens=1, secret=SECRET)), VICTIM,
                             TMPDIR=str(shared))
        assert lines.until("holding") == ["written"]
        assert private_directories(shared) == {(VICTIM, 0o700)}
        assert finish(first) == 0
    else:
        left = own
        if unusable == "fallback-mode-0000":
            run_as(party, TAKE_AHEAD.format(top=str(shared), name=own.name, kind="directory"), OTHER)
            left = shared / f"{own.name}-Xq3v9Z"
        left.mkdir()
        os.chown(left, VICTIM, pwd.getpwuid(VICTIM).pw_gid)
        os.chmod(left, int(unusable[-4:], 8))
    for _ in range(2):  # each a process of its own
        later, lines = party(with_umask(0o022, OPENS.format(name=":memory:", opens=2, secret=SECRET)), VICTIM,
                             TMPDIR=str(shared))
        assert lines.until("holding") == ["written"] * 2
        assert private_directories(shared) == {(VICTIM, 0o700)}
        assert leaks(shared, SECRET, OTHER, groups_of(OTHER)) == []
        assert finish(later) == 0
    # A fallback goes with the close of its last database; the own directory stays.
    assert set(victims_directories(shared).values()) == (set() if unusable == "fallback-mode-0000" else {0o700})


# ---- where others may rename the database's files --------------------------------------------

# Opens the database at `path`, writes an item for each of `rows` and closes it: "written", or
# "failed" with the error's text (as JSON), at the open or at a write alike.
OPEN_AND_WRITE = """
import json, velmora_embedded as ve
print("ready", flush=True)
try:
    commerce = ve.Commerce({path!r})
    for sku in {rows!r}:
        commerce.inventory.create_item(sku, "Widget", None, None, 4.0)
    print("written", flush=True)
except Exception as error:
    print("failed", json.dumps(str(error)), flush=True)
"""


def open_and_write(party, path, rows, uid=VICTIM, extra_groups=(), umask=None):
    """What OPEN_AND_WRITE reports for `path` as the user `uid` (with `umask`, where one is given):
    "written", or the error's text."""
    script = OPEN_AND_WRITE.format(path=path, rows=rows)
    child, lines = party(script if umask is None else with_umask(umask, script), uid, extra_groups)
    (answer,) = lines.until(None)
    assert finish(child) == 0
    return answer if answer == "written" else json.loads(answer[len("failed "):])


# Runs the shell command on stdin's second line as a user pastes it into the shell named on its
# first, and says what it exited with and wrote to its standard error, as JSON.
RUN_COMMAND = """
import json, subprocess, sys
print("ready", flush=True)
shell = sys.stdin.readline().rstrip("\\n")
done = subprocess.run(sys.stdin.readline().rstrip("\\n"), shell=True, executable=shell, capture_output=True,
                      text=True)
print(json.dumps([done.returncode, done.stderr]), flush=True)
"""

# The shells a printed command is pasted into: bash, and the POSIX shell dash, Debian's /bin/sh.
SHELLS = ("/bin/bash", "/bin/dash")


def run_by(party, command, uid, extra_groups=(), shell="/bin/sh", **env):
    """What `command` exits with and writes to its standard error, pasted into `shell` as the user
    `uid` (in `extra_groups` too, with `env` added to its environment)."""
    child, lines = party(RUN_COMMAND, uid, extra_groups, **env)
    child.stdin.write(f"{shell}\n{command}\n")
    child.stdin.flush()
    done = json.loads(lines.next())
    assert finish(child) == 0
    return done


def run_as_printed_by(party, command, uid, extra_groups=(), shell="/bin/sh", **env):
    """Runs a refusal's `command` as run_by does: it must succeed and say nothing on its standard
    error."""
    assert run_by(party, command, uid, extra_groups, shell, **env) == [0, ""], command


def stored_skus(path):
    """The SKUs stored in the database at `path`, read by root with plain SQLite."""
    db = sqlite3.connect(path)
    try:
        assert db.execute("PRAGMA integrity_check").fetchone() == ("ok",)
        return {sku for (sku,) in db.execute("SELECT sku FROM inventory_items")}
    finally:
        db.close()


def everybody_may_write(tmp_path, name="shared"):
    """A directory everybody may write to with no sticky bit: anybody may rename or remove any name
    in it."""
    directory = tmp_path / name
    directory.mkdir()
    os.chmod(directory, 0o777)
    return directory


def renamable_refusal(path, directory):
    return (f"{PREFIX}unable to open database file {path}: anybody may rename or remove the files in "
            f"{os.path.realpath(directory)}: give it the sticky bit or narrower write access")


@pytest.mark.parametrize("database, reached", [
    ("existing", "directly"),
    ("existing", "through-a-link"),
    ("new", "directly"),
    ("everybodys", "directly"),
])
def test_a_directory_everybody_may_write_without_the_sticky_bit_is_refused_whatever_the_database(
        tmp_path, party, database, reached):
    # There no check of a file can hold: anybody may replace the database itself, a database
    # everybody may write included (the file found at the name may be anybody's by the next open).
    # The open is refused naming the directory as it is (links resolved), and nothing is made or
    # written.
    shared = everybody_may_write(tmp_path)
    if database != "new":
        database_moved_into(party, shared, VICTIM, 0o666 if database == "everybodys" else 0o600)
    if reached == "through-a-link":
        os.symlink(shared.name, tmp_path / "link")
    path = str((tmp_path / "link" if reached == "through-a-link" else shared) / "shop.db")
    before = state(shared)
    assert open_and_write(party, path, [SECRET]) == renamable_refusal(path, shared)
    assert state(shared) == before


def sticky_directory_of(tmp_path, owner):
    """A directory everybody may write with the sticky bit, belonging to `owner`: the sticky bit
    keeps everybody but a name's owner, root and the directory's owner from renaming it."""
    directory = tmp_path / f"sticky-of-{owner}"
    directory.mkdir()
    os.chown(directory, owner, -1)
    os.chmod(directory, 0o1777)
    return directory


def others_directory_refusal(path, directory):
    return (f"{PREFIX}unable to open database file {path}: {os.path.realpath(directory)} belongs to another user, "
            f"who may rename or remove the files in it: keep the database in a directory root or this user owns")


@pytest.mark.parametrize("database", ["new", "existing"])
@pytest.mark.parametrize("owner, opens", [(0, True), (VICTIM, True), (OTHER, False)],
                         ids=["roots", "the-openers", "another-users"])
def test_a_sticky_directory_everybody_may_write_serves_only_where_root_or_the_opener_owns_it(
        tmp_path, party, owner, opens, database):
    # The owner of a sticky directory may rename or remove every name in it, as nobody else but
    # root may: a directory of another user's is refused for a new database and an existing one
    # alike, and nothing is made or written there.
    directory = sticky_directory_of(tmp_path, owner)
    if database == "existing":
        database_moved_into(party, directory, VICTIM)
    path = str(directory / "shop.db")
    before = state(directory)
    answer = open_and_write(party, path, [SECRET])
    if opens:
        assert answer == "written"
        assert open_and_write(party, path, ["AGAIN"]) == "written"
        assert stored_skus(path) == {SECRET, "AGAIN"} | ({"EARLIER-0"} if database == "existing" else set())
    else:
        assert answer == others_directory_refusal(path, directory)
        assert state(directory) == before


# Puts the database `planted` (the other user's own) in the place of the database at `path`,
# whose file it first renames to `aside`.
RENAME_AND_PLANT = """
import os
os.rename({path!r}, {aside!r})
os.rename({planted!r}, {path!r})
print("ready", flush=True)
"""


@pytest.mark.parametrize("place", ["everybodys-without-the-sticky-bit", "sticky-of-another-user"])
def test_a_database_another_user_put_in_place_of_the_owners_gets_no_row(tmp_path, party, place):
    # Where another user may rename the owner's files, the refusal of the owner's own database
    # does not hold unless it is the directory that is refused: that user renames the database
    # aside and puts one of their own in its place, everybody's to write, and the owner's next
    # open would write its rows into it.
    if place == "sticky-of-another-user":
        directory = sticky_directory_of(tmp_path, OTHER)
        refusal = others_directory_refusal
    else:
        directory = everybody_may_write(tmp_path)
        refusal = renamable_refusal
    path = database_moved_into(party, directory, VICTIM)
    assert open_and_write(party, path, [SECRET]) == refusal(path, directory)
    stash = tmp_path / "stash"
    stash.mkdir()
    os.chown(stash, OTHER, -1)
    os.chmod(stash, 0o700)
    theirs = database_moved_into(party, stash, OTHER, 0o666)
    run_as(party, RENAME_AND_PLANT.format(path=path, aside=path + ".aside", planted=theirs), OTHER)
    assert os.stat(path).st_uid == OTHER
    before = state(directory)
    assert open_and_write(party, path, [SECRET]) == refusal(path, directory)
    assert state(directory) == before
    assert leaks(directory, SECRET, OTHER, groups_of(OTHER)) == []


# Whenever the database `db` is opened, exchanges the log `wal` with its own empty file,
# everybody's to write (one rename that swaps the two names; where there is no log, its file simply
# takes the name); once either is written to (SQLite's connection writes to the log it opened)
# it exchanges them back, so that a look by name afterwards sees the owner's log again. It keeps each file it swapped in, with whatever was written to it, and prepares a fresh
# one for the next swap; it tells nobody how it fares.
SWAP_RACER = OTHERS_PRELUDE + """
top, db, wal = {top!r}, {db!r}, {wal!r}
RENAME_EXCHANGE, AT_FDCWD = 2, -100
made = 0

def prepare():
    global made
    made += 1
    path = os.path.join(top, f"racer-{{made}}")
    assert plant(path)
    return path

def exchange():
    # True where the two names were swapped, False where its file took a free name.
    if libc.renameat2(AT_FDCWD, os.fsencode(mine), AT_FDCWD, os.fsencode(wal), RENAME_EXCHANGE) == 0:
        return True
    os.rename(mine, wal)
    return False

def swap_back():
    global mine
    if exchanged:
        libc.renameat2(AT_FDCWD, os.fsencode(mine), AT_FDCWD, os.fsencode(wal), RENAME_EXCHANGE)
    else:
        os.rename(wal, mine)
    mine = prepare()

IN_MODIFY = 0x2
libc.inotify_add_watch(inotify, os.fsencode(top), IN_OPEN | IN_MODIFY)
mine = prepare()
swapped = exchanged = False
dbname, walname = os.path.basename(db), os.path.basename(wal)
print("ready", flush=True)
while True:
    batch = events()
    written = any(mask & IN_MODIFY and name in (walname, os.path.basename(mine)) for _, mask, name in batch)
    if swapped and (written or any(mask & IN_OPEN and name == dbname for _, mask, name in batch)):
        swap_back()  # once written to, or at the next connection's open
        swapped = False
    elif not swapped and any(name == dbname for _, _, name in batch):
        try:
            exchanged = exchange()
            swapped = True
        except OSError:
            pass
"""

# Opens of the victim's against a swap racer: each a process of its own.
SWAP_ROUNDS = 8


def race_swaps(party, directory, path, racer_groups=(), victim_groups=()):
    """Starts the swap racer as the other user against the database at `path` and lets the victim
    open and write SWAP_ROUNDS times, each a row of its own: each round's answer. Ends the racer
    and puts back the log it held out of the way, if any, keeping its own file beside it."""
    racer, _ = party(SWAP_RACER.format(top=str(directory), db=path, wal=path + "-wal"), OTHER, racer_groups)
    answers = [open_and_write(party, path, [f"{SECRET}-{n}"], VICTIM, victim_groups) for n in range(SWAP_ROUNDS)]
    racer.kill()
    racer.wait(timeout=DEADLINE)
    if os.path.lexists(path + "-wal") and os.lstat(path + "-wal").st_uid == OTHER:  # caught swapped in
        os.rename(path + "-wal", directory / "racer-last")
        (theirs,) = [name for name in os.listdir(directory)
                     if name.startswith("racer-") and os.lstat(directory / name).st_uid == VICTIM]
        os.rename(directory / theirs, path + "-wal")
    return answers


def the_racers_files(directory):
    """The racer's own files in `directory`, each by its name with its owner and size."""
    return {name: (os.lstat(directory / name).st_uid, os.lstat(directory / name).st_size)
            for name in os.listdir(directory) if name.startswith("racer-")}


def test_a_log_another_user_swaps_in_at_the_open_where_everybody_may_rename_files_gets_no_row(tmp_path, party):
    shared = everybody_may_write(tmp_path)
    path = database_moved_into(party, shared, VICTIM)
    answers = race_swaps(party, shared, path)
    assert answers == [renamable_refusal(path, shared)] * SWAP_ROUNDS
    assert leaks(shared, SECRET, OTHER, groups_of(OTHER)) == []
    assert set(the_racers_files(shared).values()) <= {(OTHER, 0)}


# What a refusal of a companion may say, after the open's text and the companion's name.
COMPANION_REASONS = (" is not a regular file", " grants access the database file does not grant",
                     " belongs to a user who may not write the database file", " has more than one link",
                     " belongs to another user, and anybody who may write")


def refused_over_a_companion(answer, path):
    """Whether `answer` is an open's refusal that names a companion of `path` and a reason."""
    return any(answer.startswith(f"{PREFIX}unable to open database file {path}: {path}{suffix}{reason}")
               for suffix in ("-wal", "-shm", "-journal") for reason in COMPANION_REASONS)


def test_a_log_a_member_swaps_in_at_the_open_in_a_group_directory_is_never_used(tmp_path, party):
    # The members of a group directory's group may rename any name in it, as they may in any
    # directory their group may write: a member's file is still never used as the database's log.
    group = unlisted_group()
    shared = tmp_path / "group"
    shared.mkdir()
    os.chown(shared, VICTIM, group)
    os.chmod(shared, 0o2775)
    path = database_moved_into(party, shared, VICTIM, 0o600, group)
    answers = race_swaps(party, shared, path, racer_groups=[group], victim_groups=[group])
    assert leaks(shared, SECRET, OTHER, groups_of(OTHER) | {group}) == []
    assert set(the_racers_files(shared).values()) <= {(OTHER, 0)}
    written = {f"{SECRET}-{n}" for n, answer in enumerate(answers) if answer == "written"}
    for answer in answers:
        assert answer == "written" or refused_over_a_companion(answer, path), answer
    assert stored_skus(path) == {"EARLIER-0"} | written


# ---- another user's lock, a hard link, a reader, a foreign group -----------------------------

# Takes a read lock of its own open file description on the first byte of each of `paths`,
# below the bytes SQLite locks, through a descriptor open for reading only (all a user who may read
# the files needs), and holds them until its stdin ends.
READ_LOCKER = """
import fcntl, os, struct, sys
held = []
for path in {paths!r}:
    fd = os.open(path, os.O_RDONLY)
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi", fcntl.F_RDLCK, os.SEEK_SET, 0, 1, 0))
    held.append(fd)
print("ready", flush=True)
sys.stdin.read()
"""

# Opens the database at `path` and writes LIVE-0; at a line, opens it a second time; at the next,
# writes LIVE-1 to LIVE-20 through the two in turn, reporting each once it is acknowledged; then
# holds both until it is killed.
OPENED_TWICE = """
import sys, velmora_embedded as ve
first = ve.Commerce({path!r})
first.inventory.create_item("LIVE-0", "Widget", None, None, 4.0)
print("ready", flush=True)
sys.stdin.readline()
try:
    second = ve.Commerce({path!r})
except RuntimeError as error:
    print(error, flush=True)
    raise
print("opened again", flush=True)
sys.stdin.readline()
for n in range(1, 21):
    (first, second)[n % 2].inventory.create_item(f"LIVE-{{n}}", "Widget", None, None, 4.0)
    print(f"LIVE-{{n}}", flush=True)
print("acknowledged", flush=True)
sys.stdin.read()
"""


def test_another_users_read_locks_at_a_second_open_lose_no_lock_and_no_acknowledged_row(tmp_path, party):
    # Whatever locks another user takes through descriptors of its own (reading a file is enough),
    # no look of the engine's drops the locks this process holds on a file it has open: a lost
    # lock on the shared memory lets the next process take the memory for abandoned and start it
    # anew under the live connections (SIGBUS), a lost lock on the database lets it checkpoint
    # and remove the log they go on writing to. The kernel reports the lock of whoever locked a file first, so that user locks what
    # there is before the writer opens it (a database opened and closed before), and the rest
    # (the shared memory the writer's open made) at once after.
    shared = sticky_directory(tmp_path, "shared")
    path = database_moved_into(party, shared, VICTIM, 0o644)
    assert open_and_write(party, path, ["BEFORE"]) == "written"
    there = [name for name in (path + "-shm", path) if os.path.exists(name)]
    lockers = [party(READ_LOCKER.format(paths=there), OTHER)[0]]
    twice, lines = party(OPENED_TWICE.format(path=path), VICTIM)
    if path + "-shm" not in there:
        lockers.append(party(READ_LOCKER.format(paths=[path + "-shm"]), OTHER)[0])
    os.chmod(path, 0o640)  # the owner narrows the database's mode while it is open
    twice.stdin.write("open again\n")
    twice.stdin.flush()
    assert lines.next() == "opened again"
    another, another_lines = party(OPENS.format(name=path, opens=1, secret="ANOTHER"), VICTIM)
    assert another_lines.until("holding") == ["written"]
    assert finish(another) == 0
    # Root reads the database meanwhile, a connection at a time, as a backup would.
    stop = threading.Event()

    def read_meanwhile():
        while not stop.is_set():
            db = sqlite3.connect(path)
            try:
                db.execute("SELECT COUNT(*) FROM inventory_items").fetchone()
            finally:
                db.close()

    reader = threading.Thread(target=read_meanwhile)
    reader.start()
    try:
        twice.stdin.write("write\n")
        twice.stdin.flush()
        acknowledged = ["LIVE-0"]
        while (line := lines.next()) not in ("acknowledged", None):
            acknowledged.append(line)
    finally:
        stop.set()
        reader.join()
    assert line == "acknowledged", f"the writer ended with {twice.wait(timeout=DEADLINE)} after {acknowledged}"
    twice.kill()
    assert twice.wait(timeout=DEADLINE) == -9
    for locker in lockers:
        assert finish(locker) == 0
    assert stored_skus(path) == set(acknowledged) | {"EARLIER-0", "BEFORE", "ANOTHER-0"}
    assert len(acknowledged) == 21


# 34 bytes of a file of the victim's that no database has any business writing.
OWNERS_OTHER_FILE = b"ssh-ed25519 AAAAC3Nz victim@shop\n\n"
assert len(OWNERS_OTHER_FILE) == 34


# Makes the name `target` for `source` by the call os.`call` (link, symlink or rename), as the
# user it runs as.
NAMING = """
import os
os.{call}({source!r}, {target!r})
print("ready", flush=True)
"""


def name_as(party, uid, call, source, target):
    """Makes the name `target` for `source` as the user `uid`, by os.`call`."""
    run_as(party, NAMING.format(call=call, source=str(source), target=str(target)), uid)


def link_as_the_other_user(party, target, name):
    """Gives `target` (a file of the victim's) the second name `name`, as the other user may where
    the kernel lets users link to files they do not own; where it does not (the usual
    fs.protected_hardlinks=1), root makes the same link in that user's stead, since what the
    victim's open meets is the same file with the same second name. The setting is held as it
    was read until the link is made: a test lifting it beside this one puts it back only after."""
    with kernel_setting("protected_hardlinks") as others_may_link:
        if others_may_link == "0":
            name_as(party, OTHER, "link", target, name)
        else:
            os.link(target, name)


def linked_refusal(path, suffix):
    return (f"{PREFIX}unable to open database file {path}: {path}{suffix} has more than one link: remove its other "
            f"link (the rows in it stay the database's)")


def status(path):
    """The owner, group, mode and bytes of the file at `path`; None once nothing has that name."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    with open(path, "rb") as f:
        return st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode), f.read()


def private_file_of(tmp_path, uid, name):
    """A file of `uid`'s, OWNERS_OTHER_FILE in it, that nobody else may read (mode 0600), in a
    directory of that user's that others may pass through but not list, as a home directory is."""
    home = tmp_path / f"home-{uid}"
    home.mkdir(exist_ok=True)
    os.chown(home, uid, -1)
    os.chmod(home, 0o711)
    private = home / name
    private.write_bytes(OWNERS_OTHER_FILE)
    os.chown(private, uid, pwd.getpwuid(uid).pw_gid)
    os.chmod(private, 0o600)
    return private


@pytest.mark.parametrize("database_mode", [0o600, 0o644], ids=["database-as-private", "database-readable-by-all"])
@pytest.mark.parametrize("suffix", ["-shm", "-wal", "-journal"])
def test_a_companion_that_is_a_hard_link_to_another_file_of_the_owners_is_refused_and_the_file_left_alone(
        tmp_path, party, suffix, database_mode):
    # Another user gives a companion's name to a private file of the owner's (a key) before the
    # owner's first open: the same owner, a second name. Refused, the file keeps its mode, owner,
    # group and bytes: a database everybody may read must not make the key so too.
    shared = sticky_directory(tmp_path, "shared")
    path = database_moved_into(party, shared, VICTIM, database_mode)
    key = private_file_of(tmp_path, VICTIM, "id_ed25519")
    link_as_the_other_user(party, key, path + suffix)
    before = status(key)
    answer = open_and_write(party, path, [SECRET])
    assert (status(key), answer) == (before, linked_refusal(path, suffix))
    assert leaks(shared, SECRET, OTHER, groups_of(OTHER)) == []


@pytest.mark.parametrize("suffix", ["-shm", "-wal", "-journal"])
def test_roots_open_of_a_users_database_leaves_a_root_only_file_linked_as_a_companion_as_it_was(
        tmp_path, party, suffix):
    # Root may link any file, and its open of a user's database gives the companions it makes
    # that user: a file of root's alone under a companion's name is refused and stays root's.
    shared = tmp_path / "users"
    shared.mkdir()
    os.chown(shared, VICTIM, -1)
    path = database_moved_into(party, shared, VICTIM, 0o644)
    secret = private_file_of(tmp_path, 0, "root-only")
    os.link(secret, path + suffix)
    before = status(secret)
    with pytest.raises(RuntimeError) as raised:
        ve.Commerce(path)
    assert (status(secret), str(raised.value)) == (before, linked_refusal(path, suffix))


def renamed_companion_refusal(path, suffix):
    return (f"{PREFIX}unable to open database file {path}: {path}{suffix} holds something other than SQLite's own "
            f"content: move it away (it is left as it was)")


# Where a file of the opener's lies beside its database, and who may rename it there: the
# database's directory, mode and group, who opens it (with the groups its process holds), and who
# renames the opener's file.
Renamer = collections.namedtuple("Renamer", "directory database_mode group opener opener_groups renamer")


def a_member_of_the_openers_group_directory(tmp_path):
    # Every member may rename every entry of a directory its group may write; the group may read
    # the database, not write it.
    group = pwd.getpwuid(OTHER).pw_gid
    return Renamer(group_directory(tmp_path, VICTIM, group), 0o640, group, VICTIM, [group], OTHER)


def the_owner_of_a_sticky_group_directory(tmp_path):
    # The sticky bit keeps the members from renaming one another's entries, never the directory's
    # owner, who need not be a member at all.
    group = unlisted_group()
    directory = tmp_path / "group"
    directory.mkdir()
    os.chown(directory, OTHER, group)
    os.chmod(directory, 0o3770)
    return Renamer(directory, 0o640, group, VICTIM, [group], OTHER)


def a_user_beside_root(tmp_path):
    # Root opens a user's database in that user's own directory, where root left a file of its own.
    directory = tmp_path / "own"
    directory.mkdir()
    os.chown(directory, VICTIM, -1)
    os.chmod(directory, 0o700)
    return Renamer(directory, 0o644, pwd.getpwuid(VICTIM).pw_gid, 0, [], VICTIM)


def renamed_to_a_companions_name(party, where, content, suffix):
    """The opener's database in the place `where` (a Renamer), with a file beside it holding
    `content` that nobody but the opener may read, which `where.renamer` gave the companion's name
    `suffix`: the database's path."""
    path = database_moved_into(party, where.directory, VICTIM, where.database_mode, where.group)
    mine = where.directory / "notes"
    mine.write_bytes(content)
    os.chown(mine, where.opener, where.group if where.opener == VICTIM else 0)
    os.chmod(mine, 0o600)
    name_as(party, where.renamer, "rename", mine, path + suffix)
    return path


@pytest.mark.parametrize("suffix", ["-wal", "-shm", "-journal"])
@pytest.mark.parametrize("place", [a_member_of_the_openers_group_directory, the_owner_of_a_sticky_group_directory,
                                   a_user_beside_root], ids=["member", "directory-owner", "root-beside-a-user"])
def test_a_file_of_the_openers_renamed_to_a_companions_name_is_refused_and_left_as_it_was(
        tmp_path, party, place, suffix):
    # Whoever may rename the directory's entries gives a private file of the opener's (a key, a
    # note) a companion's name before the opener's open: its owner is the opener and it has one
    # link, yet it is no file SQLite made. Refused, it keeps its mode, owner, group and bytes: no
    # open makes it the database's mode (readable by the group, or by everybody), nor, as root's,
    # the database owner's, nor overwrites or removes it.
    where = place(tmp_path)
    path = renamed_to_a_companions_name(party, where, OWNERS_OTHER_FILE, suffix)
    before = status(path + suffix)
    if where.opener == 0:
        try:
            ve.Commerce(path).inventory.create_item(SECRET, "Widget", None, None, 4.0)
            answer = "written"
        except RuntimeError as error:
            answer = str(error)
    else:
        answer = open_and_write(party, path, [SECRET], VICTIM, where.opener_groups)
    assert (status(path + suffix), answer) == (before, renamed_companion_refusal(path, suffix))


# Opens the database at `path`, writes an item `sku`, and prints "written"; holds it until killed.
WRITE_AND_HOLD = """
import sys, velmora_embedded as ve
commerce = ve.Commerce({path!r})
commerce.inventory.create_item({sku!r}, "Widget", None, None, 4.0)
print("ready", flush=True)
sys.stdin.read()
"""


def test_a_second_link_to_the_owners_log_holding_rows_is_refused_saying_what_to_do_and_the_rows_stay(
        tmp_path, party):
    # The owner is killed while its last row lies in the log alone; another user gives the kept
    # log a second name in a directory of their own. The owner's next open is refused with what
    # to do, and once the other name is gone the row is the database's as before.
    shared = sticky_directory(tmp_path, "shared")
    path = database_moved_into(party, shared, VICTIM, 0o644)
    holder, _ = party(WRITE_AND_HOLD.format(path=path, sku="IN-THE-LOG"), VICTIM)
    killed(holder)
    log = os.stat(path + "-wal")
    assert log.st_size > 0
    theirs = tmp_path / "theirs"
    theirs.mkdir()
    os.chown(theirs, OTHER, -1)
    link_as_the_other_user(party, path + "-wal", theirs / "log")
    assert open_and_write(party, path, [SECRET]) == linked_refusal(path, "-wal")
    assert (os.stat(path + "-wal").st_size, os.stat(path + "-wal").st_nlink) == (log.st_size, 2)
    os.unlink(theirs / "log")
    assert open_and_write(party, path, ["AFTER"]) == "written"
    assert stored_skus(path) == {"EARLIER-0", "IN-THE-LOG", "AFTER"}


# Opens the database at `path` and reads it: "read" with whether it holds `sku`, or "failed" with
# the error's text (as JSON).
READER = """
import json, velmora_embedded as ve
print("ready", flush=True)
try:
    commerce = ve.Commerce({path!r})
    print("read", commerce.inventory.get_stock({sku!r}) is not None, flush=True)
except Exception as error:
    print("failed", json.dumps(str(error)), flush=True)
"""


def missing_companion_refusal(path, suffix):
    return (f"{PREFIX}unable to open database file {path}: {path}{suffix} is missing, and only a user who "
            f"may write the database file may make it")


def planted_refusal(path, directory):
    return (f"{PREFIX}unable to open database file {path}: {path} belongs to another user, and anybody who may "
            f"write {directory} could have put it there: keep the database where only root or this user may "
            f"make names")


def test_a_readers_first_open_leaves_nothing_that_stops_the_owner_or_root(tmp_path, party):
    # A database made elsewhere and moved into /tmp arrives alone; a user who may only read it
    # opens it first. Whatever the reader's open does, it leaves nothing of the reader's beside it.
    # Where the reader and the owner share a group directory, the reader reads it.
    group = pwd.getpwuid(OTHER).pw_gid
    shared = group_directory(tmp_path, VICTIM, group)
    path = database_moved_into(party, shared, VICTIM, 0o644, group)
    reader, lines = party(READER.format(path=path, sku="EARLIER-0"), OTHER)
    (answer,) = lines.until(None)
    assert finish(reader) == 0
    if answer != "read True":
        assert answer.startswith("failed "), answer
        assert json.loads(answer[len("failed "):]) in {missing_companion_refusal(path, suffix)
                                                        for suffix in ("-wal", "-shm")}
    assert os.listdir(shared) == ["shop.db"]
    assert open_and_write(party, path, ["OWNER-ROW"], VICTIM, [group]) == "written"
    assert open_and_write(party, path, ["ROOT-ROW"], 0, [group]) == "written"
    assert open_and_write(party, path, ["OWNER-AGAIN"], VICTIM, [group]) == "written"
    assert stored_skus(path) == {"EARLIER-0", "OWNER-ROW", "ROOT-ROW", "OWNER-AGAIN"}


def test_another_users_database_in_a_shared_sticky_directory_is_opened_by_nobody_but_its_owner(tmp_path, party):
    # In /tmp anybody could have put a database of their own at the name: a reader's open and
    # root's are refused before anything is made beside it; its owner's opens as ever.
    shared = sticky_directory(tmp_path, "shared")
    path = database_moved_into(party, shared, VICTIM, 0o644)
    reader, lines = party(READER.format(path=path, sku="EARLIER-0"), OTHER)
    (answer,) = lines.until(None)
    assert finish(reader) == 0
    assert json.loads(answer[len("failed "):]) == planted_refusal(path, shared)
    with pytest.raises(RuntimeError) as raised:
        ve.Commerce(path)
    assert str(raised.value) == planted_refusal(path, shared)
    assert os.listdir(shared) == ["shop.db"]
    assert open_and_write(party, path, ["OWNER-ROW"]) == "written"
    assert stored_skus(path) == {"EARLIER-0", "OWNER-ROW"}


def unreadable_companion_refusal(path, suffix, owner=VICTIM):
    return (f"{PREFIX}unable to open database file {path}: {path}{suffix} may not be read by this user: an open by "
            f"the database file's owner, user {owner}, gives it the database file's mode where that open can read "
            f"the database file's ACL, once no program of the owner's that cannot read it has the database open (in "
            f"a sandbox, such a program gives it the owner's access alone)")


@pytest.mark.parametrize("left", ["clean-close", "killed-writer"])
def test_a_readers_open_while_the_owners_kept_companions_are_still_private_says_what_helps(tmp_path, party, left):
    # The owner's database was private when its companions were kept beside it, empty as a clean
    # close leaves them, or SQLite's own log with the last row in it as a killed writer leaves it;
    # the owner then lets everybody read the database file. The reader is told why it cannot read
    # it yet and what mends that, and the owner's next open does: SQLite's own companions follow
    # the database file's mode. The two share a group directory, which the group may write.
    group = pwd.getpwuid(OTHER).pw_gid
    shared = group_directory(tmp_path, VICTIM, group)
    path = database_moved_into(party, shared, VICTIM, 0o600, group)
    if left == "clean-close":
        assert open_and_write(party, path, ["OWNER-ROW"], VICTIM, [group]) == "written"
        assert beside(shared) == kept_beside(path)
    else:
        holder, _ = party(WRITE_AND_HOLD.format(path=path, sku="OWNER-ROW"), VICTIM, [group])
        killed(holder)
        assert os.stat(path + "-wal").st_size > 0
    os.chmod(path, 0o644)
    reader, lines = party(READER.format(path=path, sku="OWNER-ROW"), OTHER)
    (answer,) = lines.until(None)
    assert finish(reader) == 0
    assert answer.startswith("failed "), answer
    assert json.loads(answer[len("failed "):]) in {unreadable_companion_refusal(path, suffix)
                                                    for suffix in ("-wal", "-shm")}
    assert open_and_write(party, path, ["OWNER-AGAIN"], VICTIM, [group]) == "written"
    for sku in ("OWNER-ROW", "OWNER-AGAIN"):
        reader, lines = party(READER.format(path=path, sku=sku), OTHER)
        assert lines.until(None) == ["read True"], sku
        assert finish(reader) == 0


def missing_log_refusal(path, owner=VICTIM):
    """The refusal of a user who may write the database of `owner`'s in that user's own directory,
    where the log is missing."""
    return (f"{PREFIX}unable to open database file {path}: {path}-wal is missing and "
            f"{os.path.realpath(os.path.dirname(path))} may not be written by this user: it lies there only while a "
            f"program of the database file's owner, user {owner}, has the database open; in a sticky directory of "
            f"root's that a group of both users may write, the engine makes the companions ahead and keeps them, so "
            f"that this user may open it whoever has it open")


@pytest.mark.parametrize("log", ["missing", "the-owners-private-one"])
def test_a_writer_who_may_not_make_names_beside_the_database_is_told_whether_its_log_is_missing_or_private(
        tmp_path, party, log):
    # Everybody may write the database, but only its owner may make names in its directory. With
    # no log there, another user's open is refused, as SQLite would refuse it, saying the log is
    # missing and which directory that user may not write; a log that is there but private to the
    # owner (left by a killed writer) is told apart. Neither refusal makes or changes anything.
    directory = tmp_path / "owners"
    directory.mkdir()
    os.chown(directory, VICTIM, -1)
    os.chmod(directory, 0o755)
    path = database_moved_into(party, directory, VICTIM)
    if log == "the-owners-private-one":
        holder, _ = party(WRITE_AND_HOLD.format(path=path, sku="IN-THE-LOG"), VICTIM)
        killed(holder)
        assert os.stat(path + "-wal").st_size > 0
    os.chmod(path, 0o666)
    before = state(directory)
    answer = open_and_write(party, path, [SECRET], OTHER)
    if log == "missing":
        assert answer == missing_log_refusal(path)
    else:
        assert answer in {unreadable_companion_refusal(path, suffix) for suffix in ("-wal", "-shm")}
    assert state(directory) == before


def private_directory(tmp_path):
    directory = tmp_path / "own"
    directory.mkdir()
    os.chown(directory, VICTIM, -1)
    os.chmod(directory, 0o700)
    return directory, []


def sticky_place(tmp_path):
    return sticky_directory(tmp_path, "shared"), []


def a_group_directory(tmp_path):
    # The owner's team: a group of the owner's by its process's credentials.
    group = pwd.getpwuid(OTHER).pw_gid
    return group_directory(tmp_path, VICTIM, group), [group]


@pytest.mark.parametrize("place", [private_directory, sticky_place, a_group_directory],
                         ids=["private", "sticky", "group"])
def test_the_owner_opens_and_writes_a_database_root_gave_a_group_its_process_is_not_in(tmp_path, party, place):
    # The process cannot give the companions it makes that group: they get no group access, and
    # the owner's opens go on working.
    directory, extra_groups = place(tmp_path)
    path = database_moved_into(party, directory, VICTIM)
    foreign = unlisted_group()
    os.chown(path, -1, foreign)
    os.chmod(path, 0o640)
    assert open_and_write(party, path, ["FIRST"], VICTIM, extra_groups) == "written"
    assert open_and_write(party, path, ["SECOND"], VICTIM, extra_groups) == "written"
    assert stored_skus(path) == {"EARLIER-0", "FIRST", "SECOND"}
    assert (os.stat(path).st_gid, stat.S_IMODE(os.stat(path).st_mode)) == (foreign, 0o640)
