// Tests of vector search below the Python layer: the embeddings client against a scripted
// loopback server (the exact request, each failure text, redirects, refused keys and addresses
// that never connect, the key kept out of every message), the answer decoder, cosine similarity
// and the orderings with NaN keys, fusion, and the stored vectors and customer rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "net/embeddings.hpp"
#include "core/models/catalog/search_config.hpp"
#include "core/models/catalog/vector_search.hpp"
#include "crypto/digest.hpp"
#include "db/repos/catalog/customers.hpp"
#include "db/repos/catalog/search_configs.hpp"
#include "db/repos/catalog/vector_search.hpp"
#include "scripted_http_server.hpp"
#include "storage_test_support.hpp"

namespace velmora {
namespace {

using net::EmbeddingsClient;
using namespace velmora::test_http;

// The entries arrive in reverse, index 1 before index 0, and the second has its keys in another
// order plus an unknown one. Code that placed vectors by arrival would swap them. It answers
// exactly two texts, so tests that expect success with it must send two.
constexpr const char* kAnswer =
    R"({"object":"list","data":[{"index":1,"embedding":[0.5,-1]},{"embedding":[1,2.5e-1],"index":0,"x":{}}],)"
    R"("model":"m","usage":{"prompt_tokens":2,"total_tokens":2}})";

// Points a client at the scripted server through a plain http loopback address, which
// embeddings_endpoint accepts. The default of ten seconds leaves room for ordinary exchanges;
// tests about timeouts pass a much shorter one.
EmbeddingsClient client_for(const ScriptedServer& server, std::string key = "sk-test",
                            std::uint64_t timeout_ms = 10000) {
    return EmbeddingsClient(std::move(key),
                            net::embeddings_endpoint("http://127.0.0.1:" + std::to_string(server.port())),
                            timeout_ms);
}

// The text an error shows, without the display prefix every one of them carries.
std::string message_of(const core::Result<std::vector<net::TextEmbedding>>& r) {
    if (r) return "<success>";
    const std::string shown = r.error().message();
    const std::string_view prefix = "External service error: ";
    // rfind from position 0 is a starts-with test. An error of another kind is marked instead of
    // being passed through, so it cannot equal an expected external message.
    return shown.rfind(prefix, 0) == 0 ? shown.substr(prefix.size()) : "<not external>: " + shown;
}

// Keeps repeated names, in the order they were recorded, so a test can count how often a header
// was sent.
std::vector<std::string> header_names(const Request& r) {
    std::vector<std::string> out;
    for (const auto& [name, value] : r.headers) out.push_back(name);
    return out;
}

// ---- The exchange ------------------------------------------------------------------------------

TEST(EmbeddingsClient, SendsTheExactRequestAndPlacesVectorsByIndex) {
    ScriptedServer server(always({.body = kAnswer}));
    // The second text is b, a quote and é in UTF-8, so the body has to escape the quote and leave
    // the two bytes of é alone.
    auto got = client_for(server).embed_batch({"a", "b\"\xc3\xa9"});
    ASSERT_TRUE(got) << message_of(got);
    ASSERT_EQ(got->size(), 2u);
    // Text "a" is at index 0 and so gets the entry that came second in the answer. All four
    // numbers are exact in binary, which makes comparing floats with == sound here.
    EXPECT_EQ((*got)[0].embedding, (std::vector<float>{1.0F, 0.25F}));
    EXPECT_EQ((*got)[1].embedding, (std::vector<float>{0.5F, -1.0F}));
    // The hash is the hex form of SHA-256 over the text's own bytes, before any JSON escaping.
    EXPECT_EQ((*got)[0].text_hash, crypto::hex_encode(crypto::sha256(std::string_view("a"))));
    EXPECT_EQ((*got)[1].text_hash, crypto::hex_encode(crypto::sha256(std::string_view("b\"\xc3\xa9"))));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const Request& r = requests[0];
    EXPECT_EQ(r.request_line, "POST /v1/embeddings HTTP/1.1");
    EXPECT_EQ(r.header("authorization"), "Bearer sk-test");
    EXPECT_EQ(r.header("content-type"), "application/json");
    const auto names = header_names(r);
    // Counted, because looking up a single value would not reveal that the header was sent twice.
    EXPECT_EQ(std::count(names.begin(), names.end(), "content-type"), 1);
    // Both spellings are listed because std::count compares names exactly, including letter case.
    for (const char* absent : {"Expect", "Accept", "expect", "accept"}) {
        EXPECT_EQ(std::count(names.begin(), names.end(), absent), 0) << absent;
    }
    // Compared byte for byte, so key order and the absence of spaces are part of the expectation.
    // The model and the 1536 dimensions come from the client, since the test passes neither.
    EXPECT_EQ(r.body, "{\"model\":\"text-embedding-3-small\",\"input\":[\"a\",\"b\\\"\xc3\xa9\"],\"dimensions\":1536}");
}

// One scripted reply, the texts sent and the error they must lead to. Rows whose message ends in
// parser or transport detail set prefix_only, and a row that waits for a timeout shortens
// timeout_ms.
struct FailureCase {
    const char* name;
    Reply reply;
    std::vector<std::string> texts;
    std::string message;  // whole, or a prefix when `prefix_only`
    bool prefix_only = false;
    std::uint64_t timeout_ms = 10000;
};

class ExchangeFailure : public ::testing::TestWithParam<FailureCase> {};

// Runs one exchange per row and checks both the words of the error and that a single request
// reached the server. A retry or a followed redirect would be counted as a second request even if
// the final message were right.
TEST_P(ExchangeFailure, IsReportedInItsOwnWords) {
    const FailureCase& c = GetParam();
    ScriptedServer server(always(c.reply));
    auto got = client_for(server, "sk-test", c.timeout_ms).embed_batch(c.texts);
    ASSERT_FALSE(got);
    const std::string m = message_of(got);
    if (c.prefix_only) {
        // substr stops at the end of a shorter message, so a message that is too short fails the
        // comparison instead of throwing; the full text is then printed.
        EXPECT_EQ(m.substr(0, c.message.size()), c.message) << m;
    } else {
        EXPECT_EQ(m, c.message);
    }
    EXPECT_EQ(server.requests().size(), 1u) << "sent once, never retried nor redirected";
}

// A body of only whitespace counts as empty, yet " x " keeps its spaces. The lone byte ff is
// replaced by ef bf bd, the UTF-8 form of U+FFFD; its literal is split because the b after it
// would be read as another hex digit. An error body is read up to 16777216 bytes, which is 16 MiB.
// With index 0 given twice for two texts, the second vector overwrites the first and slot 1 stays
// empty, so the whole batch fails.
INSTANTIATE_TEST_SUITE_P(
    Table, ExchangeFailure,
    ::testing::Values(
        FailureCase{"blank_500", {.status = 500, .body = "  \r\n\t"}, {"a"},
                    "OpenAI API error (500 Internal Server Error) with empty response body"},
        FailureCase{"json_401", {.status = 401, .body = R"({"error":"bad key"})"}, {"a"},
                    R"(OpenAI API error (401 Unauthorized): {"error":"bad key"})"},
        FailureCase{"unknown_status", {.status = 599, .body = " x "}, {"a"},
                    "OpenAI API error (599 <unknown status code>):  x "},
        FailureCase{"invalid_utf8", {.status = 429, .body = "a\xff" "b"}, {"a"},
                    "OpenAI API error (429 Too Many Requests): a\xef\xbf\xbd" "b"},
        FailureCase{"redirect_not_followed",
                    {.status = 302, .extra_headers = {"Location: /v1/embeddings"}}, {"a"},
                    "OpenAI API error (302 Found) with empty response body"},
        FailureCase{"endless_error_body", {.kind = Reply::Kind::EndlessBody, .status = 500}, {"a"},
                    "OpenAI API error (500 Internal Server Error); failed to read error body: response body "
                    "exceeds 16777216 bytes"},
        FailureCase{"missing_usage", {.body = R"({"data":[],"model":"m"})"}, {"a"},
                    "Failed to parse OpenAI response: missing field `usage`", true},
        FailureCase{"not_json", {.body = "<html>"}, {"a"}, "Failed to parse OpenAI response: ", true},
        FailureCase{"index_out_of_bounds",
                    {.body = R"({"data":[{"embedding":[1],"index":1}],"model":"m","usage":{"prompt_tokens":1,"total_tokens":1}})"},
                    {"a"}, "OpenAI response index out of bounds: 1"},
        FailureCase{"later_entry_replaces_and_leaves_a_gap",
                    {.body = R"({"data":[{"embedding":[1],"index":0},{"embedding":[2],"index":0}],"model":"m","usage":{"prompt_tokens":1,"total_tokens":1}})"},
                    {"a", "b"}, "OpenAI response missing embeddings"},
        FailureCase{"stalled_body", {.kind = Reply::Kind::Stall}, {"a"}, "Failed to parse OpenAI response: ", true, 300}),
    [](const auto& info) { return std::string(info.param.name); });

// The server accepts the request but gives no answer, so the 200 ms limit ends the call as a
// failed request. This differs from the stalled_body row above, where the time runs out on the
// body and is reported as a parse failure.
TEST(EmbeddingsClient, ASlowServiceTimesOutAsARequestFailure) {
    ScriptedServer server(always({.kind = Reply::Kind::Silent}));
    auto got = client_for(server, "sk-test", 200).embed_batch({"a"});
    EXPECT_EQ(message_of(got).rfind("OpenAI API request failed: ", 0), 0u) << message_of(got);
}

TEST(EmbeddingsClient, RefusesABadKeyOrAddressWithoutConnecting) {
    ScriptedServer server(always({.body = kAnswer}));
    // A line break inside the key would start a new header line, so the key is refused before any
    // connection is opened.
    auto bad_key = client_for(server, "sk-\r\nX-Injected: 1").embed_batch({"a"});
    EXPECT_EQ(message_of(bad_key), "OpenAI API request failed: invalid HTTP header value for authorization");
    const std::string plain_http_elsewhere = "http://example.com:" + std::to_string(server.port());
    // embeddings_endpoint yields nothing for plain http to a host that is not loopback. The
    // constructor still accepts that, and the error appears only when embed_batch is called.
    EmbeddingsClient elsewhere("sk-test", net::embeddings_endpoint(plain_http_elsewhere));
    EXPECT_EQ(message_of(elsewhere.embed_batch({"a"})), "OpenAI API request failed: invalid embeddings base URL");
    // Covers both refusals above and must stay ahead of the call with the tab, which does connect.
    EXPECT_EQ(server.connections(), 0u);
    // A tab is allowed in a header value and goes through.
    EXPECT_TRUE(client_for(server, "sk\ttab").embed_batch({"a", "b"}));
}

// Uses three servers for three ways the key could surface: repeated in an error body, quoted by a
// parse error, and equal to a word of the client's own message.
TEST(EmbeddingsClient, NeverShowsTheKeyInAMessage) {
    const std::string key = "sk-very-secret";
    ScriptedServer server(always({.status = 403, .body = "key " + key + " refused; again: " + key}));
    auto got = client_for(server, key).embed_batch({"a"});
    EXPECT_EQ(message_of(got), "OpenAI API error (403 Forbidden): key [redacted] refused; again: [redacted]");
    // The key is sent back as an element of the vector. The decoder quotes an unexpected string in
    // its error, so the key would reach the message by way of the parser.
    ScriptedServer echo(always({.body = R"({"data":[{"embedding":[")" + key + R"("],"index":0}],"model":"m","usage":{"prompt_tokens":1,"total_tokens":1}})"}));
    const std::string parse = message_of(client_for(echo, key).embed_batch({"a"}));
    EXPECT_EQ(parse.find(key), std::string::npos) << parse;
    // Needed beside the check above, which would also pass if the parse error simply left out the
    // quoted value.
    EXPECT_NE(parse.find("[redacted]"), std::string::npos) << parse;
    // Only what the service said is searched: a key that is one of the system's own words
    // leaves those words alone.
    ScriptedServer plain(always({.status = 401, .body = "OpenAI says no"}));
    EXPECT_EQ(message_of(client_for(plain, "OpenAI").embed_batch({"a"})),
              "OpenAI API error (401 Unauthorized): [redacted] says no");
}

// The single-text call returns the embedding itself instead of a list. An empty text goes the same
// way as any other: it is sent, and its hash is taken over zero bytes.
TEST(EmbeddingsClient, EmbedGivesTheOneVectorOfItsText) {
    ScriptedServer server(always({.body = R"({"data":[{"embedding":[3],"index":0}],"model":"m","usage":{"prompt_tokens":1,"total_tokens":1}})"}));
    auto one = client_for(server).embed("");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->embedding, std::vector<float>{3.0F});
    EXPECT_EQ(one->text_hash, crypto::hex_encode(crypto::sha256(std::string_view(""))));
}

// A base address and what becomes of it. The loopback flag is compared only when a url is
// expected.
struct EndpointCase {
    const char* base;
    std::optional<std::string> url;  // none: refused
    bool loopback = false;
};

class Endpoint : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(Endpoint, AcceptsHttpsAndLoopbackHttpOnly) {
    const auto got = net::embeddings_endpoint(GetParam().base);
    // Stops the test when one side has a value and the other has not, so the lines below can
    // dereference both.
    ASSERT_EQ(got.has_value(), GetParam().url.has_value()) << GetParam().base;
    if (got) {
        EXPECT_EQ(got->url, *GetParam().url);
        EXPECT_EQ(got->loopback, GetParam().loopback);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Endpoint,
    ::testing::Values(EndpointCase{"https://api.openai.com", "https://api.openai.com/v1/embeddings"},
                      EndpointCase{"https://proxy.example/base/", "https://proxy.example/base/v1/embeddings"},
                      EndpointCase{"http://127.0.0.2:8080", "http://127.0.0.2:8080/v1/embeddings", true},
                      EndpointCase{"http://[::1]:9", "http://[::1]:9/v1/embeddings", true},
                      EndpointCase{"http://localhost", "http://localhost/v1/embeddings", true},
                      EndpointCase{"http://10.0.0.1", std::nullopt}, EndpointCase{"http://api.openai.com", std::nullopt},
                      EndpointCase{"https://u:p@api.openai.com", std::nullopt},
                      EndpointCase{"https://api.openai.com/?a=1", std::nullopt},
                      EndpointCase{"https://api.openai.com/#f", std::nullopt},
                      EndpointCase{"file:///etc/passwd", std::nullopt}, EndpointCase{"", std::nullopt}));

// ---- The decoder -------------------------------------------------------------------------------

struct DecodeCase {
    const char* name;
    const char* body;
    std::string error;  // the reader's description without position; empty: decodes
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

// The position is checked through has_position because the compared message leaves it out; a
// decoding error must carry one in every failing row.
TEST_P(Decode, ReadsTheDocumentedShapeOnly) {
    auto got = net::decode_embedding_response(GetParam().body);
    if (GetParam().error.empty()) {
        EXPECT_TRUE(got) << got.error().to_string();
    } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, GetParam().error);
        EXPECT_TRUE(got.error().has_position());
    }
}

// A complete usage member for rows that test something else. It has to be a macro, since only
// literals join with their neighbours; each row adds the brace that closes the outer object.
#define USAGE R"("usage":{"prompt_tokens":1,"total_tokens":1})"
// In array_forms the objects are given as arrays in field order: data, model, usage, with each
// entry as embedding, index. The limits are tested just outside the range: 4294967296 is 2^32, one
// more than a u32 holds, and 1e39 exceeds the largest float, about 3.4e38. An array with two of
// the three elements is refused by its length.
INSTANTIATE_TEST_SUITE_P(
    Table, Decode,
    ::testing::Values(
        DecodeCase{"extra_keys", R"({"x":"s","data":[{"embedding":[1],"index":0,"y":[{}]}],"model":"m",)" USAGE "}", ""},
        DecodeCase{"array_forms", R"([[[[1,2],0]],"m",[1,2]])", ""},
        DecodeCase{"missing_usage", R"({"data":[],"model":"m"})", "missing field `usage`"},
        DecodeCase{"missing_model", R"({"data":[],)" USAGE "}", "missing field `model`"},
        DecodeCase{"duplicate_data", R"({"data":[],"data":[],"model":"m",)" USAGE "}", "duplicate field `data`"},
        DecodeCase{"string_element", R"({"data":[{"embedding":["1"],"index":0}],"model":"m",)" USAGE "}",
                   "invalid type: string \"1\", expected f32"},
        DecodeCase{"negative_index", R"({"data":[{"embedding":[],"index":-1}],"model":"m",)" USAGE "}",
                   "invalid value: integer `-1`, expected u64"},
        DecodeCase{"too_many_tokens",
                   R"({"data":[],"model":"m","usage":{"prompt_tokens":4294967296,"total_tokens":1}})",
                   "invalid value: integer `4294967296`, expected u32"},
        DecodeCase{"beyond_float_range", R"({"data":[{"embedding":[1e39],"index":0}],"model":"m",)" USAGE "}",
                   "number out of range"},
        DecodeCase{"short_array_form", R"([[],"m"])", "invalid length 2, expected struct OpenAIEmbeddingResponse with 3 elements"},
        DecodeCase{"trailing", R"({"data":[],"model":"m",)" USAGE "} x", "trailing characters"}),
    [](const auto& info) { return std::string(info.param.name); });
#undef USAGE

// Index 3 is kept although there is only one entry, because the decoder does not compare indexes
// with the number of texts; embed_batch does. The element 0.1 must become the same float as the
// literal 0.1F.
TEST(Decode, AnIntegerElementBecomesItsFloat) {
    auto got = net::decode_embedding_response(
        R"({"data":[{"index":3,"embedding":[1,-2,0.1]}],"model":"m","usage":{"prompt_tokens":0,"total_tokens":0}})");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data[0].index, 3u);
    EXPECT_EQ(got->data[0].embedding, (std::vector<float>{1.0F, -2.0F, 0.1F}));
}

