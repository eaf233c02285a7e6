// A database's path judged whole before anything is made or opened for it:
// every directory from "/" down, every entry stepped into and every symbolic
// link met, resolved as the kernel resolves the name. Whoever may rename an
// entry on the way, or chose where a link on the way points, chooses what the
// name reaches, and no judgement of the file itself then holds. The walk ends
// holding the database's directory (held_directory.hpp). Not what the
// database file or a companion must be (database_open.hpp, companions.hpp),
// though both use the rule for entries of shared sticky directories given
// here.
//
// Who may rename a directory's entries: its owner; its group's members where
// the group may write it; everybody where everybody may; and in a sticky
// directory, instead of the last two, each entry's own owner. A directory is
// trusted where each of them is root, the opener, or a member of a group the
// opener's process holds. The process's credentials tell the groups, never
// the system's user database, whose lookup may block while SQLite holds its
// locks.
#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "db/files/held_directory.hpp"

struct stat;

namespace velmora::db {

// Judges the absolute path `path` whole. Returns the database it names in its
// directory, held; or the refusal, which names the directory, entry or link
// through which somebody else could choose what the path reaches, and the
// mend; or the system's reason where a component cannot be looked at. The
// whole path's length sets no limit: each component is looked up on its own.
//
// The walk goes from "/" one component at a time, as the kernel resolves the
// name, following links. Each directory is opened from the one before it with
// O_PATH | O_NOFOLLOW | O_DIRECTORY, so that what is judged is what is held.
// Each directory the resolution passes is judged by who may rename its
// entries:
// - One that somebody the opener does not trust may write (everybody, or a
//   group the opener is not in) is refused without the sticky bit. With it,
//   it is used only where root or the opener owns it: its owner may rename
//   every entry in it.
// - In such a sticky directory, an entry owned by neither the opener nor the
//   directory's owner is never stepped into, followed or opened: anybody
//   could have put it there.
// - In another user's directory (neither root's nor the opener's, nor a group
//   directory of one of the opener's groups), an entry owned by anybody but
//   that user is refused, root's and the opener's too: that user may put
//   something of their own in its place at any moment. The database's name
//   found free there is refused as well, before anything is made: what this
//   opener made would be such an entry.
// - A link is followed only where the opener, root or the owner of its
//   directory owns it.
// - A link of another user's (neither the opener nor root) leads only to that
//   user's own database: every directory passed after it is that user's or
//   root's, the database's directory is that user's, and so is the database
//   (judged again on SQLite's descriptor).
// A directory is judged by itself alone, never by a file found in it. The
// directories of the name as given and of the path its file resolves to are
// all judged, each shown with every link before it resolved. A last
// component that is a link to nothing is refused ("dangling symbolic link"):
// the database would be made where it points, which whoever may write there
// chose.
std::expected<HeldDatabase, std::string> judge_path(const std::string& path);

// Why the entry `entry` of the directory `dir` must not be used, by the
// walk's rules for entries: planted in a shared sticky directory, or somebody
// else's in another user's directory. `shown` and `dir_shown` name the two in
// the text. For the file SQLite opened, judged on its descriptor: at a name
// the walk found free, the file may be somebody else's.
std::optional<std::string> foreign_entry(const std::string& shown, const struct stat& entry,
                                         const std::string& dir_shown, const struct stat& dir);

// Whether the opener's process holds the group `gid` (its effective or a
// supplementary group).
bool opener_in_group(gid_t gid);

// Whether `entry`, in the sticky directory `dir` that somebody the opener
// does not trust may write, belongs to neither the opener nor the
// directory's owner: anybody could have put it there.
bool planted_in_shared_directory(const struct stat& entry, const struct stat& dir);

// The refusal of such an entry: "<shown> belongs to another user, and
// anybody who may write <dir_shown> could have put it there: keep the
// database where only root or this user may make names".
std::string planted_entry_refusal(const std::string& shown, const std::string& dir_shown);

// The refusal of `shown` (a directory or the database), reached through the
// link `link` of the user `owner`, where it is not that user's: "<link> is a
// symbolic link of user <owner>, and leads to <shown>, which is not that
// user's: open the database by a path of its own".
std::string foreign_target_refusal(const std::string& link, uid_t owner, const std::string& shown);

}  // namespace velmora::db
