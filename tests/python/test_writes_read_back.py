"""A write and the read of the row it wrote are one transaction: when the stored row does not read
back (a trigger of the test spoils it the moment it is written), the call fails and every table is
as it was, so a caller that tries again after the fault is gone stores the row once; the average
cost update that must first create its SKU's row leaves none when it fails. An item cost decides
between its insert and its update inside that transaction: two writers setting the cost of one new
SKU at one instant never meet the UNIQUE refusal of the SKU, and each keeps the field the other
set."""
import sqlite3
import types

import pytest

import velmora_embedded as ve

from released_together import processes_together, threads_together

CUSTOMER_EMAIL = "ann@example.com"
SUBJECT = "7d444840-9dc0-11d1-b245-5ffdce74fad2"
ROUNDS = 40


def every_table(db):
    names = [n for (n,) in db.execute("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")]
    return {n: sorted(db.execute(f'SELECT * FROM "{n}"').fetchall(), key=repr) for n in names}


def spoil(table, column, value, on="INSERT", when="1"):
    """A trigger that writes `value` into `column` of each row of `table` just inserted or updated."""
    return (f"CREATE TRIGGER spoil AFTER {on} ON {table} WHEN {when} BEGIN "
            f"UPDATE {table} SET {column} = '{value}' WHERE id = NEW.id; END")


def nothing(commerce):
    return types.SimpleNamespace()


def jurisdiction(commerce):
    return types.SimpleNamespace(jurisdiction=commerce.tax.create_jurisdiction("Utopia", "UT", "UT").id)


def customer(commerce):
    return types.SimpleNamespace(customer=commerce.customers.create(CUSTOMER_EMAIL, "Ann", "Lee").id)


def future_period(commerce):
    return types.SimpleNamespace(period=commerce.general_ledger.create_period("May", 2026, 5, "2026-05-01",
                                                                              "2026-05-31").id)


def stored_cost(commerce):
    commerce.cost_accounting.set_item_cost("W-1", standard_cost=5)
    return types.SimpleNamespace()


# name, setup, trigger, the call, its refusal, the query that counts what a call stored
WRITES = [
    ("create_supplier", nothing, spoil("suppliers", "payment_terms", "someday"),
     lambda c, s: c.purchase_orders.create_supplier("Acme"),
     "Failed to create supplier: Database error: Conversion error from type Text at index: 0, Invalid "
     "velmora_core::models::purchase_order::PaymentTerms for supplier.payment_terms: 'someday' - Matching variant not "
     "found",
     "SELECT COUNT(*) FROM suppliers"),
    ("create_account", nothing, spoil("gl_accounts", "account_type", "plant"),
     lambda c, s: c.general_ledger.create_account("1010", "Cash", "asset"),
     "Database error: Conversion error from type Text at index: 4, Matching variant not found",
     "SELECT COUNT(*) FROM gl_accounts"),
    ("create_period", nothing, spoil("gl_periods", "status", "dormant"),
     lambda c, s: c.general_ledger.create_period("May", 2026, 5, "2026-05-01", "2026-05-31"),
     "Failed to create period: Database error: Conversion error from type Text at index: 6, Unknown period status: "
     "dormant",
     "SELECT COUNT(*) FROM gl_periods"),
    ("open_period", future_period, spoil("gl_periods", "end_date", "someday", on="UPDATE", when="NEW.status = 'open'"),
     lambda c, s: c.general_ledger.open_period(s.period),
     "Failed to open period: Database error: Conversion error from type Text at index: 5, input contains invalid "
     "characters",
     "SELECT COUNT(*) FROM gl_periods WHERE status = 'open'"),
    ("set_item_cost, new", nothing, spoil("item_costs", "standard_cost", "cheap"),
     lambda c, s: c.cost_accounting.set_item_cost("W-1", standard_cost=12),
     "Database error: Conversion error from type Text at index: 0, Invalid decimal for item_cost.standard_cost: "
     "'cheap' - Invalid decimal: unknown character",
     "SELECT COUNT(*) FROM item_costs"),
    ("set_item_cost, stored", stored_cost,
     spoil("item_costs", "material_cost", "cheap", on="UPDATE", when="NEW.standard_cost = '12'"),
     lambda c, s: c.cost_accounting.set_item_cost("W-1", standard_cost=12),
     "Database error: Conversion error from type Text at index: 0, Invalid decimal for item_cost.material_cost: "
     "'cheap' - Invalid decimal: unknown character",
     "SELECT COUNT(*) FROM item_costs WHERE standard_cost = '12'"),
    ("create_jurisdiction", nothing, spoil("tax_jurisdictions", "level", "galaxy"),
     lambda c, s: c.tax.create_jurisdiction("Utopia", "UT", "UT"),
     "Failed to create jurisdiction: Database error: Conversion error from type Text at index: 0, Invalid "
     "velmora_core::models::tax::JurisdictionLevel for tax_jurisdiction.level: 'galaxy' - Unknown jurisdiction level: "
     "galaxy",
     "SELECT COUNT(*) FROM tax_jurisdictions"),
    ("create_rate", jurisdiction, spoil("tax_rates", "rate", "steep"),
     lambda c, s: c.tax.create_rate(s.jurisdiction, 0.08, "Sales", "2024-01-01"),
     "Failed to create rate: Database error: Conversion error from type Text at index: 0, Invalid decimal for "
     "tax_rate.rate: 'steep' - Invalid decimal: unknown character",
     "SELECT COUNT(*) FROM tax_rates"),
    ("create_exemption", customer, spoil("tax_exemptions", "exemption_type", "friendly"),
     lambda c, s: c.tax.create_exemption(s.customer, "resale", "2024-01-01"),
     "Failed to create exemption: Database error: Conversion error from type Text at index: 0, Invalid "
     "velmora_core::models::tax::ExemptionType for tax_exemption.exemption_type: 'friendly' - Unknown exemption type: "
     "friendly",
     "SELECT COUNT(*) FROM tax_exemptions"),
    ("record", nothing, spoil("activity_logs", "actor_kind", "ghost"),
     lambda c, s: c.activity_logs.record("order", SUBJECT, "created", "Order placed"),
     "Failed to record activity: Database error: Conversion error from type Text at index: 0, Invalid "
     "velmora_core::models::activity_log::ActorKind for activity_log.actor_kind: 'ghost' - Matching variant not found",
     "SELECT COUNT(*) FROM activity_logs"),
]


