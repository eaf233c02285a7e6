// What the engine's commands over a database's files share (keep_names.hpp,
// database_copy.hpp): their refusals, the judging of a path given them, the
// names of what they make beside a name, the writing and syncing of what
// they make, and SQLite's check of a whole database. Not the commands
// themselves.
#pragma once

#include <sys/stat.h>

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "db/files/held_directory.hpp"
#include "db/files/judged_path.hpp"

namespace velmora::db {

class Connection;

// What every refusal of a command says once it has said why.
inline constexpr std::string_view kNothingChanged = ": nothing was changed";

// A command's refusal with the text `text`.
std::unexpected<core::CommerceError> command_refused(std::string text);

// The file at `path`, its path judged whole as an open judges a database's;
// the open's refusal where it is not to be used ("embedded null byte" for a
// path holding a NUL, before anything is looked at). Its last entry judged
// for `entry_for` (judge_path).
core::Result<HeldDatabase> judged_argument(const std::string& path, EntryFor entry_for = EntryFor::Opener);

// Whether two statuses are of one file.
inline bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What every name a command makes beside the entry `entry` with the tag
// `tag` begins with: "." + the entry's first 200 bytes (so that the whole
// name stays within the system's limit) + the tag. A later run finds what a
// killed one left by it.
std::string beside_prefix(std::string_view entry, std::string_view tag);

// A new such name, nobody can foresee: the prefix and 16 hexadecimal digits
// from the system's random source.
std::string drawn_beside(std::string_view entry, std::string_view tag);

// Whether `name` is such a name drawn beside whichever entry with the tag
// `tag`: a later run tells by it what a killed one may have left.
bool drawn_beside_any(std::string_view name, std::string_view tag);

// Writes the `size` bytes at `data` to `fd` from the offset `at`: 0, or the
// errno of the write that failed.
int write_all(int fd, const void* data, std::size_t size, off_t at = 0);

// Syncs the directory open at `dir` (O_PATH will do), so that a rename in it
// reaches the disk.
void sync_directory(int dir);

// The first line `PRAGMA integrity_check` gives on `conn`: "ok" for a whole
// database; SQLite's text where it cannot run.
std::string integrity_of(Connection& conn);

}  // namespace velmora::db
