"""Every argument that sizes what a call makes (the months of a depreciation schedule, the months of
a ratable revenue schedule, the periods of a forecast) has a largest value that still gives its
result and, one past it, a clear refusal made before anything is allocated. The refusal is an
ordinary error the caller can catch: the engine stays usable, and the next call on the same
Commerce works and gives what it always gave."""

from decimal import Decimal

import pytest

import velmora_embedded as ve

CUSTOMER = "7d444840-9dc0-11d1-b245-5ffdce74fad2"
NO_ASSET_SCHEDULE = ("Failed to generate schedule: Validation error: "
                     "cannot generate a time-based depreciation schedule for this asset")
NO_REVENUE_SCHEDULE = ("Failed to generate schedule: Validation error: "
                       "cannot generate a time-based revenue schedule for this obligation")
TOO_LONG_FORECAST = "Failed to get revenue forecast: Validation error: periods_ahead must not exceed 10000"


def asset(commerce, months, acquired="2025-01-01", in_service="2025-01-01", method="straight_line", **kw):
    if in_service:
        kw["in_service_date"] = in_service
    if method == "declining_balance":
        kw["declining_balance_rate"] = "0.01"
    return commerce.fixed_assets.create("Press", "machinery", acquired, "1000", "100", months, method, **kw)


def created(months, **kw):
    """A schedule of an asset created with this life."""
    def call(commerce):
        made = asset(commerce, months, **kw)
        return lambda: commerce.fixed_assets.generate_schedule(made.id)
    return call


def updated(months):
    """A schedule of a 60-month asset whose life is then changed to this one; a refusal leaves its
    first schedule as it was."""
    def call(commerce):
        made = asset(commerce, 60)
        commerce.fixed_assets.generate_schedule(made.id)
        commerce.fixed_assets.update(made.id, useful_life_months=months)
        return lambda: commerce.fixed_assets.generate_schedule(made.id)
    return call


def ratable(start, end):
    def call(commerce):
        obligation = ve.PerformanceObligationInput("Support", "1200", "ratable_over_time",
                                                   recognition_start=start, recognition_end=end)
        made = commerce.revenue_recognition.create_contract(CUSTOMER, "1200", "2025-01-01", [obligation])
        return lambda: commerce.revenue_recognition.generate_schedule(made.obligations[0].id)
    return call


def forecast(periods):
    return lambda commerce: lambda: commerce.analytics.revenue_forecast(periods)


# Months from 2025-01 to 9999-12, both included.
TO_9999 = (9999 - 2025 + 1) * 12

# The argument at its largest accepted value and the number of entries it gives.
LARGEST = [
    pytest.param(created(120, in_service="9990-01-31"), 120, id="life-in-service-9990"),
    pytest.param(created(120, acquired="9990-01-01", in_service=None, method="declining_balance"), 120,
                 id="life-draft-acquired-9990-declining"),
    pytest.param(created(119988, acquired="0001-01-01", in_service=None), 119988, id="life-years-1-to-9999"),
    pytest.param(updated(TO_9999), TO_9999, id="life-updated"),
    pytest.param(ratable("0001-01-01", "9999-12-31"), 119988, id="ratable-years-1-to-9999"),
    pytest.param(ratable("9999-12-31", "9999-12-31"), 1, id="ratable-last-day"),
    pytest.param(forecast(10000), 10000, id="forecast"),
]
# One past it (and far past it), with the refusal.
PAST = [
    pytest.param(created(121, in_service="9990-01-31"), NO_ASSET_SCHEDULE, id="life-in-service-9990"),
    pytest.param(created(121, acquired="9990-01-01", in_service=None, method="declining_balance"), NO_ASSET_SCHEDULE,
                 id="life-draft-acquired-9990-declining"),
    pytest.param(created(119989, acquired="0001-01-01", in_service=None), NO_ASSET_SCHEDULE, id="life-years-1-to-9999"),
    pytest.param(created(1, acquired="0000-12-31", in_service=None), NO_ASSET_SCHEDULE, id="life-acquired-year-0"),
    pytest.param(created(20_000_000), NO_ASSET_SCHEDULE, id="life-20-million"),
    pytest.param(created(4294967295), NO_ASSET_SCHEDULE, id="life-largest-integer"),
    pytest.param(created(4294967295, method="declining_balance"), NO_ASSET_SCHEDULE,
                 id="life-largest-integer-declining"),
    pytest.param(updated(TO_9999 + 1), NO_ASSET_SCHEDULE, id="life-updated"),
    pytest.param(updated(4294967295), NO_ASSET_SCHEDULE, id="life-updated-largest-integer"),
    pytest.param(ratable("0001-01-01", "+10000-01-01"), NO_REVENUE_SCHEDULE, id="ratable-into-10000"),
    pytest.param(ratable("0000-12-31", "9999-12-31"), NO_REVENUE_SCHEDULE, id="ratable-from-year-0"),
    pytest.param(ratable("-999999-01-01", "+999999-12-31"), NO_REVENUE_SCHEDULE, id="ratable-widest-dates"),
    pytest.param(forecast(10001), TOO_LONG_FORECAST, id="forecast"),
    pytest.param(forecast(4294967295), TOO_LONG_FORECAST, id="forecast-largest-integer"),
]


def length(result):
    return len(result) if isinstance(result, list) else len(result.entries)


def assert_usable(commerce):
    """An ordinary schedule made on the same Commerce after the call: the same as ever."""
    made = asset(commerce, 3, acquired="2025-01-01")
    schedule = commerce.fixed_assets.generate_schedule(made.id)
    assert [(e.period, Decimal(e.amount), Decimal(e.book_value)) for e in schedule.entries] == [
        (1, 300, 700), (2, 300, 400), (3, 300, 100)]
    assert commerce.fixed_assets.get(made.id).useful_life_months == 3


@pytest.mark.parametrize("case, entries", LARGEST)
def test_the_largest_size_gives_its_result(commerce, case, entries):
    assert length(case(commerce)()) == entries
    assert_usable(commerce)


@pytest.mark.parametrize("case, message", PAST)
def test_one_past_the_largest_size_is_refused_and_the_engine_goes_on(commerce_and_db, case, message):
    commerce, db = commerce_and_db
    call = case(commerce)
    before = db.execute("SELECT asset_id, period, amount, status FROM fixed_asset_depreciation_entries "
                        "ORDER BY asset_id, period").fetchall()
    with pytest.raises(RuntimeError) as err:
        call()
    assert str(err.value) == message
    # A refused schedule leaves the one before it in place.
    assert db.execute("SELECT asset_id, period, amount, status FROM fixed_asset_depreciation_entries "
                      "ORDER BY asset_id, period").fetchall() == before
    assert db.execute("SELECT COUNT(*) FROM revenue_schedule_entries").fetchone() == (0,)
    assert_usable(commerce)


@pytest.mark.parametrize("months", [60, 600])
def test_ordinary_lives_keep_their_schedules(commerce, months):
    made = asset(commerce, months)
    schedule = commerce.fixed_assets.generate_schedule(made.id)
    assert [e.period for e in schedule.entries] == list(range(1, months + 1))
    assert {Decimal(e.amount) for e in schedule.entries} == {Decimal(900) / months}
    assert Decimal(schedule.entries[-1].book_value) == 100 and schedule.total_depreciation == "900"
    again = commerce.fixed_assets.generate_schedule(made.id)
    assert [(e.amount, e.accumulated) for e in again.entries] == [(e.amount, e.accumulated) for e in schedule.entries]
