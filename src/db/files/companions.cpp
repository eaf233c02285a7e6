// Which companions of a database an open may use, and making the missing
// ones; see companions.hpp.
#include "db/files/companions.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "db/files/fork_guard.hpp"
#include "db/files/held_files.hpp"
#include "db/files/paths.hpp"

namespace velmora::db {

namespace {

constexpr std::string_view kLog = "-wal";
constexpr std::string_view kShared = "-shm";
constexpr std::string_view kJournal = "-journal";
constexpr std::string_view kCompanions[] = {kLog, kShared, kJournal};
// SQLite's lock bytes of a database file: its pending byte at 1 GiB, the
// reserved byte after it, and the 510 shared bytes after that.
constexpr off_t kSqliteLockBytes = 0x40000000;
constexpr off_t kSqliteLockLength = 512;

// One claim at a time in this process, so that no claim makes a companion
// while another looks at the same names.
std::mutex g_claim_mutex;
[[maybe_unused]] const bool g_claim_mutex_held = (hold_across_fork(ForkHeldLock::Companions, g_claim_mutex), true);

// Where SQLite looks for the companions of `path`: it appends the suffix to
// the name with every link resolved, so a database reached through a link
// has its companions beside the file linked to. `path` itself when it
// cannot be resolved (SQLite then fails the same way).
std::string companion_base(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    // Not made yet: its directory resolved, its own name as it is.
    if (::realpath(parent_directory(path).c_str(), resolved) != nullptr) {
        return in_directory(resolved, base_name(path));
    }
    return path;
}

// How a refusal names a companion: as the caller named the database, unless
// the companion lies elsewhere (the database is reached through a link).
std::string shown_name(const std::string& base, const std::string& path, const std::string& name,
                       std::string_view suffix) {
    return (base == path ? name : base) + std::string(suffix);
}

// The database file and the directory its companions lie in, as an open
// sees them.
struct Beside {
    struct stat database {};
    struct stat directory {};
    bool directory_known = false;
};

Beside beside(const struct stat& database, const std::string& base) {
    Beside b{.database = database};
    b.directory_known = ::stat(parent_directory(base).c_str(), &b.directory) == 0;
    return b;
}

// Whether somebody who may not write the database file may create names in
// its companions' directory: everybody, a group the database file does not
// let write, or a user other than the database file's owner and root. One
// that cannot be looked at is taken to be so.
bool others_may_create(const Beside& b) {
    const mode_t d = b.database.st_mode;
    if ((d & 0002) != 0) return false;
    if (!b.directory_known) return true;
    const struct stat& dir = b.directory;
    if ((dir.st_mode & 0002) != 0) return true;
    if ((dir.st_mode & 0020) != 0 && !(dir.st_gid == b.database.st_gid && (d & 0020) != 0)) return true;
    return dir.st_uid != b.database.st_uid && dir.st_uid != 0;
}

// Whether `uid` is a member of the group `gid`, as the system's user database
// has it (its primary group or a supplementary one).
bool member_of(uid_t uid, gid_t gid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
    if (found == nullptr) return false;
    if (entry.pw_gid == gid) return true;
    std::vector<gid_t> groups(64);
    for (;;) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            break;
        }
        groups.resize(static_cast<std::size_t>(count) > groups.size() ? static_cast<std::size_t>(count)
                                                                      : groups.size() * 2);
    }
    for (gid_t g : groups) {
        if (g == gid) return true;
    }
    return false;
}

// Whether the companion `companion` grants anybody access that the database
// file `database` does not.
bool grants_more(const struct stat& companion, const struct stat& database) {
    const mode_t c = companion.st_mode & 0777;
    const mode_t d = database.st_mode & 0777;
    if ((c & 0700 & ~d) != 0 || (c & 0007 & ~d) != 0) return true;
    const mode_t group = c & 0070;
    if (group == 0) return false;
    // The companion's group gets what the database file grants its own
    // group, or, for any other group, what it grants everybody.
    if (companion.st_gid == database.st_gid) return (group & ~d) != 0;
    return ((group >> 3) & ~(d & 0007)) != 0;
}

// Whether the companion's group being the database file's tells that its
// owner is a member: only a member can give a file that group, unless the
// directory gives it to every new file and lets everybody create one.
bool group_shows_member(const struct stat& companion, const Beside& b) {
    if (companion.st_gid != b.database.st_gid) return false;
    if (!b.directory_known) return false;
    const struct stat& dir = b.directory;
    return !((dir.st_mode & S_ISGID) != 0 && dir.st_gid == b.database.st_gid && (dir.st_mode & 0002) != 0);
}

