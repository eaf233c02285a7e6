// The database opening (the first connection on the file database_file.hpp
// finds or makes) and the connection pool with its maintenance thread; not the
// file itself, the connection setup, the migrations or the transaction frames,
// which it calls or which call it.
#include "db/pool.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "db/connection_setup.hpp"
#include "db/files/companions.hpp"
#include "db/files/database_file.hpp"
#include "db/files/database_holders.hpp"
#include "db/files/database_refusals.hpp"
#include "db/files/guarded_open.hpp"
#include "db/files/new_database.hpp"
#include "db/files/read_only_retry.hpp"
#include "db/migrate.hpp"

namespace velmora::db {

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTimedOut = "timed out waiting for connection";
// Failed connection attempts are retried after a pause that doubles up to a
// second, so a connection that cannot be opened is not tried in a busy loop.
constexpr std::chrono::milliseconds kFirstRetryPause{10};
constexpr std::chrono::milliseconds kMaxRetryPause{1000};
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
    PoolCore(DatabaseFile file, std::uint32_t max_size, PoolSettings settings, SchemaStep schema)
        : path_(std::move(file.path)),
          sqlite_name_(std::move(file.sqlite_name)),
          name_(std::move(file.name)),
          max_size_(max_size),
          settings_(std::move(settings)),
          schema_(schema),
          held_(std::move(file.held)),
          temp_(std::move(file.temporary)) {
        // Never SQLITE_OPEN_CREATE: the engine makes every new file itself,
        // private to its owner (database_file.hpp); SQLite would make one with
        // its own default mode, through a link, or anew after the file was
        // removed under an open pool. A user who may not write the file reads
        // it alone from the first connection on (read_only_retry.hpp).
        const bool reads = temp_ == nullptr && reads_from_the_start(held_);
        flags_ = (reads ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_FULLMUTEX;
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
        // A failed first open ends here too.
        idle_.clear();
    }

    void start() {
        maintenance_ = std::thread([this] { run_maintenance(); });
    }

    const std::string& path() const noexcept { return path_; }
    bool is_temporary() const noexcept { return temp_ != nullptr; }
    const PoolSettings& settings() const noexcept { return settings_; }
    int busy_timeout_ms() const noexcept { return static_cast<int>(settings_.busy_timeout.count()); }
    std::uint32_t max_size() const noexcept { return max_size_; }

    PoolState state() {
        std::lock_guard lock(mutex_);
        return {live_, static_cast<std::uint32_t>(idle_.size())};
    }

    // Opens the first connection on the calling thread, brings the schema up
    // to date on it and keeps it idle. `copied`: the file was just made from
    // the migrated image. Only a busy or locked database is tried again, until the fill
    // time-out; any other failure is permanent and ends the open at once with
    // its cause.
    core::Result<void> open_first(bool copied) {
        const auto deadline = Clock::now() + settings_.fill_timeout;
        std::chrono::milliseconds pause{0};
        for (;;) {
            auto conn = first_connection(copied);
            if (conn) {
                // Judged of one name: the later connections open this very
                // file, whatever names it has by then.
                one_name_ = first_opened_;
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
        conn.close();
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

    // Every connection opens the file through the engine's VFS, which judges
    // each file SQLite opens for it on the descriptor SQLite then uses
    // (guarded_open.hpp): a companion somebody else placed is refused, never
    // adopted, however it got there. A connection that keeps its "-wal" and
    // "-shm" when it closes is told so as soon as it is open, before anything
    // it does could close it: where others may create names beside the
    // database, deleting them with the last connection would free names that
    // somebody else could then take. The temporary file's are removed by
    // their owner; a database's kept ones stay, the log emptied by the last
    // clean close (journal_size_limit).
    SqlResult<Connection> open_connection(bool keep, std::optional<FileKey>* opened = nullptr) {
        auto conn = [&] {
            const ConnectionFor opening(held_, one_name_);
            auto c = Connection::open(sqlite_name_, flags_, guarded_vfs());
            if (opened != nullptr) *opened = opening.opened();
            return c;
        }();
        if (!conn || !(keep || temp_)) return conn;
        int persist = 1;
        const int rc = sqlite3_file_control(conn->handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        if (rc != SQLITE_OK) return std::unexpected(SqliteFailure::from_handle(conn->handle(), rc));
        return conn;
    }

    // The refusal of a file that an open or a statement of a new connection
    // met on the way, where there was one: why it failed.
    std::optional<std::string> refusal_met() {
        if (auto refused = take_companion_refusal()) {
            return companion_refusal(held_, refused->file, refused->fault, refused->mode, refused->error, refused->seen);
        }
        if (auto fault = take_database_refusal()) return database_refusal(held_, *fault);
        return std::nullopt;
    }

    // The per-connection setup. The temporary file's log is not checkpointed
    // when a connection closes: that would sync a file that is thrown away
    // with the pool (what was written to it is in the log), and the next
    // connection reads the log as it is.
    SqlResult<void> set_up(Connection& conn, bool keep) {
        if (auto r = configure_connection(conn, busy_timeout_ms()); !r) return r;
        if (temp_) {
            const int rc = sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            if (rc != SQLITE_OK) return std::unexpected(SqliteFailure::from_handle(conn.handle(), rc));
        } else if (keep) {
            return conn.exec(kPragmaKeptLogLimit);
        }
        return {};
    }

    // The companions of the file made before a connection opens it, where
    // somebody else could take their names: at the first connection, and
    // again whenever every connection had closed and SQLite removed them
    // with the last. The temporary file's lie where nobody else may write,
    // and are its own.
    std::expected<MadeCompanions, std::string> claim_file_companions() {
        if (temp_) return MadeCompanions{};
        return claim_companions(held_);
    }

    SqlResult<Connection> open_one() {
        auto refused = [&](SqliteFailure f) -> SqlResult<Connection> {
            if (auto reason = refusal_met()) {
                return std::unexpected(SqliteFailure::sqlite(SQLITE_CANTOPEN, SQLITE_CANTOPEN, cannot_open_text(name_, *reason)));
            }
            return std::unexpected(std::move(f));
        };
        auto claimed = claim_file_companions();
        if (!claimed) {
            return std::unexpected(SqliteFailure::sqlite(SQLITE_CANTOPEN, SQLITE_CANTOPEN,
                                                         cannot_open_text(name_, claimed.error())));
        }
        const bool keep = claimed->keep_when_closed();
        auto conn = open_connection(keep);
        if (!conn) {
            claimed->take_back(take_made_companions());
            return refused(conn.error());
        }
        if (auto r = set_up(*conn, keep); !r) {
            conn = std::unexpected(r.error());
            claimed->take_back(take_made_companions());
            return refused(r.error());
        }
        return conn;
    }

    // The first connection, after the file's companions are claimed; a
    // failed one, closed by then, takes back the companions it made, the
    // claim's and SQLite's, so that a refused file comes out of the open as
    // it went in.
    std::expected<Connection, FirstFailure> first_connection(bool copied) {
        auto claimed = claim_file_companions();
        if (!claimed) return std::unexpected(FirstFailure{cannot_open_error(name_, claimed.error()), std::nullopt});
        auto conn = connect_first(copied, claimed->keep_when_closed());
        if (!conn) claimed->take_back(take_made_companions());
        return conn;
    }

    std::expected<Connection, FirstFailure> connect_first(bool copied, bool keep) {
        auto failed = [&](const SqliteFailure& f, std::string reason) {
            std::optional<std::string> busy;
            if (is_busy(f)) busy = f.text();
            return std::unexpected(
                FirstFailure{cannot_open_error(name_, refusal_met().value_or(std::move(reason))), std::move(busy)});
        };
        auto conn = open_connection(keep, &first_opened_);
        if (!conn) return failed(conn.error(), open_failure_reason(held_, conn.error()));
        // A companion SQLite could not open on the way (the system out of
        // descriptors, say) fails a statement as it failed the open: its
        // reason is the system's too.
        auto reason = [&](const SqliteFailure& f) {
            return f.primary_code() == SQLITE_CANTOPEN ? open_failure_reason(held_, f) : f.text();
        };
        // The file is inspected before the setup switches it to WAL, which
        // writes: another program's file must come out of a refused open as
        // it went in. Its first read waits for no lock: a program that keeps
        // every other out until it closes (exclusive locking mode) is named
        // once the confirming wait shows it so, a closing one is waited for
        // until it lets go, and only then is a busy file waited for, as the
        // setup waits, for what is left of the busy time-out.
        auto contents = inspect_contents(*conn);
        auto busy = [&] { return !contents && is_busy(contents.error()); };
        if (busy()) {
            const auto began = Clock::now();
            if (auto held = held_exclusive_refusal(held_, settings_.exclusive_waits())) {
                return std::unexpected(FirstFailure{cannot_open_error(name_, *held), std::nullopt});
            }
            const auto left = settings_.busy_timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           Clock::now() - began);
            const int wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
            if (auto r = conn->set_busy_timeout(wait); !r) return failed(r.error(), reason(r.error()));
            contents = inspect_contents(*conn);
        }
        if (!contents) return failed(contents.error(), reason(contents.error()));
        if (*contents == DatabaseContents::Foreign) {
            return std::unexpected(FirstFailure{not_ours_error(held_), std::nullopt});
        }
        // SQLite removes companions itself on the way: the log and journal of
        // a database without a page at its first read, and the journal when
        // the setup turns a file kept in a rollback journal to WAL. Where
        // somebody else may create names beside it, they are made again at
        // once, and where somebody else was quicker, the open is refused
        // before any row is written.
        auto claimed_again = [&]() -> std::optional<FirstFailure> {
            if (!keep) return std::nullopt;
            auto claimed = claim_file_companions();
            if (claimed) return std::nullopt;
            return FirstFailure{cannot_open_error(name_, claimed.error()), std::nullopt};
        };
        if (auto refused = claimed_again()) return std::unexpected(std::move(*refused));
        if (auto r = set_up(*conn, keep); !r) return failed(r.error(), reason(r.error()));
        if (auto refused = claimed_again()) return std::unexpected(std::move(*refused));
        if (schema_ == SchemaStep::Migrate && (!copied || *contents != DatabaseContents::Ours)) {
            if (auto schema = apply_migrations(*conn); !schema) {
                // A database without a page opens its log only at the
                // migrations' first read: a log refused there is the reason.
                if (auto reason = refusal_met()) {
                    return std::unexpected(FirstFailure{cannot_open_error(name_, std::move(*reason)), std::nullopt});
                }
                return std::unexpected(FirstFailure{std::move(schema.error()), std::nullopt});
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
    // What every connection opens: the database's name through the
    // directory the open judged and holds.
    const std::string sqlite_name_;
    const std::string name_;  // the path as the caller gave it, for the failures' frame
    const std::uint32_t max_size_;
    const PoolSettings settings_;
    const SchemaStep schema_;
    int flags_ = 0;
    // Declared before the connections so that they are destroyed after them:
    // the database's directory, held, and the temporary file.
    const HeldDatabase held_;
    const std::shared_ptr<TempDatabaseFile> temp_;
    // The database file the first connection opened, and once the pool's
    // open succeeded, that file as judged to have one name. Written only by
    // the thread that opens the pool, before any other uses it.
    std::optional<FileKey> first_opened_;
    std::optional<FileKey> one_name_;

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

ExclusiveWaits PoolSettings::exclusive_waits() const { return {exclusive_confirm, busy_timeout}; }

core::Result<PooledConnection> get_connection(const ConnectionPool& pool) {
    auto conn = checkout(pool);
    if (!conn) return std::unexpected(core::CommerceError::database(conn.error().text()));
    return std::move(*conn);
}

core::Result<ConnectionPool> open_database(DatabaseConfig config) {
    const FileSettings file_settings{.unnamed_files = config.settings.unnamed_new_files,
                                     .staging_wait = config.settings.fill_timeout};
    auto file = find_database_file(std::move(config.path), file_settings);
    if (!file) return std::unexpected(std::move(file.error()));
    const bool copied = file->made.copied;
    // Kept apart for a refused first open, which removes what it made.
    const HeldDatabase held = file->held;
    const MadeDatabase made = file->made;
    const std::uint32_t size = std::max<std::uint32_t>(config.max_connections, 1);

    // A child made by fork() inherits the pool's memory but not its thread, and a lock or
    // condition variable may be mid-use by it: destroying the copy there (join, lock, wait
    // for waiters) would hang for good, so the child leaves it as it is.
    auto core = std::shared_ptr<PoolCore>(
        new PoolCore(std::move(*file), size, std::move(config.settings), config.schema),
        [](PoolCore* p) {
            if (::getpid() == p->owner) delete p;
        });
    // On a failure below, `pool` is the only holder: releasing it closes the
    // connection and removes a temporary file.
    ConnectionPool pool(core);
    if (auto r = core->open_first(copied); !r) {
        remove_made_database(held.in(), made);
        return std::unexpected(std::move(r.error()));
    }
    core->start();
    return pool;
}

}  // namespace velmora::db
