// Tests of webhook delivery against a scripted HTTP server on 127.0.0.1 inside this binary:
// the request's headers in order, the signature over the exact body, the payload, retries
// with their delays, redirects, slow and endless bodies, the concurrency limits, the dispatch
// permits, shutdown during a retry wait, and the address guard end to end. The hubs here
// allow exactly their own server's address and port through the guard's policy seam; one
// test keeps the real policy and shows the server never reached.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "crypto/digest.hpp"
#include "events/event_hub.hpp"
#include "events/webhook_http.hpp"
#include "scripted_http_server.hpp"

namespace velmora::events {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace velmora::test_http;

// ---- Hubs for these tests -----------------------------------------------------------------------

Timestamp at(std::uint32_t nanos) { return *Timestamp::from_unix(1714564801, nanos); }

// Every field is fixed, so the body can be compared with a literal text. With the seconds set in
// at(), 250'000'000 nanoseconds come out as "2024-05-01T12:00:01.250Z".
CommerceEvent quote_requested() {
  return A2AQuoteRequested{.quote_id = *Uuid::parse("0b6e4c1e-8f3a-4d2b-9c7e-5a1f2e3d4c5b"),
                           .buyer_agent_id = *Uuid::parse("1c7f5d2f-9a4b-4e3c-8d8f-6b2a3f4e5d6c"),
                           .seller_agent_id = *Uuid::parse("2d8a6e3a-ab5c-4f4d-9e9a-7c3b4a5f6e7d"),
                           .total = *Decimal::parse("12.50"),
                           .item_count = 2,
                           .timestamp = at(250'000'000)};
}

CommerceEvent customer_created(int n = 0) {
  return CustomerCreated{.customer_id = Uuid::new_v4(),
                         .email = "c" + std::to_string(n) + "@example.test",
                         .timestamp = at(0)};
}

// The guard lets exactly the server's own address and port through.
net::AddressGuardHooks only(const ScriptedServer& server) {
  // The port is copied here so that the hook below holds a plain number and no reference to the
  // server.
  const std::uint16_t port = server.port();
  return net::AddressGuardHooks{
      [](const std::string&, std::uint16_t) { return std::optional<std::vector<net::IpAddress>>(); },
      [port](const net::IpAddress& address, std::uint16_t p) {
        return address == net::IpAddress(net::Ipv4Address{0x7F000001}) && p == port;
      }};
}

// An aggregate, so a test can name just what it changes, as in {.settings = fast()}; the runtime
// then stays MultiThread.
struct HubSetup {
  WebhookSettings settings;
  RuntimeChoice runtime = RuntimeChoice::MultiThread;
};

// Tests declare the server before the hub. Locals are destroyed in reverse order, so the hub and
// its deliveries end while the server they talk to still exists; keep that order in new tests.
std::shared_ptr<EventHub> hub_for(const ScriptedServer& server, HubSetup setup = {}) {
  EventHubConfig config;
  config.webhooks = setup.settings;
  EventHubOptions options;
  options.runtime = setup.runtime;
  options.worker_threads = 4;
  options.guard = only(server);
  return make_event_hub(std::move(config), std::move(options));
}

// The retries come on top of the first attempt: fast(3) allows four requests and fast(0) exactly
// one. With the base of 1 ms the three default waits are 1, 2 and 4 ms, which keeps the failing
// tests short.
WebhookSettings fast(std::uint32_t retries = 3, std::uint64_t base_ms = 1) {
  WebhookSettings s;
  s.retry_base_delay_ms = base_ms;
  s.max_retries = retries;
  return s;
}

// Each call makes a new id, and that id is the key under which a test later asks for its delivery
// records. The event list stays empty, and the tests rely on such a subscription receiving both
// quote and customer events. A missing secret and an empty one are different inputs here.
WebhookSubscription subscription(std::string url, std::optional<std::string> secret = std::nullopt,
                                 std::map<std::string, std::string> headers = {}) {
  return WebhookSubscription{.id = Uuid::new_v4(),
                             .url = std::move(url),
                             .events = {},
                             .secret = std::move(secret),
                             .headers = std::move(headers),
                             .active = true};
}

// The records of one subscription once `n` are there (bounded wait).
std::vector<WebhookDelivery> await_records(EventHub& hub, const Uuid& sub, std::size_t n = 1,
                                           std::chrono::milliseconds bound = 10s) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    auto records = hub.webhooks()->deliveries(sub);
    // On time-out this returns what is there, possibly nothing, instead of failing itself. Callers
    // therefore assert the exact size, which also catches more records than expected, since the
    // loop accepts any count from n upwards.
    if (records.size() >= n || Clock::now() > deadline) return records;
    std::this_thread::sleep_for(2ms);
  }
}

