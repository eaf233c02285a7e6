// The Python classes of general ledger: `GeneralLedgerApi` with its twelve methods and the data
// classes `GlAccount`, `JournalEntry`, `TrialBalance`, `GlPeriod`, `RevaluationLine`,
// `RevaluationResult`, `CloseMonthStep` and `CloseMonthReport`, declared over the shared frame. Not
// the storage (db/repos/finance/general_ledger) nor the month-end close itself (db/general_ledger_close).
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/finance/currency.hpp"
#include "core/models/finance/general_ledger.hpp"
#include "db/backend.hpp"
#include "db/general_ledger_close.hpp"
#include "db/repos/finance/general_ledger.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// ---- Data records ------------------------------------------------------------------------------

struct GlAccountData {
    std::string id;
    std::string account_number;
    std::string name;
    std::string account_type;  // "Asset", ..., "Expense"
    // A binary double, unlike the decimal text used by the revaluation and close records. Amounts
    // such as 0.10 have no exact double, so this suits display and not exact sums.
    double current_balance = 0.0;
    std::string status;  // "Active", "Inactive", "Archived"
    static const ClassDef& py_class() { return gl_account_class(); }
};

// Header of a journal entry only: its debit and credit lines are not carried over. The same record
// is returned by the journal methods and nested in the revaluation and close results.
struct JournalEntryData {
    std::string id;
    std::string entry_number;
    std::string description;
    std::string status;  // "Draft", ..., "Reversed"
    std::string entry_date;
    static const ClassDef& py_class() { return journal_entry_class(); }
};

// Totals as doubles plus a verdict reached in the core. Python should rely on `is_balanced` and
// not compare the two totals, since adding doubles can differ in the last digits: 0.1 + 0.2 is not
// equal to 0.3.
struct TrialBalanceData {
    double total_debits = 0.0;
    double total_credits = 0.0;
    // The default fits the two zero totals above; `get_trial_balance` overwrites all three.
    bool is_balanced = true;
    static const ClassDef& py_class() { return trial_balance_class(); }
};

// One accounting period. Its status words are lower case, while account and entry statuses are
// capitalized, because they come from different core functions; Python code that compares these
// strings has to match the case.
struct GlPeriodData {
    std::string id;
    std::string period_name;
    std::int32_t fiscal_year = 0;
    std::int32_t period_number = 0;
    std::string start_date;
    std::string end_date;
    std::string status;  // "future", "open", "closed", "locked"
    // Empty when the core period names no closer.
    std::optional<std::string> closed_by;
    static const ClassDef& py_class() { return gl_period_class(); }
};

// Money as exact decimal text at its own scale.
struct RevaluationLineData {
    std::string account_id;
    std::string account_number;
    std::string account_name;
    std::string currency;
    // Text form of the core enum, not a number; it is a separate matter from the sign of the
    // balances below.
    std::string normal_balance;
    std::string foreign_balance;
    std::string carrying_value;
    std::string rate;
    std::string revalued_value;
    std::string adjustment;
    std::string unrealized_gain_loss;
    static const ClassDef& py_class() { return revaluation_line_class(); }
};

// Result of `revalue`: the total, one line per revalued account and, if there is one, the journal
// entry.
struct RevaluationResultData {
    std::string as_of_date;
    std::string base_currency;
    std::string total_unrealized_gain_loss;
    std::vector<RevaluationLineData> lines;
    // Empty when the run produced no entry, so Python code must test for None before reading its
    // fields.
    std::optional<JournalEntryData> journal_entry;
    static const ClassDef& py_class() { return revaluation_result_class(); }
};

// Common shape for the four steps of a month-end close, so a caller can treat depreciation,
// revenue recognition, revaluation and period close alike.
struct CloseMonthStepData {
    std::string status;
    // Signed here although the core count is compared as unsigned 64-bit; `step_to_py` caps it so
    // that it cannot turn negative.
    std::int64_t entry_count = 0;
    std::string total_amount;
    std::vector<std::string> warnings;
    static const ClassDef& py_class() { return close_month_step_class(); }
};

// Whole result of `close_month`. The four step records are plain members and not optionals, so
// each is present even when its step was skipped; read the step's `status` to learn what happened.
struct CloseMonthReportData {
    std::string period_id;
    std::string period_name;
    bool dry_run = false;
    CloseMonthStepData depreciation;
    CloseMonthStepData revenue_recognition;
    CloseMonthStepData fx_revaluation;
    CloseMonthStepData period_close;
    // Empty when the close returned no closing entry.
    std::optional<JournalEntryData> closing_entry;
    std::string period_status;
    static const ClassDef& py_class() { return close_month_report_class(); }
};

