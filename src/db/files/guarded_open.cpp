// The system calls the engine supplies to SQLite's unix VFS, and the VFS its
// connections open database files through; see guarded_open.hpp.
#include "db/files/guarded_open.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "core/owned_fd.hpp"
#include "core/process/fork_guard.hpp"
#include "core/process/never_destroyed.hpp"
#include "db/files/database_name_lock.hpp"
#include "db/files/held_directory.hpp"
#include "db/files/held_files.hpp"
#include "db/files/judged_path.hpp"
#include "db/files/kept_journal.hpp"
#include "db/files/sqlite_format.hpp"
#include "db/sqlite_callback.hpp"

namespace velmora::db {

namespace {

constexpr const char* kVfsName = "velmora-guarded";

using OpenCall = int (*)(const char*, int, int);
using CloseCall = int (*)(int);
using FchmodCall = int (*)(int, mode_t);
using StatCall = int (*)(const char*, struct stat*);
using AccessCall = int (*)(const char*, int);
using UnlinkCall = int (*)(const char*);
using OpenDirectoryCall = int (*)(const char*, int*);

sqlite3_vfs* g_unix = nullptr;
OpenCall g_open = nullptr;
CloseCall g_close = nullptr;
FchmodCall g_fchmod = nullptr;
StatCall g_stat = nullptr;
AccessCall g_access = nullptr;
UnlinkCall g_unlink = nullptr;
OpenDirectoryCall g_open_directory = nullptr;
sqlite3_vfs g_vfs{};

// open(2) of the file `held` in its directory, with SQLite's flags.
int open_held(const HeldFile& held, int flags, int mode) {
    return ::openat(held.dir(), held.c_name(), flags | O_CLOEXEC, mode);
}

using FileKey = std::pair<dev_t, ino_t>;

// A database file an engine connection has open: its identity, the
// descriptor SQLite opened it at (open while the entry is, which
// file_close removes before SQLite closes the file), whether the
// connection's user may not write it (a reader makes no companion), and the
// names SQLite gives that connection's journal and log (its own copies,
// which live as long as the file is open). Several entries may have one
// name: a file replaced at a name while an older connection still has the
// one before. So a companion is tied to its connection's entry by SQLite's
// very copy of its name, never by the name's text.
struct DatabaseOpen {
    FileKey key;
    int fd;
    bool reader;
    const char* journal;
    const char* wal;
};
using Databases = std::multimap<std::string, DatabaseOpen, std::less<>>;

// A descriptor SQLite opened: the file's identity, the count of SQLite's
// opens it was noted as (which tells a close what SQLite opened while it
// listed the process's descriptors), and whether it is a companion the
// process could not give the database file's group, so that SQLite's own
// later change of its mode keeps the group out too.
struct Descriptor {
    FileKey key;
    std::uint64_t opened;
    bool no_group;
};

// Taken inside SQLite's calls, while SQLite may hold its own mutexes: held
// only to find, add or take out an entry, and around the few system calls
// that must be one step with what it guards (a look's close, a look at a
// database through the descriptor an entry keeps open), never around an
// allocation or a release: an entry is made before the lock and let go after
// it (the tables are node-based, so adding a made node allocates nothing).
// Held across fork() after them. What it guards is reached by SQLite's calls
// on any thread until the process ends.
std::mutex g_files_mutex;
using Descriptors = std::map<int, Descriptor>;
core::NeverDestroyed<Descriptors> g_descriptors;
core::NeverDestroyed<Databases> g_databases;
// The opens SQLite made so far, and the last of them whose file could not
// be told (it may be any file).
std::uint64_t g_opens = 0;
std::uint64_t g_unknown_open = 0;
[[maybe_unused]] const bool g_files_mutex_held = (core::hold_innermost_across_fork(g_files_mutex), true);

// The files SQLite had open, under any name, in the processes this one was
// forked from, at each fork: sorted, under g_files_mutex, and set only in a
// child, so that a process never forked passes over them without the lock.
core::NeverDestroyed<std::vector<FileKey>> g_inherited;
std::atomic<bool> g_any_inherited{false};

// Where a child could not remember them (no memory for the list), every
// file is taken to be one of them: a refused open is better than a wait for
// good.
std::atomic<bool> g_inherited_unknown{false};

bool inherited(const struct stat& st) {
    if (!g_any_inherited.load(std::memory_order_acquire)) return false;
    if (g_inherited_unknown.load(std::memory_order_acquire)) return true;
    std::lock_guard lock(g_files_mutex);
    return std::binary_search(g_inherited->begin(), g_inherited->end(), FileKey{st.st_dev, st.st_ino});
}

// In the child, once fork() let go of every lock: each file SQLite had open
// in the parent joins those of the processes before it. A file no name
// reaches any more (a temporary one) is left out: its inode may come back as
// a file of the child's own once every descriptor of it is closed, and no
// open by name can reach it meanwhile.
void remember_inherited() noexcept {
    try {
        std::lock_guard lock(g_files_mutex);
        for (const auto& [fd, d] : *g_descriptors) {
            struct stat st {};
            if (::fstat(fd, &st) != 0 || st.st_nlink == 0) continue;
            g_inherited->push_back(d.key);
        }
        std::sort(g_inherited->begin(), g_inherited->end());
        g_inherited->erase(std::unique(g_inherited->begin(), g_inherited->end()), g_inherited->end());
        if (!g_inherited->empty()) g_any_inherited.store(true, std::memory_order_release);
    } catch (...) {
        g_inherited_unknown.store(true, std::memory_order_release);
        g_any_inherited.store(true, std::memory_order_release);
    }
}
[[maybe_unused]] const bool g_inherited_remembered = (core::run_in_child_after_fork(&remember_inherited), true);

// What an open SQLite makes on this thread is for: set by the VFS around
// the calls in which SQLite opens a file of an engine connection.
struct Opening {
    bool database;  // the database file itself, else a companion
    // The database file's descriptor: set by the database's open once open;
    // for a companion, that of the connection it is opened for (-1: none).
    int fd = -1;
    int write_failure = 0;  // the errno of the database file's failed open for writing
};

// An engine connection's open, as it reaches the system calls SQLite makes
// for it on this thread: SQLite's calls carry no argument of the engine's,
// so the state of the open under way lives here, in one place, and nowhere
// else. Each part is set by one scope and restored when the scope ends:
// - `connection_for`: the database the connection is for (ConnectionFor,
//   around the whole sqlite3_open_v2 of the connection);
// - `opening`: what the file SQLite opens right now is for (OpeningScope,
//   around the unix VFS's xOpen or xShmMap of an engine connection's file);
// - `named`: the file of a held directory that a call of the engine's VFS
//   under way (an open, a look, a removal) names, parsed once at the call's
//   start (NamedScope): the system calls SQLite makes inside it for that very
//   name use it rather than parse the name again. It keeps the directory
//   held while the call lasts, and a held directory's number is never given
//   to another, so it cannot go stale (nor can "none" for a name that
//   reaches no held directory);
// - the refusals the open met, kept for the failure SQLite reports next and
//   taken once by the opener (take_companion_refusal,
//   take_database_refusal). ConnectionFor clears them at its start, so that
//   a refusal taken after an open is that open's own.
struct NamedFile {
    std::string_view sqlite_name;
    std::optional<HeldFile> held;
};
struct OpenState {
    const HeldDatabase* connection_for = nullptr;
    Opening* opening = nullptr;
    const NamedFile* named = nullptr;
    std::optional<CompanionRefusal> companion_refusal;
    std::optional<DatabaseRefusal> database_refusal;
};
thread_local OpenState t_open;

class OpeningScope {
public:
    explicit OpeningScope(Opening& o) noexcept : previous_(t_open.opening) { t_open.opening = &o; }
    ~OpeningScope() { t_open.opening = previous_; }
    OpeningScope(const OpeningScope&) = delete;
    OpeningScope& operator=(const OpeningScope&) = delete;

private:
    Opening* previous_;
};

class NamedScope {
public:
    // The SQLite name `name` parsed, for the calls made while the scope lives.
    explicit NamedScope(const char* name)
        : named_{name, held_file(name)}, previous_(t_open.named) {
        t_open.named = &named_;
    }
    ~NamedScope() { t_open.named = previous_; }
    NamedScope(const NamedScope&) = delete;
    NamedScope& operator=(const NamedScope&) = delete;

