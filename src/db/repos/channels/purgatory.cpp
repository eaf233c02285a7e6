// The SQLite store of staged orders and their lines, with the SQL of each operation beside it.
#include "db/repos/channels/purgatory.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "core/try.hpp"
#include "core/validation.hpp"
#include "db/backend.hpp"
#include "db/child_rows.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::PurgatoryLineItem;
using core::PurgatoryOrder;
using core::Result;
using core::Timestamp;
using core::Uuid;

namespace {

// Labels for the messages of the column readers, not the table names used in the SQL, which are
// purgatory_orders and purgatory_line_items.
constexpr std::string_view kOrderTable = "purgatory_order";
constexpr std::string_view kLineTable = "purgatory_line";

// Positions of the order columns by name, so SELECT * works whatever order the table has them in.
// The lines of an order are no column: find_purgatory_order and list add them after the row is
// read.
struct OrderColumns {
    int id, channel_id, external_order_id, external_status, is_posted, hold_reason, metadata, created_at, updated_at;

    explicit OrderColumns(const ColumnLookup& c)
        : id(c.find("id")), channel_id(c.find("channel_id")), external_order_id(c.find("external_order_id")),
          external_status(c.find("external_status")), is_posted(c.find("is_posted")),
          hold_reason(c.find("hold_reason")), metadata(c.find("metadata")), created_at(c.find("created_at")),
          updated_at(c.find("updated_at")) {}
};

// purgatory_order_id is looked up as well because each line record carries the id of its order.
struct LineColumns {
    int id, purgatory_order_id, external_sku, product_id, quantity, ignore_item, non_physical;

    explicit LineColumns(const ColumnLookup& c)
        : id(c.find("id")), purgatory_order_id(c.find("purgatory_order_id")), external_sku(c.find("external_sku")),
          product_id(c.find("product_id")), quantity(c.find("quantity")), ignore_item(c.find("ignore_item")),
          non_physical(c.find("non_physical")) {}
};

// The metadata text is taken first and parsed after the flags; its objects come back with
// their members sorted by key, whatever order the stored text has.
SqlResult<PurgatoryOrder> read_order(const Statement& row, const OrderColumns& c) {
    PurgatoryOrder o;
    VELMORA_TRY(const std::string metadata, text_at(row, c.metadata, "metadata"));
    VELMORA_TRY(o.id, uuid_at(row, c.id, kOrderTable, "id"));
    VELMORA_TRY(o.channel_id, optional_uuid_at(row, c.channel_id, kOrderTable, "channel_id"));
    VELMORA_TRY(o.external_order_id, text_at(row, c.external_order_id, "external_order_id"));
    VELMORA_TRY(o.external_status, optional_text_at(row, c.external_status, "external_status"));
    VELMORA_TRY(o.is_posted, nonzero_flag_at(row, c.is_posted, "is_posted"));
    VELMORA_TRY(o.hold_reason, optional_text_at(row, c.hold_reason, "hold_reason"));
    VELMORA_TRY(o.metadata, parse_json_value_column(metadata, kOrderTable, "metadata"));
    core::json::normalize(o.metadata, core::json::Keys::sorted);
    VELMORA_TRY(o.created_at, datetime_at(row, c.created_at, kOrderTable, "created_at"));
    VELMORA_TRY(o.updated_at, datetime_at(row, c.updated_at, kOrderTable, "updated_at"));
    return o;
}

// The first column that cannot be read ends the function with its failure, so a half-filled line
// is never returned. product_id may be null, which is how ingest stores a line that came without a
// product.
SqlResult<PurgatoryLineItem> read_line(const Statement& row, const LineColumns& c) {
    PurgatoryLineItem l;
    VELMORA_TRY(l.id, uuid_at(row, c.id, kLineTable, "id"));
    VELMORA_TRY(l.purgatory_order_id, uuid_at(row, c.purgatory_order_id, kLineTable, "purgatory_order_id"));
    VELMORA_TRY(l.external_sku, text_at(row, c.external_sku, "external_sku"));
    VELMORA_TRY(l.product_id, optional_uuid_at(row, c.product_id, kLineTable, "product_id"));
    VELMORA_TRY(l.quantity, decimal_at(row, c.quantity, kLineTable, "quantity"));
    VELMORA_TRY(l.ignore_item, nonzero_flag_at(row, c.ignore_item, "ignore_item"));
    VELMORA_TRY(l.non_physical, nonzero_flag_at(row, c.non_physical, "non_physical"));
    return l;
}

// Lines with equal SKUs keep their insert order.
constexpr std::string_view kLinesByOrder =
    R"(SELECT * FROM purgatory_line_items WHERE purgatory_order_id = ? ORDER BY external_sku, rowid)";

}  // namespace

