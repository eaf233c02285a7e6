// The SQLite store of transfer orders, with the SQL of each operation beside it.
#include "db/repos/inventory/transfer_orders.hpp"

#include <string>
#include <utility>

#include "core/try.hpp"
#include "db/child_rows.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::Result;
using core::Timestamp;
using core::TransferOrder;
using core::TransferOrderItem;
using core::TransferOrderStatus;
using core::Uuid;
using primitives::Decimal;

namespace {

// Moves transfer orders between warehouses through their stored life: drafted, shipped, received
// line by line, or cancelled. Each change runs in one write transaction and ends by loading the
// order again with its items, so callers get the stored state and an unknown order fails instead
// of passing silently. Reads share two row readers, which work from column positions looked up by
// name beforehand. Quantities are stored as text and handled as exact decimals, with overflow
// checked wherever they are added.
constexpr std::string_view kOrderTable = "transfer_order";
constexpr std::string_view kItemTable = "transfer_order_item";

// Holds the position of each order column, found by name. A reader handed the same set for many
// rows of one statement does not have to search the names again for each row. The positions belong
// to the statement they were looked up in and must not be used with another.
struct OrderColumns {
    int id, number, source_warehouse_id, destination_warehouse_id, status, expected_at, shipped_at, received_at, notes,
        created_at, updated_at;