// Whether the owner of `companion` may write the database file anyway.
bool owner_may_write(const struct stat& companion, const Beside& b) {
    const struct stat& database = b.database;
    const uid_t owner = companion.st_uid;
    if (owner == ::geteuid() || owner == database.st_uid || owner == 0 || (database.st_mode & 0002) != 0) return true;
    if ((database.st_mode & 0020) == 0) return false;
    return group_shows_member(companion, b) || member_of(owner, database.st_gid);
}

// What a claim saw at one companion's name: a link is not followed, and a
// name that cannot be looked at counts as none (SQLite reports it when it
// fails too).
struct Seen {
    std::string_view suffix;
    std::string file;
    bool present = false;
    struct stat st {};

    void look() { present = ::lstat(file.c_str(), &st) == 0; }
};
using SeenCompanions = std::array<Seen, std::size(kCompanions)>;

// One look at each companion's name beside `base`, shared by everything a
// claim decides from it.
SeenCompanions look_beside(const std::string& base) {
    SeenCompanions seen;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        seen[i].suffix = kCompanions[i];
        seen[i].file = base + std::string(kCompanions[i]);
        seen[i].look();
    }
    return seen;
}

// Why the companion seen as `c` beside a database file like `b.database`
// cannot be used; nothing for a usable one or none at all.
std::optional<std::string> unusable(const Seen& c, const Beside& b, const std::string& shown) {
    if (!c.present) return std::nullopt;
    if (!S_ISREG(c.st.st_mode)) return shown + " is not a regular file";
    if (grants_more(c.st, b.database)) return shown + " grants access the database file does not grant";
    if (!owner_may_write(c.st, b)) return shown + " belongs to a user who may not write the database file";
    return std::nullopt;
}

// Why the first of `seen` that cannot be used cannot be; empty when all can.
std::string first_unusable(const SeenCompanions& seen, const std::string& base, const std::string& path,
                           const std::string& name, const Beside& b) {
    for (const Seen& c : seen) {
        if (auto reason = unusable(c, b, shown_name(base, path, name, c.suffix))) return *reason;
    }
    return {};
}

// Gives the companion open at `fd` what SQLite gives the companions it
// makes: the database file's mode whatever the umask, as root the database
// file's owner, and the database file's group where its mode shares the file
// with one.
void give_database_mode(int fd, const struct stat& database) {
    const mode_t mode = database.st_mode & 0777;
    ::fchmod(fd, mode);
    struct stat st {};
    if (::geteuid() == 0) {
        if (::fchown(fd, database.st_uid, database.st_gid) != 0) {}
    } else if ((mode & 0070) != 0 && ::fstat(fd, &st) == 0 && st.st_gid != database.st_gid) {
        if (::fchown(fd, static_cast<uid_t>(-1), database.st_gid) != 0) {}
    }
}

// Whether the companion `st` differs from what give_database_mode gives.
bool mode_differs(const struct stat& st, const struct stat& database) {
    if ((st.st_mode & 0777) != (database.st_mode & 0777)) return true;
    return (database.st_mode & 0070) != 0 && st.st_gid != database.st_gid;
}

// A companion of the opener's own whose mode is not the database file's (the
// file's mode changed since it was made) is given it again: kept companions
// follow their database, and one made for a narrower mode would otherwise
// stop every member the database file now lets in. What it changes is looked
// at again.
void repair_own(SeenCompanions& seen, const struct stat& database) {
    for (Seen& c : seen) {
        if (!c.present || !S_ISREG(c.st.st_mode) || c.st.st_uid != ::geteuid() || !mode_differs(c.st, database)) {
            continue;
        }
        const int fd = open_to_look(c.file, O_RDONLY);
        if (fd < 0) continue;
        struct stat by_fd {};
        if (::fstat(fd, &by_fd) == 0 && S_ISREG(by_fd.st_mode) && by_fd.st_uid == ::geteuid()) {
            give_database_mode(fd, database);
        }
        // A live database's companion: this process's connections may hold
        // locks on it.
        close_look(fd, Looks::MayBeLockedHere);
        c.look();
    }
}

