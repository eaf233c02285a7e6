// A lease on a file; see file_lease.hpp.
#include "db/files/file_lease.hpp"

#include <fcntl.h>

#include <cerrno>

#include "db/files/judged_open.hpp"

namespace velmora::db {

FileLease& FileLease::operator=(FileLease&& other) noexcept {
    if (this != &other) {
        let_go();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLease::Taken FileLease::take(int fd) noexcept {
    let_go();
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        fd_ = fd;
        return Taken::Granted;
    }
    return errno == EAGAIN ? Taken::Refused : Taken::Unavailable;
}

bool FileLease::opened() const noexcept {
    // While an open waits, the kernel answers the type the lease is to
    // become (F_RDLCK for a reader's, F_UNLCK for a writer's); once it ended
    // the lease, F_UNLCK.
    return held() && ::fcntl(fd_, F_GETLEASE) != F_WRLCK;
}

void FileLease::let_go() noexcept {
    if (fd_ < 0) return;
    ::fcntl(fd_, F_SETLEASE, F_UNLCK);
    fd_ = -1;
}

LeasesHere leases_here(const NameIn& file) {
    // Opened without waiting: a lease another process holds answers at once.
    const LookFd first(open_judged(file.dir, file.name.c_str(), O_RDONLY));
    if (!first) return errno == EWOULDBLOCK ? LeasesHere::HeldElsewhere : LeasesHere::Untold;
    const LookFd second(open_judged(file.dir, file.name.c_str(), O_RDONLY));
    if (!second) return errno == EWOULDBLOCK ? LeasesHere::HeldElsewhere : LeasesHere::Untold;
    if (::fcntl(second.get(), F_SETLEASE, F_WRLCK) == 0) {
        // Not to be had beside the first descriptor: let go at once.
        ::fcntl(second.get(), F_SETLEASE, F_UNLCK);
        return LeasesHere::Available;
    }
    switch (errno) {
        case EAGAIN: return LeasesHere::Available;
        case EACCES: return LeasesHere::Untold;
        default: return LeasesHere::Unavailable;
    }
}

}  // namespace velmora::db
