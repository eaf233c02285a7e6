// Who has a database file open, as the kernel's locks on its files show it:
// for a refusal's advice alone, which must not tell a user to remove or copy
// a file a program is writing. Not a rule of the engine's: anybody who may
// read a file may lock any byte of it, so a lock proves nothing and stops
// nothing (database_open.hpp judges the file itself). A lock seen here only
// makes the advice more careful.
//
// SQLite's locks are the process's own (POSIX record locks), so the kernel
// names the process that holds one. A connection in WAL mode holds a read lock
// on the database file's shared bytes, and on the "in use" byte of the log
// index beside the name it opened the file by, from its first read until it
// closes. Each name of a file has an index of its own, so the index shows
// under which name. A connection in rollback mode locks the file only inside a
// transaction, and holds no lock between them. A lock question names one
// holder. A process holds its locks on a file through its descriptors of it
// (closing any of them drops them all), and each descriptor's fdinfo lists
// those taken through it: where this process may read a process's
// descriptors, they tell its locks whole. The kernel's list of locks
// (/proc/locks) names every holder by its file's device and inode, but can
// pass over a line while locks come and go: it points at the processes to
// read only where it shows every lock of one instant, and tells of the rest
// alone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <vector>

#include "core/owned_fd.hpp"
#include "db/files/file_openers.hpp"
#include "db/files/held_files.hpp"

namespace velmora::db {

// The processes that hold a lock on some bytes of a file.
struct Holders {
    // Those the kernel names, each once, in the order of their ids; this
    // process's own connections among them.
    std::vector<pid_t> named;
    // Whether they are all: false where a lock shows no process (a lock of
    // an open file description, or of a process in another PID namespace),
    // or where the kernel's list of locks cannot be read and a process whose
    // descriptors cannot be read may hold one. Never false where no lock but
    // this process's own stands: that the kernel tells without its list.
    bool all = true;

    bool any() const { return !named.empty() || !all; }
};

// How many times, at most, the kernel's list of locks is read for the lock
// questions of one look (LockLook), a page or whole, while it misses a holder
// the kernel names; and how many times they are asked again in all, while
// the lock a holder they name shows nowhere. Each read() of the list gives a
// page of it as it stands then, so where other programs' locks come and go a
// line can slip past a page's end (in most reads of a list of many pages
// under a stress of them); this many misses in a row do not come by chance.
inline constexpr int kListReads = 64;

// A line of the kernel's list of locks, or of a descriptor's fdinfo: a lock
// some process holds on bytes `first` to `last` (-1: to the end and beyond)
// of the file at `inode` of the device `major`:`minor`, a write lock or a
// read lock; `pid` not above 0 where the line shows no process.
struct ListedLock {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long inode = 0;
    long long first = 0;
    long long last = -1;
    long long pid = 0;
    bool write = false;

    auto operator<=>(const ListedLock&) const = default;
};

// What the lock questions of one look share (a text's, whose words must
// agree): while one lives, every question of its thread looks through it.
// The kernel's list of locks is read within the bound, and what any read
// showed answers the questions after it too. Where the processes can be
// looked at, the list is first told apart: whether it shows every lock of
// one instant (shows_an_instant); where it does not, the files every process
// has open are looked up once (open_files). Each process that may hold a
// lock is read from its descriptors afresh, and the list serves those whose
// descriptors cannot be read: the questions read it again only where it
// misses a holder the kernel names to them (or a read lock's holders were
// read fewer times than they must be). Where none lives, each question makes
// one of its own. One made within another is a look of its own (a wait's
// each look again). `list` and `processes` are a test's own list and /proc.
class LockLook {
public:
    explicit LockLook(const char* list = "/proc/locks", int bound = kListReads, const char* processes = "/proc");
    ~LockLook();
    LockLook(const LockLook&) = delete;
    LockLook& operator=(const LockLook&) = delete;

    // The one the questions of this thread share now, if any.
    static LockLook* current();
    // A look of its own at what the current one looks at (the kernel's list
    // and /proc by default): for each look of a wait.
    static LockLook afresh();

    // Reads the list once more and keeps the locks it shows: false, and no
    // read, once the bound is reached, the list cannot be read, or it stood
    // still, since no read would then show more.
    bool read_again();
    // Counts a question asked again without a read of the list: false once
    // the bound is reached.
    bool ask_again();
    // How many times the list was read whole.
    int reads() const { return reads_; }
    // Whether the list, as read, shows every lock of one instant, told at
    // the first call (see the .cpp): it came whole in its first read, which
    // the kernel builds with every change of locks held off, or it stood
    // still over two reads. Reads it a page at a time first, twice at most:
    // where the first page moves, so does the list, and no read of it whole
    // is made to tell.
    bool shows_an_instant();
    // Whether it was told to show one.
    bool told_an_instant() const { return instant_.value_or(false); }
    // The locks every read showed, each once.
    const std::vector<ListedLock>& listed() const { return listed_; }

