// The SQLite store of custom object types and records, with the SQL of each operation beside it.
#include "db/repos/platform/custom_objects.hpp"

#include <algorithm>
#include <utility>

#include "core/try.hpp"
#include "core/unicode.hpp"
#include "core/validation.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::CustomObject;
using core::CustomObjectType;
using core::Result;
using core::Timestamp;
using core::Uuid;

namespace {

// Keeps custom object types and their records in two SQLite tables, where a record holds only its
// type's id and gets the type's handle through a join. Creates and updates do their look-ups,
// checks and write inside one immediate_write callback, and updates also guard the write with the
// version they read. Reads go through plain_read and share two row mappers that find columns by
// name, so a query given to them must return those names. Record values are sorted by key both
// before storing and after reading, which gives callers one order.
constexpr std::string_view kType = "custom_object_type";
constexpr std::string_view kRecord = "custom_object";
// The custom-object lists page by 100 unless asked for more, and never beyond 1000.
constexpr std::uint32_t kDefaultListLimit = 100;
constexpr std::uint32_t kMaxListLimit = 1000;

constexpr std::string_view kTypeById =
    R"(SELECT id, handle, display_name, description, fields_json, created_at, updated_at, version FROM custom_object_types WHERE id = ?)";
constexpr std::string_view kTypeByHandle =
    R"(SELECT id, handle, display_name, description, fields_json, created_at, updated_at, version FROM custom_object_types WHERE handle = ?)";

// A macro rather than a constant, because adjacent string literals join at compile time and the
// three queries below can then share one column list. The alias type_handle keeps the type's
// handle apart from the record's own, as the row mapper looks both up by name.
#define VELMORA_RECORD_QUERY                                                           \
    "SELECT r.id, r.type_id, t.handle AS type_handle, r.handle, r.owner_type, r.owner_id,\n" \
    "r.values_json, r.created_at, r.updated_at, r.version\n"                             \
    "FROM custom_object_records r\n"                                                     \
    "JOIN custom_object_types t ON t.id = r.type_id"

// Has no WHERE clause, so that list_objects can append its own conditions, order and paging.
constexpr std::string_view kRecordQuery = VELMORA_RECORD_QUERY;
constexpr std::string_view kRecordById = VELMORA_RECORD_QUERY " WHERE r.id = ?";
// Needs both handles, since a record's handle is checked for duplicates only within its type.
constexpr std::string_view kRecordByHandle = VELMORA_RECORD_QUERY " WHERE t.handle = ? AND r.handle = ?";

#undef VELMORA_RECORD_QUERY

// An absent limit gives 100 and 5000 is cut to 1000, while 0 stays 0 and yields an empty list.
std::uint32_t list_limit(std::optional<std::uint32_t> limit) {
    return limit ? std::min(*limit, kMaxListLimit) : kDefaultListLimit;
}

// The version column: NULL reads as 1, a value beyond 32 bits fails the row.
SqlResult<std::int32_t> version_named(const Statement& row) {
    VELMORA_TRY(const std::optional<std::int32_t> v, optional_integer_named<std::int32_t>(row, "version"));
    return v.value_or(1);
}

// The query must have one placeholder, filled by key, and select the columns the type mapper
// names. The key is the id as text or the handle, depending on the query.
SqlResult<std::optional<CustomObjectType>> find_custom_object_type(Connection& c, std::string_view sql,
                                                                   std::string_view key) {
    return first_row_with(c, sql, map_custom_object_type_row, key);
}

SqlResult<std::optional<CustomObject>> find_record(Connection& c, const Uuid& id) {
    return first_row_with(c, kRecordById, map_custom_object_row, id);
}

SqlResult<std::int64_t> count_of(Connection& c, std::string_view sql, const SqlParams& params) {
    return count_rows(c, std::string(sql), params);
}

// The stored values text: compact, members in ascending byte order of their keys.
std::string write_values_json(const core::json::Value& values) { return core::json::dump(values); }

// Takes a copy, so the caller's input keeps its order. For example {"b":1,"a":2} becomes
// {"a":2,"b":1}, the same order the row mapper gives when the record is read back.
core::json::Value sorted_values(core::json::Value values) {
    core::json::normalize(values, core::json::Keys::sorted);
    return values;
}

// Shared by create and update so that both report a duplicate in the same words. The type is named
// because the same handle may exist under another type.
CommerceError record_handle_taken(std::string_view type_handle, std::string_view handle) {
    return CommerceError::conflict("custom_object.handle already exists for type " + std::string(type_handle) + ": " +
                                   std::string(handle));
}

}  // namespace

