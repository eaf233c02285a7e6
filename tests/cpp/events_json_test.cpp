// Tests of the event record's two names and of its compact JSON form: every variant against
// its whole expected text (the table also walks the escape rules, decimal scales and timestamp
// fractions), and the texts of every enumeration value.
#include "events/commerce_event.hpp"
#include "event_cases_support.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

namespace velmora::events {
namespace {

using namespace event_cases;


// Holds no state of its own; each case brings an event and the full text expected for it.
class EventEncoding : public ::testing::TestWithParam<EncodingCase> {};

// Compares whole strings, so the order of the keys, the spacing and the escapes are all part of
// the contract.
TEST_P(EventEncoding, WritesTheExactCompactText) {
  EXPECT_EQ(commerce_event_json(GetParam().event), GetParam().json);
}

// The serializer must append and never clear: a caller may already have written something in
// front, here "prefix:".
TEST_P(EventEncoding, AppendsToWhatTheBufferHolds) {
  std::string out = "prefix:";
  serialize_commerce_event(GetParam().event, out);
  EXPECT_EQ(out, "prefix:" + GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    AllVariants, EventEncoding, ::testing::ValuesIn(encoding_cases()),
    [](const ::testing::TestParamInfo<EncodingCase>& info) {
      // Several cases can share one tag, so the index is added to keep the test names unique, as
      // the framework requires.
      return std::string(event_json_tag(info.param.event)) + "_" + std::to_string(info.index);
    });

TEST(EventEncodingTable, HasEveryVariantInIndexOrder) {
  const auto cases = encoding_cases();
  // More cases than kinds are allowed. The first kEventKindCount must be one of each kind in
  // enumeration order, and extra cases follow them; a new variant without a case, or one inserted
  // out of order, fails here.
  ASSERT_GE(cases.size(), kEventKindCount);
  for (std::size_t i = 0; i < kEventKindCount; ++i) {
    EXPECT_EQ(static_cast<std::size_t>(cases[i].event.kind()), i);
  }
}

TEST(EventNames, AreDistinctAndDifferOnlyForTheAgentToAgentVariants) {
  std::set<std::string_view> names;
  std::set<std::string_view> tags;
  std::vector<std::string_view> differing;
  // Walks the kinds by number, which needs enumerators that run from 0 without gaps.
  for (std::size_t i = 0; i < kEventKindCount; ++i) {
    const auto kind = static_cast<EventKind>(i);
    names.insert(event_type_name(kind));
    tags.insert(event_json_tag(kind));
    if (event_type_name(kind) != event_json_tag(kind)) differing.push_back(event_type_name(kind));
  }
  // A set drops duplicates, so a size equal to the number of kinds proves that no two kinds share
  // a name; the tags are checked likewise.
  EXPECT_EQ(names.size(), kEventKindCount);
  EXPECT_EQ(tags.size(), kEventKindCount);
  // Listed in enumeration order, because that is the order in which the loop collected them.
  EXPECT_EQ(differing, (std::vector<std::string_view>{
                           "a2a_quote_requested", "a2a_quote_accepted", "a2a_quote_rejected",
                           "a2a_purchase_initiated", "a2a_purchase_paid",
                           "a2a_delivery_confirmed"}));
  EXPECT_EQ(event_type_name(EventKind::A2AQuoteRequested), "a2a_quote_requested");
  EXPECT_EQ(event_json_tag(EventKind::A2AQuoteRequested), "a2_a_quote_requested");
  // A digit in the name is not enough to make the two differ: this one has the same text in both.
  EXPECT_EQ(event_type_name(EventKind::X402IntentCreated), "x402_intent_created");
  EXPECT_EQ(event_json_tag(EventKind::X402IntentCreated), "x402_intent_created");
}

// Sign and scale both survive: "-0.00" is not reduced to "0", although the two are equal as
// numbers.
TEST(EventEncoding, KeepsTheSignOfANegativeZeroAsTheDecimalTextDoes) {
  const CommerceEvent event = RevenueRecognized{
      .obligation_id = kIdA, .amount = dec("-0.00"), .total_recognized = dec("0"), .timestamp = at(0)};
  EXPECT_EQ(commerce_event_json(event),
            R"json({"type":"revenue_recognized","obligation_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","amount":"-0.00","total_recognized":"0","timestamp":"2024-05-01T12:00:01Z"})json");
}

TEST(EventEncoding, WritesTheLargestDecimalsWithAllTheirDigits) {
  // The amount is 2^96 - 1, 29 digits long; the second value has the same digits, negative and
  // with 28 of them after the point. Going through a double would lose most of these digits.
  const CommerceEvent event = RevenueRecognized{
      .obligation_id = kIdA,
      .amount = dec("79228162514264337593543950335"),
      .total_recognized = dec("-7.9228162514264337593543950335"),
      .timestamp = at(0)};
  EXPECT_EQ(commerce_event_json(event),
            R"json({"type":"revenue_recognized","obligation_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","amount":"79228162514264337593543950335","total_recognized":"-7.9228162514264337593543950335","timestamp":"2024-05-01T12:00:01Z"})json");
}

TEST(CommerceEventValue, CopiesAndMovesKeepTheRecord) {
  const CommerceEvent original = CustomerUpdated{
      .customer_id = kIdA, .fields_changed = {"email", "phone"}, .timestamp = at(7)};
  CommerceEvent copy = original;
  EXPECT_EQ(copy, original);
  // From here on `copy` is moved from, and the test doesn't read it again.
  CommerceEvent moved = std::move(copy);
  EXPECT_EQ(moved, original);
  // Replaces the held variant with one of another type, which must release the old strings and
  // change the kind; assigning `original` back then has to restore the whole record.
  moved = OrderItemRemoved{.order_id = kIdB, .item_id = kIdC, .timestamp = at(0)};
  EXPECT_EQ(moved.kind(), EventKind::OrderItemRemoved);
  EXPECT_NE(moved, original);
  moved = original;
  // Asserted first, because the next check dereferences the pointer. Asking for a type that is not
  // held gives null instead of failing.
  ASSERT_NE(moved.get_if<CustomerUpdated>(), nullptr);
  EXPECT_EQ(moved.get_if<CustomerUpdated>()->fields_changed,
            (std::vector<std::string>{"email", "phone"}));
  EXPECT_EQ(moved.get_if<OrderCreated>(), nullptr);
  EXPECT_EQ(moved.timestamp(), at(7));
}

template <class E>
std::vector<std::string_view> texts(std::size_t count) {
  // Casts 0 to count - 1 to the enumeration, so `count` must not exceed its number of enumerators.
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(enum_text(static_cast<E>(i)));
  return out;
}

TEST(EventEnumerations, HaveTheirTextsInDeclaredOrder) {
  using V = std::vector<std::string_view>;
  // The position is checked together with the text: an enumerator inserted in the middle shifts
  // all the later ones and fails, even if each text is still right.
  EXPECT_EQ(texts<OrderStatus>(7), (V{"pending", "confirmed", "processing", "shipped",
                                      "delivered", "cancelled", "refunded"}));
  EXPECT_EQ(texts<PaymentStatus>(7), (V{"pending", "authorized", "paid", "partially_paid",
                                        "refunded", "partially_refunded", "failed"}));
  EXPECT_EQ(texts<FulfillmentStatus>(5), (V{"unfulfilled", "partially_fulfilled", "fulfilled",
                                            "shipped", "delivered"}));
  EXPECT_EQ(texts<CustomerStatus>(4), (V{"active", "inactive", "suspended", "deleted"}));
  EXPECT_EQ(texts<ReturnReason>(8),
            (V{"defective", "wrong_item", "not_as_described", "changed_mind",
               "better_price_found", "no_longer_needed", "damaged", "other"}));
  EXPECT_EQ(texts<ReturnStatus>(8), (V{"requested", "approved", "rejected", "in_transit",
                                       "received", "inspecting", "completed", "cancelled"}));
  EXPECT_EQ(texts<CartStatus>(7), (V{"active", "ready_for_payment", "payment_pending",
                                     "completed", "abandoned", "cancelled", "expired"}));
  EXPECT_EQ(texts<InvoiceStatus>(9),
            (V{"draft", "sent", "viewed", "partially_paid", "paid", "overdue", "voided",
               "written_off", "disputed"}));
  EXPECT_EQ(texts<SubscriptionStatus>(7), (V{"trial", "active", "paused", "past_due",
                                             "cancelled", "expired", "pending"}));
  EXPECT_EQ(texts<X402Asset>(6), (V{"usdc", "usdt", "vlusd", "wvlusd", "dai", "eth"}));
  EXPECT_EQ(texts<X402Network>(10),
            (V{"vel_chain", "vel_chain_testnet", "base", "arc", "arc_testnet", "base_sepolia",
               "ethereum", "ethereum_sepolia", "arbitrum", "optimism"}));
  EXPECT_EQ(texts<TrustLevel>(4), (V{"sandbox", "standard", "verified", "enterprise"}));
}

}  // namespace
}  // namespace velmora::events
