// The state one `Commerce` and all its API objects share (the backend, the usage counters and
// the event hub behind one lock that an internal fault poisons for good), and the facade a
// domain method sees while it holds that lock. Not the construction of the pieces: the
// `Commerce` constructor builds them and hands them over.
//
// No Python object is touched here; the state may be released on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include <sys/types.h>

namespace velmora::db {
class CommerceBackend;
class SqliteBackend;
}  // namespace velmora::db
namespace velmora::events {
class EventHub;
}  // namespace velmora::events

namespace velmora::py {

// In-memory usage counters of one `Commerce`: never stored and offered to no Python method.
// Counting costs one atomic operation (two with a total) and takes no lock.
class EngineMetrics {
public:
    // Never changed; every recording is skipped while it is false.
    const bool enabled = true;

    std::atomic<std::uint64_t> orders_created{0};
    std::atomic<std::uint64_t> customers_created{0};
    std::atomic<std::uint64_t> products_created{0};
    std::atomic<std::uint64_t> returns_created{0};
    std::atomic<std::uint64_t> carts_created{0};
    std::atomic<std::uint64_t> checkouts_completed{0};
    std::atomic<std::uint64_t> shipments_created{0};
    std::atomic<std::uint64_t> shipments_delivered{0};
    std::atomic<std::uint64_t> subscriptions_created{0};
    std::atomic<std::uint64_t> payments_completed{0};
    std::atomic<std::uint64_t> inventory_adjustments{0};
    std::atomic<double> order_value_total{0.0};
    std::atomic<double> payment_value_total{0.0};
    std::atomic<double> inventory_adjustment_total{0.0};

    // One success of an operation with a counter; `total` adds `amount` to its running sum
    // as well (a NaN or infinite amount is not added, the counter still is).
    void count(std::atomic<std::uint64_t>& counter);
    void count(std::atomic<std::uint64_t>& counter, std::atomic<double>& total, double amount);

    void order_created(double total) { count(orders_created, order_value_total, total); }
    void payment_completed(double amount) { count(payments_completed, payment_value_total, amount); }
    void inventory_adjusted(double quantity) {
        count(inventory_adjustments, inventory_adjustment_total, quantity);
    }

private:
    // Two keyed tables that live and die with the counters; nothing fills or reads them yet.
    std::mutex tables_lock_;
    std::unordered_map<std::string, std::uint64_t> counts_by_key_;
    std::unordered_map<std::string, double> totals_by_key_;
};

class CommerceState;
using StateRef = std::shared_ptr<CommerceState>;

// The state lock: a mutual exclusion with a poison flag. A thread that leaves an internal
// fault while holding it poisons it; from then on every attempt to take it fails.
class StateLock {
public:
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }
    void poison() noexcept { poisoned_.store(true, std::memory_order_release); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
};

// The text that follows "Lock error: " when the state lock is poisoned.
inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

// The RuntimeError of every call on a state inherited through fork().
inline constexpr const char* kForkedStateText =
    "Commerce was opened in another process; open a new Commerce after fork";

class CommerceState {
public:
    CommerceState(std::optional<std::string> db_path, std::shared_ptr<db::CommerceBackend> backend,
                  std::shared_ptr<EngineMetrics> metrics, std::shared_ptr<events::EventHub> events,
                  std::shared_ptr<db::SqliteBackend> sqlite);
    // Releases the pieces in a fixed order: backend, metrics, event hub, the concrete backend,
    // then the path, so the pool closes only after every user of it is gone.
    ~CommerceState();

    CommerceState(const CommerceState&) = delete;
    CommerceState& operator=(const CommerceState&) = delete;

    StateLock& lock() noexcept { return lock_; }

    // False in a child made by fork(): the connections, the pool's threads and the lock belong
    // to the parent (its WAL file may already be gone), so the child must use none of them.
    bool opened_in_this_process() const noexcept;

    // Guarded by the lock; read them only through a Facade.
    const std::optional<std::string>& db_path() const noexcept { return db_path_; }
    const std::shared_ptr<db::CommerceBackend>& backend() const noexcept { return backend_; }
    const std::shared_ptr<EngineMetrics>& metrics() const noexcept { return metrics_; }
    const std::shared_ptr<events::EventHub>& events() const noexcept { return events_; }
    const std::shared_ptr<db::SqliteBackend>& sqlite() const noexcept { return sqlite_; }

private:
    StateLock lock_;
    const pid_t owner_;
    std::optional<std::string> db_path_;  // absent for ":memory:"
    std::shared_ptr<db::CommerceBackend> backend_;
    std::shared_ptr<EngineMetrics> metrics_;
    std::shared_ptr<events::EventHub> events_;
    std::shared_ptr<db::SqliteBackend> sqlite_;  // the same object as backend_, concrete
};

// What a domain method works with while it holds the state lock: the handles of the locked
// state, borrowed for the length of the call. It never outlives the lock.
class Facade {
public:
    explicit Facade(CommerceState& state) noexcept : state_(state) {}

    db::CommerceBackend& backend() const noexcept { return *state_.backend(); }
    EngineMetrics& metrics() const noexcept { return *state_.metrics(); }
    // An internal fault (std::logic_error) on a state built without its event hub.
    events::EventHub& events() const;
    // Null only for a state built without the concrete SQLite backend.
    db::SqliteBackend* sqlite() const noexcept { return state_.sqlite().get(); }
    const std::optional<std::string>& db_path() const noexcept { return state_.db_path(); }

    // The shared handles, for the few operations that keep one beyond the call (a
    // repository object holds the pool, not the facade).
    const std::shared_ptr<db::CommerceBackend>& backend_handle() const noexcept { return state_.backend(); }
    const std::shared_ptr<events::EventHub>& events_handle() const noexcept { return state_.events(); }

private:
    CommerceState& state_;
};

// The data record of `Commerce` and of every domain API class: one shared reference to the
// state and nothing else.
struct ApiState {
    StateRef state;
};

}  // namespace velmora::py
