// Where the other names of a database file of several names lie; see
// other_names.hpp.
#include "db/files/other_names.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "db/files/companions.hpp"
#include "db/files/database_holders.hpp"
#include "db/files/held_files.hpp"
#include "db/files/logs_beside.hpp"
#include "db/files/paths.hpp"
#include "db/files/proc_files.hpp"
#include "db/files/sqlite_format.hpp"
#include "db/pool.hpp"

namespace velmora::db {

namespace {

// What beside the name `base` SQLite made and nothing needs once the name is
// gone.
std::vector<std::string_view> leftovers_beside(const NameIn& base) {
    std::vector<std::string_view> found;
    for (std::string_view suffix : kCompanionSuffixes) {
        const NameIn companion = base.with(suffix);
        struct stat st {};
        if (::fstatat(companion.dir, companion.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        if (holds_nothing_needed(suffix, companion, st)) found.push_back(suffix);
    }
    return found;
}

}  // namespace

NameHere name_here(int dir, std::string entry) {
    const NameIn base{dir, entry};
    NameHere here{std::move(entry), log_with_content(base, false), LogAgainstFile::MayHoldRows, leftovers_beside(base),
                  holders_under(base)};
    if (here.log && !here.held.any()) here.fit = log_against_file(base, *here.log);
    return here;
}

namespace {

// A mount of /proc/self/mountinfo: its device, the directory of its file
// system it shows, and where.
struct Mount {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;
    std::string point;
};

bool octal_digit(char c) { return c >= '0' && c <= '7'; }

// A field of mountinfo, its octal escapes ("\040" for a space) read.
std::string unescaped(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal_digit(field[i + 1]) && octal_digit(field[i + 2]) &&
            octal_digit(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The next field of `line` from `at` on, fields parted by spaces.
std::string next_field(std::string_view line, std::size_t& at) {
    while (at < line.size() && line[at] == ' ') ++at;
    const std::size_t end = std::min(line.find(' ', at), line.size());
    std::string field(line.substr(at, end - at));
    at = end;
    return field;
}

// The mounts of the device `device`, as /proc/self/mountinfo lists them:
// "<id> <parent> <major>:<minor> <root> <mount point> ...".
std::vector<Mount> mounts_of(dev_t device) {
    std::vector<Mount> found;
    const std::string info = proc_file("/proc/self/mountinfo").value_or("");
    std::size_t start = 0;
    while (start < info.size()) {
        const std::size_t end = std::min(info.find('\n', start), info.size());
        const std::string_view line(info.data() + start, end - start);
        start = end + 1;
        std::size_t at = 0;
        next_field(line, at);
        next_field(line, at);
        const std::string numbers = next_field(line, at);
        Mount m;
        if (std::sscanf(numbers.c_str(), "%u:%u", &m.major, &m.minor) != 2) continue;
        if (m.major != ::major(device) || m.minor != ::minor(device)) continue;
        m.root = unescaped(next_field(line, at));
        m.point = unescaped(next_field(line, at));
        if (!m.root.empty() && !m.point.empty()) found.push_back(std::move(m));
    }
    return found;
}

// Whether `path` is `directory` or lies below it.
bool within(const std::string& path, const std::string& directory) {
    if (directory == "/") return true;
    return path == directory || (path.starts_with(directory) && path[directory.size()] == '/');
}

// The highest directory on the database's path that lies on the same device:
// where mountinfo cannot be read, or does not show the device.
std::string highest_on_the_device(const HeldDatabase& db, dev_t device) {
    std::string top = db.directory_shown;
    while (top != "/") {
        const std::string parent = parent_directory(top);
        struct stat st {};
        if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device) break;
        top = parent;
    }
    return top;
}

}  // namespace

NamesOfTheFile names_of_the_file(const HeldDatabase& db, nlink_t names) {
    // A program whose close holds the file as exclusive locking mode does is
    // waited for first, as the open waits: what lies beside each name is
    // then what its close left.
    Holders exclusive = confirmed_exclusive_mode_holders(db.in(), PoolSettings{}.exclusive_waits()).named;
    NamesOfTheFile found;
    found.here.push_back(name_here(db.dir(), db.name));
    struct stat file {};
    if (::fstatat(db.dir(), db.name.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0) {
        for (std::string& entry : other_names_in(db.dir(), file, db.name)) found.here.push_back(name_here(db.dir(), std::move(entry)));
    }
    found.elsewhere = names > found.here.size() ? names - static_cast<nlink_t>(found.here.size()) : 0;
    found.holders = holders_of_the_file(db.in());
    found.holders_show = holders_show(db.in());
    found.exclusive = std::move(exclusive);
    return found;
}

FindScope find_scope(const HeldDatabase& db) {
    struct stat here {};
    if (::fstat(db.dir(), &here) != 0) return {{"/"}, {}};
    const std::vector<Mount> mounts = mounts_of(here.st_dev);
    if (mounts.empty()) return {{highest_on_the_device(db, here.st_dev)}, {}};
    // A mount of the whole file system reaches every name; the one the
    // database lies under first.
    const Mount* whole = nullptr;
    for (const Mount& m : mounts) {
        if (m.root == "/" && (whole == nullptr || (within(db.directory_shown, m.point) && !within(db.directory_shown, whole->point)))) {
            whole = &m;
        }
    }
    if (whole != nullptr) return {{whole->point}, {}};
    // Only parts are mounted (bind mounts of its directories, as a
    // container's volume is): each part once, however often it is mounted.
    FindScope scope;
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        bool covered = false;
        for (std::size_t j = 0; j < mounts.size() && !covered; ++j) {
            covered = j != i && within(mounts[i].root, mounts[j].root) && (mounts[j].root != mounts[i].root || j < i);
        }
        if (covered) continue;
        scope.tops.push_back(mounts[i].point);
        scope.parts.push_back(mounts[i].root);
    }
    return scope;
}

}  // namespace velmora::db