// Waits for exactly n free permits, not for at least n. The tests pass 8, the full number: eight
// events in flight leave 0 free.
bool await_permits(EventHub& hub, std::size_t n, std::chrono::milliseconds bound = 10s) {
  const auto deadline = Clock::now() + bound;
  while (hub.webhooks()->free_dispatch_permits() != n) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Keeps the order and any repeated names, so that a comparison with a list checks position and
// duplicates as well as presence.
std::vector<std::string> names(const Request& r) {
  std::vector<std::string> out;
  for (const auto& [name, value] : r.headers) out.push_back(name);
  return out;
}

// ---- Requests -----------------------------------------------------------------------------------

class DeliveryOnEachRuntime : public ::testing::TestWithParam<RuntimeChoice> {};

TEST_P(DeliveryOnEachRuntime, SendsTheHeadersInOrderAndSignsTheExactBody) {
  ScriptedServer server(always({}));
  auto hub = hub_for(server, {.settings = fast(), .runtime = GetParam()});
  const auto sub = subscription(server.url("/hook?x=1"), "s3cret", {{"X-Tenant", "acme"}});
  hub->webhooks()->register_webhook(sub);
  const CommerceEvent event = quote_requested();
  emit_event(*hub, event);

  // The record appears when the delivery has ended, so after this wait the request is complete on
  // the server's side too. The record's payload_id is what ties it to the request's X-Delivery-ID.
  const auto records = await_records(*hub, sub.id);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(server.requests().size(), 1u);
  const Request r = server.requests().front();
  EXPECT_EQ(r.request_line, "POST /hook?x=1 HTTP/1.1");
  // The whole list is compared, so a header that is added, lost or moved fails the test. The
  // subscription's own header belongs after the signature and before Content-Length.
  EXPECT_EQ(names(r), (std::vector<std::string>{
                          "Host", "Content-Type", "X-Webhook-ID", "X-Event-Type", "X-Delivery-ID",
                          "X-Delivery-Attempt", "X-Signature", "X-Tenant", "Content-Length"}));
  EXPECT_EQ(r.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("X-Webhook-ID"), sub.id.to_string());
  EXPECT_EQ(r.header("X-Event-Type"), "a2a_quote_requested");
  EXPECT_EQ(r.header("X-Delivery-ID"), records[0].payload_id.to_string());
  EXPECT_EQ(r.header("X-Delivery-Attempt"), "1");
  // The expected value is computed from the body as the server received it, so any change to the
  // bytes between signing and sending would show.
  EXPECT_EQ(r.header("X-Signature"),
            "sha256=" + crypto::hex_encode(crypto::hmac_sha256("s3cret", r.body)));
  EXPECT_EQ(r.header("X-Tenant"), "acme");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));

  // The payload: its id, the type name, the event's own time, and the event's JSON form as
  // the store writes it (the tag inside "data" differs from the type name for this variant).
  EXPECT_EQ(r.body, "{\"id\":\"" + records[0].payload_id.to_string() +
                        "\",\"event_type\":\"a2a_quote_requested\","
                        "\"timestamp\":\"2024-05-01T12:00:01.250Z\",\"data\":" +
                        commerce_event_json(event) + "}");
  EXPECT_NE(r.body.find("\"type\":\"a2_a_quote_requested\""), std::string::npos);

  // A delivered record keeps the status and the time of the attempt, but neither a response body
  // nor an error.
  const WebhookDelivery& d = records[0];
  EXPECT_EQ(d.status, WebhookDeliveryStatus::Delivered);
  EXPECT_EQ(d.attempts, 1u);
  EXPECT_EQ(d.response_status, 200);
  EXPECT_FALSE(d.response_body.has_value());
  EXPECT_FALSE(d.error.has_value());
  EXPECT_TRUE(d.last_attempt_at.has_value());
}

