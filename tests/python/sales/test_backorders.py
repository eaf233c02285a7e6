"""The BackorderApi on a real database file: automatic backorders of a short order served and
cancelled, exact float quantities, the priority order of the list, the summary over open
backorders, the overdue list, and the refusals with their exact texts."""

import datetime
import math
import re
import uuid

import pytest

import velmora_embedded as v

# The database file, the engine over it, a plain connection beside it, a customer row and
# stock at location 1 are set up as the orders tests do.
from test_orders import commerce, customer, db, db_path, stock  # noqa: F401

NUMBER = re.compile(r"^BO-(\d{8})-[0-9A-F]{12}$")


@pytest.fixture
def api(commerce):
    return commerce.backorder


def new_ids():
    return str(uuid.uuid4()), str(uuid.uuid4())


def stored(db, backorder_id):
    return db.execute(
        "SELECT quantity_fulfilled, quantity_remaining, status FROM backorders WHERE id = ?", (backorder_id,)
    ).fetchone()


def test_a_short_order_is_backordered_served_and_then_closed(commerce, api, db, customer):
    stock(db, "SKU-1", "3")
    order = commerce.orders.create(customer, [v.CreateOrderItemInput("SKU-1", "Widget", 5, 10.0)])
    [bo] = api.list_backorders()
    today = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%d")
    assert NUMBER.match(bo.backorder_number).group(1) == today
    assert (bo.order_id, bo.customer_id, bo.sku) == (order.id, customer, "SKU-1")
    assert (bo.quantity_ordered, bo.quantity_remaining, bo.status, bo.priority) == (2.0, 2.0, "Pending", "Normal")

    first = api.fulfill_backorder(bo.id, 1)
    assert (first.quantity_fulfilled, first.quantity_remaining, first.status) == (1.0, 1.0, "PartiallyFulfilled")
    assert bo.status == "Pending"  # the earlier snapshot does not change
    with pytest.raises(RuntimeError) as e:
        api.fulfill_backorder(bo.id, 4.5)
    assert str(e.value) == "Validation error: Cannot fulfill 4.5 - only 1 remaining"
    last = api.fulfill_backorder(bo.id, 1.0)
    assert (last.quantity_remaining, last.status) == (0.0, "Fulfilled")
    with pytest.raises(RuntimeError) as e:
        api.fulfill_backorder(bo.id, 1)
    assert str(e.value) == "Validation error: Backorder cannot be fulfilled"
    history = db.execute(
        "SELECT quantity, source_type FROM backorder_fulfillments WHERE backorder_id = ? ORDER BY fulfilled_at",
        (bo.id,),
    ).fetchall()
    assert history == [("1", "inventory"), ("1", "inventory")]


def test_a_fulfilment_whose_backorder_does_not_read_back_stores_nothing_each_time(commerce, api, db, customer):
    stock(db, "SKU-1", "0")
    commerce.orders.create(customer, [v.CreateOrderItemInput("SKU-1", "Widget", 5, 10.0)])
    [bo] = api.list_backorders()
    db.execute("UPDATE backorders SET priority = 'urgent' WHERE id = ?", (bo.id,))
    for _ in range(2):  # a caller who retries after the error must not fulfil twice
        with pytest.raises(RuntimeError) as e:
            api.fulfill_backorder(bo.id, 2)
        assert str(e.value) == (
            "Database error: Conversion error from type Text at index: 0, Invalid "
            "velmora_core::models::backorder::BackorderPriority for backorder.priority: 'urgent' - Matching variant "
            "not found")
    assert stored(db, bo.id) == ("0", "5", "pending")
    assert db.execute("SELECT COUNT(*) FROM backorder_fulfillments").fetchone() == (0,)


def test_cancelling_the_order_cancels_its_backorder(commerce, api, db, customer):
    stock(db, "SKU-1", "1")
    order = commerce.orders.create(customer, [v.CreateOrderItemInput("SKU-1", "Widget", 4, 10.0)])
    commerce.orders.cancel(order.id)
    assert [b.status for b in api.list_backorders()] == ["Cancelled"]


def test_exact_quantities_keep_their_scale_and_float_digits(api, db):
    order_id, customer_id = new_ids()
    whole = api.create_backorder(order_id, customer_id, "S", 3.0)
    done = api.fulfill_backorder(whole.id, 3.0)
    assert done.status == "Fulfilled"
    assert stored(db, whole.id) == ("3", "0", "fulfilled")
    db.execute("UPDATE backorders SET quantity_remaining = '3.00', status = 'pending', quantity_fulfilled = '0' "
               "WHERE id = ?", (whole.id,))
    api.fulfill_backorder(whole.id, 3.0)
    assert stored(db, whole.id)[1] == "0.00"

    thin = api.create_backorder(order_id, customer_id, "S", 0.3)
    api.fulfill_backorder(thin.id, 0.1)
    left = api.fulfill_backorder(thin.id, 0.1)
    assert stored(db, thin.id)[1] == "0.0999999999999999777955395074"
    assert left.quantity_remaining == 0.09999999999999998
    with pytest.raises(RuntimeError) as e:
        api.fulfill_backorder(thin.id, 0.1)
    assert str(e.value) == ("Validation error: Cannot fulfill 0.1000000000000000055511151231"
                            " - only 0.0999999999999999777955395074 remaining")


