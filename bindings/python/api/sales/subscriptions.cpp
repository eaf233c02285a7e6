// The Python classes of subscriptions: `Subscriptions` with its sixteen methods over plans,
// subscribing, lookups, the lifecycle, billing cycles and the event log, and the read-only data
// classes `SubscriptionPlan`, `Subscription`, `BillingCycle` and `SubscriptionEvent`, declared
// over the shared frame. Not the storage or the rules (db/repos/sales/subscriptions).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/sales/subscription.hpp"
#include "core/unicode.hpp"
#include "db/backend.hpp"
#include "db/repos/sales/subscriptions.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

using Text = std::optional<std::string>;
using Page = std::optional<std::uint32_t>;

// What Python receives for a plan: plain text and numbers copied out of the core record, so the
// object holds no link to the database and does not follow later changes to the plan. The
// designated initialisers in `to_data` must name members in the order declared here, so moving a
// member means moving its initialiser too.
struct SubscriptionPlanData {
    std::string id;
    std::string code;
    std::string name;
    // Stays empty when the plan has no description, which keeps "none given" apart from a
    // description that is an empty text.
    Text description;
    std::string billing_interval;
    std::int32_t billing_interval_count = 1;
    // Money crosses into Python as a double, converted from the core decimal, so it suits display
    // and simple sums but is not the exact stored amount.
    double price = 0;
    std::string currency;
    // A plain double rather than an optional: a plan without a setup fee reads 0, the same as one
    // whose fee is zero.
    double setup_fee = 0;
    std::int32_t trial_days = 0;
    std::string status;
    std::string created_at;
    std::string updated_at;
    // Links the struct to its Python class. The function called is defined at the end of this
    // file, outside the unnamed namespace, and must already be declared by an include for this
    // line to compile.
    static const ClassDef& py_class() { return subscription_plan_class(); }
};

// The Python copy of one subscription. Customer and plan appear only as id texts, so a caller who
// wants the plan itself has to pass `plan_id` to `get_plan`.
struct SubscriptionData {
    std::string id;
    std::string subscription_number;
    std::string customer_id;
    std::string plan_id;
    std::string status;
    std::string current_period_start;
    std::string current_period_end;
    // These three times are optional and stay empty when the record has no such moment, unlike the
    // period bounds above, which are plain strings and always hold a text.
    Text trial_ends_at;
    Text cancelled_at;
    Text ends_at;
    double price = 0;
    std::string currency;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return subscription_class(); }
};

// The Python copy of one billing cycle. It points back to its subscription by id text, the same
// text that `list_billing_cycles` accepts as a filter.
struct BillingCycleData {
    std::string id;
    std::int32_t cycle_number = 0;
    std::string subscription_id;
    std::string status;
    std::string period_start;
    std::string period_end;
    double total = 0;
    std::string currency;
    // Both links are optional, so a cycle without a payment or an invoice can be told from one
    // that has them without comparing against a special text.
    Text payment_id;
    Text invoice_id;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return billing_cycle_class(); }
};

// One entry of the event log as Python sees it. Every member is a plain string, so no part of an
// entry can be absent.
struct SubscriptionEventData {
    std::string id;
    std::string subscription_id;
    std::string event_type;
    std::string description;
    std::string created_at;
    static const ClassDef& py_class() { return subscription_event_class(); }
};

// The `to_data` overloads turn core records into the structs above and are picked by argument
// type. Each takes its record by value, so a caller that moves the record in lets the strings be
// moved on instead of copied. Enums leave as display names, ids and times as text.
SubscriptionPlanData to_data(core::SubscriptionPlan p) {
    // Only the setup fee needs a fallback: its conversion yields an optional, and `value_or(0.0)`
    // folds the missing case into 0. So a plan priced 20 with no fee gives `price` 20.0 and
    // `setup_fee` 0.0.
    return SubscriptionPlanData{.id = uuid_text(p.id),
                                .code = std::move(p.code),
                                .name = std::move(p.name),
                                .description = std::move(p.description),
                                .billing_interval = core::billing_interval_display_name(p.billing_interval),
                                .price = decimal_to_float(p.price),
                                .currency = std::string(p.currency.as_str()),
                                .setup_fee = decimal_to_float(p.setup_fee).value_or(0.0),
                                .trial_days = p.trial_days,
                                .status = core::plan_status_display_name(p.status),
                                .created_at = timestamp_to_rfc3339_text(p.created_at),
                                .updated_at = timestamp_to_rfc3339_text(p.updated_at)};
}

