// The keep command's work beside a name, proven by its claim; see
// keep_work.hpp.
#include "db/files/keep_work.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expected>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/files/command_support.hpp"
#include "db/files/held_files.hpp"
#include "db/files/paths.hpp"
#include "db/files/process_descriptors.hpp"
#include "db/files/shell_words.hpp"
#include "db/files/sqlite_format.hpp"

namespace velmora::db {

namespace {

// The tag of a claim's name beside the name it works for (beside_prefix),
// and what the work directory's name adds to the claim's.
constexpr std::string_view kWorkTag = ".keep-";
constexpr std::string_view kWorkSuffix = ".d";
// What a companion moved out of a name's way is called in the directory.
constexpr std::string_view kMovedPrefix = "was";
// What a claim holds: this mark, the entry it works for, a NUL, and the
// device and inode of the file that entry had.
constexpr std::string_view kWorkMark = "velmora keep work\n";

std::string work_record(const std::string& entry, const struct stat& file) {
    return std::string(kWorkMark) + entry + '\0' + std::to_string(file.st_dev) + ' ' + std::to_string(file.st_ino);
}

// Whether `name` is a claim's name, beside whichever entry: what
// beside_prefix gives for an entry and the tag, and the 16 hexadecimal
// digits drawn_beside adds.
bool claim_name(std::string_view name) {
    const std::size_t tag = name.size() < 16 + kWorkTag.size() ? std::string_view::npos : name.size() - 16 - kWorkTag.size();
    if (tag == std::string_view::npos || !name.starts_with('.') || name.substr(tag, kWorkTag.size()) != kWorkTag) {
        return false;
    }
    return std::all_of(name.end() - 16, name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The entry of the directory `parent` the claim `claim` (of the record
// `record`) works for: one of `listed`, its entries, whose names' prefix the
// claim's name has, and which is still the file recorded. None where no
// entry is so.
std::optional<std::string> entry_of_claim(int parent, const std::vector<std::string>& listed, std::string_view claim,
                                          std::string_view record) {
    if (!record.starts_with(kWorkMark)) return std::nullopt;
    const std::string_view rest = record.substr(kWorkMark.size());
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    for (const std::string& entry : listed) {
        if (entry != rest.substr(0, end) || !claim.starts_with(beside_prefix(entry, kWorkTag))) continue;
        struct stat file {};
        if (::fstatat(parent, entry.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 || work_record(entry, file) != record) {
            return std::nullopt;
        }
        return entry;
    }
    return std::nullopt;
}

}  // namespace

std::string WorkDirectory::aside(std::string_view suffix) { return std::string(kMovedPrefix) + std::string(suffix); }

std::string WorkDirectory::directory() const { return claim_ + std::string(kWorkSuffix); }

WorkDirectory& WorkDirectory::operator=(WorkDirectory&& other) noexcept {
    if (this != &other) {
        remove();
        parent_ = std::exchange(other.parent_, -1);
        claim_ = std::move(other.claim_);
        claim_fd_ = std::exchange(other.claim_fd_, -1);
        fd_ = std::move(other.fd_);
    }
    return *this;
}

std::expected<WorkDirectory, int> WorkDirectory::make(int parent, const std::string& entry, const struct stat& file) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string claim = drawn_beside(entry, kWorkTag);
        const int claim_fd = create_claimed({parent, claim}, O_RDWR);
        if (claim_fd < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(errno);
        }
        WorkDirectory work(parent, std::move(claim), claim_fd);
        const std::string record = work_record(entry, file);
        if (const int err = write_all(claim_fd, record.data(), record.size()); err != 0) return std::unexpected(err);
        if (::mkdirat(parent, work.directory().c_str(), 0700) != 0) return std::unexpected(errno);
        work.fd_.reset(::openat(parent, work.directory().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!work.fd_) {
            const int err = errno;
            ::unlinkat(parent, work.directory().c_str(), AT_REMOVEDIR);
            return std::unexpected(err);
        }
        return work;
    }
    return std::unexpected(EEXIST);
}

int WorkDirectory::remove_abandoned(int parent) {
    const std::optional<std::vector<std::string>> listed = entries_of(parent);
    if (!listed) return errno;
    int unlisted = 0;
    for (const std::string& name : *listed) {
        if (!claim_name(name)) continue;
        db::remove_abandoned({parent, name}, Companions::None, kWorkMark, [&](int claim) {
            const std::expected<bool, int> gone = finish_abandoned(parent, *listed, name, claim);
            if (!gone) unlisted = gone.error();
            return gone.value_or(false);
        });
    }
    return unlisted;
}

std::string WorkDirectory::unlisted_text(const std::string& directory, int err) {
    return "What lies in " + prose_name(directory) + " cannot be listed (" + std::strerror(err) +
           "), so the work a killed run of this command may have left there cannot be finished" +
           std::string(kNothingChanged) + "; run this again once it can be listed";
}

std::optional<HeldDatabase> WorkDirectory::held(const std::string& shown) const {
    struct stat st {};
    core::OwnedFd again(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 3));
    if (!again || ::fstat(again.get(), &st) != 0) return std::nullopt;
    HeldDatabase db;
    db.directory = HeldDirectory::hold(std::move(again), st);
    db.name = kMade;
    db.directory_shown = in_directory(shown, directory());
    db.shown = in_directory(db.directory_shown, kMade);
    return db;
}

void WorkDirectory::remove() noexcept {
    if (parent_ < 0) return;
    if (fd_) {
        for (const std::string& entry : entries_found(fd_.get())) ::unlinkat(fd_.get(), entry.c_str(), 0);
        ::unlinkat(parent_, directory().c_str(), AT_REMOVEDIR);
    }
    ::unlinkat(parent_, claim_.c_str(), 0);
    close_new_file(claim_fd_);
    parent_ = -1;
}

std::expected<bool, int> WorkDirectory::finish_abandoned(int parent, const std::vector<std::string>& listed,
                                                         const std::string& claim, int claim_fd) {
    const std::string name = claim + std::string(kWorkSuffix);
    const core::OwnedFd dir(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return errno == ENOENT;
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return false;
    // A listing cut short, taken as whole, would have the work removed with
    // a log it moved out of a name's way still in it.
    const std::optional<std::vector<std::string>> listing = entries_of(dir.get());
    if (!listing) return std::unexpected(errno);
    const std::vector<std::string>& entries = *listing;
    bool made = false;
    std::vector<std::string_view> moved;
    for (const std::string& each : entries) {
        struct stat its {};
        // Only this user (or root) makes entries in a private directory
        // of this user's: the files there are judged as its own. Root's
        // run gives them the database's owner.
        if (::fstatat(dir.get(), each.c_str(), &its, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(its.st_mode)) {
            return false;
        }
        const auto suffix = std::find_if(std::begin(kCompanionSuffixes), std::end(kCompanionSuffixes),
                                         [&](std::string_view x) { return each == aside(x); });
        if (suffix != std::end(kCompanionSuffixes)) {
            moved.push_back(*suffix);
        } else if (each == kMade) {
            made = true;
        } else if (!std::any_of(std::begin(kCompanionSuffixes), std::end(kCompanionSuffixes),
                                [&](std::string_view x) { return each == kMade + std::string(x); })) {
            return false;
        }
    }
    // Killed after it moved a name's own log out of the way and before
    // the file of its own took the name: the log goes back beside that
    // very name and file, which it was written against.
    if (made && !moved.empty()) {
        char record[512];
        const ssize_t got = ::pread(claim_fd, record, sizeof record, 0);
        if (got <= 0) return false;
        const auto entry =
            entry_of_claim(parent, listed, claim, std::string_view(record, static_cast<std::size_t>(got)));
        if (!entry) return false;
        for (std::string_view suffix : moved) {
            const std::string from = aside(suffix);
            const std::string to = *entry + std::string(suffix);
            if (::renameat2(dir.get(), from.c_str(), parent, to.c_str(), RENAME_NOREPLACE) == 0) continue;
            if (errno != EEXIST) return false;
            // Where the engine keeps that name's companions for good, the
            // run swaps in an empty file made here: still here and empty,
            // it holds nothing to put back. Swapped, it is put back only
            // while it is still empty, which nothing has written since.
            struct stat aside {};
            if (::fstatat(dir.get(), from.c_str(), &aside, AT_SYMLINK_NOFOLLOW) == 0 && aside.st_size == 0) continue;
            struct stat there {};
            if (::fstatat(parent, to.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(there.st_mode) || there.st_size != 0 ||
                ::renameat2(dir.get(), from.c_str(), parent, to.c_str(), RENAME_EXCHANGE) != 0) {
                return false;
            }
        }
    }
    for (const std::string& each : entries) ::unlinkat(dir.get(), each.c_str(), 0);
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace velmora::db
