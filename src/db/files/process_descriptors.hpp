// The descriptors of files that the process keeps track of, and the one
// place that closes or keeps one of them. Not what an open judges
// (database_open.hpp, companion_open.hpp), the calls SQLite makes
// (guarded_open.hpp), nor the database files of the engine's connections
// (engine_connections.hpp).
//
// What is tracked:
// - every descriptor SQLite opens, for any connection of the process (the
//   engine's or other code's: Python's sqlite3 shares the library), noted in
//   the same step as the open;
// - the descriptors the engine keeps open because closing them would drop a
//   lock of the process;
// - the files SQLite had open in the processes this one was forked from.
//
// Closing any descriptor of a file drops every lock the process holds on the
// file, through whichever descriptor. So the engine closes a descriptor only
// where no other descriptor of the process has the file, told by what the
// process itself has open and never by the locks the kernel reports (another
// user's lock can hide the process's own). Where another may have it, the
// descriptor is kept open instead. SQLite's unix VFS does the same with its
// own: a closed connection's descriptor of a file stays open while another
// connection of the process holds a lock on the file, among the file's unused
// descriptors, which a later open of the file with the same access takes
// again. SQLite closes them once none of its connections holds a lock on the
// file, and that close drops every lock of the process on it: the kept
// descriptors of that file are closed with it, since closing them then drops
// nothing more.
//
// The tables' lock is taken inside SQLite's calls, by every open and close of
// the process. SQLite's unix VFS closes a database file's descriptor while it
// holds its process-wide mutex of its list of inodes, which each of its opens
// of a database file takes too: whatever waited under this lock would hold up
// every SQLite connection of the process. So it is held only to look up, add
// or take out an entry: never around a read, a close or any other call that
// may block, and never around an allocation or a release (entries are nodes
// made before the lock and let go after it), nor around another lock. It is
// held across fork() after SQLite's locks, an innermost lock
// (core/process/fork_guard.hpp). What it guards is reached by SQLite's calls
// on any thread until the process ends, and so is never destroyed.
//
// A child made by fork() inherits SQLite's record of each file the parent had
// open (the unix VFS keeps one an inode, with the file's locks and unused
// descriptors, under a mutex of its own), with the mutexes of those records as
// the parent's threads held them, which nobody in the child ever lets go. The
// child remembers those files, so that an engine open of one is refused before
// SQLite looks for its record.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <utility>

namespace velmora::db {

using FileKey = std::pair<dev_t, ino_t>;

// ---- closing or keeping a descriptor ---------------------------------------

// Closes `fd`, a look of the engine's at a file that may be anybody's, where
// no other descriptor of the process has the file, whoever opened it (the
// process's descriptors are listed); keeps it open otherwise. A kept
// descriptor holds no lock and does not count against another.
void close_look(int fd) noexcept;

// The same for a file this process made with O_EXCL since the library was
// loaded: only a SQLite connection of the process could have opened it
// since, and every open SQLite makes is noted, so nothing is listed.
void close_new_file(int fd) noexcept;

// The descriptor kept of the file `st`, taken out for the caller's own use
// (a look, given back by close_look), or -1 where none is kept.
int take_kept(const struct stat& st) noexcept;

// ---- what SQLite opens -----------------------------------------------------

// Notes the descriptor `fd` SQLite has just opened, and forgets it as SQLite
// closes it. `no_group`: a companion that the process could not give the
// database file's group, so that SQLite's own later change of its mode keeps
// the group out too. A note of a file whose kept descriptor is being closed
// right now waits for that close.
void note_open(int fd, bool no_group);
void note_close(int fd) noexcept;
bool no_group_access(int fd);

// Whether a SQLite connection of this process has the file `st` open now.
bool opened_by_sqlite(const struct stat& st);

// Whether SQLite had the file `st` open, under any name, in a process this
// one was forked from, at the fork.
bool inherited(const struct stat& st);

// Whether this process was forked from one that had files open through
// SQLite: SQLite's records of those files are here, and may stay locked.
bool forked_with_sqlite_files();

}  // namespace velmora::db
