// `CommerceEvent`, the record of one business state change: its 81 variants with their fields,
// their two names (the event type name and the JSON tag), the compact JSON writer, and
// `emit_event`, the one call through which a domain publishes an event. Not the hub itself
// (events/event_hub.hpp) and not the reading of events back from JSON.
//
// A domain builds the variant with every field filled and hands it over:
//
//   events::emit_event(facade.events(), events::CustomerCreated{
//       .customer_id = customer.id, .email = customer.email, .timestamp = customer.created_at});
//
// Every variant ends with `timestamp`; the declared order of the fields is the order of the
// members in the JSON form.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "events/event_enums.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::events {

using core::Date;
using core::Timestamp;
using core::Uuid;
using primitives::CurrencyCode;
using primitives::Decimal;

// The 81 variants in their fixed order; a variant's position is its index (0 to 80). The
// list drives the kind enumeration, the storage of `CommerceEvent` and `visit`.
#define VELMORA_COMMERCE_EVENT_RECORDS(X) \
  X(OrderCreated) X(OrderStatusChanged) X(OrderPaymentStatusChanged) \
  X(OrderFulfillmentStatusChanged) X(OrderCancelled) X(OrderItemAdded) \
  X(OrderItemRemoved) X(InventoryItemCreated) X(InventoryAdjusted) \
  X(InventoryReserved) X(InventoryReservationReleased) X(InventoryReservationConfirmed) \
  X(LowStockAlert) X(CustomerCreated) X(CustomerUpdated) \
  X(CustomerStatusChanged) X(CustomerAddressAdded) X(ProductCreated) \
  X(ProductUpdated) X(ProductStatusChanged) X(ProductVariantAdded) \
  X(ProductVariantUpdated) X(CustomObjectTypeCreated) X(CustomObjectTypeUpdated) \
  X(CustomObjectTypeDeleted) X(CustomObjectCreated) X(CustomObjectUpdated) \
  X(CustomObjectDeleted) X(ReturnRequested) X(ReturnStatusChanged) \
  X(ReturnApproved) X(ReturnRejected) X(ReturnCompleted) \
  X(RefundIssued) X(CartCreated) X(CartItemAdded) \
  X(CartStatusChanged) X(CartCheckoutCompleted) X(PaymentCreated) \
  X(PaymentStatusChanged) X(PaymentCompleted) X(ShipmentCreated) \
  X(ShipmentDelivered) X(InvoiceCreated) X(InvoiceStatusChanged) \
  X(SubscriptionCreated) X(SubscriptionStatusChanged) X(SubscriptionRenewed) \
  X(SubscriptionCancelled) X(GiftCardCreated) X(GiftCardRedeemed) \
  X(StoreCreditIssued) X(StoreCreditApplied) X(LoyaltyPointsEarned) \
  X(LoyaltyPointsRedeemed) X(X402IntentCreated) X(X402IntentSigned) \
  X(X402IntentSequenced) X(X402IntentSettled) X(X402IntentFailed) \
  X(X402IntentExpired) X(AgentCardCreated) X(AgentCardVerified) \
  X(AgentCardSuspended) X(AgentCardReactivated) X(A2AQuoteRequested) \
  X(A2AQuoteAccepted) X(A2AQuoteRejected) X(A2APurchaseInitiated) \
  X(A2APurchasePaid) X(A2ADeliveryConfirmed) X(FixedAssetPlacedInService) \
  X(FixedAssetDisposed) X(FixedAssetWrittenOff) X(DepreciationPosted) \
  X(RevenueRecognized) X(RevenueContractCompleted) X(CycleCountCompleted) \
  X(ThreeWayMatchVarianceDetected) X(FxRevaluationPosted) X(MonthEndCloseCompleted)

enum class EventKind : std::uint8_t {
#define VELMORA_EVENT_KIND(Name) Name,
  VELMORA_COMMERCE_EVENT_RECORDS(VELMORA_EVENT_KIND)
#undef VELMORA_EVENT_KIND
};
inline constexpr std::size_t kEventKindCount = 81;

