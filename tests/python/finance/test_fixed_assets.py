"""FixedAssets: the argument conversions, the register, schedules, posting and the life cycle."""
import re
import sqlite3
from decimal import Decimal

import pytest
import velmora_embedded as ve

UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def fa(tmp_path):
    return ve.Commerce(str(tmp_path / "assets.db")).fixed_assets


def new_asset(fa, cost="100", salvage="0", months=3, method="straight_line", **kw):
    kw.setdefault("in_service_date", "2025-01-01")
    return fa.create("Press", "machinery", "2025-01-01", cost, salvage, months, method, **kw)


def values(schedule, name):
    return [Decimal(getattr(e, name)) for e in schedule.entries]


@pytest.mark.parametrize("args, kwargs, message", [
    (("n", "boat", "bad-date", "x", "0", 3, "nope"), {}, "Invalid fixed asset category"),
    (("n", "LAND", "2025-01-01", "10", "0", 3, "Straight_Line"), {},
     "Invalid depreciation method (expected straight_line, declining_balance, or units_of_production)"),
    (("n", "land", "bad", "10", "0", 3, "declining_balance"), {}, "declining_balance requires declining_balance_rate"),
    (("n", "land", "2025-01-01", "10", "0", 3, "declining_balance"), {"declining_balance_rate": "x"},
     "Invalid declining_balance_rate decimal"),
    (("n", "land", "2025-13-01", "10", "0", 3, "straight_line"), {"currency": "EU"}, "Invalid currency code"),
    (("n", "land", "2025-13-01", "x", "0", 3, "straight_line"), {},
     "Invalid acquisition_date date (expected YYYY-MM-DD)"),
    (("n", "land", "2025-01-01", "x", "0", 3, "straight_line"), {}, "Invalid acquisition_cost decimal"),
    (("n", "land", "2025-01-01", "1", "0", 3, "straight_line"), {"location_id": "nope"}, "Invalid location_id UUID"),
])
def test_create_converts_arguments_in_order(fa, args, kwargs, message):
    with pytest.raises(ValueError) as err:
        fa.create(*args, **kwargs)
    assert str(err.value) == message


@pytest.mark.parametrize("cost, salvage, months, kwargs, message", [
    ("0.00", "-1", 3, {}, "acquisition_cost - must be positive"),
    ("100", "100.01", 3, {}, "salvage_value - must not exceed acquisition_cost"),
    ("100", "-1", 3, {}, "salvage_value - cannot be negative"),
    ("100", "0", 0, {}, "useful_life_months - must be positive"),
    ("100", "0", 3, {"method": "declining_balance", "declining_balance_rate": "1"},
     "depreciation_method.rate - must be between 0 and 1 exclusive"),
])
def test_create_refusals_of_the_register(fa, cost, salvage, months, kwargs, message):
    with pytest.raises(RuntimeError) as err:
        new_asset(fa, cost, salvage, months, **kwargs)
    assert str(err.value) == "Failed to create fixed asset: Invalid input: " + message


def test_created_asset_defaults_and_texts(fa):
    draft = fa.create("  Lathe ", "COMPUTER_HARDWARE", "2025-01-01", "1000.00", "0", 12, "straight_line",
                      declining_balance_rate="not a number", currency="eur")
    assert (draft.name, draft.category, draft.status, draft.currency) == ("  Lathe ", "computer_hardware", "draft",
                                                                          "EUR")
    assert (draft.acquisition_cost, draft.accumulated_depreciation, draft.book_value) == ("1000.00", "0", "1000.00")
    assert draft.declining_balance_rate is None and draft.disposal is None
    assert re.fullmatch(r"FA-\d{17}-[0-9a-f]{8}", draft.asset_number)
    declining = new_asset(fa, method="declining_balance", declining_balance_rate="0.2000", asset_number="X-1")
    assert (declining.status, declining.depreciation_method, declining.declining_balance_rate) == (
        "in_service", "declining_balance", "0.2000")
    assert fa.get(declining.id.replace("-", "")).asset_number == "X-1"
    assert fa.get(UNKNOWN) is None
    with pytest.raises(TypeError):
        fa.create("n", "land", "2025-01-01", 100.0, "0", 3, "straight_line")
    with pytest.raises(OverflowError):
        fa.create("n", "land", "2025-01-01", "100", "0", -1, "straight_line")


