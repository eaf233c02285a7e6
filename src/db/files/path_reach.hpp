// Whether another user than this process's may reach a path, as far as this
// process can tell from the files themselves: the search every directory the
// kernel passes to resolve it needs, and the access wanted on what it names,
// each as the file's mode and ACL surely grant that user whatever groups it is
// in (a lookup in the system's user database would tell them, and may block).
// Not who may rename a path's entries (judged_path.hpp), nor what a file
// grants (file_access.hpp).
#pragma once

#include <sys/types.h>

#include <string>

#include "db/files/file_access.hpp"

namespace velmora::db {

inline constexpr Access kSearchAccess = 1;  // a directory's, or a program's to run

// A path a printed command needs its user to reach, and the access it needs
// on what the path names.
struct Needed {
    std::string path;
    Access access;
};

// Whether the user `uid` surely reaches `needed`: every directory of its
// resolution, links followed as the kernel follows them, grants that user
// search, and what it names grants the access needed. False where a file on
// the way cannot be looked at, or where what it grants depends on groups this
// process cannot know.
bool surely_reaches(uid_t uid, const Needed& needed);

}  // namespace velmora::db
