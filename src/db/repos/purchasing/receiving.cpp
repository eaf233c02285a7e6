// The SQLite store of receipts, their lines and put-away tasks, with the SQL of each operation
// beside it.
#include "db/repos/purchasing/receiving.hpp"

#include <array>
#include <string>
#include <utility>

#include "core/try.hpp"
#include "core/validation.hpp"
#include "db/columns.hpp"
#include "db/drawn_value.hpp"
#include "db/named_columns.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::CreateReceipt;
using core::Decimal;
using core::PutAway;
using core::PutAwayStatus;
using core::Receipt;
using core::ReceiptItem;
using core::ReceiptStatus;
using core::Result;
using core::Timestamp;
using core::Uuid;

namespace {

// Stores warehouse receipts, their lines and put-away tasks in SQLite and turns rows back into
// records. A write runs in one immediate transaction: it checks the stored row where a step
// demands it, updates, and reads the record back on the same connection, while reads go through
// `plain_read`. A receipt's status gates its steps, from expected through in progress to received
// or cancelled. Its expected and received totals are copies derived from the lines, and its
// put-away total is derived from the completed tasks, so the operations that change those sources
// rewrite them. The anonymous-namespace helpers take an open connection and rely on the caller's
// transaction.
constexpr std::string_view kReceiptTable = "receipt";
constexpr std::string_view kItemTable = "receipt_item";
constexpr std::string_view kPutAwayTable = "put_away";

// ---- Row readers -------------------------------------------------------------------------------

struct ReceiptColumns {
    // Positions of the `receipts` columns, found by name so that `SELECT *` keeps working when the
    // table's column order differs. A new column needs an entry here, in the constructor and in
    // `read_receipt`.
    int id, receipt_number, receipt_type, status, reference_type, reference_id, supplier_id, warehouse_id, carrier,
        tracking_number, expected_date, received_date, completed_date, expected_quantity, received_quantity,
        pending_inspection_quantity, put_away_quantity, notes, created_by, created_at, updated_at;

