// Opening the database (the pool of set-up connections over the file that
// database_file.hpp finds or makes, the migrations) and checking connections
// out of the pool. Not the file itself (database_file.hpp), the
// per-connection setup (connection_setup.hpp), the migrations and the image
// themselves (migrate.hpp) or the transaction frames (write.hpp).
//
// Usage:
//   auto pool = open_database({.path = "shop.db", .max_connections = 5});
//   if (!pool) return std::unexpected(pool.error());
//   auto conn = get_connection(*pool);        // opens a connection or waits at most 30 s
//   if (!conn) return std::unexpected(conn.error());
//   (*conn)->execute("...");                  // back to the pool when `conn` goes
//
// The pool opens one connection with the database and the others as checkouts
// first need them, up to its size. It is reference counted: every copy of a
// ConnectionPool handle and every checked-out connection keeps it alive. When
// the last one goes, the pool stops and joins its maintenance thread, closes its connections and,
// for ":memory:", removes the temporary file with its "-wal" and "-shm" files.
// Handles and checkouts may be used from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/errors.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

struct ExclusiveWaits;

// One wait between two attempts of a retried write (write.hpp): the base wait
// of the schedule and the random jitter added to it, in milliseconds.
struct RetryWait {
    std::uint32_t base_ms = 0;
    std::uint32_t jitter_ms = 0;
    std::uint32_t total_ms() const noexcept { return base_ms + jitter_ms; }
};
// Sleeps for a retry wait on the calling thread. Tests install one that
// records the waits instead of sleeping.
using RetrySleeper = std::function<void(RetryWait)>;

