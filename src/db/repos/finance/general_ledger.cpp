// The SQLite general ledger: the row readers of its tables, accounts and the standard chart,
// periods, journal entries with their posting, voiding and reversal, the auto-posting
// configuration and the document postings, the statements, the period close, the FX revaluation
// and the account batches, with the SQL of each operation beside it.
#include "db/repos/finance/general_ledger.hpp"

#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/repos/finance/currency.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::AutoPostingConfig;
using core::CommerceError;
using core::CreateGlAccount;
using core::CreateJournalEntry;
using core::CreateJournalLine;
using core::Date;
using core::GlAccount;
using core::GlAccountFilter;
using core::GlAccountStatus;
using core::GlAccountSubType;
using core::GlAccountType;
using core::GlPeriod;
using core::GlPeriodStatus;
using core::IncomeStatement;
using core::JournalEntry;
using core::JournalEntryLine;
using core::JournalEntryStatus;
using core::Result;
using core::Timestamp;
using core::Uuid;
using primitives::Decimal;

namespace {

// ---- Column lists and failures ---------------------------------------------------------------

// The 15 account columns in table order; the three account selects differ only in their condition.
#define VELMORA_GL_ACCOUNT_SELECT                                                                        \
    "SELECT id, account_number, name, description, account_type, account_sub_type, parent_account_id, " \
    "is_header, is_posting, normal_balance, currency, status, current_balance, created_at, updated_at "  \
    "FROM gl_accounts"
// The readers below take columns by position, so this list and map_gl_account_row form one
// contract: index 0 is id and index 14 is updated_at. A column added in the middle shifts each
// later index, and because many columns are text, a shifted read may fail only when a value does
// not parse, or not at all.
constexpr std::string_view kAccountColumns = VELMORA_GL_ACCOUNT_SELECT;
constexpr std::string_view kAccountById = VELMORA_GL_ACCOUNT_SELECT " WHERE id = ?1";
constexpr std::string_view kAccountByNumber = VELMORA_GL_ACCOUNT_SELECT " WHERE account_number = ?1";
#undef VELMORA_GL_ACCOUNT_SELECT
// map_period_row reads these 13 columns by position, 0 to 12. The closed and locked stamps are
// nullable; the two status words that set them are written by close_period,
// close_period_with_entries and lock_period.
constexpr std::string_view kPeriodColumns =
    "SELECT id, period_name, fiscal_year, period_number, start_date, end_date, status, closed_at, closed_by, "
    "locked_at, locked_by, created_at, updated_at FROM gl_periods";
// Read by position in map_journal_entry_row, indexes 0 to 18. The lines are not joined in, since a
// join would repeat the entry once per line; get_journal_entry_on and list_journal_entries fetch
// them with a second query.
constexpr std::string_view kEntryColumns =
    "SELECT id, entry_number, entry_date, period_id, entry_type, source, source_document_type, "
    "source_document_id, description, total_debits, total_credits, is_balanced, status, posted_at, posted_by, "
    "reversed_entry_id, reversing_entry_id, created_at, updated_at FROM gl_journal_entries";
// Read by position in map_journal_entry_line_row. get_account_ledger spells out the same 13
// columns with a table prefix because it joins the entries, so a change here has to be made there
// as well.
constexpr std::string_view kLineColumns =
    "SELECT id, journal_entry_id, line_number, account_id, account_number, account_name, description, "
    "debit_amount, credit_amount, currency, reference_type, reference_id, created_at FROM gl_journal_entry_lines";
// The order here is the order of map_auto_posting_config_row and differs from the insert in
// set_auto_posting_config, which puts the two flags and the FX account last. The insert names its
// columns, so the two orders need not agree.
constexpr std::string_view kConfigColumns =
    "SELECT id, config_name, cash_account_id, accounts_receivable_account_id, inventory_account_id, "
    "accounts_payable_account_id, unearned_revenue_account_id, sales_revenue_account_id, "
    "shipping_revenue_account_id, cogs_account_id, bad_debt_expense_account_id, fx_gain_loss_account_id, "
    "auto_post_depreciation, auto_post_revenue_recognition, is_active, created_at, updated_at "
    "FROM gl_auto_posting_config";
// These joined strings are built during start-up from constexpr views. The views are
// constant-initialised, so they hold their text before the first of these constructors runs.
const std::string kPeriodById = std::string(kPeriodColumns) + " WHERE id = ?1";
// Of overlapping periods the one starting first, so the answer never depends on row order.
const std::string kPeriodForDate =
    std::string(kPeriodColumns) + " WHERE start_date <= ?1 AND end_date >= ?1 ORDER BY start_date, id LIMIT 1";
// The current period is the open one that starts latest; today's date plays no part. With two
// periods open at once, the later one is returned even if today lies in the earlier one.
const std::string kCurrentPeriod =
    std::string(kPeriodColumns) + " WHERE status = 'open' ORDER BY start_date DESC LIMIT 1";
const std::string kLinesOfEntry = std::string(kLineColumns) + " WHERE journal_entry_id = ?1 ORDER BY line_number";
const std::string kEntryById = std::string(kEntryColumns) + " WHERE id = ?1";
// Of several active rows (written by other means) the newest.
const std::string kActiveConfig =
    std::string(kConfigColumns) + " WHERE is_active = 1 ORDER BY created_at DESC, rowid DESC LIMIT 1";

// Position of status in the account column list. It is named because the reader needs it twice: to
// fetch the word and to say which column failed.
constexpr int kAccountStatusColumn = 11;

// The columns read through here are stored as text, dates and decimal amounts included, so the
// failure reports the Text type together with the column's position in the select.
SqliteFailure conversion(int index, std::string_view cause) {
    return SqliteFailure::conversion(index, ColumnType::Text, cause);
}

// Carries a business refusal on the SqliteFailure path, so that a transaction callback can return
// it like a database failure and the work done so far in that transaction is given up. Code that
// runs outside a callback, such as post_document, returns the CommerceError directly instead.
std::unexpected<SqliteFailure> validation(std::string message) {
    return unexpected_error(CommerceError::validation(std::move(message)));
}

// Names the stored column whose sum or product left the decimal range, so the caller gets a
// failure that points at the data rather than a wrapped or cut amount.
std::unexpected<SqliteFailure> overflow(std::string_view table, std::string_view column) {
    return unexpected_error(decimal_overflow_error(table, column));
}

// A stored enumeration word: `parse` or the conversion failure with `message` + the text.
template <class E>
SqlResult<E> enum_column(const Statement& row, int index, std::optional<E> (*parse)(std::string_view) noexcept,
                         std::string_view message, bool echo_text) {
    // The view points at text owned by the statement's current row, so it has to be used before
    // the next step. It is parsed at once, and copied into the message only on failure.
    VELMORA_TRY(std::string_view text, row.get_text_view(index));
    if (auto v = parse(text)) return *v;
    std::string cause(message);
    // Callers that pass true give a message ending in a colon and a space, so a stored period
    // status of "frozen" reads "Unknown period status: frozen". Callers that pass false use a
    // fixed sentence that stands without the word.
    if (echo_text) cause += text;
    return std::unexpected(conversion(index, cause));
}

// Shared by the account reader and the statements that select account_type at another position, so
// a bad type fails with the same message in each.
SqlResult<GlAccountType> account_type_column(const Statement& row, int index) {
    return enum_column(row, index, core::parse_gl_account_type, kUnknownVariantText, false);
}

// Every row of `sql` with `params` bound, read with `map`.
template <class Map>
auto select_rows(Connection& c, std::string_view sql, const SqlParams& params, Map map)
    -> SqlResult<std::vector<typename std::invoke_result_t<Map&, const Statement&>::value_type>> {
    using T = typename std::invoke_result_t<Map&, const Statement&>::value_type;
    // Prepared through prepare rather than prepare_cached, which select_first uses: most of the
    // SQL that arrives here is put together from filters and differs from call to call.
    VELMORA_TRY(Statement st, c.prepare(sql));
    VELMORA_CHECK(st.bind_all(params));
    std::vector<T> out;
    for (;;) {
        VELMORA_TRY(bool has_row, st.step());
        if (!has_row) break;
        // One row that does not read ends the whole list with its failure, and the rows gathered
        // before it are dropped. A caller therefore gets a complete list or an error, not a
        // shortened list that looks complete.
        VELMORA_TRY(T value, map(std::as_const(st)));
        out.push_back(std::move(value));
    }
    return out;
}

// The first row of `sql` with `params` bound, or none.
template <class Map>
auto select_first(Connection& c, std::string_view sql, const SqlParams& params, Map map)
    -> SqlResult<std::optional<typename std::invoke_result_t<Map&, const Statement&>::value_type>> {
    using T = typename std::invoke_result_t<Map&, const Statement&>::value_type;
    VELMORA_TRY(Statement st, c.prepare_cached(sql));
    VELMORA_CHECK(st.bind_all(params));
    // The statement is stepped once and further rows are ignored. Where several rows could match,
    // the SQL itself has to decide which comes first, as the period and configuration selects do
    // with ORDER BY and LIMIT 1.
    VELMORA_TRY(bool has_row, st.step());
    if (!has_row) return std::optional<T>();
    VELMORA_TRY(T value, map(std::as_const(st)));
    return std::optional<T>(std::move(value));
}

// The record a write has just changed, as it then reads; none is NotFound.
template <class T>
Result<T> required(Result<std::optional<T>> found) {
    // The order of the tests matters: the outer failure is passed on first, and only then is the
    // inner optional opened. An unknown id reaches this point as a successful read of nothing and
    // becomes NotFound here.
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(CommerceError::not_found());
    return std::move(**found);
}

// Each append helper adds a condition holding one "?" and pushes one value. The placeholders carry
// no numbers, so SQLite matches them by position and text and value have to be added together, in
// the same order. A filter with a type and a status gives " AND account_type = ? AND status = ?"
// and two values; an absent field adds neither.
template <class E>
void append_word(std::string& sql, SqlParams& params, std::string_view piece, const std::optional<E>& v,
                 std::string_view (*text)(E) noexcept) {
    if (!v) return;
    sql += piece;
    params.emplace_back(std::string(text(*v)));
}

// Exact match on free text. The value is bound rather than joined into the SQL, so quotes in it
// cannot change the statement.
void append_text(std::string& sql, SqlParams& params, std::string_view piece, const std::optional<std::string>& v) {
    if (!v) return;
    sql += piece;
    params.emplace_back(*v);
}

// Ids are stored as text, so the filter binds the textual form, the same one the look-ups by id
// bind.
void append_uuid(std::string& sql, SqlParams& params, std::string_view piece, const std::optional<Uuid>& v) {
    if (!v) return;
    sql += piece;
    params.emplace_back(v->to_string());
}

// The date is bound as text and the callers' ">=" and "<=" compare it with stored text. That gives
// calendar order as long as both sides use the same year-first, zero-padded form.
void append_date(std::string& sql, SqlParams& params, std::string_view piece, const std::optional<Date>& v) {
    if (!v) return;
    sql += piece;
    params.emplace_back(v->to_string());
}

// Flags are integer columns that the row readers test against 0, so the filter binds 1 or 0. A
// filter value of false is still a condition; only an unset one is left out.
void append_flag(std::string& sql, SqlParams& params, std::string_view piece, const std::optional<bool>& v) {
    if (!v) return;
    sql += piece;
    params.emplace_back(std::int64_t{*v ? 1 : 0});
}

// "%" + search + "%" bound twice; the text is not escaped, so "%" and "_" stay wildcards.
Result<void> append_search(std::string& sql, SqlParams& params, std::string_view piece,
                           const std::optional<std::string>& v) {
    if (!v) return {};
    // Building the pattern can fail, which is why this helper returns a Result while its
    // neighbours return nothing. Nothing has been appended at that point, so text and values still
    // match.
    VELMORA_TRY(std::string pattern, like_pattern("search", *v, LikeText::Wildcards));
    sql += piece;
    // The piece holds two placeholders, one for each searched column. The first push copies the
    // pattern and the second moves it, so these two lines cannot change places.
    params.emplace_back(pattern);
    params.emplace_back(std::move(pattern));
    return {};
}

}  // namespace

// ---- Row readers -----------------------------------------------------------------------------

