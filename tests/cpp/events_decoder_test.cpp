// Tests of reading events back from JSON: every variant's written text and its reordered, padded
// and array forms, the entry's faults with their positions, each value kind's accepted forms and
// exact messages, the field rules, and the store's queries through a hub.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "event_cases_support.hpp"
#include "events/event_decoder.hpp"
#include "events/event_hub.hpp"
#include "events/event_store.hpp"

namespace velmora::events {
namespace {

using namespace event_cases;
namespace json = core::json;

// The written text of the table's first event of that kind.
std::string written(EventKind kind) {
  // A linear search in table order, so when a kind occurs more than once its first row is the one
  // that every edited text starts from.
  for (const EncodingCase& c : encoding_cases())
    if (c.event.kind() == kind) return c.json;
  // ADD_FAILURE marks the test as failed but does not leave the function, so a value still has to
  // be returned.
  ADD_FAILURE() << "no event of that kind in the table";
  return {};
}

// The written event of `kind` with member `name` given `raw` (a JSON text), or removed.
std::string edited(EventKind kind, std::string_view name, std::optional<std::string_view> raw) {
  // The text is changed as a parsed value and written again, which keeps the other members and
  // their order. The dereference is unchecked because the input is the table's own JSON.
  json::Value v = *json::parse(written(kind));
  // A reference into v, so the changes below take effect in the value that is dumped.
  json::Object& members = v.as_object();
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (it->key != name) continue;
    if (raw)
      it->value = *json::parse(*raw);
    else
      members.erase(it);
    // Returning at once is required after erase, which invalidates the iterator that the loop
    // would go on to advance. A replaced value keeps its place in the member order.
    return json::dump(v);
  }
  // Reached only when no key matches exactly, which catches a misspelled member name in a test
  // row.
  ADD_FAILURE() << "no member " << name;
  return {};
}

// The error as shown ("... at line L column C" when positioned), or "ok".
std::string outcome(std::string_view text) {
  // Folds success and failure into one string, so a single table of expected texts can hold rows
  // that decode and rows that do not.
  auto event = deserialize_commerce_event(text);
  return event ? "ok" : event.error().to_string();
}

// The decoded record; a failure throws, which fails the test that asked.
template <class R>
R decoded(const std::string& text) {
  // Failures are thrown because a function that returns a record cannot use ASSERT_, and
  // GoogleTest reports an escaping exception as a failure of the running test.
  auto event = deserialize_commerce_event(text);
  if (!event) throw std::runtime_error(text + ": " + event.error().to_string());
  // get_if gives a pointer into the local event, or null when the event holds another variant. The
  // record is returned as a copy because the event ends with this function.
  const R* record = event->get_if<R>();
  if (record == nullptr) throw std::runtime_error(text + ": another variant");
  return *record;
}

// ---- Round trips ----------------------------------------------------------------------------

class EventRoundTrip : public ::testing::TestWithParam<EncodingCase> {};

// Goes from text to event and back to text. Comparing the second text as well shows that decoding
// did not quietly normalise a value.
TEST_P(EventRoundTrip, TheWrittenTextDecodesToAnEqualEvent) {
  auto event = deserialize_commerce_event(GetParam().json);
  ASSERT_TRUE(event.has_value()) << event.error().to_string();
  EXPECT_EQ(*event, GetParam().event);
  EXPECT_EQ(commerce_event_json(*event), GetParam().json);
}

// Rearranges the written members into two further orders and expects the same event from both.
// With the tag in last place, the decoder meets every field before it knows which variant they
// belong to.
TEST_P(EventRoundTrip, TypeAnywhereAndUnknownMembersDecodeTheSame) {
  const json::Value written_value = *json::parse(GetParam().json);
  const json::Object& members = written_value.as_object();
  // Relies on the writer putting `type` first; the fields are then everything after the front
  // member.
  const json::Member type = members.front();
  const json::Object fields(members.begin() + 1, members.end());

  json::Object last = fields;
  last.push_back(type);
  json::Object between = fields;
  // For fields a, b, c this gives a, type, b, c. The unknown member then goes in front and
  // "Timestamp" at the end, so the tag is preceded by both a skipped and a real member. The
  // position begin() + 1 needs an event with at least one field.
  between.insert(between.begin() + 1, type);
  // Unknown members hold values no field reader would take, and are skipped unread.
  between.insert(between.begin(), json::Member{"unknown", json::Value(json::Array{nullptr, true})});
  // Differs from the real field only in its capital letter. If names were matched without regard
  // to case, this would be a duplicate field, or a timestamp given as an object.
  between.push_back(json::Member{"Timestamp", json::Value(json::Object{})});

  for (const json::Object& form : {last, between}) {
    const std::string text = json::dump(json::Value(form));
    auto event = deserialize_commerce_event(text);
    ASSERT_TRUE(event.has_value()) << text << ": " << event.error().to_string();
    EXPECT_EQ(*event, GetParam().event) << text;
  }
}

// The array form has no names, so the values count by position with the tag in front:
// {"type":"t","a":1} becomes ["t",1]. The test therefore also requires the writer's member order
// to be the decoder's field order.
TEST_P(EventRoundTrip, TheArrayFormDecodesTheSame) {
  const json::Value written_value = *json::parse(GetParam().json);
  json::Array elements;
  // A null value is copied like the others, since dropping it would shift each later element by
  // one position.
  for (const json::Member& m : written_value.as_object()) elements.push_back(m.value);
  const std::string text = json::dump(json::Value(std::move(elements)));
  auto event = deserialize_commerce_event(text);
  ASSERT_TRUE(event.has_value()) << text << ": " << event.error().to_string();
  EXPECT_EQ(*event, GetParam().event);
}

INSTANTIATE_TEST_SUITE_P(EveryVariant, EventRoundTrip, ::testing::ValuesIn(encoding_cases()),
                         [](const auto& info) {
                           // The tag makes the name readable, and the index keeps it unique when
                           // the table has several events of one kind.
                           return std::string(event_json_tag(info.param.event)) + "_" +
                                  std::to_string(info.index);
                         });

// ---- The entry ------------------------------------------------------------------------------

std::string all_tags() {
  // Builds the list that the unknown variant message prints, in enumerator order: one of `a`, `b`,
  // `c`. The cast from a counter needs the kinds to be numbered from 0 to kEventKindCount - 1.
  // Taking the names from event_json_tag keeps the expectation right when an event kind is added.
  std::string list;
  for (std::size_t i = 0; i < kEventKindCount; ++i) {
    list += i == 0 ? "one of `" : ", `";
    list += event_json_tag(static_cast<EventKind>(i));
    list += "`";
  }
  return list;
}

// The expected text is what outcome() returns: the whole message, with its position where there is
// one, or "ok".
struct TextCase {
  std::string name;
  std::string text;
  std::string expected;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.text; }

// Instantiated twice, as Faults for the reading of the text and the tag, and as FieldRules for the
// members of a known variant. The prefixes keep the test names apart.
class EventEntry : public ::testing::TestWithParam<TextCase> {};

TEST_P(EventEntry, GivesThePositionedFault) {
  EXPECT_EQ(outcome(GetParam().text), GetParam().expected);
}

// The part {"type":"order_item_removed" is 28 characters long. The nesting rows rely on this:
// substr(28) starts at the comma before "order_id", so they can put their own opening in front and
// still end as a complete event.
const std::string kRemoved =
    R"({"type":"order_item_removed","order_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","item_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","timestamp":"2024-05-01T12:00:01Z"})";

// For depth 3 this gives [[[]]], which is balanced, so only the depth can be at fault.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Columns count from 1 and name the last character read. In {"order_id":1} the missing tag is
// known only at the closing brace, column 14. A repeated `type` is refused at the end of the
// second key, 28 + 7 = 35, before its value. In TooDeep the text before the arrays has 33
// characters and the object is level one, so bracket 127 opens level 128 at column 33 + 127 = 160.
// Empty input has column 0.
INSTANTIATE_TEST_SUITE_P(
    Faults, EventEntry,
    ::testing::Values(
        TextCase{"MissingType", R"({"order_id":1})", "missing field `type` at line 1 column 14"},
        TextCase{"EmptyArray", "[]", "missing field `type` at line 1 column 2"},
        TextCase{"DuplicateType", R"({"type":"order_item_removed","type":"order_item_removed"})",
                 "duplicate field `type` at line 1 column 35"},
        TextCase{
            "CapitalTag", R"({"type":"Order_created"})",
            "unknown variant `Order_created`, expected " + all_tags() + " at line 1 column 23"},
        TextCase{
            "BlankAfterTag", R"({"type":"order_created "})",
            "unknown variant `order_created `, expected " + all_tags() + " at line 1 column 24"},
        TextCase{"TypeNameIsNoTag", R"(["a2a_quote_requested"])",
                 "unknown variant `a2a_quote_requested`, expected " + all_tags() +
                     " at line 1 column 22"},
        // The tag is judged where it stands, before the fault that follows it.
        TextCase{"TagBeforeSyntax", R"({"type":"nope","x":})",
                 "unknown variant `nope`, expected " + all_tags() + " at line 1 column 14"},
        TextCase{"NumericTag", R"({"type":5})",
                 "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
        TextCase{"TopString", R"("order_created")",
                 "invalid type: string \"order_created\", expected internally tagged enum "
                 "CommerceEvent at line 1 column 15"},
        TextCase{"TopNumber", "5",
                 "invalid type: integer `5`, expected internally tagged enum CommerceEvent at "
                 "line 1 column 1"},
        TextCase{"TopNull", " null",
                 "invalid type: null, expected internally tagged enum CommerceEvent at line 1 "
                 "column 5"},
        TextCase{"Empty", "", "EOF while parsing a value at line 1 column 0"},
        TextCase{"Blanks", " \n ", "EOF while parsing a value at line 2 column 1"},
        TextCase{"TrailingEvent", kRemoved + "\n" + kRemoved,
                 "trailing characters at line 2 column 1"},
        TextCase{"TrailingBlanks", kRemoved + " \r\n\t", "ok"},
        TextCase{"SkippedMemberBadSyntax", R"({"type":"order_item_removed","x":[1,}])",
                 "expected value at line 1 column 37"},
        // The event's own object is the first of the 127 levels a text may nest.
        TextCase{"DeepestSkippedMember",
                 R"({"type":"order_item_removed","x":)" + nested_arrays(126) + kRemoved.substr(28),
                 "ok"},
        TextCase{"TooDeep",
                 R"({"type":"order_item_removed","x":)" + nested_arrays(127) + kRemoved.substr(28),
                 "recursion limit exceeded at line 1 column 160"}),
    [](const auto& info) { return info.param.name; });

// ---- Value kinds ----------------------------------------------------------------------------

struct KindCase {
  // Each row names one member of one event kind and the value that replaces it, so everything else
  // in the event stays valid and the refusal can come only from that value.
  std::string name;
  EventKind kind;
  std::string member;
  // A JSON text and not a plain value, so a string carries its own quotes: R"("5")" is the text 5,
  // while 5 alone would be the number.
  std::string raw;
  std::string expected;  // the field decoder's message, which carries no position
};
// Shows the replaced member and its value, for example quantity=1.5, rather than the whole event.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.member << "=" << c.raw; }

class EventValueKind : public ::testing::TestWithParam<KindCase> {};

// Decodes a written event with one member replaced and compares the bare message.
TEST_P(EventValueKind, RefusesWithTheKindsMessage) {
  const KindCase& c = GetParam();
  auto event = deserialize_commerce_event(edited(c.kind, c.member, c.raw));
  ASSERT_FALSE(event.has_value());
  // The entry faults above carry a line and a column; a value refused by its field does not, so
  // the message is compared without the position suffix.
  EXPECT_FALSE(event.error().has_position());
  EXPECT_EQ(event.error().message, c.expected);
}

// The default event for the rows, with an id, a decimal, a count and a timestamp among its
// members. Rows for other value kinds name an event that has such a member.
constexpr auto kOrder = EventKind::OrderCreated;
// Held as a string_view and turned into std::string in the rows, because + does not join a string
// with a string_view before C++26.
constexpr std::string_view kDecimalText = "a Decimal type representing a fixed-point number";

// A wrong sort of JSON value gives "invalid type", while the right sort out of range gives
// "invalid value". For i32 the text "5" is an invalid type and 2147483648, which is 2^31, an
// invalid value. The number -0 is read as a float and so fails as a type. Currency length is
// counted in bytes and checked before the letters: the euro sign has three bytes and fails as a
// non-letter, while two accented letters have four bytes and fail on length.
INSTANTIATE_TEST_SUITE_P(
    Refusals, EventValueKind,
    ::testing::Values(
        KindCase{"UuidUpperPrefix", kOrder, "order_id",
                 R"("URN:UUID:550e8400-e29b-41d4-a716-446655440000")",
                 "UUID parsing failed: invalid character: expected an optional prefix of "
                 "`urn:uuid:` followed by [0-9a-fA-F-], found `U` at 1"},
        KindCase{"UuidEmpty", kOrder, "order_id", R"("")",
                 "UUID parsing failed: invalid length: expected length 32 for simple format, "
                 "found 0"},
        KindCase{"UuidFourGroups", kOrder, "order_id", R"("550e8400-e29b-41d4-a716")",
                 "UUID parsing failed: invalid group count: expected 5, found 4"},
        KindCase{"UuidNull", kOrder, "order_id", "null",
                 "invalid type: null, expected a formatted UUID string"},
        KindCase{"DecimalEmpty", kOrder, "total_amount", R"("")",
                 "invalid value: string \"\", expected " + std::string(kDecimalText)},
        KindCase{"DecimalLeadingBlank", kOrder, "total_amount", R"(" 1")",
                 "invalid value: string \" 1\", expected " + std::string(kDecimalText)},
        KindCase{"DecimalTooLargeFloat", kOrder, "total_amount", "1e30",
                 "invalid value: floating point `1e30`, expected " + std::string(kDecimalText)},
        KindCase{"DecimalBoolean", kOrder, "total_amount", "true",
                 "invalid type: boolean `true`, expected " + std::string(kDecimalText)},
        KindCase{"TimestampNoOffset", kOrder, "timestamp", R"("2024-05-01T12:00:00")",
                 "premature end of input"},
        KindCase{"TimestampTrailing", kOrder, "timestamp", R"("2024-05-01T12:00:00Zx")",
                 "trailing input"},
        KindCase{"TimestampNumber", kOrder, "timestamp", "1714564801",
                 "invalid type: integer `1714564801`, expected an RFC 3339 formatted date and "
                 "time string"},
        KindCase{"DateFullTimestamp", EventKind::FixedAssetWrittenOff, "write_off_date",
                 R"("2024-05-01T12:00:00Z")", "trailing input"},
        KindCase{"DateNoSuchDay", EventKind::FixedAssetWrittenOff, "write_off_date",
                 R"("2024-02-30")", "input is out of range"},
        KindCase{"DateNumber", EventKind::FixedAssetWrittenOff, "write_off_date", "20240501",
                 "invalid type: integer `20240501`, expected a formatted date string"},
        KindCase{"CurrencyShort", EventKind::PaymentCreated, "currency", R"("US")",
                 "currency code must be exactly 3 characters, got 2"},
        KindCase{"CurrencySymbol", EventKind::PaymentCreated, "currency", R"("U$D")",
                 "currency code must contain only ASCII letters"},
        KindCase{"CurrencyEuroSignBytes", EventKind::PaymentCreated, "currency", "\"\xE2\x82\xAC\"",
                 "currency code must contain only ASCII letters"},
        KindCase{"CurrencyTwoLettersFourBytes", EventKind::PaymentCreated, "currency",
                 "\"\xC3\x85\xC3\x85\"", "currency code must be exactly 3 characters, got 4"},
        KindCase{"CurrencyNumber", EventKind::PaymentCreated, "currency", "840",
                 "invalid type: integer `840`, expected a string"},
        KindCase{"I32TooLarge", EventKind::OrderItemAdded, "quantity", "2147483648",
                 "invalid value: integer `2147483648`, expected i32"},
        KindCase{"I32Float", EventKind::OrderItemAdded, "quantity", "1.5",
                 "invalid type: floating point `1.5`, expected i32"},
        KindCase{"I32Text", EventKind::OrderItemAdded, "quantity", R"("5")",
                 "invalid type: string \"5\", expected i32"},
        KindCase{"UsizeNegative", kOrder, "item_count", "-1",
                 "invalid value: integer `-1`, expected usize"},
        KindCase{"UsizeWholeFloat", kOrder, "item_count", "2.0",
                 "invalid type: floating point `2.0`, expected usize"},
        KindCase{"UsizeNegativeZero", kOrder, "item_count", "-0",
                 "invalid type: floating point `-0.0`, expected usize"},
        KindCase{"U64Negative", EventKind::X402IntentSettled, "block_number", "-1",
                 "invalid value: integer `-1`, expected u64"},
        KindCase{"U8TooLarge", EventKind::A2ADeliveryConfirmed, "rating", "256",
                 "invalid value: integer `256`, expected u8"},
        KindCase{"U32Negative", EventKind::DepreciationPosted, "periods", "-3",
                 "invalid value: integer `-3`, expected u32"},
        KindCase{"ListText", EventKind::CustomerUpdated, "fields_changed", R"("[\"email\"]")",
                 "invalid type: string \"[\\\"email\\\"]\", expected a sequence"},
        KindCase{"ListElement", EventKind::CustomerUpdated, "fields_changed", R"(["email",1])",
                 "invalid type: integer `1`, expected a string"},
        KindCase{"OptionalInnerKind", EventKind::OrderCancelled, "reason", "7",
                 "invalid type: integer `7`, expected a string"},
        KindCase{"EnumBritishSpelling", EventKind::PaymentStatusChanged, "to_status",
                 R"("canceled")",
                 "unknown variant `canceled`, expected one of `pending`, `authorized`, `paid`, "
                 "`partially_paid`, `refunded`, `partially_refunded`, `failed`"},
        KindCase{"EnumCapital", EventKind::PaymentStatusChanged, "to_status", R"("Pending")",
                 "unknown variant `Pending`, expected one of `pending`, `authorized`, `paid`, "
                 "`partially_paid`, `refunded`, `partially_refunded`, `failed`"},
        KindCase{"EnumOtherEnumsName", EventKind::PaymentStatusChanged, "to_status",
                 R"("completed")",
                 "unknown variant `completed`, expected one of `pending`, `authorized`, `paid`, "
                 "`partially_paid`, `refunded`, `partially_refunded`, `failed`"},
        KindCase{"EnumMemberValue", EventKind::PaymentStatusChanged, "to_status",
                 R"({"refunded":1})", "invalid type: integer `1`, expected unit"},
        KindCase{"EnumEmptyMap", EventKind::PaymentStatusChanged, "to_status", "{}",
                 "invalid value: map, expected map with a single key"},
        KindCase{"EnumNumber", EventKind::PaymentStatusChanged, "to_status", "2",
                 "invalid type: integer `2`, expected string or map"},
        KindCase{"NetworkDisplayForm", EventKind::X402IntentCreated, "network", R"("arc-testnet")",
                 "unknown variant `arc-testnet`, expected one of `vel_chain`, "
                 "`vel_chain_testnet`, `base`, `arc`, `arc_testnet`, `base_sepolia`, `ethereum`, "
                 "`ethereum_sepolia`, `arbitrum`, `optimism`"},
        KindCase{"AssetDisplayForm", EventKind::X402IntentCreated, "asset", R"("USDC")",
                 "unknown variant `USDC`, expected one of `usdc`, `usdt`, `vl_usd`, `vlusd`, "
                 "`wvl_usd`, `wvlusd`, `dai`, `eth`"},
        KindCase{"AssetOtherName", EventKind::X402IntentCreated, "asset", R"("tether")",
                 "unknown variant `tether`, expected one of `usdc`, `usdt`, `vl_usd`, `vlusd`, "
                 "`wvl_usd`, `wvlusd`, `dai`, `eth`"}),
    [](const auto& info) { return info.param.name; });

// Accepts upper case, lower case, braces, the lower-case urn prefix and the form without hyphens.
// The refusal table above shows the limit: the same prefix in capitals is rejected.
TEST(EventValueKinds, UuidsInEveryFormGiveTheSameId) {
  const Uuid expected = id("550e8400-e29b-41d4-a716-446655440000");
  for (std::string_view form :
       {R"("550E8400-E29B-41D4-A716-446655440000")", R"("550e8400-e29b-41d4-a716-446655440000")",
        R"("{550e8400-e29b-41d4-a716-446655440000}")",
        R"("urn:uuid:550e8400-e29b-41d4-a716-446655440000")",
        R"("550e8400e29b41d4a716446655440000")"}) {
    EXPECT_EQ(decoded<OrderCreated>(edited(kOrder, "order_id", form)).order_id, expected) << form;
  }
}

// The results are compared as text because 1.50 and 1.5 are the same number and differ only in
// scale. The quoted "1.50" keeps its two decimals; the unquoted 1.50 is a JSON number and comes
// out as 1.5.
TEST(EventValueKinds, DecimalsKeepTheScaleOfTheirText) {
  // Each pair is the JSON given and the decimal's text. An exponent is resolved, so 25e-2 becomes
  // 0.25, an underscore between digits is dropped, and a missing leading zero is added.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("1.50")", "1.50"}, {"1.50", "1.5"},        {"10", "10"},       {"-7", "-7"},
      {R"("1e3")", "1000"},  {R"("1_000")", "1000"}, {R"(".5")", "0.5"}, {R"("25e-2")", "0.25"},
      {"12.5", "12.5"},      {"0.1", "0.1"},
  };
  for (const auto& [raw, text] : cases) {
    EXPECT_EQ(decoded<OrderCreated>(edited(kOrder, "total_amount", raw)).total_amount.to_string(),
              text)
        << raw;
  }
}

TEST(EventValueKinds, TimestampsAreReadLenientlyAndTurnedToUtc) {
  const Timestamp ten_utc = *Timestamp::from_unix(1714557600, 0);  // 2024-05-01T10:00:00Z
  // 12:00 at an offset of +02:00 is 10:00 in UTC, so only the instant is kept and not the offset.
  EXPECT_EQ(decoded<OrderCreated>(edited(kOrder, "timestamp", R"("2024-05-01T12:00:00+02:00")"))
                .timestamp,
            ten_utc);
  // A blank may replace the T and a lower-case z is accepted. The fraction .5 becomes 500,000,000
  // nanoseconds.
  EXPECT_EQ(
      decoded<OrderCreated>(edited(kOrder, "timestamp", R"("2024-05-01 10:00:00.5z")")).timestamp,
      *Timestamp::from_unix(1714557600, 500'000'000));
  // A lower-case t as separator and the word utc as zone are accepted too. A text with no zone at
  // all is refused, as the TimestampNoOffset row shows.
  EXPECT_EQ(
      decoded<OrderCreated>(edited(kOrder, "timestamp", R"("2024-05-01t10:00:00utc")")).timestamp,
      ten_utc);
}

// Holds the accepted counterparts of several refused rows: other spellings that lead to the same
// value, an empty list, and the lowest i32.
TEST(EventValueKinds, CurrencyCodesAndEnumerationFormsThatDecode) {
  EXPECT_EQ(
      decoded<PaymentCreated>(edited(EventKind::PaymentCreated, "currency", R"("usd")")).currency,
      cur("USD"));
  // A status may be a plain string or an object whose single key is the name, provided the value
  // is null or an empty object. {"refunded":1} and {} are among the refusals above.
  for (std::string_view form : {R"({"refunded":null})", R"({"refunded":{}})", R"("refunded")"}) {
    EXPECT_EQ(
        decoded<PaymentStatusChanged>(edited(EventKind::PaymentStatusChanged, "to_status", form))
            .to_status,
        PaymentStatus::Refunded)
        << form;
  }
  // vl_usd and vlusd are both in the accepted list and stand for one asset; the next check does
  // the same for wvl_usd and wvlusd.
  EXPECT_EQ(decoded<X402IntentCreated>(edited(EventKind::X402IntentCreated, "asset", R"("vl_usd")"))
                .asset,
            X402Asset::Vlusd);
  EXPECT_EQ(
      decoded<X402IntentCreated>(edited(EventKind::X402IntentCreated, "asset", R"("wvl_usd")"))
          .asset,
      X402Asset::Wvlusd);
  EXPECT_TRUE(decoded<CustomerUpdated>(edited(EventKind::CustomerUpdated, "fields_changed", "[]"))
                  .fields_changed.empty());
  // This is -2^31, the lowest value of i32. The refusal table has the other edge, 2^31, which is
  // one too large.
  EXPECT_EQ(decoded<OrderItemAdded>(edited(EventKind::OrderItemAdded, "quantity", "-2147483648"))
                .quantity,
            -2147483648);
}

// ---- Field rules ----------------------------------------------------------------------------

const std::string kClose =
    R"("period_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","period_name":"2024-05","depreciation_total":"1","revenue_recognized_total":"2","fx_unrealized_gain_loss":"3","closing_entry_id":null,"timestamp":"2024-05-01T12:00:01Z")";

// The text kClose has neither braces nor a tag, so rows can add members before the closing brace.
// A bad value is reported ahead of a missing field: item_id 7 fails although order_id is absent.
// Missing fields are named in declaration order, hence period_name. Arrays must fit exactly: five
// values for seven fields are too few, and three fields plus two extras give length 5 where 3 was
// expected. A null element satisfies an optional field.
INSTANTIATE_TEST_SUITE_P(
    FieldRules, EventEntry,
    ::testing::Values(
        // The second value is never read: it would fail as a UUID otherwise.
        TextCase{"DuplicateBeforeItsValue",
                 R"({"type":"month_end_close_completed",)" + kClose + R"(,"period_id":5})",
                 "duplicate field `period_id`"},
        TextCase{"DuplicateAfterNullOptional",
                 R"({"type":"month_end_close_completed",)" + kClose +
                     R"(,"closing_entry_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b"})",
                 "duplicate field `closing_entry_id`"},
        TextCase{
            "MissingInTableOrder",
            R"({"type":"month_end_close_completed","timestamp":"2024-05-01T12:00:01Z","period_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b"})",
            "missing field `period_name`"},
        TextCase{
            "OptionalMayBeAbsent",
            R"({"type":"order_cancelled","order_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","timestamp":"2024-05-01T12:00:01Z"})",
            "ok"},
        TextCase{
            "OtherCaseIsUnmatched",
            R"({"type":"order_item_removed","order_id":"0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","item_id":"1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","Timestamp":"2024-05-01T12:00:01Z"})",
            "missing field `timestamp`"},
        TextCase{"NullForRequired",
                 R"({"type":"month_end_close_completed",)" +
                     std::regex_replace(kClose, std::regex(R"("2024-05")"), "null") + "}",
                 "invalid type: null, expected a string"},
        TextCase{"IllKindedBeforeMissing", R"({"type":"order_item_removed","item_id":7})",
                 "invalid type: integer `7`, expected a formatted UUID string"},
        TextCase{
            "ArrayShort",
            R"(["month_end_close_completed","0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","2024-05","1","2","3"])",
            "invalid length 5, expected struct variant CommerceEvent::MonthEndCloseCompleted "
            "with 7 elements"},
        TextCase{
            "ArrayLong",
            R"(["order_item_removed","0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b","1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c","2024-05-01T12:00:01Z",{},[]])",
            "invalid length 5, expected 3 elements in sequence"},
        TextCase{
            "ArrayOptionalNull",
            R"(["order_cancelled","0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b",null,"2024-05-01T12:00:01Z"])",
            "ok"}),
    [](const auto& info) { return info.param.name; });

// ---- Through the hub ------------------------------------------------------------------------

std::shared_ptr<EventHub> quiet_hub() {
  // The hub is made with the runtime marked as unavailable and is otherwise left at its defaults.
  // The tests below read the store straight after emitting, with no waiting in between.
  EventHubOptions options;
  options.runtime = RuntimeChoice::Unavailable;
  return make_event_hub({}, std::move(options));
}

// Sends the whole table through the hub and reads it back in two ways: by sequence number, then by
// entity.
TEST(EventStoreDecoding, PublishedEventsComeBackDecodedInOrder) {
  auto hub = quiet_hub();
  const std::vector<EncodingCase> cases = encoding_cases();
  for (const EncodingCase& c : cases) emit_event(*hub, c.event);

  // Numbering starts at 1, so asking for what follows 0 returns everything. The limit of 1000 has
  // to stay above the size of the table, or the count below would fall short.
  auto all = hub->store()->events_after(0, 1000);
  ASSERT_TRUE(all.has_value()) << all.error().message();
  // Fatal, because the loop indexes both lists with the same counter.
  ASSERT_EQ(all->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ((*all)[i].first, i + 1);
    EXPECT_EQ((*all)[i].second, cases[i].event) << cases[i].json;
  }

  // Its id has to be one that no order event in the table uses, because the store already holds
  // those events and the query below must find exactly two.
  const OrderCreated order{.order_id = kIdF,
                           .customer_id = kIdB,
                           .total_amount = dec("1.00"),
                           .item_count = 1,
                           .timestamp = at(0)};
  const OrderCancelled cancelled{
      .order_id = kIdF, .reason = std::string("late"), .timestamp = at(5)};
  emit_event(*hub, order);
  emit_event(*hub, cancelled);
  // Entities are addressed by a type name and the id in text form. The result keeps the order of
  // emission, with the creation before the cancellation, and leaves out the events from the table.
  auto of_order = hub->store()->events_for_entity("order", kIdF.to_string());
  ASSERT_TRUE(of_order.has_value()) << of_order.error().message();
  ASSERT_EQ(of_order->size(), 2u);
  // The bare record is wrapped into a CommerceEvent so that both sides of the comparison have the
  // same type.
  EXPECT_EQ((*of_order)[0], CommerceEvent(order));
  EXPECT_EQ((*of_order)[1], CommerceEvent(cancelled));
}

// Stores a good event and then one whose text cannot be read back, and checks what a reader gets
// when the range includes the second and when it does not.
TEST(EventStoreDecoding, ARecordThatDoesNotDecodeNamesItsEventId) {
  auto hub = quiet_hub();
  // The writer copies text bytes as they are, so ill-formed UTF-8 is stored but never reads back.
  emit_event(*hub, OrderItemRemoved{.order_id = kIdA, .item_id = kIdB, .timestamp = at(0)});
  // The byte FF cannot occur in valid UTF-8, so the JSON reader is bound to refuse the stored text
  // while the append itself goes through.
  emit_event(*hub,
             InventoryItemCreated{.item_id = 1, .sku = "A\xFF", .name = "n", .timestamp = at(0)});

  // Asks for both records, and the bad one fails the whole call: the good first event is not
  // returned as a partial result.
  auto after = hub->store()->events_after(0, 10);
  ASSERT_FALSE(after.has_value());
  const std::string message = after.error().message();
  // The event id is not known in advance, so the message is matched by its form. regex_match must
  // cover the entire text, which also pins the prefix and the position at the end, and [^:]+
  // leaves the reader's own wording open as long as it has no colon.
  EXPECT_TRUE(std::regex_match(
      message, std::regex("Internal error: Failed to deserialize event "
                          "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}: "
                          "[^:]+ at line 1 column [0-9]+")))
      << message;
  // Records before the bad one stay readable on their own.
  auto first = hub->store()->events_after(0, 1);
  // A limit of 1 ends the read before the bad second record is reached, so this call succeeds.
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(first->size(), 1u);
}

}  // namespace
}  // namespace velmora::events
