"""The one bound on the compilers a test run starts: each step of a test that may run a compiler (a
pip build of the module, a CMake configure, which compiles its checks, a program built for a test)
runs inside `compiling()`, so that the run's workers compile one at a time, and a pip build runs
as many compile jobs as CMAKE_BUILD_PARALLEL_LEVEL says, which `make test` sets to its JOBS and
tool_env() (test_install.py) hands on. Beside it, the build step pip runs, loaded for the tests
that call it. Not a build tool: each step runs its own command."""
import importlib.util
from pathlib import Path

import velmora_embedded

SOURCE_DIR = Path(__file__).resolve().parents[2]

# Every worker of a run tests one module, so the directory it lies in is the run's lock. It is not
# the build directory, which make's and pip's builds lock around the build they run: a test that
# held that one would keep its own pip build from starting.
MODULE_DIR = Path(velmora_embedded.__file__).resolve().parent


def load_backend():
    """tools/wheel_backend.py, the build step pip runs, as a module of its own."""
    spec = importlib.util.spec_from_file_location("wheel_backend", SOURCE_DIR / "tools" / "wheel_backend.py")
    backend = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(backend)
    return backend


def compiling():
    """The run's lock for compiling, held while the block runs as a build holds its directory: a
    block that finds it held (by another worker, or another run over the same module) says so, and
    waits for it."""
    return load_backend().build_lock(MODULE_DIR)
