# The `TaxApi` with its data classes: the seeded jurisdictions and rates found by the ids they
# show, the lenient conversions of jurisdictions, rates and exemptions with their exact error
# texts, exemptions in force around today for a real customer, the settings switch (also over a
# removed settings row), the read-only data classes, and the built-in tables called on the class.
import datetime
import math
import sqlite3

import pytest

import velmora_embedded as ve

NOBODY = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def shop(tmp_path):
    """A Commerce over a database file, with a second, plain connection to the same file."""
    path = str(tmp_path / "shop.db")
    commerce = ve.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    yield commerce, db
    db.close()


def day(offset):
    return (datetime.datetime.now(datetime.timezone.utc).date() + datetime.timedelta(days=offset)).isoformat()


# ---- Seeded jurisdictions and rates ---------------------------------------------------------------


def test_seeded_rows_are_listed_and_found_by_their_ids(commerce):
    tax = commerce.tax
    assert len(tax.list_jurisdictions()) == 33
    assert len(tax.list_rates()) == 34
    assert [j.code for j in tax.list_jurisdictions(country_code="CA")][:3] == ["CA", "CA-AB", "CA-BC"]
    qc = tax.get_jurisdiction_by_code("CA-QC")
    assert tax.get_jurisdiction(qc.id).code == "CA-QC"
    assert qc.parent_id == tax.get_jurisdiction_by_code("CA").id
    assert (qc.level, qc.state_code, qc.postal_codes) == ("state", "QC", [])
    rates = tax.list_rates(jurisdiction_id=qc.id)
    assert [(r.name, r.rate, r.is_compound, r.tax_type) for r in rates] == [("Quebec QST", 0.09975, True, "qst")]
    assert tax.list_rates(jurisdiction_id=tax.get_jurisdiction_by_code("US-OR").id) == []
    for code in ("us", " US", "XX"):
        assert tax.get_jurisdiction_by_code(code) is None
    assert tax.get_jurisdiction(NOBODY) is None
    assert len(tax.list_jurisdictions(level="no such level")) == 10  # falls back to the country level


def test_lists_by_category_and_type_and_unreadable_filters(commerce):
    tax = commerce.tax
    assert len(tax.list_rates(product_category="REDUCED")) == 8
    assert len(tax.list_rates(tax_type="Vat")) == 16
    assert len(tax.list_rates(jurisdiction_id="abc")) == 34


# ---- Creating jurisdictions and rates ----------------------------------------------------------------


@pytest.mark.parametrize("level, shown", [("City", "city"), ("State", "state"), ("province", "country"), (None, "country")])
def test_jurisdiction_levels_are_read_leniently(commerce, level, shown):
    j = commerce.tax.create_jurisdiction("Place", "ZZ-1", "ZZ", parent_id="abc", level=level, postal_codes=("1", "2"))
    assert (j.level, j.parent_id, j.postal_codes, j.active) == (shown, None, ["1", "2"], True)
    assert j.created_at == j.updated_at


def test_duplicate_code_and_unknown_parent(commerce):
    tax = commerce.tax
    with pytest.raises(RuntimeError) as e:
        tax.create_jurisdiction("Again", "US", "US")
    assert str(e.value) == "Failed to create jurisdiction: Conflict: UNIQUE constraint failed: tax_jurisdictions.code"
    with pytest.raises(RuntimeError) as e:
        tax.create_jurisdiction("Child", "ZZ-2", "ZZ", parent_id=NOBODY)
    assert str(e.value) == "Failed to create jurisdiction: Validation error: FOREIGN KEY constraint failed"


