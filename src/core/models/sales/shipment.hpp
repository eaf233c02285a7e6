// The records, inputs and enumerations of shipments (their items and tracking events), with
// the text forms and parsers of the three enumerations, the shipment number and the carriers'
// tracking links. Not the storage of them (db/repos/sales/shipments) nor their Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

using primitives::Decimal;

// Declaration order is fixed; the text is the stored and shown form. The parsers take one
// whole accepted form (the text or its alias) with ASCII letters compared without regard to
// case; nothing is trimmed, no other separator is accepted; none for anything else.
enum class ShipmentStatus : std::uint8_t {
    Pending,
    Processing,
    ReadyToShip,     // alias "readytoship"
    Shipped,
    InTransit,       // alias "intransit"
    OutForDelivery,  // alias "outfordelivery"
    Delivered,
    Failed,
    Returned,
    Cancelled,  // alias "canceled"
    OnHold,     // alias "onhold"
};
std::string_view shipment_status_text(ShipmentStatus status) noexcept;
std::optional<ShipmentStatus> parse_shipment_status(std::string_view text) noexcept;

enum class ShippingCarrier : std::uint8_t {
    Other,
    Ups,
    FedEx,  // "fed_ex", alias "fedex"
    Usps,
    Dhl,
    OnTrac,     // "on_trac", alias "ontrac"
    LaserShip,  // "laser_ship", alias "lasership"
};
std::string_view shipping_carrier_text(ShippingCarrier carrier) noexcept;
std::optional<ShippingCarrier> parse_shipping_carrier(std::string_view text) noexcept;

enum class ShippingMethod : std::uint8_t {
    Standard,
    Express,
    Overnight,
    TwoDay,  // "two_day", alias "twoday"
    Ground,
    International,
    SameDay,  // "same_day", alias "sameday"
    Freight,
};
std::string_view shipping_method_text(ShippingMethod method) noexcept;
std::optional<ShippingMethod> parse_shipping_method(std::string_view text) noexcept;

// The type names that stored-value messages show.
inline constexpr std::string_view kShipmentStatusName = "velmora_core::models::shipment::ShipmentStatus";
inline constexpr std::string_view kShippingCarrierName = "velmora_core::models::shipment::ShippingCarrier";
inline constexpr std::string_view kShippingMethodName = "velmora_core::models::shipment::ShippingMethod";

struct ShipmentItem {
    Uuid id;
    Uuid shipment_id;
    std::optional<Uuid> order_item_id;
    std::optional<Uuid> product_id;
    std::string sku;
    std::string name;
    std::int32_t quantity = 0;  // any value, zero and negative included
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const ShipmentItem&, const ShipmentItem&) = default;
};

struct ShipmentEvent {
    Uuid id;
    Uuid shipment_id;
    std::string event_type;  // free text; it never changes the shipment
    std::optional<std::string> location;
    std::optional<std::string> description;
    Timestamp event_time;  // when it happened
    Timestamp created_at;  // when it was recorded

    friend bool operator==(const ShipmentEvent&, const ShipmentEvent&) = default;
};

struct Shipment {
    Uuid id;
    std::string shipment_number;
    Uuid order_id;  // not looked up in the orders table
    ShipmentStatus status = ShipmentStatus::Pending;
    ShippingCarrier carrier = ShippingCarrier::Other;
    ShippingMethod shipping_method = ShippingMethod::Standard;
    std::optional<std::string> tracking_number;
    std::optional<std::string> tracking_url;
    std::string recipient_name;
    std::optional<std::string> recipient_email;  // not validated
    std::optional<std::string> recipient_phone;  // not validated
    std::string shipping_address;
    std::optional<Decimal> weight_kg;
    std::optional<std::string> dimensions;
    std::optional<Decimal> shipping_cost;
    std::optional<Decimal> insurance_amount;
    bool signature_required = false;
    std::optional<Timestamp> shipped_at;
    std::optional<Timestamp> estimated_delivery;
    std::optional<Timestamp> delivered_at;
    std::optional<std::string> notes;
    std::vector<ShipmentItem> items;
    std::vector<ShipmentEvent> events;  // newest event_time first
    std::int32_t version = 1;           // not stored; always 1
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const Shipment&, const Shipment&) = default;
};

struct CreateShipmentItem {
    std::optional<Uuid> order_item_id;
    std::optional<Uuid> product_id;
    std::string sku;
    std::string name;
    std::int32_t quantity = 1;
};

// Creation applies the defaults: carrier other, method standard, no signature. A new shipment
// is always pending; its tracking link is derived from the carrier and tracking number.
struct CreateShipment {
    Uuid order_id;
    std::optional<ShippingCarrier> carrier;
    std::optional<ShippingMethod> shipping_method;
    std::optional<std::string> tracking_number;
    std::string recipient_name;
    std::optional<std::string> recipient_email;
    std::optional<std::string> recipient_phone;
    std::string shipping_address;
    std::optional<Decimal> weight_kg;
    std::optional<std::string> dimensions;
    std::optional<Decimal> shipping_cost;
    std::optional<Decimal> insurance_amount;
    std::optional<bool> signature_required;
    std::optional<Timestamp> estimated_delivery;
    std::optional<std::string> notes;
    std::optional<std::vector<CreateShipmentItem>> items;
};

// An absent field keeps the stored value, so no column can be cleared through an update.
struct UpdateShipment {
    std::optional<ShipmentStatus> status;
    std::optional<ShippingCarrier> carrier;
    std::optional<std::string> tracking_number;
    std::optional<std::string> recipient_name;
    std::optional<std::string> recipient_email;
    std::optional<std::string> recipient_phone;
    std::optional<std::string> shipping_address;
    std::optional<Decimal> weight_kg;
    std::optional<std::string> dimensions;
    std::optional<Decimal> shipping_cost;
    std::optional<Timestamp> estimated_delivery;
    std::optional<std::string> notes;
};

// List honours every field (100 rows and offset 0 when absent, a limit is never capped);
// count ignores the tracking number, limit and offset.
struct ShipmentFilter {
    std::optional<Uuid> order_id;
    std::optional<ShipmentStatus> status;
    std::optional<ShippingCarrier> carrier;
    std::optional<std::string> tracking_number;  // exact match
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

struct AddShipmentEvent {
    std::string event_type;
    std::optional<std::string> location;
    std::optional<std::string> description;
    std::optional<Timestamp> event_time;  // absent: the instant of recording
};

// "SHP-" + the UTC time as "%Y%m%d%H%M%S" + "-" + the first eight hex digits of `random`'s
// simple form, upper-cased: 27 characters.
std::string format_shipment_number(Timestamp at, const Uuid& random);
// format_shipment_number of the current time and a new random UUID. Numbers of one second
// differ only in their 32 random bits; the table's unique constraint catches a clash.
std::string generate_shipment_number();

// The carrier's tracking page for `tracking_number`; none for the carrier other. The number
// is percent-encoded (all but A-Z a-z 0-9 - . _ ~) so that an outside number cannot change
// the link's path or query; a number of letters and digits appears unchanged.
std::optional<std::string> tracking_url_for(ShippingCarrier carrier, std::string_view tracking_number);

}  // namespace velmora::core
