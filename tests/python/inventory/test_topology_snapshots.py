"""The TopologySnapshots API: capture with its derived grade, unsigned counts kept bit for bit,
compact signals, reads, the newest-first list with its grade filter, deletion and the argument
conversions."""

import sqlite3
import uuid

import pytest

import velmora_embedded as v


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "topology.db")


@pytest.fixture
def snapshots(db_path):
    return v.Commerce(db_path).topology_snapshots


def test_is_supported(snapshots):
    assert snapshots.is_supported() is True


@pytest.mark.parametrize(
    "counts, health",
    [((0, 0, 0, 0, 0), "unknown"), ((3, 1, 2, 10, 7), "healthy"), ((3, 0, 2, 10, 7), "critical"),
     ((3, 1, 0, 10, 7), "degraded"), ((0, 5, 0, 0, 99), "unknown")],
)
def test_capture_derives_the_grade(snapshots, counts, health):
    s = snapshots.capture(*counts)
    assert s.health == health
    assert (s.channels_total, s.channels_active, s.warehouses_total, s.products_total, s.open_orders) == counts
    assert s.signals == "null"
    uuid.UUID(s.id)


def test_signals_are_stored_compact_in_document_order(snapshots, db_path):
    s = snapshots.capture(1, 1, 1, 1, 0, signals='{ "b" : [1, 2], "a" : null }')
    assert s.signals == '{"b":[1,2],"a":null}'
    assert snapshots.capture(0, 0, 0, 0, 0, signals="null").signals == "null"
    assert snapshots.capture(0, 0, 0, 0, 0, signals='"text"').signals == '"text"'
    with sqlite3.connect(db_path) as db:
        assert db.execute("SELECT signals FROM topology_snapshots WHERE id = ?", (s.id,)).fetchone()[0] == \
            '{"b":[1,2],"a":null}'


@pytest.mark.parametrize("text", ["{", "nul", "[1,]", "1 2"])
def test_signals_that_are_not_json_store_nothing(snapshots, text):
    with pytest.raises(ValueError) as e:
        snapshots.capture(0, 0, 0, 0, 0, signals=text)
    assert str(e.value).startswith("Invalid signals JSON: ")
    assert snapshots.list() == []


def test_nesting_beyond_the_reader_limit_is_a_value_error(snapshots):
    with pytest.raises(ValueError) as e:
        snapshots.capture(0, 0, 0, 0, 0, signals="[" * 200 + "]" * 200)
    assert str(e.value).startswith("Invalid signals JSON: recursion limit exceeded")
    deep = "[" * 127 + "]" * 127
    assert snapshots.capture(0, 0, 0, 0, 0, signals=deep).signals == deep


def test_counts_keep_all_64_bits(snapshots, db_path):
    s = snapshots.capture(2**63, 2**64 - 1, 1, 1, 0)
    assert (s.channels_total, s.channels_active) == (2**63, 2**64 - 1)
    with sqlite3.connect(db_path) as db:
        assert db.execute("SELECT channels_total, channels_active FROM topology_snapshots").fetchone() == (-2**63, -1)
    assert snapshots.get(s.id).channels_total == 2**63


@pytest.mark.parametrize("bad", [-1, 2**64])
def test_counts_out_of_range_overflow_and_store_nothing(snapshots, bad):
    with pytest.raises(OverflowError):
        snapshots.capture(bad, 0, 0, 0, 0)
    assert snapshots.latest() is None


@pytest.mark.parametrize("bad", [1.5, "1", None])
def test_counts_must_be_ints(snapshots, bad):
    with pytest.raises(TypeError):
        snapshots.capture(0, bad, 0, 0, 0)


def test_signals_must_be_text(snapshots):
    with pytest.raises(TypeError):
        snapshots.capture(0, 0, 0, 0, 0, signals={"a": 1})


def test_reads_latest_list_and_delete(snapshots):
    assert snapshots.latest() is None and snapshots.list() == []
    first = snapshots.capture(3, 1, 2, 10, 0)
    second = snapshots.capture(3, 0, 2, 10, 0)
    third = snapshots.capture(3, 1, 2, 10, 0)
    assert snapshots.latest().id == third.id
    listed = snapshots.list()
    assert [s.id for s in listed] == [third.id, second.id, first.id]
    assert listed[0] is not snapshots.list()[0]
    assert [s.id for s in snapshots.list(health="Healthy")] == [third.id, first.id]
    assert [s.id for s in snapshots.list(health="CRITICAL")] == [second.id]
    assert [s.id for s in snapshots.list(limit=1, offset=1)] == [second.id]
    assert snapshots.list(limit=0) == []
    got = snapshots.get(first.id.upper())
    assert (got.id, got.health, got.captured_at) == (first.id, "healthy", first.captured_at)
    assert snapshots.delete(str(uuid.uuid4())) is None
    for s in (first, second, third):
        snapshots.delete(s.id)
    assert snapshots.get(first.id) is None and snapshots.latest() is None


def test_argument_texts_are_checked(snapshots):
    with pytest.raises(ValueError) as e:
        snapshots.get("nope")
    assert str(e.value).startswith("Invalid topology_snapshot UUID: ")
    with pytest.raises(ValueError) as e:
        snapshots.delete("")
    assert str(e.value).startswith("Invalid topology_snapshot UUID: ")
    with pytest.raises(ValueError) as e:
        snapshots.list(health="bad")
    assert str(e.value) == "Invalid health grade: bad"
    with pytest.raises(ValueError):
        snapshots.list(health=" healthy")
    with pytest.raises(OverflowError):
        snapshots.list(limit=-1)


def test_a_row_written_by_other_means_reads_in_the_stored_forms(snapshots, db_path):
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO topology_snapshots (id, channels_total, health, captured_at) "
                   "VALUES ('6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab', -1, 'Degraded', '2024-05-01 10:00:00')")
    s = snapshots.latest()
    assert (s.channels_total, s.health, s.signals, s.captured_at) == (
        2**64 - 1, "degraded", "null", "2024-05-01T10:00:00+00:00")
    with sqlite3.connect(db_path) as db:
        db.execute("UPDATE topology_snapshots SET health = 'fine'")
    with pytest.raises(RuntimeError) as e:
        snapshots.get("6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab")
    assert str(e.value).startswith("Failed to get topology snapshot: Database error: Conversion error from type Text "
                                   "at index: 0, Invalid velmora_core::models::topology_snapshot::HealthGrade")
