// The database opening, the temporary file behind ":memory:" and the
// connection pool with its maintenance threads; not the connection setup, the
// migrations or the transaction frames, which it calls or which call it.
#include "db/pool.hpp"

#include <fcntl.h>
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
constexpr int kMaintenanceThreads = 3;
// Failed connection attempts are retried after a pause that doubles up to a
// second, so a path that cannot be opened does not keep three threads busy.
constexpr std::chrono::milliseconds kFirstRetryPause{10};
constexpr std::chrono::milliseconds kMaxRetryPause{1000};
// Names already taken (by anyone) are skipped; this many in a row means the
// directory is not usable for a private file at all.
constexpr int kMaxTemporaryNameAttempts = 1000;

std::atomic<std::uint64_t> g_memory_counter{0};

// ---------------------------------------------------------------------------
// The temporary file behind ":memory:"

// The database file and its "-wal" and "-shm" companions, created empty by
// this process with O_EXCL and mode 0600 so that nobody else can have placed
// or opened them first, and removed when the last holder goes. Only files
// that are still the ones created here (same device and inode) are removed.
class TempDatabaseFile {
public:
    static std::expected<std::shared_ptr<TempDatabaseFile>, std::string> create() {
        const char* tmpdir = std::getenv("TMPDIR");
        const std::string directory = tmpdir != nullptr ? std::string(tmpdir) : std::string("/tmp");
        int saved_errno = 0;
        std::string last_path;
        for (int attempt = 0; attempt < kMaxTemporaryNameAttempts; ++attempt) {
            const std::uint64_t counter = g_memory_counter.fetch_add(1, std::memory_order_relaxed);
            auto file = std::shared_ptr<TempDatabaseFile>(
                new TempDatabaseFile(temporary_database_path(directory, static_cast<long>(::getpid()), counter)));
            last_path = file->path_;
            const int err = file->create_all();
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

    // 0, or the errno of the first file that could not be created.
    int create_all() {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const std::string p = path_ + suffix;
            const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) return errno;
            struct stat st {};
            const int rc = ::fstat(fd, &st);
            const int fstat_errno = errno;
            ::close(fd);
            if (rc != 0) {
                ::unlink(p.c_str());
                return fstat_errno;
            }
            created_.push_back({p, st.st_dev, st.st_ino});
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

// ---------------------------------------------------------------------------
// PoolCore

// The pool itself. Handles and checked-out connections share it; its threads
// only borrow it and are joined by the destructor, so none outlives it.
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
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
        // Connections first, then the temporary file (member order below).
        idle_.clear();
    }

    void start() {
        threads_.reserve(kMaintenanceThreads);
        for (int i = 0; i < kMaintenanceThreads; ++i) threads_.emplace_back([this] { run_worker(); });
    }

    const std::string& path() const noexcept { return path_; }
    bool is_temporary() const noexcept { return temp_ != nullptr; }
    const PoolSettings& settings() const noexcept { return settings_; }
    std::uint32_t max_size() const noexcept { return max_size_; }

    PoolState state() {
        std::lock_guard lock(mutex_);
        return {live_, static_cast<std::uint32_t>(idle_.size())};
    }

    // Waits until every connection is open and idle; the failure text on time-out.
    std::expected<void, std::string> wait_until_full() {
        std::unique_lock lock(mutex_);
        const auto deadline = Clock::now() + settings_.fill_timeout;
        const bool full = ready_cv_.wait_until(lock, deadline, [&] { return idle_.size() >= max_size_; });
        if (full) return {};
        return std::unexpected(timeout_text_locked());
    }

    // An idle connection, or the time-out text.
    std::expected<PooledConnection, std::string> take() {
        std::unique_lock lock(mutex_);
        const auto deadline = Clock::now() + settings_.checkout_timeout;
        if (!ready_cv_.wait_until(lock, deadline, [&] { return !idle_.empty(); })) {
            return std::unexpected(timeout_text_locked());
        }
        // The most recently returned connection: its statement cache is warm.
        Idle entry = std::move(idle_.back());
        idle_.pop_back();
        return PooledConnection(shared_from_this(), std::move(entry.conn), entry.created);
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
        // The unusable connection closes here, outside the lock; a worker opens its replacement.
        work_cv_.notify_one();
    }

private:
    struct Idle {
        Connection conn;
        Clock::time_point created;
        Clock::time_point idle_since;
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

    SqlResult<Connection> open_one() {
        auto conn = Connection::open(path_, flags_);
        if (!conn) return conn;
        if (auto r = configure_connection(*conn); !r) return std::unexpected(std::move(r.error()));
        if (temp_) {
            // Keep "-wal" and "-shm" when the last connection closes: deleting
            // them would let the next connection re-create them after someone
            // else had placed files of those names. The owner removes them.
            int persist = 1;
            const int rc = sqlite3_file_control(conn->handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
            if (rc != SQLITE_OK) return std::unexpected(SqliteFailure::from_handle(conn->handle(), rc));
        }
        return conn;
    }

    void run_worker() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            const auto now = Clock::now();
            if (live_ + opening_ < max_size_ && now >= retry_at_) {
                ++opening_;
                lock.unlock();
                auto conn = open_one();
                lock.lock();
                --opening_;
                if (conn && !stopping_) {
                    ++live_;
                    failure_pause_ = std::chrono::milliseconds(0);
                    idle_.push_back({std::move(*conn), Clock::now(), Clock::now()});
                    ready_cv_.notify_all();
                } else if (!conn) {
                    last_failure_ = conn.error().text();
                    failure_pause_ = failure_pause_.count() == 0 ? kFirstRetryPause
                                                                 : std::min(failure_pause_ * 2, kMaxRetryPause);
                    retry_at_ = Clock::now() + failure_pause_;
                } else {
                    // Opened while the pool was stopping: close it outside the lock.
                    Connection discard = std::move(*conn);
                    lock.unlock();
                    discard.close();
                    lock.lock();
                }
                continue;
            }
            if (now >= next_maintenance_) {
                next_maintenance_ = now + settings_.maintenance_interval;
                std::vector<Connection> expired = take_expired_locked(now);
                if (!expired.empty()) {
                    lock.unlock();
                    expired.clear();  // closing may checkpoint: not under the lock
                    lock.lock();
                    work_cv_.notify_all();
                }
                continue;
            }
            auto wake = next_maintenance_;
            if (live_ + opening_ < max_size_) wake = std::min(wake, retry_at_);
            work_cv_.wait_until(lock, wake);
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
    std::condition_variable ready_cv_;  // a connection became idle
    std::condition_variable work_cv_;   // the workers have something to do
    std::deque<Idle> idle_;
    std::uint32_t live_ = 0;     // idle plus checked out
    std::uint32_t opening_ = 0;  // being opened by a worker right now
    std::optional<std::string> last_failure_;
    std::chrono::milliseconds failure_pause_{0};
    Clock::time_point retry_at_{};
    Clock::time_point next_maintenance_{};
    bool stopping_ = false;
    std::vector<std::thread> threads_;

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
    std::string path = std::move(config.path);
    std::shared_ptr<TempDatabaseFile> temp;
    if (path == kMemoryPath) {
        auto created = TempDatabaseFile::create();
        if (!created) return std::unexpected(core::CommerceError::database(std::move(created.error())));
        temp = std::move(*created);
        path = temp->path();
    }
    const std::uint32_t size = std::max<std::uint32_t>(config.max_connections, 1);

    // A child made by fork() inherits the pool's memory but none of its threads, and a lock
    // or condition variable may be mid-use by one of them: destroying the copy there (join,
    // lock, wait for waiters) would hang for good, so the child leaves it as it is.
    auto core = std::shared_ptr<PoolCore>(
        new PoolCore(std::move(path), size, std::move(config.settings), std::move(temp)),
        [](PoolCore* p) {
            if (::getpid() == p->owner) delete p;
        });
    core->start();
    // On any failure below, `pool` is the only holder: releasing it stops the
    // threads, closes the connections and removes a temporary file.
    ConnectionPool pool(std::move(core));

    if (auto full = pool.core_->wait_until_full(); !full) {
        return std::unexpected(core::CommerceError::database(std::move(full.error())));
    }
    {
        auto conn = get_connection(pool);
        if (!conn) return std::unexpected(std::move(conn.error()));
        if (auto r = apply_migrations(conn->get()); !r) return std::unexpected(std::move(r.error()));
    }
    return pool;
}

}  // namespace velmora::db
