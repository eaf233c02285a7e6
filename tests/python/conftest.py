# Shared pytest fixtures of the Python tests; the module is found on PYTHONPATH (<build>/python).
import pathlib
import sqlite3
import tempfile

import pytest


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
