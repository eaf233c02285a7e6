// Who has a database file open, as the kernel's locks show it; see
// database_holders.hpp.
#include "db/files/database_holders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/files/byte_locks.hpp"
#include "db/files/file_openers.hpp"
#include "db/files/polling_wait.hpp"
#include "db/files/proc_files.hpp"
#include "db/files/sqlite_format.hpp"

namespace velmora::db {

namespace {

bool among(const Holders& holders, pid_t pid) {
    return std::find(holders.named.begin(), holders.named.end(), pid) != holders.named.end();
}

// Whether the header of the database file open at `fd` marks it for WAL.
bool marks_wal(int fd) {
    unsigned char header[20];
    return ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) && header_marks_wal(header);
}

// Adds the process `pid` to `found`, once; a lock without a process (pid -1
// or 0) makes them not all.
void add_holder(Holders& found, long long pid) {
    if (pid <= 0) {
        found.all = false;
    } else if (!among(found, static_cast<pid_t>(pid))) {
        found.named.push_back(static_cast<pid_t>(pid));
    }
}

// The look this thread's questions share now: the innermost LockLook alive
// on it.
thread_local LockLook* t_look = nullptr;

// The locks of the list `locks`, or of a descriptor's fdinfo, adding to
// `into`. The list's lines read
// "<n>: <kind> <mode> <type> <pid> <major>:<minor>:<inode> <start> <end>",
// device numbers in hex, <end> "EOF" for a lock to the end and beyond; a
// line with "->" is a request waiting for a lock, which it does not hold.
// fdinfo's lines of locks are the same after "lock:", among lines of
// another kind.
void parse_locks(const std::string& locks, std::vector<ListedLock>& into) {
    std::size_t at = 0;
    while (at < locks.size()) {
        const std::size_t end = std::min(locks.find('\n', at), locks.size());
        std::string line = locks.substr(at, end - at);
        at = end + 1;
        if (line.starts_with("lock:")) line.erase(0, 5);
        if (line.find("->") != std::string::npos) continue;
        char kind[16], mode[16], type[16], last[32];
        ListedLock lock;
        if (std::sscanf(line.c_str(), "%*d: %15s %15s %15s %lld %x:%x:%llu %lld %31s", kind, mode, type, &lock.pid,
                        &lock.major, &lock.minor, &lock.inode, &lock.first, last) != 9) {
            continue;
        }
        lock.write = std::string_view(type) == "WRITE";
        lock.last = std::string_view(last) == "EOF" ? -1 : std::atoll(last);
        into.push_back(lock);
    }
}

// The longest pause between two looks of a wait for the holders of the
// shared bytes: the wait ends this soon after a close lets go.
constexpr std::chrono::milliseconds kCloseLooks{4};

// The end of bytes that run to the end of the file and beyond.
constexpr off_t kNoEnd = std::numeric_limits<off_t>::max();

// A lock the kernel names, on bytes `from` up to `to` of those asked about.
struct Said {
    off_t from;
    off_t to;
    pid_t pid;  // 0 where the kernel does not tell it
    bool write;
};

// What the kernel's lock questions tell of the bytes asked about: a question
// names one lock that conflicts (the first it meets), so each part beside
// that lock's bytes is asked about again, and the locks named cover every
// locked byte. A part no lock covers is free, where `whole` says every part
// was asked. More readers than the one named may share a read lock's bytes,
// which no question names: only the list can.
struct KernelSays {
    std::vector<Said> locks;
    bool whole = true;

