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
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/process/fork_guard.hpp"
#include "core/process/never_destroyed.hpp"
#include "db/files/held_directory.hpp"
#include "db/files/held_files.hpp"
#include "db/files/judged_path.hpp"
#include "db/files/kept_journal.hpp"
#include "db/files/paths.hpp"
#include "db/files/sqlite_format.hpp"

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

// The file a name SQLite was given stands for: in a held directory, looked up
// through its descriptor (held_directory.hpp), else the path as it is (the
// temporary database's, in a directory nobody else may write; any name of
// other code in the process).
struct Target {
    std::optional<HeldFile> held;
    const char* path;
    NameIn at;  // in the held directory (nothing for a path)

    // Where it is looked up: in the held directory, or the path as it is.
    NameIn name_in() const { return held ? at : by_path(path); }

    // The status of the directory it lies in: the held one's, or, for a path,
    // its parent's by name.
    bool directory_status(struct stat& dir) const {
        return held ? ::fstat(at.dir, &dir) == 0 : ::stat(parent_directory(path).c_str(), &dir) == 0;
    }
};

Target target_of(const char* file) {
    std::optional<HeldFile> held = held_file(file);
    // Only a held name is copied: the calls of other code in the process pass
    // here too, and take nothing from it.
    NameIn at = held ? NameIn{held->directory->fd(), std::string(held->name)} : NameIn{AT_FDCWD, {}};
    return {std::move(held), file, std::move(at)};
}

// open(2) of `file` as SQLite asked it.
int open_target(const Target& t, int flags, int mode) {
    if (!t.held) return g_open(t.path, flags, mode);
    return ::openat(t.at.dir, t.at.name.c_str(), flags | O_CLOEXEC, mode);
}

using FileKey = std::pair<dev_t, ino_t>;

// A database file an engine connection has open: its identity, and whether
// the connection's user may not write it (a reader makes no companion).
struct DatabaseOpen {
    FileKey key;
    bool reader;
};

// A descriptor SQLite opened: the file's identity, and whether it is a
// companion the process could not give the database file's group, so that
// SQLite's own later change of its mode keeps the group out too.
struct Descriptor {
    FileKey key;
    bool no_group;
};

// Taken inside SQLite's calls, while SQLite may hold its own mutexes, and
// never around anything else: held across fork() after them. What it guards
// is reached by SQLite's calls on any thread until the process ends.
std::mutex g_files_mutex;
core::NeverDestroyed<std::unordered_map<int, Descriptor>> g_descriptors;
core::NeverDestroyed<std::multimap<std::string, DatabaseOpen>> g_databases;
[[maybe_unused]] const bool g_files_mutex_held = (core::hold_innermost_across_fork(g_files_mutex), true);

// The files SQLite had open, under any name, in the processes this one was
// forked from, at each fork: sorted, under g_files_mutex, and set only in a
// child, so that a process never forked passes over them without the lock.
core::NeverDestroyed<std::vector<FileKey>> g_inherited;
std::atomic<bool> g_any_inherited{false};

bool inherited(const struct stat& st) {
    if (!g_any_inherited.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(g_files_mutex);
    return std::binary_search(g_inherited->begin(), g_inherited->end(), FileKey{st.st_dev, st.st_ino});
}

// In the child, once fork() let go of every lock: each file SQLite had open
// in the parent joins those of the processes before it. A file no name
// reaches any more (a temporary one) is left out: its inode may come back as
// a file of the child's own once every descriptor of it is closed, and no
// open by name can reach it meanwhile.
void remember_inherited() {
    std::lock_guard lock(g_files_mutex);
    for (const auto& [fd, d] : *g_descriptors) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_nlink == 0) continue;
        g_inherited->push_back(d.key);
    }
    std::sort(g_inherited->begin(), g_inherited->end());
    g_inherited->erase(std::unique(g_inherited->begin(), g_inherited->end()), g_inherited->end());
    if (!g_inherited->empty()) g_any_inherited.store(true, std::memory_order_release);
}
[[maybe_unused]] const bool g_inherited_remembered = (core::run_in_child_after_fork(&remember_inherited), true);

