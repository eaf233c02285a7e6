// Tests of the exchange-rate and currency-settings store on real SQLite files: rounding and the
// upsert with its history, the row readers' failure texts over hand-written rows, the batch
// operations' limits and all-or-nothing rules, and the instant comparison of `since`.
#include "db/repos/finance/currency.hpp"

#include <gtest/gtest.h>

#include "case_names.hpp"

#include <string>
#include <tuple>
#include <vector>

#include "storage_test_support.hpp"

namespace {

using velmora::core::Currency;
using velmora::core::CurrencyPair;
using velmora::core::ExchangeRate;
using velmora::core::RoundingMode;
using velmora::core::SetExchangeRateInput;
using velmora::core::Timestamp;
using velmora::core::Uuid;
using velmora::db::CurrencyRepository;
using velmora::primitives::Decimal;

// Dereferences the parse result unchecked, so the text must be a valid decimal, as the literals in
// these tests are.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// A successful result gives "<success>", so a test that expects a failure text also fails readably
// when the call unexpectedly succeeds.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// Each test gets its repository through repo() and looks at the database behind it with exec() and
// value(), so stored rows are checked with plain SQL and not through the methods under test.
class CurrencyRepositoryTest : public velmora::testing::RepositoryTest<CurrencyRepository> {
protected:
    // The argument starts with the table name and may go on with a WHERE clause. The count comes
    // back as text, which is why the tests compare it with "1" and not 1.
    std::string count(const std::string& where) {
        return value("SELECT count(*) FROM " + where);
    }
};

TEST_F(CurrencyRepositoryTest, SetRateRoundsBeyondTenPlacesAndKeepsThePairRowAcrossWrites) {
    // The rate has eleven decimal places, and the last one is a 5: 1.23456789015 becomes
    // 1.2345678902. Half-up and half-even rounding agree here, because the tenth digit is an odd
    // 1, so this case does not tell the two modes apart.
    auto first = repo().set_rate({.base_currency = Currency::Usd, .quote_currency = Currency::Jpy,
                                  .rate = dec("1.23456789015")});
    ASSERT_TRUE(first) << error_text(first);
    EXPECT_EQ(first->rate.to_string(), "1.2345678902");
    // No source was given in the input, so the default is filled in. The second write below gives
    // an empty source, and that is kept as it is and not replaced by the default.
    EXPECT_EQ(first->source, "manual");

    auto second = repo().set_rate({.base_currency = Currency::Usd, .quote_currency = Currency::Jpy,
                                   .rate = dec("2.5"), .source = ""});
    ASSERT_TRUE(second) << error_text(second);
    EXPECT_EQ(second->rate.to_string(), "2.5");
    EXPECT_EQ(second->source, "");
    // The second write updates the pair's row in place: its id and creation time survive, so ids
    // held by callers stay valid. The history instead grows by one row per write, which gives one
    // rate row against two history rows.
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(second->created_at, first->created_at);
    EXPECT_EQ(count("exchange_rates WHERE base_currency = 'USD' AND quote_currency = 'JPY'"), "1");
    EXPECT_EQ(count("exchange_rate_history WHERE base_currency = 'USD' AND quote_currency = 'JPY'"), "2");
    // The inner query sorts the rates so that the joined text does not depend on the order in
    // which the history rows were written.
    EXPECT_EQ(value("SELECT group_concat(rate, ',') FROM (SELECT rate FROM exchange_rate_history ORDER BY rate)"),
              "1.2345678902,2.5");
}

TEST_F(CurrencyRepositoryTest, AFailedHistoryRowLeavesTheRateAsItWas) {
    // The trigger makes the history insert fail inside set_rate. ABORT undoes only the failing
    // statement and leaves an open transaction open, so the rate stays at 0.92 only if the
    // repository rolls back both writes together.
    exec("CREATE TRIGGER refuse_history BEFORE INSERT ON exchange_rate_history BEGIN SELECT RAISE(ABORT, 'history refused'); END");
    auto r = repo().set_rate({.base_currency = Currency::Usd, .quote_currency = Currency::Eur, .rate = dec("0.5")});
    // The text raised by the trigger reaches the caller as a validation error, not as a database
    // error.
    EXPECT_EQ(error_text(r), "Validation error: history refused");
    EXPECT_EQ(value("SELECT rate FROM exchange_rates WHERE base_currency = 'USD' AND quote_currency = 'EUR'"), "0.92");
}

TEST_F(CurrencyRepositoryTest, InverseAndIdentityAreComputedAndNoThirdCurrencyIsUsed) {
    // Only USD to JPY is stored, so this rate is one divided by 149.50, and its source is the
    // stored source with "inverse:" in front.
    auto inverse = repo().get_rate(Currency::Jpy, Currency::Usd);
    ASSERT_TRUE(inverse && *inverse) << error_text(inverse);
    EXPECT_EQ((*inverse)->source, "inverse:seed");
    // 1 / 149.50 has no finite decimal form, so the expected value comes from the same Decimal
    // division and not from a typed-out literal.
    EXPECT_EQ((*inverse)->rate, dec("1").checked_div(dec("149.50")).value());
    auto again = repo().get_rate(Currency::Jpy, Currency::Usd);
    // A computed inverse has no row of its own and gets a new id on each call. Such an id cannot
    // be used to find or delete a stored rate.
    EXPECT_NE((*again)->id, (*inverse)->id);

    auto identity = repo().get_rate(Currency::Gbp, Currency::Gbp);
    ASSERT_TRUE(identity && *identity);
    // A currency against itself carries the nil id, unlike the inverse, which gets a fresh one.
    EXPECT_TRUE((*identity)->id.is_nil());
    EXPECT_EQ((*identity)->source, "identity");

    // EUR->USD and USD->JPY exist, but EUR->JPY is neither stored nor inverted.
    auto none = repo().get_rate(Currency::Eur, Currency::Jpy);
    // For get_rate a missing pair is a success holding an empty optional, so callers must check
    // both levels. The conversion below turns the same situation into an error.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto convert = repo().convert({.amount = dec("1"), .from_currency = Currency::Eur, .to_currency = Currency::Jpy});
    EXPECT_EQ(error_text(convert), "Validation error: No exchange rate found for EUR to JPY");

    // The inverse of a stored zero would divide by zero. The lookup reports a zero rate instead of
    // failing.
    exec("UPDATE exchange_rates SET rate = '0' WHERE base_currency = 'USD' AND quote_currency = 'CAD'");
    auto zero = repo().get_rate(Currency::Cad, Currency::Usd);
    EXPECT_TRUE((*zero)->rate.is_zero());
}

TEST_F(CurrencyRepositoryTest, ConversionBeyondTheDecimalRangeIsRefused) {
    // The amount by itself still fits a Decimal, since dec could parse it. Multiplying it by the
    // rate of 149.50 is what leaves the range, and that comes back as an error result.
    auto huge = repo().convert({.amount = dec("79000000000000000000000000000"), .from_currency = Currency::Usd,
                                .to_currency = Currency::Jpy});
    EXPECT_EQ(error_text(huge), "Validation error: Currency conversion exceeds the supported decimal range");
    auto exact = repo().convert({.amount = dec("100"), .from_currency = Currency::Usd, .to_currency = Currency::Eur});
    ASSERT_TRUE(exact) << error_text(exact);
    // Comparing texts also checks the scale: 100 times 0.92 reads "92.00", where a numeric
    // comparison would accept 92 as well.
    EXPECT_EQ(exact->converted_amount.to_string(), "92.00");
    // The inverse, 1 / 0.92, keeps 28 decimal places. It is not cut to the ten places that
    // set_rate applies to a rate it stores. The last digit is rounded up, from ...6956521 to
    // ...6957.
    EXPECT_EQ(exact->inverse_rate.to_string(), "1.0869565217391304347826086957");
}

// Each stored value that does not read, and the whole message the row reader gives for it.
class StoredRowReadTest : public CurrencyRepositoryTest,
                          public ::testing::WithParamInterface<std::tuple<std::string, std::string>> {};

TEST_P(StoredRowReadTest, ReportsTheColumn) {
    const auto& [update, message] = GetParam();
    // Writes the unreadable value with plain SQL, because the typed inputs of the repository could
    // not carry it.
    exec(update);
    std::string got;
    // The table named in the SQL decides which reader runs. Any other statement is read back
    // through the USD rates, so a new case for exchange_rates must damage a row whose base
    // currency is USD.
    if (update.find("store_currency_settings") != std::string::npos) {
        got = error_text(repo().get_settings());
    } else {
        got = error_text(repo().get_rates_for(Currency::Usd));
    }
    // Only the start of the message is compared, so text that follows the expected part is
    // accepted. A message that is too short still fails, and the full one is printed then.
    EXPECT_EQ(got.substr(0, message.size()), message) << got;
}

// The index is 0 in every case although the columns differ, so the table and column name in the
// message are what locate the bad value. The JSON cases show the stored text followed by "..."
// even when it is short. A lower-case code inside the list is refused as an unknown variant, and a
// number as a wrong type.
INSTANTIATE_TEST_SUITE_P(
    Columns, StoredRowReadTest,
    ::testing::Values(
        std::tuple{std::string("UPDATE exchange_rates SET quote_currency = 'XYZ' WHERE quote_currency = 'EUR' AND base_currency = 'USD'"),
                   std::string("Database error: Conversion error from type Text at index: 0, Invalid "
                               "velmora_core::models::currency::Currency for exchange_rate.quote_currency: 'XYZ' - "
                               "Unknown currency code: XYZ")},
        std::tuple{std::string("UPDATE store_currency_settings SET base_currency = 'US'"),
                   std::string("Database error: Conversion error from type Text at index: 0, Invalid "
                               "velmora_core::models::currency::Currency for store_currency_settings.base_currency: "
                               "'US' - Unknown currency code: US")},
        std::tuple{std::string("UPDATE store_currency_settings SET rounding_mode = 'nearest'"),
                   std::string("Database error: Conversion error from type Text at index: 0, Invalid "
                               "velmora_core::models::currency::RoundingMode for store_currency_settings.rounding_mode: "
                               "'nearest' - Unknown rounding mode: nearest")},
        std::tuple{std::string("UPDATE store_currency_settings SET enabled_currencies = '[\"usd\"]'"),
                   std::string("Database error: Conversion error from type Text at index: 0, Invalid JSON for "
                               "store_currency_settings.enabled_currencies: '[\"usd\"]...' - unknown variant `usd`")},
        std::tuple{std::string("UPDATE store_currency_settings SET enabled_currencies = '[5]'"),
                   std::string("Database error: Conversion error from type Text at index: 0, Invalid JSON for "
                               "store_currency_settings.enabled_currencies: '[5]...' - invalid type: integer `5`")}),
                         velmora::test::PrintedName());

class RoundingModeFormTest : public CurrencyRepositoryTest,
                             public ::testing::WithParamInterface<std::tuple<std::string, RoundingMode>> {};

// The reader is more lenient than the writer: it ignores case and surrounding spaces and takes
// several spellings of one mode, while update_settings writes a single form such as half_even.
TEST_P(RoundingModeFormTest, StoredFormsRead) {
    const auto& [stored, mode] = GetParam();
    // The stored form is pasted into the SQL between single quotes, so a new case must not contain
    // a quote itself.
    exec("UPDATE store_currency_settings SET rounding_mode = '" + stored + "'");
    auto s = repo().get_settings();
    ASSERT_TRUE(s) << error_text(s);
    EXPECT_EQ(s->rounding_mode, mode);
}

// " Half-Up " covers trimming, case and the hyphen together, "HALFDOWN" a name without a
// separator, and the two bankers forms are aliases of HalfEven.
INSTANTIATE_TEST_SUITE_P(Forms, RoundingModeFormTest,
                         ::testing::Values(std::tuple{std::string(" Half-Up "), RoundingMode::HalfUp},
                                           std::tuple{std::string("BANKERS"), RoundingMode::HalfEven},
                                           std::tuple{std::string("bankers_rounding"), RoundingMode::HalfEven},
                                           std::tuple{std::string("HALFDOWN"), RoundingMode::HalfDown},
                                           std::tuple{std::string("up"), RoundingMode::Up},
                                           std::tuple{std::string("Down"), RoundingMode::Down}));

TEST_F(CurrencyRepositoryTest, SettingsDefaultWithoutTheRowAndRoundTripWhole) {
    // With the row gone, reading gives the default settings and does not create the row, as the
    // count of 0 shows. The update that follows therefore has to insert the row, not just change
    // it.
    exec("DELETE FROM store_currency_settings");
    auto defaults = repo().get_settings();
    ASSERT_TRUE(defaults) << error_text(defaults);
    EXPECT_EQ(*defaults, velmora::core::StoreCurrencySettings{});
    EXPECT_EQ(count("store_currency_settings"), "0");

    auto written = repo().update_settings({.base_currency = Currency::Jpy,
                                           .enabled_currencies = {Currency::Eur, Currency::Eur},
                                           .auto_convert = false,
                                           .rounding_mode = RoundingMode::HalfEven});
    ASSERT_TRUE(written) << error_text(written);
    // The list is stored as given: the duplicate EUR stays, and the base currency JPY is not added
    // to it.
    EXPECT_EQ(written->enabled_currencies, (std::vector<Currency>{Currency::Eur, Currency::Eur}));
    EXPECT_EQ(value("SELECT enabled_currencies || ' ' || auto_convert || ' ' || rounding_mode FROM store_currency_settings"),
              "[\"EUR\",\"EUR\"] 0 half_even");
    // SQLite's own form, written by datetime('now').
    EXPECT_EQ(value("SELECT updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]' FROM store_currency_settings"),
              "1");
}

TEST_F(CurrencyRepositoryTest, BatchSizeIsCheckedBeforeAnythingHappens) {
    // 1001 entries are one more than the limit. The rate of 1 differs from the seeded 0.92, so the
    // check of the stored rate further down would show it if even one entry had been written
    // before the refusal.
    const std::vector<SetExchangeRateInput> many(1001, {.base_currency = Currency::Usd, .quote_currency = Currency::Eur,
                                                        .rate = dec("1")});
    EXPECT_EQ(error_text(repo().set_rates_atomic(many)), "Validation error: Batch size 1001 exceeds maximum of 1000");
    EXPECT_EQ(error_text(repo().delete_rates_atomic(std::vector<Uuid>(1001))),
              "Validation error: Batch size 1001 exceeds maximum of 1000");
    EXPECT_EQ(error_text(repo().delete_rates_batch(std::vector<Uuid>(1001))),
              "Validation error: Batch size 1001 exceeds maximum of 1000");
    EXPECT_EQ(error_text(repo().get_rates_batch(std::vector<CurrencyPair>(1001, {Currency::Usd, Currency::Eur}))),
              "Validation error: Batch size 1001 exceeds maximum of 1000");
    EXPECT_EQ(value("SELECT rate FROM exchange_rates WHERE base_currency = 'USD' AND quote_currency = 'EUR'"), "0.92");

    // An empty batch is a success with nothing in it, not an error.
    EXPECT_TRUE(repo().set_rates_atomic({})->empty());
    EXPECT_TRUE(repo().get_rates_batch({})->empty());
    EXPECT_TRUE(repo().delete_rates_atomic({}));
}

TEST_F(CurrencyRepositoryTest, SetRatesAtomicIsAllOrNothingAndReadsBackTheLastWrite) {
    // The trigger refuses only CHF, so the EUR entry gets through its own writes before the second
    // entry fails. Its rate and its history row must then both be undone, hence 0.92 and an empty
    // history.
    exec("CREATE TRIGGER refuse_chf BEFORE INSERT ON exchange_rate_history WHEN NEW.quote_currency = 'CHF' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto failed = repo().set_rates_atomic({{.base_currency = Currency::Usd, .quote_currency = Currency::Eur, .rate = dec("0.5")},
                                           {.base_currency = Currency::Usd, .quote_currency = Currency::Chf, .rate = dec("0.7")}});
    EXPECT_EQ(error_text(failed), "Validation error: refused");
    EXPECT_EQ(value("SELECT rate FROM exchange_rates WHERE base_currency = 'USD' AND quote_currency = 'EUR'"), "0.92");
    EXPECT_EQ(count("exchange_rate_history"), "0");

