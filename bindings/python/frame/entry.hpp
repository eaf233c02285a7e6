// Entering the module from Python: every constructor, method, module function and setter is one
// level of the interpreter's recursion depth, and first makes sure the native stack has room for
// one more level, so that calls nested through `__index__`, `__float__` or `__iter__` callbacks
// end in RecursionError instead of overrunning the stack. Not the steps of a call (call.hpp).
#pragma once

#include <cstddef>
#include <utility>

#include "frame/panic.hpp"
#include "frame/python.hpp"

namespace velmora::py {

// The native stack an entry leaves untouched: room for the callback's interpreter frames
// between two nested entries and for the domain work (SQLite included) below the last one. The
// interpreter's recursion limit alone does not bound the native stack (a raised limit, a thread
// started with a small stack).
inline constexpr std::size_t kStackHeadroom = 64 * 1024;

// True when the call may go on, and then leave_call() must follow on its normal path; false
// with RecursionError set.
bool enter_call() noexcept;
void leave_call() noexcept;

// guard_call and guard_status inside one recursion level. A forced unwind leaves without
// leave_call(): the thread no longer holds the interpreter lock and is ending.
template <class F>
PyObject* guard_entry(F&& body) {
    if (!enter_call()) return nullptr;
    PyObject* result = guard_call(std::forward<F>(body));
    leave_call();
    return result;
}

template <class F>
int guard_entry_status(F&& body) {
    if (!enter_call()) return -1;
    const int status = guard_status(std::forward<F>(body));
    leave_call();
    return status;
}

}  // namespace velmora::py