// ---- Similarity, orderings and fusion ----------------------------------------------------------

struct CosineCase {
    const char* name;
    std::vector<float> query;
    std::vector<float> stored;
    float distance;
    float score;
};

class Cosine : public ::testing::TestWithParam<CosineCase> {};

// The rows fix how both values follow from the similarity s: distance is 1 - s and score is (1 +
// s) / 2. Opposite vectors have s = -1, giving distance 2 and score 0. A small tolerance absorbs
// the rounding of the float arithmetic.
TEST_P(Cosine, GivesDistanceAndScore) {
    const auto& c = GetParam();
    const auto candidate = core::vector_candidate(0, core::cosine_similarity(c.query, c.stored));
    EXPECT_NEAR(candidate.distance, c.distance, 1e-6);
    EXPECT_NEAR(candidate.score, c.score, 1e-6);
}

// Uses parentheses on purpose: with braces the vector would be built from a list of two elements
// instead of n copies of v.
std::vector<float> filled(std::size_t n, float v) { return std::vector<float>(n, v); }

// A zero vector, an empty one and vectors of different length have no usable angle. They count as
// similarity 0, the same as orthogonal ones, so they land in the middle with distance 1 and score
// 0.5 instead of failing.
INSTANTIATE_TEST_SUITE_P(
    Table, Cosine,
    ::testing::Values(CosineCase{"equal", {1, 2, 3}, {1, 2, 3}, 0.0F, 1.0F},
                      CosineCase{"negated", {1, 2, 3}, {-1, -2, -3}, 2.0F, 0.0F},
                      CosineCase{"orthogonal", {1, 0}, {0, 5}, 1.0F, 0.5F},
                      CosineCase{"zero_stored", {1, 2}, {0, 0}, 1.0F, 0.5F},
                      CosineCase{"zero_query", {0, 0}, {1, 2}, 1.0F, 0.5F},
                      CosineCase{"empty_query", {}, {}, 1.0F, 0.5F},
                      CosineCase{"other_length", filled(1536, 1.0F), filled(512, 1.0F), 1.0F, 0.5F}),
    [](const auto& info) { return std::string(info.param.name); });

