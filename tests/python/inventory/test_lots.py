"""The LotsApi: creation with the exact float conversion and the lenient expiry, reads and
listing, the SKU's usable lots, quarantine and the expiring lots, with the bare failure texts."""

import datetime
import math
import re
import sqlite3

import pytest

import velmora_embedded as v

UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def shop(tmp_path):
    path = str(tmp_path / "lots.db")
    commerce = v.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    yield commerce, db
    db.close()


def rfc3339(delta):
    return (datetime.datetime.now(datetime.timezone.utc) + delta).isoformat()


def test_create_lot_stores_the_floats_exact_value_and_shows_it_back(shop):
    commerce, db = shop
    lot = commerce.lots.create_lot("FLOUR", "L-1", 0.1)
    assert (lot.lot_number, lot.sku, lot.quantity_remaining, lot.status, lot.expiration_date) == (
        "L-1", "FLOUR", 0.1, "active", None)
    assert db.execute("SELECT quantity_produced, quantity_remaining, attributes FROM lots").fetchone() == (
        "0.1000000000000000055511151231", "0.1000000000000000055511151231", "{}")
    assert db.execute("SELECT transaction_type, reference_type, reference_id FROM lot_transactions").fetchone() == (
        "received", "lot_creation", lot.id)
    assert commerce.lots.create_lot("FLOUR", "L-2", 5).quantity_remaining == 5
    assert db.execute("SELECT quantity_remaining FROM lots WHERE lot_number = 'L-2'").fetchone() == ("5",)
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00", lot.created_at)
    got = commerce.lots.get_lot(lot.id.upper())
    assert (got.id, got.quantity_remaining) == (lot.id, 0.1)
    with pytest.raises(AttributeError):
        lot.status = "x"


@pytest.mark.parametrize("given, shown", [
    ("2031-05-01T12:00:00+02:00", "2031-05-01T10:00:00+00:00"),
    ("2031-05-01t12:00:00.5Z", "2031-05-01T12:00:00.500+00:00"),
    ("2031-05-01", None),
    ("soon", None),
    (None, None),
])
def test_an_expiry_is_read_in_utc_and_an_unreadable_one_is_none(shop, given, shown):
    commerce, _ = shop
    assert commerce.lots.create_lot("S", "L", 1.0, given).expiration_date == shown


@pytest.mark.parametrize("quantity", [math.nan, math.inf, -math.inf, 2.0 ** 96])
def test_a_quantity_the_decimal_cannot_hold_is_refused_before_anything_is_stored(shop, quantity):
    commerce, db = shop
    with pytest.raises(ValueError) as e:
        commerce.lots.create_lot("S", "L", quantity)
    assert str(e.value) == "Invalid quantity: expected a finite decimal value"
    assert db.execute("SELECT COUNT(*) FROM lots").fetchone() == (0,)


def test_the_lot_number_is_unique_and_the_failure_bare(shop):
    commerce, db = shop
    first = commerce.lots.create_lot("S", "L-1", 3.0)
    with pytest.raises(RuntimeError) as e:
        commerce.lots.create_lot("T", "L-1", 4.0)
    assert str(e.value) == "Conflict: UNIQUE constraint failed: lots.lot_number"
    assert [(l.id, l.sku) for l in commerce.lots.list_lots()] == [(first.id, "S")]
    assert db.execute("SELECT COUNT(*) FROM lot_transactions").fetchone() == (1,)


@pytest.mark.parametrize("call, args, exc, text", [
    ("get_lot", ("nope",), ValueError, "Invalid UUID"),
    ("quarantine_lot", ("nope", "r"), ValueError, "Invalid UUID"),
    ("quarantine_lot", (UNKNOWN, "r"), RuntimeError, "Record not found"),
    ("create_lot", ("S", "L", "1"), TypeError, None),
    ("create_lot", ("S", None, 1.0), TypeError, None),
    ("get_expiring_lots", (2 ** 31,), OverflowError, None),
    ("get_expiring_lots", (-2 ** 31 - 1,), OverflowError, None),
    ("get_expiring_lots", (2 ** 31 - 1,), RuntimeError, "Validation error: days_ahead is out of range"),
    ("get_expiring_lots", (1.5,), TypeError, None),
])
def test_bad_arguments_and_failed_operations(shop, call, args, exc, text):
    commerce, _ = shop
    with pytest.raises(exc) as e:
        getattr(commerce.lots, call)(*args)
    if text is not None:
        assert str(e.value) == text
    assert commerce.lots.get_expiring_lots(1) == []


def test_get_lot_of_an_unknown_id_is_none(shop):
    commerce, _ = shop
    assert commerce.lots.get_lot(UNKNOWN) is None


