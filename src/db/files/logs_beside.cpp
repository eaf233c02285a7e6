// Whether a log with content lies beside a database's name; see
// logs_beside.hpp.
#include "db/files/logs_beside.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "db/files/sqlite_format.hpp"

namespace velmora::db {

namespace {

// Whether the rollback journal open at `fd`, beside a database file with
// nothing in it, may hold pages of a lost database that SQLite would drop
// with it. SQLite plays a journal back only once its magic number is on the
// disk (it writes zeros there until the records after the header are, and
// zeros the header again where it keeps the file at commit); played back, a
// journal first cuts the database to the size its header records, and
// restores no page past it: one recording 0 pages holds none.
bool journal_may_hold_pages(int fd) {
    unsigned char header[20];
    if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        // Shorter than a header: SQLite takes one whose first byte is set
        // for hot, and nothing here can tell what it held.
        unsigned char first = 0;
        return ::pread(fd, &first, 1, 0) == 1 && first != 0;
    }
    if (std::memcmp(header, kJournalMagic, sizeof kJournalMagic) != 0) return header[0] != 0;
    return header[16] != 0 || header[17] != 0 || header[18] != 0 || header[19] != 0;
}

}  // namespace

std::optional<std::string_view> log_with_content(const NameIn& base, bool missing) {
    for (std::string_view suffix : {kLogSuffix, kJournalSuffix}) {
        const NameIn log = base.with(suffix);
        struct stat st {};
        if (::fstatat(log.dir, log.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_size == 0) {
            continue;
        }
        if (suffix == kJournalSuffix && !missing) {
            // A journal that cannot be read cannot be told: it may hold pages.
            const LookFd fd(log, O_RDONLY);
            if (!fd) return suffix;
            if (!journal_may_hold_pages(fd.get())) continue;
        }
        return suffix;
    }
    return std::nullopt;
}

}  // namespace velmora::db