INSTANTIATE_TEST_SUITE_P(Runtimes, DeliveryOnEachRuntime,
                         ::testing::Values(RuntimeChoice::MultiThread,
                                           RuntimeChoice::CurrentThread),
                         [](const ::testing::TestParamInfo<RuntimeChoice>& info) {
                           // The returned text becomes part of the test's name, for which
                           // GoogleTest accepts letters, digits and underscores, and it must
                           // differ between the parameters.
                           return info.param == RuntimeChoice::MultiThread ? "MultiThread"
                                                                           : "SingleThreadFallback";
                         });

TEST(WebhookDelivery, SignsOnlyWithASecretAndAnEmptySecretIsAKey) {
  ScriptedServer server(always({}));
  auto hub = hub_for(server, {.settings = fast()});
  const auto none = subscription(server.url("/none"));
  const auto empty = subscription(server.url("/empty"), "");
  hub->webhooks()->register_webhook(none);
  hub->webhooks()->register_webhook(empty);
  emit_event(*hub, customer_created());
  ASSERT_EQ(await_records(*hub, none.id).size(), 1u);
  ASSERT_EQ(await_records(*hub, empty.id).size(), 1u);
  // The two deliveries may arrive in either order, so the path in the request line decides which
  // expectation applies.
  for (const Request& r : server.requests()) {
    if (r.request_line.starts_with("POST /none")) {
      const auto n = names(r);
      EXPECT_EQ(std::find(n.begin(), n.end(), "X-Signature"), n.end());
    } else {
      EXPECT_EQ(r.header("X-Signature"),
                "sha256=" + crypto::hex_encode(crypto::hmac_sha256("", r.body)));
    }
  }
}

// One emitted event produces a separate payload for each subscription. The id belongs to the
// payload, while the "data" part belongs to the event and is the same in both.
TEST(WebhookDelivery, TwoSubscriptionsGetTheirOwnPayloadIdsAndTheSameData) {
  ScriptedServer server(always({}));
  auto hub = hub_for(server, {.settings = fast()});
  const auto a = subscription(server.url("/a"));
  const auto b = subscription(server.url("/b"));
  hub->webhooks()->register_webhook(a);
  hub->webhooks()->register_webhook(b);
  const CommerceEvent event = customer_created();
  emit_event(*hub, event);
  ASSERT_EQ(await_records(*hub, a.id).size(), 1u);
  ASSERT_EQ(await_records(*hub, b.id).size(), 1u);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].header("X-Delivery-ID"), requests[1].header("X-Delivery-ID"));
  for (const Request& r : requests) {
    const auto payload = core::json::parse(r.body);
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(*payload->find("id")->if_string(), r.header("X-Delivery-ID"));
    // Byte for byte the text the store keeps for the same event.
    const std::size_t data = r.body.find(",\"data\":");
    ASSERT_NE(data, std::string::npos);
    // The marker ,"data": is 8 characters long, so the value starts at data + 8. The 9 taken off
    // the length are those 8 and the payload's closing brace. For {"a":1,"data":{}} the marker is
    // at 6 and the size is 17, which gives substr(14, 2), that is {}.
    EXPECT_EQ(r.body.substr(data + 8, r.body.size() - data - 9), commerce_event_json(event));
  }
}

TEST(WebhookDelivery, FailsAfterFourAnswersOf500WaitingLongerEachTime) {
  // The index counts requests from 0, so the four answers read "failure 1" to "failure 4". The
  // different texts let the test tell which answer the record kept.
  ScriptedServer server([](const Request&, std::size_t i) {
    return Reply{.status = 500, .body = "failure " + std::to_string(i + 1)};
  });
  auto hub = hub_for(server, {.settings = fast(3, 40)});
  const auto sub = subscription(server.url(), "k");
  hub->webhooks()->register_webhook(sub);
  emit_event(*hub, customer_created());

  const auto records = await_records(*hub, sub.id);
  ASSERT_EQ(records.size(), 1u);
  const WebhookDelivery& d = records[0];
  // The record describes the last attempt: four requests are the first one and three retries, and
  // the body kept is the fourth. An answer with status 500 is still an answer, so the error field,
  // used for transport failures, stays empty.
  EXPECT_EQ(d.status, WebhookDeliveryStatus::Failed);
  EXPECT_EQ(d.attempts, 4u);
  EXPECT_EQ(d.response_status, 500);
  EXPECT_EQ(d.response_body, "failure 4");
  EXPECT_FALSE(d.error.has_value());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  // With a base of 40 ms the wait doubles after each failure. These are lower bounds only, because
  // a busy machine may delay a request further but must not make it come early.
  const std::chrono::milliseconds waits[] = {40ms, 80ms, 160ms};
  for (std::size_t i = 0; i < 4; ++i) {
    // A retry repeats the same payload: body, id and signature stay as they were, and only the
    // attempt number moves from 1 to 4. A receiver can thus recognise a repeat by X-Delivery-ID.
    EXPECT_EQ(requests[i].body, requests[0].body);
    EXPECT_EQ(requests[i].header("X-Delivery-ID"), d.payload_id.to_string());
    EXPECT_EQ(requests[i].header("X-Signature"), requests[0].header("X-Signature"));
    EXPECT_EQ(requests[i].header("X-Delivery-Attempt"), std::to_string(i + 1));
    if (i > 0) {
      EXPECT_GE(requests[i].arrived - requests[i - 1].arrived, waits[i - 1]);
    }
  }
}

