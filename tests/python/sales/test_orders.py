"""The Orders API on a real database file: creation with reservations and automatic backorders,
line totals, the status machine through update_status, ship and cancel, creation failures with
their exact texts, reads and listing, and the order data and input classes."""

import math
import re
import sqlite3
import uuid

import pytest

import velmora_embedded as v

RFC3339 = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")
UUID_TEXT = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "orders.db")


@pytest.fixture
def commerce(db_path):
    return v.Commerce(db_path)


@pytest.fixture
def orders(commerce):
    return commerce.orders


@pytest.fixture
def db(commerce, db_path):
    """A plain connection beside the engine's, for setting up rows and looking at them."""
    conn = sqlite3.connect(db_path, isolation_level=None)
    yield conn
    conn.close()


@pytest.fixture
def customer(db):
    cid = str(uuid.uuid4())
    db.execute(
        "INSERT INTO customers (id, email, first_name, last_name) VALUES (?, ?, 'A', 'B')", (cid, f"{cid}@example.com")
    )
    return cid


def stock(db, sku, available):
    """An inventory item with `available` units at location 1."""
    db.execute(
        "INSERT INTO inventory_items (sku, name, created_at, updated_at) VALUES (?, 'x', ?, ?)",
        (sku, "2024-01-01T00:00:00+00:00", "2024-01-01T00:00:00+00:00"),
    )
    (item_id,) = db.execute("SELECT id FROM inventory_items WHERE sku = ?", (sku,)).fetchone()
    db.execute(
        "INSERT INTO inventory_balances (item_id, location_id, quantity_on_hand, quantity_allocated, "
        "quantity_available, updated_at) VALUES (?, 1, ?, '0', ?, '2024-01-01T00:00:00+00:00')",
        (item_id, available, available),
    )
    return item_id


def balance(db, item_id):
    return db.execute(
        "SELECT quantity_allocated, quantity_available FROM inventory_balances WHERE item_id = ? AND location_id = 1",
        (item_id,),
    ).fetchone()


def reservations(db, order_id):
    return db.execute(
        "SELECT quantity, status FROM inventory_reservations WHERE reference_type = 'order' AND reference_id = ? "
        "ORDER BY created_at, rowid",
        (order_id,),
    ).fetchall()


def backorders(db, order_id):
    return db.execute(
        "SELECT order_line_id, quantity_ordered, quantity_fulfilled, quantity_remaining, status, priority, notes "
        "FROM backorders WHERE order_id = ? ORDER BY created_at, rowid",
        (order_id,),
    ).fetchall()


def item(sku="SKU-1", quantity=1, price=10.0, **kw):
    return v.CreateOrderItemInput(sku, "Widget", quantity, price, **kw)


def counts(db):
    return [db.execute(f"SELECT COUNT(*) FROM {t}").fetchone()[0] for t in
            ("orders", "order_items", "inventory_reservations", "backorders")]


# ---- Creation with stock ---------------------------------------------------------------------


def test_shortfall_reserves_what_is_there_and_backorders_the_rest_and_cancel_releases_once(orders, db, customer):
    item_id = stock(db, "SKU-1", "2")
    order = orders.create(customer, [item("SKU-1", 5)])
    assert balance(db, item_id) == ("2", "0")
    assert reservations(db, order.id) == [("2", "pending")]
    assert backorders(db, order.id) == [
        (order.items[0].id, "3", "0", "3", "pending", "normal", "Auto backorder: insufficient stock")
    ]

    first = orders.cancel(order.id)
    assert (first.status, first.version) == ("cancelled", 2)
    assert balance(db, item_id) == ("0", "2")
    assert reservations(db, order.id) == [("2", "released")]
    assert [b[4] for b in backorders(db, order.id)] == ["cancelled"]

    second = orders.cancel(order.id)
    assert (second.status, second.version) == ("cancelled", 3)
    assert balance(db, item_id) == ("0", "2")


def test_two_lines_of_one_sku_share_limited_stock(orders, db, customer):
    item_id = stock(db, "SKU-1", "4")
    order = orders.create(customer, [item("SKU-1", 3), item("SKU-1", 3)])
    assert reservations(db, order.id) == [("3", "pending"), ("1", "pending")]
    assert [(b[0], b[1]) for b in backorders(db, order.id)] == [(order.items[1].id, "2")]
    assert balance(db, item_id) == ("4", "0")


def test_unknown_skus_and_covered_lines_get_no_backorder(orders, db, customer):
    stock(db, "SKU-1", "10")
    order = orders.create(customer, [item("SKU-1", 3), item("NO-STOCK-ITEM", 7)])
    assert reservations(db, order.id) == [("3", "pending")]
    assert backorders(db, order.id) == []


