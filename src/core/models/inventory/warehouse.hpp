// The records, inputs and enumerations of warehouses: warehouses with their postal address and
// zones, storage locations, the stock held at each location (per SKU and lot) and the
// movements that changed it, with the text forms and parsers of the three enumerations and the
// location-code rule. Not their storage (db/repos/inventory/warehouse) and not cycle counts
// (cycle_count.hpp), which correct this stock through their own records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/models/catalog/variant_names.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

using primitives::Decimal;

// ---- Enumerations --------------------------------------------------------------------------

// Declaration order is fixed; the first value is the column default.
enum class WarehouseType : std::uint8_t { Distribution, Manufacturing, Retail, ThirdParty, Consignment, Returns };

enum class LocationType : std::uint8_t {
    Bulk,
    Pick,
    Staging,
    Receiving,
    Shipping,
    Quarantine,
    Returns,
    Production,
    Packing,
    CrossDock,
};

enum class MovementType : std::uint8_t { Receipt, Transfer, Pick, Adjustment, Shipment, Return, CycleCount };

// "distribution", "manufacturing", "retail", "third_party", "consignment", "returns".
std::string_view warehouse_type_text(WarehouseType type) noexcept;
// The six words and "thirdparty", ASCII case ignored, nothing trimmed.
std::optional<WarehouseType> parse_warehouse_type(std::string_view text) noexcept;

// "bulk", "pick", ... "cross_dock".
std::string_view location_type_text(LocationType type) noexcept;
// The ten words and "crossdock", ASCII case ignored, nothing trimmed.
std::optional<LocationType> parse_location_type(std::string_view text) noexcept;

// The type a caller's free word asks for when a location is made through the Python API: the
// word lower-cased, then "pick" or "picking", "staging", "receiving", "shipping", "quarantine";
// anything else (absent, "packing", a misspelling) is bulk. Never an error.
LocationType location_type_for_request(const std::optional<std::string>& word);

// "receipt", "transfer", "pick", "adjustment", "shipment", "return", "cycle_count".
std::string_view movement_type_text(MovementType type) noexcept;
// The text lower-cased, then one of the seven words exactly (no alias, nothing trimmed); else
// ValidationError "Invalid movement type: " + the text as given (see movement_type_error).
std::optional<MovementType> parse_movement_type(std::string_view text);
std::string movement_type_error(std::string_view text);

inline constexpr std::string_view kWarehouseTypeName = "velmora_core::models::warehouse::WarehouseType";
inline constexpr std::string_view kLocationTypeName = "velmora_core::models::warehouse::LocationType";
inline constexpr std::string_view kMovementTypeName = "velmora_core::models::warehouse::MovementType";

template <>
struct VariantNames<LocationType> {
    static constexpr VariantTable table = VariantTable::LocationType;
};

// ---- Warehouses and zones ------------------------------------------------------------------

// Nothing is validated or normalised; the five texts are always present, possibly empty.
struct WarehouseAddress {
    std::string street1;
    std::optional<std::string> street2;
    std::string city;
    std::string state;
    std::string postal_code;
    std::string country;
    std::optional<std::string> phone;

    friend bool operator==(const WarehouseAddress&, const WarehouseAddress&) = default;
};

struct Warehouse {
    std::int32_t id = 0;
    std::string code;  // unique, compared exactly
    std::string name;
    WarehouseType warehouse_type = WarehouseType::Distribution;
    WarehouseAddress address;
    std::optional<std::string> timezone;  // never interpreted
    bool is_active = true;
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const Warehouse&, const Warehouse&) = default;
};

// A new warehouse is always active.
struct CreateWarehouse {
    std::string code;
    std::string name;
    WarehouseType warehouse_type = WarehouseType::Distribution;
    WarehouseAddress address;
    std::optional<std::string> timezone;
};

// Absent fields keep the stored value (so a timezone can be changed, never cleared); the
// address is replaced whole; the code never changes.
struct UpdateWarehouse {
    std::optional<std::string> name;
    std::optional<WarehouseType> warehouse_type;
    std::optional<WarehouseAddress> address;
    std::optional<std::string> timezone;
    std::optional<bool> is_active;
};

struct WarehouseFilter {
    std::optional<WarehouseType> warehouse_type;
    std::optional<bool> is_active;
    std::optional<std::uint32_t> limit;  // listing only
    std::optional<std::uint32_t> offset;
};

// A named grouping inside a warehouse; locations name their zone as free text, never this row.
struct WarehouseZone {
    std::int32_t id = 0;
    std::int32_t warehouse_id = 0;
    std::string code;  // unique within the warehouse
    std::string name;
    std::optional<std::string> description;
    bool is_active = true;
    Timestamp created_at;

    friend bool operator==(const WarehouseZone&, const WarehouseZone&) = default;
};

struct CreateWarehouseZone {
    std::int32_t warehouse_id = 0;
    std::string code;
    std::string name;
    std::optional<std::string> description;
};

// Absent fields keep the stored value, so a description can be replaced but not cleared.
struct UpdateWarehouseZone {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<bool> is_active;
};

// ---- Locations ---------------------------------------------------------------------------------

