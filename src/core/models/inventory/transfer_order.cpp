// The text forms of the transfer order status, the order number and the status rule of receiving.
#include "core/models/inventory/transfer_order.hpp"

#include <array>

#include "core/models/document_number.hpp"
#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {

constexpr std::array<std::string_view, 6> kStatusTexts{"draft",    "pending",  "in_transit", "partially_received",
                                                       "received", "cancelled"};

}  // namespace

std::string_view transfer_order_status_text(TransferOrderStatus status) noexcept {
    return enum_text(kStatusTexts, status);
}

std::optional<TransferOrderStatus> parse_transfer_order_status(std::string_view text) noexcept {
    return parse_enum_text<TransferOrderStatus>(kStatusTexts, text);
}

std::string transfer_order_number(const Uuid& id) { return document_number_from_id("TO-", id); }

TransferReceiptOutcome transfer_status_after_receipt(TransferOrderStatus current,
                                                     const primitives::Decimal& received_total,
                                                     const primitives::Decimal& quantity_total) noexcept {
    if (current == TransferOrderStatus::Cancelled) return {current, false};
    // Tested before the comparison of the totals: an order whose lines are all zero has
    // received "everything" without receiving anything, and stays as it is.
    if (!received_total.is_positive()) return {current, current == TransferOrderStatus::Received};
    if (received_total >= quantity_total) return {TransferOrderStatus::Received, true};
    return {TransferOrderStatus::PartiallyReceived, false};
}

}  // namespace velmora::core
