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
// again for the next open. So the free slots are filled before every open,
// and stay filled, with what needs no file and nothing can write through: the
// read end of a pipe whose write end is closed, which reads as end of file
// and refuses every write. /dev/null would need a file that a chroot or a
// sandbox may lack.
#pragma once

#include <utility>

namespace velmora::db {

// Fills each of the descriptors 0, 1 and 2 that is free with the read end of
// a pipe without a writer, not closed on exec, as a standard stream is not.
// One poll of the three where none is free: it answers POLLNVAL for a free
// number (and for an O_PATH descriptor, whose slot the fill leaves as it is).
// Nothing it opens is ever closed but what another thread left no slot for.
void fill_standard_streams() noexcept;

// What an open whose descriptor landed on a standard stream's number made.
enum class Opened {
    AnyFile,  // a file that may be open elsewhere in the process, with its locks
    NewFile,  // a file this open made (O_EXCL, O_TMPFILE): nothing else has it open
};

// `fd`, a descriptor just opened with the standard streams filled, moved off
// their numbers where another thread freed one meanwhile and it landed
// there; the slot is filled again. A slot is closed where that drops no
// lock (holds_no_lock; a new file; or no other descriptor of the process
// has the file, close_look), and always where the descriptor is open for
// writing (close_off_standard_stream): a write meant for the stream would
// otherwise reach the file. Only a slot open for reading alone may stay,
// holding the file. -1 with errno for -1.
int beyond_standard_streams(int fd, Opened opened = Opened::AnyFile) noexcept;

// The one open every open of the engine's goes through, and SQLite's for
// every connection of the process: the descriptor `open()` returns, opened
// with the standard streams filled first, and never one of their numbers.
template <class Open>
int open_beyond_standard_streams(Open&& open, Opened opened = Opened::AnyFile) noexcept {
    fill_standard_streams();
    return beyond_standard_streams(std::forward<Open>(open)(), opened);
}

}  // namespace velmora::db
