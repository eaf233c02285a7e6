// Canonical JSON bytes (RFC 8785): keys in UTF-16 order, ECMAScript number text, minimal string
// escapes, no white space; so equal JSON values give equal bytes and equal digests. Not a general
// JSON writer (see core/json.hpp).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "crypto/error.hpp"
#include "crypto/module_function_error.hpp"

namespace velmora::core::json {
class Value;
}

namespace velmora::crypto {

// Appends the canonical form of `value` to `out`. Fails only with Serialization for a NaN or an
// infinity, leaving a partial form in `out` that the caller discards. Integers are written from
// their nearest double, never from their own digits. Where an object built by code repeats a
// key, the last member with that key is the one written.
CryptoResult<void> write_canonical_json(const core::json::Value& value, std::string& out);

// The ECMAScript Number-to-String text of a finite double ("0" for either zero). Exposed for
// callers that canonicalise a single number.
std::string format_canonical_number(double value);

// Reads `json_text` and returns its canonical bytes. Unreadable text is InvalidJson ("invalid
// JSON: " and the reader's message); a writer failure, which text cannot cause, is Canonicalize.
std::expected<std::string, ModuleFunctionError> jcs_canonicalize(std::string_view json_text);

}  // namespace velmora::crypto
