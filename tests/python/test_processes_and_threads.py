"""A `Commerce` beside other processes and threads: a child made by fork() never writes through
the connections it inherited, and a call that waits for SQLite (another writer's lock) or for
the Commerce state lock lets every other Python thread run, so a Python `sqlite3` transaction
in the same process finishes, a signal is handled once the call returns and a daemon thread in
the middle of a call does not break the interpreter's shut-down.

Every waiting case runs against a real second process that holds `BEGIN IMMEDIATE` through a
plain `sqlite3` connection until it is told to let go; it lets go on its own only after a long
safety deadline, which a passing test never reaches."""

import json
import os
import sqlite3
import subprocess
import sys
import textwrap

import pytest

import velmora_embedded as v

from file_layer_support import DEADLINE, Lines, finish
from test_opening_leftovers import killed, start
from test_other_users import OPENS

FORKED = "Commerce was opened in another process; open a new Commerce after fork"
OPEN_AT_FORK = ("Failed to initialize commerce: unable to open database file {path}: {path} was open in the "
                "process this one was forked from: open it where it was not open at the fork (fork before "
                "opening it, or start the process with spawn)")

# Holds the write lock of the file in argv[1], prints "locked", and prints "released" once a
# line arrives on stdin, or "deadline" when none came within the safety deadline.
HOLDER = textwrap.dedent(
    """
    import select, sqlite3, sys
    con = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=0)
    con.execute("BEGIN IMMEDIATE")
    print("locked", flush=True)
    ready, _, _ = select.select([sys.stdin], [], [], 20)
    # In rollback-journal mode COMMIT waits for the readers of the file to finish, and a waiting
    # Commerce reads it between its own tries.
    con.execute("PRAGMA busy_timeout = 20000")
    con.execute("COMMIT")
    print("released" if ready else "deadline", flush=True)
    """
)

# The start of every script run in a child interpreter: the holder, the ticker that lets it go
# after five ticks of its own, and the count of stored customers.
PRELUDE = textwrap.dedent(
    """
    import json, os, signal, sqlite3, subprocess, sys, threading, time
    import velmora_embedded as v
    path = sys.argv[1]
    HOLDER = sys.argv[2]

    def hold():
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, path], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        assert holder.stdout.readline().strip() == "locked"
        return holder

    def release(holder):
        holder.stdin.write("go\\n")
        holder.stdin.flush()

    def outcome(holder):
        said = holder.stdout.readline().strip()
        holder.wait()
        return said

    def customers_stored():
        raw = sqlite3.connect(path)
        try:
            return raw.execute("SELECT count(*) FROM customers").fetchone()[0]
        finally:
            raw.close()
    """
)


def run_script(body, path, timeout=DEADLINE):
    """Runs PRELUDE + body in a child interpreter; its last stdout line is JSON."""
    done = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(body), path, HOLDER],
                          capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1]), done.stderr


@pytest.fixture
def db_path(tmp_path):
    path = str(tmp_path / "shop.db")
    v.Commerce(path)  # the schema, before any other process touches the file
    return path


def count_customers(path):
    raw = sqlite3.connect(path)
    try:
        return raw.execute("SELECT count(*) FROM customers").fetchone()[0]
    finally:
        raw.close()


# ---- fork ------------------------------------------------------------------------------------

