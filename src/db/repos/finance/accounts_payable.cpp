// The SQLite accounts payable store; see the header for each operation's contract.
#include "db/repos/finance/accounts_payable.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/drawn_value.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::Bill;
using core::BillItem;
using core::BillPayment;
using core::BillStatus;
using core::CommerceError;
using core::PaymentAllocation;
using core::PaymentRun;
using core::Result;
using core::Timestamp;
using core::Uuid;
using primitives::Decimal;

namespace {

// Stores supplier bills with their lines, payments with their allocations to bills, and payment
// runs, and reads aging figures from the open bills. Bill amounts are derived:
// recalculate_bill_totals rebuilds them from the line and allocation rows, so a change to either
// must be followed by it in the same transaction. Creating or voiding a payment goes through
// settle_bill, which also moves the bill's status. Methods that return a changed record read it
// back before the commit. Bills and lines are decoded by column position; payments, allocations
// and runs by column name.
constexpr std::string_view kBillLabel = "bill";
constexpr std::string_view kBillItemLabel = "bill_item";
constexpr std::string_view kPaymentLabel = "bill_payment";
constexpr std::string_view kAllocationLabel = "payment_allocation";
constexpr std::string_view kRunLabel = "payment_run";
// A bill is open unless it is paid or cancelled, so drafts and disputed bills count in the due and
// aging reads as well. The two texts must stay equal to what core::bill_status_text writes for
// those states.
constexpr std::string_view kOpenBill = "status NOT IN ('paid', 'cancelled')";

// The order of this list is a contract with map_bill_row, which reads positions 0 (id) to 20
// (updated_at). Inserting a column in the middle shifts the later ones; add new columns at the end
// and extend the reader with them.
constexpr std::string_view kSelectBill =
    "SELECT id, bill_number, supplier_id, supplier_name, purchase_order_id, status, bill_date, due_date, "
    "payment_terms, subtotal, tax_amount, shipping_amount, discount_amount, total_amount, amount_paid, amount_due, "
    "currency, reference_number, memo, created_at, updated_at FROM ap_bills";
// Bound to map_bill_item_row in the same way, with positions 0 to 11.
constexpr std::string_view kSelectBillItem =
    "SELECT id, bill_id, line_number, description, account_code, quantity, unit_price, amount, tax_rate, "
    "tax_amount, po_line_id, created_at FROM ap_bill_items";

// A stored enumeration text read by its parser, whose own failure text ends the row-conversion
// message ("Invalid <type> for <label>.<column>: '<text>' - <reason>").
template <class E>
SqlResult<E> stored_variant(std::expected<E, std::string> parsed, std::string_view type_name, std::string_view label,
                            std::string_view column, std::string_view text) {
    // The parser's own message is kept as the reason, so a failure shows both the stored text and
    // why it was refused.
    if (!parsed) return std::unexpected(invalid_column_failure(type_name, label, column, text, parsed.error()));
    return *parsed;
}

// Joins the two parts without a separator, so the text passed in must begin with a space.
std::string bill_sql(std::string_view where) { return std::string(kSelectBill) + std::string(where); }

// There is no lower bound on the date, so open bills that are already overdue are included. For 7
// days the modifier becomes '+7 days'. This string and the ones below are built once at program
// start, from constants that need no start-up code of their own.
const std::string kBillsDueWithinDays = bill_sql(" WHERE due_date <= datetime('now', '+' || ?1 || ' days') AND " +
                                                 std::string(kOpenBill) + " ORDER BY due_date");
// The leading " b" becomes the alias of ap_bills. The selected names carry no alias, so a junction
// column that shared one of them, such as id or status, would make the statement ambiguous.
const std::string kBillsOfRun = bill_sql(" b JOIN ap_payment_run_bills rb ON b.id = rb.bill_id WHERE rb.run_id = ?1");
// read_open_amount expects this pair in this order: due date first, amount second. The supplier
// form below must keep it too.
const std::string kOpenBillDues = "SELECT due_date, amount_due FROM ap_bills WHERE " + std::string(kOpenBill);
const std::string kOpenBillDuesOfSupplier =
    "SELECT due_date, amount_due FROM ap_bills WHERE supplier_id = ?1 AND " + std::string(kOpenBill);
const std::string kOpenBillAmounts = "SELECT amount_due FROM ap_bills WHERE " + std::string(kOpenBill);

// The condition must hold exactly one placeholder, ?1, which takes the key. Lookup by id and by
// bill number both come through here and so share one reader.
SqlResult<std::optional<Bill>> bill_where(Connection& c, std::string_view where, const std::string& key) {
    return first_row_with(c, bill_sql(where), map_bill_row, key);
}

// Every bill row of a prepared statement; the first unreadable row fails the read.
SqlResult<std::vector<Bill>> bill_rows(Statement& st) {
    // Bills are read by position and need no name lookup, so the lambda ignores the NoColumns
    // argument that read_all passes along.
    return read_all<NoColumns>(st, [](const Statement& row, const NoColumns&) { return map_bill_row(row); });
}

// Positions of the payment columns by name. It suits "SELECT *" and "SELECT p.*", where the table
// decides the order.
struct PaymentColumns {
    int id, payment_number, supplier_id, payment_date, payment_method, amount, currency, reference_number,
        bank_account, check_number, memo, status, created_at, updated_at;

    explicit PaymentColumns(const ColumnLookup& c)
        : id(c.find("id")), payment_number(c.find("payment_number")), supplier_id(c.find("supplier_id")),
          payment_date(c.find("payment_date")), payment_method(c.find("payment_method")), amount(c.find("amount")),
          currency(c.find("currency")), reference_number(c.find("reference_number")),
          bank_account(c.find("bank_account")), check_number(c.find("check_number")), memo(c.find("memo")),
          status(c.find("status")), created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// Decodes one payment and stops at the first column that fails. Reference, bank account, check
// number and memo may be NULL and then stay empty; the remaining columns must hold a readable
// value.
SqlResult<BillPayment> read_payment(const Statement& row, const PaymentColumns& c) {
    BillPayment p;
    VELMORA_TRY(p.id, uuid_at(row, c.id, kPaymentLabel, "id"));
    VELMORA_TRY(p.payment_number, text_at(row, c.payment_number, "payment_number"));
    VELMORA_TRY(p.supplier_id, uuid_at(row, c.supplier_id, kPaymentLabel, "supplier_id"));
    VELMORA_TRY(p.payment_date, datetime_at(row, c.payment_date, kPaymentLabel, "payment_date"));
    // The method parser is shared with payment runs and takes a label for its message, while
    // parse_text_at calls it with the text alone; the lambda fills in the label.
    VELMORA_TRY(p.payment_method, parse_text_at(row, c.payment_method, "payment_method", [](std::string_view t) {
                    return parse_payment_method_ap_column(t, kPaymentLabel);
                }));
    VELMORA_TRY(p.amount, decimal_at(row, c.amount, kPaymentLabel, "amount"));
    VELMORA_TRY(p.currency, currency_code_at(row, c.currency, kPaymentLabel));
    VELMORA_TRY(p.reference_number, optional_text_at(row, c.reference_number, "reference_number"));
    VELMORA_TRY(p.bank_account, optional_text_at(row, c.bank_account, "bank_account"));
    VELMORA_TRY(p.check_number, optional_text_at(row, c.check_number, "check_number"));
    VELMORA_TRY(p.memo, optional_text_at(row, c.memo, "memo"));
    VELMORA_TRY(p.status, parse_text_at(row, c.status, "status", parse_payment_status_ap_column));
    VELMORA_TRY(p.created_at, datetime_at(row, c.created_at, kPaymentLabel, "created_at"));
    VELMORA_TRY(p.updated_at, datetime_at(row, c.updated_at, kPaymentLabel, "updated_at"));
    return p;
}

// The same scheme as PaymentColumns, for the run table.
struct RunColumns {
    int id, run_number, status, payment_date, payment_method, total_amount, payment_count, notes, created_by,
        approved_by, approved_at, processed_at, created_at, updated_at;

