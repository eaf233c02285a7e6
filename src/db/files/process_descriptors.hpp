// The descriptors of files that the process keeps track of: every descriptor
// SQLite opens (for any connection, the engine's or other code's), the
// database files the engine's connections have open, and the files SQLite
// had open in the processes this one was forked from. They decide whether a
// descriptor may be closed without dropping a lock of the process's, which
// connection a companion is opened for, and through which descriptor a
// companion's proof reads its database. Not what an open judges
// (database_open.hpp, companion_open.hpp) nor the calls SQLite makes
// (guarded_open.hpp).
//
// Closing any descriptor of a file drops every lock the process holds on it
// through its others, so whether one may be closed is told by what the
// process itself has open, never by the locks the kernel reports: another
// user's lock can hide the process's own. Every open SQLite makes is noted
// here, in the same step as the open, so that a close decided under the
// tables' lock comes before any connection that opens the file later takes
// its first lock.
//
// The tables' lock is the process's innermost: it is taken inside SQLite's
// calls, while SQLite may hold its own mutexes, so it is held only to find,
// add or take out an entry and around the few system calls that must be one
// step with what it guards (a look's close, a read of a database through the
// descriptor an entry keeps open), never around an allocation or a release:
// an entry is made before the lock and let go after it (the tables are
// node-based, so adding a made node allocates nothing). It is held across
// fork() after every other lock. What it guards is reached by SQLite's calls
// on any thread until the process ends, and so is never destroyed.
//
// A child made by fork() inherits SQLite's record of each file its parent
// had open, with the per-file mutexes of that record as the parent's threads
// held them at the fork, which nobody in the child ever lets go: those files
// are remembered in the child, so that an engine open of one of them is
// refused before SQLite looks for that record.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "db/files/kept_journal.hpp"

namespace velmora::db {

// Whether a SQLite connection of this process has the file `st` open now.
bool opened_by_sqlite(const struct stat& st);

// What became of a descriptor handed to close_unless_shared.
enum class LookClosed {
    Closed,   // no other descriptor of the process has the file: closed
    Shared,   // another may (closing it would drop the process's locks): still open
    Unknown,  // the process's descriptors cannot be listed: still open
};

// Which other descriptors of the process close_unless_shared looks for.
enum class OtherOpeners {
    // Every one, whoever opened it (a SQLite connection of the engine's or of
    // other code, one opened before this library was loaded): the process's
    // descriptors are listed.
    Any,
    // Only SQLite's, for a file that did not exist when this library was
    // loaded (one the process made with O_EXCL since): every open SQLite
    // makes is noted here, so nothing a listing would find is missed, and
    // none is needed.
    Sqlite,
};

// Closes `fd` unless another descriptor of this process (of `others`) has
// the same file open: closing it would drop every lock the process holds on
// the file through that one. The descriptors `ignored` (looks that hold no
// lock) do not count. The policies built on this one, and which to use when,
// are in held_files.hpp (close_look, close_new_file).
LookClosed close_unless_shared(int fd, std::span<const int> ignored, OtherOpeners others = OtherOpeners::Any);

// What follows is for the guarded VFS and the policies of its opens.

using FileKey = std::pair<dev_t, ino_t>;

// Notes the descriptor `fd` SQLite has just opened (`no_group`: a companion
// the process could not give the database file's group, so that SQLite's own
// later change of its mode keeps the group out too), and forgets it as
// SQLite closes it.
void note_open(int fd, bool no_group);
void note_close(int fd) noexcept;
// Whether `fd` is a companion noted `no_group`.
bool no_group_access(int fd);

// Whether SQLite had the file `st` open, under any name, in a process this
// one was forked from, at the fork.
bool inherited(const struct stat& st);

// A database file an engine connection has open: its identity, the
// descriptor SQLite opened it at (open while the entry is: the connection's
// close takes the entry out before SQLite closes the file), whether the
// connection opened it for reading alone, whether its user may not write it
// (a reader makes no companion), and the names SQLite gives that
// connection's journal and log (its own copies, which live as long as the
// file is open). Several entries may have one name: a file replaced at a
// name while an older connection still has the one before. So a companion is
// tied to its connection's entry by SQLite's very copy of its name, never by
// the name's text.
struct DatabaseOpen {
    FileKey key;
    int fd = -1;
    bool read_only = false;
    bool reader = false;
    const char* journal = nullptr;
    const char* wal = nullptr;
};
using Databases = std::multimap<std::string, DatabaseOpen, std::less<>>;

// An entry for the database file SQLite names `name`, made before anything
// is opened, so that nothing that can fail comes after the open; added with
// what the open found, and taken out again as the connection closes the file.
Databases::node_type new_database_entry(const char* name);
Databases::iterator add_database_open(Databases::node_type entry) noexcept;
void remove_database_open(Databases::iterator at) noexcept;

// The descriptor of the database file of the engine connection whose journal
// or log SQLite names `name` (its own copy of the name), or -1 where it is no
// such name: a companion's database is opened first, always.
int database_fd_of(const char* name);

// Whether an engine connection has the file `st` open through a held
// directory other than that of the SQLite name `name`.
bool open_through_another_directory(const struct stat& st, std::string_view name);

// The database file a companion belongs to, as an engine connection has it
// open at `fd`: looked at through that descriptor, under the lock that keeps
// it open. Nothing where no engine connection has it open there.
struct CompanionsDatabase {
    struct stat st;
    DatabaseShape shape;
    bool read_only;  // the connection opened it for reading alone
    bool reader;     // the opener may not write it
};
std::optional<CompanionsDatabase> database_status(int fd);

// The pages of the database file an engine connection has open at `fd`, the
// file `key`, read through that descriptor under the lock that keeps it
// open: never through a descriptor of their own, whose close would let go of
// the process's locks on the file.
class OpenDatabasePages final : public DatabasePages {
public:
    OpenDatabasePages(int fd, FileKey key) : fd_(fd), key_(key) {}
    bool read(std::uint32_t number, std::uint32_t size, unsigned char* out) const override;

private:
    int fd_;
    FileKey key_;
};

}  // namespace velmora::db