SqlResult<Uuid> parse_gl_uuid_column(const Statement& row, int index) {
    // The strict form, for columns that must hold an id. The failure carries the column's position
    // and the reason the text was refused, and the row reader that called it stops there.
    VELMORA_TRY(std::string_view text, row.get_text_view(index));
    auto id = Uuid::parse(text);
    if (!id) return std::unexpected(conversion(index, core::describe_uuid_error(id.error())));
    return *id;
}

SqlResult<std::optional<Uuid>> parse_optional_gl_uuid_column(const Statement& row, int index) {
    // Only NULL counts as absent. Text that is present but malformed still fails in the strict
    // reader, so a damaged reference is reported instead of being taken for no reference.
    if (row.column_is_null(index)) return std::optional<Uuid>();
    VELMORA_TRY(Uuid id, parse_gl_uuid_column(row, index));
    return std::optional<Uuid>(id);
}

// Amounts are kept as decimal text and parsed exactly, so a stored 0.10 stays 0.10. The statement
// queries use it too, since their decimal_sum columns and the '0' they fall back to are read as
// text in the same way.
SqlResult<Decimal> parse_gl_decimal_column(const Statement& row, int index) {
    VELMORA_TRY(std::string_view text, row.get_text_view(index));
    auto value = Decimal::parse(text);
    if (!value) return std::unexpected(conversion(index, value.error().message()));
    return *value;
}

// Expects a full RFC 3339 instant with time and offset. A column that holds a bare calendar date
// belongs to parse_gl_date_column instead.
SqlResult<Timestamp> parse_gl_datetime_column(const Statement& row, int index) {
    VELMORA_TRY(std::string_view text, row.get_text_view(index));
    auto t = core::parse_rfc3339(text);
    if (!t) return std::unexpected(conversion(index, core::time_parse_error_message(t.error())));
    return *t;
}

// Used for stamps that stay NULL until their event happens, such as posted_at on a draft or
// closed_at on a period that is still open.
SqlResult<std::optional<Timestamp>> parse_optional_gl_datetime_column(const Statement& row, int index) {
    if (row.column_is_null(index)) return std::optional<Timestamp>();
    VELMORA_TRY(Timestamp t, parse_gl_datetime_column(row, index));
    return std::optional<Timestamp>(t);
}

// Reads a calendar date without time or offset, as kept for period bounds and entry dates, so no
// time zone can move an entry into a neighbouring period.
SqlResult<Date> parse_gl_date_column(const Statement& row, int index) {
    VELMORA_TRY(std::string_view text, row.get_text_view(index));
    auto d = core::parse_date(text);
    if (!d) return std::unexpected(conversion(index, core::time_parse_error_message(d.error())));
    return *d;
}

// Fills the record column by column and returns at the first one that does not read, naming its
// position. A half-filled account is never handed out.
SqlResult<GlAccount> map_gl_account_row(const Statement& row) {
    GlAccount a;
    VELMORA_TRY(a.id, parse_gl_uuid_column(row, 0));
    VELMORA_TRY(a.account_number, row.get_text(1));
    VELMORA_TRY(a.name, row.get_text(2));
    VELMORA_TRY(a.description, row.get_optional_text(3));
    VELMORA_TRY(a.account_type, account_type_column(row, 4));
    // The sub-type may be missing, and enum_column has no notion of NULL, so the test has to come
    // first. A word that is present but unknown still fails.
    if (!row.column_is_null(5)) {
        VELMORA_TRY(a.account_sub_type,
                    enum_column(row, 5, core::parse_gl_account_sub_type, kUnknownVariantText, false));
    }
    VELMORA_TRY(a.parent_account_id, parse_optional_gl_uuid_column(row, 6));
    // SQLite has no boolean type: the flags come back as integers and any value other than 0
    // counts as true.
    VELMORA_TRY(std::int64_t header, row.get_int64(7));
    VELMORA_TRY(std::int64_t posting, row.get_int64(8));
    a.is_header = header != 0;
    a.is_posting = posting != 0;
    VELMORA_TRY(a.normal_balance, enum_column(row, 9, core::parse_normal_balance, kUnknownVariantText, false));
    VELMORA_TRY(a.currency, row_get_currency_code(row, 10));
    VELMORA_TRY(std::string_view status, row.get_text_view(kAccountStatusColumn));
    if (auto s = core::parse_gl_account_status(status)) {
        a.status = *s;
    } else {
        // Unlike the account's other words, an unknown status is echoed in the message, which is
        // why it is read by hand here and not with the shared sentence.
        return std::unexpected(conversion(kAccountStatusColumn, "Unknown account status: " + std::string(status)));
    }
    VELMORA_TRY(a.current_balance, parse_gl_decimal_column(row, 12));
    VELMORA_TRY(a.created_at, parse_gl_datetime_column(row, 13));
    VELMORA_TRY(a.updated_at, parse_gl_datetime_column(row, 14));
    return a;
}

// The status word decides whether entries may be booked in the period, so an unknown word fails
// the read and is not mapped to some default.
SqlResult<GlPeriod> map_period_row(const Statement& row) {
    GlPeriod p;
    VELMORA_TRY(p.id, parse_gl_uuid_column(row, 0));
    VELMORA_TRY(p.period_name, row.get_text(1));
    VELMORA_TRY(p.fiscal_year, read_int32_column(row, 2));
    VELMORA_TRY(p.period_number, read_int32_column(row, 3));
    VELMORA_TRY(p.start_date, parse_gl_date_column(row, 4));
    VELMORA_TRY(p.end_date, parse_gl_date_column(row, 5));
    VELMORA_TRY(p.status, enum_column(row, 6, core::parse_gl_period_status, "Unknown period status: ", true));
    VELMORA_TRY(p.closed_at, parse_optional_gl_datetime_column(row, 7));
    VELMORA_TRY(p.closed_by, row.get_optional_text(8));
    VELMORA_TRY(p.locked_at, parse_optional_gl_datetime_column(row, 9));
    VELMORA_TRY(p.locked_by, row.get_optional_text(10));
    VELMORA_TRY(p.created_at, parse_gl_datetime_column(row, 11));
    VELMORA_TRY(p.updated_at, parse_gl_datetime_column(row, 12));
    return p;
}

// Fills the entry's own columns and leaves lines empty. Whoever needs the lines has to load them
// afterwards; is_postable would refuse an entry passed on without them.
SqlResult<JournalEntry> map_journal_entry_row(const Statement& row) {
    JournalEntry e;
    VELMORA_TRY(e.id, parse_gl_uuid_column(row, 0));
    VELMORA_TRY(e.entry_number, row.get_text(1));
    VELMORA_TRY(e.entry_date, parse_gl_date_column(row, 2));
    VELMORA_TRY(e.period_id, parse_gl_uuid_column(row, 3));
    VELMORA_TRY(e.entry_type,
                enum_column(row, 4, core::parse_journal_entry_type, "Unknown journal entry type: ", true));
    VELMORA_TRY(e.source,
                enum_column(row, 5, core::parse_journal_entry_source, "Unknown journal entry source: ", true));
    VELMORA_TRY(e.source_document_type, row.get_optional_text(6));
    VELMORA_TRY(e.source_document_id, parse_optional_gl_uuid_column(row, 7));
    VELMORA_TRY(e.description, row.get_text(8));
    VELMORA_TRY(e.total_debits, parse_gl_decimal_column(row, 9));
    VELMORA_TRY(e.total_credits, parse_gl_decimal_column(row, 10));
    // This flag records what was true when the draft was inserted. It is good enough to decide
    // whether to attempt a posting, while the posting itself adds up the lines again.
    VELMORA_TRY(std::int64_t balanced, row.get_int64(11));
    e.is_balanced = balanced != 0;
    VELMORA_TRY(e.status,
                enum_column(row, 12, core::parse_journal_entry_status, "Unknown journal entry status: ", true));
    VELMORA_TRY(e.posted_at, parse_optional_gl_datetime_column(row, 13));
    VELMORA_TRY(e.posted_by, row.get_optional_text(14));
    VELMORA_TRY(e.reversed_entry_id, parse_optional_gl_uuid_column(row, 15));
    VELMORA_TRY(e.reversing_entry_id, parse_optional_gl_uuid_column(row, 16));
    VELMORA_TRY(e.created_at, parse_gl_datetime_column(row, 17));
    VELMORA_TRY(e.updated_at, parse_gl_datetime_column(row, 18));
    return e;
}

SqlResult<JournalEntryLine> map_journal_entry_line_row(const Statement& row) {
    JournalEntryLine l;
    VELMORA_TRY(l.id, parse_gl_uuid_column(row, 0));
    VELMORA_TRY(l.journal_entry_id, parse_gl_uuid_column(row, 1));
    VELMORA_TRY(l.line_number, read_int32_column(row, 2));
    VELMORA_TRY(l.account_id, parse_gl_uuid_column(row, 3));
    // Number and name are the copies taken from the account when the line was written. Renaming
    // the account later does not change them, so old entries keep the wording they were booked
    // with.
    VELMORA_TRY(l.account_number, row.get_optional_text(4));
    VELMORA_TRY(l.account_name, row.get_optional_text(5));
    VELMORA_TRY(l.description, row.get_optional_text(6));
    VELMORA_TRY(l.debit_amount, parse_gl_decimal_column(row, 7));
    VELMORA_TRY(l.credit_amount, parse_gl_decimal_column(row, 8));
    VELMORA_TRY(l.currency, row_get_currency_code(row, 9));
    VELMORA_TRY(l.reference_type, row.get_optional_text(10));
    VELMORA_TRY(l.reference_id, parse_optional_gl_uuid_column(row, 11));
    VELMORA_TRY(l.created_at, parse_gl_datetime_column(row, 12));
    return l;
}

// Four accounts may be unset: unearned revenue, shipping revenue, bad debt expense and FX gain or
// loss. The others go through the strict reader, so a configuration lacking one of them fails to
// load instead of posting to nothing.
SqlResult<AutoPostingConfig> map_auto_posting_config_row(const Statement& row) {
    AutoPostingConfig c;
    VELMORA_TRY(c.id, parse_gl_uuid_column(row, 0));
    VELMORA_TRY(c.config_name, row.get_text(1));
    VELMORA_TRY(c.cash_account_id, parse_gl_uuid_column(row, 2));
    VELMORA_TRY(c.accounts_receivable_account_id, parse_gl_uuid_column(row, 3));
    VELMORA_TRY(c.inventory_account_id, parse_gl_uuid_column(row, 4));
    VELMORA_TRY(c.accounts_payable_account_id, parse_gl_uuid_column(row, 5));
    VELMORA_TRY(c.unearned_revenue_account_id, parse_optional_gl_uuid_column(row, 6));
    VELMORA_TRY(c.sales_revenue_account_id, parse_gl_uuid_column(row, 7));
    VELMORA_TRY(c.shipping_revenue_account_id, parse_optional_gl_uuid_column(row, 8));
    VELMORA_TRY(c.cogs_account_id, parse_gl_uuid_column(row, 9));
    VELMORA_TRY(c.bad_debt_expense_account_id, parse_optional_gl_uuid_column(row, 10));
    VELMORA_TRY(c.fx_gain_loss_account_id, parse_optional_gl_uuid_column(row, 11));
    VELMORA_TRY(std::int64_t depreciation, row.get_int64(12));
    VELMORA_TRY(std::int64_t recognition, row.get_int64(13));
    VELMORA_TRY(std::int64_t active, row.get_int64(14));
    c.auto_post_depreciation = depreciation != 0;
    c.auto_post_revenue_recognition = recognition != 0;
    c.is_active = active != 0;
    VELMORA_TRY(c.created_at, parse_gl_datetime_column(row, 15));
    VELMORA_TRY(c.updated_at, parse_gl_datetime_column(row, 16));
    return c;
}

// ---- On a held connection ----------------------------------------------------------------------

SqlResult<GlAccount> query_gl_account(Connection& conn, std::string_view sql, std::string_view param) {
    // The statement passed in must take exactly one text parameter. The value is copied into the
    // parameter list, so the caller's view need not outlive the call.
    const SqlParams params{std::string(param)};
    VELMORA_TRY(std::optional<GlAccount> found, select_first(conn, sql, params, map_gl_account_row));
    // Here a missing account is a failure, whereas get_account_on returns none. Postings rely on
    // this: a line whose account does not exist has to stop the transaction.
    if (!found) return std::unexpected(SqliteFailure::no_rows());
    return std::move(*found);
}