// The first column that cannot be read fails the whole row, and with it the query that is mapping
// it. The field definitions are parsed before the other columns, so their error wins when several
// columns are bad.
SqlResult<CustomObjectType> map_custom_object_type_row(const Statement& row) {
    CustomObjectType t;
    VELMORA_TRY(const std::string fields, text_named(row, "fields_json"));
    auto defs = core::read_custom_field_definitions_json(fields);
    // Wraps the parser's error with the kind of row, the column and the stored text, so the
    // failure can be traced to its source.
    if (!defs) return std::unexpected(invalid_json_failure(kType, "fields_json", fields, defs.error()));
    t.fields = std::move(*defs);
    VELMORA_TRY(t.id, uuid_named(row, kType, "id"));
    VELMORA_TRY(t.handle, text_named(row, "handle"));
    VELMORA_TRY(t.display_name, text_named(row, "display_name"));
    VELMORA_TRY(t.description, text_named(row, "description"));
    VELMORA_TRY(t.created_at, datetime_named(row, kType, "created_at"));
    VELMORA_TRY(t.updated_at, datetime_named(row, kType, "updated_at"));
    VELMORA_TRY(t.version, version_named(row));
    return t;
}

SqlResult<CustomObject> map_custom_object_row(const Statement& row) {
    CustomObject o;
    VELMORA_TRY(const std::string values, text_named(row, "values_json"));
    VELMORA_TRY(o.values, parse_json_value_column(values, kRecord, "values_json"));
    // Sorts again on reading, so the result does not depend on the key order of the stored text.
    core::json::normalize(o.values, core::json::Keys::sorted);
    VELMORA_TRY(o.id, uuid_named(row, kRecord, "id"));
    VELMORA_TRY(o.type_id, uuid_named(row, kRecord, "type_id"));
    VELMORA_TRY(o.type_handle, text_named(row, "type_handle"));
    // The handle and both owner columns may be NULL, unlike the other text columns here, and then
    // stay empty optionals.
    VELMORA_TRY(o.handle, optional_text_named(row, "handle"));
    VELMORA_TRY(o.owner_type, optional_text_named(row, "owner_type"));
    VELMORA_TRY(o.owner_id, optional_text_named(row, "owner_id"));
    VELMORA_TRY(o.created_at, datetime_named(row, kRecord, "created_at"));
    VELMORA_TRY(o.updated_at, datetime_named(row, kRecord, "updated_at"));
    VELMORA_TRY(o.version, version_named(row));
    return o;
}

// ---- Types -----------------------------------------------------------------------------------

Result<CustomObjectType> CustomObjectRepository::create_type(const core::CreateCustomObjectType& input) const {
    // These checks need no stored data, so they run before the write starts and bad input never
    // reaches the database.
    VELMORA_CHECK(core::validate_sku(input.handle));
    VELMORA_CHECK(core::validate_required_text("custom_object_type.display_name", input.display_name, 128));
    VELMORA_CHECK(core::check_field_definitions(input.fields));
    const std::string fields_json = core::custom_field_definitions_to_json(input.fields);
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<CustomObjectType> {
        // Counting first turns a duplicate into a conflict error that names the handle. The count
        // sits in the same callback as the insert, so both use the same connection.
        VELMORA_TRY(const std::int64_t taken,
                    count_of(c, R"(SELECT COUNT(*) FROM custom_object_types WHERE handle = ?)", {input.handle}));
        if (taken > 0) {
            return unexpected_error(CommerceError::conflict("custom_object_type.handle already exists: " + input.handle));
        }
        // An absent description is stored as an empty text, not as NULL, because the mapper reads
        // that column as required text.
        CustomObjectType t{.id = Uuid::new_v4(),
                           .handle = input.handle,
                           .display_name = input.display_name,
                           .description = input.description.value_or(""),
                           .fields = input.fields,
                           .created_at = Timestamp::now(),
                           .version = 1};
        // Copied rather than read from the clock again, so a new type has exactly equal created
        // and updated times.
        t.updated_at = t.created_at;
        // The version is a literal 1 in the SQL and is set to 1 in the struct above; the two must
        // change together, because the struct is returned without reading the row back.
        VELMORA_CHECK(run_with(
            c, R"(INSERT INTO custom_object_types (id, handle, display_name, description, fields_json, created_at, updated_at, version)
                 VALUES (?, ?, ?, ?, ?, ?, ?, 1))",
            t.id, t.handle, t.display_name, t.description, fields_json, t.created_at, t.updated_at));
        return t;
    });
}

