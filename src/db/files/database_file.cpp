// Finding the file a database path stands for, and the texts of the open's
// refusals; see database_file.hpp.
#include "db/files/database_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>

#include "db/files/companions.hpp"
#include "db/files/judged_path.hpp"
#include "db/files/guarded_open.hpp"
#include "db/files/held_files.hpp"
#include "db/files/new_database.hpp"
#include "db/files/paths.hpp"
#include "db/files/sqlite_format.hpp"
#include "db/files/temporary_database.hpp"

namespace velmora::db {

namespace {

constexpr std::string_view kMemoryPath = ":memory:";
// The longest suffix SQLite appends to a database's name for a file of its own.
constexpr std::string_view kLongestCompanion = kJournalSuffix;

// Why `path` (absolute) cannot name a database file by its text alone: a name
// that ends in "/" (or "." or "..") names no file. Checked before anything is
// made. No length of the whole path is refused: the walk looks each name up
// on its own, and SQLite is given only the short name of a held directory's
// file (held_directory.hpp).
std::optional<std::string> unusable_text(const std::string& path) {
    const std::string name = base_name(path);
    if (name.empty() || name == "." || name == "..") {
        // Only the wording: the name is refused either way.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::string(std::strerror(EISDIR));
        return std::string("not a file name");
    }
    return std::nullopt;
}

// Why the database's name `name` in the directory held at `dir` cannot have
// its "-journal" there: a file made for a name whose companion SQLite then
// cannot make would stay, and fail every later open of it the same way.
std::optional<std::string> unusable_name(int dir, const std::string& name) {
    long name_max = ::fpathconf(dir, _PC_NAME_MAX);
    if (name_max <= 0) name_max = NAME_MAX;
    if (name.size() + kLongestCompanion.size() > static_cast<std::size_t>(name_max)) {
        return std::string(std::strerror(ENAMETOOLONG));
    }
    return std::nullopt;
}

struct PathCheck {
    std::optional<std::string> refusal;  // why the path can never be the database
    bool missing = false;                // nothing of that name exists yet
    bool empty = false;                  // a regular file with nothing in it
    bool staged = false;                 // it carries a staging file's hint (new_database.hpp)
    nlink_t names = 0;                   // its names (hard links)
};

// SQLite opens whatever it is given: the first read of a FIFO blocks for good
// and a device takes writes it cannot keep, so only a regular file is handed
// to it. A missing file is left to be created. The walk resolved every link
// on the way, so one at the name now came after it: it is no file of the
// database's.
PathCheck check_path(const NameIn& path) {
    struct stat st {};
    if (::fstatat(path.dir, path.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {.missing = true};
        return {.refusal = std::string(std::strerror(errno))};
    }
    if (S_ISDIR(st.st_mode)) return {.refusal = std::string(std::strerror(EISDIR))};
    if (!S_ISREG(st.st_mode)) return {.refusal = std::string("not a regular file")};
    return {.empty = st.st_size == 0, .staged = (st.st_mode & kStagingHint) != 0, .names = st.st_nlink};
}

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

// The suffix ("-wal" or "-journal") of a log beside `base` that may hold a
// lost database's pages, where the database is missing (`missing`) or empty.
// SQLite would replay such a log into a new database, or drop it beside an
// empty file, so the open is refused. Beside a missing database every log
// with content counts: no open of the engine's leaves a log where it made no
// database. Beside an empty file, a journal SQLite would never play back does
// not count: a first open killed before its first commit leaves one, and
// SQLite drops it (guarded_open.hpp removes only what it proves SQLite's).
// Looked for where SQLite looks: beside the name, every link resolved.
std::optional<std::string_view> leftover_log(const NameIn& base, bool missing) {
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
    const bool own_log = leftover_log(db.in(), false).has_value();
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

core::Result<DatabaseFile> find_database_file(std::string name, const FileSettings& settings) {
    // The C API reads the path up to its first NUL: "shop.db\0x" would open "shop.db".
    if (name.find('\0') != std::string::npos) return std::unexpected(unusable_file_error("embedded null byte"));
    DatabaseFile file;
    if (name.empty() || name == kMemoryPath) {
        // An empty path would give every connection a private database of its
        // own; it is a private database shared by the pool, like ":memory:".
        // It is made from the image as a new file is, its seeded values
        // renewed before its bytes are written. Where no database can be made
        // from the image the file stays empty: the migrations then run on it
        // and report what fails.
        bool copied = false;
        auto created = TempDatabaseFile::create(true, copied);
        if (!created) return std::unexpected(core::CommerceError::database(std::move(created.error())));
        file.temporary = std::move(*created);
        file.path = file.temporary->path();
        file.held = file.temporary->held();
        file.sqlite_name = file.held.sqlite_name();
        file.name = file.path;
        file.made.copied = copied;
        return file;
    }
    const auto path = absolute(name);
    if (!path) return std::unexpected(cannot_open_error(name, std::strerror(errno)));
    if (auto refusal = unusable_text(*path)) return std::unexpected(cannot_open_error(name, *refusal));
    auto judged = judge_path(*path);
    if (!judged) return std::unexpected(cannot_open_error(name, judged.error()));
    file.held = std::move(*judged);
    const HeldDatabase& db = file.held;
    if (auto refusal = unusable_name(db.dir(), db.name)) return std::unexpected(cannot_open_error(name, *refusal));
    const NameIn at{db.dir(), db.name};
    // At most one making of the file, and one settling of what another
    // opener staged under its name (it may have been killed at any instant).
    // Whatever refuses the open once this open made the database removes it
    // again, told by its identity: a refused open leaves nothing of its own.
    bool made = false;
    auto refused = [&](core::CommerceError error) -> core::Result<DatabaseFile> {
        remove_made_database(at, file.made);
        return std::unexpected(std::move(error));
    };
    for (;;) {
        PathCheck check = check_path(at);
        if (check.refusal) return refused(cannot_open_error(name, *check.refusal));
        if (check.staged) {
            const Staged staged = settle_staged(at, settings.staging_wait);
            if (staged == Staged::Removed && !made) continue;
            check = check_path(at);
            if (check.refusal) return refused(cannot_open_error(name, *check.refusal));
        }
        if ((check.missing || check.empty) && leftover_log(at, check.missing)) {
            // Another opener may have made the database meanwhile, and its
            // connection the log; an empty database whose log somebody holds
            // is being made by its migrations right now.
            check = check_path(at);
            if (check.refusal) return refused(cannot_open_error(name, *check.refusal));
            if (check.missing || (check.empty && !held_by_anyone(at))) {
                if (const auto log = leftover_log(at, check.missing)) {
                    return refused(leftover_log_error(db.shown_companion(*log), check.missing));
                }
            }
        }
        // Foreseen here, before anything is made beside the name; judged
        // again on the descriptor SQLite uses.
        if (check.names > 1) {
            return refused(cannot_open_error(name, database_refusal(db, {DatabaseFault::Linked, {}, 0, check.names})));
        }
        if (!check.missing || made) break;
        // What stands beside the name is judged by the first connection's
        // claim and by SQLite's opens (the database itself again on SQLite's
        // descriptor, by the walk's rules for entries); a refused first open
        // removes the file made here again (remove_made_database).
        file.made = create_from_image(at, settings.unnamed_files, settings.staging_wait);
        made = true;
    }
    file.path = *path;
    file.sqlite_name = db.sqlite_name();
    file.name = std::move(name);
    return file;
}

}  // namespace velmora::db
