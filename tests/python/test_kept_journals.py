"""Journals beside a database in a rollback journal, and a group member's open that may not write.
A file that merely begins as a journal SQLite kept at a commit does (zeros over its header, then
something that is not zeros: a file-system image, a disc image, a file preallocated and first
written further in) is refused and left byte for byte, since the switch to a log would write over
it and delete it; the journals SQLite itself keeps (in persist mode, after a spilled cache, in
exclusive locking mode, with header copies under psow=0, cut by a journal size limit) open with
every row. A hot journal beside an emptied database is refused however the database is named, a
begun journal beside no database is refused before anything is made, and a member of a group
that may not write the database's companions, or is not in the database file's group at all, is
told so at the open and what its owner does about it."""
import gzip
import itertools
import os
import pathlib
import pwd
import shutil
import sqlite3
import stat
import struct

import pytest

import velmora_embedded as ve

from file_layer_support import finish, leftover_log, sh
from test_migration_history import INTERIM, migration_rows
from test_opening_leftovers import PREFIX, digest, start
from test_other_users import OPENS, OTHER, VICTIM, open_and_write, run_as_printed_by, state, status, stored_skus
from test_other_users import module_dir, party, tmp_path  # noqa: F401 (the fixtures the parties start through)
from test_paths_judged_whole import directory_of
from test_renamers_judged import (JOURNAL_MAGIC, KILLED_IN_A_TRANSACTION, NOGROUP, directory_of_group,
                                  journal_begun, kept_at_commit, refusal)

root_only = pytest.mark.skipif(os.geteuid() != 0, reason="only root runs each party as a user of its own")

KIB = 1024
INSERT = "INSERT INTO inventory_items (sku, name) VALUES (?, 'Widget')"


def opened_and_written(name, rows):
    """This process's open of `name`, writing an item for each of `rows`: "written", or the text of
    what failed, at the open or at a write."""
    try:
        commerce = ve.Commerce(name)
        for sku in rows:
            commerce.inventory.create_item(sku, "Widget", None, None, 4.0)
    except RuntimeError as error:
        return str(error)
    return "written"


def engine_database(name):
    """A database the engine made at `name`, with the row "EARLIER", closed."""
    assert opened_and_written(name, ["EARLIER"]) == "written"


def in_a_rollback_journal(name):
    with sqlite3.connect(name) as db:
        mode = db.execute("PRAGMA journal_mode").fetchone()
    db.close()
    return mode == ("delete",)


# ---- files that begin as images do ---------------------------------------------------------

def unrelated_file_refusal(name):
    return refusal(name, f"{name}-journal begins as a journal SQLite kept at a commit, but nothing in it ties it to "
                         f"this database, and it cannot be told from another file of this user's: move it away if "
                         f"it is one (it is left as it was), else remove it")


def a_migrated_older_file(name):
    # A file an earlier version wrote, in a rollback journal as SQLite makes files; the engine's
    # open takes it into a log and adds the later migrations.
    with gzip.open(INTERIM) as packed, open(name, "wb") as out:
        shutil.copyfileobj(packed, out)
    assert in_a_rollback_journal(name)


def an_engine_database_a_script_took_into_a_rollback_journal(name):
    engine_database(name)
    with sqlite3.connect(name) as db:
        assert db.execute("PRAGMA journal_mode = DELETE").fetchone() == ("delete",)
    db.close()
    assert in_a_rollback_journal(name)


def an_empty_file(name):
    # SQLite takes it for a new database, and deletes a journal beside it whose first byte is 0
    # without opening it.
    open(name, "wb").close()


DATABASES = {
    "a-migrated-older-file": a_migrated_older_file,
    "an-engine-database-in-delete-mode": an_engine_database_a_script_took_into_a_rollback_journal,
    "an-empty-file": an_empty_file,
}

# What follows the zeros: a superblock, a partition table, a file's first written block; no zero
# byte in it, so its first word after any power of two of zeros is a "page number".
WRITTEN = bytes(1 + (i * 131 + 7) % 255 for i in range(12 * KIB))
# A file-system image (1 KiB of zeros before its superblock), a file preallocated and first
# written at 4 KiB or 64 KiB, a disc image (32 KiB of zeros).
ZEROS = [1 * KIB, 4 * KIB, 32 * KIB, 64 * KIB]


