// The text forms, parsers and display names of the subscription enumerations, and the pure
// rules of plans, subscriptions and billing cycles.
#include "core/models/sales/subscription.hpp"

#include <array>
#include <cstdio>

#include "core/models/enum_text.hpp"
#include "core/models/catalog/variant_names.hpp"
#include "core/unicode.hpp"

namespace velmora::core {

using primitives::Decimal;

namespace {

// Holds the text tables of the subscription enumerations and the rules for periods, amounts,
// codes, status changes and billing totals. Each enumeration has a table of main texts, some also
// a list of aliases that are read but never written. The rules are free functions that touch no
// storage: they compute a value or return a validation error, and leave it to the caller to act on
// it. Item line totals feed the subtotal of a billing cycle, from which the discounts are then
// taken.
constexpr std::array<std::string_view, 8> kIntervalTexts{"weekly",    "bi-weekly",   "monthly", "bi-monthly",
                                                         "quarterly", "semi-annual", "yearly",  "custom"};
// Accepted on input only: billing_interval_to_string writes from kIntervalTexts, so "annual" is
// read as Annual but written back as "yearly".
constexpr std::array<EnumSpelling<BillingInterval>, 7> kIntervalAliases{{
    {"biweekly", BillingInterval::Biweekly},
    {"bi_weekly", BillingInterval::Biweekly},
    {"bimonthly", BillingInterval::Bimonthly},
    {"bi_monthly", BillingInterval::Bimonthly},
    {"semiannual", BillingInterval::Semiannual},
    {"semi_annual", BillingInterval::Semiannual},
    {"annual", BillingInterval::Annual},
}};
constexpr std::array<std::string_view, 7> kSubscriptionStatusTexts{"trial",     "active",  "paused", "past_due",
                                                                   "cancelled", "expired", "pending"};
constexpr std::array<EnumSpelling<SubscriptionStatus>, 2> kSubscriptionStatusAliases{{
    {"pastdue", SubscriptionStatus::PastDue},
    {"canceled", SubscriptionStatus::Cancelled},
}};
constexpr std::array<std::string_view, 7> kCycleStatusTexts{"scheduled", "processing", "paid",   "failed",
                                                            "skipped",   "refunded",   "voided"};
constexpr std::array<std::string_view, 3> kPlanStatusTexts{"draft", "active", "archived"};
// Position matters: parse_subscription_event_type casts an index in this table straight to the
// enumeration, so the order must follow the declaration of SubscriptionEventType.
constexpr std::array<std::string_view, 20> kEventTypeTexts{
    "created",        "activated",       "trial_started",          "trial_ended",      "renewed",
    "payment_failed", "payment_retry_succeeded", "paused",         "resumed",          "skipped",
    "cancelled",      "expired",         "plan_changed",           "items_modified",   "quantity_changed",
    "address_updated", "payment_method_updated", "discount_applied", "discount_removed", "refunded",
};
constexpr std::array<EnumSpelling<SubscriptionEventType>, 1> kEventTypeAliases{{
    {"canceled", SubscriptionEventType::Cancelled},
}};

// Display names come from the variant name table, not from the text tables above, so a display
// name and a stored text need not be the same word.
template <class E>
std::string lower_variant_name(E value) {
    return to_ascii_lower(variant_name(value));
}

// Returns the unexpected value itself, so a check can return it directly as its Result. Pausing a
// cancelled subscription gives "Cannot pause subscription in cancelled status".
std::unexpected<CommerceError> guard_refusal(std::string_view action, SubscriptionStatus status) {
    return std::unexpected(CommerceError::validation("Cannot " + std::string(action) + " subscription in " +
                                                     std::string(subscription_status_to_string(status)) +
                                                     " status"));
}

}  // namespace

// These specializations tie each enumeration to its variant table. They must stay ahead of the
// display-name functions, whose calls instantiate lower_variant_name.
template <>
struct VariantNames<BillingInterval> {
    static constexpr VariantTable table = VariantTable::BillingInterval;
};
template <>
struct VariantNames<SubscriptionStatus> {
    static constexpr VariantTable table = VariantTable::SubscriptionStatus;
};
template <>
struct VariantNames<BillingCycleStatus> {
    static constexpr VariantTable table = VariantTable::BillingCycleStatus;
};
template <>
struct VariantNames<PlanStatus> {
    static constexpr VariantTable table = VariantTable::PlanStatus;
};
template <>
struct VariantNames<SubscriptionEventType> {
    static constexpr VariantTable table = VariantTable::SubscriptionEventType;
};

// ---- Enumerations --------------------------------------------------------------------------

std::string_view billing_interval_to_string(BillingInterval v) noexcept { return enum_text(kIntervalTexts, v); }
std::string_view subscription_status_to_string(SubscriptionStatus v) noexcept {
    return enum_text(kSubscriptionStatusTexts, v);
}
std::string_view billing_cycle_status_to_string(BillingCycleStatus v) noexcept {
    return enum_text(kCycleStatusTexts, v);
}
std::string_view plan_status_to_string(PlanStatus v) noexcept { return enum_text(kPlanStatusTexts, v); }
std::string_view subscription_event_type_to_string(SubscriptionEventType v) noexcept {
    return enum_text(kEventTypeTexts, v);
}

std::optional<BillingInterval> parse_billing_interval(std::string_view text) noexcept {
    return parse_enum_text<BillingInterval>(kIntervalTexts, kIntervalAliases, text);
}
// The main text comes first, then the aliases in table order: Biweekly gives "bi-weekly",
// "biweekly", "bi_weekly", while Custom gives just "custom". The views point at string literals
// and stay valid after the call.
std::vector<std::string_view> billing_interval_spellings(BillingInterval value) {
    std::vector<std::string_view> out{billing_interval_to_string(value)};
    for (const EnumSpelling<BillingInterval>& alias : kIntervalAliases) {
        if (alias.value == value) out.push_back(alias.text);
    }
    return out;
}

std::optional<SubscriptionStatus> parse_subscription_status(std::string_view text) noexcept {
    return parse_enum_text<SubscriptionStatus>(kSubscriptionStatusTexts, kSubscriptionStatusAliases, text);
}
std::optional<BillingCycleStatus> parse_billing_cycle_status(std::string_view text) noexcept {
    return parse_enum_text<BillingCycleStatus>(kCycleStatusTexts, text);
}
std::optional<PlanStatus> parse_plan_status(std::string_view text) noexcept {
    return parse_enum_text<PlanStatus>(kPlanStatusTexts, text);
}
std::optional<SubscriptionEventType> parse_subscription_event_type(std::string_view text) noexcept {
    // Main texts and aliases are tried first; the joined forms are a fallback. Text that still has
    // an underscore at that point is refused, so a half-joined "payment_retrysucceeded" does not
    // match.
    if (auto v = parse_enum_text<SubscriptionEventType>(kEventTypeTexts, kEventTypeAliases, text)) return v;
    // Each snake_case word also reads with its underscores left out ("trialstarted").
    if (text.find('_') != std::string_view::npos) return std::nullopt;
    for (std::size_t i = 0; i < kEventTypeTexts.size(); ++i) {
        std::string joined;
        for (char c : kEventTypeTexts[i]) {
            if (c != '_') joined += c;
        }
        // "trialstarted" equals the joined form of entry 2, "trial_started", and index 2 becomes
        // the result.
        if (equals_ignore_ascii_case(text, joined)) return static_cast<SubscriptionEventType>(i);
    }
    return std::nullopt;
}

std::string billing_interval_display_name(BillingInterval v) { return lower_variant_name(v); }
std::string subscription_status_display_name(SubscriptionStatus v) { return lower_variant_name(v); }
std::string billing_cycle_status_display_name(BillingCycleStatus v) { return lower_variant_name(v); }
std::string plan_status_display_name(PlanStatus v) { return lower_variant_name(v); }
std::string subscription_event_type_display_name(SubscriptionEventType v) { return lower_variant_name(v); }

// ---- Periods -------------------------------------------------------------------------------

std::int64_t period_length(BillingInterval interval, std::optional<std::int32_t> custom_interval_days) noexcept {
    // Periods are fixed day counts, not calendar steps: a monthly period from 31 January of a
    // common year ends on 2 March, and twelve of them span 360 days, not 365.
    switch (interval) {
        case BillingInterval::Weekly: return 7 * kSecondsPerDay;
        case BillingInterval::Biweekly: return 14 * kSecondsPerDay;
        case BillingInterval::Monthly: return 30 * kSecondsPerDay;
        case BillingInterval::Bimonthly: return 60 * kSecondsPerDay;
        case BillingInterval::Quarterly: return 90 * kSecondsPerDay;
        case BillingInterval::Semiannual: return 180 * kSecondsPerDay;
        case BillingInterval::Annual: return 365 * kSecondsPerDay;
        case BillingInterval::Custom: break;
    }
    // Only Custom uses the day count, and only an absent one becomes 30; a given count is taken as
    // it is. Widening before the multiplication matters, as 30000 days is 2592000000 seconds, more
    // than an int32 holds.
    return std::int64_t{custom_interval_days.value_or(30)} * kSecondsPerDay;
}

Result<Timestamp> add_period(Timestamp start, std::int64_t seconds) {
    // An int32 day count times 86400 stays far inside int64, so the sum cannot wrap.
    auto end = Timestamp::from_unix(start.unix_seconds() + seconds, start.subsec_nanos());
    // The end may be unrepresentable as a Timestamp or merely fall outside four-digit years; both
    // give the same error. The first test must stay first because the second dereferences the
    // value.
    if (!end || !in_four_digit_years(*end)) {
        return std::unexpected(CommerceError::validation("Subscription period end is out of range"));
    }
    return *end;
}

// ---- Amount checks -------------------------------------------------------------------------

void validate_subscription_amounts(std::vector<FieldError>& errors, const std::optional<Decimal>& price,
                                   const std::optional<Decimal>& setup_fee,
                                   const std::optional<Decimal>& discount_percent,
                                   const std::optional<Decimal>& discount_amount) {
    constexpr std::string_view kNegative = "cannot be negative";
    // Each failure is appended and checking goes on, so one call can report several fields. An
    // absent amount passes, and errors already in the list are kept.
    if (price && price->is_negative()) errors.push_back({"price", std::string(kNegative)});
    if (setup_fee && setup_fee->is_negative()) errors.push_back({"setup_fee", std::string(kNegative)});
    // The percentage is a fraction: 0.15 means 15 percent, 0 and 1 are both allowed, and 15 is
    // refused.
    if (discount_percent && (discount_percent->is_negative() || *discount_percent > Decimal::from_int64(1))) {
        errors.push_back({"discount_percent", "must be a fraction between 0 and 1"});
    }
    if (discount_amount && discount_amount->is_negative()) errors.push_back({"discount_amount", std::string(kNegative)});
}

// ---- Plans ---------------------------------------------------------------------------------

std::string plan_code_from_name(std::string_view name, std::uint32_t random) {
    // Builds a code such as "GOLD-PLAN-2024-2345" from "Gold Plan (2024)" and 12345: upper case,
    // only letters, digits and spaces kept, spaces turned to dashes, then the last four decimal
    // digits of the random number. Nothing here checks that the code is unused.
    const std::string upper = to_upper(name);
    // The first 20 kept characters, counted before the trim: leading blanks use up places.
    std::string kept;
    std::size_t count = 0;
    Utf8Cursor cursor(upper);
    // The count is tested before the cursor moves. Dropped characters such as punctuation do not
    // count towards the 20, and cutting by code point never splits a UTF-8 sequence.
    for (char32_t cp; count < 20 && cursor.next(cp);) {
        if (cp != U' ' && !is_alphanumeric(cp)) continue;
        append_utf8(kept, cp);
        ++count;
    }
    // Trimming before the replacement keeps blanks at either end from becoming dashes. Inner
    // blanks are not merged, so two in a row give two dashes.
    std::string slug(trim(kept));
    for (char& c : slug) {
        if (c == ' ') c = '-';
    }
    char digits[16];
    // The remainder is at most 9999, so the suffix is exactly four digits, with leading zeros: 42
    // gives "0042".
    std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(random % 10000));
    // A name with no usable character, such as "!!!", falls back to "PLAN".
    return (slug.empty() ? std::string("PLAN") : slug) + "-" + digits;
}

