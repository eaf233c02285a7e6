"""The build backend pip calls for `pip install .`, `pip wheel .` and source archives.

It uses the standard library alone, so pip has nothing to fetch for it: a plain virtual
environment installs the module with or without build isolation, and with no package index.

The wheel holds the extension module of the project's CMake build and the metadata written here. The
build directory is the one VELMORA_BUILD_DIR names, else build/ in the checkout when `make build`
has configured it for the interpreter running this build, else the wheel build's own for that
interpreter, build/wheel/<its ABI>-<its headers>. Each is taken only where this user may write it,
its every file and directory, as tried by writing there; else (another user's checkout or build/)
the build goes at once to a directory in this user's cache, and says so, rather than wait for a
build of another user's that it could not use (a user with no home is refused, since a relative
path would land in the checkout), and a named one is refused. A module is built for one
interpreter's ABI and headers, and two installations of one version differ in their headers: a named
directory configured for another interpreter is refused, and build/ then left to `make`. A directory
that is already built is only brought up to date (the module's target), so pointing this at the
build of `make test` compiles nothing twice. The wheel build's own directory, and a named one
without a CMake cache, are configured here for the interpreter running this build, with the module
alone, optimised and without debug information; the next `pip install .` of the same interpreter
reuses its directory.
CMAKE_BUILD_PARALLEL_LEVEL bounds the compile jobs as usual (else Ninja runs about as many as the
machine has cores). A build directory is held by a lock on it, which `make` takes too, for the
whole build: a `pip install .` that reuses build/ while `make build` runs there waits for it.

What CMake and the compiler print goes to this process's output, which pip shows with `-v` and
keeps in its log.

The debug information of the build is left out of the wheel's copy of the module: a module
installed with pip is for running, and a build directory that has it keeps the full one.
"""

import base64
import collections
import contextlib
import csv
import errno
import fcntl
import hashlib
import io
import os
import pwd
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import time
import tomllib
import zipfile
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parent.parent
MODULE = "velmora_embedded"
# The commands module installed beside the extension module (python3 -m velmora_files).
COMMANDS = SOURCE_DIR / "bindings" / "python" / "velmora_files.py"

# What a source archive holds: everything a build, the tests and the documents need. Build
# directories, virtual environments and caches are left out because they are not listed here.
SDIST_ENTRIES = ("pyproject.toml", "README.md", "CMakeLists.txt", "Makefile", "cmake", "src", "bindings",
                 "fuzz", "tests", "examples", "bench", "docs", "scripts", "tools")
SDIST_SKIPPED = re.compile(r"(^|/)(__pycache__|\.pytest_cache)(/|$)|\.py[co]$")

# The [project] keys written into the metadata. Any other key would be dropped from the wheel
# without a word (a dependency, an entry point), so it stops the build until it is written here.
PROJECT_KEYS = {"name", "version", "description", "readme", "requires-python"}

# The wheel's members carry one fixed time, so that the same module makes the same wheel.
WHEEL_TIME = (1980, 1, 1, 0, 0, 0)


def project():
    table = tomllib.loads((SOURCE_DIR / "pyproject.toml").read_text(encoding="utf-8"))["project"]
    unknown = sorted(set(table) - PROJECT_KEYS)
    if unknown:
        raise RuntimeError(f"pyproject.toml: the build backend does not write [project] {', '.join(unknown)}")
    return table


def distribution(table):
    """The name and version as archive file names spell them."""
    return re.sub(r"[-_.]+", "_", table["name"]).lower(), table["version"]


def metadata_text(table):
    fields = [("Metadata-Version", "2.1"), ("Name", table["name"]), ("Version", table["version"])]
    if "description" in table:
        fields.append(("Summary", table["description"]))
    if "requires-python" in table:
        fields.append(("Requires-Python", table["requires-python"]))
    body = ""
    if "readme" in table:
        fields.append(("Description-Content-Type", "text/markdown"))
        body = "\n" + (SOURCE_DIR / table["readme"]).read_text(encoding="utf-8")
    return "".join(f"{key}: {value}\n" for key, value in fields) + body


def wheel_tag():
    """The tag of the running interpreter: the module is built for its C API and platform."""
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{python}-{python}{sys.abiflags}-{platform}"


def wheel_text():
    return f"Wheel-Version: 1.0\nGenerator: {MODULE} wheel_backend\nRoot-Is-Purelib: false\nTag: {wheel_tag()}\n"


def dist_info_files(table):
    name, version = distribution(table)
    dist_info = f"{name}-{version}.dist-info"
    return dist_info, {"METADATA": metadata_text(table), "WHEEL": wheel_text()}