@pytest.mark.parametrize("zeros", ZEROS, ids=[f"{n // KIB}k-of-zeros" for n in ZEROS])
@pytest.mark.parametrize("database", list(DATABASES))
def test_a_file_beginning_as_an_image_does_beside_a_database_in_a_rollback_journal_is_refused_and_left_as_it_was(
        tmp_path, database, zeros):
    # The owner's own image came to lie under the journal's name. Zeros over a kept journal's
    # header and up to a sector's end, then a word that is not 0, is what any such file shows:
    # nothing in it is page 1 of this database where SQLite would have put it. Taking it for
    # SQLite's own would have SQLite's switch to a log write over it and delete it. Refused, it
    # keeps its bytes, mode and owner, and the database its bytes; moved away, as the refusal
    # says, it is still the image, and the database opens.
    name = str(tmp_path / "shop.db")
    DATABASES[database](name)
    journal = name + "-journal"
    with open(journal, "wb") as f:
        f.write(bytes(zeros) + WRITTEN)
    os.chmod(journal, 0o600)
    image, database_bytes = status(journal), digest(name)
    rows = migration_rows(name) if database == "a-migrated-older-file" else None
    answer = opened_and_written(name, ["AFTER"])
    assert (answer, status(journal), digest(name)) == (unrelated_file_refusal(name), image, database_bytes)
    os.rename(journal, tmp_path / "image")
    assert status(str(tmp_path / "image")) == image
    assert opened_and_written(name, ["AFTER"]) == "written"
    assert "AFTER" in stored_skus(name)
    if rows is not None:
        assert len(migration_rows(name)) > len(rows)


# ---- journals SQLite kept at a commit -------------------------------------------------------

def journal_of(name):
    return pathlib.Path(name + "-journal").read_bytes()


def page_number_at(content, at):
    (page,) = struct.unpack(">I", content[at:at + 4])
    return page


def written_in_persist_mode(name, rows, *statements, in_one_transaction=False, uri=None):
    """Writes `rows` into the database at `name` in persist mode after `statements` (pragmas, a
    CREATE), each row a transaction of its own or all in one; through the URI `uri` where given."""
    db = sqlite3.connect(uri or name, uri=uri is not None, isolation_level=None)
    assert db.execute("PRAGMA journal_mode = PERSIST").fetchone() == ("persist",)
    for statement in statements:
        db.execute(statement)
    if in_one_transaction:
        db.execute("BEGIN")
    for sku in rows:
        db.execute(INSERT, (sku,))
    if in_one_transaction:
        db.execute("COMMIT")
    db.close()
    return rows


def persist_after_inserts(name):
    rows = written_in_persist_mode(name, [f"KEPT-{n}" for n in range(5)])
    content = journal_of(name)
    # The last transaction journaled a table's page before page 1, whose change counter it bumps
    # at the commit: the first record after the header is not page 1's.
    assert kept_at_commit(name) and page_number_at(content, 512) not in (0, 1)
    return rows


def persist_after_a_create(name):
    rows = written_in_persist_mode(name, [f"KEPT-{n}" for n in range(3)], "CREATE TABLE notes (body TEXT)")
    assert kept_at_commit(name)
    return rows


def persist_spilled_cache(name):
    rows = written_in_persist_mode(name, [f"KEPT-{n}" for n in range(300)], "PRAGMA cache_size = 1",
                                   in_one_transaction=True)
    content = journal_of(name)
    # Each spill synced the journal and began a new header after it; only the first is zeroed.
    assert kept_at_commit(name)
    assert [at for at in range(512, len(content), 512) if content[at:at + 8] == JOURNAL_MAGIC] != []
    return rows


# A program holding the database at `path` in exclusive locking mode, in a rollback journal: each
# commit zeroes the journal's header and keeps the file while the connection lives (a close would
# delete it). Killed between transactions, it leaves the journal so.
EXCLUSIVE_WRITER = """
import os, sqlite3
db = sqlite3.connect({path!r}, isolation_level=None)
assert db.execute("PRAGMA journal_mode = DELETE").fetchone() == ("delete",)
assert db.execute("PRAGMA locking_mode = EXCLUSIVE").fetchone() == ("exclusive",)
for sku in {rows!r}:
    db.execute({insert!r}, (sku,))
print("ready", flush=True)
os._exit(0)
"""


def exclusive_locking_mode(name):
    rows = [f"KEPT-{n}" for n in range(3)]
    assert start(EXCLUSIVE_WRITER.format(path=name, rows=rows, insert=INSERT)).wait() == 0
    assert kept_at_commit(name) and in_a_rollback_journal(name)
    return rows


