// The files the engine makes for its own use beside a database or in the
// temporary directory (a staging file, the temporary database): claiming one
// by a lock while it is in use, and telling and removing one that its maker
// left behind when it was killed. Not the choice of their names or what is
// written to them (database_file.hpp).
//
// A claimed file carries a lock of its maker's open file description from the
// moment it has its name until the name is gone, on a byte far beyond the
// bytes SQLite locks, so that it neither meets SQLite's own locks nor goes
// when SQLite closes some other descriptor of the file. A file is abandoned
// only when nobody holds a lock on any byte of it: neither its maker nor a
// SQLite connection (which keeps a shared lock on a database it has open in
// WAL mode). Whatever cannot be told for certain is left alone.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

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

// `fd` itself, or where it has the number of a standard stream (0, 1, 2:
// the process started with that one closed), a descriptor of the same open
// file above them, `fd` closed: a write meant for the stream would reach a
// file of the engine's there. -1 with errno for -1.
int beyond_standard_streams(int fd);

// A descriptor for looking at `name` with `access` (O_RDONLY, O_RDWR), without
// following a link or blocking on a FIFO, or -1 with errno: the one kept of
// that file (close_look), taken out for this look alone, or a new one, opened
// for writing where this user may. Its access may fall short of `access`
// where the kept one was opened for reading only: a lock it cannot take is
// then taken to be held. Given back by close_look, or closed once a lock on
// the whole file has shown that nobody holds any of it.
int open_to_look(const NameIn& name, int access) noexcept;

// A look's descriptor (open_to_look), owned until the look ends: given back
// by close_look whatever way the look ends, an exception's included.
class LookFd {
public:
    // Opens the look at `name` with `access`; none (errno set) where it
    // cannot be opened.
    LookFd(const NameIn& name, int access) noexcept;
    ~LookFd();
    LookFd(const LookFd&) = delete;
    LookFd& operator=(const LookFd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // From now on the look is closed outright when it ends, its own lock
    // with it: only once a lock of its own on the file has shown that nobody,
    // this process included, holds any of what closing it would drop.
    void unheld() noexcept { unheld_ = true; }

private:
    int fd_;
    bool unheld_ = false;
};

// A regular file of this user's that nobody else may read or write (a
// staging file's hint, the sticky bit, aside).
bool private_file_of_ours(const struct stat& st);

// Whether anything has the name `name` (a link is not followed), or it
// cannot be told: only "no such file" counts as nothing.
bool name_present(const NameIn& name);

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

// How the engine closes a descriptor of a file SQLite may have open too.
// Closing any descriptor of a file drops every lock the process holds on it
// through its others, SQLite's among them, so a descriptor is closed only
// where no other descriptor of the process has the file; where one may, it
// is kept open instead, taken out by the next look at the file
// (open_to_look) and given back, or closed by it where it then may be. Looks
// in turn keep at most one a file; opens refused at one instant may keep one
// each while the file is in use, and release_kept closes them all once it is
// not. Where one can neither be closed nor kept (no memory to keep it by), it
// stays open untracked: a descriptor lost is better than a lock dropped.
// There are two ways in, which differ only in how the other descriptors are
// found (close_unless_shared, process_descriptors.hpp, does the finding):
// - close_look, for a look at a file that may be anybody's, one that existed
//   before this library was loaded among them: every descriptor of the
//   process is listed, whoever opened it; kept looks, which hold no lock,
//   do not count.
// - close_new_file, for a file this process has just made with O_EXCL: only
//   a SQLite connection of the process's own could have opened it since, and
//   every open SQLite makes is known, so nothing is listed.
// A look whose own lock on the whole file has shown that nobody holds any of
// it is closed outright instead (LookFd::unheld). Nothing else but
// release_kept closes a descriptor of a file SQLite may have open.
void close_look(int fd) noexcept;
void close_new_file(int fd) noexcept;

// Closes every descriptor kept of the file `file` where, as close_look finds
// it, no other descriptor of the process has the file: the process's last
// lock on it is gone. For the engine to call once an open of the file has
// failed or a connection of it has closed, outside SQLite's calls (it may
// list the process's descriptors). Nothing is listed unless a descriptor of
// the file is kept and no SQLite connection of the process has it open.
void release_kept(const struct stat& file) noexcept;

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
// user's that nobody else may read, whose content is what its maker writes
// (empty, or beginning with `mark`; without a mark, a database header marked
// for WAL), that nobody holds a lock on, with `companions` as allowed. The
// file is locked whole while this is decided, so no maker can claim it and no
// SQLite connection can open a transaction on it meanwhile. True when it was
// removed.
bool remove_abandoned(const NameIn& name, Companions companions, std::string_view mark = {});

// Removes the "-wal" and "-shm" left of `name` (a temporary database whose
// main file is gone) that are this user's and that nobody holds.
void remove_abandoned_companions(const NameIn& name);

}  // namespace velmora::db
