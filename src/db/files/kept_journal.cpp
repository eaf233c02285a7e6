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
// The header's sector: a power of two SQLite takes from the file's sector
// size, 512 where overwrites are safe against a power loss (the unix VFS's
// default), the unix VFS's sector size (4096) where they are not.
constexpr off_t kLeastSector = 512;
constexpr off_t kMostSector = 65536;
// What SQLite can leave of a kept journal cut by a journal size limit: the
// zeroed header and the zeros after it, as long as the largest header sector
// the unix VFS gives and a page number. SQLite never plays such a file back
// (its first byte is 0) and nothing in it is anybody's.
constexpr off_t kLongestZerosSqliteLeaves = 4096 + 4;

bool read_at(int fd, void* out, std::size_t n, off_t at) {
    return ::pread(fd, out, n, at) == static_cast<ssize_t>(n);
}

// The offset of the first byte at `fd` from `from` up to `limit` that is not
// 0; `limit` where there is none (or it cannot be read).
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

// A record SQLite wrote after a header: the number of a page the database
// has (SQLite journals only pages that existed as the transaction began), and
// the checksum nonce its checksum implies (pager_cksum: the nonce of the
// header it follows plus every 200th byte of the page, from its end).
struct Record {
    std::uint32_t page;
    std::uint32_t nonce;
};

// The record at `at`, read whole into `bytes` (a record's size), where it is
// one of a page the database has.
std::optional<Record> record_at(int fd, off_t size, off_t at, const DatabaseShape& database,
                                std::vector<unsigned char>& bytes) {
    const std::size_t page = database.page_size;
    if (at + static_cast<off_t>(bytes.size()) > size || !read_at(fd, bytes.data(), bytes.size(), at)) return std::nullopt;
    const std::uint32_t number = big_endian(bytes.data());
    if (number == 0 || number > database.pages) return std::nullopt;
    std::uint32_t sum = 0;
    for (std::size_t i = page - 200; i > 0 && i < page; i -= 200) sum += bytes[4 + i];
    return Record{number, big_endian(bytes.data() + 4 + page) - sum};
}

// Whether the record at `at` is page 1's: its number, then the page's image,
// which begins with SQLite's header and names this page size. Only its first
// 18 bytes are needed, so a size limit's cut after them leaves the proof.
bool page_one_at(int fd, off_t size, off_t at, const DatabaseShape& database) {
    unsigned char bytes[4 + 18];
    if (at + off_t{sizeof bytes} > size || !read_at(fd, bytes, sizeof bytes, at) || big_endian(bytes) != 1) return false;
    return std::memcmp(bytes + 4, kDatabaseHeader.data(), kDatabaseHeader.size()) == 0 &&
           page_size_named(bytes + 4 + 16) == database.page_size;
}

// The nonce of the header at `at`, where it is one SQLite wrote for `sector`
// and `page` with its magic number: a later header of the transaction's,
// written after the journal was synced mid-transaction (a cache that
// spilled), at the first sector boundary after the records before it. Its
// magic stands once the journal is synced again (at the next spill, or the
// commit), which only the first header's zeroing undoes.
std::optional<std::uint32_t> later_header_at(int fd, off_t size, off_t at, off_t sector, std::uint32_t page) {
    unsigned char h[kHeader];
    if (at + kHeader > size || !read_at(fd, h, sizeof h, at) ||
        std::memcmp(h, kJournalMagic, sizeof kJournalMagic) != 0 || big_endian(h + 20) != sector ||
        big_endian(h + 24) != page) {
        return std::nullopt;
    }
    return big_endian(h + 12);
}

// Whether the records after a header sector of `sector` bytes are the last
// transaction's on a database of `database.page_size`-byte pages. SQLite
// appends a page's record as the transaction first writes the page, and every
// commit on a database that held a page journals page 1
// (pager_incr_changecounter bumps its change counter) unless the transaction
// journaled it before, or the change counter was bumped earlier in the session
// (exclusive locking mode); where the cache spilled, it synced the journal and
// wrote a header of a new nonce, with its magic, at the next sector boundary.
// So the transaction's first segment holds two records or more of one nonce;
// or exactly one, which is then page 1 (a transaction that changed only page
// 1, or a size limit's cut after it); or one record, then a later header and
// records of that header's nonce. Page 1 is looked for only as the first
// record, and the records before a commit's page 1 are never walked: what the
// proof reads is bounded whatever the journal's size.
bool transaction_recorded(int fd, off_t size, off_t sector, const DatabaseShape& database) {
    const std::uint32_t page = database.page_size;
    const off_t record = off_t{page} + 8;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(record));
    if (page_one_at(fd, size, sector, database)) return true;
    const auto first = record_at(fd, size, sector, database, bytes);
    if (!first) return false;
    const auto second = record_at(fd, size, sector + record, database, bytes);
    if (second && second->page != first->page && second->nonce == first->nonce) return true;
    // One later header is all the proof follows: SQLite syncs the journal
    // again, and writes the next header, only for a page journaled since the
    // last sync (pagerStress), so the record after a later header is the
    // transaction's own, with that header's nonce.
    const off_t boundary = (sector + record + sector - 1) / sector * sector;
    const auto nonce = later_header_at(fd, size, boundary, sector, page);
    if (!nonce) return false;
    const auto next = record_at(fd, size, boundary + sector, database, bytes);
    return next && next->nonce == *nonce;
}

// Whether the header sector of `sector` bytes, as far as the file's `size`
// holds it, is what SQLite writes for pages smaller than it, its first header
// zeroed at the commit: writeJournalHdr fills the sector with one copy of the
// header a page, so that the header's sector never holds stale content; the
// commit zeroes only the first. Each copy after it names the sector and the
// page size, is zeros after its 28 bytes, and is the same as the others.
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
    return transaction_recorded(fd, size, sector, database) ? KeptJournal::Kept : KeptJournal::Untied;
}

}  // namespace velmora::db
