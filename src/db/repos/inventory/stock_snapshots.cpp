// The stock snapshot repository over the tables of migration 055; the SQL of each operation
// sits beside the function that runs it.
#include "db/repos/inventory/stock_snapshots.hpp"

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

using core::CommerceError;
using core::StockSnapshot;
using core::StockSnapshotLine;
using core::Timestamp;
using core::Uuid;
using primitives::Decimal;

namespace {

// Stores counted stock as one header row plus one row per counted line, and reads it back.
// Capturing checks and totals the lines before it touches the database, then inserts header and
// lines and reads them back inside one write transaction. Single lookups and the newest lookup
// both end in read_with_lines, while listing maps headers alone. Deleting runs two statements in
// one transaction, lines before header. The two row readers find columns by name, so "SELECT *"
// serves every query that maps a full row.
constexpr std::string_view kSnapshotTable = "stock_snapshot";
constexpr std::string_view kLineTable = "stock_snapshot_line";

// The snapshot with its lines by the id text; NoRows when there is no such snapshot.
SqlResult<StockSnapshot> read_with_lines(Connection& conn, std::string_view id_text) {
    static constexpr std::string_view kSnapshot = R"(SELECT * FROM stock_snapshots WHERE id = ?)";
    static constexpr std::string_view kLines =
        R"(SELECT * FROM stock_snapshot_lines WHERE stock_snapshot_id = ? ORDER BY sku)";
    const SqlParams params{std::string(id_text)};
    // One parameter list serves both queries, because the header's id and the lines'
    // stock_snapshot_id hold the same text.
    auto snapshot = conn.query_row(kSnapshot, params, map_stock_snapshot_row);
    // The no-rows failure goes up unchanged, so each caller decides what it means: get turns it
    // into none, capture and latest into an error.
    if (!snapshot) return snapshot;
    VELMORA_TRY(snapshot->lines, conn.query_map(kLines, params, map_stock_snapshot_line_row));
    return snapshot;
}

}  // namespace

// Leaves the lines member empty; read_with_lines fills it afterwards. The first column that fails
// to read ends the function, so a half-read snapshot is never returned.
SqlResult<StockSnapshot> map_stock_snapshot_row(const Statement& row) {
    StockSnapshot s;
    VELMORA_TRY(s.id, uuid_named(row, kSnapshotTable, "id"));
    VELMORA_TRY(s.label, optional_text_named(row, "label"));
    VELMORA_TRY(s.total_skus, int64_named(row, "total_skus"));
    VELMORA_TRY(s.total_units, decimal_named(row, kSnapshotTable, "total_units"));
    VELMORA_TRY(s.captured_at, datetime_named(row, kSnapshotTable, "captured_at"));
    return s;
}

SqlResult<StockSnapshotLine> map_stock_snapshot_line_row(const Statement& row) {
    StockSnapshotLine l;
    VELMORA_TRY(l.id, uuid_named(row, kLineTable, "id"));
    VELMORA_TRY(l.stock_snapshot_id, uuid_named(row, kLineTable, "stock_snapshot_id"));
    VELMORA_TRY(l.product_id, uuid_named(row, kLineTable, "product_id"));
    VELMORA_TRY(l.sku, text_named(row, "sku"));
    VELMORA_TRY(l.quantity_on_hand, decimal_named(row, kLineTable, "quantity_on_hand"));
    VELMORA_TRY(l.quantity_available, decimal_named(row, kLineTable, "quantity_available"));
    VELMORA_TRY(l.location, optional_text_named(row, "location"));
    return l;
}

