// What ties a journal with a zeroed header to its database; see
// kept_journal.hpp.
#include "db/files/kept_journal.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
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

// Whether the header at `at` (read whole) is one SQLite wrote for `sector`
// and `page`, with its magic number: a later transaction's header, written
// after the journal was synced mid-transaction (a cache that spilled), at the
// first sector boundary after the records before it.
bool later_header(const unsigned char* h, off_t sector, std::uint32_t page) {
    return std::memcmp(h, kJournalMagic, sizeof kJournalMagic) == 0 && big_endian(h + 20) == sector &&
           big_endian(h + 24) == page;
}

// Whether the records SQLite writes after a header sector of `sector` bytes
// hold the record of page 1 of a database of `database.page_size`-byte pages:
// its page number, then the page's image, which begins with SQLite's header
// and names that page size. Every commit on a database that held a page
// journals page 1 (pager_incr_changecounter bumps its change counter), so
// every journal kept at such a commit holds that record, after the records
// of the pages the transaction changed before it: each a page number, the
// page and a checksum, one after the other; where the cache spilled, a new
// header at the next sector boundary. The records end at a page number of 0,
// or of a page the database never had (SQLite journals only pages that
// existed as the transaction began).
bool page_one_recorded(int fd, off_t size, off_t sector, const DatabaseShape& database) {
    const off_t record = off_t{database.page_size} + 8;
    for (off_t at = sector; at + 4 <= size;) {
        const off_t boundary = (at + sector - 1) / sector * sector;
        unsigned char header[kHeader];
        if (boundary + kHeader <= size && read_at(fd, header, sizeof header, boundary) &&
            later_header(header, sector, database.page_size)) {
            at = boundary + sector;
            continue;
        }
        unsigned char number[4];
        if (!read_at(fd, number, sizeof number, at)) return false;
        const std::uint32_t page = big_endian(number);
        if (page == 1) {
            unsigned char image[18];
            if (at + 4 + off_t{sizeof image} > size || !read_at(fd, image, sizeof image, at + 4)) return false;
            return std::memcmp(image, kDatabaseHeader.data(), kDatabaseHeader.size()) == 0 &&
                   page_size_named(image + 16) == database.page_size;
        }
        if (page == 0 || page > database.pages) return false;
        at += record;
    }
    return false;
}

// Whether the first two records after a header sector of `sector` bytes are
// two records of one transaction on a database of `database.page_size`-byte
// pages: two pages the database has, each followed by the checksum SQLite
// gives it (pager_cksum: the transaction's nonce plus every 200th byte of the
// page, from its end), and the two checksums agreeing on one nonce. Where a
// commit journaled no page 1 (a later transaction in exclusive locking mode,
// which bumps the change counter once a session) or a journal size limit cut
// the records off before it, the records still show the transaction.
bool records_agree(int fd, off_t size, off_t sector, const DatabaseShape& database) {
    const std::size_t page = database.page_size;
    const off_t record = static_cast<off_t>(page) + 8;
    if (sector + 2 * record > size) return false;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(record));
    std::uint32_t nonce = 0;
    std::uint32_t first = 0;
    for (int k = 0; k < 2; ++k) {
        if (!read_at(fd, bytes.data(), bytes.size(), sector + k * record)) return false;
        const std::uint32_t number = big_endian(bytes.data());
        if (number == 0 || number > database.pages || number == first) return false;
        std::uint32_t sum = 0;
        for (std::size_t i = page - 200; i > 0 && i < page; i -= 200) sum += bytes[4 + i];
        const std::uint32_t implied = big_endian(bytes.data() + 4 + page) - sum;
        if (k == 0) {
            first = number;
            nonce = implied;
        } else if (implied != nonce) {
            return false;
        }
    }
    return true;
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
    if (page_one_recorded(fd, size, sector, database) || records_agree(fd, size, sector, database)) {
        return KeptJournal::Kept;
    }
    return KeptJournal::Untied;
}

}  // namespace velmora::db
