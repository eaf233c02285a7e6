"""A first look at the engine: open a database file, create a few customers and products with
variants, read them back and print them. Run with `make demo`."""

import os
import tempfile

from velmora_embedded import Commerce, CreateProductVariantInput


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


if __name__ == "__main__":
    main()
