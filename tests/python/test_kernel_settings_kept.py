"""A run of the tests leaves the machine's kernel settings as it found them: the tests that lift one
for the whole machine (marked lifts_kernel_setting) skip, saying why, unless the one who runs them
asks (file_layer_support.LIFTING_ASKED_BY, which `make test LIFT_KERNEL_SETTINGS=1` sets), and
every setting stays as it is at every instant of the run; asked, they run, and every setting is
back once the run ends, however it ends, whatever signal dispositions the run inherits."""
import contextlib
import os
import pathlib
import pty
import re
import shlex
import signal
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ElementTree

import pytest

import velmora_embedded as ve

from file_layer_support import (DEADLINE, LIFTING_ASKED_BY, LIFTING_NOT_ASKED, SIGNALLED_DEADLINE,
                                SIGNALS_AS_AT_A_TERMINAL, end_all, ended_within, finish, flocked_by, kernel_setting,
                                lives, locks_name)

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
FS = pathlib.Path("/proc/sys/fs")
# Every setting a test lifts or could: the kernel's protections and the lease's break time.
SETTINGS = sorted([path.name for path in FS.glob("protected_*")] + ["lease-break-time"])
# What each setting is while lifted.
LIFTED = {name: "1" if name == "lease-break-time" else "0" for name in SETTINGS}

pytestmark = pytest.mark.skipif(not all((FS / name).exists() for name in SETTINGS),
                                reason="this kernel lacks one of the settings or hides /proc/sys/fs")
only_root_lifts = pytest.mark.skipif(os.geteuid() != 0, reason="only root may lift the machine's kernel settings")


def settings():
    return {name: (FS / name).read_text().strip() for name in SETTINGS}


@contextlib.contextmanager
def held_still():
    """Every setting's lock, taken in one order: no test of any process lifts a setting, or is
    still lifting one, while the block runs."""
    with contextlib.ExitStack() as stack:
        for name in SETTINGS:
            stack.enter_context(kernel_setting(name))
        yield


def at_rest():
    with held_still():
        return settings()


@contextlib.contextmanager
def put_back_after(before):
    """Puts back whatever setting a run under test left changed, so that a failing test leaves the
    machine as it found it too."""
    try:
        yield
    finally:
        with held_still():
            for name, value in before.items():
                if (FS / name).read_text().strip() != value:
                    (FS / name).write_text(value)


def lifted_by(pid):
    """Whether the process `pid` has lifted every setting: each is lifted, and `pid` holds its lock
    (so that no lift of another run's counts)."""
    files = flocked_by(pid) or set()
    return settings() == LIFTED and all((os.stat(FS / name).st_dev, os.stat(FS / name).st_ino) in files
                                        for name in SETTINGS)


def setting_waited_for(pid, directory=FS):
    """The setting of `directory` whose lock the process `pid` waits for (/proc/locks marks a
    waiter "->"), or None."""
    names = {locks_name(os.stat(directory / name)): name for name in SETTINGS if (directory / name).exists()}
    for line in pathlib.Path("/proc/locks").read_text().splitlines():
        words = line.split()
        if "->" in words:
            waiter, locked = words[words.index("->") + 4:][:2]
            if waiter == str(pid) and locked in names:
                return names[locked]
    return None


class Watcher:
    """Reads every setting again and again while its block runs, keeping each reading that differs
    from the one before it. Given the run `run` that must not lift a setting while this process
    holds every setting's lock, it ends that run once it waits for one (a lift it is about to
    make), noting which, rather than let both wait forever."""

    def __init__(self, run=None):
        self.readings = [settings()]
        self.waited_for = None
        self._run = run
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)

    def _watch(self):
        while not self._stop.is_set():
            reading = settings()
            if reading != self.readings[-1]:
                self.readings.append(reading)
            if self._run is not None and self.waited_for is None:
                self.waited_for = setting_waited_for(self._run.pid)
                if self.waited_for is not None:
                    self._run.kill()
            self._stop.wait(0.001)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def pytest_env(asked):
    """This environment, asking for the lifts or not."""
    env = {key: value for key, value in os.environ.items() if key != LIFTING_ASKED_BY}
    if asked:
        env[LIFTING_ASKED_BY] = "1"
    return env


