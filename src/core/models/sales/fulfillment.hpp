// The records of warehouse fulfilment: waves that group orders for picking, pick tasks, pack
// tasks with their cartons and carton items, and ship tasks; their inputs and filters, the
// status and package enumerations with their stored texts, and the wave and carton numbers.
// Not their storage (db/repos/sales/fulfillment) and not backorders (backorder.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/catalog/variant_names.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

// ---- Enumerations ----------------------------------------------------------------------------
// Declaration order is fixed: the stored texts and the Python variant names follow it.

// in_progress is read and filtered but no operation writes it.
enum class WaveStatus : std::uint8_t { Draft, Released, InProgress, Completed, Cancelled };
enum class PickStatus : std::uint8_t { Pending, Assigned, InProgress, Completed, Short, Cancelled };
// assigned and ready_to_pack are read and filtered but no operation writes them.
enum class PackStatus : std::uint8_t { Pending, Assigned, ReadyToPack, InProgress, Completed, Cancelled };
enum class PackageType : std::uint8_t { Box, Envelope, Tube, Pallet, Custom };
// ready_to_ship is read and filtered but no operation writes it.
enum class ShipStatus : std::uint8_t { Pending, ReadyToShip, LabelPrinted, Shipped, Cancelled };

// "draft", "released", "in_progress", "completed", "cancelled".
std::string_view wave_status_text(WaveStatus status) noexcept;
// "pending", "assigned", "in_progress", "completed", "short", "cancelled".
std::string_view pick_status_text(PickStatus status) noexcept;
// "pending", "assigned", "ready_to_pack", "in_progress", "completed", "cancelled".
std::string_view pack_status_text(PackStatus status) noexcept;
// "box", "envelope", "tube", "pallet", "custom".
std::string_view package_type_text(PackageType type) noexcept;
// "pending", "ready_to_ship", "label_printed", "shipped", "cancelled".
std::string_view ship_status_text(ShipStatus status) noexcept;

// The four status readings trim Unicode white space, fold A-Z and accept the texts above plus
// the forms without underscores ("inprogress", "readytopack", "readytoship", "labelprinted")
// and "canceled". A refusal is "Unknown <kind> status: " + the text as stored, untrimmed.
std::expected<WaveStatus, std::string> parse_wave_status(std::string_view text);
std::expected<PickStatus, std::string> parse_pick_status(std::string_view text);
std::expected<PackStatus, std::string> parse_pack_status(std::string_view text);
std::expected<ShipStatus, std::string> parse_ship_status(std::string_view text);
// The whole text against the five words, ASCII case ignored, nothing trimmed.
std::optional<PackageType> parse_package_type(std::string_view text) noexcept;

inline constexpr std::string_view kWaveStatusTypeName = "velmora_core::models::fulfillment::WaveStatus";
inline constexpr std::string_view kPickStatusTypeName = "velmora_core::models::fulfillment::PickStatus";
inline constexpr std::string_view kPackStatusTypeName = "velmora_core::models::fulfillment::PackStatus";
inline constexpr std::string_view kPackageTypeTypeName = "velmora_core::models::fulfillment::PackageType";
inline constexpr std::string_view kShipStatusTypeName = "velmora_core::models::fulfillment::ShipStatus";

template <>
struct VariantNames<WaveStatus> {
    static constexpr VariantTable table = VariantTable::WaveStatus;
};
template <>
struct VariantNames<PickStatus> {
    static constexpr VariantTable table = VariantTable::PickStatus;
};

// ---- Waves -----------------------------------------------------------------------------------

// One `waves` row.
struct Wave {
    Uuid id;
    std::string wave_number;
    std::int32_t warehouse_id = 0;
    WaveStatus status = WaveStatus::Draft;
    std::int32_t order_count = 0;           // the number of order ids given at creation
    std::int32_t pick_count = 0;            // never written
    std::int32_t completed_pick_count = 0;  // raised by each pick task of the wave that completes
    std::int32_t priority = 0;              // higher first in lists
    std::optional<Timestamp> started_at;    // set on release
    std::optional<Timestamp> completed_at;
    std::optional<std::string> notes;
    std::optional<std::string> created_by;
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const Wave&, const Wave&) = default;
};

struct CreateWaveInput {
    std::int32_t warehouse_id = 0;  // must name a warehouse
    std::vector<Uuid> order_ids;    // linked in order; not looked up; a repeat is a Conflict
    std::optional<std::int32_t> priority;  // absent: 0
    std::optional<std::string> notes;
    std::optional<std::string> created_by;
};

// list_waves applies all three; count_waves only the status.
struct WaveFilter {
    std::optional<std::int32_t> warehouse_id;
    std::optional<WaveStatus> status;
    std::optional<std::uint32_t> limit;
};

// "WV-" + the UTC time as "%Y%m%d%H%M%S" + "-" + 8 upper-case hex digits: 26 characters.
std::string generate_wave_number();

// ---- Pick tasks ------------------------------------------------------------------------------

// One `pick_tasks` row.
struct PickTask {
    Uuid id;
    std::optional<Uuid> wave_id;
    Uuid order_id;
    Uuid order_item_id;
    std::int32_t warehouse_id = 0;
    PickStatus status = PickStatus::Pending;
    std::string sku;
    std::optional<std::string> product_name;
    std::int32_t source_location_id = 0;
    std::optional<std::string> source_location_code;  // never written
    primitives::Decimal quantity_requested;
    primitives::Decimal quantity_picked;
    primitives::Decimal quantity_short;
    std::optional<Uuid> lot_id;
    std::optional<std::string> serial_number;
    std::optional<std::string> assigned_to;
    std::int32_t priority = 0;
    std::int32_t pick_sequence = 0;  // never written
    std::optional<Timestamp> started_at;
    std::optional<Timestamp> completed_at;
    std::optional<std::string> notes;
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const PickTask&, const PickTask&) = default;
};

