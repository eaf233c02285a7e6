// The files the engine makes for its own use beside a database or in the
// temporary directory (a staging file, the temporary database): claiming one
// while it is in use, looking at a file without dropping the process's locks
// on it, and telling and removing a file its maker left when it was killed.
// Not the choice of their names or what is written to them
// (database_file.hpp), how a file at a name is judged and opened
// (judged_open.hpp), nor when a look's descriptor may be closed
// (process_descriptors.hpp).
//
// A claimed file carries a lock of its maker's open file description from
// the moment it has its name until the name is gone. The lock is on a byte
// far beyond the bytes SQLite locks, so it never meets SQLite's locks and
// does not go when SQLite closes another descriptor of the file. A file is
// abandoned only when nobody holds a lock on any byte of it: neither its
// maker nor a SQLite connection (which keeps a shared lock on a database it
// has open in WAL mode). Whatever cannot be told for certain is left alone.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/files/judged_open.hpp"

struct stat;

namespace velmora::db {

// A file's name in a directory open at the descriptor `dir` (a held one,
// held_directory.hpp, or one the engine opened to look through): looked up
// there alone, whatever becomes of the directory's path.
struct NameIn {
    int dir;
    std::string name;

    // The name `suffix` longer, in the same directory (a companion's).
    NameIn with(std::string_view suffix) const { return {dir, name + std::string(suffix)}; }
};

// A descriptor for looking at `name` (open_judged: what is no regular file
// is never opened for reading or writing, and its look shows its status
// alone); -1 with errno. It is the one kept of that file, taken out for this
// look alone (process_descriptors.hpp), or a new one, opened for writing
// where this user may so that a kept one serves every later look. Its access
// may fall short of `access` (O_RDONLY, O_RDWR) where the kept one was opened
// for reading alone: a lock it cannot take is then taken to be held. Given
// back by close_look, or closed once a lock on the whole file has shown that
// nobody holds any of it.
int open_to_look(const NameIn& name, int access) noexcept;

// A look's descriptor (open_to_look), given back by close_look however the
// look ends, an exception included.
class LookFd {
public:
    // Opens the look at `name` with `access`; none (errno set) where it
    // cannot be opened.
    LookFd(const NameIn& name, int access) noexcept;
    // Adopts `fd`, a descriptor the caller opened on a file this process may
    // hold locks on, to be closed as a look's.
    explicit LookFd(int fd) noexcept : fd_(fd) {}
    ~LookFd();
    LookFd(const LookFd&) = delete;
    LookFd& operator=(const LookFd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Closes the look outright when it ends, its own lock with it. Only for
    // a look whose lock on the whole file has shown that nobody, this process
    // included, holds a lock that closing it would drop.
    void unheld() noexcept { unheld_ = true; }

private:
    int fd_;
    bool unheld_ = false;
};

// A regular file of the user `owner` (by default this process's) that nobody
// else may read or write (a staging file's hint, the sticky bit, aside).
bool private_file_of_ours(const struct stat& st, std::optional<uid_t> owner = std::nullopt);

// Whether anything has the name `name` (a link is not followed), or it
// cannot be told: only "no such file" counts as nothing.
bool name_present(const NameIn& name);

// Every entry's name in the directory open at `dir`, but "." and "..";
// nothing, errno set, where it cannot be listed whole (it cannot be opened
// for reading, or a read of it fails): a listing that cannot be read is
// unknown, never empty.
std::optional<std::vector<std::string>> entries_of(int dir);

// The same, none where it cannot be listed: only for a caller to which a
// name it does not find costs nothing, since it removes only what it finds
// (what it leaves, a later run removes), or refuses where it finds fewer
// names than the file has.
std::vector<std::string> entries_found(int dir);

// The other names of the regular file `file` (told by its device and inode)
// in the directory open at `dir`: its entries, but `name`, that are that
// file (a link is not followed), sorted.
std::vector<std::string> other_names_in(int dir, const struct stat& file, const std::string& name);

// The kernel's answer to an open of `name` for reading and writing by this
// process: 0 where it opens, else the open's errno (EACCES, EPERM, EROFS,
// ...). faccessat only predicts that answer, and a refusal from it is asked
// again of the open itself: a sandbox's seccomp filter may answer EPERM to
// faccessat2, and where the kernel lacks faccessat2, glibc answers
// AT_EACCESS from the mode bits, blind to an ACL. The file is judged first
// (open_judged), and what is no regular file is refused (EINVAL) without
// being opened; a link at the name gets ELOOP. A descriptor the open made is
// closed as a look's is (close_look).
int refused_for_writing(const NameIn& name) noexcept;

// Whether the file open at `fd` begins with `mark`.
bool begins_with(int fd, std::string_view mark);

// Whether `name` still names the file open at `fd` (a link is not followed).
bool same_file(int fd, const NameIn& name);

// Gives the regular file `name` (a link not followed) the mode `mode`, only
// while the name is still the file of device `dev` and inode `ino`: judged and
// changed through one descriptor of it that holds no lock and whose close
// drops none (O_PATH, changed through /proc; without /proc by its name in its
// directory). False where it was not changed.
bool chmod_same_file(const NameIn& name, dev_t dev, ino_t ino, mode_t mode);

// Creates `name` with O_EXCL, private to its owner, opened with `access`
// (O_WRONLY or O_RDWR) and claimed. The descriptor, or -1 with errno; EEXIST
// also when the name was lost to a sweep before the claim held (try another).
int create_claimed(const NameIn& name, int access);

// Whether the file open at `fd` is claimed by anyone (its maker, while in use).
bool claimed(int fd);
// The same for the file at `name`, by a look. False when there is no such
// file, true when it cannot be told.
bool claimed(const NameIn& name);

// What a look at a file shows: whether anyone claims it, and whether it
// begins with the mark asked for.
struct Look {
    bool claimed = false;
    bool marked = false;
};

// A look at the file at `name` (a link is not followed, a FIFO never blocks)
// of a file this process may hold connections on, through open_to_look and
// close_look. The errno when it cannot be opened.
std::expected<Look, int> look_at(const NameIn& name, std::string_view mark);

// Whether a lock is held on any byte of the file at `name`; false when there
// is nothing of that name, true when it cannot be told.
bool held_by_anyone(const NameIn& name);

// What may stand beside a file left behind.
enum class Companions {
    None,        // a "-wal", "-shm" or "-journal" beside it makes it a database, not ours: it stays
    LogAndShared,  // its "-wal" and "-shm" are its maker's too, and go with it unless held
};

// Removes the file at `name` when it is abandoned: a regular file of this
// user's (of `owner`'s, where given: a command root runs for another user
// finishes what that user's killed run left) that nobody else may read,
// whose content is what its maker writes
// (empty, or beginning with `mark`; without a mark, a database header marked
// for WAL), that nobody holds a lock on, with `companions` as allowed. The
// file is locked whole while this is decided, so no maker can claim it and no
// SQLite connection can open a transaction on it meanwhile. `first`, where
// given, runs under that lock once the file has passed, on its descriptor:
// it finishes or removes what the claim stood for beside it (a work
// directory), and false keeps the file, for what it could not prove its
// maker's. True when it was removed.
bool remove_abandoned(const NameIn& name, Companions companions, std::string_view mark = {},
                      const std::function<bool(int fd)>& first = {}, std::optional<uid_t> owner = std::nullopt);

// Removes the "-wal" and "-shm" left of `name` (a temporary database whose
// main file is gone) that are this user's and that nobody holds.
void remove_abandoned_companions(const NameIn& name);

}  // namespace velmora::db
