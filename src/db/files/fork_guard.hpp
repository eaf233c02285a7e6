// What a child made by fork() inherits of the engine's process-wide locks and
// of SQLite's static mutexes: the thread that forks holds all of them across
// fork(), so none is left locked for good in the child by a thread of the
// parent that does not exist there, and the state each one guards is whole.
// Not the refusal of the objects a child inherited (a pool, a Commerce state,
// an event runtime): those keep the process id that made them and are left
// alone in a child.
//
// The order, taken before fork() and let go after it in parent and child:
// the engine's locks in the order a thread nests them (ForkHeldLock), then
// SQLite's static mutexes in the order SQLite itself nests them (the
// application's first, the allocator's last), then the one lock the engine
// takes inside SQLite's calls. No thread takes an engine lock
// while it holds one of SQLite's, and neither is ever taken in another order,
// so the thread that forks waits only until the others let go of what they
// hold.
//
// What is made once and then kept (a function-local static, a registration
// with SQLite, a library's set-up, these handlers themselves) has a guard of
// its own that no handler can hold: the engine makes all of it at the
// library's load, before any thread can fork, or at build time.
#pragma once

#include <cstdint>
#include <mutex>

namespace velmora::db {

// The engine's process-wide locks, in the order a thread may nest them: one
// is never taken while a later one is held.
enum class ForkHeldLock : std::uint8_t {
    ImageMaking,     // the making of the process's migrated image
    ImageWorkbench,  // the process image's workbench, held while a database is made from it
    StagingHint,     // a look at, or change of, a staged file's hint
    TemporaryDirectories,  // what this process knows of temporary directories (swept, made)
    OwnTemporaries,  // the list of the temporary databases this process holds
    KeptLooks,       // the descriptors of files looked at that stay open
    SyncWarnings,    // the sink of the sync runtime's warnings, held while one is written
    Count,
};

// Holds `lock`, the engine's lock `which`, across every fork() once the
// handlers are installed: a lock of state the process keeps for the rest of
// its life, which no thread holds while it forks.
void hold_across_fork(ForkHeldLock which, std::mutex& lock);

// Holds `lock` across every fork() after SQLite's static mutexes: a lock
// that a system call the engine supplies to SQLite takes while SQLite may
// hold its own, and that is never held around anything else.
void hold_innermost_across_fork(std::mutex& lock);

// Installs the handlers once per process, with SQLite's static mutexes among
// what they hold. Done at the library's load, before any thread can fork;
// every connection the engine opens calls it again, which then returns at once.
void guard_forks();

}  // namespace velmora::db
