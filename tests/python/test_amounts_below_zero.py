"""Amounts and quantities that mean nothing below zero (a rate, a price, a credit, a limit, a
quantity expected, held, returned, staged or owed, a supplier's cost, minimum or lead time, a
weight, a discount, a promotion's quantities and usage limits, a factor, the amounts promotions are
applied to) are refused in every domain with the field named, before anything is
written; zero still passes where it means something (a factor is divided by, so it must be
positive), and the refusal leaves nothing in the way of the proper call."""

import pytest

import velmora_embedded as v

PRODUCT = "6a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d"
SUPPLIER = "5f0c9d7e-8a1b-4c2d-9e3f-0a1b2c3d4e5f"
CUSTOMER = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"
ORDER = "11111111-1111-4111-8111-111111111111"


def rows(db, sql):
    return db.execute(sql).fetchall()


# Each builder does what its call needs first (a level, a class, an account) and returns the call,
# which takes the amount.
def set_rate(c):
    return lambda rate: c.currency.set_rate("CHF", "SEK", rate)


def set_rates(c):
    return lambda rate: c.currency.set_rates([v.SetExchangeRateInput("CHF", "SEK", rate)])


def set_entry(c):
    level = c.price_levels.create("Wholesale", "WHOLESALE")
    return lambda price: c.price_levels.set_entry(level.id, PRODUCT, price)


def schedule_entry(c):
    schedule = c.price_schedules.create("Summer")
    return lambda price: c.price_schedules.set_entry(schedule.id, PRODUCT, price)


def credit_memo(c):
    return lambda amount: c.accounts_receivable.create_credit_memo(CUSTOMER, amount, "return")


def credit_account(c):
    return lambda limit: c.credit.create_credit_account(CUSTOMER, limit)


def adjust_limit(c):
    c.credit.create_credit_account(CUSTOMER, 500.0)
    return lambda limit: c.credit.adjust_credit_limit(CUSTOMER, limit, "review")


# The builders below that name a field give one builder per field, named after both.
def named(build, *words):
    build.__name__ = "_".join(words)
    return build


def vendor_return(field):
    def build(c):
        line = {"product_id": PRODUCT, "quantity": "1", "unit_cost": "2"}
        return lambda amount: c.vendor_returns.create(
            SUPPLIER, [v.VendorReturnItemInput(**line), v.VendorReturnItemInput(**{**line, field: amount})])
    return named(build, "vendor_return", field)


def inbound(c):
    return lambda quantity: c.inbound_shipments.create(SUPPLIER, [v.InboundShipmentItemInput(PRODUCT, "S-1", quantity)])


def supplier_sku(field):
    return named(lambda c: lambda amount: c.supplier_skus.create(PRODUCT, SUPPLIER, "ACME-1", **{field: amount}),
                 "supplier_sku", field)


def supplier_sku_update(field):
    def build(c):
        made = c.supplier_skus.create(PRODUCT, SUPPLIER, "ACME-1", unit_cost="3", min_order_qty="2", lead_time_days=5)
        return lambda amount: c.supplier_skus.update(made.id, **{field: amount})
    return named(build, "supplier_sku_update", field)


def supplier_sku_bulk(c):
    return lambda cost: c.supplier_skus.bulk_upsert(
        SUPPLIER, [v.SupplierSkuBulkItemInput(PRODUCT, "A-1", "1"), v.SupplierSkuBulkItemInput(PRODUCT, "A-2", cost)])


def unit(c):
    kind = c.units_of_measure.create_class("Mass")
    return lambda factor: c.units_of_measure.create_uom(kind.id, "Kilogram", "kg", factor)


def conversion_rule(c):
    # Rules name their units without a key, so none need exist.
    return lambda factor: c.units_of_measure.create_rule("SYSTEM", PRODUCT, SUPPLIER, factor)


def staged_order(c):
    return lambda quantity: c.purgatory.ingest(
        "EXT-1", [v.IngestLineItemInput("SKU-1", "1"), v.IngestLineItemInput("SKU-2", quantity)])


def cart_item(c):
    cart = c.carts.create(customer_email="ana@example.com")
    return lambda weight: c.carts.add_item(cart.id, v.AddCartItemInput("SKU-1", "x", 1, 10.0, weight=weight))


def promotion(field):
    return named(lambda c: lambda amount: c.promotions.create("Neg", **{field: amount}), "promotion", field)


def coupon(field):
    def build(c):
        made = c.promotions.create("Coupons")
        return lambda limit: c.promotions.create_coupon(made.id, "SAVE", **{field: limit})
    return named(build, "coupon", field)


def promotion_use(c):
    made = c.promotions.create("Used")
    return lambda discount: c.promotions.record_usage(made.id, discount, "USD")


def hold(c):
    return lambda quantity: c.quality.create_hold("SKU-1", "suspect", quantity)


