# The `PurchaseOrders` API with its `Supplier` and `PurchaseOrder` classes: supplier defaults and
# reprs, the purchase order status road and its refusals, list conversions in signature order,
# counting, and the first page of suppliers.
import re
import sqlite3

import pytest

import velmora_embedded as ve

UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "purchasing.db")


@pytest.fixture
def commerce(db_path):
    return ve.Commerce(db_path)


@pytest.fixture
def pos(commerce):
    return commerce.purchase_orders


def failure(call):
    with pytest.raises(RuntimeError) as e:
        call()
    return str(e.value)


def test_supplier_defaults_and_repr(pos, db_path):
    s = pos.create_supplier("Acme O'Neil")
    assert repr(s) == f"Supplier(name='Acme O'Neil', code='{s.supplier_code}')"
    assert re.fullmatch(r"SUP-\d{14}-[0-9a-f]{8}", s.supplier_code)
    assert (s.email, s.phone, s.is_active) == (None, None, True)
    assert s.created_at.endswith("+00:00")
    with_phone = pos.create_supplier("Bolt Co", phone="555")
    assert (with_phone.email, with_phone.phone) == (None, "555")
    row = sqlite3.connect(db_path).execute(
        "SELECT payment_terms, currency FROM suppliers WHERE id = ?", (s.id,)).fetchone()
    assert row == ("due_on_receipt", "USD")
    assert pos.get_supplier(s.id.upper()).name == "Acme O'Neil"
    assert pos.get_supplier(UNKNOWN) is None
    with pytest.raises(ValueError, match="^Invalid UUID$"):
        pos.get_supplier("abc")
    with pytest.raises(TypeError):
        ve.Supplier()


def test_status_road_and_refusals(pos, db_path):
    supplier = pos.create_supplier("Acme")
    po = pos.create(supplier.id.upper())
    assert (po.status, po.supplier_id, po.total_amount) == ("draft", supplier.id, 0.0)
    assert repr(po) == f"PurchaseOrder(number='{po.po_number}', status='draft', total=0)"
    assert re.fullmatch(r"PO-\d{14}-[0-9a-f]{8}", po.po_number)
    assert failure(lambda: pos.approve(po.id, "ada")) == (
        "Failed to approve PO: Validation error: Cannot transition purchase order from draft to approved")

    assert pos.submit(po.id).status == "pending_approval"
    # approved_by is free text, kept as given.
    assert pos.approve("{" + po.id + "}", "not-a-uuid").status == "approved"
    assert pos.send("urn:uuid:" + po.id).status == "sent"
    first = pos.cancel(po.id.replace("-", ""))
    again = pos.cancel(po.id)
    assert (first.status, again.status) == ("cancelled", "cancelled")
    assert again.updated_at >= first.updated_at
    row = sqlite3.connect(db_path).execute(
        "SELECT approved_by, sent_at IS NOT NULL FROM purchase_orders WHERE id = ?", (po.id,)).fetchone()
    assert row == ("not-a-uuid", 1)

    pos.create(supplier.id)
    assert [o.id for o in pos.list(status="CANCELED")] == [po.id]
    assert pos.count() == 2
    assert len(pos.list(supplier_id=supplier.id, min_total="0", max_total="0.00", limit=5000)) == 2

    for call, prefix in [(pos.submit, "submit"), (pos.send, "send"), (pos.cancel, "cancel")]:
        assert failure(lambda: call(UNKNOWN)) == f"Failed to {prefix} PO: Record not found"
    assert failure(lambda: pos.create(UNKNOWN)) == "Failed to create PO: Record not found"
    with pytest.raises(ValueError, match="^Invalid supplier UUID$"):
        pos.create("abc")
    assert pos.get(UNKNOWN) is None
    assert pos.get(po.id).status == "cancelled"


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(supplier_id="x", status="bogus"), ValueError, "Invalid UUID for supplier_id"),
    (dict(supplier_id=""), ValueError, "Invalid UUID for supplier_id"),
    (dict(status="bogus"), ValueError, "Invalid purchase order status: bogus"),
    (dict(from_date="2024-01-01"), ValueError, "Invalid RFC 3339 timestamp for from_date"),
    (dict(min_total="abc", max_total="x"), ValueError, "Invalid decimal for min_total"),
    (dict(min_total=""), ValueError, "Invalid decimal for min_total"),
    (dict(max_total="1,5"), ValueError, "Invalid decimal for max_total"),
    (dict(min_total=1.5), TypeError, "'float' object is not an instance of 'str'"),
    (dict(limit=-1), OverflowError, "out of range integral type conversion attempted"),
])
def test_list_converts_arguments_in_signature_order(pos, kwargs, error, message):
    with pytest.raises(error) as e:
        pos.list(**kwargs)
    assert str(e.value) == message


def test_empty_database_counts_nothing_and_lists_the_first_hundred_suppliers_by_name(pos):
    assert pos.count() == 0
    names = [f"{c}{i:03d}" for i, c in enumerate("aBcD" * 30)]
    for name in names:
        pos.create_supplier(name)
    page = pos.list_suppliers()
    # Byte-wise order: every upper-case initial before every lower-case one.
    assert [s.name for s in page] == sorted(names)[:100]
