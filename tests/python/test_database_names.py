"""A database file of more than one name (a hard link of it, in its own directory or anywhere
else) is refused under every name, and nothing is made beside any: each name keeps a log of its
own, and a log outlives every lock (a killed program's stays beside its name), so rows written
under one name are lost under another. A Commerce already open when a link is made goes on, its
pool included; a new one is refused until one name is left. One name reached by many paths opens
in many processes and many times in one. Each flow runs real processes against one file."""
import gc
import json
import os
import signal
import sqlite3
import subprocess
import sys
import threading

import pytest

import velmora_embedded as ve

from file_layer_support import DEADLINE, Lines, end_all, finish, leftover_log, more_than_one_name
from test_kept_journals import engine_database, opened_and_written
from test_opening_leftovers import MODULE_DIR, PREFIX, start

# Holds a Commerce on the file `path` open and, for each line "<n>" on stdin, writes n items of
# its own, from four threads at once (so that its pool opens connections of its own meanwhile),
# and says "written"; once its stdin ends it closes the Commerce and says "closed".
HOLDER = """
import sys, threading, velmora_embedded as ve
commerce = ve.Commerce({path!r})
print("ready", flush=True)
done = 0
for line in sys.stdin:
    n = int(line)
    def write(first):
        for k in range(first, done + n, 4):
            commerce.inventory.create_item(f"{tag}-{{k}}", "Widget", None, None, 4.0)
    writers = [threading.Thread(target=write, args=(done + t,)) for t in range(4)]
    for writer in writers:
        writer.start()
    for writer in writers:
        writer.join()
    done += n
    print("written", flush=True)
del commerce
print("closed", flush=True)
"""

# Waits for the byte on the descriptor `barrier` that starts every racer at once, then opens
# `path`: says "open" (and holds it until its stdin ends) or the text of the refusal.
RACER = """
import os, sys, velmora_embedded as ve
print("ready", flush=True)
os.read({barrier}, 1)
try:
    commerce = ve.Commerce({path!r})
except RuntimeError as error:
    print(str(error).replace("\\n", " "), flush=True)
else:
    print("open", flush=True)
    sys.stdin.read()
"""


# Opens `path` once, says "open" or the text of the refusal, and ends.
OPEN_ONCE = """
import velmora_embedded as ve
print("ready", flush=True)
try:
    ve.Commerce({path!r})
except RuntimeError as error:
    print(str(error).replace("\\n", " "), flush=True)
else:
    print("open", flush=True)
"""


def refusal_of(name, names, logs=None, lies=None, holding=None, pid=None, **more):
    """The refusal of `name` (lying at `lies`), one of `names`, every name of the file; `logs`: the
    suffix of the log with content beside each name that has one; `holding`: the name under which
    the process `pid` has the file open, if any: seen where it lies in the directory of `lies`."""
    lies = lies or name
    here = [n for n in names if n != lies and os.path.dirname(n) == os.path.dirname(lies)]
    if holding is not None:
        if os.path.dirname(holding) == os.path.dirname(lies):
            more["held"] = {holding: pid}
        else:
            more["holder"] = pid
    return more_than_one_name(name, len(names), lies=lies, here=here, logs=logs, **more)


def opened_in_another_process(path):
    child = start(OPEN_ONCE.format(path=path))
    said = Lines(child).next()
    assert child.wait(timeout=DEADLINE) == 0
    return said


def descriptors_of(path):
    """The descriptors this process has open of the file at `path`, whoever opened them."""
    file = os.stat(path)
    found = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            st = os.stat(f"/proc/self/fd/{fd}")
        except OSError:
            continue  # the listing's own, closed by now
        if (st.st_dev, st.st_ino) == (file.st_dev, file.st_ino):
            found.append(int(fd))
    return found


def stored_skus(path):
    raw = sqlite3.connect(path)
    try:
        return {sku for (sku,) in raw.execute("SELECT sku FROM inventory_items")}
    finally:
        raw.close()


def holder_of(path, tag):
    child = start(HOLDER.format(path=path, tag=tag))
    return child, Lines(child)


def writes(holder, n):
    child, lines = holder
    child.stdin.write(f"{n}\n")
    child.stdin.flush()
    assert lines.next() == "written"


def closes(holder):
    child, lines = holder
    child.stdin.close()
    assert lines.next() == "closed"
    assert child.wait(timeout=DEADLINE) == 0


@pytest.fixture
def live(tmp_path):
    """A database the engine made at a/shop.db, with c/link.db, a symbolic link to it (one more
    path to the same name), and the directory b for names made by the test."""
    for directory in "abc":
        (tmp_path / directory).mkdir()
    path = str(tmp_path / "a" / "shop.db")
    engine_database(path)
    os.symlink(path, tmp_path / "c" / "link.db")
    return path