    // The file the name stands for, if it is one of a held directory.
    const std::optional<HeldFile>& held() const noexcept { return named_.held; }

private:
    NamedFile named_;
    const NamedFile* previous_;
};

// The file of a held directory that the SQLite name `file` stands for: the
// one the VFS call under way parsed already where it is that call's name,
// else parsed now. Nothing for any other name.
std::optional<HeldFile> held_named(std::string_view file) {
    if (const NamedFile* named = t_open.named; named != nullptr && named->sqlite_name == file) return named->held;
    return held_file(file);
}

}  // namespace

// A refusal is taken by the open it belongs to: whatever an earlier call left
// on the thread goes first.
ConnectionFor::ConnectionFor(const HeldDatabase& db) noexcept : previous_(t_open.connection_for) {
    t_open.companion_refusal.reset();
    t_open.database_refusal.reset();
    t_open.connection_for = &db;
}

ConnectionFor::~ConnectionFor() { t_open.connection_for = previous_; }

std::optional<CompanionRefusal> take_companion_refusal() {
    return std::exchange(t_open.companion_refusal, std::nullopt);
}

std::optional<DatabaseRefusal> take_database_refusal() { return std::exchange(t_open.database_refusal, std::nullopt); }

namespace {

void note_open(int fd, bool no_group) {
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    Descriptors made;
    Descriptors::node_type entry;
    if (known) entry = made.extract(made.emplace(fd, Descriptor{{st.st_dev, st.st_ino}, 0, no_group}).first);
    std::lock_guard lock(g_files_mutex);
    ++g_opens;
    if (!known) {
        g_unknown_open = g_opens;
        return;
    }
    entry.mapped().opened = g_opens;
    // A number still listed was closed behind SQLite's back: its entry is
    // the new one's, and the node made here goes after the lock.
    if (const auto listed = g_descriptors->find(fd); listed != g_descriptors->end()) {
        std::swap(listed->second, entry.mapped());
    } else {
        g_descriptors->insert(std::move(entry));
    }
}

// Closes `fd`, of the file `key`, unless a descriptor SQLite opened after its
// `since`-th open may have the file open too: under the lock SQLite's opens
// take, so that a connection that opens the file after this check takes its
// first lock only after the close.
bool close_unless_opened_by_sqlite_since(int fd, const FileKey& key, std::uint64_t since) {
    std::lock_guard lock(g_files_mutex);
    if (g_unknown_open > since) return false;
    for (const auto& [descriptor, d] : *g_descriptors) {
        if (descriptor != fd && d.opened > since && d.key == key) return false;
    }
    ::close(fd);
    return true;
}

// A descriptor opened for a check and asked to block as SQLite asked.
void restore_blocking(int fd, int flags) {
    if ((flags & O_NONBLOCK) != 0) return;
    const int now = ::fcntl(fd, F_GETFL);
    if (now >= 0) ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
}

// Whether the error `err` of an open for writing is the system's denial of
// writing the file to this opener, rather than a passing failure.
bool denies_writing(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// The database file's open for writing failed with `err`: so does the open,
// with that reason kept for the failure SQLite reports next.
int write_open_failed(int err) {
    t_open.database_refusal = DatabaseRefusal{DatabaseFault::WriteOpenFailed, {}, err};
    errno = err;
    return -1;
}

// Whether an engine connection has the file `st` open through a held
// directory other than that of the SQLite name `name`.
bool open_through_another_directory(const struct stat& st, std::string_view name) {
    const std::string_view directory = name.substr(0, name.rfind('/'));
    std::lock_guard lock(g_files_mutex);
    for (const auto& [other, open] : *g_databases) {
        if (open.key == FileKey{st.st_dev, st.st_ino} && other.substr(0, other.rfind('/')) != directory) return true;
    }
    return false;
}

// Refuses what the open made: closed again, and the reason kept for the
// failure SQLite reports next. Closed as a look's descriptor is: where the
// process has the file open otherwise (a connection under the name refused
// for it), closing it outright would drop that one's locks.
int refuse(core::OwnedFd& fd) {
    close_look(fd.release());
    errno = EACCES;
    return -1;
}

// The database file: only a regular file, told on the descriptor (a FIFO
// never blocks the open, since it is opened without waiting), and never a
// link: SQLite names the file with every link resolved, so one there now was
// put in after the name was judged. Nor a file the walk's rules for entries
// refuse (judged_path.hpp), which somebody may have put at a name the walk
// found free. Where somebody who may not write it may
// make names beside it, only a file of one name: whoever linked it there
// would have the database used under two names, each with a log of its own
// that the other's connections never see. No file judged here gets a
// standard stream's number: SQLite would refuse it and fill the slot with a
// placeholder that would then be judged as the file, and a write meant for
// the stream would reach the database.
int open_database(Opening& o, const char* file, int flags, int mode) {
    // Only a name of the held directory of the database the connection is
    // for: SQLite derives no other for an engine connection.
    const HeldDatabase* db = t_open.connection_for;
    const std::optional<HeldFile> held = held_named(file);
    if (db == nullptr || !held || held->directory != db->directory || held->name != db->name) {
        errno = EACCES;
        return -1;
    }
    // SQLite tries a database file it could not open for writing again for
    // reading alone, whatever the reason, and the connection then refuses
    // every write for its life. Only an opener the system denies writing it
    // reads so: one without the right, or through a read-only mount.
    const bool read_only_retry = (flags & O_ACCMODE) == O_RDONLY && o.write_failure != 0;
    if (read_only_retry && !denies_writing(o.write_failure)) return write_open_failed(o.write_failure);
    core::OwnedFd fd(beyond_standard_streams(open_held(*held, flags | O_NONBLOCK | O_NOFOLLOW, mode)));
    if (!fd) {
        const int err = errno;
        if (err == ELOOP) {
            t_open.database_refusal = DatabaseRefusal{DatabaseFault::NotRegular, {}};
        } else if ((flags & O_ACCMODE) == O_RDWR) {
            o.write_failure = err;
        }
        errno = err;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        t_open.database_refusal = DatabaseRefusal{DatabaseFault::NotRegular, {}};
        return refuse(fd);
    }
    if (inherited(st)) {
        t_open.database_refusal = DatabaseRefusal{DatabaseFault::OpenAtFork, {}};
        return refuse(fd);
    }
    // SQLite keeps one log index a file, by its inode, for every connection
    // of the process: a reader through a read-only mount would share the one
    // another mount's connection opened, writable through that mount, where
    // alone it finds none it may make.
    if (read_only_retry && o.write_failure == EROFS && open_through_another_directory(st, file)) {
        close_look(fd.release());
        return write_open_failed(EROFS);
    }
    const std::string shown = db->shown_name(db->name);
    struct stat dir {};
    const bool dir_known = ::fstat(held->dir(), &dir) == 0;
    if (dir_known) {
        if (auto reason = foreign_entry(shown, st, db->directory_shown, dir)) {
            t_open.database_refusal = DatabaseRefusal{DatabaseFault::Foreign, std::move(*reason)};
            return refuse(fd);
        }
    }
    // Reached through another user's link: that user's own database alone.
    if (db->through_link && st.st_uid != db->through_link->owner) {
        t_open.database_refusal = DatabaseRefusal{
            DatabaseFault::Foreign, foreign_target_refusal(db->through_link->link, db->through_link->owner, shown)};
        return refuse(fd);
    }
    if (st.st_nlink > 1) {
        // A database everybody may write is no less lost under two names: in
        // a directory everybody may write, anybody could have linked it.
        if ((dir_known && (dir.st_mode & 0002) != 0) || others_may_create(st, dir_known ? &dir : nullptr)) {
            t_open.database_refusal = DatabaseRefusal{DatabaseFault::Linked, {}};
            return refuse(fd);
        }
    }
    // Under one name at a time, whatever others may do in the directory.
    if (const NameHeld named = dir_known ? hold_database_name(fd.get(), dir, held->name) : NameHeld::Unknown;
        named != NameHeld::Held) {
        const int err = errno;
        if (named == NameHeld::OtherName) t_open.database_refusal = DatabaseRefusal{DatabaseFault::OtherName, {}};
        refuse(fd);
        if (named == NameHeld::Unknown) errno = err;
        return -1;
    }
    restore_blocking(fd.get(), flags);
    note_open(fd.get(), false);
    o.fd = fd.get();
    return fd.release();
}

// The database file as a journal's proofs ask for it: the page size its
// header gives (0 where it holds none yet), its size in pages, and whether
// it is cut at its commits (auto-vacuum: the header names its largest root
// page).
DatabaseShape shape_of(int fd, const struct stat& st) {
    unsigned char header[56];
    if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return {};
    const std::uint32_t size = page_size_named(header + 16);
    if (size == 0) return {};
    return {.page_size = size,
            .pages = static_cast<std::uint64_t>(st.st_size) / size,
            .cut_at_commits = big_endian(header + 52) != 0};
}

// The database file a companion belongs to, as an engine connection has it
// open.
struct CompanionsDatabase {
    struct stat st;
    DatabaseShape shape;
    bool reader;  // the opener may not write it
};

// The entry of the engine connection whose database file is open at `fd`, if
// any: looked up under g_files_mutex, which keeps that descriptor open while
// the entry is (file_close removes the entry first).
const DatabaseOpen* database_open_at(int fd) {
    for (const auto& [_, open] : *g_databases) {
        if (open.fd == fd) return &open;
    }
    return nullptr;
}

// The pages of the database file an engine connection has open at `fd`, the
// file `key`, read through that descriptor under the lock that keeps it open:
// never through a descriptor of its own, whose close would let go of the
// process's locks on the file.
class OpenDatabasePages final : public DatabasePages {
public:
    OpenDatabasePages(int fd, FileKey key) : fd_(fd), key_(key) {}

    bool read(std::uint32_t number, std::uint32_t size, unsigned char* out) const override {
        std::lock_guard lock(g_files_mutex);
        const DatabaseOpen* open = database_open_at(fd_);
        if (open == nullptr || open->key != key_) return false;
        const off_t at = static_cast<off_t>(number - 1) * size;
        return ::pread(open->fd, out, size, at) == static_cast<ssize_t>(size);
    }

private:
    int fd_;
    FileKey key_;
};

// The descriptor of the database file of the engine connection whose journal
// or log SQLite names `name` (its own copy of the name), or -1 where it is no
// such name: a companion's database is opened first, always.
int database_fd_of(const char* name) {
    std::lock_guard lock(g_files_mutex);
    for (const auto& [_, open] : *g_databases) {
        if (open.journal == name || open.wal == name) return open.fd;
    }
    return -1;
}

// The database file an engine connection has open at `fd`: looked at through
// that descriptor, under the lock that keeps it open. Nothing where no engine
// connection has it open there.
std::optional<CompanionsDatabase> database_status(int fd) {
    if (fd < 0) return std::nullopt;
    std::lock_guard lock(g_files_mutex);
    const DatabaseOpen* open = database_open_at(fd);
    if (open == nullptr) return std::nullopt;
    CompanionsDatabase db{};
    if (::fstat(open->fd, &db.st) != 0) return std::nullopt;
    db.shape = shape_of(open->fd, db.st);
    db.reader = open->reader;
    return db;
}

// A companion: opened without following a link or waiting on a FIFO, made
// only by a user who may write the database file (with O_EXCL, so that what
// is made here is told from what was there), and judged on the descriptor
// SQLite will use. What this open made gets the database file's mode (as
// root, its owner); what it found there is changed or used only once it has
// passed as it stands and plainly is a companion, so that another file
// renamed to a companion's name is left exactly as it was.
int open_companion(const Opening& o, const char* file, int flags, int mode) {
    const std::optional<HeldFile> held = held_named(file);
    const std::optional<CompanionsDatabase> of = held ? database_status(o.fd) : std::nullopt;
    if (!of) {
        errno = EACCES;
        return -1;
    }
    const struct stat& database = of->st;
    const bool reader = of->reader;
    int wanted = flags | O_NOFOLLOW | O_NONBLOCK;
    if (reader) wanted &= ~O_CREAT;
    core::OwnedFd fd;
    bool made = false;
    // The name may come and go between the two tries: once more then.
    for (int attempt = 0; attempt < 2 && !fd; ++attempt) {
        if ((wanted & O_CREAT) != 0) {
            fd.reset(beyond_standard_streams(open_held(*held, wanted | O_EXCL, mode)));
            made = fd.valid();
            if (fd || errno != EEXIST) break;
        }
        fd.reset(beyond_standard_streams(open_held(*held, wanted & ~O_CREAT, mode)));
        if (fd || errno != ENOENT || (wanted & O_CREAT) == 0) break;
    }
    if (!fd) {
        const int err = errno;
        if (err == ELOOP) {
            t_open.companion_refusal = CompanionRefusal{file, CompanionFault::NotRegular};
        } else if (err == EISDIR) {
            t_open.companion_refusal = CompanionRefusal{file, CompanionFault::Directory};
        } else if (err == ENOENT && reader) {
            t_open.companion_refusal = CompanionRefusal{file, CompanionFault::MissingForReader};
        } else if (err == EACCES) {
            // Either the file may not be opened, or it is missing and its
            // directory refused its making.
            const bool present = name_present({held->dir(), std::string(held->name)});
            t_open.companion_refusal =
                CompanionRefusal{file, present ? CompanionFault::Unreadable : CompanionFault::Unmakeable};
        }
        errno = err;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return refuse(fd);
    auto refused = [&](CompanionFault fault) {
        t_open.companion_refusal = CompanionRefusal{file, fault, st.st_mode};
        return refuse(fd);
    };
    // A directory, a link to some other file: nothing is changed on it.
    if (auto fault = structural_fault(st)) return refused(*fault);
    const OpenDatabasePages pages(o.fd, {database.st_dev, database.st_ino});
    DatabaseShape shape = of->shape;
    shape.contents = &pages;
    const CompanionProof proof = made ? CompanionProof::Sqlites : plainly_companion(fd.get(), st, file, shape);
    const bool companion = proof == CompanionProof::Sqlites || proof == CompanionProof::KeptAtCommit;
    const CompanionFault not_companion =
        proof == CompanionProof::Untied ? CompanionFault::Untied : CompanionFault::NotCompanion;
    bool no_group = false;
    // A journal SQLite kept at a commit stays exactly as SQLite left it: it
    // is judged as it stands.
    if (st.st_uid == ::geteuid() && proof != CompanionProof::KeptAtCommit) {
        if (!companion) return refused(not_companion);
        no_group = !give_database_mode(fd.get(), st, database, made);
        if (::fstat(fd.get(), &st) != 0) return refuse(fd);
    }
    struct stat dir {};
    const bool dir_known = ::fstat(held->dir(), &dir) == 0;
    if (auto fault = companion_fault(st, database, dir_known ? &dir : nullptr)) return refused(*fault);
    if (!companion) return refused(not_companion);
    if (std::string_view(file).ends_with(kJournalSuffix) && names_super_journal(fd.get(), st)) {
        return refused(CompanionFault::SuperJournal);
    }
    if (t_open.companion_refusal && t_open.companion_refusal->file == file) {
        // SQLite tries a companion it may not open for writing again for
        // reading alone: a reader's connection reads so, but a connection
        // that may write the database would then refuse every write without
        // a word, until the owner's next open gives the file the database
        // file's mode.
        if (!reader && t_open.companion_refusal->fault == CompanionFault::Unreadable &&
            (flags & O_ACCMODE) == O_RDONLY) {
            return refused(CompanionFault::ReadOnlyForWriter);
        }
        // What it opened now stands.
        t_open.companion_refusal.reset();
    }
    restore_blocking(fd.get(), flags);
    note_open(fd.get(), no_group);
    return fd.release();
}

// Every open SQLite makes in the process passes here. A name of a held
// directory is opened only for an engine connection, judged; any other name
// is other code's (Python's sqlite3, SQLite's own temporary files) and is
// opened as it is.
int guarded_open_call(const char* file, int flags, int mode) noexcept {
    return core::system_call([&] {
        Opening* o = t_open.opening;
        if (o != nullptr) return o->database ? open_database(*o, file, flags, mode) : open_companion(*o, file, flags, mode);
        if (held_named(file)) {
            errno = EACCES;
            return -1;
        }
        core::OwnedFd fd(g_open(file, flags, mode));
        if (fd) note_open(fd.get(), false);
        return fd.release();
    });
}

// A name of a held directory is looked up through its descriptor, here and
// in every call below that takes a name, and a link there is not followed:
// the walk resolved them all. Any other name is other code's, passed on.
//
// SQLite's look for a descriptor of another connection it could reuse, as it
// opens a database file for an engine connection, finds none: the open then
// always opens a descriptor of its own, which it judges and keeps as the
// connection's (and in a child, never waits for a mutex of a record the
// parent left of a file it had open).
int guarded_stat_call(const char* file, struct stat* st) noexcept {
    return core::system_call([&] {
        const std::optional<HeldFile> held = held_named(file);
        if (!held) return g_stat(file, st);
        if (t_open.opening != nullptr && t_open.opening->database) {
            errno = ENOENT;
            return -1;
        }
        return ::fstatat(held->dir(), held->c_name(), st, AT_SYMLINK_NOFOLLOW);
    });
}

// SQLite's looks for a log or journal, and whether it may write one: the
// answer is about the entry at the name, a link there as the link it is
// (Linux answers for the link itself, glibc by the kernel's faccessat2 or
// else by the link's own status). SQLite then opens what it was told is
// there, and that open refuses a link; a link to nothing is never taken for
// a name that came free.
int guarded_access_call(const char* file, int how) noexcept {
    return core::system_call([&] {
        const std::optional<HeldFile> held = held_named(file);
        return held ? ::faccessat(held->dir(), held->c_name(), how, AT_SYMLINK_NOFOLLOW) : g_access(file, how);
    });
}

// SQLite's removals: the "-wal" and "-shm" at the last close, a journal at a
// commit.
int guarded_unlink_call(const char* file) noexcept {
    return core::system_call([&] {
        const std::optional<HeldFile> held = held_named(file);
        return held ? ::unlinkat(held->dir(), held->c_name(), 0) : g_unlink(file);
    });
}

// The directory SQLite syncs after it made or removed a file in it: the held
// one itself.
int guarded_open_directory_call(const char* file, int* out) noexcept {
    *out = -1;
    return core::called_from_c(static_cast<int>(SQLITE_CANTOPEN), static_cast<int>(SQLITE_CANTOPEN), [&] {
        const std::optional<HeldFile> held = held_named(file);
        if (!held) return g_open_directory(file, out);
        *out = beyond_standard_streams(::openat(held->dir(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return *out >= 0 ? SQLITE_OK : SQLITE_CANTOPEN;
    });
}

int guarded_close_call(int fd) noexcept {
    return core::system_call([&] {
        Descriptors::node_type gone;  // let go after the lock
        {
            std::lock_guard lock(g_files_mutex);
            gone = g_descriptors->extract(fd);
        }
        return g_close(fd);
    });
}

int guarded_fchmod_call(int fd, mode_t mode) noexcept {
    return core::system_call([&] {
        {
            std::lock_guard lock(g_files_mutex);
            if (auto it = g_descriptors->find(fd); it != g_descriptors->end() && it->second.no_group) {
                mode &= ~mode_t{0070};
            }
        }
        return g_fchmod(fd, mode);
    });
}

// An engine connection's database file: the unix VFS's file after a header
// of the engine's, whose methods pass every call on. The shared-memory map
// opens the "-shm" on its first call, so that open is judged too.
struct GuardedFile {
    sqlite3_file base;
    Databases::iterator open;
};
constexpr std::size_t kRealOffset = (sizeof(GuardedFile) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);

GuardedFile* guarded(sqlite3_file* f) { return reinterpret_cast<GuardedFile*>(f); }
sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kRealOffset); }
const sqlite3_io_methods* methods(sqlite3_file* f) { return real(f)->pMethods; }

// The entry goes before SQLite closes the descriptor it names.
int file_close(sqlite3_file* f) noexcept {
    return io_method(SQLITE_IOERR_CLOSE, [&] {
        Databases::node_type gone;  // let go after the lock
        {
            std::lock_guard lock(g_files_mutex);
            gone = g_databases->extract(guarded(f)->open);
        }
        return methods(f)->xClose(real(f));
    });
}
int file_read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) noexcept { return methods(f)->xRead(real(f), out, n, at); }
int file_write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) noexcept {
    return methods(f)->xWrite(real(f), in, n, at);
}
int file_truncate(sqlite3_file* f, sqlite3_int64 size) noexcept { return methods(f)->xTruncate(real(f), size); }
int file_sync(sqlite3_file* f, int flags) noexcept { return methods(f)->xSync(real(f), flags); }
int file_size(sqlite3_file* f, sqlite3_int64* size) noexcept { return methods(f)->xFileSize(real(f), size); }
int file_lock(sqlite3_file* f, int level) noexcept { return methods(f)->xLock(real(f), level); }
int file_unlock(sqlite3_file* f, int level) noexcept { return methods(f)->xUnlock(real(f), level); }
int file_check_reserved(sqlite3_file* f, int* out) noexcept { return methods(f)->xCheckReservedLock(real(f), out); }
int file_control(sqlite3_file* f, int op, void* arg) noexcept { return methods(f)->xFileControl(real(f), op, arg); }
int file_sector_size(sqlite3_file* f) noexcept { return methods(f)->xSectorSize(real(f)); }
int file_device(sqlite3_file* f) noexcept { return methods(f)->xDeviceCharacteristics(real(f)); }
int file_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) noexcept {
    return io_method(SQLITE_IOERR_SHMMAP, [&] {
        Opening o{.database = false, .fd = guarded(f)->open->second.fd};
        OpeningScope scope(o);
        return methods(f)->xShmMap(real(f), region, size, extend, out);
    });
}
int file_shm_lock(sqlite3_file* f, int offset, int n, int flags) noexcept { return methods(f)->xShmLock(real(f), offset, n, flags); }
void file_shm_barrier(sqlite3_file* f) noexcept { methods(f)->xShmBarrier(real(f)); }
int file_shm_unmap(sqlite3_file* f, int remove) noexcept { return methods(f)->xShmUnmap(real(f), remove); }
int file_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) noexcept { return methods(f)->xFetch(real(f), at, n, out); }
int file_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) noexcept { return methods(f)->xUnfetch(real(f), at, p); }