// A NaN is not caught by the handling of zero vectors, so it reaches the distance. The score must
// still be exactly 0, which keeps it a usable number.
TEST(Cosine, ANanProductStillDividesAndScoresZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto c = core::vector_candidate(0, core::cosine_similarity(std::vector<float>{nan}, std::vector<float>{1}));
    EXPECT_TRUE(std::isnan(c.distance));
    EXPECT_EQ(c.score, 0.0F);
}

TEST(StoredVector, IsPackedLittleEndianAndIgnoresTrailingBytes) {
    const std::vector<float> v{1.0F, -2.0F};
    const auto bytes = core::encode_embedding(v);
    // 1.0F has the bits 3f800000 and -2.0F the bits c0000000; each is written lowest byte first.
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xc0}));
    EXPECT_EQ(core::decode_embedding(bytes), v);
    const std::vector<std::uint8_t> six{0x00, 0x00, 0x80, 0x3f, 0x01, 0x02};
    // Six bytes hold one whole float and two left over, which are dropped. Three bytes hold no
    // whole float, so the result below is empty.
    EXPECT_EQ(core::decode_embedding(six), std::vector<float>{1.0F});
    EXPECT_TRUE(core::decode_embedding(std::vector<std::uint8_t>{1, 2, 3}).empty());
    EXPECT_TRUE(core::encode_embedding({}).empty());
}