// Takes the record by value like the plan overload, but only `subscription_number` is really
// moved; the other members are rendered into new texts or numbers.
SubscriptionData to_data(core::Subscription s) {
    // The same function name renders both the required and the optional times. The optional
    // members must keep the type `Text`, since a plain string could not take an empty result.
    return SubscriptionData{.id = uuid_text(s.id),
                            .subscription_number = std::move(s.subscription_number),
                            .customer_id = uuid_text(s.customer_id),
                            .plan_id = uuid_text(s.plan_id),
                            .status = core::subscription_status_display_name(s.status),
                            .current_period_start = timestamp_to_rfc3339_text(s.current_period_start),
                            .current_period_end = timestamp_to_rfc3339_text(s.current_period_end),
                            .trial_ends_at = timestamp_to_rfc3339_text(s.trial_ends_at),
                            .cancelled_at = timestamp_to_rfc3339_text(s.cancelled_at),
                            .ends_at = timestamp_to_rfc3339_text(s.ends_at),
                            .price = decimal_to_float(s.price),
                            .currency = std::string(s.currency.as_str()),
                            .created_at = timestamp_to_rfc3339_text(s.created_at),
                            .updated_at = timestamp_to_rfc3339_text(s.updated_at)};
}

// The two links are treated differently: `payment_id` is already text in the core record and is
// moved as it stands, while `invoice_id` is an id that must first be rendered as text.
BillingCycleData to_data(core::BillingCycle b) {
    return BillingCycleData{.id = uuid_text(b.id),
                            .cycle_number = b.cycle_number,
                            .subscription_id = uuid_text(b.subscription_id),
                            .status = core::billing_cycle_status_display_name(b.status),
                            .period_start = timestamp_to_rfc3339_text(b.period_start),
                            .period_end = timestamp_to_rfc3339_text(b.period_end),
                            .total = decimal_to_float(b.total),
                            .currency = std::string(b.currency.as_str()),
                            .payment_id = std::move(b.payment_id),
                            .invoice_id = uuid_text(b.invoice_id),
                            .created_at = timestamp_to_rfc3339_text(b.created_at),
                            .updated_at = timestamp_to_rfc3339_text(b.updated_at)};
}

// The description is handed over unchanged, while the event type goes through its display name, so
// code comparing `event_type` in Python depends on the wording chosen in core.
SubscriptionEventData to_data(core::SubscriptionEvent e) {
    return SubscriptionEventData{.id = uuid_text(e.id),
                                 .subscription_id = uuid_text(e.subscription_id),
                                 .event_type = core::subscription_event_type_display_name(e.event_type),
                                 .description = std::move(e.description),
                                 .created_at = timestamp_to_rfc3339_text(e.created_at)};
}

// Converts a whole result list through the matching `to_data` overload. An overload for a new
// record type must be declared above this template: the core types live in another namespace, so
// argument-dependent lookup at instantiation would not find one added further down.
template <class R>
auto all_to_data(std::vector<R> rows) {
    // `rows.front()` stands inside `decltype`, which is never evaluated, so it only names the
    // element type. An empty `rows` is therefore fine and yields an empty vector.
    std::vector<decltype(to_data(std::move(rows.front())))> out;
    out.reserve(rows.size());
    // The loop variable is a non-const reference so that each record can be moved out. `rows`
    // belongs to this function, so nobody sees the emptied records afterwards.
    for (R& r : rows) out.push_back(to_data(std::move(r)));
    return out;
}

