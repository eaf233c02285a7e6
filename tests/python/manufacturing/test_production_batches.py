"""ProductionBatches: creation with its work order list kept as given, the partial update with
any status, the list merge and removal, and the prefixed failure texts."""

import re
import sqlite3

import pytest

import velmora_embedded as v

A = "11111111-1111-4111-8111-111111111111"
B = "22222222-2222-4222-8222-222222222222"
X = "99999999-9999-4999-8999-999999999999"
UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"
TIME = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00"


@pytest.fixture
def shop(tmp_path):
    path = str(tmp_path / "batches.db")
    commerce = v.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    yield commerce.production_batches, db
    db.close()


def test_a_new_batch_is_planned_with_nothing_else_set(shop):
    batches, db = shop
    assert batches.is_supported() is True
    b = batches.create("B1")
    assert (b.name, b.status, b.vendor_id, b.notes, b.scheduled_start, b.scheduled_end, b.work_order_ids) == (
        "B1", "planned", None, None, None, None, [])
    assert b.created_at == b.updated_at and re.fullmatch(TIME, b.created_at)
    assert db.execute("SELECT work_order_ids, status FROM production_batches").fetchone() == ("[]", "planned")
    assert batches.create("").name == ""


def test_the_work_order_list_keeps_duplicates_in_lower_case(shop):
    batches, db = shop
    b = batches.create("B1", work_order_ids=[A, A.upper(), "{" + B.upper() + "}"])
    assert b.work_order_ids == [A, A, B]
    assert db.execute("SELECT work_order_ids FROM production_batches").fetchone() == (f'["{A}","{A}","{B}"]',)
    # Each read builds a new list.
    b.work_order_ids.append(X)
    assert b.work_order_ids == [A, A, B]


def test_add_appends_only_new_ids_and_remove_takes_every_occurrence(shop):
    batches, _ = shop
    b = batches.create("B1", work_order_ids=[A, A])
    added = batches.add_work_orders(b.id, [B, X, B])
    assert added.work_order_ids == [A, A, B, X]
    assert added.updated_at >= b.updated_at
    assert batches.remove_work_order(b.id, A).work_order_ids == [B, X]
    assert batches.remove_work_order(b.id, UNKNOWN).work_order_ids == [B, X]
    assert batches.add_work_orders(b.id, ()).work_order_ids == [B, X]


@pytest.mark.parametrize("call, message", [
    (lambda p: p.create("B1", work_order_ids=[A, "x"]), "Invalid work_order UUID"),
    (lambda p: p.create("B1", vendor_id=""), "Invalid vendor_id UUID"),
    (lambda p: p.create("B1", scheduled_start="2025-01-01"), "Invalid scheduled_start RFC 3339 timestamp"),
    (lambda p: p.create("B1", scheduled_end="soon"), "Invalid scheduled_end RFC 3339 timestamp"),
    (lambda p: p.get("abc"), "Invalid production batch UUID"),
    (lambda p: p.update(UNKNOWN, status="canceled"), "Invalid production batch status"),
    (lambda p: p.list(status="done"), "Invalid production batch status"),
    (lambda p: p.list(vendor_id="v"), "Invalid vendor_id UUID"),
    # The batch id is converted before the work order id.
    (lambda p: p.remove_work_order("abc", "x"), "Invalid production batch UUID"),
    (lambda p: p.add_work_orders(UNKNOWN, ["x"]), "Invalid work_order UUID"),
])
def test_bad_arguments_raise_value_errors_and_write_nothing(shop, call, message):
    batches, db = shop
    with pytest.raises(ValueError) as e:
        call(batches)
    assert str(e.value) == message
    assert db.execute("SELECT COUNT(*) FROM production_batches").fetchone() == (0,)


def test_a_str_is_no_work_order_list_and_limits_are_unsigned(shop):
    batches, _ = shop
    with pytest.raises(TypeError):
        batches.create("B1", work_order_ids="x")
    with pytest.raises(TypeError):
        batches.add_work_orders(UNKNOWN, A)
    with pytest.raises(OverflowError):
        batches.list(limit=-1)


def test_schedule_offsets_are_stored_in_utc(shop):
    batches, db = shop
    b = batches.create("B1", scheduled_start="2025-01-01T08:00:00+02:00", scheduled_end="2025-01-02T08:00:00.250Z")
    assert (b.scheduled_start, b.scheduled_end) == ("2025-01-01T06:00:00+00:00", "2025-01-02T08:00:00.250+00:00")
    assert db.execute("SELECT scheduled_start FROM production_batches").fetchone() == ("2025-01-01T06:00:00+00:00",)


def test_update_replaces_present_fields_and_allows_any_status(shop):
    batches, _ = shop
    b = batches.create("B1", vendor_id=A, notes="n")
    done = batches.update(b.id, status="COMPLETED")
    assert (done.status, done.vendor_id, done.notes) == ("completed", A, "n")
    again = batches.update(b.id, status="planned", name="B2", vendor_id=None)
    assert (again.status, again.name, again.vendor_id) == ("planned", "B2", A)
    same = batches.update(b.id)
    assert (same.name, same.status, same.created_at) == ("B2", "planned", b.created_at)


@pytest.mark.parametrize("call, message", [
    (lambda p: p.update(UNKNOWN, name="n"), "Failed to update production batch: Record not found"),
    (lambda p: p.add_work_orders(UNKNOWN, [A]), "Failed to add work orders: Record not found"),
    (lambda p: p.remove_work_order(UNKNOWN, A), "Failed to remove work order: Record not found"),
])
def test_writes_on_a_missing_batch_fail_with_their_prefix(shop, call, message):
    batches, db = shop
    with pytest.raises(RuntimeError) as e:
        call(batches)
    assert str(e.value) == message
    assert db.execute("SELECT COUNT(*) FROM production_batches").fetchone() == (0,)


def test_get_delete_and_an_unreadable_row(shop):
    batches, db = shop
    b = batches.create("B1")
    assert batches.get(b.id.upper()).id == b.id
    assert batches.get(UNKNOWN) is None
    assert batches.delete(b.id) is None and batches.delete(b.id) is None
    assert batches.get(b.id) is None
    db.execute("INSERT INTO production_batches (id, name, status) VALUES (?, 'bad', 'canceled')", (A,))
    with pytest.raises(RuntimeError) as e:
        batches.get(A)
    assert str(e.value) == (
        "Failed to get production batch: Database error: Conversion error from type Text at index: 0, Invalid "
        "velmora_core::models::production_batch::ProductionBatchStatus for production_batch.status: 'canceled' - "
        "Matching variant not found")
    with pytest.raises(RuntimeError):
        batches.list()


def test_list_filters_pages_newest_first(shop):
    batches, db = shop
    for i in range(3):
        db.execute("INSERT INTO production_batches (id, name, status, vendor_id, created_at) VALUES (?, ?, ?, ?, ?)",
                   (f"0000000{i}-0000-4000-8000-000000000000", f"b{i}", "in_progress" if i else "planned",
                    A if i == 2 else None, f"2025-01-0{i + 1}T00:00:00+00:00"))
    assert [b.name for b in batches.list()] == ["b2", "b1", "b0"]
    assert [b.name for b in batches.list(status="IN_PROGRESS")] == ["b2", "b1"]
    assert [b.name for b in batches.list(status="in_progress", vendor_id=A)] == ["b2"]
    assert [b.name for b in batches.list(limit=1, offset=1)] == ["b1"]
    assert [b.name for b in batches.list(offset=2)] == ["b0"]
    assert batches.list(limit=0) == []
