# The `Carts` API with its data and input classes: cart creation and currencies, float prices and
# their exact totals, line errors and the order of argument conversions, shipping, tax and the
# floor of the grand total, guest checkout and the one order of a cart, readiness and status
# conflicts, coupons, expiry, page limits, and the reprs and float forms of the classes.
import math
import re
import sqlite3
import uuid

import pytest

import velmora_embedded as ve

UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def shop(tmp_path):
    """A Commerce over a database file, with a second, plain connection to the same file."""
    path = str(tmp_path / "shop.db")
    commerce = ve.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    yield commerce, db
    db.close()


def address(**changes):
    fields = dict(first_name="Ann", last_name="Lee", line1="1 Main St", city="Springfield", postal_code="62701",
                  country="US", state="IL")
    fields.update(changes)
    return ve.CartAddress(**fields)


def ready_cart(carts, email="ann@example.com", name=None, price=10.0, quantity=2):
    cart = carts.create(customer_email=email, customer_name=name)
    carts.add_item(cart.id, ve.AddCartItemInput("SKU-1", "Widget", quantity, price))
    return carts.set_shipping_address(cart.id, address())


def one(db, sql, *params):
    return db.execute(sql, params).fetchone()


# ---- Creation, classes and reprs ---------------------------------------------------------------


def test_new_cart_defaults_and_repr(commerce):
    cart = commerce.carts.create()
    assert re.fullmatch(r"CART-\d+-[89ab][0-9a-f]{15}", cart.cart_number)
    assert (cart.status, cart.currency, cart.payment_status, cart.fulfillment_type) == (
        "active", "USD", "none", "Shipping")
    assert (cart.customer_id, cart.expires_at, cart.shipping_address, cart.items, cart.item_count) == (
        None, None, None, [], 0)
    assert repr(cart) == f"Cart(number='{cart.cart_number}', status='active', total=0 USD)"
    assert cart.created_at == cart.updated_at
    assert cart.created_at.endswith("+00:00")
    with pytest.raises(AttributeError):
        cart.status = "completed"
    with pytest.raises(TypeError):
        ve.Cart()


@pytest.mark.parametrize("currency, stored", [
    ("eur", "EUR"), ("Gbp", "GBP"), ("EURO", "USD"), ("E1R", "USD"), ("", "USD"), ("éu", "USD"), (None, "USD"),
])
def test_currency_is_upper_cased_or_left_out(commerce, currency, stored):
    assert commerce.carts.create(currency=currency).currency == stored


def test_create_refuses_a_bad_customer_id_before_anything_is_stored(commerce):
    with pytest.raises(ValueError) as e:
        commerce.carts.create(customer_id="not-a-uuid")
    assert str(e.value) == "Invalid customer UUID"
    assert commerce.carts.count() == 0


def test_input_classes_hold_what_they_were_given():
    item = ve.AddCartItemInput("SKU", "Widget", 1, 5)
    assert (item.unit_price, item.requires_shipping, item.product_id) == (5.0, None, None)
    item.product_id = "anything"
    item.original_price = None
    assert item.product_id == "anything"
    with pytest.raises(AttributeError) as e:
        del item.sku
    assert str(e.value) == "property has no deleter"
    with pytest.raises(OverflowError):
        ve.AddCartItemInput("SKU", "Widget", 2**31, 1.0)
    a = address(company=None)
    assert repr(a) == "CartAddress(name='Ann Lee', city='Springfield')"
    assert (a.state, a.line2, a.email) == ("IL", None, None)


def test_cart_snapshots_copy_their_nested_values(commerce):
    carts = commerce.carts
    cart = ready_cart(carts, quantity=3)
    assert cart.item_count == 1
    first, second = cart.items, cart.items
    assert first is not second and first[0] is not second[0]
    assert (first[0].id, first[0].total) == (second[0].id, second[0].total)
    assert cart.shipping_address is not cart.shipping_address
    assert repr(cart.items[0]) == "CartItem(sku='SKU-1', qty=3, total=30)"


# ---- Totals with float prices ------------------------------------------------------------------


