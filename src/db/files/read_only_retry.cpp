// Whether SQLite's read-only retry of an engine file may go on; see
// read_only_retry.hpp.
#include "db/files/read_only_retry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "db/files/engine_connections.hpp"
#include "db/files/held_files.hpp"
#include "db/files/judged_open.hpp"

namespace velmora::db {

namespace {

// Whether the error `err` of an open for writing is the system's denial of
// writing the file to this opener, rather than a passing failure.
bool denies_writing(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// The open fails with `err`, kept for the failure SQLite reports next, unless
// the file met a refusal of its own already. A file replaced while the open
// judged it is told so: another open meets the file now there.
void refuse_with(const Opening& o, int err, const char* file) {
    const bool replaced = err == kReplacedMeanwhile;
    if (o.database) {
        if (!t_open.database_refusal) {
            t_open.database_refusal =
                DatabaseRefusal{replaced ? DatabaseFault::Replaced : DatabaseFault::WriteOpenFailed, {}, err};
        }
    } else if (!t_open.companion_refusal || t_open.companion_refusal->file != file) {
        t_open.companion_refusal =
            CompanionRefusal{file, replaced ? CompanionFault::Replaced : CompanionFault::WriteOpenFailed, 0, err};
    }
    errno = err;
}

}  // namespace

void failed_to_open(Opening& o, int flags, int err) noexcept {
    if ((flags & O_ACCMODE) == O_RDWR) {
        o.write_failure = err;
    } else if (err == ENOENT && o.write_failure != 0) {
        t_open.unmade_because = o.write_failure;
    }
}

ReadOnlyRetry judge_read_only_retry(const Opening& o, int flags, bool read_only, const char* file) {
    if ((flags & O_ACCMODE) != O_RDONLY) return ReadOnlyRetry::None;
    // What the refused descriptor showed stands: the same name may reach
    // another file by now, which is no answer to the open for writing.
    if (o.refused) {
        refuse_with(o, EACCES, file);
        return ReadOnlyRetry::Refused;
    }
    if (o.write_failure == 0) return ReadOnlyRetry::None;
    const int err = o.write_failure;
    if (o.database ? denies_writing(err) : read_only) return ReadOnlyRetry::Reads;
    // A companion this user may not write beside a database it may: the
    // refusal says which, and what gives the file the database file's mode.
    if (!o.database && err == EACCES) return ReadOnlyRetry::OnlyToTell;
    refuse_with(o, err, file);
    return ReadOnlyRetry::Refused;
}

bool read_only_mount_shares_a_writable_index(const Opening& o, const struct stat& st, std::string_view name) {
    return o.write_failure == EROFS && open_through_another_directory(st, name);
}

bool reads_from_the_start(const HeldDatabase& db) {
    const int err = refused_for_writing(db.in());
    return err == EACCES || err == EPERM;
}

bool opened_by_a_reader(const struct stat& st, bool read_only) {
    return read_only && ::geteuid() != 0 && st.st_uid != ::geteuid();
}

}  // namespace velmora::db
