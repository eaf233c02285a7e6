// The SQLite store of shipments, their items and tracking events, with the SQL of each
// operation beside it.
#include "db/repos/sales/shipments.hpp"

#include <array>
#include <type_traits>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::BatchResult;
using core::CommerceError;
using core::CreateShipment;
using core::Result;
using core::Shipment;
using core::ShipmentEvent;
using core::ShipmentItem;
using core::ShipmentStatus;
using core::ShippingCarrier;
using core::Timestamp;
using core::UpdateShipment;
using core::Uuid;

namespace {

// These three words name the entity in conversion messages; they are not the SQL table names,
// which are plural.
constexpr std::string_view kShipmentTable = "shipment";
constexpr std::string_view kItemTable = "shipment_item";
constexpr std::string_view kEventTable = "shipment_event";

// The shipment store reports failures raw (storage_text_error): a carried CommerceError as it
// is, anything else as DatabaseError with the SQLite layer's own text (constraint failures
// included).

// ---- Reading ---------------------------------------------------------------------------------

// The 23 columns of a shipments row as stored, in the order of kShipmentColumns.
struct ShipmentRow {
    // Status, carrier and method stay text here, so that the statement can be finished before
    // map_shipment_row parses them and runs further queries.
    std::string id, shipment_number, order_id, status, carrier, shipping_method;
    std::optional<std::string> tracking_number, tracking_url;
    std::string recipient_name;
    std::optional<std::string> recipient_email, recipient_phone;
    std::string shipping_address;
    // Decimals are kept as text and turned into numbers only by optional_decimal.
    std::optional<std::string> weight_kg, dimensions, shipping_cost, insurance_amount;
    std::int64_t signature_required = 0;
    std::optional<std::string> shipped_at, estimated_delivery, delivered_at, notes;
    std::string created_at, updated_at;
};

// read_shipment_row takes these columns by position, and get_batch repeats the same list. A column
// added, removed or moved here must change in all three places.
constexpr std::string_view kSelectShipment = R"(SELECT id, shipment_number, order_id, status, carrier, shipping_method,
                        tracking_number, tracking_url, recipient_name, recipient_email, recipient_phone,
                        shipping_address, weight_kg, dimensions, shipping_cost, insurance_amount,
                        signature_required, shipped_at, estimated_delivery, delivered_at, notes,
                        created_at, updated_at
                 FROM shipments WHERE id = ?)";

// Copies one row without interpreting it. Index 0 is id and index 22 is updated_at, as listed in
// kSelectShipment; the values own their text, so they outlive the statement.
SqlResult<ShipmentRow> read_shipment_row(const Statement& st) {
    ShipmentRow r;
    VELMORA_TRY(r.id, st.get_text(0));
    VELMORA_TRY(r.shipment_number, st.get_text(1));
    VELMORA_TRY(r.order_id, st.get_text(2));
    VELMORA_TRY(r.status, st.get_text(3));
    VELMORA_TRY(r.carrier, st.get_text(4));
    VELMORA_TRY(r.shipping_method, st.get_text(5));
    VELMORA_TRY(r.tracking_number, st.get_optional_text(6));
    VELMORA_TRY(r.tracking_url, st.get_optional_text(7));
    VELMORA_TRY(r.recipient_name, st.get_text(8));
    VELMORA_TRY(r.recipient_email, st.get_optional_text(9));
    VELMORA_TRY(r.recipient_phone, st.get_optional_text(10));
    VELMORA_TRY(r.shipping_address, st.get_text(11));
    VELMORA_TRY(r.weight_kg, st.get_optional_text(12));
    VELMORA_TRY(r.dimensions, st.get_optional_text(13));
    VELMORA_TRY(r.shipping_cost, st.get_optional_text(14));
    VELMORA_TRY(r.insurance_amount, st.get_optional_text(15));
    VELMORA_TRY(r.signature_required, st.get_int64(16));
    VELMORA_TRY(r.shipped_at, st.get_optional_text(17));
    VELMORA_TRY(r.estimated_delivery, st.get_optional_text(18));
    VELMORA_TRY(r.delivered_at, st.get_optional_text(19));
    VELMORA_TRY(r.notes, st.get_optional_text(20));
    VELMORA_TRY(r.created_at, st.get_text(21));
    VELMORA_TRY(r.updated_at, st.get_text(22));
    return r;
}

// NULL is absent; any text, the empty one included, must be a UUID.
SqlResult<std::optional<Uuid>> nullable_uuid(const Statement& st, int index, std::string_view column) {
    // Two layers are checked: the outer result is a failed read, the inner optional is NULL. The
    // view is parsed at once, before the statement can move on.
    auto text = st.get_optional_text_view(index);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::optional<Uuid>();
    auto id = parse_uuid_column(**text, kItemTable, column);
    if (!id) return std::unexpected(std::move(id.error()));
    return std::optional<Uuid>(*id);
}

// Indexes follow the column list in select_items. The two links to an order line and a product may
// be NULL, while the item's own id and its shipment id must parse.
SqlResult<ShipmentItem> read_item(const Statement& st) {
    ShipmentItem item;
    VELMORA_TRY(item.id, read_uuid_column(st, 0, kItemTable, "id"));
    VELMORA_TRY(item.shipment_id, read_uuid_column(st, 1, kItemTable, "shipment_id"));
    VELMORA_TRY(item.order_item_id, nullable_uuid(st, 2, "order_item_id"));
    VELMORA_TRY(item.product_id, nullable_uuid(st, 3, "product_id"));
    VELMORA_TRY(item.sku, st.get_text(4));
    VELMORA_TRY(item.name, st.get_text(5));
    VELMORA_TRY(item.quantity, read_int32_column(st, 6));
    VELMORA_TRY(item.created_at, read_datetime_column(st, 7, kItemTable, "created_at"));
    VELMORA_TRY(item.updated_at, read_datetime_column(st, 8, kItemTable, "updated_at"));
    return item;
}

// Indexes follow the column list in select_events. The event type is kept as free text and is not
// matched against a set of known words.
SqlResult<ShipmentEvent> read_event(const Statement& st) {
    ShipmentEvent event;
    VELMORA_TRY(event.id, read_uuid_column(st, 0, kEventTable, "id"));
    VELMORA_TRY(event.shipment_id, read_uuid_column(st, 1, kEventTable, "shipment_id"));
    VELMORA_TRY(event.event_type, st.get_text(2));
    VELMORA_TRY(event.location, st.get_optional_text(3));
    VELMORA_TRY(event.description, st.get_optional_text(4));
    VELMORA_TRY(event.event_time, read_datetime_column(st, 5, kEventTable, "event_time"));
    VELMORA_TRY(event.created_at, read_datetime_column(st, 6, kEventTable, "created_at"));
    return event;
}