def readme_lifting_command():
    """The README's pytest command that asks for the tests that lift a setting: its environment
    words (the build's module directory where it names build/python) and its arguments, run by
    this interpreter."""
    fenced = re.findall(r"```sh\n(.*?)```", (ROOT / "README.md").read_text(), re.S)
    found = [line for block in fenced for line in block.splitlines() if line.startswith(f"{LIFTING_ASKED_BY}=1 ")]
    assert len(found) == 1, found
    words = shlex.split(found[0])
    assigned = {}
    while re.match(r"[A-Z_]+=", words[0]):
        key, value = words.pop(0).split("=", 1)
        assigned[key] = value
    assert (assigned, words[:3]) == ({LIFTING_ASKED_BY: "1", "PYTHONPATH": "$PWD/build/python"},
                                     ["python3", "-m", "pytest"])
    assigned["PYTHONPATH"] = os.path.dirname(os.path.abspath(ve.__file__))
    return assigned, [sys.executable] + words[1:]


def outcomes(report):
    """Each test of a junit report by its name, with how it ended and the message of a skip."""
    found = {}
    for case in ElementTree.parse(report).iter("testcase"):
        ended = [(child.tag, child.get("message")) for child in case if child.tag in ("skipped", "failure", "error")]
        found[case.get("name")] = ended[0] if ended else ("passed", None)
    return found


def lifting_tests(tmp_path, asked, but=None):
    """The README's command for the tests that lift a setting started, asking or not, and the file
    of its junit report. It leaves this file's own tests out; where `but` is given, it runs them
    all but the test `but`, started as a shell without job control starts a background job (`cmd
    &`): with SIGINT and SIGQUIT ignored, which every program it starts inherits, and in a process
    group of its own, which ended_within ends whole."""
    assigned, words = readme_lifting_command()
    env = pytest_env(asked)
    env["PYTHONPATH"] = assigned["PYTHONPATH"]
    report = tmp_path / "report.xml"
    words += ["-p", "no:cacheprovider", f"--junit-xml={report}"]
    if but is None:
        words.append(f"--ignore={__file__}")
    else:
        words = ["bash", "-c", 'trap "" INT QUIT; exec "$@"', "bash"] + words + ["-k", f"not {but}"]
    run = subprocess.Popen(words, cwd=ROOT, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           process_group=None if but is None else 0)
    return run, report


def test_unasked_the_tests_that_lift_a_setting_skip_saying_why_and_no_setting_changes_at_any_instant(tmp_path):
    # The locks keep every other test's lift out meanwhile, so that any change seen is this run's.
    with held_still():
        before = settings()
        with put_back_after(before):
            run, report = lifting_tests(tmp_path, asked=False)
            with Watcher(run) as watcher:
                output = run.communicate(timeout=DEADLINE)[0]
        after = settings()
    assert (watcher.waited_for, run.returncode, watcher.readings, after) == (None, 0, [before], before), output
    ended = outcomes(report)
    assert ended and set(ended.values()) == {("skipped", LIFTING_NOT_ASKED)}


# A run of the tests that lift a setting, which takes seconds, ends within this however loaded the
# machine: a run that never ends, holding every setting it lifted, is the fault looked for.
A_LIFTING_RUN_ENDS_WITHIN = 15 * 60


@only_root_lifts
@pytest.mark.lifts_kernel_setting
def test_asked_the_tests_that_lift_a_setting_run_even_in_the_background_and_every_setting_is_back(tmp_path, request):
    # This file's tests among those the run runs, which signal runs of their own, but this one: the
    # one run of them all from a test, since two at once would meet each other's lifts.
    before = at_rest()
    with put_back_after(before):
        run, report = lifting_tests(tmp_path, asked=True, but=request.node.name)
        output = ended_within(A_LIFTING_RUN_ENDS_WITHIN, run, run.communicate)[0]
        after = at_rest()
    assert (after, run.returncode) == (before, 0), output
    # Each ran: none skipped for want of asking (one may skip where this kernel refuses its setting).
    ended = outcomes(report)
    assert ("passed", None) in ended.values() and ("skipped", LIFTING_NOT_ASKED) not in ended.values()
    assert "test_every_setting_is_back_however_a_run_that_lifted_it_ends[SIGINT]" in ended, output


