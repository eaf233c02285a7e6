// The calls through which SQLite reaches the files of the engine's
// connections: the engine's VFS, and the system calls the engine supplies to
// SQLite's unix VFS. They hand each file SQLite opens for an engine
// connection to the policy that judges it (database_open.hpp,
// companion_open.hpp), and note each descriptor SQLite opens or closes
// (process_descriptors.hpp). Not what is judged, nor when a descriptor may be
// closed.
//
// The unix VFS lets a program replace the system calls it makes. The engine
// replaces "open", "close", "fstat", "fchmod", "stat", "access", "unlink" and
// "openDirectory", for every SQLite connection of the process. An engine
// connection names its files only through the directory its open holds
// (held_directory.hpp), and these calls look such a name up through that
// directory's descriptor, so no link or rename on the path reaches them. Any
// other name (other VFSes', Python's sqlite3's) passes on unchanged.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <iterator>
#include <optional>
#include <string>

#include "db/files/companions.hpp"
#include "db/files/held_directory.hpp"
#include "db/files/process_descriptors.hpp"

namespace velmora::db {

// The name of the VFS the engine's connections open their database files
// through: the unix VFS, with each file it opens for a connection judged, the
// database file by database_open.hpp, a companion by companion_open.hpp.
const char* guarded_vfs();

// Marks the engine connection opened on this thread, while it lives, as one
// for the database `db`, which outlives it. Without one, the engine's VFS
// opens no database file. The database file must be `db`'s; it is judged by
// `db`'s rules (the link of another user's that its path passed) and named
// in refusals as `db` shows it. `judged_one_name`: the file the pool's first
// connection opened and judged to have one name, which its later
// connections open whatever names it has by then (database_open.hpp). The
// refusals left on the thread are cleared first, so that those taken after
// the open are its own.
class ConnectionFor {
public:
    explicit ConnectionFor(const HeldDatabase& db, std::optional<FileKey> judged_one_name = std::nullopt) noexcept;
    ~ConnectionFor();
    ConnectionFor(const ConnectionFor&) = delete;
    ConnectionFor& operator=(const ConnectionFor&) = delete;

    // The database file the connection's open accepted, once it did.
    std::optional<FileKey> opened() const noexcept;

private:
    const HeldDatabase* previous_;
    std::optional<FileKey> previous_one_name_;
};

// A companion an open of the engine's refused on this thread: its path as
// SQLite named it, and why.
struct CompanionRefusal {
    std::string file;
    CompanionFault fault;
    mode_t mode = 0;  // the file's, where it was opened
    int error = 0;    // the system's, for a failed open for writing
    CompanionFile seen{};  // the file, where it was opened
};

// The refusal of a companion met on this thread since the last call, taken
// once. SQLite reports the open as failed right after it.
std::optional<CompanionRefusal> take_companion_refusal();

// The companions SQLite's opens made on this thread for the connection
// under way (ConnectionFor), the last of each kind, taken once: for a refused
// open to take back with what its claim made (MadeCompanions::take_back).
using MadeBySqlite = std::array<MadeCompanion, std::size(kCompanionSuffixes)>;
MadeBySqlite take_made_companions();

// Why a database file is refused on the descriptor SQLite uses.
enum class DatabaseFault {
    NotRegular,  // a directory, a link, a device, a FIFO
    Linked,      // more than one name (`names`)
    Foreign,     // an entry somebody else may have put there or may swap (judged_path.hpp)
    OpenAtFork,  // open through SQLite in the process this one was forked from, at the fork
    // Its open for writing failed (`error`), and SQLite's read-only retry may
    // not take its place (read_only_retry.hpp).
    WriteOpenFailed,
    Replaced,  // another file was put at its name while the open judged it (judged_open.hpp)
};

// A refusal of the database file: why; for a foreign entry, the walk's text
// naming the entry and its directory; for a failed open, the system's error;
// for a file of several names, how many it has.
struct DatabaseRefusal {
    DatabaseFault fault;
    std::string reason;
    int error = 0;
    nlink_t names = 0;
};

// The refusal of the database file met on this thread since the last call,
// taken once.
std::optional<DatabaseRefusal> take_database_refusal();

// Why a file of an engine connection could not be made, where SQLite's
// read-only retry of it then found no file and SQLite reports that ENOENT:
// the errno of its failed open for writing (EROFS, EACCES, EPERM, ...), met
// on this thread since the last call and taken once; 0 where there was none.
int take_unmade_because();

}  // namespace velmora::db
