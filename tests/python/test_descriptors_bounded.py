"""How many descriptors the file layer keeps: where the process cannot list its own descriptors (no
/proc, as in a chroot or some containers), a hundred first opens in a sticky directory, or a hundred
":memory:" opens beside another process's temporary database, keep no more than five did; and a
first open in a sticky directory refused at the limit of descriptors leaves neither a file nor a
descriptor behind. Each runs in a child of its own; hiding /proc takes a mount namespace, so that
test runs only where the child may make one (as root)."""
import json
import os
import subprocess
import sys

import pytest

from file_layer_support import DEADLINE, finish
from test_opening_leftovers import HOLDER, MODULE_DIR, start
from test_other_users import sticky_directory

# Every descriptor the child has open, told by asking each number below its limit about itself (no
# listing of /proc is needed); the limit is lowered to at most 4096 first, so that the asking is
# quick. Then the module.
DESCRIPTORS = """
import fcntl, json, os, resource, sys
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
if soft < 0 or soft > 4096:
    soft = 4096 if hard < 0 or hard > 4096 else hard
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))

def descriptors():
    found = []
    for fd in range(resource.getrlimit(resource.RLIMIT_NOFILE)[0]):
        try:
            fcntl.fcntl(fd, fcntl.F_GETFD)
        except OSError:
            continue
        found.append(fd)
    return found

sys.path.insert(0, {module_dir!r})
import velmora_embedded as ve
"""

# Takes a mount namespace of its own and mounts an empty file system over /proc, before anything
# else: the process cannot list its descriptors at all. Reports why where it cannot (no privilege
# to make the namespace) and ends.
HIDE_PROC = """
import ctypes, json, os, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.mount.argtypes = (ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_void_p)
CLONE_NEWNS, MS_BIND, MS_REC, MS_PRIVATE = 0x20000, 0x1000, 0x4000, 0x40000

def mount(source, target, kind, flags):
    if libc.mount(source, os.fsencode(target), kind, flags, None) != 0:
        raise OSError(ctypes.get_errno(), os.strerror(ctypes.get_errno()), target)

try:
    if libc.unshare(CLONE_NEWNS) != 0:
        raise OSError(ctypes.get_errno(), os.strerror(ctypes.get_errno()))
    mount(None, "/", None, MS_REC | MS_PRIVATE)
    mount(b"none", "/proc", b"tmpfs", 0)
except OSError as error:
    print(json.dumps(dict(hidden=str(error))))
    sys.exit(0)
assert not os.path.exists("/proc/self/fd")
"""

# A hundred first opens of new databases in the sticky directory `directory`, each writing a row
# and closed again (its files removed after, to spare the disk): the count of descriptors after the
# fifth and after the hundredth.
FIRST_OPENS = """
counts = dict()
for n in range(1, 101):
    path = os.path.join({directory!r}, f"shop-{{n}}.db")
    commerce = ve.Commerce(path)
    commerce.inventory.create_item("ROW", "Widget", None, None, 4.0)
    del commerce
    for suffix in ("", "-wal", "-shm", "-journal"):
        os.unlink(path + suffix)
    if n in (5, 100):
        counts[n] = len(descriptors())
print(json.dumps(dict(counts=counts)))
"""

# A hundred ":memory:" opens, each writing a row and closed again, each in a temporary directory of
# its own at whose "velmora-<uid>" the directory `shared` is mounted: every open's sweep is its
# first in its directory, and so looks at once at the same files of another process in `shared`, as
# the sweeps of one directory do once a second. The count of descriptors after the fifth and after
# the hundredth.
MEMORY_OPENS = """
counts = dict()
for n in range(1, 101):
    top = os.path.join({tops!r}, str(n))
    own = os.path.join(top, f"velmora-{{os.geteuid()}}")
    os.makedirs(own)
    mount(os.fsencode({shared!r}), own, None, MS_BIND)
    os.environ["TMPDIR"] = top
    commerce = ve.Commerce(":memory:")
    commerce.inventory.create_item("ROW", "Widget", None, None, 4.0)
    del commerce
    if n in (5, 100):
        counts[n] = len(descriptors())
print(json.dumps(dict(counts=counts)))
"""


