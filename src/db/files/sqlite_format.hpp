// What SQLite writes at the start of its own files, and how it writes the
// numbers in them, as the file layer reads them back to tell SQLite's files
// from others: a database's header, a rollback journal's header, a page
// size. Not what any such proof decides (companions.hpp, kept_journal.hpp,
// held_files.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora::db {

// How every database file begins: SQLite's header string, its NUL included.
inline constexpr std::string_view kDatabaseHeader{"SQLite format 3\0", 16};

// What SQLite writes first into a rollback journal once the records after
// its header are on the disk (zeros stand there until then).
inline constexpr unsigned char kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};

// A journal's header as far as it tells a journal: its magic number, then the
// record count, nonce and database size, the sector size and the page size,
// each 4 bytes big-endian. What a commit in persist mode zeroes.
inline constexpr std::size_t kJournalHeader = 28;

// The names SQLite gives a database's companions: the database's own name
// with a suffix, for its log, its log index and its rollback journal.
inline constexpr std::string_view kLogSuffix = "-wal";
inline constexpr std::string_view kSharedSuffix = "-shm";
inline constexpr std::string_view kJournalSuffix = "-journal";
inline constexpr std::string_view kCompanionSuffixes[] = {kLogSuffix, kSharedSuffix, kJournalSuffix};

// The 4-byte big-endian number at `bytes`, as SQLite writes its journals'.
inline std::uint32_t big_endian(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

// The page size a database header's 2 bytes at offset 16 (`bytes`) name:
// big-endian, 1 standing for 65536.
inline std::uint32_t page_size_named(const unsigned char* bytes) {
    const std::uint32_t size = (std::uint32_t{bytes[0]} << 8) | bytes[1];
    return size == 1 ? 65536 : size;
}

// The longest path SQLite's default VFS gives a file (512 where none is
// found): no name of a database's companion, nor a super-journal's name it
// reads back from a journal, is longer.
std::size_t longest_sqlite_path();

}  // namespace velmora::db