Result<std::optional<CustomObjectType>> CustomObjectRepository::get_type(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return find_custom_object_type(c, kTypeById, id.to_string()); });
}

Result<std::optional<CustomObjectType>> CustomObjectRepository::get_type_by_handle(const std::string& handle) const {
    return plain_read(pool_, [&](Connection& c) { return find_custom_object_type(c, kTypeByHandle, handle); });
}

// Reads the stored row, lays the given fields over it and writes all three columns back under a
// version check. The type's handle is not among the columns written, so it stays as created.
Result<CustomObjectType> CustomObjectRepository::update_type(const Uuid& id,
                                                             const core::UpdateCustomObjectType& input) const {
    const std::string id_text = id.to_string();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<CustomObjectType> {
        struct Stored {
            std::int32_t version;
            std::string display_name, description, fields_json;
        };
        // Takes just the columns needed for the merge. The definitions stay as text, so an update
        // that leaves them alone does not have to parse them first.
        VELMORA_TRY(
            const std::optional<Stored> stored,
            first_row_with(
                c, R"(SELECT version, display_name, description, fields_json FROM custom_object_types WHERE id = ?)",
                [](const Statement& row) -> SqlResult<Stored> {
                    Stored s;
                    VELMORA_TRY(s.version, version_named(row));
                    VELMORA_TRY(s.display_name, text_named(row, "display_name"));
                    VELMORA_TRY(s.description, text_named(row, "description"));
                    VELMORA_TRY(s.fields_json, text_named(row, "fields_json"));
                    return s;
                },
                id_text));
        if (!stored) return std::unexpected(SqliteFailure::no_rows());
        // Binds to the input's text or the stored one without a copy; both outlive the statement
        // that uses them.
        const std::string& display_name = input.display_name ? *input.display_name : stored->display_name;
        // Checks the merged name, so a stored name has to pass too, even when only the description
        // changes. This is why the check comes after the read.
        VELMORA_CHECK(to_sql_result(core::validate_required_text("custom_object_type.display_name", display_name, 128)));
        const std::string& description = input.description ? *input.description : stored->description;
        std::string fields_json = stored->fields_json;  // written back unread when no list is given
        // A new list replaces the old one as a whole. Existing records are not touched here; their
        // values are checked against the new definitions when an update next supplies values.
        if (input.fields) {
            VELMORA_CHECK(to_sql_result(core::check_field_definitions(*input.fields)));
            fields_json = core::custom_field_definitions_to_json(*input.fields);
        }
        // Must come before the UPDATE, which adds 1 in SQL. At 2147483647 the next version would
        // no longer fit the 32-bit column reader.
        VELMORA_CHECK(check_counter_can_rise<std::int32_t>(stored->version, "version"));
        const Timestamp now = Timestamp::now();
        // The version in the WHERE clause makes the write depend on the row still being the one
        // that was read. With version 3 stored, the row becomes version 4 only if it is still at
        // 3.
        VELMORA_TRY(const std::int64_t changed,
                    run_with(c, R"(UPDATE custom_object_types SET display_name = ?, description = ?, fields_json = ?, updated_at = ?, version = version + 1
                                 WHERE id = ? AND version = ?)",
                             display_name, description, fields_json, now, id_text,
                             static_cast<std::int64_t>(stored->version)));
        // The row was found above, so zero changed rows means that its version no longer matches
        // or that it is gone.
        if (changed == 0) {
            return unexpected_error(CommerceError::version_conflict(std::string(kType), id_text, stored->version));
        }
        // Reads the row back, so the caller gets the raised version and the definitions as parsed
        // from the stored text.
        return require_row(find_custom_object_type(c, kTypeById, id_text));
    });
}

