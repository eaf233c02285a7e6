# The `CurrencyOperations` API with `ExchangeRate`, `ConversionResult`, `StoreCurrencySettings`
# and `SetExchangeRateInput`: conversion through stored, inverse and identity rates, rates as
# floats in and out, the settings record, `format`, and the order in which arguments are checked.
import math
import sqlite3

import pytest

import velmora_embedded as ve


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "store.db")


@pytest.fixture
def store(db_path):
    commerce = ve.Commerce(db_path)
    yield commerce.currency, sqlite3.connect(db_path)


@pytest.fixture
def cur(commerce):
    return commerce.currency


def failure(call, kind=RuntimeError):
    with pytest.raises(kind) as e:
        call()
    return str(e.value)


def test_convert_through_stored_inverse_and_identity_rates(cur):
    r = cur.convert("USD", "EUR", 100)
    assert (r.original_amount, r.original_currency, r.converted_amount, r.target_currency) == (100.0, "USD", 92.0, "EUR")
    assert (r.rate, r.inverse_rate) == (0.92, 1.0869565217391304)

    inverse = cur.get_rate("JPY", "USD")
    assert (inverse.base_currency, inverse.quote_currency, inverse.source) == ("JPY", "USD", "inverse:seed")
    assert inverse.rate == pytest.approx(1 / 149.5)
    assert cur.get_rate("jpy", "usd").id != inverse.id

    same = cur.convert("GBP", "GBP", 12.5)
    assert (same.converted_amount, same.rate, same.inverse_rate) == (12.5, 1.0, 1.0)
    identity = cur.get_rate("GBP", "GBP")
    assert (identity.id, identity.rate, identity.source) == ("00000000-0000-0000-0000-000000000000", 1.0, "identity")

    assert cur.get_rate("EUR", "JPY") is None
    assert failure(lambda: cur.convert("EUR", "JPY", 1)) == (
        "Failed to convert currency: Validation error: No exchange rate found for EUR to JPY")


@pytest.mark.parametrize("call, message", [
    (lambda c: c.get_rate("USDX", "USD"), "Invalid currency code 'USDX': Unknown currency code: USDX"),
    (lambda c: c.get_rate("USD", " eur"), "Invalid currency code ' eur': Unknown currency code:  eur"),
    (lambda c: c.set_rate("XXX", "EUR", math.nan), "Invalid exchange rate"),
    (lambda c: c.set_rate("USD", "EUR", 1e29), "Invalid exchange rate"),
    (lambda c: c.set_rate("USD", "EURO", 1.0), "Invalid currency code 'EURO': Unknown currency code: EURO"),
    (lambda c: c.convert("XXX", "YYY", math.inf), "Invalid amount"),
    (lambda c: c.delete_rate("not-a-uuid"), "Invalid UUID"),
    (lambda c: c.is_enabled("XYZ"), "Invalid currency code 'XYZ': Unknown currency code: XYZ"),
    (lambda c: c.format(math.nan, "XYZ"), "Invalid amount"),
    (lambda c: c.format(1.0, "XYZ"), "Invalid currency code 'XYZ': Unknown currency code: XYZ"),
    (lambda c: c.update_settings("USD", ["EUR", "nope"]), "Invalid currency code 'nope': Unknown currency code: nope"),
])
def test_arguments_are_converted_in_order_before_storage(cur, call, message):
    assert failure(lambda: call(cur), ValueError) == message
    assert cur.get_rate("USD", "EUR").rate == 0.92
    assert cur.enabled_currencies() == ["USD", "EUR", "GBP"]


