// The storage of stock snapshots (tables stock_snapshots and stock_snapshot_lines, migration
// 055): a snapshot and its lines are written once, together, and removed together. Not the
// live inventory, which a snapshot never reads: it holds exactly the lines it was given.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/errors.hpp"
#include "core/models/inventory/stock_snapshot.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// Row labels "stock_snapshot" and "stock_snapshot_line" in stored-value failures.
SqlResult<core::StockSnapshot> map_stock_snapshot_row(const Statement& row);
SqlResult<core::StockSnapshotLine> map_stock_snapshot_line_row(const Statement& row);

class StockSnapshotRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // 1. ValidationError "a stock snapshot requires at least one line" for no lines. Otherwise
    //    a new id and the current instant, total_skus = the number of lines, total_units = the
    //    exact sum of their on-hand quantities (largest scale kept); the snapshot and its lines
    //    are stored in one retried write and read back inside it, lines ordered by SKU.
    core::Result<core::StockSnapshot> capture(const core::CaptureStockSnapshot& input) const;
    // 2. The snapshot with its lines ordered by SKU, or none.
    core::Result<std::optional<core::StockSnapshot>> get(const core::Uuid& id) const;
    // 3. The snapshot with the latest captured_at, with its lines; none only when there is no
    //    snapshot at all (a failure to read is reported).
    core::Result<std::optional<core::StockSnapshot>> latest() const;
    // 4. Newest captured_at first, paged (500 by default, at most 1000), without lines.
    core::Result<std::vector<core::StockSnapshot>> list(std::optional<std::uint32_t> limit,
                                                        std::optional<std::uint32_t> offset) const;
    // 5. Removes the snapshot's lines and the snapshot in one retried write; an id that names
    //    nothing succeeds too. (`delete` is the operation's name; C++ reserves the word.)
    core::Result<void> delete_snapshot(const core::Uuid& id) const;
};

}  // namespace velmora::db
