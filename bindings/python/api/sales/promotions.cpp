// The Python classes of promotions: `PromotionsApi` with its fifteen methods over promotions,
// coupons, the application of promotions and recorded uses, and the read-only data classes
// `Promotion`, `Coupon`, `ApplyPromotionsResult`, `AppliedPromotion` and `PromotionUsage`,
// declared over the shared frame. Not the storage or the rules (db/repos/sales/promotions).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/sales/promotion.hpp"
#include "core/unicode.hpp"
#include "db/backend.hpp"
#include "db/repos/sales/promotions.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"
#include "frame/records.hpp"

namespace velmora::py::api {

namespace {

using Text = std::optional<std::string>;
using Int = std::optional<std::int32_t>;
using Float = std::optional<double>;

// One promotion in the form Python sees, filled by the matching to_data overload. Ids, enums and
// instants are text here, and amounts are doubles, unlike the exact decimal text of price
// schedules. The values are copies, so an instance does not follow later changes in the store.
struct PromotionData {
    std::string id;
    std::string code;
    std::string name;
    Text description;
    // This and the next four members hold the display names the core model gives its enums, not
    // enum numbers. The conversion goes one way here; the argument readers further down have their
    // own lists of accepted words.
    std::string promotion_type;
    std::string trigger;
    std::string target;
    std::string stacking;
    std::string status;
    // Which of these amounts and quantities is filled depends on the promotion, so each may be
    // absent. Absent differs from 0: the conversion keeps a missing amount missing and does not
    // turn it into 0.0.
    Float percentage_off;
    Float fixed_amount_off;
    Float max_discount_amount;
    Int buy_quantity;
    Int get_quantity;
    // A promotion has a start on every row, so this is plain text, while the end may be open. In a
    // coupon both bounds may be absent.
    std::string starts_at;
    Text ends_at;
    // An absent limit is passed through as absent, so Python can tell it from a limit of 0.
    Int total_usage_limit;
    Int per_customer_limit;
    // A plain number beside the optional limits: the count is present on every row, whether or not
    // a limit is set.
    std::int32_t usage_count = 0;
    std::string currency;
    std::int32_t priority = 0;
    std::string created_at;
    std::string updated_at;
    // Gives the struct its Python class, so that a method returning it, alone, in an optional or
    // in a list, can be declared without naming the class again.
    static const ClassDef& py_class() { return promotion_class(); }
};

// One coupon, tied to its promotion by promotion_id only; the promotion itself is not embedded and
// has to be fetched with get. The limits and the count belong to the coupon and are separate from
// those of the promotion.
struct CouponData {
    std::string id;
    std::string promotion_id;
    std::string code;
    std::string status;
    Int usage_limit;
    Int per_customer_limit;
    std::int32_t usage_count = 0;
    // Both bounds are optional, unlike the start of a promotion, so a coupon may carry no time
    // window of its own.
    Text starts_at;
    Text ends_at;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return coupon_class(); }
};

// One line of an apply result, saying which promotion gave which discount. It is held by value in
// the vector of the result struct, so it has to be declared ahead of it.
struct AppliedPromotionData {
    std::string promotion_id;
    std::string promotion_name;
    // Present only when the core result names a code for this discount; otherwise it is absent,
    // not an empty string.
    Text coupon_code;
    double discount_amount = 0;
    std::string discount_type;
    static const ClassDef& py_class() { return applied_promotion_class(); }
};

struct ApplyPromotionsResultData {
    double original_subtotal = 0;
    double total_discount = 0;
    double discounted_subtotal = 0;
    double original_shipping = 0;
    double shipping_discount = 0;
    double final_shipping = 0;
    double grand_total = 0;
    std::vector<AppliedPromotionData> applied_promotions;  // each read builds new instances
    static const ClassDef& py_class() { return apply_promotions_result_class(); }
};

// One recorded use of a promotion. Only the promotion is certain to be named; coupon, customer,
// order and cart are each optional, because record_usage accepts a use without them.
struct PromotionUsageData {
    std::string id;
    std::string promotion_id;
    Text coupon_id;
    Text customer_id;
    Text order_id;
    Text cart_id;
    double discount_amount = 0;
    std::string currency;
    std::string used_at;
    static const ClassDef& py_class() { return promotion_usage_class(); }
};

// The first of five overloads, one for each core type, chosen by the type of the argument. The
// lists and optionals reach them through data_of, so a new result type needs its own overload
// here. The parameter is taken by value so that the strings can be moved out.
PromotionData to_data(core::Promotion p) {
    return PromotionData{.id = uuid_text(p.id),
                         .code = std::move(p.code),
                         .name = std::move(p.name),
                         .description = std::move(p.description),
                         .promotion_type = core::promotion_type_display_name(p.promotion_type),
                         .trigger = core::promotion_trigger_display_name(p.trigger),
                         .target = core::promotion_target_display_name(p.target),
                         .stacking = core::stacking_behavior_display_name(p.stacking),
                         .status = core::promotion_status_display_name(p.status),
                         .percentage_off = decimal_to_float(p.percentage_off),
                         .fixed_amount_off = decimal_to_float(p.fixed_amount_off),
                         .max_discount_amount = decimal_to_float(p.max_discount_amount),
                         .buy_quantity = p.buy_quantity,
                         .get_quantity = p.get_quantity,
                         .starts_at = timestamp_to_rfc3339_text(p.starts_at),
                         .ends_at = timestamp_to_rfc3339_text(p.ends_at),
                         .total_usage_limit = p.total_usage_limit,
                         .per_customer_limit = p.per_customer_limit,
                         .usage_count = p.usage_count,
                         .currency = std::string(p.currency.as_str()),
                         .priority = p.priority,
                         .created_at = timestamp_to_rfc3339_text(p.created_at),
                         .updated_at = timestamp_to_rfc3339_text(p.updated_at)};
}

// The optional bounds go through the same function name as the creation stamps; its overloads keep
// an absent instant absent and give plain text for a present one.
CouponData to_data(core::Coupon c) {
    return CouponData{.id = uuid_text(c.id),
                      .promotion_id = uuid_text(c.promotion_id),
                      .code = std::move(c.code),
                      .status = core::coupon_status_display_name(c.status),
                      .usage_limit = c.usage_limit,
                      .per_customer_limit = c.per_customer_limit,
                      .usage_count = c.usage_count,
                      .starts_at = timestamp_to_rfc3339_text(c.starts_at),
                      .ends_at = timestamp_to_rfc3339_text(c.ends_at),
                      .created_at = timestamp_to_rfc3339_text(c.created_at),
                      .updated_at = timestamp_to_rfc3339_text(c.updated_at)};
}

// The discount type uses the same display names as the type of a promotion, so the two texts can
// be compared directly.
AppliedPromotionData to_data(core::AppliedPromotion a) {
    return AppliedPromotionData{.promotion_id = uuid_text(a.promotion_id),
                                .promotion_name = std::move(a.promotion_name),
                                .coupon_code = std::move(a.coupon_code),
                                .discount_amount = decimal_to_float(a.discount_amount),
                                .discount_type = core::promotion_type_display_name(a.discount_type)};
}

// The totals are set first and the vector is left empty by the initializer, because its elements
// need a conversion of their own.
ApplyPromotionsResultData to_data(core::ApplyPromotionsResult r) {
    ApplyPromotionsResultData d{.original_subtotal = decimal_to_float(r.original_subtotal),
                                .total_discount = decimal_to_float(r.total_discount),
                                .discounted_subtotal = decimal_to_float(r.discounted_subtotal),
                                .original_shipping = decimal_to_float(r.original_shipping),
                                .shipping_discount = decimal_to_float(r.shipping_discount),
                                .final_shipping = decimal_to_float(r.final_shipping),
                                .grand_total = decimal_to_float(r.grand_total)};
    d.applied_promotions.reserve(r.applied_promotions.size());
    // Calls the overload for a single applied promotion and keeps the order of the core result.
    // The reference is non-const so that name and coupon code can be moved out of each element.
    for (core::AppliedPromotion& a : r.applied_promotions) d.applied_promotions.push_back(to_data(std::move(a)));
    return d;
}

// The id conversion also takes optional ids, so a use without a customer or a cart shows an absent
// text and not a zero UUID.
PromotionUsageData to_data(core::PromotionUsage u) {
    return PromotionUsageData{.id = uuid_text(u.id),
                              .promotion_id = uuid_text(u.promotion_id),
                              .coupon_id = uuid_text(u.coupon_id),
                              .customer_id = uuid_text(u.customer_id),
                              .order_id = uuid_text(u.order_id),
                              .cart_id = uuid_text(u.cart_id),
                              .discount_amount = decimal_to_float(u.discount_amount),
                              .currency = std::string(u.currency.as_str()),
                              .used_at = timestamp_to_rfc3339_text(u.used_at)};
}

// The conversions above as one value, for the shared all_to_data and optional_to_data.
constexpr auto data_of = [](auto&& r) { return to_data(std::forward<decltype(r)>(r)); };

// ---- The lenient readings of the Python arguments -------------------------------------------
// Each text is lower-cased (the full mapping) and compared whole; anything else falls back to
// the default, without an error.

core::PromotionType promotion_type_arg(const Text& text) {
    using core::PromotionType;
    // An absent type means a percentage promotion. That suits create, but a caller that wants
    // absent to mean no restriction has to test for it first, as list does.
    if (!text) return PromotionType::PercentageOff;
    const std::string t = core::to_lower(*text);
    if (t == "fixed_amount_off") return PromotionType::FixedAmountOff;
    // Two spellings lead to the same type. "BOGO" is lower-cased to "bogo" and matches; "buy x get
    // y" with spaces matches neither and ends in the default below.
    if (t == "buy_x_get_y" || t == "bogo") return PromotionType::BuyXGetY;
    if (t == "free_shipping") return PromotionType::FreeShipping;
    if (t == "tiered_discount") return PromotionType::TieredDiscount;
    if (t == "bundle_discount") return PromotionType::BundleDiscount;
    // Reached by "percentage_off" itself, which has no test of its own, and by each unknown word.
    // A new type needs a line above, or its name is read as a percentage.
    return PromotionType::PercentageOff;
}

// An absent text is read as an empty one, which matches no word, so both take the default.
// "automatic" has no test of its own and arrives there too.
core::PromotionTrigger trigger_arg(const Text& text) {
    const std::string t = text ? core::to_lower(*text) : std::string();
    if (t == "coupon_code") return core::PromotionTrigger::CouponCode;
    if (t == "both") return core::PromotionTrigger::Both;
    return core::PromotionTrigger::Automatic;
}

// The default is the whole order. "line-item" with a hyphen is therefore read as Order and not as
// LineItem, since words are compared whole.
core::PromotionTarget target_arg(const Text& text) {
    using core::PromotionTarget;
    const std::string t = text ? core::to_lower(*text) : std::string();
    if (t == "product") return PromotionTarget::Product;
    if (t == "category") return PromotionTarget::Category;
    if (t == "shipping") return PromotionTarget::Shipping;
    if (t == "line_item") return PromotionTarget::LineItem;
    return PromotionTarget::Order;
}

// Stackable is the fallback, so a misspelt "exclusive" gives a promotion that may be combined with
// others, and no error tells the caller.
core::StackingBehavior stacking_arg(const Text& text) {
    const std::string t = text ? core::to_lower(*text) : std::string();
    if (t == "exclusive") return core::StackingBehavior::Exclusive;
    if (t == "selective_stack") return core::StackingBehavior::SelectiveStack;
    return core::StackingBehavior::Stackable;
}

// Takes a plain string and not an optional: its caller in list asks for a status only when one was
// given. An absent status must mean no filter and must not fall back to Draft.
core::PromotionStatus status_arg(const std::string& text) {
    using core::PromotionStatus;
    const std::string t = core::to_lower(text);
    if (t == "scheduled") return PromotionStatus::Scheduled;
    if (t == "active") return PromotionStatus::Active;
    if (t == "paused") return PromotionStatus::Paused;
    if (t == "expired") return PromotionStatus::Expired;
    if (t == "exhausted") return PromotionStatus::Exhausted;
    if (t == "archived") return PromotionStatus::Archived;
    // Covers "draft" and each unknown word, so a listing with a misspelt status is filtered by
    // Draft and not left unfiltered.
    return PromotionStatus::Draft;
}

// The same reading for coupons, with fewer states and another default: an unknown word means
// Active here, where it means Draft for a promotion. "paused", for instance, is a promotion status
// only and gives Active.
core::CouponStatus coupon_status_arg(const std::string& text) {
    const std::string t = core::to_lower(text);
    if (t == "disabled") return core::CouponStatus::Disabled;
    if (t == "exhausted") return core::CouponStatus::Exhausted;
    if (t == "expired") return core::CouponStatus::Expired;
    return core::CouponStatus::Active;
}

// Three ASCII letters, upper-cased; anything else is absent.
std::optional<CurrencyCode> lenient_currency(const Text& text) {
    if (!text) return std::nullopt;
    // The parse result is tested and its error dropped, which is what makes the reading lenient.
    // "eur" gives EUR, while "euro" is treated as if no currency had been passed.
    auto code = primitives::parse_currency_code(*text);
    if (!code) return std::nullopt;
    return *code;
}

// A UUID in any standard form; anything else is absent.
std::optional<core::Uuid> lenient_uuid(const Text& text) {
    if (!text) return std::nullopt;
    // The parse error is dropped here on purpose of the return type: the caller sees only an
    // absent id and cannot tell a malformed text from a missing one. Use parse_uuid_arg or
    // parse_uuid_inline where that difference matters.
    auto id = core::Uuid::parse(*text);
    if (!id) return std::nullopt;
    return *id;
}

// The pagination numbers reach the store as unsigned 32-bit values, so -1 counts as above the cap.
std::optional<std::uint32_t> page_arg(Int value) {
    if (!value) return std::nullopt;
    // The conversion to unsigned wraps modulo 2 to the 32nd, which C++ defines: -1 becomes
    // 4294967295, while 50 stays 50. No negative number is refused here.
    return static_cast<std::uint32_t>(*value);
}

// ---- Promotions ----------------------------------------------------------------------------

Outcome<PromotionData> create(Facade& f, std::string name, Text promotion_type, Text trigger, Text target,
                              Text stacking, Float percentage_off, Float fixed_amount_off, Float max_discount_amount,
                              Int buy_quantity, Int get_quantity, Text starts_at, Text ends_at, Int total_usage_limit,
                              Int per_customer_limit, Text currency, Int priority) {
    // Fields that need no conversion are set at once; optional numbers go on as they came, absent
    // ones included. No default priority is filled in here, unlike in the creation of price
    // schedules.
    core::CreatePromotion input{.name = std::move(name),
                                .buy_quantity = buy_quantity,
                                .get_quantity = get_quantity,
                                .total_usage_limit = total_usage_limit,
                                .per_customer_limit = per_customer_limit,
                                .priority = priority};
    // The three amounts are the arguments this function can refuse: a float with no decimal form
    // ends the call with an error naming the argument. They are converted before the store is
    // touched, so a refusal leaves nothing behind.
    VELMORA_PY_TRY(input.percentage_off, decimal_from_float_arg("percentage_off", percentage_off));
    VELMORA_PY_TRY(input.fixed_amount_off, decimal_from_float_arg("fixed_amount_off", fixed_amount_off));
    VELMORA_PY_TRY(input.max_discount_amount, decimal_from_float_arg("max_discount_amount", max_discount_amount));
    // From here to the currency nothing can fail. Each reader returns a default or an absent value
    // for text it does not know, so a misspelt type creates a percentage promotion instead of
    // raising.
    input.promotion_type = promotion_type_arg(promotion_type);
    input.trigger = trigger_arg(trigger);
    input.target = target_arg(target);
    input.stacking = stacking_arg(stacking);
    // Called without the TRY macro, since a bad instant is no error in this API. The price
    // schedule methods differ: there an unreadable start or end ends the call.
    input.starts_at = lenient_timestamp_arg(starts_at);
    input.ends_at = lenient_timestamp_arg(ends_at);
    // An unreadable currency is handed on as absent, the same as one left out. The choice of a
    // default is left to the store, whereas apply fills in USD itself.
    input.currency = lenient_currency(currency);
    VELMORA_PY_TRY(core::Promotion p, f.backend().promotions()->create_promotion(std::move(input)));
    return to_data(std::move(p));
}

// The id is read strictly: malformed text is an error, while a well-formed id that matches nothing
// is a success with an empty result.
Outcome<std::optional<PromotionData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid promotion_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::Promotion> p, f.backend().promotions()->get_promotion(promotion_id));
    // An empty optional stays empty and a found promotion goes through the to_data overload for
    // its type; data_of is what lets one shared helper serve promotions and coupons alike.
    return optional_to_data(std::move(p), data_of);
}

