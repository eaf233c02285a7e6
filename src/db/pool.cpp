// The database opening (the checks of the file, a new database from the
// migrated image, the first connection), the temporary file behind ":memory:"
// and the connection pool with its maintenance thread; not the connection
// setup, the migrations or the transaction frames, which it calls or which
// call it.
#include "db/pool.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "db/connection_setup.hpp"
#include "db/migrate.hpp"

namespace velmora::db {

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTimedOut = "timed out waiting for connection";
constexpr std::string_view kMemoryPath = ":memory:";
// Failed connection attempts are retried after a pause that doubles up to a
// second, so a connection that cannot be opened is not tried in a busy loop.
constexpr std::chrono::milliseconds kFirstRetryPause{10};
constexpr std::chrono::milliseconds kMaxRetryPause{1000};
// Names already taken (by anyone) are skipped; this many in a row means the
// directory is not usable for a private file at all.
constexpr int kMaxTemporaryNameAttempts = 1000;

std::atomic<std::uint64_t> g_memory_counter{0};
std::atomic<std::uint64_t> g_new_file_counter{0};

// ---------------------------------------------------------------------------
// The temporary file behind ":memory:"

// The database file and its "-wal" and "-shm" companions, created empty by
// this process with O_EXCL and mode 0600 so that nobody else can have placed
// or opened them first, and removed when the last holder goes. Only files
// that are still the ones created here (same device and inode) are removed.
class TempDatabaseFile {
public:
    // `image`, when given, becomes the content of the database file.
    static std::expected<std::shared_ptr<TempDatabaseFile>, std::string> create(const DatabaseImage* image) {
        const char* tmpdir = std::getenv("TMPDIR");
        const std::string directory = tmpdir != nullptr ? std::string(tmpdir) : std::string("/tmp");
        int saved_errno = 0;
        std::string last_path;
        for (int attempt = 0; attempt < kMaxTemporaryNameAttempts; ++attempt) {
            const std::uint64_t counter = g_memory_counter.fetch_add(1, std::memory_order_relaxed);
            auto file = std::shared_ptr<TempDatabaseFile>(
                new TempDatabaseFile(temporary_database_path(directory, static_cast<long>(::getpid()), counter)));
            last_path = file->path_;
            const int err = file->create_all(image);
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
    // The image is written before any connection opens the file: no SQLite
    // lock can yet be held on it, so closing this descriptor drops none.
    int create_all(const DatabaseImage* image) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const std::string p = path_ + suffix;
            const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) return errno;
            struct stat st {};
            int err = ::fstat(fd, &st) == 0 ? 0 : errno;
            if (err == 0 && image != nullptr && *suffix == '\0') err = write_image(fd, *image);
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

}  // namespace

std::string temporary_database_path(const std::string& directory, long pid, std::uint64_t counter) {
    std::string name = "velmora_memdb_" + std::to_string(pid) + "_" + std::to_string(counter) + ".db";
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

namespace {

// ---------------------------------------------------------------------------
// Files that can never be the database

core::CommerceError unusable(std::string text) {
    return core::CommerceError::database(core::DbError::unusable_file(std::move(text)));
}

core::CommerceError cannot_open(const std::string& path, std::string_view reason) {
    std::string text = "unable to open database file ";
    text.append(path);
    text.append(": ");
    text.append(reason);
    return unusable(std::move(text));
}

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

// The pause before the next attempt after a failed one: doubling up to a second.
std::chrono::milliseconds next_pause(std::chrono::milliseconds pause) {
    return pause.count() == 0 ? kFirstRetryPause : std::min(pause * 2, kMaxRetryPause);
}

}  // namespace

// ---------------------------------------------------------------------------
// PoolCore

// The pool itself. Handles and checked-out connections share it; its
// maintenance thread only borrows it and is joined by the destructor, so it
// never outlives it. The first connection is opened by open_database; the
// others are opened by the checkouts that find no idle one, so an open parses
// the schema once, not once per connection.
class PoolCore : public std::enable_shared_from_this<PoolCore> {
public:
    PoolCore(std::string path, std::uint32_t max_size, PoolSettings settings,
             std::shared_ptr<TempDatabaseFile> temp)
        : path_(std::move(path)), max_size_(max_size), settings_(std::move(settings)), temp_(std::move(temp)) {
        flags_ = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
        // The temporary file is ours: refuse to follow a link planted in its place.
        if (temp_) flags_ |= SQLITE_OPEN_NOFOLLOW;
        next_maintenance_ = Clock::now() + settings_.maintenance_interval;
    }

    PoolCore(const PoolCore&) = delete;
    PoolCore& operator=(const PoolCore&) = delete;

    ~PoolCore() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_cv_.notify_all();
        if (maintenance_.joinable()) maintenance_.join();
        // Connections first, then the temporary file (member order below).
        idle_.clear();
    }

    void start() {
        maintenance_ = std::thread([this] { run_maintenance(); });
    }

    const std::string& path() const noexcept { return path_; }
    bool is_temporary() const noexcept { return temp_ != nullptr; }
    const PoolSettings& settings() const noexcept { return settings_; }
    std::uint32_t max_size() const noexcept { return max_size_; }

    PoolState state() {
        std::lock_guard lock(mutex_);
        return {live_, static_cast<std::uint32_t>(idle_.size())};
    }

    // Opens the first connection on the calling thread, brings the schema up
    // to date on it and keeps it idle. `copied`: the file was just made from
    // the migrated image; `renewal`, when given, is still to be carried out on
    // it. Only a busy or locked database is tried again, until the fill
    // time-out; any other failure is permanent and ends the open at once with
    // its cause.
    core::Result<void> open_first(bool copied, const Renewal* renewal) {
        const auto deadline = Clock::now() + settings_.fill_timeout;
        std::chrono::milliseconds pause{0};
        for (;;) {
            auto conn = first_connection(copied, renewal);
            if (conn) {
                std::lock_guard lock(mutex_);
                ++live_;
                idle_.push_back({std::move(*conn), Clock::now(), Clock::now()});
                return {};
            }
            if (!conn.error().busy_text) return std::unexpected(std::move(conn.error().error));
            const auto now = Clock::now();
            if (now >= deadline) {
                return std::unexpected(core::CommerceError::database(std::string(kTimedOut) + ": " +
                                                                     *conn.error().busy_text));
            }
            pause = next_pause(pause);
            std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        }
    }

    // An idle connection, a new one while the pool holds fewer than its size,
    // or the time-out text.
    std::expected<PooledConnection, std::string> take() {
        std::unique_lock lock(mutex_);
        const auto deadline = Clock::now() + settings_.checkout_timeout;
        for (;;) {
            if (!idle_.empty()) {
                // The most recently returned connection: its statement cache is warm.
                Idle entry = std::move(idle_.back());
                idle_.pop_back();
                return PooledConnection(shared_from_this(), std::move(entry.conn), entry.created);
            }
            const auto now = Clock::now();
            if (live_ + opening_ < max_size_ && now >= retry_at_) {
                ++opening_;
                lock.unlock();
                auto conn = open_one();
                lock.lock();
                --opening_;
                if (conn) {
                    ++live_;
                    failure_pause_ = std::chrono::milliseconds(0);
                    return PooledConnection(shared_from_this(), std::move(*conn), Clock::now());
                }
                last_failure_ = conn.error().text();
                failure_pause_ = next_pause(failure_pause_);
                retry_at_ = Clock::now() + failure_pause_;
                continue;
            }
            if (now >= deadline) return std::unexpected(timeout_text_locked());
            auto wake = deadline;
            if (live_ + opening_ < max_size_) wake = std::min(wake, retry_at_);
            ready_cv_.wait_until(lock, wake);
        }
    }

    void give_back(Connection conn, Clock::time_point created) noexcept {
        // A connection still inside a transaction would hold SQLite's locks for
        // every later user; roll it back, and drop it if that does not work.
        if (conn.valid() && conn.in_transaction()) {
            (void)conn.exec("ROLLBACK");
        }
        const bool usable = conn.valid() && !conn.in_transaction();
        {
            std::lock_guard lock(mutex_);
            if (usable && !stopping_) {
                idle_.push_back({std::move(conn), created, Clock::now()});
                ready_cv_.notify_one();
                return;
            }
            --live_;
        }
        // The unusable connection closes here, outside the lock; a waiting
        // checkout may open its replacement.
        ready_cv_.notify_one();
    }

private:
    struct Idle {
        Connection conn;
        Clock::time_point created;
        Clock::time_point idle_since;
    };

    // A failed first connection: the error to report, and SQLite's text when
    // the failure was a busy or locked database, which is worth waiting for.
    struct FirstFailure {
        core::CommerceError error;
        std::optional<std::string> busy_text;
    };

    std::string timeout_text_locked() {
        std::string text(kTimedOut);
        if (last_failure_) {
            text.append(": ");
            text.append(*last_failure_);
            last_failure_.reset();
        }
        return text;
    }

    // The per-connection setup, and for the temporary file its "-wal" and
    // "-shm" kept: deleting them when the last connection closes would let
    // the next connection re-create them after someone else had placed files
    // of those names. The owner removes them. Nor is its log checkpointed when
    // a connection closes: that would sync a file that is thrown away with
    // the pool (its renewal at the open is in the log), and the next
    // connection reads the log as it is.
    SqlResult<void> set_up(Connection& conn) {
        if (auto r = configure_connection(conn); !r) return r;
        if (temp_) {
            int persist = 1;
            int rc = sqlite3_file_control(conn.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
            if (rc == SQLITE_OK) rc = sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            if (rc != SQLITE_OK) return std::unexpected(SqliteFailure::from_handle(conn.handle(), rc));
        }
        return {};
    }

    SqlResult<Connection> open_one() {
        auto conn = Connection::open(path_, flags_);
        if (!conn) return conn;
        if (auto r = set_up(*conn); !r) return std::unexpected(std::move(r.error()));
        return conn;
    }

    std::expected<Connection, FirstFailure> first_connection(bool copied, const Renewal* renewal) {
        auto failed = [&](const SqliteFailure& f, core::CommerceError error) {
            std::optional<std::string> busy;
            if (is_busy(f)) busy = f.text();
            return std::unexpected(FirstFailure{std::move(error), std::move(busy)});
        };
        auto conn = Connection::open(path_, flags_);
        if (!conn) return failed(conn.error(), cannot_open(path_, open_failure_reason(path_, conn.error())));
        // The file is inspected before the setup switches it to WAL, which
        // writes: another program's file must come out of a refused open as
        // it went in. The wait for a lock is the setup's.
        if (auto r = conn->set_busy_timeout(kBusyTimeoutMs); !r) return failed(r.error(), cannot_open(path_, r.error().text()));
        auto contents = inspect_contents(*conn);
        if (!contents) return failed(contents.error(), cannot_open(path_, contents.error().text()));
        if (*contents == DatabaseContents::Foreign) {
            return std::unexpected(FirstFailure{unusable("not a velmora database: " + path_), std::nullopt});
        }
        if (auto r = set_up(*conn); !r) return failed(r.error(), cannot_open(path_, r.error().text()));
        if (!copied || *contents != DatabaseContents::Ours) {
            if (auto schema = apply_migrations(*conn); !schema) {
                return std::unexpected(FirstFailure{std::move(schema.error()), std::nullopt});
            }
        } else if (renewal != nullptr) {
            if (auto r = renew_values(*conn, *renewal); !r) {
                return std::unexpected(FirstFailure{migration_database_error(r.error()), std::nullopt});
            }
        }
        return std::move(*conn);
    }

    // Closes idle connections past their lifetime or idle time-out; a later
    // checkout opens what it needs.
    void run_maintenance() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            work_cv_.wait_until(lock, next_maintenance_, [&] { return stopping_; });
            if (stopping_) break;
            const auto now = Clock::now();
            if (now < next_maintenance_) continue;
            next_maintenance_ = now + settings_.maintenance_interval;
            std::vector<Connection> expired = take_expired_locked(now);
            if (!expired.empty()) {
                lock.unlock();
                expired.clear();  // closing may checkpoint: not under the lock
                lock.lock();
            }
        }
    }

