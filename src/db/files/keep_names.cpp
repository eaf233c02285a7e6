// The command that keeps every row of a database file of several names; see
// keep_names.hpp.
#include "db/files/keep_names.hpp"

#include "db/files/database_refusals.hpp"

namespace velmora::db {

core::Result<std::string> keep_names(const std::string& path, const std::vector<std::string>& others) {
    (void)path;
    (void)others;
    return std::unexpected(unusable_file_error("keep: not yet"));
}

}  // namespace velmora::db
