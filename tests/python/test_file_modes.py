# The modes of the files the engine writes, under the usual umask 022: a new database (with its
# -wal and -shm files), made at the plain path it is named by ("file:" names included), and new
# sync outbox and state files are their owner's alone; a file that already exists keeps whatever
# mode it has, also when a snapshot replaces it. Under a umask of 0277 or 0777 a new database is
# private all the same, and its owner writes it.
import json
import os
import sqlite3
import stat

import pytest
import velmora_embedded as ve

import sequencer_support as ss
from file_layer_support import Lines, finish
from test_opening_leftovers import start
from test_other_users import VICTIM
from test_other_users import module_dir, party, tmp_path  # noqa: F401 (the fixtures another user's child starts through)


@pytest.fixture(autouse=True)
def usual_umask():
    previous = os.umask(0o022)
    yield
    os.umask(previous)


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def write_something(commerce, sku):
    commerce.inventory.create_item(sku, "Widget", None, None, 4.0)
    commerce.inventory.adjust(sku, 3, "count")


def every_file(top):
    """Every file below `top`, by its path from there, with its mode."""
    found = {}
    for directory, _, files in os.walk(top):
        for name in files:
            path = os.path.join(directory, name)
            found[os.path.relpath(path, top)] = mode(path)
    return found


def absolute_file_name(tmp_path):
    """A name SQLite would take for a URI naming tmp_path/shop.db; as the plain path it is, it
    names a file below a directory "file:" in the current directory, made here."""
    inside = tmp_path / "file:" / str(tmp_path).lstrip("/")
    inside.mkdir(parents=True)
    return "file:" + str(tmp_path / "shop.db") + "?mode=rwc", os.path.relpath(inside / "shop.db?mode=rwc", tmp_path)


@pytest.mark.parametrize(
    "name_and_file",
    [
        lambda tmp_path: ("shop.db", "shop.db"),
        lambda tmp_path: ("file:shop.db", "file:shop.db"),
        absolute_file_name,
    ],
    ids=["plain", "relative-file-name", "absolute-file-name-with-query"],
)
def test_a_new_database_is_the_file_named_and_it_and_its_wal_and_shm_are_private(tmp_path, monkeypatch, name_and_file):
    monkeypatch.chdir(tmp_path)
    name, file = name_and_file(tmp_path)
    commerce = ve.Commerce(name)
    write_something(commerce, "MODE-1")
    # the -wal and -shm files exist while the database is open, and nothing else was made
    assert every_file(tmp_path) == {file: 0o600, file + "-wal": 0o600, file + "-shm": 0o600}
    del commerce
    assert ve.Commerce(name).inventory.get_stock("MODE-1") is not None


