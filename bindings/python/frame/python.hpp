// The one place the CPython headers are included, with the settings every binding file needs,
// and the release of the interpreter lock around native work; not a wrapper of the C API.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace velmora::py {

// Runs `work` with the interpreter lock released, as the interpreter's own sqlite3 module does
// around each step, so that other Python threads run while this one waits for SQLite or the
// state lock; inside, no Python object may be touched. The lock is taken back by a plain call,
// never by a destructor: a daemon thread that takes it back while the interpreter shuts down
// is ended by a forced unwind, which must not start inside a destructor or a noexcept frame.
template <class F>
auto without_interpreter_lock(F&& work) -> std::invoke_result_t<F&> {
    using Ret = std::invoke_result_t<F&>;
    static_assert(!std::is_void_v<Ret> && !std::is_reference_v<Ret>, "the work gives a value");
    std::optional<Ret> out;
    std::exception_ptr fault;
    PyThreadState* saved = PyEval_SaveThread();
    try {
        out.emplace(work());
    } catch (...) {
        fault = std::current_exception();
    }
    PyEval_RestoreThread(saved);
    if (fault) std::rethrow_exception(fault);
    return std::move(*out);
}

}  // namespace velmora::py
