# The `AccountsReceivableApi`: the aging summary over invoices planted with sqlite3 (one per
# bucket, the open-invoice rule, exact sums), days sales outstanding and its window argument,
# credit memo creation with its reason table, argument check order and stored row, and a payment
# recorded through the Invoices API changing the aging.
import datetime
import math
import re
import sqlite3
import uuid

import pytest

import velmora_embedded as ve

CUSTOMER = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"


@pytest.fixture
def shop(tmp_path):
    """A Commerce over a database file, with a second, plain connection to plant and inspect rows."""
    path = str(tmp_path / "shop.db")
    commerce = ve.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    yield commerce, db
    db.close()


def stamp(delta=datetime.timedelta()):
    return (datetime.datetime.now(datetime.timezone.utc) + delta).isoformat()


def plant_invoice(db, *, balance, due, status="sent", total=None, created=None, customer=CUSTOMER):
    invoice_id = str(uuid.uuid4())
    db.execute(
        "INSERT INTO invoices (id, invoice_number, customer_id, status, invoice_date, due_date, total,"
        " balance_due, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        (invoice_id, "INV-" + invoice_id[:8], customer, status, stamp(), due,
         total if total is not None else balance, balance, created or stamp(), stamp()))
    return invoice_id


DAY = datetime.timedelta(days=1)


# ---- Aging summary --------------------------------------------------------------------------------


def test_summary_puts_each_open_balance_in_its_bucket(shop):
    commerce, db = shop
    plant_invoice(db, balance="100.50", due=stamp(10 * DAY))
    plant_invoice(db, balance="0.25", due=stamp(20 * DAY), status="draft")
    plant_invoice(db, balance="7", due=stamp(-5 * DAY), status="disputed")
    plant_invoice(db, balance="3", due=stamp(-45 * DAY))
    plant_invoice(db, balance="2", due=stamp(-75 * DAY), status="overdue")
    plant_invoice(db, balance="1", due=stamp(-200 * DAY), status="partially_paid")
    # Never aged: closed statuses, and open invoices without a positive balance.
    for status in ("paid", "voided", "written_off"):
        plant_invoice(db, balance="1000", due=stamp(-5 * DAY), status=status)
    plant_invoice(db, balance="0", due=stamp(-5 * DAY))
    plant_invoice(db, balance="-4", due=stamp(-5 * DAY))

    s = commerce.accounts_receivable.get_aging_summary()
    assert (s.current, s.days_1_30, s.days_31_60, s.days_61_90, s.days_over_90) == (100.75, 7.0, 3.0, 2.0, 1.0)
    assert s.total == 113.75


def test_summary_of_an_empty_book_is_zero_and_fails_on_a_bare_due_date(shop):
    commerce, db = shop
    s = commerce.accounts_receivable.get_aging_summary()
    assert [getattr(s, a) for a in ("current", "days_1_30", "days_31_60", "days_61_90", "days_over_90", "total")] \
        == [0.0] * 6
    plant_invoice(db, balance="0", due="2026-01-31")
    with pytest.raises(RuntimeError) as raised:
        commerce.accounts_receivable.get_aging_summary()
    assert str(raised.value) == ("Database error: Invalid datetime for invoice.due_date: '2026-01-31'"
                                 " - expected RFC3339 or SQLite datetime")


def test_api_objects_are_distinct_views_of_one_book(shop):
    commerce, db = shop
    first, second = commerce.accounts_receivable, commerce.accounts_receivable
    assert first is not second
    plant_invoice(db, balance="5", due=stamp(DAY))
    assert first.get_aging_summary().total == second.get_aging_summary().total == 5.0


# ---- Days sales outstanding -----------------------------------------------------------------------


def test_dso_window_defaults_to_thirty_days(shop):
    commerce, db = shop
    plant_invoice(db, balance="1000", total="1000", due=stamp(DAY))
    plant_invoice(db, balance="0", total="1000", due=stamp(DAY), status="paid")
    ar = commerce.accounts_receivable
    assert ar.get_dso() == ar.get_dso(None) == ar.get_dso(days=30) == ar.get_dso(30) == 15.0
    assert ar.get_dso(0) == 0.0
    assert ar.get_dso(-5) == 0.0


def test_dso_window_starts_at_now_minus_the_days_not_at_the_start_of_that_day(shop):
    """An invoice at the first second of the window's first day lies before now minus 30 days;
    one at the next midnight lies inside, whatever the time of day."""
    commerce, db = shop
    utc = datetime.timezone.utc
    first_day = (datetime.datetime.now(utc) - datetime.timedelta(days=30)).date()
    midnight = datetime.datetime(first_day.year, first_day.month, first_day.day, tzinfo=utc)
    plant_invoice(db, balance="500", total="1000", due=stamp(), created=midnight.isoformat())
    plant_invoice(db, balance="500", total="1000", due=stamp(),
                  created=(midnight + datetime.timedelta(days=1)).isoformat())
    assert commerce.accounts_receivable.get_dso(30) == 30.0