Result<std::vector<CustomObjectType>> CustomObjectRepository::list_types(
    const core::CustomObjectTypeFilter& filter) const {
    std::string sql(
        R"(SELECT id, handle, display_name, description, fields_json, created_at, updated_at, version FROM custom_object_types)");
    SqlParams params;
    if (filter.search) {
        // A search of nothing but blanks counts as no search and lists all types.
        const std::string_view search = core::trim(*filter.search);
        if (!search.empty()) {
            // Not escaped: "%" and "_" keep their LIKE meaning.
            VELMORA_TRY(const std::string pattern, like_pattern("search", search, LikeText::Wildcards));
            // The two conditions need no brackets while they stand alone; a further AND condition
            // would need them, since AND binds tighter than OR. The pattern is added twice, once
            // per placeholder.
            sql += " WHERE handle LIKE ? OR display_name LIKE ?";
            params.emplace_back(pattern);
            params.emplace_back(pattern);
        }
    }
    // Handles are refused as duplicates on creation, so this order has no ties and pages do not
    // overlap while the table is unchanged. A limit of 50 with offset 100 returns the 101st to the
    // 150th type.
    sql += " ORDER BY handle ASC LIMIT ? OFFSET ?";
    params.emplace_back(static_cast<std::int64_t>(list_limit(filter.limit)));
    params.emplace_back(static_cast<std::int64_t>(filter.offset.value_or(0)));
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<CustomObjectType>> {
        return c.query_map(sql, params, map_custom_object_type_row);
    });
}

Result<void> CustomObjectRepository::delete_type(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // The type's records go with it through ON DELETE CASCADE.
        VELMORA_TRY(const std::int64_t deleted, run_with(c, R"(DELETE FROM custom_object_types WHERE id = ?)", id));
        // Deleting an unknown id is an error, not a silent success.
        if (deleted == 0) return std::unexpected(SqliteFailure::no_rows());
        return {};
    });
}

// ---- Records ---------------------------------------------------------------------------------

Result<CustomObject> CustomObjectRepository::create_object(const core::CreateCustomObject& input) const {
    // Only presence and length are checked here; whether the type exists is decided by the look-up
    // below.
    VELMORA_CHECK(core::validate_required_text("custom_object.type_handle", input.type_handle, 100));
    if (input.handle) VELMORA_CHECK(core::validate_sku(*input.handle));
    VELMORA_CHECK(core::check_owner_pair(input.owner_type, input.owner_id));
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<CustomObject> {
        // Read inside the write callback, so the values are checked against the definitions as
        // they stand when the record is inserted. An unknown handle fails the operation.
        VELMORA_TRY(const CustomObjectType type,
                    require_row(find_custom_object_type(c, kTypeByHandle, input.type_handle)));
        VELMORA_CHECK(to_sql_result(core::validate_custom_object_values(type.fields, input.values)));
        // Records without a handle skip this check, so a type can hold many of them. The count is
        // limited to the type, which lets two types each have a record with the same handle.
        if (input.handle) {
            VELMORA_TRY(const std::int64_t taken,
                        count_of(c, R"(SELECT COUNT(*) FROM custom_object_records WHERE type_id = ? AND handle = ?)",
                                 {type.id.to_string(), *input.handle}));
            if (taken > 0) return unexpected_error(record_handle_taken(type.handle, *input.handle));
        }
        // The type's handle is filled in from the type just read, because the record is returned
        // without going through the join.
        CustomObject o{.id = Uuid::new_v4(),
                       .type_id = type.id,
                       .type_handle = type.handle,
                       .handle = input.handle,
                       .owner_type = input.owner_type,
                       .owner_id = input.owner_id,
                       .values = sorted_values(input.values),
                       .created_at = Timestamp::now(),
                       .version = 1};
        o.updated_at = o.created_at;
        // The type's handle has no column in this table; reads get it from the join on type_id.
        VELMORA_CHECK(run_with(
            c, R"(INSERT INTO custom_object_records (id, type_id, handle, owner_type, owner_id, values_json, created_at, updated_at, version)
                 VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1))",
            o.id, o.type_id, o.handle, o.owner_type, o.owner_id, write_values_json(o.values), o.created_at,
            o.updated_at));
        return o;
    });
}

