"""A first look at the engine: open a database file, create customers and products with
variants, set up a warehouse and a supplier's purchase order, bill the supplier, stock the
products, place an order that reserves stock and backorders what is missing, pick, ship and
invoice it, track a lot and a serial number, check a cart out into an order, run a
subscription, a gift card, a review and a work order, look up tax and currency, and open the
books. Run with `make demo`."""

import calendar
import os
import tempfile
from datetime import date

from velmora_embedded import (
    AddCartItemInput,
    CartAddress,
    Commerce,
    CreateOrderItemInput,
    CreateProductVariantInput,
    SearchFieldInput,
    TaxApi,
)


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

        warehouse = commerce.warehouse
        main_wh = warehouse.create_warehouse("MAIN", "Main warehouse")
        bin_a = warehouse.create_location(main_wh.id, "A-01-1", location_type="pick")
        print(f"\nWarehouse {main_wh.code} (id {main_wh.id}): location {bin_a.code} ({bin_a.location_type})")

        purchasing = commerce.purchase_orders
        supplier = purchasing.create_supplier("Acme Supply", email="orders@acme.test")
        po = purchasing.create(supplier.id)
        po = purchasing.send(purchasing.approve(purchasing.submit(po.id).id, "buyer@example.com").id)
        print(f"Purchase order to {supplier.name}: {po!r}")

        payables = commerce.accounts_payable
        bill = payables.approve_bill(payables.create_bill(supplier.id, "2030-01-31T00:00:00Z").id)
        credit = commerce.vendor_credits.create(supplier.id, "25.00")
        commerce.vendor_credits.apply(credit.id, "bill", bill.id, "10")
        print(f"Supplier bill {bill.bill_number}: {bill.status}; vendor credit {credit.number}: {commerce.vendor_credits.get(credit.id).remaining} left")

        inventory = commerce.inventory
        inventory.create_item("TSHIRT-S", "Classic T-Shirt, small", initial_quantity=10)
        inventory.create_item("MUG-1", "Coffee Mug", initial_quantity=2)
        print("\nStock before the order:")
        for sku in ["TSHIRT-S", "MUG-1"]:
            print(f"  {inventory.get_stock(sku)!r}")

        costs = commerce.cost_accounting
        costs.set_item_cost("TSHIRT-S", standard_cost=6.0)
        costs.update_average_cost("TSHIRT-S", quantity=10, unit_cost=5.5)
        valuation = costs.get_inventory_valuation("standard")
        print(f"Stock at standard cost: {valuation.total_value}; at average cost: {costs.get_total_inventory_value()}")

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
        fulfillment = commerce.fulfillment
        wave = fulfillment.create_wave(main_wh.id, [order.id])
        wave = fulfillment.release_wave(wave.id)
        print(f"Picking wave {wave.wave_number} for the order: {wave.status}")
        shipped = orders.ship(order.id, tracking_number="1Z999AA10123456784")
        print(f"Shipped: {shipped!r}")

        lot = commerce.lots.create_lot("MUG-1", "LOT-2026-001", 40.0, "2027-06-30T00:00:00Z")
        print(f"\nLot {lot.lot_number} of {lot.sku}: {lot.quantity_remaining} left, {lot.status}")
        serials = commerce.serials
        unit = serials.change_status(serials.create("MUG-1").id, "sold")
        print(f"Serial number {unit.serial}: {unit.status}")
        commerce.activity_logs.record("order", order.id, "shipped", f"{order.order_number} shipped", actor_kind="system")

        invoices = commerce.invoices
        invoice = invoices.send(invoices.create(ann.id, order.id, billing_email=ann.email).id)
        print(f"Invoice for the order: {invoice!r}, due {invoice.due_date}")

        carts = commerce.carts
        cart = carts.create(customer_email="cy.fox@example.com", currency="USD")
        carts.add_item(cart.id, AddCartItemInput("TSHIRT-S", "Classic T-Shirt, small", 2, 19.99))
        address = CartAddress("Cy", "Fox", "1 Harbour Road", "Portland", "97201", "US", state="OR")
        carts.set_shipping(cart.id, address, shipping_method="standard", shipping_amount=5.0)
        carts.set_payment(cart.id, "credit_card")
        print(f"\nCart: {carts.get(cart.id)!r}")
        result = carts.complete(cart.id)
        print(f"Checked out: {result!r}")
        # The order the checkout made carries the cart's items but not its shipping, so its total is
        # the items' alone, 5.00 below what the checkout charged.
        print(f"  the order it made carries the items, not the 5.00 shipping: {orders.get(result.order_id)!r}")

        subscriptions = commerce.subscriptions
        plan = subscriptions.create_plan("COFFEE-MONTHLY", "Monthly coffee", 29.99, "monthly", trial_days=14)
        sub = subscriptions.subscribe(ann.id, subscriptions.activate_plan(plan.id).id)
        print(f"\nSubscription {sub.subscription_number}: {sub.status} until {sub.trial_ends_at}")
        card = commerce.gift_cards.create("50.00", "usd")
        charge = commerce.gift_cards.charge(card.id, "12.50", reference_id=order.order_number)
        print(f"Gift card: {charge.balance_after} left after a 12.50 charge")
        tee = products.get_variant_by_sku("TSHIRT-S")
        review = commerce.reviews.create(tee.product_id, ann.id, 5, title="Great fit")
        commerce.reviews.update(review.id, status="approved")
        print(f"Reviews of the T-shirt: average {commerce.reviews.get_summary(tee.product_id).average_rating}")

        bom = commerce.bom.create("Gift box", tee.product_id)
        commerce.bom.add_component(bom.id, "Tissue paper", 2, component_sku="TISSUE-1")
        work_order = commerce.work_orders.create(tee.product_id, 10, bom_id=bom.id, priority="high")
        commerce.work_orders.start(work_order.id)
        print(f"Work order: {commerce.work_orders.complete(work_order.id, 4)!r}")
        sales = commerce.analytics.sales_summary("today")
        print(f"Today's sales: {sales.order_count} orders, {sales.total_revenue} revenue")

        search = commerce.search_config
        catalogue = search.create("Catalogue", searchable_fields=[SearchFieldInput("name", 2.0), SearchFieldInput("description", 1.0)])
        search.set_active(catalogue.id)
        print(f"Active search configuration: {search.get_active().name}, fields {[f.field_name for f in search.get_active().searchable_fields]}")

        tax = commerce.tax
        california = tax.get_jurisdiction_by_code("US-CA")
        print(f"\nTax rates of {california.name}: {[(r.name, r.rate) for r in tax.list_rates(jurisdiction_id=california.id)]}")
        print(f"EU VAT in Germany: {TaxApi.get_eu_vat_info('de').standard_rate}")
        print(f"100 USD in EUR: {commerce.currency.convert('USD', 'EUR', 100).converted_amount}")

        ledger = commerce.general_ledger
        accounts = ledger.initialize_chart_of_accounts()
        today = date.today()
        last_day = calendar.monthrange(today.year, today.month)[1]
        period = ledger.create_period(
            today.strftime("%b %Y"), today.year, today.month,
            today.replace(day=1).isoformat(), today.replace(day=last_day).isoformat(),
        )
        period = ledger.open_period(period.id)
        trial = ledger.get_trial_balance()
        print(f"\nLedger: {len(accounts)} accounts, period {period.period_name} {period.status}")
        print(f"  trial balance {trial.total_debits} / {trial.total_credits}, balanced: {trial.is_balanced}")
        print(f"  month-end dry run: {ledger.close_month(period.id, dry_run=True).period_close.status}")


if __name__ == "__main__":
    main()
