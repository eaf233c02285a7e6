// SQLite's static mutexes registered with the fork guard; see
// sqlite_fork_locks.hpp.
#include "db/sqlite_fork_locks.hpp"

#include <sqlite3.h>

#include <array>
#include <atomic>

#include "core/process/fork_guard.hpp"

namespace velmora::db {
namespace {

// SQLite's static mutexes in the order the guard tries them, the one SQLite
// nests them in most: OPEN before MAIN, PRNG and VFS1 (opening a shared-cache
// file), PRNG before MAIN (seeding its generator finds the default VFS),
// MAIN, LRU, VFS1 and PMEM before MEM (each allocates while it holds them),
// and MEM (the allocator's) inside no other; the application's first, since
// a program may call SQLite while it holds one. Not every path keeps it (the
// unix VFS holds VFS1 while it draws a temporary file's name under PRNG), so
// the guard takes them all or none rather than one by one.
constexpr std::array kStaticMutexes = {
    SQLITE_MUTEX_STATIC_APP1, SQLITE_MUTEX_STATIC_APP2, SQLITE_MUTEX_STATIC_APP3, SQLITE_MUTEX_STATIC_OPEN,
    SQLITE_MUTEX_STATIC_PRNG, SQLITE_MUTEX_STATIC_MAIN, SQLITE_MUTEX_STATIC_LRU,  SQLITE_MUTEX_STATIC_VFS1,
    SQLITE_MUTEX_STATIC_VFS2, SQLITE_MUTEX_STATIC_VFS3, SQLITE_MUTEX_STATIC_PMEM, SQLITE_MUTEX_STATIC_MEM,
};
static_assert(kStaticMutexes.size() <= core::kMaxForeignLocks);

bool try_enter(void* m) { return sqlite3_mutex_try(static_cast<sqlite3_mutex*>(m)) == SQLITE_OK; }
void enter(void* m) { sqlite3_mutex_enter(static_cast<sqlite3_mutex*>(m)); }
void leave(void* m) { sqlite3_mutex_leave(static_cast<sqlite3_mutex*>(m)); }

std::atomic<bool> g_registered{false};

}  // namespace

void guard_sqlite_across_fork() {
    if (!g_registered.exchange(true)) {
        // A build without mutexes has none to hold (and hands out none).
        if (sqlite3_threadsafe() != 0) {
            for (const int id : kStaticMutexes) {
                if (sqlite3_mutex* m = sqlite3_mutex_alloc(id)) {
                    core::hold_foreign_across_fork({m, &try_enter, &enter, &leave});
                }
            }
        }
    }
    core::guard_forks();
}

namespace {

// At the library's load, before any thread can fork: a fork during the
// process's first open would otherwise find the locks that open takes (the
// image's, SQLite's own) not yet held, and leave the child one taken for good.
[[maybe_unused]] const bool g_guarded_at_load = (sqlite3_initialize(), guard_sqlite_across_fork(), true);

}  // namespace

}  // namespace velmora::db
