// The SQLite store of channels and their SKU mappings, with the SQL of each operation beside
// it.
#include "db/repos/channels/channels.hpp"

#include <string>
#include <utility>

#include "core/json.hpp"
#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::Channel;
using core::ChannelProductMapping;
using core::Result;
using core::Timestamp;
using core::Uuid;

namespace {

// Stores channels and the products mapped to their SKUs in SQLite, and turns the rows back into
// records. The writes that return a channel finish with fetch_channel in the same
// write_transaction, so the caller gets the row as the table holds it, not an echo of the input.
// update and delete_channel must pass check_unlocked before they change anything, while set_lock
// and sync_products do not consult the lock. Reads run through plain_read, and channel rows from
// single reads, read-backs and lists alike are decoded by map_channel_row.
constexpr std::string_view kChannelTable = "channel";
constexpr std::string_view kMappingTable = "mapping";

// Takes the value by copy because normalize reorders it in place and the caller's input is const.
// An object with keys b, a is stored as a, b, the same order map_channel_row gives on reading.
std::string metadata_json(core::json::Value value) {
    core::json::normalize(value, core::json::Keys::sorted);
    return core::json::dump(value);
}

constexpr std::string_view kSelectChannel = R"(SELECT * FROM channels WHERE id = ?)";

// An unknown id is an empty optional here, not an error. get hands that on as it is, while
// fetch_channel turns it into NotFound.
SqlResult<std::optional<Channel>> select_channel(Connection& c, const std::string& id) {
    return first_row_with(c, kSelectChannel, map_channel_row, id);
}

// The read-back of a write inside its transaction; no row is NotFound.
SqlResult<Channel> fetch_channel(Connection& c, const std::string& id) {
    return require_row(select_channel(c, id));
}

// The lock check of update and delete, in their transaction so no set_lock slips between it
// and the change.
SqlResult<void> check_unlocked(Connection& c, const std::string& id) {
    // Three outcomes are nested in this result: a failed query, no row, and the flag itself. Only
    // api_locked is read, so a channel whose status is already 'deleted' passes when it is
    // unlocked.
    auto locked = first_row_with(
        c, R"(SELECT api_locked FROM channels WHERE id = ?)",
        [](const Statement& row) { return int64_named(row, "api_locked"); }, id);
    if (!locked) return std::unexpected(std::move(locked.error()));
    if (!*locked) return std::unexpected(SqliteFailure::no_rows());
    // The first star opens the result and the second the optional, so both checks above must come
    // before this line. Any nonzero flag counts as locked.
    if (**locked != 0) return unexpected_error(core::CommerceError::conflict("channel is API-locked"));
    return {};
}

}  // namespace

// Columns are read one by one, and the first that fails ends the mapping with its error, so a
// half-filled channel is never returned.
SqlResult<Channel> map_channel_row(const Statement& row) {
    Channel ch;
    VELMORA_TRY(ch.id, uuid_named(row, kChannelTable, "id"));
    VELMORA_TRY(ch.name, text_named(row, "name"));
    std::string type;
    // The raw text stays in its own variable because require_variant takes it beside the parse
    // result, as it does for status below.
    VELMORA_TRY(type, text_named(row, "channel_type"));
    VELMORA_TRY(ch.channel_type, require_variant(core::parse_channel_type(type), core::kChannelTypeName,
                                                 kChannelTable, "channel_type", type));
    VELMORA_TRY(ch.integration, optional_text_named(row, "integration"));
    std::string status;
    VELMORA_TRY(status, text_named(row, "status"));
    VELMORA_TRY(ch.status, require_variant(core::parse_channel_status(status), core::kChannelStatusName,
                                           kChannelTable, "status", status));
    std::int32_t locked = 0;
    VELMORA_TRY(locked, int32_named(row, "api_locked"));
    ch.api_locked = locked != 0;
    VELMORA_TRY(ch.default_warehouse_id, optional_uuid_named(row, kChannelTable, "default_warehouse_id"));
    std::string tags, metadata;
    VELMORA_TRY(tags, text_named(row, "tags"));
    VELMORA_TRY(ch.tags, parse_json_string_list_column(tags, kChannelTable, "tags"));
    VELMORA_TRY(metadata, text_named(row, "metadata"));
    VELMORA_TRY(ch.metadata, parse_json_value_column(metadata, kChannelTable, "metadata"));
    // Rows written by others may hold keys in any order; the record always holds them sorted.
    core::json::normalize(ch.metadata, core::json::Keys::sorted);
    VELMORA_TRY(ch.created_at, datetime_named(row, kChannelTable, "created_at"));
    VELMORA_TRY(ch.updated_at, datetime_named(row, kChannelTable, "updated_at"));
    return ch;
}