// Items come in the order SQLite returns them: the query asks for none.
SqlResult<std::vector<ShipmentItem>> select_items(Connection& c, const Uuid& shipment_id) {
    // The id is bound in its text form, the form in which the ids are stored.
    return c.query_map(
        R"(SELECT id, shipment_id, order_item_id, product_id, sku, name, quantity, created_at, updated_at
                 FROM shipment_items WHERE shipment_id = ?)",
        std::array<SqlValue, 1>{shipment_id.to_string()}, read_item);
}

// Largest stored event_time text first, which for the stored timestamp form is newest first.
SqlResult<std::vector<ShipmentEvent>> select_events(Connection& c, const Uuid& shipment_id) {
    // Events that share an event_time have no further sort key, so their order among themselves is
    // not fixed.
    return c.query_map(
        R"(SELECT id, shipment_id, event_type, location, description, event_time, created_at
                 FROM shipment_events WHERE shipment_id = ? ORDER BY event_time DESC)",
        std::array<SqlValue, 1>{shipment_id.to_string()}, read_event);
}

// NULL and the empty text both give no value, whereas "0" gives a present zero. Any other text
// must parse as a decimal or the error names the column.
Result<std::optional<core::Decimal>> optional_decimal(const std::optional<std::string>& text, std::string_view column) {
    if (!text || text->empty()) return std::optional<core::Decimal>();
    auto d = parse_decimal_value(*text, kShipmentTable, column);
    if (!d) return std::unexpected(std::move(d.error()));
    return std::optional<core::Decimal>(*d);
}

// Unlike optional_decimal, this does not catch the empty text itself; it is handed on to the
// parser as a present value.
Result<std::optional<Timestamp>> optional_time(const std::optional<std::string>& text, std::string_view column) {
    return parse_optional_datetime_value(text ? OptText(*text) : OptText(), kShipmentTable, column);
}

// Assigns the value or returns the error from the enclosing function. The expression is evaluated
// once, and the do/while makes the macro a single statement that needs its semicolon.
#define MAP_OR_FAIL(target, expr)                                           \
    do {                                                                    \
        auto mapped_ = (expr);                                              \
        if (!mapped_) return std::unexpected(std::move(mapped_.error()));   \
        target = std::move(*mapped_);                                       \
    } while (false)

// The stored row into the record, its items and events read on `c`; the first value that
// does not read ends the mapping. The order of the steps fixes which fault is reported.
Result<Shipment> map_shipment_row(Connection& c, ShipmentRow row) {
    // The row is taken by value, so its strings can be moved into the record at the end.
    Shipment s;
    // The id must be parsed first, because the two queries that follow select by it.
    MAP_OR_FAIL(s.id, parse_uuid_text(row.id, kShipmentTable, "id"));
    // Items and events are read before the other columns are parsed. A shipment with both an
    // unreadable item and an unknown carrier therefore reports the item.
    MAP_OR_FAIL(s.items, to_storage_text_result(select_items(c, s.id)));
    MAP_OR_FAIL(s.events, to_storage_text_result(select_events(c, s.id)));
    MAP_OR_FAIL(s.order_id, parse_uuid_text(row.order_id, kShipmentTable, "order_id"));
    // A status word that is not known fails the whole shipment; there is no fallback value. The
    // same holds for carrier and method.
    auto status = core::parse_shipment_status(row.status);
    if (!status) {
        return std::unexpected(unknown_variant_error(core::kShipmentStatusName, kShipmentTable, "status", row.status));
    }
    s.status = *status;
    auto carrier = core::parse_shipping_carrier(row.carrier);
    if (!carrier) {
        return std::unexpected(
            unknown_variant_error(core::kShippingCarrierName, kShipmentTable, "carrier", row.carrier));
    }
    s.carrier = *carrier;
    auto method = core::parse_shipping_method(row.shipping_method);
    if (!method) {
        return std::unexpected(
            unknown_variant_error(core::kShippingMethodName, kShipmentTable, "shipping_method", row.shipping_method));
    }
    s.shipping_method = *method;
    // Decimals come before times, so a row with a bad weight_kg and a bad shipped_at reports the
    // weight.
    MAP_OR_FAIL(s.weight_kg, optional_decimal(row.weight_kg, "weight_kg"));
    MAP_OR_FAIL(s.shipping_cost, optional_decimal(row.shipping_cost, "shipping_cost"));
    MAP_OR_FAIL(s.insurance_amount, optional_decimal(row.insurance_amount, "insurance_amount"));
    MAP_OR_FAIL(s.shipped_at, optional_time(row.shipped_at, "shipped_at"));
    MAP_OR_FAIL(s.estimated_delivery, optional_time(row.estimated_delivery, "estimated_delivery"));
    MAP_OR_FAIL(s.delivered_at, optional_time(row.delivered_at, "delivered_at"));
    MAP_OR_FAIL(s.created_at, parse_datetime_text(row.created_at, kShipmentTable, "created_at"));
    MAP_OR_FAIL(s.updated_at, parse_datetime_text(row.updated_at, kShipmentTable, "updated_at"));
    // Any stored number but 0 means that a signature is required.
    s.signature_required = row.signature_required != 0;
    // The query selects no version column, so each shipment read here carries version 1, however
    // often it was updated.
    s.version = 1;
    // Plain text needs no check, so it is moved only now, after every step that can fail and after
    // the last use of the row's parsed texts.
    s.shipment_number = std::move(row.shipment_number);
    s.tracking_number = std::move(row.tracking_number);
    s.tracking_url = std::move(row.tracking_url);
    s.recipient_name = std::move(row.recipient_name);
    s.recipient_email = std::move(row.recipient_email);
    s.recipient_phone = std::move(row.recipient_phone);
    s.shipping_address = std::move(row.shipping_address);
    s.dimensions = std::move(row.dimensions);
    s.notes = std::move(row.notes);
    return s;
}

#undef MAP_OR_FAIL