def test_float_prices_keep_exact_totals(shop):
    commerce, db = shop
    carts = commerce.carts
    cart = carts.create()
    line = carts.add_item(cart.id, ve.AddCartItemInput("SKU", "Widget", 5, 19.99))
    assert line.total == 99.95
    assert one(db, "SELECT total FROM cart_items WHERE id = ?", line.id) == ("99.95",)
    cart = carts.get(cart.id)
    assert (cart.subtotal, cart.grand_total) == (99.95, 99.95)
    assert one(db, "SELECT subtotal, grand_total FROM carts WHERE id = ?", cart.id) == ("99.95", "99.95")
    assert repr(cart).endswith("total=99.95 USD)")
    # The line keeps the float's exact value; only the totals are rounded.
    assert one(db, "SELECT unit_price FROM cart_items WHERE id = ?", line.id)[0].startswith("19.98999999999")


def test_lines_are_not_merged_and_update_recomputes(commerce):
    carts = commerce.carts
    cart = carts.create()
    a = carts.add_item(cart.id, ve.AddCartItemInput("SKU", "Widget", 2, 19.99))
    carts.add_item(cart.id, ve.AddCartItemInput("SKU", "Widget", 1, 5.0))
    assert a.total == 39.98
    assert len(carts.get_items(cart.id)) == 2
    changed = carts.update_item(a.id, quantity=1)
    assert (changed.quantity, changed.total) == (1, 19.99)
    assert carts.get(cart.id).grand_total == 24.99
    assert carts.get_items(UNKNOWN) == []
    assert carts.clear_items(cart.id) is None
    assert carts.get(cart.id).subtotal == 0.0


# ---- Line errors and the order of conversions --------------------------------------------------


@pytest.mark.parametrize("changes, exc, message", [
    (dict(quantity=0), RuntimeError, "Failed to add item: Invalid input: quantity - must be positive"),
    (dict(sku="  "), RuntimeError, "Failed to add item: Invalid input: sku - cannot be empty"),
    (dict(unit_price=-1.0), RuntimeError, "Failed to add item: Invalid input: unit_price - cannot be negative"),
    (dict(original_price=-1.0), RuntimeError,
     "Failed to add item: Invalid input: original_price - cannot be negative"),
    (dict(product_id="bad", variant_id="bad", unit_price=math.nan), ValueError, "Invalid product UUID"),
    (dict(variant_id="bad", unit_price=math.nan), ValueError, "Invalid variant UUID"),
    (dict(unit_price=math.nan, weight=math.inf), ValueError, "Invalid unit_price: expected a finite decimal value"),
    (dict(original_price=1e30), ValueError, "Invalid original_price: expected a finite decimal value"),
    (dict(weight=-math.inf), ValueError, "Invalid weight: expected a finite decimal value"),
])
def test_item_errors(commerce, changes, exc, message):
    cart = commerce.carts.create()
    fields = dict(sku="SKU", name="Widget", quantity=1, unit_price=1.0)
    fields.update(changes)
    with pytest.raises(exc) as e:
        commerce.carts.add_item(cart.id, ve.AddCartItemInput(**fields))
    assert str(e.value) == message
    assert commerce.carts.get_items(cart.id) == []


@pytest.mark.parametrize("quantity", [0, -3, -2**31])
def test_update_item_keeps_the_quantity_rule_of_add_item(shop, quantity):
    commerce, db = shop
    carts = commerce.carts
    cart = ready_cart(carts)
    line = carts.get_items(cart.id)[0]
    before = one(db, "SELECT quantity, total, updated_at FROM cart_items WHERE id = ?", line.id)
    with pytest.raises(RuntimeError) as e:
        carts.update_item(line.id, quantity=quantity)
    assert str(e.value) == "Failed to update item: Invalid input: quantity - must be positive"
    # An unknown line with a bad quantity is refused for the quantity, before any lookup.
    with pytest.raises(RuntimeError) as e:
        carts.update_item(UNKNOWN, quantity=quantity)
    assert str(e.value) == "Failed to update item: Invalid input: quantity - must be positive"
    assert one(db, "SELECT quantity, total, updated_at FROM cart_items WHERE id = ?", line.id) == before
    assert carts.get(cart.id).grand_total == 20.0


