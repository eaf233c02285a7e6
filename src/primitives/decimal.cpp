// The arithmetic, text and double conversions of Decimal; the rules they keep
// are stated once in decimal.hpp.
#include "primitives/decimal.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <ostream>

namespace velmora::primitives {

namespace {

using u128 = unsigned __int128;

// 2^96 - 1 is 79228162514264337593543950335, which has 29 digits. A coefficient may be any value
// up to it, so some 29-digit numbers fit and others do not.
constexpr u128 kMaxCoefficient = (u128{1} << 96) - 1;
constexpr std::uint64_t kTwoPow52 = std::uint64_t{1} << 52;
constexpr std::uint64_t kTwoPow53 = std::uint64_t{1} << 53;

// Stops at 10^38, the largest power of ten below 2^128; one more entry would wrap.
constexpr std::array<u128, 39> make_pow10() {
    std::array<u128, 39> p{};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
    return p;
}
constexpr std::array<u128, 39> kPow10 = make_pow10();

// Goes up to 5^28, matching the largest scale: scale_down uses 5^t to turn a binary fraction into
// t decimal places.
constexpr std::array<u128, 29> make_pow5() {
    std::array<u128, 29> p{};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 5;
    return p;
}
constexpr std::array<u128, 29> kPow5 = make_pow5();

// Exact powers of ten as doubles (10^22 is the last one a double holds exactly).
constexpr std::array<double, 23> kPow10Double = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr DecimalError err(DecimalErrorKind kind) { return DecimalError{kind}; }

// Whether dropping digits should raise the kept magnitude by one. `digit` is
// the first dropped digit, `sticky` whether any later dropped digit is
// non-zero, `odd` whether the kept last digit is odd.
bool rounds_up(RoundingStrategy strategy, bool negative, unsigned digit, bool sticky, bool odd) {
    // The sign is needed because the magnitude is what gets rounded: towards negative infinity,
    // -2.1 must grow in magnitude to 3 while 2.1 stays at 2. Under HalfEven, 2.5 keeps its even 2
    // and 3.5 goes up to 4.
    const bool inexact = digit != 0 || sticky;
    switch (strategy) {
    case RoundingStrategy::HalfEven: return digit > 5 || (digit == 5 && (sticky || odd));
    case RoundingStrategy::HalfAwayFromZero: return digit >= 5;
    case RoundingStrategy::HalfTowardZero: return digit > 5 || (digit == 5 && sticky);
    case RoundingStrategy::TowardZero: return false;
    case RoundingStrategy::AwayFromZero: return inexact;
    case RoundingStrategy::ToNegativeInfinity: return negative && inexact;
    case RoundingStrategy::ToPositiveInfinity: return !negative && inexact;
    }
    return false;
}

// c / 10^d rounded by `strategy`; d from 1 to 38.
u128 div_pow10_round(u128 c, unsigned d, RoundingStrategy strategy, bool negative) {
    // For c = 12345 and d = 2, q is 123 and the remainder 45 splits into the first dropped digit 4
    // and the non-zero rest 5, so HalfEven keeps 123. d must not be 0, since kPow10[d - 1] is
    // read.
    const u128 q = c / kPow10[d];
    const u128 rem = c % kPow10[d];
    const unsigned digit = static_cast<unsigned>(rem / kPow10[d - 1]);
    const bool sticky = rem % kPow10[d - 1] != 0;
    return q + (rounds_up(strategy, negative, digit, sticky, (q & 1) != 0) ? 1 : 0);
}

// v / 2^shift rounded to nearest, halves away from zero.
u128 shift_round_half_up(u128 v, unsigned shift) {
    // Needed because the half computed below would shift by shift - 1, which is invalid for zero.
    if (shift == 0) return v;
    if (shift >= 128) return 0;  // callers keep v below 2^127, so this is below one half
    const u128 q = v >> shift;
    const u128 half = u128{1} << (shift - 1);
    // Compares the bits shifted out with one half: v = 5 and shift = 1 give q = 2 and a dropped 1,
    // equal to half, so the result is 3.
    return q + (((v & ((u128{1} << shift) - 1)) >= half) ? 1 : 0);
}

// A 256-bit unsigned integer, enough for a product of two coefficients or a
// coefficient aligned to 28 more fraction digits.
struct U256 {
    // The limbs run from the least to the most significant, so w[0] holds the lowest 64 bits.
    std::uint64_t w[4] = {0, 0, 0, 0};

