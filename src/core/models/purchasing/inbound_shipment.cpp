// The text forms of the inbound shipment status and the status rule of receiving.
#include "core/models/purchasing/inbound_shipment.hpp"

#include <array>

#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {

// Maps inbound shipment statuses to text and back by table position, so the order here must follow
// the enumeration, and derives a shipment's status from its received and expected totals.
constexpr std::array<std::string_view, 6> kStatusTexts{"pending",  "in_transit", "arrived", "partially_received",
                                                       "received", "cancelled"};

}  // namespace

std::string_view inbound_shipment_status_text(InboundShipmentStatus status) noexcept {
    return enum_text(kStatusTexts, status);
}

std::optional<InboundShipmentStatus> parse_inbound_shipment_status(std::string_view text) noexcept {
    return parse_enum_text<InboundShipmentStatus>(kStatusTexts, text);
}

// With 10 expected, a total of 4 gives PartiallyReceived, and 10 or 12 gives Received. Apart from
// Cancelled, the current status does not limit the result, so Received can return to
// PartiallyReceived.
InboundShipmentStatus inbound_status_after_receipt(InboundShipmentStatus current, const Decimal& received_total,
                                                   const Decimal& expected_total) noexcept {
    if (current == InboundShipmentStatus::Cancelled) return current;
    if (!received_total.is_positive()) return current;
    return received_total < expected_total ? InboundShipmentStatus::PartiallyReceived : InboundShipmentStatus::Received;
}

}  // namespace velmora::core