# Where the other names lie: beside the database in its own directory, in another directory of
# the owner's (a backup made with cp -al), and both at once.
OTHER_NAMES = {"own-directory": ["a/copy.db"], "elsewhere": ["b/snap.db"], "two-more": ["a/copy.db", "b/snap.db"]}


@pytest.mark.parametrize("others", OTHER_NAMES.values(), ids=OTHER_NAMES.keys())
def test_every_name_of_a_database_of_more_than_one_is_refused_and_nothing_is_made_beside_it(live, others):
    root = os.path.dirname(os.path.dirname(live))
    names = [live] + [os.path.join(root, other) for other in others]
    for name in names[1:]:
        os.link(live, name)
    before = {d: sorted(os.listdir(os.path.join(root, d))) for d in "ab"}
    for name in names:
        assert opened_and_written(name, ["NEVER"]) == refusal_of(name, names)
    via_link = os.path.join(root, "c", "link.db")
    assert opened_and_written(via_link, ["NEVER"]) == refusal_of(via_link, names, lies=live)
    assert {d: sorted(os.listdir(os.path.join(root, d))) for d in "ab"} == before
    # One name left, it opens with every row it had.
    for name in names[1:]:
        os.unlink(name)
    assert opened_and_written(live, ["AFTER"]) == "written"
    assert stored_skus(live) == {"EARLIER", "AFTER"}


def test_a_link_made_while_a_commerce_is_open_leaves_it_writing_and_no_row_is_lost_when_it_is_killed(live):
    # The program that has a/shop.db open goes on writing after somebody gives the file a second
    # name, its pool opening more connections meanwhile; every new Commerce, of either name, in
    # another process or in the test's own, is refused. Killed with its log beside its name (no
    # lock outlives it, and nothing at b/snap.db tells of that log), it loses nothing: once the
    # second name is removed, a/shop.db opens with every row it committed.
    snap = os.path.join(os.path.dirname(os.path.dirname(live)), "b", "snap.db")
    holder = holder_of(live, "LIVE")
    writes(holder, 20)
    os.link(live, snap)
    writes(holder, 40)
    for name in (live, snap):
        refused = refusal_of(name, [live, snap], {live: "-wal"}, holding=live, pid=holder[0].pid)
        assert opened_and_written(name, ["NEVER"]) == refused
        assert opened_in_another_process(name) == refused
    writes(holder, 20)
    child, _ = holder
    child.send_signal(signal.SIGKILL)
    assert child.wait(timeout=DEADLINE) == -signal.SIGKILL
    assert os.path.getsize(live + "-wal") > 0
    assert sorted(os.listdir(os.path.dirname(snap))) == ["snap.db"]
    os.unlink(snap)
    assert opened_and_written(live, ["AFTER"]) == "written"
    assert stored_skus(live) == {"EARLIER", "AFTER"} | {f"LIVE-{n}" for n in range(80)}


@pytest.mark.parametrize("second", ["a/shop.db", "c/link.db", "relative"])
def test_one_name_opens_in_two_processes_and_twice_in_one_and_both_write(live, monkeypatch, second):
    # The same name however it is reached (the same path, a symbolic link to it, a relative path):
    # one name, shared by every opener, and no row of either is lost.
    root = os.path.dirname(os.path.dirname(live))
    if second == "relative":
        monkeypatch.chdir(os.path.dirname(live))
        name = "shop.db"
    else:
        name = os.path.join(root, second)
    holder = holder_of(live, "LIVE")
    writes(holder, 20)
    first, again = ve.Commerce(name), ve.Commerce(name)
    for n in range(20):
        first.inventory.create_item(f"FIRST-{n}", "Widget", None, None, 4.0)
        again.inventory.create_item(f"AGAIN-{n}", "Widget", None, None, 4.0)
    writes(holder, 20)
    del first, again
    closes(holder)
    assert len(stored_skus(live)) == 1 + 40 + 40


# Tries, from another process, to take the file at argv[1] out of WAL: only a program that holds
# the whole file may, and a connection in WAL holds a part of it until it closes.
LEAVE_WAL = """
import sqlite3, sys
try:
    print(sqlite3.connect(sys.argv[1], timeout=0).execute("PRAGMA journal_mode=DELETE").fetchone()[0])
except sqlite3.OperationalError as error:
    print(error)
"""


