// Webhook delivery: the subscriptions, the delivery settings and records, the per-subscription
// delivery log, and the dispatcher that turns one published event into signed, retried POST
// requests to every matching subscription. Not the address rules (address_guard.hpp) and not
// the HTTP transport (webhook_http.hpp).
//
// Nothing of this is reachable from Python: no operation registers a subscription or reads the
// log. `register_webhook` and `deliveries` exist for the C++ side and its tests.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "net/address_guard.hpp"
#include "events/commerce_event.hpp"
#include "events/runtime.hpp"

namespace velmora::events {

class WebhookHttpClient;

// One webhook registration.
struct WebhookSubscription {
  Uuid id;                                     // sent as "X-Webhook-ID"; key of its delivery log
  std::string url;                             // checked by the address guard before every delivery
  std::vector<std::string> events;             // event type names wanted; empty means every event
  std::optional<std::string> secret;           // HMAC key; absent means no "X-Signature"
  std::map<std::string, std::string> headers;  // added to every attempt after the fixed ones
  bool active = true;
};

// The delivery settings, fixed when the hub is built; every dispatch works on its own copy.
struct WebhookSettings {
  std::vector<std::string> allowed_hosts;   // empty: no restriction beyond the address rules
  std::uint64_t request_timeout_secs = 30;  // one request, its response included
  std::uint64_t retry_base_delay_ms = 1000;
  std::uint64_t max_concurrent_deliveries = 8;  // of one event at once; 0 counts as 1
  std::uint64_t delivery_history_limit = 1000;  // records kept per subscription
  std::uint32_t max_retries = 3;                // attempts after the first
};

enum class WebhookDeliveryStatus : std::uint8_t { Pending, Delivered, Failed, Retrying };

// The outcome of one delivery, written once at its end.
struct WebhookDelivery {
  Uuid id;
  Uuid webhook_id;
  Uuid payload_id;  // the payload's "id" and "X-Delivery-ID"
  std::string event_type;
  WebhookDeliveryStatus status = WebhookDeliveryStatus::Pending;
  std::uint32_t attempts = 0;                    // 0 when no request was made
  std::optional<std::uint16_t> response_status;  // of the last attempt
  std::optional<std::string> response_body;      // of the last attempt, when not 2xx
  std::optional<std::string> error;              // why the last attempt got no response
  Timestamp created_at;
  std::optional<Timestamp> last_attempt_at;
};

// Per subscription, its delivery records oldest first, each queue trimmed to the history limit.
class DeliveryLog {
 public:
  // Appends the record and drops the oldest ones beyond `limit` (0 leaves the queue empty).
  void record(const Uuid& webhook_id, WebhookDelivery delivery, std::uint64_t limit);
  std::vector<WebhookDelivery> read(const Uuid& webhook_id) const;

 private:
  mutable std::shared_mutex lock_;
  std::unordered_map<Uuid, std::deque<WebhookDelivery>> queues_;
};

// The wait before attempt `attempt_index` (counted from 0): none before the first, then
// base × 2^min(index − 1, 16) milliseconds, at most 60,000 (also when the product overflows).
std::uint64_t retry_delay_ms(std::uint64_t base_ms, std::uint64_t attempt_index) noexcept;

// The request body: {"id":…,"event_type":…,"timestamp":…,"data":<the event's JSON form>}.
std::string build_webhook_payload(const Uuid& payload_id, const CommerceEvent& event);

// The dispatch permits: one per dispatch task running, taken without waiting.
class DispatchPermits;
class DispatchPermit {
 public:
  DispatchPermit(DispatchPermit&& other) noexcept : owner_(std::move(other.owner_)) {}
  DispatchPermit& operator=(DispatchPermit&&) = delete;
  DispatchPermit(const DispatchPermit&) = delete;
  ~DispatchPermit();

