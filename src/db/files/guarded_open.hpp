// The calls through which SQLite reaches the files of the engine's
// connections: the engine's VFS and the system calls it supplies to SQLite's
// unix VFS. They route each file SQLite opens for an engine connection to the
// policy that judges it (database_open.hpp, companion_open.hpp) on the
// descriptor SQLite itself then uses, and note every descriptor SQLite opens
// (process_descriptors.hpp). Not what is judged, nor when a descriptor may be
// closed.
//
// SQLite's unix VFS lets a program supply the system calls it makes. The
// engine supplies its "open", "close", "fchmod", "stat", "access", "unlink"
// and "openDirectory": every open any SQLite connection of the process makes
// passes the lock a look's close takes, so that no connection locks a file
// between a look's question and its close, and the opens made for a
// connection of the engine's own VFS (guarded_vfs) are judged as well, never
// given a standard stream's descriptor number. An engine connection names its
// files, the temporary databases' too, only through the directory its open
// holds (held_directory.hpp): each of these calls looks such a name up
// through that directory's descriptor, and the VFS keeps the name as it is
// and reaches no other, so no link or rename on the path reaches them.
// Connections of other VFSes, and of other code in the process (Python's
// sqlite3 shares the library), open their files as before.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "db/files/companions.hpp"
#include "db/files/held_directory.hpp"

namespace velmora::db {

// The name of the VFS the engine's connections to a database file open it
// through: the unix VFS, with each file it opens for the connection judged
// (the database file a regular file, of one name where others may make
// names beside it; each companion as companions.hpp says, and one this open
// did not make only where it plainly is a companion). A companion the
// process makes is given the database file's mode (no group access where
// the process cannot give it the database file's group), and a reader (a
// user who may not write the database file) makes none.
const char* guarded_vfs();

// Marks the engine connection opened on this thread while it lives as one
// for the database `db` (which outlives it): the database file SQLite opens
// for it must be `db`'s, and is judged by `db`'s own rules (the link of
// another user's its path passed) and named in refusals as `db` shows it.
// Opens of one directory share its held directory, never these. Without one
// the engine's VFS opens no database file. It clears the refusals left on the
// thread, so that those taken after the open are the open's own.
class ConnectionFor {
public:
    explicit ConnectionFor(const HeldDatabase& db) noexcept;
    ~ConnectionFor();
    ConnectionFor(const ConnectionFor&) = delete;
    ConnectionFor& operator=(const ConnectionFor&) = delete;

private:
    const HeldDatabase* previous_;
};

// A companion an open of the engine's refused on this thread: its path as
// SQLite named it, and why.
struct CompanionRefusal {
    std::string file;
    CompanionFault fault;
    mode_t mode = 0;  // the file's, where it was opened
    int error = 0;    // the system's, for a failed open for writing
};

// The refusal met on this thread since the last call, if any, taken once:
// an open SQLite reports as failed right after.
std::optional<CompanionRefusal> take_companion_refusal();

// Why a database file is refused on the descriptor SQLite opened.
enum class DatabaseFault {
    NotRegular,  // a directory, a link, a device, a FIFO
    Linked,      // another name elsewhere, where others may make names beside it
    Foreign,     // an entry somebody else may have put there or may swap (judged_path.hpp)
    OpenAtFork,  // open through SQLite in the process this one was forked from, at the fork
    OtherName,   // open under another name right now (database_name.hpp)
    // Its open for writing failed (`error`) and no read-only one stands in
    // (read_only_retry.hpp).
    WriteOpenFailed,
};

// A refusal of the database file: why, for a foreign entry the walk's text
// naming the entry and its directory, and for a failed open the system's
// error.
struct DatabaseRefusal {
    DatabaseFault fault;
    std::string reason;
    int error = 0;
};

// Why the database file SQLite opened on this thread since the last call was
// refused, if it was, taken once.
std::optional<DatabaseRefusal> take_database_refusal();

}  // namespace velmora::db