@pytest.mark.parametrize("cost, salvage, months, method, rate, amounts, books", [
    ("100", "0", 3, "straight_line", None, ["33.33", "33.33", "33.34"], ["66.67", "33.34", "0"]),
    ("100.00", "0", 3, "straight_line", None, ["33.33", "33.33", "33.34"], ["66.67", "33.34", "0.00"]),
    ("1000", "100", 12, "straight_line", None, ["75"] * 12, [str(1000 - 75 * k) for k in range(1, 13)]),
    ("0.05", "0", 2, "straight_line", None, ["0.02", "0.03"], ["0.03", "0"]),
    ("0.02", "0", 3, "straight_line", None, ["0.01", "0.01", "0"], ["0.01", "0", "0"]),
    ("1000", "0", 3, "declining_balance", "0.5", ["500", "250", "250"], ["500", "250", "0"]),
    ("1000", "900", 4, "declining_balance", "0.5", ["100", "0", "0", "0"], ["900"] * 4),
    # A period before the last never takes more than is left, even where that is less than a cent.
    ("0.006", "0.001", 3, "declining_balance", "0.9", ["0.005", "0", "0"], ["0.001"] * 3),
])
def test_schedules(fa, cost, salvage, months, method, rate, amounts, books):
    asset = new_asset(fa, cost, salvage, months, method, declining_balance_rate=rate)
    schedule = fa.generate_schedule(asset.id)
    assert values(schedule, "amount") == [Decimal(a) for a in amounts]
    assert values(schedule, "book_value") == [Decimal(b) for b in books]
    assert [e.period for e in schedule.entries] == list(range(1, months + 1))
    assert {e.status for e in schedule.entries} == {"scheduled"}
    assert Decimal(schedule.total_depreciation) == Decimal(cost) - Decimal(salvage)
    assert schedule.entries is not schedule.entries and values(fa.get_schedule(asset.id), "amount") == values(
        schedule, "amount")


# Three-decimal currencies write amounts with more places than cents: the periods before the last
# are rounded to cents but never take more than is left, and the last takes exactly what is left.
@pytest.mark.parametrize("method, rate", [("straight_line", None), ("declining_balance", "0.5")])
@pytest.mark.parametrize("cost", ["0.999", "1234.567", "100.005", "1234.565"])
def test_a_schedule_ends_at_salvage_whatever_the_places(fa, cost, method, rate):
    salvage = Decimal("0.001")
    depreciable = Decimal(cost) - salvage
    asset = new_asset(fa, cost, str(salvage), 3, method, declining_balance_rate=rate, currency="KWD")
    schedule = fa.generate_schedule(asset.id)
    amounts, accumulated = values(schedule, "amount"), values(schedule, "accumulated")
    assert all(Decimal(0) <= a for a in amounts) and all(a <= depreciable for a in accumulated)
    assert all(a == a.quantize(Decimal("0.01")) for a in amounts[:-1])
    assert sum(amounts) == accumulated[-1] == depreciable
    assert values(schedule, "book_value")[-1] == salvage
    for period in range(1, 4):
        posted = fa.post_depreciation(asset.id, 1)
        assert Decimal(posted.book_value) >= salvage
        assert posted.status == ("fully_depreciated" if period == 3 else "in_service")
    assert (Decimal(posted.accumulated_depreciation), Decimal(posted.book_value)) == (depreciable, salvage)


@pytest.mark.parametrize("cost, salvage, months, method", [
    ("100", "0", 3, "units_of_production"),
    ("100", "100", 3, "straight_line"),
])
def test_no_time_based_schedule_leaves_the_stored_one(tmp_path, cost, salvage, months, method):
    path = str(tmp_path / "a.db")
    fa = ve.Commerce(path).fixed_assets
    asset = new_asset(fa, cost, salvage, months, method)
    with pytest.raises(RuntimeError) as err:
        fa.generate_schedule(asset.id)
    assert str(err.value) == ("Failed to generate schedule: Validation error: "
                              "cannot generate a time-based depreciation schedule for this asset")
    assert fa.get_schedule(asset.id) is None
    # Months set to 0 behind the register's back: still refused, and the old schedule stays.
    good = new_asset(fa)
    fa.generate_schedule(good.id)
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("UPDATE fixed_assets SET useful_life_months = 0 WHERE id = ?", (good.id,))
    with pytest.raises(RuntimeError):
        fa.generate_schedule(good.id)
    assert len(fa.get_schedule(good.id).entries) == 3


def test_posting_to_the_end_and_past_it(fa):
    asset = new_asset(fa)
    fa.generate_schedule(asset.id)
    fa.generate_schedule(asset.id)  # replaced while nothing is posted
    first = fa.post_depreciation(asset.id, 1)
    assert (first.accumulated_depreciation, first.book_value, first.status) == ("33.33", "66.67", "in_service")
    with pytest.raises(RuntimeError) as err:
        fa.generate_schedule(asset.id)
    assert str(err.value) == ("Failed to generate schedule: Conflict: "
                              "cannot regenerate a schedule with posted depreciation entries")
    done = fa.post_depreciation(asset.id, 12)
    assert (Decimal(done.accumulated_depreciation), done.status) == (Decimal(100), "fully_depreciated")
    assert [e.status for e in fa.get_schedule(asset.id).entries] == ["posted"] * 3
    for periods, message in [(1, "Conflict: depreciation can only be posted for in-service assets"),
                             (0, "Validation error: periods must be positive")]:
        with pytest.raises(RuntimeError) as err:
            fa.post_depreciation(asset.id, periods)
        assert str(err.value) == "Failed to post depreciation: " + message
    with pytest.raises(OverflowError):
        fa.post_depreciation(asset.id, -1)