@pytest.mark.parametrize("other", ["b/snap.db", "a/copy.db"])
def test_refused_opens_beside_an_open_commerce_keep_its_locks_and_leave_no_descriptor(live, other):
    # A Commerce on a/shop.db, then a second name of the file, and opens under both names in the
    # same process, again and again: each is refused, none drops the first one's locks on the
    # file (closing any descriptor of a file drops all of the process's), so another program
    # still finds it in use, and none leaves a descriptor (each would have to stay open while the
    # first holds its locks, and the process would run out of them). Once the first is gone, no
    # descriptor of the file is left, and with one name left the file opens again.
    name = os.path.join(os.path.dirname(os.path.dirname(live)), other)
    commerce = ve.Commerce(live)
    commerce.inventory.create_item("FIRST", "Widget", None, None, 4.0)
    os.link(live, name)
    refused = {opened: refusal_of(opened, [live, name], {live: "-wal"}, holding=live, pid=os.getpid())
               for opened in (live, name)}
    for opened in (live, name):
        assert opened_and_written(opened, ["OTHER"]) == refused[opened]
    before = len(os.listdir("/proc/self/fd"))
    for _ in range(20):
        for opened in (live, name):
            assert opened_and_written(opened, ["OTHER"]) == refused[opened]
    assert len(os.listdir("/proc/self/fd")) == before
    left = subprocess.run([sys.executable, "-c", LEAVE_WAL, live], capture_output=True, text=True, timeout=DEADLINE)
    assert left.stdout == "database is locked\n"
    for n in range(5):
        commerce.inventory.create_item(f"LATER-{n}", "Widget", None, None, 4.0)
    del commerce
    assert descriptors_of(live) == []
    os.unlink(name)
    assert opened_and_written(live, ["AGAIN"]) == "written"
    assert stored_skus(live) == {"EARLIER", "FIRST", "AGAIN"} | {f"LATER-{n}" for n in range(5)}
    assert descriptors_of(live) == []


def test_of_two_names_opened_at_one_instant_none_opens_and_no_row_is_lost(live):
    # Racers on both names of a linked file start together, again and again, beside a program
    # that had the file open before the link and goes on writing: where any of them opened, it
    # would write a log of its own. Every racer is refused with the text, and the program's rows
    # all stay.
    snap = os.path.join(os.path.dirname(os.path.dirname(live)), "b", "snap.db")
    holder = holder_of(live, "LIVE")
    writes(holder, 4)
    os.link(live, snap)
    for round in range(6):
        barrier_read, barrier_write = os.pipe()
        racers = []
        try:
            for name in [live, snap] * 2:
                child = start(RACER.format(barrier=barrier_read, path=name), pass_fds=(barrier_read,))
                racers.append((name, child, Lines(child)))
            os.write(barrier_write, b"x" * len(racers))
            writes(holder, 4)
            said = [(name, lines.next()) for name, _, lines in racers]
            assert said == [(name, refusal_of(name, [live, snap], {live: "-wal"}, holding=live, pid=holder[0].pid))
                            for name, _, _ in racers]
            assert [finish(child) for _, child, _ in racers] == [0] * len(racers)
        finally:
            os.close(barrier_read)
            os.close(barrier_write)
            end_all([child for _, child, _ in racers])
    closes(holder)
    os.unlink(snap)
    assert stored_skus(live) == {"EARLIER"} | {f"LIVE-{n}" for n in range(28)}


def test_opens_under_two_names_racing_in_threads_leave_no_descriptor_behind(live):
    # Threads of one process open both names of a linked file at one instant, two of each, round
    # after round, beside a Commerce opened before the link: every open is refused, and once that
    # Commerce is closed the process holds no descriptor of the file.
    snap = os.path.join(os.path.dirname(os.path.dirname(live)), "b", "snap.db")
    commerce = ve.Commerce(live)
    os.link(live, snap)
    names = [live, snap] * 2
    for _ in range(50):
        barrier = threading.Barrier(len(names))
        outcomes = [None] * len(names)

        def race(n):
            barrier.wait()
            try:
                outcomes[n] = ve.Commerce(names[n])
            except RuntimeError as error:
                outcomes[n] = str(error)

        racers = [threading.Thread(target=race, args=(n,)) for n in range(len(names))]
        for racer in racers:
            racer.start()
        for racer in racers:
            racer.join(timeout=DEADLINE)
            assert not racer.is_alive()
        assert outcomes == [refusal_of(name, [live, snap], holding=live, pid=os.getpid()) for name in names]
        del outcomes, racers
        gc.collect()
    commerce.inventory.create_item("STILL", "Widget", None, None, 4.0)
    del commerce
    assert descriptors_of(live) == []


# Opens a Commerce on the database at argv[1], gives its file the second name argv[2], and prints
# what an open under each name is told beside the refusal of a file this very process holds.
OWN_LOCK_UNLISTED = """
import json, os, sys
sys.path[:0] = [{module_dir!r}, {tests!r}]
import velmora_embedded as ve
from test_database_names import refusal_of
live, snap = sys.argv[1:]
commerce = ve.Commerce(live)
os.link(live, snap)
told = []
for name in (live, snap):
    try:
        ve.Commerce(name)
    except RuntimeError as error:
        told.append(str(error))
print(json.dumps([told, [refusal_of(name, [live, snap], holding=live, pid=os.getpid()) for name in (live, snap)]]))
"""


