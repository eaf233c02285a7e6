// The system calls the engine supplies to SQLite's unix VFS, and the VFS its
// connections open database files through; see guarded_open.hpp.
#include "db/files/guarded_open.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "core/c_callback.hpp"
#include "core/owned_fd.hpp"
#include "db/files/companion_open.hpp"
#include "db/files/companions.hpp"
#include "db/files/database_open.hpp"
#include "db/files/engine_connections.hpp"
#include "db/files/held_directory.hpp"
#include "db/files/held_files.hpp"
#include "db/files/open_state.hpp"
#include "db/files/process_descriptors.hpp"
#include "db/files/read_only_retry.hpp"
#include "db/files/sqlite_format.hpp"
#include "db/files/standard_streams.hpp"
#include "db/sqlite_callback.hpp"

namespace velmora::db {

namespace {

constexpr const char* kVfsName = "velmora-guarded";

using OpenCall = int (*)(const char*, int, int);
using CloseCall = int (*)(int);
using FchmodCall = int (*)(int, mode_t);
using StatCall = int (*)(const char*, struct stat*);
using FstatCall = int (*)(int, struct stat*);
using AccessCall = int (*)(const char*, int);
using UnlinkCall = int (*)(const char*);
using OpenDirectoryCall = int (*)(const char*, int*);

sqlite3_vfs* g_unix = nullptr;
OpenCall g_open = nullptr;
CloseCall g_close = nullptr;
FchmodCall g_fchmod = nullptr;
StatCall g_stat = nullptr;
FstatCall g_fstat = nullptr;
AccessCall g_access = nullptr;
UnlinkCall g_unlink = nullptr;
OpenDirectoryCall g_open_directory = nullptr;
sqlite3_vfs g_vfs{};

// Every open SQLite makes in the process passes here. A name of a held
// directory is opened only for an engine connection, judged; any other name
// (SQLite's own temporary files among them) is opened as it is.
int guarded_open_call(const char* file, int flags, int mode) noexcept {
    return core::system_call([&] {
        Opening* o = t_open.opening;
        if (o != nullptr) return o->database ? open_database(*o, file, flags, mode) : open_companion(*o, file, flags, mode);
        if (held_named(file)) {
            errno = EACCES;
            return -1;
        }
        // The standard streams are filled first: SQLite would close a
        // descriptor it was handed there, and with it every lock the process
        // holds on the file.
        const bool creates = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
        core::OwnedFd fd(open_beyond_standard_streams([&] { return g_open(file, flags, mode); },
                                                      creates ? Opened::NewFile : Opened::AnyFile));
        if (fd) note_open(fd.get(), false);
        return fd.release();
    });
}

// A held name is looked up through its directory's descriptor, here and in
// every call below that takes a name, without following a link: the walk
// resolved them all.
//
// Before it opens a database file, the unix VFS stats the name here to find
// one of the file's unused descriptors (process_descriptors.hpp), and takes
// that one instead of opening another. Engine connections take it too, and
// judge it (guarded_fstat_call), so a file's descriptors stay bounded beside
// other code's connections. In a process forked from one that had files open
// through SQLite, this stat fails during a database file's open, so SQLite
// looks for no unused descriptor: its record of the file may be locked for
// good by a thread of the parent.
int guarded_stat_call(const char* file, struct stat* st) noexcept {
    return core::system_call([&] {
        const std::optional<HeldFile> held = held_named(file);
        if (!held) return g_stat(file, st);
        if (t_open.opening != nullptr && t_open.opening->database && forked_with_sqlite_files()) {
            errno = ENOENT;
            return -1;
        }
        return ::fstatat(held->dir(), held->c_name(), st, AT_SYMLINK_NOFOLLOW);
    });
}

// The unix VFS calls fstat on the database file's descriptor as soon as it
// has one. A descriptor it took again made no open, so this first fstat
// names it, and vfs_open judges it.
int guarded_fstat_call(int fd, struct stat* st) noexcept {
    if (Opening* o = t_open.opening; o != nullptr && o->database && o->fd < 0) o->fd = fd;
    return g_fstat(fd, st);
}

// SQLite asks whether a log or journal exists, and whether it may write
// one: the answer is about the entry at the name, a link there as the link
// it is (Linux answers for the link itself, glibc by the kernel's faccessat2
// or else by the link's own status). SQLite then opens what it was told is
// there, and that open refuses a link; a link to nothing is never taken for
// a name that came free. Whether the name exists is the lookup's own answer
// (fstatat): a sandbox's filter may answer EPERM to faccessat2.
int guarded_access_call(const char* file, int how) noexcept {
    return core::system_call([&] {
        const std::optional<HeldFile> held = held_named(file);
        if (!held) return g_access(file, how);
        struct stat st {};
        if (how == F_OK) return ::fstatat(held->dir(), held->c_name(), &st, AT_SYMLINK_NOFOLLOW);
        return ::faccessat(held->dir(), held->c_name(), how, AT_SYMLINK_NOFOLLOW);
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
        *out = open_directory_to_read(held->dir());
        return *out >= 0 ? SQLITE_OK : SQLITE_CANTOPEN;
    });
}

// The engine's kept descriptors of the same file close with it
// (process_descriptors.hpp).
int guarded_close_call(int fd) noexcept {
    return core::system_call([&] {
        note_close(fd);
        return g_close(fd);
    });
}

// SQLite gives a new empty log, journal or index it opened the database
// file's mode bits: a companion's access is the engine's, given already.
int guarded_fchmod_call(int fd, mode_t mode) noexcept {
    return core::system_call([&] { return access_given(fd) ? 0 : g_fchmod(fd, mode); });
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
        remove_database_open(guarded(f)->open);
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
        Databases::node_type entry = new_database_entry(name);
        Opening o{.database = true};
        int opened = 0;
        int rc = SQLITE_OK;
        {
            OpeningScope scope(o);
            rc = g_unix->xOpen(g_unix, name, real(file), flags, &opened);
        }
        if (rc != SQLITE_OK) return rc;
        // A descriptor SQLite took again from the file's unused ones made no
        // open, so it is judged here. A refused one goes back to SQLite by
        // its xClose, which keeps or closes it (process_descriptors.hpp).
        struct stat st {};
        if (o.fd < 0 || ::fstat(o.fd, &st) != 0 || (!o.judged && !judge_kept_database(o, name, st))) {
            real(file)->pMethods->xClose(real(file));
            return SQLITE_CANTOPEN;
        }
        const bool read_only = (opened & SQLITE_OPEN_READONLY) != 0;
        const bool reader = opened_by_a_reader(st, read_only);
        entry.mapped() = DatabaseOpen{{st.st_dev, st.st_ino}, o.fd, read_only, reader, sqlite3_filename_journal(name),
                                      sqlite3_filename_wal(name)};
        new (&guarded(file)->open) Databases::iterator(add_database_open(std::move(entry)));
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

// SQLite asks whether a file exists by its name: a log, a journal, a
// super-journal a hot journal names (never reached: such a journal is
// refused at its open, companions.hpp). A name of no held directory is not
// looked up: SQLite takes the error as a failed check and plays nothing back.
int vfs_access(sqlite3_vfs*, const char* name, int how, int* out) noexcept {
    *out = 0;
    return vfs_method(SQLITE_IOERR_ACCESS, [&] {
        const NamedScope named(name);
        if (!named.held()) return SQLITE_IOERR_ACCESS;
        return g_unix->xAccess(g_unix, name, how, out);
    });
}

// SQLite's removal of a file by name. Beside a database without a page,
// SQLite removes the journal and the log before its first read, without
// opening them, whoever else holds the database. There a file is removed
// only where it is proven SQLite's (plainly_companion). Anything else at the
// name (a file of the user's, a link, a file this user may not read) is left
// as it is, and refused when SQLite opens it. Beside a database with pages,
// SQLite removes only what it opened and wrote: a journal at a commit, the
// log at the last close.
int vfs_delete(sqlite3_vfs*, const char* name, int sync_directory) noexcept {
    return vfs_method(SQLITE_IOERR_DELETE, [&] {
        const NamedScope named(name);
        const std::optional<HeldFile>& held = named.held();
        if (!held) return SQLITE_IOERR_DELETE;
        const std::string_view file(name);
        if (file.ends_with(kJournalSuffix) || file.ends_with(kLogSuffix)) {
            const std::optional<CompanionsDatabase> database = database_status(database_fd_of(name));
            if (database && database->st.st_size == 0) {
                // What cannot be opened (a link, a file this user may not
                // read) is not proven SQLite's, and is left as it is.
                // Of those, only a missing name goes on to SQLite's removal,
                // which then removes nothing.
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
    g_fstat = reinterpret_cast<FstatCall>(g_unix->xGetSystemCall(g_unix, "fstat"));
    g_access = reinterpret_cast<AccessCall>(g_unix->xGetSystemCall(g_unix, "access"));
    g_unlink = reinterpret_cast<UnlinkCall>(g_unix->xGetSystemCall(g_unix, "unlink"));
    g_open_directory = reinterpret_cast<OpenDirectoryCall>(g_unix->xGetSystemCall(g_unix, "openDirectory"));
    if (g_open == nullptr || g_close == nullptr || g_fchmod == nullptr || g_stat == nullptr || g_fstat == nullptr || g_access == nullptr ||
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
    g_unix->xSetSystemCall(g_unix, "fstat", reinterpret_cast<sqlite3_syscall_ptr>(&guarded_fstat_call));
    // And every name of a held directory through its descriptor.
    g_unix->xSetSystemCall(g_unix, "access", reinterpret_cast<sqlite3_syscall_ptr>(&guarded_access_call));
    g_unix->xSetSystemCall(g_unix, "unlink", reinterpret_cast<sqlite3_syscall_ptr>(&guarded_unlink_call));
    g_unix->xSetSystemCall(g_unix, "openDirectory",
                           reinterpret_cast<sqlite3_syscall_ptr>(&guarded_open_directory_call));
    return kVfsName;
}

}  // namespace

const char* guarded_vfs() {
    static const char* const name = install();
    return name;
}

}  // namespace velmora::db