// The code is handed to the store exactly as given, with no trimming or change of case here. There
// is no format to check, so an odd code leads to a lookup and not to an argument error.
Outcome<std::optional<PromotionData>> get_by_code(Facade& f, std::string code) {
    VELMORA_PY_TRY(std::optional<core::Promotion> p, f.backend().promotions()->get_promotion_by_code(code));
    return optional_to_data(std::move(p), data_of);
}

Outcome<std::vector<PromotionData>> list(Facade& f, Text status, Text promotion_type, std::optional<bool> is_active,
                                         Int limit, Int offset) {
    // Limit and offset arrive signed and go through page_arg, so -1 is sent on as 4294967295. The
    // two text filters stay empty until the checks below set them.
    core::PromotionFilter filter{.is_active = is_active, .limit = page_arg(limit), .offset = page_arg(offset)};
    if (status) filter.status = status_arg(*status);
    // The test for presence is needed: promotion_type_arg answers PercentageOff for an absent
    // text, so without it a listing with no type given would show percentage promotions only.
    if (promotion_type) filter.promotion_type = promotion_type_arg(promotion_type);
    VELMORA_PY_TRY(std::vector<core::Promotion> rows, f.backend().promotions()->list_promotions(filter));
    return all_to_data(std::move(rows), data_of);
}