def test_the_cart_id_is_converted_before_the_item(commerce):
    item = ve.AddCartItemInput("SKU", "Widget", 1, math.nan, product_id="bad")
    with pytest.raises(ValueError) as e:
        commerce.carts.add_item("bad", item)
    assert str(e.value) == "Invalid UUID"
    with pytest.raises(RuntimeError) as e:
        commerce.carts.add_item(UNKNOWN, ve.AddCartItemInput("SKU", "Widget", 1, 1.0))
    assert str(e.value) == "Failed to add item: Validation error: FOREIGN KEY constraint failed"


@pytest.mark.parametrize("call, exc, note", [
    (lambda c: c.add_item(UNKNOWN, {"sku": "x"}), TypeError, "while processing 'item'"),
    (lambda c: c.update_item(UNKNOWN, 1.5), TypeError, "while processing 'quantity'"),
    (lambda c: c.update_item(UNKNOWN, 2**31), OverflowError, "while processing 'quantity'"),
    (lambda c: c.create(expires_in_minutes=2**63), OverflowError, "while processing 'expires_in_minutes'"),
    (lambda c: c.set_tax(UNKNOWN, "5"), TypeError, "while processing 'tax_amount'"),
    (lambda c: c.set_shipping(UNKNOWN, "address"), TypeError, "while processing 'address'"),
])
def test_extraction_refusals_name_the_parameter(commerce, call, exc, note):
    with pytest.raises(exc) as e:
        call(commerce.carts)
    assert e.value.__notes__ == [note]


def test_line_not_found_and_ids_in_any_form(commerce):
    carts = commerce.carts
    with pytest.raises(RuntimeError) as e:
        carts.update_item(UNKNOWN, quantity=1)
    assert str(e.value) == "Failed to update item: Record not found"
    with pytest.raises(RuntimeError) as e:
        carts.remove_item(UNKNOWN)
    assert str(e.value) == "Failed to remove item: Record not found"
    cart = carts.create()
    for form in (cart.id.upper(), cart.id.replace("-", ""), "{" + cart.id + "}", "urn:uuid:" + cart.id):
        assert carts.get(form).id == cart.id
    assert carts.get(UNKNOWN) is None
    assert carts.get_by_number(" " + cart.cart_number) is None
    with pytest.raises(ValueError) as e:
        carts.get("nope")
    assert str(e.value) == "Invalid UUID"
    with pytest.raises(TypeError) as e:
        carts.get(uuid.UUID(UNKNOWN))
    assert e.value.__notes__ == ["while processing 'id'"]


# ---- Updates -----------------------------------------------------------------------------------


def test_update_changes_only_the_given_fields(shop):
    commerce, db = shop
    carts = commerce.carts
    cart = carts.create(customer_email="a@example.com", customer_name="Ann")
    updated = carts.update(cart.id, notes="", coupon_code="SAVE20")
    assert (updated.notes, updated.coupon_code, updated.customer_name, updated.discount_amount) == (
        "", "SAVE20", "Ann", 0.0)
    assert updated.updated_at >= cart.updated_at
    assert carts.update(cart.id).notes == ""
    with pytest.raises(RuntimeError) as e:
        carts.update(UNKNOWN, notes="x")
    assert str(e.value) == "Failed to update cart: Record not found"
    assert carts.delete(UNKNOWN) is None
    assert carts.delete(cart.id) is None
    assert carts.get(cart.id) is None


# ---- Shipping, payment, tax --------------------------------------------------------------------


def test_shipping_rates_are_fixed(commerce):
    rates = commerce.carts.get_shipping_rates(UNKNOWN)
    assert [(r.id, r.carrier, r.service, r.description, r.price, r.currency, r.estimated_days,
             r.estimated_delivery) for r in rates] == [
        ("standard", "USPS", "Ground", "Standard shipping (5-7 business days)", 5.99, "USD", 7, None),
        ("express", "UPS", "Express", "Express shipping (2-3 business days)", 14.99, "USD", 3, None),
        ("overnight", "FedEx", "Overnight", "Next business day delivery", 29.99, "USD", 1, None),
    ]
    assert repr(rates[0]) == "ShippingRate(carrier='USPS', service='Ground', price=5.99)"
    with pytest.raises(ValueError) as e:
        commerce.carts.get_shipping_rates("nope")
    assert str(e.value) == "Invalid UUID"


