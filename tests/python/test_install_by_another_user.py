"""A user other than the one who built a checkout's build/ installs from that checkout: pip's build
step takes build/ only where this user may write it, every file and directory of it, as tried by
writing there (an ACL that lets the user in counts; a file of root's inside the user's build/,
or a read-only mount even for root, keeps it out); else it builds at once in a directory of this user's own, says so, and never waits
on root's build. The README's install for the user alone runs as printed for such a user while
root's build holds build/. Each party runs as a user of its own, so these run as root only."""
import contextlib
import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import tarfile
from pathlib import Path

import pytest

from build_support import compiling
from file_layer_support import ALL, GROUP_OBJ, MASK, OTHERS, READ, SEARCH, USER, USER_OBJ, WRITE, set_acl
from test_commands_for_other_users import clean_environment
from test_install import BUILD_DIR, THIS, load_backend, needs_cmake_build, readme_lines, write_cache
from test_other_users import as_user, tmp_path  # noqa: F401 (below a directory every party may pass through)
from test_paths_judged_whole import directory_of
from test_read_only_mounts import bind_mounted  # noqa: F401

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="only root runs each party as a user of its own")

# The user who installs: one no other test's party runs as.
INSTALLER = 39  # irc

# The build step's choice of directory, made by the user running it: the directory, whether the
# build step configures it, and what it says of a directory it passed over; or the refusal.
CHOICE = """
import importlib.util, json, sys
spec = importlib.util.spec_from_file_location("wheel_backend", sys.argv[1])
backend = importlib.util.module_from_spec(spec)
spec.loader.exec_module(backend)
source, environ, python = sys.argv[2], json.loads(sys.argv[3]), backend.Interpreter(*json.loads(sys.argv[4]))
try:
    build_dir, configured_here, note = backend.cmake_build_dir(backend.Path(source), environ, python)
    print(json.dumps([str(build_dir), configured_here, note]))
except RuntimeError as error:
    print(json.dumps(str(error)))
"""


def chosen_by(uid, source, environ, cwd="/"):
    """The choice the user `uid` makes in `cwd` with `environ` (without HOME, a process without it)."""
    env = clean_environment(environ.get("HOME"))
    if "HOME" not in environ:
        del env["HOME"]
    done = subprocess.run([sys.executable, "-c", CHOICE, str(Path(__file__).parents[2] / "tools" / "wheel_backend.py"),
                           str(source), json.dumps(environ), json.dumps(THIS)], env=env, capture_output=True,
                          text=True, **dict(as_user(uid), cwd=cwd))
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def owned_by(uid, top):
    for place, dirs, files in os.walk(top):
        for name in [place, *(os.path.join(place, f) for f in files)]:
            os.chown(name, uid, -1)


def shared_by_acl(uid, top):
    # Root's files, mode 0755 and 0644, which an ACL entry lets the user write.
    for place, dirs, files in os.walk(top):
        set_acl(place, [(USER_OBJ, ALL), (USER, ALL, uid), (GROUP_OBJ, READ | SEARCH), (MASK, ALL),
                        (OTHERS, READ | SEARCH)])
        for name in files:
            set_acl(os.path.join(place, name), [(USER_OBJ, READ | WRITE), (USER, READ | WRITE, uid),
                                                (GROUP_OBJ, READ), (MASK, READ | WRITE), (OTHERS, READ)])


def made_by_make(source):
    """build/ as `make build` leaves it, configured for the interpreter THIS: root's."""
    build = source / "build"
    write_cache(build, source, THIS)
    (build / "CMakeFiles" / "velmora.dir").mkdir(parents=True)
    for name in (".ninja_log", ".ninja_deps", "build.ninja", "CMakeFiles/velmora.dir/store.cpp.o"):
        (build / name).write_text("")
    readable_by_everyone(build)
    return build


def readable_by_everyone(top):
    """Modes as root's umask 022 gives them, whatever the tests' own umask."""
    for place, dirs, files in os.walk(top):
        os.chmod(place, 0o755)
        for name in files:
            path = os.path.join(place, name)
            os.chmod(path, 0o755 if os.stat(path).st_mode & 0o100 else 0o644)


