#!/usr/bin/env python3
"""How the cost of each landed operation grows with the data, and what opening a database costs.

Scale: every landed domain's operations (create, get, update, list of 500, checkout, count, a stock
reservation and its release, and a revaluation of a foreign account holding one posted entry per
row group) on databases holding 1k,
10k and 100k rows of each domain, printing the median cost of one call at
each size and the ratio of the largest size to the smallest. The operations of the sizes are
measured in turns (one operation at every size, the order of the sizes alternating from round to
round), and the ratio is the median of the per-round ratios, so that other work on the machine
slows both sides of a ratio alike.

Reports: the fourteen analytics reports and the month-end close as a dry run, on databases
holding 1k, 10k and 100k customers and orders (two lines each), stock transactions and posted
journal entries, with a tenth as many returns. The rows a report's window holds stay the same at
every size (the window's orders, customers, returns and transactions in the last days, the
journal entries in the closed month); the rest lie outside every window, over the year before
it. These databases are planted with plain SQL beside the engine's own chart, period and items,
and their instants are set again from the time of each run. Three reports also hold figures over
all time, which grow with the table whatever the window: the customer metrics (the customers and
their lifetime figures), the fulfilment metrics (the orders awaiting shipment) and the return
metrics (the units ever sold of each returned SKU).

Open: a new ":memory:" database and a new file, each the first in a fresh process beside the later
ones in that process (the ratio of the two printed), and a new file and a reopen of an existing
file, each against Python's sqlite3 doing the same with the engine's pragmas (building the same
schema from its statements, or from a copy of its image; reopening and loading the schema); a
reopen in a directory of 100,000 other files against one in a directory of 10, and a later
":memory:" open with TMPDIR at each of them (one directory of many databases is a normal layout,
and a temporary directory of many files a common one: what an open costs must not grow with its
neighbours); and the resident memory a process keeps after its first new file is closed again,
above what it held before. With --against MODULE_DIR the open figures are printed side by side
with another build of the module: a fresh process of each per round, in alternating order, medians
over the rounds (a later ":memory:", the first new file of a process, a later new file, a reopen,
the memory kept) and their ratios; with --only as well, the operations it names (the reports' on the report databases) follow at each
size, side by side the same way (a fresh process of each build per round and size, each build on its
own copy of the prepared database); --skip-open leaves the open figures out.

The databases are prepared quickly and the same way for every build: the engine writes one row
group of each domain (a customer, a product, an inventory item, an order reserving stock, a
payment, a shipment, a cart with an item, a review, an active promotion with a coupon, a fixed asset
in service with its schedule, a lot of the item's SKU, a warehouse location with a cycle count in
progress, a supplier, the item's cost, an activity log entry, a company), then plain SQL
copies every row it wrote N-1 times with new keys, foreign keys following their parents and unique
texts made unique; rows the schema's triggers write follow by themselves. The copy is checked with "PRAGMA foreign_key_check". With
--keep DIR the prepared databases are kept and reused while the schema stays the same.

Run by `make bench`; not part of the tests. Any build can be measured: the module is found on
PYTHONPATH.
"""

import argparse
import gc
import hashlib
import itertools
import json
import os
import random
import re
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

import velmora_embedded as v

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from orders import PRAGMAS  # noqa: E402  the engine's connection setup, shared with the order bench

STOCK = 1_000_000
# The month the seed asset enters service: the month a close of the prepared databases closes.
ASSET_MONTH = "2025-01"
# The operations measured on the report databases.
REPORT_PREFIXES = ("analytics", "general_ledger.close_month")


def names_reports(prefix):
    """Whether the --only prefix names some operation of the report databases."""
    return any(prefix.startswith(p) or p.startswith(prefix) for p in REPORT_PREFIXES)


# ---- Preparing the databases -------------------------------------------------------------------

def seed(commerce):
    """One row group of each landed domain, written by the engine itself."""
    customer = commerce.customers.create("seed@example.com", "Seed", "Customer")
    commerce.products.create("Seed product", variants=[v.CreateProductVariantInput("SEED-P", 9.99)])
    commerce.inventory.create_item("SEED-I", "Seed item", initial_quantity=STOCK)
    order = commerce.orders.create(customer.id, [v.CreateOrderItemInput("SEED-I", "Widget", 1, 5.0)])
    commerce.payments.create(5.0, order_id=order.id, customer_id=customer.id)
    commerce.shipments.create(order.id, "Seed Customer", "1 Main St, Springfield")
    cart = commerce.carts.create(customer_id=customer.id, customer_email="seed@example.com")
    commerce.carts.add_item(cart.id, v.AddCartItemInput("SEED-I", "Widget", 1, 5.0))
    product = commerce.products.list()[0]
    commerce.reviews.create(product.id, customer.id, 4)
    promotion = commerce.promotions.create("Seed promotion", percentage_off=0.1)
    commerce.promotions.create_coupon(promotion.id, "SEED-C")
    commerce.promotions.activate(promotion.id)
    asset = commerce.fixed_assets.create("Seed asset", "equipment", ASSET_MONTH + "-01", "1200", "0", 12,
                                         "straight_line", in_service_date=ASSET_MONTH + "-01")
    commerce.fixed_assets.generate_schedule(asset.id)
    commerce.lots.create_lot("SEED-I", "SEED-L", 10.0)
    warehouse = commerce.warehouse.create_warehouse("SEED-W", "Seed warehouse")
    location = commerce.warehouse.create_location(warehouse.id, "SEED-L")
    count = commerce.cycle_counts.create(int(warehouse.id), [v.CycleCountLineInput("SEED-I", "10")],
                                         location_id=int(location.id))
    commerce.cycle_counts.start(count.id)
    commerce.purchase_orders.create_supplier("Seed supplier")
    commerce.cost_accounting.set_item_cost("SEED-I", standard_cost=5.0)
    commerce.activity_logs.record("order", order.id, "created", "Seed order")
    commerce.companies.create("Seed company", reference="SEED-CO", email="seed@company.example")


