// The records, inputs and enumerations of inventory: items, per-location balances, stock
// levels, the audit trail of transactions, stock adjustments and stock reservations, with the
// text forms and parsers of the two enumerations. Not the storage of them (db/repos/inventory/inventory)
// nor their Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

using primitives::Decimal;

// The location every operation uses when it names none: the row the schema inserts
// (id 1, "Default Warehouse", code "DEFAULT").
inline constexpr std::int32_t kDefaultLocationId = 1;

// ---- Enumerations --------------------------------------------------------------------------

// Declaration order is fixed; the text is both the stored and the shown form.
enum class TransactionType : std::uint8_t {
    Receipt,
    Shipment,
    Adjustment,
    Transfer,
    Return,
    Allocation,
    Deallocation,
    CycleCount,
};

// "receipt", "shipment", "adjustment", "transfer", "return", "allocation", "deallocation",
// "cycle_count".
std::string_view transaction_type_text(TransactionType type) noexcept;
// The whole text must equal one of the eight words, ASCII letters compared without regard to
// case; nothing is trimmed. None for anything else.
std::optional<TransactionType> parse_transaction_type(std::string_view text) noexcept;

// pending, confirmed and allocated are active (their quantity is allocated on the balance and
// they can still expire); cancelled, released and expired are terminal.
enum class ReservationStatus : std::uint8_t {
    Pending,
    Confirmed,
    Allocated,
    Cancelled,
    Released,
    Expired,
};

// "pending", "confirmed", "allocated", "cancelled", "released", "expired".
std::string_view reservation_status_text(ReservationStatus status) noexcept;
// The six words and "canceled", ASCII case ignored in every position, nothing trimmed.
std::optional<ReservationStatus> parse_reservation_status(std::string_view text) noexcept;
bool is_active(ReservationStatus status) noexcept;

// The type names that stored-value failures quote ("Invalid <type name> for ...").
inline constexpr std::string_view kTransactionTypeName = "velmora_core::models::inventory::TransactionType";
inline constexpr std::string_view kReservationStatusName = "velmora_core::models::inventory::ReservationStatus";

// ---- Items, balances, transactions ---------------------------------------------------------

struct InventoryItem {
    std::int64_t id = 0;
    std::string sku;
    std::string name;
    std::optional<std::string> description;
    std::string unit_of_measure;
    bool is_active = true;
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const InventoryItem&, const InventoryItem&) = default;
};

// Input of item creation. Absent fields: unit "EA", location 1, initial quantity zero,
// description, reorder point and safety stock stored as NULL.
struct CreateInventoryItem {
    std::string sku;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> unit_of_measure;
    std::optional<std::int32_t> location_id;
    std::optional<Decimal> initial_quantity;
    std::optional<Decimal> reorder_point;
    std::optional<Decimal> safety_stock;
};

// Stock cannot start below zero: a negative initial quantity is InvalidInput
// ("initial_quantity", "cannot be negative"); zero and absent pass.
Result<void> validate_initial_quantity(const CreateInventoryItem& input);

// One `inventory_balances` row: the stock of one item at one location.
struct InventoryBalance {
    std::int64_t id = 0;
    std::int64_t item_id = 0;
    std::int32_t location_id = kDefaultLocationId;
    Decimal quantity_on_hand;
    Decimal quantity_allocated;
    Decimal quantity_available;
    std::optional<Decimal> reorder_point;
    std::optional<Decimal> safety_stock;
    std::int32_t version = 1;
    std::optional<Timestamp> last_counted_at;
    Timestamp updated_at;
};

// One row of the audit trail.
struct InventoryTransaction {
    std::int64_t id = 0;
    std::int64_t item_id = 0;
    std::int32_t location_id = kDefaultLocationId;
    TransactionType transaction_type = TransactionType::Receipt;
    Decimal quantity;  // signed
    std::optional<std::string> reference_type;
    std::optional<std::string> reference_id;
    std::optional<std::string> reason;
    std::optional<std::string> created_by;
    Timestamp created_at;
};

// One balance row of a stock level, with its location's name (absent when the location row
// is missing).
struct LocationStock {
    std::int32_t location_id = kDefaultLocationId;
    std::optional<std::string> location_name;
    Decimal quantity_on_hand;
    Decimal quantity_allocated;
    Decimal quantity_available;
};

// The stock of one SKU: the stored quantities of every balance row, and their sums.
struct StockLevel {
    std::string sku;
    std::string name;
    Decimal total_on_hand;
    Decimal total_allocated;
    Decimal total_available;
    std::vector<LocationStock> locations;
};

// A signed change of the on-hand quantity of one item at one location.
struct AdjustInventory {
    std::string sku;
    Decimal quantity;  // not zero
    std::string reason;
    std::optional<std::int32_t> location_id;
    std::optional<std::string> reference_type;
    std::optional<std::string> reference_id;
};

// The filter of the item listing; an absent field adds no condition.
struct InventoryFilter {
    std::optional<std::string> sku;  // contained in the SKU (LIKE, ASCII case ignored)
    std::optional<bool> is_active;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// ---- Reservations ----------------------------------------------------------------------------

struct InventoryReservation {
    Uuid id;
    std::int64_t item_id = 0;
    std::int32_t location_id = kDefaultLocationId;
    Decimal quantity;
    ReservationStatus status = ReservationStatus::Pending;
    std::string reference_type;
    std::string reference_id;
    std::optional<Timestamp> expires_at;  // none: never expires
    Timestamp created_at;
};

struct ReserveStockInput {
    std::string sku;
    std::optional<std::int32_t> location_id;
    Decimal quantity;  // above zero
    std::string reference_type;
    std::string reference_id;
    // Absent: no expiry. Zero and negative values give an expiry at or before creation.
    std::optional<std::int64_t> expires_in_seconds;
};

}  // namespace velmora::core
