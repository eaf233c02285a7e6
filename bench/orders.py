#!/usr/bin/env python3
"""Throughput of order creation on a database file, four ways, with the same work each time:

  engine   Commerce(path).orders.create from Python
  floor    the same statements: exactly what one orders.create sends, text for text and in its
           order, from C++ straight over the SQLite C API (bench_orders_floor)
  minimal  the least SQL that stores the same rows, from C++ (bench_orders_floor ... minimal):
           the sweep of expired holds and the item with all its balances each in one read found
           by the SKU, no read of a row just written
  python   the same statements as the floor, from Python's sqlite3, as a user would write them
           by hand

The same-statements floor and the hand-written loop follow the engine: a test of `make test`
(tests/cpp/sales/order_bench_statements_test.cpp) traces orders.create, the floor and the
hand-written loop (--trace) on copies of the same data and fails when the statements of an order
differ.

Every order has two lines: one whose SKU has ample stock (a reservation is taken at location 1;
the orders take turns over SKUS such SKUs, as orders spread over a catalogue) and one whose SKU has
none (an automatic backorder is written). Every run starts from a copy of one prepared database
(the engine's migrations, one customer, the bench SKUs) and the engine's connection pragmas.

The engine is compared with each yardstick in a pair: each round runs, for every pair, its two
sides back to back on two fresh copies, the side that goes first alternating from round to round,
and takes the ratio of their rates. A pair's figure is the median of its per-round ratios, which
holds up when other work on the machine slows some runs down, printed with the lowest of them.
After each run the stored rows are compared, so the four cannot store different rows unnoticed.

Run by `make bench`; not part of the tests. Any build can be measured: the module is found on
PYTHONPATH and the floor program is given with --floor.
"""

import argparse
import datetime
import decimal
import gc
import itertools
import os
import subprocess
import shutil
import sqlite3
import statistics
import sys
import tempfile
import time
import uuid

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
# (SKU, quantity, unit price); order n takes "BENCH-A<n % skus>" for the first line.
LINES = [("BENCH-A", 2, "12.5"), ("BENCH-B", 1, "4.25")]


def line_skus(n, skus=SKUS):
    return [f"BENCH-A{n % skus}", "BENCH-B"]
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
STALE = """
        SELECT id, quantity FROM inventory_reservations
        WHERE item_id = ? AND location_id = ? AND expires_at < ?
          AND status IN ('pending', 'confirmed', 'allocated') AND expires_at IS NOT NULL"""
BALANCES_OF_ITEM = "SELECT * FROM inventory_balances WHERE item_id = ?"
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
    "updated_at FROM backorders WHERE id = ?")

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


