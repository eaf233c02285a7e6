// SIGINT and SIGTERM noted while a command works; see command_signals.hpp.
#include "db/files/command_signals.hpp"

#include <signal.h>

#include <atomic>
#include <mutex>

#include "core/process/fork_guard.hpp"

namespace velmora::db {

namespace {

// What the handler may touch: a lock-free atomic alone.
std::atomic<int> g_arrived{0};
static_assert(std::atomic<int>::is_always_lock_free);

// How many commands note the signals now, and the dispositions found when the
// first began: set and put back under the lock, never from the handler.
std::mutex g_lock;
[[maybe_unused]] const bool g_lock_held = (core::hold_across_fork(core::ForkHeldLock::CommandSignals, g_lock), true);
int g_noting = 0;
struct sigaction g_found_int {};
struct sigaction g_found_term {};
struct sigaction g_found_io {};

extern "C" void note_signal(int signal) {
    int none = 0;
    g_arrived.compare_exchange_strong(none, signal);
}

// A lease's break: the command looks at the lease at its next step.
extern "C" void let_be(int) {}

}  // namespace

SignalsNoted::SignalsNoted() {
    std::lock_guard lock(g_lock);
    if (g_noting++ > 0) return;
    g_arrived.store(0);
    struct sigaction noting {};
    noting.sa_handler = &note_signal;
    sigemptyset(&noting.sa_mask);
    // System calls the signal meets go on: the command looks at its steps.
    noting.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &noting, &g_found_int);
    ::sigaction(SIGTERM, &noting, &g_found_term);
    noting.sa_handler = &let_be;
    ::sigaction(SIGIO, &noting, &g_found_io);
}

SignalsNoted::~SignalsNoted() {
    std::lock_guard lock(g_lock);
    if (--g_noting > 0) return;
    ::sigaction(SIGINT, &g_found_int, nullptr);
    ::sigaction(SIGTERM, &g_found_term, nullptr);
    ::sigaction(SIGIO, &g_found_io, nullptr);
}

int SignalsNoted::arrived() noexcept { return g_arrived.load(); }

std::string interrupted_by(int signal) {
    switch (signal) {
        case SIGINT: return "interrupted by SIGINT";
        case SIGTERM: return "interrupted by SIGTERM";
        default: return "interrupted by signal " + std::to_string(signal);
    }
}

}  // namespace velmora::db