// ---- Conversions -------------------------------------------------------------------------------

GlAccountData account_to_py(core::GlAccount a) {
    // Takes the account by value so its strings can be moved out. The enums go through
    // `variant_name`, which gives the capitalized words noted beside the fields, and the balance
    // becomes a double here.
    return GlAccountData{.id = uuid_text(a.id),
                         .account_number = std::move(a.account_number),
                         .name = std::move(a.name),
                         .account_type = core::variant_name(a.account_type),
                         .current_balance = decimal_to_float(a.current_balance),
                         .status = core::variant_name(a.status)};
}

// Shared by `list_accounts` and `initialize_chart_of_accounts`. Order and count are kept, and an
// empty input gives an empty list.
std::vector<GlAccountData> accounts_to_py(std::vector<core::GlAccount> accounts) {
    std::vector<GlAccountData> out;
    out.reserve(accounts.size());
    // The loop variable is a non-const reference so that each account can be moved and its strings
    // are not copied.
    for (core::GlAccount& a : accounts) out.push_back(account_to_py(std::move(a)));
    return out;
}

// Converts an entry that is known to exist. This overload has to be declared before the optional
// one below, which calls it by the same name.
JournalEntryData entry_to_py(core::JournalEntry e) {
    return JournalEntryData{.id = uuid_text(e.id),
                            .entry_number = std::move(e.entry_number),
                            .description = std::move(e.description),
                            .status = core::variant_name(e.status),
                            .entry_date = date_text(e.entry_date)};
}

// Passes absence through: an empty optional stays empty and becomes None in Python. It serves
// `get_journal_entry`, the revaluation result and the close report.
std::optional<JournalEntryData> entry_to_py(std::optional<core::JournalEntry> e) {
    if (!e) return std::nullopt;
    // Dereferencing yields a plain `core::JournalEntry`, which selects the overload above. If that
    // overload were not yet declared, the entry would convert back to an optional and this
    // function would call itself without end.
    return entry_to_py(std::move(*e));
}

// Serves both `create_period` and `open_period`, so Python gets the same shape before and after a
// change of status.
GlPeriodData period_to_py(core::GlPeriod p) {
    return GlPeriodData{.id = uuid_text(p.id),
                        .period_name = std::move(p.period_name),
                        .fiscal_year = p.fiscal_year,
                        .period_number = p.period_number,
                        .start_date = date_text(p.start_date),
                        .end_date = date_text(p.end_date),
                        .status = std::string(core::gl_period_status_text(p.status)),
                        .closed_by = std::move(p.closed_by)};
}

RevaluationResultData revaluation_to_py(core::RevaluationResult r) {
    // `lines` is left out of the initializers and starts empty. Moving `r.journal_entry` out
    // affects that member alone, so `r.lines` can still be read below.
    RevaluationResultData out{.as_of_date = date_text(r.as_of_date),
                              .base_currency = std::string(r.base_currency.as_str()),
                              .total_unrealized_gain_loss = decimal_text(r.total_unrealized_gain_loss),
                              .journal_entry = entry_to_py(std::move(r.journal_entry))};
    // The final size is known, so space is reserved once and the vector does not reallocate while
    // it is filled.
    out.lines.reserve(r.lines.size());
    for (core::RevaluationLine& l : r.lines) {
        // The figures come from the core line as they are; nothing is recalculated, so adjustment
        // and gain or loss are exactly what the run reported. Only the account number and name are
        // moved; the rest becomes new text.
        out.lines.push_back(RevaluationLineData{.account_id = uuid_text(l.account_id),
                                                .account_number = std::move(l.account_number),
                                                .account_name = std::move(l.account_name),
                                                .currency = std::string(l.currency.as_str()),
                                                .normal_balance = std::string(core::normal_balance_text(l.normal_balance)),
                                                .foreign_balance = decimal_text(l.foreign_balance),
                                                .carrying_value = decimal_text(l.carrying_value),
                                                .rate = decimal_text(l.rate),
                                                .revalued_value = decimal_text(l.revalued_value),
                                                .adjustment = decimal_text(l.adjustment),
                                                .unrealized_gain_loss = decimal_text(l.unrealized_gain_loss)});
    }
    return out;
}

