"""QualityApi: inspections created with the lenient type word and listed with the strict one,
completion deriving its status, non-conformance reports and holds, and the bare failure texts."""

import math
import sqlite3

import pytest

import velmora_embedded as v

REF = "11111111-1111-4111-8111-111111111111"
UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def shop(tmp_path):
    path = str(tmp_path / "quality.db")
    commerce = v.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    yield commerce.quality, db
    db.close()


@pytest.mark.parametrize("word, shown", [
    ("FINAL", "Final"), ("Return", "Return"), ("in_process", "InProcess"), ("receiving", "Receiving"),
    ("in-process", "Incoming"), ("incoming", "Incoming"), ("", "Incoming"), ("whatever", "Incoming"),
])
def test_the_creating_type_word_is_read_leniently(shop, word, shown):
    quality, _ = shop
    assert quality.create_inspection("receipt", REF, word).inspection_type == shown


def test_a_new_inspection_reads_back_as_created(shop):
    quality, db = shop
    created = quality.create_inspection("work_order", "{" + REF.upper() + "}", "final", inspector_id="Ana")
    assert (created.status, created.reference_id, created.reference_type, created.inspector_id, created.notes) == (
        "Pending", REF, "work_order", "Ana", None)
    assert len(created.inspection_number) == 30 and created.inspection_number.startswith("INS-")
    assert repr(created) == f"Inspection(number='{created.inspection_number}', status='Pending')"
    got = quality.get_inspection(created.id)
    assert [getattr(got, a) for a in ("id", "inspection_number", "inspection_type", "created_at", "inspector_id")] == [
        getattr(created, a) for a in ("id", "inspection_number", "inspection_type", "created_at", "inspector_id")]
    assert db.execute("SELECT inspection_type, status FROM inspections").fetchone() == ("final", "pending")
    assert quality.get_inspection(UNKNOWN) is None


def test_completing_derives_the_status_from_the_items(shop):
    quality, db = shop
    empty = quality.create_inspection("receipt", REF, "final")
    done = quality.complete_inspection(empty.id)
    assert done.status == "InProgress"
    assert db.execute("SELECT completed_at IS NOT NULL FROM inspections").fetchone() == (1,)
    # Items recorded by other means count the same way.
    db.execute("INSERT INTO inspection_items (id, inspection_id, sku, quantity_inspected, result) "
               "VALUES ('22222222-2222-4222-8222-222222222222', ?, 'A', '1', 'pass')", (empty.id,))
    assert quality.complete_inspection(empty.id).status == "Passed"
    with pytest.raises(RuntimeError) as e:
        quality.complete_inspection(UNKNOWN)
    assert str(e.value) == "Record not found"


@pytest.mark.parametrize("kwargs, message", [
    ({"inspection_type": "InProcess"}, "Invalid inspection type: InProcess"),
    ({"inspection_type": "in-process"}, "Invalid inspection type: in-process"),
    ({"status": "canceled"}, "Invalid inspection status: canceled"),
    ({"reference_id": "x"}, "Invalid UUID for reference_id"),
    ({"from_date": "2025-01-01"}, "Invalid RFC 3339 timestamp for from_date"),
    ({"to_date": "later"}, "Invalid RFC 3339 timestamp for to_date"),
])
def test_list_inspections_parses_its_filters_strictly(shop, kwargs, message):
    quality, _ = shop
    with pytest.raises(ValueError) as e:
        quality.list_inspections(**kwargs)
    assert str(e.value) == message


def test_list_inspections_filters_and_pages(shop):
    quality, db = shop
    final = quality.create_inspection("receipt", REF, "final")
    other = quality.create_inspection("receipt", UNKNOWN, "random")
    db.execute("UPDATE inspections SET status = 'in_progress', created_at = '2030-01-01T00:00:00+00:00' WHERE id = ?",
               (other.id,))
    assert [i.id for i in quality.list_inspections(inspection_type="FINAL")] == [final.id]
    assert [i.id for i in quality.list_inspections(status="IN_PROGRESS")] == [other.id]
    assert [i.id for i in quality.list_inspections(status="PENDING", reference_id=REF.upper())] == [final.id]
    assert [i.id for i in quality.list_inspections(from_date="2000-01-01T00:00:00Z")] == [other.id, final.id]
    assert quality.list_inspections(to_date="2000-01-01T00:00:00Z") == []
    assert [i.id for i in quality.list_inspections(limit=1, offset=1)] == [final.id]
    assert quality.list_inspections(limit=0) == []
    with pytest.raises(OverflowError):
        quality.list_inspections(limit=-1)


