"""The WorkOrders API: creation with its lenient priority, reads, the filtered and paged list, the
count, start, completion by quantity with its refusals and cancellation, and the WorkOrder class."""

import re
import sqlite3

import pytest

import velmora_embedded as v

PRODUCT = "1a2b3c4d-0000-4000-8000-000000000001"
UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"
ZERO_QUANTITY = "Failed to complete work order: Validation error: Completed quantity must be greater than zero"


@pytest.fixture
def shop(tmp_path):
    path = str(tmp_path / "work_orders.db")
    commerce = v.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    yield commerce, db
    db.close()


def plant(db, count):
    """`count` work orders created one second apart, the last one newest."""
    db.executemany(
        "INSERT INTO manufacturing_work_orders (id, work_order_number, product_id, quantity_to_build, status,"
        " created_at, updated_at) VALUES (?, ?, ?, '1', ?, ?, ?)",
        [(f"00000000-0000-4000-8000-{i:012d}", f"WO-{i}", PRODUCT, "cancelled" if i % 10 == 0 else "planned",
          f"2024-01-01T{i // 3600:02d}:{i // 60 % 60:02d}:{i % 60:02d}+00:00",
          f"2024-01-01T{i // 3600:02d}:{i // 60 % 60:02d}:{i % 60:02d}+00:00") for i in range(count)])


def test_create_gives_a_planned_order(shop):
    commerce, db = shop
    wo = commerce.work_orders.create(PRODUCT, 10, notes="rush")
    assert (wo.product_id, wo.bom_id, wo.status, wo.priority, wo.quantity_to_build, wo.quantity_completed,
            wo.version) == (PRODUCT, None, "planned", "normal", 10.0, 0.0, 1)
    assert re.fullmatch(r"WO-\d{17}-[0-9a-f]{8}", wo.work_order_number)
    assert wo.created_at == wo.updated_at
    assert repr(wo) == f"WorkOrder(number='{wo.work_order_number}', status='planned', qty=0/10)"
    assert not hasattr(wo, "notes")
    assert db.execute("SELECT notes FROM manufacturing_work_orders").fetchone() == ("rush",)
    assert commerce.work_orders.get(wo.id.upper()).id == wo.id
    assert commerce.work_orders.get(UNKNOWN) is None


@pytest.mark.parametrize("given, stored", [
    ("HIGH", "high"), ("High", "high"), ("highest", "normal"), ("", "normal"), (" high", "normal"), (None, "normal"),
])
def test_create_maps_the_priority_leniently(shop, given, stored):
    commerce, _ = shop
    assert commerce.work_orders.create(PRODUCT, 1, priority=given).priority == stored


@pytest.mark.parametrize("args, text", [
    (("abc", float("nan")), "Invalid product UUID"),
    ((PRODUCT, float("nan"), "abc"), "Invalid BOM UUID"),
    ((PRODUCT, float("inf")), "Invalid quantity_to_build: expected a finite decimal value"),
    ((PRODUCT, 1e30), "Invalid quantity_to_build: expected a finite decimal value"),
])
def test_create_refusals(shop, args, text):
    commerce, db = shop
    with pytest.raises(ValueError) as e:
        commerce.work_orders.create(*args)
    assert str(e.value) == text
    with pytest.raises(TypeError):
        commerce.work_orders.create(PRODUCT, "10")
    assert db.execute("SELECT COUNT(*) FROM manufacturing_work_orders").fetchone() == (0,)


def test_an_unknown_bom_stores_nothing(shop):
    commerce, db = shop
    with pytest.raises(RuntimeError) as e:
        commerce.work_orders.create(PRODUCT, 1, bom_id=UNKNOWN)
    assert str(e.value) == "Failed to create work order: Database error: FOREIGN KEY constraint failed"
    assert db.execute("SELECT COUNT(*) FROM manufacturing_work_orders").fetchone() == (0,)


def test_quantities_keep_the_float_exactly(shop):
    commerce, db = shop
    wo = commerce.work_orders.create(PRODUCT, 0.1)
    assert wo.quantity_to_build == 0.1
    assert db.execute("SELECT quantity_to_build FROM manufacturing_work_orders").fetchone() == (
        "0.1000000000000000055511151231",)
    assert commerce.work_orders.create(PRODUCT, -5).quantity_to_build == -5.0


