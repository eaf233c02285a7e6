// Tests of the promotion model and store on real SQLite files: descriptions and priority order,
// the stored tier JSON, an atomic create with its conditions, the condition rules, targeting,
// tiers, buy-x-get-y, the rejection reasons of applying promotions, and the chunked loading of
// conditions for long listings.
#include "db/repos/sales/promotions.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "core/models/sales/promotion.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::ApplyPromotionsRequest;
using velmora::core::ApplyPromotionsResult;
using velmora::core::ConditionOperator;
using velmora::core::ConditionType;
using velmora::core::CreateCoupon;
using velmora::core::CreatePromotion;
using velmora::core::CreatePromotionCondition;
using velmora::core::DiscountTier;
using velmora::core::Promotion;
using velmora::core::PromotionCandidate;
using velmora::core::PromotionLineItem;
using velmora::core::PromotionType;
using velmora::core::RejectionReason;
using velmora::core::StackingBehavior;
using velmora::core::Timestamp;
using velmora::core::Uuid;
using velmora::db::PromotionRepository;
using velmora::primitives::Decimal;

// The text must parse, as the result is dereferenced without a check.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }
// Gives the optional type of the case table's fields, where {} stands for an amount that is not
// set.
std::optional<Decimal> odec(std::string_view text) { return dec(text); }

// Success yields a marker text rather than a call to error(), so the helper can be used in a
// comparison or a failure message whatever the outcome.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// ---- Descriptions and order ----------------------------------------------------------------

struct DescribeCase {
    PromotionType type;
    // A fraction of one, not a number of percent: 0.2 is described as 20%.
    std::optional<Decimal> percentage_off;
    std::optional<Decimal> fixed_amount_off;
    // When the buy or get quantity is absent, the expected text counts it as 1.
    std::optional<std::int32_t> buy;
    std::optional<std::int32_t> get;
    // The share taken off the "get" items, again a fraction. Both an absent value and 1.00 read as
    // "free", while 0.5 reads as "at 50% off".
    std::optional<Decimal> get_percent;
    std::string text;
};

class DescribeTest : public ::testing::TestWithParam<DescribeCase> {};

// Only the type and the five optional amounts are copied; the rest of the promotion keeps its
// defaults, so the text must follow from these six values.
TEST_P(DescribeTest, NamesWhatThePromotionGives) {
    const DescribeCase& c = GetParam();
    Promotion p;
    p.promotion_type = c.type;
    p.percentage_off = c.percentage_off;
    p.fixed_amount_off = c.fixed_amount_off;
    p.buy_quantity = c.buy;
    p.get_quantity = c.get;
    p.get_discount_percent = c.get_percent;
    EXPECT_EQ(velmora::core::describe_promotion(p), c.text);
}

// Whole percents round half to even: 12.5 becomes 12 and 13.5 becomes 14. A share above one is not
// capped. A type whose own amount is missing falls back to a generic text even if the other amount
// is set, and a first-order discount prefers the percentage when both are present. Money keeps its
// scale, so 10.50 prints as $10.50 and 5 as $5.
INSTANTIATE_TEST_SUITE_P(
    Promotions, DescribeTest,
    ::testing::Values(
        DescribeCase{PromotionType::PercentageOff, odec("0.2"), {}, {}, {}, {}, "20% off"},
        DescribeCase{PromotionType::PercentageOff, odec("0.125"), {}, {}, {}, {}, "12% off"},
        DescribeCase{PromotionType::PercentageOff, odec("0.135"), {}, {}, {}, {}, "14% off"},
        DescribeCase{PromotionType::PercentageOff, odec("1.5"), {}, {}, {}, {}, "150% off"},
        DescribeCase{PromotionType::PercentageOff, {}, odec("5"), {}, {}, {}, "Percentage discount"},
        DescribeCase{PromotionType::FixedAmountOff, {}, odec("10.50"), {}, {}, {}, "$10.50 off"},
        DescribeCase{PromotionType::FixedAmountOff, {}, {}, {}, {}, {}, "Fixed discount"},
        DescribeCase{PromotionType::BuyXGetY, {}, {}, 2, 1, {}, "Buy 2 get 1 free"},
        DescribeCase{PromotionType::BuyXGetY, {}, {}, 2, 1, odec("1.00"), "Buy 2 get 1 free"},
        DescribeCase{PromotionType::BuyXGetY, {}, {}, 2, 1, odec("0.5"), "Buy 2 get 1 at 50% off"},
        DescribeCase{PromotionType::BuyXGetY, {}, {}, {}, {}, {}, "Buy 1 get 1 free"},
        DescribeCase{PromotionType::FirstOrderDiscount, odec("0.1"), odec("5"), {}, {}, {}, "10% off first order"},
        DescribeCase{PromotionType::FirstOrderDiscount, {}, odec("5"), {}, {}, {}, "$5 off first order"},
        DescribeCase{PromotionType::FirstOrderDiscount, {}, {}, {}, {}, {}, "First order discount"},
        DescribeCase{PromotionType::FreeShipping, {}, {}, {}, {}, {}, "Free shipping"},
        DescribeCase{PromotionType::GiftWithPurchase, {}, {}, {}, {}, {}, "Gift with purchase"}));