// Returns the promotion as the store hands it back after the change, so the caller sees the new
// status without a second get. The result is not optional, so there is no empty answer for an id
// without a promotion.
Outcome<PromotionData> activate(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid promotion_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Promotion p, f.backend().promotions()->activate_promotion(promotion_id));
    return to_data(std::move(p));
}

// The counterpart of activate, with the same strict reading of the id and the same full promotion
// as its result.
Outcome<PromotionData> deactivate(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid promotion_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Promotion p, f.backend().promotions()->deactivate_promotion(promotion_id));
    return to_data(std::move(p));
}

// Registered in Python as "delete", a word C++ reserves. Success carries no value, so the caller
// learns of a failure through the error alone.
Outcome<void> delete_promotion(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid promotion_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(f.backend().promotions()->delete_promotion(promotion_id));
    return {};
}

// Equals list with is_active set to true and nothing else: no status, type, limit or offset is
// passed. Whatever the store does for a missing limit therefore applies here as well.
Outcome<std::vector<PromotionData>> get_active(Facade& f) {
    VELMORA_PY_TRY(std::vector<core::Promotion> rows,
                   f.backend().promotions()->list_promotions(core::PromotionFilter{.is_active = true}));
    return all_to_data(std::move(rows), data_of);
}

// ---- Coupons, application and usage ------------------------------------------------------------

