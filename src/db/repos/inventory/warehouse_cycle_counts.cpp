// The cycle-count operations of the warehouse repository over the tables of migration 062,
// and the completion that corrects location stock through the stock routines of warehouse.cpp.
// The SQL of each operation sits beside the function that runs it.
#include <algorithm>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "db/repos/inventory/warehouse.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::CycleCount;
using core::CycleCountLine;
using core::CycleCountStatus;
using core::Timestamp;
using core::Uuid;
using primitives::Decimal;

namespace {

// Row labels passed to the column readers and parsers for stored-value failures. They are
// singular, unlike the SQL tables cycle_counts and cycle_count_lines, so they must not be pasted
// into a statement.
constexpr std::string_view kCountTable = "cycle_count";
constexpr std::string_view kLineTable = "cycle_count_line";

// Used by record_cycle_counts, whose other updates touch only line rows. Transitions and
// completion set updated_at in their own statements.
constexpr std::string_view kTouchCount = R"(UPDATE cycle_counts SET updated_at = ?1 WHERE id = ?2)";

// Counted minus expected, at the larger scale of the two; two non-negative quantities cannot
// leave the decimal range, stored ones that do fail the operation.
SqlResult<Decimal> variance_of(const Decimal& counted, const Decimal& expected) {
    // The sign decides the direction of the stock correction: counted 8 against expected 10 gives
    // -2 and takes stock away, counted 12 gives 2 and adds it.
    auto v = counted.checked_sub(expected);
    if (!v) return unexpected_error(CommerceError::database("cycle_count_line.variance: decimal overflow"));
    return *v;
}

// Runs inside the transaction that has just written the count, so it sees those uncommitted
// changes. The caller has already inserted or found the row, so its absence is a database error
// with the caller's text, not NotFound.
SqlResult<CycleCount> reread(Connection& conn, const Uuid& id, const char* missing) {
    VELMORA_TRY(std::optional<CycleCount> count, load_cycle_count(conn, id));
    if (!count) return unexpected_error(CommerceError::database(missing));
    return std::move(*count);
}

// Turns an unknown id into NotFound at the start of a write. The count comes with its lines, which
// recording searches and completion walks.
SqlResult<CycleCount> require_count(Connection& conn, const Uuid& id) {
    VELMORA_TRY(std::optional<CycleCount> count, load_cycle_count(conn, id));
    if (!count) return unexpected_error(CommerceError::not_found());
    return std::move(*count);
}

std::string status_text(CycleCountStatus s) { return std::string(core::cycle_count_status_text(s)); }

// The location stock of one counted line moved by its non-zero variance, and its movement.
SqlResult<void> apply_variance(Connection& conn, const CycleCount& count, const CycleCountLine& line,
                               const Decimal& variance, Timestamp now) {
    // Reached only for a non-zero variance, so a count without a location can still complete when
    // every line matches its expected quantity. The first line that differs fails the whole
    // completion.
    if (!count.location_id) {
        return unexpected_error(
            CommerceError::validation("cycle count has no location_id; cannot apply variance adjustments"));
    }
    const std::int32_t location = *count.location_id;
    // The lookup and the write below must use the same key text, where a line without a lot has
    // the empty key, or they would address different stock rows.
    const std::string key = core::lot_key(line.lot_id);
    // Shared by both branches below. Returning it fails the completion, which also undoes the
    // corrections of the lines before this one.
    auto negative = [&line] {
        return unexpected_error(CommerceError::validation("cycle count adjustment for sku " + line.sku +
                                                          " would result in negative inventory"));
    };
    VELMORA_TRY(std::optional<StockRowTexts> row, find_location_stock(conn, location, line.sku, key));
    if (row) {
        VELMORA_TRY(Decimal on_hand, parse_stock_quantity(row->quantity_on_hand, "quantity_on_hand"));
        // The variance is added to the stock as it is now: 7 on hand with variance -2 becomes 5,
        // while 1 on hand would become -1 and is refused. A sum of exactly zero is accepted and
        // the row stays.
        VELMORA_TRY(Decimal sum, location_stock_sum(on_hand, variance));
        if (sum.is_negative()) return negative();
        VELMORA_CHECK(set_location_stock(conn, location, line.sku, key, sum, now));
    } else {
        // No row counts as nothing on hand, so the variance itself becomes the new quantity: 3
        // creates a row holding 3, and -3 has nothing to be taken from.
        if (variance.is_negative()) return negative();
        VELMORA_CHECK(insert_location_stock(conn, location, line.sku, key, variance, now));
    }
    // The location is always the destination and the quantity keeps its sign, so a shortage of 2
    // is recorded as -2 to this location, not as 2 from it. reference_id ties the movement back to
    // the count.
    return insert_stock_movement(conn, core::StockMovement{.id = Uuid::new_v4(),
                                                           .movement_type = core::MovementType::CycleCount,
                                                           .from_location_id = std::nullopt,
                                                           .to_location_id = location,
                                                           .sku = line.sku,
                                                           .lot_id = line.lot_id,
                                                           .quantity = variance,
                                                           .reference_type = std::string("cycle_count"),
                                                           .reference_id = count.id,
                                                           .reason = std::string("Cycle count variance"),
                                                           .performed_by = count.counted_by,
                                                           .created_at = now});
}

}  // namespace

