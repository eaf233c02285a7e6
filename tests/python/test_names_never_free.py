"""The names beside a database where somebody who may not write it may create names: they stay
the engine's from before an open until after the last close, so another user who races a hot
journal into place at an open, or logs into place the moment a close would free them, puts
nothing there that the victim's SQLite reads or writes; a first open refused over a log raced in
beside the new database leaves the database's name free; and what stays beside a database after a
clean close in each kind of directory. Each party runs as a user of its own, so these run as root
only."""
import json
import os
import pwd
import sqlite3
import struct

import pytest

from file_layer_support import OTHERS_PRELUDE, finish, leaks
from test_other_users import (OTHER, SECRET, VICTIM, beside, database_moved_into, group_directory, groups_of,
                              kept_beside, refused_over_a_companion, sticky_directory, unlisted_group)
from test_other_users import module_dir, party, tmp_path  # noqa: F401 (the fixtures the parties start through)

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="only root runs each party as a user of its own")

# The header of a hot rollback journal whose database was one page long when it began: played
# back, it cuts the database to that page.
HOT_JOURNAL_HEADER = (bytes.fromhex("d9d505f920a163d7") + struct.pack(">IIIII", 0, 0x5EED, 1, 512, 4096)).ljust(512, b"\0")

# Renames a hot journal header of its own over `journal` whenever a name in `top` is opened or
# made (the victim's open reaching the database), each time with a fresh one once the last went
# in. Where the name is somebody else's in a sticky directory the rename fails: it just tries.
JOURNAL_RACER = OTHERS_PRELUDE + """
top, journal, header = {top!r}, {journal!r}, {header!r}
made = 0

def prepare():
    global made
    made += 1
    path = os.path.join(top, f"racer-{{made}}")
    assert plant(path, header)
    return path

libc.inotify_add_watch(inotify, os.fsencode(top), IN_OPEN | IN_CREATE)
ready = prepare()
print("ready", flush=True)
while True:
    for _, _, name in events():
        if not name or name.startswith("racer-"):  # the directory itself, and its own files
            continue
        try:
            os.rename(ready, journal)
        except OSError:
            continue
        ready = prepare()
"""

# Opens the database at `path`, reports how many of `expected` (SKUs) it sees, writes an item for
# each of `rows`, and closes it: "written <seen>", or "failed" with the error's text (as JSON).
ROUND = """
import json, velmora_embedded as ve
print("ready", flush=True)
try:
    commerce = ve.Commerce({path!r})
    seen = sum(commerce.inventory.get_stock(sku) is not None for sku in {expected!r})
    for sku in {rows!r}:
        commerce.inventory.create_item(sku, "Widget", None, None, 4.0)
    print("written", seen, flush=True)
except Exception as error:
    print("failed", json.dumps(f"{{type(error).__name__}}: {{error}}"), flush=True)
"""


def run_round(party, path, expected, rows):
    child, lines = party(ROUND.format(path=path, expected=expected, rows=rows), VICTIM)
    (answer,) = lines.until(None)
    assert finish(child) == 0
    return answer


def stored(path):
    """The SKUs stored in the database at `path`, read with plain SQLite once nobody races it, and
    its integrity check."""
    db = sqlite3.connect(path)
    try:
        return ({sku for (sku,) in db.execute("SELECT sku FROM inventory_items")},
                db.execute("PRAGMA integrity_check").fetchone()[0])
    finally:
        db.close()


def test_a_hot_journal_another_user_races_in_at_the_open_is_never_played_back(tmp_path, party):
    shared = sticky_directory(tmp_path, "shared")
    path = str(shared / "shop.db")
    items = [f"ITEM-{n}" for n in range(300)]
    assert run_round(party, path, [], items) == "written 0"
    racer, _ = party(JOURNAL_RACER.format(top=str(shared), journal=path + "-journal", header=HOT_JOURNAL_HEADER),
                     OTHER)
    answers, expected = [], list(items)
    for n in range(6):  # each open a process of its own
        answers.append(run_round(party, path, expected, [f"{SECRET}-{n}"]))
        expected.append(f"{SECRET}-{n}")
    assert answers == [f"written {len(items) + n}" for n in range(6)]
    racer.kill()
    racer.wait()
    assert stored(path) == (set(expected), "ok")


