// The SQLite accounts receivable store; see the header for each operation's contract.
#include "db/repos/finance/accounts_receivable.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "core/try.hpp"
#include "core/validation.hpp"
#include "db/columns.hpp"
#include "db/drawn_value.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/repos/finance/invoices.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::AgingBucket;
using core::AgingBuckets;
using core::CommerceError;
using core::CreditMemo;
using core::CreditMemoStatus;
using core::Result;
using core::Timestamp;
using core::Uuid;
using primitives::Decimal;

namespace {

// Open means not in these three closed statuses, so a status missing from the list counts as open.
// get_aging_report and get_invoices_for_dunning spell the same condition out in their own SQL; a
// change here has to be repeated there or the aging figures and the dunning candidates drift
// apart.
constexpr std::string_view kOpenStatuses = "status NOT IN ('paid', 'voided', 'written_off')";
// customer_aging_on reads this by position: due_date is 0, balance_due 1, created_at 2. Reordering
// the columns means changing those indexes too.
const std::string kOpenInvoicesOfCustomer = std::string("SELECT due_date, balance_due, created_at FROM invoices ") +
                                            "WHERE customer_id = ?1 AND " + std::string(kOpenStatuses);
// Read by position in get_aging_summary, the due date as 0 and the balance as 1.
const std::string kOpenInvoiceDues = "SELECT due_date, balance_due FROM invoices WHERE " + std::string(kOpenStatuses);
// Used by get_dso, which adds the balances as they stand, negative ones included, unlike the aging
// code that leaves out balances not above zero.
const std::string kOpenInvoiceBalances = "SELECT balance_due FROM invoices WHERE " + std::string(kOpenStatuses);

// A core::Result inside a row mapping or a transaction body.
template <class T>
SqlResult<T> inner(Result<T> r) {
    // The VELMORA_TRY lines around it sit in functions returning SqlResult, so a core error has to
    // be converted before it can be passed up from there.
    return to_sql_result(std::move(r));
}

// Gives overflow inside a transaction body or row loop the same decimal error that code outside
// one returns directly through decimal_overflow_error, as get_customer_ar_summary does.
SqliteFailure overflow(std::string_view table, std::string_view column) {
    return core_error_to_sqlite(decimal_overflow_error(table, column));
}


// Stored values read outside a row mapping: a bad text is the plain DatabaseError of
// parse_decimal_value / parse_datetime_text, without the row conversion prefix.
SqlResult<Decimal> value_decimal(const Statement& row, int index, std::string_view table, std::string_view column) {
    // The text view points into SQLite's row buffer, which lasts only until the statement is
    // stepped, reset or finalized. It is parsed at once, so only the resulting value leaves the
    // function.
    VELMORA_TRY(std::string_view text, row.get_text_view(index));
    return inner(parse_decimal_value(text, table, column));
}

SqlResult<Timestamp> value_timestamp(const Statement& row, int index, std::string_view table,
                                     std::string_view column) {
    // As in value_decimal, the view is used up before the statement moves on. The table and column
    // names serve the error text only and choose nothing in the query.
    VELMORA_TRY(std::string_view text, row.get_text_view(index));
    return inner(parse_datetime_text(text, table, column));
}

// Reads an enum column stored as text. The parser reports unknown text as an empty optional, and
// require_variant receives that together with the raw text, so a failure can name the type, the
// column and the value found. The parameter type demands a noexcept parser.
template <class E>
SqlResult<E> variant_at(const Statement& row, int index, std::optional<E> (*parse)(std::string_view) noexcept,
                        std::string_view type_name, std::string_view table, std::string_view column) {
    VELMORA_TRY(std::string_view text, row.get_text_view(index));
    return require_variant(parse(text), type_name, table, column, text);
}

// The view refers to the caller's string, so the optional passed in must outlive the statement
// call that binds it. The inputs used here are references held by the calling method for that
// whole time. An absent value stays absent and does not become empty text.
std::optional<std::string_view> opt_text(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    return std::string_view(*v);
}

// Returns an owned string because to_string produces a new one; a view of it would dangle as soon
// as this function returned.
std::optional<std::string> opt_decimal_text(const std::optional<Decimal>& v) {
    if (!v) return std::nullopt;
    return v->to_string();
}

// Dates are bound as RFC 3339 text, the form in which the statement and get_dso bind their date
// bounds. A different format here would break comparisons that work on text.
std::optional<std::string> opt_time_text(const std::optional<Timestamp>& v) {
    if (!v) return std::nullopt;
    return core::format_rfc3339(*v);
}

// ---- Aging -----------------------------------------------------------------------------------

constexpr std::string_view kInvoiceTable = "invoice";

// Running aging figures for one customer, shared by customer_aging_on and get_aging_report. Both
// skip balances that are not above zero before calling add, so the count and the oldest date
// describe only invoices that still have something to pay.
struct AgingAccumulator {
    AgingBuckets buckets;
    std::int32_t invoice_count = 0;
    std::optional<Timestamp> oldest;

    // Puts one invoice into exactly one bucket. The caller passes the same now for the whole run,
    // since a fresh clock reading per row could age two invoices with equal due dates differently.
    SqlResult<void> add(const Timestamp& due, const Decimal& balance, const Timestamp& created, const Timestamp& now) {
        // The bucket sum is checked first: when it overflows, the count and the oldest date stay
        // untouched and the failure names balance_due.
        if (!buckets.add(core::aging_bucket(due, now), balance)) {
            return std::unexpected(overflow(kInvoiceTable, "balance_due"));
        }
        ++invoice_count;
        // Oldest goes by the creation date, not the due date. With invoices created on 3 March and
        // 1 February the result is 1 February, even if the March one fell due earlier.
        if (!oldest || created < *oldest) oldest = created;
        return {};
    }
};

// Completes a record whose id, name and email the caller has already filled in. The accumulator is
// only read, so get_aging_report can still use its buckets for filtering afterwards.
SqlResult<core::CustomerAging> finish_aging(core::CustomerAging out, const AgingAccumulator& acc) {
    // Five buckets that each fit the decimal range can still overflow when added together, so the
    // total needs its own check.
    auto total = acc.buckets.total();
    if (!total) return std::unexpected(overflow(kInvoiceTable, "balance_due"));
    out.current_amount = acc.buckets.current;
    out.days_1_30 = acc.buckets.days_1_30;
    out.days_31_60 = acc.buckets.days_31_60;
    out.days_61_90 = acc.buckets.days_61_90;
    out.days_over_90 = acc.buckets.days_over_90;
    out.total_outstanding = *total;
    out.invoice_count = acc.invoice_count;
    out.oldest_invoice_date = acc.oldest;
    return out;
}

// The customer-level aging: rows whose balance is not above zero are skipped before their
// dates are read.
SqlResult<std::optional<core::CustomerAging>> customer_aging_on(Connection& c, const Uuid& customer_id) {
    // The customer row is looked up before the invoices, which lets the result tell an unknown
    // customer (empty optional) from a known one with nothing open (a record with a zero count and
    // no oldest date).
    constexpr std::string_view kCustomer = "SELECT first_name, last_name, email FROM customers WHERE id = ?1";
    VELMORA_TRY(Statement cst, prepare_with(c, kCustomer, customer_id));
    VELMORA_TRY(bool found, cst.step());
    // An unknown customer is an answer here, not an error. get_customer_statement turns the empty
    // result into the no-rows failure itself.
    if (!found) return std::optional<core::CustomerAging>();
    core::CustomerAging out;
    out.customer_id = customer_id;
    {
        VELMORA_TRY(std::string first, cst.get_text(0));
        VELMORA_TRY(std::string last, cst.get_text(1));
        out.customer_name = first + " " + last;
        VELMORA_TRY(out.customer_email, cst.get_optional_text(2));
    }
    // The name and email have been copied out by now, so the customer query can be ended before
    // the invoice query starts on the same connection.
    cst.reset();
    // One clock reading serves the whole loop, so the bucket boundaries are the same for each
    // invoice.
    const Timestamp now = Timestamp::now();
    VELMORA_TRY(Statement st, prepare_with(c, kOpenInvoicesOfCustomer, customer_id));
    AgingAccumulator acc;
    for (;;) {
        VELMORA_TRY(bool has_row, st.step());
        if (!has_row) break;
        // The balance is read before the dates although it is the second column, because the skip
        // below depends on it.
        VELMORA_TRY(Decimal balance, value_decimal(st, 1, kInvoiceTable, "balance_due"));
        if (!balance.is_positive()) continue;
        VELMORA_TRY(Timestamp due, value_timestamp(st, 0, kInvoiceTable, "due_date"));
        VELMORA_TRY(Timestamp created, value_timestamp(st, 2, kInvoiceTable, "created_at"));
        VELMORA_CHECK(acc.add(due, balance, created, now));
    }
    VELMORA_TRY(core::CustomerAging done, finish_aging(std::move(out), acc));
    return std::optional<core::CustomerAging>(std::move(done));
}

// ---- Credit memos ------------------------------------------------------------------------------

constexpr std::string_view kMemoTable = "credit_memo";
// The column order is a contract with map_credit_memo_row, which reads positions 0 to 13. The text
// ends without a space, so whatever is appended has to begin with one.
constexpr std::string_view kMemoColumns =
    "SELECT id, credit_memo_number, customer_id, original_invoice_id, reason, amount, applied_amount, "
    "unapplied_amount, status, notes, issue_date, gl_journal_entry_id, created_at, updated_at FROM ar_credit_memos";

// Shared by the lookups by id and by number, which is why the key arrives as text. The where text
// becomes part of the SQL and must be a fixed fragment with a leading space and ?1 for the key;
// the value itself goes in as a parameter.
SqlResult<std::optional<CreditMemo>> memo_where(Connection& c, std::string_view where, const std::string& key) {
    std::string sql(kMemoColumns);
    sql += where;
    return first_row_with(c, sql, map_credit_memo_row, key);
}

// ---- Write-offs --------------------------------------------------------------------------------

constexpr std::string_view kWriteOffTable = "write_off";
// Read by position 0 to 12 in map_write_off_row. Keep both lists in step, and start appended
// conditions with a space.
constexpr std::string_view kWriteOffColumns =
    "SELECT id, write_off_number, invoice_id, customer_id, amount, reason, notes, write_off_date, approved_by, "
    "approved_at, reversed_at, gl_journal_entry_id, created_at FROM ar_write_offs";

// ---- Collections -------------------------------------------------------------------------------

constexpr std::string_view kActivityTable = "collection_activity";
// Read by position 0 to 12 in map_collection_activity_row, so a new column means a new index there
// as well.
constexpr std::string_view kActivityColumns =
    "SELECT id, invoice_id, customer_id, activity_type, activity_date, dunning_letter_type, notes, contact_method, "
    "contact_result, promise_to_pay_date, promise_to_pay_amount, performed_by, created_at "
    "FROM ar_collection_activities";

// Inserts the activity on `c` and returns the record built from the input.
SqlResult<core::CollectionActivity> insert_activity(Connection& c, const core::CreateCollectionActivityInput& input) {
    const Uuid id = Uuid::new_v4();
    // One reading is used for both activity_date and created_at, in the row and in the returned
    // record, so the two dates agree.
    const Timestamp now = Timestamp::now();
    // The customer is taken from the invoice rather than from the input, so an activity cannot
    // name a customer other than the invoice's own. An unknown invoice stops here with the no-rows
    // failure, before the insert.
    VELMORA_TRY(Uuid customer, get_invoice_customer_id(c, input.invoice_id));
    constexpr std::string_view kInsert = R"(
        INSERT INTO ar_collection_activities (id, invoice_id, customer_id, activity_type, activity_date,
            dunning_letter_type, notes, contact_method, contact_result, promise_to_pay_date,
            promise_to_pay_amount, performed_by, created_at)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13))";
    std::optional<std::string_view> letter;
    if (input.dunning_letter_type) letter = core::dunning_letter_type_text(*input.dunning_letter_type);
    // The arguments follow ?1 to ?13 in order; now appears twice, as ?5 for activity_date and ?13
    // for created_at.
    VELMORA_CHECK(run_with(c, kInsert, id, input.invoice_id, customer,
                           core::collection_activity_type_text(input.activity_type), now, letter,
                           opt_text(input.notes), opt_text(input.contact_method), opt_text(input.contact_result),
                           opt_time_text(input.promise_to_pay_date), opt_decimal_text(input.promise_to_pay_amount),
                           opt_text(input.performed_by), now));
    // Built from the same values that were bound, without reading the row back. A column added to
    // the insert has to be added here too, or the caller sees a record that differs from the
    // stored one.
    return core::CollectionActivity{.id = id,
                                    .invoice_id = input.invoice_id,
                                    .customer_id = customer,
                                    .activity_type = input.activity_type,
                                    .activity_date = now,
                                    .dunning_letter_type = input.dunning_letter_type,
                                    .notes = input.notes,
                                    .contact_method = input.contact_method,
                                    .contact_result = input.contact_result,
                                    .promise_to_pay_date = input.promise_to_pay_date,
                                    .promise_to_pay_amount = input.promise_to_pay_amount,
                                    .performed_by = input.performed_by,
                                    .created_at = now};
}

