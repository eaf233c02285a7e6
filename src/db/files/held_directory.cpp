// The directories held for databases and the names SQLite reaches their files
// by; see held_directory.hpp.
#include "db/files/held_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <charconv>
#include <map>
#include <mutex>
#include <utility>

#include "core/process/fork_guard.hpp"
#include "core/process/never_destroyed.hpp"
#include "db/files/paths.hpp"

namespace velmora::db {

namespace {

// The start of every SQLite name of a held file, before the directory's
// number (see held_directory.hpp).
constexpr std::string_view kPrefix = "/dev/null/velmora-held/";

// The held directories by number. The system calls the engine supplies to
// SQLite reach the table on any thread, while SQLite may hold its own
// mutexes, so its lock keeps the rule in process_descriptors.hpp. An entry's
// node is made before the lock, and a tree, unlike a hash table, never grows
// buckets at an insert.
std::mutex g_held_mutex;
// Each entry keeps the directory's identity and mount beside the weak
// pointer, so that entries are told apart without a weak_ptr::lock of one
// that is going.
struct Entry {
    std::weak_ptr<HeldDirectory> held;
    dev_t dev;
    ino_t ino;
    std::optional<HeldDirectory::Mount> mount;  // none where it cannot be told: shared with no other
};
using Table = std::map<std::uint64_t, Entry>;
core::NeverDestroyed<Table> g_held;
std::atomic<std::uint64_t> g_next_id{1};
[[maybe_unused]] const bool g_held_mutex_held = (core::hold_innermost_across_fork(g_held_mutex), true);

// The mount `fd` reaches its directory through; nothing where the kernel
// tells neither its id nor its flags.
std::optional<HeldDirectory::Mount> mount_of(int fd) {
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &stx) == 0 && (stx.stx_mask & STATX_MNT_ID) != 0) {
        return HeldDirectory::Mount{true, stx.stx_mnt_id};
    }
    struct statvfs vfs {};
    if (::fstatvfs(fd, &vfs) == 0) return HeldDirectory::Mount{false, (vfs.f_flag & ST_RDONLY) != 0 ? 1u : 0u};
    return std::nullopt;
}

}  // namespace

std::shared_ptr<HeldDirectory> HeldDirectory::hold(core::OwnedFd fd, const struct stat& status) {
    // One directory through one mount shares one held descriptor, and
    // another mount holds its own (see the header). A held directory cannot
    // be removed and its inode reused, so the same identity is the same
    // directory.
    //
    // Across mounts SQLite still keeps one "-shm" per file, by inode, named
    // through the directory of the connection that opened it first. Where
    // that directory is let go before the other mount's last close, the
    // removal reaches nothing and the "-shm" stays, as after a crash: the
    // next connection to open the database alone rebuilds it from the log.
    // Each connection names the log itself, and the last removes it. Either
    // way the file never has two log indexes.
    //
    // Whatever may throw (the name, the table's entry) is made before the
    // lock. Whatever may be freed for the last time (the one made here, when
    // another is shared) goes only after it, since its destructor takes the
    // lock. Under the lock an entry is only looked at, and only one of the
    // same directory and mount is taken; one that is going yields nothing and
    // is not freed here. A number drawn and not used is never given.
    const std::optional<Mount> mount = mount_of(fd.get());
    const std::uint64_t id = g_next_id.fetch_add(1, std::memory_order_relaxed);
    std::string prefix(kPrefix);
    prefix.append(std::to_string(id));
    prefix.push_back('/');
    std::shared_ptr<HeldDirectory> made(new HeldDirectory(std::move(fd), id, std::move(prefix)));
    Table entry;
    entry.emplace(id, Entry{made, status.st_dev, status.st_ino, mount});
    std::lock_guard lock(g_held_mutex);
    if (mount) {
        for (const auto& [other, held] : *g_held) {
            if (held.dev != status.st_dev || held.ino != status.st_ino || held.mount != mount) continue;
            if (std::shared_ptr<HeldDirectory> shared = held.held.lock()) return shared;
        }
    }
    g_held->insert(entry.extract(id));
    return made;
}

HeldDirectory::HeldDirectory(core::OwnedFd fd, std::uint64_t id, std::string prefix) noexcept
    : fd_(std::move(fd)), id_(id), prefix_(std::move(prefix)) {}

HeldDirectory::~HeldDirectory() {
    // The entry's node is freed once the lock is let go.
    Table::node_type gone;
    std::lock_guard lock(g_held_mutex);
    gone = g_held->extract(id_);
}

std::string HeldDirectory::sqlite_name(std::string_view name) const {
    std::string full = prefix_;
    full.append(name);
    return full;
}

std::string HeldDatabase::sqlite_name(std::string_view suffix) const {
    std::string full = directory->sqlite_name(name);
    full.append(suffix);
    return full;
}

std::string HeldDatabase::shown_name(std::string_view file) const {
    return in_directory(directory_shown, std::string(file));
}

std::optional<HeldFile> held_file(std::string_view name) {
    if (!name.starts_with(kPrefix)) return std::nullopt;
    const std::string_view rest = name.substr(kPrefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    const std::string_view file = rest.substr(slash + 1);
    if (file.empty() || file.find('/') != std::string_view::npos) return std::nullopt;
    std::uint64_t id = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + slash, id);
    if (ec != std::errc() || end != rest.data() + slash) return std::nullopt;
    std::shared_ptr<const HeldDirectory> directory;
    {
        std::lock_guard lock(g_held_mutex);
        const auto it = g_held->find(id);
        if (it == g_held->end()) return std::nullopt;
        directory = it->second.held.lock();
    }
    if (!directory) return std::nullopt;
    return HeldFile{std::move(directory), file};
}

}  // namespace velmora::db
