"""InboundShipments: lines by sku, receiving that derives the status from the totals and never
passes a line's expected quantity, cancel refusals, and the order in which arguments are checked."""

import re

import pytest

import velmora_embedded as v

SUPPLIER = "5f0c9d7e-8a1b-4c2d-9e3f-0a1b2c3d4e5f"
PRODUCT = "6a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d"


@pytest.fixture
def api(tmp_path):
    return v.Commerce(str(tmp_path / "inbound.db")).inbound_shipments


def item(sku, qty, product=PRODUCT):
    return v.InboundShipmentItemInput(product, sku, qty)


def test_a_new_shipment_is_pending_with_its_lines_by_sku(api):
    s = api.create(SUPPLIER, (item("B", "10"), item("A", "3"), item("A", "1")), expected_at="2026-03-01T12:00:00+02:00")
    assert re.fullmatch(r"ASN-[0-9a-f]{8}", s.number) and s.number == "ASN-" + s.id[:8]
    assert [(i.sku, i.quantity_expected, i.quantity_received) for i in s.items] == [
        ("A", "3", "0"), ("A", "1", "0"), ("B", "10", "0")]
    assert (s.status, s.received_at, s.created_at == s.updated_at) == ("pending", None, True)
    assert s.expected_at == "2026-03-01T10:00:00+00:00"
    assert api.get("{" + s.id.upper() + "}").id == s.id
    assert s.items is not s.items


def test_receiving_moves_the_status_by_the_totals(api):
    s = api.create(SUPPLIER, [item("A", "10")])
    line = s.items[0].id
    s = api.receive_line(s.id, line, "4")
    assert (s.status, s.items[0].quantity_received) == ("partially_received", "4")
    s = api.receive_line(s.id, line, "3")
    assert s.status == "partially_received"
    s = api.receive_line(s.id, line, "3")
    assert (s.status, s.items[0].quantity_received) == ("received", "10")
    assert s.received_at is not None
    with pytest.raises(RuntimeError) as e:
        api.receive_line(s.id, line, "1")
    assert str(e.value) == ("Failed to receive inbound shipment line: Validation error: "
                            "receiving 1 would exceed the 10 expected on this line")
    with pytest.raises(RuntimeError) as e:
        api.cancel(s.id)
    assert str(e.value) == ("Failed to cancel inbound shipment: Validation error: "
                            "Cannot cancel an inbound shipment in status received")


def test_an_excess_keeps_the_passed_quantity_and_its_scale(api):
    s = api.create(SUPPLIER, [item("A", "3")])
    s = api.receive_line(s.id, s.items[0].id, "2")
    with pytest.raises(RuntimeError) as e:
        api.receive_line(s.id, s.items[0].id, "2.50")
    assert str(e.value).endswith("receiving 2.50 would exceed the 3 expected on this line")
    with pytest.raises(RuntimeError) as e:
        api.receive_line(s.id, s.items[0].id, "0")
    assert str(e.value).endswith("Validation error: receive quantity must be positive")


def test_a_cancelled_shipment_still_records_quantities(api):
    s = api.create(SUPPLIER, [item("A", "5")])
    s = api.cancel(s.id)
    s = api.receive_line(s.id, s.items[0].id, "5")
    assert (s.status, s.items[0].quantity_received, s.received_at) == ("cancelled", "5", None)
    with pytest.raises(RuntimeError) as e:
        api.cancel(s.id)
    assert str(e.value).endswith("Cannot cancel an inbound shipment in status cancelled")
    assert api.mark_in_transit(s.id).status == "in_transit"
    assert api.mark_arrived(s.id).status == "arrived"


def test_refusals_and_the_order_they_come_in(api):
    with pytest.raises(RuntimeError) as e:
        api.create(SUPPLIER, [])
    assert str(e.value) == ("Failed to create inbound shipment: Validation error: "
                            "an inbound shipment requires at least one item")
    with pytest.raises(ValueError) as e:
        api.create("bad supplier", [item("A", "1", product="bad")])
    assert str(e.value) == "Invalid product UUID"
    with pytest.raises(ValueError) as e:
        api.list(status="canceled")
    assert str(e.value) == "Invalid inbound shipment status"
    with pytest.raises(ValueError) as e:
        api.get("nope")
    assert str(e.value) == "Invalid inbound shipment UUID"
    with pytest.raises(TypeError):
        api.receive_line(SUPPLIER, SUPPLIER, 1)
    with pytest.raises(TypeError):
        api.create(SUPPLIER, "AB")
    with pytest.raises(OverflowError):
        api.list(limit=-1)
    assert api.get(SUPPLIER) is None
    assert api.is_supported() is True


def test_a_line_of_another_shipment_is_not_found(api):
    a = api.create(SUPPLIER, [item("A", "5")])
    b = api.create(SUPPLIER, [item("B", "5")])
    with pytest.raises(RuntimeError) as e:
        api.receive_line(a.id, b.items[0].id, "1")
    assert str(e.value) == "Failed to receive inbound shipment line: Record not found"


def test_the_list_gives_each_of_600_shipments_its_own_lines(api):
    made = {api.create(SUPPLIER, [item(f"S{i}", str(i + 1))]).id: f"S{i}" for i in range(600)}
    listed = api.list(limit=600)
    assert len(listed) == 600
    assert all([i.sku for i in s.items] == [made[s.id]] for s in listed)
    assert len(api.list()) == 500
    assert [s.status for s in api.list(status="PENDING", limit=1)] == ["pending"]
