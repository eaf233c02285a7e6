// The SQLite store of price levels and their per-product fixed prices, with the row reader of
// `price_levels`. Not the records (core/models/sales/price_level) nor the Python classes; the stored
// adjustment is returned, never applied.
//
// Usage:
//   PriceLevelRepository repo(pool);
//   auto level = repo.create({.name = "Wholesale", .code = "WHOLESALE",
//                             .adjustment_type = PriceAdjustmentType::PercentageDiscount,
//                             .adjustment_value = *Decimal::parse("10")});
//   repo.set_entry(level->id, product_id, *Decimal::parse("19.90"));
//
// Writes are retried immediate transactions that read their rows back before COMMIT.
#pragma once

#include <optional>
#include <vector>

#include "core/errors.hpp"
#include "core/models/sales/price_level.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// A row of "SELECT *" over `price_levels`, columns by name; messages name "price_level".
SqlResult<core::PriceLevel> price_level_from_row(const Statement& row);

class CommerceBackend;

class PriceLevelRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Active; "USD" when no currency. A code already used is Conflict.
    core::Result<core::PriceLevel> create(const core::CreatePriceLevel& input) const;
    core::Result<std::optional<core::PriceLevel>> get(const core::Uuid& id) const;
    // The present fields and updated_at; NotFound for an unknown id.
    core::Result<core::PriceLevel> update(const core::Uuid& id, const core::UpdatePriceLevel& input) const;
    // By name; 500 rows when no limit, never more than 1000.
    core::Result<std::vector<core::PriceLevel>> list(const core::PriceLevelFilter& filter) const;
    // The level and its entries; an unknown id is no error.
    core::Result<void> delete_level(const core::Uuid& id) const;
    // A negative price is InvalidInput ("price", "cannot be negative") before any write. An
    // unknown level fails the deferred foreign key at COMMIT: ValidationError.
    core::Result<core::PriceLevelEntry> set_entry(const core::Uuid& level_id, const core::Uuid& product_id,
                                                  const primitives::Decimal& price) const;
    core::Result<void> delete_entry(const core::Uuid& level_id, const core::Uuid& product_id) const;
    core::Result<std::vector<core::PriceLevelEntry>> list_entries(const core::Uuid& level_id) const;
};

// The writing steps of the Python methods: the price-levels capability required, then the
// repository's operation; nothing added, nothing checked.
core::Result<core::PriceLevel> create_price_level(const CommerceBackend& backend, const core::CreatePriceLevel& input);
core::Result<core::PriceLevel> update_price_level(const CommerceBackend& backend, const core::Uuid& id,
                                                  const core::UpdatePriceLevel& input);
core::Result<core::PriceLevelEntry> set_price_level_entry(const CommerceBackend& backend, const core::Uuid& level_id,
                                                          const core::Uuid& product_id,
                                                          const primitives::Decimal& price);

}  // namespace velmora::db
