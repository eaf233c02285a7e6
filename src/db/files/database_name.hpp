// The one place that keeps a database file in use under one name at a time:
// a file of more than one link is refused where somebody who may not write
// it may make names beside it, and a file open under one name (in this or
// another process) is refused under any other, by a lock on the file itself
// that every opener of one name shares and by a look before SQLite opens
// again a file the process has open. Not the walk's rules for the entries on
// the way (judged_path.hpp).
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

#include "db/files/held_directory.hpp"

namespace velmora::db {

// How long an opener waits for the gate another opener holds: the gate is
// held only for the few calls of one open, so only a stopped process keeps
// it longer.
inline constexpr std::chrono::milliseconds kNameGateWait{10'000};

enum class NameHeld {
    Held,       // the name's byte is held through `fd` until its description closes
    Linked,     // of more than one link, where others may make names beside it
    OtherName,  // the file is open under another name by another description
    Failed,     // the locks could not be taken (errno says why: EAGAIN for the gate's deadline)
};

// Holds the name `name` in the directory `dir` (its status) for the file open
// at `fd`, unless the file is open under another name. The gate is let go
// whatever the outcome.
NameHeld hold_database_name(int fd, const struct stat& dir, std::string_view name,
                            std::chrono::milliseconds wait = kNameGateWait) noexcept;

// Judges the database file open at `fd` (status `st`) for SQLite's open of
// it under `name` in its directory (status `dir`, nullptr where it cannot be
// looked at, which is taken to let anybody make names): of one link where
// others may make names beside it (in a directory everybody may write, a
// database is no less lost under two names: anybody could have linked it),
// and then held under that name.
NameHeld judge_database_name(int fd, const struct stat& st, const struct stat* dir, std::string_view name) noexcept;

// Whether the database `db`, which a SQLite connection of this process has
// open, is open under another name right now, told by a look before SQLite
// opens it again: a refused open would leave a descriptor of the file that
// the process's other connections keep from closing, at every try, where
// the look is kept once and serves the next look at the file. Elsewhere the
// open's own judgement decides, and its refused descriptor is closed: a look
// there would be one more descriptor to keep where the process's
// descriptors cannot be listed. Without the gate, so it only foresees.
bool open_under_another_name_now(const HeldDatabase& db);

}  // namespace velmora::db