# ---- Totals ------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "quantity, price, stored, shown",
    [
        # Exact halves in binary: to even, not up.
        (1, 0.125, "0.12", 0.12),
        (1, 0.375, "0.38", 0.38),
        # 0.1 is stored with its binary tail; a hundred of them come to 10.00, not 10.0000000000000005...
        (100, 0.1, "10.00", 10.0),
        (2, 10, "20", 20.0),
    ],
)
def test_line_totals_round_half_even_to_two_places(orders, db, customer, quantity, price, stored, shown):
    order = orders.create(customer, [item(quantity=quantity, price=price)])
    assert db.execute("SELECT total FROM order_items").fetchone()[0] == stored
    assert db.execute("SELECT total_amount FROM orders").fetchone()[0] == stored
    assert order.items[0].total == shown
    assert order.total_amount == shown


def test_a_float_price_is_stored_with_its_binary_value_and_reads_back_as_given(orders, db, customer):
    order = orders.create(customer, [item(price=0.1)])
    assert db.execute("SELECT unit_price FROM order_items").fetchone()[0] == "0.1000000000000000055511151231"
    assert order.items[0].unit_price == 0.1
    assert orders.get(order.id).items[0].unit_price == 0.1


def test_a_typical_price_reads_back_unchanged(orders, db, customer):
    order = orders.create(customer, [item(price=19.99)])
    assert db.execute("SELECT unit_price FROM order_items").fetchone()[0] == "19.98999999999999843680598132"
    assert order.items[0].unit_price == 19.99


# ---- The status machine --------------------------------------------------------------------------


def test_ship_walks_up_to_processing_without_making_a_tracking_number(orders, customer):
    order = orders.create(customer, [item()])
    shipped = orders.ship(order.id)
    assert (shipped.status, shipped.version, shipped.tracking_number) == ("shipped", 4, None)
    # Shipping a shipped order again succeeds and takes the number given.
    again = orders.ship(order.id, tracking_number="1Z999")
    assert (again.status, again.version, again.tracking_number) == ("shipped", 5, "1Z999")


def test_update_status_shipped_makes_an_auto_tracking_number(orders, customer):
    order = orders.create(customer, [item()])
    orders.update_status(order.id, "confirmed")
    orders.update_status(order.id, "Processing")
    shipped = orders.update_status(order.id, "SHIPPED")
    assert shipped.status == "shipped"
    assert shipped.tracking_number == "AUTO-" + order.id


def test_ship_confirms_the_reservations(orders, db, customer):
    stock(db, "SKU-1", "5")
    order = orders.create(customer, [item("SKU-1", 2)])
    orders.ship(order.id)
    assert reservations(db, order.id) == [("2", "confirmed")]


@pytest.mark.parametrize(
    "steps, action, message",
    [
        ([], lambda o, i: o.update_status(i, "processing"),
         "Failed to update order: Invalid order status transition from pending to processing"),
        (["confirmed", "processing", "shipped"], lambda o, i: o.update_status(i, "refunded"),
         "Failed to update order: Invalid order status transition from shipped to refunded"),
        (["confirmed", "processing", "shipped"], lambda o, i: o.cancel(i),
         "Failed to cancel order: Order cannot be cancelled in status: shipped"),
        (["confirmed", "processing", "shipped", "delivered", "refunded"], lambda o, i: o.cancel(i),
         "Failed to cancel order: Order cannot be cancelled in status: refunded"),
        (["confirmed", "processing", "shipped", "delivered"], lambda o, i: o.ship(i),
         "Failed to ship order: Invalid order status transition from delivered to shipped"),
        (["cancelled"], lambda o, i: o.ship(i),
         "Failed to ship order: Invalid order status transition from cancelled to shipped"),
    ],
)
def test_refused_transitions_name_both_statuses(orders, customer, steps, action, message):
    order = orders.create(customer, [item()])
    for status in steps:
        orders.update_status(order.id, status)
    before = orders.get(order.id)
    with pytest.raises(RuntimeError) as exc:
        action(orders, order.id)
    assert str(exc.value) == message
    after = orders.get(order.id)
    assert (after.status, after.version) == (before.status, before.version)


def test_refund_through_update_status_marks_the_payment_refunded(orders, customer):
    order = orders.create(customer, [item()])
    for status in ["confirmed", "processing", "shipped", "delivered"]:
        orders.update_status(order.id, status)
    refunded = orders.update_status(order.id, "refunded")
    assert (refunded.status, refunded.payment_status) == ("refunded", "refunded")


