// The SQLite general ledger: accounts and the standard chart, periods, journal entries with their
// posting, voiding and reversal, the auto-posting configuration and the document postings, the
// statements, the period close, the FX revaluation and the account batches, with the row readers
// of the ledger's tables. Not the records (core/models/finance/general_ledger), the month-end close
// (db/general_ledger_close) nor the Python classes.
//
// Usage:
//   GeneralLedgerRepository gl(pool);
//   auto chart = gl.initialize_chart_of_accounts();
//   auto period = gl.create_period({.period_name = "Jan 2025", .fiscal_year = 2025, .period_number = 1,
//                                   .start_date = jan1, .end_date = jan31});
//   gl.open_period(period->id);
//   auto entry = gl.create_journal_entry({.entry_date = jan15, .description = "Sale", .auto_post = true,
//                                         .lines = {{cash, ..., amount, zero}, {sales, ..., zero, amount}}});
//
// Routines named `*_on` and `*_in_tx` take a connection the caller holds, so that another
// operation (a reversal, the period close, another domain's posting) books to the ledger inside
// its own transaction. A sum that leaves the decimal range fails with DatabaseError
// "<table>.<column>: decimal overflow" and writes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/finance/currency.hpp"
#include "core/models/finance/general_ledger.hpp"
#include "db/query.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// ---- Row readers -----------------------------------------------------------------------------
// Each reads one TEXT column of the current row; a failure is the row conversion failure of that
// column index carrying the parser's reason.

SqlResult<core::Uuid> parse_gl_uuid_column(const Statement& row, int index);
// NULL gives none; any text, the empty text too, must be a UUID.
SqlResult<std::optional<core::Uuid>> parse_optional_gl_uuid_column(const Statement& row, int index);
SqlResult<primitives::Decimal> parse_gl_decimal_column(const Statement& row, int index);
// RFC 3339 with "Z" or a numeric offset only.
SqlResult<core::Timestamp> parse_gl_datetime_column(const Statement& row, int index);
SqlResult<std::optional<core::Timestamp>> parse_optional_gl_datetime_column(const Statement& row, int index);
// "%Y-%m-%d" only.
SqlResult<core::Date> parse_gl_date_column(const Statement& row, int index);

// Rows of the listed columns in table order ("Matching variant not found" for an unknown type,
// sub-type or normal balance; "Unknown account status: ", "Unknown period status: ",
// "Unknown journal entry type|source|status: " + the stored text).
SqlResult<core::GlAccount> map_gl_account_row(const Statement& row);
SqlResult<core::GlPeriod> map_period_row(const Statement& row);
// Lines left empty.
SqlResult<core::JournalEntry> map_journal_entry_row(const Statement& row);
SqlResult<core::JournalEntryLine> map_journal_entry_line_row(const Statement& row);
SqlResult<core::AutoPostingConfig> map_auto_posting_config_row(const Statement& row);

// ---- On a connection the caller holds ------------------------------------------------------

// The account row that `sql` (the 15 account columns, one parameter) yields first; none is the
// no-rows failure.
SqlResult<core::GlAccount> query_gl_account(Connection& conn, std::string_view sql, std::string_view param);
SqlResult<std::optional<core::GlAccount>> get_account_on(Connection& conn, const core::Uuid& id);
// Ordered by account_number, in the given scope of rows.
SqlResult<std::vector<core::GlAccount>> list_accounts_on(Connection& conn, const core::GlAccountFilter& filter,
                                                         RowScope scope = RowScope::Page);
SqlResult<std::optional<core::GlPeriod>> get_period_on(Connection& conn, const core::Uuid& id);
// The period holding the date, whatever its status; of overlapping ones the earliest start.
SqlResult<std::optional<core::GlPeriod>> get_period_for_date_on(Connection& conn, core::Date date);
SqlResult<std::vector<core::JournalEntryLine>> get_journal_entry_lines_on(Connection& conn, const core::Uuid& id);
SqlResult<std::optional<core::JournalEntry>> get_journal_entry_on(Connection& conn, const core::Uuid& id);
// The entry with its lines; none is the no-rows failure.
SqlResult<core::JournalEntry> load_journal_entry_for_update(Connection& conn, const core::Uuid& id);
// Adds the line's signed change to the account's current_balance; a missing account is the
// no-rows failure.
SqlResult<void> apply_line_to_account_balance(Connection& conn, const core::Uuid& account_id, const primitives::Decimal& debit,
                                              const primitives::Decimal& credit);