// Runs on the caller's connection so that send_dunning_letter can make it part of a larger
// transaction.
SqlResult<void> set_collection_status(Connection& c, const Uuid& invoice_id, core::CollectionStatus status) {
    constexpr std::string_view kUpdate = "UPDATE invoices SET collection_status = ?1 WHERE id = ?2";
    // The number of changed rows is not looked at, so an id without an invoice changes nothing and
    // still counts as success. A caller that needs the invoice to exist checks first, as
    // send_dunning_letter does.
    VELMORA_CHECK(run_with(c, kUpdate, core::collection_status_text(status), invoice_id));
    return {};
}

// ---- Payment applications ----------------------------------------------------------------------

constexpr std::string_view kPaymentApplicationTable = "payment_application";

// "SELECT <one decimal column> ... WHERE ... = ?1" read under the caller's transaction and parsed
// with the given names; no row is NotFound.
SqlResult<Decimal> decimal_by_id(Connection& c, std::string_view sql, const Uuid& id, std::string_view table,
                                 std::string_view column) {
    VELMORA_TRY(Statement st, prepare_with(c, sql, id));
    VELMORA_TRY(bool has_row, st.step());
    if (!has_row) return std::unexpected(SqliteFailure::no_rows());
    return value_decimal(st, 0, table, column);
}

// Used by apply_credit_memo and apply_payment inside their write transactions, to hold the amount
// against the balance as it stands at that moment. The balance read is the one
// recompute_invoice_settlement wrote last.
constexpr std::string_view kInvoiceBalance = "SELECT balance_due FROM invoices WHERE id = ?1";

}  // namespace

// ---- Shared readers ------------------------------------------------------------------------------

SqlResult<Uuid> get_invoice_customer_id(Connection& conn, const Uuid& invoice_id) {
    constexpr std::string_view kSelect = "SELECT customer_id FROM invoices WHERE id = ?1";
    VELMORA_TRY(Statement st, prepare_with(conn, kSelect, invoice_id));
    VELMORA_TRY(bool has_row, st.step());
    // No invoice is a failure rather than an empty value, so callers can use this lookup as their
    // existence check before writing.
    if (!has_row) return std::unexpected(SqliteFailure::no_rows());
    // The view is valid while the statement stays on this row; it is parsed before the statement
    // goes out of scope.
    VELMORA_TRY(std::string_view text, st.get_text_view(0));
    return parse_uuid_column(text, kInvoiceTable, "customer_id");
}

// Works the invoice's amounts and status out from its application rows instead of adding to the
// stored figures. Callers therefore insert or delete the application first and call this
// afterwards, in the same transaction; called earlier, it would store figures without that change.
SqlResult<void> recompute_invoice_settlement(Connection& conn, const Uuid& invoice_id) {
    const SqlParams params{invoice_id.to_string()};
    VELMORA_TRY(Decimal payments,
                inner(sum_decimal_column(conn, "SELECT applied_amount FROM ar_payment_applications WHERE invoice_id = ?1",
                                         params, kInvoiceTable, "paid_amount")));
    VELMORA_TRY(Decimal credits, inner(sum_decimal_column(
                                     conn, "SELECT applied_amount FROM ar_credit_memo_applications WHERE invoice_id = ?1",
                                     params, kInvoiceTable, "credits_amount")));
    // Payments and credits both count as paid. With a total of 100, payments of 30 and credits of
    // 20, amount_paid becomes 50 and balance_due 50.
    VELMORA_TRY(Decimal paid, checked_decimal(payments.checked_add(credits), kInvoiceTable, "amount_paid"));
    VELMORA_TRY(Decimal total,
                decimal_by_id(conn, "SELECT total FROM invoices WHERE id = ?1", invoice_id, kInvoiceTable, "total"));
    // The balance is not cut off at zero: a total of 100 with 120 applied stores -20.
    VELMORA_TRY(Decimal balance, checked_decimal(total.checked_sub(paid), kInvoiceTable, "balance_due"));
    // The balance decides first, so an invoice with a total of zero is Paid even with nothing
    // applied. Otherwise a total of 100 with 50 applied gives PartiallyPaid, and with nothing
    // applied Sent. The status held before is not consulted.
    const core::InvoiceStatus status = !balance.is_positive() ? core::InvoiceStatus::Paid
                                       : paid.is_positive()   ? core::InvoiceStatus::PartiallyPaid
                                                              : core::InvoiceStatus::Sent;
    constexpr std::string_view kUpdate =
        "UPDATE invoices SET amount_paid = ?1, balance_due = ?2, status = ?3 WHERE id = ?4";
    VELMORA_CHECK(run_with(conn, kUpdate, paid, balance, core::invoice_status_text(status), invoice_id));
    return {};
}

