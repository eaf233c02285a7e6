// The SQLite store of the activity log, with the SQL of each operation beside it.
#include "db/repos/platform/activity_logs.hpp"

#include <string>
#include <utility>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::ActivityLogEntry;
using core::Result;
using core::Timestamp;
using core::Uuid;

namespace {

// This label goes only to the column readers, as the table name they are given. The statements
// spell out activity_logs themselves, so changing it does not change which table is queried.
constexpr std::string_view kTable = "activity_log";

// The positions are looked up by name, so a SELECT * can be read whatever order the table declares
// its columns in.
struct EntryColumns {
    int id, subject_type, subject_id, action, summary, actor_kind, actor, metadata, created_at;

    explicit EntryColumns(const ColumnLookup& c)
        : id(c.find("id")), subject_type(c.find("subject_type")), subject_id(c.find("subject_id")),
          action(c.find("action")), summary(c.find("summary")), actor_kind(c.find("actor_kind")),
          actor(c.find("actor")), metadata(c.find("metadata")), created_at(c.find("created_at")) {}
};

SqlResult<core::ActorKind> parse_actor_kind_column(std::string_view text) {
    return require_variant(core::parse_actor_kind(text), core::kActorKindName, kTable, "actor_kind", text);
}

SqlResult<ActivityLogEntry> read_entry(const Statement& row, const EntryColumns& c) {
    ActivityLogEntry e;
    // The metadata text is fetched before the other columns but parsed after the actor. The first
    // failure ends the read, so an unreadable metadata column is reported ahead of a bad id, while
    // malformed JSON is reported only when the columns from id to actor have read well.
    VELMORA_TRY(const std::string metadata, text_at(row, c.metadata, "metadata"));
    VELMORA_TRY(e.id, uuid_at(row, c.id, kTable, "id"));
    VELMORA_TRY(e.subject_type, text_at(row, c.subject_type, "subject_type"));
    VELMORA_TRY(e.subject_id, uuid_at(row, c.subject_id, kTable, "subject_id"));
    VELMORA_TRY(e.action, text_at(row, c.action, "action"));
    VELMORA_TRY(e.summary, text_at(row, c.summary, "summary"));
    VELMORA_TRY(e.actor_kind, parse_text_at(row, c.actor_kind, "actor_kind", parse_actor_kind_column));
    VELMORA_TRY(e.actor, optional_text_at(row, c.actor, "actor"));
    VELMORA_TRY(e.metadata, parse_json_value_column(metadata, kTable, "metadata"));
    core::json::normalize(e.metadata, core::json::Keys::sorted);
    VELMORA_TRY(e.created_at, datetime_at(row, c.created_at, kTable, "created_at"));
    return e;
}

// Shared by record and get, so a new entry is returned exactly as a later lookup reads it.
constexpr std::string_view kSelectEntry = R"(SELECT * FROM activity_logs WHERE id = ?)";

}  // namespace

SqlResult<ActivityLogEntry> activity_log_from_row(const Statement& row) {
    return read_entry(row, EntryColumns(ColumnLookup(row)));
}

Result<ActivityLogEntry> ActivityLogRepository::record(const core::CreateActivityLog& in) const {
    // The id and the time are taken outside the transaction body, so a retried attempt inserts the
    // same id and created_at as the first.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    // Normalizing works in place and the input is const, so the keys are sorted on a copy.
    core::json::Value metadata = in.metadata;
    core::json::normalize(metadata, core::json::Keys::sorted);
    const std::string metadata_text = core::json::dump(metadata);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<ActivityLogEntry> {
        VELMORA_CHECK(run_with(c, R"(INSERT INTO activity_logs (id, subject_type, subject_id, action, summary,
             actor_kind, actor, metadata, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?))",
                               id, in.subject_type, in.subject_id, in.action, in.summary,
                               core::actor_kind_text(in.actor_kind), in.actor, metadata_text, now));
        // The row was inserted just above in the same transaction, so finding none here is an
        // error rather than an empty result.
        return require_row(read_first<EntryColumns>(c, kSelectEntry, read_entry, id));
    });
}

Result<std::optional<ActivityLogEntry>> ActivityLogRepository::get(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return read_first<EntryColumns>(c, kSelectEntry, read_entry, id); });
}

Result<std::vector<ActivityLogEntry>> ActivityLogRepository::list(const core::ActivityLogFilter& filter) const {
    // The always-true condition lets each filter append its own AND without knowing whether it is
    // the first. With subject_type and action set, the text ends "WHERE 1=1 AND subject_type = ?
    // AND action = ?" and params holds those two values in that order. Each placeholder must be
    // added together with its value, since they are matched by position.
    std::string sql = "SELECT * FROM activity_logs WHERE 1=1";
    SqlParams params;
    if (filter.subject_type) {
        sql += " AND subject_type = ?";
        params.emplace_back(*filter.subject_type);
    }
    if (filter.subject_id) {
        sql += " AND subject_id = ?";
        params.emplace_back(filter.subject_id->to_string());
    }
    if (filter.action) {
        sql += " AND action = ?";
        params.emplace_back(*filter.action);
    }
    if (filter.actor_kind) {
        sql += " AND actor_kind = ?";
        // The spelling comes from the same function that record stores with, so the filter matches
        // stored rows.
        params.emplace_back(std::string(core::actor_kind_text(*filter.actor_kind)));
    }
    sql += " ORDER BY created_at DESC";
    // SQLite accepts LIMIT and OFFSET only after ORDER BY, so the paging has to be appended last.
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<ActivityLogEntry>> {
        VELMORA_TRY(Statement st, c.prepare_bound(sql, params));
        return read_all<EntryColumns>(st, read_entry);
    });
}

Result<std::vector<ActivityLogEntry>> ActivityLogRepository::history_for_subject(std::string_view subject_type,
                                                                                 const Uuid& subject_id) const {
    return plain_read(pool_, [&](Connection& c) {
        // A subject is identified by its type and id together, so both are matched, bound in the
        // order of the placeholders.
        return read_all<EntryColumns>(
            c, R"(SELECT * FROM activity_logs WHERE subject_type = ? AND subject_id = ? ORDER BY created_at DESC)",
            read_entry, subject_type, subject_id);
    });
}

}  // namespace velmora::db