SqlResult<PurgatoryOrder> purgatory_order_from_row(const Statement& row) {
    return read_order(row, OrderColumns(ColumnLookup(row)));
}

SqlResult<PurgatoryLineItem> purgatory_line_from_row(const Statement& row) {
    return read_line(row, LineColumns(ColumnLookup(row)));
}

// Runs two queries, one for the order and one for its lines. The caller should hold a transaction
// around both, as get and the writing methods do, or a write in between could pair an order with
// lines of a later state.
SqlResult<std::optional<PurgatoryOrder>> find_purgatory_order(Connection& c, const std::string& id) {
    VELMORA_TRY(std::optional<PurgatoryOrder> order,
                read_first<OrderColumns>(c, R"(SELECT * FROM purgatory_orders WHERE id = ?)", read_order, id));
    // Leaves before the second query, and an order without lines is thus distinct from no order:
    // it comes back with empty items.
    if (!order) return std::nullopt;
    VELMORA_TRY(order->items, read_all<LineColumns>(c, kLinesByOrder, read_line, id));
    return order;
}

// The read-back of ingest, map_line and post, and the first step of post. For map_line it is also
// what reports an unknown order, since updates that match no row succeed.
SqlResult<PurgatoryOrder> load_purgatory_order(Connection& c, const std::string& id) {
    return require_row(find_purgatory_order(c, id));
}

Result<PurgatoryOrder> PurgatoryRepository::ingest(const core::IngestPurgatoryOrder& input) const {
    if (input.items.empty()) {
        return std::unexpected(core::CommerceError::validation("an ingested order requires at least one line"));
    }
    // A channel may send a line of nothing, but not a line that takes goods back.
    for (const core::IngestLineItemInput& line : input.items) {
        VELMORA_CHECK(core::validate_not_negative("quantity", line.quantity));
    }
    // Computed once: every attempt of the retried write stores the same ids and texts.
    const std::string id = Uuid::new_v4().to_string();
    const std::string now = core::format_rfc3339(Timestamp::now());
    // Works on a copy because the input is const. Sorting the members makes equal metadata give
    // equal text: {"b":1,"a":2} is stored as {"a":2,"b":1}.
    core::json::Value metadata = input.metadata;
    core::json::normalize(metadata, core::json::Keys::sorted);
    const std::string metadata_text = core::json::dump(metadata);
    std::vector<std::string> line_ids;
    line_ids.reserve(input.items.size());
    // One id for each line, matched by position: line_ids[i] belongs to input.items[i] in the
    // insert loop below.
    for (std::size_t i = 0; i < input.items.size(); ++i) line_ids.push_back(Uuid::new_v4().to_string());
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<PurgatoryOrder> {
        // A new order starts as not posted through the literal 0. hold_reason is not in the column
        // list, so ingest sets none.
        VELMORA_CHECK(run_with(c, R"(INSERT INTO purgatory_orders (id, channel_id, external_order_id, external_status, is_posted, metadata, created_at, updated_at)
                 VALUES (?, ?, ?, ?, 0, ?, ?, ?))",
                               id, input.channel_id, input.external_order_id, input.external_status, metadata_text,
                               now, now));
        // The order row is written first because the lines refer to its id. If one line fails, the
        // lambda returns the error and the whole order is given up, not stored with part of its
        // lines.
        for (std::size_t i = 0; i < input.items.size(); ++i) {
            const core::IngestLineItemInput& line = input.items[i];
            VELMORA_CHECK(run_with(c, R"(INSERT INTO purgatory_line_items (id, purgatory_order_id, external_sku, product_id, quantity, ignore_item, non_physical)
                 VALUES (?, ?, ?, ?, ?, 0, 0))",
                                   line_ids[i], id, line.external_sku, line.product_id, line.quantity));
        }
        // The lines come back sorted by SKU, not in input order: SKU-2, SKU-1 is returned as
        // SKU-1, SKU-2. Callers must take line ids from this result by SKU and not by input
        // position.
        return load_purgatory_order(c, id);
    });
}

