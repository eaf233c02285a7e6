// The descriptors of files that the process keeps track of, and the one
// place that closes or keeps a descriptor of the engine's. Not what an open
// judges (database_open.hpp, companion_open.hpp), the calls SQLite makes
// (guarded_open.hpp), nor the database files of the engine's connections
// (engine_connections.hpp).
//
// Closing any descriptor of a file drops every lock the process holds on the
// file, through whichever descriptor. So the engine closes a descriptor of
// its own only where no other descriptor of the process has the file, as the
// process's open descriptors tell; the locks the kernel reports do not,
// since another user's lock can hide the process's own. Otherwise it keeps
// the descriptor open.
//
// SQLite keeps the descriptor of a closed connection open while another
// connection of the process holds a lock on the file. It puts it among the
// file's unused descriptors, and a later open of the file asking the same
// access takes it again. SQLite closes them once none of its connections
// holds a lock on the file. That close drops every lock of the process on
// the file, so the engine's kept descriptors of it close too: closing them
// then drops nothing more.
//
// One rule binds the lock of each table that SQLite's calls reach: this one
// (every open and close SQLite makes takes it), engine_connections.cpp's and
// held_directory.cpp's. SQLite's unix VFS closes a database file's
// descriptor under its process-wide mutex of its list of inodes, which its
// opens of a database file take too: a wait under a table's lock holds up
// every SQLite connection of the process. So:
// - the lock is held only to look up, add or take out an entry: never around
//   a call that may block (a read, a close), an allocation or a release
//   (entries are nodes made before the lock and let go after it), nor
//   another lock;
// - it is held across fork() after SQLite's locks, as an innermost lock
//   (core/process/fork_guard.hpp);
// - what it guards is never destroyed: SQLite's calls reach it on any thread
//   until the process ends.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <utility>

namespace velmora::db {

using FileKey = std::pair<dev_t, ino_t>;

// ---- closing or keeping a descriptor ---------------------------------------

// A look is a descriptor the engine opens for itself, only to read a file's
// status or content or to ask about its locks, and never hands to SQLite
// (open_to_look in held_files.hpp, or one a policy refused, open_state.hpp).
// close_look closes `fd`, a look at a file that may be anybody's, where no
// other descriptor of the process has the file, whoever opened it (the
// process's descriptors are listed); else it keeps it open. A kept
// descriptor holds no lock and does not count against another, nor does
// `duplicate`, a descriptor the caller has just made of the same open file
// (fcntl F_DUPFD) and keeps: a new duplicate shows nothing of what the
// process holds.
void close_look(int fd, int duplicate = -1) noexcept;

// The same for a file this process made with O_EXCL since the library was
// loaded: only a SQLite connection of the process could have opened it
// since, and every open SQLite makes is noted, so nothing is listed.
void close_new_file(int fd) noexcept;

// Closes `fd`, open for writing on a standard stream's number, whatever else
// of the process has its file open: kept there, it would take every write
// meant for the stream into the file. Where the process holds locks on the
// file, that close drops them; no other close of the engine's ever does. A
// SQLite open of the file meanwhile waits for the close, as for close_look's.
void close_off_standard_stream(int fd) noexcept;

// Whether the close of `fd` drops no lock, whatever else of the process has
// its file open: an O_PATH descriptor (the kernel skips the release of locks
// for one), or a directory, which nothing of the process's locks.
bool holds_no_lock(int fd) noexcept;

// The descriptor kept of the file `st`, taken out for the caller's own look
// (given back by close_look), or -1 where none is kept.
int take_kept(const struct stat& st) noexcept;

// Closes every descriptor kept of the file `st` as close_look would: once
// what kept them (a descriptor of the caller's own, now closed) is gone.
void close_kept(const struct stat& st) noexcept;

// ---- what SQLite opens -----------------------------------------------------

// Notes the descriptor `fd` SQLite has just opened, for any connection of
// the process (the engine's or other code's: Python's sqlite3 shares the
// library), inside the very "open" call SQLite made. note_close forgets it
// as SQLite closes it, and closes the engine's kept descriptors of the file
// (see above). A held directory opened for SQLite's sync of it is not
// noted: a directory carries no lock. `access_given`: a companion whose
// access the engine gave or judged as it stands (companion_open.hpp), which
// SQLite's own later fchmod of a new empty file to the database file's mode
// bits leaves as it is: those bits are not the access given party by party,
// nor the group bits kept clear where the group could not be given. A note of
// a file whose kept descriptor is being closed right now waits for that
// close.
void note_open(int fd, bool access_given);
void note_close(int fd) noexcept;
bool access_given(int fd);

// Whether SQLite had the file `st` open, under any name, in a process this
// one was forked from, at the fork. An engine open of such a file is refused
// before SQLite looks for its record (process_descriptors.cpp says why).
bool inherited(const struct stat& st);

// Whether this process was forked from one that had files open through
// SQLite: SQLite's records of those files are here, and may stay locked.
bool forked_with_sqlite_files();

}  // namespace velmora::db
