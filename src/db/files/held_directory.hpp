// The directory a database lies in, held by the descriptor the walk that
// judged its path ended with (judged_path.hpp), and the names by which SQLite
// reaches the files in it. Every use of the database's files after the walk
// goes through that descriptor: the engine's own (openat and its kin) and
// SQLite's for an engine connection (the system calls the engine supplies to
// SQLite's unix VFS resolve these names through it, guarded_open.hpp). So a
// rename of any directory on the path after the walk changes nothing of what
// the open uses: the directory it judged, and that one only. Not the
// judgement (judged_path.hpp) nor what a file in it must be (guarded_open.hpp,
// companions.hpp).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::db {

class HeldDirectory {
public:
    // A link of another user's the path passed: its owner, whose own
    // database the path must lead to, and the link as refusals show it.
    struct ThroughLink {
        uid_t owner;
        std::string link;
    };

    // Takes the descriptor `fd` (opened with O_PATH, or any descriptor of a
    // directory) of the directory `status` the walk judged, shows as `shown`,
    // and reached through `through_link`. Where this process holds that very
    // directory already, so reached, the one held is shared (and `fd`
    // closed): every open of one database in the process names its files
    // alike, so that what SQLite keeps once a file for all its connections
    // (the log index, named by whichever connection opened it first) stays
    // reachable while any of them is open.
    static std::shared_ptr<HeldDirectory> hold(int fd, std::string shown, const struct stat& status,
                                               std::optional<ThroughLink> through_link);
    ~HeldDirectory();
    HeldDirectory(const HeldDirectory&) = delete;
    HeldDirectory& operator=(const HeldDirectory&) = delete;

    int fd() const noexcept { return fd_; }
    // The directory as refusals show it: its path from "/" as the walk
    // resolved it, every link before it followed.
    const std::string& shown() const noexcept { return shown_; }
    // The file `name` in it, as refusals show it.
    std::string shown_name(std::string_view name) const;
    const std::optional<ThroughLink>& through_link() const noexcept { return through_link_; }

    // The name SQLite is given for the file `name` in this directory (no "/"
    // in it): it resolves through the descriptor alone, for as long as this
    // directory is held, and to nothing once it is let go: the kernel takes
    // no path of its form (it passes through /dev/null, which is no
    // directory), and no later directory is ever given the same name.
    std::string sqlite_name(std::string_view name) const;

private:
    HeldDirectory(int fd, std::string shown, const struct stat& status, std::optional<ThroughLink> through_link,
                  std::uint64_t id);

    int fd_;
    std::string shown_;
    dev_t dev_;
    ino_t ino_;
    std::optional<ThroughLink> through_link_;
    std::uint64_t id_;
    std::string prefix_;  // the SQLite names' beginning, up to the file's name
};

// A database's file in its held directory, and how refusals show it.
struct HeldDatabase {
    std::shared_ptr<HeldDirectory> directory;
    // The database's name in `directory`, every link resolved: where SQLite
    // looks for its companions too.
    std::string name;
    // The database's companions as refusals show them, less their suffix:
    // the name as the caller gave it, or, where the path led elsewhere (a
    // link on the way), where the file lies.
    std::string shown;
    // The database's path as the caller gave it, made absolute: a refusal of
    // the database itself names it by the name the caller knows.
    std::string given;

    int dir() const noexcept { return directory->fd(); }
    // The name SQLite is given for the database or for its companion `suffix`.
    std::string sqlite_name(std::string_view suffix = {}) const;
    // The companion `suffix` ("-wal", "-shm", "-journal") as refusals show it.
    std::string shown_companion(std::string_view suffix) const { return shown + std::string(suffix); }
};

// A file SQLite names in a held directory: the directory, kept while the name
// is used, and the file's name in it (a view into the SQLite name).
struct HeldFile {
    std::shared_ptr<const HeldDirectory> directory;
    std::string_view name;
};

// What the SQLite name `name` (as sqlite_name gives it) stands for, while its
// directory is held; nothing for any other name, or once the directory was
// let go.
std::optional<HeldFile> held_file(std::string_view name);

}  // namespace velmora::db
