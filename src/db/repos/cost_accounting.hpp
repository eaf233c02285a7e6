// The SQLite store of cost accounting: item costs with the weighted-average update, and the
// valuation of the stock on hand, with the row reader of `item_costs`. Not the records
// (core/models/cost_accounting) nor the Python classes.
//
// Usage:
//   CostAccountingRepository repo(pool);
//   repo.set_item_cost({.sku = "W-1", .standard_cost = *Decimal::parse("12")});
//   repo.update_average_cost("W-1", *Decimal::parse("10"), *Decimal::parse("8"));
//   auto v = repo.get_inventory_valuation(core::CostMethod::Standard);
//
// Nothing is rounded to a money scale; a result beyond the decimal range is DatabaseError
// "<table>.<column>: decimal overflow" and stores nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/cost_accounting.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// A row of "SELECT *" over `item_costs`; messages name "item_cost".
SqlResult<core::ItemCost> item_cost_from_row(const Statement& row);
// The item cost of `sku` on a connection the caller holds (exact, case-sensitive), or none.
SqlResult<std::optional<core::ItemCost>> find_item_cost(Connection& c, std::string_view sku);

class CostAccountingRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // ---- Item costs ----
    core::Result<std::optional<core::ItemCost>> get_item_cost(std::string_view sku) const;
    // Insert: method average, standard = average = last = the standard cost (0 when none),
    // "USD". Update: the given fields only, effective_date reset; average and last cost stay.
    // A row inserted meanwhile by another writer is Conflict.
    core::Result<core::ItemCost> set_item_cost(const core::SetItemCost& input) const;
    core::Result<std::vector<core::ItemCost>> list_item_costs(const core::ItemCostFilter& filter) const;
    // The weighted average over the on-hand quantity of every balance of the SKU, in one retried
    // transaction; the unit cost becomes the last cost, and the average too when the new
    // quantity is 0 or below. A SKU without a row gets one first (set_item_cost with the unit
    // cost as standard cost), which stays when the transaction fails.
    core::Result<core::ItemCost> update_average_cost(std::string_view sku, const primitives::Decimal& quantity,
                                                     const primitives::Decimal& unit_cost) const;
    // NotFound for a SKU without a row.
    core::Result<core::ItemCost> update_last_cost(std::string_view sku, const primitives::Decimal& unit_cost) const;

    // ---- Valuation ----
    // Every inventory item at the unit cost the method picks (an item without a cost counts
    // its quantity at 0).
    core::Result<core::InventoryValuation> get_inventory_valuation(core::CostMethod method) const;
    // None when no inventory item has exactly this SKU.
    core::Result<std::optional<core::SkuCostSummary>> get_sku_cost_summary(std::string_view sku) const;
    // The total value at average cost.
    core::Result<primitives::Decimal> get_total_inventory_value() const;
};

}  // namespace velmora::db
