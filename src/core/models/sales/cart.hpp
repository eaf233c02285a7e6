// The records, inputs and enumerations of carts and checkout (the cart with its lines, the
// inputs of creation, updates, listing, shipping, payment and x402 payment, the offered
// shipping rates, the checkout result and the answers of the x402 gate) and the pure rules
// around them: line totals, in-memory totals, item validation, readiness, cart numbers, the
// guest's names and the address an order takes. Not their storage (db/repos/sales/carts) and not
// their Python classes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/models/sales/cart_address.hpp"
#include "core/models/sales/order.hpp"
#include "core/models/channels/x402.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

// ---- Enumerations --------------------------------------------------------------------------
// Declaration order is fixed. The parsers compare the whole text with the written form and the
// aliases, ASCII letters without regard to case, nothing trimmed; none for anything else.

enum class CartStatus : std::uint8_t {
    Active,
    ReadyForPayment,
    PaymentPending,
    Completed,
    Abandoned,
    Cancelled,
    Expired,
};
// "active", "ready_for_payment", "payment_pending", "completed", "abandoned", "cancelled", "expired".
std::string_view cart_status_text(CartStatus status) noexcept;
// Also "readyforpayment", "paymentpending", "canceled".
std::optional<CartStatus> parse_cart_status(std::string_view text) noexcept;

enum class CartPaymentStatus : std::uint8_t { None, MethodSelected, Authorized, Captured, Failed, Refunded };
// "none", "method_selected", "authorized", "captured", "failed", "refunded".
std::string_view cart_payment_status_text(CartPaymentStatus status) noexcept;
// Also "methodselected".
std::optional<CartPaymentStatus> parse_cart_payment_status(std::string_view text) noexcept;

enum class FulfillmentType : std::uint8_t { Shipping, PickUp, Digital };
// "shipping", "pick-up" (with a hyphen), "digital".
std::string_view fulfillment_type_text(FulfillmentType type) noexcept;
// Also "pick_up" and "pickup".
std::optional<FulfillmentType> parse_fulfillment_type(std::string_view text) noexcept;

// The names stored-value failures quote ("Invalid <type name> for cart.status: ...").
inline constexpr std::string_view kCartStatusTypeName = "velmora_core::models::cart::CartStatus";
inline constexpr std::string_view kCartPaymentStatusTypeName = "velmora_core::models::cart::CartPaymentStatus";
inline constexpr std::string_view kFulfillmentTypeTypeName = "velmora_core::models::cart::FulfillmentType";

// ---- Records -------------------------------------------------------------------------------

// One line of a cart, fields in column order (the `currency` column of cart_items has none).
struct CartItem {
    Uuid id;
    Uuid cart_id;
    std::optional<Uuid> product_id;
    std::optional<Uuid> variant_id;
    std::string sku;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> image_url;
    std::int32_t quantity = 0;
    primitives::Decimal unit_price;
    std::optional<primitives::Decimal> original_price;
    primitives::Decimal discount_amount;
    primitives::Decimal tax_amount;
    primitives::Decimal total;
    std::optional<primitives::Decimal> weight;
    bool requires_shipping = true;
    std::optional<json::Value> metadata;
    Timestamp created_at;
    Timestamp updated_at;
};

// One row of `carts` and its lines, fields in column order.
struct Cart {
    Uuid id;
    std::string cart_number;
    std::optional<Uuid> customer_id;
    CartStatus status = CartStatus::Active;
    primitives::CurrencyCode currency = primitives::CurrencyCode::literal("USD");
    primitives::Decimal subtotal;
    primitives::Decimal tax_amount;
    primitives::Decimal shipping_amount;
    primitives::Decimal discount_amount;
    primitives::Decimal grand_total;
    std::optional<std::string> customer_email;
    std::optional<std::string> customer_phone;
    std::optional<std::string> customer_name;
    std::optional<CartAddress> shipping_address;
    std::optional<CartAddress> billing_address;
    bool billing_same_as_shipping = true;
    std::optional<FulfillmentType> fulfillment_type;
    std::optional<std::string> shipping_method;
    std::optional<std::string> shipping_carrier;
    std::optional<Timestamp> estimated_delivery;
    std::optional<std::string> payment_method;
    std::optional<std::string> payment_token;
    CartPaymentStatus payment_status = CartPaymentStatus::None;
    std::optional<std::string> coupon_code;
    std::optional<std::string> discount_description;
    std::optional<Uuid> order_id;
    std::optional<std::string> order_number;
    std::optional<std::string> notes;
    std::optional<json::Value> metadata;
    bool inventory_reserved = false;
    std::optional<Timestamp> reservation_expires_at;
    std::optional<Timestamp> expires_at;
    std::optional<Timestamp> completed_at;
    Timestamp created_at;
    Timestamp updated_at;
    std::optional<std::string> x402_payer_address;
    std::optional<X402Network> x402_network;
    std::optional<X402Asset> x402_asset;
    std::optional<Uuid> x402_intent_id;
    std::optional<X402IntentStatus> x402_status;
    // Empty when only the row was read.
    std::vector<CartItem> items;
};