// ---- Row readers and loading ---------------------------------------------------------------

SqlResult<CycleCount> map_cycle_count_row(const Statement& row) {
    // The first column that is missing its expected form ends the read with that failure, so a
    // partly filled count is never returned.
    CycleCount c;
    VELMORA_TRY(c.id, uuid_named(row, kCountTable, "id"));
    VELMORA_TRY(c.warehouse_id, int32_named(row, "warehouse_id"));
    VELMORA_TRY(c.location_id, optional_int32_named(row, "location_id"));
    // Kept as text first, because the stored value is handed to require_variant next to the parse
    // result.
    VELMORA_TRY(std::string status, text_named(row, "status"));
    VELMORA_TRY(c.status, require_variant(core::parse_cycle_count_status(status), core::kCycleCountStatusTypeName,
                                          kCountTable, "status", status));
    VELMORA_TRY(c.scheduled_date, optional_datetime_named(row, kCountTable, "scheduled_date"));
    VELMORA_TRY(c.counted_by, optional_text_named(row, "counted_by"));
    VELMORA_TRY(c.created_at, datetime_named(row, kCountTable, "created_at"));
    VELMORA_TRY(c.updated_at, datetime_named(row, kCountTable, "updated_at"));
    VELMORA_TRY(c.completed_at, optional_datetime_named(row, kCountTable, "completed_at"));
    return c;
}

SqlResult<CycleCountLine> map_cycle_count_line_row(const Statement& row) {
    CycleCountLine l;
    // The empty lot key is the line without a lot.
    VELMORA_TRY(std::string lot, text_named(row, "lot_id"));
    // An empty key leaves l.lot_id unset, which is what lets record_cycle_counts match an entry
    // that names no lot by plain comparison.
    if (!lot.empty()) {
        VELMORA_TRY(l.lot_id, parse_uuid_column(lot, kLineTable, "lot_id"));
    }
    VELMORA_TRY(l.id, uuid_named(row, kLineTable, "id"));
    VELMORA_TRY(l.cycle_count_id, uuid_named(row, kLineTable, "cycle_count_id"));
    VELMORA_TRY(l.sku, text_named(row, "sku"));
    VELMORA_TRY(l.expected_quantity, decimal_named(row, kLineTable, "expected_quantity"));
    // Unset means not yet counted and is distinct from a recorded zero: completion refuses the
    // first, while a zero yields a variance of minus the expected quantity.
    VELMORA_TRY(l.counted_quantity, optional_decimal_named(row, kLineTable, "counted_quantity"));
    VELMORA_TRY(l.variance, optional_decimal_named(row, kLineTable, "variance"));
    return l;
}

// Reads the count first and its lines with a second statement on the same connection, so inside a
// write both reflect what that transaction has done so far.
SqlResult<std::optional<CycleCount>> load_cycle_count(Connection& conn, const Uuid& id) {
    static constexpr std::string_view kCount = R"(SELECT * FROM cycle_counts WHERE id = ?1)";
    static constexpr std::string_view kLines =
        R"(SELECT * FROM cycle_count_lines WHERE cycle_count_id = ?1 ORDER BY sku, lot_id)";
    VELMORA_TRY(std::optional<CycleCount> count, first_row_with(conn, kCount, map_cycle_count_row, id));
    // No row is a success holding nothing. Each caller decides what that means: get_cycle_count
    // passes it on, require_count answers NotFound and reread a database error.
    if (!count) return count;
    VELMORA_TRY(count->lines, rows_with(conn, kLines, map_cycle_count_line_row, id));
    return count;
}

