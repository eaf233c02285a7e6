"""Opening a database: which file a path means, files refused at once with their cause, another
program's file and a newer version's file left untouched, and a new database (a copy of the
migrated image) that has exactly the schema the migrations give, with seeded keys and stamps of
its own."""
import datetime
import glob
import hashlib
import os
import re
import sqlite3
import subprocess
import sys

import pytest

import velmora_embedded as ve
from file_layer_support import temporaries_in
from test_opening_leftovers import ENGINE_WRITES, run_then
from test_other_users import VICTIM

PREFIX = "Failed to initialize commerce: "


def file_digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def refusal(path):
    """The message of the RuntimeError that opening `path` raises."""
    with pytest.raises(RuntimeError) as raised:
        ve.Commerce(path)
    return str(raised.value)


def migration_rows(path):
    with sqlite3.connect(path) as db:
        return db.execute("SELECT id, name, checksum, applied_at FROM _migrations ORDER BY id").fetchall()


def test_an_empty_path_is_one_private_database_shared_by_the_pool_and_removed_at_the_end(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    commerce = ve.Commerce("")
    commerce.inventory.create_item("EMPTY-1", "Widget", None, None, 4.0)
    files = glob.glob(str(temporaries_in(tmp_path) / "velmora_memdb_*.db"))
    assert len(files) == 1
    # The database lives in that file, where every pooled connection finds it.
    with sqlite3.connect(files[0]) as db:
        assert db.execute("SELECT sku FROM inventory_items").fetchall() == [("EMPTY-1",)]
    assert commerce.inventory.get_stock("EMPTY-1") is not None
    del commerce
    assert glob.glob(str(temporaries_in(tmp_path) / "velmora_memdb_*")) == []


def test_a_path_with_a_nul_is_refused_whole(tmp_path):
    with pytest.raises(ValueError) as raised:
        ve.Commerce(str(tmp_path / "shop.db") + "\x00x")
    assert str(raised.value) == "embedded null byte"
    assert os.listdir(tmp_path) == []


def make_missing_directory(tmp_path):
    return str(tmp_path / "missing" / "shop.db")


def make_not_a_database(tmp_path):
    path = tmp_path / "notes.db"
    path.write_bytes(b"these are my notes, not a database\n" * 200)
    return str(path)


def make_fifo(tmp_path):
    path = tmp_path / "pipe.db"
    os.mkfifo(path)
    return str(path)


@pytest.mark.parametrize(
    "make, reason",
    [
        (make_missing_directory, "No such file or directory"),
        (lambda tmp_path: str(tmp_path), "Is a directory"),
        (make_not_a_database, "file is not a database"),
        (make_fifo, "not a regular file"),
        (lambda tmp_path: "/dev/null", "not a regular file"),
    ],
    ids=["missing-directory", "directory", "not-a-database", "fifo", "dev-null"],
)
def test_a_path_that_can_never_open_fails_at_once_with_its_cause(tmp_path, make, reason):
    path = make(tmp_path)
    before = file_digest(path) if os.path.isfile(path) else None
    assert refusal(path) == f"{PREFIX}unable to open database file {path}: {reason}"
    if before is not None:
        assert file_digest(path) == before
        assert not os.path.exists(path + "-wal")


def directories_down_to(top, length):
    """Directories of 100-byte names one inside the other below `top` until a database's path in the
    last is `length` bytes long (longer than the kernel takes in one call where it passes 4096):
    that path, and a descriptor of the last directory."""
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    path = str(top)
    while len(path) + 1 + 100 + 1 + len("shop.db") <= length:
        name = f"{len(path):0>100}"
        os.mkdir(name, dir_fd=fd)
        inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd, path = inner, f"{path}/{name}"
    name = "d" * (length - len(path) - 2 - len("shop.db"))
    os.mkdir(name, dir_fd=fd)
    inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
    os.close(fd)
    return f"{path}/{name}/shop.db", inner


@pytest.mark.parametrize("length", [535, 1445, 5000])
def test_a_path_opens_whatever_its_whole_length(tmp_path, length):
    path, directory = directories_down_to(tmp_path, length)
    try:
        assert len(path) == length
        ve.Commerce(path).inventory.create_item("LONG-1", "Widget", None, None, 1.0)
        ve.Commerce(path).inventory.create_item("LONG-2", "Widget", None, None, 1.0)
        # The last close leaves the database alone, read here through the directory's descriptor.
        assert os.listdir(directory) == ["shop.db"]
        copy = tmp_path / "copy.db"
        fd = os.open("shop.db", os.O_RDONLY, dir_fd=directory)
        with os.fdopen(fd, "rb") as f:
            copy.write_bytes(f.read())
        with sqlite3.connect(copy) as db:
            skus = db.execute("SELECT sku FROM inventory_items ORDER BY sku").fetchall()
        db.close()
        assert skus == [("LONG-1",), ("LONG-2",)]
    finally:
        os.close(directory)


@pytest.mark.parametrize("suffix", ["-wal", "-shm", "-journal"])
def test_a_directory_at_a_companions_name_is_refused_naming_the_companion(tmp_path, suffix):
    path = str(tmp_path / "shop.db")
    ve.Commerce(path).inventory.create_item("EARLIER", "Widget", None, None, 1.0)
    if suffix == "-journal":
        # A rollback journal is opened only by a database kept in one.
        with sqlite3.connect(path) as db:
            db.execute("PRAGMA journal_mode = DELETE")
        db.close()
    os.mkdir(path + suffix)
    before = file_digest(path)
    assert refusal(path) == (f"{PREFIX}unable to open database file {path}: {path}{suffix} is a directory, "
                             f"not a regular file")
    assert file_digest(path) == before
    assert os.listdir(path + suffix) == []


# The other names a killed writer's log is given: one beside it, one in another directory, two
# beside it, or one beside it and one elsewhere.
OTHER_NAMES = {
    "one-beside-it": ["here/shop.db-wal.bak"],
    "one-elsewhere": ["elsewhere/kept.wal"],
    "two-beside-it": ["here/shop.db-wal.bak", "here/shop.db-wal.old"],
    "beside-it-and-elsewhere": ["here/shop.db-wal.bak", "elsewhere/kept.wal"],
}


@pytest.mark.parametrize("owner", ["the-opener", "a-user-root-opens-it-for"])
@pytest.mark.parametrize("names", OTHER_NAMES.values(), ids=OTHER_NAMES)
def test_a_log_of_more_than_one_link_is_refused_naming_its_other_link_where_that_lies_beside_it(tmp_path, names,
                                                                                              owner):
    # SQLite would write the next rows into whatever other file the log's other link names. Where
    # that one other link lies in the database's own directory, the refusal names it; elsewhere it
    # cannot be found from there. So it is for the opener's own log, judged as SQLite opens it, and
    # for another user's, judged before anything is made beside the database. Once the other links
    # are removed, as named, the open goes on with every row the killed program left in the log.
    if owner != "the-opener" and os.geteuid() != 0:
        pytest.skip("only root gives the files to another user")
    here, elsewhere = tmp_path / "here", tmp_path / "elsewhere"
    here.mkdir()
    elsewhere.mkdir()
    path = str(here / "shop.db")
    run_then(ENGINE_WRITES.format(path=path, unlink=""), "kill")
    log = path + "-wal"
    if owner != "the-opener":
        for name in os.listdir(here):
            os.chown(here / name, VICTIM, -1)
    others = [str(tmp_path / name) for name in names]
    for other in others:
        os.link(log, other)
    if len(others) == 1 and others[0].startswith(str(here)):
        reason = f"{log} has more than one link, {others[0]}: remove that link (the rows in it stay the database's)"
    else:
        reason = f"{log} has more than one link: remove its other link (the rows in it stay the database's)"
    assert refusal(path) == f"{PREFIX}unable to open database file {path}: {reason}"
    for other in others:
        os.unlink(other)
    ve.Commerce(path).inventory.create_item("AFTER", "Widget", None, None, 4.0)
    with sqlite3.connect(path) as db:
        assert db.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
        skus = {sku for (sku,) in db.execute("SELECT sku FROM inventory_items")}
    db.close()
    assert skus == {f"LOST-{i}" for i in range(50)} | {"AFTER"}


def test_another_programs_database_is_refused_before_anything_is_written(tmp_path):
    path = str(tmp_path / "other.db")
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE notes (body TEXT)")
        db.execute("INSERT INTO notes VALUES ('keep me')")
    before = file_digest(path)
    assert refusal(path) == f"{PREFIX}not a velmora database: {path}"
    assert file_digest(path) == before
    assert sorted(os.listdir(tmp_path)) == ["other.db"]
    with sqlite3.connect(path) as db:
        assert db.execute("PRAGMA journal_mode").fetchone() == ("delete",)
        assert db.execute("SELECT name FROM sqlite_master").fetchall() == [("notes",)]


def test_a_database_a_newer_version_migrated_is_refused_and_left_as_it_is(tmp_path):
    path = str(tmp_path / "shop.db")
    ve.Commerce(path).inventory.create_item("NEWER-1", "Widget", None, None, 1.0)
    with sqlite3.connect(path) as db:
        db.execute("INSERT INTO _migrations (name, checksum) VALUES ('999_from_a_later_version', 'ab')")
    before = migration_rows(path)
    assert refusal(path) == f"{PREFIX}database was written by a newer version (migration 999)"
    assert migration_rows(path) == before


def schema(path):
    """Everything the schema consists of, by name, without page numbers."""
    with sqlite3.connect(path) as db:
        master = db.execute("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid").fetchall()
        tables = [name for kind, name, _, _ in master if kind == "table"]
        per_table = {
            t: (
                db.execute("SELECT * FROM pragma_table_info(?)", (t,)).fetchall(),
                db.execute("SELECT * FROM pragma_index_list(?)", (t,)).fetchall(),
                db.execute("SELECT * FROM pragma_foreign_key_list(?)", (t,)).fetchall(),
                db.execute(f'SELECT COUNT(*) FROM "{t}"').fetchone()[0],
            )
            for t in tables
        }
        history = db.execute("SELECT id, name, checksum FROM _migrations ORDER BY id").fetchall()
        settings = [db.execute(f"PRAGMA {p}").fetchone() for p in ("page_size", "user_version", "journal_mode")]
    return master, per_table, history, settings


def test_a_new_database_is_a_copy_with_exactly_the_schema_the_migrations_give(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path / "tmp"))
    (tmp_path / "tmp").mkdir()
    migrated = tmp_path / "migrated.db"
    migrated.touch()  # an empty file gets the migrations run on it
    copied = tmp_path / "copied.db"  # a missing one is made from the migrated image
    keep = [ve.Commerce(str(migrated)), ve.Commerce(str(copied)), ve.Commerce(":memory:")]
    (memory,) = glob.glob(str(temporaries_in(tmp_path / "tmp") / "velmora_memdb_*.db"))

    expected = schema(str(migrated))
    master, per_table, history, _ = expected
    assert len(history) >= 65 and len(master) > 1000 and per_table["inventory_locations"][3] > 0
    assert schema(str(copied)) == expected
    assert schema(memory) == expected
    # The copy's history is dated when the copy was made, not when the image was built.
    applied = {row[3] for row in migration_rows(str(copied))}
    with sqlite3.connect(str(migrated)) as db:
        assert applied <= {db.execute("SELECT datetime('now')").fetchone()[0]} | {
            row[3] for row in migration_rows(str(migrated))
        }
    # Nothing of the copying is left beside the database.
    assert sorted(p for p in os.listdir(tmp_path) if p.startswith("copied")) == [
        "copied.db",
        "copied.db-shm",
        "copied.db-wal",
    ]
    del keep


