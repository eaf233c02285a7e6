// The file of its own the keep command makes for a name (keep_names.hpp), in
// a work directory beside that name: the database file's bytes and a log
// played into that copy alone, checked whole and given the database file's
// access. Not when it takes the name (keep_renames.hpp).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/owned_fd.hpp"
#include "db/files/file_access.hpp"
#include "db/files/file_lease.hpp"
#include "db/files/keep_name.hpp"
#include "db/files/keep_work.hpp"

namespace velmora::db {

// The file of its own made for a name, whole in its work directory.
struct Made {
    std::size_t name;
    WorkDirectory work;
    // What it was made from, as the report says it.
    std::string from;
    // The suffix of the name's own log it was made from, if it was: the file
    // holds every frame of it, so SQLite playing it over the file changes
    // nothing, and it stays beside the name until the file has the name.
    std::optional<std::string_view> own_log;
    // The file made, held open for the command's lease on it, where one can
    // be had: from before it takes the name to the command's end, any open
    // of it, under any name, waits until the command lets go.
    core::OwnedFd fd;
    FileLease lease;

    // Whether a program has opened the file made, of access `access`: an
    // open waits on its lease; where it has none, a program that may write
    // it shows with it open in /proc, or who has it open cannot be seen.
    bool opened(const FileAccess& access) const;
};

// Gives the private file open at `fd`, made by this run, the owner, group,
// mode and ACL `access`: its owner and group first, then its mode and ACL, a
// file made private and only then given its access. What failed (errno set),
// or nothing.
std::optional<std::string_view> give_its_access(int fd, const FileAccess& access);

// Makes, in a work directory beside `name` (the names' `index`th), the file
// of its own for it: the bytes of the database file open at `file`, which
// the command's locks keep every writer off, and the log `log` (none where
// empty) played into that copy alone by SQLite, checked whole and given the
// database file's owner, group, mode and ACL `access`, then leased where it
// can be (Made::lease). `from` is what the report says it was made from; the
// failure's text.
std::expected<Made, std::string> make_own_file(std::size_t index, const KeepName& name, int file,
                                               const std::optional<NameIn>& log, std::string_view log_suffix,
                                               const FileAccess& access, std::string from);

}  // namespace velmora::db
