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
import importlib.util
import io
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
import tomllib
import zipfile
from pathlib import Path

import pytest

import velmora_embedded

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
    import keeps it)."""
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
    # The commands module is installed beside it, and runs with -m as the README prints it.
    env_outside = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    run([python, "-c", "import velmora_embedded as v; v.Commerce('shop.db')"], cwd=outside, env=env_outside)
    said = run([python, "-m", "velmora_files", "copy", "shop.db", "copy.db"], cwd=outside, env=env_outside)
    assert said.startswith(f"copied {os.path.realpath(outside)}/shop.db to "), said

    run([python, "-m", "pip", "uninstall", "--yes", "velmora_embedded"], cwd=tmp_path, env=env)
    assert not list((venv / "lib").glob("python*/site-packages/velmora_embedded*")), "uninstall left files behind"
    after = probe(python, outside)
    assert after.returncode != 0 and "No module named 'velmora_embedded'" in after.stderr, after.stdout


def record_hash(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


@needs_cmake_build
def test_pip_wheel_shows_the_build_with_v_records_every_member_and_carries_the_interpreters_tag(tmp_path):
    from pip._vendor.packaging import tags

    # pip writes its verbose lines to both streams: they are read as a terminal shows them.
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


def load_backend():
    spec = importlib.util.spec_from_file_location("wheel_backend", SOURCE_DIR / "tools" / "wheel_backend.py")
    backend = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(backend)
    return backend


def write_cache(build_dir, home):
    build_dir.mkdir(parents=True, exist_ok=True)
    (build_dir / "CMakeCache.txt").write_text(f"CMAKE_BUILD_TYPE:STRING=Release\nCMAKE_HOME_DIRECTORY:INTERNAL={home}\n")


# (directories with a CMake cache of the checkout, VELMORA_BUILD_DIR) -> (the directory built,
# whether the build step configures it).
@pytest.mark.parametrize("caches, named, expected", [
    ((), None, ("build/wheel", True)),                             # a fresh clone
    (("build/wheel",), None, ("build/wheel", True)),               # a second pip install
    (("build",), None, ("build", False)),                          # after make build
    (("build", "build/wheel"), None, ("build", False)),            # make build after pip install
    (("build", "elsewhere"), "elsewhere", ("elsewhere", False)),
    (("build",), "elsewhere", ("elsewhere", True)),                # named, not configured yet
    (("build",), "", ("build", False)),                            # set but empty: not named
])
def test_build_step_picks_the_named_then_makes_then_its_own_build_directory(tmp_path, caches, named, expected):
    backend = load_backend()
    source = tmp_path / "checkout"
    source.mkdir()
    for relative in caches:
        write_cache(source / relative, source)
    environ = {} if named is None else {"VELMORA_BUILD_DIR": str(source / named) if named else ""}
    build_dir, configured_here = backend.cmake_build_dir(source, environ)
    assert (build_dir, configured_here) == (source / expected[0], expected[1])


@pytest.mark.parametrize("relative", ["build", "build/wheel"])
def test_build_step_refuses_the_build_directory_of_another_checkout(tmp_path, relative):
    backend = load_backend()
    source, other = tmp_path / "checkout", tmp_path / "other"
    source.mkdir()
    write_cache(source / relative, other)
    with pytest.raises(RuntimeError) as raised:
        backend.cmake_build_dir(source, {})
    assert str(raised.value) == f"{source / relative} is the CMake build of {other}, not of {source}"


def test_build_steps_own_directory_builds_the_module_alone_optimised_without_debug_information(tmp_path, monkeypatch):
    for name in ("PYTHONPATH", "LD_PRELOAD"):
        monkeypatch.delenv(name, raising=False)
    backend = load_backend()
    build = tmp_path / "wheel"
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
    run(["cmake", "-S", unpacked, "-B", build, "-G", "Ninja"], cwd=tmp_path, env=tool_env())
    run(["ninja", "-C", build, "-n", "velmora_embedded"], cwd=tmp_path, env=tool_env())
