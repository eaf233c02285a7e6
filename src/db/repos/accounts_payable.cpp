// The SQLite accounts payable store; see the header for each operation's contract.
#include "db/repos/accounts_payable.hpp"

#include <string>
#include <utility>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::Bill;
using core::BillItem;
using core::Result;
using core::Timestamp;
using core::Uuid;
using primitives::Decimal;

namespace {

// Reads and writes supplier bills and their items, and derives a bill's stored amounts from its
// items and payment allocations. The free functions work on a connection handed to them and open
// no transaction, so several can be combined into one unit of work. The repository methods supply
// that unit: writes run inside write_transaction, plain reads inside autocommit. Creating a bill,
// adding an item and deleting an item all finish their changes to the item rows before
// recalculate_bill_totals reads them back. Reads of whole rows pair a fixed column list with a
// mapper that picks columns by position.
constexpr std::string_view kBillLabel = "bill";
constexpr std::string_view kBillItemLabel = "bill_item";

// The order here is a contract with map_bill_row, which reads columns 0 to 20 by number. A column
// added or moved here has to be moved there too, otherwise values land in the wrong fields or fail
// to parse.
constexpr std::string_view kSelectBill =
    "SELECT id, bill_number, supplier_id, supplier_name, purchase_order_id, status, bill_date, due_date, "
    "payment_terms, subtotal, tax_amount, shipping_amount, discount_amount, total_amount, amount_paid, amount_due, "
    "currency, reference_number, memo, created_at, updated_at FROM ap_bills";
// Read by position in map_bill_item_row, columns 0 to 11, so both must change together.
constexpr std::string_view kSelectBillItem =
    "SELECT id, bill_id, line_number, description, account_code, quantity, unit_price, amount, tax_rate, "
    "tax_amount, po_line_id, created_at FROM ap_bill_items";

// The clause is glued directly onto the table name, so it must start with a space, as " WHERE id =
// ?1" does.
std::string bill_sql(std::string_view where) { return std::string(kSelectBill) + std::string(where); }

// Shared lookup for one bill by a single text key, bound as ?1. No matching row gives an empty
// optional, not an error.
SqlResult<std::optional<Bill>> bill_where(Connection& c, std::string_view where, const std::string& key) {
    return first_row_with(c, bill_sql(where), map_bill_row, key);
}

}  // namespace

// ---- Shared readers and the totals rule ----------------------------------------------------

