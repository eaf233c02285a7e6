"""The ReceivingApi: receipts for a warehouse given as decimal text, CamelCase enumerations,
float quantities, failures shown with the bare message, and the list capped at the newest 500."""

import re
import sqlite3

import pytest

import velmora_embedded as v


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "receiving.db")


@pytest.fixture
def commerce(db_path):
    return v.Commerce(db_path)


@pytest.fixture
def api(commerce):
    return commerce.receiving


@pytest.fixture
def warehouse_id(commerce):
    return commerce.warehouse.create_warehouse("W1", "Main").id


def test_a_receipt_for_a_signed_warehouse_id_with_a_bad_supplier(api, warehouse_id):
    r = api.create_receipt("+" + warehouse_id, supplier_id="not-a-uuid")
    assert (r.receipt_type, r.status, r.warehouse_id) == ("PurchaseOrder", "Expected", warehouse_id)
    assert r.supplier_id is None and r.reference_id is None
    assert re.fullmatch(r"RCV-\d{8}-[0-9A-F]{6}", r.receipt_number)
    assert r.created_at.endswith("+00:00")
    assert api.get_receipt_items(r.id) == []
    again = api.get_receipt(r.id.upper())
    assert (again.id, again.receipt_number) == (r.id, r.receipt_number)


def test_a_supplier_in_upper_case_is_shown_in_lower_case(api, warehouse_id):
    supplier = "A1B2C3D4-0000-4000-8000-00000000ABCD"
    r = api.create_receipt(warehouse_id, supplier)
    assert r.supplier_id == supplier.lower()


@pytest.mark.parametrize("text", [" 1", "1 ", "1.0", "", "+", "-", "2147483648"])
def test_warehouse_ids_that_are_not_32_bit_integers(api, warehouse_id, text):
    with pytest.raises(ValueError) as e:
        api.create_receipt(text)
    assert str(e.value) == "Invalid warehouse ID"


def test_argument_types_and_ids(api, warehouse_id):
    with pytest.raises(TypeError):
        api.create_receipt(int(warehouse_id))
    with pytest.raises(ValueError) as e:
        api.get_receipt("nope")
    assert str(e.value) == "Invalid UUID"
    with pytest.raises(TypeError):
        api.list_receipts(1)


def test_an_unknown_warehouse_fails_on_its_foreign_key(api, db_path):
    with pytest.raises(RuntimeError) as e:
        api.create_receipt("-2147483648")
    assert str(e.value) == "Validation error: FOREIGN KEY constraint failed"
    with sqlite3.connect(db_path) as db:
        assert db.execute("SELECT COUNT(*) FROM receipts").fetchone() == (0,)


def test_unknown_ids_read_as_none_or_empty(api):
    missing = "00000000-0000-4000-8000-000000000000"
    assert api.get_receipt(missing) is None
    assert api.get_receipt_items(missing) == []
    assert api.list_receipts() == []
    with pytest.raises(RuntimeError) as e:
        api.complete_receiving(missing)
    assert str(e.value) == "Record not found"


def test_completing_needs_a_receipt_in_progress(api, warehouse_id, db_path):
    r = api.create_receipt(warehouse_id)
    with pytest.raises(RuntimeError) as e:
        api.complete_receiving(r.id)
    assert str(e.value) == "Validation error: Can only complete 'in_progress' receipts"
    with sqlite3.connect(db_path) as db:
        db.execute(
            "INSERT INTO receipt_items (id, receipt_id, line_number, sku, expected_quantity, unit_cost,"
            " created_at, updated_at) VALUES ('11111111-1111-4111-8111-111111111111', ?, 1, 'A-1', '2.5',"
            " NULL, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
            (r.id,),
        )
        db.execute(
            "INSERT INTO receipt_items (id, receipt_id, line_number, sku, expected_quantity, unit_cost,"
            " created_at, updated_at) VALUES ('22222222-2222-4222-8222-222222222222', ?, 2, 'B-1', '0.1',"
            " '10.50', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
            (r.id,),
        )
        db.execute("UPDATE receipts SET status = 'in_progress' WHERE id = ?", (r.id,))
    done = api.complete_receiving(r.id)
    assert done.status == "Received"
    lines = api.get_receipt_items(r.id)
    assert [(l.sku, l.expected_quantity, l.received_quantity, l.unit_cost, l.status) for l in lines] == [
        ("A-1", 2.5, 0.0, None, "Received"),
        ("B-1", 0.1, 0.0, 10.5, "Received"),
    ]


def test_the_list_holds_the_500_newest(api, warehouse_id, db_path):
    with sqlite3.connect(db_path) as db:
        db.executemany(
            "INSERT INTO receipts (id, receipt_number, warehouse_id, created_at, updated_at)"
            " VALUES (?, ?, ?, ?, ?)",
            [
                (
                    f"00000000-0000-4000-8000-{i:012d}",
                    f"GR-{i}",
                    int(warehouse_id),
                    f"2026-01-01T00:{i // 60:02d}:{i % 60:02d}+00:00",
                    "2026-01-01T00:00:00+00:00",
                )
                for i in range(501)
            ],
        )
    listed = api.list_receipts()
    assert len(listed) == 500
    assert listed[0].receipt_number == "GR-500" and listed[-1].receipt_number == "GR-1"
