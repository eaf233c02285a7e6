"""The Customers API: creation with its two layers of checks, the exact e-mail rule, reads by id
and e-mail, the listing and the count, and the `Customer` data class."""

import sqlite3
import uuid

import pytest

import velmora_embedded as v


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "customers.db")


@pytest.fixture
def customers(db_path):
    return v.Commerce(db_path).customers


def stored(db_path, sql):
    raw = sqlite3.connect(db_path)
    try:
        return raw.execute(sql).fetchall()
    finally:
        raw.close()


def soft_delete(db_path, email):
    raw = sqlite3.connect(db_path)
    try:
        raw.execute("UPDATE customers SET status = 'deleted' WHERE email = ?", (email,))
        raw.commit()
    finally:
        raw.close()


def test_create_returns_the_stored_customer(db_path, customers):
    c = customers.create("ann@example.com", "Ann", "Lee")
    assert len(c.id) == 36 and str(uuid.UUID(c.id)) == c.id
    assert (c.email, c.first_name, c.last_name, c.phone, c.status, c.accepts_marketing) == (
        "ann@example.com",
        "Ann",
        "Lee",
        None,
        "active",
        False,
    )
    assert c.created_at == c.updated_at
    assert c.created_at.endswith("+00:00")
    assert repr(c) == f"Customer(id='{c.id}', email='ann@example.com', name='Ann Lee')"
    assert stored(db_path, "SELECT id, status, tags, metadata, version, created_at FROM customers") == [
        (c.id, "active", "[]", None, 1, c.created_at)
    ]


def test_optional_arguments_and_blanks_around_names(customers):
    c = customers.create(email="bo@example.com", first_name=" Bo ", last_name="Ek ", phone="+1 555 0100",
                         accepts_marketing=True)
    assert (c.first_name, c.last_name, c.phone, c.accepts_marketing) == (" Bo ", "Ek ", "+1 555 0100", True)
    assert c.full_name == " Bo  Ek "
    assert repr(c) == f"Customer(id='{c.id}', email='bo@example.com', name=' Bo  Ek ')"


# The API's own checks run first, all of them, and only the first failure is reported; what
# they let through meets the storage rules with their own texts.
@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (("", "Ann", "Lee"), {}, "Invalid input: email - cannot be empty"),
        (("  ", "", ""), {}, "Invalid input: email - cannot be empty"),
        (("annexample.com", "Ann", "Lee"), {}, "Invalid input: email - must be a valid email address"),
        (("a@b", " ", "Lee"), {}, "Invalid input: email - must be a valid email address"),
        (("ann@example.com", "\t", "Lee"), {}, "Invalid input: first_name - cannot be empty"),
        (("ann@example.com", "Ann", "\u3000"), {}, "Invalid input: last_name - cannot be empty"),
        (("ann@example.com", "Ann", "Lee"), {"phone": ""}, "Invalid input: phone - cannot be empty if provided"),
        (("ann@example.com", "Ann", "Lee"), {"phone": "   "}, "Invalid input: phone - cannot be empty if provided"),
        (("ann@example.com", "Ann", "Lee"), {"phone": "call me"},
         "Validation error: Phone number contains invalid characters"),
        (("ann@example.com", "Ann", "Lee"), {"phone": "12345"},
         "Validation error: Phone number must have at least 7 digits"),
        (("ann@example.com", "A" * 101, "Lee"), {},
         "Invalid input: customer.first_name - cannot exceed 100 characters"),
        (("ann@example.com", "Ann", "L" * 101), {},
         "Invalid input: customer.last_name - cannot exceed 100 characters"),
    ],
)
def test_create_checks_in_order_and_stores_nothing(db_path, customers, args, kwargs, message):
    with pytest.raises(RuntimeError) as e:
        customers.create(*args, **kwargs)
    assert str(e.value) == "Failed to create customer: " + message
    assert stored(db_path, "SELECT COUNT(*) FROM customers") == [(0,)]


def test_names_of_100_characters_pass(customers):
    c = customers.create("ann@example.com", "A" * 100, "L" * 100, phone="555 0100")
    assert c.first_name == "A" * 100


