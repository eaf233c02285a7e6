// Failures on their way to Python: a pending exception held as a native value until the call
// frame reaches the Python boundary, where it becomes a RuntimeError or a ValueError. Not for
// the interpreter's own exceptions (the extractors set those directly) nor for internal faults.
//
// Under the Commerce state lock no Python object may be made, so domain code reports every
// failure as a `Failure` and the frame raises it once the lock is released:
//
//   Outcome<Uuid> id = parse_uuid_arg("product_id", text);      // ValueError on failure
//   if (!id) return std::unexpected(id.error());
//   auto row = repo->get(*id);
//   if (!row) return std::unexpected(Failure(row.error()));       // the method's prefix is added
//   return raise_value_error_static("Invalid UUID");              // fixed text
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "core/errors.hpp"

namespace velmora::py {

class Failure {
public:
    enum class Kind : unsigned char {
        Runtime,  // RuntimeError with the message as it is
        Value,    // ValueError with the message as it is
        Domain,   // RuntimeError: the method's failure prefix, then the CommerceError's message
    };

    static Failure runtime(std::string message) { return Failure(Kind::Runtime, std::move(message)); }
    static Failure value(std::string message) { return Failure(Kind::Value, std::move(message)); }

    // A failed domain operation; the call frame puts the method's prefix in front.
    Failure(const core::CommerceError& error) : kind_(Kind::Domain), message_(error.message()) {}  // NOLINT

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }

    // The text Python will see, `prefix` applied to a domain failure only.
    std::string text(std::string_view prefix) const;

private:
    Failure(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

template <class T>
using Outcome = std::expected<T, Failure>;

// The exception kinds every method raises; each converts to any Outcome<T>.
inline std::unexpected<Failure> raise_runtime_error(std::string message) {
    return std::unexpected(Failure::runtime(std::move(message)));
}
inline std::unexpected<Failure> raise_value_error(std::string message) {
    return std::unexpected(Failure::value(std::move(message)));
}
// A fixed text of the system ("Invalid UUID", "Invalid currency code", a domain's
// "Invalid ... status").
inline std::unexpected<Failure> raise_value_error_static(const char* message) {
    return std::unexpected(Failure::value(message));
}
// A domain failure shown with its own message only, without the method's prefix.
inline std::unexpected<Failure> error_to_runtime_error(const core::CommerceError& error) {
    return std::unexpected(Failure::runtime(error.message()));
}
// A domain failure behind a prefix other than the method's own (a method that runs several
// operations with different prefixes).
inline std::unexpected<Failure> error_with_prefix(std::string_view prefix, const core::CommerceError& error) {
    std::string text(prefix);
    text += error.message();
    return std::unexpected(Failure::runtime(std::move(text)));
}

}  // namespace velmora::py

#define VELMORA_PY_CONCAT_(a, b) a##b
#define VELMORA_PY_CONCAT(a, b) VELMORA_PY_CONCAT_(a, b)

// Unwraps a std::expected whose error is a Failure or a CommerceError, or returns its failure
// from the enclosing function (which returns an Outcome):
//   VELMORA_PY_TRY(auto id, parse_uuid_arg("id", text));
//   VELMORA_PY_TRY(Customer customer, repo->create(input));
#define VELMORA_PY_TRY(decl, ...)                                                         \
    auto VELMORA_PY_CONCAT(velmora_py_try_, __LINE__) = (__VA_ARGS__);                   \
    if (!VELMORA_PY_CONCAT(velmora_py_try_, __LINE__))                                    \
        return std::unexpected(                                                           \
            ::velmora::py::Failure(std::move(VELMORA_PY_CONCAT(velmora_py_try_, __LINE__)).error())); \
    decl = std::move(*VELMORA_PY_CONCAT(velmora_py_try_, __LINE__))

// As VELMORA_PY_TRY, for an expression without a value (std::expected<void, ...>).
#define VELMORA_PY_CHECK(...)                                                             \
    do {                                                                                  \
        auto velmora_py_check_ = (__VA_ARGS__);                                           \
        if (!velmora_py_check_)                                                           \
            return std::unexpected(::velmora::py::Failure(std::move(velmora_py_check_).error())); \
    } while (false)
