"""Orders shipped with a carrier's tracking number while other workers move the same orders to
shipped by status, from processes and from threads over two `Commerce` objects on one file, every
worker taking each order at one instant: the made-up "AUTO-" number only fills an order that has
none at that instant, so every number a caller shipped with stays, whichever came first."""
import sqlite3
import uuid

import velmora_embedded as v

from released_together import processes_together, threads_together
from store_support import execute

ORDERS = 20


def ship_each(commerce, together, ids, numbered):
    """Ships every order in turn: with a number of the carrier's, or by status."""
    refusals = []
    for n, oid in enumerate(ids):
        if n:
            together()
        try:
            if numbered:
                commerce.orders.ship(oid, f"1Z-{n}")
            else:
                commerce.orders.update_status(oid, "shipped")
        except RuntimeError as e:
            refusals.append([oid, str(e)])
    return {"refusals": refusals}


def prepare(path):
    """ORDERS orders in processing, without a tracking number."""
    commerce = v.Commerce(path)
    customer = str(uuid.uuid4())
    execute(path, "INSERT INTO customers (id, email, first_name, last_name) VALUES (?, 'o@example.com', 'A', 'B')",
            (customer,))
    ids = []
    for n in range(ORDERS):
        order = commerce.orders.create(customer, [v.CreateOrderItemInput(f"SKU-{n}", "Widget", 1, 9.5)])
        for status in ("confirmed", "processing"):
            commerce.orders.update_status(order.id, status)
        ids.append(order.id)
    return ids


def check(path, ids, reports):
    assert [r["refusals"] for r in reports] == [[]] * len(reports)
    with sqlite3.connect(path) as db:
        stored = dict(db.execute("SELECT id, status || ' ' || tracking_number FROM orders").fetchall())
    assert [stored[oid] for oid in ids] == [f"shipped 1Z-{n}" for n in range(ORDERS)]


def test_a_shipped_number_stays_beside_shipping_by_status_from_processes(tmp_path):
    path = str(tmp_path / "orders.db")
    ids = prepare(path)
    calls = [("ship_each", [ids, True]), ("ship_each", [ids, False]), ("ship_each", [ids, False])]
    check(path, ids, processes_together(__file__, path, calls, steps=ORDERS - 1))


def test_a_shipped_number_stays_beside_shipping_by_status_from_threads_of_two_commerces(tmp_path):
    path = str(tmp_path / "orders.db")
    ids = prepare(path)
    first, second = v.Commerce(path), v.Commerce(path)
    works = [lambda together: ship_each(first, together, ids, True),
             lambda together: ship_each(second, together, ids, False),
             lambda together: ship_each(second, together, ids, False)]
    check(path, ids, threads_together(works))
