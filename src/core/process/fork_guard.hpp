// What a child made by fork() inherits of the process-wide locks: the thread
// that forks holds all of them across fork(), so none is left locked for good
// in the child by a thread of the parent that does not exist there, and the
// state each one guards is whole. The locks are the engine's own and a
// library's, which its layer registers (SQLite's static mutexes); this guard
// knows none of those libraries. Not the refusal of the objects a child
// inherited (a pool, a Commerce state, an event runtime): those keep the
// process id that made them and are left alone in a child.
//
// All of them or none: the thread that forks tries each in turn (the
// engine's locks in the order a thread nests them, ForkHeldLock, then the
// foreign locks in the order they were registered, then the locks the
// engine takes inside a library's calls), and where one is taken it lets go
// of every lock it took, waits for that one alone and tries again. It never
// waits for a lock while it holds another, so no thread that holds one and
// waits for a second (as SQLite's own paths do, in more than one order) can
// keep it waiting for good. Every lock held here is one that no thread holds
// while it waits for the interpreter lock or calls into Python, which the
// thread that forks keeps throughout.
//
// What is made once and then kept (a function-local static, a registration
// with a library, a library's set-up, these handlers themselves) has a guard
// of its own that no handler can hold: the engine makes all of it at the
// library's load, before any thread can fork, or at build time.
#pragma once

#include <cstdint>
#include <mutex>
#include <source_location>

namespace velmora::core {

// The engine's process-wide locks, in the order a thread may nest them: one
// is never taken while a later one is held.
enum class ForkHeldLock : std::uint8_t {
    ImageMaking,     // the making of the process's migrated image
    ImageWorkbench,  // the process image's workbench, held while a database is made from it
    StagingHint,     // a look at, or change of, a staged file's hint
    TemporaryDirectories,  // what this process knows of temporary directories (swept, made)
    OwnTemporaries,  // the list of the temporary databases this process holds
    SyncWarnings,    // the sink of the sync runtime's warnings, held while one is written
    CommandSignals,  // how a command over a database's files notes SIGINT and SIGTERM, while it is set or put back
    Count,
};

// Holds `lock`, the engine's lock `which`, across every fork() once the
// handlers are installed: a lock of state the process keeps for the rest of
// its life, which no thread holds while it forks. Registered at the library's
// load, or while its registrar holds an engine lock that comes before it (a
// fork reads each slot only once it holds the locks before it), so that no
// thread holds it while a fork passes it over.
void hold_across_fork(ForkHeldLock which, std::mutex& lock);

// A lock of a library's, as the guard takes it: `try_lock` takes it if it is
// free and says whether it did, `lock` waits for it, `unlock` lets it go, each
// called with `lock_object`.
struct ForeignLock {
    void* lock_object = nullptr;
    bool (*try_lock)(void*) = nullptr;
    void (*lock)(void*) = nullptr;
    void (*unlock)(void*) = nullptr;
};

// Each table below has a fixed room, made at the library's load and never
// grown, so that a fork never waits for an allocation. A registration beyond
// it ends the process there, with one line on stderr that names the table and
// `where` the refused one was registered: a lock left out would leave a child
// waiting for it for good, and since every registration happens at the
// library's load, any run of the tests meets the refusal before a user does.

// Holds `lock` across every fork() after the engine's own locks and after the
// foreign locks registered before it. Registered at the library's load, from
// one thread; at most kMaxForeignLocks of them.
inline constexpr int kMaxForeignLocks = 16;
void hold_foreign_across_fork(const ForeignLock& lock, std::source_location where = std::source_location::current());

// Holds `lock` across every fork() after the foreign locks: a lock that a
// system call the engine supplies to a library takes while the library may
// hold its own, and that is never held around anything else, another such
// lock included (so their order among themselves is free). Registered at the
// library's load, from one thread; at most kMaxInnermostLocks of them.
inline constexpr int kMaxInnermostLocks = 8;
void hold_innermost_across_fork(std::mutex& lock, std::source_location where = std::source_location::current());

// Runs `step` in every child made by fork() once the handlers let go of every
// lock, before fork() returns there: for what a child must know of its
// parent at the fork. Registered at the library's load; at most
// kMaxChildSteps of them.
inline constexpr int kMaxChildSteps = 4;
void run_in_child_after_fork(void (*step)(), std::source_location where = std::source_location::current());

// Installs the handlers once per process. Done at the library's load, before
// any thread can fork; a later call returns at once.
void guard_forks();

}  // namespace velmora::core
