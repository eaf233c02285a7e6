// Whether a log with content beside one name of a database file of several
// names still fits the file: for the refusal's advice alone (two_names_text),
// which must not promise the rows of a log that a write of the file under
// another name has made meaningless. Not whether a log holds content
// (logs_beside.hpp), nor what the open does about a log (database_file.hpp).
//
// A log beside a name was written against the file as it was: SQLite plays
// it over the file at the next open under that name, and a page the file got
// since from a checkpoint under another name then meets pages of the log that
// were written against another state of it.
#pragma once

#include <string_view>

#include "db/files/held_files.hpp"

namespace velmora::db {

enum class LogAgainstFile {
    // Nothing has written the file since the log's last write.
    Fits,
    // The file has been written since, and the log's own index shows every
    // frame of it written into the file by a checkpoint of its own: it holds
    // nothing the file lacks.
    InTheFile,
    // The file has been written since, and nothing shows that the write was
    // the log's own checkpoint.
    WrittenSince,
};

// How the log with the suffix `log` beside `base`, a name of the database
// file `database`, stands against the file, by their times of last
// modification (nanoseconds, as the kernel keeps them; a time no later than
// the file's shows a write of it after the log's, or in the same tick of the
// kernel's clock) and the index beside `base`. A rollback journal always
// fits: SQLite writes the pages it restores into the file after it.
LogAgainstFile log_against_file(const NameIn& database, const NameIn& base, std::string_view log);

}  // namespace velmora::db