def test_no_scheduled_entries_left(fa):
    asset = new_asset(fa, "1000", "900", 2, "declining_balance", declining_balance_rate="0.5")
    with pytest.raises(RuntimeError) as err:
        fa.post_depreciation(asset.id, 1)
    assert str(err.value) == "Failed to post depreciation: Conflict: no scheduled depreciation entries remain to post"
    assert fa.get_schedule(UNKNOWN) is None and fa.get_schedule(asset.id) is None


def test_disposal_write_off_and_transitions(tmp_path):
    path = str(tmp_path / "a.db")
    fa = ve.Commerce(path).fixed_assets
    db = sqlite3.connect(path, isolation_level=None)

    def worn(cost="10000", accumulated="4000"):
        a = new_asset(fa, cost, "0", 60)
        db.execute("UPDATE fixed_assets SET accumulated_depreciation = ? WHERE id = ?", (accumulated, a.id))
        return a

    sold = fa.dispose(worn().id, "5000", "2025-06-30", "to a dealer")
    d = sold.disposal
    assert (sold.status, d.disposal_date, d.proceeds, d.book_value_at_disposal, d.gain_loss, d.notes) == (
        "disposed", "2025-06-30", "5000", "6000", "-1000", "to a dealer")
    assert sold.disposal is not sold.disposal
    assert fa.dispose(worn().id, "7000").disposal.gain_loss == "1000"
    gone = fa.write_off(worn().id)
    assert (gone.status, gone.disposal.proceeds, gone.disposal.gain_loss, gone.disposal.notes) == (
        "written_off", "0", "-6000", None)
    assert re.fullmatch(r"\d{4}-\d{2}-\d{2}", gone.disposal.disposal_date)

    draft = fa.create("n", "land", "2025-01-01", "10", "0", 3, "straight_line")
    cases = [
        (lambda: fa.dispose(draft.id, "-1"), "Failed to dispose fixed asset: Validation error: "
                                             "proceeds must be non-negative"),
        (lambda: fa.dispose(draft.id, "1"), "Failed to dispose fixed asset: Conflict: "
                                            "fixed asset cannot transition from draft to disposed"),
        (lambda: fa.write_off(sold.id), "Failed to write off fixed asset: Conflict: "
                                        "fixed asset cannot transition from disposed to written_off"),
        (lambda: fa.place_in_service(sold.id, "2025-01-01"),
         "Failed to place asset in service: Conflict: fixed asset cannot transition from disposed to in_service"),
        (lambda: fa.update(gone.id, name="x"), "Failed to update fixed asset: Conflict: "
                                               "disposed or written-off assets cannot be updated"),
        (lambda: fa.update(UNKNOWN, name="x"), "Failed to update fixed asset: Record not found"),
        (lambda: fa.update(draft.id, name=""), "Failed to update fixed asset: Invalid input: "
                                               "name - cannot be empty if provided"),
    ]
    for call, message in cases:
        with pytest.raises(RuntimeError) as err:
            call()
        assert str(err.value) == message
    with pytest.raises(ValueError, match="^Invalid UUID$"):
        fa.place_in_service("nope", "2024-13-01")
    with pytest.raises(ValueError, match=r"^Invalid date date \(expected YYYY-MM-DD\)$"):
        fa.place_in_service(draft.id, "2024-13-01")
    with pytest.raises(ValueError, match="^Invalid proceeds decimal$"):
        fa.dispose(draft.id, "lots")
    placed = fa.place_in_service(draft.id, "2025-02-01")
    assert (placed.status, placed.in_service_date) == ("in_service", "2025-02-01")


def test_update_and_list(fa):
    a = fa.create("50% off rack", "furniture_and_fixtures", "2025-01-10", "100", "0", 3, "straight_line")
    b = fa.create("Plain rack", "furniture_and_fixtures", "2025-02-10", "100", "0", 3, "straight_line")
    changed = fa.update(a.id, salvage_value="500", description="kept", useful_life_months=6)
    assert (changed.salvage_value, changed.description, changed.useful_life_months, changed.name) == (
        "500", "kept", 6, "50% off rack")
    assert fa.update(a.id).description == "kept"
    assert [x.id for x in fa.list(search="50%")] == [a.id]
    assert [x.id for x in fa.list(search="0_")] == []
    assert {x.id for x in fa.list(acquired_from="2025-02-10", acquired_to="2025-02-10")} == {b.id}
    assert [x.id for x in fa.list(status="DRAFT")] == [b.id, a.id]
    assert fa.list(limit=0) == []
    with pytest.raises(ValueError, match="^Invalid fixed asset status$"):
        fa.list(status="gone")
    assert fa.is_supported() is True
