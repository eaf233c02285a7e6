// The sequencer transport without a sequencer: URL normalisation, the authentication header,
// the ingest request text, the lenient readers of the ingest, head and pull answers with their
// failure texts, and a request to a socket that never answers ending at its time-out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "sync/event_hash.hpp"
#include "sync/sequencer_http.hpp"
#include "sync_test_support.hpp"

namespace velmora::sync {
namespace {

using testing::make_event;
using testing::uuid_n;

// One raw URL and the single text it must lead to, so accepted and refused inputs can share a
// table.
struct UrlCase {
  std::string raw;
  std::string expected;  // the base URL, or the whole error message
};

class SequencerUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(SequencerUrl, NormalisesOrRefuses) {
  auto url = normalize_sequencer_url(GetParam().raw);
  // Success and failure are folded into one string; a URL accepted by mistake then shows up as a
  // mismatch against the expected error text.
  EXPECT_EQ(url ? *url : url.error().message(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, SequencerUrl,
    ::testing::Values(
        UrlCase{"grpc://127.0.0.1:7000/sync/base//", "http://127.0.0.1:7000/sync/base"},
        UrlCase{"  grpcs://Seq.Example:443/  ", "https://seq.example"},
        UrlCase{"HTTPS://SEQ.EXAMPLE/a/", "https://seq.example/a"},
        UrlCase{"http://localhost:8080", "http://localhost:8080"},
        UrlCase{"http://[::1]:9/x", "http://[::1]:9/x"},
        UrlCase{"GRPC://host:1", "invalid config: unsupported sequencer URL scheme `grpc`"},
        UrlCase{"ftp://host/x", "invalid config: unsupported sequencer URL scheme `ftp`"},
        UrlCase{"seq.example", "invalid config: invalid sequencer URL `seq.example`: relative URL without a base"},
        UrlCase{"https://user:pw@[bad", "invalid config: invalid sequencer URL `https://***@[bad`: invalid URL"},
        UrlCase{"   ", "invalid config: sequencer base URL must not be empty"},
        UrlCase{"http://seq.example", "invalid config: plain http is allowed only for a loopback sequencer host"},
        UrlCase{"http://10.0.0.1:80", "invalid config: plain http is allowed only for a loopback sequencer host"},
        UrlCase{"https://user:pw@seq.example", "invalid config: sequencer URL must not include user information"},
        UrlCase{"https://seq.example/a?x=1", "invalid config: sequencer URL must not include a query or fragment"},
        UrlCase{"https://seq.example/a#f", "invalid config: sequencer URL must not include a query or fragment"}));

// Fills in the identity and credentials but no HTTP client, so the result suits functions that
// build text and must not be used to send a request.
SequencerHttpTransport transport_with(std::optional<std::string> api_key, std::optional<std::string> bearer = {}) {
  SequencerHttpTransport t;
  t.base_url = "https://seq.example/p";
  t.agent_id = "agent-1";
  // The blank and the ampersand show whether a tenant id is escaped in a form and left alone in
  // JSON.
  t.tenant_id = "t 1&x";
  t.store_id = "s";
  t.api_key = std::move(api_key);
  t.bearer_token = std::move(bearer);
  // The key id that events without one of their own are sent with.
  t.agent_key_id = 9;
  return t;
}

TEST(SequencerAuth, HeaderFollowsTheKeyPrefix) {
  struct Case {
    std::optional<std::string> key, bearer;
    std::optional<std::pair<std::string, std::string>> header;
  };
  // Taken from the constant, so the cases around the prefix keep their meaning if it changes.
  const std::string prefix(kSequencerKeyPrefix);
  // The prefix alone is enough for x-api-key. A key shorter than the prefix, or one with the
  // prefix in capitals, goes out as a bearer token instead, so the match is on the whole prefix
  // and on case. With neither credential there is no header at all.
  const Case cases[] = {
      {prefix, {}, std::pair{"x-api-key", prefix}},
      {prefix + "abc", {}, std::pair{"x-api-key", prefix + "abc"}},
      {prefix.substr(0, 2), {}, std::pair{"Authorization", "Bearer " + prefix.substr(0, 2)}},
      {"SQ_abc", {}, std::pair{"Authorization", std::string("Bearer SQ_abc")}},
      {{}, "tok", std::pair{"Authorization", std::string("Bearer tok")}},
      {{}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto header = sequencer_auth_header(transport_with(c.key, c.bearer));
    // Both sides must agree on presence before the expected header is dereferenced below.
    ASSERT_EQ(header.has_value(), c.header.has_value());
    if (header) {
      EXPECT_EQ(header->name, c.header->first);
      EXPECT_EQ(header->value, c.header->second);
    }
  }
}

TEST(SequencerText, FormEncodingStatusTextsAndEndpoints) {
  EXPECT_EQ(form_urlencode("t 1&x"), "t+1%26x");
  // The tilde is escaped although URLs elsewhere leave it bare, and é becomes two escapes because
  // the encoding works on its UTF-8 bytes.
  EXPECT_EQ(form_urlencode("a*-._~é"), "a*-._%7E%C3%A9");
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(500), "500 Internal Server Error");
  // A code without a known reason phrase still gives a text, so the error message keeps its
  // number.
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
  auto endpoint = sequencer_endpoint(transport_with({}), kHeadPath);
  ASSERT_TRUE(endpoint);
  // The endpoint path is appended to the base URL's own path, so "/p" is kept.
  EXPECT_EQ(*endpoint, "https://seq.example/p/api/v1/head");
}

TEST(SequencerText, PayloadHashIgnoresMemberOrderAndNumberSpelling) {
  auto a = json::parse(R"({"b":2,"a":1})", json::Keys::sorted);
  auto b = json::parse(R"({"a":1.0,"b":2e0})", json::Keys::sorted);
  // A fixed digest pins the canonical form itself; comparing two computed hashes alone would miss
  // a change that affects both alike.
  EXPECT_EQ(event_payload_hash(*a), "8b52e80d95f9c60154a4e026d6efb907b020d59d9e8e63056e2862fb729a5ea5");
  // 1.0 and 2e0 hash like 1 and 2, so a payload that was written out differently on the way still
  // matches.
  EXPECT_EQ(event_payload_hash(*b), event_payload_hash(*a));
  EXPECT_EQ(event_payload_hash(json::Value(json::Object{})),
            "5b6f232a75070a725728df0bfbf18ba13722e15b16e4769ef3e9168c9b0f2949");
}

// ---- Ingest ---------------------------------------------------------------------------------

TEST(SequencerIngest, ItemsCarryTheirMembersInOrder) {
  const SequencerHttpTransport t = transport_with({});
  SyncEvent bare = make_event(1);
  bare.payload = *json::parse(R"({"b":2,"a":1})", json::Keys::sorted);
  // An empty signature counts as present and is sent as "", while an unset one is refused, as the
  // next test shows.
  bare.signature = "";
  SyncEvent full = make_event(2);
  full.signature = "sig";
  full.command_id = "cmd";
  // A negative value shows that the scheme is written as a signed number.
  full.agent_signature_scheme = -3;
  full.agent_signature_bundle = *json::parse(R"({"z":1,"y":[2]})", json::Keys::sorted);
  // Replaces the transport's agent id, which the other two events are sent with.
  full.source_agent_id = "src";
  full.base_version = 4;
  // The event's own key id wins over the transport's, so this item carries 5 and its neighbours
  // carry 9.
  full.agent_key_id = 5;
  full.kernel = KernelMetadata{PolicyCheckpoint{"d", PolicyDecision::denied, std::nullopt}, std::nullopt};
  // One microsecond gives a six-digit fraction, ".000001"; the half second of the third event
  // gives ".500", and the whole second of the first gives no fraction.
  full.timestamp = full.timestamp + std::chrono::microseconds(1);
  SyncEvent empty_kernel = make_event(3);
  empty_kernel.signature = "s";
  // Kernel metadata with neither policy nor budget is left out of the item entirely, rather than
  // sent as an empty object.
  empty_kernel.kernel = KernelMetadata{};
  empty_kernel.timestamp = empty_kernel.timestamp + std::chrono::milliseconds(500);

  std::vector<IngestItem> items;
  for (const SyncEvent* e : {&bare, &full, &empty_kernel}) {
    auto item = build_ingest_item(t, *e);
    ASSERT_TRUE(item) << item.error().message();
    items.push_back(std::move(*item));
  }
  const std::string zeros(64, '0');
  // The whole text is compared, so a moved member fails as surely as a wrong value. Unset optional
  // members leave no trace instead of appearing as null, and "command_id", when set, stands
  // between the event id and the tenant. The payload {"b":2,"a":1} is written sorted, in step with
  // its hash.
  EXPECT_EQ(encode_ingest_request(t.agent_id, items),
            R"({"agentId":"agent-1","events":[)"
            R"({"event_id":")" + uuid_n(1).to_string() +
                R"(","tenant_id":"t 1&x","store_id":"s","entity_type":"order","entity_id":"E1",)"
                R"("event_type":"order.created","qor_version":1,"payload":{"a":1,"b":2},"payload_kind":0,)"
                R"("payload_plain_hash":"8b52e80d95f9c60154a4e026d6efb907b020d59d9e8e63056e2862fb729a5ea5",)"
                R"("payload_cipher_hash":")" + zeros +
                R"(","agent_key_id":9,"agent_signature":"","source_agent_id":"agent-1",)"
                R"("created_at":"2024-05-01T08:00:01+00:00"},)"
            R"({"event_id":")" + uuid_n(2).to_string() +
                R"(","command_id":"cmd","tenant_id":"t 1&x","store_id":"s","entity_type":"order","entity_id":"E1",)"
                R"("event_type":"order.created","qor_version":1,"payload":{"n":2},"payload_kind":0,)"
                R"("payload_plain_hash":")" + event_payload_hash(full.payload) +
                R"(","payload_cipher_hash":")" + zeros +
                R"(","agent_key_id":5,"agent_signature":"sig","agent_signature_scheme":-3,)"
                R"("agent_signature_bundle":{"y":[2],"z":1},"source_agent_id":"src","base_version":4,)"
                R"("kernel":{"policy":{"domain":"d","decision":"denied"}},"created_at":"2024-05-01T08:00:02.000001+00:00"},)"
            R"({"event_id":")" + uuid_n(3).to_string() +
                R"(","tenant_id":"t 1&x","store_id":"s","entity_type":"order","entity_id":"E1",)"
                R"("event_type":"order.created","qor_version":1,"payload":{"n":3},"payload_kind":0,)"
                R"("payload_plain_hash":")" + event_payload_hash(empty_kernel.payload) +
                R"(","payload_cipher_hash":")" + zeros +
                R"(","agent_key_id":9,"agent_signature":"s","source_agent_id":"agent-1",)"
                R"("created_at":"2024-05-01T08:00:03.500+00:00"}]})");
}