constexpr sqlite3_io_methods kMethods = {
    3,          &file_close,   &file_read,    &file_write,         &file_truncate,
    &file_sync, &file_size,    &file_lock,    &file_unlock,        &file_check_reserved,
    &file_control, &file_sector_size, &file_device, &file_shm_map, &file_shm_lock,
    &file_shm_barrier, &file_shm_unmap, &file_fetch, &file_unfetch,
};

// The engine's VFS reaches files only by the names of held directories
// (held_directory.hpp): every name SQLite derives for an engine connection
// is one. Any other name given to it (a super-journal's, read from a
// journal's content; a path handed to it by mistake) is refused before the
// kernel sees it: no lookup of it tells anybody whether such a path exists.
// SQLite's own nameless temporary files are the unix VFS's.
int vfs_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) noexcept {
    file->pMethods = nullptr;
    return vfs_method(SQLITE_CANTOPEN, [&] {
        if (name == nullptr) return g_unix->xOpen(g_unix, name, file, flags, out_flags);
        if ((flags & SQLITE_OPEN_SUPER_JOURNAL) != 0) return SQLITE_CANTOPEN;
        const NamedScope named(name);
        if (!named.held()) return SQLITE_CANTOPEN;
        if ((flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL)) != 0) {
            Opening o{.database = false, .fd = database_fd_of(name)};
            OpeningScope scope(o);
            return g_unix->xOpen(g_unix, name, file, flags, out_flags);
        }
        if ((flags & SQLITE_OPEN_MAIN_DB) == 0) return SQLITE_CANTOPEN;
        // The database's entry is made before the file is opened: nothing
        // that can fail comes after the open.
        Databases made;
        Databases::node_type entry = made.extract(made.emplace(name, DatabaseOpen{}));
        Opening o{.database = true};
        int opened = 0;
        int rc = SQLITE_OK;
        {
            OpeningScope scope(o);
            rc = g_unix->xOpen(g_unix, name, real(file), flags, &opened);
        }
        if (rc != SQLITE_OK) return rc;
        struct stat st {};
        if (o.fd < 0 || ::fstat(o.fd, &st) != 0) {
            real(file)->pMethods->xClose(real(file));
            return SQLITE_CANTOPEN;
        }
        const bool reader = (opened & SQLITE_OPEN_READONLY) != 0 && ::geteuid() != 0 && st.st_uid != ::geteuid();
        entry.mapped() =
            DatabaseOpen{{st.st_dev, st.st_ino}, o.fd, reader, sqlite3_filename_journal(name), sqlite3_filename_wal(name)};
        {
            std::lock_guard lock(g_files_mutex);
            new (&guarded(file)->open) Databases::iterator(g_databases->insert(std::move(entry)));
        }
        file->pMethods = &kMethods;
        if (out_flags != nullptr) *out_flags = opened;
        return SQLITE_OK;
    });
}

