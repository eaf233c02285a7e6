"""The StockSnapshots API: capture with its totals and SKU-ordered lines, reads, listing,
deletion, argument conversion and the input class."""

import re
import sqlite3
import uuid

import pytest

import velmora_embedded as v

PRODUCT = "6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab"
UUID_TEXT = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
RFC3339 = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "snapshots.db")


@pytest.fixture
def snapshots(db_path):
    return v.Commerce(db_path).stock_snapshots


def line(sku, on_hand="1", available="0", location=None, product_id=PRODUCT):
    return v.CaptureStockLineInput(product_id, sku, on_hand, available, location=location)


def test_is_supported(snapshots):
    assert snapshots.is_supported() is True


def test_capture_returns_the_stored_snapshot_with_lines_by_sku(snapshots):
    snap = snapshots.capture([line("B", "1.50", "9", "aisle 4"), line("A", "2", "7")], label="month end")
    assert UUID_TEXT.match(snap.id)
    assert snap.label == "month end"
    assert snap.total_skus == 2
    # Only on-hand quantities add up; the available ones do not enter the total.
    assert snap.total_units == "3.50"
    assert RFC3339.match(snap.captured_at)
    assert [l.sku for l in snap.lines] == ["A", "B"]
    a, b = snap.lines
    assert a.id != b.id and UUID_TEXT.match(a.id)
    assert a.stock_snapshot_id == b.stock_snapshot_id == snap.id
    assert (a.product_id, a.quantity_on_hand, a.quantity_available, a.location) == (PRODUCT, "2", "7", None)
    assert (b.quantity_on_hand, b.quantity_available, b.location) == ("1.50", "9", "aisle 4")


@pytest.mark.parametrize(
    "on_hand, total",
    [(["10.5", "2.00"], "12.50"), (["1.5", "2.25"], "3.75"), (["-1", "1"], "0"), (["0.000"], "0.000")],
)
def test_total_units_is_the_exact_sum_at_the_largest_scale(snapshots, on_hand, total):
    snap = snapshots.capture([line(f"S{i}", q) for i, q in enumerate(on_hand)])
    assert snap.total_units == total


def test_duplicate_skus_count_each_time(snapshots):
    snap = snapshots.capture([line("A"), line("A")])
    assert snap.total_skus == 2
    assert len(snap.lines) == 2


def test_capture_without_lines_is_refused_and_stores_nothing(snapshots):
    with pytest.raises(RuntimeError) as e:
        snapshots.capture([])
    assert str(e.value) == (
        "Failed to capture stock snapshot: Validation error: a stock snapshot requires at least one line"
    )
    assert snapshots.latest() is None


@pytest.mark.parametrize(
    "bad, message",
    [
        (line("C", product_id="abc"), "Invalid product_id UUID"),
        (line("C", on_hand="1,5"), "Invalid quantity_on_hand decimal"),
        (line("C", available=""), "Invalid quantity_available decimal"),
        (line("C", on_hand="x", available="y", product_id="z"), "Invalid product_id UUID"),
    ],
)
def test_a_line_that_does_not_convert_stops_the_capture_before_storage(snapshots, bad, message):
    with pytest.raises(ValueError) as e:
        snapshots.capture([line("A"), bad])
    assert str(e.value) == message
    assert snapshots.list() == []


@pytest.mark.parametrize(
    "lines, message",
    [
        ("x", "Can't extract `str` to `Vec`"),
        ([1], "'int' object is not an instance of 'CaptureStockLineInput'"),
        (5, "'int' object is not an instance of 'Sequence'"),
    ],
)
def test_lines_must_be_a_sequence_of_input_lines(snapshots, lines, message):
    with pytest.raises(TypeError) as e:
        snapshots.capture(lines)
    assert str(e.value) == message
    assert e.value.__notes__ == ["while processing 'lines'"]


def test_a_tuple_of_lines_is_a_sequence_too(snapshots):
    assert snapshots.capture((line("A"),)).total_skus == 1


def test_get_by_any_uuid_form_and_unknown_or_bad_ids(snapshots):
    snap = snapshots.capture([line("A", "4")])
    u = uuid.UUID(snap.id)
    for form in (snap.id, snap.id.upper(), u.hex, "{" + snap.id + "}", "urn:uuid:" + snap.id):
        got = snapshots.get(form)
        assert got.id == snap.id and [l.sku for l in got.lines] == ["A"], form
    assert snapshots.get(str(uuid.uuid4())) is None
    with pytest.raises(ValueError) as e:
        snapshots.get("nope")
    assert str(e.value) == "Invalid stock snapshot UUID"


def test_latest_and_list_newest_first(snapshots):
    assert snapshots.latest() is None
    first = snapshots.capture([line("A")], label="first")
    second = snapshots.capture([line("B"), line("C")], label="second")
    latest = snapshots.latest()
    assert latest.id == second.id
    assert [l.sku for l in latest.lines] == ["B", "C"]

    listed = snapshots.list()
    assert [s.id for s in listed] == [second.id, first.id]
    assert all(s.lines == [] for s in listed)
    assert [l.sku for l in snapshots.get(listed[1].id).lines] == ["A"]
    assert [s.id for s in snapshots.list(limit=1, offset=1)] == [first.id]
    assert snapshots.list(limit=0) == []


