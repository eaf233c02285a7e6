// A database's path judged whole, before anything is made or opened for it:
// every directory from "/" down to the one the database lies in, every
// entry stepped into on the way and every symbolic link met, the name as
// given resolved as the kernel resolves it. Whoever may rename an entry of a
// directory on the way, or chose where a link on the way points, chooses
// what the name reaches, and then no judgement of the file itself holds.
// Not what the database file or a companion must be (guarded_open.hpp,
// companions.hpp), though both use the rule for entries of shared sticky
// directories given here.
//
// Who may rename a directory's entries: its owner; its group's members where
// the group may write it; everybody where everybody may; and in a sticky
// directory, instead of the last two, each entry's own owner. For the opener,
// a directory is trusted where each of them is root, the opener, or a member
// of a group the opener's process holds (its credentials, never the system's
// user database, whose lookup may block while SQLite holds its locks).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

struct stat;

namespace velmora::db {

// Why somebody else could choose what `path` (absolute) reaches, naming the
// directory, entry or link and the mend; nothing when nobody can.
//
// Each directory the resolution passes is judged by who may rename its
// entries:
// - One that somebody the opener does not trust may write (everybody, or a
//   group the opener is not in) is refused without the sticky bit, and with
//   it used only where root or the opener owns it: its owner may rename every
//   entry in it.
// - In such a sticky directory, an entry that belongs to neither the opener
//   nor the directory's owner is never stepped into, followed or opened:
//   anybody could have put it there.
// - In a directory of another user's (neither root nor the opener), unless
//   it is a group directory of a group the opener is in, an entry that
//   belongs to anybody but that user is refused, root's and the opener's
//   too: that user may put something of their own in its place at any
//   moment. So the database's name found free in such a directory is
//   refused as well, before anything is made there: what this opener made
//   would be such an entry.
// - A link is followed only where it belongs to the opener, root or the
//   owner of the directory it lies in.
// Judged by the directory alone, never by a file found in it. The
// directories of the name as given and of the path its file resolves to are
// all judged, each named as it is with every link before it resolved.
//
// What cannot be looked at ends the judgement there (a missing last name is
// made in the directory judged last; anything else fails the open later with
// the system's reason).
std::optional<std::string> unshielded_path(const std::string& path);

// Why the entry `entry` of the directory `dir` must not be used, by the
// walk's rules for entries (planted in a shared sticky directory, or
// somebody else's in another user's directory): `shown` names the entry,
// `dir_shown` the directory. For the file SQLite opened at a name the walk
// found free, judged on its descriptor.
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

}  // namespace velmora::db
