// Finding the file a database path stands for; see database_file.hpp.
#include "db/files/database_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>

#include "db/files/database_refusals.hpp"
#include "db/files/guarded_open.hpp"
#include "db/files/held_files.hpp"
#include "db/files/judged_path.hpp"
#include "db/files/logs_beside.hpp"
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

}  // namespace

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
        if ((check.missing || check.empty) && log_with_content(at, check.missing)) {
            // Another opener may have made the database meanwhile, and its
            // connection the log; an empty database whose log somebody holds
            // is being made by its migrations right now.
            check = check_path(at);
            if (check.refusal) return refused(cannot_open_error(name, *check.refusal));
            if (check.missing || (check.empty && !held_by_anyone(at))) {
                if (const auto log = log_with_content(at, check.missing)) {
                    return refused(leftover_log_error(db, *log, check.missing));
                }
            }
        }
        // Foreseen here, before anything is made beside the name; judged
        // again on the descriptor SQLite uses.
        if (check.names > 1) {
            return refused(cannot_open_error(name, database_refusal(db, {DatabaseFault::Linked, {}, 0, check.names})));
        }
        // SQLite would report a file it could not open as missing, whatever
        // kept the engine from making it: the making's own answer is the
        // reason.
        if (check.missing && made && file.made.error != 0) {
            return refused(cannot_open_error(name, std::strerror(file.made.error)));
        }
        if (!check.missing || made) break;
        // What stands beside the name is judged by the first connection's
        // claim and by SQLite's opens (the database itself again on SQLite's
        // descriptor, by the walk's rules for entries); a refused first open
        // removes the file made here again (remove_made_database).
        file.made = create_from_image(at, settings.unnamed_files, settings.staging_wait);
        made = true;
        if (file.made.acl_kept != 0) return refused(cannot_open_error(name, kept_acl_text(db, file.made.acl_kept)));
    }
    file.path = *path;
    file.sqlite_name = db.sqlite_name();
    file.name = std::move(name);
    return file;
}

}  // namespace velmora::db