// Lower numbers come first: d has -1 and b has 0. The two entries with priority 5 keep their
// insertion order, a before c, which an unstable sort would not guarantee.
TEST(PromotionModel, SortIsStableByPriorityAndDisplayNamesDropSeparators) {
    std::vector<PromotionCandidate> candidates;
    for (auto [priority, name] : std::vector<std::pair<int, std::string>>{{5, "a"}, {0, "b"}, {5, "c"}, {-1, "d"}}) {
        PromotionCandidate c;
        c.promotion.priority = priority;
        c.promotion.name = name;
        candidates.push_back(std::move(c));
    }
    velmora::core::sort_promotions_by_priority(candidates);
    std::string order;
    for (const auto& c : candidates) order += c.promotion.name;
    EXPECT_EQ(order, "dbac");
    EXPECT_EQ(velmora::core::promotion_type_display_name(PromotionType::BuyXGetY), "buyxgety");
    EXPECT_EQ(velmora::core::promotion_trigger_display_name(velmora::core::PromotionTrigger::CouponCode), "couponcode");
    EXPECT_EQ(velmora::core::promotion_target_display_name(velmora::core::PromotionTarget::LineItem), "lineitem");
}

TEST(PromotionModel, TierJsonHasFourMembersInOrder) {
    // The members are given by position: minimum, maximum, percentage, fixed amount.
    std::vector<DiscountTier> tiers{{dec("0"), dec("100"), dec("0.20"), std::nullopt},
                                    {dec("100.00"), std::nullopt, std::nullopt, dec("5")}};
    // Decimals are written as strings, so 0.20 and 100.00 keep their trailing zeros, and an absent
    // member is written as null instead of being left out.
    EXPECT_EQ(velmora::core::discount_tiers_to_json(tiers),
              R"([{"min_value":"0","max_value":"100","percentage_off":"0.20","fixed_amount_off":null},)"
              R"({"min_value":"100.00","max_value":null,"percentage_off":null,"fixed_amount_off":"5"}])");
}

// ---- The store -----------------------------------------------------------------------------

class PromotionStoreTest : public velmora::testing::RepositoryTest<PromotionRepository> {
protected:
    // Creates a promotion through the store and, unless told otherwise, activates it. A created
    // promotion starts as a draft, and a draft is not applied, so tests that call apply need the
    // second step. The returned copy is the one from the last step taken.
    Promotion make(CreatePromotion in, bool activate = true) {
        // Lets tests leave out the name where it does not matter.
        if (in.name.empty()) in.name = "P";
        auto p = repo().create_promotion(std::move(in));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used
        // in a function that returns one.
        EXPECT_TRUE(p) << error_text(p);
        if (!activate) return *p;
        auto a = repo().activate_promotion(p->id);
        EXPECT_TRUE(a) << error_text(a);
        return *a;
    }

    // Sets no promotion type, so it relies on the default of CreatePromotion being a percentage
    // discount. The share is a fraction, so "0.10" takes off ten percent.
    Promotion percent(std::string_view pct, std::vector<CreatePromotionCondition> conditions = {}) {
        CreatePromotion in;
        in.percentage_off = dec(pct);
        in.conditions = std::move(conditions);
        return make(std::move(in));
    }

    // For calls that should succeed. A failure is recorded against the test and an empty result
    // handed back, so the caller's own checks can still run. Tests that expect an error call the
    // repository directly.
    ApplyPromotionsResult apply(ApplyPromotionsRequest request) {
        auto r = repo().apply_promotions(request);
        EXPECT_TRUE(r) << error_text(r);
        return r ? *r : ApplyPromotionsResult{};
    }

    // A cart with a subtotal but no lines, customer or coupons; tests add what they need.
    static ApplyPromotionsRequest request(std::string_view subtotal) {
        ApplyPromotionsRequest r;
        r.subtotal = dec(subtotal);
        return r;
    }