SqlResult<std::optional<GlAccount>> get_account_on(Connection& conn, const Uuid& id) {
    return select_first(conn, kAccountById, SqlParams{id.to_string()}, map_gl_account_row);
}

SqlResult<std::vector<GlAccount>> list_accounts_on(Connection& conn, const GlAccountFilter& filter, RowScope scope) {
    std::string sql(kAccountColumns);
    // The constant condition lets each optional filter start with AND, whichever of them comes
    // first. With no filter set it selects every account.
    sql += " WHERE 1=1";
    SqlParams params;
    append_word(sql, params, " AND account_type = ?", filter.account_type, core::gl_account_type_text);
    append_word(sql, params, " AND account_sub_type = ?", filter.account_sub_type, core::gl_account_sub_type_text);
    append_uuid(sql, params, " AND parent_account_id = ?", filter.parent_account_id);
    append_word(sql, params, " AND status = ?", filter.status, core::gl_account_status_text);
    append_flag(sql, params, " AND is_posting = ?", filter.is_posting);
    append_flag(sql, params, " AND is_header = ?", filter.is_header);
    // The search helper works at the Result level and this function at the SqlResult level, so its
    // failure is converted before it is passed on.
    VELMORA_CHECK(
        to_sql_result(append_search(sql, params, " AND (name LIKE ? OR account_number LIKE ?)", filter.search)));
    sql += " ORDER BY account_number";
    // The scope decides whether paging applies. The revaluation passes RowScope::Every because a
    // page boundary would silently leave accounts out of its measurement.
    append_pagination(sql, filter.limit, filter.offset, scope);
    return select_rows(conn, sql, params, map_gl_account_row);
}

SqlResult<std::optional<GlPeriod>> get_period_on(Connection& conn, const Uuid& id) {
    return select_first(conn, kPeriodById, SqlParams{id.to_string()}, map_period_row);
}

// Finds the period that contains the date, both end days included, whatever its status. Callers
// that want to book something have to check the status themselves, as insert_journal_entry_draft
// does.
SqlResult<std::optional<GlPeriod>> get_period_for_date_on(Connection& conn, Date date) {
    return select_first(conn, kPeriodForDate, SqlParams{date.to_string()}, map_period_row);
}

SqlResult<std::vector<JournalEntryLine>> get_journal_entry_lines_on(Connection& conn, const Uuid& id) {
    return select_rows(conn, kLinesOfEntry, SqlParams{id.to_string()}, map_journal_entry_line_row);
}

SqlResult<std::optional<JournalEntry>> get_journal_entry_on(Connection& conn, const Uuid& id) {
    VELMORA_TRY(std::optional<JournalEntry> entry, select_first(conn, kEntryById, SqlParams{id.to_string()},
                                                                map_journal_entry_row));
    // An unknown id returns the empty optional before the lines are queried. An entry that exists
    // but has no lines comes back with an empty list, so the two cases stay distinct.
    if (!entry) return entry;
    VELMORA_TRY(entry->lines, get_journal_entry_lines_on(conn, id));
    return entry;
}

// Takes no lock of its own. What it read stays true until the write only because the caller runs
// it inside a write transaction; its own part is turning a missing entry into a failure.
SqlResult<JournalEntry> load_journal_entry_for_update(Connection& conn, const Uuid& id) {
    return require_row(get_journal_entry_on(conn, id));
}

// Reads the balance, adds the signed change and writes it back as exact decimal text; arithmetic
// in SQL would turn the text into floating point. Without a surrounding write transaction two
// postings could read the same balance and one change would be lost. A debit-normal account at 100
// goes to 130 with a debit of 30. An entry with two lines on one account works because each call
// reads the balance afresh.
SqlResult<void> apply_line_to_account_balance(Connection& conn, const Uuid& account_id, const Decimal& debit,
                                              const Decimal& credit) {
    VELMORA_TRY(GlAccount account, query_gl_account(conn, kAccountById, account_id.to_string()));
    // The account type decides the sign, so the same debit raises an expense and lowers a revenue.
    // Passing debit and credit exchanged gives the opposite change, which is how
    // void_journal_entry takes a posting back.
    auto change = core::signed_balance_change(account.account_type, debit, credit);
    if (!change) return overflow("gl_accounts", "current_balance");
    auto balance = account.current_balance.checked_add(*change);
    if (!balance) return overflow("gl_accounts", "current_balance");
    VELMORA_CHECK(run_with(conn, "UPDATE gl_accounts SET current_balance = ?1 WHERE id = ?2", *balance, account_id));
    return {};
}

// None means that no configuration is active, which is not a failure here. The document postings
// turn it into a refusal, while the revaluation goes on to look for a fallback account.
SqlResult<std::optional<AutoPostingConfig>> get_auto_posting_config_on(Connection& conn) {
    return select_first(conn, kActiveConfig, SqlParams{}, map_auto_posting_config_row);
}

// Runs on the caller's connection so that the period close computes its income inside its own
// transaction. Both range ends are included. Each account's sums are turned into one signed
// amount, added to the revenue or the expense total, and the rows stay in account number order.
SqlResult<IncomeStatement> get_income_statement_on(Connection& conn, Date start_date, Date end_date) {
    // A line counts only when its entry is posted and dated inside the range; an account without
    // such lines still yields its row, with sums of "0". The range's posted entries lead, so the
    // lines of other periods are never read.
    constexpr std::string_view sql = R"(
        WITH moved AS (
            SELECT l.account_id, decimal_sum(l.debit_amount) AS debits, decimal_sum(l.credit_amount) AS credits
            FROM gl_journal_entries je JOIN gl_journal_entry_lines l ON l.journal_entry_id = je.id
            WHERE je.status = 'posted' AND je.entry_date >= ?1 AND je.entry_date <= ?2
            GROUP BY l.account_id)
        SELECT a.id, a.account_number, a.name, a.account_type, a.account_sub_type,
               COALESCE(m.debits, '0'), COALESCE(m.credits, '0')
        FROM gl_accounts a LEFT JOIN moved m ON m.account_id = a.id
        WHERE a.is_posting = 1 AND a.status = 'active' AND a.account_type IN ('revenue', 'expense')
        ORDER BY a.account_number)";
    IncomeStatement out{.start_date = start_date, .end_date = end_date};
    VELMORA_TRY(Statement st, prepare_with(conn, sql, start_date, end_date));
    for (;;) {
        VELMORA_TRY(bool has_row, st.step());
        if (!has_row) break;
        VELMORA_TRY(Decimal debits, parse_gl_decimal_column(st, 5));
        VELMORA_TRY(Decimal credits, parse_gl_decimal_column(st, 6));
        VELMORA_TRY(GlAccountType type, account_type_column(st, 3));
        auto amount = core::signed_balance_change(type, debits, credits);
        if (!amount) return overflow("gl_journal_entry_lines", "debit_amount");
        // Accounts without movement, or whose debits and credits cancel out, are left out of the
        // lists. The period close depends on it: a zero amount would give a line with neither side
        // positive, which the draft insert refuses.
        if (amount->is_zero()) continue;
        core::StatementLine line{.amount = *amount};
        VELMORA_TRY(line.account_id, parse_gl_uuid_column(st, 0));
        VELMORA_TRY(line.account_number, st.get_text(1));
        VELMORA_TRY(line.account_name, st.get_text(2));
        if (!st.column_is_null(4)) {
            VELMORA_TRY(line.account_sub_type,
                        enum_column(st, 4, core::parse_gl_account_sub_type, kUnknownVariantText, false));
        }
        const bool revenue = type == GlAccountType::Revenue;
        // A reference, so the checked sum below is written straight into the statement's own
        // total. The type can only be revenue or expense because the query admits no other.
        Decimal& total = revenue ? out.total_revenue : out.total_expenses;
        auto sum = total.checked_add(line.amount);
        if (!sum) return overflow("gl_journal_entry_lines", revenue ? "credit_amount" : "debit_amount");
        total = *sum;
        (revenue ? out.revenue : out.expenses).push_back(std::move(line));
    }
    // Revenue of 500 and expenses of 200 give 300; expenses of 700 give -200, a loss. The close
    // reads the sign to choose the side of the retained earnings line.
    auto net = out.total_revenue.checked_sub(out.total_expenses);
    if (!net) return overflow("gl_journal_entry_lines", "credit_amount");
    out.net_income = *net;
    return out;
}

namespace {

// Checks the entry, then stores it as a draft with its lines; the new id. A refused entry stores
// nothing: the checks come before the first insert.
SqlResult<Uuid> insert_journal_entry_draft(Connection& c, const CreateJournalEntry& input) {
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    // The number is drawn before anything is checked, so a refused entry uses up the one generated
    // for it and the next attempt gets another.
    const std::string number = core::new_journal_entry_number(Timestamp::now());

    VELMORA_TRY(std::optional<GlPeriod> period, get_period_for_date_on(c, input.entry_date));
    if (!period) return validation("No period found for date " + input.entry_date.to_string());
    // Future, closed and locked periods are all refused, not just closed ones. This is why a
    // closing entry has to be written before its period's status changes.
    if (period->status != GlPeriodStatus::Open) return validation("Period is not open for posting");

    // The totals are added with overflow checks before anything is stored, since they go into the
    // entry row, which is inserted ahead of its lines.
    Decimal debits;
    Decimal credits;
    for (const CreateJournalLine& line : input.lines) {
        auto d = debits.checked_add(line.debit_amount);
        if (!d) return overflow("gl_journal_entries", "total_debits");
        auto k = credits.checked_add(line.credit_amount);
        if (!k) return overflow("gl_journal_entries", "total_credits");
        debits = *d;
        credits = *k;
    }
    // Unequal sums do not refuse the draft. Debits of 100 against credits of 90 are stored with
    // the flag off, and such an entry cannot be posted.
    const bool balanced = debits == credits;
    for (const CreateJournalLine& line : input.lines) {
        // A line with both sides set, or with neither, is refused. Because of this a reversal can
        // swap the two amounts of a stored line and still have a valid one.
        if (!core::is_one_sided(line.debit_amount, line.credit_amount)) {
            return validation("Each journal line must have either a positive debit or a positive credit");
        }
    }

    // The entry row goes in before its lines, which refer to it by id. Its period is the one found
    // for the entry date, not one the caller names, and its status starts as draft whatever
    // auto_post says; posting is a separate step.
    VELMORA_CHECK(run_with(c, R"(
        INSERT INTO gl_journal_entries (id, entry_number, entry_date, period_id, entry_type, source,
                                        source_document_type, source_document_id, description, total_debits,
                                        total_credits, is_balanced, status, created_at, updated_at)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15))",
                           id, number, input.entry_date, period->id,
                           core::journal_entry_type_text(input.entry_type.value_or(core::JournalEntryType::Standard)),
                           core::journal_entry_source_text(core::JournalEntrySource::Manual),
                           input.source_document_type, input.source_document_id, input.description, debits, credits,
                           balanced, core::journal_entry_status_text(JournalEntryStatus::Draft), now, now));
    std::int64_t line_number = 0;
    for (const CreateJournalLine& line : input.lines) {
        ++line_number;
        // The look-up confirms that the account exists and supplies the number, name and currency
        // stored on the line. An unknown account fails here, when the entry row and perhaps
        // earlier lines are already inserted, so the caller's transaction must be the one that
        // discards them.
        VELMORA_TRY(GlAccount account, query_gl_account(c, kAccountById, line.account_id.to_string()));
        VELMORA_CHECK(run_with(c, R"(
            INSERT INTO gl_journal_entry_lines (id, journal_entry_id, line_number, account_id, account_number,
                                                account_name, description, debit_amount, credit_amount, currency,
                                                reference_type, reference_id, created_at)
            VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13))",
                               Uuid::new_v4(), id, line_number, line.account_id, account.account_number, account.name,
                               line.description, line.debit_amount, line.credit_amount, account.currency,
                               line.reference_type, line.reference_id, now));
    }
    return id;
}