# Until `seconds` have passed (or `most` rounds), opens the database at `path`, writes a row whose
# text begins with `secret`, pauses 0-100 ms, closes it and pauses again, the pauses drawn from
# `seed`; then reports the rows it wrote and the refusals it met (as JSON).
CLOSE_RACER = """
import json, random, time, velmora_embedded as ve
print("ready", flush=True)
pause = random.Random({seed})
written, refused = [], []
end = time.monotonic() + {seconds}
for n in range({most}):
    if time.monotonic() >= end:
        break
    sku = f"{secret}-{seed}-{{n}}"
    try:
        commerce = ve.Commerce({path!r})
        commerce.inventory.create_item(sku, "Widget", None, None, 4.0)
        written.append(sku)
        time.sleep(pause.uniform(0, 0.1))
    except Exception as error:
        refused.append(f"{{type(error).__name__}}: {{error}}")
    commerce = None  # the close
    time.sleep(pause.uniform(0, 0.1))
print(json.dumps(dict(written=written, refused=refused)), flush=True)
"""

# Makes each of `names` in `top` again, empty and writable by everyone, the moment it is removed.
# What nobody took within a moment (they stay empty) it takes back, so that the next close frees
# the names again and the race goes on; what somebody wrote to it keeps.
RESPAWNER = OTHERS_PRELUDE + """
import select
top, names = {top!r}, {names!r}
libc.inotify_add_watch(inotify, os.fsencode(top), IN_DELETE)
print("ready", flush=True)
planted = []
while True:
    if select.select([inotify], [], [], 0.05 if planted else None)[0]:
        planted += [path for _, _, name in events() if name in names
                    if plant(path := os.path.join(top, name))]
        continue
    if not any(os.path.getsize(path) for path in planted):
        for path in planted:
            os.unlink(path)
    planted = []
"""


def test_logs_another_user_makes_the_moment_a_close_frees_them_hold_no_row_of_the_victim(tmp_path, party):
    shared = sticky_directory(tmp_path, "shared")
    path = str(shared / "shop.db")
    assert run_round(party, path, [], ["EARLIER-0"]) == "written 0"
    respawner, _ = party(RESPAWNER.format(top=str(shared), names=["shop.db-wal", "shop.db-shm"]), OTHER)
    racers = [party(CLOSE_RACER.format(path=path, secret=SECRET, seed=seed, seconds=30, most=2000), VICTIM)
              for seed in (1, 2)]
    reports = [json.loads(lines.next()) for _, lines in racers]
    for child, _ in racers:
        assert finish(child) == 0
    respawner.kill()
    respawner.wait()
    assert leaks(shared, SECRET, OTHER, groups_of(OTHER)) == []
    assert [report["refused"] for report in reports] == [[], []]
    written = {sku for report in reports for sku in report["written"]}
    assert len(written) > 60  # the two kept opening and closing throughout
    assert stored(path) == (written | {"EARLIER-0"}, "ok")


def sticky_shared(tmp_path):
    return sticky_directory(tmp_path, "shared"), 0o600, -1


def owned_by_another_user(tmp_path):
    # Its owner may create names in it whatever its mode; the victim writes it through its group.
    directory = tmp_path / "theirs"
    directory.mkdir()
    os.chown(directory, OTHER, pwd.getpwuid(VICTIM).pw_gid)
    os.chmod(directory, 0o770)
    return directory, 0o600, -1


def group_that_may_not_write(tmp_path):
    group = unlisted_group()
    return group_directory(tmp_path, VICTIM, group), 0o600, group


def group_that_may_write(tmp_path):
    group = unlisted_group()
    return group_directory(tmp_path, VICTIM, group), 0o660, group


def owner_only(tmp_path):
    directory = tmp_path / "own"
    directory.mkdir()
    os.chown(directory, VICTIM, -1)
    os.chmod(directory, 0o700)
    return directory, 0o600, -1


@pytest.mark.parametrize("place, kept", [
    (sticky_shared, True),
    (owned_by_another_user, True),
    (group_that_may_not_write, True),
    (group_that_may_write, False),
    (owner_only, False),
], ids=["sticky-shared", "owned-by-another-user", "group-that-may-not-write",
        "group-that-may-write", "owner-only"])
def test_what_stays_beside_a_database_after_a_clean_close(tmp_path, party, place, kept):
    # Where only users who may write the database may create names, nothing but the database.
    directory, mode, group = place(tmp_path)
    path = database_moved_into(party, directory, VICTIM, mode, group)
    extra_groups = [] if group == -1 else [group]
    victim, lines = party(ROUND.format(path=path, expected=["EARLIER-0"], rows=[SECRET]), VICTIM, extra_groups)
    assert lines.until(None) == ["written 1"]
    assert finish(victim) == 0
    if kept:
        assert beside(directory) == kept_beside(path)
    else:
        assert os.listdir(directory) == ["shop.db"]


