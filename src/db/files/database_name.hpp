// The one place that keeps a database file in use under one name at a time:
// a file of more than one link is refused where somebody who may not write
// it may make names beside it, and a file open under one name (in this or
// another process) is refused under any other, by a mark on the file itself
// and by a look before SQLite opens again a file the process has open. Not
// the walk's rules for the entries on the way (judged_path.hpp).
//
// Each name of a file gets a log and a log index of its own, so connections
// under two names never see each other's writes and rows are lost. What the
// names have in common is the file's byte-range locks, far beyond the bytes
// SQLite locks. Each name has a block of bytes there (a hash of the
// directory's identity and the name in it picks it). An opener that may
// write the file marks its open with a write lock of its open file
// description on one free byte of its name's block (openers under the same
// name each take another), then looks for a write lock on any byte of the
// other names' blocks, asked as a read lock would: one that conflicts with
// write locks alone. So of two first opens under two names at one instant
// at least one sees the other: both may refuse, and each tries again a few
// times after a short pause first. A lock of an open file description goes
// only with the last descriptor of that description, is taken on the very
// descriptor SQLite keeps for the connection, and so lasts exactly as long
// as the connection's use of the file.
//
// Anybody who may read a file may take a read lock on any byte of it, so no
// reader's lock stops or delays an open: a write lock can be taken only
// through a description open for writing, so only an opener that may write
// the file can hold a mark, and the look never sees a read lock. A reader
// (a descriptor open for reading alone) marks nothing: it only looks, and is
// refused where another name's mark is seen. Where read locks cover every
// byte of the block the opener goes on unmarked: such a reader can weaken
// the rule while it holds them (a later open under another name may then
// pass), but can never refuse, delay or lose a row by itself. A write lock
// wider than one byte (another program of the owner's holding the whole
// file) is no name's: it is looked past, and SQLite's own busy wait meets
// it.
//
// A child made by fork() shares the descriptors of its parent's connections,
// and with them these marks, for as long as it keeps them: while it lives,
// it could still reach the file under that name.
#pragma once

#include <sys/stat.h>

#include <string_view>

#include "db/files/held_directory.hpp"

namespace velmora::db {

enum class NameHeld {
    Held,       // under this name alone (marked through `fd` until its description closes, for a writer)
    Linked,     // of more than one link, where others may make names beside it
    OtherName,  // open under another name right now
    Failed,     // the locks could not be asked for or taken (errno says why)
};

// Holds the name `name` in the directory `dir` (its status) for the file open
// at `fd`: marked where `fd` is open for writing, looked for only where it
// is open for reading alone.
NameHeld hold_database_name(int fd, const struct stat& dir, std::string_view name) noexcept;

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
// descriptors cannot be listed.
bool open_under_another_name_now(const HeldDatabase& db);

}  // namespace velmora::db