def test_shipping_and_tax_enter_the_grand_total(shop):
    commerce, db = shop
    carts = commerce.carts
    cart = ready_cart(carts)
    shipped = carts.set_shipping(cart.id, address(), shipping_method="express", shipping_amount=9.5)
    assert (shipped.shipping_amount, shipped.grand_total, shipped.shipping_method) == (9.5, 29.5, "express")
    plain = carts.set_shipping(cart.id, address(city="Dover"))
    assert (plain.shipping_amount, plain.grand_total, plain.shipping_method) == (0.0, 20.0, None)
    assert plain.shipping_address.city == "Dover"
    assert one(db, "SELECT shipping_amount FROM carts WHERE id = ?", cart.id) == ("0",)
    taxed = carts.set_tax(cart.id, 5)
    assert (taxed.tax_amount, taxed.grand_total) == (5.0, 25.0)
    assert one(db, "SELECT tax_amount FROM carts WHERE id = ?", cart.id) == ("5",)


@pytest.mark.parametrize("amount", [-45.0, -0.01, -1e-20])
def test_negative_shipping_and_tax_are_refused_with_nothing_written(shop, amount):
    # -45 shipping once lowered a charge of 50 to 5.
    commerce, db = shop
    carts = commerce.carts
    cart = ready_cart(carts)
    carts.set_shipping(cart.id, address(), shipping_amount=30.0)
    before = one(db, "SELECT shipping_amount, tax_amount, grand_total, updated_at FROM carts WHERE id = ?", cart.id)
    with pytest.raises(RuntimeError) as e:
        carts.set_shipping(cart.id, address(city="Dover"), shipping_method="express", shipping_amount=amount)
    assert str(e.value) == "Failed to set shipping: Invalid input: shipping_amount - cannot be negative"
    with pytest.raises(RuntimeError) as e:
        carts.set_tax(cart.id, amount)
    assert str(e.value) == "Failed to set tax: Invalid input: tax_amount - cannot be negative"
    assert one(db, "SELECT shipping_amount, tax_amount, grand_total, updated_at FROM carts WHERE id = ?",
               cart.id) == before
    assert carts.get(cart.id).shipping_address.city == "Springfield"
    # Zero, and a negative zero, are no charge and pass.
    assert carts.set_tax(cart.id, -0.0).grand_total == 50.0
    assert carts.set_shipping(cart.id, address(), shipping_amount=0.0).grand_total == 20.0


@pytest.mark.parametrize("amount", [math.nan, math.inf, 1e30])
def test_shipping_amount_refusals_change_nothing(commerce, amount):
    carts = commerce.carts
    cart = ready_cart(carts)
    with pytest.raises(ValueError) as e:
        carts.set_shipping(cart.id, address(), shipping_amount=amount)
    assert str(e.value) == "Invalid shipping amount"
    with pytest.raises(ValueError) as e:
        carts.set_shipping("bad", address(), shipping_amount=amount)
    assert str(e.value) == "Invalid UUID"
    with pytest.raises(ValueError) as e:
        carts.set_tax(cart.id, amount)
    assert str(e.value) == "Invalid tax_amount: expected a finite decimal value"
    assert carts.get(cart.id).updated_at == cart.updated_at


def test_grand_total_never_falls_below_zero(shop):
    # No call stores a negative tax any more; one already in the file is still floored.
    commerce, db = shop
    carts = commerce.carts
    cart = ready_cart(carts)
    db.execute("UPDATE carts SET tax_amount = '-50' WHERE id = ?", (cart.id,))
    negative = carts.recalculate(cart.id)
    assert (negative.tax_amount, negative.subtotal, negative.grand_total) == (-50.0, 20.0, 0.0)
    assert one(db, "SELECT grand_total FROM carts WHERE id = ?", cart.id) == ("0",)
    line = carts.get_items(cart.id)[0]
    carts.set_tax(cart.id, 1.0)
    carts.remove_item(line.id)
    assert carts.get(cart.id).grand_total == 1.0


def test_payment_and_billing(shop):
    commerce, db = shop
    carts = commerce.carts
    cart = carts.create()
    carts.set_billing_address(cart.id, address(first_name="Bill"))
    assert one(db, "SELECT billing_same_as_shipping FROM carts WHERE id = ?", cart.id) == (0,)
    paid = carts.set_payment(cart.id, "credit_card", payment_token="tok_1")
    db.execute("UPDATE carts SET payment_status = 'captured' WHERE id = ?", (cart.id,))
    again = carts.set_payment(cart.id, "paypal")
    assert (paid.payment_status, again.payment_status, again.payment_method) == (
        "method_selected", "method_selected", "paypal")
    assert again.billing_address.first_name == "Bill"
    assert one(db, "SELECT payment_token FROM carts WHERE id = ?", cart.id) == (None,)


