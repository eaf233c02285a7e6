// The engine's commands over a database's files, for the commands module velmora_files beside
// this one (keep, copy, put-back), and the words by which a refusal's remedy runs that module
// with this interpreter. Not what the commands do (db/files/keep_names.hpp, database_copy.hpp).
#pragma once

#include <array>

#include "frame/function.hpp"
#include "frame/python.hpp"

namespace velmora::py {

// The commands, and the command line a printed remedy gives (for the examples of their help), as
// the module's private functions (outside __all__).
std::array<const FunctionDef*, 5> file_command_functions();

// Sets the words a printed remedy starts with from the running interpreter and where `module`
// was loaded from: "<interpreter> -P -m velmora_files" where that interpreter finds the module in
// its own site directories, else "<interpreter> <directory>/velmora_files.py", which runs from a
// build's directory with no setting; for a command given to another user, the module's path
// wherever only this user's run finds it by -m (its user site directory, an installation this
// process's environment chose), and what that user must reach to run it; "<python>" for the
// interpreter, with what goes there, where this process does not run the one sys.executable
// names (a program that embeds Python), or where which program it runs cannot be told (no /proc).
// -1 with a Python error where the module cannot be asked.
int set_remedy_words(PyObject* module);

}  // namespace velmora::py