// The shipment with its items and events, all read on `c`; none when no row has the id.
Result<std::optional<Shipment>> read_shipment(Connection& c, const Uuid& id) {
    // Declared outside the block so that the values survive the statement.
    std::optional<ShipmentRow> row;
    {
        // The block ends the statement before map_shipment_row runs its own queries on the same
        // connection.
        auto st = prepare_with(c, kSelectShipment, id);
        if (!st) return std::unexpected(storage_text_error(std::move(st.error())));
        auto has_row = st->step();
        if (!has_row) return std::unexpected(storage_text_error(std::move(has_row.error())));
        // No row is a normal answer here; read_back, update and ship are the ones that turn it
        // into NotFound.
        if (!*has_row) return std::nullopt;
        auto values = read_shipment_row(*st);
        if (!values) return std::unexpected(storage_text_error(std::move(values.error())));
        row = std::move(*values);
    }
    // From here errors are already CommerceErrors and pass through unchanged, without
    // storage_text_error.
    auto s = map_shipment_row(c, std::move(*row));
    if (!s) return std::unexpected(std::move(s.error()));
    return std::optional<Shipment>(std::move(*s));
}

// The read-back of a write, inside its transaction: a shipment that is not there is NotFound.
SqlResult<Shipment> read_back(Connection& c, const Uuid& id) {
    // Sees the uncommitted write because it uses the same connection. After an UPDATE that matched
    // no row this is the step that notices the unknown id, so status changes need no check of
    // their own.
    auto s = read_shipment(c, id);
    // unexpected_error wraps the CommerceError for the SQLite result type that transaction bodies
    // return; the raw report takes it out again as it was.
    if (!s) return unexpected_error(std::move(s.error()));
    if (!*s) return unexpected_error(CommerceError::not_found());
    return std::move(**s);
}

// One write and its read-back in one immediate transaction on one connection, reported raw.
template <class F>
Result<detail::BodyValue<F>> shipment_write(const ConnectionPool& pool, F&& body) {
    // StorageText selects the raw report. The atomic batches call immediate_write without it and
    // so take its default report.
    return immediate_write(pool, std::forward<F>(body), FailureReport::StorageText);
}

// ---- Creating ----------------------------------------------------------------------------------

// The record `create` stores and returns: id, number and time taken here, the defaults
// applied, the link derived, every item given its own id.
Shipment new_shipment(CreateShipment input) {
    // Nothing touches the database here, so create and create_batch_atomic can share it: one
    // builds the record before its transaction, the other inside it.
    Shipment s;
    s.id = Uuid::new_v4();
    s.shipment_number = core::generate_shipment_number();
    // One reading of the clock serves the shipment and its items, so all their created_at and
    // updated_at values are equal.
    const Timestamp now = Timestamp::now();
    s.order_id = input.order_id;
    // insert_shipment writes this status as the literal 'pending', so the two must be changed
    // together.
    s.status = ShipmentStatus::Pending;
    // Set before the link is derived, since the link depends on the carrier. Without a carrier the
    // rule is asked for the carrier other.
    s.carrier = input.carrier.value_or(ShippingCarrier::Other);
    s.shipping_method = input.shipping_method.value_or(core::ShippingMethod::Standard);
    // Must run before the next line moves the number out of the input. Without a number there is
    // no link.
    if (input.tracking_number) s.tracking_url = core::tracking_url_for(s.carrier, *input.tracking_number);
    s.tracking_number = std::move(input.tracking_number);
    s.recipient_name = std::move(input.recipient_name);
    s.recipient_email = std::move(input.recipient_email);
    s.recipient_phone = std::move(input.recipient_phone);
    s.shipping_address = std::move(input.shipping_address);
    s.weight_kg = input.weight_kg;
    s.dimensions = std::move(input.dimensions);
    s.shipping_cost = input.shipping_cost;
    s.insurance_amount = input.insurance_amount;
    s.signature_required = input.signature_required.value_or(false);
    s.estimated_delivery = input.estimated_delivery;
    s.notes = std::move(input.notes);
    s.created_at = now;
    s.updated_at = now;
    // An absent list and an empty one both give a shipment without items.
    if (input.items) {
        s.items.reserve(input.items->size());
        for (core::CreateShipmentItem& in : *input.items) {
            // Each item takes the id made above, so it can be inserted right after its shipment
            // without a lookup.
            s.items.push_back(ShipmentItem{.id = Uuid::new_v4(),
                                           .shipment_id = s.id,
                                           .order_item_id = in.order_item_id,
                                           .product_id = in.product_id,
                                           .sku = std::move(in.sku),
                                           .name = std::move(in.name),
                                           .quantity = in.quantity,
                                           .created_at = now,
                                           .updated_at = now});
        }
    }
    return s;
}

// The column order must match the binding order in insert_item. add_item passes its own statement
// text, which has to keep the same order.
constexpr std::string_view kInsertItem =
    R"(INSERT INTO shipment_items (id, shipment_id, order_item_id, product_id, sku, name, quantity, created_at, updated_at)
                         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?))";

