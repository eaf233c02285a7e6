// The SQLite store of exchange rates and of the store currency settings: rate look-ups that
// fall back to the inverse of the opposite pair, conversion without rounding, the append-only
// rate history, the single settings row, and the batch operations over rates; with the row
// readers other domains reuse. Not the records (core/models/finance/currency) nor the Python classes.
//
// Usage:
//   CurrencyRepository repo(pool);
//   auto r = repo.set_rate({.base_currency = Currency::Usd, .quote_currency = Currency::Eur,
//                           .rate = *Decimal::parse("0.92")});
//   auto c = repo.convert({.amount = *Decimal::parse("100"), .from_currency = Currency::Eur,
//                          .to_currency = Currency::Usd});   // through the inverse of USD->EUR
//
// Every write is one transaction on one connection that reads its result back before COMMIT;
// none is retried on a busy database.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "core/errors.hpp"
#include "core/models/finance/currency.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// A row of `exchange_rates` read by column name; messages name the table "exchange_rate".
SqlResult<core::ExchangeRate> exchange_rate_from_row(const Statement& row);

// The pair's rate on a connection the caller holds: the stored row, else the inverse of the
// opposite pair (a new id each call, source "inverse:" + its source, 1 / r, 0 for r = 0), or
// none; a currency to itself is the identity (nil id, rate 1, source "identity") without a read.
SqlResult<std::optional<core::ExchangeRate>> get_rate_on(Connection& conn, core::Currency from, core::Currency to);

// The conversion of `input` on a connection the caller holds (identity without a read); no rate
// in either direction is ValidationError "No exchange rate found for EUR to JPY".
SqlResult<core::ConversionResult> convert_on(Connection& conn, const core::ConvertCurrencyInput& input);

// The settings row on a connection the caller holds; the defaults when the row is missing.
SqlResult<core::StoreCurrencySettings> get_settings_on(Connection& conn);

class CurrencyRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    core::Result<std::optional<core::ExchangeRate>> get_rate(core::Currency from, core::Currency to) const;
    // Stored rows only, by quote code; no paging.
    core::Result<std::vector<core::ExchangeRate>> get_rates_for(core::Currency base) const;
    core::Result<std::vector<core::ExchangeRate>> list_rates(const core::ExchangeRateFilter& filter) const;
    // A negative rate is InvalidInput ("rate", "cannot be negative") before any write; the
    // batches check every rate before the first write. The rate rounded to 10 places (halves
    // away from zero) when it has more; the pair's row
    // keeps its id and created_at; one history row per call. Returns what get_rate reads back,
    // so a currency to itself returns the identity record.
    core::Result<core::ExchangeRate> set_rate(const core::SetExchangeRateInput& input) const;
    // set_rate for each in order; the first failure stops, the earlier ones stay written.
    core::Result<std::vector<core::ExchangeRate>> set_rates(const std::vector<core::SetExchangeRateInput>& inputs) const;
    // NotFound when no row has the id; the pair's history stays.
    core::Result<void> delete_rate(const core::Uuid& id) const;
    core::Result<core::ConversionResult> convert(const core::ConvertCurrencyInput& input) const;
    core::Result<core::StoreCurrencySettings> get_settings() const;
    // Rewrites the whole row 'default'; nothing validated.
    core::Result<core::StoreCurrencySettings> update_settings(const core::StoreCurrencySettings& settings) const;
    // Reads the settings, lets `change` edit them and writes them back as update_settings does, in
    // one write transaction: a change beside another keeps the other's edit. `change` may run more
    // than once.
    core::Result<core::StoreCurrencySettings> change_settings(
        const std::function<void(core::StoreCurrencySettings&)>& change) const;

    // At most 1000 items each. All of the batch or nothing, with one time for every rate.
    core::Result<std::vector<core::ExchangeRate>> set_rates_atomic(
        const std::vector<core::SetExchangeRateInput>& inputs) const;
    core::Result<core::BatchResult<core::Uuid>> delete_rates_batch(const std::vector<core::Uuid>& ids) const;
    // NotFound, and nothing deleted, unless every id deletes a row (a repeated id cannot).
    core::Result<void> delete_rates_atomic(const std::vector<core::Uuid>& ids) const;
    // get_rate per pair in order; pairs without a rate are left out.
    core::Result<std::vector<core::ExchangeRate>> get_rates_batch(const std::vector<core::CurrencyPair>& pairs) const;
};

}  // namespace velmora::db