struct Location {
    std::int32_t id = 0;
    std::int32_t warehouse_id = 0;
    std::string code;  // unique within the warehouse
    LocationType location_type = LocationType::Bulk;
    std::optional<std::string> zone;
    std::optional<std::string> aisle;
    std::optional<std::string> rack;
    std::optional<std::string> level;
    std::optional<std::string> bin;
    std::optional<Decimal> max_weight_kg;
    std::optional<Decimal> max_volume_m3;
    std::optional<Decimal> current_weight_kg;  // read, never written by the system
    std::optional<Decimal> current_volume_m3;
    bool is_pickable = true;
    bool is_receivable = true;
    bool is_active = true;
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const Location&, const Location&) = default;
};

// A new location is always active; absent flags are true; an absent code is made by
// location_code_for.
struct CreateLocation {
    std::int32_t warehouse_id = 0;
    std::optional<std::string> code;
    LocationType location_type = LocationType::Bulk;
    std::optional<std::string> zone;
    std::optional<std::string> aisle;
    std::optional<std::string> rack;
    std::optional<std::string> level;
    std::optional<std::string> bin;
    std::optional<Decimal> max_weight_kg;
    std::optional<Decimal> max_volume_m3;
    std::optional<bool> is_pickable;
    std::optional<bool> is_receivable;
};

// The code a new location gets: the given one unchanged (the empty text too); else the present
// position parts (zone, aisle, rack, level, bin) joined with "-", an empty part kept ("-B");
// else "LOC-" and the first 8 hexadecimal digits of `random_id`, upper-cased.
std::string location_code_for(const CreateLocation& input, const Uuid& random_id);

// Absent fields keep the stored value; present texts cannot be cleared back to NULL; the code,
// the warehouse and the current load never change.
struct UpdateLocation {
    std::optional<LocationType> location_type;
    std::optional<std::string> zone;
    std::optional<std::string> aisle;
    std::optional<std::string> rack;
    std::optional<std::string> level;
    std::optional<std::string> bin;
    std::optional<Decimal> max_weight_kg;
    std::optional<Decimal> max_volume_m3;
    std::optional<bool> is_pickable;
    std::optional<bool> is_receivable;
    std::optional<bool> is_active;
};

struct LocationFilter {
    std::optional<std::int32_t> warehouse_id;
    std::optional<LocationType> location_type;
    std::optional<std::string> zone;   // exact
    std::optional<std::string> aisle;  // exact
    std::optional<bool> is_pickable;
    std::optional<bool> is_receivable;
    std::optional<bool> is_active;
    std::optional<std::uint32_t> limit;  // listing only
    std::optional<std::uint32_t> offset;
};

// ---- Stock at locations and its movements --------------------------------------------------------

// The lot key of stock rows and count lines: the lot's hyphenated UUID text, or the empty text
// for stock without a lot. Movements store NULL instead (movement_lot_text).
std::string lot_key(const std::optional<Uuid>& lot_id);
std::optional<std::string> movement_lot_text(const std::optional<Uuid>& lot_id);

// One `location_inventory` row; available = on hand - reserved, computed on reading.
struct LocationInventory {
    std::int32_t location_id = 0;
    std::string sku;
    std::optional<Uuid> lot_id;
    Decimal quantity_on_hand;
    Decimal quantity_reserved;
    Decimal quantity_available;
    Timestamp updated_at;

    friend bool operator==(const LocationInventory&, const LocationInventory&) = default;
};

// One `inventory_movements` row; rows are appended, never changed.
struct StockMovement {
    Uuid id;
    MovementType movement_type = MovementType::Adjustment;
    std::optional<std::int32_t> from_location_id;
    std::optional<std::int32_t> to_location_id;  // also the location of an adjustment
    std::string sku;
    std::optional<Uuid> lot_id;
    Decimal quantity;  // signed for adjustments
    std::optional<std::string> reference_type;
    std::optional<Uuid> reference_id;
    std::optional<std::string> reason;
    std::optional<std::string> performed_by;
    Timestamp created_at;

    friend bool operator==(const StockMovement&, const StockMovement&) = default;
};

// A signed change of the on-hand quantity (not a new level); the input of adjust_inventory,
// named apart from the inventory domain's own adjustment.
struct AdjustLocationInventory {
    std::int32_t location_id = 0;
    std::string sku;
    std::optional<Uuid> lot_id;
    Decimal quantity;
    std::string reason;
    std::optional<std::string> reference_type;
    std::optional<Uuid> reference_id;
    std::optional<std::string> performed_by;
};

// The same lot key at both ends; the quantity must not be negative.
struct MoveInventory {
    std::int32_t from_location_id = 0;
    std::int32_t to_location_id = 0;
    std::string sku;
    std::optional<Uuid> lot_id;
    Decimal quantity;
    std::optional<std::string> reason;
    std::optional<std::string> performed_by;
};

struct LocationInventoryFilter {
    std::optional<std::int32_t> location_id;
    std::optional<std::int32_t> warehouse_id;
    std::optional<std::string> sku;
    std::optional<Uuid> lot_id;  // rows without a lot never match
    // Only rows with stock on hand, paged in memory: no default limit and no cap.
    std::optional<bool> in_stock_only;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

struct StockMovementFilter {
    std::optional<std::int32_t> warehouse_id;  // either end in the warehouse
    std::optional<std::int32_t> location_id;   // either end at the location
    std::optional<std::string> sku;
    std::optional<Uuid> lot_id;
    std::optional<MovementType> movement_type;
    std::optional<Timestamp> from_date;  // inclusive, compared as stored text
    std::optional<Timestamp> to_date;    // inclusive
    std::optional<std::uint32_t> limit;  // listing only
    std::optional<std::uint32_t> offset;
};

}  // namespace velmora::core
