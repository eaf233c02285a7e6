# The `GiftCards` API with its `GiftCard` and `GiftCardTransaction` classes: issue with generated
# and given codes, charges and refunds through the status, expiry and balance rules and their
# ledger, update and disable, the unbounded list, and the ValueError texts and order of the
# argument conversions.
import re
import sqlite3

import pytest

import velmora_embedded as ve

UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def shop(tmp_path):
    """The gift-card API over a database file, with a plain connection to the same file."""
    path = str(tmp_path / "cards.db")
    commerce = ve.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    yield commerce.gift_cards, db
    db.close()


def failure(call, kind=RuntimeError):
    with pytest.raises(kind) as e:
        call()
    return str(e.value)


def test_a_card_is_spent_refunded_and_keeps_its_ledger(shop):
    cards, _ = shop
    assert cards.is_supported() is True
    card = cards.create("50.00", "usd")
    assert (card.currency, card.initial_balance, card.current_balance, card.status) == ("USD", "50.00", "50.00",
                                                                                       "active")
    assert re.fullmatch(r"[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}", card.code)
    assert card.code[15] == "4"
    assert (card.recipient_email, card.sender_name, card.message, card.expires_at) == (None, None, None, None)

    first = cards.charge(card.id, "10.5", reference_id="ORD-1")
    assert (first.gift_card_id, first.amount, first.balance_after, first.transaction_type, first.reference_id) == (
        card.id, "10.5", "39.50", "charge", "ORD-1")
    rest = cards.charge(card.id, "39.50")
    assert (rest.balance_after, rest.reference_id) == ("0.00", None)
    assert cards.get(card.id).status == "depleted"
    assert failure(lambda: cards.charge(card.id, "0.01")) == (
        "Failed to charge gift card: Validation error: Gift card is not active")
    back = cards.refund(card.id, "5")
    assert (back.transaction_type, back.balance_after) == ("refund", "5.00")
    assert (cards.get(card.id).status, cards.get(card.id).current_balance) == ("active", "5.00")
    assert [t.transaction_type for t in cards.get_transactions(card.id)] == ["refund", "charge", "charge"]
    assert cards.get_transactions(UNKNOWN) == []


def test_given_codes_and_expiry(shop):
    cards, _ = shop
    card = cards.create("20", "EUR", code="abc", recipient_email="to@example.com", sender_name="Ann",
                        message="", expires_at="2000-01-01T12:00:00+02:00")
    assert (card.code, card.expires_at, card.status, card.message) == ("abc", "2000-01-01T10:00:00+00:00", "active",
                                                                       "")
    assert cards.get_by_code("ABC") is None
    assert cards.get_by_code("abc").id == card.id
    assert failure(lambda: cards.charge(card.id, "1")) == (
        "Failed to charge gift card: Validation error: Gift card has expired")
    assert cards.refund(card.id, "1").balance_after == "21"
    assert failure(lambda: cards.create("1", "usd", code="abc")) == (
        "Failed to create gift card: Conflict: UNIQUE constraint failed: gift_cards.code")
    assert cards.create("1", "usd", code="").code == ""
    assert cards.create("1", "usd", expires_at="2030-01-01T10:00:00.5Z").expires_at == (
        "2030-01-01T10:00:00.500+00:00")
    assert failure(lambda: cards.charge(UNKNOWN, "0")) == (
        "Failed to charge gift card: Validation error: Charge amount must be positive")
    assert failure(lambda: cards.refund(UNKNOWN, "1")) == "Failed to refund gift card: Record not found"
    assert failure(lambda: cards.create("-1", "usd")) == (
        "Failed to create gift card: Validation error: Gift card initial balance cannot be negative")


def test_status_changes_and_disabling(shop):
    cards, _ = shop
    card = cards.create("5", "usd")
    assert cards.update(card.id, status="DISABLED", recipient_email="x@y").status == "disabled"
    assert failure(lambda: cards.refund(card.id, "1")) == (
        "Failed to refund gift card: Validation error: Cannot refund to a disabled gift card")
    assert cards.update(card.id, status="active").recipient_email == "x@y"
    touched = cards.update(card.id)
    assert touched.updated_at >= card.updated_at and touched.status == "active"
    assert cards.disable(card.id).status == "disabled"
    assert failure(lambda: cards.update(UNKNOWN)) == "Failed to update gift card: Record not found"
    assert failure(lambda: cards.disable(UNKNOWN)) == "Failed to disable gift card: Record not found"