TEST(SequencerIngest, RefusedEventsStopTheBatchBeforeAnyRequest) {
  // No client at all: a request would crash, so a refusal must come first.
  SequencerHttpTransport t = transport_with({});
  SyncEvent good = make_event(1);
  good.signature = "s";
  SyncEvent remote = testing::remote_event(2, 7);
  // Signed, so that its canonical sequence is the one reason left to refuse it.
  remote.signature = "s";
  // The valid event stands first, yet nothing is sent: the whole batch is checked before a request
  // is made.
  auto canonical = t.ingest_events({good, remote});
  ASSERT_FALSE(canonical);
  EXPECT_EQ(canonical.error().message(), "invalid event: cannot push a canonical remote event back to the sequencer");
  auto unsigned_event = t.ingest_events({make_event(3)});
  ASSERT_FALSE(unsigned_event);
  EXPECT_EQ(unsigned_event.error().message(),
            "invalid event: event " + uuid_n(3).to_string() + " is missing an agent signature required for sequencer push");
  // An empty batch succeeds without touching the client and reports nothing accepted.
  auto empty = t.ingest_events({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, PushResult{});
}

// The local batch that the ingest answers are matched against; the order matters, since sequence
// numbers are handed out along it.
std::vector<SyncEvent> three_events() { return {make_event(1), make_event(2), make_event(3)}; }

struct IngestCase {
  std::string body;
  std::string expected;  // "accepted/head/acks/rejections" or the error message
};

// Flattens a result into one line. Events are shown by the last byte of their id, so uuid_n(2)
// reads as 2, and "1@100:b" means event 1 at sequence 100 with receipt b.
std::string summary(const PushResult& r) {
  std::string s = std::to_string(r.accepted) + "/" + std::to_string(r.remote_head) + "/";
  for (const auto& a : r.acknowledgements)
    s += std::to_string(a.event_id.bytes()[15]) + "@" + std::to_string(a.remote_sequence) + ":" +
         a.receipt.value_or("-") + " ";
  s += "/";
  // A missing retryable flag is shown as "?", apart from an explicit false, shown as "f".
  for (const auto& x : r.rejections)
    s += std::to_string(x.event_id.bytes()[15]) + (x.retryable ? (*x.retryable ? "r" : "f") : "?") + " ";
  return s;
}

class SequencerIngestAnswer : public ::testing::TestWithParam<IngestCase> {};

TEST_P(SequencerIngestAnswer, ReadsOrRefuses) {
  // The answer is read against the local events, because it may name a sequence range without
  // saying which events fill it. Rejected events are skipped while numbering: with start 100, two
  // accepted and event 2 rejected, event 1 gets 100 and event 3 gets 101.
  auto r = read_ingest_response(GetParam().body, three_events());
  EXPECT_EQ(r ? summary(*r) : r.error().message(), GetParam().expected);
}

const std::string kId2 = uuid_n(2).to_string();
// Shared by every body that cannot be decoded: a null or fractional count, a negative one, both
// spellings of one member, text after the document, or no text at all.
const std::string kInvalidAnswer = "transport error: failed to decode sequencer ingest response: error decoding response body";

// Receipts with an event id and a non-zero sequence take precedence over the range, so event 3
// gets 7 and start 50 is ignored; if no receipt qualifies, the range is used. A count of 5 without
// rejections acknowledges all three local events, but 3 accepted with one rejected is an error,
// since just two can match. Without a start, partial acceptance is refused, while two accepted and
// no rejection gives a count with no acknowledgements. An array is read by position, like an
// object with its members in order.
INSTANTIATE_TEST_SUITE_P(
    Answers, SequencerIngestAnswer,
    ::testing::Values(
        IngestCase{"{}", "0/0//"},
        IngestCase{R"({"eventsAccepted":2,"sequenceStart":100,"headSequence":101,"batchId":"b",)"
                   R"("rejections":[{"eventId":")" + kId2 + R"(","code":"dup"}]})",
                   "2/101/1@100:b 3@101:b /2? "},
        IngestCase{R"({"eventsAccepted":2,"rejections":[{"event_id":")" + kId2 + R"("}]})",
                   "transport error: sequencer returned partial acceptance without sequence_start metadata"},
        IngestCase{R"({"events_accepted":2})", "2/0//"},
        IngestCase{R"({"eventsAccepted":5,"sequenceStart":1,"sequence_end":9})", "5/9/1@1:- 2@2:- 3@3:- /"},
        IngestCase{R"({"eventsAccepted":3,"sequenceStart":1,"rejections":[{"eventId":")" + kId2 + R"("}]})",
                   "transport error: sequencer accepted 3 events but only 2 local events could be matched"},
        IngestCase{R"({"eventsAccepted":1,"sequenceStart":50,"receipt":{"receiptHash":"rh"},)"
                   R"("receipts":[{"eventId":")" + uuid_n(3).to_string() + R"(","sequenceNumber":7,"batchId":"bb"},)"
                   R"({"eventId":")" + uuid_n(1).to_string() + R"(","sequenceNumber":0},{"sequenceNumber":4}]})",
                   "1/0/3@7:bb /"},
        IngestCase{R"({"eventsAccepted":1,"sequenceStart":50,"receipt":{"batchId":"rb","receiptHash":null},"batchId":"x",)"
                   R"("receipts":[{"sequenceNumber":4}]})",
                   "1/0/1@50:rb /"},
        IngestCase{R"({"eventsRejected":2,"rejections":[{"eventId":")" + kId2 + R"("}]})",
                   "transport error: sequencer reported 2 rejected events without enough per-event ids"},
        IngestCase{R"({"rejections":[{"eventId":")" + kId2 + R"(","retryable":false},{"event_id":")" + kId2 +
                       R"(","retryable":true,"message":"m"}]})",
                   "0/0//2f 2r "},
        IngestCase{R"({"rejections":[{"reason":"r"}]})", "transport error: sequencer rejection was missing event_id"},
        IngestCase{R"({"rejections":[{"eventId":"nope"}]})",
                   "transport error: sequencer rejection contained an invalid event id `nope`: "
                   "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `n` at 1"},
        IngestCase{R"({"receipts":[{"eventId":"nope","sequenceNumber":1}]})", kInvalidAnswer},
        IngestCase{R"({"rejections":null})", kInvalidAnswer},
        IngestCase{R"({"eventsAccepted":null})", kInvalidAnswer},
        IngestCase{R"({"eventsAccepted":1,"events_accepted":1})", kInvalidAnswer},
        IngestCase{R"({"eventsAccepted":1.0})", kInvalidAnswer},
        IngestCase{R"({"eventsAccepted":-1})", kInvalidAnswer},
        IngestCase{R"({} x)", kInvalidAnswer},
        IngestCase{"", kInvalidAnswer},
        IngestCase{R"(["b",2,0,100,null,101])", "2/101/1@100:b 2@101:b /"},
        IngestCase{R"([null,0,0,null,null,null,null,null,null,null])", kInvalidAnswer}));

