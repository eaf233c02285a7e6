// The recursion check of every entry: the native stack's headroom, then the interpreter's depth.
#include "frame/entry.hpp"

#include <pthread.h>

namespace velmora::py {

namespace {

// The lowest address of this thread's stack (it grows down), looked up once per thread; null
// when the thread library cannot tell, and then only the interpreter's depth is checked.
struct StackFloor {
    const char* low = nullptr;
    bool looked_up = false;
};
thread_local StackFloor t_stack_floor;

const char* stack_floor() noexcept {
    if (!t_stack_floor.looked_up) {
        t_stack_floor.looked_up = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) t_stack_floor.low = static_cast<const char*>(addr);
            pthread_attr_destroy(&attr);
        }
    }
    return t_stack_floor.low;
}

constexpr const char* kWhere = " while calling a Python object";

}  // namespace

bool enter_call() noexcept {
    const char* low = stack_floor();
    // The frame's own address: under the address sanitizer a local may live on a heap stack.
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    if (low != nullptr && here < low + kStackHeadroom) {
        PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", kWhere);
        return false;
    }
    return Py_EnterRecursiveCall(kWhere) == 0;
}

void leave_call() noexcept { Py_LeaveRecursiveCall(); }

}  // namespace velmora::py
