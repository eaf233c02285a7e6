// The descriptors and database files the process keeps track of; see
// process_descriptors.hpp.
#include "db/files/process_descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/process/fork_guard.hpp"
#include "core/process/never_destroyed.hpp"
#include "db/files/guarded_open.hpp"
#include "db/files/sqlite_format.hpp"

namespace velmora::db {

namespace {

// A descriptor SQLite opened: the file's identity, the count of SQLite's
// opens it was noted as (which tells a close what SQLite opened while it
// listed the process's descriptors), and whether it is a companion the
// process could not give the database file's group.
struct Descriptor {
    FileKey key;
    std::uint64_t opened;
    bool no_group;
};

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

// The VFS is installed at the library's load, before any connection of the
// engine opens a file, so that every descriptor SQLite holds of one is noted;
// here, after the tables it notes them in, which are made in this file's
// order.
[[maybe_unused]] const char* const g_installed_at_load = guarded_vfs();

// The one lookup of an engine connection's entry: the first that `match`
// takes. Under g_files_mutex, which the caller holds.
template <class Match>
const DatabaseOpen* find_database_open(Match&& match) {
    for (const auto& [name, open] : *g_databases) {
        if (match(std::string_view(name), open)) return &open;
    }
    return nullptr;
}

const DatabaseOpen* database_open_at(int fd) {
    return find_database_open([&](std::string_view, const DatabaseOpen& open) { return open.fd == fd; });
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

}  // namespace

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

void note_close(int fd) noexcept {
    Descriptors::node_type gone;  // let go after the lock
    std::lock_guard lock(g_files_mutex);
    gone = g_descriptors->extract(fd);
}

bool no_group_access(int fd) {
    std::lock_guard lock(g_files_mutex);
    const auto it = g_descriptors->find(fd);
    return it != g_descriptors->end() && it->second.no_group;
}

bool inherited(const struct stat& st) {
    if (!g_any_inherited.load(std::memory_order_acquire)) return false;
    if (g_inherited_unknown.load(std::memory_order_acquire)) return true;
    std::lock_guard lock(g_files_mutex);
    return std::binary_search(g_inherited->begin(), g_inherited->end(), FileKey{st.st_dev, st.st_ino});
}

Databases::node_type new_database_entry(const char* name) {
    Databases made;
    return made.extract(made.emplace(name, DatabaseOpen{}));
}

Databases::iterator add_database_open(Databases::node_type entry) noexcept {
    std::lock_guard lock(g_files_mutex);
    return g_databases->insert(std::move(entry));
}

void remove_database_open(Databases::iterator at) noexcept {
    Databases::node_type gone;  // let go after the lock
    std::lock_guard lock(g_files_mutex);
    gone = g_databases->extract(at);
}

int database_fd_of(const char* name) {
    std::lock_guard lock(g_files_mutex);
    const DatabaseOpen* open = find_database_open(
        [&](std::string_view, const DatabaseOpen& o) { return o.journal == name || o.wal == name; });
    return open != nullptr ? open->fd : -1;
}

bool open_through_another_directory(const struct stat& st, std::string_view name) {
    const std::string_view directory = name.substr(0, name.rfind('/'));
    const FileKey key{st.st_dev, st.st_ino};
    std::lock_guard lock(g_files_mutex);
    return find_database_open([&](std::string_view other, const DatabaseOpen& open) {
               return open.key == key && other.substr(0, other.rfind('/')) != directory;
           }) != nullptr;
}

std::optional<CompanionsDatabase> database_status(int fd) {
    if (fd < 0) return std::nullopt;
    std::lock_guard lock(g_files_mutex);
    const DatabaseOpen* open = database_open_at(fd);
    if (open == nullptr) return std::nullopt;
    CompanionsDatabase db{};
    if (::fstat(open->fd, &db.st) != 0) return std::nullopt;
    db.shape = shape_of(open->fd, db.st);
    db.read_only = open->read_only;
    db.reader = open->reader;
    return db;
}

bool OpenDatabasePages::read(std::uint32_t number, std::uint32_t size, unsigned char* out) const {
    std::lock_guard lock(g_files_mutex);
    const DatabaseOpen* open = database_open_at(fd_);
    if (open == nullptr || open->key != key_) return false;
    const off_t at = static_cast<off_t>(number - 1) * size;
    return ::pread(open->fd, out, size, at) == static_cast<ssize_t>(size);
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
