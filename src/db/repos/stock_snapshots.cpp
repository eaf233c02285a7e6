// The stock snapshot repository over the tables of migration 055; the SQL of each operation
// sits beside the function that runs it.
#include "db/repos/stock_snapshots.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "db/columns.hpp"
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

// Stores a stock count as one snapshot row plus one row per line, and reads it back as a single
// StockSnapshot. Capture checks the input and adds up the totals before opening a write
// transaction, then inserts the snapshot, its lines, and re-reads both through read_with_lines.
// Get and latest use that same function, so all three return lines in sku order, while list maps
// snapshot rows alone. The two row mappers find columns by name and stop at the first failure.
// Deleting removes the lines before the snapshot.
constexpr std::string_view kSnapshotTable = "stock_snapshot";
constexpr std::string_view kLineTable = "stock_snapshot_line";

// Finds the column by name, then lets the given reader decode it, with table and name passed along
// for its messages. The reader takes the table before the name, the reverse of this function's own
// order; both are string_view, so a swap would still compile.
template <class T>
SqlResult<T> read_named(const Statement& row, std::string_view name,
                        SqlResult<T> (*read)(const Statement&, int, std::string_view, std::string_view),
                        std::string_view table) {
    auto index = row.column_index(name);
    if (!index) return std::unexpected(std::move(index.error()));
    return read(row, *index, table, name);
}

SqlResult<std::string> text_named(const Statement& row, std::string_view name) {
    auto index = row.column_index(name);
    if (!index) return std::unexpected(std::move(index.error()));
    return row.get_text(*index);
}

// Only the value may be absent. A column missing from the result set is still a failure, as in
// text_named.
SqlResult<std::optional<std::string>> optional_text_named(const Statement& row, std::string_view name) {
    auto index = row.column_index(name);
    if (!index) return std::unexpected(std::move(index.error()));
    return row.get_optional_text(*index);
}

// The snapshot with its lines by the id text; NoRows when there is no such snapshot.
SqlResult<StockSnapshot> read_with_lines(Connection& conn, std::string_view id_text) {
    static constexpr std::string_view kSnapshot = R"(SELECT * FROM stock_snapshots WHERE id = ?)";
    static constexpr std::string_view kLines =
        R"(SELECT * FROM stock_snapshot_lines WHERE stock_snapshot_id = ? ORDER BY sku)";
    // The id is the sole parameter of both queries, so one list serves them both.
    const SqlParams params{std::string(id_text)};
    auto snapshot = conn.query_row(kSnapshot, params, map_stock_snapshot_row);
    // The failure goes back unchanged, so callers can still tell NoRows from a real error. Running
    // this query first also means an unknown id never reaches the lines query.
    if (!snapshot) return snapshot;
    // Lines come back by sku and not in the order they were captured, and lines with the same sku
    // have no fixed order between them.
    auto lines = conn.query_map(kLines, params, map_stock_snapshot_line_row);
    if (!lines) return std::unexpected(std::move(lines.error()));
    snapshot->lines = std::move(*lines);
    return snapshot;
}

core::Result<std::optional<StockSnapshot>> optional_snapshot(SqlResult<StockSnapshot> read) {
    if (read) return std::optional<StockSnapshot>(std::move(*read));
    // Only NoRows becomes a successful empty result; every other kind is mapped to a core error,
    // so a failed read is not mistaken for a missing snapshot.
    if (read.error().kind() == SqliteFailure::Kind::NoRows) return std::optional<StockSnapshot>();
    return std::unexpected(map_sqlite_error(std::move(read.error())));
}

}  // namespace