# ---- Status steps and readiness ----------------------------------------------------------------


def test_readiness_rules(commerce):
    carts = commerce.carts
    refused = "Failed to mark ready: Validation error: Cart is not ready for checkout"
    empty = carts.create(customer_email="a@example.com")
    anonymous = carts.create()
    carts.add_item(anonymous.id, ve.AddCartItemInput("SKU", "Widget", 1, 1.0))
    unshipped = carts.create(customer_email="b@example.com")
    carts.add_item(unshipped.id, ve.AddCartItemInput("SKU", "Widget", 1, 1.0))
    for cart in (empty, anonymous, unshipped):
        with pytest.raises(RuntimeError) as e:
            carts.mark_ready_for_payment(cart.id)
        assert str(e.value) == refused
    carts.set_shipping_address(unshipped.id, address())
    assert carts.mark_ready_for_payment(unshipped.id).status == "ready_for_payment"

    digital = carts.create(customer_email="c@example.com")
    carts.add_item(digital.id, ve.AddCartItemInput("E-BOOK", "Book", 1, 3.0, requires_shipping=False))
    assert carts.begin_checkout(digital.id).status == "payment_pending"
    assert carts.mark_ready_for_payment(digital.id).status == "ready_for_payment"
    for closed in ("cancel", "abandon", "expire"):
        getattr(carts, closed)(digital.id)
        with pytest.raises(RuntimeError) as e:
            carts.mark_ready_for_payment(digital.id)
        assert str(e.value) == refused
        carts.begin_checkout(digital.id)


@pytest.mark.parametrize("method, status, prefix", [
    ("begin_checkout", "payment_pending", "Failed to begin checkout: "),
    ("cancel", "cancelled", "Failed to cancel cart: "),
    ("abandon", "abandoned", "Failed to abandon cart: "),
    ("expire", "expired", "Failed to expire cart: "),
])
def test_status_steps_accept_any_status(commerce, method, status, prefix):
    carts = commerce.carts
    cart = ready_cart(carts)
    carts.complete(cart.id)
    assert getattr(carts, method)(cart.id).status == status
    with pytest.raises(RuntimeError) as e:
        getattr(carts, method)(UNKNOWN)
    assert str(e.value) == prefix + "Record not found"


@pytest.mark.parametrize("step, status", [
    ("cancel", "cancelled"), ("abandon", "abandoned"), ("expire", "expired"),
])
def test_closed_carts_cannot_be_checked_out(shop, step, status):
    commerce, db = shop
    carts = commerce.carts
    cart = ready_cart(carts)
    getattr(carts, step)(cart.id)
    with pytest.raises(RuntimeError) as e:
        carts.complete(cart.id)
    assert str(e.value) == f"Failed to complete checkout: Conflict: Cart cannot be checked out in status: {status}"
    assert one(db, "SELECT COUNT(*) FROM orders") == (0,)


def test_checkout_needs_items_a_customer_and_an_address(commerce):
    carts = commerce.carts
    not_ready = ("Failed to complete checkout: Validation error: Cart is not ready for checkout - ensure items, "
                 "customer info, and shipping address are set")
    unshipped = carts.create(customer_email="a@example.com")
    carts.add_item(unshipped.id, ve.AddCartItemInput("SKU", "Widget", 1, 1.0))
    for cart in (carts.create(customer_email="b@example.com"), unshipped):
        with pytest.raises(RuntimeError) as e:
            carts.complete(cart.id)
        assert str(e.value) == not_ready
    with pytest.raises(RuntimeError) as e:
        carts.complete(UNKNOWN)
    assert str(e.value) == "Failed to complete checkout: Record not found"


def test_a_completed_cart_without_its_order_number_is_a_conflict(shop):
    commerce, db = shop
    cart = ready_cart(commerce.carts)
    db.execute("UPDATE carts SET status = 'completed' WHERE id = ?", (cart.id,))
    with pytest.raises(RuntimeError) as e:
        commerce.carts.complete(cart.id)
    assert str(e.value) == "Failed to complete checkout: Conflict: Cart cannot be checked out in status: completed"