def test_ids_in_any_standard_form_name_the_same_card(shop):
    cards, _ = shop
    card = cards.create("5", "usd")
    for form in (card.id.upper(), card.id.replace("-", ""), "{" + card.id + "}", "urn:uuid:" + card.id):
        assert cards.get(form).id == card.id
    assert cards.get(UNKNOWN) is None


def test_the_list_has_no_default_page_and_no_cap(shop):
    cards, db = shop
    for i in range(501):
        cards.create("1", "usd", code=f"C{i:03}")
    db.execute("UPDATE gift_cards SET created_at = '2030-01-01T00:00:00+00:00' WHERE code = 'C000'")
    assert len(cards.list()) == 501
    assert len(cards.list(offset=500)) == 1
    assert [c.code for c in cards.list(limit=1)] == ["C000"]
    assert cards.list(limit=0) == []
    assert [c.code for c in cards.list(status="active", code="C007")] == ["C007"]
    assert cards.list(status="disabled", code="C007") == []


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda g: g.create("abc", "XX"), "Invalid initial_balance decimal"),
        (lambda g: g.create("1e3", "usd"), "Invalid initial_balance decimal"),
        (lambda g: g.create("1", "US"), "Invalid currency code"),
        (lambda g: g.create("1", "USDX"), "Invalid currency code"),
        (lambda g: g.create("1", "US1"), "Invalid currency code"),
        (lambda g: g.create("1", "usd", expires_at="2030-02-30T00:00:00Z"), "Invalid expires_at RFC 3339 timestamp"),
        (lambda g: g.create("1", "usd", expires_at="2030-01-01"), "Invalid expires_at RFC 3339 timestamp"),
        (lambda g: g.get(" " + UNKNOWN), "Invalid UUID"),
        (lambda g: g.update("nope", status="closed"), "Invalid UUID"),
        (lambda g: g.update(UNKNOWN, status="closed"), "Invalid gift card status"),
        (lambda g: g.list(status="open"), "Invalid gift card status"),
        (lambda g: g.charge("nope", "x"), "Invalid UUID"),
        (lambda g: g.charge(UNKNOWN, "abc"), "Invalid amount decimal"),
        (lambda g: g.refund(UNKNOWN, ""), "Invalid amount decimal"),
        (lambda g: g.disable("nope"), "Invalid UUID"),
        (lambda g: g.get_transactions("nope"), "Invalid UUID"),
    ],
)
def test_value_errors_name_the_first_bad_argument(shop, call, message):
    cards, db = shop
    assert failure(lambda: call(cards), ValueError) == message
    assert db.execute("SELECT COUNT(*) FROM gift_cards").fetchone() == (0,)


def test_binding_errors_come_before_the_lock(shop):
    cards, _ = shop
    for limit in (-1, 2**32):
        assert failure(lambda: cards.list(limit=limit), OverflowError) == (
            "out of range integral type conversion attempted")
    with pytest.raises(TypeError):
        cards.charge(UNKNOWN, 10.5)
    with pytest.raises(TypeError):
        ve.GiftCard()


def test_signatures_and_docs():
    assert ve.GiftCards.create.__text_signature__ == (
        "($self, initial_balance, currency, code=None, recipient_email=None, sender_name=None, message=None, "
        "expires_at=None)")
    assert ve.GiftCards.create.__doc__ == (
        "Create a gift card. `initial_balance` and money amounts are exact\n"
        'decimal strings (e.g. "50.00"). `expires_at` is an RFC 3339 timestamp.')
    assert ve.GiftCards.list.__text_signature__ == "($self, status=None, code=None, limit=None, offset=None)"
    assert ve.GiftCards.get_transactions.__text_signature__ == "($self, gift_card_id)"
    methods = [k for k in vars(ve.GiftCards) if not k.startswith("_")]
    assert methods == ["is_supported", "create", "get", "get_by_code", "update", "list", "charge", "refund",
                       "disable", "get_transactions"]
    assert [k for k in vars(ve.GiftCard) if not k.startswith("_")] == [
        "id", "code", "initial_balance", "current_balance", "currency", "status", "recipient_email", "sender_name",
        "message", "expires_at", "created_at", "updated_at"]