    // Members are initialised in the order they are declared above, whatever the order of this
    // list, so keep the two alike.
    explicit ReceiptColumns(const ColumnLookup& c)
        : id(c.find("id")), receipt_number(c.find("receipt_number")), receipt_type(c.find("receipt_type")),
          status(c.find("status")), reference_type(c.find("reference_type")), reference_id(c.find("reference_id")),
          supplier_id(c.find("supplier_id")), warehouse_id(c.find("warehouse_id")), carrier(c.find("carrier")),
          tracking_number(c.find("tracking_number")), expected_date(c.find("expected_date")),
          received_date(c.find("received_date")), completed_date(c.find("completed_date")),
          expected_quantity(c.find("expected_quantity")), received_quantity(c.find("received_quantity")),
          pending_inspection_quantity(c.find("pending_inspection_quantity")),
          put_away_quantity(c.find("put_away_quantity")), notes(c.find("notes")), created_by(c.find("created_by")),
          created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// Passed to `parse_text_at` as a callback that takes only the text, so the type, table and column
// names for the failure message are fixed here.
SqlResult<core::ReceiptType> parse_type_column(std::string_view text) {
    return require_variant(core::parse_receipt_type(text), core::kReceiptTypeName, kReceiptTable, "receipt_type",
                           text);
}

// Unlike the other status parsers below, the core parser gives its own error here, and that text
// is carried into the failure instead of the common one from `require_variant`.
SqlResult<ReceiptStatus> parse_status_column(std::string_view text) {
    auto status = core::parse_receipt_status(text);
    if (!status) {
        return std::unexpected(
            invalid_column_failure(core::kReceiptStatusName, kReceiptTable, "status", text, status.error()));
    }
    return *status;
}

// Lines and put-away tasks both have a column called `status`; the table name passed along is what
// tells their failures apart.
SqlResult<core::ReceiptItemStatus> parse_item_status_column(std::string_view text) {
    return require_variant(core::parse_receipt_item_status(text), core::kReceiptItemStatusName, kItemTable, "status",
                           text);
}

SqlResult<PutAwayStatus> parse_put_away_status_column(std::string_view text) {
    return require_variant(core::parse_put_away_status(text), core::kPutAwayStatusName, kPutAwayTable, "status",
                           text);
}

// Builds the header record only; lines are loaded separately by `load_receipt_items`. `c` must
// come from the same statement as `row`, since it holds plain positions. The first column that
// can't be read ends the function with its failure, so no half-filled record gets out.
SqlResult<Receipt> read_receipt(const Statement& row, const ReceiptColumns& c) {
    Receipt r;
    VELMORA_TRY(r.id, uuid_at(row, c.id, kReceiptTable, "id"));
    VELMORA_TRY(r.receipt_number, text_at(row, c.receipt_number, "receipt_number"));
    VELMORA_TRY(r.receipt_type, parse_text_at(row, c.receipt_type, "receipt_type", parse_type_column));
    VELMORA_TRY(r.status, parse_text_at(row, c.status, "status", parse_status_column));
    // The `optional_` readers serve the fields a receipt may lack; the plain ones serve those it
    // must have.
    VELMORA_TRY(r.reference_type, optional_text_at(row, c.reference_type, "reference_type"));
    VELMORA_TRY(r.reference_id, optional_uuid_at(row, c.reference_id, kReceiptTable, "reference_id"));
    VELMORA_TRY(r.supplier_id, optional_uuid_at(row, c.supplier_id, kReceiptTable, "supplier_id"));
    VELMORA_TRY(r.warehouse_id, int32_at(row, c.warehouse_id, "warehouse_id"));
    VELMORA_TRY(r.carrier, optional_text_at(row, c.carrier, "carrier"));
    VELMORA_TRY(r.tracking_number, optional_text_at(row, c.tracking_number, "tracking_number"));
    VELMORA_TRY(r.expected_date, optional_datetime_at(row, c.expected_date, kReceiptTable, "expected_date"));
    VELMORA_TRY(r.received_date, optional_datetime_at(row, c.received_date, kReceiptTable, "received_date"));
    VELMORA_TRY(r.completed_date, optional_datetime_at(row, c.completed_date, kReceiptTable, "completed_date"));
    VELMORA_TRY(r.expected_quantity, decimal_at(row, c.expected_quantity, kReceiptTable, "expected_quantity"));
    VELMORA_TRY(r.received_quantity, decimal_at(row, c.received_quantity, kReceiptTable, "received_quantity"));
    VELMORA_TRY(r.pending_inspection_quantity,
                decimal_at(row, c.pending_inspection_quantity, kReceiptTable, "pending_inspection_quantity"));
    VELMORA_TRY(r.put_away_quantity, decimal_at(row, c.put_away_quantity, kReceiptTable, "put_away_quantity"));
    VELMORA_TRY(r.notes, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(r.created_by, optional_text_at(row, c.created_by, "created_by"));
    VELMORA_TRY(r.created_at, datetime_at(row, c.created_at, kReceiptTable, "created_at"));
    VELMORA_TRY(r.updated_at, datetime_at(row, c.updated_at, kReceiptTable, "updated_at"));
    return r;
}

// Positions of the `receipt_items` columns, with the same rule as for receipts: declaration,
// constructor and `read_item` change together.
struct ItemColumns {
    int id, receipt_id, line_number, sku, description, po_line_id, expected_quantity, received_quantity,
        rejected_quantity, unit_cost, lot_number, serial_numbers, expiration_date, status, notes, created_at,
        updated_at;

    explicit ItemColumns(const ColumnLookup& c)
        : id(c.find("id")), receipt_id(c.find("receipt_id")), line_number(c.find("line_number")), sku(c.find("sku")),
          description(c.find("description")), po_line_id(c.find("po_line_id")),
          expected_quantity(c.find("expected_quantity")), received_quantity(c.find("received_quantity")),
          rejected_quantity(c.find("rejected_quantity")), unit_cost(c.find("unit_cost")),
          lot_number(c.find("lot_number")), serial_numbers(c.find("serial_numbers")),
          expiration_date(c.find("expiration_date")), status(c.find("status")), notes(c.find("notes")),
          created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// One line of a receipt. Failures name `receipt_item`, the record, and not the SQL table
// `receipt_items`.
SqlResult<ReceiptItem> read_item(const Statement& row, const ItemColumns& c) {
    ReceiptItem i;
    VELMORA_TRY(i.id, uuid_at(row, c.id, kItemTable, "id"));
    VELMORA_TRY(i.receipt_id, uuid_at(row, c.receipt_id, kItemTable, "receipt_id"));
    VELMORA_TRY(i.line_number, int32_at(row, c.line_number, "line_number"));
    VELMORA_TRY(i.sku, text_at(row, c.sku, "sku"));
    VELMORA_TRY(i.description, optional_text_at(row, c.description, "description"));
    VELMORA_TRY(i.po_line_id, optional_uuid_at(row, c.po_line_id, kItemTable, "po_line_id"));
    VELMORA_TRY(i.expected_quantity, decimal_at(row, c.expected_quantity, kItemTable, "expected_quantity"));
    VELMORA_TRY(i.received_quantity, decimal_at(row, c.received_quantity, kItemTable, "received_quantity"));
    VELMORA_TRY(i.rejected_quantity, decimal_at(row, c.rejected_quantity, kItemTable, "rejected_quantity"));
    // A line may have no cost, which stays distinct from a cost of zero; the three quantities
    // above have no such absent state.
    VELMORA_TRY(i.unit_cost, optional_decimal_at(row, c.unit_cost, kItemTable, "unit_cost"));
    VELMORA_TRY(i.lot_number, optional_text_at(row, c.lot_number, "lot_number"));
    // Kept as the single comma-joined text that `receive_line` writes; it is not split into a list
    // here.
    VELMORA_TRY(i.serial_numbers, optional_text_at(row, c.serial_numbers, "serial_numbers"));
    VELMORA_TRY(i.expiration_date, optional_datetime_at(row, c.expiration_date, kItemTable, "expiration_date"));
    VELMORA_TRY(i.status, parse_text_at(row, c.status, "status", parse_item_status_column));
    VELMORA_TRY(i.notes, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(i.created_at, datetime_at(row, c.created_at, kItemTable, "created_at"));
    VELMORA_TRY(i.updated_at, datetime_at(row, c.updated_at, kItemTable, "updated_at"));
    return i;
}

// Positions of the `put_aways` columns, used by `read_put_away` for single rows and for lists.
struct PutAwayColumns {
    int id, receipt_id, receipt_item_id, sku, from_location_id, to_location_id, quantity, lot_id, status, assigned_to,
        started_at, completed_at, notes, created_at;

    explicit PutAwayColumns(const ColumnLookup& c)
        : id(c.find("id")), receipt_id(c.find("receipt_id")), receipt_item_id(c.find("receipt_item_id")),
          sku(c.find("sku")), from_location_id(c.find("from_location_id")), to_location_id(c.find("to_location_id")),
          quantity(c.find("quantity")), lot_id(c.find("lot_id")), status(c.find("status")),
          assigned_to(c.find("assigned_to")), started_at(c.find("started_at")), completed_at(c.find("completed_at")),
          notes(c.find("notes")), created_at(c.find("created_at")) {}
};

// One put-away task, with the same early return on a bad column as the other readers.
SqlResult<PutAway> read_put_away(const Statement& row, const PutAwayColumns& c) {
    PutAway p;
    VELMORA_TRY(p.id, uuid_at(row, c.id, kPutAwayTable, "id"));
    VELMORA_TRY(p.receipt_id, uuid_at(row, c.receipt_id, kPutAwayTable, "receipt_id"));
    VELMORA_TRY(p.receipt_item_id, uuid_at(row, c.receipt_item_id, kPutAwayTable, "receipt_item_id"));
    VELMORA_TRY(p.sku, text_at(row, c.sku, "sku"));
    // The source location may be absent, while the destination on the next line must be present:
    // `complete_put_away` falls back on it.
    VELMORA_TRY(p.from_location_id, optional_int32_at(row, c.from_location_id, "from_location_id"));
    VELMORA_TRY(p.to_location_id, int32_at(row, c.to_location_id, "to_location_id"));
    VELMORA_TRY(p.quantity, decimal_at(row, c.quantity, kPutAwayTable, "quantity"));
    VELMORA_TRY(p.lot_id, optional_uuid_at(row, c.lot_id, kPutAwayTable, "lot_id"));
    VELMORA_TRY(p.status, parse_text_at(row, c.status, "status", parse_put_away_status_column));
    VELMORA_TRY(p.assigned_to, optional_text_at(row, c.assigned_to, "assigned_to"));
    VELMORA_TRY(p.started_at, optional_datetime_at(row, c.started_at, kPutAwayTable, "started_at"));
    VELMORA_TRY(p.completed_at, optional_datetime_at(row, c.completed_at, kPutAwayTable, "completed_at"));
    VELMORA_TRY(p.notes, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(p.created_at, datetime_at(row, c.created_at, kPutAwayTable, "created_at"));
    return p;
}

constexpr std::string_view kSelectReceipt = R"(SELECT * FROM receipts WHERE id = ?1)";
// The order by `line_number` gives the lines back in the sequence in which `insert_receipt`
// numbered them.
constexpr std::string_view kSelectItems = R"(SELECT * FROM receipt_items WHERE receipt_id = ?1 ORDER BY line_number)";
constexpr std::string_view kSelectPutAway = R"(SELECT * FROM put_aways WHERE id = ?1)";

// An unknown id is an empty optional, not a failure. Callers decide what that means:
// `get_put_away` passes it on, `require_row` makes it an error before a write, and `read_back`
// deals with it after one.
SqlResult<std::optional<PutAway>> find_put_away(Connection& c, const Uuid& id) {
    return read_first<PutAwayColumns>(c, kSelectPutAway, read_put_away, id);
}

// The receipt a workflow step works on, its status checked by `allowed` (else `refusal`).
template <class Allowed>
SqlResult<Receipt> receipt_for_step(Connection& c, const Uuid& id, Allowed allowed, std::string_view refusal) {
    // The row is read on the caller's connection, inside the transaction that will write it, so
    // the status tested here is still the status when the caller's update runs. A missing receipt
    // is reported before `allowed` is asked.
    VELMORA_TRY(Receipt r, require_row(find_receipt(c, id)));
    if (!allowed(r.status)) return unexpected_error(CommerceError::validation(std::string(refusal)));
    return r;
}

// Checked addition: a sum that does not fit becomes an error naming the table and column, so no
// wrong quantity reaches the database.
SqlResult<Decimal> add_quantity(const Decimal& a, const Decimal& b, std::string_view table, std::string_view column) {
    auto sum = a.checked_add(b);
    if (!sum) return unexpected_error(decimal_overflow_error(table, column));
    return *sum;
}

// For quantities of receipt lines fetched as text by a hand-written SELECT, where `decimal_at`
// with its column lookup isn't used. The table name in failures is therefore fixed to the line's.
SqlResult<Decimal> stored_decimal(std::string_view text, std::string_view column) {
    return to_sql_result(parse_decimal_value(text, kItemTable, column));
}

// Expected and received totals of the receipt: the exact sums over its lines, "0" without any.
SqlResult<void> recalculate_receipt_totals(Connection& c, const Uuid& receipt_id) {
    // The adding is done here and not with SQL `SUM()`, which works in floating point on such
    // text: 0.1 and 0.2 would give 0.30000000000000004 where the exact total is 0.3.
    DecimalColumnSum expected(kItemTable, "expected_quantity");
    DecimalColumnSum received(kItemTable, "received_quantity");
    {
        // The inner block ends the life of the reading statement before the UPDATE below runs on
        // the same connection.
        VELMORA_TRY(Statement st,
                    prepare_with(c, R"(SELECT expected_quantity, received_quantity FROM receipt_items WHERE receipt_id = ?1)",
                                 receipt_id));
        for (;;) {
            VELMORA_TRY(const bool has_row, st.step());
            if (!has_row) break;
            // Index 0 and index 1 follow the column order of the SELECT above; swapping the
            // columns there would swap the two totals.
            VELMORA_CHECK(to_sql_result(expected.add(st, 0)));
            VELMORA_CHECK(to_sql_result(received.add(st, 1)));
        }
    }
    // Both totals are replaced, not adjusted, so running this twice gives the same result. Lines
    // of 10 and 5 expected with 4 and 5 received store 15 and 9.
    VELMORA_CHECK(run_with(c, R"(UPDATE receipts SET expected_quantity = ?1, received_quantity = ?2 WHERE id = ?3)",
                           expected.total(), received.total(), receipt_id));
    return {};
}

// Books one delivery entry on its line. The entry's quantities are additions to what is stored,
// while lot, serials, expiry and notes replace the stored values when given. The receipt's totals
// are not touched here, so the caller must run `recalculate_receipt_totals` afterwards.
SqlResult<void> receive_line(Connection& c, const Uuid& receipt_id, const core::ReceiveItemLine& entry) {
    // The texts are copied out of the row because the statement ends with the block below, ahead
    // of the UPDATE.
    std::string received_text, rejected_text, expected_text, status_text;
    {
        // The line must belong to the receipt: by id alone an entry could change another
        // receipt's line and leave that receipt's totals stale.
        VELMORA_TRY(Statement st, prepare_with(c, R"(SELECT received_quantity, rejected_quantity, expected_quantity, status
             FROM receipt_items WHERE id = ?1 AND receipt_id = ?2)",
                                               entry.receipt_item_id, receipt_id));
        VELMORA_TRY(const bool has_row, st.step());
        // An id that doesn't exist and an id of another receipt's line end the same way, as a
        // missing row, and the whole call is undone with the transaction.
        if (!has_row) return std::unexpected(SqliteFailure::no_rows());
        VELMORA_TRY(received_text, st.get_text(0));
        VELMORA_TRY(rejected_text, st.get_text(1));
        VELMORA_TRY(expected_text, st.get_text(2));
        VELMORA_TRY(status_text, st.get_text(3));
    }
    VELMORA_TRY(const Decimal stored_received, stored_decimal(received_text, "received_quantity"));
    VELMORA_TRY(const Decimal stored_rejected, stored_decimal(rejected_text, "rejected_quantity"));
    VELMORA_TRY(const Decimal expected, stored_decimal(expected_text, "expected_quantity"));
    // With 4 stored and 6 in the entry the line's new received quantity is 10.
    VELMORA_TRY(const Decimal received,
                add_quantity(stored_received, entry.received_quantity, kItemTable, "received_quantity"));
    // An entry without a rejected quantity adds zero, so the stored figure stays as it is.
    VELMORA_TRY(const Decimal rejected, add_quantity(stored_rejected, entry.rejected_quantity.value_or(Decimal()),
                                                     kItemTable, "rejected_quantity"));
    // The status follows from the new received total and the expected quantity; the rejected
    // quantity plays no part. When the function gives no value, `status_text` still holds the
    // stored status and the UPDATE writes that back unchanged.
    if (auto next = core::receipt_line_status_after(received, expected)) {
        status_text = std::string(core::receipt_item_status_text(*next));
    }
    // Stays empty when the entry gives no serial list, so that the COALESCE in the UPDATE keeps
    // the stored serials.
    std::optional<std::string> serials;
    if (entry.serial_numbers) {
        // Creates the text even for a given but empty list: that is a value, an empty text, and
        // not the same as no list.
        serials.emplace();
        for (std::size_t i = 0; i < entry.serial_numbers->size(); ++i) {
            // The comma goes before every serial but the first, so "S1" and "S2" become "S1,S2"
            // with none at the end.
            if (i > 0) *serials += ',';
            *serials += (*entry.serial_numbers)[i];
        }
    }
    // The placeholders are numbered, so `?8` may stand ahead of `?7` in the text; the arguments
    // below must follow the numbers, with the id seventh and the status eighth. COALESCE takes the
    // entry's value when there is one and the stored column otherwise, so these fields can be
    // replaced but not set back to NULL.
    VELMORA_CHECK(run_with(c, R"(UPDATE receipt_items SET received_quantity = ?1, rejected_quantity = ?2,
             lot_number = COALESCE(?3, lot_number), serial_numbers = COALESCE(?4, serial_numbers),
             expiration_date = COALESCE(?5, expiration_date), notes = COALESCE(?6, notes), status = ?8
             WHERE id = ?7)",
                           received, rejected, entry.lot_number, serials, entry.expiration_date, entry.notes,
                           entry.receipt_item_id, status_text));
    return {};
}

// Adds one condition for each filter field that is set. The placeholders are unnumbered and bind
// by position, so each value must be pushed in the same step as its condition. Each piece starts
// with AND, so the caller's SQL must already have a WHERE clause.
void append_receipt_conditions(const core::ReceiptFilter& f, std::string& sql, SqlParams& params) {
    if (f.warehouse_id) {
        sql += " AND warehouse_id = ?";
        // Widened to 64 bits because that is the integer type handed to the parameter list.
        params.emplace_back(std::int64_t{*f.warehouse_id});
    }
    if (f.receipt_type) {
        sql += " AND receipt_type = ?";
        params.emplace_back(std::string(core::receipt_type_text(*f.receipt_type)));
    }
    if (f.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::receipt_status_text(*f.status)));
    }
    if (f.supplier_id) {
        sql += " AND supplier_id = ?";
        // Ids are compared as text, in the form `to_string` gives.
        params.emplace_back(f.supplier_id->to_string());
    }
    if (f.reference_id) {
        sql += " AND reference_id = ?";
        params.emplace_back(f.reference_id->to_string());
    }
    // Both date bounds are inclusive. They are bound as RFC 3339 text, so the comparison with
    // `created_at` depends on the stored values having the same form.
    if (f.from_date) {
        sql += " AND created_at >= ?";
        params.emplace_back(core::format_rfc3339(*f.from_date));
    }
    if (f.to_date) {
        sql += " AND created_at <= ?";
        params.emplace_back(core::format_rfc3339(*f.to_date));
    }
}

// The items of a purchase order as receipt lines expecting the ordered quantity.
SqlResult<std::vector<core::CreateReceiptItem>> purchase_order_lines(Connection& c, const Uuid& order_id) {
    // No ORDER BY is given, so the lines come in the order SQLite yields them, and
    // `insert_receipt` numbers them in that order. An order without items gives an empty list.
    std::vector<core::CreateReceiptItem> lines;
    VELMORA_TRY(Statement st,
                prepare_with(c, R"(SELECT sku, name, quantity_ordered, unit_cost FROM purchase_order_items WHERE purchase_order_id = ?1)",
                             order_id));
    for (;;) {
        VELMORA_TRY(const bool has_row, st.step());
        if (!has_row) break;
        core::CreateReceiptItem line;
        VELMORA_TRY(line.sku, st.get_text(0));
        // The order line's name becomes the receipt line's description.
        VELMORA_TRY(line.description, st.get_optional_text(1));
        VELMORA_TRY(const std::string quantity, st.get_text(2));
        VELMORA_TRY(const std::optional<std::string> cost, st.get_optional_text(3));
        VELMORA_TRY(line.expected_quantity, to_sql_result(parse_decimal_value(quantity, "purchase_order_item", "quantity")));
        // A NULL or an empty cost text leaves the line without a cost; only a text with content is
        // parsed, and then a bad one fails the call.
        if (cost && !cost->empty()) {
            VELMORA_TRY(line.unit_cost, to_sql_result(parse_decimal_value(*cost, "purchase_order_item", "unit_cost")));
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// The order's supplier text: no row or NULL gives none; a real database failure is returned.
SqlResult<std::optional<std::string>> purchase_order_supplier(Connection& c, const Uuid& order_id) {
    VELMORA_TRY(Statement st, prepare_with(c, R"(SELECT supplier_id FROM purchase_orders WHERE id = ?1)", order_id));
    VELMORA_TRY(const bool has_row, st.step());
    // This keeps "no such order" apart from a failed query, which has already returned through
    // VELMORA_TRY above.
    if (!has_row) return std::nullopt;
    // Returns the raw text; `create_receipt_from_po` turns it into an id, so a malformed one is
    // reported there.
    return st.get_optional_text(0);
}

}  // namespace

// ---- Readers and shared routines -------------------------------------------------------------------

SqlResult<Receipt> receipt_from_row(const Statement& row) { return read_receipt(row, ReceiptColumns(ColumnLookup(row))); }

// Looks up the columns anew on each call, which suits a single row. The loops in this store pass
// the column type to `read_all` instead.
SqlResult<ReceiptItem> receipt_item_from_row(const Statement& row) {
    return read_item(row, ItemColumns(ColumnLookup(row)));
}

// The counterpart for put-away tasks, again with its own column lookup on each call.
SqlResult<PutAway> put_away_from_row(const Statement& row) {
    return read_put_away(row, PutAwayColumns(ColumnLookup(row)));
}

// Shared by the reads and by every write that reads its result back; on a connection inside a
// transaction it sees that transaction's own changes.
SqlResult<std::optional<Receipt>> find_receipt(Connection& c, const Uuid& id) {
    return read_first<ReceiptColumns>(c, kSelectReceipt, read_receipt, id);
}

// Sorted by line number; an unknown receipt gives an empty list and no error.
SqlResult<std::vector<ReceiptItem>> load_receipt_items(Connection& c, const Uuid& receipt_id) {
    return read_all<ItemColumns>(c, kSelectItems, read_item, receipt_id);
}

// Writes the header and then its lines on the caller's connection without opening a transaction
// itself. The caller must hold one, or a failing line would leave a receipt with only part of its
// lines. `create_receipt` and `create_receipt_from_po` both end here.
SqlResult<Receipt> insert_receipt(Connection& c, const CreateReceipt& in) {
    // One time for the header and all its lines, so their created and updated stamps are equal.
    const Timestamp now = Timestamp::now();
    // The id is made here and not by the database because the line inserts need it as their
    // `receipt_id`.
    const Uuid id = Uuid::new_v4();
    Decimal expected;
    for (const core::CreateReceiptItem& item : in.items) {
        // Totals the lines before anything is written, so an overflow is reported before the first
        // INSERT. Lines of 10 and 2.5 give the header 12.5, and no lines give zero.
        VELMORA_TRY(expected, add_quantity(expected, item.expected_quantity, kReceiptTable, "expected_quantity"));
    }
    // The statement takes the receipt number as an argument because the helper settles it, from
    // the caller's number or the generator. Everything else is captured and stays the same, the id
    // included.
    VELMORA_CHECK(insert_drawn_value(
        "receipts.receipt_number", in.receipt_number, core::generate_receipt_number, [&](const std::string& number) {
            // The received and put-away quantities are not listed, so a new row takes the table's
            // defaults for them. `?15` appears twice and fills both time columns.
            return run_with(c, R"(INSERT INTO receipts (id, receipt_number, receipt_type, status, reference_type,
             reference_id, supplier_id, warehouse_id, carrier, tracking_number, expected_date, expected_quantity,
             notes, created_by, created_at, updated_at)
             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?15))",
                            id, number, core::receipt_type_text(in.receipt_type),
                            core::receipt_status_text(ReceiptStatus::Expected), in.reference_type, in.reference_id,
                            in.supplier_id, in.warehouse_id, in.carrier, in.tracking_number, in.expected_date,
                            expected, in.notes, in.created_by, now);
        }));
    std::int32_t line_number = 0;
    for (const core::CreateReceiptItem& item : in.items) {
        // The line's status, received and rejected quantities are left to the table's defaults.
        VELMORA_CHECK(run_with(c, R"(INSERT INTO receipt_items (id, receipt_id, line_number, sku, description,
             po_line_id, expected_quantity, unit_cost, lot_number, expiration_date, notes, created_at, updated_at)
             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12))",
                               Uuid::new_v4(), id, ++line_number, item.sku, item.description, item.po_line_id,
                               item.expected_quantity, item.unit_cost, item.lot_number, item.expiration_date,
                               item.notes, now));
    }
    return read_back(find_receipt(c, id), "Failed to retrieve created receipt");
}

