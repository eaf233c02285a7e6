// The fork() handlers declared in fork_guard.hpp.
#include "core/process/fork_guard.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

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
std::array<std::atomic<std::mutex*>, kMaxInnermostLocks> g_innermost{};
std::atomic<std::size_t> g_innermost_count{0};
std::array<void (*)(), kMaxChildSteps> g_child_steps{};
std::atomic<std::size_t> g_child_step_count{0};

// A lock as the prepare handler takes it: the engine's through the same
// three calls as a foreign one.
bool try_engine(void* m) { return static_cast<std::mutex*>(m)->try_lock(); }
void lock_engine(void* m) { static_cast<std::mutex*>(m)->lock(); }
void unlock_engine(void* m) { static_cast<std::mutex*>(m)->unlock(); }

// What the prepare handler holds, in the order it took them, for the two
// handlers after the fork.
std::array<ForeignLock, kEngineLocks + kMaxForeignLocks + kMaxInnermostLocks> g_held{};
std::size_t g_held_count = 0;

ForeignLock engine_lock(std::mutex* lock) { return {lock, &try_engine, &lock_engine, &unlock_engine}; }

// Tries `lock` and keeps it among those held; false, with `missed` set, when
// another thread has it.
bool try_hold(const ForeignLock& lock, ForeignLock& missed) {
    if (!lock.try_lock(lock.lock_object)) {
        missed = lock;
        return false;
    }
    g_held[g_held_count++] = lock;
    return true;
}

// Every lock once, in order; false, with everything let go again and `missed`
// the lock another thread has, on the first miss. A slot is read only once
// the locks before it are held: a lock is registered under an earlier one
// (the image's workbench under the image's making), so one registered after
// this look began is held by no thread yet.
bool try_hold_all(ForeignLock& missed) {
    g_held_count = 0;
    bool all = true;
    for (std::size_t i = 0; i < kEngineLocks && all; ++i) {
        if (std::mutex* lock = g_engine_locks[i].load()) all = try_hold(engine_lock(lock), missed);
    }
    const std::size_t foreign = all ? g_foreign_count.load(std::memory_order_acquire) : 0;
    for (std::size_t i = 0; i < foreign && all; ++i) all = try_hold(g_foreign[i], missed);
    const std::size_t innermost = all ? g_innermost_count.load(std::memory_order_acquire) : 0;
    for (std::size_t i = 0; i < innermost && all; ++i) {
        if (std::mutex* lock = g_innermost[i].load()) all = try_hold(engine_lock(lock), missed);
    }
    if (all) return true;
    for (std::size_t i = g_held_count; i-- > 0;) g_held[i].unlock(g_held[i].lock_object);
    g_held_count = 0;
    return false;
}

// All or none: each lock is only tried, and on a miss everything taken is let
// go before the thread waits, for the missed lock alone, and then tries them
// all again. So the thread that forks (which keeps the interpreter lock and
// whatever else its caller holds) never waits for one lock while it holds
// another, and no thread that holds the missed one can be waiting for what
// the forking thread took: a thread inside SQLite may hold one static mutex
// while it takes another, in an order no fixed list follows for every path
// through SQLite. The handlers are noexcept, as fork() is C: a lock that
// throws (std::mutex's system_error) ends the process rather than unwind
// through it.
void prepare() noexcept {
    ForeignLock missed;
    while (!try_hold_all(missed)) {
        missed.lock(missed.lock_object);
        missed.unlock(missed.lock_object);
    }
}

// In the child the thread that forked is the one that holds every lock, so it
// lets them go as in the parent, and then takes the steps a child takes.
void after_fork_in_parent() noexcept {
    for (std::size_t i = g_held_count; i-- > 0;) g_held[i].unlock(g_held[i].lock_object);
}

void after_fork_in_child() noexcept {
    after_fork_in_parent();
    const std::size_t steps = g_child_step_count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < steps; ++i) g_child_steps[i]();
}

// Ends the process for a registration `table` has no room for. At the
// library's load nothing may be allocated or thrown with any hope of being
// caught, so the line is formatted in place and written with one call.
[[noreturn]] void refuse(const char* table, std::size_t room, const std::source_location& where) noexcept {
    char line[1024];
    const int n = std::snprintf(line, sizeof line,
                                "velmora: the fork guard holds at most %zu %s; it refused the one registered at %s:%u\n",
                                room, table, where.file_name(), static_cast<unsigned>(where.line()));
    if (n > 0) (void)!::write(STDERR_FILENO, line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
    std::abort();
}

enum Installed : int { kNot, kInstalling, kDone };
std::atomic<int> g_installed{kNot};

}  // namespace

void hold_across_fork(ForkHeldLock which, std::mutex& lock) {
    g_engine_locks[static_cast<std::size_t>(which)].store(&lock);
}

void hold_foreign_across_fork(const ForeignLock& lock, std::source_location where) {
    const std::size_t at = g_foreign_count.load(std::memory_order_relaxed);
    if (at >= g_foreign.size()) refuse("foreign locks", g_foreign.size(), where);
    g_foreign[at] = lock;
    // Published after it is whole: a fork sees it entire or not at all.
    g_foreign_count.store(at + 1, std::memory_order_release);
}

void hold_innermost_across_fork(std::mutex& lock, std::source_location where) {
    const std::size_t at = g_innermost_count.load(std::memory_order_relaxed);
    if (at >= g_innermost.size()) refuse("innermost locks", g_innermost.size(), where);
    g_innermost[at].store(&lock);
    g_innermost_count.store(at + 1, std::memory_order_release);
}

void run_in_child_after_fork(void (*step)(), std::source_location where) {
    const std::size_t at = g_child_step_count.load(std::memory_order_relaxed);
    if (at >= g_child_steps.size()) refuse("steps in a child", g_child_steps.size(), where);
    g_child_steps[at] = step;
    g_child_step_count.store(at + 1, std::memory_order_release);
}

void guard_forks() {
    if (g_installed.load(std::memory_order_acquire) == kDone) return;
    int expected = kNot;
    // One caller installs; the others go on rather than wait for it.
    if (!g_installed.compare_exchange_strong(expected, kInstalling)) return;
    (void)::pthread_atfork(&prepare, &after_fork_in_parent, &after_fork_in_child);
    g_installed.store(kDone, std::memory_order_release);
}

}  // namespace velmora::core
