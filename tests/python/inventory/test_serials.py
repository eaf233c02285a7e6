"""The SerialsApi: creation with generated or given serials, the exact lookup, the newest-first
list and the lenient status change with its history rows, with the bare failure texts."""

import re
import sqlite3

import pytest

import velmora_embedded as v

UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def shop(tmp_path):
    path = str(tmp_path / "serials.db")
    commerce = v.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    yield commerce, db
    db.close()


def test_create_generates_an_sn_serial_from_a_second_uuid(shop):
    commerce, db = shop
    units = [commerce.serials.create("ROUTER") for _ in range(3)]
    for unit in units:
        assert re.fullmatch(r"SN-[0-9A-F]{12}", unit.serial)
        assert unit.id.replace("-", "")[:12].upper() != unit.serial[3:]
        assert (unit.sku, unit.status) == ("ROUTER", "available")
        assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00", unit.created_at)
    assert len({u.serial for u in units}) == 3
    assert db.execute("SELECT COUNT(*) FROM serial_history").fetchone() == (0,)
    assert db.execute("SELECT DISTINCT attributes FROM serial_numbers").fetchall() == [("null",)]


def test_a_given_serial_is_kept_as_is_and_used_once(shop):
    commerce, _ = shop
    unit = commerce.serials.create("ROUTER", serial="  my unit ")
    assert unit.serial == "  my unit "
    assert commerce.serials.create(sku="ROUTER", serial=None).serial.startswith("SN-")
    with pytest.raises(RuntimeError) as e:
        commerce.serials.create("OTHER", "  my unit ")
    assert str(e.value) == "Conflict: UNIQUE constraint failed: serial_numbers.serial"
    assert len(commerce.serials.list()) == 2


def test_lookup_is_exact_and_case_sensitive(shop):
    commerce, _ = shop
    unit = commerce.serials.create("ROUTER", "SN-ABC")
    assert commerce.serials.get_by_serial("SN-ABC").id == unit.id
    assert commerce.serials.get_by_serial("sn-abc") is None
    assert commerce.serials.get_by_serial("SN-ABC ") is None


@pytest.mark.parametrize("word, status", [
    ("SOLD", "sold"),
    ("quarantine", "quarantined"),
    ("Quarantined", "quarantined"),
    ("shipped", "shipped"),
    ("lost", "available"),
    ("in_service", "available"),
    ("reserverd", "available"),
    ("", "available"),
])
def test_change_status_reads_its_words_leniently_and_records_each_change(shop, word, status):
    commerce, db = shop
    unit = commerce.serials.create("ROUTER")
    commerce.serials.change_status(unit.id, "returned")
    changed = commerce.serials.change_status(unit.id.upper(), word)
    assert (changed.id, changed.status) == (unit.id, status)
    assert commerce.serials.get_by_serial(unit.serial).status == status
    assert db.execute(
        "SELECT event_type, from_status, to_status, to_location_id FROM serial_history WHERE serial_id = ? "
        "ORDER BY created_at", (unit.id,)).fetchall() == [
        ("status_changed", "available", "returned", None), ("status_changed", "returned", status, None)]


@pytest.mark.parametrize("args, exc, text", [
    (("nope", "sold"), ValueError, "Invalid UUID"),
    ((UNKNOWN, "sold"), RuntimeError, "Record not found"),
    ((UNKNOWN, 3), TypeError, None),
])
def test_change_status_refusals_write_nothing(shop, args, exc, text):
    commerce, db = shop
    with pytest.raises(exc) as e:
        commerce.serials.change_status(*args)
    if text is not None:
        assert str(e.value) == text
    assert db.execute("SELECT COUNT(*) FROM serial_history").fetchone() == (0,)


def test_list_gives_the_hundred_newest(shop):
    commerce, _ = shop
    for i in range(150):
        commerce.serials.create("ROUTER", f"U-{i:03}")
    listed = commerce.serials.list()
    assert len(listed) == 100
    assert (listed[0].serial, listed[-1].serial) == ("U-149", "U-050")
    with pytest.raises(TypeError):
        commerce.serials.list(10)
