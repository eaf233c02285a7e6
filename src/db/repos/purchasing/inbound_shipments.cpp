// The SQLite store of inbound shipments, with the SQL of each operation beside it.
#include "db/repos/purchasing/inbound_shipments.hpp"

#include <string>
#include <utility>

#include "core/models/document_number.hpp"
#include "core/try.hpp"
#include "core/validation.hpp"
#include "db/child_rows.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::Decimal;
using core::InboundShipment;
using core::InboundShipmentItem;
using core::InboundShipmentStatus;
using core::Result;
using core::Timestamp;
using core::Uuid;

namespace {

// These two names are labels for error text only. The SQL in this file spells out the plural table
// names itself, so changing a label alters messages and not queries.
constexpr std::string_view kShipmentTable = "inbound_shipment";
constexpr std::string_view kItemTable = "inbound_shipment_item";

// Positions are found by name, because the queries use SELECT * and must not depend on the order
// of the table's columns. Keeping them apart from the row lets read_shipment take positions that
// were worked out beforehand.
struct ShipmentColumns {
    int id, number, supplier_id, purchase_order_id, warehouse_id, carrier, tracking_number, status, expected_at,
        received_at, notes, created_at, updated_at;

    explicit ShipmentColumns(const ColumnLookup& c)
        : id(c.find("id")), number(c.find("number")), supplier_id(c.find("supplier_id")),
          purchase_order_id(c.find("purchase_order_id")), warehouse_id(c.find("warehouse_id")),
          carrier(c.find("carrier")), tracking_number(c.find("tracking_number")), status(c.find("status")),
          expected_at(c.find("expected_at")), received_at(c.find("received_at")), notes(c.find("notes")),
          created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// Passed to parse_text_at as the parser for the status column, so a stored text that matches no
// status fails the read and does not fall back to a default.
SqlResult<InboundShipmentStatus> parse_status_column(std::string_view text) {
    return require_variant(core::parse_inbound_shipment_status(text), core::kInboundShipmentStatusName,
                           kShipmentTable, "status", text);
}

// The first column that cannot be read ends the mapping with its error, so no half-filled shipment
// is returned. The lines are attached afterwards by load_inbound_shipment or
// list_inbound_shipments.
SqlResult<InboundShipment> read_shipment(const Statement& row, const ShipmentColumns& c) {
    InboundShipment s;
    VELMORA_TRY(s.id, uuid_at(row, c.id, kShipmentTable, "id"));
    VELMORA_TRY(s.number, text_at(row, c.number, "number"));
    VELMORA_TRY(s.supplier_id, uuid_at(row, c.supplier_id, kShipmentTable, "supplier_id"));
    VELMORA_TRY(s.purchase_order_id, optional_uuid_at(row, c.purchase_order_id, kShipmentTable, "purchase_order_id"));
    VELMORA_TRY(s.warehouse_id, optional_uuid_at(row, c.warehouse_id, kShipmentTable, "warehouse_id"));
    VELMORA_TRY(s.carrier, optional_text_at(row, c.carrier, "carrier"));
    VELMORA_TRY(s.tracking_number, optional_text_at(row, c.tracking_number, "tracking_number"));
    VELMORA_TRY(s.status, parse_text_at(row, c.status, "status", parse_status_column));
    VELMORA_TRY(s.expected_at, optional_datetime_at(row, c.expected_at, kShipmentTable, "expected_at"));
    // create_inbound_shipment leaves this column out of its INSERT; receive_inbound_shipment_line
    // is the method that writes it.
    VELMORA_TRY(s.received_at, optional_datetime_at(row, c.received_at, kShipmentTable, "received_at"));
    VELMORA_TRY(s.notes, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(s.created_at, datetime_at(row, c.created_at, kShipmentTable, "created_at"));
    VELMORA_TRY(s.updated_at, datetime_at(row, c.updated_at, kShipmentTable, "updated_at"));
    return s;
}

// Serves both the lines of a single shipment and the child rows gathered for a list, so both
// queries must return every column named here.
struct ItemColumns {
    int id, inbound_shipment_id, product_id, sku, quantity_expected, quantity_received;

    explicit ItemColumns(const ColumnLookup& c)
        : id(c.find("id")), inbound_shipment_id(c.find("inbound_shipment_id")), product_id(c.find("product_id")),
          sku(c.find("sku")), quantity_expected(c.find("quantity_expected")),
          quantity_received(c.find("quantity_received")) {}
};

SqlResult<InboundShipmentItem> read_item(const Statement& row, const ItemColumns& c) {
    InboundShipmentItem i;
    VELMORA_TRY(i.id, uuid_at(row, c.id, kItemTable, "id"));
    VELMORA_TRY(i.inbound_shipment_id, uuid_at(row, c.inbound_shipment_id, kItemTable, "inbound_shipment_id"));
    VELMORA_TRY(i.product_id, uuid_at(row, c.product_id, kItemTable, "product_id"));
    VELMORA_TRY(i.sku, text_at(row, c.sku, "sku"));
    VELMORA_TRY(i.quantity_expected, decimal_at(row, c.quantity_expected, kItemTable, "quantity_expected"));
    VELMORA_TRY(i.quantity_received, decimal_at(row, c.quantity_received, kItemTable, "quantity_received"));
    return i;
}

// Turns the empty result of load_inbound_shipment into a failure, which lets the write paths use
// the shipment without testing for its absence.
SqlResult<InboundShipment> require_shipment(Connection& c, const Uuid& id) {
    return require_row(load_inbound_shipment(c, id));
}

// The current status is not checked here, so a caller with a rule about it must test it first, in
// the same transaction. An UPDATE that matches no row is not an error in SQL; an unknown id is
// caught by the read that follows.
SqlResult<InboundShipment> set_status(Connection& c, const Uuid& id, InboundShipmentStatus status, Timestamp now) {
    VELMORA_CHECK(run_with(c, R"(UPDATE inbound_shipments SET status = ?, updated_at = ? WHERE id = ?)",
                           core::inbound_shipment_status_text(status), now, id));
    return require_shipment(c, id);
}

// Decimal addition that fails on overflow with an error naming the item column, used both for one
// line's new quantity and for the shipment totals.
SqlResult<Decimal> add(const Decimal& a, const Decimal& b, std::string_view column) {
    auto sum = a.checked_add(b);
    if (!sum) return unexpected_error(decimal_overflow_error(kItemTable, column));
    return *sum;
}

}  // namespace

// Looks the column names up again on each call, which suits a single row; the queries below hand
// the column type to read_all or read_first instead.
SqlResult<InboundShipment> inbound_shipment_from_row(const Statement& row) {
    return read_shipment(row, ShipmentColumns(ColumnLookup(row)));
}

SqlResult<InboundShipmentItem> inbound_shipment_item_from_row(const Statement& row) {
    return read_item(row, ItemColumns(ColumnLookup(row)));
}

// The lines are queried only once the shipment is found, so an unknown id costs one query and is a
// successful empty result, not an error. Lines that share a sku come in no defined order among
// themselves.
SqlResult<std::optional<InboundShipment>> load_inbound_shipment(Connection& c, const Uuid& id) {
    VELMORA_TRY(std::optional<InboundShipment> s,
                read_first<ShipmentColumns>(c, R"(SELECT * FROM inbound_shipments WHERE id = ?)", read_shipment, id));
    if (!s) return std::nullopt;
    VELMORA_TRY(s->items, read_all<ItemColumns>(
                              c, R"(SELECT * FROM inbound_shipment_items WHERE inbound_shipment_id = ? ORDER BY sku)",
                              read_item, id));
    return s;
}

Result<InboundShipment> InboundShipmentRepository::create_inbound_shipment(core::CreateInboundShipment in) const {
    if (in.items.empty()) {
        return std::unexpected(CommerceError::validation("an inbound shipment requires at least one item"));
    }
    // All lines are checked before the transaction starts, so one bad line rejects the whole
    // shipment. Zero is accepted.
    for (const core::CreateInboundShipmentItem& item : in.items) {
        VELMORA_CHECK(core::validate_not_negative("quantity_expected", item.quantity_expected));
    }
    // The id, number and time are fixed outside the lambda because the transaction may be retried:
    // a second attempt then writes the same shipment, not one with a new number.
    const Uuid id = Uuid::new_v4();
    const std::string number = core::document_number_from_id("ASN-", id);
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<InboundShipment> {
        // The same time is bound twice, so a new shipment has equal created_at and updated_at. The
        // placeholders skip status, which is a literal, so the argument order must follow the
        // column list without it.
        VELMORA_CHECK(run_with(c, R"(INSERT INTO inbound_shipments (id, number, supplier_id, purchase_order_id,
             warehouse_id, carrier, tracking_number, status, expected_at, notes, created_at, updated_at)
             VALUES (?, ?, ?, ?, ?, ?, ?, 'pending', ?, ?, ?, ?))",
                               id, number, in.supplier_id, in.purchase_order_id, in.warehouse_id, in.carrier,
                               in.tracking_number, in.expected_at, in.notes, now, now));
        for (const core::CreateInboundShipmentItem& item : in.items) {
            VELMORA_CHECK(run_with(c, R"(INSERT INTO inbound_shipment_items (id, inbound_shipment_id, product_id, sku,
             quantity_expected, quantity_received) VALUES (?, ?, ?, ?, ?, '0'))",
                                   Uuid::new_v4(), id, item.product_id, item.sku, item.quantity_expected));
        }
        // Reading back returns what was stored, with the lines in sku order and not in the order
        // of the input.
        return require_shipment(c, id);
    });
}

