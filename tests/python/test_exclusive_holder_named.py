"""An open that meets a program holding the database in SQLite's exclusive locking mode, which keeps
every other connection out until it closes, is refused at once, naming that program's process, as
the copy command names it; it changes nothing, and once the program has closed the database, or
was killed with its rows in its log, the database opens with every row the program committed. It
is named so every time, however other programs' locks come and go beside its own. Whether the
open waits for the program is the C++ test's to tell, whose busy time-out is a setting."""
import contextlib
import hashlib
import json
import os
import signal
import sqlite3
import subprocess
import sys

import pytest

import velmora_embedded as ve

from file_layer_support import DEADLINE, PREFIX, end_all
from test_database_names import refusal_of, stored_skus
from test_kept_journals import engine_database, opened_and_written
from test_keep_sees_every_program import given_to
from test_opening_leftovers import start
from test_other_users import as_user, module_dir  # noqa: F401 (the fixture the owner's programs load through)
from test_two_names_remedy import exclusive_holder_of, notes_database, notes_in, sqlite3_holder_of


def held_exclusive_refusal(path, holder):
    """The open's refusal of `path` while `holder` ("this process", or "process <pid>") has it open in
    exclusive locking mode."""
    return (f"{PREFIX}unable to open database file {path}: A program has {path} open in exclusive locking mode "
            f"({holder}), which keeps every other program from reading it: open it again once it has closed it")


def files_in(directory):
    """Every name in `directory` with its content's digest."""
    return {name: hashlib.sha256((directory / name).read_bytes()).hexdigest() for name in os.listdir(directory)}


@pytest.mark.parametrize("ends", ["closes", "killed"])
def test_a_program_in_exclusive_locking_mode_is_named_at_once_and_the_open_then_keeps_its_rows(tmp_path, ends):
    shop = str(tmp_path / "shop.db")
    engine_database(shop)
    holder = exclusive_holder_of(shop)
    try:
        before = files_in(tmp_path)
        assert opened_and_written(shop, ["NEVER"]) == held_exclusive_refusal(shop, f"process {holder[0].pid}")
        assert files_in(tmp_path) == before
        # The program goes on as if nothing had happened.
        child, lines = holder
        child.stdin.write("one more\n")
        child.stdin.flush()
        assert lines.next() == "written"
        if ends == "closes":
            child.stdin.close()
            assert lines.next() == "closed"
        else:
            child.send_signal(signal.SIGKILL)
        assert child.wait(timeout=DEADLINE) in (0, -signal.SIGKILL)
    finally:
        end_all([holder[0]])
    assert opened_and_written(shop, ["AFTER"]) == "written"
    assert (notes_in(shop), stored_skus(shop)) == ({"NOTE-0", "NOTE-1"}, {"EARLIER", "AFTER"})


def test_this_processs_own_connection_in_exclusive_locking_mode_is_named_as_this_process(tmp_path):
    shop = str(tmp_path / "shop.db")
    engine_database(shop)
    own = sqlite3.connect(shop, isolation_level=None)
    try:
        own.execute("PRAGMA locking_mode=EXCLUSIVE")
        own.execute("CREATE TABLE notes (x TEXT)")
        own.execute("INSERT INTO notes VALUES ('NOTE-0')")
        assert opened_and_written(shop, ["NEVER"]) == held_exclusive_refusal(shop, "this process")
    finally:
        own.close()
    assert opened_and_written(shop, ["AFTER"]) == "written"
    assert (notes_in(shop), stored_skus(shop)) == ({"NOTE-0"}, {"EARLIER", "AFTER"})


# Takes {count} locks on the file {path}, one on every other byte, so that the kernel lists each
# apart; then lets go of them all in one step and takes them again one by one, over and over, until
# it is killed: a stretch of the kernel's list of locks gone at once and coming back line by line.
LOCKS_COMING_AND_GOING = """
import fcntl, os
fd = os.open({path!r}, os.O_RDWR | os.O_CREAT, 0o600)
for at in range(0, 2 * {count}, 2):
    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, at)
print("ready", flush=True)
while True:
    fcntl.lockf(fd, fcntl.LOCK_UN, 0, 0)
    for at in range(0, 2 * {count}, 2):
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, at)
"""


@contextlib.contextmanager
def on_the_last_processor():
    """Starts what this thread starts on the highest-numbered processor it may use. The kernel lists
    the locks taken on each processor in turn, by number, the newest first: a child's lock taken
    there comes after every lock taken elsewhere, and after those taken there later."""
    allowed = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {max(allowed)})
    try:
        yield
    finally:
        os.sched_setaffinity(0, allowed)