// Binds nine values in a fixed order; the SQL is a parameter only so that callers can bring their
// own text. Absent order line and product ids are passed on as absent.
SqlResult<void> insert_item(Connection& c, std::string_view sql, const ShipmentItem& item) {
    auto r = run_with(c, sql, item.id, item.shipment_id, item.order_item_id, item.product_id, item.sku, item.name,
                      item.quantity, item.created_at, item.updated_at);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

// The shipment row, then each item in order, on the caller's transaction.
SqlResult<void> insert_shipment(Connection& c, const Shipment& s) {
    // Twenty values are bound for 21 columns, because status is a literal. shipped_at and
    // delivered_at are not listed: ship and mark_delivered set them later.
    auto r = run_with(c, R"(INSERT INTO shipments (id, shipment_number, order_id, status, carrier, shipping_method,
                 tracking_number, tracking_url, recipient_name, recipient_email, recipient_phone,
                 shipping_address, weight_kg, dimensions, shipping_cost, insurance_amount,
                 signature_required, estimated_delivery, notes, created_at, updated_at)
                 VALUES (?, ?, ?, 'pending', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
                      s.id, s.shipment_number, s.order_id, core::shipping_carrier_text(s.carrier),
                      core::shipping_method_text(s.shipping_method), s.tracking_number, s.tracking_url,
                      s.recipient_name, s.recipient_email, s.recipient_phone, s.shipping_address, s.weight_kg,
                      s.dimensions, s.shipping_cost, s.insurance_amount, s.signature_required, s.estimated_delivery,
                      s.notes, s.created_at, s.updated_at);
    if (!r) return std::unexpected(std::move(r.error()));
    // The shipment row is already in place when its items refer to it.
    for (const ShipmentItem& item : s.items) {
        // The first item that fails ends the loop, and its error makes the caller's body fail, so
        // no later item is tried.
        if (auto i = insert_item(c, kInsertItem, item); !i) return i;
    }
    return {};
}

// ---- Lookups -------------------------------------------------------------------------------------

// The shipment whose id the one-column query `sql` yields first, or none.
Result<std::optional<Shipment>> find_by(const ConnectionPool& pool, std::string_view sql, std::string_view key) {
    // The same connection serves the id lookup and the full read that follows.
    auto conn = get_connection(pool);
    if (!conn) return std::unexpected(std::move(conn.error()));
    std::optional<std::string> id_text;
    {
        // Only the first row is stepped to, so if several shipments match the key just one is
        // used. The block ends this statement before read_shipment prepares others.
        auto st = prepare_with(conn->get(), sql, key);
        if (!st) return std::unexpected(storage_text_error(std::move(st.error())));
        auto has_row = st->step();
        if (!has_row) return std::unexpected(storage_text_error(std::move(has_row.error())));
        if (!*has_row) return std::nullopt;
        auto text = st->get_text(0);
        if (!text) return std::unexpected(storage_text_error(std::move(text.error())));
        id_text = std::move(*text);
    }
    // The id goes through the same parser as in map_shipment_row, so a malformed stored id gives a
    // conversion error and not an empty answer.
    auto id = parse_uuid_text(*id_text, kShipmentTable, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    // If the row has gone since the lookup, this too answers with none.
    return read_shipment(conn->get(), *id);
}

// " AND order_id = ?", " AND status = ?", " AND carrier = ?" for the fields present.
void append_common_filters(const core::ShipmentFilter& filter, std::string& sql, SqlParams& params) {
    // Each clause and its value are added as a pair, which keeps markers and parameters in step.
    // With order and carrier but no status the text gains " AND order_id = ? AND carrier = ?" and
    // params gains two values in that order.
    if (filter.order_id) {
        sql += " AND order_id = ?";
        params.emplace_back(filter.order_id->to_string());
    }
    if (filter.status) {
        sql += " AND status = ?";
        // Compares with the stored word, so the text written by the status updates and the text
        // searched for come from the same function.
        params.emplace_back(std::string(core::shipment_status_text(*filter.status)));
    }
    if (filter.carrier) {
        sql += " AND carrier = ?";
        params.emplace_back(std::string(core::shipping_carrier_text(*filter.carrier)));
    }
}

// ---- Status changes --------------------------------------------------------------------------

SqlResult<void> run_status_update(Connection& c, ShipmentStatus status, const Uuid& id) {
    // Sets status and updated_at only. A status that has a time of its own needs its own
    // statement, as in ship and mark_delivered. An id that matches no row is not an error at this
    // point.
    auto r = run_with(c, R"(UPDATE shipments SET status = ?, updated_at = ? WHERE id = ?)",
                      core::shipment_status_text(status), Timestamp::now(), id);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

// ---- Batches ---------------------------------------------------------------------------------------

// The stored values update_batch_atomic merges with.
struct StoredEditable {
    // The carrier stays text so that update_one_in_batch can report an unknown word with its own
    // message.
    std::string carrier;
    std::optional<std::string> tracking_number;
    std::string recipient_name;
    std::optional<std::string> recipient_email, recipient_phone;
    std::string shipping_address;
    // The weight is kept as stored text, so a weight that is not changed is written back digit for
    // digit and never parsed.
    std::optional<std::string> weight_kg, dimensions;
};

// Positions follow kSelectEditable; index 1 is passed over, which is why the reads go from 0 to 2.
SqlResult<StoredEditable> read_editable(const Statement& st) {
    StoredEditable e;
    VELMORA_TRY(e.carrier, st.get_text(0));
    // Column 1 (shipping_method) is selected but has no part in the merge.
    VELMORA_TRY(e.tracking_number, st.get_optional_text(2));
    VELMORA_TRY(e.recipient_name, st.get_text(3));
    VELMORA_TRY(e.recipient_email, st.get_optional_text(4));
    VELMORA_TRY(e.recipient_phone, st.get_optional_text(5));
    VELMORA_TRY(e.shipping_address, st.get_text(6));
    VELMORA_TRY(e.weight_kg, st.get_optional_text(7));
    VELMORA_TRY(e.dimensions, st.get_optional_text(8));
    return e;
}

// The update's value where it gives one, else the stored one.
std::optional<std::string> merged(std::optional<std::string>& given, std::optional<std::string>& stored) {
    // Presence decides, not content: a given empty text replaces the stored one. Both arguments
    // are moved from, so neither may be used after the call.
    return given ? std::move(given) : std::move(stored);
}

SqlValue text_or_null(std::optional<std::string> v) {
    // monostate is the SQL NULL among the parameter values.
    if (!v) return std::monostate{};
    return std::move(*v);
}

// read_editable takes these columns by position, so both must change together.
constexpr std::string_view kSelectEditable =
    R"(SELECT carrier, shipping_method, tracking_number, recipient_name, recipient_email, recipient_phone, shipping_address, weight_kg, dimensions FROM shipments WHERE id = ?)";

// One pair of update_batch_atomic on the batch's transaction.
SqlResult<void> update_one_in_batch(Connection& c, const Uuid& id, UpdateShipment& u) {
    // Taken for each pair, so the shipments of one batch can carry slightly different updated_at
    // values.
    const Timestamp now = Timestamp::now();
    // Filled inside the block and used after it, when the SELECT is finished and the UPDATE can
    // run.
    std::optional<StoredEditable> stored;
    {
        // Reads on the batch's own transaction and so sees what earlier pairs wrote. If one pair
        // sets the carrier and a later pair for the same id sets the number, the link is derived
        // from that new carrier.
        auto st = prepare_with(c, kSelectEditable, id);
        if (!st) return std::unexpected(std::move(st.error()));
        auto has_row = st->step();
        if (!has_row) return std::unexpected(std::move(has_row.error()));
        // An unknown id fails the body, and with it the whole batch, including the pairs already
        // written.
        if (!*has_row) return unexpected_error(CommerceError::not_found());
        VELMORA_TRY(stored, read_editable(*st));
    }
    // The stored carrier must read even when the update brings its own.
    auto stored_carrier = core::parse_shipping_carrier(stored->carrier);
    // Stops the batch on an unknown stored word before anything is written for this pair.
    if (!stored_carrier) {
        return unexpected_error(
            unknown_variant_error(core::kShippingCarrierName, kShipmentTable, "carrier", stored->carrier));
    }

    // The merged carrier is needed before the link, which depends on it together with the merged
    // number.
    const ShippingCarrier carrier = u.carrier.value_or(*stored_carrier);
    std::optional<std::string> tracking = merged(u.tracking_number, stored->tracking_number);
    std::optional<std::string> url;
    // Derived anew on each update, even when neither carrier nor number changes. Without a number
    // the link stays absent and NULL is written.
    if (tracking) url = core::tracking_url_for(carrier, *tracking);
    // A stored weight goes back as its stored text; a given one in its decimal text.
    std::optional<std::string> weight =
        u.weight_kg ? std::optional<std::string>(u.weight_kg->to_string()) : std::move(stored->weight_kg);

    PartialUpdate update("shipments", core::format_rfc3339(now));
    // Written only when given, so an update without a status leaves the stored word alone and does
    // not check it.
    if (u.status) update.set("status = ?", std::string(core::shipment_status_text(*u.status)));
    // These are written every time, each the given value or the stored one.
    update.set("carrier = ?", std::string(core::shipping_carrier_text(carrier)));
    // Passes NULL when neither the update nor the row has a number.
    update.set("tracking_number = ?", text_or_null(std::move(tracking)));
    update.set("tracking_url = ?", text_or_null(std::move(url)));
    // The values are moved out of the update, so a pair can be applied only once.
    update.set("recipient_name = ?",
               u.recipient_name ? std::move(*u.recipient_name) : std::move(stored->recipient_name));
    update.set("recipient_email = ?", text_or_null(merged(u.recipient_email, stored->recipient_email)));
    update.set("recipient_phone = ?", text_or_null(merged(u.recipient_phone, stored->recipient_phone)));
    update.set("shipping_address = ?",
               u.shipping_address ? std::move(*u.shipping_address) : std::move(stored->shipping_address));
    update.set("weight_kg = ?", text_or_null(std::move(weight)));
    update.set("dimensions = ?", text_or_null(merged(u.dimensions, stored->dimensions)));
    // These three are written only when given, so a stored value is never rewritten here.
    if (u.shipping_cost) update.set("shipping_cost = ?", u.shipping_cost->to_string());
    // The time is formatted here because the builder takes parameter values, whereas run_with in
    // the other methods is given the Timestamp itself.
    if (u.estimated_delivery) update.set("estimated_delivery = ?", core::format_rfc3339(*u.estimated_delivery));
    if (u.notes) update.set("notes = ?", std::move(*u.notes));
    // The id is added after all the assignments, as WHERE follows SET in the statement and the
    // markers are positional.
    update.where_id(id);
    // The assignments vary from pair to pair, so the text and its parameters are taken from the
    // builder together.
    auto r = c.execute(update.sql(), update.params());
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

}  // namespace

// ---- Operations, in slot order ----------------------------------------------------------------

Result<Shipment> ShipmentRepository::create(CreateShipment input) const {
    // The record is complete before the transaction begins, so the write lock is not held while
    // ids and the number are made.
    Shipment s = new_shipment(std::move(input));
    auto r = shipment_write(pool_, [&](Connection& c) { return insert_shipment(c, s); });
    if (!r) return std::unexpected(std::move(r.error()));
    // Returns the record as built and does not read it back, unlike update and the status changes.
    return s;
}

Result<std::optional<Shipment>> ShipmentRepository::get(const Uuid& id) const {
    // Reads without a transaction; the row, its items and its events are three separate queries on
    // one connection.
    auto conn = get_connection(pool_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return read_shipment(conn->get(), id);
}

Result<std::optional<Shipment>> ShipmentRepository::get_by_number(std::string_view number) const {
    return find_by(pool_, R"(SELECT id FROM shipments WHERE shipment_number = ?)", number);
}

Result<std::optional<Shipment>> ShipmentRepository::get_by_tracking_number(std::string_view tracking_number) const {
    // Tracking numbers may repeat as far as this query goes: it names no order, and the first
    // match is returned.
    return find_by(pool_, R"(SELECT id FROM shipments WHERE tracking_number = ?)", tracking_number);
}

Result<Shipment> ShipmentRepository::update(const Uuid& id, UpdateShipment u) const {
    // Reads the whole shipment, merges the given fields and writes the merged columns in one
    // transaction, so no other writer can change the row between the read and the write.
    return shipment_write(pool_, [&](Connection& c) -> SqlResult<Shipment> {
        // Loads items and events too, so one that does not parse makes the update fail before
        // anything is written.
        auto found = read_shipment(c, id);
        if (!found) return unexpected_error(std::move(found.error()));
        if (!*found) return unexpected_error(CommerceError::not_found());
        Shipment& s = **found;
        const Timestamp now = Timestamp::now();
        // An absent field keeps the stored value, so this method cannot clear an optional field.
        // No rule limits which status may follow which, and setting shipped or delivered here does
        // not set shipped_at or delivered_at.
        if (u.status) s.status = *u.status;
        if (u.carrier) s.carrier = *u.carrier;
        if (u.tracking_number) s.tracking_number = std::move(u.tracking_number);
        if (u.recipient_name) s.recipient_name = std::move(*u.recipient_name);
        if (u.recipient_email) s.recipient_email = std::move(u.recipient_email);
        if (u.recipient_phone) s.recipient_phone = std::move(u.recipient_phone);
        if (u.shipping_address) s.shipping_address = std::move(*u.shipping_address);
        if (u.weight_kg) s.weight_kg = u.weight_kg;
        if (u.dimensions) s.dimensions = std::move(u.dimensions);
        if (u.shipping_cost) s.shipping_cost = u.shipping_cost;
        if (u.estimated_delivery) s.estimated_delivery = u.estimated_delivery;
        if (u.notes) s.notes = std::move(u.notes);
        // The stored link is never kept: a link that differs from the rule is replaced.
        std::optional<std::string> url;
        // Uses the merged carrier and number, so changing the carrier alone also changes the link.
        if (s.tracking_number) url = core::tracking_url_for(s.carrier, *s.tracking_number);
        // Writes each listed column, changed or not. Columns that are not listed, such as
        // insurance_amount, signature_required and shipped_at, keep their stored values.
        auto r = run_with(c, R"(UPDATE shipments SET status = ?, carrier = ?, tracking_number = ?, tracking_url = ?,
                 recipient_name = ?, recipient_email = ?, recipient_phone = ?, shipping_address = ?,
                 weight_kg = ?, dimensions = ?, shipping_cost = ?, estimated_delivery = ?, notes = ?,
                 updated_at = ? WHERE id = ?)",
                          core::shipment_status_text(s.status), core::shipping_carrier_text(s.carrier),
                          s.tracking_number, url, s.recipient_name, s.recipient_email, s.recipient_phone,
                          s.shipping_address, s.weight_kg, s.dimensions, s.shipping_cost, s.estimated_delivery,
                          s.notes, now, id);
        if (!r) return std::unexpected(std::move(r.error()));
        // `s` still holds the old link and updated_at, so the result is read anew and not taken
        // from it.
        return read_back(c, id);
    });
}

Result<std::vector<Shipment>> ShipmentRepository::list(const core::ShipmentFilter& filter) const {
    // Selects ids only; each full shipment is loaded afterwards through read_shipment, so list and
    // get build their records the same way.
    std::string sql = "SELECT id FROM shipments WHERE 1=1";
    SqlParams params;
    append_common_filters(filter, sql, params);
    // Added here and not in append_common_filters, so this condition belongs to list alone.
    if (filter.tracking_number) {
        sql += " AND tracking_number = ?";
        params.emplace_back(*filter.tracking_number);
    }
    // The page values are bound last because their markers stand last. A given limit is passed on
    // as it is; kShipmentPageSize applies only when there is none.
    sql += " ORDER BY created_at DESC LIMIT ? OFFSET ?";
    params.emplace_back(static_cast<std::int64_t>(filter.limit.value_or(kShipmentPageSize)));
    params.emplace_back(static_cast<std::int64_t>(filter.offset.value_or(0)));

    auto conn = get_connection(pool_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // Collects all the ids before any shipment is read, so the listing statement is not open
    // during the later queries.
    auto texts = to_storage_text_result(conn->get().query_map(sql, params, [](const Statement& st) { return st.get_text(0); }));
    if (!texts) return std::unexpected(std::move(texts.error()));
    std::vector<Uuid> ids;
    ids.reserve(texts->size());
    // All ids are parsed before the first shipment is loaded, so one malformed id fails the call
    // early.
    for (const std::string& text : *texts) {
        auto id = parse_uuid_text(text, kShipmentTable, "id");
        if (!id) return std::unexpected(std::move(id.error()));
        ids.push_back(*id);
    }
    std::vector<Shipment> out;
    out.reserve(ids.size());
    // Runs three queries for each shipment: 50 ids mean 150 queries after the listing. The order
    // of the ids is kept.
    for (const Uuid& id : ids) {
        auto s = read_shipment(conn->get(), id);
        if (!s) return std::unexpected(std::move(s.error()));
        // A shipment that was removed after the ids were read is left out and is no error.
        if (*s) out.push_back(std::move(**s));
    }
    return out;
}

Result<std::vector<Shipment>> ShipmentRepository::list_by_order(const Uuid& order_id) const {
    // Goes through list without a limit, so an order with more than kShipmentPageSize shipments
    // gives only the newest page.
    return list(core::ShipmentFilter{.order_id = order_id});
}

Result<void> ShipmentRepository::cancel(const Uuid& id) const {
    // Has no read-back, so an unknown id succeeds. mark_cancelled sets the same status but returns
    // the shipment, and reports NotFound for an unknown id.
    return shipment_write(pool_, [&](Connection& c) -> SqlResult<void> {
        auto r = run_with(c, R"(UPDATE shipments SET status = 'cancelled', updated_at = ? WHERE id = ?)",
                          Timestamp::now(), id);
        if (!r) return std::unexpected(std::move(r.error()));
        return {};
    });
}

Result<Shipment> ShipmentRepository::set_shipment_status(const Uuid& id, ShipmentStatus status) const {
    // Update and read-back share a transaction, so the shipment returned is the one this call
    // wrote. Any status may follow any other.
    return shipment_write(pool_, [&](Connection& c) -> SqlResult<Shipment> {
        if (auto r = run_status_update(c, status, id); !r) return std::unexpected(std::move(r.error()));
        return read_back(c, id);
    });
}

Result<Shipment> ShipmentRepository::mark_processing(const Uuid& id) const {
    // Like the other steps built on set_shipment_status, this changes no time but updated_at.
    return set_shipment_status(id, ShipmentStatus::Processing);
}

Result<Shipment> ShipmentRepository::mark_ready_to_ship(const Uuid& id) const {
    return set_shipment_status(id, ShipmentStatus::ReadyToShip);
}

Result<Shipment> ShipmentRepository::ship(const Uuid& id, std::optional<std::string> tracking_number) const {
    // Reads the shipment first, because the link for a new number depends on the stored carrier.
    // An unknown id ends here, before the UPDATE.
    return shipment_write(pool_, [&](Connection& c) -> SqlResult<Shipment> {
        auto found = read_shipment(c, id);
        if (!found) return unexpected_error(std::move(found.error()));
        if (!*found) return unexpected_error(CommerceError::not_found());
        // One reading of the clock, bound twice, makes shipped_at and updated_at equal.
        const Timestamp now = Timestamp::now();
        // NULL keeps the stored value: no number keeps number and link, and the carrier
        // other (which has no link) keeps the stored link.
        std::optional<std::string> url;
        if (tracking_number) url = core::tracking_url_for((*found)->carrier, *tracking_number);
        // COALESCE takes its first value that is not NULL. With "1Z9" given and "A7" stored the
        // number becomes "1Z9"; with none given it stays "A7". shipped_at has no such rule, so
        // shipping again replaces the earlier time.
        auto r = run_with(c, R"(UPDATE shipments SET status = 'shipped', tracking_number = COALESCE(?, tracking_number),
                 tracking_url = COALESCE(?, tracking_url), shipped_at = ?, updated_at = ? WHERE id = ?)",
                          tracking_number, url, now, now, id);
        if (!r) return std::unexpected(std::move(r.error()));
        return read_back(c, id);
    });
}

Result<Shipment> ShipmentRepository::mark_in_transit(const Uuid& id) const {
    // Does not ask whether the shipment was shipped before, so shipped_at may still be empty
    // afterwards.
    return set_shipment_status(id, ShipmentStatus::InTransit);
}

Result<Shipment> ShipmentRepository::mark_out_for_delivery(const Uuid& id) const {
    return set_shipment_status(id, ShipmentStatus::OutForDelivery);
}

Result<Shipment> ShipmentRepository::mark_delivered(const Uuid& id) const {
    // Needs its own statement because delivered_at is set along with the status. A second call
    // replaces the earlier delivery time.
    return shipment_write(pool_, [&](Connection& c) -> SqlResult<Shipment> {
        const Timestamp now = Timestamp::now();
        auto r = run_with(c, R"(UPDATE shipments SET status = 'delivered', delivered_at = ?, updated_at = ? WHERE id = ?)",
                          now, now, id);
        if (!r) return std::unexpected(std::move(r.error()));
        return read_back(c, id);
    });
}

Result<Shipment> ShipmentRepository::mark_failed(const Uuid& id) const {
    // Leaves shipped_at and the tracking data in place, so a failed shipment still shows how it
    // was sent.
    return set_shipment_status(id, ShipmentStatus::Failed);
}

Result<Shipment> ShipmentRepository::put_on_hold(const Uuid& id) const {
    // The status held before is overwritten and not kept anywhere, so leaving the hold means
    // setting the next status explicitly.
    return set_shipment_status(id, ShipmentStatus::OnHold);
}

Result<Shipment> ShipmentRepository::mark_cancelled(const Uuid& id) const {
    return set_shipment_status(id, ShipmentStatus::Cancelled);
}

Result<ShipmentItem> ShipmentRepository::add_item(const Uuid& shipment_id, core::CreateShipmentItem in) const {
    // The shipment is not looked up here, and neither its status nor its updated_at changes when
    // an item is added.
    const Timestamp now = Timestamp::now();
    ShipmentItem item{.id = Uuid::new_v4(),
                      .shipment_id = shipment_id,
                      .order_item_id = in.order_item_id,
                      .product_id = in.product_id,
                      .sku = std::move(in.sku),
                      .name = std::move(in.name),
                      .quantity = in.quantity,
                      .created_at = now,
                      .updated_at = now};
    // The item is captured by reference and not moved, so it can still be returned after the
    // write.
    auto r = shipment_write(pool_, [&](Connection& c) {
        return insert_item(c, R"(INSERT INTO shipment_items (id, shipment_id, order_item_id, product_id, sku, name, quantity, created_at, updated_at)
             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?))", item);
    });
    if (!r) return std::unexpected(std::move(r.error()));
    return item;
}

Result<void> ShipmentRepository::remove_item(const Uuid& item_id) const {
    // Takes only the item's id, and deleting an id that does not exist succeeds.
    return shipment_write(pool_, [&](Connection& c) -> SqlResult<void> {
        auto r = run_with(c, R"(DELETE FROM shipment_items WHERE id = ?)", item_id);
        if (!r) return std::unexpected(std::move(r.error()));
        return {};
    });
}

Result<std::vector<ShipmentItem>> ShipmentRepository::get_items(const Uuid& shipment_id) const {
    // An unknown shipment gives an empty list and not NotFound, since only the items table is
    // asked.
    return load_shipment_items(shipment_id);
}

Result<ShipmentEvent> ShipmentRepository::add_event(const Uuid& shipment_id, core::AddShipmentEvent in) const {
    // The same reading serves as created_at and as the default event time, so an event without a
    // time of its own has both equal.
    const Timestamp now = Timestamp::now();
    // Recording an event does not move the shipment's status; callers that want both must make
    // both calls.
    ShipmentEvent event{.id = Uuid::new_v4(),
                        .shipment_id = shipment_id,
                        .event_type = std::move(in.event_type),
                        .location = std::move(in.location),
                        .description = std::move(in.description),
                        .event_time = in.event_time.value_or(now),
                        .created_at = now};
    // The values are bound from the finished record, so what is returned matches what was passed
    // to the INSERT.
    auto r = shipment_write(pool_, [&](Connection& c) {
        return run_with(c, R"(INSERT INTO shipment_events (id, shipment_id, event_type, location, description, event_time, created_at)
             VALUES (?, ?, ?, ?, ?, ?, ?))",
                        event.id, event.shipment_id, event.event_type, event.location, event.description,
                        event.event_time, event.created_at);
    });
    if (!r) return std::unexpected(std::move(r.error()));
    return event;
}

Result<std::vector<ShipmentEvent>> ShipmentRepository::get_events(const Uuid& shipment_id) const {
    // As with get_items, an unknown shipment gives an empty list.
    return load_shipment_events(shipment_id);
}

// Uses the order, status and carrier conditions that list uses; the page fields play no part, so
// the figure is not limited to one page.
Result<std::uint32_t> ShipmentRepository::count(const core::ShipmentFilter& filter) const {
    std::string sql = "SELECT COUNT(*) FROM shipments WHERE 1=1";
    SqlParams params;
    append_common_filters(filter, sql, params);
    auto conn = get_connection(pool_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // COUNT(*) always yields one row, so no match reads as 0.
    return to_storage_text_result(conn->get().query_row(
        sql, params, [](const Statement& st) { return read_integer_column<std::uint32_t>(st, 0); }));
}

Result<BatchResult<Shipment>> ShipmentRepository::create_batch(std::vector<CreateShipment> inputs) const {
    // Each input is created in a transaction of its own, so shipments already stored stay when a
    // later one fails. There is no id to report for a failed input, hence kNoBatchId.
    return per_item_batch<Shipment>(inputs, kNoBatchId, [&](CreateShipment& input) { return create(std::move(input)); });
}

Result<std::vector<Shipment>> ShipmentRepository::create_batch_atomic(std::vector<CreateShipment> inputs) const {
    // The size is checked before the empty case and before any connection is taken.
    if (auto ok = check_batch_size(inputs.size()); !ok) return std::unexpected(std::move(ok.error()));
    if (inputs.empty()) return std::vector<Shipment>();
    std::vector<Shipment> created;
    created.reserve(inputs.size());
    // All shipments and their items share one transaction. The body empties `inputs` and appends
    // to `created`, so it must run no more than once per call.
    auto r = immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        for (CreateShipment& input : inputs) {
            Shipment s = new_shipment(std::move(input));
            if (auto w = insert_shipment(c, s); !w) return w;
            // Appended only after its rows are in, in the order of the inputs.
            created.push_back(std::move(s));
        }
        return {};
    });
    // On failure `created` is dropped with the error, so no shipment of an undone batch is
    // returned.
    if (!r) return std::unexpected(std::move(r.error()));
    return created;
}