# The same program, on rows on several pages of the table written before: in one session, a small
# first transaction, then one that changes those rows (`later`) and nothing on page 1. SQLite bumps
# the change counter on page 1 once a session, so the journal it keeps holds no record of page 1,
# the later transaction's records over the first's.
EXCLUSIVE_LATER_TRANSACTION = """
import os, sqlite3
db = sqlite3.connect({path!r}, isolation_level=None)
assert db.execute("PRAGMA journal_mode = DELETE").fetchone() == ("delete",)
db.execute("BEGIN")
for sku in {rows!r}:
    db.execute({insert!r}, (sku,))
db.execute("COMMIT")
assert db.execute("PRAGMA locking_mode = EXCLUSIVE").fetchone() == ("exclusive",)
db.execute({insert!r}, ("KEPT-FIRST",))
for statement in {later!r}:
    db.execute(statement)
print("ready", flush=True)
os._exit(0)
"""


def kept_by_a_later_transaction(name, rows, later):
    """The journal the program keeps beside `name` after writing `rows` and then, in exclusive
    locking mode, running the statements `later`."""
    assert start(EXCLUSIVE_LATER_TRANSACTION.format(path=name, rows=rows, insert=INSERT, later=later)).wait() == 0
    assert kept_at_commit(name) and in_a_rollback_journal(name)
    return journal_of(name)


def exclusive_locking_mode_a_later_transaction(name):
    rows = [f"KEPT-{n}-{'x' * 200}" for n in range(300)]
    content = kept_by_a_later_transaction(
        name, rows, ["UPDATE inventory_items SET unit_of_measure = 'PC' WHERE sku LIKE 'KEPT-%'"])
    numbers = [page_number_at(content, at) for at in range(512, len(content) - 4, 4104)]
    assert 1 not in numbers and len(numbers) >= 3
    return [*rows, "KEPT-FIRST"]


def exclusive_locking_mode_a_later_transaction_spilled_after_one_record(name):
    # The later transaction changes two rows on pages far apart through a cache of one page: the
    # first row's page spills as the second's is read, so SQLite syncs the journal after that one
    # record and writes a header of a new nonce at the next sector boundary, then the second
    # row's record, which carries that nonce.
    rows = [f"KEPT-{n}-{'x' * 200}" for n in range(300)]
    content = kept_by_a_later_transaction(name, rows, [
        "PRAGMA cache_size = 1",
        f"UPDATE inventory_items SET unit_of_measure = 'PC' WHERE sku IN ('{rows[0]}', '{rows[-1]}')"])
    boundary = (512 + 4104 + 511) // 512 * 512
    assert page_number_at(content, 512) != 1 and content[boundary:boundary + 8] == JOURNAL_MAGIC
    assert page_number_at(content, boundary + 512) not in (0, 1)
    return [*rows, "KEPT-FIRST"]


def journal_size_limit_cutting_off_page_one(name):
    # Room for the header's sector and two whole records: page 1's, written at the commit after
    # the table's pages, is cut off.
    limit = 512 + 2 * (4096 + 8) + 100
    rows = written_in_persist_mode(name, [f"KEPT-{n}-{'x' * 200}" for n in range(60)],
                                   f"PRAGMA journal_size_limit = {limit}", in_one_transaction=True)
    content = journal_of(name)
    assert len(content) == limit and kept_at_commit(name)
    assert 1 not in [page_number_at(content, at) for at in (512, 512 + 4104, 512 + 2 * 4104)]
    return rows


def psow_0_with_1024_byte_pages(name):
    with sqlite3.connect(name, isolation_level=None) as db:
        assert db.execute("PRAGMA journal_mode = DELETE").fetchone() == ("delete",)
        db.execute("PRAGMA page_size = 1024")
        db.execute("VACUUM")
        assert db.execute("PRAGMA page_size").fetchone() == (1024,)
    db.close()
    rows = written_in_persist_mode(name, [f"KEPT-{n}" for n in range(3)], uri="file:" + name + "?psow=0")
    content = journal_of(name)
    # Without power-safe overwrite the header's sector is 4,096 bytes, which SQLite fills with
    # copies of the header, a page (1,024 bytes) at a time; the commit zeroes the first's 28 bytes.
    copy = content[1024:2048]
    assert content[:28] == bytes(28) and content[28:1024] == copy[28:] and content[1024:4096] == copy * 3
    assert struct.unpack(">II", copy[20:28]) == (4096, 1024)
    assert page_number_at(content, 4096) != 0
    return rows


def journal_size_limit_100(name):
    rows = written_in_persist_mode(name, [f"KEPT-{n}" for n in range(3)], "PRAGMA journal_size_limit = 100")
    # Cut at each commit to the limit, its header zeroed: nothing but zeros is left.
    assert journal_of(name) == bytes(100)
    return rows


