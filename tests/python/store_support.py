"""Helpers of the Python tests that look at a database file beside the engine: a plain sqlite3
statement on the file, the message of an expected exception, and the texts of a malformed id."""

import sqlite3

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
