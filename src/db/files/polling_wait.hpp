// A bounded wait for something another process does, by asking again after
// pauses that grow: for the lock of a file that may only be tried (a wait
// that blocks could not be given up when its holder is stopped), or for a
// file another process is about to place. Not a wait for anything this
// process holds (that is a mutex's), nor SQLite's own busy waiting.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace velmora::db {

class PollingWait {
public:
    using Clock = std::chrono::steady_clock;

    // Gives up `limit` from now.
    explicit PollingWait(std::chrono::milliseconds limit) : deadline_(Clock::now() + limit) {}

    // Sleeps before the next look: 1 ms at first, doubling up to 50 ms, and
    // never past the deadline. False, without sleeping, once the deadline has
    // passed: the caller gives up.
    bool pause() {
        const auto now = Clock::now();
        if (now >= deadline_) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause_, deadline_ - now));
        pause_ = std::min(pause_ * 2, kLongestPause);
        return true;
    }

private:
    static constexpr std::chrono::milliseconds kLongestPause{50};
    Clock::time_point deadline_;
    std::chrono::milliseconds pause_{1};
};

}  // namespace velmora::db
