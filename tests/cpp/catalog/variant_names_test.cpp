// Variant names of enumerations shown in CamelCase: the fixed tables and the
// lookup a domain enumeration goes through.
#include <gtest/gtest.h>

#include "core/models/catalog/variant_names.hpp"

using namespace velmora::core;

namespace {

// A stand-in declared the way a domain declares its enumeration.
enum class TestLotStatus { Active, Quarantine, Expired, Consumed, OnHold, Recalled, Scrapped };

}  // namespace

// Ties the enumeration to its name table, which variant_name then indexes by the enumerator's
// value. The specialization stands outside the unnamed namespace because it must be declared in a
// namespace enclosing the primary template, and it must come before the first use of variant_name
// with this type.
template <>
struct velmora::core::VariantNames<TestLotStatus> {
    static constexpr VariantTable table = VariantTable::LotStatus;
};

namespace {

// OnHold has the value 4 and Scrapped the value 6, so they pick the fifth and seventh names.
// Reordering the enumerators would still compile but return other names.
TEST(VariantNames, DomainEnumerationsMapByDeclarationOrder) {
    EXPECT_EQ(variant_name(TestLotStatus::OnHold), "OnHold");
    EXPECT_EQ(variant_name(TestLotStatus::Scrapped), "Scrapped");
}

// Positions count from zero, so 2 is the third name of a table. CreditMemoStatus has four names,
// which makes 4 the first position past its end; that gives an empty name, not an error.
TEST(VariantNames, NamesThatDifferFromTheStoredWords) {
    EXPECT_EQ(variant_name_at(VariantTable::ReceiptType, 2), "Return");  // stored "returns"
    EXPECT_EQ(variant_name_at(VariantTable::PromotionType, 2), "BuyXGetY");
    EXPECT_EQ(variant_name_at(VariantTable::StackingBehavior, 2), "SelectiveStack");
    EXPECT_EQ(variant_name_at(VariantTable::SubscriptionEventType, 6), "PaymentRetrySucceeded");
    EXPECT_EQ(variant_name_at(VariantTable::LocationType, 9), "CrossDock");
    EXPECT_EQ(variant_name_at(VariantTable::CreditMemoStatus, 4), "");  // past the end
}

// Pins the length of each table, so a name added or dropped without updating its row here fails
// the test.
TEST(VariantNames, TableSizes) {
    struct Case {
        VariantTable table;
        std::size_t size;
    };
    const Case cases[] = {
        {VariantTable::LotStatus, 7},          {VariantTable::SerialStatus, 13},
        {VariantTable::HoldType, 8},           {VariantTable::Severity, 4},
        {VariantTable::NcrStatus, 8},          {VariantTable::NonConformanceSource, 6},
        {VariantTable::InspectionType, 6},     {VariantTable::InspectionStatus, 8},
        {VariantTable::ExemptionType, 11},     {VariantTable::JurisdictionLevel, 6},
        {VariantTable::TaxCompoundMethod, 3},  {VariantTable::PickStatus, 6},
        {VariantTable::WaveStatus, 5},         {VariantTable::BackorderStatus, 6},
        {VariantTable::BackorderPriority, 4},  {VariantTable::ReceiptType, 6},
        {VariantTable::ReceiptStatus, 7},      {VariantTable::ReceiptItemStatus, 6},
        {VariantTable::LocationType, 10},      {VariantTable::PromotionType, 8},
        {VariantTable::PromotionStatus, 7},    {VariantTable::PromotionTarget, 5},
        {VariantTable::PromotionTrigger, 3},   {VariantTable::StackingBehavior, 3},
        {VariantTable::CouponStatus, 4},       {VariantTable::PlanStatus, 3},
        {VariantTable::BillingInterval, 8},    {VariantTable::SubscriptionStatus, 7},
        {VariantTable::BillingCycleStatus, 7}, {VariantTable::SubscriptionEventType, 20},
        {VariantTable::BillStatus, 8},         {VariantTable::CreditAccountStatus, 5},
        {VariantTable::GlAccountType, 5},      {VariantTable::GlAccountStatus, 3},
        {VariantTable::JournalEntryStatus, 5}, {VariantTable::CreditMemoReason, 7},
        {VariantTable::CreditMemoStatus, 4},
    };
    // A new table raises kVariantTableCount and stops the build until it gets a row above. Each
    // table should be listed once, because only the number of rows is compared.
    static_assert(std::size(cases) == kVariantTableCount);
    // The table's number is streamed because an enum class has no text form of its own; it
    // identifies the row that failed.
    for (const auto& c : cases) EXPECT_EQ(variant_names(c.table).size(), c.size) << static_cast<int>(c.table);
}

}  // namespace
