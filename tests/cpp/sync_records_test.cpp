// Sync error texts and the JSON form of the sync records: exact written texts, defaults, nulls,
// the array form, and refusals with their whole messages.
#include <gtest/gtest.h>

#include "sync/error.hpp"
#include "sync/event.hpp"
#include "sync/records.hpp"
#include "sync_test_support.hpp"

namespace velmora::sync {
namespace {

using testing::make_event;

// The factories' arguments have fixed places in the text: conflict joins the entity's type and id
// with a slash, giving order/A1, and sequence_out_of_range(5, 4) prints the sequence first and the
// head second.
TEST(SyncErrorText, EachVariantRendersItsMessage) {
  EXPECT_EQ(SyncError::outbox_full(10000, 10000).message(), "outbox full: capacity 10000, current 10000");
  EXPECT_EQ(SyncError::buffer_full(3).message(), "buffer full: capacity 3");
  EXPECT_EQ(SyncError::transport("x").message(), "transport error: x");
  EXPECT_EQ(SyncError::trust("x").message(), "trust error: x");
  // An empty detail still leaves the colon and the space after it, so this text ends in ": " and a
  // comparison that trims would miss a change here.
  EXPECT_EQ(SyncError::conflict("order", "A1", "").message(), "conflict on entity order/A1: ");
  EXPECT_EQ(SyncError::not_initialized().message(), "sync engine not initialized");
  EXPECT_EQ(SyncError::not_found("x").message(), "not found: x");
  EXPECT_EQ(SyncError::serialization("x").message(), "serialization error: x");
  // The caller's text already says which operation failed; the factory adds its category in front
  // and leaves the rest as given.
  EXPECT_EQ(SyncError::storage("read outbox snapshot failed: y").message(),
            "storage error: read outbox snapshot failed: y");
  EXPECT_EQ(SyncError::invalid_config("x").message(), "invalid config: x");
  EXPECT_EQ(SyncError::duplicate_event_id("x").message(), "duplicate event id: x");
  EXPECT_EQ(SyncError::invalid_event("x").message(), "invalid event: x");
  EXPECT_EQ(SyncError::sequence_out_of_range(5, 4).message(), "sequence 5 is out of range (head: 4)");
}

// The length of 36 characters matters as well as the value, because columns in the refusals below
// count it. In duplicate_id the second key ends at 7 + 36 + 2 + 4 = 49.
constexpr const char* kId = "00000000-0000-4000-8000-000000000001";

// Pieces are joined without escaping, so each argument must already suit its place: id and
// timestamp land inside quotes, while payload and extra are raw JSON. Changing a default or the
// fixed text moves the columns expected below.
std::string event_text(std::string_view extra = "", std::string_view id = kId,
                       std::string_view payload = "{\"b\":1,\"a\":2}",
                       std::string_view timestamp = "2024-05-01T08:00:00Z") {
  // sequence_authority, signature and the other optional members are left out so that the reader's
  // defaults show. The fixed part up to the payload is 124 characters with kId, so a payload
  // starts at column 125.
  std::string text = "{\"id\":\"" + std::string(id) +
                     "\",\"sequence\":3,\"event_type\":\"t\",\"entity_type\":\"order\",\"entity_id\":\"A1\","
                     "\"payload\":" + std::string(payload) + ",\"hash\":\"h\",\"timestamp\":\"" + std::string(timestamp) + "\"";
  // The comma is added along with the extra member, since a comma straight before the closing
  // brace would not be valid JSON. With the default arguments the extra member's opening quote
  // stands at column 185.
  if (!extra.empty()) text += "," + std::string(extra);
  return text + "}";
}

// The input has eight members and the output ten: sequence_authority is filled in as local_outbox
// and signature is written as null. Other absent optional members, such as kernel, leave no trace
// in the text.
TEST(SyncEventJson, MinimalEventWritesTenMembersWithNullSignature) {
  auto e = parse_sync_event(event_text());
  ASSERT_TRUE(e) << e.error().to_string();
  // The payload went in with b before a and comes out sorted by key, so the written text does not
  // depend on the order in which the sender listed the payload's members.
  EXPECT_EQ(dump_sync_event(*e),
            "{\"id\":\"00000000-0000-4000-8000-000000000001\",\"sequence\":3,\"sequence_authority\":\"local_outbox\","
            "\"event_type\":\"t\",\"entity_type\":\"order\",\"entity_id\":\"A1\",\"payload\":{\"a\":2,\"b\":1},"
            "\"hash\":\"h\",\"signature\":null,\"timestamp\":\"2024-05-01T08:00:00Z\"}");
}

TEST(SyncEventJson, IndentedEventText) {
  SyncEvent e = make_event(1);
  // A kernel that is present but holds nothing is written as an empty object, whereas an unset one
  // is left out, as in the minimal event above. Setting it here puts that case into the expected
  // text.
  e.kernel = KernelMetadata{};
  // The pretty style indents by two spaces a level, puts one space after each colon, keeps an
  // empty object on one line and ends without a newline.
  EXPECT_EQ(dump_sync_event(e, json::Style::pretty),
            "{\n  \"id\": \"00000000-0000-4000-8000-000000000001\",\n  \"sequence\": 0,\n"
            "  \"sequence_authority\": \"local_outbox\",\n  \"event_type\": \"order.created\",\n"
            "  \"entity_type\": \"order\",\n  \"entity_id\": \"E1\",\n  \"payload\": {\n    \"n\": 1\n  },\n"
            "  \"hash\": \"h1\",\n  \"signature\": null,\n  \"kernel\": {},\n"
            "  \"timestamp\": \"2024-05-01T08:00:01Z\"\n}");
}

// One accepted input and a piece of the text it must be written back as. The last two members have
// defaults, so a row that varies just the id or an extra member can stop after the fragment.
struct Normalised {
  const char* extra;
  const char* id;
  // A fragment can also pin what stands next to a member: a closing brace after the timestamp
  // shows that nothing follows it, and kernel directly before timestamp shows that a null
  // agent_signature_bundle was not written.
  const char* expected_fragment;
  const char* payload = "{}";
  const char* timestamp = "2024-05-01T08:00:00Z";
};

class SyncEventNormalised : public ::testing::TestWithParam<Normalised> {};

// Each row goes through both directions, read and then write, so a failure may lie in either; the
// whole written text is printed when the fragment is not found.
TEST_P(SyncEventNormalised, ReadsAndWritesBackTheStandardForm) {
  const auto& c = GetParam();
  auto e = parse_sync_event(event_text(c.extra, c.id, c.payload, c.timestamp));
  ASSERT_TRUE(e) << e.error().to_string();
  const std::string out = dump_sync_event(*e);
  EXPECT_NE(out.find(c.expected_fragment), std::string::npos) << out;
}

// Ids in braces, with the urn:uuid: prefix or without hyphens all come out hyphenated in lower
// case. 10:00 at +02:00 becomes 08:00 in UTC. In the payload row k is given as 1 and then 2, and
// the later value stays, while nested objects are sorted by key too.
INSTANTIATE_TEST_SUITE_P(
    Forms, SyncEventNormalised,
    ::testing::Values(
        Normalised{"", "{00000000-0000-4000-8000-00000000000A}", "\"id\":\"00000000-0000-4000-8000-00000000000a\""},
        Normalised{"", "urn:uuid:00000000-0000-4000-8000-000000000001", "\"id\":\"00000000-0000-4000-8000-000000000001\""},
        Normalised{"", "000000000000400080000000000000FF", "\"id\":\"00000000-0000-4000-8000-0000000000ff\""},
        Normalised{"\"extra\":{\"x\":[1]}", kId, "\"timestamp\":\"2024-05-01T08:00:00Z\"}", "{}", "2024-05-01T10:00:00+02:00"},
        Normalised{"\"kernel\":{},\"agent_signature_bundle\":null", kId, "\"kernel\":{},\"timestamp\""},
        Normalised{"", kId, "\"payload\":{\"a\":[{\"y\":1,\"z\":3}],\"k\":2}", "{\"k\":1,\"a\":[{\"z\":3,\"y\":1}],\"k\":2}"},
        Normalised{"\"agent_signature_scheme\":-5,\"agent_key_id\":4294967295", kId,
                   "\"agent_signature_scheme\":-5,\"agent_key_id\":4294967295"}));

struct Refusal {
  // Becomes part of the test's name through the lambda at the end of the table, so it must be
  // unique in the table and made of letters, digits and underscores.
  const char* name;
  // Owned as a string because rows assemble their text at run time from kId, event_text and
  // array_of; a pointer into such a temporary would dangle.
  std::string text;
  const char* message;  // compared whole, position included
};

class SyncEventRefusal : public ::testing::TestWithParam<Refusal> {};

// Here to_string() gives the reader's message with its line and column, without the category
// prefix that message() puts before a SyncError.
TEST_P(SyncEventRefusal, FailsWithTheReadersMessage) {
  auto e = parse_sync_event(GetParam().text);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().to_string(), GetParam().message);
}

// Builds the array form of an event from its first n elements. n must lie between 0 and 17,
// because the index into the list is not checked.
std::string array_of(int n) {
  // The order is that of the record's slots. The third, sequence_authority, has a default, so two
  // elements are refused at the fourth slot and reported as length 3. With sixteen the timestamp
  // is lacking, and the reported length is 16.
  const std::vector<std::string> values{"\"" + std::string(kId) + "\"", "1", "\"local_outbox\"", "\"t\"", "\"o\"",
                                        "\"A\"", "null", "\"h\"", "null", "1", "null", "\"c\"", "1", "\"s\"", "1",
                                        "null", "\"2024-05-01T08:00:00Z\""};
  std::string out = "[";
  // The first element gets no comma, so n = 0 gives an empty array and n = 2 gives 1 + 38 + 1 + 1
  // + 1 = 42 characters, the column at which two_elements is refused.
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + values[static_cast<std::size_t>(i)];
  return out + "]";
}

// Columns tell how far the reader had got. An authority value starts at column 206: "remote" ends
// at 213, null at 209, and the array is refused at 205, before its bracket is taken. A wrong value
// is refused as soon as it is met, so number_timestamp complains of the type although other
// members are missing too. With both hash and timestamp absent, hash is named. In the depth row
// the 127th bracket, at 124 + 127 = 251, would open level 128.
INSTANTIATE_TEST_SUITE_P(
    Table, SyncEventRefusal,
    ::testing::Values(
        Refusal{"two_elements", array_of(2),
                "invalid length 3, expected struct SyncEvent with 17 elements at line 1 column 42"},
        Refusal{"sixteen_elements", array_of(16),
                "invalid length 16, expected struct SyncEvent with 17 elements at line 1 column 107"},
        Refusal{"eighteen_elements", array_of(17).substr(0, array_of(17).size() - 1) + ",1]",
                "trailing characters at line 1 column 131"},
        Refusal{"duplicate_id", "{\"id\":\"" + std::string(kId) + "\",\"id\":\"" + std::string(kId) + "\"}",
                "duplicate field `id` at line 1 column 49"},
        Refusal{"hash_before_timestamp",
                "{\"id\":\"" + std::string(kId) +
                    "\",\"sequence\":1,\"event_type\":\"t\",\"entity_type\":\"o\",\"entity_id\":\"A\",\"payload\":1}",
                "missing field `hash` at line 1 column 121"},
        Refusal{"unknown_authority", event_text("\"sequence_authority\":\"remote\""),
                "unknown variant `remote`, expected `local_outbox` or `canonical_remote` at line 1 column 213"},
        Refusal{"unknown_authority_object", event_text("\"sequence_authority\":{\"Local\":null}"),
                "unknown variant `Local`, expected `local_outbox` or `canonical_remote` at line 1 column 213"},
        Refusal{"null_authority", event_text("\"sequence_authority\":null"),
                "invalid type: null, expected enum SequenceAuthority at line 1 column 209"},
        Refusal{"number_authority", event_text("\"sequence_authority\":1"),
                "invalid type: integer `1`, expected enum SequenceAuthority at line 1 column 206"},
        Refusal{"array_authority", event_text("\"sequence_authority\":[\"local_outbox\"]"),
                "invalid type: sequence, expected enum SequenceAuthority at line 1 column 205"},
        Refusal{"number_timestamp", "{\"timestamp\":1714550400}",
                "invalid type: integer `1714550400`, expected an RFC 3339 formatted date and time string at line 1 "
                "column 23"},
        Refusal{"null_timestamp", array_of(16).substr(0, array_of(16).size() - 1) + ",null]",
                "invalid type: null, expected an RFC 3339 formatted date and time string at line 1 column 111"},
        Refusal{"payload_at_the_128th_level", event_text("", kId, std::string(127, '[') + std::string(127, ']')),
                "recursion limit exceeded at line 1 column 251"},
        Refusal{"negative_sequence", "{\"sequence\":-1}",
                "invalid value: integer `-1`, expected u64 at line 1 column 14"},
        Refusal{"float_sequence", "{\"sequence\":1.0}",
                "invalid type: floating point `1.0`, expected u64 at line 1 column 15"},
        Refusal{"key_id_too_large", event_text("\"agent_key_id\":4294967296"),
                "invalid value: integer `4294967296`, expected u32 at line 1 column 209"},
        Refusal{"scheme_too_large", event_text("\"agent_signature_scheme\":2147483648"),
                "invalid value: integer `2147483648`, expected i32 at line 1 column 219"},
        Refusal{"bad_uuid", "{\"id\":\"xyz\"}",
                "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `x` at 1 at line 1 column 11"},
        Refusal{"uuid_not_string", "{\"id\":5}",
                "invalid type: integer `5`, expected a formatted UUID string at line 1 column 7"},
        Refusal{"not_a_record", "7", "invalid type: integer `7`, expected struct SyncEvent at line 1 column 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyncEventJson, PayloadDepthCountsFromTheEventAndReadsBackFromAFile) {
  // The event's object and 126 levels of payload make the 127 that an event text may hold.
  const std::string payload = std::string(126, '[') + std::string(126, ']');
  // One bracket fewer than the refused row in the table above, so the two tests together fix the
  // limit from both sides.
  auto parsed = parse_sync_event(event_text("", kId, payload));
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  // Inside two more containers, as in a file of events, the payload still counts from itself.
  const std::string text = "{\"a\":[" + dump_sync_event(*parsed) + "]}";
  // The reader is walked by hand to the start of the event, since read_sync_event expects to stand
  // at a value. The calls must follow the nesting: object, key, array, element.
  json::Reader r(text);
  ASSERT_TRUE(r.begin_object());
  std::string key;
  ASSERT_TRUE(r.next_key(key).value());
  ASSERT_TRUE(r.begin_array());
  ASSERT_TRUE(r.next_element().value());
  SyncEvent e;
  auto s = read_sync_event(r, e);
  ASSERT_TRUE(s) << s.error().to_string();
  // Comparing payloads rather than texts shows that all 126 levels came back when the event itself
  // sat two containers deep.
  EXPECT_EQ(e.payload, parsed->payload);
}

TEST(KernelJson, ReadsDefaultsAndRefusesBadValues) {
  // Both outcomes become one string, marked with ERR on failure, so a check can compare either
  // with a single expectation. Nothing is written after a failed read.
  auto read = [](std::string_view text) {
    json::Reader r(text);
    KernelMetadata k;
    auto s = read_kernel_metadata(r, k);
    std::string out;
    if (!s) return "ERR " + s.error().to_string();
    json::Writer w(out);
    write_kernel_metadata(w, k);
    return out;
  };
  // The amount is 2^64 - 1, the largest value of an unsigned 64-bit integer, and must come back
  // digit for digit; passing through a double would lose it. A null reason reads as absent and is
  // not written.
  EXPECT_EQ(read("{\"policy\":{\"domain\":\"d\",\"decision\":\"denied\",\"reason\":null},"
                 "\"budget\":{\"budget_id\":\"b\",\"reserved_amount_minor\":18446744073709551615,\"currency\":\"usd\"}}"),
            "{\"policy\":{\"domain\":\"d\",\"decision\":\"denied\"},\"budget\":{\"budget_id\":\"b\","
            "\"reserved_amount_minor\":18446744073709551615,\"currency\":\"usd\"}}");
  // An array with no elements is accepted because the kernel's members may all be absent.
  // PolicyCheckpoint further down does have required slots, so its short array is refused.
  EXPECT_EQ(read("[]"), "{}");
  // Variant names are matched by exact case. With three choices the message says "expected one
  // of", while the two sequence authorities are joined by "or".
  EXPECT_EQ(read("{\"policy\":{\"domain\":\"d\",\"decision\":\"Allowed\"}}"),
            "ERR unknown variant `Allowed`, expected one of `allowed`, `denied`, `requires_approval` at line 1 column 44");
  // The column is that of the inner closing brace: a missing member is noticed when its own object
  // ends, not at the end of the whole text.
  EXPECT_EQ(read("{\"budget\":{\"budget_id\":\"b\"}}"),
            "ERR missing field `reserved_amount_minor` at line 1 column 27");
  // A number in quotes is not converted, even where its digits would fit the type.
  EXPECT_EQ(read("{\"budget\":[\"b\",\"100\",\"usd\"]}"),
            "ERR invalid type: string \"100\", expected u64 at line 1 column 20");
  EXPECT_EQ(read("{\"policy\":[\"d\"]}"), "ERR invalid length 1, expected struct PolicyCheckpoint with 3 elements at line 1 column 15");
}

TEST(PushRejectionJson, OptionalMembersAndRefusals) {
  auto read = [](std::string_view text) {
    json::Reader r(text);
    PushRejection p;
    auto s = read_push_rejection(r, p);
    if (!s) return "ERR " + s.error().to_string();
    std::string out;
    json::Writer w(out);
    write_push_rejection(w, p);
    return out;
  };
  // A null retryable counts as absent and is dropped on writing, and the id is brought to lower
  // case as in events.
  EXPECT_EQ(read("{\"event_id\":\"00000000-0000-4000-8000-00000000000A\",\"retryable\":null}"),
            "{\"event_id\":\"00000000-0000-4000-8000-00000000000a\"}");
  EXPECT_EQ(read("{\"code\":\"c\"}"), "ERR missing field `event_id` at line 1 column 12");
  // event_id has no default, so unlike the kernel's empty array this one is refused at its very
  // first slot, with length 0.
  EXPECT_EQ(read("[]"), "ERR invalid length 0, expected struct PushRejection with 4 elements at line 1 column 2");
  EXPECT_EQ(read("{\"event_id\":\"" + std::string(kId) + "\",\"retryable\":\"true\"}"),
            "ERR invalid type: string \"true\", expected a boolean at line 1 column 69");
}

// T is named by the caller because it cannot be deduced; the reader and writer functions are. T
// needs a default constructor, and a failed read returns its message marked with ERR before the
// writer sees the half-filled value.
template <class T, class Read, class Write>
std::string round_trip(std::string_view text, Read read, Write write) {
  json::Reader r(text);
  T value;
  auto s = read(r, value);
  if (!s) return "ERR " + s.error().to_string();
  std::string out;
  json::Writer w(out);
  write(w, value);
  return out;
}

TEST(SyncStateJson, DefaultsOrderAndRefusals) {
  auto rt = [](std::string_view t) { return round_trip<SyncState>(t, read_sync_state, write_sync_state); };
  // Absent last_push and last_pull are written as null here, where other records leave an absent
  // member out. An absent remote_cursor becomes 0, and the undeclared member is skipped with all
  // it contains.
  EXPECT_EQ(rt("{\"local_head\":1,\"remote_head\":2,\"pending_count\":3,\"other\":{\"x\":[1]}}"),
            "{\"local_head\":1,\"remote_head\":2,\"remote_cursor\":0,\"last_push\":null,\"last_pull\":null,"
            "\"pending_count\":3}");
  // 12:00 at +02:00 is written as 10:00 in UTC, and a fraction of .5 is padded to .500. Members
  // come out in the record's order, so pending_count ends up last although it was given before the
  // times.
  EXPECT_EQ(rt("{\"local_head\":0,\"remote_head\":0,\"pending_count\":0,\"last_push\":\"2024-05-01T12:00:00+02:00\","
               "\"last_pull\":\"2024-05-01T12:00:01.5Z\"}"),
            "{\"local_head\":0,\"remote_head\":0,\"remote_cursor\":0,\"last_push\":\"2024-05-01T10:00:00Z\","
            "\"last_pull\":\"2024-05-01T12:00:01.500Z\",\"pending_count\":0}");
  EXPECT_EQ(rt("{\"local_head\":0}"), "ERR missing field `remote_head` at line 1 column 16");
  EXPECT_EQ(rt("{\"local_head\":0,\"remote_head\":0,\"remote_cursor\":1,\"remote_cursor\":1}"),
            "ERR duplicate field `remote_cursor` at line 1 column 65");
  // A whole number written with a fraction is still a floating point value to the reader and is
  // not taken as an integer.
  EXPECT_EQ(rt("{\"local_head\":0,\"remote_head\":5.0}"),
            "ERR invalid type: floating point `5.0`, expected u64 at line 1 column 33");
  // As with events, the reported length is the slot at which reading stopped and not the number of
  // elements given: two are here, 6 is reported.
  EXPECT_EQ(rt("[1,2]"), "ERR invalid length 6, expected struct SyncState with 9 elements at line 1 column 5");
  // The text has the shape of a timestamp, but there is no month 13, so the message speaks of
  // range and not of type.
  EXPECT_EQ(rt("{\"local_head\":0,\"remote_head\":0,\"pending_count\":0,\"last_push\":\"2024-13-01T00:00:00Z\"}"),
            "ERR input is out of range at line 1 column 84");
}

TEST(RecordJson, ConfirmationDeadLetterAttestationManifest) {
  const std::string ev = event_text();
  // A null receipt is dropped, and the microsecond in confirmed_at survives with all six digits of
  // its fraction.
  EXPECT_EQ(round_trip<PushConfirmation>("{\"event_id\":\"" + std::string(kId) +
                                             "\",\"event_type\":\"t\",\"entity_type\":\"o\",\"entity_id\":\"A\","
                                             "\"remote_sequence\":4,\"hash\":\"h\",\"receipt\":null,"
                                             "\"event_timestamp\":\"2024-05-01T08:00:00Z\","
                                             "\"confirmed_at\":\"2024-05-01T08:00:00.000001Z\"}",
                                         read_push_confirmation, write_push_confirmation),
            "{\"event_id\":\"" + std::string(kId) +
                "\",\"event_type\":\"t\",\"entity_type\":\"o\",\"entity_id\":\"A\",\"remote_sequence\":4,\"hash\":"
                "\"h\",\"event_timestamp\":\"2024-05-01T08:00:00Z\",\"confirmed_at\":\"2024-05-01T08:00:00.000001Z\"}");
  // Both timestamps are absent, yet confirmed_at is the one named: event_timestamp may be left
  // out.
  EXPECT_EQ(round_trip<PushConfirmation>("{\"event_id\":\"" + std::string(kId) +
                                             "\",\"event_type\":\"t\",\"entity_type\":\"o\",\"entity_id\":\"A\","
                                             "\"remote_sequence\":4,\"hash\":\"h\"}",
                                         read_push_confirmation, write_push_confirmation),
            "ERR missing field `confirmed_at` at line 1 column 133");
  // Ten characters are enough to tell a written record from a text that begins with ERR, and they
  // show that the event is nested as an object.
  EXPECT_EQ(round_trip<DeadLetter>("{\"event\":" + ev + ",\"rejection\":{\"event_id\":\"" + std::string(kId) +
                                       "\"},\"rejected_at\":\"2024-05-01T23:30:00-01:00\"}",
                                   read_dead_letter, write_dead_letter)
                .substr(0, 10),
            "{\"event\":{");
  // 23:30 at -01:00 is 00:30 in UTC on the following day, so the conversion has to carry into the
  // date.
  EXPECT_NE(round_trip<DeadLetter>("{\"event\":" + ev + ",\"rejection\":{\"event_id\":\"" + std::string(kId) +
                                       "\"},\"rejected_at\":\"2024-05-01T23:30:00-01:00\"}",
                                   read_dead_letter, write_dead_letter)
                .find("\"rejected_at\":\"2024-05-02T00:30:00Z\"}"),
            std::string::npos);
  // The null is refused when it is read, before the absence of event and rejection could be
  // noticed at the closing brace.
  EXPECT_EQ(round_trip<DeadLetter>("{\"rejected_at\":null}", read_dead_letter, write_dead_letter),
            "ERR invalid type: null, expected an RFC 3339 formatted date and time string at line 1 column 19");
  EXPECT_EQ(round_trip<DeadLetter>("{\"x\":1}", read_dead_letter, write_dead_letter),
            "ERR missing field `event` at line 1 column 7");

  const std::string attestation =
      "{\"command_id\":\"c\",\"state_root\":\"r\",\"leaf_hash\":\"l\",\"max_remote_sequence\":1,\"remote_head\":2,"
      "\"remote_cursor\":3,\"settled\":true,\"leaf_index\":4294967295,\"total_leaves\":5,\"sibling_hashes\":[],"
      "\"verified_at\":\"2024-05-01T08:00:00Z\"}";
  // The output equals the input except for sibling_hashes: an empty list is left out. leaf_index
  // holds 2^32 - 1, the largest value its type takes.
  EXPECT_EQ(round_trip<CommandAttestation>(attestation, read_command_attestation, write_command_attestation),
            "{\"command_id\":\"c\",\"state_root\":\"r\",\"leaf_hash\":\"l\",\"max_remote_sequence\":1,\"remote_head\":2,"
            "\"remote_cursor\":3,\"settled\":true,\"leaf_index\":4294967295,\"total_leaves\":5,"
            "\"verified_at\":\"2024-05-01T08:00:00Z\"}");
  std::string too_large = attestation;
  // Ten digits replace ten digits, so the rest of the text keeps its place and the refusal falls
  // on the number's last digit, at 137 + 10 = 147.
  too_large.replace(too_large.find("4294967295"), 10, "4294967296");
  EXPECT_EQ(round_trip<CommandAttestation>(too_large, read_command_attestation, write_command_attestation),
            "ERR invalid value: integer `4294967296`, expected u32 at line 1 column 147");
  EXPECT_EQ(round_trip<CommandAttestation>("{\"command_id\":\"c\",\"state_root\":\"r\",\"leaf_hash\":\"l\","
                                           "\"max_remote_sequence\":1,\"remote_head\":2,\"remote_cursor\":3,"
                                           "\"settled\":1}",
                                           read_command_attestation, write_command_attestation),
            "ERR invalid type: integer `1`, expected a boolean at line 1 column 120");

  const std::string manifest =
      "{\"commitment_id\":\"c1\",\"state_root\":\"0xab\",\"remote_head\":5,\"signer_id\":\"seq\","
      "\"signature_scheme\":\"ml_dsa65\",\"signer_public_key\":\"k\",\"signature\":\"s\","
      "\"issued_at\":\"2024-05-01T08:00:00Z\",\"verified_at\":\"2024-05-01T08:00:01Z\"}";
  // The input already has the writer's member order, spacing and UTC times, so it must come back
  // byte for byte.
  EXPECT_EQ(round_trip<VerifiedCommitmentManifest>(manifest, read_verified_manifest, write_verified_manifest), manifest);
  EXPECT_EQ(round_trip<VerifiedCommitmentManifest>("{\"commitment_id\":\"c1\",\"state_root\":\"r\",\"remote_head\":5,"
                                                   "\"signer_id\":\"seq\",\"signature_scheme\":\"ed25519\"}",
                                                   read_verified_manifest, write_verified_manifest),
            "ERR missing field `signer_public_key` at line 1 column 102");
}

TEST(SignerPinsJson, ByteOrderLastKeyWinsAndRefusals) {
  auto rt = [](std::string_view t) { return round_trip<SignerPins>(t, read_signer_pins, write_signer_pins); };
  // Keys are compared as bytes: A comes before a, and a before the longer ab. The key a appears
  // twice, and its second value, 5, replaces 3; in a record with declared members the same
  // repetition is refused as a duplicate field.
  EXPECT_EQ(rt("{\"b\":\"1\",\"ab\":\"2\",\"a\":\"3\",\"A\":\"4\",\"a\":\"5\"}"),
            "{\"A\":\"4\",\"a\":\"5\",\"ab\":\"2\",\"b\":\"1\"}");
  EXPECT_EQ(rt("{\"a\":1}"), "ERR invalid type: integer `1`, expected a string at line 1 column 6");
  EXPECT_EQ(rt("null"), "ERR invalid type: null, expected a map at line 1 column 4");
}

}  // namespace
}  // namespace velmora::sync
