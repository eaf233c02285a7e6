// The files SQLite keeps beside a database ("-wal", "-shm", "-journal"):
// whether an open may use the ones it finds there, and the making of the
// missing ones before a connection would make them. Not the database file's
// own checks (database_file.hpp) nor the temporary database's companions,
// which lie in a directory nobody else may write (temporary_database.hpp).
//
// A connection adopts whatever file of a companion's name it finds, and its
// writes go there: in a directory others may write (a shared folder, a
// temporary directory), a companion planted ahead of an open would hand the
// database's rows to whoever planted it, and one with content would be read
// as the database's own pages. So a companion is used only when it is a
// regular file that grants nobody access the database file does not grant:
// its mode within the database file's (its group bits only for the database
// file's group, or as far as the database file grants everybody), and owned
// by the opener itself, the database file's owner, root, or a user the
// database file already lets write. A member of the database file's group
// is told by the companion (its group is the database file's, which only a
// member can give it, in a database the group may write) as well as by the
// system's user database, so that a membership given only to a process's
// credentials counts too.
//
// A check and SQLite's open of the name are apart, so a name that comes free
// in between could be filled by somebody else. Where somebody who may not
// write the database file may create names beside it (a directory others,
// another group or another user may write), the names never come free: the
// missing "-wal", "-shm" and "-journal" are made before each connection (an
// empty journal is never replayed), and the connections keep them when they
// close (claimed().keep_when_closed()). Elsewhere only the "-wal" and "-shm"
// are made, and the last close removes them as SQLite does, so the database
// file stays alone. What the engine makes is made as SQLite makes it: the
// database file's mode, its group where the mode shares the file with one,
// and as root its owner; a companion of the opener's own that differs is
// given that mode again.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace velmora::db {

// The companions one claim made, so that a refused open can take them back,
// and whether connections must keep them when they close.
class MadeCompanions {
public:
    MadeCompanions() = default;
    MadeCompanions(MadeCompanions&&) noexcept = default;
    MadeCompanions& operator=(MadeCompanions&&) noexcept = default;

    // Whether somebody else could fill a companion's name that came free, so
    // that the connection opened after this claim keeps its companions when
    // it closes.
    bool keep_when_closed() const noexcept { return keep_; }

    // Removes each of them that is still the file made here (a log still
    // empty), unless somebody uses them by now.
    void take_back() noexcept;

private:
    friend std::expected<MadeCompanions, std::string> claim_companions(const std::string& path,
                                                                       const std::string& name);
    struct Made {
        std::string path;
        dev_t dev;
        ino_t ino;
    };
    std::string base_;  // the database file's name the suffixes go after
    std::vector<Made> made_;
    bool keep_ = false;
};

// Makes the missing companions of the database file `path` (absolute; it
// exists) and checks every companion there. The reason they cannot be used
// names the first that cannot, with `name` the path as the caller gave it:
// "<name>-wal is not a regular file", "<name>-wal grants access the database
// file does not grant", "<name>-wal belongs to a user who may not write the
// database file" (likewise "-shm", "-journal"). A refusal takes back what it
// made. A companion that cannot be made (a read-only directory) is left to
// SQLite, which reports what fails. In a directory where only those who may
// write the database file create names, companions left unused that this
// opener may not write (kept while the directory was not so, or another
// member's that SQLite did not remove) are removed and made anew.
std::expected<MadeCompanions, std::string> claim_companions(const std::string& path, const std::string& name);

// The same check, making nothing, for a database file not made yet: what is
// there is held against the private file the engine will make (this user's,
// mode 0600). Empty when nothing stands in the way.
std::string unusable_companions_of_new(const std::string& path, const std::string& name);

}  // namespace velmora::db
