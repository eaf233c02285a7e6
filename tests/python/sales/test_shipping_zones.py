# The `ShippingZones` API: zones (create, update, list, delete, argument errors), zone matching,
# shipping methods with their `ShippingCondition` tiers and argument errors, and rate quotes
# with the tier rules and their own argument errors.
import pytest

UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"
NOT_UUID_DETAIL = ("invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
                   "found `n` at 1")


@pytest.fixture
def zones(commerce):
    return commerce.shipping_zones


@pytest.fixture
def velmora():
    import velmora_embedded

    return velmora_embedded


def failure(call, kind=RuntimeError):
    with pytest.raises(kind) as e:
        call()
    return str(e.value)


# ---- Zones ------------------------------------------------------------------------------------

def test_zone_lifecycle(zones):
    assert zones.is_supported() is True
    bare = zones.create("Everywhere")
    assert (bare.countries, bare.regions, bare.postal_codes, bare.priority, bare.is_active) == ([], [], [], 0, True)
    assert bare.created_at == bare.updated_at

    z = zones.create("West", countries=["US", "US"], regions=("CA",), postal_codes=["94*"], priority=-1)
    assert (z.countries, z.regions, z.postal_codes, z.priority) == (["US", "US"], ["CA"], ["94*"], -1)
    first = z.countries
    first.append("XX")
    assert z.countries == ["US", "US"] and z.countries is not first

    assert zones.get(z.id.upper()).id == z.id
    assert zones.get(UNKNOWN) is None

    touched = zones.update(z.id)
    assert (touched.countries, touched.priority) == (["US", "US"], -1)
    assert touched.updated_at != z.updated_at and touched.created_at == z.created_at
    changed = zones.update(z.id, countries=[], name="W2", is_active=False)
    assert (changed.countries, changed.regions, changed.name, changed.is_active) == ([], ["CA"], "W2", False)

    assert [x.name for x in zones.list()] == ["W2", "Everywhere"]
    assert [x.name for x in zones.list(is_active=True)] == ["Everywhere"]
    assert zones.list(limit=0) == []

    assert zones.delete(z.id) is None
    assert zones.delete(z.id) is None
    assert zones.get(z.id) is None
    assert failure(lambda: zones.update(UNKNOWN, name="x")) == "Failed to update shipping zone: Record not found"


def test_zone_list_country_filter(zones):
    zones.create("us", countries=["US"])
    zones.create("usa", countries=["USA"])
    assert [z.name for z in zones.list(country="us")] == ["us"]  # whole element, ASCII case ignored


def test_zone_argument_errors(zones):
    detail = "Invalid shipping_zone UUID: " + NOT_UUID_DETAIL
    for call in (zones.get, zones.delete, zones.update):
        assert failure(lambda: call("not-a-uuid"), ValueError) == detail
    with pytest.raises(TypeError) as e:
        zones.create("A", countries="US")
    assert str(e.value) == "Can't extract `str` to `Vec`"
    assert e.value.__notes__ == ["while processing 'countries'"]
    with pytest.raises(TypeError) as e:
        zones.update(UNKNOWN, is_active=1)
    assert e.value.__notes__ == ["while processing 'is_active'"]
    with pytest.raises(OverflowError) as e:
        zones.list(limit=-1)
    assert str(e.value) == "out of range integral type conversion attempted"
    with pytest.raises(OverflowError):
        zones.create("A", priority=2**31)
    with pytest.raises(TypeError):
        zones.find_matching_zones(None)
    assert zones.list() == []


# ---- Matching ---------------------------------------------------------------------------------

def test_zone_matching(zones):
    catch_all = zones.create("catch-all", priority=0)
    bay = zones.create("bay", countries=["US"], regions=["CA"], postal_codes=["94*"], priority=5)
    zones.create("exact", countries=["US"], postal_codes=["94105"], priority=6)
    zones.create("us", countries=["US"], priority=10)
    off = zones.create("off")
    zones.update(off.id, is_active=False)

    def names(*args, **kwargs):
        return [z.name for z in zones.find_matching_zones(*args, **kwargs)]

    assert names("US", region="CA", postal_code="94105") == ["catch-all", "bay", "exact", "us"]
    assert names("US", region="CA", postal_code="94") == ["catch-all", "bay", "us"]
    assert names("US", region="CA", postal_code="95014") == ["catch-all", "us"]
    assert names("US", postal_code="94105-1234") == ["catch-all", "us"]
    assert names("US") == ["catch-all", "us"]  # non-empty regions and postal codes need a value
    assert names("us", region="CA", postal_code="94105") == ["catch-all"]  # byte-exact
    assert names("FR", region="x", postal_code="y") == ["catch-all"]
    assert zones.find_matching_zones(country="US")[0].id == catch_all.id
    assert bay.id in [z.id for z in zones.find_matching_zones("US", "CA", "94999")]


