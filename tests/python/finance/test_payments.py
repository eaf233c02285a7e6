# The `Payments` API with its `Payment` and `Refund` classes: creation with idempotency keys and
# its silent defaults, the float amounts and their exact stored decimals, the refund pre-check
# and the repository's second check, completion, failure and counting, and the ValueError texts
# of every argument.
import math
import re
import sqlite3

import pytest

import velmora_embedded as ve

NIL = "00000000-0000-0000-0000-000000000000"
UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def shop(tmp_path):
    """A Commerce over a database file, with a second, plain reader of the same file."""
    path = str(tmp_path / "shop.db")
    commerce = ve.Commerce(path)
    reader = sqlite3.connect(path)
    yield commerce, reader
    reader.close()


def stored(reader, payment_id, columns):
    return reader.execute(f"SELECT {columns} FROM payments WHERE id = ?", (payment_id,)).fetchone()


def completed(commerce, amount=100.0):
    p = commerce.payments.create(amount)
    return commerce.payments.complete(p.id)


# ---- Creation ----------------------------------------------------------------------------------


def test_new_payment_fields_repr_and_number(commerce):
    order = "0F1E2D3C4B5A49788695A4B3C2D1E0F9"  # the 32-digit form, upper case
    p = commerce.payments.create(100.0, "eur", order_id=order, customer_id=None)
    assert re.fullmatch(r"PAY-\d{13}-[0-9A-F]{12}", p.payment_number)
    assert repr(p) == f"Payment(number='{p.payment_number}', amount=100 EUR, status='pending')"
    assert (p.order_id, p.invoice_id, p.customer_id, p.idempotency_key) == (
        "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", None, None, None)
    assert (p.amount, p.currency, p.status, p.payment_method, p.version) == (100.0, "EUR", "pending", "credit_card", 1)
    assert p.created_at == p.updated_at
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00", p.created_at)
    # The snapshot shows none of the stored details beyond these.
    for hidden in ("amount_refunded", "failure_reason", "paid_at", "metadata"):
        assert not hasattr(p, hidden)
    with pytest.raises(AttributeError):
        p.amount = 5.0


def test_repeated_idempotency_key_returns_the_first_payment(shop):
    commerce, reader = shop
    first = commerce.payments.create(100.0, idempotency_key="checkout-1")
    again = commerce.payments.create(250.0, "EUR", idempotency_key="checkout-1")
    assert (again.id, again.payment_number, again.amount, again.currency, again.updated_at) == (
        first.id, first.payment_number, 100.0, "USD", first.updated_at)
    assert again.idempotency_key == "checkout-1"
    assert reader.execute("SELECT COUNT(*), amount FROM payments").fetchone() == (1, "100")
    assert commerce.payments.create(1.0).id != commerce.payments.create(1.0).id


@pytest.mark.parametrize("amount, text, shown", [
    (12.5, "12.5", 12.5),
    (100, "100", 100.0),
    (0.1, "0.1000000000000000055511151231", 0.1),
    (0.0, "0", 0.0),
])
def test_amount_is_stored_as_the_floats_exact_value(shop, amount, text, shown):
    commerce, reader = shop
    p = commerce.payments.create(amount)
    assert stored(reader, p.id, "amount") == (text,)
    assert p.amount == shown


@pytest.mark.parametrize("currency, method, stored_as", [
    ("usd", "PayPal", ("USD", "paypal")),
    ("EURO", "crypto", ("USD", "cryptocurrency")),
    ("U$D", "cryptocurrency", ("USD", "credit_card")),
    (None, "apple_pay", ("USD", "credit_card")),
    ("gbp", "ACH", ("GBP", "credit_card")),
    (None, "", ("USD", "credit_card")),
    (None, "Bank_Transfer", ("USD", "bank_transfer")),
    (None, "DEBIT_CARD", ("USD", "debit_card")),
])
def test_currency_and_method_fall_back_silently(shop, currency, method, stored_as):
    commerce, reader = shop
    p = commerce.payments.create(1.0, currency, payment_method=method)
    assert stored(reader, p.id, "currency, payment_method") == stored_as
    assert (p.currency, p.payment_method) == stored_as


def test_negative_amount_is_refused_and_zero_passes(commerce):
    with pytest.raises(RuntimeError) as e:
        commerce.payments.create(-0.01)
    assert str(e.value) == "Failed to create payment: Invalid input: amount - cannot be negative"
    assert commerce.payments.create(0).amount == 0.0
    assert commerce.payments.count() == 1


# ---- Reads, completion, failure --------------------------------------------------------------------


def test_get_list_and_count(commerce):
    assert commerce.payments.list() == []
    assert commerce.payments.count() == 0
    assert commerce.payments.get(UNKNOWN) is None
    a = commerce.payments.create(1.0)
    b = commerce.payments.create(2.0)
    assert [p.id for p in commerce.payments.list()] == [b.id, a.id]
    assert commerce.payments.count() == 2
    got = commerce.payments.get(a.id.upper())
    assert (got.id, got.amount) == (a.id, 1.0)


