// Finding and making the file a database path stands for: the checks that
// refuse a file that can never be the database, the private temporary file
// behind ":memory:", a new database written from the migrated image (unnamed
// until complete, or staged beside it) and the removal of what killed openers
// left, and the texts of the open's refusals. Not the pool, its connections
// or the migrations (pool.hpp, migrate.hpp).
#include "db/database_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "db/migrate.hpp"

namespace velmora::db {

namespace {

constexpr std::string_view kMemoryPath = ":memory:";
// Names already taken (by anyone) are skipped; this many in a row means the
// directory is not usable for a private file at all.
constexpr int kMaxTemporaryNameAttempts = 1000;

std::atomic<std::uint64_t> g_memory_counter{0};
std::atomic<std::uint64_t> g_new_file_counter{0};

}  // namespace

// ---------------------------------------------------------------------------
// The temporary file behind ":memory:"

// The database file and its "-wal" and "-shm" companions, created empty by
// this process with O_EXCL and mode 0600 so that nobody else can have placed
// or opened them first, and removed when the last holder goes. Only files
// that are still the ones created here (same device and inode) are removed.
class TempDatabaseFile {
public:
    // `fresh`, when given, becomes the content of the database file.
    static std::expected<std::shared_ptr<TempDatabaseFile>, std::string> create(const FreshDatabase* fresh) {
        const char* tmpdir = std::getenv("TMPDIR");
        const std::string directory = tmpdir != nullptr ? std::string(tmpdir) : std::string("/tmp");
        int saved_errno = 0;
        std::string last_path;
        for (int attempt = 0; attempt < kMaxTemporaryNameAttempts; ++attempt) {
            const std::uint64_t counter = g_memory_counter.fetch_add(1, std::memory_order_relaxed);
            auto file = std::shared_ptr<TempDatabaseFile>(
                new TempDatabaseFile(temporary_database_path(directory, static_cast<long>(::getpid()), counter)));
            last_path = file->path_;
            const int err = file->create_all(fresh);
            if (err == 0) return file;
            // `file` removes whatever it did create before the next name is tried.
            saved_errno = err;
            if (err != EEXIST) break;
        }
        return std::unexpected("unable to create temporary database file " + last_path + ": " +
                               std::strerror(saved_errno));
    }

    TempDatabaseFile(const TempDatabaseFile&) = delete;
    TempDatabaseFile& operator=(const TempDatabaseFile&) = delete;

    ~TempDatabaseFile() {
        // Each removal on its own; a file already gone is no error.
        for (const Created& c : created_) {
            struct stat st {};
            if (::lstat(c.path.c_str(), &st) == 0 && st.st_dev == c.dev && st.st_ino == c.ino) {
                ::unlink(c.path.c_str());
            }
        }
    }

    const std::string& path() const noexcept { return path_; }

private:
    struct Created {
        std::string path;
        dev_t dev;
        ino_t ino;
    };

    explicit TempDatabaseFile(std::string path) : path_(std::move(path)) {}

    // 0, or the errno of the first file that could not be created or filled.
    // The database is written before any connection opens the file: no
    // SQLite lock can yet be held on it, so closing this descriptor drops none.
    int create_all(const FreshDatabase* fresh) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const std::string p = path_ + suffix;
            const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) return errno;
            struct stat st {};
            int err = ::fstat(fd, &st) == 0 ? 0 : errno;
            if (err == 0 && fresh != nullptr && *suffix == '\0') err = fresh->write_to(fd);
            ::close(fd);
            if (err == 0) {
                created_.push_back({p, st.st_dev, st.st_ino});
            } else {
                ::unlink(p.c_str());
                return err;
            }
        }
        return 0;
    }

    std::string path_;
    std::vector<Created> created_;
};

