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

#include "core/owned_fd.hpp"
#include "db/files/command_support.hpp"
#include "db/files/database_holders.hpp"
#include "db/files/database_refusals.hpp"
#include "db/files/file_access.hpp"
#include "db/files/held_files.hpp"
#include "db/files/holders_text.hpp"
#include "db/files/process_descriptors.hpp"
#include "db/files/sqlite_format.hpp"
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

// SQLite's text for a failure of `db`: its message, or the result code's.
std::string sqlite_text(sqlite3* db, int rc) {
    const char* message = db != nullptr ? sqlite3_errmsg(db) : nullptr;
    return message != nullptr && rc == sqlite3_errcode(db) ? message : sqlite3_errstr(rc);
}

// The first number `pragma` gives on `conn`, or -1.
std::int64_t pragma_number(Connection& conn, std::string_view pragma) {
    auto value = conn.query_row(pragma, {}, [](const Statement& st) -> SqlResult<std::int64_t> { return st.column_int64(0); });
    return value ? *value : -1;
}

// A database that lives in memory alone (SQLite's memdb, private to its connection), whose bytes
// are one block.
SqlResult<Connection> in_memory() { return Connection::open("copy", kOpenReadWrite | kOpenCreate, "memdb"); }

// The database image `data` of `size` bytes (from sqlite3_malloc64, owned from here on) opened
// read-only in memory, or SQLite's text. A header marked for WAL would have SQLite look for a log
// of the image, where there is none: it is marked for a rollback journal meanwhile, and the pages
// are the same in either mode.
std::expected<Connection, std::string> image_in_memory(unsigned char* data, sqlite3_int64 size) {
    if (size >= 100 && header_marks_wal(data)) data[18] = data[19] = 1;
    auto memory = in_memory();
    if (!memory) {
        sqlite3_free(data);
        return std::unexpected(memory.error().text());
    }
    // It frees `data` where it fails, and at the close otherwise.
    const unsigned flags = SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY;
    const int rc = sqlite3_deserialize(memory->handle(), "main", data, size, size, flags);
    if (rc != SQLITE_OK) return std::unexpected(sqlite_text(memory->handle(), rc));
    return std::move(*memory);
}

// Copies every page of `from` into `into` in one step: SQLite holds `from` read and `into`
// written meanwhile, and commits `into` only once all of it is there. The number of pages, or
// SQLite's text of the failure.
std::expected<int, std::string> backed_up(sqlite3* from, sqlite3* into) {
    sqlite3_backup* backup = sqlite3_backup_init(into, "main", from, "main");
    if (backup == nullptr) return std::unexpected(sqlite_text(into, sqlite3_errcode(into)));
    const int step = sqlite3_backup_step(backup, -1);
    const int pages = sqlite3_backup_pagecount(backup);
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE) {
        const int rc = step == SQLITE_OK ? finish : step;
        // A failed step leaves its text on the side that failed.
        const bool source = sqlite3_errcode(from) == rc && sqlite3_errcode(into) != rc;
        return std::unexpected(sqlite_text(source ? from : into, rc));
    }
    if (finish != SQLITE_OK) return std::unexpected(sqlite_text(into, finish));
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
// of this user's holding a part of a database (held_files.hpp, remove_abandoned).
void remove_abandoned_copies(const HeldDatabase& copy) {
    const std::string prefix = beside_prefix(copy.name, kTemporaryTag);
    for (const std::string& entry : entries_of(copy.dir())) {
        if (entry.starts_with(prefix)) remove_abandoned({copy.dir(), entry}, Companions::None);
    }
}

// A new temporary file beside `copy`, claimed while it is made, private to its owner (0600 and
// no ACL a default gave it). Its name and descriptor, or the errno.
struct Temporary {
    NameIn name;
    int fd;
};
std::expected<Temporary, int> temporary_beside(const HeldDatabase& copy) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        NameIn name{copy.dir(), drawn_beside(copy.name, kTemporaryTag)};
        const int fd = create_claimed(name, O_RDWR);
        if (fd >= 0) {
            if (make_private(fd) == MadePrivate::Made) return Temporary{std::move(name), fd};
            const int err = errno;
            ::unlinkat(name.dir, name.name.c_str(), 0);
            close_new_file(fd);
            return std::unexpected(err);
        }
        if (errno != EEXIST) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

