// The extractors: a Python value into the native type of a parameter or attribute, with the
// refusals every method shares. Not the domain conversions (UUIDs, decimals, dates), which
// run later on the extracted texts and numbers under the state lock (convert.hpp).
//
// Native type           accepts                                  refusal
// std::string           str and subclasses                       TypeError "'int' object is not an instance of 'str'"
// double                float and what converts to one           the interpreter's TypeError
// std::int64_t          int and objects with __index__           the interpreter's TypeError/OverflowError
// std::int32_t/uint32_t int within range                         OverflowError "out of range integral type conversion attempted"
// std::uint64_t         int (or __index__) not below 0           the interpreter's OverflowError
// bool                  True, False, NumPy booleans              the not-an-instance TypeError ('bool'); an int is refused
// Bytes                 bytes and subclasses                     the not-an-instance TypeError ('bytes')
// ByteString            bytes, bytearray, a sequence of 0..255    as std::vector<std::uint8_t>; OverflowError out of range
// std::vector<T>        any sequence but str, items as T         "Can't extract `str` to `Vec`"; 'Sequence'
//                       (iterated; its claimed length is a hint)  MemoryError when the items do not fit
// a PyRecord R          instances of R's class (data copied)     the not-an-instance TypeError naming the class
// std::optional<T>      None (or an omitted argument), else T
// NoneRefused<T>        an omitted argument (left empty), else T; None refused as for T
// A non-optional type given None: TypeError "'None' is not an instance of '<expected>'".
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "frame/class.hpp"
#include "frame/object.hpp"
#include "frame/python.hpp"
#include "frame/values.hpp"

namespace velmora::py {

// Sets TypeError "'<type of o>' object is not an instance of '<expected>'" (or "'None' is not
// an instance of ..." for None); returns false.
bool raise_not_instance(PyObject* o, const char* expected) noexcept;

bool extract_text(PyObject* o, std::string& out) noexcept;
bool extract_f64(PyObject* o, double& out) noexcept;
bool extract_i64(PyObject* o, std::int64_t& out) noexcept;
bool extract_u64(PyObject* o, std::uint64_t& out) noexcept;
bool extract_i32(PyObject* o, std::int32_t& out) noexcept;
bool extract_u32(PyObject* o, std::uint32_t& out) noexcept;
bool extract_bool(PyObject* o, bool& out) noexcept;
bool extract_bytes(PyObject* o, Bytes& out) noexcept;
bool extract_byte_string(PyObject* o, ByteString& out) noexcept;
// Refuses str and non-sequences; gives a new iterator over `o` and its claimed length (0 when
// it has none) as a capacity hint.
PyObject* sequence_iterator(PyObject* o, Py_ssize_t& size_hint) noexcept;

// The most items reserved from a sequence's claimed length before any is seen.
inline constexpr std::size_t kSequenceReserveBound = 1024;

// A new reference, released at the end of its scope.
class OwnedRef {
public:
    explicit OwnedRef(PyObject* o) noexcept : o_(o) {}
    ~OwnedRef() { Py_XDECREF(o_); }
    OwnedRef(const OwnedRef&) = delete;
    OwnedRef& operator=(const OwnedRef&) = delete;
    PyObject* get() const noexcept { return o_; }
    explicit operator bool() const noexcept { return o_ != nullptr; }

private:
    PyObject* o_;
};

template <class T>
const char* expected_type_name() {
    if constexpr (std::is_same_v<T, std::string>) return "str";
    else if constexpr (std::is_same_v<T, double>) return "float";
    else if constexpr (std::is_same_v<T, bool>) return "bool";
    else if constexpr (std::is_integral_v<T>) return "int";
    else if constexpr (std::is_same_v<T, Bytes>) return "bytes";
    else if constexpr (std::is_same_v<T, ByteString>) return "Sequence";
    else if constexpr (is_vector_v<T>) return "Sequence";
    else if constexpr (PyRecord<T>) return T::py_class().name().c_str();
    else static_assert(sizeof(T) == 0, "no Python extractor for this native type");
}

template <class T>
bool extract(PyObject* o, T& out);

// The items of a sequence, iterated. Its length is only a hint, believed up to a small bound: a
// sequence may claim any length (`range(2**62)`) and end much sooner. A native allocation that
// fails is MemoryError; the iterator is released on every path.
template <class T>
bool extract_sequence(PyObject* o, std::vector<T>& out) {
    Py_ssize_t hint = 0;
    OwnedRef it(sequence_iterator(o, hint));
    if (!it) return false;
    try {
        std::vector<T> items;
        items.reserve(std::min(static_cast<std::size_t>(hint), kSequenceReserveBound));
        for (;;) {
            OwnedRef item(PyIter_Next(it.get()));
            if (!item) break;
            T value{};
            if (!extract(item.get(), value)) return false;
            items.push_back(std::move(value));
        }
        if (PyErr_Occurred()) return false;
        out = std::move(items);
        return true;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return false;
    } catch (const std::length_error&) {
        PyErr_NoMemory();
        return false;
    }
}

// Converts `o` into `out`; false with a Python error set. Python code may run (a value's
// __index__, a sequence's iteration), so this is never called under the state lock.
template <class T>
bool extract(PyObject* o, T& out) {
    if constexpr (is_optional_v<T>) {
        if (o == nullptr || o == Py_None) {
            out.reset();
            return true;
        }
        typename T::value_type inner{};
        if (!extract(o, inner)) return false;
        out = std::move(inner);
        return true;
    } else if constexpr (is_none_refused_v<T>) {
        typename decltype(out.value)::value_type inner{};
        if (!extract(o, inner)) return false;
        out.value = std::move(inner);
        return true;
    } else {
        if (o == Py_None) return raise_not_instance(o, expected_type_name<T>());
        if constexpr (std::is_same_v<T, std::string>) return extract_text(o, out);
        else if constexpr (std::is_same_v<T, double>) return extract_f64(o, out);
        else if constexpr (std::is_same_v<T, bool>) return extract_bool(o, out);
        else if constexpr (std::is_same_v<T, std::int32_t>) return extract_i32(o, out);
        else if constexpr (std::is_same_v<T, std::uint32_t>) return extract_u32(o, out);
        else if constexpr (std::is_same_v<T, std::int64_t>) return extract_i64(o, out);
        else if constexpr (std::is_same_v<T, std::uint64_t>) return extract_u64(o, out);
        else if constexpr (std::is_same_v<T, Bytes>) return extract_bytes(o, out);
        else if constexpr (std::is_same_v<T, ByteString>) return extract_byte_string(o, out);
        else if constexpr (is_vector_v<T>) {
            return extract_sequence(o, out);
        } else if constexpr (PyRecord<T>) {
            const ClassDef& cls = T::py_class();
            PyTypeObject* type = cls.template type_for<T>();
            if (type == nullptr) return false;
            if (!PyObject_TypeCheck(o, type)) return raise_not_instance(o, cls.name().c_str());
            SharedBorrow borrow(o);
            if (!borrow) return false;
            out = record_of<T>(o);
            return true;
        } else {
            static_assert(sizeof(T) == 0, "no Python extractor for this native type");
        }
    }
}

}  // namespace velmora::py