TEST(WebhookDelivery, SucceedsOnTheThirdAttemptWithoutKeepingEarlierAnswers) {
  ScriptedServer server([](const Request&, std::size_t i) {
    // Requests 0 and 1 get 503 and the third gets 204, so the record must show three attempts. It
    // also shows that 204 counts as a success just as 200 does, and that "busy" from the failed
    // attempts is gone.
    return i < 2 ? Reply{.status = 503, .body = "busy"} : Reply{.status = 204};
  });
  auto hub = hub_for(server, {.settings = fast()});
  const auto sub = subscription(server.url());
  hub->webhooks()->register_webhook(sub);
  emit_event(*hub, customer_created());
  const auto records = await_records(*hub, sub.id);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].status, WebhookDeliveryStatus::Delivered);
  EXPECT_EQ(records[0].attempts, 3u);
  EXPECT_EQ(records[0].response_status, 204);
  EXPECT_FALSE(records[0].response_body.has_value());
  EXPECT_FALSE(records[0].error.has_value());
}

TEST(WebhookDelivery, ARefusedConnectionClearsTheEarlierResponse) {
  ScriptedServer server([](const Request&, std::size_t) {
    // The server stops listening before it sends this answer, so the first attempt sees 503 and
    // the two retries find nobody at the port.
    return Reply{.status = 503, .body = "down", .stop_listening_first = true};
  });
  auto hub = hub_for(server, {.settings = fast(2)});
  const auto sub = subscription(server.url());
  hub->webhooks()->register_webhook(sub);
  emit_event(*hub, customer_created());
  const auto records = await_records(*hub, sub.id);
  ASSERT_EQ(records.size(), 1u);
  const WebhookDelivery& d = records[0];
  EXPECT_EQ(d.status, WebhookDeliveryStatus::Failed);
  // All three attempts count, although just one reached the server. As the last one got no answer,
  // the record holds an error text and the 503 with its body has been cleared; keeping them would
  // mix two attempts in one record.
  EXPECT_EQ(d.attempts, 3u);
  ASSERT_TRUE(d.error.has_value());
  EXPECT_FALSE(d.error->empty());
  EXPECT_FALSE(d.response_status.has_value());
  EXPECT_FALSE(d.response_body.has_value());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(WebhookDelivery, DoesNotFollowARedirect) {
  ScriptedServer server([](const Request& r, std::size_t) {
    // If the redirect were followed, this answer would turn the delivery into a success, and the
    // server would see a second request. Either would fail the checks below.
    if (r.request_line.starts_with("POST /elsewhere")) return Reply{};
    return Reply{.status = 302, .body = "moved", .extra_headers = {"Location: /elsewhere"}};
  });
  // Without retries, a second request could come from nothing but following the redirect.
  auto hub = hub_for(server, {.settings = fast(0)});
  const auto sub = subscription(server.url());
  hub->webhooks()->register_webhook(sub);
  emit_event(*hub, customer_created());
  const auto records = await_records(*hub, sub.id);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].status, WebhookDeliveryStatus::Failed);
  EXPECT_EQ(records[0].attempts, 1u);
  EXPECT_EQ(records[0].response_status, 302);
  EXPECT_EQ(records[0].response_body, "moved");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].request_line, "POST /hook HTTP/1.1");
}