SqlResult<ChannelProductMapping> map_channel_product_mapping_row(const Statement& row) {
    ChannelProductMapping m;
    VELMORA_TRY(m.channel_id, uuid_named(row, kMappingTable, "channel_id"));
    VELMORA_TRY(m.channel_sku, text_named(row, "channel_sku"));
    VELMORA_TRY(m.product_id, uuid_named(row, kMappingTable, "product_id"));
    VELMORA_TRY(m.internal_sku, text_named(row, "internal_sku"));
    VELMORA_TRY(m.created_at, datetime_named(row, kMappingTable, "created_at"));
    VELMORA_TRY(m.updated_at, datetime_named(row, kMappingTable, "updated_at"));
    return m;
}

// Takes the record's fields from the input but decides id, status, lock and both times itself.
Result<Channel> ChannelRepository::create(const core::CreateChannel& input) const {
    // Made once: every attempt of the retried write stores the same id, time and texts.
    const std::string id = Uuid::new_v4().to_string();
    const std::string now = core::format_rfc3339(Timestamp::now());
    const std::string tags = json_string_list_text(input.tags);
    const std::string metadata = metadata_json(input.metadata);
    const std::string_view type = core::channel_type_text(input.channel_type);
    // Stays empty when the input names no warehouse, so the insert binds an optional text instead
    // of a made-up id.
    std::optional<std::string> warehouse;
    if (input.default_warehouse_id) warehouse = input.default_warehouse_id->to_string();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Channel> {
        // Eleven columns take nine bindings: 'active' and 0 are written into the SQL, so the
        // arguments go from integration straight to warehouse. A column added to the list must
        // keep this order.
        auto r = run_with(c, R"(INSERT INTO channels (id, name, channel_type, integration, status, api_locked, default_warehouse_id, tags, metadata, created_at, updated_at)
VALUES (?, ?, ?, ?, 'active', 0, ?, ?, ?, ?, ?))",
                          id, input.name, type, input.integration, warehouse, tags, metadata, now, now);
        if (!r) return std::unexpected(std::move(r.error()));
        return fetch_channel(c, id);
    });
}

Result<std::optional<Channel>> ChannelRepository::get(const Uuid& id) const {
    const std::string text = id.to_string();
    return plain_read(pool_, [&](Connection& c) { return select_channel(c, text); });
}

// Builds one UPDATE from the fields that are present; an absent field adds no clause and its
// column keeps the stored value. With only name given, name and the time passed to PartialUpdate
// are what changes.
Result<Channel> ChannelRepository::update(const Uuid& id, const core::UpdateChannel& input) const {
    const std::string id_text = id.to_string();
    PartialUpdate update("channels", core::format_rfc3339(Timestamp::now()));
    if (input.name) update.set("name = ?", *input.name);
    if (input.integration) update.set("integration = ?", *input.integration);
    if (input.status) update.set("status = ?", std::string(core::channel_status_text(*input.status)));
    if (input.default_warehouse_id) update.set("default_warehouse_id = ?", input.default_warehouse_id->to_string());
    if (input.tags) update.set("tags = ?", json_string_list_text(*input.tags));
    if (input.metadata) update.set("metadata = ?", metadata_json(*input.metadata));
    update.where_id(id);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Channel> {
        // The check has to come before the UPDATE: it reports an unknown id or a locked channel
        // while nothing has been changed yet.
        if (auto ok = check_unlocked(c, id_text); !ok) return std::unexpected(std::move(ok.error()));
        if (auto r = c.execute(update.sql(), update.params()); !r) return std::unexpected(std::move(r.error()));
        return fetch_channel(c, id_text);
    });
}

// Builds the SQL text and its parameters side by side. Each filter must append its "?" and its
// value together, since values are matched to placeholders by position: a type and a lock filter
// give two placeholders and two params, type first.
Result<std::vector<Channel>> ChannelRepository::list(const core::ChannelFilter& filter) const {
    std::string sql = "SELECT * FROM channels WHERE status != 'deleted'";
    SqlParams params;
    if (filter.channel_type) {
        sql += " AND channel_type = ?";
        params.emplace_back(std::string(core::channel_type_text(*filter.channel_type)));
    }
    // This is added to the fixed condition on 'deleted' and does not replace it, so a filter for
    // the deleted status yields an empty list.
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::channel_status_text(*filter.status)));
    }
    if (filter.integration) {
        sql += " AND integration = ?";
        params.emplace_back(*filter.integration);
    }
    // Tests whether the filter is set, not its value: a filter holding false still adds the clause
    // and selects the unlocked channels, while an unset one selects both.
    if (filter.api_locked) {
        sql += " AND api_locked = ?";
        params.emplace_back(std::int64_t{*filter.api_locked ? 1 : 0});
    }
    // rowid breaks ties of channels created in the same instant, newest insert first.
    sql += " ORDER BY created_at DESC, rowid DESC";
    // Must follow the ORDER BY, as SQL takes the limit last; without a total order, pages could
    // repeat or skip rows.
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) {
        // NoColumns stands in for a set of column positions, because map_channel_row finds its
        // columns by name itself.
        return read_all_bound<NoColumns>(c, sql, params,
                                         [](const Statement& row, const NoColumns&) { return map_channel_row(row); });
    });
}