// Draft, at least one line, every line one-sided, the line sums equal to the stored totals and to
// each other. The stored is_balanced flag is not trusted.
SqlResult<bool> is_postable(const JournalEntry& e) {
    // The test for empty lines is needed on its own: with no lines both sums are 0, equal to each
    // other and to the stored totals, and the last comparison would let the entry through.
    if (e.status != JournalEntryStatus::Draft || e.lines.empty()) return false;
    Decimal debits;
    Decimal credits;
    for (const JournalEntryLine& l : e.lines) {
        if (!core::is_one_sided(l.debit_amount, l.credit_amount)) return false;
        auto d = debits.checked_add(l.debit_amount);
        if (!d) return overflow("gl_journal_entry_lines", "debit_amount");
        auto k = credits.checked_add(l.credit_amount);
        if (!k) return overflow("gl_journal_entry_lines", "credit_amount");
        debits = *d;
        credits = *k;
    }
    // Three equalities are needed. Lines of 90 and 90 under stored totals of 100 and 100 balance
    // among themselves but no longer match the entry, so they are refused.
    return debits == e.total_debits && credits == e.total_credits && debits == credits;
}

// Returned when a guarded status update changes no row although the entry was just read in the
// required status. Failing here makes the transaction drop the balance changes made before it.
std::unexpected<SqliteFailure> modified_concurrently() {
    return unexpected_error(CommerceError::conflict("Journal entry was modified concurrently"));
}

}  // namespace

// The caller owns the transaction. Balances are changed line by line before the status is set, so
// a failure on the third line leaves two changed accounts behind unless everything is rolled back
// together. Callers that create and post in one go, such as the reversal, the period close and the
// revaluation, reach it through create_journal_entry_in_tx.
SqlResult<JournalEntry> post_journal_entry_in_tx(Connection& conn, const Uuid& id, std::string_view posted_by,
                                                 Timestamp posted_at) {
    VELMORA_TRY(JournalEntry entry, load_journal_entry_for_update(conn, id));
    VELMORA_TRY(bool postable, is_postable(entry));
    if (!postable) return validation("Entry cannot be posted - must be draft and balanced");
    for (const JournalEntryLine& l : entry.lines) {
        VELMORA_CHECK(apply_line_to_account_balance(conn, l.account_id, l.debit_amount, l.credit_amount));
    }
    // The condition on the draft status keeps one entry from being posted twice, which would add
    // its amounts to the accounts a second time. The row count shows whether the condition held.
    VELMORA_TRY(std::int64_t changed,
                run_with(conn, "UPDATE gl_journal_entries SET status = 'posted', posted_at = ?1, posted_by = ?2\n"
                               "WHERE id = ?3 AND status = 'draft'",
                         posted_at, posted_by, id));
    if (changed == 0) return modified_concurrently();
    // Read back after the update, so the returned entry carries the stored status, time and poster
    // instead of the draft values loaded above.
    return load_journal_entry_for_update(conn, id);
}

// Creates and, if asked, posts within the caller's transaction, so a refused posting also removes
// the draft. The repository's create_journal_entry differs: it commits the draft first and posts
// in a second transaction.
SqlResult<JournalEntry> create_journal_entry_in_tx(Connection& conn, const CreateJournalEntry& input) {
    VELMORA_TRY(Uuid id, insert_journal_entry_draft(conn, input));
    VELMORA_TRY(JournalEntry draft, load_journal_entry_for_update(conn, id));
    // An unbalanced entry with auto_post set is returned as a draft without an error, so a caller
    // that needs a posted entry has to look at the status. An entry without lines counts as
    // balanced here, 0 against 0, and is then refused by the posting.
    if (input.auto_post.value_or(false) && draft.is_balanced) {
        return post_journal_entry_in_tx(conn, id, core::kSystemPoster, Timestamp::now());
    }
    return draft;
}

// ---- Accounts ----------------------------------------------------------------------------------

namespace {

// Inserts the account on the caller's connection and reads it back.
SqlResult<GlAccount> insert_account(Connection& c, const CreateGlAccount& input) {
    // Runs on a given connection because initialize_chart_of_accounts has to check for the number
    // and insert in the same transaction. The id and time are made here, so an attempt that is run
    // again gets new ones.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    // Stays unset when the caller gives no sub-type, which stores NULL, the value
    // map_gl_account_row reads back as no sub-type.
    std::optional<std::string_view> sub_type;
    if (input.account_sub_type) sub_type = core::gl_account_sub_type_text(*input.account_sub_type);
    // The normal balance is derived from the account type and not taken from the caller, so the
    // two agree when the account is created. Unless told otherwise an account is a posting
    // account, not a header, in USD. It starts active with a balance of 0; there is no opening
    // balance, so later amounts arrive through journal entries.
    VELMORA_CHECK(run_with(c, R"(
        INSERT INTO gl_accounts (id, account_number, name, description, account_type, account_sub_type,
                                 parent_account_id, is_header, is_posting, normal_balance, currency, status,
                                 current_balance, created_at, updated_at)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15))",
                           id, input.account_number, input.name, input.description,
                           core::gl_account_type_text(input.account_type), sub_type, input.parent_account_id,
                           input.is_header.value_or(false), input.is_posting.value_or(true),
                           core::normal_balance_text(core::normal_balance_for(input.account_type)),
                           input.currency.value_or(core::CurrencyCode::literal("USD")),
                           core::gl_account_status_text(GlAccountStatus::Active), std::string_view("0"), now, now));
    return require_row(get_account_on(c, id));
}

}  // namespace

Result<GlAccount> GeneralLedgerRepository::create_account(const CreateGlAccount& input) const {
    return write_transaction(pool_, [&](Connection& c) { return insert_account(c, input); });
}

Result<std::optional<GlAccount>> GeneralLedgerRepository::get_account(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return get_account_on(c, id); });
}

// Number and id look-ups share the same reader, so an unknown number also gives none and not a
// failure.
Result<std::optional<GlAccount>> GeneralLedgerRepository::get_account_by_number(std::string_view number) const {
    return plain_read(pool_, [&](Connection& c) {
        return select_first(c, kAccountByNumber, SqlParams{std::string(number)}, map_gl_account_row);
    });
}

Result<GlAccount> GeneralLedgerRepository::update_account(const Uuid& id, const core::UpdateGlAccount& input) const {
    // Accounts carry no updated_at, and an update without fields writes nothing.
    PartialUpdate update = PartialUpdate::without_timestamp("gl_accounts");
    // Only fields that are given become assignments, so an unset field keeps its stored value and
    // cannot be used to clear it. Type, currency and balance are not among the fields: they fix
    // how past postings were signed and what they add up to.
    if (input.name) update.set("name = ?", *input.name);
    if (input.description) update.set("description = ?", *input.description);
    if (input.parent_account_id) update.set("parent_account_id = ?", input.parent_account_id->to_string());
    if (input.status) update.set("status = ?", std::string(core::gl_account_status_text(*input.status)));
    // The id's placeholder comes after the assignments in the statement, so this call has to
    // follow the last set; otherwise values and placeholders would no longer line up.
    update.where_id(id);
    return required(write_transaction(pool_, [&](Connection& c) -> SqlResult<std::optional<GlAccount>> {
        if (update.has_assignments()) {
            VELMORA_TRY(Statement st, c.prepare(update.sql()));
            VELMORA_CHECK(st.bind_all(update.params()));
            VELMORA_CHECK(st.run());
        }
        // The read-back also detects an unknown id: the update then touches no row, this returns
        // none, and required turns it into NotFound. The same holds for an update without fields.
        return get_account_on(c, id);
    }));
}

Result<std::vector<GlAccount>> GeneralLedgerRepository::list_accounts(const GlAccountFilter& filter) const {
    return plain_read(pool_, [&](Connection& c) { return list_accounts_on(c, filter); });
}

Result<std::vector<GlAccount>> GeneralLedgerRepository::list_all_accounts() const { return list_accounts({}); }

// The count and the delete are one transaction: a line posted between them would otherwise meet
// the foreign key instead of the refusal.
Result<void> GeneralLedgerRepository::delete_account(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        VELMORA_TRY(Statement st,
                    prepare_with(c, "SELECT COUNT(*) FROM gl_journal_entry_lines WHERE account_id = ?1", id));
        VELMORA_TRY(bool has_row, st.step());
        // Lines of drafts and voided entries count as well, because the query does not look at the
        // entry's status. An account once used in a draft can therefore not be deleted while that
        // line exists.
        if (has_row && st.column_int64(0) > 0) {
            return validation("Cannot delete account with existing transactions");
        }
        // The count was stepped to its row but not to its end, so the statement is still active.
        // Resetting it ends the read before the delete runs on the same connection.
        st.reset();
        // An id that matches no account deletes nothing and still counts as success, so deleting
        // twice gives the same answer as deleting once.
        VELMORA_CHECK(run_with(c, "DELETE FROM gl_accounts WHERE id = ?1", id));
        return {};
    });
}

// Each entry's look-up and creation are one write transaction, so a call beside another leaves an
// account the other created alone instead of failing on its number; each entry still commits on
// its own.
Result<std::vector<GlAccount>> GeneralLedgerRepository::initialize_chart_of_accounts() const {
    // Holds only the accounts this call added. On an empty ledger that is the whole chart; a
    // second call finds each number taken and returns an empty list.
    std::vector<GlAccount> created;
    for (const CreateGlAccount& entry : core::default_chart_of_accounts()) {
        // A failure part-way returns the error, while the accounts committed before it stay.
        // Calling again is enough to finish, because those are found by number and skipped.
        VELMORA_TRY(std::optional<GlAccount> account,
                    write_transaction(pool_, [&](Connection& c) -> SqlResult<std::optional<GlAccount>> {
                        VELMORA_TRY(std::optional<GlAccount> existing,
                                    select_first(c, kAccountByNumber, SqlParams{entry.account_number},
                                                 map_gl_account_row));
                        if (existing) return std::optional<GlAccount>();
                        return insert_account(c, entry);
                    }));
        if (account) created.push_back(std::move(*account));
    }
    return created;
}

// ---- Periods -----------------------------------------------------------------------------------

Result<GlPeriod> GeneralLedgerRepository::create_period(const core::CreateGlPeriod& input) const {
    // Id and time are taken outside the transaction, so if the callback is run again it inserts
    // the same row values.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<GlPeriod> {
        // A new period starts as future and accepts no entries until open_period has run. Its
        // dates are stored as given: this insert does not compare them with other periods, which
        // is why the look-up by date has a rule for overlaps.
        VELMORA_CHECK(run_with(c, R"(
            INSERT INTO gl_periods (id, period_name, fiscal_year, period_number, start_date, end_date, status,
                                    created_at, updated_at)
            VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9))",
                               id, input.period_name, std::int64_t{input.fiscal_year},
                               std::int64_t{input.period_number}, input.start_date, input.end_date,
                               core::gl_period_status_text(GlPeriodStatus::Future), now, now));
        return require_row(get_period_on(c, id));
    });
}

Result<std::optional<GlPeriod>> GeneralLedgerRepository::get_period(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return get_period_on(c, id); });
}

Result<std::optional<GlPeriod>> GeneralLedgerRepository::get_current_period() const {
    return plain_read(pool_,
                      [&](Connection& c) { return select_first(c, kCurrentPeriod, SqlParams{}, map_period_row); });
}

Result<std::optional<GlPeriod>> GeneralLedgerRepository::get_period_for_date(Date date) const {
    return plain_read(pool_, [&](Connection& c) { return get_period_for_date_on(c, date); });
}

Result<std::vector<GlPeriod>> GeneralLedgerRepository::list_periods(const core::GlPeriodFilter& filter) const {
    // Fiscal year and status are optional and are combined with AND. The newest year comes first
    // and, within it, the highest period number.
    std::string sql(kPeriodColumns);
    sql += " WHERE 1=1";
    SqlParams params;
    if (filter.fiscal_year) {
        sql += " AND fiscal_year = ?";
        params.emplace_back(std::int64_t{*filter.fiscal_year});
    }
    append_word(sql, params, " AND status = ?", filter.status, core::gl_period_status_text);
    sql += " ORDER BY fiscal_year DESC, period_number DESC";
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) { return select_rows(c, sql, params, map_period_row); });
}