    explicit OrderColumns(const ColumnLookup& c)
        : id(c.find("id")), number(c.find("number")), source_warehouse_id(c.find("source_warehouse_id")),
          destination_warehouse_id(c.find("destination_warehouse_id")), status(c.find("status")),
          expected_at(c.find("expected_at")), shipped_at(c.find("shipped_at")), received_at(c.find("received_at")),
          notes(c.find("notes")), created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// Fits the shape parse_text_at expects: text in, status or error out. A word that names no status
// becomes an error naming the table, the column and the text.
SqlResult<TransferOrderStatus> parse_status_column(std::string_view text) {
    return require_variant(core::parse_transfer_order_status(text), core::kTransferOrderStatusName, kOrderTable,
                           "status", text);
}

// Fills the order's own columns only and leaves items empty; load_transfer_order and list attach
// them. The three optional dates and the notes may be absent, but any other column that cannot be
// read fails the row.
SqlResult<TransferOrder> read_order(const Statement& row, const OrderColumns& c) {
    TransferOrder o;
    VELMORA_TRY(o.id, uuid_at(row, c.id, kOrderTable, "id"));
    VELMORA_TRY(o.number, text_at(row, c.number, "number"));
    VELMORA_TRY(o.source_warehouse_id, uuid_at(row, c.source_warehouse_id, kOrderTable, "source_warehouse_id"));
    VELMORA_TRY(o.destination_warehouse_id,
                uuid_at(row, c.destination_warehouse_id, kOrderTable, "destination_warehouse_id"));
    VELMORA_TRY(o.status, parse_text_at(row, c.status, "status", parse_status_column));
    VELMORA_TRY(o.expected_at, optional_datetime_at(row, c.expected_at, kOrderTable, "expected_at"));
    VELMORA_TRY(o.shipped_at, optional_datetime_at(row, c.shipped_at, kOrderTable, "shipped_at"));
    VELMORA_TRY(o.received_at, optional_datetime_at(row, c.received_at, kOrderTable, "received_at"));
    VELMORA_TRY(o.notes, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(o.created_at, datetime_at(row, c.created_at, kOrderTable, "created_at"));
    VELMORA_TRY(o.updated_at, datetime_at(row, c.updated_at, kOrderTable, "updated_at"));
    return o;
}

// The same lookup for item rows, used both for one order's items and for the items of a whole
// page.
struct ItemColumns {
    int id, transfer_order_id, product_id, sku, quantity, quantity_shipped, quantity_received;

    explicit ItemColumns(const ColumnLookup& c)
        : id(c.find("id")), transfer_order_id(c.find("transfer_order_id")), product_id(c.find("product_id")),
          sku(c.find("sku")), quantity(c.find("quantity")), quantity_shipped(c.find("quantity_shipped")),
          quantity_received(c.find("quantity_received")) {}
};

SqlResult<TransferOrderItem> read_item(const Statement& row, const ItemColumns& c) {
    TransferOrderItem i;
    VELMORA_TRY(i.id, uuid_at(row, c.id, kItemTable, "id"));
    VELMORA_TRY(i.transfer_order_id, uuid_at(row, c.transfer_order_id, kItemTable, "transfer_order_id"));
    VELMORA_TRY(i.product_id, uuid_at(row, c.product_id, kItemTable, "product_id"));
    VELMORA_TRY(i.sku, text_at(row, c.sku, "sku"));
    VELMORA_TRY(i.quantity, decimal_at(row, c.quantity, kItemTable, "quantity"));
    VELMORA_TRY(i.quantity_shipped, decimal_at(row, c.quantity_shipped, kItemTable, "quantity_shipped"));
    VELMORA_TRY(i.quantity_received, decimal_at(row, c.quantity_received, kItemTable, "quantity_received"));
    return i;
}

// Turns "no such order" into the no-rows failure. The write operations end with it, so an unknown
// id makes their transaction fail rather than commit.
SqlResult<TransferOrder> require_order(Connection& c, const Uuid& id) { return require_row(load_transfer_order(c, id)); }

}  // namespace

// For callers that hold a single row. It looks up the column names on every call and returns the
// order without its items.
SqlResult<TransferOrder> transfer_order_from_row(const Statement& row) {
    return read_order(row, OrderColumns(ColumnLookup(row)));
}

SqlResult<TransferOrderItem> transfer_order_item_from_row(const Statement& row) {
    return read_item(row, ItemColumns(ColumnLookup(row)));
}

SqlResult<std::optional<TransferOrder>> load_transfer_order(Connection& c, const Uuid& id) {
    VELMORA_TRY(std::optional<TransferOrder> o,
                read_first<OrderColumns>(c, R"(SELECT * FROM transfer_orders WHERE id = ?)", read_order, id));
    // Stops before the item query when the order does not exist, so none means a missing order,
    // while an order without items comes back with an empty list.
    if (!o) return std::nullopt;
    VELMORA_TRY(o->items,
                read_all<ItemColumns>(c, R"(SELECT * FROM transfer_order_items WHERE transfer_order_id = ? ORDER BY sku)",
                                      read_item, id));
    return o;
}

Result<TransferOrder> TransferOrderRepository::create(const core::CreateTransferOrder& in) const {
    // Both refusals come before the id is made and the transaction opened, so a bad request costs
    // no database work.
    if (in.source_warehouse_id == in.destination_warehouse_id) {
        return std::unexpected(CommerceError::validation("source and destination warehouses must differ"));
    }
    if (in.items.empty()) {
        return std::unexpected(CommerceError::validation("a transfer order requires at least one item"));
    }
    // Taken once, so a retried attempt writes the same order.
    const Uuid id = Uuid::new_v4();
    // Derived from the id, so it too stays the same when the write is attempted again.
    const std::string number = core::transfer_order_number(id);
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<TransferOrder> {
        // Creation and update time get the same instant. Shipping and receipt times are left out
        // of the insert; ship and receive_line set them later.
        VELMORA_CHECK(run_with(c, R"(INSERT INTO transfer_orders (id, number, source_warehouse_id,
             destination_warehouse_id, status, expected_at, notes, created_at, updated_at)
             VALUES (?, ?, ?, ?, 'draft', ?, ?, ?, ?))",
                               id, number, in.source_warehouse_id, in.destination_warehouse_id, in.expected_at,
                               in.notes, now, now));
        for (const core::TransferOrderItemInput& item : in.items) {
            // Shipped and received start as the text '0', which the decimal reader accepts and
            // receive_line adds to. Item ids are made inside the callback, so they differ between
            // attempts.
            VELMORA_CHECK(run_with(c, R"(INSERT INTO transfer_order_items (id, transfer_order_id, product_id, sku,
             quantity, quantity_shipped, quantity_received) VALUES (?, ?, ?, '', ?, '0', '0'))",
                                   Uuid::new_v4(), id, item.product_id, item.quantity));
        }
        return require_order(c, id);
    });
}

