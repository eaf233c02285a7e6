# Installing the module as a Python user does: a wheel built from the checkout with pip (its build
# step pointed at the CMake build these tests run from, so nothing compiles twice), installed into
# a fresh virtual environment and imported from outside the checkout, then uninstalled. No package
# index is asked: every pip call runs with --no-index and without the machine's pip settings.
import json
import os
import subprocess
import sys
import tomllib
from pathlib import Path

import pytest

import velmora_embedded

SOURCE_DIR = Path(__file__).resolve().parents[2]
BUILD_DIR = Path(velmora_embedded.__file__).resolve().parent.parent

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
    """The environment of pip and the build: no module path of the tests, no pip settings, and no
    preloaded sanitizer runtime (the tools are not instrumented; the module's import keeps it)."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_PRELOAD") and not k.startswith("PIP_")}
    env.update(PIP_CONFIG_FILE=os.devnull, PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INPUT="1",
               PIP_NO_CACHE_DIR="1", VELMORA_BUILD_DIR=str(BUILD_DIR))
    return env


def run(command, cwd, env):
    done = subprocess.run([str(c) for c in command], cwd=cwd, env=env, capture_output=True, text=True)
    assert done.returncode == 0, f"{command} failed:\n{done.stdout}\n{done.stderr}"
    return done.stdout


def probe(python, cwd):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    return subprocess.run([str(python), "-c", PROBE], cwd=cwd, env=env, capture_output=True, text=True)


@pytest.mark.skipif(not (BUILD_DIR / "CMakeCache.txt").is_file(),
                    reason="the module under test does not come from a CMake build directory")
def test_wheel_installs_into_a_fresh_venv_imports_outside_the_checkout_and_uninstalls(tmp_path):
    env = tool_env()
    wheels = tmp_path / "wheels"
    run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-index", "--no-deps",
         "--wheel-dir", wheels, SOURCE_DIR], cwd=tmp_path, env=env)
    built = list(wheels.glob("velmora_embedded-*.whl"))
    assert len(built) == 1, built
    version = tomllib.loads((SOURCE_DIR / "pyproject.toml").read_text())["project"]["version"]
    assert built[0].name.startswith(f"velmora_embedded-{version}-")
    # setuptools' scratch files went into the CMake build directory, not beside the sources.
    assert not list(SOURCE_DIR.glob("*.egg-info"))

    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", venv], cwd=tmp_path, env=env)
    python = venv / "bin" / "python"
    run([python, "-m", "pip", "install", "--no-index", "--no-deps", built[0]], cwd=tmp_path, env=env)

    outside = tmp_path / "elsewhere"
    outside.mkdir()
    done = probe(python, outside)
    assert done.returncode == 0, done.stderr
    seen = json.loads(done.stdout)
    assert Path(seen["file"]).is_relative_to(venv), seen["file"]
    assert seen["all"] == velmora_embedded.__all__
    assert len(seen["all"]) == 285
    assert seen["unresolved"] == []
    assert seen["version"] == version
    assert seen["commerce"] == "Commerce"

    run([python, "-m", "pip", "uninstall", "--yes", "velmora_embedded"], cwd=tmp_path, env=env)
    assert not list((venv / "lib").glob("python*/site-packages/velmora_embedded*")), "uninstall left files behind"
    after = probe(python, outside)
    # The venv sees the system's packages: a copy installed there by `make install` may answer.
    if after.returncode == 0:
        assert not Path(json.loads(after.stdout)["file"]).is_relative_to(venv)
    else:
        assert "No module named 'velmora_embedded'" in after.stderr