def test_dso_without_sales_is_zero_and_days_are_32_bit(commerce):
    ar = commerce.accounts_receivable
    assert ar.get_dso() == 0.0
    with pytest.raises(OverflowError) as raised:
        ar.get_dso(2**31)
    assert "out of range integral type conversion attempted" in str(raised.value)
    with pytest.raises(TypeError):
        ar.get_dso("30")


# ---- Credit memos ---------------------------------------------------------------------------------


@pytest.mark.parametrize("reason, name", [
    ("RETURN", "ReturnedGoods"), ("Returned_Goods", "ReturnedGoods"),
    ("price", "PricingError"), ("PRICING_ERROR", "PricingError"),
    ("overpayment", "Overpayment"), ("Damaged", "Damaged"), ("service", "ServiceCredit"),
    ("ADJUSTMENT", "GoodwillAdjustment"), ("Goodwill", "GoodwillAdjustment"),
    ("goodwill_adjustment", "Other"), ("", "Other"), ("other", "Other"), ("whatever", "Other"),
])
def test_memo_reason_table(commerce, reason, name):
    memo = commerce.accounts_receivable.create_credit_memo(CUSTOMER, 10.0, reason)
    assert memo.reason == name
    assert memo.status == "Open"


@pytest.mark.parametrize("form", [CUSTOMER.upper(), CUSTOMER.replace("-", ""), "{" + CUSTOMER + "}",
                                  "urn:uuid:" + CUSTOMER])
def test_memo_accepts_every_id_form(commerce, form):
    memo = commerce.accounts_receivable.create_credit_memo(form, 25, "return")
    assert memo.customer_id == CUSTOMER
    assert len(memo.id) == 36 and memo.id == memo.id.lower()
    assert memo.amount == 25.0


@pytest.mark.parametrize("customer_id, amount, error, text", [
    ("not-a-uuid", 1.0, ValueError, "Invalid UUID"),
    ("not-a-uuid", math.nan, ValueError, "Invalid UUID"),
    (CUSTOMER, math.nan, ValueError, "Invalid amount: expected a finite decimal value"),
    (CUSTOMER, math.inf, ValueError, "Invalid amount: expected a finite decimal value"),
])
def test_memo_argument_errors_in_order(shop, customer_id, amount, error, text):
    commerce, db = shop
    with pytest.raises(error) as raised:
        commerce.accounts_receivable.create_credit_memo(customer_id, amount, "return")
    assert str(raised.value) == text
    assert db.execute("SELECT COUNT(*) FROM ar_credit_memos").fetchone() == (0,)


def test_memo_is_stored_open_with_one_instant(shop):
    commerce, db = shop
    memo = commerce.accounts_receivable.create_credit_memo(CUSTOMER, 100, "damaged")
    assert re.fullmatch(r"CM-\d{8}-[0-9A-F]{6}", memo.credit_memo_number)
    row = db.execute("SELECT amount, applied_amount, unapplied_amount, status, reason, issue_date, created_at,"
                     " updated_at, credit_memo_number FROM ar_credit_memos WHERE id = ?", (memo.id,)).fetchone()
    assert row[:5] == ("100", "0", "100", "open", "damaged")
    assert row[5] == row[6] == row[7] and row[5].endswith("+00:00")
    assert row[8] == memo.credit_memo_number
    assert memo.credit_memo_number[3:11] == row[5][:10].replace("-", "")


def test_memo_with_a_negative_amount_is_refused_and_a_zero_one_stored(shop):
    commerce, db = shop
    with pytest.raises(RuntimeError) as e:
        commerce.accounts_receivable.create_credit_memo(CUSTOMER, -12.5, "other")
    assert str(e.value) == "Invalid input: amount - cannot be negative"
    assert db.execute("SELECT COUNT(*) FROM ar_credit_memos").fetchone() == (0,)
    memo = commerce.accounts_receivable.create_credit_memo(CUSTOMER, 0.0, "other")
    assert memo.amount == 0.0
    assert db.execute("SELECT amount, status FROM ar_credit_memos").fetchone() == ("0", "open")


def test_memo_classes_are_read_only_and_not_constructible(commerce):
    memo = commerce.accounts_receivable.create_credit_memo(CUSTOMER, 1, "other")
    with pytest.raises(AttributeError):
        memo.amount = 2.0
    with pytest.raises(TypeError):
        ve.CreditMemo()
    with pytest.raises(TypeError):
        ve.ArAgingSummary()


# ---- Across domains -------------------------------------------------------------------------------


def test_a_payment_through_the_invoices_api_shows_in_the_aging(shop):
    commerce, db = shop
    inv = commerce.invoices.create(CUSTOMER)
    db.execute("UPDATE invoices SET total = '250', balance_due = '250', status = 'sent' WHERE id = ?", (inv.id,))
    assert commerce.accounts_receivable.get_aging_summary().current == 250.0
    commerce.invoices.record_payment(inv.id, 100.0)
    s = commerce.accounts_receivable.get_aging_summary()
    assert (s.current, s.total) == (150.0, 150.0)
