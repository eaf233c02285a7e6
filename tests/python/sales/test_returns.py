"""The Returns API over orders placed through the Orders API: creation with the returnable rule
and its check order, approval and rejection, idempotent replays, reads, listing and counting, and
the Return and CreateReturnItemInput classes."""

import re
import sqlite3
import uuid

import pytest

import velmora_embedded as v

UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"
RFC3339 = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")


@pytest.fixture
def shop(tmp_path):
    """A Commerce over a database file, a plain reader beside it and a customer row."""
    path = str(tmp_path / "returns.db")
    commerce = v.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    customer = str(uuid.uuid4())
    db.execute("INSERT INTO customers (id, email, first_name, last_name) VALUES (?, 'r@example.com', 'A', 'B')",
               (customer,))
    yield commerce, db, customer
    db.close()


def place(commerce, customer, *lines):
    """An order with one line per (quantity, price)."""
    items = [v.CreateOrderItemInput(f"SKU-{n}", "Widget", q, p) for n, (q, p) in enumerate(lines)]
    return commerce.orders.create(customer, items)


def item(line, quantity):
    return v.CreateReturnItemInput(line.id, quantity)


def test_an_order_of_three_returned_one_then_too_many(shop):
    commerce, db, customer = shop
    order = place(commerce, customer, (3, 19.99))
    line = order.items[0]
    db.execute("UPDATE order_items SET unit_price = '19.99'")
    r = commerce.returns.create(order.id, "DEFECTIVE", [item(line, 1)], reason_details="scratched")
    assert (r.order_id, r.status, r.reason, r.version, r.idempotency_key) == (order.id, "requested", "defective", 1,
                                                                             None)
    assert RFC3339.match(r.created_at)
    assert repr(r) == f"Return(id='{r.id}', status='requested', reason='defective')" == str(r)
    approved = commerce.returns.approve(r.id)
    assert (approved.status, approved.version) == ("approved", 2)
    for call in (commerce.returns.approve, lambda i: commerce.returns.reject(i, "no")):
        with pytest.raises(RuntimeError) as e:
            call(r.id)
        assert str(e.value).endswith("Return cannot be approved in status: approved")
    with pytest.raises(RuntimeError) as e:
        commerce.returns.create(order.id, "defective", [item(line, 3)])
    assert str(e.value) == (f"Failed to create return: Validation error: Cannot return 3 of order item {line.id}: "
                            "only 2 remain returnable (3 ordered, 1 already returned)")
    # The stored return carries what Python does not see.
    assert db.execute("SELECT customer_id, refund_amount, reason_details FROM returns").fetchone() == (
        customer, "19.99", "scratched")
    assert commerce.returns.count() == 1


def test_a_rejected_return_frees_its_units(shop):
    commerce, db, customer = shop
    order = place(commerce, customer, (2, 5.0))
    r = commerce.returns.create(order.id, "changed_mind", [item(order.items[0], 2)])
    rejected = commerce.returns.reject(r.id, "")
    assert rejected.status == "rejected"
    assert db.execute("SELECT notes FROM returns WHERE id = ?", (r.id,)).fetchone() == ("",)
    assert commerce.returns.create(order.id, "changed_mind", [item(order.items[0], 2)]).status == "requested"


def test_refunds_keep_the_price_scale(shop):
    commerce, db, customer = shop
    order = place(commerce, customer, (2, 10.5), (1, 5.5))
    db.execute("UPDATE order_items SET unit_price = '10.50' WHERE sku = 'SKU-0'")
    db.execute("UPDATE order_items SET unit_price = '5.5' WHERE sku = 'SKU-1'")
    r = commerce.returns.create(order.id, "damaged", (item(order.items[0], 2), item(order.items[1], 1)))
    assert db.execute("SELECT refund_amount FROM return_items ORDER BY rowid").fetchall() == [("21.00",), ("5.5",)]
    assert db.execute("SELECT refund_amount FROM returns WHERE id = ?", (r.id,)).fetchone() == ("26.50",)


@pytest.mark.parametrize("text, stored", [
    ("DEFECTIVE", "defective"), ("wrong item", "other"), ("broken", "other"), ("other", "other"),
    ("Wrong_Item", "wrong_item"), ("wrongitem", "other"),
])
def test_reasons_map_and_never_refuse(shop, text, stored):
    commerce, _, customer = shop
    order = place(commerce, customer, (1, 1.0))
    assert commerce.returns.create(order.id, text, [item(order.items[0], 1)]).reason == stored