// ---- Head -----------------------------------------------------------------------------------

std::string head_text(const HeadReport& h) {
  std::string s = std::to_string(h.remote_head) + "|" + h.state_root.value_or("-") + "|" + h.commitment_id.value_or("-");
  // The manifest part appears only for a signed head, so its absence shows that the metadata was
  // taken as unsigned.
  if (h.manifest) {
    const auto& m = *h.manifest;
    // The manifest's own root and head are printed beside the report's, because the two may
    // differ.
    s += "|" + m.commitment_id + "," + m.previous_commitment_id.value_or("-") + "," + m.state_root + "," +
         std::to_string(m.remote_head) + "," + m.signer_id + "," + m.signature_scheme + "," +
         core::format_rfc3339(m.issued_at);
  }
  return s;
}

struct HeadCase {
  std::string body;
  std::string expected;
};
class SequencerHeadAnswer : public ::testing::TestWithParam<HeadCase> {};

// Reads a body into a report, or into the error text, and compares either with the same expected
// string.
TEST_P(SequencerHeadAnswer, ReadsOrRefuses) {
  auto h = read_head_response(GetParam().body);
  EXPECT_EQ(h ? head_text(*h) : h.error().message(), GetParam().expected);
}

const std::string kBadHead = "transport error: failed to decode sequencer head response: error decoding response body";
// Members without braces, to be spliced into a commitment object. The time carries a +02:00
// offset, so 14:00 must come out as 12:00 in UTC.
const std::string kSigned = R"("signerId":"s1","signerPublicKey":"pk","signature":"sg","issuedAt":"2024-05-01T14:00:00+02:00")";