def test_a_forked_child_refuses_every_call_on_what_it_inherited_and_writes_through_its_own(db_path):
    report, stderr = run_script(
        """
        import gc
        commerce = v.Commerce(path)
        customers = commerce.customers
        commerce.customers.create("parent@example.com", "Pa", "Rent")
        vector = commerce.vector("key")
        read, write = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(read)
            refused = []
            calls = {
                "create": lambda: commerce.customers.create("child@example.com", "Ch", "Ild"),
                "count on an API object made before the fork": customers.count,
                "a read": lambda: customers.get_by_email("parent@example.com"),
                "vector": lambda: commerce.vector("key"),
                "an order": lambda: commerce.orders.list(),
            }
            for name, call in calls.items():
                try:
                    call()
                    refused.append([name, "no error"])
                except BaseException as e:
                    refused.append([name, type(e).__name__, str(e)])
            # Arguments are still checked first.
            try:
                customers.get()
            except TypeError as e:
                refused.append(["matching", type(e).__name__, str(e)])
            # The parent's database, open in the parent at the fork, is refused at once; a
            # Commerce of its own works, and dropping the inherited one is silent.
            try:
                v.Commerce(path)
                refused.append(["the parent's database", "no error"])
            except RuntimeError as e:
                refused.append(["the parent's database", type(e).__name__, str(e)])
            own = v.Commerce(path + "-child.db")
            for i in range(100):
                own.customers.create(f"c{i}@example.com", "C", str(i))
            del commerce, customers, vector
            gc.collect()
            os.write(write, json.dumps(refused).encode())
            os._exit(0)
        os.close(write)
        child = b""
        while chunk := os.read(read, 65536):
            child += chunk
        _, status = os.waitpid(pid, 0)
        # The parent is untouched by its child, and drops its copy last.
        parent_count = commerce.customers.count()
        del commerce, customers, vector
        gc.collect()
        print(json.dumps({"status": status, "child": json.loads(child), "parent_count": parent_count,
                          "reopened": v.Commerce(path).customers.count()}))
        """,
        db_path,
    )
    assert report["status"] == 0
    assert report["child"] == [
        ["create", "RuntimeError", FORKED],
        ["count on an API object made before the fork", "RuntimeError", FORKED],
        ["a read", "RuntimeError", FORKED],
        ["vector", "RuntimeError", FORKED],
        ["an order", "RuntimeError", FORKED],
        ["matching", "TypeError", "Customers.get() missing 1 required positional argument: 'id'"],
        ["the parent's database", "RuntimeError", OPEN_AT_FORK.format(path=db_path)],
    ]
    assert report["parent_count"] == 1 and report["reopened"] == 1
    assert count_customers(db_path + "-child.db") == 100
    assert stderr == ""


def test_a_multiprocessing_child_loses_nothing_it_writes(db_path):
    # The parent keeps its Commerce open while the child works and drops it afterwards: every
    # write of the child to a database of its own survives, the inherited object refused to be the
    # one it wrote with, and the parent's database was refused to the child.
    report, stderr = run_script(
        """
        import gc, multiprocessing
        commerce = v.Commerce(path)

        def child(queue):
            try:
                commerce.orders.list()
                queue.put("inherited object worked")
            except RuntimeError as e:
                queue.put(str(e))
            try:
                v.Commerce(path)
                queue.put("the parent's database opened")
            except RuntimeError as e:
                queue.put(str(e))
            own = v.Commerce(path + "-child.db")
            for i in range(100):
                own.customers.create(f"m{i}@example.com", "M", str(i))

        ctx = multiprocessing.get_context("fork")
        queue = ctx.Queue()
        p = ctx.Process(target=child, args=(queue,))
        p.start()
        said = [queue.get(), queue.get()]
        p.join()
        del commerce
        gc.collect()
        print(json.dumps({"exitcode": p.exitcode, "said": said, "stored": customers_stored()}))
        """,
        db_path,
    )
    assert report == {"exitcode": 0, "said": [FORKED, OPEN_AT_FORK.format(path=db_path)], "stored": 0}
    assert count_customers(db_path + "-child.db") == 100
    assert stderr == ""


# While a thread of the parent makes new files, makes ":memory:" databases or only reads, the
# main thread forks children one after another; each opens a new file of its own and writes to
# it, and ends on an alarm (killed by SIGALRM) when anything it needs stays locked for good.
FORK_BESIDE_A_BUSY_THREAD = textwrap.dedent(
    """
    import os, signal, sys, threading, time
    import velmora_embedded as v
    directory, busy = sys.argv[1], sys.argv[2]
    reader = v.Commerce(os.path.join(directory, "read.db"))
    stop = threading.Event()
    rounds = [0]

    def work():
        while not stop.is_set():
            if busy == "new files":
                v.Commerce(os.path.join(directory, f"made-{rounds[0]}.db"))
            elif busy == "memory":
                v.Commerce(":memory:")
            else:
                reader.customers.count()
            rounds[0] += 1

    worker = threading.Thread(target=work)
    worker.start()
    while rounds[0] == 0:
        time.sleep(0.001)
    children = []
    for i in range(30):
        pid = os.fork()
        if pid == 0:
            signal.alarm(15)
            own = v.Commerce(os.path.join(directory, f"child-{i}.db"))
            own.customers.create(f"child{i}@example.com", "Ch", "Ild")
            os._exit(0 if own.customers.count() == 1 else 1)
        children.append(pid)
        time.sleep(0.002)
    statuses = [os.waitpid(pid, 0)[1] for pid in children]
    stop.set()
    worker.join()
    hung = sum(os.WIFSIGNALED(s) and os.WTERMSIG(s) == signal.SIGALRM for s in statuses)
    print(hung, sum(s != 0 for s in statuses))
    """
)