Result<BatchResult<Shipment>> ShipmentRepository::update_batch(
    std::vector<std::pair<Uuid, UpdateShipment>> updates) const {
    // Each pair is one call of update with its own transaction, and the pair's key identifies it
    // in the result.
    return per_item_batch<Shipment>(updates, kBatchIdOfKey, [&](auto& u) { return update(u.first, std::move(u.second)); });
}

Result<std::vector<Shipment>> ShipmentRepository::update_batch_atomic(
    std::vector<std::pair<Uuid, UpdateShipment>> updates) const {
    if (auto ok = check_batch_size(updates.size()); !ok) return std::unexpected(std::move(ok.error()));
    if (updates.empty()) return std::vector<Shipment>();
    // All the writes and the read-back run in one transaction, so a failure at any pair leaves no
    // pair applied.
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<std::vector<Shipment>> {
        for (auto& [id, u] : updates) {
            // The update is passed by reference and emptied by the call; the loop below uses only
            // the ids.
            if (auto w = update_one_in_batch(c, id, u); !w) return std::unexpected(std::move(w.error()));
        }
        // Read back once all pairs are written, so an id given twice shows its final state twice.
        std::vector<Shipment> out;
        out.reserve(updates.size());
        for (const auto& [id, u] : updates) {
            auto s = read_shipment(c, id);
            if (!s) return unexpected_error(std::move(s.error()));
            // The result follows the order of the pairs. Each id was found when its pair was
            // written.
            if (*s) out.push_back(std::move(**s));
        }
        return out;
    });
}