// The event type name ("order_created", "a2a_quote_requested"): what webhook subscriptions
// match, the store keeps and webhook requests carry. Static text.
std::string_view event_type_name(EventKind kind) noexcept;
// The JSON tag, the value of "type" in the JSON form: the variant name in snake case. The same
// as the type name except for the six agent-to-agent variants ("a2_a_quote_requested").
std::string_view event_json_tag(EventKind kind) noexcept;

#define VELMORA_EVENT_RECORD(Name)                          \
  static constexpr EventKind kind = EventKind::Name;        \
  friend bool operator==(const Name&, const Name&) = default

// ---- Orders -------------------------------------------------------------------------------

struct OrderCreated {
  Uuid order_id;
  Uuid customer_id;
  Decimal total_amount;
  std::uint64_t item_count = 0;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(OrderCreated);
};

struct OrderStatusChanged {
  Uuid order_id;
  OrderStatus from_status{};
  OrderStatus to_status{};
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(OrderStatusChanged);
};

struct OrderPaymentStatusChanged {
  Uuid order_id;
  PaymentStatus from_status{};
  PaymentStatus to_status{};
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(OrderPaymentStatusChanged);
};

struct OrderFulfillmentStatusChanged {
  Uuid order_id;
  FulfillmentStatus from_status{};
  FulfillmentStatus to_status{};
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(OrderFulfillmentStatusChanged);
};

struct OrderCancelled {
  Uuid order_id;
  std::optional<std::string> reason;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(OrderCancelled);
};

struct OrderItemAdded {
  Uuid order_id;
  Uuid item_id;
  std::string sku;
  std::int32_t quantity = 0;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(OrderItemAdded);
};

struct OrderItemRemoved {
  Uuid order_id;
  Uuid item_id;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(OrderItemRemoved);
};

// ---- Inventory ----------------------------------------------------------------------------

// Inventory items have integer ids, unlike order items.
struct InventoryItemCreated {
  std::int64_t item_id = 0;
  std::string sku;
  std::string name;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(InventoryItemCreated);
};

struct InventoryAdjusted {
  std::int64_t item_id = 0;
  std::string sku;
  std::int32_t location_id = 0;
  Decimal quantity_change;
  Decimal new_quantity;
  std::string reason;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(InventoryAdjusted);
};

struct InventoryReserved {
  Uuid reservation_id;
  std::string sku;
  Decimal quantity;
  std::string reference_type;
  std::string reference_id;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(InventoryReserved);
};

struct InventoryReservationReleased {
  Uuid reservation_id;
  std::string sku;
  Decimal quantity;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(InventoryReservationReleased);
};

struct InventoryReservationConfirmed {
  Uuid reservation_id;
  std::string sku;
  Decimal quantity;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(InventoryReservationConfirmed);
};

struct LowStockAlert {
  std::string sku;
  std::int32_t location_id = 0;
  Decimal current_quantity;
  Decimal reorder_point;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(LowStockAlert);
};

// ---- Customers and products ---------------------------------------------------------------

struct CustomerCreated {
  Uuid customer_id;
  std::string email;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(CustomerCreated);
};

struct CustomerUpdated {
  Uuid customer_id;
  std::vector<std::string> fields_changed;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(CustomerUpdated);
};

struct CustomerStatusChanged {
  Uuid customer_id;
  CustomerStatus from_status{};
  CustomerStatus to_status{};
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(CustomerStatusChanged);
};

struct CustomerAddressAdded {
  Uuid customer_id;
  Uuid address_id;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(CustomerAddressAdded);
};

struct ProductCreated {
  Uuid product_id;
  std::string name;
  std::string slug;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(ProductCreated);
};

struct ProductUpdated {
  Uuid product_id;
  std::vector<std::string> fields_changed;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(ProductUpdated);
};

// Product statuses travel as free text, not as an enumeration.
struct ProductStatusChanged {
  Uuid product_id;
  std::string from_status;
  std::string to_status;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(ProductStatusChanged);
};

