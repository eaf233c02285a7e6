"""Workers that act at one instant on one database file, each reporting what it was acknowledged:
child processes let go by one pipe, or threads by one barrier. A worker is a function of a test
module taking a `Commerce` (and plain arguments) and returning what it saw as JSON-ready values,
so the same worker runs in a child and on a thread. Not a process framework: the children start
through test_opening_leftovers.start."""
import json
import os
import threading

from file_layer_support import DEADLINE
from test_opening_leftovers import start

TESTS = os.path.dirname(os.path.abspath(__file__))

# A child opens its own Commerce, says "ready", and waits until the parent closes the one write
# end of the pipe: every child wakes from the same event, not in the order they were started.
CHILD = """
import json, os, sys
sys.path[:0] = [{here!r}, {tests!r}]
import velmora_embedded
import {module} as tests
commerce = velmora_embedded.Commerce({path!r})
print("ready", flush=True)
while os.read({fd}, 1):
    pass
print(json.dumps(tests.{worker}(commerce, *{args!r})), flush=True)
"""


def processes_together(test_file, path, calls):
    """Runs each (worker name, arguments) of `calls` in a child process of its own over the
    database `path`, all let go at once, and gives what each worker returned, in order."""
    here = os.path.dirname(os.path.abspath(test_file))
    module = os.path.splitext(os.path.basename(test_file))[0]
    read_end, write_end = os.pipe()
    children = []
    try:
        for worker, args in calls:
            script = CHILD.format(here=here, tests=TESTS, module=module, path=path, fd=read_end, worker=worker,
                                  args=tuple(args))
            children.append(start(script, pass_fds=(read_end,)))
    finally:
        os.close(read_end)
        os.close(write_end)
        if len(children) < len(calls):
            for child in children:
                child.kill()
                child.wait()
    reports = []
    for child in children:
        out, _ = child.communicate(timeout=DEADLINE)
        assert child.returncode == 0, out
        reports.append(json.loads(out.strip().splitlines()[-1]))
    return reports


def threads_together(works):
    """Runs each callable on a thread of its own, all let go by one barrier, and gives what each
    returned, in order; a failure of any is raised here."""
    barrier = threading.Barrier(len(works))
    results = [None] * len(works)
    failures = []

    def run(i, work):
        barrier.wait()
        try:
            results[i] = work()
        except BaseException as e:  # handed to the test's thread
            failures.append(e)

    threads = [threading.Thread(target=run, args=(i, w), daemon=True) for i, w in enumerate(works)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(DEADLINE)
        assert not t.is_alive(), f"a worker did not finish within {DEADLINE} s"
    if failures:
        raise failures[0]
    return results
