// The text forms and parsers of the cart enumerations and the pure cart rules: line and
// in-memory totals, item validation, readiness, cart numbers, guest names, shipping rates.
#include "core/models/sales/cart.hpp"

#include <array>
#include <cstdio>

#include "core/models/enum_text.hpp"
#include "core/validation.hpp"

namespace velmora::core {

using primitives::Decimal;

namespace {

using CS = CartStatus;
// cart_status_text indexes this table directly with the enumerator's value and no bounds check, so
// the order must follow CartStatus and a new status needs an entry here.
constexpr std::array<std::string_view, 7> kStatusTexts{
    "active", "ready_for_payment", "payment_pending", "completed", "abandoned", "cancelled", "expired",
};
// Read but never written: a cart parsed from "canceled" gets the text "cancelled" again.
constexpr auto kStatusAliases = std::to_array<EnumSpelling<CS>>({
    {"readyforpayment", CS::ReadyForPayment},
    {"paymentpending", CS::PaymentPending},
    {"canceled", CS::Cancelled},
});

using PS = CartPaymentStatus;
constexpr std::array<std::string_view, 6> kPaymentTexts{
    "none", "method_selected", "authorized", "captured", "failed", "refunded",
};
constexpr auto kPaymentAliases = std::to_array<EnumSpelling<PS>>({
    {"methodselected", PS::MethodSelected},
});

using FT = FulfillmentType;
// The written form of PickUp has a hyphen; the underscored and joined spellings are aliases for
// parsing only.
constexpr std::array<std::string_view, 3> kFulfillmentTexts{"shipping", "pick-up", "digital"};
constexpr auto kFulfillmentAliases = std::to_array<EnumSpelling<FT>>({
    {"pick_up", FT::PickUp},
    {"pickup", FT::PickUp},
});

// Shared by all the amount arithmetic here, so an overflow in a line or in a total reports the
// same validation error. Returning std::unexpected lets it convert to a Result of any value type.
std::unexpected<CommerceError> amount_overflow() {
    return std::unexpected(CommerceError::validation(std::string(kCartAmountOverflow)));
}

// unit_price * quantity - discount, exactly.
Result<Decimal> line_net(std::int32_t quantity, const Decimal& unit_price, const Decimal& discount) {
    // The quantity becomes a Decimal first, so no binary floating point enters the amount: 3 at
    // 19.99 less 5.00 gives 59.97, then 54.97. Nothing is rounded here; callers decide that.
    auto gross = unit_price.checked_mul(Decimal::from_int64(quantity));
    if (!gross) return amount_overflow();
    auto net = gross->checked_sub(discount);
    if (!net) return amount_overflow();
    return *net;
}

// The statuses in which a cart can still go to checkout; a new status counts as closed until it is
// added here.
bool is_open(CartStatus s) noexcept {
    return s == CartStatus::Active || s == CartStatus::ReadyForPayment || s == CartStatus::PaymentPending;
}

}  // namespace

std::string_view cart_status_text(CartStatus status) noexcept { return kStatusTexts[static_cast<std::size_t>(status)]; }
std::optional<CartStatus> parse_cart_status(std::string_view text) noexcept {
    return parse_enum_text<CS>(kStatusTexts, kStatusAliases, text);
}

std::string_view cart_payment_status_text(CartPaymentStatus status) noexcept {
    return kPaymentTexts[static_cast<std::size_t>(status)];
}
std::optional<CartPaymentStatus> parse_cart_payment_status(std::string_view text) noexcept {
    return parse_enum_text<PS>(kPaymentTexts, kPaymentAliases, text);
}

std::string_view fulfillment_type_text(FulfillmentType type) noexcept {
    return kFulfillmentTexts[static_cast<std::size_t>(type)];
}
std::optional<FulfillmentType> parse_fulfillment_type(std::string_view text) noexcept {
    return parse_enum_text<FT>(kFulfillmentTexts, kFulfillmentAliases, text);
}

std::string generate_cart_number() {
    const Uuid random = Uuid::new_v4();
    std::string out = "CART-" + std::to_string(Timestamp::now().unix_millis()) + "-";
    static constexpr char kHex[] = "0123456789abcdef";
    // Bytes 8 to 15 give 16 lower-case digits, high half of each byte first, so 0x9f becomes "9f".
    // This half leaves out the version digit in byte 6, though the top two bits of byte 8 are the
    // fixed variant. The digits keep apart carts numbered within the same millisecond.
    for (std::size_t i = 8; i < 16; ++i) {
        out.push_back(kHex[random.bytes()[i] >> 4]);
        out.push_back(kHex[random.bytes()[i] & 0x0f]);
    }
    return out;
}

Result<Decimal> calculate_line_total(std::int32_t quantity, const Decimal& unit_price, const Decimal& discount,
                                     const Decimal& tax) {
    auto net = line_net(quantity, unit_price, discount);
    if (!net) return std::unexpected(std::move(net.error()));
    auto total = net->checked_add(tax);
    if (!total) return amount_overflow();
    // Rounding comes once, after tax, with ties going to the even digit: 3 at 0.335 plus 0.02 tax
    // is 1.025, which becomes 1.02. Rounding the net earlier could shift the result by a cent.
    return total->round_dp(2, primitives::RoundingStrategy::HalfEven);
}

// Sums the unrounded line nets, then adds the cart's own tax and shipping and takes off its
// discount. Tax is read from the cart alone, not from the lines. Nets of 54.97 and 10.00 make a
// subtotal of 64.97; with tax 5.20, shipping 5.99 and discount 10.00 the grand total is 66.16.
Result<void> recalculate_totals(Cart& cart) {
    Decimal subtotal;
    for (const CartItem& item : cart.items) {
        auto net = line_net(item.quantity, item.unit_price, item.discount_amount);
        if (!net) return std::unexpected(std::move(net.error()));
        auto sum = subtotal.checked_add(*net);
        if (!sum) return amount_overflow();
        subtotal = *sum;
    }
    auto grand = subtotal.checked_add(cart.tax_amount);
    // Each step runs only if the one before succeeded, so the single test below catches an
    // overflow in any of the three.
    if (grand) grand = grand->checked_add(cart.shipping_amount);
    if (grand) grand = grand->checked_sub(cart.discount_amount);
    if (!grand) return amount_overflow();
    // Both fields are written only after every calculation has succeeded, so a failure leaves the
    // cart's earlier totals untouched.
    cart.subtotal = subtotal;
    cart.grand_total = *grand;
    return {};
}

Result<void> validate_add_cart_item(const AddCartItemInput& item) {
    std::vector<FieldError> errors;
    // Trimming makes a SKU or name of white space alone count as empty. All checks run before the
    // result is formed; a zero price passes, a zero quantity does not.
    if (trim(item.sku).empty()) errors.push_back({"sku", "cannot be empty"});
    if (trim(item.name).empty()) errors.push_back({"name", "cannot be empty"});
    if (item.quantity <= 0) errors.push_back({"quantity", "must be positive"});
    if (item.unit_price.is_negative()) errors.push_back({"unit_price", "cannot be negative"});
    if (item.original_price && item.original_price->is_negative()) {
        errors.push_back({"original_price", "cannot be negative"});
    }
    return first_field_error(std::move(errors));
}

Result<void> validate_update_cart_item(const UpdateCartItem& input) {
    // An absent quantity passes, since the update then leaves it alone. Zero is refused and not
    // taken as a request to remove the line.
    if (input.quantity && *input.quantity <= 0) {
        return std::unexpected(CommerceError::invalid_input("quantity", "must be positive"));
    }
    return {};
}

bool is_ready_for_checkout(const Cart& cart) noexcept {
    if (!is_open(cart.status) || cart.items.empty()) return false;
    // Either a customer id or an email is enough, so a guest cart qualifies through its email.
    if (!cart.customer_id && !cart.customer_email) return false;
    for (const CartItem& item : cart.items) {
        // One line that needs shipping makes the address mandatory; a cart with no such line is
        // ready without one.
        if (item.requires_shipping && !cart.shipping_address) return false;
    }
    return true;
}

std::vector<ShippingRate> shipping_rate_options() {
    auto rate = [](const char* id, const char* carrier, const char* service, const char* description,
                   std::int64_t cents, std::int32_t days) {
        // The price comes as whole cents, so 599 with scale 2 is 5.99. Dereferencing without a
        // check relies on the small constants below fitting a Decimal. The day count is the upper
        // end of the described range, such as 7 for 5-7 days.
        return ShippingRate{.id = id,
                            .carrier = carrier,
                            .service = service,
                            .description = description,
                            .price = *Decimal::from_scaled(cents, 2),
                            .currency = primitives::CurrencyCode::literal("USD"),
                            .estimated_days = days,
                            .estimated_delivery = std::nullopt};
    };
    return {
        rate("standard", "USPS", "Ground", "Standard shipping (5-7 business days)", 599, 7),
        rate("express", "UPS", "Express", "Express shipping (2-3 business days)", 1499, 3),
        rate("overnight", "FedEx", "Overnight", "Next business day delivery", 2999, 1),
    };
}

std::pair<std::string, std::string> split_guest_name(std::string_view customer_name) {
    const std::string_view trimmed = trim(customer_name);
    if (trimmed.empty()) return {"Guest", "Customer"};
    // The trimmed text is not empty, so there is at least one word and front() is valid. The words
    // are views into the caller's text, hence the copies into strings before returning.
    const std::vector<std::string_view> words = split_white_space(trimmed);
    std::string first(words.front());
    if (words.size() == 1) return {std::move(first), "Customer"};
    std::string last;
    // Everything after the first word becomes the last name, joined by single spaces, so "A  B
    // C" gives "A" and "B C".
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (i > 1) last.push_back(' ');
        last.append(words[i]);
    }
    return {std::move(first), std::move(last)};
}

// Copies by member name, so the order of CartAddress's fields does not matter; an Address member
// not listed here would take its default.
Address cart_address_to_address(const CartAddress& a) {
    return Address{.line1 = a.line1,
                   .line2 = a.line2,
                   .city = a.city,
                   .state = a.state,
                   .postal_code = a.postal_code,
                   .country = a.country};
}

}  // namespace velmora::core
