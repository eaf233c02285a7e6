// Which companions of a database an open may use, and making the missing
// ones; see companions.hpp.
#include "db/files/companions.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>

#include "db/files/paths.hpp"

namespace velmora::db {

namespace {

constexpr std::string_view kMade[] = {"-wal", "-shm"};
constexpr std::string_view kChecked[] = {"-wal", "-shm", "-journal"};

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

// Whether the owner of `companion` may write the database file anyway.
bool owner_may_write(const struct stat& companion, const struct stat& database) {
    const uid_t owner = companion.st_uid;
    if (owner == database.st_uid || owner == 0 || (database.st_mode & 0002) != 0) return true;
    return (database.st_mode & 0020) != 0 && member_of(owner, database.st_gid);
}

// Why the companion `file` of a database file like `database` cannot be
// used; nothing for a usable one or none at all. What cannot be looked at is
// left to SQLite, which reports it when it fails too.
std::optional<std::string> unusable(const std::string& file, const struct stat& database, const std::string& shown) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) return shown + " is not a regular file";
    if (grants_more(st, database)) return shown + " grants access the database file does not grant";
    if (!owner_may_write(st, database)) return shown + " belongs to a user who may not write the database file";
    return std::nullopt;
}

std::string first_unusable(const std::string& base, const std::string& path, const std::string& name,
                           const struct stat& database) {
    for (std::string_view suffix : kChecked) {
        if (auto reason = unusable(base + std::string(suffix), database, shown_name(base, path, name, suffix))) {
            return *reason;
        }
    }
    return {};
}

}  // namespace

void MadeCompanions::take_back() noexcept {
    if (made_.empty()) return;
    // Only while nobody uses them: every connection to a database in WAL mode
    // holds a lock on its "-shm", and with the "-shm" locked whole here none
    // can take one until they are gone. Holding that lock, this process holds
    // no other on it, so closing the descriptor drops nothing.
    int shm = ::open((base_ + "-shm").c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (shm >= 0) {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl(shm, F_OFD_SETLK, &whole) != 0) {
            ::close(shm);
            made_.clear();
            return;
        }
    } else if (errno != ENOENT) {
        made_.clear();
        return;
    }
    for (const Made& m : made_) {
        struct stat st {};
        if (::lstat(m.path.c_str(), &st) == 0 && st.st_dev == m.dev && st.st_ino == m.ino && st.st_size == 0) {
            ::unlink(m.path.c_str());
        }
    }
    if (shm >= 0) ::close(shm);
    made_.clear();
}

std::expected<MadeCompanions, std::string> claim_companions(const std::string& path, const std::string& name) {
    struct stat database {};
    // A database that cannot be looked at is SQLite's to report.
    if (::stat(path.c_str(), &database) != 0) return MadeCompanions{};
    const std::string base = companion_base(path);
    // What stands there already is refused before anything is made beside it.
    if (std::string reason = first_unusable(base, path, name, database); !reason.empty()) {
        return std::unexpected(std::move(reason));
    }
    MadeCompanions made;
    made.base_ = base;
    const mode_t mode = database.st_mode & 0777;
    // A file its owner may not write gets a companion that only SQLite's own
    // open, which makes it, could write to: SQLite makes that one itself.
    for (std::string_view suffix : (mode & 0200) != 0 ? std::span(kMade) : std::span<const std::string_view>()) {
        const std::string file = base + std::string(suffix);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
        if (fd < 0) continue;  // there already (checked below), or not to be made here
        // As SQLite makes it: the database file's mode whatever the umask, as
        // root the database file's owner, and the database file's group where
        // its mode shares the file with one.
        ::fchmod(fd, mode);
        struct stat st {};
        if (::geteuid() == 0) {
            if (::fchown(fd, database.st_uid, database.st_gid) != 0) {}
        } else if ((mode & 0070) != 0 && ::fstat(fd, &st) == 0 && st.st_gid != database.st_gid) {
            if (::fchown(fd, static_cast<uid_t>(-1), database.st_gid) != 0) {}
        }
        if (::fstat(fd, &st) == 0) made.made_.push_back({file, st.st_dev, st.st_ino});
        ::close(fd);
    }
    // Whatever was raced into place meanwhile.
    if (std::string reason = first_unusable(base, path, name, database); !reason.empty()) {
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
    return first_unusable(companion_base(path), path, name, database);
}

}  // namespace velmora::db
