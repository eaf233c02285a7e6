#!/usr/bin/env python3
"""The copy and the put-back of a large database against the sqlite3 shell's own `.backup` and
`.restore` of the same file: peak memory and time.

The engine's database is filled by another program of the user's (Python's sqlite3) with a table
of its own, indexed, beyond 1 GiB by default (--mib). Each round runs, in a fresh process each and
the sides alternating in order: `sqlite3 shop.db '.backup copy.db'` against `velmora_files copy
shop.db copy.db`, and `sqlite3 target.db '.restore copy.db'` against `velmora_files put-back copy.db
target.db`, target.db a fresh copy of the database in WAL each time. Prints the median time and the
peak resident memory of each, the ratio of the engine's time to the shell's (the goals: within 1.6
for the copy, which checks the whole copy and syncs it before it takes its name, and 1.3 for the
put-back, whose check runs beside its writing) and how far each command's peak lies above that of
the interpreter with the module imported and nothing run (the goal: within 64 MiB, whatever the
database's size).

Run by `make bench`; not part of the tests. Any build can be measured: the module is found on
PYTHONPATH.

Run: PYTHONPATH=build/python python3 bench/copy_and_put_back.py [--rounds N] [--mib M] [--dir D]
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

ROW = 3000  # a row of the program's table: too long for two to share a page of 4 KiB
ROWS_A_MIB = 256
SQLITE3 = shutil.which("sqlite3")
TIME = "/usr/bin/time"  # GNU time


def prepared(directory, mib):
    """The engine's database in `directory`, with a table of the program's filling `mib` MiB, closed."""
    name = os.path.join(directory, "shop.db")
    commerce = ve.Commerce(name)
    for n in range(200):
        commerce.inventory.create_item(f"SKU-{n}", "Widget", None, None, 4.0)
    del commerce
    db = sqlite3.connect(name, isolation_level=None)
    db.execute("CREATE TABLE readings (id INTEGER PRIMARY KEY, tag INTEGER NOT NULL, body BLOB NOT NULL)")
    db.execute("CREATE INDEX readings_by_tag ON readings (tag)")
    db.execute("BEGIN")
    db.executemany("INSERT INTO readings (tag, body) VALUES (?, randomblob(?))",
                   ((n % 977, ROW) for n in range(mib * ROWS_A_MIB)))
    db.execute("COMMIT")
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()
    return name


def measured(command, cwd):
    """The wall time and the peak resident memory (MiB) of `command`, a process of its own."""
    # GNU time reads the peak of a child it forked itself: a child this process started would
    # count this process's memory too, which its exec began from.
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        done = subprocess.run([TIME, "-f", "%M", "-o", peak.name, *command], cwd=cwd, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit(f"{command} failed: {done.stderr}")
        return elapsed, int(peak.read().split()[-1]) / 1024


def removed(*names):
    for name in names:
        for suffix in ("", "-wal", "-shm", "-journal"):
            if os.path.exists(name + suffix):
                os.unlink(name + suffix)


def target_from(shop, directory):
    """A fresh copy of the database at target.db, to be written over."""
    target = os.path.join(directory, "target.db")
    removed(target)
    shutil.copyfile(shop, target)
    os.chmod(target, 0o600)
    return target


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--mib", type=int, default=1100)
    parser.add_argument("--dir", default=None, help="where the database is made (default: a temporary directory)")
    args = parser.parse_args()
    if SQLITE3 is None or not os.access(TIME, os.X_OK):
        sys.exit("the sqlite3 shell and GNU time (/usr/bin/time) are needed")
    python = [sys.executable]
    here = tempfile.mkdtemp(prefix="velmora_copy_bench_", dir=args.dir)
    try:
        shop = prepared(here, args.mib)
        print(f"database: {os.path.getsize(shop) / 2**20:.0f} MiB")
        copy = os.path.join(here, "copy.db")
        floor = measured(python + ["-c", "import velmora_embedded, velmora_files"], here)[1]
        times = {key: [] for key in ("backup", "copy", "restore", "put-back")}
        peaks = {key: [] for key in times}
        for n in range(args.rounds):
            order = [("backup", "copy"), ("copy", "backup")][n % 2]
            for side in order:
                removed(copy)
                if side == "backup":
                    t, rss = measured([SQLITE3, shop, f".backup {copy}"], here)
                else:
                    t, rss = measured(python + ["-m", "velmora_files", "copy", shop, copy], here)
                times[side].append(t)
                peaks[side].append(rss)
            # The engine's copy, in WAL as the engine keeps it, is what both put back.
            removed(copy)
            measured(python + ["-m", "velmora_files", "copy", shop, copy], here)
            order = [("restore", "put-back"), ("put-back", "restore")][n % 2]
            for side in order:
                target = target_from(shop, here)
                if side == "restore":
                    t, rss = measured([SQLITE3, target, f".restore {copy}"], here)
                else:
                    t, rss = measured(python + ["-m", "velmora_files", "put-back", copy, target], here)
                times[side].append(t)
                peaks[side].append(rss)
        print(f"interpreter with the module imported: {floor:.0f} MiB")
        for ours, theirs, goal in (("copy", "backup", 1.6), ("put-back", "restore", 1.3)):
            mine, shell = statistics.median(times[ours]), statistics.median(times[theirs])
            print(f"sqlite3 .{theirs:8} {shell:7.2f} s  peak {max(peaks[theirs]):7.0f} MiB")
            print(f"velmora_files {ours:8} {mine:7.2f} s  peak {max(peaks[ours]):7.0f} MiB "
                  f"({max(peaks[ours]) - floor:+.0f} MiB over the interpreter, goal 64)  time ratio "
                  f"{mine / shell:.2f} (goal {goal})")
    finally:
        shutil.rmtree(here)


if __name__ == "__main__":
    main()