KEPT_BY = {
    "persist-after-inserts": persist_after_inserts,
    "persist-after-a-create": persist_after_a_create,
    "persist-spilled-cache": persist_spilled_cache,
    "exclusive-locking-mode": exclusive_locking_mode,
    "exclusive-locking-mode-a-later-transaction": exclusive_locking_mode_a_later_transaction,
    "exclusive-locking-mode-a-later-transaction-spilled-after-one-record":
        exclusive_locking_mode_a_later_transaction_spilled_after_one_record,
    "psow-0-with-1024-byte-pages": psow_0_with_1024_byte_pages,
    "journal-size-limit-100": journal_size_limit_100,
    "journal-size-limit-cutting-off-page-one": journal_size_limit_cutting_off_page_one,
}


@pytest.mark.parametrize("kept_by", list(KEPT_BY))
def test_a_journal_sqlite_kept_at_a_commit_opens_with_every_row(tmp_path, kept_by):
    # A program of the owner's (Python's sqlite3) used the engine's database in a rollback
    # journal, and SQLite kept the journal at its last commit, in whatever shape its settings
    # give it. No hot journal: the engine's opens take it as SQLite's own, and every row is there.
    name = str(tmp_path / "shop.db")
    engine_database(name)
    rows = KEPT_BY[kept_by](name)
    assert opened_and_written(name, ["AFTER"]) == "written"
    assert opened_and_written(name, ["AGAIN"]) == "written"
    assert stored_skus(name) == {"EARLIER", "AFTER", "AGAIN", *rows}


# ---- every state SQLite's pager leaves ----------------------------------------------------

# A program of the owner's on the engine's database, which holds a table of the program's on many
# pages (`pager_database`), writes in persist mode, holds the database in exclusive locking mode,
# or both (`LOCKING`), running `steps`. Killed where it stands (a close in exclusive locking mode
# would delete the journal), it leaves what its last transaction ended with: a journal whose
# header SQLite zeroed at a COMMIT, at a ROLLBACK, after savepoints, after spills of a small
# cache, over the records of earlier transactions.
PAGER_WRITER = """
import os, sqlite3
db = sqlite3.connect({uri!r}, uri=True, isolation_level=None)
journal_mode, exclusive = {locking!r}
assert db.execute(f"PRAGMA journal_mode = {{journal_mode}}").fetchone() == (journal_mode.lower(),)
if exclusive:
    assert db.execute("PRAGMA locking_mode = EXCLUSIVE").fetchone() == ("exclusive",)
for statement in {steps!r}:
    db.execute(statement)
print("ready", flush=True)
os._exit(0)
"""

# The journal mode and whether the database is held in exclusive locking mode: in each, SQLite
# keeps the journal at the end of a transaction, its header zeroed.
LOCKING = {"persist": ("PERSIST", False), "exclusive": ("DELETE", True), "persist-exclusive": ("PERSIST", True)}

ONE_ROW = "UPDATE notes SET body = 'no' WHERE rowid = 1"
EVERY_ROW = "UPDATE notes SET body = body || 'y'"
SMALL_CACHE = "PRAGMA cache_size = 2"

# `{limit}`: room for the header's sector and `records` records.
PAGER_STEPS = {
    "commit-of-one-row": [ONE_ROW],
    "rollback-of-one-page": ["BEGIN", ONE_ROW, "ROLLBACK"],
    "rollback-of-many-pages": ["BEGIN", EVERY_ROW, "ROLLBACK"],
    "rollback-after-spills": [SMALL_CACHE, "BEGIN", EVERY_ROW, "ROLLBACK"],
    "commit-after-spills": [SMALL_CACHE, "BEGIN", EVERY_ROW, "COMMIT"],
    "savepoint-rolled-back-in-a-commit": ["BEGIN", "SAVEPOINT s", ONE_ROW, "ROLLBACK TO s", "RELEASE s", "COMMIT"],
    "savepoint-rolled-back-after-many-pages": ["BEGIN", EVERY_ROW, "SAVEPOINT s", ONE_ROW, "ROLLBACK TO s",
                                               "RELEASE s", "COMMIT"],
    "savepoint-released": ["SAVEPOINT s", ONE_ROW, "RELEASE s"],
    "commit-of-one-row-after-a-large-one": [EVERY_ROW, ONE_ROW],
    "rollback-after-a-large-commit": [EVERY_ROW, "BEGIN", ONE_ROW, "ROLLBACK"],
    "several-transactions": [ONE_ROW, "UPDATE notes SET body = 'b' WHERE rowid = 60", EVERY_ROW,
                             "UPDATE notes SET body = 'c' WHERE rowid = 100"],
    "size-limit-of-three-records-and-a-half": ["PRAGMA journal_size_limit = {limit}", EVERY_ROW, ONE_ROW],
    "size-limit-of-a-record-and-a-half": ["PRAGMA journal_size_limit = {limit}", EVERY_ROW, ONE_ROW],
    # Far longer than any journal of the database: each commit looks at the size and cuts nothing.
    "size-limit-that-cuts-nothing": [f"PRAGMA journal_size_limit = {64 * 1024 * KIB}", EVERY_ROW, ONE_ROW],
    "delete-of-many-rows": ["DELETE FROM notes WHERE rowid > 10"],
    "rollback-after-a-delete": ["DELETE FROM notes WHERE rowid > 10", "BEGIN", ONE_ROW, "ROLLBACK"],
    "insert": ["INSERT INTO notes VALUES ('new')"],
    "create": ["CREATE TABLE more (y)"],
}
RECORDS_LEFT = {"size-limit-of-three-records-and-a-half": 3.5, "size-limit-of-a-record-and-a-half": 1.5}