@pytest.mark.parametrize(
    "order_id, status, exc_type, message",
    [
        ("123", "nonsense", ValueError, "Invalid UUID"),
        (None, "canceled", ValueError, "Invalid status: canceled"),
        (None, " pending", ValueError, "Invalid status:  pending"),
    ],
)
def test_update_status_refusals(orders, customer, order_id, status, exc_type, message):
    order = orders.create(customer, [item()])
    with pytest.raises(exc_type) as exc:
        orders.update_status(order_id or order.id, status)
    assert str(exc.value) == message


@pytest.mark.parametrize(
    "method, prefix",
    [
        (lambda o, i: o.ship(i), "Failed to ship order: "),
        (lambda o, i: o.cancel(i), "Failed to cancel order: "),
        (lambda o, i: o.update_status(i, "confirmed"), "Failed to update order: "),
    ],
)
def test_status_operations_on_an_unknown_order(orders, method, prefix):
    missing = str(uuid.uuid4())
    with pytest.raises(RuntimeError) as exc:
        method(orders, missing)
    assert str(exc.value) == prefix + "Order not found: " + missing


# ---- Creation failures ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "make_args, exc_type, message",
    [
        (lambda c: (c, []), RuntimeError,
         "Failed to create order: Validation error: Order must have at least one item"),
        (lambda c: (str(uuid.UUID(int=0)), [item()]), RuntimeError,
         "Failed to create order: Invalid input: order.customer_id - cannot be nil"),
        (lambda c: (str(uuid.uuid4()), [item()]), RuntimeError,
         "Failed to create order: Validation error: FOREIGN KEY constraint failed"),
        (lambda c: ("not-a-uuid", [item()]), ValueError, "Invalid customer UUID"),
        (lambda c: (c, [item(quantity=0)]), RuntimeError,
         "Failed to create order: Invalid input: order_item.quantity - must be greater than zero"),
        (lambda c: (c, [item(price=-1.0)]), RuntimeError, "Failed to create order: Validation error: Price cannot be negative"),
        (lambda c: (c, [item(sku=" ")]), RuntimeError, "Failed to create order: Validation error: SKU cannot be empty"),
        (lambda c: (c, [item(), item(price=math.nan)]), ValueError, "Invalid unit_price: expected a finite decimal value"),
        (lambda c: (c, [item(price=math.inf)]), ValueError, "Invalid unit_price: expected a finite decimal value"),
        (lambda c: (c, [item(price=1e29)]), ValueError, "Invalid unit_price: expected a finite decimal value"),
    ],
)
def test_creation_failures_store_nothing(orders, db, customer, make_args, exc_type, message):
    stock(db, "SKU-1", "5")
    with pytest.raises(exc_type) as exc:
        orders.create(*make_args(customer))
    assert str(exc.value) == message
    assert counts(db) == [0, 0, 0, 0]
    assert db.execute("SELECT quantity_allocated FROM inventory_balances").fetchone()[0] == "0"


def test_an_auto_backorder_that_does_not_read_back_fails_the_whole_creation(orders, db, customer):
    # A trigger of the test leaves each new backorder with a priority its reader refuses.
    item_id = stock(db, "SKU-1", "2")
    db.execute("CREATE TRIGGER spoil AFTER INSERT ON backorders BEGIN "
               "UPDATE backorders SET priority = 'urgent' WHERE id = NEW.id; END")
    with pytest.raises(RuntimeError) as exc:
        orders.create(customer, [item(quantity=5)])
    assert str(exc.value) == (
        "Failed to create order: Database error: Conversion error from type Text at index: 0, Invalid "
        "velmora_core::models::backorder::BackorderPriority for backorder.priority: 'urgent' - Matching variant "
        "not found")
    assert counts(db) == [0, 0, 0, 0]
    assert balance(db, item_id) == ("0", "2")


@pytest.mark.parametrize("items", ["SKU-1", {"a": 1}, (x for x in []), [object()]])
def test_items_must_be_a_sequence_of_inputs(orders, customer, items):
    with pytest.raises(TypeError):
        orders.create(customer, items)


def test_items_may_be_a_tuple_and_are_copied_when_called(orders, customer):
    line = item("SKU-1", 2)
    order = orders.create(customer, (line,))
    line.quantity = 9
    assert orders.get(order.id).items[0].quantity == 2


@pytest.mark.parametrize("given, stored", [("eur", "EUR"), ("EURO", "USD"), ("12A", "USD"), ("", "USD"), (None, "USD")])
def test_a_currency_that_is_no_code_counts_as_absent(orders, customer, given, stored):
    assert orders.create(customer, [item()], currency=given).currency == stored


def test_notes_are_stored(orders, db, customer):
    order = orders.create(customer, [item()], notes="leave at door")
    assert db.execute("SELECT notes FROM orders WHERE id = ?", (order.id,)).fetchone()[0] == "leave at door"


# ---- Reads ----------------------------------------------------------------------------------------