namespace {

// ---------------------------------------------------------------------------
// Files that can never be the database

std::string parent_directory(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

struct PathCheck {
    std::optional<std::string> refusal;  // why the path can never be the database
    bool missing = false;                // nothing of that name exists yet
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
    return {};
}

// A new database is written where it has no name yet, then linked into
// place. Where the system has no unnamed files it is staged under
// "<path>.velmora-new-<pid>-<n>" beside the database instead.
constexpr std::string_view kStagingInfix = ".velmora-new-";

std::string base_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process id in the "<pid>-<n>" (both decimal) that ends a staging name,
// or nothing for any other text.
std::optional<pid_t> staging_pid(std::string_view rest) {
    auto digits = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos || !digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) {
        return std::nullopt;
    }
    const std::string_view pid = rest.substr(0, dash);
    if (pid.size() > 9) return std::nullopt;  // beyond every process id
    const long value = std::strtol(std::string(pid).c_str(), nullptr, 10);
    if (value <= 0) return std::nullopt;
    return static_cast<pid_t>(value);
}

// Removes the staging files beside `path` that processes which no longer run
// left behind (killed while they wrote a new database). Those of this process
// and of processes that run are left alone, and so is anything that is not a
// regular file.
void sweep_stale_staging(const std::string& path) {
    const std::string prefix = base_name(path) + std::string(kStagingInfix);
    DIR* dir = ::opendir(parent_directory(path).c_str());
    if (dir == nullptr) return;
    const int dir_fd = ::dirfd(dir);
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (!name.starts_with(prefix)) continue;
        const auto pid = staging_pid(name.substr(prefix.size()));
        if (!pid || *pid == self) continue;
        // EPERM: it runs, as somebody else.
        if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        ::unlinkat(dir_fd, entry->d_name, 0);
    }
    ::closedir(dir);
}

// How an attempt to place a new database at its path ended.
enum class Placed : std::uint8_t {
    Created,  // the path names the new database
    Taken,    // something of that name existed first; it is opened as it is
    NotHere,  // this way of placing it is not available here; another may be
    Failed,   // the file could not be created or written
};

// Writes a new database to `fd` and to the disk. A failure to make one is
// kept: a second file would fail the same way.
class NewDatabase {
public:
    bool write_to(int fd) {
        if (failed_) return false;
        {
            auto fresh = fresh_database();
            failed_ = !fresh;
            if (failed_ || fresh->write_to(fd) != 0) return false;
        }  // the image's workbench is free again before the wait for the disk
        return ::fsync(fd) == 0;
    }

private:
    bool failed_ = false;
};

// 0 when the unnamed file `fd` now has the name `path`, else the errno (EEXIST:
// the name was taken meanwhile).
int link_unnamed(int fd, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int err = errno;
    if (err == EEXIST) return err;
    // Without /proc, a process that may link a descriptor itself still can.
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno == EEXIST ? EEXIST : err;
}