def test_reserve_inventory_moves_only_the_flag(shop):
    commerce, db = shop
    carts = commerce.carts
    cart = ready_cart(carts)
    carts.reserve_inventory(cart.id)
    first = one(db, "SELECT inventory_reserved, reservation_expires_at FROM carts WHERE id = ?", cart.id)
    carts.reserve_inventory(cart.id)
    second = one(db, "SELECT reservation_expires_at FROM carts WHERE id = ?", cart.id)[0]
    assert first[0] == 1 and second >= first[1]
    assert one(db, "SELECT COUNT(*) FROM inventory_reservations") == (0,)
    carts.release_inventory(cart.id)
    assert one(db, "SELECT inventory_reserved, reservation_expires_at FROM carts WHERE id = ?", cart.id) == (0, None)


# ---- Checkout ----------------------------------------------------------------------------------


@pytest.mark.parametrize("name, first, last", [
    ("Mary Ann Smith", "Mary", "Ann Smith"),
    ("  Cher  ", "Cher", "Customer"),
    ("   ", "Guest", "Customer"),
    (None, "Guest", "Customer"),
])
def test_guest_checkout_creates_the_customer(shop, name, first, last):
    commerce, db = shop
    carts = commerce.carts
    cart = ready_cart(carts, email="guest@example.com", name=name)
    result = carts.complete(cart.id)
    row = one(db, "SELECT id, first_name, last_name, status, tags FROM customers WHERE email = ?",
              "guest@example.com")
    assert row[1:] == (first, last, "active", "[]")
    assert carts.get(cart.id).customer_id == row[0]
    assert one(db, "SELECT customer_id FROM orders WHERE id = ?", result.order_id) == (row[0],)


def test_guest_checkout_reuses_a_customer_with_the_same_email(shop):
    commerce, db = shop
    carts = commerce.carts
    first = carts.complete(ready_cart(carts, email="same@example.com", name="Ann Lee").id)
    second_cart = ready_cart(carts, email="same@example.com", name="Somebody Else")
    second = carts.complete(second_cart.id)
    assert first.order_id != second.order_id
    assert one(db, "SELECT COUNT(*), first_name FROM customers") == (1, "Ann")
    assert carts.get(second_cart.id).customer_id == one(db, "SELECT id FROM customers")[0]


def test_a_refused_guest_leaves_nothing_behind(shop):
    commerce, db = shop
    carts = commerce.carts
    cart = ready_cart(carts, email="long@example.com", name="A" * 101)
    with pytest.raises(RuntimeError) as e:
        carts.complete(cart.id)
    assert str(e.value) == ("Failed to complete checkout: Invalid input: customer.first_name - cannot exceed 100 "
                            "characters")
    assert one(db, "SELECT COUNT(*) FROM customers") == (0,)
    assert one(db, "SELECT COUNT(*) FROM orders") == (0,)
    assert carts.get(cart.id).status == "active"


def test_checkout_result_and_the_confirmed_order(shop):
    commerce, db = shop
    carts = commerce.carts
    cart = ready_cart(carts, price=19.99, quantity=1)
    carts.set_shipping(cart.id, address(), shipping_amount=5.0)
    carts.set_payment(cart.id, "credit_card")
    result = carts.complete(cart.id)
    assert (result.cart_id, result.payment_id, result.total_charged, result.currency) == (cart.id, None, 24.99, "USD")
    assert repr(result) == f"CheckoutResult(order='{result.order_number}', total=24.99 USD)"
    # The order's total is its lines alone; the cart's shipping stays with the cart.
    assert one(db, "SELECT status, payment_status, total_amount, cart_id FROM orders WHERE id = ?",
               result.order_id) == ("confirmed", "pending", "19.99", cart.id)
    done = carts.get(cart.id)
    assert (done.status, done.payment_status) == ("completed", "method_selected")


