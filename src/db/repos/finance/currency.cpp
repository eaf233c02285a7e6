// The SQLite store of exchange rates and store currency settings, with the SQL of each
// operation beside it.
#include "db/repos/finance/currency.hpp"

#include <string>
#include <utility>

#include "core/try.hpp"
#include "core/validation.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::ConversionResult;
using core::Currency;
using core::ExchangeRate;
using core::Result;
using core::StoreCurrencySettings;
using core::Timestamp;
using core::Uuid;
using primitives::Decimal;

namespace {

// The label handed to the column readers for their failure messages. The SQL spells the table
// itself, as exchange_rates, so changing this constant changes messages and no query.
constexpr std::string_view kRateTable = "exchange_rate";
constexpr std::string_view kSettingsTable = "store_currency_settings";
// The most decimal places a stored rate keeps; stored_rate applies it before both inserts of
// write_rate.
constexpr std::uint32_t kRatePlaces = 10;

// The positions are found by column name, so read_rate does not depend on the order of the SELECT
// list. A new column needs a member here, a line in read_rate and a place in every SELECT that
// uses this type.
struct RateColumns {
    int id, base_currency, quote_currency, rate, source, rate_at, created_at, updated_at;

    explicit RateColumns(const ColumnLookup& c)
        : id(c.find("id")), base_currency(c.find("base_currency")), quote_currency(c.find("quote_currency")),
          rate(c.find("rate")), source(c.find("source")), rate_at(c.find("rate_at")),
          created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// A currency column: "Invalid velmora_core::models::currency::Currency for <table>.<column>:
// '<text>' - Unknown currency code: <text>".
SqlResult<Currency> currency_at(const Statement& row, int index, std::string_view table, std::string_view column) {
    // The text is kept in its own string because the failure below quotes it together with the
    // parser's reason.
    VELMORA_TRY(std::string text, text_at(row, index, column));
    auto c = core::parse_currency(text);
    if (!c) return std::unexpected(invalid_column_failure(core::kCurrencyTypeName, table, column, text, c.error()));
    return *c;
}

// Reads column by column and stops at the first failure, so a caller gets a complete rate or an
// error, never a half-filled record.
SqlResult<ExchangeRate> read_rate(const Statement& row, const RateColumns& c) {
    ExchangeRate r;
    VELMORA_TRY(r.id, uuid_at(row, c.id, kRateTable, "id"));
    VELMORA_TRY(r.base_currency, currency_at(row, c.base_currency, kRateTable, "base_currency"));
    VELMORA_TRY(r.quote_currency, currency_at(row, c.quote_currency, kRateTable, "quote_currency"));
    VELMORA_TRY(r.rate, decimal_at(row, c.rate, kRateTable, "rate"));
    VELMORA_TRY(r.source, text_at(row, c.source, "source"));
    VELMORA_TRY(r.rate_at, datetime_at(row, c.rate_at, kRateTable, "rate_at"));
    VELMORA_TRY(r.created_at, datetime_at(row, c.created_at, kRateTable, "created_at"));
    VELMORA_TRY(r.updated_at, datetime_at(row, c.updated_at, kRateTable, "updated_at"));
    return r;
}

// One direction of a pair has at most one row: the ON CONFLICT clause in write_rate needs a unique
// key on these two columns. The placeholders are bound by position, base first.
constexpr std::string_view kSelectPair = R"(SELECT id, base_currency, quote_currency, rate, source, rate_at, created_at, updated_at
             FROM exchange_rates
             WHERE base_currency = ? AND quote_currency = ?)";

// Looks up exactly the direction asked for. The fallback to the opposite direction belongs to
// get_rate_on, which calls this a second time with the currencies swapped.
SqlResult<std::optional<ExchangeRate>> select_pair(Connection& c, Currency base, Currency quote) {
    return read_first<RateColumns>(c, kSelectPair, read_rate, core::currency_code(base), core::currency_code(quote));
}

// A product or quotient beyond the decimal's range is refused as input the system cannot
// convert, never carried on as a wrong number.
SqliteFailure out_of_range() {
    // The lambdas run under a connection return SqliteFailure, so the validation error is wrapped
    // to travel through that channel.
    return core_error_to_sqlite(
        core::CommerceError::validation("Currency conversion exceeds the supported decimal range"));
}

// 1 / rate at the decimal's full precision (last digit half to even); 0 for a rate of 0.
SqlResult<Decimal> inverse_of(const Decimal& rate) {
    // Answers before the division, which has no result for a zero divisor.
    if (rate.is_zero()) return Decimal();
    // from_scaled(1, 0) is the number 1 without decimal places. A rate of 4 gives 0.25; a quotient
    // that does not fit becomes the range error instead of a value.
    auto q = Decimal::from_scaled(1, 0)->checked_div(rate);
    if (!q) return std::unexpected(out_of_range());
    return *q;
}

// A negative rate would turn every amount converted through it, or through its inverse, into
// its opposite. Zero passes: the lookups give it a meaning of its own (its inverse is 0).
Result<void> check_rate(const core::SetExchangeRateInput& input) {
    // Both writing paths call this before they open a transaction, so a negative rate is refused
    // without touching the database.
    return core::validate_not_negative("rate", input.rate);
}

// With eleven places, 1.23456789015 becomes 1.2345678902, since a final 5 moves away from zero.
// The history row gets the same rounded value as the current one.
Decimal stored_rate(const Decimal& rate) {
    // Only a rate with more places is rounded, so 1.5 keeps its text.
    return rate.scale() > kRatePlaces ? rate.round_dp(kRatePlaces, primitives::RoundingStrategy::HalfAwayFromZero)
                                      : rate;
}

// The upsert of the pair and its history row, at `now`.
SqlResult<void> write_rate(Connection& c, const core::SetExchangeRateInput& input, const Timestamp& now) {
    // Needs a write transaction opened by the caller, because the two inserts below must succeed
    // or fail together. A rate given without a source is stored as "manual".
    const std::string source = input.source.value_or("manual");
    const Decimal rate = stored_rate(input.rate);
    const std::string_view base = core::currency_code(input.base_currency);
    const std::string_view quote = core::currency_code(input.quote_currency);
    // An existing pair keeps its id and created_at: the new id is dropped by the conflict.
    VELMORA_CHECK(run_with(c, R"(INSERT INTO exchange_rates (id, base_currency, quote_currency, rate, source, rate_at, created_at, updated_at)
                 VALUES (?, ?, ?, ?, ?, ?, ?, ?)
                 ON CONFLICT (base_currency, quote_currency) DO UPDATE SET
                    rate = excluded.rate,
                    source = excluded.source,
                    rate_at = excluded.rate_at,
                    updated_at = excluded.updated_at)",
                           Uuid::new_v4(), base, quote, rate, source, now, now, now));
    // A plain insert with a fresh id: each write adds a history row, even when the rate has not
    // changed, while exchange_rates keeps just the latest rate of the pair.
    VELMORA_CHECK(run_with(c, R"(INSERT INTO exchange_rate_history (id, base_currency, quote_currency, rate, source, rate_at)
                 VALUES (?, ?, ?, ?, ?, ?))",
                           Uuid::new_v4(), base, quote, rate, source, now));
    return {};
}