// ---- Receipts ------------------------------------------------------------------------------------------

Result<Receipt> ReceivingRepository::create_receipt(CreateReceipt input) const {
    // A line may expect nothing yet, never less than nothing, which would lower the receipt's
    // expected total below what its other lines expect.
    for (const core::CreateReceiptItem& item : input.items) {
        // Runs before a connection is taken, and the first bad line refuses the whole receipt.
        // Zero passes; lines of 10 and -3 would otherwise store an expected total of 7.
        VELMORA_CHECK(core::validate_not_negative("expected_quantity", item.expected_quantity));
    }
    // One transaction covers header and lines, as `insert_receipt` requires.
    return immediate_write(pool_, [&](Connection& c) { return insert_receipt(c, input); });
}

Result<std::optional<Receipt>> ReceivingRepository::get_receipt(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return find_receipt(c, id); });
}

// Compares the complete number as given and returns none when no receipt has it.
Result<std::optional<Receipt>> ReceivingRepository::get_receipt_by_number(std::string_view number) const {
    return plain_read(pool_, [&](Connection& c) {
        return read_first<ReceiptColumns>(c, R"(SELECT * FROM receipts WHERE receipt_number = ?1)", read_receipt,
                                          number);
    });
}

Result<Receipt> ReceivingRepository::update_receipt(const Uuid& id, core::UpdateReceipt in) const {
    // The stored row is read and rewritten in one transaction, so a change by another writer can't
    // slip in between and be overwritten with old values.
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Receipt> {
        VELMORA_TRY(const Receipt stored, require_row(find_receipt(c, id)));
        // A field that is not given keeps its stored value, so an omitted field can't be told from
        // a wish to clear it: no field goes back to NULL this way.
        auto pick = [](const auto& given, const auto& kept) { return given ? given : kept; };
        // All four columns are written each time, given or kept, so one fixed statement serves
        // every combination of fields. Status and totals are left out on purpose of this
        // operation: they belong to the workflow steps.
        VELMORA_CHECK(run_with(
            c, R"(UPDATE receipts SET carrier = ?1, tracking_number = ?2, expected_date = ?3, notes = ?4 WHERE id = ?5)",
            pick(in.carrier, stored.carrier), pick(in.tracking_number, stored.tracking_number),
            pick(in.expected_date, stored.expected_date), pick(in.notes, stored.notes), id));
        return read_back(find_receipt(c, id), "Failed to retrieve updated receipt");
    });
}

