// What ties a rollback journal whose header is zeros to the very database
// beside it, as SQLite keeps a journal at a commit: in persist mode, and in
// exclusive locking mode, SQLite zeroes the header's first 28 bytes instead
// of removing the file (pager_end_transaction, zeroJournalHdr), and where a
// journal size limit is set, cuts what follows to that size. Not the other
// proofs of a companion's content (companions.hpp), nor where it is judged
// (guarded_open.hpp).
//
// Many files of a user's also begin with zeros (a file-system image, a disc
// image, a file preallocated and first written further in), and SQLite
// writes its header and pages over whatever journal it finds and then
// deletes it: so a zeroed header alone proves nothing, and a file is taken
// for a kept journal only where its content shows what SQLite writes for this
// database.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace velmora::db {

// The database a journal is to belong to, as its file shows it.
struct DatabaseShape {
    std::uint32_t page_size = 0;  // from its header; 0 where it holds no page
    std::uint64_t pages = 0;      // its size in pages
};

// What a journal whose first 28 bytes are zeros shows.
enum class KeptJournal {
    Kept,       // SQLite's, kept at a commit for this database: used as it stands
    Zeros,      // wholly zeros beyond what SQLite ever leaves: proves nothing
    Untied,     // begins as a kept journal does, but nothing in it ties it to this database
};

// Judges the journal open at `fd`, `size` bytes long, whose first 28 bytes
// are zeros, against the database `database`. Reads at most the header's
// sector (64 KiB) and, for each record slot SQLite would have written after
// it, its page number and the start of the next sector; the page-1 record's
// first 18 bytes once found.
KeptJournal judge_kept_journal(int fd, off_t size, const DatabaseShape& database);

}  // namespace velmora::db