struct ProductVariantAdded {
  Uuid product_id;
  Uuid variant_id;
  std::string sku;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(ProductVariantAdded);
};

struct ProductVariantUpdated {
  Uuid variant_id;
  std::string sku;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(ProductVariantUpdated);
};

// ---- Custom objects -----------------------------------------------------------------------

struct CustomObjectTypeCreated {
  Uuid type_id;
  std::string handle;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(CustomObjectTypeCreated);
};

struct CustomObjectTypeUpdated {
  Uuid type_id;
  std::string handle;
  std::vector<std::string> fields_changed;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(CustomObjectTypeUpdated);
};

struct CustomObjectTypeDeleted {
  Uuid type_id;
  std::string handle;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(CustomObjectTypeDeleted);
};

struct CustomObjectCreated {
  Uuid object_id;
  std::string type_handle;
  std::optional<std::string> owner_type;
  std::optional<std::string> owner_id;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(CustomObjectCreated);
};

struct CustomObjectUpdated {
  Uuid object_id;
  std::string type_handle;
  std::vector<std::string> fields_changed;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(CustomObjectUpdated);
};

struct CustomObjectDeleted {
  Uuid object_id;
  std::string type_handle;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(CustomObjectDeleted);
};

// ---- Returns ------------------------------------------------------------------------------

struct ReturnRequested {
  Uuid return_id;
  Uuid order_id;
  Uuid customer_id;
  ReturnReason reason{};
  std::uint64_t item_count = 0;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(ReturnRequested);
};

struct ReturnStatusChanged {
  Uuid return_id;
  ReturnStatus from_status{};
  ReturnStatus to_status{};
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(ReturnStatusChanged);
};

struct ReturnApproved {
  Uuid return_id;
  Uuid order_id;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(ReturnApproved);
};

struct ReturnRejected {
  Uuid return_id;
  Uuid order_id;
  std::string reason;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(ReturnRejected);
};

struct ReturnCompleted {
  Uuid return_id;
  Uuid order_id;
  Decimal refund_amount;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(ReturnCompleted);
};

struct RefundIssued {
  Uuid return_id;
  Uuid order_id;
  Decimal amount;
  std::string method;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(RefundIssued);
};

// ---- Carts --------------------------------------------------------------------------------

struct CartCreated {
  Uuid cart_id;
  std::optional<Uuid> customer_id;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(CartCreated);
};

struct CartItemAdded {
  Uuid cart_id;
  Uuid product_id;
  std::string sku;
  std::int32_t quantity = 0;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(CartItemAdded);
};

struct CartStatusChanged {
  Uuid cart_id;
  CartStatus from_status{};
  CartStatus to_status{};
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(CartStatusChanged);
};

struct CartCheckoutCompleted {
  Uuid cart_id;
  Uuid order_id;
  Decimal total_amount;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(CartCheckoutCompleted);
};

// ---- Payments, shipments, invoices --------------------------------------------------------

struct PaymentCreated {
  Uuid payment_id;
  Uuid order_id;
  Decimal amount;
  CurrencyCode currency;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(PaymentCreated);
};

struct PaymentStatusChanged {
  Uuid payment_id;
  PaymentStatus from_status{};
  PaymentStatus to_status{};
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(PaymentStatusChanged);
};

struct PaymentCompleted {
  Uuid payment_id;
  Uuid order_id;
  Decimal amount;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(PaymentCompleted);
};

struct ShipmentCreated {
  Uuid shipment_id;
  Uuid order_id;
  std::string carrier;
  std::optional<std::string> tracking_number;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(ShipmentCreated);
};

struct ShipmentDelivered {
  Uuid shipment_id;
  Uuid order_id;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(ShipmentDelivered);
};

struct InvoiceCreated {
  Uuid invoice_id;
  Uuid customer_id;
  Decimal total_amount;
  CurrencyCode currency;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(InvoiceCreated);
};

