// Internal faults: states that ordinary input cannot reach. They reach Python as the module's
// internal-fault exception, which derives from BaseException so that `except Exception` does
// not swallow it. Not for failures of domain operations (failure.hpp).
#pragma once

#include <exception>
#include <string_view>

#include "frame/python.hpp"

namespace velmora::py {

// Sets the internal-fault exception with `text`; returns null for use in a return statement.
PyObject* raise_panic(std::string_view text) noexcept;

// The exception class, created on first use and kept for the process; null with a Python
// error when it cannot be created.
PyObject* panic_exception_type() noexcept;

// The text of the C++ exception being handled, for a catch (...) block.
std::string_view current_exception_text() noexcept;

// Runs `body` (which returns a new reference or null with a Python error set) so that no C++
// exception crosses into the interpreter: one that escapes becomes the internal fault. The one
// unwind let through is the thread's own end: a daemon thread that takes the interpreter lock
// back while the interpreter shuts down is ended by the interpreter with a forced unwind, which
// must travel on (swallowing it aborts the process), so neither these guards nor the entry
// points that call them are noexcept. It is told apart by having no C++ exception object,
// which std::current_exception() gives for every exception thrown by C++ code.
template <class F>
PyObject* guard_call(F&& body) {
    try {
        return body();
    } catch (...) {
        if (!std::current_exception()) throw;
        return raise_panic(current_exception_text());
    }
}

// As guard_call for the slots that report failure with -1 (setters, module execution).
template <class F>
int guard_status(F&& body) {
    try {
        return body();
    } catch (...) {
        if (!std::current_exception()) throw;
        raise_panic(current_exception_text());
        return -1;
    }
}

}  // namespace velmora::py