def test_create_checks_in_order(shop):
    commerce, db, customer = shop
    order = place(commerce, customer, (1, 1.0))
    nil = "00000000-0000-0000-0000-000000000000"
    cases = [
        (("x", "other", []), ValueError, "Invalid order UUID"),
        ((nil, "other", []), RuntimeError, "Failed to create return: Invalid input: order_id - cannot be nil"),
        ((order.id, "other", []), RuntimeError, "Failed to create return: Invalid input: items - cannot be empty"),
        ((order.id, "other", [item(order.items[0], 0)]), RuntimeError,
         "Failed to create return: Invalid input: quantity - must be positive"),
        ((order.id, "other", [v.CreateReturnItemInput(order.items[0].id, -1)]), RuntimeError,
         "Failed to create return: Invalid input: quantity - must be positive"),
        ((UNKNOWN, "other", [item(order.items[0], 1)]), RuntimeError,
         f"Failed to create return: Order not found: {UNKNOWN}"),
        ((order.id, "other", "abc"), TypeError, "Can't extract `str` to `Vec`"),
    ]
    for args, exc, text in cases:
        with pytest.raises(exc) as e:
            commerce.returns.create(*args)
        assert str(e.value) == text
    with pytest.raises(TypeError):
        commerce.returns.create(order.id, "other", [object()])
    # An item id that does not read names no order line.
    with pytest.raises(RuntimeError) as e:
        commerce.returns.create(order.id, "other", [v.CreateReturnItemInput("nope", 1)])
    assert re.fullmatch(r"Failed to create return: Validation error: Order item [0-9a-f-]{36} not found", str(e.value))
    assert db.execute("SELECT COUNT(*) FROM returns").fetchone() == (0,)


def test_a_replayed_key_gives_the_stored_return_as_it_is_now(shop):
    commerce, db, customer = shop
    order = place(commerce, customer, (3, 1.0))
    first = commerce.returns.create(order.id, "other", [item(order.items[0], 1)], idempotency_key="k-1")
    commerce.returns.approve(first.id)
    again = commerce.returns.create(order.id, "other", [item(order.items[0], 3)], idempotency_key="k-1")
    assert (again.id, again.status, again.created_at, again.idempotency_key) == (first.id, "approved",
                                                                                first.created_at, "k-1")
    assert commerce.returns.count() == 1


def test_reads_listing_and_ids_in_any_form(shop):
    commerce, db, customer = shop
    returns = commerce.returns
    assert returns.list() == [] and returns.count() == 0
    order = place(commerce, customer, (2, 1.0))
    a = returns.create(order.id, "other", [item(order.items[0], 1)])
    b = returns.create(order.id, "other", [item(order.items[0], 1)])
    for form in (a.id.upper(), a.id.replace("-", ""), "{" + a.id + "}"):
        assert returns.get(form).id == a.id
    assert returns.get(UNKNOWN) is None
    with pytest.raises(ValueError) as e:
        returns.get("abc")
    assert str(e.value) == "Invalid UUID"
    with pytest.raises(RuntimeError) as e:
        returns.approve(UNKNOWN)
    assert str(e.value) == f"Failed to approve return: Return not found: {UNKNOWN}"
    assert {r.id for r in returns.list()} == {a.id, b.id}
    assert commerce.returns is not commerce.returns


def test_input_class_keeps_what_it_is_given():
    i = v.CreateReturnItemInput(quantity=0, order_item_id="not-a-uuid")
    assert (i.order_item_id, i.quantity) == ("not-a-uuid", 0)
    assert v.CreateReturnItemInput("x", True).quantity == 1
    assert v.CreateReturnItemInput("x", -2**31).quantity == -2**31
    with pytest.raises(OverflowError) as e:
        v.CreateReturnItemInput("x", 2**31)
    assert str(e.value) == "out of range integral type conversion attempted"
    assert e.value.__notes__ == ["while processing 'quantity'"]
    for args in (("x", 1.5), (1, 1)):
        with pytest.raises(TypeError):
            v.CreateReturnItemInput(*args)
    with pytest.raises(TypeError):
        i.quantity = "3"
    assert i.quantity == 0
    with pytest.raises(AttributeError) as e:
        del i.quantity
    assert str(e.value) == "property has no deleter"
    for cls in (v.Return, v.Returns):
        with pytest.raises(TypeError):
            cls()
    assert v.CreateReturnItemInput.__doc__ == "Input for creating a return item."
    assert v.CreateReturnItemInput.__text_signature__ == "(order_item_id, quantity)"