// Works in two stages: plain checks and sums that can refuse the input without a connection, then
// the write. With two lines of 2.5 and 3 on hand, total_skus becomes 2 and total_units 5.5.
core::Result<StockSnapshot> StockSnapshotRepository::capture(const core::CaptureStockSnapshot& input) const {
    static constexpr std::string_view kInsertSnapshot = R"(
        INSERT INTO stock_snapshots (id, label, total_skus, total_units, captured_at) VALUES (?, ?, ?, ?, ?))";
    static constexpr std::string_view kInsertLine = R"(
        INSERT INTO stock_snapshot_lines
            (id, stock_snapshot_id, product_id, sku, quantity_on_hand, quantity_available, location)
        VALUES (?, ?, ?, ?, ?, ?, ?))";

    if (input.lines.empty()) {
        return std::unexpected(CommerceError::validation("a stock snapshot requires at least one line"));
    }
    // Fixed before the first attempt: a retried attempt stores the same snapshot.
    const Uuid id = Uuid::new_v4();
    const Timestamp captured_at = Timestamp::now();
    Decimal total_units;
    for (const core::CaptureStockLine& line : input.lines) {
        // An overflowing sum is refused here as bad input, before anything is written, so no
        // header with a wrong total can be stored.
        auto sum = total_units.checked_add(line.quantity_on_hand);
        if (!sum) return std::unexpected(CommerceError::validation("stock snapshot total_units: decimal overflow"));
        total_units = *sum;
    }
    // Counts lines, not distinct SKUs: one SKU counted at two locations adds 2.
    const auto total_skus = static_cast<std::int64_t>(input.lines.size());
    const std::string id_text = id.to_string();

    // The callback may run more than once, so it only reads what was computed above. The line ids
    // are the exception: they are made inside and differ between attempts, while every attempt's
    // lines point to the same id_text.
    return write_transaction(pool_, [&](Connection& conn) -> SqlResult<StockSnapshot> {
        {
            // The inner block ends the header statement's life before the first line is inserted.
            auto st = conn.prepare_cached(kInsertSnapshot);
            if (!st) return std::unexpected(std::move(st.error()));
            if (auto b = st->bind_many(id_text, input.label, total_skus, total_units, captured_at); !b) {
                return std::unexpected(std::move(b.error()));
            }
            if (auto r = st->run(); !r) return std::unexpected(std::move(r.error()));
        }
        // Lines follow the header because each one refers to it by id. A failure on any line
        // returns an error from the callback, which undoes the header and the earlier lines too.
        for (const core::CaptureStockLine& line : input.lines) {
            auto st = conn.prepare_cached(kInsertLine);
            if (!st) return std::unexpected(std::move(st.error()));
            if (auto b = st->bind_many(Uuid::new_v4(), id_text, line.product_id, line.sku, line.quantity_on_hand,
                                       line.quantity_available, line.location);
                !b) {
                return std::unexpected(std::move(b.error()));
            }
            if (auto r = st->run(); !r) return std::unexpected(std::move(r.error()));
        }
        // Returns what the tables now hold rather than the input, so the lines come back in SKU
        // order and with their new ids. A stored value that cannot be read fails the capture
        // before it commits.
        return read_with_lines(conn, id_text);
    });
}

core::Result<std::optional<StockSnapshot>> StockSnapshotRepository::get(const Uuid& id) const {
    auto conn = get_connection(pool_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return to_optional_result(read_with_lines(conn->get(), id.to_string()));
}

// Finds only the id of the newest row, then loads that snapshot through the same routine as get.
// If two rows share the latest captured_at, SQL does not fix which one is chosen.
core::Result<std::optional<StockSnapshot>> StockSnapshotRepository::latest() const {
    static constexpr std::string_view kLatest = R"(SELECT id FROM stock_snapshots ORDER BY captured_at DESC LIMIT 1)";
    auto conn = get_connection(pool_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto id = conn->get().query_row(kLatest, {}, [](const Statement& row) { return row.get_text(0); });
    if (!id) {
        // No snapshot at all is the one "none"; a failed read is a failure, not an empty table.
        if (id.error().kind() == SqliteFailure::Kind::NoRows) return std::optional<StockSnapshot>();
        return std::unexpected(map_sqlite_error(std::move(id.error())));
    }
    // Here a no-rows failure means the snapshot vanished between the two queries. It is reported
    // as an error, because none is reserved for an empty table.
    auto snapshot = read_with_lines(conn->get(), *id);
    if (!snapshot) return std::unexpected(map_sqlite_error(std::move(snapshot.error())));
    return std::optional<StockSnapshot>(std::move(*snapshot));
}

core::Result<std::vector<StockSnapshot>> StockSnapshotRepository::list(std::optional<std::uint32_t> limit,
                                                                       std::optional<std::uint32_t> offset) const {
    std::string sql = "SELECT * FROM stock_snapshots ORDER BY captured_at DESC";
    append_pagination(sql, limit, offset);
    // Only the header reader runs, so every returned snapshot has an empty lines member; call get
    // for the lines of one.
    return plain_read(pool_, [&](Connection& c) { return c.query_map(sql, {}, map_stock_snapshot_row); });
}

core::Result<void> StockSnapshotRepository::delete_snapshot(const Uuid& id) const {
    static constexpr std::string_view kDeleteLines = R"(DELETE FROM stock_snapshot_lines WHERE stock_snapshot_id = ?)";
    static constexpr std::string_view kDeleteSnapshot = R"(DELETE FROM stock_snapshots WHERE id = ?)";
    const SqlParams params{id.to_string()};
    return write_transaction(pool_, [&](Connection& conn) -> SqlResult<void> {
        // Lines go first, so at no point does a line refer to a header that is gone. Both
        // statements share the one id parameter, and an error in the second also restores the
        // lines.
        if (auto r = conn.execute(kDeleteLines, params); !r) return std::unexpected(std::move(r.error()));
        if (auto r = conn.execute(kDeleteSnapshot, params); !r) return std::unexpected(std::move(r.error()));
        return {};
    });
}

}  // namespace velmora::db
