// The SQLite store of integration value mappings, with the SQL of each operation beside it.
#include "db/repos/channels/integration_mappings.hpp"

#include <utility>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::IntegrationMapping;
using core::Result;
using core::Timestamp;
using core::Uuid;

namespace {

// Translates values of outside integrations into internal ones, with a row found by integration,
// mapping group, field name and external value together. Single creation and bulk upsert bind
// their values through insert_with and differ only in what happens when that key is taken. Rows
// returned as records go through map_integration_mapping_row, while resolve fetches just the
// internal value of an active row. Changes run in write_transaction and reads in plain_read.
constexpr std::string_view kTable = "integration_mapping";

// Has no conflict clause, so a key that is already stored makes the insert fail and leaves the
// existing row as it was.
constexpr std::string_view kInsert =
    R"(INSERT INTO integration_mappings (id, integration, mapping_group, field_name, external_value, internal_value, is_active, created_at, updated_at)
       VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?))";

// The conflict target needs a unique index over exactly these four columns, or SQLite rejects the
// statement. On a taken key the old row keeps its id and created_at, and the new id is not used.
// If an inactive row holds "A" and the same key arrives with "B", the row becomes active with "B"
// and a new updated_at.
constexpr std::string_view kUpsert =
    R"(INSERT INTO integration_mappings (id, integration, mapping_group, field_name, external_value, internal_value, is_active, created_at, updated_at)
       VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?)
       ON CONFLICT(integration, mapping_group, field_name, external_value) DO UPDATE SET
           internal_value = excluded.internal_value,
           is_active = 1,
           updated_at = excluded.updated_at)";

// Serves both statements above, so their eight placeholders must stay in the same order. The time
// is bound twice, for created_at and updated_at. The result is the number of rows changed.
SqlResult<std::int64_t> insert_with(Connection& c, std::string_view sql, const std::string& id,
                                    const core::CreateIntegrationMappingInput& in, const std::string& now) {
    return run_with(c, sql, id, in.integration, in.mapping_group, in.field_name, in.external_value,
                    in.internal_value, now, now);
}

// An unknown id gives an empty optional, which get passes on and the writing methods turn into an
// error through require_row.
SqlResult<std::optional<IntegrationMapping>> select_mapping(Connection& c, const std::string& id) {
    return first_row_with(c, R"(SELECT * FROM integration_mappings WHERE id = ?)", map_integration_mapping_row, id);
}

}  // namespace

// Takes each column by name and stops with an error at the first that cannot be read, so a partly
// filled mapping is not returned.
SqlResult<IntegrationMapping> map_integration_mapping_row(const Statement& row) {
    IntegrationMapping m;
    VELMORA_TRY(m.id, uuid_named(row, kTable, "id"));
    VELMORA_TRY(m.integration, text_named(row, "integration"));
    VELMORA_TRY(m.mapping_group, text_named(row, "mapping_group"));
    VELMORA_TRY(m.field_name, text_named(row, "field_name"));
    VELMORA_TRY(m.external_value, text_named(row, "external_value"));
    VELMORA_TRY(m.internal_value, text_named(row, "internal_value"));
    std::int32_t active = 0;
    VELMORA_TRY(active, int32_named(row, "is_active"));
    // The flag is an integer column, and every value other than 0 counts as active.
    m.is_active = active != 0;
    VELMORA_TRY(m.created_at, datetime_named(row, kTable, "created_at"));
    VELMORA_TRY(m.updated_at, datetime_named(row, kTable, "updated_at"));
    return m;
}

Result<IntegrationMapping> IntegrationMappingRepository::create(const core::CreateIntegrationMappingInput& input) const {
    // Made before the transaction, so a retry inserts the same row and the read below looks for
    // the right id.
    const std::string id = Uuid::new_v4().to_string();
    const std::string now = core::format_rfc3339(Timestamp::now());
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<IntegrationMapping> {
        if (auto r = insert_with(c, kInsert, id, input, now); !r) return std::unexpected(std::move(r.error()));
        return require_row(select_mapping(c, id));
    });
}

Result<std::optional<IntegrationMapping>> IntegrationMappingRepository::get(const Uuid& id) const {
    const std::string text = id.to_string();
    return plain_read(pool_, [&](Connection& c) { return select_mapping(c, text); });
}

