# The `Prepayments` API with its `Prepayment` and `PrepaymentApplication` classes: creation, the
# application machine (apply, applied at zero, not open), reversal (once, not against a refunded
# prepayment), refund, the lists, and the ValueError texts of every argument.
import pytest

SUPPLIER = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"
UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"
BILL = "11111111-1111-4111-8111-111111111111"
OBLIGATION = "22222222-2222-4222-8222-222222222222"


@pytest.fixture
def prepayments(commerce):
    return commerce.prepayments


def failure(call):
    with pytest.raises(RuntimeError) as e:
        call()
    return str(e.value)


def test_new_prepayment(prepayments):
    assert prepayments.is_supported() is True
    p = prepayments.create(SUPPLIER, "250.00", currency="cad", method="", reference="PO-7")
    assert p.number == "PRE-" + p.id[:8]
    assert (p.supplier_id, p.amount, p.remaining, p.currency, p.status) == (SUPPLIER, "250.00", "250.00", "CAD", "open")
    assert (p.method, p.reference, p.memo) == ("", "PO-7", None)
    assert p.created_at == p.updated_at
    assert prepayments.create(SUPPLIER, "1").currency == "USD"
    assert prepayments.get(p.id).remaining == "250.00"
    assert prepayments.get(UNKNOWN) is None
    assert prepayments.list_applications(p.id) == []
    for amount in ("0", "-5"):
        assert failure(lambda: prepayments.create(SUPPLIER, amount)) == (
            "Failed to create prepayment: Validation error: prepayment amount must be positive")


def test_application_machine(prepayments):
    p = prepayments.create(SUPPLIER, "100")
    assert failure(lambda: prepayments.apply(p.id, "bill", BILL, "0")) == (
        "Failed to apply prepayment: Validation error: application amount must be positive")
    opened = prepayments.apply(p.id, "bill", BILL, "60")
    assert (opened.status, opened.remaining) == ("open", "40")
    assert failure(lambda: prepayments.apply(p.id, "bill", BILL, "40.01")) == (
        "Failed to apply prepayment: Validation error: application exceeds remaining balance")
    applied = prepayments.apply(p.id, "PAYMENT_OBLIGATION", OBLIGATION, "40.00")
    assert (applied.status, applied.remaining) == ("applied", "0.00")
    # Not open any more: refused whatever the amount.
    assert failure(lambda: prepayments.apply(p.id, "bill", BILL, "0")) == (
        "Failed to apply prepayment: Conflict: prepayment is not open for application")
    assert opened.remaining == "40"  # earlier snapshots keep their values

    apps = prepayments.list_applications(p.id)
    assert [(a.target_type, a.target_id, a.amount, a.reversed) for a in apps] == [
        ("bill", BILL, "60", False), ("payment_obligation", OBLIGATION, "40.00", False)]
    assert all(a.prepayment_id == p.id and a.created_at.endswith("+00:00") for a in apps)

    reopened = prepayments.reverse_application(p.id, apps[1].id)
    assert (reopened.status, reopened.remaining) == ("open", "40.00")
    assert failure(lambda: prepayments.reverse_application(p.id, apps[1].id)) == (
        "Failed to reverse prepayment application: Conflict: application already reversed")
    assert [a.reversed for a in prepayments.list_applications(p.id)] == [False, True]

    refunded = prepayments.refund(p.id)
    assert (refunded.status, refunded.remaining) == ("refunded", "0")
    assert failure(lambda: prepayments.reverse_application(p.id, apps[0].id)) == (
        "Failed to reverse prepayment application: Conflict: cannot reverse against a refunded prepayment")
    again = prepayments.refund(p.id)
    assert again.status == "refunded" and again.updated_at > refunded.updated_at
    assert failure(lambda: prepayments.apply(p.id, "bill", BILL, "1")) == (
        "Failed to apply prepayment: Conflict: prepayment is not open for application")


def test_missing_prepayment_or_application(prepayments):
    p = prepayments.create(SUPPLIER, "10")
    other = prepayments.create(SUPPLIER, "10")
    prepayments.apply(other.id, "bill", BILL, "5")
    theirs = prepayments.list_applications(other.id)[0].id
    assert failure(lambda: prepayments.reverse_application(p.id, theirs)) == (
        "Failed to reverse prepayment application: Record not found")
    assert failure(lambda: prepayments.apply(UNKNOWN, "bill", BILL, "1")) == (
        "Failed to apply prepayment: Record not found")
    assert failure(lambda: prepayments.refund(UNKNOWN)) == "Failed to refund prepayment: Record not found"


def test_list_filters(prepayments):
    other = "33333333-3333-4333-8333-333333333333"
    a = prepayments.create(SUPPLIER, "1")
    b = prepayments.create(SUPPLIER, "2")
    c = prepayments.create(other, "3")
    prepayments.apply(b.id, "bill", BILL, "2")
    assert [p.id for p in prepayments.list()] == [c.id, b.id, a.id]
    assert [p.id for p in prepayments.list(supplier_id=SUPPLIER, status="APPLIED")] == [b.id]
    assert [p.id for p in prepayments.list(status="open", limit=1, offset=1)] == [a.id]


@pytest.mark.parametrize("call, message", [
    # Checks run in order: supplier before amount, amount before currency.
    (lambda p: p.create("x", "x"), "Invalid supplier_id UUID"),
    (lambda p: p.create(SUPPLIER, "1,5", currency="EU"), "Invalid amount decimal"),
    (lambda p: p.create(SUPPLIER, "1", currency="EURO"), "Invalid currency code"),
    (lambda p: p.get("x"), "Invalid prepayment UUID"),
    (lambda p: p.list(supplier_id="x"), "Invalid supplier_id UUID"),
    (lambda p: p.list(status="canceled"), "Invalid prepayment status"),
    (lambda p: p.apply("x", "invoice", "y", "z"), "Invalid prepayment UUID"),
    (lambda p: p.apply(UNKNOWN, "invoice", "y", "z"), "Invalid prepayment target type"),
    (lambda p: p.apply(UNKNOWN, "bill", "y", "z"), "Invalid target_id UUID"),
    (lambda p: p.apply(UNKNOWN, "bill", BILL, "z"), "Invalid amount decimal"),
    (lambda p: p.list_applications("x"), "Invalid prepayment UUID"),
    (lambda p: p.reverse_application("x", "y"), "Invalid prepayment UUID"),
    (lambda p: p.reverse_application(UNKNOWN, "y"), "Invalid application UUID"),
    (lambda p: p.refund("x"), "Invalid prepayment UUID"),
])
def test_value_errors(prepayments, call, message):
    with pytest.raises(ValueError) as e:
        call(prepayments)
    assert str(e.value) == message
    assert prepayments.list() == []


@pytest.mark.parametrize("call", [
    lambda p: p.create(SUPPLIER, 100.0),
    lambda p: p.create(SUPPLIER, 100),
    lambda p: p.apply(UNKNOWN, "bill", BILL, 1),
])
def test_argument_types_are_refused(prepayments, call):
    with pytest.raises(TypeError):
        call(prepayments)