// Returns the rates in the order of the inputs, one lookup per input, so a repeated pair appears
// as often as it was given. It must run on the connection that wrote them, which sees its own
// uncommitted rows.
SqlResult<std::vector<ExchangeRate>> read_back(Connection& c, const std::vector<core::SetExchangeRateInput>& inputs) {
    std::vector<ExchangeRate> out;
    out.reserve(inputs.size());
    for (const core::SetExchangeRateInput& input : inputs) {
        VELMORA_TRY(std::optional<ExchangeRate> r, get_rate_on(c, input.base_currency, input.quote_currency));
        if (r) out.push_back(std::move(*r));
    }
    return out;
}

// The row's id and updated_at are left out because StoreCurrencySettings is filled from these four
// columns alone.
struct SettingsColumns {
    int base_currency, enabled_currencies, auto_convert, rounding_mode;

    explicit SettingsColumns(const ColumnLookup& c)
        : base_currency(c.find("base_currency")), enabled_currencies(c.find("enabled_currencies")),
          auto_convert(c.find("auto_convert")), rounding_mode(c.find("rounding_mode")) {}
};

SqlResult<StoreCurrencySettings> read_settings(const Statement& row, const SettingsColumns& c) {
    StoreCurrencySettings s;
    VELMORA_TRY(s.base_currency, currency_at(row, c.base_currency, kSettingsTable, "base_currency"));
    VELMORA_TRY(std::string enabled, text_at(row, c.enabled_currencies, "enabled_currencies"));
    // The enabled currencies are held as JSON text in one column. A text that does not parse fails
    // the whole read and does not fall back to the default settings, which stand in just for an
    // absent row.
    auto list = core::parse_currency_list_json(enabled);
    if (!list) return std::unexpected(invalid_json_failure(kSettingsTable, "enabled_currencies", enabled, list.error()));
    s.enabled_currencies = std::move(*list);
    VELMORA_TRY(const std::int32_t auto_convert, int32_at(row, c.auto_convert, "auto_convert"));
    // Any non-zero integer reads as true; write_settings_on stores 1 or 0.
    s.auto_convert = auto_convert != 0;
    VELMORA_TRY(std::string mode, text_at(row, c.rounding_mode, "rounding_mode"));
    auto parsed = core::parse_rounding_mode(mode);
    if (!parsed) {
        return std::unexpected(
            invalid_column_failure(core::kRoundingModeTypeName, kSettingsTable, "rounding_mode", mode, parsed.error()));
    }
    s.rounding_mode = *parsed;
    return s;
}

}  // namespace