// Converts one close step. The only value that may change is the count, which is capped to fit a
// signed integer.
CloseMonthStepData step_to_py(db::CloseMonthStep s) {
    // The largest signed 64-bit value, 9223372036854775807, held as unsigned so that the
    // comparison below has no signed operand.
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The cap is applied before the cast. A count of 12 stays 12, while 9223372036854775808
    // becomes 9223372036854775807; cast directly, it would show up as a negative number.
    return CloseMonthStepData{.status = std::string(db::close_step_status_text(s.status)),
                              .entry_count = static_cast<std::int64_t>(s.entry_count > kMax ? kMax : s.entry_count),
                              .total_amount = decimal_text(s.total_amount),
                              .warnings = std::move(s.warnings)};
}

// Converts the steps one by one through `step_to_py` and passes the closing entry through the
// optional overload of `entry_to_py`. `period_status` uses the same words as
// `GlPeriodData::status`, so the two can be compared.
CloseMonthReportData report_to_py(db::CloseMonthReport r) {
    return CloseMonthReportData{.period_id = uuid_text(r.period_id),
                                .period_name = std::move(r.period_name),
                                .dry_run = r.dry_run,
                                .depreciation = step_to_py(std::move(r.depreciation)),
                                .revenue_recognition = step_to_py(std::move(r.revenue_recognition)),
                                .fx_revaluation = step_to_py(std::move(r.fx_revaluation)),
                                .period_close = step_to_py(std::move(r.period_close)),
                                .closing_entry = entry_to_py(std::move(r.closing_entry)),
                                .period_status = std::string(core::gl_period_status_text(r.period_status))};
}

// ---- Methods -----------------------------------------------------------------------------------

// Any word other than the four names (asset included) makes an asset account.
core::GlAccountType account_type_arg(const std::string& text) {
    // An unknown word is not an error here: "liabilty", misspelt, creates an asset account. A
    // caller who wants to detect this can check the `account_type` of the returned record.
    return core::parse_gl_account_type(text).value_or(core::GlAccountType::Asset);
}

// Creates an account and returns it as stored by the ledger. Nothing is parsed with an error path
// before the ledger call, so an error from this method comes from the ledger itself.
Outcome<GlAccountData> create_account(Facade& f, std::string account_number, std::string name,
                                      std::string account_type, std::optional<std::string> description) {
    VELMORA_PY_TRY(core::GlAccount a, f.backend().general_ledger()->create_account(core::CreateGlAccount{
                                          .account_number = std::move(account_number),
                                          .name = std::move(name),
                                          .description = std::move(description),
                                          .account_type = account_type_arg(account_type)}));
    return account_to_py(std::move(a));
}

// An id that is not valid is an error, while a valid id with no account behind it gives None.
Outcome<std::optional<GlAccountData>> get_account(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid account_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::GlAccount> a, f.backend().general_ledger()->get_account(account_id));
    if (!a) return std::optional<GlAccountData>();
    return std::optional<GlAccountData>(account_to_py(std::move(*a)));
}

// Looks up by the ledger's own account number, so no id parsing takes place and any text is handed
// to the repository. No match gives None, as in `get_account`.
Outcome<std::optional<GlAccountData>> get_account_by_number(Facade& f, std::string account_number) {
    VELMORA_PY_TRY(std::optional<core::GlAccount> a,
                   f.backend().general_ledger()->get_account_by_number(account_number));
    if (!a) return std::optional<GlAccountData>();
    return std::optional<GlAccountData>(account_to_py(std::move(*a)));
}

Outcome<std::vector<GlAccountData>> list_accounts(Facade& f) {
    // The empty braces pass a default filter: this method has no arguments, so Python code narrows
    // the result itself.
    VELMORA_PY_TRY(std::vector<core::GlAccount> all, f.backend().general_ledger()->list_accounts({}));
    return accounts_to_py(std::move(all));
}

// Returns None for an unknown id. The optional overload of `entry_to_py` does the test that the
// account lookups write out by hand.
Outcome<std::optional<JournalEntryData>> get_journal_entry(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid entry_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::JournalEntry> e, f.backend().general_ledger()->get_journal_entry(entry_id));
    return entry_to_py(std::move(e));
}

// Posts an existing entry and returns it with the status the ledger gave it. Only the id is parsed
// here; `posted_by` goes to the ledger as plain text.
Outcome<JournalEntryData> post_journal_entry(Facade& f, std::string id, std::string posted_by) {
    VELMORA_PY_TRY(core::Uuid entry_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::JournalEntry e, f.backend().general_ledger()->post_journal_entry(entry_id, posted_by));
    return entry_to_py(std::move(e));
}