def test_rates_keep_the_float_exactly_and_default_their_words(shop):
    commerce, db = shop
    tax = commerce.tax
    us = tax.get_jurisdiction_by_code("US").id
    r = tax.create_rate(us, 0.08, "Odd", "2024-01-01", effective_to="nope")
    assert (r.tax_type, r.product_category, r.is_compound, r.priority, r.effective_to) == (
        "sales_tax", "standard", False, 0, None)
    stored = db.execute("SELECT rate FROM tax_rates WHERE id = ?", (r.id,)).fetchone()[0]
    assert stored == "0.0800000000000000016653345369"
    assert r.rate == 0.08 and isinstance(r.rate, float)
    q = tax.create_rate(us.upper(), 0.25, "Quarter", "2024-01-01", tax_type="VAT", product_category="Food",
                        is_compound=True, priority=-2, effective_to="2024-12-31", description="d")
    assert db.execute("SELECT rate, tax_type, product_category FROM tax_rates WHERE id = ?", (q.id,)).fetchone() == (
        "0.25", "vat", "food")
    assert (q.effective_to, q.priority, q.description) == ("2024-12-31", -2, "d")
    assert tax.get_rate(q.id).name == "Quarter"


@pytest.mark.parametrize("call, kind, text", [
    (lambda t, us: t.create_rate(us, math.nan, "x", "2024-01-01"), ValueError,
     "Invalid rate: expected a finite decimal value"),
    (lambda t, us: t.create_rate(us, math.inf, "x", "2024-01-01"), ValueError,
     "Invalid rate: expected a finite decimal value"),
    (lambda t, us: t.create_rate(us, 0.1, "x", "2024/01/01"), RuntimeError,
     "Invalid date format: input contains invalid characters"),
    (lambda t, us: t.create_rate(us, 0.1, "x", "2024-02-30"), RuntimeError, "Invalid date format: input is out of range"),
    (lambda t, us: t.create_rate("abc", 0.1, "x", "2024-01-01"), ValueError, "Invalid jurisdiction UUID"),
    (lambda t, us: t.create_rate(NOBODY, 0.1, "x", "2024-01-01"), RuntimeError,
     "Failed to create rate: Validation error: FOREIGN KEY constraint failed"),
    (lambda t, us: t.get_rate("abc"), ValueError, "Invalid UUID"),
    (lambda t, us: t.get_jurisdiction("abc"), ValueError, "Invalid UUID"),
])
def test_rate_argument_errors(commerce, call, kind, text):
    tax = commerce.tax
    us = tax.get_jurisdiction_by_code("US").id
    with pytest.raises(kind) as e:
        call(tax, us)
    assert str(e.value) == text
    assert len(tax.list_rates()) == 34


# ---- Exemptions ------------------------------------------------------------------------------------------


def test_exemption_types_and_lists(shop):
    commerce, db = shop
    tax = commerce.tax
    customer = commerce.customers.create("ann@example.com", "Ann", "Lee").id
    ca = tax.get_jurisdiction_by_code("CA").id
    e = tax.create_exemption(customer, "NonProfit", day(0), jurisdiction_ids=[ca, "bad"],
                             exempt_categories=["FOOD", "nonsense"], certificate_number="C-1", expires_at="never")
    assert (e.exemption_type, e.jurisdiction_ids, e.exempt_categories, e.expires_at, e.verified, e.active) == (
        "nonprofit", [ca], ["food", "standard"], None, False, True)
    assert db.execute("SELECT exemption_type FROM tax_exemptions WHERE id = ?", (e.id,)).fetchone()[0] == "non_profit"
    for text in ("non-profit", "charity", "other"):
        other = tax.create_exemption(customer, text, day(0))
        assert other.exemption_type == "other"
        assert tax.get_exemption(other.id).exemption_type == "other"
    assert tax.get_exemption(NOBODY) is None


def test_exemptions_in_force_around_today(shop):
    commerce, db = shop
    tax = commerce.tax
    customer = commerce.customers.create("bo@example.com", "Bo", "Ek").id
    assert tax.customer_is_exempt(customer) is False
    tax.create_exemption(customer, "resale", day(-10), expires_at=day(-1))
    tax.create_exemption(customer, "resale", day(1))
    inactive = tax.create_exemption(customer, "resale", day(0))
    db.execute("UPDATE tax_exemptions SET active = 0 WHERE id = ?", (inactive.id,))
    assert tax.get_customer_exemptions(customer) == []
    assert tax.customer_is_exempt(customer) is False
    today = tax.create_exemption(customer, "resale", day(0), expires_at=day(0))
    assert [x.id for x in tax.get_customer_exemptions(customer)] == [today.id]
    assert tax.customer_is_exempt(customer) is True


