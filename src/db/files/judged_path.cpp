// The directories whose files anybody may rename; see judged_path.hpp.
#include "db/files/judged_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "db/files/companions.hpp"
#include "db/files/paths.hpp"

namespace velmora::db {

namespace {

std::optional<std::string> unshielded(const std::string& directory) {
    struct stat dir {};
    if (::stat(directory.c_str(), &dir) != 0 || (dir.st_mode & 0002) == 0) return std::nullopt;
    if ((dir.st_mode & S_ISVTX) == 0) {
        return "anybody may rename or remove the files in " + directory +
               ": give it the sticky bit or narrower write access";
    }
    if (dir.st_uid == 0 || dir.st_uid == ::geteuid()) return std::nullopt;
    return directory + " belongs to another user, who may rename or remove the files in it: keep the database in a "
                       "directory root or this user owns";
}

}  // namespace

std::optional<std::string> unshielded_directory(const std::string& path) {
    // The directory of the name as given (a link there could be replaced
    // as well as a file), then the one the database file lies in.
    char resolved[PATH_MAX];
    const std::string parent = parent_directory(path);
    const std::string given = ::realpath(parent.c_str(), resolved) != nullptr ? std::string(resolved) : parent;
    if (auto refusal = unshielded(given)) return refusal;
    const std::string directory = parent_directory(companion_base(path));
    if (directory == given) return std::nullopt;
    return unshielded(directory);
}

}  // namespace velmora::db