Result<IntegrationMapping> IntegrationMappingRepository::update(const Uuid& id,
                                                                const core::UpdateIntegrationMapping& input) const {
    const std::string id_text = id.to_string();
    // Only the internal value and the active flag can change. The four key columns stay fixed, so
    // an update cannot run into the key of another row. With neither field given, the statement
    // still moves updated_at.
    PartialUpdate update("integration_mappings", core::format_rfc3339(Timestamp::now()));
    if (input.internal_value) update.set("internal_value = ?", *input.internal_value);
    if (input.is_active) update.set("is_active = ?", std::int64_t{*input.is_active ? 1 : 0});
    update.where_id(id);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<IntegrationMapping> {
        if (auto r = c.execute(update.sql(), update.params()); !r) return std::unexpected(std::move(r.error()));
        // An unknown id changes no rows without an error, and it is this read that reports it.
        return require_row(select_mapping(c, id_text));
    });
}

Result<std::vector<IntegrationMapping>> IntegrationMappingRepository::list(
    const core::IntegrationMappingFilter& filter) const {
    // The condition 1=1 gives the optional AND clauses something to follow. Each one brings its
    // own parameter, so the order of the calls below is also the order of the bound values.
    std::string sql = "SELECT * FROM integration_mappings WHERE 1=1";
    SqlParams params;
    append_filter(sql, params, " AND integration = ?", filter.integration);
    append_filter(sql, params, " AND mapping_group = ?", filter.mapping_group);
    append_filter(sql, params, " AND field_name = ?", filter.field_name);
    append_filter(sql, params, " AND is_active = ?", filter.is_active);
    // rowid settles rows equal in all three columns (possible across integrations).
    sql += " ORDER BY mapping_group, field_name, external_value, rowid";
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) {
        return read_all_bound<NoColumns>(
            c, sql, params, [](const Statement& row, const NoColumns&) { return map_integration_mapping_row(row); });
    });
}

Result<void> IntegrationMappingRepository::delete_mapping(const Uuid& id) const {
    const std::string text = id.to_string();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // Deleting frees the key for a later create. Setting is_active to 0 does not, because the
        // inactive row still holds it.
        if (auto r = run_with(c, R"(DELETE FROM integration_mappings WHERE id = ?)", text); !r) {
            return std::unexpected(std::move(r.error()));
        }
        return {};
    });
}

Result<std::uint64_t> IntegrationMappingRepository::bulk_upsert(
    const std::vector<core::CreateIntegrationMappingInput>& items) const {
    const std::string now = core::format_rfc3339(Timestamp::now());
    // The ids of new keys are made once, so a retried attempt inserts the same rows.
    std::vector<std::string> ids;
    ids.reserve(items.size());
    // Every item gets an id, since it is not known yet which keys exist. The index ties ids to
    // items, so both lists must keep the same length and order.
    for (std::size_t i = 0; i < items.size(); ++i) ids.push_back(Uuid::new_v4().to_string());
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<std::uint64_t> {
        // Starts at zero inside the body, so a retried attempt does not count the changes of the
        // one before.
        std::uint64_t changed = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto r = insert_with(c, kUpsert, ids[i], items[i], now);
            if (!r) return std::unexpected(std::move(r.error()));
            // SQLite counts an upsert that updates a row as one change, just like an insert. Two
            // items with the same key and the values "A" and "B" therefore add 2, but leave one
            // row holding "B", because items are applied in order.
            changed += static_cast<std::uint64_t>(*r);
        }
        return changed;
    });
}

Result<std::optional<std::string>> IntegrationMappingRepository::resolve(const core::IntegrationMappingKey& key) const {
    return plain_read(pool_, [&](Connection& c) {
        // All four parts must match exactly and the row must be active. An empty result can mean
        // that the key is unknown or that its mapping is switched off, and the caller cannot tell
        // which. The unique key allows at most one match, so no ordering is needed.
        return first_row_with(
            c,
            R"(SELECT internal_value FROM integration_mappings
       WHERE integration = ? AND mapping_group = ? AND field_name = ? AND external_value = ? AND is_active = 1)",
            [](const Statement& row) { return text_named(row, "internal_value"); }, key.integration,
            key.mapping_group, key.field_name, key.external_value);
    });
}

}  // namespace velmora::db
