// The files SQLite keeps beside a database ("-wal", "-shm", "-journal"):
// whether an open may use the ones it finds there, and the making of the
// missing "-wal" and "-shm" before a connection would make them. Not the
// database file's own checks (database_file.hpp) nor the temporary database's
// companions, which lie in a directory nobody else may write
// (temporary_database.hpp).
//
// A connection adopts whatever file of a companion's name it finds, and its
// writes go there: in a directory others may write (a shared folder, a
// temporary directory), a companion planted ahead of an open would hand the
// database's rows to whoever planted it, and one with content would be read
// as the database's own pages. So a companion is used only when it is a
// regular file that grants nobody access the database file does not grant:
// its mode within the database file's (its group bits only for the database
// file's group, or as far as the database file grants everybody), and owned
// by the database file's owner, by root, or by a user the database file
// already lets write. A database its owner shares with a group keeps opening
// for every member in either order: a member's companion is the member's,
// but the database file already lets the member write.
//
// A companion checked and then missing when the connection opens could be
// raced into place in between, so the missing "-wal" and "-shm" are made
// first, as SQLite would make them (the database file's mode and group, and
// as root its owner), and the check looks at what is there then.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace velmora::db {

// The companions one claim made, so that a refused open can take them back.
class MadeCompanions {
public:
    MadeCompanions() = default;
    MadeCompanions(MadeCompanions&&) noexcept = default;
    MadeCompanions& operator=(MadeCompanions&&) noexcept = default;

    // Removes each of them that is still the empty file made here, unless
    // somebody uses them by now.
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
};

// Makes the missing "-wal" and "-shm" of the database file `path` (absolute;
// it exists) and checks every companion there. The reason they cannot be
// used names the first that cannot, with `name` the path as the caller gave
// it: "<name>-wal is not a regular file", "<name>-wal grants access the
// database file does not grant", "<name>-wal belongs to a user who may not
// write the database file" (likewise "-shm", "-journal"). A refusal takes
// back what it made. A companion that cannot be made (a read-only directory)
// is left to SQLite, which reports what fails.
std::expected<MadeCompanions, std::string> claim_companions(const std::string& path, const std::string& name);

// The same check, making nothing, for a database file not made yet: what is
// there is held against the private file the engine will make (this user's,
// mode 0600). Empty when nothing stands in the way.
std::string unusable_companions_of_new(const std::string& path, const std::string& name);

}  // namespace velmora::db
