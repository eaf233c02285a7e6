// The in-memory store: appends into a reserved ring, queries that decode what they return.
#include "events/event_store.hpp"

#include <mutex>

namespace velmora::events {
namespace {

// Files each event under an entity kind and an id text, keeps it as JSON in a bounded ring, and
// turns the JSON back into events when a query asks. Appending works out the entity through the
// overloads below and builds the whole record first, then takes the lock exclusively to evict and
// insert. Both queries hold the lock shared, walk the ring from its oldest record and decode only
// the records that match. The ring, its start, its count and its byte total change together under
// that lock, while the sequence counter is atomic and stands outside it.
std::string id_text(const Uuid& id) { return id.to_string(); }
std::string id_text(std::int64_t id) { return std::to_string(id); }
std::string id_text(const std::string& id) { return id; }
std::string id_text(const Date& date) { return date.to_string(); }

// Overloads by record type pick the entity's kind and the field that names it.
using Entity = std::pair<std::string_view, std::string>;

// Catches a record type that has no overload below: the visit in `event_entity` then fails to
// compile, so a new event cannot be stored without an entity.
template <class R>
Entity entity_of(const R& e) = delete;

// `Kind` must be a string literal, because the pair keeps only a view of it. The field's type
// picks the `id_text` overload, so UUIDs, integers, strings and dates all end up as text.
#define VELMORA_ENTITY(Record, Kind, field) \
  Entity entity_of(const Record& e) { return {Kind, id_text(e.field)}; }

// The kind and field chosen here are the key that `events_for_entity` matches. Item events of an
// order are found under the order's id, and reservation events under the reservation's id rather
// than the item's. `LowStockAlert` shares the kind "inventory" but is keyed by `sku`, whereas the
// other inventory events use `item_id`.
VELMORA_ENTITY(OrderCreated, "order", order_id)
VELMORA_ENTITY(OrderStatusChanged, "order", order_id)
VELMORA_ENTITY(OrderPaymentStatusChanged, "order", order_id)
VELMORA_ENTITY(OrderFulfillmentStatusChanged, "order", order_id)
VELMORA_ENTITY(OrderCancelled, "order", order_id)
VELMORA_ENTITY(OrderItemAdded, "order", order_id)
VELMORA_ENTITY(OrderItemRemoved, "order", order_id)
VELMORA_ENTITY(InventoryItemCreated, "inventory", item_id)
VELMORA_ENTITY(InventoryAdjusted, "inventory", item_id)
VELMORA_ENTITY(InventoryReserved, "reservation", reservation_id)
VELMORA_ENTITY(InventoryReservationReleased, "reservation", reservation_id)
VELMORA_ENTITY(InventoryReservationConfirmed, "reservation", reservation_id)
VELMORA_ENTITY(LowStockAlert, "inventory", sku)
VELMORA_ENTITY(CustomerCreated, "customer", customer_id)
VELMORA_ENTITY(CustomerUpdated, "customer", customer_id)
VELMORA_ENTITY(CustomerStatusChanged, "customer", customer_id)
VELMORA_ENTITY(CustomerAddressAdded, "customer", customer_id)
VELMORA_ENTITY(ProductCreated, "product", product_id)
VELMORA_ENTITY(ProductUpdated, "product", product_id)
VELMORA_ENTITY(ProductStatusChanged, "product", product_id)
VELMORA_ENTITY(ProductVariantAdded, "variant", variant_id)
VELMORA_ENTITY(ProductVariantUpdated, "variant", variant_id)
VELMORA_ENTITY(CustomObjectTypeCreated, "custom_object_type", type_id)
VELMORA_ENTITY(CustomObjectTypeUpdated, "custom_object_type", type_id)
VELMORA_ENTITY(CustomObjectTypeDeleted, "custom_object_type", type_id)
VELMORA_ENTITY(CustomObjectCreated, "custom_object", object_id)
VELMORA_ENTITY(CustomObjectUpdated, "custom_object", object_id)
VELMORA_ENTITY(CustomObjectDeleted, "custom_object", object_id)
VELMORA_ENTITY(ReturnRequested, "return", return_id)
VELMORA_ENTITY(ReturnStatusChanged, "return", return_id)
VELMORA_ENTITY(ReturnApproved, "return", return_id)
VELMORA_ENTITY(ReturnRejected, "return", return_id)
VELMORA_ENTITY(ReturnCompleted, "return", return_id)
VELMORA_ENTITY(RefundIssued, "return", return_id)
VELMORA_ENTITY(CartCreated, "cart", cart_id)
VELMORA_ENTITY(CartItemAdded, "cart", cart_id)
VELMORA_ENTITY(CartStatusChanged, "cart", cart_id)
VELMORA_ENTITY(CartCheckoutCompleted, "cart", cart_id)
VELMORA_ENTITY(PaymentCreated, "payment", payment_id)
VELMORA_ENTITY(PaymentStatusChanged, "payment", payment_id)
VELMORA_ENTITY(PaymentCompleted, "payment", payment_id)
VELMORA_ENTITY(ShipmentCreated, "shipment", shipment_id)
VELMORA_ENTITY(ShipmentDelivered, "shipment", shipment_id)
VELMORA_ENTITY(InvoiceCreated, "invoice", invoice_id)
VELMORA_ENTITY(InvoiceStatusChanged, "invoice", invoice_id)
VELMORA_ENTITY(SubscriptionCreated, "subscription", subscription_id)
VELMORA_ENTITY(SubscriptionStatusChanged, "subscription", subscription_id)
VELMORA_ENTITY(SubscriptionRenewed, "subscription", subscription_id)
VELMORA_ENTITY(SubscriptionCancelled, "subscription", subscription_id)
VELMORA_ENTITY(GiftCardCreated, "gift_card", gift_card_id)
VELMORA_ENTITY(GiftCardRedeemed, "gift_card", gift_card_id)
VELMORA_ENTITY(StoreCreditIssued, "store_credit", store_credit_id)
VELMORA_ENTITY(StoreCreditApplied, "store_credit", store_credit_id)
VELMORA_ENTITY(LoyaltyPointsEarned, "loyalty", program_id)
VELMORA_ENTITY(LoyaltyPointsRedeemed, "loyalty", program_id)
VELMORA_ENTITY(X402IntentCreated, "x402_intent", intent_id)
VELMORA_ENTITY(X402IntentSigned, "x402_intent", intent_id)
VELMORA_ENTITY(X402IntentSequenced, "x402_intent", intent_id)
VELMORA_ENTITY(X402IntentSettled, "x402_intent", intent_id)
VELMORA_ENTITY(X402IntentFailed, "x402_intent", intent_id)
VELMORA_ENTITY(X402IntentExpired, "x402_intent", intent_id)
VELMORA_ENTITY(AgentCardCreated, "agent_card", agent_id)
VELMORA_ENTITY(AgentCardVerified, "agent_card", agent_id)
VELMORA_ENTITY(AgentCardSuspended, "agent_card", agent_id)
VELMORA_ENTITY(AgentCardReactivated, "agent_card", agent_id)
VELMORA_ENTITY(A2AQuoteRequested, "a2a_quote", quote_id)
VELMORA_ENTITY(A2AQuoteAccepted, "a2a_quote", quote_id)
VELMORA_ENTITY(A2AQuoteRejected, "a2a_quote", quote_id)
VELMORA_ENTITY(A2APurchaseInitiated, "a2a_purchase", purchase_id)
VELMORA_ENTITY(A2APurchasePaid, "a2a_purchase", purchase_id)
VELMORA_ENTITY(A2ADeliveryConfirmed, "a2a_purchase", purchase_id)
VELMORA_ENTITY(FixedAssetPlacedInService, "fixed_asset", asset_id)
VELMORA_ENTITY(FixedAssetDisposed, "fixed_asset", asset_id)
VELMORA_ENTITY(FixedAssetWrittenOff, "fixed_asset", asset_id)
VELMORA_ENTITY(DepreciationPosted, "fixed_asset", asset_id)
VELMORA_ENTITY(RevenueRecognized, "performance_obligation", obligation_id)
VELMORA_ENTITY(RevenueContractCompleted, "revenue_contract", contract_id)
VELMORA_ENTITY(CycleCountCompleted, "cycle_count", cycle_count_id)
VELMORA_ENTITY(ThreeWayMatchVarianceDetected, "bill", bill_id)
VELMORA_ENTITY(FxRevaluationPosted, "fx_revaluation", as_of_date)
VELMORA_ENTITY(MonthEndCloseCompleted, "gl_period", period_id)

#undef VELMORA_ENTITY

core::Result<CommerceEvent> decode_record(EventDecoder decoder, const StoredEvent& record) {
  // A null decoder is turned into the same kind of error that a decoder returns, so both cases
  // leave through the one check below.
  std::expected<CommerceEvent, std::string> decoded =
      decoder != nullptr ? decoder(record.data)
                         : std::expected<CommerceEvent, std::string>(
                               std::unexpect, "no event decoder is available");
  if (!decoded) {
    return std::unexpected(CommerceError::internal("Failed to deserialize event " +
                                                   record.id.to_string() + ": " + decoded.error()));
  }
  return std::move(*decoded);
}

}  // namespace

// The returned kind views a literal and outlives the event; the id is a string of its own.
std::pair<std::string_view, std::string> event_entity(const CommerceEvent& event) {
  return event.visit([](const auto& record) { return entity_of(record); });
}

// `ring_` is sized from `room_`, so `room_` must stay declared before it in the class: members are
// initialized in declaration order. With a capacity of 0, `capacity()` still reports 0 although
// one slot exists.
InMemoryEventStore::InMemoryEventStore(std::size_t capacity, EventDecoder decoder,
                                       std::size_t max_bytes)
    // A capacity of 0 still keeps the newest record: the oldest goes only when there is one.
    : capacity_(capacity),
      room_(capacity == 0 ? 1 : capacity),
      max_bytes_(max_bytes),
      decoder_(decoder),
      ring_(room_) {}

core::Result<std::uint64_t> InMemoryEventStore::append_event(const CommerceEvent& event) {
  auto [entity_type, entity_id] = event_entity(event);
  StoredEvent record;
  record.data.reserve(256);
  serialize_commerce_event(event, record.data);
  // `fetch_add` returns the value before the addition, so the first append gets 0 + 1 = 1.
  record.sequence = sequence_.fetch_add(1) + 1;
  record.id = Uuid::new_v4();
  record.event_type = std::string(event_type_name(event));
  record.entity_type = std::string(entity_type);
  record.entity_id = std::move(entity_id);
  record.timestamp = Timestamp::now();

  // Number and size are copied out now because the record is moved into the ring before they are
  // last used.
  const std::uint64_t sequence = record.sequence;
  const std::size_t size = record.data.size();

  // Only the ring update runs under the lock, and none of it can fail: the slots exist from
  // the start and records move without throwing. (So the lock is never left half-updated,
  // and there is no broken-lock state to report.) An evicted record is moved out of its slot
  // and destroyed, which frees its texts at once. Assigning an empty record instead would not:
  // a string assigned from an empty one keeps its buffer, so every slot evicted for the byte
  // bound would hold its largest text until the ring came round to it again, and the bound
  // would limit nothing.
  std::unique_lock lock(lock_);
  // With a bound of 100 bytes and records of 40 and 50 held, appending 30 evicts the 40 (90 + 30
  // is too much) and stops, since 50 + 30 fits. A text of 150 evicts everything, and the empty
  // ring ends the loop so that it is stored alone.
  while (count_ > 0 && (count_ == room_ || bytes_ + size > max_bytes_)) {
    // Subtracted before the move, after which the slot's text no longer has its old size.
    bytes_ -= ring_[oldest_].data.size();
    { StoredEvent evicted = std::move(ring_[oldest_]); }
    oldest_ = (oldest_ + 1) % room_;
    --count_;
  }
  // The loop has left at least one slot free, and this is the first one after the newest record:
  // with 4 slots, `oldest_` 3 and `count_` 2, it is slot 1.
  ring_[(oldest_ + count_) % room_] = std::move(record);
  ++count_;
  bytes_ += size;
  return sequence;
}

std::size_t InMemoryEventStore::size() const {
  std::shared_lock lock(lock_);
  return count_;
}

std::size_t InMemoryEventStore::bytes() const {
  std::shared_lock lock(lock_);
  return bytes_;
}

// Takes no lock itself: the caller must hold `lock_` for the whole walk, including the calls to
// `take`.
template <class F>
void InMemoryEventStore::walk(F&& take) const {
  // With 4 slots, `oldest_` 2 and `count_` 3, the slots visited are 2, 3 and 0.
  for (std::size_t i = 0; i < count_; ++i) {
    if (!take(ring_[(oldest_ + i) % room_])) return;
  }
}

// The decoder runs while the lock is held shared, so appends wait for the query, and a decoder
// must not append to this same store. If events after `after_sequence` were already evicted, the
// result starts at what is left, without an error.
core::Result<std::vector<std::pair<std::uint64_t, CommerceEvent>>> InMemoryEventStore::events_after(
    std::uint64_t after_sequence, std::uint32_t limit) {
  std::vector<std::pair<std::uint64_t, CommerceEvent>> found;
  std::shared_lock lock(lock_);
  // Needed because the walk adds an event before it compares the count with the limit, so a limit
  // of 0 would still return one.
  if (limit == 0) return found;
  // The callback can only say whether to go on, so a decoding error leaves the walk through this
  // variable.
  std::optional<CommerceError> failure;
  walk([&](const StoredEvent& record) {
    // Skipped before decoding, so an unreadable record that the caller is already past does not
    // fail the query.
    if (record.sequence <= after_sequence) return true;
    auto event = decode_record(decoder_, record);
    if (!event) {
      failure = std::move(event.error());
      return false;
    }
    found.emplace_back(record.sequence, std::move(*event));
    return found.size() < limit;
  });
  // One unreadable record fails the whole query, and the events decoded before it are discarded.
  if (failure) return std::unexpected(std::move(*failure));
  return found;
}

// There is no index: every call scans the records held, with no limit on the matches. An unknown
// kind or id gives an empty list, not an error.
core::Result<std::vector<CommerceEvent>> InMemoryEventStore::events_for_entity(
    std::string_view entity_type, std::string_view entity_id) {
  std::vector<CommerceEvent> found;
  std::shared_lock lock(lock_);
  std::optional<CommerceError> failure;
  walk([&](const StoredEvent& record) {
    // The empty checks come first because the comparisons dereference both optionals. Records of
    // other entities are passed over undecoded and cannot fail this query.
    if (!record.entity_type || !record.entity_id || *record.entity_type != entity_type ||
        *record.entity_id != entity_id) {
      return true;
    }
    auto event = decode_record(decoder_, record);
    if (!event) {
      failure = std::move(event.error());
      return false;
    }
    found.push_back(std::move(*event));
    return true;
  });
  if (failure) return std::unexpected(std::move(*failure));
  return found;
}

// Reads the counter rather than the ring, so it needs no lock and evictions do not change it.
core::Result<std::uint64_t> InMemoryEventStore::latest_sequence() { return sequence_.load(); }

}  // namespace velmora::events
