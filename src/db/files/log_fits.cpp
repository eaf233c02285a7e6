// Whether a log beside a name is proven to hold nothing the file lacks; see
// log_fits.hpp.
#include "db/files/log_fits.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "db/files/sqlite_format.hpp"

namespace velmora::db {

namespace {

// SQLite's log index: two copies of its 48-byte header (written in the
// machine's byte order), then the checkpoint's record, whose first word is
// how many frames of the log have been written into the database file. A
// header holds the index's version, a word SQLite sets once it is built, the
// log's last committed frame, that frame's running checksum, and the log's
// salts as the log's own header holds them (its bytes 16 to 23).
constexpr std::size_t kIndexHeader = 48;
constexpr std::size_t kIsInit = 12;
constexpr std::size_t kLastFrame = 16;
constexpr std::size_t kFrameChecksum = 24;
constexpr std::size_t kSalts = 32;
constexpr std::size_t kBackfilled = 2 * kIndexHeader;

// A log: its 32-byte header (magic, version, page size, checkpoint count,
// salts, checksum, each big-endian), then frames of a 24-byte header (page
// number, database size after a commit, salts, checksum) and a page each.
constexpr std::size_t kLogHeader = 32;
constexpr std::size_t kLogPageSize = 8;
constexpr std::size_t kLogSalts = 16;
constexpr std::size_t kFrameHeader = 24;
constexpr std::size_t kFrameSalts = 8;
constexpr std::size_t kFrameSums = 16;

std::uint32_t word_at(const unsigned char* bytes) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

std::uint32_t little_endian(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
           (std::uint32_t{bytes[3]} << 24);
}

// SQLite's running checksum of a log, carried over the `n` bytes at `bytes`
// (a multiple of 8), read as words of the order the log's magic gives.
void carry_checksum(std::uint32_t sums[2], const unsigned char* bytes, std::size_t n, bool big) {
    for (std::size_t i = 0; i < n; i += 8) {
        const unsigned char* at = bytes + i;
        sums[0] += (big ? big_endian(at) : little_endian(at)) + sums[1];
        sums[1] += (big ? big_endian(at + 4) : little_endian(at + 4)) + sums[0];
    }
}

// Whether the log open at `wal`, with the header `header`, holds a frame of
// its own right after the index's last frame `last`, whose running checksum
// the index gives in `index`: one of the log's salts whose checksum follows
// on. A frame of other salts is of the log before a restart, and one whose
// checksum fails the tail of a torn write: SQLite plays back neither. Only
// that one frame is read, whatever the log's size.
bool frame_after_the_index(int wal, const unsigned char* header, const unsigned char* index, std::uint32_t last) {
    const std::uint32_t page = big_endian(header + kLogPageSize);
    // A page size SQLite never writes: nothing here can be judged.
    if (page < 512 || page > 65536 || (page & (page - 1)) != 0) return true;
    const off_t at = static_cast<off_t>(kLogHeader) + off_t{last} * static_cast<off_t>(kFrameHeader + page);
    std::vector<unsigned char> frame(kFrameHeader + page);
    const ssize_t n = ::pread(wal, frame.data(), frame.size(), at);
    if (n < 0) return true;
    if (static_cast<std::size_t>(n) < frame.size()) return false;
    if (std::memcmp(frame.data() + kFrameSalts, header + kLogSalts, 8) != 0 || big_endian(frame.data()) == 0) {
        return false;
    }
    std::uint32_t sums[2] = {word_at(index + kFrameChecksum), word_at(index + kFrameChecksum + 4)};
    const bool big = (header[3] & 1) != 0;
    carry_checksum(sums, frame.data(), 8, big);
    carry_checksum(sums, frame.data() + kFrameHeader, page, big);
    return sums[0] == big_endian(frame.data() + kFrameSums) && sums[1] == big_endian(frame.data() + kFrameSums + 4);
}

// Whether the index beside `base` is the log's own (its copies agree and
// carry the log's salts), records every committed frame of the log written
// into the file, and no frame of the log's own follows the last one it
// knows: a program in exclusive locking mode keeps its index in its heap and
// appends frames the index beside the name never learns of.
bool written_into_the_file(const NameIn& base, std::string_view log) {
    unsigned char index[kBackfilled + 4];
    unsigned char header[kLogHeader];
    const LookFd shm(base.with(kSharedSuffix), O_RDONLY);
    const LookFd wal(base.with(log), O_RDONLY);
    if (!shm || !wal || ::pread(shm.get(), index, sizeof index, 0) != static_cast<ssize_t>(sizeof index) ||
        ::pread(wal.get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        return false;
    }
    const std::uint32_t last = word_at(index + kLastFrame);
    return word_at(index) == kIndexVersion && index[kIsInit] == 1 &&
           std::memcmp(index, index + kIndexHeader, kIndexHeader) == 0 && begins_as_log(header) &&
           std::memcmp(index + kSalts, header + kLogSalts, 8) == 0 && last > 0 &&
           word_at(index + kBackfilled) == last && !frame_after_the_index(wal.get(), header, index, last);
}

}  // namespace

LogAgainstFile log_against_file(const NameIn& base, std::string_view log) {
    return log == kLogSuffix && written_into_the_file(base, log) ? LogAgainstFile::InTheFile
                                                                 : LogAgainstFile::MayHoldRows;
}

}  // namespace velmora::db