// ---- Operations ----------------------------------------------------------------------------------

core::Result<CycleCount> WarehouseRepository::create_cycle_count(const core::CreateCycleCount& input) const {
    // ?7 is bound once and used twice, so created_at and updated_at start out equal.
    static constexpr std::string_view kInsertCount = R"(
        INSERT INTO cycle_counts (id, warehouse_id, location_id, status, scheduled_date, counted_by, created_at, updated_at)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7))";
    static constexpr std::string_view kInsertLine = R"(
        INSERT INTO cycle_count_lines (id, cycle_count_id, sku, lot_id, expected_quantity)
        VALUES (?1, ?2, ?3, ?4, ?5))";
    // Checked before the transaction starts, so refused input never takes the write lock.
    if (auto ok = core::validate_create_cycle_count(input); !ok) return std::unexpected(std::move(ok.error()));
    // The id and the time are fixed outside the lambda, so a retried attempt writes the same count
    // again. The line ids are drawn inside it and differ between attempts, which is harmless
    // because a failed attempt leaves no rows.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    // The count and its lines land together or not at all: a repeated (SKU, lot) leaves no
    // half-made count behind.
    return write_transaction(pool_, [&](Connection& conn) -> SqlResult<CycleCount> {
        VELMORA_CHECK(run_with(conn, kInsertCount, id, input.warehouse_id, input.location_id,
                               core::cycle_count_status_text(CycleCountStatus::Draft), input.scheduled_date,
                               input.counted_by, now));
        // A missing lot is stored as the empty key and not as NULL. SQLite treats NULLs as
        // distinct in a unique index, so two lines of one SKU without a lot would otherwise not
        // collide.
        for (const core::CreateCycleCountLine& line : input.lines) {
            VELMORA_CHECK(run_with(conn, kInsertLine, Uuid::new_v4(), id, line.sku, core::lot_key(line.lot_id),
                                   line.expected_quantity));
        }
        return reread(conn, id, "Failed to retrieve created cycle count");
    });
}

core::Result<std::optional<CycleCount>> WarehouseRepository::get_cycle_count(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& conn) { return load_cycle_count(conn, id); });
}

core::Result<std::vector<CycleCount>> WarehouseRepository::list_cycle_counts(
    const core::CycleCountFilter& filter) const {
    // Lines of at most this many counts per statement.
    static constexpr std::size_t kChunk = 500;
    // The constant condition lets each filter append its own AND. The placeholders are positional,
    // so every value must be pushed in the order its question mark appears in the text.
    std::string sql = "SELECT * FROM cycle_counts WHERE 1=1";
    SqlParams params;
    if (filter.warehouse_id) {
        sql += " AND warehouse_id = ?";
        params.emplace_back(static_cast<std::int64_t>(*filter.warehouse_id));
    }
    if (filter.location_id) {
        sql += " AND location_id = ?";
        params.emplace_back(static_cast<std::int64_t>(*filter.location_id));
    }
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(status_text(*filter.status));
    }
    if (filter.cursor) {
        // Continues strictly after the cursor in the descending order below. For a cursor at 10:00
        // with id b, it takes everything before 10:00 and, of the counts at exactly 10:00, those
        // with an id below b. The time fills two placeholders and is therefore pushed twice.
        sql += " AND (created_at < ? OR (created_at = ? AND id < ?))";
        params.emplace_back(filter.cursor->first);
        params.emplace_back(filter.cursor->first);
        params.emplace_back(filter.cursor->second);
    }
    // Must stay in step with the cursor condition. The id breaks ties, so counts created at the
    // same moment are neither repeated nor skipped between pages.
    sql += " ORDER BY created_at DESC, id DESC";
    // The cursor already marks where the page starts; an offset on top of it would skip further
    // rows, so it is dropped.
    append_pagination(sql, filter.limit, filter.cursor ? std::nullopt : filter.offset);

    return plain_read(pool_, [&](Connection& conn) -> SqlResult<std::vector<CycleCount>> {
        VELMORA_TRY(std::vector<CycleCount> counts, conn.query_map(sql, params, map_cycle_count_row));
        if (counts.empty()) return counts;
        std::vector<Uuid> ids;
        ids.reserve(counts.size());
        for (const CycleCount& c : counts) ids.push_back(c.id);
        // One statement per chunk of counts, grouped in memory; each count's lines come
        // ordered from the database.
        std::unordered_map<Uuid, std::vector<CycleCountLine>> groups(counts.size());
        // 1200 counts take three statements, starting at 0, 500 and 1000 with 500, 500 and 200
        // ids. The number of placeholders and the length of the subspan both come from n and must
        // agree.
        for (std::size_t start = 0; start < ids.size(); start += kChunk) {
            const std::size_t n = std::min(kChunk, ids.size() - start);
            const std::string lines_sql = "SELECT * FROM cycle_count_lines WHERE cycle_count_id IN (" +
                                          sql_placeholders(n) + ") ORDER BY sku, lot_id";
            const SqlParams chunk = uuids_to_sql_params(std::span<const Uuid>(ids).subspan(start, n));
            VELMORA_TRY(std::vector<CycleCountLine> lines, conn.query_map(lines_sql, chunk, map_cycle_count_line_row));
            // Each id belongs to one chunk, so a count's lines all come from one statement, and
            // appending them keeps their order by SKU and lot.
            for (CycleCountLine& l : lines) groups[l.cycle_count_id].push_back(std::move(l));
        }
        // Walks the counts and not the map, which has no order, so the page stays newest first. A
        // count without a group keeps its empty lines.
        for (CycleCount& c : counts) {
            if (auto it = groups.find(c.id); it != groups.end()) {
                c.lines = std::move(it->second);
                groups.erase(it);
            }
        }
        return counts;
    });
}

