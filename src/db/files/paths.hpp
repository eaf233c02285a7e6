// Text operations on file names: a name's directory and last component, a
// name in a directory, a name made absolute. Nothing here looks at a file.
#pragma once

#include <optional>
#include <string>

namespace velmora::db {

// The directory of `path`: "." for a bare name, "/" for a name in the root.
std::string parent_directory(const std::string& path);
// The last component of `path` (empty when it ends in "/").
std::string base_name(const std::string& path);
// `name` in `directory`, joined by a "/" unless the directory is empty or
// ends with one.
std::string in_directory(const std::string& directory, const std::string& name);
// `name` made absolute against the current directory, or nothing with
// errno. Nothing else in the name changes. The file is made and every
// connection opens it by this one path, whatever the current directory
// becomes later.
std::optional<std::string> absolute(const std::string& name);

}  // namespace velmora::db
