// The directories held for databases and the names SQLite reaches their files
// by; see held_directory.hpp.
#include "db/files/held_directory.hpp"

#include <unistd.h>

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
core::NeverDestroyed<std::unordered_map<std::uint64_t, std::weak_ptr<HeldDirectory>>> g_held;
std::uint64_t g_next_id = 1;
[[maybe_unused]] const bool g_held_mutex_held = (core::hold_innermost_across_fork(g_held_mutex), true);

bool same_link(const std::optional<HeldDirectory::ThroughLink>& a, const std::optional<HeldDirectory::ThroughLink>& b) {
    if (!a || !b) return !a && !b;
    return a->owner == b->owner && a->link == b->link;
}

}  // namespace

std::shared_ptr<HeldDirectory> HeldDirectory::hold(int fd, std::string shown, const struct stat& status,
                                                   std::optional<ThroughLink> through_link) {
    // Each directory looked at is let go only after the lock is: a last
    // reference dropped here would take the lock again to leave the table.
    std::vector<std::shared_ptr<HeldDirectory>> looked;
    std::lock_guard lock(g_held_mutex);
    looked.reserve(g_held->size());
    for (const auto& [id, entry] : *g_held) {
        std::shared_ptr<HeldDirectory> held = entry.lock();
        looked.push_back(held);
        if (held && held->dev_ == status.st_dev && held->ino_ == status.st_ino && held->shown_ == shown &&
            same_link(held->through_link_, through_link)) {
            // A directory this process holds cannot be removed and its inode
            // given to another while held: the same identity is the same one.
            ::close(fd);
            return held;
        }
    }
    const std::uint64_t id = g_next_id++;
    std::shared_ptr<HeldDirectory> held(new HeldDirectory(fd, std::move(shown), status, std::move(through_link), id));
    g_held->emplace(id, held);
    return held;
}

HeldDirectory::HeldDirectory(int fd, std::string shown, const struct stat& status,
                             std::optional<ThroughLink> through_link, std::uint64_t id)
    : fd_(fd),
      shown_(std::move(shown)),
      dev_(status.st_dev),
      ino_(status.st_ino),
      through_link_(std::move(through_link)),
      id_(id),
      prefix_(std::string(kPrefix) + std::to_string(id) + "/") {}

HeldDirectory::~HeldDirectory() {
    {
        std::lock_guard lock(g_held_mutex);
        g_held->erase(id_);
    }
    ::close(fd_);
}

std::string HeldDirectory::shown_name(std::string_view name) const { return in_directory(shown_, std::string(name)); }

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