SqlResult<Bill> map_bill_row(const Statement& row) {
    // Fields are filled one at a time and the first column that cannot be read ends the mapping
    // with its failure, so a partly filled bill is never returned.
    Bill b;
    VELMORA_TRY(b.id, read_uuid_column(row, 0, kBillLabel, "id"));
    VELMORA_TRY(b.bill_number, row.get_text(1));
    VELMORA_TRY(b.supplier_id, read_uuid_column(row, 2, kBillLabel, "supplier_id"));
    VELMORA_TRY(b.supplier_name, row.get_optional_text(3));
    VELMORA_TRY(b.purchase_order_id, read_optional_uuid_column(row, 4, kBillLabel, "purchase_order_id"));
    VELMORA_TRY(std::string_view status, row.get_text_view(5));
    // Status text that does not parse fails the whole row, with the column and the offending text
    // in the error, instead of falling back to a default status.
    if (auto parsed = core::parse_bill_status(status)) {
        b.status = *parsed;
    } else {
        return std::unexpected(
            invalid_column_failure(core::kBillStatusTypeName, kBillLabel, "status", status, parsed.error()));
    }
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

SqlResult<std::optional<Bill>> load_bill(Connection& conn, const Uuid& bill_id) {
    return bill_where(conn, " WHERE id = ?1", bill_id.to_string());
}

SqlResult<std::vector<BillItem>> load_bill_items(Connection& conn, const Uuid& bill_id) {
    // The explicit order matters because SQL promises no row order without it.
    const std::string sql = std::string(kSelectBillItem) + " WHERE bill_id = ?1 ORDER BY line_number";
    return rows_with(conn, sql, map_bill_item_row, bill_id.to_string());
}

SqlResult<void> recalculate_bill_totals(Connection& conn, const Uuid& bill_id) {
    // Amounts are stored as decimal text, and SQLite's own SUM would turn them into floating
    // point. Adding them here keeps the totals exact, and both sums are gathered in one pass over
    // the items.
    DecimalColumnSum subtotal("ap_bill_items", "amount");
    DecimalColumnSum tax("ap_bill_items", "tax_amount");
    {
        // The statement lives only in this block, so the item read is over before the allocation
        // query and the UPDATE run.
        VELMORA_TRY(Statement st,
                    prepare_with(conn, "SELECT amount, tax_amount FROM ap_bill_items WHERE bill_id = ?1", bill_id));
        for (;;) {
            VELMORA_TRY(bool has_row, st.step());
            if (!has_row) break;
            VELMORA_CHECK(to_sql_result(subtotal.add(st, 0)));
            VELMORA_CHECK(to_sql_result(tax.add(st, 1)));
        }
    }
    // Both checked results are computed before the UPDATE, so an overflow returns while the bill
    // row still holds its old amounts.
    VELMORA_TRY(Decimal total, checked_decimal(subtotal.total().checked_add(tax.total()), "ap_bills", "total_amount"));
    // A named variable is needed because the span below points at it for the length of the call.
    const SqlValue id_param{bill_id.to_string()};
    // Filtering on the payment's status means that voiding a payment takes its allocations out of
    // the paid amount at the next recalculation, without deleting them.
    VELMORA_TRY(Decimal paid, to_sql_result(sum_decimal_column(conn, R"(
        SELECT a.amount FROM ap_payment_allocations a JOIN ap_payments p ON p.id = a.payment_id
        WHERE a.bill_id = ?1 AND p.status NOT IN ('voided', 'failed'))",
                                                               std::span(&id_param, 1), "ap_payment_allocations",
                                                               "amount")));
    // For example, items of 100.00 and 50.00 with taxes 8.00 and 4.00 give subtotal 150.00, tax
    // 12.00 and total 162.00. With 62.00 allocated, 100.00 is due; with 200.00 allocated, the due
    // amount is -38.00.
    VELMORA_TRY(Decimal due, checked_decimal(total.checked_sub(paid), "ap_bills", "amount_due"));
    constexpr std::string_view kUpdate = R"(
        UPDATE ap_bills SET subtotal = ?1, tax_amount = ?2, total_amount = ?3, amount_paid = ?4, amount_due = ?5
        WHERE id = ?6)";
    VELMORA_CHECK(run_with(conn, kUpdate, subtotal.total(), tax.total(), total, paid, due, bill_id));
    return {};
}

SqlResult<BillItem> insert_bill_item(Connection& conn, const Uuid& bill_id, const core::CreateBillItem& input) {
    // Worked out before any SQL runs, so an item whose figures cannot be computed fails without
    // touching the database.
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
        // An aggregate without GROUP BY yields one row even for an empty table, so this is only a
        // guard.
        if (!has_row) return std::unexpected(SqliteFailure::no_rows());
        VELMORA_TRY(line_number, read_int32_column(st, 0));
    }
    constexpr std::string_view kInsert = R"(
        INSERT INTO ap_bill_items (id, bill_id, line_number, description, account_code, quantity, unit_price,
            amount, tax_rate, tax_amount, po_line_id, created_at)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12))";
    VELMORA_CHECK(run_with(conn, kInsert, id, bill_id, line_number, input.description, input.account_code,
                           figures->quantity, figures->unit_price, figures->amount, figures->tax_rate,
                           figures->tax_amount, input.po_line_id, now));
    // Read back through the mapper, so the caller gets the values as the database holds them.
    VELMORA_TRY(std::optional<BillItem> stored,
                first_row_with(conn, std::string(kSelectBillItem) + " WHERE id = ?1", map_bill_item_row,
                               id.to_string()));
    if (!stored) return std::unexpected(core_error_to_sqlite(core::CommerceError::database("Failed to create bill item")));
    return std::move(*stored);
}

// ---- Bills ---------------------------------------------------------------------------------

