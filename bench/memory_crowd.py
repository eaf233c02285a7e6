"""A crowd of processes opening ":memory:" at one instant: 16 processes, held at one start line,
each open and close 200 ":memory:" databases in one temporary directory, one after the other. Prints
the crowd's throughput (opens and closes a second, from the start to the last process's end) and the
median, 99th-percentile and slowest open and close, with the slowest as a multiple of the median.
With --file every process opens and closes one database file the crowd shares instead (made before
the start), and the opens refused are counted. With --against MODULE_DIR the same crowd runs with
the module built there too, the two builds' crowds alternating round by round; the figures are
medians over the rounds, side by side.

Run: PYTHONPATH=build/python python3 bench/memory_crowd.py [--file] [--against OTHER_BUILD/python]"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import velmora_embedded as v

from against import add_against, builds_of, in_turn

# One process of the crowd: waits for the start line, then opens and closes its databases, timing
# each open (the constructor) and each close (the release of the last reference).
MEMBER = """
import gc, json, sys, time
sys.path.insert(0, {module_dir!r})
import velmora_embedded as v
v.Commerce(":memory:")  # the image taken up before the start, as a long-running process has it
gc.collect()
print("ready", flush=True)
sys.stdin.readline()
opens, closes, refused = [], [], []
for _ in range({opens}):
    start = time.perf_counter()
    try:
        commerce = v.Commerce({path!r})
    except RuntimeError as error:
        refused.append(str(error))
        continue
    opened = time.perf_counter()
    del commerce
    closes.append(time.perf_counter() - opened)
    opens.append(opened - start)
print(json.dumps({{"opens": opens, "closes": closes, "refused": refused, "end": time.time()}}), flush=True)
"""


def crowd(module_dir, tmpdir, processes, opens, path):
    """One crowd of `processes` with the module in `module_dir`, each opening `path`: every open's
    and close's time, the refusals, and the crowd's wall time from the start line to the last
    process's end."""
    env = dict(os.environ, TMPDIR=tmpdir)
    script = MEMBER.format(module_dir=module_dir, opens=opens, path=path)
    members = [subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                text=True, env=env) for _ in range(processes)]
    for member in members:
        assert member.stdout.readline().strip() == "ready"
    started = time.time()
    for member in members:
        member.stdin.write("go\n")
        member.stdin.flush()
    results = [json.loads(member.communicate(timeout=600)[0]) for member in members]
    for member in members:
        assert member.returncode == 0
    return {
        "opens": [t for r in results for t in r["opens"]],
        "closes": [t for r in results for t in r["closes"]],
        "refused": [text for r in results for text in r["refused"]],
        "wall": max(r["end"] for r in results) - started,
    }


def figures(result, processes, opens):
    ms = 1000
    return {
        "throughput": processes * opens / result["wall"],
        "median open": statistics.median(result["opens"]) * ms,
        "p99 open": statistics.quantiles(result["opens"], n=100)[98] * ms,
        "slowest open": max(result["opens"]) * ms,
        "median close": statistics.median(result["closes"]) * ms,
        "slowest close": max(result["closes"]) * ms,
        "refused": len(result["refused"]),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--processes", type=int, default=16, help="processes in the crowd (default 16)")
    parser.add_argument("--opens", type=int, default=200, help="opens and closes each (default 200)")
    parser.add_argument("--rounds", type=int, default=5, help="crowds of each build; medians count (default 5)")
    add_against(parser)
    parser.add_argument("--dir", default=None, help="the temporary directory the crowd shares (default: a new one)")
    parser.add_argument("--file", action="store_true", help="open one database file the crowd shares, not :memory:")
    args = parser.parse_args()
    builds = builds_of(args)
    rounds_of = {side: [] for side in builds}
    with tempfile.TemporaryDirectory(dir=args.dir, prefix="velmora_crowd_") as tmpdir:
        path = ":memory:"
        if args.file:
            path = os.path.join(tmpdir, "shared.db")
            v.Commerce(path)  # made (and migrated) before any crowd starts, then closed
        for r in range(args.rounds):
            for side in in_turn(builds, r):
                rounds_of[side].append(figures(crowd(builds[side], tmpdir, args.processes, args.opens, path),
                                               args.processes, args.opens))
    med = {side: {k: statistics.median(f[k] for f in rounds_of[side]) for k in rounds_of[side][0]} for side in builds}
    what = "opens and closes of one shared file" if args.file else ":memory: opens and closes"
    print(f"{args.processes} processes x {args.opens} {what} at one instant; "
          f"medians of {args.rounds} crowds" + (f"; this build against {builds['other']}" if args.against else ""))
    for key, unit in (("throughput", "/s"), ("median open", "ms"), ("p99 open", "ms"), ("slowest open", "ms"),
                      ("median close", "ms"), ("slowest close", "ms")):
        line = f"  {key:<14}" + "".join(f"{med[side][key]:10.2f} {unit:<3}" for side in builds)
        if args.against:
            line += f"  ratio {med['this'][key] / med['other'][key]:5.2f}"
        print(line)
    for side in builds:
        print(f"  {side}: {sum(f['refused'] for f in rounds_of[side])} opens refused in all")
    for side in builds:
        print(f"  {side}: slowest open {med[side]['slowest open'] / med[side]['median open']:.1f}x its median, "
              f"slowest close {med[side]['slowest close'] / med[side]['median close']:.1f}x its median")


if __name__ == "__main__":
    main()
