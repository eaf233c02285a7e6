// The general ledger records: accounts with their four enumerations, accounting periods, journal
// entries with their lines, the auto-posting configuration, the statements and the FX
// revaluation, with their stored texts and the pure rules (the balance sign rule, the entry
// number, the revaluation's journal lines and rounding places). Not their storage
// (db/repos/finance/general_ledger) nor the Python classes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/finance/currency.hpp"
#include "core/models/catalog/variant_names.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

using primitives::CurrencyCode;
using primitives::Decimal;
using primitives::DecimalError;

// ---- Enumerations --------------------------------------------------------------------------
// Declaration order is fixed. Every parser compares the whole text with the written forms,
// ASCII letters without regard to case, nothing trimmed.

enum class GlAccountType : std::uint8_t { Asset, Liability, Equity, Revenue, Expense };
enum class NormalBalance : std::uint8_t { Debit, Credit };
enum class GlAccountStatus : std::uint8_t { Active, Inactive, Archived };
enum class GlAccountSubType : std::uint8_t {
    Cash, AccountsReceivable, Inventory, PrepaidExpense, FixedAsset, AccumulatedDepreciation,
    OtherCurrentAsset, OtherNonCurrentAsset, AccountsPayable, AccruedLiabilities, UnearnedRevenue,
    ShortTermDebt, LongTermDebt, OtherCurrentLiability, OtherNonCurrentLiability, CommonStock,
    RetainedEarnings, OtherEquity, SalesRevenue, ServiceRevenue, OtherRevenue, CostOfGoodsSold,
    OperatingExpense, Payroll, RentExpense, UtilitiesExpense, DepreciationExpense, InterestExpense,
    TaxExpense, OtherExpense,
};
enum class GlPeriodStatus : std::uint8_t { Future, Open, Closed, Locked };
enum class JournalEntryType : std::uint8_t { Standard, Adjusting, Closing, Reversing, Opening };
enum class JournalEntrySource : std::uint8_t {
    Manual, AutoInvoice, AutoPayment, AutoBill, AutoBillPayment, AutoInventory, AutoWriteOff, SystemClosing, Import,
};
enum class JournalEntryStatus : std::uint8_t { Draft, Pending, Posted, Voided, Reversed };

// "asset", "liability", "equity", "revenue", "expense".
std::string_view gl_account_type_text(GlAccountType type) noexcept;
std::optional<GlAccountType> parse_gl_account_type(std::string_view text) noexcept;
// "debit", "credit".
std::string_view normal_balance_text(NormalBalance balance) noexcept;
std::optional<NormalBalance> parse_normal_balance(std::string_view text) noexcept;
// "active", "inactive", "archived".
std::string_view gl_account_status_text(GlAccountStatus status) noexcept;
std::optional<GlAccountStatus> parse_gl_account_status(std::string_view text) noexcept;
// "cash", "accounts_receivable", ..., "other_expense".
std::string_view gl_account_sub_type_text(GlAccountSubType sub_type) noexcept;
std::optional<GlAccountSubType> parse_gl_account_sub_type(std::string_view text) noexcept;
// "future", "open", "closed", "locked".
std::string_view gl_period_status_text(GlPeriodStatus status) noexcept;
std::optional<GlPeriodStatus> parse_gl_period_status(std::string_view text) noexcept;
// "standard", "adjusting", "closing", "reversing", "opening".
std::string_view journal_entry_type_text(JournalEntryType type) noexcept;
std::optional<JournalEntryType> parse_journal_entry_type(std::string_view text) noexcept;
// "manual", "auto_invoice", ..., "import".
std::string_view journal_entry_source_text(JournalEntrySource source) noexcept;
std::optional<JournalEntrySource> parse_journal_entry_source(std::string_view text) noexcept;
// "draft", "pending", "posted", "voided", "reversed".
std::string_view journal_entry_status_text(JournalEntryStatus status) noexcept;
std::optional<JournalEntryStatus> parse_journal_entry_status(std::string_view text) noexcept;

template <>
struct VariantNames<GlAccountType> {
    static constexpr VariantTable table = VariantTable::GlAccountType;
};
template <>
struct VariantNames<GlAccountStatus> {
    static constexpr VariantTable table = VariantTable::GlAccountStatus;
};
template <>
struct VariantNames<JournalEntryStatus> {
    static constexpr VariantTable table = VariantTable::JournalEntryStatus;
};

// Credit for liability, equity and revenue, debit for asset and expense.
NormalBalance normal_balance_for(GlAccountType type) noexcept;

// How a line moves an account's running balance, by the account's type alone: debit - credit
// for asset and expense, credit - debit for liability, equity and revenue.
std::expected<Decimal, DecimalError> signed_balance_change(GlAccountType type, const Decimal& debit,
                                                           const Decimal& credit);

// ---- Accounts ------------------------------------------------------------------------------

