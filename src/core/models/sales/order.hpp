// The records, inputs and enumerations of orders (the order with its lines and postal
// addresses, the three status enumerations with their text forms and parsers, the inputs of
// creation, update and listing) and the pure rules around them: input validation, line
// totals, order numbers, the stored address JSON and the status machine. Not their storage
// (db/repos/sales/orders) and not their Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

// ---- Enumerations --------------------------------------------------------------------------
// Declaration order is fixed (the events carry the same order). The text form is what the
// database stores, what Python shows and what messages quote.

enum class OrderStatus : std::uint8_t { Pending, Confirmed, Processing, Shipped, Delivered, Cancelled, Refunded };

enum class PaymentStatus : std::uint8_t {
    Pending, Authorized, Paid, PartiallyPaid, Refunded, PartiallyRefunded, Failed,
};

enum class FulfillmentStatus : std::uint8_t { Unfulfilled, PartiallyFulfilled, Fulfilled, Shipped, Delivered };

// "pending", "confirmed", "processing", "shipped", "delivered", "cancelled", "refunded".
std::string_view order_status_text(OrderStatus status) noexcept;
// "pending", "authorized", "paid", "partially_paid", "refunded", "partially_refunded", "failed".
// (`payment_status_text` names the payment domain's own status.)
std::string_view order_payment_status_text(PaymentStatus status) noexcept;
// "unfulfilled", "partially_fulfilled", "fulfilled", "shipped", "delivered".
std::string_view fulfillment_status_text(FulfillmentStatus status) noexcept;

// The whole text compared with each accepted word, ASCII A-Z folded to lower case and every
// other byte compared as it is; nothing trimmed. Besides the text forms: "canceled" (order
// status only) and the words without their underscore ("partiallypaid",
// "partiallyrefunded", "partiallyfulfilled"). None for anything else.
std::optional<OrderStatus> parse_order_status(std::string_view text) noexcept;
std::optional<PaymentStatus> parse_order_payment_status(std::string_view text) noexcept;
std::optional<FulfillmentStatus> parse_fulfillment_status(std::string_view text) noexcept;

// The type names stored-value failures quote ("Invalid <type name> for order.status: ...").
inline constexpr std::string_view kOrderStatusTypeName = "velmora_core::models::order::OrderStatus";
inline constexpr std::string_view kPaymentStatusTypeName = "velmora_core::models::order::PaymentStatus";
inline constexpr std::string_view kFulfillmentStatusTypeName = "velmora_core::models::order::FulfillmentStatus";

// ---- Records -------------------------------------------------------------------------------

// A postal address, stored as a JSON object with these six keys in this order.
struct Address {
    std::string line1;
    std::optional<std::string> line2;
    std::string city;
    std::optional<std::string> state;
    std::string postal_code;
    std::string country;

    friend bool operator==(const Address&, const Address&) = default;
};

// One line of an order.
struct OrderItem {
    Uuid id;
    Uuid order_id;
    Uuid product_id;
    std::optional<Uuid> variant_id;
    std::string sku;
    std::string name;
    std::int32_t quantity = 0;
    primitives::Decimal unit_price;
    primitives::Decimal discount;    // on the whole line; 0 when none was given
    primitives::Decimal tax_amount;  // added to the line; 0 when none was given
    primitives::Decimal total;       // unit_price * quantity - discount + tax_amount, see compute_line_total

    friend bool operator==(const OrderItem&, const OrderItem&) = default;
};

struct Order {
    Uuid id;
    std::string order_number;
    Uuid customer_id;
    OrderStatus status = OrderStatus::Pending;
    Timestamp order_date;
    primitives::Decimal total_amount;  // the exact sum of the lines' totals
    primitives::CurrencyCode currency = primitives::CurrencyCode::literal("USD");
    PaymentStatus payment_status = PaymentStatus::Pending;
    FulfillmentStatus fulfillment_status = FulfillmentStatus::Unfulfilled;
    std::optional<std::string> payment_method;
    std::optional<std::string> shipping_method;
    std::optional<std::string> tracking_number;
    std::optional<std::string> notes;
    std::optional<Address> shipping_address;
    std::optional<Address> billing_address;
    // Empty when the record was made from an `orders` row alone; the reads fill it.
    std::vector<OrderItem> items;
    std::int32_t version = 1;
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const Order&, const Order&) = default;
};

// ---- Inputs --------------------------------------------------------------------------------

struct CreateOrderItem {
    Uuid product_id;
    std::optional<Uuid> variant_id;
    std::string sku;   // checked trimmed, stored and looked up as given
    std::string name;  // checked trimmed, stored as given
    std::int32_t quantity = 0;
    primitives::Decimal unit_price;
    std::optional<primitives::Decimal> discount;
    std::optional<primitives::Decimal> tax_amount;
};