// Resolves the column names anew on each call, which suits a caller holding a single row. The
// queries here that return lists go through read_all with RateColumns instead.
SqlResult<ExchangeRate> exchange_rate_from_row(const Statement& row) {
    return read_rate(row, RateColumns(ColumnLookup(row)));
}

// Tries three sources in order: the identity for equal currencies, the stored row of the asked
// direction, then the inverse of the opposite row. With just EUR to USD stored at 1.25, asking for
// USD to EUR gives 0.8. A direct row wins even when the opposite one is newer. It takes a
// connection, not the pool, so that writers can call it inside their transaction.
SqlResult<std::optional<ExchangeRate>> get_rate_on(Connection& conn, Currency from, Currency to) {
    // Answered without a query. The nil id and the source "identity" tell this rate from a stored
    // one.
    if (from == to) {
        const Timestamp now = Timestamp::now();
        return ExchangeRate{.id = Uuid::nil(),
                            .base_currency = from,
                            .quote_currency = to,
                            .rate = Decimal::from_scaled(1, 0).value(),
                            .source = "identity",
                            .rate_at = now,
                            .created_at = now,
                            .updated_at = now};
    }
    VELMORA_TRY(std::optional<ExchangeRate> direct, select_pair(conn, from, to));
    if (direct) return direct;
    VELMORA_TRY(std::optional<ExchangeRate> opposite, select_pair(conn, to, from));
    // No row in either direction is an empty result and not an error; convert_on is the caller
    // that turns it into one.
    if (!opposite) return std::optional<ExchangeRate>();
    // Computed, never stored: only the two directions of the asked pair are consulted.
    VELMORA_TRY(Decimal inverse, inverse_of(opposite->rate));
    const Timestamp now = Timestamp::now();
    // The id is made for this answer and belongs to no stored row, so it cannot be used to delete
    // the rate. rate_at stays that of the opposite row, which shows how old the quotation is,
    // while created_at and updated_at are the moment of the computation.
    return ExchangeRate{.id = Uuid::new_v4(),
                        .base_currency = from,
                        .quote_currency = to,
                        .rate = inverse,
                        .source = "inverse:" + opposite->source,
                        .rate_at = opposite->rate_at,
                        .created_at = now,
                        .updated_at = now};
}

