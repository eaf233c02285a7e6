# The `PriceLevels` and `PriceSchedules` APIs with their data classes: exact decimal texts kept
# at their scale, partial updates, the foreign-key refusal of an entry for an unknown parent,
# the schedule resolution order and window, and the order in which arguments are checked.
import pytest

PRODUCT = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"
OTHER_PRODUCT = "11111111-1111-4111-8111-111111111111"
UNKNOWN = "7d444840-9dc0-41d1-b245-5ffdce74fad2"


@pytest.fixture
def levels(commerce):
    return commerce.price_levels


@pytest.fixture
def schedules(commerce):
    return commerce.price_schedules


def failure(call, kind=RuntimeError):
    with pytest.raises(kind) as e:
        call()
    return str(e.value)


def test_price_level_defaults_scale_and_unique_code(levels):
    assert levels.is_supported() is True
    bare = levels.create("Retail", "RETAIL")
    assert (bare.adjustment_type, bare.adjustment_value, bare.currency, bare.description, bare.is_active) == (
        "none", "0", "USD", None, True)
    assert bare.created_at == bare.updated_at and bare.created_at.endswith("+00:00")
    trade = levels.create("Trade", "TRADE", "B2B", "PERCENTAGE_DISCOUNT", "12.50", "eur")
    assert (trade.adjustment_type, trade.adjustment_value, trade.currency) == ("percentage_discount", "12.50", "EUR")
    assert levels.get(trade.id.upper()).id == trade.id
    assert levels.get(UNKNOWN) is None
    assert failure(lambda: levels.create("Again", "RETAIL")) == (
        "Failed to create price level: Conflict: UNIQUE constraint failed: price_levels.code")
    assert levels.create("Lower", "retail").code == "retail"
    assert [l.name for l in levels.list()] == ["Lower", "Retail", "Trade"]


@pytest.mark.parametrize("call, message", [
    (lambda l: l.create("n", "c", adjustment_type="rebate", currency="EURO"), "Invalid price adjustment type"),
    (lambda l: l.create("n", "c", adjustment_value="ten"), "Invalid adjustment_value decimal"),
    (lambda l: l.create("n", "c", currency="EURO"), "Invalid currency code"),
    (lambda l: l.get("nope"), "Invalid price level UUID"),
    (lambda l: l.update("nope", adjustment_type="rebate"), "Invalid price level UUID"),
    (lambda l: l.set_entry("nope", "nope", "x"), "Invalid price level UUID"),
    (lambda l: l.set_entry(UNKNOWN, "nope", "1"), "Invalid product UUID"),
    (lambda l: l.set_entry(UNKNOWN, PRODUCT, "1.2.3"), "Invalid price decimal"),
])
def test_price_level_argument_errors(levels, call, message):
    assert failure(lambda: call(levels), ValueError) == message


def test_price_level_update_and_entries(levels):
    level = levels.create("Trade", "TRADE", description="keep me")
    changed = levels.update(level.id, is_active=False, description=None)
    assert (changed.is_active, changed.description, changed.name) == (False, "keep me", "Trade")
    assert changed.updated_at >= level.updated_at
    assert [l.code for l in levels.list(is_active=False)] == ["TRADE"]
    assert levels.list(is_active=True) == []
    assert failure(lambda: levels.update(UNKNOWN, name="x")) == "Failed to update price level: Record not found"

    first = levels.set_entry(level.id, OTHER_PRODUCT, "10.50")
    assert (first.price_level_id, first.product_id, first.price) == (level.id, OTHER_PRODUCT, "10.50")
    levels.set_entry(level.id, PRODUCT, "-0.000")
    again = levels.set_entry(level.id, OTHER_PRODUCT, "9.90")
    assert again.created_at == first.created_at
    assert [(e.product_id, e.price) for e in levels.list_entries(level.id)] == [
        (PRODUCT, "-0.000"), (OTHER_PRODUCT, "9.90")]
    assert levels.delete_entry(level.id, UNKNOWN) is None

    assert failure(lambda: levels.set_entry(UNKNOWN, PRODUCT, "1")) == (
        "Failed to set price level entry: Validation error: FOREIGN KEY constraint failed")
    assert levels.list_entries(UNKNOWN) == []
    assert levels.delete(level.id) is None
    assert levels.list_entries(level.id) == [] and levels.get(level.id) is None
    assert levels.delete(level.id) is None
    with pytest.raises(TypeError):
        levels.create("n", "c", adjustment_value=10)
    with pytest.raises(TypeError):
        levels.list(is_active=1)
    with pytest.raises(OverflowError):
        levels.list(limit=-1)


