// A database's path judged whole, before anything is made or opened for it:
// every directory from "/" down to the one the database lies in, and every
// symbolic link met on the way, the name as given resolved as the kernel
// resolves it. Whoever may rename an entry of a directory on the way, or
// chose where a link on the way points, chooses what the name reaches, and
// then no judgement of the file itself holds. Not what the database file or
// a companion must be (guarded_open.hpp, companions.hpp).
#pragma once

#include <optional>
#include <string>

namespace velmora::db {

// Why somebody else could choose what `path` (absolute) reaches, naming the
// directory or link and the mend; nothing when nobody can.
//
// A directory everybody may write is refused unless it has the sticky bit
// and belongs to root or the opener: its owner, and without the sticky bit
// everybody, may rename the files in it, whatever the file at the name.
// Judged by the directory alone, never by a file found in it. Group
// directories are trusted to their members. A link is followed only where it
// belongs to the opener, root or the owner of the directory it lies in:
// anybody else who could make names there (a shared sticky directory, a
// group directory) could have planted it to point at another file of the
// opener's, which the open would then write. Each directory is judged where
// the resolution passes it, so the directories of the name as given and of
// the path its file resolves to are all judged, each named as it is with
// every link before it resolved.
//
// What cannot be looked at ends the judgement there (a missing name is made
// in the directory judged last; anything else fails the open later with the
// system's reason).
std::optional<std::string> unshielded_path(const std::string& path);

}  // namespace velmora::db
