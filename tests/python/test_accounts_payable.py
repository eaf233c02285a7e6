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
