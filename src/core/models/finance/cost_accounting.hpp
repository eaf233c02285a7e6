// The records and inputs of cost accounting: the item cost of a SKU under its costing method,
// the cost layers consumed first or last in, the journal of cost movements, variances against
// the standard cost, adjustments of the standard cost with their approval, roll-ups from a bill
// of materials, and the valuation of the stock on hand. Not their storage
// (db/repos/finance/cost_accounting) nor the Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// ---- Cost layers ----

// Where a layer's stock came from. Written in lower case; read back A-Z folded, with "opening"
// for the opening balance.
enum class CostLayerSource { Purchase, Production, Transfer, Adjustment, OpeningBalance };

inline constexpr std::string_view kCostLayerSourceTypeName =
    "velmora_core::models::cost_accounting::CostLayerSource";

std::string_view cost_layer_source_text(CostLayerSource source) noexcept;
std::optional<CostLayerSource> parse_cost_layer_source(std::string_view text) noexcept;

// One quantity of a SKU that entered stock at one unit cost. `remaining_quantity` starts at
// `quantity` and only consumption lowers it; `total_cost` is fixed at creation.
struct CostLayer {
    Uuid id;
    std::string sku;
    Timestamp layer_date;  // orders the layers; the moment of creation
    primitives::Decimal quantity;
    primitives::Decimal remaining_quantity;
    primitives::Decimal unit_cost;
    primitives::Decimal total_cost;
    CostLayerSource source_type = CostLayerSource::Purchase;
    std::optional<Uuid> source_id;
    std::optional<Uuid> lot_id;
    std::optional<std::int32_t> location_id;
    Timestamp created_at;
};

// Nothing is validated: zero or negative quantities and costs are stored as given.
struct CreateCostLayer {
    std::string sku;
    primitives::Decimal quantity;
    primitives::Decimal unit_cost;
    CostLayerSource source_type = CostLayerSource::Purchase;
    std::optional<Uuid> source_id;
    std::optional<Uuid> lot_id;
    std::optional<std::int32_t> location_id;
};

// By layer date. With `has_remaining` true the exhausted layers are dropped before the limit
// applies; no default limit, no cap, no offset.
struct CostLayerFilter {
    std::optional<std::string> sku;
    std::optional<CostLayerSource> source_type;
    std::optional<bool> has_remaining;
    std::optional<std::uint32_t> limit;
};

// An issue of `quantity` from a SKU's layers; the references and notes are copied into every
// cost transaction the issue records.
struct ConsumeCostLayers {
    std::string sku;
    primitives::Decimal quantity;
    std::optional<std::string> reference_type;
    std::optional<Uuid> reference_id;
    std::optional<std::string> notes;
};

// ---- Cost transactions ----

// The general ledger reads these texts back when it posts a transaction.
enum class CostTransactionType { Receipt, Issue, Adjustment, Transfer, Revaluation };

inline constexpr std::string_view kCostTransactionTypeName =
    "velmora_core::models::cost_accounting::CostTransactionType";

std::string_view cost_transaction_type_text(CostTransactionType type) noexcept;
std::optional<CostTransactionType> parse_cost_transaction_type(std::string_view text) noexcept;

// One movement in the cost journal of a SKU; `total_cost` = quantity × unit cost.
struct CostTransaction {
    Uuid id;
    std::string sku;
    CostTransactionType transaction_type = CostTransactionType::Receipt;
    primitives::Decimal quantity;
    primitives::Decimal unit_cost;
    primitives::Decimal total_cost;
    std::optional<Uuid> layer_id;
    std::optional<std::string> reference_type;
    std::optional<Uuid> reference_id;
    std::optional<std::string> notes;
    Timestamp created_at;
};

// Nothing is validated; a `layer_id` must name an existing layer.
struct RecordCostTransaction {
    std::string sku;
    CostTransactionType transaction_type = CostTransactionType::Receipt;
    primitives::Decimal quantity;
    primitives::Decimal unit_cost;
    std::optional<Uuid> layer_id;
    std::optional<std::string> reference_type;
    std::optional<Uuid> reference_id;
    std::optional<std::string> notes;
};

// Newest first; no default limit, no cap, no offset.
struct CostTransactionFilter {
    std::optional<std::string> sku;
    std::optional<CostTransactionType> transaction_type;
    std::optional<std::uint32_t> limit;
};

// ---- Cost variances ----

enum class VarianceType { Purchase, Material, Labor, Overhead, Efficiency, Volume };

inline constexpr std::string_view kVarianceTypeName = "velmora_core::models::cost_accounting::VarianceType";

std::string_view variance_type_text(VarianceType type) noexcept;
std::optional<VarianceType> parse_variance_type(std::string_view text) noexcept;