// ---- Subscriptions -------------------------------------------------------------------------

std::string subscription_number(std::int64_t unix_millis, std::uint32_t random) {
    char hex[16];
    // Padded to eight digits, the full width of a uint32, so the last part has a fixed length:
    // 1700000000000 and 255 give "SUB-1700000000000-000000FF".
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(random));
    return "SUB-" + std::to_string(unix_millis) + "-" + hex;
}

// Splits the plan price evenly over the number of plan items: 30 over 3 items gives 10 each. With
// no items the whole price is the unit price, and it is also the fallback if the division yields
// nothing.
Decimal derived_unit_price(const Decimal& plan_price, std::size_t plan_item_count) {
    // A divisor of at least 1 never leaves the range, and it is never zero.
    const std::size_t divisor = plan_item_count == 0 ? 1 : plan_item_count;
    return plan_price.checked_div(Decimal::from_uint64(divisor)).value_or(plan_price);
}

// 19.99 times 3 gives 59.97. An overflow comes back as a validation error; the sign of the
// quantity is not checked.
Result<Decimal> line_total(const Decimal& unit_price, std::int32_t quantity) {
    auto total = unit_price.checked_mul(Decimal::from_int64(quantity));
    if (!total) {
        return std::unexpected(CommerceError::validation("Subscription line total exceeds the supported decimal range"));
    }
    return *total;
}

