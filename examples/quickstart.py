"""A first look at the engine: open a database file, create customers and products with
variants, stock them, place an order that reserves stock and backorders what is missing,
ship it, and check a cart out into an order. Run with `make demo`."""

import os
import tempfile

from velmora_embedded import AddCartItemInput, CartAddress, Commerce, CreateOrderItemInput, CreateProductVariantInput


def main():
    with tempfile.TemporaryDirectory(prefix="velmora_quickstart_") as directory:
        path = os.path.join(directory, "shop.db")
        commerce = Commerce(path)
        print(f"Database: {path}")

        customers = commerce.customers
        ann = customers.create("ann.lee@example.com", "Ann", "Lee", phone="+1 555 010 0000", accepts_marketing=True)
        customers.create("bo.ek@example.com", "Bo", "Ek")
        print(f"\nCustomers ({customers.count()}):")
        for c in customers.list():
            print(f"  {c!r}  status={c.status}  marketing={c.accepts_marketing}  created={c.created_at}")
        found = customers.get_by_email("ann.lee@example.com")
        print(f"  found by e-mail: {found.full_name} <{found.email}>, same id: {found.id == ann.id}")

        products = commerce.products
        products.create(
            "Classic T-Shirt",
            description="Soft cotton, unisex fit",
            variants=[
                CreateProductVariantInput("TSHIRT-S", 19.99, name="Small"),
                CreateProductVariantInput("TSHIRT-M", 19.99, name="Medium"),
                CreateProductVariantInput("TSHIRT-L", 21.5, name="Large", compare_at_price=25.0),
            ],
        )
        products.create("Coffee Mug", variants=[CreateProductVariantInput("MUG-1", 12)])
        products.create("Gift Card (Digital)")
        print(f"\nProducts ({products.count()}):")
        for p in products.list():
            print(f"  {p!r}  id={p.id}")

        print("\nVariants:")
        for sku in ["TSHIRT-S", "TSHIRT-M", "TSHIRT-L", "MUG-1"]:
            variant = products.get_variant_by_sku(sku)
            extra = f", was {variant.compare_at_price}" if variant.compare_at_price is not None else ""
            default = " (default)" if variant.is_default else ""
            print(f"  {variant!r}  {variant.name}{extra}{default}")

        try:
            customers.create("ann.lee@example.com", "Ann", "Again")
        except RuntimeError as error:
            print(f"\nA second customer with the same e-mail is refused: {error}")

        inventory = commerce.inventory
        inventory.create_item("TSHIRT-S", "Classic T-Shirt, small", initial_quantity=10)
        inventory.create_item("MUG-1", "Coffee Mug", initial_quantity=2)
        print("\nStock before the order:")
        for sku in ["TSHIRT-S", "MUG-1"]:
            print(f"  {inventory.get_stock(sku)!r}")

        orders = commerce.orders
        order = orders.create(
            ann.id,
            [
                CreateOrderItemInput("TSHIRT-S", "Classic T-Shirt, small", 3, 19.99),
                CreateOrderItemInput("MUG-1", "Coffee Mug", 5, 12.0),  # 3 more than in stock
            ],
            currency="USD",
        )
        print(f"\nOrder: {order!r}")
        for line in order.items:
            print(f"  {line!r}")
        print("Stock after the order (reserved, and the mug shortfall backordered):")
        for sku in ["TSHIRT-S", "MUG-1"]:
            print(f"  {inventory.get_stock(sku)!r}")
        shipped = orders.ship(order.id, tracking_number="1Z999AA10123456784")
        print(f"Shipped: {shipped!r}")

        carts = commerce.carts
        cart = carts.create(customer_email="cy.fox@example.com", currency="USD")
        carts.add_item(cart.id, AddCartItemInput("TSHIRT-S", "Classic T-Shirt, small", 2, 19.99))
        address = CartAddress("Cy", "Fox", "1 Harbour Road", "Portland", "97201", "US", state="OR")
        carts.set_shipping(cart.id, address, shipping_method="standard", shipping_amount=5.0)
        carts.set_payment(cart.id, "credit_card")
        print(f"\nCart: {carts.get(cart.id)!r}")
        result = carts.complete(cart.id)
        print(f"Checked out: {result!r}")
        print(f"  the cart's order: {orders.get(result.order_id)!r}")


if __name__ == "__main__":
    main()
