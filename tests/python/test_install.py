# Installing the module as a Python user does: the README's `python -m pip install .` into a plain
# virtual environment (none of the system's packages, so no setuptools or wheel to lean on), its
# build step pointed at the CMake build these tests run from so that nothing compiles twice; the
# module imported from outside the checkout, then uninstalled. Beside it, the wheel pip builds is
# checked member by member, the build directory the build step picks and how it configures one of
# its own, and a source archive for what a build needs. No package index is asked: pip runs with
# PIP_NO_INDEX and without the machine's pip settings.
import base64
import csv
import hashlib
import importlib.machinery
import io
import json
import os
import pathlib
import pwd
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tarfile
import threading
import tomllib
import zipfile
from pathlib import Path

import pytest

import velmora_embedded

from build_support import MODULE_DIR, compiling, load_backend
from file_layer_support import DEADLINE, planted_directory

SOURCE_DIR = Path(__file__).resolve().parents[2]
BUILD_DIR = Path(velmora_embedded.__file__).resolve().parent.parent
PROJECT = tomllib.loads((SOURCE_DIR / "pyproject.toml").read_text())["project"]
VERSION = PROJECT["version"]

needs_cmake_build = pytest.mark.skipif(not (BUILD_DIR / "CMakeCache.txt").is_file(),
                                       reason="the module under test does not come from a CMake build directory")

# What the installed module is asked, from a directory outside the checkout.
PROBE = """
import importlib.metadata, json, velmora_embedded as v
commerce = v.Commerce(":memory:")
print(json.dumps({
    "file": v.__file__,
    "all": v.__all__,
    "unresolved": [name for name in v.__all__ if not hasattr(v, name)],
    "version": importlib.metadata.version("velmora_embedded"),
    "commerce": type(commerce).__name__,
}))
"""


def tool_env():
    """The environment of pip and the build: no module path of the tests, no pip settings, no
    index, and no preloaded sanitizer runtime (the tools are not instrumented; the module's
    import keeps it). The run's number of compile jobs (CMAKE_BUILD_PARALLEL_LEVEL, `make test`'s
    JOBS) stays: a build that may compile runs inside compiling()."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_PRELOAD") and not k.startswith("PIP_")}
    env.update(PIP_CONFIG_FILE=os.devnull, PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INPUT="1",
               PIP_NO_CACHE_DIR="1", PIP_NO_INDEX="1", VELMORA_BUILD_DIR=str(BUILD_DIR))
    return env


def run(command, cwd, env):
    done = subprocess.run([str(c) for c in command], cwd=cwd, env=env, capture_output=True, text=True)
    assert done.returncode == 0, f"{command} failed:\n{done.stdout}\n{done.stderr}"
    return done.stdout


def probe(python, cwd):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    return subprocess.run([str(python), "-c", PROBE], cwd=cwd, env=env, capture_output=True, text=True)


@needs_cmake_build
def test_readme_install_into_a_plain_venv_imports_outside_the_checkout_and_uninstalls(tmp_path):
    env = tool_env()
    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", venv], cwd=tmp_path, env=env)
    python = venv / "bin" / "python"
    with compiling():
        run([python, "-m", "pip", "install", "."], cwd=SOURCE_DIR, env=env)

    outside = tmp_path / "elsewhere"
    outside.mkdir()
    done = probe(python, outside)
    assert done.returncode == 0, done.stderr
    seen = json.loads(done.stdout)
    assert Path(seen["file"]).is_relative_to(venv), seen["file"]
    assert seen["all"] == velmora_embedded.__all__
    assert len(seen["all"]) == 285
    assert seen["unresolved"] == []
    assert seen["version"] == VERSION
    assert seen["commerce"] == "Commerce"
    # The commands module is installed beside it, and runs as the README prints it, in the docs'
    # sharing directory, sticky, where another user left an argparse.py and a velmora_files.py:
    # neither runs.
    from test_readme import COMMANDS, shell_command
    shared, mark = planted_directory(tmp_path)
    env_outside = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    run([python, "-c", "import velmora_embedded as v; v.Commerce('shop.db')"], cwd=shared, env=env_outside)
    copied = subprocess.run(shell_command("copy").replace("python3", shlex.quote(str(python)), 1), shell=True,
                            cwd=shared, env=env_outside, capture_output=True, text=True, timeout=DEADLINE)
    assert (copied.returncode, copied.stderr, os.path.exists(mark)) == (0, "", False), copied.stderr
    assert copied.stdout.startswith(f"copied {os.path.realpath(shared)}/shop.db to "), copied.stdout
    # A refusal met by the installed module prints its command for that interpreter by -P -m, and
    # it runs as printed there, in a shell with no setting, in that directory too.
    run([python, "-c", "import velmora_embedded as v; v.Commerce('shop.db')"], cwd=outside, env=env_outside)
    os.link(outside / "shop.db", outside / "snap.db")
    refused = subprocess.run([python, "-c", "import velmora_embedded as v; v.Commerce('shop.db')"], cwd=outside,
                             env=env_outside, capture_output=True, text=True, timeout=DEADLINE)
    command = f"{python}{COMMANDS[len('python3'):]} keep {os.path.realpath(outside)}/shop.db"
    assert f"`{command}`" in refused.stderr, refused.stderr
    kept = subprocess.run(command, shell=True, cwd=shared, env=env_outside, capture_output=True, text=True,
                          timeout=DEADLINE)
    assert (kept.returncode, kept.stderr, os.path.exists(mark)) == (0, "", False), kept.stderr
    assert os.stat(outside / "snap.db").st_nlink == 1

    run([python, "-m", "pip", "uninstall", "--yes", "velmora_embedded"], cwd=tmp_path, env=env)
    assert not list((venv / "lib").glob("python*/site-packages/velmora_*")), "uninstall left files behind"
    after = probe(python, outside)
    assert after.returncode != 0 and "No module named 'velmora_embedded'" in after.stderr, after.stdout


# What an interpreter says of itself: its version, its ABI and headers, and whether it can make a
# virtual environment with pip in it.
IDENTITY = """
import importlib.util, json, os, sys, sysconfig
include = sysconfig.get_path("include")
print(json.dumps({"version": sys.version_info[:2], "soabi": sysconfig.get_config_var("SOABI"),
                  "include": os.path.realpath(include), "headers": os.path.isfile(os.path.join(include, "Python.h")),
                  "venv": all(importlib.util.find_spec(m) for m in ("venv", "ensurepip"))}))