@pytest.mark.parametrize("quantity", [0, -1, 0.0])
def test_a_quantity_of_zero_or_less_is_refused(api, quantity):
    bo = api.create_backorder(*new_ids(), "S", 2)
    with pytest.raises(RuntimeError) as e:
        api.fulfill_backorder(bo.id, quantity)
    assert str(e.value) == "Validation error: Fulfillment quantity must be greater than zero"


@pytest.mark.parametrize("priority, shown", [(None, "Normal"), ("HIGH", "High"), ("urgent", "Normal"),
                                             ("", "Normal"), ("critical", "Critical")])
def test_priority_text_is_read_loosely(api, priority, shown):
    bo = api.create_backorder(*new_ids(), "S", 5, priority)
    assert (bo.status, bo.priority, bo.quantity_ordered) == ("Pending", shown, 5.0)


def test_argument_refusals_come_in_argument_order(api):
    good = str(uuid.uuid4())
    cases = [
        (("abc", "abc", "S", float("nan")), "Invalid order UUID"),
        ((good, "abc", "S", float("nan")), "Invalid customer UUID"),
        ((good, good, "S", float("nan")), "Invalid quantity: expected a finite decimal value"),
        ((good, good, "S", math.inf), "Invalid quantity: expected a finite decimal value"),
        ((good, good, "S", 8e28), "Invalid quantity: expected a finite decimal value"),
    ]
    for args, message in cases:
        with pytest.raises(ValueError) as e:
            api.create_backorder(*args)
        assert str(e.value) == message
    with pytest.raises(ValueError, match="^Invalid UUID$"):
        api.get_backorder("abc")
    with pytest.raises(TypeError):
        api.create_backorder(good, good, 5, 1.0)


def test_ids_in_any_form_read_back_lower_case_and_unknown_ids(commerce, api):
    raw = uuid.uuid4()
    bo = api.create_backorder("{" + str(raw).upper() + "}", "urn:uuid:" + str(uuid.uuid4()), "S", 1)
    assert bo.order_id == str(raw)
    other = commerce.backorder
    assert other is not api and other.get_backorder(bo.id.upper()).id == bo.id
    assert api.get_backorder(str(uuid.uuid4())) is None
    with pytest.raises(RuntimeError) as e:
        api.cancel_backorder(str(uuid.uuid4()))
    assert str(e.value) == "Record not found"
    with pytest.raises(AttributeError):
        bo.status = "Fulfilled"


def test_list_orders_by_priority_then_age(commerce, api, db):
    assert api.list_backorders() == []
    made = {}
    for i, p in enumerate(["low", "normal", "critical", "high", "critical"]):
        made[i] = api.create_backorder(*new_ids(), f"S{i}", 1, p).id
        db.execute("UPDATE backorders SET created_at = ? WHERE id = ?", (f"2024-01-0{9 - i}T00:00:00+00:00", made[i]))
    listed = [b.id for b in commerce.backorder.list_backorders()]
    assert listed == [made[4], made[2], made[3], made[1], made[0]]


def test_summary_counts_open_backorders_only(api, db):
    empty = api.get_summary()
    assert (empty.total_backorders, empty.total_quantity, empty.critical_count, empty.overdue_count) == (0, 0.0, 0, 0)
    rows = [("critical", "5", "pending"), ("normal", "2.5", "allocated"), ("high", "1", "partially_fulfilled"),
            ("low", "9", "fulfilled")]
    for priority, remaining, status in rows:
        bo = api.create_backorder(*new_ids(), "S", 10, priority)
        db.execute("UPDATE backorders SET quantity_remaining = ?, status = ? WHERE id = ?", (remaining, status, bo.id))
    s = api.get_summary()
    assert (s.total_backorders, s.total_quantity, s.critical_count, s.overdue_count) == (3, 8.5, 1, 0)
    odd = api.create_backorder(*new_ids(), "S", 1)
    db.execute("UPDATE backorders SET status = 'CANCELLED' WHERE id = ?", (odd.id,))
    assert api.get_summary().total_backorders == 4


def test_overdue_lists_open_late_backorders_earliest_first(api, db):
    now = datetime.datetime.now(datetime.timezone.utc)
    def at(hours):
        return (now + datetime.timedelta(hours=hours)).strftime("%Y-%m-%dT%H:%M:%S+00:00")
    made = []
    for expected, status in [(at(-1), "pending"), (at(-3), "ready_to_ship"), (at(1), "pending"), (None, "pending"),
                             (at(-2), "fulfilled")]:
        bo = api.create_backorder(*new_ids(), "S", 1)
        db.execute("UPDATE backorders SET expected_date = ?, status = ? WHERE id = ?", (expected, status, bo.id))
        made.append(bo.id)
    assert [b.id for b in api.get_overdue_backorders()] == [made[1], made[0]]
    assert api.get_summary().overdue_count == 2


def test_cancel_releases_only_reserved_allocations(api, db):
    bo = api.create_backorder(*new_ids(), "S", 2)
    for status in ("reserved", "confirmed"):
        db.execute(
            "INSERT INTO backorder_allocations (id, backorder_id, sku, quantity, status, allocated_at) "
            "VALUES (?, ?, 'S', '1', ?, '2024-01-01T00:00:00+00:00')", (str(uuid.uuid4()), bo.id, status))
    assert api.cancel_backorder(bo.id).status == "Cancelled"
    statuses = sorted(r[0] for r in db.execute("SELECT status FROM backorder_allocations"))
    assert statuses == ["confirmed", "released"]
