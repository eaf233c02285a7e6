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

WritersByLease writers_by_lease(const NameIn& file) {
    // Opened without waiting: a lease another process holds (a keep that
    // runs) answers at once.
    const LookFd fd(open_judged(file.dir, file.name.c_str(), O_RDONLY));
    if (!fd) return errno == EWOULDBLOCK ? WritersByLease::Some : WritersByLease::Untold;
    if (::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
        return WritersByLease::None;
    }
    switch (errno) {
        case EAGAIN: return WritersByLease::Some;
        case EACCES: return WritersByLease::Untold;
        default: return WritersByLease::NoLeases;
    }
}

}  // namespace velmora::db
