"""Files written by other hands and other versions open and keep working: a file built by running
the released migration texts with sqlite3 (as an older program did), and a file that the program
wrote while it carried edited copies of 45 of those texts. Both gain the later migrations and then
take an order, a cart checkout and a search. A file whose history holds a text changed by one
byte is refused and left as it was."""
import gzip
import hashlib
import pathlib
import re
import shutil
import sqlite3

import pytest

import velmora_embedded as ve
from embeddings_support import KEY, fake  # noqa: F401  the fake embeddings service, a fixture

PREFIX = "Failed to initialize commerce: "
MIGRATIONS = sorted((pathlib.Path(__file__).parents[2] / "src" / "db" / "migrations").glob("*.sql"))
RELEASED = 66
# The runner's own statement, byte for byte.
CREATE_MIGRATIONS = """CREATE TABLE IF NOT EXISTS _migrations (
            id INTEGER PRIMARY KEY,
            name TEXT NOT NULL UNIQUE,
            checksum TEXT,
            applied_at TEXT NOT NULL DEFAULT (datetime('now'))
        )"""
# A file the program wrote with the edited copies: a customer, a kettle and an order for two.
INTERIM = pathlib.Path(__file__).with_name("data") / "interim_schema.db.gz"


def has_fts5(db):
    return db.execute("SELECT sqlite_compileoption_used('ENABLE_FTS5')").fetchone() == (1,)


def build_released_file(path, change=None):
    """Runs the released texts with sqlite3 the way the runner does, each in its own transaction
    with its `_migrations` row; `change` may replace one text (name -> text) beforehand."""
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA foreign_keys = ON")
    db.execute(CREATE_MIGRATIONS)
    fts5 = has_fts5(db)
    for file in MIGRATIONS[:RELEASED]:
        name = file.stem
        if name == "028_bm25_search" and not fts5:
            continue
        text = (change or {}).get(name, file.read_bytes())
        checksum = hashlib.sha256(text).hexdigest()
        db.executescript("BEGIN DEFERRED;\n" + text.decode() +
                         f"\nINSERT INTO _migrations (name, checksum) VALUES ('{name}', '{checksum}');\nCOMMIT;")
    db.close()


def unpack_interim(path):
    with gzip.open(INTERIM) as packed, open(path, "wb") as out:
        shutil.copyfileobj(packed, out)


def migration_rows(path):
    with sqlite3.connect(path) as db:
        return db.execute("SELECT id, name, checksum, applied_at FROM _migrations ORDER BY id").fetchall()


def indexes_and_triggers(path):
    """Every index and trigger by name with its text, white space folded."""
    with sqlite3.connect(path) as db:
        rows = db.execute("SELECT type, name, sql FROM sqlite_master WHERE type IN ('index', 'trigger') "
                          "AND sql IS NOT NULL").fetchall()
    return {(kind, name): re.sub(r"\s+", " ", sql.replace("IF NOT EXISTS ", "")) for kind, name, sql in rows}


def pages_digest(path):
    """The file past its 100-byte header: the connection setup switches a file to WAL (header bytes
    18 and 19, with the change counter) before the history is read; everything else stays."""
    return hashlib.sha256(pathlib.Path(path).read_bytes()[100:]).hexdigest()


def expect_later_migrations_applied(before, after):
    """The recorded rows stay exactly as they were; each later migration adds one row, in order."""
    assert after[:len(before)] == before
    later = [name for _, name, _, _ in after[len(before):]]
    assert later == [f.stem for f in MIGRATIONS[RELEASED:]]
    for (_, _, checksum, _), file in zip(after[len(before):], MIGRATIONS[RELEASED:]):
        assert checksum == hashlib.sha256(file.read_bytes()).hexdigest()


