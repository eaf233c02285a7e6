# Subscriptions end to end on a database file: plans from Python and the seeded ones, a trial
# subscription with its log and first billing cycle, the lifecycle of a monthly subscription,
# the lenient status and currency readings, the argument errors, and reads that find nothing.
import math
import re
import sqlite3
from datetime import datetime, timedelta, timezone

import pytest

import velmora_embedded as ve

UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"
DAY = timedelta(days=1)


@pytest.fixture
def shop(tmp_path):
    path = str(tmp_path / "shop.db")
    commerce = ve.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    yield commerce, db
    db.close()


@pytest.fixture
def subs(shop):
    return shop[0].subscriptions


@pytest.fixture
def customer(shop):
    return shop[0].customers.create(email="sub@example.com", first_name="Sub", last_name="Scriber").id


def when(text):
    assert text.endswith("+00:00") and "Z" not in text
    return datetime.fromisoformat(text)


def seeded(subs, code):
    return next(p for p in subs.list_plans() if p.code == code)


def monthly(subs, customer):
    plan = subs.activate_plan(subs.create_plan("MONTHLY-BOX", "Monthly Box", 29.99, "monthly").id)
    return subs.subscribe(customer, plan.id, skip_trial=True)


def test_a_trial_starts_only_on_an_active_plan_and_bills_cycle_one_over_it(subs, customer):
    plan = subs.create_plan("TRIAL-14", "Trial Box", 19.5, trial_days=14)
    with pytest.raises(RuntimeError) as e:
        subs.subscribe(customer, plan.id)
    assert str(e.value) == "Failed to create subscription: Validation error: Plan is not active"
    assert subs.list() == []

    subs.activate_plan(plan.id)
    before = datetime.now(timezone.utc)
    s = subs.subscribe(customer, plan.id)
    assert s.status == "trial"
    assert re.fullmatch(r"SUB-\d+-[0-9A-F]{8}", s.subscription_number)
    start = when(s.current_period_start)
    assert before - timedelta(seconds=1) <= start <= datetime.now(timezone.utc)
    assert s.trial_ends_at == s.current_period_end
    assert when(s.trial_ends_at) - start == 14 * DAY
    assert (s.price, s.currency, s.cancelled_at, s.ends_at) == (19.5, "USD", None, None)
    assert s.created_at == s.current_period_start

    events = subs.get_events(s.id)
    assert [e.event_type for e in events] == ["trialstarted", "created"]
    assert events[0].description == "Trial started, ends on " + s.trial_ends_at[:10]
    assert events[1].description == "Subscription created"

    cycles = subs.list_billing_cycles(subscription_id=s.id)
    assert [(c.cycle_number, c.status, c.total, c.currency) for c in cycles] == [(1, "scheduled", 0.0, "USD")]
    assert (cycles[0].period_start, cycles[0].period_end) == (s.current_period_start, s.trial_ends_at)
    assert (cycles[0].payment_id, cycles[0].invoice_id) == (None, None)
    assert subs.get_billing_cycle(cycles[0].id).id == cycles[0].id
    assert subs.get_by_number(s.subscription_number).id == s.id
    assert subs.get_by_number(s.subscription_number.lower()) is None


def test_a_monthly_subscription_through_its_lifecycle(subs, customer):
    s = monthly(subs, customer)
    assert (s.status, s.trial_ends_at) == ("active", None)
    assert when(s.current_period_end) - when(s.current_period_start) == 30 * DAY
    assert [e.event_type for e in subs.get_events(s.id)] == ["activated", "created"]

    skipped = subs.skip_next_cycle(s.id)
    assert when(skipped.current_period_end) - when(s.current_period_end) == 30 * DAY
    assert skipped.current_period_start == s.current_period_start

    paused = subs.pause(s.id, reason="on holiday")
    assert paused.status == "paused"
    assert subs.get_events(s.id)[0].description == "Paused: on holiday"
    with pytest.raises(RuntimeError) as e:
        subs.pause(s.id)
    assert str(e.value) == "Failed to pause subscription: Validation error: Cannot pause subscription in paused status"
    with pytest.raises(RuntimeError) as e:
        subs.skip_next_cycle(s.id)
    assert str(e.value) == ("Failed to skip billing cycle: Validation error: "
                            "Can only skip billing for active subscriptions")

    before = datetime.now(timezone.utc)
    resumed = subs.resume(s.id)
    assert resumed.status == "active"
    assert before - timedelta(seconds=1) <= when(resumed.current_period_start) <= datetime.now(timezone.utc)
    assert when(resumed.current_period_end) - when(resumed.current_period_start) == 30 * DAY

    cancelled = subs.cancel(s.id)
    assert cancelled.status == "cancelled"
    assert cancelled.ends_at == resumed.current_period_end
    assert cancelled.cancelled_at is not None
    with pytest.raises(RuntimeError) as e:
        subs.cancel(s.id, True)
    assert str(e.value) == ("Failed to cancel subscription: Validation error: "
                            "Cannot cancel subscription in cancelled status")
    assert [(e.event_type, e.description) for e in subs.get_events(s.id)] == [
        ("cancelled", "Cancelled by customer"), ("resumed", "Subscription resumed"),
        ("paused", "Paused: on holiday"), ("skipped", "Customer skipped billing cycle"),
        ("activated", "Subscription activated"), ("created", "Subscription created")]


