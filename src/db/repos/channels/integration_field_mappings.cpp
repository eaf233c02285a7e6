// The SQLite store of integration field mappings, with the SQL of each operation beside it.
#include "db/repos/channels/integration_field_mappings.hpp"

#include <utility>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::IntegrationFieldMapping;
using core::Result;
using core::Timestamp;
using core::Uuid;

namespace {

// Stores the rules that carry a source field to a destination field, scoped by integration account
// and mapping group. Single and bulk creation share insert_integration_field_mapping, and rows
// returned as records are read by map_integration_field_mapping_row. Changes run in
// write_transaction, where create and update also read the row back by id before returning it.
// Lookups, lists and the group names use plain_read.
constexpr std::string_view kTable = "ifm";

// Gives an empty optional when the id has no row. Callers that need the row to exist add
// require_row.
SqlResult<std::optional<IntegrationFieldMapping>> select_mapping(Connection& c, const std::string& id) {
    return first_row_with(c, R"(SELECT * FROM integration_field_mappings WHERE id = ?)",
                          map_integration_field_mapping_row, id);
}

}  // namespace

// Reads columns by name, so it depends on the names in the result and not on their order. The
// first column that fails ends the mapping with its error.
SqlResult<IntegrationFieldMapping> map_integration_field_mapping_row(const Statement& row) {
    IntegrationFieldMapping m;
    VELMORA_TRY(m.id, uuid_named(row, kTable, "id"));
    VELMORA_TRY(m.integration_account, text_named(row, "integration_account"));
    VELMORA_TRY(m.mapping_group, text_named(row, "mapping_group"));
    VELMORA_TRY(m.source_field, text_named(row, "source_field"));
    VELMORA_TRY(m.destination_field, text_named(row, "destination_field"));
    // The column is called template, which is a reserved word in C++, so the field carries a
    // different name.
    VELMORA_TRY(m.template_text, optional_text_named(row, "template"));
    std::string transform;
    VELMORA_TRY(transform, text_named(row, "transform"));
    // Stored text that parses to no known transform is an error here, so a new transform must be
    // known to the parser before rows that use it are read.
    VELMORA_TRY(m.transform, require_variant(core::parse_field_transform(transform), core::kFieldTransformName,
                                             kTable, "transform", transform));
    VELMORA_TRY(m.fallback, optional_text_named(row, "fallback"));
    std::int32_t active = 0;
    VELMORA_TRY(active, int32_named(row, "is_active"));
    // Any nonzero integer reads as active, though the writes in this store use only 1 and 0.
    m.is_active = active != 0;
    VELMORA_TRY(m.created_at, datetime_named(row, kTable, "created_at"));
    VELMORA_TRY(m.updated_at, datetime_named(row, kTable, "updated_at"));
    return m;
}

// Works on the caller's connection and opens no transaction of its own, which lets bulk_create put
// many inserts into one. The id is made on each call, so a retried attempt stores its rows under
// new ids. Callers must use the returned id and not one kept from an earlier attempt.
SqlResult<std::string> insert_integration_field_mapping(Connection& c, const core::NewIntegrationFieldMapping& input,
                                                        const std::string& now) {
    std::string id = Uuid::new_v4().to_string();
    // Active is the literal 1, so ten values are bound for eleven columns, and now fills both
    // timestamps. The arguments must stay in the order of the column list.
    auto r = run_with(c, R"(INSERT INTO integration_field_mappings (id, integration_account, mapping_group, source_field, destination_field, template, transform, fallback, is_active, created_at, updated_at)
             VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?))",
                      id, input.integration_account, input.mapping_group, input.source_field,
                      input.destination_field, input.template_text, core::field_transform_text(input.transform),
                      input.fallback, now, now);
    if (!r) return std::unexpected(std::move(r.error()));
    return id;
}

Result<IntegrationFieldMapping> IntegrationFieldMappingRepository::create(
    const core::NewIntegrationFieldMapping& input) const {
    // Taken outside the transaction, so a retry keeps the same timestamp although the id changes.
    const std::string now = core::format_rfc3339(Timestamp::now());
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<IntegrationFieldMapping> {
        auto id = insert_integration_field_mapping(c, input, now);
        if (!id) return std::unexpected(std::move(id.error()));
        return require_row(select_mapping(c, *id));
    });
}

Result<std::optional<IntegrationFieldMapping>> IntegrationFieldMappingRepository::get(const Uuid& id) const {
    const std::string text = id.to_string();
    return plain_read(pool_, [&](Connection& c) { return select_mapping(c, text); });
}