    // Lists the discounts in the order they were applied. Normalizing drops trailing zeros, so
    // 2.00 compares as "2" and the checks depend on the amount, not its scale.
    static std::vector<std::string> discounts(const ApplyPromotionsResult& r) {
        std::vector<std::string> out;
        for (const auto& a : r.applied_promotions) out.push_back(a.discount_amount.normalized().to_string());
        return out;
    }
};

TEST_F(PromotionStoreTest, CreateStoresTheRowAndItsConditionsTogether) {
    CreatePromotion in;
    in.name = "Tiered";
    in.promotion_type = PromotionType::TieredDiscount;
    in.tiers = std::vector<DiscountTier>{{dec("0"), std::nullopt, dec("0.20"), std::nullopt}};
    // An empty list here, while applicable_skus stays unset; the check below shows that both are
    // stored as [].
    in.bundle_product_ids = std::vector<Uuid>{};
    in.conditions = {{ConditionType::MinimumSubtotal, ConditionOperator::GreaterThan, "10", true},
                     {ConditionType::ShippingCountry, ConditionOperator::In, "US", false}};
    // Not activated, so that the stored status can be checked as it is on creation.
    Promotion p = make(std::move(in), false);
    ASSERT_EQ(p.conditions.size(), 2u);
    // The conditions come back in the order given, the optional one second.
    EXPECT_FALSE(p.conditions[1].is_required);
    EXPECT_EQ(value("SELECT tiers FROM promotions"),
              R"([{"min_value":"0","max_value":null,"percentage_off":"0.20","fixed_amount_off":null}])");
    // In SQL, joining with NULL gives NULL, so this one comparison also proves that none of the
    // four columns is null.
    EXPECT_EQ(value("SELECT bundle_product_ids || applicable_skus || status || usage_count FROM promotions"),
              "[][]draft0");
    EXPECT_EQ(value("SELECT is_required FROM promotion_conditions WHERE value = 'US'"), "0");

    // A condition the database refuses leaves neither the promotion nor the earlier conditions.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON promotion_conditions WHEN NEW.value = 'boom' "
         "BEGIN SELECT RAISE(ABORT, 'condition refused'); END");
    // The first condition is acceptable and the second trips the trigger, so the failure comes
    // after the promotion and one condition have been inserted. ABORT undoes only the failing
    // statement; the earlier rows disappear only if the store rolls back its whole transaction.
    CreatePromotion bad;
    bad.name = "Bad";
    bad.conditions = {{ConditionType::MinimumSubtotal, ConditionOperator::Equals, "1", true},
                      {ConditionType::MinimumSubtotal, ConditionOperator::Equals, "boom", true}};
    auto r = repo().create_promotion(std::move(bad));
    EXPECT_EQ(error_text(r), "Database error: Insert condition error: condition refused");
    // The counts are those of the first promotion and its two conditions, so the failed create
    // left nothing.
    EXPECT_EQ(value("SELECT COUNT(*) FROM promotions"), "1");
    EXPECT_EQ(value("SELECT COUNT(*) FROM promotion_conditions"), "2");

    CreatePromotion dup;
    dup.name = "Dup";
    // The first promotion was created without a code, yet its stored code collides here. SQLite
    // lets NULLs repeat in a UNIQUE column, so the store must have filled one in.
    dup.code = p.code;
    EXPECT_EQ(error_text(repo().create_promotion(std::move(dup))),
              "Database error: Insert error: UNIQUE constraint failed: promotions.code");
}

