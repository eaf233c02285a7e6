// The backorder enumeration texts and parsers and the backorder number declared in
// backorder.hpp.
#include "core/models/sales/backorder.hpp"

#include <array>

#include "core/models/document_number.hpp"
#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {

// Entries stand in the declaration order of BackorderStatus, from Pending to Cancelled. A new
// enumerator needs its text at the matching position, or texts and values drift apart.
constexpr std::array<std::string_view, 6> kStatusTexts = {"pending",       "partially_fulfilled", "allocated",
                                                          "ready_to_ship", "fulfilled",           "cancelled"};
constexpr std::array<std::string_view, 4> kPriorityTexts = {"low", "normal", "high", "critical"};

// Spellings accepted on reading only: backorder_status_text uses kStatusTexts alone, so "canceled"
// parses to Cancelled and is written back as "cancelled".
constexpr std::array<EnumSpelling<BackorderStatus>, 3> kStatusAliases{{
    {"partiallyfulfilled", BackorderStatus::PartiallyFulfilled},
    {"readytoship", BackorderStatus::ReadyToShip},
    {"canceled", BackorderStatus::Cancelled},
}};

constexpr std::array<std::string_view, 4> kSourceTexts = {"inventory", "purchase_order", "transfer", "production"};
// Both short forms lead to PurchaseOrder, which is written as "purchase_order"; the other sources
// have no second spelling.
constexpr std::array<EnumSpelling<FulfillmentSourceType>, 2> kSourceAliases{{
    {"purchaseorder", FulfillmentSourceType::PurchaseOrder},
    {"po", FulfillmentSourceType::PurchaseOrder},
}};

constexpr std::array<std::string_view, 4> kAllocationTexts = {"reserved", "confirmed", "released", "expired"};

}  // namespace

std::string_view backorder_status_text(BackorderStatus status) noexcept { return enum_text(kStatusTexts, status); }

std::string_view backorder_priority_text(BackorderPriority priority) noexcept {
    return enum_text(kPriorityTexts, priority);
}

std::optional<BackorderStatus> parse_backorder_status(std::string_view text) noexcept {
    return parse_enum_text(kStatusTexts, kStatusAliases, text);
}

std::optional<BackorderPriority> parse_backorder_priority(std::string_view text) noexcept {
    // The enumeration is named explicitly because a table of plain strings cannot tell the
    // template which type to return; the status and source parsers can take it from their alias
    // tables.
    return parse_enum_text<BackorderPriority>(kPriorityTexts, text);
}

std::string_view fulfillment_source_type_text(FulfillmentSourceType type) noexcept {
    return enum_text(kSourceTexts, type);
}

std::optional<FulfillmentSourceType> parse_fulfillment_source_type(std::string_view text) noexcept {
    return parse_enum_text(kSourceTexts, kSourceAliases, text);
}

std::string_view allocation_status_text(AllocationStatus status) noexcept { return enum_text(kAllocationTexts, status); }

std::optional<AllocationStatus> parse_allocation_status(std::string_view text) noexcept {
    return parse_enum_text<AllocationStatus>(kAllocationTexts, text);
}

std::string generate_backorder_number() {
    // Prefix 3, date 8, dash 1 and digits 12 make the 24 characters. Twelve leading digits of a
    // version 4 UUID are all random; the 13th would be the fixed version digit.
    return upper_hex_document_number("BO-", "%Y%m%d", 12);
}

}  // namespace velmora::core
