#!/usr/bin/env python3
"""Throughput of order creation on a database file, three ways, with the same work each time:

  engine  Commerce(path).orders.create from Python
  floor   the same statements from C++ straight over the SQLite C API (bench_orders_floor)
  python  the same statements from Python's sqlite3, as a user would write them by hand

Every order has two lines: one whose SKU has ample stock (a reservation is taken at location 1;
the orders take turns over SKUS such SKUs, as orders spread over a catalogue) and one whose SKU has
none (an automatic backorder is written and read back). All three runs use
a fresh database made by the engine's migrations, the engine's connection pragmas and one
"BEGIN IMMEDIATE" transaction per order after "PRAGMA defer_foreign_keys = ON". After each run
the stored rows are compared, so the three cannot drift apart unnoticed.

Run by `make bench`; not part of the tests.
"""

import argparse
import datetime
import decimal
import gc
import itertools
import os
import subprocess
import sqlite3
import sys
import tempfile
import time
import uuid

import velmora_embedded as v

# The engine's per-connection setup (db/connection_setup.hpp), in its order.
PRAGMAS = [
    "PRAGMA foreign_keys = ON",
    "PRAGMA busy_timeout = 30000",
    "PRAGMA journal_mode = WAL",
    "PRAGMA synchronous = NORMAL",
    "PRAGMA cache_size = -16000",
    "PRAGMA temp_store = MEMORY",
    "PRAGMA mmap_size = 268435456",
    "PRAGMA wal_autocheckpoint = 10000",
]

SKUS = 50
# (SKU, quantity, unit price); order n takes "BENCH-A<n % SKUS>" for the first line.
LINES = [("BENCH-A", 2, "12.5"), ("BENCH-B", 1, "4.25")]


def line_skus(n):
    return [f"BENCH-A{n % SKUS}", "BENCH-B"]
STAMP = "2024-01-01T00:00:00+00:00"

# The statements of one creation, in the text the engine sends.
INSERT_ORDER = """
INSERT INTO orders (id, order_number, customer_id, status, order_date, total_amount, currency, payment_status,
                    fulfillment_status, payment_method, shipping_method, notes, shipping_address, billing_address,
                    created_at, updated_at)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
"""
INSERT_ITEM = """
INSERT INTO order_items (id, order_id, product_id, variant_id, sku, name, quantity, unit_price, discount,
                         tax_amount, total)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
"""
ITEM_ID_BY_SKU = "SELECT id FROM inventory_items WHERE sku = ?"
SUM_AVAILABLE = "SELECT quantity_available FROM inventory_balances WHERE item_id = ?"
ITEM_BY_SKU = "SELECT * FROM inventory_items WHERE sku = ?"
STALE = """
        SELECT id, quantity FROM inventory_reservations
        WHERE item_id = ? AND location_id = ?
          AND status IN ('pending', 'confirmed', 'allocated')
          AND expires_at IS NOT NULL AND expires_at < ?"""
BALANCE = "SELECT * FROM inventory_balances WHERE item_id = ? AND location_id = ?"
INSERT_RESERVATION = """
        INSERT INTO inventory_reservations
            (id, item_id, location_id, quantity, status, reference_type, reference_id, expires_at, created_at)
        VALUES (?, ?, ?, ?, 'pending', ?, ?, ?, ?)"""
ALLOCATE = """
        UPDATE inventory_balances
        SET quantity_allocated = ?, quantity_available = ?, version = version + 1, updated_at = ?
        WHERE item_id = ? AND location_id = ? AND version = ?"""
INSERT_BACKORDER = """
INSERT INTO backorders (id, backorder_number, order_id, order_line_id, customer_id, sku, quantity_ordered,
                        quantity_fulfilled, quantity_remaining, status, priority, expected_date, promised_date,
                        source_location_id, notes, created_at, updated_at)
VALUES (?, ?, ?, ?, ?, ?, ?, '0', ?, 'pending', ?, ?, ?, ?, ?, ?, ?)
"""
BACKORDER_BY_ID = (
    "SELECT id, backorder_number, order_id, order_line_id, customer_id, sku, quantity_ordered, quantity_fulfilled, "
    "quantity_remaining, status, priority, expected_date, promised_date, source_location_id, notes, created_at, "
    "updated_at FROM backorders WHERE id = ?"
)

