// The directory a database lies in, held by a descriptor, and the names by
// which SQLite reaches the files in it. Not the judgement of the path that
// led there (judged_path.hpp) nor what a file in it must be (database_open.hpp,
// companions.hpp).
//
// A held directory's life:
// - It is made where a database's directory is first reached: the walk that
//   judged the database's path ends holding it (judged_path.hpp), and the
//   temporary databases behind ":memory:" hold the private directory they lie
//   in (temporary_database.hpp). One directory reached through one mount, one
//   held descriptor in the process, whatever path reached it: hold() gives
//   every later opener through that mount the one held already. A mount
//   grants its own access (a read-only bind mount of a directory others may
//   write), so another mount of the same directory holds one of its own.
// - It is kept by each open of a database in it (the pool's HeldDatabase, a
//   claim's MadeCompanions, a temporary database), and for the instant of a
//   call SQLite makes by the HeldFile that call resolved (a call of the
//   engine's VFS keeps the one it resolved for the system calls inside it).
// - SQLite knows its files only by names of the form
//   "/dev/null/velmora-held/<number>/<file>": the database, its "-wal" and
//   "-journal", each named by its own connection, and the "-shm", which SQLite
//   names once a file, by whichever connection opened the log index first,
//   and keeps for all of them. The system calls the engine supplies to SQLite
//   resolve each such name through the descriptor (guarded_open.hpp); no
//   kernel path has that form, since /dev/null is no directory.
// - It goes with the last of its holders, and its number with it: numbers are
//   never given twice, so a name SQLite still keeps for it reaches nothing.
// So every use of a database's files after the walk, the engine's own and
// SQLite's, reaches the directory the walk judged, and that one only,
// whatever is renamed on its path afterwards.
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
    // The directory `status`, open at `fd` (with O_PATH, or any descriptor of
    // a directory), held: the one this process holds already where it holds
    // that very directory through the same mount (`fd` is then closed), else
    // `fd` itself.
    static std::shared_ptr<HeldDirectory> hold(core::OwnedFd fd, const struct stat& status);
    ~HeldDirectory();
    HeldDirectory(const HeldDirectory&) = delete;
    HeldDirectory& operator=(const HeldDirectory&) = delete;

    int fd() const noexcept { return fd_.get(); }

    // The name SQLite is given for the file `name` in this directory (no "/"
    // in it).
    std::string sqlite_name(std::string_view name) const;

    // The mount a directory is reached through, as the kernel tells mounts
    // apart: its id (given to no other mount while this one is in use, and a
    // held descriptor keeps it in use), or, where the kernel gives no id,
    // whether it is read-only.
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

// An open's database in its held directory, and how that open's refusals
// show it: opens of one directory share the directory, never these.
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
    // The database as refusals show it, and its companions less their
    // suffix: where the file lies, from "/" with every link resolved, so the
    // name reaches the file whatever directory it is read in.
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

// A file SQLite names in a held directory: the directory, kept while the name
// is used, and the file's name in it (the end of the SQLite name, so that it
// ends with the name's NUL).
struct HeldFile {
    std::shared_ptr<const HeldDirectory> directory;
    std::string_view name;

    int dir() const noexcept { return directory->fd(); }
    const char* c_name() const noexcept { return name.data(); }
};

// What the NUL-terminated SQLite name `name` (as sqlite_name gives it) stands
// for, while its directory is held; nothing for any other name, or once the
// directory was let go.
std::optional<HeldFile> held_file(std::string_view name);

}  // namespace velmora::db