Result<Bill> AccountsPayableRepository::create_bill(const core::CreateBill& input) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Bill> {
        const Uuid id = Uuid::new_v4();
        const Timestamp now = Timestamp::now();
        const std::string number = input.bill_number ? *input.bill_number : core::generate_bill_number();
        constexpr std::string_view kInsert = R"(
            INSERT INTO ap_bills (id, bill_number, supplier_id, purchase_order_id, status, bill_date, due_date,
                payment_terms, currency, reference_number, memo, created_at, updated_at)
            VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12))";
        // The current time is bound once as ?12 and used for both created_at and updated_at, so
        // they start out identical; it also stands in for a missing bill date. The amount columns
        // are left out because the recalculation below fills them.
        VELMORA_CHECK(run_with(c, kInsert, id, number, input.supplier_id, input.purchase_order_id,
                               core::bill_status_text(core::BillStatus::Draft), input.bill_date.value_or(now),
                               input.due_date, input.payment_terms,
                               input.currency.value_or(primitives::CurrencyCode::literal("USD")),
                               input.reference_number, input.memo, now));
        // The bill row has to exist first, since items refer to it by foreign key. Items are
        // numbered in input order.
        for (const core::CreateBillItem& item : input.items) {
            VELMORA_CHECK(insert_bill_item(c, id, item));
        }
        // Run once after the last item, as every run reads all the items again.
        VELMORA_CHECK(recalculate_bill_totals(c, id));
        VELMORA_TRY(std::optional<Bill> stored, load_bill(c, id));
        if (!stored) return std::unexpected(core_error_to_sqlite(core::CommerceError::database("Failed to create bill")));
        return std::move(*stored);
    });
}

Result<std::optional<Bill>> AccountsPayableRepository::get_bill(const Uuid& id) const {
    return autocommit(pool_, [&](Connection& c) { return load_bill(c, id); });
}

Result<std::optional<Bill>> AccountsPayableRepository::get_bill_by_number(std::string_view number) const {
    return autocommit(pool_, [&](Connection& c) { return bill_where(c, " WHERE bill_number = ?1", std::string(number)); });
}

Result<Bill> AccountsPayableRepository::update_bill(const Uuid& id, const core::UpdateBill& input) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Bill> {
        // Supplies the values for fields the caller left out, and turns an unknown id into an
        // error before the UPDATE.
        VELMORA_TRY(Bill stored, require_row(load_bill(c, id)));
        // The UPDATE runs even when nothing changes, so the trigger always renews updated_at.
        constexpr std::string_view kUpdate =
            "UPDATE ap_bills SET due_date = ?1, payment_terms = ?2, reference_number = ?3, memo = ?4 WHERE id = ?5";
        // An absent field is written back with its stored value, so leaving out the memo keeps it
        // and no field can be reset to NULL this way. No amount changes here, so the totals need
        // no recalculation.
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
    return autocommit(pool_, [&](Connection& c) { return load_bill_items(c, bill_id); });
}

Result<BillItem> AccountsPayableRepository::add_bill_item(const Uuid& bill_id,
                                                          const core::CreateBillItem& input) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<BillItem> {
        VELMORA_TRY(BillItem item, insert_bill_item(c, bill_id, input));
        // The item was read back before this step, which changes only the bill row, so the
        // returned copy is still current.
        VELMORA_CHECK(recalculate_bill_totals(c, bill_id));
        return item;
    });
}

Result<void> AccountsPayableRepository::delete_bill_item(const Uuid& item_id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // The owning bill must be looked up before the DELETE, because afterwards nothing links
        // the item id to the bill whose totals need refreshing.
        VELMORA_TRY(Statement st, prepare_with(c, "SELECT bill_id FROM ap_bill_items WHERE id = ?1", item_id));
        VELMORA_TRY(bool has_row, st.step());
        if (!has_row) return std::unexpected(SqliteFailure::no_rows());
        VELMORA_TRY(Uuid bill_id, read_uuid_column(st, 0, kBillItemLabel, "bill_id"));
        // Ends the read before the same row is deleted. The bill id has already been parsed into
        // its own value, so it outlives the reset.
        st.reset();
        VELMORA_CHECK(run_with(c, "DELETE FROM ap_bill_items WHERE id = ?1", item_id));
        return recalculate_bill_totals(c, bill_id);
    });
}

}  // namespace velmora::db