def test_set_rate_upserts_the_pair_and_reports_it_as_stored(store):
    cur, raw = store
    first = cur.set_rate("usd", "sek", 10.5)
    assert (first.base_currency, first.quote_currency, first.rate, first.source) == ("USD", "SEK", 10.5, "manual")
    assert len(first.id) == 36 and first.rate_at.endswith("+00:00") and first.created_at.endswith("+00:00")
    second = cur.set_rate("USD", "SEK", 2, "feed")
    assert (second.id, second.created_at, second.rate, second.source) == (first.id, first.created_at, 2.0, "feed")
    # The float's exact binary value, then rounded to ten places.
    cur.set_rate("USD", "NOK", 0.1)
    assert raw.execute("SELECT rate FROM exchange_rates WHERE quote_currency = 'NOK'").fetchone() == ("0.1000000000",)
    assert raw.execute("SELECT count(*) FROM exchange_rate_history WHERE quote_currency = 'SEK'").fetchone() == (2,)

    stored_self = cur.set_rate("USD", "USD", 3.0)
    assert (stored_self.source, stored_self.rate) == ("identity", 1.0)
    assert raw.execute("SELECT rate FROM exchange_rates WHERE base_currency = 'USD' AND quote_currency = 'USD'"
                       ).fetchone() == ("3",)
    assert cur.convert("USD", "USD", 5).converted_amount == 5.0
    assert cur.set_rate("USD", "DKK", 0).rate == 0.0
    assert cur.get_rate("DKK", "USD").rate == 0.0


def test_set_rates_validates_every_item_before_storing_any(store):
    cur, raw = store
    items = [ve.SetExchangeRateInput("USD", "PLN", 4.0), ve.SetExchangeRateInput("USD", "THB", 35.0, "bank"),
             ve.SetExchangeRateInput("USD", "ZZZ", 1.0)]
    assert failure(lambda: cur.set_rates(items), ValueError) == "Invalid currency code 'ZZZ': Unknown currency code: ZZZ"
    assert raw.execute("SELECT count(*) FROM exchange_rates WHERE quote_currency IN ('PLN', 'THB')").fetchone() == (0,)

    items[2].quote_currency = "krw"
    stored = cur.set_rates(items)
    assert [(r.quote_currency, r.rate, r.source) for r in stored] == [
        ("PLN", 4.0, "manual"), ("THB", 35.0, "bank"), ("KRW", 1.0, "manual")]
    assert cur.set_rates([]) == []
    with pytest.raises(TypeError):
        cur.set_rates("USD")


def test_set_exchange_rate_input_is_settable_and_typed():
    item = ve.SetExchangeRateInput("USD", "NOPE", 1.5)
    assert (item.base_currency, item.quote_currency, item.rate, item.source) == ("USD", "NOPE", 1.5, None)
    item.rate = 2
    item.source = "desk"
    assert (item.rate, item.source) == (2.0, "desk")
    with pytest.raises(TypeError):
        item.rate = "3"
    with pytest.raises(TypeError):
        item.base_currency = 5
    assert item.rate == 2.0


def test_delete_rate_accepts_every_uuid_form_and_keeps_the_history(store):
    cur, raw = store
    seeded = cur.get_rate("GBP", "EUR")
    assert cur.delete_rate(seeded.id.upper()) is None
    assert cur.get_rate("GBP", "EUR").source == "inverse:seed"
    manual = cur.set_rate("USD", "HKD", 7.8)
    assert cur.delete_rate(manual.id.replace("-", "")) is None
    assert failure(lambda: cur.delete_rate(manual.id)) == "Failed to delete rate: Record not found"
    assert raw.execute("SELECT count(*) FROM exchange_rate_history WHERE quote_currency = 'HKD'").fetchone() == (1,)


@pytest.mark.parametrize("amount, code, text", [
    (0.1, "USD", "$0.1000000000000000055511151231"),
    (1234.5, "USD", "$1234.5"),
    (10.0, "EUR", "€10"),
    (-5.25, "GBP", "£-5.25"),
    (1.0, "CHF", "CHF1"),
    (5.0, "usdt", "USDT5"),
    (-0.0, "SEK", "kr-0"),
    (3, "AED", "د.إ3"),
])
def test_format_puts_the_symbol_before_the_decimal_text(cur, amount, code, text):
    assert cur.format(amount, code) == text


