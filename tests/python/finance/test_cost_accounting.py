"""CostAccountingApi: item costs set and updated, the weighted-average update over the stock on
hand, the valuation under each method, the float conversions both ways and the error texts."""

import math
import sqlite3

import pytest

import velmora_embedded as v


@pytest.fixture
def shop(tmp_path):
    path = str(tmp_path / "costing.db")
    commerce = v.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    yield commerce.cost_accounting, db
    db.close()


def stock(db, sku, *quantities):
    """An inventory item with one balance per quantity, each at its own location."""
    item = db.execute("INSERT INTO inventory_items (sku, name) VALUES (?, ?)", (sku, sku)).lastrowid
    for n, qty in enumerate(quantities, start=1):
        db.execute("INSERT OR IGNORE INTO inventory_locations (id, code, name) VALUES (?, ?, ?)",
                   (n, f"L{n}", f"L{n}"))
        db.execute("INSERT INTO inventory_balances (item_id, location_id, quantity_on_hand) VALUES (?, ?, ?)",
                   (item, n, qty))


def shown(cost):
    return (cost.sku, cost.standard_cost, cost.average_cost, cost.last_cost, cost.material_cost,
            cost.labor_cost, cost.overhead_cost)


def test_set_item_cost_inserts_then_changes_only_what_is_given(shop):
    costs, db = shop
    assert costs.get_item_cost("W-1") is None
    assert shown(costs.set_item_cost("W-1", standard_cost=12)) == ("W-1", 12.0, 12.0, 12.0, 0.0, 0.0, 0.0)
    assert db.execute("SELECT cost_method, currency FROM item_costs").fetchone() == ("average", "USD")
    updated = costs.set_item_cost("W-1", labor_cost=2.5)
    assert shown(updated) == ("W-1", 12.0, 12.0, 12.0, 0.0, 2.5, 0.0)
    # A new standard cost never moves the average or the last cost.
    assert shown(costs.set_item_cost("W-1", standard_cost=20)) == ("W-1", 20.0, 12.0, 12.0, 0.0, 2.5, 0.0)
    assert shown(costs.get_item_cost("W-1")) == ("W-1", 20.0, 12.0, 12.0, 0.0, 2.5, 0.0)
    # The trigger's own time form stands after an update.
    assert db.execute("SELECT updated_at FROM item_costs").fetchone()[0].endswith("Z")
    assert costs.get_item_cost("w-1") is None


def test_floats_are_stored_exactly_and_read_back_short(shop):
    costs, db = shop
    cost = costs.set_item_cost("W-1", standard_cost=12.34, material_cost=0.1)
    assert db.execute("SELECT standard_cost, material_cost FROM item_costs").fetchone() == (
        "12.339999999999999857891452843", "0.1000000000000000055511151231")
    assert (cost.standard_cost, cost.material_cost) == (12.34, 0.1)


@pytest.mark.parametrize("kwargs, text", [
    ({"standard_cost": math.nan, "material_cost": math.inf}, "Invalid standard_cost: expected a finite decimal value"),
    ({"material_cost": math.inf, "overhead_cost": math.nan}, "Invalid material_cost: expected a finite decimal value"),
    ({"overhead_cost": -math.inf}, "Invalid overhead_cost: expected a finite decimal value"),
])
def test_a_non_finite_cost_is_refused_in_order_and_writes_nothing(shop, kwargs, text):
    costs, db = shop
    with pytest.raises(ValueError) as e:
        costs.set_item_cost("W-1", **kwargs)
    assert str(e.value) == text
    assert db.execute("SELECT COUNT(*) FROM item_costs").fetchone() == (0,)


@pytest.mark.parametrize("call", [
    lambda c: c.set_item_cost("W-1", standard_cost="10"),
    lambda c: c.update_average_cost("W-1", "1", 2.0),
    lambda c: c.get_inventory_valuation(5),
    lambda c: c.get_item_cost(7),
    lambda c: c.update_average_cost("W-1", 1.0),
])
def test_wrong_kinds_are_type_errors(shop, call):
    costs, _ = shop
    with pytest.raises(TypeError):
        call(costs)


def test_update_average_cost_weighs_the_stock_of_every_location(shop):
    costs, db = shop
    stock(db, "W-1", "4", "6")
    costs.set_item_cost("W-1", standard_cost=5)
    cost = costs.update_average_cost("W-1", 10, 8)
    assert (cost.average_cost, cost.last_cost, cost.standard_cost) == (6.5, 8.0, 5.0)


