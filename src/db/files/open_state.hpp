// An engine connection's open as the system calls SQLite makes for it on
// this thread see it, and what the policies of its files (database_open.hpp,
// companion_open.hpp) do alike with a descriptor they judged. Not what they
// judge, nor the calls themselves (guarded_open.hpp).
//
// SQLite's calls carry no argument of the engine's, so the state of the open
// under way lives here, in one place, and nowhere else. Each part is set by
// one scope and restored when the scope ends:
// - `connection_for`: the database the connection is for (ConnectionFor,
//   around the whole sqlite3_open_v2 of the connection);
// - `opening`: what the file SQLite opens right now is for (OpeningScope,
//   around the unix VFS's xOpen or xShmMap of an engine connection's file),
//   with the failure of its open for writing, which SQLite follows with a
//   read-only retry of the same file inside the same call;
// - `named`: the file of a held directory that a call of the engine's VFS
//   under way (an open, a look, a removal) names, parsed once at the call's
//   start (NamedScope): the system calls SQLite makes inside it for that very
//   name use it rather than parse the name again. It keeps the directory
//   held while the call lasts, and a held directory's number is never given
//   to another, so it cannot go stale (nor can "none" for a name that
//   reaches no held directory);
// - the refusals the open met, kept for the failure SQLite reports next and
//   taken once by the opener (take_companion_refusal,
//   take_database_refusal). ConnectionFor clears them at its start, so that
//   a refusal taken after an open is that open's own.
#pragma once

#include <cerrno>
#include <optional>
#include <string_view>

#include "core/owned_fd.hpp"
#include "db/files/guarded_open.hpp"
#include "db/files/held_directory.hpp"

namespace velmora::db {

// What an open SQLite makes on this thread is for.
struct Opening {
    bool database;  // the database file itself, else a companion
    // The database file's descriptor: set by the database's open once open;
    // for a companion, that of the connection it is opened for (-1: none).
    int fd = -1;
    // The errno of this file's failed open for writing (0: none), which
    // judges SQLite's read-only retry of it (read_only_retry.hpp).
    int write_failure = 0;
};

struct NamedFile {
    std::string_view sqlite_name;
    std::optional<HeldFile> held;
};

struct OpenState {
    const HeldDatabase* connection_for = nullptr;
    Opening* opening = nullptr;
    const NamedFile* named = nullptr;
    std::optional<CompanionRefusal> companion_refusal;
    std::optional<DatabaseRefusal> database_refusal;
};
extern thread_local OpenState t_open;

class OpeningScope {
public:
    explicit OpeningScope(Opening& o) noexcept : previous_(t_open.opening) { t_open.opening = &o; }
    ~OpeningScope() { t_open.opening = previous_; }
    OpeningScope(const OpeningScope&) = delete;
    OpeningScope& operator=(const OpeningScope&) = delete;

private:
    Opening* previous_;
};

class NamedScope {
public:
    // The SQLite name `name` parsed, for the calls made while the scope lives.
    explicit NamedScope(const char* name) : named_{name, held_file(name)}, previous_(t_open.named) {
        t_open.named = &named_;
    }
    ~NamedScope() { t_open.named = previous_; }
    NamedScope(const NamedScope&) = delete;
    NamedScope& operator=(const NamedScope&) = delete;

    // The file the name stands for, if it is one of a held directory.
    const std::optional<HeldFile>& held() const noexcept { return named_.held; }

private:
    NamedFile named_;
    const NamedFile* previous_;
};

// The file of a held directory that the SQLite name `file` stands for: the
// one the VFS call under way parsed already where it is that call's name,
// else parsed now. Nothing for any other name.
std::optional<HeldFile> held_named(std::string_view file);

// open(2) of the file `held` in its directory, with SQLite's flags.
int open_held(const HeldFile& held, int flags, int mode);

// Refuses what the open made: closed again, and -1 with `err` for SQLite.
// Closed as a look's descriptor is: where the process has the file open
// otherwise (a connection under the name refused for it), closing it
// outright would drop that one's locks.
int refuse(core::OwnedFd& fd, int err = EACCES);

// Hands a judged descriptor to SQLite: blocking again where SQLite asked for
// that (it was opened without waiting, for the check), and noted as SQLite's.
int accept(core::OwnedFd& fd, int flags, bool no_group = false);

}  // namespace velmora::db