    explicit RunColumns(const ColumnLookup& c)
        : id(c.find("id")), run_number(c.find("run_number")), status(c.find("status")),
          payment_date(c.find("payment_date")), payment_method(c.find("payment_method")),
          total_amount(c.find("total_amount")), payment_count(c.find("payment_count")), notes(c.find("notes")),
          created_by(c.find("created_by")), approved_by(c.find("approved_by")), approved_at(c.find("approved_at")),
          processed_at(c.find("processed_at")), created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// Run statuses occur in this table alone, so the label is fixed here, unlike in the payment method
// parser.
SqlResult<core::PaymentRunStatus> parse_run_status_column(std::string_view text) {
    return stored_variant(core::parse_payment_run_status(text), core::kPaymentRunStatusTypeName, kRunLabel, "status",
                          text);
}

// Decodes one run. approved_by, approved_at and processed_at may be empty: create_payment_run
// doesn't set them, and approve_payment_run and process_payment_run fill them in.
SqlResult<PaymentRun> read_run(const Statement& row, const RunColumns& c) {
    PaymentRun r;
    VELMORA_TRY(r.id, uuid_at(row, c.id, kRunLabel, "id"));
    VELMORA_TRY(r.run_number, text_at(row, c.run_number, "run_number"));
    VELMORA_TRY(r.status, parse_text_at(row, c.status, "status", parse_run_status_column));
    VELMORA_TRY(r.payment_date, datetime_at(row, c.payment_date, kRunLabel, "payment_date"));
    VELMORA_TRY(r.payment_method, parse_text_at(row, c.payment_method, "payment_method", [](std::string_view t) {
                    return parse_payment_method_ap_column(t, kRunLabel);
                }));
    VELMORA_TRY(r.total_amount, decimal_at(row, c.total_amount, kRunLabel, "total_amount"));
    VELMORA_TRY(r.payment_count, int32_at(row, c.payment_count, "payment_count"));
    VELMORA_TRY(r.notes, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(r.created_by, optional_text_at(row, c.created_by, "created_by"));
    VELMORA_TRY(r.approved_by, optional_text_at(row, c.approved_by, "approved_by"));
    VELMORA_TRY(r.approved_at, optional_datetime_at(row, c.approved_at, kRunLabel, "approved_at"));
    VELMORA_TRY(r.processed_at, optional_datetime_at(row, c.processed_at, kRunLabel, "processed_at"));
    VELMORA_TRY(r.created_at, datetime_at(row, c.created_at, kRunLabel, "created_at"));
    VELMORA_TRY(r.updated_at, datetime_at(row, c.updated_at, kRunLabel, "updated_at"));
    return r;
}

// Takes the connection, so it serves both a plain read and the read-back inside a write
// transaction, where it sees the rows not yet committed.
SqlResult<std::optional<BillPayment>> load_payment(Connection& c, const Uuid& id) {
    return first_row_with(c, "SELECT * FROM ap_payments WHERE id = ?1", map_bill_payment_row, id.to_string());
}

SqlResult<std::optional<PaymentRun>> load_run(Connection& c, const Uuid& id) {
    return first_row_with(c, "SELECT * FROM ap_payment_runs WHERE id = ?1", map_payment_run_row, id.to_string());
}

// The record a write reads back before COMMIT; its absence is DatabaseError "Failed to <action>".
template <class T>
SqlResult<T> read_back(SqlResult<std::optional<T>> found, const char* failure) {
    // Two layers are unwrapped: a failed read passes its own error on, while a read that worked
    // but found no row becomes the given message.
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return unexpected_error(CommerceError::database(failure));
    return std::move(**found);
}

// One status statement of a bill ("... SET status = ?1 WHERE id = ?2 ...") and the bill read
// back on the same connection.
SqlResult<Bill> set_bill_status(Connection& c, std::string_view sql, BillStatus status, const Uuid& id,
                                const char* failure) {
    // The number of changed rows is not looked at; the read-back decides the outcome. An unknown
    // id gives the failure message, and a bill that a status condition in the statement left out
    // comes back as it was.
    VELMORA_CHECK(run_with(c, sql, core::bill_status_text(status), id));
    return read_back(load_bill(c, id), failure);
}

// Recomputes a bill after its allocations changed and moves it by the settlement rule.
SqlResult<void> settle_bill(Connection& c, const Uuid& bill_id, bool after_void) {
    // The order matters: the settlement rule looks at the bill read below, so paid and due must be
    // rebuilt before that read. With the order turned round, the status would follow the amounts
    // from before the payment or the void.
    VELMORA_CHECK(recalculate_bill_totals(c, bill_id));
    VELMORA_TRY(Bill bill, get_bill_on_connection(c, bill_id));
    // after_void tells the rule which way the money moved: false when an allocation was just
    // added, true when one was just removed.
    const BillStatus status = core::bill_status_after_settlement(bill, after_void);
    VELMORA_CHECK(run_with(c, "UPDATE ap_bills SET status = ?1 WHERE id = ?2", core::bill_status_text(status), bill_id));
    return {};
}

// The checks of one bill a payment allocates `allocated` to, on the payment's transaction.
SqlResult<void> check_payable_bill(Connection& c, const Uuid& bill_id, const Uuid& supplier_id,
                                   const Decimal& allocated) {
    // Reads just the three columns the checks need. It has to run before the payment's allocations
    // are inserted, because settling them lowers amount_due.
    VELMORA_TRY(Statement st,
                prepare_with(c, "SELECT supplier_id, status, amount_due FROM ap_bills WHERE id = ?1", bill_id));
    VELMORA_TRY(bool has_row, st.step());
    // An unknown bill id is reported as a missing row, not as a validation error.
    if (!has_row) return std::unexpected(SqliteFailure::no_rows());
    VELMORA_TRY(std::string supplier_text, st.get_text(0));
    VELMORA_TRY(std::string status_text, st.get_text(1));
    VELMORA_TRY(std::string due_text, st.get_text(2));
    // The three texts are held in strings by now, so the statement can be reset before the checks
    // and the writes that follow on this connection.
    st.reset();
    VELMORA_TRY(Uuid supplier, to_sql_result(parse_uuid_text(supplier_text, kBillLabel, "supplier_id")));
    // Keeps a payment within one supplier: its allocations may spread over several bills, but
    // those must share the payment's supplier.
    if (supplier != supplier_id) {
        return unexpected_error(CommerceError::validation("Allocation bill supplier does not match payment supplier"));
    }
    // A status text that doesn't parse is a fault of the stored data, so it is reported as a
    // database error; a readable status that can't be paid is a validation error.
    auto status = core::parse_bill_status(status_text);
    if (!status) {
        return unexpected_error(CommerceError::database("Invalid bill status '" + status_text +
                                                        "' while creating payment: " + status.error()));
    }
    // Drafts, pending, disputed, cancelled and fully paid bills are refused here. A bill has to be
    // approved before its first payment.
    if (*status != BillStatus::Approved && *status != BillStatus::PartiallyPaid && *status != BillStatus::Overdue) {
        return unexpected_error(CommerceError::validation("Bill is not in a payable status"));
    }
    VELMORA_TRY(Decimal due, to_sql_result(parse_decimal_value(due_text, kBillLabel, "amount_due")));
    // Paying the exact rest is allowed: with 100 due, 100 passes and 100.01 is refused. The amount
    // is the sum of the payment's allocations to this bill, not a single one.
    if (allocated > due) return unexpected_error(CommerceError::validation("Allocation amount exceeds bill amount due"));
    return {};
}

// A run's payment date and its list bounds: the UTC date at 00:00:00.
Timestamp start_of_utc_day(const Timestamp& t) { return Timestamp::start_of_day(t.date()); }

// The run statements: one UPDATE, then the run read back.
template <class... Args>
SqlResult<PaymentRun> update_run(Connection& c, std::string_view sql, const Uuid& id, const char* failure,
                                 const Args&... args) {
    // The arguments are bound in the order they are passed, so they must follow ?1, ?2 and so on
    // in the statement. The id is given separately for the read-back and must also be among them
    // for the WHERE clause.
    VELMORA_CHECK(run_with(c, sql, args...));
    return read_back(load_run(c, id), failure);
}

// The due date and amount of one open-bill row of the aging reads.
struct OpenAmount {
    Timestamp due;
    Decimal amount;
};
// Each text view is parsed while its row is still current, because SQLite's column text doesn't
// outlive the next step. The two values that leave this function own their data.
SqlResult<OpenAmount> read_open_amount(const Statement& st) {
    VELMORA_TRY(std::string_view due_text, st.get_text_view(0));
    VELMORA_TRY(Timestamp due, to_sql_result(parse_datetime_text(due_text, "ap_bill", "due_date")));
    VELMORA_TRY(std::string_view amount_text, st.get_text_view(1));
    VELMORA_TRY(Decimal amount, to_sql_result(parse_decimal_value(amount_text, "ap_bills", "amount_due")));
    return OpenAmount{due, amount};
}

}  // namespace

// ---- Shared readers and the totals rule ----------------------------------------------------

SqlResult<Bill> map_bill_row(const Statement& row) {
    // Reads by position against kSelectBill, so it fits only statements that begin with that list.
    // A plain "SELECT *" would tie the reader to the table's own column order.
    Bill b;
    VELMORA_TRY(b.id, read_uuid_column(row, 0, kBillLabel, "id"));
    VELMORA_TRY(b.bill_number, row.get_text(1));
    VELMORA_TRY(b.supplier_id, read_uuid_column(row, 2, kBillLabel, "supplier_id"));
    VELMORA_TRY(b.supplier_name, row.get_optional_text(3));
    VELMORA_TRY(b.purchase_order_id, read_optional_uuid_column(row, 4, kBillLabel, "purchase_order_id"));
    // The view serves twice, as the text to parse and as the text quoted in the failure message.
    VELMORA_TRY(std::string_view status, row.get_text_view(5));
    VELMORA_TRY(b.status, stored_variant(core::parse_bill_status(status), core::kBillStatusTypeName, kBillLabel,
                                         "status", status));
    VELMORA_TRY(b.bill_date, read_datetime_column(row, 6, kBillLabel, "bill_date"));
    VELMORA_TRY(b.due_date, read_datetime_column(row, 7, kBillLabel, "due_date"));
    VELMORA_TRY(b.payment_terms, row.get_optional_text(8));
    VELMORA_TRY(b.subtotal, read_decimal_column(row, 9, kBillLabel, "subtotal"));
    VELMORA_TRY(b.tax_amount, read_decimal_column(row, 10, kBillLabel, "tax_amount"));
    VELMORA_TRY(b.shipping_amount, read_decimal_column(row, 11, kBillLabel, "shipping_amount"));
    VELMORA_TRY(b.discount_amount, read_decimal_column(row, 12, kBillLabel, "discount_amount"));
    VELMORA_TRY(b.total_amount, read_decimal_column(row, 13, kBillLabel, "total_amount"));
    VELMORA_TRY(b.amount_paid, read_decimal_column(row, 14, kBillLabel, "amount_paid"));
    VELMORA_TRY(b.amount_due, read_decimal_column(row, 15, kBillLabel, "amount_due"));
    VELMORA_TRY(std::string_view currency, row.get_text_view(16));
    VELMORA_TRY(b.currency, parse_currency_code_column(currency, kBillLabel));
    VELMORA_TRY(b.reference_number, row.get_optional_text(17));
    VELMORA_TRY(b.memo, row.get_optional_text(18));
    VELMORA_TRY(b.created_at, read_datetime_column(row, 19, kBillLabel, "created_at"));
    VELMORA_TRY(b.updated_at, read_datetime_column(row, 20, kBillLabel, "updated_at"));
    return b;
}

// Positional reader for kSelectBillItem. A NULL tax rate stays empty and is thus kept apart from a
// rate of 0, whereas the tax amount must be present.
SqlResult<BillItem> map_bill_item_row(const Statement& row) {
    BillItem i;
    VELMORA_TRY(i.id, read_uuid_column(row, 0, kBillItemLabel, "id"));
    VELMORA_TRY(i.bill_id, read_uuid_column(row, 1, kBillItemLabel, "bill_id"));
    VELMORA_TRY(i.line_number, read_int32_column(row, 2));
    VELMORA_TRY(i.description, row.get_text(3));
    VELMORA_TRY(i.account_code, row.get_optional_text(4));
    VELMORA_TRY(i.quantity, read_decimal_column(row, 5, kBillItemLabel, "quantity"));
    VELMORA_TRY(i.unit_price, read_decimal_column(row, 6, kBillItemLabel, "unit_price"));
    VELMORA_TRY(i.amount, read_decimal_column(row, 7, kBillItemLabel, "amount"));
    VELMORA_TRY(i.tax_rate, read_optional_decimal_column(row, 8, kBillItemLabel, "tax_rate"));
    VELMORA_TRY(i.tax_amount, read_decimal_column(row, 9, kBillItemLabel, "tax_amount"));
    VELMORA_TRY(i.po_line_id, read_optional_uuid_column(row, 10, kBillItemLabel, "po_line_id"));
    VELMORA_TRY(i.created_at, read_datetime_column(row, 11, kBillItemLabel, "created_at"));
    return i;
}

// Finding nothing is a normal result here; callers that need the bill use get_bill_on_connection.
SqlResult<std::optional<Bill>> load_bill(Connection& conn, const Uuid& bill_id) {
    return bill_where(conn, " WHERE id = ?1", bill_id.to_string());
}

// Lines come in line-number order, which is the order in which insert_bill_item added them. A bill
// without lines and an unknown bill both give an empty list.
SqlResult<std::vector<BillItem>> load_bill_items(Connection& conn, const Uuid& bill_id) {
    const std::string sql = std::string(kSelectBillItem) + " WHERE bill_id = ?1 ORDER BY line_number";
    return rows_with(conn, sql, map_bill_item_row, bill_id.to_string());
}

// The strict form of load_bill: a missing bill is a failure, which ends the transaction the caller
// is in.
SqlResult<Bill> get_bill_on_connection(Connection& conn, const Uuid& bill_id) {
    return require_row(load_bill(conn, bill_id));
}

// Looks the columns up for each row it is given. That is fine for one payment; list_payments keeps
// one PaymentColumns for its whole result.
SqlResult<BillPayment> map_bill_payment_row(const Statement& row) {
    return read_payment(row, PaymentColumns(ColumnLookup(row)));
}

// Reading by name lets it serve both the explicit column list in void_payment and the "SELECT *"
// in get_payment_allocations.
SqlResult<PaymentAllocation> map_payment_allocation_row(const Statement& row) {
    const ColumnLookup c(row);
    PaymentAllocation a;
    VELMORA_TRY(a.id, uuid_at(row, c.find("id"), kAllocationLabel, "id"));
    VELMORA_TRY(a.payment_id, uuid_at(row, c.find("payment_id"), kAllocationLabel, "payment_id"));
    VELMORA_TRY(a.bill_id, uuid_at(row, c.find("bill_id"), kAllocationLabel, "bill_id"));
    VELMORA_TRY(a.amount, decimal_at(row, c.find("amount"), kAllocationLabel, "amount"));
    VELMORA_TRY(a.created_at, datetime_at(row, c.find("created_at"), kAllocationLabel, "created_at"));
    return a;
}

SqlResult<PaymentRun> map_payment_run_row(const Statement& row) { return read_run(row, RunColumns(ColumnLookup(row))); }

// Payments and runs store the same set of methods in different tables, so the label says whose row
// was unreadable.
SqlResult<core::PaymentMethodAP> parse_payment_method_ap_column(std::string_view text, std::string_view label) {
    return stored_variant(core::parse_payment_method_ap(text), core::kPaymentMethodAPTypeName, label, "payment_method",
                          text);
}

SqlResult<core::PaymentStatusAP> parse_payment_status_ap_column(std::string_view text) {
    return stored_variant(core::parse_payment_status_ap(text), core::kPaymentStatusAPTypeName, kPaymentLabel, "status",
                          text);
}

// Holds the conditions that listing and counting share. The text must already contain a WHERE
// clause, since what is added starts with AND, and the parameters must be appended in the same
// order as the placeholders.
void append_bill_payment_filter(std::string& sql, SqlParams& params, const core::BillPaymentFilter& filter) {
    append_filter(sql, params, " AND supplier_id = ?", filter.supplier_id);
    append_filter(sql, params, " AND status = ?", filter.status, core::payment_status_ap_text);
    append_filter(sql, params, " AND payment_method = ?", filter.payment_method, core::payment_method_ap_text);
}

// Rebuilds the amounts from the rows instead of adjusting the old ones, so running it twice gives
// the same result. Lines of 100 and 50 with taxes of 8 and 4 give a subtotal of 150, a tax of 12
// and a total of 162; with 62 allocated, 100 is due. It leaves the status alone, which is
// settle_bill's part.
SqlResult<void> recalculate_bill_totals(Connection& conn, const Uuid& bill_id) {
    // The sums are kept in Decimal because SQLite's SUM returns a floating-point number once a
    // value isn't an integer, which could lose cents.
    DecimalColumnSum subtotal("ap_bill_items", "amount");
    DecimalColumnSum tax("ap_bill_items", "tax_amount");
    {
        // One pass feeds both sums, and the block ends the statement's life before the bill itself
        // is updated. A bill without lines gets sums of 0.
        VELMORA_TRY(Statement st,
                    prepare_with(conn, "SELECT amount, tax_amount FROM ap_bill_items WHERE bill_id = ?1", bill_id));
        for (;;) {
            VELMORA_TRY(bool has_row, st.step());
            if (!has_row) break;
            VELMORA_CHECK(to_sql_result(subtotal.add(st, 0)));
            VELMORA_CHECK(to_sql_result(tax.add(st, 1)));
        }
    }
    VELMORA_TRY(Decimal total, checked_decimal(subtotal.total().checked_add(tax.total()), "ap_bills", "total_amount"));
    const SqlValue id_param{bill_id.to_string()};
    // Allocations count from the moment the payment exists, so a pending payment already lowers
    // the amount due. Those of voided and failed payments are left out by the join.
    VELMORA_TRY(Decimal paid, to_sql_result(sum_decimal_column(conn, R"(
        SELECT a.amount FROM ap_payment_allocations a JOIN ap_payments p ON p.id = a.payment_id
        WHERE a.bill_id = ?1 AND p.status NOT IN ('voided', 'failed'))",
                                                               std::span(&id_param, 1), "ap_payment_allocations",
                                                               "amount")));
    // The difference may go below zero: a bill whose lines shrink to 80 after 100 was paid shows
    // -20. The aging reads rely on this sign.
    VELMORA_TRY(Decimal due, checked_decimal(total.checked_sub(paid), "ap_bills", "amount_due"));
    constexpr std::string_view kUpdate = R"(
        UPDATE ap_bills SET subtotal = ?1, tax_amount = ?2, total_amount = ?3, amount_paid = ?4, amount_due = ?5
        WHERE id = ?6)";
    VELMORA_CHECK(run_with(conn, kUpdate, subtotal.total(), tax.total(), total, paid, due, bill_id));
    return {};
}

// Adds one line and returns it as stored. It does not touch the bill's totals, so the caller must
// run recalculate_bill_totals afterwards in the same transaction; create_bill does this once after
// its last line.
SqlResult<BillItem> insert_bill_item(Connection& conn, const Uuid& bill_id, const core::CreateBillItem& input) {
    // The figures are worked out before the first statement runs, so a line whose amount is out of
    // range fails without having written anything.
    auto figures = core::bill_item_figures(input);
    if (!figures) return std::unexpected(core_error_to_sqlite(decimal_overflow_error("ap_bill_items", "amount")));
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    std::int32_t line_number = 0;
    {
        VELMORA_TRY(Statement st, prepare_with(conn, "SELECT COALESCE(MAX(line_number), 0) + 1 FROM ap_bill_items "
                                                     "WHERE bill_id = ?1",
                                               bill_id));
        VELMORA_TRY(bool has_row, st.step());
        if (!has_row) return std::unexpected(SqliteFailure::no_rows());
        VELMORA_TRY(const std::int64_t next, st.get_int64(0));
        // The counter is checked as a 64-bit value first, so that the narrowing on the next line
        // is not asked to hold a number too large for the column.
        VELMORA_CHECK(check_raised_counter<std::int32_t>(next, "line_number"));
        VELMORA_TRY(line_number, narrow_stored_integer<std::int32_t>(next, 0));
    }
    constexpr std::string_view kInsert = R"(
        INSERT INTO ap_bill_items (id, bill_id, line_number, description, account_code, quantity, unit_price,
            amount, tax_rate, tax_amount, po_line_id, created_at)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12))";
    // Stores the computed figures, not the raw input, so that the amounts agree with what
    // bill_item_figures derived from them.
    VELMORA_CHECK(run_with(conn, kInsert, id, bill_id, line_number, input.description, input.account_code,
                           figures->quantity, figures->unit_price, figures->amount, figures->tax_rate,
                           figures->tax_amount, input.po_line_id, now));
    VELMORA_TRY(std::optional<BillItem> stored,
                first_row_with(conn, std::string(kSelectBillItem) + " WHERE id = ?1", map_bill_item_row,
                               id.to_string()));
    if (!stored) return std::unexpected(core_error_to_sqlite(core::CommerceError::database("Failed to create bill item")));
    return std::move(*stored);
}

