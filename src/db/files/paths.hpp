// The file names the opening works with: a name's directory and last
// component, a name joined to a directory, and a name made absolute once
// against the current directory. Text only: nothing here looks at a file.
#pragma once

#include <optional>
#include <string>

namespace velmora::db {

// The directory of `path`: "." for a bare name, "/" for a name in the root.
std::string parent_directory(const std::string& path);
// The last component of `path` (empty when it ends in "/").
std::string base_name(const std::string& path);
// `name` in `directory`: joined with a "/" unless the directory is empty or
// already ends with one.
std::string in_directory(const std::string& directory, const std::string& name);
// `name` made absolute against the current directory as it is now, or nothing
// with errno. The file is made and every connection opens it by that one
// path, whatever the current directory becomes meanwhile; nothing else is
// changed in it.
std::optional<std::string> absolute(const std::string& name);

}  // namespace velmora::db