@pytest.mark.parametrize("setup, trigger, call, refusal, stored", [w[1:] for w in WRITES], ids=[w[0] for w in WRITES])
def test_a_write_whose_row_does_not_read_back_leaves_every_table_as_it_was(commerce_and_db, setup, trigger, call,
                                                                            refusal, stored):
    commerce, db = commerce_and_db
    state = setup(commerce)
    before_count = db.execute(stored).fetchone()[0]
    db.execute(trigger)
    before = every_table(db)
    with pytest.raises(RuntimeError) as e:
        call(commerce, state)
    assert str(e.value) == refusal
    assert every_table(db) == before
    # Once the fault is gone, trying again stores the row once.
    db.execute("DROP TRIGGER spoil")
    call(commerce, state)
    assert db.execute(stored).fetchone()[0] == before_count + 1


def test_a_new_average_cost_that_fails_leaves_no_item_cost_behind(commerce_and_db):
    commerce, db = commerce_and_db
    item = db.execute("INSERT INTO inventory_items (sku, name) VALUES ('W-1', 'Widget')").lastrowid
    db.execute("INSERT INTO inventory_locations (id, code, name) VALUES (901, 'L901', 'L901')")
    db.execute("INSERT INTO inventory_balances (item_id, location_id, quantity_on_hand) VALUES (?, 901, 'many')",
               (item,))
    with pytest.raises(RuntimeError) as e:
        commerce.cost_accounting.update_average_cost("W-1", 10, 8)
    assert str(e.value) == ("Database error: Invalid decimal for inventory_balance.quantity_on_hand: 'many' - Invalid "
                            "decimal: unknown character")
    assert db.execute("SELECT COUNT(*) FROM item_costs").fetchone() == (0,)


# ---- Two writers of one new item cost at one instant -----------------------------------------------


def set_costs(commerce, together, field, value, rounds):
    """Sets `field` of SKU-0 ... SKU-<rounds - 1>, meeting the other worker before each; the refusals."""
    refused = []
    for r in range(rounds):
        together()
        try:
            commerce.cost_accounting.set_item_cost(f"SKU-{r}", **{field: value})
        except RuntimeError as e:
            refused.append(str(e))
    return refused


JOBS = [("standard_cost", 10.0), ("material_cost", 3.0)]


def by_processes(path):
    return processes_together(__file__, path, [("set_costs", (field, value, ROUNDS)) for field, value in JOBS],
                              steps=ROUNDS)


def by_threads(path):
    objects = [ve.Commerce(path) for _ in JOBS]
    return threads_together([lambda together, c=c, job=job: set_costs(c, together, *job, ROUNDS)
                             for c, job in zip(objects, JOBS)])


@pytest.mark.parametrize("run", [by_processes, by_threads], ids=["processes", "threads"])
def test_two_writers_of_one_new_item_cost_each_keep_their_field(tmp_path, run):
    path = str(tmp_path / "costs.db")
    ve.Commerce(path)
    assert run(path) == [[], []]
    db = sqlite3.connect(path)
    try:
        rows = db.execute("SELECT sku, standard_cost, material_cost FROM item_costs ORDER BY sku").fetchall()
    finally:
        db.close()
    assert sorted(rows) == sorted((f"SKU-{r}", "10", "3") for r in range(ROUNDS))