SqlResult<ConversionResult> convert_on(Connection& conn, const core::ConvertCurrencyInput& input) {
    VELMORA_TRY(std::optional<ExchangeRate> rate, get_rate_on(conn, input.from_currency, input.to_currency));
    if (!rate) {
        return unexpected_error(core::CommerceError::validation(
            "No exchange rate found for " + std::string(core::currency_code(input.from_currency)) + " to " +
            std::string(core::currency_code(input.to_currency))));
    }
    // An amount of 100 at a rate of 0.8 gives 80. The product is returned as multiplied, with no
    // step that rounds it to the decimals of the target currency.
    auto converted = input.amount.checked_mul(rate->rate);
    if (!converted) return std::unexpected(out_of_range());
    // From an inverse rate the inverse is computed again, not taken from the stored row.
    VELMORA_TRY(Decimal inverse, inverse_of(rate->rate));
    // With just the opposite rate 3 stored, rate is 0.333… cut to the decimal's precision, and
    // inverse_rate is 1 divided by that value, so it may differ from 3 in its last digits.
    return ConversionResult{.original_amount = input.amount,
                            .original_currency = input.from_currency,
                            .converted_amount = *converted,
                            .target_currency = input.to_currency,
                            .rate = rate->rate,
                            .inverse_rate = inverse,
                            .rate_at = rate->rate_at};
}

// The settings live in a single row with the id 'default'. Before the first write there may be
// none; the caller then gets the default-constructed settings, and nothing is stored by the read.
SqlResult<StoreCurrencySettings> get_settings_on(Connection& conn) {
    VELMORA_TRY(std::optional<StoreCurrencySettings> s,
                read_first<SettingsColumns>(conn, R"(SELECT base_currency, enabled_currencies, auto_convert, rounding_mode
             FROM store_currency_settings
             WHERE id = 'default')",
                                            read_settings));
    return s.value_or(StoreCurrencySettings{});
}

// The result may be an identity or inverse rate that has no row of its own; see get_rate_on.
Result<std::optional<ExchangeRate>> CurrencyRepository::get_rate(Currency from, Currency to) const {
    return plain_read(pool_, [&](Connection& c) { return get_rate_on(c, from, to); });
}

// Lists stored rows alone. A pair stored just in the opposite direction is missing here although
// get_rate would answer it with an inverse.
Result<std::vector<ExchangeRate>> CurrencyRepository::get_rates_for(Currency base) const {
    return plain_read(pool_, [&](Connection& c) {
        return read_all<RateColumns>(c, R"(SELECT id, base_currency, quote_currency, rate, source, rate_at, created_at, updated_at
                 FROM exchange_rates
                 WHERE base_currency = ?
                 ORDER BY quote_currency)",
                                     read_rate, core::currency_code(base));
    });
}

Result<std::vector<ExchangeRate>> CurrencyRepository::list_rates(const core::ExchangeRateFilter& filter) const {
    // WHERE 1=1 lets each condition below start with AND, whichever of them is present. The
    // parameters are appended in the same order as their placeholders, and a new condition must
    // keep that pairing.
    std::string sql = R"(SELECT id, base_currency, quote_currency, rate, source, rate_at, created_at, updated_at
             FROM exchange_rates WHERE 1=1)";
    SqlParams params;
    if (filter.base_currency) {
        sql += " AND base_currency = ?";
        params.emplace_back(std::string(core::currency_code(*filter.base_currency)));
    }
    if (filter.quote_currency) {
        sql += " AND quote_currency = ?";
        params.emplace_back(std::string(core::currency_code(*filter.quote_currency)));
    }
    // The bound is inclusive. %f carries milliseconds, so finer differences are ignored, and a
    // rate_at that SQLite cannot read as a time becomes NULL and drops out of the list.
    if (filter.since) {
        // As instants: SQLite's own "YYYY-MM-DD HH:MM:SS" of the seeded rows would sort before
        // every RFC 3339 text of the same day if the texts were compared.
        sql += " AND strftime('%Y-%m-%d %H:%M:%f', rate_at) >= strftime('%Y-%m-%d %H:%M:%f', ?)";
        params.emplace_back(core::format_rfc3339(*filter.since));
    }
    // A pair is unique, so this order has no ties and pages taken with limit and offset follow one
    // another without overlap while the table is unchanged. The pagination must be appended after
    // it, as SQL expects LIMIT last.
    sql += " ORDER BY base_currency, quote_currency";
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<ExchangeRate>> {
        VELMORA_TRY(Statement st, c.prepare_bound(sql, params));
        return read_all<RateColumns>(st, read_rate);
    });
}

