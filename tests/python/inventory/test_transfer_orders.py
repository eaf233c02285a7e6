"""TransferOrders: drafts with their lines, receiving that follows the order's totals and never
passes a line's quantity, shipping from any status, cancel refusals, and the order in which
arguments are checked."""

import re

import pytest

import velmora_embedded as v

SOURCE = "5f0c9d7e-8a1b-4c2d-9e3f-0a1b2c3d4e5f"
DEST = "6a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d"
PRODUCT = "7b2c3d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e"


@pytest.fixture
def api(tmp_path):
    return v.Commerce(str(tmp_path / "transfers.db")).transfer_orders


def line(qty, product=PRODUCT):
    return v.TransferOrderItemInput(product, qty)


def raised(exc, fn, *args, **kwargs):
    with pytest.raises(exc) as e:
        fn(*args, **kwargs)
    return str(e.value)


def by_quantity(order, quantity):
    return next(i for i in order.items if i.quantity == quantity)


def test_an_order_is_received_line_by_line_and_then_cannot_be_cancelled(api):
    o = api.create(SOURCE, DEST, [line("5"), line("3")])
    assert (o.status, o.number) == ("draft", "TO-" + o.id[:8])
    assert re.fullmatch(r"TO-[0-9a-f]{8}", o.number)
    assert sorted((i.sku, i.quantity, i.quantity_shipped, i.quantity_received) for i in o.items) == [
        ("", "3", "0", "0"), ("", "5", "0", "0")]
    assert (o.shipped_at, o.received_at, o.created_at == o.updated_at) == (None, None, True)
    first, second = by_quantity(o, "5").id, by_quantity(o, "3").id

    o = api.receive_line(o.id, first, "4")
    assert raised(RuntimeError, api.receive_line, o.id, first, "2") == (
        "Failed to receive transfer order line: Validation error: "
        "receiving 2 would exceed the 5 expected on this line (4 already received)")
    o = api.receive_line(o.id, first, "1")
    assert (o.status, o.received_at, by_quantity(o, "5").quantity_received) == ("partially_received", None, "5")
    o = api.receive_line(id=o.id, item_id=second, quantity="3")
    assert o.status == "received" and o.received_at is not None
    assert raised(RuntimeError, api.cancel, o.id) == (
        "Failed to cancel transfer order: Validation error: Cannot cancel a transfer order in status received")
    assert api.get(o.id).status == "received"


def test_create_refusals_come_in_their_order(api):
    assert raised(RuntimeError, api.create, SOURCE, SOURCE, []) == (
        "Failed to create transfer order: Validation error: source and destination warehouses must differ")
    assert raised(RuntimeError, api.create, SOURCE, DEST, []) == (
        "Failed to create transfer order: Validation error: a transfer order requires at least one item")
    # The lines are read before the warehouses.
    assert raised(ValueError, api.create, "bad", DEST, [line("1"), line("x")]) == "Invalid quantity decimal"
    assert raised(ValueError, api.create, "bad", DEST, [line("1", product="p")]) == "Invalid product UUID"
    assert raised(ValueError, api.create, "bad", DEST, [line("1")]) == "Invalid source_warehouse_id UUID"
    assert raised(ValueError, api.create, SOURCE, "", [line("1")]) == "Invalid destination_warehouse_id UUID"
    assert raised(ValueError, api.create, SOURCE, DEST, [line("1")], expected_at="2026-01-01") == (
        "Invalid expected_at RFC 3339 timestamp")
    assert raised(TypeError, api.create, SOURCE, DEST, "items")
    assert raised(TypeError, api.create, SOURCE, DEST, [("p", "1")])
    assert api.list() == []


def test_create_keeps_what_it_is_given(api):
    o = api.create(SOURCE, DEST, [line("10.500"), line("0"), line("-5")], expected_at="2026-03-01T12:00:00+02:00",
                   notes="by road")
    assert sorted(i.quantity for i in o.items) == ["-5", "0", "10.500"]
    assert (o.expected_at, o.notes) == ("2026-03-01T10:00:00+00:00", "by road")
    assert o.items is not o.items and [i.id for i in o.items] == [i.id for i in o.items]
    again = api.create(SOURCE, DEST, [line("1")])
    assert again.expected_at is None and again.notes is None