using Ranked = core::SearchCandidate<int>;

// A multiset ignores order but keeps repeats, so comparing before and after a sort shows a lost
// record as well as a doubled one.
std::multiset<int> ids_of(const std::vector<Ranked>& list) {
    std::multiset<int> out;
    for (const auto& c : list) out.insert(c.entity);
    return out;
}

// Comparing NaN with a plain less-than is not a valid ordering for std::sort or std::stable_sort,
// so the functions under test must give NaN a fixed place. The checks walk neighbouring pairs,
// which is enough to prove the order of the whole list.
TEST(Ordering, NanKeysKeepEveryRecordAndEqualKeysTheirOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<Ranked> list;
    for (int i = 0; i < 60; ++i) {
        // Distances are NaN at multiples of 7 and scores at multiples of 3, so entry 21 has both.
        // The remaining keys take only a few values, 0 to 4 and 0 to 3, which forces many ties.
        list.push_back({i, i % 7 == 0 ? nan : static_cast<float>(i % 5), i % 3 == 0 ? nan : static_cast<float>(i % 4)});
    }
    const auto all = ids_of(list);
    auto by_distance = list;
    core::order_vector_candidates(by_distance);
    EXPECT_EQ(ids_of(by_distance), all);
    for (std::size_t i = 1; i < by_distance.size(); ++i) {
        const auto& a = by_distance[i - 1];
        const auto& b = by_distance[i];
        // Skipping a NaN on the right still proves that they come last: a NaN followed by a number
        // fails the next assertion.
        if (std::isnan(b.distance)) continue;
        ASSERT_FALSE(std::isnan(a.distance)) << "NaN distances come last";
        ASSERT_LE(a.distance, b.distance);
        if (a.distance == b.distance) {
            // entity is the original position, so among equal distances it must keep rising.
            EXPECT_LT(a.entity, b.entity) << "stable";
        }
    }
    auto fused = list;
    // Fused results run the other way, from the highest score down, again with NaN at the end.
    core::order_fused_results(fused);
    EXPECT_EQ(ids_of(fused), all);
    for (std::size_t i = 1; i < fused.size(); ++i) {
        const auto& a = fused[i - 1];
        const auto& b = fused[i];
        if (std::isnan(b.score)) continue;
        ASSERT_FALSE(std::isnan(a.score));
        ASSERT_GE(a.score, b.score);
    }
}