@pytest.mark.parametrize("call, message", [
    (lambda q: q.create_inspection("receipt", "not-a-uuid", "final"), "Invalid reference UUID"),
    (lambda q: q.get_inspection("x"), "Invalid UUID"),
    (lambda q: q.complete_inspection("x"), "Invalid UUID"),
    (lambda q: q.release_hold("x", "me"), "Invalid UUID"),
    (lambda q: q.create_ncr("A", "d", math.nan, "inspection", "minor"),
     "Invalid quantity_affected: expected a finite decimal value"),
    (lambda q: q.create_ncr("A", "d", math.inf, "inspection", "minor"),
     "Invalid quantity_affected: expected a finite decimal value"),
    (lambda q: q.create_hold("A", "r", math.nan), "Invalid quantity: expected a finite decimal value"),
    (lambda q: q.list_ncrs(source="customer"), "Invalid NCR source: customer"),
    (lambda q: q.list_ncrs(status="UnderReview"), "Invalid NCR status: UnderReview"),
    (lambda q: q.list_ncrs(severity="x"), "Invalid NCR severity: x"),
    (lambda q: q.list_ncrs(from_date="2025-01-01"), "Invalid RFC 3339 timestamp for from_date"),
])
def test_bad_arguments_raise_value_errors_and_write_nothing(shop, call, message):
    quality, db = shop
    with pytest.raises(ValueError) as e:
        call(quality)
    assert str(e.value) == message
    assert db.execute("SELECT (SELECT COUNT(*) FROM inspections) + (SELECT COUNT(*) FROM non_conformances) + "
                      "(SELECT COUNT(*) FROM quality_holds)").fetchone() == (0,)


@pytest.mark.parametrize("source, severity, shown", [
    ("CUSTOMER", "severe", ("CustomerComplaint", "Minor")),
    ("Supplier", "MAJOR", ("SupplierIssue", "Major")),
    ("production", "critical", ("ProductionDefect", "Critical")),
    ("audit", "observation", ("Inspection", "Observation")),
    ("shipping_damage", "minor", ("ShippingDamage", "Minor")),
])
def test_create_ncr_maps_its_words_leniently(shop, source, severity, shown):
    quality, db = shop
    n = quality.create_ncr("SKU-1", "scratched", 3, source, severity)
    assert (n.source, n.severity) == shown
    assert (n.status, n.sku, n.description, n.quantity_affected) == ("Open", "SKU-1", "scratched", 3.0)
    assert len(n.ncr_number) == 30 and n.ncr_number.startswith("NCR-")
    assert db.execute("SELECT status, quantity_affected FROM non_conformances").fetchone() == ("open", "3")


def test_list_ncrs_filters_strictly_and_caps_the_page(shop):
    quality, db = shop
    first = quality.create_ncr("A", "d", 1.5, "customer", "major")
    second = quality.create_ncr("B", "d", 2, "inspection", "minor")
    db.execute("UPDATE non_conformances SET created_at = '2030-01-01T00:00:00+00:00' WHERE id = ?", (second.id,))
    assert [n.id for n in quality.list_ncrs()] == [second.id, first.id]
    assert [n.id for n in quality.list_ncrs(source="CUSTOMER_COMPLAINT")] == [first.id]
    assert [n.id for n in quality.list_ncrs(status="OPEN", severity="Minor")] == [second.id]
    assert [n.id for n in quality.list_ncrs(status="under_review")] == []
    assert [n.id for n in quality.list_ncrs(sku="A")] == [first.id]
    assert len(quality.list_ncrs(limit=2000)) == 2
    assert quality.list_ncrs(limit=0) == []


def test_holds_are_placed_from_python_as_quality_inspections_and_release_twice(shop):
    quality, db = shop
    h = quality.create_hold("SKU-1", "suspect", 4)
    assert (h.sku, h.reason, h.quantity_held, h.hold_type, h.placed_by) == (
        "SKU-1", "suspect", 4.0, "QualityInspection", "")
    first = quality.release_hold(h.id, "ana", "ok")
    assert first.id == h.id
    again = quality.release_hold(h.id.upper(), "bo")
    assert again.placed_by == ""
    assert db.execute("SELECT released_by, release_notes, released_at IS NOT NULL FROM quality_holds").fetchone() == (
        "bo", None, 1)
    with pytest.raises(RuntimeError) as e:
        quality.release_hold(UNKNOWN, "ana")
    assert str(e.value) == "Record not found"