def test_completion_by_quantity(shop):
    commerce, db = shop
    wo = commerce.work_orders.create(PRODUCT, 10)
    four = commerce.work_orders.complete(wo.id, 4)
    assert (four.status, four.quantity_completed) == ("partially_completed", 4.0)
    assert repr(four).endswith("qty=4/10)")
    assert db.execute("SELECT actual_end FROM manufacturing_work_orders").fetchone() == (None,)
    assert commerce.work_orders.complete(wo.id, 6).status == "completed"
    more = commerce.work_orders.complete(wo.id, 3)
    assert (more.status, more.quantity_completed) == ("completed", 13.0)
    assert wo.status == "planned"
    half = commerce.work_orders.complete(commerce.work_orders.create(PRODUCT, 10).id, 2.5)
    assert repr(half).endswith("qty=2.5/10)")


@pytest.mark.parametrize("quantity", [0, -1, 1e-30])
@pytest.mark.parametrize("known", [True, False])
def test_completion_refuses_nothing_to_add(shop, quantity, known):
    commerce, _ = shop
    target = commerce.work_orders.create(PRODUCT, 10).id if known else UNKNOWN
    with pytest.raises(RuntimeError) as e:
        commerce.work_orders.complete(target, quantity)
    assert str(e.value) == ZERO_QUANTITY


def test_a_total_beyond_the_decimal_range_stores_nothing(shop):
    commerce, db = shop
    wo = commerce.work_orders.create(PRODUCT, 1)
    commerce.work_orders.complete(wo.id, 5e28)
    stored = db.execute("SELECT quantity_completed, updated_at FROM manufacturing_work_orders").fetchone()
    assert stored[0] == "49999999999999995716575428608"  # the float's own value
    with pytest.raises(RuntimeError) as e:
        commerce.work_orders.complete(wo.id, 5e28)
    assert str(e.value) == ("Failed to complete work order: Database error: "
                            "work_order.quantity_completed: decimal overflow")
    assert db.execute("SELECT quantity_completed, updated_at FROM manufacturing_work_orders").fetchone() == stored
    assert commerce.work_orders.get(wo.id).quantity_completed == 5e28


def test_status_steps_apply_in_any_status(shop):
    commerce, _ = shop
    wo = commerce.work_orders.create(PRODUCT, 1)
    assert commerce.work_orders.cancel(wo.id).status == "cancelled"
    assert commerce.work_orders.start(wo.id).status == "in_progress"
    assert commerce.work_orders.complete(wo.id, 1).status == "completed"
    assert commerce.work_orders.start(wo.id).status == "in_progress"
    commerce.work_orders.complete(wo.id, 1)
    assert commerce.work_orders.cancel(wo.id).status == "cancelled"
    for step, prefix in [(commerce.work_orders.start, "Failed to start work order: "),
                         (commerce.work_orders.cancel, "Failed to cancel work order: ")]:
        with pytest.raises(RuntimeError) as e:
            step(UNKNOWN)
        assert str(e.value) == prefix + "Record not found"
        with pytest.raises(ValueError) as e:
            step("abc")
        assert str(e.value) == "Invalid UUID"


def test_list_pages_newest_first(shop):
    commerce, db = shop
    plant(db, 600)
    page = commerce.work_orders.list()
    assert len(page) == 500
    assert page[0].work_order_number == "WO-599"
    assert [w.work_order_number for w in commerce.work_orders.list(offset=500)] == [
        f"WO-{i}" for i in range(99, -1, -1)]
    assert commerce.work_orders.list(limit=0) == []
    assert len(commerce.work_orders.list(status="CANCELED")) == 60
    assert len(commerce.work_orders.list(status="Cancelled", limit=5)) == 5
    assert commerce.work_orders.list(work_center_id="anything") == []
    assert commerce.work_orders.list(overdue_only=True) == []
    assert len(commerce.work_orders.list(overdue_only=False, limit=2000)) == 600
    assert commerce.work_orders.count() == 600


def test_list_caps_the_page_at_a_thousand(shop):
    commerce, db = shop
    plant(db, 1100)
    assert len(commerce.work_orders.list(limit=2000)) == 1000


@pytest.mark.parametrize("kwargs, exc, text", [
    ({"limit": -1}, OverflowError, "out of range integral type conversion attempted"),
    ({"offset": 2**32}, OverflowError, "out of range integral type conversion attempted"),
    ({"status": "paused"}, ValueError, "Invalid work order status: paused"),
    ({"priority": "highest"}, ValueError, "Invalid work order priority: highest"),
    ({"product_id": "bob"}, ValueError, "Invalid UUID for product_id"),
    ({"bom_id": "bob"}, ValueError, "Invalid UUID for bom_id"),
    ({"assigned_to": "bob"}, ValueError, "Invalid UUID for assigned_to"),
    ({"overdue_only": 1}, TypeError, None),
])
def test_list_refusals(shop, kwargs, exc, text):
    commerce, _ = shop
    with pytest.raises(exc) as e:
        commerce.work_orders.list(**kwargs)
    if text is not None:
        assert str(e.value) == text
