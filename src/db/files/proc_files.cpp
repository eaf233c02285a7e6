// Reading a small text file of /proc whole; see proc_files.hpp.
#include "db/files/proc_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/owned_fd.hpp"
#include "db/files/standard_streams.hpp"

namespace velmora::db {

std::optional<std::string> proc_file(const char* path, int dir) {
    // A file of /proc carries no lock: its guard closes it, whatever the
    // text's growth throws.
    const core::OwnedFd fd(open_beyond_standard_streams([&] { return ::openat(dir, path, O_RDONLY | O_CLOEXEC); }));
    if (!fd) return std::nullopt;
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
    if (n < 0) return std::nullopt;
    return text;
}

}  // namespace velmora::db
