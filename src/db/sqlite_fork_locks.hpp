// SQLite's static mutexes as the fork guard (core/process/fork_guard.hpp)
// holds them across fork(). Not the engine's own locks, which each file
// registers beside the state it guards.
#pragma once

namespace velmora::db {

// Registers SQLite's static mutexes with the fork guard and installs its
// handlers, once per process. Done at the library's load, before any thread
// can fork; every connection the engine opens calls it again, which then
// returns at once.
void guard_sqlite_across_fork();

}  // namespace velmora::db