// A commitment without a batch id is ignored, root and signature included. With an id but no
// signing member it yields an unsigned head; a single signing member makes the full set required,
// and the checks run in the order root, signer, key, signature, time. The manifest prefers its own
// root and end sequence, falling back to the answer's: in the last two cases its head is 8 from
// "sequence_end" and then 9 from "headSequence". A missing scheme becomes ed25519.
INSTANTIATE_TEST_SUITE_P(
    Answers, SequencerHeadAnswer,
    ::testing::Values(
        HeadCase{"{}", "0|-|-"},
        HeadCase{R"({"headSequence":null,"head_sequence":null})", kBadHead},
        HeadCase{R"({"headSequence":5.0})", kBadHead},
        HeadCase{R"({"headSequence":-1})", kBadHead},
        HeadCase{R"({"headSequence":3,"latestCommitment":{"stateRoot":"r",)" + kSigned + "}}", "3|-|-"},
        HeadCase{R"({"headSequence":3,"stateRoot":"a","latest_commitment":{"batchId":"c1"}})", "3|a|c1"},
        HeadCase{R"({"latestCommitment":{"batchId":"c1","issuedAt":"x"}})",
                 "transport error: latest commitment `c1` is missing state_root required for signed manifest"},
        HeadCase{R"({"stateRoot":"a","latestCommitment":{"batchId":"c1","issuedAt":"x"}})",
                 "transport error: latest commitment `c1` is missing signer_id required for signed manifest"},
        HeadCase{R"({"stateRoot":"a","latestCommitment":{"batchId":"c1","signer_id":"s"}})",
                 "transport error: latest commitment `c1` is missing signer_public_key required for signed manifest"},
        HeadCase{R"({"stateRoot":"a","latestCommitment":{"batchId":"c1","signer_id":"s","public_key":"k"}})",
                 "transport error: latest commitment `c1` is missing signature required for signed manifest"},
        HeadCase{R"({"stateRoot":"a","latestCommitment":{"batchId":"c1","signer_id":"s","publicKey":"k","signature":"g"}})",
                 "transport error: latest commitment `c1` is missing issued_at required for signed manifest"},
        HeadCase{R"({"stateRoot":"a","latestCommitment":{"batchId":"c1","signer_id":"s","publicKey":"k","signature":"g",)"
                 R"("issued_at":"2024-05-01"}})",
                 "transport error: latest commitment `c1` had invalid issued_at `2024-05-01`: premature end of input"},
        HeadCase{R"({"headSequence":9,"latestCommitment":{"batchId":"c2","root":"cr","sequence_end":8,)"
                 R"("previous_commitment_id":"c1",)" + kSigned + "}}",
                 "9|cr|c2|c2,c1,cr,8,s1,ed25519,2024-05-01T12:00:00+00:00"},
        HeadCase{R"({"headSequence":9,"stateRoot":"ar","latestCommitment":{"batchId":"c2","stateRoot":"cr",)"
                 R"("signatureScheme":"x",)" + kSigned + "}}",
                 "9|ar|c2|c2,-,cr,9,s1,x,2024-05-01T12:00:00+00:00"}));