# ---- Shipping methods ---------------------------------------------------------------------------

def test_method_lifecycle(zones, velmora):
    zone = zones.create("Z")
    tiers = (velmora.ShippingCondition("5", max_weight="2"),
             velmora.ShippingCondition(rate="8.00", min_weight="2", max_weight="5.0"))
    m = zones.create_method(zone.id, "Ground", "WEIGHT_BASED", "10.50", "usd", carrier="anything goes",
                            min_delivery_days=2, max_delivery_days=1, conditions=tiers)
    assert (m.zone_id, m.name, m.method_type, m.base_rate, m.currency, m.carrier) == (
        zone.id, "Ground", "weight_based", "10.50", "USD", "anything goes")
    assert (m.min_delivery_days, m.max_delivery_days, m.is_active, m.created_at == m.updated_at) == (2, 1, True, True)
    read = m.conditions
    assert [(c.min_weight, c.max_weight, c.min_price, c.max_price, c.rate) for c in read] == [
        (None, "2", None, None, "5"), ("2", "5.0", None, None, "8.00")]
    read.append(None)
    assert len(m.conditions) == 2 and m.conditions is not read

    for none in ({}, {"conditions": None}, {"conditions": []}):
        assert zones.create_method(UNKNOWN, "", "free", "0", "EUR", **none).conditions == []

    assert zones.get_method(m.id).base_rate == "10.50"
    assert zones.get_method(UNKNOWN) is None
    assert [x.name for x in zones.list_methods(zone_id=zone.id)] == ["Ground"]
    assert [x.name for x in zones.list_methods(method_type="Weight_Based")] == ["Ground"]
    assert len(zones.list_methods()) == 4
    assert zones.delete_method(m.id) is None
    assert zones.delete_method(m.id) is None
    assert zones.get_method(m.id) is None
    with pytest.raises(TypeError):
        velmora.ZoneShippingMethod()


def test_shipping_condition_keeps_its_texts(velmora):
    c = velmora.ShippingCondition("abc", min_price="1")
    assert (c.rate, c.min_price, c.max_price) == ("abc", "1", None)
    with pytest.raises(AttributeError):
        c.rate = "1"
    with pytest.raises(TypeError):
        velmora.ShippingCondition(5)


def test_method_argument_errors(zones, velmora):
    zone_id = zones.create("Z").id

    def create(**overrides):
        args = {"zone_id": zone_id, "name": "M", "method_type": "flat", "base_rate": "1", "currency": "USD"}
        args.update(overrides)
        return lambda: zones.create_method(**args)

    assert failure(create(zone_id="not-a-uuid"), ValueError) == "Invalid zone_id UUID: " + NOT_UUID_DETAIL
    assert failure(create(zone_id="nope", method_type="bogus"), ValueError).startswith("Invalid zone_id UUID: ")
    assert failure(create(method_type="weight-based"), ValueError) == "Invalid shipping method type: weight-based"
    assert failure(create(base_rate="1,5"), ValueError) == "Invalid base_rate decimal"
    for currency in ("US", "USDX", "U5D", ""):
        assert failure(create(currency=currency), ValueError) == "Invalid currency code"
    bad_rate = [velmora.ShippingCondition("abc")]
    assert failure(create(conditions=bad_rate), ValueError) == "Invalid rate decimal"
    both_bad = [velmora.ShippingCondition("abc", min_weight="x")]
    assert failure(create(conditions=both_bad), ValueError) == "Invalid min_weight decimal"
    assert failure(create(currency="no", conditions=bad_rate), ValueError) == "Invalid currency code"
    with pytest.raises(TypeError) as e:
        create(conditions="abc")()
    assert str(e.value) == "Can't extract `str` to `Vec`"
    assert e.value.__notes__ == ["while processing 'conditions'"]
    with pytest.raises(TypeError):
        create(conditions=[{"rate": "1"}])()
    with pytest.raises(OverflowError):
        create(min_delivery_days=2**31)()
    assert zones.list_methods() == []

    assert failure(lambda: zones.get_method("not-a-uuid"), ValueError) == (
        "Invalid shipping_method UUID: " + NOT_UUID_DETAIL)
    assert failure(lambda: zones.delete_method("not-a-uuid"), ValueError) == (
        "Invalid shipping_method UUID: " + NOT_UUID_DETAIL)
    assert failure(lambda: zones.list_methods(zone_id="nope"), ValueError) == "Invalid zone_id UUID"
    assert failure(lambda: zones.list_methods(method_type="air"), ValueError) == "Invalid shipping method type: air"
    with pytest.raises(TypeError):
        zones.list_methods(is_active=1)
    with pytest.raises(OverflowError):
        zones.list_methods(limit=-1)


