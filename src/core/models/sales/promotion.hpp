// The records and enumerations of promotions: the promotion with its conditions and discount
// tiers, the coupon code, the recorded use, the inputs and outcome of applying promotions, the
// text forms, parsers and display names of the enumerations, and the pure rules of ordering
// and describing promotions. Not their storage nor the application itself (db/repos/sales/promotions).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

// ---- Enumerations --------------------------------------------------------------------------
// Declaration order is fixed. Each is stored as its text form. Reading compares the whole text,
// ASCII letters without regard to case and nothing trimmed, with the text form and with the
// form that has all its underscores removed; none for anything else.

enum class PromotionType : std::uint8_t {
    PercentageOff,
    FixedAmountOff,
    BuyXGetY,
    FreeShipping,
    TieredDiscount,
    BundleDiscount,
    FirstOrderDiscount,
    GiftWithPurchase,
};
enum class PromotionTrigger : std::uint8_t { Automatic, CouponCode, Both };
enum class PromotionTarget : std::uint8_t { Order, Product, Category, Shipping, LineItem };
enum class StackingBehavior : std::uint8_t { Stackable, Exclusive, SelectiveStack };
enum class PromotionStatus : std::uint8_t { Draft, Scheduled, Active, Paused, Expired, Exhausted, Archived };
enum class ConditionType : std::uint8_t {
    MinimumSubtotal,
    MinimumQuantity,
    ProductInCart,
    CategoryInCart,
    SkuInCart,
    CustomerGroup,
    FirstOrder,
    CustomerEmailDomain,
    ShippingCountry,
    ShippingState,
    PaymentMethod,
    CartItemCount,
    CustomerId,
};
enum class ConditionOperator : std::uint8_t {
    Equals,
    NotEquals,
    GreaterThan,
    GreaterThanOrEqual,
    LessThan,
    LessThanOrEqual,
    Contains,
    NotContains,
    In,
    NotIn,
};
// Read by its own rule: the text lower-cased (ASCII letters), then exactly one of the words.
enum class CouponStatus : std::uint8_t { Active, Disabled, Exhausted, Expired };

// "percentage_off", "fixed_amount_off", ...
std::string_view promotion_type_to_string(PromotionType value) noexcept;
std::string_view promotion_trigger_to_string(PromotionTrigger value) noexcept;
std::string_view promotion_target_to_string(PromotionTarget value) noexcept;
std::string_view stacking_behavior_to_string(StackingBehavior value) noexcept;
std::string_view promotion_status_to_string(PromotionStatus value) noexcept;
std::string_view condition_type_to_string(ConditionType value) noexcept;
std::string_view condition_operator_to_string(ConditionOperator value) noexcept;
std::string_view coupon_status_to_string(CouponStatus value) noexcept;

std::optional<PromotionType> parse_promotion_type(std::string_view text) noexcept;
std::optional<PromotionTrigger> parse_promotion_trigger(std::string_view text) noexcept;
std::optional<PromotionTarget> parse_promotion_target(std::string_view text) noexcept;
std::optional<StackingBehavior> parse_stacking_behavior(std::string_view text) noexcept;
std::optional<PromotionStatus> parse_promotion_status(std::string_view text) noexcept;
std::optional<ConditionType> parse_condition_type(std::string_view text) noexcept;
std::optional<ConditionOperator> parse_condition_operator(std::string_view text) noexcept;
std::optional<CouponStatus> parse_coupon_status(std::string_view text) noexcept;

// The names stored-value failures quote.
inline constexpr std::string_view kPromotionTypeTypeName = "velmora_core::models::promotion::PromotionType";
inline constexpr std::string_view kPromotionTriggerTypeName = "velmora_core::models::promotion::PromotionTrigger";
inline constexpr std::string_view kPromotionTargetTypeName = "velmora_core::models::promotion::PromotionTarget";
inline constexpr std::string_view kStackingBehaviorTypeName = "velmora_core::models::promotion::StackingBehavior";
inline constexpr std::string_view kPromotionStatusTypeName = "velmora_core::models::promotion::PromotionStatus";
inline constexpr std::string_view kConditionTypeTypeName = "velmora_core::models::promotion::ConditionType";
inline constexpr std::string_view kConditionOperatorTypeName = "velmora_core::models::promotion::ConditionOperator";
inline constexpr std::string_view kCouponStatusTypeName = "velmora_core::models::promotion::CouponStatus";

