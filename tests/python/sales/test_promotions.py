# PromotionsApi end to end on a database file: creation defaults and lenient arguments, the
# lifecycle and listing, coupons and their validity, applying promotions to a subtotal and
# shipping amount, recording uses against the limits, and a coupon made here used by a cart.
import re
import sqlite3
import uuid
from datetime import datetime, timedelta, timezone

import pytest

import velmora_embedded as ve
from store_support import clone_rows

UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def shop(tmp_path):
    path = str(tmp_path / "shop.db")
    commerce = ve.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    yield commerce, db
    db.close()


@pytest.fixture
def promos(shop):
    return shop[0].promotions


def one(db, sql, *params):
    return db.execute(sql, params).fetchone()


def stamp(delta_seconds):
    t = datetime.now(timezone.utc) + timedelta(seconds=delta_seconds)
    return t.strftime("%Y-%m-%dT%H:%M:%S+00:00")


def active(promos, name="P", **kw):
    return promos.activate(promos.create(name, **kw).id)


# ---- Promotions --------------------------------------------------------------------------------


def test_create_with_a_name_only_gives_the_defaults(promos):
    p = promos.create("Spring")
    assert (p.name, p.promotion_type, p.trigger, p.target, p.stacking, p.status) == (
        "Spring", "percentageoff", "automatic", "order", "stackable", "draft")
    assert (p.currency, p.priority, p.usage_count) == ("USD", 0, 0)
    assert [p.percentage_off, p.fixed_amount_off, p.max_discount_amount, p.buy_quantity, p.get_quantity,
            p.ends_at, p.total_usage_limit, p.per_customer_limit, p.description] == [None] * 9
    assert p.starts_at == p.created_at == p.updated_at
    assert p.created_at.endswith("+00:00")
    assert re.fullmatch(r"PROMO-\d{1,6}-\d{4}", p.code)
    assert str(uuid.UUID(p.id)) == p.id
    assert promos.get(p.id).code == p.code
    assert promos.get_by_code(p.code).id == p.id
    assert promos.get_by_code(p.code.lower()) is None


@pytest.mark.parametrize("field, given, shown", [
    ("promotion_type", "BOGO", "buyxgety"),
    ("promotion_type", "Fixed_Amount_Off", "fixedamountoff"),
    ("promotion_type", "gift_with_purchase", "percentageoff"),
    ("promotion_type", "first_order_discount", "percentageoff"),
    ("trigger", "Coupon_Code", "couponcode"),
    ("trigger", "couponcode", "automatic"),
    ("target", "LINE_ITEM", "lineitem"),
    ("stacking", "selective_stack", "selectivestack"),
    ("currency", "eur", "EUR"),
    ("currency", "euro", "USD"),
    ("currency", "e1r", "USD"),
])
def test_create_reads_texts_leniently(promos, field, given, shown):
    assert getattr(promos.create("P", **{field: given}), field) == shown


def test_create_timestamps_and_amounts(promos):
    p = promos.create("P", starts_at="2030-01-01T12:00:00+02:00", ends_at="2030-02-01 10:00:00Z",
                      percentage_off=0.2, fixed_amount_off=5, buy_quantity=2, get_quantity=1, priority=-3)
    assert (p.starts_at, p.ends_at) == ("2030-01-01T10:00:00+00:00", "2030-02-01T10:00:00+00:00")
    assert (p.percentage_off, p.fixed_amount_off, p.buy_quantity, p.get_quantity, p.priority) == (0.2, 5.0, 2, 1, -3)
    lax = promos.create("P", starts_at="tomorrow", ends_at="never")
    assert (lax.starts_at, lax.ends_at) == (lax.created_at, None)


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(percentage_off=float("inf")), ValueError, "Invalid percentage_off: expected a finite decimal value"),
    (dict(fixed_amount_off=float("nan"), max_discount_amount=float("inf")), ValueError,
     "Invalid fixed_amount_off: expected a finite decimal value"),
    (dict(percentage_off="0.2"), TypeError, None),
    (dict(priority=2 ** 31), OverflowError, None),
])
def test_create_refuses_bad_arguments(promos, kwargs, error, message):
    with pytest.raises(error) as e:
        promos.create("P", **kwargs)
    if message:
        assert str(e.value) == message


