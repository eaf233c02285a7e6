// The database file an engine connection uses, judged on SQLite's
// descriptor; see database_open.hpp.
#include "db/files/database_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "db/files/judged_path.hpp"
#include "db/files/process_descriptors.hpp"
#include "db/files/read_only_retry.hpp"

namespace velmora::db {

namespace {

// The held file `file` names, where it is the database the connection on
// this thread is for.
std::optional<HeldFile> connections_database(const char* file) {
    const HeldDatabase* db = t_open.connection_for;
    std::optional<HeldFile> held = held_named(file);
    if (db == nullptr || !held || held->directory != db->directory || held->name != db->name) return std::nullopt;
    return held;
}

// Why the database file `st`, which SQLite uses for the connection on this
// thread under `held`, may not be used; nothing where it passes.
std::optional<DatabaseRefusal> fault_of(const Opening& o, const HeldFile& held, const struct stat& st,
                                        const char* file) {
    const HeldDatabase& db = *t_open.connection_for;
    if (!S_ISREG(st.st_mode)) return DatabaseRefusal{DatabaseFault::NotRegular, {}};
    if (inherited(st)) return DatabaseRefusal{DatabaseFault::OpenAtFork, {}};
    if (read_only_mount_shares_a_writable_index(o, st, file)) {
        return DatabaseRefusal{DatabaseFault::WriteOpenFailed, {}, EROFS};
    }
    const std::string shown = db.shown_name(db.name);
    struct stat dir {};
    if (::fstat(held.dir(), &dir) == 0) {
        if (auto reason = foreign_entry(shown, st, db.directory_shown, judged_directory(held.dir(), dir))) {
            return DatabaseRefusal{DatabaseFault::Foreign, std::move(*reason)};
        }
    }
    if (db.through_link && st.st_uid != db.through_link->owner) {
        return DatabaseRefusal{DatabaseFault::Foreign,
                               foreign_target_refusal(db.through_link->link, db.through_link->owner, shown)};
    }
    if (st.st_nlink > 1 && t_open.judged_one_name != FileKey{st.st_dev, st.st_ino}) {
        return DatabaseRefusal{DatabaseFault::Linked, {}, 0, st.st_nlink};
    }
    return std::nullopt;
}

// Whether the database file `st` passes for the connection on this thread,
// marked judged and accepted where it does; else the refusal left on the
// thread.
bool passes(Opening& o, const HeldFile& held, const struct stat& st, const char* file) {
    if (auto fault = fault_of(o, held, st, file)) {
        t_open.database_refusal = std::move(*fault);
        return false;
    }
    o.judged = true;
    t_open.accepted = FileKey{st.st_dev, st.st_ino};
    return true;
}

}  // namespace

int open_database(Opening& o, const char* file, int flags, int mode) {
    const std::optional<HeldFile> held = connections_database(file);
    if (!held) {
        errno = EACCES;
        return -1;
    }
    if (judge_read_only_retry(o, flags, true, file) == ReadOnlyRetry::Refused) return -1;
    core::OwnedFd fd(open_to_judge(*held, flags, mode));
    if (!fd) {
        const int err = errno;
        if (link_at_name(err)) {
            t_open.database_refusal = DatabaseRefusal{DatabaseFault::NotRegular, {}};
        } else {
            failed_to_open(o, flags, err);
        }
        errno = err;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        t_open.database_refusal = DatabaseRefusal{DatabaseFault::NotRegular, {}};
        return refuse(o, fd);
    }
    if (!passes(o, *held, st, file)) {
        const DatabaseRefusal& refusal = *t_open.database_refusal;
        return refuse(o, fd, refusal.fault == DatabaseFault::WriteOpenFailed ? refusal.error : EACCES);
    }
    o.fd = fd.get();
    return accept(fd, flags);
}

bool judge_kept_database(Opening& o, const char* file, const struct stat& st) {
    const std::optional<HeldFile> held = connections_database(file);
    return held && passes(o, *held, st, file);
}

}  // namespace velmora::db