// What an open SQLite makes on this thread is for: set by the VFS around
// the calls in which SQLite opens a file of an engine connection.
struct Opening {
    bool database;               // the database file itself, else a companion
    std::string_view database_path;  // SQLite's name of the database file
    int fd = -1;                 // the database file's descriptor, once open
};
thread_local Opening* t_opening = nullptr;
thread_local std::optional<CompanionRefusal> t_refusal;
thread_local std::optional<DatabaseRefusal> t_database_refusal;

class OpeningScope {
public:
    explicit OpeningScope(Opening& o) noexcept : previous_(t_opening) { t_opening = &o; }
    ~OpeningScope() { t_opening = previous_; }
    OpeningScope(const OpeningScope&) = delete;
    OpeningScope& operator=(const OpeningScope&) = delete;

private:
    Opening* previous_;
};

void note_open(int fd, bool no_group) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    const FileKey key{st.st_dev, st.st_ino};
    std::lock_guard lock(g_files_mutex);
    (*g_descriptors)[fd] = {key, no_group};
}

// A descriptor opened for a check and asked to block as SQLite asked.
void restore_blocking(int fd, int flags) {
    if ((flags & O_NONBLOCK) != 0) return;
    const int now = ::fcntl(fd, F_GETFL);
    if (now >= 0) ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
}

// Refuses what the open made: closed again, and the reason kept for the
// failure SQLite reports next.
int refuse(int fd) {
    if (fd >= 0) g_close(fd);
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
    const Target t = target_of(file);
    const int fd = beyond_standard_streams(open_target(t, flags | O_NONBLOCK | O_NOFOLLOW, mode));
    if (fd < 0) {
        if (errno == ELOOP) t_database_refusal = DatabaseRefusal{DatabaseFault::NotRegular, {}};
        return fd;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        t_database_refusal = DatabaseRefusal{DatabaseFault::NotRegular, {}};
        return refuse(fd);
    }
    if (inherited(st)) {
        t_database_refusal = DatabaseRefusal{DatabaseFault::OpenAtFork, {}};
        return refuse(fd);
    }
    const std::string dir_name = t.held ? t.held->directory->shown() : parent_directory(file);
    const std::string shown = t.held ? t.held->directory->shown_name(t.held->name) : std::string(file);
    struct stat dir {};
    const bool dir_known = t.directory_status(dir);
    if (dir_known) {
        if (auto reason = foreign_entry(shown, st, dir_name, dir)) {
            t_database_refusal = DatabaseRefusal{DatabaseFault::Foreign, std::move(*reason)};
            return refuse(fd);
        }
    }
    // Reached through another user's link: that user's own database alone.
    if (t.held) {
        const auto& through = t.held->directory->through_link();
        if (through && st.st_uid != through->owner) {
            t_database_refusal =
                DatabaseRefusal{DatabaseFault::Foreign, foreign_target_refusal(through->link, through->owner, shown)};
            return refuse(fd);
        }
    }
    if (st.st_nlink > 1) {
        // A database everybody may write is no less lost under two names: in
        // a directory everybody may write, anybody could have linked it.
        if ((dir_known && (dir.st_mode & 0002) != 0) || others_may_create(st, dir_known ? &dir : nullptr)) {
            t_database_refusal = DatabaseRefusal{DatabaseFault::Linked, {}};
            return refuse(fd);
        }
    }
    restore_blocking(fd, flags);
    note_open(fd, false);
    o.fd = fd;
    return fd;
}