PAGE_SIZES = [512, 1024, 4096, 16384, 32768, 65536]
# Power-safe overwrite (the default: a 512-byte header sector) or not (a 4,096-byte one, filled
# with copies of the header where pages are smaller); auto-vacuum moves pages and cuts the file
# at a commit, so that records of pages past its end stay in the journal.
PAGER_SETTINGS = {"default": ([], ""), "psow-0": ([], "?psow=0"), "auto-vacuum": (["PRAGMA auto_vacuum = FULL"], "")}


@pytest.fixture(scope="session")
def pager_database(tmp_path_factory):
    """The engine's database with the program's table, of a page size and settings, copied to a
    name: made once a session for each (its page size set through a VACUUM in a journal SQLite
    deletes)."""
    made = {}

    def copied(name, page, settings):
        if (page, settings) not in made:
            original = str(tmp_path_factory.mktemp("pager") / "shop.db")
            engine_database(original)
            db = sqlite3.connect(original, isolation_level=None)
            assert db.execute("PRAGMA journal_mode = DELETE").fetchone() == ("delete",)
            db.execute("PRAGMA synchronous = OFF")
            for statement in PAGER_SETTINGS[settings][0]:
                db.execute(statement)
            db.execute(f"PRAGMA page_size = {page}")
            db.execute("VACUUM")
            assert db.execute("PRAGMA page_size").fetchone() == (page,)
            db.execute("CREATE TABLE notes (body TEXT)")
            db.execute("BEGIN")
            db.executemany("INSERT INTO notes VALUES (?)", ((f"note-{n}-" + "n" * 300,) for n in range(120)))
            db.execute("COMMIT")
            db.close()
            made[page, settings] = original
        shutil.copyfile(made[page, settings], name)
        os.chmod(name, 0o600)

    return copied


def notes_and_items(name):
    """Every row of the program's table and of the engine's items, as plain SQLite reads them,
    once the database passes its integrity check."""
    db = sqlite3.connect(name)
    try:
        assert db.execute("PRAGMA integrity_check").fetchone() == ("ok",)
        return (db.execute("SELECT rowid, body FROM notes ORDER BY rowid").fetchall(),
                db.execute("SELECT sku FROM inventory_items ORDER BY sku").fetchall())
    finally:
        db.close()


def journal_left_by_the_pager(name, page, locking, steps, settings):
    """The journal the program leaves beside `name` (a copy of `pager_database`'s), its header
    zeroed."""
    sector = 4096 if settings == "psow-0" else 512
    limit = sector + int((page + 8) * RECORDS_LEFT.get(steps, 0))
    script = PAGER_WRITER.format(uri="file:" + name + PAGER_SETTINGS[settings][1], locking=LOCKING[locking],
                                 steps=[s.format(limit=limit) for s in PAGER_STEPS[steps]])
    assert start(script).wait() == 0
    journal = journal_of(name)
    assert journal[:28] == bytes(28) and len(journal) > 28
    return journal


# In exclusive locking mode SQLite bumps page 1's change counter once a session, so a later
# transaction that changed one page journals that page alone. Where nothing after its record
# ties the journal, SQLite left it untied: a size limit cut it within the next record, leaving
# nothing of an earlier transaction's after it; or, where the table is two pages of 32 KiB, the
# transaction before it journaled those two (not page 1) over the first's page 1, so that each
# record is another transaction's, of a page a later commit changed. By the steps, the page sizes
# where they leave it so.
CUT_AFTER_ONE_RECORD = "size-limit-of-a-record-and-a-half"
UNTIED = {CUT_AFTER_ONE_RECORD: PAGE_SIZES, "several-transactions": [32768]}


def left_untied(page, locking, steps):
    return LOCKING[locking][1] and page in UNTIED.get(steps, [])


