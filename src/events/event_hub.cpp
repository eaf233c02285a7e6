// Building the hub in its fixed order, and publishing through it.
#include "events/event_hub.hpp"
#include "events/event_decoder.hpp"

namespace velmora::events {
namespace {

// The runtime a hub owns, started now: multi-threaded, else (unless that form was forced)
// single-threaded, else none with both reasons.
WebhookRuntime start_owned_runtime(RuntimeChoice choice, std::size_t worker_threads) {
  if (choice == RuntimeChoice::CurrentThread) {
    auto single = Runtime::current_thread();
    if (single) return WebhookRuntime::owned(std::move(*single));
    return WebhookRuntime::unavailable("Failed to create webhook runtime: " + single.error());
  }
  auto multi = Runtime::multi_thread(worker_threads);
  if (multi) return WebhookRuntime::owned(std::move(*multi));
  if (choice == RuntimeChoice::MultiThread) {
    return WebhookRuntime::unavailable("Failed to create webhook runtime: " + multi.error());
  }
  auto single = Runtime::current_thread();
  if (single) return WebhookRuntime::owned(std::move(*single));
  return WebhookRuntime::unavailable("Failed to create webhook runtime: " + multi.error() +
                                     "; fallback failed: " + single.error());
}

// The creating thread's runtime is known only now, so it is borrowed at once; a runtime of the
// hub's own waits for the first delivery.
WebhookRuntime choose_runtime(const EventHubOptions& options) {
  if (options.runtime == RuntimeChoice::Unavailable) {
    return WebhookRuntime::unavailable(
        "Failed to create webhook runtime: not requested; fallback failed: not requested");
  }
  if (options.runtime == RuntimeChoice::Automatic) {
    if (auto current = RuntimeHandle::current()) return WebhookRuntime::borrowed(*current);
  }
  return WebhookRuntime::deferred(
      [choice = options.runtime, workers = options.worker_threads] {
        return start_owned_runtime(choice, workers);
      });
}

}  // namespace

EventHub::~EventHub() {
  bus_.reset();
  webhooks_.reset();
  store_.reset();
}

std::shared_ptr<EventHub> make_event_hub() { return make_event_hub(EventHubConfig{}, {}); }

std::shared_ptr<EventHub> make_event_hub(EventHubConfig config, EventHubOptions options) {
  std::shared_ptr<EventHub> hub(new EventHub());
  // The bus, then the client and runtime inside the dispatcher, then the store.
  hub->bus_ = std::make_unique<EventBus>(config.bus_capacity);
  hub->webhooks_ = std::make_unique<WebhookDispatcher>(config.webhooks, choose_runtime(options),
                                                       std::move(options.guard));
  hub->store_ = options.store
                    ? std::move(options.store)
                    : std::make_shared<InMemoryEventStore>(
                          config.store_capacity,
                          options.decoder != nullptr ? options.decoder : &decode_stored_event,
                          config.store_max_bytes);
  hub->config_ = std::move(config);
  return hub;
}

void emit_event(EventHub& hub, CommerceEvent event) {
  // Every failure is dropped: the operation that published has already succeeded.
  if (hub.store_) (void)hub.store_->append_event(event);
  hub.bus_->publish(event);
  if (!hub.webhooks_) return;
  hub.webhooks_->dispatch(std::move(event));
}

}  // namespace velmora::events
