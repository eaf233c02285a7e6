// The keep command's work beside a name (keep_names.hpp): a private
// directory for the file of its own it makes there and for what it moves out
// of that name's way, proven the command's by a claim beside it
// (held_files.hpp), made before it and removed after it; and the finishing or
// removal of a killed run's work. A later run removes only the work of a run
// whose claim nobody holds, and only what such a run puts there. Not what is
// made in it, nor when (keep_names.cpp).
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/owned_fd.hpp"
#include "db/files/held_directory.hpp"

struct stat;

namespace velmora::db {

// The work beside one name, removed again with what is in it unless the
// file made there was taken away.
class WorkDirectory {
public:
    // The name of the file of its own in it.
    static constexpr const char* kMade = "db";

    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;
    WorkDirectory(WorkDirectory&& other) noexcept
        : parent_(std::exchange(other.parent_, -1)), claim_(std::move(other.claim_)),
          claim_fd_(std::exchange(other.claim_fd_, -1)), fd_(std::move(other.fd_)) {}
    WorkDirectory& operator=(WorkDirectory&& other) noexcept;
    ~WorkDirectory() { remove(); }

    // A new one in the directory `parent`, beside `entry`, the name of the
    // file `file`; or the errno.
    static std::expected<WorkDirectory, int> make(int parent, const std::string& entry, const struct stat& file);

    // Finishes or removes the work of every killed run in the directory
    // `parent`, whose claim nobody holds, beside whichever name: what it
    // moved out of the way of a file of its own goes back where that file
    // never took the name, and the rest goes. 0; or, where `parent` or a
    // work directory in it cannot be listed, the errno: the work it could
    // not look at stays, and a log such a run moved out of a name's way may
    // be missing beside that name.
    static int remove_abandoned(int parent);

    // What a command's refusal says where remove_abandoned could not list
    // what lies in `directory` (as shown), with the errno `err`.
    static std::string unlisted_text(const std::string& directory, int err);

    // What the companion of suffix `suffix` ("-wal") of the name is called
    // in it, moved out of that name's way.
    static std::string aside(std::string_view suffix);

    int fd() const noexcept { return fd_.get(); }
    std::string directory() const;

    // The file made in it, as SQLite opens it through the directory held by
    // this descriptor, never by its path (where another user owns the
    // directory above, that user may rename this one): `shown` is where it
    // lies, for the texts.
    std::optional<HeldDatabase> held(const std::string& shown) const;

    // Everything in it, the directory itself, then its claim.
    void remove() noexcept;

private:
    WorkDirectory(int parent, std::string claim, int claim_fd)
        : parent_(parent), claim_(std::move(claim)), claim_fd_(claim_fd) {}

    // The work directory of the unclaimed claim `claim` among the entries
    // `listed` of `parent`, its descriptor `claim_fd` locked whole: finished
    // or removed, true where it is gone. Where it holds what no run puts
    // there, or what it moved out of a name's way could not go back, it
    // stays, its claim with it; so it does where it cannot be listed, whose
    // errno is then given.
    static std::expected<bool, int> finish_abandoned(int parent, const std::vector<std::string>& listed,
                                                     const std::string& claim, int claim_fd);

    int parent_;
    std::string claim_;
    int claim_fd_;
    core::OwnedFd fd_;
};

}  // namespace velmora::db