Result<ExchangeRate> CurrencyRepository::set_rate(const core::SetExchangeRateInput& input) const {
    VELMORA_CHECK(check_rate(input));
    // Taken once, so the current row and its history row carry the same instant.
    const Timestamp now = Timestamp::now();
    // The upsert and its history row commit together or not at all, and the read-back sees them
    // on the same connection.
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<ExchangeRate> {
        VELMORA_CHECK(write_rate(c, input, now));
        return require_row(get_rate_on(c, input.base_currency, input.quote_currency));
    });
}

Result<std::vector<ExchangeRate>> CurrencyRepository::set_rates(
    const std::vector<core::SetExchangeRateInput>& inputs) const {
    // Each rate is its own write: a refused rate stops the list, and the rates before it stay.
    std::vector<ExchangeRate> out;
    out.reserve(inputs.size());
    // When an input fails, the caller receives just the error, without the rates already stored.
    // Repeating the whole list writes those again and adds further history rows; set_rates_atomic
    // is the variant that stores all or none.
    for (const core::SetExchangeRateInput& input : inputs) {
        VELMORA_TRY(ExchangeRate r, set_rate(input));
        out.push_back(std::move(r));
    }
    return out;
}

Result<void> CurrencyRepository::delete_rate(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // Removes the current rate of one direction. This statement does not touch the history,
        // and an opposite row, if there is one, goes on answering lookups through its inverse.
        VELMORA_TRY(const std::int64_t deleted, run_with(c, R"(DELETE FROM exchange_rates WHERE id = ?)", id));
        // Deleting the same id a second time therefore ends in a not-found error.
        if (deleted == 0) return unexpected_error(core::CommerceError::not_found());
        return {};
    });
}

Result<ConversionResult> CurrencyRepository::convert(const core::ConvertCurrencyInput& input) const {
    // Equal currencies need no connection, and the amount comes back untouched with a rate and
    // inverse of 1.
    if (input.from_currency == input.to_currency) {
        const Decimal one = Decimal::from_scaled(1, 0).value();
        return ConversionResult{.original_amount = input.amount,
                                .original_currency = input.from_currency,
                                .converted_amount = input.amount,
                                .target_currency = input.to_currency,
                                .rate = one,
                                .inverse_rate = one,
                                .rate_at = Timestamp::now()};
    }
    return plain_read(pool_, [&](Connection& c) { return convert_on(c, input); });
}

Result<StoreCurrencySettings> CurrencyRepository::get_settings() const {
    return plain_read(pool_, [&](Connection& c) { return get_settings_on(c); });
}

namespace {

// Writes all four settings at once: the first call inserts the 'default' row and later ones
// overwrite it. The result is read back on the same connection, so the caller sees what the
// columns hold after parsing.
SqlResult<StoreCurrencySettings> write_settings_on(Connection& c, const StoreCurrencySettings& settings) {
    const std::string enabled = core::currency_list_json(settings.enabled_currencies);
    VELMORA_CHECK(run_with(c, R"(INSERT INTO store_currency_settings (id, base_currency, enabled_currencies, auto_convert, rounding_mode, updated_at)
             VALUES ('default', ?, ?, ?, ?, datetime('now'))
             ON CONFLICT (id) DO UPDATE SET
                base_currency = excluded.base_currency,
                enabled_currencies = excluded.enabled_currencies,
                auto_convert = excluded.auto_convert,
                rounding_mode = excluded.rounding_mode,
                updated_at = excluded.updated_at)",
                           core::currency_code(settings.base_currency), enabled,
                           static_cast<std::int64_t>(settings.auto_convert ? 1 : 0),
                           core::rounding_mode_text(settings.rounding_mode)));
    return get_settings_on(c);
}

}  // namespace

