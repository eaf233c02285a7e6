"""Floats at the boundary of the manufacturing, quality, costing and tax domains: one float is
stored as one text in every table that reads floats digit by digit, and every float field reads
a stored decimal back as the double nearest to it, so a float entered reads back unchanged."""

import sqlite3

import pytest

import velmora_embedded as v

PRODUCT = "1a2b3c4d-0000-4000-8000-000000000001"


@pytest.fixture
def shop(tmp_path):
    path = str(tmp_path / "floats.db")
    commerce = v.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    yield commerce, db
    db.close()


def stored_everywhere(commerce, db, value):
    """The texts that one float becomes in each table that takes it, and the floats shown."""
    bom = commerce.bom.create("Frame", PRODUCT)
    component = commerce.bom.add_component(bom.id, "Bolt", value)
    order = commerce.work_orders.create(PRODUCT, value)
    completed = commerce.work_orders.complete(commerce.work_orders.start(order.id).id, value)
    ncr = commerce.quality.create_ncr("SKU-1", "scratched", value, "inspection", "minor")
    hold = commerce.quality.create_hold("SKU-1", "suspect", value)
    costing = commerce.cost_accounting
    # One unit in stock at the float's cost, then the float's own quantity at a standard cost of one.
    commerce.inventory.create_item("SKU-1", "Bolt", initial_quantity=1.0)
    cost = costing.set_item_cost("SKU-1", standard_cost=value, material_cost=value, labor_cost=value,
                                 overhead_cost=value)
    at_cost = costing.get_inventory_valuation()
    total = costing.get_total_inventory_value()
    costing.set_item_cost("SKU-1", standard_cost=1.0)
    commerce.inventory.adjust("SKU-1", -1.0, "recount")
    commerce.inventory.adjust("SKU-1", value, "recount")
    counted = costing.get_inventory_valuation("standard")
    rate = commerce.tax.create_rate(commerce.tax.get_jurisdiction_by_code("US").id, value, "Levy", "2024-01-01")
    texts = [
        db.execute("SELECT quantity FROM manufacturing_bom_components").fetchone()[0],
        *db.execute("SELECT quantity_to_build, quantity_completed FROM manufacturing_work_orders").fetchone(),
        db.execute("SELECT quantity_affected FROM non_conformances").fetchone()[0],
        db.execute("SELECT quantity_held FROM quality_holds").fetchone()[0],
        *db.execute("SELECT average_cost, last_cost, material_cost, labor_cost, overhead_cost FROM item_costs"
                    ).fetchone(),
    ]
    rate_text = db.execute("SELECT rate FROM tax_rates WHERE id = ?", (rate.id,)).fetchone()[0]
    shown = [component.quantity, completed.quantity_to_build, completed.quantity_completed,
             ncr.quantity_affected, hold.quantity_held,
             cost.standard_cost, cost.average_cost, cost.last_cost, cost.material_cost, cost.labor_cost,
             cost.overhead_cost, at_cost.total_value, at_cost.average_unit_cost, total,
             counted.total_value, counted.total_quantity, rate.rate, commerce.tax.get_rate(rate.id).rate]
    return texts, rate_text, shown, completed.status


@pytest.mark.parametrize("value, text, rate_text", [
    (19.99, "19.98999999999999843680598132", "19.989999999999998436805981328"),
    (0.07, "0.0700000000000000066613381477", "0.0700000000000000066613381478"),
    (62466.9, "62466.900000000001455191522825", "62466.900000000001455191522837"),
    (48110.182, "48110.182000000000698491930955", "48110.182000000000698491930962"),
    (45814.7, "45814.699999999997089616954315", "45814.699999999997089616954327"),
    (12568.33, "12568.329999999999927240423853", "12568.329999999999927240423858"),
    (1e-7, "0.0000000999999999999999954748", "0.0000000999999999999999954748"),
    (1.1, "1.1000000000000000888178419696", "1.1000000000000000888178419700"),
    (0.1, "0.1000000000000000055511151231", "0.1000000000000000055511151231"),
    (12.34, "12.339999999999999857891452843", "12.339999999999999857891452848"),
    (2.5, "2.5", "2.5"),
    (3.0, "3", "3"),
])
def test_one_float_is_one_text_in_every_table_and_reads_back_unchanged(shop, value, text, rate_text):
    commerce, db = shop
    texts, stored_rate, shown, status = stored_everywhere(commerce, db, value)
    assert texts == [text] * 10
    assert stored_rate == rate_text
    assert shown == [value] * 18
    # The same float completes exactly the quantity it asked to build.
    assert status == "completed"