def test_email_is_unique_by_exact_comparison_deleted_customers_included(db_path, customers):
    customers.create("ann@example.com", "Ann", "Lee")
    with pytest.raises(RuntimeError) as e:
        customers.create("ann@example.com", "Other", "Person")
    assert str(e.value) == "Failed to create customer: Email already exists: ann@example.com"
    other_case = customers.create("Ann@Example.com", "Ann", "Lee")
    assert other_case.email == "Ann@Example.com"

    soft_delete(db_path, "ann@example.com")
    with pytest.raises(RuntimeError) as e:
        customers.create("ann@example.com", "Ann", "Lee")
    assert str(e.value) == "Failed to create customer: Email already exists: ann@example.com"
    assert stored(db_path, "SELECT COUNT(*) FROM customers") == [(2,)]


@pytest.mark.parametrize(
    "form",
    [
        lambda u: u.upper(),
        lambda u: "{" + u + "}",
        lambda u: u.replace("-", ""),
        lambda u: "urn:uuid:" + u,
    ],
    ids=["upper", "braced", "simple", "urn"],
)
def test_get_accepts_every_uuid_form(customers, form):
    c = customers.create("ann@example.com", "Ann", "Lee")
    found = customers.get(form(c.id))
    assert (found.id, found.email, found.created_at) == (c.id, c.email, c.created_at)


def test_get_of_unknown_invalid_and_deleted_ids(db_path, customers):
    assert customers.get(str(uuid.uuid4())) is None
    assert customers.get(id=str(uuid.uuid4())) is None
    for bad in ["nope", "", " " + str(uuid.uuid4())]:
        with pytest.raises(ValueError) as e:
            customers.get(bad)
        assert str(e.value) == "Invalid UUID"
    with pytest.raises(TypeError) as e:
        customers.get(123)
    assert e.value.__notes__ == ["while processing 'id'"]
    with pytest.raises(TypeError):
        customers.get()

    c = customers.create("ann@example.com", "Ann", "Lee")
    soft_delete(db_path, "ann@example.com")
    assert customers.get(c.id).status == "deleted"
    assert customers.get_by_email("ann@example.com").status == "deleted"


def test_get_by_email_is_exact(customers):
    c = customers.create("ann@example.com", "Ann", "Lee")
    assert customers.get_by_email("ann@example.com").id == c.id
    assert customers.get_by_email("Ann@example.com") is None
    assert customers.get_by_email("ann@example.com ") is None
    assert customers.get_by_email("missing@example.com") is None


def test_list_is_newest_first_then_by_id_and_leaves_out_deleted_customers(db_path, customers):
    made = [customers.create(f"c{i}@example.com", "F", "L") for i in range(4)]
    assert [c.id for c in customers.list()] == [c.id for c in reversed(made)]

    raw = sqlite3.connect(db_path)
    raw.execute("UPDATE customers SET created_at = '2024-05-01T12:00:00+00:00'")
    raw.commit()
    raw.close()
    assert [c.id for c in customers.list()] == sorted((c.id for c in made), reverse=True)

    soft_delete(db_path, "c1@example.com")
    assert "c1@example.com" not in [c.email for c in customers.list()]
    assert customers.count() == 3


def test_list_stops_at_500_while_count_counts_all(db_path, customers):
    for i in range(600):
        customers.create(f"c{i:03}@example.com", "F", "L")
    listed = customers.list()
    assert len(listed) == 500
    assert listed[0].email == "c599@example.com"
    assert customers.count() == 600
    soft_delete(db_path, "c599@example.com")
    assert customers.count() == 599
    assert customers.list()[0].email == "c598@example.com"


def test_an_empty_store(customers):
    assert customers.list() == []
    assert customers.count() == 0


def test_argument_types(customers):
    with pytest.raises(TypeError) as e:
        customers.create("ann@example.com", "Ann", "Lee", accepts_marketing=1)
    assert e.value.__notes__ == ["while processing 'accepts_marketing'"]
    with pytest.raises(TypeError) as e:
        customers.create("ann@example.com", "Ann", None)
    assert e.value.__notes__ == ["while processing 'last_name'"]
    assert customers.count() == 0


def test_classes_are_not_constructible_and_customers_are_read_only(customers):
    with pytest.raises(TypeError):
        v.Customers()
    with pytest.raises(TypeError):
        v.Customer()
    c = customers.create("ann@example.com", "Ann", "Lee")
    with pytest.raises(AttributeError):
        c.email = "other@example.com"
    with pytest.raises(AttributeError):
        del c.email
    assert c.email == "ann@example.com"
    assert v.Customer.__doc__ == "Customer data returned from operations."
    assert v.Customers.create.__text_signature__ == "($self, email, first_name, last_name, phone=None, accepts_marketing=None)"
    assert v.Customers.count.__doc__ == "Count customers.\n\nReturns:\n    int: Number of customers"
