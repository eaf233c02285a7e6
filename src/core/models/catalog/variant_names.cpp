// The fixed variant-name tables behind variant_names.hpp. They are not derived
// from the snake_case words: the two forms differ in places ("returns" is
// "Return"), so every name is written out.
#include "core/models/catalog/variant_names.hpp"

#include <array>

namespace velmora::core {

namespace {

using N = std::string_view;

// Keeps the spelled-out variant names and finds one by table and position. variant_names turns a
// VariantTable into an index into kTables, and variant_name_at picks the name from that row. Two
// orders must hold: the rows of kTables follow VariantTable, and the names in a row follow their
// enumeration's declaration. The compiler checks neither order, so a swapped pair gives wrong
// names without an error. The views point at constants that last for the whole program.
constexpr N kLotStatus[] = {"Active", "Quarantine", "Expired", "Consumed", "OnHold", "Recalled", "Scrapped"};
// "Quarantined" here, but "Quarantine" in kLotStatus and kHoldType: the spellings belong to their
// own tables and must not be evened out.
constexpr N kSerialStatus[] = {"InProduction", "Available", "Reserved", "Shipped", "Sold", "Returned", "InService",
                               "InWarranty", "Quarantined", "Scrapped", "Recalled", "Lost", "Transferred"};
constexpr N kHoldType[] = {"QualityInspection", "CustomerReturn", "Recall", "Damaged",
                           "Expired", "Quarantine", "RegulatoryHold", "InvestigationHold"};
// Runs from the gravest down, so "Critical" is 0, while kBackorderPriority runs upward and has it
// at 3. A position means nothing without its table.
constexpr N kSeverity[] = {"Critical", "Major", "Minor", "Observation"};
constexpr N kNcrStatus[] = {"Open", "UnderReview", "PendingDisposition", "CorrectiveAction",
                            "PreventiveAction", "Verification", "Closed", "Cancelled"};
constexpr N kNonConformanceSource[] = {"Inspection", "CustomerComplaint", "InternalAudit",
                                       "SupplierIssue", "ProductionDefect", "ShippingDamage"};
constexpr N kInspectionType[] = {"Incoming", "Receiving", "InProcess", "Final", "Random", "Return"};
constexpr N kInspectionStatus[] = {"Pending", "Scheduled", "InProgress", "Passed",
                                   "Failed", "PartialPass", "OnHold", "Cancelled"};
constexpr N kExemptionType[] = {"Resale", "NonProfit", "Government", "Educational", "Religious", "Medical",
                                "Manufacturing", "Agricultural", "Export", "Diplomatic", "Other"};
constexpr N kJurisdictionLevel[] = {"Country", "State", "County", "City", "District", "Special"};
constexpr N kTaxCompoundMethod[] = {"Combined", "Compound", "Separate"};
constexpr N kPickStatus[] = {"Pending", "Assigned", "InProgress", "Completed", "Short", "Cancelled"};
constexpr N kWaveStatus[] = {"Draft", "Released", "InProgress", "Completed", "Cancelled"};
constexpr N kBackorderStatus[] = {"Pending", "PartiallyFulfilled", "Allocated", "ReadyToShip", "Fulfilled", "Cancelled"};
constexpr N kBackorderPriority[] = {"Low", "Normal", "High", "Critical"};
constexpr N kReceiptType[] = {"PurchaseOrder", "Transfer", "Return", "Adjustment", "Production", "Other"};
constexpr N kReceiptStatus[] = {"Expected", "InProgress", "Received", "Inspecting", "PuttingAway", "Completed", "Cancelled"};
constexpr N kReceiptItemStatus[] = {"Pending", "PartiallyReceived", "Received", "Inspecting", "Rejected", "PutAway"};
// "Returns" is plural here, unlike the "Return" of kInspectionType and kReceiptType.
constexpr N kLocationType[] = {"Bulk", "Pick", "Staging", "Receiving", "Shipping",
                               "Quarantine", "Returns", "Production", "Packing", "CrossDock"};
constexpr N kPromotionType[] = {"PercentageOff", "FixedAmountOff", "BuyXGetY", "FreeShipping",
                                "TieredDiscount", "BundleDiscount", "FirstOrderDiscount", "GiftWithPurchase"};
constexpr N kPromotionStatus[] = {"Draft", "Scheduled", "Active", "Paused", "Expired", "Exhausted", "Archived"};
constexpr N kPromotionTarget[] = {"Order", "Product", "Category", "Shipping", "LineItem"};
constexpr N kPromotionTrigger[] = {"Automatic", "CouponCode", "Both"};
constexpr N kStackingBehavior[] = {"Stackable", "Exclusive", "SelectiveStack"};
constexpr N kCouponStatus[] = {"Active", "Disabled", "Exhausted", "Expired"};
constexpr N kPlanStatus[] = {"Draft", "Active", "Archived"};
constexpr N kBillingInterval[] = {"Weekly", "Biweekly", "Monthly", "Bimonthly",
                                  "Quarterly", "Semiannual", "Annual", "Custom"};
// "Pending" comes last, at 6, where many other status tables begin with it. Positions follow the
// declaration, not the course of a subscription, so moving it to the front would shift each of the
// other names by one.
constexpr N kSubscriptionStatus[] = {"Trial", "Active", "Paused", "PastDue", "Cancelled", "Expired", "Pending"};
constexpr N kBillingCycleStatus[] = {"Scheduled", "Processing", "Paid", "Failed", "Skipped", "Refunded", "Voided"};
// Twenty names, so the valid positions are 0 to 19. The array takes its length from this list and
// its span carries that length, so a name appended here needs no count changed elsewhere, only the
// matching enumerator.
constexpr N kSubscriptionEventType[] = {
    "Created", "Activated", "TrialStarted", "TrialEnded", "Renewed", "PaymentFailed", "PaymentRetrySucceeded",
    "Paused", "Resumed", "Skipped", "Cancelled", "Expired", "PlanChanged", "ItemsModified", "QuantityChanged",
    "AddressUpdated", "PaymentMethodUpdated", "DiscountApplied", "DiscountRemoved", "Refunded"};
constexpr N kBillStatus[] = {"Draft", "Pending", "Approved", "PartiallyPaid", "Paid", "Overdue", "Cancelled", "Disputed"};
constexpr N kCreditAccountStatus[] = {"Active", "Suspended", "OnHold", "Closed", "PendingReview"};
constexpr N kGlAccountType[] = {"Asset", "Liability", "Equity", "Revenue", "Expense"};
constexpr N kGlAccountStatus[] = {"Active", "Inactive", "Archived"};
constexpr N kJournalEntryStatus[] = {"Draft", "Pending", "Posted", "Voided", "Reversed"};
constexpr N kCreditMemoReason[] = {"ReturnedGoods", "PricingError", "Overpayment", "Damaged",
                                   "ServiceCredit", "GoodwillAdjustment", "Other"};
// "Voided" is at 3 here and in kJournalEntryStatus, but at 6 in kBillingCycleStatus.
constexpr N kCreditMemoStatus[] = {"Open", "PartiallyApplied", "FullyApplied", "Voided"};

// In VariantTable order.
constexpr std::array<std::span<const N>, kVariantTableCount> kTables = {
    kLotStatus,          kSerialStatus,         kHoldType,          kSeverity,
    kNcrStatus,          kNonConformanceSource, kInspectionType,    kInspectionStatus,
    kExemptionType,      kJurisdictionLevel,    kTaxCompoundMethod, kPickStatus,
    kWaveStatus,         kBackorderStatus,      kBackorderPriority, kReceiptType,
    kReceiptStatus,      kReceiptItemStatus,    kLocationType,      kPromotionType,
    kPromotionStatus,    kPromotionTarget,      kPromotionTrigger,  kStackingBehavior,
    kCouponStatus,       kPlanStatus,           kBillingInterval,   kSubscriptionStatus,
    kBillingCycleStatus, kSubscriptionEventType, kBillStatus,       kCreditAccountStatus,
    kGlAccountType,      kGlAccountStatus,      kJournalEntryStatus, kCreditMemoReason,
    kCreditMemoStatus,
};
// CreditMemoStatus has the value 36, and 36 + 1 is the 37 of kVariantTableCount. An enumerator
// inserted before it breaks the build until the count is raised; one added after it must take its
// place in this line. The check does not cover the rows of kTables: with one row too few, the last
// span is empty and its names come out as empty text.
static_assert(static_cast<std::size_t>(VariantTable::CreditMemoStatus) + 1 == kVariantTableCount);

}  // namespace

// VariantTable::Severity is 3 and gives kTables[3], the four names of kSeverity. A value of 37 or
// more, possible only through a cast, gives an empty span instead of a read past the array.
std::span<const std::string_view> variant_names(VariantTable table) {
    auto i = static_cast<std::size_t>(table);
    return i < kTables.size() ? kTables[i] : std::span<const std::string_view>();
}

// For LotStatus and 4 this gives "OnHold"; for LotStatus and 7 it gives empty text, as the row
// ends at 6. An unknown table has size 0, so the same test covers it for every index.
std::string_view variant_name_at(VariantTable table, std::size_t index) {
    auto names = variant_names(table);
    return index < names.size() ? names[index] : std::string_view();
}

}  // namespace velmora::core
