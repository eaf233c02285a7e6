// The files SQLite keeps beside a database ("-wal", "-shm", "-journal"):
// what one must be for a connection to use it, the making of the missing ones
// where somebody else could take their names, and the mode one the engine
// makes gets. Not where a companion is judged (companion_open.hpp: on the
// descriptor SQLite opened), the directories on the way to a database
// (judged_path.hpp), nor the temporary database's companions, which lie in a
// directory nobody else may write (temporary_database.hpp).
//
// A connection's writes go to whatever file it opens under a companion's
// name: in a directory others may write (a shared folder, a temporary
// directory), one planted there would hand the database's rows to whoever
// planted it, and one with content would be read as the database's own
// pages. So a companion is used only when it is a regular file of one link
// that grants nobody access the database file does not grant: its mode
// within the database file's (its group bits only for the database file's
// group, or as far as the database file grants everybody), and owned by the
// opener itself, the database file's owner, root, or a user the database file
// already lets write. A member of the database file's group is told by the
// companion alone (its group is the database file's, which only a member can
// give it, in a database the group may write): the system's user database is
// never asked, since its lookup may block while SQLite holds its locks. One
// more link would make another file of the owner's the companion, and SQLite
// would overwrite it. In a sticky directory that somebody the opener does not
// trust may write, a companion that belongs to neither the opener nor the
// directory's owner is never used: anybody could have put it there.
//
// Where somebody who may not write the database file may create names beside
// it (a sticky directory others may write, one a group may write that the
// database file does not let write, or another user's), a companion's name
// that came free could be taken by that user, and every later open refused.
// There the missing "-wal", "-shm" and "-journal" are made before each
// connection (an empty journal is never replayed), and the connections keep
// them when they close. Elsewhere nothing is made ahead, and the last close
// removes the "-wal" and "-shm" as SQLite does, so the database file stays
// alone. A user who may only read the database file makes nothing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/files/held_directory.hpp"
#include "db/files/held_files.hpp"
#include "db/files/kept_journal.hpp"
#include "db/files/sqlite_format.hpp"

struct stat;

namespace velmora::db {

// The companions one claim made, so that a refused open can take them back,
// and whether connections must keep them when they close.
class MadeCompanions {
public:
    MadeCompanions() = default;
    MadeCompanions(MadeCompanions&&) noexcept = default;
    MadeCompanions& operator=(MadeCompanions&&) noexcept = default;

    // Whether somebody else could take a companion's name that came free, so
    // that the connection opened after this claim keeps its companions when
    // it closes.
    bool keep_when_closed() const noexcept { return keep_; }

