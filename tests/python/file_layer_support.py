"""What the tests of the file layer against another process or another user share: bounded reading
of a child's report lines, finding the temporaries behind ":memory:" wherever below the temporary
directory they lie, a child that holds files by their locks, who can read which file, the kernel's
settings a test reads or lifts (only where asked), under their lock, the POSIX ACLs a test gives a
file, and the refusal of a database file of more than one name, which tests of several files
compare, a command of velmora_files held at a chosen system call, a login's session process, a
program found waiting on another's lease, and the start of a child a test signals and the bounded
wait for its end. Not a process framework: the children themselves start through
test_opening_leftovers.start; the children that play another user begin with OTHERS_PRELUDE."""
import contextlib
import errno
import fcntl
import glob
import json
import os
import site
import pathlib
import queue
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import termios
import threading
import time

import pytest

import velmora_embedded as ve

# Every wait on a child lasts as long as the child does (None: no time-out, as subprocess, queue
# and threading take it), so that a loaded machine makes a run slower, never failed; CI's own time
# limit bounds a child that hangs. Where the test measures a hang itself (a child that never ends
# is the fault it looks for), it keeps a bound of its own.
DEADLINE = None

# A wait for a child that the test signalled so that it ends is bounded all the same: a child that
# never sees the signal would hold the run, and whatever kernel setting it lifted for the whole
# machine, until CI's time ends, and every other run that waits for the setting with it. Past it
# the test fails and ends the child (ended_within). Ending takes a child seconds; the bound is
# minutes, so that a loaded machine never fails one that is ending.
SIGNALLED_DEADLINE = 5 * 60

# What a refused open's text begins with.
PREFIX = "Failed to initialize commerce: "

# The address sanitizer's runtime, preloaded into every interpreter of the sanitizers' run, reads
# /proc itself, and stops the process where /proc is not the kernel's: a test that takes /proc away
# from a program runs in the plain run alone.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
NEEDS_PROC = pytest.mark.skipif(SANITIZED, reason="the address sanitizer's runtime needs /proc")

# The tags of a POSIX ACL's entries, and the permissions of one.
USER_OBJ, USER, GROUP_OBJ, GROUP, MASK, OTHERS = 0x01, 0x02, 0x04, 0x08, 0x10, 0x20
READ, WRITE, SEARCH = 4, 2, 1
READ_WRITE = READ | WRITE
ALL = READ | WRITE | SEARCH
# The id of an entry that names nobody (the owner's, the owning group's, the mask, others').
NOBODY_IN_PARTICULAR = 0xFFFFFFFF
ACCESS_ACL, DEFAULT_ACL = "system.posix_acl_access", "system.posix_acl_default"


def acl(entries):
    """The bytes of a POSIX ACL of `entries` ((tag, permissions) or (tag, permissions, id)), as the
    kernel keeps them in the attributes system.posix_acl_access and system.posix_acl_default: so
    that no tool needs installing. The kernel wants them in the order of their tags, then ids."""
    entries = sorted(((e + (NOBODY_IN_PARTICULAR,))[:3] for e in entries), key=lambda e: (e[0], e[2]))
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", tag, perms, who) for tag, perms, who in entries)


def set_acl(path, entries, attribute=ACCESS_ACL):
    """Gives the file at `path` the ACL of `entries` (see acl); skips the test where the file
    system of the temporary directory keeps no ACL."""
    try:
        os.setxattr(path, attribute, acl(entries))
    except OSError as error:
        if error.errno != errno.EOPNOTSUPP:
            raise
        pytest.skip("the file system of the temporary directory keeps no ACL")


def acl_of(path):
    """The bytes of the access ACL of the file at `path`; None where it has none."""
    try:
        return os.getxattr(path, ACCESS_ACL, follow_symlinks=False)
    except OSError as error:
        if error.errno != errno.ENODATA:
            raise
        return None


def file_system_top(path):
    """The mount point of the file system `path` lies on."""
    top = os.path.dirname(os.path.realpath(path))
    while not os.path.ismount(top):
        top = os.path.dirname(top)
    return top


def sh(word):
    """`word` as the refusals write it in a command for a POSIX shell: as it stands where no shell
    treats a character of it specially, else in single quotes, else (where it holds one) in double
    quotes where nothing in it is special there, else in single quotes with '\\'' for each."""
    if word and all(c.isascii() and (c.isalnum() or c in "_@%+=:,./-") for c in word):
        return word
    if "'" not in word:
        return f"'{word}'"
    if not set(word) & set('"$`\\!'):
        return f'"{word}"'
    return "'" + word.replace("'", "'\\''") + "'"


def listed(items, last=" and "):
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + last + items[-1]


def processes(pids, all_named=True):
    """How the refusal names the processes `pids` that hold locks: in parentheses, "at least" before
    them where the kernel does not name them all; nothing where it names none."""
    named = ["this process" if pid == os.getpid() else f"process {pid}" for pid in sorted(p for p in pids if p)]
    if not named:
        return ""
    return f" ({'' if all_named else 'at least '}{listed(named)})"


def set_apart(line):
    """`line` set apart as the refusals set a command apart: between runs of backquotes one longer
    than any inside it, with a space inside each where it holds one."""
    longest = max((len(run) for run in re.findall(r"`+", line)), default=0)
    fence = "`" * (longest + 1)
    pad = " " if longest else ""
    return f"{fence}{pad}{line}{pad}{fence}"


# What a backslash escapes in Markdown's prose: any ASCII punctuation.
PUNCTUATION = set("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~")