def test_beside_locks_of_other_programs_coming_and_going_the_holder_is_named_exactly_each_time(tmp_path):
    # Six programs hold 150 locks each, listed before the holder's, and let go of them and take them
    # again without end: the kernel's list of locks runs to several pages, each read apart, and a
    # stretch of it is gone between one read and the next. The holder holds its lock all along,
    # and the kernel names it: the open's text and the keep's name it, as the one program that has
    # the file open, every time.
    shop, snap = notes_database(tmp_path)
    with on_the_last_processor():
        holder = exclusive_holder_of(shop)
    others = []
    try:
        os.link(shop, snap)
        others = [start(LOCKS_COMING_AND_GOING.format(path=str(tmp_path / f"locks-{k}"), count=150))
                  for k in range(6)]
        pid = holder[0].pid
        for _ in range(100):
            assert opened_and_written(shop, ["NEVER"]) == refusal_of(shop, [shop, snap], exclusive=pid)
            with pytest.raises(RuntimeError) as refused:
                ve._keep_names(shop, [])
            assert str(refused.value) == (
                f"A program has the database open in exclusive locking mode (process {pid}), which keeps every "
                f"other program from reading it: nothing was changed; run this again once it has closed it")
    finally:
        end_all([holder[0], *others])


def test_beside_locks_of_other_programs_coming_and_going_every_program_under_a_name_is_named_each_time(tmp_path):
    # Two programs have the database open under shop.db, each holding a read lock on its index's
    # "in use" byte, listed after the six programs' locks coming and going. A lock question names
    # one of them alone: the other is found in the list only, wherever a read of it shows its line.
    # The open's text of snap.db names both, under shop.db, every time.
    shop, snap = notes_database(tmp_path)
    with on_the_last_processor():
        holders = [sqlite3_holder_of(shop) for _ in range(2)]
    others = []
    try:
        os.link(shop, snap)
        others = [start(LOCKS_COMING_AND_GOING.format(path=str(tmp_path / f"locks-{k}"), count=150))
                  for k in range(6)]
        pids = sorted(holder[0].pid for holder in holders)
        for _ in range(100):
            assert opened_and_written(snap, ["NEVER"]) == refusal_of(snap, [shop, snap], held={shop: pids})
    finally:
        end_all([*(holder[0] for holder in holders), *others])


# One scene's refusals, in a process of its own: the open of the name argv[1], {times} times over,
# each open's text printed as a line of JSON ("opened" where it opened).
REFUSALS = """
import json, sys
import velmora_embedded as ve
for _ in range({times}):
    try:
        ve.Commerce(sys.argv[1])
        said = "opened"
    except RuntimeError as error:
        said = str(error)
    print(json.dumps(said), flush=True)
"""


# The owner of the scenes' databases where they are its own: an id the machine has no user for and
# no other test runs as, whose programs none but itself and root may read.
SCENES_OWNER = 4192


# Who meets the refusals, and how many each scene's process meets: a user's own run reads the
# kernel's list of locks for root's programs, a refusal taking as long as it did for root before.
@pytest.mark.parametrize("by, times", [("root", 100), ("its owner", 25)])
def test_in_four_such_scenes_at_once_every_refusal_names_both_programs_under_the_name(tmp_path, module_dir, by,
                                                                                      times):
    # Four copies of the scene above at once, each in a directory of its own: two programs under
    # shop.db, six programs' locks coming and going, and snap.db the other name. The kernel's list
    # of locks runs to four times the pages, every scene's locks changing it between two reads.
    # Each scene's refusals of snap.db run in a process of their own, the four at once: each names
    # both programs under shop.db, every time. Where the databases and the programs under shop.db
    # are a user's own and its refusals are met, it cannot read the descriptors of root's programs
    # (the six among them), which the list serves.
    as_owner = {} if by == "root" else as_user(SCENES_OWNER)
    os.chmod(tmp_path, 0o755)
    scenes, children = [], []
    try:
        for k in range(4):
            directory = tmp_path / f"scene-{k}"
            directory.mkdir()
            shop, snap = notes_database(directory)
            if as_owner:
                given_to(SCENES_OWNER, directory, group=SCENES_OWNER)
            with on_the_last_processor():
                holders = [sqlite3_holder_of(shop, **as_owner)[0] for _ in range(2)]
            children += holders
            os.link(shop, snap)
            children += [start(LOCKS_COMING_AND_GOING.format(path=str(directory / f"locks-{j}"), count=150))
                         for j in range(6)]
            # Root's programs it cannot read may be what holds the file: root alone may run the
            # command now.
            scenes.append((snap, refusal_of(snap, [shop, snap], held={shop: sorted(h.pid for h in holders)},
                                            module=module_dir, root_alone=SCENES_OWNER if as_owner else False)))
        refusing = [subprocess.Popen([sys.executable, "-c", f"import sys; sys.path.insert(0, {module_dir!r})\n" +
                                      REFUSALS.format(times=times), snap], stdout=subprocess.PIPE, text=True,
                                     **as_owner)
                    for snap, _ in scenes]
        children += refusing
        for (snap, refusal), child in zip(scenes, refusing):
            said, _ = child.communicate(timeout=DEADLINE)
            assert child.returncode == 0
            assert [json.loads(line) for line in said.splitlines()] == [refusal] * times
    finally:
        end_all(children)