// The single-row counterpart of `all_to_data`, used by the lookups. It keeps "no such row" as an
// empty optional, which the calling method returns as a success and not as an error.
template <class R>
auto optional_to_data(std::optional<R> row) -> std::optional<decltype(to_data(std::move(*row)))> {
    // This test must come first, because dereferencing an empty optional below would be undefined
    // behaviour. The `*row` in the return type is unevaluated and needs no such guard.
    if (!row) return std::nullopt;
    return to_data(std::move(*row));
}

// ---- The readings of the Python arguments -----------------------------------------------------

// The interval words Python may choose; the others ("bimonthly", "custom", hyphenated forms)
// are refused with "Invalid billing interval: " and the text as given.
Outcome<core::BillingInterval> parse_billing_interval_arg(const std::string& text) {
    using core::BillingInterval;
    // Matching is on the lower-cased copy, so "Monthly" and "MONTHLY" both work. The original is
    // kept for the error text: "Bi-Weekly" becomes "bi-weekly", matches nothing, and is reported
    // as "Invalid billing interval: Bi-Weekly".
    const std::string t = core::to_lower(text);
    if (t == "weekly") return BillingInterval::Weekly;
    if (t == "biweekly") return BillingInterval::Biweekly;
    if (t == "monthly") return BillingInterval::Monthly;
    if (t == "quarterly") return BillingInterval::Quarterly;
    // Two words lead to one value, so a plan created with "yearly" is the same as one created with
    // "annual", and the word used cannot be recovered later.
    if (t == "annual" || t == "yearly") return BillingInterval::Annual;
    return raise_value_error("Invalid billing interval: " + text);
}

// The lenient status filters: each text lower-cased (the full mapping) and compared whole;
// anything unknown selects the default instead of raising.
core::PlanStatus plan_status_arg(const std::string& text) {
    // The comparison is with whole words, so a prefix such as "activ" does not match and ends at
    // the default below.
    const std::string t = core::to_lower(text);
    if (t == "active") return core::PlanStatus::Active;
    if (t == "archived") return core::PlanStatus::Archived;
    // "draft" has no test of its own and arrives here together with unknown words. A misspelt
    // status thus narrows a listing to drafts; it neither raises nor returns all plans.
    return core::PlanStatus::Draft;
}

// Like `plan_status_arg`, but with `Active` as the default, and with both spellings of three
// states accepted. A new state needs its own line here, or asking for it would quietly filter by
// active subscriptions.
core::SubscriptionStatus subscription_status_arg(const std::string& text) {
    using core::SubscriptionStatus;
    const std::string t = core::to_lower(text);
    if (t == "trial" || t == "trialing") return SubscriptionStatus::Trial;
    if (t == "paused") return SubscriptionStatus::Paused;
    // Only the underscore and the joined form are known. "past-due" with a hyphen matches neither
    // and so selects `Active`.
    if (t == "past_due" || t == "pastdue") return SubscriptionStatus::PastDue;
    if (t == "cancelled" || t == "canceled") return SubscriptionStatus::Cancelled;
    if (t == "expired") return SubscriptionStatus::Expired;
    if (t == "pending") return SubscriptionStatus::Pending;
    return SubscriptionStatus::Active;
}

// The reading for cycle filters, with `Scheduled` as the default. There is one spelling for each
// state here, so "void" is not "voided" and selects scheduled cycles.
core::BillingCycleStatus billing_cycle_status_arg(const std::string& text) {
    using core::BillingCycleStatus;
    const std::string t = core::to_lower(text);
    if (t == "processing") return BillingCycleStatus::Processing;
    if (t == "paid") return BillingCycleStatus::Paid;
    if (t == "failed") return BillingCycleStatus::Failed;
    if (t == "skipped") return BillingCycleStatus::Skipped;
    if (t == "refunded") return BillingCycleStatus::Refunded;
    if (t == "voided") return BillingCycleStatus::Voided;
    return BillingCycleStatus::Scheduled;
}