@contextlib.contextmanager
def held_by_a_build(build):
    """The build directory `build` held as root's `make build` holds it while it runs."""
    fd = os.open(build, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        yield
    finally:
        os.close(fd)


def snapshot(top):
    """What a build directory holds: each entry's type, mode, owner, size and, for a file, its time."""
    seen = {}
    for place, dirs, files in os.walk(top):
        for name in [place, *(os.path.join(place, f) for f in files)]:
            st = os.lstat(name)
            seen[os.path.relpath(name, top)] = (st.st_mode, st.st_uid, st.st_size,
                                                None if os.path.isdir(name) else st.st_mtime_ns)
    return seen


# How build/ stands -> where the user builds ("build", the checkout's build/wheel for its
# interpreter, or a directory in its home) and the first entry it tried but may not write.
@pytest.mark.parametrize("layout, builds_in, blocked", [
    ("root's", "home", "build"),
    ("the user's", "build", None),
    ("the user's, but for a file of root's", "wheel", "build/CMakeFiles/velmora.dir/store.cpp.o"),
    ("the user's, but for a directory of root's", "wheel", "build/CMakeFiles/velmora.dir"),
    ("root's, an ACL letting the user write it", "build", None),
    ("none, in root's checkout", "home", "build"),
    ("root's, private to root", "home", "build/CMakeCache.txt"),
])
def test_the_build_step_takes_build_only_where_this_user_may_write_it_else_a_directory_of_its_own(
        tmp_path, layout, builds_in, blocked):
    backend = load_backend()
    python = backend.Interpreter(*THIS)
    os.chmod(tmp_path, 0o755)
    source = directory_of(0, tmp_path / "checkout", 0o755)
    home = directory_of(INSTALLER, tmp_path / "home", 0o700)
    environ = {"HOME": str(home)}
    build = source / "build"
    if layout != "none, in root's checkout":
        made_by_make(source)
    if layout.startswith("the user's"):
        owned_by(INSTALLER, build)
    if layout.endswith("a file of root's"):
        os.chown(build / "CMakeFiles" / "velmora.dir" / "store.cpp.o", 0, -1)
    if layout.endswith("a directory of root's"):
        os.chown(build / "CMakeFiles" / "velmora.dir", 0, -1)
    if "ACL" in layout:
        shared_by_acl(INSTALLER, build)
    if layout.endswith("private to root"):
        os.chmod(build, 0o700)
    before = snapshot(source)
    chosen = chosen_by(INSTALLER, source, environ)
    if builds_in == "build":
        assert chosen == [str(build), False, None]
    else:
        own = {"wheel": backend.wheel_build_dir(source, python),
               "home": backend.users_build_dir(source, environ, python)}[builds_in]
        passed = backend.wheel_build_dir(source, python) if layout.startswith("none") else build
        assert chosen == [str(own), True, f"{passed} may not be written by this user ({source / blocked}: "
                                          f"Permission denied): building in {own}, a directory of this user's"]
        assert own.is_dir() and own.stat().st_uid == INSTALLER
        if builds_in == "home":
            assert own.is_relative_to(home)
    # Whatever it tried, it changed nothing of root's (where it builds in build/wheel, it made that).
    if builds_in != "wheel":
        assert snapshot(source) == before


def test_root_builds_in_a_directory_of_its_own_where_the_mount_of_build_may_not_be_written(tmp_path, bind_mounted):
    # Root passes every mode bit, but not a read-only mount: what decides is the write tried.
    backend = load_backend()
    python = backend.Interpreter(*THIS)
    rw, ro = bind_mounted
    write_cache(rw / "build", ro, THIS)
    environ = {"HOME": str(tmp_path)}
    own = backend.users_build_dir(ro, environ, python)
    assert backend.cmake_build_dir(ro, environ, python) == (
        own, True, f"{ro / 'build'} may not be written by this user ({ro / 'build'}: Read-only file system): "
                   f"building in {own}, a directory of this user's")


# A user the machine has no entry for, which no other test runs as.
HOMELESS = 4194


def test_the_build_step_of_a_user_without_a_home_refuses_naming_what_gives_it_a_directory(tmp_path):
    # The user has no HOME and no entry of the system's, and its checkout's build/ is root's: it
    # is told what names a directory of its own, and makes none, no `~` in the checkout pip runs
    # it in among them, though it may write there.
    os.chmod(tmp_path, 0o755)
    source = directory_of(HOMELESS, tmp_path / "checkout", 0o755)
    build = made_by_make(source)
    before = snapshot(tmp_path)
    assert chosen_by(HOMELESS, source, {}, cwd=source) == (
        f"no build directory this user may write: {build} ({build}: Permission denied), and this user has no home "
        f"for one of its own (HOME is not set to an absolute path, nor XDG_CACHE_HOME, and the system has no home "
        f"for user {HOMELESS}): set HOME or XDG_CACHE_HOME to a directory of this user's, or name a build directory "
        "by VELMORA_BUILD_DIR")
    assert snapshot(tmp_path) == before and not os.path.lexists("/~")


@pytest.mark.parametrize("mode", [0o755, 0o700])
def test_a_named_build_directory_this_user_may_not_write_is_refused_at_once(tmp_path, mode):
    os.chmod(tmp_path, 0o755)
    source = directory_of(0, tmp_path / "checkout", 0o755)
    home = directory_of(INSTALLER, tmp_path / "home", 0o700)
    build = made_by_make(source)
    os.chmod(build, mode)
    with held_by_a_build(build):
        refused = chosen_by(INSTALLER, source, {"HOME": str(home), "VELMORA_BUILD_DIR": str(build)})
    assert refused == (f"{build} may not be written by this user ({build}: Permission denied): name a build "
                       "directory of this user's, or none")


# Stands for ninja: passes what CMake asks of ninja itself to the real one, and makes a build by
# putting the module under test in the build directory's python/ (CMake runs it there).
FAKE_NINJA = """#!/bin/sh
case " $* " in
  *" -t "*|*" --version "*) exec {ninja} "$@" ;;
esac
mkdir -p python && cp {module} python/
"""


@needs_cmake_build
def test_the_readmes_install_for_the_user_alone_runs_for_another_user_while_roots_build_holds_build(tmp_path):
    # A checkout of root's whose build/ make configured for this interpreter, and in which root's
    # make build is running, holding it; another user pastes the README's install for the user alone
    # (with -v, to see the build): it builds at once in a directory of its own, says so, installs
    # into its own site directory, and leaves root's build/ as it was.
    backend = load_backend()
    os.chmod(tmp_path, 0o755)
    archive = backend.build_sdist(str(tmp_path))
    with tarfile.open(tmp_path / archive) as unpacked:
        unpacked.extractall(tmp_path)
    source = tmp_path / archive.removesuffix(".tar.gz")
    build = source / "build"
    python = backend.running_interpreter()
    write_cache(build, source, (python.soabi, python.include))
    readable_by_everyone(source)
    tools = directory_of(0, tmp_path / "tools", 0o755)
    module = shutil.copy(next((BUILD_DIR / "python").glob("velmora_embedded*.so")), tools)
    (tools / "ninja").write_text(FAKE_NINJA.format(ninja=shutil.which("ninja"), module=module))
    (tools / "ninja").chmod(0o755)
    home = directory_of(INSTALLER, tmp_path / "home", 0o700)
    # A login's PATH, where python3 is the interpreter the module under test was built for.
    path = f"{tools}:{os.path.dirname(sys.executable)}:/usr/bin:/bin"
    # pip and the compiler CMake tries run without the sanitizer's runtime (they are not
    # instrumented); the module's import below keeps it.
    env = dict(clean_environment(home), PATH=path, PIP_CONFIG_FILE=os.devnull,
               PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INPUT="1", PIP_NO_INDEX="1")
    env.pop("LD_PRELOAD", None)
    (line,) = readme_lines("python3 -m pip install --user")
    before = snapshot(build)
    # The build configures a directory of the user's, which compiles CMake's checks.
    with compiling(), held_by_a_build(build):
        pip = subprocess.Popen(f"{line} -v", shell=True, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, start_new_session=True, **dict(as_user(INSTALLER), cwd=source))
        said = []
        for shown in pip.stdout:
            said.append(shown)
            if shown.strip().startswith("waiting for "):
                os.killpg(pip.pid, signal.SIGKILL)  # it would wait for as long as root's build runs
        pip.wait()
    said = "".join(said)
    assert pip.returncode == 0, said
    own = backend.users_build_dir(source, {"HOME": str(home)}, python)
    assert f"{build} may not be written by this user ({build}: Permission denied): building in {own}, a directory " \
           "of this user's\n" in said, said
    assert snapshot(build) == before
    found = subprocess.run(["python3", "-c", "import velmora_embedded, velmora_files; print(velmora_files.__file__)"],
                           env=dict(clean_environment(home), PATH=path), capture_output=True, text=True,
                           **as_user(INSTALLER))
    assert found.returncode == 0 and Path(found.stdout.strip()).is_relative_to(home / ".local"), found.stderr
