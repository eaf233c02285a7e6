// A bounded wait for another process, by looking again after growing
// pauses: for a lock that may only be tried, or for a file another process is
// about to place. A blocking lock wait could not be given up when its holder
// is stopped. Not for anything this process holds (that is a mutex's), nor
// SQLite's own busy wait.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace velmora::db {

class PollingWait {
public:
    using Clock = std::chrono::steady_clock;

    // Gives up `limit` from now; no pause is longer than `longest`.
    explicit PollingWait(std::chrono::milliseconds limit, std::chrono::milliseconds longest = kLongestPause)
        : deadline_(Clock::now() + limit), longest_(longest) {}

    // Sleeps before the next look: 1 ms at first, doubling up to the longest
    // pause (50 ms unless the wait says otherwise), never past the deadline.
    // Returns false without sleeping once the deadline has passed; the
    // caller then gives up.
    bool pause() {
        const auto now = Clock::now();
        if (now >= deadline_) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause_, deadline_ - now));
        pause_ = std::min(pause_ * 2, longest_);
        return true;
    }

private:
    static constexpr std::chrono::milliseconds kLongestPause{50};
    Clock::time_point deadline_;
    std::chrono::milliseconds longest_;
    std::chrono::milliseconds pause_{1};
};

}  // namespace velmora::db