def backorder(c):
    return lambda quantity: c.backorder.create_backorder(ORDER, CUSTOMER, "SKU-1", quantity)


BOTH_RATE_TABLES = ("SELECT COUNT(*) FROM exchange_rates WHERE base_currency = 'CHF'"
                    " UNION ALL SELECT COUNT(*) FROM exchange_rate_history")
NONE = [(0,)]
# The supplier's amounts: the field, a nonsense value and a sensible one.
SUPPLIER_AMOUNTS = [("unit_cost", "-5", "0"), ("min_order_qty", "-3", "0"), ("lead_time_days", -3, 0)]

# builder, the nonsense amount, a sensible one, the exception and its exact text, a query and
# what it must answer after the refusal.
CASES = [
    (set_rate, -1.5, 0.0, RuntimeError, "Failed to set rate: Invalid input: rate - cannot be negative",
     BOTH_RATE_TABLES, [(0,), (0,)]),
    (set_rates, -1.5, 1.5, RuntimeError, "Failed to set rates: Invalid input: rate - cannot be negative",
     BOTH_RATE_TABLES, [(0,), (0,)]),
    (set_entry, "-5", "0", RuntimeError, "Failed to set price level entry: Invalid input: price - cannot be negative",
     "SELECT COUNT(*) FROM price_level_entries", NONE),
    (credit_memo, -1.5, 0.0, RuntimeError, "Invalid input: amount - cannot be negative",
     "SELECT COUNT(*) FROM ar_credit_memos", NONE),
    (credit_account, -100.0, 0.0, RuntimeError, "Invalid input: credit_limit - cannot be negative",
     "SELECT COUNT(*) FROM credit_accounts", NONE),
    (adjust_limit, -100.0, 0.0, RuntimeError, "Invalid input: new_limit - cannot be negative",
     "SELECT credit_limit, available_credit, (SELECT COUNT(*) FROM credit_transactions) FROM credit_accounts",
     [("500", "500", 0)]),
    (schedule_entry, "-5", "0", RuntimeError,
     "Failed to set price schedule entry: Invalid input: price - cannot be negative",
     "SELECT COUNT(*) FROM price_schedule_entries", NONE),
    *[(vendor_return(field), "-5", "0", RuntimeError,
       f"Failed to create vendor return: Invalid input: {field} - cannot be negative",
       "SELECT COUNT(*) FROM vendor_returns UNION ALL SELECT COUNT(*) FROM vendor_return_items", [(0,), (0,)])
      for field in ("quantity", "unit_cost")],
    (inbound, "-5", "0", RuntimeError,
     "Failed to create inbound shipment: Invalid input: quantity_expected - cannot be negative",
     "SELECT COUNT(*) FROM inbound_shipments UNION ALL SELECT COUNT(*) FROM inbound_shipment_items", [(0,), (0,)]),
    *[(supplier_sku(field), nonsense, proper, RuntimeError,
       f"Failed to create supplier SKU: Invalid input: {field} - cannot be negative",
       "SELECT COUNT(*) FROM supplier_skus", NONE)
      for field, nonsense, proper in SUPPLIER_AMOUNTS],
    *[(supplier_sku_update(field), nonsense, proper, RuntimeError,
       f"Failed to update supplier SKU: Invalid input: {field} - cannot be negative",
       "SELECT unit_cost, min_order_qty, lead_time_days FROM supplier_skus", [("3", "2", 5)])
      for field, nonsense, proper in SUPPLIER_AMOUNTS],
    (supplier_sku_bulk, "-5", "0", RuntimeError,
     "Failed to bulk upsert supplier SKUs: Invalid input: unit_cost - cannot be negative",
     "SELECT COUNT(*) FROM supplier_skus", NONE),
    (unit, "-5", "0.5", RuntimeError, "Failed to create unit of measure: Invalid input: factor - cannot be negative",
     "SELECT COUNT(*) FROM units_of_measure", NONE),
    (unit, "0.000", "1", RuntimeError, "Failed to create unit of measure: Invalid input: factor - must be positive",
     "SELECT COUNT(*) FROM units_of_measure", NONE),
    (conversion_rule, "-5", "100", RuntimeError,
     "Failed to create conversion rule: Invalid input: factor - cannot be negative",
     "SELECT COUNT(*) FROM unit_conversion_rules", NONE),
    (conversion_rule, "0", "0.01", RuntimeError,
     "Failed to create conversion rule: Invalid input: factor - must be positive",
     "SELECT COUNT(*) FROM unit_conversion_rules", NONE),
    (staged_order, "-5", "0", RuntimeError,
     "Failed to ingest purgatory order: Invalid input: quantity - cannot be negative",
     "SELECT COUNT(*) FROM purgatory_orders UNION ALL SELECT COUNT(*) FROM purgatory_line_items", [(0,), (0,)]),
    (cart_item, -5.0, 0.0, RuntimeError, "Failed to add item: Invalid input: weight - cannot be negative",
     "SELECT COUNT(*) FROM cart_items", NONE),
    *[(promotion(field), -50.0, 0.0, RuntimeError,
       f"Failed to create promotion: Invalid input: {field} - cannot be negative",
       "SELECT COUNT(*) FROM promotions", NONE)
      for field in ("percentage_off", "fixed_amount_off", "max_discount_amount")],
    # A negative quantity or limit would make a promotion no use can pass; None stays unlimited.
    *[(promotion(field), -1, 0, RuntimeError,
       f"Failed to create promotion: Invalid input: {field} - cannot be negative",
       "SELECT COUNT(*) FROM promotions", NONE)
      for field in ("buy_quantity", "get_quantity", "total_usage_limit", "per_customer_limit")],
    *[(coupon(field), -1, 0, RuntimeError,
       f"Failed to create coupon: Invalid input: {field} - cannot be negative",
       "SELECT COUNT(*) FROM coupon_codes", NONE)
      for field in ("usage_limit", "per_customer_limit")],
    (promotion_use, -0.01, 0.0, RuntimeError,
     "Failed to record usage: Invalid input: discount_amount - cannot be negative",
     "SELECT usage_count, (SELECT COUNT(*) FROM promotion_usage) FROM promotions", [(0, 0)]),
    (hold, -1.0, 0.0, RuntimeError, "Invalid input: quantity_held - cannot be negative",
     "SELECT COUNT(*) FROM quality_holds", NONE),
    (backorder, -1.0, 0.0, RuntimeError, "Invalid input: quantity - cannot be negative",
     "SELECT COUNT(*) FROM backorders", NONE),
]