// The discount fields Python cannot reach (the share off the "get" items, the bundle's
// discount, every field of an update) are refused below zero as create's are, and nothing is
// written; zero still passes.
TEST_F(PromotionStoreTest, ANegativeDiscountIsRefusedOnCreateAndUpdateBeforeAnythingIsWritten) {
    // Kept for the end of the test, where the same input is accepted once its share is zero.
    CreatePromotion share;
    share.name = "B2G1";
    share.promotion_type = PromotionType::BuyXGetY;
    share.get_discount_percent = dec("-1");
    EXPECT_EQ(error_text(repo().create_promotion(share)), "Invalid input: get_discount_percent - cannot be negative");
    CreatePromotion bundle;
    bundle.name = "Bundle";
    bundle.promotion_type = PromotionType::BundleDiscount;
    bundle.bundle_discount = dec("-5");
    EXPECT_EQ(error_text(repo().create_promotion(bundle)), "Invalid input: bundle_discount - cannot be negative");
    EXPECT_EQ(value("SELECT COUNT(*) FROM promotions"), "0");

    // The valid row that the refused updates below must leave untouched.
    const Promotion p = percent("0.10");
    // Including updated_at means that a write which changed only the timestamp would show as well.
    // COALESCE is needed because one NULL would turn the whole joined text into NULL.
    const std::string kRow =
        "SELECT percentage_off || '/' || COALESCE(fixed_amount_off, '-') || '/' || "
        "COALESCE(max_discount_amount, '-') || '/' || updated_at FROM promotions";
    const std::string before = value(kRow);
    using Field = std::optional<Decimal> velmora::core::UpdatePromotion::*;
    // Pointers to members let one loop set a different field each time. Each update carries a
    // single negative value, so the message has to name exactly that field.
    for (auto [field, name] : std::vector<std::pair<Field, std::string>>{
             {&velmora::core::UpdatePromotion::percentage_off, "percentage_off"},
             {&velmora::core::UpdatePromotion::fixed_amount_off, "fixed_amount_off"},
             {&velmora::core::UpdatePromotion::max_discount_amount, "max_discount_amount"}}) {
        velmora::core::UpdatePromotion change;
        change.*field = dec("-0.01");
        EXPECT_EQ(error_text(repo().update_promotion(p.id, change)), "Invalid input: " + name + " - cannot be negative");
    }
    EXPECT_EQ(value(kRow), before);
    // The limits update can set are refused below zero the same way; absent stays unlimited.
    using Limit = std::optional<std::int32_t> velmora::core::UpdatePromotion::*;
    for (auto [field, name] : std::vector<std::pair<Limit, std::string>>{
             {&velmora::core::UpdatePromotion::total_usage_limit, "total_usage_limit"},
             {&velmora::core::UpdatePromotion::per_customer_limit, "per_customer_limit"}}) {
        velmora::core::UpdatePromotion change;
        change.*field = -1;
        EXPECT_EQ(error_text(repo().update_promotion(p.id, change)), "Invalid input: " + name + " - cannot be negative");
    }
    // This text does not cover the two limits, so the next query reads them separately.
    EXPECT_EQ(value(kRow), before);
    EXPECT_EQ(value("SELECT COALESCE(total_usage_limit, 'none') || '/' || COALESCE(per_customer_limit, 'none') "
                    "FROM promotions"),
              "none/none");
    // Zero is the lowest accepted value, so only the sign was wrong with this input before.
    share.get_discount_percent = dec("0");
    EXPECT_TRUE(repo().create_promotion(share));
    auto zero = repo().update_promotion(p.id, {.percentage_off = dec("0"), .max_discount_amount = dec("0")});
    ASSERT_TRUE(zero) << error_text(zero);
    EXPECT_EQ(zero->percentage_off->to_string() + "/" + zero->max_discount_amount->to_string(), "0/0");
    // A limit of zero must come back as zero and not as absent, because an absent limit means
    // unlimited.
    auto limits = repo().update_promotion(p.id, {.total_usage_limit = 0, .per_customer_limit = 0});
    ASSERT_TRUE(limits) << error_text(limits);
    EXPECT_EQ(std::make_pair(limits->total_usage_limit, limits->per_customer_limit),
              std::make_pair(std::optional<std::int32_t>(0), std::optional<std::int32_t>(0)));
}

// The exact products are 1.999, which rounds to 2.00, and 2.345, which lies halfway and goes to
// the even cent 2.34 where rounding half up would give 2.35. The last, 0.005, rounds to zero, and
// a discount of zero is listed neither as applied nor as rejected.
TEST_F(PromotionStoreTest, EachDiscountRoundsHalfEvenToCents) {
    percent("0.10");
    EXPECT_EQ(discounts(apply(request("19.99"))), (std::vector<std::string>{"2"}));
    EXPECT_EQ(discounts(apply(request("23.45"))), (std::vector<std::string>{"2.34"}));
    ApplyPromotionsResult tiny = apply(request("0.05"));
    EXPECT_TRUE(tiny.applied_promotions.empty());
    EXPECT_TRUE(tiny.rejected_promotions.empty());
}

