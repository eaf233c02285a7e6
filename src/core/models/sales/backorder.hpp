// The backorder records: a quantity of one SKU that an order line asked for and stock did not
// cover, the input a new backorder is made from, the status and priority enumerations with
// their stored texts, and the backorder number. Not their storage (db/repos/sales/backorders) and
// not the fulfilment of backorders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "core/models/catalog/variant_names.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

// Declaration order is fixed: the Python classes show the variant names in this order.
// fulfilled and cancelled are the closed statuses; ready_to_ship is read but never written.
enum class BackorderStatus : std::uint8_t { Pending, PartiallyFulfilled, Allocated, ReadyToShip, Fulfilled, Cancelled };

// Lists sort critical first, then high, normal, low.
enum class BackorderPriority : std::uint8_t { Low, Normal, High, Critical };

// "pending", "partially_fulfilled", "allocated", "ready_to_ship", "fulfilled", "cancelled".
std::string_view backorder_status_text(BackorderStatus status) noexcept;
// "low", "normal", "high", "critical".
std::string_view backorder_priority_text(BackorderPriority priority) noexcept;

// The text with A-Z lower-cased, compared whole with the status texts and "partiallyfulfilled",
// "readytoship", "canceled"; nothing trimmed.
std::optional<BackorderStatus> parse_backorder_status(std::string_view text) noexcept;
// The whole text against the four priority texts, ASCII case ignored; nothing trimmed.
std::optional<BackorderPriority> parse_backorder_priority(std::string_view text) noexcept;

inline constexpr std::string_view kBackorderStatusTypeName = "velmora_core::models::backorder::BackorderStatus";
inline constexpr std::string_view kBackorderPriorityTypeName = "velmora_core::models::backorder::BackorderPriority";

template <>
struct VariantNames<BackorderStatus> {
    static constexpr VariantTable table = VariantTable::BackorderStatus;
};
template <>
struct VariantNames<BackorderPriority> {
    static constexpr VariantTable table = VariantTable::BackorderPriority;
};

// One `backorders` row, fields in column order.
struct Backorder {
    Uuid id;
    std::string backorder_number;
    Uuid order_id;                       // never looked up in the orders table
    std::optional<Uuid> order_line_id;   // automatic backorders always set it
    Uuid customer_id;                    // never looked up in the customers table
    std::string sku;
    primitives::Decimal quantity_ordered;
    primitives::Decimal quantity_fulfilled;
    primitives::Decimal quantity_remaining;
    BackorderStatus status = BackorderStatus::Pending;
    BackorderPriority priority = BackorderPriority::Normal;
    std::optional<Timestamp> expected_date;
    std::optional<Timestamp> promised_date;
    std::optional<std::int32_t> source_location_id;
    std::optional<std::string> notes;
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const Backorder&, const Backorder&) = default;
};

// What a new backorder is made from; nothing in it is validated.
struct CreateBackorderInput {
    Uuid order_id;
    std::optional<Uuid> order_line_id;
    Uuid customer_id;
    std::string sku;
    primitives::Decimal quantity;  // both the ordered and the remaining quantity
    std::optional<BackorderPriority> priority;  // absent: normal
    std::optional<Timestamp> expected_date;
    std::optional<Timestamp> promised_date;
    std::optional<std::int32_t> source_location_id;
    std::optional<std::string> notes;
};

// What update_backorder may change; an absent field keeps the stored value.
struct UpdateBackorderInput {
    std::optional<BackorderPriority> priority;
    std::optional<Timestamp> expected_date;
    std::optional<Timestamp> promised_date;
    std::optional<std::int32_t> source_location_id;
    std::optional<std::string> notes;
};

// The conditions of list_backorders, joined by AND; no offset.
struct BackorderFilter {
    std::optional<Uuid> order_id;
    std::optional<Uuid> customer_id;
    std::optional<std::string> sku;  // exact, case-sensitive
    std::optional<BackorderStatus> status;
    std::optional<BackorderPriority> priority;
    std::optional<std::uint32_t> limit;
};

// Declaration order is fixed: Inventory is the default source.
enum class FulfillmentSourceType : std::uint8_t { Inventory, PurchaseOrder, Transfer, Production };
// "inventory", "purchase_order", "transfer", "production".
std::string_view fulfillment_source_type_text(FulfillmentSourceType type) noexcept;
// The texts above and "purchaseorder", "po", ASCII case ignored.
std::optional<FulfillmentSourceType> parse_fulfillment_source_type(std::string_view text) noexcept;

enum class AllocationStatus : std::uint8_t { Reserved, Confirmed, Released, Expired };
// "reserved", "confirmed", "released", "expired".
std::string_view allocation_status_text(AllocationStatus status) noexcept;
std::optional<AllocationStatus> parse_allocation_status(std::string_view text) noexcept;

struct FulfillBackorderInput {
    Uuid backorder_id;
    primitives::Decimal quantity;  // must be above zero
    FulfillmentSourceType source_type = FulfillmentSourceType::Inventory;
    std::optional<Uuid> source_id;
    std::optional<std::string> notes;
    std::optional<std::string> fulfilled_by;
};

// One `backorder_fulfillments` row.
struct BackorderFulfillment {
    Uuid id;
    Uuid backorder_id;
    primitives::Decimal quantity;
    FulfillmentSourceType source_type = FulfillmentSourceType::Inventory;
    std::optional<Uuid> source_id;
    std::optional<std::string> notes;
    Timestamp fulfilled_at;
    std::optional<std::string> fulfilled_by;

    friend bool operator==(const BackorderFulfillment&, const BackorderFulfillment&) = default;
};

// The SKU of an allocation comes from its backorder; nothing here is looked up.
struct AllocateBackorderInput {
    Uuid backorder_id;
    primitives::Decimal quantity;
    std::optional<std::int32_t> location_id;
    std::optional<Uuid> lot_id;
    std::optional<Timestamp> expires_at;  // absent: never expires
};

// One `backorder_allocations` row.
struct BackorderAllocation {
    Uuid id;
    Uuid backorder_id;
    std::string sku;
    primitives::Decimal quantity;
    std::optional<std::int32_t> location_id;
    std::optional<Uuid> lot_id;
    AllocationStatus status = AllocationStatus::Reserved;
    Timestamp allocated_at;
    std::optional<Timestamp> expires_at;

    friend bool operator==(const BackorderAllocation&, const BackorderAllocation&) = default;
};

// Over the open backorders: status text neither "fulfilled" nor "cancelled".
struct BackorderSummary {
    std::int32_t total_backorders = 0;
    std::int32_t pending_count = 0;
    std::int32_t allocated_count = 0;
    std::int32_t critical_count = 0;
    std::int32_t overdue_count = 0;
    primitives::Decimal total_quantity;
};

struct SkuBackorderSummary {
    std::string sku;
    std::int32_t backorder_count = 0;
    primitives::Decimal total_quantity;
    std::optional<Timestamp> oldest_date;
    std::optional<Timestamp> earliest_expected;
};


// "BO-" + the current UTC date as "%Y%m%d" + "-" + the first 12 hex digits of a new random
// UUID in upper case: 24 characters. Uniqueness rests on the random part and the UNIQUE
// constraint of `backorder_number`.
std::string generate_backorder_number();

}  // namespace velmora::core
