// Words for the commands a refusal prints; see shell_words.hpp.
#include "db/files/shell_words.hpp"

#include <algorithm>

namespace velmora::db {

namespace {

bool plain_in_a_shell(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

bool holds(std::string_view word, std::string_view any) {
    return word.find_first_of(any) != std::string_view::npos;
}

}  // namespace

std::string shell_word(std::string_view word) {
    if (!word.empty() && std::all_of(word.begin(), word.end(), plain_in_a_shell)) return std::string(word);
    if (!holds(word, "'")) return "'" + std::string(word) + "'";
    // "!" is history expansion in an interactive shell, even inside double
    // quotes.
    if (!holds(word, "\"$`\\!")) return "\"" + std::string(word) + "\"";
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string set_apart(std::string_view line) {
    std::size_t longest = 0;
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t end = std::min(line.find_first_not_of('`', i), line.size());
        if (line[i] == '`') longest = std::max(longest, end - i);
        i = line[i] == '`' ? end : i + 1;
    }
    const std::string fence(longest + 1, '`');
    const std::string pad = longest > 0 ? " " : "";
    return fence + pad + std::string(line) + pad + fence;
}

std::string prose_name(std::string_view name) {
    std::string text;
    std::size_t backslashes = 0;
    for (char c : name) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // A run of backslashes before a backquote is doubled, each escaping
        // the next, and the backquote escaped after it.
        const bool quote = c == '`';
        text.append(quote ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes, '\\');
    return text;
}

bool prose_escapes(std::string_view name) { return holds(name, "`"); }

}  // namespace velmora::db
