# The `AccountsPayableApi` bills: creation with the due-date forms and the argument checks,
# reading back, and a stored status read as the engine parses it.
import sqlite3
import uuid

import pytest

import velmora_embedded as ve

SUPPLIER = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"


@pytest.fixture
def shop(tmp_path):
    """A Commerce over a database file, with a second, plain connection to plant and inspect rows."""
    path = str(tmp_path / "shop.db")
    commerce = ve.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    yield commerce, db
    db.close()


@pytest.mark.parametrize("due", ["2025-03-31T00:00:00Z", "2025-03-31T02:00:00+02:00"])
def test_create_bill_reads_the_due_instant_back_in_utc(shop, due):
    commerce, db = shop
    bill = commerce.accounts_payable.create_bill(SUPPLIER, due)
    assert isinstance(bill, ve.Bill)
    assert bill.due_date == "2025-03-31T00:00:00+00:00"
    assert (bill.status, bill.total_amount, bill.amount_paid, bill.amount_due) == ("draft", 0.0, 0.0, 0.0)
    assert bill.supplier_id == SUPPLIER
    assert bill.bill_number.startswith("BILL-") and len(bill.bill_number) == 20
    row = db.execute("SELECT currency, subtotal, amount_due FROM ap_bills WHERE id = ?", (bill.id,)).fetchone()
    assert row == ("USD", "0", "0")
    again = commerce.accounts_payable.get_bill(bill.id)
    assert (again.id, again.bill_number, again.due_date) == (bill.id, bill.bill_number, bill.due_date)


@pytest.mark.parametrize(
    "supplier, due, message",
    [
        ("not-a-uuid", "2025-03-31", "Invalid UUID"),
        (SUPPLIER, "2025-03-31", "Invalid due_date format"),
    ],
)
def test_create_bill_argument_errors_write_nothing(shop, supplier, due, message):
    commerce, db = shop
    with pytest.raises(ValueError) as info:
        commerce.accounts_payable.create_bill(supplier, due)
    assert str(info.value) == message
    assert db.execute("SELECT COUNT(*) FROM ap_bills").fetchone() == (0,)


def test_get_bill_unknown_is_none_and_bad_id_raises(shop):
    commerce, _ = shop
    assert commerce.accounts_payable.get_bill(str(uuid.uuid4())) is None
    with pytest.raises(ValueError, match="^Invalid UUID$"):
        commerce.accounts_payable.get_bill("nope")


def test_stored_status_is_read_trimmed_and_a_foreign_word_fails(shop):
    commerce, db = shop
    bill = commerce.accounts_payable.create_bill(SUPPLIER, "2025-03-31T00:00:00Z")
    db.execute("UPDATE ap_bills SET status = ' PartiallyPaid ' WHERE id = ?", (bill.id,))
    assert commerce.accounts_payable.get_bill(bill.id).status == "partially_paid"
    db.execute("UPDATE ap_bills SET status = 'refunded' WHERE id = ?", (bill.id,))
    with pytest.raises(RuntimeError) as info:
        commerce.accounts_payable.get_bill(bill.id)
    assert str(info.value).endswith(
        "Invalid velmora_core::models::accounts_payable::BillStatus for bill.status: "
        "'refunded' - Unknown bill status: refunded"
    )


# ---- Approving, listing and paying ------------------------------------------------------------

def planted_bill(shop, total="50", status="approved", due="2030-01-01T00:00:00Z"):
    """A bill made through the API, given one item of `total` and a status as stored text."""
    commerce, db = shop
    bill = commerce.accounts_payable.create_bill(SUPPLIER, due)
    db.execute(
        "INSERT INTO ap_bill_items (id, bill_id, line_number, description, quantity, unit_price, amount, "
        "tax_amount, created_at) VALUES (?, ?, 1, 'parts', '1', ?, ?, '0', '2026-01-01T00:00:00+00:00')",
        (str(uuid.uuid4()), bill.id, total, total),
    )
    db.execute(
        "UPDATE ap_bills SET subtotal = ?, total_amount = ?, amount_due = ?, status = ? WHERE id = ?",
        (total, total, total, status, bill.id),
    )
    return bill.id