    // The /proc looked at, opened at the first call; -1 where it cannot show
    // every process this one may see.
    int processes();
    // The files the processes have open, looked up at the first call;
    // nothing where they cannot be.
    const OpenFiles* open_files();
    // Adds the locks the descriptors of the process `pid` show on the file
    // `st` to `into`, read now: false where its descriptors cannot be read,
    // or the processes not seen. Nothing is added for one that has ended.
    bool add_locks_of(pid_t pid, const struct stat& st, std::vector<ListedLock>& into);

private:
    const char* list_;
    const char* processes_;
    int left_;
    int reads_ = 0;
    bool ended_ = false;
    bool still_ = false;
    std::optional<bool> instant_;
    std::string text_, before_, page_, info_;
    std::vector<ListedLock> listed_;
    std::optional<core::OwnedFd> proc_;
    std::optional<std::optional<OpenFiles>> open_;
    LockLook* outer_;

    // Keeps the locks of the read just made into text_.
    void keep_read();
};

// The processes that hold a lock on any of `length` bytes from `start` of
// the regular file at `name` (write locks alone where `writes` says so), by
// the kernel's answers to its lock questions and, where they leave room for
// holders they cannot name, the descriptors of the processes that have the
// file open and its list of locks (through the thread's LockLook): what each
// question below asks.
Holders lock_holders(const NameIn& name, off_t start, off_t length, bool writes = false);

// The processes that have the database file `database` open, by their locks
// on SQLite's lock bytes of it.
Holders holders_of_the_file(const NameIn& database);

// The processes that have a database open under the name `name`, by their
// locks on the "in use" byte of the log index beside it.
Holders holders_under(const NameIn& name);

// The processes that hold the shared bytes of the database file `database`
// for writing (see shared_bytes_held for who does): nothing else can read the
// file meanwhile, so no copy of it can be made.
Holders exclusive_holders(const NameIn& database);

// What holds the shared bytes of the database file `database` for writing,
// as one look tells it: the one rule by which a program is, or may be, in
// exclusive locking mode. Only a file marked for WAL is looked at: where the
// file is in rollback mode a writer takes them at each commit, so nobody is
// named there. A connection in WAL takes them only in exclusive locking mode
// (it then keeps its log index in its own memory, and holds them from its
// first read until it closes), or while its close writes its log into the
// file, lets go of its index, and closes and removes its log; and so does
// one turned to exclusive locking mode after its first read, which keeps the
// index it opened. Each holder's descriptors tell which (companions_open in
// file_openers.hpp), under whichever name it has the file open.
struct SharedBytesHeld {
    // Those in exclusive locking mode, as far as one look tells: they keep
    // the log open and no index.
    Holders exclusive;
    // Those whose descriptors cannot be read, and locks that show no
    // process: which of the two only time tells.
    Holders unseen;
    // Whether one is seen closing: it keeps its index (its close writes the
    // log into the file), or no log (its close removes it; or it is no
    // SQLite connection at all).
    bool closing = false;

    bool any() const { return exclusive.any() || unseen.any() || closing; }
};
SharedBytesHeld shared_bytes_held(const NameIn& database);

// How long a program that holds the file as exclusive locking mode does is
// watched before it is named so: one whose descriptors are read and that
// keeps its log open, `seen` (a close lets go of its log within that at
// once); one whose descriptors cannot be read, `unseen`, the busy time-out,
// which no close outlasts.
struct ExclusiveWaits {
    std::chrono::milliseconds seen;
    std::chrono::milliseconds unseen;
};

// What a wait for the holders of the database file's shared bytes ended
// with.
struct ExclusiveWait {
    // Those in exclusive locking mode, watched for as long as `waits` say;
    // none where every holder let go, or a close outlasted every wait.
    Holders named;
    // Whether a program held the shared bytes at the first look and every
    // holder has let go since: what was seen of the file before that may
    // have changed.
    bool let_go = false;
};

// Watches the holders of the shared bytes of `database` (shared_bytes_held)
// until they let go, as SQLite's own open waits for them, or one is named:
// the one way a text names a program in exclusive locking mode. Ends as soon
// as they let go, a few milliseconds after at most, and never later than the
// longer of the two waits.
ExclusiveWait confirmed_exclusive_mode_holders(const NameIn& database, const ExclusiveWaits& waits);

// Whether every program that has the database file `database` open shows a
// lock on it: its header marks it for WAL, which every connection then uses.
// False for a file in rollback mode, whose connections show nothing between
// their transactions, and where the header cannot be read.
bool holders_show(const NameIn& database);

}  // namespace velmora::db