// The expected values follow from a share of 1 / (60 + rank) per list, with ranks starting at 1.
// Entity 1 leads both lists and gets 2/61; entity 2 is second in one and gets 1/62. Divided by the
// best, that is 61/124, about 0.492.
TEST(Fusion, SumsReciprocalRanksAndScalesByTheBest) {
    std::vector<Ranked> vectors{{1, 0.0F, 1.0F}, {2, 0.5F, 0.75F}};
    auto fused = core::fuse_rankings<int>(vectors, {1}, 10, [](int id) { return std::to_string(id); });
    ASSERT_EQ(fused.size(), 2u);
    EXPECT_EQ(fused[0].entity, 1);
    EXPECT_EQ(fused[0].score, 1.0F);
    EXPECT_EQ(fused[0].distance, 0.0F);
    EXPECT_EQ(fused[1].entity, 2);
    EXPECT_NEAR(fused[1].score, 61.0 / 124.0, 1e-6);
    // Fusion replaces the distance of 0.5 that came in with one derived from the new score: 2 * (1
    // - 61/124), about 1.016.
    EXPECT_NEAR(fused[1].distance, 2 * (1 - 61.0 / 124.0), 1e-6);
    // The first of either list alone: both 1/61, both score 1; the limit cuts after fusing.
    auto split = core::fuse_rankings<int>({{1, 0.0F, 1.0F}}, {2, 3}, 2, [](int id) { return std::to_string(id); });
    // Three entities take part. Entity 3 is second in its list and gets only 1/62, so the limit of
    // 2 drops it.
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].score, 1.0F);
    EXPECT_EQ(split[1].score, 1.0F);
}