"""


def identity_of(python):
    done = subprocess.run([python, "-c", IDENTITY], capture_output=True, text=True, env=tool_env())
    return json.loads(done.stdout) if done.returncode == 0 else None


def second_interpreter():
    """Another interpreter the project supports, with its headers and venv, than the one running
    the tests: another version first, else another installation of this one (its own headers)."""
    mine = identity_of(sys.executable)
    found = []
    for minor in range(11, 20):
        for python in {shutil.which(f"python3.{minor}"), f"/usr/bin/python3.{minor}"} - {None}:
            seen = os.path.exists(python) and identity_of(python)
            if seen and seen["headers"] and seen["venv"] and (seen["soabi"], seen["include"]) != (
                    mine["soabi"], mine["include"]):
                found.append((seen["version"] == mine["version"], python))
    return min(found)[1] if found else None


@needs_cmake_build
def test_a_second_interpreter_builds_its_own_module_and_runs_the_readmes_examples(tmp_path):
    # After the tests' build (and pip installs) for this interpreter, the README's install for
    # another one, in the same checkout, builds a module of its own in a build directory of its
    # own, which its examples then run on; pointed at this interpreter's build, it refuses it.
    python = second_interpreter()
    if python is None:
        pytest.skip("no second interpreter with its headers and venv on this machine")
    from test_readme import examples_and_outputs
    env = tool_env()
    venv = tmp_path / "v"
    run([python, "-m", "venv", venv], cwd=tmp_path, env=env)
    refused = subprocess.run([venv / "bin" / "python", "-m", "pip", "install", "."], cwd=SOURCE_DIR, env=env,
                             capture_output=True, text=True)
    assert refused.returncode != 0 and f"{BUILD_DIR} is the CMake build for the Python of " in refused.stdout + \
        refused.stderr, refused.stdout
    del env["VELMORA_BUILD_DIR"]
    with compiling():
        run([venv / "bin" / "python", "-m", "pip", "install", "."], cwd=SOURCE_DIR, env=env)
    seen = json.loads(probe(venv / "bin" / "python", tmp_path).stdout)
    assert Path(seen["file"]).is_relative_to(venv) and seen["unresolved"] == [], seen
    env.pop("PYTHONPATH", None)
    for n, (code, shown) in enumerate(examples_and_outputs()):
        place = tmp_path / f"example-{n}"
        place.mkdir()
        done = subprocess.run([venv / "bin" / "python", "-c", code], cwd=place, env=env, capture_output=True,
                              text=True, timeout=DEADLINE)
        assert (done.returncode, done.stderr) == (0, ""), code
        if shown is not None:
            assert done.stdout == shown


def record_hash(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


@needs_cmake_build
def test_pip_wheel_shows_the_build_with_v_records_every_member_and_carries_the_interpreters_tag(tmp_path):
    from pip._vendor.packaging import tags

    # pip writes its verbose lines to both streams: they are read as a terminal shows them.
    with compiling():
        done = subprocess.run([sys.executable, "-m", "pip", "wheel", "-v", "--no-deps", "--wheel-dir", str(tmp_path),
                               str(SOURCE_DIR)], cwd=tmp_path, env=tool_env(), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
    assert done.returncode == 0, done.stdout
    # The build step's commands, then what the build tool prints (here, with the module built,
    # that it has nothing to do; a progress line where it compiles).
    lines = [line.strip() for line in done.stdout.splitlines()]
    build = "+ " + shlex.join(["cmake", "--build", str(BUILD_DIR), "--target", "velmora_embedded"])
    assert build in lines, done.stdout
    after = lines[lines.index(build) + 1:]
    assert any(line == "ninja: no work to do." or re.match(r"\[\d+/\d+\] ", line) for line in after), done.stdout

    built = list(tmp_path.glob("*.whl"))
    assert len(built) == 1, built
    name, version, tag = built[0].stem.split("-", 2)
    assert (name, version) == ("velmora_embedded", VERSION)
    assert tag in {str(t) for t in tags.sys_tags()} and tag.startswith(tags.interpreter_name()), tag

    dist_info = f"velmora_embedded-{VERSION}.dist-info"
    with zipfile.ZipFile(built[0]) as wheel:
        members = {info.filename: wheel.read(info) for info in wheel.infolist()}
    rows = list(csv.reader(io.StringIO(members[f"{dist_info}/RECORD"].decode())))
    assert sorted(row[0] for row in rows) == sorted(members)
    for path, digest, size in rows:
        if path == f"{dist_info}/RECORD":
            assert (digest, size) == ("", "")
        else:
            assert (digest, int(size)) == (record_hash(members[path]), len(members[path])), path
    module = "velmora_embedded" + importlib.machinery.EXTENSION_SUFFIXES[0]
    assert set(members) == {module, "velmora_files.py", *(f"{dist_info}/{f}" for f in ("METADATA", "WHEEL", "RECORD"))}
    assert members["velmora_files.py"] == (SOURCE_DIR / "bindings" / "python" / "velmora_files.py").read_bytes()

    wheel_file = dict(line.split(": ", 1) for line in members[f"{dist_info}/WHEEL"].decode().splitlines())
    assert wheel_file["Tag"] == tag and wheel_file["Root-Is-Purelib"] == "false"
    metadata = members[f"{dist_info}/METADATA"].decode()
    head, _, body = metadata.partition("\n\n")
    fields = dict(line.split(": ", 1) for line in head.splitlines())
    assert fields["Name"] == "velmora_embedded" and fields["Version"] == VERSION
    assert fields["Requires-Python"] == PROJECT["requires-python"]
    assert body == (SOURCE_DIR / "README.md").read_text()


# Interpreters as a CMake cache records the one it was configured for: its ABI and its headers.
THIS = ("cpython-311-x86_64-linux-gnu", "/usr/include/python3.11")
SAME_VERSION_ELSEWHERE = ("cpython-311-x86_64-linux-gnu", "/opt/python-3.11.7/include/python3.11")
DEBUG_BUILD = ("cpython-311d-x86_64-linux-gnu", "/usr/include/python3.11d")
NEWER = ("cpython-312-x86_64-linux-gnu", "/opt/python-3.12/include/python3.12")


def write_cache(build_dir, home, python=THIS):
    """A CMake cache of the checkout `home`, configured for the interpreter `python` (None: one
    whose configuring stopped before it found an interpreter)."""
    build_dir.mkdir(parents=True, exist_ok=True)
    lines = ["CMAKE_BUILD_TYPE:STRING=Release", f"CMAKE_HOME_DIRECTORY:INTERNAL={home}"]
    if python:
        soabi, include = python
        lines += [f"_Python3_INCLUDE_DIR:INTERNAL={include}",
                  f"_Python3_INTERPRETER_PROPERTIES:INTERNAL=Python;3;11;2;64;;{soabi};/usr/lib/python3.11"]
    (build_dir / "CMakeCache.txt").write_text("".join(line + "\n" for line in lines))


def interpreter_of(backend, python):
    return backend.Interpreter(*python)


# (directories with a CMake cache of the checkout and the interpreter each was configured for,
# VELMORA_BUILD_DIR) -> (the directory built, "own" for the build step's own for this
# interpreter, and whether the build step configures it).
@pytest.mark.parametrize("caches, named, expected", [
    ({}, None, ("own", True)),                                         # a fresh clone
    ({"own": THIS}, None, ("own", True)),                              # a second pip install
    ({"build": THIS}, None, ("build", False)),                         # after make build
    ({"build": THIS, "own": THIS}, None, ("build", False)),            # make build after pip install
    ({"build": SAME_VERSION_ELSEWHERE}, None, ("own", True)),          # make build for another 3.11
    ({"build": NEWER}, None, ("own", True)),
    ({"build": None}, None, ("own", True)),                            # make build's configuring failed
    ({"build": THIS, "elsewhere": THIS}, "elsewhere", ("elsewhere", False)),
    ({"build": THIS}, "elsewhere", ("elsewhere", True)),               # named, not configured yet
    ({"elsewhere": None}, "elsewhere", ("elsewhere", False)),          # named, no interpreter found yet
    ({"build": THIS}, "", ("build", False)),                           # set but empty: not named
])
def test_build_step_picks_the_named_then_makes_then_its_own_build_directory(tmp_path, caches, named, expected):
    backend = load_backend()
    source = tmp_path / "checkout"
    source.mkdir()
    python = interpreter_of(backend, THIS)
    own = backend.wheel_build_dir(source, python)
    for relative, configured_for in caches.items():
        write_cache(own if relative == "own" else source / relative, source, configured_for)
    environ = {} if named is None else {"VELMORA_BUILD_DIR": str(source / named) if named else ""}
    assert backend.cmake_build_dir(source, environ, python) == (
        own if expected[0] == "own" else source / expected[0], expected[1], None)


def test_each_interpreter_builds_in_a_directory_of_its_own_inside_build(tmp_path):
    # No module built for one interpreter is taken for another's: not for another installation of
    # the same version (its headers differ), nor for a build of another ABI.
    backend = load_backend()
    source = tmp_path / "checkout"
    dirs = [backend.wheel_build_dir(source, interpreter_of(backend, p))
            for p in (THIS, SAME_VERSION_ELSEWHERE, DEBUG_BUILD, NEWER, THIS)]
    assert len(set(dirs)) == 4 and dirs[0] == dirs[-1]
    assert all(d.parent == source / "build" / "wheel" for d in dirs)
    # The interpreter running these tests is told apart from every other.
    assert backend.wheel_build_dir(source) == backend.wheel_build_dir(source, backend.running_interpreter())
    assert backend.running_interpreter() not in [interpreter_of(backend, p) for p in (SAME_VERSION_ELSEWHERE, NEWER)]


# The user's environment -> where its own build directories lie (where it may not write a checkout's).
@pytest.mark.parametrize("environ, cache", [
    ({"HOME": "/home/ann"}, "/home/ann/.cache"),
    ({"HOME": "/home/ann", "XDG_CACHE_HOME": "/var/cache/ann"}, "/var/cache/ann"),
    ({"HOME": "/home/ann", "XDG_CACHE_HOME": "cache"}, "/home/ann/.cache"),  # a relative one is ignored
    # Without HOME, or with a relative one, the home the system has for the user, never a path
    # taken from the directory pip runs in.
    ({}, "the system's"),
    ({"HOME": "ann"}, "the system's"),
])
def test_a_users_own_build_directories_lie_in_its_cache_one_for_each_checkout_and_interpreter(environ, cache):
    if cache == "the system's":
        try:
            cache = os.path.join(pwd.getpwuid(os.getuid()).pw_dir, ".cache")
        except KeyError:
            pytest.skip("the system has no entry for the user running the tests")
    backend = load_backend()
    dirs = [backend.users_build_dir(Path(checkout), environ, interpreter_of(backend, python))
            for checkout in ("/srv/a", "/srv/b") for python in (THIS, NEWER)]
    assert len(set(dirs)) == 4 and all(d.parent.parent == Path(cache, "velmora_embedded") for d in dirs), dirs


@pytest.mark.parametrize("configured_for", [SAME_VERSION_ELSEWHERE, NEWER])
def test_build_step_refuses_a_named_build_directory_of_another_interpreter(tmp_path, configured_for):
    backend = load_backend()
    source, named = tmp_path / "checkout", tmp_path / "checkout" / "elsewhere"
    source.mkdir()
    write_cache(named, source, configured_for)
    with pytest.raises(RuntimeError) as raised:
        backend.cmake_build_dir(source, {"VELMORA_BUILD_DIR": str(named)}, interpreter_of(backend, THIS))
    assert str(raised.value) == (f"{named} is the CMake build for the Python of {configured_for[1]} "
                                 f"({configured_for[0]}), not for {sys.executable}, the Python of {THIS[1]} "
                                 f"({THIS[0]}): name a build directory of this interpreter's, or none")


@pytest.mark.parametrize("relative", ["build", "build/wheel"])
def test_build_step_refuses_the_build_directory_of_another_checkout(tmp_path, relative):
    backend = load_backend()
    source, other = tmp_path / "checkout", tmp_path / "other"
    source.mkdir()
    python = interpreter_of(backend, THIS)
    build_dir = source / "build" if relative == "build" else backend.wheel_build_dir(source, python)
    write_cache(build_dir, other)
    with pytest.raises(RuntimeError) as raised:
        backend.cmake_build_dir(source, {}, python)
    assert str(raised.value) == f"{build_dir} is the CMake build of {other}, not of {source}"


def test_build_steps_own_directory_builds_the_module_alone_optimised_without_debug_information(tmp_path, monkeypatch):
    for name in ("PYTHONPATH", "LD_PRELOAD"):
        monkeypatch.delenv(name, raising=False)
    backend = load_backend()
    build = tmp_path / "wheel"
    with compiling():
        backend.configure(build)

    # What the directory can link: the migrated image's tool (the module embeds its output), the
    # library and the module; no test, fuzz program, example or benchmark.
    targets = run(["ninja", "-C", build, "-t", "targets", "all"], cwd=tmp_path, env=tool_env())
    linked = {line.split(":")[0] for line in targets.splitlines() if re.search(r": CXX_\w*LINKER__", line)}
    assert linked == {"make_migrated_image", "libvelmora.a", "python/velmora_embedded.so"}

    commands = run(["ninja", "-C", build, "-t", "commands", "velmora_embedded"], cwd=tmp_path, env=tool_env())
    compiles = [shlex.split(line) for line in commands.splitlines() if " -c " in line]
    assert len(compiles) > 100
    for words in compiles:
        assert "-O2" in words and "-DNDEBUG" in words, words
        assert not [w for w in words if w.startswith("-g") or w.startswith("-O") and w != "-O2"], words
    assert any("make_migrated_image" in line and " -c " not in line for line in commands.splitlines())


def tracked_files():
    """The checkout's files as git knows them, or None outside a git checkout."""
    if not shutil.which("git"):
        return None
    done = subprocess.run(["git", "ls-files", "-z"], cwd=SOURCE_DIR, capture_output=True)
    if done.returncode != 0:
        return None
    return {path for path in done.stdout.decode().split("\0") if path}


