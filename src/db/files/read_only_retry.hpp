// Who reads an engine connection's files alone, decided in one place: whether
// SQLite's read-only retry of the database file, its "-wal" or its "-shm" may
// go on, and whether the opener is a reader. Not what else makes a file fit
// to use (database_open.hpp, companion_open.hpp).
//
// When unixOpen cannot open a file for writing, it opens it again for reading
// alone, whatever the reason. A connection that took such a file refuses
// every write for its life ("attempt to write a readonly database"), and the
// pool would keep it. So the retry goes on only where the kernel refused the
// open for writing itself:
// - for the database file: EACCES or EPERM (no right to write), or EROFS (a
//   read-only mount);
// - for a companion: only where the connection reads its database alone.
// Any other failure (no descriptor or memory free, an I/O error) fails the
// open with its errno's text; the next open tries again for writing. A
// companion that a writing connection may only read is opened only to say
// why it is refused. A file whose descriptor a policy refused is never
// retried: by the retry the name may reach another file.
#pragma once

#include <sys/stat.h>

#include <string_view>

#include "db/files/open_state.hpp"

namespace velmora::db {

// Notes that the open of `o`'s file with SQLite's `flags` failed with `err`:
// for writing, the failure by which SQLite's read-only retry of the file is
// judged; for that retry, where it found no file, the failure for writing,
// which is why the file could not be made (take_unmade_because,
// guarded_open.hpp).
void failed_to_open(Opening& o, int flags, int err) noexcept;

enum class ReadOnlyRetry {
    None,        // not a retry: the open for writing, or one with no failure before it
    Reads,       // the opener is denied writing: it reads the file
    OnlyToTell,  // a companion the writing connection may only read: opened to tell why, then refused
    Refused,     // fails now, with the failure for writing as its reason
};

// Judges SQLite's open of `o`'s file with `flags`, named `file`. `read_only`
// (for a companion): the connection reads its database file alone. A refused
// retry leaves its reason on the thread, unless the failed open for writing
// left one already.
ReadOnlyRetry judge_read_only_retry(const Opening& o, int flags, bool read_only, const char* file);

// Whether the database file `st`, opened read-only for the SQLite name
// `name` because its mount is read-only, must be refused all the same.
// SQLite keeps one log index a file, by its inode, for every connection of
// the process. A reader through a read-only mount would share the one that a
// connection through another mount opened for writing, where alone it would
// find none it may make.
bool read_only_mount_shares_a_writable_index(const Opening& o, const struct stat& st, std::string_view name);

// Whether the kernel refuses this opener an open of the database file of
// `db` for writing, for want of the right (EACCES, EPERM; not a read-only
// mount, whose opens are judged at the retry): its connections then open the
// file for reading alone from the start, as SQLite's retry would leave them.
// SQLite takes again a descriptor it kept of a closed connection only for an
// open that asks the same access (process_descriptors.hpp), so a reader that
// asked for writing first would leave one more descriptor beside its own
// sqlite3 connection at every open. The open itself answers, not faccessat
// (held_files.hpp, refused_for_writing).
bool reads_from_the_start(const HeldDatabase& db);

// Whether a connection that opened the database file `st` (`read_only`: for
// reading alone) is a reader's: a user who may not write the file, neither
// root nor its owner. A reader makes no companion beside the file. The owner
// reads it alone on a read-only mount or where the mode denies even the
// owner, but makes the companions all the same: they are the owner's.
bool opened_by_a_reader(const struct stat& st, bool read_only);

}  // namespace velmora::db
