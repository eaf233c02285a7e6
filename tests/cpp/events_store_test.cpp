// Tests of the in-memory event store: sequence numbers, eviction of the oldest record, the
// entity kind and id of each event, the two queries and their decoding failures. The decoder
// is a seam here: a lookup of the texts this test encoded, so that what comes back is exactly
// what the store kept.
#include "events/event_store.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace velmora::events {
namespace {

// The three helpers below dereference their results unchecked, so they are meant for literals
// known to be valid.
Uuid id(std::string_view text) { return *Uuid::parse(text); }
Decimal dec(std::string_view text) { return *Decimal::parse(text); }
// Offsets count from 2024-05-01T12:00:00Z. Small offsets keep the encoded timestamp at the same
// width, which the size tests below rely on.
Timestamp at(std::int64_t seconds) { return *Timestamp::from_unix(1714564800 + seconds); }

// Written in lower case, as to_string() gives it; the test of byte-wise comparison uses the
// upper-case form of this same id.
const Uuid kOrder = id("0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b");
const Uuid kOther = id("1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c");

// The texts the store may hand to the decoder, and what they stand for.
std::mutex g_known_lock;
// Returns the map without locking, so the caller must hold g_known_lock for as long as it uses the
// reference.
std::map<std::string, CommerceEvent>& known() {
  static std::map<std::string, CommerceEvent> texts;
  return texts;
}

// Files the event under its own encoded text and returns it, so a test can append it and compare
// with it later. Remembering an equal event again just replaces the entry, which lets tests
// rebuild an expected event by calling the same helper with the same arguments.
CommerceEvent remember(CommerceEvent event) {
  std::lock_guard lock(g_known_lock);
  known().insert_or_assign(commerce_event_json(event), event);
  return event;
}

// Matches the whole text byte for byte, so a store that changed even one character would get an
// error and not a similar event. The view is copied to a string because the map is keyed by
// strings.
std::expected<CommerceEvent, std::string> lookup_decoder(std::string_view json) {
  std::lock_guard lock(g_known_lock);
  const auto found = known().find(std::string(json));
  if (found == known().end()) return std::unexpected(std::string("unknown event text"));
  return found->second;
}

// The item number also sets the timestamp, so adjusted(5) gives the same event each time and a
// different one from adjusted(6).
CommerceEvent adjusted(std::int64_t item, std::string sku = "SKU-1") {
  return remember(InventoryAdjusted{.item_id = item,
                                    .sku = std::move(sku),
                                    .location_id = 1,
                                    .quantity_change = dec("-2"),
                                    .new_quantity = dec("8"),
                                    .reason = "sale",
                                    .timestamp = at(item)});
}

// Carries no item id, only the SKU, which is what the store has to use as its entity id.
CommerceEvent low_stock(std::string sku) {
  return remember(LowStockAlert{.sku = std::move(sku),
                                .location_id = 1,
                                .current_quantity = dec("1"),
                                .reorder_point = dec("5"),
                                .timestamp = at(0)});
}

// Reduces a query result to its sequence numbers, so that order, gaps and count are checked in one
// comparison.
std::vector<std::uint64_t> sequences(
    const std::vector<std::pair<std::uint64_t, CommerceEvent>>& found) {
  std::vector<std::uint64_t> out;
  for (const auto& [sequence, event] : found) out.push_back(sequence);
  return out;
}

TEST(InMemoryEventStore, StartsEmpty) {
  InMemoryEventStore store(10'000, lookup_decoder);
  // 0 means that nothing was appended yet; it can't be mistaken for a record, because numbering
  // starts at 1.
  EXPECT_EQ(store.latest_sequence().value(), 0u);
  EXPECT_TRUE(store.events_after(0, 10).value().empty());
  EXPECT_TRUE(store.events_for_entity("inventory", "42").value().empty());
}

TEST(InMemoryEventStore, NumbersAppendsFromOneAndReturnsThemInOrder) {
  InMemoryEventStore store(10'000, lookup_decoder);
  const CommerceEvent first = adjusted(1);
  const CommerceEvent second = adjusted(2);
  EXPECT_EQ(store.append_event(first).value(), 1u);
  EXPECT_EQ(store.append_event(second).value(), 2u);
  EXPECT_EQ(store.latest_sequence().value(), 2u);

  const auto all = store.events_after(0, 10).value();
  ASSERT_EQ(sequences(all), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(all[0].second, first);
  EXPECT_EQ(all[1].second, second);
  // The starting point is exclusive: after 1 comes 2. Passing the last sequence already seen
  // therefore resumes without a repeat, and 0 starts from the beginning.
  EXPECT_EQ(sequences(store.events_after(1, 10).value()), (std::vector<std::uint64_t>{2}));
  // The limit keeps the oldest matches, not the newest, so a reader can page forward.
  EXPECT_EQ(sequences(store.events_after(0, 1).value()), (std::vector<std::uint64_t>{1}));
}

TEST(InMemoryEventStore, LimitZeroAndTheLatestSequenceGiveNothing) {
  InMemoryEventStore store(10'000, lookup_decoder);
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(store.append_event(adjusted(i)).has_value());
  EXPECT_TRUE(store.events_after(0, 0).value().empty());
  // The largest limit must not overflow when it is combined with a position, and being up to date
  // gives an empty list.
  EXPECT_TRUE(store.events_after(3, std::numeric_limits<std::uint32_t>::max()).value().empty());
  // A position beyond the latest record is no error either; it simply has nothing after it.
  EXPECT_TRUE(store.events_after(99, 10).value().empty());
}

TEST(InMemoryEventStore, KeepsTheLastTenThousandAndNeverRenumbers) {
  InMemoryEventStore store(10'000, lookup_decoder);
  // The last append exceeds the capacity by one and evicts record 1, yet still gets number 10,001:
  // sequences count appends, not records held.
  for (int i = 1; i <= 10'001; ++i) ASSERT_EQ(store.append_event(adjusted(i)).value(), std::uint64_t(i));
  EXPECT_EQ(store.latest_sequence().value(), 10'001u);

  const auto first = store.events_after(0, 1).value();
  // Asking from 0 starts at the oldest record still held, 2; the gap left by the eviction is not
  // reported as an error.
  ASSERT_EQ(sequences(first), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(first[0].second, adjusted(2));
  const auto all = store.events_after(0, std::numeric_limits<std::uint32_t>::max()).value();
  // The first and last sequences, 2 and 10,001, span exactly 10,000 records, so nothing but the
  // oldest was lost.
  ASSERT_EQ(all.size(), 10'000u);
  EXPECT_EQ(all.back().first, 10'001u);
  // An evicted record is gone from the entity query too, not just from the walk by sequence.
  EXPECT_TRUE(store.events_for_entity("inventory", "1").value().empty());
}

TEST(InMemoryEventStore, WalksAWrappedRingOldestFirst) {
  InMemoryEventStore store(3, lookup_decoder);
  // Seven appends into three slots wrap the ring twice and leave the start in the middle: 7 - 3 =
  // 4 records are dropped and 5, 6 and 7 remain.
  for (int i = 1; i <= 7; ++i) ASSERT_TRUE(store.append_event(adjusted(i)).has_value());
  const auto kept = store.events_after(0, 10).value();
  ASSERT_EQ(sequences(kept), (std::vector<std::uint64_t>{5, 6, 7}));
  EXPECT_EQ(kept[0].second, adjusted(5));
  EXPECT_EQ(kept[2].second, adjusted(7));
  // A start inside the wrapped ring must be found by sequence number and not by slot position.
  EXPECT_EQ(sequences(store.events_after(5, 10).value()), (std::vector<std::uint64_t>{6, 7}));
}

// An adjustment whose reason is `reason_bytes` long; its JSON form grows by as much.
CommerceEvent adjusted_because(std::int64_t item, std::size_t reason_bytes) {
  // The letter r needs no escape in JSON, so each byte of the reason adds exactly one byte to the
  // encoded text.
  return remember(InventoryAdjusted{.item_id = item,
                                    .sku = "SKU-1",
                                    .location_id = 1,
                                    .quantity_change = dec("-2"),
                                    .new_quantity = dec("8"),
                                    .reason = std::string(reason_bytes, 'r'),
                                    .timestamp = at(item)});
}

// Measures the encoded text, the same quantity that the store's bytes() adds up.
std::size_t encoded(const CommerceEvent& event) { return commerce_event_json(event).size(); }

// Starting from 0 with the largest limit returns every record still held. The query decodes them
// all, so it works only for events that went through remember().
std::vector<std::uint64_t> kept(InMemoryEventStore& store) {
  return sequences(store.events_after(0, std::numeric_limits<std::uint32_t>::max()).value());
}

TEST(InMemoryEventStore, EvictsTheOldestOnceTheEncodedSizeWouldPassItsBound) {
  // Items 1 to 9 have one digit and timestamps of equal width, so all of these records are `one`
  // bytes long and the bound can be given as a whole number of records.
  const std::size_t one = encoded(adjusted_because(1, 100));
  InMemoryEventStore store(10'000, lookup_decoder, 3 * one);
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(store.append_event(adjusted_because(i, 100)).has_value());
  // The fourth and fifth appends would each make 4 * one bytes, so each evicts one record first:
  // 1, then 2. Filling the bound exactly is allowed.
  EXPECT_EQ(kept(store), (std::vector<std::uint64_t>{3, 4, 5}));
  EXPECT_EQ(store.bytes(), 3 * one);

  // One record the size of two of the others makes room for itself by two evictions.
  const CommerceEvent wide = adjusted_because(6, 100 + one);
  // Checks the arithmetic before relying on it: lengthening the reason by `one` bytes doubles the
  // record.
  ASSERT_EQ(encoded(wide), 2 * one);
  ASSERT_EQ(store.append_event(wide).value(), 6u);
  // With 3, 4 and 5 held, the new record needs 2 * one of the 3 * one allowed. Evicting 3 leaves 2
  // * one, still too much, so 4 goes as well; 5 and 6 then fill the bound exactly.
  EXPECT_EQ(kept(store), (std::vector<std::uint64_t>{5, 6}));
  EXPECT_EQ(store.events_after(5, 10).value()[0].second, wide);
  EXPECT_EQ(store.bytes(), 3 * one);
  EXPECT_EQ(store.latest_sequence().value(), 6u);
}

TEST(InMemoryEventStore, ARecordLargerThanTheBoundIsKeptAloneUntilTheNextOne) {
  const std::size_t one = encoded(adjusted_because(1, 10));
  // Room for exactly one small record, so each append below has to evict whatever is there.
  InMemoryEventStore store(10'000, lookup_decoder, one);
  ASSERT_TRUE(store.append_event(adjusted_because(1, 10)).has_value());
  // This record alone is larger than the bound. Eviction stops once the store is empty, and the
  // record is accepted instead of refused, so bytes() may exceed the bound while it is the only
  // one.
  ASSERT_TRUE(store.append_event(adjusted_because(2, 10 * one)).has_value());
  EXPECT_EQ(kept(store), (std::vector<std::uint64_t>{2}));
  // The next append evicts the oversized record, and the store is back within its bound.
  ASSERT_TRUE(store.append_event(adjusted_because(3, 10)).has_value());
  EXPECT_EQ(kept(store), (std::vector<std::uint64_t>{3}));
  // The count must drop by the full size of the evicted record; any remainder would make later
  // appends evict too early.
  EXPECT_EQ(store.bytes(), one);
}

// The count bound and the size bound together: whichever is reached first evicts.
TEST(InMemoryEventStore, TheCountBoundStillHoldsUnderTheSizeBound) {
  // The size bound of 1 MiB is far above four small records, so only the count of 2 can cause
  // evictions here.
  InMemoryEventStore store(2, lookup_decoder, std::size_t{1} << 20);
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(store.append_event(adjusted_because(i, 10)).has_value());
  EXPECT_EQ(kept(store), (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(store.bytes(), 2 * encoded(adjusted_because(3, 10)));
}

// A hundred adjustments with a 1 MiB reason each once pinned 100 MiB; the default store keeps
// at most 64 MiB of them, the newest.
TEST(InMemoryEventStore, TheDefaultBoundKeepsSixtyFourMebibytes) {
  // Uses the default decoder and size bound. The events skip remember(), which would keep a copy
  // of each large text in the map, and the test makes no query that would need to decode them.
  InMemoryEventStore store(10'000);
  const std::size_t reason = std::size_t{1} << 20;
  for (int i = 1; i <= 100; ++i) {
    InventoryAdjusted big{.item_id = i,
                          .sku = "SKU-1",
                          .location_id = 1,
                          .quantity_change = dec("-2"),
                          .new_quantity = dec("8"),
                          .reason = std::string(reason, 'r'),
                          .timestamp = at(i)};
    ASSERT_EQ(store.append_event(big).value(), std::uint64_t(i));
  }
  // The two limits together show that eviction is neither late nor excessive: the total stays
  // within the bound, but less than two reasons' worth of space is left unused.
  EXPECT_LE(store.bytes(), InMemoryEventStore::kDefaultMaxBytes);
  EXPECT_GT(store.bytes(), InMemoryEventStore::kDefaultMaxBytes - 2 * reason);
  // 64 reasons alone would fill the 64 MiB exactly, and the other fields of each record push that
  // over the bound, so 63 fit.
  EXPECT_EQ(store.size(), 63u);  // a record is a little over 1 MiB
  // All 100 appends were numbered, including the 37 records evicted since.
  EXPECT_EQ(store.latest_sequence().value(), 100u);
}

TEST(InMemoryEventStore, FindsAnItemsAdjustmentsButNotItsLowStockAlerts) {
  InMemoryEventStore store(10'000, lookup_decoder);
  // Both kinds are "inventory", but an adjustment is keyed by the item id and an alert by
  // the SKU text.
  const CommerceEvent first = adjusted(42, "SKU-1");
  const CommerceEvent alert = low_stock("SKU-1");
  const CommerceEvent second = adjusted(42, "SKU-1");
  const CommerceEvent other = adjusted(7, "SKU-7");
  for (const auto& e : {first, alert, second, other}) ASSERT_TRUE(store.append_event(e).has_value());

  // The alert has the same SKU as these adjustments and lies between them, yet it is skipped
  // because its entity id is "SKU-1" and not "42".
  EXPECT_EQ(store.events_for_entity("inventory", "42").value(),
            (std::vector<CommerceEvent>{first, second}));
  EXPECT_EQ(store.events_for_entity("inventory", "SKU-1").value(),
            (std::vector<CommerceEvent>{alert}));
  // The entity kind is compared exactly, including case, and an unknown pair gives an empty list,
  // not an error.
  EXPECT_TRUE(store.events_for_entity("Inventory", "42").value().empty());
  EXPECT_TRUE(store.events_for_entity("reservation", "42").value().empty());
}

TEST(InMemoryEventStore, ComparesIdsByteForByte) {
  InMemoryEventStore store(10'000, lookup_decoder);
  const CommerceEvent created =
      remember(OrderCreated{.order_id = kOrder,
                            .customer_id = kOther,
                            .total_amount = dec("10.50"),
                            .item_count = 1,
                            .timestamp = at(0)});
  ASSERT_TRUE(store.append_event(created).has_value());
  EXPECT_EQ(store.events_for_entity("order", kOrder.to_string()).value(),
            (std::vector<CommerceEvent>{created}));
  // The same id in upper case finds nothing: the query compares texts and doesn't parse them as
  // UUIDs. Callers must pass the lower-case form that to_string() gives.
  EXPECT_TRUE(store.events_for_entity("order", "0B6E4C1E-8F3A-4D2B-9C7E-5A1F2E3D4C5B").value().empty());
}

TEST(InMemoryEventStore, AQueryThatReachesAnUndecodableRecordFailsNamingIt) {
  InMemoryEventStore store(10'000, lookup_decoder);
  ASSERT_TRUE(store.append_event(adjusted(1)).has_value());
  // Encoded but never remembered: the decoder does not know this text.
  const CommerceEvent stranger = InventoryAdjusted{.item_id = 2,
                                                   .sku = "unknown",
                                                   .location_id = 1,
                                                   .quantity_change = dec("1"),
                                                   .new_quantity = dec("1"),
                                                   .reason = "x",
                                                   .timestamp = at(2)};
  // Appending succeeds because it only encodes; a record that can't be decoded shows up when a
  // query reaches it.
  ASSERT_TRUE(store.append_event(stranger).has_value());
  ASSERT_TRUE(store.append_event(adjusted(3)).has_value());

  // The id in the message belongs to the stored record and is random, so only its form is checked:
  // version 4, with the variant digit 8, 9, a or b. The decoder's own text follows the colon.
  const std::regex expected(
      "Internal error: Failed to deserialize event "
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}: unknown event text");
  const auto after = store.events_after(0, 10);
  // The whole query fails, although record 1 before it decodes well; no partial result is
  // returned.
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(std::regex_match(after.error().message(), expected)) << after.error().message();
  const auto by_entity = store.events_for_entity("inventory", "2");
  ASSERT_FALSE(by_entity.has_value());
  // Equal messages mean equal ids: the id was fixed when the record was stored and isn't made anew
  // for each query.
  EXPECT_EQ(by_entity.error().message(), after.error().message());

  // Walks that stop before it, or never take it, are unaffected; the record stays.
  EXPECT_EQ(sequences(store.events_after(0, 1).value()), (std::vector<std::uint64_t>{1}));
  // The start is exclusive, so a reader who knows the sequence of the bad record can step over it
  // by asking from 2.
  EXPECT_EQ(sequences(store.events_after(2, 10).value()), (std::vector<std::uint64_t>{3}));
  // An entity query decodes only the records whose kind and id match, so the bad record of item 2
  // does not disturb item 3.
  EXPECT_EQ(store.events_for_entity("inventory", "3").value().size(), 1u);
  // This window holds record 2 alone, so the query must decode it and fails.
  EXPECT_FALSE(store.events_after(1, 1).has_value());
}

TEST(InMemoryEventStore, WithoutADecoderQueriesFailButAppendsGoOn) {
  // A null decoder is accepted at construction; the failure is left to the queries that need one.
  InMemoryEventStore store(10, nullptr);
  EXPECT_EQ(store.append_event(adjusted(1)).value(), 1u);
  const auto after = store.events_after(0, 10);
  ASSERT_FALSE(after.has_value());
  // Only the end of the message is looked for, because the random record id stands before it.
  EXPECT_NE(after.error().message().find(": no event decoder is available"), std::string::npos);
  // Asking for the latest number decodes nothing, so it works without a decoder.
  EXPECT_EQ(store.latest_sequence().value(), 1u);
}

struct EntityCase {
  // Also the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  CommerceEvent event;
  // A view, so it must point at text that outlives the case, such as a string literal; the id
  // beside it owns its text because many rows build it with to_string().
  std::string_view kind;
  std::string id;
};

// Called by the test framework to describe a case in its messages; without it, the raw bytes of
// the struct would be printed. It must stay in the namespace of EntityCase to be found.
void PrintTo(const EntityCase& c, std::ostream* os) { *os << c.name; }

class EventEntity : public ::testing::TestWithParam<EntityCase> {};

TEST_P(EventEntity, NamesTheEntityTheEventConcerns) {
  // The entity isn't always the first thing one would guess: an added variant belongs to the
  // variant and not its product, a refund to the return and not the order, and a currency
  // revaluation has no id, so its date serves, as in "2024-03-31".
  const auto [kind, entity_id] = event_entity(GetParam().event);
  EXPECT_EQ(kind, GetParam().kind);
  EXPECT_EQ(entity_id, GetParam().id);
}

// One row for each row of the entity table, with the variants whose key is not the obvious one.
INSTANTIATE_TEST_SUITE_P(
    Table, EventEntity,
    ::testing::Values(
        EntityCase{"OrderItemAdded", OrderItemAdded{.order_id = kOrder, .item_id = kOther, .sku = "S", .quantity = 1, .timestamp = at(0)}, "order", kOrder.to_string()},
        EntityCase{"InventoryAdjustedNegativeId", InventoryAdjusted{.item_id = -5, .sku = "S", .location_id = 1, .quantity_change = dec("1"), .new_quantity = dec("1"), .reason = "r", .timestamp = at(0)}, "inventory", "-5"},
        EntityCase{"InventoryItemCreated", InventoryItemCreated{.item_id = 42, .sku = "S", .name = "N", .timestamp = at(0)}, "inventory", "42"},
        EntityCase{"InventoryReserved", InventoryReserved{.reservation_id = kOther, .sku = "S", .quantity = dec("1"), .reference_type = "order", .reference_id = kOrder.to_string(), .timestamp = at(0)}, "reservation", kOther.to_string()},
        EntityCase{"LowStockAlert", LowStockAlert{.sku = "SKU-RED", .location_id = 3, .current_quantity = dec("1"), .reorder_point = dec("2"), .timestamp = at(0)}, "inventory", "SKU-RED"},
        EntityCase{"CustomerAddressAdded", CustomerAddressAdded{.customer_id = kOrder, .address_id = kOther, .timestamp = at(0)}, "customer", kOrder.to_string()},
        EntityCase{"ProductStatusChanged", ProductStatusChanged{.product_id = kOrder, .from_status = "draft", .to_status = "active", .timestamp = at(0)}, "product", kOrder.to_string()},
        EntityCase{"ProductVariantAdded", ProductVariantAdded{.product_id = kOrder, .variant_id = kOther, .sku = "S", .timestamp = at(0)}, "variant", kOther.to_string()},
        EntityCase{"CustomObjectTypeUpdated", CustomObjectTypeUpdated{.type_id = kOther, .handle = "h", .fields_changed = {}, .timestamp = at(0)}, "custom_object_type", kOther.to_string()},
        EntityCase{"CustomObjectDeleted", CustomObjectDeleted{.object_id = kOther, .type_handle = "h", .timestamp = at(0)}, "custom_object", kOther.to_string()},
        EntityCase{"RefundIssued", RefundIssued{.return_id = kOther, .order_id = kOrder, .amount = dec("1"), .method = "card", .timestamp = at(0)}, "return", kOther.to_string()},
        EntityCase{"CartCheckoutCompleted", CartCheckoutCompleted{.cart_id = kOther, .order_id = kOrder, .total_amount = dec("1"), .timestamp = at(0)}, "cart", kOther.to_string()},
        EntityCase{"PaymentCompleted", PaymentCompleted{.payment_id = kOther, .order_id = kOrder, .amount = dec("1"), .timestamp = at(0)}, "payment", kOther.to_string()},
        EntityCase{"ShipmentDelivered", ShipmentDelivered{.shipment_id = kOther, .order_id = kOrder, .timestamp = at(0)}, "shipment", kOther.to_string()},
        EntityCase{"InvoiceStatusChanged", InvoiceStatusChanged{.invoice_id = kOther, .from_status = InvoiceStatus::Draft, .to_status = InvoiceStatus::Sent, .timestamp = at(0)}, "invoice", kOther.to_string()},
        EntityCase{"SubscriptionRenewed", SubscriptionRenewed{.subscription_id = kOther, .billing_amount = dec("1"), .timestamp = at(0)}, "subscription", kOther.to_string()},
        EntityCase{"GiftCardRedeemed", GiftCardRedeemed{.gift_card_id = kOther, .amount = dec("1"), .order_id = kOrder, .timestamp = at(0)}, "gift_card", kOther.to_string()},
        EntityCase{"StoreCreditApplied", StoreCreditApplied{.store_credit_id = kOther, .order_id = kOrder, .amount = dec("1"), .timestamp = at(0)}, "store_credit", kOther.to_string()},
        EntityCase{"LoyaltyPointsEarned", LoyaltyPointsEarned{.program_id = kOther, .customer_id = kOrder, .points = 10, .source = "order", .timestamp = at(0)}, "loyalty", kOther.to_string()},
        EntityCase{"X402IntentExpired", X402IntentExpired{.intent_id = kOther, .timestamp = at(0)}, "x402_intent", kOther.to_string()},
        EntityCase{"AgentCardReactivated", AgentCardReactivated{.agent_id = kOther, .timestamp = at(0)}, "agent_card", kOther.to_string()},
        EntityCase{"A2AQuoteRejected", A2AQuoteRejected{.quote_id = kOther, .buyer_agent_id = kOrder, .reason = std::nullopt, .timestamp = at(0)}, "a2a_quote", kOther.to_string()},
        EntityCase{"A2ADeliveryConfirmed", A2ADeliveryConfirmed{.purchase_id = kOther, .order_id = kOrder, .buyer_agent_id = kOrder, .seller_agent_id = kOrder, .rating = 4, .timestamp = at(0)}, "a2a_purchase", kOther.to_string()},
        EntityCase{"DepreciationPosted", DepreciationPosted{.asset_id = kOther, .asset_number = "FA-1", .periods = 1, .amount = dec("1"), .accumulated_depreciation = dec("1"), .timestamp = at(0)}, "fixed_asset", kOther.to_string()},
        EntityCase{"RevenueRecognized", RevenueRecognized{.obligation_id = kOther, .amount = dec("1"), .total_recognized = dec("1"), .timestamp = at(0)}, "performance_obligation", kOther.to_string()},
        EntityCase{"RevenueContractCompleted", RevenueContractCompleted{.contract_id = kOther, .contract_number = "RC-1", .transaction_price = dec("1"), .currency = *primitives::parse_currency_code("USD"), .timestamp = at(0)}, "revenue_contract", kOther.to_string()},
        EntityCase{"CycleCountCompleted", CycleCountCompleted{.cycle_count_id = kOther, .warehouse_id = 2, .line_count = 1, .variance_line_count = 0, .total_variance = dec("0"), .timestamp = at(0)}, "cycle_count", kOther.to_string()},
        EntityCase{"ThreeWayMatchVarianceDetected", ThreeWayMatchVarianceDetected{.bill_id = kOther, .purchase_order_id = kOrder, .variance_line_count = 1, .tolerance_percent = dec("5"), .timestamp = at(0)}, "bill", kOther.to_string()},
        EntityCase{"FxRevaluationPosted", FxRevaluationPosted{.as_of_date = *Date::from_ymd(2024, 3, 31), .base_currency = *primitives::parse_currency_code("USD"), .total_unrealized_gain_loss = dec("1"), .journal_entry_id = std::nullopt, .timestamp = at(0)}, "fx_revaluation", "2024-03-31"},
        EntityCase{"MonthEndCloseCompleted", MonthEndCloseCompleted{.period_id = kOther, .period_name = "2024-03", .depreciation_total = dec("0"), .revenue_recognized_total = dec("0"), .fx_unrealized_gain_loss = dec("0"), .closing_entry_id = std::nullopt, .timestamp = at(0)}, "gl_period", kOther.to_string()}),
    [](const ::testing::TestParamInfo<EntityCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::events
