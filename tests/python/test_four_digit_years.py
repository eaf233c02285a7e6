"""An instant given with an offset that carries it past either end of the four-digit UTC years is
refused with its argument's usual format message before anything is stored: stored, it would be
written with a signed or five-digit year that the engine refuses when it is passed back and that
sorts among the stored texts as if it were due before any other. The first and the last instant of
those years are kept and read back."""

import pytest

SUPPLIER = "5f0c9d7e-8a1b-4c2d-9e3f-0a1b2c3d4e5f"
CUSTOMER = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"


# Each instant argument: the call that stores it, how the record is read back and which attribute
# holds it, its refusal, and the table and column it is stored in.
def bill(c):
    return lambda due: c.accounts_payable.create_bill(SUPPLIER, due)


def gift_card(c):
    return lambda expires: c.gift_cards.create("50.00", "USD", expires_at=expires)


def store_credit(c):
    return lambda expires: c.store_credits.create(CUSTOMER, "10.00", "USD", expires_at=expires)


ARGUMENTS = [
    (bill, lambda c, made: c.accounts_payable.get_bill(made.id), "due_date", "Invalid due_date format",
     "SELECT due_date FROM ap_bills"),
    (gift_card, lambda c, made: c.gift_cards.get(made.id), "expires_at", "Invalid expires_at RFC 3339 timestamp",
     "SELECT expires_at FROM gift_cards"),
    (store_credit, lambda c, made: c.store_credits.get(made.id), "expires_at",
     "Invalid expires_at RFC 3339 timestamp", "SELECT expires_at FROM store_credits"),
]

# A second before the first or after the last instant, reached only through the offset.
PAST_THE_EDGES = ["9999-12-31T23:59:59-01:00", "0000-01-01T00:00:00+01:00", "9999-12-31T23:59:59.5-00:01"]
# The edges themselves, and what every reading gives back.
AT_THE_EDGES = [("9999-12-31T23:59:59Z", "9999-12-31T23:59:59+00:00"),
                ("9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999+00:00"),
                ("0000-01-01T00:00:00Z", "0000-01-01T00:00:00+00:00"),
                ("0000-01-01T01:00:00+01:00", "0000-01-01T00:00:00+00:00")]

IDS = [a[0].__name__ for a in ARGUMENTS]


@pytest.mark.parametrize("given", PAST_THE_EDGES)
@pytest.mark.parametrize("build, read, attribute, message, stored", ARGUMENTS, ids=IDS)
def test_an_instant_past_the_four_digit_years_is_refused_and_nothing_stored(commerce_and_db, build, read, attribute,
                                                                            message, stored, given):
    commerce, db = commerce_and_db
    with pytest.raises(ValueError) as e:
        build(commerce)(given)
    assert str(e.value) == message
    assert db.execute(stored).fetchall() == []


@pytest.mark.parametrize("given, text", AT_THE_EDGES)
@pytest.mark.parametrize("build, read, attribute, message, stored", ARGUMENTS, ids=IDS)
def test_the_first_and_last_instants_are_kept_and_read_back(commerce_and_db, build, read, attribute, message, stored,
                                                           given, text):
    commerce, db = commerce_and_db
    made = build(commerce)(given)
    assert getattr(made, attribute) == text
    assert getattr(read(commerce, made), attribute) == text
    assert db.execute(stored).fetchall() == [(text,)]
    # The text read back is taken again as the same instant.
    assert getattr(build(commerce)(text), attribute) == text


def test_a_bill_due_at_the_last_instant_sorts_last_and_is_not_overdue(commerce_and_db):
    commerce, _ = commerce_and_db
    ap = commerce.accounts_payable
    last = ap.create_bill(SUPPLIER, "9999-12-31T23:59:59Z")
    soon = ap.create_bill(SUPPLIER, "2030-01-01T00:00:00Z")
    past = ap.create_bill(SUPPLIER, "2020-01-01T00:00:00Z")
    assert [b.id for b in ap.list_bills()] == [past.id, soon.id, last.id]
    assert [b.id for b in ap.get_overdue_bills()] == [past.id]
