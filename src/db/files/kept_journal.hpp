// What ties a rollback journal whose header is zeros to the very database
// beside it. In persist mode and in exclusive locking mode, SQLite ends a
// transaction (a commit or a rollback) by zeroing the header's first 28 bytes
// instead of removing the file (pager_end_transaction, zeroJournalHdr). Where
// a journal size limit is set, it also cuts what follows to that size. Not the
// other proofs of a companion's content (companions.hpp), nor where a
// companion is judged (companion_open.hpp).
//
// A zeroed header alone proves nothing. Many files begin with zeros (a
// file-system or disc image, a file preallocated and written further in), and
// SQLite writes its header and pages over whatever journal it finds and then
// deletes it. So a file is taken for a kept journal only where its content
// shows what SQLite writes for this database.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace velmora::db {

// Where a judge reads the pages of the database a journal is to belong to.
class DatabasePages {
public:
    // Reads the database's page `number` (from 1), `size` bytes, into `out`;
    // false where it cannot be read whole.
    virtual bool read(std::uint32_t number, std::uint32_t size, unsigned char* out) const = 0;

protected:
    ~DatabasePages() = default;
};

// The database a journal is to belong to, as its file shows it.
struct DatabaseShape {
    std::uint32_t page_size = 0;  // from its header; 0 where it holds no page
    std::uint64_t pages = 0;      // its size in pages
    // Auto-vacuum: a commit may have cut pages off its end that the journal
    // still holds records of.
    bool cut_at_commits = false;
    const DatabasePages* contents = nullptr;  // its pages; nullptr where they are not to be read
};

// What a journal whose first 28 bytes are zeros shows.
enum class KeptJournal {
    Kept,       // SQLite's, kept at the end of a transaction for this database: used as it stands
    Zeros,      // wholly zeros beyond what SQLite ever leaves: proves nothing
    Untied,     // begins as a kept journal does, but nothing in it ties it to this database
};

// Judges the journal open at `fd`, `size` bytes long, whose first 28 bytes
// are zeros, against `database`.
//
// What SQLite's pager writes there: a header sector, then records. The header
// sector is the header and zeros, or, where pages are smaller than the
// sector, a copy of the header per page. A record is a 4-byte page number,
// the page as the transaction found it, and a checksum: the header's nonce
// plus every 200th byte of the page, from its end. A sync in the middle of a
// transaction (a spilled cache) writes a new header, with its magic number and
// a nonce of its own, at the next sector boundary, and records after its
// sector. The next transaction writes over the journal from its start, so an
// earlier transaction's records stand past its own.
//
// Kept, SQLite's for this database:
// - all zeros, and shorter than the unix VFS's largest header sector (4096)
//   plus a page number: what a journal size limit cuts a kept journal to, or
//   what a first commit on a database of no pages leaves;
// - a header sector as SQLite writes it for this page size (zeros, or copies
//   of the header) with nothing after it: a commit that journaled no page, or
//   a size limit's cut;
// - a header sector and records, where one of these stands at a place a
//   record of any transaction can begin in the part read (a multiple of 512
//   bytes, then whole records on):
//   - the first record's image is the database's page of that number, byte
//     for byte: a ROLLBACK, or a savepoint's, restored the page from it;
//   - page 1's record, its image SQLite's header naming this page size: every
//     commit journals page 1, unless its change counter was bumped earlier in
//     the session (exclusive locking mode);
//   - two records in a row of different pages the database has (or had: an
//     auto-vacuum database is cut at its commits), their checksums agreeing
//     on one nonce: one transaction's. On the nonce 0 only as the first
//     record and of pages the database has, since zeros with small numbers a
//     record apart agree on it too;
//   - a header with the magic number, naming this sector and page size, at a
//     boundary of this sector, and after its sector a record of its nonce: a
//     spilled cache's.
// Refused and left as it is, though SQLite wrote it:
// - a journal whose last transaction journaled one page, not page 1, and
//   committed (a later transaction in exclusive locking mode), where a size
//   limit cut it before any earlier record that ties it, or where each record
//   after it is the only one there of another transaction and of a page a
//   later commit changed (later transactions in exclusive locking mode, each
//   journaling fewer pages than the one before);
// - records of another page size (a VACUUM that changed it).
// Reads a bounded part of the journal, whatever its size: at most the first
// 64 KiB and three records after them, or the header sector and four records
// where that is more (pages of 64 KiB), and the database's page the first
// record names.
KeptJournal judge_kept_journal(int fd, off_t size, const DatabaseShape& database);

}  // namespace velmora::db
