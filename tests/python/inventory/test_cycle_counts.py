"""The CycleCounts API over warehouses made through WarehouseApi: argument conversion and its
order, the status machine, recording, completion correcting location stock, listing, and the
input classes."""

import re
import sqlite3
import uuid

import pytest

import velmora_embedded as v

RFC3339 = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")
LOT = "6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab"


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "counts.db")


@pytest.fixture
def commerce(db_path):
    return v.Commerce(db_path)


@pytest.fixture
def site(commerce):
    """A warehouse with one location, as ints."""
    wh = commerce.warehouse.create_warehouse("W1", "Main")
    loc = commerce.warehouse.create_location(wh.id, "A-1")
    return int(wh.id), int(loc.id)


@pytest.fixture
def counts(commerce):
    return commerce.cycle_counts


def line(sku, expected, lot_id=None):
    return v.CycleCountLineInput(sku, expected, lot_id=lot_id)


def rec(sku, counted, lot_id=None):
    return v.RecordCycleCountLineInput(sku, counted, lot_id=lot_id)


def stock(db_path, location_id, sku, lot=""):
    with sqlite3.connect(db_path) as db:
        row = db.execute(
            "SELECT quantity_on_hand FROM location_inventory WHERE location_id = ? AND sku = ? AND lot_id = ?",
            (location_id, sku, lot),
        ).fetchone()
    return row[0] if row else None


def test_create_returns_a_draft_with_sorted_uncounted_lines(counts, site):
    wid, lid = site
    c = counts.create(wid, (line("B", "1"), line("A", "2", LOT), line("A", "10.50")), location_id=lid,
                      scheduled_date="2024-05-01T12:00:00+02:00", counted_by="")
    uuid.UUID(c.id)
    assert (c.warehouse_id, c.location_id, c.status, c.counted_by) == (wid, lid, "draft", "")
    assert c.scheduled_date == "2024-05-01T10:00:00+00:00"
    assert RFC3339.match(c.created_at) and c.created_at == c.updated_at and c.completed_at is None
    assert [(l.sku, l.lot_id, l.expected_quantity) for l in c.lines] == [
        ("A", None, "10.50"), ("A", LOT, "2"), ("B", None, "1")]
    assert all(l.counted_quantity is None and l.variance is None and l.cycle_count_id == c.id for l in c.lines)
    # Every read of `lines` is a new list of new objects with the same values.
    assert c.lines is not c.lines and c.lines[0] is not c.lines[0] and c.lines[0].id == c.lines[0].id


def test_a_full_count_corrects_location_stock_by_the_variances(counts, site, db_path):
    wid, lid = site
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO location_inventory (location_id, sku, quantity_on_hand) VALUES (?, 'A', '5')", (lid,))
    c = counts.create(wid, [line("A", "8"), line("B", "0")], location_id=lid, counted_by="sam")
    c = counts.start(c.id)
    assert c.status == "in_progress"
    c = counts.record_counts(c.id, [rec("A", "3"), rec("B", "5")])
    assert [(l.counted_quantity, l.variance) for l in c.lines] == [("3", "-5"), ("5", "5")]
    done = counts.complete(c.id)
    assert done.status == "completed" and done.completed_at == done.updated_at
    # Relative correction: 5 on hand moved by 3 - 8, not set to 3.
    assert stock(db_path, lid, "A") == "0"
    assert stock(db_path, lid, "B") == "5"
    with sqlite3.connect(db_path) as db:
        rows = db.execute("SELECT sku, quantity, lot_id, reason, reference_type, reference_id, performed_by "
                          "FROM inventory_movements ORDER BY sku").fetchall()
    assert rows == [("A", "-5", None, "Cycle count variance", "cycle_count", c.id, "sam"),
                    ("B", "5", None, "Cycle count variance", "cycle_count", c.id, "sam")]
    assert counts.get(c.id).status == "completed"


def test_a_refused_completion_keeps_the_count_in_progress(counts, site, db_path):
    wid, lid = site
    c = counts.start(counts.create(wid, [line("A", "10.50")], location_id=lid).id)
    c = counts.record_counts(c.id, [rec("A", "7")])
    assert c.lines[0].variance == "-3.50"
    with pytest.raises(RuntimeError) as e:
        counts.complete(c.id)
    assert str(e.value) == ("Failed to complete cycle count: Validation error: cycle count adjustment for sku A "
                            "would result in negative inventory")
    assert counts.get(c.id).status == "in_progress"
    assert stock(db_path, lid, "A") is None


@pytest.mark.parametrize(
    "method, prefix",
    [("start", "Failed to start cycle count: "), ("complete", "Failed to complete cycle count: "),
     ("cancel", "Failed to cancel cycle count: ")],
)
def test_unknown_ids_fail_with_the_method_prefix(counts, method, prefix):
    with pytest.raises(RuntimeError) as e:
        getattr(counts, method)(str(uuid.uuid4()))
    assert str(e.value) == prefix + "Record not found"


def test_get_of_an_unknown_id_is_none_and_bad_ids_are_value_errors(counts):
    assert counts.get(str(uuid.uuid4())) is None
    for call in (counts.get, counts.start, counts.complete, counts.cancel, lambda i: counts.record_counts(i, [])):
        with pytest.raises(ValueError) as e:
            call("nope")
        assert str(e.value) == "Invalid UUID"