@pytest.mark.parametrize("call, kind, text", [
    (lambda t: t.create_exemption("abc", "resale", "2024-01-01"), ValueError, "Invalid customer UUID"),
    (lambda t: t.create_exemption(NOBODY, "resale", "2024-1-1"), RuntimeError, "Invalid date format: "),
    (lambda t: t.create_exemption(NOBODY, "resale", "2024-01-01"), RuntimeError,
     "Failed to create exemption: Validation error: FOREIGN KEY constraint failed"),
    (lambda t: t.get_customer_exemptions("x"), ValueError, "Invalid UUID"),
    (lambda t: t.customer_is_exempt("x"), ValueError, "Invalid UUID"),
    (lambda t: t.get_exemption("x"), ValueError, "Invalid UUID"),
])
def test_exemption_errors(commerce, call, kind, text):
    with pytest.raises(kind) as e:
        call(commerce.tax)
    assert str(e.value).startswith(text)


def test_unreadable_stored_exemption_fails_the_customer_list(shop):
    commerce, db = shop
    customer = commerce.customers.create("cy@example.com", "Cy", "Ek").id
    e = commerce.tax.create_exemption(customer, "resale", day(0))
    db.execute("UPDATE tax_exemptions SET exemption_type = 'gift' WHERE id = ?", (e.id,))
    with pytest.raises(RuntimeError) as err:
        commerce.tax.get_customer_exemptions(customer)
    assert str(err.value) == (
        "Failed to get exemptions: Database error: Conversion error from type Text at index: 0, Invalid "
        "velmora_core::models::tax::ExemptionType for tax_exemption.exemption_type: 'gift' - Unknown exemption "
        "type: gift")


# ---- Settings --------------------------------------------------------------------------------------------


def test_settings_defaults_and_the_switch(shop):
    commerce, db = shop
    tax = commerce.tax
    s = tax.get_settings()
    assert (s.id, s.enabled, s.calculation_method, s.compound_method, s.rounding_mode, s.decimal_places) == (
        "00000000-0000-0000-0000-000000000000", True, "exclusive", "combined", "half_up", 2)
    assert (s.tax_shipping, s.tax_handling, s.tax_gift_wrap, s.default_product_category, s.tax_provider) == (
        True, True, True, "standard", None)
    assert not hasattr(s, "provider_credentials") and not hasattr(s, "origin_address")
    off = tax.set_enabled(False)
    assert off.enabled is False and tax.is_enabled() is False
    assert db.execute("SELECT enabled FROM tax_settings WHERE id = 'default'").fetchone()[0] == 0
    with pytest.raises(TypeError):
        tax.set_enabled("no")


def test_settings_row_removed_then_recreated(shop):
    commerce, db = shop
    tax = commerce.tax
    db.execute("UPDATE tax_settings SET rounding_mode = 'floor', decimal_places = 3")
    db.execute("DELETE FROM tax_settings")
    first, second = tax.get_settings(), tax.get_settings()
    assert first.id != second.id and first.id != "00000000-0000-0000-0000-000000000000"
    assert db.execute("SELECT COUNT(*) FROM tax_settings").fetchone()[0] == 0
    s = tax.set_enabled(False)
    assert (s.id, s.enabled, s.rounding_mode, s.decimal_places) == (
        "00000000-0000-0000-0000-000000000000", False, "half_up", 2)
    assert db.execute("SELECT COUNT(*) FROM tax_settings").fetchone()[0] == 1