Result<void> ChannelRepository::delete_channel(const Uuid& id) const {
    const std::string id_text = id.to_string();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        if (auto ok = check_unlocked(c, id_text); !ok) return ok;
        // Only the status is written, so the row stays readable through get. Deleting an unlocked
        // channel a second time succeeds and writes the same status again.
        if (auto r = run_with(c, R"(UPDATE channels SET status = 'deleted' WHERE id = ?)", id_text); !r) {
            return std::unexpected(std::move(r.error()));
        }
        return {};
    });
}

// Skips check_unlocked on purpose of the lock itself: with that check, a locked channel could
// never be unlocked. Setting the value it already has still moves updated_at.
Result<Channel> ChannelRepository::set_lock(const Uuid& id, bool locked) const {
    const std::string id_text = id.to_string();
    const std::string now = core::format_rfc3339(Timestamp::now());
    const std::int64_t flag = locked ? 1 : 0;
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Channel> {
        auto r = run_with(c, R"(UPDATE channels SET api_locked = ?, updated_at = ? WHERE id = ?)", flag, now, id_text);
        if (!r) return std::unexpected(std::move(r.error()));
        // An UPDATE that matches no row is no error in SQL, so this read-back is what reports an
        // unknown id.
        return fetch_channel(c, id_text);
    });
}

// Applies each item as a delete or an upsert, keyed by channel and channel_sku. With the same SKU
// twice in the list, the later item wins, and both count. An empty list returns 0.
Result<std::uint64_t> ChannelRepository::sync_products(const Uuid& channel_id,
                                                       const std::vector<core::ChannelProductSyncItem>& items) const {
    const std::string id_text = channel_id.to_string();
    const std::string now = core::format_rfc3339(Timestamp::now());
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<std::uint64_t> {
        std::uint64_t changed = 0;
        for (const core::ChannelProductSyncItem& item : items) {
            SqlResult<std::int64_t> r;
            // Tested first, so an item that deletes needs no product_id. Deleting a SKU that has
            // no mapping adds 0 to the count and is no error.
            if (item.delete_mapping) {
                r = run_with(c, R"(DELETE FROM channel_product_mappings WHERE channel_id = ? AND channel_sku = ?)",
                             id_text, item.channel_sku);
            } else if (!item.product_id) {
                // Returns from inside the transaction, so one bad item fails the whole call,
                // including the items handled before it.
                return unexpected_error(
                    core::CommerceError::validation("product_id is required when delete is false"));
            } else {
                // A new SKU gets both times from now. An existing one takes the new product,
                // internal SKU and updated_at but keeps its created_at, which the conflict clause
                // leaves out. An absent internal_sku is written as empty text and replaces an
                // earlier one.
                r = run_with(c, R"(INSERT INTO channel_product_mappings (channel_id, channel_sku, product_id, internal_sku, created_at, updated_at)
VALUES (?, ?, ?, ?, ?, ?)
ON CONFLICT(channel_id, channel_sku) DO UPDATE SET
product_id = excluded.product_id,
internal_sku = excluded.internal_sku,
updated_at = excluded.updated_at)",
                             id_text, item.channel_sku, item.product_id->to_string(),
                             item.internal_sku.value_or(std::string()), now, now);
            }
            if (!r) return std::unexpected(std::move(r.error()));
            // Sums rows per statement: inserting A-1, upserting A-1 again and deleting an unknown
            // A-2 gives 1 + 1 + 0 = 2.
            changed += static_cast<std::uint64_t>(*r);
        }
        return changed;
    });
}

// Does not look the channel up, so an unknown id gives an empty list, not NotFound.
Result<std::vector<ChannelProductMapping>> ChannelRepository::list_product_mappings(const Uuid& channel_id) const {
    const std::string id_text = channel_id.to_string();
    // rowid orders nothing here (the key is unique per channel) but keeps the order total.
    return plain_read(pool_, [&](Connection& c) {
        return rows_with(c, R"(SELECT * FROM channel_product_mappings WHERE channel_id = ? ORDER BY channel_sku, rowid)",
                         map_channel_product_mapping_row, id_text);
    });
}

}  // namespace velmora::db