def test_sdist_holds_what_a_build_needs_and_nothing_of_a_build_directory(tmp_path):
    backend = load_backend()
    assert backend.get_requires_for_build_sdist() == [] and backend.get_requires_for_build_wheel() == []
    name = backend.build_sdist(str(tmp_path))
    assert name == f"velmora_embedded-{VERSION}.tar.gz"
    top = f"velmora_embedded-{VERSION}"
    with tarfile.open(tmp_path / name) as archive:
        names = archive.getnames()
        assert all(n.startswith(top + "/") for n in names), names[:5]
        archive.extractall(tmp_path / "unpacked")
    files = {n.removeprefix(top + "/") for n in names}

    needed = {"PKG-INFO", "pyproject.toml", "README.md", "CMakeLists.txt", "cmake/embed_migrations.cmake",
              "fuzz/CMakeLists.txt", "tools/wheel_backend.py"}
    needed |= {p.relative_to(SOURCE_DIR).as_posix() for p in (SOURCE_DIR / "src" / "db" / "migrations").glob("*.sql")}
    assert needed <= files, sorted(needed - files)
    tracked = tracked_files()
    if tracked is not None:
        # Dot files are the checkout's own (its git and CI settings), not the project's sources.
        missing = {p for p in tracked if not p.startswith(".") and (SOURCE_DIR / p).exists()} - files
        assert not missing, sorted(missing)[:10]
    assert not [f for f in files if f.split("/")[0].startswith("build") or "__pycache__" in f
                or f.endswith((".pyc", "CMakeCache.txt", ".so", ".o"))]
    # The migrations are checksummed byte for byte: the archive keeps their bytes.
    for sql in (SOURCE_DIR / "src" / "db" / "migrations").glob("*.sql"):
        assert (tmp_path / "unpacked" / top / sql.relative_to(SOURCE_DIR)).read_bytes() == sql.read_bytes()

    # The unpacked archive configures, and every input of the module's build is in it: ninja's
    # dry run fails on a missing source without compiling anything.
    unpacked, build = tmp_path / "unpacked" / top, tmp_path / "configured"
    with compiling():
        run(["cmake", "-S", unpacked, "-B", build, "-G", "Ninja"], cwd=tmp_path, env=tool_env())
    run(["ninja", "-C", build, "-n", "velmora_embedded"], cwd=tmp_path, env=tool_env())


