"""The Companies API: creation defaults and argument order, partial updates, the LIKE-escaped
search, deletion with its cascades, contacts linked by id, and the addresses and price
overrides that other writers store beside a company."""

import uuid

import pytest

import velmora_embedded as ve
from store_support import NOT_UUID_DETAIL, UNKNOWN, execute, failure, insert_many

@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "companies.db")


@pytest.fixture
def companies(db_path):
    return ve.Commerce(db_path).companies


def test_create_defaults_and_round_trip(companies, db_path):
    assert companies.is_supported() is True
    bare = companies.create("Acme")
    assert (bare.currency, bare.status, bare.tags, bare.payment_terms_days, bare.metadata) == (
        "USD", "active", [], None, "null")
    assert (bare.reference, bare.email, bare.phone) == (None, None, None)
    assert bare.created_at == bare.updated_at
    assert execute(db_path, "SELECT currency, payment_terms_days, tags, metadata FROM companies WHERE id = ?",
                   (bare.id,)) == [("USD", None, "[]", "null")]

    full = companies.create("Globex", reference="G-1", email="a@g.example", phone="+1", currency="eur",
                            payment_terms_days=-1, tags=("b2b", "b2b"), metadata='[1, {"b":2, "a":1}]')
    assert (full.currency, full.payment_terms_days, full.tags) == ("EUR", -1, ["b2b", "b2b"])
    # Object members keep the order of the text they came from.
    assert full.metadata == '[1,{"b":2,"a":1}]'
    assert companies.get(full.id.upper()).name == "Globex"
    assert companies.get(UNKNOWN) is None
    first = full.tags
    first.append("x")
    assert full.tags == ["b2b", "b2b"]


@pytest.mark.parametrize("kwargs, kind, message", [
    ({"currency": "EU"}, ValueError, "Invalid currency code"),
    ({"currency": "EUR1"}, ValueError, "Invalid currency code"),
    ({"currency": "E1R"}, ValueError, "Invalid currency code"),
    # The currency is converted before the metadata.
    ({"currency": "xx", "metadata": "{"}, ValueError, "Invalid currency code"),
    ({"metadata": "[1] x"}, ValueError, None),
    ({"metadata": {"a": 1}}, TypeError, None),
    ({"tags": "vip"}, TypeError, None),
    ({"payment_terms_days": 2147483648}, OverflowError, None),
])
def test_create_argument_faults_store_nothing(companies, db_path, kwargs, kind, message):
    text = failure(lambda: companies.create("Acme", **kwargs), kind)
    if message is not None:
        assert text == message
    if "metadata" in kwargs and kind is ValueError and message is None:
        assert text.startswith("Invalid metadata JSON: ")
    assert execute(db_path, "SELECT COUNT(*) FROM companies") == [(0,)]


def test_update_is_a_patch(companies, db_path):
    c = companies.create("Acme", reference="R1", email="x@y", tags=["a"], metadata='{"k":1}', payment_terms_days=30)
    execute(db_path, "UPDATE companies SET updated_at = '2020-01-01T00:00:00+00:00' WHERE id = ?", (c.id,))
    u = companies.update(c.id, reference=None, status="INACTIVE", tags=[], metadata="null")
    assert (u.name, u.reference, u.email, u.payment_terms_days, u.status, u.tags, u.metadata) == (
        "Acme", "R1", "x@y", 30, "inactive", [], "null")
    assert u.updated_at != "2020-01-01T00:00:00+00:00"
    assert execute(db_path, "SELECT tags, metadata FROM companies WHERE id = ?", (c.id,)) == [("[]", "null")]
    # An update naming no field still moves updated_at and returns the company.
    assert companies.update(c.id).status == "inactive"
    assert companies.update(c.id, status="Active", currency="gbp").currency == "GBP"

    assert failure(lambda: companies.update(UNKNOWN, name="x")) == "Failed to update company: Record not found"


@pytest.mark.parametrize("kwargs, message", [
    ({"status": "archived"}, "Invalid company status: archived"),
    ({"status": " active"}, "Invalid company status:  active"),
    # The id comes first, then metadata, currency and status.
    ({"id": "not-a-uuid", "status": "archived"}, "Invalid company UUID: " + NOT_UUID_DETAIL),
    ({"metadata": "{", "currency": "x", "status": "archived"}, None),
    ({"currency": "x", "status": "archived"}, "Invalid currency code"),
])
def test_update_argument_order(companies, kwargs, message):
    c = companies.create("Acme")
    kwargs.setdefault("id", c.id)
    text = failure(lambda: companies.update(**kwargs), ValueError)
    if message is None:
        assert text.startswith("Invalid metadata JSON: ")
    else:
        assert text == message
    assert companies.get(c.id).status == "active"