def test_get_accepts_the_four_uuid_forms(orders, customer):
    order = orders.create(customer, [item()])
    u = uuid.UUID(order.id)
    for form in [order.id.upper(), u.hex, "{" + order.id + "}", "urn:uuid:" + order.id]:
        assert orders.get(form).id == order.id


@pytest.mark.parametrize("bad", ["", "123", "g" * 32])
def test_get_refuses_other_texts(orders, bad):
    with pytest.raises(ValueError) as exc:
        orders.get(bad)
    assert str(exc.value) == "Invalid UUID"


def test_get_of_an_unknown_order_is_none(orders):
    assert orders.get(str(uuid.uuid4())) is None


def test_list_returns_the_500_newest_and_count_counts_all(orders, db, customer):
    assert orders.list() == [] and orders.count() == 0
    rows = []
    for i in range(600):
        stamp = f"2024-01-01T{i // 3600:02d}:{i // 60 % 60:02d}:{i % 60:02d}+00:00"
        rows.append((str(uuid.uuid4()), f"N{i:03d}", customer, stamp, stamp, stamp))
    db.executemany(
        "INSERT INTO orders (id, order_number, customer_id, order_date, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
        rows,
    )
    listed = orders.list()
    assert len(listed) == 500
    assert [o.order_number for o in listed] == [f"N{i:03d}" for i in range(599, 99, -1)]
    assert orders.count() == 600


# ---- Data classes --------------------------------------------------------------------------------


def test_order_fields_and_reprs(orders, customer):
    order = orders.create(customer, [item("SKU-1", 4, 25), item("SKU-2", 1, 2.5)])
    assert UUID_TEXT.match(order.id) and order.customer_id == customer
    assert re.match(r"^ORD-\d+-\d{6}-[0-9A-F]{8}$", order.order_number)
    assert (order.status, order.payment_status, order.fulfillment_status) == ("pending", "pending", "unfulfilled")
    assert (order.currency, order.version, order.tracking_number, order.item_count) == ("USD", 1, None, 2)
    assert RFC3339.match(order.created_at) and order.created_at == order.updated_at
    assert repr(order) == f"Order(number='{order.order_number}', status='pending', total=102.5 USD)"
    assert [repr(i) for i in order.items] == [
        "OrderItem(sku='SKU-1', qty=4, price=25)",
        "OrderItem(sku='SKU-2', qty=1, price=2.5)",
    ]
    assert [(i.sku, i.name, i.quantity, i.unit_price, i.total) for i in order.items] == [
        ("SKU-1", "Widget", 4, 25.0, 100.0),
        ("SKU-2", "Widget", 1, 2.5, 2.5),
    ]
    first, second = order.items, order.items
    assert first is not second and first[0] is not second[0]
    first.append("x")
    assert order.item_count == 2 and len(order.items) == 2


def test_order_classes_cannot_be_built_or_changed_from_python(orders, customer):
    order = orders.create(customer, [item()])
    for cls in (v.Orders, v.Order, v.OrderItem):
        with pytest.raises(TypeError):
            cls()
    with pytest.raises(AttributeError):
        order.status = "shipped"


def test_create_order_item_input_keeps_what_it_was_given():
    line = v.CreateOrderItemInput("SKU-1", "Widget", 3, 5)
    assert isinstance(line.unit_price, float) and line.unit_price == 5.0
    assert (line.product_id, line.variant_id) == (None, None)
    line.product_id = "not checked here"
    line.unit_price = 7
    assert (line.product_id, line.unit_price) == ("not checked here", 7.0)
    with pytest.raises(OverflowError) as exc:
        v.CreateOrderItemInput("SKU-1", "Widget", 2**31, 1.0)
    assert str(exc.value) == "out of range integral type conversion attempted"
    with pytest.raises(OverflowError):
        line.quantity = 2**31
    assert line.quantity == 3
    with pytest.raises(TypeError):
        line.sku = 5
    with pytest.raises(AttributeError):
        del line.name


def test_product_and_variant_ids_that_do_not_read_are_replaced_or_dropped(orders, db, customer):
    variant = str(uuid.uuid4())
    order = orders.create(customer, [
        item("SKU-1", product_id="nope"),
        item("SKU-2"),
        item("SKU-3", product_id=customer, variant_id=variant),
        item("SKU-4", variant_id="nope"),
    ])
    rows = db.execute(
        "SELECT sku, product_id, variant_id FROM order_items WHERE order_id = ? ORDER BY sku", (order.id,)
    ).fetchall()
    products = [r[1] for r in rows]
    assert all(UUID_TEXT.match(p) for p in products[:2]) and products[0] != products[1]
    assert rows[2][1:] == (customer, variant)
    assert rows[3][2] is None
