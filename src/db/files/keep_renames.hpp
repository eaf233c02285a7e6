// The keep command's renames (keep_names.hpp): each name but the kept one
// given the file of its own made for it, each step of which can be taken back
// in one step while the command holds its locks, and the look for a program
// that opened a name before its rename, which taking them back lets go on with
// what it opened. Not the file of its own (keep_made.hpp), nor what a killed
// run leaves (keep_work.hpp).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/owned_fd.hpp"
#include "db/files/file_access.hpp"
#include "db/files/held_files.hpp"
#include "db/files/keep_made.hpp"
#include "db/files/keep_name.hpp"

namespace velmora::db {

// The names given a file of its own so far. A name's steps: what beside it
// nothing will need and the name does not read moves into its work directory
// (or, where others may make names beside it, is swapped for an empty file),
// since a log left there would be played over a file it was not written
// against; the file of its own takes the name; then the name's own log it
// was made from, whose every frame that file holds, follows, so that at no
// step does the name read the file without it. Taken back, newest first,
// that log goes back first, then the name has the database file again
// (linked into that directory, through the mount that name lies on, then
// exchanged with the name in one step) and what lay beside it as it was;
// but a name whose file of its own a program has opened meanwhile keeps it.
// The database file gets no name beyond those it had until a name is taken
// back, so that a run killed meanwhile leaves it no name an open would
// count. Killed at any step, the run leaves work the next run finishes
// (keep_work.hpp).
class GivenNames {
public:
    // For the database file `file`, of access `access`.
    GivenNames(const struct stat& file, const FileAccess& access) : file_(file), access_(access) {}
    // Takes back whatever was not kept, on every way out.
    ~GivenNames() { take_back(); }
    GivenNames(const GivenNames&) = delete;
    GivenNames& operator=(const GivenNames&) = delete;

    // Clears the way of `name` for its file of its own `made`: what beside
    // it nothing will need and the name does not read goes aside (`shared`:
    // somebody who may not write the database may make names beside it, so
    // it is swapped), while the name is still the database file's. The
    // failure's text, the steps taken so far kept for take_back; nothing
    // where it is done.
    std::optional<std::string> clear_way(const KeepName& name, Made made, bool shared);
    // The file of its own of the name whose way was cleared last takes the
    // name, in one step, and the log it was made from follows. The failure's
    // text, or nothing.
    std::optional<std::string> take_name();

    // What taking back came to: whole, and what it did in words ("<snap>
    // names the database file again, with <snap>-wal back beside it"; empty
    // where only files made were removed); or not, and then which name it
    // could not give back what it had, whose work stays for the next run.
    // `kept`: the names it kept, whose files of their own a program opened,
    // and `report`, the report's lines of those names.
    struct TakenBack {
        bool whole = true;
        std::string text;
        std::vector<std::string> kept;
        std::string report;
    };
    // Takes back every step, newest first, but a name whose file of its own
    // a program has opened: that name keeps it, and what beside it was
    // moved aside goes, as keep() has it.
    TakenBack take_back();

    // Keeps every step: what lay beside each name goes (emptied, keeping its
    // name, where nothing could be swapped), and so does what the work
    // directories hold. The report's lines, one a name.
    std::string keep();

private:
    struct Given {
        const KeepName* name;
        Made made;
        bool shared;
        // The database file, opened (O_PATH, which no lease counts) through
        // the name's own directory before its rename: a link made from it
        // lies on the mount the name does.
        core::OwnedFd file;
        // The suffixes moved or swapped aside before the rename; none where
        // nothing could be swapped.
        std::optional<std::vector<std::string_view>> moved;
        // The name's own log, moved or swapped aside after it.
        std::vector<std::string_view> moved_after = {};
        bool renamed = false;
    };

    // Gives the name of `one` the database file again, its file of its own
    // going into its work directory: false, errno set, where it could not.
    bool given_back(const Given& one) const;
    // Keeps the step of `one`: the report's line of its name.
    static std::string kept_line(Given& one);

    struct stat file_;
    const FileAccess& access_;
    std::vector<Given> given_;
};

// A process that has the database file open through a name since given a
// file of its own, and the paths it opened it by, as the kernel shows them.
struct Stranded {
    pid_t pid;
    std::vector<std::string> through;
};

// The processes that may write the database file `file`, of access `access`,
// and have it open through a name since given a file of its own: letting go
// of the locks, each would write what it commits into that file through the
// log beside the name it opened, which now belongs to the name's own file.
// None where who has the file open, or through which name, cannot be seen.
std::optional<std::vector<Stranded>> stranded_openers(const struct stat& file, const FileAccess& access);

// The refusal that says `why`, once every step was taken back as `taken`
// says: what that did, `so_that` after it, that nothing was changed, and
// `then`; where names were kept, which, and that nothing else was changed;
// where it could not be taken back whole, what stays.
std::string taken_back_refusal(const std::string& why, const GivenNames::TakenBack& taken, std::string_view so_that = {},
                               std::string_view then = {});

// The refusal where `stranded` were found (none: they could not be seen) and
// the renames were taken back as `taken` says.
std::string stranded_refusal(const std::optional<std::vector<Stranded>>& stranded, const GivenNames::TakenBack& taken);

}  // namespace velmora::db
