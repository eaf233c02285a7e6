// The replaced operator new and delete family behind failing_allocations.hpp, and its scope.
// Every form allocates with malloc (aligned ones with posix_memalign) and frees with free, so
// the address sanitizer, whose malloc this then is, still sees every allocation and its release.
#include "failing_allocations.hpp"

#include <dirent.h>

#include <cstdlib>
#include <new>

namespace velmora::testing {
namespace {

// Constant-initialised, so that an allocation before main or during a thread's start finds them
// whole without a thread-local initialiser of its own.
constinit thread_local bool t_failing = false;
constinit thread_local std::size_t t_left = 0;     // allocations still allowed while failing
constinit thread_local std::size_t t_refused = 0;

// Whether this allocation is to fail; counts it.
bool refuse_now() noexcept {
    if (!t_failing) return false;
    if (t_left > 0) {
        --t_left;
        return false;
    }
    ++t_refused;
    return true;
}

void* allocate(std::size_t size, std::size_t alignment) noexcept {
    if (refuse_now()) return nullptr;
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* p = nullptr;
    return ::posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
    if (void* p = allocate(size, alignment)) return p;
    throw std::bad_alloc();
}

}  // namespace

FailingAllocations::FailingAllocations(std::size_t after) noexcept {
    t_left = after;
    t_refused = 0;
    t_failing = true;
}

FailingAllocations::~FailingAllocations() { t_failing = false; }

std::size_t FailingAllocations::refused() const noexcept { return t_refused; }

int open_descriptors() {
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    int n = 0;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    ::closedir(d);
    return n - 1;
}

}  // namespace velmora::testing

namespace {
constexpr std::size_t kPlain = alignof(std::max_align_t);
}

using velmora::testing::allocate_or_throw;

void* operator new(std::size_t size) { return allocate_or_throw(size, kPlain); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, kPlain); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_or_throw(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) {
    return allocate_or_throw(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return velmora::testing::allocate(size, kPlain);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return velmora::testing::allocate(size, kPlain);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return velmora::testing::allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return velmora::testing::allocate(size, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
