// Ids a user namespace does not map; see unmapped_ids.hpp.
#include "db/files/unmapped_ids.hpp"

#include <atomic>
#include <charconv>
#include <optional>
#include <string>

#include "db/files/proc_files.hpp"

namespace velmora::db {

namespace {

// The next unsigned number in `text` from `at` on, past the blanks and line
// ends before it; nothing where none follows.
std::optional<std::uint64_t> next_number(std::string_view text, std::size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n')) ++at;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (error != std::errc()) return std::nullopt;
    at = static_cast<std::size_t>(end - text.data());
    return value;
}

// The overflow id, read from `path` into `cached` at the first call; -1
// where it cannot be read. Two threads that find it unread (-2) both read
// it, and read the same: an atomic, not a lock, which a fork at any instant
// could find taken.
std::int64_t overflow_id(std::atomic<std::int64_t>& cached, const char* path) {
    std::int64_t id = cached.load(std::memory_order_relaxed);
    if (id != -2) return id;
    id = -1;
    if (const std::optional<std::string> overflow = proc_file(path)) {
        std::size_t at = 0;
        if (const std::optional<std::uint64_t> read = next_number(*overflow, at)) id = static_cast<std::int64_t>(*read);
    }
    cached.store(id, std::memory_order_relaxed);
    return id;
}

std::atomic<std::int64_t> g_overflow_uid{-2};
std::atomic<std::int64_t> g_overflow_gid{-2};

bool unmapped(std::uint32_t id, std::int64_t overflow, const char* map_path) {
    if (overflow != id) return false;
    const std::optional<std::string> map = proc_file(map_path);
    return map && !maps_id(*map, id);
}

}  // namespace

bool maps_id(std::string_view map, std::uint32_t id) {
    std::size_t at = 0;
    for (;;) {
        const std::optional<std::uint64_t> inside = next_number(map, at);
        const std::optional<std::uint64_t> outside = next_number(map, at);
        const std::optional<std::uint64_t> count = next_number(map, at);
        if (!inside || !outside || !count) return false;
        // A count reaches up to 2^32 - 1 past an inside id of up to as much:
        // the sum stays within 64 bits.
        if (*inside <= id && id < *inside + *count) return true;
    }
}

bool unmapped_user(uid_t uid) {
    return unmapped(uid, overflow_id(g_overflow_uid, "/proc/sys/kernel/overflowuid"), "/proc/self/uid_map");
}

bool unmapped_group(gid_t gid) {
    return unmapped(gid, overflow_id(g_overflow_gid, "/proc/sys/kernel/overflowgid"), "/proc/self/gid_map");
}

}  // namespace velmora::db