// Reports the balances as of a day, with today as the fallback. The date helper returns a plain
// date and not an `Outcome`, so this method handles errors from the ledger call only.
Outcome<TrialBalanceData> get_trial_balance(Facade& f, std::optional<std::string> as_of_date) {
    VELMORA_PY_TRY(core::TrialBalance t, f.backend().general_ledger()->get_trial_balance(date_or_today(as_of_date)));
    // `is_balanced` is copied from the core result and not worked out from the converted doubles,
    // so rounding in the two totals cannot change it.
    return TrialBalanceData{.total_debits = decimal_to_float(t.total_debits),
                            .total_credits = decimal_to_float(t.total_credits),
                            .is_balanced = t.is_balanced};
}

// Returns the accounts handed back by the ledger call, converted like those of `list_accounts`.
Outcome<std::vector<GlAccountData>> initialize_chart_of_accounts(Facade& f) {
    VELMORA_PY_TRY(std::vector<core::GlAccount> created, f.backend().general_ledger()->initialize_chart_of_accounts());
    return accounts_to_py(std::move(created));
}

// Both dates are parsed before the ledger is called, start first, so a malformed date leaves no
// period behind and the error names the argument at fault. The fiscal year and period number are
// passed on as given.
Outcome<GlPeriodData> create_period(Facade& f, std::string period_name, std::int32_t fiscal_year,
                                    std::int32_t period_number, std::string start_date, std::string end_date) {
    VELMORA_PY_TRY(core::Date start, parse_date_arg("start_date", start_date));
    VELMORA_PY_TRY(core::Date end, parse_date_arg("end_date", end_date));
    VELMORA_PY_TRY(core::GlPeriod p, f.backend().general_ledger()->create_period(core::CreateGlPeriod{
                                         .period_name = std::move(period_name),
                                         .fiscal_year = fiscal_year,
                                         .period_number = period_number,
                                         .start_date = start,
                                         .end_date = end}));
    return period_to_py(std::move(p));
}

// Asks the ledger to make the status change and returns the period it hands back. Whether the
// change is allowed is decided there; this method checks only the form of the id.
Outcome<GlPeriodData> open_period(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid period_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::GlPeriod p, f.backend().general_ledger()->open_period(period_id));
    return period_to_py(std::move(p));
}

// Parses the date and optional currency, then runs the revaluation with both the backend and the
// event sink. The date is required: there is no fallback to today as in `get_trial_balance`.
Outcome<RevaluationResultData> revalue(Facade& f, std::string as_of_date, std::optional<std::string> base_currency) {
    VELMORA_PY_TRY(core::Date as_of, parse_date_fixed(as_of_date, "Invalid date format"));
    // Stays empty when no currency is given, which leaves the choice of base currency to the db
    // call.
    std::optional<core::Currency> base;
    if (base_currency) {
        auto parsed = core::parse_currency(*base_currency);
        // A code that cannot be parsed stops the call, so a typing error never falls back to the
        // default base currency.
        if (!parsed) return raise_value_error_static("Invalid base currency code");
        base = *parsed;
    }
    VELMORA_PY_TRY(core::RevaluationResult r, db::revalue_and_publish(f.backend(), f.events(), as_of, base));
    return revaluation_to_py(std::move(r));
}

// Turns optional Python flags into `db::CloseMonthOptions` and hands the work to the db layer. The
// period id is parsed first, so a malformed id ends the call before any step runs.
Outcome<CloseMonthReportData> close_month(Facade& f, std::string period_id, std::optional<bool> dry_run,
                                          std::optional<bool> skip_depreciation,
                                          std::optional<bool> skip_revenue_recognition,
                                          std::optional<bool> skip_fx_revaluation,
                                          std::optional<bool> skip_period_close,
                                          std::optional<std::string> closed_by) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_inline(period_id));
    // None counts as false for each flag. A call with only a period id is therefore a real run
    // with no step skipped; a trial run has to be requested with `dry_run=True`.
    db::CloseMonthOptions options{.dry_run = dry_run.value_or(false),
                                  .skip_depreciation = skip_depreciation.value_or(false),
                                  .skip_revenue_recognition = skip_revenue_recognition.value_or(false),
                                  .skip_fx_revaluation = skip_fx_revaluation.value_or(false),
                                  .skip_period_close = skip_period_close.value_or(false)};
    // Assigned only when given, so that otherwise the default in `CloseMonthOptions` remains in
    // force and is not replaced by an empty name.
    if (closed_by) options.closed_by = std::move(*closed_by);
    VELMORA_PY_TRY(db::CloseMonthReport r, db::close_month(f.backend(), f.events(), id, options));
    return report_to_py(std::move(r));
}

}  // namespace