def test_approve_then_pay_in_part_and_in_full(shop):
    commerce, db = shop
    ap = commerce.accounts_payable
    bill_id = planted_bill(shop, status="draft")
    assert ap.approve_bill(bill_id).status == "approved"
    part = ap.pay_bill(bill_id, 20.0, "WIRE")
    assert (part.status, part.amount_paid, part.amount_due) == ("partially_paid", 20.0, 30.0)
    full = ap.pay_bill(bill_id, 30)
    assert (full.status, full.amount_paid, full.amount_due) == ("paid", 50.0, 0.0)
    rows = db.execute("SELECT payment_method, amount, status FROM ap_payments ORDER BY created_at").fetchall()
    assert sorted(rows) == [("check", "30", "pending"), ("wire", "20", "pending")]
    assert [b.id for b in ap.list_bills()] == [bill_id]


@pytest.mark.parametrize("method, stored", [("paypal", "other"), ("", "other"), (None, "check"), ("Credit_Card", "credit_card"), ("creditcard", "other"),
                                           ("CHEC\u212a", "check")])
def test_pay_bill_maps_any_method_text(shop, method, stored):
    commerce, db = shop
    bill_id = planted_bill(shop)
    commerce.accounts_payable.pay_bill(bill_id, 40.0, method)
    assert db.execute("SELECT payment_method, amount FROM ap_payments").fetchone() == (stored, "40")


@pytest.mark.parametrize(
    "status, amount, message",
    [
        ("draft", 0.0, "Validation error: Payment amount must be greater than zero"),
        ("approved", -1.0, "Validation error: Payment amount must be greater than zero"),
        ("draft", 10.0, "Validation error: Bill is not in a payable status"),
        ("paid", 10.0, "Validation error: Bill is not in a payable status"),
        ("cancelled", 10.0, "Validation error: Bill is not in a payable status"),
        ("approved", 50.01, "Validation error: Payment amount exceeds bill amount due"),
    ],
)
def test_pay_bill_checks_amount_then_status_then_due(shop, status, amount, message):
    commerce, db = shop
    bill_id = planted_bill(shop, status=status)
    with pytest.raises(RuntimeError) as info:
        commerce.accounts_payable.pay_bill(bill_id, amount)
    assert str(info.value) == message
    assert db.execute("SELECT COUNT(*) FROM ap_payments").fetchone() == (0,)


@pytest.mark.parametrize("due, amount, status, paid_text, left", [
    # The float of the amount due pays that amount itself.
    ("19.99", 19.99, "paid", "19.99", 0.0),
    ("0.10", 0.1, "paid", "0.10", 0.0),
    ("1234.5", 1234.5, "paid", "1234.5", 0.0),
    # Any other float is the payment its own decimal makes.
    ("19.99", 10.01, "partially_paid", "10.009999999999999786837179272", 9.98),
])
def test_pay_bill_with_the_float_of_what_is_due(shop, due, amount, status, paid_text, left):
    commerce, db = shop
    bill_id = planted_bill(shop, total=due)
    bill = commerce.accounts_payable.pay_bill(bill_id, amount)
    assert (bill.status, bill.amount_due) == (status, left)
    assert db.execute("SELECT amount FROM ap_payments").fetchone() == (paid_text,)
    assert db.execute("SELECT amount_paid FROM ap_bills WHERE id = ?", (bill_id,)).fetchone() == (paid_text,)


def test_pay_bill_a_float_just_above_the_due_is_refused(shop):
    commerce, db = shop
    bill_id = planted_bill(shop, total="0.10")
    with pytest.raises(RuntimeError) as info:
        commerce.accounts_payable.pay_bill(bill_id, 0.10000000000000002)
    assert str(info.value) == "Validation error: Payment amount exceeds bill amount due"
    assert db.execute("SELECT COUNT(*) FROM ap_payments").fetchone() == (0,)


