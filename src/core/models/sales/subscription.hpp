// The records and enumerations of subscriptions: plans with their items, subscriptions with
// their lines, billing cycles and the event log, the inputs of every operation on them, and the
// pure rules (period lengths, the amount checks, plan codes, cycle amounts, line prices,
// subscription numbers and the lifecycle guards). Not their storage (db/repos/sales/subscriptions).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/models/sales/order.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "core/validation.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

// ---- Enumerations --------------------------------------------------------------------------
// Declaration order is fixed. Each is stored as its text form; reading compares the whole text
// with ASCII letters folded and nothing trimmed, against the text form and the aliases each
// parser names.

// Stored "weekly", "bi-weekly", "monthly", "bi-monthly", "quarterly", "semi-annual", "yearly",
// "custom"; read also without the hyphen or with an underscore for it, and "annual".
enum class BillingInterval : std::uint8_t { Weekly, Biweekly, Monthly, Bimonthly, Quarterly, Semiannual, Annual, Custom };
// Read also "pastdue" and "canceled".
enum class SubscriptionStatus : std::uint8_t { Trial, Active, Paused, PastDue, Cancelled, Expired, Pending };
// The seven words only.
enum class BillingCycleStatus : std::uint8_t { Scheduled, Processing, Paid, Failed, Skipped, Refunded, Voided };
// The three words only.
enum class PlanStatus : std::uint8_t { Draft, Active, Archived };
// Snake_case words; read also with the underscores left out, and "canceled".
enum class SubscriptionEventType : std::uint8_t {
    Created,
    Activated,
    TrialStarted,
    TrialEnded,
    Renewed,
    PaymentFailed,
    PaymentRetrySucceeded,
    Paused,
    Resumed,
    Skipped,
    Cancelled,
    Expired,
    PlanChanged,
    ItemsModified,
    QuantityChanged,
    AddressUpdated,
    PaymentMethodUpdated,
    DiscountApplied,
    DiscountRemoved,
    Refunded,
};

std::string_view billing_interval_to_string(BillingInterval value) noexcept;
std::string_view subscription_status_to_string(SubscriptionStatus value) noexcept;
std::string_view billing_cycle_status_to_string(BillingCycleStatus value) noexcept;
std::string_view plan_status_to_string(PlanStatus value) noexcept;
std::string_view subscription_event_type_to_string(SubscriptionEventType value) noexcept;

std::optional<BillingInterval> parse_billing_interval(std::string_view text) noexcept;
// Every lower-case text that reads as `value`: its stored text first, then its aliases.
std::vector<std::string_view> billing_interval_spellings(BillingInterval value);
std::optional<SubscriptionStatus> parse_subscription_status(std::string_view text) noexcept;
std::optional<BillingCycleStatus> parse_billing_cycle_status(std::string_view text) noexcept;
std::optional<PlanStatus> parse_plan_status(std::string_view text) noexcept;
std::optional<SubscriptionEventType> parse_subscription_event_type(std::string_view text) noexcept;

// The variant's name lower-cased with nothing inserted ("biweekly", "annual", "pastdue",
// "trialstarted"): what the Python data classes show, not the stored text.
std::string billing_interval_display_name(BillingInterval value);
std::string subscription_status_display_name(SubscriptionStatus value);
std::string billing_cycle_status_display_name(BillingCycleStatus value);
std::string plan_status_display_name(PlanStatus value);
std::string subscription_event_type_display_name(SubscriptionEventType value);

// The names stored-value failures quote.
inline constexpr std::string_view kBillingIntervalTypeName = "velmora_core::models::subscription::BillingInterval";
inline constexpr std::string_view kSubscriptionStatusTypeName = "velmora_core::models::subscription::SubscriptionStatus";
inline constexpr std::string_view kBillingCycleStatusTypeName = "velmora_core::models::subscription::BillingCycleStatus";
inline constexpr std::string_view kPlanStatusTypeName = "velmora_core::models::subscription::PlanStatus";
inline constexpr std::string_view kSubscriptionEventTypeTypeName =
    "velmora_core::models::subscription::SubscriptionEventType";

// ---- Periods -------------------------------------------------------------------------------

inline constexpr std::int64_t kSecondsPerDay = 86400;

