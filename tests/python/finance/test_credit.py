# The `CreditApi` with its `CreditAccount` and `CreditCheckResult` classes: opening accounts and
# the exact decimals their float limits become, limit changes with their ledger rows, the credit
# check answers with their texts, the over-limit list, the bare error texts, and a customer's
# order checked against the credit opened for it.
import math
import sqlite3

import pytest

import velmora_embedded as ve

CUSTOMER = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"
NOBODY = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def shop(tmp_path):
    """A Commerce over a database file, with a second, plain reader of the same file."""
    path = str(tmp_path / "shop.db")
    commerce = ve.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    yield commerce, db
    db.close()


def stored(db, columns):
    return db.execute(f"SELECT {columns} FROM credit_accounts").fetchone()


def check(commerce, customer, amount):
    r = commerce.credit.check_credit(customer, amount)
    return r.approved, r.requires_approval, r.reason, r.available_credit


# ---- Accounts ----------------------------------------------------------------------------------


def test_new_account_shows_variant_names_and_its_limit(shop):
    commerce, db = shop
    a = commerce.credit.create_credit_account(CUSTOMER.upper(), 5000)
    assert (a.customer_id, a.status, a.credit_limit, a.available_credit, a.current_balance, a.payment_terms) == (
        CUSTOMER, "Active", 5000.0, 5000.0, 0.0, None)
    assert stored(db, "credit_limit, available_credit, status, currency") == ("5000", "5000", "active", "USD")
    db.execute("UPDATE credit_accounts SET status = 'on_hold'")
    assert commerce.credit.get_credit_account_by_customer("urn:uuid:" + CUSTOMER).status == "OnHold"
    assert commerce.credit.get_credit_account_by_customer(CUSTOMER.replace("-", "")).id == a.id
    assert commerce.credit.get_credit_account_by_customer(NOBODY) is None
    with pytest.raises(AttributeError):
        a.status = "Closed"


def test_empty_payment_terms_stay_empty(commerce):
    a = commerce.credit.create_credit_account(CUSTOMER, 10.0, "")
    assert a.payment_terms == ""
    assert commerce.credit.get_credit_account_by_customer(CUSTOMER).payment_terms == ""


@pytest.mark.parametrize("limit, text, shown", [
    (0.1, "0.1000000000000000055511151231", 0.1),
    (0.3, "0.2999999999999999888977697536", 0.3),
    (99.99, "99.9899999999999948840923025", 99.99),
    (1000.5, "1000.5", 1000.5),
    (1e-30, "0", 0.0),
])
def test_float_limits_are_carried_over_digit_by_digit(shop, limit, text, shown):
    commerce, db = shop
    a = commerce.credit.create_credit_account(CUSTOMER, limit)
    assert stored(db, "credit_limit") == (text,)
    assert a.credit_limit == shown


def test_duplicate_account_and_missing_account_errors_are_bare(commerce):
    commerce.credit.create_credit_account(CUSTOMER, 100.0)
    with pytest.raises(RuntimeError) as raised:
        commerce.credit.create_credit_account(CUSTOMER, 200.0)
    assert str(raised.value) == "Conflict: UNIQUE constraint failed: credit_accounts.customer_id"
    with pytest.raises(RuntimeError) as raised:
        commerce.credit.adjust_credit_limit(NOBODY, 5.0, "raise")
    assert str(raised.value) == "Record not found"
    assert commerce.credit.get_credit_account_by_customer(CUSTOMER).credit_limit == 100.0


@pytest.mark.parametrize("call", [
    lambda c: c.create_credit_account("123", 1.0),
    lambda c: c.get_credit_account_by_customer("123"),
    lambda c: c.check_credit("123", math.nan),
    lambda c: c.adjust_credit_limit("", 1.0, "r"),
])
def test_customer_id_that_is_no_uuid(commerce, call):
    with pytest.raises(ValueError, match="^Invalid UUID$"):
        call(commerce.credit)


@pytest.mark.parametrize("name, call", [
    ("credit_limit", lambda c, v: c.create_credit_account(CUSTOMER, v)),
    ("order_amount", lambda c, v: c.check_credit(CUSTOMER, v)),
    ("new_limit", lambda c, v: c.adjust_credit_limit(CUSTOMER, v, "r")),
])
@pytest.mark.parametrize("value", [math.nan, math.inf, 1e29])
def test_amounts_beyond_the_decimal_name_their_argument(commerce, name, call, value):
    with pytest.raises(ValueError) as raised:
        call(commerce.credit, value)
    assert str(raised.value) == f"Invalid {name}: expected a finite decimal value"


