// A new database file made from the migrated image and linked into place
// only while nothing has its name; and the removal of what killed makers left.
// The file is written without a name where the system allows, else staged
// beside its path in one of a few slot names. Not the checks before it
// (database_file.hpp), nor the image itself (migrated_image.hpp).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <string_view>

#include "db/files/held_files.hpp"

namespace velmora::db {

// What a staging file carries in place of the first bytes of its database
// header until the database is complete. No file with the mark was ever a
// database anybody opened, so a staging file left with it, or left empty, is
// provably a killed maker's. No other file is taken for one.
inline constexpr std::string_view kStagingMark{"velmora-staging\0", 16};

// The sticky bit, which means nothing on a regular file, marks a staging file
// from before it is written until its maker has no descriptor of it left to
// close.
// An opener tells by the name alone, with no descriptor of its own to close,
// that the file is not to be opened yet.
inline constexpr mode_t kStagingHint = S_ISVTX;

// What create_from_image made at its path: the file, told by its identity,
// and whether it holds the migrated image (else it was made empty).
struct MadeDatabase {
    bool made = false;
    bool copied = false;
    dev_t dev = 0;
    ino_t ino = 0;
    // Where nothing could be made and the name was still free: the kernel's
    // answer to the making (EACCES, EROFS, ENOSPC, ...), the reason the open
    // is refused with. 0 otherwise.
    int error = 0;
    // Where the system refused to remove the ACL the directory's default ACL
    // may have given the new file: its answer. The open is then refused, since
    // a later `setfacl -m` would let those entries grant. 0 otherwise.
    int acl_kept = 0;
};

// Creates `path` (the database's name in its held directory) holding a new
// database made from the migrated image, only while nothing has that name.
// The database reaches the disk whole before it is linked into place, and the
// link fails if anyone created `path` meanwhile. So a new database is never a
// half-written copy, never overwrites a file another opener has just made
// (and may have written to), and leaves nothing behind a killed process.
// Where it cannot be made so (the name exists by then, the image cannot be
// made), the path is opened as it is and the migrations run there, reporting
// whatever fails; where nothing can be made at the free name (the directory
// refuses the file), the kernel's answer is kept for the refusal.
//
// The file holds codes and payment tokens, so it is private to its owner
// (0600 and no ACL, whatever the umask and the directory's default ACL, from
// before it has its name: file_access.hpp, make_private); SQLite gives the
// companions its mode. Where the
// database cannot be placed and the name is still free, an empty private
// file is made instead: no connection ever creates the file, since SQLite
// would give it its own default mode. A file that exists keeps its mode.
//
// Without `unnamed_files`, or where the system has no unnamed files, the
// database is staged beside `path`. An opener that finds every slot taken
// waits at most `staging_wait` for the others' database or a free slot.
MadeDatabase create_from_image(const NameIn& path, bool unnamed_files, std::chrono::milliseconds staging_wait);

// Removes the database `made` at `path` after its first open was refused.
// Only while the name is still that very file, told on a descriptor, and
// nobody holds a lock on any byte of it: another opener that found it and
// uses it keeps it.
void remove_made_database(const NameIn& path, const MadeDatabase& made);

// What an opener found at `path`, whose file carries a staging file's hint.
enum class Staged {
    Whole,    // a whole database: open it
    Removed,  // nothing there (any more): make it anew
    Unknown,  // not this user's, or still being made when the wait ran out: open it as it is
};

// Settles a file at `path` that another opener staged. While its maker
// claims it, waits within `wait`. Where its maker was killed before the file
// was whole, removes it: it carries the staging mark, so it was never a
// database anybody opened. Where the maker was killed after, clears the hint.
// A file without the hint is Whole at once, after one look at its name.
Staged settle_staged(const NameIn& path, std::chrono::milliseconds wait);

}  // namespace velmora::db
