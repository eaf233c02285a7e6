// The one rule by which what the keep command moved out of a name's way goes
// back beside that name, from its work directory (keep_work.hpp): where a run
// takes its own steps back (keep_renames.hpp), and where a later run
// finishes a killed one. Not what is moved, nor when.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/files/held_files.hpp"

namespace velmora::db {

// What putting back came to: the suffixes that stay in the work directory (a
// log that cannot go back, and whatever was to go back after it), and why the
// first of them does ("cannot go back, since ...").
struct PutBack {
    std::vector<std::string_view> stayed;
    std::string why;
};

// Puts each companion of `moved` (its suffix, "-wal"), which lies in the work
// directory open at `work` as WorkDirectory::aside names it, back beside
// `name` (shown as `shown`), logs before the index. A log goes back only over
// the database file as it was when it moved: `written` says why that file may
// not be (none: it is), and the log then stays, as it does where a log with
// content has been made at its name since. An index holds no row and SQLite
// rebuilds it from the log at the first open nobody else holds it at: where
// one stands at the name, the moved one goes. An empty file at the name (one
// the run swapped in, or that nothing has written) gives way to what was
// moved. What does not stay has no more use in `work`.
PutBack put_back(int work, const NameIn& name, std::vector<std::string_view> moved,
                 const std::optional<std::string>& written, std::string_view shown);

}  // namespace velmora::db