namespace {

// One guarded status statement and the period as it then reads, in one write transaction; a guard
// that misses changes nothing.
template <class... Args>
Result<GlPeriod> period_transition(const ConnectionPool& pool, const Uuid& id, std::string_view sql,
                                   const Args&... args) {
    // A guard that misses is not an error: opening a closed period returns it, still closed.
    // Callers that need to know whether the change took place have to compare the returned status.
    // An unknown id is different and ends as NotFound.
    return required(write_transaction(pool, [&](Connection& c) -> SqlResult<std::optional<GlPeriod>> {
        // The arguments bind to ?1, ?2 and so on in the order given, so each caller has to list
        // them in the order its own statement numbers them. The changed-row count is dropped on
        // purpose of the rule above: the period read next gives the answer.
        VELMORA_CHECK(run_with(c, sql, args...));
        return get_period_on(c, id);
    }));
}

// Shared by close_period and close_period_with_entries, so both leave the same stamps. It binds
// the time, the name and the period id, in that order.
constexpr std::string_view kClosePeriod =
    "UPDATE gl_periods SET status = 'closed', closed_at = ?1, closed_by = ?2 WHERE id = ?3 AND status = 'open'";

}  // namespace

// The period states form a short path: future to open, open to closed, closed to locked, with
// reopen_period as the one way back from closed. None of these methods moves a period out of
// locked.
Result<GlPeriod> GeneralLedgerRepository::open_period(const Uuid& id) const {
    return period_transition(pool_, id, "UPDATE gl_periods SET status = 'open' WHERE id = ?1 AND status = 'future'",
                             id);
}

// Changes the status and its stamps only; no entry is booked, so revenue and expense balances stay
// as they are. close_period_with_entries is the variant that moves them to retained earnings.
Result<GlPeriod> GeneralLedgerRepository::close_period(const Uuid& id, std::string_view closed_by) const {
    return period_transition(pool_, id, kClosePeriod, Timestamp::now(), closed_by, id);
}

// Locking works from closed only, so an open period has to be closed first. The closed stamps stay
// in place beside the new locked ones.
Result<GlPeriod> GeneralLedgerRepository::lock_period(const Uuid& id, std::string_view locked_by) const {
    return period_transition(
        pool_, id,
        "UPDATE gl_periods SET status = 'locked', locked_at = ?1, locked_by = ?2 WHERE id = ?3 AND status = 'closed'",
        Timestamp::now(), locked_by, id);
}

// Clears the closing stamps so that an open period does not carry a closing time. Entries booked
// by a close are left alone; a later close_period_with_entries adds them to the period's activity
// and so closes only what came after.
Result<GlPeriod> GeneralLedgerRepository::reopen_period(const Uuid& id) const {
    return period_transition(
        pool_, id,
        "UPDATE gl_periods SET status = 'open', closed_at = NULL, closed_by = NULL WHERE id = ?1 AND status = 'closed'",
        id);
}

// ---- Journal entries ---------------------------------------------------------------------------

Result<JournalEntry> GeneralLedgerRepository::create_journal_entry(const CreateJournalEntry& input) const {
    // The draft is committed by itself before posting is considered. Compare
    // create_journal_entry_in_tx, where both steps share one transaction.
    VELMORA_TRY(JournalEntry draft, immediate_write(pool_, [&](Connection& c) -> SqlResult<JournalEntry> {
                    VELMORA_TRY(Uuid id, insert_journal_entry_draft(c, input));
                    return load_journal_entry_for_update(c, id);
                }));
    if (input.auto_post.value_or(false) && draft.is_balanced) {
        // If the posting is refused, the caller gets the error while the committed draft remains
        // stored and can be posted later by its id.
        return post_journal_entry(draft.id, core::kSystemPoster);
    }
    return draft;
}

Result<std::optional<JournalEntry>> GeneralLedgerRepository::get_journal_entry(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return get_journal_entry_on(c, id); });
}

Result<std::optional<JournalEntry>> GeneralLedgerRepository::get_journal_entry_by_number(
    std::string_view number) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::optional<JournalEntry>> {
        // Finds the id first and then loads through get_journal_entry_on, so an entry found by
        // number has its lines just like one found by id. Both reads use the same connection.
        VELMORA_TRY(std::optional<std::string> text,
                    select_first(c, "SELECT id FROM gl_journal_entries WHERE entry_number = ?1",
                                 SqlParams{std::string(number)},
                                 [](const Statement& row) { return row.get_text(0); }));
        if (!text) return std::optional<JournalEntry>();
        auto id = Uuid::parse(*text);
        // The id was read as plain text, so a malformed one is reported here by column name and
        // with the stored text, not as a conversion failure of a column position.
        if (!id) {
            return unexpected_error(CommerceError::database("Invalid UUID for gl_journal_entry.id: '" + *text +
                                                            "' - " + core::describe_uuid_error(id.error())));
        }
        return get_journal_entry_on(c, *id);
    });
}

Result<std::vector<JournalEntry>> GeneralLedgerRepository::list_journal_entries(
    const core::JournalEntryFilter& filter) const {
    std::string sql(kEntryColumns);
    sql += " WHERE 1=1";
    SqlParams params;
    append_uuid(sql, params, " AND period_id = ?", filter.period_id);
    append_word(sql, params, " AND entry_type = ?", filter.entry_type, core::journal_entry_type_text);
    append_word(sql, params, " AND source = ?", filter.source, core::journal_entry_source_text);
    append_word(sql, params, " AND status = ?", filter.status, core::journal_entry_status_text);
    append_date(sql, params, " AND entry_date >= ?", filter.from_date);
    append_date(sql, params, " AND entry_date <= ?", filter.to_date);
    append_text(sql, params, " AND source_document_type = ?", filter.source_document_type);
    append_uuid(sql, params, " AND source_document_id = ?", filter.source_document_id);
    // The account filter uses a subquery instead of a join, so an entry with two lines on the
    // account is listed once and paging counts entries, not lines.
    append_uuid(sql, params, " AND id IN (SELECT journal_entry_id FROM gl_journal_entry_lines WHERE account_id = ?)",
                filter.account_id);
    VELMORA_CHECK(append_search(sql, params, " AND (entry_number LIKE ? OR description LIKE ?)", filter.search));
    // Entry numbers break ties between entries of the same day, which gives pages a fixed order as
    // long as the numbers differ.
    sql += " ORDER BY entry_date DESC, entry_number DESC";
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<JournalEntry>> {
        VELMORA_TRY(std::vector<JournalEntry> entries, select_rows(c, sql, params, map_journal_entry_row));
        // One query per entry fetches its lines, after the entry query has been read to its end.
        // The cost grows with the page size, so a large limit means many small reads.
        for (JournalEntry& e : entries) {
            VELMORA_TRY(e.lines, get_journal_entry_lines_on(c, e.id));
        }
        return entries;
    });
}

Result<JournalEntry> GeneralLedgerRepository::post_journal_entry(const Uuid& id, std::string_view posted_by) const {
    // Taken once: a posting that needed retries keeps the time of its first attempt.
    const Timestamp posted_at = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) { return post_journal_entry_in_tx(c, id, posted_by, posted_at); });
}

Result<JournalEntry> GeneralLedgerRepository::void_journal_entry(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<JournalEntry> {
        // The entry is read inside the write transaction, so its status and lines are those the
        // rest of the callback works with.
        VELMORA_TRY(JournalEntry entry, load_journal_entry_for_update(c, id));
        if (entry.status != JournalEntryStatus::Posted) return validation("Entry cannot be voided - must be posted");
        for (const JournalEntryLine& l : entry.lines) {
            // Credit and debit are passed in exchanged places, which takes the posting back: a
            // debit-normal account raised from 100 to 130 by a debit of 30 returns to 100. No
            // counter-entry is written; reverse_journal_entry is the way that leaves one.
            VELMORA_CHECK(apply_line_to_account_balance(c, l.account_id, l.credit_amount, l.debit_amount));
        }
        // With its status set to voided, the entry no longer meets the 'posted' condition that the
        // income statement and the revaluation put on the lines they add up.
        VELMORA_TRY(std::int64_t changed,
                    run_with(c, "UPDATE gl_journal_entries SET status = 'voided' WHERE id = ?1 AND status = 'posted'",
                             id));
        if (changed == 0) return modified_concurrently();
        return load_journal_entry_for_update(c, id);
    });
}

Result<JournalEntry> GeneralLedgerRepository::reverse_journal_entry(const Uuid& id, Date reversal_date) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<JournalEntry> {
        VELMORA_TRY(JournalEntry entry, load_journal_entry_for_update(c, id));
        if (entry.status != JournalEntryStatus::Posted) return validation("Can only reverse posted entries");
        // Marking the original first makes a second reversal fail the status test. If the
        // counter-entry is then refused, for instance because the reversal date has no open
        // period, the transaction undoes this mark too.
        VELMORA_TRY(std::int64_t changed,
                    run_with(c, "UPDATE gl_journal_entries SET status = 'reversed' WHERE id = ?1 AND status = 'posted'",
                             id));
        if (changed == 0) return modified_concurrently();
        const std::string text = "Reversal of " + entry.entry_number;
        // The counter-entry is dated by the caller, so the period of the reversal date has to be
        // open, not that of the original. auto_post is set because the account balances change
        // only when the entry is posted.
        CreateJournalEntry reversal{.entry_date = reversal_date,
                                    .description = text,
                                    .entry_type = core::JournalEntryType::Reversing,
                                    .source_document_type = "reversal",
                                    .source_document_id = entry.id,
                                    .auto_post = true};
        // Each line is mirrored with its amounts exchanged: 100 debit on cash and 100 credit on
        // revenue become 100 credit on cash and 100 debit on revenue. The original was balanced,
        // so the mirror is too. References are carried over, which keeps revaluation lines
        // recognisable as such in the reversal.
        for (const JournalEntryLine& l : entry.lines) {
            reversal.lines.push_back(CreateJournalLine{.account_id = l.account_id,
                                                       .description = text,
                                                       .debit_amount = l.credit_amount,
                                                       .credit_amount = l.debit_amount,
                                                       .reference_type = l.reference_type,
                                                       .reference_id = l.reference_id});
        }
        VELMORA_TRY(JournalEntry created, create_journal_entry_in_tx(c, reversal));
        // The two entries are linked in both directions, which has to wait until the new entry has
        // an id: the original learns what reversed it, and the new one what it reverses.
        VELMORA_CHECK(run_with(c, "UPDATE gl_journal_entries SET reversing_entry_id = ?1 WHERE id = ?2", created.id,
                               entry.id));
        VELMORA_CHECK(run_with(c, "UPDATE gl_journal_entries SET reversed_entry_id = ?1 WHERE id = ?2", entry.id,
                               created.id));
        // Loaded again because the entry returned by the creation was read before the link was
        // written and lacks reversed_entry_id.
        return load_journal_entry_for_update(c, created.id);
    });
}

Result<std::vector<JournalEntryLine>> GeneralLedgerRepository::get_journal_entry_lines(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return get_journal_entry_lines_on(c, id); });
}

// ---- Auto-posting ------------------------------------------------------------------------------

Result<std::optional<AutoPostingConfig>> GeneralLedgerRepository::get_auto_posting_config() const {
    return plain_read(pool_, [&](Connection& c) { return get_auto_posting_config_on(c); });
}

Result<AutoPostingConfig> GeneralLedgerRepository::set_auto_posting_config(
    const core::SetAutoPostingConfig& input) const {
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    return required(immediate_write(pool_, [&](Connection& c) -> SqlResult<std::optional<AutoPostingConfig>> {
        // Switches off each earlier configuration, so the new row is the one active row after the
        // commit. The old rows stay stored. Both statements share a transaction, so no reader
        // finds the ledger without an active configuration in between.
        VELMORA_CHECK(run_with(c, "UPDATE gl_auto_posting_config SET is_active = 0"));
        // The numbers do not run parallel to the columns of the select: is_active is the literal
        // 1, ?12 and ?13 are the two times, and the flags and the FX account take ?14 to ?16. A
        // new argument has to be placed by this list.
        VELMORA_CHECK(run_with(c, R"(
            INSERT INTO gl_auto_posting_config (id, config_name, cash_account_id, accounts_receivable_account_id,
                                                inventory_account_id, accounts_payable_account_id,
                                                unearned_revenue_account_id, sales_revenue_account_id,
                                                shipping_revenue_account_id, cogs_account_id,
                                                bad_debt_expense_account_id, is_active, created_at, updated_at,
                                                auto_post_depreciation, auto_post_revenue_recognition,
                                                fx_gain_loss_account_id)
            VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 1, ?12, ?13, ?14, ?15, ?16))",
                               id, input.config_name, input.cash_account_id, input.accounts_receivable_account_id,
                               input.inventory_account_id, input.accounts_payable_account_id,
                               input.unearned_revenue_account_id, input.sales_revenue_account_id,
                               input.shipping_revenue_account_id, input.cogs_account_id,
                               input.bad_debt_expense_account_id, now, now, input.auto_post_depreciation,
                               input.auto_post_revenue_recognition, input.fx_gain_loss_account_id));
        // Read through the same query the postings use, so the caller sees the configuration that
        // will really apply.
        return get_auto_posting_config_on(c);
    }));
}