// The database file a companion of `path` belongs to, as a connection of the
// engine's has it open: its status through a descriptor of it (`fd`, or -1),
// and whether the opener may only read it. By name where no descriptor is
// known.
bool database_status(std::string_view path, struct stat& database, bool& reader, int& fd) {
    fd = -1;
    {
        std::lock_guard lock(g_files_mutex);
        const auto open = g_databases->find(std::string(path));
        if (open != g_databases->end()) {
            reader = open->second.reader;
            for (const auto& [descriptor, d] : *g_descriptors) {
                if (d.key == open->second.key) {
                    fd = descriptor;
                    break;
                }
            }
        }
    }
    if (fd >= 0 && ::fstat(fd, &database) == 0) return true;
    fd = -1;
    const std::string name(path);
    const NameIn at = target_of(name.c_str()).name_in();
    if (::fstatat(at.dir, at.name.c_str(), &database, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(database.st_mode)) {
        return false;
    }
    reader = ::geteuid() != 0 && database.st_uid != ::geteuid() && ::faccessat(at.dir, at.name.c_str(), W_OK, 0) != 0;
    return true;
}

// The database file open at `fd` (status `st`) as a journal's proofs ask for
// it: the page size its header gives, 0 where it holds none yet, or where no
// descriptor of it is known (a journal's page size then proves nothing
// against it), and its size in pages.
DatabaseShape shape_of(int fd, const struct stat& st) {
    unsigned char bytes[2];
    if (fd < 0 || ::pread(fd, bytes, sizeof bytes, 16) != static_cast<ssize_t>(sizeof bytes)) return {};
    const std::uint32_t size = page_size_named(bytes);
    if (size == 0) return {};
    return {size, static_cast<std::uint64_t>(st.st_size) / size};
}

// A companion: opened without following a link or waiting on a FIFO, made
// only by a user who may write the database file (with O_EXCL, so that what
// is made here is told from what was there), and judged on the descriptor
// SQLite will use. What this open made gets the database file's mode (as
// root, its owner); what it found there is changed or used only once it has
// passed as it stands and plainly is a companion, so that another file
// renamed to a companion's name is left exactly as it was.
int open_companion(const Opening& o, const char* file, int flags, int mode) {
    const Target t = target_of(file);
    struct stat database {};
    bool reader = false;
    int database_fd = -1;
    if (!database_status(o.database_path, database, reader, database_fd)) {
        // A held directory's database is open by now: one that cannot be
        // looked at is no database of the walk's.
        if (t.held) {
            errno = EACCES;
            return -1;
        }
        return open_target(t, flags | O_NOFOLLOW, mode);
    }
    int wanted = flags | O_NOFOLLOW | O_NONBLOCK;
    if (reader) wanted &= ~O_CREAT;
    int fd = -1;
    bool made = false;
    // The name may come and go between the two tries: once more then.
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        if ((wanted & O_CREAT) != 0) {
            fd = beyond_standard_streams(open_target(t, wanted | O_EXCL, mode));
            made = fd >= 0;
            if (fd >= 0 || errno != EEXIST) break;
        }
        fd = beyond_standard_streams(open_target(t, wanted & ~O_CREAT, mode));
        if (fd >= 0 || errno != ENOENT || (wanted & O_CREAT) == 0) break;
    }
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP) {
            t_refusal = CompanionRefusal{file, CompanionFault::NotRegular};
        } else if (err == ENOENT && reader) {
            t_refusal = CompanionRefusal{file, CompanionFault::MissingForReader};
        } else if (err == EACCES) {
            // Either the file may not be opened, or it is missing and its
            // directory refused its making.
            const bool present = name_present(t.name_in());
            t_refusal = CompanionRefusal{file, present ? CompanionFault::Unreadable : CompanionFault::Unmakeable};
        }
        errno = err;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refuse(fd);
    auto refused = [&](CompanionFault fault) {
        t_refusal = CompanionRefusal{file, fault, st.st_mode};
        return refuse(fd);
    };
    // A directory, a link to some other file: nothing is changed on it.
    if (auto fault = structural_fault(st)) return refused(*fault);
    const CompanionProof proof =
        made ? CompanionProof::Sqlites : plainly_companion(fd, st, file, shape_of(database_fd, database));
    const bool companion = proof == CompanionProof::Sqlites || proof == CompanionProof::KeptAtCommit;
    const CompanionFault not_companion =
        proof == CompanionProof::Untied ? CompanionFault::Untied : CompanionFault::NotCompanion;
    bool no_group = false;
    // A journal SQLite kept at a commit stays exactly as SQLite left it: it
    // is judged as it stands.
    if (st.st_uid == ::geteuid() && proof != CompanionProof::KeptAtCommit) {
        if (!companion) return refused(not_companion);
        no_group = !give_database_mode(fd, st, database, made);
        if (::fstat(fd, &st) != 0) return refuse(fd);
    }
    struct stat dir {};
    const bool dir_known = t.directory_status(dir);
    if (auto fault = companion_fault(st, database, dir_known ? &dir : nullptr)) return refused(*fault);
    if (!companion) return refused(not_companion);
    if (std::string_view(file).ends_with("-journal") && names_super_journal(fd, st)) {
        return refused(CompanionFault::SuperJournal);
    }
    if (t_refusal && t_refusal->file == file) {
        // SQLite tries a companion it may not open for writing again for
        // reading alone: a reader's connection reads so, but a connection
        // that may write the database would then refuse every write without
        // a word, until the owner's next open gives the file the database
        // file's mode.
        if (!reader && t_refusal->fault == CompanionFault::Unreadable && (flags & O_ACCMODE) == O_RDONLY) {
            return refused(CompanionFault::ReadOnlyForWriter);
        }
        // What it opened now stands.
        t_refusal.reset();
    }
    restore_blocking(fd, flags);
    note_open(fd, no_group);
    return fd;
}