 private:
  friend class DispatchPermits;
  explicit DispatchPermit(std::shared_ptr<DispatchPermits> owner) : owner_(std::move(owner)) {}
  std::shared_ptr<DispatchPermits> owner_;
};

class DispatchPermits : public std::enable_shared_from_this<DispatchPermits> {
 public:
  explicit DispatchPermits(std::size_t count) : free_(count) {}
  std::optional<DispatchPermit> try_acquire();
  std::size_t available() const noexcept { return free_.load(); }

 private:
  friend class DispatchPermit;
  std::atomic<std::size_t> free_;
};

// What webhook deliveries run on: a runtime the hub found its creating thread running in
// (borrowed), one it will start on the first delivery (deferred), one it started (owned; shut
// down and joined with the dispatcher), or none, with the text of why none could start.
// Starting late keeps a `Commerce` that never delivers a webhook, which is every one that
// Python opens, free of threads.
class WebhookRuntime {
 public:
  enum class State : std::uint8_t { Borrowed, Deferred, Owned, Unavailable };
  // Builds the runtime when it is first needed: an owned one, or an unavailable one with the
  // reason.
  using Starter = std::move_only_function<WebhookRuntime()>;

  static WebhookRuntime borrowed(RuntimeHandle handle);
  static WebhookRuntime deferred(Starter start);
  static WebhookRuntime owned(Runtime runtime);
  static WebhookRuntime unavailable(std::string failure);

  State state() const noexcept;
  // None while deferred or unavailable.
  std::optional<RuntimeHandle> handle() const;
  // "Failed to create webhook runtime: …" when unavailable, else empty.
  const std::string& failure() const noexcept;
  // A deferred runtime runs its starter and becomes what it gave; any other stays as it is.
  void start();
  // Shuts an owned runtime down; a borrowed one is only let go, a deferred one never starts.
  void release() noexcept;

 private:
  struct Owned {
    Runtime runtime;
    RuntimeHandle handle;
  };
  struct Deferred {
    Starter start;
  };
  using Form = std::variant<RuntimeHandle, Owned, std::string, Deferred>;
  explicit WebhookRuntime(Form v) : v_(std::move(v)) {}
  Form v_;
};

class WebhookDispatcher {
 public:
  static constexpr std::size_t kDispatchPermits = 8;

  WebhookDispatcher(WebhookSettings settings, WebhookRuntime runtime, net::AddressGuardHooks guard = {});
  // Releases the registry, the log, the client, then the runtime: deliveries still running or
  // waiting for a retry are abandoned without a further attempt or a record.
  ~WebhookDispatcher();
  WebhookDispatcher(const WebhookDispatcher&) = delete;
  WebhookDispatcher& operator=(const WebhookDispatcher&) = delete;

  // Publishing's webhook step: matches the active subscriptions by event type name, takes a
  // permit without waiting, starts a deferred runtime and starts one dispatch task for the
  // event. An event that matches nothing takes no permit and starts nothing; one that finds
  // no permit free, or no runtime, reaches no webhook.
  void dispatch(CommerceEvent event);

  // Adds or replaces a subscription.
  void register_webhook(WebhookSubscription subscription);
  // The delivery records of one subscription, oldest first.
  std::vector<WebhookDelivery> deliveries(const Uuid& webhook_id) const;
  std::size_t free_dispatch_permits() const noexcept { return permits_->available(); }

  const WebhookSettings& settings() const noexcept { return settings_; }
  // The runtime as it is now; none of these start a deferred one.
  WebhookRuntime::State runtime_state() const;
  std::optional<RuntimeHandle> runtime_handle() const;
  std::string runtime_failure() const;

 private:
  mutable std::shared_mutex registry_lock_;
  std::unordered_map<Uuid, WebhookSubscription> registry_;
  std::shared_ptr<DeliveryLog> log_;
  WebhookSettings settings_;
  std::shared_ptr<const WebhookHttpClient> client_;
  mutable std::mutex runtime_lock_;  // taken after registry_lock_, never before
  WebhookRuntime runtime_;           // guarded by runtime_lock_
  std::shared_ptr<DispatchPermits> permits_;
  net::AddressGuardHooks guard_;
};

}  // namespace velmora::events
