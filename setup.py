"""The build step of the wheel: runs the project's CMake build and places its module in the wheel.

VELMORA_BUILD_DIR names the CMake build directory to use (default: build/ in the checkout, the
one `make build` makes). A directory without a CMake cache is configured first, for the
interpreter running this build; then the module's target is brought up to date, which does
nothing when the directory is already built, so pointing this at the build of `make test` does
not compile anything twice. CMAKE_BUILD_PARALLEL_LEVEL bounds the compile jobs as usual.

The debug information of the build is left out of the wheel's copy of the module: a module
installed with pip is for running, and the build directory keeps the full one.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build import build
from setuptools.command.build_ext import build_ext
from setuptools.command.egg_info import egg_info

SOURCE_DIR = Path(__file__).resolve().parent
MODULE = "velmora_embedded"


def cmake_build_dir():
    build_dir = Path(os.environ.get("VELMORA_BUILD_DIR") or SOURCE_DIR / "build").resolve()
    # A build directory of another checkout would put that checkout's module in this wheel.
    cache = build_dir / "CMakeCache.txt"
    if cache.is_file():
        home = next((line.split("=", 1)[1].strip() for line in cache.read_text().splitlines()
                     if line.startswith("CMAKE_HOME_DIRECTORY:")), None)
        if home is None or Path(home).resolve() != SOURCE_DIR:
            raise RuntimeError(f"{build_dir} is the CMake build of {home}, not of {SOURCE_DIR}")
    return build_dir


def run(command):
    print("+ " + " ".join(str(part) for part in command), flush=True)
    subprocess.run([str(part) for part in command], check=True)


# setuptools' own scratch files (its build tree and the metadata folder it writes on the way)
# go inside the CMake build directory, so that a wheel build leaves the checkout as it was.
def scratch_dir():
    return cmake_build_dir() / "setuptools"


class BuildInCMakeDir(build):
    def finalize_options(self):
        if self.build_base == "build":
            self.build_base = str(scratch_dir())
        super().finalize_options()


class EggInfoInCMakeDir(egg_info):
    def finalize_options(self):
        if self.egg_base is None:
            scratch_dir().mkdir(parents=True, exist_ok=True)
            self.egg_base = str(scratch_dir())
        super().finalize_options()


class CMakeBuildExt(build_ext):
    """Builds the module with CMake instead of compiling sources of its own."""

    def build_extension(self, ext):
        build_dir = cmake_build_dir()
        if not (build_dir / "CMakeCache.txt").is_file():
            generator = ["-G", "Ninja"] if shutil.which("ninja") else []
            run(["cmake", "-S", SOURCE_DIR, "-B", build_dir, *generator, f"-DPython3_EXECUTABLE={sys.executable}"])
        run(["cmake", "--build", build_dir, "--target", MODULE])

        built = sorted((build_dir / "python").glob(MODULE + "*.so"))
        if len(built) != 1:
            found = ", ".join(p.name for p in built) or "none"
            raise RuntimeError(f"expected one {MODULE} module in {build_dir / 'python'}, found {found}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        if shutil.which("objcopy"):
            run(["objcopy", "--strip-debug", built[0], target])
        else:
            shutil.copyfile(built[0], target)
        target.chmod(0o755)


setup(
    ext_modules=[Extension(MODULE, sources=[])],
    cmdclass={"build": BuildInCMakeDir, "build_ext": CMakeBuildExt, "egg_info": EggInfoInCMakeDir},
)