// Nothing in it is checked beyond the table's keys: wave (when given), warehouse and location
// must exist.
struct CreatePickTaskInput {
    std::optional<Uuid> wave_id;
    Uuid order_id;
    Uuid order_item_id;
    std::int32_t warehouse_id = 0;
    std::string sku;
    std::optional<std::string> product_name;
    std::int32_t source_location_id = 0;
    primitives::Decimal quantity_requested;
    std::optional<Uuid> lot_id;
    std::optional<std::string> serial_number;
    std::optional<std::int32_t> priority;  // absent: 0
    std::optional<std::string> notes;
};

struct CompletePickTaskInput {
    Uuid pick_task_id;
    primitives::Decimal quantity_picked;  // at most the requested quantity; zero and below pass
    // Decides the outcome alone: above zero gives short, else completed. Absent: zero.
    std::optional<primitives::Decimal> quantity_short;
    std::optional<Uuid> lot_id;                // absent keeps the stored one
    std::optional<std::string> serial_number;  // absent keeps the stored one
};

// list_pick_tasks applies every field; count_pick_tasks only the status.
struct PickTaskFilter {
    std::optional<std::int32_t> warehouse_id;
    std::optional<Uuid> wave_id;
    std::optional<Uuid> order_id;
    std::optional<PickStatus> status;
    std::optional<std::string> assigned_to;
    std::optional<std::uint32_t> limit;
};

// ---- Pack tasks and cartons ------------------------------------------------------------------

// One `pack_tasks` row.
struct PackTask {
    Uuid id;
    Uuid order_id;                     // not looked up
    std::optional<Uuid> shipment_id;   // never written here
    PackStatus status = PackStatus::Pending;
    std::int32_t carton_count = 0;     // one more per carton made
    std::optional<primitives::Decimal> total_weight_kg;  // never written here
    std::optional<std::string> assigned_to;
    std::optional<std::string> packing_station;  // never written here
    std::optional<Timestamp> started_at;
    std::optional<Timestamp> completed_at;
    std::optional<std::string> notes;
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const PackTask&, const PackTask&) = default;
};

// One `cartons` row.
struct Carton {
    Uuid id;
    Uuid pack_task_id;
    std::string carton_number;  // not unique by constraint
    PackageType package_type = PackageType::Box;
    std::optional<primitives::Decimal> weight_kg;
    std::optional<primitives::Decimal> length_cm;
    std::optional<primitives::Decimal> width_cm;
    std::optional<primitives::Decimal> height_cm;
    std::optional<std::string> tracking_number;  // never written here
    bool label_printed = false;                  // only ever goes from false to true
    Timestamp created_at;

    friend bool operator==(const Carton&, const Carton&) = default;
};

// One `carton_items` row.
struct CartonItem {
    Uuid id;
    Uuid carton_id;
    std::string sku;
    primitives::Decimal quantity;
    std::optional<Uuid> lot_id;
    std::optional<std::string> serial_number;

    friend bool operator==(const CartonItem&, const CartonItem&) = default;
};

struct CreatePackTaskInput {
    Uuid order_id;
    std::optional<std::string> notes;
};

struct CreateCartonInput {
    Uuid pack_task_id;  // must name a pack task
    PackageType package_type = PackageType::Box;
    std::optional<primitives::Decimal> weight_kg;
    std::optional<primitives::Decimal> length_cm;
    std::optional<primitives::Decimal> width_cm;
    std::optional<primitives::Decimal> height_cm;
};

// Stored as given: the SKU untrimmed, the quantity of any sign; lines of one SKU never merge.
struct AddCartonItemInput {
    Uuid carton_id;  // must name a carton
    std::string sku;
    primitives::Decimal quantity;
    std::optional<Uuid> lot_id;
    std::optional<std::string> serial_number;
};

// list_pack_tasks applies every field; count_pack_tasks only the status.
struct PackTaskFilter {
    std::optional<Uuid> order_id;
    std::optional<PackStatus> status;
    std::optional<std::uint32_t> limit;
};

// "CTN-" + the UTC time of day as "%H%M%S" + "-" + 8 upper-case hex digits: 19 characters.
std::string generate_carton_number();

// ---- Ship tasks ------------------------------------------------------------------------------

// One `ship_tasks` row.
struct ShipTask {
    Uuid id;
    Uuid order_id;
    Uuid shipment_id;   // not looked up
    Uuid pack_task_id;  // must name a pack task
    ShipStatus status = ShipStatus::Pending;
    std::optional<std::string> carrier;
    std::optional<std::string> service_level;
    std::optional<std::string> tracking_number;
    std::optional<std::string> label_url;
    std::optional<primitives::Decimal> shipping_cost;
    std::optional<std::string> assigned_to;
    std::optional<Timestamp> shipped_at;
    std::optional<std::string> notes;
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const ShipTask&, const ShipTask&) = default;
};

struct CreateShipTaskInput {
    Uuid order_id;
    Uuid shipment_id;
    Uuid pack_task_id;
    std::optional<std::string> carrier;
    std::optional<std::string> service_level;
    std::optional<std::string> notes;
};

struct CompleteShipTaskInput {
    Uuid ship_task_id;
    std::string tracking_number;
    std::optional<primitives::Decimal> shipping_cost;  // absent clears a stored cost
};

// list_ship_tasks applies every field; count_ship_tasks only the status.
struct ShipTaskFilter {
    std::optional<Uuid> order_id;
    std::optional<ShipStatus> status;
    std::optional<std::uint32_t> limit;
};

}  // namespace velmora::core
