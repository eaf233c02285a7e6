# Shared pytest fixtures and marks of the Python tests; the module is found on PYTHONPATH (<build>/python).
import pathlib
import sqlite3
import tempfile

import pytest


def pytest_configure(config):
    # lifts_kernel_setting: while such a test runs, the kernel treats every process of the machine
    # otherwise (it follows or makes links it would refuse), so it runs only where the one who runs
    # the tests asks for it (file_layer_support.LIFTING_ASKED_BY) and skips otherwise, saying so.
    # A test beside it that leans on the kernel's behaviour without reading the setting would meet
    # the lift too, so `make test-python` (and sanitize-python) runs the others in parallel first
    # and these after, on their own, one at a time (file_layer_support.kernel_protection_lifted
    # refuses to lift a setting for a test without the mark). In a parallel run of one's own
    # (pytest -n 8 tests/python) they still run correctly beside one another and beside every test
    # that reads the setting, since all of them hold its lock (file_layer_support.kernel_setting);
    # only a test that leans on the kernel unawares may fail there.
    config.addinivalue_line(
        "markers",
        "lifts_kernel_setting: the test lifts a kernel setting (fs.protected_*, fs.lease-break-time) for the "
        "whole machine while it runs, and skips unless VELMORA_TESTS_LIFT_KERNEL_SETTINGS=1; make test-python and "
        "sanitize-python run such tests apart from the others, one at a time")


def pytest_runtest_setup(item):
    # Before any fixture is set up, so that nothing of the test runs where it was not asked for.
    if item.get_closest_marker("lifts_kernel_setting"):
        from file_layer_support import lifting_asked, LIFTING_NOT_ASKED

        if not lifting_asked():
            pytest.skip(LIFTING_NOT_ASKED)


@pytest.fixture
def commerce():
    """A Commerce over a throw-away database."""
    import velmora_embedded

    return velmora_embedded.Commerce(":memory:")


@pytest.fixture
def tmp_path():
    """A directory removed when the test ends.

    Every database file carries the whole migrated schema (a few MiB), and pytest's own tmp_path
    keeps each test's directory for the last three runs: over a few thousand tests that is
    gigabytes, enough to fill a small disk mid-run. This one is removed as soon as its test is done.
    """
    with tempfile.TemporaryDirectory(prefix="velmora_test_") as path:
        yield pathlib.Path(path)


@pytest.fixture
def commerce_and_db(tmp_path):
    """A Commerce over a database file, with a plain sqlite3 connection to the same file for
    looking at the rows it stores."""
    import velmora_embedded

    path = str(tmp_path / "shop.db")
    commerce = velmora_embedded.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    yield commerce, db
    db.close()
