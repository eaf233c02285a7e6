"""A stored counter that a write raises by one stops at the largest value its reader reads: the
raise to it succeeds and reads back, the raise past it is refused with a validation error naming
the counter, nothing is written, and the record stays readable. The counters are planted just below
the limit with a plain sqlite3 connection."""

import pytest

CUSTOMER = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"
PRODUCT = "5f0c9d7e-8a1b-4c2d-9e3f-0a1b2c3d4e5f"
LAST = 2147483647


# Each makes a record, plants its counter at LAST - 1 and gives: the tables the raise writes, the
# query of the counter, the raise, the read of the record and the raise's prefix and counter name.
def warranty_claims(commerce, db):
    w = commerce.warranties.create(CUSTOMER)
    db.execute("UPDATE warranties SET claims_used = ?", (LAST - 1,))
    return (["warranties", "warranty_claims"], "SELECT claims_used FROM warranties",
            lambda: commerce.warranties.create_claim(w.id, "It broke"), lambda: commerce.warranties.get(w.id),
            "Failed to create claim: ", "claims_used")


def review_helpful(commerce, db):
    r = commerce.reviews.create(PRODUCT, CUSTOMER, 4)
    db.execute("UPDATE reviews SET helpful_count = ?", (LAST - 1,))
    return (["reviews"], "SELECT helpful_count FROM reviews", lambda: commerce.reviews.mark_helpful(r.id),
            lambda: commerce.reviews.get(r.id), "Failed to mark review helpful: ", "helpful_count")


def review_reported(commerce, db):
    r = commerce.reviews.create(PRODUCT, CUSTOMER, 4)
    db.execute("UPDATE reviews SET reported = ?", (LAST - 1,))
    return (["reviews"], "SELECT reported FROM reviews", lambda: commerce.reviews.mark_reported(r.id),
            lambda: commerce.reviews.get(r.id), "Failed to mark review reported: ", "reported_count")


def promotion_uses(commerce, db):
    p = commerce.promotions.create("P")
    db.execute("UPDATE promotions SET usage_count = ?", (LAST - 1,))
    return (["promotions", "promotion_usage"], "SELECT usage_count FROM promotions",
            lambda: commerce.promotions.record_usage(p.id, 1.0, "USD"), lambda: commerce.promotions.get(p.id),
            "Failed to record usage: ", "promotion usage_count")


def coupon_uses(commerce, db):
    p = commerce.promotions.create("P")
    c = commerce.promotions.create_coupon(p.id, "SAVE")
    db.execute("UPDATE coupon_codes SET usage_count = ?", (LAST - 1,))
    return (["promotions", "coupon_codes", "promotion_usage"], "SELECT usage_count FROM coupon_codes",
            lambda: commerce.promotions.record_usage(p.id, 1.0, "USD", coupon_id=c.id),
            lambda: commerce.promotions.get_coupon(c.id), "Failed to record usage: ", "coupon usage_count")


def stock_version(commerce, db):
    commerce.inventory.create_item("SKU-1", "Widget", initial_quantity=5.0)
    db.execute("UPDATE inventory_balances SET version = ?", (LAST - 1,))
    return (["inventory_balances", "inventory_transactions"], "SELECT version FROM inventory_balances",
            lambda: commerce.inventory.adjust("SKU-1", 1.0, "count"), lambda: commerce.inventory.get_stock("SKU-1"),
            "Failed to adjust inventory: ", "version")


COUNTERS = [warranty_claims, review_helpful, review_reported, promotion_uses, coupon_uses, stock_version]


def snapshot(db, tables):
    return {t: db.execute(f"SELECT * FROM {t} ORDER BY rowid").fetchall() for t in tables}


@pytest.mark.parametrize("counter", COUNTERS, ids=[c.__name__ for c in COUNTERS])
def test_a_counter_rises_to_its_readers_limit_and_no_further(commerce_and_db, counter):
    commerce, db = commerce_and_db
    tables, query, raise_it, read, prefix, name = counter(commerce, db)
    raise_it()
    assert db.execute(query).fetchall() == [(LAST,)]
    assert read() is not None
    before = snapshot(db, tables)
    with pytest.raises(RuntimeError) as e:
        raise_it()
    assert str(e.value) == f"{prefix}Validation error: {name} cannot be raised past {LAST}"
    assert snapshot(db, tables) == before
    assert read() is not None
