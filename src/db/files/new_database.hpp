// A new database file at its path, made from the migrated image: written
// without a name until it is complete where the system allows, or staged
// beside its path in one of a few slot names, and linked into place only
// while nothing of that name exists; and the removal of what killed stagers
// left in those slots or under the path itself. Not the checks that come before (database_file.hpp),
// nor the image itself (migrated_image.hpp).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <string_view>

#include "db/files/held_files.hpp"

namespace velmora::db {

// What a staging file carries in place of the first bytes of its database's
// header until the database is complete: a file that carries it was never a
// database anybody opened, so a staging file left with it (or left empty) is
// provably a killed maker's, and nothing else ever is.
inline constexpr std::string_view kStagingMark{"velmora-staging\0", 16};

// What a staging file carries in its mode from its creation until no
// descriptor of it is left to close: the sticky bit, which means nothing on
// a regular file, so that an opener can tell by the name alone (without a
// descriptor of its own to close) that the file is not to be opened yet.
inline constexpr mode_t kStagingHint = S_ISVTX;

// What create_from_image made at its path: the file, told by its identity,
// and whether it holds the migrated image (else it was made empty).
struct MadeDatabase {
    bool made = false;
    bool copied = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Creates `path` (the database's name in its held directory) holding a new
// database made from the migrated image, only
// while nothing of that name exists: the database is written completely, and
// reaches the disk, before it is linked into place, which fails if anyone
// created `path` meanwhile. So a new database is never a half-written copy, a
// file another opener has just created (and may have written to) is never
// overwritten, and nothing of it outlives a process killed meanwhile. Not
// copied when the file was not made this way (it exists by now, the directory
// refuses the file, the image cannot be made); the path is then opened as it
// is and the migrations run there, reporting whatever fails.
//
// The file holds codes and payment tokens, so it is created readable by its
// owner only (0600, whatever the umask allows); SQLite gives the -wal, -shm
// and journal files the main file's mode. Where the database cannot be placed
// and the name is still free, an empty private file is created in its stead:
// no connection ever creates a file (SQLite would, with its own default
// mode). A file that already exists keeps its mode.
//
// With `unnamed_files` false, or where the system has none, the database is
// staged beside `path`; an opener that finds every slot taken waits at most
// `staging_wait` for the others' database or a free slot.
MadeDatabase create_from_image(const NameIn& path, bool unnamed_files, std::chrono::milliseconds staging_wait);

// Removes the database `made` at `path` again, after the first open of it
// was refused: only while the name is still that very file (told on a
// descriptor, never another file under the name) and nobody holds a lock
// on any byte of it (another opener that found it and uses it keeps it).
void remove_made_database(const NameIn& path, const MadeDatabase& made);

// What an opener found at `path`, whose file carries a staging file's hint.
enum class Staged {
    Whole,    // a whole database: open it
    Removed,  // nothing there (any more): make it anew
    Unknown,  // not this user's, or still being made when the wait ran out: open it as it is
};

// Settles a file at `path` that another opener staged: waits, within `wait`,
// while its maker still claims it; removes it when its maker was killed
// before it was whole (it carries the staging mark, so it was never a
// database anybody opened); lets the hint go when it was killed after. A
// file without the hint is Whole at once, with nothing but a look at its
// name.
Staged settle_staged(const NameIn& path, std::chrono::milliseconds wait);

}  // namespace velmora::db
