// The CamelCase variant names that some Python data classes show for
// enumeration values instead of the stored snake_case words. Not the stored
// text forms or their parsers, which live with each enumeration.
//
// Each table lists the names in the enumeration's declaration order, so a
// domain declares its enumeration in that order and maps it once:
//
//   template <> struct VariantNames<LotStatus> {
//       static constexpr VariantTable table = VariantTable::LotStatus;
//   };
//   variant_name(LotStatus::OnHold)  // "OnHold"
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora::core {

enum class VariantTable : std::uint8_t {
    LotStatus,
    SerialStatus,
    HoldType,
    Severity,
    NcrStatus,
    NonConformanceSource,
    InspectionType,
    InspectionStatus,
    ExemptionType,
    JurisdictionLevel,
    TaxCompoundMethod,
    PickStatus,
    WaveStatus,
    BackorderStatus,
    BackorderPriority,
    ReceiptType,
    ReceiptStatus,
    ReceiptItemStatus,
    LocationType,
    PromotionType,
    PromotionStatus,
    PromotionTarget,
    PromotionTrigger,
    StackingBehavior,
    CouponStatus,
    PlanStatus,
    BillingInterval,
    SubscriptionStatus,
    BillingCycleStatus,
    SubscriptionEventType,
    BillStatus,
    CreditAccountStatus,
    GlAccountType,
    GlAccountStatus,
    JournalEntryStatus,
    CreditMemoReason,
    CreditMemoStatus,
};
inline constexpr std::size_t kVariantTableCount = 37;

// The names of one enumeration in declaration order.
std::span<const std::string_view> variant_names(VariantTable table);

// The name at `index` (the enumerator's underlying value); the empty text for
// an index past the end, which only a broken enumeration can produce.
std::string_view variant_name_at(VariantTable table, std::size_t index);

// Specialised by each domain for its enumeration (see the top of this file).
template <class E>
struct VariantNames;

template <class E>
std::string variant_name(E value) {
    return std::string(variant_name_at(VariantNames<E>::table, static_cast<std::size_t>(value)));
}

}  // namespace velmora::core