struct InvoiceStatusChanged {
  Uuid invoice_id;
  InvoiceStatus from_status{};
  InvoiceStatus to_status{};
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(InvoiceStatusChanged);
};

// ---- Subscriptions ------------------------------------------------------------------------

struct SubscriptionCreated {
  Uuid subscription_id;
  Uuid customer_id;
  std::string plan_name;
  Decimal price;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(SubscriptionCreated);
};

struct SubscriptionStatusChanged {
  Uuid subscription_id;
  SubscriptionStatus from_status{};
  SubscriptionStatus to_status{};
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(SubscriptionStatusChanged);
};

struct SubscriptionRenewed {
  Uuid subscription_id;
  Decimal billing_amount;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(SubscriptionRenewed);
};

struct SubscriptionCancelled {
  Uuid subscription_id;
  std::optional<std::string> reason;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(SubscriptionCancelled);
};

// ---- Gift cards, store credit, loyalty ----------------------------------------------------

struct GiftCardCreated {
  Uuid gift_card_id;
  Decimal initial_balance;
  CurrencyCode currency;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(GiftCardCreated);
};

struct GiftCardRedeemed {
  Uuid gift_card_id;
  Decimal amount;
  std::optional<Uuid> order_id;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(GiftCardRedeemed);
};

struct StoreCreditIssued {
  Uuid store_credit_id;
  Uuid customer_id;
  Decimal amount;
  std::string reason;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(StoreCreditIssued);
};

struct StoreCreditApplied {
  Uuid store_credit_id;
  Uuid order_id;
  Decimal amount;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(StoreCreditApplied);
};

struct LoyaltyPointsEarned {
  Uuid program_id;
  Uuid customer_id;
  std::int64_t points = 0;
  std::string source;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(LoyaltyPointsEarned);
};

struct LoyaltyPointsRedeemed {
  Uuid program_id;
  Uuid customer_id;
  std::int64_t points = 0;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(LoyaltyPointsRedeemed);
};

// ---- x402 payment intents -----------------------------------------------------------------

struct X402IntentCreated {
  Uuid intent_id;
  std::optional<Uuid> cart_id;
  std::string payer_address;
  std::string payee_address;
  std::uint64_t amount = 0;
  X402Asset asset{};
  X402Network network{};
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(X402IntentCreated);
};

struct X402IntentSigned {
  Uuid intent_id;
  std::string signing_hash;
  std::string payer_public_key;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(X402IntentSigned);
};

struct X402IntentSequenced {
  Uuid intent_id;
  std::uint64_t sequence_number = 0;
  Uuid batch_id;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(X402IntentSequenced);
};

struct X402IntentSettled {
  Uuid intent_id;
  std::string tx_hash;
  std::uint64_t block_number = 0;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(X402IntentSettled);
};

struct X402IntentFailed {
  Uuid intent_id;
  std::string reason;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(X402IntentFailed);
};

struct X402IntentExpired {
  Uuid intent_id;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(X402IntentExpired);
};

// ---- Agent cards and agent-to-agent trade -------------------------------------------------

struct AgentCardCreated {
  Uuid agent_id;
  std::string name;
  std::string wallet_address;
  TrustLevel trust_level{};
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(AgentCardCreated);
};

struct AgentCardVerified {
  Uuid agent_id;
  TrustLevel trust_level{};
  std::string verification_method;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(AgentCardVerified);
};

struct AgentCardSuspended {
  Uuid agent_id;
  std::string reason;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(AgentCardSuspended);
};

struct AgentCardReactivated {
  Uuid agent_id;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(AgentCardReactivated);
};

struct A2AQuoteRequested {
  Uuid quote_id;
  Uuid buyer_agent_id;
  Uuid seller_agent_id;
  Decimal total;
  std::uint64_t item_count = 0;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(A2AQuoteRequested);
};

struct A2AQuoteAccepted {
  Uuid quote_id;
  Uuid buyer_agent_id;
  Uuid seller_agent_id;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(A2AQuoteAccepted);
};

struct A2AQuoteRejected {
  Uuid quote_id;
  Uuid buyer_agent_id;
  std::optional<std::string> reason;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(A2AQuoteRejected);
};