    bool names_them_all() const {
        return whole && std::all_of(locks.begin(), locks.end(), [](const Said& s) { return s.write; });
    }
};

// How many questions one answer asks at most: a lock's bytes are asked apart
// only where a holder locks bytes apart, as SQLite's few lock bytes are.
constexpr int kQuestions = 16;

void ask(int fd, off_t from, off_t to, short type, KernelSays& says, int& questions) {
    if (from >= to) return;
    if (questions-- == 0) {
        says.whole = false;
        return;
    }
    const std::optional<struct flock> lock = conflicting_lock(fd, F_OFD_GETLK, from, to == kNoEnd ? 0 : to - from, type);
    if (!lock) {
        says.whole = false;
        return;
    }
    if (lock->l_type == F_UNLCK) return;
    const off_t first = std::max(from, lock->l_start);
    const off_t end = lock->l_len == 0 ? to : std::min(to, lock->l_start + lock->l_len);
    says.locks.push_back({first, end, lock->l_pid > 0 ? lock->l_pid : 0, lock->l_type == F_WRLCK});
    ask(fd, from, first, type, says, questions);
    ask(fd, end, to, type, says, questions);
}

KernelSays kernel_says(int fd, off_t from, off_t to, short type) {
    KernelSays says;
    int questions = kQuestions;
    ask(fd, from, to, type, says, questions);
    return says;
}

// The room the longest line of the list takes that shows a lock with no
// waiter behind it ("<n>: OFDLCK ADVISORY  WRITE <pid> <dev>:<inode> <start>
// <end>", each number at its widest). A list that comes to less than a page
// by this much came whole in its first read, which the kernel builds with
// every change of locks held off, and shows every lock of that instant: a
// first read ends short of a page only at the list's end, or before a lock
// with a crowd of waiters, which the list shows with them and which did not
// fit; the next read then shows that lock, but where it went meanwhile.
constexpr std::size_t kLongestLine = 160;

// How many reads of the list a read lock's holders are taken from at least,
// where it serves a process whose descriptors cannot be read: a second
// reader, which no lock question names, slips past one read as the one named
// may, and its line moves in the list as its process's own locks beside it
// come and go. Under a stress of other programs' locks (and a sanitizer's
// slowness) two reads in a row missed it now and then; the reads are one
// look's, shared by all its questions.
constexpr int kReadLockReads = 4;

// The holders the kernel's answer names: all, where every lock there shows
// its process.
Holders named_by(const KernelSays& says) {
    Holders found;
    for (const Said& s : says.locks) add_holder(found, s.pid);
    return found;
}

// Whether the kernel's answer denies that `lock` stands on bytes `from` up to
// `to`: a part of them no lock covers, or a lock there of another process's
// that leaves no room for it (a write lock beside any other, or any lock
// beside a write lock). A line of the list of another instant.
bool denied(const ListedLock& lock, off_t from, off_t to, const KernelSays& says) {
    off_t at = std::max(from, static_cast<off_t>(lock.first));
    const off_t end = lock.last < 0 ? to : std::min(to, static_cast<off_t>(lock.last) + 1);
    for (const Said& s : says.locks) {
        if (s.from < end && at < s.to && s.pid > 0 && lock.pid > 0 && s.pid != lock.pid && (s.write || lock.write)) {
            return true;
        }
    }
    if (!says.whole) return false;
    while (at < end) {
        const auto covering = std::find_if(says.locks.begin(), says.locks.end(),
                                           [&](const Said& s) { return s.from <= at && at < s.to; });
        if (covering == says.locks.end()) return true;
        at = covering->to;
    }
    return false;
}

// Whether `lock` is one on the file `st`.
bool of_file(const ListedLock& lock, const struct stat& st) {
    return lock.major == ::major(st.st_dev) && lock.minor == ::minor(st.st_dev) && lock.inode == st.st_ino;
}

// What the descriptors of the processes that may hold a lock on a file show,
// read at one instant of a look.
struct Seen {
    // The locks on the file their descriptors show.
    std::vector<ListedLock> locks;
    // The processes whose descriptors were read (or that have ended): their
    // lines of the list are of another instant. Sorted.
    std::vector<pid_t> read;
    // Whether a process that may hold one cannot be read (or /proc cannot
    // show them): the list serves it.
    bool unread = true;
};

// What the look `look` sees of the locks on the file `st` through the
// descriptors of each process that may hold one: those the kernel names
// (`named`) and those the list's reads showed holding one, and, where the
// list does not show every lock of one instant (a line may have slipped past
// a read), those that have the file open. The look at the files every
// process has open costs far more on a machine of many processes than the
// list of a machine of few locks, which is told apart first.
Seen seen_through_descriptors(LockLook& look, const struct stat& st, const Holders& named) {
    Seen seen;
    if (look.processes() < 0) return seen;
    const bool instant = look.shows_an_instant();
    std::vector<pid_t> pids = named.named;
    for (const ListedLock& lock : look.listed()) {
        if (lock.pid > 0 && of_file(lock, st)) pids.push_back(static_cast<pid_t>(lock.pid));
    }
    if (const OpenFiles* files = instant ? nullptr : look.open_files(); files != nullptr) {
        seen.unread = files->unread;
        const std::pair<FileKey, pid_t> first{{st.st_dev, st.st_ino}, 0};
        for (auto it = std::lower_bound(files->open.begin(), files->open.end(), first);
             it != files->open.end() && it->first == first.first; ++it) {
            pids.push_back(it->second);
        }
    } else {
        seen.unread = !instant;
    }
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    for (pid_t pid : pids) {
        if (look.add_locks_of(pid, st, seen.locks)) {
            seen.read.push_back(pid);
        } else {
            seen.unread = true;
        }
    }
    return seen;
}

// The holders of the locks `seen` shows on bytes `from` up to `to` of the
// file `st` (write locks alone where `writes` says so), and of those the
// list's reads showed there of a process whose descriptors were not read,
// but those the kernel's answer denies; a lock without a process (pid -1 or
// 0) making them not all.
Holders holders_seen(const Seen& seen, const LockLook& look, const struct stat& st, off_t from, off_t to, bool writes,
                     const KernelSays& says) {
    Holders found;
    const auto add = [&](const ListedLock& lock) {
        if (!of_file(lock, st) || (writes && !lock.write)) return;
        if (lock.first >= to || (lock.last >= 0 && lock.last < from)) return;
        if (denied(lock, from, to, says)) return;
        add_holder(found, lock.pid);
    };
    for (const ListedLock& lock : seen.locks) add(lock);
    for (const ListedLock& lock : look.listed()) {
        if (!std::binary_search(seen.read.begin(), seen.read.end(), static_cast<pid_t>(lock.pid))) add(lock);
    }
    return found;
}

// The holders of a lock of `type`'s conflict on `length` bytes from `start`
// of the file open at `fd`, as the kernel tells them without its list: where
// no lock but this process's own record locks stands there (F_GETLK meets
// every other), this process or nobody. Nothing where another's lock
// stands, which only the list names.
std::optional<Holders> told_without_the_list(int fd, off_t start, off_t length, short type) {
    if (bytes_locked(fd, F_GETLK, start, length, type) != false) return std::nullopt;
    const std::optional<bool> own = bytes_locked(fd, F_OFD_GETLK, start, length, type);
    if (!own) return std::nullopt;
    return *own ? Holders{{::getpid()}, true} : Holders{};
}

}  // namespace

