// The fork() handlers declared in fork_guard.hpp.
#include "db/files/fork_guard.hpp"

#include <pthread.h>
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <cstddef>

namespace velmora::db {
namespace {

// SQLite's static mutexes in the order they are taken. SQLite itself takes
// OPEN before MAIN, PRNG and VFS1 (opening a shared-cache file), PRNG before
// MAIN (seeding its generator finds the default VFS), MAIN, LRU, VFS1 and
// PMEM before MEM (each allocates while it holds them), and MEM (the
// allocator's) inside no other; the application's come first, since a
// program may call SQLite while it holds one.
constexpr std::array kStaticMutexes = {
    SQLITE_MUTEX_STATIC_APP1, SQLITE_MUTEX_STATIC_APP2, SQLITE_MUTEX_STATIC_APP3, SQLITE_MUTEX_STATIC_OPEN,
    SQLITE_MUTEX_STATIC_PRNG, SQLITE_MUTEX_STATIC_MAIN, SQLITE_MUTEX_STATIC_LRU,  SQLITE_MUTEX_STATIC_VFS1,
    SQLITE_MUTEX_STATIC_VFS2, SQLITE_MUTEX_STATIC_VFS3, SQLITE_MUTEX_STATIC_PMEM, SQLITE_MUTEX_STATIC_MEM,
};

constexpr auto kEngineLocks = static_cast<std::size_t>(ForkHeldLock::Count);

// Set once each, with one atomic store, so a registration never waits for a
// lock a fork could leave taken; a lock not yet registered when a fork comes
// is passed over.
std::array<std::atomic<std::mutex*>, kEngineLocks> g_engine_locks{};
std::array<sqlite3_mutex*, kStaticMutexes.size()> g_sqlite_mutexes{};
std::atomic<std::mutex*> g_innermost{nullptr};
std::mutex* g_innermost_taken = nullptr;
std::size_t g_sqlite_count = 0;

// What the prepare handler took, for the two handlers after the fork.
std::array<std::mutex*, kEngineLocks> g_taken{};
std::size_t g_taken_count = 0;

void prepare() {
    g_taken_count = 0;
    for (std::size_t i = 0; i < kEngineLocks; ++i) {
        if (std::mutex* lock = g_engine_locks[i].load()) {
            lock->lock();
            g_taken[g_taken_count++] = lock;
        }
    }
    for (std::size_t i = 0; i < g_sqlite_count; ++i) sqlite3_mutex_enter(g_sqlite_mutexes[i]);
    g_innermost_taken = g_innermost.load();
    if (g_innermost_taken != nullptr) g_innermost_taken->lock();
}

// In the child the thread that forked is the one that holds every lock, so it
// may let them go as in the parent.
void after_fork() {
    if (g_innermost_taken != nullptr) g_innermost_taken->unlock();
    for (std::size_t i = g_sqlite_count; i-- > 0;) sqlite3_mutex_leave(g_sqlite_mutexes[i]);
    for (std::size_t i = g_taken_count; i-- > 0;) g_taken[i]->unlock();
}

enum Installed : int { kNot, kInstalling, kDone };
std::atomic<int> g_installed{kNot};

}  // namespace

void hold_across_fork(ForkHeldLock which, std::mutex& lock) {
    g_engine_locks[static_cast<std::size_t>(which)].store(&lock);
}

void hold_innermost_across_fork(std::mutex& lock) { g_innermost.store(&lock); }

void guard_forks() {
    if (g_installed.load(std::memory_order_acquire) == kDone) return;
    int expected = kNot;
    // One caller installs; the others go on rather than wait for it.
    if (!g_installed.compare_exchange_strong(expected, kInstalling)) return;
    // A build without mutexes has none to hold (and hands out none).
    if (sqlite3_threadsafe() != 0) {
        for (const int id : kStaticMutexes) {
            if (sqlite3_mutex* m = sqlite3_mutex_alloc(id)) g_sqlite_mutexes[g_sqlite_count++] = m;
        }
    }
    (void)::pthread_atfork(&prepare, &after_fork, &after_fork);
    g_installed.store(kDone, std::memory_order_release);
}

namespace {

// At the library's load, before any thread can fork: a fork during the
// process's first open would otherwise find the locks that open takes (the
// image's, SQLite's own) not yet held, and leave the child one taken for good.
[[maybe_unused]] const bool g_guarded_at_load = (sqlite3_initialize(), guard_forks(), true);

}  // namespace

}  // namespace velmora::db