def test_get_and_list(api):
    assert raised(ValueError, api.get, "nope") == "Invalid transfer order UUID"
    assert api.get(DEST) is None
    a = api.create(SOURCE, DEST, [line("1")])
    b = api.create(DEST, SOURCE, [line("2")])
    api.ship(b.id)
    assert api.get("{" + a.id.upper() + "}").id == a.id
    assert [o.id for o in api.list()] == [b.id, a.id]
    assert [o.id for o in api.list(status="IN_TRANSIT")] == [b.id]
    assert [o.id for o in api.list(source_warehouse_id=SOURCE)] == [a.id]
    assert [o.id for o in api.list(destination_warehouse_id=SOURCE.upper())] == [b.id]
    assert api.list(status="pending") == []
    assert [o.id for o in api.list(limit=1, offset=1)] == [a.id]
    assert api.list(limit=0) == []
    assert raised(ValueError, api.list, status="canceled") == "Invalid transfer order status"
    assert raised(ValueError, api.list, source_warehouse_id="x") == "Invalid source_warehouse_id UUID"
    with pytest.raises(OverflowError):
        api.list(limit=-1)
    with pytest.raises(OverflowError):
        api.list(offset=2**32)


def test_shipping_revives_a_cancelled_order_and_a_receipt_never_uncancels(api):
    o = api.create(SOURCE, DEST, [line("10.500")])
    o = api.cancel(o.id)
    assert o.status == "cancelled"
    assert raised(RuntimeError, api.cancel, o.id) == (
        "Failed to cancel transfer order: Validation error: Cannot cancel a transfer order in status cancelled")
    o = api.ship(o.id)
    assert (o.status, o.items[0].quantity_shipped, o.shipped_at == o.updated_at) == ("in_transit", "10.500", True)
    first_shipped = o.shipped_at
    o = api.ship(o.id)
    assert o.shipped_at >= first_shipped
    o = api.cancel(o.id)
    o = api.receive_line(o.id, o.items[0].id, "2.5")
    assert (o.status, o.items[0].quantity_received, o.received_at) == ("cancelled", "2.5", None)


def test_receiving_refusals(api):
    o = api.create(SOURCE, DEST, [line("5")])
    other = api.create(SOURCE, DEST, [line("5")])
    assert raised(RuntimeError, api.receive_line, o.id, other.items[0].id, "1") == (
        "Failed to receive transfer order line: Record not found")
    for qty in ("0", "-1"):
        # Refused before the order is looked up.
        assert raised(RuntimeError, api.receive_line, DEST, SOURCE, qty) == (
            "Failed to receive transfer order line: Validation error: receive quantity must be positive")
    assert raised(ValueError, api.receive_line, "x", "y", "z") == "Invalid transfer order UUID"
    assert raised(ValueError, api.receive_line, o.id, "y", "z") == "Invalid transfer order item UUID"
    assert raised(ValueError, api.receive_line, o.id, o.items[0].id, "z") == "Invalid quantity decimal"
    assert raised(RuntimeError, api.ship, DEST) == "Failed to ship transfer order: Record not found"
    assert raised(RuntimeError, api.cancel, DEST) == "Failed to cancel transfer order: Record not found"
    assert api.get(o.id).items[0].quantity_received == "0"


def test_the_classes(api):
    assert api.is_supported() is True
    assert v.Commerce(":memory:").transfer_orders.is_supported() is True
    i = v.TransferOrderItemInput(product_id="not a uuid", quantity="1")
    i.quantity = "2"
    assert (i.product_id, i.quantity) == ("not a uuid", "2")
    with pytest.raises(TypeError):
        v.TransferOrderItemInput(1, "1")
    with pytest.raises(TypeError):
        i.quantity = 2
    with pytest.raises(AttributeError):
        del i.product_id
    for cls in (v.TransferOrders, v.TransferOrder, v.TransferOrderItem):
        with pytest.raises(TypeError):
            cls()
    o = api.create(SOURCE, DEST, [line("1")])
    with pytest.raises(AttributeError):
        o.status = "received"
    assert v.TransferOrderItemInput.__text_signature__ == "(product_id, quantity)"
    assert api.receive_line.__doc__ == ("Receive a quantity (exact decimal string) against a single line at the\n"
                                        "destination.")