    static U256 from(u128 v) {
        U256 r;
        r.w[0] = static_cast<std::uint64_t>(v);
        r.w[1] = static_cast<std::uint64_t>(v >> 64);
        return r;
    }
    // True below 2^96: the two upper limbs are zero and so is the upper half of w[1].
    bool fits_coefficient() const { return w[3] == 0 && w[2] == 0 && (w[1] >> 32) == 0; }
    // Drops the two upper limbs, so callers test fits_coefficient first.
    u128 low128() const { return (u128{w[1]} << 64) | w[0]; }
    // The position of the highest set bit plus one, and 0 for zero. With 2^31 in w[1] as the top
    // limb it gives 64 + 64 - 32 = 96.
    unsigned bit_length() const {
        for (int i = 3; i >= 0; --i)
            if (w[i] != 0) return static_cast<unsigned>(64 * i + 64 - std::countl_zero(w[i]));
        return 0;
    }
    void mul_small(std::uint64_t m) {
        u128 carry = 0;
        for (auto& limb : w) {
            // The largest limb times the largest m plus a carry still fits in 128 bits. A carry
            // out of the last limb is dropped, so the caller must know that the product fits: a
            // coefficient times 10^28 stays below 2^190.
            const u128 t = u128{limb} * m + carry;
            limb = static_cast<std::uint64_t>(t);
            carry = t >> 64;
        }
    }
    // Long division from the top limb down: the quotient replaces the number and the remainder is
    // returned. Because rem is below d, each partial quotient fits in one limb. d must not be
    // zero.
    std::uint64_t divmod_small(std::uint64_t d) {
        u128 rem = 0;
        for (int i = 3; i >= 0; --i) {
            const u128 cur = (rem << 64) | w[i];
            w[i] = static_cast<std::uint64_t>(cur / d);
            rem = cur % d;
        }
        return static_cast<std::uint64_t>(rem);
    }
    // A limb that wraps to zero passes the one on to the next; the first that does not wrap ends
    // the loop.
    void add_one() {
        for (auto& limb : w)
            if (++limb != 0) break;
    }
    void mul_pow10(unsigned n) {
        while (n > 0) {
            // 10^19 is the largest power of ten that fits mul_small's 64-bit factor, so 28 places
            // are done as 19 and then 9.
            const unsigned k = std::min(n, 19u);
            mul_small(static_cast<std::uint64_t>(kPow10[k]));
            n -= k;
        }
    }
};

// Multiplies in 64-bit halves, since a full product of two 128-bit numbers does not fit u128. The
// cross products p01 and p10 straddle the two middle limbs, so their low halves go into w[1] and
// their high halves into w[2].
U256 mul_wide(u128 a, u128 b) {
    const std::uint64_t a0 = static_cast<std::uint64_t>(a), a1 = static_cast<std::uint64_t>(a >> 64);
    const std::uint64_t b0 = static_cast<std::uint64_t>(b), b1 = static_cast<std::uint64_t>(b >> 64);
    const u128 p00 = u128{a0} * b0, p01 = u128{a0} * b1, p10 = u128{a1} * b0, p11 = u128{a1} * b1;
    U256 r;
    r.w[0] = static_cast<std::uint64_t>(p00);
    // Three values below 2^64 are added in 128 bits, so the carry stays in the upper half of mid
    // and is taken up by the next line.
    const u128 mid = (p00 >> 64) + static_cast<std::uint64_t>(p01) + static_cast<std::uint64_t>(p10);
    r.w[1] = static_cast<std::uint64_t>(mid);
    const u128 high = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + static_cast<std::uint64_t>(p11);
    r.w[2] = static_cast<std::uint64_t>(high);
    r.w[3] = static_cast<std::uint64_t>(high >> 64) + static_cast<std::uint64_t>(p11 >> 64);
    return r;
}

// Returns -1, 0 or 1. The highest limb that differs decides, so the scan starts at the top.
int compare(const U256& a, const U256& b) {
    for (int i = 3; i >= 0; --i)
        if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
    return 0;
}

U256 add(const U256& a, const U256& b) {
    U256 r;
    unsigned carry = 0;
    for (int i = 0; i < 4; ++i) {
        // The sum is formed in 128 bits to keep the carry. A carry out of the last limb is
        // dropped; aligned coefficients stay below 2^190, so none arises in add_signed.
        const u128 t = u128{a.w[i]} + b.w[i] + carry;
        r.w[i] = static_cast<std::uint64_t>(t);
        carry = static_cast<unsigned>(t >> 64);
    }
    return r;
}

// a - b for a >= b.
U256 sub(const U256& a, const U256& b) {
    U256 r;
    unsigned borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t bi = b.w[i];
        const std::uint64_t t = a.w[i] - bi - borrow;
        // A borrow is needed when b's limb is larger, or when the limbs are equal and the lower
        // ones already borrowed. With a >= b nothing is left to borrow after the last limb.
        borrow = (a.w[i] < bi || (a.w[i] == bi && borrow)) ? 1 : 0;
        r.w[i] = t;
    }
    return r;
}

// q / 10^d rounded by `strategy`, in place.
void div_pow10_round(U256& q, unsigned d, RoundingStrategy strategy, bool negative) {
    if (d == 0) return;
    bool sticky = false;
    // All dropped digits but the first are removed here and matter solely as `sticky`; the first
    // is split off afterwards, since rounding needs its value. For 12350 and d = 2 this leaves
    // 1235, then 123 with digit 5, and HalfEven gives 124 because 123 is odd.
    unsigned left = d - 1;
    while (left > 0) {
        const unsigned k = std::min(left, 19u);
        // The division shrinks q as a side effect, so it must run for each group even when sticky
        // is already true; |= does not skip it as || would.
        sticky |= q.divmod_small(static_cast<std::uint64_t>(kPow10[k])) != 0;
        left -= k;
    }
    const unsigned digit = static_cast<unsigned>(q.divmod_small(10));
    // Parity is read from the final quotient, so this has to come after the last division.
    if (rounds_up(strategy, negative, digit, sticky, (q.w[0] & 1) != 0)) q.add_one();
}

// The magnitude at the alignment scale of the other operand.
U256 aligned(u128 coefficient, unsigned from_scale, unsigned to_scale) {
    U256 r = U256::from(coefficient);
    // to_scale must be at least from_scale, because the unsigned difference would wrap otherwise.
    // Callers pass the larger scale of the two operands.
    r.mul_pow10(to_scale - from_scale);
    return r;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Does not check for overflow: up to 38 digits fit u128, and assemble passes no more than 29.
// Empty text gives 0.
u128 digits_value(std::string_view digits) {
    u128 v = 0;
    for (char c : digits) v = v * 10 + static_cast<unsigned>(c - '0');
    return v;
}

// Decodes the UTF-8 code point that starts at text[i]; returns its length,
// or 0 for a byte that starts no valid sequence.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp) {
    // A failed call may leave `cp` unset or half built, so callers look at the returned length
    // before using it.
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text gives 0, which also keeps the loop below inside
    // the text.
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    return len;
}

// The zero-width space U+200B is not in the list, so it is not trimmed and parse then refuses it
// as an unknown character.
bool is_unicode_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Trims whole code points from both ends and stops at the first that is not white space or cannot
// be decoded. The result points into `text`.
std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp;
        const std::size_t len = decode_utf8(text, begin, cp);
        if (len == 0 || !is_unicode_white_space(cp)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Steps back over continuation bytes to the start of the last character. For "5" followed
        // by U+00A0, the bytes are 35 C2 A0: start moves from index 2 to 1, where a length of 2
        // matches the end.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        char32_t cp;
        const std::size_t len = decode_utf8(text, start, cp);
        // The length must reach exactly to the end; otherwise stray continuation bytes after a
        // complete character would be cut off with it.
        if (len != end - start || !is_unicode_white_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// The double's value as mant * 2^exp2 with mant odd (or the value zero).
struct BinaryValue {
    // With mant odd, exp2 < 0 means that the value has a fraction, and -exp2 is its exact number
    // of decimal places: 0.75 is 3 * 2^-2 and has two.
    std::uint64_t mant;
    int exp2;
    bool negative;
};

std::expected<BinaryValue, DecimalError> decompose(double value) {
    // NaN and the infinities use the highest exponent field, which the arithmetic below would
    // misread as ordinary numbers.
    if (!std::isfinite(value)) return std::unexpected(err(DecimalErrorKind::NotRepresentable));
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const bool negative = (bits >> 63) != 0;
    const int exp_bits = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t mant = bits & (kTwoPow52 - 1);
    int exp2;
    // Subnormal numbers have no implicit leading bit and share one fixed exponent. For the others
    // the bit is put back, and 1075 is the bias 1023 plus the 52 fraction bits.
    if (exp_bits == 0) {
        exp2 = -1074;
    } else {
        mant |= kTwoPow52;
        exp2 = exp_bits - 1075;
    }
    // Zero has no lowest set bit: its count of trailing zeros is 64, and shifting by that much is
    // undefined. For 1.5, mant is 3 * 2^51 with exp2 = -52, and removing 51 zeros leaves 3 and -1.
    if (mant != 0) {
        const int tz = std::countr_zero(mant);
        mant >>= tz;
        exp2 += tz;
    }
    return BinaryValue{mant, exp2, negative};
}

}  // namespace

// ---- Errors -------------------------------------------------------------------

std::string_view DecimalError::message() const noexcept {
    // Parsing, arithmetic and conversion share this one table of texts.
    switch (kind) {
    case DecimalErrorKind::Empty: return "Invalid decimal: empty";
    case DecimalErrorKind::TwoDecimalPoints: return "Invalid decimal: two decimal points";
    case DecimalErrorKind::UnknownCharacter: return "Invalid decimal: unknown character";
    case DecimalErrorKind::NoDigits: return "Invalid decimal: no digits";
    case DecimalErrorKind::NoIntegerDigits: return "Invalid decimal: no digits before decimal point";
    case DecimalErrorKind::NoFractionDigits: return "Invalid decimal: no digits after decimal point";
    case DecimalErrorKind::TooLarge: return "Invalid decimal: number too large";
    case DecimalErrorKind::InvalidExponent: return "Invalid decimal: invalid exponent";
    case DecimalErrorKind::ExponentOutOfRange: return "Invalid decimal: exponent out of range";
    case DecimalErrorKind::Overflow: return "decimal overflow";
    case DecimalErrorKind::DivisionByZero: return "division by zero";
    case DecimalErrorKind::NotRepresentable: return "Error while converting to Decimal";
    case DecimalErrorKind::ScaleOutOfRange: return "scale must be between 0 and 28";
    }
    return "decimal error";
}

std::ostream& operator<<(std::ostream& os, const DecimalError& e) { return os << e.message(); }
std::ostream& operator<<(std::ostream& os, const Decimal& d) { return os << d.to_string(); }

// ---- Construction -------------------------------------------------------------

namespace {

// Builds a Decimal from a magnitude that already fits and a valid scale. A
// zero never keeps a negative sign here; the two places that keep one set it
// themselves.
Decimal make(u128 magnitude, unsigned scale, bool negative) {
    // The upper 32 bits of the 96 are cut out by the cast, so a magnitude of 2^96 or more would
    // silently lose its top. Callers compare with kMaxCoefficient or use fits_coefficient first.
    auto r = Decimal::from_parts(static_cast<std::uint64_t>(magnitude),
                                 static_cast<std::uint32_t>(magnitude >> 64), scale,
                                 negative && magnitude != 0);
    // Dereferenced unchecked: from_parts fails for a scale above 28 and for nothing else, so a
    // valid scale is the caller's duty.
    return *r;
}

// A result at `scale` (possibly above 28) whose magnitude may exceed 96 bits:
// fraction digits are dropped, half to even, until it fits.
std::expected<Decimal, DecimalError> fit(const U256& magnitude, unsigned scale, bool negative) {
    // Places past the 28th must go even when the magnitude is small: 12345 at scale 30 has to drop
    // two digits and becomes 123 at scale 28.
    unsigned drop = scale > Decimal::kMaxScale ? scale - Decimal::kMaxScale : 0;
    if (drop == 0 && magnitude.fits_coefficient()) return make(magnitude.low128(), scale, negative);
    // 0.30102 < log10(2): a lower bound of the digits that must go.
    const unsigned bits = magnitude.bit_length();
    // Skips attempts that cannot succeed. With 190 bits, 93 * 30102 / 100000 gives 27, so the loop
    // starts there and not at 0; being a lower bound, it cannot pass over a drop that would fit.
    if (bits > 97) drop = std::max(drop, (bits - 97) * 30102u / 100000u);
    for (; drop <= scale; ++drop) {
        // Each attempt rounds the original magnitude afresh. Rounding an already rounded value
        // once more could turn 2.49 into 2.5 and then into 3.
        U256 q = magnitude;
        div_pow10_round(q, drop, RoundingStrategy::HalfEven, negative);
        if (q.fits_coefficient()) return make(q.low128(), scale - drop, negative);
    }
    // Reached when all the fraction digits may go and the integer part still does not fit; digits
    // before the point are not given up.
    return std::unexpected(err(DecimalErrorKind::Overflow));
}

// Digits before and after the point (only '0'-'9'), already checked.
std::expected<Decimal, DecimalError> assemble(std::string_view int_digits, std::string_view frac,
                                              bool negative) {
    while (!int_digits.empty() && int_digits.front() == '0') int_digits.remove_prefix(1);
    // Leading zeros are gone, so 30 digits mean at least 10^29, above the limit. The test also
    // keeps digits_value within u128.
    if (int_digits.size() > 29) return std::unexpected(err(DecimalErrorKind::TooLarge));
    const u128 int_value = digits_value(int_digits);
    if (int_value > kMaxCoefficient) return std::unexpected(err(DecimalErrorKind::TooLarge));
    const bool all_zero =
        int_value == 0 && frac.find_first_not_of('0') == std::string_view::npos;

    // The most fraction digits that could fit: as many as there are, at most 28, and no more than
    // 29 digits in total. Whether they do fit is tried from here downwards.
    std::size_t keep = std::min<std::size_t>({frac.size(), Decimal::kMaxScale, 29 - int_digits.size()});
    for (;; --keep) {
        // The division form tests the product before it is made, so the multiplication below
        // cannot overflow.
        if (int_value <= kMaxCoefficient / kPow10[keep]) {
            u128 c = int_value * kPow10[keep] + digits_value(frac.substr(0, keep));
            // Rounds from the original text at each length, with the first digit left out and
            // whether anything non-zero follows it. A round-up may push c past the limit, and the
            // loop then tries one digit fewer.
            if (c <= kMaxCoefficient && keep < frac.size()) {
                const unsigned digit = static_cast<unsigned>(frac[keep] - '0');
                const bool sticky = frac.find_first_not_of('0', keep + 1) != std::string_view::npos;
                if (rounds_up(RoundingStrategy::HalfEven, negative, digit, sticky, (c & 1) != 0)) ++c;
            }
            if (c <= kMaxCoefficient) {
                // A negative zero survives only when the text itself was zero.
                if (c == 0 && all_zero && negative)
                    return *Decimal::from_parts(0, 0, static_cast<std::uint32_t>(keep), true);
                // A non-zero text that rounds to nothing goes through make and loses its minus
                // sign, while "-0.00" keeps both its sign and its two places.
                return make(c, static_cast<unsigned>(keep), negative);
            }
        }
        // No fraction digit is left to give up. The largest coefficient followed by ".5" ends
        // here, because its odd last digit rounds up to 2^96.
        if (keep == 0) return std::unexpected(err(DecimalErrorKind::TooLarge));
    }
}

}  // namespace

std::expected<Decimal, DecimalError> Decimal::from_parts(std::uint64_t lo, std::uint32_t hi,
                                                         std::uint32_t scale, bool negative) {
    // The scale is the one part that can be out of range, since 64 and 32 bits hold exactly a
    // coefficient. The sign is stored as given, so a negative zero is possible here, unlike in
    // make.
    if (scale > kMaxScale) return std::unexpected(err(DecimalErrorKind::ScaleOutOfRange));
    Decimal d;
    d.lo_ = lo;
    d.hi_ = hi;
    d.scale_ = static_cast<std::uint8_t>(scale);
    d.negative_ = negative;
    return d;
}

Decimal Decimal::from_int64(std::int64_t value) noexcept {
    const bool negative = value < 0;
    // Negates in unsigned arithmetic, where the smallest int64 has a magnitude: -2^63 gives 2^63.
    // Negating the signed value would overflow.
    const std::uint64_t magnitude =
        negative ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
    return make(magnitude, 0, negative);
}

Decimal Decimal::from_uint64(std::uint64_t value) noexcept { return make(value, 0, false); }

// Reads units as a count of 10^-scale: 12345 with scale 2 is 123.45. No digits are changed, so 100
// with scale 2 stays 1.00.
std::expected<Decimal, DecimalError> Decimal::from_scaled(std::int64_t units, std::uint32_t scale) {
    if (scale > kMaxScale) return std::unexpected(err(DecimalErrorKind::ScaleOutOfRange));
    Decimal d = from_int64(units);
    d.scale_ = static_cast<std::uint8_t>(scale);
    return d;
}

// ---- Text ---------------------------------------------------------------------

std::expected<Decimal, DecimalError> Decimal::parse(std::string_view text) {
    // The strict form wants digits on both sides of a point and takes no exponent, separator or
    // space. It cuts out the two digit runs, works out the error for whatever is left over, and
    // leaves range and rounding to assemble.
    if (text.empty()) return std::unexpected(err(DecimalErrorKind::Empty));
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    const std::size_t int_begin = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    const std::string_view int_digits = text.substr(int_begin, i - int_begin);
    std::string_view frac;
    bool point = false;
    if (i < text.size() && text[i] == '.') {
        point = true;
        const std::size_t frac_begin = ++i;
        while (i < text.size() && is_digit(text[i])) ++i;
        frac = text.substr(frac_begin, i - frac_begin);
    }
    // A leftover character is reported before missing digits, so ".x" is an unknown character. A
    // second point has its own error: "1.2.3" gives TwoDecimalPoints.
    if (i < text.size()) {
        return std::unexpected(err(point && text[i] == '.' ? DecimalErrorKind::TwoDecimalPoints
                                                           : DecimalErrorKind::UnknownCharacter));
    }
    // Both sides are checked before either one alone, so "." and "+" report NoDigits, ".5"
    // NoIntegerDigits and "5." NoFractionDigits.
    if (int_digits.empty() && frac.empty()) return std::unexpected(err(DecimalErrorKind::NoDigits));
    if (int_digits.empty()) return std::unexpected(err(DecimalErrorKind::NoIntegerDigits));
    if (point && frac.empty()) return std::unexpected(err(DecimalErrorKind::NoFractionDigits));
    return assemble(int_digits, frac, negative);
}

std::expected<Decimal, DecimalError> Decimal::parse_trimmed(std::string_view text) {
    // Text of white space alone becomes empty and so reports Empty.
    return parse(trim_unicode_white_space(text));
}

std::expected<Decimal, DecimalError> Decimal::parse_lenient_plain(std::string_view text) {
    // Unlike parse, this form takes ".5", "5." and underscores between digits, as in "1_000". It
    // checks in one pass and reports the first bad character it meets.
    if (text.empty()) return std::unexpected(err(DecimalErrorKind::Empty));
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    // Separators are rare; only a text that has them is copied without them.
    std::string int_buf, frac_buf;
    std::size_t int_begin = i, int_end = i, frac_begin = 0, frac_end = 0;
    bool point = false, any_digit = false, separators = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (is_digit(c)) {
            any_digit = true;
        } else if (c == '.') {
            if (point) return std::unexpected(err(DecimalErrorKind::TwoDecimalPoints));
            point = true;
            int_end = i;
            frac_begin = i + 1;
        } else if (c == '_' && (any_digit || point)) {
            separators = true;
        } else {
            return std::unexpected(err(DecimalErrorKind::UnknownCharacter));
        }
    }
    if (!any_digit) return std::unexpected(err(DecimalErrorKind::NoDigits));
    if (point) {
        frac_end = text.size();
    } else {
        int_end = text.size();
    }
    std::string_view int_digits = text.substr(int_begin, int_end - int_begin);
    std::string_view frac = point ? text.substr(frac_begin, frac_end - frac_begin) : std::string_view{};
    // The views are pointed at the two local buffers, which live until assemble has returned.
    // Without separators they still point into `text`.
    if (separators) {
        for (char c : int_digits)
            if (c != '_') int_buf.push_back(c);
        for (char c : frac)
            if (c != '_') frac_buf.push_back(c);
        int_digits = int_buf;
        frac = frac_buf;
    }
    return assemble(int_digits, frac, negative);
}

namespace {

std::expected<Decimal, DecimalError> parse_scientific(std::string_view text) {
    const std::size_t e = text.find_first_of("eE");
    if (e == std::string_view::npos) return std::unexpected(err(DecimalErrorKind::InvalidExponent));
    // The part before the exponent follows the lenient rules, so "1_0.5e2" is accepted. Its error
    // is passed on unchanged.
    auto mantissa = Decimal::parse_lenient_plain(text.substr(0, e));
    if (!mantissa) return mantissa;
    std::string_view exp_text = text.substr(e + 1);
    bool exp_negative = false;
    if (!exp_text.empty() && (exp_text[0] == '+' || exp_text[0] == '-')) {
        exp_negative = exp_text[0] == '-';
        exp_text.remove_prefix(1);
    }
    if (exp_text.empty()) return std::unexpected(err(DecimalErrorKind::InvalidExponent));
    std::uint64_t exponent = 0;
    for (char c : exp_text) {
        if (!is_digit(c)) return std::unexpected(err(DecimalErrorKind::InvalidExponent));
        // The cap keeps a long exponent from overflowing and still leaves it far above 28, so the
        // range test below refuses it. Leading zeros have no effect: "1e005" is 1e5.
        exponent = std::min<std::uint64_t>(exponent * 10 + static_cast<unsigned>(c - '0'), 1000);
    }
    if (exponent > Decimal::kMaxScale) return std::unexpected(err(DecimalErrorKind::ExponentOutOfRange));
    const unsigned exp = static_cast<unsigned>(exponent);
    const Decimal m = *mantissa;
    const u128 c = (u128{m.coefficient_hi()} << 64) | m.coefficient_lo();
    const unsigned scale = m.scale();
    // A negative exponent moves the point by raising the scale and leaves the digits alone:
    // "1.5e-3" goes from scale 1 to 4 and reads 0.0015. Nothing is rounded, so a scale past 28 is
    // an error.
    if (exp_negative) {
        if (scale + exp > Decimal::kMaxScale)
            return std::unexpected(err(DecimalErrorKind::ExponentOutOfRange));
        return Decimal::from_parts(m.coefficient_lo(), m.coefficient_hi(), scale + exp,
                                   m.is_sign_negative());
    }
    // The fraction has enough places to absorb the exponent: "1.25e1" goes from scale 2 to 1 and
    // is 12.5.
    if (exp <= scale) {
        return Decimal::from_parts(m.coefficient_lo(), m.coefficient_hi(), scale - exp,
                                   m.is_sign_negative());
    }
    // Past the point: an integer, the fraction's zeros dropped.
    const unsigned shift = exp - scale;
    // The bound is tested by division before multiplying. For "1.5e3" the shift is 3 - 1 = 2, and
    // 15 becomes 1500 with scale 0.
    if (c > kMaxCoefficient / kPow10[shift]) return std::unexpected(err(DecimalErrorKind::TooLarge));
    const u128 v = c * kPow10[shift];
    return Decimal::from_parts(static_cast<std::uint64_t>(v), static_cast<std::uint32_t>(v >> 64), 0,
                               m.is_sign_negative());
}

}  // namespace

// Tries the plain form first and the exponent form second. When both fail, the plain error is
// returned, so "1e99" reports an unknown character and not an exponent out of range.
std::expected<Decimal, DecimalError> Decimal::parse_lenient(std::string_view text) {
    auto plain = parse_lenient_plain(text);
    if (plain) return plain;
    auto scientific = parse_scientific(text);
    if (scientific) return scientific;
    return plain;
}

std::string Decimal::to_string() const {
    // Digits are collected from the last to the first. A coefficient has at most 29 and the zero
    // padding below also stops at 29, so the buffer has room to spare.
    char digits[48];
    std::size_t n = 0;
    u128 c = (u128{hi_} << 64) | lo_;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<unsigned>(c % 10));
        c /= 10;
    } while (c != 0);
    while (n < static_cast<std::size_t>(scale_) + 1) digits[n++] = '0';
    std::string out;
    out.reserve(n + 2);
    if (negative_) out.push_back('-');
    // Writes them in reverse and puts the point once scale_ digits remain. Coefficient 5 with
    // scale 2 is padded to three digits and comes out as "0.05"; stored trailing zeros stay, so
    // 1.50 prints as "1.50".
    for (std::size_t i = n; i-- > 0;) {
        out.push_back(digits[i]);
        if (i == scale_ && scale_ > 0) out.push_back('.');
    }
    return out;
}

