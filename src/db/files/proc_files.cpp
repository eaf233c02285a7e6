// Reading a small text file of /proc whole; see proc_files.hpp.
#include "db/files/proc_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <optional>

#include "core/owned_fd.hpp"
#include "db/files/standard_streams.hpp"

namespace velmora::db {

namespace {

// proc_file_into's reading, which stops once it has more than `at_most`
// bytes: false then, with what it read. Nothing where the file cannot be read.
std::optional<bool> read_into(std::string& text, const char* path, int dir, std::size_t at_most) {
    // A file of /proc carries no lock: its guard closes it, whatever the
    // text's growth throws.
    const core::OwnedFd fd(open_beyond_standard_streams([&] { return ::openat(dir, path, O_RDONLY | O_CLOEXEC); }));
    if (!fd) return std::nullopt;
    // The room the last read into `text` needed: kept, it keeps an
    // allocation out from between two reads of a list read again.
    text.resize(std::max(text.capacity(), kProcPage));
    std::size_t have = 0;
    for (;;) {
        if (text.size() - have < kProcPage) text.resize(2 * text.size());
        const ssize_t n = ::read(fd.get(), text.data() + have, text.size() - have);
        if (n > 0) {
            have += static_cast<std::size_t>(n);
            if (have > at_most) break;
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
    text.resize(have);
    return have <= at_most;
}

}  // namespace

bool proc_file_into(std::string& text, const char* path, int dir) {
    return read_into(text, path, dir, std::numeric_limits<std::size_t>::max()).has_value();
}

std::optional<bool> proc_file_if_short(std::string& text, const char* path, std::size_t at_most, int dir) {
    return read_into(text, path, dir, at_most);
}

std::optional<std::string> proc_file(const char* path, int dir) {
    std::string text;
    if (!proc_file_into(text, path, dir)) return std::nullopt;
    return text;
}

}  // namespace velmora::db