@pytest.mark.parametrize("call", [
    lambda c: c.create_credit_account(CUSTOMER, "5000"),
    lambda c: c.create_credit_account(5, 1.0),
    lambda c: c.adjust_credit_limit(CUSTOMER, 1.0),
    lambda c: c.get_over_limit_customers(1),
])
def test_wrong_python_types_are_type_errors(commerce, call):
    with pytest.raises(TypeError):
        call(commerce.credit)


# ---- Limits and the ledger -------------------------------------------------------------------------


def test_limit_change_writes_its_ledger_row_and_the_trigger_time(shop):
    commerce, db = shop
    created = commerce.credit.create_credit_account(CUSTOMER, 5000.0)
    a = commerce.credit.adjust_credit_limit(CUSTOMER, 3000.0, "r")
    assert (a.credit_limit, a.available_credit) == (3000.0, 3000.0)
    assert db.execute("SELECT transaction_type, amount, running_balance, notes FROM credit_transactions").fetchall() == [
        ("limit_change", "-2000", "0", "r")]
    created_at, updated_at = stored(db, "created_at, updated_at")
    assert updated_at.endswith("Z") and len(updated_at) == 24
    assert created_at.endswith("+00:00")
    assert a.id == created.id


def test_a_limit_lowered_below_the_balance_puts_the_account_over_it(shop):
    commerce, db = shop
    assert commerce.credit.get_over_limit_customers() == []
    commerce.credit.create_credit_account(CUSTOMER, 10.0)
    commerce.credit.create_credit_account(NOBODY, 10.0)
    db.execute("UPDATE credit_accounts SET current_balance = '6' WHERE customer_id = ?", (CUSTOMER,))
    a = commerce.credit.adjust_credit_limit(CUSTOMER, 5, "")
    assert a.available_credit == -1.0
    over = commerce.credit.get_over_limit_customers()
    assert [(o.customer_id, o.available_credit) for o in over] == [(CUSTOMER, -1.0)]


# ---- Credit checks -----------------------------------------------------------------------------------


def test_check_answers_and_their_texts(shop):
    commerce, db = shop
    commerce.credit.create_credit_account(CUSTOMER, 1000.0)
    assert check(commerce, CUSTOMER, 1000) == (True, False, None, 1000.0)
    assert check(commerce, CUSTOMER, 1000.5) == (
        False, True, "Insufficient credit: available $1000, required $1000.5", 1000.0)
    assert check(commerce, NOBODY, 1.0) == (False, True, "No credit account found", 0.0)
    db.execute("UPDATE credit_accounts SET status = 'suspended'")
    assert check(commerce, CUSTOMER, 0.0) == (False, False, "Account status: suspended", 1000.0)


def test_check_compares_the_exact_float_values(commerce):
    commerce.credit.create_credit_account(CUSTOMER, 0.1)
    assert check(commerce, CUSTOMER, 0.3) == (
        False, True,
        "Insufficient credit: available $0.1000000000000000055511151231, required $0.2999999999999999888977697536",
        0.1)
    assert check(commerce, CUSTOMER, -5)[0] is True


@pytest.mark.parametrize("available, amount, answer", [
    # The float of the available credit asks for exactly that credit.
    ("0.10", 0.1, (True, False, None, 0.1)),
    ("19.99", 19.99, (True, False, None, 19.99)),
    # A float just above it is the amount its own digits make.
    ("0.10", 0.10000000000000002,
     (False, True, "Insufficient credit: available $0.10, required $0.1000000000000000194289029309", 0.1)),
])
def test_check_with_the_float_of_the_available_credit(shop, available, amount, answer):
    commerce, db = shop
    commerce.credit.create_credit_account(CUSTOMER, 1.0)
    db.execute("UPDATE credit_accounts SET credit_limit = ?, available_credit = ?", (available, available))
    assert check(commerce, CUSTOMER, amount) == answer


def test_order_checked_against_the_credit_of_its_customer(commerce):
    customer = commerce.customers.create("bo@example.com", "Bo", "Ek")
    commerce.inventory.create_item("SKU-9", "Widget", initial_quantity=10)
    order = commerce.orders.create(customer.id, [ve.CreateOrderItemInput("SKU-9", "Widget", 3, 12.5)])
    commerce.credit.create_credit_account(customer.id, order.total_amount)
    assert check(commerce, customer.id, order.total_amount)[:3] == (True, False, None)
    commerce.credit.adjust_credit_limit(customer.id, order.total_amount - 0.01, "tighter")
    approved, requires_approval, reason, _ = check(commerce, customer.id, order.total_amount)
    assert (approved, requires_approval) == (False, True)
    assert reason.startswith("Insufficient credit: available $")