@pytest.mark.parametrize("page, locking, steps, settings", [
    pytest.param(*case, id="-".join(map(str, case)))
    for case in itertools.product(PAGE_SIZES, LOCKING, PAGER_STEPS, PAGER_SETTINGS)
    if not left_untied(*case[:3])])
def test_every_journal_sqlites_pager_leaves_opens_with_every_row(tmp_path, pager_database, page, locking, steps,
                                                                 settings):
    # Whatever the program's last transaction was, SQLite never plays its journal back and
    # opens the database: so does the engine, with every row plain SQLite reads there, and the
    # database passes its integrity check.
    name = str(tmp_path / "shop.db")
    pager_database(name, page, settings)
    journal_left_by_the_pager(name, page, locking, steps, settings)
    notes, items = notes_and_items(name)
    assert opened_and_written(name, ["AFTER"]) == "written"
    assert notes_and_items(name) == (notes, sorted([*items, ("AFTER",)]))


def inserts(n):
    return [f"INSERT INTO notes VALUES ('{'i' * (700 + 97 * k % 2000)}')" for k in range(n)]


# On a database of 32 or 64 KiB pages, 400 rows and auto-vacuum, where the part of the journal
# read holds a few records only.
TWO_PAGES = "UPDATE notes SET body = 'x' WHERE rowid IN (1, 399)"
LARGE_DATABASE_STEPS = {
    # Auto-vacuum moves the last pages down and cuts the file at the commit: the first records
    # are of pages past the database's end now, and page 1's lies beyond the part read.
    "delete-that-shrank-it": ("persist", ["SAVEPOINT s", "DELETE FROM notes WHERE rowid BETWEEN 306 AND 392",
                                          "RELEASE s"]),
    "delete-that-shrank-it-exclusive": ("exclusive", ["SAVEPOINT s", "DELETE FROM notes WHERE rowid BETWEEN 306 "
                                                      "AND 392", "RELEASE s"]),
    # A later transaction in exclusive locking mode journals no page 1; its cache spills after
    # one record, and the record after the spill's header is an earlier transaction's page 1.
    "spill-over-an-earlier-page-one": ("exclusive", [SMALL_CACHE.replace("2", "1"), "SAVEPOINT s", *inserts(5),
                                                     "RELEASE s", "BEGIN", *inserts(5), "COMMIT"]),
    # In exclusive locking mode only the session's first commit, the large one, journals page 1;
    # the two-page commit's second record and the one-page commit's record stand over its first
    # two records, so that its records (page 1's among them) begin at the third; with a size
    # limit too long to cut anything, the same.
    "large-commit-then-one-page-commits": ("persist-exclusive", [EVERY_ROW, TWO_PAGES, ONE_ROW]),
    "large-commit-then-one-page-commits-size-limit-that-cuts-nothing": (
        "persist-exclusive", [f"PRAGMA journal_size_limit = {64 * 1024 * KIB}", EVERY_ROW, TWO_PAGES, ONE_ROW]),
    "large-commit-then-one-page-commits-delete-mode": ("exclusive", [EVERY_ROW, TWO_PAGES, ONE_ROW]),
}


@pytest.mark.parametrize("steps", LARGE_DATABASE_STEPS)
@pytest.mark.parametrize("settings", ["default", "psow-0"])
@pytest.mark.parametrize("page", [32768, 65536])
def test_a_journal_of_a_large_auto_vacuum_database_opens_with_every_row(tmp_path, page, settings, steps):
    name = str(tmp_path / "shop.db")
    engine_database(name)
    db = sqlite3.connect(name, isolation_level=None)
    db.execute("PRAGMA journal_mode = DELETE")
    db.execute("PRAGMA synchronous = OFF")
    db.execute("PRAGMA auto_vacuum = FULL")
    db.execute(f"PRAGMA page_size = {page}")
    db.execute("VACUUM")
    db.execute("CREATE TABLE notes (body TEXT)")
    db.execute("BEGIN")
    db.executemany("INSERT INTO notes VALUES (?)", ((f"note-{n}-" + "n" * (50 + n * 37 % 900),) for n in range(400)))
    db.execute("COMMIT")
    db.close()
    locking, statements = LARGE_DATABASE_STEPS[steps]
    script = PAGER_WRITER.format(uri="file:" + name + PAGER_SETTINGS[settings][1], locking=LOCKING[locking],
                                 steps=statements)
    assert start(script).wait() == 0
    assert journal_of(name)[:28] == bytes(28)
    notes, items = notes_and_items(name)
    assert opened_and_written(name, ["AFTER"]) == "written"
    assert notes_and_items(name) == (notes, sorted([*items, ("AFTER",)]))