TEST_F(PromotionStoreTest, RequiredConditionsAllAndOptionalOnesAtLeastOne) {
    // Takes the members in the order of the struct and makes the required flag explicit in each
    // condition.
    auto cond = [](ConditionType t, ConditionOperator op, std::string v, bool required) {
        return CreatePromotionCondition{t, op, std::move(v), required};
    };
    // Two required conditions and two optional ones. The country list has a space and a lower-case
    // entry, yet "CA" has to match it, so entries are trimmed and compared without regard to case.
    // The first-order condition does not read its value and depends on the request's flag alone.
    percent("0.10", {cond(ConditionType::MinimumSubtotal, ConditionOperator::GreaterThanOrEqual, "50", true),
                     cond(ConditionType::ShippingCountry, ConditionOperator::In, "US, ca", true),
                     cond(ConditionType::ShippingState, ConditionOperator::Equals, "ON", false),
                     cond(ConditionType::FirstOrder, ConditionOperator::Equals, "ignored", false)});
    struct Case {
        std::string subtotal;
        std::optional<std::string> country;
        std::optional<std::string> state;
        bool first;
        bool applies;
    };
    // The first two rows each meet one optional condition, by the state "on" matching "ON" and by
    // the first order. The third meets neither. The last three meet an optional condition but miss
    // a required one: 49.99 is below 50, MX is not in the list, and a missing country counts as
    // not met instead of as an error.
    for (const Case& c : std::vector<Case>{{"100", "CA", "on", false, true},
                                           {"100", "CA", std::nullopt, true, true},
                                           {"100", "CA", "QC", false, false},
                                           {"49.99", "CA", "ON", true, false},
                                           {"100", "MX", "ON", true, false},
                                           {"100", std::nullopt, "ON", true, false}}) {
        ApplyPromotionsRequest r = request(c.subtotal);
        r.shipping_country = c.country;
        r.shipping_state = c.state;
        r.is_first_order = c.first;
        ApplyPromotionsResult out = apply(r);
        EXPECT_EQ(out.applied_promotions.size(), c.applies ? 1u : 0u) << c.subtotal << " " << c.country.value_or("-");
        // A promotion turned down by its conditions is reported, unlike one whose discount comes
        // to zero.
        if (!c.applies) {
            ASSERT_EQ(out.rejected_promotions.size(), 1u);
            EXPECT_EQ(out.rejected_promotions[0].reason, RejectionReason::ConditionsNotMet);
            EXPECT_EQ(out.rejected_promotions[0].message, "Promotion conditions not met");
        }
    }
}

TEST_F(PromotionStoreTest, AnUnreadableConditionValueFailsTheWholeCall) {
    // Nothing in the create call refuses this value; it is read as a number only when promotions
    // are applied.
    percent("0.10", {{ConditionType::MinimumSubtotal, ConditionOperator::GreaterThan, "abc", true}});
    auto r = repo().apply_promotions(request("10"));
    ASSERT_FALSE(r);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the message, the number parser's own text, is left open.
    EXPECT_EQ(r.error().message().rfind("Database error: Invalid promotion condition value for MinimumSubtotal: 'abc' - ", 0),
              0u)
        << r.error().message();

    // The counting conditions read a signed 32-bit integer, sign allowed.
    ApplyPromotionsRequest q = request("10");
    // Two lines with three units in total, so the two counting conditions have different answers:
    // MinimumQuantity adds up the units and gets 3, CartItemCount counts the lines and gets 2. In
    // the table below each type passes at its exact count and fails one above it.
    q.items = {PromotionLineItem{.line_total = dec("4"), .quantity = 2},
               PromotionLineItem{.line_total = dec("6"), .quantity = 1}};
    for (auto [type, value, applies] : std::vector<std::tuple<ConditionType, std::string, bool>>{
             {ConditionType::MinimumQuantity, "+3", true},
             {ConditionType::MinimumQuantity, "4", false},
             {ConditionType::CartItemCount, "2", true},
             {ConditionType::CartItemCount, "3", false}}) {
        // Removes the promotion of the previous round, and at first the one with the unreadable
        // value, which would otherwise make the call fail again.
        exec("DELETE FROM promotions");
        percent("0.5", {{type, ConditionOperator::GreaterThanOrEqual, value, true}});
        EXPECT_EQ(apply(q).applied_promotions.size(), applies ? 1u : 0u) << value;
    }
    exec("DELETE FROM promotions");
    // Above 2147483647, the largest signed 32-bit value. It must be reported as an error and not
    // clamped or wrapped into a count that could match.
    percent("0.5", {{ConditionType::CartItemCount, ConditionOperator::Equals, "99999999999", true}});
    EXPECT_EQ(error_text(repo().apply_promotions(q)),
              "Database error: Invalid promotion condition value for CartItemCount: '99999999999' - "
              "number too large to fit in target type");
}

