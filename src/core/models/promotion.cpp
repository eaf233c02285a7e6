// The text forms and parsers of the promotion enumerations.
#include "core/models/promotion.hpp"

#include <array>
#include <span>

#include "core/unicode.hpp"

namespace velmora::core {

namespace {

// Converts the promotion enumerations to and from their text forms through tables whose positions
// are the enumerator values. Writing casts the value to an index in text_of, and parsing searches
// the same table and casts the index found back to the enumeration. Because both directions share
// one table, a table and its enumeration must keep the same order and length, or values silently
// take another's text. Parsers other than the coupon status one go through matches, which also
// accepts a form with all its underscores left out.
constexpr std::array<std::string_view, 8> kTypeTexts{
    "percentage_off", "fixed_amount_off",  "buy_x_get_y",        "free_shipping",
    "tiered_discount", "bundle_discount", "first_order_discount", "gift_with_purchase",
};
constexpr std::array<std::string_view, 3> kTriggerTexts{"automatic", "coupon_code", "both"};
constexpr std::array<std::string_view, 5> kTargetTexts{"order", "product", "category", "shipping", "line_item"};
constexpr std::array<std::string_view, 3> kStackingTexts{"stackable", "exclusive", "selective_stack"};
constexpr std::array<std::string_view, 7> kStatusTexts{"draft",   "scheduled", "active",  "paused",
                                                       "expired", "exhausted", "archived"};
constexpr std::array<std::string_view, 13> kConditionTypeTexts{
    "minimum_subtotal", "minimum_quantity", "product_in_cart", "category_in_cart", "sku_in_cart",
    "customer_group",   "first_order",      "customer_email_domain", "shipping_country", "shipping_state",
    "payment_method",   "cart_item_count",  "customer_id",
};
// Some texts begin with others, such as "greater_than" and "greater_than_or_equal". Parsing
// compares whole texts, so the shorter one cannot capture the longer one whatever their order
// here.
constexpr std::array<std::string_view, 10> kOperatorTexts{
    "equals",    "not_equals", "greater_than", "greater_than_or_equal", "less_than",
    "less_than_or_equal", "contains", "not_contains", "in", "not_in",
};
constexpr std::array<std::string_view, 4> kCouponStatusTexts{"active", "disabled", "exhausted", "expired"};

// The text equals `form` ignoring ASCII case, or equals `form` without its underscores.
bool matches(std::string_view text, std::string_view form) noexcept {
    // The second form is all or nothing: "BuyXGetY" matches "buy_x_get_y", but "buyx_get_y" fails
    // both tests because its remaining underscore is compared with 'g'.
    if (equals_ignore_ascii_case(text, form)) return true;
    if (form.find('_') == std::string_view::npos) return false;
    std::size_t i = 0;
    for (char c : form) {
        if (c == '_') continue;
        // The text ran out before the form did, as with "free" against "free_shipping".
        if (i >= text.size()) return false;
        char t = text[i++];
        // Only the input is folded, so the table texts must stay lower case for this comparison to
        // succeed.
        if (t >= 'A' && t <= 'Z') t = static_cast<char>(t - 'A' + 'a');
        if (t != c) return false;
    }
    // Leftover input is a mismatch: "freeshippings" agrees with each letter of the form but still
    // has one character unread.
    return i == text.size();
}

// The first matching form wins, so no two entries of a table may become equal once case and
// underscores are ignored. E appears only in the return type and has to be named by the caller.
template <class E>
std::optional<E> parse_forms(std::span<const std::string_view> forms, std::string_view text) noexcept {
    for (std::size_t i = 0; i < forms.size(); ++i) {
        if (matches(text, forms[i])) return static_cast<E>(i);
    }
    return std::nullopt;
}

// The value must be a declared enumerator, as the index is not range checked. The returned view
// refers to a string literal and stays valid for the whole program.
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

// Compares whole texts only. None of the coupon texts has an underscore, so there is no shortened
// form to accept.
std::optional<CouponStatus> parse_coupon_status(std::string_view text) noexcept {
    for (std::size_t i = 0; i < kCouponStatusTexts.size(); ++i) {
        if (equals_ignore_ascii_case(text, kCouponStatusTexts[i])) return static_cast<CouponStatus>(i);
    }
    return std::nullopt;
}

}  // namespace velmora::core
