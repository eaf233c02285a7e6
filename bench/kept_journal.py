#!/usr/bin/env python3
"""A first open and write beside a large journal SQLite kept at a commit, against the same beside none.

Another program of the user's (Python's sqlite3) wrote the engine's database in persist mode: an
UPDATE of every row of a table of its own, whose journal SQLite keeps at the commit, its header
zeroed and page 1's record its last (80 MiB by default). Each round copies the prepared database
into a fresh directory, once with its kept journal and once without, and times, in a fresh process
each, the engine's first open of it and one write (`Commerce(name)` and an inventory item): what a
program pays at its start beside such a journal. Prints the median of each over the rounds, the
two sides alternating in order, and their ratio; and beside them what the file system takes to
remove a copy of the journal alone, which the open pays as well: SQLite removes a kept journal
when the engine takes the database into a log.

Run by `make bench`; not part of the tests. Any build can be measured: the module is found on
PYTHONPATH.

Run: PYTHONPATH=build/python python3 bench/kept_journal.py [--rounds N] [--mib M]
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


def first_open_and_write(source, journal, scratch):
    """Seconds of the engine's first open and write of a copy of `source` (with a copy of
    `journal` beside it where given), in a fresh directory and process."""
    name = os.path.join(tempfile.mkdtemp(dir=scratch), "shop.db")
    synced_copy(source, name)
    if journal is not None:
        synced_copy(journal, name + "-journal")
    out = subprocess.run([sys.executable, "-c", OPEN_AND_WRITE.format(name=name)], check=True,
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
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        source, journal = prepared(tempfile.mkdtemp(dir=scratch), args.mib)
        size = os.path.getsize(journal) / (1024 * 1024)
        beside, alone, removals = [], [], []
        for round_ in range(args.rounds):
            sides = [(beside, journal), (alone, None)]
            for times, kept in sides if round_ % 2 == 0 else reversed(sides):
                times.append(first_open_and_write(source, kept, scratch))
            removals.append(removal(journal, scratch))
    with_journal, without = statistics.median(beside) * 1000, statistics.median(alone) * 1000
    print(f"kept journal: a first open and write beside a {size:.0f} MiB journal kept at a commit "
          f"{with_journal:.1f} ms, beside none {without:.1f} ms, ratio {with_journal / without:.2f}x; the "
          f"removal of the journal alone {statistics.median(removals) * 1000:.1f} ms "
          f"(medians over {args.rounds} rounds)")


if __name__ == "__main__":
    main()