LockLook::LockLook(const char* list, int bound, const char* processes)
    : list_(list), processes_(processes), left_(bound), outer_(t_look) {
    t_look = this;
}

LockLook::~LockLook() { t_look = outer_; }

LockLook* LockLook::current() { return t_look; }

bool LockLook::read_again() {
    if (ended_ || left_ == 0) return false;
    --left_;
    // The two texts trade their room: no read after the second allocates.
    text_.swap(before_);
    if (!proc_file_into(text_, list_)) {
        ended_ = true;
        return false;
    }
    keep_read();
    return true;
}

void LockLook::keep_read() {
    ++reads_;
    still_ = reads_ > 1 && text_ == before_;
    ended_ = still_;
    if (!ended_) {
        parse_locks(text_, listed_);
        std::sort(listed_.begin(), listed_.end());
        listed_.erase(std::unique(listed_.begin(), listed_.end()), listed_.end());
    }
}

bool LockLook::shows_an_instant() {
    if (instant_) return *instant_;
    instant_ = false;
    std::string first;
    for (int k = 0; k < 2; ++k) {
        if (left_ == 0) return false;
        --left_;
        const std::optional<bool> whole = proc_file_if_short(page_, list_, kProcPage - kLongestLine);
        if (!whole) return false;
        if (*whole) {
            text_.swap(before_);
            text_.swap(page_);
            keep_read();
            return *(instant_ = true);
        }
        if (k == 0) first = page_;
    }
    // Where even its start moved, two reads of it whole would not be alike.
    if (page_ != first) return false;
    for (int k = 0; k < 2 && read_again(); ++k) {
    }
    return *(instant_ = still_);
}

