# Shared pytest fixtures of the Python tests; the module is found on PYTHONPATH (<build>/python).
import pytest


@pytest.fixture
def commerce():
    """A Commerce over a throw-away database."""
    import velmora_embedded

    return velmora_embedded.Commerce(":memory:")
