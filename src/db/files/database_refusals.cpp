// The texts of an open's refusals of a database file; see
// database_refusals.hpp.
#include "db/files/database_refusals.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/files/companions.hpp"
#include "db/files/database_holders.hpp"
#include "db/files/file_access.hpp"
#include "db/files/holders_text.hpp"
#include "db/files/judged_path.hpp"
#include "db/files/keep_work.hpp"
#include "db/files/shell_words.hpp"
#include "db/files/two_names_text.hpp"

namespace velmora::db {

namespace {

// Whom the ACL `access` shares its file with by name, as a refusal lists them:
// each user and group it names whose entry lets it read, "user <uid>" and
// "group <gid>" in the ACL's order, then "alone"; "nobody but its owner" where
// none may. Nothing where the ACL names nobody.
std::optional<std::string> named_sharers(const FileAccess& access) {
    const std::vector<uid_t> users = access.named_users();
    const std::vector<gid_t> groups = access.named_groups();
    if (users.empty() && groups.empty()) return std::nullopt;
    std::vector<std::string> parties;
    for (const uid_t user : users) {
        if ((*access.named_user(user) & kReadAccess) != 0) parties.push_back("user " + std::to_string(user));
    }
    for (const gid_t group : groups) {
        if ((*access.named_group(group) & kReadAccess) != 0) parties.push_back("group " + std::to_string(group));
    }
    if (parties.empty()) return std::string("nobody but its owner");
    return listed(parties) + " alone";
}

// Why a user who is not its owner may not open the database file `db`, where
// the file's group keeps it out and the user shares the database's directory
// by a group: the file is private to its owner, as every database is made, or
// of a group the user is not in (in a group directory without the setgid
// bit, a file takes its maker's own group). Its owner shares it by giving the
// group access, and its next open gives the companions it keeps beside the
// database the same access; the directory's setgid bit shares only the
// databases made after it. Where the file has an ACL, the group's access is
// its owning-group entry's and chmod would change the mask alone, so the
// command changes that entry; a user the ACL names gets its own entry
// whatever the group's. Where the ACL names users or groups, the owner shared
// the file with them alone: the text names them and gives no command, each of
// which would open it to a whole group (and a recomputed mask to every entry
// again). Nothing for anybody else, whom the system's own reason serves.
std::optional<std::string> kept_from_the_group(const HeldDatabase& db) {
    struct stat st {};
    if (::fstatat(db.dir(), db.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    const uid_t me = ::geteuid();
    if (me == 0 || opener_is(st.st_uid)) return std::nullopt;
    // Read on a refused open alone: an open that works reads nothing here.
    const FileAccess access = read_access(db.dir(), st, db.name);
    // Without its ACL's bytes neither command can be told to be the one that
    // helps: chmod would open a mask over entries nobody can see.
    if (access.acl_unknown() || access.named_user(me)) return std::nullopt;
    const bool acl = access.has_acl();
    const std::optional<std::string> sharers = named_sharers(access);
    const std::string share = (acl ? "setfacl -m g::rw " : "chmod g+rw ") + shell_word(db.shown);
    if (opener_in_group(st.st_gid)) {
        if ((access.access({PartyKind::OwningGroup}) & kReadAccess) != 0) return std::nullopt;
        const std::string kept =
            acl ? " belongs to user " + std::to_string(st.st_uid) + ", and its ACL keeps its group " +
                      std::to_string(st.st_gid) + " from reading it (mode " + mode_text(st.st_mode) +
                      ", whose group bits are the ACL's mask)"
                : " is private to its owner, user " + std::to_string(st.st_uid) + " (mode " + mode_text(st.st_mode) + ")";
        if (sharers) return db.shown + kept + ": it shares it with " + *sharers;
        return db.shown + kept + ": its owner shares it with group " + std::to_string(st.st_gid) + " by " +
               set_apart(share) + " and then opens it once, so that the companions kept beside it follow";
    }
    struct stat dir {};
    if (::fstat(db.dir(), &dir) != 0) return std::nullopt;
    const FileAccess dir_access = judged_directory(db.dir(), dir).access;
    if (dir_access.unproven(kWriteAccess) || (dir_access.access({PartyKind::OwningGroup}) & kWriteAccess) == 0 ||
        !opener_in_group(dir.st_gid)) {
        return std::nullopt;
    }
    const std::string group = std::to_string(st.st_gid);
    const std::string shared = std::to_string(dir.st_gid);
    std::string text = db.shown + " belongs to user " + std::to_string(st.st_uid) + " and group " + group + " (mode " +
                       mode_text(st.st_mode) + (acl ? ", whose group bits are its ACL's mask" : "") +
                       "), and this user is not in group " + group;
    if (sharers) return text + ": its ACL shares it with " + *sharers;
    text += ": its owner shares it by " + set_apart("chgrp " + shared + " " + shell_word(db.shown) + " && " + share) +
            " and then opens it once";
    // The setgid bit changes only what is made after it: offered beside the
    // chgrp that shares this file, and only where the directory lacks it.
    if ((dir.st_mode & S_ISGID) == 0) {
        text += "; the setgid bit on " + db.directory_shown + ", which its owner gives it by " +
                set_apart("chmod g+s " + shell_word(db.directory_shown)) +
                ", makes the databases made in it later take group " + shared;
    }
    return text;
}

// Why the database file of `db` may not be opened while a live run of the
// keep command is at work on it, beside its name or any other there; nothing
// where none is.
std::optional<std::string> keep_at_work_text(const HeldDatabase& db) {
    struct stat st {};
    if (::fstatat(db.dir(), db.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !WorkDirectory::at_work(db.dir(), db.name, st)) {
        return std::nullopt;
    }
    return "a run of velmora_files keep is at work on " + db.shown + ": open it again once that run has ended";
}

}  // namespace

core::CommerceError unusable_file_error(std::string text) {
    return core::CommerceError::database(core::DbError::unusable_file(std::move(text)));
}

core::CommerceError not_ours_error(const HeldDatabase& db) {
    return unusable_file_error("not a velmora database: " + db.shown);
}

std::string cannot_open_text(const std::string& path, std::string_view reason) {
    // The name is prose around a refusal's commands: a backquote in it must
    // not open a span of its own.
    std::string text = "unable to open database file ";
    text.append(prose_name(path));
    text.append(": ");
    text.append(reason);
    return text;
}

core::CommerceError cannot_open_error(const std::string& path, std::string_view reason) {
    return unusable_file_error(cannot_open_text(path, reason));
}

std::string kept_acl_text(const HeldDatabase& db, int error) {
    return "a new database file in " + db.directory_shown +
           " may carry entries of that directory's default ACL, and the system refused to remove them (" +
           std::strerror(error) + "): no database is made that is not private to its owner";
}

std::string database_refusal(const HeldDatabase& db, const DatabaseRefusal& refusal) {
    if (refusal.fault == DatabaseFault::Foreign) return refusal.reason;
    // A file of several names, or one a lease refused at once: a run of keep
    // at work on it is what the user meets, and the looks of the text of two
    // names would break that run's lease.
    if (refusal.fault == DatabaseFault::Linked ||
        (refusal.fault == DatabaseFault::WriteOpenFailed && refusal.error == EWOULDBLOCK)) {
        if (auto at_work = keep_at_work_text(db)) return *at_work;
    }
    if (refusal.fault == DatabaseFault::Linked) return two_names_text(db, refusal.names);
    if (refusal.fault == DatabaseFault::WriteOpenFailed) return std::strerror(refusal.error);
    if (refusal.fault == DatabaseFault::Replaced) return "replaced by another file while this open looked at it: open again";
    if (refusal.fault == DatabaseFault::OpenAtFork) {
        return db.shown +
               " was open in the process this one was forked from: open it where it was not open at the fork "
               "(fork before opening it, or start the process with spawn)";
    }
    return "not a regular file";
}

core::CommerceError leftover_log_error(const HeldDatabase& db, std::string_view suffix, bool missing) {
    const std::string log = db.shown_companion(suffix);
    // SQLite plays a log back over whatever file lies at its database's
    // name, and nothing in a log ties it to one file, so no open can tell
    // the file that stood beside it from another copy: over the very file
    // the database opens with every row; over an older copy it opens without
    // a word and may fail its integrity check; over the file written to
    // elsewhere meanwhile it may drop what was written there. The text says
    // which file alone goes back.
    const std::string very_file = "the very file that stood beside this log, unchanged since it was moved away";
    return unusable_file_error(
        "leftover log " + log +
        (missing ? ": its database is missing: put back as " + db.shown + " " + very_file + ", and open it"
                 : ": its database is empty: put " + very_file + ", in place of the empty " + db.shown +
                       " and open it") +
        ", or move the log away where its rows are not wanted; SQLite plays the log over whatever file lies there, so "
        "any other copy (an older backup, the file written to since it was moved away) goes there only once the log "
        "is moved away, its rows then lost");
}

std::optional<std::string> held_exclusive_refusal(const HeldDatabase& db, const ExclusiveWaits& waits) {
    const Holders exclusive = confirmed_exclusive_mode_holders(db.in(), waits).named;
    if (!exclusive.any()) return std::nullopt;
    return held_exclusive_text(exclusive, db.shown) + ": open it again once it has closed it";
}

std::string open_failure_reason(const HeldDatabase& db, const SqliteFailure& failure) {
    int err = failure.system_errno();
    if (err == EACCES) {
        if (auto reason = kept_from_the_group(db)) return *reason;
    }
    if (err == ENOENT) {
        // A read-write open that fails is tried again read-only, and for a file
        // that does not exist that second try reports ENOENT, whatever kept
        // the file from being made. The reason is the kernel's: a read-only
        // file system, or what the open for writing met. Never faccessat's,
        // which a sandbox's filter may answer with EPERM.
        struct statvfs fs {};
        if (::fstatvfs(db.dir(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) {
            err = EROFS;
        } else if (const int unmade = take_unmade_because(); unmade != 0) {
            err = unmade;
        }
    }
    return err != 0 ? std::string(std::strerror(err)) : failure.text();
}

}  // namespace velmora::db
