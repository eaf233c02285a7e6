// The private temporary database behind ":memory:" and the empty path: the
// directory of this user's it lies in, its name there, its files made by this
// process alone, and the removal of what killed holders left. Not how a file
// tells that it is in use (held_files.hpp).
//
// The temporary directory is shared by every user of the machine, so the
// temporaries lie one directory down, in "velmora-<user id>". That directory
// is made private (0700) and used only while it is a directory of this user's
// that nobody else may enter, never through a link. Where somebody else holds
// the name (a file, a link, a directory of theirs or one others may write), a
// fresh private directory "velmora-<user id>-XXXXXX" is made beside it, and
// removed with the close of its last temporary database. Nobody else can
// plant, race into place or read anything in there. So what a killed holder
// left is found by listing the directory: a temporary database is abandoned
// once nobody holds its claim.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/owned_fd.hpp"
#include "db/files/held_directory.hpp"

namespace velmora::db {

// A temporary database: its file and its "-wal" and "-shm", created by this
// process with O_EXCL and mode 0600 in the held private directory. The file
// stays claimed (held_files.hpp) while this object lives. When the last
// holder goes, the files that are still the ones created here (same device
// and inode) are removed without waiting for anything, and the fallback
// directory with them once it is empty.
class TempDatabaseFile {
public:
    // A new temporary database in this user's directory under TMPDIR (or
    // "/tmp"), after removing what killed holders left there. With
    // `from_image`, the file holds a database made from the migrated image
    // where one can be made; `copied` tells whether it was. The image's
    // workbench is taken only once the file is claimed.
    static std::expected<std::shared_ptr<TempDatabaseFile>, std::string> create(bool from_image, bool& copied);

    TempDatabaseFile(const TempDatabaseFile&) = delete;
    TempDatabaseFile& operator=(const TempDatabaseFile&) = delete;
    ~TempDatabaseFile();

    // The database file's path, for texts.
    const std::string& path() const noexcept { return held_.shown; }
    // The database file in its private directory, held as every database's
    // directory is. Every connection opens it through this.
    const HeldDatabase& held() const noexcept { return held_; }

private:
    struct Created {
        const char* suffix;  // "" for the database file itself
        dev_t dev;
        ino_t ino;
    };

    // The database `name` in the private directory `directory` (held, no
    // name yet).
    TempDatabaseFile(HeldDatabase directory, std::string name);
    int create_all(bool from_image, bool& copied);

    HeldDatabase held_;
    std::vector<Created> created_;
    core::OwnedFd claim_;
};

// The temporary file's name for ":memory:" in its directory:
// "velmora_memdb_" + pid + "_" + counter + "_" + `draw` as 16 lower-case
// hexadecimal digits + ".db".
std::string temporary_database_name(long pid, std::uint64_t counter, std::uint64_t draw);

// This user's own name for a directory of temporary databases under `top`
// (the temporary directory, absolute): "velmora-" + user id.
std::string own_temporary_directory(const std::string& top);

// This user's directory for temporary databases under `top`, held, with its
// path as texts show it: this user's own name, made where missing, or a fresh
// private directory beside it where somebody else holds that name. The errno
// where neither can be had.
std::expected<HeldDatabase, int> private_temporary_directory(const std::string& top);

}  // namespace velmora::db
