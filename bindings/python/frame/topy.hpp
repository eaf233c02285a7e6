// Native values into new Python objects: what getters return and what a method's plain result
// becomes once the state lock is released. Not the text forms of domain values (UUIDs,
// timestamps, decimals), which the domain conversion writes into the record beforehand
// (convert.hpp).
//
// std::string -> str; bool -> True/False; integers -> int; double -> float; Bytes -> bytes;
// NoneResult -> None; std::optional<T> -> None or T; std::vector<T> -> a new list;
// a PyRecord -> a new instance of its class holding the record (moved from an rvalue).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame/class.hpp"
#include "frame/object.hpp"
#include "frame/python.hpp"
#include "frame/values.hpp"

namespace velmora::py {

template <class V>
PyObject* to_python(V&& v) {
    using T = std::remove_cvref_t<V>;
    if constexpr (std::is_same_v<T, std::string>) {
        return PyUnicode_FromStringAndSize(v.data(), static_cast<Py_ssize_t>(v.size()));
    } else if constexpr (std::is_same_v<T, bool>) {
        return PyBool_FromLong(v ? 1 : 0);
    } else if constexpr (std::is_same_v<T, double>) {
        return PyFloat_FromDouble(v);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        return PyLong_FromLongLong(static_cast<long long>(v));
    } else if constexpr (std::is_integral_v<T>) {
        return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(v));
    } else if constexpr (std::is_same_v<T, Bytes>) {
        return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(v.data.data()),
                                         static_cast<Py_ssize_t>(v.data.size()));
    } else if constexpr (std::is_same_v<T, NoneResult>) {
        Py_RETURN_NONE;
    } else if constexpr (is_optional_v<T>) {
        if (!v.has_value()) Py_RETURN_NONE;
        return to_python(*std::forward<V>(v));
    } else if constexpr (is_vector_v<T>) {
        PyObject* list = PyList_New(0);
        if (list == nullptr) return nullptr;
        for (auto& item : v) {
            PyObject* element = nullptr;
            if constexpr (std::is_rvalue_reference_v<V&&> && !std::is_const_v<std::remove_reference_t<V>>) {
                element = to_python(std::move(item));
            } else {
                element = to_python(std::as_const(item));
            }
            if (element == nullptr || PyList_Append(list, element) < 0) {
                Py_XDECREF(element);
                Py_DECREF(list);
                return nullptr;
            }
            Py_DECREF(element);
        }
        return list;
    } else if constexpr (PyRecord<T>) {
        PyTypeObject* type = T::py_class().template type_for<T>();
        if (type == nullptr) return nullptr;
        return new_instance<T>(type, T(std::forward<V>(v)));
    } else {
        static_assert(sizeof(T) == 0, "no Python conversion for this native type");
    }
}

}  // namespace velmora::py