Result<std::vector<Receipt>> ReceivingRepository::list_receipts(const core::ReceiptFilter& filter,
                                                               RowScope scope) const {
    // The always-true condition lets each filter piece begin with AND, whether or not others come
    // before it.
    std::string sql = "SELECT * FROM receipts WHERE 1=1";
    SqlParams params;
    append_receipt_conditions(filter, sql, params);
    // Newest first. The order must precede the pagination, since SQL accepts LIMIT and OFFSET only
    // after ORDER BY.
    sql += " ORDER BY created_at DESC";
    append_pagination(sql, filter.limit, filter.offset, scope);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Receipt>> {
        // The list of parameters was filled alongside the text, so the two must be passed on
        // together and unchanged.
        VELMORA_TRY(Statement st, c.prepare_bound(sql, params));
        return read_all<ReceiptColumns>(st, read_receipt);
    });
}

Result<void> ReceivingRepository::delete_receipt(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        // Only the check matters here, so the receipt it returns is dropped. A receipt on which
        // work has begun keeps its record; `cancel_receipt` is the way to end one in progress.
        VELMORA_CHECK(receipt_for_step(c, id, [](ReceiptStatus s) { return s == ReceiptStatus::Expected; },
                                       "Can only delete receipts in 'expected' status"));
        VELMORA_CHECK(run_with(c, R"(DELETE FROM receipts WHERE id = ?1)", id));
        return {};
    });
}