def test_list_shows_the_newest_500(shop):
    commerce, reader = shop
    reader.executescript("""
        WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 501)
        INSERT INTO payments (id, payment_number, amount, created_at, updated_at)
        SELECT printf('00000000-0000-4000-8000-%012d', n), 'PAY-' || n, '1',
               strftime('%Y-%m-%dT%H:%M:%S+00:00', '2024-01-01', '+' || n || ' seconds'), '2024-01-01 00:00:00'
        FROM seq;
    """)
    listed = commerce.payments.list()
    assert len(listed) == 500
    assert (listed[0].payment_number, listed[-1].payment_number) == ("PAY-501", "PAY-2")
    assert commerce.payments.count() == 501


def test_complete_and_mark_failed_write_whatever_the_status(shop):
    commerce, reader = shop
    p = commerce.payments.create(10.0)
    failed = commerce.payments.mark_failed(p.id, "card declined", code="05")
    assert failed.status == "failed"
    assert stored(reader, p.id, "failure_reason, failure_code") == ("card declined", "05")
    done = commerce.payments.complete(p.id)
    assert done.status == "completed"
    again = commerce.payments.complete(p.id)
    assert again.updated_at > done.updated_at
    assert stored(reader, p.id, "paid_at = updated_at, failure_reason, version") == (1, "card declined", 1)
    assert commerce.payments.mark_failed(p.id, "").status == "failed"
    assert stored(reader, p.id, "failure_reason, failure_code") == ("", None)


@pytest.mark.parametrize("method, prefix", [
    ("complete", "Failed to complete payment: "),
    ("mark_failed", "Failed to fail payment: "),
])
def test_unknown_payment_is_not_found(commerce, method, prefix):
    args = (UNKNOWN, "why") if method == "mark_failed" else (UNKNOWN,)
    with pytest.raises(RuntimeError) as e:
        getattr(commerce.payments, method)(*args)
    assert str(e.value) == prefix + "Record not found"


# ---- Refunds ---------------------------------------------------------------------------------------


def test_refund_of_a_completed_payment(commerce):
    p = completed(commerce, 100.0)
    r = commerce.payments.create_refund(p.id, 12.5, reason="damaged", idempotency_key="rk")
    assert repr(r) == f"Refund(id='{r.id}', amount=12.5, status='pending')"
    assert (r.payment_id, r.amount, r.status, r.reason, r.idempotency_key) == (p.id, 12.5, "pending", "damaged", "rk")
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT.*\+00:00", r.created_at)
    # Creating a refund leaves the payment as it was.
    assert commerce.payments.get(p.id).status == "completed"


def test_pending_refund_holds_back_a_second_one(commerce):
    p = completed(commerce, 100.0)
    assert commerce.payments.create_refund(p.id, 100.0).amount == 100.0
    # The pre-check sees nothing refunded yet; the repository counts the pending 100.
    with pytest.raises(RuntimeError) as e:
        commerce.payments.create_refund(p.id, 1.0)
    assert str(e.value) == (
        "Failed to create refund: Validation error: Refund amount 1 exceeds remaining refundable balance 0")


@pytest.mark.parametrize("status, amount, message", [
    # The status comes first, whatever the amount.
    ("pending", 0.0, "Cannot refund a payment in status 'pending'; only completed or partially refunded payments "
                     "are refundable"),
    ("failed", 5.0, "Cannot refund a payment in status 'failed'; only completed or partially refunded payments "
                    "are refundable"),
    ("completed", 0.0, "Refund amount must be greater than zero"),
    ("completed", -3.0, "Refund amount must be greater than zero"),
    ("completed", 0.2, "Refund amount 0.2000000000000000111022302463 exceeds remaining refundable balance "
                       "0.1000000000000000055511151231"),
])
def test_refund_rule_order_and_decimal_texts(commerce, status, amount, message):
    p = commerce.payments.create(0.1)
    if status == "completed":
        commerce.payments.complete(p.id)
    elif status == "failed":
        commerce.payments.mark_failed(p.id, "declined")
    with pytest.raises(RuntimeError) as e:
        commerce.payments.create_refund(p.id, amount)
    assert str(e.value) == "Failed to create refund: Validation error: " + message


def test_refund_of_the_whole_exact_amount_passes(commerce):
    p = completed(commerce, 0.1)
    assert commerce.payments.create_refund(p.id, 0.1).amount == 0.1


@pytest.mark.parametrize("stored_amount, refunded, amount, refund_text", [
    # The float of the remaining balance refunds that balance itself: nothing is left over.
    ("0.10", "0", 0.1, "0.10"),
    ("19.99", "0", 19.99, "19.99"),
    ("20.00", "10.01", 9.99, "9.99"),
])
def test_refund_with_the_float_of_the_remaining_balance(shop, stored_amount, refunded, amount, refund_text):
    commerce, reader = shop
    p = completed(commerce, 1.0)
    status = "completed" if refunded == "0" else "partially_refunded"
    reader.execute("UPDATE payments SET amount = ?, amount_refunded = ?, status = ? WHERE id = ?",
                   (stored_amount, refunded, status, p.id))
    reader.commit()
    r = commerce.payments.create_refund(p.id, amount)
    assert reader.execute("SELECT amount FROM refunds WHERE id = ?", (r.id,)).fetchone() == (refund_text,)
    # The pending refund holds back exactly the balance: not even a cent is left.
    with pytest.raises(RuntimeError) as e:
        commerce.payments.create_refund(p.id, 0.0625)
    assert str(e.value) == ("Failed to create refund: Validation error: Refund amount 0.0625 exceeds remaining "
                            "refundable balance 0.00")