// The name SQLite keeps for a file: a held directory's name as it is, so that
// SQLite never resolves it by the links of a path.
int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) noexcept {
    return vfs_method(SQLITE_CANTOPEN, [&] {
        if (!held_file(name)) return SQLITE_CANTOPEN;
        const std::size_t length = std::strlen(name);
        if (size < 0 || length >= static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
        std::memcpy(out, name, length + 1);
        return SQLITE_OK;
    });
}

// SQLite's look for a file by name: a log, a journal, a super-journal a hot
// journal names (never reached: such a journal is refused at its open,
// companions.hpp). A name of no held directory is not looked up: SQLite
// takes the error for a failed look and plays nothing back.
int vfs_access(sqlite3_vfs*, const char* name, int how, int* out) noexcept {
    *out = 0;
    return vfs_method(SQLITE_IOERR_ACCESS, [&] {
        const NamedScope named(name);
        if (!named.held()) return SQLITE_IOERR_ACCESS;
        return g_unix->xAccess(g_unix, name, how, out);
    });
}

// SQLite's removal of a file by name. Beside a database that holds no page,
// SQLite removes whatever stands at the journal's and the log's names before
// its first read (hasHotJournal, pagerOpenWalIfPresent), without opening
// them, whoever else holds the database: there a journal or a log is removed
// only where it is proven SQLite's (plainly_companion), and anything else
// under the name (a file of the user's, a link, a file this user may not
// read) is left as it is, to be refused when SQLite opens it. Beside a
// database with pages SQLite removes only what it opened and wrote: a
// journal at a commit in a rollback journal (that removal is the commit
// itself), the log at the last close.
int vfs_delete(sqlite3_vfs*, const char* name, int sync_directory) noexcept {
    return vfs_method(SQLITE_IOERR_DELETE, [&] {
        const NamedScope named(name);
        const std::optional<HeldFile>& held = named.held();
        if (!held) return SQLITE_IOERR_DELETE;
        const std::string_view file(name);
        if (file.ends_with(kJournalSuffix) || file.ends_with(kLogSuffix)) {
            const std::optional<CompanionsDatabase> database = database_status(database_fd_of(name));
            if (database && database->st.st_size == 0) {
                // What cannot be looked at (a link, a file this user may not
                // read) is proven nobody's: left as it is. Only a missing
                // name goes on to SQLite's removal, which then removes nothing.
                const LookFd fd({held->dir(), std::string(held->name)}, O_RDONLY);
                if (!fd && errno != ENOENT) return SQLITE_OK;
                struct stat st {};
                if (fd && !(::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
                            plainly_companion(fd.get(), st, file, database->shape) == CompanionProof::Sqlites)) {
                    return SQLITE_OK;
                }
            }
        }
        return g_unix->xDelete(g_unix, name, sync_directory);
    });
}

const char* install() {
    g_unix = sqlite3_vfs_find("unix");
    if (g_unix == nullptr || g_unix->iVersion < 3 || g_unix->xGetSystemCall == nullptr) return nullptr;
    g_open = reinterpret_cast<OpenCall>(g_unix->xGetSystemCall(g_unix, "open"));
    g_close = reinterpret_cast<CloseCall>(g_unix->xGetSystemCall(g_unix, "close"));
    g_fchmod = reinterpret_cast<FchmodCall>(g_unix->xGetSystemCall(g_unix, "fchmod"));
    g_stat = reinterpret_cast<StatCall>(g_unix->xGetSystemCall(g_unix, "stat"));
    g_access = reinterpret_cast<AccessCall>(g_unix->xGetSystemCall(g_unix, "access"));
    g_unlink = reinterpret_cast<UnlinkCall>(g_unix->xGetSystemCall(g_unix, "unlink"));
    g_open_directory = reinterpret_cast<OpenDirectoryCall>(g_unix->xGetSystemCall(g_unix, "openDirectory"));
    if (g_open == nullptr || g_close == nullptr || g_fchmod == nullptr || g_stat == nullptr || g_access == nullptr ||
        g_unlink == nullptr || g_open_directory == nullptr) {
        return nullptr;
    }
    g_vfs = *g_unix;
    g_vfs.pNext = nullptr;
    g_vfs.zName = kVfsName;
    g_vfs.szOsFile = static_cast<int>(kRealOffset) + g_unix->szOsFile;
    g_vfs.xOpen = &vfs_open;
    g_vfs.xFullPathname = &vfs_full_pathname;
    g_vfs.xDelete = &vfs_delete;
    g_vfs.xAccess = &vfs_access;
    if (sqlite3_vfs_register(&g_vfs, 0) != SQLITE_OK) return nullptr;
    // The opens and closes of every connection of the process pass here
    // from here on, the engine's judged.
    g_unix->xSetSystemCall(g_unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(&guarded_open_call));
    g_unix->xSetSystemCall(g_unix, "close", reinterpret_cast<sqlite3_syscall_ptr>(&guarded_close_call));
    g_unix->xSetSystemCall(g_unix, "fchmod", reinterpret_cast<sqlite3_syscall_ptr>(&guarded_fchmod_call));
    g_unix->xSetSystemCall(g_unix, "stat", reinterpret_cast<sqlite3_syscall_ptr>(&guarded_stat_call));
    // And every name of a held directory through its descriptor.
    g_unix->xSetSystemCall(g_unix, "access", reinterpret_cast<sqlite3_syscall_ptr>(&guarded_access_call));
    g_unix->xSetSystemCall(g_unix, "unlink", reinterpret_cast<sqlite3_syscall_ptr>(&guarded_unlink_call));
    g_unix->xSetSystemCall(g_unix, "openDirectory",
                           reinterpret_cast<sqlite3_syscall_ptr>(&guarded_open_directory_call));
    return kVfsName;
}

// At the library's load, before any connection of the engine opens a file,
// so that every descriptor SQLite holds of one is judged and known.
[[maybe_unused]] const char* const g_installed_at_load = guarded_vfs();

}  // namespace

