// Decimal text of signed 128-bit integers.
#include "primitives/int128.hpp"

#include <algorithm>

namespace velmora::primitives {

namespace {
using UInt128 = unsigned __int128;
constexpr UInt128 kMaxMagnitude = (static_cast<UInt128>(1) << 127);  // |INT128_MIN|
}  // namespace

std::string int128_to_string(Int128 value) {
    // Negated in unsigned arithmetic, so the most negative value has a magnitude too.
    UInt128 magnitude = value < 0 ? UInt128(0) - static_cast<UInt128>(value) : static_cast<UInt128>(value);
    std::string out;
    // The loop body runs once even for zero, which is what gives "0". Digits come out lowest first
    // and the sign last, so the reverse below puts both in reading order.
    do {
        out.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) out.push_back('-');
    std::reverse(out.begin(), out.end());
    return out;
}

std::optional<Int128> parse_int128(std::string_view text) noexcept {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // The negative side reaches one further, 2^127 against 2^127 - 1, so the text of the most
    // negative value parses back.
    const UInt128 limit = negative ? kMaxMagnitude : kMaxMagnitude - 1;
    UInt128 magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<UInt128>(c - '0');
        // Tested before multiplying, so the product never passes the limit. With a limit of 127,
        // 12 followed by 8 is refused because (127 - 8) / 10 is 11, while 12 followed by 7 passes.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    return negative ? static_cast<Int128>(UInt128(0) - magnitude) : static_cast<Int128>(magnitude);
}

}  // namespace velmora::primitives