Result<std::optional<TransferOrder>> TransferOrderRepository::get(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return load_transfer_order(c, id); });
}

// Builds the query from whichever filters are present, then loads the items of the whole page
// together. Conditions and parameters are added in the same step, which keeps each "?" in line
// with its value.
Result<std::vector<TransferOrder>> TransferOrderRepository::list(const core::TransferOrderFilter& filter) const {
    std::string sql = "SELECT * FROM transfer_orders WHERE 1=1";
    SqlParams params;
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::transfer_order_status_text(*filter.status)));
    }
    if (filter.source_warehouse_id) {
        sql += " AND source_warehouse_id = ?";
        params.emplace_back(filter.source_warehouse_id->to_string());
    }
    if (filter.destination_warehouse_id) {
        sql += " AND destination_warehouse_id = ?";
        params.emplace_back(filter.destination_warehouse_id->to_string());
    }
    sql += " ORDER BY created_at DESC";
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<TransferOrder>> {
        std::vector<TransferOrder> orders;
        {
            // The block closes the order statement before the item query runs on the same
            // connection.
            VELMORA_TRY(Statement st, c.prepare_bound(sql, params));
            VELMORA_TRY(orders, read_all<OrderColumns>(st, read_order));
        }
        // With no orders there are no ids to put between the parentheses of the IN list, so the
        // item query is skipped.
        if (orders.empty()) return orders;
        // The two text pieces surround the list of order ids, and transfer_order_id tells which
        // order each item row belongs to. This avoids one item query per order.
        VELMORA_CHECK(attach_child_rows<ItemColumns>(c, orders, &TransferOrder::items,
                                                     "SELECT * FROM transfer_order_items WHERE transfer_order_id IN (",
                                                     ") ORDER BY sku", "transfer_order_id", read_item));
        return orders;
    });
}

Result<TransferOrder> TransferOrderRepository::ship(const Uuid& id) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<TransferOrder> {
        // Ships every line in full: a line with quantity 12 gets quantity_shipped 12, whatever
        // stood there before. The copy happens inside SQL, so the value is not parsed on the way.
        VELMORA_CHECK(run_with(c, R"(UPDATE transfer_order_items SET quantity_shipped = quantity WHERE transfer_order_id = ?)",
                               id));
        VELMORA_CHECK(run_with(c, R"(UPDATE transfer_orders SET status = 'in_transit', shipped_at = ?, updated_at = ?
             WHERE id = ?)",
                               now, now, id));
        // An unknown order changed nothing; the read-back reports it and the write is rolled back.
        return require_order(c, id);
    });
}