    std::vector<Connection> take_expired_locked(Clock::time_point now) {
        std::vector<Connection> expired;
        for (auto it = idle_.begin(); it != idle_.end();) {
            const bool too_old = now - it->created > settings_.max_lifetime;
            const bool idle_too_long = now - it->idle_since >= settings_.idle_timeout;
            if (too_old || idle_too_long) {
                expired.push_back(std::move(it->conn));
                it = idle_.erase(it);
                --live_;
            } else {
                ++it;
            }
        }
        return expired;
    }

    const std::string path_;
    const std::uint32_t max_size_;
    const PoolSettings settings_;
    int flags_ = 0;
    // Declared before the connections so that it is destroyed after them.
    const std::shared_ptr<TempDatabaseFile> temp_;

    std::mutex mutex_;
    std::condition_variable ready_cv_;  // a connection became idle, or room for a new one
    std::condition_variable work_cv_;   // the maintenance thread is to stop
    std::deque<Idle> idle_;
    std::uint32_t live_ = 0;     // idle plus checked out
    std::uint32_t opening_ = 0;  // being opened by a checkout right now
    std::optional<std::string> last_failure_;
    std::chrono::milliseconds failure_pause_{0};
    Clock::time_point retry_at_{};
    Clock::time_point next_maintenance_{};
    bool stopping_ = false;
    std::thread maintenance_;

public:
    const pid_t owner = ::getpid();
};

// ---------------------------------------------------------------------------
// PooledConnection

PooledConnection::PooledConnection(std::shared_ptr<PoolCore> pool, Connection conn, Clock::time_point created) noexcept
    : pool_(std::move(pool)), conn_(std::move(conn)), created_(created) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(std::move(other.pool_)), conn_(std::move(other.conn_)), created_(other.created_) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
        release();
        pool_ = std::move(other.pool_);
        conn_ = std::move(other.conn_);
        created_ = other.created_;
    }
    return *this;
}