# The address sanitizer's own allocator (this toolchain's) is not held across fork(): a child made
# while the busy thread is inside it can wait on its lock for good, whatever the engine holds.
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the address sanitizer's allocator is not fork-safe in this toolchain")
@pytest.mark.parametrize("busy", ["new files", "memory", "reads"])
def test_children_forked_beside_a_busy_thread_open_and_write_their_own_files(tmp_path, busy):
    done = subprocess.run([sys.executable, "-c", FORK_BESIDE_A_BUSY_THREAD, str(tmp_path), busy],
                          capture_output=True, text=True, timeout=120, env=dict(os.environ, TMPDIR=str(tmp_path)))
    assert done.returncode == 0, done.stderr
    hung, failed = (int(n) for n in done.stdout.split())
    assert (hung, failed) == (0, 0), done.stderr


# ---- a second open of a live database --------------------------------------------------------

# Opens the database at `path` and writes FIRST-0; at a line, opens it a second time and holds
# both; at the next line, writes FIRST-1 to FIRST-10 through the first, and waits.
OPENED_TWICE = """
import sys, velmora_embedded as v
first = v.Commerce({path!r})
first.inventory.create_item("FIRST-0", "Widget", None, None, 4.0)
print("ready", flush=True)
sys.stdin.readline()
second = v.Commerce({path!r})
print("opened again", flush=True)
sys.stdin.readline()
for n in range(1, 11):
    first.inventory.create_item(f"FIRST-{{n}}", "Widget", None, None, 4.0)
print("acknowledged", flush=True)
sys.stdin.read()
"""


def test_a_second_open_of_a_live_database_whatever_its_mode_bits_keeps_what_the_first_acknowledged(tmp_path):
    # The sticky bit on the file (a chmod 1600, a recursive chmod meant for directories) is the
    # hint a staged file carries: the second open looks at the file. Were a descriptor of that look
    # closed, the process's locks would go with it, and another process's close would take itself
    # for the last, checkpoint and remove the log the first connection goes on writing to.
    path = str(tmp_path / "shop.db")
    twice = start(OPENED_TWICE.format(path=path))
    lines = Lines(twice)
    try:
        os.chmod(path, 0o1600)
        twice.stdin.write("open again\n")
        twice.stdin.flush()
        assert lines.next() == "opened again"
        another = start(OPENS.format(name=path, opens=1, secret="ANOTHER"))
        assert Lines(another).until("holding") == ["written"]
        assert finish(another) == 0
        twice.stdin.write("write\n")
        twice.stdin.flush()
        assert lines.next() == "acknowledged"
    finally:
        killed(twice)
    raw = sqlite3.connect(path)
    try:
        assert sorted(sku for (sku,) in raw.execute("SELECT sku FROM inventory_items")) == sorted(
            ["ANOTHER-0"] + [f"FIRST-{n}" for n in range(11)])
        assert raw.execute("PRAGMA integrity_check").fetchone() == ("ok",)
    finally:
        raw.close()


# ---- waiting without the interpreter lock ---------------------------------------------------

def test_a_ticker_thread_runs_while_a_write_waits_for_another_process(db_path):
    report, _ = run_script(
        """
        commerce = v.Commerce(path)
        holder = hold()
        ticks = []
        go = threading.Event()

        def ticker():
            go.wait()
            while len(ticks) < 5:
                time.sleep(0.01)
                ticks.append(time.monotonic())
            release(holder)

        t = threading.Thread(target=ticker)
        t.start()
        go.set()
        created = commerce.customers.create("wait@example.com", "Wa", "It")
        returned_at = time.monotonic()
        t.join()
        print(json.dumps({"holder": outcome(holder), "ticks_before_return": sum(x < returned_at for x in ticks),
                          "stored": customers_stored(), "email": created.email}))
        """,
        db_path,
    )
    assert report == {"holder": "released", "ticks_before_return": 5, "stored": 1, "email": "wait@example.com"}


def test_a_python_sqlite3_transaction_in_another_thread_finishes(db_path):
    # The other thread needs the interpreter lock to commit; the engine waits for that commit.
    report, _ = run_script(
        """
        commerce = v.Commerce(path)
        con = sqlite3.connect(path, isolation_level=None, check_same_thread=False)
        con.execute("BEGIN IMMEDIATE")
        con.execute("CREATE TABLE side (x)")
        con.execute("INSERT INTO side VALUES (1)")
        go = threading.Event()

        def finish():
            go.wait()
            for _ in range(5):
                time.sleep(0.01)
            con.execute("COMMIT")

        t = threading.Thread(target=finish)
        t.start()
        go.set()
        commerce.customers.create("two@example.com", "Two", "Threads")
        t.join()
        print(json.dumps({"stored": customers_stored(),
                          "side": con.execute("SELECT count(*) FROM side").fetchone()[0]}))
        """,
        db_path,
    )
    assert report == {"stored": 1, "side": 1}