int guarded_open_call(const char* file, int flags, int mode) {
    Opening* o = t_opening;
    if (o == nullptr) {
        const int fd = open_target(target_of(file), flags, mode);
        if (fd >= 0) note_open(fd, false);
        return fd;
    }
    return o->database ? open_database(*o, file, flags, mode) : open_companion(*o, file, flags, mode);
}

// SQLite's look for a record of the file it is about to open for an engine
// connection, before the open: in a child, a file inherited from the parent
// is not found, so that the open goes on to open_database, which refuses it,
// instead of waiting for a mutex of the parent's record.
//
// A name in a held directory is looked up through its descriptor, here and in
// every call below that takes a name, and a link there is not followed: the
// walk resolved them all.
int guarded_stat_call(const char* file, struct stat* st) {
    const Target t = target_of(file);
    const int rc = t.held ? ::fstatat(t.at.dir, t.at.name.c_str(), st, AT_SYMLINK_NOFOLLOW) : g_stat(file, st);
    if (rc == 0 && t_opening != nullptr && t_opening->database && inherited(*st)) {
        errno = ENOENT;
        return -1;
    }
    return rc;
}

// SQLite's looks for a log or journal, and whether it may write one.
int guarded_access_call(const char* file, int how) {
    const Target t = target_of(file);
    return t.held ? ::faccessat(t.at.dir, t.at.name.c_str(), how, 0) : g_access(file, how);
}

// SQLite's removals: the "-wal" and "-shm" at the last close, a journal at a
// commit.
int guarded_unlink_call(const char* file) {
    const Target t = target_of(file);
    return t.held ? ::unlinkat(t.at.dir, t.at.name.c_str(), 0) : g_unlink(file);
}

