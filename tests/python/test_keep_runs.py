"""Two runs of the keep command on one database file at once (pasted twice, a cron job beside a
hand), and the engine's own open while a run is at work. The first run is held at a rename by the
filter of keep_command's tests; whatever opens the file meanwhile without waiting is refused at once
by the kernel, which breaks the run's lease all the same. A second run learns of the first from the
claim it holds, before it opens the file, says so and changes nothing, and the first finishes as if
alone; the engine's open says which run holds the file, and opens nothing that would break its lease;
and the first, its lease broken by an open that does not wait, says no more than it can know."""
import os
import subprocess
import sys

import pytest

from file_layer_support import DEADLINE, PREFIX, end_all, remedy_command
from test_keep_command import ended, entries, go_on, held_keep, logs_beside_each, notes_of_each, waited_text
from test_kept_journals import opened_and_written
from test_two_names_remedy import notes


def keep_as_printed(path):
    """The keep command on `path`, pasted as a user types it: what it exits with, prints and says."""
    done = subprocess.run(remedy_command("keep", path), shell=True, executable="/bin/sh", capture_output=True,
                          text=True, timeout=DEADLINE)
    return done.returncode, done.stdout, done.stderr


def looked_at(directory):
    """Every entry below `directory`, with its inode, links, size and time of change, each looked at
    without opening it: a plain open of the database file would wait on the run's lease."""
    found = {}
    for top, dirs, files in os.walk(directory):
        for name in dirs + files:
            st = os.lstat(os.path.join(top, name))
            found[os.path.relpath(os.path.join(top, name), directory)] = (st.st_ino, st.st_nlink, st.st_size,
                                                                          st.st_mtime_ns)
    return found


def at_work_text(path):
    return (f"velmora_files keep: another run of this command is at work on {path}: nothing was changed; run it "
            "again once that one has ended\n")


# Where no lease can be had, snap.db's log, which its file of its own holds every frame of, stays
# beside it: a program may have opened snap.db since and write into it.
LONE_REPORT = {True: ["{shop} keeps the database file and its log {shop}-wal.",
                      "{snap} is now a database of its own, made from the database file and {snap}-wal, without the "
                      "rows of {shop}-wal; {snap}-wal and {snap}-shm removed."],
               False: ["{shop} keeps the database file and its log {shop}-wal.",
                       "{snap} is now a database of its own, made from the database file and {snap}-wal, without the "
                       "rows of {shop}-wal; {snap}-shm removed; {snap}-wal stays beside it as its log, every frame of "
                       "which it holds."]}


def finished_as_if_alone(tmp_path, meanwhile, leases=True):
    """A writer killed under each of shop.db and snap.db left its rows in the log beside it; the run
    (where no lease can be had, with `leases` false) is held just before snap.db is given its file
    of its own while `meanwhile` runs, then goes on, and finishes as a lone run does, each name with
    its rows: what `meanwhile` returned."""
    shop, snap = logs_beside_each(tmp_path)
    keep, keep_lines = held_keep("before", "snap.db", shop, leases=leases)
    try:
        said = meanwhile()
        go_on(keep)
        report = keep_lines.until(None)
        assert ended(keep) == (0, "")
    finally:
        end_all([keep])
    assert report == [line.format(shop=shop, snap=snap) for line in LONE_REPORT[leases]]
    assert notes_of_each(tmp_path, ["shop.db", "snap.db"]) == {"shop.db": notes(2), "snap.db": notes(4)}
    return said


@pytest.mark.parametrize("given", ["shop.db", "snap.db"], ids=["the-name-the-first-was-given", "the-other-name"])
def test_a_second_run_says_the_first_is_at_work_and_the_first_finishes_as_if_alone(tmp_path, given):
    # The second run, given either name, finds the first's claim before it opens the file (an open
    # that does not wait would break the first's lease, and the first would take every step back),
    # says so, and leaves every file as it was; the first finishes as if alone.
    path = str(tmp_path / given)

    def second_run():
        meanwhile = looked_at(tmp_path)
        assert keep_as_printed(path) == (1, "", at_work_text(path))
        assert looked_at(tmp_path) == meanwhile

    finished_as_if_alone(tmp_path, second_run)
    assert keep_as_printed(path) == (0, f"{path} is the database file's one name: nothing to do\n", "")


@pytest.mark.parametrize("leases", [True, False], ids=["leases", "no-leases"])
@pytest.mark.parametrize("opened", ["shop.db", "snap.db"], ids=["the-name-kept", "the-name-about-to-be-given-its-file"])
def test_the_engines_open_during_a_run_says_that_run_is_at_work_and_leaves_it_be(tmp_path, opened, leases):
    # The engine's open of either name, while the run is held, says that a run of keep is at work
    # on the file, not the text of a file of two names, which offers the very keep at work and
    # whose looks at the file would break the run's lease, or, where no lease can be had, show the
    # run a program with the file open under a name it is about to give a file of its own. The
    # run, undisturbed, finishes, and the name opens as its own.
    path = str(tmp_path / opened)
    said = finished_as_if_alone(tmp_path, lambda: opened_and_written(path, []), leases)
    assert said == (f"{PREFIX}unable to open database file {path}: a run of velmora_files keep is at work on {path}: "
                    "open it again once that run has ended")
    assert opened_and_written(path, ["AFTER"]) == "written"


# Opens argv[1] as the engine does, without waiting on a lease, and says what the kernel answered.
OPENS_WITHOUT_WAITING = """
import errno, os, sys
try:
    os.close(os.open(sys.argv[1], os.O_RDWR | os.O_NONBLOCK))
    print("opened")
except OSError as error:
    print(errno.errorcode[error.errno])
"""


@pytest.mark.parametrize("opened", ["shop.db", "snap.db"], ids=["the-name-kept", "the-name-about-to-be-given-its-file"])
def test_a_run_whose_lease_an_open_that_does_not_wait_broke_says_no_program_waits(tmp_path, opened):
    # A program's open that does not wait is refused at once by the run's lease, which the kernel
    # breaks all the same. The run cannot tell it from an open that waits: it takes every step
    # back, as for one, and says that a program opened the file or tried to, not that one waits.
    shop, snap = logs_beside_each(tmp_path)
    before = entries(tmp_path)
    keep, keep_lines = held_keep("before", "snap.db", shop)
    try:
        tried = subprocess.run([sys.executable, "-c", OPENS_WITHOUT_WAITING, str(tmp_path / opened)],
                               capture_output=True, text=True, timeout=DEADLINE)
        assert tried.stdout == "EAGAIN\n"
        go_on(keep)
        assert keep_lines.until(None) == []
        assert ended(keep) == (1, waited_text(f"{snap} names the database file again, with {snap}-wal and {snap}-shm "
                                              "back beside it"))
    finally:
        end_all([keep])
    assert entries(tmp_path) == before
    assert notes_of_each(tmp_path, ["shop.db", "snap.db"]) == {"shop.db": notes(2), "snap.db": notes(4)}
