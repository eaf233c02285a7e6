// The records and inputs of cost accounting: the item cost of a SKU under its costing method,
// and the valuation of the stock on hand. Not their storage (db/repos/cost_accounting) nor the
// Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

// Declaration order is the order of the written-form table.
enum class CostMethod { Average, Fifo, Lifo, Standard, Specific };

inline constexpr std::string_view kCostMethodTypeName = "velmora_core::models::cost_accounting::CostMethod";

std::string_view cost_method_text(CostMethod method) noexcept;
// A-Z folded; "avg" and "std" are read as average and standard.
std::optional<CostMethod> parse_cost_method(std::string_view text) noexcept;

// One row of `item_costs`: the unit costs of a SKU.
struct ItemCost {
    Uuid id;
    std::string sku;
    CostMethod cost_method = CostMethod::Average;
    primitives::Decimal standard_cost;
    primitives::Decimal average_cost;
    primitives::Decimal last_cost;
    primitives::Decimal material_cost;
    primitives::Decimal labor_cost;
    primitives::Decimal overhead_cost;
    primitives::CurrencyCode currency = primitives::CurrencyCode::literal("USD");
    Timestamp effective_date;
    Timestamp created_at;
    Timestamp updated_at;
};

// A new SKU takes the standard cost as its average and last cost too; an existing one keeps
// every field left out, and its average and last cost whatever is given.
struct SetItemCost {
    std::string sku;
    std::optional<CostMethod> cost_method;
    std::optional<primitives::Decimal> standard_cost;
    std::optional<primitives::Decimal> material_cost;
    std::optional<primitives::Decimal> labor_cost;
    std::optional<primitives::Decimal> overhead_cost;
    std::optional<primitives::CurrencyCode> currency;
};

// `sku` is a LIKE substring ("%" and "_" stay wildcards); by SKU, 500 rows when no limit, at
// most 1000.
struct ItemCostFilter {
    std::optional<std::string> sku;
    std::optional<CostMethod> cost_method;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// All stock on hand valued under one method.
struct InventoryValuation {
    Timestamp valued_at;
    CostMethod cost_method = CostMethod::Average;
    primitives::Decimal total_quantity;
    primitives::Decimal total_value;
    primitives::Decimal average_unit_cost;  // 0 when the total quantity is 0 or below
};

// The unit cost the valuation uses for `method`: fifo and lifo value at average, specific at
// the last cost.
const primitives::Decimal& valuation_unit_cost(CostMethod method, const primitives::Decimal& standard,
                                               const primitives::Decimal& average,
                                               const primitives::Decimal& last) noexcept;

struct SkuCostSummary {
    std::string sku;
    primitives::Decimal quantity_on_hand;
    primitives::Decimal standard_cost;
    primitives::Decimal average_cost;
    primitives::Decimal total_value;            // on hand × average cost
    primitives::Decimal current_year_variance;  // the SKU's variances dated this UTC year
};

}  // namespace velmora::core