def test_repeating_a_completed_checkout_returns_the_same_order_and_writes_nothing(shop):
    commerce, db = shop
    carts = commerce.carts
    cart = ready_cart(carts)
    first = carts.complete(cart.id)
    before = (one(db, "SELECT * FROM carts"), one(db, "SELECT * FROM orders"), one(db, "SELECT COUNT(*) FROM orders"))
    again = carts.complete(cart.id)
    assert (again.order_id, again.order_number, again.total_charged) == (
        first.order_id, first.order_number, first.total_charged)
    assert (one(db, "SELECT * FROM carts"), one(db, "SELECT * FROM orders"),
            one(db, "SELECT COUNT(*) FROM orders")) == before


def test_an_order_that_can_no_longer_be_confirmed_rolls_the_checkout_back(shop):
    commerce, db = shop
    carts = commerce.carts
    cart = ready_cart(carts, email="first@example.com")
    result = carts.complete(cart.id)
    # The cart opens again for another guest while its order has been shipped.
    db.execute("UPDATE carts SET status = 'active', customer_id = NULL, customer_email = 'second@example.com' "
               "WHERE id = ?", (cart.id,))
    db.execute("UPDATE orders SET status = 'shipped' WHERE id = ?", (result.order_id,))
    with pytest.raises(RuntimeError) as e:
        carts.complete(cart.id)
    assert str(e.value) == ("Failed to complete checkout: Invalid order status transition from shipped to "
                            "confirmed")
    assert one(db, "SELECT COUNT(*) FROM customers WHERE email = 'second@example.com'") == (0,)
    assert one(db, "SELECT status, customer_id FROM carts WHERE id = ?", cart.id) == ("active", None)
    assert one(db, "SELECT status FROM orders WHERE id = ?", result.order_id) == ("shipped",)


# ---- Coupons -----------------------------------------------------------------------------------


@pytest.fixture
def promotions(shop):
    """Adds a promotion of a type with the given amounts and one coupon code for it."""
    commerce, db = shop

    def add(code, promotion_type, percentage_off=None, fixed_amount_off=None, max_discount_amount=None):
        promotion = str(uuid.uuid4())
        db.execute("INSERT INTO promotions (id, code, name, promotion_type, status, percentage_off, fixed_amount_off, "
                   "max_discount_amount) VALUES (?, ?, ?, ?, 'draft', ?, ?, ?)",
                   (promotion, "P-" + code, "Promo " + code, promotion_type, percentage_off, fixed_amount_off,
                    max_discount_amount))
        db.execute("INSERT INTO coupon_codes (id, promotion_id, code, status) VALUES (?, ?, ?, 'disabled')",
                   (str(uuid.uuid4()), promotion, code))

    return commerce, db, add


@pytest.mark.parametrize("promotion, subtotal, discount, grand_total", [
    (dict(promotion_type="percentage_off", percentage_off="0.20"), 100.0, 20.0, 80.0),
    (dict(promotion_type="percentage_off", percentage_off="0.20", max_discount_amount="5"), 100.0, 5.0, 95.0),
    (dict(promotion_type="percentage_off"), 100.0, 0.0, 100.0),
    (dict(promotion_type="fixed_amount_off", fixed_amount_off="30"), 20.0, 20.0, 0.0),
    (dict(promotion_type="fixed_amount_off", fixed_amount_off="30"), 50.0, 30.0, 20.0),
    (dict(promotion_type="free_shipping"), 50.0, 0.0, 50.0),
    (dict(promotion_type="buy_x_get_y"), 50.0, 0.0, 50.0),
])
def test_coupon_discounts(promotions, promotion, subtotal, discount, grand_total):
    commerce, db, add = promotions
    add("SAVE", **promotion)
    carts = commerce.carts
    cart = carts.create()
    carts.add_item(cart.id, ve.AddCartItemInput("SKU", "Widget", 1, subtotal))
    applied = carts.apply_discount(cart.id, "save")
    assert (applied.discount_amount, applied.grand_total, applied.coupon_code) == (discount, grand_total, "save")
    assert one(db, "SELECT discount_description FROM carts WHERE id = ?", cart.id) == ("Promo SAVE",)