// ---- Bills ---------------------------------------------------------------------------------

Result<Bill> AccountsPayableRepository::create_bill(const core::CreateBill& input) const {
    // Bill, lines and totals form one transaction: if a line fails, the bill is gone as well. The
    // id and the time are taken inside, so a repeated attempt starts with fresh ones.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Bill> {
        const Uuid id = Uuid::new_v4();
        const Timestamp now = Timestamp::now();
        constexpr std::string_view kInsert = R"(
            INSERT INTO ap_bills (id, bill_number, supplier_id, purchase_order_id, status, bill_date, due_date,
                payment_terms, currency, reference_number, memo, created_at, updated_at)
            VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12))";
        // The caller's own number is passed along when there is one; payments and runs pass
        // std::nullopt at this place because theirs are drawn. The insert may be tried again with
        // another number, so it takes the number as its parameter.
        VELMORA_CHECK(insert_drawn_value(
            "ap_bills.bill_number", input.bill_number, core::generate_bill_number, [&](const std::string& number) {
                // ?12 stands twice in the statement, so the one time bound last fills both
                // created_at and updated_at. The amounts are not part of this INSERT; they are
                // written by the recalculation below.
                return run_with(c, kInsert, id, number, input.supplier_id, input.purchase_order_id,
                                core::bill_status_text(core::BillStatus::Draft), input.bill_date.value_or(now),
                                input.due_date, input.payment_terms,
                                input.currency.value_or(primitives::CurrencyCode::literal("USD")),
                                input.reference_number, input.memo, now);
            }));
        for (const core::CreateBillItem& item : input.items) {
            VELMORA_CHECK(insert_bill_item(c, id, item));
        }
        // Must come after the last line and before the read-back, or the returned bill would lack
        // its amounts. It also runs for a bill without lines.
        VELMORA_CHECK(recalculate_bill_totals(c, id));
        VELMORA_TRY(std::optional<Bill> stored, load_bill(c, id));
        if (!stored) return std::unexpected(core_error_to_sqlite(core::CommerceError::database("Failed to create bill")));
        return std::move(*stored);
    });
}