// ---- Doubles --------------------------------------------------------------------

namespace {

// The largest scale t (at most 28 and at most the value's own fraction
// digits) at which round(value * 10^t) satisfies `accept`; value = mant / 2^n.
template <class Accept>
std::optional<std::pair<u128, unsigned>> scale_down(std::uint64_t mant, unsigned n, Accept accept) {
    // Counts down from the most places and takes the first that passes, which makes it the
    // largest. The +1 with t-- > 0 lets an unsigned t reach 0 and still stop. Since t does not
    // exceed n, the shift n - t is not negative.
    for (unsigned t = std::min(n, Decimal::kMaxScale) + 1; t-- > 0;) {
        // mant * 5^t < 2^53 * 5^28 < 2^119, and value * 10^t = mant * 5^t / 2^(n - t).
        const u128 c = shift_round_half_up(u128{mant} * kPow5[t], n - t);
        if (accept(c, t)) return std::pair{c, t};
    }
    return std::nullopt;
}

}  // namespace

std::expected<Decimal, DecimalError> Decimal::from_double_exact(double value) {
    auto bin = decompose(value);
    if (!bin) return std::unexpected(bin.error());
    // A double -0.0 keeps its sign here, while a value that rounds to zero further down loses it.
    if (bin->mant == 0) return from_parts(0, 0, 0, bin->negative);
    if (bin->exp2 >= 0) {
        // A whole number is mant shifted left, so its width is known beforehand: 2^96 has 1 + 96 =
        // 97 bits and is refused before the shift could lose any.
        if (std::bit_width(bin->mant) + static_cast<unsigned>(bin->exp2) > 96)
            return std::unexpected(err(DecimalErrorKind::NotRepresentable));
        return make(u128{bin->mant} << bin->exp2, 0, bin->negative);
    }
    // For 0.5, mant and n are both 1, so t = 1 gives 1 * 5 with nothing to shift out, that is 5 at
    // scale 1. A value with more than 28 binary places is rounded at the last place that fits.
    auto r = scale_down(bin->mant, static_cast<unsigned>(-bin->exp2),
                        [](u128 c, unsigned) { return c <= kMaxCoefficient; });
    if (!r) return std::unexpected(err(DecimalErrorKind::NotRepresentable));
    // Everything rounded away: plain zero, not 0.000... or -0.
    if (r->first == 0) return Decimal();
    return make(r->first, r->second, bin->negative);
}

