"""Floats at the boundary of the manufacturing, quality, costing and tax domains: one float is
stored as one text in every table that reads floats digit by digit, and the float fields read
stored decimals back by rounding at their own scale."""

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
    cost = commerce.cost_accounting.set_item_cost("SKU-1", standard_cost=value)
    texts = [
        db.execute("SELECT quantity FROM manufacturing_bom_components").fetchone()[0],
        *db.execute("SELECT quantity_to_build, quantity_completed FROM manufacturing_work_orders").fetchone(),
        db.execute("SELECT quantity_affected FROM non_conformances").fetchone()[0],
        db.execute("SELECT quantity_held FROM quality_holds").fetchone()[0],
        db.execute("SELECT standard_cost FROM item_costs").fetchone()[0],
    ]
    shown = [component.quantity, completed.quantity_to_build, completed.quantity_completed,
             ncr.quantity_affected, hold.quantity_held, cost.standard_cost]
    return texts, shown, completed.status


@pytest.mark.parametrize("value, text", [
    (1.1, "1.1000000000000000888178419696"),
    (19.99, "19.98999999999999843680598132"),
    (0.1, "0.1000000000000000055511151231"),
    (12.34, "12.339999999999999857891452843"),
    (2.5, "2.5"),
    (3.0, "3"),
])
def test_one_float_is_one_text_in_every_table(shop, value, text):
    commerce, db = shop
    texts, shown, status = stored_everywhere(commerce, db, value)
    assert texts == [text] * 6
    assert shown == [value] * 6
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
    commerce.cost_accounting.set_item_cost("SKU-1", standard_cost=1.0)
    db.execute("UPDATE item_costs SET standard_cost = ?, average_cost = ?", (text, text))
    rate = commerce.tax.list_rates()[0]
    db.execute("UPDATE tax_rates SET rate = ? WHERE id = ?", (text, rate.id))
    got_order = commerce.work_orders.get(order.id)
    cost = commerce.cost_accounting.get_item_cost("SKU-1")
    return [
        commerce.bom.get_components(bom.id)[0].quantity,
        got_order.quantity_to_build,
        got_order.quantity_completed,
        commerce.quality.list_ncrs()[0].quantity_affected,
        commerce.quality.release_hold(hold.id, "ana").quantity_held,
        cost.standard_cost,
        cost.average_cost,
        commerce.tax.get_rate(rate.id).rate,
    ]


@pytest.mark.parametrize("text, shown", [
    # Rounded at its own scale, not the nearest float (8e-24, 19.99).
    ("0.000000000000000000000008", 8.000000000000001e-24),
    ("19.989999999999998436805981328", 19.990000000000002),
    ("0.1000000000000000055511151231", 0.1),
    ("19.98999999999999843680598132", 19.99),
    ("-2.50", -2.5),
    ("0.000", 0.0),
    ("79228162514264337593543950335", 7.922816251426434e28),
    ("-7", -7.0),
])
def test_stored_decimals_read_back_rounded_at_their_scale(shop, text, shown):
    commerce, db = shop
    assert plant_and_read(commerce, db, text) == [shown] * 8