def test_schedule_resolution_by_priority_then_newest(schedules):
    low = schedules.create("low", priority=5)
    high = schedules.create("high", code="H", currency="eur", priority=10)
    assert (low.currency, low.priority, low.code, low.starts_at, low.ends_at, low.is_active) == (
        "USD", 5, None, None, None, True)
    assert high.currency == "EUR"
    schedules.set_entry(low.id, PRODUCT, "8.00")
    schedules.set_entry(high.id, PRODUCT, "7.50")
    assert schedules.resolve_price(PRODUCT) == "7.50"
    assert [s.name for s in schedules.list()] == ["high", "low"]

    # Equal priority: the one created later wins; a schedule without the product's entry is passed over.
    tie = schedules.create("tie", priority=10)
    schedules.set_entry(tie.id, PRODUCT, "7.00")
    assert schedules.resolve_price(PRODUCT) == "7.00"
    assert schedules.resolve_price(OTHER_PRODUCT) is None
    schedules.update(tie.id, is_active=False)
    assert schedules.resolve_price(PRODUCT) == "7.50"
    schedules.update(low.id, priority=20)
    assert schedules.resolve_price(PRODUCT) == "8.00"
    assert schedules.delete(low.id) is None
    assert schedules.resolve_price(PRODUCT) == "7.50"


def test_schedule_window_is_inclusive_at_both_ends_as_instants(schedules):
    s = schedules.create("summer", starts_at="2026-06-01T00:00:00Z", ends_at="2026-06-30T12:00:00+00:00")
    assert (s.starts_at, s.ends_at) == ("2026-06-01T00:00:00+00:00", "2026-06-30T12:00:00+00:00")
    schedules.set_entry(s.id, PRODUCT, "5.10")
    assert schedules.resolve_price(PRODUCT, "2026-06-30T14:00:00+02:00") == "5.10"
    assert schedules.resolve_price(PRODUCT, "2026-06-01T00:00:00+00:00") == "5.10"
    assert schedules.resolve_price(PRODUCT, "2026-06-30T14:00:00.001+02:00") is None
    assert schedules.resolve_price(PRODUCT) is None
    reversed_window = schedules.create("never", starts_at="2026-07-02T00:00:00Z", ends_at="2026-07-01T00:00:00Z")
    schedules.set_entry(reversed_window.id, OTHER_PRODUCT, "1")
    assert schedules.resolve_price(OTHER_PRODUCT, "2026-07-01T12:00:00Z") is None


def test_schedule_update_keeps_absent_fields(schedules):
    s = schedules.create("base", code="C", starts_at="2026-01-01T00:00:00.500Z")
    same = schedules.update(s.id, priority=None)
    assert (same.code, same.starts_at, same.priority) == ("C", "2026-01-01T00:00:00.500+00:00", 0)
    assert schedules.update(s.id, code="").code == ""
    assert failure(lambda: schedules.update(UNKNOWN)) == "Failed to update price schedule: Record not found"
    assert failure(lambda: schedules.set_entry(UNKNOWN, PRODUCT, "1")) == (
        "Failed to set price schedule entry: Validation error: FOREIGN KEY constraint failed")
    assert schedules.list_entries(UNKNOWN) == []
    entry = schedules.set_entry(s.id, PRODUCT, "3.10")
    assert (entry.price_schedule_id, entry.price) == (s.id, "3.10")


@pytest.mark.parametrize("call, kind, message", [
    (lambda s: s.create("n", priority=None), TypeError, None),
    (lambda s: s.create("n", currency="EURO", starts_at="bad"), ValueError, "Invalid currency code"),
    (lambda s: s.create("n", starts_at="2026-01-01", ends_at="bad"), ValueError, "Invalid starts_at RFC 3339 timestamp"),
    (lambda s: s.update("nope", starts_at="bad"), ValueError, "Invalid price schedule UUID"),
    (lambda s: s.update(UNKNOWN, name="x", ends_at="bad"), ValueError, "Invalid ends_at RFC 3339 timestamp"),
    (lambda s: s.set_entry("nope", "nope", "x"), ValueError, "Invalid price schedule UUID"),
    (lambda s: s.resolve_price("nope", "bad"), ValueError, "Invalid product UUID"),
    (lambda s: s.resolve_price(PRODUCT, "2026-01-01T00:00:00"), ValueError, "Invalid at RFC 3339 timestamp"),
    (lambda s: s.create("n", priority=2**31), OverflowError, None),
    (lambda s: s.list(limit=-1), OverflowError, None),
    (lambda s: s.list(is_active=1), TypeError, None),
])
def test_schedule_argument_errors(schedules, call, kind, message):
    got = failure(lambda: call(schedules), kind)
    if message is not None:
        assert got == message
    assert schedules.list() == []