// The pool's timings. The defaults are the system's; only tests change them
// (to shorten waits), so no test ever sleeps through a real time-out.
struct PoolSettings {
    // How long a checkout may wait for an idle connection.
    std::chrono::milliseconds checkout_timeout{30'000};
    // How long open_database keeps trying its first connection while the
    // database is busy or locked (the checkout time-out too, unless a test
    // shortens one of them alone).
    std::chrono::milliseconds fill_timeout{30'000};
    // How long SQLite itself waits inside one statement of a connection for
    // a lock another connection holds.
    std::chrono::milliseconds busy_timeout{kBusyTimeoutMs};
    // How long a program must go on holding the file as exclusive locking
    // mode does, its log open, before the first open names it and refuses,
    // in place of waiting out the busy time-out: a connection whose close
    // writes its log into the file holds it so for a moment too, and lets go
    // of its log at once. One whose descriptors cannot be read is named only
    // once it has held it for the busy time-out, which no close outlasts.
    std::chrono::milliseconds exclusive_confirm{200};
    // Idle connections older than this are closed (a later checkout opens a new one).
    std::chrono::milliseconds max_lifetime{1'800'000};
    // Connections idle for this long or longer are closed.
    std::chrono::milliseconds idle_timeout{600'000};
    // How often (and how long after the build, the first time) the idle
    // connections are checked against the two limits above.
    std::chrono::milliseconds maintenance_interval{30'000};
    // How retried writes on this pool wait between attempts; empty means a
    // real sleep that resumes after interruptions until the full wait passed.
    RetrySleeper retry_sleeper;
    // Whether a new database may be written without a name until it is
    // complete; false stages it beside its path, as where the system has no
    // unnamed files.
    bool unnamed_new_files = true;

    // The waits above for a program that holds the file as exclusive locking
    // mode does, for database_holders.hpp (the copy and keep commands take
    // the defaults).
    ExclusiveWaits exclusive_waits() const;
};

// What the open does with the schema of a database of this system's: brings
// it up to date (refusing one a newer version wrote), or leaves it as it is,
// whatever its version, for a command that only reads the file. Another
// program's schema is refused either way.
enum class SchemaStep : std::uint8_t { Migrate, None };

// The argument of open_database.
struct DatabaseConfig {
    // A file path (a relative one is made absolute once, at the open, against
    // the current directory; nothing else is expanded), or exactly ":memory:"
    // or the empty text for a private temporary database.
    std::string path;
    // Connections the pool holds; 0 is taken as 1.
    std::uint32_t max_connections = 5;
    PoolSettings settings = {};
    SchemaStep schema = SchemaStep::Migrate;
};

// Counts of a pool at one moment.
struct PoolState {
    std::uint32_t connections = 0;       // open: idle plus checked out
    std::uint32_t idle_connections = 0;  // in the pool, ready for a checkout
};

class PoolCore;

// Exclusive use of one connection of a pool until destruction, which gives it
// back. Keeps the pool alive meanwhile. Move-only; a moved-from object holds
// nothing. One thread at a time.
class PooledConnection {
public:
    PooledConnection(PooledConnection&& other) noexcept;
    PooledConnection& operator=(PooledConnection&& other) noexcept;
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;
    ~PooledConnection();

    Connection& get() noexcept { return conn_; }
    const Connection& get() const noexcept { return conn_; }
    Connection& operator*() noexcept { return conn_; }
    Connection* operator->() noexcept { return &conn_; }

    // Gives the connection back now (as the destructor would); afterwards this
    // object holds nothing.
    void release() noexcept;

private:
    friend class PoolCore;
    PooledConnection(std::shared_ptr<PoolCore> pool, Connection conn,
                     std::chrono::steady_clock::time_point created) noexcept;

    std::shared_ptr<PoolCore> pool_;
    Connection conn_;
    std::chrono::steady_clock::time_point created_;
};

// The shared handle to the pool over one database file. Copying adds a
// reference. A default-constructed handle is empty and must not be used.
class ConnectionPool {
public:
    ConnectionPool() = default;

    bool valid() const noexcept { return core_ != nullptr; }
    // The file every connection opens: the path made absolute, or the
    // temporary file chosen for ":memory:".
    const std::string& file_path() const noexcept;
    // True when the file is the temporary file of a ":memory:" database.
    bool is_temporary() const noexcept;
    const PoolSettings& settings() const noexcept;
    std::uint32_t max_size() const noexcept;
    PoolState state() const;

private:
    friend core::Result<ConnectionPool> open_database(DatabaseConfig config);
    friend SqlResult<PooledConnection> checkout(const ConnectionPool& pool);
    explicit ConnectionPool(std::shared_ptr<PoolCore> core) noexcept : core_(std::move(core)) {}

    std::shared_ptr<PoolCore> core_;
};

// Opens the pool over `config.path` with its first connection set up, brings
// the schema up to date and returns the pool. The path is a plain file name:
// one that begins with "file:" names the file of that name, never a URI. A
// file that does not exist yet (and the temporary file) is created, private
// to its owner, as a copy of the migrated image with the values its
// migrations seed from the clock and from random draws made afresh; an empty
// one gets the migrations; one of this system's is verified and migrated.
// Nothing is left behind by a failure (no pool, no thread, no temporary
// file), nothing is written to a file that is refused, and what a process
// killed while it staged a new file beside it, or while it held a temporary
// database, is removed by the next open that stages one there, or by the next
// ":memory:" open in that temporary directory.
//
// A file that can never be the database fails at once, before anything is
// made, with a DbError UnusableFile whose message is the bare text (`path` as
// the caller gave it in the frame; `lies` where the database lies, from "/"
// with every link resolved, as every file a reason names):
//   "unable to open database file " + path + ": " + reason   (a missing
//       directory, a directory, not a database, a damaged file, no permission,
//       not a regular file, not a file name (ends in "/"), a name too long
//       for the "-journal" beside it, "dangling symbolic link" for a name
//       that links to nothing, which no database is ever made through, ...)
//   "leftover log " + lies + "-wal" (or "-journal") + ": its database is missing: "
//       + what helps (a log with content beside a database that is missing or
//       empty: the log is left as it is; database_refusals.hpp)
//   "not a velmora database: " + lies      (another program's schema, no `_migrations`)
//   "database was written by a newer version (migration N)"
//   "embedded null byte"                   (a path with NUL)
// Only a busy or locked database is waited for, up to the fill time-out:
// DatabaseError "timed out waiting for connection: " + SQLite's text. The
// migrations' own failures are those of apply_migrations (migrate.hpp).
core::Result<ConnectionPool> open_database(DatabaseConfig config);

// An idle connection of the pool, or a new one while the pool holds fewer than
// its size, waiting at most the checkout time-out.
// Times out with DatabaseError "timed out waiting for connection", followed by
// ": " and the pool's last connection failure when it recorded one (the
// record is cleared by reporting it).
core::Result<PooledConnection> get_connection(const ConnectionPool& pool);

// As get_connection, for code that works with SQLite-layer failures (the
// transaction frames): a time-out is a failure with primary code SQLITE_BUSY
// and the same text, so it counts as busy.
SqlResult<PooledConnection> checkout(const ConnectionPool& pool);

}  // namespace velmora::db
