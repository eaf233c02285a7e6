// The Commerce state's lifetime and the lock-free usage counters.
#include "frame/state.hpp"

#include <cmath>

#include <unistd.h>

namespace velmora::py {

void EngineMetrics::count(std::atomic<std::uint64_t>& counter) {
    if (!enabled) return;
    counter.fetch_add(1, std::memory_order_relaxed);
}

void EngineMetrics::count(std::atomic<std::uint64_t>& counter, std::atomic<double>& total, double amount) {
    if (!enabled) return;
    counter.fetch_add(1, std::memory_order_relaxed);
    // One NaN or infinity added to the running sum would stay in it for good, so such an amount is
    // left out after the event itself has been counted.
    if (!std::isfinite(amount)) return;
    double current = total.load(std::memory_order_relaxed);
    // A failed exchange reloads `current`, so the sum is worked out again from the newest value
    // and no thread's amount is lost. With a total of 10 and an amount of 5, if another thread
    // first stores 12, the retry stores 17.
    while (!total.compare_exchange_weak(current, current + amount, std::memory_order_relaxed)) {
    }
}

CommerceState::CommerceState(std::optional<std::string> db_path, std::shared_ptr<db::CommerceBackend> backend,
                             std::shared_ptr<EngineMetrics> metrics, std::shared_ptr<events::EventHub> events,
                             std::shared_ptr<db::SqliteBackend> sqlite)
    : owner_(::getpid()),
      db_path_(std::move(db_path)),
      backend_(std::move(backend)),
      metrics_(std::move(metrics)),
      events_(std::move(events)),
      sqlite_(std::move(sqlite)) {}

CommerceState::~CommerceState() {
    // Left to themselves, the members would go in reverse order of declaration, `sqlite_` first.
    // `sqlite_` shares its object with `backend_`, so this reset alone does not destroy the
    // backend.
    backend_.reset();
    metrics_.reset();
    events_.reset();
    sqlite_.reset();
    db_path_.reset();
}

bool CommerceState::opened_in_this_process() const noexcept { return ::getpid() == owner_; }

events::EventHub& Facade::events() const {
    if (state_.events() == nullptr) throw std::logic_error("the Commerce state has no event hub");
    return *state_.events();
}

}  // namespace velmora::py
