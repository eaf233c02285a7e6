"""The temporaries behind ":memory:" while another process of this user holds their files, or looks
at them at the worst instant: a close never stalls the other Python threads, what killed holders
left goes with later opens once nobody holds it, and a sweep that is held up just before it looks
never takes a live maker's log nor keeps a descriptor of a file its maker removed."""
import os
import shutil
import sqlite3
import subprocess
import threading
import time

import pytest

import velmora_embedded as ve

from file_layer_support import DEADLINE, FILE_HOLDER, Lines, finish, temporaries
from test_opening_leftovers import HOLDER, killed, run_then, start


def write_something(commerce, sku):
    commerce.inventory.create_item(sku, "Widget", None, None, 4.0)


def hold_all(holder, lines):
    """Has the file holder take every file there is now; how many it holds."""
    holder.stdin.write("hold\n")
    holder.stdin.flush()
    return int(lines.next())


def test_a_memory_close_never_stalls_another_thread_while_another_process_holds_the_files(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    commerces = [ve.Commerce(":memory:") for _ in range(3)]
    for n, commerce in enumerate(commerces):
        write_something(commerce, f"HELD-{n}")
    holder = start(FILE_HOLDER.format(top=str(tmp_path)))
    lines = Lines(holder)
    try:
        assert hold_all(holder, lines) >= 9  # each database with its -wal and -shm, and what else is kept
        ticks = []
        ticked = threading.Condition()
        stop = threading.Event()

        def tick():
            while not stop.is_set():
                with ticked:
                    ticks.append(time.monotonic())
                    ticked.notify_all()
                time.sleep(0.005)

        ticker = threading.Thread(target=tick)
        ticker.start()
        with ticked:
            ticked.wait_for(lambda: ticks, timeout=DEADLINE)
        while commerces:
            commerces.pop()  # the last reference: the close
        with ticked:  # a tick after the last close ends the span measured
            after = len(ticks)
            ticked.wait_for(lambda: len(ticks) > after, timeout=DEADLINE)
        stop.set()
        ticker.join()
        largest = max(later - earlier for earlier, later in zip(ticks, ticks[1:]))
        assert largest < 1.0, f"a close stalled the other threads for {largest:.2f} s"
    finally:
        finish(holder)


def test_what_memory_holders_killed_while_their_files_were_held_left_goes_with_later_opens(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    env = dict(os.environ)
    kept = ve.Commerce(":memory:")  # so that there is something of this user's to hold from the start
    holder = start(FILE_HOLDER.format(top=str(tmp_path)))
    lines = Lines(holder)
    try:
        hold_all(holder, lines)
        holders = [start(HOLDER, env) for _ in range(2)]
        hold_all(holder, lines)  # their files too
        pids = [killed(h) for h in holders]
        for pid in pids:
            assert len(temporaries(tmp_path, pid)) == 3, pid  # a database with its -wal and -shm
    finally:
        assert finish(holder) == 0
    del kept
    for _ in range(3):  # later opens, each in a process of its own
        assert run_then(HOLDER, "exit").returncode == 0
    assert {pid: temporaries(tmp_path, pid) for pid in pids} == {pid: [] for pid in pids}


# Loaded into the sweeper alone: the first time it touches a companion ("-wal", "-shm") of another
# process's temporary, or opens a directory named "velmora-..." to list it, it says so on its
# stdout and waits until a byte (or the end) comes on the descriptor VELMORA_SHIM_GO_FD. Hooks what
# glibc 2.36 exports for those calls.
SHIM = r"""
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int held_once;

static void hold_here(const char *call, const char *name) {
    if (held_once) return;
    held_once = 1;
    const char *go = getenv("VELMORA_SHIM_GO_FD");
    char line[4200];
    int n = snprintf(line, sizeof line, "held at %s %s\n", call, name);
    if (write(1, line, n) < 0) return;
    char byte;
    while (go != NULL && read(atoi(go), &byte, 1) < 0 && errno == EINTR) {}
}

static const char *base_of(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static void companion(const char *call, const char *path) {
    if (path == NULL || held_once) return;
    const char *base = base_of(path);
    size_t n = strlen(base);
    char own[64];
    snprintf(own, sizeof own, "velmora_memdb_%d_", (int)getpid());
    if (strstr(base, "velmora_memdb_") && !strstr(base, own) && n > 4 &&
        (strcmp(base + n - 4, "-wal") == 0 || strcmp(base + n - 4, "-shm") == 0))
        hold_here(call, path);
}

static void listing(const char *call, const char *path) {
    if (path != NULL && !held_once && strncmp(base_of(path), "velmora-", 8) == 0) hold_here(call, path);
}

static void listing_fd(const char *call, int fd) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return;
    path[n] = 0;
    listing(call, path);
}

#define REAL(name) static __typeof__(name) *real; if (!real) real = dlsym(RTLD_NEXT, #name)

int lstat(const char *p, struct stat *st) { REAL(lstat); companion("lstat", p); return real(p, st); }
int lstat64(const char *p, struct stat64 *st) { REAL(lstat64); companion("lstat64", p); return real(p, st); }
int stat(const char *p, struct stat *st) { REAL(stat); companion("stat", p); return real(p, st); }
int stat64(const char *p, struct stat64 *st) { REAL(stat64); companion("stat64", p); return real(p, st); }
int unlink(const char *p) { REAL(unlink); companion("unlink", p); return real(p); }
int unlinkat(int d, const char *p, int f) { REAL(unlinkat); companion("unlinkat", p); return real(d, p, f); }

#define OPEN_MODE mode_t mode = 0; if (flags & (O_CREAT | __O_TMPFILE)) { va_list a; va_start(a, flags); mode = va_arg(a, mode_t); va_end(a); }
#define LOOK(call) companion(call, p); if (flags & O_DIRECTORY) listing(call, p)
int open(const char *p, int flags, ...) { REAL(open); OPEN_MODE LOOK("open"); return real(p, flags, mode); }
int open64(const char *p, int flags, ...) { REAL(open64); OPEN_MODE LOOK("open64"); return real(p, flags, mode); }
int openat(int d, const char *p, int flags, ...) { REAL(openat); OPEN_MODE LOOK("openat"); return real(d, p, flags, mode); }
int openat64(int d, const char *p, int flags, ...) { REAL(openat64); OPEN_MODE LOOK("openat64"); return real(d, p, flags, mode); }

DIR *opendir(const char *p) { REAL(opendir); listing("opendir", p); return real(p); }
DIR *fdopendir(int fd) { REAL(fdopendir); listing_fd("fdopendir", fd); return real(fd); }
struct dirent *readdir(DIR *d) { REAL(readdir); if (!held_once) listing_fd("readdir", dirfd(d)); return real(d); }
struct dirent64 *readdir64(DIR *d) { REAL(readdir64); if (!held_once) listing_fd("readdir64", dirfd(d)); return real(d); }
"""

# Holds a ":memory:" database; at a line, opens a second one and writes 50 rows to it.
MAKER = """
import sys, velmora_embedded as ve
first = ve.Commerce(":memory:")
print("ready", flush=True)
sys.stdin.readline()
second = ve.Commerce(":memory:")
for n in range(50):
    second.inventory.create_item(f"MAKER-{n}", "Widget", None, None, 4.0)
print("written", flush=True)
sys.stdin.read()
"""

# At a line, opens a ":memory:" database, sweeping what others left, and holds it.
SWEEPER = """
import sys, velmora_embedded as ve
print("ready", flush=True)
sys.stdin.readline()
commerce = ve.Commerce(":memory:")
commerce.inventory.create_item("SWEEPER-1", "Widget", None, None, 4.0)
print("opened", flush=True)
sys.stdin.read()
"""


def on_deleted_files(pid):
    """The temporaries of others' (files named "velmora_memdb_...") that the process `pid` holds
    descriptors of although they have no name any more. Unnamed files (an image's workbench) are
    no one else's, and never had a name."""
    found = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue  # closed meanwhile
        if target.endswith(" (deleted)") and "velmora_memdb_" in os.path.basename(target):
            found.append(target)
    return found


def maker_rows(pid, top):
    rows = 0
    for path in temporaries(top, pid):
        if path.endswith(".db"):
            db = sqlite3.connect(path)
            rows += db.execute("SELECT COUNT(*) FROM inventory_items WHERE sku LIKE 'MAKER-%'").fetchone()[0]
            db.close()
    return rows


@pytest.mark.skipif(shutil.which("cc") is None, reason="the delaying shim is built with cc")
def test_a_sweep_held_up_before_it_looks_never_takes_a_live_makers_log(tmp_path, monkeypatch):
    top = tmp_path / "tmp"
    top.mkdir()
    monkeypatch.setenv("TMPDIR", str(top))
    (tmp_path / "shim.c").write_text(SHIM)
    subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", str(tmp_path / "shim.so"), str(tmp_path / "shim.c"), "-ldl"],
                   check=True, timeout=DEADLINE)
    maker = start(MAKER)
    maker_lines = Lines(maker)
    killed(start(HOLDER))  # something for the sweep to remove, and so to look at, after the maker's open
    go_read, go_write = os.pipe()
    # After whatever is preloaded already (a sanitizer's runtime must stay first).
    preload = ":".join(filter(None, [os.environ.get("LD_PRELOAD"), str(tmp_path / "shim.so")]))
    sweeper = start(SWEEPER, dict(os.environ, LD_PRELOAD=preload, VELMORA_SHIM_GO_FD=str(go_read)),
                    pass_fds=[go_read])
    os.close(go_read)
    sweeper_lines = Lines(sweeper)
    try:
        sweeper.stdin.write("open\n")
        sweeper.stdin.flush()
        held = sweeper_lines.next()
        assert held.startswith("held at "), f"the sweep looked at no companion and listed no directory: {held}"
        # While the sweeper is held, the maker makes its database and its files.
        maker.stdin.write("go\n")
        maker.stdin.flush()
        assert maker_lines.next() == "written"
        os.write(go_write, b"g")
        assert sweeper_lines.next() == "opened"

        made = [path for path in temporaries(top, maker.pid) if path.endswith(".db")]
        assert len(made) == 2
        for path in made:
            assert os.path.exists(path + "-wal"), f"{os.path.basename(path)} lost its -wal to the sweep ({held})"
        assert maker_rows(maker.pid, top) == 50
        assert on_deleted_files(sweeper.pid) == []
        assert finish(maker) == 0  # the maker's close removes its files: no look may keep them
        assert temporaries(top, maker.pid) == []
        assert on_deleted_files(sweeper.pid) == []
    finally:
        os.close(go_write)
        for child in (maker, sweeper):
            if child.poll() is None:
                child.kill()
            child.wait(timeout=DEADLINE)