struct A2APurchaseInitiated {
  Uuid purchase_id;
  std::optional<Uuid> quote_id;
  Uuid buyer_agent_id;
  Uuid seller_agent_id;
  Uuid payment_intent_id;
  Decimal total;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(A2APurchaseInitiated);
};

struct A2APurchasePaid {
  Uuid purchase_id;
  Uuid payment_intent_id;
  std::string tx_hash;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(A2APurchasePaid);
};

struct A2ADeliveryConfirmed {
  Uuid purchase_id;
  std::optional<Uuid> order_id;
  Uuid buyer_agent_id;
  Uuid seller_agent_id;
  std::optional<std::uint8_t> rating;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(A2ADeliveryConfirmed);
};

// ---- Fixed assets and revenue recognition -------------------------------------------------

struct FixedAssetPlacedInService {
  Uuid asset_id;
  std::string asset_number;
  Date in_service_date;
  Decimal acquisition_cost;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(FixedAssetPlacedInService);
};

struct FixedAssetDisposed {
  Uuid asset_id;
  std::string asset_number;
  Date disposal_date;
  Decimal proceeds;
  Decimal gain_loss;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(FixedAssetDisposed);
};

struct FixedAssetWrittenOff {
  Uuid asset_id;
  std::string asset_number;
  Date write_off_date;
  Decimal loss;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(FixedAssetWrittenOff);
};

struct DepreciationPosted {
  Uuid asset_id;
  std::string asset_number;
  std::uint32_t periods = 0;
  Decimal amount;
  Decimal accumulated_depreciation;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(DepreciationPosted);
};

struct RevenueRecognized {
  Uuid obligation_id;
  Decimal amount;
  Decimal total_recognized;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(RevenueRecognized);
};

struct RevenueContractCompleted {
  Uuid contract_id;
  std::string contract_number;
  Decimal transaction_price;
  CurrencyCode currency;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(RevenueContractCompleted);
};

// ---- Warehouses, payables, ledger ---------------------------------------------------------

struct CycleCountCompleted {
  Uuid cycle_count_id;
  std::int32_t warehouse_id = 0;
  std::uint64_t line_count = 0;
  std::uint64_t variance_line_count = 0;
  Decimal total_variance;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(CycleCountCompleted);
};

struct ThreeWayMatchVarianceDetected {
  Uuid bill_id;
  Uuid purchase_order_id;
  std::uint64_t variance_line_count = 0;
  Decimal tolerance_percent;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(ThreeWayMatchVarianceDetected);
};

struct FxRevaluationPosted {
  Date as_of_date;
  CurrencyCode base_currency;
  Decimal total_unrealized_gain_loss;
  std::optional<Uuid> journal_entry_id;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(FxRevaluationPosted);
};

struct MonthEndCloseCompleted {
  Uuid period_id;
  std::string period_name;
  Decimal depreciation_total;
  Decimal revenue_recognized_total;
  Decimal fx_unrealized_gain_loss;
  std::optional<Uuid> closing_entry_id;
  Timestamp timestamp;
  VELMORA_EVENT_RECORD(MonthEndCloseCompleted);
};

#undef VELMORA_EVENT_RECORD

// ---- The event ----------------------------------------------------------------------------

namespace detail {

template <EventKind K>
struct RecordOf;
#define VELMORA_EVENT_RECORD_OF(Name) \
  template <>                         \
  struct RecordOf<EventKind::Name> {  \
    using type = Name;                \
  };
VELMORA_COMMERCE_EVENT_RECORDS(VELMORA_EVENT_RECORD_OF)
#undef VELMORA_EVENT_RECORD_OF

template <class R>
concept EventRecord = requires {
  { R::kind } -> std::convertible_to<EventKind>;
} && std::is_same_v<typename RecordOf<R::kind>::type, R>;

constexpr std::size_t max_of(std::initializer_list<std::size_t> values) {
  std::size_t m = 0;
  for (std::size_t v : values) m = v > m ? v : m;
  return m;
}
#define VELMORA_EVENT_SIZE(Name) sizeof(Name),
#define VELMORA_EVENT_ALIGN(Name) alignof(Name),
inline constexpr std::size_t kEventSize =
    max_of({VELMORA_COMMERCE_EVENT_RECORDS(VELMORA_EVENT_SIZE)});
inline constexpr std::size_t kEventAlign =
    max_of({VELMORA_COMMERCE_EVENT_RECORDS(VELMORA_EVENT_ALIGN)});
#undef VELMORA_EVENT_SIZE
#undef VELMORA_EVENT_ALIGN

}  // namespace detail