// The database in a file that has no name until it is complete: a process
// killed before then leaves nothing.
Placed place_unnamed(const std::string& path, NewDatabase& db) {
    const int fd = ::open(parent_directory(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return Placed::NotHere;
    if (!db.write_to(fd)) {
        ::close(fd);
        return Placed::Failed;
    }
    const int err = link_unnamed(fd, path);
    ::close(fd);
    if (err == 0) return Placed::Created;
    return err == EEXIST ? Placed::Taken : Placed::NotHere;
}

// The database in a private staging file beside it, linked into place and
// unlinked; what a killed process leaves of it, the next open removes.
Placed place_staged(const std::string& path, NewDatabase& db) {
    std::string staging;
    int fd = -1;
    for (int attempt = 0; attempt < kMaxTemporaryNameAttempts && fd < 0; ++attempt) {
        staging = path + std::string(kStagingInfix) + std::to_string(::getpid()) + "-" +
                  std::to_string(g_new_file_counter.fetch_add(1, std::memory_order_relaxed));
        fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return Placed::Failed;  // before the image is made: a missing directory fails at once
    bool ok = db.write_to(fd);
    ok = ::close(fd) == 0 && ok;
    Placed placed = Placed::Failed;
    if (ok) placed = ::link(staging.c_str(), path.c_str()) == 0 ? Placed::Created
                     : errno == EEXIST                          ? Placed::Taken
                                                                : Placed::Failed;
    ::unlink(staging.c_str());
    return placed;
}

// Creates `path` holding a new database made from the migrated image, only
// while nothing of that name exists: the database is written completely, and
// reaches the disk, before it is linked into place, which fails if anyone
// created `path` meanwhile. So a new database is never a half-written copy, a
// file another opener has just created (and may have written to) is never
// overwritten, and nothing of it outlives a process killed meanwhile. False
// when the file was not made this way (it exists by now, the directory refuses
// the file, the image cannot be made); the path is then opened as it is and the
// migrations run there, reporting whatever fails.
//
// The file holds codes and payment tokens, so it is created readable by its
// owner only (0600, whatever the umask allows); SQLite gives the -wal, -shm
// and journal files the main file's mode. Where the database cannot be placed
// and the name is still free, an empty private file is created in its stead
// so that SQLite, which would create it with its own default mode, only ever
// opens an existing file. A file that already exists keeps its mode.
bool create_from_image(const std::string& path) {
    NewDatabase db;
    Placed placed = place_unnamed(path, db);
    if (placed == Placed::NotHere) placed = place_staged(path, db);
    if (placed == Placed::Created) return true;
    if (placed != Placed::Taken) {
        // O_EXCL: a file someone else created meanwhile is left as it is.
        const int empty = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (empty >= 0) ::close(empty);
    }
    return false;
}

}  // namespace

core::CommerceError unusable_file_error(std::string text) {
    return core::CommerceError::database(core::DbError::unusable_file(std::move(text)));
}

core::CommerceError cannot_open_error(const std::string& path, std::string_view reason) {
    std::string text = "unable to open database file ";
    text.append(path);
    text.append(": ");
    text.append(reason);
    return unusable_file_error(std::move(text));
}

// Why SQLite could not open `path`: the system's reason where it recorded
// one, its own text otherwise.
std::string open_failure_reason(const std::string& path, const SqliteFailure& failure) {
    int err = failure.system_errno();
    if (err == ENOENT) {
        // A read-write open that fails is tried again read-only, and for a file
        // that does not exist that second try reports ENOENT even when the
        // obstacle is a directory that may not be written.
        const std::string dir = parent_directory(path);
        if (::access(dir.c_str(), F_OK) == 0 && ::access(dir.c_str(), W_OK | X_OK) != 0) err = errno;
    }
    return err != 0 ? std::string(std::strerror(err)) : failure.text();
}

std::string temporary_database_path(const std::string& directory, long pid, std::uint64_t counter) {
    std::string name = "velmora_memdb_" + std::to_string(pid) + "_" + std::to_string(counter) + ".db";
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

core::Result<DatabaseFile> find_database_file(std::string path) {
    // The C API reads the path up to its first NUL: "shop.db\0x" would open "shop.db".
    if (path.find('\0') != std::string::npos) return std::unexpected(unusable_file_error("embedded null byte"));
    DatabaseFile file;
    if (path.empty() || path == kMemoryPath) {
        // An empty path would give every connection a private database of its
        // own; it is a private database shared by the pool, like ":memory:".
        // It is made from the image as a new file is, its seeded values
        // renewed before its bytes are written. Where no database can be made
        // from the image the file stays empty: the migrations then run on it
        // and report what fails.
        auto fresh = fresh_database();
        auto created = TempDatabaseFile::create(fresh ? &*fresh : nullptr);
        if (!created) return std::unexpected(core::CommerceError::database(std::move(created.error())));
        file.temporary = std::move(*created);
        path = file.temporary->path();
        file.copied = fresh.has_value();
    } else {
        const PathCheck check = check_path(path);
        if (check.refusal) return std::unexpected(cannot_open_error(path, *check.refusal));
        sweep_stale_staging(path);
        if (check.missing) file.copied = create_from_image(path);
    }
    file.path = std::move(path);
    return file;
}

}  // namespace velmora::db
