// Words for the commands a refusal prints for a user to paste: a path quoted
// for a POSIX shell, a command set apart from the prose around it, and a name
// in that prose. Not the commands themselves (database_refusals.hpp,
// remedy_command.hpp).
#pragma once

#include <string>
#include <string_view>

namespace velmora::db {

// `word` as one word of a POSIX shell's command line, in its plainest
// form: as it stands where it holds only characters no shell treats
// specially, else in single quotes, else (where it holds a single quote) in
// double quotes where nothing in it is special there, else in single quotes
// with each single quote written '\''.
std::string shell_word(std::string_view word);

// The command line `line` set apart from the prose of a refusal, as one to
// paste whole: between runs of backquotes one longer than any run inside it,
// with a space inside each where it holds a backquote, so that a name with a
// backquote in it cannot end the command early. Read as a code span of
// Markdown reads it: "`ls`", "`` ls '`x`.db' ``".
std::string set_apart(std::string_view line);

// `name` as the prose around the commands shows it, read as Markdown reads
// code spans: a backslash before each backquote of it and before each
// backslash that comes before one, so that no backquote in a name opens a
// span of its own, or closes a command's. Any other name as it stands.
std::string prose_name(std::string_view name);

// Whether prose_name writes `name` otherwise than as it stands.
bool prose_escapes(std::string_view name);

}  // namespace velmora::db