// ---- Records -------------------------------------------------------------------------------

// One step of a tiered discount.
struct DiscountTier {
    primitives::Decimal min_value;
    std::optional<primitives::Decimal> max_value;
    std::optional<primitives::Decimal> percentage_off;
    std::optional<primitives::Decimal> fixed_amount_off;

    friend bool operator==(const DiscountTier&, const DiscountTier&) = default;
};

// One rule of a promotion; `is_required` true is AND logic, false OR logic.
struct PromotionCondition {
    Uuid id;
    Uuid promotion_id;
    ConditionType condition_type = ConditionType::MinimumSubtotal;
    ConditionOperator op = ConditionOperator::Equals;  // the `operator` column
    std::string value;
    bool is_required = true;

    friend bool operator==(const PromotionCondition&, const PromotionCondition&) = default;
};

// One row of `promotions` and its conditions, fields in column order.
struct Promotion {
    Uuid id;
    std::string code;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> internal_notes;
    PromotionType promotion_type = PromotionType::PercentageOff;
    PromotionTrigger trigger = PromotionTrigger::Automatic;
    PromotionTarget target = PromotionTarget::Order;
    StackingBehavior stacking = StackingBehavior::Stackable;
    PromotionStatus status = PromotionStatus::Draft;
    std::optional<primitives::Decimal> percentage_off;  // a fraction: 0.20 is 20 %
    std::optional<primitives::Decimal> fixed_amount_off;
    std::optional<primitives::Decimal> max_discount_amount;
    std::optional<std::int32_t> buy_quantity;
    std::optional<std::int32_t> get_quantity;
    std::optional<primitives::Decimal> get_discount_percent;  // a fraction: 1.0 is free
    std::optional<std::vector<DiscountTier>> tiers;
    std::optional<std::vector<Uuid>> bundle_product_ids;
    std::optional<primitives::Decimal> bundle_discount;
    Timestamp starts_at;
    std::optional<Timestamp> ends_at;
    std::optional<std::int32_t> total_usage_limit;   // none: unlimited
    std::optional<std::int32_t> per_customer_limit;  // none: unlimited
    std::int32_t usage_count = 0;
    std::vector<Uuid> applicable_product_ids;
    std::vector<Uuid> applicable_category_ids;
    std::vector<std::string> applicable_skus;
    std::vector<Uuid> excluded_product_ids;
    std::vector<Uuid> excluded_category_ids;
    std::vector<Uuid> eligible_customer_ids;
    std::vector<std::string> eligible_customer_groups;
    primitives::CurrencyCode currency = primitives::CurrencyCode::literal("USD");
    std::int32_t priority = 0;  // lower is applied first
    std::optional<json::Value> metadata;
    Timestamp created_at;
    Timestamp updated_at;
    // Empty when only the `promotions` row was read.
    std::vector<PromotionCondition> conditions;
};

// One row of `coupon_codes`; the code is stored and looked up upper-cased.
struct Coupon {
    Uuid id;
    Uuid promotion_id;
    std::string code;
    CouponStatus status = CouponStatus::Active;
    std::optional<std::int32_t> usage_limit;         // none: the promotion's limits apply
    std::optional<std::int32_t> per_customer_limit;  // none: the promotion's limits apply
    std::int32_t usage_count = 0;
    std::optional<Timestamp> starts_at;  // none: the promotion's dates apply
    std::optional<Timestamp> ends_at;
    std::optional<json::Value> metadata;
    Timestamp created_at;
    Timestamp updated_at;
};