Result<std::optional<CustomObject>> CustomObjectRepository::get_object(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return find_record(c, id); });
}

Result<std::optional<CustomObject>> CustomObjectRepository::get_object_by_handle(const std::string& type_handle,
                                                                                 const std::string& handle) const {
    return plain_read(pool_, [&](Connection& c) {
        // The arguments follow the placeholder order, type first and record second. Both are
        // compared as given, whereas list_objects trims them.
        return first_row_with(c, kRecordByHandle, map_custom_object_row, type_handle, handle);
    });
}

// Merges the given fields into the stored record and writes it back under a version check. An
// absent field keeps its stored value, so a handle or owner can be replaced here but not reset to
// NULL.
Result<CustomObject> CustomObjectRepository::update_object(const Uuid& id, const core::UpdateCustomObject& input) const {
    if (input.handle) VELMORA_CHECK(core::validate_sku(*input.handle));
    VELMORA_CHECK(core::check_owner_pair(input.owner_type, input.owner_id));
    const std::string id_text = id.to_string();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<CustomObject> {
        struct Stored {
            std::string type_id, type_handle;
            std::optional<std::string> handle, owner_type, owner_id;
            std::string values_json;
            std::int32_t version = 1;
        };
        // This row is read by position, not by name, so the order of the selected columns must
        // match the indexes 0 to 6 below.
        VELMORA_TRY(const std::optional<Stored> stored,
                    first_row_with(
                        c,
                        "SELECT r.type_id, t.handle AS type_handle, r.handle, r.owner_type, r.owner_id, r.values_json, "
                        "r.version FROM custom_object_records r JOIN custom_object_types t ON t.id = r.type_id "
                        "WHERE r.id = ?",
                        [](const Statement& row) -> SqlResult<Stored> {
                            Stored s;
                            VELMORA_TRY(s.type_id, row.get_text(0));
                            VELMORA_TRY(s.type_handle, row.get_text(1));
                            VELMORA_TRY(s.handle, row.get_optional_text(2));
                            VELMORA_TRY(s.owner_type, row.get_optional_text(3));
                            VELMORA_TRY(s.owner_id, row.get_optional_text(4));
                            VELMORA_TRY(s.values_json, row.get_text(5));
                            VELMORA_TRY(s.version, read_int32_column(row, 6));
                            return s;
                        },
                        id_text));
        if (!stored) return std::unexpected(SqliteFailure::no_rows());
        // Loaded on each update, although its definitions are used only when new values are given.
        VELMORA_TRY(const CustomObjectType type, require_row(find_custom_object_type(c, kTypeById, stored->type_id)));
        const std::optional<std::string>& handle = input.handle ? input.handle : stored->handle;
        // Counts only when the handle really changes. Stored "a" with input "a" skips the query,
        // while a stored NULL with input "a" runs it; the id condition leaves this record out of
        // the count.
        if (handle && (!stored->handle || *handle != *stored->handle)) {
            VELMORA_TRY(const std::int64_t taken,
                        count_of(c,
                                 R"(SELECT COUNT(*) FROM custom_object_records WHERE type_id = ? AND handle = ? AND id != ?)",
                                 {stored->type_id, *handle, id_text}));
            if (taken > 0) return unexpected_error(record_handle_taken(stored->type_handle, *handle));
        }
        const std::optional<std::string>& owner_type = input.owner_type ? input.owner_type : stored->owner_type;
        const std::optional<std::string>& owner_id = input.owner_id ? input.owner_id : stored->owner_id;
        // The earlier check saw only the input. This one covers the pair that will be stored,
        // where each half may come from the input or from the row.
        VELMORA_CHECK(to_sql_result(core::check_owner_pair(owner_type, owner_id)));
        std::string values_json = stored->values_json;  // kept byte for byte when no values are given
        if (input.values) {
            VELMORA_CHECK(to_sql_result(core::validate_custom_object_values(type.fields, *input.values)));
            // The given values replace the stored object as a whole: a key missing from the input
            // is gone afterwards, not kept.
            values_json = write_values_json(sorted_values(*input.values));
        }
        // Same limit as for types: the SQL below adds 1, so a version at its 32-bit maximum is
        // refused first.
        VELMORA_CHECK(check_counter_can_rise<std::int32_t>(stored->version, "version"));
        const Timestamp now = Timestamp::now();
        VELMORA_TRY(const std::int64_t changed,
                    run_with(c, R"(UPDATE custom_object_records
                                 SET handle = ?, owner_type = ?, owner_id = ?, values_json = ?, updated_at = ?, version = version + 1
                                 WHERE id = ? AND version = ?)",
                             handle, owner_type, owner_id, values_json, now, id_text,
                             static_cast<std::int64_t>(stored->version)));
        // As in update_type, a row that was read but not changed is reported as a version
        // conflict, along with the version this update expected.
        if (changed == 0) {
            return unexpected_error(CommerceError::version_conflict(std::string(kRecord), id_text, stored->version));
        }
        // Reads through the join, so the result carries the type's handle and the new version.
        return require_row(find_record(c, id));
    });
}