core::Result<CycleCount> WarehouseRepository::transition_cycle_count(const Uuid& id, CycleCountStatus target) const {
    // ?3 chooses whether completed_at takes the new time or keeps its stored value.
    static constexpr std::string_view kUpdate = R"(
        UPDATE cycle_counts SET status = ?1, updated_at = ?2,
            completed_at = CASE WHEN ?3 THEN ?2 ELSE completed_at END
        WHERE id = ?4)";
    // The status check and the change share one transaction.
    return immediate_write(pool_, [&](Connection& conn) -> SqlResult<CycleCount> {
        VELMORA_TRY(CycleCount count, require_count(conn, id));
        // The allowed steps are decided by the core function from the status just read. Cancelling
        // a completed count, for example, is refused here before anything is written.
        if (!core::is_allowed_cycle_count_transition(count.status, target)) {
            return unexpected_error(CommerceError::validation("cannot transition cycle count from " +
                                                              status_text(count.status) + " to " +
                                                              status_text(target)));
        }
        // Start and cancel never set completed_at.
        VELMORA_CHECK(run_with(conn, kUpdate, status_text(target), Timestamp::now(), false, id));
        return reread(conn, id, "Failed to retrieve updated cycle count");
    });
}

core::Result<CycleCount> WarehouseRepository::start_cycle_count(const Uuid& id) const {
    // Changes the status only. Counts can be recorded from then on, since record_cycle_counts
    // insists on in_progress.
    return transition_cycle_count(id, CycleCountStatus::InProgress);
}