def test_an_immediate_cancel_expires_at_once_and_the_reason_is_keyword_only(subs, customer):
    s = monthly(subs, customer)
    with pytest.raises(TypeError):
        subs.cancel(s.id, "moving away")
    done = subs.cancel(s.id, True, reason="moving away")
    assert done.status == "expired"
    assert done.ends_at == done.cancelled_at
    assert subs.get_events(s.id)[0].description == "moving away"


def test_create_plan_reads_its_interval_and_currency_leniently(shop, subs):
    commerce, db = shop
    p = subs.create_plan("PRO-YEAR", "Pro", 120, "YEARLY", billing_interval_count=3, currency="eur")
    assert (p.billing_interval, p.currency, p.billing_interval_count, p.status) == ("annual", "EUR", 1, "draft")
    assert db.execute("SELECT billing_interval, custom_interval_days FROM subscription_plans WHERE id = ?",
                      (p.id,)).fetchone() == ("yearly", 3)
    assert subs.create_plan("EURO", "Euro", 1, currency="euro").currency == "USD"
    assert subs.create_plan("E", "E", 1, currency="é").currency == "USD"

    d = subs.create_plan("DEFAULTS", "Defaults", 5)
    assert (d.billing_interval, d.currency, d.trial_days, d.setup_fee, d.description) == (
        "monthly", "USD", 0, 0.0, None)
    tenth = subs.create_plan("TENTH", "Tenth", 0.1)
    assert tenth.price == 0.1
    assert db.execute("SELECT price FROM subscription_plans WHERE id = ?", (tenth.id,)).fetchone() == (
        "0.1000000000000000055511151231",)

    with pytest.raises(RuntimeError) as e:
        subs.create_plan("PRO-YEAR", "Again", 1)
    assert str(e.value) == ("Failed to create plan: Database error: Insert error: "
                            "UNIQUE constraint failed: subscription_plans.code")


@pytest.mark.parametrize("interval", ["bi-weekly", "bimonthly", "semiannual", "custom", "bi_weekly"])
def test_intervals_python_cannot_choose_are_refused_as_typed(subs, interval):
    with pytest.raises(ValueError) as e:
        subs.create_plan("X", "X", 1, interval)
    assert str(e.value) == "Invalid billing interval: " + interval
    with pytest.raises(ValueError):
        subs.list_plans(status="active", billing_interval=interval)


@pytest.mark.parametrize("price, message", [
    (math.nan, "Invalid price: expected a finite decimal value"),
    (math.inf, "Invalid price: expected a finite decimal value"),
    (1e30, "Invalid price: expected a finite decimal value"),
])
def test_prices_beyond_the_decimal_are_value_errors(subs, price, message):
    with pytest.raises(ValueError) as e:
        subs.create_plan("BAD", "Bad", price)
    assert str(e.value) == message
    with pytest.raises(ValueError) as e:
        subs.create_plan("BAD", "Bad", 1, setup_fee=price)
    assert str(e.value) == message.replace("price", "setup_fee")
    assert [p.code for p in subs.list_plans(status="draft")] == []


def test_seeded_plans_are_found_by_their_listed_ids(subs, customer):
    coffee = seeded(subs, "MONTHLY-COFFEE")
    assert subs.get_plan(coffee.id).code == "MONTHLY-COFFEE"
    assert (coffee.billing_interval, coffee.trial_days, coffee.price) == ("monthly", 14, 29.99)
    assert subs.subscribe(customer, coffee.id, skip_trial=True).status == "active"
    assert [p.code for p in subs.list_plans(billing_interval="annual")] == ["ANNUAL-PRO"]
    assert seeded(subs, "QUARTERLY-WELLNESS").setup_fee == 9.99
    assert subs.archive_plan(coffee.id).status == "archived"
    with pytest.raises(RuntimeError) as e:
        subs.subscribe(customer, coffee.id)
    assert str(e.value) == "Failed to create subscription: Validation error: Plan is not active"
    # A status no plan has lists the drafts.
    draft = subs.create_plan("DRAFT", "Draft", 1)
    assert [p.id for p in subs.list_plans(status="paused")] == [draft.id]
    assert {p.code for p in subs.list_plans(status="ACTIVE")} == {"WEEKLY-MEALS", "ANNUAL-PRO", "QUARTERLY-WELLNESS"}