def test_settings_default_replace_whole_and_change_one_field(store):
    cur, raw = store
    s = cur.get_settings()
    assert (s.base_currency, s.enabled_currencies, s.auto_convert, s.rounding_mode) == (
        "USD", ["USD", "EUR", "GBP"], True, "half_up")
    s.enabled_currencies.append("JPY")
    assert s.enabled_currencies == ["USD", "EUR", "GBP"]
    assert (cur.base_currency(), cur.is_enabled("gbp"), cur.is_enabled("JPY")) == ("USD", True, False)

    s = cur.update_settings("JPY", ["EUR", "EUR"], False, "HALF_EVEN")
    assert (s.base_currency, s.enabled_currencies, s.auto_convert, s.rounding_mode) == ("JPY", ["EUR", "EUR"], False, "half_even")
    assert raw.execute("SELECT enabled_currencies, auto_convert FROM store_currency_settings").fetchone() == ('["EUR","EUR"]', 0)
    cur.update_settings("USD", ["USD"], False, "down")
    # Absent arguments are the defaults, never the stored values; unknown words are half_up.
    s = cur.update_settings("USD", ("USD",))
    assert (s.auto_convert, s.rounding_mode) == (True, "half_up")
    for word, mode in [("bankers", "half_up"), ("half-even", "half_up"), (" up", "half_up"), ("Up", "up")]:
        assert cur.update_settings("USD", ["USD"], rounding_mode=word).rounding_mode == mode
    with pytest.raises(TypeError):
        cur.update_settings("USD", "USD")
    with pytest.raises(TypeError):
        cur.update_settings("USD", ["USD"], 1)

    s = cur.set_base_currency("jpy")
    assert (s.base_currency, s.enabled_currencies) == ("JPY", ["USD"])
    assert cur.is_enabled("JPY") is False
    assert cur.enable_currencies(["USD", "usd"]).enabled_currencies == ["USD", "USD"]
    assert cur.enabled_currencies() == ["USD", "USD"]
    s = cur.enable_currencies([])
    assert (s.base_currency, s.enabled_currencies) == ("JPY", [])
    assert cur.is_enabled("USD") is False


def test_settings_read_without_the_row(store):
    cur, raw = store
    raw.execute("DELETE FROM store_currency_settings")
    raw.commit()
    assert cur.get_settings().enabled_currencies == ["USD", "EUR", "GBP"]
    assert raw.execute("SELECT count(*) FROM store_currency_settings").fetchone() == (0,)
    assert cur.set_base_currency("EUR").base_currency == "EUR"
    assert raw.execute("SELECT base_currency, enabled_currencies FROM store_currency_settings").fetchone() == (
        "EUR", '["USD","EUR","GBP"]')


def test_rate_lists(store):
    cur, raw = store
    assert [r.quote_currency for r in cur.get_rates_for("GBP")] == ["EUR", "USD"]
    assert cur.get_rates_for("SEK") == []
    assert [(r.base_currency, r.quote_currency) for r in cur.list_rates(quote_currency="USD")] == [
        ("EUR", "USD"), ("GBP", "USD")]
    codes = ["USD", "EUR", "GBP", "JPY", "CAD", "AUD", "CHF", "CNY", "HKD", "SGD", "SEK", "NOK", "DKK", "NZD",
             "MXN", "INR", "BRL", "KRW", "ZAR", "RUB", "TRY", "PLN", "THB", "IDR", "MYR"]
    raw.executemany("INSERT OR IGNORE INTO exchange_rates (id, base_currency, quote_currency, rate, rate_at) "
                    "VALUES (lower(hex(randomblob(16))), ?, ?, '1', '2026-01-01T00:00:00+00:00')",
                    [(b, q) for b in codes for q in codes if b != q])
    raw.commit()
    assert len(cur.list_rates()) == 500
    assert len(cur.list_rates(base_currency="USD")) == 24
    # A stored code outside the 36 fails the whole list with the row's message.
    raw.execute("UPDATE exchange_rates SET quote_currency = 'XAU' WHERE base_currency = 'AUD' AND quote_currency = 'BRL'")
    raw.commit()
    assert failure(lambda: cur.list_rates()) == (
        "Failed to list rates: Database error: Conversion error from type Text at index: 0, Invalid "
        "velmora_core::models::currency::Currency for exchange_rate.quote_currency: 'XAU' - Unknown currency code: XAU")
