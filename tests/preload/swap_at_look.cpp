// A library the Python tests preload into a child to put another file at a name at the one
// instant no outside program can hit on purpose: after the engine's look at the name (its O_PATH
// open) and before its open of what the look judged (through the look's link in /proc, or by the
// name where /proc is not mounted). It defines openat(2), which the engine calls, and passes every
// call on. Set by the environment of the child:
//   VELMORA_SWAP_ENTRY   the entry whose judged open is met by the swap ("shop.db-wal")
//   VELMORA_SWAP_SKIP    how many judged opens of it come before that one (default 0)
//   VELMORA_SWAP_FROM    the file renamed over it
//   VELMORA_SWAP_TO      the path of the entry
//   VELMORA_SWAP_NO_PROC where set, the links under /proc/self/fd are missing, as in a mount
//                        namespace where /proc is not mounted
// The swap happens once. Not for anything but the tests.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kFdLinks[] = "/proc/self/fd/";

// The descriptor of the last look at the entry (-1: none yet), and the judged opens of it so far.
std::atomic<int> g_look{-1};
std::atomic<int> g_judged_opens{0};
std::atomic<bool> g_swapped{false};

// Whether the open of `name` with `flags` opens what the last look at `entry` judged.
bool opens_the_look(const char* name, int flags, const char* entry) {
    const int look = g_look.load();
    if (look < 0 || (flags & O_PATH) != 0) return false;
    if (std::strcmp(name, entry) == 0) return true;
    return std::string(name) == kFdLinks + std::to_string(look);
}

}  // namespace

extern "C" int openat(int dir, const char* name, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    using Call = int (*)(int, const char*, int, ...);
    static const auto real = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "openat"));
    const char* entry = std::getenv("VELMORA_SWAP_ENTRY");
    if (entry != nullptr && opens_the_look(name, flags, entry)) {
        const char* skip = std::getenv("VELMORA_SWAP_SKIP");
        if (g_judged_opens++ == (skip != nullptr ? std::atoi(skip) : 0) && !g_swapped.exchange(true)) {
            std::rename(std::getenv("VELMORA_SWAP_FROM"), std::getenv("VELMORA_SWAP_TO"));
        }
        g_look = -1;
    }
    if (std::getenv("VELMORA_SWAP_NO_PROC") != nullptr && std::strncmp(name, kFdLinks, sizeof kFdLinks - 1) == 0) {
        errno = ENOENT;
        return -1;
    }
    const int fd = real(dir, name, flags, mode);
    if (fd >= 0 && entry != nullptr && (flags & O_PATH) != 0 && std::strcmp(name, entry) == 0) g_look = fd;
    return fd;
}