// Takes columns by position in the order of kMemoColumns. The first value that cannot be read
// fails the whole row, so no half-filled memo is returned.
SqlResult<CreditMemo> map_credit_memo_row(const Statement& row) {
    CreditMemo m;
    VELMORA_TRY(m.id, read_uuid_column(row, 0, kMemoTable, "id"));
    VELMORA_TRY(m.credit_memo_number, row.get_text(1));
    VELMORA_TRY(m.customer_id, read_uuid_column(row, 2, kMemoTable, "customer_id"));
    // Optional because a memo need not refer to an invoice; a null gives an empty id rather than a
    // failure.
    VELMORA_TRY(m.original_invoice_id, read_optional_uuid_column(row, 3, kMemoTable, "original_invoice_id"));
    // A reason text the parser does not know fails the row instead of falling back to a default,
    // so a new reason must be known to the parser before rows carry it.
    VELMORA_TRY(m.reason, variant_at(row, 4, &core::parse_credit_memo_reason, core::kCreditMemoReasonTypeName,
                                     kMemoTable, "reason"));
    VELMORA_TRY(m.amount, read_decimal_column(row, 5, kMemoTable, "amount"));
    VELMORA_TRY(m.applied_amount, read_decimal_column(row, 6, kMemoTable, "applied_amount"));
    VELMORA_TRY(m.unapplied_amount, read_decimal_column(row, 7, kMemoTable, "unapplied_amount"));
    VELMORA_TRY(m.status, variant_at(row, 8, &core::parse_credit_memo_status, core::kCreditMemoStatusTypeName,
                                     kMemoTable, "status"));
    VELMORA_TRY(m.notes, row.get_optional_text(9));
    VELMORA_TRY(m.issue_date, read_datetime_column(row, 10, kMemoTable, "issue_date"));
    VELMORA_TRY(m.gl_journal_entry_id, read_optional_uuid_column(row, 11, kMemoTable, "gl_journal_entry_id"));
    VELMORA_TRY(m.created_at, read_datetime_column(row, 12, kMemoTable, "created_at"));
    VELMORA_TRY(m.updated_at, read_datetime_column(row, 13, kMemoTable, "updated_at"));
    return m;
}

// Positions follow kWriteOffColumns. approved_at and reversed_at may be null, and
// reverse_write_off relies on an empty reversed_at to tell a live write-off from a reversed one.
SqlResult<core::WriteOff> map_write_off_row(const Statement& row) {
    core::WriteOff w;
    VELMORA_TRY(w.id, read_uuid_column(row, 0, kWriteOffTable, "id"));
    VELMORA_TRY(w.write_off_number, row.get_text(1));
    VELMORA_TRY(w.invoice_id, read_uuid_column(row, 2, kWriteOffTable, "invoice_id"));
    VELMORA_TRY(w.customer_id, read_uuid_column(row, 3, kWriteOffTable, "customer_id"));
    VELMORA_TRY(w.amount, read_decimal_column(row, 4, kWriteOffTable, "amount"));
    VELMORA_TRY(w.reason, variant_at(row, 5, &core::parse_write_off_reason, core::kWriteOffReasonTypeName,
                                     kWriteOffTable, "reason"));
    VELMORA_TRY(w.notes, row.get_optional_text(6));
    VELMORA_TRY(w.write_off_date, read_datetime_column(row, 7, kWriteOffTable, "write_off_date"));
    VELMORA_TRY(w.approved_by, row.get_optional_text(8));
    VELMORA_TRY(w.approved_at, read_optional_datetime_column(row, 9, kWriteOffTable, "approved_at"));
    VELMORA_TRY(w.reversed_at, read_optional_datetime_column(row, 10, kWriteOffTable, "reversed_at"));
    VELMORA_TRY(w.gl_journal_entry_id, read_optional_uuid_column(row, 11, kWriteOffTable, "gl_journal_entry_id"));
    VELMORA_TRY(w.created_at, read_datetime_column(row, 12, kWriteOffTable, "created_at"));
    return w;
}

// Positions follow kActivityColumns. Activities other than letters normally leave several of these
// columns null, so the optional readers are used for them.
SqlResult<core::CollectionActivity> map_collection_activity_row(const Statement& row) {
    core::CollectionActivity a;
    VELMORA_TRY(a.id, read_uuid_column(row, 0, kActivityTable, "id"));
    VELMORA_TRY(a.invoice_id, read_uuid_column(row, 1, kActivityTable, "invoice_id"));
    VELMORA_TRY(a.customer_id, read_uuid_column(row, 2, kActivityTable, "customer_id"));
    VELMORA_TRY(a.activity_type,
                variant_at(row, 3, &core::parse_collection_activity_type, core::kCollectionActivityTypeTypeName,
                           kActivityTable, "activity_type"));
    VELMORA_TRY(a.activity_date, read_datetime_column(row, 4, kActivityTable, "activity_date"));
    // variant_at has no form for null and would go on to parse the column's text, so null is
    // tested first and leaves the field empty.
    if (!row.column_is_null(5)) {
        VELMORA_TRY(a.dunning_letter_type,
                    variant_at(row, 5, &core::parse_dunning_letter_type, core::kDunningLetterTypeTypeName,
                               kActivityTable, "dunning_letter_type"));
    }
    VELMORA_TRY(a.notes, row.get_optional_text(6));
    VELMORA_TRY(a.contact_method, row.get_optional_text(7));
    VELMORA_TRY(a.contact_result, row.get_optional_text(8));
    VELMORA_TRY(a.promise_to_pay_date, read_optional_datetime_column(row, 9, kActivityTable, "promise_to_pay_date"));
    VELMORA_TRY(a.promise_to_pay_amount,
                read_optional_decimal_column(row, 10, kActivityTable, "promise_to_pay_amount"));
    VELMORA_TRY(a.performed_by, row.get_optional_text(11));
    VELMORA_TRY(a.created_at, read_datetime_column(row, 12, kActivityTable, "created_at"));
    return a;
}

// Positions 0 to 5 match the SELECT written out in get_payment_applications, not a shared column
// constant.
SqlResult<core::PaymentApplication> map_payment_application_row(const Statement& row) {
    core::PaymentApplication p;
    VELMORA_TRY(p.id, read_uuid_column(row, 0, kPaymentApplicationTable, "id"));
    VELMORA_TRY(p.payment_id, read_uuid_column(row, 1, kPaymentApplicationTable, "payment_id"));
    VELMORA_TRY(p.invoice_id, read_uuid_column(row, 2, kPaymentApplicationTable, "invoice_id"));
    VELMORA_TRY(p.applied_amount, read_decimal_column(row, 3, kPaymentApplicationTable, "applied_amount"));
    VELMORA_TRY(p.applied_date, read_datetime_column(row, 4, kPaymentApplicationTable, "applied_date"));
    VELMORA_TRY(p.created_at, read_datetime_column(row, 5, kPaymentApplicationTable, "created_at"));
    return p;
}

// ---- Aging ---------------------------------------------------------------------------------------

Result<core::AgingSummary> AccountsReceivableRepository::get_aging_summary() const {
    return plain_read(pool_, [](Connection& c) -> SqlResult<core::AgingSummary> {
        // This reading both chooses the buckets and goes into the summary, so the figures and the
        // moment they are given for belong together.
        const Timestamp now = Timestamp::now();
        // The SQL is fixed text, so the prepared statement can be kept for reuse. get_aging_report
        // builds its text per call and uses the plain prepare.
        VELMORA_TRY(Statement st, c.prepare_cached(kOpenInvoiceDues));
        AgingBuckets buckets;
        for (;;) {
            VELMORA_TRY(bool has_row, st.step());
            if (!has_row) break;
            // The due date first: an unreadable one fails the summary whatever the balance.
            VELMORA_TRY(Timestamp due, value_timestamp(st, 0, kInvoiceTable, "due_date"));
            VELMORA_TRY(Decimal balance, value_decimal(st, 1, kInvoiceTable, "balance_due"));
            // The sign test has to stand first: add changes the buckets, and the short circuit
            // keeps balances of zero or below out of them. The branch is entered only when a
            // positive balance did not fit.
            if (balance.is_positive() && !buckets.add(core::aging_bucket(due, now), balance)) {
                return std::unexpected(overflow(kInvoiceTable, "balance_due"));
            }
        }
        // Adding up the buckets can overflow although each single addition fitted, hence a second
        // check.
        auto summary = core::aging_summary_of(buckets, now);
        if (!summary) return std::unexpected(overflow(kInvoiceTable, "balance_due"));
        return std::move(*summary);
    });
}

Result<std::optional<core::CustomerAging>> AccountsReceivableRepository::get_customer_aging(
    const Uuid& customer_id) const {
    return plain_read(pool_, [&](Connection& c) { return customer_aging_on(c, customer_id); });
}