def test_list_pages_with_the_shared_limits(db_path, snapshots):
    raw = sqlite3.connect(db_path)
    with raw:
        raw.executemany(
            "INSERT INTO stock_snapshots (id, total_skus, total_units, captured_at) VALUES (?, 1, '1', ?)",
            [(str(uuid.uuid4()), f"2024-01-01T00:{i // 60:02d}:{i % 60:02d}+00:00") for i in range(1001)],
        )
    raw.close()
    assert len(snapshots.list()) == 500
    assert len(snapshots.list(limit=5000)) == 1000
    assert len(snapshots.list(offset=1000)) == 1


@pytest.mark.parametrize("value, error", [(-1, OverflowError), (2**32, OverflowError), ("5", TypeError)])
def test_list_refuses_limits_outside_unsigned_32_bits(snapshots, value, error):
    with pytest.raises(error) as e:
        snapshots.list(limit=value)
    if error is OverflowError:
        assert str(e.value) == "out of range integral type conversion attempted"
    assert e.value.__notes__ == ["while processing 'limit'"]


def test_delete(snapshots):
    assert snapshots.delete(str(uuid.uuid4())) is None
    keep = snapshots.capture([line("K")])
    gone = snapshots.capture([line("A"), line("B")])
    assert snapshots.delete(gone.id) is None
    assert snapshots.get(gone.id) is None
    assert snapshots.delete(gone.id) is None
    assert snapshots.get(keep.id).id == keep.id
    with pytest.raises(ValueError) as e:
        snapshots.delete("nope")
    assert str(e.value) == "Invalid stock snapshot UUID"


def test_a_failed_read_is_reported_not_taken_for_no_snapshot(db_path, snapshots):
    snapshots.capture([line("A")])
    raw = sqlite3.connect(db_path)
    raw.execute("UPDATE stock_snapshot_lines SET quantity_on_hand = 'lots'")
    raw.commit()
    raw.close()
    with pytest.raises(RuntimeError) as e:
        snapshots.latest()
    assert str(e.value) == (
        "Failed to get latest stock snapshot: Database error: Conversion error from type Text at index: 0, "
        "Invalid decimal for stock_snapshot_line.quantity_on_hand: 'lots' - Invalid decimal: unknown character"
    )


def test_lines_attribute_is_a_fresh_copy_on_every_read(snapshots):
    snap = snapshots.capture([line("A"), line("B")])
    lines = snap.lines
    lines.clear()
    assert [l.sku for l in snap.lines] == ["A", "B"]
    assert snap.lines is not snap.lines


def test_data_classes_are_read_only(snapshots):
    snap = snapshots.capture([line("A")])
    with pytest.raises(AttributeError):
        snap.total_units = "0"
    with pytest.raises(AttributeError):
        snap.lines[0].sku = "B"
    with pytest.raises(TypeError):
        v.StockSnapshot()


def test_capture_line_input_holds_any_text_until_captured():
    l = v.CaptureStockLineInput(product_id="abc", sku="", quantity_on_hand="many", quantity_available="-")
    assert (l.product_id, l.sku, l.quantity_on_hand, l.quantity_available, l.location) == ("abc", "", "many", "-", None)
    l.quantity_on_hand = "still not a number"
    l.location = "dock"
    assert (l.quantity_on_hand, l.location) == ("still not a number", "dock")
    l.location = None
    assert l.location is None
    with pytest.raises(TypeError) as e:
        l.sku = 5
    assert str(e.value) == "'int' object is not an instance of 'str'"
    assert e.value.__notes__ == ["while processing 'sku'"]
    assert l.sku == ""
    with pytest.raises(AttributeError) as e:
        del l.sku
    assert str(e.value) == "property has no deleter"
    with pytest.raises(TypeError):
        v.CaptureStockLineInput("a", "b", 1, "d")


@pytest.mark.parametrize(
    "method, signature, doc",
    [
        ("is_supported", "($self)", "Whether the stock-snapshots backend is available on this engine build."),
        ("capture", "($self, lines, label=None)", "Capture a new snapshot; totals are computed from the supplied lines."),
        ("get", "($self, id)", "Get a snapshot by ID."),
        ("latest", "($self)", "Most recent snapshot, if any."),
        ("list", "($self, limit=None, offset=None)", "List snapshots, newest first."),
        ("delete", "($self, id)", "Delete a snapshot."),
    ],
)
def test_method_signatures_and_docs(method, signature, doc):
    m = getattr(v.StockSnapshots, method)
    assert m.__text_signature__ == signature
    assert m.__doc__ == doc


def test_class_texts():
    assert v.StockSnapshots.__doc__ == "Stock snapshot operations."
    assert v.StockSnapshot.__doc__ == (
        "A point-in-time inventory snapshot. Quantities are exact decimal strings,\ntimestamps RFC3339."
    )
    assert v.StockSnapshotLine.__doc__ == (
        "A single per-SKU line within a stock snapshot. Quantities are exact decimal\nstrings."
    )
    assert v.CaptureStockLineInput.__doc__ == (
        "A line on a capture-stock-snapshot request. Quantities are exact decimal\nstrings."
    )
    assert v.CaptureStockLineInput.__text_signature__ == (
        "(product_id, sku, quantity_on_hand, quantity_available, location=None)"
    )
