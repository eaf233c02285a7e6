// Keeping the engine's descriptors, and SQLite's, off the standard streams'
// numbers (0, 1, 2), without closing a descriptor whose close would drop a
// lock of the process's. Not how a file is judged before it is opened
// (judged_open.hpp), nor the one decision to close or keep a descriptor
// (process_descriptors.hpp).
//
// A process may run with a standard stream closed (a daemon, `prog <&-
// 2>&-`). An open then lands on that number, and a write meant for the
// stream would reach the file opened there. Moving the descriptor and closing
// the slot is no cure: closing any descriptor of a file drops every POSIX lock
// the process holds on the file, SQLite's among them, and the slot comes free
// again for the next open. So the free slots are filled with /dev/null before
// every open, as SQLite fills one it was handed, and stay filled.
#pragma once

#include <utility>

namespace velmora::db {

// Fills each of the descriptors 0, 1 and 2 that is free with /dev/null, open
// for reading as SQLite opens it there: one fcntl call each where none is
// free. Nothing it opens is ever closed but a /dev/null that another thread
// left no slot for.
void fill_standard_streams() noexcept;

// What an open whose descriptor landed on a standard stream's number made.
enum class Opened {
    AnyFile,  // a file that may be open elsewhere in the process, with its locks
    NewFile,  // a file this open made (O_EXCL, O_TMPFILE): nothing else has it open
};

// `fd`, a descriptor just opened with the standard streams filled, moved off
// their numbers where another thread freed one meanwhile and it landed
// there. The slot is then closed only where that drops no lock: for a new
// file, or where no other descriptor of the process has the file
// (close_look); else it stays, holding the file. -1 with errno for -1.
int beyond_standard_streams(int fd, Opened opened = Opened::AnyFile) noexcept;

// The descriptor `open()` returns, opened with the standard streams filled
// first, and never one of their numbers.
template <class Open>
int open_beyond_standard_streams(Open&& open, Opened opened = Opened::AnyFile) noexcept {
    fill_standard_streams();
    return beyond_standard_streams(std::forward<Open>(open)(), opened);
}

}  // namespace velmora::db
