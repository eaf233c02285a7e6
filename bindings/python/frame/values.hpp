// Native value types that cross the Python boundary and have no domain type of their own, and
// the concept that ties a data record to its Python class. Kept apart so that records and
// domain code can name them without the extractors and converters.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace velmora::py {

class ClassDef;

// Python `bytes` (salts, leaves, digests).
struct Bytes {
    std::vector<std::uint8_t> data;
    friend bool operator==(const Bytes&, const Bytes&) = default;
};

// A byte string given as `bytes`, `bytearray` or a sequence of integers from 0 to 255
// (Merkle leaves); unlike `Bytes`, which takes `bytes` alone.
struct ByteString {
    std::vector<std::uint8_t> data;
    friend bool operator==(const ByteString&, const ByteString&) = default;
};

// The result of a method that returns None.
struct NoneResult {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = is_optional<T>::value;

// A parameter whose default is not None ("priority=0"): omitted, `value` stays empty and the
// function applies the default; None is refused like any value of the wrong type.
template <class T>
struct NoneRefused {
    std::optional<T> value;
    T value_or(T fallback) const { return value.value_or(fallback); }
};

template <class T>
struct is_none_refused : std::false_type {};
template <class T>
struct is_none_refused<NoneRefused<T>> : std::true_type {};
template <class T>
inline constexpr bool is_none_refused_v = is_none_refused<T>::value;

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
inline constexpr bool is_vector_v = is_vector<T>::value;

// A data record with a Python class: `static const ClassDef& py_class();` names the class
// whose instances hold it.
template <class R>
concept PyRecord = requires {
    { R::py_class() } -> std::same_as<const ClassDef&>;
};

}  // namespace velmora::py
