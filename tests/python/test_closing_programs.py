"""A program's close of a database in WAL holds the file as exclusive locking mode does, from the
moment it lets go of its log index until it has removed its log: where that removal is slow (a
loaded machine, a busy disk), the open, a copy and keep wait for the close as SQLite's own open
does, and then go on with every row it committed; none of them calls it a program in exclusive
locking mode. Its removal of the log is slowed down here by strace, which holds that one call."""
import os
import subprocess
import sys
import time

import pytest

import velmora_embedded as ve

from file_layer_support import DEADLINE, Lines
from test_database_names import stored_skus
from test_kept_journals import opened_and_written
from test_two_names_remedy import integrity_of, notes_database, notes_in

# Commits a note to the database at argv[1] in WAL, and closes it once a line comes on stdin.
CLOSER = """
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
assert db.execute("PRAGMA journal_mode").fetchone() == ("wal",)
db.execute("INSERT INTO notes VALUES ('CLOSED')")
print("ready", flush=True)
sys.stdin.readline()
db.close()
print("closed", flush=True)
"""


def closing_slowly(path, seconds):
    """A plain sqlite3 program that has committed a note to `path` and is closing it, its removal of
    the log beside `path` held for `seconds` by strace: returned once its close has removed the log
    index, its last step before it closes and removes the log."""
    log = path + "-wal"
    child = subprocess.Popen(["strace", "-f", "-qq", "-o", os.devnull, "-P", log, "-e", "trace=unlink,unlinkat",
                              "-e", f"inject=unlink,unlinkat:delay_enter={int(seconds * 1_000_000)}",
                              sys.executable, "-c", CLOSER, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True)
    lines = Lines(child)
    assert lines.next() == "ready"
    child.stdin.write("close\n")
    child.stdin.flush()
    while os.path.exists(path + "-shm"):
        time.sleep(0.001)
    assert os.path.exists(log), "the close removed its log before it was looked at"
    return child, lines


def closed(child, lines):
    assert lines.next() == "closed"
    assert child.wait(timeout=DEADLINE) == 0


def open_it(tmp_path, shop, snap):
    assert opened_and_written(shop, ["AFTER"]) == "written"
    return shop, {"EARLIER", "AFTER"}


def copy_it(tmp_path, shop, snap):
    copy = str(tmp_path / "copy.db")
    said = ve._copy_database(shop, copy)
    assert said.startswith(f"copied {shop} to {copy} as it stood when the copy began"), said
    return copy, {"EARLIER"}


def keep_it(tmp_path, shop, snap):
    said = ve._keep_names(shop, [])
    assert "exclusive locking mode" not in said, said
    assert os.stat(shop).st_nlink == os.stat(snap).st_nlink == 1
    assert (notes_in(snap), integrity_of(snap)) == ({"CLOSED"}, "ok")
    return shop, {"EARLIER"}


# What is done while the program closes, under which name it has the file open, and where it then
# finds every row.
DONE = {"open": (open_it, "shop"), "copy": (copy_it, "shop"), "keep": (keep_it, "snap")}


@pytest.mark.parametrize("seconds", [0.4, 2.0], ids=["400ms", "2s"])
@pytest.mark.parametrize("done", DONE)
def test_beside_a_program_whose_close_removes_its_log_slowly_each_waits_for_it_and_keeps_every_row(
        tmp_path, done, seconds):
    shop, snap = notes_database(tmp_path)
    what, under = DONE[done]
    if done == "keep":
        os.link(shop, snap)
    program = closing_slowly({"shop": shop, "snap": snap}[under], seconds)
    try:
        where, skus = what(tmp_path, shop, snap)
    finally:
        closed(*program)
    assert (notes_in(where), stored_skus(where), integrity_of(where)) == ({"CLOSED"}, skus, "ok")
    # The close ends as it would have: nothing of it is left beside the names.
    assert sorted(os.listdir(tmp_path)) == sorted({"shop.db", os.path.basename(where)} | (
        {"snap.db"} if done == "keep" else set()))


def test_the_open_of_a_file_of_two_names_beside_a_program_closing_under_the_other_words_what_its_close_left(
        tmp_path):
    # The open refuses a file of two names, and its text says what the keep command will do: it
    # waits for the close under snap.db first, and its text is the one the files then call for.
    shop, snap = notes_database(tmp_path)
    os.link(shop, snap)
    program = closing_slowly(snap, 0.4)
    try:
        said = opened_and_written(shop, ["NEVER"])
    finally:
        closed(*program)
    assert "exclusive locking mode" not in said, said
    assert said == opened_and_written(shop, ["NEVER"])
    assert (notes_in(shop), stored_skus(shop)) == ({"CLOSED"}, {"EARLIER"})