LockLook LockLook::afresh() {
    const LockLook* outer = t_look;
    return outer ? LockLook(outer->list_, kListReads, outer->processes_) : LockLook();
}

bool LockLook::ask_again() {
    if (left_ == 0) return false;
    --left_;
    return true;
}

int LockLook::processes() {
    if (!proc_) proc_.emplace(proc_seen(processes_).value_or(core::OwnedFd()));
    return proc_->get();
}

const OpenFiles* LockLook::open_files() {
    if (!open_) open_.emplace(processes() < 0 ? std::nullopt : db::open_files(processes()));
    return *open_ ? &**open_ : nullptr;
}

bool LockLook::add_locks_of(pid_t pid, const struct stat& st, std::vector<ListedLock>& into) {
    if (processes() < 0) return false;
    const std::optional<std::vector<int>> fds = descriptors_of(processes(), pid, st);
    if (!fds) return false;
    for (int fd : *fds) {
        // One closed meanwhile shows nothing; one whose number now has
        // another file shows no lock of this one.
        const std::string info = std::to_string(pid) + "/fdinfo/" + std::to_string(fd);
        if (proc_file_into(info_, info.c_str(), processes())) parse_locks(info_, into);
    }
    return true;
}

// Asked through a look (held_files.hpp), whose close drops none of this
// process's locks. Where no lock but this process's own record locks stands
// there (F_GETLK meets every other), the holders are this process or nobody,
// told by the kernel's answer alone: a line of the list slips past the
// reader where locks come and go between two of its reads (a sibling
// thread's, another program's), so the list would make the answer hang on
// timing. Else the kernel's questions (of every other open file description,
// so that a connection of this very process shows too) name a holder of
// every lock there; where each is a write lock, which leaves room for no
// other, they are all. Else each process that may hold one is read from its
// descriptors, which show its locks whole (seen_through_descriptors says
// which are looked at); and where a process whose descriptors cannot be read
// may hold one, the list answers for it beside them, read kReadLockReads
// times, unless it shows every lock of one instant, and again only while it
// misses a holder they name (a line slipped past, or the lock was taken
// after the read), the holders of every read counting but those whose lock
// the kernel now denies. The questions are asked again while a holder they
// name shows no lock there (it let go meanwhile). Where it still misses one
// once the reads are spent, or the list stands still, or cannot be read, no
// more is shown (the list may be of another view of the file system): the
// kernel's holders stand beside it, and they are not all. Only the holders
// of write locks where `writes` says so: the question is then whether a read
// lock could be taken, which only a write lock stops.
Holders lock_holders(const NameIn& name, off_t start, off_t length, bool writes) {
    const LookFd fd(name, O_RDONLY);
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const short type = writes ? F_RDLCK : F_WRLCK;
    if (std::optional<Holders> told = told_without_the_list(fd.get(), start, length, type)) return std::move(*told);
    const off_t end = length == 0 ? kNoEnd : start + length;
    KernelSays says = kernel_says(fd.get(), start, end, type);
    std::optional<LockLook> own;
    LockLook& look = LockLook::current() ? *LockLook::current() : own.emplace();
    Holders found;
    // The holders the kernel's last answer names.
    Holders named;
    // Whether the list serves a process that may hold a lock there.
    bool listing = false;
    for (;;) {
        named = named_by(says);
        if (says.names_them_all()) {
            found = named;
            break;
        }
        const Seen seen = seen_through_descriptors(look, st, named);
        listing = seen.unread;
        found = holders_seen(seen, look, st, start, end, writes, says);
        const bool missed = std::any_of(named.named.begin(), named.named.end(),
                                        [&](pid_t pid) { return !among(found, pid); });
        if (!missed && (!listing || look.told_an_instant() || look.reads() >= kReadLockReads)) break;
        if (!(listing ? look.read_again() : look.ask_again())) break;
        says = kernel_says(fd.get(), start, end, type);
    }
    for (pid_t pid : named.named) {
        if (!among(found, pid)) {
            found.named.push_back(pid);
            found.all = false;
        }
    }
    if (!named.all || (listing && look.reads() == 0)) found.all = false;
    std::sort(found.named.begin(), found.named.end());
    return found;
}