# ---- fewer compile jobs, and pip beside a make build ---------------------------------------------

# Stands for ninja in a build directory configured with it: logs each call as "<pid> <arguments>"
# and passes what CMake asks of ninja itself (its version, its tools) to the real one; a build it
# makes by putting the module under test in the directory's python/. Where HOLD_BUILD is set, it
# says so on the FIFO "started" beside the log and waits for a line on the FIFO "release" first,
# as a long compile holds the directory.
FAKE_NINJA = """#!/bin/sh
echo "$$ $*" >> {log}
case " $* " in
  *" -t "*|*" --version "*) exec {ninja} "$@" ;;
esac
if [ -n "$HOLD_BUILD" ]; then
  echo "$$" > {started}
  read line < {release}
  echo "$$ done" >> {log}
fi
mkdir -p {build}/python && cp {module} {build}/python/
"""


def build_dir_with_a_fake_ninja(tmp_path):
    """A CMake build directory of this checkout, configured for this interpreter with FAKE_NINJA as
    its build tool (also first on the PATH it gives): the directory, the log of ninja's calls, the
    FIFOs of a held build, and that PATH."""
    tools, build, log = tmp_path / "tools", tmp_path / "build", tmp_path / "ninja.log"
    tools.mkdir()
    started, release = tmp_path / "started", tmp_path / "release"
    os.mkfifo(started)
    os.mkfifo(release)
    module = next((BUILD_DIR / "python").glob("velmora_embedded*.so"))
    fake = tools / "ninja"
    fake.write_text(FAKE_NINJA.format(log=shlex.quote(str(log)), ninja=shlex.quote(shutil.which("ninja")),
                                      started=shlex.quote(str(started)), release=shlex.quote(str(release)),
                                      build=shlex.quote(str(build)), module=shlex.quote(str(module))))
    fake.chmod(0o755)
    with compiling():
        run(["cmake", "-S", SOURCE_DIR, "-B", build, "-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={fake}",
             "-DVELMORA_MODULE_ONLY=ON", f"-DPython3_EXECUTABLE={sys.executable}"], cwd=tmp_path, env=tool_env())
    log.write_text("")
    return build, log, started, release, f"{tools}:{os.environ['PATH']}"


