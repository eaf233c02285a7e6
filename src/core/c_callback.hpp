// The body of a function that a C library calls (SQLite, libcurl, the C library's fork
// handlers), run so that no exception leaves it: an exception unwinding through C frames is
// undefined behaviour, and leaves the library's state (its locks, a half-done step) as the throw
// found it. The caller names what the function returns to say that it failed. Not the codes of
// any one library: db/sqlite_callback.hpp gives SQLite's, src/net libcurl's.
//
// Usage, in a function the library calls, marked noexcept:
//   return core::called_from_c(kNoMemory, kFailed, [&] { ...; return kDone; });
//   return core::system_call([&] { return ::openat(...); });   // -1 and errno where it threw
//
// Inline and allocation-free: on the path where nothing throws it costs what the body costs.
#pragma once

#include <cerrno>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace velmora::core {

// Why a body failed with an exception: an allocation (std::bad_alloc), or anything else.
enum class CallbackFault : std::uint8_t { OutOfMemory, Other };

// Runs `body()` and returns what it returns; where an exception leaves it, returns
// `on_fault(fault)` instead. `on_fault` must not throw: the guard is noexcept, so a throw from
// it ends the process.
template <class Body, class OnFault>
inline std::invoke_result_t<Body&> guarded_callback(Body&& body, OnFault&& on_fault) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return on_fault(CallbackFault::OutOfMemory);
    } catch (...) {
        return on_fault(CallbackFault::Other);
    }
}

// The common form: `out_of_memory` where an allocation failed, `other` for another exception.
template <class R, class Body>
inline R called_from_c(R out_of_memory, R other, Body&& body) noexcept {
    static_assert(std::is_convertible_v<std::invoke_result_t<Body&>, R>);
    return guarded_callback([&]() -> R { return body(); },
                            [&](CallbackFault fault) noexcept { return fault == CallbackFault::OutOfMemory ? out_of_memory : other; });
}

// A system call the engine supplies in a library's place: -1 with errno ENOMEM where an
// allocation failed, EIO for another exception, as the library reads any failed call.
template <class Body>
inline std::invoke_result_t<Body&> system_call(Body&& body) noexcept {
    using R = std::invoke_result_t<Body&>;
    return guarded_callback(body, [](CallbackFault fault) noexcept -> R {
        errno = fault == CallbackFault::OutOfMemory ? ENOMEM : EIO;
        return static_cast<R>(-1);
    });
}

}  // namespace velmora::core