// ---- Stored vectors and rows --------------------------------------------------------------------

class VectorStore : public testing::RepositoryTest<db::SearchConfigRepository> {};

// Stores p1 twice and an empty vector for c1, then compares the vector tables with
// embedding_metadata, which holds a row per entity of either type.
TEST_F(VectorStore, StoringAgainReplacesBothRowsAndClearingCountsVectorRows) {
    const std::vector<float> v{1.0F, 0.5F};
    ASSERT_TRUE(db::store_embedding(pool_, net::EmbeddingEntityType::Product, "p1", v, "h1", "m1"));
    ASSERT_TRUE(db::store_embedding(pool_, net::EmbeddingEntityType::Product, "p1", v, "h2", "m2"));
    ASSERT_TRUE(db::store_embedding(pool_, net::EmbeddingEntityType::Customer, "c1", {}, "h", "m"));
    EXPECT_EQ(value("SELECT COUNT(*) FROM product_embeddings"), "1");
    // The eight bytes are 1.0 and 0.5, four each, lowest byte first.
    EXPECT_EQ(value("SELECT hex(embedding) FROM product_embeddings"), "0000803F0000003F");
    // The second store is expected to write the whole row anew, created_at included, instead of
    // keeping the first time.
    EXPECT_EQ(value("SELECT created_at = updated_at FROM product_embeddings"), "1");
    EXPECT_EQ(value("SELECT model || ' ' || text_hash FROM embedding_metadata WHERE entity_type = 'product'"), "m2 h2");
    EXPECT_EQ(value("SELECT length(embedding) FROM customer_embeddings"), "0");
    // Adds a metadata row that has no vector, so that the two tables differ in number and the
    // checks below can tell which one is counted.
    exec("INSERT INTO embedding_metadata (entity_type, entity_id, text_hash) VALUES ('product', 'gone', 'h')");

    auto stats = db::read_embedding_stats(pool_);
    ASSERT_TRUE(stats);
    // The two products are p1 and the id without a vector, so the statistics count metadata rows;
    // c1 brings the total to 3.
    EXPECT_EQ(stats->product_count, 2u);
    EXPECT_EQ(stats->total_count, 3u);
    EXPECT_EQ(stats->dimensions, 2u);

    auto cleared = db::clear_embeddings(pool_, net::EmbeddingEntityType::Product);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(*cleared, 1u) << "the vector rows, not the metadata rows";
    // Both product rows are gone, including the one without a vector, and the customer's remains.
    EXPECT_EQ(value("SELECT COUNT(*) FROM embedding_metadata"), "1");
}

