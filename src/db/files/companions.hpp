// The files SQLite keeps beside a database ("-wal", "-shm", "-journal"):
// what one must be to be used, the making of missing ones, and the mode the
// engine gives one. Not the check on SQLite's own descriptor
// (companion_open.hpp), the directories above the database (judged_path.hpp),
// nor the temporary database's companions (temporary_database.hpp).
//
// A companion grants nobody more than the database file does. SQLite writes
// the rows into whatever file has a companion's name and reads its content as
// the database's pages, so a planted file would hand the rows to its planter.
// A companion is used only where it is a regular file of one link (with a
// second link SQLite would overwrite some other file), its access lies within
// the database file's, and its owner is the opener, the database file's
// owner, root, or a user the database file lets write. Membership of one of
// the database file's groups is told by the companion's group, which only a
// member can give it; the user database is never asked, since its lookup may
// block while SQLite holds its locks. Access is read from a file's ACL where
// it has one (file_access.hpp): its mode's group bits are then the mask.
//
// In a sticky directory that somebody the opener does not trust may write, a
// companion owned by neither the opener nor the directory's owner is never
// used: anybody could have put it there.
//
// Missing companions are made ahead only where somebody who may not write the
// database file may create names beside it: that user could take a name that
// came free and so refuse every later open. There they are made before each
// connection and kept when the connections close (an empty journal is never
// replayed). Elsewhere the last close removes the "-wal" and "-shm" as SQLite
// does. A user who may only read the database file makes nothing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/files/file_access.hpp"
#include "db/files/held_directory.hpp"
#include "db/files/held_files.hpp"
#include "db/files/judged_path.hpp"
#include "db/files/kept_journal.hpp"
#include "db/files/sqlite_format.hpp"

struct stat;

namespace velmora::db {

// A companion an open made, told by its kind and identity.
struct MadeCompanion {
    std::string_view suffix;  // empty: none
    dev_t dev = 0;
    ino_t ino = 0;
};

// The companions one claim made, for a refused open to take back, and
// whether connections keep their companions when they close.
class MadeCompanions {
public:
    MadeCompanions() = default;
    MadeCompanions(MadeCompanions&&) noexcept = default;
    MadeCompanions& operator=(MadeCompanions&&) noexcept = default;

    // True where somebody else could take a companion's name that came free.
    // The connection opened after this claim then keeps its companions when
    // it closes.
    bool keep_when_closed() const noexcept { return keep_; }

