// The copy of a database and the put-back of a copy; see database_copy.hpp.
#include "db/files/database_copy.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "db/files/command_signals.hpp"
#include "db/files/command_support.hpp"
#include "db/files/companions.hpp"
#include "db/files/kept_journal.hpp"
#include "db/files/database_holders.hpp"
#include "db/files/database_refusals.hpp"
#include "db/files/file_access.hpp"
#include "db/files/guarded_open.hpp"
#include "db/files/held_files.hpp"
#include "db/files/held_still.hpp"
#include "db/files/holders_text.hpp"
#include "db/files/process_descriptors.hpp"
#include "db/files/remedy_command.hpp"
#include "db/files/sqlite_format.hpp"
#include "db/files/streamed_backup.hpp"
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

// The programs other than this process that have the database file `db` open, as the put-back
// finds them: while any has it, no put-back holds it still to read it as a copy.
Holders others_holding(const HeldDatabase& db) { return others_than_this(holders_of_the_file(db.in())); }

// What stands at the name `copy` where a copy of the database `db` (of status `database`) may be
// put there: nothing, or a file the copy replaces (an empty one, or with `replace` any of this
// user's). Else the reason it may not: it is no regular file, or another user's, whose name a
// sticky directory keeps; a program has it open, or a database open under its name (a file moved
// away since, which writes on through the log and index beside the name); a log, index or journal
// lies beside it that SQLite would read with the new file, or that is not this user's own private
// one holding nothing; it holds something, and no replacement was asked for.
std::expected<std::optional<struct stat>, std::string> judged_copy_name(const HeldDatabase& copy, const HeldDatabase& db,
                                                                        const struct stat& database, bool replace) {
    const std::optional<struct stat> st = status_at(copy.in());
    if (st && same_file(*st, database)) {
        return std::unexpected(copy.shown + " is the database itself" + std::string(kNothingChanged));
    }
    if (st && !S_ISREG(st->st_mode)) return std::unexpected(copy.shown + " is not a regular file" + std::string(kNothingChanged));
    if (st && st->st_uid != ::geteuid()) {
        return std::unexpected(copy.shown + " belongs to user " + std::to_string(st->st_uid) +
                               std::string(kNothingChanged) + "; copy to a name of your own");
    }
    for (const Holders& holders : {st ? others_holding(copy) : Holders{}, others_than_this(holders_under(copy.in()))}) {
        if (holders.any()) return std::unexpected(held_open(holders, copy.shown) + "; run this again once it has closed it");
    }
    for (std::string_view suffix : kCompanionSuffixes) {
        if (name_present(copy.in(suffix)) && !serves_a_private_database(copy.in(), suffix)) {
            return std::unexpected(copy.shown_companion(suffix) + " lies beside " + copy.shown +
                                   ", and SQLite would read it with the copy" + std::string(kNothingChanged) +
                                   "; copy to a name beside which no log, index or journal lies");
        }
    }
    if (!st) return std::nullopt;
    // A restore typed as a copy, or its names swapped, would put a new file at a database's name.
    if (st->st_size > 0 && !replace) {
        std::string text = copy.shown + " exists and is not empty" + std::string(kNothingChanged) +
                           "; to renew an older copy at " + copy.shown + ", run " +
                           remedy_to_paste("copy", {"--replace", db.shown, copy.shown}, std::nullopt) + ", or to write " +
                           db.shown + " into the database " + copy.shown +
                           ", which keeps its file, owner, mode and ACL, ";
        // The put-back holds what it reads still, which no program that has it open lets it do.
        const Holders holders = others_holding(db);
        if (holders.any()) {
            text += "first let every program that has " + db.shown + " open close it" + processes(holders) + ", then ";
        }
        return std::unexpected(text + "run " + remedy_to_paste("put-back", {db.shown, copy.shown}, std::nullopt));
    }
    return st;
}