PooledConnection::~PooledConnection() { release(); }

void PooledConnection::release() noexcept {
    if (!pool_) return;
    std::shared_ptr<PoolCore> pool = std::move(pool_);
    pool->give_back(std::move(conn_), created_);
}

// ---------------------------------------------------------------------------
// ConnectionPool

const std::string& ConnectionPool::file_path() const noexcept { return core_->path(); }
bool ConnectionPool::is_temporary() const noexcept { return core_->is_temporary(); }
const PoolSettings& ConnectionPool::settings() const noexcept { return core_->settings(); }
std::uint32_t ConnectionPool::max_size() const noexcept { return core_->max_size(); }
PoolState ConnectionPool::state() const { return core_->state(); }

SqlResult<PooledConnection> checkout(const ConnectionPool& pool) {
    auto conn = pool.core_->take();
    if (!conn) return std::unexpected(SqliteFailure::sqlite(SQLITE_BUSY, SQLITE_BUSY, std::move(conn.error())));
    return std::move(*conn);
}

core::Result<PooledConnection> get_connection(const ConnectionPool& pool) {
    auto conn = checkout(pool);
    if (!conn) return std::unexpected(core::CommerceError::database(conn.error().text()));
    return std::move(*conn);
}

core::Result<ConnectionPool> open_database(DatabaseConfig config) {
    // The C API reads the path up to its first NUL: "shop.db\0x" would open "shop.db".
    if (config.path.find('\0') != std::string::npos) return std::unexpected(unusable("embedded null byte"));
    std::string path = std::move(config.path);

    std::shared_ptr<TempDatabaseFile> temp;
    bool copied = false;
    std::shared_ptr<const MigratedImage> image;  // kept through the first open
    const Renewal* renew_in_place = nullptr;
    if (path.empty() || path == kMemoryPath) {
        // An empty path would give every connection a private database of its
        // own; it is a private database shared by the pool, like ":memory:".
        // Nobody else has the file, so its seeded values are renewed in place,
        // by the connection that reads its schema anyway. Where the image has
        // no renewal the file stays empty: the migrations then run on it and
        // report what fails.
        if (auto made = migrated_image()) image = std::move(*made);
        const bool renewable = image && image->renewal;
        auto created = TempDatabaseFile::create(renewable ? &image->image : nullptr);
        if (!created) return std::unexpected(core::CommerceError::database(std::move(created.error())));
        temp = std::move(*created);
        path = temp->path();
        copied = renewable;
        if (renewable) renew_in_place = &*image->renewal;
    } else {
        const PathCheck check = check_path(path);
        if (check.refusal) return std::unexpected(cannot_open(path, *check.refusal));
        sweep_stale_staging(path);
        if (check.missing) copied = create_from_image(path);
    }
    const std::uint32_t size = std::max<std::uint32_t>(config.max_connections, 1);

    // A child made by fork() inherits the pool's memory but not its thread, and a lock or
    // condition variable may be mid-use by it: destroying the copy there (join, lock, wait
    // for waiters) would hang for good, so the child leaves it as it is.
    auto core = std::shared_ptr<PoolCore>(
        new PoolCore(std::move(path), size, std::move(config.settings), std::move(temp)),
        [](PoolCore* p) {
            if (::getpid() == p->owner) delete p;
        });
    // On a failure below, `pool` is the only holder: releasing it closes the
    // connection and removes a temporary file.
    ConnectionPool pool(core);
    if (auto r = core->open_first(copied, renew_in_place); !r) return std::unexpected(std::move(r.error()));
    core->start();
    return pool;
}

}  // namespace velmora::db
