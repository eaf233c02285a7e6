// What the refusal of a database file of several names advises, decided
// once from what the kernel shows: which name is kept, which are given a
// file of their own, which are removed, and under what condition the
// commands run. Not its words (two_names_text.hpp), nor the looks it is
// decided from (other_names.hpp).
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
// at the latest, and a log beside another name, written against the file as
// it was, would then be played over a file it was not written against: that
// name gets a file of its own, by a copy that tests the file against that log
// before and after it, and is put in place only where nothing wrote the file
// meanwhile. A log the file has been written since (log_fits.hpp) no longer
// fits it: nothing keeps its rows, and its name is removed, the log left as it
// is. The last connection to close checkpoints, and the others cannot while
// it holds the file: where programs hold it under several names, all but one
// close first, and no command is given until then.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "db/files/database_holders.hpp"
#include "db/files/other_names.hpp"

namespace velmora::db {

struct TwoNamesPlan {
    enum class Kind {
        // Every name lies in the directory: the commands, with real names.
        Commands,
        // Names lie elsewhere: find lists them, and the rule is given in
        // words, with commands in which the user puts the names.
        Elsewhere,
        // Programs have the file open under several names of the directory:
        // no command until all but one have closed it.
        HeldUnderSeveral,
        // A program holds the file under no name of the directory.
        HeldUnseen,
        // Every name's log no longer fits the file: no name is kept.
        NoneFits,
    };
    Kind kind = Kind::Commands;
    // The name kept (an index into NamesOfTheFile::here); none where no name
    // of the directory is known to be the one (Elsewhere: the user picks).
    std::optional<std::size_t> kept;
    // A program has the file open under the kept name: the commands run
    // while nothing has it open under any other name, and that program goes
    // on. Else they run while nothing has it open under any name.
    bool kept_held = false;
    // The names given a file of their own, their logs staying beside them.
    std::vector<std::size_t> own_file;
    // The names removed, with what SQLite left beside each (a log that holds
    // nothing the file lacks among it), each given a copy of the kept name
    // after.
    std::vector<std::size_t> removed;
    // The names removed whose log no longer fits the file: the log is left
    // beside nothing, as it is, and no copy is made under the name.
    std::vector<std::size_t> stranded;
    // The names whose log holds nothing the file lacks.
    std::vector<std::size_t> in_the_file;
    // The removal and the copy (where names lie elsewhere, the copy alone)
    // test the kept name's log against the file first, and do nothing where
    // the file has been written since: nothing has the kept name open, and
    // its log is a -wal.
    bool guarded = false;
    // The processes the file's locks show under no name of the directory.
    Holders unexplained;
};

// The plan for the names `found` of a database file.
TwoNamesPlan plan_for(const NamesOfTheFile& found);

}  // namespace velmora::db
