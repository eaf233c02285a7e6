"""Return requests that carry one idempotency key, made at one instant from processes and from
threads over two `Commerce` objects on one file: every request of a key is acknowledged with the
one return stored for it, and none fails because another stored it first."""
import sqlite3
import uuid

import velmora_embedded as v

from released_together import processes_together, threads_together
from store_support import execute

KEYS = 10
WORKERS = 4


def request_each(commerce, together, orders):
    """Asks for the return of one unit of each order's line, under the order's own key, every
    worker asking for each key at one instant."""
    acks, refusals = [], []
    for n, (key, (order_id, line_id)) in enumerate(orders.items()):
        if n:
            together()
        try:
            r = commerce.returns.create(order_id, "defective", [v.CreateReturnItemInput(line_id, 1)],
                                        idempotency_key=key)
        except RuntimeError as e:
            refusals.append([key, str(e)])
            continue
        acks.append([key, r.id, r.order_id, r.status])
    return {"acks": acks, "refusals": refusals}


def prepare(path):
    """KEYS orders of one line of 100 units, each with the key its returns are asked under."""
    commerce = v.Commerce(path)
    customer = str(uuid.uuid4())
    execute(path, "INSERT INTO customers (id, email, first_name, last_name) VALUES (?, 'r@example.com', 'A', 'B')",
            (customer,))
    orders = {}
    for n in range(KEYS):
        order = commerce.orders.create(customer, [v.CreateOrderItemInput(f"SKU-{n}", "Widget", 100, 9.5)])
        orders[f"key-{n}"] = (order.id, order.items[0].id)
    return orders


def check(path, orders, reports):
    assert [r["refusals"] for r in reports] == [[]] * len(reports)
    with sqlite3.connect(path) as db:
        stored = dict(db.execute("SELECT idempotency_key, id FROM returns").fetchall())
        units = db.execute("SELECT SUM(quantity) FROM return_items").fetchone()[0]
    # One return of one unit per key, and every acknowledgement is that return.
    assert (sorted(stored), units) == (sorted(orders), KEYS)
    for r in reports:
        assert [a[1:] for a in r["acks"]] == [[stored[k], o, "requested"] for k, (o, _) in orders.items()]


def test_one_key_asked_at_once_from_processes_gives_one_return(tmp_path):
    path = str(tmp_path / "returns.db")
    orders = prepare(path)
    check(path, orders, processes_together(__file__, path, [("request_each", [orders])] * WORKERS, steps=KEYS - 1))


def test_one_key_asked_at_once_from_threads_of_two_commerces_gives_one_return(tmp_path):
    path = str(tmp_path / "returns.db")
    orders = prepare(path)
    first, second = v.Commerce(path), v.Commerce(path)
    works = [lambda together, c=(first if w % 2 else second): request_each(c, together, orders)
             for w in range(WORKERS)]
    check(path, orders, threads_together(works))
