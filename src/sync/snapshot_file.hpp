// Reading and atomically replacing the engine's two JSON snapshot files. Not their content
// (engine.hpp encodes and decodes it).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sync/error.hpp"

namespace velmora::sync {

// The file's path with its extension replaced by "tmp" (".tmp" appended when it has none; a
// leading dot starts no extension): outbox.json -> outbox.tmp, .outbox -> .outbox.tmp. A file
// already named so writes through "<name>.tmp", so the file itself is never written in place.
std::filesystem::path temporary_path_for(const std::filesystem::path& path);

// Writes `text` whole to the temporary path, then renames it over `path`, so the file is always
// either the old one or the new one. Missing directories are created. A stale temporary file is
// removed first and the new one is created exclusively without following links, so a file or
// link planted there cannot redirect the write. A new file is created 0600; a replaced file
// keeps its mode. Nothing is forced to stable storage.
// Failures are Storage: "create <what> snapshot directory failed: ", "write <what> snapshot
// failed: " or "replace <what> snapshot failed: " with the operating system's text; the
// temporary file is removed again after a failed write or rename.
SyncResult<void> replace_snapshot_file(const std::filesystem::path& path, std::string_view text, std::string_view what);

// Which failures to read a file's status mean that there is no file. Missing: only its absence.
// Unreachable: also a path that cannot lead to any file (a regular file or a loop of links on
// the way, a name too long); a failure that may hide an existing file (permissions, I/O) never
// counts, so that such a file is never taken for a missing one and later overwritten.
enum class NoFileWhen { Missing, Unreachable };

// The file's whole UTF-8 text; none when there is no file as `no_file` says. Any other failure,
// a directory included, is Storage "read <what> snapshot failed: ..." with the system's text.
SyncResult<std::optional<std::string>> read_snapshot_file(const std::filesystem::path& path, std::string_view what,
                                                          NoFileWhen no_file = NoFileWhen::Missing);

}  // namespace velmora::sync
