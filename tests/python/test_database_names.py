"""A database file open under one name is refused under another while that one is open: a hard
link of it elsewhere, or another name in its own directory, each with a log of its own that the
other name's connections never see. Opened alone, a hard-link backup opens, and one name opens in
many processes and many times in one. Each flow runs real processes against one file."""
import gc
import os
import sqlite3
import subprocess
import sys
import threading

import pytest

import velmora_embedded as ve

from file_layer_support import DEADLINE, Lines, end_all, finish
from test_kept_journals import engine_database, opened_and_written
from test_opening_leftovers import PREFIX, start

# Holds a Commerce on the file `path` open and, for each line "<n>" on stdin, writes n items of
# its own and says "written"; once its stdin ends it closes the Commerce and says "closed".
HOLDER = """
import sys, velmora_embedded as ve
commerce = ve.Commerce({path!r})
print("ready", flush=True)
done = 0
for line in sys.stdin:
    for _ in range(int(line)):
        commerce.inventory.create_item(f"{tag}-{{done}}", "Widget", None, None, 4.0)
        done += 1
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


def open_under_another_name(path):
    return (f"{PREFIX}unable to open database file {path}: {path} is open under another name (a hard link of it) "
            f"in this or another program, and a database used under two names keeps two logs: open it by that "
            f"name, or close it there first (see \"Letting go of a database\" in docs/database-files.md)")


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
def linked(tmp_path):
    """A database the engine made at a/shop.db, with its hard link b/snap.db (a backup made of
    hard links) and c/link.db, a symbolic link to a/shop.db (one more path to the same name)."""
    for directory in "abc":
        (tmp_path / directory).mkdir()
    live = str(tmp_path / "a" / "shop.db")
    engine_database(live)
    os.link(live, tmp_path / "b" / "snap.db")
    os.symlink(live, tmp_path / "c" / "link.db")
    return tmp_path


def test_the_other_name_is_refused_while_one_is_written_and_nothing_is_lost(linked):
    # The live program writes a/shop.db while another opens the backup's b/snap.db: that open is
    # refused, leaving nothing beside the backup, and every row of the live program stays.
    live, backup = str(linked / "a" / "shop.db"), str(linked / "b" / "snap.db")
    holder = holder_of(live, "LIVE")
    writes(holder, 40)
    assert opened_and_written(backup, [f"BACKUP-{n}" for n in range(40)]) == open_under_another_name(backup)
    assert sorted(os.listdir(linked / "b")) == ["snap.db"]
    writes(holder, 40)
    closes(holder)
    assert stored_skus(live) == {"EARLIER"} | {f"LIVE-{n}" for n in range(80)}
    # Closed, the backup opens alone as it always did.
    assert opened_and_written(backup, ["AFTER"]) == "written"
    assert len(stored_skus(live)) == 82


@pytest.mark.parametrize("second", ["a/shop.db", "c/link.db", "relative"])
def test_one_name_opens_in_two_processes_and_twice_in_one_and_both_write(linked, monkeypatch, second):
    # The same name however it is reached (the same path, a symbolic link to it, a relative path):
    # one name, shared by every opener, and no row of either is lost.
    live = str(linked / "a" / "shop.db")
    if second == "relative":
        monkeypatch.chdir(linked / "a")
        name = "shop.db"
    else:
        name = str(linked / second)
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
def test_in_one_process_the_second_name_is_refused_and_the_first_keeps_its_locks(linked, other):
    # A Commerce on a/shop.db and another on the other name in the same process: the second is
    # refused. The refused open drops none of the first one's locks on the file (closing any
    # descriptor of a file drops all of the process's), so another program still finds the file
    # in use, and every row of the first's stays.
    live = str(linked / "a" / "shop.db")
    name = str(linked / other)
    if not os.path.exists(name):
        os.link(live, name)
    commerce = ve.Commerce(live)
    commerce.inventory.create_item("FIRST", "Widget", None, None, 4.0)
    assert opened_and_written(name, ["OTHER"]) == open_under_another_name(name)
    left = subprocess.run([sys.executable, "-c", LEAVE_WAL, live], capture_output=True, text=True, timeout=DEADLINE)
    assert left.stdout == "database is locked\n"
    holder = holder_of(live, "NEIGHBOUR")
    writes(holder, 5)
    closes(holder)
    for n in range(5):
        commerce.inventory.create_item(f"LATER-{n}", "Widget", None, None, 4.0)
    del commerce
    assert stored_skus(live) == {"EARLIER", "FIRST"} | {f"NEIGHBOUR-{n}" for n in range(5)} | {
        f"LATER-{n}" for n in range(5)}
    assert opened_and_written(name, ["OTHER"]) == "written"


def test_refused_opens_under_the_other_name_leave_no_descriptor_behind(linked):
    # A program that tries the other name again and again while the first is open in the same
    # process: no refused open may leave a descriptor of its own (each would have to stay open,
    # since closing it drops the first one's locks), or the process runs out of them.
    live = str(linked / "a" / "shop.db")
    name = str(linked / "b" / "snap.db")
    commerce = ve.Commerce(live)
    assert opened_and_written(name, ["OTHER"]) == open_under_another_name(name)
    before = len(os.listdir("/proc/self/fd"))
    for _ in range(20):
        assert opened_and_written(name, ["OTHER"]) == open_under_another_name(name)
    assert len(os.listdir("/proc/self/fd")) == before
    # With the last connection the process's last lock on the file goes, and so does what the
    # refused opens kept.
    del commerce
    assert descriptors_of(live) == []
    assert opened_and_written(name, ["OTHER"]) == "written"
    assert descriptors_of(live) == []


def test_of_two_names_opened_at_one_instant_never_both_open(linked):
    # Racers on both names start together, again and again: where both names opened, each would
    # write a log of its own. At most one name opens while the other's racers live, and every
    # racer that does not open is refused with the text (two first opens that meet may both let go).
    names = [str(linked / "a" / "shop.db"), str(linked / "b" / "snap.db")]
    for _ in range(6):
        barrier_read, barrier_write = os.pipe()
        racers = []
        try:
            for name in names * 2:
                child = start(RACER.format(barrier=barrier_read, path=name), pass_fds=(barrier_read,))
                racers.append((name, child, Lines(child)))
            os.write(barrier_write, b"x" * len(racers))
            said = [(name, lines.next()) for name, _, lines in racers]
            opened = {name for name, line in said if line == "open"}
            assert len(opened) <= 1, said
            assert [line for name, line in said if line != "open"] == [
                open_under_another_name(name) for name, line in said if line != "open"]
            assert [finish(child) for _, child, _ in racers] == [0] * len(racers)
        finally:
            os.close(barrier_read)
            os.close(barrier_write)
            end_all([child for _, child, _ in racers])


def test_opens_under_two_names_racing_in_threads_leave_no_descriptor_behind(linked):
    # Threads of one process open both names at one instant, two of each, round after round. A
    # refused open's descriptor stays while the other name's connection has the file (closing it
    # would drop that one's locks), but never past the round: once every Commerce is closed the
    # process holds no lock on the file, and no descriptor of it may stay either. Whichever name
    # wins, never both.
    names = [str(linked / "a" / "shop.db"), str(linked / "b" / "snap.db")] * 2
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
        opened = {name for name, outcome in zip(names, outcomes) if not isinstance(outcome, str)}
        assert len(opened) <= 1, outcomes
        assert [outcome for outcome in outcomes if isinstance(outcome, str)] == [
            open_under_another_name(name) for name, outcome in zip(names, outcomes) if isinstance(outcome, str)]
        del outcomes, racers
        gc.collect()
    assert descriptors_of(names[0]) == []