// One row of `promotion_usage`.
struct PromotionUsage {
    Uuid id;
    Uuid promotion_id;
    std::optional<Uuid> coupon_id;
    std::optional<Uuid> customer_id;
    std::optional<Uuid> order_id;
    std::optional<Uuid> cart_id;
    primitives::Decimal discount_amount;
    primitives::CurrencyCode currency = primitives::CurrencyCode::literal("USD");
    Timestamp used_at;
};

// ---- Display names ---------------------------------------------------------------------------
// The variant's name in lower case without separators ("percentageoff", "couponcode",
// "lineitem"), as the Python data classes show enumerations; not the stored text.
std::string promotion_type_display_name(PromotionType value);
std::string promotion_trigger_display_name(PromotionTrigger value);
std::string promotion_target_display_name(PromotionTarget value);
std::string stacking_behavior_display_name(StackingBehavior value);
std::string promotion_status_display_name(PromotionStatus value);
std::string coupon_status_display_name(CouponStatus value);
// "MinimumSubtotal", "CartItemCount": the condition type as its messages name it.
std::string_view condition_type_variant_name(ConditionType value) noexcept;

// ---- Inputs ----------------------------------------------------------------------------------

struct CreatePromotionCondition {
    ConditionType condition_type = ConditionType::MinimumSubtotal;
    ConditionOperator op = ConditionOperator::Equals;
    std::string value;
    bool is_required = true;
};

struct CreatePromotion {
    std::string name;
    std::optional<std::string> code;  // none: "PROMO-<ms mod 10^6>-<4 digits>"
    std::optional<std::string> description;
    std::optional<std::string> internal_notes;
    PromotionType promotion_type = PromotionType::PercentageOff;
    PromotionTrigger trigger = PromotionTrigger::Automatic;
    PromotionTarget target = PromotionTarget::Order;
    StackingBehavior stacking = StackingBehavior::Stackable;
    std::optional<primitives::Decimal> percentage_off;
    std::optional<primitives::Decimal> fixed_amount_off;
    std::optional<primitives::Decimal> max_discount_amount;
    std::optional<std::int32_t> buy_quantity;
    std::optional<std::int32_t> get_quantity;
    std::optional<primitives::Decimal> get_discount_percent;
    std::optional<std::vector<DiscountTier>> tiers;
    std::optional<std::vector<Uuid>> bundle_product_ids;
    std::optional<primitives::Decimal> bundle_discount;
    std::optional<Timestamp> starts_at;  // none: the creation instant
    std::optional<Timestamp> ends_at;
    std::optional<std::int32_t> total_usage_limit;
    std::optional<std::int32_t> per_customer_limit;
    std::optional<std::vector<Uuid>> applicable_product_ids;
    std::optional<std::vector<Uuid>> applicable_category_ids;
    std::optional<std::vector<std::string>> applicable_skus;
    std::optional<std::vector<Uuid>> excluded_product_ids;
    std::optional<std::vector<Uuid>> excluded_category_ids;
    std::optional<std::vector<Uuid>> eligible_customer_ids;
    std::optional<std::vector<std::string>> eligible_customer_groups;
    std::optional<primitives::CurrencyCode> currency;  // none: USD
    std::optional<std::int32_t> priority;              // none: 0
    std::optional<json::Value> metadata;
    std::vector<CreatePromotionCondition> conditions;
};

// Every field optional; an absent one keeps the column. No field can be set to NULL.
struct UpdatePromotion {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> internal_notes;
    std::optional<PromotionStatus> status;
    std::optional<primitives::Decimal> percentage_off;
    std::optional<primitives::Decimal> fixed_amount_off;
    std::optional<primitives::Decimal> max_discount_amount;
    std::optional<Timestamp> starts_at;
    std::optional<Timestamp> ends_at;
    std::optional<std::int32_t> total_usage_limit;
    std::optional<std::int32_t> per_customer_limit;
    std::optional<std::int32_t> priority;
};

