// Whether SQLite's read-only retry of an engine connection's file may go on:
// the one place that judges it, for the database file, its "-wal" and its
// "-shm" alike. Not what else makes a file fit to use (database_open.hpp,
// companion_open.hpp).
//
// SQLite's unix VFS tries a file it could not open for writing again for
// reading alone, whatever the reason, inside the same call, and a connection
// that took such a file refuses every write for its life ("attempt to write
// a readonly database") while the pool keeps it as any other. So the retry
// goes on only for an opener the system denies writing: one without the
// right (EACCES, EPERM) or on a read-only mount (EROFS) for the database
// file, and for a companion only where the connection reads its database
// alone. Any other failure (no descriptor or memory free, an I/O error, a
// lock of the engine's that could not be had) is the open's failure, with
// that errno's text, and the next open tries again for writing. A companion
// a connection that writes may only read is opened only to tell why it is
// refused, never kept.
#pragma once

#include <sys/stat.h>

#include <string_view>

#include "db/files/open_state.hpp"

namespace velmora::db {

// Notes that the open for writing of the file `o` is for failed with `err`.
void failed_for_writing(Opening& o, int err) noexcept;

enum class ReadOnlyRetry {
    None,        // not a retry: the open for writing, or one with no failure before it
    Reads,       // the opener is denied writing: it reads the file
    OnlyToTell,  // a companion the writing connection may only read: opened to tell why, then refused
    Refused,     // fails now, with the failure for writing as its reason
};

// Judges the open with SQLite's `flags` of the file `o` is for; `read_only`:
// whether the connection has its database file open for reading alone (for
// a companion). A refused retry leaves its reason on the thread, unless the
// open for writing left one of its own already.
ReadOnlyRetry judge_read_only_retry(const Opening& o, int flags, bool read_only, const char* file);

// Whether the database file `st`, opened read-only for the SQLite name
// `name` because its mount is read-only, must be refused all the same:
// SQLite keeps one log index a file, by its inode, for every connection of
// the process, so a reader through a read-only mount would share the one
// another mount's connection opened, writable through that mount, where
// alone it finds none it may make. Leaves the reason on the thread.
bool read_only_mount_shares_a_writable_index(const Opening& o, const struct stat& st, std::string_view name);

}  // namespace velmora::db