def test_a_file_name_in_a_directory_that_does_not_exist_is_refused_and_makes_nothing(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    name = "file:" + str(tmp_path / "shop.db") + "?mode=rwc"
    with pytest.raises(RuntimeError) as raised:
        ve.Commerce(name)
    assert str(raised.value) == f"Failed to initialize commerce: unable to open database file {name}: No such file or directory"
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("target", ["missing.db", "elsewhere/missing.db", "/nonexistent-dir/missing.db"],
                         ids=["beside-it", "in-another-directory", "in-a-missing-directory"])
def test_a_name_that_is_a_link_to_nothing_is_refused_and_nothing_is_made_through_it(tmp_path, monkeypatch, target):
    # In a shared directory, anybody may plant such a link where a database is to be made, pointing
    # into a directory of their own.
    monkeypatch.chdir(tmp_path)
    (tmp_path / "elsewhere").mkdir()
    os.symlink(target, "shop.db")
    with pytest.raises(RuntimeError) as raised:
        ve.Commerce("shop.db")
    assert str(raised.value) == ("Failed to initialize commerce: unable to open database file shop.db: "
                                 "dangling symbolic link")
    assert sorted(os.listdir(tmp_path)) == ["elsewhere", "shop.db"]
    assert os.listdir(tmp_path / "elsewhere") == []
    assert os.readlink("shop.db") == target


def test_an_existing_database_reached_through_a_link_opens_as_it_is(tmp_path):
    real = str(tmp_path / "real.db")
    write_something(ve.Commerce(real), "LINKED-1")
    os.symlink("real.db", tmp_path / "shop.db")
    commerce = ve.Commerce(str(tmp_path / "shop.db"))
    write_something(commerce, "LINKED-2")
    assert commerce.inventory.get_stock("LINKED-1") is not None
    assert {name: mode for name, mode in every_file(tmp_path).items() if name.startswith("real.db")} == {
        "real.db": 0o600, "real.db-wal": 0o600, "real.db-shm": 0o600}


def test_an_existing_database_keeps_its_mode(tmp_path):
    path = str(tmp_path / "shop.db")
    first = ve.Commerce(path)
    write_something(first, "MODE-1")
    del first
    os.chmod(path, 0o640)
    commerce = ve.Commerce(path)
    write_something(commerce, "MODE-2")
    assert (mode(path), mode(path + "-wal"), mode(path + "-shm")) == (0o640, 0o640, 0o640)


def test_a_database_put_at_the_name_of_one_still_open_keeps_its_companions_modes(tmp_path):
    """An older open keeps its connection on the file that had the name before (moved away with
    its log and index); another database, shared with its group, is put at the name while a
    connection of Python's sqlite3 has its log and index open. The engine's open of it shares the
    directory with the older open, and judges and gives modes by this file, never the moved one."""
    path = str(tmp_path / "shop.db")
    older = ve.Commerce(path)
    write_something(older, "OLD-1")
    for suffix in ("", "-wal", "-shm"):
        os.rename(path + suffix, str(tmp_path / "moved.db") + suffix)
    other = str(tmp_path / "other.db")
    write_something(ve.Commerce(other), "OTHER-1")
    os.chmod(other, 0o640)
    os.rename(other, path)
    # Its log holds a commit of that connection's, so SQLite leaves its mode as it is.
    reader = sqlite3.connect(path, isolation_level=None)
    reader.execute("PRAGMA wal_autocheckpoint=0")
    version = reader.execute("PRAGMA user_version").fetchone()[0]
    reader.execute(f"PRAGMA user_version = {version}")
    assert (mode(path), mode(path + "-wal"), mode(path + "-shm")) == (0o640, 0o640, 0o640)
    newer = ve.Commerce(path)
    write_something(newer, "NEW-1")
    assert (mode(path), mode(path + "-wal"), mode(path + "-shm")) == (0o640, 0o640, 0o640)
    assert newer.inventory.get_stock("OTHER-1") is not None
    assert older.inventory.get_stock("NEW-1") is None
    reader.close()


def sync_config(url, tmp_path):
    engine = {"agent_id": "agent-1", "tenant_id": "t", "store_id": "s", "buffer_capacity": 10, "batch_size": 10,
              "outbox_capacity": 10, "outbox_path": str(tmp_path / "sync" / "outbox.json")}
    return json.dumps({"engine": engine, "sequencer_base_url": url, "auth": None, "agent_key_id": 1})


def test_new_sync_files_are_private_and_replaced_ones_keep_their_mode(tmp_path):
    sequencer = ss.Sequencer()
    try:
        rt = ve.SyncRuntime(sync_config(sequencer.url, tmp_path))
        outbox, state = tmp_path / "sync" / "outbox.json", tmp_path / "sync" / "outbox.state.json"
        rt.record("t", "order", "o-1", '{"a":1}', signature="s")
        sequencer.answer("/api/v1/events", 200, {"events": [], "headSequence": 3, "nextSequence": 3})
        rt.pull()
        assert (mode(outbox), mode(state)) == (0o600, 0o600)

        os.chmod(outbox, 0o644)
        os.chmod(state, 0o640)
        rt.record("t", "order", "o-2", '{"a":2}', signature="s")
        rt.pull()
        assert json.loads(outbox.read_text())["next_sequence"] == 3  # both files were written again
        assert (mode(outbox), mode(state)) == (0o644, 0o640)
        assert sorted(os.listdir(tmp_path / "sync")) == ["outbox.json", "outbox.state.json"]
    finally:
        sequencer.close()


# Under the umask `umask`, opens the database at `path` (new: made by this open), writes a row,
# reports its mode, and then opens and writes it again, under `umask` and under 022: reports
# "written" or the error's text for each, as JSON.
UNDER_A_UMASK = """
import json, os, stat, velmora_embedded as ve
print("ready", flush=True)
report = []
for n, umask in enumerate(({umask:#o}, {umask:#o}, 0o022)):
    os.umask(umask)
    try:
        commerce = ve.Commerce({path!r})
        commerce.inventory.create_item(f"UMASK-{{n}}", "Widget", None, None, 4.0)
        report.append("written")
    except Exception as error:
        report.append(str(error))
    commerce = None
    if n == 0:
        report.append(oct(stat.S_IMODE(os.stat({path!r}).st_mode)))
print(json.dumps(report), flush=True)
"""


@pytest.mark.parametrize("umask", [0o277, 0o777], ids=["umask-0277", "umask-0777"])
def test_a_new_database_made_under_an_edge_umask_is_private_and_its_owner_writes_it(tmp_path, request, umask):
    # Root writes any file whatever its mode: as root, the owner is another user, whose write a
    # mode without the owner's write would stop.
    directory = tmp_path / "own"
    directory.mkdir()
    script = UNDER_A_UMASK.format(umask=umask, path=str(directory / "shop.db"))
    if os.geteuid() == 0:
        os.chown(directory, VICTIM, -1)
        child, lines = request.getfixturevalue("party")(script, VICTIM)
    else:
        child = start(script)
        lines = Lines(child)
    (report,) = lines.until(None)
    assert finish(child) == 0
    assert json.loads(report) == ["written", "0o600", "written", "written"]