def test_lifecycle_and_unknown_ids(shop, promos):
    _, db = shop
    p = promos.create("P")
    with pytest.raises(ValueError, match="^Invalid UUID$"):
        promos.get("nope")
    assert promos.get(UNKNOWN) is None
    for method, prefix in [("activate", "activate"), ("deactivate", "deactivate")]:
        with pytest.raises(RuntimeError) as e:
            getattr(promos, method)(UNKNOWN)
        assert str(e.value) == f"Failed to {prefix} promotion: Record not found"
    assert promos.delete(UNKNOWN) is None
    a = promos.activate(p.id)
    assert a.status == "active" and a.updated_at >= p.updated_at
    assert [x.id for x in promos.get_active()] == [p.id]
    assert promos.deactivate(p.id).status == "paused"
    assert promos.get_active() == []
    assert promos.activate(p.id).status == "active"
    coupon = promos.create_coupon(p.id, "GONE")
    promos.record_usage(p.id, 1.0, "USD", coupon_id=coupon.id)
    assert promos.delete(p.id) is None
    assert promos.get(p.id) is None
    for table in ("promotions", "coupon_codes", "promotion_usage"):
        assert one(db, f"SELECT COUNT(*) FROM {table}") == (0,)


def test_get_active_drops_paused_future_and_ended(shop, promos):
    _, db = shop
    now = active(promos, "now")
    active(promos, "later", starts_at=stamp(3600))
    promos.deactivate(active(promos, "paused").id)
    ended = active(promos, "ended")
    db.execute("UPDATE promotions SET ends_at = ? WHERE id = ?", (stamp(-60), ended.id))
    promos.create("draft")
    assert [p.name for p in promos.get_active()] == ["now"]
    assert [p.id for p in promos.list(is_active=True)] == [now.id]


def test_list_filters_order_and_pages(shop, promos):
    _, db = shop
    made = [promos.create(f"P{i}", priority=i % 2) for i in range(4)]
    for i, p in enumerate(made):
        db.execute("UPDATE promotions SET created_at = ? WHERE id = ?", (f"2024-01-0{i + 1}T00:00:00+00:00", p.id))
    # priority first, then the newest created first
    assert [p.name for p in promos.list()] == ["P2", "P0", "P3", "P1"]
    assert [p.name for p in promos.list(is_active=False)] == [p.name for p in promos.list()]
    promos.activate(made[0].id)
    assert [p.name for p in promos.list(status="ACTIVE")] == ["P0"]
    assert [p.name for p in promos.list(status="nonsense")] == ["P2", "P3", "P1"]
    assert promos.list(limit=0) == []
    assert [p.name for p in promos.list(limit=2, offset=1)] == ["P0", "P3"]
    assert promos.list(offset=-1) == []
    promos.create("B", promotion_type="bogo")
    assert [p.name for p in promos.list(promotion_type="buy_x_get_y")] == ["B"]


def test_list_caps_at_1000(shop, promos):
    _, db = shop
    rows = [(str(uuid.uuid4()), f"C{i}", "n") for i in range(1001)]
    db.executemany("INSERT INTO promotions (id, code, name) VALUES (?, ?, ?)", rows)
    assert len(promos.list()) == 500
    assert len(promos.list(limit=5000)) == 1000
    assert len(promos.list(limit=-1)) == 1000


# ---- Coupons -----------------------------------------------------------------------------------


def test_coupon_codes_are_upper_cased_and_unique(shop, promos):
    _, db = shop
    p = promos.create("P")
    c = promos.create_coupon(p.id, "save20")
    assert (c.code, c.status, c.usage_count, c.promotion_id) == ("SAVE20", "active", 0, p.id)
    assert c.created_at == c.updated_at
    assert [c.usage_limit, c.per_customer_limit, c.starts_at, c.ends_at] == [None] * 4
    assert one(db, "SELECT code FROM coupon_codes") == ("SAVE20",)
    assert promos.get_coupon_by_code("Save20").id == c.id
    assert promos.get_coupon(c.id).code == "SAVE20"
    assert promos.get_coupon(UNKNOWN) is None
    with pytest.raises(RuntimeError) as e:
        promos.create_coupon(p.id, "Save20")
    assert str(e.value) == ("Failed to create coupon: Database error: Insert error: "
                            "UNIQUE constraint failed: coupon_codes.code")
    with pytest.raises(RuntimeError) as e:
        promos.create_coupon(UNKNOWN, "OTHER")
    assert str(e.value) == "Failed to create coupon: Database error: Insert error: FOREIGN KEY constraint failed"
    assert one(db, "SELECT COUNT(*) FROM coupon_codes") == (1,)
    with pytest.raises(ValueError, match="^Invalid promotion UUID$"):
        promos.create_coupon("nope", "X")
    with pytest.raises(ValueError, match="^Invalid UUID$"):
        promos.get_coupon("nope")


