// The records, inputs, filter and status of inbound shipments (advance shipping notices), with
// the "ASN-" number and the status that the received totals give. Not their storage
// (db/repos/purchasing/inbound_shipments) nor their Python classes.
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

enum class InboundShipmentStatus : std::uint8_t { Pending, InTransit, Arrived, PartiallyReceived, Received, Cancelled };
std::string_view inbound_shipment_status_text(InboundShipmentStatus status) noexcept;
// Exactly one of the six texts, ASCII case ignored; no aliases.
std::optional<InboundShipmentStatus> parse_inbound_shipment_status(std::string_view text) noexcept;

inline constexpr std::string_view kInboundShipmentStatusName =
    "velmora_core::models::inbound_shipment::InboundShipmentStatus";

struct InboundShipmentItem {
    Uuid id;
    Uuid inbound_shipment_id;
    Uuid product_id;
    std::string sku;
    Decimal quantity_expected;
    Decimal quantity_received;
};

struct InboundShipment {
    Uuid id;
    std::string number;
    Uuid supplier_id;
    std::optional<Uuid> purchase_order_id;
    std::optional<Uuid> warehouse_id;
    std::optional<std::string> carrier;
    std::optional<std::string> tracking_number;
    InboundShipmentStatus status = InboundShipmentStatus::Pending;
    std::vector<InboundShipmentItem> items;  // by sku
    std::optional<Timestamp> expected_at;
    std::optional<Timestamp> received_at;
    std::optional<std::string> notes;
    Timestamp created_at;
    Timestamp updated_at;
};

struct CreateInboundShipmentItem {
    Uuid product_id;
    std::string sku;
    Decimal quantity_expected;
};

struct CreateInboundShipment {
    Uuid supplier_id;
    std::optional<Uuid> purchase_order_id;
    std::optional<Uuid> warehouse_id;
    std::optional<std::string> carrier;
    std::optional<std::string> tracking_number;
    std::optional<Timestamp> expected_at;
    std::optional<std::string> notes;
    std::vector<CreateInboundShipmentItem> items;  // at least one
};

struct InboundShipmentFilter {
    std::optional<Uuid> supplier_id;
    std::optional<Uuid> warehouse_id;
    std::optional<InboundShipmentStatus> status;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// The status after a line was received, from the shipment's totals: a cancelled shipment stays
// cancelled; nothing received keeps `current`; below the expected total is partially received,
// else received.
InboundShipmentStatus inbound_status_after_receipt(InboundShipmentStatus current, const Decimal& received_total,
                                                   const Decimal& expected_total) noexcept;

}  // namespace velmora::core