Result<std::optional<InboundShipment>> InboundShipmentRepository::get_inbound_shipment(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return load_inbound_shipment(c, id); });
}

Result<std::vector<InboundShipment>> InboundShipmentRepository::list_inbound_shipments(
    const core::InboundShipmentFilter& filter) const {
    // The always-true condition lets each filter append its own " AND". With a supplier and a
    // status the text ends "WHERE 1=1 AND supplier_id = ? AND status = ?" and params holds two
    // values in that order; each placeholder must be added together with its value.
    std::string sql = "SELECT * FROM inbound_shipments WHERE 1=1";
    SqlParams params;
    if (filter.supplier_id) {
        sql += " AND supplier_id = ?";
        params.emplace_back(filter.supplier_id->to_string());
    }
    if (filter.warehouse_id) {
        sql += " AND warehouse_id = ?";
        params.emplace_back(filter.warehouse_id->to_string());
    }
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::inbound_shipment_status_text(*filter.status)));
    }
    sql += " ORDER BY created_at DESC";
    // Must come after the ORDER BY, since SQL takes LIMIT and OFFSET only at the end of the query.
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<InboundShipment>> {
        std::vector<InboundShipment> shipments;
        {
            // The inner block ends the statement's life before the line query runs on the same
            // connection.
            VELMORA_TRY(Statement st, c.prepare_bound(sql, params));
            VELMORA_TRY(shipments, read_all<ShipmentColumns>(st, read_shipment));
        }
        // Without shipments there are no ids to put in the IN list below.
        if (shipments.empty()) return shipments;
        // The two SQL pieces enclose the list of shipment ids, and the column name tells which
        // shipment each line belongs to. Ordering by sku alone is enough because lines are sorted
        // out to their own shipment afterwards.
        VELMORA_CHECK(attach_child_rows<ItemColumns>(
            c, shipments, &InboundShipment::items,
            "SELECT * FROM inbound_shipment_items WHERE inbound_shipment_id IN (", ") ORDER BY sku",
            "inbound_shipment_id", read_item));
        return shipments;
    });
}