TEST(WebhookDelivery, ASuccessIsRecordedWithoutWaitingForItsBody) {
  // The server announces a long body, sends a little and then nothing. With the standard
  // 30-second time-out, the record can only appear within the bound if the body is not read.
  ScriptedServer server(always({.kind = Reply::Kind::Stall}));
  WebhookSettings settings = fast(0);
  settings.request_timeout_secs = 30;
  auto hub = hub_for(server, {.settings = settings});
  const auto sub = subscription(server.url());
  hub->webhooks()->register_webhook(sub);
  emit_event(*hub, customer_created());
  const auto records = await_records(*hub, sub.id, 1, 10s);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].status, WebhookDeliveryStatus::Delivered);
  EXPECT_EQ(records[0].response_status, 200);
  EXPECT_TRUE(server.wait_for_peers_gone(1));  // the client hung up on the body
}

TEST(WebhookDelivery, KeepsAtMost64KiBOfAnEndlessErrorBody) {
  ScriptedServer server(always({.kind = Reply::Kind::EndlessBody, .status = 500}));
  auto hub = hub_for(server, {.settings = fast(0)});
  const auto sub = subscription(server.url());
  hub->webhooks()->register_webhook(sub);
  emit_event(*hub, customer_created());
  const auto records = await_records(*hub, sub.id, 1, 10s);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].status, WebhookDeliveryStatus::Failed);
  EXPECT_EQ(records[0].response_status, 500);
  // The body never ends, so a record within the bound shows that reading stops at the cap.
  // Comparing the whole string checks both the length, exactly kMaxErrorBody, and the content.
  EXPECT_EQ(records[0].response_body, std::string(WebhookHttpClient::kMaxErrorBody, 'x'));
}

TEST(WebhookDelivery, ASilentReceiverTimesOutAsATransportFailure) {
  ScriptedServer server(always({.kind = Reply::Kind::Silent}));
  WebhookSettings settings = fast(0);
  // One second keeps the test short and lies well inside the ten seconds that await_records
  // allows.
  settings.request_timeout_secs = 1;
  auto hub = hub_for(server, {.settings = settings});
  const auto sub = subscription(server.url());
  hub->webhooks()->register_webhook(sub);
  emit_event(*hub, customer_created());
  const auto records = await_records(*hub, sub.id, 1, 10s);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].status, WebhookDeliveryStatus::Failed);
  // No answer came, so there is no status to record; the time-out is told by the error text alone.
  EXPECT_FALSE(records[0].response_status.has_value());
  ASSERT_TRUE(records[0].error.has_value());
  EXPECT_NE(records[0].error->find("timed out"), std::string::npos) << *records[0].error;
}

struct RefusedHeader {
  std::string name;
  std::string value;
};

class RefusedExtraHeader : public ::testing::TestWithParam<RefusedHeader> {};

// The header is refused before a connection is opened, yet each try still counts as an attempt:
// the first and two retries make 3. Counting connections is stricter than counting requests,
// because it would also show a connection opened and then dropped.
TEST_P(RefusedExtraHeader, FailsEveryAttemptWithoutSendingAnything) {
  ScriptedServer server(always({}));
  auto hub = hub_for(server, {.settings = fast(2)});
  const auto sub = subscription(server.url(), std::nullopt, {{GetParam().name, GetParam().value}});
  hub->webhooks()->register_webhook(sub);
  emit_event(*hub, customer_created());
  const auto records = await_records(*hub, sub.id);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].status, WebhookDeliveryStatus::Failed);
  EXPECT_EQ(records[0].attempts, 3u);
  ASSERT_TRUE(records[0].error.has_value());
  EXPECT_FALSE(records[0].error->empty());
  EXPECT_EQ(server.connections(), 0u);
}

// The table covers names that are not valid header names (a space, an empty name), values with
// control characters (CR and LF, NUL, DEL), and names that govern the message's framing or the
// connection. The lower-case "transfer-encoding" shows that case makes no difference. The NUL
// value needs its explicit length of 3, since a plain literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedExtraHeader,
    ::testing::Values(RefusedHeader{"Bad Header", "x"}, RefusedHeader{"", "x"},
                      RefusedHeader{"X-Split", "a\r\nX-Injected: 1"},
                      RefusedHeader{"X-Nul", std::string("a\0b", 3)},
                      RefusedHeader{"X-Del", "a\x7f"}, RefusedHeader{"Content-Length", "0"},
                      RefusedHeader{"transfer-encoding", "chunked"}, RefusedHeader{"Host", "evil"},
                      RefusedHeader{"Connection", "keep-alive"},
                      RefusedHeader{"Expect", "100-continue"}, RefusedHeader{"TE", "trailers"},
                      RefusedHeader{"Upgrade", "websocket"}));

