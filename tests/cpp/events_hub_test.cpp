// Tests of the event hub and publishing: store and bus counters, bus listeners with their
// cursors, which subscriptions an event reaches, permits, the runtime choices and what the hub
// does without a runtime or with a store that refuses. Subscriptions here point at "localhost",
// which the address guard refuses before any connection, so every dispatched delivery leaves
// one "unsafe webhook URL" record and nothing touches the network.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "events/event_hub.hpp"

namespace velmora::events {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts from a fixed base, 2024-05-01T12:00:00Z, so no expectation depends on the clock; at(1) is
// one second past noon. The result is dereferenced unchecked, which requires an offset that
// from_unix accepts.
Timestamp at(std::int64_t seconds) { return *Timestamp::from_unix(1714564800 + seconds); }

// Polls about every 2 ms. The condition is tested before the deadline, so it runs at least once
// even with a zero bound, and false means it was still unmet when the time was up.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound = 5s) {
  const auto deadline = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Each call draws fresh ids, so two orders differ even with the same n. The cursor test relies on
// this when it compares received events with the ones it published.
CommerceEvent order_created(std::int64_t n = 0) {
  return OrderCreated{.order_id = Uuid::new_v4(),
                      .customer_id = Uuid::new_v4(),
                      .total_amount = *Decimal::parse("10.50"),
                      .item_count = 1,
                      .timestamp = at(n)};
}

// A variant whose type name, "a2a_quote_requested", is spelled differently from its JSON tag,
// "a2_a_quote_requested"; the subscription test uses it to tell which of the two is matched.
CommerceEvent quote_requested() {
  return A2AQuoteRequested{.quote_id = Uuid::new_v4(),
                           .buyer_agent_id = Uuid::new_v4(),
                           .seller_agent_id = Uuid::new_v4(),
                           .total = *Decimal::parse("1"),
                           .item_count = 1,
                           .timestamp = at(0)};
}

CommerceEvent customer_created() {
  return CustomerCreated{.customer_id = Uuid::new_v4(), .email = "a@b.test", .timestamp = at(0)};
}

// An empty `events` list subscribes to every type, as the tests below show. The URL fails the
// address check, so a matching event ends in a failed record rather than a request.
WebhookSubscription refused_subscription(std::vector<std::string> events, bool active = true) {
  return WebhookSubscription{.id = Uuid::new_v4(),
                             .url = "http://localhost/hook",
                             .events = std::move(events),
                             .secret = std::nullopt,
                             .headers = {},
                             .active = active};
}

// Two workers keep the tests independent of the machine's processor count; the tests of the
// defaults call make_event_hub() without these options.
EventHubOptions light_options(RuntimeChoice runtime = RuntimeChoice::MultiThread) {
  EventHubOptions options;
  options.runtime = runtime;
  options.worker_threads = 2;
  return options;
}

std::shared_ptr<EventHub> light_hub(EventHubConfig config = {}) {
  return make_event_hub(std::move(config), light_options());
}

// Waits until every dispatch has ended: all permits back and `records` in the log.
bool settled(EventHub& hub, const std::vector<Uuid>& subscriptions, std::size_t records) {
  // Both conditions are needed: a record may be visible while its dispatch still holds a permit,
  // and free permits alone don't tell how many records were left. The total must match exactly, so
  // one record too many also runs into the time limit and gives false. Only the listed
  // subscriptions are counted.
  return wait_until([&] {
    std::size_t total = 0;
    for (const Uuid& s : subscriptions) total += hub.webhooks()->deliveries(s).size();
    return total == records &&
           hub.webhooks()->free_dispatch_permits() == WebhookDispatcher::kDispatchPermits;
  });
}

TEST(EventHub, StoresAndCountsEveryPublicationWithoutListeners) {
  auto hub = light_hub();
  // There is neither a listener nor a subscription, so storing and counting are all that can
  // happen to these three events.
  for (int i = 0; i < 3; ++i) emit_event(*hub, order_created(i));
  EXPECT_EQ(hub->store()->latest_sequence().value(), 3u);
  EXPECT_EQ(hub->bus().published_count(), 3u);
  // A publication that finds no listener counts as published and also as undelivered, hence 3 in
  // both counters.
  EXPECT_EQ(hub->bus().undelivered_count(), 3u);
  EXPECT_EQ(hub->webhooks()->free_dispatch_permits(), WebhookDispatcher::kDispatchPermits);
}

TEST(EventHub, ListenersReadCopiesWithTheirOwnCursors) {
  EventHubConfig config;
  // Two slots for three events: the third publication overwrites the first, which `early` has not
  // read yet.
  config.bus_capacity = 2;
  auto hub = light_hub(config);
  BusReceiver early = hub->bus().subscribe();
  const CommerceEvent first = order_created(1);
  emit_event(*hub, first);
  // Joins after the first event, so its cursor starts at the second and it never lags, although it
  // shares the ring with `early`.
  BusReceiver late = hub->bus().subscribe();
  const CommerceEvent second = order_created(2);
  const CommerceEvent third = order_created(3);
  emit_event(*hub, second);
  emit_event(*hub, third);
  EXPECT_EQ(hub->bus().published_count(), 3u);
  // `early` was subscribed at each publication, and one listener is enough for an event not to
  // count as undelivered, even if that listener later misses it.
  EXPECT_EQ(hub->bus().undelivered_count(), 0u);

  // The early listener fell behind the two-slot ring by one event.
  auto lagged = early.try_recv();
  ASSERT_FALSE(lagged.has_value());
  EXPECT_EQ(lagged.error().kind, BusRecvError::Kind::Lagged);
  // Three events were published and two are still held, so 3 - 2 = 1 was lost. Reporting the lag
  // also moves the cursor to the oldest event still held, which is why the next read gives
  // `second` and not another error.
  EXPECT_EQ(lagged.error().missed, 1u);
  EXPECT_EQ(early.try_recv().value(), second);
  EXPECT_EQ(early.try_recv().value(), third);
  EXPECT_EQ(early.try_recv().error().kind, BusRecvError::Kind::Empty);
  // The reads made by `early` took nothing out of the ring: `late` still gets both events.
  EXPECT_EQ(late.try_recv().value(), second);
  EXPECT_EQ(late.try_recv().value(), third);

  hub.reset();  // the bus goes with the hub
  // The receiver may outlive the hub. It has already read everything, so what it reports is the
  // closed bus and not a timeout.
  EXPECT_EQ(late.recv_for(1s).error().kind, BusRecvError::Kind::Closed);
}

TEST(EventHub, AnEventReachesActiveSubscriptionsThatListItsTypeName) {
  auto hub = light_hub();
  const auto every = refused_subscription({});
  const auto orders = refused_subscription({"order_created"});
  const auto quotes = refused_subscription({"a2a_quote_requested"});
  // Lists the JSON tag instead of the type name, so it must stay without deliveries.
  const auto by_tag = refused_subscription({"a2_a_quote_requested"});
  const auto capitals = refused_subscription({"Order_Created"});
  const auto inactive = refused_subscription({}, false);
  // All six are registered before the first event, so each of them is considered for all three
  // publications.
  for (const auto& s : {every, orders, quotes, by_tag, capitals, inactive}) {
    hub->webhooks()->register_webhook(s);
  }
  emit_event(*hub, order_created());
  // The order matches `every` and `orders`: 2 records. The quote then adds one for `every` and one
  // for `quotes`, making 4, and the customer event adds one for `every` only, making 5. Waiting
  // between the events also fixes the order of the records, since two workers could otherwise
  // finish them in either order.
  ASSERT_TRUE(settled(*hub, {every.id, orders.id}, 2));
  emit_event(*hub, quote_requested());
  ASSERT_TRUE(settled(*hub, {every.id, orders.id, quotes.id}, 4));
  emit_event(*hub, customer_created());
  ASSERT_TRUE(settled(*hub, {every.id, orders.id, quotes.id}, 5));

  const auto types = [&](const WebhookSubscription& s) {
    std::vector<std::string> out;
    for (const auto& d : hub->webhooks()->deliveries(s.id)) out.push_back(d.event_type);
    return out;
  };
  EXPECT_EQ(types(every),
            (std::vector<std::string>{"order_created", "a2a_quote_requested", "customer_created"}));
  EXPECT_EQ(types(orders), (std::vector<std::string>{"order_created"}));
  EXPECT_EQ(types(quotes), (std::vector<std::string>{"a2a_quote_requested"}));
  // These three were not part of the awaited totals. Their emptiness can still be checked now,
  // because all permits are back and no dispatch is left that could add a record.
  EXPECT_TRUE(types(by_tag).empty());
  EXPECT_TRUE(types(capitals).empty());
  EXPECT_TRUE(types(inactive).empty());
}

TEST(EventHub, ARefusedAddressLeavesOneFailedRecordWithoutAttempts) {
  auto hub = light_hub();
  const auto sub = refused_subscription({});
  hub->webhooks()->register_webhook(sub);
  // Taken before publishing, so that it is a lower bound for the record's creation time.
  const auto before = Timestamp::now();
  emit_event(*hub, order_created());
  ASSERT_TRUE(settled(*hub, {sub.id}, 1));
  // Copied out of the list, so the checks below don't depend on how long the returned list lives.
  const WebhookDelivery d = hub->webhooks()->deliveries(sub.id).front();
  EXPECT_EQ(d.webhook_id, sub.id);
  EXPECT_EQ(d.event_type, "order_created");
  EXPECT_EQ(d.status, WebhookDeliveryStatus::Failed);
  EXPECT_EQ(d.error, "unsafe webhook URL");
  // The address is refused before a request is made, so no attempt is counted and the response
  // fields and the attempt time stay unset.
  EXPECT_EQ(d.attempts, 0u);
  EXPECT_FALSE(d.response_status.has_value());
  EXPECT_FALSE(d.response_body.has_value());
  EXPECT_FALSE(d.last_attempt_at.has_value());
  EXPECT_EQ(d.id.version(), 4u);
  EXPECT_EQ(d.payload_id.version(), 4u);
  // The delivery and its payload have separate random ids; a consumer must not take one for the
  // other.
  EXPECT_NE(d.payload_id, d.id);
  EXPECT_GE(d.created_at, before);
}

TEST(EventHub, KeepsAtMostTheHistoryLimitPerSubscription) {
  // Three events exceed both limits, so the limit itself is the expected number of records: 0
  // keeps nothing, 2 keeps the last two.
  for (const std::uint64_t limit : {0u, 2u}) {
    EventHubConfig config;
    config.webhooks.delivery_history_limit = limit;
    auto hub = light_hub(config);
    const auto sub = refused_subscription({});
    hub->webhooks()->register_webhook(sub);
    emit_event(*hub, order_created());
    // Waits on permits and not on records, because with limit 0 no record ever appears. Letting
    // each dispatch end first also settles which record is the oldest.
    ASSERT_TRUE(wait_until([&] { return hub->webhooks()->free_dispatch_permits() == 8; }));
    emit_event(*hub, quote_requested());
    ASSERT_TRUE(wait_until([&] { return hub->webhooks()->free_dispatch_permits() == 8; }));
    emit_event(*hub, customer_created());
    // With limit 2 the count is already 2 after the second event, so here it is the permits that
    // show the third dispatch has ended.
    ASSERT_TRUE(settled(*hub, {sub.id}, limit));
    std::vector<std::string> types;
    for (const auto& d : hub->webhooks()->deliveries(sub.id)) types.push_back(d.event_type);
    if (limit == 0) {
      EXPECT_TRUE(types.empty());
    } else {
      // The record of the first event, "order_created", was dropped to make room for the third.
      EXPECT_EQ(types, (std::vector<std::string>{"a2a_quote_requested", "customer_created"}));
    }
  }
}

TEST(EventHub, WithoutARuntimeStillStoresAndCountsButDeliversNothing) {
  auto hub = make_event_hub({}, light_options(RuntimeChoice::Unavailable));
  EXPECT_EQ(hub->webhooks()->runtime_state(), WebhookRuntime::State::Unavailable);
  // rfind with position 0 matches only at the start, so this is a prefix test; the reason that
  // follows the prefix is left open.
  EXPECT_EQ(hub->webhooks()->runtime_failure().rfind("Failed to create webhook runtime: ", 0),
            0u);
  const auto sub = refused_subscription({});
  hub->webhooks()->register_webhook(sub);
  emit_event(*hub, order_created());
  emit_event(*hub, order_created());
  EXPECT_EQ(hub->store()->latest_sequence().value(), 2u);
  EXPECT_EQ(hub->bus().published_count(), 2u);
  EXPECT_EQ(hub->webhooks()->free_dispatch_permits(), 8u);  // given back at once
  EXPECT_TRUE(hub->webhooks()->deliveries(sub.id).empty());
}

// A store that refuses every append, as a broken one would.
class RefusingStore final : public EventStore {
 public:
  // Counts the call before refusing it, so the test can tell a refused append from one that was
  // never made.
  core::Result<std::uint64_t> append_event(const CommerceEvent&) override {
    ++appends;
    return std::unexpected(
        core::CommerceError::internal("InMemoryEventStore events lock poisoned"));
  }
  core::Result<std::vector<std::pair<std::uint64_t, CommerceEvent>>> events_after(
      std::uint64_t, std::uint32_t) override {
    return std::unexpected(core::CommerceError::internal("refused"));
  }
  core::Result<std::vector<CommerceEvent>> events_for_entity(std::string_view,
                                                             std::string_view) override {
    return std::unexpected(core::CommerceError::internal("refused"));
  }
  core::Result<std::uint64_t> latest_sequence() override { return 0; }
  int appends = 0;
};

TEST(EventHub, AStoreThatRefusesDoesNotStopTheBusOrTheWebhooks) {
  // The test keeps its own shared pointer to read `appends` after handing the store to the hub.
  auto store = std::make_shared<RefusingStore>();
  EventHubOptions options = light_options();
  options.store = store;
  auto hub = make_event_hub({}, options);
  const auto sub = refused_subscription({});
  hub->webhooks()->register_webhook(sub);
  BusReceiver listener = hub->bus().subscribe();
  const CommerceEvent event = order_created();
  emit_event(*hub, event);
  // Exactly one: a refused append is not tried again, and emit_event goes on to the bus and the
  // webhooks.
  EXPECT_EQ(store->appends, 1);
  EXPECT_EQ(listener.try_recv().value(), event);
  EXPECT_TRUE(settled(*hub, {sub.id}, 1));
}

TEST(EventHub, DefaultHubHasTheStandardSettings) {
  auto hub = make_event_hub();
  const EventHubConfig& config = hub->config();
  EXPECT_EQ(config.bus_capacity, 1024u);
  EXPECT_EQ(config.store_capacity, 10'000u);
  const WebhookSettings& s = hub->webhooks()->settings();
  EXPECT_TRUE(s.allowed_hosts.empty());
  EXPECT_EQ(s.request_timeout_secs, 30u);
  EXPECT_EQ(s.retry_base_delay_ms, 1000u);
  EXPECT_EQ(s.max_concurrent_deliveries, 8u);
  EXPECT_EQ(s.delivery_history_limit, 1000u);
  EXPECT_EQ(s.max_retries, 3u);
  EXPECT_EQ(hub->bus().capacity(), 1024u);
  // The hub exposes the store through its interface; the cast checks the concrete type and gives
  // access to its two bounds.
  const auto* store = dynamic_cast<InMemoryEventStore*>(hub->store());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->capacity(), 10'000u);
  EXPECT_EQ(store->max_bytes(), std::size_t{64} * 1024 * 1024);
}

// Its own runtime starts with the first event that reaches a subscription: publishing alone,
// or to subscriptions that want other events, starts no thread.
TEST(EventHub, DefaultHubStartsItsRuntimeOnTheFirstDeliveryOnly) {
  auto hub = make_event_hub();
  // This reference is valid only while the hub lives, so nothing uses it after the reset below.
  WebhookDispatcher& webhooks = *hub->webhooks();
  EXPECT_EQ(webhooks.runtime_state(), WebhookRuntime::State::Deferred);
  EXPECT_FALSE(webhooks.runtime_handle().has_value());
  emit_event(*hub, order_created());
  // Lists only customer events, so the order published next still finds no match and the runtime
  // stays deferred.
  const auto sub = refused_subscription({"customer_created"});
  webhooks.register_webhook(sub);
  emit_event(*hub, order_created());
  EXPECT_EQ(webhooks.runtime_state(), WebhookRuntime::State::Deferred);

  emit_event(*hub, customer_created());
  // Read without waiting: the runtime is started inside emit_event, on the publishing thread. It
  // is an ASSERT because the handle is dereferenced next.
  ASSERT_EQ(webhooks.runtime_state(), WebhookRuntime::State::Owned);
  // A copy of the handle, which stays usable after the hub is gone and lets the test count threads
  // at the end.
  const RuntimeHandle handle = *webhooks.runtime_handle();
  EXPECT_EQ(handle.flavor(), RuntimeFlavor::MultiThread);
  EXPECT_EQ(handle.worker_count(), available_processors());
  // One thread per worker and one more for the driver.
  EXPECT_EQ(handle.live_threads(), available_processors() + 1);
  EXPECT_TRUE(settled(*hub, {sub.id}, 1));
  emit_event(*hub, customer_created());  // the same runtime serves the next one
  EXPECT_TRUE(settled(*hub, {sub.id}, 2));
  EXPECT_EQ(webhooks.runtime_handle(), handle);
  hub.reset();
  EXPECT_EQ(handle.live_threads(), 0u);  // no thread outlives the hub
}

TEST(EventHub, ASingleThreadedRuntimeCanBeChosen) {
  auto hub = make_event_hub({}, light_options(RuntimeChoice::CurrentThread));
  EXPECT_EQ(hub->webhooks()->runtime_state(), WebhookRuntime::State::Deferred);
  const auto sub = refused_subscription({});
  hub->webhooks()->register_webhook(sub);
  emit_event(*hub, order_created());
  const auto handle = hub->webhooks()->runtime_handle();
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(handle->flavor(), RuntimeFlavor::CurrentThread);
  // One thread does everything here, without a separate driver, and the two workers asked for in
  // light_options() have no effect.
  EXPECT_EQ(handle->live_threads(), 1u);
  EXPECT_TRUE(settled(*hub, {sub.id}, 1));
}

TEST(EventHub, BorrowsTheRuntimeItIsCreatedInAndLeavesItRunning) {
  auto runtime = Runtime::multi_thread(2);
  ASSERT_TRUE(runtime.has_value());
  const RuntimeHandle handle = runtime->handle();
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // Starts at a value other than the expected one, so a job that never wrote it would fail the
  // check.
  WebhookRuntime::State state = WebhookRuntime::State::Unavailable;
  // The hub is created on a runtime thread, which is how it finds a current runtime to borrow
  // instead of making its own.
  handle.spawn([&] {
    auto hub = make_event_hub();
    state = hub->webhooks()->runtime_state();
    hub.reset();  // releases the handle only
    // `state` is written before `done` is set under the lock, so the test thread, which sees
    // `done` under the same lock, may read `state` without a race.
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return done; }));
  }
  EXPECT_EQ(state, WebhookRuntime::State::Borrowed);
  // Two workers and the driver, all still alive after the hub that borrowed them has gone.
  EXPECT_EQ(handle.live_threads(), 3u);
  std::atomic<bool> still_runs{false};
  handle.spawn([&] { still_runs = true; });
  EXPECT_TRUE(wait_until([&] { return still_runs.load(); }));
}

TEST(EventHub, AnEventThatMatchesNothingTakesNoPermit) {
  auto hub = light_hub();
  hub->webhooks()->register_webhook(refused_subscription({"customer_created"}));
  emit_event(*hub, order_created());
  // Needs no wait: a permit would be taken only for a matching subscription.
  EXPECT_EQ(hub->webhooks()->free_dispatch_permits(), 8u);
}

}  // namespace
}  // namespace velmora::events