Result<std::vector<core::CustomerAging>> AccountsReceivableRepository::get_aging_report(
    const core::AgingReportFilter& filter) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<core::CustomerAging>> {
        // The left join keeps invoices whose customer row is missing. Their name and email columns
        // come back null, and their balances still count in the report.
        std::string sql =
            "SELECT i.customer_id, c.first_name, c.last_name, c.email, i.due_date, i.balance_due, i.created_at "
            "FROM invoices i LEFT JOIN customers c ON i.customer_id = c.id "
            "WHERE i.status NOT IN ('paid', 'voided', 'written_off')";
        SqlParams params;
        if (filter.customer_id) {
            // The only placeholder in this query, so the parameter list holds either one value or
            // none.
            sql += " AND i.customer_id = ?1";
            params.emplace_back(filter.customer_id->to_string());
        }
        VELMORA_TRY(Statement st, c.prepare(sql));
        VELMORA_CHECK(st.bind_all(params));
        // Taken once, before the loop, so the customers in one report are aged against the same
        // moment.
        const Timestamp now = Timestamp::now();
        struct Entry {
            core::CustomerAging aging;
            AgingAccumulator acc;
        };
        std::map<std::string, Entry> entries;  // keyed by the id's text, which orders as its bytes
        for (;;) {
            VELMORA_TRY(bool has_row, st.step());
            if (!has_row) break;
            VELMORA_TRY(std::string_view customer_text, st.get_text_view(0));
            // The map key is the parsed id written out again, not the stored text, so stored
            // spellings that parse to the same id end up in one entry.
            VELMORA_TRY(Uuid customer, inner(parse_uuid_text(customer_text, kInvoiceTable, "customer_id")));
            VELMORA_TRY(std::optional<std::string> first, st.get_optional_text(1));
            VELMORA_TRY(std::optional<std::string> last, st.get_optional_text(2));
            VELMORA_TRY(std::optional<std::string> email, st.get_optional_text(3));
            VELMORA_TRY(Decimal balance, value_decimal(st, 5, kInvoiceTable, "balance_due"));
            // Skipped before an entry is made, so a customer whose open balances are all zero or
            // negative does not appear in the report. get_customer_aging returns a record with
            // zero amounts for the same customer.
            if (!balance.is_positive()) continue;
            VELMORA_TRY(Timestamp due, value_timestamp(st, 4, kInvoiceTable, "due_date"));
            VELMORA_TRY(Timestamp created, value_timestamp(st, 6, kInvoiceTable, "created_at"));
            // try_emplace leaves an existing entry as it is and says whether it made a new one, so
            // a single lookup serves both a customer's first invoice and the later ones.
            auto [it, inserted] = entries.try_emplace(customer.to_string());
            // The identity fields are taken from the customer's first counted row only; later rows
            // repeat the same joined values. The email may be moved from because it is read afresh
            // for each row.
            if (inserted) {
                it->second.aging.customer_id = customer;
                it->second.aging.customer_email = std::move(email);
                // Both names give "Ann Lee", a single one is used alone without a stray blank, and
                // with neither the name keeps its default.
                if (first && last) {
                    it->second.aging.customer_name = *first + " " + *last;
                } else if (first || last) {
                    it->second.aging.customer_name = first ? *first : *last;
                }
            }
            VELMORA_CHECK(it->second.acc.add(due, balance, created, now));
        }
        std::vector<core::CustomerAging> kept;
        for (auto& [key, entry] : entries) {
            // The identity part is moved out of the entry, while the accumulator stays usable for
            // the filters that follow.
            VELMORA_TRY(core::CustomerAging aging, finish_aging(std::move(entry.aging), entry.acc));
            // The filters work on finished totals per customer, which do not exist while single
            // invoices are being read. They run before the sort and the paging, so offset and
            // limit count only customers that pass.
            if (filter.overdue_only.value_or(false)) {
                auto overdue = entry.acc.buckets.overdue();
                if (!overdue) return std::unexpected(overflow(kInvoiceTable, "balance_due"));
                if (!overdue->is_positive()) continue;
            }
            // The minimum is inclusive: with min_balance 100 a customer owing exactly 100 stays.
            if (filter.min_balance && aging.total_outstanding < *filter.min_balance) continue;
            // Keeps customers with something in the chosen bucket, but their full record is
            // returned, other buckets included.
            if (filter.bucket && !entry.acc.buckets.at(*filter.bucket).is_positive()) continue;
            kept.push_back(std::move(aging));
        }
        // The map gave ascending ids; a stable sort by total keeps that order among equals.
        std::stable_sort(kept.begin(), kept.end(), [](const core::CustomerAging& a, const core::CustomerAging& b) {
            // Largest total first. The comparison must stay strict, since equal elements may not
            // compare as ordered in either direction.
            return a.total_outstanding > b.total_outstanding;
        });
        const std::size_t offset = filter.offset.value_or(0);
        // An offset at or past the end gives an empty page, and the test also keeps the erase
        // below within the vector. With 5 customers, offset 3 and limit 10, the last 2 are
        // returned.
        if (offset >= kept.size()) return std::vector<core::CustomerAging>();
        kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(offset));
        // resize would fill up with blank records if the limit were larger than what is left, so
        // it is called only to shorten.
        if (filter.limit && *filter.limit < kept.size()) kept.resize(*filter.limit);
        return kept;
    });
}

Result<Decimal> AccountsReceivableRepository::get_total_outstanding() const {
    // Taken from the aging summary, so only positive open balances count: balances of 100 and -20
    // give 100, not 80. It also means an unreadable due date fails this total, although no date
    // appears in the result.
    VELMORA_TRY(core::AgingSummary summary, get_aging_summary());
    return summary.total;
}

// ---- Collections -----------------------------------------------------------------------------------

Result<core::CollectionActivity> AccountsReceivableRepository::create_collection_activity(
    const core::CreateCollectionActivityInput& input) const {
    // The invoice lookup and the insert share one transaction, so the customer stored with the
    // activity is the one the invoice has at that point. The invoice's collection status is left
    // alone.
    return write_transaction(pool_, [&](Connection& c) { return insert_activity(c, input); });
}

Result<std::vector<core::CollectionActivity>> AccountsReceivableRepository::list_collection_activities(
    const core::CollectionActivityFilter& filter) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<core::CollectionActivity>> {
        std::string sql(kActivityColumns);
        // A condition that holds for all rows, so each filter below can begin with AND whether or
        // not another precedes it.
        sql += " WHERE 1=1";
        SqlParams params;
        if (filter.invoice_id) {
            // The placeholders carry no numbers and are filled in the order they appear. Each
            // piece of SQL and its parameter must therefore be added together and in the same
            // sequence.
            sql += " AND invoice_id = ?";
            params.emplace_back(filter.invoice_id->to_string());
        }
        if (filter.customer_id) {
            sql += " AND customer_id = ?";
            params.emplace_back(filter.customer_id->to_string());
        }
        if (filter.activity_type) {
            sql += " AND activity_type = ?";
            params.emplace_back(std::string(core::collection_activity_type_text(*filter.activity_type)));
        }
        // The dates are compared as text, which puts the newest first while they share one format.
        // Activities with the same date have no fixed order among themselves, which matters when
        // paging.
        sql += " ORDER BY activity_date DESC";
        if (filter.limit) {
            sql += " LIMIT ?";
            params.emplace_back(static_cast<std::int64_t>(*filter.limit));
        }
        if (filter.offset) {
            // SQLite accepts OFFSET only after a LIMIT, and a limit of -1 means no limit. With
            // offset 20 alone the clause becomes LIMIT -1 OFFSET 20.
            if (!filter.limit) sql += " LIMIT -1";
            sql += " OFFSET ?";
            params.emplace_back(static_cast<std::int64_t>(*filter.offset));
        }
        return c.query_map(sql, params, map_collection_activity_row);
    });
}

Result<void> AccountsReceivableRepository::update_collection_status(const Uuid& invoice_id,
                                                                    core::CollectionStatus status) const {
    // Sets the status alone: no activity is recorded, and the status held before is not checked.
    return write_transaction(pool_, [&](Connection& c) { return set_collection_status(c, invoice_id, status); });
}

Result<std::vector<core::Invoice>> AccountsReceivableRepository::get_invoices_for_dunning() const {
    return plain_read(pool_, [](Connection& c) -> SqlResult<std::vector<core::Invoice>> {
        // Text comparisons, as stored: an RFC 3339 due date earlier today ("...T...") sorts after
        // datetime('now') ("... ..."), so it becomes a candidate only the next UTC day.
        constexpr std::string_view kSql = R"(
            SELECT * FROM invoices
            WHERE status NOT IN ('paid', 'voided', 'written_off')
              AND due_date < datetime('now')
              AND (last_dunning_date IS NULL OR last_dunning_date < datetime('now', '-7 days'))
            ORDER BY due_date ASC)";
        // Sorted by due date, the longest overdue first, and the filter below keeps that order.
        // The seven-day condition works on text because send_dunning_letter stamps
        // last_dunning_date with datetime('now'), the same format as the value it is compared
        // with.
        VELMORA_TRY(std::vector<core::Invoice> all, rows_with(c, kSql, map_invoice_row));
        std::vector<core::Invoice> out;
        for (core::Invoice& inv : all) {
            // The balance is judged as a Decimal after mapping, because the column holds decimal
            // text and a comparison in SQL would not follow the same number rules.
            if (inv.balance_due.is_positive()) out.push_back(std::move(inv));
        }
        return out;
    });
}