def test_status_rules_reach_python_with_their_texts(counts, site):
    wid, _ = site
    c = counts.create(wid, [line("A", "1")])
    with pytest.raises(RuntimeError) as e:
        counts.record_counts(c.id, [rec("A", "1")])
    assert str(e.value) == ("Failed to record cycle counts: Validation error: counts can only be recorded on an "
                            "in_progress cycle count (status: draft)")
    cancelled = counts.cancel(c.id)
    assert cancelled.status == "cancelled" and cancelled.completed_at is None
    with pytest.raises(RuntimeError) as e:
        counts.start(c.id)
    assert str(e.value) == ("Failed to start cycle count: Validation error: cannot transition cycle count from "
                            "cancelled to in_progress")


@pytest.mark.parametrize(
    "kwargs, error",
    [
        (dict(warehouse_id=0, lines=[]), "Failed to create cycle count: Validation error: cycle count "
                                         "warehouse_id must be positive"),
        (dict(lines=[]), "Failed to create cycle count: Validation error: cycle count requires at least one line"),
        (dict(lines=[line("A", "1"), line("   ", "1")]),
         "Failed to create cycle count: Validation error: cycle count line 1 has an empty sku"),
    ],
)
def test_the_repository_checks_reach_python(counts, site, kwargs, error):
    kwargs.setdefault("warehouse_id", site[0])
    with pytest.raises(RuntimeError) as e:
        counts.create(**kwargs)
    assert str(e.value) == error


@pytest.mark.parametrize(
    "lines, error",
    [
        ([line("A", "1", lot_id="")], "Invalid lot_id UUID"),
        ([line("A", "ten")], "Invalid expected_quantity decimal"),
        # The lot of a line before its quantity, and the first bad line first.
        ([line("A", "ten", lot_id="x")], "Invalid lot_id UUID"),
        ([line("A", "ten"), line("B", "1", lot_id="x")], "Invalid expected_quantity decimal"),
    ],
)
def test_line_conversions_fail_in_sequence_order(counts, site, lines, error):
    with pytest.raises(ValueError) as e:
        counts.create(site[0], lines)
    assert str(e.value) == error


def test_record_conversions(counts, site):
    c = counts.start(counts.create(site[0], [line("A", "1")]).id)
    with pytest.raises(ValueError, match="^Invalid counted_quantity decimal$"):
        counts.record_counts(c.id, [rec("A", "1,5")])
    with pytest.raises(ValueError, match="^Invalid lot_id UUID$"):
        counts.record_counts(c.id, [rec("A", "1", lot_id="")])
    # An empty list only moves updated_at.
    assert counts.record_counts(c.id, []).lines[0].counted_quantity is None


def test_scheduled_date_must_be_a_timestamp(counts, site):
    with pytest.raises(ValueError) as e:
        counts.create(site[0], [line("A", "1")], scheduled_date="2024-05-01")
    assert str(e.value) == "Invalid scheduled_date RFC 3339 timestamp"


@pytest.mark.parametrize(
    "call",
    [
        lambda c, w: c.create(w, line("A", "1")),
        lambda c, w: c.create(w, "A"),
        lambda c, w: c.create(w, {"sku": "A"}),
        lambda c, w: c.create(w, [{"sku": "A", "expected_quantity": "1"}]),
        lambda c, w: c.create(w, [rec("A", "1")]),
        lambda c, w: c.create(str(w), [line("A", "1")]),
        lambda c, w: c.record_counts(str(uuid.uuid4()), [line("A", "1")]),
    ],
)
def test_argument_types_are_checked_first(counts, site, call):
    with pytest.raises(TypeError):
        call(counts, site[0])


def test_integer_ranges_overflow(counts, site):
    with pytest.raises(OverflowError):
        counts.create(2**31, [line("A", "1")])
    with pytest.raises(OverflowError):
        counts.list(limit=-1)


def test_list_filters_by_status_in_any_case(counts, site):
    wid, lid = site
    first = counts.create(wid, [line("A", "1")])
    second = counts.start(counts.create(wid, [line("A", "1")], location_id=lid).id)
    assert [c.id for c in counts.list()] == [second.id, first.id]
    assert [c.id for c in counts.list(status="IN_PROGRESS")] == [second.id]
    assert [c.id for c in counts.list(location_id=lid)] == [second.id]
    assert counts.list(warehouse_id=wid + 1) == []
    assert counts.list(limit=0) == []
    assert [len(c.lines) for c in counts.list(offset=1)] == [1]
    with pytest.raises(ValueError) as e:
        counts.list(status="canceled")
    assert str(e.value) == "Invalid cycle count status"


def test_input_classes_are_plain_holders_copied_at_the_call(counts, site):
    item = v.CycleCountLineInput("A", "2")
    assert (item.sku, item.expected_quantity, item.lot_id) == ("A", "2", None)
    item.lot_id = LOT
    item.lot_id = None
    with pytest.raises(TypeError):
        v.CycleCountLineInput("A", 2)
    with pytest.raises(TypeError):
        v.RecordCycleCountLineInput("A", 2.5)
    with pytest.raises(TypeError):
        item.expected_quantity = 3
    with pytest.raises(AttributeError):
        del item.sku
    # Nothing is checked until a method converts it.
    assert v.CycleCountLineInput("", "not a number", lot_id="x").expected_quantity == "not a number"
    c = counts.create(site[0], [item])
    item.sku = "Z"
    assert counts.get(c.id).lines[0].sku == "A"
    assert v.CycleCountLineInput.__text_signature__ == "(sku, expected_quantity, lot_id=None)"
    assert v.CycleCountLine.variance.__doc__ == "Exact decimal string: counted_quantity - expected_quantity"
