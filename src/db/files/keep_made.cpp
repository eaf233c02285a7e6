// The file of its own the keep command makes for a name; see keep_made.hpp.
#include "db/files/keep_made.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/owned_fd.hpp"
#include "db/files/command_signals.hpp"
#include "db/files/command_support.hpp"
#include "db/files/file_openers.hpp"
#include "db/files/guarded_open.hpp"
#include "db/files/judged_open.hpp"
#include "db/files/sqlite_format.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

namespace {

// Every byte of `from` copied to `to`, from the start; false with errno
// (EINTR where SIGINT or SIGTERM came meanwhile, which the command obeys).
bool copy_bytes(int from, int to) {
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0;;) {
        if (SignalsNoted::arrived() != 0) {
            errno = EINTR;
            return false;
        }
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got == 0;
        if (const int err = write_all(to, buffer.data(), static_cast<std::size_t>(got), at); err != 0) {
            errno = err;
            return false;
        }
        at += got;
    }
}

}  // namespace

std::optional<std::string_view> give_its_access(int fd, const FileAccess& access) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "its owner and group";
    if ((st.st_uid != access.owner() || st.st_gid != access.group()) &&
        ::fchown(fd, ::geteuid() == 0 ? access.owner() : static_cast<uid_t>(-1), access.group()) != 0) {
        return "its owner and group";
    }
    if (::fstat(fd, &st) != 0 || !give_access(fd, read_access(fd, st), access.acl(), access.permissions())) {
        return "its mode and ACL";
    }
    return std::nullopt;
}

std::expected<Made, std::string> make_own_file(std::size_t index, const KeepName& name, int file,
                                               const std::optional<NameIn>& log, std::string_view log_suffix,
                                               const FileAccess& access, std::string from) {
    const std::string failed = "the file of its own for " + name.shown() + " could not be made: ";
    const std::optional<std::string_view> in_the_file = name.log_in_the_file();
    auto work = WorkDirectory::make(name.db.dir(), name.db.name, file,
                                    in_the_file ? std::optional(name.in(*in_the_file)) : std::nullopt);
    if (!work) return std::unexpected(failed + std::strerror(work.error()));
    const auto system = [&](std::string_view what) { return failed + std::string(what) + ": " + std::strerror(errno); };
    {
        core::OwnedFd made(open_judged(work->fd(), WorkDirectory::kMade, O_RDWR | O_CREAT, 0600));
        if (!made || make_private(made.get()) != MadePrivate::Made || !copy_bytes(file, made.get()) || ::fsync(made.get()) != 0) {
            return std::unexpected(system("its copy of the database file"));
        }
    }
    if (log) {
        core::OwnedFd from_log(open_judged(log->dir, log->name.c_str(), O_RDONLY));
        const std::string copied = std::string(WorkDirectory::kMade) + std::string(log_suffix);
        core::OwnedFd to(open_judged(work->fd(), copied.c_str(), O_RDWR | O_CREAT, 0600));
        if (!from_log || !to || make_private(to.get()) != MadePrivate::Made || !copy_bytes(from_log.get(), to.get()) ||
            ::fsync(to.get()) != 0) {
            return std::unexpected(system("its copy of the log"));
        }
    }
    // SQLite plays the log into the copy at its first read, and the
    // checkpoint writes every frame of it into the file, so that the file
    // alone holds them once its connection closes and removes its log.
    {
        auto held = work->held(name.db.directory_shown);
        if (!held) return std::unexpected(system("its work directory"));
        std::string verdict;
        {
            auto conn = [&] {
                const ConnectionFor opening(*held);
                return Connection::open(held->sqlite_name(), kOpenReadWrite | kOpenNoMutex, guarded_vfs());
            }();
            if (!conn) return std::unexpected(failed + conn.error().text());
            verdict = integrity_of(*conn);
            if (verdict == "ok") {
                if (auto done = conn->exec("PRAGMA wal_checkpoint(TRUNCATE)"); !done) verdict = done.error().text();
            }
        }
        if (verdict != "ok") {
            return std::unexpected(failed + "SQLite's integrity check of it, made from " + from + ", says: " + verdict);
        }
    }
    for (const std::string& entry : entries_found(work->fd())) {
        if (entry != WorkDirectory::kMade) ::unlinkat(work->fd(), entry.c_str(), 0);
    }
    core::OwnedFd made(open_judged(work->fd(), WorkDirectory::kMade, O_RDWR));
    if (!made) return std::unexpected(system("the file made"));
    if (auto step = give_its_access(made.get(), access)) return std::unexpected(system(*step));
    if (::fsync(made.get()) != 0) return std::unexpected(system("its mode and ACL"));
    Made one{index, std::move(*work), std::move(from), std::nullopt, std::move(made), {}};
    if (log && log->dir == name.db.dir() && log->name == name.db.name + std::string(log_suffix)) one.own_log = log_suffix;
    // Its connection has closed, and this is the one open of it left, as the
    // lease asks; where none can be had, who opened it is looked for in /proc.
    one.lease.take(one.fd.get());
    return one;
}

bool Made::opened(const FileAccess& access) const {
    if (lease.held()) return lease.opened();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return true;
    const std::optional<std::vector<pid_t>> openers = openers_of(st, access);
    return !openers || !openers->empty();
}

}  // namespace velmora::db
