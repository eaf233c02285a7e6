// The database files the engine's connections have open, and the reads of
// such a file through the descriptor its connection uses. Not the descriptors
// SQLite opens for any connection, nor the closing or keeping of the engine's
// own (process_descriptors.hpp), nor what an open judges (database_open.hpp,
// companion_open.hpp).
//
// The table's lock keeps the rule in process_descriptors.hpp. Every open and
// close of an engine connection's database file takes it, and so do the
// opens and removals of its companions. Among them is the "-shm", which the
// unix VFS opens under its mutex of its list of inodes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "db/files/kept_journal.hpp"
#include "db/files/process_descriptors.hpp"

namespace velmora::db {

// A database file an engine connection has open:
// - its identity and the descriptor SQLite uses for it, open while the
//   entry is (file_close in guarded_open.cpp);
// - whether the connection reads it alone, and whether its user may not
//   write it (such a reader makes no companion);
// - SQLite's own copies of the names of that connection's journal and log,
//   which live as long as the file is open.
// Several entries may share one name: a file replaced at a name while an
// older connection still has the one before. So a companion is tied to its
// connection by SQLite's very copy of its name, never by the name's text.
struct DatabaseOpen {
    FileKey key;
    int fd = -1;
    bool read_only = false;
    bool reader = false;
    const char* journal = nullptr;
    const char* wal = nullptr;
};
using Databases = std::multimap<std::string, DatabaseOpen, std::less<>>;

// The entry for the database file SQLite names `name`, made before anything
// is opened, so that nothing that can fail comes after the open; added once
// the file is open, and taken out as the connection closes it.
Databases::node_type new_database_entry(const char* name);
Databases::iterator add_database_open(Databases::node_type entry) noexcept;
void remove_database_open(Databases::iterator at) noexcept;

// The descriptor of the database file of the engine connection whose journal
// or log SQLite names `name` (its own copy of the name), or -1. A companion's
// database is always opened first.
int database_fd_of(const char* name);

// Whether an engine connection has the file `st` open through a held
// directory other than that of the SQLite name `name`.
bool open_through_another_directory(const struct stat& st, std::string_view name);

// The database file a companion belongs to, as an engine connection has it
// open at `fd`. Nothing where no engine connection has it open there.
//
// It is read through `fd` outside every lock. That is safe because only the
// connection that has `fd` asks, inside its own call into SQLite, and the
// connection cannot close the file while that call runs.
struct CompanionsDatabase {
    struct stat st;
    DatabaseShape shape;
    bool read_only;  // the connection reads it alone
    bool reader;     // the opener may not write it
};
std::optional<CompanionsDatabase> database_status(int fd);

// The pages of the database file `key` that an engine connection has open at
// `fd`, read through that very descriptor (as database_status is): closing a
// descriptor of their own would drop the process's locks on the file
// (process_descriptors.hpp).
class OpenDatabasePages final : public DatabasePages {
public:
    OpenDatabasePages(int fd, FileKey key) : fd_(fd), key_(key) {}
    bool read(std::uint32_t number, std::uint32_t size, unsigned char* out) const override;

private:
    int fd_;
    FileKey key_;
};

}  // namespace velmora::db
