// Reading a small text file of /proc whole (mountinfo, locks): for the
// refusals' looks at what the kernel shows. Not a reader of files the engine
// judges (held_files.hpp), whose reads are bounded.
#pragma once

#include <fcntl.h>

#include <optional>
#include <string>

namespace velmora::db {

// The whole of the file of /proc at `path` (relative to the directory open
// at `dir`, a /proc judged already); nothing where it cannot be read.
std::optional<std::string> proc_file(const char* path, int dir = AT_FDCWD);

// The same into `text`, whose room is kept from one read of a file to the
// next: false where it cannot be read. The kernel builds such a file afresh
// at each read, at most a page of it, so what comes and goes between two
// reads may be missed or read twice; nothing is allocated between them once
// the room fits.
bool proc_file_into(std::string& text, const char* path, int dir = AT_FDCWD);

}  // namespace velmora::db
