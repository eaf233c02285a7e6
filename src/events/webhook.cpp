// Dispatch of one event and its deliveries as continuations on the webhook runtime: a delivery
// is a chain of jobs (guard and payload, each attempt, each retry timer, each response), and
// the dispatch task lives as long as any of them holds it; its permit returns when it goes.
#include "events/webhook.hpp"

#include <algorithm>
#include <mutex>

#include "core/json.hpp"
#include "core/unicode.hpp"
#include "crypto/digest.hpp"
#include "events/webhook_http.hpp"

namespace velmora::events {
namespace {

// Carries a published event from matching to a logged outcome per subscription. `dispatch` copies
// the matching subscriptions into one shared task, whose first job starts up to `limit`
// deliveries; each `finish` then logs its record and starts one more, which bounds how many run at
// once. A delivery goes from `begin_delivery` to `run_attempt` to `after_attempt`, which either
// finishes it or sets a timer back to `run_attempt`. The registry, the log, the runtime state and
// the task's cursor each have their own lock, while permits are an atomic counter.
constexpr std::uint64_t kMaxRetryDelayMs = 60'000;

// A response body may hold arbitrary bytes. Valid text is copied unchanged; otherwise the result
// is re-encoded from the code points the cursor yields, so it can differ from what was received.
std::string lossy_utf8(std::string_view bytes) {
  if (core::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  core::Utf8Cursor cursor(bytes);
  char32_t cp = 0;
  while (cursor.next(cp)) core::append_utf8(out, cp);
  return out;
}

// Deliveries point into `subscriptions`, so the vector must not change once the task is built. The
// task holds its own references to log and client, which therefore outlive the dispatcher's if a
// job still needs them.
struct DispatchTask {
  DispatchTask(std::vector<WebhookSubscription> subscriptions, CommerceEvent event,
               WebhookSettings settings, std::shared_ptr<const WebhookHttpClient> client,
               std::shared_ptr<DeliveryLog> log, DispatchPermit permit, std::size_t limit,
               RuntimeHandle runtime, net::AddressGuardHooks guard)
      : subscriptions(std::move(subscriptions)),
        event(std::move(event)),
        settings(std::move(settings)),
        client(std::move(client)),
        log(std::move(log)),
        permit(std::move(permit)),
        limit(limit),
        runtime(std::move(runtime)),
        guard(std::move(guard)) {}

  std::vector<WebhookSubscription> subscriptions;
  CommerceEvent event;
  WebhookSettings settings;
  std::shared_ptr<const WebhookHttpClient> client;
  std::shared_ptr<DeliveryLog> log;
  DispatchPermit permit;  // given back when the task goes
  std::size_t limit = 1;
  RuntimeHandle runtime;
  net::AddressGuardHooks guard;

  std::mutex m;
  // Guarded by `m`, since deliveries of one task can finish on different workers at the same time.
  std::size_t next = 0;  // the next subscription to start a delivery for
};

struct Delivery {
  std::shared_ptr<DispatchTask> task;
  const WebhookSubscription* subscription = nullptr;  // owned by the task
  WebhookDelivery record;
  std::optional<net::GuardedTarget> target;
  std::string payload;
  std::uint64_t attempt = 0;  // index of the current attempt, from 0
};

void begin_delivery(const std::shared_ptr<DispatchTask>& task, std::size_t index);

// Starts the next delivery of the task, if any subscription is left.
void start_next(const std::shared_ptr<DispatchTask>& task) {
  std::size_t index = 0;
  {
    std::lock_guard lock(task->m);
    if (task->next >= task->subscriptions.size()) return;
    // Claiming the index under the lock gives each subscription exactly one delivery. With 5
    // subscriptions and a limit of 2, indexes 0 and 1 start first, and each finish claims the next
    // until 5 is reached.
    index = task->next++;
  }
  // Spawned rather than called: a run of rejected URLs would otherwise nest `finish` and
  // `begin_delivery` ever deeper on one stack.
  task->runtime.spawn([task, index] { begin_delivery(task, index); });
}

// Ends a delivery and must run once for it: the record is moved into the log, so nothing may read
// `d->record` afterwards.
void finish(const std::shared_ptr<Delivery>& d) {
  const WebhookSettings& settings = d->task->settings;
  d->task->log->record(d->subscription->id, std::move(d->record), settings.delivery_history_limit);
  start_next(d->task);
}

void run_attempt(const std::shared_ptr<Delivery>& d);

// Decides what follows an attempt. A transport error and a status outside 200–299 are treated
// alike: both are retried while retries remain, 4xx answers included.
void after_attempt(const std::shared_ptr<Delivery>& d, HttpOutcome outcome) {
  const std::uint32_t max_retries = d->task->settings.max_retries;
  WebhookDelivery& record = d->record;
  if (!outcome) {
    record.error = std::move(outcome.error());
  } else {
    record.response_status = outcome->status;
    if (outcome->status >= 200 && outcome->status <= 299) {
      record.status = WebhookDeliveryStatus::Delivered;
      finish(d);
      return;
    }
    record.response_body = lossy_utf8(outcome->body.value_or(std::string()));
  }
  // `attempt` counts from 0, so `max_retries` = 3 allows attempts 0 to 3, four requests in all;
  // with 0 the first failure is final.
  if (d->attempt >= max_retries) {
    record.status = WebhookDeliveryStatus::Failed;
    finish(d);
    return;
  }
  record.status = WebhookDeliveryStatus::Retrying;
  // Raised before the delay is computed, because index 0 means no wait. With a base of 1000 ms the
  // first retry waits 1000 ms, the second 2000 and the third 4000.
  ++d->attempt;
  // The wait holds no thread; should the runtime go meanwhile, the timer goes with it and the
  // delivery ends unrecorded.
  const auto delay =
      std::chrono::milliseconds(retry_delay_ms(d->task->settings.retry_base_delay_ms, d->attempt));
  d->task->runtime.spawn_after(delay, [d] { run_attempt(d); });
}

// Precondition: `target` and `payload` are set. Retries reuse both, so the URL check is not
// repeated between attempts.
void run_attempt(const std::shared_ptr<Delivery>& d) {
  WebhookDelivery& record = d->record;
  record.attempts = static_cast<std::uint32_t>(d->attempt + 1);
  record.last_attempt_at = Timestamp::now();
  // Cleared so the logged record describes the last attempt alone; an earlier 500 must not remain
  // beside a later connection error.
  record.response_status.reset();
  record.response_body.reset();
  record.error.reset();

  const WebhookSubscription& sub = *d->subscription;
  HttpPost post;
  post.target = *d->target;
  post.body = d->payload;  // every attempt sends the same bytes
  // Five fixed headers plus the optional signature.
  post.headers.reserve(6 + sub.headers.size());
  post.headers.push_back({"Content-Type", "application/json"});
  post.headers.push_back({"X-Webhook-ID", sub.id.to_string()});
  post.headers.push_back({"X-Event-Type", record.event_type});
  // Stays the same across retries while the attempt header counts up from 1, so a receiver can
  // recognise a repeated delivery.
  post.headers.push_back({"X-Delivery-ID", record.payload_id.to_string()});
  post.headers.push_back({"X-Delivery-Attempt", std::to_string(d->attempt + 1)});
  if (sub.secret) {
    // Computed over the exact bytes being sent, and before `post` is moved away. Any later change
    // to the body would invalidate the signature.
    const auto mac = crypto::hmac_sha256(*sub.secret, post.body);
    post.headers.push_back({"X-Signature", "sha256=" + crypto::hex_encode(mac)});
  }
  for (const auto& [name, value] : sub.headers) post.headers.push_back({name, value});

  d->task->client->post(d->task->runtime, std::move(post),
                        [d](HttpOutcome outcome) { after_attempt(d, std::move(outcome)); });
}

void begin_delivery(const std::shared_ptr<DispatchTask>& task, std::size_t index) {
  auto d = std::make_shared<Delivery>();
  d->task = task;
  // Stays valid because `d->task` keeps the vector alive.
  d->subscription = &task->subscriptions[index];
  WebhookDelivery& record = d->record;
  record.id = Uuid::new_v4();
  record.webhook_id = d->subscription->id;
  record.event_type = std::string(event_type_name(task->event));
  record.payload_id = Uuid::new_v4();  // stands in until the payload is built
  record.created_at = Timestamp::now();
  record.status = WebhookDeliveryStatus::Pending;

  // Blocks this thread while a name is looked up.
  d->target = net::check_webhook_url(d->subscription->url, task->settings.allowed_hosts, task->guard);
  // A rejected URL is final: it is logged with 0 attempts and no retry, and `finish` still moves
  // the task on to its next subscription.
  if (!d->target) {
    record.status = WebhookDeliveryStatus::Failed;
    record.error = "unsafe webhook URL";
    finish(d);
    return;
  }
  record.payload_id = Uuid::new_v4();
  // Built once, after the final id is set, so the body's "id" matches the "X-Delivery-ID" header.
  d->payload = build_webhook_payload(record.payload_id, task->event);
  run_attempt(d);
}

}  // namespace

// ---- Log, delays, payload -------------------------------------------------------------------

void DeliveryLog::record(const Uuid& webhook_id, WebhookDelivery delivery, std::uint64_t limit) {
  std::unique_lock lock(lock_);
  // Creates the queue on a subscription's first record.
  auto& queue = queues_[webhook_id];
  queue.push_back(std::move(delivery));
  while (queue.size() > limit) queue.pop_front();
}

// Returns a copy made under the shared lock, so later records do not affect it. Looking up with
// `find` keeps an unknown id from creating an empty queue.
std::vector<WebhookDelivery> DeliveryLog::read(const Uuid& webhook_id) const {
  std::shared_lock lock(lock_);
  const auto found = queues_.find(webhook_id);
  if (found == queues_.end()) return {};
  return {found->second.begin(), found->second.end()};
}

std::uint64_t retry_delay_ms(std::uint64_t base_ms, std::uint64_t attempt_index) noexcept {
  if (attempt_index == 0) return 0;
  // Keeps the factor at or below 65,536 and the shift well inside 64 bits, however many retries
  // are configured.
  const std::uint64_t exponent = std::min<std::uint64_t>(attempt_index - 1, 16);
  const std::uint64_t factor = std::uint64_t{1} << exponent;
  // Tests by division before multiplying. A base of 2^48 with factor 65,536 would otherwise wrap
  // to 0 and retry without waiting. In the ordinary case, base 1000 at index 7 gives 64,000, cut
  // to 60,000.
  if (base_ms > UINT64_MAX / factor) return kMaxRetryDelayMs;
  return std::min(base_ms * factor, kMaxRetryDelayMs);
}

std::string build_webhook_payload(const Uuid& payload_id, const CommerceEvent& event) {
  std::string out;
  out.reserve(384);
  out.append("{\"id\":\"");
  out.append(payload_id.to_string());
  out.append("\",\"event_type\":");
  // Quoted through the JSON writer, unlike the id and timestamp, whose fixed formats contain
  // nothing to escape.
  core::json::append_quoted(out, event_type_name(event));
  out.append(",\"timestamp\":\"");
  core::append_rfc3339(out, event.timestamp(), core::UtcOffsetStyle::Z);
  out.append("\",\"data\":");
  serialize_commerce_event(event, out);
  out.push_back('}');
  return out;
}

// ---- Permits --------------------------------------------------------------------------------

std::optional<DispatchPermit> DispatchPermits::try_acquire() {
  std::size_t free = free_.load();
  while (free != 0) {
    // A failed exchange reloads `free`, so the loop tests for 0 again and the counter cannot drop
    // below it. `shared_from_this` requires the pool to be owned by a `shared_ptr`.
    if (free_.compare_exchange_weak(free, free - 1)) return DispatchPermit(shared_from_this());
  }
  return std::nullopt;
}

DispatchPermit::~DispatchPermit() {
  // A moved-from permit has no owner, so a permit is given back only once however often it was
  // moved.
  if (owner_) owner_->free_.fetch_add(1);
}

// ---- Runtime state --------------------------------------------------------------------------

WebhookRuntime WebhookRuntime::borrowed(RuntimeHandle handle) {
  return WebhookRuntime(std::move(handle));
}

WebhookRuntime WebhookRuntime::deferred(Starter start) {
  return WebhookRuntime(Deferred{std::move(start)});
}

WebhookRuntime WebhookRuntime::owned(Runtime runtime) {
  // Taken before `runtime` is moved from.
  RuntimeHandle handle = runtime.handle();
  return WebhookRuntime(Owned{std::move(runtime), std::move(handle)});
}

WebhookRuntime WebhookRuntime::unavailable(std::string failure) {
  return WebhookRuntime(std::move(failure));
}

WebhookRuntime::State WebhookRuntime::state() const noexcept {
  // The numbers follow the order of alternatives in `Form`: handle, owned, failure text, deferred.
  // Reordering the variant means changing these cases and the test in `release`.
  switch (v_.index()) {
    case 0:
      return State::Borrowed;
    case 1:
      return State::Owned;
    case 3:
      return State::Deferred;
    default:
      return State::Unavailable;
  }
}

std::optional<RuntimeHandle> WebhookRuntime::handle() const {
  if (const auto* borrowed = std::get_if<RuntimeHandle>(&v_)) return *borrowed;
  if (const auto* owned = std::get_if<Owned>(&v_)) return owned->handle;
  return std::nullopt;
}

namespace {

// Made before any call (at build time where the compiler can, else at the library's load),
// never on first use: a child made by fork() then never finds it half made by a thread it lacks.
const std::string kNoFailure;

}  // namespace

// The reference lasts only until the variant changes, which is why the dispatcher hands out a copy
// made under its lock.
const std::string& WebhookRuntime::failure() const noexcept {
  const auto* text = std::get_if<std::string>(&v_);
  return text != nullptr ? *text : kNoFailure;
}

void WebhookRuntime::start() {
  auto* pending = std::get_if<Deferred>(&v_);
  if (pending == nullptr) return;
  // The starter lives inside `v_`, so its result is kept in a local until the call has returned;
  // assigning then destroys the starter. If it gives an unavailable runtime, later calls return
  // early and do not try again.
  WebhookRuntime started = pending->start();
  v_ = std::move(started.v_);
}

void WebhookRuntime::release() noexcept {
  if (auto* owned = std::get_if<Owned>(&v_)) owned->runtime.shutdown();
  // An existing failure text is kept; the other forms become an empty one, so the state reads as
  // unavailable and a later `start` does nothing.
  if (v_.index() != 2) v_ = std::string();  // the handle, or the starter, goes too
}

// ---- Dispatcher -----------------------------------------------------------------------------

WebhookDispatcher::WebhookDispatcher(WebhookSettings settings, WebhookRuntime runtime,
                                     net::AddressGuardHooks guard)
    : log_(std::make_shared<DeliveryLog>()),
      settings_(std::move(settings)),
      client_(std::make_shared<const WebhookHttpClient>(settings_.request_timeout_secs)),
      runtime_(std::move(runtime)),
      permits_(std::make_shared<DispatchPermits>(kDispatchPermits)),
      guard_(std::move(guard)) {}

WebhookDispatcher::~WebhookDispatcher() {
  {
    std::unique_lock lock(registry_lock_);
    registry_.clear();
  }
  log_.reset();
  client_.reset();
  {
    std::lock_guard lock(runtime_lock_);
    runtime_.release();
  }
  permits_.reset();
}

WebhookRuntime::State WebhookDispatcher::runtime_state() const {
  std::lock_guard lock(runtime_lock_);
  return runtime_.state();
}

std::optional<RuntimeHandle> WebhookDispatcher::runtime_handle() const {
  std::lock_guard lock(runtime_lock_);
  return runtime_.handle();
}

std::string WebhookDispatcher::runtime_failure() const {
  std::lock_guard lock(runtime_lock_);
  return runtime_.failure();
}

// Returns without waiting for any delivery.
void WebhookDispatcher::dispatch(CommerceEvent event) {
  const std::string_view type = event_type_name(event);
  // Held shared from matching until the task has been started.
  std::shared_lock lock(registry_lock_);
  std::vector<WebhookSubscription> matched;
  for (const auto& entry : registry_) {
    const WebhookSubscription& sub = entry.second;
    if (!sub.active) continue;
    if (sub.events.empty() ||
        std::find(sub.events.begin(), sub.events.end(), type) != sub.events.end()) {
      // Copied, so replacing the subscription later does not affect deliveries already under way.
      matched.push_back(sub);
    }
  }
  if (matched.empty()) return;
  // Taken before the runtime is started, so an event without a permit starts no threads.
  auto permit = permits_->try_acquire();
  if (!permit) return;  // all permits taken: this event goes to no webhook
  std::optional<RuntimeHandle> handle;
  {
    std::lock_guard runtime_lock(runtime_lock_);
    runtime_.start();  // the first delivery starts the threads
    handle = runtime_.handle();
  }
  if (!handle) return;  // no runtime: the permit goes back at once

  // Zero would start no delivery at all, so it becomes 1; the upper clamp matters where `size_t`
  // is narrower than 64 bits.
  const std::size_t limit = settings_.max_concurrent_deliveries == 0
                                ? std::size_t{1}
                                : static_cast<std::size_t>(std::min<std::uint64_t>(
                                      settings_.max_concurrent_deliveries, SIZE_MAX));
  auto task =
      std::make_shared<DispatchTask>(std::move(matched), std::move(event), settings_, client_, log_,
                                     std::move(*permit), limit, *handle, guard_);
  handle->spawn([task] {
    // With 3 subscriptions and a limit of 8, only 3 are started.
    const std::size_t first = std::min(task->limit, task->subscriptions.size());
    for (std::size_t i = 0; i < first; ++i) start_next(task);
  });
}

void WebhookDispatcher::register_webhook(WebhookSubscription subscription) {
  std::unique_lock lock(registry_lock_);
  // Copied first, so the key does not refer into the object being moved from.
  const Uuid id = subscription.id;
  registry_.insert_or_assign(id, std::move(subscription));
}

std::vector<WebhookDelivery> WebhookDispatcher::deliveries(const Uuid& webhook_id) const {
  return log_ ? log_->read(webhook_id) : std::vector<WebhookDelivery>{};
}

}  // namespace velmora::events