def test_a_refusal_names_this_process_alone_where_the_kernels_list_of_locks_misses_its_own(live, tmp_path):
    # The kernel's list of locks is read a page at a time, and a line of it slips past the reader
    # where locks come and go in between (a sibling thread's open, any other program's): here the
    # list misses every line, as an empty file bound over it in a mount namespace of the child's
    # own reads. No other program holds the file, so the lock on it is this process's alone, and
    # the refusal names this process, without "at least", whatever the list showed.
    snap = os.path.join(os.path.dirname(os.path.dirname(live)), "b", "snap.db")
    empty = tmp_path / "no-locks"
    empty.write_text("")
    script = OWN_LOCK_UNLISTED.format(module_dir=MODULE_DIR, tests=os.path.dirname(os.path.abspath(__file__)))
    done = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                           'mount --bind "$0" /proc/locks && exec "$@"', str(empty), sys.executable, "-c", script,
                           live, snap], capture_output=True, text=True, timeout=DEADLINE)
    assert done.returncode == 0, done.stderr
    told, expected = json.loads(done.stdout)
    assert told == expected


# Races `count` first opens of the new file at argv[1] from as many processes, each writing a row.
FIRST_OPENER = """
import os, sys, velmora_embedded as ve
print("ready", flush=True)
os.read({barrier}, 1)
try:
    ve.Commerce({path!r}).inventory.create_item(f"RACER-{{os.getpid()}}", "Widget", None, None, 4.0)
except RuntimeError as error:
    print(str(error).replace("\\n", " "), flush=True)
else:
    print("written", flush=True)
"""


def test_first_opens_racing_at_a_new_path_all_open(tmp_path):
    # The engine makes a new database without a name and links it into place once whole, so no
    # opener ever meets a second name of it, however many race to make it.
    path = str(tmp_path / "new.db")
    for _ in range(3):
        barrier_read, barrier_write = os.pipe()
        racers = []
        try:
            for _ in range(8):
                child = start(FIRST_OPENER.format(barrier=barrier_read, path=path), pass_fds=(barrier_read,))
                racers.append(child)
            os.write(barrier_write, b"x" * len(racers))
            assert [Lines(child).next() for child in racers] == ["written"] * len(racers)
            assert [child.wait(timeout=DEADLINE) for child in racers] == [0] * len(racers)
        finally:
            os.close(barrier_read)
            os.close(barrier_write)
            end_all(racers)
        assert len(stored_skus(path)) == len(racers)
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(path + suffix):
                os.unlink(path + suffix)


def test_descriptors_stay_flat_beside_a_python_sqlite3_connection(live):
    # A script keeps one sqlite3 connection to the database (in WAL, it holds SQLite's shared lock
    # for its whole life) and makes and drops a Commerce per job: SQLite keeps the descriptor of
    # each closed engine connection while that lock stands, and the next engine open takes it
    # again, so the count of the file's descriptors stays where it was after the first jobs. Once
    # that connection closes, no descriptor of the file is left.
    raw = sqlite3.connect(live)
    assert raw.execute("SELECT count(*) FROM inventory_items").fetchone() == (1,)
    counts = []
    for job in range(1000):
        commerce = ve.Commerce(live)
        if job % 100 == 0:
            commerce.inventory.create_item(f"JOB-{job}", "Widget", None, None, 4.0)
        del commerce
        if job in (9, 999):
            counts.append(len(descriptors_of(live)))
    assert counts[1] == counts[0] <= 3, counts
    assert raw.execute("SELECT count(*) FROM inventory_items").fetchone() == (11,)
    raw.close()
    assert descriptors_of(live) == []


def test_what_the_engine_kept_of_a_file_goes_when_sqlite3_closes_its_last_descriptor(tmp_path):
    # A sqlite3 connection has an empty file open beside a journal SQLite would play back, and
    # the engine's opens of it are refused for that journal. The look that found the journal kept
    # its descriptor, since closing it would have dropped the sqlite3 connection's locks; once
    # that connection closes, nothing of the file is left open.
    path = str(tmp_path / "shop.db")
    open(path, "wb").close()
    with open(path + "-journal", "wb") as journal:
        # The journal's magic, no record count, a nonce, a database of one page, 512-byte sectors.
        journal.write(bytes.fromhex("d9d505f920a163d7") + (0).to_bytes(4, "big") + (0).to_bytes(4, "big") +
                      (1).to_bytes(4, "big") + (512).to_bytes(4, "big") + bytes(512 - 24))
    raw = sqlite3.connect(path)
    for _ in range(3):
        assert opened_and_written(path, []) == leftover_log(f"{path}-journal", "empty")
    assert len(descriptors_of(path)) <= 2
    raw.close()
    assert descriptors_of(path) == []
