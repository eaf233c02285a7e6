// The text forms, parsers and display names of the promotion enumerations, and the ordering,
// descriptions and tier JSON of promotions.
#include "core/models/sales/promotion.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "core/models/catalog/variant_names.hpp"
#include "core/unicode.hpp"

namespace velmora::core {

namespace {

// Converts the promotion enumerations to text and back, and holds the pure rules for ordering,
// describing and checking promotions and coupons. Each text table is indexed by the enumerator's
// value, so writing reads the entry at that index and parsing casts the index of the matching
// entry back. Display names take a separate path, from the variant names instead of these tables.
// Nothing here keeps mutable state, so the functions can be called in any order. A new or moved
// enumerator needs the same change in its table.
constexpr std::array<std::string_view, 8> kTypeTexts{
    "percentage_off", "fixed_amount_off",  "buy_x_get_y",        "free_shipping",
    "tiered_discount", "bundle_discount", "first_order_discount", "gift_with_purchase",
};
constexpr std::array<std::string_view, 3> kTriggerTexts{"automatic", "coupon_code", "both"};
constexpr std::array<std::string_view, 5> kTargetTexts{"order", "product", "category", "shipping", "line_item"};
constexpr std::array<std::string_view, 3> kStackingTexts{"stackable", "exclusive", "selective_stack"};
constexpr std::array<std::string_view, 7> kStatusTexts{"draft",   "scheduled", "active",  "paused",
                                                       "expired", "exhausted", "archived"};
// Thirteen entries in ConditionType's order; kConditionTypeVariantNames further down follows the
// same order and has to change together with this table.
constexpr std::array<std::string_view, 13> kConditionTypeTexts{
    "minimum_subtotal", "minimum_quantity", "product_in_cart", "category_in_cart", "sku_in_cart",
    "customer_group",   "first_order",      "customer_email_domain", "shipping_country", "shipping_state",
    "payment_method",   "cart_item_count",  "customer_id",
};
constexpr std::array<std::string_view, 10> kOperatorTexts{
    "equals",    "not_equals", "greater_than", "greater_than_or_equal", "less_than",
    "less_than_or_equal", "contains", "not_contains", "in", "not_in",
};
constexpr std::array<std::string_view, 4> kCouponStatusTexts{"active", "disabled", "exhausted", "expired"};

// The text equals `form` ignoring ASCII case, or equals `form` without its underscores.
bool matches(std::string_view text, std::string_view form) noexcept {
    if (equals_ignore_ascii_case(text, form)) return true;
    // A form without underscores was already compared in full above, so a second pass could not
    // find a new match.
    if (form.find('_') == std::string_view::npos) return false;
    std::size_t i = 0;
    for (char c : form) {
        // Underscores are skipped in the form only, so it is all or none: "buyxgety" matches
        // "buy_x_get_y", but "buyx_gety" fails where its underscore meets the "g".
        if (c == '_') continue;
        if (i >= text.size()) return false;
        char t = text[i++];
        // Only the text is folded, because the table entries are already lower case.
        if (t >= 'A' && t <= 'Z') t = static_cast<char>(t - 'A' + 'a');
        if (t != c) return false;
    }
    // Letters left over mean no match: "lineitems" agrees with "line_item" for eight letters, but
    // its size is nine.
    return i == text.size();
}

// Tries the forms in table order and returns the first match, its index being the enumerator's
// value: "lineitem" matches kTargetTexts at index 4, which is PromotionTarget::LineItem. Empty
// text matches no form and gives none.
template <class E>
std::optional<E> parse_forms(std::span<const std::string_view> forms, std::string_view text) noexcept {
    for (std::size_t i = 0; i < forms.size(); ++i) {
        if (matches(text, forms[i])) return static_cast<E>(i);
    }
    return std::nullopt;
}

// The index is not checked, so the value must be a declared enumerator. The view returned points
// at a string literal and stays valid for the whole run.
template <class E, std::size_t N>
std::string_view text_of(const std::array<std::string_view, N>& texts, E value) noexcept {
    return texts[static_cast<std::size_t>(value)];
}

}  // namespace

std::string_view promotion_type_to_string(PromotionType v) noexcept { return text_of(kTypeTexts, v); }
std::string_view promotion_trigger_to_string(PromotionTrigger v) noexcept { return text_of(kTriggerTexts, v); }
std::string_view promotion_target_to_string(PromotionTarget v) noexcept { return text_of(kTargetTexts, v); }
std::string_view stacking_behavior_to_string(StackingBehavior v) noexcept { return text_of(kStackingTexts, v); }
std::string_view promotion_status_to_string(PromotionStatus v) noexcept { return text_of(kStatusTexts, v); }
std::string_view condition_type_to_string(ConditionType v) noexcept { return text_of(kConditionTypeTexts, v); }
std::string_view condition_operator_to_string(ConditionOperator v) noexcept { return text_of(kOperatorTexts, v); }
std::string_view coupon_status_to_string(CouponStatus v) noexcept { return text_of(kCouponStatusTexts, v); }

std::optional<PromotionType> parse_promotion_type(std::string_view text) noexcept {
    // The enum has to be named explicitly, since the span and the text give the compiler nothing
    // to deduce it from.
    return parse_forms<PromotionType>(kTypeTexts, text);
}
std::optional<PromotionTrigger> parse_promotion_trigger(std::string_view text) noexcept {
    return parse_forms<PromotionTrigger>(kTriggerTexts, text);
}
std::optional<PromotionTarget> parse_promotion_target(std::string_view text) noexcept {
    return parse_forms<PromotionTarget>(kTargetTexts, text);
}
std::optional<StackingBehavior> parse_stacking_behavior(std::string_view text) noexcept {
    return parse_forms<StackingBehavior>(kStackingTexts, text);
}
std::optional<PromotionStatus> parse_promotion_status(std::string_view text) noexcept {
    return parse_forms<PromotionStatus>(kStatusTexts, text);
}
std::optional<ConditionType> parse_condition_type(std::string_view text) noexcept {
    return parse_forms<ConditionType>(kConditionTypeTexts, text);
}
std::optional<ConditionOperator> parse_condition_operator(std::string_view text) noexcept {
    return parse_forms<ConditionOperator>(kOperatorTexts, text);
}

// None of the four words has an underscore, so a comparison of whole words is enough.
std::optional<CouponStatus> parse_coupon_status(std::string_view text) noexcept {
    for (std::size_t i = 0; i < kCouponStatusTexts.size(); ++i) {
        if (equals_ignore_ascii_case(text, kCouponStatusTexts[i])) return static_cast<CouponStatus>(i);
    }
    return std::nullopt;
}

// These specialisations tie six enumerations to their variant name tables for display_name below,
// and must be declared before a use instantiates them. ConditionType has none, as its names come
// from a local table.
template <>
struct VariantNames<PromotionType> {
    static constexpr VariantTable table = VariantTable::PromotionType;
};
template <>
struct VariantNames<PromotionTrigger> {
    static constexpr VariantTable table = VariantTable::PromotionTrigger;
};
template <>
struct VariantNames<PromotionTarget> {
    static constexpr VariantTable table = VariantTable::PromotionTarget;
};
template <>
struct VariantNames<StackingBehavior> {
    static constexpr VariantTable table = VariantTable::StackingBehavior;
};
template <>
struct VariantNames<PromotionStatus> {
    static constexpr VariantTable table = VariantTable::PromotionStatus;
};
template <>
struct VariantNames<CouponStatus> {
    static constexpr VariantTable table = VariantTable::CouponStatus;
};

namespace {

// The variant names are ASCII, so lowering their letters is the whole mapping.
template <class E>
std::string display_name(E value) {
    // The name is lowered in this local string, which is then returned.
    std::string name = variant_name(value);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

// Kept in mixed case and returned as it stands, without passing through display_name.
constexpr std::array<std::string_view, 13> kConditionTypeVariantNames{
    "MinimumSubtotal", "MinimumQuantity", "ProductInCart", "CategoryInCart", "SkuInCart",
    "CustomerGroup",   "FirstOrder",      "CustomerEmailDomain", "ShippingCountry", "ShippingState",
    "PaymentMethod",   "CartItemCount",   "CustomerId",
};

// A fraction as whole percent: times 100, halves to the even neighbour; none beyond the range.
std::optional<std::string> percent_text(const primitives::Decimal& fraction) {
    // 0.20 becomes 20 and 0.125 becomes 12.5, then 12. When the product leaves the decimal range,
    // the caller falls back to a wording without a number.
    auto hundredfold = fraction.checked_mul(primitives::Decimal::from_int64(100));
    if (!hundredfold) return std::nullopt;
    return hundredfold->round_dp(0).to_string();
}

// An absent quantity counts as 1, so a promotion with neither quantity set reads "Buy 1 get 1
// free".
std::string quantity_text(const std::optional<std::int32_t>& q) { return std::to_string(q.value_or(1)); }

void append_optional_decimal(std::string& out, const std::optional<primitives::Decimal>& d) {
    if (d) {
        json::append_quoted(out, d->to_string());
    } else {
        out += "null";
    }
}

}  // namespace

std::string promotion_type_display_name(PromotionType v) { return display_name(v); }
std::string promotion_trigger_display_name(PromotionTrigger v) { return display_name(v); }
std::string promotion_target_display_name(PromotionTarget v) { return display_name(v); }
std::string stacking_behavior_display_name(StackingBehavior v) { return display_name(v); }
std::string promotion_status_display_name(PromotionStatus v) { return display_name(v); }
std::string coupon_status_display_name(CouponStatus v) { return display_name(v); }
std::string_view condition_type_variant_name(ConditionType v) noexcept {
    return kConditionTypeVariantNames[static_cast<std::size_t>(v)];
}

void sort_promotions_by_priority(std::vector<PromotionCandidate>& candidates) {
    // The sort must be stable to keep the order of equal priorities: A 10, B 5, C 10 becomes B, A,
    // C.
    std::stable_sort(candidates.begin(), candidates.end(), [](const PromotionCandidate& a, const PromotionCandidate& b) {
        return a.promotion.priority < b.promotion.priority;
    });
}

std::string describe_promotion(const Promotion& p) {
    switch (p.promotion_type) {
        case PromotionType::PercentageOff:
            if (p.percentage_off) {
                if (auto pct = percent_text(*p.percentage_off)) return *pct + "% off";
            }
            return "Percentage discount";
        case PromotionType::FixedAmountOff:
            if (p.fixed_amount_off) return "$" + p.fixed_amount_off->to_string() + " off";
            return "Fixed discount";
        case PromotionType::BuyXGetY: {
            std::string text = "Buy " + quantity_text(p.buy_quantity) + " get " + quantity_text(p.get_quantity);
            // Exactly 1 means the item is free and, like an absent value, takes the "free"
            // wording; 0.5 gives "Buy 2 get 1 at 50% off".
            if (p.get_discount_percent && *p.get_discount_percent != primitives::Decimal::from_int64(1)) {
                if (auto pct = percent_text(*p.get_discount_percent)) return text + " at " + *pct + "% off";
            }
            return text + " free";
        }
        case PromotionType::FreeShipping: return "Free shipping";
        case PromotionType::TieredDiscount: return "Tiered discount";
        case PromotionType::BundleDiscount: return "Bundle discount";
        case PromotionType::FirstOrderDiscount:
            // The percentage takes precedence when both values are set; the fixed amount is read
            // only when there is no percentage.
            if (p.percentage_off) {
                if (auto pct = percent_text(*p.percentage_off)) return *pct + "% off first order";
            } else if (p.fixed_amount_off) {
                return "$" + p.fixed_amount_off->to_string() + " off first order";
            }
            return "First order discount";
        case PromotionType::GiftWithPurchase: return "Gift with purchase";
    }
    // Every case above returns, so this is reached only by a value outside the declared
    // enumerators.
    return "Percentage discount";
}

bool coupon_is_valid(const Coupon& c, Timestamp now) noexcept {
    if (c.status != CouponStatus::Active) return false;
    // The limit is the number of uses allowed: with a limit of 5, a count of 4 passes and 5 fails.
    // A limit of 0 refuses from the start.
    if (c.usage_limit && c.usage_count >= *c.usage_limit) return false;
    // The strict comparisons let a coupon pass at the exact start and end instants; an absent
    // bound leaves that side open.
    if (c.starts_at && *c.starts_at > now) return false;
    if (c.ends_at && now > *c.ends_at) return false;
    return true;
}

// Builds the array by hand in a fixed member order; an empty list gives "[]".
std::string discount_tiers_to_json(const std::vector<DiscountTier>& tiers) {
    std::string out = "[";
    for (std::size_t i = 0; i < tiers.size(); ++i) {
        if (i != 0) out += ',';
        out += "{\"min_value\":";
        // Quoting the decimal keeps its digits as text, so a JSON reader cannot turn it into a
        // binary floating-point number.
        json::append_quoted(out, tiers[i].min_value.to_string());
        out += ",\"max_value\":";
        append_optional_decimal(out, tiers[i].max_value);
        out += ",\"percentage_off\":";
        append_optional_decimal(out, tiers[i].percentage_off);
        out += ",\"fixed_amount_off\":";
        append_optional_decimal(out, tiers[i].fixed_amount_off);
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace velmora::core
