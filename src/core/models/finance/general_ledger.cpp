// The text forms and parsers of the general ledger enumerations, the standard chart, the entry
// number, the balance sign rule and the journal lines of an FX revaluation.
#include "core/models/finance/general_ledger.hpp"

#include <array>

#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {

// Supplies the general ledger's fixed vocabulary and its arithmetic rules, without touching
// storage. Each text function and its parser read the same array, so the two directions cannot
// drift apart. normal_balance_for decides which side increases an account type, and
// signed_balance_change builds on it, while the revaluation takes the normal side from each input
// line. The revaluation adds its own balancing line, so the entry's debits and credits come out
// equal. The one shared object is the standard chart, built once and then handed out by const
// reference.
constexpr std::array<std::string_view, 5> kAccountTypeTexts{"asset", "liability", "equity", "revenue", "expense"};
constexpr std::array<std::string_view, 2> kNormalBalanceTexts{"debit", "credit"};
constexpr std::array<std::string_view, 3> kAccountStatusTexts{"active", "inactive", "archived"};
// The size is written out: a text added without raising it does not compile, while a size set too
// high leaves empty texts at the end.
constexpr std::array<std::string_view, 30> kSubTypeTexts{
    "cash", "accounts_receivable", "inventory", "prepaid_expense", "fixed_asset", "accumulated_depreciation",
    "other_current_asset", "other_non_current_asset", "accounts_payable", "accrued_liabilities",
    "unearned_revenue", "short_term_debt", "long_term_debt", "other_current_liability",
    "other_non_current_liability", "common_stock", "retained_earnings", "other_equity", "sales_revenue",
    "service_revenue", "other_revenue", "cost_of_goods_sold", "operating_expense", "payroll", "rent_expense",
    "utilities_expense", "depreciation_expense", "interest_expense", "tax_expense", "other_expense",
};
constexpr std::array<std::string_view, 4> kPeriodStatusTexts{"future", "open", "closed", "locked"};
constexpr std::array<std::string_view, 5> kEntryTypeTexts{"standard", "adjusting", "closing", "reversing", "opening"};
constexpr std::array<std::string_view, 9> kEntrySourceTexts{
    "manual", "auto_invoice", "auto_payment", "auto_bill", "auto_bill_payment", "auto_inventory", "auto_write_off",
    "system_closing", "import",
};
// fixed_asset.cpp has an array of the same name with other texts; the unnamed namespaces keep the
// two apart as long as the files are compiled separately.
constexpr std::array<std::string_view, 5> kEntryStatusTexts{"draft", "pending", "posted", "voided", "reversed"};

// Builds one chart row, copying the texts into strings the row owns. Posting is derived as the
// opposite of header, so a row is one or the other and never both.
CreateGlAccount chart_entry(std::string_view number, std::string_view name, std::string_view description,
                            GlAccountType type, std::optional<GlAccountSubType> sub_type, bool header) {
    return CreateGlAccount{.account_number = std::string(number),
                           .name = std::string(name),
                           .description = std::string(description),
                           .account_type = type,
                           .account_sub_type = sub_type,
                           .is_header = header,
                           .is_posting = !header};
}

}  // namespace

std::string_view gl_account_type_text(GlAccountType type) noexcept { return enum_text(kAccountTypeTexts, type); }
// Uses the same parse_enum_text as the fixed-asset parsers, so the same matching applies; a text
// that matches nothing gives nullopt, which the caller has to handle.
std::optional<GlAccountType> parse_gl_account_type(std::string_view text) noexcept {
    return parse_enum_text<GlAccountType>(kAccountTypeTexts, text);
}

std::string_view normal_balance_text(NormalBalance balance) noexcept {
    return enum_text(kNormalBalanceTexts, balance);
}
std::optional<NormalBalance> parse_normal_balance(std::string_view text) noexcept {
    return parse_enum_text<NormalBalance>(kNormalBalanceTexts, text);
}

std::string_view gl_account_status_text(GlAccountStatus status) noexcept {
    return enum_text(kAccountStatusTexts, status);
}
std::optional<GlAccountStatus> parse_gl_account_status(std::string_view text) noexcept {
    return parse_enum_text<GlAccountStatus>(kAccountStatusTexts, text);
}