Result<core::CollectionActivity> AccountsReceivableRepository::send_dunning_letter(
    const Uuid& invoice_id, core::DunningLetterType letter, std::optional<std::string> performed_by) const {
    // The stamp, the new collection status and the activity commit together. A failure in a later
    // step takes the earlier ones back, so the count does not rise for a letter that has no
    // activity.
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<core::CollectionActivity> {
        // The lookup comes first so that an unknown invoice writes nothing.
        VELMORA_CHECK(get_invoice_customer_id(c, invoice_id));
        // Stamped by SQLite's own clock function so that the text has the blank-separated form
        // get_invoices_for_dunning compares against. COALESCE lets an invoice without a count
        // start at 1, since null + 1 would stay null.
        constexpr std::string_view kStamp = R"(
            UPDATE invoices SET last_dunning_date = datetime('now'),
                dunning_count = COALESCE(dunning_count, 0) + 1
            WHERE id = ?1)";
        VELMORA_CHECK(run_with(c, kStamp, invoice_id));
        // The letter type alone decides the collection status; the status the invoice had before
        // plays no part.
        VELMORA_CHECK(set_collection_status(c, invoice_id, core::collection_status_after_letter(letter)));
        // Goes through the same insert as other activities, so the customer again comes from the
        // invoice. The fields not named here, such as the contact and promise ones, stay empty.
        return insert_activity(c, core::CreateCollectionActivityInput{
                                      .invoice_id = invoice_id,
                                      .activity_type = core::CollectionActivityType::DunningLetterSent,
                                      .dunning_letter_type = letter,
                                      .notes = core::dunning_letter_note(letter),
                                      .performed_by = performed_by});
    });
}

// ---- Write-offs ------------------------------------------------------------------------------------

Result<core::WriteOff> AccountsReceivableRepository::create_write_off(const core::CreateWriteOffInput& input) const {
    // Id and time are fixed before the transaction, so the inserted row and the returned record
    // use the same values.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<core::WriteOff> {
        // Looked up before the update, so an unknown invoice ends in the no-rows failure and the
        // conflict below is left for an invoice already written off.
        VELMORA_TRY(Uuid customer, get_invoice_customer_id(c, input.invoice_id));
        constexpr std::string_view kMark =
            "UPDATE invoices SET status = 'written_off', collection_status = 'written_off'\n"
            "WHERE id = ?1 AND status != 'written_off'";
        // Test and change are one statement: of two calls for the same invoice only one changes
        // the row, and the other sees 0. Only the statuses are set. The balance stays as it was,
        // and the new status is what takes the invoice out of the open ones.
        VELMORA_TRY(std::int64_t changed, run_with(c, kMark, input.invoice_id));
        if (changed == 0) return unexpected_error(CommerceError::conflict("Invoice not found or already written off"));
        // An approval time exists only together with an approver; without one both columns stay
        // null.
        std::optional<Timestamp> approved_at;
        if (input.approved_by) approved_at = now;
        constexpr std::string_view kInsert = R"(
            INSERT INTO ar_write_offs (id, write_off_number, invoice_id, customer_id, amount, reason, notes,
                write_off_date, approved_by, approved_at, created_at)
            VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11))";
        // No number is passed in, hence the nullopt, and one is drawn from the generator. The
        // insert is given as a callback taking the number, and the number returned is the one put
        // into the record.
        VELMORA_TRY(std::string number,
                    insert_drawn_value("ar_write_offs.write_off_number", std::nullopt,
                                       core::generate_write_off_number, [&](const std::string& n) {
                                           // The order follows ?1 to ?11, with now bound for
                                           // write_off_date (?8) and again for created_at (?11).
                                           return run_with(c, kInsert, id, n, input.invoice_id, customer,
                                                           input.amount, core::write_off_reason_text(input.reason),
                                                           opt_text(input.notes), now, opt_text(input.approved_by),
                                                           approved_at, now);
                                       }));
        // reversed_at and gl_journal_entry_id are not set, matching the insert, which leaves both
        // columns out.
        return core::WriteOff{.id = id,
                              .write_off_number = std::move(number),
                              .invoice_id = input.invoice_id,
                              .customer_id = customer,
                              .amount = input.amount,
                              .reason = input.reason,
                              .notes = input.notes,
                              .write_off_date = now,
                              .approved_by = input.approved_by,
                              .approved_at = approved_at,
                              .created_at = now};
    });
}

Result<std::optional<core::WriteOff>> AccountsReceivableRepository::get_write_off(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) {
        // Finds reversed write-offs too, which reverse_write_off needs in order to report them as
        // already reversed.
        return first_row_with(c, std::string(kWriteOffColumns) + " WHERE id = ?1", map_write_off_row, id);
    });
}

Result<std::vector<core::WriteOff>> AccountsReceivableRepository::list_write_offs(
    const core::WriteOffFilter& filter) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<core::WriteOff>> {
        std::string sql(kWriteOffColumns);
        sql += " WHERE 1=1";
        SqlParams params;
        if (filter.customer_id) {
            sql += " AND customer_id = ?";
            params.emplace_back(filter.customer_id->to_string());
        }
        if (filter.invoice_id) {
            sql += " AND invoice_id = ?";
            params.emplace_back(filter.invoice_id->to_string());
        }
        // Reversed write-offs are hidden unless asked for; leaving the option unset counts as
        // false.
        if (!filter.include_reversed.value_or(false)) sql += " AND reversed_at IS NULL";
        sql += " ORDER BY write_off_date DESC";
        // Applied in SQL after the conditions, so the limit counts only write-offs that match the
        // filter.
        if (filter.limit) {
            sql += " LIMIT ?";
            params.emplace_back(static_cast<std::int64_t>(*filter.limit));
        }
        return c.query_map(sql, params, map_write_off_row);
    });
}

Result<core::WriteOff> AccountsReceivableRepository::reverse_write_off(const Uuid& id) const {
    const Timestamp now = Timestamp::now();
    // This read supplies the invoice id and the record to return, and gives clear errors for an
    // unknown or already reversed write-off. It happens outside the write transaction, so the
    // update has to test the state again.
    VELMORA_TRY(std::optional<core::WriteOff> found, get_write_off(id));
    if (!found) return std::unexpected(CommerceError::not_found());
    if (found->reversed_at) return std::unexpected(CommerceError::validation("Write-off already reversed"));
    VELMORA_CHECK(write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        constexpr std::string_view kStamp =
            "UPDATE ar_write_offs SET reversed_at = ?1 WHERE id = ?2 AND reversed_at IS NULL";
        // The reversed_at IS NULL condition settles a race: if two calls both read the write-off
        // as live, the first stamps it, the second changes 0 rows and fails with Conflict before
        // touching the invoice.
        VELMORA_TRY(std::int64_t changed, run_with(c, kStamp, now, id));
        if (changed == 0) return unexpected_error(CommerceError::conflict("Write-off not found or already reversed"));
        constexpr std::string_view kRestore =
            "UPDATE invoices SET status = 'overdue', collection_status = 'none' WHERE id = ?1";
        // Runs only after the stamp took effect. Giving the invoice the status overdue puts it
        // back among the open ones, so its remaining balance shows in the aging again, and its
        // collection status starts over at none.
        VELMORA_CHECK(run_with(c, kRestore, found->invoice_id));
        return {};
    }));
    // The record read earlier is completed with the time that was stored, which avoids a second
    // query.
    found->reversed_at = now;
    return std::move(*found);
}

// ---- Credit memos ----------------------------------------------------------------------------------

Result<CreditMemo> AccountsReceivableRepository::create_credit_memo(const core::CreateCreditMemoInput& input) const {
    // A negative memo would be a debit posing as a credit; zero is kept and simply never listed
    // as unapplied.
    VELMORA_CHECK(core::validate_not_negative("amount", input.amount));
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<CreditMemo> {
        constexpr std::string_view kInsert = R"(
            INSERT INTO ar_credit_memos (id, credit_memo_number, customer_id, original_invoice_id, reason, amount,
                applied_amount, unapplied_amount, status, notes, issue_date, created_at, updated_at)
            VALUES (?1, ?2, ?3, ?4, ?5, ?6, '0', ?7, 'open', ?8, ?9, ?10, ?11))";
        // The amount is bound twice, as ?6 for the amount and ?7 for the unapplied part, while the
        // applied part starts as '0'. This sets up the rule that applied and unapplied add up to
        // the amount, which apply_credit_memo keeps by moving the same sum from one to the other.
        VELMORA_TRY(std::string number,
                    insert_drawn_value("ar_credit_memos.credit_memo_number", std::nullopt,
                                       core::generate_credit_memo_number, [&](const std::string& n) {
                                           return run_with(c, kInsert, id, n, input.customer_id,
                                                           input.original_invoice_id,
                                                           core::credit_memo_reason_text(input.reason), input.amount,
                                                           input.amount, opt_text(input.notes), now, now, now);
                                       }));
        // Mirrors the insert, including the literals written there: nothing applied, the full
        // amount unapplied and the status open.
        return CreditMemo{.id = id,
                          .credit_memo_number = std::move(number),
                          .customer_id = input.customer_id,
                          .original_invoice_id = input.original_invoice_id,
                          .reason = input.reason,
                          .amount = input.amount,
                          .applied_amount = Decimal(),
                          .unapplied_amount = input.amount,
                          .status = CreditMemoStatus::Open,
                          .notes = input.notes,
                          .issue_date = now,
                          .created_at = now,
                          .updated_at = now};
    });
}

Result<std::optional<CreditMemo>> AccountsReceivableRepository::get_credit_memo(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return memo_where(c, " WHERE id = ?1", id.to_string()); });
}

Result<std::optional<CreditMemo>> AccountsReceivableRepository::get_credit_memo_by_number(
    std::string_view number) const {
    return plain_read(pool_,
                      [&](Connection& c) { return memo_where(c, " WHERE credit_memo_number = ?1", std::string(number)); });
}

