"""The refusals that name who holds a database beside other programs' locks coming and going: 24
programs each hold 400 locks on a file of their own, let go of them all at once and take them again
one by one, without end, so that the kernel's list of locks runs to about 9,600 lines and changes
between any two reads of it. shop.db has a second name, snap.db, and a plain sqlite3 program has it
open under each (WAL readers, whose locks the kernel lists among theirs). Times the engine's open of
snap.db and the keep command on it, each refused naming the program under each name; prints the
median and slowest of each. With --against MODULE_DIR the same refusals run with the module built
there too, the two builds alternating round by round, and the ratio of the medians is printed (the
goal for the open: within 1.5x of the build it is set against).

Run by `make bench`; not part of the tests. Run:
PYTHONPATH=build/python python3 bench/churning_locks.py [--against OTHER_BUILD/python]"""
import argparse
import json
import os
import sqlite3
import statistics
import subprocess
import sys
import tempfile

import velmora_embedded as v

from against import add_against, builds_of, in_turn

# One program of the churn is the stress tests' own: its locks, on every other byte of a file of its
# own, all let go of in one step and taken again one by one, until it is killed.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests", "python"))
from test_exclusive_holder_named import LOCKS_COMING_AND_GOING  # noqa: E402

# A program that has a database open under the name it is given: it reads it once, then holds it
# until its input ends.
HOLDER = """
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("SELECT count(*) FROM sqlite_master").fetchone()
print("ready", flush=True)
sys.stdin.read()
"""

# One build's round: each refusal timed {times} times, in a process of its own.
MEMBER = """
import json, sys, time
sys.path.insert(0, {module_dir!r})
import velmora_embedded as v
timed = {{"open": [], "keep": []}}
for _ in range({times}):
    start = time.perf_counter()
    try:
        v.Commerce({snap!r})
        raise SystemExit("snap.db opened")
    except RuntimeError:
        pass
    timed["open"].append(time.perf_counter() - start)
    start = time.perf_counter()
    try:
        v._keep_names({snap!r}, [])
        raise SystemExit("keep went on")
    except RuntimeError:
        pass
    timed["keep"].append(time.perf_counter() - start)
print(json.dumps(timed), flush=True)
"""


def started(script, *args):
    child = subprocess.Popen([sys.executable, "-c", script, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True)
    assert child.stdout.readline().strip() == "ready"
    return child


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--programs", type=int, default=24, help="programs whose locks churn (default 24)")
    parser.add_argument("--locks", type=int, default=400, help="locks each holds (default 400)")
    parser.add_argument("--times", type=int, default=3, help="refusals of each kind a round (default 3)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of each build; medians count (default 3)")
    add_against(parser)
    args = parser.parse_args()
    builds = builds_of(args)
    timed = {side: {"open": [], "keep": []} for side in builds}
    with tempfile.TemporaryDirectory(prefix="velmora_churn_") as tmpdir:
        shop, snap = os.path.join(tmpdir, "shop.db"), os.path.join(tmpdir, "snap.db")
        v.Commerce(shop)
        raw = sqlite3.connect(shop)
        raw.execute("PRAGMA journal_mode=WAL")
        raw.close()
        os.link(shop, snap)
        children = [started(HOLDER, shop), started(HOLDER, snap)]
        try:
            children += [started(LOCKS_COMING_AND_GOING.format(path=os.path.join(tmpdir, f"locks-{k}"), count=args.locks))
                         for k in range(args.programs)]
            for r in range(args.rounds):
                for side in in_turn(builds, r):
                    script = MEMBER.format(module_dir=builds[side], times=args.times, snap=snap)
                    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
                    result = json.loads(out.stdout)
                    for kind in timed[side]:
                        timed[side][kind] += result[kind]
        finally:
            for child in children:
                child.kill()
                child.wait()
    print(f"{args.programs} programs x {args.locks} locks coming and going; {args.rounds} rounds of "
          f"{args.times} refusals each" + (f"; this build against {builds['other']}" if args.against else ""))
    for kind, what in (("open", "open of snap.db"), ("keep", "keep of snap.db")):
        med = {side: statistics.median(timed[side][kind]) for side in builds}
        line = f"  {what:<16}" + "".join(f"  median {med[side]:7.3f} s  slowest {max(timed[side][kind]):7.3f} s"
                                          for side in builds)
        if args.against:
            line += f"  ratio {med['this'] / med['other']:5.2f}"
        print(line)


if __name__ == "__main__":
    main()