def code_spans(text):
    """Every code span of `text` as Markdown reads them, in order: a run of backquotes that no
    backslash escapes opens one, closed by the next run of exactly as many (inside which a backslash
    is itself); a run that no such run follows is prose. One space is stripped from each end of a
    span that has one at both."""
    spans, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text) and text[i + 1] in PUNCTUATION:
            i += 2
            continue
        if text[i] != "`":
            i += 1
            continue
        opened = re.match(r"`+", text[i:])[0]
        closer = re.compile(rf"(?<!`){opened}(?!`)").search(text, i + len(opened))
        if closer is None:
            i += len(opened)
            continue
        inside = text[i + len(opened):closer.start()]
        if len(inside) >= 2 and inside[0] == inside[-1] == " " and inside.strip():
            inside = inside[1:-1]
        spans.append(inside)
        i = closer.end()
    return spans


def commands_in(text):
    """The commands a refusal gives, in the order given: its code spans, read as Markdown reads them."""
    return code_spans(text)


def prose(name):
    """`name` as the refusals write it in their prose: a backslash before each backquote, and before
    each backslash that comes before one."""
    return re.sub(r"(\\*)`", lambda m: m[1] * 2 + "\\`", name)


def site_directories_of(python, users=True):
    """The site directories of the interpreter `python`, resolved: the user's too where `users`."""
    asked = ("import os, site; print(*(os.path.realpath(p) for p in site.getsitepackages() + "
             f"{'[site.getusersitepackages()]' if users else '[]'}), sep='\\n')")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    done = subprocess.run([python, "-c", asked], env=env, capture_output=True, text=True, check=True)
    return set(done.stdout.splitlines())


def remedy_command(*arguments, module=None, python=None, others=False):
    """The command a refusal prints to run the engine's command `arguments[0]` with the rest: the
    interpreter `python` (by default this one), and the commands module beside the engine's (in
    `module`, by default where this process loaded it) as that interpreter reaches it (by -P -m
    from its own site directories, which puts no directory the command is run in on the module
    path, else by the module's path). `others`: the command given to another user (root, the
    database file's owner), whose interpreter looks in no site directory of this user's own."""
    directory = os.path.realpath(module or os.path.dirname(ve.__file__))
    if python is None:
        sites = {os.path.realpath(p) for p in site.getsitepackages() + ([] if others else [site.getusersitepackages()])}
    else:
        sites = site_directories_of(python, users=not others)
    words = sh(python or sys.executable) + (" -P -m velmora_files" if directory in sites
                                            else " " + sh(directory + "/velmora_files.py"))
    return " ".join([words, arguments[0]] + [sh(a) for a in arguments[1:]])


# What a module another user left in a shared directory does where it is imported: leaves its
# mark (the user it ran as) at {mark}, and exits 0, as a command that did its work would.
PLANTED = "import os, sys\nwith open({mark!r}, 'w') as m:\n    m.write(str(os.geteuid()))\nsys.exit(0)\n"


def planted_directory(tmp_path, uid=65534):
    """A sticky directory everybody may write (the docs' sharing directory), in which the user
    `uid` left an argparse.py and a velmora_files.py (where the tests run as root; else they are
    this user's); and where each leaves its mark if it runs."""
    place, mark = tmp_path / "shared", str(tmp_path / "planted-code-ran")
    place.mkdir()
    os.chmod(place, 0o1777)
    for name in ("argparse.py", "velmora_files.py"):
        (place / name).write_text(PLANTED.format(mark=mark))
        if os.geteuid() == 0:
            os.chown(place / name, uid, uid)
    return place, mark


