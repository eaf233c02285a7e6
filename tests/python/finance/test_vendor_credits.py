# The `VendorCredits` API with its `VendorCredit` and `VendorCreditApplication` classes: the
# lifecycle of a credit with the prefixed failure texts, the lists, and the argument errors in
# the order each method converts its arguments.
import pytest

import velmora_embedded as ve

SUPPLIER = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"
UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"
BILL = "11111111-1111-4111-8111-111111111111"
OBLIGATION = "22222222-2222-4222-8222-222222222222"


@pytest.fixture
def credits(commerce):
    return commerce.vendor_credits


def failure(call):
    with pytest.raises(RuntimeError) as e:
        call()
    return str(e.value)


def test_new_credit(credits):
    assert credits.is_supported() is True
    v = credits.create(SUPPLIER, "10.5", vendor_return_id=UNKNOWN, currency="eur", memo="damaged")
    assert isinstance(v, ve.VendorCredit)
    assert v.number == "VC-" + v.id[:8]
    assert (v.supplier_id, v.vendor_return_id, v.amount, v.remaining, v.currency, v.status, v.memo) == (
        SUPPLIER, UNKNOWN, "10.5", "10.5", "EUR", "open", "damaged")
    assert v.created_at == v.updated_at and v.created_at.endswith("+00:00")
    plain = credits.create(SUPPLIER, "1")
    assert (plain.currency, plain.vendor_return_id, plain.memo) == ("USD", None, None)
    assert credits.get(v.id).amount == "10.5"
    assert credits.get(UNKNOWN) is None
    assert credits.list_applications(UNKNOWN) == []
    for amount in ("0", "-5"):
        assert failure(lambda: credits.create(SUPPLIER, amount)) == (
            "Failed to create vendor credit: Validation error: vendor credit amount must be positive")


def test_lifecycle(credits):
    v = credits.create(SUPPLIER, "100.00")
    half = credits.apply(v.id, "Bill", BILL, "40")
    assert (half.status, half.remaining) == ("open", "60.00")
    done = credits.apply(v.id, "PAYMENT_OBLIGATION", OBLIGATION, "60.00")
    assert (done.status, done.remaining) == ("applied", "0.00")
    assert half.remaining == "60.00"  # a snapshot keeps its values
    assert failure(lambda: credits.apply(v.id, "bill", BILL, "0.01")) == (
        "Failed to apply vendor credit: Validation error: application exceeds remaining balance")
    assert failure(lambda: credits.cancel(v.id)) == (
        "Failed to cancel vendor credit: Conflict: cannot cancel a vendor credit with active applications")

    apps = credits.list_applications(v.id)
    assert all(isinstance(a, ve.VendorCreditApplication) for a in apps)
    assert sorted((a.target_type, a.target_id, a.amount, a.reversed) for a in apps) == [
        ("bill", BILL, "40", False), ("payment_obligation", OBLIGATION, "60.00", False)]
    assert all(a.vendor_credit_id == v.id for a in apps)

    for a in apps:
        back = credits.reverse_application(v.id, a.id)
    assert (back.status, back.remaining) == ("open", "100.00")
    assert failure(lambda: credits.reverse_application(v.id, apps[0].id)) == (
        "Failed to reverse vendor credit application: Conflict: application already reversed")
    assert all(a.reversed for a in credits.list_applications(v.id))

    cancelled = credits.cancel(v.id)
    assert (cancelled.status, cancelled.remaining) == ("cancelled", "100.00")
    assert failure(lambda: credits.apply(v.id, "bill", BILL, "-1")) == (
        "Failed to apply vendor credit: Conflict: cannot apply a cancelled vendor credit")
    assert failure(lambda: credits.cancel(UNKNOWN)) == "Failed to cancel vendor credit: Record not found"
    assert failure(lambda: credits.apply(UNKNOWN, "bill", BILL, "1")) == "Failed to apply vendor credit: Record not found"


def test_list_filters_and_pages(credits):
    assert credits.list() == []
    made = [credits.create(SUPPLIER, "5") for _ in range(3)]
    other = credits.create(UNKNOWN, "7")
    credits.apply(made[0].id, "bill", BILL, "5")
    assert {c.id for c in credits.list()} == {c.id for c in made} | {other.id}
    assert [c.id for c in credits.list(status="APPLIED")] == [made[0].id]
    assert {c.id for c in credits.list(supplier_id=UNKNOWN)} == {other.id}
    assert credits.list(limit=0) == []
    assert len(credits.list(offset=3)) == 1


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda c: c.create("nope", "abc"), "Invalid supplier_id UUID"),
        (lambda c: c.create(SUPPLIER, "abc"), "Invalid amount decimal"),
        (lambda c: c.create(SUPPLIER, "1", vendor_return_id=""), "Invalid vendor_return_id UUID"),
        (lambda c: c.create(SUPPLIER, "1", currency="EURO"), "Invalid currency code"),
        (lambda c: c.create(SUPPLIER, "1", currency="E1R"), "Invalid currency code"),
        (lambda c: c.get("abc"), "Invalid vendor credit UUID"),
        (lambda c: c.list(supplier_id="x", status="canceled"), "Invalid supplier_id UUID"),
        (lambda c: c.list(status="canceled"), "Invalid vendor credit status"),
        (lambda c: c.list(status=""), "Invalid vendor credit status"),
        (lambda c: c.apply("x", "invoice", BILL, "1"), "Invalid vendor credit UUID"),
        (lambda c: c.apply(UNKNOWN, "invoice", BILL, "1"), "Invalid vendor credit target type"),
        (lambda c: c.apply(UNKNOWN, "bill", "x", "1"), "Invalid target_id UUID"),
        (lambda c: c.reverse_application("x", "y"), "Invalid vendor credit UUID"),
        (lambda c: c.reverse_application(UNKNOWN, "y"), "Invalid application UUID"),
        (lambda c: c.cancel("x"), "Invalid vendor credit UUID"),
    ],
)
def test_argument_errors(credits, call, message):
    with pytest.raises(ValueError) as e:
        call(credits)
    assert str(e.value) == message
    assert credits.list() == []


def test_argument_types(credits):
    with pytest.raises(TypeError):
        credits.create(SUPPLIER, 10.5)
    for limit in (-1, 2**32):
        with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
            credits.list(limit=limit)
    with pytest.raises(TypeError):
        ve.VendorCredit()
    v = credits.create(SUPPLIER, "1")
    with pytest.raises(AttributeError):
        v.remaining = "0"