def test_unknown_statuses_select_the_default_instead_of_raising(shop, subs, customer):
    commerce, db = shop
    active = monthly(subs, customer)
    late = subs.subscribe(customer, active.plan_id, skip_trial=True)
    db.execute("UPDATE subscriptions SET status = 'past_due' WHERE id = ?", (late.id,))
    ids = lambda rows: [r.id for r in rows]
    assert ids(subs.list(status="bogus")) == ids(subs.list(status="ACTIVE")) == [active.id]
    assert ids(subs.list(status="")) == [active.id]
    for text in ("past_due", "pastdue", "PAST_DUE"):
        assert ids(subs.list(status=text)) == [late.id]
    assert subs.get(late.id).status == "pastdue"
    assert ids(subs.list(customer_id=customer, limit=0)) == []

    cycles = subs.list_billing_cycles(status="pending")
    assert sorted(c.subscription_id for c in cycles) == sorted([active.id, late.id])
    assert ids(subs.list_billing_cycles(status="whatever")) == ids(cycles)
    db.execute("UPDATE billing_cycles SET status = 'paid', total = '10.10' WHERE subscription_id = ?", (late.id,))
    paid = subs.list_billing_cycles(status="PAID")
    assert [(c.subscription_id, c.total) for c in paid] == [(late.id, 10.1)]


@pytest.mark.parametrize("call, message", [
    (lambda s: s.get_billing_cycle("abc"), "Invalid UUID"),
    (lambda s: s.get_events("abc"), "Invalid UUID"),
    (lambda s: s.get_plan("abc"), "Invalid UUID"),
    (lambda s: s.pause("abc"), "Invalid UUID"),
    (lambda s: s.list_billing_cycles(subscription_id="abc"), "Invalid subscription UUID"),
    (lambda s: s.list(customer_id="x", plan_id="y"), "Invalid customer UUID"),
    (lambda s: s.list(plan_id="y"), "Invalid plan UUID"),
    (lambda s: s.subscribe("x", "y"), "Invalid customer UUID"),
    (lambda s: s.subscribe(UNKNOWN, "y"), "Invalid plan UUID"),
])
def test_malformed_ids_raise_their_own_value_errors(subs, call, message):
    with pytest.raises(ValueError) as e:
        call(subs)
    assert str(e.value) == message


def test_reads_that_find_nothing_give_none_or_empty_lists(subs):
    assert subs.get(UNKNOWN) is None
    assert subs.get_plan(UNKNOWN.upper()) is None
    assert subs.get_plan("{" + UNKNOWN + "}") is None
    assert subs.get_by_number("SUB-0-00000000") is None
    assert subs.get_billing_cycle(UNKNOWN) is None
    assert subs.get_events(UNKNOWN) == []
    assert subs.list_billing_cycles(subscription_id=UNKNOWN) == []
    for call, prefix in [(subs.activate_plan, "Failed to activate plan: "),
                         (subs.archive_plan, "Failed to archive plan: "),
                         (subs.resume, "Failed to resume subscription: ")]:
        with pytest.raises(RuntimeError) as e:
            call(UNKNOWN)
        assert str(e.value) == prefix + "Record not found"
    with pytest.raises(RuntimeError) as e:
        subs.subscribe(UNKNOWN, UNKNOWN)
    assert str(e.value) == "Failed to create subscription: Record not found"
    with pytest.raises(OverflowError):
        subs.list_plans(limit=-1)


def test_an_unknown_customer_is_refused_and_nothing_is_stored(shop, subs):
    commerce, db = shop
    plan = seeded(subs, "WEEKLY-MEALS")
    with pytest.raises(RuntimeError) as e:
        subs.subscribe(UNKNOWN, plan.id)
    assert str(e.value) == "Failed to create subscription: Database error: Insert error: FOREIGN KEY constraint failed"
    assert db.execute("SELECT (SELECT COUNT(*) FROM subscriptions) + (SELECT COUNT(*) FROM subscription_events) + "
                      "(SELECT COUNT(*) FROM billing_cycles)").fetchone() == (0,)


def test_data_classes_are_read_only_snapshots(subs, customer):
    s = monthly(subs, customer)
    with pytest.raises(AttributeError):
        s.status = "paused"
    subs.pause(s.id)
    assert s.status == "active"
    assert type(s).__name__ == "Subscription"
    assert subs.get_events(s.id)[0].subscription_id == s.id