TEST(WebhookDelivery, AddsAnExtraContentTypeAsASecondValue) {
  ScriptedServer server(always({}));
  auto hub = hub_for(server, {.settings = fast()});
  // A name the client sets itself is not refused here, unlike the names in the RefusedExtraHeader
  // table. An empty value and a tab inside a value are allowed too, although other control
  // characters are not.
  const auto sub =
      subscription(server.url(), std::nullopt,
                   {{"Content-Type", "text/plain"}, {"X-Empty", ""}, {"X-Tab", "a\tb"}});
  hub->webhooks()->register_webhook(sub);
  emit_event(*hub, customer_created());
  ASSERT_EQ(await_records(*hub, sub.id).size(), 1u);
  const Request r = server.requests().at(0);
  // Both values are collected in order: the client's own Content-Type comes first and the
  // subscription's follows as a separate header line.
  std::vector<std::string> content_types;
  for (const auto& [name, value] : r.headers) {
    if (name == "Content-Type") content_types.push_back(value);
  }
  EXPECT_EQ(content_types, (std::vector<std::string>{"application/json", "text/plain"}));
  EXPECT_EQ(r.header("X-Tab"), "a\tb");
  const auto n = names(r);
  EXPECT_NE(std::find(n.begin(), n.end(), "X-Empty"), n.end());
}

// ---- Limits ---------------------------------------------------------------------------------

TEST(WebhookDelivery, ServesAtMostEightSubscriptionsOfOneEventAtOnce) {
  // Held requests stay open until release(), so the deliveries pile up at the limit: of the 12
  // subscriptions, 8 are being served and 4 wait.
  ScriptedServer server(always({.kind = Reply::Kind::Hold}));
  auto hub = hub_for(server, {.settings = fast()});
  std::vector<Uuid> subs;
  for (int i = 0; i < 12; ++i) {
    auto sub = subscription(server.url());
    // The id is taken before the subscription is moved from in the next line.
    subs.push_back(sub.id);
    hub->webhooks()->register_webhook(std::move(sub));
  }
  emit_event(*hub, customer_created());
  ASSERT_TRUE(server.wait_for_open(8));
  // Time for a ninth request to arrive, were the limit not kept.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.requests().size(), 8u);
  server.release();
  for (const Uuid& s : subs) {
    const auto records = await_records(*hub, s);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, WebhookDeliveryStatus::Delivered);
  }
  // The earlier count was a snapshot before the release; the maximum covers the whole run, so it
  // also shows that the last 4 did not push the number above 8.
  EXPECT_EQ(server.max_open(), 8u);
  EXPECT_EQ(server.requests().size(), 12u);
}

TEST(WebhookDelivery, AConcurrencyLimitOfZeroServesOneAtATime) {
  ScriptedServer server(always({}));
  WebhookSettings settings = fast();
  // Taken literally, a limit of zero would let no delivery start. It works as a limit of one: all
  // four subscriptions are served, and no two requests are open together.
  settings.max_concurrent_deliveries = 0;
  auto hub = hub_for(server, {.settings = settings});
  std::vector<Uuid> subs;
  for (int i = 0; i < 4; ++i) {
    auto sub = subscription(server.url());
    subs.push_back(sub.id);
    hub->webhooks()->register_webhook(std::move(sub));
  }
  emit_event(*hub, customer_created());
  for (const Uuid& s : subs) ASSERT_EQ(await_records(*hub, s).size(), 1u);
  EXPECT_EQ(server.max_open(), 1u);
}

