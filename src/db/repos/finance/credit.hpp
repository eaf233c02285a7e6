// The SQLite customer credit store: credit accounts with their derived available credit, credit
// checks, reservations and charges for orders, payments, the credit ledger, credit holds and
// credit applications, with the row readers and enumeration column parsers of the five tables.
// Not the records themselves (core/models/finance/credit) nor the Python classes.
//
// Usage:
//   CreditRepository repo(pool);
//   repo.create_account({.customer_id = customer, .credit_limit = *Decimal::parse("5000")});
//   repo.reserve_credit(customer, order, *Decimal::parse("120"));
//   repo.record_charge(customer, order, *Decimal::parse("120"));  // releases the reservation
//
// Every operation that changes the limit, balance or held amount of an account runs the
// recalculation of available credit after its own write and reads the account back, all in its
// one transaction: a failure of any step, the read-back included, leaves nothing of the
// operation stored, so a caller who retries after an error never applies it twice. The writers that decide on amounts (reservations,
// charges, payments, the ledger, the recalculation) are retried on a busy database. A sum or
// difference that leaves the decimal range fails with DatabaseError
// "<table>.<column>: decimal overflow" and writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/finance/credit.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// ---- Enumeration columns and row readers ---------------------------------------------------
// A word that is none of the values (nor an alias) fails the row with the conversion message
// "Invalid <type name> for <table>.<column>: '<text>' - Matching variant not found".

SqlResult<core::CreditAccountStatus> parse_credit_account_status_column(std::string_view text);
SqlResult<core::RiskRating> parse_risk_rating_column(std::string_view text);

// The fifteen account columns in record order (the account query); an empty risk rating is none.
SqlResult<core::CreditAccount> map_credit_account_row(const Statement& row);
// The thirteen hold columns in record order.
SqlResult<core::CreditHold> map_credit_hold_row(const Statement& row);
// The eighteen application columns in record order.
SqlResult<core::CreditApplication> map_credit_application_row(const Statement& row);
// The nine ledger columns in record order.
SqlResult<core::CreditTransaction> map_credit_transaction_row(const Statement& row);

// ---- The store -----------------------------------------------------------------------------

class CreditRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Accounts. No operation here changes the balance or the held amount.

    // Active, balance and hold 0, available credit = limit; a second account of the customer is
    // a Conflict. A credit limit is never negative: InvalidInput (its field, "cannot be
    // negative") before any write, here, in update_account, adjust_credit_limit ("new_limit")
    // and review_application ("approved_limit"). Nothing else is checked.
    core::Result<core::CreditAccount> create_account(const core::CreateCreditAccount& input) const;
    core::Result<std::optional<core::CreditAccount>> get_account(const core::Uuid& id) const;
    core::Result<std::optional<core::CreditAccount>> get_account_by_customer(const core::Uuid& customer_id) const;
    // Any status from any status; available credit derived again afterwards.
    core::Result<core::CreditAccount> update_account(const core::Uuid& id, const core::UpdateCreditAccount& input) const;
    // Newest first. With over_limit the limit applies after the in-memory filter.
    core::Result<std::vector<core::CreditAccount>> list_accounts(const core::CreditAccountFilter& filter) const;
    // Any new limit, from any status; writes a "limit_change" ledger row of new - old with the
    // reason as notes, then derives available credit again.
    core::Result<core::CreditAccount> adjust_credit_limit(const core::Uuid& customer_id, const primitives::Decimal& new_limit,
                                                          std::string_view reason) const;
    // Status suspended; the notes gain "\nSuspended: <reason>\n".
    core::Result<core::CreditAccount> suspend_account(const core::Uuid& customer_id, std::string_view reason) const;
    core::Result<core::CreditAccount> reactivate_account(const core::Uuid& customer_id) const;
    // available_credit = limit - balance - hold, stored unclipped. NotFound without an account.
    core::Result<void> recalculate_available_credit(const core::Uuid& customer_id) const;

    // Checks, reservations and charges.

    // Writes nothing; see core::evaluate_credit_check (`given`: the caller's float, if any).
    core::Result<core::CreditCheckResult> check_credit(const core::Uuid& customer_id,
                                                       const primitives::Decimal& amount,
                                                       std::optional<double> given = std::nullopt) const;
    // Sets `amount` aside for the order when limit - balance - hold covers it, whatever the status:
    // ValidationError "Insufficient available credit: requested <a>, available <b>" otherwise.
    core::Result<core::CreditAccount> reserve_credit(const core::Uuid& customer_id, const core::Uuid& order_id,
                                                     const primitives::Decimal& amount) const;
    // Releases every active reservation of the order and lowers the hold by their sum (never
    // below 0); no reservation is no error.
    core::Result<core::CreditAccount> release_reservation(const core::Uuid& customer_id,
                                                          const core::Uuid& order_id) const;
    // Raises the balance when it stays within the limit (holds do not count): ValidationError
    // "Charge would exceed credit limit: new balance <b>, limit <l>" otherwise. Then releases the
    // order's reservation and writes a "charge" ledger row referring to the order.
    core::Result<core::CreditAccount> record_charge(const core::Uuid& customer_id, const core::Uuid& order_id,
                                                    const primitives::Decimal& amount) const;

    // Holds: bookkeeping only, the account is not touched.

    // A negative amount is InvalidInput ("hold_amount", "cannot be negative") before any write.
    core::Result<core::CreditHold> place_hold(const core::CreateCreditHold& input) const;
    core::Result<std::optional<core::CreditHold>> get_hold(const core::Uuid& id) const;
    // Newest placed_at first.
    core::Result<std::vector<core::CreditHold>> list_holds(const core::CreditHoldFilter& filter) const;
    // From any status; the release fields are written anew each time.
    core::Result<core::CreditHold> release_hold(const core::ReleaseCreditHold& input) const;
    core::Result<std::vector<core::CreditHold>> list_active_holds(const core::Uuid& customer_id) const;
    core::Result<std::vector<core::CreditHold>> list_holds_for_order(const core::Uuid& order_id) const;

    // Applications.

    core::Result<core::CreditApplication> create_application(const core::CreateCreditApplication& input) const;
    core::Result<std::optional<core::CreditApplication>> get_application(const core::Uuid& id) const;
    // Newest submitted_at first.
    core::Result<std::vector<core::CreditApplication>> list_applications(
        const core::CreditApplicationFilter& filter) const;
    // Stores the decision; an approval with a limit then opens the customer's account with it,
    // or sets the existing account's limit (reason "Credit application approved").
    core::Result<core::CreditApplication> review_application(const core::ReviewCreditApplication& input) const;
    core::Result<core::CreditApplication> withdraw_application(const core::Uuid& id) const;

    // The ledger and payments.

    // Appends one row whose running balance is the account's balance as it reads inside this
    // write (for a payment, already the balance after it). The account is only read.
    core::Result<core::CreditTransaction> record_transaction(const core::CreateCreditTransaction& input) const;
    // Newest created_at first.
    core::Result<std::vector<core::CreditTransaction>> list_transactions(
        const core::CreditTransactionFilter& filter) const;
    // Lowers the balance, never below 0, writes a "payment" ledger row of the whole amount.
    // ValidationError "Payment amount must be positive" for 0 or less.
    core::Result<core::CreditAccount> record_payment(const core::Uuid& customer_id, const primitives::Decimal& amount,
                                                     std::optional<core::Uuid> reference_id) const;
    core::Result<std::optional<core::CreditSummary>> get_credit_summary(const core::Uuid& customer_id) const;
    // One entry per account, newest first, the whole balance current.
    core::Result<std::vector<core::CustomerCreditAging>> get_credit_aging() const;
    // Balance above limit, newest first.
    core::Result<std::vector<core::CreditAccount>> get_over_limit_customers() const;
};

}  // namespace velmora::db