def test_what_is_written_to_a_copied_database_is_there_after_reopening(tmp_path):
    path = str(tmp_path / "shop.db")
    commerce = ve.Commerce(path)
    commerce.inventory.create_item("KEPT-1", "Widget", None, None, 7.0)
    before = migration_rows(path)
    del commerce
    reopened = ve.Commerce(path)
    assert reopened.inventory.get_stock("KEPT-1") is not None
    assert migration_rows(path) == before  # the reopen verified, applied nothing


# A new database opened in a process of its own, with the UTC time just before and just after
# the open, as SQLite's datetime('now') writes it.
OPEN_ELSEWHERE = """
import datetime, sys
import velmora_embedded as ve
def now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")
before = now()
ve.Commerce(sys.argv[1])
print(before, "|", now())
"""


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")


def opened_elsewhere(path):
    out = subprocess.run([sys.executable, "-c", OPEN_ELSEWHERE, path], check=True, capture_output=True, text=True,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))).stdout
    before, after = (part.strip() for part in out.split("|"))
    return before, after


UUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")


def seeded(path):
    """The seeded keys and stamps of a database: every key drawn as a UUID in a table the
    migrations fill (fixed keys such as "default" are the same everywhere, as they should be), and
    every value written as datetime('now') writes it, with the tax rates' effective days."""
    with sqlite3.connect(path) as db:
        tables = [name for (name,) in db.execute(
            "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table' "
            "AND name NOT LIKE 'sqlite_%'")]
        ids, stamps = [], []
        for table in tables:
            columns = [row[1] for row in db.execute("SELECT * FROM pragma_table_info(?)", (table,))]
            for column in columns:
                for (value,) in db.execute(f'SELECT "{column}" FROM "{table}"'):
                    if column == "id" and isinstance(value, str) and UUID.fullmatch(value):
                        ids.append(value)
                    elif isinstance(value, str) and re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", value):
                        stamps.append((f"{table}.{column}", value))
        days = {day for (day,) in db.execute("SELECT effective_from FROM tax_rates")}
        assert db.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
        assert db.execute("PRAGMA foreign_key_check").fetchall() == []
    return ids, stamps, days