// The directory SQLite syncs after it made or removed a file in it: the held
// one itself.
int guarded_open_directory_call(const char* file, int* out) {
    const Target t = target_of(file);
    if (!t.held) return g_open_directory(file, out);
    *out = beyond_standard_streams(::openat(t.at.dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return *out >= 0 ? SQLITE_OK : SQLITE_CANTOPEN;
}

int guarded_close_call(int fd) {
    {
        std::lock_guard lock(g_files_mutex);
        g_descriptors->erase(fd);
    }
    return g_close(fd);
}

int guarded_fchmod_call(int fd, mode_t mode) {
    {
        std::lock_guard lock(g_files_mutex);
        if (auto it = g_descriptors->find(fd); it != g_descriptors->end() && it->second.no_group) mode &= ~mode_t{0070};
    }
    return g_fchmod(fd, mode);
}

// An engine connection's database file: the unix VFS's file after a header
// of the engine's, whose methods pass every call on. The shared-memory map
// opens the "-shm" on its first call, so that open is judged too.
struct GuardedFile {
    sqlite3_file base;
    std::multimap<std::string, DatabaseOpen>::iterator open;
};
constexpr std::size_t kRealOffset = (sizeof(GuardedFile) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);

GuardedFile* guarded(sqlite3_file* f) { return reinterpret_cast<GuardedFile*>(f); }
sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kRealOffset); }
const sqlite3_io_methods* methods(sqlite3_file* f) { return real(f)->pMethods; }

int file_close(sqlite3_file* f) {
    const int rc = methods(f)->xClose(real(f));
    std::lock_guard lock(g_files_mutex);
    g_databases->erase(guarded(f)->open);
    return rc;
}
int file_read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) { return methods(f)->xRead(real(f), out, n, at); }
int file_write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
    return methods(f)->xWrite(real(f), in, n, at);
}
int file_truncate(sqlite3_file* f, sqlite3_int64 size) { return methods(f)->xTruncate(real(f), size); }
int file_sync(sqlite3_file* f, int flags) { return methods(f)->xSync(real(f), flags); }
int file_size(sqlite3_file* f, sqlite3_int64* size) { return methods(f)->xFileSize(real(f), size); }
int file_lock(sqlite3_file* f, int level) { return methods(f)->xLock(real(f), level); }
int file_unlock(sqlite3_file* f, int level) { return methods(f)->xUnlock(real(f), level); }
int file_check_reserved(sqlite3_file* f, int* out) { return methods(f)->xCheckReservedLock(real(f), out); }
int file_control(sqlite3_file* f, int op, void* arg) { return methods(f)->xFileControl(real(f), op, arg); }
int file_sector_size(sqlite3_file* f) { return methods(f)->xSectorSize(real(f)); }
int file_device(sqlite3_file* f) { return methods(f)->xDeviceCharacteristics(real(f)); }
int file_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    Opening o{.database = false, .database_path = guarded(f)->open->first};
    OpeningScope scope(o);
    return methods(f)->xShmMap(real(f), region, size, extend, out);
}
int file_shm_lock(sqlite3_file* f, int offset, int n, int flags) { return methods(f)->xShmLock(real(f), offset, n, flags); }
void file_shm_barrier(sqlite3_file* f) { methods(f)->xShmBarrier(real(f)); }
int file_shm_unmap(sqlite3_file* f, int remove) { return methods(f)->xShmUnmap(real(f), remove); }
int file_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) { return methods(f)->xFetch(real(f), at, n, out); }
int file_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return methods(f)->xUnfetch(real(f), at, p); }

constexpr sqlite3_io_methods kMethods = {
    3,          &file_close,   &file_read,    &file_write,         &file_truncate,
    &file_sync, &file_size,    &file_lock,    &file_unlock,        &file_check_reserved,
    &file_control, &file_sector_size, &file_device, &file_shm_map, &file_shm_lock,
    &file_shm_barrier, &file_shm_unmap, &file_fetch, &file_unfetch,
};

// The name of the database file a log or journal named `name` belongs to.
std::string_view database_of(std::string_view name) {
    for (std::string_view suffix : {std::string_view("-wal"), std::string_view("-journal")}) {
        if (name.ends_with(suffix)) return name.substr(0, name.size() - suffix.size());
    }
    return name;
}