def run_child(script, **env):
    """What the child running `script` reported (one line of JSON)."""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=DEADLINE,
                          env=dict(os.environ, **env), stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def with_proc_hidden(script, **env):
    outcome = run_child(HIDE_PROC + DESCRIPTORS.format(module_dir=MODULE_DIR) + script, **env)
    if "hidden" in outcome:
        pytest.skip(f"/proc cannot be hidden from a child here: {outcome['hidden']}")
    return outcome["counts"]


def test_first_opens_in_a_sticky_directory_keep_no_descriptors_where_none_can_be_listed(tmp_path):
    # Each first open there makes the companions with O_EXCL: files nobody else can have open in
    # this process, closed whether or not the process's descriptors can be listed.
    sticky = sticky_directory(tmp_path, "sticky")
    counts = with_proc_hidden(FIRST_OPENS.format(directory=str(sticky)))
    assert counts["100"] - counts["5"] <= 3, counts


def test_memory_opens_beside_another_processs_keep_at_most_one_descriptor_a_file_where_none_can_be_listed(tmp_path):
    # A look at another process's temporary database cannot tell whether this process holds a
    # lock on the file through another descriptor, and keeps its descriptor: one for each of that
    # process's files, used again by every later look, never one more at each look.
    temporaries = tmp_path / "tmp"
    temporaries.mkdir()
    os.chmod(temporaries, 0o700)
    holder = start(HOLDER, dict(os.environ, TMPDIR=str(temporaries)))
    try:
        shared = temporaries / f"velmora-{os.geteuid()}"
        assert len(os.listdir(shared)) == 3  # the holder's database with its -wal and -shm
        tops = tmp_path / "tops"
        tops.mkdir()
        counts = with_proc_hidden(MEMORY_OPENS.format(tops=str(tops), shared=str(shared)))
    finally:
        assert finish(holder) == 0
    assert counts["100"] - counts["5"] <= 3, counts


# Opens a database in the directory `private` to have everything loaded, then lowers its limit of
# descriptors so that only `free` of them are free, makes a first open of the new database `path`
# and writes a row; once the limit is back, reports what the open gave ("written" or the error's
# text) and the descriptors open now that were not before it.
AT_THE_LIMIT = """
warm = ve.Commerce(os.path.join({private!r}, "warm.db"))
warm.inventory.create_item("WARM", "Widget", None, None, 4.0)
del warm
before = descriptors()
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
unused = [fd for fd in range(soft) if fd not in before]
resource.setrlimit(resource.RLIMIT_NOFILE, (unused[{free}], hard))
try:
    commerce = ve.Commerce({path!r})
    commerce.inventory.create_item("ROW", "Widget", None, None, 4.0)
    del commerce
    answer = "written"
except Exception as error:
    answer = str(error)
resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
print(json.dumps(dict(answer=answer, kept=sorted(set(descriptors()) - set(before)))))
"""


# The sanitizers' build checks the type of the object behind every virtual call, probing its memory
# through a pipe of its own: with no descriptor free it reports every such call as one on no object.
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizers' check of a call's object needs a free descriptor of its own")
@pytest.mark.parametrize("free", [1, 2, 3])
def test_a_first_open_refused_at_the_descriptor_limit_leaves_neither_a_file_nor_a_descriptor(tmp_path, free):
    # With one descriptor free the open cannot succeed, and says why; with a few more it may, or
    # may fail at a later step. However far it got, a refused first open takes back the new
    # database and the companions it made beside it, and keeps no descriptor: what removes them
    # needs none of its own.
    private = tmp_path / "own"
    private.mkdir()
    sticky = sticky_directory(tmp_path, "sticky")
    script = DESCRIPTORS.format(module_dir=MODULE_DIR) + AT_THE_LIMIT.format(
        private=str(private), free=free, path=str(sticky / "shop.db"))
    outcome = run_child(script)
    if free == 1:
        assert "Too many open files" in outcome["answer"], outcome
    if outcome["answer"] != "written":
        assert sorted(os.listdir(sticky)) == [], outcome
    assert outcome["kept"] == [], outcome
