// The shared HTTP client against a loopback server: what it sends, how each cap treats a body,
// what refuses a request before anything is sent, and the redaction of what a peer says.
#include "net/http_exchange.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "scripted_http_server.hpp"

namespace velmora::net {
namespace {

using test_http::Reply;
using test_http::ScriptedServer;

// One scripted reply together with the client settings it meets. An empty optional in `kept` means
// refusal, while 0 means an accepted response whose body is empty, so the two must not be merged.
struct BodyCase {
    const char* name;
    int status;
    std::size_t body_size;
    // Matters only past the error cap of 8: with it a 9000-byte body comes back as its first 8
    // bytes, without it a 9-byte body is refused.
    bool truncate_error_body;
    // When false, a success body is neither returned nor held against its cap: 17 bytes under a
    // cap of 16 give an empty body and no error. An error body is still read, as the 404 row
    // shows.
    bool read_success_body;
    std::optional<std::size_t> kept;  // bytes of body handed back; none: the body is refused
};

class BlockingClientBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BlockingClientBody, KeepsCutsOrRefusesTheBodyAsItsCapSays) {
    const BodyCase& c = GetParam();
    ScriptedServer server([&](const test_http::Request&, std::size_t) {
        return Reply{.status = c.status, .body = std::string(c.body_size, 'b')};
    });
    // The two caps differ so that the number in a refusal's text shows which one was applied.
    BlockingHttpClient client({.max_success_body = 16, .max_error_body = 8, .truncate_error_body = c.truncate_error_body});
    auto response = client.perform({.url = server.url(), .read_success_body = c.read_success_body});
    // A body over its cap does not fail the call: the response still carries its status, and the
    // refusal is in `body_error`.
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, c.status);
    if (c.kept) {
        EXPECT_FALSE(response->body_error) << *response->body_error;
        EXPECT_EQ(response->body, std::string(*c.kept, 'b'));
    } else {
        EXPECT_EQ(response->body_error, "response body exceeds " + std::string(c.status < 300 ? "16" : "8") + " bytes");
        // A refused body leaves nothing partial behind, unlike one that is cut.
        EXPECT_EQ(response->body, "");
    }
}

// Sizes sit on each cap and one past it (16 and 17, 8 and 9), so a comparison off by one fails a
// row.
INSTANTIATE_TEST_SUITE_P(
    Caps, BlockingClientBody,
    ::testing::Values(BodyCase{"success_at_cap", 200, 16, true, true, 16},
                      BodyCase{"success_over_cap", 200, 17, true, true, std::nullopt},
                      BodyCase{"success_unread", 200, 17, true, false, 0},
                      BodyCase{"error_at_cap", 500, 8, true, true, 8},
                      BodyCase{"error_cut_at_cap", 500, 9000, true, true, 8},
                      BodyCase{"error_refused_over_cap", 500, 9, false, true, std::nullopt},
                      BodyCase{"error_under_cap_read_whole", 404, 3, false, false, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpPost, SendsOnlyTheCallersHeadersAndOneCapForAnyStatus) {
    ScriptedServer server([](const test_http::Request& request, std::size_t index) {
        // The first request gets its own 7-byte body back, well under the cap of 32; the second
        // gets 33 bytes, one past it.
        return Reply{.status = index == 0 ? 201 : 502, .body = index == 0 ? request.body : std::string(33, 'e')};
    });
    const HttpExchange exchange{.url = server.url("/v1/x"),
                                .headers = {{"authorization", "Bearer k"}, {"x-empty", ""}, {"x-two", "a"}, {"x-two", "b"}},
                                .body = "{\"a\":1}",
                                .max_body = 32,
                                .bypass_proxy = true};
    auto echoed = http_post(exchange);
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ(echoed->status, 201);
    EXPECT_EQ(echoed->body, "{\"a\":1}");

    // The same exchange goes out again, now answered with an error status, and the one cap refuses
    // that body too while the status is kept.
    auto refused = http_post(exchange);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->status, 502);
    EXPECT_FALSE(refused->body);
    EXPECT_EQ(refused->body_failure, "response body exceeds 32 bytes");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].request_line, "POST /v1/x HTTP/1.1");
    // A list rather than a set, so that a repeated header such as `x-two` can be counted.
    std::vector<std::string> names;
    for (const auto& [name, value] : requests[0].headers) names.push_back(name);
    EXPECT_EQ(std::count(names.begin(), names.end(), "x-two"), 2);
    // The count compares names exactly, so each header is looked for in both spellings.
    for (const char* absent : {"Accept", "accept", "Expect", "expect"}) {
        EXPECT_EQ(std::count(names.begin(), names.end(), absent), 0) << absent;
    }
    EXPECT_EQ(requests[0].header("x-empty"), "");
}

TEST(BlockingHttpClient, RefusesABadHeaderBeforeSendingAnything) {
    ScriptedServer server([](const test_http::Request&, std::size_t) { return Reply{.status = 200, .body = "ok"}; });
    BlockingHttpClient client;
    struct Refused {
        HttpHeader header;
        const char* text;
    };
    // A space breaks the name, a line break in a value would start a second header line, and the
    // length is the client's to state.
    for (const Refused& r : std::vector<Refused>{{{"bad name", "v"}, "invalid HTTP header name"},
                                                 {{"x-a", "v\r\nx-b: w"}, "invalid HTTP header value for x-a"},
                                                 {{"content-length", "1"}, "HTTP header content-length is set by the client itself"}}) {
        auto response = client.perform({.method = "POST", .url = server.url(), .headers = {r.header}, .body = "x"});
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error(), r.text);
    }
    // Checked before the valid request below, which makes a connection of its own. That request
    // then shows that the server was reachable and that the client still works after its refusals.
    EXPECT_EQ(server.connections(), 0u);
    auto response = client.perform({.url = server.url()});
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->body, "ok");
}

TEST(RedactSecrets, ReplacesEveryOccurrenceWholeHeaderValuesFirst) {
    struct Case {
        std::string text;
        std::vector<std::string> secrets;
        std::string redacted;
    };
    // In the first row "Bearer tok" goes before "tok"; the other way round, the header would end
    // as "Bearer [redacted]". The last row's empty secret must match nowhere.
    for (const Case& c : std::vector<Case>{
             {"Authorization: Bearer tok\r\nX-Echo: tok", {"Bearer tok", "tok"},
              "Authorization: [redacted]\r\nX-Echo: [redacted]"},
             {"toktok tok", {"tok"}, "[redacted][redacted] [redacted]"},
             // a secret found again in the placeholder itself is not searched for there
             {"redacted", {"redacted"}, "[redacted]"},
             {"nothing to hide", {"", "absent"}, "nothing to hide"},
         }) {
        const std::vector<std::string_view> views(c.secrets.begin(), c.secrets.end());
        std::string out = c.text;
        // One call for each secret, so the row's order decides what is replaced first, and a later
        // call also sees the placeholders of earlier ones.
        for (std::string_view secret : views) out = redact_secrets(std::move(out), {secret});
        EXPECT_EQ(out, c.redacted) << c.text;
    }
}

}  // namespace
}  // namespace velmora::net
