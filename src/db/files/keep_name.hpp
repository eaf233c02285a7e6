// A name of the database file the keep command works on (keep_names.hpp):
// its directory held and what lies beside it, as the files of its own made
// for it and its renames need it. Not how the names are found, nor what
// becomes of them (two_names_plan.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/files/held_directory.hpp"
#include "db/files/held_files.hpp"
#include "db/files/other_names.hpp"
#include "db/files/shell_words.hpp"

namespace velmora::db {

// A name of the file, its directory held, and what lies beside it.
struct KeepName {
    HeldDatabase db;
    NameHere here;

    NameIn in(std::string_view suffix = {}) const { return db.in(suffix); }
    // The log with content beside it that the file holds every frame of
    // (log_fits.hpp), which moves out of its way as one it does not read:
    // its suffix, or none.
    std::optional<std::string_view> log_in_the_file() const {
        return here.fit == LogAgainstFile::InTheFile ? here.log : std::nullopt;
    }
    std::string shown() const { return prose_name(db.shown); }
    std::string shown_with(std::string_view suffix) const { return prose_name(db.shown + std::string(suffix)); }
};

}  // namespace velmora::db
