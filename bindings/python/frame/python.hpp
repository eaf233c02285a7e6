// The one place the CPython headers are included, with the settings every binding file needs,
// and the release of the interpreter lock around a blocking section; not a wrapper of the C API.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace velmora::py {

// Releases the interpreter lock for the length of a scope (a network call of the sync runtime)
// and takes it back at its end. Inside, no Python object may be touched. Never used while the
// Commerce state lock is held: a thread waiting for that lock keeps the interpreter lock, so
// taking it back would deadlock.
class ReleasedInterpreterLock {
public:
    ReleasedInterpreterLock() noexcept : saved_(PyEval_SaveThread()) {}
    ~ReleasedInterpreterLock() { PyEval_RestoreThread(saved_); }
    ReleasedInterpreterLock(const ReleasedInterpreterLock&) = delete;
    ReleasedInterpreterLock& operator=(const ReleasedInterpreterLock&) = delete;

private:
    PyThreadState* saved_;
};

}  // namespace velmora::py