Result<std::optional<PurgatoryOrder>> PurgatoryRepository::get(const Uuid& id) const {
    const std::string text = id.to_string();
    // A read transaction and not a plain read, because the order and its lines come from separate
    // statements.
    return read_transaction(pool_, [&](Connection& c) { return find_purgatory_order(c, text); });
}

Result<std::vector<PurgatoryOrder>> PurgatoryRepository::list(const core::PurgatoryOrderFilter& filter) const {
    // The condition that is always true lets each filter be appended with a leading AND, whether
    // or not another came before it.
    std::string sql = "SELECT * FROM purgatory_orders WHERE 1=1";
    SqlParams params;
    if (filter.channel_id) {
        sql += " AND channel_id = ?";
        params.emplace_back(filter.channel_id->to_string());
    }
    sql += " AND is_posted = ?";
    // Without a value the filter binds 0 and lists orders still to be posted; true binds 1. One
    // call therefore never returns both kinds. It is appended after the channel id, matching the
    // order of the placeholders.
    params.emplace_back(static_cast<std::int64_t>(filter.is_posted.value_or(false)));
    sql += " ORDER BY created_at DESC, rowid DESC";
    // Limit and offset count orders, not lines, because the lines are fetched by a query of their
    // own. A limit of 10 gives up to 10 orders, each with its full set of lines.
    append_pagination(sql, filter.limit, filter.offset);
    return read_transaction(pool_, [&](Connection& c) -> SqlResult<std::vector<PurgatoryOrder>> {
        VELMORA_TRY(std::vector<PurgatoryOrder> orders, read_all_bound<OrderColumns>(c, sql, params, read_order));
        // Without orders there are no ids to put between the parentheses of the next query.
        if (orders.empty()) return orders;
        // The two SQL pieces enclose the list of order ids, and purgatory_order_id tells which
        // order a line belongs to. The ORDER BY has to stay the same as in kLinesByOrder, so that
        // list and get return the lines of an order in the same sequence.
        VELMORA_CHECK(attach_child_rows<LineColumns>(
            c, orders, &PurgatoryOrder::items, "SELECT * FROM purgatory_line_items WHERE purgatory_order_id IN (",
            ") ORDER BY external_sku, rowid", "purgatory_order_id", read_line));
        return orders;
    });
}

