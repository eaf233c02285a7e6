// The extractors of the scalar native types and the sequence check.
#include "frame/extract.hpp"

#include <climits>
#include <cstring>

namespace velmora::py {

// Returns false on every path, with an exception set, so an extractor can report a wrong type and
// fail in one return statement. None is worded apart from other objects, by its value and not its
// type name.
bool raise_not_instance(PyObject* o, const char* expected) noexcept {
    if (o == Py_None) {
        PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
        return false;
    }
    PyObject* name = PyType_GetName(Py_TYPE(o));
    // The failed name lookup has set its own exception, which stands in place of the TypeError.
    if (name == nullptr) return false;
    PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", name, expected);
    Py_DECREF(name);
    return false;
}

bool extract_text(PyObject* o, std::string& out) noexcept {
    if (!PyUnicode_Check(o)) return raise_not_instance(o, "str");
    Py_ssize_t size = 0;
    // The buffer belongs to the str object and must not be freed. Taking the size along keeps text
    // after an embedded NUL, which a plain C string copy would cut off.
    const char* utf8 = PyUnicode_AsUTF8AndSize(o, &size);  // UnicodeEncodeError for lone surrogates
    if (utf8 == nullptr) return false;
    try {
        out.assign(utf8, static_cast<std::size_t>(size));
    } catch (...) {
        // The function is noexcept, so a failed allocation has to become a MemoryError here; if it
        // escaped, the process would terminate.
        PyErr_NoMemory();
        return false;
    }
    return true;
}

bool extract_f64(PyObject* o, double& out) noexcept {
    double v = PyFloat_AsDouble(o);
    // -1.0 is both the error mark and a legal value, so only a pending exception tells them apart.
    // No exception may be pending on entry, or a real -1.0 would be taken for a failure.
    if (v == -1.0 && PyErr_Occurred()) return false;
    out = v;
    return true;
}

bool extract_i64(PyObject* o, std::int64_t& out) noexcept {
    long long v = PyLong_AsLongLong(o);
    if (v == -1 && PyErr_Occurred()) return false;
    out = v;
    return true;
}

bool extract_u64(PyObject* o, std::uint64_t& out) noexcept {
    // PyLong_AsUnsignedLongLong accepts only int objects and does not call `__index__` itself, so
    // the conversion is done first. It yields a new reference, released once the value is read.
    PyObject* index = PyNumber_Index(o);
    if (index == nullptr) return false;
    unsigned long long v = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = v;
    return true;
}

namespace {

// An int of the interpreter's 64-bit range, then the narrower range of the parameter.
bool extract_ranged(PyObject* o, long long lo, long long hi, long long& out) noexcept {
    long long v = PyLong_AsLongLong(o);
    if (v == -1 && PyErr_Occurred()) return false;
    // Ints beyond 64 bits have already failed above with the interpreter's own error. This catches
    // those that fit 64 bits but not the parameter, such as 2147483648 for a signed 32-bit one.
    if (v < lo || v > hi) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return false;
    }
    out = v;
    return true;
}

// NumPy's boolean scalar, recognised by its type's name so that NumPy is never imported.
bool is_numpy_bool(PyObject* o) noexcept {
    const char* name = Py_TYPE(o)->tp_name;
    // The type's name differs between NumPy releases, so both spellings count.
    return std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0;
}

}  // namespace

