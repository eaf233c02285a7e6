"""Helpers of the Python tests that look at a database file beside the engine: a plain sqlite3
statement on the file, the message of an expected exception, the texts of a malformed id, and
copies of stored rows planted in bulk."""

import sqlite3
import uuid

import pytest

UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"
NOT_UUID_DETAIL = ("invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
                   "found `n` at 1")


def execute(db_path, sql, params=()):
    """Runs one statement on its own connection, commits, and returns the rows."""
    raw = sqlite3.connect(db_path)
    try:
        rows = raw.execute(sql, params).fetchall()
        raw.commit()
        return rows
    finally:
        raw.close()


def insert_many(db_path, sql, rows):
    raw = sqlite3.connect(db_path)
    try:
        raw.executemany(sql, rows)
        raw.commit()
    finally:
        raw.close()


def failure(call, kind=RuntimeError):
    """The message of the `kind` exception that `call()` raises."""
    with pytest.raises(kind) as e:
        call()
    return str(e.value)


def clone_rows(db, table, where, params, replace=None):
    """Inserts a copy of every row of `table` matching `where`: a fresh UUID as its id (when the
    table has an id column) and the columns of `replace` set to the values given. Returns the ids
    of the copies in the order of the rows copied. Meant for many copies inside one transaction."""
    columns = [row[1] for row in db.execute(f"PRAGMA table_info({table})")]
    rows = db.execute(f"SELECT {', '.join(columns)} FROM {table} WHERE {where}", params).fetchall()
    replace = dict(replace or {})
    sql = f"INSERT INTO {table} ({', '.join(columns)}) VALUES ({', '.join('?' * len(columns))})"
    ids = []
    for row in rows:
        values = dict(zip(columns, row))
        if "id" in values and "id" not in replace:
            values["id"] = str(uuid.uuid4())
        values.update(replace)
        db.execute(sql, [values[c] for c in columns])
        ids.append(values.get("id"))
    return ids