// ---- Pull -----------------------------------------------------------------------------------

std::string envelope(unsigned n, std::uint64_t seq, std::string_view extra = "") {
  // The payload is written with b before a, so a test can tell whether the reader sorted it.
  std::string e = R"({"event_id":")" + uuid_n(n).to_string() +
                  R"(","entity_type":"order","entity_id":"E","event_type":"t","payload":{"b":1,"a":2},)"
                  R"("sequence_number":)" + std::to_string(seq) + R"(,"created_at":"2024-05-01T12:00:00Z")";
  // Extra members are raw JSON text and follow the fixed ones, so they must not repeat a name
  // already written above.
  if (!extra.empty()) e += "," + std::string(extra);
  return e + "}";
}

TEST(SequencerPull, PageFieldsFollowTheAnswer) {
  struct Case {
    std::string body;
    std::uint64_t after;
    std::uint64_t head;
    bool more;
    std::optional<std::uint64_t> next, max;
  };
  // Two events at sequences 4 and 6, reused with different starting cursors.
  const std::string two = R"("events":[{"envelope":)" + envelope(1, 4) + R"(},{"envelope":)" + envelope(2, 6) + "}]";
  // Without a stated head the larger of the starting cursor and the highest sequence is used: 6
  // after 3, but 9 after 9. A stated head is kept even when an event lies beyond it, as 5 is here.
  // Sequences at or below the cursor do not count towards the highest, so after 9 there is none,
  // and no next cursor either. A given next cursor is passed on unchanged while there is more, is
  // replaced by the highest sequence when null, and is dropped on a last page, as 12 is.
  const Case cases[] = {
      {"{}", 7, 7, false, {}, {}},
      {"{" + two + "}", 3, 6, false, {}, 6},
      {"{" + two + R"(,"headSequence":5,"hasMore":true,"nextSequence":2})", 3, 5, true, 2, 6},
      {"{" + two + R"(,"has_more":true,"next_sequence":null})", 3, 6, true, 6, 6},
      {"{" + two + R"(,"hasMore":true})", 9, 9, true, {}, {}},
      {"{" + two + R"(,"hasMore":false,"nextSequence":12})", 0, 6, false, {}, 6},
  };
  for (const Case& c : cases) {
    auto page = read_pull_response(c.body, c.after);
    ASSERT_TRUE(page) << c.body << ": " << page.error().message();
    EXPECT_EQ(page->remote_head, c.head) << c.body;
    EXPECT_EQ(page->has_more, c.more) << c.body;
    EXPECT_EQ(page->next_cursor, c.next) << c.body;
    EXPECT_EQ(page->max_sequence, c.max) << c.body;
  }
}

