// The bytes SQLite writes in its own files, as the file layer reads them to
// tell SQLite's files from others: a database header, a journal header, the
// companions' suffixes. Not the proofs built on them (companions.hpp,
// kept_journal.hpp, held_files.hpp).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora::db {

// How every database file begins: SQLite's header string, its NUL included.
inline constexpr std::string_view kDatabaseHeader{"SQLite format 3\0", 16};

// A rollback journal's magic number. SQLite writes it only once the records
// after the header are on the disk; zeros stand in its place until then.
inline constexpr unsigned char kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};

// The part of a journal header that tells a journal: the magic number, then
// the record count, nonce, database size, sector size and page size, each 4
// bytes big-endian. A commit in persist mode zeroes exactly these bytes.
inline constexpr std::size_t kJournalHeader = 28;

// The suffixes SQLite appends to a database's name for its companions: the
// log, the log index and the rollback journal.
inline constexpr std::string_view kLogSuffix = "-wal";
inline constexpr std::string_view kSharedSuffix = "-shm";
inline constexpr std::string_view kJournalSuffix = "-journal";
inline constexpr std::string_view kCompanionSuffixes[] = {kLogSuffix, kSharedSuffix, kJournalSuffix};

// SQLite's lock bytes of a database file: its pending byte at 1 GiB, the
// reserved byte after it, and the 510 shared bytes after that. A connection
// in WAL mode holds a read lock on the shared bytes from its first read until
// it closes.
inline constexpr off_t kSqliteLockBytes = 0x40000000;
inline constexpr off_t kSqliteLockLength = 512;
inline constexpr off_t kSqliteSharedBytes = kSqliteLockBytes + 2;
inline constexpr off_t kSqliteSharedLength = 510;

// The version SQLite writes first in a log index's header, in the machine's
// byte order.
inline constexpr std::uint32_t kIndexVersion = 3007000;

// A log's magic number, the first 4 bytes of its header, big-endian. Its last
// bit, set or not, says the byte order of the log's checksums: big-endian
// words where it is set, little-endian where it is not.
inline constexpr std::uint32_t kLogMagic = 0x377f0682;

// The byte of a log index that SQLite locks, for reading, while a connection
// uses the index: from the connection's first read until it closes.
inline constexpr off_t kSharedInUseByte = 128;

// The byte of a log index that SQLite locks, for writing, while a connection
// writes the log's frames into the database file (a checkpoint).
inline constexpr off_t kSharedCheckpointByte = 121;

// The 4-byte big-endian number at `bytes`, as in SQLite's journals.
inline std::uint32_t big_endian(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

// Whether `bytes`, a log's first 4, are its magic number, of either byte
// order.
inline bool begins_as_log(const unsigned char* bytes) { return (big_endian(bytes) & ~std::uint32_t{1}) == kLogMagic; }

// The page size in a database header's 2 bytes at offset 16 (`bytes`):
// big-endian, with 1 standing for 65536.
inline std::uint32_t page_size_named(const unsigned char* bytes) {
    const std::uint32_t size = (std::uint32_t{bytes[0]} << 8) | bytes[1];
    return size == 1 ? 65536 : size;
}

// Whether a database header's first 20 bytes (`header`) mark the file for
// WAL: bytes 18 and 19 are the versions SQLite writes and reads it with, 2
// for WAL, which every connection of the file then uses.
inline bool header_marks_wal(const unsigned char* header) { return header[18] == 2 && header[19] == 2; }

// Where a database header holds SQLite's file change counter, 4 bytes
// big-endian: each commit in rollback mode raises it, one in WAL mode only
// where it writes the first page.
inline constexpr off_t kChangeCounterOffset = 24;

// The longest path SQLite's default VFS allows, or 512 without a default
// VFS. No companion's name and no super-journal name SQLite reads back from a
// journal is longer.
std::size_t longest_sqlite_path();

}  // namespace velmora::db