std::string_view gl_account_sub_type_text(GlAccountSubType sub_type) noexcept {
    return enum_text(kSubTypeTexts, sub_type);
}
std::optional<GlAccountSubType> parse_gl_account_sub_type(std::string_view text) noexcept {
    return parse_enum_text<GlAccountSubType>(kSubTypeTexts, text);
}

std::string_view gl_period_status_text(GlPeriodStatus status) noexcept { return enum_text(kPeriodStatusTexts, status); }
std::optional<GlPeriodStatus> parse_gl_period_status(std::string_view text) noexcept {
    return parse_enum_text<GlPeriodStatus>(kPeriodStatusTexts, text);
}

std::string_view journal_entry_type_text(JournalEntryType type) noexcept { return enum_text(kEntryTypeTexts, type); }
std::optional<JournalEntryType> parse_journal_entry_type(std::string_view text) noexcept {
    return parse_enum_text<JournalEntryType>(kEntryTypeTexts, text);
}

std::string_view journal_entry_source_text(JournalEntrySource source) noexcept {
    return enum_text(kEntrySourceTexts, source);
}
std::optional<JournalEntrySource> parse_journal_entry_source(std::string_view text) noexcept {
    return parse_enum_text<JournalEntrySource>(kEntrySourceTexts, text);
}

std::string_view journal_entry_status_text(JournalEntryStatus status) noexcept {
    return enum_text(kEntryStatusTexts, status);
}
std::optional<JournalEntryStatus> parse_journal_entry_status(std::string_view text) noexcept {
    return parse_enum_text<JournalEntryStatus>(kEntryStatusTexts, text);
}

// Goes by the account type alone; the sub type plays no part. The default branch covers liability,
// equity and revenue, and a type added later would also become a credit type unless it gets a case
// here.
NormalBalance normal_balance_for(GlAccountType type) noexcept {
    switch (type) {
        case GlAccountType::Asset:
        case GlAccountType::Expense:
            return NormalBalance::Debit;
        default:
            return NormalBalance::Credit;
    }
}

// The result is positive when the account grows on its normal side. Debit 100 and credit 30 give
// 70 for an asset but -70 for revenue. A difference beyond the decimal range comes back as the
// error of checked_sub.
std::expected<Decimal, DecimalError> signed_balance_change(GlAccountType type, const Decimal& debit,
                                                           const Decimal& credit) {
    if (normal_balance_for(type) == NormalBalance::Debit) return debit.checked_sub(credit);
    return credit.checked_sub(debit);
}

// Every caller gets the same object, which lives until the program ends; copy a row before
// changing it.
const std::vector<CreateGlAccount>& default_chart_of_accounts() {
    using T = GlAccountType;
    using S = GlAccountSubType;
    // Initialised once, even when several threads arrive together. Each header row comes before
    // the posting rows of its type and has no sub type, so code that creates accounts in this
    // order meets the header first.
    static const std::vector<CreateGlAccount> chart{
        chart_entry("1000", "Assets", "All asset accounts", T::Asset, std::nullopt, true),
        chart_entry("1010", "Cash", "Cash and cash equivalents", T::Asset, S::Cash, false),
        chart_entry("1100", "Accounts Receivable", "Customer receivables", T::Asset, S::AccountsReceivable, false),
        chart_entry("1200", "Inventory", "Merchandise inventory", T::Asset, S::Inventory, false),
        chart_entry("2000", "Liabilities", "All liability accounts", T::Liability, std::nullopt, true),
        chart_entry("2010", "Accounts Payable", "Supplier payables", T::Liability, S::AccountsPayable, false),
        chart_entry("3000", "Equity", "Owner's equity accounts", T::Equity, std::nullopt, true),
        chart_entry("3100", "Retained Earnings", "Accumulated profits", T::Equity, S::RetainedEarnings, false),
        chart_entry("4000", "Revenue", "All revenue accounts", T::Revenue, std::nullopt, true),
        chart_entry("4010", "Sales Revenue", "Product sales", T::Revenue, S::SalesRevenue, false),
        chart_entry("5000", "Expenses", "All expense accounts", T::Expense, std::nullopt, true),
        chart_entry("5010", "Cost of Goods Sold", "Direct cost of products sold", T::Expense, S::CostOfGoodsSold,
                    false),
        chart_entry("5900", "Bad Debt Expense", "Uncollectible accounts written off", T::Expense, S::OtherExpense,
                    false),
    };
    return chart;
}