def test_list_lots_gives_the_hundred_newest(shop):
    commerce, db = shop
    for i in range(150):
        commerce.lots.create_lot("S", f"L-{i:03}", 1.0)
    listed = commerce.lots.list_lots()
    assert len(listed) == 100
    assert listed[0].lot_number == "L-149"
    assert listed[-1].lot_number == "L-050"
    assert len(commerce.lots.get_lots_by_sku("S")) == 100


@pytest.mark.parametrize("stored", ["abc", "NaN", "0x10", "x1", "", "-"])
def test_the_skus_usable_lots_refuse_a_corrupt_quantity_as_reading_the_lot_does(shop, stored):
    commerce, db = shop
    commerce.lots.create_lot("S", "L-1", 1.0)
    bad = commerce.lots.create_lot("S", "L-2", 1.0)
    db.execute("UPDATE lots SET quantity_remaining = ? WHERE id = ?", (stored, bad.id))
    with pytest.raises(RuntimeError) as read:
        commerce.lots.get_lot(bad.id)
    with pytest.raises(RuntimeError) as listed:
        commerce.lots.get_lots_by_sku("S")
    assert f"Invalid decimal for lot.quantity_remaining: '{stored}' - " in str(read.value)
    assert str(listed.value) == str(read.value)


def test_the_skus_usable_lots_are_a_page_cut_after_the_empty_ones_are_left_out(shop):
    commerce, db = shop
    for i in range(130):
        commerce.lots.create_lot("S", f"L-{i:03}", 1.0)
    empty = ["0", "0.00", "-0.5", "-0"]
    for i in range(70, 130):
        db.execute("UPDATE lots SET quantity_remaining = ? WHERE lot_number = ?", (empty[i % 4], f"L-{i:03}"))
    db.execute("UPDATE lots SET quantity_remaining = '0.0000000000000000000000000001' WHERE lot_number = 'L-069'")
    usable = commerce.lots.get_lots_by_sku("S")
    assert [lot.lot_number for lot in usable] == [f"L-{i:03}" for i in range(69, -1, -1)]
    for i in range(130, 260):
        commerce.lots.create_lot("S", f"L-{i:03}", 1.0)
    assert [lot.lot_number for lot in commerce.lots.get_lots_by_sku("S")] == [
        f"L-{i:03}" for i in range(259, 159, -1)]


def test_quarantine_sets_stock_aside_and_takes_the_lot_out_of_the_skus_usable_lots(shop):
    commerce, db = shop
    kept = commerce.lots.create_lot("S", "kept", 100.0)
    held = commerce.lots.create_lot("S", "held", 100.0)
    empty = commerce.lots.create_lot("S", "empty", 0.0)
    commerce.lots.create_lot("s", "other case", 1.0)
    db.execute("UPDATE lots SET quantity_reserved = '20' WHERE id = ?", (held.id,))
    db.execute("UPDATE lots SET quantity_remaining = '0.00' WHERE id = ?", (empty.id,))
    first = commerce.lots.quarantine_lot(held.id, "mould")
    assert (first.id, first.status, first.quantity_remaining) == (held.id, "quarantine", 100.0)
    assert [l.id for l in commerce.lots.get_lots_by_sku("S")] == [kept.id]
    again = commerce.lots.quarantine_lot(held.id, "")
    assert again.status == "quarantine"
    assert db.execute("SELECT quantity_quarantined FROM lots WHERE id = ?", (held.id,)).fetchone() == ("80",)
    assert db.execute(
        "SELECT quantity, reference_type, reason FROM lot_transactions WHERE lot_id = ? AND transaction_type = "
        "'quarantined' ORDER BY created_at", (held.id,)).fetchall() == [("80", "quarantine", "mould"),
                                                                       ("0", "quarantine", "")]


def test_expiring_lots_are_the_active_ones_due_within_the_days_earliest_first(shop):
    commerce, _ = shop
    commerce.lots.create_lot("S", "forty", 1.0, rfc3339(datetime.timedelta(days=40)))
    commerce.lots.create_lot("S", "ten", 1.0, rfc3339(datetime.timedelta(days=10)))
    commerce.lots.create_lot("S", "three", 1.0, rfc3339(datetime.timedelta(days=3)))
    commerce.lots.create_lot("S", "past", 1.0, rfc3339(-datetime.timedelta(minutes=1)))
    commerce.lots.create_lot("S", "never", 1.0)
    held = commerce.lots.create_lot("S", "held", 1.0, rfc3339(datetime.timedelta(days=5)))
    commerce.lots.quarantine_lot(held.id, "r")
    assert [l.lot_number for l in commerce.lots.get_expiring_lots(30)] == ["three", "ten"]
    assert commerce.lots.get_expiring_lots(days_ahead=0) == []
    # However far back a negative cutoff lies, it admits no lot: the one that expired long ago neither.
    commerce.lots.create_lot("S", "ancient", 1.0, "1990-01-01T00:00:00Z")
    for days in (-1, -740_000, -2 ** 31):
        assert commerce.lots.get_expiring_lots(days) == [], days