// Lists the refused statuses, whereas the pause, resume and skip checks list the allowed ones. A
// status added later could therefore be cancelled by default, but not paused, resumed or skipped.
Result<void> check_can_cancel(SubscriptionStatus status) {
    if (status == SubscriptionStatus::Cancelled || status == SubscriptionStatus::Expired) {
        return guard_refusal("cancel", status);
    }
    return {};
}

Result<void> check_can_pause(SubscriptionStatus status) {
    if (status == SubscriptionStatus::Trial || status == SubscriptionStatus::Active) return {};
    return guard_refusal("pause", status);
}

Result<void> check_can_resume(SubscriptionStatus status) {
    if (status == SubscriptionStatus::Paused) return {};
    return guard_refusal("resume", status);
}

// Stricter than the pause check: a trial may be paused but not skipped. The message is fixed and
// does not name the current status.
Result<void> check_can_skip(SubscriptionStatus status) {
    if (status == SubscriptionStatus::Active) return {};
    return std::unexpected(CommerceError::validation("Can only skip billing for active subscriptions"));
}

// ---- Billing cycles ------------------------------------------------------------------------

Result<BillingCycleAmounts> billing_cycle_amounts(const std::vector<SubscriptionItem>& items,
                                                  const std::optional<Decimal>& discount_amount,
                                                  const std::optional<Decimal>& discount_percent) {
    auto overflow = [] {
        return std::unexpected(CommerceError::validation("Billing cycle amount exceeds the supported decimal range"));
    };
    BillingCycleAmounts out;
    // Takes each stored line_total as it is, without recomputing it from unit price and quantity.
    for (const SubscriptionItem& item : items) {
        auto sum = out.subtotal.checked_add(item.line_total);
        if (!sum) return overflow();
        out.subtotal = *sum;
    }
    // A zero operand gives a plain 0, not a zero carrying the scales of both operands.
    Decimal by_percent;
    const Decimal percent = discount_percent.value_or(Decimal());
    if (!percent.is_zero() && !out.subtotal.is_zero()) {
        auto product = percent.checked_mul(out.subtotal);
        if (!product) return overflow();
        by_percent = *product;
    }
    // The two discounts add up, and the percentage is taken on the full subtotal: 100 with a fixed
    // 5 and a fraction of 0.1 gives 5 + 10 = 15, not 5 + 9.5.
    auto discount = discount_amount.value_or(Decimal()).checked_add(by_percent);
    if (!discount) return overflow();
    out.discount = *discount;
    auto total = out.subtotal.checked_sub(out.discount);
    if (!total) return overflow();
    // A discount above the subtotal makes the total 0 but is itself reported uncut: subtotal 10
    // and discount 15 give total 0, so subtotal minus discount need not equal the total.
    out.total = total->is_negative() ? Decimal() : *total;
    return out;
}

}  // namespace velmora::core