def test_list_search_is_literal_and_ordered(companies):
    for name in ["acme lower", "Acme 100%", "Acme 1000", "Under_score", "Underxscore", "Back\\slash", "Zed"]:
        companies.create(name)
    companies.create("Other", reference="REF-100%")
    inactive = companies.create("Dormant")
    companies.update(inactive.id, status="inactive")

    names = lambda **kw: [c.name for c in companies.list(**kw)]
    assert names(search="0%") == ["Acme 100%", "Other"]
    assert names(search="_") == ["Under_score"]
    assert names(search="\\") == ["Back\\slash"]
    assert names(search="ACME") == ["Acme 100%", "Acme 1000", "acme lower"]
    # Byte order: upper case before lower case; "" finds every company.
    assert names(search="") == ["Acme 100%", "Acme 1000", "Back\\slash", "Dormant", "Other", "Under_score",
                                "Underxscore", "Zed", "acme lower"]
    assert names(status="InActive") == ["Dormant"]
    assert len(names(status="active")) == 8
    assert names(limit=2, offset=1) == ["Acme 1000", "Back\\slash"]
    assert names(limit=0) == []
    assert failure(lambda: companies.list(limit=-1), OverflowError)
    assert failure(lambda: companies.list(status="gone"), ValueError) == "Invalid company status: gone"


def test_list_pages_at_500_and_caps_at_1000(companies, db_path):
    insert_many(db_path, "INSERT INTO companies (id, name) VALUES (?, ?)",
                [(str(uuid.uuid4()), "c%04d" % i) for i in range(1001)])
    assert len(companies.list()) == 500
    assert len(companies.list(limit=5000)) == 1000


def test_delete_cascades_to_addresses_and_overrides_but_not_contacts(companies, db_path):
    c = companies.create("Acme")
    other = companies.create("Other")
    product = str(uuid.uuid4())
    execute(db_path, "INSERT INTO company_shipping_addresses (id, company_id, label, line1, city, country, is_default,"
                " created_at) VALUES (?, ?, 'Dock', 'Line', 'Town', 'US', 0, '2024-01-01 00:00:00')",
                (str(uuid.uuid4()), c.id))
    execute(db_path, "INSERT INTO company_shipping_addresses (id, company_id, label, line1, city, country, is_default,"
                " created_at) VALUES (?, ?, 'Main', 'Line', 'Town', 'US', 2, '2024-06-01T00:00:00.5+00:00')",
                (str(uuid.uuid4()), c.id))
    execute(db_path, "INSERT INTO company_price_overrides (company_id, product_id, price, currency) VALUES (?, ?, '12.50',"
                " 'eur')", (c.id, product))

    addresses = companies.list_addresses(c.id)
    assert [(a.label, a.is_default) for a in addresses] == [("Main", True), ("Dock", False)]
    assert addresses[0].created_at == "2024-06-01T00:00:00.500+00:00"
    assert addresses[1].created_at == "2024-01-01T00:00:00+00:00"
    assert (addresses[0].name, addresses[0].region, addresses[0].company_id) == (None, None, c.id)
    overrides = companies.list_price_overrides(c.id)
    assert [(o.product_id, o.price, o.currency) for o in overrides] == [(product, "12.50", "EUR")]
    assert companies.list_addresses(other.id) == [] and companies.list_price_overrides(other.id) == []

    contact = companies.create_contact("Ann", company_ids=[c.id, c.id, other.id])
    assert companies.delete(c.id) is None
    assert companies.delete(c.id) is None
    assert companies.get(c.id) is None
    assert companies.list_addresses(c.id) == [] and companies.list_price_overrides(c.id) == []
    assert execute(db_path, "SELECT COUNT(*) FROM company_shipping_addresses") == [(0,)]
    # The contact outlives its company, still listed under the old id, and only once.
    assert [x.id for x in companies.list_contacts(c.id)] == [contact.id]
    assert companies.get_contact(contact.id).company_ids == [c.id, c.id, other.id]