TEST(SequencerPull, EventsAreConvertedWithTheirTimeAndHash) {
  // Three events with different gaps: the first has both hashes and both times, the second has no
  // payload or creation time, and the third has no hash. Camel-case and snake-case names are mixed
  // on purpose.
  const std::string body =
      R"({"events":[)"
      R"({"envelope":)" + envelope(1, 4, R"("payload_hash":"PH","payload_plain_hash":"pp","commandId":"c","agentKeyId":4294967295,)"
                                       R"("agent_signature_scheme":-2147483648,"kernel":{"policy":null,"budget":null})") +
      R"(,"sequenced_at":"2024-05-01T00:00:00Z"},)"
      R"({"envelope":{"event_id":")" + uuid_n(2).to_string() +
      R"(","entity_type":"o","entity_id":"E","event_type":"t","sequence_number":5,"payload_hash":"PH",)"
      R"("kernel":{"budget":{"budget_id":"b","reserved_amount_minor":3,"currency":"EUR"}}},"sequencedAt":"2024-05-01 14:00:00+02:00"},)"
      R"({"envelope":)" + envelope(3, 6) + R"(}]})";
  auto page = read_pull_response(body, 0);
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->events.size(), 3u);
  const SyncEvent& a = page->events[0];
  // Pulled events are marked canonical, the mark that makes a push refuse to send them back.
  EXPECT_EQ(a.sequence_authority, SequenceAuthority::canonical_remote);
  // The plain payload hash wins over "payload_hash" when both are given.
  EXPECT_EQ(a.hash, "pp");
  EXPECT_EQ(a.command_id, "c");
  // The largest unsigned 32-bit value still fits; one more is refused in the next test.
  EXPECT_EQ(a.agent_key_id, 4294967295u);
  EXPECT_EQ(a.agent_signature_scheme, std::numeric_limits<std::int32_t>::min());
  // A kernel whose policy and budget are both null is treated as no kernel at all.
  EXPECT_FALSE(a.kernel);
  // The creation time is used here, not the sequencing time of midnight.
  EXPECT_EQ(core::format_rfc3339(a.timestamp), "2024-05-01T12:00:00+00:00");
  const SyncEvent& b = page->events[1];
  // With no plain hash, "payload_hash" is taken as it stands; it is not checked against the
  // payload, which this event lacks.
  EXPECT_EQ(b.hash, "PH");
  // A missing payload becomes JSON null and does not make the event invalid.
  EXPECT_EQ(b.payload, json::Value());
  ASSERT_TRUE(b.kernel && b.kernel->budget);
  EXPECT_EQ(b.kernel->budget->reserved_amount_minor, 3u);
  // Falls back to the sequencing time, which may have a blank instead of T between date and time,
  // and is converted from +02:00 to UTC.
  EXPECT_EQ(core::format_rfc3339(b.timestamp), "2024-05-01T12:00:00+00:00");
  // With neither hash in the envelope, the reader computes one from the payload.
  EXPECT_EQ(page->events[2].hash, event_payload_hash(page->events[2].payload));
  EXPECT_EQ(dump_sync_event(page->events[2]).find(R"("payload":{"a":2,"b":1})") != std::string::npos, true);
}