def test_threads_of_one_commerce_wait_for_its_state_lock_without_freezing_the_rest(db_path):
    # One thread's write waits for the other process; a second thread's call on the same
    # Commerce waits for the state lock behind it; a ticker keeps running through both waits
    # and lets the holder go. Both calls then finish, one after the other.
    report, _ = run_script(
        """
        commerce = v.Commerce(path)
        holder = hold()
        ticks = []
        results = {}
        started = threading.Event()

        def first():
            started.set()
            results["first"] = commerce.customers.create("first@example.com", "Fi", "Rst").email

        def second():
            started.wait()
            results["second"] = commerce.customers.create("second@example.com", "Se", "Cond").email

        def ticker():
            started.wait()
            while len(ticks) < 10:
                time.sleep(0.01)
                ticks.append(time.monotonic())
            release(holder)

        threads = [threading.Thread(target=f) for f in (first, second, ticker)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print(json.dumps({"holder": outcome(holder), "results": sorted(results.values()),
                          "stored": customers_stored()}))
        """,
        db_path,
    )
    assert report == {"holder": "released", "results": ["first@example.com", "second@example.com"],
                      "stored": 2}


def test_ctrl_c_during_a_long_wait_is_handled_when_the_call_returns(db_path):
    # SIGINT arrives while the write waits; the write still completes and commits, and the
    # KeyboardInterrupt follows its return.
    report, stderr = run_script(
        """
        import gc
        gc.disable()  # a finalizer run by a collection would take the signal and drop it
        # A child started with SIGINT ignored (as a background job is) would never see it.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        commerce = v.Commerce(path)
        holder = hold()
        go = threading.Event()
        signalled = threading.Event()

        def interrupter():
            go.wait()
            for _ in range(5):
                time.sleep(0.01)
            os.kill(os.getpid(), signal.SIGINT)
            signalled.set()
            for _ in range(5):
                time.sleep(0.01)
            release(holder)

        t = threading.Thread(target=interrupter, daemon=True)
        t.start()
        try:
            go.set()
            commerce.customers.create("sigint@example.com", "Sig", "Int")
            for _ in range(1000):
                pass
            interrupted = False
        except KeyboardInterrupt:
            interrupted = True
        t.join()
        print(json.dumps({"interrupted": interrupted, "signalled_during_call": signalled.is_set(),
                          "holder": outcome(holder), "stored": customers_stored(),
                          "usable": commerce.customers.count()}))
        """,
        db_path,
    )
    assert report == {"interrupted": True, "signalled_during_call": True, "holder": "released", "stored": 1,
                      "usable": 1}, stderr


def test_opening_waits_for_another_writer_without_freezing_other_threads(tmp_path):
    # A new, still empty file is set up while another process holds its write lock.
    path = str(tmp_path / "fresh.db")
    report, _ = run_script(
        """
        holder = hold()
        ticks = []
        go = threading.Event()

        def ticker():
            go.wait()
            while len(ticks) < 5:
                time.sleep(0.01)
                ticks.append(time.monotonic())
            release(holder)

        t = threading.Thread(target=ticker)
        t.start()
        go.set()
        commerce = v.Commerce(path)
        t.join()
        print(json.dumps({"holder": outcome(holder), "count": commerce.customers.count()}))
        """,
        path,
    )
    assert report == {"holder": "released", "count": 0}


def test_daemon_threads_inside_calls_do_not_break_the_interpreter_shut_down(tmp_path):
    # The interpreter ends daemon threads that take its lock back during shut-down; a call that
    # is inside the engine then must let that end pass, not abort the process.
    path = str(tmp_path / "daemons.db")
    for _ in range(3):
        done = subprocess.run(
            [sys.executable, "-c", textwrap.dedent(
                """
                import sys, threading
                import velmora_embedded as v
                commerce = v.Commerce(sys.argv[1])
                calls = [0]
                many = threading.Semaphore(0)

                def busy():
                    while True:
                        commerce.customers.count()
                        calls[0] += 1
                        if calls[0] == 200:
                            many.release()

                for _ in range(4):
                    threading.Thread(target=busy, daemon=True).start()
                many.acquire()
                """
            ), path],
            capture_output=True, text=True, timeout=120,
        )
        assert (done.returncode, done.stderr) == (0, "")
