// An engine connection's open as the system calls SQLite makes see it; see
// open_state.hpp.
#include "db/files/open_state.hpp"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "db/files/held_files.hpp"
#include "db/files/process_descriptors.hpp"

namespace velmora::db {

// Carries, per thread, what passes between the code opening a connection and the file opens made
// for it. A ConnectionFor names the database and clears earlier outcomes; the take_ functions hand
// each outcome out once and reset it, so they must run on the thread that did the open. A
// descriptor ends in refuse, which closes it, or accept, which passes it on.
thread_local OpenState t_open;

// Whatever refusal, or note of a companion made, an earlier call left on the
// thread goes first (guarded_open.hpp).
ConnectionFor::ConnectionFor(const HeldDatabase& db, std::optional<FileKey> judged_one_name) noexcept
    : previous_(t_open.connection_for), previous_one_name_(t_open.judged_one_name) {
    t_open.companion_refusal.reset();
    t_open.made = {};
    t_open.database_refusal.reset();
    t_open.unmade_because = 0;
    t_open.accepted.reset();
    t_open.connection_for = &db;
    t_open.judged_one_name = judged_one_name;
}

// Only the context returns to the enclosing scope's; the outcomes stay, to be taken after this
// object is gone.
ConnectionFor::~ConnectionFor() {
    t_open.connection_for = previous_;
    t_open.judged_one_name = previous_one_name_;
}

std::optional<FileKey> ConnectionFor::opened() const noexcept { return t_open.accepted; }

std::optional<CompanionRefusal> take_companion_refusal() {
    return std::exchange(t_open.companion_refusal, std::nullopt);
}

MadeBySqlite take_made_companions() { return std::exchange(t_open.made, MadeBySqlite{}); }

std::optional<DatabaseRefusal> take_database_refusal() { return std::exchange(t_open.database_refusal, std::nullopt); }

int take_unmade_because() { return std::exchange(t_open.unmade_because, 0); }

std::optional<HeldFile> held_named(std::string_view file) {
    // The thread's named file answers only on an exact match of its SQLite name.
    if (const NamedFile* named = t_open.named; named != nullptr && named->sqlite_name == file) return named->held;
    return held_file(file);
}

int open_to_judge(const HeldFile& held, int flags, int mode) {
    return open_judged(held.dir(), held.c_name(), flags, static_cast<mode_t>(mode));
}

bool link_at_name(int err) noexcept { return err == ELOOP; }

int refuse(Opening& o, core::OwnedFd& fd, int err) {
    o.refused = true;
    close_look(fd.release());
    // Set after the close, which may itself change errno.
    errno = err;
    return -1;
}

int accept(core::OwnedFd& fd, int flags, bool companion) {
    // Non-blocking mode stays only where `flags` asks for it; if F_GETFL fails, the mode is left
    // alone.
    if ((flags & O_NONBLOCK) == 0) {
        const int now = ::fcntl(fd.get(), F_GETFL);
        if (now >= 0) ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK);
    }
    note_open(fd.get(), companion);
    return fd.release();
}

}  // namespace velmora::db