    auto ok = repo().set_rates_atomic({{.base_currency = Currency::Usd, .quote_currency = Currency::Eur, .rate = dec("0.5")},
                                       {.base_currency = Currency::Usd, .quote_currency = Currency::Eur, .rate = dec("0.6")}});
    ASSERT_TRUE(ok) << error_text(ok);
    ASSERT_EQ(ok->size(), 2u);
    // The first entry asked for 0.5, yet its result shows 0.6: the results are read after all the
    // writes, so two entries for one pair both show the final row. The history still records both
    // writes.
    EXPECT_EQ((*ok)[0].rate.to_string(), "0.6");
    EXPECT_EQ((*ok)[0].rate_at, (*ok)[1].rate_at);
    EXPECT_EQ(count("exchange_rate_history"), "2");
}

TEST_F(CurrencyRepositoryTest, DeletesByIdReportMissingRowsAndKeepHistory) {
    auto rates = repo().get_rates_for(Currency::Gbp);
    ASSERT_TRUE(rates && rates->size() == 2) << error_text(rates);
    // The names go by position in the list. The checks below need only two different ids and hold
    // in either order.
    const Uuid eur = (*rates)[0].id, usd = (*rates)[1].id;
    const Uuid missing = Uuid::new_v4();

    EXPECT_EQ(error_text(repo().delete_rates_atomic({eur, missing})), "Record not found");
    // The first delete of a repeated id removes the row, so the second finds nothing and the whole
    // batch is undone. Callers must pass each id once.
    EXPECT_EQ(error_text(repo().delete_rates_atomic({eur, eur})), "Record not found");
    EXPECT_EQ(count("exchange_rates WHERE base_currency = 'GBP'"), "2");

    // Unlike the atomic form, this one carries on past the missing id: both rows around it are
    // deleted, and the call itself succeeds.
    auto batch = repo().delete_rates_batch({eur, missing, usd});
    ASSERT_TRUE(batch) << error_text(batch);
    EXPECT_EQ(batch->successes, (std::vector<Uuid>{eur, usd}));
    ASSERT_EQ(batch->failures.size(), 1u);
    // The index is the position in the input list, where the missing id stood second.
    EXPECT_EQ(batch->failures[0].index, 1u);
    EXPECT_EQ(static_cast<int>(batch->failures[0].code), 0);
    EXPECT_EQ(batch->failures[0].message, "Record not found");
    EXPECT_EQ(count("exchange_rates WHERE base_currency = 'GBP'"), "0");

    auto set = repo().set_rate({.base_currency = Currency::Usd, .quote_currency = Currency::Sek, .rate = dec("10")});
    ASSERT_TRUE(set);
    EXPECT_TRUE(repo().delete_rate(set->id));
    EXPECT_EQ(error_text(repo().delete_rate(set->id)), "Record not found");
    // Deleting a rate leaves its history: the single row written by set_rate is still there after
    // the delete.
    EXPECT_EQ(count("exchange_rate_history WHERE quote_currency = 'SEK'"), "1");
}

