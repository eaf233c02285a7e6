# The `PaymentObligations` API with its `PaymentObligation` and `PaymentObligationDashboard`
# classes: creation, payments against the balance (the scale of the balance, the cancelled check
# before the amount check), statuses, bill links, lists, the dashboard's sums and overdue rule,
# and the ValueError texts of every argument.
import sqlite3

import pytest

import velmora_embedded as ve

SUPPLIER = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"
UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"
BILL_A = "11111111-1111-4111-8111-111111111111"
BILL_B = "22222222-2222-4222-8222-222222222222"


@pytest.fixture
def obligations(commerce):
    return commerce.payment_obligations


def failure(call):
    with pytest.raises(RuntimeError) as e:
        call()
    return str(e.value)


def test_new_obligation(obligations):
    assert obligations.is_supported() is True
    o = obligations.create(SUPPLIER, "100.00", "2024-06-30", purchase_order_id=BILL_A.upper(), currency="eur",
                           notes="")
    assert o.number == "OBL-" + o.id[:8]
    assert (o.supplier_id, o.purchase_order_id, o.amount, o.amount_paid, o.outstanding) == (
        SUPPLIER, BILL_A, "100.00", "0", "100.00")
    assert (o.currency, o.due_date, o.status, o.linked_bill_ids, o.notes) == ("EUR", "2024-06-30", "pending", [], "")
    assert o.created_at == o.updated_at and o.created_at.endswith("+00:00")
    plain = obligations.create(SUPPLIER, "5", "2024-01-01")
    assert (plain.currency, plain.purchase_order_id, plain.notes) == ("USD", None, None)
    assert obligations.get(o.id).amount == "100.00"
    assert obligations.get(UNKNOWN) is None
    assert failure(lambda: obligations.create(SUPPLIER, "0", "2024-01-01")) == (
        "Failed to create payment obligation: Validation error: payment obligation amount must be positive")


def test_payments_keep_the_larger_scale_and_stop_at_the_balance(obligations):
    o = obligations.create(SUPPLIER, "100.00", "2024-06-30")
    part = obligations.record_payment(o.id, "40")
    assert (part.status, part.amount_paid, part.outstanding) == ("partially_paid", "40", "60.00")
    assert failure(lambda: obligations.record_payment(o.id, "60.01")) == (
        "Failed to record payment: Validation error: payment 60.01 exceeds outstanding balance 60.00")
    paid = obligations.record_payment(o.id, "60.00")
    assert (paid.status, paid.amount_paid, paid.outstanding) == ("paid", "100.00", "0.00")
    assert failure(lambda: obligations.record_payment(o.id, "5")) == (
        "Failed to record payment: Validation error: payment 5 exceeds outstanding balance 0.00")
    assert failure(lambda: obligations.record_payment(o.id, "-1")) == (
        "Failed to record payment: Validation error: payment amount must be positive")
    assert failure(lambda: obligations.record_payment(UNKNOWN, "1")) == "Failed to record payment: Record not found"


def test_cancelled_is_refused_before_the_amount_and_can_be_reopened(obligations):
    o = obligations.create(SUPPLIER, "100", "2024-06-30")
    assert obligations.set_status(o.id, "CANCELLED").status == "cancelled"
    for amount in ("1000", "10"):
        assert failure(lambda: obligations.record_payment(o.id, amount)) == (
            "Failed to record payment: Conflict: cannot pay a cancelled obligation")
    assert obligations.set_status(o.id, "paid").outstanding == "100"
    # The next payment sets the status from the amounts again.
    assert obligations.record_payment(o.id, "10").status == "partially_paid"
    assert failure(lambda: obligations.set_status(UNKNOWN, "paid")) == (
        "Failed to set payment obligation status: Record not found")


def test_overpaid_obligation_shows_a_plain_zero(tmp_path):
    path = str(tmp_path / "o.db")
    obligations = ve.Commerce(path).payment_obligations
    o = obligations.create(SUPPLIER, "100.00", "2024-06-30")
    with sqlite3.connect(path) as db:
        db.execute("UPDATE payment_obligations SET amount_paid = '150.5'")
    assert obligations.get(o.id).outstanding == "0"


def test_linked_bills_in_order_without_repeats(obligations):
    o = obligations.create(SUPPLIER, "100", "2024-06-30")
    obligations.link_bill(o.id, BILL_B)
    first = obligations.link_bill(o.id, BILL_A)
    again = obligations.link_bill(o.id, BILL_B.upper())
    assert again.linked_bill_ids == [BILL_B, BILL_A]
    assert again.updated_at > first.updated_at
    assert again.linked_bill_ids is not again.linked_bill_ids
    assert failure(lambda: obligations.link_bill(UNKNOWN, BILL_A)) == "Failed to link bill: Record not found"