// Replaces the settings as a whole, so a field the caller did not set deliberately overwrites the
// stored one. For a change of single fields use change_settings.
Result<StoreCurrencySettings> CurrencyRepository::update_settings(const StoreCurrencySettings& settings) const {
    return immediate_write(pool_, [&](Connection& c) { return write_settings_on(c, settings); });
}

Result<StoreCurrencySettings> CurrencyRepository::change_settings(
    const std::function<void(StoreCurrencySettings&)>& change) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<StoreCurrencySettings> {
        // Reading, changing and writing share one transaction, so fields that the callback leaves
        // alone keep their stored values.
        VELMORA_TRY(StoreCurrencySettings settings, get_settings_on(c));
        // The callback runs while the transaction is open and should do no more than edit the
        // settings it is given.
        change(settings);
        return write_settings_on(c, settings);
    });
}

Result<std::vector<ExchangeRate>> CurrencyRepository::set_rates_atomic(
    const std::vector<core::SetExchangeRateInput>& inputs) const {
    VELMORA_CHECK(check_batch_size(inputs.size()));
    // Every rate is checked before the first write, so one negative rate refuses the batch without
    // a transaction.
    for (const core::SetExchangeRateInput& input : inputs) VELMORA_CHECK(check_rate(input));
    if (inputs.empty()) return std::vector<ExchangeRate>();
    // One instant for the whole batch: its rows and history rows all share it.
    const Timestamp now = Timestamp::now();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<std::vector<ExchangeRate>> {
        // Writes in input order, so the last of a repeated pair wins. Given 1.1 and then 1.2 for
        // one pair, the table holds 1.2, the history gains both, and the result lists 1.2 twice.
        for (const core::SetExchangeRateInput& input : inputs) {
            VELMORA_CHECK(write_rate(c, input, now));
        }
        // Read after every write, so a pair given twice reads back its last rate both times.
        return read_back(c, inputs);
    });
}

Result<core::BatchResult<Uuid>> CurrencyRepository::delete_rates_batch(const std::vector<Uuid>& ids) const {
    // Each id goes through delete_rate and so has a transaction of its own; delete_rates_atomic is
    // the variant in which one missing id undoes the rest.
    return per_item_batch<Uuid>(ids, kBatchIdOfUuid, [&](const Uuid& id) { return delete_rate(id); });
}

Result<void> CurrencyRepository::delete_rates_atomic(const std::vector<Uuid>& ids) const {
    VELMORA_CHECK(check_batch_size(ids.size()));
    // An empty list succeeds without a statement, as there is nothing to match.
    if (ids.empty()) return {};
    // Just the placeholders are built into the text, one per id; the ids themselves are bound as
    // parameters.
    const std::string sql = "DELETE FROM exchange_rates WHERE id IN (" + sql_placeholders(ids.size()) + ")";
    const SqlParams params = uuids_to_sql_params(ids);
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        // Three ids of which two are equal delete at most 2 rows, so the comparison with 3 fails
        // and the call ends in not found.
        VELMORA_TRY(const std::int64_t deleted, c.execute(sql, params));
        // A missing or repeated id leaves the count short; the rollback keeps every row.
        if (deleted != static_cast<std::int64_t>(ids.size())) return unexpected_error(core::CommerceError::not_found());
        return {};
    });
}

Result<std::vector<ExchangeRate>> CurrencyRepository::get_rates_batch(const std::vector<core::CurrencyPair>& pairs) const {
    VELMORA_CHECK(check_batch_size(pairs.size()));
    if (pairs.empty()) return std::vector<ExchangeRate>();
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<ExchangeRate>> {
        std::vector<ExchangeRate> out;
        // A pair without a rate in either direction is left out, so the result can be shorter than
        // the input. Callers should match entries by their currencies and not by position.
        // Identity and inverse rates are included as in get_rate.
        for (const core::CurrencyPair& p : pairs) {
            VELMORA_TRY(std::optional<ExchangeRate> r, get_rate_on(c, p.base, p.quote));
            if (r) out.push_back(std::move(*r));
        }
        return out;
    });
}

}  // namespace velmora::db