# A test that lifts every setting and then ends as it is told: by a failing assertion, or by
# waiting for the signal that ends its run (whose handling is as at a terminal, whatever this run
# inherited).
LIFTING_UNTIL_ENDED = SIGNALS_AS_AT_A_TERMINAL + """
import contextlib, signal
import pytest
from file_layer_support import kernel_protection_lifted

@pytest.mark.lifts_kernel_setting
def test_every_setting_lifted_until_the_run_ends(request):
    with contextlib.ExitStack() as stack:
        for name, to in {lifted!r}.items():
            if not stack.enter_context(kernel_protection_lifted(name, request.node, to=to)):
                pytest.skip(f"fs.{{name}} cannot be set here")
        assert {ending!r} != "a-failing-assertion", "the test fails while every setting is lifted"
        signal.pause()
"""

# How the run ends, by what, and its exit status (pytest's for an interrupted run, for a failure).
ENDINGS = {
    "SIGINT": (signal.SIGINT, 2),
    "SIGTERM": (signal.SIGTERM, 2),
    "a-failing-assertion": (None, 1),
}


@only_root_lifts
@pytest.mark.lifts_kernel_setting
@pytest.mark.parametrize("ending", list(ENDINGS))
def test_every_setting_is_back_however_a_run_that_lifted_it_ends(tmp_path, ending):
    by, status = ENDINGS[ending]
    (tmp_path / "test_lifting.py").write_text(LIFTING_UNTIL_ENDED.format(lifted=LIFTED, ending=ending))
    env = pytest_env(asked=True)
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(os.path.abspath(ve.__file__)), str(HERE)])
    before = at_rest()
    with put_back_after(before):
        run = subprocess.Popen([sys.executable, "-m", "pytest", "-q", "-rs", "-p", "no:cacheprovider", "-p", "conftest",
                                "test_lifting.py"], cwd=tmp_path, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
        try:
            if by is not None:
                while not lifted_by(run.pid) and run.poll() is None:
                    time.sleep(0.001)
                if run.poll() is None:
                    run.send_signal(by)
            output = ended_within(DEADLINE if by is None else SIGNALLED_DEADLINE, run, run.communicate)[0]
        finally:
            end_all([run])
        after = at_rest()
    if run.returncode == 0 and "cannot be set here" in output:
        pytest.skip(output)
    assert (after, run.returncode) == (before, status), output


# Waits for the setting argv[2] of the directory argv[1] by kernel_setting, and says "taken" once it
# has it; where argv[3] names a terminal, that terminal is first made its own (it leads a session of
# its own), as a user's run has one.
WAITING_FOR_A_SETTING = """
import os, pathlib, sys
import file_layer_support
if len(sys.argv) > 3:
    terminal = os.open(sys.argv[3], os.O_RDWR)
file_layer_support._SETTINGS = pathlib.Path(sys.argv[1])
with file_layer_support.kernel_setting(sys.argv[2]):
    print("taken", flush=True)
"""

# Who holds the setting the test waits for, by flock(1), and where the wait is: a process of another
# run (a process group of its own), seen from a run without a terminal and from one at a terminal;
# that process and its child, which shares its lock (flock(1) without -o); or a process of the
# waiting run's own.
HOLDERS = {
    "of-another-run": (["-o"], "without-a-terminal"),
    "of-another-run-at-a-terminal": (["-o"], "at-a-terminal"),
    "of-another-run-with-a-child-sharing-its-lock": ([], "without-a-terminal"),
    "of-its-own-run": (["-o"], "in-the-holders-group"),
}


@pytest.mark.parametrize("holder", HOLDERS)
def test_a_wait_for_a_setting_another_run_holds_says_once_which_process_holds_it(tmp_path, holder):
    # The settings of a directory of its own, so that no other test's lock is met.
    options, where = HOLDERS[holder]
    setting = tmp_path / "lease-break-time"
    setting.write_text("45\n")
    command = ["sh", "-c", "echo held; read line"]
    holding = subprocess.Popen(["flock", *options, str(setting), *command], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True, process_group=0)
    assert holding.stdout.readline() == "held\n"
    terminal, tty = pty.openpty() if where == "at-a-terminal" else (None, None)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(os.path.abspath(ve.__file__)), str(HERE)]))
    group = dict(process_group=holding.pid) if where == "in-the-holders-group" else dict(start_new_session=True)
    waiting = subprocess.Popen([sys.executable, "-c", WAITING_FOR_A_SETTING, str(tmp_path), setting.name,
                                *([os.ttyname(tty)] if tty else [])], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, **group)
    try:
        if tty:
            os.close(tty)
        child = int(pathlib.Path(f"/proc/{holding.pid}/task/{holding.pid}/children").read_text())
        while setting_waited_for(waiting.pid, tmp_path) is None and lives(waiting.pid):
            time.sleep(0.001)
        finish(holding)
        assert (waiting.stdout.read(), waiting.wait(timeout=DEADLINE)) == ("taken\n", 0), waiting.stderr.read()
        told = waiting.stderr.read(), read_to_the_end(terminal) if terminal else ""
    finally:
        end_all([waiting, holding])
        if terminal:
            os.close(terminal)
    named = {holding.pid: f"process {holding.pid} (flock {' '.join(options + [str(setting)] + command)})",
             child: f"process {child} ({' '.join(command)})"}
    if options:
        line = f"which {named[holding.pid]} holds, lifted or as it is: this test goes on once it lets go"
    else:
        line = (f"which {' and '.join(named[pid] for pid in sorted(named))} hold, lifted or as it is: this test goes "
                "on once they let go")
    line = f"waiting for fs.lease-break-time, {line}\n"
    assert told == {"without-a-terminal": (line, ""), "at-a-terminal": ("", "\n" + line),
                    "in-the-holders-group": ("", "")}[where]


