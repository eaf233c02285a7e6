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

#include "db/files/file_access.hpp"
#include "db/files/keep_name.hpp"
#include "db/files/keep_work.hpp"

namespace velmora::db {

// The file of its own made for a name, whole in its work directory.
struct Made {
    std::size_t name;
    WorkDirectory work;
    // What it was made from, as the report says it.
    std::string from;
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
// database file's owner, group, mode and ACL `access`. `from` is what the
// report says it was made from; the failure's text.
std::expected<Made, std::string> make_own_file(std::size_t index, const KeepName& name, int file,
                                               const std::optional<NameIn>& log, std::string_view log_suffix,
                                               const FileAccess& access, std::string from);

}  // namespace velmora::db
