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
// at the latest, and a log beside another name, written against the file,
// would then be played over a file it was not written against: that name
// gets a file of its own before then, by a copy put in place only where the
// file is as the text saw it. The last connection to close checkpoints, and
// the others cannot while it holds the file: where programs hold it under
// several names, all but one close first, and no command is given until
// then. A program in exclusive locking mode keeps every other from reading
// the file: no copy can be made until it closes.
//
// Whose write of the file came last cannot be told (log_fits.hpp): a log is
// proven to hold nothing the file lacks by its own index alone, and where
// nothing proves it, it holds rows, and its name is kept or given a file of
// its own, never a copy of another. A name beside which no log with content
// lies reads the file alone, and the file may hold rows committed under it
// since another name's log was written, which that log, played over the
// file, would lose: where a -wal with rows lies beside the kept name, every
// other name keeps what it reads, in a file of its own (which, where the
// log's own checkpoint was held back by a reader, holds a file no commit
// left whole: the log's rows are under the kept name). A hot journal
// restores the pages of a transaction that never committed: the file read
// without it holds pages no commit left there, so the other names are given
// a copy of the kept one, the journal played back, and only where the file
// is as the text saw it.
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
        // A program holds the file in exclusive locking mode: no command
        // until it has closed it.
        HeldExclusive,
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
    // The names a copy of the kept name takes the place of, what SQLite left
    // beside each (a log that holds nothing the file lacks among it) removed
    // once that copy is whole.
    std::vector<std::size_t> removed;
    // The names whose log holds nothing the file lacks.
    std::vector<std::size_t> in_the_file;
    // The copy of the kept name tests the file against the state the text
    // saw first, and does nothing where it has changed: nothing has the kept
    // name open, and a log with content lies beside it, which another
    // name's write of the file since would no longer fit. (A file of its own
    // is always so tested, before the copy and once it is whole.)
    bool guarded = false;
    // The processes the file's locks show under no name of the directory.
    Holders unexplained;
};

// The plan for the names `found` of a database file.
TwoNamesPlan plan_for(const NamesOfTheFile& found);

}  // namespace velmora::db
