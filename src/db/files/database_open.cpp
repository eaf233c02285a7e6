// The database file an engine connection opens, judged on SQLite's
// descriptor; see database_open.hpp.
#include "db/files/database_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "db/files/database_name.hpp"
#include "db/files/judged_path.hpp"
#include "db/files/process_descriptors.hpp"
#include "db/files/read_only_retry.hpp"

namespace velmora::db {

namespace {

int refuse_as(DatabaseFault fault, core::OwnedFd& fd, std::string reason = {}) {
    t_open.database_refusal = DatabaseRefusal{fault, std::move(reason)};
    return refuse(fd);
}

}  // namespace

int open_database(Opening& o, const char* file, int flags, int mode) {
    const HeldDatabase* db = t_open.connection_for;
    const std::optional<HeldFile> held = held_named(file);
    if (db == nullptr || !held || held->directory != db->directory || held->name != db->name) {
        errno = EACCES;
        return -1;
    }
    if (judge_read_only_retry(o, flags, true, file) == ReadOnlyRetry::Refused) return -1;
    core::OwnedFd fd(beyond_standard_streams(open_held(*held, flags | O_NONBLOCK | O_NOFOLLOW, mode)));
    if (!fd) {
        const int err = errno;
        if (err == ELOOP) {
            t_open.database_refusal = DatabaseRefusal{DatabaseFault::NotRegular, {}};
        } else if ((flags & O_ACCMODE) == O_RDWR) {
            failed_for_writing(o, err);
        }
        errno = err;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse_as(DatabaseFault::NotRegular, fd);
    if (inherited(st)) return refuse_as(DatabaseFault::OpenAtFork, fd);
    if (read_only_mount_shares_a_writable_index(o, st, file)) return refuse(fd, EROFS);
    const std::string shown = db->shown_name(db->name);
    struct stat dir {};
    const bool dir_known = ::fstat(held->dir(), &dir) == 0;
    if (dir_known) {
        if (auto reason = foreign_entry(shown, st, db->directory_shown, dir)) {
            return refuse_as(DatabaseFault::Foreign, fd, std::move(*reason));
        }
    }
    // Reached through another user's link: that user's own database alone.
    if (db->through_link && st.st_uid != db->through_link->owner) {
        return refuse_as(DatabaseFault::Foreign, fd,
                         foreign_target_refusal(db->through_link->link, db->through_link->owner, shown));
    }
    switch (judge_database_name(fd.get(), st, dir_known ? &dir : nullptr, held->name)) {
        case NameHeld::Held: break;
        case NameHeld::Linked: return refuse_as(DatabaseFault::Linked, fd);
        case NameHeld::OtherName: return refuse_as(DatabaseFault::OtherName, fd);
        case NameHeld::Failed: {
            // A lock of the engine's that could not be had fails the open as
            // a failed open for writing does: SQLite's read-only retry then
            // meets that errno.
            const int err = errno;
            if ((flags & O_ACCMODE) == O_RDWR) failed_for_writing(o, err);
            return refuse(fd, err);
        }
    }
    o.fd = fd.get();
    return accept(fd, flags);
}

}  // namespace velmora::db