TEST_F(CurrencyRepositoryTest, GetRatesBatchKeepsOrderAndLeavesOutUnknownPairs) {
    // EUR to JPY has no rate and is dropped without a placeholder. The third request therefore
    // comes back at position 1, and callers cannot match results to requests by index.
    auto r = repo().get_rates_batch({{Currency::Usd, Currency::Eur}, {Currency::Eur, Currency::Jpy},
                                     {Currency::Usd, Currency::Usd}});
    ASSERT_TRUE(r) << error_text(r);
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].source, "seed");
    EXPECT_EQ((*r)[1].source, "identity");
}

TEST_F(CurrencyRepositoryTest, SinceComparesInstantsNotTexts) {
    // A seeded row in SQLite's own form, one second after the bound given in RFC 3339.
    exec("UPDATE exchange_rates SET rate_at = '2026-03-01 10:00:01' WHERE base_currency = 'USD' AND quote_currency = 'EUR'");
    // Puts all other rows one second before the bound, so exactly one row may come back.
    exec("UPDATE exchange_rates SET rate_at = '2026-03-01 09:59:59' WHERE NOT (base_currency = 'USD' AND quote_currency = 'EUR')");
    // 12:00 at +02:00 is 10:00:00 UTC, between the two stored times. Compared as texts, the space
    // in the stored form sorts before the "T" of the RFC 3339 form, so the later row would be
    // missed as well.
    const Timestamp since = *velmora::core::parse_rfc3339("2026-03-01T12:00:00+02:00");
    auto r = repo().list_rates({.since = since});
    ASSERT_TRUE(r) << error_text(r);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].quote_currency, Currency::Eur);
}

}  // namespace