@pytest.mark.parametrize("base_rate, conditions, field", [
    ("-5", [], "base_rate"),
    ("5", [dict(rate="-0.01")], "rate"),
    ("5", [dict(rate="1"), dict(rate="2", min_weight="-1")], "min_weight"),
    ("5", [dict(rate="1", max_weight="-1")], "max_weight"),
    ("5", [dict(rate="1", min_price="-20")], "min_price"),
    ("5", [dict(rate="1", max_price="-0.5")], "max_price"),
])
def test_negative_rates_and_tier_bounds_are_refused_with_nothing_stored(zones, velmora, base_rate, conditions, field):
    zone_id = zones.create("Z").id
    tiers = [velmora.ShippingCondition(**c) for c in conditions]
    message = failure(lambda: zones.create_method(zone_id, "M", "price_based", base_rate, "USD", conditions=tiers))
    assert message == f"Failed to create shipping method: Invalid input: {field} - cannot be negative"
    assert zones.list_methods() == []
    assert zones.calculate_rates("US", "USD") == []


# ---- Rates ------------------------------------------------------------------------------------

def test_rate_tiers(zones, velmora):
    zone_id = zones.create("Z").id
    weight = zones.create_method(zone_id, "weight", "weight_based", "10", "USD", carrier="UPS",
                                 min_delivery_days=1, max_delivery_days=3,
                                 conditions=[velmora.ShippingCondition("5", max_weight="2"),
                                             velmora.ShippingCondition("8", min_weight="2", max_weight="5")])
    zones.create_method(zone_id, "price", "price_based", "7.5", "USD",
                        conditions=[velmora.ShippingCondition("0.00", min_price="100")])
    zones.create_method(zone_id, "free", "free", "9.99", "USD")
    zones.create_method(zone_id, "flat", "flat", "5.50", "EUR", conditions=[velmora.ShippingCondition("1")])
    zones.create_method(zone_id, "calculated", "calculated", "12.50", "USD")

    def rates(**kwargs):
        return {r.method_name: r.rate for r in zones.calculate_rates("US", "usd", **kwargs)}

    assert rates(weight="2", order_total="100.00") == {
        "weight": "5", "price": "0.00", "free": "0", "flat": "5.50", "calculated": "12.50"}
    assert rates(weight="2.5", order_total="99.99") == {
        "weight": "8", "price": "7.5", "free": "0", "flat": "5.50", "calculated": "12.50"}
    assert rates(weight="5.000")["weight"] == "8"
    assert rates(weight="7")["weight"] == "10"
    assert rates()["weight"] == "10"

    listed = zones.calculate_rates("ZZ", "JPY", region="r", postal_code="p", weight="1")
    assert [r.method_name for r in listed] == ["weight", "price", "free", "flat", "calculated"]
    first = listed[0]
    assert (first.method_id, first.carrier, first.currency, first.min_delivery_days, first.max_delivery_days) == (
        weight.id, "UPS", "USD", 1, 3)
    assert listed[3].currency == "EUR"


def test_rates_without_methods(zones):
    assert zones.calculate_rates("US", "USD") == []


def test_rate_argument_errors(zones):
    assert failure(lambda: zones.calculate_rates("US", "USD", weight="heavy"), ValueError) == "Invalid weight decimal"
    assert failure(lambda: zones.calculate_rates("US", "USD", order_total="1e"), ValueError) == (
        "Invalid order_total decimal")
    assert failure(lambda: zones.calculate_rates("US", "XX", weight="x"), ValueError) == "Invalid weight decimal"
    for currency in ("", "US", "USDX", "U5D", "ÜSD"):
        assert failure(lambda: zones.calculate_rates("US", currency), ValueError) == "Invalid currency code"
    with pytest.raises(TypeError) as e:
        zones.calculate_rates("US", "USD", weight=2.5)
    assert e.value.__notes__ == ["while processing 'weight'"]
    with pytest.raises(TypeError):
        zones.calculate_rates("US")