@pytest.mark.parametrize("locking", [locking for locking in LOCKING if LOCKING[locking][1]])
@pytest.mark.parametrize("page, steps", [(1024, CUT_AFTER_ONE_RECORD), (4096, CUT_AFTER_ONE_RECORD),
                                         (32768, "several-transactions")])
def test_a_journal_of_later_transactions_lone_records_is_refused_and_left_as_it_was(
        tmp_path, pager_database, page, steps, locking):
    # The states of the pager's that nothing ties to the database: the record of a page the
    # last commit changed (its image is no longer the database's), its nonce in no header, and
    # after it half of an earlier transaction's record of another page, or the one record of a
    # transaction's between, of a page that one changed. SQLite never plays it back; refused,
    # the journal and the database keep their bytes, and once it is removed the database opens.
    name = str(tmp_path / "shop.db")
    pager_database(name, page, "default")
    journal = journal_left_by_the_pager(name, page, locking, steps, "default")
    before = digest(name)
    assert (opened_and_written(name, ["AFTER"]), journal_of(name), digest(name)) == \
        (unrelated_file_refusal(name), journal, before)
    os.remove(name + "-journal")
    assert opened_and_written(name, ["AFTER"]) == "written"


# ---- leftovers of a lost database ---------------------------------------------------------

# A directory time no open of this run can give a directory.
LONG_AGO = 1_000_000_000 * 10**9


def leftover_refusal(journal, what):
    return leftover_log(journal, what)


def by_its_name(directory, tmp_path):
    return str(directory / "shop.db")


def through_a_link_beside_it(directory, tmp_path):
    os.symlink("shop.db", directory / "link.db")
    return str(directory / "link.db")


def through_a_link_in_another_directory(directory, tmp_path):
    elsewhere = directory_of(os.geteuid(), tmp_path / "elsewhere", 0o700)
    os.symlink(directory / "shop.db", elsewhere / "link.db")
    return str(elsewhere / "link.db")


@pytest.mark.parametrize("reached", [by_its_name, through_a_link_beside_it, through_a_link_in_another_directory],
                         ids=["by-its-name", "through-a-link-beside-it", "through-a-link-in-another-directory"])
def test_a_hot_journal_beside_an_emptied_database_is_refused_however_the_database_is_named(tmp_path, reached):
    # A writer killed inside a transaction left its hot journal, the database's pages in it; the
    # database file was then cut to nothing. Playing the journal back onto nothing, or dropping
    # it for a new database, loses what it holds: refused, naming the journal where SQLite looks
    # for it (beside the file every link resolves to), which keeps its bytes.
    directory = directory_of(os.geteuid(), tmp_path / "own", 0o700)
    path = str(directory / "shop.db")
    engine_database(path)
    assert start(KILLED_IN_A_TRANSACTION.format(path=path)).wait() == 0
    journal = journal_of(path)
    assert journal[:8] == JOURNAL_MAGIC
    os.truncate(path, 0)
    name = reached(directory, tmp_path)
    shown = path + "-journal" if name == path else os.path.realpath(directory) + "/shop.db-journal"
    answer = opened_and_written(name, ["AFTER"])
    assert (answer, os.path.exists(path + "-journal") and journal_of(path), os.path.getsize(path)) == \
        (leftover_refusal(shown, "empty"), journal, 0)


def test_a_begun_journal_of_a_lost_database_of_another_page_size_is_refused_before_anything_is_made(tmp_path):
    # A writer began a transaction on a database of 1,024-byte pages and never synced its
    # journal; the database is gone. No database is made beside it, not even for a moment (one
    # of the engine's own page size would not be the journal's): refused, the journal as it
    # was, alone. The directory's time, set back beforehand, shows any name made or removed.
    directory = directory_of(os.geteuid(), tmp_path / "own", 0o700)
    name = str(directory / "shop.db")
    begun = journal_begun(512, 1024)
    pathlib.Path(name + "-journal").write_bytes(begun)
    os.utime(directory, ns=(LONG_AGO, LONG_AGO))
    answer = opened_and_written(name, ["AFTER"])
    assert (answer, os.listdir(directory), journal_of(name), os.stat(directory).st_mtime_ns) == \
        (leftover_refusal(name + "-journal", "missing"), ["shop.db-journal"], begun, LONG_AGO)


# ---- a member that may not write -----------------------------------------------------------

def read_only_log_refusal(name):
    return refusal(name, f"{name}-wal (mode 0640) may only be read by this user, who may write the database file: the "
                         f"next open by the database file's owner gives it the database file's mode")


