// Whether a log with content lies beside a database's name: a "-wal" or a
// "-journal" that may hold pages SQLite would play back or drop. Not what a
// companion must be to be used (companions.hpp), nor what the open does
// about such a log (database_file.hpp).
#pragma once

#include <optional>
#include <string_view>

#include "db/files/held_files.hpp"

namespace velmora::db {

// The suffix ("-wal" or "-journal") of a log beside `base` that may hold
// pages of a database. `missing`: the database file itself is missing, and
// then every log with content counts. Beside a file, a journal counts only
// where SQLite would play it back (or, beside an empty file, drop it with
// pages in it): a first open killed before its first commit leaves one that
// SQLite never plays back. Looked for where SQLite looks: beside the name,
// every link resolved.
std::optional<std::string_view> log_with_content(const NameIn& base, bool missing);

}  // namespace velmora::db
