"""What importing the module costs Python's own sqlite3: the user-space instructions and the system
calls of one `sqlite3.connect` of a database file, with a read and a close, with the module
imported against without. Counted, not timed: instructions by callgrind (valgrind), system calls
by `strace -f -c`. Each count is taken in a fresh process doing the connects `--connects` times
and once doing none, and the difference, divided by the connects, is one connect's; so the
interpreter's start and the module's import count on neither side. With --against MODULE_DIR the
module built there is counted too, side by side.

Run: PYTHONPATH=build/python python3 bench/connect_counts.py [--against OTHER_BUILD/python]"""
import argparse
import os
import re
import sqlite3
import subprocess
import sys
import tempfile

from against import add_against, builds_of

# One process: the module imported or not, then `connects` connects, each with a read and a close.
CONNECTS = """
import sqlite3, sys
if {module_dir!r}:
    sys.path.insert(0, {module_dir!r})
    import velmora_embedded
for _ in range({connects}):
    db = sqlite3.connect({path!r})
    db.execute("SELECT count(*) FROM t").fetchone()
    db.close()
"""


def script(module_dir, path, connects):
    return CONNECTS.format(module_dir=module_dir, path=path, connects=connects)


def instructions(module_dir, path, connects):
    """The user-space instructions of one process, as callgrind counts them."""
    done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", sys.executable, "-c",
                           script(module_dir, path, connects)], capture_output=True, text=True, check=True)
    return int(re.search(r"Collected : (\d+)", done.stderr).group(1))


def system_calls(module_dir, path, connects):
    """The system calls of one process and its threads, as `strace -f -c` counts them."""
    with tempfile.NamedTemporaryFile("r") as summary:
        subprocess.run(["strace", "-f", "-c", "-o", summary.name, sys.executable, "-c",
                        script(module_dir, path, connects)], capture_output=True, check=True)
        total = next(line for line in summary.read().splitlines() if line.rstrip().endswith("total"))
    return int(total.split()[3])


def per_connect(count, module_dir, path, connects):
    return (count(module_dir, path, connects) - count(module_dir, path, 0)) / connects


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--connects", type=int, default=200, help="connects each process makes (default 200)")
    add_against(parser)
    args = parser.parse_args()
    builds = builds_of(args, "this build", "against")
    with tempfile.TemporaryDirectory(prefix="velmora_connect_") as tmp:
        path = os.path.join(tmp, "plain.db")
        with sqlite3.connect(path) as db:
            db.execute("CREATE TABLE t (x)")
            db.execute("INSERT INTO t VALUES (1)")
        db.close()
        print(f"one sqlite3.connect with a read and a close, per connect over {args.connects}")
        for what, count in (("user-space instructions", instructions), ("system calls", system_calls)):
            without = per_connect(count, "", path, args.connects)
            print(f"  {what}: without the module {without:12.1f}")
            for name, module_dir in builds.items():
                imported = per_connect(count, module_dir, path, args.connects)
                print(f"    {name} ({module_dir}) imported {imported:12.1f}  ratio {imported / without:6.3f}")


if __name__ == "__main__":
    main()