// The float's binary value m × 2^e carried over digit by digit: b × 10^t × 5^f stays equal to
// it while b is halved or multiplied by five, and only where b would leave 96 bits is a low
// bit (or, for large values, a remainder of five) dropped; the last digits past the 28th
// fractional place are then rounded off one at a time. 0.1 becomes
// 0.1000000000000000055511151231 and 19.99 becomes 19.98999999999999843680598132.
std::expected<Decimal, DecimalError> Decimal::from_double_stepwise(double value) {
    if (!std::isfinite(value)) return std::unexpected(err(DecimalErrorKind::NotRepresentable));
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const bool negative = (bits >> 63) != 0;
    const int exp_bits = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t stored = bits & (kTwoPow52 - 1);
    // Both fields zero means a zero of either sign, which is returned before the loops because
    // they would have no digit to work on.
    if (exp_bits == 0 && stored == 0) return from_parts(0, 0, 0, negative);
    u128 b = exp_bits == 0 ? u128{stored} : u128{stored | kTwoPow52};
    const int e = exp_bits == 0 ? -1074 : exp_bits - 1075;
    int t = e;
    // With t = e and f = -e, 10^t * 5^f equals 2^e, so b * 10^t * 5^f starts as the exact value.
    // The loops below bring f to 0, which leaves a plain decimal coefficient b at exponent t.
    int f = -e;
    while (f > 0) {
        --f;
        // An even b is halved, which is exact and keeps it small; an odd one is multiplied by five
        // as long as it fits. For 0.5, b is halved from 2^52 down to 1, then becomes 5 with t =
        // -1.
        if ((b & 1) != 0 && b * 5 <= kMaxCoefficient) {
            b *= 5;
        } else {
            b >>= 1;
            ++t;
        }
    }
    while (f < 0) {
        // Runs for large whole numbers, where e is positive. While bit 95 is clear, doubling b is
        // exact and stays within 96 bits; after that b is divided by five, which may lose a
        // remainder.
        if (((b >> 95) & 1) == 0) {
            b <<= 1;
            --t;
            ++f;
        } else if (2 * t > -f) {
            return std::unexpected(err(DecimalErrorKind::NotRepresentable));
        } else {
            b /= 5;
            ++f;
        }
    }
    // A positive exponent has no counterpart in a scale, which is 0 to 28, so the tens are
    // multiplied into the coefficient, with the limit tested before each step.
    while (t > 0) {
        if (b > kMaxCoefficient / 10) return std::unexpected(err(DecimalErrorKind::NotRepresentable));
        b *= 10;
        --t;
    }
    while (t < -28) {
        const u128 r = b % 10;
        b /= 10;
        ++t;
        if (b == 0) {
            // Nothing is left to drop, so t = 0 ends the loop at once, and the zero test after it
            // returns plain zero.
            t = 0;
        } else if (r >= 5) {
            ++b;
        }
    }
    // Everything rounded away: plain zero, not 0.000... or -0.
    if (b == 0) return Decimal();
    return make(b, static_cast<unsigned>(-t), negative);
}