Outcome<CouponData> create_coupon(Facade& f, std::string promotion_id, std::string code, Int usage_limit,
                                  Int per_customer_limit, Text starts_at, Text ends_at) {
    // The promotion id is missing from this initializer because its parsing can fail; it is filled
    // in by the next step, before the store is called.
    core::CreateCoupon input{
        .code = std::move(code), .usage_limit = usage_limit, .per_customer_limit = per_customer_limit};
    // Read strictly, because a coupon has to belong to a promotion. In list_coupons the same kind
    // of id is only a filter and is read leniently.
    VELMORA_PY_TRY(input.promotion_id, parse_uuid_arg("promotion", promotion_id));
    // The time window is read leniently, as in create: an unreadable bound does not stop the
    // coupon from being made. A caller who depends on the window should check it in the returned
    // coupon.
    input.starts_at = lenient_timestamp_arg(starts_at);
    input.ends_at = lenient_timestamp_arg(ends_at);
    VELMORA_PY_TRY(core::Coupon c, f.backend().promotions()->create_coupon(std::move(input)));
    return to_data(std::move(c));
}

// Looks up by UUID; passing a coupon code here is an error of the id parser. Codes go to
// get_coupon_by_code.
Outcome<std::optional<CouponData>> get_coupon(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid coupon_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::Coupon> c, f.backend().promotions()->get_coupon(coupon_id));
    return optional_to_data(std::move(c), data_of);
}