// Describes the `GeneralLedgerApi` class. Parameter names pair with the C++ parameters after
// `Facade&` by position, so both lists must change together. The first eight methods set an empty
// `.error` text; the period, revaluation and close methods each give a phrase that names the
// operation.
const ClassDef& general_ledger_api_class() {
    // Built on the first call and shared afterwards; the later class functions follow the same
    // pattern.
    static const ClassDef def =
        ClassBuilder<ApiState>("GeneralLedgerApi")
            .method<&create_account>({.name = "create_account",
                                      .params = {"account_number", "name", "account_type", "description=None"},
                                      .error = ""})
            .method<&get_account>({.name = "get_account", .params = {"id"}, .error = ""})
            .method<&get_account_by_number>(
                {.name = "get_account_by_number", .params = {"account_number"}, .error = ""})
            .method<&list_accounts>({.name = "list_accounts", .error = ""})
            .method<&get_journal_entry>({.name = "get_journal_entry", .params = {"id"}, .error = ""})
            .method<&post_journal_entry>({.name = "post_journal_entry", .params = {"id", "posted_by"}, .error = ""})
            .method<&get_trial_balance>({.name = "get_trial_balance", .params = {"as_of_date=None"}, .error = ""})
            .method<&initialize_chart_of_accounts>({.name = "initialize_chart_of_accounts",
                                                    .error = "",
                                                    .doc = "Initialize the standard chart of accounts."})
            .method<&create_period>(
                {.name = "create_period",
                 .params = {"period_name", "fiscal_year", "period_number", "start_date", "end_date"},
                 .error = "Failed to create period: ",
                 .doc = "Create an accounting period. Dates are ISO strings (YYYY-MM-DD)."})
            .method<&open_period>({.name = "open_period",
                                   .params = {"id"},
                                   .error = "Failed to open period: ",
                                   .doc = "Open a period (transition from future to open)."})
            .method<&revalue>({.name = "revalue",
                               .params = {"as_of_date", "base_currency=None"},
                               .error = "Failed to revalue: ",
                               .doc = "Revalue foreign-currency account balances at the as-of exchange rate.\n\n"
                                      "`as_of_date` is an ISO date (YYYY-MM-DD); `base_currency` defaults to\n"
                                      "the store's configured base currency."})
            .method<&close_month>({.name = "close_month",
                                   .params = {"period_id", "dry_run=None", "skip_depreciation=None",
                                              "skip_revenue_recognition=None", "skip_fx_revaluation=None",
                                              "skip_period_close=None", "closed_by=None"},
                                   .error = "Failed to close month: ",
                                   .doc = "Close the month: post scheduled depreciation, recognize revenue\n"
                                          "through period end, revalue foreign-currency balances, then run the\n"
                                          "period close (closing entries + close period).\n"
                                          "\n"
                                          "Pass `dry_run=True` to compute per-step counts and amounts without\n"
                                          "writing anything."})
            .build();
    return def;
}

// Describes the account record. The description accepted by `create_account` is not among its
// fields, so it cannot be read back from this class.
const ClassDef& gl_account_class() {
    static const ClassDef def = ClassBuilder<GlAccountData>("GlAccount")
                                    .field<&GlAccountData::id>("id")
                                    .field<&GlAccountData::account_number>("account_number")
                                    .field<&GlAccountData::name>("name")
                                    .field<&GlAccountData::account_type>("account_type")
                                    .field<&GlAccountData::current_balance>("current_balance")
                                    .field<&GlAccountData::status>("status")
                                    .build();
    return def;
}

// Describes the entry header. It is also the class behind the optional `journal_entry` and
// `closing_entry` fields of the result records.
const ClassDef& journal_entry_class() {
    static const ClassDef def = ClassBuilder<JournalEntryData>("JournalEntry")
                                    .field<&JournalEntryData::id>("id")
                                    .field<&JournalEntryData::entry_number>("entry_number")
                                    .field<&JournalEntryData::description>("description")
                                    .field<&JournalEntryData::status>("status")
                                    .field<&JournalEntryData::entry_date>("entry_date")
                                    .build();
    return def;
}