const char* guarded_vfs() {
    static const char* const name = install();
    return name;
}

bool opened_by_sqlite(const struct stat& st) {
    const FileKey key{st.st_dev, st.st_ino};
    std::lock_guard lock(g_files_mutex);
    return std::any_of(g_descriptors->begin(), g_descriptors->end(), [&](const auto& d) { return d.second.key == key; });
}

LookClosed close_unless_shared(int fd, std::span<const int> ignored, OtherOpeners others) {
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) return LookClosed::Unknown;
    if (others == OtherOpeners::Sqlite) {
        return close_unless_opened_by_sqlite_since(fd, {mine.st_dev, mine.st_ino}, 0) ? LookClosed::Closed
                                                                                       : LookClosed::Shared;
    }
    // Listed without the lock SQLite's opens take, so that no open of the
    // process waits on the listing: a descriptor open throughout is listed,
    // and one SQLite opened since the count taken here is found under that
    // lock by the close, which comes after any connection that has the file
    // open and before any that opens it later takes its first lock.
    std::uint64_t since = 0;
    {
        std::lock_guard lock(g_files_mutex);
        since = g_opens;
    }
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) return LookClosed::Unknown;
    const int listing_fd = ::dirfd(listing);
    bool shared = false;
    while (const struct dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.') continue;
        const int other = std::atoi(entry->d_name);
        if (other == fd || other == listing_fd || std::find(ignored.begin(), ignored.end(), other) != ignored.end()) {
            continue;
        }
        struct stat st {};
        // The entry is a link to the open file: followed, it is that file.
        if (::fstatat(listing_fd, entry->d_name, &st, 0) == 0 && st.st_dev == mine.st_dev && st.st_ino == mine.st_ino) {
            shared = true;
            break;
        }
    }
    ::closedir(listing);
    if (shared) return LookClosed::Shared;
    return close_unless_opened_by_sqlite_since(fd, {mine.st_dev, mine.st_ino}, since) ? LookClosed::Closed
                                                                                        : LookClosed::Shared;
}

}  // namespace velmora::db
