// Finding and making the file a database path stands for: the checks that
// refuse a name or a file that can never be the database (or that a lost
// database left a log for), the private temporary file behind ":memory:", a
// new database written from the migrated image (unnamed until complete, or
// staged beside it), the removal of what killed openers left, and the texts of
// the open's refusals. Not the pool, its connections or the migrations
// (pool.hpp, migrate.hpp), nor the locks that tell a file in use
// (held_files.hpp).
#include "db/files/database_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "db/files/fork_guard.hpp"
#include "db/files/held_files.hpp"
#include "db/files/migrated_image.hpp"
#include "db/files/temporary_record.hpp"

namespace velmora::db {

namespace {

constexpr std::string_view kMemoryPath = ":memory:";
// Names already taken (by anyone) are skipped; this many in a row means the
// directory is not usable for a private file at all.
constexpr int kMaxTemporaryNameAttempts = 1000;
constexpr std::string_view kTemporaryPrefix = "velmora_memdb_";

std::atomic<std::uint64_t> g_memory_counter{0};

// The longest suffix SQLite appends to a database's name for a file of its own.
constexpr std::string_view kLongestCompanion = "-journal";

std::string parent_directory(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The current directory, or nothing with errno.
std::optional<std::string> current_directory() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
        if (errno != ERANGE) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

// `name` made absolute against the current directory as it is now, once: the
// file is made and every connection opens it by that one path, whatever the
// current directory becomes meanwhile. Nothing else is changed in it.
std::optional<std::string> absolute(const std::string& name) {
    if (!name.empty() && name.front() == '/') return name;
    auto cwd = current_directory();
    if (!cwd) return std::nullopt;
    if (name.empty()) return cwd;
    if (cwd->back() != '/') cwd->push_back('/');
    return *cwd + name;
}

// The temporary databases this process holds, by device and inode: a sweep
// of the temporary directory never looks into them (a look would end with a
// close, which drops the locks its connections hold).
std::mutex g_own_mutex;
std::vector<std::pair<dev_t, ino_t>> g_own_temporaries;
[[maybe_unused]] const bool g_own_mutex_held = (hold_across_fork(ForkHeldLock::OwnTemporaries, g_own_mutex), true);

bool own_temporary(const struct stat& st) {
    std::lock_guard lock(g_own_mutex);
    return std::find(g_own_temporaries.begin(), g_own_temporaries.end(), std::pair{st.st_dev, st.st_ino}) !=
           g_own_temporaries.end();
}

// The holder's process id, when `name` is a temporary database's file name:
// "velmora_memdb_" digits "_" digits ".db".
std::optional<long> temporary_pid(std::string_view name) {
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(".db")) return std::nullopt;
    std::string_view numbers = name.substr(kTemporaryPrefix.size(), name.size() - kTemporaryPrefix.size() - 3);
    const auto underscore = numbers.find('_');
    auto digits = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (underscore == std::string_view::npos || underscore > 9 || !digits(numbers.substr(0, underscore)) ||
        !digits(numbers.substr(underscore + 1))) {
        return std::nullopt;
    }
    return std::strtol(std::string(numbers.substr(0, underscore)).c_str(), nullptr, 10);
}

// Whether a process of that id runs (EPERM: as somebody else), other than this one.
bool another_process_runs(long pid) {
    if (pid <= 0 || pid == static_cast<long>(::getpid())) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// `name` in `directory`: joined with a "/" unless the directory is empty or
// already ends with one.
std::string in_directory(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

// The record of the temporary databases this user made in `directory`
// (temporary_record.hpp): "velmora_memdb_" + user id + ".list", a name no
// temporary database has.
std::string record_path(const std::string& directory) {
    return in_directory(directory, std::string(kTemporaryPrefix) + std::to_string(::geteuid()) + ".list");
}

// The names of temporary databases among `lines`, once each. What else a
// record holds (what a kill in the middle of its write left, or anything
// else) names nothing of the engine's, and goes with the next write.
std::vector<std::string> recorded_temporaries(const std::vector<std::string>& lines) {
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        if (temporary_pid(line) && std::find(names.begin(), names.end(), line) == names.end()) {
            names.push_back(line);
        }
    }
    return names;
}

// Whether anything is left of the temporary database at `path`: the file,
// its "-wal" or its "-shm" (or what cannot be told).
bool anything_left(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat st {};
        if (::lstat((path + suffix).c_str(), &st) == 0 || errno != ENOENT) return true;
    }
    return false;
}

// Removes from `directory` what processes killed while they held a temporary
// database left of it: the file with its "-wal" and "-shm", or those two
// alone. The candidates are the names in this user's record, never the
// directory's listing, so the cost follows the temporary databases recorded,
// not the files beside them. A temporary database is claimed by its holder
// for as long as it lives (held_files.hpp), so one in use, of any process in
// any process-id namespace, is never taken for left; this process's own are
// not even looked at, nor are those named for a process that runs (one may
// be between recording a name and making its file). A name stays recorded
// while anything of it stays.
void sweep_abandoned_temporaries(const std::string& directory) {
    auto record = TemporaryRecord::lock(record_path(directory));
    if (!record) return;
    const std::vector<std::string> lines = record->lines();
    std::vector<std::string> kept;
    for (const std::string& name : recorded_temporaries(lines)) {
        const long pid = *temporary_pid(name);
        if (pid == static_cast<long>(::getpid()) || another_process_runs(pid)) {
            kept.push_back(name);
            continue;
        }
        const std::string path = in_directory(directory, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            if (!own_temporary(st)) remove_abandoned(path, Companions::LogAndShared);
        } else if (errno == ENOENT) {
            remove_abandoned_companions(path);
        }
        if (anything_left(path)) kept.push_back(name);
    }
    if (kept != lines) record->write(kept);
}

// Records the temporary database at `path` in its directory's record before
// its file is made, so that whatever a kill leaves of it is found. False when
// the name was recorded already (it is not this one's to take out again) or
// no record can be used there.
bool record_temporary(const std::string& path) {
    auto record = TemporaryRecord::lock(record_path(parent_directory(path)));
    if (!record) return false;
    std::vector<std::string> names = recorded_temporaries(record->lines());
    std::string name = base_name(path);
    if (std::find(names.begin(), names.end(), name) != names.end()) return false;
    names.push_back(std::move(name));
    return record->write(names);
}

// Takes the temporary database at `path`, whose files are gone, out of its
// directory's record.
void forget_temporary(const std::string& path) {
    auto record = TemporaryRecord::lock(record_path(parent_directory(path)));
    if (!record) return;
    const std::vector<std::string> lines = record->lines();
    std::vector<std::string> names = recorded_temporaries(lines);
    std::erase(names, base_name(path));
    if (names != lines) record->write(names);
}

}  // namespace

// ---------------------------------------------------------------------------
// The temporary file behind ":memory:"

// The database file and its "-wal" and "-shm" companions, created empty by
// this process with O_EXCL and mode 0600 so that nobody else can have placed
// or opened them first, and removed when the last holder goes. Only files
// that are still the ones created here (same device and inode) are removed.
// The database file stays claimed (held_files.hpp) while this object lives.
class TempDatabaseFile {
public:
    // With `from_image`, the database file holds a database made from the
    // migrated image where one can be made (`copied` says whether it was).
    // The image's workbench is taken only once the file is claimed, for the
    // making and writing of its bytes, not for the sweep and the record.
    static std::expected<std::shared_ptr<TempDatabaseFile>, std::string> create(bool from_image, bool& copied) {
        const char* tmpdir = std::getenv("TMPDIR");
        const auto directory = absolute(tmpdir != nullptr ? std::string(tmpdir) : std::string("/tmp"));
        if (!directory) {
            return std::unexpected("unable to create temporary database file: " + std::string(std::strerror(errno)));
        }
        sweep_abandoned_temporaries(*directory);
        int saved_errno = 0;
        std::string last_path;
        for (int attempt = 0; attempt < kMaxTemporaryNameAttempts; ++attempt) {
            const std::uint64_t counter = g_memory_counter.fetch_add(1, std::memory_order_relaxed);
            auto file = std::shared_ptr<TempDatabaseFile>(
                new TempDatabaseFile(temporary_database_path(*directory, static_cast<long>(::getpid()), counter)));
            file->recorded_ = record_temporary(file->path_);
            last_path = file->path_;
            const int err = file->create_all(from_image, copied);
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
        if (!created_.empty()) {
            std::lock_guard lock(g_own_mutex);
            std::erase(g_own_temporaries, std::pair{created_.front().dev, created_.front().ino});
        }
        // The claim goes last, with the names: every connection is closed by
        // now, so closing it drops no lock of theirs.
        if (claim_ >= 0) ::close(claim_);
        if (recorded_) forget_temporary(path_);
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
    // SQLite lock can yet be held on it.
    int create_all(bool from_image, bool& copied) {
        claim_ = create_claimed(path_, O_RDWR);
        if (claim_ < 0) return errno;
        struct stat st {};
        if (::fstat(claim_, &st) != 0) {
            const int err = errno;
            ::unlink(path_.c_str());
            return err;
        }
        created_.push_back({path_, st.st_dev, st.st_ino});
        {
            std::lock_guard lock(g_own_mutex);
            g_own_temporaries.emplace_back(st.st_dev, st.st_ino);
        }
        copied = false;
        if (from_image) {
            auto fresh = fresh_database();
            copied = fresh.has_value();
            if (fresh) {
                if (const int err = fresh->write_to(claim_); err != 0) return err;
            }
        }
        for (const char* suffix : {"-wal", "-shm"}) {
            const std::string p = path_ + suffix;
            const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) return errno;
            int err = ::fstat(fd, &st) == 0 ? 0 : errno;
            ::close(fd);
            if (err != 0) {
                ::unlink(p.c_str());
                return err;
            }
            created_.push_back({p, st.st_dev, st.st_ino});
        }
        return 0;
    }

    std::string path_;
    std::vector<Created> created_;
    int claim_ = -1;
    // This object put its name in the record, and takes it out when it goes.
    bool recorded_ = false;
};

namespace {

// ---------------------------------------------------------------------------
// Names and files that can never be the database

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
    return {.empty = st.st_size == 0};
}

// The suffix of the log of `path` ("-wal" or "-journal") that holds
// something. Beside a database that is missing or empty, that log is what a
// lost database left: SQLite would replay it into the new one (or, for an
// empty file, drop it), so a new database is never made beside it.
std::optional<std::string_view> log_with_content(const std::string& path) {
    for (std::string_view suffix : {std::string_view("-wal"), std::string_view("-journal")}) {
        struct stat st {};
        if (::stat((path + std::string(suffix)).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            return suffix;
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// A new database from the migrated image

// Where the system has no unnamed files, a new database is staged under
// "<path>.velmora-new-<slot>" beside it, in one of a few slots: so what a
// killed opener left is found by those names, never by reading the directory.
constexpr std::string_view kStagingInfix = ".velmora-new-";
constexpr int kStagingSlots = 8;

std::string staging_name(const std::string& path, int slot) {
    return path + std::string(kStagingInfix) + std::to_string(slot);
}

// Removes the staging files beside `path` that their makers left (killed
// while they wrote a new database): a file still claimed by its maker, or
// held by SQLite (a database somebody named like a staging file and has
// open), or with a "-wal", "-shm" or "-journal" beside it, stays.
void sweep_abandoned_staging(const std::string& path) {
    for (int slot = 0; slot < kStagingSlots; ++slot) remove_abandoned(staging_name(path, slot), Companions::None);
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

// The database in a private staging file beside it, claimed while it is
// written, then linked into place and unlinked; what a killed process leaves
// of it, the next open that stages a new database there removes.
Placed place_staged(const std::string& path, NewDatabase& db) {
    sweep_abandoned_staging(path);
    std::string staging;
    int fd = -1;
    for (int slot = 0; slot < kStagingSlots && fd < 0; ++slot) {
        staging = staging_name(path, slot);
        fd = create_claimed(staging, O_WRONLY);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return Placed::Failed;  // before the image is made: a missing directory fails at once
    bool ok = db.write_to(fd);
    // Closed before the link: once the file has the database's name, SQLite
    // connections of this process may hold locks on it, which closing any
    // descriptor of it would drop. Unclaimed meanwhile, a sweep may remove it
    // first; the link then fails and the open makes the database another way.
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
bool create_from_image(const std::string& path, bool unnamed_files) {
    NewDatabase db;
    Placed placed = unnamed_files ? place_unnamed(path, db) : Placed::NotHere;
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

core::CommerceError leftover_log_error(const std::string& log) {
    return unusable_file_error("leftover log " + log + ": its database is missing");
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
    return in_directory(directory,
                        std::string(kTemporaryPrefix) + std::to_string(pid) + "_" + std::to_string(counter) + ".db");
}

core::Result<DatabaseFile> find_database_file(std::string name, bool unnamed_files) {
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
        file.copied = copied;
        return file;
    }
    const auto path = absolute(name);
    if (!path) return std::unexpected(cannot_open_error(name, std::strerror(errno)));
    if (auto refusal = unusable_name(*path)) return std::unexpected(cannot_open_error(name, *refusal));
    PathCheck check = check_path(*path);
    if (check.refusal) return std::unexpected(cannot_open_error(name, *check.refusal));
    if (check.missing || check.empty) {
        if (const auto log = log_with_content(*path)) {
            // Another opener may have made the database meanwhile, and its
            // connection the log; an empty database whose log somebody holds
            // is being made by its migrations right now.
            check = check_path(*path);
            if (check.refusal) return std::unexpected(cannot_open_error(name, *check.refusal));
            if (check.missing || (check.empty && !held_by_anyone(*path))) {
                return std::unexpected(leftover_log_error(name + std::string(*log)));
            }
        }
    }
    if (check.missing) file.copied = create_from_image(*path, unnamed_files);
    file.path = *path;
    file.name = std::move(name);
    return file;
}

}  // namespace velmora::db
