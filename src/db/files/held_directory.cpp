// The directories held for databases and the names SQLite reaches their files
// by; see held_directory.hpp.
#include "db/files/held_directory.hpp"

#include <atomic>
#include <charconv>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/process/fork_guard.hpp"
#include "core/process/never_destroyed.hpp"
#include "db/files/paths.hpp"

namespace velmora::db {

namespace {

// What every held directory's SQLite names begin with, before its number. No
// kernel path begins so (/dev/null is no directory), so a name of a directory
// let go while SQLite still holds it (a log index another pool's connection
// opened first) reaches nothing.
constexpr std::string_view kPrefix = "/dev/null/velmora-held/";

// The held directories by their numbers, which are never given twice: a
// name SQLite keeps for a directory let go never reaches another. Reached by
// the system calls the engine supplies to SQLite, on any thread, while SQLite
// may hold its own mutexes: the lock is taken only to find or change an entry
// and never around anything else, held across fork() after them, and what it
// guards is never destroyed.
std::mutex g_held_mutex;
using Table = std::unordered_map<std::uint64_t, std::weak_ptr<HeldDirectory>>;
core::NeverDestroyed<Table> g_held;
std::atomic<std::uint64_t> g_next_id{1};
[[maybe_unused]] const bool g_held_mutex_held = (core::hold_innermost_across_fork(g_held_mutex), true);

}  // namespace

std::shared_ptr<HeldDirectory> HeldDirectory::hold(core::OwnedFd fd, const struct stat& status) {
    // Every path to one directory shares one held descriptor, and so one
    // number in SQLite's names: SQLite names the log index once a file, by
    // whichever connection opened it first, and removes it by that name at
    // the last close, which must reach it whichever open went first. A
    // directory this process holds cannot be removed and its inode given to
    // another while held: the same identity is the same directory.
    //
    // Whatever may throw (the name, the table's entry) is made before the
    // lock, and whatever may be let go for the last time (a directory looked
    // at, the one made here when another is shared) only after it: its
    // destructor takes the lock to leave the table. A number drawn and not
    // used is never given either.
    const std::uint64_t id = g_next_id.fetch_add(1, std::memory_order_relaxed);
    std::string prefix(kPrefix);
    prefix.append(std::to_string(id));
    prefix.push_back('/');
    std::shared_ptr<HeldDirectory> made(new HeldDirectory(std::move(fd), status, id, std::move(prefix)));
    Table entry;
    entry.emplace(id, made);
    std::vector<std::shared_ptr<HeldDirectory>> looked;
    looked.reserve(8);
    std::lock_guard lock(g_held_mutex);
    for (const auto& [other, held] : *g_held) {
        looked.push_back(held.lock());
        if (looked.back() && looked.back()->dev_ == status.st_dev && looked.back()->ino_ == status.st_ino) {
            return looked.back();
        }
    }
    g_held->insert(entry.extract(id));
    return made;
}

HeldDirectory::HeldDirectory(core::OwnedFd fd, const struct stat& status, std::uint64_t id, std::string prefix) noexcept
    : fd_(std::move(fd)), dev_(status.st_dev), ino_(status.st_ino), id_(id), prefix_(std::move(prefix)) {}

HeldDirectory::~HeldDirectory() {
    std::lock_guard lock(g_held_mutex);
    g_held->erase(id_);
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
        directory = it->second.lock();
    }
    if (!directory) return std::nullopt;
    return HeldFile{std::move(directory), file};
}

}  // namespace velmora::db
