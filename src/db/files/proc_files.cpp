// Reading a small text file of /proc whole; see proc_files.hpp.
#include "db/files/proc_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "core/owned_fd.hpp"
#include "db/files/standard_streams.hpp"

namespace velmora::db {

namespace {

// What one read gives at most: the kernel's own buffer of the file, a page
// (larger only for a single line that does not fit one).
constexpr std::size_t kPage = 4096;

}  // namespace

bool proc_file_into(std::string& text, const char* path, int dir) {
    // A file of /proc carries no lock: its guard closes it, whatever the
    // text's growth throws.
    const core::OwnedFd fd(open_beyond_standard_streams([&] { return ::openat(dir, path, O_RDONLY | O_CLOEXEC); }));
    if (!fd) return false;
    // The room the last read into `text` needed: kept, it keeps an
    // allocation out from between two reads of a list read again.
    text.resize(std::max(text.capacity(), kPage));
    std::size_t have = 0;
    for (;;) {
        if (text.size() - have < kPage) text.resize(2 * text.size());
        const ssize_t n = ::read(fd.get(), text.data() + have, text.size() - have);
        if (n > 0) {
            have += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return false;
        }
    }
    text.resize(have);
    return true;
}

std::optional<std::string> proc_file(const char* path, int dir) {
    std::string text;
    if (!proc_file_into(text, path, dir)) return std::nullopt;
    return text;
}

}  // namespace velmora::db