def test_coupon_window_reads_back_in_utc(promos):
    p = promos.create("P")
    c = promos.create_coupon(p.id, "W", starts_at="2030-01-01T12:00:00+02:00", ends_at="tomorrow")
    assert (c.starts_at, c.ends_at) == ("2030-01-01T10:00:00+00:00", None)


def test_validate_coupon_rules(shop, promos):
    _, db = shop
    p = promos.create("P")
    plain = promos.create_coupon(p.id, "plain")
    assert promos.validate_coupon("PLAIN").id == plain.id
    assert promos.validate_coupon("none") is None
    assert promos.validate_coupon("zero") is None
    promos.create_coupon(p.id, "zero", usage_limit=0)
    assert promos.validate_coupon("zero") is None
    promos.create_coupon(p.id, "past", ends_at=stamp(-60))
    promos.create_coupon(p.id, "future", starts_at=stamp(3600))
    assert promos.validate_coupon("past") is None and promos.validate_coupon("future") is None
    edge = promos.create_coupon(p.id, "edge", ends_at=stamp(3600))
    db.execute("UPDATE coupon_codes SET status = 'disabled' WHERE id = ?", (edge.id,))
    assert promos.validate_coupon("edge") is None
    # a paused promotion does not stop its coupon from validating
    promos.deactivate(p.id)
    assert promos.validate_coupon("plain") is not None
    once = promos.create_coupon(p.id, "once", usage_limit=1)
    assert promos.validate_coupon("once") is not None
    promos.record_usage(p.id, 1.0, "USD", coupon_id=once.id)
    assert promos.validate_coupon("once") is None
    again = promos.get_coupon_by_code("once")
    assert (again.status, again.usage_count) == ("active", 1)


def test_list_coupons_filters(shop, promos):
    _, db = shop
    a, b = promos.create("A"), promos.create("B")
    made = [promos.create_coupon(a.id, f"A{i}") for i in range(3)] + [promos.create_coupon(b.id, "B0")]
    for i, c in enumerate(made):
        db.execute("UPDATE coupon_codes SET created_at = ? WHERE id = ?", (f"2024-01-0{i + 1}T00:00:00+00:00", c.id))
    db.execute("UPDATE coupon_codes SET status = 'expired' WHERE code = 'A1'")
    assert [c.code for c in promos.list_coupons()] == ["B0", "A2", "A1", "A0"]
    assert [c.code for c in promos.list_coupons(status="EXPIRED")] == ["A1"]
    assert [c.code for c in promos.list_coupons(status="whatever")] == ["B0", "A2", "A0"]
    assert [c.code for c in promos.list_coupons(promotion_id=a.id)] == ["A2", "A1", "A0"]
    assert len(promos.list_coupons(promotion_id="not-a-uuid")) == 4
    assert promos.list_coupons(limit=0) == []


# ---- Applying ----------------------------------------------------------------------------------


def amounts(r):
    return (r.original_subtotal, r.total_discount, r.discounted_subtotal, r.original_shipping,
            r.shipping_discount, r.final_shipping, r.grand_total)


def test_apply_without_promotions(promos):
    r = promos.apply(100)
    assert amounts(r) == (100.0, 0.0, 100.0, 0.0, 0.0, 0.0, 100.0)
    assert r.applied_promotions == []
    assert amounts(promos.apply(100.0, ["NOPE"], currency="1x")) == amounts(r)
    with pytest.raises(TypeError):
        promos.apply("100")
    with pytest.raises(TypeError):
        promos.apply(100.0, "SAVE")
    with pytest.raises(ValueError) as e:
        promos.apply(float("nan"), shipping_amount=float("nan"))
    assert str(e.value) == "Invalid shipping_amount: expected a finite decimal value"


# 0.04 rather than 0.05: the float 0.05 is a hair above it, so a tenth of it rounds up to 0.01.
@pytest.mark.parametrize("subtotal, discount", [(19.99, 2.0), (0.04, None), (100.0, 10.0)])
def test_apply_rounds_each_discount(promos, subtotal, discount):
    active(promos, percentage_off=0.1)
    r = promos.apply(subtotal)
    assert [a.discount_amount for a in r.applied_promotions] == ([discount] if discount else [])
    assert r.total_discount == (discount or 0.0)


