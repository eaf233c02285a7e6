// What a child made by fork() inherits of the engine's process-wide locks and
// of SQLite's static mutexes: the thread that forks holds all of them across
// fork(), so none is left locked for good in the child by a thread of the
// parent that does not exist there, and the state each one guards is whole.
// Not the refusal of the objects a child inherited (a pool, a Commerce state,
// an event runtime): those keep the process id that made them and are left
// alone in a child.
//
// The order, taken before fork() and let go after it in parent and child:
// the engine's locks in the order they were registered, then SQLite's static
// mutexes, application ones first, the allocator's last. A thread that holds
// a registered lock never waits for a SQLite static mutex held by one of the
// others while it takes another registered lock, and SQLite nests its static
// mutexes only in that order, so the thread that forks waits at most for the
// others to finish what they hold.
#pragma once

#include <mutex>

namespace velmora::db {

// Holds `lock` across every fork() once the handlers are installed: a lock of
// state the process keeps for the rest of its life, which no thread holds
// while it forks. At most a handful are registered.
void hold_across_fork(std::mutex& lock);

// Installs the handlers once per process, with SQLite's static mutexes among
// what they hold. Every connection the engine opens calls it (SQLite is
// initialised by then).
void guard_forks();

}  // namespace velmora::db
