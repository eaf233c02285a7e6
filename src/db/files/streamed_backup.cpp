// SQLite's backup between two databases; see streamed_backup.hpp.
#include "db/files/streamed_backup.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "db/files/command_signals.hpp"
#include "db/files/guarded_open.hpp"

namespace velmora::db {

namespace {

// The pages a step copies between two looks for a signal: a few milliseconds' work, and steps so
// few that what each costs beside its pages is lost.
constexpr int kPagesAStep = 256;

// `name` as the path of a URI: every byte but the unreserved ones escaped.
std::string uri_path(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

}  // namespace

std::string sqlite_text(sqlite3* db, int rc) {
    if ((rc & 0xff) == SQLITE_FULL) return std::strerror(ENOSPC);
    const int err = db != nullptr && (rc & 0xff) == SQLITE_IOERR ? sqlite3_system_errno(db) : 0;
    if (err != 0) return std::strerror(err);
    const char* message = db != nullptr ? sqlite3_errmsg(db) : nullptr;
    return message != nullptr && rc == sqlite3_errcode(db) ? message : sqlite3_errstr(rc);
}

std::int64_t pragma_number(Connection& conn, std::string_view pragma) {
    auto value = conn.query_row(pragma, {}, [](const Statement& st) -> SqlResult<std::int64_t> { return st.column_int64(0); });
    return value ? *value : -1;
}

SqlResult<Connection> connection_on(const HeldDatabase& file, Use access) {
    const ConnectionFor opening(file);
    auto conn = access == Use::Reads
                    ? Connection::open("file:" + uri_path(file.sqlite_name()) + "?immutable=1",
                                       kOpenReadOnly | kOpenUri | kOpenNoMutex, guarded_vfs())
                    : Connection::open(file.sqlite_name(), kOpenReadWrite | kOpenNoMutex, guarded_vfs());
    if (!conn) return conn;
    if (auto r = conn->exec(kStreamed); !r) return std::unexpected(std::move(r.error()));
    if (access == Use::Reads) return conn;
    if (auto r = conn->exec("PRAGMA locking_mode = EXCLUSIVE; PRAGMA journal_mode = OFF"); !r) {
        return std::unexpected(std::move(r.error()));
    }
    return conn;
}

Beside::Beside(std::function<void()> work) {
    try {
        thread_ = std::thread(work);
    } catch (const std::system_error&) {
        work();
    }
}

void Beside::wait() {
    if (thread_.joinable()) thread_.join();
}

void stopped_by_signals(Connection& conn) {
    // Asked every thousand steps of SQLite's machine: an atomic load, nothing beside the work.
    sqlite3_progress_handler(conn.handle(), 1000, [](void*) { return SignalsNoted::arrived() != 0 ? 1 : 0; }, nullptr);
}

std::expected<int, BackupFailure> backed_up(sqlite3* from, sqlite3* into,
                                            const std::function<std::optional<std::string>()>& before_commit) {
    // Each step would open and close a read transaction of its own, and SQLite begins again
    // from the first page where another program committed between two.
    const bool reading = sqlite3_get_autocommit(from) != 0;
    if (reading) {
        const int rc = sqlite3_exec(from, "BEGIN; SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            const BackupFailure failed{sqlite_text(from, rc), true};
            sqlite3_exec(from, "ROLLBACK", nullptr, nullptr, nullptr);
            return std::unexpected(failed);
        }
    }
    struct Ended {
        sqlite3* from;
        bool reading;
        ~Ended() {
            if (reading) sqlite3_exec(from, "COMMIT", nullptr, nullptr, nullptr);
        }
    } ended{from, reading};
    sqlite3_backup* backup = sqlite3_backup_init(into, "main", from, "main");
    if (backup == nullptr) return std::unexpected(BackupFailure{sqlite_text(into, sqlite3_errcode(into))});
    const auto interrupted = [] { return SignalsNoted::arrived() != 0; };
    // No page yet: the step opens both sides and counts the pages. All but the last go next, a
    // few at a time; the last one, and the commit with it, only once nothing stands against it.
    int step = sqlite3_backup_step(backup, 0);
    while (step == SQLITE_OK && !interrupted() && sqlite3_backup_remaining(backup) > 1) {
        step = sqlite3_backup_step(backup, std::min(kPagesAStep, sqlite3_backup_remaining(backup) - 1));
    }
    std::optional<std::string> refused;
    if (step == SQLITE_OK && before_commit && !interrupted()) refused = before_commit();
    const bool stopped = step == SQLITE_OK && interrupted();
    if (step == SQLITE_OK && !refused && !stopped) step = sqlite3_backup_step(backup, -1);
    const int pages = sqlite3_backup_pagecount(backup);
    const int finish = sqlite3_backup_finish(backup);
    if (stopped) return std::unexpected(BackupFailure{"interrupted"});
    if (refused) return std::unexpected(BackupFailure{std::move(*refused), false, true});
    if (step != SQLITE_DONE) {
        const int rc = step == SQLITE_OK ? finish : step;
        // A failed step leaves its text on the side that failed.
        const bool source = sqlite3_errcode(from) == rc && sqlite3_errcode(into) != rc;
        return std::unexpected(BackupFailure{sqlite_text(source ? from : into, rc), source});
    }
    if (finish != SQLITE_OK) return std::unexpected(BackupFailure{sqlite_text(into, finish)});
    return pages;
}

}  // namespace velmora::db