def user_tables(db):
    return [name for (name,) in db.execute(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name")]


def row_counts(db):
    return {t: db.execute(f'SELECT COUNT(*) FROM "{t}"').fetchone()[0] for t in user_tables(db)}


def tables_to_copy(db, before):
    """The tables the seed wrote rows into, less those the triggers fill and the search tables."""
    virtual = [name for (name,) in db.execute(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND sql LIKE 'CREATE VIRTUAL TABLE%'")]
    triggered = set()
    for (sql,) in db.execute("SELECT sql FROM sqlite_master WHERE type = 'trigger'"):
        triggered.update(m.lower() for m in re.findall(r'INSERT\s+(?:OR\s+\w+\s+)?INTO\s+"?(\w+)', sql, re.I))
    chosen = []
    for table, count in row_counts(db).items():
        if count == 0 or before.get(table, 0) or table == "_migrations":
            continue
        if table.lower() in triggered or any(table == vt or table.startswith(vt + "_") for vt in virtual):
            continue
        chosen.append(table)
    return chosen


# A stored timestamp: the seconds part, then the fraction and the offset.
TIMESTAMP = re.compile(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(\.\d+(?:Z|[+-]\d\d:\d\d)|Z|[+-]\d\d:\d\d)")
# Part of the prepared databases' names: a change of how they are made must not reuse old ones.
PREPARATION = 8


class Copier:
    """Builds, for every seed row of the copied tables, the SQL expression of each column in its
    n-th copy: new keys, foreign keys pointing at the n-th copy of their parent, timestamps n
    seconds before the seed's (so that rows differ where lists sort, as real ones do), unique
    texts prefixed with the copy's number, every other value as the seed wrote it."""

    def __init__(self, db, tables, copies):
        self.db, self.tables, self.copies = db, tables, copies
        self.rows, self.columns, self.pk, self.fks, self.unique, self.base = {}, {}, {}, {}, {}, {}
        for tag, t in enumerate(tables, start=1):
            info = db.execute(f'PRAGMA table_info("{t}")').fetchall()
            self.columns[t] = [(c[1], (c[2] or "").upper()) for c in info]
            pks = [c[1] for c in sorted(info, key=lambda c: c[5]) if c[5]]
            self.pk[t] = pks[0] if len(pks) == 1 else None
            self.rows[t] = db.execute(f'SELECT * FROM "{t}" ORDER BY rowid').fetchall()
            self.fks[t] = {}
            for fk in db.execute(f'PRAGMA foreign_key_list("{t}")'):
                self.fks[t][fk[3]] = (fk[2], fk[4])
            self.unique[t] = self.unique_texts(t)
            if self.pk[t] and "INT" in dict(self.columns[t])[self.pk[t]]:
                self.base[t] = db.execute(f'SELECT COALESCE(MAX("{self.pk[t]}"), 0) + 1 FROM "{t}"').fetchone()[0]
            self.base.setdefault(t, tag)

    def unique_texts(self, t):
        names = {name for name, _ in self.columns[t]}
        found = set()
        for index in self.db.execute(f'PRAGMA index_list("{t}")'):
            if not index[2] or index[3] == "pk":
                continue
            cols = [c[2] for c in self.db.execute(f'PRAGMA index_info("{index[1]}")')]
            if None in cols:  # an expression: take the columns its text names
                sql = self.db.execute("SELECT sql FROM sqlite_master WHERE name = ?", (index[1],)).fetchone()[0]
                cols = [c for c in names if re.search(rf'\b{re.escape(c)}\b', sql.split("(", 1)[1])]
            if any(c == self.pk[t] or c in self.fks[t] for c in cols):
                continue
            found.update(cols)
        return found

    def key(self, t, k):
        """The n-th copy of seed row k's primary key."""
        if t in self.base and self.pk[t] and "INT" in dict(self.columns[t])[self.pk[t]]:
            return f"({self.base[t]} + n * {len(self.rows[t])} + {k})"
        return f"printf('%08x-%04x-4000-8000-%012x', {self.base[t]}, {k}, n)"

    def expression(self, t, k, column, params):
        row = self.rows[t][k]
        value = row[[name for name, _ in self.columns[t]].index(column)]
        if column == self.pk[t]:
            return self.key(t, k)
        if column in self.fks[t] and value is not None:
            parent, to = self.fks[t][column]
            if parent in self.rows:
                to = to or self.pk[parent]
                names = [name for name, _ in self.columns[parent]]
                for kp, prow in enumerate(self.rows[parent]):
                    if prow[names.index(to)] == value:
                        return self.expression(parent, kp, to, params)
        stamp = TIMESTAMP.fullmatch(value) if isinstance(value, str) else None
        if stamp:
            params.extend(stamp.groups())
            return "(strftime('%Y-%m-%dT%H:%M:%S', ?, '-' || n || ' seconds') || ?)"
        if column in self.unique[t] and isinstance(value, str):
            params.append(value)
            return "('n' || n || '-' || ?)"
        params.append(value)
        return "?"

    def copy_all(self):
        for t in self.tables:
            names = [name for name, _ in self.columns[t]]
            for k in range(len(self.rows[t])):
                params = [self.copies]
                exprs = [self.expression(t, k, c, params) for c in names]
                # The copy count comes first; the seed's values follow in the order of their "?".
                cols = ", ".join(f'"{c}"' for c in names)
                self.db.execute(
                    f"WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < ?) "
                    f'INSERT INTO "{t}" ({cols}) SELECT {", ".join(exprs)} FROM seq', params)


def schema_key(path):
    db = sqlite3.connect(path)
    text = "\n".join(sql or "" for (sql,) in db.execute("SELECT sql FROM sqlite_master ORDER BY name"))
    db.close()
    return hashlib.sha256(text.encode()).hexdigest()[:16]


def remove_db(path):
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)


def checkpoint(path):
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()
    for suffix in ("-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)


def prepare(workdir, sizes, keep):
    """One database per size (kept in `keep` under the schema's key when given); returns paths."""
    seeded = os.path.join(workdir, "seed.db")
    remove_db(seeded)
    commerce = v.Commerce(seeded)
    db = sqlite3.connect(seeded, isolation_level=None)
    before = row_counts(db)
    db.close()
    seed(commerce)
    del commerce
    gc.collect()
    checkpoint(seeded)
    store = keep or workdir
    os.makedirs(store, exist_ok=True)
    key = schema_key(seeded)
    paths = {}
    for size in sizes:
        path = os.path.join(store, f"scale-{key}-{PREPARATION}-{size}.db")
        paths[size] = path
        if keep and os.path.exists(path):
            continue
        started = time.perf_counter()
        partial = path + ".part"
        remove_db(partial)
        shutil.copyfile(seeded, partial)
        db = sqlite3.connect(partial, isolation_level=None)
        db.execute("PRAGMA synchronous = OFF")
        db.execute("BEGIN")
        Copier(db, tables_to_copy(db, before), size - 1).copy_all()
        db.execute("COMMIT")
        broken = db.execute("PRAGMA foreign_key_check").fetchmany(5)
        if broken:
            sys.exit(f"the copied rows break foreign keys: {broken}")
        db.close()
        checkpoint(partial)
        os.replace(partial, path)
        print(f"  prepared {size} rows of each domain in {time.perf_counter() - started:.1f} s", file=sys.stderr)
    return paths


# ---- The operations ----------------------------------------------------------------------------

def sample(path, sql, count):
    db = sqlite3.connect(path)
    found = [row[0] for row in db.execute(sql + " ORDER BY random() LIMIT ?", (count,))]
    db.close()
    return found


class Workload:
    """The operations on one database, each a call that takes nothing; keys are drawn beforehand."""

    def __init__(self, path, calls):
        self.commerce = c = v.Commerce(path)
        self.path = path
        need = calls * 8
        self.customers = sample(path, "SELECT id FROM customers", need)
        self.products = sample(path, "SELECT id FROM products", need)
        self.skus = sample(path, "SELECT sku FROM inventory_items", need)
        self.orders = sample(path, "SELECT id FROM orders WHERE status = 'pending'", need)
        self.payments = sample(path, "SELECT id FROM payments WHERE status = 'pending'", need)
        self.shipments = sample(path, "SELECT id FROM shipments WHERE status = 'pending'", need)
        self.carts = sample(path, "SELECT id FROM carts", need)
        self.reviews = sample(path, "SELECT id FROM reviews", need)
        self.coupons = sample(path, "SELECT promotion_id || ' ' || id FROM coupon_codes", need)
        self.counts = sample(path, "SELECT id FROM cycle_counts WHERE status = 'in_progress'", need)
        self.jurisdictions = sample(path, "SELECT id FROM tax_jurisdictions", need)
        self.ready = []
        self.reservations = []
        self.ops = {
            "customers.create": lambda: c.customers.create(f"{uuid.uuid4().hex}@example.com", "A", "B"),
            "customers.get": lambda: c.customers.get(random.choice(self.customers)),
            "customers.list": lambda: c.customers.list(),
            "customers.count": lambda: c.customers.count(),
            "products.create": lambda: c.products.create(
                "P " + uuid.uuid4().hex, variants=[v.CreateProductVariantInput("S-" + uuid.uuid4().hex, 9.99)]),
            "products.get": lambda: c.products.get(random.choice(self.products)),
            "products.list": lambda: c.products.list(),
            "products.count": lambda: c.products.count(),
            "inventory.create_item": lambda: c.inventory.create_item("I-" + uuid.uuid4().hex, "Item",
                                                                     initial_quantity=10),
            "inventory.get_stock": lambda: c.inventory.get_stock(random.choice(self.skus)),
            "inventory.adjust": lambda: c.inventory.adjust(random.choice(self.skus), 1, "count"),
            # A reservation write: the sweep of the item's expired reservations, the balance's
            # version-checked update and the new row, in the reservation's retried frame.
            "inventory.reserve": lambda: c.inventory.reserve(random.choice(self.skus), 1, "order",
                                                             uuid.uuid4().hex),
            # The release of a pending reservation made beforehand: the quantity goes back.
            "inventory.release_reservation": lambda: c.inventory.release_reservation(self.reservations.pop()),
            "orders.create": lambda: c.orders.create(
                random.choice(self.customers), [v.CreateOrderItemInput(random.choice(self.skus), "W", 1, 5.0)]),
            "orders.get": lambda: c.orders.get(random.choice(self.orders)),
            "orders.update_status": lambda: c.orders.update_status(self.orders.pop(), "confirmed"),
            "orders.list": lambda: c.orders.list(),
            "orders.count": lambda: c.orders.count(),
            "carts.checkout": lambda: c.carts.complete(self.ready.pop()),
            "carts.get": lambda: c.carts.get(random.choice(self.carts)),
            "carts.list": lambda: c.carts.list(),
            "carts.count": lambda: c.carts.count(),
            "payments.create": lambda: c.payments.create(5.0, order_id=random.choice(self.orders)),
            "payments.get": lambda: c.payments.get(random.choice(self.payments)),
            "payments.complete": lambda: c.payments.complete(self.payments.pop()),
            "payments.list": lambda: c.payments.list(),
            "payments.count": lambda: c.payments.count(),
            "shipments.create": lambda: c.shipments.create(random.choice(self.orders), "A", "1 Main St"),
            "shipments.get": lambda: c.shipments.get(random.choice(self.shipments)),
            "shipments.ship": lambda: c.shipments.ship(self.shipments.pop()),
            "shipments.list": lambda: c.shipments.list(),
            "shipments.count": lambda: c.shipments.count(),
            "reviews.mark_helpful": lambda: c.reviews.mark_helpful(random.choice(self.reviews)),
            "reviews.mark_reported": lambda: c.reviews.mark_reported(random.choice(self.reviews)),
            "lots.get_lots_by_sku": lambda: c.lots.get_lots_by_sku("SEED-I"),
            # Every company's name holds the text: a page of 500 matches, read in name order.
            "companies.list": lambda: c.companies.list(search="seed co"),
            # A draft with an engine-drawn code: the code's draw and its insert.
            "promotions.create": lambda: c.promotions.create("P " + uuid.uuid4().hex, percentage_off=0.1),
            "promotions.record_usage": lambda: c.promotions.record_usage(*self.promotion_and_coupon()),
            # Every promotion of the database is active: the application considers all of them.
            "promotions.apply": lambda: c.promotions.apply(100.0),
            "cycle_counts.record_counts": lambda: c.cycle_counts.record_counts(
                random.choice(self.counts), [v.RecordCycleCountLineInput("SEED-I", "7")]),
            # A dry run over every asset in service, each with one entry due in the month.
            "fixed_assets.close_month": lambda: c.general_ledger.close_month(self.close_period(), dry_run=True),
            # A revaluation at an unchanged rate of a EUR account holding one posted entry per
            # customer: it measures every line and books nothing.
            "general_ledger.revalue": lambda: c.general_ledger.revalue(ASSET_MONTH + "-31"),
            # Each write below and the read of the row it stored are one write transaction.
            "purchase_orders.create_supplier": lambda: c.purchase_orders.create_supplier("S " + uuid.uuid4().hex),
            "general_ledger.create_account": lambda: c.general_ledger.create_account("B-" + uuid.uuid4().hex,
                                                                                     "Bench", "asset"),
            "tax.create_rate": lambda: c.tax.create_rate(random.choice(self.jurisdictions), 0.05, "Bench",
                                                         "2024-01-01"),
            # A new SKU: the look-up finds no row and the cost is inserted.
            "cost_accounting.set_item_cost": lambda: c.cost_accounting.set_item_cost("C-" + uuid.uuid4().hex,
                                                                                     standard_cost=5.0),
            "activity_logs.record": lambda: c.activity_logs.record("order", random.choice(self.orders), "noted",
                                                                   "Bench"),
        }
        self.period = None

    def promotion_and_coupon(self):
        """A use of a promotion through one of its coupons: both counters rise."""
        promotion, coupon = random.choice(self.coupons).split()
        return promotion, 1.0, "USD", coupon

    def close_period(self):
        """The open period of the seed asset's first month, made once per database."""
        if self.period is None:
            name = "Bench " + ASSET_MONTH
            db = sqlite3.connect(self.path)
            found = db.execute("SELECT id FROM gl_periods WHERE period_name = ?", (name,)).fetchone()
            db.close()
            gl = self.commerce.general_ledger
            self.period = found[0] if found else gl.open_period(
                gl.create_period(name, 2025, 1, ASSET_MONTH + "-01", ASSET_MONTH + "-31").id).id
        return self.period

    def foreign_books(self):
        """The standard chart, the seed asset's month open and the EUR account 1300 with one posted
        entry per customer against retained earnings, revalued once; made once per database."""
        gl = self.commerce.general_ledger
        if gl.get_account_by_number("1300") is not None:
            return
        gl.initialize_chart_of_accounts()
        period = self.close_period()
        bank = gl.create_account("1300", "Bench EUR", "asset")
        db = sqlite3.connect(self.path, isolation_level=None)
        db.execute("UPDATE gl_accounts SET currency = 'EUR' WHERE id = ?", (bank.id,))
        retained = db.execute("SELECT id FROM gl_accounts WHERE account_number = '3100'").fetchone()[0]
        n = db.execute("SELECT COUNT(*) FROM customers").fetchone()[0]
        stamp = "'2025-01-15T00:00:00+00:00'"
        seq = "WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < ?) "
        db.execute("BEGIN")
        db.execute(seq + f"""INSERT INTO gl_journal_entries (id, entry_number, entry_date, period_id, description,
                total_debits, total_credits, is_balanced, status, posted_at, created_at, updated_at)
            SELECT {uuid_sql(20, 'n')}, 'JE-FX-' || n, '{ASSET_MONTH}-15', ?, 'Planted', '10.00', '10.00', 1,
                   'posted', {stamp}, {stamp}, {stamp}
            FROM seq""", (n, period))
        for line, (account, debit, credit) in enumerate(((bank.id, "10.00", "0"), (retained, "0", "10.00")), 1):
            db.execute(seq + f"""INSERT INTO gl_journal_entry_lines (id, journal_entry_id, line_number, account_id,
                    debit_amount, credit_amount, created_at)
                SELECT {uuid_sql(20 + line, 'n')}, {uuid_sql(20, 'n')}, {line}, ?, ?, ?, {stamp}
                FROM seq""", (n, account, debit, credit))
        db.execute("UPDATE gl_accounts SET current_balance = ? WHERE id = ?", (f"{10 * n}.00", bank.id))
        db.execute("COMMIT")
        db.close()
        gl.revalue(ASSET_MONTH + "-31")

    def before(self, op, calls):
        """What an operation needs ready before its timed calls (outside the timing)."""
        if op == "general_ledger.revalue":
            self.foreign_books()
        if op == "inventory.release_reservation":
            inventory = self.commerce.inventory
            for _ in range(calls):
                self.reservations.append(inventory.reserve(random.choice(self.skus), 1, "order",
                                                           uuid.uuid4().hex).id)
        if op == "carts.checkout":
            carts = self.commerce.carts
            for _ in range(calls):
                cart = carts.create(customer_id=random.choice(self.customers), customer_email="a@example.com")
                carts.add_item(cart.id, v.AddCartItemInput(random.choice(self.skus), "Widget", 1, 5.0))
                address = v.CartAddress(first_name="Ann", last_name="Lee", line1="1 Main St", city="Springfield",
                                        postal_code="62701", country="US", state="IL")
                self.ready.append(carts.set_shipping_address(cart.id, address).id)

    def measure(self, op, calls):
        self.before(op, calls)
        run = self.ops[op]
        times = []
        for _ in range(calls):
            start = time.perf_counter()
            run()
            times.append(time.perf_counter() - start)
        return statistics.median(times)


# Operations that read every row of a domain, as the lists and counts read whole pages or tables.
WHOLE_TABLE = (".list", ".count", ".apply", ".close_month")


def calls_of(op, calls):
    """Lists, counts and the operations over every row read whole pages or tables: fewer calls
    give a steady median."""
    return max(3, calls // 10) if op.endswith(WHOLE_TABLE) else calls


def scale(paths, calls, rounds, only, make=None, title="rows of each domain"):
    """Measures every operation of the workloads `make(copy, size)` builds (the domain operations
    by default) on a copy of each prepared database."""
    make = make or (lambda copy, _size: Workload(copy, calls * rounds))
    work = {}
    for size, path in paths.items():
        copy = path + ".run"
        remove_db(copy)
        shutil.copyfile(path, copy)
        work[size] = make(copy, size)
    sizes = sorted(paths)
    ops = [op for op in work[sizes[0]].ops if not only or any(op.startswith(o) for o in only)]
    cost = {(op, s): [] for op in ops for s in sizes}
    ratio = {op: [] for op in ops}
    for round_ in range(rounds):
        for op in ops:
            order = sizes if round_ % 2 == 0 else sizes[::-1]
            got = {s: work[s].measure(op, calls_of(op, calls)) for s in order}
            for s in sizes:
                cost[(op, s)].append(got[s])
            ratio[op].append(got[sizes[-1]] / got[sizes[0]])
    work.clear()  # the workloads' calls hold their Commerce: closing the databases before removal
    gc.collect()
    for path in paths.values():
        remove_db(path + ".run")

    label = {s: (f"{s // 1000}k" if s % 1000 == 0 else str(s)) for s in sizes}
    print(f"scale: median cost of one call (ms) at {', '.join(label[s] for s in sizes)} {title}, "
          f"{rounds} rounds, ratio {label[sizes[-1]]}/{label[sizes[0]]} as the median of the rounds")
    head = "".join(f"{label[s]:>10}" for s in sizes)
    width = max(24, max(len(op) for op in ops) + 2) if ops else 24
    print(f"  {'operation':<{width}}{head}{'ratio':>9}")
    for op in ops:
        row = "".join(f"{statistics.median(cost[(op, s)]) * 1000:10.3f}" for s in sizes)
        print(f"  {op:<{width}}{row}{statistics.median(ratio[op]):9.2f}")


# ---- Reports ----------------------------------------------------------------------------------

# Rows of each kind inside every report's window, at every size; a tenth of them for the returns.
WINDOW = 500
# Part of the report databases' names: a change of how they are made must not reuse old ones.
REPORT_PREPARATION = 1
CLOSED_YEAR = 2026
ORDER_STATUSES = ("pending", "confirmed", "processing", "shipped", "delivered", "cancelled")


def uuid_sql(kind, n):
    """An SQL expression of the n-th id of one kind of row, a valid version-4 UUID text."""
    return f"printf('%08x-0000-4000-8000-%012x', {kind}, {n})"


def plant_reports(path, size, window):
    """The engine makes the schema, the standard chart, the month to close and two stock items;
    plain SQL then writes `size` customers, orders with two lines each, stock transactions and
    posted journal entries of two lines, and a tenth as many returns of one line."""
    commerce = v.Commerce(path)
    gl = commerce.general_ledger
    gl.initialize_chart_of_accounts()
    period = gl.create_period(f"Jun {CLOSED_YEAR}", CLOSED_YEAR, 6, f"{CLOSED_YEAR}-06-01", f"{CLOSED_YEAR}-06-30")
    gl.open_period(period.id)
    for sku in ("SKU-A", "SKU-B"):
        commerce.inventory.create_item(sku, "Item " + sku, initial_quantity=STOCK)
    del commerce
    gc.collect()
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA synchronous = OFF")
    db.execute("PRAGMA foreign_keys = OFF")
    account = dict(db.execute("SELECT account_number, id FROM gl_accounts"))
    items = [i for (i,) in db.execute("SELECT id FROM inventory_items ORDER BY id")]
    returns = max(1, size // 10)
    stamp = "'2026-01-01T00:00:00+00:00'"  # every instant is set again by `retime`
    seq = "WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < ?) "
    statuses = "CASE n % 6 " + " ".join(f"WHEN {i} THEN '{s}'" for i, s in enumerate(ORDER_STATUSES)) + " END"
    db.execute("BEGIN")
    db.execute(seq + f"""INSERT INTO customers (id, email, first_name, last_name, created_at, updated_at)
        SELECT {uuid_sql(1, 'n')}, 'c' || n || '@example.com', 'First' || n, 'Last' || n, {stamp}, {stamp}
        FROM seq""", (size,))
    db.execute(seq + f"""INSERT INTO orders (id, order_number, customer_id, status, total_amount, created_at,
            updated_at)
        SELECT {uuid_sql(2, 'n')}, 'ORD-' || n, {uuid_sql(1, 'n')}, {statuses},
               printf('%d.%02d', 20 + n % 80, n % 100), {stamp}, {stamp}
        FROM seq""", (size,))
    for line, sku in enumerate(("SKU-A", "SKU-B"), start=1):
        db.execute(seq + f"""INSERT INTO order_items (id, order_id, product_id, sku, name, quantity, unit_price,
                total, created_at)
            SELECT {uuid_sql(2 + line, 'n')}, {uuid_sql(2, 'n')}, {uuid_sql(5, line)}, '{sku}', 'Item {sku}',
                   1 + n % 3, '10.00', printf('%d.00', 10 * (1 + n % 3)), {stamp}
            FROM seq""", (size,))
    db.execute(seq + f"""INSERT INTO returns (id, order_id, customer_id, status, reason, refund_amount, created_at,
            updated_at)
        SELECT {uuid_sql(6, 'n')}, {uuid_sql(2, 'n')}, {uuid_sql(1, 'n')}, 'requested',
               CASE n % 3 WHEN 0 THEN 'defective' WHEN 1 THEN 'wrong_item' ELSE 'not_as_described' END,
               '10.00', {stamp}, {stamp}
        FROM seq""", (returns,))
    db.execute(seq + f"""INSERT INTO return_items (id, return_id, order_item_id, sku, name, quantity, refund_amount)
        SELECT {uuid_sql(7, 'n')}, {uuid_sql(6, 'n')}, {uuid_sql(3, 'n')}, 'SKU-A', 'Item SKU-A', 1, '10.00'
        FROM seq""", (returns,))
    db.execute(seq + f"""INSERT INTO inventory_transactions (item_id, transaction_type, quantity, created_at)
        SELECT CASE n % 2 WHEN 0 THEN {items[0]} ELSE {items[1]} END,
               CASE n % 3 WHEN 0 THEN 'sale' WHEN 1 THEN 'adjustment_in' ELSE 'return' END,
               CASE n % 3 WHEN 0 THEN '-2' WHEN 1 THEN '5' ELSE '1' END, {stamp}
        FROM seq""", (size,))
    # Journal entries: the first `window` in the closed month, the others over its second half-year.
    entry_date = (f"CASE WHEN n <= {window} THEN printf('{CLOSED_YEAR}-06-%02d', 1 + n % 30) "
                  f"ELSE date('{CLOSED_YEAR}-07-01', '+' || (n % 180) || ' days') END")
    db.execute(seq + f"""INSERT INTO gl_journal_entries (id, entry_number, entry_date, period_id, description,
            total_debits, total_credits, is_balanced, status, posted_at, created_at, updated_at)
        SELECT {uuid_sql(8, 'n')}, 'JE-' || n, {entry_date}, ?, 'Planted', printf('%d.00', 10 + n % 90),
               printf('%d.00', 10 + n % 90), 1, 'posted', {stamp}, {stamp}, {stamp}
        FROM seq""", (size, period.id))
    # A sale (cash against revenue) on two entries of three, an expense paid in cash on the third:
    # each line's account on a sale and on an expense, the first line the debit.
    amount = "printf('%d.00', 10 + n % 90)"
    for line, (on_sale, on_expense) in enumerate((("1010", "5010"), ("4010", "1010")), start=1):
        db.execute(seq + f"""INSERT INTO gl_journal_entry_lines (id, journal_entry_id, line_number, account_id,
                debit_amount, credit_amount, created_at)
            SELECT {uuid_sql(8 + line, 'n')}, {uuid_sql(8, 'n')}, {line},
                   CASE WHEN n % 3 = 0 THEN '{account[on_expense]}' ELSE '{account[on_sale]}' END,
                   {amount if line == 1 else "'0'"}, {"'0'" if line == 1 else amount}, {stamp}
            FROM seq""", (size,))
    db.execute("COMMIT")
    retime(db, window)
    broken = db.execute("PRAGMA foreign_key_check").fetchmany(5)
    if broken:
        sys.exit(f"the planted rows break foreign keys: {broken}")
    db.close()
    checkpoint(path)
    return period.id


def retime(db, window):
    """The instants of the windowed rows from now: the first `window` of each kind (a tenth for
    the returns) in the last twelve days, every other one 400 to 765 days back, older than the
    longest window any report reads (a year)."""
    db.execute("BEGIN")
    for table, inside in (("customers", window), ("orders", window), ("returns", max(1, window // 10)),
                          ("inventory_transactions", window)):
        count = db.execute(f"SELECT MAX(rowid) FROM {table}").fetchone()[0] or 1
        seconds = (f"CASE WHEN rowid <= {inside} THEN 3600 + rowid * 2000 "
                   f"ELSE {400 * 86400} + rowid * {365 * 86400} / {count} END")
        columns = "created_at = stamp" + (", updated_at = stamp" if table != "inventory_transactions" else "")
        db.execute(f"UPDATE {table} SET {columns} FROM (SELECT rowid AS r, "
                   f"strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-' || ({seconds}) || ' seconds') AS stamp "
                   f"FROM {table}) AS t WHERE {table}.rowid = t.r")
    db.execute("COMMIT")


def prepare_reports(workdir, sizes, keep):
    """One report database per size (kept in `keep` when given); returns {size: (path, period id)}."""
    window = min(WINDOW, min(sizes) // 2)
    store = keep or workdir
    os.makedirs(store, exist_ok=True)
    out = {}
    for size in sizes:
        path = os.path.join(store, f"reports-{REPORT_PREPARATION}-{window}-{size}.db")
        if keep and os.path.exists(path):
            db = sqlite3.connect(path)
            period = db.execute("SELECT id FROM gl_periods").fetchone()[0]
            db.close()
            out[size] = (path, period)
            continue
        started = time.perf_counter()
        partial = path + ".part"
        remove_db(partial)
        out[size] = (path, plant_reports(partial, size, window))
        os.replace(partial, path)
        print(f"  planted the report rows of {size} in {time.perf_counter() - started:.1f} s", file=sys.stderr)
    return out, window


class ReportWorkload:
    """The fourteen reports of the last 30 days and the dry-run close of the planted month."""

    def __init__(self, path, period_id, window):
        db = sqlite3.connect(path, isolation_level=None)
        retime(db, window)
        db.close()
        self.commerce = c = v.Commerce(path)
        a = c.analytics
        last = "LAST_30_DAYS"
        self.ops = {
            "analytics.sales_summary": lambda: a.sales_summary(last),
            "analytics.revenue_by_period": lambda: a.revenue_by_period(last),
            "analytics.top_products": lambda: a.top_products(last),
            "analytics.product_performance": lambda: a.product_performance(last),
            "analytics.customer_metrics": lambda: a.customer_metrics(last),
            "analytics.top_customers": lambda: a.top_customers(last),
            "analytics.inventory_health": lambda: a.inventory_health(),
            "analytics.low_stock_items": lambda: a.low_stock_items(),
            "analytics.inventory_movement": lambda: a.inventory_movement(last),
            "analytics.order_status_breakdown": lambda: a.order_status_breakdown(last),
            "analytics.fulfillment_metrics": lambda: a.fulfillment_metrics(last),
            "analytics.return_metrics": lambda: a.return_metrics(last),
            "analytics.demand_forecast": lambda: a.demand_forecast(),
            "analytics.revenue_forecast": lambda: a.revenue_forecast(),
            "general_ledger.close_month": lambda: c.general_ledger.close_month(period_id, dry_run=True),
        }

    def measure(self, op, calls):
        run = self.ops[op]
        run()  # the first call prepares the report's statements
        times = []
        for _ in range(max(3, calls // 10)):
            start = time.perf_counter()
            run()
            times.append(time.perf_counter() - start)
        return statistics.median(times)


# ---- Opening -----------------------------------------------------------------------------------

# The first open in a process runs in a new interpreter of the same module: the open of a new
# ":memory:" database or of a new file in `new_dir` (a name of its own each time), then later ones.
FIRST_OPEN = """
import os, sys, time
sys.path.insert(0, {module_dir!r})
import velmora_embedded as v
names = iter(range(1 << 30))
def target():
    return ":memory:" if {new_dir!r} is None else os.path.join({new_dir!r}, f"first-{{os.getpid()}}-{{next(names)}}.db")
took = []
for _ in range({later} + 1):
    path = target()
    start = time.perf_counter()
    opened = v.Commerce(path)
    took.append(time.perf_counter() - start)
    del opened
print(" ".join(str(t) for t in took))
"""


def first_and_later(module_dir, new_dir, repeats, later=5):
    """Medians of the first open in a fresh process and of the later opens in the same processes."""
    firsts, laters = [], []
    for _ in range(repeats):
        script = FIRST_OPEN.format(module_dir=module_dir, new_dir=new_dir, later=later)
        out = subprocess.run([sys.executable, "-c", script], check=True, capture_output=True, text=True).stdout.split()
        firsts.append(float(out[0]))
        laters.extend(float(t) for t in out[1:])
    return statistics.median(firsts), statistics.median(laters)


# The open figures of one module in a fresh process: the first new file of the process, the
# resident memory the process keeps once that file is closed again (above what it held before the
# open), later new files, later ":memory:" databases (after a first one) and reopens of a file.
OPEN_FIGURES = """
import gc, json, os, sys, time
sys.path.insert(0, {module_dir!r})
import velmora_embedded as v
def resident():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmRSS:"))
names = iter(range(1 << 30))
def new_file():
    return os.path.join({work_dir!r}, f"figures-{{os.getpid()}}-{{next(names)}}.db")
def took(path):
    start = time.perf_counter()
    opened = v.Commerce(path)
    elapsed = time.perf_counter() - start
    del opened
    gc.collect()
    return elapsed
gc.collect()
before = resident()
first = took(new_file())
kept = resident() - before
later = [took(new_file()) for _ in range({opens})]
memory = [took(":memory:") for _ in range({opens} + 1)][1:]
existing = new_file()
took(existing)
reopen = [took(existing) for _ in range({opens})]
print(json.dumps({{"first_file": first, "kept": kept, "later_file": later, "later_memory": memory,
                  "reopen": reopen}}))
"""


def open_figures(module_dir, work_dir, opens):
    """One fresh process's open figures: times in seconds (medians of the later opens), kept bytes."""
    os.makedirs(work_dir, exist_ok=True)
    script = OPEN_FIGURES.format(module_dir=module_dir, work_dir=work_dir, opens=opens)
    try:
        out = subprocess.run([sys.executable, "-c", script], check=True, capture_output=True, text=True).stdout
    finally:
        shutil.rmtree(work_dir, ignore_errors=True)
    figures = json.loads(out)
    return {k: statistics.median(x) if isinstance(x, list) else x for k, x in figures.items()}


OPEN_FIGURE_NAMES = (("later_memory", "a later :memory:"), ("first_file", "the first new file of a process"),
                     ("later_file", "a later new file"), ("reopen", "a reopen"))


def opening_against(workdir, other_dir, rounds, opens):
    """The open figures of this module and of the one in `other_dir`, a fresh process of each per
    round in alternating order; medians over the rounds, and their ratios."""
    module_dir = os.path.dirname(os.path.abspath(v.__file__))
    dirs = {"this": module_dir, "other": os.path.abspath(other_dir)}
    rounds_of = {side: [] for side in dirs}
    for r in range(rounds):
        for side in (("this", "other") if r % 2 == 0 else ("other", "this")):
            rounds_of[side].append(open_figures(dirs[side], os.path.join(workdir, f"side-{side}"), opens))
    med = {side: {k: statistics.median(f[k] for f in rounds_of[side]) for k in rounds_of[side][0]} for side in dirs}
    ms, mib = 1000, 1 << 20
    print(f"open: this build ({module_dir}) against {dirs['other']}; medians of {rounds} rounds, "
          f"each a fresh process of both, {opens} later opens of each kind")
    for key, name in OPEN_FIGURE_NAMES:
        print(f"  {name:<34}{med['this'][key] * ms:9.2f} ms  {med['other'][key] * ms:9.2f} ms  "
              f"ratio {med['this'][key] / med['other'][key]:5.2f}")
    print(f"  {'kept resident after its first file':<34}{med['this']['kept'] / mib:9.2f} MiB "
          f"{med['other']['kept'] / mib:9.2f} MiB  above {(med['this']['kept'] - med['other']['kept']) / mib:5.2f} MiB")


# The operations of one module that match `only` on the database at `path`, in a fresh process:
# the median cost of one call of each, in seconds.
OPERATION_FIGURES = """
import json, sys
sys.path.insert(0, {module_dir!r})
sys.path.insert(1, {bench_dir!r})
import scale
work = {workload}
ops = [op for op in work.ops if any(op.startswith(o) for o in {only!r})]
print(json.dumps({{op: work.measure(op, scale.calls_of(op, {calls})) for op in ops}}))
"""


def operations_against(paths, other_dir, only, calls, rounds, workload=None):
    """The operations matching `only` of this module and of the one in `other_dir`, each on its own
    copy of each prepared database (the two copies change alike, one round after another): per
    round and size a fresh process of each, in alternating order;
    medians over the rounds, and the median of the rounds' ratios (the two processes of a round run
    back to back, so other work on the machine slows both sides of a ratio alike)."""
    module_dir = os.path.dirname(os.path.abspath(v.__file__))
    dirs = {"this": module_dir, "other": os.path.abspath(other_dir)}
    bench_dir = os.path.dirname(os.path.abspath(__file__))
    # One copy of each database per side, made before the rounds: copying a large file between
    # the timed processes would leave its writes to the disk running under them.
    copies = {(size, side): f"{path}.{side}" for size, path in paths.items() for side in dirs}
    for (size, _), copy in copies.items():
        remove_db(copy)
        shutil.copyfile(paths[size], copy)
    cost = {}
    try:
        for r in range(rounds):
            for size in sorted(paths):
                for side in (("this", "other") if r % 2 == 0 else ("other", "this")):
                    path = copies[(size, side)]
                    made = (workload(path, size) if workload else f"scale.Workload({path!r}, {calls})")
                    script = OPERATION_FIGURES.format(module_dir=dirs[side], bench_dir=bench_dir,
                                                      workload=made, calls=calls, only=only)
                    out = subprocess.run([sys.executable, "-c", script], check=True, capture_output=True,
                                         text=True).stdout
                    for op, took in json.loads(out).items():
                        cost.setdefault((op, size, side), []).append(took)
    finally:
        for copy in copies.values():
            remove_db(copy)
    print(f"operations: this build ({module_dir}) against {dirs['other']}; median cost of one call (ms), "
          f"medians of {rounds} rounds, each a fresh process of both on its own copy, {calls} calls; "
          f"ratio the median of the rounds'")
    ops = sorted({op for op, _, _ in cost})
    width = max(len(op) for op in ops) + 2 if ops else 24
    for op in ops:
        for size in sorted(paths):
            this, other = cost[(op, size, "this")], cost[(op, size, "other")]
            ratio = statistics.median(t / o for t, o in zip(this, other))
            print(f"  {op:<{width}}{size:>8} rows {statistics.median(this) * 1000:9.4f} ms "
                  f"{statistics.median(other) * 1000:9.4f} ms  ratio {ratio:5.3f}")


def migrated_schema(path):
    db = sqlite3.connect(path)
    statements = [sql for (sql,) in db.execute(
        "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' ORDER BY rowid")]
    versions = db.execute("SELECT * FROM _migrations").fetchall()
    db.close()
    mem = sqlite3.connect(":memory:")
    disk = sqlite3.connect(path)
    disk.backup(mem)
    disk.close()
    image = bytearray(mem.serialize())
    mem.close()
    # The header still says WAL, which an image in memory cannot open: mark it rollback-journal.
    image[18] = image[19] = 1
    return statements, versions, image


def sqlite3_new(target, statements, versions):
    """sqlite3 making the engine's schema: its statements and the migration records, one transaction."""
    db = sqlite3.connect(target, isolation_level=None)
    for pragma in PRAGMAS:
        db.execute(pragma)
    db.execute("BEGIN IMMEDIATE")
    for sql in statements:
        # Virtual tables create their own shadow tables, which the list holds too.
        try:
            db.execute(sql)
        except sqlite3.OperationalError as e:
            if "already exists" not in str(e):
                raise
    if versions:
        db.executemany(f"INSERT INTO _migrations VALUES ({', '.join('?' * len(versions[0]))})", versions)
    db.execute("COMMIT")
    return db


# Any statement makes SQLite read and parse the schema; the engine's open has it parsed.
LOAD_SCHEMA = "SELECT COUNT(*) FROM sqlite_master"


def sqlite3_image(image):
    db = sqlite3.connect(":memory:", isolation_level=None)
    db.deserialize(bytes(image))
    for pragma in PRAGMAS:
        if "journal_mode" not in pragma:  # an image in memory keeps its memory journal
            db.execute(pragma)
    db.execute(LOAD_SCHEMA).fetchone()
    return db


def sqlite3_reopen(path):
    db = sqlite3.connect(path, isolation_level=None)
    for pragma in PRAGMAS:
        db.execute(pragma)
    db.execute(LOAD_SCHEMA).fetchone()
    return db


def timed(open_, close, repeats):
    """The median time of `open_()`; each handle is closed and gone before the next open."""
    took = []
    for _ in range(repeats):
        start = time.perf_counter()
        handle = open_()
        took.append(time.perf_counter() - start)
        close(handle)
        del handle
        gc.collect()
    return statistics.median(took)


def crowded_directory(workdir, name, others):
    """A directory holding a database of the engine's and `others` other empty files."""
    directory = os.path.join(workdir, name)
    os.makedirs(directory)
    for i in range(others):
        os.close(os.open(os.path.join(directory, f"other-{i}.db"), os.O_CREAT | os.O_WRONLY, 0o600))
    path = os.path.join(directory, "shop.db")
    v.Commerce(path)
    gc.collect()
    return path


def reopen_beside(workdir, repeats, few=10, many=100_000, memory=False):
    """Medians of a reopen beside `few` and beside `many` other files, and the median of the
    per-round ratios: the two are measured in turns so that other work slows both alike. With
    `memory`, a later ":memory:" open with TMPDIR at that directory in place of the reopen."""
    sparse = crowded_directory(workdir, "beside-few", few)
    crowded = crowded_directory(workdir, "beside-many", many)
    took_few, took_many, ratios = [], [], []
    tmpdir = os.environ.get("TMPDIR")
    for i in range(repeats):
        pair = {}
        for path in ((sparse, crowded) if i % 2 == 0 else (crowded, sparse)):
            if memory:
                os.environ["TMPDIR"] = os.path.dirname(path)
            start = time.perf_counter()
            opened = v.Commerce(":memory:" if memory else path)
            pair[path] = time.perf_counter() - start
            del opened
            gc.collect()
        took_few.append(pair[sparse])
        took_many.append(pair[crowded])
        ratios.append(pair[crowded] / pair[sparse])
    if tmpdir is None:
        os.environ.pop("TMPDIR", None)
    else:
        os.environ["TMPDIR"] = tmpdir
    shutil.rmtree(os.path.dirname(crowded))
    shutil.rmtree(os.path.dirname(sparse))
    return statistics.median(took_few), statistics.median(took_many), statistics.median(ratios)


def opening(workdir, repeats):
    module_dir = os.path.dirname(os.path.abspath(v.__file__))
    first_memory, later_memory = first_and_later(module_dir, None, repeats)
    fresh_dir = os.path.join(workdir, "first-opens")
    os.makedirs(fresh_dir, exist_ok=True)
    first_file, later_file = first_and_later(module_dir, fresh_dir, repeats)
    shutil.rmtree(fresh_dir)

    counter = itertools.count()

    def fresh_path():
        path = os.path.join(workdir, f"open-{next(counter)}.db")
        remove_db(path)
        return path

    def release(_commerce):
        pass  # a Commerce closes its database when the last reference goes

    def drop(db):
        db.close()

    new_file = timed(lambda: v.Commerce(fresh_path()), release, repeats)
    existing = fresh_path()
    v.Commerce(existing)
    gc.collect()
    reopen = timed(lambda: v.Commerce(existing), release, repeats)
    statements, versions, image = migrated_schema(existing)
    plain_memory = timed(lambda: sqlite3_new(":memory:", statements, versions), drop, repeats)
    plain_image = timed(lambda: sqlite3_image(image), drop, repeats)
    plain_file = timed(lambda: sqlite3_new(fresh_path(), statements, versions), drop, repeats)
    plain_reopen = timed(lambda: sqlite3_reopen(existing), drop, repeats)
    beside_few, beside_many, beside_ratio = reopen_beside(workdir, repeats)
    memory_few, memory_many, memory_ratio = reopen_beside(workdir, repeats, memory=True)

    ms = 1000
    print(f"open: median of {repeats} (ms); sqlite3 with the engine's pragmas beside each")
    print(f"  new :memory:, first in a process  {first_memory * ms:9.2f}   "
          f"sqlite3 schema statements {plain_memory * ms:8.2f}  image copy {plain_image * ms:6.2f}")
    print(f"  new :memory:, later               {later_memory * ms:9.2f}   "
          f"ratio to sqlite3 statements {later_memory / plain_memory:6.2f}")
    print(f"  new file, first in a process      {first_file * ms:9.2f}   "
          f"new file, later in it     {later_file * ms:8.2f}")
    print(f"  new file                          {new_file * ms:9.2f}   "
          f"sqlite3 schema statements {plain_file * ms:8.2f}  ratio {new_file / plain_file:6.2f}")
    print(f"  reopen                            {reopen * ms:9.2f}   "
          f"sqlite3 reopen            {plain_reopen * ms:8.2f}  ratio {reopen / plain_reopen:6.2f}")
    print(f"  reopen beside 100,000 other files {beside_many * ms:9.2f}   "
          f"beside 10                 {beside_few * ms:8.2f}  ratio {beside_ratio:6.2f} (at most 1.2)")
    print(f"  later :memory:, 100,000 in TMPDIR {memory_many * ms:9.2f}   with 10 in TMPDIR {memory_few * ms:16.2f}  ratio {memory_ratio:6.2f} (at most 1.2)")
    print(f"  first open / later open in a process: :memory: {first_memory / later_memory:6.2f}   "
          f"new file {first_file / later_file:6.2f}")
    kept = statistics.median(open_figures(module_dir, os.path.join(workdir, "kept"), 1)["kept"]
                             for _ in range(repeats))
    print(f"  resident memory kept after the first new file of a process {kept / (1 << 20):6.2f} MiB")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default="1000,10000,100000", help="rows of each domain (default 1000,10000,100000)")
    parser.add_argument("--calls", type=int, default=100,
                        help="timed calls of a keyed operation per round (default 100)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds; medians count (default 3)")
    parser.add_argument("--opens", type=int, default=10, help="opens of each kind (default 10)")
    parser.add_argument("--only", default="", help="comma-separated operation prefixes to measure (default all)")
    parser.add_argument("--skip-open", action="store_true", help="leave out the open figures")
    parser.add_argument("--skip-scale", action="store_true", help="leave out the scale figures")
    parser.add_argument("--skip-reports", action="store_true", help="leave out the report figures")
    parser.add_argument("--keep", default=None, help="keep and reuse the prepared databases in this directory")
    parser.add_argument("--dir", default=None, help="where the working files go (default: a temporary directory)")
    parser.add_argument("--against", default=None, metavar="MODULE_DIR",
                        help="the open figures and the operations of --only, side by side with the module "
                             "built in MODULE_DIR")
    args = parser.parse_args()
    sizes = sorted(int(s) for s in args.sizes.split(","))
    only = [o for o in args.only.split(",") if o]

    with tempfile.TemporaryDirectory(dir=args.dir, prefix="velmora_scale_") as tmp:
        if args.against:
            if not args.skip_open:
                opening_against(tmp, args.against, args.rounds, args.opens)
            if only and any(not o.startswith(REPORT_PREFIXES) for o in only):
                operations_against(prepare(tmp, sizes, args.keep), args.against, only, args.calls, args.rounds)
            if only and any(o.startswith(REPORT_PREFIXES) for o in only):
                reports, window = prepare_reports(tmp, sizes, args.keep)
                operations_against({s: p for s, (p, _) in reports.items()}, args.against, only, args.calls,
                                   args.rounds,
                                   workload=lambda path, size: f"scale.ReportWorkload({path!r}, "
                                                               f"{reports[size][1]!r}, {window!r})")
            return
        if not args.skip_scale and (not only or any(not o.startswith(REPORT_PREFIXES) for o in only)):
            scale(prepare(tmp, sizes, args.keep), args.calls, args.rounds, only)
        if not args.skip_reports and (not only or any(names_reports(o) for o in only)):
            reports, window = prepare_reports(tmp, sizes, args.keep)
            scale({s: p for s, (p, _) in reports.items()}, args.calls, args.rounds, only,
                  make=lambda copy, size: ReportWorkload(copy, reports[size][1], window),
                  title=f"customers and orders, {window} of them in the window")
        if not args.skip_open:
            opening(tmp, args.opens)


if __name__ == "__main__":
    main()
