// What the engine's commands over a database's files share; see
// command_support.hpp.
#include "db/files/command_support.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/owned_fd.hpp"
#include "core/uuid.hpp"

#include "db/files/database_refusals.hpp"
#include "db/files/judged_open.hpp"
#include "db/files/judged_path.hpp"
#include "db/files/paths.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

namespace {

// How many hexadecimal digits drawn_beside adds ("%016llx").
constexpr std::size_t kDrawnDigits = 16;

}  // namespace

std::unexpected<core::CommerceError> command_refused(std::string text) {
    return std::unexpected(unusable_file_error(std::move(text)));
}

core::Result<HeldDatabase> judged_argument(const std::string& path, EntryFor entry_for) {
    // System calls read a path only up to its first NUL, so they would act on a shorter path than
    // the one given.
    if (path.find('\0') != std::string::npos) return command_refused("embedded null byte");
    const std::optional<std::string> whole = absolute(path);
    if (!whole) return std::unexpected(cannot_open_error(path, std::strerror(errno)));
    auto held = judge_path(*whole, entry_for);
    if (!held) return std::unexpected(cannot_open_error(path, held.error()));
    return std::move(*held);
}

std::string beside_prefix(std::string_view entry, std::string_view tag) {
    // The dot, 200 bytes and 16 digits come to 217, which leaves the tag 38 of the usual 255
    // bytes.
    return "." + std::string(entry.substr(0, 200)) + std::string(tag);
}

std::string drawn_beside(std::string_view entry, std::string_view tag) {
    std::uint64_t drawn = 0;
    core::fill_os_random(&drawn, sizeof drawn);
    char part[kDrawnDigits + 1];
    // Zero padding keeps the width at 16 even for a small number; drawn_beside_any counts back
    // from the end by that width.
    std::snprintf(part, sizeof part, "%016llx", static_cast<unsigned long long>(drawn));
    return beside_prefix(entry, tag) + part;
}

bool drawn_beside_any(std::string_view name, std::string_view tag) {
    // The length is checked first so that the subtractions below cannot wrap. With the tag "-x",
    // ".a-x" and 16 digits make 20 bytes: the digits start at 4, the tag at 2.
    if (name.size() < 1 + tag.size() + kDrawnDigits || !name.starts_with('.')) return false;
    const std::string_view digits = name.substr(name.size() - kDrawnDigits);
    return name.substr(name.size() - kDrawnDigits - tag.size(), tag.size()) == tag && all_hex_digits(digits);
}

int write_all(int fd, const void* data, std::size_t size, off_t at) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t done = 0; done < size;) {
        // A short write goes on where it stopped: if 4 of 10 bytes at offset 100 are written, the
        // next call writes 6 at 104.
        const ssize_t n = ::pwrite(fd, bytes + done, size - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so EIO stands for it; going on could loop forever.
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

void sync_directory(int dir) {
    // fsync fails on an O_PATH descriptor, so the directory is opened anew for reading.
    const core::OwnedFd fd(open_directory_to_read(dir));
    if (fd) ::fsync(fd.get());
}

std::string integrity_of(Connection& conn) {
    auto lines = conn.query_map("PRAGMA integrity_check", {},
                                [](const Statement& st) -> SqlResult<std::string> { return std::string(st.column_text(0)); });
    // A failure to run comes back as text like a fault found, so a caller need only compare with
    // "ok".
    if (!lines) return lines.error().text();
    if (lines->empty()) return "no result";
    // One line of a text: SQLite parts the database's name from its first fault by a new line.
    std::string first = lines->front();
    std::replace(first.begin(), first.end(), '\n', ' ');
    return first;
}

}  // namespace velmora::db
