// An object of the process that is made once and never destroyed: what
// threads may still reach while exit() runs (SQLite's callbacks, the VFS, the
// fork handlers) stays whole to the process's last instant, since those threads
// go on inside SQLite while the main thread destroys static objects. Not for
// an object whose destruction does work the process needs (a flush, a
// removal): nothing of it runs.
#pragma once

#include <utility>

namespace velmora::core {

template <class T>
class NeverDestroyed {
public:
    // Constant-initialised wherever T's constructor may be.
    template <class... Args>
    constexpr explicit NeverDestroyed(Args&&... args) : value_(std::forward<Args>(args)...) {}
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;
    // The value is a member of a union, whose destruction leaves it alone.
    constexpr ~NeverDestroyed() {}

    T& get() noexcept { return value_; }
    const T& get() const noexcept { return value_; }
    T* operator->() noexcept { return &value_; }
    const T* operator->() const noexcept { return &value_; }
    T& operator*() noexcept { return value_; }
    const T& operator*() const noexcept { return value_; }

private:
    union {
        T value_;
    };
};

}  // namespace velmora::core