// The bytes of the regular file at `name`, read through a look's descriptor (held_files.hpp)
// into memory from sqlite3_malloc64, which the caller frees; nothing with errno.
struct Image {
    unsigned char* data;
    sqlite3_int64 size;
};
std::optional<Image> bytes_of(const NameIn& name) {
    const LookFd look(name, O_RDONLY);
    struct stat st {};
    if (!look || ::fstat(look.get(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    const auto wanted = static_cast<std::size_t>(st.st_size);
    auto* data = static_cast<unsigned char*>(sqlite3_malloc64(std::max<std::size_t>(wanted, 1)));
    if (data == nullptr) {
        errno = ENOMEM;
        return std::nullopt;
    }
    std::size_t done = 0;
    while (done < wanted) {
        const ssize_t n = ::pread(look.get(), data + done, wanted - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            sqlite3_free(data);
            errno = err;
            return std::nullopt;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return Image{data, static_cast<sqlite3_int64>(done)};
}

// The page size the header of the database at `name` gives, or 0.
std::uint32_t page_size_of(const NameIn& name) {
    const LookFd look(name, O_RDONLY);
    unsigned char header[100];
    if (!look || ::pread(look.get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return 0;
    return page_size_named(header + 16);
}

// The connection to the pool's database, the pool kept with it.
struct Opened {
    ConnectionPool pool;
    PooledConnection conn;
};
core::Result<Opened> opened(const std::string& path) {
    auto pool = open_database({.path = path, .max_connections = 1});
    if (!pool) return std::unexpected(pool.error());
    auto conn = get_connection(*pool);
    if (!conn) return std::unexpected(conn.error());
    return Opened{std::move(*pool), std::move(*conn)};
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
        return command_refused(db->shown + " is open in exclusive locking mode" + processes(exclusive) +
                       ", which keeps every other program from reading it: nothing was copied; run this again "
                       "once it has closed it");
    }
    if (auto why = copy_refused_at(*to, *file)) return command_refused(std::move(*why));
    remove_abandoned_copies(*to);

    auto source = opened(db->shown);
    if (!source) return std::unexpected(source.error());
    auto written = in_memory();
    if (!written) return command_refused(to->shown + ": " + written.error().text() + std::string(kNothingChanged));
    auto pages = backed_up(source->conn->handle(), written->handle());
    if (!pages) return command_refused(db->shown + " could not be read (" + pages.error() + ")" + std::string(kNothingChanged));
    sqlite3_int64 size = 0;
    unsigned char* bytes = sqlite3_serialize(written->handle(), "main", &size, 0);
    written->close();
    if (bytes == nullptr) return command_refused(to->shown + ": the copy could not be kept in memory" + std::string(kNothingChanged));
    auto memory = image_in_memory(bytes, size);
    const std::string integrity = memory ? integrity_of(*memory) : memory.error();
    if (integrity != "ok") {
        return command_refused("the copy of " + db->shown + " fails integrity_check (" + integrity + ")" +
                       std::string(kNothingChanged));
    }
    // Its header marked for WAL again, as the database's was and as every pooled connection asks:
    // nothing reads the image in memory any more.
    bytes[18] = bytes[19] = 2;

    auto made = temporary_beside(*to);
    if (!made) {
        return command_refused("the copy could not be made beside " + to->shown + " (" + std::strerror(made.error()) + ")" +
                       std::string(kNothingChanged));
    }
    // The copy takes the name only once whole, private and on the disk, and only while nothing
    // came to the name meanwhile that refuses it.
    int err = write_all(made->fd, bytes, static_cast<std::size_t>(size));
    if (err == 0 && ::fsync(made->fd) != 0) err = errno;
    std::optional<std::string> why = err == 0 ? copy_refused_at(*to, *file) : std::nullopt;
    if (err == 0 && !why && ::renameat(made->name.dir, made->name.name.c_str(), to->dir(), to->name.c_str()) != 0) {
        err = errno;
    }
    if (err != 0 || why) {
        ::unlinkat(made->name.dir, made->name.name.c_str(), 0);
        close_new_file(made->fd);
        if (why) return command_refused(std::move(*why));
        return command_refused("the copy could not be written beside " + to->shown + " (" + std::strerror(err) + ")" +
                       std::string(kNothingChanged));
    }
    close_new_file(made->fd);
    sync_directory(to->dir());
    return "copied " + db->shown + " to " + to->shown + ": " + std::to_string(*pages) +
           " pages, integrity ok, mode 0600";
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
            return command_refused(from->shown_companion(suffix) + " lies beside " + from->shown + " and may hold rows of it" +
                           std::string(kNothingChanged) + "; open " + from->shown +
                           " once with the engine and let it close it, then run this again");
        }
    }
    const std::optional<Image> image = bytes_of(from->in());
    if (!image) return command_refused(from->shown + " could not be read (" + std::strerror(errno) + ")" + std::string(kNothingChanged));
    auto memory = image_in_memory(image->data, image->size);
    if (!memory) return command_refused(from->shown + " fails integrity_check (" + memory.error() + ")" + std::string(kNothingChanged));
    const std::string integrity = integrity_of(*memory);
    if (integrity != "ok") {
        return command_refused(from->shown + " fails integrity_check (" + integrity + ")" + std::string(kNothingChanged));
    }
    const std::int64_t copy_page = pragma_number(*memory, "PRAGMA page_size");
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
    // SQLite's transaction of the backup: where it fails, it rolls back and the file stays as it was.
    auto pages = backed_up(memory->handle(), conn.handle());
    if (!pages) {
        return command_refused(from->shown + " could not be written into " + db->shown + " (" + pages.error() + ")" +
                       std::string(kNothingChanged));
    }
    const std::string after = integrity_of(conn);
    // Nothing of the copy stays in the log alone, to be played over whatever lies at the name later.
    const std::int64_t busy = pragma_number(conn, "PRAGMA wal_checkpoint(TRUNCATE)");
    if (after != "ok") return command_refused(db->shown + " fails integrity_check after the copy was written into it (" + after + ")");
    return "wrote " + from->shown + " into " + db->shown + ": " + std::to_string(*pages) + " pages, integrity ok" +
           (busy == 0 ? "" : ", left in its log until its next checkpoint");
}

}  // namespace velmora::db
