"""The Warranties API: registration with its term, reads, listing and counting, claims filed,
approved, denied and completed with their exact refusals, and the Warranty and WarrantyClaim
classes."""

import datetime
import re
import sqlite3

import pytest

import velmora_embedded as v

CUSTOMER = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"
PRODUCT = "1a2b3c4d-0000-4000-8000-000000000001"
UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def shop(tmp_path):
    path = str(tmp_path / "warranties.db")
    commerce = v.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    yield commerce, db
    db.close()


def test_a_warranty_without_a_term_never_ends(shop):
    commerce, db = shop
    w = commerce.warranties.create(CUSTOMER, product_id=None)
    assert (w.customer_id, w.product_id, w.order_id, w.status, w.warranty_type, w.end_date) == (
        CUSTOMER, None, None, "active", "standard", "")
    assert re.fullmatch(r"WRN-\d{17}-[0-9a-f]{8}", w.warranty_number)
    assert w.start_date == w.created_at
    assert repr(w) == f"Warranty(number='{w.warranty_number}', status='active', type='standard')" == str(w)
    with pytest.raises(AttributeError):
        w.id = "x"
    assert commerce.warranties.get(w.id.upper()).id == w.id
    assert commerce.warranties.get(UNKNOWN) is None


def test_a_term_of_months_is_thirty_days_each(shop):
    commerce, db = shop
    w = commerce.warranties.create(CUSTOMER, PRODUCT, duration_months=12)
    start = datetime.datetime.fromisoformat(w.start_date)
    assert datetime.datetime.fromisoformat(w.end_date) - start == datetime.timedelta(days=360)
    assert w.product_id == PRODUCT
    with pytest.raises(RuntimeError) as e:
        commerce.warranties.create(CUSTOMER, duration_months=2000000000)
    assert str(e.value) == "Failed to create warranty: Validation error: `DateTime + TimeDelta` overflowed"
    assert commerce.warranties.count() == 1


@pytest.mark.parametrize("args, kwargs, exc, text", [
    (("x", "y"), {}, ValueError, "Invalid customer UUID"),
    ((CUSTOMER, "y"), {}, ValueError, "Invalid product UUID"),
    ((CUSTOMER,), {"order_id": ""}, ValueError, "Invalid order UUID"),
    ((CUSTOMER,), {"duration_months": 2**31}, OverflowError, "out of range integral type conversion attempted"),
    ((CUSTOMER,), {"duration_months": "12"}, TypeError, None),
])
def test_create_refuses_bad_arguments(shop, args, kwargs, exc, text):
    commerce, _ = shop
    with pytest.raises(exc) as e:
        commerce.warranties.create(*args, **kwargs)
    if text:
        assert str(e.value) == text


def test_a_claim_is_filed_decided_and_limited(shop):
    commerce, db = shop
    warranties = commerce.warranties
    w = warranties.create(CUSTOMER)
    c = warranties.create_claim(w.id, "Screen cracked", contact_email="a@b.c")
    assert (c.warranty_id, c.status, c.resolution, c.issue_description) == (w.id, "submitted", "none",
                                                                            "Screen cracked")
    assert re.fullmatch(r"CLM-\d{17}-[0-9a-f]{8}", c.claim_number)
    assert repr(c) == f"WarrantyClaim(number='{c.claim_number}', status='submitted')"
    with pytest.raises(RuntimeError) as e:
        warranties.complete_claim(c.id, "repair")
    assert str(e.value) == "Failed to complete claim: Validation error: Claim must be approved before completion"
    assert warranties.approve_claim(c.id).status == "approved"
    with pytest.raises(RuntimeError) as e:
        warranties.complete_claim(c.id, "fixed")
    assert str(e.value) == "Failed to complete claim: Validation error: Claim resolution is required for completion"
    done = warranties.complete_claim(c.id, "STORE_CREDIT")
    assert (done.status, done.resolution) == ("completed", "store_credit")

    d = warranties.create_claim(w.id, "Again")
    for reason in ("", "   "):
        with pytest.raises(RuntimeError) as e:
            warranties.deny_claim(d.id, reason)
        assert str(e.value) == "Failed to deny claim: Validation error: Denial reason is required"
    assert warranties.deny_claim(d.id, "wear").resolution == "denied"
    assert db.execute("SELECT claims_used FROM warranties").fetchone() == (2,)

    db.execute("UPDATE warranties SET max_claims = 2")
    with pytest.raises(RuntimeError) as e:
        warranties.create_claim(w.id, "Third")
    assert str(e.value) == "Failed to create claim: Validation error: Warranty is not valid for claims"
    with pytest.raises(RuntimeError) as e:
        warranties.approve_claim(UNKNOWN)
    assert str(e.value) == "Failed to approve claim: Record not found"
    with pytest.raises(ValueError) as e:
        warranties.create_claim("x", "y")
    assert str(e.value) == "Invalid warranty UUID"


def test_list_shows_one_page_and_count_all(shop):
    commerce, db = shop
    rows = [(f"00000000-0000-4000-8000-{n:012d}", f"WRN-{n}", CUSTOMER, "2024-01-01T00:00:00+00:00",
             "2024-01-01T00:00:00+00:00", f"2024-01-01T00:{n // 60 % 60:02d}:{n % 60:02d}+00:00",
             "2024-01-01T00:00:00+00:00") for n in range(600)]
    db.executemany("INSERT INTO warranties (id, warranty_number, customer_id, purchase_date, start_date, created_at, "
                   "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)", rows)
    listed = commerce.warranties.list()
    assert len(listed) == 500 and commerce.warranties.count() == 600
    assert listed[0].warranty_number == "WRN-599"
