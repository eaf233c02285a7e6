// An engine connection's open as the system calls SQLite makes for it on
// this thread see it, and what the policies of its files (database_open.hpp,
// companion_open.hpp) do alike with a descriptor they judge. Not what they
// judge, nor the calls themselves (guarded_open.hpp).
//
// SQLite's calls carry no argument of the engine's, so the state of an open
// under way lives here, on the thread, and nowhere else. Each part is set by
// one scope and restored when the scope ends:
// - `connection_for`, the database the connection is for, and
//   `judged_one_name`: ConnectionFor (guarded_open.hpp), around the
//   connection's whole sqlite3_open_v2;
// - `opening`: what the file SQLite opens right now is for (OpeningScope,
//   around the unix VFS's xOpen or xShmMap of an engine connection's file);
// - `named`: the held file that the engine VFS's call under way names, parsed
//   once for the system calls SQLite makes inside that call (NamedScope). It
//   keeps the directory held while the call lasts, so it cannot go stale.
// The refusals an open met wait here for the failure SQLite reports next,
// and its opener takes them once (ConnectionFor clears them).
#pragma once

#include <cerrno>
#include <optional>
#include <string_view>

#include "core/owned_fd.hpp"
#include "db/files/guarded_open.hpp"
#include "db/files/held_directory.hpp"
#include "db/files/process_descriptors.hpp"

namespace velmora::db {

// What an open SQLite makes on this thread is for.
struct Opening {
    bool database;  // the database file itself, else a companion
    // The database file's descriptor. For the database: the one SQLite uses,
    // once it is open. For a companion: that of the connection it is for
    // (-1: none).
    int fd = -1;
    // The database file's descriptor was judged at its open. False where
    // SQLite took one of the file's unused descriptors again
    // (process_descriptors.hpp), which no open judged.
    bool judged = false;
    // The errno of this file's failed open for writing (0: none), by which
    // SQLite's read-only retry of it is judged (read_only_retry.hpp).
    int write_failure = 0;
    // A policy refused a descriptor of this file that SQLite opened: SQLite's
    // read-only retry of it is refused too (read_only_retry.hpp).
    bool refused = false;
};

struct NamedFile {
    std::string_view sqlite_name;
    std::optional<HeldFile> held;
};

struct OpenState {
    const HeldDatabase* connection_for = nullptr;
    // ConnectionFor's `judged_one_name` (guarded_open.hpp).
    std::optional<FileKey> judged_one_name;
    // The database file this connection's open accepted.
    std::optional<FileKey> accepted;
    Opening* opening = nullptr;
    const NamedFile* named = nullptr;
    std::optional<CompanionRefusal> companion_refusal;
    MadeBySqlite made{};
    std::optional<DatabaseRefusal> database_refusal;
    // The errno of the failed open for writing of a file whose read-only
    // retry then found no file (0: none): why the file could not be made,
    // which SQLite's report of the retry (ENOENT) hides.
    int unmade_because = 0;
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

// The held file that the SQLite name `file` stands for: the one the VFS call
// under way parsed, where `file` is that call's name; else parsed now.
// Nothing for a name of no held directory.
std::optional<HeldFile> held_named(std::string_view file);

// open(2) of `held` with SQLite's `flags`, for a policy to judge, as every
// look opens a file (open_judged, judged_open.hpp): it never follows a link at
// the name, never waits on a FIFO, and opens nothing but a regular file for
// reading or writing; anything else comes back as an O_PATH descriptor, for
// its status alone, which the policy refuses. With O_CREAT it makes a new
// file only. It never returns a standard stream's number
// (beyond_standard_streams): SQLite would refuse it and put a placeholder in
// the slot.
int open_to_judge(const HeldFile& held, int flags, int mode);

// Whether open_to_judge failed because a link stands at the name. The walk
// resolved every link, so one there now came later: the file is refused as
// not a regular file.
bool link_at_name(int err) noexcept;

// Refuses a descriptor a policy opened for `o`: -1 with `err` for SQLite,
// and `o` marked refused. The descriptor is closed by close_look
// (process_descriptors.hpp), since the process may have the file open
// otherwise.
int refuse(Opening& o, core::OwnedFd& fd, int err = EACCES);

// Hands a judged descriptor to SQLite, noted as SQLite's. It blocks again
// where SQLite asked for that (it was opened without waiting, to be judged).
// `companion`: its access is the engine's to give (note_open).
int accept(core::OwnedFd& fd, int flags, bool companion = false);

}  // namespace velmora::db