def readme_lines(starting):
    """The lines of the README's shell blocks that begin with `starting`."""
    from test_readme import FENCED, README
    return [line for language, block in FENCED.findall(README) if language == "sh" for line in block.splitlines()
            if line.startswith(starting)]


def builds_logged(log):
    """The builds ninja was asked for, as its log shows them: the arguments of each (its pid first)."""
    return [line.split() for line in log.read_text().splitlines() if " -t " not in line and "--version" not in line]


@needs_cmake_build
def test_the_readmes_pip_install_with_fewer_compile_jobs_runs_as_many_as_it_says(tmp_path):
    # Where the compiler is killed for memory, the README gives pip's build fewer jobs: the build
    # step hands the number to ninja.
    (line,) = readme_lines("CMAKE_BUILD_PARALLEL_LEVEL=")
    jobs = re.match(r"CMAKE_BUILD_PARALLEL_LEVEL=(\d+) python3 -m pip install \.$", line)[1]
    build, log, _, _, _ = build_dir_with_a_fake_ninja(tmp_path)
    env = dict(tool_env(), VELMORA_BUILD_DIR=str(build))
    env.pop("CMAKE_BUILD_PARALLEL_LEVEL", None)
    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", venv], cwd=tmp_path, env=env)
    run(["sh", "-c", line.replace("python3", shlex.quote(str(venv / "bin" / "python")), 1)], cwd=SOURCE_DIR, env=env)
    ((_, *called),) = builds_logged(log)
    # CMake runs ninja in the build directory.
    assert called == ["-j", jobs, "velmora_embedded"]


