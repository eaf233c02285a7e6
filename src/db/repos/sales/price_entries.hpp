// The per-product price entries that price levels and price schedules keep alike: the upsert,
// the removal, the list by product and the row reader, over a table and parent column the
// caller names. Not the levels or schedules themselves.
#pragma once

#include <string_view>
#include <vector>

#include "core/models/sales/price_level.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// Which entry table: its name, the parent column and the label of column messages.
struct PriceEntryTable {
    std::string_view table;   // "price_level_entries"
    std::string_view parent;  // "price_level_id"
    std::string_view label;   // "price_level_entry"
};

inline constexpr PriceEntryTable kPriceLevelEntries{"price_level_entries", "price_level_id", "price_level_entry"};
inline constexpr PriceEntryTable kPriceScheduleEntries{"price_schedule_entries", "price_schedule_id",
                                                       "price_schedule_entry"};

// A row of "SELECT *" over the entry table, columns by name.
SqlResult<core::PriceEntry> price_entry_from_row(const Statement& row, const PriceEntryTable& table);

// Inside the caller's transaction: insert the pair or replace its price and updated_at, then read
// it back. The parent's existence is left to the deferred foreign key at COMMIT.
SqlResult<core::PriceEntry> upsert_price_entry(Connection& c, const PriceEntryTable& table, const core::Uuid& parent,
                                               const core::Uuid& product, const primitives::Decimal& price,
                                               const core::Timestamp& now);
// A missing entry is no error.
SqlResult<void> delete_price_entry(Connection& c, const PriceEntryTable& table, const core::Uuid& parent,
                                   const core::Uuid& product);
// Ordered by product id; no paging.
SqlResult<std::vector<core::PriceEntry>> list_price_entries(Connection& c, const PriceEntryTable& table,
                                                            const core::Uuid& parent);

}  // namespace velmora::db
