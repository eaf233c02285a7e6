// `_keep_names`, `_copy_database` and `_put_back`: the paths in, the file layer's command run
// with the interpreter lock released (it may wait on a lock of SQLite's), what it did or its
// RuntimeError out; and the words of a printed remedy, set once here, for this user and for
// another user it is given to, which the commands' help asks for (`_command_line`,
// `_command_note`, this user's own) to build its examples.
#include "file_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "db/files/database_copy.hpp"
#include "db/files/keep_names.hpp"
#include "db/files/remedy_command.hpp"
#include "db/files/shell_words.hpp"

namespace velmora::py {

namespace {

Outcome<std::string> said(core::Result<std::string> done) {
    if (!done) return std::unexpected(Failure::runtime(done.error().message()));
    return std::move(*done);
}

Outcome<std::string> keep_names(std::string path, std::vector<std::string> others) {
    return said(without_interpreter_lock([&] { return db::keep_names(path, others); }));
}

Outcome<std::string> copy_database(std::string database, std::string copy, NoneRefused<bool> replace) {
    return said(without_interpreter_lock([&] { return db::copy_database(database, copy, replace.value_or(false)); }));
}

Outcome<std::string> put_back(std::string copy, std::string database) {
    return said(without_interpreter_lock([&] { return db::put_back(copy, database); }));
}

Outcome<std::string> command_line(std::string name, std::vector<std::string> arguments) {
    return db::command_line(name, arguments);
}

Outcome<std::string> command_note() { return db::command_note(); }

// `path` with every link resolved, or as it stands where it cannot be.
std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

// The text of `o` (a str), or nothing; clears the error of one that is not.
std::optional<std::string> text_of(PyObject* o) {
    if (o == nullptr || !PyUnicode_Check(o)) return std::nullopt;
    Py_ssize_t size = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(o, &size);
    if (bytes == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(bytes, static_cast<std::size_t>(size));
}

// The interpreter's own site directories, resolved: those of its installation or virtual
// environment (site.getsitepackages()), which every user's run of it has, and this user's own
// (site.getusersitepackages(): below its home, or where PYTHONUSERBASE points); none where site
// cannot be asked (an interpreter run with -S).
struct SiteDirectories {
    std::vector<std::string> every_users;
    std::vector<std::string> this_users;
};
SiteDirectories site_directories() {
    SiteDirectories found;
    PyObject* site = PyImport_ImportModule("site");
    if (site == nullptr) {
        PyErr_Clear();
        return found;
    }
    for (auto [ask, into] : {std::pair{"getsitepackages", &found.every_users},
                             std::pair{"getusersitepackages", &found.this_users}}) {
        PyObject* got = PyObject_CallMethod(site, ask, nullptr);
        if (got == nullptr) {
            PyErr_Clear();
            continue;
        }
        if (auto one = text_of(got)) {
            into->push_back(resolved(*one));
        } else if (PyList_Check(got)) {
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(got); ++i) {
                if (auto each = text_of(PyList_GET_ITEM(got, i))) into->push_back(resolved(*each));
            }
        }
        Py_DECREF(got);
    }
    Py_DECREF(site);
    return found;
}

// Whether this process's environment chose where the interpreter's installation lies (PYTHONHOME,
// PYTHONPLATLIBDIR), as another user's run of the same interpreter would not.
bool environment_chose_the_installation() {
    PyObject* flags = PySys_GetObject("flags");
    PyObject* ignored = flags != nullptr ? PyObject_GetAttrString(flags, "ignore_environment") : nullptr;
    const int ignores = ignored != nullptr ? PyObject_IsTrue(ignored) : -1;
    Py_XDECREF(ignored);
    if (ignores < 0) PyErr_Clear();
    if (ignores > 0) return false;
    for (const char* name : {"PYTHONHOME", "PYTHONPLATLIBDIR"}) {
        const char* value = ::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

bool among(const std::vector<std::string>& directories, const std::string& directory) {
    return std::find(directories.begin(), directories.end(), directory) != directories.end();
}

// Whether this process runs the program `interpreter` names, by what the kernel says it runs. A
// program that embeds Python gets sys.executable guessed from PATH: another Python, or a program
// that is none. Where the kernel cannot be asked, it cannot be told.
enum class Runs { As, Not, Untold };
Runs runs_as(const std::string& interpreter) {
    struct stat running {}, named {};
    if (::stat("/proc/self/exe", &running) != 0) return Runs::Untold;
    return !interpreter.empty() && ::stat(interpreter.c_str(), &named) == 0 && running.st_dev == named.st_dev &&
                   running.st_ino == named.st_ino
               ? Runs::As
               : Runs::Not;
}

// The program this process runs, as the kernel names it; empty where it cannot be asked.
std::string running_program() {
    char buffer[PATH_MAX];
    const ssize_t size = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    return size > 0 && static_cast<std::size_t>(size) < sizeof buffer ? std::string(buffer, static_cast<std::size_t>(size))
                                                                       : std::string();
}

}  // namespace

std::array<const FunctionDef*, 5> file_command_functions() {
    return {
        &FunctionDef::of<&keep_names>(
            {.name = "_keep_names",
             .params = {"path", "others"},
             .error = "",
             .doc = "Keeps every row of a database file of several names; returns what it did.\n"
                    "\n"
                    "Run by the keep command of velmora_files."}),
        &FunctionDef::of<&copy_database>(
            {.name = "_copy_database",
             .params = {"database", "copy", "replace=False"},
             .error = "",
             .doc = "Copies a database, the rows in its log among them, replacing a file at the copy's name\n"
                    "only where `replace` is true; returns what it did.\n"
                    "\n"
                    "Run by the copy command of velmora_files."}),
        &FunctionDef::of<&put_back>(
            {.name = "_put_back",
             .params = {"copy", "database"},
             .error = "",
             .doc = "Writes a copy into a database's file; returns what it did.\n"
                    "\n"
                    "Run by the put-back command of velmora_files."}),
        &FunctionDef::of<&command_line>(
            {.name = "_command_line",
             .params = {"name", "arguments"},
             .error = "",
             .doc = "The command line a printed remedy gives to run the command `name` of velmora_files\n"
                    "with `arguments`, each quoted for the shell: for the examples of its help."}),
        &FunctionDef::of<&command_note>(
            {.name = "_command_note",
             .params = {},
             .error = "",
             .doc = "What goes in the place of <python> where _command_line names no interpreter, or ''."}),
    };
}

int set_remedy_words(PyObject* module) {
    const std::string interpreter = text_of(PySys_GetObject("executable")).value_or("");
    PyObject* file = PyModule_GetFilenameObject(module);
    std::optional<std::string> path = text_of(file);
    Py_XDECREF(file);
    if (!path) PyErr_Clear();
    std::string directory, whole;
    if (path) {
        whole = resolved(*path);
        directory = whole.substr(0, whole.rfind('/'));
    }
    SiteDirectories sites = site_directories();
    if (environment_chose_the_installation()) {
        sites.this_users.insert(sites.this_users.end(), sites.every_users.begin(), sites.every_users.end());
        sites.every_users.clear();
    }
    // A frozen application's sys.executable is the application itself, which runs no command line.
    PyObject* frozen = PySys_GetObject("frozen");
    const int is_frozen = frozen != nullptr ? PyObject_IsTrue(frozen) : 0;
    if (is_frozen < 0) PyErr_Clear();
    const Runs runs = runs_as(interpreter);
    const bool named = is_frozen == 0 && runs == Runs::As;
    const std::string program = db::shell_word(named ? interpreter : std::string(db::kSomePython));
    // -m alone would put the directory the command is pasted in first on the module path, where
    // another user may have left an argparse.py or a velmora_files.py; -P (3.11's) leaves it off. A
    // path puts the module's own directory first instead, whose writers already choose the engine.
    constexpr bool kSafePath = PY_VERSION_HEX >= 0x030B0000;
    const std::string by_name = program + " -P -m velmora_files";
    const std::string by_path = program + " " + db::shell_word(directory + "/velmora_files.py");
    const bool every_users = directory.empty() || (kSafePath && among(sites.every_users, directory));
    db::RemedyWords words;
    words.own = every_users || (kSafePath && among(sites.this_users, directory)) ? by_name : by_path;
    // Another user's interpreter looks in no site directory of this user's own.
    words.others = every_users ? by_name : by_path;
    if (named) words.needed.push_back({interpreter, db::kSearchAccess});
    // A virtual environment's interpreter finds its site directory through its pyvenv.cfg.
    const std::optional<std::string> prefix = text_of(PySys_GetObject("prefix"));
    if (every_users && prefix && *prefix != text_of(PySys_GetObject("base_prefix"))) {
        words.needed.push_back({*prefix + "/pyvenv.cfg", db::kReadAccess});
    }
    if (!directory.empty()) {
        words.needed.push_back({directory, db::kReadAccess | db::kSearchAccess});
        words.needed.push_back({directory + "/velmora_files.py", db::kReadAccess});
        words.needed.push_back({whole, db::kReadAccess});
    }
    if (!named) {
        words.note = "in the place of " + std::string(db::kSomePython) + ", a Python " +
                     std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION) +
                     " that imports velmora_embedded" +
                     (directory.empty() ? std::string() : " from " + db::prose_name(directory)) + ": ";
        if (is_frozen == 0 && runs == Runs::Untold) {
            words.note += "which program this process runs could not be told, so " +
                          (interpreter.empty() ? std::string("the one sys.executable names")
                                               : db::prose_name(interpreter) + ", which sys.executable names,") +
                          " is not taken for one";
        } else {
            const std::string running = running_program();
            words.note += "this program" + (running.empty() ? std::string() : ", " + db::prose_name(running) + ",") +
                          " is not one, whatever sys.executable says";
        }
    }
    db::set_remedy_command(std::move(words));
    return 0;
}

}  // namespace velmora::py
