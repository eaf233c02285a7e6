# The `Invoices` API with its `Invoice` class: new drafts and their defaults, the id and amount
# arguments with their exact error texts, payments with their rounding and status rule, the
# status steps from any status, the overdue rule on planted due dates, and an invoice for a
# placed order paid in full.
import datetime
import math
import re
import sqlite3

import pytest

import velmora_embedded as ve

UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"
CUSTOMER = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"


@pytest.fixture
def shop(tmp_path):
    """A Commerce over a database file, with a second, plain reader of the same file."""
    path = str(tmp_path / "shop.db")
    commerce = ve.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    yield commerce, db
    db.close()


def parse(text):
    return datetime.datetime.fromisoformat(text)


# ---- Creation ------------------------------------------------------------------------------------


def test_new_invoice_is_an_empty_draft_due_in_thirty_days(shop):
    commerce, db = shop
    inv = commerce.invoices.create("{" + CUSTOMER.upper() + "}", billing_email="")
    assert re.fullmatch(r"INV-\d{17}-[0-9a-f]{8}", inv.invoice_number)
    assert inv.customer_id == CUSTOMER and inv.order_id is None
    assert inv.status == "draft"
    assert (inv.subtotal, inv.tax_amount, inv.total, inv.amount_paid, inv.balance_due) == (0.0,) * 5
    assert repr(inv) == f"Invoice(number='{inv.invoice_number}', status='draft', total=0)"
    assert str(inv) == repr(inv)
    assert inv.due_date.endswith("+00:00") and inv.created_at.endswith("+00:00")
    assert parse(inv.due_date) - parse(inv.created_at) == datetime.timedelta(days=30)
    assert db.execute("SELECT billing_email, invoice_type, currency FROM invoices").fetchone() == ("", "standard", "USD")
    with pytest.raises(AttributeError):
        inv.total = 5.0
    for hidden in ("items", "currency", "notes", "paid_at"):
        assert not hasattr(inv, hidden)


@pytest.mark.parametrize("args, error, text", [
    (("x",), ValueError, "Invalid customer UUID"),
    ((CUSTOMER, ""), ValueError, "Invalid order UUID"),
    ((None,), TypeError, None),
    ((CUSTOMER, None, 5), TypeError, None),
])
def test_create_refuses_bad_arguments(commerce, args, error, text):
    with pytest.raises(error) as raised:
        commerce.invoices.create(*args)
    if text is not None:
        assert str(raised.value) == text
    assert commerce.invoices.count() == 0


def test_reads_on_an_empty_database_and_unknown_ids(commerce):
    invoices = commerce.invoices
    assert (invoices.list(), invoices.get_overdue(), invoices.count()) == ([], [], 0)
    assert invoices.get(UNKNOWN) is None
    with pytest.raises(ValueError, match="^Invalid UUID$"):
        invoices.get("not-a-uuid")
    with pytest.raises(TypeError):
        invoices.list(1)
    for call, prefix in [(lambda: invoices.send(UNKNOWN), "Failed to send invoice: "),
                         (lambda: invoices.void(UNKNOWN), "Failed to void invoice: "),
                         (lambda: invoices.record_payment(UNKNOWN, 5.0), "Failed to record payment: ")]:
        with pytest.raises(RuntimeError) as raised:
            call()
        assert str(raised.value) == prefix + "Record not found"


def test_two_api_objects_share_one_state(commerce):
    first, second = commerce.invoices, commerce.invoices
    assert first is not second
    inv = first.create(CUSTOMER)
    assert second.get(inv.id).invoice_number == inv.invoice_number
    assert inv.__class__.__doc__ == "Invoice data." and ve.Invoices.__doc__ == "Invoice management operations."
    assert ve.Invoices.create.__text_signature__ == "($self, customer_id, order_id=None, billing_email=None)"


# ---- Payments ----------------------------------------------------------------------------------


def test_payment_rounds_to_cents_and_settles_a_zero_invoice(shop):
    commerce, db = shop
    inv = commerce.invoices.create(CUSTOMER)
    paid = commerce.invoices.record_payment(inv.id, 10.005, "card", reference="r-1")
    assert (paid.status, paid.amount_paid, paid.balance_due) == ("paid", 10.01, -10.01)
    assert db.execute("SELECT amount_paid, balance_due FROM invoices").fetchone() == ("10.01", "-10.01")