TEST(SequencerPull, RefusalsReturnNoEvents) {
  const std::string bad = "transport error: failed to decode sequencer pull response: error decoding response body";
  // One faulty event refuses the page: the two good events before sequence 0 are not returned, so
  // the caller cannot move its cursor past a gap. The key id and the scheme are each one beyond
  // their 32-bit limits. A time without an offset is refused because it names no definite instant,
  // and text after a complete time is refused too.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"hasMore":true,"has_more":true})", bad},
      {R"({"hasMore":null})", bad},
      {R"({"events":null})", bad},
      {R"({"events":[{"envelope":)" + envelope(1, 1, R"("agent_key_id":4294967296)") + "}]}", bad},
      {R"({"events":[{"envelope":)" + envelope(1, 1, R"("agent_signature_scheme":2147483648)") + "}]}", bad},
      {R"({"events":[{"envelope":)" + envelope(1, 1, R"("kernel":{"policy":{"domain":"d","decision":"maybe"}})") + "}]}", bad},
      {R"({"events":[{"sequenced_at":"2024-05-01T00:00:00Z"}]})", bad},
      {"{} ]", bad},
      {R"({"events":[{"envelope":)" + envelope(1, 1) + R"(},{"envelope":)" + envelope(2, 2) + R"(},{"envelope":)" +
           envelope(3, 0) + "}]}",
       "transport error: sequencer event had sequence_number=0"},
      {R"({"events":[{"envelope":{"event_id":")" + uuid_n(1).to_string() +
           R"(","entity_type":"o","entity_id":"E","event_type":"t","sequence_number":null}}]})",
       "transport error: sequencer event was missing sequence_number"},
      {R"({"events":[{"envelope":{"event_id":")" + uuid_n(1).to_string() +
           R"(","entity_type":"o","entity_id":"E","event_type":"t","sequence_number":1,"created_at":null}}]})",
       "transport error: sequencer event was missing created_at and sequenced_at"},
      {R"({"events":[{"envelope":{"event_id":")" + uuid_n(1).to_string() +
           R"(","entity_type":"o","entity_id":"E","event_type":"t","sequence_number":1,"created_at":"2024-05-01T12:00:00"}}]})",
       "transport error: sequencer event had an invalid timestamp `2024-05-01T12:00:00`: premature end of input"},
      {R"({"events":[{"envelope":{"event_id":")" + uuid_n(1).to_string() +
           R"(","entity_type":"o","entity_id":"E","event_type":"t","sequence_number":1,"created_at":"2024-05-01T12:00:00Zx"}}]})",
       "transport error: sequencer event had an invalid timestamp `2024-05-01T12:00:00Zx`: trailing input"},
  };
  // Each body is read from cursor 0, so no refusal depends on the cursor.
  for (const auto& [body, message] : cases) {
    auto page = read_pull_response(body, 0);
    ASSERT_FALSE(page) << body;
    EXPECT_EQ(page.error().message(), message) << body;
  }
}

// ---- The client's own limits ----------------------------------------------------------------

// A socket listening on an ephemeral loopback port.
int listen_on_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed, so the port stays 0 and the kernel picks a free one; tests running side by side then
  // do not compete for a fixed port.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Bound to loopback, in network byte order, so the socket cannot be reached from other machines.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 8);
  // In and out parameter: it gives the buffer size to getsockname, which then fills in the port
  // that was chosen.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  // The caller owns the descriptor and has to close it.
  return fd;
}

