// Reading a small text file of /proc whole; see proc_files.hpp.
#include "db/files/proc_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::db {

std::optional<std::string> proc_file(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (n < 0) return std::nullopt;
    return text;
}

}  // namespace velmora::db
