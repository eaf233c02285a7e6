// What the engine's commands over a database's files share; see
// command_support.hpp.
#include "db/files/command_support.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "db/files/database_refusals.hpp"
#include "db/files/judged_path.hpp"
#include "db/files/paths.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

std::unexpected<core::CommerceError> command_refused(std::string text) {
    return std::unexpected(unusable_file_error(std::move(text)));
}

core::Result<HeldDatabase> judged_argument(const std::string& path) {
    if (path.find('\0') != std::string::npos) return command_refused("embedded null byte");
    const std::optional<std::string> whole = absolute(path);
    if (!whole) return std::unexpected(cannot_open_error(path, std::strerror(errno)));
    auto held = judge_path(*whole);
    if (!held) return std::unexpected(cannot_open_error(path, held.error()));
    return std::move(*held);
}

std::string integrity_of(Connection& conn) {
    auto lines = conn.query_map("PRAGMA integrity_check", {},
                                [](const Statement& st) -> SqlResult<std::string> { return std::string(st.column_text(0)); });
    if (!lines) return lines.error().text();
    if (lines->empty()) return "no result";
    // One line of a text: SQLite parts the database's name from its first fault by a new line.
    std::string first = lines->front();
    std::replace(first.begin(), first.end(), '\n', ' ');
    return first;
}

}  // namespace velmora::db
