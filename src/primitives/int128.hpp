// Signed 128-bit integers as decimal text: the exact form in which wide sums and values cross
// to callers that cannot hold them natively. Not arithmetic beyond what the compiler gives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::primitives {

using Int128 = __int128;

// "-" before the digits of a negative value, no sign otherwise, no leading zeros, "0" for zero.
std::string int128_to_string(Int128 value);

// An optional "+" or "-", then one or more ASCII digits and nothing else (leading zeros
// allowed, "-0" is 0), within the signed 128-bit range; none for anything else.
std::optional<Int128> parse_int128(std::string_view text) noexcept;

}  // namespace velmora::primitives