def test_pay_bill_argument_and_lookup_errors(shop):
    commerce, _ = shop
    ap = commerce.accounts_payable
    with pytest.raises(ValueError, match=r"^Invalid amount: expected a finite decimal value$"):
        ap.pay_bill(str(uuid.uuid4()), float("nan"))
    with pytest.raises(RuntimeError, match="^Record not found$"):
        ap.pay_bill(str(uuid.uuid4()), 10.0)
    with pytest.raises(RuntimeError, match="^Database error: Failed to approve bill$"):
        ap.approve_bill(str(uuid.uuid4()))
    with pytest.raises(TypeError):
        ap.pay_bill(str(uuid.uuid4()), "10")
    # A bill made through the API has no items: any positive amount exceeds its due.
    bill = ap.create_bill(SUPPLIER, "2030-01-01T00:00:00Z")
    ap.approve_bill(bill.id)
    with pytest.raises(RuntimeError, match="^Validation error: Payment amount exceeds bill amount due$"):
        ap.pay_bill(bill.id, 1.0)


def test_overdue_list_and_aging_summary(shop):
    commerce, _ = shop
    ap = commerce.accounts_payable
    assert ap.list_bills() == [] and ap.get_overdue_bills() == []
    empty = ap.get_aging_summary()
    assert (empty.current, empty.total) == (0.0, 0.0)
    late = planted_bill(shop, total="70.25", due="2020-01-01T00:00:00Z")
    planted_bill(shop, total="10", due="2099-01-01T00:00:00Z")
    planted_bill(shop, total="99", status="paid", due="2020-01-01T00:00:00Z")
    assert [b.id for b in ap.get_overdue_bills()] == [late]
    aging = ap.get_aging_summary()
    assert isinstance(aging, ve.ApAgingSummary)
    assert (aging.current, aging.days_1_30, aging.days_over_90, aging.total) == (10.0, 0.0, 70.25, 80.25)
    ap.pay_bill(late, 70.25)
    assert ap.get_overdue_bills() == []


# ---- Three-way match ---------------------------------------------------------------------------

@pytest.fixture
def matched_order(shop):
    """A purchase order of 10 units at 2.00 and a bill on its line; returns (bill id, po id, line id)."""
    _, db = shop
    po_id, line_id = str(uuid.uuid4()), str(uuid.uuid4())
    stamp = "2026-01-01T00:00:00+00:00"
    db.execute(
        "INSERT INTO suppliers (id, supplier_code, name, created_at, updated_at) VALUES (?, 'ACME', 'Acme', ?, ?)",
        (SUPPLIER, stamp, stamp),
    )
    db.execute(
        "INSERT INTO purchase_orders (id, po_number, supplier_id, order_date, created_at, updated_at) "
        "VALUES (?, 'PO-1', ?, ?, ?, ?)",
        (po_id, SUPPLIER, stamp, stamp, stamp),
    )
    db.execute(
        "INSERT INTO purchase_order_items (id, purchase_order_id, sku, name, quantity_ordered, unit_cost, "
        "line_total, created_at, updated_at) VALUES (?, ?, 'BOLT', 'Bolt', '10', '2.00', '20.00', ?, ?)",
        (line_id, po_id, stamp, stamp),
    )
    bill_id = planted_bill(shop, total="21.00")
    db.execute("UPDATE ap_bills SET purchase_order_id = ? WHERE id = ?", (po_id, bill_id))
    db.execute("UPDATE ap_bill_items SET quantity = '10.5', unit_price = '2.00', po_line_id = ? WHERE bill_id = ?",
               (line_id, bill_id))
    return bill_id, po_id, line_id


def receive(shop, po_id, line_id, quantity, status="received"):
    _, db = shop
    stamp = "2026-01-02T00:00:00+00:00"
    if db.execute("SELECT COUNT(*) FROM warehouses").fetchone() == (0,):
        db.execute("INSERT INTO warehouses (code, name, created_at, updated_at) VALUES ('W1', 'Main', ?, ?)",
                   (stamp, stamp))
    warehouse = db.execute("SELECT id FROM warehouses").fetchone()[0]
    receipt = str(uuid.uuid4())
    db.execute(
        "INSERT INTO receipts (id, receipt_number, receipt_type, status, reference_type, reference_id, warehouse_id, "
        "created_at, updated_at) VALUES (?, ?, 'purchase_order', ?, 'purchase_order', ?, ?, ?, ?)",
        (receipt, "RCV-" + receipt[:8], status, po_id, warehouse, stamp, stamp),
    )
    db.execute(
        "INSERT INTO receipt_items (id, receipt_id, line_number, sku, po_line_id, expected_quantity, "
        "received_quantity, created_at, updated_at) VALUES (?, ?, 1, 'BOLT', ?, ?, ?, ?, ?)",
        (str(uuid.uuid4()), receipt, line_id, quantity, quantity, stamp, stamp),
    )