Result<PurgatoryOrder> PurgatoryRepository::map_line(const Uuid& order_id, const Uuid& line_id,
                                                     const core::MapPurgatoryLine& patch) const {
    const std::string order_text = order_id.to_string();
    const std::string line_text = line_id.to_string();
    const std::string now = core::format_rfc3339(Timestamp::now());
    // The order's own updated_at is stamped below, whether or not a line field changed.
    PartialUpdate update = PartialUpdate::without_timestamp("purgatory_line_items");
    // Each field is tested for presence, not for its value: an ignore_item of false is written as
    // 0, while an absent one keeps what is stored. A product can be replaced this way but not
    // removed, since an absent product_id means no change.
    if (patch.product_id) update.set("product_id = ?", patch.product_id->to_string());
    if (patch.ignore_item) update.set("ignore_item = ?", static_cast<std::int64_t>(*patch.ignore_item));
    if (patch.non_physical) update.set("non_physical = ?", static_cast<std::int64_t>(*patch.non_physical));
    // Scoped to the order: the line of another order is left alone, and nothing says so.
    update.where("id = ? AND purgatory_order_id = ?", SqlParams{line_text, order_text});
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<PurgatoryOrder> {
        // An empty patch has no assignments, and an UPDATE without any is not valid SQL, so the
        // line statement is skipped and only the order is stamped.
        if (update.has_assignments()) {
            if (auto r = c.execute(update.sql(), update.params()); !r) return std::unexpected(std::move(r.error()));
        }
        // Runs in the same transaction as the line update, so the new line values and the new
        // updated_at become visible together.
        VELMORA_CHECK(run_with(c, R"(UPDATE purgatory_orders SET updated_at = ? WHERE id = ?)", now, order_text));
        return load_purgatory_order(c, order_text);
    });
}

Result<PurgatoryOrder> PurgatoryRepository::post(const Uuid& id) const {
    const std::string text = id.to_string();
    const std::string now = core::format_rfc3339(Timestamp::now());
    // The check and the update run under the write lock that BEGIN IMMEDIATE takes, so of two
    // posts of one order the second sees the first.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<PurgatoryOrder> {
        // Loaded with its lines because the readiness check below counts them; an unknown id ends
        // here with the no-rows failure.
        VELMORA_TRY(const PurgatoryOrder order, load_purgatory_order(c, text));
        // Tested before the lines, so an order already posted reports the conflict even if it has
        // unresolved lines.
        if (order.is_posted) return unexpected_error(core::CommerceError::conflict("order is already posted"));
        // Readiness and the count are separate questions: an order without lines has 0 unresolved
        // and is still refused. With three lines of which one is unresolved, the message reads "1
        // line(s) still unresolved".
        if (!core::purgatory_ready_to_post(order)) {
            return unexpected_error(core::CommerceError::validation(
                std::to_string(core::purgatory_unresolved_count(order)) + " line(s) still unresolved"));
        }
        VELMORA_CHECK(run_with(c, R"(UPDATE purgatory_orders SET is_posted = 1, hold_reason = NULL, updated_at = ? WHERE id = ?)",
                               now, text));
        // Loaded a second time because the order above is a snapshot from before the update and
        // still says it is not posted.
        return load_purgatory_order(c, text);
    });
}

Result<void> PurgatoryRepository::delete_order(const Uuid& id) const {
    const std::string text = id.to_string();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // Lines go before their order, so there is no step at which lines refer to a deleted
        // order, and the deletion does not rely on a cascade in the schema.
        VELMORA_CHECK(run_with(c, R"(DELETE FROM purgatory_line_items WHERE purgatory_order_id = ?)", text));
        // Deleting no row is no error in SQL, which is why an unknown id succeeds.
        VELMORA_CHECK(run_with(c, R"(DELETE FROM purgatory_orders WHERE id = ?)", text));
        return {};
    });
}

Result<PurgatoryOrder> purgatory_ingest(const CommerceBackend& backend, const core::IngestPurgatoryOrder& input) {
    // Checked before the repository is asked for, and the backend's own error is passed on
    // unchanged, so a backend without this capability fails before the input is validated.
    if (auto ok = backend.require(BackendCapability::Purgatory); !ok) return std::unexpected(std::move(ok.error()));
    return backend.purgatory()->ingest(input);
}

Result<PurgatoryOrder> purgatory_map_line(const CommerceBackend& backend, const Uuid& order_id, const Uuid& line_id,
                                          const core::MapPurgatoryLine& patch) {
    // The same check as in purgatory_ingest: a missing capability is reported ahead of an unknown
    // order.
    if (auto ok = backend.require(BackendCapability::Purgatory); !ok) return std::unexpected(std::move(ok.error()));
    return backend.purgatory()->map_line(order_id, line_id, patch);
}

}  // namespace velmora::db