Holders holders_of_the_file(const NameIn& database) {
    return lock_holders(database, kSqliteLockBytes, kSqliteLockLength);
}

Holders exclusive_holders(const NameIn& database) {
    return lock_holders(database, kSqliteSharedBytes, kSqliteSharedLength, true);
}

Holders holders_under(const NameIn& name) { return lock_holders(name.with(kSharedSuffix), kSharedInUseByte, 1); }

SharedBytesHeld shared_bytes_held(const NameIn& database) {
    SharedBytesHeld held;
    struct stat st {};
    {
        const LookFd look(database, O_RDONLY);
        if (!look || !marks_wal(look.get()) || ::fstat(look.get(), &st) != 0) return held;
        // Nobody holds them for writing, as the kernel tells without its
        // list of locks (which a crowd of openers keeps changing).
        const std::optional<Holders> told =
            told_without_the_list(look.get(), kSqliteSharedBytes, kSqliteSharedLength, F_RDLCK);
        if (told && !told->any()) return held;
    }
    const Holders writing = exclusive_holders(database);
    std::optional<LockLook> own;
    LockLook& look = LockLook::current() ? *LockLook::current() : own.emplace();
    // Each holder's own descriptors show its companions beside whichever
    // name it has the file open under.
    for (pid_t pid : writing.named) {
        const std::optional<CompanionsOpen> open =
            look.processes() < 0 ? std::nullopt : companions_open(look.processes(), pid, st);
        if (!open) {
            held.unseen.named.push_back(pid);
        } else if (open->log && !open->index) {
            held.exclusive.named.push_back(pid);
        } else {
            held.closing = true;
        }
    }
    // A lock that shows no process may be a closing connection's while any
    // program keeps the index.
    if (!writing.all) {
        if (holders_under(database).any()) {
            held.closing = true;
        } else {
            held.unseen.all = false;
        }
    }
    return held;
}

ExclusiveWait confirmed_exclusive_mode_holders(const NameIn& database, const ExclusiveWaits& waits) {
    using Clock = PollingWait::Clock;
    const Clock::time_point began = Clock::now();
    // Short pauses: the open goes on within a few milliseconds of the close.
    PollingWait wait(std::max(waits.seen, waits.unseen), kCloseLooks);
    ExclusiveWait ended;
    for (bool first = true;; first = false) {
        SharedBytesHeld held;
        {
            // Each look reads afresh: it is to see who still holds them.
            const LockLook look = LockLook::afresh();
            held = shared_bytes_held(database);
        }
        if (!held.any()) {
            ended.let_go = !first;
            return ended;
        }
        const Clock::duration watched = Clock::now() - began;
        if (held.exclusive.any() && watched >= waits.seen) {
            ended.named = std::move(held.exclusive);
            return ended;
        }
        if (held.unseen.any() && watched >= waits.unseen) {
            ended.named = std::move(held.unseen);
            return ended;
        }
        if (!wait.pause()) return ended;
    }
}

bool holders_show(const NameIn& database) {
    const LookFd look(database, O_RDONLY);
    return look && marks_wal(look.get());
}

}  // namespace velmora::db
