// The database files the engine's connections have open, and the reads
// through their descriptors; see engine_connections.hpp.
#include "db/files/engine_connections.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string_view>
#include <utility>

#include "core/process/fork_guard.hpp"
#include "core/process/never_destroyed.hpp"
#include "db/files/sqlite_format.hpp"

namespace velmora::db {

namespace {

std::mutex g_databases_mutex;
// Made at the library's load, in no set order with the VFS's installation
// (process_descriptors.cpp): the VFS reaches the table only for an engine
// connection's file, a name of a held directory, and no connection of the
// engine opens before the library is loaded.
core::NeverDestroyed<Databases> g_databases;
[[maybe_unused]] const bool g_databases_mutex_held = (core::hold_innermost_across_fork(g_databases_mutex), true);

// The one lookup of an engine connection's entry: the first that `match`
// takes. The caller holds g_databases_mutex.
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

// The database file as a journal's proofs ask for it: the page size its
// header gives (0 where it holds none yet), its size in pages, and whether
// commits cut it (auto-vacuum: the header names its largest root page).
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

Databases::node_type new_database_entry(const char* name) {
    Databases made;
    return made.extract(made.emplace(name, DatabaseOpen{}));
}

Databases::iterator add_database_open(Databases::node_type entry) noexcept {
    std::lock_guard lock(g_databases_mutex);
    return g_databases->insert(std::move(entry));
}

void remove_database_open(Databases::iterator at) noexcept {
    Databases::node_type gone;  // let go after the lock
    std::lock_guard lock(g_databases_mutex);
    gone = g_databases->extract(at);
}

int database_fd_of(const char* name) {
    std::lock_guard lock(g_databases_mutex);
    const DatabaseOpen* open = find_database_open(
        [&](std::string_view, const DatabaseOpen& o) { return o.journal == name || o.wal == name; });
    return open != nullptr ? open->fd : -1;
}

bool open_through_another_directory(const struct stat& st, std::string_view name) {
    const std::string_view directory = name.substr(0, name.rfind('/'));
    const FileKey key{st.st_dev, st.st_ino};
    std::lock_guard lock(g_databases_mutex);
    return find_database_open([&](std::string_view other, const DatabaseOpen& open) {
               return open.key == key && other.substr(0, other.rfind('/')) != directory;
           }) != nullptr;
}

std::optional<CompanionsDatabase> database_status(int fd) {
    if (fd < 0) return std::nullopt;
    CompanionsDatabase db{};
    FileKey key;
    {
        std::lock_guard lock(g_databases_mutex);
        const DatabaseOpen* open = database_open_at(fd);
        if (open == nullptr) return std::nullopt;
        key = open->key;
        db.read_only = open->read_only;
        db.reader = open->reader;
    }
    if (::fstat(fd, &db.st) != 0 || FileKey{db.st.st_dev, db.st.st_ino} != key) return std::nullopt;
    db.shape = shape_of(fd, db.st);
    return db;
}

bool OpenDatabasePages::read(std::uint32_t number, std::uint32_t size, unsigned char* out) const {
    {
        std::lock_guard lock(g_databases_mutex);
        const DatabaseOpen* open = database_open_at(fd_);
        if (open == nullptr || open->key != key_) return false;
    }
    const off_t at = static_cast<off_t>(number - 1) * size;
    return ::pread(fd_, out, size, at) == static_cast<ssize_t>(size);
}

}  // namespace velmora::db