SUMMARY = """
SELECT (SELECT COUNT(*) FROM orders),
       (SELECT COUNT(*) FROM order_items),
       (SELECT group_concat(DISTINCT total_amount) FROM orders),
       (SELECT COUNT(*) || ' of ' || group_concat(DISTINCT quantity || ':' || status) FROM inventory_reservations),
       (SELECT COUNT(*) || ' of ' || group_concat(DISTINCT quantity_remaining || ':' || status || ':' || priority)
          FROM backorders),
       (SELECT group_concat(quantity_allocated || '/' || quantity_available || '@' || version, ' ')
          FROM inventory_balances)
"""


def prepare(path, orders):
    """A fresh database with the engine's schema, one customer and the two bench SKUs."""
    commerce = v.Commerce(path)
    customer = str(uuid.uuid4())
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("INSERT INTO customers (id, email, first_name, last_name) VALUES (?, 'bench@example.com', 'B', 'B')",
               (customer,))
    for sku, available in [(f"BENCH-A{i}", str(2 * orders)) for i in range(SKUS)] + [("BENCH-B", "0")]:
        db.execute("INSERT INTO inventory_items (sku, name, created_at, updated_at) VALUES (?, 'Bench', ?, ?)",
                   (sku, STAMP, STAMP))
        db.execute("INSERT INTO inventory_balances (item_id, location_id, quantity_on_hand, quantity_allocated, "
                   "quantity_available, updated_at) SELECT id, 1, ?, '0', ?, ? FROM inventory_items WHERE sku = ?",
                   (available, available, STAMP, sku))
    db.close()
    return commerce, customer


def summary(path):
    db = sqlite3.connect(path)
    row = db.execute(SUMMARY).fetchone()
    db.close()
    return row


def run_engine(path, orders):
    commerce, customer = prepare(path, orders)
    items = [[v.CreateOrderItemInput(sku, "Widget", q, float(p)) for sku, (_, q, p) in zip(line_skus(i), LINES)]
             for i in range(SKUS)]
    create = commerce.orders.create
    start = time.perf_counter()
    for n in range(orders):
        create(customer, items[n % SKUS])
    return time.perf_counter() - start


def run_floor(path, orders, floor):
    commerce, customer = prepare(path, orders)
    del commerce
    gc.collect()
    out = subprocess.run([floor, path, str(orders), customer, str(SKUS)], check=True, capture_output=True,
                         text=True).stdout
    return float(out.strip().split("=", 1)[1])


# ---- The hand-written version ------------------------------------------------------------------

_counter = itertools.count()


def now_text():
    return datetime.datetime.now(datetime.timezone.utc).isoformat()


def order_number():
    ns = time.time_ns()
    return f"ORD-{ns // 1_000_000_000}-{ns // 1000 % 1_000_000:06d}-{next(_counter) & 0xFFFFFFFF:08X}"


def backorder_number():
    return "BO-" + datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%d") + "-" + uuid.uuid4().hex[:12].upper()


def line_total(quantity, price):
    total = price * quantity
    if -total.as_tuple().exponent > 2:
        total = total.quantize(decimal.Decimal("0.01"), rounding=decimal.ROUND_HALF_EVEN)
    return total


