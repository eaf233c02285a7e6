// Putting back what the keep command moved out of a name's way; see
// keep_put_back.hpp.
#include "db/files/keep_put_back.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "db/files/keep_work.hpp"
#include "db/files/shell_words.hpp"
#include "db/files/sqlite_format.hpp"

namespace velmora::db {

namespace {

// Whether `name` in the directory open at `dir` is a regular file of no
// bytes.
bool empty_file_at(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

}  // namespace

PutBack put_back(int work, const NameIn& name, std::vector<std::string_view> moved,
                 const std::optional<std::string>& written, std::string_view shown) {
    // A log that stays keeps what comes after it: its index never goes back
    // beside a log it does not describe.
    std::stable_partition(moved.begin(), moved.end(), [](std::string_view suffix) { return suffix != kSharedSuffix; });
    for (auto each = moved.begin(); each != moved.end(); ++each) {
        const bool index = *each == kSharedSuffix;
        const std::string from = WorkDirectory::aside(*each);
        const NameIn to = name.with(*each);
        // An empty log holds nothing to play over the file, whatever it is now.
        const bool empty = empty_file_at(work, from);
        std::string why;
        if (written && !index && !empty) {
            why = "cannot go back, since " + *written;
        } else if (::renameat2(work, from.c_str(), to.dir, to.name.c_str(), RENAME_NOREPLACE) == 0) {
            continue;
        } else if (errno != EEXIST) {
            why = std::string("cannot go back: ") + std::strerror(errno);
        } else if (empty_file_at(to.dir, to.name) &&
                   ::renameat2(work, from.c_str(), to.dir, to.name.c_str(), RENAME_EXCHANGE) == 0) {
            continue;
        } else {
            why = "cannot go back, since " + prose_name(std::string(shown) + std::string(*each)) + " has been made since";
        }
        // What holds no row gives way to what stands at the name.
        if (index || empty) continue;
        return {{each, moved.end()}, std::move(why)};
    }
    return {};
}

}  // namespace velmora::db