// Each half lets the vector table change first and then refuses the change to embedding_metadata.
// The vector change must be rolled back with it, or the two tables would no longer match.
TEST_F(VectorStore, AStoreOrAClearRefusedAtItsLastStatementLeavesTheRowsAsTheyWere) {
    const std::vector<float> v{1.0F, 0.5F};
    ASSERT_TRUE(db::store_embedding(pool_, net::EmbeddingEntityType::Product, "p1", v, "h1", "m1"));
    // The condition limits the refusal to p2, so only the store under test is hit.
    exec("CREATE TRIGGER refuse_metadata BEFORE INSERT ON embedding_metadata WHEN NEW.entity_id = 'p2' "
         "BEGIN SELECT RAISE(ABORT, 'metadata refused'); END");
    // Inside namespace velmora the bare name testing means velmora::testing, which is why
    // GoogleTest's own names are written with a leading :: in this file.
    EXPECT_EQ(testing::error_text(db::store_embedding(pool_, net::EmbeddingEntityType::Product, "p2", v, "h2", "m2")),
              "Validation error: metadata refused");
    EXPECT_EQ(value("SELECT group_concat(product_id) FROM product_embeddings"), "p1");

    exec("CREATE TRIGGER keep_metadata BEFORE DELETE ON embedding_metadata "
         "BEGIN SELECT RAISE(ABORT, 'metadata kept'); END");
    EXPECT_EQ(testing::error_text(db::clear_embeddings(pool_, net::EmbeddingEntityType::Product)),
              "Validation error: metadata kept");
    // group_concat shows which ids survived, not just how many, so a swapped row would also be
    // noticed.
    EXPECT_EQ(value("SELECT group_concat(product_id) FROM product_embeddings"), "p1");
    EXPECT_EQ(value("SELECT group_concat(entity_id) FROM embedding_metadata"), "p1");
}

