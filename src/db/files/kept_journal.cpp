// What ties a journal with a zeroed header to its database; see
// kept_journal.hpp.
#include "db/files/kept_journal.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "db/files/sqlite_format.hpp"

namespace velmora::db {

namespace {

constexpr off_t kHeader = kJournalHeader;
// The header's sector is a power of two SQLite takes from the file's sector
// size: 512 where overwrites are safe against a power loss (the unix VFS's
// default), else the unix VFS's sector size, 4096.
constexpr off_t kLeastSector = 512;
constexpr off_t kMostSector = 65536;
// A kept journal of zeros alone is shorter than this: the largest header
// sector the unix VFS gives, and a page number. A journal size limit can cut
// a kept journal down to its zeroed header sector. SQLite never plays such a
// file back (its first byte is 0), and nothing in it is anybody's.
constexpr off_t kLongestZerosSqliteLeaves = 4096 + 4;

bool read_at(int fd, void* out, std::size_t n, off_t at) {
    return ::pread(fd, out, n, at) == static_cast<ssize_t>(n);
}

// The offset of the first nonzero byte at `fd` in [from, limit), or `limit`
// where there is none or it cannot be read.
off_t first_nonzero(int fd, off_t from, off_t limit) {
    std::array<unsigned char, 4096> chunk{};
    for (off_t at = from; at < limit;) {
        const auto n = static_cast<std::size_t>(std::min<off_t>(limit - at, off_t{chunk.size()}));
        if (!read_at(fd, chunk.data(), n, at)) return limit;
        const auto* hit = std::find_if(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n),
                                       [](unsigned char c) { return c != 0; });
        if (hit != chunk.begin() + static_cast<std::ptrdiff_t>(n)) return at + (hit - chunk.begin());
        at += static_cast<off_t>(n);
    }
    return limit;
}

// The part of a journal its proofs read: the first 64 KiB and three records
// after them, and no less than the header sector and four records, whatever
// the journal's size. Four records are needed because in exclusive locking
// mode only a session's first transaction journals page 1, and each later one
// writes its records over the journal's start. Where the last transaction
// journaled one page and the one before it two, the first record is the
// last's, the second the one before's, and only the third and fourth are one
// transaction's (an earlier one's, with page 1's record after them). Where
// pages are 64 KiB, the fourth ends 520 bytes past the first 64 KiB and three
// records.
constexpr off_t kRecordsRead = 3;
constexpr off_t kRecordsAfterSector = 4;

// How much of the journal its proofs read, for a header sector of `sector`
// bytes and pages of `page`.
off_t window_size(off_t sector, off_t page) {
    const off_t record = page + 8;
    return std::max(kMostSector + kRecordsRead * record, sector + kRecordsAfterSector * record);
}

// A journal's first bytes, as far as its proofs read them.
struct Window {
    std::vector<unsigned char> bytes;
    off_t size() const { return static_cast<off_t>(bytes.size()); }
    const unsigned char* at(off_t offset) const { return bytes.data() + offset; }
};

// A record SQLite wrote after a header: the number of a page the database
// had as the transaction began, and the nonce its checksum implies. SQLite's
// checksum (pager_cksum) is the header's nonce plus every 200th byte of the
// page, from its end.
struct Record {
    std::uint32_t page;
    std::uint32_t nonce;
};

// SQLite's largest page number.
constexpr std::uint64_t kLargestPage = 0xFFFFFFFE;

// The largest page number a record of the database's journal may have: the
// database's page count, or any page where a commit may have cut the file
// (auto-vacuum moves its last pages down, then cuts it). The size the
// transaction began with is only in the zeroed header.
std::uint64_t largest_journaled(const DatabaseShape& database) {
    return database.cut_at_commits ? kLargestPage : database.pages;
}

// The record at `at`, where the window holds it whole and its page number is
// at most `largest`.
std::optional<Record> record_at(const Window& window, off_t at, const DatabaseShape& database, std::uint64_t largest) {
    const std::size_t page = database.page_size;
    if (at + static_cast<off_t>(page) + 8 > window.size()) return std::nullopt;
    const unsigned char* bytes = window.at(at);
    const std::uint32_t number = big_endian(bytes);
    if (number == 0 || number > largest) return std::nullopt;
    std::uint32_t sum = 0;
    for (std::size_t i = page - 200; i > 0 && i < page; i -= 200) sum += bytes[4 + i];
    return Record{number, big_endian(bytes + 4 + page) - sum};
}

// Whether the record at `at` is page 1's: its number, then the page's image,
// which begins with SQLite's header and names this page size. Only the
// image's first 18 bytes are read, so a size limit's cut after them leaves
// the proof.
bool page_one_at(const Window& window, off_t at, const DatabaseShape& database) {
    if (at + 4 + 18 > window.size()) return false;
    const unsigned char* bytes = window.at(at);
    return big_endian(bytes) == 1 && std::memcmp(bytes + 4, kDatabaseHeader.data(), kDatabaseHeader.size()) == 0 &&
           page_size_named(bytes + 4 + 16) == database.page_size;
}

// Whether two records in a row begin at `at`, of different pages, their
// checksums agreeing on one nonce: one transaction's. On the nonce 0 only as
// the first record and of pages the database has: zeros with small numbers a
// record apart (a sparse file's) agree on it, and SQLite draws it one time in
// 2^32.
bool two_records_at(const Window& window, off_t at, const DatabaseShape& database, bool first_record) {
    const auto first = record_at(window, at, database, largest_journaled(database));
    if (!first) return false;
    const auto second = record_at(window, at + off_t{database.page_size} + 8, database, largest_journaled(database));
    if (!second || second->page == first->page || second->nonce != first->nonce) return false;
    return first->nonce != 0 ||
           (first_record && first->page <= database.pages && second->page <= database.pages);
}

// Whether `at` holds a later header of a transaction and, after its sector,
// the next page SQLite journaled. SQLite writes such a header after a sync in
// the middle of a transaction (a cache that spilled), at the first sector
// boundary after the records before it: the magic number, `sector`, this page
// size, and a nonce the next record's checksum carries. Its magic number
// stands once the journal is synced again, at the next spill or the
// transaction's end; the zeroing touches only the first header.
bool later_header_at(const Window& window, off_t at, off_t sector, const DatabaseShape& database) {
    if (at + kHeader > window.size()) return false;
    const unsigned char* h = window.at(at);
    if (std::memcmp(h, kJournalMagic, sizeof kJournalMagic) != 0 || big_endian(h + 20) != sector ||
        big_endian(h + 24) != database.page_size) {
        return false;
    }
    const auto next = record_at(window, at + sector, database, largest_journaled(database));
    return next && next->nonce == big_endian(h + 12);
}

// Whether the first record, at `at`, holds the database's page of its number
// as it stands, byte for byte. A rollback leaves that: it restored the page
// from the record, or never wrote it. A commit as a rule changed the pages it
// journaled, except those a savepoint's rollback restored; such a journal is
// tied by the other proofs.
bool first_record_restored(const Window& window, off_t at, const DatabaseShape& database) {
    const auto record = record_at(window, at, database, database.pages);
    if (!record || database.contents == nullptr) return false;
    std::vector<unsigned char> page(database.page_size);
    return database.contents->read(record->page, database.page_size, page.data()) &&
           std::memcmp(page.data(), window.at(at + 4), page.size()) == 0;
}

// Whether the records after a header sector of `sector` bytes hold what
// SQLite's pager writes for this database. Earlier transactions' records
// stand past the last one's, each run of them after a header's sector: at a
// multiple of that writer's sector, so of 512 bytes. A tie is looked for
// wherever a record can begin in the window: page 1's record, or two records
// of one transaction in a row; and a later header at this sector's
// boundaries. A transaction that rolled back leaves its first record's page
// as the database holds it.
bool transaction_recorded(const Window& window, off_t sector, const DatabaseShape& database) {
    if (page_one_at(window, sector, database) || first_record_restored(window, sector, database)) return true;
    const off_t record = off_t{database.page_size} + 8;
    const off_t last = window.size();
    // Every start is a multiple of 8 (a record is a page, a multiple of 512,
    // and 8 bytes): each is tried once.
    std::vector<bool> tried(static_cast<std::size_t>(last / 8) + 1);
    for (off_t segment = kLeastSector; segment < last; segment += kLeastSector) {
        for (off_t at = segment; at < last; at += record) {
            if (tried[static_cast<std::size_t>(at / 8)]) continue;
            tried[static_cast<std::size_t>(at / 8)] = true;
            if (page_one_at(window, at, database) || two_records_at(window, at, database, at == sector)) return true;
        }
    }
    for (off_t boundary = 2 * sector; boundary < last; boundary += sector) {
        if (later_header_at(window, boundary, sector, database)) return true;
    }
    return false;
}

// Whether the header sector of `sector` bytes, as far as `size` holds it, is
// what SQLite writes for pages smaller than the sector, its first header
// zeroed. writeJournalHdr fills the sector with a copy of the header per page,
// so the sector never holds stale content; the commit zeroes only the first.
// Each later copy names the sector and the page size, is zeros after its 28
// bytes, and equals the others.
bool copies_fill_sector(int fd, off_t size, off_t sector, std::uint32_t page) {
    unsigned char first[kHeader];
    if (page + kHeader > size || !read_at(fd, first, sizeof first, page)) return false;
    if (big_endian(first + 20) != sector || big_endian(first + 24) != page) return false;
    for (off_t copy = page; copy < std::min(sector, size); copy += page) {
        unsigned char header[kHeader];
        const auto n = static_cast<std::size_t>(std::min<off_t>(kHeader, size - copy));
        if (!read_at(fd, header, n, copy) || std::memcmp(header, first, n) != 0) return false;
        const off_t end = std::min(copy + off_t{page}, size);
        if (copy + kHeader < end && first_nonzero(fd, copy + kHeader, end) != end) return false;
    }
    return true;
}

}  // namespace

