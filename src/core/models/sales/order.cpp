// The enumeration texts and parsers, the input rules, line totals, order numbers, the stored
// address JSON and the status machine declared in order.hpp.
#include "core/models/sales/order.hpp"

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "core/json.hpp"
#include "core/models/enum_text.hpp"
#include "core/validation.hpp"

namespace velmora::core {

using primitives::Decimal;

namespace {

// Each of these tables is matched to its enumeration by position alone, so its order must stay
// that of the declaration in order.hpp.
constexpr std::array<std::string_view, 7> kOrderStatusTexts = {
    "pending", "confirmed", "processing", "shipped", "delivered", "cancelled", "refunded"};
constexpr std::array<std::string_view, 7> kPaymentStatusTexts = {
    "pending", "authorized", "paid", "partially_paid", "refunded", "partially_refunded", "failed"};
constexpr std::array<std::string_view, 5> kFulfillmentStatusTexts = {
    "unfulfilled", "partially_fulfilled", "fulfilled", "shipped", "delivered"};

// Aliases serve reading only: the text functions use the tables above, so "canceled" is accepted
// as Cancelled and comes out again as "cancelled".
constexpr std::array<EnumSpelling<OrderStatus>, 1> kOrderStatusAliases{{{"canceled", OrderStatus::Cancelled}}};
constexpr std::array<EnumSpelling<PaymentStatus>, 2> kPaymentStatusAliases{{
    {"partiallypaid", PaymentStatus::PartiallyPaid},
    {"partiallyrefunded", PaymentStatus::PartiallyRefunded},
}};
constexpr std::array<EnumSpelling<FulfillmentStatus>, 1> kFulfillmentStatusAliases{{
    {"partiallyfulfilled", FulfillmentStatus::PartiallyFulfilled},
}};

// Folds every decimal failure into one validation error with a fixed text; the DecimalError itself
// is dropped. The money arithmetic below goes through it, so a result that cannot be represented
// ends as a refusal.
Result<Decimal> amount(std::expected<Decimal, primitives::DecimalError> r) {
    if (!r) return std::unexpected(CommerceError::validation(std::string(kOrderAmountOverflow)));
    return *r;
}

}  // namespace

// ---- Enumerations --------------------------------------------------------------------------

std::string_view order_status_text(OrderStatus status) noexcept { return enum_text(kOrderStatusTexts, status); }
std::string_view order_payment_status_text(PaymentStatus status) noexcept {
    return enum_text(kPaymentStatusTexts, status);
}
std::string_view fulfillment_status_text(FulfillmentStatus status) noexcept {
    return enum_text(kFulfillmentStatusTexts, status);
}

std::optional<OrderStatus> parse_order_status(std::string_view text) noexcept {
    return parse_enum_text(kOrderStatusTexts, kOrderStatusAliases, text);
}

std::optional<PaymentStatus> parse_order_payment_status(std::string_view text) noexcept {
    return parse_enum_text(kPaymentStatusTexts, kPaymentStatusAliases, text);
}

std::optional<FulfillmentStatus> parse_fulfillment_status(std::string_view text) noexcept {
    return parse_enum_text(kFulfillmentStatusTexts, kFulfillmentStatusAliases, text);
}

// ---- Rules ---------------------------------------------------------------------------------

Result<void> validate_address(const Address& a, std::string_view label) {
    // The label becomes the prefix of the field names in errors: "order.billing_address" yields
    // "order.billing_address.line1". Checks stop at the first failure, so their order decides
    // which error a caller sees.
    const std::string l(label);
    if (auto r = validate_required_text(l + ".line1", a.line1, 255); !r) return r;
    if (auto r = validate_required_text(l + ".city", a.city, 255); !r) return r;
    // This check is given no label, so its error cannot carry the address prefix the others have.
    if (auto r = validate_postal_code(a.postal_code); !r) return r;
    if (auto r = validate_required_text(l + ".country", a.country, 64); !r) return r;
    // A present line2 or state must say something: a blank one is refused, not dropped.
    if (a.line2) {
        if (auto r = validate_required_text(l + ".line2", *a.line2, 255); !r) return r;
    }
    if (a.state) {
        if (auto r = validate_required_text(l + ".state", *a.state, 64); !r) return r;
    }
    return {};
}

Result<void> validate_order_item(const CreateOrderItem& item) {
    if (item.product_id.is_nil()) return std::unexpected(CommerceError::invalid_input("order_item.product_id", "cannot be nil"));
    // An absent variant is fine; an id that is present but nil is refused.
    if (item.variant_id && item.variant_id->is_nil()) {
        return std::unexpected(CommerceError::invalid_input("order_item.variant_id", "cannot be nil"));
    }
    if (auto r = validate_sku(item.sku); !r) return r;
    if (auto r = validate_required_text("order_item.name", item.name, 255); !r) return r;
    if (item.quantity <= 0) {
        return std::unexpected(CommerceError::invalid_input("order_item.quantity", "must be greater than zero"));
    }
    // Only prices below zero are refused, so an item with a unit price of zero is accepted.
    if (item.unit_price.is_negative()) return std::unexpected(CommerceError::validation("Price cannot be negative"));
    if (item.discount) {
        if (auto r = validate_price(*item.discount); !r) return r;
    }
    if (item.tax_amount) {
        if (auto r = validate_price(*item.tax_amount); !r) return r;
    }
    // Computed even when there is no discount, because the multiplication is itself a check: an
    // item whose price times quantity does not fit is refused here, before compute_line_total
    // meets the same product.
    auto subtotal = amount(item.unit_price.checked_mul(Decimal::from_int64(item.quantity)));
    if (!subtotal) return std::unexpected(std::move(subtotal.error()));
    // The limit is the subtotal before tax, and equality passes: for 3 units at 10.00 a discount
    // of 30.00 is accepted and 30.01 refused.
    if (item.discount && *item.discount > *subtotal) {
        return std::unexpected(CommerceError::validation("Order item discount cannot exceed subtotal"));
    }
    return {};
}

Result<void> validate_create_order(const CreateOrder& input) {
    if (input.customer_id.is_nil()) {
        return std::unexpected(CommerceError::invalid_input("order.customer_id", "cannot be nil"));
    }
    if (input.currency) {
        if (auto r = validate_currency_code(input.currency->as_str()); !r) return r;
    }
    // Needs its own test, since the loop below would pass an empty list without complaint.
    if (input.items.empty()) return std::unexpected(CommerceError::validation("Order must have at least one item"));
    // Items are checked in the order given and before the addresses; the first bad one ends
    // validation, and its error does not say which position it had.
    for (const CreateOrderItem& item : input.items) {
        if (auto r = validate_order_item(item); !r) return r;
    }
    if (input.shipping_address) {
        if (auto r = validate_address(*input.shipping_address, "order.shipping_address"); !r) return r;
    }
    if (input.billing_address) {
        if (auto r = validate_address(*input.billing_address, "order.billing_address"); !r) return r;
    }
    return {};
}

Result<Decimal> compute_line_total(std::int32_t quantity, const Decimal& unit_price, const Decimal& discount,
                                   const Decimal& tax_amount) {
    // The steps run at full precision and only the final sum is rounded, so no rounding error
    // builds up between them. For 3 at 19.99, discount 5.00 and tax 4.535: 59.97, then 54.97, then
    // 59.505, which half-even rounding takes to 59.50.
    auto subtotal = amount(unit_price.checked_mul(Decimal::from_int64(quantity)));
    if (!subtotal) return subtotal;
    auto less_discount = amount(subtotal->checked_sub(discount));
    if (!less_discount) return less_discount;
    auto total = amount(less_discount->checked_add(tax_amount));
    if (!total) return total;
    // round_dp leaves a value of 2 places or fewer untouched, scale included (20 stays 20).
    return total->round_dp(2, primitives::RoundingStrategy::HalfEven);
}

std::string generate_order_number() {
    // One counter for every Commerce and thread of the process: numbers made in the same
    // microsecond still differ.
    static std::atomic<std::uint64_t> counter{0};
    // Relaxed order is enough: the atomic increment alone gives each caller a different value, and
    // no other data is published through the counter.
    const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    const Timestamp now = Timestamp::now();
    char buf[64];
    // Second 1700000000 with 123456789 nanoseconds and counter value 10 gives
    // "ORD-1700000000-123456-0000000A". The counter part keeps the low 32 bits, so it wraps after
    // 4294967296 numbers. The widest possible output is well under 64 characters, so len never
    // exceeds the buffer.
    const int len = std::snprintf(buf, sizeof buf, "ORD-%" PRId64 "-%06u-%08" PRIX32, now.unix_seconds(),
                                  static_cast<unsigned>(now.subsec_nanos() / 1000),
                                  static_cast<std::uint32_t>(n & 0xFFFFFFFFu));
    return std::string(buf, static_cast<std::size_t>(len));
}

std::string address_to_json(const Address& a) {
    std::string out;
    out.reserve(128);
    json::Writer w(out);
    // An absent value is written as null and its key is kept, so the object has the same six keys
    // for every address. The lambda writes straight to w, so its calls must stay between
    // begin_object and end_object.
    auto optional = [&w](std::string_view key, const std::optional<std::string>& v) {
        w.key(key);
        if (v) w.string(*v);
        else w.null();
    };
    w.begin_object();
    w.member("line1", a.line1);
    optional("line2", a.line2);
    w.member("city", a.city);
    optional("state", a.state);
    w.member("postal_code", a.postal_code);
    w.member("country", a.country);
    w.end_object();
    return out;
}

// ---- The status machine --------------------------------------------------------------------

OrderTransition order_transition(OrderStatus from, OrderStatus to) noexcept {
    using S = OrderStatus;
    using T = OrderTransition;
    // Cancellation is settled first, so the switch below need not consider it as a target.
    // Cancelling a cancelled order gives Cancel again and is not an error; from shipped onwards
    // the answer is CannotCancel, which has its own error.
    if (to == S::Cancelled) {
        switch (from) {
            case S::Pending:
            case S::Confirmed:
            case S::Processing:
            case S::Cancelled: return T::Cancel;
            case S::Shipped:
            case S::Delivered:
            case S::Refunded: return T::CannotCancel;
        }
    }
    // An order moves one step at a time: pending to confirmed is Allowed, pending to processing is
    // Invalid. Staying in the same status is accepted in every state.
    switch (from) {
        case S::Pending: return to == S::Pending || to == S::Confirmed ? T::Allowed : T::Invalid;
        case S::Confirmed: return to == S::Confirmed || to == S::Processing ? T::Allowed : T::Invalid;
        case S::Processing:
            if (to == S::Processing) return T::Allowed;
            return to == S::Shipped ? T::Ship : T::Invalid;
        // Repeating shipped gives Ship, the same result as the first move from processing, and
        // refunded repeats Refund likewise; a repeated delivered is plain Allowed.
        case S::Shipped:
            if (to == S::Shipped) return T::Ship;
            return to == S::Delivered ? T::Allowed : T::Invalid;
        case S::Delivered:
            if (to == S::Delivered) return T::Allowed;
            return to == S::Refunded ? T::Refund : T::Invalid;
        // Cancelled is final: its one accepted target, cancelled itself, was answered above.
        case S::Cancelled: return T::Invalid;
        case S::Refunded: return to == S::Refunded ? T::Refund : T::Invalid;
    }
    // Reached only by a value outside the declared enumerators, as each of the seven cases
    // returns.
    return T::Invalid;
}

Result<void> check_order_transition(OrderStatus from, OrderStatus to) {
    // Reduces the transition to pass or fail. Allowed, Ship, Cancel and Refund all end in default
    // as success, so a caller that must tell them apart has to ask order_transition itself.
    switch (order_transition(from, to)) {
        case OrderTransition::Invalid:
            return std::unexpected(CommerceError::invalid_order_status_transition(std::string(order_status_text(from)),
                                                                                  std::string(order_status_text(to))));
        case OrderTransition::CannotCancel:
            return std::unexpected(CommerceError::order_cannot_be_cancelled(std::string(order_status_text(from))));
        default: return {};
    }
}

Result<void> check_refundable(PaymentStatus effective) {
    // Money must have been taken for a refund to pass. The refunded states pass as well, so a
    // repeated refund is not refused here, while pending, authorized and failed payments fall to
    // default.
    switch (effective) {
        case PaymentStatus::Paid:
        case PaymentStatus::PartiallyPaid:
        case PaymentStatus::Refunded:
        case PaymentStatus::PartiallyRefunded: return {};
        default:
            return std::unexpected(
                CommerceError::order_cannot_be_refunded(std::string(order_payment_status_text(effective))));
    }
}

}  // namespace velmora::core
