"""Every repr that shows a float shows the shortest text that reads back as the same float, with
no exponent: large whole floats keep their shortest digits and pad with zeros, never the exact
binary expansion of the double."""

import uuid

import pytest

import velmora_embedded as v

PRODUCT = "1a2b3c4d-0000-4000-8000-000000000001"


def variant(c, x):
    c.products.create("Mug", variants=[v.CreateProductVariantInput("MUG-1", x)])
    return c.products.get_variant_by_sku("MUG-1")


def stock_level(c, x):
    c.inventory.create_item("SKU-1", "Bolt", initial_quantity=x)
    return c.inventory.get_stock("SKU-1")


def reservation(c, x):
    c.inventory.create_item("SKU-1", "Bolt", initial_quantity=x)
    return c.inventory.reserve("SKU-1", x, "order", str(uuid.uuid4()))


def order(c, x):
    customer = c.customers.create("ann@example.com", "Ann", "Lee")
    return c.orders.create(customer.id, [v.CreateOrderItemInput("SKU-1", "Widget", 1, x)])


def cart(c, x):
    made = c.carts.create()
    c.carts.add_item(made.id, v.AddCartItemInput("SKU-1", "Widget", 1, x))
    return c.carts.get(made.id)


def payment(c, x):
    return c.payments.create(x)


def refund(c, x):
    paid = c.payments.create(x)
    c.payments.complete(paid.id)
    return c.payments.create_refund(paid.id, x)


def work_order(c, x):
    return c.work_orders.create(PRODUCT, x)


def bom_component(c, x):
    return c.bom.add_component(c.bom.create("Frame", PRODUCT).id, "Bolt", x)


# Each repr with a float, made from one float, and its text with that float as {}.
REPRS = [
    ("ProductVariant", variant, "ProductVariant(sku='MUG-1', price={})"),
    ("StockLevel", stock_level, "StockLevel(sku='SKU-1', available={})"),
    ("Reservation", reservation, "Reservation(id='{id}', qty={}, status='pending')"),
    ("Order", order, "Order(number='{order_number}', status='pending', total={} USD)"),
    ("OrderItem", lambda c, x: order(c, x).items[0], "OrderItem(sku='SKU-1', qty=1, price={})"),
    ("Cart", cart, "Cart(number='{cart_number}', status='active', total={} USD)"),
    ("CartItem", lambda c, x: cart(c, x).items[0], "CartItem(sku='SKU-1', qty=1, total={})"),
    ("Payment", payment, "Payment(number='{payment_number}', amount={} USD, status='pending')"),
    ("Refund", refund, "Refund(id='{id}', amount={}, status='pending')"),
    ("WorkOrder", work_order, "WorkOrder(number='{work_order_number}', status='planned', qty=0/{})"),
    ("BomComponent", bom_component, "BomComponent(name='Bolt', qty={})"),
]

FLOATS = [
    (1e23, "100000000000000000000000"),
    (2.0**70, "1180591620717411300000"),
    (19.99, "19.99"),
    (20.0, "20"),
]


@pytest.mark.parametrize("x, text", FLOATS, ids=["1e23", "2**70", "19.99", "20.0"])
@pytest.mark.parametrize("name, make, shape", REPRS, ids=[r[0] for r in REPRS])
def test_a_float_in_a_repr_is_its_shortest_plain_text(commerce, name, make, shape, x, text):
    made = make(commerce, x)
    fields = {key: getattr(made, key) for key in ("id", "order_number", "cart_number", "payment_number",
                                                   "work_order_number") if hasattr(made, key)}
    assert repr(made) == shape.format(text, **fields)
