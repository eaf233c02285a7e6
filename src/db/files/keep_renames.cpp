// What the keep command moves out of a name's way; see keep_renames.hpp.
#include "db/files/keep_renames.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "core/owned_fd.hpp"
#include "db/files/file_access.hpp"
#include "db/files/judged_open.hpp"
#include "db/files/keep_made.hpp"

namespace velmora::db {

namespace {

// What beside `name` nothing needs once a file of its own is at the name:
// the log it was made from, and what SQLite left.
std::vector<std::string_view> needless_beside(const KeepName& name) {
    std::vector<std::string_view> suffixes = name.here.leftovers;
    if (name.here.log && std::find(suffixes.begin(), suffixes.end(), *name.here.log) == suffixes.end()) {
        suffixes.push_back(*name.here.log);
    }
    return suffixes;
}

}  // namespace

void put_back(const KeepName& name, const WorkDirectory& work, const std::vector<std::string_view>& moved, int how) {
    for (std::string_view back : moved) {
        const std::string from = WorkDirectory::aside(back);
        ::renameat2(work.fd(), from.c_str(), name.db.dir(), name.in(back).name.c_str(), how);
    }
}

std::optional<std::vector<std::string_view>> move_aside(const KeepName& name, const WorkDirectory& work) {
    std::vector<std::string_view> moved;
    for (std::string_view suffix : needless_beside(name)) {
        const NameIn companion = name.in(suffix);
        const std::string aside = WorkDirectory::aside(suffix);
        if (::renameat2(companion.dir, companion.name.c_str(), work.fd(), aside.c_str(), RENAME_NOREPLACE) == 0) {
            moved.push_back(suffix);
        } else if (errno != ENOENT) {
            const int err = errno;
            put_back(name, work, moved, RENAME_NOREPLACE);
            errno = err;
            return std::nullopt;
        }
    }
    return moved;
}

std::optional<std::vector<std::string_view>> swap_aside(const KeepName& name, const WorkDirectory& work) {
    std::vector<std::string_view> swapped;
    const auto undo = [&] {
        const int err = errno;
        put_back(name, work, swapped, RENAME_EXCHANGE);
        for (std::string_view back : swapped) {
            ::unlinkat(work.fd(), WorkDirectory::aside(back).c_str(), 0);
        }
        errno = err;
        return std::nullopt;
    };
    for (std::string_view suffix : needless_beside(name)) {
        const NameIn companion = name.in(suffix);
        const core::OwnedFd its(open_judged(companion.dir, companion.name.c_str(), O_RDONLY));
        struct stat st {};
        if (!its && errno == ENOENT) continue;
        if (!its || ::fstat(its.get(), &st) != 0) return undo();
        const FileAccess access = read_access(its.get(), st);
        if (access.unproven()) return undo();
        const std::string aside = WorkDirectory::aside(suffix);
        const core::OwnedFd empty(open_judged(work.fd(), aside.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
        if (!empty || make_private(empty.get()) != MadePrivate::Made || give_its_access(empty.get(), access) ||
            ::renameat2(work.fd(), aside.c_str(), companion.dir, companion.name.c_str(), RENAME_EXCHANGE) != 0) {
            if (empty) ::unlinkat(work.fd(), aside.c_str(), 0);
            return undo();
        }
        swapped.push_back(suffix);
    }
    return swapped;
}

std::vector<std::string_view> empty_beside(const KeepName& name) {
    std::vector<std::string_view> emptied;
    for (std::string_view suffix : needless_beside(name)) {
        const NameIn companion = name.in(suffix);
        core::OwnedFd fd(open_judged(companion.dir, companion.name.c_str(), O_WRONLY));
        if (fd && ::ftruncate(fd.get(), 0) == 0) emptied.push_back(suffix);
    }
    return emptied;
}

}  // namespace velmora::db