// How far an actual unit cost lay from the standard: per unit, in percent of the standard, and
// over the quantity. Dated when recorded.
struct CostVariance {
    Uuid id;
    std::string sku;
    VarianceType variance_type = VarianceType::Purchase;
    Timestamp variance_date;
    primitives::Decimal standard_cost;
    primitives::Decimal actual_cost;
    primitives::Decimal variance_amount;   // actual − standard
    primitives::Decimal variance_percent;  // amount ÷ standard × 100; 0 for a zero standard
    primitives::Decimal quantity;
    primitives::Decimal total_variance;    // amount × quantity
    std::optional<std::string> reference_type;
    std::optional<Uuid> reference_id;
    std::optional<std::string> notes;
    Timestamp created_at;  // the same instant as variance_date
};

struct RecordCostVariance {
    std::string sku;
    VarianceType variance_type = VarianceType::Purchase;
    primitives::Decimal standard_cost;
    primitives::Decimal actual_cost;
    primitives::Decimal quantity;
    std::optional<std::string> reference_type;
    std::optional<Uuid> reference_id;
    std::optional<std::string> notes;
};

// Newest first; no default limit, no cap, no offset.
struct CostVarianceFilter {
    std::optional<std::string> sku;
    std::optional<VarianceType> variance_type;
    std::optional<std::uint32_t> limit;
};

// ---- Cost adjustments ----

// Read back A-Z folded; "standardcostupdate" and "writeoff" are accepted too.
enum class CostAdjustmentType { StandardCostUpdate, Revaluation, WriteOff, Correction };
enum class CostAdjustmentStatus { Pending, Approved, Applied, Rejected };

inline constexpr std::string_view kCostAdjustmentTypeName =
    "velmora_core::models::cost_accounting::CostAdjustmentType";
inline constexpr std::string_view kCostAdjustmentStatusTypeName =
    "velmora_core::models::cost_accounting::CostAdjustmentStatus";

std::string_view cost_adjustment_type_text(CostAdjustmentType type) noexcept;
std::optional<CostAdjustmentType> parse_cost_adjustment_type(std::string_view text) noexcept;
std::string_view cost_adjustment_status_text(CostAdjustmentStatus status) noexcept;
std::optional<CostAdjustmentStatus> parse_cost_adjustment_status(std::string_view text) noexcept;

// "CADJ-" + the UTC time as "%Y%m%d%H%M" + "-" + four upper-case hex digits of a fresh random
// UUID: 22 characters. Random, not unique: the table refuses a clash.
std::string cost_adjustment_number();

// A request to change the standard cost of a SKU. Approval may come from any status; only an
// approved adjustment can be applied; rejecting restores nothing.
struct CostAdjustment {
    Uuid id;
    std::string adjustment_number;
    std::string sku;
    CostAdjustmentType adjustment_type = CostAdjustmentType::StandardCostUpdate;
    primitives::Decimal previous_cost;      // the standard cost when the adjustment was made
    primitives::Decimal new_cost;
    primitives::Decimal adjustment_amount;  // new − previous
    std::string reason;
    std::optional<std::string> approved_by;
    std::optional<Timestamp> approved_at;
    CostAdjustmentStatus status = CostAdjustmentStatus::Pending;
    std::optional<std::string> created_by;
    Timestamp created_at;
};

struct CreateCostAdjustment {
    std::string sku;
    CostAdjustmentType adjustment_type = CostAdjustmentType::StandardCostUpdate;
    primitives::Decimal new_cost;
    std::string reason;
    std::optional<std::string> created_by;
};

// Newest first; no default limit, no cap, no offset.
struct CostAdjustmentFilter {
    std::optional<std::string> sku;
    std::optional<CostAdjustmentStatus> status;
    std::optional<std::uint32_t> limit;
};

// ---- Cost roll-ups ----

// What a SKU costs, from a bill of materials (material only) or from its own item cost, against
// its previous roll-up. A roll-up only records; it never changes the item cost.
struct CostRollup {
    Uuid id;
    std::string sku;
    std::optional<Uuid> bom_id;
    Timestamp rollup_date;
    primitives::Decimal material_cost;
    primitives::Decimal labor_cost;
    primitives::Decimal overhead_cost;
    primitives::Decimal total_cost;
    primitives::Decimal previous_cost;  // the previous roll-up's total, 0 for the first
    primitives::Decimal cost_change;    // total − previous
    Timestamp created_at;               // the same instant as rollup_date
};

// ---- Valuation ----

struct SkuCostSummary {
    std::string sku;
    primitives::Decimal quantity_on_hand;
    primitives::Decimal standard_cost;
    primitives::Decimal average_cost;
    primitives::Decimal total_value;            // on hand × average cost
    primitives::Decimal current_year_variance;  // the SKU's variances dated this UTC year
};

}  // namespace velmora::core