Result<std::vector<CreditMemo>> AccountsReceivableRepository::list_credit_memos(
    const core::CreditMemoFilter& filter) const {
    // An unset option and false mean the same: no condition on the unapplied amount.
    const bool unapplied_only = filter.has_unapplied_balance.value_or(false);
    VELMORA_TRY(std::vector<CreditMemo> memos,
                plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<CreditMemo>> {
                    std::string sql(kMemoColumns);
                    sql += " WHERE 1=1";
                    SqlParams params;
                    if (filter.customer_id) {
                        sql += " AND customer_id = ?";
                        params.emplace_back(filter.customer_id->to_string());
                    }
                    if (filter.status) {
                        sql += " AND status = ?";
                        params.emplace_back(std::string(core::credit_memo_status_text(*filter.status)));
                    }
                    sql += " ORDER BY issue_date DESC";
                    // With the unapplied filter the limit counts the memos kept, so it runs after it.
                    if (filter.limit && !unapplied_only) {
                        sql += " LIMIT ?";
                        // Reached only without the unapplied filter. Cutting in SQL first could
                        // return fewer memos than asked for, although more matching ones follow.
                        params.emplace_back(static_cast<std::int64_t>(*filter.limit));
                    }
                    return c.query_map(sql, params, map_credit_memo_row);
                }));
    if (!unapplied_only) return memos;
    std::vector<CreditMemo> kept;
    for (CreditMemo& m : memos) {
        // Tested before a memo is kept, so a limit of 0 returns nothing. With limit 2 and
        // unapplied amounts 0, 50, 0, 30, 10 in date order, the result is the memos with 50 and
        // 30.
        if (filter.limit && kept.size() >= *filter.limit) break;
        if (m.unapplied_amount.is_positive()) kept.push_back(std::move(m));
    }
    return kept;
}

Result<CreditMemo> AccountsReceivableRepository::apply_credit_memo(const core::ApplyCreditMemoInput& input) const {
    // The checks run in this order before any write: the amount (before the memo is even looked
    // up), the memo's state, its unapplied amount, the invoice's customer. The write re-checks the
    // memo and the invoice balance under the write lock.
    if (!input.amount.is_positive()) {
        return std::unexpected(CommerceError::validation("Credit memo application amount must be greater than zero"));
    }
    VELMORA_TRY(std::optional<CreditMemo> found, get_credit_memo(input.credit_memo_id));
    if (!found) return std::unexpected(CommerceError::not_found());
    CreditMemo memo = std::move(*found);
    // The amount is tested beside the status because a memo created with amount zero is open but
    // has nothing to apply.
    if (memo.status == CreditMemoStatus::FullyApplied || memo.status == CreditMemoStatus::Voided ||
        !memo.unapplied_amount.is_positive()) {
        return std::unexpected(CommerceError::validation("Credit memo cannot be applied"));
    }
    // An early answer from the first read. The same test is repeated inside the transaction, where
    // the amount can no longer have been changed by another application in between.
    if (input.amount > memo.unapplied_amount) {
        return std::unexpected(CommerceError::validation("Amount exceeds unapplied balance"));
    }
    // Also serves as the invoice's existence check: an unknown invoice fails here before a write
    // transaction is opened.
    VELMORA_TRY(Uuid customer, plain_read(pool_, [&](Connection& c) {
                    return get_invoice_customer_id(c, input.invoice_id);
                }));
    if (customer != memo.customer_id) {
        return std::unexpected(CommerceError::validation("Credit memo and invoice customer must match"));
    }
    const Timestamp now = Timestamp::now();
    const Uuid application_id = Uuid::new_v4();
    // Carries the figures computed inside the transaction out to the returned memo, which was read
    // earlier and may hold older ones.
    struct After {
        Decimal applied;
        Decimal unapplied;
        CreditMemoStatus status;
    };
    VELMORA_TRY(After after, write_transaction(pool_, [&](Connection& c) -> SqlResult<After> {
                    constexpr std::string_view kMemo =
                        "SELECT applied_amount, unapplied_amount, status FROM ar_credit_memos WHERE id = ?1";
                    VELMORA_TRY(Statement st, prepare_with(c, kMemo, input.credit_memo_id));
                    // The memo is read again because another call may have applied or voided it
                    // since the first read; the calculations below use only these fresh values.
                    VELMORA_TRY(bool has_row, st.step());
                    if (!has_row) return std::unexpected(SqliteFailure::no_rows());
                    VELMORA_TRY(std::string status_text, st.get_text(2));
                    // Only the voided state needs its own test, as voiding leaves the unapplied
                    // amount in place. A memo fully applied in the meantime has 0 left and is
                    // refused by the amount check, since the amount is above zero.
                    if (core::parse_credit_memo_status(status_text) == CreditMemoStatus::Voided) {
                        return unexpected_error(CommerceError::conflict("Credit memo was voided concurrently"));
                    }
                    VELMORA_TRY(Decimal applied, value_decimal(st, 0, kMemoTable, "applied_amount"));
                    // The stored text is kept as it is, not just the parsed number, because the
                    // update compares the column with it. Writing the number out again could spell
                    // it differently and miss the row.
                    VELMORA_TRY(std::string unapplied_text, st.get_text(1));
                    VELMORA_TRY(Decimal unapplied,
                                inner(parse_decimal_value(unapplied_text, kMemoTable, "unapplied_amount")));
                    // The texts still needed have been copied or parsed, so the cursor can be
                    // closed before the writes.
                    st.reset();
                    if (input.amount > unapplied) {
                        return unexpected_error(CommerceError::validation("Amount exceeds unapplied balance"));
                    }
                    VELMORA_TRY(Decimal balance,
                                decimal_by_id(c, kInvoiceBalance, input.invoice_id, kInvoiceTable, "balance_due"));
                    // Equality is allowed and brings the invoice to a balance of zero. The limit
                    // keeps a credit from pushing the balance below zero.
                    if (input.amount > balance) {
                        return unexpected_error(
                            CommerceError::validation("Credit amount exceeds invoice balance due"));
                    }
                    // The amount moves from unapplied to applied, so their sum is unchanged: 30
                    // applied and 70 unapplied become 50 and 50 after applying 20.
                    VELMORA_TRY(Decimal new_applied,
                                checked_decimal(applied.checked_add(input.amount), kMemoTable, "applied_amount"));
                    VELMORA_TRY(Decimal new_unapplied,
                                checked_decimal(unapplied.checked_sub(input.amount), kMemoTable, "unapplied_amount"));
                    // Applying 70 of 70 leaves 0 and gives FullyApplied; 20 of 70 leaves 50 and
                    // gives PartiallyApplied. Open is not a possible outcome, since a positive
                    // amount has just been applied.
                    const CreditMemoStatus status = new_unapplied.is_positive() ? CreditMemoStatus::PartiallyApplied
                                                                                : CreditMemoStatus::FullyApplied;
                    constexpr std::string_view kInsert = R"(
                        INSERT INTO ar_credit_memo_applications (id, credit_memo_id, invoice_id, applied_amount,
                            applied_date, created_at)
                        VALUES (?1, ?2, ?3, ?4, ?5, ?6))";
                    // This row is what recompute_invoice_settlement adds up, so it has to be in
                    // place before that call.
                    VELMORA_CHECK(run_with(c, kInsert, application_id, input.credit_memo_id, input.invoice_id,
                                           input.amount, now, now));
                    constexpr std::string_view kUpdate = R"(
                        UPDATE ar_credit_memos SET applied_amount = ?1, unapplied_amount = ?2, status = ?3
                        WHERE id = ?4 AND unapplied_amount = ?5)";
                    // The update takes effect only if the unapplied text is still the one read
                    // above, so figures computed from an outdated amount cannot overwrite newer
                    // ones.
                    VELMORA_TRY(std::int64_t changed,
                                run_with(c, kUpdate, new_applied, new_unapplied, core::credit_memo_status_text(status),
                                         input.credit_memo_id, unapplied_text));
                    // Returning an error here also undoes the application row inserted a moment
                    // ago, as both belong to the same transaction.
                    if (changed == 0) {
                        return unexpected_error(CommerceError::conflict("Credit memo was modified concurrently"));
                    }
                    // Last step: the credit now counts towards the invoice's amount_paid, and its
                    // balance and status follow.
                    VELMORA_CHECK(recompute_invoice_settlement(c, input.invoice_id));
                    return After{new_applied, new_unapplied, status};
                }));
    memo.applied_amount = after.applied;
    memo.unapplied_amount = after.unapplied;
    memo.status = after.status;
    memo.updated_at = now;
    return memo;
}

