// Whether SQLite's read-only retry of an engine file may go on; see
// read_only_retry.hpp.
#include "db/files/read_only_retry.hpp"

#include <fcntl.h>

#include <cerrno>

#include "db/files/process_descriptors.hpp"

namespace velmora::db {

namespace {

// Whether the error `err` of an open for writing is the system's denial of
// writing the file to this opener, rather than a passing failure.
bool denies_writing(int err) { return err == EACCES || err == EPERM || err == EROFS; }

}  // namespace

void failed_for_writing(Opening& o, int err) noexcept { o.write_failure = err; }

ReadOnlyRetry judge_read_only_retry(const Opening& o, int flags, bool reader, const char* file) {
    if ((flags & O_ACCMODE) != O_RDONLY) return ReadOnlyRetry::None;
    if (!o.database) {
        const auto& refusal = t_open.companion_refusal;
        const bool unreadable = refusal && refusal->file == file && refusal->fault == CompanionFault::Unreadable;
        return !reader && unreadable ? ReadOnlyRetry::OnlyToTell : ReadOnlyRetry::Reads;
    }
    if (o.write_failure == 0) return ReadOnlyRetry::None;
    if (denies_writing(o.write_failure)) return ReadOnlyRetry::Reads;
    t_open.database_refusal = DatabaseRefusal{DatabaseFault::WriteOpenFailed, {}, o.write_failure};
    errno = o.write_failure;
    return ReadOnlyRetry::Refused;
}

bool read_only_mount_shares_a_writable_index(const Opening& o, const struct stat& st, std::string_view name) {
    if (o.write_failure != EROFS || !open_through_another_directory(st, name)) return false;
    t_open.database_refusal = DatabaseRefusal{DatabaseFault::WriteOpenFailed, {}, EROFS};
    return true;
}

}  // namespace velmora::db