core::Result<CycleCount> WarehouseRepository::record_cycle_counts(
    const Uuid& id, const std::vector<core::RecordCycleCountLine>& counts) const {
    // Finds the line by count, SKU and lot key, so the lot must be bound as the key text, empty
    // for none, exactly as create_cycle_count stored it.
    static constexpr std::string_view kRecord = R"(
        UPDATE cycle_count_lines SET counted_quantity = ?1, variance = ?2
        WHERE cycle_count_id = ?3 AND sku = ?4 AND lot_id = ?5)";
    if (auto ok = core::validate_recorded_counts(counts); !ok) return std::unexpected(std::move(ok.error()));
    // The status is checked in the write transaction that records the entries, as completion
    // checks it in its own: a count completed or cancelled in between is refused, never
    // recorded after its completion applied other counts. An entry without a line still ends
    // the call with the entries before it recorded: they commit, and the refusal comes after.
    auto recorded = write_transaction(pool_, [&](Connection& conn) -> SqlResult<core::Result<CycleCount>> {
        VELMORA_TRY(CycleCount count, require_count(conn, id));
        // Returned as the outer error, unlike the refusal of an unknown line below, so the
        // transaction ends without recording anything.
        if (count.status != CycleCountStatus::InProgress) {
            return unexpected_error(CommerceError::validation(
                "counts can only be recorded on an in_progress cycle count (status: " + status_text(count.status) +
                ")"));
        }
        const Timestamp now = Timestamp::now();
        for (const core::RecordCycleCountLine& entry : counts) {
            const std::string lot = core::lot_key(entry.lot_id);
            // The loaded lines are searched first because the expected quantity is needed for the
            // variance, and because an UPDATE that matches no row succeeds silently and would hide
            // the unknown entry.
            const CycleCountLine* line = nullptr;
            for (const CycleCountLine& l : count.lines) {
                if (l.sku == entry.sku && l.lot_id == entry.lot_id) {
                    line = &l;
                    break;
                }
            }
            if (line == nullptr) {
                // The refusal is wrapped as the lambda's success value, which makes the
                // transaction commit. With entries A, B and C where B has no line, A stays
                // recorded, B is reported and C is never tried.
                return core::Result<CycleCount>(std::unexpected(CommerceError::validation(
                    "cycle count has no line for sku " + entry.sku + " (lot: " + lot + ")")));
            }
            VELMORA_TRY(Decimal variance, variance_of(entry.counted_quantity, line->expected_quantity));
            // A later entry for the same line overwrites the earlier one: with 10 expected,
            // entries of 8 and then 9 leave 9 counted and a variance of -1.
            VELMORA_CHECK(run_with(conn, kRecord, entry.counted_quantity, variance, id, entry.sku, lot));
        }
        VELMORA_CHECK(run_with(conn, kTouchCount, now, id));
        VELMORA_TRY(CycleCount updated, reread(conn, id, "Failed to retrieve updated cycle count"));
        return core::Result<CycleCount>(std::move(updated));
    });
    // An outer error means the transaction itself failed and nothing was recorded. The inner
    // result returned after it may still be a refusal, but one whose earlier entries are
    // committed.
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    return std::move(*recorded);
}

core::Result<CycleCount> WarehouseRepository::complete_cycle_count(const Uuid& id) const {
    static constexpr std::string_view kSetVariance = R"(UPDATE cycle_count_lines SET variance = ?1 WHERE id = ?2)";
    static constexpr std::string_view kComplete =
        R"(UPDATE cycle_counts SET status = ?1, updated_at = ?2, completed_at = ?2 WHERE id = ?3)";
    return write_transaction(pool_, [&](Connection& conn) -> SqlResult<CycleCount> {
        VELMORA_TRY(CycleCount count, require_count(conn, id));
        // Also keeps a count from being completed twice, which would apply its variances to the
        // stock a second time.
        if (count.status != CycleCountStatus::InProgress) {
            return unexpected_error(
                CommerceError::validation("cannot complete cycle count in status " + status_text(count.status)));
        }
        const Timestamp now = Timestamp::now();
        for (const CycleCountLine& line : count.lines) {
            // Lines are checked as they are reached, so earlier ones may already have moved stock.
            // The error rolls those changes back with the rest.
            if (!line.counted_quantity) {
                return unexpected_error(CommerceError::validation("cycle count line for sku " + line.sku +
                                                                  " has no recorded count"));
            }
            // Worked out afresh from the two stored quantities; the variance saved while recording
            // is not relied on but overwritten, also when it is zero.
            VELMORA_TRY(Decimal variance, variance_of(*line.counted_quantity, line.expected_quantity));
            VELMORA_CHECK(run_with(conn, kSetVariance, variance, line.id));
            // The correction is relative: stock that changed since the count was made keeps
            // that change.
            if (variance.is_zero()) continue;
            // With 10 expected and 8 counted, a location that has since grown to 15 ends at 13,
            // not at 8.
            VELMORA_CHECK(apply_variance(conn, count, line, variance, now));
        }
        // Shares its timestamp with the movements and stock changes above, and commits with them,
        // so a completed status implies that the corrections were applied.
        VELMORA_CHECK(run_with(conn, kComplete, status_text(CycleCountStatus::Completed), now, id));
        return reread(conn, id, "Failed to retrieve completed cycle count");
    });
}

// Leaves the lines and any quantities already recorded on them as they are; only the status and
// updated_at are written.
core::Result<CycleCount> WarehouseRepository::cancel_cycle_count(const Uuid& id) const {
    return transition_cycle_count(id, CycleCountStatus::Cancelled);
}

}  // namespace velmora::db