# The wheel build's own directories: inside build/, so that git ignores them and `make clean`
# removes them, beside the build `make` configures there rather than in its way; one for each
# interpreter, so that none builds into (or takes the module of) another's.
WHEEL_BUILD_DIR = Path("build", "wheel")

# How the wheel build configures a directory of its own: the module alone, at the optimisation of
# `make build` (the code the tests run) without its debug information, which the installed module
# is stripped of anyway and which takes most of a build's disk and much of its compile time.
WHEEL_CONFIGURATION = ("-DVELMORA_MODULE_ONLY=ON", "-DCMAKE_BUILD_TYPE=Release",
                       "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG")


# What a module is built for: the interpreter's ABI (its version, its flags) and the headers of its
# installation, which differ between two installations of one version (a distribution's and one
# built from source) though their ABI tags agree.
Interpreter = collections.namedtuple("Interpreter", "soabi include")


def running_interpreter():
    return Interpreter(sysconfig.get_config_var("SOABI"), os.path.realpath(sysconfig.get_path("include")))


def configured_interpreter(cache):
    """The interpreter the CMake cache `cache` (its text) was configured for, as FindPython keeps
    it: None where it found none. FindPython keeps an earlier interpreter's headers when another of
    the same version is named later, so the headers are read, not the interpreter's name."""
    found = dict(line.split("=", 1) for line in cache.splitlines() if "=" in line and not line.startswith("//"))
    include = found.get("_Python3_INCLUDE_DIR:INTERNAL")
    properties = found.get("_Python3_INTERPRETER_PROPERTIES:INTERNAL", "").split(";")
    if not include or len(properties) < 7:
        return None
    return Interpreter(properties[6], os.path.realpath(include))


def interpreter_key(python=None):
    """The name of a build directory for the interpreter `python` (the running one by default):
    its ABI and its headers."""
    python = python or running_interpreter()
    return f"{python.soabi}-{hashlib.sha256(python.include.encode()).hexdigest()[:12]}"


def wheel_build_dir(source_dir=SOURCE_DIR, python=None):
    """The wheel build's own directory in the checkout for the interpreter `python` (the running one
    by default)."""
    return source_dir / WHEEL_BUILD_DIR / interpreter_key(python)


def users_build_dir(source_dir=SOURCE_DIR, environ=os.environ, python=None):
    """The directory of this user's own where the wheel build builds for the interpreter `python`
    (the running one by default) when it may not write the checkout's: in the user's cache, one for
    each checkout and interpreter. None for a user with no home: a relative path would be taken
    from the directory pip runs in, the checkout."""
    cache = environ.get("XDG_CACHE_HOME", "")
    if not os.path.isabs(cache):
        home = environ.get("HOME", "")
        if not os.path.isabs(home):
            try:
                home = pwd.getpwuid(os.getuid()).pw_dir
            except KeyError:
                home = ""
        if not os.path.isabs(home):
            return None
        cache = os.path.join(home, ".cache")
    checkout = hashlib.sha256(str(source_dir).encode()).hexdigest()[:12]
    return Path(cache, MODULE, checkout, interpreter_key(python))


def refused(error, path=None):
    """What a refused try at `path` (the error's own file by default) says: "<path>: <reason>"."""
    return f"{path or error.filename}: {error.strerror}"


def made_in(directory):
    """Makes a file in `directory` and removes it again: a file without a name where the file
    system makes one, so that a build killed meanwhile leaves nothing there."""
    try:
        os.close(os.open(directory, os.O_TMPFILE | os.O_WRONLY | os.O_CLOEXEC, 0o600))
    except OSError as error:
        if error.errno not in (errno.EOPNOTSUPP, errno.EISDIR):
            raise
        fd, made = tempfile.mkstemp(dir=directory, prefix=".velmora-may-write-")
        os.close(fd)
        os.unlink(made)