// Finds a coupon whatever its state, so expired or disabled ones are returned too if the store has
// them. validate_coupon starts from the same lookup and adds the check.
Outcome<std::optional<CouponData>> get_coupon_by_code(Facade& f, std::string code) {
    VELMORA_PY_TRY(std::optional<core::Coupon> c, f.backend().promotions()->get_coupon_by_code(code));
    return optional_to_data(std::move(c), data_of);
}

Outcome<std::vector<CouponData>> list_coupons(Facade& f, Text promotion_id, Text status, Int limit, Int offset) {
    core::CouponFilter filter{.limit = page_arg(limit), .offset = page_arg(offset)};
    // Text that is no UUID gives the same filter as no text at all, so the listing is then not
    // narrowed to one promotion. The strict readers would raise an error instead.
    filter.promotion_id = lenient_uuid(promotion_id);
    // Guarded for the same reason as in list: an absent status leaves the filter open, while an
    // unknown word reaches the reader and is taken as Active.
    if (status) filter.status = coupon_status_arg(*status);
    VELMORA_PY_TRY(std::vector<core::Coupon> rows, f.backend().promotions()->list_coupons(filter));
    return all_to_data(std::move(rows), data_of);
}

// Returns the coupon itself when it can be used now and an empty result otherwise. Python code can
// test the answer for None and needs no second call to get the details.
Outcome<std::optional<CouponData>> validate_coupon(Facade& f, std::string code) {
    VELMORA_PY_TRY(std::optional<core::Coupon> c, f.backend().promotions()->get_coupon_by_code(code));
    // The order matters: the test for a missing coupon comes first and keeps the dereference
    // behind it from touching an empty optional. An unknown code and an unusable coupon give the
    // same empty answer. The check is given only the coupon and the present time, so no customer
    // or cart plays a part in it.
    if (!c || !core::coupon_is_valid(*c, core::Timestamp::now())) return std::optional<CouponData>();
    return optional_to_data(std::move(c), data_of);
}

