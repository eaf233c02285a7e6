// The exact decimal number used for every amount, rate and quantity; not a
// general big-number type and not a formatter of money for display.
//
// A Decimal is a sign, an unsigned 96-bit coefficient c and a scale s from 0
// to 28; its value is c / 10^s. The scale is part of the value's identity as
// text ("12.50" stays "12.50") but not of its value: 5 == 5.00, and equal
// values hash alike.
//
// Rules every operation follows:
//  - Errors are values: overflow, a zero divisor or a bad text give a
//    DecimalError, never an exception or an abort.
//  - Add and subtract keep the larger scale; multiply keeps the sum of the
//    scales; divide keeps the dividend's scale minus the divisor's (at least
//    0) when the quotient is exact there, and otherwise as many fraction
//    digits as needed for an exact quotient, up to 28.
//  - When a result needs more than 28 fraction digits, or a coefficient
//    beyond 96 bits while its integer part still fits, fraction digits are
//    dropped and the last kept digit is rounded half to even. Only a value
//    whose integer part does not fit in 96 bits (about 7.9e28) overflows.
//    The same rounding applies to parsed text with more fraction digits than
//    fit.
//  - The two conversions from double round half away from zero where they
//    drop digits (see each function).
//  - A zero produced by arithmetic, rounding or negation is never negative.
//    A negative zero exists only when it is given: parsing a "-" zero
//    ("-0.00") or converting the double -0.0. It prints with its "-", so
//    stored text reads back unchanged, and compares equal to 0.
//  - The strict parser (parse) takes an optional "+" or "-", digits, and
//    optionally "." followed by digits: "5." and ".5" are refused, as are
//    blanks, exponents and digit separators.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::primitives {

enum class DecimalErrorKind : std::uint8_t {
    Empty,                  // "Invalid decimal: empty"
    TwoDecimalPoints,       // "Invalid decimal: two decimal points"
    UnknownCharacter,       // "Invalid decimal: unknown character"
    NoDigits,               // "Invalid decimal: no digits" (a sign or point alone)
    NoIntegerDigits,        // "Invalid decimal: no digits before decimal point"
    NoFractionDigits,       // "Invalid decimal: no digits after decimal point"
    TooLarge,               // "Invalid decimal: number too large"
    InvalidExponent,        // "Invalid decimal: invalid exponent"
    ExponentOutOfRange,     // "Invalid decimal: exponent out of range"
    Overflow,               // "decimal overflow"
    DivisionByZero,         // "division by zero"
    NotRepresentable,       // "Error while converting to Decimal" (NaN, infinity, too large a double)
    ScaleOutOfRange,        // "scale must be between 0 and 28"
};

// The failure of every fallible Decimal operation. The message is a fixed
// text of the system; callers that prefix it (an SQL function's name, a
// column) add their part in front.
struct DecimalError {
    DecimalErrorKind kind;

    std::string_view message() const noexcept;
    friend bool operator==(const DecimalError&, const DecimalError&) = default;
};

// How round_dp and rescale pick the kept last digit.
enum class RoundingStrategy : std::uint8_t {
    HalfEven,            // to nearest, a tie to the even digit
    HalfAwayFromZero,    // to nearest, a tie away from zero ("half up")
    HalfTowardZero,      // to nearest, a tie toward zero ("half down")
    TowardZero,          // drop the digits ("down", "truncate")
    AwayFromZero,        // any dropped digit raises the magnitude ("up")
    ToNegativeInfinity,  // floor
    ToPositiveInfinity,  // ceiling
};

class Decimal {
public:
    static constexpr std::uint32_t kMaxScale = 28;

    // Zero with scale 0.
    constexpr Decimal() noexcept = default;

    static Decimal from_int64(std::int64_t value) noexcept;
    static Decimal from_uint64(std::uint64_t value) noexcept;
    // units / 10^scale: from_scaled(1999, 2) is 19.99. Fails only for a scale above 28.
    static std::expected<Decimal, DecimalError> from_scaled(std::int64_t units, std::uint32_t scale);
    // The coefficient hi * 2^64 + lo (hi below 2^32), a scale and a sign.
    static std::expected<Decimal, DecimalError> from_parts(std::uint64_t lo, std::uint32_t hi,
                                                           std::uint32_t scale, bool negative);

    // ---- Text ---------------------------------------------------------------
    // Strict plain notation, nothing trimmed: the stored-column readers and
    // the Python decimal-text arguments. [+-]digits[.digits]
    static std::expected<Decimal, DecimalError> parse(std::string_view text);
    // Unicode white space removed at both ends first, then parse(); the SQL
    // aggregates read TEXT this way.
    static std::expected<Decimal, DecimalError> parse_trimmed(std::string_view text);
    // The event decoder's plain form: as parse(), but the point may come
    // first or last (".5", "5.") and "_" after the first digit or point is
    // ignored ("1_000").
    static std::expected<Decimal, DecimalError> parse_lenient_plain(std::string_view text);
    // The event decoder's reading of a JSON string: parse_lenient_plain, and
    // when that fails the scientific form: a lenient-plain mantissa, "e" or
    // "E", an optional sign and digits ("25e-2" is 0.25, "1.50e1" is 15.0,
    // "1.5e3" is 1500). An exponent beyond +-28 or a scale beyond 28 fails.
    // On double failure the plain form's error is returned.
    static std::expected<Decimal, DecimalError> parse_lenient(std::string_view text);