def unwritable(build_dir, passed_over=()):
    """Why this user may not build in `build_dir` ("<path>: <reason>"), or None where it may. Tried,
    not read from mode bits, since an ACL, a read-only mount or a sandbox decide: the directory is
    made where it is missing, a file is made and removed in each of its directories, and each of
    its files is opened for writing, as ninja and CMake write them. `passed_over` names entries of
    `build_dir` itself that this build never writes."""
    def unreadable(error):
        raise error

    try:
        build_dir.mkdir(parents=True, exist_ok=True)
        for top, dirs, files in os.walk(build_dir, onerror=unreadable):
            if top == str(build_dir):
                dirs[:] = [d for d in dirs if d not in passed_over]
            try:
                made_in(top)
            except OSError as error:
                return refused(error, top)
            for name in files:
                path = os.path.join(top, name)
                try:
                    fd = os.open(path, os.O_WRONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
                except OSError as error:
                    # Gone under a running build, a link, a FIFO, or a program being run: no file
                    # ninja opens in place.
                    if error.errno in (errno.ENOENT, errno.ELOOP, errno.ENXIO, errno.ETXTBSY):
                        continue
                    return refused(error, path)
                os.close(fd)
    except OSError as error:  # a directory it may not make or list
        return refused(error)
    return None


def cmake_build_dir(source_dir=SOURCE_DIR, environ=os.environ, python=None):
    """The CMake build directory for the wheel, whether the wheel build configures it, and what to
    say of a directory of the checkout's it passed over since this user may not write it (None
    where it passed over none), for the interpreter `python` (the running one by default)."""
    python = python or running_interpreter()

    def configured_for(build_dir):
        cache = build_dir / "CMakeCache.txt"
        return configured_interpreter(cache.read_text()) if cache.is_file() else None

    named = environ.get("VELMORA_BUILD_DIR")
    make_build = source_dir / "build"
    note = None
    if named:
        build_dir = Path(named).resolve()
        why = unwritable(build_dir)
        if why:
            raise RuntimeError(f"{build_dir} may not be written by this user ({why}): name a build directory of "
                               "this user's, or none")
        configured_here = not (build_dir / "CMakeCache.txt").is_file()
        cached = configured_for(build_dir)
        if cached is not None and cached != python:
            raise RuntimeError(f"{build_dir} is the CMake build for the Python of {cached.include} ({cached.soabi}), "
                               f"not for {sys.executable}, the Python of {python.include} ({python.soabi}): name a "
                               f"build directory of this interpreter's, or none")
    else:
        # build/ is make's, and another user's make may hold it for as long as it builds: a build
        # that may not write there would wait for it and then fail.
        try:
            candidates = [(make_build, False)] if configured_for(make_build) == python else []
        except OSError as error:  # a build/ this user may not even look into
            candidates, note = [], (make_build, refused(error))
        # Configured on every build, which changes nothing in a configured directory but finishes
        # one whose configuring failed (a missing package, since installed), where a build alone
        # would stop at the absent build files.
        candidates.append((wheel_build_dir(source_dir, python), True))
        for build_dir, configured_here in candidates:
            why = unwritable(build_dir, passed_over=WHEEL_BUILD_DIR.parts[1:] if build_dir == make_build else ())
            if why is None:
                break
            note = note or (build_dir, why)
        else:
            build_dir, configured_here = users_build_dir(source_dir, environ, python), True
            if build_dir is None:
                raise RuntimeError(f"no build directory this user may write: {note[0]} ({note[1]}), and this user "
                                   "has no home for one of its own (HOME is not set to an absolute path, nor "
                                   f"XDG_CACHE_HOME, and the system has no home for user {os.getuid()}): set HOME "
                                   "or XDG_CACHE_HOME to a directory of this user's, or name a build directory by "
                                   "VELMORA_BUILD_DIR")
            why = unwritable(build_dir)
            if why:
                raise RuntimeError(f"no build directory this user may write: {build_dir} ({why}); name one by "
                                   "VELMORA_BUILD_DIR")
        if note:
            note = (f"{note[0]} may not be written by this user ({note[1]}): building in {build_dir}, a directory "
                    "of this user's")
    # A build directory of another checkout would put that checkout's module in this wheel.
    cache = build_dir / "CMakeCache.txt"
    if cache.is_file():
        home = next((line.split("=", 1)[1].strip() for line in cache.read_text().splitlines()
                     if line.startswith("CMAKE_HOME_DIRECTORY:")), None)
        if home is None or Path(home).resolve() != source_dir:
            raise RuntimeError(f"{build_dir} is the CMake build of {home}, not of {source_dir}")
    return build_dir, configured_here, note


def run(command):
    command = [str(part) for part in command]
    print("+ " + shlex.join(command), flush=True)
    subprocess.run(command, check=True)


def configure(build_dir):
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    run(["cmake", "-S", SOURCE_DIR, "-B", build_dir, *generator, *WHEEL_CONFIGURATION,
         f"-DPython3_EXECUTABLE={sys.executable}"])


@contextlib.contextmanager
def build_lock(build_dir):
    """The build directory `build_dir` (made where it is missing) held while the block runs, by a
    lock on the directory itself that `make` takes around each CMake and ninja run in its own (see
    the Makefile): two builds in one directory at once would spoil each other's files. Waits, and
    says so, while another build holds it."""
    build_dir.mkdir(parents=True, exist_ok=True)
    fd = os.open(build_dir, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            print(f"waiting for {build_dir}, which another build is using, to be free", flush=True)
            fcntl.flock(fd, fcntl.LOCK_EX)
        yield
    finally:
        os.close(fd)


def build_module(into):
    """Builds the module with CMake and leaves its copy for the wheel in the directory `into`."""
    while True:
        choice = build_dir, configured_here, note = cmake_build_dir()
        with build_lock(build_dir):
            # A make that held the directory meanwhile may have configured build/ for this
            # interpreter: the choice is made again under the lock, and stands only as it was.
            if cmake_build_dir() != choice:
                continue
            if note:
                print(note, flush=True)
            if configured_here:
                configure(build_dir)
            run(["cmake", "--build", build_dir, "--target", MODULE])
            built = sorted((build_dir / "python").glob(MODULE + "*.so"))
            if len(built) != 1:
                found = ", ".join(p.name for p in built) or "none"
                raise RuntimeError(f"expected one {MODULE} module in {build_dir / 'python'}, found {found}")
            # Installed under the interpreter's own file name for extension modules, as its tag says.
            target = Path(into) / (MODULE + sysconfig.get_config_var("EXT_SUFFIX"))
            if shutil.which("objcopy"):
                run(["objcopy", "--strip-debug", built[0], target])
            else:
                shutil.copyfile(built[0], target)
            return target


def record_hash(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def write_wheel(path, dist_info, members):
    """Writes the wheel at `path` from (name, bytes, mode) members, with RECORD last."""
    record_name = f"{dist_info}/RECORD"
    record = io.StringIO()
    rows = csv.writer(record, lineterminator="\n")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as wheel:
        def add(name, data, mode):
            info = zipfile.ZipInfo(name, date_time=WHEEL_TIME)
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)

        for name, data, mode in members:
            rows.writerow([name, record_hash(data), len(data)])
            add(name, data, mode)
        rows.writerow([record_name, "", ""])
        add(record_name, record.getvalue().encode(), 0o644)


# The hooks pip calls (PEP 517). The build needs nothing from an index: no requirements.

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    dist_info, files = dist_info_files(project())
    folder = Path(metadata_directory) / dist_info
    folder.mkdir(parents=True, exist_ok=True)
    for name, text in files.items():
        (folder / name).write_text(text, encoding="utf-8")
    return dist_info


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    table = project()
    name, version = distribution(table)
    dist_info, files = dist_info_files(table)
    wheel_name = f"{name}-{version}-{wheel_tag()}.whl"
    with tempfile.TemporaryDirectory() as scratch:
        module = build_module(scratch)
        members = [(module.name, module.read_bytes(), 0o755),
                   (COMMANDS.name, COMMANDS.read_bytes(), 0o644)]
        members += [(f"{dist_info}/{file}", text.encode(), 0o644) for file, text in files.items()]
        write_wheel(Path(wheel_directory) / wheel_name, dist_info, members)
    return wheel_name


def sdist_files():
    for entry in SDIST_ENTRIES:
        path = SOURCE_DIR / entry
        if path.is_file():
            yield entry
        elif path.is_dir():
            for root, dirs, names in os.walk(path):
                dirs.sort()
                for file in sorted(names):
                    relative = Path(root, file).relative_to(SOURCE_DIR).as_posix()
                    if not SDIST_SKIPPED.search(relative):
                        yield relative


def build_sdist(sdist_directory, config_settings=None):
    table = project()
    name, version = distribution(table)
    top = f"{name}-{version}"
    sdist_name = f"{top}.tar.gz"

    # The archive's files belong to nobody in particular: the owner of this checkout means
    # nothing where it is unpacked.
    def member(info):
        info.uid = info.gid = 0
        info.uname = info.gname = ""
        info.mode = 0o755 if info.mode & 0o111 else 0o644
        return info

    with tarfile.open(Path(sdist_directory) / sdist_name, "w:gz", format=tarfile.PAX_FORMAT) as archive:
        pkg_info = metadata_text(table).encode()
        info = tarfile.TarInfo(f"{top}/PKG-INFO")
        info.size, info.mode, info.mtime = len(pkg_info), 0o644, int(time.time())
        archive.addfile(info, io.BytesIO(pkg_info))
        for relative in sdist_files():
            archive.add(SOURCE_DIR / relative, f"{top}/{relative}", recursive=False, filter=member)
    return sdist_name