// One of the 81 records above. An immutable value: built complete, then read, copied,
// serialised and dropped; it owns all its texts and lists. It is a tagged union of its own
// rather than a std::variant, whose 81 alternatives cost seconds of compile time in every
// file that copies one.
class CommerceEvent {
 public:
  // Implicit on purpose: a record is an event, so `emit_event(hub, OrderCreated{...})` reads as
  // it should.
  template <detail::EventRecord Record>
  CommerceEvent(Record record) noexcept : kind_(Record::kind) {
    static_assert(std::is_nothrow_move_constructible_v<Record>);
    ::new (static_cast<void*>(storage_)) Record(std::move(record));
  }

  CommerceEvent(const CommerceEvent& other);
  CommerceEvent(CommerceEvent&& other) noexcept;
  CommerceEvent& operator=(const CommerceEvent& other);
  CommerceEvent& operator=(CommerceEvent&& other) noexcept;
  ~CommerceEvent();

  EventKind kind() const noexcept { return kind_; }

  // The record when the event is of that variant, else null.
  template <detail::EventRecord Record>
  const Record* get_if() const noexcept {
    return kind_ == Record::kind ? std::launder(reinterpret_cast<const Record*>(storage_))
                                 : nullptr;
  }

  // Calls `f` with the record (as const&) and returns what it returns; every record type must
  // give the same return type.
  template <class F>
  decltype(auto) visit(F&& f) const {
    switch (kind_) {
#define VELMORA_EVENT_VISIT_CASE(Name) \
  case EventKind::Name:                \
    return std::forward<F>(f)(*std::launder(reinterpret_cast<const Name*>(storage_)));
      VELMORA_COMMERCE_EVENT_RECORDS(VELMORA_EVENT_VISIT_CASE)
#undef VELMORA_EVENT_VISIT_CASE
    }
    __builtin_unreachable();
  }

  // The `timestamp` field, which every variant has.
  const Timestamp& timestamp() const noexcept;

  // Same variant and equal fields.
  friend bool operator==(const CommerceEvent& a, const CommerceEvent& b);

 private:
  alignas(detail::kEventAlign) unsigned char storage_[detail::kEventSize];
  EventKind kind_;
};

inline std::string_view event_type_name(const CommerceEvent& event) noexcept {
  return event_type_name(event.kind());
}
inline std::string_view event_json_tag(const CommerceEvent& event) noexcept {
  return event_json_tag(event.kind());
}

// Appends the event's compact JSON object to `out`: "type" with the JSON tag, then every field
// in declared order, `timestamp` last. Appending to a string cannot fail short of running out
// of memory, which ends the process as every allocation failure does, so there is no error to
// return. Deterministic: the same event always gives the same bytes.
void serialize_commerce_event(const CommerceEvent& event, std::string& out);
std::string commerce_event_json(const CommerceEvent& event);

// ---- Publishing ---------------------------------------------------------------------------

class EventHub;  // events/event_hub.hpp

// Publishes one event: appends it to the hub's store, sends it on the bus and hands it to the
// webhook deliveries whose subscriptions match. Never fails and never waits for the network;
// whatever goes wrong on the way is dropped, so the business operation that published stays
// done. Callers hold the Commerce state lock, so publications run one at a time.
void emit_event(EventHub& hub, CommerceEvent event);

}  // namespace velmora::events