// Removes the companions of `base` (the database file's name with every link
// resolved) for which `removable` holds, only while nobody uses the
// database: every connection to a database in WAL mode holds a lock on
// SQLite's lock bytes of the database file from its first read, before it
// opens the "-shm" or reads a journal, and with those bytes locked here none
// can take one until the companions are gone. The database file is the one
// every opener may lock, where a companion may not even be readable. Holding
// that lock, this process holds no other on the file, so closing the
// descriptor drops nothing; failing it, the look keeps its descriptor.
void remove_unused(const std::string& base,
                   const std::function<bool(std::string_view suffix, const struct stat&)>& removable) {
    const int db = open_to_look(base, O_RDWR);
    if (db < 0) return;
    if (!lock_bytes(db, F_WRLCK, kSqliteLockBytes, kSqliteLockLength)) {
        close_look(db, Looks::MayBeLockedHere);
        return;
    }
    for (std::string_view suffix : kCompanions) {
        const std::string file = base + std::string(suffix);
        struct stat st {};
        if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && removable(suffix, st)) ::unlink(file.c_str());
    }
    ::close(db);
}

// Whether this process may read and write the regular file `file`.
bool may_write(const std::string& file) { return ::faccessat(AT_FDCWD, file.c_str(), R_OK | W_OK, AT_EACCESS) == 0; }

// In a directory where only those who may write the database file create
// names, what stands in the way of this opener is removed while nobody uses
// it: companions of others' it may not write, where the logs hold nothing
// (the opener's own have the database file's mode by now). SQLite would have
// removed them with the last close but for a keeping connection, or a mode
// since changed. Whatever it removed is looked at again.
void replace_unwritable(const std::string& base, SeenCompanions& seen) {
    const bool blocked = std::any_of(seen.begin(), seen.end(), [](const Seen& c) {
        return c.present && S_ISREG(c.st.st_mode) && c.st.st_uid != ::geteuid() && !may_write(c.file);
    });
    if (!blocked) return;
    remove_unused(base, [&](std::string_view suffix, const struct stat& st) {
        return (suffix == kShared || st.st_size == 0) && !may_write(base + std::string(suffix));
    });
    for (Seen& c : seen) c.look();
}

}  // namespace

void MadeCompanions::take_back() noexcept {
    if (made_.empty()) return;
    remove_unused(base_, [&](std::string_view suffix, const struct stat& st) {
        const std::string file = base_ + std::string(suffix);
        for (const Made& m : made_) {
            // The index SQLite built in the "-shm" is its alone; a log that
            // holds something is the database's.
            if (m.path == file && st.st_dev == m.dev && st.st_ino == m.ino && (suffix == kShared || st.st_size == 0)) {
                return true;
            }
        }
        return false;
    });
    made_.clear();
}

std::expected<MadeCompanions, std::string> claim_companions(const std::string& path, const std::string& name) {
    std::lock_guard lock(g_claim_mutex);
    struct stat database {};
    // A database that cannot be looked at is SQLite's to report.
    if (::stat(path.c_str(), &database) != 0) return MadeCompanions{};
    const std::string base = companion_base(path);
    const Beside b = beside(database, base);
    MadeCompanions made;
    made.base_ = base;
    made.keep_ = others_may_create(b);
    SeenCompanions seen = look_beside(base);
    repair_own(seen, database);
    if (!made.keep_ && ::geteuid() != 0) replace_unwritable(base, seen);
    // What stands there already is refused before anything is made beside it.
    if (std::string reason = first_unusable(seen, base, path, name, b); !reason.empty()) {
        return std::unexpected(std::move(reason));
    }
    const mode_t mode = database.st_mode & 0777;
    // A file its owner may not write gets a companion that only SQLite's own
    // open, which makes it, could write to: SQLite makes that one itself.
    for (Seen& c : seen) {
        if (c.present || (mode & 0200) == 0 || (c.suffix == kJournal && !made.keep_)) continue;
        const int fd = ::open(c.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0) {
            give_database_mode(fd, database);
            struct stat st {};
            if (::fstat(fd, &st) == 0) made.made_.push_back({c.file, st.st_dev, st.st_ino});
            // Just made, but a connection of another pool of this process,
            // whose claim went before, may have opened and locked it since.
            close_look(fd, Looks::MayBeLockedHere);
        }
    }
    // Whatever was raced into place meanwhile.
    seen = look_beside(base);
    if (std::string reason = first_unusable(seen, base, path, name, b); !reason.empty()) {
        made.take_back();
        return std::unexpected(std::move(reason));
    }
    return made;
}

std::string unusable_companions_of_new(const std::string& path, const std::string& name) {
    struct stat database {};
    database.st_mode = S_IFREG | 0600;
    database.st_uid = ::geteuid();
    database.st_gid = ::getegid();
    const std::string base = companion_base(path);
    return first_unusable(look_beside(base), base, path, name, beside(database, base));
}

}  // namespace velmora::db