Result<std::optional<Bill>> AccountsPayableRepository::get_bill(const Uuid& id) const {
    // An unknown id gives an empty result, not an error.
    return plain_read(pool_, [&](Connection& c) { return load_bill(c, id); });
}

Result<std::optional<Bill>> AccountsPayableRepository::get_bill_by_number(std::string_view number) const {
    return plain_read(pool_, [&](Connection& c) { return bill_where(c, " WHERE bill_number = ?1", std::string(number)); });
}

Result<Bill> AccountsPayableRepository::update_bill(const Uuid& id, const core::UpdateBill& input) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Bill> {
        // The stored bill supplies the value for each field the input leaves out. Reading it in
        // the same transaction keeps another writer's change from being overwritten with an older
        // value.
        VELMORA_TRY(Bill stored, require_row(load_bill(c, id)));
        // The UPDATE runs even when nothing changes, so the trigger always renews updated_at.
        constexpr std::string_view kUpdate =
            "UPDATE ap_bills SET due_date = ?1, payment_terms = ?2, reference_number = ?3, memo = ?4 WHERE id = ?5";
        // An absent field means "keep", so this call can replace a stored text but not set it back
        // to NULL. The amounts and the status are not part of the statement.
        VELMORA_CHECK(run_with(c, kUpdate, input.due_date.value_or(stored.due_date),
                               input.payment_terms ? input.payment_terms : stored.payment_terms,
                               input.reference_number ? input.reference_number : stored.reference_number,
                               input.memo ? input.memo : stored.memo, id));
        VELMORA_TRY(std::optional<Bill> updated, load_bill(c, id));
        if (!updated) return std::unexpected(core_error_to_sqlite(core::CommerceError::database("Failed to update bill")));
        return std::move(*updated);
    });
}