// The newest active configuration, or none.
SqlResult<std::optional<core::AutoPostingConfig>> get_auto_posting_config_on(Connection& conn);
SqlResult<core::IncomeStatement> get_income_statement_on(Connection& conn, core::Date start_date, core::Date end_date);

// Inside the caller's transaction: checks, stores the draft with its lines and, when auto_post
// asks and it balances, posts it as "system"; the entry is returned as it then reads.
SqlResult<core::JournalEntry> create_journal_entry_in_tx(Connection& conn, const core::CreateJournalEntry& input);
// Inside the caller's transaction: a balanced draft applied to its accounts and marked posted.
SqlResult<core::JournalEntry> post_journal_entry_in_tx(Connection& conn, const core::Uuid& id,
                                                       std::string_view posted_by, core::Timestamp posted_at);

// ---- The store -----------------------------------------------------------------------------

class GeneralLedgerRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Accounts. Each write and its read-back are one retried write transaction; nothing of the
    // input is validated.
    core::Result<core::GlAccount> create_account(const core::CreateGlAccount& input) const;
    core::Result<std::optional<core::GlAccount>> get_account(const core::Uuid& id) const;
    core::Result<std::optional<core::GlAccount>> get_account_by_number(std::string_view account_number) const;
    core::Result<core::GlAccount> update_account(const core::Uuid& id, const core::UpdateGlAccount& input) const;
    core::Result<std::vector<core::GlAccount>> list_accounts(const core::GlAccountFilter& filter) const;
    core::Result<std::vector<core::GlAccount>> list_all_accounts() const;
    // ValidationError "Cannot delete account with existing transactions" while lines name it.
    core::Result<void> delete_account(const core::Uuid& id) const;
    // The standard chart's accounts whose numbers are not taken yet; the ones created, in order.
    core::Result<std::vector<core::GlAccount>> initialize_chart_of_accounts() const;

    // Periods. Each write and its read-back are one retried write transaction. A transition whose
    // guard does not match returns the period unchanged.
    core::Result<core::GlPeriod> create_period(const core::CreateGlPeriod& input) const;
    core::Result<std::optional<core::GlPeriod>> get_period(const core::Uuid& id) const;
    core::Result<std::optional<core::GlPeriod>> get_current_period() const;
    core::Result<std::optional<core::GlPeriod>> get_period_for_date(core::Date date) const;
    core::Result<std::vector<core::GlPeriod>> list_periods(const core::GlPeriodFilter& filter) const;
    core::Result<core::GlPeriod> open_period(const core::Uuid& id) const;
    core::Result<core::GlPeriod> close_period(const core::Uuid& id, std::string_view closed_by) const;
    core::Result<core::GlPeriod> lock_period(const core::Uuid& id, std::string_view locked_by) const;
    core::Result<core::GlPeriod> reopen_period(const core::Uuid& id) const;

    // Journal entries. Creation stores the draft in one transaction (not retried) and, with
    // auto_post, posts it in a second: a failed posting leaves the draft.
    core::Result<core::JournalEntry> create_journal_entry(const core::CreateJournalEntry& input) const;
    core::Result<std::optional<core::JournalEntry>> get_journal_entry(const core::Uuid& id) const;
    core::Result<std::optional<core::JournalEntry>> get_journal_entry_by_number(std::string_view number) const;
    // Newest entry_date first, then the larger number; each with its lines.
    core::Result<std::vector<core::JournalEntry>> list_journal_entries(const core::JournalEntryFilter& filter) const;
    core::Result<core::JournalEntry> post_journal_entry(const core::Uuid& id, std::string_view posted_by) const;
    core::Result<core::JournalEntry> void_journal_entry(const core::Uuid& id) const;
    // One transaction: the entry marked reversed, the opposite entry created and posted, both
    // linked; any failure leaves the entry posted and no reversal.
    core::Result<core::JournalEntry> reverse_journal_entry(const core::Uuid& id, core::Date reversal_date) const;
    core::Result<std::vector<core::JournalEntryLine>> get_journal_entry_lines(const core::Uuid& id) const;

    // Auto-posting. Setting deactivates the old configuration and inserts the new one in one
    // transaction, so a refused insert keeps the old one active.
    core::Result<std::optional<core::AutoPostingConfig>> get_auto_posting_config() const;
    core::Result<core::AutoPostingConfig> set_auto_posting_config(const core::SetAutoPostingConfig& input) const;
    // Each reads the document's amount and date and books a posted two-line entry; ValidationError
    // "Auto-posting not configured" before anything else when no configuration is active.
    core::Result<core::JournalEntry> auto_post_invoice(const core::Uuid& invoice_id) const;
    core::Result<core::JournalEntry> auto_post_payment(const core::Uuid& payment_id) const;
    core::Result<core::JournalEntry> auto_post_bill(const core::Uuid& bill_id) const;
    core::Result<core::JournalEntry> auto_post_bill_payment(const core::Uuid& bill_payment_id) const;
    // "sale" and "issue" (exactly) move goods out: COGS debit, inventory credit; else the reverse.
    core::Result<core::JournalEntry> auto_post_cost_transaction(const core::Uuid& cost_transaction_id) const;
    core::Result<core::JournalEntry> auto_post_write_off(const core::Uuid& write_off_id) const;

    // Statements over the active posting accounts.
    core::Result<core::TrialBalance> get_trial_balance(core::Date as_of_date) const;
    core::Result<core::BalanceSheet> get_balance_sheet(core::Date as_of_date) const;
    core::Result<core::IncomeStatement> get_income_statement(core::Date start_date, core::Date end_date) const;
    core::Result<std::optional<primitives::Decimal>> get_account_balance(const core::Uuid& account_id) const;
    // The account's lines, newest entry date first, then line number; only the filter's status,
    // dates and limit apply (no default page).
    core::Result<std::vector<core::JournalEntryLine>> get_account_ledger(const core::Uuid& account_id,
                                                                       const core::JournalEntryFilter& filter) const;

    // One transaction: the closing entry to retained earnings created and posted, the period
    // closed. Any failure leaves no closing entry and the period open. An account kept in another
    // currency than the store's base closes its revaluation share on a line of its own with the
    // reference type fx_revaluation, so that a later revaluation finds a foreign balance of zero.
    core::Result<core::JournalEntry> close_period_with_entries(const core::Uuid& period_id,
                                                               std::string_view closed_by) const;

    // Restates every active posting account kept in another currency than the base (the
    // argument, else the store's setting, else USD) and books the differences in one posted
    // adjusting entry; no entry when every adjustment is zero. The measurement and the entry are
    // one write transaction, so a refused entry leaves nothing behind and a second run at the
    // same rate, beside this one or after it, books nothing.
    core::Result<core::RevaluationResult> revalue_foreign_balances(core::Date as_of_date,
                                                                   std::optional<core::Currency> base_currency) const;

    core::Result<core::BatchResult<core::GlAccount>> create_accounts_batch(
        const std::vector<core::CreateGlAccount>& inputs) const;
    // In the order given, unknown ids passed over; the first read error fails the whole call.
    core::Result<std::vector<core::GlAccount>> get_accounts_by_ids(const std::vector<core::Uuid>& ids) const;
};

// The store's base currency as the revaluation reads it: the currency settings' own, USD
// without a settings row; a stored text off the list fails as the settings read reports it.
core::Result<core::Currency> read_store_base_currency(const ConnectionPool& pool);

}  // namespace velmora::db
