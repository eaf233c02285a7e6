"""VendorReturns: computed line and credit totals at the stored scales, reasons and their
default, the submit/process/cancel steps with their Conflict texts, and argument refusals."""

import sqlite3

import pytest

import velmora_embedded as v

SUPPLIER = "5f0c9d7e-8a1b-4c2d-9e3f-0a1b2c3d4e5f"
PRODUCT = "6a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d"


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "returns.db")


@pytest.fixture
def api(db_path):
    return v.Commerce(db_path).vendor_returns


def line(qty="1", cost="1", reason=None, product=PRODUCT):
    return v.VendorReturnItemInput(product, qty, cost, reason)


def test_totals_keep_the_scales_of_their_terms(api):
    r = api.create(SUPPLIER, (line("2", "10.50"), line("3", "0.5", "Wrong_Item")), currency="usd")
    assert sorted((i.quantity, i.unit_cost, i.line_total, i.reason) for i in r.items) == [
        ("2", "10.50", "21.00", "defective"),
        ("3", "0.5", "1.5", "wrong_item"),
    ]
    assert (r.total_credit, r.currency, r.status, r.credit_generated, r.processed_at) == (
        "22.50", "USD", "draft", False, None)
    assert r.number == "VR-" + r.id[:8] and r.created_at.endswith("+00:00")
    assert all(i.sku == "" for i in r.items)
    assert r.items is not r.items


def test_the_workflow_and_its_conflicts(api, db_path):
    r = api.create(SUPPLIER, [line()])
    assert api.submit(r.id).status == "pending"
    with pytest.raises(RuntimeError) as e:
        api.submit(r.id)
    assert str(e.value) == "Failed to submit vendor return: Conflict: only draft vendor returns can be submitted"
    done = api.process(r.id, True)
    assert (done.status, done.credit_generated, done.processed_at is not None) == ("processed", True, True)
    with pytest.raises(RuntimeError) as e:
        api.process(r.id, False)
    assert str(e.value) == "Failed to process vendor return: Conflict: vendor return is already in a terminal state"
    with pytest.raises(RuntimeError) as e:
        api.cancel(r.id)
    assert str(e.value) == "Failed to cancel vendor return: Conflict: processed vendor returns cannot be cancelled"
    other = api.create(SUPPLIER, [line()])
    assert api.cancel(other.id).status == "cancelled"
    assert api.cancel(other.id).status == "cancelled"
    with sqlite3.connect(db_path) as db:
        # The flag is all that processing records: no vendor credit is written.
        assert db.execute("SELECT credit_generated FROM vendor_returns WHERE id = ?", (r.id,)).fetchone() == (1,)
        assert db.execute("SELECT COUNT(*) FROM vendor_credits").fetchone() == (0,)
    assert [x.id for x in api.list(status="Cancelled")] == [other.id]


@pytest.mark.parametrize(
    "items, kwargs, error, message",
    [
        ([line(reason="damaged")], {}, ValueError, "Invalid vendor return reason: damaged"),
        ([line(qty="abc"), line(cost="x")], {}, ValueError, "Invalid quantity decimal"),
        ([line(product="p")], {"supplier_id": "bad"}, ValueError, "Invalid product_id UUID"),
        ([line()], {"supplier_id": "bad"}, ValueError, "Invalid supplier_id UUID"),
        ([line()], {"currency": "US"}, ValueError, "Invalid currency code"),
        ([], {}, RuntimeError,
         "Failed to create vendor return: Validation error: a vendor return requires at least one item"),
    ],
)
def test_create_refusals(api, items, kwargs, error, message):
    supplier = kwargs.pop("supplier_id", SUPPLIER)
    with pytest.raises(error) as e:
        api.create(supplier, items, **kwargs)
    assert str(e.value) == message


def test_argument_refusals(api):
    r = api.create(SUPPLIER, [line()])
    with pytest.raises(TypeError):
        api.process(r.id, 1)
    with pytest.raises(TypeError):
        api.create(SUPPLIER, "items")
    with pytest.raises(ValueError) as e:
        api.get("abc")
    assert str(e.value) == "Invalid vendor_return UUID"
    with pytest.raises(ValueError) as e:
        api.list(status="canceled")
    assert str(e.value) == "Invalid vendor return status: canceled"
    with pytest.raises(OverflowError):
        api.list(limit=-1)
    assert api.get("00000000-0000-4000-8000-000000000000") is None
    assert api.is_supported() is True
    v.VendorReturnItemInput("x", "y", "z", "q")


def test_an_overflowing_total_fails_the_call_and_leaves_the_lock_usable(api, db_path):
    r = api.create(SUPPLIER, [line("1", "1")])
    with sqlite3.connect(db_path) as db:
        db.execute("UPDATE vendor_return_items SET quantity = '79228162514264337593543950335',"
                   " unit_cost = '79228162514264337593543950335'")
    with pytest.raises(RuntimeError) as e:
        api.get(r.id)
    assert str(e.value) == "Failed to get vendor return: Database error: vendor_return_item.line_total: decimal overflow"
    assert api.is_supported() is True
    assert api.list(limit=0) == []


MAX = "79228162514264337593543950335"
OUT_OF_RANGE = "Failed to create vendor return: Validation error: Vendor return credit exceeds the supported decimal range"


@pytest.mark.parametrize("lines, message", [
    ([(MAX, "2")], OUT_OF_RANGE),                          # one line's total is out of range
    ([("1", "1"), (MAX, "1"), (MAX, "1")], OUT_OF_RANGE),  # each line fits, their sum does not
    ([(MAX, "2"), ("-1", "1")],                            # the negative quantity is reported first
     "Failed to create vendor return: Invalid input: quantity - cannot be negative"),
])
def test_a_return_whose_credit_leaves_the_range_is_refused_and_nothing_is_stored(api, db_path, lines, message):
    with pytest.raises(RuntimeError) as e:
        api.create(SUPPLIER, [line(q, c) for q, c in lines])
    assert str(e.value) == message
    with sqlite3.connect(db_path) as db:
        assert db.execute("SELECT (SELECT COUNT(*) FROM vendor_returns), (SELECT COUNT(*) FROM vendor_return_items)"
                          ).fetchone() == (0, 0)
    # Every page reads on: nothing unreadable was left behind.
    kept = api.create(SUPPLIER, [line(MAX, "1")])
    assert [r.total_credit for r in api.list()] == [MAX]
    assert api.get(kept.id).total_credit == MAX


def test_a_planted_currency_fails_every_read_with_the_column_message_and_a_change_writes_nothing(api, db_path):
    r = api.create(SUPPLIER, [line()])
    with sqlite3.connect(db_path) as db:
        db.execute("UPDATE vendor_returns SET currency = 'US'")
        planted = db.execute("SELECT * FROM vendor_returns").fetchall()
    column = ("Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_primitives::money::CurrencyCode for vendor_return.currency: 'US' - "
              "currency code must be exactly 3 characters, got 2")
    for call, prefix in [(lambda: api.get(r.id), "Failed to get vendor return: "),
                         (lambda: api.list(), "Failed to list vendor returns: "),
                         (lambda: api.submit(r.id), "Failed to submit vendor return: ")]:
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == prefix + column
    with sqlite3.connect(db_path) as db:
        assert db.execute("SELECT * FROM vendor_returns").fetchall() == planted