// Fills the snapshot's own columns and leaves its lines untouched; read_with_lines adds those from
// a second query.
SqlResult<StockSnapshot> map_stock_snapshot_row(const Statement& row) {
    StockSnapshot s;
    auto id = read_named<Uuid>(row, "id", &read_uuid_column, kSnapshotTable);
    if (!id) return std::unexpected(std::move(id.error()));
    s.id = *id;
    auto label = optional_text_named(row, "label");
    if (!label) return std::unexpected(std::move(label.error()));
    s.label = std::move(*label);
    // Looked up by hand because get_int64 takes only a position, without the table and column
    // names that read_named passes to its readers.
    auto skus_index = row.column_index("total_skus");
    if (!skus_index) return std::unexpected(std::move(skus_index.error()));
    auto skus = row.get_int64(*skus_index);
    if (!skus) return std::unexpected(std::move(skus.error()));
    s.total_skus = *skus;
    auto units = read_named<Decimal>(row, "total_units", &read_decimal_column, kSnapshotTable);
    if (!units) return std::unexpected(std::move(units.error()));
    s.total_units = *units;
    auto captured = read_named<Timestamp>(row, "captured_at", &read_datetime_column, kSnapshotTable);
    if (!captured) return std::unexpected(std::move(captured.error()));
    s.captured_at = *captured;
    return s;
}

// Every column but location is read as a required value. The kLineTable name passed to the readers
// sets these failures apart from those of the snapshot row, which has an id column too.
SqlResult<StockSnapshotLine> map_stock_snapshot_line_row(const Statement& row) {
    StockSnapshotLine l;
    auto id = read_named<Uuid>(row, "id", &read_uuid_column, kLineTable);
    if (!id) return std::unexpected(std::move(id.error()));
    l.id = *id;
    auto snapshot_id = read_named<Uuid>(row, "stock_snapshot_id", &read_uuid_column, kLineTable);
    if (!snapshot_id) return std::unexpected(std::move(snapshot_id.error()));
    l.stock_snapshot_id = *snapshot_id;
    auto product_id = read_named<Uuid>(row, "product_id", &read_uuid_column, kLineTable);
    if (!product_id) return std::unexpected(std::move(product_id.error()));
    l.product_id = *product_id;
    auto sku = text_named(row, "sku");
    if (!sku) return std::unexpected(std::move(sku.error()));
    l.sku = std::move(*sku);
    auto on_hand = read_named<Decimal>(row, "quantity_on_hand", &read_decimal_column, kLineTable);
    if (!on_hand) return std::unexpected(std::move(on_hand.error()));
    l.quantity_on_hand = *on_hand;
    auto available = read_named<Decimal>(row, "quantity_available", &read_decimal_column, kLineTable);
    if (!available) return std::unexpected(std::move(available.error()));
    l.quantity_available = *available;
    auto location = optional_text_named(row, "location");
    if (!location) return std::unexpected(std::move(location.error()));
    l.location = std::move(*location);
    return l;
}

// Returns the snapshot as re-read from the tables, so its lines may be in another order than the
// input's. Everything that can be refused without the database is checked before the transaction
// starts.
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
    // Adds up quantity_on_hand only; the available quantities are stored per line but not
    // totalled. Lines with 2.5 and 4 on hand give total_units 6.5 and total_skus 2.
    Decimal total_units;
    for (const core::CaptureStockLine& line : input.lines) {
        // The checked addition turns an overflow into a validation error while nothing has been
        // written yet.
        auto sum = total_units.checked_add(line.quantity_on_hand);
        if (!sum) return std::unexpected(CommerceError::validation("stock snapshot total_units: decimal overflow"));
        total_units = *sum;
    }
    // Counts lines and not distinct skus, so two lines for the same sku at different locations
    // count as 2.
    const auto total_skus = static_cast<std::int64_t>(input.lines.size());
    const std::string id_text = id.to_string();

    return write_transaction(pool_, [&](Connection& conn) -> SqlResult<StockSnapshot> {
        {
            // The enclosing block ends this statement's life before the line inserts begin.
            auto st = conn.prepare_cached(kInsertSnapshot);
            if (!st) return std::unexpected(std::move(st.error()));
            if (auto b = st->bind_many(id_text, input.label, total_skus, total_units, captured_at); !b) {
                return std::unexpected(std::move(b.error()));
            }
            if (auto r = st->run(); !r) return std::unexpected(std::move(r.error()));
        }
        for (const core::CaptureStockLine& line : input.lines) {
            // Asked for on every pass, but the cache lets the same prepared insert be used again
            // instead of compiling the SQL for each line.
            auto st = conn.prepare_cached(kInsertLine);
            if (!st) return std::unexpected(std::move(st.error()));
            // Line ids are drawn inside the transaction body, so a retried attempt gives the lines
            // new ids, while the snapshot's id, time and totals stay the same. The seven values
            // must follow the column order of kInsertLine.
            if (auto b = st->bind_many(Uuid::new_v4(), id_text, line.product_id, line.sku, line.quantity_on_hand,
                                       line.quantity_available, line.location);
                !b) {
                return std::unexpected(std::move(b.error()));
            }
            if (auto r = st->run(); !r) return std::unexpected(std::move(r.error()));
        }
        // Uses the transaction's own connection, which sees the rows just inserted before they are
        // committed. A failure here fails the whole capture.
        return read_with_lines(conn, id_text);
    });
}

