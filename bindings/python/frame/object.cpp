// The borrow flag's atomic protocol.
#include "frame/object.hpp"

namespace velmora::py {

// Keeps the borrow count with atomic operations alone: a conflict sets a RuntimeError and returns
// at once instead of waiting.
bool borrow_shared(PyObject* o) noexcept {
    auto& flag = reinterpret_cast<ObjectBase*>(o)->borrow;
    std::intptr_t current = flag.load(std::memory_order_acquire);
    for (;;) {
        if (current == -1) {
            PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
            return false;
        }
        // A failed exchange reloads `current`, so the loop tests for -1 again before it retries;
        // from 2 the count goes to 3.
        if (flag.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel)) return true;
    }
}

void release_shared(PyObject* o) noexcept {
    reinterpret_cast<ObjectBase*>(o)->borrow.fetch_sub(1, std::memory_order_release);
}

bool borrow_exclusive(PyObject* o) noexcept {
    std::intptr_t expected = 0;
    // Only 0 matches, so one shared borrow (1) is refused just like an exclusive one (-1).
    if (reinterpret_cast<ObjectBase*>(o)->borrow.compare_exchange_strong(expected, -1, std::memory_order_acq_rel)) {
        return true;
    }
    PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    return false;
}

void release_exclusive(PyObject* o) noexcept {
    reinterpret_cast<ObjectBase*>(o)->borrow.store(0, std::memory_order_release);
}

}  // namespace velmora::py
