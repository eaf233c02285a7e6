// The fork() handlers declared in fork_guard.hpp.
#include "core/process/fork_guard.hpp"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstddef>

namespace velmora::core {
namespace {

constexpr auto kEngineLocks = static_cast<std::size_t>(ForkHeldLock::Count);

// Set once each, with one atomic store, so a registration never waits for a
// lock a fork could leave taken; a lock not yet registered when a fork comes
// is passed over. All of it is constant-initialised and trivially destroyed,
// so it is whole from the library's load to the process's end.
std::array<std::atomic<std::mutex*>, kEngineLocks> g_engine_locks{};
std::array<ForeignLock, kMaxForeignLocks> g_foreign{};
std::atomic<std::size_t> g_foreign_count{0};
std::atomic<std::mutex*> g_innermost{nullptr};
std::mutex* g_innermost_taken = nullptr;

// What the prepare handler took, for the two handlers after the fork.
std::array<std::mutex*, kEngineLocks> g_taken{};
std::size_t g_taken_count = 0;
std::size_t g_foreign_taken = 0;

void prepare() {
    g_taken_count = 0;
    for (std::size_t i = 0; i < kEngineLocks; ++i) {
        if (std::mutex* lock = g_engine_locks[i].load()) {
            lock->lock();
            g_taken[g_taken_count++] = lock;
        }
    }
    g_foreign_taken = g_foreign_count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < g_foreign_taken; ++i) g_foreign[i].lock(g_foreign[i].lock_object);
    g_innermost_taken = g_innermost.load();
    if (g_innermost_taken != nullptr) g_innermost_taken->lock();
}

// In the child the thread that forked is the one that holds every lock, so it
// may let them go as in the parent.
void after_fork() {
    if (g_innermost_taken != nullptr) g_innermost_taken->unlock();
    for (std::size_t i = g_foreign_taken; i-- > 0;) g_foreign[i].unlock(g_foreign[i].lock_object);
    for (std::size_t i = g_taken_count; i-- > 0;) g_taken[i]->unlock();
}

enum Installed : int { kNot, kInstalling, kDone };
std::atomic<int> g_installed{kNot};

}  // namespace

void hold_across_fork(ForkHeldLock which, std::mutex& lock) {
    g_engine_locks[static_cast<std::size_t>(which)].store(&lock);
}

void hold_foreign_across_fork(const ForeignLock& lock) {
    const std::size_t at = g_foreign_count.load(std::memory_order_relaxed);
    if (at >= g_foreign.size()) return;
    g_foreign[at] = lock;
    // Published after it is whole: a fork sees it entire or not at all.
    g_foreign_count.store(at + 1, std::memory_order_release);
}

void hold_innermost_across_fork(std::mutex& lock) { g_innermost.store(&lock); }

void guard_forks() {
    if (g_installed.load(std::memory_order_acquire) == kDone) return;
    int expected = kNot;
    // One caller installs; the others go on rather than wait for it.
    if (!g_installed.compare_exchange_strong(expected, kInstalling)) return;
    (void)::pthread_atfork(&prepare, &after_fork, &after_fork);
    g_installed.store(kDone, std::memory_order_release);
}

}  // namespace velmora::core
