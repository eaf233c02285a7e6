"""An instant given with an offset that carries it past either end of the four-digit UTC years is
refused with its argument's usual format message before anything is stored: stored, it would be
written with a signed or five-digit year that the engine refuses when it is passed back and that
sorts among the stored texts as if it were due before any other. The first and the last instant of
those years are kept and read back. Where an argument's text that does not read counts as absent,
such an instant is absent too."""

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


# ---- Arguments whose unreadable text counts as absent --------------------------------------------

# Each gives what the record shows for the instant and what it shows when the bound is absent, and
# the query of the stored bound.
def promotion_start(c, given):
    p = c.promotions.create("P", starts_at=given)
    return p.starts_at, p.created_at


def promotion_end(c, given):
    return c.promotions.create("P", ends_at=given).ends_at, None


def coupon_start(c, given):
    return c.promotions.create_coupon(c.promotions.create("P").id, "C", starts_at=given).starts_at, None


def coupon_end(c, given):
    return c.promotions.create_coupon(c.promotions.create("P").id, "C", ends_at=given).ends_at, None


def lot_expiry(c, given):
    return c.lots.create_lot("S", "L", 1.0, given).expiration_date, None


LENIENT = [(promotion_start, "SELECT starts_at FROM promotions"), (promotion_end, "SELECT ends_at FROM promotions"),
           (coupon_start, "SELECT starts_at FROM coupon_codes"), (coupon_end, "SELECT ends_at FROM coupon_codes"),
           (lot_expiry, "SELECT expiration_date FROM lots")]
FAR = ["9999-12-31T23:59:59-01:00", "0000-01-01T00:00:00+01:00"]


@pytest.mark.parametrize("given", FAR)
@pytest.mark.parametrize("bound, stored", LENIENT, ids=[b.__name__ for b, _ in LENIENT])
def test_a_lenient_bound_past_the_four_digit_years_is_absent(commerce_and_db, bound, stored, given):
    commerce, db = commerce_and_db
    shown, absent = bound(commerce, given)
    assert shown == absent
    assert db.execute(stored).fetchall() == [(absent,)]


@pytest.mark.parametrize("given", FAR)
def test_a_promotion_ending_past_the_years_is_listed_active_and_applied(commerce, given):
    promos = commerce.promotions
    p = promos.activate(promos.create("far", percentage_off=0.1, ends_at=given).id)
    assert p.ends_at is None
    assert [x.id for x in promos.get_active()] == [p.id]
    assert [x.id for x in promos.list(is_active=True)] == [p.id]
    r = promos.apply(100.0)
    assert ([a.promotion_id for a in r.applied_promotions], r.total_discount) == ([p.id], 10.0)


@pytest.mark.parametrize("given", FAR)
def test_a_coupon_bounded_past_the_years_validates_and_applies(commerce, given):
    promos = commerce.promotions
    p = promos.activate(promos.create("coupon", percentage_off=0.1, trigger="coupon_code").id)
    c = promos.create_coupon(p.id, "far", starts_at=given, ends_at=given)
    assert (c.starts_at, c.ends_at) == (None, None)
    assert promos.validate_coupon("FAR").id == c.id
    r = promos.apply(100.0, ["FAR"])
    assert ([(a.promotion_id, a.coupon_code) for a in r.applied_promotions], r.total_discount) == ([(p.id, "FAR")], 10.0)
