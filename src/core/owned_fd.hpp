// A file descriptor owned by a guard: closed when its owner goes, so that no way out of a
// function (an early return, an exception from an allocation) leaves it open. Not the decision
// whether a descriptor may be closed at all while SQLite holds locks on its file through another
// one (held_files.hpp decides that, and releases its looks itself).
#pragma once

#include <unistd.h>

#include <cerrno>

namespace velmora::core {

class OwnedFd {
public:
    OwnedFd() noexcept = default;
    // Adopts `fd`; a negative one (a failed open's -1) is held as none.
    explicit OwnedFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;

    // The descriptor, or -1.
    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Hands the descriptor over to the caller, who closes it; -1 stays.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes the one held (its failure unreported) and adopts `fd`.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0 && fd_ != fd) ::close(fd_);
        fd_ = fd < 0 ? -1 : fd;
    }

    // Closes it now: 0, or the close's own errno (a delayed write error shows up here; EBADF
    // where none was held). The descriptor is gone either way, as Linux closes it even when
    // the close fails, so it is never closed twice.
    int close() noexcept {
        const int fd = release();
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_ = -1;
};

}  // namespace velmora::core