// A listening socket whose connections are never served: the kernel completes the handshake,
// nobody ever reads or answers.
class SilentServer {
 public:
  SilentServer() {
    // The member defaults have been applied before this body runs, so the port stored here is not
    // overwritten by its 0.
    fd_ = listen_on_loopback(port_);
  }
  ~SilentServer() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Smallest configuration for a client on this machine: the three ids, the address and optional
// credentials.
SyncRuntimeConfig loopback_config(std::uint16_t port, std::optional<SyncRuntimeAuth> auth = {}) {
  SyncRuntimeConfig c;
  c.engine.agent_id = "a";
  c.engine.tenant_id = "t";
  c.engine.store_id = "s";
  // Plain http works here because the host is loopback; any other host would need https.
  c.sequencer_base_url = "http://127.0.0.1:" + std::to_string(port);
  c.auth = std::move(auth);
  return c;
}

TEST(SequencerClient, ASilentSequencerEndsAtTheTimeOut) {
  SilentServer server;
  net::BlockingHttpSettings settings;
  // Short, so the test ends quickly; the server never answers, so the limit is always reached.
  settings.total_timeout_ms = 200;
  auto t = build_sequencer_transport(loopback_config(server.port()), settings);
  // Building the transport succeeds even though nobody answers; the failure belongs to the first
  // request.
  ASSERT_TRUE(t) << t.error().message();
  auto health = t->healthcheck();
  ASSERT_FALSE(health);
  EXPECT_TRUE(health.error().message().starts_with("transport error: sequencer request failed: ")) << health.error().message();
  // The first letter is left out so that both "Timed out" and "timed out" match.
  EXPECT_NE(health.error().message().find("imed out"), std::string::npos) << health.error().message();
}

TEST(SequencerClient, AControlByteInTheCredentialSendsNothing) {
  SilentServer server;  // never reached: the refusal comes before any connection
  net::BlockingHttpSettings settings;
  // Long enough that a request sent by mistake would hang visibly instead of passing as a quick
  // failure.
  settings.total_timeout_ms = 60'000;
  // The line break would end the header and start a second one, so the value has to be refused as
  // a whole. Its prefix selects x-api-key, the name shown in the error.
  auto t = build_sequencer_transport(
      loopback_config(server.port(), SyncRuntimeAuth{SyncRuntimeAuthKind::api_key, "sq_secret\r\nX-Evil: 1"}), settings);
  ASSERT_TRUE(t) << t.error().message();
  auto health = t->healthcheck();
  ASSERT_FALSE(health);
  EXPECT_EQ(health.error().message(), "transport error: sequencer request failed: invalid HTTP header value for x-api-key");
  // A second operation is tried because the credential is attached to each request, not just to
  // the health check.
  auto pulled = t->pull_page(0, 10);
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().message(), "transport error: sequencer request failed: invalid HTTP header value for x-api-key");
}

// Answers every connection with one fixed response, then closes it.
class CannedServer {
 public:
  explicit CannedServer(std::string response) : response_(std::move(response)) {
    // The socket must be listening before the thread starts, since the thread accepts on it at
    // once.
    fd_ = listen_on_loopback(port_);
    // The thread uses this object through its pointer, so the server must stay in place until the
    // destructor has joined it.
    thread_ = std::thread([this] {
      for (;;) {
        const int conn = ::accept(fd_, nullptr, nullptr);
        // The one way out of the loop: accept fails once the destructor has shut the socket down.
        if (conn < 0) return;
        std::string request;
        char buf[4096];
        // Reads up to the blank line that ends the request headers, which may arrive in several
        // pieces. A request body is not waited for.
        while (request.find("\r\n\r\n") == std::string::npos) {
          const auto n = ::read(conn, buf, sizeof buf);
          // The client closed or the read failed; the response is still attempted and the loop
          // goes on to the next connection.
          if (n <= 0) break;
          request.append(buf, static_cast<std::size_t>(n));
        }
        (void)!::write(conn, response_.data(), response_.size());
        ::close(conn);
      }
    });
  }
  // Shutting the socket down wakes a thread blocked in accept, which closing alone need not do on
  // Linux. Without that the join would wait for ever.
  ~CannedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // A std::thread destroyed while still joinable ends the program, so the join is required.
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  std::string response_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

std::string http_response(std::string_view status, std::string_view body) {
  // The length is computed from the body, so the client knows where it ends, and "Connection:
  // close" matches a server that closes after each answer.
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

TEST(SequencerClient, BodiesAreBoundedBySettings) {
  net::BlockingHttpSettings small;
  // The two limits behave differently: a successful body over its limit is an error, while an
  // error body is cut to its limit.
  small.max_success_body = 16;
  small.max_error_body = 8;
  // The body has 34 bytes against a limit of 16. It is valid JSON, so the size alone causes the
  // refusal.
  CannedServer big_success(http_response("200 OK", R"({"events":[],"headSequence":12345})"));
  auto t = build_sequencer_transport(loopback_config(big_success.port()), small);
  ASSERT_TRUE(t) << t.error().message();
  auto page = t->pull_page(0, 5);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(),
            "transport error: failed to decode sequencer pull response: response body exceeds 16 bytes");

  CannedServer big_error(http_response("500 Internal Server Error", "0123456789abcdef"));
  auto e = build_sequencer_transport(loopback_config(big_error.port()), small);
  ASSERT_TRUE(e);
  auto head = e->fetch_head();
  ASSERT_FALSE(head);
  // Of the 16 bytes sent, the first 8 are kept behind the status text, so a long error page cannot
  // swell the message.
  EXPECT_EQ(head.error().message(), "transport error: sequencer request failed: 500 Internal Server Error 01234567");

  CannedServer fine(http_response("200 OK", R"({"headSequence":3})"));
  // Default settings, to show that the same server and client work when the body is within bounds.
  auto f = build_sequencer_transport(loopback_config(fine.port()), {});
  ASSERT_TRUE(f);
  auto ok = f->fetch_head();
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->remote_head, 3u);
}

}  // namespace
}  // namespace velmora::sync