TEST_F(PromotionStoreTest, TargetingWithoutItemsGivesABaseOfZero) {
    CreatePromotion in;
    in.percentage_off = dec("0.5");
    // The request has no lines, so none can belong to this product and half of a zero base is
    // zero. The subtotal of 100 is not used as a substitute.
    in.applicable_product_ids = std::vector<Uuid>{Uuid::new_v4()};
    make(std::move(in));
    ApplyPromotionsResult r = apply(request("100"));
    EXPECT_TRUE(r.applied_promotions.empty());
    EXPECT_TRUE(r.rejected_promotions.empty());
    EXPECT_EQ(r.total_discount, dec("0"));

    // With a matching line only that line counts; an excluded category wins over the product.
    const Uuid product = Uuid::new_v4();
    // Used as a category id on the second line below, which does carry the wanted product.
    const Uuid excluded = Uuid::new_v4();
    CreatePromotion fixed;
    fixed.promotion_type = PromotionType::FixedAmountOff;
    fixed.fixed_amount_off = dec("50");
    fixed.applicable_product_ids = std::vector<Uuid>{product};
    fixed.excluded_category_ids = std::vector<Uuid>{excluded};
    make(std::move(fixed));
    ApplyPromotionsRequest lines = request("100");
    // The lines add up to the subtotal of 100, but they differ in why they count: the first has
    // the product, the second has it together with the excluded category, and the third names no
    // product.
    lines.items = {PromotionLineItem{.product_id = product, .line_total = dec("30"), .quantity = 1},
                   PromotionLineItem{.product_id = product, .category_ids = {excluded}, .line_total = dec("40"),
                                     .quantity = 1},
                   PromotionLineItem{.line_total = dec("30"), .quantity = 1}};
    // Only the first line counts: the fixed 50 is limited to its 30; the other promotion still
    // finds no line of its product.
    EXPECT_EQ(discounts(apply(lines)), (std::vector<std::string>{"30"}));
}

TEST_F(PromotionStoreTest, TierSelection) {
    // Replaces whatever promotion is stored with a single tiered one, so each check sees only its
    // own tiers.
    auto tiered = [&](std::vector<DiscountTier> tiers) {
        exec("DELETE FROM promotions");
        CreatePromotion in;
        in.promotion_type = PromotionType::TieredDiscount;
        in.tiers = std::move(tiers);
        make(std::move(in));
    };
    // The chosen tier's share applies to the whole base: 150 gives 15, not 5 for the first hundred
    // plus 5 for the rest. At the shared bound of 100 the upper tier wins, giving 10 and not 5. A
    // base of 50 falls in the lower tier and gives 2.5.
    tiered({{dec("0"), dec("100"), dec("0.05"), std::nullopt}, {dec("100"), std::nullopt, dec("0.10"), std::nullopt}});
    EXPECT_EQ(discounts(apply(request("150"))), (std::vector<std::string>{"15"}));
    EXPECT_EQ(discounts(apply(request("100"))), (std::vector<std::string>{"10"}));
    EXPECT_EQ(discounts(apply(request("50"))), (std::vector<std::string>{"2.5"}));
    // A tier with a max containing the base replaces an earlier choice.
    tiered({{dec("60"), std::nullopt, dec("0.10"), std::nullopt}, {dec("0"), dec("500"), dec("0.05"), std::nullopt}});
    // The base of 100 fits both tiers. The open-ended one listed first would give 10, but the tier
    // from 0 to 500 replaces it and gives 5.
    EXPECT_EQ(discounts(apply(request("100"))), (std::vector<std::string>{"5"}));
    // The base of 100 is below the only minimum, so no tier is chosen and the fixed 7 is not
    // given.
    tiered({{dec("200"), std::nullopt, std::nullopt, dec("7")}});
    EXPECT_TRUE(apply(request("100")).applied_promotions.empty());
}

