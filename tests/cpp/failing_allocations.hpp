// Allocation failures a test injects on its own thread: FailingAllocations makes the n-th
// operator new of the thread and every later one fail for as long as it lives, and
// each_failure_point runs a call once for every allocation it makes, failing from that one on.
// Not a replacement of malloc: SQLite, libcurl and OpenSSL allocate with malloc and are never
// failed, so what fails is only the engine's own C++ code, wherever it runs (inside a function a
// C library calls included).
//
// operator new is replaced per program: a test program that uses this header links
// failing_allocations.cpp, which replaces the whole family (CMakeLists.txt names the programs).
// Tests of one seam are written as
//
//   const auto last = each_failure_point(
//       [&] { return sqlite3_step(st); },                      // runs under the failure
//       [&](const FailurePoint<int>& at) {                      // runs after it, may allocate
//           EXPECT_FALSE(at.exception) << at.n;
//           EXPECT_EQ(at.leaked_descriptors, 0) << at.n;
//           if (at.refused) EXPECT_EQ(*at.result, SQLITE_NOMEM) << at.n;
//           sqlite3_reset(st);
//       });
//
// The call must do nothing but the work under test: whatever it allocates itself (a string it
// builds, a gtest assertion) fails too. Its result is kept as it returns it; copy texts out of
// it in the check.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace velmora::testing {

// The allocations of this thread from the `after`-th on (counted from 0, so 0 fails the first)
// fail while the object lives: operator new throws std::bad_alloc, its nothrow forms return
// null. Other threads allocate as ever. Scopes do not nest.
class FailingAllocations {
public:
    explicit FailingAllocations(std::size_t after) noexcept;
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // How many allocations were refused so far.
    std::size_t refused() const noexcept;
};

// The entries of /proc/self/fd: every descriptor of the process, whoever opened it (the listing's
// own is not counted). Allocates: never under FailingAllocations.
int open_descriptors();

// What one run of a call gave when its allocations failed from the n-th on.
template <class T>
struct FailurePoint {
    std::size_t n = 0;
    bool refused = false;            // false: the call had every allocation it asked for
    std::optional<T> result;         // none where an exception left the call
    std::exception_ptr exception;    // the one that left it, if any
    int leaked_descriptors = 0;      // descriptors open after the run less those before it

    // The text of the exception, for a failure's message.
    std::string exception_text() const {
        if (!exception) return {};
        try {
            std::rethrow_exception(exception);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "an exception that is no std::exception";
        }
    }
};

// Runs `call()` with FailingAllocations(n) for n = 0, 1, 2, ... and hands every run to
// `check(const FailurePoint&)` once the failure is over, up to and including the first run that
// had all its allocations; returns that run's n, the number of allocations the call makes.
// Stops with a test failure after `limit` runs.
template <class Call, class Check>
std::size_t each_failure_point(Call&& call, Check&& check, std::size_t limit = 100000) {
    using Result = decltype(call());
    for (std::size_t n = 0; n < limit; ++n) {
        FailurePoint<Result> at;
        at.n = n;
        const int before = open_descriptors();
        {
            FailingAllocations failing(n);
            try {
                at.result.emplace(call());
            } catch (...) {
                at.exception = std::current_exception();
            }
            at.refused = failing.refused() > 0;
        }
        at.leaked_descriptors = open_descriptors() - before;
        check(std::as_const(at));
        if (!at.refused) return n;
    }
    ADD_FAILURE() << "the call still failed after " << limit << " allocations";
    return limit;
}

}  // namespace velmora::testing