Result<CreditMemo> AccountsReceivableRepository::void_credit_memo(const Uuid& id) const {
    // Gives NotFound for an unknown id and supplies the record that is returned with its status
    // changed.
    VELMORA_TRY(std::optional<CreditMemo> found, get_credit_memo(id));
    if (!found) return std::unexpected(CommerceError::not_found());
    VELMORA_CHECK(write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // Read again inside the transaction, so a credit applied after the first read still
        // prevents the voiding. The test uses the applied amount and not the status, because the
        // applications would otherwise refer to a voided memo.
        VELMORA_TRY(Decimal applied, decimal_by_id(c, "SELECT applied_amount FROM ar_credit_memos WHERE id = ?1", id,
                                                   kMemoTable, "applied_amount"));
        if (applied.is_positive()) {
            return unexpected_error(CommerceError::validation("Cannot void credit memo with applications"));
        }
        constexpr std::string_view kVoid =
            "UPDATE ar_credit_memos SET status = 'voided' WHERE id = ?1 AND status != 'voided'";
        // The status condition makes a second voiding change 0 rows, which is reported as Conflict
        // instead of passing as a success.
        VELMORA_TRY(std::int64_t changed, run_with(c, kVoid, id));
        if (changed == 0) return unexpected_error(CommerceError::conflict("Credit memo not found or already voided"));
        return {};
    }));
    found->status = CreditMemoStatus::Voided;
    found->updated_at = Timestamp::now();
    return std::move(*found);
}

Result<std::vector<CreditMemo>> AccountsReceivableRepository::get_unapplied_credit_memos(
    const Uuid& customer_id) const {
    // No limit is passed on, so the result is not cut short; get_customer_ar_summary depends on
    // that when it adds the amounts up.
    return list_credit_memos(core::CreditMemoFilter{.customer_id = customer_id, .has_unapplied_balance = true});
}

// ---- Payment applications --------------------------------------------------------------------------

Result<std::vector<core::PaymentApplication>> AccountsReceivableRepository::apply_payment(
    const core::ApplyPaymentInput& input) const {
    // Nothing to apply is a success with an empty list, decided before a transaction is opened.
    if (input.applications.empty()) return std::vector<core::PaymentApplication>();
    // One time for the whole call, so the applications of one payment share the same applied date
    // and creation time.
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<std::vector<core::PaymentApplication>> {
        std::vector<core::PaymentApplication> out;
        // Set by the first invoice and compared with the later ones, so one call cannot spread a
        // payment over invoices of different customers.
        std::optional<Uuid> payer;
        for (const core::InvoiceApplicationInput& app : input.applications) {
            // Checked inside the loop, after earlier items may already have been written. The
            // error return undoes those as well, so either the whole list is applied or none of
            // it.
            if (!app.amount.is_positive()) {
                return unexpected_error(
                    CommerceError::validation("Payment application amount must be greater than zero"));
            }
            VELMORA_TRY(Uuid customer, get_invoice_customer_id(c, app.invoice_id));
            if (!payer) {
                payer = customer;
            } else if (*payer != customer) {
                return unexpected_error(CommerceError::validation(
                    "All invoice applications for a payment must belong to the same customer"));
            }
            VELMORA_TRY(Decimal balance, decimal_by_id(c, kInvoiceBalance, app.invoice_id, kInvoiceTable, "balance_due"));
            // The balance is read anew for each item. Two applications of 60 and 50 to an invoice
            // with 100 due: the first leaves 40, the second is refused, and the first is undone
            // with it.
            if (app.amount > balance) {
                return unexpected_error(
                    CommerceError::validation("Payment application amount exceeds invoice balance due"));
            }
            const Uuid id = Uuid::new_v4();
            constexpr std::string_view kInsert = R"(
                INSERT INTO ar_payment_applications (id, payment_id, invoice_id, applied_amount, applied_date,
                    created_at)
                VALUES (?1, ?2, ?3, ?4, ?5, ?6))";
            // Insert before recompute, because the invoice's amounts are summed from these rows.
            VELMORA_CHECK(run_with(c, kInsert, id, input.payment_id, app.invoice_id, app.amount, now, now));
            // The next application to this invoice is checked against the balance this one left.
            VELMORA_CHECK(recompute_invoice_settlement(c, app.invoice_id));
            out.push_back(core::PaymentApplication{.id = id,
                                                   .payment_id = input.payment_id,
                                                   .invoice_id = app.invoice_id,
                                                   .applied_amount = app.amount,
                                                   .applied_date = now,
                                                   .created_at = now});
        }
        return out;
    });
}

Result<std::vector<core::PaymentApplication>> AccountsReceivableRepository::get_payment_applications(
    const Uuid& payment_id) const {
    return plain_read(pool_, [&](Connection& c) {
        // apply_payment gives a whole batch one created_at, so the id is the tie-breaker that
        // makes the order repeatable. The ids are random, so within a batch this is not the order
        // of the input.
        constexpr std::string_view kSql = R"(
            SELECT id, payment_id, invoice_id, applied_amount, applied_date, created_at
            FROM ar_payment_applications WHERE payment_id = ?1 ORDER BY created_at, id)";
        return rows_with(c, kSql, map_payment_application_row, payment_id);
    });
}

Result<void> AccountsReceivableRepository::delete_payment_application(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // The invoice id has to be fetched first: once the row is deleted, nothing says which
        // invoice needs its amounts recomputed.
        constexpr std::string_view kSelect = "SELECT invoice_id FROM ar_payment_applications WHERE id = ?1";
        VELMORA_TRY(Statement st, prepare_with(c, kSelect, id));
        VELMORA_TRY(bool has_row, st.step());
        if (!has_row) return std::unexpected(SqliteFailure::no_rows());
        // Copied into an owned string because the statement is reset before the text is parsed.
        VELMORA_TRY(std::string invoice_text, st.get_text(0));
        st.reset();
        VELMORA_CHECK(run_with(c, "DELETE FROM ar_payment_applications WHERE id = ?1", id));
        // If the stored id cannot be parsed, the failure comes after the delete but within its
        // transaction, so the application stays in place.
        VELMORA_TRY(Uuid invoice_id, parse_uuid_column(invoice_text, kPaymentApplicationTable, "invoice_id"));
        // Counts the remaining rows only. An invoice of 100 paid with 60 and 40 goes back to 60
        // paid, 40 due and PartiallyPaid when the 40 is deleted; without further applications it
        // would become Sent.
        return recompute_invoice_settlement(c, invoice_id);
    });
}

// ---- Summaries and statements ----------------------------------------------------------------------

Result<std::optional<core::CustomerArSummary>> AccountsReceivableRepository::get_customer_ar_summary(
    const Uuid& customer_id) const {
    // Comes first because it also tells whether the customer exists; an unknown one gives an empty
    // result without reading the memos.
    VELMORA_TRY(std::optional<core::CustomerAging> aging, get_customer_aging(customer_id));
    if (!aging) return std::optional<core::CustomerArSummary>();
    VELMORA_TRY(std::vector<CreditMemo> memos, get_unapplied_credit_memos(customer_id));
    // Summed with checked additions from zero, so a customer without such memos gets 0. The
    // credits are reported beside the outstanding amount and are not deducted from it.
    Decimal credits;
    for (const CreditMemo& m : memos) {
        auto sum = credits.checked_add(m.unapplied_amount);
        if (!sum) return std::unexpected(decimal_overflow_error(kMemoTable, "unapplied_amount"));
        credits = *sum;
    }
    // The aging record holds the bucket amounts as separate fields. They are put back into
    // AgingBuckets so that overdue is defined in one place, the same as the overdue filter of
    // get_aging_report.
    auto overdue = AgingBuckets{.current = aging->current_amount,
                                .days_1_30 = aging->days_1_30,
                                .days_31_60 = aging->days_31_60,
                                .days_61_90 = aging->days_61_90,
                                .days_over_90 = aging->days_over_90}
                       .overdue();
    if (!overdue) return std::unexpected(decimal_overflow_error(kInvoiceTable, "balance_due"));
    return std::optional<core::CustomerArSummary>(core::CustomerArSummary{.customer_id = customer_id,
                                                                          .customer_name = aging->customer_name,
                                                                          .total_outstanding = aging->total_outstanding,
                                                                          .total_overdue = *overdue,
                                                                          .unapplied_credits = credits,
                                                                          .oldest_invoice_date = aging->oldest_invoice_date});
}

Result<std::vector<core::CustomerArSummary>> AccountsReceivableRepository::get_customer_ar_summaries(
    const std::vector<Uuid>& customer_ids) const {
    std::vector<core::CustomerArSummary> out;
    // Works in the order asked: unknown ids are skipped and repeated ids give repeated entries.
    // The result can be shorter than the input, so match entries by customer_id and not by
    // position. The first failure ends the whole call.
    for (const Uuid& id : customer_ids) {
        VELMORA_TRY(std::optional<core::CustomerArSummary> s, get_customer_ar_summary(id));
        if (s) out.push_back(std::move(*s));
    }
    return out;
}

