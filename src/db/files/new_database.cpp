// A new database file made from the migrated image; see new_database.hpp.
#include "db/files/new_database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "core/owned_fd.hpp"
#include "core/process/fork_guard.hpp"
#include "db/files/byte_locks.hpp"
#include "db/files/file_access.hpp"
#include "db/files/held_files.hpp"
#include "db/files/judged_open.hpp"
#include "db/files/migrated_image.hpp"
#include "db/files/paths.hpp"
#include "db/files/polling_wait.hpp"
#include "db/files/process_descriptors.hpp"
#include "db/files/sqlite_format.hpp"
#include "db/files/standard_streams.hpp"

namespace velmora::db {

namespace {

// Where the system has no unnamed files, a new database is staged beside its
// path as "<path>.velmora-new-<slot>", in one of a few slots. What a killed
// opener left is found by those names, never by reading the directory.
constexpr std::string_view kStagingInfix = ".velmora-new-";
constexpr int kStagingSlots = 8;

NameIn staging_name(const NameIn& path, int slot) { return path.with(std::string(kStagingInfix) + std::to_string(slot)); }

// Removes from `path`'s slots what killed stagers left: a file that is empty
// or still carries the staging mark (never a database anybody opened), and a
// slot's name for a database already linked into place. A file its maker
// still claims, one SQLite holds, or one with a "-wal", "-shm" or "-journal"
// beside it stays.
void remove_abandoned_staging(const NameIn& path) {
    struct stat database {};
    const bool placed = ::fstatat(path.dir, path.name.c_str(), &database, AT_SYMLINK_NOFOLLOW) == 0;
    for (int slot = 0; slot < kStagingSlots; ++slot) {
        const NameIn staging = staging_name(path, slot);
        struct stat st {};
        if (::fstatat(staging.dir, staging.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // A second name of the database already linked into place (its maker
        // was killed before it unlinked the slot): the name goes, the
        // database stays.
        if (placed && st.st_dev == database.st_dev && st.st_ino == database.st_ino) {
            ::unlinkat(staging.dir, staging.name.c_str(), 0);
            continue;
        }
        remove_abandoned(staging, Companions::None, kStagingMark);
    }
}

// One look at, or change of, a staged file's hint at a time in this process,
// and none while it forks. A look ends with a close, which would drop the
// locks of this process's connections to the file. No connection opens the
// file before the hint is gone, and the hint goes only under this lock, so
// none opens while a look is open.
std::mutex g_hint_mutex;
[[maybe_unused]] const bool g_hint_mutex_held =
    (core::hold_across_fork(core::ForkHeldLock::StagingHint, g_hint_mutex), true);

// The staging mark stands in place of exactly the database header's first
// bytes.
static_assert(kDatabaseHeader.size() == kStagingMark.size());

// How an attempt to place a new database at its path ended.
enum class Placed : std::uint8_t {
    Created,  // the path names the new database
    Taken,    // something of that name existed first; it is opened as it is
    NotHere,  // this way of placing it is not available here; another may be
    Failed,   // the file could not be created or written
};

// Writes a new database to a file. A failure to make one is kept: a second
// file would fail the same way.
class NewDatabase {
public:
    // Writes a new database to `fd`, `first_bytes` in place of its header's
    // first bytes. The image's workbench is free again on return, before the
    // caller waits for the disk.
    bool write_to(int fd, std::string_view first_bytes = {}) {
        if (failed_) return false;
        auto fresh = fresh_database();
        failed_ = !fresh;
        return !failed_ && fresh->write_to(fd, first_bytes) == 0;
    }

private:
    bool failed_ = false;
};

// Gives the unnamed file `fd` the name `path`. Returns 0, or the errno:
// EEXIST where the name was taken meanwhile.
int link_unnamed(int fd, const NameIn& path) {
    if (::linkat(AT_FDCWD, FdLink(fd).c_str(), path.dir, path.name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int err = errno;
    if (err == EEXIST) return err;
    // Without /proc, a process that may link a descriptor itself still can.
    if (::linkat(fd, "", path.dir, path.name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno == EEXIST ? EEXIST : err;
}

// Records the file open at `fd` in `made`, by its identity.
void note_made(int fd, MadeDatabase& made) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    made.made = true;
    made.dev = st.st_dev;
    made.ino = st.st_ino;
}

// Places the database through a file that has no name until it is
// complete, so a process killed before then leaves nothing.
Placed place_unnamed(const NameIn& path, NewDatabase& db, MadeDatabase& made) {
    core::OwnedFd fd(open_beyond_standard_streams(
        [&] { return ::openat(path.dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }, Opened::NewFile));
    if (!fd.valid()) return Placed::NotHere;
    // Private to its owner whatever the umask and the directory's default
    // ACL, as a staged one is: a umask that takes the owner's write away
    // would leave a file nobody can use.
    if (make_private(fd.get()) != MadePrivate::Made || !db.write_to(fd.get()) || ::fsync(fd.get()) != 0) {
        return Placed::Failed;
    }
    const int err = link_unnamed(fd.get(), path);
    if (err == 0) note_made(fd.get(), made);
    // Once named, another open of the process may have opened and locked it.
    close_new_file(fd.release());
    if (err == 0) return Placed::Created;
    return err == EEXIST ? Placed::Taken : Placed::NotHere;
}

// Whether anything has the name `path`.
bool exists(const NameIn& path) {
    struct stat st {};
    return ::fstatat(path.dir, path.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Places the database through a private staging file beside it: claimed
// while it is written, linked into place, then unlinked. The next open of the
// path removes what a killed process left. The file carries the staging mark
// in place of its header until it is on the disk under its final name, and
// the hint from before it is written until no descriptor of it is left to
// close. A file with the mark was never a database anybody opened; one with
// the hint is not to be opened yet (settle_staged); and at no instant does a
// whole database stand under a slot's name alone.
//
// Where every slot is claimed, as many others are making this very database.
// The opener then waits, within `wait`, for one of them to place it (and
// opens theirs) or for a free slot, rather than making a file of its own
// that would stand in the way of all of theirs.
Placed place_staged(const NameIn& path, NewDatabase& db, std::chrono::milliseconds wait, MadeDatabase& made) {
    PollingWait waiting(wait);
    NameIn staging{path.dir, {}};
    // Closed on every way out, an exception of the image's making included.
    // Its claim goes with it, and the next staging open removes the file it
    // leaves, marked or empty.
    core::OwnedFd fd;
    for (;;) {
        remove_abandoned_staging(path);
        for (int slot = 0; slot < kStagingSlots && !fd.valid(); ++slot) {
            staging = staging_name(path, slot);
            fd.reset(create_claimed(staging, O_WRONLY));
            // Before the image is made: a missing directory fails at once.
            if (!fd.valid() && errno != EEXIST) return Placed::Failed;
        }
        if (fd.valid()) break;
        if (exists(path)) return Placed::Taken;
        if (!waiting.pause()) return Placed::Failed;
    }
    const bool written = make_private(fd.get()) == MadePrivate::Made && ::fchmod(fd.get(), kStagingHint | 0600) == 0 &&
                         db.write_to(fd.get(), kStagingMark) && ::fsync(fd.get()) == 0;
    if (!written || ::linkat(staging.dir, staging.name.c_str(), path.dir, path.name.c_str(), 0) != 0) {
        const Placed placed = written && errno == EEXIST ? Placed::Taken : Placed::Failed;
        fd.reset();
        ::unlinkat(staging.dir, staging.name.c_str(), 0);
        return placed;
    }
    ::unlinkat(staging.dir, staging.name.c_str(), 0);
    note_made(fd.get(), made);
    const bool whole = ::pwrite(fd.get(), kDatabaseHeader.data(), kDatabaseHeader.size(), 0) ==
                           static_cast<ssize_t>(kDatabaseHeader.size()) &&
                       ::fsync(fd.get()) == 0;
    // Closed while the file still carries the hint: no connection of this
    // process has opened it yet, so the close drops no lock of one.
    const bool closed = fd.close() == 0;
    if (!whole || !closed) return Placed::Failed;  // left with its hint: the next look settles it
    std::lock_guard lock(g_hint_mutex);
    return chmod_same_file(path, made.dev, made.ino, 0600) ? Placed::Created : Placed::Failed;
}

}  // namespace

Staged settle_staged(const NameIn& path, std::chrono::milliseconds wait) {
    PollingWait waiting(wait);
    for (;;) {
        {
            std::lock_guard lock(g_hint_mutex);
            struct stat st {};
            if (::fstatat(path.dir, path.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return errno == ENOENT ? Staged::Removed : Staged::Unknown;
            }
            if (!S_ISREG(st.st_mode) || (st.st_mode & kStagingHint) == 0) return Staged::Whole;
            // Another user's: nothing of it is this process's to judge.
            if (st.st_uid != ::geteuid()) return Staged::Unknown;
            // The hint may be on a live database this process has open (a
            // chmod gave it the bit): the look keeps its descriptor where
            // closing it would drop a lock of this process's connections.
            const auto look = look_at(path, kStagingMark);
            if (!look) return look.error() == ENOENT ? Staged::Removed : Staged::Unknown;
            if (!look->claimed) {
                // Whole, its maker killed before it let the hint go.
                if (!look->marked) {
                    return chmod_same_file(path, st.st_dev, st.st_ino, st.st_mode & 0777) ? Staged::Whole
                                                                                          : Staged::Unknown;
                }
                // Never whole: its maker was killed while it made it.
                if (remove_abandoned(path, Companions::None, kStagingMark)) return Staged::Removed;
            }
        }
        if (!waiting.pause()) return Staged::Unknown;
    }
}

MadeDatabase create_from_image(const NameIn& path, bool unnamed_files, std::chrono::milliseconds staging_wait) {
    NewDatabase db;
    MadeDatabase made;
    Placed placed = unnamed_files ? place_unnamed(path, db, made) : Placed::NotHere;
    if (placed == Placed::NotHere) placed = place_staged(path, db, staging_wait, made);
    if (placed == Placed::Created) {
        made.copied = true;
        return made;
    }
    if (placed != Placed::Taken && !made.made) {
        // O_EXCL: a file someone else created meanwhile is left as it is.
        const int empty = open_beyond_standard_streams(
            [&] { return ::openat(path.dir, path.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); },
            Opened::NewFile);
        if (empty >= 0) {
            // Recorded, so that the refused open removes it again.
            if (make_private(empty) == MadePrivate::AclKept) made.acl_kept = errno;
            note_made(empty, made);
            // Another open of the process may have opened and locked it
            // since it was made.
            close_new_file(empty);
        } else if (errno != EEXIST) {
            made.error = errno;
        }
    }
    return made;
}

void remove_made_database(const NameIn& path, const MadeDatabase& made) {
    if (!made.made) return;
    LookFd fd(path, O_RDWR);
    if (!fd) return;
    struct stat st {};
    // Locked whole by this look: that fails while anyone holds any byte of
    // the file, and keeps anyone from taking one until the name is gone.
    if (::fstat(fd.get(), &st) == 0 && st.st_dev == made.dev && st.st_ino == made.ino &&
        lock_bytes(fd.get(), F_WRLCK, 0, 0)) {
        // Looked at and removed in the directory the walk judged and holds:
        // only whoever may rename its entries could put another file of
        // theirs under the name in between, and they may remove it anyway.
        if (same_file(fd.get(), path)) ::unlinkat(path.dir, path.name.c_str(), 0);
        fd.unheld();  // nobody, this process included, held a lock on it
    }
}

}  // namespace velmora::db