def test_coupon_errors_keep_the_previous_coupon(promotions):
    commerce, db, add = promotions
    add("TEN", "fixed_amount_off", fixed_amount_off="10")
    carts = commerce.carts
    cart = carts.create()
    carts.add_item(cart.id, ve.AddCartItemInput("SKU", "Widget", 1, 50.0))
    carts.apply_discount(cart.id, "TEN")
    with pytest.raises(RuntimeError) as e:
        carts.apply_discount(cart.id, "Nope-1")
    assert str(e.value) == "Failed to apply discount: Validation error: Invalid coupon code: Nope-1"
    db.execute("PRAGMA foreign_keys = OFF")
    db.execute("INSERT INTO coupon_codes (id, promotion_id, code) VALUES "
               "('c0000000-0000-4000-8000-000000000000', 'a0000000-0000-4000-8000-000000000000', 'ORPHAN')")
    with pytest.raises(RuntimeError) as e:
        carts.apply_discount(cart.id, "orphan")
    assert str(e.value) == "Failed to apply discount: Validation error: Promotion not found"
    with pytest.raises(RuntimeError) as e:
        carts.apply_discount(UNKNOWN, "TEN")
    assert str(e.value) == "Failed to apply discount: Record not found"
    kept = carts.get(cart.id)
    assert (kept.coupon_code, kept.discount_amount, kept.grand_total) == ("TEN", 10.0, 40.0)
    removed = carts.remove_discount(cart.id)
    assert (removed.coupon_code, removed.discount_amount, removed.grand_total) == (None, 0.0, 50.0)
    assert one(db, "SELECT discount_amount, discount_description FROM carts WHERE id = ?", cart.id) == ("0", None)


def test_a_coupon_discount_stays_when_lines_change(promotions):
    commerce, db, add = promotions
    add("HALF", "percentage_off", percentage_off="0.5")
    carts = commerce.carts
    cart = carts.create()
    carts.add_item(cart.id, ve.AddCartItemInput("SKU", "Widget", 1, 100.0))
    carts.apply_discount(cart.id, "HALF")
    carts.add_item(cart.id, ve.AddCartItemInput("SKU", "Widget", 1, 20.0))
    after = carts.get(cart.id)
    assert (after.subtotal, after.discount_amount, after.grand_total) == (120.0, 50.0, 70.0)


# ---- Expiry and listing ------------------------------------------------------------------------


def test_expiry_is_set_from_minutes_and_applied_by_get_expired(shop):
    commerce, db = shop
    carts = commerce.carts
    overdue = carts.create(expires_in_minutes=-5)
    pending = carts.create(expires_in_minutes=-5)
    carts.begin_checkout(pending.id)
    later = carts.create(expires_in_minutes=60)
    now = carts.create(expires_in_minutes=0)
    assert now.expires_at == now.created_at
    assert later.expires_at > later.created_at and overdue.expires_at < overdue.created_at
    expired = carts.get_expired()
    # An expiry of 0 minutes has passed by now as well; newest first.
    assert [c.id for c in expired] == [now.id, overdue.id]
    assert {c.status for c in expired} == {"expired"}
    assert carts.get(overdue.id).status == "expired"
    assert carts.get(pending.id).status == "payment_pending"
    assert carts.get(later.id).status == "active"
    assert carts.get_abandoned() == []


TEN_THOUSAND_YEARS = 10_000 * 366 * 24 * 60  # minutes


@pytest.mark.parametrize("minutes", [2**62, -2**62, TEN_THOUSAND_YEARS, -TEN_THOUSAND_YEARS // 4])
def test_an_expiry_out_of_range_is_refused_with_nothing_written(commerce, minutes):
    # Past the year 9999 an expiry would be stored as "+12026-..." and never compare as due.
    with pytest.raises(RuntimeError) as e:
        commerce.carts.create(expires_in_minutes=minutes)
    assert str(e.value) == "Failed to create cart: Validation error: Cart expiry is out of range (years 1 to 9999)"
    assert commerce.carts.count() == 0


def test_list_returns_a_page_of_500_and_count_counts_all(shop):
    commerce, db = shop
    carts = commerce.carts
    customer = carts.create(customer_id=UNKNOWN)
    for _ in range(599):
        carts.create()
    listed = carts.list()
    assert (len(listed), carts.count()) == (500, 600)
    assert listed[0].created_at >= listed[-1].created_at
    assert [c.id for c in carts.for_customer(UNKNOWN)] == [customer.id]
    with pytest.raises(ValueError) as e:
        carts.for_customer("nope")
    assert str(e.value) == "Invalid UUID"