def test_apply_caps_totals_only_at_the_end(promos):
    active(promos, "A", promotion_type="fixed_amount_off", fixed_amount_off=60)
    active(promos, "B", promotion_type="fixed_amount_off", fixed_amount_off=60)
    r = promos.apply(100.0)
    assert [a.discount_amount for a in r.applied_promotions] == [60.0, 60.0]
    assert (r.total_discount, r.discounted_subtotal, r.grand_total) == (100.0, 0.0, 0.0)


def test_apply_exclusive_max_and_shipping(promos):
    first = active(promos, "first", promotion_type="fixed_amount_off", fixed_amount_off=30,
                   max_discount_amount=20, stacking="exclusive", priority=1)
    active(promos, "second", percentage_off=0.5, stacking="exclusive", priority=2)
    active(promos, "ship", promotion_type="free_shipping", target="shipping", priority=3)
    r = promos.apply(100.0, shipping_amount=7.5)
    assert [(a.promotion_name, a.discount_amount, a.discount_type) for a in r.applied_promotions] == [
        ("first", 20.0, "fixedamountoff"), ("ship", 7.5, "freeshipping")]
    assert r.applied_promotions[0].promotion_id == first.id
    assert amounts(r) == (100.0, 20.0, 80.0, 7.5, 7.5, 0.0, 80.0)


def test_apply_through_coupons_once_per_promotion(promos):
    both = active(promos, "both", percentage_off=0.1, trigger="both")
    promos.create_coupon(both.id, "save20")
    coupon_only = active(promos, "coupon", promotion_type="fixed_amount_off", fixed_amount_off=5,
                         trigger="coupon_code")
    promos.create_coupon(coupon_only.id, "five")
    assert [a.promotion_name for a in promos.apply(100.0).applied_promotions] == ["both"]
    r = promos.apply(100.0, ["save20", "five", "FIVE"])
    assert [(a.promotion_name, a.coupon_code) for a in r.applied_promotions] == [("both", None), ("coupon", "five")]
    assert r.total_discount == 15.0
    first, second = r.applied_promotions, r.applied_promotions
    assert first is not second and first[0] is not second[0]
    assert (first[0].promotion_id, first[0].discount_amount) == (second[0].promotion_id, second[0].discount_amount)


def test_apply_skips_spent_and_inactive_promotions(promos):
    spent = active(promos, "spent", percentage_off=0.1, total_usage_limit=1)
    promos.record_usage(spent.id, 1.0, "USD")
    paused = promos.create("paused", percentage_off=0.1, trigger="coupon_code")
    promos.create_coupon(paused.id, "PAUSED")
    assert promos.apply(100.0, ["paused"]).applied_promotions == []


def plant_copies(db, promotion, n):
    """n more active promotions like `promotion`, in one transaction."""
    db.execute("BEGIN")
    for i in range(n):
        clone_rows(db, "promotions", "id = ?", (promotion.id,), {"code": f"{promotion.code}-{i}"})
    db.execute("COMMIT")


# 501 active promotions: one past a list's default page, so an application fed from one page
# leaves the last one out.
def test_apply_considers_every_active_promotion(shop, promos):
    _, db = shop
    plant_copies(db, active(promos, "nothing", percentage_off=0.0), 500)
    last = active(promos, "last", promotion_type="fixed_amount_off", fixed_amount_off=10, trigger="both",
                  priority=9)
    promos.create_coupon(last.id, "LAST")
    for coupons in ([], ["last"]):
        r = promos.apply(100.0, coupons)
        assert [(a.promotion_name, a.discount_amount) for a in r.applied_promotions] == [("last", 10.0)]
        assert r.total_discount == 10.0


def test_apply_stacks_every_active_promotion(shop, promos):
    _, db = shop
    plant_copies(db, active(promos, "one off", promotion_type="fixed_amount_off", fixed_amount_off=1), 500)
    r = promos.apply(1000.0)
    assert len(r.applied_promotions) == 501
    assert (r.total_discount, r.discounted_subtotal) == (501.0, 499.0)


# ---- Recording uses ----------------------------------------------------------------------------


def test_record_usage_returns_the_record(shop, promos):
    _, db = shop
    p = promos.create("P")
    u = promos.record_usage(p.id, 10.5, "eur", customer_id="not-a-uuid")
    assert (u.promotion_id, u.discount_amount, u.currency, u.customer_id, u.coupon_id) == (p.id, 10.5, "EUR", None,
                                                                                          None)
    assert u.used_at.endswith("+00:00")
    assert one(db, "SELECT currency, discount_amount, used_at FROM promotion_usage WHERE id = ?", u.id) == (
        "eur", "10.5", u.used_at)
    assert promos.record_usage(p.id, 1.0, "dollars").currency == "USD"
    assert one(db, "SELECT currency FROM promotion_usage WHERE currency = 'dollars'") == ("dollars",)
    assert promos.get(p.id).usage_count == 2


