// The SQLite store of cost accounting: item costs with the weighted-average update, cost layers
// and their first-in or last-in consumption, the cost transaction journal, variances,
// adjustments of the standard cost, roll-ups from bills of materials, and the valuation of the
// stock on hand; with the row readers of its tables. Not the records
// (core/models/finance/cost_accounting) nor the Python classes.
//
// Usage:
//   CostAccountingRepository repo(pool);
//   repo.set_item_cost({.sku = "W-1", .standard_cost = *Decimal::parse("12")});
//   repo.update_average_cost("W-1", *Decimal::parse("10"), *Decimal::parse("8"));
//   repo.create_layer({.sku = "W-1", .quantity = ten, .unit_cost = eight});
//   auto issued = repo.consume_layers_fifo({.sku = "W-1", .quantity = four});
//   auto v = repo.get_inventory_valuation(core::CostMethod::Standard);
//
// Every write is one retried write transaction, except the layer consumption and the application
// of an adjustment (one transaction each, not retried); a record a write returns is read back
// inside the transaction that wrote it, so a read-back that fails leaves nothing.
//
// Nothing is rounded to a money scale; a result beyond the decimal range is DatabaseError
// "<table>.<column>: decimal overflow" and stores nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/finance/cost_accounting.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// A row of "SELECT *" over `item_costs`; messages name "item_cost".
SqlResult<core::ItemCost> item_cost_from_row(const Statement& row);
// The item cost of `sku` on a connection the caller holds (exact, case-sensitive), or none.
SqlResult<std::optional<core::ItemCost>> find_item_cost(Connection& c, std::string_view sku);

// Creates or updates the item cost of `input.sku` on a connection the caller holds, then reads
// it back there; `now` is its effective date (and created_at for a new row).
SqlResult<core::ItemCost> set_item_cost_on(Connection& c, const core::SetItemCost& input, core::Timestamp now);

// A row of "SELECT *" over `cost_layers`; messages name "cost_layer".
SqlResult<core::CostLayer> cost_layer_from_row(const Statement& row);
SqlResult<std::optional<core::CostLayer>> find_cost_layer(Connection& c, const core::Uuid& id);

// Writes one cost transaction on the caller's connection, inside whatever transaction it holds:
// total = quantity × unit cost, created_at read from the clock now. Returns the record written
// (not read back).
SqlResult<core::CostTransaction> insert_cost_transaction(Connection& c, const core::RecordCostTransaction& input);
// A row of "SELECT *" over `cost_transactions`; messages name "cost_transaction".
SqlResult<core::CostTransaction> cost_transaction_from_row(const Statement& row);

// A row of "SELECT *" over `cost_variances`; messages name "cost_variance".
SqlResult<core::CostVariance> cost_variance_from_row(const Statement& row);

// A row of "SELECT *" over `cost_adjustments`; messages name "cost_adjustment".
SqlResult<core::CostAdjustment> cost_adjustment_from_row(const Statement& row);
SqlResult<std::optional<core::CostAdjustment>> find_cost_adjustment(Connection& c, const core::Uuid& id);

// The newest roll-up of `sku` (by rollup_date text), or none; messages name "cost_rollup".
SqlResult<std::optional<core::CostRollup>> find_latest_cost_rollup(Connection& c, std::string_view sku);

class CostAccountingRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // ---- Item costs ----
    core::Result<std::optional<core::ItemCost>> get_item_cost(std::string_view sku) const;
    // Insert: method average, standard = average = last = the standard cost (0 when none),
    // "USD". Update: the given fields only, effective_date reset; average and last cost stay.
    // Which of the two is decided inside the write transaction, so a row another writer inserted
    // a moment before is updated.
    core::Result<core::ItemCost> set_item_cost(const core::SetItemCost& input) const;
    core::Result<std::vector<core::ItemCost>> list_item_costs(const core::ItemCostFilter& filter) const;
    // The weighted average over the on-hand quantity of every balance of the SKU, in one retried
    // transaction; the unit cost becomes the last cost, and the average too when the new
    // quantity is 0 or below. A SKU without a row gets one first, in the same transaction
    // (set_item_cost with the unit cost as standard cost).
    core::Result<core::ItemCost> update_average_cost(std::string_view sku, const primitives::Decimal& quantity,
                                                     const primitives::Decimal& unit_cost) const;
    // NotFound for a SKU without a row.
    core::Result<core::ItemCost> update_last_cost(std::string_view sku, const primitives::Decimal& unit_cost) const;

    // ---- Cost layers ----
    // quantity × unit cost is the total, formed before anything is written; remaining starts at
    // the quantity; layer_date and created_at are now. Nothing is validated.
    core::Result<core::CostLayer> create_layer(const core::CreateCostLayer& input) const;
    core::Result<std::optional<core::CostLayer>> get_layer(const core::Uuid& id) const;
    core::Result<std::vector<core::CostLayer>> list_layers(const core::CostLayerFilter& filter) const;
    // Issues the quantity from the SKU's layers with remaining above zero, oldest (fifo) or
    // newest (lifo) first, in one transaction: each layer touched is lowered and gets one
    // "issue" transaction, returned in the order taken. Running short is ValidationError
    // "Insufficient remaining cost layers for sku <sku> (short by <n>)" and keeps nothing. A
    // quantity of zero or less takes nothing.
    core::Result<std::vector<core::CostTransaction>> consume_layers_fifo(const core::ConsumeCostLayers& input) const;
    core::Result<std::vector<core::CostTransaction>> consume_layers_lifo(const core::ConsumeCostLayers& input) const;
    // The sum over every layer of the SKU, exhausted or not; 0 without layers.
    core::Result<primitives::Decimal> get_remaining_quantity(std::string_view sku) const;

    // ---- Cost transactions ----
    // A `layer_id` that names no layer fails on the foreign key and stores nothing.
    core::Result<core::CostTransaction> record_transaction(const core::RecordCostTransaction& input) const;
    core::Result<std::vector<core::CostTransaction>> list_transactions(const core::CostTransactionFilter& filter) const;

    // ---- Cost variances ----
    // Figures formed before anything is written, at full precision; dated now.
    core::Result<core::CostVariance> record_variance(const core::RecordCostVariance& input) const;
    core::Result<std::vector<core::CostVariance>> list_variances(const core::CostVarianceFilter& filter) const;
    // Every variance whose date text lies between the two instants' texts, both included.
    core::Result<primitives::Decimal> get_total_variance(core::Timestamp from, core::Timestamp to) const;

    // ---- Cost adjustments ----
    // Pending, previous cost = the SKU's standard cost (0 without an item cost). A number that
    // clashes with a stored one is Conflict.
    core::Result<core::CostAdjustment> create_adjustment(const core::CreateCostAdjustment& input) const;
    core::Result<std::optional<core::CostAdjustment>> get_adjustment(const core::Uuid& id) const;
    core::Result<std::vector<core::CostAdjustment>> list_adjustments(const core::CostAdjustmentFilter& filter) const;
    // From any status; the approver and time replace earlier ones. NotFound for an unknown id.
    core::Result<core::CostAdjustment> approve_adjustment(const core::Uuid& id, std::string_view approved_by) const;
    // Only an approved adjustment: sets the SKU's standard cost to the new cost (creating the
    // item cost when missing), then marks it applied, as two statements. Otherwise
    // ValidationError "Adjustment must be approved before applying".
    core::Result<core::CostAdjustment> apply_adjustment(const core::Uuid& id) const;
    // From any status; the item's standard cost is not restored.
    core::Result<core::CostAdjustment> reject_adjustment(const core::Uuid& id) const;

    // ---- Cost roll-up ----
    // With a bill: material = Σ component quantity × the component's standard cost, no labor or
    // overhead. Without: the SKU's own material, labor and overhead costs. The previous cost is
    // the SKU's latest roll-up total. Stores and returns the roll-up; item costs stay.
    core::Result<core::CostRollup> roll_up_cost(std::string_view sku, const std::optional<core::Uuid>& bom_id) const;
    core::Result<std::optional<core::CostRollup>> get_latest_cost_rollup(std::string_view sku) const;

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