Result<BatchResult<Uuid>> ShipmentRepository::delete_batch(std::vector<Uuid> ids) const {
    // Cancels each shipment and removes nothing: the row, its items and its events stay. Because
    // cancel accepts an unknown id, such an id counts as a success.
    return per_item_batch<Uuid>(ids, kBatchIdOfUuid, [&](const Uuid& id) { return cancel(id); });
}

Result<void> ShipmentRepository::delete_batch_atomic(std::vector<Uuid> ids) const {
    if (auto ok = check_batch_size(ids.size()); !ok) return std::unexpected(std::move(ok.error()));
    if (ids.empty()) return {};
    // Three ids give three markers. Both DELETE statements use the same text with the same
    // parameters, which are const so that they can be bound twice.
    const std::string placeholders = sql_placeholders(ids.size());
    const SqlParams params = uuids_to_sql_params(ids);
    auto conn = get_connection(pool_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // Unlike delete_batch, this removes events and items for good, while the shipment rows stay
    // with status cancelled. One transaction covers all three steps, so a shipment cannot lose its
    // items without being cancelled.
    auto r = immediate_transaction(conn->get(), [&](Connection& c) -> SqlResult<void> {
        if (auto d = c.execute("DELETE FROM shipment_events WHERE shipment_id IN (" + placeholders + ")", params); !d) {
            return std::unexpected(std::move(d.error()));
        }
        if (auto d = c.execute("DELETE FROM shipment_items WHERE shipment_id IN (" + placeholders + ")", params); !d) {
            return std::unexpected(std::move(d.error()));
        }
        // Taken once before the loop, so all shipments of the batch get the same updated_at.
        const Timestamp now = Timestamp::now();
        for (const Uuid& id : ids) {
            // The rows are updated one by one, and an id without a row changes nothing and raises
            // no error.
            auto u = run_with(c, R"(UPDATE shipments SET status = 'cancelled', updated_at = ? WHERE id = ?)", now, id);
            if (!u) return std::unexpected(std::move(u.error()));
        }
        return {};
    });
    // Failures go through map_sqlite_error here, not through the raw text report of the single
    // operations.
    if (!r) return std::unexpected(map_sqlite_error(std::move(r.error())));
    return {};
}

Result<std::vector<Shipment>> ShipmentRepository::get_batch(std::vector<Uuid> ids) const {
    if (auto ok = check_batch_size(ids.size()); !ok) return std::unexpected(std::move(ok.error()));
    if (ids.empty()) return std::vector<Shipment>();
    // The raw string ends at the first parenthesis followed by a quote, so its text stops at "IN
    // (" and the markers and the closing parenthesis are added behind it. The columns must stay in
    // the order read_shipment_row expects.
    const std::string sql = R"(SELECT id, shipment_number, order_id, status, carrier, shipping_method,
                    tracking_number, tracking_url, recipient_name, recipient_email, recipient_phone,
                    shipping_address, weight_kg, dimensions, shipping_cost, insurance_amount,
                    signature_required, shipped_at, estimated_delivery, delivered_at, notes,
                    created_at, updated_at
             FROM shipments WHERE id IN ()" + sql_placeholders(ids.size()) + ")";
    auto conn = get_connection(pool_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // All rows first: their items and events are read on the same connection afterwards.
    auto rows = conn->get().query_map(sql, uuids_to_sql_params(ids), read_shipment_row);
    // A failed row query is mapped here, while errors from map_shipment_row below arrive already
    // converted and pass unchanged.
    if (!rows) return std::unexpected(map_sqlite_error(std::move(rows.error())));
    std::vector<Shipment> out;
    out.reserve(rows->size());
    // The order is the one the database gives, not that of `ids`. An id given twice matches its
    // row once, and an unknown id is left out.
    for (ShipmentRow& row : *rows) {
        auto s = map_shipment_row(conn->get(), std::move(row));
        // One shipment that does not read fails the whole call; no partial list is returned.
        if (!s) return std::unexpected(std::move(s.error()));
        out.push_back(std::move(*s));
    }
    return out;
}

Result<std::vector<ShipmentItem>> ShipmentRepository::load_shipment_items(const Uuid& shipment_id) const {
    // Takes its own connection, so it is meant for calls outside a transaction; inside one,
    // select_items is used with the transaction's connection.
    auto conn = get_connection(pool_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return to_storage_text_result(select_items(conn->get(), shipment_id));
}

Result<std::vector<ShipmentEvent>> ShipmentRepository::load_shipment_events(const Uuid& shipment_id) const {
    auto conn = get_connection(pool_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // Only the error form is converted here; the newest-first order comes from select_events.
    return to_storage_text_result(select_events(conn->get(), shipment_id));
}

}  // namespace velmora::db