def test_unreadable_settings_row(shop):
    commerce, db = shop
    db.execute("UPDATE tax_settings SET compound_method = 'both'")
    for call, prefix in ((commerce.tax.get_settings, "Failed to get settings: "),
                         (commerce.tax.is_enabled, "Failed to check settings: "),
                         (lambda: commerce.tax.set_enabled(True), "Failed to update settings: ")):
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == prefix + (
            "Database error: Conversion error from type Text at index: 0, Invalid "
            "velmora_core::models::tax::TaxCompoundMethod for tax_settings.compound_method: 'both' - Unknown tax "
            "compound method: both")


# ---- Data classes ------------------------------------------------------------------------------------------


def test_data_classes_are_read_only_and_lists_are_copies(commerce):
    j = commerce.tax.get_jurisdiction_by_code("US")
    j.postal_codes.append("x")
    assert j.postal_codes == []
    for obj, attr in ((j, "code"), (commerce.tax.get_settings(), "enabled"), (commerce.tax.list_rates()[0], "rate"),
                      (ve.TaxApi.get_us_state_info("CA"), "state_rate")):
        before = getattr(obj, attr)
        with pytest.raises(AttributeError):
            setattr(obj, attr, before)
        assert getattr(obj, attr) == before
    for cls in (ve.TaxApi, ve.TaxJurisdiction, ve.TaxRate, ve.TaxExemption, ve.TaxSettings, ve.TaxCalculationResult,
                ve.UsStateTaxInfo, ve.EuVatInfo, ve.CanadianTaxInfo):
        with pytest.raises(TypeError):
            cls()
    assert ve.TaxCalculationResult.__doc__ == "Tax calculation result."


# ---- Built-in tables ----------------------------------------------------------------------------------------


def test_builtin_tables_on_the_class():
    ca = ve.TaxApi.get_us_state_info("ca")
    assert (ca.state_code, ca.state_name, ca.state_rate, ca.origin_based, ca.tax_shipping) == (
        "CA", "California", 0.0725, True, False)
    assert ve.TaxApi.get_us_state_info(" CA") is None and ve.TaxApi.get_us_state_info("CA ") is None
    oregon = ve.TaxApi.get_us_state_info("OR")
    assert oregon.state_rate == 0.0 and not any(
        (oregon.has_local_taxes, oregon.origin_based, oregon.tax_shipping, oregon.tax_clothing, oregon.tax_food,
         oregon.tax_digital))
    assert ve.TaxApi.get_us_state_info("NV") is None
    de = ve.TaxApi.get_eu_vat_info("de")
    assert (de.standard_rate, de.reduced_rate, de.super_reduced_rate, de.parking_rate) == (0.19, 0.07, None, None)
    assert ve.TaxApi.get_eu_vat_info("GB").country_name == "United Kingdom"
    assert ve.TaxApi.is_eu_country("GB") is False
    assert ve.TaxApi.get_eu_vat_info("PL") is None and ve.TaxApi.is_eu_country("pl") is True
    assert ve.TaxApi.is_eu_country("EL") is False and ve.TaxApi.is_eu_country("gr") is True
    assert ve.TaxApi.is_eu_country("") is False
    on = ve.TaxApi.get_canadian_tax_info("on")
    assert (on.gst_rate, on.hst_rate, on.pst_rate, on.qst_rate, on.total_rate) == (0.0, 0.13, None, None, 0.13)
    qc = ve.TaxApi.get_canadian_tax_info("QC")
    assert (qc.province_name, qc.gst_rate, qc.qst_rate, qc.total_rate) == ("Quebec", 0.05, 0.09975, 0.14975)


def test_signatures_are_declared_once(commerce):
    assert ve.TaxApi.create_rate.__text_signature__ == (
        "($self, jurisdiction_id, rate, name, effective_from, tax_type=None, product_category=None, "
        "description=None, is_compound=None, priority=None, effective_to=None)")
    assert ve.TaxApi.is_eu_country.__text_signature__ == "(country_code)"
    assert commerce.tax.get_settings.__doc__ == "Get tax settings."