def test_contacts(companies, db_path):
    a = companies.create("A")
    b = companies.create("B")
    zed = companies.create_contact("Zed", company_ids=[a.id])
    ann = companies.create_contact("Ann", last_name="Lee", email="ann@x", phone="1", title="CFO",
                                   company_ids=(a.id.upper(), b.id))
    assert (ann.last_name, ann.title, ann.portal_enabled, ann.is_active) == ("Lee", "CFO", False, True)
    assert ann.company_ids == [a.id, b.id]
    assert execute(db_path, "SELECT company_ids FROM contacts WHERE id = ?", (ann.id,)) == [
        ('["%s","%s"]' % (a.id, b.id),)]
    assert [c.first_name for c in companies.list_contacts(a.id)] == ["Ann", "Zed"]
    assert [c.first_name for c in companies.list_contacts(b.id)] == ["Ann"]

    # Inactive contacts are read by id but not listed.
    execute(db_path, "UPDATE contacts SET is_active = 0 WHERE id = ?", (zed.id,))
    assert [c.first_name for c in companies.list_contacts(a.id)] == ["Ann"]
    assert companies.get_contact(zed.id).is_active is False
    assert companies.get_contact(UNKNOWN) is None


def test_contact_argument_faults(companies, db_path):
    a = companies.create("A")
    assert failure(lambda: companies.create_contact("Ann")) == (
        "Failed to create contact: Validation error: a contact must be linked to at least one company")
    assert failure(lambda: companies.create_contact("Ann", company_ids=[])) == (
        "Failed to create contact: Validation error: a contact must be linked to at least one company")
    assert failure(lambda: companies.create_contact("Ann", company_ids=[a.id, "nope"]), ValueError) == (
        "Invalid company_id UUID: " + NOT_UUID_DETAIL)
    assert failure(lambda: companies.create_contact("Ann", company_ids=a.id), TypeError)
    assert execute(db_path, "SELECT COUNT(*) FROM contacts") == [(0,)]
    assert failure(lambda: companies.list_contacts("nope"), ValueError) == "Invalid company UUID: " + NOT_UUID_DETAIL
    assert failure(lambda: companies.get_contact("nope"), ValueError) == "Invalid contact UUID: " + NOT_UUID_DETAIL
    assert failure(lambda: companies.get(uuid.UUID(a.id)), TypeError)


def test_a_bad_stored_status_fails_the_read(companies, db_path):
    c = companies.create("Acme")
    execute(db_path, "UPDATE companies SET status = 'archived' WHERE id = ?", (c.id,))
    assert failure(lambda: companies.get(c.id)) == (
        "Failed to get company: Database error: Conversion error from type Text at index: 0, Invalid velmora_core::models::company::CompanyStatus for "
        "company.status: 'archived' - Matching variant not found")
    execute(db_path, "UPDATE companies SET status = 'INACTIVE' WHERE id = ?", (c.id,))
    assert companies.get(c.id).status == "inactive"


@pytest.mark.parametrize("column, stored, attribute, expected", [
    ("currency", "eur", "currency", "EUR"),
    ("metadata", "{}", "metadata", "{}"),
    ("payment_terms_days", -5, "payment_terms_days", -5),
    ("created_at", "2024-03-01 10:20:30", "created_at", "2024-03-01T10:20:30+00:00"),
])
def test_stored_company_columns_read_back(companies, db_path, column, stored, attribute, expected):
    c = companies.create("Acme")
    execute(db_path, "UPDATE companies SET %s = ? WHERE id = ?" % column, (stored, c.id))
    assert getattr(companies.get(c.id), attribute) == expected


@pytest.mark.parametrize("column, stored, fragment", [
    ("currency", "EU", "Invalid velmora_primitives::money::CurrencyCode for company.currency: 'EU' - "
                       "currency code must be exactly 3 characters, got 2"),
    ("payment_terms_days", 2147483648, "out of range"),
    ("tags", "not json", "Invalid JSON for company.tags: 'not json...'"),
])
def test_unreadable_company_columns_fail_the_read(companies, db_path, column, stored, fragment):
    c = companies.create("Acme")
    execute(db_path, "UPDATE companies SET %s = ? WHERE id = ?" % column, (stored, c.id))
    text = failure(lambda: companies.list())
    assert text.startswith("Failed to list companies: Database error: ") and fragment in text


def test_stored_contact_lists(companies, db_path):
    a = companies.create("A")
    contact = companies.create_contact("Ann", company_ids=[a.id])
    # Only creation demands a company.
    execute(db_path, "UPDATE contacts SET company_ids = '[]'")
    assert companies.get_contact(contact.id).company_ids == []
    execute(db_path, "UPDATE contacts SET company_ids = 'nope'")
    assert "Invalid JSON for contact.company_ids: 'nope...'" in failure(lambda: companies.get_contact(contact.id))
