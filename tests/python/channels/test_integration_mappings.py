# The `IntegrationMappings` API: the unique exact key, bulk upsert with its count as text,
# resolve over active rows only (and its failure when the database is broken), the patch and
# argument errors.
import sqlite3

import pytest

UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"
KEY = ("shop", "carrier", "name", "UPS")


@pytest.fixture
def velmora():
    import velmora_embedded

    return velmora_embedded


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "mappings.db")


@pytest.fixture
def mappings(velmora, db_path):
    return velmora.Commerce(db_path).integration_mappings


def item(velmora, external, internal, group="carrier"):
    return velmora.CreateIntegrationMappingInput("shop", group, "name", external, internal)


def failure(call, kind=RuntimeError):
    with pytest.raises(kind) as e:
        call()
    return str(e.value)


def test_create_get_and_the_unique_key(mappings):
    assert mappings.is_supported() is True
    m = mappings.create(*KEY, "ups")
    assert (m.integration, m.mapping_group, m.field_name, m.external_value, m.internal_value, m.is_active) == (
        *KEY, "ups", True)
    assert m.created_at == m.updated_at
    assert mappings.get(m.id).internal_value == "ups"
    assert mappings.get(UNKNOWN) is None
    assert failure(lambda: mappings.create(*KEY, "other")) == (
        "Failed to create integration mapping: Conflict: UNIQUE constraint failed: integration_mappings.integration, "
        "integration_mappings.mapping_group, integration_mappings.field_name, integration_mappings.external_value")
    # An inactive mapping still holds its key; deleting frees it.
    mappings.update(m.id, is_active=False)
    with pytest.raises(RuntimeError):
        mappings.create(*KEY, "other")
    assert mappings.delete(m.id) is None
    assert mappings.delete(m.id) is None
    again = mappings.create(*KEY, "other")
    assert again.id != m.id
    # Another letter case is another key.
    assert mappings.create("shop", "carrier", "name", "ups", "x").external_value == "ups"


def test_bulk_upsert_keeps_identity_and_reactivates(velmora, mappings):
    first = mappings.create(*KEY, "ups1")
    mappings.update(first.id, is_active=False)
    assert mappings.resolve(*KEY) is None
    count = mappings.bulk_upsert([item(velmora, "UPS", "ups2"), item(velmora, "DHL", "dhl")])
    assert count == "2"
    got = mappings.get(first.id)
    assert (got.id, got.created_at, got.internal_value, got.is_active) == (first.id, first.created_at, "ups2", True)
    assert mappings.resolve(*KEY) == "ups2"
    assert mappings.bulk_upsert([]) == "0"
    # Two items of one key both count; the later one wins.
    assert mappings.bulk_upsert((item(velmora, "X", "1"), item(velmora, "X", "2"))) == "2"
    assert mappings.resolve("shop", "carrier", "name", "X") == "2"


def test_bulk_upsert_copies_its_items_and_refuses_wrong_types(velmora, mappings):
    one = item(velmora, "A", "a")
    mappings.bulk_upsert([one])
    one.internal_value = "changed"
    assert mappings.resolve("shop", "carrier", "name", "A") == "a"
    for bad in ("abc", [{"integration": "shop"}]):
        with pytest.raises(TypeError):
            mappings.bulk_upsert(bad)
    with pytest.raises(TypeError):
        velmora.CreateIntegrationMappingInput("a", "b", "c", "d")
    with pytest.raises(TypeError):
        one.integration = 5


@pytest.mark.parametrize("key", [
    ("shop", "carrier", "name", "ups"),
    ("shop", "carrier", "name", "UPS "),
    ("Shop", "carrier", "name", "UPS"),
    ("shop", "carrier", "other", "UPS"),
])
def test_resolve_matches_exactly(mappings, key):
    mappings.create(*KEY, "ups")
    assert mappings.resolve(*key) is None


def test_stored_active_flag_other_than_one(mappings, db_path):
    m = mappings.create(*KEY, "ups")
    with sqlite3.connect(db_path) as raw:
        raw.execute("UPDATE integration_mappings SET is_active = 2, created_at = '2024-05-06 07:08:09' WHERE id = ?",
                    (m.id,))
    got = mappings.get(m.id)
    assert (got.is_active, got.created_at) == (True, "2024-05-06T07:08:09+00:00")
    assert mappings.resolve(*KEY) is None
    assert mappings.list(is_active=True) == []
    assert [x.id for x in mappings.list()] == [m.id]


def test_resolve_reports_a_broken_database(mappings, db_path):
    with sqlite3.connect(db_path) as raw:
        raw.execute("DROP TABLE integration_mappings")
    assert failure(lambda: mappings.resolve(*KEY)) == (
        "Failed to resolve integration mapping: Database error: no such table: integration_mappings")


def test_update_patch_and_not_found(mappings):
    m = mappings.create(*KEY, "ups")
    same = mappings.update(m.id)
    assert (same.internal_value, same.is_active) == ("ups", True) and same.updated_at >= m.updated_at
    off = mappings.update(m.id, internal_value="u", is_active=False)
    assert (off.internal_value, off.is_active, off.created_at) == ("u", False, m.created_at)
    assert failure(lambda: mappings.update(UNKNOWN, internal_value="x")) == (
        "Failed to update integration mapping: Record not found")


def test_list_order_and_filters(velmora, mappings):
    mappings.bulk_upsert([
        velmora.CreateIntegrationMappingInput("b", "g2", "f", "x", "1"),
        velmora.CreateIntegrationMappingInput("a", "g1", "f", "z", "2"),
        velmora.CreateIntegrationMappingInput("a", "g1", "f", "y", "3"),
        velmora.CreateIntegrationMappingInput("a", "g1", "e", "z", "4"),
    ])
    assert [m.internal_value for m in mappings.list()] == ["4", "3", "2", "1"]
    assert [m.internal_value for m in mappings.list(integration="a", field_name="f")] == ["3", "2"]
    assert [m.internal_value for m in mappings.list(limit=2, offset=1)] == ["3", "2"]
    assert mappings.list(limit=0) == []
    assert mappings.list(is_active=False) == []


@pytest.mark.parametrize("call, kind, text", [
    (lambda m: m.get("nope"), ValueError, "Invalid UUID"),
    (lambda m: m.update("nope"), ValueError, "Invalid UUID"),
    (lambda m: m.delete("nope"), ValueError, "Invalid UUID"),
    (lambda m: m.list(is_active=1), TypeError, None),
    (lambda m: m.list(limit=-1), OverflowError, None),
    (lambda m: m.create("a", "b", "c", "d", None), TypeError, None),
])
def test_argument_errors(mappings, call, kind, text):
    message = failure(lambda: call(mappings), kind)
    if text is not None:
        assert message == text
