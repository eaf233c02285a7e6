// What every instance of a module class holds besides the interpreter's header: the borrow flag
// and the class's data record, with the borrows that guard every access to the record. Not the
// class objects (class.hpp) nor the conversion of values (topy.hpp, extract.hpp).
//
// The borrow flag is 0 when free, n > 0 while n shared borrows are active and -1 while one
// exclusive borrow is active. Getters and methods borrow shared, setters exclusively; nobody
// waits, a conflict fails at once (it needs Python code run during an access, such as a
// sequence's __iter__ touching the same object).
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "frame/python.hpp"

namespace velmora::py {

struct ObjectBase {
    PyObject_HEAD
    std::atomic<std::intptr_t> borrow;
};

template <class R>
struct Object : ObjectBase {
    R data;
};

template <class R>
inline Object<R>* object_cast(PyObject* o) noexcept {
    return static_cast<Object<R>*>(reinterpret_cast<ObjectBase*>(o));
}

template <class R>
inline R& record_of(PyObject* o) noexcept {
    return object_cast<R>(o)->data;
}

// Takes a shared borrow; false with RuntimeError "Already mutably borrowed" set when an
// exclusive one is active.
bool borrow_shared(PyObject* o) noexcept;
void release_shared(PyObject* o) noexcept;
// Takes the exclusive borrow; false with RuntimeError "Already borrowed" set when any borrow
// is active.
bool borrow_exclusive(PyObject* o) noexcept;
void release_exclusive(PyObject* o) noexcept;

// A shared borrow for the length of a scope; test it before use.
class SharedBorrow {
public:
    explicit SharedBorrow(PyObject* o) noexcept : o_(borrow_shared(o) ? o : nullptr) {}
    ~SharedBorrow() {
        if (o_ != nullptr) release_shared(o_);
    }
    SharedBorrow(const SharedBorrow&) = delete;
    SharedBorrow& operator=(const SharedBorrow&) = delete;
    explicit operator bool() const noexcept { return o_ != nullptr; }

private:
    PyObject* o_;
};

// A new instance of `type` holding `record`, borrow flag 0; null with the interpreter's error
// when it cannot be allocated (the record is then dropped).
template <class R>
PyObject* new_instance(PyTypeObject* type, R record) {
    PyObject* o = type->tp_alloc(type, 0);
    if (o == nullptr) return nullptr;
    auto* obj = object_cast<R>(o);
    new (&obj->borrow) std::atomic<std::intptr_t>(0);
    new (&obj->data) R(std::move(record));
    return o;
}

// The deallocator of every class with record R: drops the record (for an API object this
// releases one reference to the Commerce state, maybe the last), frees the memory through the
// class's own free function and releases the class, which every instance of a heap class holds.
template <class R>
void dealloc_instance(PyObject* o) {
    PyTypeObject* type = Py_TYPE(o);
    auto* obj = object_cast<R>(o);
    obj->data.~R();
    obj->borrow.~atomic();
    type->tp_free(o);
    Py_DECREF(type);
}

}  // namespace velmora::py
