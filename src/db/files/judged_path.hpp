// A database's path judged whole before anything is made or opened for it,
// as the kernel resolves the name: every directory from "/" down, every
// entry stepped into and every symbolic link met. The walk ends holding the
// database's directory (held_directory.hpp). Not what the database file or a
// companion must be (database_open.hpp, companions.hpp), though both use the
// rules for entries given here.
//
// Whoever may rename an entry on the way, or chose where a link on the way
// points, chooses what the name reaches, and no judgement of the file itself
// then holds. A directory's entries may be renamed by its owner, by its
// group where the group may write it, by everybody where everybody may; in a
// sticky directory, instead of the last two, by each entry's own owner. The
// opener trusts root, itself and its process's groups, told by the process's
// credentials (a lookup in the system's user database may block while SQLite
// holds its locks); a group its user namespace does not map, which shows as
// the overflow group, is none of them, and where the namespace does not map
// the opener's own user, no owner is the opener. Every directory the
// resolution passes, of the name as given and of the path its file resolves
// to, is judged by itself alone, never by a file in it:
// - One that somebody untrusted may write (everybody, a group the opener is
//   not in, or a user other than root and the opener whom its ACL names) needs
//   the sticky bit, and root or the opener as its owner: its owner may rename
//   every entry. Where a directory has an ACL its mode's group bits are the
//   mask, and who may write it is read from its entries: a named group's
//   write counts as the owning group's does; where its ACL cannot be read and
//   the mask has write, somebody untrusted may write it, and it is no group
//   directory of the opener's. An entry there owned by neither the opener
//   nor the directory's owner is never stepped into, followed or opened:
//   anybody could have put it there.
// - In another user's directory (neither root's nor the opener's, nor a
//   group directory of one of the opener's groups), only that user's entries
//   are used, not root's nor the opener's: that user may put something of
//   their own in place of any other at any moment. The database's name found
//   free there is refused before anything is made: what the opener made would
//   be such an entry.
// - A link is followed only where the opener, root or its directory's owner
//   owns it. A link of another user's (neither the opener nor root) leads
//   only to that user's own database: every directory after it must be that
//   user's or root's, and the database's directory and the database that
//   user's.
// - A last component that is a link to nothing is refused ("dangling
//   symbolic link"): the database would be made where it points, which
//   whoever may write there chose.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "db/files/file_access.hpp"
#include "db/files/held_directory.hpp"

namespace velmora::db {

// Judges the absolute path `path` whole, one component at a time from "/",
// following links. Returns the database it names in its directory, held; or
// the refusal, which names the directory, entry or link through which
// somebody else could choose what the path reaches (each directory shown
// with every link before it resolved), and the mend; or the system's reason
// where a component cannot be looked at. Each component is looked up on its
// own, so the whole path's length sets no limit.
// `entry_for`: whom the last entry is judged for. A command root runs for a
// file's owner (keep_names.hpp) judges it for that owner, whose file it is
// and stays: an entry of the owner's in a sticky directory is then no plant.
// A command that only puts a file of its own at the name, in one rename,
// and never opens what stands there (the copy's new copy), judges it as a
// name alone (Replaced): whose entry it is, the command says itself.
enum class EntryFor { Opener, ItsOwner, Replaced };
std::expected<HeldDatabase, std::string> judge_path(const std::string& path, EntryFor entry_for = EntryFor::Opener);

// Whether this process acts for the user `owner` in a command over that
// user's files: as that user, or as root, who runs it for them. It judges
// their entries for them (EntryFor::ItsOwner), makes its files theirs, and
// finishes what a killed run of theirs left; nobody else may run it.
bool acts_for(uid_t owner);

// A directory as the rules for entries judge it: its status, and its access
// as far as who may write it goes.
struct JudgedDirectory {
    struct stat st;
    FileAccess access;
};

// The directory open at `fd` (O_PATH will do), of status `st`. Its ACL is
// read only where it can matter: where its mode's group bits, the mask, grant
// write (a mask without write leaves every named entry and the owning group
// without it), and everybody may not write it anyway.
JudgedDirectory judged_directory(int fd, const struct stat& st);

// Why the entry `entry` of the directory `dir` must not be used, by the
// rules for entries above. `shown` and `dir_shown` name the two in the text.
// For the file SQLite opened, judged on its descriptor: at a name the walk
// found free, the file may be somebody else's.
std::optional<std::string> foreign_entry(const std::string& shown, const struct stat& entry,
                                         const std::string& dir_shown, const JudgedDirectory& dir);

// Whether the opener's process holds the group `gid` (its effective or a
// supplementary group).
bool opener_in_group(gid_t gid);

// Whether the user `owner` is the opener's process's effective user: never
// where its user namespace does not map that user, since every owner that
// namespace does not map shows as the same id. A file or directory is the
// opener's by its owner only so.
bool opener_is(uid_t owner);

// Whether `entry` is planted in `dir`, by the rule above for a sticky
// directory that somebody untrusted may write: owned by neither the opener
// nor `dir`'s owner.
bool planted_in_shared_directory(const struct stat& entry, const JudgedDirectory& dir);

// The refusal of such an entry: "<shown> belongs to another user, and
// anybody who may write <dir_shown> could have put it there: keep the
// database where only root or this user may make names"; where `dir` is such
// only because its ACL could not be read, "<shown> belongs to another user,
// and the ACL of <dir_shown> could not be read, so who its group bits let make
// names in it is not known: open the database where the system lets ACLs be
// read"; where the user namespace does not map the opener, "<shown> may
// belong to another user, and anybody who may write <dir_shown> could have
// put it there, and this user namespace does not map this process's own
// user: open the database outside this user namespace, or in one that maps
// it".
std::string planted_entry_refusal(const std::string& shown, const std::string& dir_shown, const JudgedDirectory& dir);

// The refusal of `shown` (a directory or the database), reached through the
// link `link` of the user `owner`, where it is not that user's: "<link> is a
// symbolic link of user <owner>, and leads to <shown>, which is not that
// user's: open the database by a path of its own".
std::string foreign_target_refusal(const std::string& link, uid_t owner, const std::string& shown);

}  // namespace velmora::db
