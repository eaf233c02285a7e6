# The `Shipments` API and its `Shipment` class: the create mapping of carrier and method texts,
# tracking links, the number pattern and repr, the status operations (`ship` with and without a
# number), the list page of 100 beside the full count, and the argument errors.
import re

import pytest

ORDER = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"
UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def shipments(commerce):
    return commerce.shipments


def create(shipments, **kwargs):
    return shipments.create(ORDER, "Ada Lovelace", "1 Main St, Springfield", **kwargs)


def failure(call, kind=RuntimeError):
    with pytest.raises(kind) as e:
        call()
    return str(e.value)


def test_new_shipment(shipments):
    s = create(shipments)
    assert (s.status, s.carrier, s.shipping_method) == ("pending", "other", "standard")
    assert (s.tracking_number, s.tracking_url, s.version) == (None, None, 1)
    assert (s.order_id, s.recipient_name, s.shipping_address) == (ORDER, "Ada Lovelace", "1 Main St, Springfield")
    assert re.fullmatch(r"SHP-\d{14}-[0-9A-F]{8}", s.shipment_number)
    assert s.created_at == s.updated_at and s.created_at.endswith("+00:00")
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", s.id)
    ups = create(shipments, carrier="ups")
    assert repr(ups) == f"Shipment(number='{ups.shipment_number}', status='pending', carrier='ups')"

    got = shipments.get(s.id.upper())
    assert (got.id, got.shipment_number, got.updated_at) == (s.id, s.shipment_number, s.updated_at)
    assert shipments.get(UNKNOWN) is None


@pytest.mark.parametrize("text, carrier", [
    ("ups", "ups"), ("UPS", "ups"), ("FedEx", "fed_ex"), ("usps", "usps"), ("Dhl", "dhl"),
    ("fed_ex", "other"), ("OnTrac", "other"), ("laser_ship", "other"), ("other", "other"), ("", "other"),
    (" ups", "other"),
])
def test_create_maps_carrier_text(shipments, text, carrier):
    assert create(shipments, carrier=text).carrier == carrier


@pytest.mark.parametrize("text, method", [
    ("ground", "ground"), ("Express", "express"), ("OVERNIGHT", "overnight"),
    ("two_day", "standard"), ("same_day", "standard"), ("international", "standard"), ("freight", "standard"),
    ("", "standard"),
])
def test_create_maps_method_text(shipments, text, method):
    assert create(shipments, shipping_method=text).shipping_method == method


@pytest.mark.parametrize("carrier, number, link", [
    ("ups", "1Z999", "https://www.ups.com/track?tracknum=1Z999"),
    ("fedex", "7712", "https://www.fedex.com/apps/fedextrack/?tracknumbers=7712"),
    ("usps", "9400", "https://tools.usps.com/go/TrackConfirmAction?tLabels=9400"),
    ("dhl", "JD01", "https://www.dhl.com/us-en/home/tracking/tracking-express.html?submit=1&tracking-id=JD01"),
    ("other", "1Z999", None),
    ("ups", "1 Z&x=1", "https://www.ups.com/track?tracknum=1%20Z%26x%3D1"),
])
def test_tracking_links(shipments, carrier, number, link):
    s = create(shipments, carrier=carrier, tracking_number=number)
    assert (s.tracking_number, s.tracking_url) == (number, link)


def test_status_operations(shipments):
    s = create(shipments, carrier="ups", tracking_number="OLD")
    shipped = shipments.ship(s.id)
    assert (shipped.status, shipped.tracking_number, shipped.tracking_url) == (
        "shipped", "OLD", "https://www.ups.com/track?tracknum=OLD")
    assert shipments.ship(s.id, tracking_number=None).tracking_number == "OLD"
    renumbered = shipments.ship(s.id, "NEW")
    assert (renumbered.tracking_number, renumbered.tracking_url) == ("NEW", "https://www.ups.com/track?tracknum=NEW")

    delivered = shipments.mark_delivered(s.id)
    assert delivered.status == "delivered"
    # No transition rules: a delivered shipment can be cancelled and shipped again.
    assert shipments.cancel(s.id).status == "cancelled"
    assert shipments.ship(s.id).status == "shipped"

    other = create(shipments)
    assert (shipments.ship(other.id, "N1").tracking_number, shipments.get(other.id).tracking_url) == ("N1", None)
    assert shipments.mark_delivered(create(shipments).id).status == "delivered"  # never shipped


def test_unknown_and_malformed_ids(shipments):
    assert failure(lambda: shipments.cancel(UNKNOWN)) == "Failed to cancel shipment: Record not found"
    assert failure(lambda: shipments.ship(UNKNOWN, "X")) == "Failed to ship: Record not found"
    assert failure(lambda: shipments.mark_delivered(UNKNOWN)) == "Failed to deliver: Record not found"
    for call in (shipments.get, shipments.ship, shipments.mark_delivered, shipments.cancel):
        assert failure(lambda: call("not-a-uuid"), ValueError) == "Invalid UUID"
    assert failure(lambda: shipments.create("nope", "A", "B"), ValueError) == "Invalid order UUID"
    assert shipments.count() == 0


def test_create_accepts_every_uuid_form(shipments):
    simple = ORDER.replace("-", "")
    for text in (ORDER.upper(), simple, "{" + ORDER + "}", "urn:uuid:" + ORDER):
        assert create_for(shipments, text).order_id == ORDER


def create_for(shipments, order_id):
    return shipments.create(order_id, "A", "B")


def test_argument_types(shipments):
    with pytest.raises(TypeError) as e:
        shipments.create(123, "A", "B")
    assert str(e.value) == "'int' object is not an instance of 'str'"
    assert e.value.__notes__ == ["while processing 'order_id'"]
    with pytest.raises(TypeError):
        shipments.create(ORDER, "A")
    with pytest.raises(TypeError):
        shipments.get()
    assert shipments.count() == 0


def test_classes_are_read_only(commerce, shipments):
    import velmora_embedded

    s = create(shipments)
    with pytest.raises(AttributeError):
        s.status = "shipped"
    with pytest.raises(TypeError):
        velmora_embedded.Shipments()
    with pytest.raises(TypeError):
        velmora_embedded.Shipment()


def test_list_gives_the_newest_hundred_and_count_gives_all(shipments):
    assert (shipments.list(), shipments.count()) == ([], 0)
    made = [create(shipments).id for _ in range(150)]
    listed = shipments.list()
    assert len(listed) == 100
    assert shipments.count() == 150
    assert {s.id for s in listed} <= set(made)
    stamps = [s.created_at for s in listed]
    assert stamps == sorted(stamps, reverse=True)
    assert listed[0].id == made[-1]