    // Canonical text: "-" when negative, the integer digits (at least one),
    // and when the scale is above 0 a "." and exactly scale digits. No
    // exponent, no grouping, no "+": "12.50", "0.00", "-3", "0".
    std::string to_string() const;

    // ---- Doubles --------------------------------------------------------------
    // The double's exact binary value, keeping as many fraction digits (up to
    // 28) as the 96-bit coefficient holds, the last one rounded half away
    // from zero: 0.1 gives 0.1000000000000000055511151231, 2.5 gives 2.5, a
    // magnitude too small for 28 digits gives 0, -0.0 gives a negative zero.
    // NaN, infinities and magnitudes of 2^96 or more fail (NotRepresentable).
    // Python float arguments use this.
    static std::expected<Decimal, DecimalError> from_double_exact(double value);
    // The order lines' own reading of a float price: the binary value carried over digit by
    // digit, dropping a low bit wherever the coefficient would leave 96 bits and rounding the
    // digits past the 28th fractional place off one at a time. It can end a unit below the
    // correctly rounded expansion: 19.99 gives 19.98999999999999843680598132, 0.2 gives
    // 0.2000000000000000111022302462. Same failures as from_double_exact.
    static std::expected<Decimal, DecimalError> from_double_stepwise(double value);
    // Only the digits the double really carries: from the exact binary value,
    // fraction digits are dropped (rounding half away from zero) while any
    // remain and the digits read as one integer are 2^52 or more (or more
    // than 28 remain), then trailing fraction zeros go: 0.1 gives 0.1, 1/3
    // gives 0.3333333333333333. SQL REAL values use this. Fails as above.
    static std::expected<Decimal, DecimalError> from_double_shortened(double value);
    // The double nearest to the value (ties to even); -0 for a negative zero.
    double to_double() const noexcept;

    // ---- Integers -----------------------------------------------------------
    // The integer part (fraction dropped toward zero), when it fits.
    std::optional<std::int64_t> to_int64() const noexcept;
    std::optional<std::uint64_t> to_uint64() const noexcept;

    // ---- Inspection -----------------------------------------------------------
    std::uint32_t scale() const noexcept { return scale_; }
    std::uint64_t coefficient_lo() const noexcept { return lo_; }
    std::uint32_t coefficient_hi() const noexcept { return hi_; }
    bool is_zero() const noexcept { return lo_ == 0 && hi_ == 0; }
    // Below zero (a negative zero is not).
    bool is_negative() const noexcept { return negative_ && !is_zero(); }
    bool is_positive() const noexcept { return !negative_ && !is_zero(); }
    // The sign flag itself, true also for a negative zero.
    bool is_sign_negative() const noexcept { return negative_; }

    // ---- Exact transformations -------------------------------------------------
    Decimal abs() const noexcept;
    Decimal negate() const noexcept;  // zero stays zero with its scale, and turns non-negative
    Decimal operator-() const noexcept { return negate(); }
    // The same value with trailing fraction zeros removed (1.500 -> 1.5, 0.00 -> 0).
    Decimal normalized() const noexcept;
    // Round to at most `places` fraction digits. A value with no more digits
    // than that is returned unchanged, scale included (1.5 stays 1.5 at 2
    // places); otherwise the result has exactly `places` digits (0.000 -> 0.00).
    Decimal round_dp(std::uint32_t places,
                     RoundingStrategy strategy = RoundingStrategy::HalfEven) const noexcept;
    // The value at exactly `scale` fraction digits: zeros are added, or digits
    // dropped with `strategy`. Fails above 28 (ScaleOutOfRange) or when the
    // added zeros do not fit the coefficient (Overflow).
    std::expected<Decimal, DecimalError> rescale(
        std::uint32_t scale, RoundingStrategy strategy = RoundingStrategy::HalfEven) const;
    // Toward zero to an integer of scale 0.
    Decimal trunc() const noexcept;

    // ---- Arithmetic (checked) ---------------------------------------------------
    std::expected<Decimal, DecimalError> checked_add(const Decimal& other) const;
    std::expected<Decimal, DecimalError> checked_sub(const Decimal& other) const;
    std::expected<Decimal, DecimalError> checked_mul(const Decimal& other) const;
    std::expected<Decimal, DecimalError> checked_div(const Decimal& other) const;

    // ---- Comparison by value ------------------------------------------------
    friend bool operator==(const Decimal& a, const Decimal& b) noexcept;
    friend std::weak_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept;
    // Equal values (5, 5.00, -0) give equal hashes.
    std::size_t hash() const noexcept;

private:
    std::uint64_t lo_ = 0;
    std::uint32_t hi_ = 0;
    std::uint8_t scale_ = 0;
    bool negative_ = false;
};

inline std::string to_string(const Decimal& d) { return d.to_string(); }
std::ostream& operator<<(std::ostream& os, const Decimal& d);
std::ostream& operator<<(std::ostream& os, const DecimalError& e);

}  // namespace velmora::primitives

template <>
struct std::hash<velmora::primitives::Decimal> {
    std::size_t operator()(const velmora::primitives::Decimal& d) const noexcept { return d.hash(); }
};