std::expected<Decimal, DecimalError> Decimal::from_double_shortened(double value) {
    auto bin = decompose(value);
    if (!bin) return std::unexpected(bin.error());
    if (bin->mant == 0) return from_parts(0, 0, 0, bin->negative);
    if (bin->exp2 >= 0) {
        if (std::bit_width(bin->mant) + static_cast<unsigned>(bin->exp2) > 96)
            return std::unexpected(err(DecimalErrorKind::NotRepresentable));
        return make(u128{bin->mant} << bin->exp2, 0, bin->negative);
    }
    // Limits the digits to what a double can carry: c must stay below 2^52, about 4.5 * 10^15. For
    // 0.1 the largest such t is 16, where c rounds to 10^15; removing its zeros leaves 1 at scale
    // 1, which is 0.1 and not its long binary expansion.
    auto r = scale_down(bin->mant, static_cast<unsigned>(-bin->exp2), [](u128 c, unsigned t) {
        // The t == 0 case covers numbers just under 2^52 with a fraction: 4503599627370495.5
        // rounds to 2^52 itself, which the bound alone would refuse at the last place tried.
        return c <= kMaxCoefficient && (c < kTwoPow52 || t == 0);
    });
    if (!r) return std::unexpected(err(DecimalErrorKind::NotRepresentable));
    auto [c, t] = *r;
    if (c == 0) return Decimal();
    // Removes the zeros that the search for the largest t added, so 19.99 ends as 1999 at scale 2.
    // It stops at scale 0, where zeros belong to the integer.
    while (t > 0 && c % 10 == 0) {
        c /= 10;
        --t;
    }
    return make(c, t, bin->negative);
}

