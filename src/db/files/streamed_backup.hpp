// SQLite's backup of one database into another, and the connections it reads
// and writes through, for the commands that copy a database and put a copy
// back (database_copy.hpp): memory flat in the database's size. Not what those
// commands judge before and after it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "db/files/held_directory.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// A command reads or writes the whole database once: no mapping of the file and a small cache,
// so that what it keeps in memory stays the same however large the database grows.
inline constexpr std::string_view kStreamed = "PRAGMA mmap_size = 0; PRAGMA cache_size = -2000";

// SQLite's text for a failure of `db`: the system's own where a system call failed (a full disk,
// a limit on a file's size), as the commands' own writes say it; else its message or the result
// code's.
std::string sqlite_text(sqlite3* db, int rc);

// The first number `pragma` gives on `conn`, or -1.
std::int64_t pragma_number(Connection& conn, std::string_view pragma);

// A connection through the engine's VFS on the file of `file`, judged as an engine connection's
// database is. `Use::Reads`: read-only, and as a file nobody changes meanwhile (SQLite's
// immutable), so that SQLite reads the pages as the file holds them, whatever its header says of
// a log, and opens, makes and locks nothing beside it. `Use::Writes`: for writing, locked
// whole and with no journal, so that nothing is made beside it either.
enum class Use { Reads, Writes };
SqlResult<Connection> connection_on(const HeldDatabase& file, Use access);

// Runs `work` on a thread of its own while the caller goes on, and waits for it when it goes;
// where no thread can be had, runs it at once.
class Beside {
public:
    explicit Beside(std::function<void()> work);
    ~Beside() { wait(); }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    void wait();

private:
    std::thread thread_;
};

// Why a backup failed: SQLite's text, and whether it was the reading side's, or what
// `before_commit` found.
struct BackupFailure {
    std::string text;
    bool reading = false;
    bool refused = false;
};

// Makes a statement that runs on `conn` (an integrity check of a large file) stop with
// SQLITE_INTERRUPT once SIGINT or SIGTERM has arrived while a command notes them
// (command_signals.hpp).
void stopped_by_signals(Connection& conn);

// Copies every page of `from`, all of one moment (one read transaction), into `into`: SQLite
// holds `into` written meanwhile, a bounded number of pages a step through each one's cache,
// and commits `into` only once all of it is there and `before_commit` (where given) finds
// nothing against it; else it rolls back, `into` as it was. Between its steps, and before the
// commit, it looks for SIGINT or SIGTERM (command_signals.hpp), and rolls back where one came.
// The number of pages, or what failed.
std::expected<int, BackupFailure> backed_up(sqlite3* from, sqlite3* into,
                                            const std::function<std::optional<std::string>()>& before_commit = {});

}  // namespace velmora::db