Result<IntegrationFieldMapping> IntegrationFieldMappingRepository::update(
    const Uuid& id, const core::UpdateIntegrationFieldMapping& input) const {
    const std::string id_text = id.to_string();
    // The statement is built once, before the transaction, so each attempt runs the same SQL with
    // the same time. Only fields present in the input are added, and the others keep their stored
    // values. Account, group and source field cannot be changed here.
    PartialUpdate update("integration_field_mappings", core::format_rfc3339(Timestamp::now()));
    if (input.destination_field) update.set("destination_field = ?", *input.destination_field);
    if (input.template_text) update.set("template = ?", *input.template_text);
    if (input.transform) update.set("transform = ?", std::string(core::field_transform_text(*input.transform)));
    if (input.fallback) update.set("fallback = ?", *input.fallback);
    // The flag is stored as an integer, 1 or 0, which the row mapping turns back into a bool.
    if (input.is_active) update.set("is_active = ?", std::int64_t{*input.is_active ? 1 : 0});
    update.where_id(id);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<IntegrationFieldMapping> {
        if (auto r = c.execute(update.sql(), update.params()); !r) return std::unexpected(std::move(r.error()));
        // Reading the row back also detects an unknown id, since the UPDATE itself succeeds with
        // no rows changed.
        return require_row(select_mapping(c, id_text));
    });
}

Result<std::vector<IntegrationFieldMapping>> IntegrationFieldMappingRepository::list(
    const core::IntegrationFieldMappingFilter& filter) const {
    std::string sql = "SELECT * FROM integration_field_mappings WHERE 1=1";
    SqlParams params;
    append_filter(sql, params, " AND integration_account = ?", filter.integration_account);
    append_filter(sql, params, " AND mapping_group = ?", filter.mapping_group);
    append_filter(sql, params, " AND source_field = ?", filter.source_field);
    // Without this filter the list holds active and inactive mappings alike.
    append_filter(sql, params, " AND is_active = ?", filter.is_active);
    // rowid settles rows equal in group and source field (two accounts, or a field mapped twice).
    sql += " ORDER BY mapping_group, source_field, rowid";
    // Limit and offset close the statement, so nothing may be appended to the SQL after this call.
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) {
        // The row mapping finds its columns by name itself, so NoColumns stands in for a set of
        // positions and the lambda ignores it.
        return read_all_bound<NoColumns>(c, sql, params, [](const Statement& row, const NoColumns&) {
            return map_integration_field_mapping_row(row);
        });
    });
}

Result<void> IntegrationFieldMappingRepository::delete_mapping(const Uuid& id) const {
    const std::string text = id.to_string();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // Only the error is looked at. The number of deleted rows is dropped, so a missing mapping
        // and a removed one give the same result.
        if (auto r = run_with(c, R"(DELETE FROM integration_field_mappings WHERE id = ?)", text); !r) {
            return std::unexpected(std::move(r.error()));
        }
        return {};
    });
}

Result<std::uint64_t> IntegrationFieldMappingRepository::bulk_create(
    const std::vector<core::NewIntegrationFieldMapping>& items) const {
    const std::string now = core::format_rfc3339(Timestamp::now());
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<std::uint64_t> {
        // The first failing insert returns its error from the transaction, so if the third of five
        // items fails, the first two are not kept either. An empty list inserts nothing and
        // returns 0.
        for (const core::NewIntegrationFieldMapping& item : items) {
            if (auto id = insert_integration_field_mapping(c, item, now); !id) {
                return std::unexpected(std::move(id.error()));
            }
        }
        // The size is the exact count, because every item has added one row by the time the loop
        // ends.
        return static_cast<std::uint64_t>(items.size());
    });
}

Result<std::uint64_t> IntegrationFieldMappingRepository::bulk_delete(const std::vector<Uuid>& ids) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<std::uint64_t> {
        // Declared inside the transaction body so that a retried attempt counts from zero and does
        // not add to the total of a failed one.
        std::uint64_t deleted = 0;
        for (const Uuid& id : ids) {
            auto r = run_with(c, R"(DELETE FROM integration_field_mappings WHERE id = ?)", id.to_string());
            if (!r) return std::unexpected(std::move(r.error()));
            // An id without a row adds 0. For a stored id given twice plus an unknown one, the sum
            // is 1 + 0 + 0 = 1.
            deleted += static_cast<std::uint64_t>(*r);
        }
        return deleted;
    });
}

Result<std::vector<std::string>> IntegrationFieldMappingRepository::distinct_groups(
    std::string_view integration_account) const {
    const std::string account(integration_account);
    return plain_read(pool_, [&](Connection& c) {
        // An account without mappings gives an empty list, not an error.
        return rows_with(
            c,
            R"(SELECT DISTINCT mapping_group FROM integration_field_mappings WHERE integration_account = ? ORDER BY mapping_group)",
            [](const Statement& row) { return text_named(row, "mapping_group"); }, account);
    });
}

}  // namespace velmora::db
