// Finding the file a database path stands for: the checks that refuse a name
// or a file that can never be the database (or that a lost database left a
// log for), and the texts of the open's refusals; a missing file is made by
// new_database.hpp, the file behind ":memory:" by temporary_database.hpp. Not
// the pool, its connections or the migrations (pool.hpp, migrate.hpp).
#include "db/files/database_file.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "db/files/companions.hpp"
#include "db/files/judged_path.hpp"
#include "db/files/held_files.hpp"
#include "db/files/new_database.hpp"
#include "db/files/paths.hpp"
#include "db/files/temporary_database.hpp"

namespace velmora::db {

namespace {

constexpr std::string_view kMemoryPath = ":memory:";
// The longest suffix SQLite appends to a database's name for a file of its own.
constexpr std::string_view kLongestCompanion = "-journal";

// Why `path` (absolute) cannot name a database file that SQLite can open with
// its "-wal", "-shm" and "-journal": checked before anything is made, since a
// file made for a name SQLite then refuses would stay, and would fail every
// later open of it the same way.
std::optional<std::string> unusable_name(const std::string& path) {
    const std::string name = base_name(path);
    if (name.empty() || name == "." || name == "..") {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::string(std::strerror(EISDIR));
        return std::string("not a file name");
    }
    // The kernel resolves the directory here, and SQLite its own way, by the
    // name's text (a "missing/.." it simply drops): only a directory that
    // exists is one both take alike.
    const std::string directory = parent_directory(path);
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0) return std::string(std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return std::string(std::strerror(ENOTDIR));
    long name_max = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = NAME_MAX;
    const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    const std::size_t path_max = vfs != nullptr ? static_cast<std::size_t>(vfs->mxPathname) : 512;
    if (name.size() + kLongestCompanion.size() > static_cast<std::size_t>(name_max) ||
        path.size() + kLongestCompanion.size() > path_max) {
        return std::string(std::strerror(ENAMETOOLONG));
    }
    return std::nullopt;
}

struct PathCheck {
    std::optional<std::string> refusal;  // why the path can never be the database
    bool missing = false;                // nothing of that name exists yet
    bool empty = false;                  // a regular file with nothing in it
    bool staged = false;                 // it carries a staging file's hint (new_database.hpp)
};

// SQLite opens whatever it is given: the first read of a FIFO blocks for good
// and a device takes writes it cannot keep, so only a regular file (or a link
// to one) is handed to it. A missing file is left to be created.
PathCheck check_path(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {.missing = true};
        return {.refusal = std::string(std::strerror(errno))};
    }
    if (S_ISDIR(st.st_mode)) return {.refusal = std::string(std::strerror(EISDIR))};
    if (!S_ISREG(st.st_mode)) return {.refusal = std::string("not a regular file")};
    return {.empty = st.st_size == 0, .staged = (st.st_mode & kStagingHint) != 0};
}

// Whether the rollback journal open at `fd` may hold pages of a lost
// database that SQLite would write back into the file beside it. SQLite
// plays a journal back only once its magic number is on the disk (it writes
// zeros there until the records after the header are, and zeros the header
// again where it keeps the file at commit); played back, a journal first
// cuts the database to the size its header records, and restores no page
// past it: one recording 0 pages holds none. Beside a missing database,
// whose new file this open would make whole, such a journal would still cut
// it to nothing: there any journal SQLite plays back is one.
bool journal_may_hold_pages(int fd, bool database_missing) {
    unsigned char header[20];
    if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        // Shorter than a header: SQLite takes one whose first byte is set
        // for hot, and nothing here can tell what it held.
        unsigned char first = 0;
        return ::pread(fd, &first, 1, 0) == 1 && first != 0;
    }
    if (std::memcmp(header, kJournalMagic, sizeof kJournalMagic) != 0) return header[0] != 0;
    if (database_missing) return true;
    return header[16] != 0 || header[17] != 0 || header[18] != 0 || header[19] != 0;
}

