// A file descriptor owned by one object, closed when it goes: the guard a
// descriptor is given to before anything that can throw. Not what any
// descriptor is for, nor the looks that may keep one open (held_files.hpp).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace velmora::core {

class OwnedFd {
public:
    OwnedFd() noexcept = default;
    // Adopts `fd` (-1: none).
    explicit OwnedFd(int fd) noexcept : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }

    // Closes the descriptor held, if any, and adopts `fd`.
    void reset(int fd = -1) noexcept {
        const int old = std::exchange(fd_, fd);
        if (old >= 0) ::close(old);
    }

    // Closes now, and reports the close's own failure: 0, or its errno (a
    // delayed write error shows up here).
    int close() noexcept {
        const int old = release();
        if (old < 0) return 0;
        return ::close(old) == 0 ? 0 : errno;
    }

private:
    int fd_ = -1;
};

}  // namespace velmora::core
