# The `IntegrationFieldMappings` API: transforms parsed when used, all-or-nothing bulk
# creation, bulk deletion counts, list order, distinct groups, the patch and argument errors.
import sqlite3

import pytest

UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def velmora():
    import velmora_embedded

    return velmora_embedded


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "field_mappings.db")


@pytest.fixture
def fields(velmora, db_path):
    return velmora.Commerce(db_path).integration_field_mappings


def failure(call, kind=RuntimeError):
    with pytest.raises(kind) as e:
        call()
    return str(e.value)


def test_create_defaults_and_transform_words(fields):
    assert fields.is_supported() is True
    m = fields.create("acct", "g1", "order.id", "external_id")
    assert (m.template, m.transform, m.fallback, m.is_active) == (None, "none", None, True)
    assert m.created_at == m.updated_at
    assert fields.create("acct", "g1", "a", "b", transform="TRIM").transform == "trim"
    empty = fields.create("", "", "", "", template="", fallback="")
    assert (empty.integration_account, empty.template, empty.fallback) == ("", "", "")
    assert fields.get(m.id).destination_field == "external_id"
    assert fields.get(UNKNOWN) is None
    assert failure(lambda: fields.create("acct", "g1", "x", "y", transform="trim "), ValueError) == (
        "Invalid field transform: trim ")
    assert len(fields.list()) == 3


def test_bulk_create_is_all_or_nothing(velmora, fields):
    good = velmora.NewIntegrationFieldMapping("acct", "g1", "a", "A")
    bad = velmora.NewIntegrationFieldMapping("acct", "g1", "b", "B", transform="trim ")
    assert failure(lambda: fields.bulk_create([good, bad]), ValueError) == "Invalid field transform: trim "
    assert fields.list() == []

    bad.transform = "Uppercase"
    assert fields.bulk_create([good, bad, good]) == 3
    rows = fields.list()
    assert len({r.created_at for r in rows}) == 1
    assert [r.transform for r in rows] == ["none", "none", "uppercase"]
    good.destination_field = "changed"
    assert all(r.destination_field != "changed" for r in fields.list())
    assert fields.bulk_create([]) == 0
    for wrong in ("abc", [{"integration_account": "acct"}]):
        with pytest.raises(TypeError):
            fields.bulk_create(wrong)
    with pytest.raises(TypeError):
        velmora.NewIntegrationFieldMapping(None, "g", "s", "d")


def test_list_order_groups_and_filters(fields):
    fields.create("acct", "g2", "b", "x")
    fields.create("acct", "g1", "order.id", "x")
    fields.create("acct", "g1", "a", "x")
    inactive = fields.create("acct", "g3", "c", "x")
    fields.create("other", "g9", "c", "x")
    fields.update(inactive.id, is_active=False)
    assert [m.source_field for m in fields.list(mapping_group="g1")] == ["a", "order.id"]
    assert [m.source_field for m in fields.list(integration_account="acct", is_active=True)] == ["a", "order.id", "b"]
    assert [m.id for m in fields.list(is_active=False)] == [inactive.id]
    assert fields.distinct_groups("acct") == ["g1", "g2", "g3"]
    assert fields.distinct_groups("nobody") == []
    assert fields.list(limit=0) == []


def test_bulk_delete_counts_rows(fields):
    a = fields.create("acct", "g", "a", "x")
    b = fields.create("acct", "g", "b", "x")
    assert fields.bulk_delete([a.id, a.id, UNKNOWN]) == 1
    assert failure(lambda: fields.bulk_delete([b.id, "nope"]), ValueError).startswith(
        "Invalid integration_field_mapping UUID: ")
    assert fields.get(b.id) is not None
    assert fields.bulk_delete([]) == 0
    assert fields.delete(b.id) is None
    assert fields.delete(b.id) is None
    assert fields.get(b.id) is None


def test_update_patch_and_not_found(fields):
    m = fields.create("acct", "g", "a", "x", template="t", fallback="f")
    same = fields.update(m.id)
    assert (same.destination_field, same.template, same.fallback, same.transform) == ("x", "t", "f", "none")
    changed = fields.update(m.id, destination_field="y", template="", transform="LOWERCASE", fallback="g",
                            is_active=False)
    assert (changed.destination_field, changed.template, changed.transform, changed.fallback, changed.is_active) == (
        "y", "", "lowercase", "g", False)
    assert changed.created_at == m.created_at
    assert failure(lambda: fields.update(UNKNOWN)) == "Failed to update integration field mapping: Record not found"
    assert failure(lambda: fields.update(m.id, transform="upper"), ValueError) == "Invalid field transform: upper"


def test_stored_transform_words(fields, db_path):
    m = fields.create("acct", "g", "a", "x")
    with sqlite3.connect(db_path) as raw:
        raw.execute("UPDATE integration_field_mappings SET transform = 'TRIM' WHERE id = ?", (m.id,))
    assert fields.get(m.id).transform == "trim"
    with sqlite3.connect(db_path) as raw:
        raw.execute("UPDATE integration_field_mappings SET transform = 'strip' WHERE id = ?", (m.id,))
    assert failure(lambda: fields.get(m.id)) == (
        "Failed to get integration field mapping: Database error: Conversion error from type Text at index: 0, "
        "Invalid velmora_core::models::integration_field_mapping::FieldTransform for ifm.transform: 'strip' - "
        "Matching variant not found")


@pytest.mark.parametrize("call, kind", [
    (lambda f: f.get("nope"), ValueError),
    (lambda f: f.list(is_active=1), TypeError),
    (lambda f: f.list(limit=-1), OverflowError),
    (lambda f: f.bulk_delete("abc"), TypeError),
    (lambda f: f.bulk_delete([1]), TypeError),
])
def test_argument_errors(fields, call, kind):
    failure(lambda: call(fields), kind)