def plant_and_read(commerce, db, text):
    """A stored decimal `text` read back through each domain's float field."""
    bom = commerce.bom.create("Frame", PRODUCT)
    commerce.bom.add_component(bom.id, "Bolt", 1.0)
    db.execute("UPDATE manufacturing_bom_components SET quantity = ?", (text,))
    order = commerce.work_orders.create(PRODUCT, 1.0)
    db.execute("UPDATE manufacturing_work_orders SET quantity_to_build = ?, quantity_completed = ?", (text, text))
    commerce.quality.create_ncr("SKU-1", "scratched", 1.0, "inspection", "minor")
    db.execute("UPDATE non_conformances SET quantity_affected = ?", (text,))
    hold = commerce.quality.create_hold("SKU-1", "suspect", 1.0)
    db.execute("UPDATE quality_holds SET quantity_held = ?", (text,))
    costing = commerce.cost_accounting
    commerce.inventory.create_item("SKU-1", "Bolt", initial_quantity=1.0)
    costing.set_item_cost("SKU-1", standard_cost=1.0)
    db.execute("UPDATE item_costs SET standard_cost = ?1, average_cost = ?1, last_cost = ?1, material_cost = ?1, "
               "labor_cost = ?1, overhead_cost = ?1", (text,))
    rate = commerce.tax.list_rates()[0]
    db.execute("UPDATE tax_rates SET rate = ? WHERE id = ?", (text, rate.id))
    got_order = commerce.work_orders.get(order.id)
    cost = costing.get_item_cost("SKU-1")
    # One unit valued at the stored cost, then the stored quantity valued at a cost of one.
    at_cost = costing.get_inventory_valuation()
    total = costing.get_total_inventory_value()
    db.execute("UPDATE item_costs SET average_cost = '1'")
    db.execute("UPDATE inventory_balances SET quantity_on_hand = ?", (text,))
    counted = costing.get_inventory_valuation()
    return [
        commerce.bom.get_components(bom.id)[0].quantity,
        got_order.quantity_to_build,
        got_order.quantity_completed,
        commerce.quality.list_ncrs()[0].quantity_affected,
        commerce.quality.release_hold(hold.id, "ana").quantity_held,
        cost.standard_cost, cost.average_cost, cost.last_cost, cost.material_cost, cost.labor_cost,
        cost.overhead_cost,
        at_cost.total_value, at_cost.average_unit_cost, total,
        counted.total_value, counted.total_quantity,
        commerce.tax.get_rate(rate.id).rate,
    ]


@pytest.mark.parametrize("text, shown", [
    # The nearest double, also where the digits run past what a double holds.
    ("0.000000000000000000000008", 8e-24),
    ("61674577969.961255672606113046", 61674577969.961255672606113046),
    ("19.989999999999998436805981328", 19.99),
    ("0.1000000000000000055511151231", 0.1),
    ("19.98999999999999843680598132", 19.99),
    ("0.0000000999999999999999954748", 1e-7),
    ("-2.50", -2.5),
    ("0.000", 0.0),
    ("79228162514264337593543950335", 7.922816251426434e28),
    ("-7", -7.0),
])
def test_stored_decimals_read_back_as_the_nearest_double(shop, text, shown):
    commerce, db = shop
    read = plant_and_read(commerce, db, text)
    assert read == [shown] * 17
    assert shown == float(text)