// Exactly three ASCII letters, upper-cased; any other text silently becomes USD.
CurrencyCode lenient_currency(const Text& text) {
    // Absent text and unreadable text both fall through to the default. "eur" returns EUR from
    // inside the block, while "euro", with four letters, fails to parse and leaves with USD.
    if (text) {
        if (auto code = primitives::parse_currency_code(*text)) return *code;
    }
    return CurrencyCode::literal("USD");
}

// Lifts a parser of required text to an optional argument, with three outcomes: no text gives a
// success holding nothing, good text a success holding the value, bad text the parser's own error.
// `T` is deduced from the function pointer, so callers pass a plain function such as `&plan_uuid`;
// a lambda would not deduce.
template <class T>
Outcome<std::optional<T>> optional_arg(const Text& text, Outcome<T> (*parse)(const std::string&)) {
    // The empty optional is itself a successful result, which the list methods assign to a filter
    // member to leave that filter unset. The parser is not called.
    if (!text) return std::optional<T>();
    VELMORA_PY_TRY(T value, parse(*text));
    return std::optional<T>(value);
}

// These three fix the noun handed to `parse_uuid_arg`, which leaves a function of one text
// argument, the shape `optional_arg` needs. They also serve directly where the id is required, as
// in `subscribe`.
Outcome<core::Uuid> customer_uuid(const std::string& text) { return parse_uuid_arg("customer", text); }
Outcome<core::Uuid> plan_uuid(const std::string& text) { return parse_uuid_arg("plan", text); }
Outcome<core::Uuid> subscription_uuid(const std::string& text) { return parse_uuid_arg("subscription", text); }

// ---- Plans, subscribing and lookups -----------------------------------------------------------

Outcome<SubscriptionPlanData> create_plan(Facade& f, std::string code, std::string name, double price,
                                          Text billing_interval, std::optional<std::int32_t> billing_interval_count,
                                          Text description, Text currency, std::optional<double> setup_fee,
                                          std::optional<std::int32_t> trial_days) {
    // Starts with the values that need no parsing. Members not named here keep the defaults of the
    // core struct until the lines below fill them, and each of those lines may leave the method
    // with an error before anything is stored.
    core::CreateSubscriptionPlan input{.code = std::move(code),
                                       .name = std::move(name),
                                       .description = std::move(description),
                                       .custom_interval_days = billing_interval_count,
                                       .trial_days = trial_days};
    // Assigned only when Python gave a word, so without one the default interval of
    // `core::CreateSubscriptionPlan` stands. Using `optional_arg` here would give an optional
    // instead of keeping that default.
    if (billing_interval) {
        VELMORA_PY_TRY(input.billing_interval, parse_billing_interval_arg(*billing_interval));
    }
    // The name passed along tells the conversion which argument it is reading, here and for the
    // setup fee. Of two bad amounts only the price is reported, because the first failure returns.
    VELMORA_PY_TRY(input.price, decimal_from_float_arg("price", price));
    // Has no error path, unlike its neighbours: `lenient_currency` answers with a code for
    // whatever text it gets.
    input.currency = lenient_currency(currency);
    VELMORA_PY_TRY(input.setup_fee, decimal_from_float_arg("setup_fee", setup_fee));
    // The only step that reaches the repository, placed last so that a bad argument never leaves a
    // half-made plan behind.
    VELMORA_PY_TRY(core::SubscriptionPlan plan, f.backend().subscriptions()->create_plan(input));
    return to_data(std::move(plan));
}

// Separates two kinds of miss: text that is not a UUID is an error from the first step, while a
// well-formed id with no plan behind it gives an empty optional.
Outcome<std::optional<SubscriptionPlanData>> get_plan(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid plan_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(auto plan, f.backend().subscriptions()->get_plan(plan_id));
    return optional_to_data(std::move(plan));
}