// Adds one receipt to one line, then works out the order's status from the totals of all its
// lines. The check against the expected quantity, the new count and the status change share one
// transaction, so two receipts cannot both pass on the same old count.
Result<TransferOrder> TransferOrderRepository::receive_line(const Uuid& id, const Uuid& item_id,
                                                            const Decimal& quantity) const {
    // Refuses zero as well as negative amounts; a negative one would otherwise lower the received
    // count.
    if (!quantity.is_positive()) return std::unexpected(CommerceError::validation("receive quantity must be positive"));
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<TransferOrder> {
        std::string quantity_text, received_text;
        {
            // Both ids must match, so an item of a different order counts as not found. The later
            // update can therefore go by the item id alone.
            VELMORA_TRY(Statement st, prepare_with(c, R"(SELECT quantity, quantity_received FROM transfer_order_items
                 WHERE id = ? AND transfer_order_id = ?)",
                                                   item_id, id));
            VELMORA_TRY(const bool has_row, st.step());
            if (!has_row) return std::unexpected(SqliteFailure::no_rows());
            VELMORA_TRY(quantity_text, st.get_text(0));
            VELMORA_TRY(received_text, st.get_text(1));
        }
        // A stored quantity that does not parse is a fault of the row, not a zero: read as zero,
        // a bad received count would be overwritten by this receipt.
        VELMORA_TRY(const Decimal expected, to_sql_result(parse_decimal_value(quantity_text, kItemTable, "quantity")));
        VELMORA_TRY(const Decimal received,
                    to_sql_result(parse_decimal_value(received_text, kItemTable, "quantity_received")));
        // The new count is worked out before it is compared. With 10 expected and 4 received, a
        // receipt of 6 gives 10 and passes, because only more than expected is refused. A receipt
        // of 7 gives 11 and fails with "receiving 7 would exceed the 10 expected on this line (4
        // already received)".
        VELMORA_TRY(const Decimal next, checked_decimal(received.checked_add(quantity), kItemTable, "quantity_received"));
        if (next > expected) {
            return unexpected_error(CommerceError::validation(
                "receiving " + quantity.to_string() + " would exceed the " + expected.to_string() +
                " expected on this line (" + received.to_string() + " already received)"));
        }
        VELMORA_CHECK(run_with(c, R"(UPDATE transfer_order_items SET quantity_received = ? WHERE id = ?)", next, item_id));
        // Loaded after the line update on the same connection, so the totals below already include
        // this receipt.
        VELMORA_TRY(const TransferOrder loaded, require_order(c, id));
        Decimal received_total, quantity_total;
        for (const TransferOrderItem& line : loaded.items) {
            // Sums over all lines, not just the one received. With lines at 10 of 10 and 2 of 5,
            // the totals are 12 received and 15 expected. An overflow ends the receipt and undoes
            // the line update.
            VELMORA_TRY(received_total, checked_decimal(received_total.checked_add(line.quantity_received), kItemTable,
                                                        "quantity_received"));
            VELMORA_TRY(quantity_total,
                        checked_decimal(quantity_total.checked_add(line.quantity), kItemTable, "quantity"));
        }
        const core::TransferReceiptOutcome outcome =
            core::transfer_status_after_receipt(loaded.status, received_total, quantity_total);
        // Left empty unless the outcome asks for a stamp. It is then bound as NULL, and COALESCE
        // keeps whatever received_at already holds.
        std::optional<Timestamp> stamp;
        if (outcome.stamp_received_at) stamp = now;
        VELMORA_CHECK(run_with(c, R"(UPDATE transfer_orders SET status = ?, received_at = COALESCE(?, received_at),
             updated_at = ? WHERE id = ?)",
                               core::transfer_order_status_text(outcome.status), stamp, now, id));
        // The order loaded above predates the status update, so it is read once more for the
        // caller.
        return require_order(c, id);
    });
}

Result<TransferOrder> TransferOrderRepository::cancel(const Uuid& id) const {
    const Timestamp now = Timestamp::now();
    // The status is read inside the write transaction, so no other writer can receive or
    // cancel the order between the test and the update.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<TransferOrder> {
        // Declared outside the block so the text outlives the statement, which is closed before
        // the update runs.
        std::string status;
        {
            VELMORA_TRY(Statement st, prepare_with(c, R"(SELECT status FROM transfer_orders WHERE id = ?)", id));
            VELMORA_TRY(const bool has_row, st.step());
            // An unknown order ends here, before any write.
            if (!has_row) return std::unexpected(SqliteFailure::no_rows());
            VELMORA_TRY(status, st.get_text(0));
        }
        // The stored text byte for byte: a status written in capitals by other means is not refused.
        if (status == "cancelled" || status == "received") {
            // Cancelling twice is therefore an error, not a silent success. The message repeats
            // the stored word, as in "Cannot cancel a transfer order in status received".
            return unexpected_error(CommerceError::validation("Cannot cancel a transfer order in status " + status));
        }
        // Touches the status and the update time alone; shipped and received quantities and their
        // dates stay as a record of what had already happened.
        VELMORA_CHECK(run_with(c, R"(UPDATE transfer_orders SET status = 'cancelled', updated_at = ? WHERE id = ?)", now,
                               id));
        return require_order(c, id);
    });
}

}  // namespace velmora::db
