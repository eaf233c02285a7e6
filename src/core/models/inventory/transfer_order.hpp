// The records, inputs, filter and status of transfer orders (stock moving from one warehouse to
// another), with the "TO-" number and the status that a receipt leaves. Not their storage
// (db/repos/inventory/transfer_orders) nor their Python classes; nothing here touches stock.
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

enum class TransferOrderStatus : std::uint8_t { Draft, Pending, InTransit, PartiallyReceived, Received, Cancelled };
std::string_view transfer_order_status_text(TransferOrderStatus status) noexcept;
// Exactly one of the six words, ASCII case ignored; no aliases ("canceled" is refused).
std::optional<TransferOrderStatus> parse_transfer_order_status(std::string_view text) noexcept;

inline constexpr std::string_view kTransferOrderStatusName =
    "velmora_core::models::transfer_order::TransferOrderStatus";

struct TransferOrderItem {
    Uuid id;
    Uuid transfer_order_id;
    Uuid product_id;  // not looked up
    std::string sku;  // empty for every line this system writes
    primitives::Decimal quantity;
    primitives::Decimal quantity_shipped;
    primitives::Decimal quantity_received;
};

struct TransferOrder {
    Uuid id;
    std::string number;
    Uuid source_warehouse_id;       // not looked up
    Uuid destination_warehouse_id;  // not looked up
    TransferOrderStatus status = TransferOrderStatus::Draft;
    std::vector<TransferOrderItem> items;  // by sku
    std::optional<Timestamp> expected_at;
    std::optional<Timestamp> shipped_at;
    std::optional<Timestamp> received_at;
    std::optional<std::string> notes;
    Timestamp created_at;
    Timestamp updated_at;
};

struct TransferOrderItemInput {
    Uuid product_id;
    primitives::Decimal quantity;  // stored as given, zero and negative included
};

struct CreateTransferOrder {
    Uuid source_warehouse_id;
    Uuid destination_warehouse_id;
    std::vector<TransferOrderItemInput> items;  // at least one, in the caller's order
    std::optional<Timestamp> expected_at;
    std::optional<std::string> notes;
};

struct TransferOrderFilter {
    std::optional<TransferOrderStatus> status;
    std::optional<Uuid> source_warehouse_id;
    std::optional<Uuid> destination_warehouse_id;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// "TO-" + the first eight hex digits of the order's id.
std::string transfer_order_number(const Uuid& id);

// What a receipt leaves on the order: its status and whether received_at is stamped now.
struct TransferReceiptOutcome {
    TransferOrderStatus status;
    bool stamp_received_at;
};

// From the order's totals after the line was updated: a cancelled order stays cancelled and
// keeps its time; nothing received keeps the status (stamped again only if it is received);
// the whole quantity received gives received, stamped; anything less partially received.
TransferReceiptOutcome transfer_status_after_receipt(TransferOrderStatus current,
                                                     const primitives::Decimal& received_total,
                                                     const primitives::Decimal& quantity_total) noexcept;

}  // namespace velmora::core
