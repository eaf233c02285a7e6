// Which name a database file is open under: a lock on the file itself that
// every opener of one name shares and that refuses an open under any other
// name (a hard link elsewhere, another name in the same directory) while
// that one is open. Not whether the file may have other names at all
// (guarded_open.hpp refuses a second name where others may make names).
//
// Each name of a file gets a log and a log index of its own, so connections
// under two names never see each other's writes and rows are lost. What the
// names have in common is the file's byte-range locks: an opener takes a
// shared lock of its open file description on the byte that stands for its
// name (a hash of the directory's identity and the name in it), in an area
// far beyond the bytes SQLite locks. A lock of an open file description goes
// only with the last descriptor of that description: neither SQLite's own
// locks nor a close of another descriptor of the file drop it, and locks of
// two descriptions conflict even within one process. It is taken on the very
// descriptor SQLite keeps for the connection, so it lasts exactly as long as
// the connection's use of the file. Before taking it, an opener holds the
// gate byte just below the area and asks whether any other name's byte is
// held: two first opens under two names at one instant cannot both pass
// (where one of them may write the file).
//
// A child made by fork() shares the descriptors of its parent's connections,
// and with them these locks, for as long as it keeps them: while it lives,
// it could still reach the file under that name.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string_view>

namespace velmora::db {

// How long an opener waits for the gate another opener holds: the gate is
// held only for the few calls of one open, so only a stopped process keeps
// it longer.
inline constexpr std::chrono::milliseconds kNameGateWait{10'000};

enum class NameHeld {
    Held,       // the name's byte is held through `fd` until its description closes
    OtherName,  // the file is open under another name by another description
    Unknown,    // the locks could not be taken (errno says why: EAGAIN for the gate's deadline)
};

// Whether the file open at `fd` (a look, holding no lock) is open under a
// name other than `name` in the directory `dir` right now: asked before the
// open, so that a refusal it can foresee makes no descriptor SQLite would
// have to keep. Without the gate, so it only foresees: hold_database_name
// decides.
bool open_under_another_name(int fd, const struct stat& dir, std::string_view name) noexcept;

// Holds the name `name` in the directory `dir` (its status) for the file open
// at `fd`, unless the file is open under another name. The gate is let go
// whatever the outcome.
NameHeld hold_database_name(int fd, const struct stat& dir, std::string_view name,
                            std::chrono::milliseconds wait = kNameGateWait) noexcept;

}  // namespace velmora::db