TEST(WebhookDelivery, AnEventPublishedWhileEveryPermitIsTakenReachesNoWebhook) {
  ScriptedServer server([](const Request& r, std::size_t) {
    // The ninth event's customer would be "c8"; it must never arrive.
    return r.body.find("c8@") != std::string::npos ? Reply{.status = 599}
                                                   : Reply{.kind = Reply::Kind::Hold};
  });
  auto hub = hub_for(server, {.settings = fast()});
  const auto sub = subscription(server.url());
  hub->webhooks()->register_webhook(sub);
  // With a single subscription each event has one delivery, and the held answers keep all eight
  // events, and so all eight permits, in use.
  for (int i = 0; i < 8; ++i) emit_event(*hub, customer_created(i));
  ASSERT_TRUE(server.wait_for_open(8));
  EXPECT_EQ(hub->webhooks()->free_dispatch_permits(), 0u);

  emit_event(*hub, customer_created(8));  // no permit free: dropped for good
  server.release();
  ASSERT_EQ(await_records(*hub, sub.id, 8).size(), 8u);
  // Having the records does not yet mean that the permits are back. Without this wait the next
  // event could meet a taken permit and be dropped like the ninth.
  ASSERT_TRUE(await_permits(*hub, 8));

  emit_event(*hub, customer_created(9));  // a permit is free again
  const auto records = await_records(*hub, sub.id, 9);
  ASSERT_EQ(records.size(), 9u);
  for (const auto& d : records) EXPECT_EQ(d.status, WebhookDeliveryStatus::Delivered);
  const auto requests = server.requests();
  // Nine of the ten events arrive: c0 to c7 and c9. The dropped event is not queued and leaves no
  // record, so the ninth record belongs to c9.
  EXPECT_EQ(requests.size(), 9u);
  for (const Request& r : requests) EXPECT_EQ(r.body.find("c8@"), std::string::npos);
  // The last event was emitted after the other eight had been delivered, so its request must be
  // the last in the list.
  EXPECT_NE(requests.back().body.find("c9@"), std::string::npos);
}

TEST(WebhookDelivery, DroppingTheHubDuringARetryWaitReturnsAtOnce) {
  ScriptedServer server(always({.status = 500}));
  // With a base of 60'000 ms the first wait is a full minute. A shutdown that sat it out would
  // miss the 5-second bound below by far.
  auto hub = hub_for(server, {.settings = fast(3, 60'000)});
  const auto sub = subscription(server.url());
  hub->webhooks()->register_webhook(sub);
  emit_event(*hub, customer_created());
  // The handle is fetched while the hub still exists, because the thread count is read from it
  // after the hub is gone.
  const RuntimeHandle runtime = *hub->webhooks()->runtime_handle();
  ASSERT_TRUE(server.wait_for_requests(1));
  std::this_thread::sleep_for(50ms);  // the answer is read and the 60-second wait begins

  const auto start = Clock::now();
  // The test holds the shared_ptr from hub_for, and releasing it is what sets off the shutdown. A
  // thread count of 0 right after shows that the threads have ended, not merely been told to stop.
  hub.reset();
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(runtime.live_threads(), 0u);
  // Gives a stray retry time to arrive; the count must remain at the one request sent before the
  // shutdown.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.requests().size(), 1u);
}

// ---- The address guard in front of it all ----------------------------------------------------

TEST(WebhookDelivery, TheRealGuardRefusesLoopbackBeforeAnyConnection) {
  ScriptedServer server(always({}));
  EventHubConfig config;
  config.webhooks = fast();
  EventHubOptions options;
  options.runtime = RuntimeChoice::MultiThread;
  options.worker_threads = 2;  // guard hooks left at their defaults
  auto hub = make_event_hub(config, options);
  const auto sub = subscription("http://127.0.0.1:" + std::to_string(server.port()) + "/");
  hub->webhooks()->register_webhook(sub);
  emit_event(*hub, customer_created());
  const auto records = await_records(*hub, sub.id);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].status, WebhookDeliveryStatus::Failed);
  EXPECT_EQ(records[0].error, "unsafe webhook URL");
  // The refusal comes before the first attempt, so the count is 0 and no retries follow, although
  // fast() allows three. A refused header, by contrast, uses up its attempts.
  EXPECT_EQ(records[0].attempts, 0u);
  // A refused delivery must give its permit back as well; otherwise such events would use up the
  // permits one by one.
  ASSERT_TRUE(await_permits(*hub, 8));
  EXPECT_EQ(server.connections(), 0u);
}

TEST(WebhookDelivery, ConnectsToTheAddressesTheGuardResolvedAName) {
  // "hooks.invalid" exists for no resolver but the guard's seam; the request reaches the
  // server only because the client connects where the guard looked.
  ScriptedServer server(always({}));
  const std::uint16_t port = server.port();
  EventHubConfig config;
  config.webhooks = fast();
  EventHubOptions options;
  options.runtime = RuntimeChoice::MultiThread;
  options.worker_threads = 2;
  options.guard = net::AddressGuardHooks{
      [](const std::string& host, std::uint16_t) -> std::optional<std::vector<net::IpAddress>> {
        // The subscription's URL says "Hooks.Invalid", so this comparison succeeds only if the
        // host was put into lower case before the lookup. The Host header checked at the end has
        // the lower-case form too.
        if (host != "hooks.invalid") return std::nullopt;
        return std::vector<net::IpAddress>{net::Ipv4Address{0x7F000001}};
      },
      [port](const net::IpAddress& a, std::uint16_t p) {
        return a == net::IpAddress(net::Ipv4Address{0x7F000001}) && p == port;
      }};
  auto hub = make_event_hub(config, options);
  const auto sub = subscription("http://Hooks.Invalid:" + std::to_string(port) + "/in");
  hub->webhooks()->register_webhook(sub);
  emit_event(*hub, customer_created());
  const auto records = await_records(*hub, sub.id);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].status, WebhookDeliveryStatus::Delivered);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Host"), "hooks.invalid:" + std::to_string(port));
}