@pytest.mark.parametrize("build, nonsense, proper, error, message, query, after", CASES,
                         ids=[f"{c[0].__name__}({c[1]})" for c in CASES])
def test_a_nonsense_amount_is_refused_before_anything_is_written(commerce_and_db, build, nonsense, proper, error,
                                                                 message, query, after):
    commerce, db = commerce_and_db
    call = build(commerce)
    with pytest.raises(error) as e:
        call(nonsense)
    assert str(e.value) == message
    assert rows(db, query) == after
    # The same call with a sensible amount (zero where zero means something) goes through.
    call(proper)
    assert rows(db, query) != after


# An active half-off promotion would hand a negative subtotal or shipping charge back as a
# negative discount; the subtotal is named first when both are below zero.
@pytest.mark.parametrize("subtotal, shipping, field", [(-10.0, -3.0, "subtotal"), (-10.0, None, "subtotal"),
                                                       (10.0, -3.0, "shipping_amount")])
def test_promotions_are_not_applied_to_amounts_below_zero(commerce_and_db, subtotal, shipping, field):
    commerce, _ = commerce_and_db
    promos = commerce.promotions
    promos.activate(promos.create("Half", percentage_off=0.5).id)
    with pytest.raises(RuntimeError) as e:
        promos.apply(subtotal, shipping_amount=shipping)
    assert str(e.value) == f"Failed to apply promotions: Invalid input: {field} - cannot be negative"
    zero = promos.apply(0.0, shipping_amount=0.0)
    assert (zero.total_discount, zero.shipping_discount, zero.grand_total) == (0.0, 0.0, 0.0)
    assert zero.applied_promotions == []
    half = promos.apply(10.0, shipping_amount=3.0)
    assert (half.total_discount, half.shipping_discount, half.grand_total) == (5.0, 0.0, 8.0)


def test_a_refused_rate_leaves_no_rate_to_convert_through(commerce_and_db):
    commerce, _ = commerce_and_db
    with pytest.raises(RuntimeError):
        commerce.currency.set_rate("CHF", "SEK", -1.5)
    # Neither direction answers with the opposite of the amount.
    for pair in (("CHF", "SEK"), ("SEK", "CHF")):
        with pytest.raises(RuntimeError) as e:
            commerce.currency.convert(*pair, 100.0)
        assert str(e.value).endswith("No exchange rate found for " + pair[0] + " to " + pair[1])
    commerce.currency.set_rate("CHF", "SEK", 1.5)
    assert commerce.currency.convert("CHF", "SEK", 100.0).converted_amount == 150.0



def test_a_list_of_rates_stops_at_the_refused_one_and_keeps_those_before_it(commerce_and_db):
    commerce, db = commerce_and_db
    with pytest.raises(RuntimeError) as e:
        commerce.currency.set_rates([v.SetExchangeRateInput("CHF", "NOK", 0.8),
                                     v.SetExchangeRateInput("CHF", "SEK", -1.5),
                                     v.SetExchangeRateInput("CHF", "DKK", 0.9)])
    assert str(e.value) == "Failed to set rates: Invalid input: rate - cannot be negative"
    stored = {r[0] for r in db.execute("SELECT quote_currency FROM exchange_rates WHERE base_currency = 'CHF'")}
    assert stored == {"NOK"}