def test_refund_of_another_float_keeps_its_own_decimal(shop):
    commerce, reader = shop
    p = completed(commerce, 1.0)
    reader.execute("UPDATE payments SET amount = '19.99' WHERE id = ?", (p.id,))
    reader.commit()
    r = commerce.payments.create_refund(p.id, 19.98)
    assert reader.execute("SELECT amount FROM refunds WHERE id = ?", (r.id,)).fetchone() == (
        "19.980000000000000426325641456",)


def test_a_float_just_above_the_remaining_balance_is_refused(shop):
    commerce, reader = shop
    p = completed(commerce, 1.0)
    reader.execute("UPDATE payments SET amount = '0.10' WHERE id = ?", (p.id,))
    reader.commit()
    with pytest.raises(RuntimeError) as e:
        commerce.payments.create_refund(p.id, 0.10000000000000002)
    assert str(e.value) == ("Failed to create refund: Validation error: Refund amount 0.1000000000000000194289029309 "
                            "exceeds remaining refundable balance 0.10")


@pytest.mark.parametrize("payment_id, message", [
    (NIL, "Invalid input: payment_id - cannot be nil"),
    (UNKNOWN, "Record not found"),
])
def test_refund_of_no_payment(commerce, payment_id, message):
    with pytest.raises(RuntimeError) as e:
        commerce.payments.create_refund(payment_id, 1.0)
    assert str(e.value) == "Failed to create refund: " + message


def test_repeated_refund_key_returns_the_stored_refund_until_the_pre_check_refuses(shop):
    commerce, reader = shop
    p = completed(commerce, 100.0)
    first = commerce.payments.create_refund(p.id, 100.0, idempotency_key="rk-1")
    again = commerce.payments.create_refund(p.id, 40.0, idempotency_key="rk-1")
    assert (again.id, again.amount) == (first.id, 100.0)
    # Once the payment is refunded the pre-check refuses before the key is looked up.
    reader.execute("UPDATE payments SET status = 'refunded', amount_refunded = '100'")
    reader.commit()
    with pytest.raises(RuntimeError) as e:
        commerce.payments.create_refund(p.id, 40.0, idempotency_key="rk-1")
    assert str(e.value) == (
        "Failed to create refund: Validation error: Cannot refund a payment in status 'refunded'; only completed "
        "or partially refunded payments are refundable")
    assert reader.execute("SELECT COUNT(*) FROM refunds").fetchone() == (1,)


# ---- Arguments ---------------------------------------------------------------------------------------


@pytest.mark.parametrize("call, message", [
    (lambda p: p.get("nope"), "Invalid UUID"),
    (lambda p: p.complete(""), "Invalid UUID"),
    (lambda p: p.mark_failed("x", "reason"), "Invalid UUID"),
    (lambda p: p.create(1.0, order_id="x"), "Invalid order UUID"),
    # The ids are parsed before the amount, the order before the customer.
    (lambda p: p.create(math.nan, order_id="x", customer_id="y"), "Invalid order UUID"),
    (lambda p: p.create(1.0, customer_id="y"), "Invalid customer UUID"),
    (lambda p: p.create(math.nan), "Invalid amount: expected a finite decimal value"),
    (lambda p: p.create(-math.inf), "Invalid amount: expected a finite decimal value"),
    (lambda p: p.create(1e30), "Invalid amount: expected a finite decimal value"),
    (lambda p: p.create_refund("x", math.nan), "Invalid payment UUID"),
    (lambda p: p.create_refund(NIL, math.inf), "Invalid amount: expected a finite decimal value"),
])
def test_value_errors(commerce, call, message):
    with pytest.raises(ValueError) as e:
        call(commerce.payments)
    assert str(e.value) == message
    assert commerce.payments.count() == 0


@pytest.mark.parametrize("call", [
    lambda p: p.create("100"),
    lambda p: p.create(1.0, currency=3),
    lambda p: p.get(None),
    lambda p: p.mark_failed(UNKNOWN),
    lambda p: p.create_refund(UNKNOWN, "1"),
])
def test_argument_types_are_refused_before_anything_else(commerce, call):
    with pytest.raises(TypeError):
        call(commerce.payments)


def test_arguments_by_keyword(commerce):
    p = commerce.payments.create(amount=5, payment_method="paypal", idempotency_key="kw")
    assert p.payment_method == "paypal"
    commerce.payments.complete(id=p.id)
    r = commerce.payments.create_refund(payment_id=p.id, amount=5, reason=None)
    assert r.reason is None