Outcome<std::vector<SubscriptionPlanData>> list_plans(Facade& f, Text status, Text billing_interval, Page limit,
                                                      Page offset) {
    // `limit` and `offset` go through as given, including when absent; this method sets no page
    // size of its own.
    core::SubscriptionPlanFilter filter{.limit = limit, .offset = offset};
    // The two filters differ in strictness. An unknown interval stops the call with an error,
    // while an unknown status below becomes `Draft`. For example "Yearly" with "Archived" filters
    // by `Annual` and `Archived`.
    VELMORA_PY_TRY(filter.billing_interval, optional_arg(billing_interval, &parse_billing_interval_arg));
    if (status) filter.status = plan_status_arg(*status);
    VELMORA_PY_TRY(auto plans, f.backend().subscriptions()->list_plans(filter));
    return all_to_data(std::move(plans));
}

// Returns the plan as the repository hands it back after the change, so the caller can read the
// resulting status without a second `get_plan`.
Outcome<SubscriptionPlanData> activate_plan(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid plan_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::SubscriptionPlan plan, f.backend().subscriptions()->activate_plan(plan_id));
    return to_data(std::move(plan));
}

// Follows the same path as `activate_plan`. An object fetched earlier in Python keeps its old
// status text; only the returned one reflects this call.
Outcome<SubscriptionPlanData> archive_plan(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid plan_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::SubscriptionPlan plan, f.backend().subscriptions()->archive_plan(plan_id));
    return to_data(std::move(plan));
}

// Parses everything first, then stores, then counts. The customer id is read before the plan id,
// so when both are malformed the error concerns the customer.
Outcome<SubscriptionData> subscribe(Facade& f, std::string customer_id, std::string plan_id,
                                    std::optional<bool> skip_trial, std::optional<double> price) {
    // Left unset when Python gives nothing, so "not said" reaches the repository as something
    // other than an explicit false.
    core::CreateSubscription input{.skip_trial = skip_trial};
    VELMORA_PY_TRY(input.customer_id, customer_uuid(customer_id));
    VELMORA_PY_TRY(input.plan_id, plan_uuid(plan_id));
    // Optional on both sides: without a price the input carries none, and no amount is made up
    // here.
    VELMORA_PY_TRY(input.price, decimal_from_float_arg("price", price));
    VELMORA_PY_TRY(core::Subscription s, f.backend().subscriptions()->subscribe(input));
    // Must stay after the repository call, whose failure returns earlier; moved above it, the
    // counter would also rise for subscriptions that were never created.
    f.metrics().count(f.metrics().subscriptions_created);
    return to_data(std::move(s));
}

// Looks up by UUID and, as with plans, returns an empty optional for an id that is valid but not
// found.
Outcome<std::optional<SubscriptionData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid subscription_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(auto s, f.backend().subscriptions()->get(subscription_id));
    return optional_to_data(std::move(s));
}

// The number is an opaque text here, passed on without trimming or checking. A malformed number
// therefore raises no parse error in this method, in contrast to a malformed id in `get`.
Outcome<std::optional<SubscriptionData>> get_by_number(Facade& f, std::string number) {
    VELMORA_PY_TRY(auto s, f.backend().subscriptions()->get_by_number(number));
    return optional_to_data(std::move(s));
}

// ---- Listing, the lifecycle, billing cycles and events ------------------------------------------

Outcome<std::vector<SubscriptionData>> list(Facade& f, Text customer_id, Text plan_id, Text status, Page limit,
                                            Page offset) {
    core::SubscriptionFilter filter{.limit = limit, .offset = offset};
    // Each id filter is checked only when given. The noun bound into `customer_uuid` and
    // `plan_uuid` lets a bad id be reported for the right argument.
    VELMORA_PY_TRY(filter.customer_id, optional_arg(customer_id, &customer_uuid));
    VELMORA_PY_TRY(filter.plan_id, optional_arg(plan_id, &plan_uuid));
    // The test matters because the reading always yields some state: calling it for an absent
    // status would turn an unfiltered listing into one of active subscriptions only.
    if (status) filter.status = subscription_status_arg(*status);
    VELMORA_PY_TRY(auto rows, f.backend().subscriptions()->list(filter));
    return all_to_data(std::move(rows));
}