namespace {

// One side of a document's entry: the line's description and account.
struct PostingSide {
    // A view, filled with string literals by the callers below and copied into the journal line
    // before the entry is created.
    std::string_view description;
    Uuid account_id;
};

// How one kind of document reaches the ledger: its statement (amount, date and, for cost
// transactions, the type), the text of a date that does not read (empty: a row conversion
// failure of column 1), and the words of its entry.
struct DocumentPosting {
    // The statement must give the amount as column 0 and the date as column 1, and take the
    // document id as ?1. A third column is optional and becomes DocumentRow::kind.
    std::string_view sql;
    std::string_view invalid_date_text;
    std::string_view document_type;
    std::string_view description_prefix;
};

// The calendar date a stored instant was written in: the date in the offset the text carries.
SqlResult<Date> document_date(const Statement& row, std::string_view invalid_date_text) {
    // The whole text is first parsed as an instant to prove it valid, then its first ten
    // characters are taken as the day. An instant of 23:30 with offset -05:00 therefore stays on
    // its own day, although it is already the next day in UTC.
    VELMORA_TRY(std::string_view text, row.get_text_view(1));
    auto instant = core::parse_rfc3339(text);
    if (!instant) {
        const std::string_view reason = core::time_parse_error_message(instant.error());
        if (invalid_date_text.empty()) return std::unexpected(conversion(1, reason));
        return unexpected_error(CommerceError::database(std::string(invalid_date_text) + std::string(text) + ": " +
                                                        std::string(reason)));
    }
    auto local = core::parse_date(text.substr(0, 10));
    if (!local) return unexpected_error(CommerceError::database(std::string(invalid_date_text) + std::string(text)));
    return *local;
}

// Holds owned values copied from the row, so the statement and its connection can be released
// before the journal entry is created.
struct DocumentRow {
    Decimal amount;
    Date date;
    std::optional<std::string> kind;
};

// Turns one stored document into a posted two-line entry. The order is configuration, document,
// then entry, each in its own database access. The sides callback picks the two accounts, and the
// same amount goes on both, so the entry balances by construction. A document amount of zero is
// refused, since neither line would have a positive side.
template <class Sides>
Result<JournalEntry> post_document(const GeneralLedgerRepository& repo, const ConnectionPool& pool,
                                   const DocumentPosting& doc, const Uuid& id, bool needs_bad_debt, Sides sides) {
    VELMORA_TRY(std::optional<AutoPostingConfig> config, repo.get_auto_posting_config());
    if (!config) return std::unexpected(CommerceError::validation("Auto-posting not configured"));
    // Must come before the callback runs: the write-off callback opens this optional without
    // testing it.
    if (needs_bad_debt && !config->bad_debt_expense_account_id) {
        return std::unexpected(CommerceError::validation("Bad debt expense account not configured"));
    }
    VELMORA_TRY(DocumentRow row, plain_read(pool, [&](Connection& c) -> SqlResult<DocumentRow> {
                    VELMORA_TRY(Statement st, prepare_with(c, doc.sql, id));
                    VELMORA_TRY(bool has_row, st.step());
                    // An unknown document id ends here, before any entry is written.
                    if (!has_row) return std::unexpected(SqliteFailure::no_rows());
                    DocumentRow r;
                    VELMORA_TRY(r.amount, parse_gl_decimal_column(st, 0));
                    VELMORA_TRY(r.date, document_date(st, doc.invalid_date_text));
                    // Only the cost transaction statement selects a third column. Asking for the
                    // column count first keeps the other statements from reading a column they do
                    // not have.
                    if (st.column_count() > 2) {
                        VELMORA_TRY(r.kind, st.get_optional_text(2));
                    }
                    return r;
                }));
    const auto [debit, credit] = sides(*config, row.kind.value_or(""));
    const Decimal zero;
    // Goes through the public create_journal_entry, so the usual checks apply: the document's date
    // needs an open period and both accounts must exist. The document's type and id are stored on
    // the entry, which lets list_journal_entries find it by source document.
    return repo.create_journal_entry(CreateJournalEntry{
        .entry_date = row.date,
        .description = std::string(doc.description_prefix) + id.to_string(),
        .entry_type = core::JournalEntryType::Standard,
        .source_document_type = std::string(doc.document_type),
        .source_document_id = id,
        .auto_post = true,
        .lines = {CreateJournalLine{.account_id = debit.account_id,
                                    .description = std::string(debit.description),
                                    .debit_amount = row.amount,
                                    .credit_amount = zero},
                  CreateJournalLine{.account_id = credit.account_id,
                                    .description = std::string(credit.description),
                                    .debit_amount = zero,
                                    .credit_amount = row.amount}}});
}

using Sides = std::pair<PostingSide, PostingSide>;

}  // namespace

// An invoice of 120 debits receivables and credits sales revenue with 120. auto_post_payment later
// credits receivables, so an invoice and its full payment leave that account where it was.
Result<JournalEntry> GeneralLedgerRepository::auto_post_invoice(const Uuid& invoice_id) const {
    return post_document(*this, pool_,
                         {"SELECT total, invoice_date FROM invoices WHERE id = ?1", "invalid invoice_date ", "invoice",
                          "Invoice "},
                         invoice_id, false, [](const AutoPostingConfig& c, const std::string&) {
                             return Sides{{"Accounts Receivable", c.accounts_receivable_account_id},
                                          {"Sales Revenue", c.sales_revenue_account_id}};
                         });
}

// The day of payment counts, and the creation time stands in for it when paid_at is NULL. So a
// payment without a paid_at still gets an entry date.
Result<JournalEntry> GeneralLedgerRepository::auto_post_payment(const Uuid& payment_id) const {
    return post_document(*this, pool_,
                         {"SELECT amount, COALESCE(paid_at, created_at) FROM payments WHERE id = ?1",
                          "invalid payment date ", "payment", "Payment "},
                         payment_id, false, [](const AutoPostingConfig& c, const std::string&) {
                             return Sides{{"Cash", c.cash_account_id},
                                          {"Accounts Receivable", c.accounts_receivable_account_id}};
                         });
}

// The bill raises what is owed to suppliers and auto_post_bill_payment lowers it again, so a bill
// paid in full nets to zero on accounts payable.
Result<JournalEntry> GeneralLedgerRepository::auto_post_bill(const Uuid& bill_id) const {
    return post_document(*this, pool_,
                         {"SELECT total_amount, bill_date FROM ap_bills WHERE id = ?1", "invalid bill_date ", "bill",
                          "Bill "},
                         bill_id, false, [](const AutoPostingConfig& c, const std::string&) {
                             return Sides{{"Inventory/Expense", c.inventory_account_id},
                                          {"Accounts Payable", c.accounts_payable_account_id}};
                         });
}

// Mirrors the credit made by auto_post_bill: payables are debited and cash is credited with the
// amount paid, which may be less than the bill.
Result<JournalEntry> GeneralLedgerRepository::auto_post_bill_payment(const Uuid& bill_payment_id) const {
    return post_document(*this, pool_,
                         {"SELECT amount, payment_date FROM ap_payments WHERE id = ?1", "invalid payment date ",
                          "bill_payment", "Bill Payment "},
                         bill_payment_id, false, [](const AutoPostingConfig& c, const std::string&) {
                             return Sides{{"Accounts Payable", c.accounts_payable_account_id},
                                          {"Cash", c.cash_account_id}};
                         });
}

// The transaction type picks the direction. A sale costing 40 debits COGS and credits inventory
// with 40; another type, such as a receipt, debits inventory and credits COGS. This is the one
// posting whose sides depend on the document's data.
Result<JournalEntry> GeneralLedgerRepository::auto_post_cost_transaction(const Uuid& cost_transaction_id) const {
    return post_document(*this, pool_,
                         {"SELECT total_cost, created_at, transaction_type FROM cost_transactions WHERE id = ?1",
                          "invalid created_at ", "cost_transaction", "Inventory Cost "},
                         cost_transaction_id, false, [](const AutoPostingConfig& c, const std::string& type) {
                             // Compared byte for byte: only these two words move goods out of stock.
                             if (type == "sale" || type == "issue") {
                                 return Sides{{"COGS", c.cogs_account_id}, {"Inventory", c.inventory_account_id}};
                             }
                             return Sides{{"Inventory", c.inventory_account_id}, {"COGS", c.cogs_account_id}};
                         });
}

// Passing true asks post_document to refuse the posting when no bad debt account is configured,
// which is the condition for opening the optional in the callback.
Result<JournalEntry> GeneralLedgerRepository::auto_post_write_off(const Uuid& write_off_id) const {
    return post_document(*this, pool_,
                         {"SELECT amount, write_off_date FROM ar_write_offs WHERE id = ?1", "", "write_off",
                          "Write-off "},
                         write_off_id, true, [](const AutoPostingConfig& c, const std::string&) {
                             return Sides{{"Bad Debt Expense", *c.bad_debt_expense_account_id},
                                          {"Accounts Receivable", c.accounts_receivable_account_id}};
                         });
}

// ---- Statements --------------------------------------------------------------------------------

Result<core::TrialBalance> GeneralLedgerRepository::get_trial_balance(Date as_of_date) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<core::TrialBalance> {
        core::TrialBalance out{.as_of_date = as_of_date};
        VELMORA_TRY(Statement st, c.prepare_cached(R"(
            SELECT id, account_number, name, account_type, normal_balance, current_balance FROM gl_accounts
            WHERE is_posting = 1 AND status = 'active' ORDER BY account_number)"));
        for (;;) {
            VELMORA_TRY(bool has_row, st.step());
            if (!has_row) break;
            core::TrialBalanceLine line;
            VELMORA_TRY(Decimal balance, parse_gl_decimal_column(st, 5));
            // The stored normal_balance picks the side, not the sign of the amount. A debit-normal
            // account at -50 is shown as a debit balance of -50, not as a credit of 50.
            VELMORA_TRY(core::NormalBalance normal,
                        enum_column(std::as_const(st), 4, core::parse_normal_balance, kUnknownVariantText, false));
            VELMORA_TRY(line.account_id, parse_gl_uuid_column(st, 0));
            VELMORA_TRY(line.account_number, st.get_text(1));
            VELMORA_TRY(line.account_name, st.get_text(2));
            VELMORA_TRY(line.account_type, account_type_column(st, 3));
            (normal == core::NormalBalance::Credit ? line.credit_balance : line.debit_balance) = balance;
            // One of the two sides has just been set and the other still holds its initial zero,
            // so both totals can be added without asking which side it was.
            auto debits = out.total_debits.checked_add(line.debit_balance);
            if (!debits) return overflow("gl_accounts", "current_balance");
            auto credits = out.total_credits.checked_add(line.credit_balance);
            if (!credits) return overflow("gl_accounts", "current_balance");
            out.total_debits = *debits;
            out.total_credits = *credits;
            out.lines.push_back(std::move(line));
        }
        // Exact decimal equality with no tolerance: a difference of 0.01 makes the trial balance
        // unbalanced.
        out.is_balanced = out.total_debits == out.total_credits;
        return out;
    });
}