// The shipping address id is a well-formed UUID and the billing one is not, which shows that only
// the unreadable id is dropped and the rest of the row still maps.
TEST_F(VectorStore, ASearchCustomerRowReadsAnAddressIdThatIsNoUuidAsAbsent) {
    exec(R"(INSERT INTO customers (id, email, first_name, last_name, status, accepts_marketing, email_verified, tags,
            default_shipping_address_id, default_billing_address_id, created_at, updated_at)
            VALUES ('0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b', 'a@example.com', 'A', '', 'active', 0, 0, '[]',
                    '1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c', 'not-a-uuid', '2024-01-01T00:00:00+00:00',
                    '2024-01-01 00:00:00'))");
    // The connection is kept in a local because the prepared statement depends on it for as long
    // as st is used.
    auto conn = db::get_connection(pool_);
    ASSERT_TRUE(conn);
    auto st = conn->get().prepare("SELECT * FROM customers");
    ASSERT_TRUE(st);
    // value_or(false) treats a failed step like a missing row; either way there is no row to map
    // and the test stops.
    ASSERT_TRUE(st->step().value_or(false));
    auto customer = db::map_search_customer_row(*st);
    ASSERT_TRUE(customer) << customer.error().text();
    EXPECT_TRUE(customer->default_shipping_address_id.has_value());
    EXPECT_FALSE(customer->default_billing_address_id.has_value());
    // Both mappers read the row the statement already stands on, so no second step is needed
    // between them.
    EXPECT_FALSE(db::map_customer_row(*st)) << "the customers store itself refuses the row";
}

// ---- Stored search configuration lists -----------------------------------------------------------

TEST(SearchConfigJson, WritesEveryMemberInOrderAndANonFiniteNumberAsNull) {
    // The second field sets only a name and a weight; "standard" and true come from the defaults
    // of the type. JSON has no infinity, hence null, and a whole number keeps its ".0".
    EXPECT_EQ(core::search_fields_to_json({{"a\"b\xc3\xa9", 2.0, core::Tokenizer::Edge, false},
                                           {"w", std::numeric_limits<double>::infinity()}}),
              R"([{"field_name":"a\"bé","weight":2.0,"tokenizer":"edge","enabled":false},)"
              R"({"field_name":"w","weight":null,"tokenizer":"standard","enabled":true}])");
    EXPECT_EQ(core::synonyms_to_json({{"tee", {"t", "shirt"}}}), R"([{"canonical":"tee","synonyms":["t","shirt"]}])");
    EXPECT_EQ(core::boost_rules_to_json({}), "[]");
    // The reader accepts more than the writer produces: an integer weight and a tokenizer given as
    // an object with a null value. Writing the result again gives the usual form, 2.0 and "ngram".
    auto back = core::read_search_fields_json(R"([{"field_name":"a","weight":2,"tokenizer":{"ngram":null},"enabled":true}])");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at(0).tokenizer, core::Tokenizer::Ngram);
    EXPECT_EQ(core::search_fields_to_json(*back), R"([{"field_name":"a","weight":2.0,"tokenizer":"ngram","enabled":true}])");
    // A null weight is refused on reading, so a list written with a non-finite weight cannot be
    // read back.
    EXPECT_FALSE(core::read_search_fields_json(R"([{"field_name":"w","weight":null,"tokenizer":"edge","enabled":true}])"));
}

}  // namespace
}  // namespace velmora
