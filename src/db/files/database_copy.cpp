// The copy of a database and the put-back of a copy; see database_copy.hpp.
#include "db/files/database_copy.hpp"

#include "db/files/database_refusals.hpp"

namespace velmora::db {

core::Result<std::string> copy_database(const std::string& database, const std::string& copy) {
    (void)database;
    (void)copy;
    return std::unexpected(unusable_file_error("copy: not yet"));
}

core::Result<std::string> put_back(const std::string& copy, const std::string& database) {
    (void)copy;
    (void)database;
    return std::unexpected(unusable_file_error("put-back: not yet"));
}

}  // namespace velmora::db