namespace {

// Made at the library's load, not on first use: a child made by fork() then never finds it half
// made by a thread the child does not have.
[[maybe_unused]] const std::vector<CreateGlAccount>& g_chart_at_load = default_chart_of_accounts();

}  // namespace

// Exactly one side must be above zero and the other exactly zero. 100 and 0 pass; 0 and 0, 100 and
// 100, and 100 and -5 all fail, because a negative amount is neither positive nor zero.
bool is_one_sided(const Decimal& debit, const Decimal& credit) noexcept {
    return (debit.is_positive() && credit.is_zero()) || (debit.is_zero() && credit.is_positive());
}

// The time runs from the year down to fractions of a second, so numbers sort by time as plain
// text.
std::string new_journal_entry_number(Timestamp now) {
    std::string number = "JE-";
    number += format_utc(now, "%Y%m%d%H%M%S%3f");
    number += '-';
    // Eight hexadecimal digits, 32 random bits, tell apart entries made at the same moment. That
    // makes a clash unlikely but does not rule it out, so uniqueness is not guaranteed here.
    number += Uuid::new_v4().to_simple_string().substr(0, 8);
    return number;
}

// A currency without a case of its own gets two places.
std::uint32_t currency_decimal_places(Currency currency) noexcept {
    switch (currency) {
        case Currency::Jpy:
        case Currency::Krw:
        case Currency::Vnd:
            return 0;
        case Currency::Btc:
        // Eight places reach bitcoin's smallest unit, one hundred-millionth; ether uses the same
        // number.
        case Currency::Eth:
            return 8;
        default:
            return 2;
    }
}

// Turns each non-zero adjustment into one line, in input order, and closes with a gain or loss
// line if the sides differ. With +50 on a debit-normal account and +20 on a credit-normal one, the
// lines are debit 50 and credit 20; net is 30, so the last line credits 30 and both sides total
// 50. No adjustments, or only zero ones, give an empty list.
std::expected<std::vector<CreateJournalLine>, DecimalError> build_fx_revaluation_lines(
    const std::vector<RevaluationLine>& lines, const Uuid& fx_gain_loss_account_id) {
    std::vector<CreateJournalLine> out;
    Decimal net;  // debits minus credits of the account lines
    const Decimal zero;
    for (const RevaluationLine& line : lines) {
        // A zero adjustment would give a line with neither side filled, which is_one_sided
        // rejects.
        if (line.adjustment.is_zero()) continue;
        // The side of the line carries the sign, so the amount itself is always positive.
        const Decimal amount = line.adjustment.abs();
        // The account moves by its adjustment in its normal direction.
        const bool debit = line.adjustment.is_positive() != (line.normal_balance == NormalBalance::Credit);
        auto moved = debit ? net.checked_add(amount) : net.checked_sub(amount);
        // An overflow drops the lines built so far, so a caller never receives a partial,
        // unbalanced entry.
        if (!moved) return std::unexpected(moved.error());
        net = *moved;
        out.push_back(CreateJournalLine{
            .account_id = line.account_id,
            .description = "FX revaluation of " + line.account_number + " (" + std::string(line.currency.as_str()) +
                           ")",
            .debit_amount = debit ? amount : zero,
            .credit_amount = debit ? zero : amount,
            .reference_type = std::string(kFxRevaluationReference),
            .reference_id = line.account_id,
        });
    }
    // When the adjustments already cancel, such as +40 on a debit-normal and +40 on a
    // credit-normal account, the lines balance by themselves and no gain or loss line is added.
    if (!net.is_zero()) {
        // More debits than credits means a gain, which is credited to balance the entry. A
        // debit-normal account at -30 gives a credit of 30 and a net of -30, so the loss is
        // debited with 30.
        const bool gain = net.is_positive();
        // This line sums up all the adjustments, so it names no single account as its reference.
        out.push_back(CreateJournalLine{
            .account_id = fx_gain_loss_account_id,
            .description = "Unrealized FX gain/loss",
            .debit_amount = gain ? zero : net.abs(),
            .credit_amount = gain ? net : zero,
            .reference_type = std::string(kFxRevaluationReference),
            .reference_id = std::nullopt,
        });
    }
    return out;
}

}  // namespace velmora::core