Result<core::CustomerStatement> AccountsReceivableRepository::get_customer_statement(
    const core::CustomerStatementRequest& request) const {
    const Timestamp now = Timestamp::now();
    core::CustomerStatement out;
    out.customer_id = request.customer_id;
    out.statement_date = now;
    // Without a start the period begins 30 days of 86,400 seconds before now. It is counted from
    // now even if the request gives an end, so a request for an older period should set both.
    out.period_start = request.period_start.value_or(now.plus_seconds(-30 * 86'400));
    out.period_end = request.period_end.value_or(now);
    // One connection for the customer, the aging and both line queries: one consistent picture.
    VELMORA_CHECK(plain_read(pool_, [&](Connection& c) -> SqlResult<void> {
        constexpr std::string_view kCustomer =
            "SELECT first_name || ' ' || last_name, email FROM customers WHERE id = ?1";
        {
            // The inner block ends the statement before the aging and the line queries run on the
            // same connection.
            VELMORA_TRY(Statement st, prepare_with(c, kCustomer, request.customer_id));
            VELMORA_TRY(bool has_row, st.step());
            if (!has_row) return std::unexpected(SqliteFailure::no_rows());
            VELMORA_TRY(out.customer_name, st.get_text(0));
            VELMORA_TRY(out.customer_email, st.get_optional_text(1));
        }
        // Uses the connection-level function and not get_customer_aging, which would open a read
        // of its own and could see a different state.
        VELMORA_TRY(std::optional<core::CustomerAging> aging, customer_aging_on(c, request.customer_id));
        if (!aging) return std::unexpected(SqliteFailure::no_rows());
        out.aging = std::move(*aging);
        // The outstanding amount covers the customer's open invoices regardless of the period, so
        // it need not equal the last running balance of the lines.
        out.total_outstanding = out.aging.total_outstanding;
        // The bounds are compared with the stored dates as text, so they have to be written in the
        // same RFC 3339 form. Both ends are included.
        const std::string start = core::format_rfc3339(out.period_start);
        const std::string end = core::format_rfc3339(out.period_end);
        constexpr std::string_view kInvoices = R"(
            SELECT created_at, invoice_number, total FROM invoices
            WHERE customer_id = ?1 AND created_at >= ?2 AND created_at <= ?3 ORDER BY created_at)";
        {
            VELMORA_TRY(Statement st, prepare_with(c, kInvoices, request.customer_id, start, end));
            for (;;) {
                VELMORA_TRY(bool has_row, st.step());
                if (!has_row) break;
                core::CustomerStatementLine line{.kind = core::StatementLineKind::Invoice, .description = "Invoice"};
                // Filling debit is what marks the line as a charge in the balance loop below;
                // credit stays empty.
                VELMORA_TRY(line.debit, value_decimal(st, 2, "statement_invoice", "total"));
                VELMORA_TRY(line.date, value_timestamp(st, 0, "statement_invoice", "created_at"));
                VELMORA_TRY(line.reference, st.get_text(1));
                out.lines.push_back(std::move(line));
            }
        }
        // Selected by the date of application, not the payment's own date. A payment spread over
        // three invoices gives three lines, each with its part of the amount.
        constexpr std::string_view kPayments = R"(
            SELECT pa.applied_date, p.id, pa.applied_amount FROM ar_payment_applications pa
            JOIN payments p ON pa.payment_id = p.id
            JOIN invoices i ON pa.invoice_id = i.id
            WHERE i.customer_id = ?1 AND pa.applied_date >= ?2 AND pa.applied_date <= ?3
            ORDER BY pa.applied_date)";
        {
            VELMORA_TRY(Statement st, prepare_with(c, kPayments, request.customer_id, start, end));
            for (;;) {
                VELMORA_TRY(bool has_row, st.step());
                if (!has_row) break;
                core::CustomerStatementLine line{.kind = core::StatementLineKind::Payment, .description = "Payment"};
                VELMORA_TRY(line.credit, value_decimal(st, 2, "statement_payment", "applied_amount"));
                VELMORA_TRY(line.date, value_timestamp(st, 0, "statement_payment", "applied_date"));
                VELMORA_TRY(std::string payment_id, st.get_text(1));
                // The first eight characters of the payment id serve as a short reference, so
                // "1b2c3d4e-..." is shown as "1b2c3d4e". Lines from the same payment share it.
                line.reference = payment_id.substr(0, 8);
                out.lines.push_back(std::move(line));
            }
        }
        return {};
    }));
    // Invoice lines were gathered first, so a stable sort puts them before payments of the same
    // instant; the running balance then follows the order the reader sees.
    std::stable_sort(out.lines.begin(), out.lines.end(),
                     [](const core::CustomerStatementLine& a, const core::CustomerStatementLine& b) { return a.date < b.date; });
    // Starts at zero and not at what was owed before the period, so the balances show the movement
    // within the period. Invoice 100, payment 40, invoice 50 give 100, 60 and 110, with 150
    // invoiced and 40 paid.
    Decimal balance;
    for (core::CustomerStatementLine& line : out.lines) {
        if (line.debit) {
            // Balance and total are computed before either is stored, and an overflow in one of
            // them fails the statement.
            auto b = balance.checked_add(*line.debit);
            auto t = out.total_invoiced.checked_add(*line.debit);
            if (!b || !t) return std::unexpected(decimal_overflow_error("statement_invoice", "total"));
            balance = *b;
            out.total_invoiced = *t;
        } else if (line.credit) {
            // A payment lowers the balance but raises total_paid; the balance may go below zero
            // when payments in the period settle earlier invoices.
            auto b = balance.checked_sub(*line.credit);
            auto t = out.total_paid.checked_add(*line.credit);
            if (!b || !t) return std::unexpected(decimal_overflow_error("statement_payment", "applied_amount"));
            balance = *b;
            out.total_paid = *t;
        }
        line.balance = balance;
    }
    return out;
}

// ---- Indicators ------------------------------------------------------------------------------------

Result<Decimal> AccountsReceivableRepository::get_dso(std::int32_t days) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<Decimal> {
        // The numerator takes what is open now, whatever the invoice's age; only the sales below
        // are limited to the window.
        VELMORA_TRY(Decimal receivables,
                    inner(sum_decimal_column(c, kOpenInvoiceBalances, {}, "invoices", "balance_due")));
        // The window starts `days` whole days before now, bound as the RFC 3339 text the rows
        // carry: SQLite's datetime('now', ...) has a blank where they have "T", which would count
        // the window's first day whole. A negative window holds no sale; one reaching back past
        // the year 1 holds every invoice.
        if (days < 0) return Decimal();
        // Widened to 64 bits before multiplying: 30,000 days are 2,592,000,000 seconds, more than
        // a 32-bit integer can hold.
        const Timestamp start = Timestamp::now().plus_seconds(-static_cast<std::int64_t>(days) * 86'400);
        // Comparing dates as text only works with four-digit years, so a start outside that range
        // cannot serve as a bound, and the condition is dropped.
        const bool bounded = core::in_four_digit_years(start);
        const std::string_view sales_sql = bounded ? "SELECT total FROM invoices WHERE created_at >= ?"
                                                   : "SELECT total FROM invoices";
        // Must go with the SQL chosen above: one value for the query with a placeholder, none for
        // the other.
        const SqlParams window = bounded ? SqlParams{core::format_rfc3339(start)} : SqlParams{};
        VELMORA_TRY(Decimal sales, inner(sum_decimal_column(c, sales_sql, window, "invoices", "total")));
        // Without sales there is nothing to divide by, and the result is defined as 0.
        if (sales.is_zero()) return Decimal();
        // With 50 open, 200 sold and 30 days the ratio is 0.25 and the result 7.5 days. Dividing
        // first keeps the intermediate value small.
        VELMORA_TRY(Decimal ratio, checked_decimal(receivables.checked_div(sales), "invoices", "balance_due"));
        return checked_decimal(ratio.checked_mul(Decimal::from_int64(days)), "invoices", "balance_due");
    });
}

Result<std::optional<std::int32_t>> AccountsReceivableRepository::get_average_days_to_pay(
    const Uuid& customer_id) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::optional<std::int32_t>> {
        constexpr std::string_view kSql = R"(
            SELECT AVG(JULIANDAY(pa.applied_date) - JULIANDAY(i.invoice_date))
            FROM ar_payment_applications pa JOIN invoices i ON pa.invoice_id = i.id
            WHERE i.customer_id = ?1 AND i.status = 'paid')";
        // Each payment application is one sample, so an invoice settled in two parts counts twice
        // and the amounts carry no weight. JULIANDAY gives days with a fraction, which makes the
        // difference a number of days directly.
        VELMORA_TRY(Statement st, prepare_with(c, kSql, customer_id));
        VELMORA_TRY(bool has_row, st.step());
        if (!has_row) return std::optional<std::int32_t>();
        const ColumnType type = st.column_type(0);
        // AVG over no rows still returns one row, holding null, so the missing-row test above does
        // not cover a customer without paid invoices. The type test does, and gives an empty
        // result rather than 0 days.
        if (type != ColumnType::Real && type != ColumnType::Integer) return std::optional<std::int32_t>();
        const double avg = st.column_double(0);
        // NaN would pass through the clamp unchanged, and converting it to an integer is
        // undefined, so it is dealt with first.
        if (std::isnan(avg)) return std::optional<std::int32_t>(0);
        // Cuts towards zero and does not round: 12.9 becomes 12, and -0.5, a payment half a day
        // before the invoice date, becomes 0.
        const double truncated = std::trunc(avg);
        constexpr double kMin = std::numeric_limits<std::int32_t>::min();
        constexpr double kMax = std::numeric_limits<std::int32_t>::max();
        // The clamp has to come before the cast, because converting a double outside the 32-bit
        // range is undefined behaviour. Both limits can be held exactly by a double, so the
        // clamped value fits.
        return std::optional<std::int32_t>(static_cast<std::int32_t>(std::clamp(truncated, kMin, kMax)));
    });
}

}  // namespace velmora::db
