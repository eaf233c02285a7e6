"""Workers that act at one instant on one database file, each reporting what it was acknowledged:
child processes let go by one pipe, or threads by one barrier. A worker is a function of a test
module taking a `Commerce`, a `together` callable and plain arguments, and returning what it saw as
JSON-ready values, so the same worker runs in a child and on a thread. A worker that must meet the
others again (before each row it works on, say) calls together(), which returns once every worker
has called it as often; each worker calls it the same number of times, given to the runner as
`steps`. Not a process framework: the children start through test_opening_leftovers.start."""
import json
import os
import threading

from file_layer_support import DEADLINE, Lines
from test_opening_leftovers import start

TESTS = os.path.dirname(os.path.abspath(__file__))

# A child opens its own Commerce, says "ready", and waits until the parent closes the one write
# end of a pipe: every child wakes from the same event, not in the order they were started. Each
# later meeting is a pipe of its own, closed once every child has said "at".
CHILD = """
import json, os, sys
sys.path[:0] = [{here!r}, {tests!r}]
import velmora_embedded
import {module} as tests
commerce = velmora_embedded.Commerce({path!r})
meetings = list({fds!r})

def wait(fd):
    while os.read(fd, 1):
        pass
    os.close(fd)

def together():
    print("at", flush=True)
    wait(meetings.pop(0))

print("ready", flush=True)
wait(meetings.pop(0))
print(json.dumps(tests.{worker}(commerce, together, *{args!r})), flush=True)
"""


def processes_together(test_file, path, calls, steps=0):
    """Runs each (worker name, arguments) of `calls` in a child process of its own over the
    database `path`, all let go at once and met again `steps` times, and gives what each worker
    returned, in order."""
    here = os.path.dirname(os.path.abspath(test_file))
    module = os.path.splitext(os.path.basename(test_file))[0]
    pipes = [os.pipe2(os.O_CLOEXEC) for _ in range(steps + 1)]
    reads = tuple(r for r, _ in pipes)
    children = []
    try:
        for worker, args in calls:
            script = CHILD.format(here=here, tests=TESTS, module=module, path=path, fds=reads, worker=worker,
                                  args=tuple(args))
            children.append(start(script, pass_fds=reads))
    finally:
        for r in reads:
            os.close(r)
        if len(children) < len(calls):
            for _, w in pipes:
                os.close(w)
            for child in children:
                child.kill()
                child.wait()
    lines = [Lines(child) for child in children]
    try:
        for step, (_, w) in enumerate(pipes):
            if step > 0:
                for said in lines:
                    assert said.next() == "at"
            os.close(w)
            pipes[step] = (None, None)
    finally:
        for _, w in pipes:
            if w is not None:
                os.close(w)
    reports = []
    for child, said in zip(children, lines):
        out = []
        while (line := said.next()) is not None:
            out.append(line)
        assert child.wait(timeout=DEADLINE) == 0, out
        reports.append(json.loads(out[-1]))
    return reports


def threads_together(works):
    """Runs each worker (a callable taking `together`) on a thread of its own, all let go by one
    barrier that together() waits at again, and gives what each returned, in order; a failure of
    any is raised here."""
    barrier = threading.Barrier(len(works))
    results = [None] * len(works)
    failures = []

    def run(i, work):
        barrier.wait()
        try:
            results[i] = work(barrier.wait)
        except BaseException as e:  # handed to the test's thread
            barrier.abort()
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