TEST(WebhookHttpClient, RefusesToConnectToAnAddressTheGuardDidNotCheck) {
  ScriptedServer server(always({}));
  auto runtime = Runtime::current_thread();
  ASSERT_TRUE(runtime.has_value());
  // A target whose checked address is not the one its URL names.
  HttpPost post;
  post.target.url = *net::parse_web_url(server.url());
  post.target.port = server.port();
  post.target.addresses = {net::Ipv4Address{0x7F000002}};
  post.body = "{}";
  std::mutex m;
  std::condition_variable cv;
  std::optional<HttpOutcome> outcome;
  // The outcome arrives through a callback while the test's thread waits, so the mutex guards the
  // optional, and the callback stores the outcome before it notifies.
  WebhookHttpClient(30).post(runtime->handle(), std::move(post), [&](HttpOutcome o) {
    std::lock_guard lock(m);
    outcome = std::move(o);
    cv.notify_all();
  });
  std::unique_lock lock(m);
  // The predicate covers a callback that ran before the wait began, as well as spurious wake-ups.
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return outcome.has_value(); }));
  // There are two levels: the optional tells that the callback ran, and the outcome inside it
  // tells whether the request succeeded. Here the callback must run and report a failure.
  ASSERT_FALSE(outcome->has_value());
  EXPECT_NE(outcome->error().find("address guard did not check"), std::string::npos)
      << outcome->error();
  EXPECT_EQ(server.connections(), 0u);
}

// ---- Delays ---------------------------------------------------------------------------------

struct DelayCase {
  std::uint64_t base;
  // The number of attempts already made. After the first failure it is 1 and the wait is the base
  // itself; 0 means nothing has been tried, so there is no wait.
  std::uint64_t attempt;
  std::uint64_t wait;
};

class RetryDelay : public ::testing::TestWithParam<DelayCase> {};

// The wait is base * 2^(attempt - 1) milliseconds, but at most 60000. For a base of 1000, attempt
// 6 gives 1000 * 32 = 32000, and attempt 7 would give 64000 and is cut to 60000.
TEST_P(RetryDelay, DoublesFromTheBaseUpToTheCap) {
  EXPECT_EQ(retry_delay_ms(GetParam().base, GetParam().attempt), GetParam().wait);
}

// The pairs sit on both sides of the cap: with base 1, attempt 16 gives 32768, while attempt 17
// would give 65536 and becomes 60000. A base of 0 stays 0 however often it doubles. UINT64_MAX / 2
// at attempt 3 exceeds 64 bits when multiplied by 4 and must still yield the cap, and UINT64_MAX
// at attempt 1 shows that the cap also applies to a base that has not been doubled.
INSTANTIATE_TEST_SUITE_P(Table, RetryDelay,
                         ::testing::Values(DelayCase{1000, 0, 0}, DelayCase{1000, 1, 1000},
                                           DelayCase{1000, 2, 2000}, DelayCase{1000, 3, 4000},
                                           DelayCase{1000, 6, 32000}, DelayCase{1000, 7, 60000},
                                           DelayCase{1, 17, 60000}, DelayCase{1, 16, 32768},
                                           DelayCase{1, 40, 60000}, DelayCase{0, 5, 0},
                                           DelayCase{UINT64_MAX / 2, 3, 60000},
                                           DelayCase{UINT64_MAX, 1, 60000}));

}  // namespace
}  // namespace velmora::events