// Only the id is checked here; whether the subscription may be paused in its present state is left
// to the repository, whose error is returned unchanged by this method.
Outcome<SubscriptionData> pause(Facade& f, std::string id, Text reason) {
    VELMORA_PY_TRY(core::Uuid subscription_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Subscription s, f.backend().subscriptions()->pause(
                                             subscription_id, core::PauseSubscription{.reason = std::move(reason)}));
    return to_data(std::move(s));
}

// Takes no reason, so unlike `pause` it passes the repository nothing but the id.
Outcome<SubscriptionData> resume(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid subscription_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Subscription s, f.backend().subscriptions()->resume(subscription_id));
    return to_data(std::move(s));
}

// The parameters stand in the order that the `params` list of the binding gives them, `immediate`
// before `reason`. Changing one without the other would hand Python's positional arguments to the
// wrong parameters.
Outcome<SubscriptionData> cancel(Facade& f, std::string id, std::optional<bool> immediate, Text reason) {
    VELMORA_PY_TRY(core::Uuid subscription_id, parse_uuid_inline(id));
    // `reason` comes before `immediate` in the initialiser because designated initialisers follow
    // the declaration order of the core struct, not that of this function. An absent `immediate`
    // is passed on as absent and not turned into false.
    VELMORA_PY_TRY(core::Subscription s,
                   f.backend().subscriptions()->cancel(
                       subscription_id, core::CancelSubscription{.reason = std::move(reason), .immediate = immediate}));
    return to_data(std::move(s));
}

// Returns the subscription, not the skipped cycle; a caller who wants the cycle has to ask through
// `list_billing_cycles`.
Outcome<SubscriptionData> skip_next_cycle(Facade& f, std::string id, Text reason) {
    VELMORA_PY_TRY(core::Uuid subscription_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Subscription s, f.backend().subscriptions()->skip_next_cycle(
                                             subscription_id, core::SkipBillingCycle{.reason = std::move(reason)}));
    return to_data(std::move(s));
}

Outcome<std::vector<BillingCycleData>> list_billing_cycles(Facade& f, Text subscription_id, Text status, Page limit,
                                                           Page offset) {
    // Without a subscription id the filter spans the cycles of all subscriptions, with nothing but
    // the given page limits to bound the result.
    core::BillingCycleFilter filter{.limit = limit, .offset = offset};
    VELMORA_PY_TRY(filter.subscription_id, optional_arg(subscription_id, &subscription_uuid));
    // As in `list`, the default state of the reading must not apply when no status was given, or a
    // plain listing would show scheduled cycles only.
    if (status) filter.status = billing_cycle_status_arg(*status);
    VELMORA_PY_TRY(auto rows, f.backend().subscriptions()->list_billing_cycles(filter));
    return all_to_data(std::move(rows));
}

// Expects the id of the cycle itself, not its `cycle_number`; a number such as 3 is no UUID and
// fails in the first step.
Outcome<std::optional<BillingCycleData>> get_billing_cycle(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid cycle_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(auto cycle, f.backend().subscriptions()->get_billing_cycle(cycle_id));
    return optional_to_data(std::move(cycle));
}

// Takes no limit or offset, so the whole list that the repository returns is converted at once.
// The id is required here, unlike the optional filter of `list_billing_cycles`.
Outcome<std::vector<SubscriptionEventData>> get_events(Facade& f, std::string subscription_id) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_inline(subscription_id));
    VELMORA_PY_TRY(auto events, f.backend().subscriptions()->get_events(id));
    return all_to_data(std::move(events));
}

}  // namespace