def outside_the_files_group_refusal(name, directory, mode, setgid):
    # The setgid bit is offered only where the directory lacks it, and only for what is made later.
    owner = pwd.getpwuid(VICTIM)
    directory = os.path.realpath(directory)
    later = "" if setgid else (f"; the setgid bit on {directory}, which its owner gives it by `chmod g+s "
                               f"{sh(directory)}`, makes the databases made in it later take group {NOGROUP}")
    return refusal(name, f"{name} belongs to user {VICTIM} and group {owner.pw_gid} (mode {mode:04o}), and this user "
                         f"is not in group {owner.pw_gid}: its owner shares it by `chgrp {NOGROUP} {sh(name)} && chmod "
                         f"g+rw {sh(name)}` and then opens it once" + later)


def owner_opens(party, name, row):
    assert open_and_write(party, name, [row], VICTIM, [NOGROUP]) == "written"


@root_only
@pytest.mark.parametrize("owner", ["ended", "holding"])
def test_a_member_whose_log_is_still_read_only_to_it_is_told_so_at_the_open(tmp_path, party, owner):
    # The owner shared the database for reading, and its next open gave the log and its index
    # that mode; then it let the group write the database file alone. Where the owner's process
    # has ended, nobody uses them: the member's open replaces them and writes. Where it still
    # holds the database, the member's open could not write the log: refused at the open, not at
    # every write after it, nothing changed. The owner's next open gives them the database file's
    # mode, and the member writes.
    team = directory_of_group(0, tmp_path / "g", 0o2770)
    name = str(team / "shop.db")
    owner_opens(party, name, "OWNER-ROW")
    os.chmod(name, 0o640)
    holder = None
    if owner == "ended":
        owner_opens(party, name, "OWNER-AGAIN")
    else:
        holder, lines = party(OPENS.format(name=name, opens=1, secret="OWNER-AGAIN"), VICTIM, [NOGROUP])
        assert lines.until("holding") == ["written"]
    assert [stat.S_IMODE(os.stat(name + suffix).st_mode) for suffix in ("-wal", "-shm")] == [0o640, 0o640]
    os.chmod(name, 0o660)  # the owner's chmod g+rw
    if holder is None:
        assert open_and_write(party, name, ["MEMBER-ROW"], OTHER) == "written"
        assert stored_skus(name) == {"OWNER-ROW", "OWNER-AGAIN", "MEMBER-ROW"}
        return
    before = state(team)
    assert (open_and_write(party, name, ["MEMBER-ROW"], OTHER), state(team)) == (read_only_log_refusal(name), before)
    owner_opens(party, name, "OWNER-NEXT")
    assert open_and_write(party, name, ["MEMBER-ROW"], OTHER) == "written"
    assert finish(holder) == 0
    assert stored_skus(name) == {"OWNER-ROW", "OWNER-AGAIN-0", "OWNER-NEXT", "MEMBER-ROW"}


@root_only
def test_a_member_outside_the_database_files_group_is_told_how_the_owner_shares_it(tmp_path, party):
    # Without the setgid bit on the team's directory, what the owner makes there takes the
    # owner's own group, which the member is not in: whatever the file's group may do, the
    # member may not. Refused at each open, nothing changed, saying how the owner shares it; the
    # setgid bit, which shares only what is made later, is offered until the directory has it.
    team = directory_of_group(0, tmp_path / "g", 0o770)
    name = str(team / "shop.db")
    owner_opens(party, name, "OWNER-ROW")
    st = os.stat(name)
    assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (VICTIM, pwd.getpwuid(VICTIM).pw_gid, 0o600)
    for mode, setgid in ((0o600, False), (0o660, False), (0o660, True)):
        if mode == 0o660 and not setgid:
            os.chmod(name, mode)  # the owner's chmod g+rw alone
            owner_opens(party, name, "OWNER-AGAIN")
        if setgid:
            # The setgid bit alone, as the text gives it to the directory's owner: the database
            # keeps its group.
            run_as_printed_by(party, refused.split("`")[3], 0)
        before = state(team)
        refused = open_and_write(party, name, ["MEMBER-ROW"], OTHER)
        assert (refused, state(team)) == (outside_the_files_group_refusal(name, team, mode, setgid), before), \
            f"{mode:04o} {setgid}"
    # The owner runs the chgrp and chmod the text gives.
    run_as_printed_by(party, refused.split("`")[1], VICTIM, [NOGROUP])
    assert (os.stat(name).st_gid, stat.S_IMODE(os.stat(name).st_mode)) == (NOGROUP, 0o660)
    owner_opens(party, name, "OWNER-NEXT")
    assert open_and_write(party, name, ["MEMBER-ROW"], OTHER) == "written"
    assert stored_skus(name) == {"OWNER-ROW", "OWNER-AGAIN", "OWNER-NEXT", "MEMBER-ROW"}