bool extract_i32(PyObject* o, std::int32_t& out) noexcept {
    long long v = 0;
    if (!extract_ranged(o, INT32_MIN, INT32_MAX, v)) return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

bool extract_u32(PyObject* o, std::uint32_t& out) noexcept {
    long long v = 0;
    if (!extract_ranged(o, 0, UINT32_MAX, v)) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

// Truthiness is not used: 1, 0 and "" raise TypeError, and only real booleans pass.
bool extract_bool(PyObject* o, bool& out) noexcept {
    if (PyBool_Check(o)) {
        out = (o == Py_True);
        return true;
    }
    if (is_numpy_bool(o)) {
        PyNumberMethods* number = Py_TYPE(o)->tp_as_number;
        if (number == nullptr || number->nb_bool == nullptr) {
            PyErr_Format(PyExc_TypeError, "object of type '%s' does not define a '__bool__' conversion",
                         Py_TYPE(o)->tp_name);
            return false;
        }
        int v = number->nb_bool(o);
        // A negative result means the conversion raised, and that exception is left set.
        if (v < 0) return false;
        out = v != 0;
        return true;
    }
    return raise_not_instance(o, "bool");
}

bool extract_bytes(PyObject* o, Bytes& out) noexcept {
    if (!PyBytes_Check(o)) return raise_not_instance(o, "bytes");
    const auto* p = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(o));
    try {
        out.data.assign(p, p + PyBytes_GET_SIZE(o));
    } catch (...) {
        PyErr_NoMemory();
        return false;
    }
    return true;
}

bool extract_byte_string(PyObject* o, ByteString& out) noexcept {
    const char* p = nullptr;
    Py_ssize_t n = 0;
    if (PyBytes_Check(o)) {
        p = PyBytes_AS_STRING(o);
        n = PyBytes_GET_SIZE(o);
    } else if (PyByteArray_Check(o)) {
        p = PyByteArray_AS_STRING(o);
        n = PyByteArray_GET_SIZE(o);
    }
    try {
        // A set pointer means bytes or bytearray. No Python code runs between reading the pointer
        // and copying, so a bytearray cannot be resized in between.
        if (p != nullptr) {
            out.data.assign(reinterpret_cast<const std::uint8_t*>(p), reinterpret_cast<const std::uint8_t*>(p) + n);
            return true;
        }
        std::vector<std::int64_t> items;
        if (!extract(o, items)) return false;
        out.data.clear();
        out.data.reserve(items.size());
        for (std::int64_t v : items) {
            // Items are read as 64-bit integers first so that 256 is refused here instead of
            // wrapping to 0. On refusal `out` keeps the items before the bad one, so it must not
            // be used after false.
            if (v < 0 || v > 255) {
                PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
                return false;
            }
            out.data.push_back(static_cast<std::uint8_t>(v));
        }
    } catch (...) {
        PyErr_NoMemory();
        return false;
    }
    return true;
}

namespace {

// collections.abc.Sequence, looked up once and kept for the process.
PyObject* abstract_sequence() noexcept {
    static PyObject* sequence = nullptr;
    // A failed lookup leaves the pointer null, so the next call tries again.
    if (sequence == nullptr) {
        PyObject* abc = PyImport_ImportModule("collections.abc");
        if (abc == nullptr) return nullptr;
        sequence = PyObject_GetAttrString(abc, "Sequence");
        Py_DECREF(abc);
    }
    return sequence;
}

}  // namespace

PyObject* sequence_iterator(PyObject* o, Py_ssize_t& size_hint) noexcept {
    // Has to come first: a str is itself a sequence and would otherwise be split into its
    // characters.
    if (PyUnicode_Check(o)) {
        PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
        return nullptr;
    }
    // Objects without the sequence protocol, such as sets and generators, must be instances of the
    // abstract class, so being iterable is not enough.
    if (!PySequence_Check(o)) {
        PyObject* sequence = abstract_sequence();
        if (sequence == nullptr) return nullptr;
        int is = PyObject_IsInstance(o, sequence);
        if (is < 0) return nullptr;
        if (is == 0) {
            raise_not_instance(o, "Sequence");
            return nullptr;
        }
    }
    size_hint = PySequence_Size(o);
    if (size_hint < 0) {
        // The size only helps to reserve space, so a failing `__len__` is forgotten and the hint
        // becomes 0. The error must be cleared before iteration starts.
        PyErr_Clear();
        size_hint = 0;
    }
    // Gives the caller a new reference to release, or null with an exception set.
    return PyObject_GetIter(o);
}

}  // namespace velmora::py