// Changes only the status and updated_at; line quantities and an existing received_at stay as they
// are. An unknown id is a failure here, unlike in get_inbound_shipment.
Result<InboundShipment> InboundShipmentRepository::mark_inbound_shipment_in_transit(const Uuid& id) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_,
                             [&](Connection& c) { return set_status(c, id, InboundShipmentStatus::InTransit, now); });
}

// Arrival is a status mark and receives nothing: quantities change only through
// receive_inbound_shipment_line.
Result<InboundShipment> InboundShipmentRepository::mark_inbound_shipment_arrived(const Uuid& id) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_,
                             [&](Connection& c) { return set_status(c, id, InboundShipmentStatus::Arrived, now); });
}

// Adds to one line, then derives the shipment's status from all its lines, in one transaction so
// that the two cannot disagree. For a line expecting 10 with 4 received, a quantity of 6 gives 10
// and is accepted, while 7 gives 11 and is refused.
Result<InboundShipment> InboundShipmentRepository::receive_inbound_shipment_line(const Uuid& id, const Uuid& item_id,
                                                                                 const Decimal& quantity) const {
    if (!quantity.is_positive()) return std::unexpected(CommerceError::validation("receive quantity must be positive"));
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<InboundShipment> {
        std::string expected_text, received_text;
        {
            // Both ids must match, so a line of another shipment counts as not found. The block
            // closes this SELECT before the same table is updated.
            VELMORA_TRY(Statement st, prepare_with(c, R"(SELECT quantity_expected, quantity_received
                 FROM inbound_shipment_items WHERE id = ? AND inbound_shipment_id = ?)",
                                                   item_id, id));
            VELMORA_TRY(const bool has_row, st.step());
            if (!has_row) return std::unexpected(SqliteFailure::no_rows());
            VELMORA_TRY(expected_text, st.get_text(0));
            VELMORA_TRY(received_text, st.get_text(1));
        }
        // A stored quantity that does not parse is a fault of the row, not a zero.
        VELMORA_TRY(const Decimal expected,
                    to_sql_result(parse_decimal_value(expected_text, kItemTable, "quantity_expected")));
        VELMORA_TRY(const Decimal received,
                    to_sql_result(parse_decimal_value(received_text, kItemTable, "quantity_received")));
        VELMORA_TRY(const Decimal next, add(received, quantity, "quantity_received"));
        // Compares the running total, not the single delivery, and reaching the expected quantity
        // exactly is allowed. Nothing has been written yet when this refuses.
        if (next > expected) {
            return unexpected_error(CommerceError::validation("receiving " + quantity.to_string() +
                                                              " would exceed the " + expected.to_string() +
                                                              " expected on this line"));
        }
        // The line id alone is enough here, because the SELECT above has confirmed that the line
        // belongs to this shipment.
        VELMORA_CHECK(run_with(c, R"(UPDATE inbound_shipment_items SET quantity_received = ? WHERE id = ?)", next,
                               item_id));
        // Loaded after the line update, so the totals below include the quantity just received.
        VELMORA_TRY(const InboundShipment loaded, require_shipment(c, id));
        // Totals run across all lines whatever their sku: lines at 10 of 10 and 0 of 5 give 10 of
        // 15. While no line exceeds its expected quantity, the totals are equal only when every
        // line is complete.
        Decimal received_total, expected_total;
        for (const InboundShipmentItem& line : loaded.items) {
            VELMORA_TRY(received_total, add(received_total, line.quantity_received, "quantity_received"));
            VELMORA_TRY(expected_total, add(expected_total, line.quantity_expected, "quantity_expected"));
        }
        const InboundShipmentStatus status =
            core::inbound_status_after_receipt(loaded.status, received_total, expected_total);
        // Left empty, this binds NULL and COALESCE keeps the stored received_at; when the status
        // becomes received, the new time replaces whatever was there.
        std::optional<Timestamp> stamp;
        if (status == InboundShipmentStatus::Received) stamp = now;
        VELMORA_CHECK(run_with(c, R"(UPDATE inbound_shipments SET status = ?, received_at = COALESCE(?, received_at),
             updated_at = ? WHERE id = ?)",
                               core::inbound_shipment_status_text(status), stamp, now, id));
        // The copy loaded above predates the status update, so the shipment is read once more for
        // the caller.
        return require_shipment(c, id);
    });
}

Result<InboundShipment> InboundShipmentRepository::cancel_inbound_shipment(const Uuid& id) const {
    const Timestamp now = Timestamp::now();
    // The status is read inside the write transaction, so no other writer can receive the
    // shipment between the check and the cancellation.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<InboundShipment> {
        VELMORA_TRY(const InboundShipment s, require_shipment(c, id));
        // Only these two statuses block cancelling. Quantities already received on the lines are
        // left untouched by it.
        if (s.status == InboundShipmentStatus::Received || s.status == InboundShipmentStatus::Cancelled) {
            return unexpected_error(CommerceError::validation("Cannot cancel an inbound shipment in status " +
                                                              std::string(core::inbound_shipment_status_text(s.status))));
        }
        return set_status(c, id, InboundShipmentStatus::Cancelled, now);
    });
}

}  // namespace velmora::db