def read_to_the_end(terminal):
    """All that was written to the terminal whose other end is `terminal`, its lines ending as
    written, once every process has closed it."""
    said = b""
    while True:
        try:
            chunk = os.read(terminal, 4096)
        except OSError:
            break
        if not chunk:
            break
        said += chunk
    return said.decode().replace("\r\n", "\n")


def tool_env():
    """The environment of `make` and CI's script: no make of the tests' own run beside it (whose
    MAKEFLAGS would carry its LIFT_KERNEL_SETTINGS), no word of the lifts, and no preloaded
    sanitizer runtime (the tools are not instrumented)."""
    return {key: value for key, value in pytest_env(asked=False).items()
            if key not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES", "LIFT_KERNEL_SETTINGS", "LD_PRELOAD")}


def pytest_commands(make_words, tmp_path):
    """Each pytest command a dry run of `make` prints (the commands of one recipe line split at
    their semicolons), with build directories of its own (the sanitizer pass's recipe looks in its
    directory even in a dry run): whether it runs the tests that lift a setting, and whether it
    asks them to."""
    done = subprocess.run(["make", "-n", "--no-print-directory", f"BUILD={tmp_path / 'build'}",
                           f"SAN_BUILD={tmp_path / 'build-sanitize'}", *make_words], cwd=ROOT, env=tool_env(),
                          capture_output=True, text=True, timeout=DEADLINE)
    assert done.returncode == 0, done.stderr
    commands = [part for line in done.stdout.splitlines() for part in line.split(";") if " -m pytest " in part]
    return [("-m lifts_kernel_setting" in command, f"{LIFTING_ASKED_BY}=1" in command) for command in commands]


@pytest.mark.parametrize("target", ["test", "test-sanitize"])
@pytest.mark.parametrize("asked", [False, True], ids=["unasked", "LIFT_KERNEL_SETTINGS=1"])
def test_make_asks_the_tests_to_lift_settings_only_where_told_and_only_those_tests(tmp_path, target, asked):
    words = [target, "SANITIZE_PARTS=sanitize-python"] + (["LIFT_KERNEL_SETTINGS=1"] if asked else [])
    assert pytest_commands(words, tmp_path) == [(False, False), (True, asked)]


@pytest.mark.parametrize("seconds_used", [0, 45 * 60], ids=["in-time", "late"])
def test_ci_asks_for_the_lifts_in_both_passes(tmp_path, seconds_used):
    # CI's script run with a `make` of its own on the PATH that notes what it is asked, as if the
    # first pass had used `seconds_used` (bash starts its SECONDS from the environment's).
    noted = tmp_path / "make-calls"
    (tmp_path / "make").write_text(f'#!/bin/sh\necho "$*" >>{noted}\n')
    (tmp_path / "make").chmod(0o755)
    env = dict(tool_env(), PATH=f"{tmp_path}{os.pathsep}{os.environ['PATH']}", SECONDS=str(seconds_used))
    done = subprocess.run([str(ROOT / ".ci" / "run")], env=env, capture_output=True, text=True, timeout=DEADLINE)
    assert done.returncode == 0, done.stderr
    calls = [call.split() for call in noted.read_text().splitlines()]
    assert [call[0] for call in calls] == ["test", "test-sanitize"]
    assert ("SANITIZE_PARTS=sanitize-cpp" in calls[1]) == (seconds_used > 0)
    assert all("LIFT_KERNEL_SETTINGS=1" in call for call in calls), calls