// ---- Workflow ------------------------------------------------------------------------------------------

Result<Receipt> ReceivingRepository::start_receiving(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Receipt> {
        // A second call fails, since the first has moved the receipt on; the stored
        // `received_date` is thus not overwritten by it.
        VELMORA_CHECK(receipt_for_step(c, id, [](ReceiptStatus s) { return s == ReceiptStatus::Expected; },
                                       "Can only start receiving for 'expected' receipts"));
        // Here `received_date` means the moment receiving began, not when it ended;
        // `complete_receiving` sets `completed_date` for that.
        VELMORA_CHECK(run_with(c, R"(UPDATE receipts SET status = ?1, received_date = ?2 WHERE id = ?3)",
                               core::receipt_status_text(ReceiptStatus::InProgress), Timestamp::now(), id));
        return read_back(find_receipt(c, id), "Failed to update receipt");
    });
}

Result<Receipt> ReceivingRepository::receive_items(core::ReceiveItems input) const {
    // Taken before the transaction starts, and used only when this call is the one that opens the
    // receipt.
    const Timestamp now = Timestamp::now();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Receipt> {
        // Both statuses are allowed, so goods can be booked without calling `start_receiving`
        // first, and in several deliveries.
        VELMORA_TRY(const Receipt r, receipt_for_step(c, input.receipt_id,
                                                      [](ReceiptStatus s) {
                                                          return s == ReceiptStatus::Expected ||
                                                                 s == ReceiptStatus::InProgress;
                                                      },
                                                      "Receipt must be 'expected' or 'in_progress' to receive items"));
        // The first booking does the work of `start_receiving`. For a receipt already in progress
        // this is skipped, which keeps the date of its first delivery.
        if (r.status == ReceiptStatus::Expected) {
            VELMORA_CHECK(run_with(c, R"(UPDATE receipts SET status = ?1, received_date = ?2 WHERE id = ?3)",
                                   core::receipt_status_text(ReceiptStatus::InProgress), now, input.receipt_id));
        }
        // The entries are applied one by one, each reading what the one before it wrote. Two
        // entries for the same line therefore add up: 4 and 3 on an untouched line give 7. A
        // failing entry undoes the earlier ones too.
        for (const core::ReceiveItemLine& entry : input.items) {
            VELMORA_CHECK(receive_line(c, input.receipt_id, entry));
        }
        // Once after the loop is enough, because the totals are summed afresh from all lines and
        // not from the entries.
        VELMORA_CHECK(recalculate_receipt_totals(c, input.receipt_id));
        return read_back(find_receipt(c, input.receipt_id), "Failed to retrieve receipt");
    });
}

