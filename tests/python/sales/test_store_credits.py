# The `StoreCredits` API with its `StoreCredit` and `StoreCreditTransaction` classes: issue with
# the default reason, signed adjustments and applications with the signs of the ledger, the
# depleted and expired rules, the unbounded list, and the ValueError texts and order of the
# argument conversions.
import sqlite3

import pytest

import velmora_embedded as ve

CUSTOMER = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"
UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def shop(tmp_path):
    """The store-credit API over a database file, with a plain connection to the same file."""
    path = str(tmp_path / "credits.db")
    commerce = ve.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    yield commerce.store_credits, db
    db.close()


def failure(call, kind=RuntimeError):
    with pytest.raises(kind) as e:
        call()
    return str(e.value)


def test_issue_defaults_and_reasons(shop):
    credits, _ = shop
    assert credits.is_supported() is True
    credit = credits.create(CUSTOMER, "25.00", "usd", reference_id="", note="thanks",
                            expires_at="2025-01-01T00:00:00+02:00")
    assert (credit.customer_id, credit.original_balance, credit.current_balance, credit.currency) == (
        CUSTOMER, "25.00", "25.00", "USD")
    assert (credit.status, credit.reason, credit.reference_id, credit.note) == ("active", "return", "", "thanks")
    assert credit.expires_at == "2024-12-31T22:00:00+00:00"
    assert credit.created_at == credit.updated_at
    assert credits.create(CUSTOMER, "1", "usd", reason=None).reason == "return"
    assert credits.create(CUSTOMER, "1", "usd", reason="Gift_Card").reason == "gift_card"
    [issue] = credits.get_transactions(credit.id)
    assert (issue.store_credit_id, issue.transaction_type, issue.amount, issue.balance_after, issue.reference_id,
            issue.created_at) == (credit.id, "issue", "25.00", "25.00", "", credit.created_at)
    assert failure(lambda: credits.create(CUSTOMER, "0", "usd")) == (
        "Failed to create store credit: Validation error: Store credit amount must be positive")


def test_adjust_and_apply_keep_the_ledger_signs(shop):
    credits, _ = shop
    credit = credits.create(CUSTOMER, "10.00", "usd")
    assert failure(lambda: credits.adjust(credit.id, "-10.01")) == (
        "Failed to adjust store credit: Validation error: Adjustment would result in negative balance")
    emptied = credits.adjust(credit.id, "-10.00", note="not kept", reference_id="ADJ-1")
    assert (emptied.current_balance, emptied.status, emptied.note) == ("0.00", "depleted", None)
    assert failure(lambda: credits.apply(credit.id, "1")) == (
        "Failed to apply store credit: Validation error: Store credit is not active")
    assert (credits.adjust(credit.id, "5").current_balance, credits.get(credit.id).status) == ("5.00", "active")
    applied = credits.apply(credit.id, "2.50", reference_id="ORD-7")
    assert (applied.transaction_type, applied.amount, applied.balance_after, applied.reference_id) == (
        "apply", "-2.50", "2.50", "ORD-7")
    assert failure(lambda: credits.apply(credit.id, "2.51")) == (
        "Failed to apply store credit: Validation error: Insufficient store credit balance")
    ledger = [(t.transaction_type, t.amount, t.balance_after) for t in credits.get_transactions(credit.id)]
    assert ledger == [("apply", "-2.50", "2.50"), ("adjust", "5", "5.00"), ("adjust", "-10.00", "0.00"),
                      ("issue", "10.00", "10.00")]
    assert failure(lambda: credits.apply(UNKNOWN, "0")) == (
        "Failed to apply store credit: Validation error: Apply amount must be positive")
    assert failure(lambda: credits.adjust(UNKNOWN, "1")) == "Failed to adjust store credit: Record not found"


def test_a_credit_past_its_expiry_refuses_apply_but_accepts_adjust(shop):
    credits, db = shop
    credit = credits.create(CUSTOMER, "10", "usd", expires_at="2000-01-01T00:00:00Z")
    assert credit.status == "active"
    assert failure(lambda: credits.apply(credit.id, "1")) == (
        "Failed to apply store credit: Validation error: Store credit has expired")
    assert credits.adjust(credit.id, "1").current_balance == "11"
    db.execute("UPDATE store_credits SET status = 'voided'")
    assert failure(lambda: credits.adjust(credit.id, "1")) == (
        "Failed to adjust store credit: Validation error: Cannot adjust a voided or expired store credit")


def test_the_list_filters_and_pages_only_as_asked(shop):
    credits, _ = shop
    other = "11111111-1111-4111-8111-111111111111"
    for i in range(3):
        credits.create(CUSTOMER, "1", "usd", reason="manual")
    credits.create(other, "1", "usd", reason="loyalty")
    assert len(credits.list()) == 4
    assert len(credits.list(customer_id=CUSTOMER)) == 3
    assert len(credits.list(status="ACTIVE", reason="loyalty")) == 1
    assert len(credits.list(offset=3)) == 1
    assert credits.list(limit=0) == []
    assert credits.get(UNKNOWN) is None
    assert credits.get("{" + UNKNOWN.upper() + "}") is None


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: s.create("nope", "x", "XX", reason="bad"), "Invalid customer UUID"),
        (lambda s: s.create(CUSTOMER, "x", "XX"), "Invalid amount decimal"),
        (lambda s: s.create(CUSTOMER, "1", "US1"), "Invalid currency code"),
        (lambda s: s.create(CUSTOMER, "1", "usd", reason="refund"), "Invalid store credit reason"),
        (lambda s: s.create(CUSTOMER, "1", "usd", expires_at="2025-01-01T00:00:00"),
         "Invalid expires_at RFC 3339 timestamp"),
        (lambda s: s.get("nope"), "Invalid UUID"),
        (lambda s: s.list(customer_id="nope", status="open"), "Invalid customer UUID"),
        (lambda s: s.list(status="open"), "Invalid store credit status"),
        (lambda s: s.list(reason="other"), "Invalid store credit reason"),
        (lambda s: s.adjust("nope", "x"), "Invalid UUID"),
        (lambda s: s.adjust(UNKNOWN, "1e2"), "Invalid amount decimal"),
        (lambda s: s.apply(UNKNOWN, ""), "Invalid amount decimal"),
        (lambda s: s.get_transactions("nope"), "Invalid UUID"),
    ],
)
def test_value_errors_name_the_first_bad_argument(shop, call, message):
    credits, db = shop
    assert failure(lambda: call(credits), ValueError) == message
    assert db.execute("SELECT COUNT(*) FROM store_credits").fetchone() == (0,)


def test_binding_errors_and_signatures(shop):
    credits, _ = shop
    with pytest.raises(TypeError):
        credits.create(CUSTOMER, 25.0, "usd")
    assert failure(lambda: credits.list(limit=2**32), OverflowError) == (
        "out of range integral type conversion attempted")
    assert ve.StoreCredits.adjust.__text_signature__ == "($self, id, amount, note=None, reference_id=None)"
    assert ve.StoreCredits.create.__doc__ == (
        "Issue a store credit to a customer. `amount` is an exact decimal string\n"
        '(e.g. "25.00"). `reason` is one of return, loyalty, compensation,\n'
        'promotion, manual, gift_card (defaults to "return"). `expires_at` is an\n'
        "RFC 3339 timestamp.")
    assert [k for k in vars(ve.StoreCredits) if not k.startswith("_")] == [
        "is_supported", "create", "get", "list", "adjust", "apply", "get_transactions"]
