// The keep command's work beside a name (keep_names.hpp): a private
// directory for the file of its own it makes there and for what it moves out
// of that name's way, proven the command's by a claim beside it
// (held_files.hpp), made before it and removed after it; and the finishing or
// removal of a killed run's work, whoever of those it acts for ran it
// (acts_for). A later run removes only the work of a run whose claim nobody
// holds, and only what such a run puts there. Not what is made in it, nor
// when (keep_names.cpp, keep_renames.hpp).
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
#include "db/files/held_files.hpp"

struct stat;

namespace velmora::db {

// The work beside one name, removed again with what is in it unless the
// file made there was taken away.
class WorkDirectory {
public:
    // The name of the file of its own in it.
    static constexpr const char* kMade = "db";
    // The name of the database file the name had, linked in it from the
    // name kept where the run takes that name back, so that one exchange of
    // the two gives the name back its file.
    static constexpr const char* kWas = "was";

    // A killed run's work that stays, since what it moved out of a name's
    // way cannot go back, or since it cannot be looked at: `text` says which
    // file it keeps, and why.
    struct Unfinished {
        // The database file that run worked on, as its claim records it.
        dev_t dev;
        ino_t ino;
        std::string text;
        // Work in a directory that cannot be listed may be any file's.
        bool of_any_file = false;
        // Whether the command stops for it; where not, the file of its own
        // made there holds every row of what cannot go back, and `text` is
        // the report's line that says so. Its claim, `claim` in the
        // directory `parent`, of the user `owner`, goes once the run has
        // ended well (let_be), its directory staying as that user's.
        bool stops = true;
        int parent = -1;
        std::string claim = {};
        uid_t owner = 0;

        bool of(const struct stat& file) const;
    };

    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;
    WorkDirectory(WorkDirectory&& other) noexcept
        : parent_(std::exchange(other.parent_, -1)), claim_(std::move(other.claim_)),
          claim_fd_(std::exchange(other.claim_fd_, -1)), fd_(std::move(other.fd_)) {}
    WorkDirectory& operator=(WorkDirectory&& other) noexcept;
    ~WorkDirectory() { remove(); }

    // A new one in the directory `parent`, beside `entry`, the name of the
    // database file open at `file`, whose state its claim records for
    // earlier versions of the command, taken while the command's locks keep
    // every writer off that file, before anything moves; and `in_the_file`,
    // where given, the name's log that the file holds every frame of, which
    // is to move out of its way. Or the errno.
    static std::expected<WorkDirectory, int> make(int parent, const std::string& entry, int file,
                                                  const std::optional<NameIn>& in_the_file);

    // Finishes or removes the work of every killed run in the directory
    // `parent` (shown as `shown`), whose claim nobody holds, beside whichever
    // name: what it moved out of the way of a file of its own goes back
    // where the name still has the file it had, by put_back
    // (keep_put_back.hpp), but a log with content, and the rest goes; a log
    // its claim records as one the file held every frame of goes too, since
    // it holds no row the file lacked.
    // Returns the work that stays because what it moved cannot go back (kept
    // by the file of its own made there, or, where none is whole, stopping
    // the command), or because `parent` or a work directory in it cannot be
    // listed: a listing cut short, taken as whole, would leave a log such a
    // run moved out of a name's way missing beside that name for good.
    static std::vector<Unfinished> finish_abandoned(int parent, const std::string& shown);

    // Whether a live run of the command works in the directory `parent`
    // beside `entry`, or on the database file `file` beside any name there:
    // it holds its claim. Only a claim private to the file's owner or to
    // root counts, since only they may open it, and so lock it.
    static bool at_work(int parent, const std::string& entry, const struct stat& file);

    // Lets the work `kept` (one that does not stop the command) be: its
    // claim goes, unless a run holds it again, and its directory stays as
    // what it holds, which no later run finishes.
    static void let_be(const Unfinished& kept);

    // What a command's refusal says where the work a killed run may have left
    // in `directory` (as shown) cannot be listed, with the errno `err`.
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

    // Leaves it as it is for the next run to finish, as a killed run would:
    // its claim is let go, and nothing is removed.
    void leave() noexcept;

private:
    WorkDirectory(int parent, std::string claim, int claim_fd)
        : parent_(parent), claim_(std::move(claim)), claim_fd_(claim_fd) {}

    int parent_;
    std::string claim_;
    int claim_fd_;
    core::OwnedFd fd_;
};

}  // namespace velmora::db