Result<Receipt> ReceivingRepository::complete_receiving(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Receipt> {
        // An expected receipt can't be completed directly; `start_receiving` or `receive_items`
        // has to move it on first.
        VELMORA_CHECK(receipt_for_step(c, id, [](ReceiptStatus s) { return s == ReceiptStatus::InProgress; },
                                       "Can only complete 'in_progress' receipts"));
        VELMORA_CHECK(run_with(c, R"(UPDATE receipts SET status = ?1, completed_date = ?2 WHERE id = ?3)",
                               core::receipt_status_text(ReceiptStatus::Received), Timestamp::now(), id));
        // Closes the lines together with the receipt: each becomes received whatever its quantity,
        // so a line still short of what was expected is closed as well. Rejected lines keep their
        // status. The quantities and totals don't change.
        VELMORA_CHECK(run_with(
            c, R"(UPDATE receipt_items SET status = 'received' WHERE receipt_id = ?1 AND status != 'rejected')", id));
        return read_back(find_receipt(c, id), "Failed to update receipt");
    });
}

Result<Receipt> ReceivingRepository::cancel_receipt(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Receipt> {
        // Does its own check instead of using `receipt_for_step`, because the refusal names the
        // current status and that helper takes a fixed text.
        VELMORA_TRY(const Receipt r, require_row(find_receipt(c, id)));
        if (r.status != ReceiptStatus::Expected && r.status != ReceiptStatus::InProgress) {
            return unexpected_error(CommerceError::validation("Cannot cancel a receipt in " +
                                                              std::string(core::receipt_status_text(r.status)) +
                                                              " status (goods already received)"));
        }
        // Changes the status alone; lines, quantities and dates stay as a record of what had been
        // booked.
        VELMORA_CHECK(run_with(c, R"(UPDATE receipts SET status = ?1 WHERE id = ?2)",
                               core::receipt_status_text(ReceiptStatus::Cancelled), id));
        return read_back(find_receipt(c, id), "Failed to update receipt");
    });
}

