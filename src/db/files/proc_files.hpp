// Reading a small text file of /proc whole (mountinfo, locks): for the
// refusals' looks at what the kernel shows. Not a reader of files the engine
// judges (held_files.hpp), whose reads are bounded.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <optional>
#include <string>

namespace velmora::db {

// What one read of such a file gives at most: the kernel's own buffer of it,
// a page of 4 KiB (more where pages are larger, or for a single line that
// does not fit one).
inline constexpr std::size_t kProcPage = 4096;

// The whole of the file of /proc at `path` (relative to the directory open
// at `dir`, a /proc judged already); nothing where it cannot be read.
std::optional<std::string> proc_file(const char* path, int dir = AT_FDCWD);

// The same into `text`, whose room is kept from one read of a file to the
// next: false where it cannot be read. The kernel builds such a file afresh
// at each read, at most a page of it, so what comes and goes between two
// reads may be missed or read twice; nothing is allocated between them once
// the room fits.
bool proc_file_into(std::string& text, const char* path, int dir = AT_FDCWD);

// The same where the file comes to no more than `at_most` bytes: true. False
// where it comes to more, as soon as its reads have given more (so that a
// long file costs a read or two), with what they gave in `text`. Nothing
// where it cannot be read.
std::optional<bool> proc_file_if_short(std::string& text, const char* path, std::size_t at_most,
                                       int dir = AT_FDCWD);

}  // namespace velmora::db
