// The private temporary database behind ":memory:" (and the empty path): its
// name in the temporary directory, its files made by this process alone, the
// record that lets a later open find what a killed holder left, and the
// removal of those leftovers. Not the record's file format and lock
// (temporary_record.hpp), nor how a file tells that it is in use
// (held_files.hpp).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace velmora::db {

// The database file and its "-wal" and "-shm" companions, created empty by
// this process with O_EXCL and mode 0600 so that nobody else can have placed
// or opened them first, and removed when the last holder goes. Only files
// that are still the ones created here (same device and inode) are removed.
// The database file stays claimed (held_files.hpp) while this object lives.
class TempDatabaseFile {
public:
    // A new temporary database in TMPDIR (or "/tmp"), after removing what
    // killed holders left there. With `from_image`, the database file holds
    // a database made from the migrated image where one can be made
    // (`copied` says whether it was). The image's workbench is taken only
    // once the file is claimed, for the making and writing of its bytes, not
    // for the sweep and the record. The record of the directory is waited
    // for at most `record_wait` (then neither sweep nor record happens).
    static std::expected<std::shared_ptr<TempDatabaseFile>, std::string> create(
        bool from_image, std::chrono::milliseconds record_wait, bool& copied);

    TempDatabaseFile(const TempDatabaseFile&) = delete;
    TempDatabaseFile& operator=(const TempDatabaseFile&) = delete;
    ~TempDatabaseFile();

    const std::string& path() const noexcept { return path_; }

private:
    struct Created {
        std::string path;
        dev_t dev;
        ino_t ino;
    };

    TempDatabaseFile(std::string path, std::chrono::milliseconds record_wait)
        : path_(std::move(path)), record_wait_(record_wait) {}
    int create_all(bool from_image, bool& copied);

    std::string path_;
    std::vector<Created> created_;
    int claim_ = -1;
    // This object put its name in the record, and takes it out when it goes.
    bool recorded_ = false;
    std::chrono::milliseconds record_wait_;
};

// The temporary file name for ":memory:" in `directory` (the TMPDIR rule):
// "velmora_memdb_" + pid + "_" + counter + "_" + `draw` as 16 lower-case
// hexadecimal digits + ".db", joined with a "/" unless the directory is empty
// or already ends with one.
std::string temporary_database_path(const std::string& directory, long pid, std::uint64_t counter, std::uint64_t draw);

}  // namespace velmora::db