// Why the copy `copy` is not held still (held_still.hpp): a program has it open, it is no regular
// file, or it cannot be opened for writing, which a write lock takes.
std::string not_held_still(const HeldStill& still, const HeldDatabase& copy) {
    if (still.locked_by_another()) {
        return held_open(holders_of_the_file(copy.in()), copy.shown) + "; run this again once it has closed it";
    }
    if (still.error() == EINVAL) return copy.shown + " is not a regular file" + std::string(kNothingChanged);
    return copy.shown + " cannot be held still while it is read, since it could not be opened for writing (" +
           std::strerror(still.error()) + ")" + std::string(kNothingChanged) + "; put back a copy this user may write";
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

// Why no copy stands at `copy`: its file could not be written for `reason`.
std::string not_written_beside(const HeldDatabase& copy, std::string_view reason) {
    return "the copy could not be written beside " + copy.shown + " (" + std::string(reason) + ")" +
           std::string(kNothingChanged);
}

// Puts the whole copy `made` at the name `copy`, where judged_copy_name lets it: in one step, and
// where nothing stood there, never over what came to the name meanwhile. The size of what it
// replaced, or the refusal.
std::expected<off_t, std::string> placed(const Temporary& made, const HeldDatabase& copy, const HeldDatabase& db,
                                         const struct stat& database, bool replace) {
    for (int look = 0;; ++look) {
        auto there = judged_copy_name(copy, db, database, replace);
        if (!there) return std::unexpected(std::move(there.error()));
        const char* from = made.file.name.c_str();
        const char* to = copy.name.c_str();
        int rc = ::renameat2(copy.dir(), from, copy.dir(), to, *there ? 0 : RENAME_NOREPLACE);
        // A file system that cannot keep a name free takes the rename as ever.
        if (rc != 0 && errno == EINVAL && !*there) rc = ::renameat(copy.dir(), from, copy.dir(), to);
        if (rc == 0) return *there ? (*there)->st_size : 0;
        if (errno != EEXIST || look > 0) {
            return std::unexpected(not_written_beside(copy, std::strerror(errno)));
        }
    }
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
    stopped_by_signals(*check);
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

core::Result<std::string> copy_database(const std::string& database, const std::string& copy, bool replace) {
    const SignalsNoted signals;
    auto db = judged_argument(database);
    if (!db) return std::unexpected(db.error());
    auto to = judged_argument(copy, EntryFor::Replaced);
    if (!to) return std::unexpected(to.error());
    auto file = existing_database(*db, ": nothing was copied");
    if (!file) return std::unexpected(file.error());
    // Such a program keeps every other one from reading the file until it closes: say so now,
    // once the open's confirming wait shows it, rather than after the busy time-out. A closing
    // one is waited for, as the open waits, and the copy then reads what its close left.
    const Holders exclusive =
        others_than_this(confirmed_exclusive_mode_holders(db->in(), PoolSettings{}.exclusive_waits()).named);
    if (exclusive.any()) {
        return command_refused(held_exclusive_text(exclusive, db->shown) +
                               ": nothing was copied; run this again once it has closed it");
    }
    if (auto there = judged_copy_name(*to, *db, *file, replace); !there) return command_refused(std::move(there.error()));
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
    // The last look for a signal: once the copy is at its name, the whole is done.
    const int signal = SignalsNoted::arrived();
    std::expected<off_t, std::string> replaced = 0;
    if (pages && signal == 0) replaced = placed(*made, *to, *db, *file, replace);
    if (!pages || !replaced || signal != 0) {
        ::unlinkat(to->dir(), made->file.name.c_str(), 0);
        close_new_file(made->fd);
        if (signal != 0) {
            return command_refused(interrupted_by(signal) + "; the copy begun beside " + to->shown + " was removed" +
                                   std::string(kNothingChanged));
        }
        if (!pages && pages.error().reading) {
            return command_refused(db->shown + " could not be read (" + pages.error().text + ")" + std::string(kNothingChanged));
        }
        return command_refused(pages ? std::move(replaced.error()) : not_written_beside(*to, pages.error().text));
    }
    close_new_file(made->fd);
    sync_directory(to->dir());
    return "copied " + db->shown + " to " + to->shown + " as it stood when the copy began (rows committed later are "
           "not in it): " + std::to_string(*pages) + " pages, integrity ok, mode 0600" +
           (*replaced > 0 ? ", replacing what " + to->shown + " held (" + std::to_string(*replaced) + " bytes)" : "");
}

core::Result<std::string> put_back(const std::string& copy, const std::string& database) {
    const SignalsNoted signals;
    auto from = judged_argument(copy);
    if (!from) return std::unexpected(from.error());
    auto db = judged_argument(database);
    if (!db) return std::unexpected(db.error());
    auto file = existing_database(*db, kNothingChanged);
    if (!file) return std::unexpected(file.error());
    auto copied = existing_database(*from, kNothingChanged);
    if (!copied) return std::unexpected(copied.error());
    const std::string itself = from->shown + " is the database itself" + std::string(kNothingChanged);
    if (same_file(*copied, *file)) return command_refused(itself);
    // From the first look at the copy to the commit, no program can begin a transaction on it:
    // what is checked is what is written, and no log beside it can change meanwhile.
    const HeldStill still(from->in());
    if (!still.held()) return command_refused(not_held_still(still, *from));
    if (same_file(still.status(), *file)) return command_refused(itself);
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
    Holders holders = others_holding(*db);
    if (holders.any()) return command_refused(held_open(holders, db->shown) + wait);

    auto target = opened(db->shown);
    if (!target) return std::unexpected(target.error());
    // A program that opened it since the look above is seen now, before anything is written.
    holders = others_holding(*db);
    if (holders.any()) return command_refused(held_open(holders, db->shown) + wait);
    Connection& conn = target->conn.get();
    const std::int64_t replaced = pragma_number(conn, "PRAGMA page_count");
    // SQLite's transaction of the backup: where it fails, it rolls back and the file stays as it
    // was. The copy's integrity check runs meanwhile and decides before the commit, so that
    // nothing can fail once it has committed.
    std::optional<std::string> broken;
    stopped_by_signals(*checking);
    Beside check([&] { broken = not_whole(*checking, *from); });
    auto pages = backed_up(reading->handle(), conn.handle(), [&] {
        check.wait();
        return broken;
    });
    check.wait();
    if (const int signal = SignalsNoted::arrived(); signal != 0 && !pages) {
        return command_refused(interrupted_by(signal) + "; what it had written into " + db->shown + " was rolled back" +
                               std::string(kNothingChanged));
    }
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
