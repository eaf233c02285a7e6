// The enumerations that events carry, in their declared order, with the text each value has
// inside an event's JSON form. Not the domains' own parsers or stored-column forms: a domain
// that keeps a different text for a value (the x402 asset "TETHER", say) converts at its edge.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora::events {

enum class OrderStatus : std::uint8_t {
  Pending, Confirmed, Processing, Shipped, Delivered, Cancelled, Refunded,
};

// Serves both the order's payment status and a payment's own status.
enum class PaymentStatus : std::uint8_t {
  Pending, Authorized, Paid, PartiallyPaid, Refunded, PartiallyRefunded, Failed,
};

enum class FulfillmentStatus : std::uint8_t {
  Unfulfilled, PartiallyFulfilled, Fulfilled, Shipped, Delivered,
};

enum class CustomerStatus : std::uint8_t { Active, Inactive, Suspended, Deleted };

enum class ReturnReason : std::uint8_t {
  Defective, WrongItem, NotAsDescribed, ChangedMind, BetterPriceFound, NoLongerNeeded, Damaged,
  Other,
};

enum class ReturnStatus : std::uint8_t {
  Requested, Approved, Rejected, InTransit, Received, Inspecting, Completed, Cancelled,
};

enum class CartStatus : std::uint8_t {
  Active, ReadyForPayment, PaymentPending, Completed, Abandoned, Cancelled, Expired,
};

enum class InvoiceStatus : std::uint8_t {
  Draft, Sent, Viewed, PartiallyPaid, Paid, Overdue, Voided, WrittenOff, Disputed,
};

enum class SubscriptionStatus : std::uint8_t {
  Trial, Active, Paused, PastDue, Cancelled, Expired, Pending,
};

enum class X402Asset : std::uint8_t { Usdc, Usdt, Vlusd, Wvlusd, Dai, Eth };

enum class X402Network : std::uint8_t {
  VelChain, VelChainTestnet, Base, Arc, ArcTestnet, BaseSepolia, Ethereum, EthereumSepolia,
  Arbitrum, Optimism,
};

enum class TrustLevel : std::uint8_t { Sandbox, Standard, Verified, Enterprise };

// The lower-case snake_case text of a value as the event JSON writes it ("partially_paid",
// "arc_testnet", "usdt"). Static text; a value outside the enumeration gives "".
std::string_view enum_text(OrderStatus value) noexcept;
std::string_view enum_text(PaymentStatus value) noexcept;
std::string_view enum_text(FulfillmentStatus value) noexcept;
std::string_view enum_text(CustomerStatus value) noexcept;
std::string_view enum_text(ReturnReason value) noexcept;
std::string_view enum_text(ReturnStatus value) noexcept;
std::string_view enum_text(CartStatus value) noexcept;
std::string_view enum_text(InvoiceStatus value) noexcept;
std::string_view enum_text(SubscriptionStatus value) noexcept;
std::string_view enum_text(X402Asset value) noexcept;
std::string_view enum_text(X402Network value) noexcept;
std::string_view enum_text(TrustLevel value) noexcept;

}  // namespace velmora::events
