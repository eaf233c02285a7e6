// The SQLite store of store credits and their ledger: issue (with its "issue" entry), reads,
// the list, signed adjustments and applications, each balance change with one ledger entry in
// the same transaction; with the row readers of `store_credits` and
// `store_credit_transactions`. Not the records (core/models/sales/store_credit) nor the Python
// classes. Customer ids are stored as passed, never looked up.
//
// Usage:
//   StoreCreditRepository repo(pool);
//   auto credit = repo.create({.customer_id = c, .amount = *Decimal::parse("25.00"), .currency = usd});
//   auto entry = repo.apply(credit->id, *Decimal::parse("10"), "ORD-1");
//
// Every write is one retried immediate transaction whose result is read back inside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/sales/store_credit.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// Messages name the entities "store_credit" and "store_credit_txn".
SqlResult<core::StoreCreditStatus> parse_store_credit_status_column(std::string_view text);
SqlResult<core::StoreCreditReason> parse_store_credit_reason_column(std::string_view text);
SqlResult<core::StoreCreditTransactionType> parse_store_credit_transaction_type_column(std::string_view text);
// One "SELECT *" row, columns read by name.
SqlResult<core::StoreCredit> store_credit_from_row(const Statement& row);
SqlResult<core::StoreCreditTransaction> store_credit_transaction_from_row(const Statement& row);
// The credit or ledger entry with `id` on a connection the caller holds; none is the no-rows
// failure (NotFound).
SqlResult<core::StoreCredit> fetch_store_credit(Connection& c, const core::Uuid& id);
SqlResult<core::StoreCreditTransaction> fetch_store_credit_transaction(Connection& c, const core::Uuid& id);

class StoreCreditRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Active, both balances the amount, with its "issue" entry. ValidationError "Store credit
    // amount must be positive" before any database work.
    core::Result<core::StoreCredit> create(const core::CreateStoreCredit& input) const;
    core::Result<std::optional<core::StoreCredit>> get(const core::Uuid& id) const;
    // Newest first; the page only as given (no default, no cap).
    core::Result<std::vector<core::StoreCredit>> list(const core::StoreCreditFilter& filter) const;
    // Adds the signed amount: NotFound, "Cannot adjust a voided or expired store credit",
    // "Adjustment would result in negative balance", "Store credit balance exceeds the supported
    // decimal range". Depleted exactly at zero. The note is not stored. Returns the credit.
    core::Result<core::StoreCredit> adjust(const core::Uuid& id, const core::AdjustStoreCredit& input) const;
    // Checks in this order: amount above zero ("Apply amount must be positive"), the credit
    // (NotFound), active ("Store credit is not active"), not past its expiry ("Store credit
    // has expired"), the balance covers it ("Insufficient store credit balance"). The entry
    // carries the amount negated; returns it.
    core::Result<core::StoreCreditTransaction> apply(const core::Uuid& id, const core::Decimal& amount,
                                                     const std::optional<std::string>& reference_id) const;
    // Newest first; an unknown credit gives an empty list.
    core::Result<std::vector<core::StoreCreditTransaction>> get_transactions(const core::Uuid& store_credit_id) const;
};

}  // namespace velmora::db
