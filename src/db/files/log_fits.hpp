// Whether a log with content beside one name of a database file of several
// names is proven to hold nothing the file lacks: for the refusal's advice
// alone (two_names_text), which must never give a command that removes a
// log's rows. Not whether a log holds content (logs_beside.hpp), nor what
// the open does about a log (database_file.hpp).
//
// A time of last modification proves nothing about whose write came last: a
// checkpoint of the log's own that a reader held back (a partial one) writes
// the file after the log and leaves rows in it, and a file system that keeps
// whole seconds gives a commit and a checkpoint of the same second the same
// time. So a log is judged by its own index, and where that does not prove
// it written into the file, it may hold rows the file lacks. An index proves
// nothing about frames after its end (a program in exclusive locking mode
// appends them and leaves the index beside the name as it was), so the frame
// after it is read too.
#pragma once

#include <string_view>

#include "db/files/held_files.hpp"

namespace velmora::db {

enum class LogAgainstFile {
    // Nothing proves that the file holds every row of the log: its rows are
    // kept, with the log beside its name.
    MayHoldRows,
    // The log's own index shows every frame of it written into the file by
    // a checkpoint of its own, and no frame of the log's own salts and a
    // checksum that follows on lies after the index's last: it holds nothing
    // the file lacks.
    InTheFile,
};

// How the log with the suffix `log` beside `base`, a name of a database
// file, stands against the file: the one place that decides it, from the
// index beside `base`. A rollback journal may always hold rows (the pages
// its transaction overwrote).
LogAgainstFile log_against_file(const NameIn& base, std::string_view log);

}  // namespace velmora::db
