// What becomes of the names of a database file of several names, decided
// once from what the kernel shows: which name keeps the file, which are
// given a file of its own made from the file and their own log, and which a
// copy of the kept one. The refusal words it (two_names_text.hpp) from the
// files as they are when it is written, and the keep command
// (keep_names.hpp) decides it again, under its locks, from the files as they
// are when it runs. Not the looks it is decided from (other_names.hpp).
//
// Each name of a file keeps a log of its own beside it, and SQLite plays a
// name's log over the file at its next open under that name: a program
// killed with commits in it leaves its rows there, and a hot journal
// restores the pages a killed transaction overwrote. So the name with a log
// is the one to keep, and removing it strands its log. Where logs lie beside
// several names, each holds rows the others lack, and the file the logs
// apply to is the same: each name but one gets a copy of the file of its own,
// its log staying beside it.
//
// A program that has the file open goes on writing under its name, into the
// log beside that name; removed, the name would strand the rows it writes
// next. So a name in use is kept, and nothing beside it is removed. Its
// program writes its rows into the file itself at a checkpoint, at its close
// at the latest, and a log beside another name, written against the file,
// would then be played over a file it was not written against: that name
// gets a file of its own while the program's checkpoints are held back. The
// last connection to close checkpoints, and the others cannot while it holds
// the file: where programs hold it under several names, all but one close
// first. A program in exclusive locking mode keeps every other from reading
// the file: no copy can be made until it closes.
//
// Whose write of the file came last cannot be told (log_fits.hpp): a log is
// proven to hold nothing the file lacks by its own index alone, and where
// nothing proves it, it holds rows, and its name is kept or given a file of
// its own, never a copy of another. A name beside which no log with content
// lies reads the file alone, and the file may hold rows committed under it
// since another name's log was written, which that log, played over the
// file, would lose: where a -wal with rows lies beside the kept name, every
// other name keeps what it reads, in a file of its own (where the log's own
// checkpoint was held back by a reader, the file alone is no database a
// commit left whole, and the name is given a copy of the kept one). A hot
// journal restores the pages of a transaction that never committed: the file
// read without it holds pages no commit left there, so the other names are
// given a copy of the kept one, the journal played back.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "db/files/database_holders.hpp"
#include "db/files/other_names.hpp"

namespace velmora::db {

struct TwoNamesPlan {
    enum class Kind {
        // Every name is known: the command may run now.
        Commands,
        // Names lie elsewhere: find lists them, and the user gives them to
        // the command.
        Elsewhere,
        // Programs have the file open under several names of the directory:
        // the command changes nothing until all but one have closed it.
        HeldUnderSeveral,
        // A program holds the file under no name of the directory.
        HeldUnseen,
        // A program holds the file in exclusive locking mode: no file of its
        // own can be made until it has closed it.
        HeldExclusive,
    };
    Kind kind = Kind::Commands;
    // The name kept (an index into NamesOfTheFile::here); none where no name
    // of the directory is known to be the one (Elsewhere: the user picks).
    std::optional<std::size_t> kept;
    // A program has the file open under the kept name, and goes on while
    // the others are given files of their own.
    bool kept_held = false;
    // The names given a file of their own, from the file and their own log.
    std::vector<std::size_t> own_file;
    // The names given a copy of the kept name, what SQLite left beside each
    // (a log that holds nothing the file lacks among it) removed once that
    // copy is whole at the name.
    std::vector<std::size_t> removed;
    // The names whose log holds nothing the file lacks.
    std::vector<std::size_t> in_the_file;
    // Nothing has the kept name open, and a log with content lies beside it,
    // which another name's write of the file since would no longer fit.
    bool guarded = false;
    // The processes the file's locks show under no name of the directory.
    Holders unexplained;
};

// The plan for the names `found` of a database file.
TwoNamesPlan plan_for(const NamesOfTheFile& found);

// Whether a log that may hold rows lies beside the name `here`, whoever has
// it open: what the report of the name kept says of its log.
bool log_holds_rows(const NameHere& here);

// The same as the plan counts it: a name in use counts as held, whatever
// lies beside it.
bool holds_rows(const NameHere& here);

// What the file of its own of a name other than the kept one is made from.
enum class MadeFrom {
    // The database file and the log with rows beside that name.
    ItsOwnLog,
    // The database file as it is: a -wal with rows lies beside the kept
    // name, which that file lacks.
    TheFileAlone,
    // The database file and the kept name's log, as the kept name reads it:
    // its hot journal, or the log a program under it writes.
    TheKeptLog,
    // The database file: no log with rows lies beside the kept name.
    TheFile,
};

// What `plan` makes the file of its own of the name `i` of `found` from.
MadeFrom made_from(const TwoNamesPlan& plan, const NamesOfTheFile& found, std::size_t i);

}  // namespace velmora::db