double Decimal::to_double() const noexcept {
    const u128 c = (u128{hi_} << 64) | lo_;
    double magnitude;
    if (scale_ == 0) {
        magnitude = static_cast<double>(c);  // rounds to nearest, ties to even
    } else if (c < kTwoPow53 && scale_ < kPow10Double.size()) {
        // Both operands exact, so the one IEEE division rounds correctly.
        magnitude = static_cast<double>(static_cast<std::uint64_t>(c)) / kPow10Double[scale_];
    } else {
        // The correctly rounded reading of the exact digits.
        Decimal abs_value = abs();
        const std::string text = abs_value.to_string();
        std::from_chars(text.data(), text.data() + text.size(), magnitude);
    }
    // The magnitude is worked out without a sign and the sign is put on last, so a negative zero
    // comes back as -0.0.
    return negative_ ? -magnitude : magnitude;
}

// ---- Integers -------------------------------------------------------------------

std::optional<std::int64_t> Decimal::to_int64() const noexcept {
    // Cuts the fraction off towards zero, so 1.9 gives 1 and -1.9 gives -1; the range test then
    // applies to the integer part alone.
    const Decimal t = trunc();
    const u128 c = (u128{t.hi_} << 64) | t.lo_;
    if (t.negative_) {
        // The negative side reaches one further than the positive: a magnitude of exactly 2^63 is
        // the smallest int64. The negation is again done in unsigned arithmetic, where that value
        // does not overflow.
        if (c > (u128{1} << 63)) return std::nullopt;
        return static_cast<std::int64_t>(~static_cast<std::uint64_t>(c) + 1);
    }
    if (c > static_cast<u128>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(c);
}

std::optional<std::uint64_t> Decimal::to_uint64() const noexcept {
    const Decimal t = trunc();
    const u128 c = (u128{t.hi_} << 64) | t.lo_;
    // Comes before the sign test, because trunc returns a value of scale 0 as it is, possibly a
    // negative zero, and that must give 0 rather than nothing.
    if (c == 0) return 0;
    if (t.negative_ || c > UINT64_MAX) return std::nullopt;
    return static_cast<std::uint64_t>(c);
}

// ---- Exact transformations ------------------------------------------------------

Decimal Decimal::abs() const noexcept {
    Decimal r = *this;
    r.negative_ = false;
    return r;
}

Decimal Decimal::negate() const noexcept {
    Decimal r = *this;
    // Zero comes out without a sign whichever it had, so negating does not create a negative zero.
    r.negative_ = !negative_ && !is_zero();
    return r;
}

Decimal Decimal::normalized() const noexcept {
    u128 c = (u128{hi_} << 64) | lo_;
    // Gives one single form of zero, without scale or sign, whatever places it had; hash depends
    // on this.
    if (c == 0) return Decimal();
    unsigned s = scale_;
    // Stops at scale 0, so 1.500 becomes 1.5 and 100 stays 100.
    while (s > 0 && c % 10 == 0) {
        c /= 10;
        --s;
    }
    return make(c, s, negative_);
}

Decimal Decimal::round_dp(std::uint32_t places, RoundingStrategy strategy) const noexcept {
    // Does not add places: 1.5 rounded to 3 places stays 1.5, and rescale is the call that pads.
    // The return also keeps the digit count passed on below at 1 or more, as div_pow10_round
    // requires.
    if (places >= scale_) return *this;
    const u128 c = (u128{hi_} << 64) | lo_;
    const u128 q = div_pow10_round(c, scale_ - places, strategy, negative_);
    // make drops the sign when nothing is left, so -0.4 rounded to 0 places is 0 and not -0.
    return make(q, places, negative_);
}

std::expected<Decimal, DecimalError> Decimal::rescale(std::uint32_t scale,
                                                      RoundingStrategy strategy) const {
    if (scale > kMaxScale) return std::unexpected(err(DecimalErrorKind::ScaleOutOfRange));
    // Reducing the scale is plain rounding; from here on places are added by appending zeros, so
    // 1.5 at scale 3 becomes 1500 and reads 1.500.
    if (scale <= scale_) return round_dp(scale, strategy);
    const u128 c = (u128{hi_} << 64) | lo_;
    const unsigned up = scale - scale_;
    // The added zeros may not fit in 96 bits. That is reported as an overflow rather than settled
    // with fewer places, since the caller asked for an exact scale.
    if (c > kMaxCoefficient / kPow10[up]) return std::unexpected(err(DecimalErrorKind::Overflow));
    const u128 v = c * kPow10[up];
    return from_parts(static_cast<std::uint64_t>(v), static_cast<std::uint32_t>(v >> 64), scale,
                      negative_);
}

// round_dp with TowardZero discards the digits, so the magnitude cannot grow and there is no error
// to report.
Decimal Decimal::trunc() const noexcept {
    if (scale_ == 0) return *this;
    return round_dp(0, RoundingStrategy::TowardZero);
}

// ---- Arithmetic -------------------------------------------------------------------

namespace {

u128 coefficient_of(const Decimal& d) { return (u128{d.coefficient_hi()} << 64) | d.coefficient_lo(); }

// a + b or a - b on signed values: `b_negative` is b's sign after any flip.
std::expected<Decimal, DecimalError> add_signed(const Decimal& a, bool a_negative, const Decimal& b,
                                                bool b_negative) {
    // The result takes the larger scale, so 1.5 + 0.25 is computed as 150 + 25 = 175 at scale 2.
    // That is kept even when the sum ends in zeros.
    const unsigned scale = std::max(a.scale(), b.scale());
    const u128 ca = coefficient_of(a), cb = coefficient_of(b);
    if (a.scale() == b.scale()) {
        // The common case: no alignment, and 97 bits hold any sum.
        if (a_negative == b_negative) {
            const u128 sum = ca + cb;
            if (sum <= kMaxCoefficient) return make(sum, scale, a_negative);
            // The sum needs a 97th bit, so fit gives up fraction digits, rounding half to even,
            // and reports an overflow if there are none to give up.
            return fit(U256::from(sum), scale, a_negative);
        }
        // With opposite signs the smaller magnitude is taken from the larger and the larger one's
        // sign wins. Unsigned subtraction the other way round would wrap. Equal magnitudes give a
        // zero whose sign make removes.
        return ca >= cb ? make(ca - cb, scale, a_negative) : make(cb - ca, scale, b_negative);
    }
    // Aligning can take a 96-bit coefficient up by 28 places, beyond 128 bits, so the unequal
    // scales are worked in U256.
    const U256 xa = aligned(ca, a.scale(), scale);
    const U256 xb = aligned(cb, b.scale(), scale);
    if (a_negative == b_negative) return fit(add(xa, xb), scale, a_negative);
    const int cmp = compare(xa, xb);
    if (cmp == 0) return make(0, scale, false);
    return cmp > 0 ? fit(sub(xa, xb), scale, a_negative) : fit(sub(xb, xa), scale, b_negative);
}

}  // namespace

std::expected<Decimal, DecimalError> Decimal::checked_add(const Decimal& other) const {
    return add_signed(*this, negative_, other, other.negative_);
}

std::expected<Decimal, DecimalError> Decimal::checked_sub(const Decimal& other) const {
    // Subtraction is addition with the other operand's sign flipped. The flip is handed over as a
    // flag, so `other` is neither copied nor changed.
    return add_signed(*this, negative_, other, !other.negative_);
}

std::expected<Decimal, DecimalError> Decimal::checked_mul(const Decimal& other) const {
    const bool negative = negative_ != other.negative_;
    const unsigned scale = static_cast<unsigned>(scale_) + other.scale_;
    const u128 ca = coefficient_of(*this), cb = coefficient_of(other);
    // The quick path: two coefficients below 2^64 have a product that fits u128. 1.5 * 0.25 is 15
    // * 25 = 375 at scale 1 + 2 = 3. If the product or the scale is out of range, the full width
    // below takes over.
    if ((ca >> 64) == 0 && (cb >> 64) == 0) {
        const u128 p = ca * cb;
        if (p <= kMaxCoefficient && scale <= kMaxScale) return make(p, scale, negative);
    }
    // The sum of the scales can reach 56 and the product 192 bits; fit brings both back into range
    // with one rounding.
    return fit(mul_wide(ca, cb), scale, negative);
}

std::expected<Decimal, DecimalError> Decimal::checked_div(const Decimal& other) const {
    const u128 divisor = coefficient_of(other);
    if (divisor == 0) return std::unexpected(err(DecimalErrorKind::DivisionByZero));
    const bool negative = negative_ != other.negative_;
    const u128 dividend = coefficient_of(*this);

    // value = (dividend / divisor) * 10^(other.scale - scale): the quotient
    // starts at the scale difference and gains digits one group at a time.
    int scale = static_cast<int>(scale_) - static_cast<int>(other.scale_);
    // Trailing zeros are removed down to this scale and no further, so 6.00 / 2 keeps its places
    // as 3.00.
    const int min_scale = std::max(scale, 0);
    u128 q = dividend / divisor;
    u128 r = dividend % divisor;
    // Appends k quotient digits; false (nothing changed) when q would not fit.
    auto append = [&](unsigned k) {
        // r < divisor < 2^96 and k <= 9 keep r * 10^k below 2^128.
        const u128 r_scaled = r * kPow10[k];
        const u128 digits = r_scaled / divisor;
        // Tests q * 10^k + digits against the limit without computing it. The variables are
        // assigned after the test, so a refused call leaves the state as it was for a smaller k.
        if (q > (kMaxCoefficient - digits) / kPow10[k]) return false;
        q = q * kPow10[k] + digits;
        r = r_scaled - digits * divisor;
        scale += static_cast<int>(k);
        return true;
    };
    // The divisor had more places than the dividend. For 1 / 0.25, that is 1 / 25 at scale -2: q
    // starts as 0 with remainder 1, and two more digits give 100 / 25 = 4 at scale 0.
    while (scale < 0) {
        const unsigned k = static_cast<unsigned>(std::min(-scale, 9));
        // These digits are all needed, so a quotient that cannot take them is too large.
        if (!append(k)) return std::unexpected(err(DecimalErrorKind::Overflow));
    }
    bool group = true;
    while (r != 0 && scale < static_cast<int>(kMaxScale)) {
        // Takes nine digits per step while they fit, then changes to single digits so that the
        // quotient uses as many places as 96 bits allow. If even one digit does not fit, the loop
        // ends and the remainder decides the rounding.
        const unsigned k = group ? static_cast<unsigned>(std::min(9, static_cast<int>(kMaxScale) - scale)) : 1;
        if (append(k)) continue;
        if (k == 1) break;
        group = false;
    }
    if (r == 0) {
        // Exact: drop the zeros that digit groups added past the needed scale.
        while (scale > min_scale && q % 10 == 0) {
            q /= 10;
            --scale;
        }
        // 1 / 8 arrives here as 125000000 at scale 9 after one group, and removing its zeros has
        // left 125 at scale 3.
        return make(q, static_cast<unsigned>(scale), negative);
    }
    const u128 twice = r * 2;
    // The remainder against half the divisor decides the last digit, half to even. Doubling is
    // fine because r is below 2^96. For 2 / 3 the remainder is above one half, so the last 6
    // becomes 7.
    if (twice > divisor || (twice == divisor && (q & 1) != 0)) ++q;
    if (q > kMaxCoefficient) {
        // q was 2^96 - 1 and rounded up; one digit fewer holds it (2^96 ends in 6, no tie).
        if (scale == 0) return std::unexpected(err(DecimalErrorKind::Overflow));
        q = (q + 5) / 10;
        --scale;
    }
    return make(q, static_cast<unsigned>(scale), negative);
}

// ---- Comparison -------------------------------------------------------------------

namespace {

// A zero has sign 0 even when its minus flag is set, so -0 and 0 compare as equal.
int sign_of(const Decimal& d) { return d.is_zero() ? 0 : (d.is_sign_negative() ? -1 : 1); }

int compare_magnitude(const Decimal& a, const Decimal& b) {
    const u128 ca = coefficient_of(a), cb = coefficient_of(b);
    if (a.scale() == b.scale()) return ca == cb ? 0 : (ca < cb ? -1 : 1);
    const unsigned scale = std::max(a.scale(), b.scale());
    // Different scales are brought to the larger one first: 1.5 against 1.50 becomes 150 against
    // 150. U256 has room for the zeros, so nothing is rounded and the comparison is exact.
    return compare(aligned(ca, a.scale(), scale), aligned(cb, b.scale(), scale));
}

int compare_values(const Decimal& a, const Decimal& b) {
    const int sa = sign_of(a), sb = sign_of(b);
    if (sa != sb) return sa < sb ? -1 : 1;
    if (sa == 0) return 0;
    const int m = compare_magnitude(a, b);
    // For two negative numbers the larger magnitude is the smaller value, so the result is
    // reversed.
    return sa < 0 ? -m : m;
}

}  // namespace

bool operator==(const Decimal& a, const Decimal& b) noexcept { return compare_values(a, b) == 0; }

// Weak rather than strong, because equal values can still be told apart: 1.5 and 1.50 are
// equivalent here but print differently.
std::weak_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept {
    const int c = compare_values(a, b);
    return c < 0 ? std::weak_ordering::less
                 : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

std::size_t Decimal::hash() const noexcept {
    // Hashes the normalized form, so that numbers that compare equal also hash equally: 1.5 and
    // 1.50 both hash as 15 at scale 1, and zeros of any sign or scale as one. Hashing the stored
    // fields directly would break lookups in hashed containers.
    const Decimal n = normalized();
    std::uint64_t h = n.lo_ * 0x9E3779B97F4A7C15ull;
    h ^= (std::uint64_t{n.hi_} << 16 | std::uint64_t{n.scale_} << 8 | (n.is_negative() ? 1u : 0u)) +
         0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
}

}  // namespace velmora::primitives