Outcome<ApplyPromotionsResultData> apply(Facade& f, double subtotal, std::optional<std::vector<std::string>> coupon_codes,
                                         Float shipping_amount, Text currency) {
    // A missing list of codes becomes an empty one, so the store sees no difference between None
    // and an empty list.
    core::ApplyPromotionsRequest request{.coupon_codes = std::move(coupon_codes).value_or(std::vector<std::string>())};
    // Without a shipping amount the request keeps the initial value its type gives that field, and
    // no conversion is run.
    if (shipping_amount) {
        VELMORA_PY_TRY(request.shipping_amount, decimal_from_float_arg("shipping_amount", *shipping_amount));
    }
    // Read after the shipping amount, so when both numbers are unusable the error names
    // shipping_amount. A subtotal is required and has no fallback.
    VELMORA_PY_TRY(request.subtotal, decimal_from_float_arg("subtotal", subtotal));
    // USD stands in both for a missing currency and for one that cannot be read: "eur" gives EUR,
    // but "euro" gives USD. The amounts are not converted; only the label on the request changes.
    request.currency = lenient_currency(currency).value_or(CurrencyCode::literal("USD"));
    VELMORA_PY_TRY(core::ApplyPromotionsResult r, f.backend().promotions()->apply_promotions(request));
    // The result is handed on whole, with the applied promotions nested in it. This function makes
    // no call to record a use; that is done through record_usage.
    return to_data(std::move(r));
}

Outcome<PromotionUsageData> record_usage(Facade& f, std::string promotion_id, double discount_amount,
                                         std::string currency, Text coupon_id, Text customer_id, Text order_id,
                                         Text cart_id) {
    // The promotion is the one id that must be readable; a malformed one ends the call before
    // anything is recorded.
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_arg("promotion", promotion_id));
    // The four links are optional and read leniently. A malformed customer id is recorded as no
    // customer and raises nothing, so the returned record is the place to see which links were
    // kept.
    const std::optional<core::Uuid> coupon = lenient_uuid(coupon_id);
    const std::optional<core::Uuid> customer = lenient_uuid(customer_id);
    const std::optional<core::Uuid> order = lenient_uuid(order_id);
    const std::optional<core::Uuid> cart = lenient_uuid(cart_id);
    // A discount that has no decimal form is an error, so the lenient reading of the ids does not
    // extend to money.
    VELMORA_PY_TRY(Decimal discount, decimal_from_float_arg("discount_amount", discount_amount));
    // The currency is passed on as the raw text, not through lenient_currency, so here there is
    // neither a silent fallback nor a USD default; its reading is left to the store.
    VELMORA_PY_TRY(core::PromotionUsage u, f.backend().promotions()->record_promotion_usage(
                                               id, coupon, customer, order, cart, discount, currency));
    return to_data(std::move(u));
}

}  // namespace

