// The one command a refusal's remedy prints for a user to paste: the
// interpreter that met the refusal running the engine's own commands module
// (velmora_files), which decides from the files as they are when it runs. Not
// what those commands do (keep_names.hpp, database_copy.hpp), nor the words
// around the command (two_names_text.hpp).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::db {

// What stands in a command for an interpreter the engine cannot name: the
// user puts one in its place.
inline constexpr std::string_view kSomePython = "<python>";

// How a printed command reaches the commands module: `words` are the words
// before the command's name, already quoted for the shell (the interpreter,
// then "-P -m velmora_files" or the module's path), so that no directory
// another user may write comes first on the module path; `note` is what the
// text says after the command where `words` hold kSomePython: what goes in
// its place. Set once, where the Python module is loaded; until then
// "python3 -P -m velmora_files".
void set_remedy_command(std::string words, std::string note = {});

// The command line that runs the command `name` ("keep") of the commands
// module with `arguments`, each quoted for the shell, as it stands: what
// remedy_to_paste sets apart, and what the commands' own help gives as their
// examples, so that those run as a printed remedy does.
std::string command_line(std::string_view name, const std::vector<std::string>& arguments);

// What goes in the place of kSomePython where command_line holds it (the note
// set_remedy_command was given); empty where it names the interpreter.
std::string command_note();

// The command line that runs the command `name` ("keep") of the commands
// module with `arguments`, each quoted for the shell, set apart for pasting,
// and what a user must know to run it as printed: what goes in the place of an interpreter the engine could not
// name, and, where the database file is `owner`'s and this process's user is
// neither that user nor root, that only they may run it; where `root_alone`
// (the owner's run would refuse now, since it cannot see every program that
// may write the file: only_root_keeps, keep_runners.hpp), that only root may.
std::string remedy_to_paste(std::string_view name, const std::vector<std::string>& arguments,
                            std::optional<uid_t> owner, bool root_alone = false);

}  // namespace velmora::db