// A set is 2 + 1 = 3 units, so 7 units hold two full sets and the seventh earns nothing. Two units
// are free at 10 each, which makes 20.
TEST_F(PromotionStoreTest, BuyTwoGetOneOnSevenUnits) {
    CreatePromotion in;
    in.promotion_type = PromotionType::BuyXGetY;
    in.buy_quantity = 2;
    in.get_quantity = 1;
    in.get_discount_percent = dec("1.0");
    make(std::move(in));
    ApplyPromotionsRequest r = request("70");
    // Units are counted across lines, 4 + 3. Both lines work out at 10 a unit, so the result does
    // not depend on which line the free units are taken from.
    r.items = {PromotionLineItem{.line_total = dec("40"), .quantity = 4},
               PromotionLineItem{.line_total = dec("30"), .quantity = 3}};
    EXPECT_EQ(discounts(apply(r)), (std::vector<std::string>{"20"}));

    // A set of no units, one that gives no unit away, or quantities whose 32-bit sum would wrap,
    // give nothing and no failure.
    for (auto [buy, get] : std::vector<std::pair<int, int>>{{0, 0}, {2, 0}, {INT32_MAX, INT32_MAX}}) {
        exec("DELETE FROM promotions");
        CreatePromotion odd;
        odd.promotion_type = PromotionType::BuyXGetY;
        odd.buy_quantity = buy;
        odd.get_quantity = get;
        odd.get_discount_percent = dec("1");
        make(std::move(odd));
        // Calls the repository directly so that a failure stops the test here and is not mistaken
        // for an empty result.
        auto out = repo().apply_promotions(r);
        ASSERT_TRUE(out) << error_text(out);
        EXPECT_TRUE(out->applied_promotions.empty()) << buy << "+" << get;
    }
    // A negative quantity is refused when set, but a file written before may still hold one.
    exec("UPDATE promotions SET buy_quantity = -1, get_quantity = 1");
    // With -1 and 1 the set size is again zero, this time reached from a stored row that no create
    // or update would accept.
    auto stored = repo().apply_promotions(r);
    ASSERT_TRUE(stored) << error_text(stored);
    EXPECT_TRUE(stored->applied_promotions.empty());
}

TEST_F(PromotionStoreTest, RejectionReasons) {
    // The customer the request is made for. The usage recorded below belongs to it, while the list
    // of eligible customers does not contain it.
    const Uuid customer = Uuid::new_v4();
    exec("INSERT INTO customers (id, email, first_name, last_name) VALUES ('" + customer.to_string() +
         "', 'a@example.com', 'A', 'B')");
    // Makes a coupon that leads to the given promotion. Several coupons may share one promotion,
    // which is how the failing codes below are all tied to the same one.
    auto coupon_for = [&](const Promotion& p, std::string code) {
        CreateCoupon c;
        c.promotion_id = p.id;
        c.code = std::move(code);
        auto made = repo().create_coupon(std::move(c));
        EXPECT_TRUE(made) << error_text(made);
        return *made;
    };
    CreatePromotion a;
    a.name = "exclusive-a";
    a.priority = 1;
    // Having the lower priority number of the two exclusive promotions, this one is applied first
    // and blocks the other.
    a.stacking = StackingBehavior::Exclusive;
    a.percentage_off = dec("0.10");
    // Makes the promotion apply without a code and also accept one, so the code "both" leads to a
    // promotion that is already a candidate.
    a.trigger = velmora::core::PromotionTrigger::Both;
    Promotion pa = make(std::move(a));
    CreatePromotion b;
    b.name = "exclusive-b";
    b.priority = 2;
    b.stacking = StackingBehavior::Exclusive;
    b.percentage_off = dec("0.10");
    make(std::move(b));
    CreatePromotion eligible;
    eligible.name = "vip";
    eligible.priority = 3;
    eligible.percentage_off = dec("0.10");
    // A random id that no customer here has, so the promotion is active but not open to the
    // requesting customer.
    eligible.eligible_customer_ids = std::vector<Uuid>{Uuid::new_v4()};
    make(std::move(eligible));
    CreatePromotion limited;
    limited.name = "once";
    limited.priority = 4;
    limited.percentage_off = dec("0.10");
    // The single use recorded just below already exhausts this limit for the customer.
    limited.per_customer_limit = 1;
    Promotion pl = make(std::move(limited));
    ASSERT_TRUE(repo().record_promotion_usage(pl.id, std::nullopt, customer, std::nullopt, std::nullopt, dec("1"),
                                              "USD"));
    // Left as a draft and without a coupon it would not be mentioned at all; the code PAUSED is
    // what brings it into consideration.
    CreatePromotion paused;
    paused.name = "paused";
    Promotion pp = make(std::move(paused), false);

    coupon_for(pa, "BOTH");  // reaches a promotion already considered: skipped, no rejection
    coupon_for(pp, "PAUSED");
    // This coupon and the next two are created valid and then have their status, end date or usage
    // set by SQL, so that each one fails for a single reason.
    coupon_for(pa, "OFF");
    exec("UPDATE coupon_codes SET status = 'disabled' WHERE code = 'OFF'");
    coupon_for(pa, "OLD");
    exec("UPDATE coupon_codes SET ends_at = '2000-01-01T00:00:00+00:00' WHERE code = 'OLD'");
    coupon_for(pa, "USED");
    exec("UPDATE coupon_codes SET usage_limit = 1, usage_count = 1 WHERE code = 'USED'");

    ApplyPromotionsRequest r = request("100");
    r.customer_id = customer;
    // Sent in lower case although the coupons were stored in upper case, so the lookup ignores
    // case. The rejections repeat the code as it was sent. The first code matches no coupon.
    r.coupon_codes = {"nope", "off", "old", "used", "both", "paused"};
    ApplyPromotionsResult out = apply(r);
    // Each rejection is flattened to the numeric reason, the message, the code or "-", and " id"
    // if a promotion is named. The numbers follow the order of the RejectionReason values, so
    // reordering that enum changes the expected texts.
    std::vector<std::string> seen;
    for (const auto& j : out.rejected_promotions) {
        seen.push_back(std::to_string(static_cast<int>(j.reason)) + " " + j.message + " " + j.coupon_code.value_or("-") +
                       (j.promotion_id ? " id" : ""));
    }
    // Coupon failures come first, in the order the codes were sent, and name no promotion.
    // Rejected promotions follow by ascending priority: 0, 2, 3 and 4. The last two report their
    // own reasons although an exclusive promotion has already been applied, and the code "both"
    // leaves no entry.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "0 Invalid coupon code nope",
                        "1 Coupon is not active off",
                        "1 Coupon is outside its validity window old",
                        "3 Coupon usage limit reached used",
                        "1 Promotion is not active paused id",  // priority 0 sorts first
                        "8 Cannot combine with other promotions - id",
                        "7 Customer is not eligible for this promotion - id",
                        "3 Per-customer usage limit reached - id",
                    }));
    ASSERT_EQ(out.applied_promotions.size(), 1u);
    EXPECT_EQ(out.applied_promotions[0].promotion_name, "exclusive-a");
    // The promotion was taken up without a code, so the code "both" in the request is not credited
    // with it.
    EXPECT_EQ(out.applied_promotions[0].coupon_code, std::nullopt);
    EXPECT_EQ(out.applied_promotions[0].description, "10% off");
}