struct CreateOrder {
    Uuid customer_id;
    std::vector<CreateOrderItem> items;
    std::optional<primitives::CurrencyCode> currency;  // absent: "USD"
    std::optional<Address> shipping_address;
    std::optional<Address> billing_address;
    std::optional<std::string> notes;
    std::optional<std::string> payment_method;
    std::optional<std::string> shipping_method;
};

// Every field optional; an absent field leaves its column unchanged. A present empty text is
// written as the empty text.
struct UpdateOrder {
    std::optional<OrderStatus> status;
    std::optional<PaymentStatus> payment_status;
    std::optional<FulfillmentStatus> fulfillment_status;
    std::optional<std::string> tracking_number;
    std::optional<std::string> notes;
    std::optional<Address> shipping_address;
    std::optional<Address> billing_address;
    // The tracking_number only fills an order that has none; a stored number stays. Decided by
    // the update itself, so a number stored a moment before by another writer is never replaced.
    bool tracking_number_if_none = false;
};

// A keyset position: the stored `order_date` and `id` texts of the last order of the previous
// page, exactly as they stand in the row.
struct OrderCursor {
    std::string order_date;
    std::string id;
};

// The filter of listing and counting; an absent field adds no condition. The cursor, limit
// and offset apply to listing only, the offset only without a cursor.
struct OrderFilter {
    std::optional<Uuid> customer_id;
    std::optional<OrderStatus> status;
    std::optional<PaymentStatus> payment_status;
    std::optional<FulfillmentStatus> fulfillment_status;
    std::optional<Timestamp> from_date;  // order_date at or after
    std::optional<Timestamp> to_date;    // order_date at or before
    std::optional<OrderCursor> cursor;
    std::optional<std::uint32_t> limit;   // 500 when absent, at most 1000
    std::optional<std::uint32_t> offset;
};

// ---- Rules ---------------------------------------------------------------------------------

// The checks of a creation input in their fixed order; the first failure is returned:
// nil customer id (InvalidInput "order.customer_id" "cannot be nil"), the currency code, an
// empty item list (ValidationError "Order must have at least one item"), every item by
// validate_order_item, then the shipping and billing addresses.
Result<void> validate_create_order(const CreateOrder& input);

// nil product id, nil variant id, the SKU rule, the name (at most 255), quantity above zero,
// unit price not negative, discount and tax not negative, discount at most price * quantity
// ("Order item discount cannot exceed subtotal").
Result<void> validate_order_item(const CreateOrderItem& item);

// `label` is the field prefix ("order.shipping_address"): line1 and city (at most 255), the
// postal code rule, country (at most 64), then line2 (255) and state (64) when present.
Result<void> validate_address(const Address& address, std::string_view label);

// unit_price * quantity - discount + tax_amount, exactly; a result with more than 2 decimal
// places is rounded half to even to 2 (56.205 gives 56.20), one with 2 or fewer keeps its own
// scale (2 * 10 gives 20). A result beyond the decimal range is kOrderAmountOverflow.
Result<primitives::Decimal> compute_line_total(std::int32_t quantity, const primitives::Decimal& unit_price,
                                               const primitives::Decimal& discount,
                                               const primitives::Decimal& tax_amount);

// The ValidationError text of an amount (a subtotal, a line total, the order total) that
// leaves the exact decimal range.
inline constexpr std::string_view kOrderAmountOverflow = "Order amount exceeds the supported decimal range";

// "ORD-" + whole seconds since the epoch + "-" + the microseconds in 6 digits + "-" + the low
// 32 bits of a process-wide counter in 8 upper-case hex digits. The counter starts at 0 in
// every process and is taken atomically, so two numbers of one process never share it.
std::string generate_order_number();

// The compact JSON object with the keys "line1", "line2", "city", "state", "postal_code",
// "country" in this order, absent values as null. Writing text cannot fail.
std::string address_to_json(const Address& address);

// ---- The status machine --------------------------------------------------------------------

// What a requested status change from `from` to `to` amounts to.
enum class OrderTransition : std::uint8_t {
    Allowed,       // nothing more to do
    Ship,          // allowed after the ship pre-check (processing or shipped to shipped)
    Refund,        // allowed when the refund check passes (delivered or refunded to refunded)
    Cancel,        // allowed, with the cancel side effects (pending, confirmed, processing, cancelled)
    Invalid,       // InvalidOrderStatusTransition(from, to)
    CannotCancel,  // OrderCannotBeCancelled(from): shipped, delivered or refunded to cancelled
};
OrderTransition order_transition(OrderStatus from, OrderStatus to) noexcept;

// The refusal of a change order_transition gives as Invalid or CannotCancel; success for the
// others.
Result<void> check_order_transition(OrderStatus from, OrderStatus to);

// The refund check: paid, partially paid, refunded and partially refunded pass; pending,
// authorized and failed give OrderCannotBeRefunded with the status text.
Result<void> check_refundable(PaymentStatus effective);

}  // namespace velmora::core
