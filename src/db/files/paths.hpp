// Text operations on file names: a name's directory and last component, a
// name in a directory, a name made absolute, the digits of a name's parts.
// Nothing here looks at a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The most links the kernel follows in one resolution; past them it fails
// the open itself.
inline constexpr int kMostLinks = 40;

// Pushes the components of `path` onto `pending` so that the first comes
// off first, as a walk that resolves it one component at a time takes them.
void push_components(std::string_view path, std::vector<std::string>& pending);

// Whether `text` is decimal digits alone (a process's entry of /proc, a
// counter in a name); false where it is empty.
bool all_digits(std::string_view text);
// Whether `text` is lower-case hexadecimal digits alone, as the part of a
// name drawn from the system's random source is; false where it is empty.
bool all_hex_digits(std::string_view text);

}  // namespace velmora::db