def test_three_way_match_without_order_or_receipts(shop, matched_order):
    commerce, db = shop
    ap = commerce.accounts_payable
    plain = ap.create_bill(SUPPLIER, "2030-01-01T00:00:00Z")
    r = ap.three_way_match(plain.id, "5")
    assert isinstance(r, ve.ThreeWayMatchResult)
    assert (r.match_status, r.variance_line_count, r.tolerance_percent, r.lines) == ("not_required", None, "0", [])
    bill_id, _, _ = matched_order
    pending = ap.three_way_match(bill_id)
    assert (pending.match_status, pending.variance_line_count, pending.tolerance_percent) == ("pending", None, "0")
    assert pending.lines[0].issues[-1] == "no quantity received against this purchase order line"


@pytest.mark.parametrize(
    "billed, tolerance, status, count, applied",
    [
        ("10.5", "5", "matched", None, "5"),
        ("10.5", "5.0", "matched", None, "5.0"),
        ("10.6", "5", "variance", 1, "5"),
        ("10.5", None, "variance", 1, "0"),
        ("10.5", "-5", "variance", 1, "0"),
    ],
)
def test_three_way_match_tolerance(shop, matched_order, billed, tolerance, status, count, applied):
    commerce, db = shop
    bill_id, po_id, line_id = matched_order
    receive(shop, po_id, line_id, "10")
    receive(shop, po_id, line_id, "99", status="cancelled")  # counts for nothing
    db.execute("UPDATE ap_bill_items SET quantity = ? WHERE bill_id = ?", (billed, bill_id))
    r = commerce.accounts_payable.three_way_match(bill_id, tolerance)
    assert (r.match_status, r.variance_line_count, r.tolerance_percent) == (status, count, applied)
    line = r.lines[0]
    assert isinstance(line, ve.ThreeWayMatchLine)
    assert (line.po_line_id, line.ordered_quantity, line.ordered_unit_cost, line.received_quantity) == (
        line_id, "10", "2.00", "10")
    assert (line.billed_quantity, line.billed_unit_cost, line.price_variance) == (billed, "2.00", "0.00")
    if billed == "10.6":
        assert line.issues == [
            "billed quantity 10.6 differs from ordered quantity 10 beyond tolerance",
            "billed quantity 10.6 differs from received quantity 10 beyond tolerance",
        ]
    assert line.matched is (status == "matched")
    assert r.lines is not r.lines and line.issues is not line.issues  # fresh copies at every read


def test_three_way_match_unlinked_line_and_errors(shop, matched_order):
    commerce, db = shop
    ap = commerce.accounts_payable
    bill_id, po_id, line_id = matched_order
    receive(shop, po_id, line_id, "10")
    db.execute("UPDATE ap_bill_items SET po_line_id = NULL WHERE bill_id = ?", (bill_id,))
    line = ap.three_way_match(bill_id, "5").lines[0]
    assert line.issues == ["bill line is not linked to a purchase order line"]
    assert (line.po_line_id, line.received_quantity, line.quantity_variance, line.ordered_quantity) == (
        None, "0", "10.5", None)
    with pytest.raises(ValueError, match="^Invalid tolerance_percent decimal$"):
        ap.three_way_match(bill_id, "five")
    with pytest.raises(ValueError, match="^Invalid UUID$"):
        ap.three_way_match("nope", "five")
    with pytest.raises(RuntimeError, match="^Failed to three-way match bill: Record not found$"):
        ap.three_way_match(str(uuid.uuid4()))
    db.execute("UPDATE ap_bill_items SET quantity = '79000000000000000000000000000', po_line_id = ? WHERE bill_id = ?",
               (line_id, bill_id))
    db.execute("UPDATE receipt_items SET received_quantity = '-79000000000000000000000000000'")
    with pytest.raises(RuntimeError, match="^Failed to three-way match bill: "):
        ap.three_way_match(bill_id, "5")
    assert ap.get_bill(bill_id).id == bill_id  # the state is still usable
