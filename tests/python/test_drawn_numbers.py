"""The numbers and codes the engine draws for UNIQUE columns (promotion codes, credit memo, bill,
receipt and bill payment numbers, serials): a draw the column already holds is drawn again, so a create
never fails on the engine's own draw; when every draw is taken the failure reads as it always did.

A trigger planted with a plain sqlite3 connection makes a draw taken: before the engine's row goes
in, it stores a twin row carrying the same number, so the insert meets a real UNIQUE clash on that
column. Which draws it takes is decided by the draw's last character, never by guessing one."""

import uuid

import pytest

CUSTOMER = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"
SUPPLIER = "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d"


def payable_bill(commerce, db):
    """An approved bill with plenty due, paid one unit at a time."""
    bill = commerce.accounts_payable.create_bill(SUPPLIER, "2030-01-01T00:00:00Z")
    db.execute("INSERT INTO ap_bill_items (id, bill_id, line_number, description, quantity, unit_price, amount, "
               "tax_amount, created_at) VALUES (?, ?, 1, 'parts', '1', '1000000', '1000000', '0', "
               "'2026-01-01T00:00:00+00:00')", (str(uuid.uuid4()), bill.id))
    db.execute("UPDATE ap_bills SET subtotal = '1000000', total_amount = '1000000', amount_due = '1000000', "
               "status = 'approved' WHERE id = ?", (bill.id,))
    return bill.id


def warehouse(commerce, db):
    return commerce.warehouse.create_warehouse("W1", "Main").id


# Each reachable generator: its table and column, what one create needs set up once, the create
# (given that set-up) returning the number it stored, and the message of a create whose draws
# are all taken.
GENERATORS = [
    ("promotion", "promotions", "code",
     lambda c, db: None,
     lambda c, db, _: c.promotions.create("Spring").code,
     "Failed to create promotion: Database error: Insert error: UNIQUE constraint failed: promotions.code"),
    ("credit_memo", "ar_credit_memos", "credit_memo_number",
     lambda c, db: None,
     lambda c, db, _: c.accounts_receivable.create_credit_memo(CUSTOMER, 5.0, "return").credit_memo_number,
     "Conflict: UNIQUE constraint failed: ar_credit_memos.credit_memo_number"),
    ("bill", "ap_bills", "bill_number",
     lambda c, db: None,
     lambda c, db, _: c.accounts_payable.create_bill(SUPPLIER, "2030-01-01T00:00:00Z").bill_number,
     "Conflict: UNIQUE constraint failed: ap_bills.bill_number"),
    ("receipt", "receipts", "receipt_number",
     warehouse,
     lambda c, db, wh: c.receiving.create_receipt(wh).receipt_number,
     "Conflict: UNIQUE constraint failed: receipts.receipt_number"),
    ("bill_payment", "ap_payments", "payment_number",
     payable_bill,
     lambda c, db, bill: (c.accounts_payable.pay_bill(bill, 1.0),
                          db.execute("SELECT payment_number FROM ap_payments ORDER BY rowid DESC LIMIT 1"
                                     ).fetchone()[0])[1],
     "Conflict: UNIQUE constraint failed: ap_payments.payment_number"),
    ("serial", "serial_numbers", "serial",
     lambda c, db: None,
     lambda c, db, _: c.serials.create("W-1").serial,
     "Conflict: UNIQUE constraint failed: serial_numbers.serial"),
]


def plant_twin(db, table, column, when):
    """A trigger that, before a row whose `column` matches `when` goes into `table`, stores a twin
    of it (another id, the same number): the row itself then clashes on `column`."""
    columns = [row[1] for row in db.execute(f"PRAGMA table_info({table})")]
    values = ["NEW.id || '-twin'" if name == "id" else f"NEW.{name}" for name in columns]
    db.execute(f"CREATE TRIGGER twin BEFORE INSERT ON {table} WHEN {when} BEGIN "
               f"INSERT INTO {table} ({', '.join(columns)}) VALUES ({', '.join(values)}); END")


@pytest.mark.parametrize("name, table, column, prepare, create, message", GENERATORS, ids=[g[0] for g in GENERATORS])
def test_a_taken_draw_is_drawn_again(commerce_and_db, name, table, column, prepare, create, message):
    commerce, db = commerce_and_db
    ready = prepare(commerce, db)
    # One draw in ten or sixteen is taken; two hundred creates meet a taken draw at once with
    # near certainty, and every one of them must still succeed with a number of its own.
    plant_twin(db, table, column, f"substr(NEW.{column}, -1) = '0'")
    numbers = [create(commerce, db, ready) for _ in range(200)]
    assert len(set(numbers)) == 200
    assert not any(n.endswith("0") for n in numbers)
    assert db.execute(f"SELECT COUNT(*) FROM {table} WHERE id LIKE '%-twin'").fetchone()[0] == 0


@pytest.mark.parametrize("name, table, column, prepare, create, message", GENERATORS, ids=[g[0] for g in GENERATORS])
def test_when_every_draw_is_taken_the_failure_reads_as_before(commerce_and_db, name, table, column, prepare, create, message):
    commerce, db = commerce_and_db
    ready = prepare(commerce, db)
    before = db.execute(f"SELECT COUNT(*) FROM {table}").fetchone()[0]
    plant_twin(db, table, column, "1")
    with pytest.raises(RuntimeError) as failure:
        create(commerce, db, ready)
    assert str(failure.value) == message
    assert db.execute(f"SELECT COUNT(*) FROM {table}").fetchone()[0] == before


def test_thousands_of_fast_promotions_all_get_a_code(commerce):
    codes = [commerce.promotions.create("Flash").code for _ in range(3000)]
    assert len(set(codes)) == 3000


def test_a_callers_own_taken_serial_is_refused_as_before(commerce):
    made = commerce.serials.create("W-1", "OWN-1")
    assert made.serial == "OWN-1"
    with pytest.raises(RuntimeError) as failure:
        commerce.serials.create("W-1", "OWN-1")
    assert str(failure.value) == "Conflict: UNIQUE constraint failed: serial_numbers.serial"