def test_update_average_cost_without_stock_or_row(shop):
    costs, db = shop
    cost = costs.update_average_cost("N-1", 4, 2.5)
    assert (cost.standard_cost, cost.average_cost, cost.last_cost) == (2.5, 2.5, 2.5)
    # No stock is on hand, so the second receipt alone sets the average.
    cost = costs.update_average_cost("N-1", 6, 0)
    assert (cost.standard_cost, cost.average_cost, cost.last_cost) == (2.5, 0.0, 0.0)


def test_an_average_that_does_not_terminate_keeps_full_precision(shop):
    costs, db = shop
    stock(db, "W-1", "3")
    costs.set_item_cost("W-1", standard_cost=10)
    costs.update_average_cost("W-1", 6, 0)
    assert db.execute("SELECT average_cost FROM item_costs").fetchone() == ("3.3333333333333333333333333333",)


def test_a_new_quantity_of_zero_takes_the_unit_cost(shop):
    costs, db = shop
    stock(db, "W-1", "5")
    costs.set_item_cost("W-1", standard_cost=10)
    assert costs.update_average_cost("W-1", -5, 3).average_cost == 3.0


def test_an_average_beyond_the_decimal_range_stores_nothing(shop):
    costs, db = shop
    stock(db, "W-1", "50000000000000000000000000000")
    db.execute("INSERT INTO item_costs (id, sku, average_cost, effective_date, created_at, updated_at) "
               "VALUES ('0b7c8c8e-1b7e-4f3e-9f55-2d9a1b2c3d4e', 'W-1', '50000000000000000000000000000', "
               "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')")
    with pytest.raises(RuntimeError) as e:
        costs.update_average_cost("W-1", 5e28, 5e28)
    assert str(e.value) == "Database error: item_cost.average_cost: decimal overflow"
    assert db.execute("SELECT average_cost, last_cost FROM item_costs").fetchone() == (
        "50000000000000000000000000000", "0")


def test_an_empty_store_values_nothing(shop):
    costs, _ = shop
    v_ = costs.get_inventory_valuation()
    assert (v_.total_value, v_.total_quantity, v_.average_unit_cost) == (0.0, 0.0, 0.0)
    assert costs.get_total_inventory_value() == 0.0


@pytest.mark.parametrize("method, value", [
    (None, 65.0), ("FIFO", 65.0), ("lifo", 65.0), ("average", 65.0), ("specific", 65.0), ("avg", 65.0),
    ("weighted", 65.0), ("standard", 50.0), ("Standard", 50.0),
])
def test_valuation_by_method(shop, method, value):
    costs, db = shop
    stock(db, "A", "10")
    stock(db, "B", "5")
    stock(db, "C", "5")  # no item cost: counts its quantity at 0
    costs.set_item_cost("A", standard_cost=4)
    costs.update_average_cost("A", 0, 5)  # average (4×10) / 10 = 4, last 5
    costs.set_item_cost("B", standard_cost=2)
    db.execute("UPDATE item_costs SET average_cost = '5' WHERE sku = 'A'")
    db.execute("UPDATE item_costs SET average_cost = '3', last_cost = '9' WHERE sku = 'B'")
    valuation = costs.get_inventory_valuation(method)
    assert (valuation.total_value, valuation.total_quantity) == (value, 20.0)
    assert valuation.average_unit_cost == value / 20
    assert costs.get_total_inventory_value() == 65.0


def test_a_product_past_96_bits_is_rescaled(shop):
    costs, db = shop
    stock(db, "A", "0.1000000000000000055511151231")
    costs.update_average_cost("A", 0.1, 0.1)
    # Two receipts of 0.1 at 0.1 on hand and received: about 0.01 each.
    value = costs.get_total_inventory_value()
    assert value == pytest.approx(0.01)


def test_failures_raise_the_error_text_alone(shop):
    costs, db = shop
    db.execute("INSERT INTO item_costs (id, sku, cost_method, effective_date, created_at, updated_at) "
               "VALUES ('0b7c8c8e-1b7e-4f3e-9f55-2d9a1b2c3d4e', 'W-1', 'weighted', "
               "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')")
    with pytest.raises(RuntimeError) as e:
        costs.get_item_cost("W-1")
    assert str(e.value).startswith("Database error: ")
    assert str(e.value).endswith(
        "Invalid velmora_core::models::cost_accounting::CostMethod for item_cost.cost_method: "
        "'weighted' - Matching variant not found")
    db.execute("UPDATE item_costs SET cost_method = 'STD'")
    assert costs.get_item_cost("W-1").sku == "W-1"
