// The directory a database lies in, held by a descriptor, and the names by
// which SQLite reaches its files. Not the judgement of the path to it
// (judged_path.hpp) nor what a file in it must be (database_open.hpp,
// companions.hpp).
//
// After the walk, the engine and SQLite reach a database's files only
// through the held descriptor: whatever is renamed on the path, they reach
// the directory the walk judged. SQLite knows the files by names
// "/dev/null/velmora-held/<number>/<file>", which the engine's system calls
// resolve through the descriptor (guarded_open.hpp). No kernel path has that
// form (/dev/null is no directory), and no number is given twice, so a name
// SQLite keeps after the directory's last holder goes (such as that of a
// "-shm" another pool's connection opened first) reaches nothing.
//
// A directory is held at the end of the walk (judged_path.hpp) or for the
// temporary databases' private directory (temporary_database.hpp). It is
// kept by each open of a database in it (the pool's HeldDatabase, a claim's
// MadeCompanions, a temporary database) and by a call of the engine's VFS
// (the HeldFile it resolved).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/owned_fd.hpp"
#include "db/files/held_files.hpp"

namespace velmora::db {

class HeldDirectory {
public:
    // Holds the directory open at `fd` (O_PATH, or any descriptor of it),
    // whose status is `status`. Returns the one this process holds already
    // for that directory through the same mount, closing `fd`; else `fd`,
    // held. So one directory through one mount has one held descriptor, and
    // one number in SQLite's names, whatever path reached it: SQLite names
    // the "-shm" once per file, by whichever connection opened it first,
    // keeps that name for all of them and removes the file by it at the last
    // close. Another mount of the directory holds its own, since a mount
    // grants its own access (a read-only bind mount of a directory others
    // may write).
    static std::shared_ptr<HeldDirectory> hold(core::OwnedFd fd, const struct stat& status);
    ~HeldDirectory();
    HeldDirectory(const HeldDirectory&) = delete;
    HeldDirectory& operator=(const HeldDirectory&) = delete;

    int fd() const noexcept { return fd_.get(); }

    // The name SQLite is given for the file `name` in this directory (no "/"
    // in it).
    std::string sqlite_name(std::string_view name) const;

    // The mount a directory is reached through: its id, or where the kernel
    // gives none, whether it is read-only. The kernel gives the id to no
    // other mount while this one is in use, and a held descriptor keeps it in
    // use.
    struct Mount {
        bool by_id;
        std::uint64_t value;
        bool operator==(const Mount&) const = default;
    };

private:
    HeldDirectory(core::OwnedFd fd, std::uint64_t id, std::string prefix) noexcept;

    core::OwnedFd fd_;
    std::uint64_t id_;
    std::string prefix_;  // the SQLite names' beginning, up to the file's name
};

// One open's database in its held directory, and how that open's refusals
// show it. Opens of one directory share the HeldDirectory, never this.
struct HeldDatabase {
    // A link of another user's the path passed: its owner, whose own
    // database the path must lead to, and the link as refusals show it.
    struct ThroughLink {
        uid_t owner;
        std::string link;
    };

    std::shared_ptr<HeldDirectory> directory;
    // The database's name in `directory`, every link resolved: where SQLite
    // looks for its companions too.
    std::string name;
    // The directory as refusals show it: its path from "/" as the walk
    // resolved it, every link before it followed.
    std::string directory_shown;
    // The link of another user's the path passed, if any.
    std::optional<ThroughLink> through_link;
    // The database as refusals show it, and the stem of its companions'
    // names: its path from "/" with every link resolved, which reaches the
    // file from any current directory.
    std::string shown;

    int dir() const noexcept { return directory->fd(); }
    // The database's name, or its companion `suffix`'s, in the directory.
    NameIn in(std::string_view suffix = {}) const { return {dir(), name + std::string(suffix)}; }
    // The name SQLite is given for the database or for its companion `suffix`.
    std::string sqlite_name(std::string_view suffix = {}) const;
    // The file `file` of the directory, as refusals show it.
    std::string shown_name(std::string_view file) const;
    // The companion `suffix` ("-wal", "-shm", "-journal") as refusals show it.
    std::string shown_companion(std::string_view suffix) const { return shown + std::string(suffix); }
};

// A file SQLite names in a held directory: the directory, kept while the
// name is in use, and the file's name in it. `name` is the tail of the SQLite
// name, so it ends with that name's NUL.
struct HeldFile {
    std::shared_ptr<const HeldDirectory> directory;
    std::string_view name;

    int dir() const noexcept { return directory->fd(); }
    const char* c_name() const noexcept { return name.data(); }
};

// The file the NUL-terminated SQLite name `name` (from sqlite_name) stands
// for, while its directory is held. Nothing for any other name, or once the
// directory is let go.
std::optional<HeldFile> held_file(std::string_view name);

}  // namespace velmora::db