Result<core::BalanceSheet> GeneralLedgerRepository::get_balance_sheet(Date as_of_date) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<core::BalanceSheet> {
        core::BalanceSheet out{.as_of_date = as_of_date};
        VELMORA_TRY(Statement st, c.prepare_cached(R"(
            SELECT id, account_number, name, account_type, account_sub_type, current_balance, normal_balance
            FROM gl_accounts
            WHERE is_posting = 1 AND status = 'active' AND account_type IN ('asset', 'liability', 'equity')
            ORDER BY account_number)"));
        for (;;) {
            VELMORA_TRY(bool has_row, st.step());
            if (!has_row) break;
            core::StatementLine line;
            VELMORA_TRY(line.amount, parse_gl_decimal_column(st, 5));
            // Only validates. The word is not used in the balance sheet, but an account with an
            // unknown normal balance stops the report here just as it stops the trial balance.
            VELMORA_CHECK(enum_column(std::as_const(st), 6, core::parse_normal_balance, kUnknownVariantText, false));
            VELMORA_TRY(line.account_id, parse_gl_uuid_column(st, 0));
            VELMORA_TRY(line.account_number, st.get_text(1));
            VELMORA_TRY(line.account_name, st.get_text(2));
            VELMORA_TRY(GlAccountType type, account_type_column(st, 3));
            if (!st.column_is_null(4)) {
                VELMORA_TRY(line.account_sub_type, enum_column(std::as_const(st), 4, core::parse_gl_account_sub_type,
                                                               kUnknownVariantText, false));
            }
            // std::tie builds a pair of references, so list and total are names for the matching
            // members of the result and the writes below land there. The last case can stand for
            // equity without a test because the query admits three types only.
            auto [list, total] = type == GlAccountType::Asset       ? std::tie(out.assets, out.total_assets)
                                  : type == GlAccountType::Liability ? std::tie(out.liabilities, out.total_liabilities)
                                                                     : std::tie(out.equity, out.total_equity);
            auto sum = total.checked_add(line.amount);
            if (!sum) return overflow("gl_accounts", "current_balance");
            total = *sum;
            list.push_back(std::move(line));
        }
        return out;
    });
}

Result<IncomeStatement> GeneralLedgerRepository::get_income_statement(Date start_date, Date end_date) const {
    return plain_read(pool_, [&](Connection& c) { return get_income_statement_on(c, start_date, end_date); });
}

Result<std::optional<Decimal>> GeneralLedgerRepository::get_account_balance(const Uuid& account_id) const {
    VELMORA_TRY(std::optional<GlAccount> account, get_account(account_id));
    // An unknown account gives none, which keeps it apart from an existing account whose balance
    // is zero.
    if (!account) return std::optional<Decimal>();
    return std::optional<Decimal>(account->current_balance);
}

Result<std::vector<JournalEntryLine>> GeneralLedgerRepository::get_account_ledger(
    const Uuid& account_id, const core::JournalEntryFilter& filter) const {
    // The join supplies the entry's date and status for filtering and sorting. The column names
    // need their prefix because both tables have an id, a description and a created_at. Without a
    // status in the filter, lines of drafts and voided entries are listed as well.
    std::string sql = R"(
        SELECT l.id, l.journal_entry_id, l.line_number, l.account_id, l.account_number, l.account_name,
               l.description, l.debit_amount, l.credit_amount, l.currency, l.reference_type, l.reference_id,
               l.created_at
        FROM gl_journal_entry_lines l JOIN gl_journal_entries je ON je.id = l.journal_entry_id
        WHERE l.account_id = ?)";
    SqlParams params{account_id.to_string()};
    append_word(sql, params, " AND je.status = ?", filter.status, core::journal_entry_status_text);
    append_date(sql, params, " AND je.entry_date >= ?", filter.from_date);
    append_date(sql, params, " AND je.entry_date <= ?", filter.to_date);
    // Newest entries come first, and within a day the lines are sorted by their number inside the
    // entry.
    sql += " ORDER BY je.entry_date DESC, l.line_number";
    if (filter.limit) sql += " LIMIT " + std::to_string(*filter.limit);
    return plain_read(pool_, [&](Connection& c) { return select_rows(c, sql, params, map_journal_entry_line_row); });
}

// ---- Period close ------------------------------------------------------------------------------

namespace {

// The revaluation reads only the stored base currency, from whichever settings row comes first,
// so that a bad value elsewhere in the settings cannot stop it and a bad code is named as such.
SqlResult<core::Currency> revaluation_base_currency(Connection& c) {
    VELMORA_TRY(std::optional<std::string> text,
                select_first(c, "SELECT base_currency FROM store_currency_settings LIMIT 1", SqlParams{},
                             [](const Statement& row) { return row.get_text(0); }));
    // A store without a settings row is revalued in US dollars. A row with a code that cannot be
    // read is an error instead, since falling back there would revalue into the wrong currency.
    if (!text) return core::Currency::Usd;
    auto parsed = core::parse_currency(*text);
    if (!parsed) {
        return unexpected_error(
            CommerceError::database("Invalid store base currency " + *text + ": " + parsed.error()));
    }
    return *parsed;
}

// The share of each foreign-currency revenue or expense account's activity in the range that
// revaluations booked (its lines of the reference type fx_revaluation), signed as the income
// statement signs the account, by account id. The revaluation leaves those lines out of an
// account's foreign balance, so a close that took them off on an ordinary line would leave a
// foreign balance of minus that share behind, which the next revaluation books as a gain or loss
// that never happened. The base currency is read only when some such line exists.
using RevaluationShares = std::map<std::string, Decimal>;

// Used by the period close with the same range as its income statement, so each share is a part of
// the amount shown there and can be subtracted from it.
SqlResult<RevaluationShares> revaluation_shares_on(Connection& c, Date start_date, Date end_date) {
    // Account type and currency are selected without being grouped. That is well defined here
    // because each group is one account, which has one type and one currency.
    constexpr std::string_view sql = R"(
        SELECT l.account_id, a.account_type, a.currency, decimal_sum(l.debit_amount), decimal_sum(l.credit_amount)
        FROM gl_journal_entries je JOIN gl_journal_entry_lines l ON l.journal_entry_id = je.id
             JOIN gl_accounts a ON a.id = l.account_id
        WHERE je.status = 'posted' AND je.entry_date >= ?1 AND je.entry_date <= ?2 AND l.reference_type = ?3
              AND a.account_type IN ('revenue', 'expense')
        GROUP BY l.account_id)";
    RevaluationShares out;
    std::optional<core::Currency> base;
    VELMORA_TRY(Statement st, prepare_with(c, sql, start_date, end_date, core::kFxRevaluationReference));
    for (;;) {
        VELMORA_TRY(bool has_row, st.step());
        if (!has_row) break;
        // Read at most once, on the first row found. A ledger without revaluation lines in the
        // range never touches the settings, so a bad base currency cannot block its close.
        if (!base) {
            VELMORA_TRY(base, revaluation_base_currency(c));
        }
        VELMORA_TRY(std::string currency, st.get_text(2));
        auto code = primitives::parse_currency_code(currency);
        // An account in the base currency has no foreign balance to protect and is closed on one
        // plain line. A currency text that does not parse is not skipped; it is treated as
        // foreign.
        if (code && code->as_str() == core::currency_code(*base)) continue;
        VELMORA_TRY(GlAccountType type, account_type_column(st, 1));
        VELMORA_TRY(Decimal debits, parse_gl_decimal_column(st, 3));
        VELMORA_TRY(Decimal credits, parse_gl_decimal_column(st, 4));
        auto share = core::signed_balance_change(type, debits, credits);
        if (!share) return overflow("gl_journal_entry_lines", "debit_amount");
        VELMORA_TRY(std::string id, st.get_text(0));
        out.emplace(std::move(id), *share);
    }
    return out;
}

}  // namespace

Result<JournalEntry> GeneralLedgerRepository::close_period_with_entries(const Uuid& period_id,
                                                                        std::string_view closed_by) const {
    const Timestamp now = Timestamp::now();
    // Measuring the income, writing the closing entry and changing the status form one
    // transaction. An entry posted to the period in between would otherwise be missing from the
    // closing amounts.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<JournalEntry> {
        VELMORA_TRY(GlPeriod period, require_row(get_period_on(c, period_id)));
        if (period.status != GlPeriodStatus::Open) return validation("Period must be open to close");
        VELMORA_TRY(IncomeStatement income, get_income_statement_on(c, period.start_date, period.end_date));
        // Tests the lists as well as the net: revenue of 200 against expenses of 200 nets to zero,
        // yet both accounts still have to be emptied.
        if (income.net_income.is_zero() && income.revenue.empty() && income.expenses.empty()) {
            return validation("No net income to close");
        }
        // Accounts come back sorted by number, so with several retained earnings accounts the
        // lowest number receives the result.
        VELMORA_TRY(std::vector<GlAccount> retained,
                    list_accounts_on(c, GlAccountFilter{.account_sub_type = GlAccountSubType::RetainedEarnings}));
        if (retained.empty()) return validation("Retained earnings account not found");

        // Dated on the period's last day, which puts the entry inside the range it closes. It is
        // posted at once, because only a posted entry brings the revenue and expense balances
        // down.
        CreateJournalEntry closing{.entry_date = period.end_date,
                                   .description = "Closing entries for " + period.period_name,
                                   .entry_type = core::JournalEntryType::Closing,
                                   .source_document_type = "period_close",
                                   .source_document_id = period.id,
                                   .auto_post = true};
        // The range has to be the one used for the income statement above; with another range a
        // share could contain amounts that line.amount does not.
        VELMORA_TRY(RevaluationShares revaluation_shares, revaluation_shares_on(c, period.start_date, period.end_date));
        const Decimal zero;
        // Revenue is normally a credit balance and is closed by a debit; expenses the opposite.
        auto close_amount = [&](const core::StatementLine& line, const Decimal& amount, bool revenue,
                                std::optional<std::string> reference_type) {
            // A zero part gives no line, as the draft insert would refuse it. This happens when an
            // account's whole activity came from revaluations and its ordinary rest is 0.
            if (amount.is_zero()) return;
            // Covers both kinds and both signs in one comparison. Revenue of 500 is debited 500
            // and an expense of 200 is credited 200; an expense of -20, left by a refund, is
            // debited 20. The amount itself is written as an absolute value, since a line needs a
            // positive side.
            const bool debit = amount.is_positive() == revenue;
            std::optional<Uuid> reference_id;
            if (reference_type) reference_id = line.account_id;
            closing.lines.push_back(CreateJournalLine{
                .account_id = line.account_id,
                .description = "Close " + line.account_name + " to Retained Earnings",
                .debit_amount = debit ? amount.abs() : zero,
                .credit_amount = debit ? zero : amount.abs(),
                .reference_type = std::move(reference_type),
                .reference_id = reference_id});
        };
        // A foreign account's revaluation share is closed on a line of its own that carries the
        // revaluation's reference type, so both its foreign balance and its carrying value are
        // zero after the close; every other account closes on one plain line.
        auto close_line = [&](const core::StatementLine& line, bool revenue) -> SqlResult<void> {
            const auto found = revaluation_shares.find(line.account_id.to_string());
            if (found == revaluation_shares.end()) {
                close_amount(line, line.amount, revenue, std::nullopt);
                return {};
            }
            // With an amount of 110 of which 10 came from revaluations, the plain line closes 100
            // and the tagged line closes 10. Together they still close 110, so the entry's balance
            // is not affected by the split.
            auto rest = line.amount.checked_sub(found->second);
            if (!rest) return overflow("gl_journal_entry_lines", "debit_amount");
            close_amount(line, *rest, revenue, std::nullopt);
            close_amount(line, found->second, revenue, std::string(core::kFxRevaluationReference));
            return {};
        };
        for (const core::StatementLine& line : income.revenue) VELMORA_CHECK(close_line(line, true));
        for (const core::StatementLine& line : income.expenses) VELMORA_CHECK(close_line(line, false));
        if (!income.net_income.is_zero()) {
            // The retained earnings line makes the entry balance. Revenue of 500 gives a debit of
            // 500, expenses of 200 a credit of 200, and the net income of 300 the missing credit.
            // A loss goes to the debit side. With a net of zero the other lines balance by
            // themselves and no line is added.
            const bool income_made = income.net_income.is_positive();
            closing.lines.push_back(CreateJournalLine{
                .account_id = retained.front().id,
                .description = income_made ? "Net income to Retained Earnings" : "Net loss to Retained Earnings",
                .debit_amount = income_made ? zero : income.net_income.abs(),
                .credit_amount = income_made ? income.net_income : zero});
        }
        // Has to come before the status update below: the draft insert refuses a date whose period
        // is no longer open, and the entry is dated inside this very period.
        VELMORA_TRY(JournalEntry entry, create_journal_entry_in_tx(c, closing));
        // The changed-row count is not needed here, because the period was read as open earlier in
        // this same write transaction.
        VELMORA_CHECK(run_with(c, kClosePeriod, now, closed_by, period_id));
        return entry;
    });
}