// ---- Inputs --------------------------------------------------------------------------------

// One line to add. `requires_shipping` absent is stored as true.
struct AddCartItemInput {
    std::string sku;
    std::string name;
    std::int32_t quantity = 0;
    primitives::Decimal unit_price;
    std::optional<Uuid> product_id;
    std::optional<Uuid> variant_id;
    std::optional<std::string> description;
    std::optional<std::string> image_url;
    std::optional<primitives::Decimal> original_price;
    std::optional<primitives::Decimal> weight;
    std::optional<bool> requires_shipping;
    std::optional<json::Value> metadata;
};

struct CreateCartInput {
    std::optional<Uuid> customer_id;
    std::optional<std::string> customer_email;
    std::optional<std::string> customer_name;
    std::optional<primitives::CurrencyCode> currency;  // absent: "USD"
    // Present (even empty): the lines are inserted and the totals recomputed.
    std::optional<std::vector<AddCartItemInput>> items;
    std::optional<CartAddress> shipping_address;
    std::optional<CartAddress> billing_address;
    std::optional<std::string> notes;
    std::optional<json::Value> metadata;
    // Any sign, while the expiry falls in the years 1 to 9999; absent: no expiry.
    std::optional<std::int64_t> expires_in_minutes;
};

// Every field optional; an absent field leaves its column alone. The order is the order of the
// assignments written.
struct UpdateCart {
    std::optional<Uuid> customer_id;
    std::optional<std::string> customer_email;
    std::optional<std::string> customer_phone;
    std::optional<std::string> customer_name;
    std::optional<CartAddress> shipping_address;
    std::optional<CartAddress> billing_address;
    std::optional<bool> billing_same_as_shipping;
    std::optional<FulfillmentType> fulfillment_type;
    std::optional<std::string> shipping_method;
    std::optional<std::string> shipping_carrier;
    std::optional<std::string> coupon_code;
    std::optional<primitives::Decimal> discount_amount;
    std::optional<std::string> discount_description;
    std::optional<std::string> notes;
    std::optional<json::Value> metadata;
};

struct UpdateCartItem {
    std::optional<std::int32_t> quantity;
    std::optional<primitives::Decimal> unit_price;
    std::optional<primitives::Decimal> discount_amount;
    std::optional<json::Value> metadata;
};

// The conditions of listing (all) and counting (customer_id and status only).
struct CartFilter {
    std::optional<Uuid> customer_id;
    std::optional<std::string> customer_email;
    std::optional<CartStatus> status;
    std::optional<bool> has_items;       // true: with lines only; false: without lines only
    std::optional<bool> abandoned_only;  // true: status "abandoned"; false: no condition
    std::optional<Timestamp> created_after;   // at or after
    std::optional<Timestamp> created_before;  // at or before
    std::optional<std::uint32_t> limit;       // 500 when absent, at most 1000
    std::optional<std::uint32_t> offset;
};

struct SetCartShipping {
    CartAddress address;
    std::optional<std::string> shipping_method;
    std::optional<std::string> shipping_carrier;
    std::optional<primitives::Decimal> shipping_amount;  // absent: "0"
};

struct SetCartPayment {
    std::string payment_method;
    std::optional<std::string> payment_token;       // absent: the stored token is cleared
    std::optional<CartAddress> billing_address;     // absent: the stored address stays
};

struct SetCartX402Payment {
    std::string payer_address;
    X402Network network = X402Network::Base;
    X402Asset asset = X402Asset::Usdc;
};

// ---- Results -------------------------------------------------------------------------------

