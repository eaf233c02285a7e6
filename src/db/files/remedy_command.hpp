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

#include "db/files/keep_runners.hpp"
#include "db/files/path_reach.hpp"

namespace velmora::db {

// What stands in a command for an interpreter the engine cannot name: the
// user puts one in its place.
inline constexpr std::string_view kSomePython = "<python>";

// How printed commands reach the commands module, set once, where the Python
// module is loaded; until then "python3 -P -m velmora_files" for everybody.
struct RemedyWords {
    // The words before the command's name for this process's user, already
    // quoted for the shell: the interpreter, then "-P -m velmora_files" or the
    // module's path, so that no directory another user may write comes first
    // on the module path.
    std::string own;
    // The same for a command given to another user (root, the database file's
    // owner), whose interpreter finds the module by -m only in a site directory
    // of every user's: the module's path where this user's found it anywhere
    // else (this user's own site directory, a path of this process's
    // environment).
    std::string others;
    // What a user but root must reach to run `others` as printed (the
    // interpreter, the module's directory and files), in the order the text
    // names the first that is not proven.
    std::vector<Needed> needed;
    // What the text says after the command where the words hold kSomePython:
    // what goes in its place.
    std::string note;
};
void set_remedy_command(RemedyWords words);

// The command line that runs the command `name` ("keep") of the commands
// module with `arguments`, each quoted for the shell, as it stands, in this
// user's own words: what the commands' own help gives as their examples, so
// that those run as a printed remedy does.
std::string command_line(std::string_view name, const std::vector<std::string>& arguments);

// What goes in the place of kSomePython where command_line holds it (the note
// set_remedy_command was given); empty where it names the interpreter.
std::string command_note();

// Whom the text around a printed command gives it to: whoever its notes name
// (below), or root, where the text itself says root may run it.
enum class GivenTo { AsNoted, Root };

// The command line that runs the command `name` ("keep") of the commands
// module with `arguments`, each quoted for the shell, set apart for pasting,
// and what a user must know to run it as printed: what goes in the place of
// an interpreter the engine could not name, and, where the database file is
// `owner`'s and this process's user is neither that user nor root, that only
// they may run it (and where this process cannot tell that the owner reaches
// what the command needs, that this cannot be told); where `root_alone` (the
// owner's run would refuse now, since it cannot see every program that may
// write the file: only_root_keeps, keep_runners.hpp), that only root may,
// and when the owner's own run goes through, where it does once the others
// have closed the file. A command given to another user than this one is in
// the words for others (RemedyWords).
std::string remedy_to_paste(std::string_view name, const std::vector<std::string>& arguments,
                            std::optional<uid_t> owner, RootAlone root_alone = RootAlone::No,
                            GivenTo given_to = GivenTo::AsNoted);

}  // namespace velmora::db
