// The one command a refusal's remedy prints for a user to paste: the
// interpreter that met the refusal running the engine's own commands module
// (velmora_files), which decides from the files as they are when it runs. Not
// what those commands do (keep_names.hpp, database_copy.hpp), nor the words
// around the command (two_names_text.hpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::db {

// How a printed command reaches the commands module: `words` are the words
// before the command's name, already quoted for the shell (the interpreter,
// then "-m velmora_files" or the module's path). Set once, where the Python
// module is loaded; until then "python3 -m velmora_files".
void set_remedy_command(std::string words);

// The command line that runs the command `name` ("keep") of the commands
// module with `arguments`, each quoted for the shell.
std::string remedy_command(std::string_view name, const std::vector<std::string>& arguments);

}  // namespace velmora::db