// One shipping option offered for a cart; never stored.
struct ShippingRate {
    std::string id;
    std::string carrier;
    std::string service;
    std::string description;
    primitives::Decimal price;
    primitives::CurrencyCode currency = primitives::CurrencyCode::literal("USD");
    std::optional<std::int32_t> estimated_days;
    std::optional<Timestamp> estimated_delivery;
};

struct CheckoutResult {
    Uuid order_id;
    std::string order_number;
    Uuid cart_id;
    std::optional<Uuid> payment_id;  // absent on every checkout path
    primitives::Decimal total_charged;  // the cart's grand total as stored
    primitives::CurrencyCode currency = primitives::CurrencyCode::literal("USD");
};

// The answers of the x402 gate.
struct X402PaymentRequired {
    std::string resource_uri;
    std::string amount_display;  // "19.990000 USDC"
    Uuid cart_id;
    std::uint64_t amount = 0;    // base units of the asset
    std::uint64_t chain_id = 0;
    std::uint64_t validity_secs = 3600;
    X402Asset asset = X402Asset::Usdc;
    X402Network network = X402Network::Base;
};
struct X402AwaitingSignature {
    Uuid intent_id;
    std::string signing_hash;  // empty when the intent has none
    std::string amount_display;
    std::string resource_uri;
    Uuid cart_id;
    std::uint64_t amount = 0;
    X402Asset asset = X402Asset::Usdc;
    X402Network network = X402Network::Base;
};
struct X402Processing {
    X402IntentStatus status = X402IntentStatus::Signed;  // signed, sequenced or batched
    Uuid intent_id;
    Uuid cart_id;
    std::optional<std::int64_t> sequence_number;
    std::optional<Uuid> batch_id;
};
using X402CheckoutOutcome = std::variant<X402PaymentRequired, X402AwaitingSignature, X402Processing, CheckoutResult>;

// ---- Rules ---------------------------------------------------------------------------------

// The ValidationError text of an amount (a line total, a cart total, a discount) or an expiry
// that leaves the range of its type; the operation writes nothing.
inline constexpr std::string_view kCartAmountOverflow = "Cart amount exceeds the supported decimal range";
inline constexpr std::string_view kCartExpiryOutOfRange = "Cart expiry is out of range (years 1 to 9999)";

// How long the inventory-reservation flag of a cart holds.
inline constexpr std::chrono::seconds RESERVATION_HOLD{900};

// "CART-" + Unix milliseconds + "-" + the last eight bytes of a new random UUID as 16
// lower-case hex digits.
std::string generate_cart_number();

// round(unit_price * quantity - discount + tax) to 2 places, half to even; a value with 2 or
// fewer places keeps its own scale. Beyond the decimal range: ValidationError kCartAmountOverflow.
Result<primitives::Decimal> calculate_line_total(std::int32_t quantity, const primitives::Decimal& unit_price,
                                                 const primitives::Decimal& discount,
                                                 const primitives::Decimal& tax);

// In memory, unrounded and not floored: subtotal = sum of unit_price * quantity - discount over
// the lines; grand_total = subtotal + tax + shipping - discount. kCartAmountOverflow beyond the
// decimal range, the cart left as it was.
Result<void> recalculate_totals(Cart& cart);

// Non-blank sku and name, quantity above 0, unit and original price not negative; all checks
// run, the first failure is InvalidInput with its field.
Result<void> validate_add_cart_item(const AddCartItemInput& item);
// A line keeps the quantity rule of add_item: a quantity given must be above 0
// (InvalidInput "quantity", "must be positive").
Result<void> validate_update_cart_item(const UpdateCartItem& input);

// An open status, at least one line, a customer id or e-mail, and a shipping address when a
// line requires shipping.
bool is_ready_for_checkout(const Cart& cart) noexcept;

// The three offered rates, standard, express and overnight, newly built.
std::vector<ShippingRate> shipping_rate_options();

// The first and last name of a guest customer from the cart's name: trimmed; empty gives
// "Guest" and "Customer"; otherwise the first word, and the other words joined by one blank
// ("Customer" for a single word).
std::pair<std::string, std::string> split_guest_name(std::string_view customer_name);

// The order address: line1, line2, city, state, postal code and country.
Address cart_address_to_address(const CartAddress& address);

}  // namespace velmora::core
