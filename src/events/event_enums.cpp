// The JSON texts of the enumerations that events carry.
#include "events/event_enums.hpp"

#include <array>
#include <cstddef>

namespace velmora::events {
namespace {

// Turns an event's enumeration value into its JSON text by using the value as an index into a
// fixed table. Each enum_text overload picks the table for its argument's type and hands it to one
// shared bounds-checked lookup. The event decoder's generic enumeration reader runs the same
// functions backwards: it asks for the texts of 0, 1, 2 and so on until an empty one comes, and
// the position of a matching text becomes the value. Table order must therefore equal the declared
// order, and no entry may be empty.
template <std::size_t N, class E>
std::string_view pick(const std::array<std::string_view, N>& texts, E value) noexcept {
  const auto index = static_cast<std::size_t>(value);
  // The empty view past the end is what stops the decoder's spellings_of: for TrustLevel, indexes
  // 0 to 3 give texts and index 4 ends the loop.
  return index < N ? texts[index] : std::string_view{};
}

// constexpr matters here and below: the decoder builds its spelling lists while the library loads,
// and these tables are ready before any such initializer runs, whatever the order of the files.
constexpr std::array<std::string_view, 7> kOrderStatus = {
    "pending", "confirmed", "processing", "shipped", "delivered", "cancelled", "refunded"};
constexpr std::array<std::string_view, 7> kPaymentStatus = {
    "pending", "authorized", "paid", "partially_paid", "refunded", "partially_refunded", "failed"};
constexpr std::array<std::string_view, 5> kFulfillmentStatus = {
    "unfulfilled", "partially_fulfilled", "fulfilled", "shipped", "delivered"};
constexpr std::array<std::string_view, 4> kCustomerStatus = {"active", "inactive", "suspended",
                                                             "deleted"};
constexpr std::array<std::string_view, 8> kReturnReason = {
    "defective",          "wrong_item",       "not_as_described", "changed_mind",
    "better_price_found", "no_longer_needed", "damaged",          "other"};
constexpr std::array<std::string_view, 8> kReturnStatus = {"requested",  "approved", "rejected",
                                                           "in_transit", "received", "inspecting",
                                                           "completed",  "cancelled"};
constexpr std::array<std::string_view, 7> kCartStatus = {
    "active",    "ready_for_payment", "payment_pending", "completed",
    "abandoned", "cancelled",         "expired"};
constexpr std::array<std::string_view, 9> kInvoiceStatus = {
    "draft",   "sent",   "viewed",      "partially_paid", "paid",
    "overdue", "voided", "written_off", "disputed"};
// Texts recur in other tables at other positions: "pending" is 6 here but 0 for orders, so an
// index means nothing without its enumeration.
constexpr std::array<std::string_view, 7> kSubscriptionStatus = {
    "trial", "active", "paused", "past_due", "cancelled", "expired", "pending"};
// These are the texts written out. The decoder's X402Asset overload keeps its own name and value
// lists, with "vl_usd" and "wvl_usd" as extra spellings, so a new asset has to be added there too.
constexpr std::array<std::string_view, 6> kX402Asset = {"usdc",   "usdt", "vlusd",
                                                        "wvlusd", "dai",  "eth"};
constexpr std::array<std::string_view, 10> kX402Network = {
    "vel_chain", "vel_chain_testnet", "base",     "arc",     "arc_testnet", "base_sepolia",
    "ethereum",  "ethereum_sepolia",  "arbitrum", "optimism"};
constexpr std::array<std::string_view, 4> kTrustLevel = {"sandbox", "standard", "verified",
                                                         "enterprise"};

}  // namespace

std::string_view enum_text(OrderStatus value) noexcept { return pick(kOrderStatus, value); }
std::string_view enum_text(PaymentStatus value) noexcept { return pick(kPaymentStatus, value); }
std::string_view enum_text(FulfillmentStatus value) noexcept {
  return pick(kFulfillmentStatus, value);
}
std::string_view enum_text(CustomerStatus value) noexcept { return pick(kCustomerStatus, value); }
std::string_view enum_text(ReturnReason value) noexcept { return pick(kReturnReason, value); }
std::string_view enum_text(ReturnStatus value) noexcept { return pick(kReturnStatus, value); }
std::string_view enum_text(CartStatus value) noexcept { return pick(kCartStatus, value); }
std::string_view enum_text(InvoiceStatus value) noexcept { return pick(kInvoiceStatus, value); }
std::string_view enum_text(SubscriptionStatus value) noexcept {
  return pick(kSubscriptionStatus, value);
}
std::string_view enum_text(X402Asset value) noexcept { return pick(kX402Asset, value); }
std::string_view enum_text(X402Network value) noexcept { return pick(kX402Network, value); }
std::string_view enum_text(TrustLevel value) noexcept { return pick(kTrustLevel, value); }

}  // namespace velmora::events
