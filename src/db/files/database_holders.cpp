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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/files/byte_locks.hpp"
#include "db/files/polling_wait.hpp"
#include "db/files/proc_files.hpp"
#include "db/files/sqlite_format.hpp"

namespace velmora::db {

namespace {

bool among(const Holders& holders, pid_t pid) {
    return std::find(holders.named.begin(), holders.named.end(), pid) != holders.named.end();
}

// Adds to `found` the processes the list of locks `locks` shows holding a
// lock on any of `length` bytes from `start` of the file `st`, a lock
// without a process (pid -1 or 0) making them not all. Its lines read
// "<n>: <kind> <mode> <type> <pid> <major>:<minor>:<inode> <start> <end>",
// device numbers in hex, <end> "EOF" for a lock to the end and beyond; a
// line with "->" is a request waiting for a lock, which it does not hold.
// Only write locks where `writes` says so. A line read twice adds nothing.
void add_listed(Holders& found, const std::string& locks, const struct stat& st, off_t start, off_t length,
                bool writes) {
    std::size_t at = 0;
    while (at < locks.size()) {
        const std::size_t end = std::min(locks.find('\n', at), locks.size());
        const std::string line = locks.substr(at, end - at);
        at = end + 1;
        if (line.find("->") != std::string::npos) continue;
        char kind[16], mode[16], type[16], last[32];
        long long pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        long long first = 0;
        if (std::sscanf(line.c_str(), "%*d: %15s %15s %15s %lld %x:%x:%llu %lld %31s", kind, mode, type, &pid, &major,
                        &minor, &inode, &first, last) != 9) {
            continue;
        }
        if (major != ::major(st.st_dev) || minor != ::minor(st.st_dev) || inode != st.st_ino) continue;
        if (writes && std::string_view(type) != "WRITE") continue;
        const bool to_the_end = std::string_view(last) == "EOF";
        const long long through = to_the_end ? 0 : std::atoll(last);
        if (first >= start + length || (!to_the_end && through < start)) continue;
        if (pid <= 0) {
            found.all = false;
        } else if (!among(found, static_cast<pid_t>(pid))) {
            found.named.push_back(static_cast<pid_t>(pid));
        }
    }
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

// Asked through a look (held_files.hpp), whose close drops none of this
// process's locks. Where no lock but this process's own record locks stands
// there (F_GETLK meets every other), the holders are this process or nobody,
// told by the kernel's answer alone: a line of the list slips past the
// reader where locks come and go between two of its reads (a sibling
// thread's, another program's), so the list would make the answer hang on
// timing. Else the list answers, beside the kernel's answer to a lock
// question (of every other open file description, so that a connection of
// this very process shows too), which names one holder. Where the list
// misses that holder it is read again (a line slipped past, or the lock was
// taken after the read), and the holders of every read count; and it is read
// until kQuietListReads reads in a row add no holder, since one the kernel
// does not name slips past as easily. Where it still misses the kernel's
// holder after kListReads reads, or stands still (two reads alike), or cannot
// be read, the list shows no more (it may be of another view of the file
// system): the kernel's holder stands beside it, and they are not all.
// Only the holders of write locks where `writes` says so: the question is
// then whether a read lock could be taken, which only a write lock stops.
Holders lock_holders(const NameIn& name, off_t start, off_t length, bool writes, const char* list) {
    const LookFd look(name, O_RDONLY);
    struct stat st {};
    if (!look || ::fstat(look.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const short type = writes ? F_RDLCK : F_WRLCK;
    if (std::optional<Holders> told = told_without_the_list(look.get(), start, length, type)) return std::move(*told);
    std::optional<Holders> listed;
    std::optional<pid_t> asked;
    std::string locks, before;
    // Reads in a row that added no holder: a holder the kernel does not
    // name (a second reader) slips past a page's end as the one it names
    // does, and only the reads after it show it.
    int quiet = 0;
    for (int reads = 1;; ++reads) {
        const bool read = proc_file_into(locks, list);
        bool grew = false;
        if (read) {
            Holders& into = listed ? *listed : listed.emplace();
            const std::size_t named = into.named.size();
            const bool all = into.all;
            add_listed(into, locks, st, start, length, writes);
            grew = into.named.size() != named || into.all != all;
        }
        asked = lock_holder(look.get(), F_OFD_GETLK, start, length, type);
        quiet = grew ? 0 : quiet + 1;
        const bool missed = asked && *asked > 0 && !among(*listed, *asked);
        if (!read || !asked || reads == kListReads || (reads > 1 && locks == before) ||
            (!missed && quiet >= kQuietListReads)) {
            break;
        }
        // The two texts trade their room: no read after the second allocates.
        locks.swap(before);
    }
    Holders found = listed.value_or(Holders{{}, !asked});
    if (asked && (*asked == 0 || !among(found, *asked))) {
        if (*asked > 0) found.named.push_back(*asked);
        found.all = false;
    }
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

Holders exclusive_mode_holders(const NameIn& database) {
    if (!holders_show(database)) return {};
    // Nobody holds the shared bytes for writing, as the kernel tells without
    // its list of locks (which a crowd of openers keeps changing): nobody
    // holds the file so.
    {
        const LookFd look(database, O_RDONLY);
        const std::optional<Holders> told =
            look ? told_without_the_list(look.get(), kSqliteSharedBytes, kSqliteSharedLength, F_RDLCK) : std::nullopt;
        if (told && !told->any()) return {};
    }
    // The index first: a closing connection lets go of it just before it
    // lets go of the file, never after.
    const Holders indexed = holders_under(database);
    Holders found = exclusive_holders(database);
    std::erase_if(found.named, [&](pid_t pid) { return among(indexed, pid); });
    // A lock that shows no process may be a closing connection's while any
    // program keeps the index.
    if (indexed.any()) found.all = true;
    return found;
}

Holders confirmed_exclusive_mode_holders(const NameIn& database, std::chrono::milliseconds confirm) {
    PollingWait wait(confirm);
    for (;;) {
        Holders found = exclusive_mode_holders(database);
        if (!found.any() || !wait.pause()) return found;
    }
}

bool holders_show(const NameIn& database) {
    const LookFd look(database, O_RDONLY);
    unsigned char header[20];
    return look && ::pread(look.get(), header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
           header_marks_wal(header);
}

}  // namespace velmora::db
