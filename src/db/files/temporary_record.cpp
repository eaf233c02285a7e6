// The record of the temporary databases made in a directory; see
// temporary_record.hpp.
#include "db/files/temporary_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "db/files/fork_guard.hpp"
#include "db/files/held_files.hpp"

namespace velmora::db {

namespace {

// A holder that found the record removed under it (left empty by the one
// before) opens the new one; this many times means something else keeps
// replacing it.
constexpr int kMaxLockAttempts = 100;

// One edit of a record at a time in this process, and none while it forks: a
// child made by fork() during an edit would share the locked open file
// description, and with it the lock, for as long as the child lives, so every
// temporary database of this user there would wait for it.
std::mutex g_edit_mutex;
[[maybe_unused]] const bool g_edit_mutex_held =
    (hold_across_fork(ForkHeldLock::TemporaryRecord, g_edit_mutex), true);

bool lock_whole(int fd, short type, int command) {
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    for (;;) {
        if (::fcntl(fd, command, &whole) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Unlocked before the close: a child made by fork() meanwhile shares the
// open file description, and with it the lock, until it closes its copy.
void release(int fd) {
    lock_whole(fd, F_UNLCK, F_OFD_SETLK);
    ::close(fd);
}

}  // namespace

std::optional<TemporaryRecord> TemporaryRecord::lock(const std::string& path, PollingWait& wait) {
    for (int replaced = 0; replaced < kMaxLockAttempts;) {
        // Held from the open to the end of the edit, never across a pause:
        // the edit itself waits for nothing.
        std::unique_lock edit(g_edit_mutex);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0) return std::nullopt;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !private_file_of_ours(st)) {
            release(fd);
            return std::nullopt;
        }
        if (!lock_whole(fd, F_WRLCK, F_OFD_SETLK)) {
            const int err = errno;
            ::close(fd);
            if (err != EAGAIN && err != EACCES) return std::nullopt;
            edit.unlock();
            if (!wait.pause()) return std::nullopt;
            continue;
        }
        if (same_file(fd, path)) return TemporaryRecord(std::move(edit), path, fd);
        release(fd);
        ++replaced;
    }
    return std::nullopt;
}

TemporaryRecord::TemporaryRecord(TemporaryRecord&& other) noexcept
    : edit_(std::move(other.edit_)), path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

TemporaryRecord::~TemporaryRecord() {
    if (fd_ >= 0) release(fd_);
}

std::vector<std::string> TemporaryRecord::lines() const {
    std::string content;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd_, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < content.size();) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        if (end > start) lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool TemporaryRecord::write(const std::vector<std::string>& lines) {
    // Whoever waits for the lock on the removed file finds it gone once it
    // holds the lock, and opens the new one.
    if (lines.empty()) return same_file(fd_, path_) && ::unlink(path_.c_str()) == 0;
    std::string content;
    for (const std::string& line : lines) {
        content.append(line);
        content.push_back('\n');
    }
    // In place, not renamed over: a holder waiting for the lock has this
    // file open, and a kill meanwhile leaves old lines at worst.
    for (std::size_t at = 0; at < content.size();) {
        const ssize_t put = ::pwrite(fd_, content.data() + at, content.size() - at, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += static_cast<std::size_t>(put);
    }
    return ::ftruncate(fd_, static_cast<off_t>(content.size())) == 0;
}

}  // namespace velmora::db