Result<std::vector<CustomObject>> CustomObjectRepository::list_objects(const core::CustomObjectFilter& filter) const {
    VELMORA_CHECK(core::check_owner_pair(filter.owner_type, filter.owner_id));
    std::string sql(kRecordQuery);
    // Holds views only of string literals, which live as long as the program. Each condition is
    // added together with its parameters, because the placeholders are filled by position.
    std::vector<std::string_view> conditions;
    SqlParams params;
    if (filter.type_handle) {
        // A blank type handle is treated as no filter, and so is a blank record handle below.
        if (const std::string_view t = core::trim(*filter.type_handle); !t.empty()) {
            conditions.push_back("t.handle = ?");
            params.emplace_back(std::string(t));
        }
    }
    if (filter.handle) {
        if (const std::string_view h = core::trim(*filter.handle); !h.empty()) {
            conditions.push_back("r.handle = ?");
            params.emplace_back(std::string(h));
        }
    }
    if (filter.owner_type && filter.owner_id) {
        conditions.push_back("r.owner_type = ? AND r.owner_id = ?");
        params.emplace_back(*filter.owner_type);
        params.emplace_back(*filter.owner_id);
    }
    // The first condition opens the WHERE clause and later ones join with AND. A filter with type
    // and owner gives WHERE t.handle = ? AND r.owner_type = ? AND r.owner_id = ?, with the
    // parameters in that order, then limit and offset.
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        sql += i == 0 ? " WHERE " : " AND ";
        sql += conditions[i];
    }
    // Newest first. Records with the same created_at have no fixed order between them, as the
    // clause names no second key.
    sql += " ORDER BY r.created_at DESC LIMIT ? OFFSET ?";
    params.emplace_back(static_cast<std::int64_t>(list_limit(filter.limit)));
    params.emplace_back(static_cast<std::int64_t>(filter.offset.value_or(0)));
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<CustomObject>> {
        return c.query_map(sql, params, map_custom_object_row);
    });
}

Result<void> CustomObjectRepository::delete_object(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        VELMORA_TRY(const std::int64_t deleted, run_with(c, R"(DELETE FROM custom_object_records WHERE id = ?)", id));
        // As with types, an id that matches no row fails the operation.
        if (deleted == 0) return std::unexpected(SqliteFailure::no_rows());
        return {};
    });
}

}  // namespace velmora::db
