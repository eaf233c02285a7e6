// The SQLite store of loyalty programs (with their tier list as JSON text), members' accounts
// and the points ledger: program creation and reads, enrolment, account reads and lists,
// points adjustments with one ledger entry each, and the ledger read; with the row readers and
// the tier list's JSON form. Not the reward catalogue (db/repos/sales/rewards), the records
// (core/models/sales/loyalty) nor the Python classes. Program and customer ids are stored as passed,
// never looked up.
//
// Usage:
//   LoyaltyRepository repo(pool);
//   auto program = repo.create_program({.name = "Club", .points_per_dollar = 2});
//   auto account = repo.enroll(customer_id, program->id);
//   auto entry = repo.adjust_points({.account_id = account->id, .points = 100,
//                                    .transaction_type = LoyaltyTransactionType::Earn});
//
// Every write is one retried immediate transaction whose result is read back inside it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/sales/loyalty.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// The stored tier list: a compact JSON array of {"name", "min_points", "multiplier", "perks"}
// objects, members in that order, a multiplier in its shortest text with a fraction or an
// exponent ("1.0"), a non-finite one as null; "[]" for no tiers.
std::string tiers_to_json(std::span<const core::LoyaltyTier> tiers);
// The tier list read back tolerantly: any fault (malformed JSON, a missing, repeated or
// mistyped member, text after the array, the empty text) gives an empty list, never an error.
// Members of other names are skipped.
std::vector<core::LoyaltyTier> tiers_from_json(std::string_view text);

// Messages name the entities "loyalty_program", "loyalty_account" and "loyalty_transaction".
SqlResult<core::LoyaltyProgramStatus> parse_program_status_column(std::string_view text);
SqlResult<core::LoyaltyTransactionType> parse_transaction_type_column(std::string_view text);
// One "SELECT *" row, columns read by name. A `tiers` column that is neither text nor NULL
// fails the row; a `lifetime_points` that is not an integer reads as 0.
SqlResult<core::LoyaltyProgram> loyalty_program_from_row(const Statement& row);
SqlResult<core::LoyaltyAccount> loyalty_account_from_row(const Statement& row);
SqlResult<core::LoyaltyTransaction> loyalty_transaction_from_row(const Statement& row);

class LoyaltyRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Active, updated_at equal to created_at, nothing else checked; ValidationError "tier
    // multiplier must be finite" before any database work.
    core::Result<core::LoyaltyProgram> create_program(const core::CreateLoyaltyProgram& input) const;
    core::Result<std::optional<core::LoyaltyProgram>> get_program(const core::Uuid& id) const;
    // Every program, newest first.
    core::Result<std::vector<core::LoyaltyProgram>> list_programs() const;
    // A new account each time: balance 0, lifetime 0, tier "bronze".
    core::Result<core::LoyaltyAccount> enroll(const core::Uuid& customer_id, const core::Uuid& program_id) const;
    core::Result<std::optional<core::LoyaltyAccount>> get_account(const core::Uuid& id) const;
    // One of the customer's accounts in the program (the first SQLite returns).
    core::Result<std::optional<core::LoyaltyAccount>> get_account_by_customer(const core::Uuid& customer_id,
                                                                               const core::Uuid& program_id) const;
    // Newest first; 500 rows without a limit, never more than 1000.
    core::Result<std::vector<core::LoyaltyAccount>> list_accounts(const core::LoyaltyAccountFilter& filter) const;
    // Adds the signed points (apply_points: NotFound, "Points adjustment overflows",
    // "Insufficient points balance"); the lifetime total grows by positive amounts; one ledger
    // entry. Returns the entry.
    core::Result<core::LoyaltyTransaction> adjust_points(const core::AdjustLoyaltyPoints& input) const;
    // Newest first; every entry without a limit, the limit used as given.
    core::Result<std::vector<core::LoyaltyTransaction>> get_transactions(const core::Uuid& account_id,
                                                                         std::optional<std::uint32_t> limit) const;
};

}  // namespace velmora::db
