// Text operations on file names; see paths.hpp.
#include "db/files/paths.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace velmora::db {

namespace {

// The current directory, or nothing with errno.
std::optional<std::string> current_directory() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
        // ERANGE alone means the path outgrew the buffer; any other errno is left set for the
        // caller of absolute.
        if (errno != ERANGE) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::string parent_directory(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // Without this case "/db" would give an empty string, since the text before its slash has no
    // characters.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string in_directory(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

std::optional<std::string> absolute(const std::string& name) {
    if (!name.empty() && name.front() == '/') return name;
    auto cwd = current_directory();
    if (!cwd) return std::nullopt;
    if (name.empty()) return cwd;
    // Only a current directory of "/" ends in a slash already: there "db" becomes "/db", not
    // "//db".
    if (cwd->back() != '/') cwd->push_back('/');
    return *cwd + name;
}

// Works from the end backwards and leaves what `pending` holds underneath, so a link's target is
// walked before the rest of the path.
void push_components(std::string_view path, std::vector<std::string>& pending) {
    std::size_t end = path.size();
    while (end > 0) {
        const std::size_t slash = path.rfind('/', end - 1);
        const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
        // Empty parts are skipped: "/a//b" pushes "b", then "a", and nothing for the doubled or
        // the leading slash.
        if (end > start) pending.emplace_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        end = slash;
    }
}

bool all_digits(std::string_view text) {
    // all_of is true of an empty range, hence the separate test for empty text.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool all_hex_digits(std::string_view text) {
    // Capitals fail: "3f" passes, "3F" does not.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace velmora::db