def test_an_empty_database_file_whose_logs_sqlite_removes_at_its_first_read_hands_nothing_to_another_user(
        tmp_path, party):
    # SQLite removes the log and journal of a database without pages at its first read, and makes
    # them anew with the first write: a user who makes them the moment they go would have them. The
    # engine makes them its own again at once; where the other user was quicker, the open is
    # refused before anything is written.
    shared = sticky_directory(tmp_path, "shared")
    path = shared / "shop.db"
    path.touch(0o600)
    os.chown(path, VICTIM, pwd.getpwuid(VICTIM).pw_gid)
    respawner, _ = party(RESPAWNER.format(top=str(shared), names=["shop.db-wal", "shop.db-shm", "shop.db-journal"]),
                         OTHER)
    answer = run_round(party, str(path), [], [f"{SECRET}-0"])
    respawner.kill()
    respawner.wait()
    assert leaks(shared, SECRET, OTHER, groups_of(OTHER)) == []
    if answer == "written 0":
        # Before the plain read below, whose close, the last, removes the log and index as SQLite
        # does for a connection that does not keep them.
        assert {name: os.lstat(shared / name).st_uid for name in os.listdir(shared)} == dict.fromkeys(
            ["shop.db", "shop.db-journal", "shop.db-shm", "shop.db-wal"], VICTIM)
        assert stored(str(path)) == ({f"{SECRET}-0"}, "ok")
    else:  # refused before anything was written, naming the other user's file
        assert answer.startswith("failed ") and f"{path}-" in answer, answer
        db = sqlite3.connect(path)
        try:
            assert db.execute("SELECT COUNT(*) FROM sqlite_master").fetchone() == (0,)
        finally:
            db.close()


# Makes "<name>-wal" in `top` (empty, everybody's to write) the moment `name` appears there. A
# new database's file is opened before it has its name (while it is written, with no name or a
# staging one): every other time that open is seen, it watches the name itself, as fast as a look
# goes, until the name is there (at most `spins` looks); the other times it waits for the name's
# event.
FIRST_LOG_RACER = OTHERS_PRELUDE + """
top, name, spins = {top!r}, {name!r}, {spins!r}
path, log = os.path.join(top, name), os.path.join(top, name + "-wal")
own = (name, name + "-wal", name + "-shm", name + "-journal")
libc.inotify_add_watch(inotify, os.fsencode(top), IN_OPEN | IN_CREATE | IN_MOVED_TO)
eager = False
print("ready", flush=True)
while True:
    batch = events()
    if any(made == name and mask & (IN_CREATE | IN_MOVED_TO) for _, mask, made in batch):
        plant(log)
    elif any(mask & IN_OPEN and opened and opened not in own for _, mask, opened in batch):
        eager = not eager
        for _ in range(spins if eager else 0):
            if os.path.lexists(path):
                plant(log)
                break
"""

# Each a process of its own, the database new each time: the racer wins some of them, and loses
# some.
FIRST_OPEN_ROUNDS = 12


def test_a_first_open_refused_over_a_log_raced_in_beside_the_new_database_leaves_the_name_free(tmp_path, party):
    # The new database has its name before the first connection's claim makes its companions: a
    # racer who sees the name may take the log's first. The claim refuses it; the database this
    # open made goes with the refusal, so that the name does not stay refused for good.
    shared = sticky_directory(tmp_path, "shared")
    path = str(shared / "shop.db")
    party(FIRST_LOG_RACER.format(top=str(shared), name="shop.db", spins=1_000_000), OTHER)
    outcomes = []
    for n in range(FIRST_OPEN_ROUNDS):
        answer = run_round(party, path, [], [f"{SECRET}-{n}"])
        assert leaks(shared, SECRET, OTHER, groups_of(OTHER)) == [], n
        if answer == "written 0":
            outcomes.append("written")
            assert stored(path) == ({f"{SECRET}-{n}"}, "ok"), n
        else:
            outcomes.append("refused")
            assert answer.startswith("failed "), answer
            message = json.loads(answer[len("failed "):])
            assert message.startswith("RuntimeError: ") and refused_over_a_companion(
                message[len("RuntimeError: "):], path), message
            assert sorted(os.listdir(shared)) == ["shop.db-wal"], (n, outcomes, beside(shared))
        for name in os.listdir(shared):  # the next round's database is a new one again
            os.unlink(shared / name)