// ---- FX revaluation ----------------------------------------------------------------------------

Result<core::Currency> read_store_base_currency(const ConnectionPool& pool) {
    // Loads the complete settings record, so a bad value in another setting fails this call too.
    // revaluation_base_currency reads the one column for just that reason.
    VELMORA_TRY(core::StoreCurrencySettings settings,
                plain_read(pool, [](Connection& c) { return get_settings_on(c); }));
    return settings.base_currency;
}

namespace {

// Base-currency units per unit of `from`: the stored rate of the pair, else 1 / the stored rate
// of the opposite pair when that is not zero; none without either.
SqlResult<std::optional<Decimal>> exchange_rate(Connection& c, const core::CurrencyCode& from,
                                                const core::CurrencyCode& to) {
    constexpr std::string_view sql = "SELECT rate FROM exchange_rates WHERE base_currency = ?1 AND quote_currency = ?2";
    VELMORA_TRY(std::optional<Decimal> direct,
                select_first(c, sql, SqlParams{std::string(from.as_str()), std::string(to.as_str())},
                             [](const Statement& row) { return parse_gl_decimal_column(row, 0); }));
    // The stored direct rate wins even when the opposite pair is stored too, so an inexact
    // quotient is used only when nothing better exists.
    if (direct) return direct;
    VELMORA_TRY(std::optional<Decimal> inverse,
                select_first(c, sql, SqlParams{std::string(to.as_str()), std::string(from.as_str())},
                             [](const Statement& row) { return parse_gl_decimal_column(row, 0); }));
    if (!inverse || inverse->is_zero()) return std::optional<Decimal>();
    // With only USD to EUR stored at 0.8, the rate for EUR to USD is 1 / 0.8 = 1.25. A zero rate
    // was turned away above, as it has no inverse.
    auto rate = Decimal::from_int64(1).checked_div(*inverse);
    if (!rate) return overflow("exchange_rates", "rate");
    return std::optional<Decimal>(*rate);
}

// The outcome of measuring without having written anything, so the caller can report the lines
// even when there is nothing to book.
struct Measured {
    std::vector<core::RevaluationLine> lines;
    Decimal total;
    std::optional<Uuid> fx_account;  // looked up only when some adjustment is not zero
};

// What a revaluation into `code` would book now, read on the caller's connection: the lines of
// every foreign account with activity or a carrying value, and the gain/loss account when some
// adjustment is not zero.
SqlResult<Measured> measure_revaluation(Connection& c, const core::CurrencyCode& code, std::uint32_t places) {
    Measured m;
    // Every candidate, not a first page: a later foreign account must not go unrevalued.
    VELMORA_TRY(std::vector<GlAccount> accounts,
                list_accounts_on(c, GlAccountFilter{.status = GlAccountStatus::Active, .is_posting = true},
                                 RowScope::Every));
    // Kept apart from the total because gains and losses can cancel: adjustments of 20 on one
    // asset and -20 on another give a total of 0, yet both accounts have to be corrected.
    bool any_adjustment = false;
    for (const GlAccount& a : accounts) {
        if (a.currency == code) continue;
        // Both sums in one pass over the account's posted lines.
        DecimalColumnSum debits("gl_journal_entry_lines", "debit_amount");
        DecimalColumnSum credits("gl_journal_entry_lines", "credit_amount");
        {
            // Adds up the account in its own currency, so lines booked by earlier revaluations,
            // which are base-currency corrections, are left out. The NULL test is needed: in SQL,
            // NULL <> 'x' is not true, so ordinary lines without a reference type would vanish
            // from the sum. The enclosing block ends the statement before the next queries run.
            VELMORA_TRY(Statement st, prepare_with(c, R"(
                SELECT l.debit_amount, l.credit_amount
                FROM gl_journal_entry_lines l JOIN gl_journal_entries je ON je.id = l.journal_entry_id
                WHERE l.account_id = ?1 AND je.status = 'posted'
                      AND (l.reference_type IS NULL OR l.reference_type <> ?2))",
                                                   a.id, core::kFxRevaluationReference));
            for (;;) {
                VELMORA_TRY(bool has_row, st.step());
                if (!has_row) break;
                VELMORA_CHECK(to_sql_result(debits.add(st, 0)));
                VELMORA_CHECK(to_sql_result(credits.add(st, 1)));
            }
        }
        auto foreign = core::signed_balance_change(a.account_type, debits.total(), credits.total());
        if (!foreign) return overflow("gl_journal_entry_lines", "debit_amount");
        // Both have to be zero. An account emptied in its own currency may still carry a base
        // amount, say 15; it is then revalued to 0 with an adjustment of -15.
        if (foreign->is_zero() && a.current_balance.is_zero()) continue;
        VELMORA_TRY(std::optional<Decimal> rate, exchange_rate(c, a.currency, code));
        // One missing rate fails the whole revaluation and not just this account, so a result
        // never covers only part of the foreign accounts.
        if (!rate) {
            return validation("No exchange rate available for " + std::string(a.currency.as_str()) + " -> " +
                              std::string(code.as_str()));
        }
        auto product = foreign->checked_mul(*rate);
        if (!product) return overflow("gl_accounts", "current_balance");
        // Rounded to the decimal places of the base currency before the difference is taken, so
        // the booked amounts are ones the currency can express. Ties go to the even digit: 10.125
        // becomes 10.12 with two places.
        const Decimal revalued = product->round_dp(places, primitives::RoundingStrategy::HalfEven);
        // A foreign balance of 1000 at a rate of 1.10 is worth 1100; carried at 1080, it needs an
        // adjustment of 20. Once that is posted the carrying value is 1100, and a second run at
        // the same rate finds 0.
        auto adjustment = revalued.checked_sub(a.current_balance);
        if (!adjustment) return overflow("gl_accounts", "current_balance");
        const core::NormalBalance normal = core::normal_balance_for(a.account_type);
        // The adjustment follows the account's own sign, the gain that of the business. A
        // receivable worth 20 more is a gain of 20, while a payable grown by 20 is a loss, -20.
        const Decimal gain = normal == core::NormalBalance::Debit ? *adjustment : adjustment->negate();
        auto total = m.total.checked_add(gain);
        if (!total) return overflow("gl_accounts", "current_balance");
        m.total = *total;
        any_adjustment = any_adjustment || !adjustment->is_zero();
        m.lines.push_back(core::RevaluationLine{.account_id = a.id,
                                                .account_number = a.account_number,
                                                .account_name = a.name,
                                                .currency = a.currency,
                                                .normal_balance = normal,
                                                .foreign_balance = *foreign,
                                                .carrying_value = a.current_balance,
                                                .rate = *rate,
                                                .revalued_value = revalued,
                                                .adjustment = *adjustment,
                                                .unrealized_gain_loss = gain});
    }
    // Returns without an account, which the caller reads as nothing to book. A ledger with no FX
    // account can thus still be measured as long as no value has moved.
    if (!any_adjustment) return m;
    VELMORA_TRY(std::optional<AutoPostingConfig> config, get_auto_posting_config_on(c));
    if (config && config->fx_gain_loss_account_id) {
        m.fx_account = config->fx_gain_loss_account_id;
        return m;
    }
    // The fallback when the configuration names no account: the first active posting account of
    // sub-type other expense, by number, and failing that one of other revenue.
    for (GlAccountSubType sub : {GlAccountSubType::OtherExpense, GlAccountSubType::OtherRevenue}) {
        VELMORA_TRY(std::vector<GlAccount> found,
                    list_accounts_on(c, GlAccountFilter{.account_sub_type = sub,
                                                        .status = GlAccountStatus::Active,
                                                        .is_posting = true,
                                                        .limit = 1}));
        if (!found.empty()) {
            m.fx_account = found.front().id;
            return m;
        }
    }
    return validation("No FX gain/loss account configured for revaluation");
}

// The ISO code of the base currency; the four-letter codes are refused.
Result<core::CurrencyCode> revaluation_code(core::Currency base) {
    const std::string_view text = core::currency_code(base);
    auto code = primitives::parse_currency_code(text);
    if (!code) {
        return std::unexpected(CommerceError::validation("Base currency " + std::string(text) +
                                                         " is not a valid ISO code: " + code.error().message()));
    }
    return *code;
}

}  // namespace

// The measurement and the entry are one write transaction: a run decides from balances no other
// run can change before its entry is booked, so a second run at the same rate, beside it or after
// it, measures no difference and books nothing.
Result<core::RevaluationResult> GeneralLedgerRepository::revalue_foreign_balances(
    Date as_of_date, std::optional<core::Currency> base_currency) const {
    std::optional<core::CurrencyCode> given;
    if (base_currency) {
        // A currency given by the caller is checked before the transaction starts, so an unusable
        // one is refused without any database work.
        VELMORA_TRY(given, revaluation_code(*base_currency));
    }
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<core::RevaluationResult> {
        core::Currency base = base_currency.value_or(core::Currency::Usd);
        std::optional<core::CurrencyCode> code = given;
        // Without a given currency the stored one is read inside the transaction, and base and
        // code are set together. Both are needed later: the code to compare accounts and find
        // rates, base for its number of decimal places.
        if (!code) {
            VELMORA_TRY(base, revaluation_base_currency(c));
            VELMORA_TRY(code, to_sql_result(revaluation_code(base)));
        }
        VELMORA_TRY(Measured measured, measure_revaluation(c, *code, core::currency_decimal_places(base)));
        core::RevaluationResult out{.as_of_date = as_of_date,
                                    .base_currency = *code,
                                    .total_unrealized_gain_loss = measured.total,
                                    .lines = std::move(measured.lines)};
        // No account means that every adjustment was zero. The result then holds the measured
        // lines and no journal entry, which is a success and not a refusal.
        if (!measured.fx_account) return out;
        auto lines = core::build_fx_revaluation_lines(out.lines, *measured.fx_account);
        if (!lines) return overflow("gl_journal_entry_lines", "debit_amount");
        // The entry is dated on the given day, so that day needs an open period. If the entry is
        // refused, the transaction books nothing and the measured lines are not returned either.
        VELMORA_TRY(JournalEntry entry,
                    create_journal_entry_in_tx(
                        c, CreateJournalEntry{.entry_date = as_of_date,
                                              .description = "FX revaluation as of " + as_of_date.to_string(),
                                              .entry_type = core::JournalEntryType::Adjusting,
                                              .source_document_type = std::string(core::kFxRevaluationReference),
                                              .auto_post = true,
                                              .lines = std::move(*lines)}));
        out.journal_entry = std::move(entry);
        return out;
    });
}

// ---- Account batches ---------------------------------------------------------------------------

Result<core::BatchResult<GlAccount>> GeneralLedgerRepository::create_accounts_batch(
    const std::vector<CreateGlAccount>& inputs) const {
    // Each input goes through create_account and its own transaction, so an account that was
    // created stays even when a later one in the batch fails.
    return per_item_batch<GlAccount>(
        inputs, kNoBatchId, [&](const CreateGlAccount& input) { return create_account(input); },
        BatchSizeLimit::None);
}

Result<std::vector<GlAccount>> GeneralLedgerRepository::get_accounts_by_ids(const std::vector<Uuid>& ids) const {
    std::vector<GlAccount> out;
    // The result follows the order of the ids. An unknown id is skipped, so the list can be
    // shorter than the input and must not be matched to it by position; an id given twice appears
    // twice. Each look-up is a separate read, not one shared snapshot.
    for (const Uuid& id : ids) {
        VELMORA_TRY(std::optional<GlAccount> account, get_account(id));
        if (account) out.push_back(std::move(*account));
    }
    return out;
}

}  // namespace velmora::db