// The fixed length of one billing period in seconds: 7, 14, 30, 60, 90, 180 or 365 days, never
// a calendar month; a custom interval is its day count (taken as it is) or 30 days without one.
std::int64_t period_length(BillingInterval interval, std::optional<std::int32_t> custom_interval_days) noexcept;

// `start` plus `seconds`, when the result lies in the years 1 to 9999 (whose stored texts sort
// in time order); otherwise ValidationError "Subscription period end is out of range".
Result<Timestamp> add_period(Timestamp start, std::int64_t seconds);

// ---- Amount checks -------------------------------------------------------------------------

// One FieldError per failed check, in argument order, each only for a present value: a price,
// setup fee or discount amount below 0 "cannot be negative", a discount fraction outside 0..1
// "must be a fraction between 0 and 1". The caller reports the first with first_field_error.
void validate_subscription_amounts(std::vector<FieldError>& errors, const std::optional<primitives::Decimal>& price,
                                   const std::optional<primitives::Decimal>& setup_fee,
                                   const std::optional<primitives::Decimal>& discount_percent,
                                   const std::optional<primitives::Decimal>& discount_amount);

// ---- Plans ---------------------------------------------------------------------------------

struct SubscriptionPlanItem {
    Uuid id;
    Uuid plan_id;
    Uuid product_id;
    std::optional<Uuid> variant_id;
    std::string sku;
    std::string name;
    std::int32_t quantity = 1;
    std::optional<std::int32_t> min_quantity;
    std::optional<std::int32_t> max_quantity;
    bool is_required = true;
    // None: subscribing prices the line from the plan price.
    std::optional<primitives::Decimal> unit_price;
};

// One row of `subscription_plans` with its items.
struct SubscriptionPlan {
    Uuid id;
    std::string code;
    std::string name;
    std::optional<std::string> description;
    PlanStatus status = PlanStatus::Draft;
    BillingInterval billing_interval = BillingInterval::Monthly;
    std::optional<std::int32_t> custom_interval_days;
    primitives::Decimal price;
    std::optional<primitives::Decimal> setup_fee;
    primitives::CurrencyCode currency = primitives::CurrencyCode::literal("USD");
    std::int32_t trial_days = 0;
    bool trial_requires_payment_method = true;
    std::optional<std::int32_t> min_cycles;
    std::optional<std::int32_t> max_cycles;
    std::optional<primitives::Decimal> discount_percent;  // a fraction: 0.20 is 20 %
    std::optional<primitives::Decimal> discount_amount;
    std::optional<json::Value> metadata;
    Timestamp created_at;
    Timestamp updated_at;
    std::vector<SubscriptionPlanItem> items;
};

struct CreateSubscriptionPlanItem {
    Uuid product_id;
    std::optional<Uuid> variant_id;
    std::string sku;
    std::string name;
    std::int32_t quantity = 1;
    std::optional<std::int32_t> min_quantity;
    std::optional<std::int32_t> max_quantity;
    std::optional<bool> is_required;  // none: required
    std::optional<primitives::Decimal> unit_price;
};

// A new plan is always a draft.
struct CreateSubscriptionPlan {
    std::optional<std::string> code;  // none: made from the name
    std::string name;
    std::optional<std::string> description;
    BillingInterval billing_interval = BillingInterval::Monthly;
    std::optional<std::int32_t> custom_interval_days;
    primitives::Decimal price;
    std::optional<primitives::Decimal> setup_fee;
    std::optional<primitives::CurrencyCode> currency;  // none: USD
    std::optional<std::int32_t> trial_days;             // none: 0
    std::optional<bool> trial_requires_payment_method;  // none: true
    std::optional<std::int32_t> min_cycles;
    std::optional<std::int32_t> max_cycles;
    std::optional<primitives::Decimal> discount_percent;
    std::optional<primitives::Decimal> discount_amount;
    std::optional<json::Value> metadata;
    std::vector<CreateSubscriptionPlanItem> items;
};

// Every field optional; an absent one keeps the stored value.
struct UpdateSubscriptionPlan {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<PlanStatus> status;
    std::optional<primitives::Decimal> price;
    std::optional<primitives::Decimal> setup_fee;
    std::optional<std::int32_t> trial_days;
    std::optional<bool> trial_requires_payment_method;
    std::optional<std::int32_t> min_cycles;
    std::optional<std::int32_t> max_cycles;
    std::optional<primitives::Decimal> discount_percent;
    std::optional<primitives::Decimal> discount_amount;
    std::optional<json::Value> metadata;
};