// Built once, on the first call, and shared from then on. The order of each params list has to
// follow the C++ parameters after the facade, since the two are matched by position. Most defaults
// are None, which leaves the real choice to the functions above: create with a name alone gives an
// automatic, stackable percentage promotion on the order.
const ClassDef& promotions_api_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("PromotionsApi", "Promotions API for managing discounts and coupon codes")
            .method<&create>({.name = "create",
                              .params = {"name", "promotion_type=None", "trigger=None", "target=None",
                                         "stacking=None", "percentage_off=None", "fixed_amount_off=None",
                                         "max_discount_amount=None", "buy_quantity=None", "get_quantity=None",
                                         "starts_at=None", "ends_at=None", "total_usage_limit=None",
                                         "per_customer_limit=None", "currency=None", "priority=None"},
                              .error = "Failed to create promotion: ",
                              .doc = "Create a new promotion."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get promotion: ",
                           .doc = "Get a promotion by ID."})
            .method<&get_by_code>({.name = "get_by_code", .params = {"code"}, .error = "Failed to get promotion: ",
                                   .doc = "Get a promotion by its internal code."})
            .method<&list>({.name = "list",
                            .params = {"status=None", "promotion_type=None", "is_active=None", "limit=None",
                                       "offset=None"},
                            .error = "Failed to list promotions: ",
                            .doc = "List promotions with optional filtering."})
            .method<&activate>({.name = "activate", .params = {"id"}, .error = "Failed to activate promotion: ",
                                .doc = "Activate a promotion."})
            .method<&deactivate>({.name = "deactivate", .params = {"id"},
                                  .error = "Failed to deactivate promotion: ",
                                  .doc = "Deactivate (pause) a promotion."})
            .method<&delete_promotion>({.name = "delete", .params = {"id"}, .error = "Failed to delete promotion: ",
                                        .doc = "Delete a promotion."})
            .method<&get_active>({.name = "get_active", .error = "Failed to get active promotions: ",
                                  .doc = "Get all active promotions."})
            .method<&create_coupon>({.name = "create_coupon",
                                     .params = {"promotion_id", "code", "usage_limit=None", "per_customer_limit=None",
                                                "starts_at=None", "ends_at=None"},
                                     .error = "Failed to create coupon: ",
                                     .doc = "Create a coupon code for a promotion."})
            .method<&get_coupon>({.name = "get_coupon", .params = {"id"}, .error = "Failed to get coupon: ",
                                  .doc = "Get a coupon by ID."})
            .method<&get_coupon_by_code>({.name = "get_coupon_by_code", .params = {"code"},
                                          .error = "Failed to get coupon: ", .doc = "Get a coupon by its code."})
            .method<&list_coupons>({.name = "list_coupons",
                                    .params = {"promotion_id=None", "status=None", "limit=None", "offset=None"},
                                    .error = "Failed to list coupons: ",
                                    .doc = "List coupons with optional filtering."})
            .method<&validate_coupon>({.name = "validate_coupon", .params = {"code"},
                                       .error = "Failed to validate coupon: ", .doc = "Validate a coupon code."})
            .method<&apply>({.name = "apply",
                             .params = {"subtotal", "coupon_codes=None", "shipping_amount=None", "currency=None"},
                             .error = "Failed to apply promotions: ",
                             .doc = "Apply promotions to cart/order items."})
            .method<&record_usage>({.name = "record_usage",
                                    .params = {"promotion_id", "discount_amount", "currency", "coupon_id=None",
                                               "customer_id=None", "order_id=None", "cart_id=None"},
                                    .error = "Failed to record usage: ",
                                    .doc = "Record promotion usage (after order completion)."})
            .build();
    return def;
}

// Maps the struct to read-only attributes. The member pointers are checked by the compiler, the
// names in quotes are not: a changed string alters what Python scripts must write, and nothing
// here would complain.
const ClassDef& promotion_class() {
    static const ClassDef def = ClassBuilder<PromotionData>("Promotion", "Promotion output")
                                    .field<&PromotionData::id>("id")
                                    .field<&PromotionData::code>("code")
                                    .field<&PromotionData::name>("name")
                                    .field<&PromotionData::description>("description")
                                    .field<&PromotionData::promotion_type>("promotion_type")
                                    .field<&PromotionData::trigger>("trigger")
                                    .field<&PromotionData::target>("target")
                                    .field<&PromotionData::stacking>("stacking")
                                    .field<&PromotionData::status>("status")
                                    .field<&PromotionData::percentage_off>("percentage_off")
                                    .field<&PromotionData::fixed_amount_off>("fixed_amount_off")
                                    .field<&PromotionData::max_discount_amount>("max_discount_amount")
                                    .field<&PromotionData::buy_quantity>("buy_quantity")
                                    .field<&PromotionData::get_quantity>("get_quantity")
                                    .field<&PromotionData::starts_at>("starts_at")
                                    .field<&PromotionData::ends_at>("ends_at")
                                    .field<&PromotionData::total_usage_limit>("total_usage_limit")
                                    .field<&PromotionData::per_customer_limit>("per_customer_limit")
                                    .field<&PromotionData::usage_count>("usage_count")
                                    .field<&PromotionData::currency>("currency")
                                    .field<&PromotionData::priority>("priority")
                                    .field<&PromotionData::created_at>("created_at")
                                    .field<&PromotionData::updated_at>("updated_at")
                                    .build();
    return def;
}

