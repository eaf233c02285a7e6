"""An open that meets a program holding the database in SQLite's exclusive locking mode, which keeps
every other connection out until it closes, is refused at once, naming that program's process, as
the copy command names it; it changes nothing, and once the program has closed the database, or
was killed with its rows in its log, the database opens with every row the program committed.
Whether the open waits for the program is the C++ test's to tell, whose busy time-out is a
setting."""
import hashlib
import os
import signal
import sqlite3

import pytest

from file_layer_support import DEADLINE, PREFIX, end_all
from test_database_names import stored_skus
from test_kept_journals import engine_database, opened_and_written
from test_two_names_remedy import exclusive_holder_of, notes_in


def held_exclusive_refusal(path, holder):
    """The open's refusal of `path` while `holder` ("this process", or "process <pid>") has it open in
    exclusive locking mode."""
    return (f"{PREFIX}unable to open database file {path}: A program has {path} open in exclusive locking mode "
            f"({holder}), which keeps every other program from reading it: open it again once it has closed it")


def files_in(directory):
    """Every name in `directory` with its content's digest."""
    return {name: hashlib.sha256((directory / name).read_bytes()).hexdigest() for name in os.listdir(directory)}


@pytest.mark.parametrize("ends", ["closes", "killed"])
def test_a_program_in_exclusive_locking_mode_is_named_at_once_and_the_open_then_keeps_its_rows(tmp_path, ends):
    shop = str(tmp_path / "shop.db")
    engine_database(shop)
    holder = exclusive_holder_of(shop)
    try:
        before = files_in(tmp_path)
        assert opened_and_written(shop, ["NEVER"]) == held_exclusive_refusal(shop, f"process {holder[0].pid}")
        assert files_in(tmp_path) == before
        # The program goes on as if nothing had happened.
        child, lines = holder
        child.stdin.write("one more\n")
        child.stdin.flush()
        assert lines.next() == "written"
        if ends == "closes":
            child.stdin.close()
            assert lines.next() == "closed"
        else:
            child.send_signal(signal.SIGKILL)
        assert child.wait(timeout=DEADLINE) in (0, -signal.SIGKILL)
    finally:
        end_all([holder[0]])
    assert opened_and_written(shop, ["AFTER"]) == "written"
    assert (notes_in(shop), stored_skus(shop)) == ({"NOTE-0", "NOTE-1"}, {"EARLIER", "AFTER"})


def test_this_processs_own_connection_in_exclusive_locking_mode_is_named_as_this_process(tmp_path):
    shop = str(tmp_path / "shop.db")
    engine_database(shop)
    own = sqlite3.connect(shop, isolation_level=None)
    try:
        own.execute("PRAGMA locking_mode=EXCLUSIVE")
        own.execute("CREATE TABLE notes (x TEXT)")
        own.execute("INSERT INTO notes VALUES ('NOTE-0')")
        assert opened_and_written(shop, ["NEVER"]) == held_exclusive_refusal(shop, "this process")
    finally:
        own.close()
    assert opened_and_written(shop, ["AFTER"]) == "written"
    assert (notes_in(shop), stored_skus(shop)) == ({"NOTE-0"}, {"EARLIER", "AFTER"})
