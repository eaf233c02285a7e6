// Whether a log beside a name is proven to hold nothing the file lacks; see
// log_fits.hpp.
#include "db/files/log_fits.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "db/files/sqlite_format.hpp"

namespace velmora::db {

namespace {

// SQLite's log index: two copies of its 48-byte header (written in the
// machine's byte order), then the checkpoint's record, whose first word is
// how many frames of the log have been written into the database file. A
// header holds the index's version, a word SQLite sets once it is built, the
// log's last committed frame, and the log's salts as the log's own header
// holds them (its bytes 16 to 23).
constexpr std::size_t kIndexHeader = 48;
constexpr std::uint32_t kIndexVersion = 3007000;
constexpr std::size_t kIsInit = 12;
constexpr std::size_t kLastFrame = 16;
constexpr std::size_t kSalts = 32;
constexpr std::size_t kBackfilled = 2 * kIndexHeader;
constexpr std::size_t kLogSalts = 16;

std::uint32_t word_at(const unsigned char* bytes) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Whether the index beside `base` is the log's own (its copies agree and
// carry the log's salts) and records every committed frame of the log
// written into the file.
bool written_into_the_file(const NameIn& base, std::string_view log) {
    unsigned char index[kBackfilled + 4];
    unsigned char header[32];
    const LookFd shm(base.with(kSharedSuffix), O_RDONLY);
    const LookFd wal(base.with(log), O_RDONLY);
    if (!shm || !wal || ::pread(shm.get(), index, sizeof index, 0) != static_cast<ssize_t>(sizeof index) ||
        ::pread(wal.get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        return false;
    }
    const std::uint32_t last = word_at(index + kLastFrame);
    return word_at(index) == kIndexVersion && index[kIsInit] == 1 &&
           std::memcmp(index, index + kIndexHeader, kIndexHeader) == 0 &&
           std::memcmp(index + kSalts, header + kLogSalts, 8) == 0 && last > 0 && word_at(index + kBackfilled) == last;
}

}  // namespace

LogAgainstFile log_against_file(const NameIn& base, std::string_view log) {
    return log == kLogSuffix && written_into_the_file(base, log) ? LogAgainstFile::InTheFile
                                                                 : LogAgainstFile::MayHoldRows;
}

}  // namespace velmora::db