Result<std::vector<BillItem>> AccountsPayableRepository::get_bill_items(const Uuid& bill_id) const {
    return plain_read(pool_, [&](Connection& c) { return load_bill_items(c, bill_id); });
}

Result<BillItem> AccountsPayableRepository::add_bill_item(const Uuid& bill_id,
                                                          const core::CreateBillItem& input) const {
    // Line and totals are committed together, so a reader doesn't see a bill whose total lacks a
    // line it already has.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<BillItem> {
        VELMORA_TRY(BillItem item, insert_bill_item(c, bill_id, input));
        VELMORA_CHECK(recalculate_bill_totals(c, bill_id));
        return item;
    });
}

Result<void> AccountsPayableRepository::delete_bill_item(const Uuid& item_id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // The bill id must be fetched first: once the line is deleted, nothing tells which bill
        // needs new totals.
        VELMORA_TRY(Statement st, prepare_with(c, "SELECT bill_id FROM ap_bill_items WHERE id = ?1", item_id));
        VELMORA_TRY(bool has_row, st.step());
        if (!has_row) return std::unexpected(SqliteFailure::no_rows());
        VELMORA_TRY(Uuid bill_id, read_uuid_column(st, 0, kBillItemLabel, "bill_id"));
        // Ends the read on ap_bill_items before rows of that same table are deleted. The bill id
        // has been parsed into a value of its own by then.
        st.reset();
        VELMORA_CHECK(run_with(c, "DELETE FROM ap_bill_items WHERE id = ?1", item_id));
        // Removing the last line leaves a bill with a subtotal, tax and total of 0, and the amount
        // due becomes 0 minus what was paid.
        return recalculate_bill_totals(c, bill_id);
    });
}

// ---- Bill queries and status changes ---------------------------------------------------------

namespace {

// The rows the filter's SQL conditions match, in due-date order, with the amount range applied.
SqlResult<std::vector<Bill>> query_bills(Connection& c, const core::BillFilter& filter) {
    // "WHERE 1=1" lets each later condition begin with AND, whichever of them are present.
    std::string sql = bill_sql(" WHERE 1=1");
    SqlParams params;
    append_filter(sql, params, " AND supplier_id = ?", filter.supplier_id);
    append_filter(sql, params, " AND status = ?", filter.status, core::bill_status_text);
    append_filter(sql, params, " AND purchase_order_id = ?", filter.purchase_order_id);
    // A text comparison with datetime('now'): a bill due today is overdue only from tomorrow.
    if (filter.overdue_only.value_or(false)) sql += " AND due_date < datetime('now') AND " + std::string(kOpenBill);
    append_filter(sql, params, " AND bill_date >= ?", filter.from_date);
    append_filter(sql, params, " AND bill_date <= ?", filter.to_date);
    sql += " ORDER BY due_date";
    VELMORA_TRY(Statement st, c.prepare_bound(sql, params));
    VELMORA_TRY(std::vector<Bill> rows, bill_rows(st));
    // The amount range is applied to parsed decimals, because the same test on stored text would
    // place "9" above "10". Both bounds are inclusive. Since rows drop out after the query, a
    // LIMIT in the SQL would cut the wrong set; list_bills therefore pages afterwards.
    std::erase_if(rows, [&](const Bill& b) {
        return (filter.min_amount && b.total_amount < *filter.min_amount) ||
               (filter.max_amount && b.total_amount > *filter.max_amount);
    });
    return rows;
}

}  // namespace