def take_an_order_a_checkout_and_a_search(path):
    """Runs against the fake embeddings service of the calling test."""
    commerce = ve.Commerce(path)
    customer = commerce.customers.create("grace@example.com", "Grace", "Hopper")
    kettle = commerce.products.create("Enamel Kettle", description="stovetop")
    commerce.inventory.create_item("ENAMEL-1", "Enamel Kettle", initial_quantity=5)
    commerce.orders.create(customer.id, [ve.CreateOrderItemInput("ENAMEL-1", "Enamel Kettle", 2, 30.0)])
    assert commerce.inventory.get_stock("ENAMEL-1").total_allocated == 2

    cart = commerce.carts.create(customer_id=customer.id, customer_email="grace@example.com")
    commerce.carts.add_item(cart.id, ve.AddCartItemInput("ENAMEL-1", "Enamel Kettle", 1, 30.0))
    commerce.carts.set_shipping_address(cart.id, ve.CartAddress(
        first_name="Grace", last_name="Hopper", line1="1 Main St", city="Springfield", postal_code="62701",
        country="US", state="IL"))
    checkout = commerce.carts.complete(cart.id)
    assert commerce.orders.get(checkout.order_id).customer_id == customer.id
    assert commerce.inventory.get_stock("ENAMEL-1").total_allocated == 3

    search = commerce.vector(KEY)
    search.index_product(kettle.id)
    assert [r.name for r in search.search_products("stovetop")][0] == "Enamel Kettle"
    # A searched column changed: the search row follows it.
    with sqlite3.connect(path) as db:
        db.execute("UPDATE products SET description = 'induction' WHERE id = ?", (kettle.id,))
    hits = {r.name: r.score for r in search.search_products("induction")}
    assert hits["Enamel Kettle"] == 1.0
    return commerce


def test_a_file_built_from_the_released_texts_gains_the_later_migrations_and_works(tmp_path, fake):
    path = str(tmp_path / "released.db")
    build_released_file(path)
    before = migration_rows(path)
    take_an_order_a_checkout_and_a_search(path)
    expect_later_migrations_applied(before, migration_rows(path))
    # The schema is the one a new database gets.
    ve.Commerce(str(tmp_path / "new.db"))
    assert indexes_and_triggers(path) == indexes_and_triggers(str(tmp_path / "new.db"))


def test_a_file_written_with_the_interim_texts_keeps_its_history_and_works(tmp_path, fake):
    path = str(tmp_path / "interim.db")
    unpack_interim(path)
    before = migration_rows(path)
    released = {f.stem: hashlib.sha256(f.read_bytes()).hexdigest() for f in MIGRATIONS[:RELEASED]}
    assert sum(checksum != released[name] for _, name, checksum, _ in before) == 45
    commerce = take_an_order_a_checkout_and_a_search(path)
    expect_later_migrations_applied(before, migration_rows(path))
    # The order it held before is still there beside the two new ones.
    assert len(commerce.orders.list()) == 3
    ve.Commerce(str(tmp_path / "new.db"))
    assert indexes_and_triggers(path) == indexes_and_triggers(str(tmp_path / "new.db"))
    # Opening it again verifies the same history and changes nothing.
    after = migration_rows(path)
    ve.Commerce(path)
    assert migration_rows(path) == after


def one_byte_changed(tmp_path):
    text = MIGRATIONS[2].read_bytes()
    changed = text.replace(b"-- Returns", b"-- returns", 1)
    assert len(changed) == len(text) and changed != text
    path = str(tmp_path / "edited.db")
    build_released_file(path, {"003_returns": changed})
    return path, "003_returns", hashlib.sha256(text).hexdigest(), hashlib.sha256(changed).hexdigest()


def interim_checksum_of_another_migration(tmp_path):
    """A checksum the interim texts gave 001, recorded for 002: accepted for 001 alone."""
    unpack_interim(str(tmp_path / "interim.db"))
    with sqlite3.connect(str(tmp_path / "interim.db")) as db:
        (interim_001,) = db.execute("SELECT checksum FROM _migrations WHERE name = '001_initial_schema'").fetchone()
    path = str(tmp_path / "mixed.db")
    build_released_file(path)
    with sqlite3.connect(path) as db:
        db.execute("UPDATE _migrations SET checksum = ? WHERE name = '002_inventory'", (interim_001,))
    return path, "002_inventory", hashlib.sha256(MIGRATIONS[1].read_bytes()).hexdigest(), interim_001


@pytest.mark.parametrize("make", [one_byte_changed, interim_checksum_of_another_migration])
def test_a_history_with_another_text_is_refused_and_left_untouched(tmp_path, make):
    path, name, expected, found = make(tmp_path)
    digest = pages_digest(path)
    files = sorted(p.name for p in tmp_path.iterdir())
    with pytest.raises(RuntimeError) as raised:
        ve.Commerce(path)
    assert str(raised.value) == (f"{PREFIX}Database error: Migration failed: migration checksum mismatch for "
                                 f"{name}: expected {expected}, found {found}")
    assert pages_digest(path) == digest
    assert sorted(p.name for p in tmp_path.iterdir() if not p.name.endswith(("-wal", "-shm"))) == files