def run_sqlite3(path, orders):
    commerce, customer = prepare(path, orders)
    del commerce
    gc.collect()
    db = sqlite3.connect(path, isolation_level=None)
    for pragma in PRAGMAS:
        db.execute(pragma)
    D = decimal.Decimal
    start = time.perf_counter()
    for n in range(orders):
        lines = [(sku, q, D(p)) for sku, (_, q, p) in zip(line_skus(n), LINES)]
        db.execute("PRAGMA defer_foreign_keys = ON")
        db.execute("BEGIN IMMEDIATE")
        order_id = str(uuid.uuid4())
        now = now_text()
        totals = [line_total(q, p) for _, q, p in lines]
        db.execute(INSERT_ORDER, (order_id, order_number(), customer, "pending", now, str(sum(totals, D(0))), "USD",
                                  "pending", "unfulfilled", None, None, None, None, None, now, now))
        item_ids = []
        for (sku, q, p), total in zip(lines, totals):
            item_ids.append(str(uuid.uuid4()))
            db.execute(INSERT_ITEM, (item_ids[-1], order_id, str(uuid.uuid4()), None, sku, "Widget", q, str(p), "0",
                                     "0", str(total)))
        for (sku, q, _), item_id in zip(lines, item_ids):
            found = db.execute(ITEM_ID_BY_SKU, (sku,)).fetchone()
            if found is None:
                continue
            stock_id = found[0]
            available = sum((D(a) for (a,) in db.execute(SUM_AVAILABLE, (stock_id,)) if a), D(0))
            reserved = D(0)
            if available > 0:
                wanted = min(D(q), available)
                rnow = now_text()
                db.execute(ITEM_BY_SKU, (sku,)).fetchone()
                db.execute(STALE, (stock_id, 1, rnow)).fetchall()
                cur = db.execute(BALANCE, (stock_id, 1))
                row = dict(zip((c[0] for c in cur.description), cur.fetchone()))
                if D(row["quantity_available"]) >= wanted:
                    allocated = D(row["quantity_allocated"]) + wanted
                    db.execute(INSERT_RESERVATION, (str(uuid.uuid4()), stock_id, 1, str(wanted), "order", order_id,
                                                    None, rnow))
                    changed = db.execute(ALLOCATE, (str(allocated), str(D(row["quantity_on_hand"]) - allocated), rnow,
                                                    stock_id, 1, row["version"])).rowcount
                    if changed == 0:
                        raise RuntimeError("balance version changed")
                    reserved = wanted
            shortfall = D(q) - reserved
            if shortfall > 0:
                backorder_id = str(uuid.uuid4())
                bnow = now_text()
                db.execute(INSERT_BACKORDER, (backorder_id, backorder_number(), order_id, item_id, customer, sku,
                                              str(shortfall), str(shortfall), "normal", None, None, None,
                                              "Auto backorder: insufficient stock", bnow, bnow))
                db.execute(BACKORDER_BY_ID, (backorder_id,)).fetchone()
        db.execute("COMMIT")
    elapsed = time.perf_counter() - start
    db.close()
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--orders", type=int, default=2000, help="orders per run (default 2000)")
    parser.add_argument("--repeats", type=int, default=3, help="runs of each kind; the best counts (default 3)")
    parser.add_argument("--floor", default=os.environ.get("VELMORA_BENCH_FLOOR", "build/bench_orders_floor"),
                        help="the bench_orders_floor executable")
    parser.add_argument("--dir", default=None, help="where the database files go (default: a temporary directory)")
    args = parser.parse_args()
    if not os.access(args.floor, os.X_OK):
        sys.exit(f"bench_orders_floor not found at {args.floor} (build it, or pass --floor)")

    runs = {
        "engine": lambda path: run_engine(path, args.orders),
        "floor": lambda path: run_floor(path, args.orders, args.floor),
        "python": lambda path: run_sqlite3(path, args.orders),
    }
    best = {}
    shapes = {}
    with tempfile.TemporaryDirectory(dir=args.dir, prefix="velmora_bench_") as tmp:
        for round_ in range(args.repeats):
            for name, run in runs.items():
                path = os.path.join(tmp, f"{name}-{round_}.db")
                seconds = run(path)
                gc.collect()
                best[name] = min(best.get(name, seconds), seconds)
                shapes.setdefault(name, summary(path))
    if len(set(shapes.values())) != 1:
        for name, shape in shapes.items():
            print(f"{name:>7}: {shape}", file=sys.stderr)
        sys.exit("the three runs stored different rows; the comparison would not be fair")

    rate = {name: args.orders / seconds for name, seconds in best.items()}
    print(f"order creation, {args.orders} orders of {len(LINES)} lines (one reserved, one backordered), "
          f"file database, one transaction per order, best of {args.repeats}")
    print(f"  engine  Commerce.orders.create        {rate['engine']:10.0f} orders/s")
    print(f"  floor   C++ over the SQLite C API     {rate['floor']:10.0f} orders/s")
    print(f"  python  sqlite3 written by hand       {rate['python']:10.0f} orders/s")
    print(f"  engine / floor   {rate['engine'] / rate['floor']:.2f}")
    print(f"  engine / python  {rate['engine'] / rate['python']:.2f}")


if __name__ == "__main__":
    main()