Result<std::vector<Bill>> AccountsPayableRepository::list_bills(const core::BillFilter& filter) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Bill>> {
        VELMORA_TRY(std::vector<Bill> rows, query_bills(c, filter));
        // Clamped to the row count, so an offset past the end gives an empty page: with 20 rows,
        // an offset of 50 skips 20. Without the clamp the erase would run beyond the vector.
        const std::size_t skip = std::min<std::size_t>(filter.offset.value_or(0), rows.size());
        rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(skip));
        // Applied after the offset and only when there are too many rows, so resize can't add
        // blank bills. Of 25 rows, offset 20 and limit 10 leave 5.
        if (filter.limit && rows.size() > *filter.limit) rows.resize(*filter.limit);
        return rows;
    });
}

Result<std::uint64_t> AccountsPayableRepository::count_bills(const core::BillFilter& filter) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::uint64_t> {
        // Counts the rows of the same query, since the amount range isn't part of the SQL. Limit
        // and offset play no part, so the result is the size of the full list. One unreadable bill
        // fails the count as it would fail the list.
        VELMORA_TRY(std::vector<Bill> rows, query_bills(c, filter));
        return rows.size();
    });
}

Result<std::vector<Bill>> AccountsPayableRepository::get_overdue_bills() const {
    // No limit is set, so the complete list comes back, earliest due date first.
    return list_bills(core::BillFilter{.overdue_only = true});
}

Result<std::vector<Bill>> AccountsPayableRepository::get_bills_due_within_days(std::int32_t days) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Bill>> {
        VELMORA_TRY(Statement st, prepare_with(c, kBillsDueWithinDays, days));
        return bill_rows(st);
    });
}

Result<Bill> AccountsPayableRepository::approve_bill(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) {
        // The status condition is in the UPDATE itself, so test and change are one step. A bill
        // that is neither draft nor pending is returned unchanged, without an error; a caller who
        // must know should look at the returned status.
        return set_bill_status(c, "UPDATE ap_bills SET status = ?1 WHERE id = ?2 AND status IN ('draft', 'pending')",
                               BillStatus::Approved, id, "Failed to approve bill");
    });
}

Result<Bill> AccountsPayableRepository::cancel_bill(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) {
        return set_bill_status(c, "UPDATE ap_bills SET status = ?1 WHERE id = ?2", BillStatus::Cancelled, id,
                               "Failed to cancel bill");
    });
}

Result<Bill> AccountsPayableRepository::dispute_bill(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) {
        return set_bill_status(c, "UPDATE ap_bills SET status = ?1 WHERE id = ?2", BillStatus::Disputed, id,
                               "Failed to dispute bill");
    });
}

Result<void> AccountsPayableRepository::delete_bill(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // The status is read in the transaction that deletes, so the bill can't be approved
        // between the check and the DELETE.
        VELMORA_TRY(Bill bill, get_bill_on_connection(c, id));
        if (bill.status != BillStatus::Draft) {
            return unexpected_error(CommerceError::validation("Can only delete draft bills"));
        }
        VELMORA_CHECK(run_with(c, "DELETE FROM ap_bills WHERE id = ?1", id));
        return {};
    });
}

// ---- Payments ------------------------------------------------------------------------------

Result<BillPayment> AccountsPayableRepository::create_payment(const core::CreateBillPayment& input) const {
    // Input is checked before a transaction is opened, so a payment that could not succeed takes
    // no write lock. What depends on stored bills is checked inside the transaction.
    if (!input.amount.is_positive()) {
        return std::unexpected(CommerceError::validation("Payment amount must be greater than zero"));
    }
    if (input.allocations.empty()) {
        return std::unexpected(CommerceError::validation("At least one payment allocation is required"));
    }
    const Timestamp now = Timestamp::now();
    // Id and time are fixed outside the transaction, so that a repeated attempt writes the same
    // payment.
    const Uuid id = Uuid::new_v4();
    // Drawn once for every busy retry; only a clash draws another.
    const std::string first_number = core::generate_payment_number();
    // The total and the sum per bill (bills in the order they first appear).
    Decimal total;
    // Sums are kept per bill because one bill may appear in several allocations. Two of 60 against
    // a bill with 100 due would each pass alone, but their sum of 120 is refused. A linear search
    // in a vector keeps the order of appearance.
    std::vector<std::pair<Uuid, Decimal>> per_bill;
    for (const core::CreateBillPaymentAllocation& a : input.allocations) {
        if (!a.amount.is_positive()) {
            return std::unexpected(CommerceError::validation("Allocation amount must be greater than zero"));
        }
        auto sum = total.checked_add(a.amount);
        if (!sum) return std::unexpected(decimal_overflow_error("ap_payments", "amount"));
        total = *sum;
        // The first allocation to a bill adds an entry of 0, so the addition below is the same for
        // first and later ones.
        auto it = std::find_if(per_bill.begin(), per_bill.end(), [&](const auto& e) { return e.first == a.bill_id; });
        if (it == per_bill.end()) it = per_bill.insert(per_bill.end(), {a.bill_id, Decimal()});
        auto bill_sum = it->second.checked_add(a.amount);
        if (!bill_sum) return std::unexpected(decimal_overflow_error("ap_payment_allocations", "amount"));
        it->second = *bill_sum;
    }
    // A payment must be allocated in full: 100 split into 60 and 40 passes, while 60 and 30 is
    // refused. This leaves no unassigned remainder to keep track of.
    if (total != input.amount) {
        return std::unexpected(CommerceError::validation("Payment amount must equal allocation total"));
    }
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<BillPayment> {
        // The bills are checked before the first insert, while amount_due doesn't yet include this
        // payment. Doing it in the same transaction keeps another payment from using up the amount
        // in between.
        for (const auto& [bill_id, allocated] : per_bill) {
            VELMORA_CHECK(check_payable_bill(c, bill_id, input.supplier_id, allocated));
        }
        constexpr std::string_view kInsert = R"(
            INSERT INTO ap_payments (id, payment_number, supplier_id, payment_date, payment_method, amount, currency,
                reference_number, bank_account, check_number, memo, status, created_at, updated_at)
            VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 'pending', ?12, ?12))";
        // The insert comes before the allocations, as these carry the payment's id and the paid
        // sum joins them to its status.
        VELMORA_CHECK(insert_drawn_value(
            "ap_payments.payment_number", std::nullopt,
            [&, drawn = false]() mutable {
                // The first draw gives the prepared number and later ones generate a new one. The
                // flag lives in the closure, which is built anew for each attempt of the
                // transaction, so a retry starts with the same number again.
                return std::exchange(drawn, true) ? core::generate_payment_number() : first_number;
            },
            [&](const std::string& number) {
                return run_with(c, kInsert, id, number, input.supplier_id, input.payment_date.value_or(now),
                                core::payment_method_ap_text(input.payment_method), input.amount,
                                input.currency.value_or(primitives::CurrencyCode::literal("USD")),
                                input.reference_number, input.bank_account, input.check_number, input.memo, now);
            }));
        // Stores the allocations as given, one row each, even when two name the same bill; the
        // sums per bill served only the checks.
        for (const core::CreateBillPaymentAllocation& a : input.allocations) {
            VELMORA_CHECK(run_with(c, R"(
                INSERT INTO ap_payment_allocations (id, payment_id, bill_id, amount, created_at)
                VALUES (?1, ?2, ?3, ?4, ?5))",
                                   Uuid::new_v4(), id, a.bill_id, a.amount, now));
            // Settling right after each insert is enough, because totals are rebuilt from the
            // rows: a bill named twice is settled twice, and the second pass sees both amounts.
            VELMORA_CHECK(settle_bill(c, a.bill_id, false));
        }
        return read_back(load_payment(c, id), "Failed to create payment");
    });
}