def test_every_new_database_has_seeded_keys_and_stamps_of_its_own(tmp_path, monkeypatch):
    """Two databases made by two processes and two by this one (a file and a ":memory:"): no
    seeded key is shared, and every seeded stamp is of that database's own open."""
    monkeypatch.setenv("TMPDIR", str(tmp_path / "tmp"))
    (tmp_path / "tmp").mkdir()
    opened = {}
    for name in ("first.db", "second.db"):
        path = str(tmp_path / name)
        opened[path] = opened_elsewhere(path)
    keep = []
    for name in ("third.db", ":memory:"):
        before = utc_now()
        keep.append(ve.Commerce(name if name == ":memory:" else str(tmp_path / name)))
        path = str(tmp_path / name) if name != ":memory:" else glob.glob(str(temporaries_in(tmp_path / "tmp") / "velmora_memdb_*.db"))[0]
        opened[path] = (before, utc_now())

    all_ids = []
    for path, (before, after) in opened.items():
        ids, stamps, days = seeded(path)
        assert len(ids) >= 80, path  # exchange rates, tax jurisdictions and rates, plans
        all_ids.extend(ids)
        assert {"_migrations.applied_at", "exchange_rates.rate_at", "tax_rates.created_at",
                "subscription_plans.created_at"} <= {column for column, _ in stamps}
        late = [(column, value) for column, value in stamps if not before <= value <= after]
        assert late == [], (path, before, after)
        assert days <= {before[:10], after[:10]} and len(days) == 1, path
    assert len(set(all_ids)) == len(all_ids)
    del keep


# A parent that made a database, then two children made by fork() that make one each.
OPEN_IN_FORKED_CHILDREN = """
import os, sys
import velmora_embedded as ve
ve.Commerce(sys.argv[1])
children = []
for path in sys.argv[2:]:
    pid = os.fork()
    if pid == 0:
        ve.Commerce(path)
        os._exit(0)
    children.append(pid)
assert all(os.waitpid(pid, 0)[1] == 0 for pid in children)
"""


def test_children_made_by_fork_draw_seeded_keys_of_their_own(tmp_path):
    """A child goes on from its parent's state: the keys drawn for its database must still be
    its own, not the ones its sibling draws from the same inherited state."""
    paths = [str(tmp_path / name) for name in ("parent.db", "first.db", "second.db")]
    subprocess.run([sys.executable, "-c", OPEN_IN_FORKED_CHILDREN, *paths], check=True,
                   env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    all_ids = [key for path in paths for key in seeded(path)[0]]
    assert len(set(all_ids)) == len(all_ids)