// Describes the trial balance totals; there is no breakdown per account, for which `list_accounts`
// gives current balances.
const ClassDef& trial_balance_class() {
    static const ClassDef def = ClassBuilder<TrialBalanceData>("TrialBalance")
                                    .field<&TrialBalanceData::total_debits>("total_debits")
                                    .field<&TrialBalanceData::total_credits>("total_credits")
                                    .field<&TrialBalanceData::is_balanced>("is_balanced")
                                    .build();
    return def;
}

// Describes the period record; `closed_by` is the one field that may be None.
const ClassDef& gl_period_class() {
    static const ClassDef def = ClassBuilder<GlPeriodData>("GlPeriod", "An accounting period.")
                                    .field<&GlPeriodData::id>("id")
                                    .field<&GlPeriodData::period_name>("period_name")
                                    .field<&GlPeriodData::fiscal_year>("fiscal_year")
                                    .field<&GlPeriodData::period_number>("period_number")
                                    .field<&GlPeriodData::start_date>("start_date")
                                    .field<&GlPeriodData::end_date>("end_date")
                                    .field<&GlPeriodData::status>("status")
                                    .field<&GlPeriodData::closed_by>("closed_by")
                                    .build();
    return def;
}

// Describes one revaluation line. All its fields are text, so Python code should build
// `decimal.Decimal` values from them before doing arithmetic, and not floats.
const ClassDef& revaluation_line_class() {
    static const ClassDef def =
        ClassBuilder<RevaluationLineData>("RevaluationLine",
                                          "One revalued account line. Money values are exact decimal strings.")
            .field<&RevaluationLineData::account_id>("account_id")
            .field<&RevaluationLineData::account_number>("account_number")
            .field<&RevaluationLineData::account_name>("account_name")
            .field<&RevaluationLineData::currency>("currency")
            .field<&RevaluationLineData::normal_balance>("normal_balance")
            .field<&RevaluationLineData::foreign_balance>("foreign_balance")
            .field<&RevaluationLineData::carrying_value>("carrying_value")
            .field<&RevaluationLineData::rate>("rate")
            .field<&RevaluationLineData::revalued_value>("revalued_value")
            .field<&RevaluationLineData::adjustment>("adjustment")
            .field<&RevaluationLineData::unrealized_gain_loss>("unrealized_gain_loss")
            .build();
    return def;
}

// Describes the revaluation result, which nests two other record classes: `RevaluationLine` in the
// list and `JournalEntry` in the optional field.
const ClassDef& revaluation_result_class() {
    static const ClassDef def =
        ClassBuilder<RevaluationResultData>("RevaluationResult", "Result of an FX revaluation run.")
            .field<&RevaluationResultData::as_of_date>("as_of_date")
            .field<&RevaluationResultData::base_currency>("base_currency")
            .field<&RevaluationResultData::total_unrealized_gain_loss>("total_unrealized_gain_loss")
            .field<&RevaluationResultData::lines>("lines")
            .field<&RevaluationResultData::journal_entry>("journal_entry")
            .build();
    return def;
}

// Describes a close step. `warnings` is a list that may be empty, so it can be looped over without
// a test for None.
const ClassDef& close_month_step_class() {
    static const ClassDef def =
        ClassBuilder<CloseMonthStepData>("CloseMonthStep", "The result of one step of a month-end close.")
            .field<&CloseMonthStepData::status>("status")
            .field<&CloseMonthStepData::entry_count>("entry_count")
            .field<&CloseMonthStepData::total_amount>("total_amount")
            .field<&CloseMonthStepData::warnings>("warnings")
            .build();
    return def;
}

// Describes the close report. The four step fields share the `CloseMonthStep` class, so a further
// step would need a member in the struct, a line in `report_to_py` and a `.field` here.
const ClassDef& close_month_report_class() {
    static const ClassDef def =
        ClassBuilder<CloseMonthReportData>("CloseMonthReport", "The report of a month-end close run.")
            .field<&CloseMonthReportData::period_id>("period_id")
            .field<&CloseMonthReportData::period_name>("period_name")
            .field<&CloseMonthReportData::dry_run>("dry_run")
            .field<&CloseMonthReportData::depreciation>("depreciation")
            .field<&CloseMonthReportData::revenue_recognition>("revenue_recognition")
            .field<&CloseMonthReportData::fx_revaluation>("fx_revaluation")
            .field<&CloseMonthReportData::period_close>("period_close")
            .field<&CloseMonthReportData::closing_entry>("closing_entry")
            .field<&CloseMonthReportData::period_status>("period_status")
            .build();
    return def;
}

}  // namespace velmora::py::api