// The suffix of the log of `path` ("-wal" or "-journal") that may hold a
// lost database's pages, beside a database that is missing (`missing`) or
// empty. SQLite would replay such a log into a new database (or, beside an
// empty file, drop it), so a new database is never made beside it, nor an
// empty one opened. A journal SQLite would never play back is no such log:
// it is what a first open killed before its first commit leaves beside an
// empty file, and SQLite drops it as it opens the database.
std::optional<std::string_view> leftover_log(const std::string& path, bool missing) {
    for (std::string_view suffix : {std::string_view("-wal"), std::string_view("-journal")}) {
        const std::string log = path + std::string(suffix);
        struct stat st {};
        if (::stat(log.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) continue;
        if (suffix == "-journal") {
            // A journal that cannot be read cannot be told: it may hold pages.
            const int fd = open_to_look(log, O_RDONLY);
            if (fd < 0) return suffix;
            const bool pages = journal_may_hold_pages(fd, missing);
            close_look(fd);
            if (!pages) continue;
        }
        return suffix;
    }
    return std::nullopt;
}

// Whether `path` is a symbolic link.
bool is_link(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Why a member of the group of the database file `path` may not open it:
// the file is private to its owner, as every database is made. Its owner
// shares it by giving the group access, and its next open gives the
// companions it keeps beside the database the same mode. Nothing for anybody
// else, whom the system's own reason serves.
std::optional<std::string> private_to_its_owner(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const uid_t me = ::geteuid();
    if (me == 0 || st.st_uid == me || (st.st_mode & 0040) != 0 || !opener_in_group(st.st_gid)) return std::nullopt;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return path + " is private to its owner, user " + std::to_string(st.st_uid) + " (mode " + mode +
           "): its owner shares it with group " + std::to_string(st.st_gid) +
           " by chmod g+rw and then opens it once, so that the companions kept beside it follow";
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

std::string database_refusal(const std::string& name, const DatabaseRefusal& refusal) {
    if (refusal.fault == DatabaseFault::Foreign) return refusal.reason;
    if (refusal.fault == DatabaseFault::Linked) {
        return name + " has more than one link, and a database used under two names keeps two logs: remove its other link";
    }
    if (refusal.fault == DatabaseFault::OpenAtFork) {
        return name +
               " was open in the process this one was forked from: open it where it was not open at the fork "
               "(fork before opening it, or start the process with spawn)";
    }
    return "not a regular file";
}

core::CommerceError leftover_log_error(const std::string& log, bool missing) {
    return unusable_file_error("leftover log " + log + (missing ? ": its database is missing" : ": its database is empty"));
}

// Why SQLite could not open `path`: the system's reason where it recorded
// one, its own text otherwise.
std::string open_failure_reason(const std::string& path, const SqliteFailure& failure) {
    int err = failure.system_errno();
    if (err == EACCES) {
        if (auto reason = private_to_its_owner(path)) return *reason;
    }
    if (err == ENOENT) {
        // A read-write open that fails is tried again read-only, and for a file
        // that does not exist that second try reports ENOENT even when the
        // obstacle is a directory that may not be written.
        const std::string dir = parent_directory(path);
        if (::access(dir.c_str(), F_OK) == 0 && ::access(dir.c_str(), W_OK | X_OK) != 0) err = errno;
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
        file.name = file.path;
        file.made.copied = copied;
        return file;
    }
    const auto path = absolute(name);
    if (!path) return std::unexpected(cannot_open_error(name, std::strerror(errno)));
    if (auto refusal = unusable_name(*path)) return std::unexpected(cannot_open_error(name, *refusal));
    if (auto refusal = unshielded_path(*path)) return std::unexpected(cannot_open_error(name, *refusal));
    // At most one making of the file, and one settling of what another
    // opener staged under its name (it may have been killed at any instant).
    // Whatever refuses the open once this open made the database removes it
    // again, told by its identity: a refused open leaves nothing of its own.
    bool made = false;
    auto refused = [&](core::CommerceError error) -> core::Result<DatabaseFile> {
        remove_made_database(*path, file.made);
        return std::unexpected(std::move(error));
    };
    for (;;) {
        PathCheck check = check_path(*path);
        if (check.refusal) return refused(cannot_open_error(name, *check.refusal));
        if (check.staged) {
            const Staged staged = settle_staged(*path, settings.staging_wait);
            if (staged == Staged::Removed && !made) continue;
            check = check_path(*path);
            if (check.refusal) return refused(cannot_open_error(name, *check.refusal));
        }
        if ((check.missing || check.empty) && leftover_log(*path, check.missing)) {
            // Another opener may have made the database meanwhile, and its
            // connection the log; an empty database whose log somebody holds
            // is being made by its migrations right now.
            check = check_path(*path);
            if (check.refusal) return refused(cannot_open_error(name, *check.refusal));
            if (check.missing || (check.empty && !held_by_anyone(*path))) {
                if (const auto log = leftover_log(*path, check.missing)) {
                    return refused(leftover_log_error(name + std::string(*log), check.missing));
                }
            }
        }
        if (!check.missing || made) break;
        // A link to nothing would have the new database made where it points,
        // which anybody who may write there chose (in a shared directory, a
        // directory of their own): it is refused, and nothing is made.
        // (The caller found nothing there, so a link there points at nothing.)
        if (is_link(*path)) return refused(cannot_open_error(name, "dangling symbolic link"));
        // What stands beside the name is judged by the first connection's
        // claim and by SQLite's opens; a refused first open removes the file
        // made here again (remove_made_database).
        file.made = create_from_image(*path, settings.unnamed_files, settings.staging_wait);
        made = true;
    }
    // A name that was free when the path was judged may have been taken by
    // a link since (anybody may make names in a shared sticky directory), and
    // the file made here then went nowhere; a name that exists there is
    // nobody else's to replace.
    // A name made here is judged again too: what the walk saw missing was
    // never judged as an entry.
    if (made || is_link(*path)) {
        if (auto refusal = unshielded_path(*path)) return refused(cannot_open_error(name, *refusal));
    }
    file.path = *path;
    file.name = std::move(name);
    return file;
}

}  // namespace velmora::db