// The class behind each coupon result, from create_coupon to validate_coupon, so a change to its
// fields shows in all of them.
const ClassDef& coupon_class() {
    static const ClassDef def = ClassBuilder<CouponData>("Coupon", "Coupon code output")
                                    .field<&CouponData::id>("id")
                                    .field<&CouponData::promotion_id>("promotion_id")
                                    .field<&CouponData::code>("code")
                                    .field<&CouponData::status>("status")
                                    .field<&CouponData::usage_limit>("usage_limit")
                                    .field<&CouponData::per_customer_limit>("per_customer_limit")
                                    .field<&CouponData::usage_count>("usage_count")
                                    .field<&CouponData::starts_at>("starts_at")
                                    .field<&CouponData::ends_at>("ends_at")
                                    .field<&CouponData::created_at>("created_at")
                                    .field<&CouponData::updated_at>("updated_at")
                                    .build();
    return def;
}

// The applied_promotions attribute is converted at each read, so two reads give separate objects.
// Code that changes the list it got does not change the result, and comparing elements by identity
// fails.
const ClassDef& apply_promotions_result_class() {
    static const ClassDef def =
        ClassBuilder<ApplyPromotionsResultData>("ApplyPromotionsResult", "Result of applying promotions")
            .field<&ApplyPromotionsResultData::original_subtotal>("original_subtotal")
            .field<&ApplyPromotionsResultData::total_discount>("total_discount")
            .field<&ApplyPromotionsResultData::discounted_subtotal>("discounted_subtotal")
            .field<&ApplyPromotionsResultData::original_shipping>("original_shipping")
            .field<&ApplyPromotionsResultData::shipping_discount>("shipping_discount")
            .field<&ApplyPromotionsResultData::final_shipping>("final_shipping")
            .field<&ApplyPromotionsResultData::grand_total>("grand_total")
            .field<&ApplyPromotionsResultData::applied_promotions>("applied_promotions")
            .build();
    return def;
}

// Its instances reach Python through the applied_promotions attribute above; none of the methods
// in PromotionsApi returns this class directly.
const ClassDef& applied_promotion_class() {
    static const ClassDef def = ClassBuilder<AppliedPromotionData>("AppliedPromotion", "An applied promotion")
                                    .field<&AppliedPromotionData::promotion_id>("promotion_id")
                                    .field<&AppliedPromotionData::promotion_name>("promotion_name")
                                    .field<&AppliedPromotionData::coupon_code>("coupon_code")
                                    .field<&AppliedPromotionData::discount_amount>("discount_amount")
                                    .field<&AppliedPromotionData::discount_type>("discount_type")
                                    .build();
    return def;
}

// Returned by record_usage alone. Its optional ids show which links were accepted, which matters
// because unreadable ones are dropped without an error.
const ClassDef& promotion_usage_class() {
    static const ClassDef def = ClassBuilder<PromotionUsageData>("PromotionUsage", "Promotion usage record")
                                    .field<&PromotionUsageData::id>("id")
                                    .field<&PromotionUsageData::promotion_id>("promotion_id")
                                    .field<&PromotionUsageData::coupon_id>("coupon_id")
                                    .field<&PromotionUsageData::customer_id>("customer_id")
                                    .field<&PromotionUsageData::order_id>("order_id")
                                    .field<&PromotionUsageData::cart_id>("cart_id")
                                    .field<&PromotionUsageData::discount_amount>("discount_amount")
                                    .field<&PromotionUsageData::currency>("currency")
                                    .field<&PromotionUsageData::used_at>("used_at")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
