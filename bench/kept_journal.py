#!/usr/bin/env python3
"""A first open and write beside a large journal SQLite kept at a commit, against the same beside none.

Another program of the user's (Python's sqlite3) wrote the engine's database in persist mode: an
UPDATE of every row of a table of its own, whose journal SQLite keeps at the commit, its header
zeroed and page 1's record its last (80 MiB by default). Each round copies the prepared database
into a fresh directory, once with its kept journal and once without, and times, in a fresh process
each, the engine's first open of it and one write (`Commerce(name)` and an inventory item): what a
program pays at its start beside such a journal; and the same for plain SQLite (Python's sqlite3
opening the copy, taking it into a log as the engine does, and writing a row). Prints the median
of each over the rounds, the sides alternating in order, what the journal adds to each open and
the ratio of the two added costs (the goal: within 1.5); and beside them what the file system
takes to remove a copy of the journal alone, which both opens pay: SQLite removes a kept journal
when it takes the database into a log. With --against, the engine's side is timed again with the
module of another build.

Run by `make bench`; not part of the tests. Any build can be measured: the module is found on
PYTHONPATH.

Run: PYTHONPATH=build/python python3 bench/kept_journal.py [--rounds N] [--mib M] [--against DIR]
"""
import argparse
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

import velmora_embedded as ve

# One first open and write, in a process of its own: the module is imported before the clock starts.
OPEN_AND_WRITE = """
import time
import velmora_embedded as ve
start = time.perf_counter()
commerce = ve.Commerce({name!r})
commerce.inventory.create_item("AFTER", "Widget", None, None, 4.0)
print(time.perf_counter() - start)
"""

# The same with plain SQLite, as a program without the engine takes the database into a log.
PLAIN_OPEN_AND_WRITE = """
import sqlite3, time
start = time.perf_counter()
db = sqlite3.connect({name!r}, isolation_level=None)
assert db.execute("PRAGMA journal_mode = WAL").fetchone() == ("wal",)
db.execute("INSERT INTO inventory_items (sku, name) VALUES ('AFTER', 'Widget')")
db.close()
print(time.perf_counter() - start)
"""

# A row of the program's table: too long for two to share a page of 4 KiB, so a row is a page.
ROW = 3000
ROWS_A_MIB = 256


def prepared(directory, mib):
    """The engine's database in `directory` with a table of the program's filling `mib` MiB, and
    the journal SQLite kept at the commit of an UPDATE of every row of it."""
    name = os.path.join(directory, "shop.db")
    ve.Commerce(name).inventory.create_item("EARLIER", "Widget", None, None, 4.0)
    db = sqlite3.connect(name, isolation_level=None)
    assert db.execute("PRAGMA journal_mode = PERSIST").fetchone() == ("persist",)
    db.execute("CREATE TABLE readings (id INTEGER PRIMARY KEY, tag INTEGER NOT NULL, body BLOB NOT NULL)")
    db.execute("BEGIN")
    db.executemany("INSERT INTO readings (tag, body) VALUES (0, randomblob(?))",
                   ((ROW,) for _ in range(mib * ROWS_A_MIB)))
    db.execute("COMMIT")
    db.execute("UPDATE readings SET tag = 1")
    db.close()
    journal = name + "-journal"
    with open(journal, "rb") as f:
        assert f.read(28) == bytes(28), "the journal SQLite kept has its header zeroed"
    return name, journal


def synced_copy(original, copy):
    """A private copy of `original` at `copy`, on the disk before any clock starts, as a program
    finds the files it opens: the open's own syncs would otherwise write out the copy."""
    shutil.copyfile(original, copy)
    os.chmod(copy, 0o600)
    fd = os.open(copy, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)


def first_open_and_write(script, source, journal, scratch, module=None):
    """Seconds of `script`'s first open and write of a copy of `source` (with a copy of `journal`
    beside it where given), in a fresh directory and process; the engine's module found in
    `module` where given."""
    name = os.path.join(tempfile.mkdtemp(dir=scratch), "shop.db")
    synced_copy(source, name)
    if journal is not None:
        synced_copy(journal, name + "-journal")
    env = None if module is None else {**os.environ, "PYTHONPATH": module}
    out = subprocess.run([sys.executable, "-c", script.format(name=name)], check=True, env=env,
                         capture_output=True, text=True).stdout
    shutil.rmtree(os.path.dirname(name))
    return float(out)


def removal(journal, scratch):
    """Seconds the file system takes to remove a copy of `journal` that is on the disk."""
    copy = os.path.join(scratch, "removed")
    synced_copy(journal, copy)
    start = time.perf_counter()
    os.unlink(copy)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=7, help="rounds of each side; medians count (default 7)")
    parser.add_argument("--mib", type=int, default=80, help="size of the kept journal in MiB (default 80)")
    parser.add_argument("--against", metavar="DIR", help="another build's module directory, timed too")
    args = parser.parse_args()
    opens = {"engine": (OPEN_AND_WRITE, None), "plain SQLite": (PLAIN_OPEN_AND_WRITE, None)}
    if args.against:
        opens[f"engine of {args.against}"] = (OPEN_AND_WRITE, args.against)
    times = {(who, kept): [] for who in opens for kept in (True, False)}
    removals = []
    with tempfile.TemporaryDirectory() as scratch:
        source, journal = prepared(tempfile.mkdtemp(dir=scratch), args.mib)
        size = os.path.getsize(journal) / (1024 * 1024)
        for round_ in range(args.rounds):
            sides = list(times)
            for who, kept in sides if round_ % 2 == 0 else reversed(sides):
                script, module = opens[who]
                times[who, kept].append(
                    first_open_and_write(script, source, journal if kept else None, scratch, module))
            removals.append(removal(journal, scratch))
    median = {side: statistics.median(t) * 1000 for side, t in times.items()}
    added = {who: median[who, True] - median[who, False] for who in opens}
    print(f"kept journal: a first open and write beside a {size:.0f} MiB journal kept at a commit, and beside "
          f"none (medians over {args.rounds} rounds); the removal of the journal alone "
          f"{statistics.median(removals) * 1000:.1f} ms")
    for who in opens:
        print(f"  {who}: {median[who, True]:.1f} ms beside it, {median[who, False]:.1f} ms beside none, "
              f"{added[who]:.1f} ms added")
    for who in opens:
        if who != "plain SQLite":
            print(f"  {who}: adds {added[who] / added['plain SQLite']:.2f}x what plain SQLite's open adds "
                  f"(goal: within 1.5)")


if __name__ == "__main__":
    main()