struct SubscriptionPlanFilter {
    std::optional<PlanStatus> status;
    // Matches every stored spelling that reads as the interval.
    std::optional<BillingInterval> billing_interval;
    std::optional<std::string> search;  // name, code or description, LIKE wildcards kept
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// The generated plan code: the name upper-cased (full mapping), only letters, digits and
// blanks kept, the first 20 of those, trimmed, each blank a "-", then "-" and `random` modulo
// 10000 in at least four digits; "PLAN-" and the digits when nothing is left of the name.
std::string plan_code_from_name(std::string_view name, std::uint32_t random);

// ---- Subscriptions -------------------------------------------------------------------------

struct SubscriptionItem {
    Uuid id;
    Uuid subscription_id;
    Uuid product_id;
    std::optional<Uuid> variant_id;
    std::string sku;
    std::string name;
    std::int32_t quantity = 1;
    primitives::Decimal unit_price;
    primitives::Decimal line_total;  // unit price times quantity, as written
};

// One row of `subscriptions`, fields in column order, with its lines.
struct Subscription {
    Uuid id;
    std::string subscription_number;
    Uuid customer_id;
    Uuid plan_id;
    std::string plan_name;
    SubscriptionStatus status = SubscriptionStatus::Pending;
    BillingInterval billing_interval = BillingInterval::Monthly;
    std::optional<std::int32_t> custom_interval_days;
    primitives::Decimal price;
    primitives::CurrencyCode currency = primitives::CurrencyCode::literal("USD");
    std::optional<std::string> payment_method_id;
    Timestamp started_at;
    Timestamp current_period_start;
    Timestamp current_period_end;
    std::optional<Timestamp> next_billing_date;
    std::optional<Timestamp> trial_ends_at;
    std::optional<Timestamp> cancelled_at;
    std::optional<Timestamp> ends_at;
    std::optional<Timestamp> paused_at;
    std::optional<Timestamp> resume_at;
    std::int32_t billing_cycle_count = 0;
    std::int32_t failed_payment_attempts = 0;
    std::optional<Address> shipping_address;
    std::optional<Address> billing_address;
    std::optional<primitives::Decimal> discount_percent;  // a fraction
    std::optional<primitives::Decimal> discount_amount;
    std::optional<std::string> coupon_code;
    std::optional<json::Value> metadata;
    Timestamp created_at;
    Timestamp updated_at;
    std::vector<SubscriptionItem> items;
};

struct CreateSubscriptionItem {
    std::string sku;
    std::string name;
    Uuid product_id;
    std::optional<primitives::Decimal> unit_price;  // none: the plan price over its item count
    std::int32_t quantity = 1;
    std::optional<Uuid> variant_id;
};

struct CreateSubscription {
    std::optional<std::vector<CreateSubscriptionItem>> items;  // none: the plan's items
    std::optional<std::string> payment_method_id;
    std::optional<Address> shipping_address;
    std::optional<Address> billing_address;
    std::optional<std::string> coupon_code;  // stored, not applied
    std::optional<json::Value> metadata;
    Uuid customer_id;
    Uuid plan_id;
    std::optional<primitives::Decimal> price;  // none: the plan's price
    std::optional<Timestamp> start_date;       // none: now
    std::optional<bool> skip_trial;
};

struct SubscriptionFilter {
    std::optional<Uuid> customer_id;
    std::optional<Uuid> plan_id;
    std::optional<SubscriptionStatus> status;
    std::optional<Timestamp> from_date;  // created_at at or after
    std::optional<Timestamp> to_date;    // created_at at or before
    std::optional<std::string> search;   // number or plan name, LIKE wildcards kept
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// Every field optional; an absent one keeps the stored value, so none can be set back to NULL.
struct UpdateSubscription {
    std::optional<SubscriptionStatus> status;
    std::optional<primitives::Decimal> price;
    std::optional<std::string> payment_method_id;
    std::optional<Address> shipping_address;
    std::optional<Address> billing_address;
    std::optional<Timestamp> next_billing_date;
    std::optional<primitives::Decimal> discount_percent;
    std::optional<primitives::Decimal> discount_amount;
    std::optional<std::string> coupon_code;
    std::optional<json::Value> metadata;
};

struct CancelSubscription {
    std::optional<std::string> reason;    // none: "Cancelled by customer"
    std::optional<std::string> feedback;  // stored as the event's {"feedback": ...}
    std::optional<bool> immediate;        // only true ends the subscription now
};

struct PauseSubscription {
    std::optional<std::string> reason;
    std::optional<Timestamp> resume_at;
};

struct SkipBillingCycle {
    std::optional<std::string> reason;  // none: "Customer skipped billing cycle"
};

// "SUB-", the epoch milliseconds, "-", `random` as eight upper-case hexadecimal digits.
std::string subscription_number(std::int64_t unix_millis, std::uint32_t random);

// The unit price of a line the input or the plan left without one: the plan price divided by
// the plan's item count (1 when it has none) at the decimal's full precision, unrounded.
primitives::Decimal derived_unit_price(const primitives::Decimal& plan_price, std::size_t plan_item_count);

// unit_price × quantity, exact; ValidationError "Subscription line total exceeds the supported
// decimal range" when it overflows.
Result<primitives::Decimal> line_total(const primitives::Decimal& unit_price, std::int32_t quantity);

// The status guards of the lifecycle: ValidationError "Cannot cancel subscription in <stored
// status> status" from cancelled and expired; "Cannot pause ..." from anything but trial and
// active; "Cannot resume ..." from anything but paused; "Can only skip billing for active
// subscriptions" from anything but active.
Result<void> check_can_cancel(SubscriptionStatus status);
Result<void> check_can_pause(SubscriptionStatus status);
Result<void> check_can_resume(SubscriptionStatus status);
Result<void> check_can_skip(SubscriptionStatus status);

// ---- Events --------------------------------------------------------------------------------

// One row of `subscription_events`.
struct SubscriptionEvent {
    Uuid id;
    Uuid subscription_id;
    SubscriptionEventType event_type = SubscriptionEventType::Created;
    std::string description;
    std::optional<json::Value> data;
    std::optional<std::string> triggered_by;
    Timestamp created_at;
};

// ---- Billing cycles ------------------------------------------------------------------------

// One row of `billing_cycles`.
struct BillingCycle {
    Uuid id;
    Uuid subscription_id;
    std::int32_t cycle_number = 1;
    BillingCycleStatus status = BillingCycleStatus::Scheduled;
    Timestamp period_start;
    Timestamp period_end;
    std::optional<Timestamp> billed_at;
    primitives::Decimal subtotal;
    primitives::Decimal discount;
    primitives::Decimal tax;
    primitives::Decimal total;
    primitives::CurrencyCode currency = primitives::CurrencyCode::literal("USD");
    std::optional<std::string> payment_id;
    std::optional<Uuid> order_id;
    std::optional<Uuid> invoice_id;
    std::optional<std::string> failure_reason;
    std::int32_t retry_count = 0;
    std::optional<Timestamp> next_retry_at;
    Timestamp created_at;
    Timestamp updated_at;
};

struct CreateBillingCycle {
    Uuid subscription_id;
    std::int32_t cycle_number = 1;
    Timestamp period_start;
    Timestamp period_end;
};

struct BillingCycleFilter {
    std::optional<Uuid> subscription_id;
    std::optional<BillingCycleStatus> status;
    std::optional<Timestamp> from_date;  // period_start at or after
    std::optional<Timestamp> to_date;    // period_end at or before
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// What a cycle charges, exact and unrounded; tax is not computed and stays 0.
struct BillingCycleAmounts {
    primitives::Decimal subtotal;
    primitives::Decimal discount;
    primitives::Decimal total;
};

// subtotal = the sum of the line totals; discount = discount_amount + discount_percent ×
// subtotal, kept unclamped; total = subtotal − discount, 0 when below. ValidationError
// "Billing cycle amount exceeds the supported decimal range" when a step overflows.
Result<BillingCycleAmounts> billing_cycle_amounts(const std::vector<SubscriptionItem>& items,
                                                  const std::optional<primitives::Decimal>& discount_amount,
                                                  const std::optional<primitives::Decimal>& discount_percent);

}  // namespace velmora::core