Result<std::vector<ReceiptItem>> ReceivingRepository::get_receipt_items(const Uuid& receipt_id) const {
    // An unknown receipt can't be told from one without lines: both give an empty list.
    return plain_read(pool_, [&](Connection& c) { return load_receipt_items(c, receipt_id); });
}

Result<std::int64_t> ReceivingRepository::count_receipts(const core::ReceiptFilter& filter) const {
    std::string sql = "SELECT COUNT(*) FROM receipts WHERE 1=1";
    SqlParams params;
    if (filter.warehouse_id) {
        sql += " AND warehouse_id = ?";
        params.emplace_back(std::int64_t{*filter.warehouse_id});
    }
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::receipt_status_text(*filter.status)));
    }
    // The count runs over the whole selection; it has neither order nor pagination.
    return plain_read(pool_, [&](Connection& c) { return count_rows(c, sql, params); });
}

// ---- Put-away tasks ------------------------------------------------------------------------------------

Result<PutAway> ReceivingRepository::create_put_away(core::CreatePutAway in) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<PutAway> {
        const Uuid id = Uuid::new_v4();
        // Status, start and completion times are not listed, so a new task begins with the table's
        // defaults. The receipt's `put_away_quantity` is not touched until a task is completed.
        VELMORA_CHECK(run_with(c, R"(INSERT INTO put_aways (id, receipt_id, receipt_item_id, sku, from_location_id,
             to_location_id, quantity, lot_id, assigned_to, notes, created_at)
             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11))",
                               id, in.receipt_id, in.receipt_item_id, in.sku, in.from_location_id, in.to_location_id,
                               in.quantity, in.lot_id, in.assigned_to, in.notes, Timestamp::now()));
        return read_back(find_put_away(c, id), "Failed to create put-away");
    });
}

Result<std::optional<PutAway>> ReceivingRepository::get_put_away(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return find_put_away(c, id); });
}

// Builds its conditions as `append_receipt_conditions` does, with each value pushed next to its
// placeholder.
Result<std::vector<PutAway>> ReceivingRepository::list_put_aways(const core::PutAwayFilter& filter) const {
    std::string sql = "SELECT * FROM put_aways WHERE 1=1";
    SqlParams params;
    if (filter.receipt_id) {
        sql += " AND receipt_id = ?";
        params.emplace_back(filter.receipt_id->to_string());
    }
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::put_away_status_text(*filter.status)));
    }
    if (filter.assigned_to) {
        sql += " AND assigned_to = ?";
        params.emplace_back(*filter.assigned_to);
    }
    // Oldest task first, unlike the receipts, which are listed newest first.
    sql += " ORDER BY created_at";
    // Without a limit all matching tasks are returned. The limit is a number and not text from
    // outside, so it can go into the SQL directly; it has to come last.
    if (filter.limit) sql += " LIMIT " + std::to_string(*filter.limit);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<PutAway>> {
        VELMORA_TRY(Statement st, c.prepare_bound(sql, params));
        return read_all<PutAwayColumns>(st, read_put_away);
    });
}

Result<PutAway> ReceivingRepository::assign_put_away(const Uuid& id, std::string assignee) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<PutAway> {
        // Assignee and status change in one statement, so a task is never seen with one and not
        // the other. For an unknown id the UPDATE changes no row, and it is the read-back that
        // finds nothing.
        VELMORA_CHECK(run_with(c, R"(UPDATE put_aways SET assigned_to = ?1, status = ?2 WHERE id = ?3)", assignee,
                               core::put_away_status_text(PutAwayStatus::Assigned), id));
        return read_back(find_put_away(c, id), "Failed to assign put-away");
    });
}

Result<PutAway> ReceivingRepository::start_put_away(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<PutAway> {
        // The start time is set together with the status. As with assigning, an unknown id shows
        // only at the read-back.
        VELMORA_CHECK(run_with(c, R"(UPDATE put_aways SET status = ?1, started_at = ?2 WHERE id = ?3)",
                               core::put_away_status_text(PutAwayStatus::InProgress), Timestamp::now(), id));
        return read_back(find_put_away(c, id), "Failed to start put-away");
    });
}