    // Removes each companion made here, and each of `also` (those SQLite's
    // opens made for the connection refused after this claim), that is still
    // the same file, only while nobody uses the database: this process's
    // other connections and every other process's alike. A "-wal" or
    // "-journal" goes only while empty. The one way a refused open removes
    // the companions it made, whichever refusal it met.
    void take_back(std::span<const MadeCompanion> also = {}) noexcept;

private:
    friend std::expected<MadeCompanions, std::string> claim_companions(const HeldDatabase& db);
    HeldDatabase db_;  // the companions' database; keeps their directory held
    std::vector<MadeCompanion> made_;
    bool keep_ = false;
};

// Makes the missing companions of the database file `db` where somebody else
// could take their names; one that cannot be made is left to SQLite. Where
// only users who may write the database file create names, unused companions
// this opener may not write (kept while others could create names there, or
// left by another member) are removed for SQLite to make anew. Somebody
// else's companion that cannot be used is refused, with companion_refusal's
// text, before anything is made. What stands there is judged again on the
// descriptor SQLite opens.
std::expected<MadeCompanions, std::string> claim_companions(const HeldDatabase& db);

// Why a companion cannot be used.
enum class CompanionFault {
    NotRegular,        // a link, a device, a FIFO
    Directory,         // a directory
    Linked,            // a regular file with another name elsewhere
    GrantsMore,        // its access grants what the database file's does not
    AclUnread,         // it may grant more only by an ACL that could not be read: its own, the database file's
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
    Replaced,           // another file was put at its name while the open judged it (judged_open.hpp)
    OwnerShutOut,       // this user's, and the database file's owner's entry could not be given it (GivenMode)
};

// Why `companion` can be no database's companion, whatever its mode: it is
// not a regular file, or it has a second link. Judged before anything on it
// is changed.
std::optional<CompanionFault> structural_fault(const struct stat& companion);

// Why `companion` cannot serve the database file `database`, or nothing when
// it can. `directory` is the directory it lies in, nullptr where that cannot
// be looked at. A planted companion is refused before its access and owner
// are judged. Each party's access is compared: the owner's, others', each
// user and group either file's ACL names and the companion's group; a user
// whose access to the database hangs on groups the process cannot tell gets
// the least it may have. A companion given the database file's ACL passes.
// One that grants more only where an ACL could not be read is AclUnread.
// `made`: this open made it, so it is the opener's whatever owner a user
// namespace shows it with, and planted by nobody.
std::optional<CompanionFault> companion_fault(const AccessOf& companion, const AccessOf& database,
                                              const JudgedDirectory* directory, bool made = false);

// What a companion's content proves it.
enum class CompanionProof {
    None,          // nothing SQLite writes there: another file under the name, a file of zeros
    Sqlites,       // SQLite's own (or the engine's, made empty): its mode may follow the database file's
    KeptAtCommit,  // a journal SQLite kept at a commit or a rollback, its header zeroed: used as it stands, never changed
    Untied,        // begins as a journal SQLite kept at a commit, but nothing ties it to this database
};

// What the companion `file` holds, as proof that it is SQLite's own. `fd` is
// open on it with status `companion`; the suffix of `file` gives its kind.
// Every state SQLite leaves at some instant is proven, each named beside its
// proof in companions.cpp. A file of zeros, a disk image or another program's
// file proves nothing. A file this open did not make is changed or used only
// once proven: whoever may rename the directory's files could put another
// file of the opener's under the name, and SQLite would overwrite it. A file
// that changes while it is read is read again (companions.cpp, kLooks).
CompanionProof plainly_companion(int fd, const struct stat& companion, std::string_view file,
                                 const DatabaseShape& database);

// Whether the regular companion `file` (status `st`) of kind `suffix` holds
// nothing a database needs once nobody uses it: it is empty, or it is a
// "-shm" proven SQLite's index by its content, read through a look that is
// still that file (the next connection rebuilds an index). A "-wal" or
// "-journal" with content may hold rows.
bool holds_nothing_needed(std::string_view suffix, const NameIn& file, const struct stat& st);

// Whether the companion `suffix` beside the name `base` (a link not
// followed) is one this user's open takes as it stands beside a private
// database of this user's put at that name (mode 0600, no ACL), holding
// nothing of the file that stood there before: a regular file of one link of
// this user's that grants nobody else anything and holds nothing a database
// needs once nobody uses it (holds_nothing_needed). So are the empty log and
// journal, and the index, the engine keeps beside a database it opened where
// others may make names. Whether a program still uses it the caller asks.
bool serves_a_private_database(const NameIn& base, std::string_view suffix);

// Whether the rollback journal open at `fd` (status `journal`, its magic
// number written) ends with a super-journal's name, told exactly as SQLite
// reads it. SQLite writes one for a transaction across several database
// files. Before it plays the journal back, it opens and removes that file
// and the files it names, by whatever path the journal holds. No transaction
// of the engine's spans two files, so such a journal is another program's.
bool names_super_journal(int fd, const struct stat& journal);

// The mode bits `mode` as a refusal shows them: four octal digits.
std::string mode_text(mode_t mode);

// What giving a companion the database file's access came to.
enum class GivenMode {
    Given,  // what could be given (no group access where the group could not be)
    // The companion is another user's than the database file's owner, who
    // could reach it only by an entry of its ACL, and that ACL could not be
    // given: the database file's owner could not open it.
    OwnerShutOut,
};

// The mode every companion the engine or SQLite makes for an engine
// connection is made with: its owner's alone, until give_database_mode gives
// it the database file's access.
inline constexpr mode_t kMadePrivate = 0600;

// Gives the opener's own companion open at `fd` what SQLite gives the
// companions it makes, and the database file's ACL: the database file's mode
// whatever the umask, its access ACL where it has one (else the companion's
// own goes, one a directory's default ACL gave it among them), and its group
// where the owning group's entry grants the group anything. A companion that
// stays another user's than the database file's owner gets that ACL party by
// party (FileAccess::acl_owned_by): its owner's entry grants what the
// database file grants its owner, and the database file's owner gets an
// entry of its own. Root gives the database file's owner and group only to a
// file this process `made`: it never gives away a file of its own it did not
// make. Where the group cannot be given, the companion gets no group access:
// with the database file's ACL, its owning group's entry grants nothing.
// Where an ACL cannot be set, or what the database file grants is not proven
// (its ACL unread, FileAccess::unproven), the companion gets what the
// database file surely grants its owner and everybody else
// (FileAccess::least) without group bits: where its ACL is unread, its
// owner's access alone, which no entry of that ACL can undercut. Root's is
// the owner's all the same.
GivenMode give_database_mode(int fd, const AccessOf& companion, const AccessOf& database, bool made);

// Whether somebody who may not write the database file `database` may
// create names in the directory `dir`: everybody, a group the database file
// does not let write, or a user other than the database file's owner and
// root (its owner, or one its ACL names whom the database file may not let
// write). A `dir` of nullptr (it cannot be looked at) counts as yes.
bool others_may_create(const AccessOf& database, const JudgedDirectory* dir);

// A companion's file as a refusal saw it: its identity, and how many links
// it has.
struct CompanionFile {
    dev_t dev = 0;
    ino_t ino = 0;
    nlink_t links = 0;
};

// The refusal of `companion` (its name as SQLite was given it) for `fault`:
// the companion as `db` shows it, then what is wrong and what frees the open,
// as fault_text in companions.cpp gives it; "<shown> (mode <mode>) may only be
// read ..." for ReadOnlyForWriter; "<shown> is missing and <directory> may not
// be written by this user" for Unmakeable. A planted companion gets the walk's
// planted_entry_refusal (judged_path.hpp); a failed open for writing gets
// "<shown>: " and the system's text for `error`. A companion of two links,
// `seen`, whose other link lies in the database's directory, gets "<shown>
// has more than one link, <other>: remove that link (the rows in it stay the
// database's)" where it is still that file and holds SQLite's own content.
// A companion another user owns, unreadable or only readable by this user,
// is mended by that user's open, and the text names that user; one of the
// database file's owner's names that owner. AclUnread names the files whose
// ACL could not be read. Where a
// companion refused for granting more or for its owner belongs to a user who
// may not write the database, in a sticky directory this user neither owns
// nor rules as root, the text adds that its owner or root may remove it.
std::string companion_refusal(const HeldDatabase& db, const std::string& companion, CompanionFault fault,
                              mode_t mode = 0, int error = 0, const CompanionFile& seen = {});

}  // namespace velmora::db