struct PromotionFilter {
    std::optional<PromotionStatus> status;
    std::optional<PromotionType> promotion_type;
    std::optional<PromotionTrigger> trigger;
    std::optional<bool> is_active;  // true: active and inside its window now; false narrows nothing
    std::optional<std::string> search;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

struct CreateCoupon {
    Uuid promotion_id;
    std::string code;  // stored upper-cased
    std::optional<std::int32_t> usage_limit;
    std::optional<std::int32_t> per_customer_limit;
    std::optional<Timestamp> starts_at;
    std::optional<Timestamp> ends_at;
    std::optional<json::Value> metadata;
};

struct CouponFilter {
    std::optional<Uuid> promotion_id;
    std::optional<CouponStatus> status;
    std::optional<std::string> code;  // a part of the code, upper-cased
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// ---- Applying promotions ---------------------------------------------------------------------

struct PromotionLineItem {
    std::optional<Uuid> product_id;
    std::vector<Uuid> category_ids;
    std::optional<std::string> sku;
    primitives::Decimal line_total;
    std::int32_t quantity = 0;
};

struct ApplyPromotionsRequest {
    std::vector<std::string> coupon_codes;
    std::vector<PromotionLineItem> items;
    std::optional<std::string> shipping_country;
    std::optional<std::string> shipping_state;
    primitives::Decimal subtotal;
    primitives::Decimal shipping_amount;
    std::optional<Uuid> customer_id;
    bool is_first_order = false;
    primitives::CurrencyCode currency = primitives::CurrencyCode::literal("USD");  // carried, never read
};

struct AppliedPromotion {
    std::string promotion_code;
    std::string promotion_name;
    std::string description;
    std::optional<std::string> coupon_code;  // as the request spelled it
    Uuid promotion_id;
    primitives::Decimal discount_amount;  // rounded to 2 places, above zero
    PromotionTarget target = PromotionTarget::Order;
    PromotionType discount_type = PromotionType::PercentageOff;
};

enum class RejectionReason : std::uint8_t {
    InvalidCode = 0,
    NotActive = 1,
    LimitReached = 3,
    ConditionsNotMet = 5,
    NotEligible = 7,
    NotCombinable = 8,
};

struct RejectedPromotion {
    std::string message;
    std::optional<std::string> coupon_code;
    std::optional<Uuid> promotion_id;  // none for the coupon-level rejections
    RejectionReason reason = RejectionReason::InvalidCode;
};

struct ApplyPromotionsResult {
    std::vector<AppliedPromotion> applied_promotions;
    std::vector<RejectedPromotion> rejected_promotions;
    primitives::Decimal original_subtotal;
    primitives::Decimal total_discount;
    primitives::Decimal discounted_subtotal;
    primitives::Decimal original_shipping;
    primitives::Decimal shipping_discount;
    primitives::Decimal final_shipping;
    primitives::Decimal grand_total;
};

// A promotion considered by the application, with the code that reached it (none: automatic).
struct PromotionCandidate {
    Promotion promotion;
    std::optional<std::string> coupon_code;
};

// ---- Pure rules ------------------------------------------------------------------------------

// Stable by priority, smallest first; equal priorities keep the caller's order.
void sort_promotions_by_priority(std::vector<PromotionCandidate>& candidates);

// "20% off", "$10.50 off", "Buy 2 get 1 free", "Free shipping", ... ("$" whatever the currency).
std::string describe_promotion(const Promotion& promotion);

// The coupon's own checks, in order: status active, usage_count below a present usage_limit,
// `now` inside its own window (both ends inclusive). Its promotion is not consulted.
bool coupon_is_valid(const Coupon& coupon, Timestamp now) noexcept;

// The stored JSON of a tier list: each tier's four members in order, decimals as strings,
// absent members as null ('[{"min_value":"0","max_value":null,...}]').
std::string discount_tiers_to_json(const std::vector<DiscountTier>& tiers);

inline constexpr std::string_view kPromotionAmountOverflow =
    "Promotion amount exceeds the supported decimal range";

}  // namespace velmora::core