// Marks the task done and brings the receipt's put-away total up to date in the same transaction,
// so the two can't disagree after a failure between them.
Result<PutAway> ReceivingRepository::complete_put_away(core::CompletePutAway in) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<PutAway> {
        const Timestamp now = Timestamp::now();
        // The stored task is needed for two things: the destination to keep when none is given,
        // and the receipt whose total must follow.
        VELMORA_TRY(const PutAway task, require_row(find_put_away(c, in.id)));
        // A given location replaces the planned one, so the row ends up with where the goods
        // really went. Notes are kept unless new ones come with the call.
        VELMORA_CHECK(run_with(c, R"(UPDATE put_aways SET status = ?1, to_location_id = ?2, completed_at = ?3,
             notes = COALESCE(?4, notes) WHERE id = ?5)",
                               core::put_away_status_text(PutAwayStatus::Completed),
                               in.to_location_id.value_or(task.to_location_id), now, in.notes, in.id));
        // The sum runs after the UPDATE, so this task is already among the completed ones. Summing
        // them all afresh, not adding this quantity, means that completing a task twice doesn't
        // count it twice: with 4 done before and 6 here the total is 10 either way.
        const std::array<SqlValue, 1> key{task.receipt_id.to_string()};
        VELMORA_TRY(const Decimal total,
                    to_sql_result(sum_decimal_column(
                        c, R"(SELECT quantity FROM put_aways WHERE receipt_id = ?1 AND status = 'completed')", key,
                        "put_aways", "quantity")));
        VELMORA_CHECK(run_with(c, R"(UPDATE receipts SET put_away_quantity = ?1 WHERE id = ?2)", total,
                               task.receipt_id));
        return read_back(find_put_away(c, in.id), "Failed to complete put-away");
    });
}

Result<PutAway> ReceivingRepository::cancel_put_away(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<PutAway> {
        // The row is kept with its new status and not deleted, so the task stays visible to
        // `get_put_away` and the lists.
        VELMORA_CHECK(run_with(c, R"(UPDATE put_aways SET status = ?1 WHERE id = ?2)",
                               core::put_away_status_text(PutAwayStatus::Cancelled), id));
        return read_back(find_put_away(c, id), "Failed to cancel put-away");
    });
}

Result<std::vector<PutAway>> ReceivingRepository::get_pending_put_aways(const Uuid& receipt_id) const {
    // Pending in the strict sense of the status: a task drops out of this list as soon as
    // `assign_put_away` or `start_put_away` has changed it.
    return list_put_aways(core::PutAwayFilter{.receipt_id = receipt_id, .status = PutAwayStatus::Pending});
}

Result<std::int64_t> ReceivingRepository::count_put_aways(const core::PutAwayFilter& filter) const {
    std::string sql = "SELECT COUNT(*) FROM put_aways WHERE 1=1";
    SqlParams params;
    if (filter.receipt_id) {
        sql += " AND receipt_id = ?";
        params.emplace_back(filter.receipt_id->to_string());
    }
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::put_away_status_text(*filter.status)));
    }
    // Text and parameters were built in step above, as for the list, and must stay in the same
    // order.
    return plain_read(pool_, [&](Connection& c) { return count_rows(c, sql, params); });
}

// ---- From a purchase order -------------------------------------------------------------------------------

Result<Receipt> ReceivingRepository::create_receipt_from_po(const Uuid& purchase_order_id,
                                                           std::int32_t warehouse_id) const {
    // The order is read in the transaction that inserts the receipt, so its lines and its supplier
    // come from one state of the order.
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Receipt> {
        // The order's id is kept in `reference_id`, through which a receipt filter can find the
        // receipts made from an order.
        CreateReceipt input{.receipt_type = core::ReceiptType::PurchaseOrder,
                            .reference_type = std::string("purchase_order"),
                            .reference_id = purchase_order_id,
                            .warehouse_id = warehouse_id,
                            .notes = "Created from PO " + purchase_order_id.to_string()};
        VELMORA_TRY(input.items, purchase_order_lines(c, purchase_order_id));
        VELMORA_TRY(const std::optional<std::string> supplier, purchase_order_supplier(c, purchase_order_id));
        // A missing supplier is handed over as an absent text and not as an empty one, so an order
        // without a supplier gives a receipt without one.
        VELMORA_TRY(input.supplier_id,
                    to_sql_result(parse_optional_uuid_text(supplier ? OptText(*supplier) : OptText(), "purchase_order",
                                                          "supplier_id")));
        // Calls the shared routine and not `create_receipt`, which would begin a write of its own
        // while this transaction is open.
        return insert_receipt(c, input);
    });
}

// ---- Batches ---------------------------------------------------------------------------------------------

Result<core::BatchResult<Receipt>> ReceivingRepository::create_receipts_batch(std::vector<CreateReceipt> inputs) const {
    // Each input goes through `create_receipt` and so has its own check and its own transaction;
    // one that fails doesn't undo those stored before it. The inputs are moved from, and the
    // number of items is not limited.
    return per_item_batch<Receipt>(
        inputs, kNoBatchId, [&](CreateReceipt& in) { return create_receipt(std::move(in)); }, BatchSizeLimit::None);
}

Result<std::vector<Receipt>> ReceivingRepository::get_receipts_batch(std::vector<Uuid> ids) const {
    // One lookup for each id, all on one connection. The result follows the order of `ids`;
    // unknown ids are left out without an error, so it may be shorter than the input, and an id
    // given twice appears twice.
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Receipt>> {
        std::vector<Receipt> out;
        for (const Uuid& id : ids) {
            VELMORA_TRY(std::optional<Receipt> r, find_receipt(c, id));
            if (r) out.push_back(std::move(*r));
        }
        return out;
    });
}

}  // namespace velmora::db
