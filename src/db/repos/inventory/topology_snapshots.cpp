// The topology snapshot repository; the SQL of each operation sits beside the function that
// runs it.
#include "db/repos/inventory/topology_snapshots.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::TopologySnapshot;
using core::Uuid;

namespace {

// Keeps graded counts of channels, warehouses, products and open orders, one table row per
// capture. Capturing derives the grade, serialises the signals, inserts the row and reads it back
// in the same write. Every read, whether by id, newest or filtered list, passes through one row
// reader, which turns the stored grade word and JSON text back into typed values. No operation
// updates a stored row.
constexpr std::string_view kTable = "topology_snapshot";
constexpr std::string_view kById = R"(SELECT * FROM topology_snapshots WHERE id = ?1)";

}  // namespace

// The order of the reads decides which error is reported when several columns are bad. The signals
// text is fetched first, but parsed as JSON only after the counts and the grade have been
// accepted.
SqlResult<TopologySnapshot> map_topology_snapshot_row(const Statement& row) {
    TopologySnapshot s;
    VELMORA_TRY(std::string signals, text_named(row, "signals"));
    VELMORA_TRY(s.id, uuid_named(row, kTable, "id"));
    VELMORA_TRY(s.channels_total, int64_named(row, "channels_total"));
    VELMORA_TRY(s.channels_active, int64_named(row, "channels_active"));
    VELMORA_TRY(s.warehouses_total, int64_named(row, "warehouses_total"));
    VELMORA_TRY(s.products_total, int64_named(row, "products_total"));
    VELMORA_TRY(s.open_orders, int64_named(row, "open_orders"));
    VELMORA_TRY(std::string health, text_named(row, "health"));
    // The word is passed twice: once parsed, and once as raw text for the error message if no
    // grade matches it. An unknown word fails the whole row instead of falling back to some grade.
    VELMORA_TRY(s.health, require_variant(core::parse_health_grade(health), core::kHealthGradeTypeName, kTable,
                                          "health", health));
    VELMORA_TRY(s.signals, parse_json_value_column(signals, kTable, "signals"));
    VELMORA_TRY(s.captured_at, datetime_named(row, kTable, "captured_at"));
    return s;
}

core::Result<TopologySnapshot> TopologySnapshotRepository::capture_topology_snapshot(
    const core::CaptureTopologySnapshot& input) const {
    static constexpr std::string_view kInsert = R"(
        INSERT INTO topology_snapshots (id, channels_total, channels_active, warehouses_total, products_total,
            open_orders, health, signals, captured_at)
        VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?))";
    // Id, time, grade and JSON text are all ready before the transaction opens, so the write lock
    // covers just the insert and the read-back.
    const Uuid id = Uuid::new_v4();
    const core::Timestamp now = core::Timestamp::now();
    // Only these four counts decide the grade; open_orders is stored but has no influence on it.
    const core::HealthGrade grade = core::derive_health_grade(input.channels_total, input.channels_active,
                                                              input.warehouses_total, input.products_total);
    const std::string signals = core::json::dump(input.signals);
    return immediate_write(pool_, [&](Connection& conn) -> SqlResult<TopologySnapshot> {
        // Values are bound by position, so their order must follow the column list of the insert
        // exactly.
        VELMORA_CHECK(run_with(conn, kInsert, id, input.channels_total, input.channels_active, input.warehouses_total,
                               input.products_total, input.open_orders, core::health_grade_text(grade), signals,
                               now));
        // A lookup may find nothing, but here the row was just inserted; require_row turns an
        // absent row into a failure instead of an empty result.
        return require_row(first_row_with(conn, kById, map_topology_snapshot_row, id));
    });
}

core::Result<std::optional<TopologySnapshot>> TopologySnapshotRepository::get_topology_snapshot(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return first_row_with(c, kById, map_topology_snapshot_row, id); });
}

core::Result<std::optional<TopologySnapshot>> TopologySnapshotRepository::latest_topology_snapshot() const {
    // Rows with an equal captured_at have no second sort key, so either may be returned.
    static constexpr std::string_view kLatest = R"(SELECT * FROM topology_snapshots ORDER BY captured_at DESC LIMIT 1)";
    return plain_read(pool_, [&](Connection& c) { return first_row_with(c, kLatest, map_topology_snapshot_row); });
}

core::Result<std::vector<TopologySnapshot>> TopologySnapshotRepository::list_topology_snapshots(
    const core::TopologySnapshotFilter& filter) const {
    // The always-true condition lets the optional filter be appended with AND. With a grade set,
    // the text becomes "... WHERE 1=1 AND health = ? ORDER BY captured_at DESC" plus the paging.
    std::string sql = "SELECT * FROM topology_snapshots WHERE 1=1";
    SqlParams params;
    if (filter.health) {
        sql += " AND health = ?";
        // Uses the same grade-to-text function as the insert, so the comparison matches what
        // capture stored.
        params.emplace_back(std::string(core::health_grade_text(*filter.health)));
    }
    sql += " ORDER BY captured_at DESC";
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) { return c.query_map(sql, params, map_topology_snapshot_row); });
}

core::Result<void> TopologySnapshotRepository::delete_topology_snapshot(const Uuid& id) const {
    static constexpr std::string_view kDelete = R"(DELETE FROM topology_snapshots WHERE id = ?1)";
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // Only a database error is passed on; the number of deleted rows is not looked at.
        VELMORA_CHECK(run_with(c, kDelete, id));
        return {};
    });
}

}  // namespace velmora::db