core::Result<std::optional<StockSnapshot>> StockSnapshotRepository::get(const Uuid& id) const {
    auto conn = get_connection(pool_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // The temporary id text lives until the end of this full expression, so the string_view passed
    // to read_with_lines stays valid throughout both queries.
    return optional_snapshot(read_with_lines(conn->get(), id.to_string()));
}

core::Result<std::optional<StockSnapshot>> StockSnapshotRepository::latest() const {
    // Picks just the id, leaving read_with_lines to load the rest. Nothing breaks a tie between
    // equal captured_at values.
    static constexpr std::string_view kLatest = R"(SELECT id FROM stock_snapshots ORDER BY captured_at DESC LIMIT 1)";
    auto conn = get_connection(pool_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto id = conn->get().query_row(kLatest, {}, [](const Statement& row) { return row.get_text(0); });
    if (!id) {
        // No snapshot at all is the one "none"; a failed read is a failure, not an empty table.
        if (id.error().kind() == SqliteFailure::Kind::NoRows) return std::optional<StockSnapshot>();
        return std::unexpected(map_sqlite_error(std::move(id.error())));
    }
    auto snapshot = read_with_lines(conn->get(), *id);
    // Unlike get, this does not go through optional_snapshot: the id was found a moment ago, so
    // NoRows at this point is reported as an error and not as "none".
    if (!snapshot) return std::unexpected(map_sqlite_error(std::move(snapshot.error())));
    return std::optional<StockSnapshot>(std::move(*snapshot));
}

core::Result<std::vector<StockSnapshot>> StockSnapshotRepository::list(std::optional<std::uint32_t> limit,
                                                                       std::optional<std::uint32_t> offset) const {
    std::string sql = "SELECT * FROM stock_snapshots ORDER BY captured_at DESC";
    append_pagination(sql, limit, offset);
    // Only snapshot rows are queried, so the results carry totals but no lines; get loads the
    // lines of one snapshot.
    return autocommit(pool_, [&](Connection& c) { return c.query_map(sql, {}, map_stock_snapshot_row); });
}

core::Result<void> StockSnapshotRepository::delete_snapshot(const Uuid& id) const {
    static constexpr std::string_view kDeleteLines = R"(DELETE FROM stock_snapshot_lines WHERE stock_snapshot_id = ?)";
    static constexpr std::string_view kDeleteSnapshot = R"(DELETE FROM stock_snapshots WHERE id = ?)";
    const SqlParams params{id.to_string()};
    return write_transaction(pool_, [&](Connection& conn) -> SqlResult<void> {
        // Lines go first, so that no line is left pointing at a removed snapshot at any step.
        // Sharing one transaction means a failure in the second statement does not leave a
        // snapshot stripped of its lines.
        if (auto r = conn.execute(kDeleteLines, params); !r) return std::unexpected(std::move(r.error()));
        // Neither statement's row count is looked at, so deleting an unknown id succeeds and
        // removes nothing.
        if (auto r = conn.execute(kDeleteSnapshot, params); !r) return std::unexpected(std::move(r.error()));
        return {};
    });
}

}  // namespace velmora::db
