"""The process's life around SQLite: a fork() beside threads that are inside SQLite (making
temporary files, opening, reading and closing databases) returns, a child's open of a database
its parent had open at the fork is refused at once with its reason rather than left waiting, and
a process that exits while daemon threads are inside SQLite or OpenSSL ends cleanly.

Each scenario whose fault is a hang runs in a child interpreter with a deadline, so that a hang is
a failure of the test and not a stopped run; a child made by fork() in a scenario ends on an alarm
when anything it needs stays taken for good. The refusals in every later generation wait on their
children as long as they live."""

import os
import signal
import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

import pytest

from file_layer_support import DEADLINE
from test_processes_and_threads import OPEN_AT_FORK

# The address sanitizer's own allocator (this toolchain's) is not held across fork(): a child made
# while another thread is inside it can wait on its lock for good, whatever the engine holds.
fork_safe_allocator = pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="the address sanitizer's allocator is not fork-safe in this toolchain")


def run(script, *args, timeout, env=None):
    """Runs `script` in a child interpreter and gives back its result; a run past `timeout` fails
    the test, naming it a hang: a bound for the scenarios whose fault is a hang (a child or an exit
    that waits for good), DEADLINE for the others."""
    try:
        return subprocess.run([sys.executable, "-c", textwrap.dedent(script), *map(str, args)],
                              capture_output=True, text=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired as expired:
        said = expired.stderr.decode(errors="replace") if isinstance(expired.stderr, bytes) else expired.stderr
        pytest.fail(f"the scenario did not finish within {timeout} s: {said or ''}")


def refusal_text(path):
    return OPEN_AT_FORK.format(path=path)


# ---- fork() beside threads inside SQLite ----------------------------------------------------

# Threads that make temporary databases and spill sorts through Python's sqlite3 (each names a
# temporary file, which draws from SQLite's generator inside its VFS's lock), a thread that sorts
# more than its cache holds and one that makes engine databases, while the main thread forks.
# Every tenth child opens and writes a new database of its own; the others end at once.
FORKS_BESIDE_TEMPORARY_FILES = """
    import os, signal, sqlite3, sys, threading
    import velmora_embedded as v
    directory, forks = sys.argv[1], int(sys.argv[2])
    stop = threading.Event()
    started = threading.Barrier(7)

    def temporary_databases():
        started.wait()
        while not stop.is_set():
            con = sqlite3.connect("")
            con.execute("PRAGMA cache_size = 2")
            con.execute("CREATE TABLE t (body TEXT)")
            con.executemany("INSERT INTO t VALUES (?)", ((os.urandom(300).hex(),) for _ in range(60)))
            con.close()

    def spilled_sorts():
        started.wait()
        con = sqlite3.connect("")
        con.execute("PRAGMA cache_size = 2")
        con.execute("CREATE TABLE t (body TEXT)")
        con.executemany("INSERT INTO t VALUES (?)", ((os.urandom(300).hex(),) for _ in range(200)))
        while not stop.is_set():
            con.execute("SELECT body FROM t ORDER BY body").fetchone()
        con.close()

    def engine_databases():
        started.wait()
        rounds = 0
        while not stop.is_set():
            c = v.Commerce(":memory:" if rounds % 2 else os.path.join(directory, f"engine-{rounds}.db"))
            c.customers.create(f"e{rounds}@example.com", "En", "Gine")
            c.customers.count()
            rounds += 1
            del c

    threads = [threading.Thread(target=temporary_databases) for _ in range(4)]
    threads += [threading.Thread(target=spilled_sorts), threading.Thread(target=engine_databases)]
    for t in threads:
        t.start()
    started.wait()
    statuses = []
    for i in range(forks):
        pid = os.fork()
        if pid == 0:
            if i % 10:
                os._exit(0)
            signal.alarm(15)
            own = v.Commerce(os.path.join(directory, f"child-{i}.db"))
            own.customers.create(f"child{i}@example.com", "Ch", "Ild")
            os._exit(0 if own.customers.count() == 1 else 1)
        statuses.append(os.waitpid(pid, 0)[1])
    stop.set()
    for t in threads:
        t.join()
    print(sum(s != 0 for s in statuses))
"""


@fork_safe_allocator
def test_forks_beside_threads_making_temporary_files_all_return(tmp_path):
    done = run(FORKS_BESIDE_TEMPORARY_FILES, tmp_path, 600, timeout=60,
               env=dict(os.environ, TMPDIR=str(tmp_path)))
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "0", done.stderr


# ---- a child's open of its parent's database ------------------------------------------------

# While threads open, read and close one database (through the engine and Python's sqlite3), the
# main thread forks children; each opens that database, which either opens or is refused with
# its reason, and then makes and writes a new database of its own. A child ends on an alarm when
# an open waits for good. Prints each outcome's count.
CHILDREN_BESIDE_OPENS = """
    import collections, os, signal, sqlite3, sys, threading, time
    import velmora_embedded as v
    directory, path, expected, forks = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    stop = threading.Event()
    started = threading.Barrier(4)

    def engine_opens():
        started.wait()
        while not stop.is_set():
            c = v.Commerce(path)
            c.customers.count()
            del c

    def plain_opens():
        started.wait()
        while not stop.is_set():
            con = sqlite3.connect(path)
            con.execute("SELECT count(*) FROM customers").fetchone()
            con.close()

    threads = [threading.Thread(target=engine_opens) for _ in range(2)] + [threading.Thread(target=plain_opens)]
    for t in threads:
        t.start()
    started.wait()
    outcomes = collections.Counter()
    for i in range(forks):
        pid = os.fork()
        if pid == 0:
            signal.alarm(10)
            try:
                v.Commerce(path).customers.count()
                code = 10
            except RuntimeError as e:
                code = 11 if str(e) == expected else 12
                if code == 12:
                    print(e, file=sys.stderr)
            own = v.Commerce(os.path.join(directory, f"own-{i}.db"))
            own.customers.create(f"own{i}@example.com", "Ow", "N")
            os._exit(code if own.customers.count() == 1 else 13)
        status = os.waitpid(pid, 0)[1]
        if os.WIFSIGNALED(status):
            outcomes["hung" if os.WTERMSIG(status) == signal.SIGALRM else "killed"] += 1
        else:
            outcomes[{10: "opened", 11: "refused", 12: "other refusal", 13: "own failed"}.get(
                os.WEXITSTATUS(status), "failed")] += 1
    stop.set()
    for t in threads:
        t.join()
    print(" ".join(f"{k}={n}" for k, n in sorted(outcomes.items())))
"""


@fork_safe_allocator
def test_children_forked_beside_opens_of_a_database_open_it_or_are_told_why_never_wait(tmp_path):
    import velmora_embedded as v

    path = str(tmp_path / "shop.db")
    v.Commerce(path)
    done = run(CHILDREN_BESIDE_OPENS, tmp_path, path, refusal_text(path), 300, timeout=120,
               env=dict(os.environ, TMPDIR=str(tmp_path)))
    assert done.returncode == 0, done.stderr
    outcomes = dict(pair.split("=") for pair in done.stdout.split())
    assert set(outcomes) <= {"opened", "refused"}, (outcomes, done.stderr)
    assert sum(int(n) for n in outcomes.values()) == 300


# A database open in the parent (through the engine, or only through Python's sqlite3) at the
# fork is refused in the child and in the child's child, with the same text, while a database
# the parent never opened opens and writes in both. Prints one line per open.
GENERATIONS = """
    import os, sqlite3, sys
    import velmora_embedded as v
    directory, through = sys.argv[1], sys.argv[2]
    path = os.path.join(directory, "shop.db")
    v.Commerce(path)
    held = v.Commerce(path) if through == "engine" else sqlite3.connect(path)
    held.execute("SELECT 1") if through == "sqlite3" else held.customers.count()

    def opens(who):
        try:
            v.Commerce(path).customers.count()
            print(who, "parent's: opened", flush=True)
        except RuntimeError as e:
            print(who, "parent's:", e, flush=True)
        own = v.Commerce(os.path.join(directory, f"{who}.db"))
        own.customers.create(f"{who}@example.com", "Ow", "N")
        print(who, "own:", own.customers.count(), flush=True)

    pid = os.fork()
    if pid == 0:
        opens("child")
        grandchild = os.fork()
        if grandchild == 0:
            opens("grandchild")
            os._exit(0)
        os._exit(os.waitpid(grandchild, 0)[1])
    assert os.waitpid(pid, 0)[1] == 0
    v.Commerce(path).customers.create("parent@example.com", "Pa", "Rent")
    print("parent after:", v.Commerce(path).customers.count(), flush=True)
"""


@pytest.mark.parametrize("through", ["engine", "sqlite3"])
def test_a_database_open_at_the_fork_is_refused_in_every_later_generation(tmp_path, through):
    done = run(GENERATIONS, tmp_path, through, timeout=DEADLINE)
    assert done.returncode == 0, done.stderr
    path = str(tmp_path / "shop.db")
    assert done.stdout.splitlines() == [
        f"child parent's: {refusal_text(path)}",
        "child own: 1",
        f"grandchild parent's: {refusal_text(path)}",
        "grandchild own: 1",
        "parent after: 1",
    ], done.stderr


# ---- exit with threads inside SQLite and OpenSSL --------------------------------------------

# Daemon threads open, write and close engine databases and Python sqlite3 connections, and hash
# through the module, while the main thread returns after a short while: the interpreter exits
# with them still running.
EXIT_BESIDE_THREADS = """
    import os, sqlite3, sys, threading, time
    import velmora_embedded as v
    directory, run = sys.argv[1], int(sys.argv[2])
    started = threading.Barrier(7)

    def engine(n):
        started.wait()
        rounds = 0
        while True:
            c = v.Commerce(os.path.join(directory, f"engine-{run}-{n}-{rounds % 3}.db"))
            c.customers.create(f"e{n}-{rounds}@example.com", "En", "Gine")
            del c
            rounds += 1

    def plain(n):
        started.wait()
        while True:
            con = sqlite3.connect(os.path.join(directory, f"plain-{run}-{n}.db"))
            con.execute("CREATE TABLE IF NOT EXISTS t (body TEXT)")
            con.execute("INSERT INTO t VALUES (?)", (os.urandom(64).hex(),))
            con.commit()
            con.close()

    def hashes():
        started.wait()
        leaves = [bytes([i]) * 32 for i in range(64)]
        while True:
            v.payload_plain_hash('{"b": 1, "a": [1, 2, 3]}')
            v.merkle_root(leaves)

    for target, arg in [(engine, 0), (engine, 1), (engine, 2), (plain, 0), (plain, 1), (hashes, None)]:
        threading.Thread(target=target, args=() if arg is None else (arg,), daemon=True).start()
    started.wait()
    time.sleep(0.02 + (run % 10) * 0.03)
"""


def test_exits_while_daemon_threads_are_inside_sqlite_and_openssl_all_end_cleanly(tmp_path):
    runs = 100

    def one(n):
        directory = tmp_path / f"run-{n}"
        directory.mkdir()
        done = run(EXIT_BESIDE_THREADS, directory, n, timeout=60, env=dict(os.environ, TMPDIR=str(directory)))
        return n, done.returncode, done.stderr[-2000:]

    with ThreadPoolExecutor(max_workers=6) as pool:
        results = list(pool.map(one, range(runs)))
    failed = [(n, rc if rc >= 0 else signal.Signals(-rc).name, err) for n, rc, err in results if rc != 0]
    assert failed == [], failed