KeptJournal judge_kept_journal(int fd, off_t size, const DatabaseShape& database) {
    const off_t looked = std::min(size, kMostSector + 4);
    const off_t nonzero = first_nonzero(fd, kHeader, looked);
    if (nonzero == size && size < kLongestZerosSqliteLeaves) return KeptJournal::Kept;
    // Zeros past where any header sector could end and its first record
    // begin: no record at all.
    if (nonzero == looked) return KeptJournal::Zeros;
    if (database.page_size == 0) return KeptJournal::Untied;
    const auto page = static_cast<off_t>(database.page_size);
    off_t sector = 0;
    // A page no smaller than the sector: one header, zeros to the sector's
    // end, then the first record, whose page number is never 0.
    for (off_t s = kLeastSector; s <= std::min(page, kMostSector); s *= 2) {
        if (nonzero >= s && nonzero < s + 4) sector = s;
    }
    // A page smaller than the sector: copies of the header after the first.
    if (sector == 0 && nonzero >= page && nonzero < page + kHeader) {
        unsigned char named[4];
        if (read_at(fd, named, sizeof named, page + 20)) {
            const off_t s = big_endian(named);
            if (s > page && s <= kMostSector && (s & (s - 1)) == 0 && copies_fill_sector(fd, size, s, database.page_size)) {
                // Nothing after them: a commit that journaled no page (the
                // first on a database of no pages), or a size limit's cut.
                if (size <= s) return KeptJournal::Kept;
                sector = s;
            }
        }
    }
    if (sector == 0) return KeptJournal::Untied;
    Window window;
    window.bytes.resize(static_cast<std::size_t>(std::min(size, window_size(sector, page))));
    if (!read_at(fd, window.bytes.data(), window.bytes.size(), 0)) return KeptJournal::Untied;
    return transaction_recorded(window, sector, database) ? KeptJournal::Kept : KeptJournal::Untied;
}

}  // namespace velmora::db
