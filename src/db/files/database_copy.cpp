// The copy of a database and the put-back of a copy; see database_copy.hpp.
#include "db/files/database_copy.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "db/files/command_support.hpp"
#include "db/files/companions.hpp"
#include "db/files/kept_journal.hpp"
#include "db/files/database_holders.hpp"
#include "db/files/database_refusals.hpp"
#include "db/files/file_access.hpp"
#include "db/files/guarded_open.hpp"
#include "db/files/held_files.hpp"
#include "db/files/holders_text.hpp"
#include "db/files/process_descriptors.hpp"
#include "db/files/sqlite_format.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

namespace {

// The tag of the temporary copy's name beside the destination (beside_prefix).
constexpr std::string_view kTemporaryTag = ".velmora-copy-";

// The status of the file at `name` (a link not followed), or nothing where there is none.
std::optional<struct stat> status_at(const NameIn& name) {
    struct stat st {};
    if (::fstatat(name.dir, name.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

// The file `db` names: a regular file that exists, or the refusal.
core::Result<struct stat> existing_database(const HeldDatabase& db, std::string_view nothing) {
    const std::optional<struct stat> st = status_at(db.in());
    if (!st) return command_refused("no database at " + db.shown + std::string(nothing));
    if (!S_ISREG(st->st_mode)) return command_refused(db.shown + " is not a regular file" + std::string(nothing));
    return *st;
}

// "A program has <file> open (process <pid>): nothing was changed", as many
// as `holders` name.
std::string held_open(const Holders& holders, const std::string& file) {
    return programs_have(holders) + " " + file + " open" + processes(holders) + std::string(kNothingChanged);
}

// What `holders` hold, the programs that hold it named, unless they are this process alone.
Holders others_than_this(Holders holders) {
    std::erase(holders.named, ::getpid());
    return holders;
}

// SQLite's text for a failure of `db`: the system's own where a system call failed (a full disk,
// a limit on a file's size), as the commands' own writes say it; else its message or the result
// code's.
std::string sqlite_text(sqlite3* db, int rc) {
    if ((rc & 0xff) == SQLITE_FULL) return std::strerror(ENOSPC);
    const int err = db != nullptr && (rc & 0xff) == SQLITE_IOERR ? sqlite3_system_errno(db) : 0;
    if (err != 0) return std::strerror(err);
    const char* message = db != nullptr ? sqlite3_errmsg(db) : nullptr;
    return message != nullptr && rc == sqlite3_errcode(db) ? message : sqlite3_errstr(rc);
}

// The first number `pragma` gives on `conn`, or -1.
std::int64_t pragma_number(Connection& conn, std::string_view pragma) {
    auto value = conn.query_row(pragma, {}, [](const Statement& st) -> SqlResult<std::int64_t> { return st.column_int64(0); });
    return value ? *value : -1;
}

// A command reads or writes the whole database once: no mapping of the file and a small cache,
// so that what it keeps in memory stays the same however large the database grows.
constexpr std::string_view kStreamed = "PRAGMA mmap_size = 0; PRAGMA cache_size = -2000";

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

// A connection through the engine's VFS on the file of `file`, judged as an engine connection's
// database is. `Use::Reads`: read-only, and as a file nobody changes meanwhile (SQLite's
// immutable), so that SQLite reads the pages as the file holds them, whatever its header says of
// a log, and opens, makes and locks nothing beside it. `Use::Writes`: for writing, locked
// whole and with no journal, so that nothing is made beside it either.
enum class Use { Reads, Writes };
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

// Runs `work` on a thread of its own while the caller goes on, and waits for it when it goes;
// where no thread can be had, runs it at once.
class Beside {
public:
    explicit Beside(std::function<void()> work) {
        try {
            thread_ = std::thread(work);
        } catch (const std::system_error&) {
            work();
        }
    }
    ~Beside() { wait(); }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    void wait() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

// Copies every page of `from` into `into`: SQLite holds `into` written meanwhile, a page at a
// time through each one's cache, and commits `into` only once all of it is there and
// `before_commit` (where given) finds nothing against it; else it rolls back, `into` as it was.
// The number of pages, or what failed: SQLite's text, and whether it was the reading side's, or
// what `before_commit` found.
struct BackupFailure {
    std::string text;
    bool reading = false;
    bool refused = false;
};
std::expected<int, BackupFailure> backed_up(sqlite3* from, sqlite3* into,
                                            const std::function<std::optional<std::string>()>& before_commit = {}) {
    sqlite3_backup* backup = sqlite3_backup_init(into, "main", from, "main");
    if (backup == nullptr) return std::unexpected(BackupFailure{sqlite_text(into, sqlite3_errcode(into))});
    // No page yet: the step opens both sides and counts the pages. All but the last go next,
    // the last one, and the commit with it, only once nothing stands against it.
    int step = sqlite3_backup_step(backup, 0);
    std::optional<std::string> refused;
    if (step == SQLITE_OK && before_commit) {
        step = sqlite3_backup_step(backup, std::max(sqlite3_backup_pagecount(backup) - 1, 0));
        if (step == SQLITE_OK) refused = before_commit();
    }
    if (step == SQLITE_OK && !refused) step = sqlite3_backup_step(backup, -1);
    const int pages = sqlite3_backup_pagecount(backup);
    const int finish = sqlite3_backup_finish(backup);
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

// The reason a copy may not be put at `copy`, or nothing: a program has it open; a log, index or
// journal lies beside it, which SQLite would read with the new file; it is no regular file, or
// another user's, whose name a sticky directory keeps.
std::optional<std::string> copy_refused_at(const HeldDatabase& copy, const struct stat& database) {
    const std::optional<struct stat> st = status_at(copy.in());
    if (st && same_file(*st, database)) return copy.shown + " is the database itself" + std::string(kNothingChanged);
    if (st && S_ISREG(st->st_mode)) {
        const Holders holders = others_than_this(holders_of_the_file(copy.in()));
        if (holders.any()) {
            return held_open(holders, copy.shown) + "; run this again once it has closed it";
        }
    }
    for (std::string_view suffix : kCompanionSuffixes) {
        if (name_present(copy.in(suffix))) {
            return copy.shown_companion(suffix) + " lies beside " + copy.shown +
                   ", and SQLite would read it with the copy" + std::string(kNothingChanged) +
                   "; copy to a name beside which no log, index or journal lies";
        }
    }
    if (!st) return std::nullopt;
    if (!S_ISREG(st->st_mode)) return copy.shown + " is not a regular file" + std::string(kNothingChanged);
    if (st->st_uid != ::geteuid()) {
        return copy.shown + " belongs to user " + std::to_string(st->st_uid) + std::string(kNothingChanged) +
               "; copy to a name of your own";
    }
    return std::nullopt;
}

// Removes the temporary copies beside `copy` whose makers were killed: unclaimed private files
// of this user's, empty or begun as a database (the copy writes its header before any other
// page), with nothing beside them (held_files.hpp, remove_abandoned).
void remove_abandoned_copies(const HeldDatabase& copy) {
    const std::string prefix = beside_prefix(copy.name, kTemporaryTag);
    for (const std::string& entry : entries_found(copy.dir())) {
        if (entry.starts_with(prefix)) remove_abandoned({copy.dir(), entry}, Companions::None, kDatabaseHeader);
    }
}

// A new temporary file beside `copy`, claimed while it is made, private to its owner (0600 and
// no ACL a default gave it): its descriptor, and the file as the engine's connections judge it.
// The errno where it cannot be made.
struct Temporary {
    HeldDatabase file;
    int fd;
};
std::expected<Temporary, int> temporary_beside(const HeldDatabase& copy) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = drawn_beside(copy.name, kTemporaryTag);
        const int fd = create_claimed({copy.dir(), name}, O_RDWR);
        if (fd >= 0) {
            HeldDatabase file{.directory = copy.directory, .name = name, .directory_shown = copy.directory_shown,
                              .through_link = std::nullopt, .shown = copy.shown_name(name)};
            if (make_private(fd) == MadePrivate::Made) return Temporary{std::move(file), fd};
            const int err = errno;
            ::unlinkat(copy.dir(), name.c_str(), 0);
            close_new_file(fd);
            return std::unexpected(err);
        }
        if (errno != EEXIST) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

// The page size the header of the database at `name` gives, or 0.
std::uint32_t page_size_of(const NameIn& name) {
    const LookFd look(name, O_RDONLY);
    unsigned char header[100];
    if (!look || ::pread(look.get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return 0;
    return page_size_named(header + 16);
}

// Why the log or journal `suffix` beside the database of `db` is none SQLite wrote there, as the
// engine's open would refuse it, or nothing.
std::optional<CompanionFault> not_a_log_of(const HeldDatabase& db, std::string_view suffix) {
    const LookFd look(db.in(suffix), O_RDONLY);
    struct stat st {};
    if (!look || ::fstat(look.get(), &st) != 0) return std::nullopt;
    if (auto fault = structural_fault(st)) return fault;
    const std::uint32_t page = page_size_of(db.in());
    struct stat database {};
    const bool sized = page != 0 && ::fstatat(db.dir(), db.name.c_str(), &database, AT_SYMLINK_NOFOLLOW) == 0;
    const DatabaseShape shape{.page_size = page, .pages = sized ? static_cast<std::uint64_t>(database.st_size) / page : 0};
    switch (plainly_companion(look.get(), st, db.sqlite_name(suffix), shape)) {
        case CompanionProof::None: return CompanionFault::NotCompanion;
        case CompanionProof::Untied: return CompanionFault::Untied;
        default: return std::nullopt;
    }
}

// The connection to the pool's database, the pool kept with it. A command's open brings no
// schema up to date: the copy reads the database as it is, the put-back replaces it whole.
struct Opened {
    ConnectionPool pool;
    PooledConnection conn;
};
core::Result<Opened> opened(const std::string& path) {
    auto pool = open_database({.path = path, .max_connections = 1, .schema = SchemaStep::None});
    if (!pool) return std::unexpected(pool.error());
    auto conn = get_connection(*pool);
    if (!conn) return std::unexpected(conn.error());
    if (auto r = (*conn)->exec(kStreamed); !r) return std::unexpected(migration_database_error(r.error()));
    return Opened{std::move(*pool), std::move(*conn)};
}

// The integrity check of the database `file` SQLite reads on `conn`: nothing where it is whole,
// else the refusal.
std::optional<std::string> not_whole(Connection& conn, const HeldDatabase& file) {
    const std::string integrity = integrity_of(conn);
    if (integrity == "ok") return std::nullopt;
    return file.shown + " fails integrity_check (" + integrity + ")";
}

// Why the database `file` SQLite reads on `conn` is not one the engine's open would take as its
// own, or nothing: it holds no table (the open would make a new database in its place), another
// program's schema, or a history this build does not know (a newer version's, an edited
// migration). Read without writing anything; its integrity is not_whole's.
std::optional<std::string> not_the_engines(Connection& conn, const HeldDatabase& file) {
    auto contents = inspect_contents(conn);
    if (!contents) return file.shown + " fails integrity_check (" + contents.error().text() + ")";
    if (*contents == DatabaseContents::Empty) {
        return file.shown + " holds no database (not a table), and the engine would make a new one in its place";
    }
    if (*contents == DatabaseContents::Foreign) return not_ours_error(file).message();
    if (auto history = check_history(conn); !history) return file.shown + ": " + history.error().message();
    return std::nullopt;
}

// Copies the database on `source` into the private file `made`, checks the copy there and syncs
// it; SQLite's text of what failed, and whether it was the reading of `source`.
std::expected<int, BackupFailure> written_into(Connection& source, const Temporary& made) {
    auto page = pragma_number(source, "PRAGMA page_size");
    {
        auto into = connection_on(made.file, Use::Writes);
        if (!into) return std::unexpected(BackupFailure{into.error().text()});
        // The header first, so that a killed copy is told by its content (remove_abandoned_copies).
        // Not synced by SQLite: the file is synced once, beside the check.
        const std::string header = "PRAGMA synchronous = OFF; PRAGMA page_size = " + std::to_string(page) +
                                   "; PRAGMA user_version = 0";
        if (auto r = into->exec(header); !r) {
            return std::unexpected(BackupFailure{sqlite_text(into->handle(), r.error().primary_code())});
        }
        auto pages = backed_up(source.handle(), into->handle());
        if (!pages) return pages;
        page = *pages;
    }
    auto check = connection_on(made.file, Use::Reads);
    if (!check) return std::unexpected(BackupFailure{check.error().text()});
    // The disk takes the file while SQLite reads it back from memory.
    int synced = 0;
    Beside sync([&] { synced = ::fsync(made.fd) == 0 ? 0 : errno; });
    const std::string integrity = integrity_of(*check);
    sync.wait();
    if (integrity != "ok") return std::unexpected(BackupFailure{"it fails integrity_check: " + integrity});
    if (synced != 0) return std::unexpected(BackupFailure{std::strerror(synced)});
    return static_cast<int>(page);
}

}  // namespace

core::Result<std::string> copy_database(const std::string& database, const std::string& copy) {
    auto db = judged_argument(database);
    if (!db) return std::unexpected(db.error());
    auto to = judged_argument(copy);
    if (!to) return std::unexpected(to.error());
    auto file = existing_database(*db, ": nothing was copied");
    if (!file) return std::unexpected(file.error());
    // Such a program keeps every other one from reading the file until it closes: say so now
    // rather than after the busy time-out.
    const Holders exclusive = others_than_this(exclusive_holders(db->in()));
    if (exclusive.any()) {
        return command_refused(held_exclusive_text(exclusive, db->shown) +
                               ": nothing was copied; run this again once it has closed it");
    }
    if (auto why = copy_refused_at(*to, *file)) return command_refused(std::move(*why));
    remove_abandoned_copies(*to);

    auto source = opened(db->shown);
    if (!source) return std::unexpected(source.error());
    auto made = temporary_beside(*to);
    if (!made) {
        return command_refused("the copy could not be made beside " + to->shown + " (" + std::strerror(made.error()) + ")" +
                       std::string(kNothingChanged));
    }
    // The copy takes the name only once whole, checked, private and on the disk, and only while
    // nothing came to the name meanwhile that refuses it.
    auto pages = written_into(source->conn.get(), *made);
    std::optional<std::string> why;
    int err = 0;
    if (pages) {
        why = copy_refused_at(*to, *file);
        if (!why && ::renameat(to->dir(), made->file.name.c_str(), to->dir(), to->name.c_str()) != 0) err = errno;
    }
    if (!pages || why || err != 0) {
        ::unlinkat(to->dir(), made->file.name.c_str(), 0);
        close_new_file(made->fd);
        if (why) return command_refused(std::move(*why));
        if (!pages && pages.error().reading) {
            return command_refused(db->shown + " could not be read (" + pages.error().text + ")" + std::string(kNothingChanged));
        }
        return command_refused("the copy could not be written beside " + to->shown + " (" +
                               (pages ? std::string(std::strerror(err)) : pages.error().text) + ")" +
                               std::string(kNothingChanged));
    }
    close_new_file(made->fd);
    sync_directory(to->dir());
    return "copied " + db->shown + " to " + to->shown + " as it stood when the copy began (rows committed later are "
           "not in it): " + std::to_string(*pages) + " pages, integrity ok, mode 0600";
}

core::Result<std::string> put_back(const std::string& copy, const std::string& database) {
    auto from = judged_argument(copy);
    if (!from) return std::unexpected(from.error());
    auto db = judged_argument(database);
    if (!db) return std::unexpected(db.error());
    auto file = existing_database(*db, kNothingChanged);
    if (!file) return std::unexpected(file.error());
    auto copied = existing_database(*from, kNothingChanged);
    if (!copied) return std::unexpected(copied.error());
    if (same_file(*copied, *file)) return command_refused(from->shown + " is the database itself" + std::string(kNothingChanged));
    // The copy is read as its file holds it: rows in a log beside it would be lost.
    for (std::string_view suffix : {kLogSuffix, kJournalSuffix}) {
        const std::optional<struct stat> log = status_at(from->in(suffix));
        if (log && (!S_ISREG(log->st_mode) || log->st_size > 0)) {
            // The open that would play it refuses what is not SQLite's: that comes first.
            if (auto fault = not_a_log_of(*from, suffix)) {
                return command_refused(companion_refusal(*from, from->sqlite_name(suffix), *fault) + "; then run this again");
            }
            return command_refused(from->shown_companion(suffix) + " lies beside " + from->shown + " and may hold rows of it" +
                           std::string(kNothingChanged) + "; open " + from->shown +
                           " once with the engine and let it close it, then run this again");
        }
    }
    // The copy is read as a file nobody changes meanwhile (connection_on).
    if (const Holders writers = others_than_this(holders_of_the_file(from->in())); writers.any()) {
        return command_refused(held_open(writers, from->shown) + "; run this again once it has closed it");
    }
    auto reading = connection_on(*from, Use::Reads);
    // A second reader checks the copy whole while the first writes it: see the backup below.
    auto checking = reading ? connection_on(*from, Use::Reads) : std::move(reading);
    if (!checking) {
        const int rc = checking.error().primary_code();
        const bool damaged = rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
        return command_refused(from->shown + (damaged ? " fails integrity_check (" : " could not be read (") +
                               checking.error().text() + ")" + std::string(kNothingChanged));
    }
    if (auto why = not_the_engines(*reading, *from)) {
        // What a damaged file shows of its schema is a symptom: its damage is what to say.
        return command_refused(not_whole(*checking, *from).value_or(std::move(*why)) + std::string(kNothingChanged));
    }
    const std::int64_t copy_page = pragma_number(*reading, "PRAGMA page_size");
    const std::uint32_t database_page = page_size_of(db->in());
    if (copy_page != database_page) {
        return command_refused(from->shown + " has pages of " + std::to_string(copy_page) + " bytes and " + db->shown + " of " +
                       std::to_string(database_page) + ", and SQLite writes no copy into a database of another page "
                       "size" + std::string(kNothingChanged));
    }
    const std::string wait = "; run this again once every program has closed it";
    Holders holders = others_than_this(holders_of_the_file(db->in()));
    if (holders.any()) return command_refused(held_open(holders, db->shown) + wait);

    auto target = opened(db->shown);
    if (!target) return std::unexpected(target.error());
    // A program that opened it since the look above is seen now, before anything is written.
    holders = others_than_this(holders_of_the_file(db->in()));
    if (holders.any()) return command_refused(held_open(holders, db->shown) + wait);
    Connection& conn = target->conn.get();
    const std::int64_t replaced = pragma_number(conn, "PRAGMA page_count");
    // SQLite's transaction of the backup: where it fails, it rolls back and the file stays as it
    // was. The copy's integrity check runs meanwhile and decides before the commit, so that
    // nothing can fail once it has committed.
    std::optional<std::string> broken;
    Beside check([&] { broken = not_whole(*checking, *from); });
    auto pages = backed_up(reading->handle(), conn.handle(), [&] {
        check.wait();
        return broken;
    });
    check.wait();
    // A damaged copy may fail the backup's reading before the check's verdict was asked for.
    if (!pages && broken) return command_refused(std::move(*broken) + std::string(kNothingChanged));
    if (!pages) {
        return command_refused(from->shown + " could not be written into " + db->shown + " (" + pages.error().text + ")" +
                       std::string(kNothingChanged));
    }
    // Nothing of the copy stays in the log alone, to be played over whatever lies at the name later.
    const std::int64_t busy = pragma_number(conn, "PRAGMA wal_checkpoint(TRUNCATE)");
    return "wrote " + from->shown + " into " + db->shown + ", replacing what " + db->shown + " held (" +
           std::to_string(replaced) + " pages): " + std::to_string(*pages) + " pages, integrity ok" +
           (busy == 0 ? "" : ", left in its log until its next checkpoint");
}

}  // namespace velmora::db
