// Times the check every open of the engine's makes before it opens: whether one of descriptors
// 0, 1 and 2 is free, on the common path where none is. The fill asks it with one poll of the
// three; the yardstick is the three fcntl calls, one a number, that would ask the same. Medians
// over the rounds of the cost of one check. Run: ninja bench_standard_streams_check &&
// ./bench_standard_streams_check [rounds]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "db/files/standard_streams.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kChecks = 200000;

// Nanoseconds of one call of `check`, the median over `rounds`.
template <class Check>
double median_ns(int rounds, Check check) {
    std::vector<double> per_call;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        for (int i = 0; i < kChecks; ++i) check();
        per_call.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kChecks);
    }
    std::sort(per_call.begin(), per_call.end());
    return per_call[per_call.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 11;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0) {
            std::fprintf(stderr, "descriptor %d is free: run with 0, 1 and 2 open\n", fd);
            return 1;
        }
    }
    int sink = 0;
    const double fcntls = median_ns(rounds, [&] {
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) sink += ::fcntl(fd, F_GETFD) < 0 ? 1 : 0;
    });
    const double poll = median_ns(rounds, [] { velmora::db::fill_standard_streams(); });
    std::printf("the check that 0, 1 and 2 are filled, none free; medians of %d rounds of %d checks\n", rounds,
                kChecks);
    std::printf("  one poll of the three (the fill)   %8.1f ns\n", poll);
    std::printf("  three fcntl calls                  %8.1f ns   ratio %5.2f\n", fcntls, poll / fcntls);
    return sink == 0 ? 0 : 1;
}