def prepare_template(path, orders):
    """The database every run copies: the engine's schema, one customer and the bench SKUs, with
    everything checkpointed into the main file so that a plain copy of it is the whole database."""
    import velmora_embedded as v

    commerce = v.Commerce(path)
    del commerce
    gc.collect()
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
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()
    for suffix in ("-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    return customer


def summary(path):
    db = sqlite3.connect(path)
    row = db.execute(SUMMARY).fetchone()
    db.close()
    return row


def run_engine(path, orders, customer):
    import velmora_embedded as v

    commerce = v.Commerce(path)
    items = [[v.CreateOrderItemInput(sku, "Widget", q, float(p)) for sku, (_, q, p) in zip(line_skus(i), LINES)]
             for i in range(SKUS)]
    create = commerce.orders.create
    start = time.perf_counter()
    for n in range(orders):
        create(customer, items[n % SKUS])
    elapsed = time.perf_counter() - start
    del create, commerce
    gc.collect()
    return elapsed


def run_floor(path, orders, customer, floor, mode):
    out = subprocess.run([floor, path, str(orders), customer, str(SKUS), mode], check=True, capture_output=True,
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


def connect_by_hand(path):
    """A connection set up as the engine sets up its own."""
    db = sqlite3.connect(path, isolation_level=None)
    for pragma in PRAGMAS:
        db.execute(pragma)
    return db


def create_by_hand(db, orders, customer, skus=SKUS):
    """`orders` creations sending the statements of one orders.create each."""
    D = decimal.Decimal
    for n in range(orders):
        lines = [(sku, q, D(p)) for sku, (_, q, p) in zip(line_skus(n, skus), LINES)]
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
            rnow = now_text()
            if db.execute(STALE, (stock_id, 1, rnow)).fetchall():
                raise RuntimeError("the bench holds no expiring reservation")
            cur = db.execute(BALANCES_OF_ITEM, (stock_id,))
            names = [c[0] for c in cur.description]
            rows = [dict(zip(names, row)) for row in cur]
            available = sum((D(row["quantity_available"]) for row in rows), D(0))
            reserved = D(0)
            if available > 0:
                row = next((row for row in rows if row["location_id"] == 1), None)
                if row is None:
                    raise RuntimeError("no balance at location 1")
                wanted = min(D(q), available)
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
                bnow = now_text()
                backorder_id = str(uuid.uuid4())
                db.execute(INSERT_BACKORDER, (backorder_id, backorder_number(), order_id, item_id, customer, sku,
                                              str(shortfall), str(shortfall), "normal", None, None, None,
                                              "Auto backorder: insufficient stock", bnow, bnow))
                if db.execute(BACKORDER_BY_ID, (backorder_id,)).fetchone() is None:
                    raise RuntimeError("backorder not read back")
        db.execute("COMMIT")


def run_sqlite3(path, orders, customer):
    db = connect_by_hand(path)
    start = time.perf_counter()
    create_by_hand(db, orders, customer)
    elapsed = time.perf_counter() - start
    db.close()
    return elapsed


def trace_by_hand(path, orders, customer, skus):
    """Sends `orders` hand-written orders to the database at `path`, prepared as for a run with
    `skus` stocked SKUs, and writes the statements SQLite reports for them to stdout, each ended by
    a NUL byte. Python's trace gives each statement with its bound values written in: the drift
    test matches them against the engine's."""
    db = connect_by_hand(path)
    sent = []
    db.set_trace_callback(sent.append)
    create_by_hand(db, orders, customer, skus)
    db.set_trace_callback(None)
    db.close()
    sys.stdout.write("".join(statement + "\0" for statement in sent))


# The pairs compared, each as (numerator, denominator) of the ratio of rates, with the names of
# their yardsticks as printed.
PAIRS = [("engine", "floor"), ("engine", "minimal"), ("engine", "python")]
YARDSTICKS = {"floor": "same statements", "minimal": "minimal", "python": "hand-written sqlite3"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--orders", type=int, default=2000, help="orders per run (default 2000)")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of every pair; medians count (default 5)")
    parser.add_argument("--floor", default=os.environ.get("VELMORA_BENCH_FLOOR", "build/bench_orders_floor"),
                        help="the bench_orders_floor executable")
    parser.add_argument("--dir", default=None, help="where the database files go (default: a temporary directory)")
    parser.add_argument("--trace", nargs=3, metavar=("DATABASE", "CUSTOMER", "SKUS"),
                        help="send --orders hand-written orders to a prepared database and print their statements")
    args = parser.parse_args()
    if args.trace:
        path, customer, skus = args.trace
        trace_by_hand(path, args.orders, customer, int(skus))
        return
    if not os.access(args.floor, os.X_OK):
        sys.exit(f"bench_orders_floor not found at {args.floor} (build it, or pass --floor)")

    with tempfile.TemporaryDirectory(dir=args.dir, prefix="velmora_bench_") as tmp:
        template = os.path.join(tmp, "template.db")
        customer = prepare_template(template, args.orders)
        runs = {
            "engine": lambda path: run_engine(path, args.orders, customer),
            "floor": lambda path: run_floor(path, args.orders, customer, args.floor, "present"),
            "minimal": lambda path: run_floor(path, args.orders, customer, args.floor, "minimal"),
            "python": lambda path: run_sqlite3(path, args.orders, customer),
        }
        shapes = {}
        rates = {name: [] for name in runs}
        ratios = {pair: [] for pair in PAIRS}
        runs_made = itertools.count()

        def measure(name):
            path = os.path.join(tmp, f"run-{next(runs_made)}.db")
            shutil.copyfile(template, path)
            seconds = runs[name](path)
            shape = summary(path)
            for suffix in ("", "-wal", "-shm"):
                if os.path.exists(path + suffix):
                    os.remove(path + suffix)
            if shapes.setdefault(name, shape) != shape or len(set(shapes.values())) != 1:
                for other, stored in shapes.items():
                    print(f"{other:>7}: {stored}", file=sys.stderr)
                sys.exit(f"the {name} run stored different rows; the comparison would not be fair")
            rate = args.orders / seconds
            rates[name].append(rate)
            return rate

        for round_ in range(args.rounds):
            for pair in PAIRS:
                order = pair if round_ % 2 == 0 else pair[::-1]
                got = {name: measure(name) for name in order}
                ratios[pair].append(got[pair[0]] / got[pair[1]])

    print(f"order creation, {args.orders} orders of {len(LINES)} lines (one reserved, one backordered), "
          f"file database, one transaction per order, {args.rounds} rounds of alternating pairs")
    labels = {
        "engine": "Commerce.orders.create",
        "floor": "C++, the same statements",
        "minimal": "C++, the least SQL",
        "python": "sqlite3 written by hand",
    }
    for name, label in labels.items():
        print(f"  {name:<8} {label:<30} median {statistics.median(rates[name]):8.0f} orders/s")
    for a, b in PAIRS:
        found = ratios[(a, b)]
        print(f"  {a} / {YARDSTICKS[b]:<22} median {statistics.median(found):.2f}   minimum {min(found):.2f}")


if __name__ == "__main__":
    main()