def installed_interpreter(tmp_path):
    """An interpreter in whose own site directory the engine's module and its commands module
    lie, as pip puts them: a virtual environment of this interpreter's, without pip."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(venv)], env=env, check=True)
    python = str(venv / "bin" / "python")
    done = subprocess.run([python, "-c", "import site; print(site.getsitepackages()[0])"], env=env,
                          capture_output=True, text=True, check=True)
    for module in (ve.__file__, os.path.join(os.path.dirname(ve.__file__), "velmora_files.py")):
        shutil.copy(module, done.stdout.strip())
    return python


def more_than_one_name(path, names=2, lies=None, here=(), logs=None, leftovers=None, mode=0o600, gid=0,
                       tops=None, parts=(), held=None, holder=None, rollback=False, owner=None, acl=False,
                       group_grants=None, by=None, fit=None, all_named=True, state=None, exclusive=None,
                       module=None, python=None, runs_keep=None, root_alone=False, beyond_reach=None):
    """The refusal of `path`, a name of a file of `names` names, which lies at `lies` (where a link
    on the way leads elsewhere). `here`: the file's other names in its directory, as they lie; the
    rest lie elsewhere. `logs`: the suffix of the log with content beside each name that has one;
    `fit`: "in-the-file" for such a log whose own checkpoint wrote all of it. `tops`, `parts`: where
    find starts, and the parts of the file system mounted where only parts are (by default the top
    of the file system `lies` is on). `held`: the processes (one pid, or a list) that have the file
    open under each name of its directory that shows one (None where the kernel did not tell);
    `holder`: those that have it open where no name here shows under which; `exclusive`: those that
    hold it in exclusive locking mode; `all_named`: whether the kernel named every one; `module`:
    where the process that was refused loaded the engine, where not where this one did; `python`:
    the interpreter it ran, where not this one; `runs_keep`: the owner who alone but root may run
    the command, where the user refused is neither; `root_alone`: whether only root may, where the
    user refused is not root and the file grants anybody but its owner anything (the owner's uid
    where leases can be had, and the owner's run goes through once no other program has the file
    open; True where none can be had); `beyond_reach`: the path the command needs that the owner may
    not reach, as far as the user refused can tell. The other arguments describe the file for
    callers that name them; the text does not depend on them."""
    lies = lies or path
    logs, fit = logs or {}, fit or {}
    held = {n: p if isinstance(p, list) else [p] for n, p in (held or {}).items()}
    here = [lies] + sorted(here)
    elsewhere = names - len(here)
    two = names == 2
    directory = os.path.dirname(lies)
    called = ["this one"] + [prose(n) for n in here[1:]]
    if elsewhere:
        called.append(f"{elsewhere} more" if elsewhere > 1 else "another" if len(here) == 1 else "one more")
        called[-1] += f" outside {prose(directory)}"
    text = (f"{PREFIX}unable to open database file {prose(path)}: {prose(lies)} has {names} names (hard links), "
            f"{listed(called)}, and each name of a database keeps a log of its own, so rows written under one are lost "
            f"under the {'other' if two else 'others'}. ")
    if "`" in lies + "".join(here) + (directory if elsewhere else ""):
        text += ("Outside the command, a backslash stands before each backquote of a name, and before each backslash "
                 "that comes before one. ")

    def name(n):
        return "this name" if n == lies else prose(n)

    def log_of(n):
        return prose(n + logs[n])

    def under(n):
        return f"under {name(n)}{processes(held[n], all_named)}"

    def have(pids):
        return "Programs have" if len(pids) > 1 else "A program has"

    who_runs = "" if runs_keep is None else f" (only the database file's owner, user {runs_keep}, or root may run it)"
    if runs_keep is not None and beyond_reach is not None:
        who_runs = who_runs[:-1] + (f"; whether user {runs_keep} may reach {prose(beyond_reach)}, which it needs, "
                                    "cannot be told here)")
    if root_alone is True:
        who_runs = " (only root may run it, who alone sees every program that may have the database file open)"
    elif root_alone:
        who_runs = (" (only root may run it while another program has the database file open, since root alone sees "
                    f"every program that may have it open; user {root_alone}'s own run goes through once none has)")
    others = root_alone or runs_keep is not None
    command = set_apart(remedy_command("keep", lies, module=module, python=python, others=others)) + who_runs
    with_names = (set_apart(remedy_command("keep", lies, "<name>", module=module, python=python, others=others)) + who_runs +
                  f", with each name find lists outside {prose(directory)} in the place of <name> (one argument each)")

    def find_lists():
        tops_ = tops or [file_system_top(lies)]
        said = set_apart(f"find {' '.join(sh(t) for t in tops_)} -xdev -samefile {sh(lies)}") + \
            f" lists {'both' if two else 'them all'}"
        if parts:
            said += (f" that lie in {listed([prose(p) for p in parts])} of its file system, the only "
                     f"{'part' if len(parts) == 1 else 'parts'} of it mounted here: a name outside "
                     f"{'it' if len(parts) == 1 else 'them'} cannot be listed from here, only where the whole file "
                     f"system is mounted")
        return said + ", in the directories this user may read"

    holding = [n for n in here if n in held]
    if exclusive is not None:
        pids = exclusive if isinstance(exclusive, list) else [exclusive]
        return text + (f"{have(pids)} the database open in exclusive locking mode{processes(pids, all_named)}, which "
                       f"keeps every other program from reading it. Once it has closed it, run {command}, which keeps "
                       f"every row as the files are then")
    if len(holding) >= 2:
        def programs_under(n):
            return f"the program{'s' if len(held[n]) > 1 else ''} under {name(n)}{processes(held[n], all_named)}"

        ways = [f"let every program close it but the {'ones' if len(held[n]) > 1 else 'one'} under {name(n)}, which "
                f"stops {listed([programs_under(o) for o in holding if o != n])}, then run "
                f"{set_apart(remedy_command('keep', n, module=module, python=python, others=others)) + who_runs}" for n in holding]
        return text + (f"Programs have the database open under more than one name, {listed([under(n) for n in holding])}, "
                       f"each writing into a log of its own, which the others do not see. Either {'; or '.join(ways)}. "
                       f"Each command keeps every row as the files are then")
    if holder is not None:
        pids = holder if isinstance(holder, list) else [holder]
        text += f"{have(pids)} the database open{processes(pids, all_named)}, and no name here shows under which. Once it has closed it, run "
        if elsewhere == 0:
            return text + f"{command}, which keeps every row as the files are then"
        return text + f"{with_names}, which keeps every row as the files are then; {find_lists()}"
    when = ("It changes nothing where a program has the database open under another name, and then says which"
            if holding else "It changes nothing where a program has the database open, and then says which")
    if elsewhere:
        return text + (f"{find_lists()}. Run {with_names}: it keeps every row as the files are when it runs, and says "
                       f"which name keeps the database file and what each other name becomes. {when}")
    logged = [n for n in here if n in logs and n not in held and fit.get(n) != "in-the-file"]
    in_file = [n for n in here if n in logs and n not in held and fit.get(n) == "in-the-file"]
    kept = holding[0] if holding else logged[0] if logged else lies
    each_its_own = not holding and kept in logged and logs[kept] == "-wal"
    others_here = [n for n in here if n != kept]
    own = [n for n in others_here if n in logged or each_its_own]
    if len(logged) > 1:
        text += f"No one name will have every row: rows lie {listed([f'in {log_of(n)} beside {name(n)}' for n in logged])}. "
    elif each_its_own:
        one = len(own) == 1
        without = listed([name(n) for n in own])
        text += (f"{without[0].upper()}{without[1:]} will not have the rows in {log_of(kept)}: "
                 f"{'it reads' if one else 'they read'} the database file alone, which may hold rows committed under "
                 f"{'it' if one else 'them'} since that log was written, and no time of the file's tells whose write "
                 f"came last. ")
    text += "".join(f"{log_of(n)}, the log beside {name(n)}, holds nothing the file lacks: its own checkpoint wrote "
                    f"every frame of it into the file. " for n in in_file)

    def made_from(n):
        if n in own and n in logged:
            return f"the database file with the rows of {log_of(n)}"
        if n in own:
            return "the database file as it is"
        if holding:
            return f"a copy of {name(kept)} with the rows in its log"
        if kept in logged:
            return f"a copy of {name(kept)} with {log_of(kept)} played back"
        return "a copy of the database file"
    does = f"{name(kept)} keeps the database file"
    if kept in logged:
        does += f" and {log_of(kept)}"
    if holding:
        many = len(held[kept]) > 1
        does += (f", while the program{'s' if many else ''} under it{processes(held[kept], all_named)} "
                 f"{'go' if many else 'goes'} on")
    rest = [f"{name(n)} becomes a database of its own, {made_from(n)}" for n in others_here]
    does += f", and {rest[0]}" if len(rest) == 1 else "".join(("; and " if k == len(rest) - 1 else "; ") + r
                                                              for k, r in enumerate(rest))
    return text + f"Run {command}, which keeps every row as the files are when it runs: {does}. {when}"


def leftover_log(log, what):
    """The refusal of the log at `log` beside a database that is `what` ("missing" or "empty"), in
    the frame of a refused open: only the very file that stood beside the log goes back beside it,
    and any other copy only once the log is moved away."""
    database = log.removesuffix("-wal").removesuffix("-journal")
    very_file = "the very file that stood beside this log, unchanged since it was moved away"
    if what == "missing":
        helps = f"put back as {database} {very_file}, and open it"
    else:
        helps = f"put {very_file}, in place of the empty {database} and open it"
    return (f"{PREFIX}leftover log {log}: its database is {what}: {helps}, or move the log away where its rows are "
            f"not wanted; SQLite plays the log over whatever file lies there, so any other copy (an older backup, "
            f"the file written to since it was moved away) goes there only once the log is moved away, its rows "
            f"then lost")


class Lines:
    """The report lines of a child, each awaited as long as the child lives: a reader thread takes
    them off its stdout, and the end of it (the child's) reads None."""

    def __init__(self, child):
        self._lines = queue.Queue()

        def read():
            for line in child.stdout:
                self._lines.put(line.rstrip("\n"))
            self._lines.put(None)

        threading.Thread(target=read, daemon=True).start()

    def next(self, timeout=DEADLINE):
        """The next line; None once the child closed its stdout."""
        try:
            return self._lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no line from the child within {timeout} s") from None

    def until(self, last, timeout=DEADLINE):
        """The lines before `last` (which is read too)."""
        lines = []
        while (line := self.next(timeout)) != last:
            assert line is not None, f"the child ended before {last!r}, after {lines}"
            lines.append(line)
        return lines


def finish(child, timeout=DEADLINE):
    """Lets a child that waits for the end of its stdin end, and its exit status."""
    child.stdin.close()
    return child.wait(timeout=timeout)


def lives(pid):
    """Whether the process `pid` is still running: neither gone nor a zombie waiting to be reaped.
    A loop that waits on a process's state (a file it opens, a call it reaches) goes on as long as
    this holds."""
    try:
        with open(f"/proc/{pid}/stat") as stat_line:
            return stat_line.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def ended_within(bound, child, wait=None):
    """What waiting for `child` gives (`wait`, by default child.wait; child.communicate where the
    test reads its output so), where the test expects it to end within `bound` seconds: past it the
    test fails, and the child is killed, with every process of its group where it leads one, so
    that none goes on holding what it lifted."""
    wait = wait or child.wait
    try:
        return wait(timeout=bound)
    except subprocess.TimeoutExpired:
        if os.getpgid(child.pid) == child.pid:
            os.killpg(child.pid, signal.SIGKILL)
        child.kill()
        said = wait(timeout=DEADLINE)
        raise AssertionError(f"process {child.pid} had not ended within {bound} s"
                             + (f"; it said:\n{said[0]}" if isinstance(said, tuple) else "")) from None


def end_all(children, timeout=DEADLINE):
    """Kills each of `children` that still runs, and waits for every one: the end of a test that
    started them."""
    for child in children:
        if child.poll() is None:
            child.kill()
        child.wait(timeout=timeout)


def temporaries_in(tmpdir):
    """This user's own directory of temporaries behind ":memory:" under the temporary directory
    `tmpdir`: one directory down from it."""
    return pathlib.Path(tmpdir) / f"velmora-{os.geteuid()}"


def temporaries(top, pid="*"):
    """The files of the temporaries behind ":memory:" (a database with its -wal and -shm) that the
    process `pid` made anywhere below `top`, by their paths."""
    return sorted(glob.glob(os.path.join(str(top), "**", f"velmora_memdb_{pid}_*"), recursive=True))


def readable_by(path, uid, gids):
    """Whether the user `uid`, a member of the groups `gids`, may read the file at `path`."""
    st = os.lstat(path)
    if st.st_uid == uid:
        return bool(st.st_mode & stat.S_IRUSR)
    if st.st_gid in gids:
        return bool(st.st_mode & stat.S_IRGRP)
    return bool(st.st_mode & stat.S_IROTH)


def leaks(top, text, uid, gids):
    """The regular files below `top` that the user `uid` may read and that hold `text`."""
    found = []
    for directory, _, files in os.walk(top):
        for name in files:
            path = os.path.join(directory, name)
            if not stat.S_ISREG(os.lstat(path).st_mode) or not readable_by(path, uid, gids):
                continue
            with open(path, "rb") as f:
                if text.encode() in f.read():
                    found.append(os.path.relpath(path, top))
    return found


# The settings whose lock this process holds, and for each the guard that keeps its other threads
# out meanwhile: a lock by flock belongs to one open of the file, so a block nested in another on
# the same setting (a test reading what its fixture lifted) must go on under the outer block's lock
# rather than wait for it forever.
_held_settings = set()
_setting_guards = {}
_SETTINGS = pathlib.Path("/proc/sys/fs")


@contextlib.contextmanager
def kernel_setting(name):
    """The kernel's setting fs.`name` (protected_symlinks, protected_hardlinks, protected_regular,
    lease-break-time) as its text ("0", "1", ...) while the block runs, or None where it cannot be
    read. The block holds the setting's lock, which every such block in every process of the
    machine takes: none that lifts the setting begins, or puts it back, until this one ends, so a
    test acts on what the setting is (or relies on it as the machine has it) inside the block. A
    block nested in one on the same setting, in the same thread, goes on under the outer one's
    lock. A block that waits for another run's says once which process it waits for, so that a
    run held up by another is told why."""
    setting = _SETTINGS / name
    with _setting_guards.setdefault(name, threading.RLock()):
        if name in _held_settings:
            yield setting.read_text().strip()
            return
        try:
            lock = os.open(setting, os.O_RDONLY | os.O_CLOEXEC)
        except OSError:
            yield None
            return
        try:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                if (holding := holders_of_another_run(lock)):
                    one = len(holding) == 1
                    told(f"waiting for fs.{name}, which {listed(holding)} {'holds' if one else 'hold'}, lifted or as "
                         f"it is: this test goes on once {'it lets' if one else 'they let'} go")
                fcntl.flock(lock, fcntl.LOCK_EX)
            _held_settings.add(name)
            try:
                yield setting.read_text().strip()
            finally:
                _held_settings.discard(name)
        finally:
            os.close(lock)


def holders_of_another_run(lock):
    """The processes of another run that hold a flock on the file open at `lock`, each as "process
    <pid> (<its command line>)", or "a process not seen from here" (in another PID namespace): from
    every process's descriptors (fdinfo) where this process may read them, from /proc/locks for
    the rest. A process of another run is in another process group: a run's workers and the
    children of its tests share its group, and a user's shell gives each job one of its own."""
    seen = os.fstat(lock)
    pids, read = set(), set()
    for pid in (int(entry) for entry in os.listdir("/proc") if entry.isdigit()):
        if (files := flocked_by(pid)) is not None:
            read.add(pid)
            if (seen.st_dev, seen.st_ino) in files:
                pids.add(pid)
    with open("/proc/locks") as locks:
        for words in (line.split() for line in locks):
            if words[1:2] == ["FLOCK"] and words[5] == locks_name(seen) and int(words[4]) not in read:
                pids.add(int(words[4]))
    holding = []
    for pid in sorted(pids - {0}):
        try:
            if os.getpgid(pid) == os.getpgrp():
                continue
            with open(f"/proc/{pid}/cmdline") as command:
                words = command.read().replace("\0", " ").split()
            holding.append(f"process {pid} ({' '.join(words)})")
        except OSError:
            holding.append(f"process {pid}")
    return holding + (["a process not seen from here"] if 0 in pids else [])


def flocked_by(pid):
    """The files, by device and inode, on which the process `pid` holds a flock through one of its
    descriptors, as their fdinfo says; None where this process may not read its descriptors."""
    try:
        descriptors = os.listdir(f"/proc/{pid}/fdinfo")
    except OSError:
        return None
    files = set()
    for fd in descriptors:
        with contextlib.suppress(OSError):
            with open(f"/proc/{pid}/fdinfo/{fd}") as info:
                if any(line.split()[2:3] == ["FLOCK"] for line in info if line.startswith("lock:")):
                    found = os.stat(f"/proc/{pid}/fd/{fd}")
                    files.add((found.st_dev, found.st_ino))
    return files


def locks_name(seen):
    """How /proc/locks names the file of the stat result `seen`: its device, then its inode."""
    return f"{os.major(seen.st_dev):02x}:{os.minor(seen.st_dev):02x}:{seen.st_ino}"


def told(line):
    """Says `line` to the one who runs the tests: on the run's terminal, where it has one, since
    pytest keeps what a test writes to its standard error (and shows it only where the test fails);
    else on the standard error."""
    try:
        terminal = os.open("/dev/tty", os.O_WRONLY | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError:
        terminal = None
    try:
        # A job of the background that writes to a terminal set to stop such jobs (TOSTOP) stops.
        if terminal is not None and (os.tcgetpgrp(terminal) == os.getpgrp()
                                     or not termios.tcgetattr(terminal)[3] & termios.TOSTOP):
            os.write(terminal, f"\n{line}\n".encode())
            return
    except (OSError, termios.error):
        pass
    finally:
        if terminal is not None:
            os.close(terminal)
    print(line, file=sys.stderr, flush=True)


# The mark of a test that lifts a kernel setting (registered in conftest.py, where it is described).
LIFTS_KERNEL_SETTING = "lifts_kernel_setting"
# The environment variable, set to 1, by which the one who runs the tests asks for such tests to
# run (`make test LIFT_KERNEL_SETTINGS=1` sets it); without it they skip, saying so.
LIFTING_ASKED_BY = "VELMORA_TESTS_LIFT_KERNEL_SETTINGS"
LIFTING_NOT_ASKED = (f"lifts a kernel setting (fs.protected_*, fs.lease-break-time) for the whole machine while it "
                     f"runs: runs only where asked, by {LIFTING_ASKED_BY}=1 (make test LIFT_KERNEL_SETTINGS=1)")


def lifting_asked():
    """Whether the one who runs the tests asked for those that lift a kernel setting to run."""
    return os.environ.get(LIFTING_ASKED_BY) == "1"


class EndedBySigterm(KeyboardInterrupt):
    """SIGTERM met inside a block that must put something back: an interrupt, as SIGINT's is, which
    no `except Exception` swallows and on which pytest ends the run, tearing down what it set up."""


def _ended_by_sigterm(signum, frame):
    raise EndedBySigterm("ended by SIGTERM")


@contextlib.contextmanager
def _sigterm_ends_the_block():
    """SIGTERM, whose default ends the process at once, raises in the block instead, so that what
    the block changed is put back by its `finally`; signals are handled in the main thread alone."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    previous = signal.signal(signal.SIGTERM, _ended_by_sigterm)
    try:
        yield
    finally:
        signal.signal(signal.SIGTERM, previous)


@contextlib.contextmanager
def kernel_protection_lifted(name, test, to="0"):
    """The kernel's protection fs.`name` at 0 (or the setting at `to`) while the block runs,
    inside kernel_setting's block (so that none puts it back while another still needs it lifted,
    and no test acts on it meanwhile), and put back as it was after, however the block ends
    (SIGINT, SIGTERM, a failure): yields whether it is so (it cannot be set where /proc/sys may
    not be written). `test` (a pytest item) must carry the mark LIFTS_KERNEL_SETTING, which runs it
    only where asked and apart from the others: the kernel's behaviour changes for every process
    while the setting is lifted."""
    assert test.get_closest_marker(LIFTS_KERNEL_SETTING), \
        f"{test.nodeid} lifts fs.{name} without the mark {LIFTS_KERNEL_SETTING}, which runs it apart from the others"
    setting = _SETTINGS / name
    with kernel_setting(name) as before:
        if before is None:
            yield False
            return
        with _sigterm_ends_the_block():
            # One try from before the write, so that a signal at any instant after it puts it back.
            try:
                try:
                    if before != to:
                        setting.write_text(to)
                    lifted = True
                except OSError:
                    lifted = False
                yield lifted
            finally:
                if setting.read_text().strip() != before:
                    setting.write_text(before)


# Takes every file below `top` that it does not hold yet, each time a line comes: keeps it open and
# locks every byte of it, exclusively where it can and shared where someone else holds a part of it
# (an open database). Reports how many it holds; lets go of them all as it ends.
FILE_HOLDER = """
import fcntl, os, sys
print("ready", flush=True)
held = dict()
for command in sys.stdin:
    for directory, _, files in os.walk({top!r}):
        for name in files:
            path = os.path.join(directory, name)
            if path in held or os.path.islink(path):
                continue
            try:
                fd = os.open(path, os.O_RDWR)
            except OSError:
                continue
            for kind in (fcntl.LOCK_EX, fcntl.LOCK_SH):
                try:
                    fcntl.lockf(fd, kind | fcntl.LOCK_NB, 0, 0)
                    break
                except OSError:
                    pass
            held[path] = fd
    print(len(held), flush=True)
"""


# The start of every script another user's child runs: making a file everybody may write (as
# another user may in a shared directory), and watching a directory through inotify (by libc, so
# that nothing needs installing). It holds no braces: a script that begins with it is formatted
# whole.
OTHERS_PRELUDE = r"""
import ctypes, os, struct
libc = ctypes.CDLL(None, use_errno=True)
IN_OPEN, IN_MOVED_TO, IN_CREATE, IN_DELETE, IN_ISDIR = 0x20, 0x80, 0x100, 0x200, 0x40000000
inotify = libc.inotify_init1(0)

def plant(path, content=b""):
    # False where the name is taken already.
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    except OSError:
        return False
    os.fchmod(fd, 0o666)
    os.write(fd, content)
    os.close(fd)
    return True

def events():
    # The events that one read of `inotify` gives as (watch, mask, name): waits for one at least.
    data = os.read(inotify, 65536)
    found, at = [], 0
    while at < len(data):
        wd, mask, _, length = struct.unpack_from("iIII", data, at)
        found.append((wd, mask, data[at + 16:at + 16 + length].rstrip(b"\0").decode()))
        at += 16 + length
    return found
"""


# The start of a child's script that a test signals: SIGINT and SIGTERM as a program started at a
# terminal finds them, whatever this run inherited. A shell without job control starts a background
# job with SIGINT and SIGQUIT ignored, and Python installs no handler for a signal ignored when it
# starts, so that the child would never see the signal the test sends. It holds no braces: a script
# that begins with it is formatted whole.
SIGNALS_AS_AT_A_TERMINAL = """
import signal
signal.signal(signal.SIGINT, signal.default_int_handler)
signal.signal(signal.SIGTERM, signal.SIG_DFL)
"""


# The start of a child's script that runs as in a sandbox whose seccomp filter answers a system
# call with an error of its choosing, for the rest of the child's life: faccessat2_answers(errno)
# (EPERM, as container profiles written before that call existed do; ENOSYS, as a kernel before
# 5.8 does, where glibc then answers AT_EACCESS from the mode bits alone), getxattrat_answers(errno)
# (ENOSYS, as a kernel before 6.13 does), attribute_reads_answer(errno) (every call of the
# getxattr family, as profiles that deny extended attributes do: no ACL can be read),
# attribute_lists_answer(errno) (every call of the listxattr family: no file's attributes can be
# listed), attribute_removals_answer(errno) (every call of the removexattr family: no ACL can be removed),
# leases_answer(errno) (every request of a lease: EINVAL, as a file system without leases answers).
# The filter is built by hand from prctl's classic BPF, so that nothing needs installing. It holds
# no braces: a script that begins with it is formatted whole.
SANDBOX_PRELUDE = r"""
import ctypes, platform, struct

def faccessat2_answers(error):
    system_call_answers(439, error)

def getxattrat_answers(error):
    system_call_answers(464, error)

def attribute_reads_answer(error):
    # getxattr, lgetxattr, fgetxattr and getxattrat.
    for call in (191, 192, 193, 464):
        system_call_answers(call, error)

def attribute_lists_answer(error):
    # listxattr, llistxattr, flistxattr and listxattrat.
    for call in (194, 195, 196, 465):
        system_call_answers(call, error)

def attribute_removals_answer(error):
    # removexattr, lremovexattr, fremovexattr and removexattrat.
    for call in (197, 198, 199, 466):
        system_call_answers(call, error)

def leases_answer(error):
    # fcntl(fd, F_SETLEASE, ...) alone (fcntl is 72, F_SETLEASE 1024), as on a file system that
    # has no leases, or with fs.leases-enable 0.
    system_call_answers(72, error, second=1024)

def system_call_answers(call, error, second=None):
    # x86_64's number of the call; on any other machine the filter answers nothing itself. Where
    # `second` is given, only a call whose second argument's low word is that.
    AUDIT_ARCH_X86_64 = 0xc000003e
    LOAD, JUMP_IF_EQUAL, RETURN = 0x20, 0x15, 0x06
    ALLOW, ERRNO = 0x7fff0000, 0x00050000
    assert platform.machine() == "x86_64", platform.machine()
    def op(code, k, yes=0, no=0):
        return struct.pack("HBBI", code, yes, no, k)
    argument = [] if second is None else [op(LOAD, 24), op(JUMP_IF_EQUAL, second, 0, 1)]
    program = b"".join([
        op(LOAD, 4), op(JUMP_IF_EQUAL, AUDIT_ARCH_X86_64, 1, 0), op(RETURN, ALLOW),
        op(LOAD, 0), op(JUMP_IF_EQUAL, call, 0, 1 + len(argument))] + argument +
        [op(RETURN, ERRNO | error), op(RETURN, ALLOW)])
    code = ctypes.create_string_buffer(program)
    class Program(ctypes.Structure):
        _fields_ = [("length", ctypes.c_ushort), ("filter", ctypes.c_void_p)]
    filter_ = Program(len(program) // 8, ctypes.cast(code, ctypes.c_void_p))
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_NO_NEW_PRIVS, PR_SET_SECCOMP, SECCOMP_MODE_FILTER = 38, 22, 2
    assert libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0, ctypes.get_errno()
    assert libc.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.byref(filter_), 0, 0) == 0, ctypes.get_errno()
"""


# Runs the velmora_files command argv[3:] from the module in argv[1], held at a chosen system call,
# which argv[2] (JSON) names:
#   "calls"  the calls that may be held, by name (see CALLS below: "rename" is rename, renameat
#            and renameat2);
#   "file"   the last part of the name the call acts on: a rename's new name, the file open at the
#            descriptor of any other call; a trailing "*" matches any that begins so; none: any;
#   "nth"    which such call (from 1), of "thread": the command's "main" thread, an "other" one
#            it started, or "any";
#   "when"   "before" holds it at that very call; "after" at the next call of "then" (by name,
#            "calls" by default) after it; "refused" holds it at that very call, which then fails
#            with EPERM;
#   "waits"  where true, says "held" only once the main thread waits for another (in futex),
#            as a command does for a thread it started whose call is held;
#   "leases" where false, every request of a lease fails with EINVAL, as where the file system
#            has none.
# Held, it says "held" and waits for a line on stdin before it goes on; a killed run is killed
# there. Every other call goes on at once. The filter answers through a listener this process
# serves on a thread of its own, started before the filter so that its own calls pass by it; a
# call a signal interrupts while it is held comes again once the signal is handled, and is answered
# then as it was to be (it goes on, or it fails).
HELD_COMMAND = r"""
import ctypes, json, os, platform, struct, sys, threading, time
module_dir, held_at, *argv = sys.argv[1:]
held_at = json.loads(held_at)
sys.path.insert(0, module_dir)
import velmora_files
assert platform.machine() == "x86_64", platform.machine()
CALLS = dict(rename=(82, 264, 316), fsync=(74,), pread=(17,), pwrite=(18,), exit=(60,))
FUTEX = 202
matching = {n for name in held_at["calls"] for n in CALLS[name]}
then = {n for name in held_at.get("then", held_at["calls"]) for n in CALLS[name]}
libc = ctypes.CDLL(None, use_errno=True)
libc.syscall.restype = ctypes.c_long
ready = threading.Event()
listener = []
main = os.getpid()

def named(nr, args):
    if nr in CALLS["rename"]:
        # rename(2) takes the new name second, renameat(2) and renameat2(2) fourth.
        return os.path.basename(ctypes.string_at(args[1 if nr == 82 else 3]).decode())
    if nr in CALLS["exit"]:
        return None
    try:
        return os.path.basename(os.readlink(f"/proc/self/fd/{args[0]}"))
    except OSError:
        return None

def matches(nr, tid, args):
    if nr not in matching or held_at.get("thread", "any") not in ("any", "main" if tid == main else "other"):
        return False
    want = held_at.get("file")
    if want is None:
        return True
    name = named(nr, args)
    return name is not None and (name.startswith(want[:-1]) if want.endswith("*") else name == want)

def main_waits():
    # As long as the main thread runs: once it has gone, nobody waits.
    while True:
        try:
            with open(f"/proc/{main}/task/{main}/syscall") as now:
                if now.read().split()[0] == str(FUTEX):
                    return
        except OSError:
            return
        time.sleep(0.001)

def serve():
    ready.wait()
    RECV, SEND, CONTINUE, EINTR, ENOENT, EPERM = 0xC0502100, 0xC0182101, 1, 4, 2, 1
    state, seen, interrupted = "waiting", 0, None
    while True:
        notice = ctypes.create_string_buffer(80)
        if libc.ioctl(listener[0], RECV, notice) != 0:
            # ENOENT: the call was interrupted by a signal before it was received; it comes again.
            if ctypes.get_errno() in (EINTR, ENOENT):
                continue
            return
        ident, tid, _, nr = struct.unpack_from("QIIi", notice.raw)
        args = struct.unpack_from("6Q", notice.raw, 32)
        hold, refuse = False, False
        if interrupted is not None and interrupted[:2] == (tid, nr):
            # The held call again, once the signal that met it is handled: answered as it was to be.
            refuse, interrupted = interrupted[2], None
        elif state == "waiting" and matches(nr, tid, args):
            seen += 1
            if seen == held_at.get("nth", 1):
                when = held_at.get("when", "before")
                hold, refuse, state = when != "after", when == "refused", "after" if when == "after" else "done"
        elif state == "after" and nr in then:
            hold, state = True, "done"
        if hold:
            if held_at.get("waits"):
                main_waits()
            print("held", flush=True)
            sys.stdin.readline()
        answer = (ident, 0, -EPERM, 0) if refuse else (ident, 0, 0, CONTINUE)
        if libc.ioctl(listener[0], SEND, struct.pack("QqiI", *answer)) != 0 and hold:
            interrupted = (tid, nr, refuse)

if held_at.get("leases", True) is False:
    leases_answer(22)
threading.Thread(target=serve, daemon=True).start()
AUDIT_ARCH_X86_64, LOAD, JUMP_IF_EQUAL, RETURN = 0xc000003e, 0x20, 0x15, 0x06
ALLOW, NOTIFY = 0x7fff0000, 0x7fc00000
op = lambda code, k, yes=0, no=0: struct.pack("HBBI", code, yes, no, k)
watched = sorted(matching | then)
program = b"".join([op(LOAD, 4), op(JUMP_IF_EQUAL, AUDIT_ARCH_X86_64, 1, 0), op(RETURN, ALLOW), op(LOAD, 0)]
                   + [op(JUMP_IF_EQUAL, nr, len(watched) - i, 0) for i, nr in enumerate(watched)]
                   + [op(RETURN, ALLOW), op(RETURN, NOTIFY)])
code = ctypes.create_string_buffer(program)
class Program(ctypes.Structure):
    _fields_ = [("length", ctypes.c_ushort), ("filter", ctypes.c_void_p)]
filter_ = Program(len(program) // 8, ctypes.cast(code, ctypes.c_void_p))
assert libc.prctl(38, 1, 0, 0, 0) == 0, ctypes.get_errno()
# seccomp(SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, ...)
fd = libc.syscall(317, 1, 8, ctypes.byref(filter_))
assert fd >= 0, os.strerror(ctypes.get_errno())
listener.append(fd)
ready.set()
sys.exit(velmora_files.main(argv))
"""


def held_command(at, *argv, module=None, **options):
    """The velmora_files command `argv` (its word first), run from the module in `module` (by
    default where this process loaded it), held at the call `at` names (see HELD_COMMAND), once
    it says so: the process and its lines. Tests signal it, so it starts with the signals as at a
    terminal. `options` go to Popen (a directory, another user's)."""
    module = module or os.path.dirname(ve.__file__)
    child = subprocess.Popen([sys.executable, "-c", SIGNALS_AS_AT_A_TERMINAL + SANDBOX_PRELUDE + HELD_COMMAND, module,
                              json.dumps(at), *argv],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             **options)
    lines = Lines(child)
    assert lines.next() == "held", child.stderr.read()
    return child, lines


# Runs the shell command argv[1] (a printed command, as a user pastes it) where every request of a
# lease fails with EINVAL, as on a file system that has none: the filter is the shell's and its
# children's.
WITHOUT_LEASES = SANDBOX_PRELUDE + """
import errno, os, sys
leases_answer(errno.EINVAL)
os.execv("/bin/sh", ["sh", "-c", sys.argv[1]])
"""


def run_without_leases(command, **options):
    """What the printed `command` exits with and says on its standard error, run where no lease can
    be had (`options` go to subprocess.run: another user's)."""
    done = subprocess.run([sys.executable, "-c", WITHOUT_LEASES, command], capture_output=True, text=True,
                          timeout=DEADLINE, **options)
    return done.returncode, done.stderr


# A root process that changes its user to argv[2] (its group to argv[1], no other groups) without
# exec and stays, as an ssh login's session process does: it is then not dumpable, so that the user
# cannot read its descriptors in /proc, though it is the user's own. Says "ready" once it is.
LOGIN_SESSION = """
import ctypes, os, sys
gid, uid = int(sys.argv[1]), int(sys.argv[2])
os.setgroups([])
os.setresgid(gid, gid, gid)
os.setresuid(uid, uid, uid)
assert ctypes.CDLL(None).prctl(3, 0, 0, 0, 0) == 0  # PR_GET_DUMPABLE: not dumpable
print("ready", flush=True)
sys.stdin.read()
"""


@contextlib.contextmanager
def login_session(uid, gid):
    """A process of the user `uid` (group `gid`) that changed its user without exec, as every ssh
    login has one, while the block runs: its process."""
    child = subprocess.Popen([sys.executable, "-c", LOGIN_SESSION, str(gid), str(uid)], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True, cwd="/")
    try:
        assert Lines(child).next() == "ready"
        yield child
    finally:
        end_all([child])


def program_of(pid):
    """The program the process `pid` runs, as /proc/<pid>/comm names it."""
    with open(f"/proc/{pid}/comm") as comm:
        return comm.read().rstrip("\n")


def opened_or_waits(lines, pid):
    """Returns once the program `pid` (its Lines `lines`) has said its first line, which it does
    once its open is done: that line; or once its open waits on another process's lease on the
    file (the kernel lists it as a lease's breaker in /proc/locks): None. It looks for as long as
    the program lives."""
    while lives(pid):
        with contextlib.suppress(AssertionError):
            return lines.next(timeout=0.01)
        with open("/proc/locks") as locks:
            if any(line.split()[1:4] == ["->", "LEASE", "BREAKER"] and line.split()[5] == str(pid) for line in locks):
                return None
    with contextlib.suppress(AssertionError):
        if (line := lines.next(timeout=0)) is not None:
            return line
    raise AssertionError(f"process {pid} ended, and neither opened the file nor waited on a lease")