@needs_cmake_build
def test_the_readmes_make_build_with_fewer_compile_jobs_runs_as_many_as_it_says():
    (line,) = readme_lines("make build JOBS=")
    jobs = re.fullmatch(r"make build JOBS=(\d+)", line)[1]
    recipe = subprocess.run(shlex.split(line) + ["-n", f"BUILD={BUILD_DIR}"], cwd=SOURCE_DIR, capture_output=True,
                            text=True, timeout=DEADLINE, check=True).stdout
    assert re.search(rf"\bninja -C {re.escape(str(BUILD_DIR))} -j {jobs}$", recipe, re.M), recipe


# The build step as pip calls it (PEP 517), into the wheel directory argv[1].
BUILD_STEP = """
import sys
sys.path.insert(0, "tools")
import wheel_backend
print(wheel_backend.build_wheel(sys.argv[1]), flush=True)
"""


def said_on(fifo, child, deadline=600):
    """The line a process says on the FIFO `fifo`, once it opens it; fails where `child` ends, or
    the deadline passes, first."""
    said = []
    reader = threading.Thread(target=lambda: said.append(pathlib.Path(fifo).read_text()), daemon=True)
    reader.start()
    reader.join(deadline)
    if not said:
        with open(fifo, "w"):
            pass  # lets the reader go
        raise AssertionError(f"nothing was said on {fifo}: {child.poll()}")
    return said[0].strip()


