// The records of stock snapshots: a point-in-time capture of on-hand and available quantities
// per SKU, exactly as the caller supplied them, with two computed totals. Not their storage
// (db/repos/inventory/stock_snapshots) and not the live inventory records, which a snapshot never reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

struct StockSnapshotLine {
    Uuid id;
    Uuid stock_snapshot_id;
    Uuid product_id;
    std::string sku;
    primitives::Decimal quantity_on_hand;
    primitives::Decimal quantity_available;
    std::optional<std::string> location;
};

struct StockSnapshot {
    Uuid id;
    std::optional<std::string> label;
    std::int64_t total_skus = 0;     // the number of lines captured, duplicates included
    primitives::Decimal total_units;  // the sum of the lines' on-hand quantities
    Timestamp captured_at;
    std::vector<StockSnapshotLine> lines;  // ordered by SKU; empty in listings
};

// One supplied line; nothing in it is checked.
struct CaptureStockLine {
    Uuid product_id;
    std::string sku;
    primitives::Decimal quantity_on_hand;
    primitives::Decimal quantity_available;
    std::optional<std::string> location;
};

struct CaptureStockSnapshot {
    std::optional<std::string> label;
    std::vector<CaptureStockLine> lines;  // at least one
};

}  // namespace velmora::core
