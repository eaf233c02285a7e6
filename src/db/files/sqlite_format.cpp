// SQLite's longest path; see sqlite_format.hpp.
#include "db/files/sqlite_format.hpp"

#include <sqlite3.h>

namespace velmora::db {

std::size_t longest_sqlite_path() {
    const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    return vfs != nullptr ? static_cast<std::size_t>(vfs->mxPathname) : 512;
}

}  // namespace velmora::db