def test_list_filters(obligations):
    other = "33333333-3333-4333-8333-333333333333"
    late = obligations.create(SUPPLIER, "1", "2024-03-01")
    early = obligations.create(SUPPLIER, "1", "2024-01-01")
    theirs = obligations.create(other, "1", "2024-02-01")
    obligations.set_status(late.id, "scheduled")
    assert [o.id for o in obligations.list()] == [early.id, theirs.id, late.id]
    assert [o.id for o in obligations.list(supplier_id=SUPPLIER, due_before="2024-03-01")] == [early.id, late.id]
    assert [o.id for o in obligations.list(status="scheduled")] == [late.id]
    assert [o.id for o in obligations.list(limit=1, offset=1)] == [theirs.id]
    assert obligations.list(status="cancelled") == []


def test_dashboard_sums_and_overdue_rule(obligations):
    empty = obligations.dashboard("2024-06-15")
    assert (empty.open_count, empty.total_outstanding, empty.overdue_count, empty.overdue_amount) == (0, "0", 0, "0")

    obligations.create(SUPPLIER, "100.00", "2024-06-15")  # due today: open, not overdue
    late = obligations.create(SUPPLIER, "50.00", "2024-06-14")
    obligations.record_payment(late.id, "20")
    scheduled = obligations.create(SUPPLIER, "7.5", "2024-01-01")
    obligations.set_status(scheduled.id, "scheduled")
    paid = obligations.create(SUPPLIER, "9", "2024-01-01")
    obligations.record_payment(paid.id, "9")
    cancelled = obligations.create(SUPPLIER, "11", "2024-01-01")
    obligations.set_status(cancelled.id, "cancelled")

    d = obligations.dashboard("2024-06-15")
    assert (d.open_count, d.total_outstanding, d.overdue_count, d.overdue_amount) == (3, "137.50", 2, "37.50")


@pytest.mark.parametrize("call, message", [
    # Checks run in order: supplier before date, amount before currency.
    (lambda o: o.create("x", "1", "bad"), "Invalid supplier_id UUID"),
    (lambda o: o.create(SUPPLIER, "1", "bad", purchase_order_id="x"), "Invalid purchase_order_id UUID"),
    (lambda o: o.create(SUPPLIER, "1.", "2024-01-01", currency="EU"), "Invalid amount decimal"),
    (lambda o: o.create(SUPPLIER, "1", "bad", currency="EU"), "Invalid currency code"),
    (lambda o: o.create(SUPPLIER, "1", "2024-01-01", currency="EURO"), "Invalid currency code"),
    (lambda o: o.create(SUPPLIER, "1", "2024-13-01"), "Invalid due_date date (expected YYYY-MM-DD)"),
    (lambda o: o.get("x"), "Invalid payment_obligation UUID"),
    (lambda o: o.list(supplier_id="x"), "Invalid supplier_id UUID"),
    (lambda o: o.list(status="overdue"), "Invalid payment obligation status: overdue"),
    (lambda o: o.list(status="canceled"), "Invalid payment obligation status: canceled"),
    (lambda o: o.list(due_before="2024-13-01"), "Invalid due_before date (expected YYYY-MM-DD)"),
    (lambda o: o.record_payment("x", "y"), "Invalid payment_obligation UUID"),
    (lambda o: o.record_payment(UNKNOWN, "1e3"), "Invalid amount decimal"),
    (lambda o: o.set_status("x", "paid"), "Invalid payment_obligation UUID"),
    (lambda o: o.set_status(UNKNOWN, " paid"), "Invalid payment obligation status:  paid"),
    (lambda o: o.link_bill("x", "y"), "Invalid payment_obligation UUID"),
    (lambda o: o.link_bill(UNKNOWN, "y"), "Invalid bill_id UUID"),
    (lambda o: o.dashboard("2024-02-30"), "Invalid today date (expected YYYY-MM-DD)"),
])
def test_value_errors(obligations, call, message):
    with pytest.raises(ValueError) as e:
        call(obligations)
    assert str(e.value) == message
    assert obligations.list() == []


@pytest.mark.parametrize("call", [
    lambda o: o.create(SUPPLIER, 100.0, "2024-01-01"),
    lambda o: o.create(SUPPLIER, 100, "2024-01-01"),
    lambda o: o.record_payment(UNKNOWN, 1),
    lambda o: o.list(limit=-1),
])
def test_argument_types_are_refused(obligations, call):
    with pytest.raises((TypeError, OverflowError)):
        call(obligations)