// Binds the functions above to Python names. Each takes the `Facade` first, which `params` leaves
// out; the remaining names must match the C++ parameters in number and order, with "=None" on
// those that are optional.
const ClassDef& subscriptions_class() {
    // A function-local static is built on the first call, once even with several threads, and
    // lives until the program ends, so the returned reference stays valid. `&get` and `&list` need
    // one unambiguous function each; a second overload of either in this namespace would break the
    // binding.
    static const ClassDef def =
        ClassBuilder<ApiState>("Subscriptions", "Subscriptions API for subscription management.")
            .method<&create_plan>({.name = "create_plan",
                                   .params = {"code", "name", "price", "billing_interval=None",
                                              "billing_interval_count=None", "description=None", "currency=None",
                                              "setup_fee=None", "trial_days=None"},
                                   .error = "Failed to create plan: ",
                                   .doc = "Create a subscription plan."})
            .method<&get_plan>({.name = "get_plan", .params = {"id"}, .error = "Failed to get plan: ",
                                .doc = "Get a subscription plan by ID."})
            .method<&list_plans>({.name = "list_plans",
                                  .params = {"status=None", "billing_interval=None", "limit=None", "offset=None"},
                                  .error = "Failed to list plans: ",
                                  .doc = "List all subscription plans."})
            .method<&activate_plan>({.name = "activate_plan", .params = {"id"}, .error = "Failed to activate plan: ",
                                     .doc = "Activate a subscription plan."})
            .method<&archive_plan>({.name = "archive_plan", .params = {"id"}, .error = "Failed to archive plan: ",
                                    .doc = "Archive a subscription plan."})
            .method<&subscribe>({.name = "subscribe",
                                 .params = {"customer_id", "plan_id", "skip_trial=None", "price=None"},
                                 .error = "Failed to create subscription: ",
                                 .doc = "Subscribe a customer to a plan."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get subscription: ",
                           .doc = "Get a subscription by ID."})
            .method<&get_by_number>({.name = "get_by_number", .params = {"number"},
                                     .error = "Failed to get subscription: ",
                                     .doc = "Get a subscription by number."})
            .method<&list>({.name = "list",
                            .params = {"customer_id=None", "plan_id=None", "status=None", "limit=None",
                                       "offset=None"},
                            .error = "Failed to list subscriptions: ",
                            .doc = "List subscriptions."})
            .method<&pause>({.name = "pause", .params = {"id", "reason=None"},
                             .error = "Failed to pause subscription: ", .doc = "Pause a subscription."})
            .method<&resume>({.name = "resume", .params = {"id"}, .error = "Failed to resume subscription: ",
                              .doc = "Resume a paused subscription."})
            .method<&cancel>({.name = "cancel", .params = {"id", "immediate=None", "reason=None"},
                              .error = "Failed to cancel subscription: ", .doc = "Cancel a subscription."})
            .method<&skip_next_cycle>({.name = "skip_next_cycle", .params = {"id", "reason=None"},
                                       .error = "Failed to skip billing cycle: ",
                                       .doc = "Skip the next billing cycle."})
            .method<&list_billing_cycles>({.name = "list_billing_cycles",
                                           .params = {"subscription_id=None", "status=None", "limit=None",
                                                      "offset=None"},
                                           .error = "Failed to list billing cycles: ",
                                           .doc = "List billing cycles."})
            .method<&get_billing_cycle>({.name = "get_billing_cycle", .params = {"id"},
                                         .error = "Failed to get billing cycle: ",
                                         .doc = "Get a billing cycle by ID."})
            .method<&get_events>({.name = "get_events", .params = {"subscription_id"},
                                  .error = "Failed to get events: ", .doc = "Get events for a subscription."})
            .build();
    return def;
}