TEST_F(PromotionStoreTest, ConditionsOfLongListingsLoadInChunksOf500) {
    // One transaction for all the inserts; otherwise SQLite would commit each of the 1002
    // statements separately.
    exec("BEGIN");
    // The counter is stored both as the priority and as the condition's value. Listing by priority
    // then puts promotion i at position i, where its condition can be checked, although the ids
    // are random.
    for (int i = 0; i < 501; ++i) {
        const std::string id = Uuid::new_v4().to_string();
        exec("INSERT INTO promotions (id, code, name, priority) VALUES ('" + id + "', 'C" + std::to_string(i) +
             "', 'n', " + std::to_string(i) + ")");
        exec("INSERT INTO promotion_conditions (id, promotion_id, condition_type, value) VALUES ('" +
             Uuid::new_v4().to_string() + "', '" + id + "', 'minimum_subtotal', '" + std::to_string(i) + "')");
    }
    exec("COMMIT");
    std::vector<std::string> statements;
    // SQLite takes a plain function pointer, which a lambda converts to only without captures, so
    // the vector is passed through the context argument.
    auto on_statement = [](unsigned, void* ctx, void* stmt, void*) -> int {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        // Keeps only the reads of the conditions table; the listing of the promotions themselves
        // runs on the same connection and must not be counted.
        if (sql != nullptr && std::string_view(sql).find("FROM promotion_conditions") != std::string_view::npos) {
            static_cast<std::vector<std::string>*>(ctx)->push_back(sql);
        }
        return 0;
    };
    // Installed after the rows are written, so that only the listing is traced.
    sqlite3_trace_v2(raw_.handle(), SQLITE_TRACE_STMT, on_statement, &statements);
    velmora::core::PromotionFilter filter;
    // Above 501, so the limit does not cut the listing short.
    filter.limit = 1000;
    auto listed = velmora::db::read_promotions(raw_, filter);
    // The hook holds a pointer to a local vector while the connection belongs to the fixture and
    // outlives it. It is removed before the assertions, since a failing ASSERT leaves the test at
    // once.
    sqlite3_trace_v2(raw_.handle(), 0, nullptr, nullptr);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 501u);
    // 501 promotions need one full chunk of 500 and a second for the last one. Loading per
    // promotion would show 501 statements.
    EXPECT_EQ(statements.size(), 2u);
    // Goes over every row so that both chunks are covered: position 500 comes from the second one,
    // and a condition attached to the wrong promotion would show as a wrong value.
    for (std::size_t i = 0; i < listed->size(); ++i) {
        ASSERT_EQ((*listed)[i].conditions.size(), 1u);
        EXPECT_EQ((*listed)[i].conditions[0].value, std::to_string(i));
    }
}

}  // namespace