struct GlAccount {
    Uuid id;
    std::string account_number;
    std::string name;
    std::optional<std::string> description;
    GlAccountType account_type = GlAccountType::Asset;
    std::optional<GlAccountSubType> account_sub_type;
    std::optional<Uuid> parent_account_id;
    bool is_header = false;
    bool is_posting = true;
    NormalBalance normal_balance = NormalBalance::Debit;
    CurrencyCode currency = CurrencyCode::literal("USD");
    GlAccountStatus status = GlAccountStatus::Active;
    Decimal current_balance;
    Timestamp created_at;
    Timestamp updated_at;
};

struct CreateGlAccount {
    std::string account_number;
    std::string name;
    std::optional<std::string> description;
    GlAccountType account_type = GlAccountType::Asset;
    std::optional<GlAccountSubType> account_sub_type;
    std::optional<Uuid> parent_account_id;
    std::optional<bool> is_header;   // absent: false
    std::optional<bool> is_posting;  // absent: true
    std::optional<CurrencyCode> currency;  // absent: USD
};

// Absent fields stay as stored, so the description and the parent cannot be set back to none.
struct UpdateGlAccount {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<Uuid> parent_account_id;
    std::optional<GlAccountStatus> status;
};

// Present fields combine with AND; `search` matches name or number with LIKE, unescaped.
struct GlAccountFilter {
    std::optional<GlAccountType> account_type;
    std::optional<GlAccountSubType> account_sub_type;
    std::optional<Uuid> parent_account_id;
    std::optional<GlAccountStatus> status;
    std::optional<bool> is_posting;
    std::optional<bool> is_header;
    std::optional<std::string> search;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// The thirteen accounts of the standard chart, in the order they are applied.
const std::vector<CreateGlAccount>& default_chart_of_accounts();

// ---- Periods -------------------------------------------------------------------------------

struct GlPeriod {
    Uuid id;
    std::string period_name;
    std::int32_t fiscal_year = 0;
    std::int32_t period_number = 0;
    Date start_date;
    Date end_date;
    GlPeriodStatus status = GlPeriodStatus::Future;
    std::optional<Timestamp> closed_at;
    std::optional<std::string> closed_by;
    std::optional<Timestamp> locked_at;
    std::optional<std::string> locked_by;
    Timestamp created_at;
    Timestamp updated_at;
};

struct CreateGlPeriod {
    std::string period_name;
    std::int32_t fiscal_year = 0;
    std::int32_t period_number = 0;
    Date start_date;
    Date end_date;
};

struct GlPeriodFilter {
    std::optional<std::int32_t> fiscal_year;
    std::optional<GlPeriodStatus> status;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// ---- Journal entries -----------------------------------------------------------------------

struct JournalEntryLine {
    Uuid id;
    Uuid journal_entry_id;
    std::int32_t line_number = 0;
    Uuid account_id;
    std::optional<std::string> account_number;
    std::optional<std::string> account_name;
    std::optional<std::string> description;
    Decimal debit_amount;
    Decimal credit_amount;
    CurrencyCode currency = CurrencyCode::literal("USD");
    std::optional<std::string> reference_type;
    std::optional<Uuid> reference_id;
    Timestamp created_at;
};

struct JournalEntry {
    Uuid id;
    std::string entry_number;
    Date entry_date;
    Uuid period_id;
    JournalEntryType entry_type = JournalEntryType::Standard;
    JournalEntrySource source = JournalEntrySource::Manual;
    std::optional<std::string> source_document_type;
    std::optional<Uuid> source_document_id;
    std::string description;
    Decimal total_debits;
    Decimal total_credits;
    bool is_balanced = true;
    JournalEntryStatus status = JournalEntryStatus::Draft;
    std::optional<Timestamp> posted_at;
    std::optional<std::string> posted_by;
    std::optional<Uuid> reversed_entry_id;
    std::optional<Uuid> reversing_entry_id;
    std::vector<JournalEntryLine> lines;  // by line_number; empty until loaded
    Timestamp created_at;
    Timestamp updated_at;
};

// Exactly one of the two amounts is positive and the other exactly zero.
struct CreateJournalLine {
    Uuid account_id;
    std::optional<std::string> description;
    Decimal debit_amount;
    Decimal credit_amount;
    std::optional<std::string> reference_type;
    std::optional<Uuid> reference_id;
};

struct CreateJournalEntry {
    Date entry_date;
    std::string description;
    std::optional<JournalEntryType> entry_type;  // absent: standard
    std::optional<std::string> source_document_type;
    std::optional<Uuid> source_document_id;
    std::optional<bool> auto_post;  // only a present true posts, as "system", when balanced
    std::vector<CreateJournalLine> lines;
};

struct JournalEntryFilter {
    std::optional<Uuid> period_id;
    std::optional<JournalEntryType> entry_type;
    std::optional<JournalEntrySource> source;
    std::optional<JournalEntryStatus> status;
    std::optional<Date> from_date;
    std::optional<Date> to_date;
    std::optional<std::string> source_document_type;
    std::optional<Uuid> source_document_id;
    std::optional<Uuid> account_id;
    std::optional<std::string> search;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// The one-positive-side rule of a line.
bool is_one_sided(const Decimal& debit, const Decimal& credit) noexcept;

// "JE-" + the UTC time as "%Y%m%d%H%M%S%3f" + "-" + 8 lower-case hex digits of a fresh UUID.
std::string new_journal_entry_number(Timestamp now);

// The texts the poster writes for an entry posted automatically.
inline constexpr std::string_view kSystemPoster = "system";

// ---- Auto-posting --------------------------------------------------------------------------

struct AutoPostingConfig {
    Uuid id;
    std::string config_name;
    Uuid cash_account_id;
    Uuid accounts_receivable_account_id;
    Uuid inventory_account_id;
    Uuid accounts_payable_account_id;
    std::optional<Uuid> unearned_revenue_account_id;
    Uuid sales_revenue_account_id;
    std::optional<Uuid> shipping_revenue_account_id;
    Uuid cogs_account_id;
    std::optional<Uuid> bad_debt_expense_account_id;
    std::optional<Uuid> fx_gain_loss_account_id;
    bool auto_post_depreciation = false;
    bool auto_post_revenue_recognition = false;
    bool is_active = true;
    Timestamp created_at;
    Timestamp updated_at;
};

struct SetAutoPostingConfig {
    std::string config_name;
    Uuid cash_account_id;
    Uuid accounts_receivable_account_id;
    Uuid inventory_account_id;
    Uuid accounts_payable_account_id;
    Uuid sales_revenue_account_id;
    Uuid cogs_account_id;
    std::optional<Uuid> unearned_revenue_account_id;
    std::optional<Uuid> shipping_revenue_account_id;
    std::optional<Uuid> bad_debt_expense_account_id;
    std::optional<Uuid> fx_gain_loss_account_id;
    bool auto_post_depreciation = false;
    bool auto_post_revenue_recognition = false;
};

// ---- Statements ----------------------------------------------------------------------------

struct TrialBalanceLine {
    Uuid account_id;
    std::string account_number;
    std::string account_name;
    GlAccountType account_type = GlAccountType::Asset;
    Decimal debit_balance;
    Decimal credit_balance;
};

// The balances as they stand now; the date is only carried.
struct TrialBalance {
    Date as_of_date;
    std::vector<TrialBalanceLine> lines;
    Decimal total_debits;
    Decimal total_credits;
    bool is_balanced = true;
};

struct StatementLine {
    Uuid account_id;
    std::string account_number;
    std::string account_name;
    std::optional<GlAccountSubType> account_sub_type;
    Decimal amount;
};

struct BalanceSheet {
    Date as_of_date;
    std::vector<StatementLine> assets;
    std::vector<StatementLine> liabilities;
    std::vector<StatementLine> equity;
    Decimal total_assets;
    Decimal total_liabilities;
    Decimal total_equity;
};

struct IncomeStatement {
    Date start_date;
    Date end_date;
    std::vector<StatementLine> revenue;
    std::vector<StatementLine> expenses;
    Decimal total_revenue;
    Decimal total_expenses;
    Decimal net_income;
};

// ---- FX revaluation ------------------------------------------------------------------------

struct RevaluationLine {
    Uuid account_id;
    std::string account_number;
    std::string account_name;
    CurrencyCode currency = CurrencyCode::literal("USD");
    NormalBalance normal_balance = NormalBalance::Debit;  // from the account's type
    Decimal foreign_balance;
    Decimal carrying_value;
    Decimal rate;
    Decimal revalued_value;
    Decimal adjustment;
    Decimal unrealized_gain_loss;
};

struct RevaluationResult {
    Date as_of_date;
    CurrencyCode base_currency = CurrencyCode::literal("USD");
    Decimal total_unrealized_gain_loss;
    std::vector<RevaluationLine> lines;
    std::optional<JournalEntry> journal_entry;
};

// The reference type of every revaluation line, which keeps them out of later foreign balances.
inline constexpr std::string_view kFxRevaluationReference = "fx_revaluation";

// The places revalued values are rounded to: 0 for JPY, KRW and VND, 8 for BTC and ETH, else 2.
std::uint32_t currency_decimal_places(Currency currency) noexcept;

// One journal line per non-zero adjustment moving the account in its normal direction, then the
// balancing line on the gain/loss account (a credit for a net gain, a debit for a net loss) when
// the account lines do not cancel out. Fails only when a running sum leaves the decimal range.
std::expected<std::vector<CreateJournalLine>, DecimalError> build_fx_revaluation_lines(
    const std::vector<RevaluationLine>& lines, const Uuid& fx_gain_loss_account_id);

}  // namespace velmora::core
