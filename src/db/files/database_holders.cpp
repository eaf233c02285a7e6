// Who has a database file open, as the kernel's locks show it; see
// database_holders.hpp.
#include "db/files/database_holders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "db/files/byte_locks.hpp"
#include "db/files/sqlite_format.hpp"

namespace velmora::db {

namespace {

// The holder of a lock on `length` bytes from `start` of the regular file at
// `name`. Asked through a look (held_files.hpp), whose close drops none of
// this process's locks, and of every other open file description, so that a
// connection of this very process shows too.
std::optional<pid_t> holder_of(const NameIn& name, off_t start, off_t length) {
    const LookFd look(name, O_RDONLY);
    struct stat st {};
    if (!look || ::fstat(look.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return lock_holder(look.get(), F_OFD_GETLK, start, length);
}

}  // namespace

std::optional<pid_t> holder_of_the_file(const NameIn& database) {
    return holder_of(database, kSqliteLockBytes, kSqliteLockLength);
}

std::optional<pid_t> holder_under(const NameIn& name) {
    return holder_of(name.with(kSharedSuffix), kSharedInUseByte, 1);
}

bool holders_show(const NameIn& database) {
    const LookFd look(database, O_RDONLY);
    unsigned char header[20];
    return look && ::pread(look.get(), header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
           header_marks_wal(header);
}

}  // namespace velmora::db