int vfs_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    // A super-journal's name comes from a journal's content: no transaction
    // of the engine's has one, and none is opened by that name.
    if ((flags & SQLITE_OPEN_SUPER_JOURNAL) != 0) return SQLITE_CANTOPEN;
    if (name != nullptr && (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL)) != 0) {
        Opening o{.database = false, .database_path = database_of(name)};
        OpeningScope scope(o);
        return g_unix->xOpen(g_unix, name, file, flags, out_flags);
    }
    if (name == nullptr || (flags & SQLITE_OPEN_MAIN_DB) == 0) return g_unix->xOpen(g_unix, name, file, flags, out_flags);
    file->pMethods = nullptr;
    Opening o{.database = true, .database_path = name};
    int opened = 0;
    int rc = SQLITE_OK;
    {
        OpeningScope scope(o);
        rc = g_unix->xOpen(g_unix, name, real(file), flags, &opened);
    }
    if (rc != SQLITE_OK) return rc;
    struct stat st {};
    // SQLite hands out a descriptor it kept of the same file without opening
    // it again: that one is found by the name it looked the file up by.
    const bool known = o.fd >= 0 ? ::fstat(o.fd, &st) == 0 : guarded_stat_call(name, &st) == 0;
    const bool reader = (opened & SQLITE_OPEN_READONLY) != 0 && known && ::geteuid() != 0 && st.st_uid != ::geteuid();
    {
        std::lock_guard lock(g_files_mutex);
        new (&guarded(file)->open) std::multimap<std::string, DatabaseOpen>::iterator(
            g_databases->emplace(name, DatabaseOpen{{st.st_dev, st.st_ino}, reader}));
    }
    file->pMethods = &kMethods;
    if (out_flags != nullptr) *out_flags = opened;
    return SQLITE_OK;
}

// The name SQLite keeps for a file: a held directory's name as it is, so that
// SQLite never resolves it by the links of a path; any other as the unix VFS
// makes it.
int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
    if (!held_file(name)) return g_unix->xFullPathname(g_unix, name, size, out);
    const std::size_t length = std::strlen(name);
    if (size < 0 || length >= static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
}

// SQLite's removal of a file by name. Beside a database that holds no page,
// SQLite removes whatever stands at the journal's name before its first read
// (hasHotJournal), without opening it: there a journal is removed only where
// it is proven SQLite's (plainly_companion), and another file of the user's
// under the name is left as it is, to be refused when SQLite opens it. A
// database with pages has its journal removed as SQLite asks: at a commit in
// a rollback journal, that removal is the commit itself.
int vfs_delete(sqlite3_vfs*, const char* name, int sync_directory) {
    if (std::string_view(name).ends_with("-journal")) {
        const Target t = target_of(name);
        struct stat database {};
        bool reader = false;
        int database_fd = -1;
        if (t.held && database_status(database_of(name), database, reader, database_fd) && database.st_size == 0) {
            const int fd = open_to_look(t.at, O_RDONLY);
            if (fd >= 0) {
                struct stat st {};
                const bool proven =
                    ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    plainly_companion(fd, st, name, shape_of(database_fd, database)) == CompanionProof::Sqlites;
                close_look(fd);
                if (!proven) return SQLITE_OK;
            }
        }
    }
    return g_unix->xDelete(g_unix, name, sync_directory);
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

std::optional<CompanionRefusal> take_companion_refusal() { return std::exchange(t_refusal, std::nullopt); }

std::optional<DatabaseRefusal> take_database_refusal() { return std::exchange(t_database_refusal, std::nullopt); }

LookClosed close_unless_shared(int fd, std::span<const int> ignored) {
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) return LookClosed::Unknown;
    // Under the lock SQLite's opens take: a connection that opens the file
    // meanwhile is either among the descriptors listed or takes its first
    // lock only after this close.
    std::lock_guard lock(g_files_mutex);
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
    ::close(fd);
    return LookClosed::Closed;
}

bool close_unless_opened_by_sqlite(int fd) {
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) return false;
    const FileKey key{mine.st_dev, mine.st_ino};
    // Under the lock SQLite's opens take, as close_unless_shared's listing.
    std::lock_guard lock(g_files_mutex);
    for (const auto& [descriptor, d] : *g_descriptors) {
        if (d.key == key && descriptor != fd) return false;
    }
    ::close(fd);
    return true;
}

}  // namespace velmora::db