// Exposes the members of `SubscriptionPlanData` under their own names. A member added to the
// struct stays invisible to Python until it gets a `field` line here, and the string is the
// attribute name scripts rely on.
const ClassDef& subscription_plan_class() {
    static const ClassDef def = ClassBuilder<SubscriptionPlanData>("SubscriptionPlan", "Subscription plan data.")
                                    .field<&SubscriptionPlanData::id>("id")
                                    .field<&SubscriptionPlanData::code>("code")
                                    .field<&SubscriptionPlanData::name>("name")
                                    .field<&SubscriptionPlanData::description>("description")
                                    .field<&SubscriptionPlanData::billing_interval>("billing_interval")
                                    .field<&SubscriptionPlanData::billing_interval_count>("billing_interval_count")
                                    .field<&SubscriptionPlanData::price>("price")
                                    .field<&SubscriptionPlanData::currency>("currency")
                                    .field<&SubscriptionPlanData::setup_fee>("setup_fee")
                                    .field<&SubscriptionPlanData::trial_days>("trial_days")
                                    .field<&SubscriptionPlanData::status>("status")
                                    .field<&SubscriptionPlanData::created_at>("created_at")
                                    .field<&SubscriptionPlanData::updated_at>("updated_at")
                                    .build();
    return def;
}

// The member pointer fixes which value is read and the string what Python calls it, so the
// compiler will not notice a string that names a different member.
const ClassDef& subscription_class() {
    static const ClassDef def = ClassBuilder<SubscriptionData>("Subscription", "Subscription data.")
                                    .field<&SubscriptionData::id>("id")
                                    .field<&SubscriptionData::subscription_number>("subscription_number")
                                    .field<&SubscriptionData::customer_id>("customer_id")
                                    .field<&SubscriptionData::plan_id>("plan_id")
                                    .field<&SubscriptionData::status>("status")
                                    .field<&SubscriptionData::current_period_start>("current_period_start")
                                    .field<&SubscriptionData::current_period_end>("current_period_end")
                                    .field<&SubscriptionData::trial_ends_at>("trial_ends_at")
                                    .field<&SubscriptionData::cancelled_at>("cancelled_at")
                                    .field<&SubscriptionData::ends_at>("ends_at")
                                    .field<&SubscriptionData::price>("price")
                                    .field<&SubscriptionData::currency>("currency")
                                    .field<&SubscriptionData::created_at>("created_at")
                                    .field<&SubscriptionData::updated_at>("updated_at")
                                    .build();
    return def;
}

// Built once and shared like the other definitions; `BillingCycleData::py_class` returns this same
// object.
const ClassDef& billing_cycle_class() {
    static const ClassDef def = ClassBuilder<BillingCycleData>("BillingCycle", "Billing cycle data.")
                                    .field<&BillingCycleData::id>("id")
                                    .field<&BillingCycleData::cycle_number>("cycle_number")
                                    .field<&BillingCycleData::subscription_id>("subscription_id")
                                    .field<&BillingCycleData::status>("status")
                                    .field<&BillingCycleData::period_start>("period_start")
                                    .field<&BillingCycleData::period_end>("period_end")
                                    .field<&BillingCycleData::total>("total")
                                    .field<&BillingCycleData::currency>("currency")
                                    .field<&BillingCycleData::payment_id>("payment_id")
                                    .field<&BillingCycleData::invoice_id>("invoice_id")
                                    .field<&BillingCycleData::created_at>("created_at")
                                    .field<&BillingCycleData::updated_at>("updated_at")
                                    .build();
    return def;
}

// Completes the set of data classes. `get_events` returns a list of these, converted through the
// last `to_data` overload.
const ClassDef& subscription_event_class() {
    static const ClassDef def = ClassBuilder<SubscriptionEventData>("SubscriptionEvent", "Subscription event data.")
                                    .field<&SubscriptionEventData::id>("id")
                                    .field<&SubscriptionEventData::subscription_id>("subscription_id")
                                    .field<&SubscriptionEventData::event_type>("event_type")
                                    .field<&SubscriptionEventData::description>("description")
                                    .field<&SubscriptionEventData::created_at>("created_at")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