    // Removes each of them that is still the file made here (a log still
    // empty), unless somebody uses them by now.
    void take_back() noexcept;

private:
    friend std::expected<MadeCompanions, std::string> claim_companions(const HeldDatabase& db);
    struct Made {
        std::string_view suffix;
        dev_t dev;
        ino_t ino;
    };
    HeldDatabase db_;  // the database the suffixes go after, its directory held while the names are
    std::vector<Made> made_;
    bool keep_ = false;
};

// Makes the missing companions of the database file `db` (it exists), in its
// held directory, where somebody else could take their names. A companion that
// cannot be made (a read-only directory) is left to SQLite. In a directory
// where only those who may write the database file create names, companions
// left unused that this opener may not write (kept while the directory was
// not so, or another member's that SQLite did not remove) are removed, for
// SQLite to make anew. Somebody else's that cannot be used is refused before
// anything is made, with the reason companion_refusal gives; whatever stands
// there is judged again when SQLite opens it, on its descriptor.
std::expected<MadeCompanions, std::string> claim_companions(const HeldDatabase& db);

// Why a companion cannot be used.
enum class CompanionFault {
    NotRegular,        // a link, a device, a FIFO
    Directory,         // a directory
    Linked,            // a regular file with another name elsewhere
    GrantsMore,        // its mode grants what the database file's does not
    ForeignOwner,      // its owner may not write the database file
    MissingForReader,  // missing, and the opener may not write the database file to make it
    Unreadable,        // there, and the opener may not open it as SQLite asks
    NotCompanion,      // it holds what SQLite never writes there: another file under the name
    Unmakeable,        // missing, and the opener may not write its directory to make it
    Planted,           // somebody else's in a shared sticky directory: anybody could have put it there
    Untied,            // begins as a kept journal does, but nothing in it ties it to this database
    SuperJournal,      // a journal of a transaction across several database files: it names another file
    ReadOnlyForWriter,  // the opener may write the database file, and this one it may only read
    WriteOpenFailed,    // its open for writing failed for a passing reason (read_only_retry.hpp)
};

// Why the companion `companion` can be no database's companion at all,
// whatever its mode: not a regular file, or another name of some other file.
// Judged before anything is changed on it.
std::optional<CompanionFault> structural_fault(const struct stat& companion);

// Why the companion `companion` cannot serve the database file `database`,
// `directory` the directory it lies in (nullptr when it cannot be looked
// at); nothing when it can. A planted one is refused before its mode and
// owner are judged.
std::optional<CompanionFault> companion_fault(const struct stat& companion, const struct stat& database,
                                              const struct stat* directory);

// What a companion's content proves it.
enum class CompanionProof {
    None,          // nothing SQLite writes there: another file under the name, a file of zeros
    Sqlites,       // SQLite's own (or the engine's, made empty): its mode may follow the database file's
    KeptAtCommit,  // a journal SQLite kept at a commit or a rollback, its header zeroed: used as it stands, never changed
    Untied,        // begins as a journal SQLite kept at a commit, but nothing ties it to this database
};

// What the companion `file` (its path, which names what kind it is), open
// at `fd` with status `companion`, holds, as proof that it is SQLite's own.
// Each state SQLite leaves at some instant is proven (companions.cpp names
// them beside their proofs): nothing; the start of a log ("-wal": its magic
// number); of a log index ("-shm": the header SQLite writes, or as SQLite
// leaves one it was rebuilding: cut to 3 bytes, or small and wholly zeros);
// or of a rollback journal ("-journal": its magic number; the zeros SQLite
// writes in its place until the records are on the disk, followed by the
// rest of the header: a sector size that is a power of two, and the page
// size of the database, `database.page_size`, or any page size where the
// database holds no page yet, 0; or a header of zeros, as SQLite keeps a
// journal at a commit or a rollback, with what ties it to this database,
// kept_journal.hpp).
// A file of zeros, a disk image or another program's file proves nothing. Whoever may rename
// the files of the directory could put another file of the opener's under a
// companion's name, which SQLite would overwrite: a file this open did not
// make is changed or used only when it is proven a companion.
CompanionProof plainly_companion(int fd, const struct stat& companion, std::string_view file,
                                 const DatabaseShape& database);

// Whether the rollback journal open at `fd` (status `journal`), whose magic
// number is written, ends with the name of a super-journal, as SQLite writes
// it for a transaction across several database files (writeSuperJournal) and
// reads it back before it plays the journal back (readSuperJournal): SQLite
// would then look at, open and remove that file, and the files it names, by
// whatever path the journal holds. No transaction of the engine's spans two
// files, so such a journal is another program's, and refused. Told exactly as
// SQLite reads it, whatever bytes the name holds: a length from 1 up to
// SQLite's longest path (sqlite_format.hpp) and no longer than what precedes
// it, a checksum that adds the name's bytes as SQLite's `char` (signed on
// x86-64), and a first byte that is not NUL (SQLite takes such a name for
// none).
bool names_super_journal(int fd, const struct stat& journal);

// The mode bits `mode` as a refusal shows them: four octal digits.
std::string mode_text(mode_t mode);

// Gives the companion open at `fd` (status `companion`), the opener's own,
// what SQLite gives the companions it makes: the database file's mode
// whatever the umask, and the database file's group where its mode shares
// the file with one; as root, the database file's owner too, but only for a
// file this process `made`: root never gives away a file of its own it did
// not make. A companion made for an earlier mode of the database file follows
// it so. Where the process cannot give it that group, the companion gets no
// group access: false then.
bool give_database_mode(int fd, const struct stat& companion, const struct stat& database, bool made);

// Whether somebody who may not write the database file `database` may
// create names in the directory `dir` (nullptr: it cannot be looked at, and
// is taken to be so): everybody, a group the database file does not let
// write, or a user other than the database file's owner and root.
bool others_may_create(const struct stat& database, const struct stat* dir);

// The reason a refused companion is named by, with what frees the open:
// "<shown> is not a regular file", "<shown> is a directory, not a regular
// file", "<shown> has more than one link: remove
// its other link (the rows in it stay the database's)", "<shown> grants
// access the database file does not grant", "<shown> belongs to a user who
// may not write the database file", "<shown> is missing, and only a user who
// may write the database file may make it", "<shown> may not be read by this
// user: an open by the database file's owner gives it the database file's
// mode", "<shown> (mode <mode>) may only be read by this user, who may write
// the database file: the next open by the database file's owner gives it the
// database file's mode", "<shown> holds something other than SQLite's own
// content: move it away (it is left as it was)", "<shown> begins as a journal
// SQLite kept at a commit, but nothing in it ties it to this database, and it
// cannot be told from another file of this user's: move it away if it is one
// (it is left as it was), else remove it", "<shown> is missing and
// <directory> may not be written by this user", "<shown> is the journal of a
// transaction across several database files, which the engine never plays
// back: open the database once with the program that wrote it, which
// finishes that transaction (it is left as it was)", and for a planted one the
// walk's refusal of an entry anybody could have put in <directory>
// (judged_path.hpp), and for a failed open for writing "<shown>: " and the
// system's text for `error`. `companion` is its name as SQLite was given it;
// it is shown as the companion of the database as `db` shows it. `mode`: the
// companion's, for the refusal of one the opener may only read.
std::string companion_refusal(const HeldDatabase& db, const std::string& companion, CompanionFault fault,
                              mode_t mode = 0, int error = 0);

}  // namespace velmora::db
