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
// are zeros, against the database `database`. Kept, SQLite's for this
// database:
// - zeros no longer than the largest header sector and a page number (what a
//   journal size limit cuts a kept journal to; what a first commit on a
//   database of no pages leaves);
// - a header sector as SQLite writes it for this database's page size (zeros,
//   or SQLite's copies of the header where pages are smaller than the
//   sector, as without power-safe overwrite), with nothing after it, or
//   records after it that begin as the last transaction's do: page 1's record
//   first (its image SQLite's header, naming this page size); or two records
//   of pages the database has, agreeing on one checksum nonce; or a header a
//   spilled cache wrote (its magic number, naming this sector and page size)
//   at the next sector boundary after the first record, followed by a record
//   of that header's nonce.
// Refused and left as it is, though SQLite wrote it: a size limit that cut
// the records before two whole ones, the first not page 1's; a last
// transaction that journaled one page, not page 1, and no spill after it (a
// later one in exclusive locking mode), whatever earlier transactions left
// after its record; records of another page size (a VACUUM that changed it).
// Reads at most the first 64 KiB, then the first record's page number and 18
// bytes, the first two records whole, and the 28 bytes at the sector boundary
// after the first with the record after them: a bounded part of the journal,
// whatever its size.
KeptJournal judge_kept_journal(int fd, off_t size, const DatabaseShape& database);

}  // namespace velmora::db