def counts(db, promotion_id, coupon_id):
    return (one(db, "SELECT usage_count FROM promotions WHERE id = ?", promotion_id)[0],
            one(db, "SELECT usage_count FROM coupon_codes WHERE id = ?", coupon_id)[0],
            one(db, "SELECT COUNT(*) FROM promotion_usage")[0])


def test_record_usage_limits_leave_counts_unchanged(shop, promos):
    commerce, db = shop
    customer = commerce.customers.create("ann@example.com", "Ann", "Lee").id
    p = promos.create("P", per_customer_limit=1)
    c = promos.create_coupon(p.id, "C", usage_limit=2, per_customer_limit=5)
    promos.record_usage(p.id, 1.0, "USD", coupon_id=c.id, customer_id=customer)
    assert counts(db, p.id, c.id) == (1, 1, 1)
    prefix = "Failed to record usage: Validation error: "
    with pytest.raises(RuntimeError) as e:
        promos.record_usage(p.id, 1.0, "USD", coupon_id=c.id, customer_id=customer)
    assert str(e.value) == prefix + "Per-customer promotion usage limit reached"
    assert counts(db, p.id, c.id) == (1, 1, 1)
    per_coupon = promos.create("Q")
    c2 = promos.create_coupon(per_coupon.id, "C2", per_customer_limit=1)
    promos.record_usage(per_coupon.id, 1.0, "USD", coupon_id=c2.id, customer_id=customer)
    with pytest.raises(RuntimeError) as e:
        promos.record_usage(per_coupon.id, 1.0, "USD", coupon_id=c2.id, customer_id=customer)
    assert str(e.value) == prefix + "Per-customer coupon usage limit reached"
    promos.record_usage(p.id, 1.0, "USD", coupon_id=c.id)
    assert counts(db, p.id, c.id) == (2, 2, 3)
    # the coupon is spent: the promotion's count must not move either
    with pytest.raises(RuntimeError) as e:
        promos.record_usage(p.id, 1.0, "USD", coupon_id=c.id)
    assert str(e.value) == prefix + "Coupon not found or usage limit reached"
    assert counts(db, p.id, c.id) == (2, 2, 3)
    limited = promos.create("L", total_usage_limit=1)
    promos.record_usage(limited.id, 1.0, "USD")
    with pytest.raises(RuntimeError) as e:
        promos.record_usage(limited.id, 1.0, "USD")
    assert str(e.value) == prefix + "Promotion not found or usage limit reached"
    with pytest.raises(RuntimeError) as e:
        promos.record_usage(UNKNOWN, 1.0, "USD")
    assert str(e.value) == prefix + "Promotion not found or usage limit reached"
    with pytest.raises(RuntimeError) as e:
        promos.record_usage(UNKNOWN, 1.0, "USD", customer_id=customer)
    assert str(e.value) == "Failed to record usage: Record not found"
    before = one(db, "SELECT COUNT(*) FROM promotion_usage")
    free = promos.create("F")
    with pytest.raises(RuntimeError) as e:
        promos.record_usage(free.id, 1.0, "USD", customer_id=UNKNOWN)
    assert str(e.value) == "Failed to record usage: Validation error: FOREIGN KEY constraint failed"
    assert one(db, "SELECT COUNT(*) FROM promotion_usage") == before
    assert promos.get(free.id).usage_count == 0
    with pytest.raises(ValueError, match="^Invalid promotion UUID$"):
        promos.record_usage("nope", 1.0, "USD")
    with pytest.raises(ValueError, match="^Invalid discount_amount: expected a finite decimal value$"):
        promos.record_usage(p.id, float("inf"), "USD")


def test_a_coupon_made_here_discounts_a_cart(shop, promos):
    commerce, _ = shop
    p = promos.create("Twenty", percentage_off=0.2)
    promos.create_coupon(p.id, "save20")
    carts = commerce.carts
    cart = carts.create()
    carts.add_item(cart.id, ve.AddCartItemInput("SKU", "Widget", 1, 50.0))
    applied = carts.apply_discount(cart.id, "Save20")
    assert (applied.discount_amount, applied.grand_total) == (10.0, 40.0)
