// The descriptors the process keeps track of, and the closing or keeping of
// the engine's own; see process_descriptors.hpp.
#include "db/files/process_descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/process/fork_guard.hpp"
#include "core/process/never_destroyed.hpp"
#include "db/files/guarded_open.hpp"
#include "db/files/standard_streams.hpp"

namespace velmora::db {

namespace {

// A descriptor SQLite opened: its file, the count of SQLite's opens it was
// noted as (so a close can tell what SQLite opened after a given moment),
// and whether it is a companion the process could not give the database
// file's group.
struct Descriptor {
    FileKey key;
    std::uint64_t opened;
    bool access_given;  // a companion's, whose access the engine gave
};
using Descriptors = std::map<int, Descriptor>;
// The descriptors the engine keeps open, by their file.
using Kept = std::multimap<FileKey, int>;
// The files of which a descriptor of the engine's is being closed right
// now, outside the lock: a SQLite open of such a file waits until the close
// is done, so that the close cannot drop a lock the new connection takes. A
// fixed room, so that no close needs an allocation: where it is full, a
// close waits for room with the lock given up, never closes under it.
struct Closing {
    static constexpr std::size_t kRoom = 16;
    std::array<FileKey, kRoom> files{};
    std::array<bool, kRoom> used{};

    bool contains(const FileKey& file) const {
        for (std::size_t i = 0; i < kRoom; ++i) {
            if (used[i] && files[i] == file) return true;
        }
        return false;
    }
    // A slot for `file`, or kRoom where none is free.
    std::size_t take(const FileKey& file) {
        for (std::size_t i = 0; i < kRoom; ++i) {
            if (!used[i]) {
                used[i] = true;
                files[i] = file;
                return i;
            }
        }
        return kRoom;
    }
};

std::mutex g_files_mutex;
core::NeverDestroyed<Descriptors> g_descriptors;
core::NeverDestroyed<Kept> g_kept;
Closing g_closing;
// The opens SQLite made so far, and the last of them whose file could not
// be told (it may be any file).
std::uint64_t g_opens = 0;
std::uint64_t g_unknown_open = 0;
[[maybe_unused]] const bool g_files_mutex_held = (core::hold_innermost_across_fork(g_files_mutex), true);

// A child made by fork() inherits the unix VFS's record of each file the
// parent had open (one an inode, with the file's locks and unused
// descriptors, under a mutex of its own), each mutex as a thread of the
// parent held it. Nobody in the child ever lets it go, so the child
// remembers those files.
//
// The files SQLite had open, under any name, in the processes this one was
// forked from, at each fork: sorted, under g_files_mutex, and set only in a
// child, so that a process never forked passes over them without the lock.
core::NeverDestroyed<std::vector<FileKey>> g_inherited;
std::atomic<bool> g_any_inherited{false};
// Where a child could not remember them (no memory for the list), every
// file is taken to be one of them: a refused open is better than a wait for
// good.
std::atomic<bool> g_inherited_unknown{false};
// SQLite's records of files came along with a fork, named or not.
std::atomic<bool> g_forked_with_records{false};

// In the child, once fork() let go of every lock, and before any other
// thread exists: each file SQLite had open in the parent joins those of the
// processes before it. A file no name reaches any more (a temporary one) is
// left out: its inode may come back as a file of the child's own once every
// descriptor of it is closed, and no open by name can reach it meanwhile. A
// close the parent had under way is no longer under way here. Alone in the
// child, it allocates under the lock: no other thread exists to wait for it.
void remember_inherited() noexcept {
    try {
        std::lock_guard lock(g_files_mutex);
        g_closing.used.fill(false);
        if (!g_descriptors->empty()) g_forked_with_records.store(true, std::memory_order_release);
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

// The VFS is installed at the library's load, before any engine connection
// opens a file, so that every descriptor SQLite holds of one is noted. It is
// installed here, after the tables it notes them in, which are made in this
// file's order.
[[maybe_unused]] const char* const g_installed_at_load = guarded_vfs();

// Whether another descriptor of the process than `fd` and `duplicate` has
// the file `file` open, whoever opened it, kept ones aside (see close_look);
// nothing where the descriptors cannot be listed. Listed outside the lock,
// so that no open of the process waits for the listing, and without an
// allocation of the engine's.
std::optional<bool> another_open_at(int fd, int duplicate, const FileKey& file) {
    const int listed = open_beyond_standard_streams(
        [] { return ::openat(AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (listed < 0) return std::nullopt;
    DIR* listing = ::fdopendir(listed);
    if (listing == nullptr) {
        ::close(listed);
        return std::nullopt;
    }
    const int listing_fd = ::dirfd(listing);
    bool found = false;
    while (const struct dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.') continue;
        const int other = std::atoi(entry->d_name);
        if (other == fd || other == duplicate || other == listing_fd) continue;
        struct stat st {};
        // The entry is a link to the open file: followed, it is that file.
        if (::fstatat(listing_fd, entry->d_name, &st, 0) != 0 || FileKey{st.st_dev, st.st_ino} != file) continue;
        std::lock_guard lock(g_files_mutex);
        if (std::none_of(g_kept->begin(), g_kept->end(), [&](const auto& k) { return k.second == other; })) {
            found = true;
            break;
        }
    }
    ::closedir(listing);
    return found;
}

// Gives the lock up for a moment, so that a close under way can end. Such a
// close is a single close(2) made outside the lock, after which its thread
// takes the lock only to free its slot: it waits on the kernel and on this
// lock alone, never on anything the thread that gives way holds.
void give_way(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    ::sched_yield();
    lock.lock();
}

// Waits, with the lock given up meanwhile, until no close of a descriptor of
// `file` is under way.
void wait_for_closes(std::unique_lock<std::mutex>& lock, const FileKey& file) {
    while (g_closing.contains(file)) give_way(lock);
}

// holds_no_lock for `fd`, of status `st`.
bool holds_no_lock(int fd, const struct stat& st) noexcept {
    if (S_ISDIR(st.st_mode)) return true;
    const int access = ::fcntl(fd, F_GETFL);
    return access >= 0 && (access & O_PATH) != 0;
}

// Which other descriptors count against closing a look's.
enum class Others {
    Any,     // every one of the process, listed
    Sqlite,  // SQLite's alone: the file did not exist when the library was loaded
    None,    // none: the descriptor must go (close_off_standard_stream)
};

// The one decision to close or keep a descriptor of the engine's (see the
// header). A close happens outside the lock: the file is marked as being
// closed, and a SQLite open of it waits until the close is done. Where every
// slot is taken, the decision waits for one with the lock given up, and is
// made again after the wait.
void close_or_keep(int fd, Others others, int duplicate = -1) noexcept {
    struct stat st {};
    // A look at what is no regular file is an O_PATH descriptor (open_judged,
    // judged_open.hpp).
    if (::fstat(fd, &st) != 0 || holds_no_lock(fd, st)) {
        ::close(fd);
        return;
    }
    const FileKey file{st.st_dev, st.st_ino};
    // Made before the lock; where there is no memory for it, a descriptor
    // that must be kept stays open untracked: a descriptor lost is better
    // than a lock dropped.
    Kept::node_type keep;
    try {
        Kept made;
        keep = made.extract(made.emplace(file, fd));
    } catch (...) {
    }
    std::uint64_t since = 0;
    std::optional<bool> listed = false;
    if (others == Others::Any) {
        {
            std::lock_guard lock(g_files_mutex);
            since = g_opens;
        }
        listed = another_open_at(fd, duplicate, file);
    }
    std::unique_lock lock(g_files_mutex);
    std::size_t slot = Closing::kRoom;
    while (slot == Closing::kRoom) {
        // A descriptor SQLite opened since the count was taken counts whether
        // the listing saw it or not, one opened during a wait for room too.
        bool shared = others != Others::None && (listed.value_or(true) || g_unknown_open > since);
        for (auto it = g_descriptors->begin(); others != Others::None && !shared && it != g_descriptors->end(); ++it) {
            shared = it->first != fd && it->second.opened > since && it->second.key == file;
        }
        if (shared) {
            if (keep) g_kept->insert(std::move(keep));
            return;
        }
        slot = g_closing.take(file);
        if (slot == Closing::kRoom) give_way(lock);
    }
    lock.unlock();
    ::close(fd);
    lock.lock();
    g_closing.used[slot] = false;
}

}  // namespace

void close_look(int fd, int duplicate) noexcept { close_or_keep(fd, Others::Any, duplicate); }

void close_new_file(int fd) noexcept { close_or_keep(fd, Others::Sqlite); }

void close_off_standard_stream(int fd) noexcept { close_or_keep(fd, Others::None); }

bool holds_no_lock(int fd) noexcept {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && holds_no_lock(fd, st);
}

int take_kept(const struct stat& st) noexcept {
    Kept::node_type taken;  // let go after the lock
    {
        std::lock_guard lock(g_files_mutex);
        const auto it = g_kept->find(FileKey{st.st_dev, st.st_ino});
        if (it == g_kept->end()) return -1;
        taken = g_kept->extract(it);
    }
    return taken.mapped();
}

void close_kept(const struct stat& st) noexcept {
    // All taken out first: one close_look keeps again is not taken twice.
    int taken[16];
    std::size_t count = 0;
    for (int fd; count < std::size(taken) && (fd = take_kept(st)) >= 0;) taken[count++] = fd;
    for (std::size_t i = 0; i < count; ++i) close_look(taken[i]);
}

void note_open(int fd, bool access_given) {
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    Descriptors made;
    Descriptors::node_type entry;
    if (known) entry = made.extract(made.emplace(fd, Descriptor{{st.st_dev, st.st_ino}, 0, access_given}).first);
    std::unique_lock lock(g_files_mutex);
    ++g_opens;
    if (!known) {
        g_unknown_open = g_opens;
        return;
    }
    entry.mapped().opened = g_opens;
    const FileKey file = entry.mapped().key;
    // A number still listed was closed behind SQLite's back: its entry is
    // the new one's, and the node made here goes after the lock.
    if (const auto listed = g_descriptors->find(fd); listed != g_descriptors->end()) {
        std::swap(listed->second, entry.mapped());
    } else {
        g_descriptors->insert(std::move(entry));
    }
    wait_for_closes(lock, file);
    lock.unlock();
}

void note_close(int fd) noexcept {
    Descriptors::node_type gone;  // let go after the lock
    Kept kept;                    // the kept descriptors of the same file
    {
        std::lock_guard lock(g_files_mutex);
        gone = g_descriptors->extract(fd);
        if (!gone) return;
        const auto [first, last] = g_kept->equal_range(gone.mapped().key);
        for (auto it = first; it != last;) kept.insert(g_kept->extract(it++));
    }
    for (const auto& [file, descriptor] : kept) ::close(descriptor);
}

bool access_given(int fd) {
    std::lock_guard lock(g_files_mutex);
    const auto it = g_descriptors->find(fd);
    return it != g_descriptors->end() && it->second.access_given;
}

bool inherited(const struct stat& st) {
    if (!g_any_inherited.load(std::memory_order_acquire)) return false;
    if (g_inherited_unknown.load(std::memory_order_acquire)) return true;
    std::lock_guard lock(g_files_mutex);
    return std::binary_search(g_inherited->begin(), g_inherited->end(), FileKey{st.st_dev, st.st_ino});
}

bool forked_with_sqlite_files() {
    return g_forked_with_records.load(std::memory_order_acquire) ||
           g_inherited_unknown.load(std::memory_order_acquire);
}

}  // namespace velmora::db
