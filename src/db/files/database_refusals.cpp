// The texts of an open's refusals of a database file; see
// database_refusals.hpp.
#include "db/files/database_refusals.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "db/files/companions.hpp"
#include "db/files/judged_path.hpp"
#include "db/files/logs_beside.hpp"
#include "db/files/paths.hpp"

namespace velmora::db {

namespace {

// Why a user who is not its owner may not open the database file `db`, where
// the file's group keeps it out and the user shares the database's directory
// by a group: the file is private to its owner, as every database is made, or
// of a group the user is not in (in a group directory without the setgid
// bit, a file takes its maker's own group). Its owner shares it by giving the
// group access, and its next open gives the companions it keeps beside the
// database the same mode; the directory's setgid bit shares only the
// databases made after it. Nothing for anybody else, whom the system's own
// reason serves.
std::optional<std::string> kept_from_the_group(const HeldDatabase& db) {
    struct stat st {};
    if (::fstatat(db.dir(), db.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    const uid_t me = ::geteuid();
    if (me == 0 || st.st_uid == me) return std::nullopt;
    if (opener_in_group(st.st_gid)) {
        if ((st.st_mode & 0040) != 0) return std::nullopt;
        return db.shown + " is private to its owner, user " + std::to_string(st.st_uid) + " (mode " + mode_text(st.st_mode) +
               "): its owner shares it with group " + std::to_string(st.st_gid) +
               " by chmod g+rw and then opens it once, so that the companions kept beside it follow";
    }
    struct stat dir {};
    if (::fstat(db.dir(), &dir) != 0 || (dir.st_mode & 0020) == 0 || !opener_in_group(dir.st_gid)) return std::nullopt;
    const std::string group = std::to_string(st.st_gid);
    const std::string shared = std::to_string(dir.st_gid);
    std::string text = db.shown + " belongs to user " + std::to_string(st.st_uid) + " and group " + group + " (mode " +
                       mode_text(st.st_mode) + "), and this user is not in group " + group +
                       ": its owner shares it by chgrp " + shared + " " + db.shown + " and chmod g+rw and then opens it once";
    // The setgid bit changes only what is made after it: offered beside the
    // chgrp that shares this file, and only where the directory lacks it.
    if ((dir.st_mode & S_ISGID) == 0) {
        text += "; the setgid bit on " + db.directory_shown + " makes the databases made in it later take group " + shared;
    }
    return text;
}

// The top of the file system the database lies on: the highest directory on
// its path that lies on the same device. Every name of a file lies on one
// file system, so a search from there finds them all. Only for a text: a
// directory that cannot be looked at ends the climb.
std::string file_system_top(const HeldDatabase& db) {
    struct stat here {};
    if (::fstat(db.dir(), &here) != 0) return "/";
    std::string top = db.directory_shown;
    while (top != "/") {
        const std::string parent = parent_directory(top);
        struct stat st {};
        if (::stat(parent.c_str(), &st) != 0 || st.st_dev != here.st_dev) break;
        top = parent;
    }
    return top;
}

// Why a database file of `names` names is refused, and which name to keep.
// The rows a killed program committed are in the log beside the name it
// wrote under, so that name is the one to keep: removing it would leave its
// log beside nothing, and the rows with it. Where this name has such a log,
// the text says so; else the user finds the one that has (no name but this
// one can be known here). A copy is made only once the other names are
// gone: cp and sqlite3's .backup both refuse or write into the same file
// while it is another name of it. cp copies the file alone, so it is whole
// only once no log beside it holds rows.
std::string more_than_one_name(const HeldDatabase& db, nlink_t names) {
    const bool two = names == 2;
    const bool own_log = log_with_content(db.in(), false).has_value();
    const std::string kept = own_log ? db.shown : std::string("<kept>");
    std::string text = db.shown + " has " + std::to_string(names) +
                       " names (hard links), and each name of a database keeps a log of its own, so rows written "
                       "under one are lost under the ";
    text += two ? "other: " : "others: ";
    text += own_log ? "keep this name, which has a log beside it"
                    : std::string("keep the name that has a log (-wal or -journal) beside it, or ") +
                          (two ? "either where neither has" : "any where none has");
    text += two ? ", and remove the other" : ", and remove the others";
    text += " (find " + file_system_top(db) + " -xdev -samefile " + db.shown + (two ? " lists both); " : " lists them all); ");
    text += two ? "for a copy under the other name, remove it first, then copy the name kept to it: "
                : "for copies under the other names, remove them first, then copy the name kept to each: ";
    text += "sqlite3 " + kept + " \".backup <other>\" at any time, or cp " + kept +
            " <other> while nothing has the database open and no log with content lies beside it (the last close "
            "empties it)";
    return text;
}

}  // namespace

core::CommerceError unusable_file_error(std::string text) {
    return core::CommerceError::database(core::DbError::unusable_file(std::move(text)));
}

std::string cannot_open_text(const std::string& path, std::string_view reason) {
    std::string text = "unable to open database file ";
    text.append(path);
    text.append(": ");
    text.append(reason);
    return text;
}

core::CommerceError cannot_open_error(const std::string& path, std::string_view reason) {
    return unusable_file_error(cannot_open_text(path, reason));
}

std::string database_refusal(const HeldDatabase& db, const DatabaseRefusal& refusal) {
    if (refusal.fault == DatabaseFault::Foreign) return refusal.reason;
    if (refusal.fault == DatabaseFault::Linked) return more_than_one_name(db, refusal.names);
    if (refusal.fault == DatabaseFault::WriteOpenFailed) return std::strerror(refusal.error);
    if (refusal.fault == DatabaseFault::OpenAtFork) {
        return db.shown +
               " was open in the process this one was forked from: open it where it was not open at the fork "
               "(fork before opening it, or start the process with spawn)";
    }
    return "not a regular file";
}

core::CommerceError leftover_log_error(const std::string& log, bool missing) {
    return unusable_file_error("leftover log " + log + (missing ? ": its database is missing" : ": its database is empty"));
}

std::string open_failure_reason(const HeldDatabase& db, const SqliteFailure& failure) {
    int err = failure.system_errno();
    if (err == EACCES) {
        if (auto reason = kept_from_the_group(db)) return *reason;
    }
    if (err == ENOENT) {
        // A read-write open that fails is tried again read-only, and for a file
        // that does not exist that second try reports ENOENT even when the
        // obstacle is a directory that may not be written.
        if (::faccessat(db.dir(), ".", W_OK | X_OK, 0) != 0) err = errno;
    }
    return err != 0 ? std::string(std::strerror(err)) : failure.text();
}

}  // namespace velmora::db