@needs_cmake_build
def test_pips_build_step_waits_for_a_make_build_running_in_the_directory_it_reuses(tmp_path):
    # `make build` holds the build directory while ninja runs in it; pip's build step, reusing it,
    # waits for it (saying so), rather than running a second ninja in it at once.
    build, log, started, release, path = build_dir_with_a_fake_ninja(tmp_path)
    env = dict(tool_env(), PATH=path)
    env.pop("VELMORA_BUILD_DIR")
    env.pop("CMAKE_BUILD_PARALLEL_LEVEL", None)
    make = subprocess.Popen(["make", "-o", "configure", "build", f"BUILD={build}", "JOBS=1"], cwd=SOURCE_DIR,
                            env=dict(env, HOLD_BUILD="1"), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, start_new_session=True)
    step = None
    try:
        held_by = said_on(started, make)
        wheels = tmp_path / "wheels"
        wheels.mkdir()
        step = subprocess.Popen([sys.executable, "-c", BUILD_STEP, str(wheels)], cwd=SOURCE_DIR,
                                env=dict(env, VELMORA_BUILD_DIR=str(build)), stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        assert step.stdout.readline() == f"waiting for {build}, which another build is using, to be free\n"
        assert [called[0] for called in builds_logged(log)] == [held_by]
        with open(release, "w") as fifo:
            fifo.write("go\n")
        assert make.wait(timeout=DEADLINE) == 0, make.stdout.read()
        said = step.stdout.read()
        assert step.wait(timeout=DEADLINE) == 0, said
    finally:
        if make.poll() is None:
            os.killpg(make.pid, signal.SIGKILL)
            make.wait()
        if step is not None and step.poll() is None:
            step.kill()
            step.wait()
    # make's ninja ended before the build step's began.
    made, ended, waited = builds_logged(log)
    assert (made, ended, waited[1:]) == ([held_by, "-C", str(build), "-j", "1"], [held_by, "done"],
                                         ["velmora_embedded"]), log.read_text()


# ---- the compile jobs of a test run ------------------------------------------------------------

# Stands for the interpreter `make test-python` runs pytest with (LOG is set above it): logs its
# arguments and its environment as a line of JSON, and passes.
PYTEST_RUN = """
import json, os, sys
with open(LOG, "a") as log:
    log.write(json.dumps([sys.argv[1:], dict(os.environ)]) + "\\n")
"""

# Stands for the compiler of the jobs ninja runs in the build directory BUILD (LAUNCHER, BUILD and
# LOG are set above it; CMake's checks, run in directories of their own, really compile). It
# writes more than the pipe to ninja holds, in escape sequences, which ninja strips from what it
# prints; ninja reads a job's output only once it has started every job it may run at once. Then
# it logs how many jobs run it, across every build of the machine (each job once, not again for
# the shell ninja starts it in), and fails, which ends the build: the first to log finds every job
# of its build running, since none ends before it has logged.
COUNTING_COMPILER = """
import fcntl, os, sys
if os.getcwd() != BUILD:
    os.execvp(sys.argv[1], sys.argv[1:])
filler = b"\\x1b[m" * (fcntl.fcntl(1, fcntl.F_GETPIPE_SZ) // 3 + 1)
while filler:
    filler = filler[os.write(1, filler):]


def runs_it(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as command:
            return LAUNCHER.encode() in command.read()
    except OSError:
        return False


def parent(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return int(stat.read().rpartition(")")[2].split()[1])
    except OSError:
        return 0


with open(LOG, "a") as log:
    fcntl.flock(log, fcntl.LOCK_EX)
    pids = [int(entry) for entry in os.listdir("/proc") if entry.isdigit()]
    log.write(f"{sum(runs_it(pid) and not runs_it(parent(pid)) for pid in pids)}\\n")
sys.exit(1)
"""

# A worker of the run whose environment it has, building the module's wheel as a test does: by
# pip, in tool_env(), inside compiling(); in the new build directory argv[2], so that CMake takes
# the compiler the environment names, into argv[3], pip's output kept in argv[4].
WORKER_BUILD = """
import subprocess, sys
sys.path.insert(0, sys.argv[1])
from build_support import compiling
from test_install import tool_env
with compiling(), open(sys.argv[4], "w") as output:
    subprocess.run([sys.executable, "-m", "pip", "wheel", "--no-deps", "--wheel-dir", sys.argv[3], "."],
                   env=dict(tool_env(), VELMORA_BUILD_DIR=sys.argv[2]), stdout=output, stderr=subprocess.STDOUT)
"""


def python_script(path, constants, body):
    """The script `body` at `path`, run by this interpreter, with the names of `constants` set first."""
    path.write_text(f"#!{sys.executable}\n" + "".join(f"{name} = {value!r}\n" for name, value in constants.items())
                    + body)
    path.chmod(0o755)
    return path


@needs_cmake_build
def test_the_pip_builds_of_make_tests_workers_run_one_at_a_time_each_with_as_many_compile_jobs_as_jobs(tmp_path):
    # `make test-python JOBS=2` hands its number to both its pytest runs, over the one the
    # environment had. A worker of that run whose pip build starts while another worker's build
    # holds the run's lock waits, saying so, and then runs 2 compilers at once: no more in all.
    tools, runs_log, compiles_log = tmp_path / "tools", tmp_path / "pytest-runs.log", tmp_path / "compiles.log"
    tools.mkdir()
    python = python_script(tools / "python", {"LOG": str(runs_log)}, PYTEST_RUN)
    make_build = tmp_path / "make-build"
    make_build.mkdir()
    (make_build / "python").symlink_to(BUILD_DIR / "python")
    # A number of the environment's own (a user's, or that of the run this test is in) is not the one
    # the run is given.
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    env["CMAKE_BUILD_PARALLEL_LEVEL"] = "7"
    # The Makefile puts $(CURDIR) before the build directory it hands to pytest.
    run(["make", "test-python", "JOBS=2", f"BUILD={os.path.relpath(make_build, SOURCE_DIR)}", f"PYTHON={python}"],
        cwd=SOURCE_DIR, env=env)
    runs = [json.loads(line) for line in runs_log.read_text().splitlines()]
    levels = [environ.get("CMAKE_BUILD_PARALLEL_LEVEL") for _, environ in runs]
    (worker_env,) = [environ for argv, environ in runs if "-n" in argv]

    wheel_build = tmp_path / "wheel-build"
    compiler = python_script(tools / "c++", {"LAUNCHER": str(tools / "c++"), "BUILD": os.path.realpath(wheel_build),
                                             "LOG": str(compiles_log)}, COUNTING_COMPILER)
    worker_env.update(CMAKE_C_COMPILER_LAUNCHER=str(compiler), CMAKE_CXX_COMPILER_LAUNCHER=str(compiler))
    pip_output = tmp_path / "pip.log"
    worker = None
    try:
        with compiling():
            worker = subprocess.Popen([sys.executable, "-c", WORKER_BUILD, str(Path(__file__).parent), str(wheel_build),
                                       str(tmp_path / "wheels"), str(pip_output)], cwd=SOURCE_DIR, env=worker_env,
                                      stdout=subprocess.PIPE, text=True, start_new_session=True)
            said = worker.stdout.readline()
            compiled_meanwhile = compiles_log.read_text() if compiles_log.exists() else ""
        worker.stdout.read()
        assert worker.wait(timeout=DEADLINE) == 0
    finally:
        if worker is not None and worker.poll() is None:
            os.killpg(worker.pid, signal.SIGKILL)
            worker.wait()
    peak = max(map(int, compiles_log.read_text().split()), default=None) if compiles_log.exists() else None
    assert (levels, said, compiled_meanwhile, peak) == (
        ["2", "2"], f"waiting for {MODULE_DIR}, which another build is using, to be free\n", "", 2), \
        " ".join(pip_output.read_text().split())[-3000:]