Result<std::optional<BillPayment>> AccountsPayableRepository::get_payment(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return load_payment(c, id); });
}

Result<std::optional<BillPayment>> AccountsPayableRepository::get_payment_by_number(std::string_view number) const {
    return plain_read(pool_, [&](Connection& c) {
        return first_row_with(c, "SELECT * FROM ap_payments WHERE payment_number = ?1", map_bill_payment_row,
                              std::string(number));
    });
}

Result<std::vector<BillPayment>> AccountsPayableRepository::list_payments(const core::BillPaymentFilter& filter) const {
    // Text and parameters are built once outside the read; the lambda just binds and decodes them.
    std::string sql = "SELECT * FROM ap_payments WHERE 1=1";
    SqlParams params;
    append_bill_payment_filter(sql, params, filter);
    append_filter(sql, params, " AND payment_date >= ?", filter.from_date);
    append_filter(sql, params, " AND payment_date <= ?", filter.to_date);
    sql += " ORDER BY payment_date DESC";
    append_unbounded_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<BillPayment>> {
        VELMORA_TRY(Statement st, c.prepare_bound(sql, params));
        return read_all<PaymentColumns>(st, read_payment);
    });
}

Result<BillPayment> AccountsPayableRepository::void_payment(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<BillPayment> {
        // The condition on the old status makes the change count a test: 0 means that the id is
        // unknown or the payment was voided before. Without it, a second void would settle bills
        // again and report success.
        VELMORA_TRY(std::int64_t changed,
                    run_with(c, "UPDATE ap_payments SET status = ?1 WHERE id = ?2 AND status != ?1",
                             core::payment_status_ap_text(core::PaymentStatusAP::Voided), id));
        if (changed == 0) return unexpected_error(CommerceError::conflict("Payment not found or already voided"));
        // Must be read before the DELETE below, because these rows are the record of which bills
        // the payment touched.
        VELMORA_TRY(std::vector<PaymentAllocation> allocations,
                    rows_with(c, "SELECT id, payment_id, bill_id, amount, created_at FROM ap_payment_allocations "
                                 "WHERE payment_id = ?1",
                              map_payment_allocation_row, id.to_string()));
        VELMORA_CHECK(run_with(c, "DELETE FROM ap_payment_allocations WHERE payment_id = ?1", id));
        // Runs after the delete, so the rebuilt paid sum no longer holds this payment. A bill of
        // 100 paid by this payment alone goes back to 100 due, and true selects the rule for a
        // void.
        for (const PaymentAllocation& a : allocations) VELMORA_CHECK(settle_bill(c, a.bill_id, true));
        return read_back(load_payment(c, id), "Failed to void payment");
    });
}

Result<BillPayment> AccountsPayableRepository::clear_payment(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<BillPayment> {
        // An unknown id changes no row here and is reported by the read-back.
        VELMORA_CHECK(run_with(c, "UPDATE ap_payments SET status = ?1 WHERE id = ?2",
                               core::payment_status_ap_text(core::PaymentStatusAP::Cleared), id));
        return read_back(load_payment(c, id), "Failed to clear payment");
    });
}

Result<std::vector<PaymentAllocation>> AccountsPayableRepository::get_payment_allocations(const Uuid& payment_id) const {
    return plain_read(pool_, [&](Connection& c) {
        // Voiding deletes these rows, so a voided payment gives an empty list, just as an unknown
        // id does.
        return rows_with(c, "SELECT * FROM ap_payment_allocations WHERE payment_id = ?1", map_payment_allocation_row,
                         payment_id.to_string());
    });
}

Result<std::vector<BillPayment>> AccountsPayableRepository::get_bill_payments(const Uuid& bill_id) const {
    return plain_read(pool_, [&](Connection& c) {
        // The join gives one row per allocation, so a payment with two allocations to this bill is
        // listed twice. Voided payments are absent, since their allocations are deleted.
        return rows_with(c, "SELECT p.* FROM ap_payments p JOIN ap_payment_allocations a ON p.id = a.payment_id "
                            "WHERE a.bill_id = ?1",
                         map_bill_payment_row, bill_id.to_string());
    });
}

Result<std::uint64_t> AccountsPayableRepository::count_payments(const core::BillPaymentFilter& filter) const {
    std::string sql = "SELECT COUNT(*) FROM ap_payments WHERE 1=1";
    SqlParams params;
    append_bill_payment_filter(sql, params, filter);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::uint64_t> {
        VELMORA_TRY(std::int64_t n, count_rows(c, sql, params));
        // COUNT is never negative, so the cast keeps the value.
        return static_cast<std::uint64_t>(n);
    });
}

// ---- Payment runs --------------------------------------------------------------------------

Result<PaymentRun> AccountsPayableRepository::create_payment_run(const core::CreatePaymentRun& input) const {
    const Timestamp now = Timestamp::now();
    const Uuid id = Uuid::new_v4();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<PaymentRun> {
        // An id of no bill adds nothing here; its junction row below refuses it.
        Decimal total;
        // The run total is the sum of what is due on the bills at this moment; it is stored and
        // doesn't follow later payments. Bills with 100 and 50 due give 150. It starts at zero
        // inside the lambda, so a repeated attempt doesn't add to an earlier sum.
        for (const Uuid& bill_id : input.bill_ids) {
            VELMORA_TRY(std::optional<Bill> bill, load_bill(c, bill_id));
            if (!bill) continue;
            VELMORA_TRY(total, checked_decimal(total.checked_add(bill->amount_due), "ap_payment_runs", "total_amount"));
        }
        constexpr std::string_view kInsert = R"(
            INSERT INTO ap_payment_runs (id, run_number, status, payment_date, payment_method, total_amount,
                payment_count, notes, created_by, created_at, updated_at)
            VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10))";
        VELMORA_CHECK(insert_drawn_value(
            "ap_payment_runs.run_number", std::nullopt, core::generate_run_number, [&](const std::string& number) {
                return run_with(c, kInsert, id, number, core::payment_run_status_text(core::PaymentRunStatus::Draft),
                                start_of_utc_day(input.payment_date),
                                core::payment_method_ap_text(input.payment_method), total,
                                static_cast<std::int64_t>(input.bill_ids.size()), input.notes, input.created_by, now);
            }));
        // The junction rows need the run's id, so they follow its insert. If one is refused, the
        // transaction fails and the run isn't kept either.
        for (const Uuid& bill_id : input.bill_ids) {
            VELMORA_CHECK(run_with(c, "INSERT INTO ap_payment_run_bills (run_id, bill_id) VALUES (?1, ?2)", id, bill_id));
        }
        return read_back(load_run(c, id), "Failed to create payment run");
    });
}

