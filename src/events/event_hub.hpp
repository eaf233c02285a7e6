// The event hub of one `Commerce`: the bus, the webhook dispatcher with its runtime, and the
// event store, built together and released together. Domains publish through `emit_event`
// (events/commerce_event.hpp) and need nothing from here; the `Commerce` constructor builds
// the hub with `make_event_hub()`.
//
//   std::shared_ptr<events::EventHub> hub = events::make_event_hub();
//   events::emit_event(*hub, events::CustomerCreated{...});
#pragma once

#include <cstddef>
#include <memory>

#include "net/address_guard.hpp"
#include "events/commerce_event.hpp"
#include "events/event_bus.hpp"
#include "events/event_store.hpp"
#include "events/webhook.hpp"

namespace velmora::events {

// What the hub is built from.
struct EventHubConfig {
  std::size_t bus_capacity = 1024;
  std::size_t store_capacity = 10'000;
  std::size_t store_max_bytes = InMemoryEventStore::kDefaultMaxBytes;  // JSON texts added up
  WebhookSettings webhooks;
};

// How the webhook runtime is chosen. `Automatic` is what every `Commerce` uses: the runtime the
// creating thread runs in, else a new multi-threaded one, else a single-threaded one, else none.
// The others force one form, for tests and benchmarks. A runtime of the hub's own is started by
// the first event that reaches a subscription, not when the hub is built.
enum class RuntimeChoice : std::uint8_t { Automatic, MultiThread, CurrentThread, Unavailable };

// Parts of the hub that C++ callers may replace; Python never reaches them. The defaults are
// what `make_event_hub()` uses.
struct EventHubOptions {
  RuntimeChoice runtime = RuntimeChoice::Automatic;
  std::size_t worker_threads = 0;     // multi-threaded runtime: 0 means one per processor
  net::AddressGuardHooks guard;            // resolver and address policy of the webhook guard
  EventDecoder decoder = nullptr;     // reads stored events back; null: the JSON event decoder
  std::shared_ptr<EventStore> store;  // in place of the in-memory store
};

class EventHub {
 public:
  // Releases, in this order, the bus, the dispatcher (shutting down a runtime it started and
  // abandoning deliveries in flight), the store, then the configuration.
  ~EventHub();
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  EventBus& bus() noexcept { return *bus_; }
  // Every hub that `make_event_hub` builds has both.
  WebhookDispatcher* webhooks() noexcept { return webhooks_.get(); }
  EventStore* store() noexcept { return store_.get(); }
  const EventHubConfig& config() const noexcept { return config_; }

 private:
  friend std::shared_ptr<EventHub> make_event_hub(EventHubConfig, EventHubOptions);
  friend void emit_event(EventHub&, CommerceEvent);
  EventHub() = default;

  std::unique_ptr<EventBus> bus_;
  std::unique_ptr<WebhookDispatcher> webhooks_;
  std::shared_ptr<EventStore> store_;
  EventHubConfig config_;
};

// The hub every `Commerce` gets: bus of 1024, store of 10,000 events and 64 MiB, default webhook
// settings, the automatic runtime choice. Never fails: without any runtime, webhooks are
// unavailable.
std::shared_ptr<EventHub> make_event_hub();
std::shared_ptr<EventHub> make_event_hub(EventHubConfig config, EventHubOptions options = {});

}  // namespace velmora::events