@pytest.mark.parametrize("amount, stored", [(0.1, "0.10"), (10, "10"), (99.99, "99.99"), (2.5, "2.5")])
def test_float_amounts_reach_the_store_exactly_and_round_there(shop, amount, stored):
    commerce, db = shop
    inv = commerce.invoices.create(CUSTOMER)
    commerce.invoices.record_payment(inv.id, amount)
    assert db.execute("SELECT amount_paid FROM invoices").fetchone() == (stored,)


@pytest.mark.parametrize("amount", [math.nan, math.inf, -math.inf, 1e29])
def test_amounts_beyond_the_decimal_are_value_errors(commerce, amount):
    inv = commerce.invoices.create(CUSTOMER)
    with pytest.raises(ValueError) as raised:
        commerce.invoices.record_payment(inv.id, amount)
    assert str(raised.value) == "Invalid amount: expected a finite decimal value"


def test_payment_argument_order_and_refusals(commerce):
    inv = commerce.invoices.create(CUSTOMER)
    with pytest.raises(ValueError, match="^Invalid UUID$"):
        commerce.invoices.record_payment("bad", math.nan)
    with pytest.raises(TypeError):
        commerce.invoices.record_payment(inv.id, "10")
    for amount in (1e-30, 0.0, -5.0):
        with pytest.raises(RuntimeError) as raised:
            commerce.invoices.record_payment(inv.id, amount)
        assert str(raised.value) == "Failed to record payment: Validation error: Invoice payment amount must be positive"
    assert commerce.invoices.get(inv.id).status == "draft"


def test_void_then_pay_then_send(shop):
    commerce, db = shop
    inv = commerce.invoices.create(CUSTOMER)
    db.execute("UPDATE invoices SET total = '100', balance_due = '100'")
    assert commerce.invoices.void(inv.id).status == "voided"
    part = commerce.invoices.record_payment(inv.id, 40)
    assert (part.status, part.amount_paid, part.balance_due) == ("partially_paid", 40.0, 60.0)
    assert commerce.invoices.record_payment(inv.id, 60).status == "paid"
    sent = commerce.invoices.send(inv.id)
    assert (sent.status, sent.amount_paid) == ("sent", 100.0)
    sent_at, paid_at = db.execute("SELECT sent_at, paid_at FROM invoices").fetchone()
    assert sent_at is not None and paid_at is not None


# ---- Overdue -----------------------------------------------------------------------------------


def test_overdue_from_the_day_after_the_due_date(shop):
    commerce, db = shop
    midnight = datetime.datetime.now(datetime.timezone.utc).replace(hour=0, minute=0, second=0, microsecond=0)
    plan = {
        "late": (midnight - datetime.timedelta(seconds=1), "sent"),
        "today": (midnight, "sent"),
        "paid": (midnight - datetime.timedelta(days=3), "paid"),
        "voided": (midnight - datetime.timedelta(days=3), "voided"),
        "disputed": (midnight - datetime.timedelta(days=3), "disputed"),
    }
    ids = {}
    for name, (due, status) in plan.items():
        inv = commerce.invoices.create(CUSTOMER)
        db.execute("UPDATE invoices SET due_date = ?, status = ? WHERE id = ?",
                   (due.isoformat(timespec="seconds"), status, inv.id))
        ids[inv.id] = name
    overdue = commerce.invoices.get_overdue()
    assert sorted(ids[i.id] for i in overdue) == ["disputed", "late"]
    assert commerce.invoices.count() == 5


# ---- Across domains --------------------------------------------------------------------------------


def test_invoice_for_a_placed_order_paid_in_full(shop):
    commerce, db = shop
    customer = commerce.customers.create("ann@example.com", "Ann", "Lee")
    commerce.inventory.create_item("SKU-1", "Widget", initial_quantity=5)
    order = commerce.orders.create(customer.id, [ve.CreateOrderItemInput("SKU-1", "Widget", 2, 19.99)])
    inv = commerce.invoices.create(customer.id, order.id, billing_email=customer.email)
    assert (inv.order_id, inv.customer_id) == (order.id, customer.id)
    paid = commerce.invoices.record_payment(inv.id, order.total_amount, "card")
    assert paid.status == "paid" and paid.amount_paid == order.total_amount
    assert [i.id for i in commerce.invoices.list()] == [inv.id]
    assert db.execute("SELECT order_id, billing_email FROM invoices").fetchone() == (order.id, "ann@example.com")