Result<std::optional<PaymentRun>> AccountsPayableRepository::get_payment_run(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return load_run(c, id); });
}

Result<std::vector<PaymentRun>> AccountsPayableRepository::list_payment_runs(const core::PaymentRunFilter& filter) const {
    std::string sql = "SELECT * FROM ap_payment_runs WHERE 1=1";
    SqlParams params;
    // Both bounds by day, in the stored form of a run's payment date.
    const auto day_of = [](const std::optional<Timestamp>& t) {
        return t ? std::optional<Timestamp>(start_of_utc_day(*t)) : std::nullopt;
    };
    append_filter(sql, params, " AND status = ?", filter.status, core::payment_run_status_text);
    append_filter(sql, params, " AND payment_date >= ?", day_of(filter.from_date));
    append_filter(sql, params, " AND payment_date <= ?", day_of(filter.to_date));
    sql += " ORDER BY created_at DESC";
    append_unbounded_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<PaymentRun>> {
        // Newest runs come first, by creation time and not by payment date. The parameters were
        // collected above in the order of their placeholders.
        VELMORA_TRY(Statement st, c.prepare_bound(sql, params));
        return read_all<RunColumns>(st, read_run);
    });
}

Result<PaymentRun> AccountsPayableRepository::approve_payment_run(const Uuid& id, std::string_view approved_by) const {
    // Taken before the transaction, so that the approval time doesn't move when the transaction is
    // tried again.
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) {
        // The id is passed twice, once for the read-back and once as the last bound value, ?4.
        return update_run(c, "UPDATE ap_payment_runs SET status = ?1, approved_by = ?2, approved_at = ?3 WHERE id = ?4",
                          id, "Failed to approve run", core::payment_run_status_text(core::PaymentRunStatus::Approved),
                          std::string(approved_by), now, id);
    });
}

Result<PaymentRun> AccountsPayableRepository::process_payment_run(const Uuid& id) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) {
        return update_run(c, "UPDATE ap_payment_runs SET status = ?1, processed_at = ?2 WHERE id = ?3", id,
                          "Failed to process run", core::payment_run_status_text(core::PaymentRunStatus::Completed),
                          now, id);
    });
}

Result<PaymentRun> AccountsPayableRepository::cancel_payment_run(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) {
        return update_run(c, "UPDATE ap_payment_runs SET status = ?1 WHERE id = ?2", id, "Failed to cancel run",
                          core::payment_run_status_text(core::PaymentRunStatus::Cancelled), id);
    });
}

Result<std::vector<Bill>> AccountsPayableRepository::get_payment_run_bills(const Uuid& run_id) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Bill>> {
        // The bills are read live through the junction table, so their amounts may differ by now
        // from the total stored with the run.
        VELMORA_TRY(Statement st, prepare_with(c, kBillsOfRun, run_id));
        return bill_rows(st);
    });
}

// ---- Aging and bulk ------------------------------------------------------------------------

Result<core::ApAgingSummary> AccountsPayableRepository::get_aging_summary() const {
    return plain_read(pool_, [](Connection& c) -> SqlResult<core::ApAgingSummary> {
        // One time for the whole read, so bills are sorted into buckets against the same moment
        // that the summary is given.
        const Timestamp now = Timestamp::now();
        VELMORA_TRY(Statement st, c.prepare_cached(kOpenBillDues));
        core::AgingBuckets buckets;
        for (;;) {
            VELMORA_TRY(bool has_row, st.step());
            if (!has_row) break;
            // A negative amount_due (an overpaid bill) lowers its bucket.
            VELMORA_TRY(OpenAmount open, read_open_amount(st));
            // add reports failure when the bucket's sum leaves the decimal range; the read then
            // fails instead of returning a partial summary.
            if (!buckets.add(core::aging_bucket(open.due, now), open.amount)) {
                return unexpected_error(decimal_overflow_error("ap_bills", "amount_due"));
            }
        }
        // Combining the buckets can overflow even when each one fits, hence the second check.
        auto summary = core::aging_summary_of(buckets, now);
        if (!summary) return unexpected_error(decimal_overflow_error("ap_bills", "amount_due"));
        return std::move(*summary);
    });
}

Result<std::optional<core::SupplierAging>> AccountsPayableRepository::get_supplier_aging(const Uuid& supplier_id) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::optional<core::SupplierAging>> {
        const Timestamp now = Timestamp::now();
        {
            // This lookup tells an unknown supplier, which gives none, from a known one without
            // open bills, which gives an aging of zeros.
            VELMORA_TRY(Statement st, prepare_with(c, "SELECT id FROM suppliers WHERE id = ?1", supplier_id));
            VELMORA_TRY(bool exists, st.step());
            st.reset();
            if (!exists) return std::nullopt;
        }
        VELMORA_TRY(Statement st, prepare_with(c, kOpenBillDuesOfSupplier, supplier_id));
        core::SupplierAging out{.supplier_id = supplier_id};
        for (;;) {
            VELMORA_TRY(bool has_row, st.step());
            if (!has_row) break;
            VELMORA_TRY(OpenAmount open, read_open_amount(st));
            // Bills of 100 past due and 50 not yet due give 150 outstanding, 100 overdue and a
            // count of 2. The overdue amount is a part of the outstanding one, not an addition to
            // it.
            VELMORA_TRY(out.total_outstanding, checked_decimal(out.total_outstanding.checked_add(open.amount),
                                                               "ap_bills", "amount_due"));
            // Compares parsed timestamps to the current instant, and a bill due exactly now isn't
            // overdue yet. This is finer than the text comparison of the overdue filter, so the
            // two can differ on the day a bill falls due.
            if (open.due < now) {
                VELMORA_TRY(out.overdue_amount, checked_decimal(out.overdue_amount.checked_add(open.amount),
                                                                "ap_bills", "amount_due"));
            }
            ++out.open_bill_count;
        }
        return std::optional<core::SupplierAging>(std::move(out));
    });
}

Result<Decimal> AccountsPayableRepository::get_total_outstanding() const {
    return plain_read(pool_, [](Connection& c) -> SqlResult<Decimal> {
        // Uses the same notion of an open bill as the aging reads, so overpaid bills lower this
        // sum too.
        return to_sql_result(sum_decimal_column(c, kOpenBillAmounts, {}, "ap_bills", "amount_due"));
    });
}

Result<core::BatchResult<Bill>> AccountsPayableRepository::create_bills_batch(std::vector<core::CreateBill> inputs) const {
    // Each input goes through create_bill and so has a transaction of its own: bills created
    // before a failing one stay stored.
    return per_item_batch<Bill>(
        inputs, kNoBatchId, [this](const core::CreateBill& input) { return create_bill(input); },
        BatchSizeLimit::None);
}

Result<std::vector<Bill>> AccountsPayableRepository::get_bills_by_ids(const std::vector<Uuid>& ids) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Bill>> {
        std::vector<Bill> out;
        // The result follows the order of the ids, and an id given twice yields the bill twice.
        // Unknown ids are skipped without a gap, so the result can be shorter than the input;
        // match by id, not by position.
        for (const Uuid& id : ids) {
            VELMORA_TRY(std::optional<Bill> bill, load_bill(c, id));
            if (bill) out.push_back(std::move(*bill));
        }
        return out;
    });
}

}  // namespace velmora::db
