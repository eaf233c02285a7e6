// Decimal: parsing by each caller's rules, canonical text, checked arithmetic, rounding,
// comparison and the conversions to and from double.
#include <gtest/gtest.h>

#include "case_names.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <unordered_set>

#include "primitives/decimal.hpp"

namespace {

using velmora::primitives::Decimal;
using velmora::primitives::DecimalError;
using velmora::primitives::DecimalErrorKind;
using velmora::primitives::RoundingStrategy;

// Twenty-nine digits long, so a value with 28 places has room for a single integer digit, and that
// no higher than 7. As plain text it can serve in the tables both as an operand and as an expected
// result.
constexpr const char* kMax = "79228162514264337593543950335";  // 2^96 - 1

// A result as one comparable text: the canonical form, or "error: " and the message.
std::string show(const std::expected<Decimal, DecimalError>& r) {
    // The result is tested before it is read, so a failure becomes ordinary text. One expected
    // column can therefore hold values and failures alike, and a mismatch prints both sides
    // readably.
    return r ? r->to_string() : "error: " + std::string(r.error().message());
}

// Reads an operand by the strict rules, so its scale is the one written in the table. A text that
// does not parse is recorded as a failure here; EXPECT is used because ASSERT needs a function
// returning void.
Decimal dec(const char* text) {
    auto r = Decimal::parse(text);
    EXPECT_TRUE(r.has_value()) << text;
    // After a failed parse the test goes on with zero instead of reading a missing value, so the
    // failure recorded above, which names the text, is the one to look at first.
    return r.value_or(Decimal());
}

// ---- Parsing ------------------------------------------------------------------

struct ParseCase {
    const char* text;
    const char* expected;  // canonical text, or "error: ..." with the message
};
// GoogleTest prints a parameter through this operator, which it finds because it stands in the
// same namespace as the type. The quotes make empty and blank inputs visible.
std::ostream& operator<<(std::ostream& os, const ParseCase& c) { return os << '"' << c.text << '"'; }

// Carries no state. The three parsers share ParseCase but need a fixture each, because a TEST_P
// runs over all the tables instantiated for its fixture.
class StrictParse : public ::testing::TestWithParam<ParseCase> {};

// Comparing text rather than values is what checks the scale: 12.50 and 12.5 are equal as decimals
// but differ here.
TEST_P(StrictParse, GivesCanonicalTextOrMessage) {
    EXPECT_EQ(show(Decimal::parse(GetParam().text)), GetParam().expected);
}

// Worked roundings: with 29 places, a tail of 15 is 1.5 units of the 28th place and goes to 2, 25
// is 2.5 units and also goes to 2, while 251 is past the tie and gives 3.
// 7.92281625142643375935439503355 would round to 2^96 units at 28 places, which does not fit, so
// it is rounded to 27 places instead. A maximum ending in .5 rounds up to 2^96 with no place left
// to give, hence too large, while .4 rounds down and fits. 1.2x.3 reports the character because
// that fault comes before the second point.
INSTANTIATE_TEST_SUITE_P(
    Decimal, StrictParse,
    ::testing::Values(
        // The scale written is the scale kept.
        ParseCase{"12.50", "12.50"}, ParseCase{"0.00", "0.00"}, ParseCase{"-3", "-3"},
        ParseCase{"0", "0"}, ParseCase{"+7.25", "7.25"}, ParseCase{"007.50", "7.50"},
        ParseCase{"-0.05", "-0.05"}, ParseCase{"-0.00", "-0.00"},
        ParseCase{"79228162514264337593543950335", "79228162514264337593543950335"},
        ParseCase{"7.9228162514264337593543950335", "7.9228162514264337593543950335"},
        ParseCase{"0.0000000000000000000000000001", "0.0000000000000000000000000001"},
        ParseCase{"000000000000000000000000000000000001.5", "1.5"},
        // More fraction digits than fit: the last kept digit is rounded half to even.
        ParseCase{"0.00000000000000000000000000015", "0.0000000000000000000000000002"},
        ParseCase{"0.00000000000000000000000000025", "0.0000000000000000000000000002"},
        ParseCase{"0.000000000000000000000000000251", "0.0000000000000000000000000003"},
        ParseCase{"1.00000000000000000000000000000000", "1.0000000000000000000000000000"},
        ParseCase{"7.92281625142643375935439503355", "7.922816251426433759354395034"},
        ParseCase{"79228162514264337593543950335.4", "79228162514264337593543950335"},
        // Failures, each with its own message.
        ParseCase{"", "error: Invalid decimal: empty"},
        ParseCase{"1.2.3", "error: Invalid decimal: two decimal points"},
        ParseCase{"1..2", "error: Invalid decimal: two decimal points"},
        ParseCase{"abc", "error: Invalid decimal: unknown character"},
        ParseCase{" 1", "error: Invalid decimal: unknown character"},
        ParseCase{"1 ", "error: Invalid decimal: unknown character"},
        ParseCase{"1e3", "error: Invalid decimal: unknown character"},
        ParseCase{"1_000", "error: Invalid decimal: unknown character"},
        ParseCase{"1,5", "error: Invalid decimal: unknown character"},
        ParseCase{"--1", "error: Invalid decimal: unknown character"},
        ParseCase{"1-", "error: Invalid decimal: unknown character"},
        ParseCase{"1.2x.3", "error: Invalid decimal: unknown character"},
        ParseCase{"-", "error: Invalid decimal: no digits"},
        ParseCase{".", "error: Invalid decimal: no digits"},
        ParseCase{".5", "error: Invalid decimal: no digits before decimal point"},
        ParseCase{"-.5", "error: Invalid decimal: no digits before decimal point"},
        ParseCase{"5.", "error: Invalid decimal: no digits after decimal point"},
        ParseCase{"79228162514264337593543950336", "error: Invalid decimal: number too large"},
        ParseCase{"100000000000000000000000000000.5", "error: Invalid decimal: number too large"},
        ParseCase{"79228162514264337593543950335.5", "error: Invalid decimal: number too large"}),
                         velmora::test::PrintedName());

class TrimmedParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(TrimmedParse, RemovesUnicodeWhiteSpaceThenParsesStrictly) {
    EXPECT_EQ(show(Decimal::parse_trimmed(GetParam().text)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Decimal, TrimmedParse,
    ::testing::Values(ParseCase{" 3.25 ", "3.25"}, ParseCase{"\t\n-1\r\n", "-1"},
                      ParseCase{"\u00a03.25\u3000", "3.25"}, ParseCase{"\u2003 10.50\u2028", "10.50"},
                      ParseCase{"", "error: Invalid decimal: empty"},
                      ParseCase{"   ", "error: Invalid decimal: empty"},
                      ParseCase{" 1 2 ", "error: Invalid decimal: unknown character"},
                      ParseCase{" abc ", "error: Invalid decimal: unknown character"}),
                         velmora::test::PrintedName());

class LenientParse : public ::testing::TestWithParam<ParseCase> {};

// The order of the two forms shows in the failures: 1e30 is refused by both, and the message
// reported is the plain form's complaint about the letter e.
TEST_P(LenientParse, AcceptsThePlainThenTheScientificForm) {
    EXPECT_EQ(show(Decimal::parse_lenient(GetParam().text)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Decimal, LenientParse,
    ::testing::Values(
        ParseCase{"1.50", "1.50"}, ParseCase{"+1.50", "1.50"}, ParseCase{".5", "0.5"},
        ParseCase{"5.", "5"}, ParseCase{"-.25", "-0.25"}, ParseCase{"1_000", "1000"},
        ParseCase{"1__000.0_5", "1000.05"}, ParseCase{"1._5", "1.5"}, ParseCase{"1_", "1"},
        ParseCase{"1e3", "1000"}, ParseCase{"1E3", "1000"}, ParseCase{"1e+3", "1000"},
        ParseCase{"1.50e1", "15.0"}, ParseCase{"1.25e2", "125"}, ParseCase{"1.5e3", "1500"},
        ParseCase{"25e-2", "0.25"}, ParseCase{"-2.5e-1", "-0.25"},
        ParseCase{"1e-28", "0.0000000000000000000000000001"}, ParseCase{"1e28", "10000000000000000000000000000"},
        // Failures: when both forms fail, the plain form's message.
        ParseCase{"", "error: Invalid decimal: empty"},
        ParseCase{" 1", "error: Invalid decimal: unknown character"},
        ParseCase{"_1", "error: Invalid decimal: unknown character"},
        ParseCase{"-_1", "error: Invalid decimal: unknown character"},
        ParseCase{"1.2.3", "error: Invalid decimal: two decimal points"},
        ParseCase{"+", "error: Invalid decimal: no digits"},
        ParseCase{"._", "error: Invalid decimal: no digits"},
        ParseCase{"1e", "error: Invalid decimal: unknown character"},
        ParseCase{"e5", "error: Invalid decimal: unknown character"},
        ParseCase{"1e1.5", "error: Invalid decimal: unknown character"},
        ParseCase{"1e-29", "error: Invalid decimal: unknown character"},
        ParseCase{"0.5e-28", "error: Invalid decimal: unknown character"},
        ParseCase{"1e29", "error: Invalid decimal: unknown character"},
        ParseCase{"1e30", "error: Invalid decimal: unknown character"}),
                         velmora::test::PrintedName());

// parse_lenient_plain is as forgiving about underscores as parse_lenient but has no second
// attempt, so an exponent is an error here.
TEST(DecimalParse, LenientPlainRefusesTheScientificForm) {
    EXPECT_EQ(show(Decimal::parse_lenient_plain("1e3")), "error: Invalid decimal: unknown character");
    EXPECT_EQ(show(Decimal::parse_lenient_plain("1_000.5")), "1000.5");
}

TEST(DecimalParse, ErrorsCarryTheirKind) {
    EXPECT_EQ(Decimal::parse("").error().kind, DecimalErrorKind::Empty);
    // The appended 9 makes a 30-digit integer. Calling error() directly relies on the parse
    // failing, since reading the error of a result that holds a value is undefined.
    EXPECT_EQ(Decimal::parse(kMax + std::string("9")).error().kind, DecimalErrorKind::TooLarge);
}

// ---- Text ----------------------------------------------------------------------

TEST(DecimalText, CanonicalFormKeepsTheScale) {
    // A default-constructed Decimal is zero with scale 0; other tests use it as their plain zero.
    EXPECT_EQ(Decimal().to_string(), "0");
    EXPECT_EQ(Decimal::from_int64(-3).to_string(), "-3");
    // The magnitude of this value, 2^63, does not fit in int64_t, so negating it in that type
    // would overflow. The case guards the conversion at that edge.
    EXPECT_EQ(Decimal::from_int64(std::numeric_limits<std::int64_t>::min()).to_string(),
              "-9223372036854775808");
    EXPECT_EQ(Decimal::from_uint64(std::numeric_limits<std::uint64_t>::max()).to_string(),
              "18446744073709551615");
    // The first argument counts units of the last place: 1999 at scale 2 is 19.99. When there are
    // fewer digits than places, the text is filled with zeros, as in 0.005 for 5 at scale 3.
    EXPECT_EQ(show(Decimal::from_scaled(1999, 2)), "19.99");
    EXPECT_EQ(show(Decimal::from_scaled(5, 3)), "0.005");
    EXPECT_EQ(show(Decimal::from_scaled(0, 2)), "0.00");
    EXPECT_EQ(show(Decimal::from_scaled(-5, 28)), "-0.0000000000000000000000000005");
    // A scale above 28 is an error value, not a clamp or a rounding.
    EXPECT_EQ(show(Decimal::from_scaled(1, 29)), "error: scale must be between 0 and 28");
    // The parts are the low 64 bits, the high 32 bits, the scale and the sign: (2^32 - 1) * 2^64 +
    // (2^64 - 1) is 2^96 - 1. With scale 28 the same digits become 7.92...
    EXPECT_EQ(show(Decimal::from_parts(UINT64_MAX, UINT32_MAX, 0, false)), kMax);
    EXPECT_EQ(show(Decimal::from_parts(UINT64_MAX, UINT32_MAX, 28, true)), "-7.9228162514264337593543950335");
}

// ---- Addition and subtraction -------------------------------------------------

struct BinaryCase {
    const char* a;
    char op;  // + - * /
    const char* b;
    const char* expected;
};
std::ostream& operator<<(std::ostream& os, const BinaryCase& c) {
    return os << c.a << ' ' << c.op << ' ' << c.b;
}

// Returns the checked result untouched, so a table can expect an overflow or a division by zero
// just as it expects a number.
std::expected<Decimal, DecimalError> apply(const BinaryCase& c) {
    const Decimal a = dec(c.a), b = dec(c.b);
    switch (c.op) {
    case '+': return a.checked_add(b);
    case '-': return a.checked_sub(b);
    case '*': return a.checked_mul(b);
    // Division is the default branch, so each path returns; the tables must spell the other three
    // operators exactly, as any other character would divide.
    default: return a.checked_div(b);
    }
}

// One fixture and one test body serve three tables; the prefixes AddSub, Mul and Div keep their
// test names apart.
class Arithmetic : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(Arithmetic, GivesExactTextWithTheRuleScale) { EXPECT_EQ(show(apply(GetParam())), GetParam().expected); }

// The result takes the larger of the two scales: 10.50 + 2 is 12.50, and 5 - 5.00 is 0.00 with no
// minus sign. When the digits do not fit in 96 bits, places are dropped, rounding half to even:
// 7.9228162514264337593543950335 plus one unit is 2^96 units, so it goes to 27 places and ends in
// 034. The maximum minus 0.5 ends in 334.5 and goes to the even 334. The maximum plus 0.5 ends in
// 335.5, would go to 336 and has no place left to drop, so it overflows.
INSTANTIATE_TEST_SUITE_P(
    AddSub, Arithmetic,
    ::testing::Values(
        BinaryCase{"10.50", '+', "2", "12.50"}, BinaryCase{"3.25", '+', "-1", "2.25"},
        BinaryCase{"0.1", '+', "0.2", "0.3"}, BinaryCase{"5", '-', "5.00", "0.00"},
        BinaryCase{"-5.00", '+', "5", "0.00"}, BinaryCase{"-1.5", '-', "1.5", "-3.0"},
        BinaryCase{"1.005", '-', "2", "-0.995"}, BinaryCase{"-2", '-', "-2.5", "0.5"},
        BinaryCase{"9223372036854775807", '+', "1", "9223372036854775808"},
        BinaryCase{"18446744073709551615", '+', "18446744073709551615", "36893488147419103230"},
        BinaryCase{"0.0000000000000000000000000001", '+', "1", "1.0000000000000000000000000001"},
        // The sum's scale gives way when the integer part needs the room.
        BinaryCase{kMax, '+', "0.1", kMax},
        BinaryCase{"7.9228162514264337593543950335", '+', "0.0000000000000000000000000001",
                   "7.922816251426433759354395034"},
        BinaryCase{kMax, '-', "0.5", "79228162514264337593543950334"},
        // Overflow is an error value.
        BinaryCase{kMax, '+', "1", "error: decimal overflow"},
        BinaryCase{kMax, '+', "0.5", "error: decimal overflow"},
        BinaryCase{"-79228162514264337593543950335", '-', "1", "error: decimal overflow"}),
                         velmora::test::PrintedName());

// Scales add up: 21.00 * 0.0725 is 2100 * 725 = 1522500 with scale 2 + 4, so 1.522500.
// Twenty-eight threes times 30 need 29 digits starting with 9, more than 2^96 - 1, so one place is
// dropped and 27 nines follow the point. Scales 14 + 15 make 29, one too many: the product is a
// tenth of the smallest unit and rounds to a zero that still shows 28 places. 2^32 * (2^64 - 1)
// just fits, while 10^16 * 10^13 = 10^29 does not. A zero product carries no minus sign.
INSTANTIATE_TEST_SUITE_P(
    Mul, Arithmetic,
    ::testing::Values(
        BinaryCase{"2.5", '*', "4", "10.0"}, BinaryCase{"1.5", '*', "2", "3.0"},
        BinaryCase{"-2", '*', "3.5", "-7.0"}, BinaryCase{"-1.5", '*', "-1.5", "2.25"},
        BinaryCase{"0", '*', "-5", "0"}, BinaryCase{"-0.00", '*', "3", "0.00"},
        // Tax on a line: the product keeps the sum of the scales.
        BinaryCase{"21.00", '*', "0.0725", "1.522500"}, BinaryCase{"105.0000", '*', "0.09975", "10.473750000"},
        // The scale is reduced when the exact product needs more than 96 bits or 28 places.
        BinaryCase{"0.1000000000000000055511151231", '*', "100", "10.000000000000000555111512310"},
        BinaryCase{"0.3333333333333333333333333333", '*', "30", "9.999999999999999999999999999"},
        BinaryCase{"0.12345678901234", '*', "0.123456789012345", "0.0152415787532380518366173373"},
        BinaryCase{"0.00000000000001", '*', "0.000000000000001", "0.0000000000000000000000000000"},
        BinaryCase{kMax, '*', "1.0", kMax},
        BinaryCase{"4294967296", '*', "18446744073709551615", "79228162514264337589248983040"},
        BinaryCase{kMax, '*', "2", "error: decimal overflow"},
        BinaryCase{"10000000000000000", '*', "10000000000000", "error: decimal overflow"},
        BinaryCase{"-10000000000000000", '*', "10000000000000.00", "error: decimal overflow"}),
                         velmora::test::PrintedName());

// An exact quotient starts from the difference of the scales and takes only the extra places it
// needs: 30.00 / 3 is 10.00, 1.00 / 1.00 is 1, 5.5 / 2 is 2.75. Otherwise it fills the places that
// fit and rounds the last: 2 / 3 ends in 7 at 28 places, but 29.99 / 3 stops at 27, because
// 9.99... with 28 places would exceed 2^96 - 1. A quotient below half of the smallest unit, such
// as 1 / kMax, is zero with 28 places and not an error.
INSTANTIATE_TEST_SUITE_P(
    Div, Arithmetic,
    ::testing::Values(
        BinaryCase{"1000", '/', "3000", "0.3333333333333333333333333333"},
        BinaryCase{"1", '/', "0.92", "1.0869565217391304347826086957"},
        BinaryCase{"29.99", '/', "3", "9.996666666666666666666666667"},
        BinaryCase{"30.00", '/', "3", "10.00"}, BinaryCase{"10", '/', "4", "2.5"},
        BinaryCase{"1", '/', "8", "0.125"}, BinaryCase{"5.5", '/', "2", "2.75"},
        BinaryCase{"7", '/', "7", "1"}, BinaryCase{"1.00", '/', "1.00", "1"},
        BinaryCase{"10", '/', "0.5", "20"}, BinaryCase{"0.00", '/', "3", "0.00"},
        BinaryCase{"2", '/', "3", "0.6666666666666666666666666667"},
        BinaryCase{"-1", '/', "3", "-0.3333333333333333333333333333"},
        BinaryCase{"-6", '/', "-4", "1.5"}, BinaryCase{"0", '/', "-4", "0"},
        BinaryCase{"100", '/', "7", "14.285714285714285714285714286"},
        BinaryCase{"0.0000000000000000000000000001", '/', "3", "0.0000000000000000000000000000"},
        BinaryCase{kMax, '/', kMax, "1"},
        BinaryCase{"1", '/', kMax, "0.0000000000000000000000000000"},
        BinaryCase{kMax, '/', "0.1", "error: decimal overflow"},
        BinaryCase{"1", '/', "0", "error: division by zero"},
        BinaryCase{"1", '/', "0.00", "error: division by zero"}),
                         velmora::test::PrintedName());

// The rounding of the first step is not undone by the second: a third is cut to 28 threes, so
// multiplying by 30 gives a row of nines and not 10. Code that needs 10 has to multiply before it
// divides.
TEST(DecimalArithmetic, ChainedDivideThenMultiply) {
    const auto third = dec("1000").checked_div(dec("3000"));
    // ASSERT ends the test here on a failure, because the next line reads the value.
    ASSERT_TRUE(third);
    EXPECT_EQ(show(third->checked_mul(dec("30"))), "9.999999999999999999999999999");
}

TEST(DecimalArithmetic, OverflowIsReportedAsItsKind) {
    EXPECT_EQ(dec(kMax).checked_add(dec("1")).error().kind, DecimalErrorKind::Overflow);
    // The zero divisor has a kind of its own, so callers can tell it from a result that is too
    // large without comparing messages.
    EXPECT_EQ(dec("1").checked_div(Decimal()).error().kind, DecimalErrorKind::DivisionByZero);
}

// ---- Rounding -------------------------------------------------------------------

struct RoundCase {
    const char* value;
    std::uint32_t places;
    RoundingStrategy strategy;
    const char* expected;
};
// The strategy is part of the printed case because the same value and places, such as 2.345 to 2,
// appear under several strategies.
std::ostream& operator<<(std::ostream& os, const RoundCase& c) {
    return os << c.value << " to " << c.places << " places, strategy " << static_cast<int>(c.strategy);
}

class Rounding : public ::testing::TestWithParam<RoundCase> {};

// round_dp hands back a Decimal and not a result that may fail: giving up places shrinks the
// digits, so the 96-bit limit is not at risk.
TEST_P(Rounding, KeepsTheRightLastDigit) {
    const auto& c = GetParam();
    EXPECT_EQ(dec(c.value).round_dp(c.places, c.strategy).to_string(), c.expected);
}

using RS = RoundingStrategy;
INSTANTIATE_TEST_SUITE_P(
    Decimal, Rounding,
    ::testing::Values(
        // Half to even: cents of depreciation and revenue schedules.
        RoundCase{"2.345", 2, RS::HalfEven, "2.34"}, RoundCase{"2.355", 2, RS::HalfEven, "2.36"},
        RoundCase{"0.005", 2, RS::HalfEven, "0.00"}, RoundCase{"0.015", 2, RS::HalfEven, "0.02"},
        RoundCase{"0.025", 2, RS::HalfEven, "0.02"}, RoundCase{"0.0251", 2, RS::HalfEven, "0.03"},
        RoundCase{"-2.345", 2, RS::HalfEven, "-2.34"}, RoundCase{"-2.355", 2, RS::HalfEven, "-2.36"},
        RoundCase{"2.5", 0, RS::HalfEven, "2"}, RoundCase{"3.5", 0, RS::HalfEven, "4"},
        RoundCase{"-0.005", 2, RS::HalfEven, "0.00"},
        // Half away from zero: the default of tax totals.
        RoundCase{"1.522500", 2, RS::HalfAwayFromZero, "1.52"},
        RoundCase{"2.345", 2, RS::HalfAwayFromZero, "2.35"},
        RoundCase{"-2.345", 2, RS::HalfAwayFromZero, "-2.35"},
        RoundCase{"2.3449999", 2, RS::HalfAwayFromZero, "2.34"},
        RoundCase{"15.47375", 0, RS::HalfAwayFromZero, "15"},
        RoundCase{"-0.5", 0, RS::HalfAwayFromZero, "-1"},
        // The directed and half-down rules of tax settings.
        RoundCase{"2.345", 2, RS::HalfTowardZero, "2.34"}, RoundCase{"2.3451", 2, RS::HalfTowardZero, "2.35"},
        RoundCase{"-2.345", 2, RS::HalfTowardZero, "-2.34"},
        RoundCase{"2.349", 2, RS::TowardZero, "2.34"}, RoundCase{"-2.349", 2, RS::TowardZero, "-2.34"},
        RoundCase{"2.341", 2, RS::AwayFromZero, "2.35"}, RoundCase{"-2.341", 2, RS::AwayFromZero, "-2.35"},
        RoundCase{"2.340", 2, RS::AwayFromZero, "2.34"},
        RoundCase{"2.349", 2, RS::ToNegativeInfinity, "2.34"},
        RoundCase{"-2.341", 2, RS::ToNegativeInfinity, "-2.35"},
        RoundCase{"2.341", 2, RS::ToPositiveInfinity, "2.35"},
        RoundCase{"-2.349", 2, RS::ToPositiveInfinity, "-2.34"},
        RoundCase{"-0.001", 2, RS::ToPositiveInfinity, "0.00"},
        // No more digits than asked: unchanged, scale included; a long zero is cut to the places.
        RoundCase{"1.5", 2, RS::HalfEven, "1.5"}, RoundCase{"7", 2, RS::HalfAwayFromZero, "7"},
        RoundCase{"0.000", 2, RS::HalfEven, "0.00"}, RoundCase{"1.23", 30, RS::HalfEven, "1.23"},
        RoundCase{"7.9228162514264337593543950335", 0, RS::AwayFromZero, "8"},
        RoundCase{"79228162514264337593543950.335", 2, RS::HalfEven, "79228162514264337593543950.34"}),
                         velmora::test::PrintedName());

// Unlike round_dp, rescale gives exactly the places asked for, adding zeros if needed, so it can
// fail.
TEST(DecimalRounding, RescaleAddsZerosOrRounds) {
    EXPECT_EQ(show(dec("1.5").rescale(2)), "1.50");
    EXPECT_EQ(show(dec("-3").rescale(3)), "-3.000");
    // Without a strategy, ties go to even: 155.5 becomes 156, and 156.5 below also becomes 156.
    // Only the explicit half away from zero gives 157.
    EXPECT_EQ(show(dec("1.555").rescale(2)), "1.56");
    EXPECT_EQ(show(dec("1.565").rescale(2)), "1.56");
    EXPECT_EQ(show(dec("1.565").rescale(2, RS::HalfAwayFromZero)), "1.57");
    EXPECT_EQ(show(dec("0.1").rescale(28)), "0.1000000000000000000000000000");
    // One more place would multiply the digits by ten, past 2^96 - 1. Addition gives up places in
    // such a case; rescale reports overflow, because the caller asked for that scale.
    EXPECT_EQ(show(dec(kMax).rescale(1)), "error: decimal overflow");
    EXPECT_EQ(show(dec("1").rescale(29)), "error: scale must be between 0 and 28");
}

TEST(DecimalRounding, TruncAndIntegerConversions) {
    EXPECT_EQ(dec("12.99").trunc().to_string(), "12");
    EXPECT_EQ(dec("-12.99").trunc().to_string(), "-12");
    // Cutting -0.99 leaves a zero without the minus sign, unlike parsing -0.00, which keeps it.
    EXPECT_EQ(dec("-0.99").trunc().to_string(), "0");
    EXPECT_EQ(dec("12.99").to_int64(), 12);
    EXPECT_EQ(dec("-12.99").to_int64(), -12);
    // The fraction is cut before the range is checked, so .7 below the smallest int64_t still
    // converts. The same holds for the unsigned maximum with .9.
    EXPECT_EQ(dec("-9223372036854775808.7").to_int64(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(dec("9223372036854775807").to_int64(), std::numeric_limits<std::int64_t>::max());
    // 2^63 is one past the largest int64_t; out of range is an empty optional, not a wrapped or
    // clamped number.
    EXPECT_EQ(dec("9223372036854775808").to_int64(), std::nullopt);
    EXPECT_EQ(dec("18446744073709551615.9").to_uint64(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(dec("18446744073709551616").to_uint64(), std::nullopt);
    EXPECT_EQ(dec("-1").to_uint64(), std::nullopt);
    // What counts is the truncated value: -0.5 becomes 0 and converts, while -1 does not.
    EXPECT_EQ(dec("-0.5").to_uint64(), 0u);
}

// ---- Sign and normal form ---------------------------------------------------

TEST(DecimalSign, NegativeZeroOnlyWhenGiven) {
    const Decimal neg_zero = dec("-0.00");
    EXPECT_TRUE(neg_zero.is_zero());
    // is_sign_negative looks at the stored sign, is_negative at the value. For -0.00 they
    // disagree, so code that means "below zero" needs the latter.
    EXPECT_TRUE(neg_zero.is_sign_negative());
    EXPECT_FALSE(neg_zero.is_negative());
    EXPECT_EQ(neg_zero, Decimal());
    EXPECT_EQ(neg_zero.negate().to_string(), "0.00");
    // Negating an unsigned zero does not create a negative one, so no "-0.00" turns up in text
    // through negation.
    EXPECT_EQ(dec("0.00").negate().to_string(), "0.00");
    EXPECT_EQ(dec("-3.10").abs().to_string(), "3.10");
    EXPECT_EQ((-dec("3.10")).to_string(), "-3.10");
    EXPECT_TRUE(dec("-0.01").is_negative());
    EXPECT_TRUE(dec("0.01").is_positive());
    EXPECT_FALSE(Decimal().is_positive());
}

TEST(DecimalSign, NormalizedDropsTrailingZeros) {
    EXPECT_EQ(dec("1.500").normalized().to_string(), "1.5");
    EXPECT_EQ(dec("-2.000").normalized().to_string(), "-2");
    // Only zeros after the point are dropped: the scale stops at 0, so 100 keeps its digits.
    EXPECT_EQ(dec("100").normalized().to_string(), "100");
    // Normalizing a zero clears both its scale and its sign.
    EXPECT_EQ(dec("-0.00").normalized().to_string(), "0");
    EXPECT_EQ(dec("0.0000000000000000000000000010").normalized().to_string(), "0.000000000000000000000000001");
}

// ---- Comparison -----------------------------------------------------------------

struct CompareCase {
    const char* a;
    const char* b;
    int expected;  // -1, 0, 1
};
std::ostream& operator<<(std::ostream& os, const CompareCase& c) { return os << c.a << " <=> " << c.b; }

class Comparison : public ::testing::TestWithParam<CompareCase> {};

// Checks that <=>, == and hash tell the same story, which ordered and hashed containers depend on.
TEST_P(Comparison, ByValueNotByScale) {
    const auto& c = GetParam();
    const Decimal a = dec(c.a), b = dec(c.b);
    const auto order = a <=> b;
    // An ordering can be compared only with a literal 0, so it is turned into -1, 0 or 1 to match
    // the table.
    EXPECT_EQ(order < 0 ? -1 : (order > 0 ? 1 : 0), c.expected);
    EXPECT_EQ(a == b, c.expected == 0);
    // Swapped operands give the opposite answer.
    const auto back = b <=> a;
    EXPECT_EQ(back < 0 ? -1 : (back > 0 ? 1 : 0), -c.expected);
    if (c.expected == 0) {
        // Equal values with different scales must hash alike, or a hashed set would hold 5 and
        // 5.00 as two entries.
        EXPECT_EQ(a.hash(), b.hash());
    }
}

// Equal digits are not enough: kMax and 7.9228162514264337593543950335 have the same 29 digits and
// differ only in scale. The last two rows differ by one unit of the 28th place, and the order
// flips for negative values.
INSTANTIATE_TEST_SUITE_P(
    Decimal, Comparison,
    ::testing::Values(CompareCase{"5", "5.00", 0}, CompareCase{"100.0", "100.00", 0},
                      CompareCase{"-0", "0", 0}, CompareCase{"-0.00", "0.0", 0},
                      CompareCase{"0.1", "0.10000001", -1}, CompareCase{"-2", "-1.5", -1},
                      CompareCase{"-0.01", "0", -1}, CompareCase{"0.01", "-100", 1},
                      CompareCase{"99.99", "100", -1}, CompareCase{"2.50", "2.5", 0},
                      CompareCase{kMax, "7.9228162514264337593543950335", 1},
                      CompareCase{"79228162514264337593543950334", kMax, -1},
                      CompareCase{"1.0000000000000000000000000001", "1", 1},
                      CompareCase{"-1.0000000000000000000000000001", "-1", -1}),
                         velmora::test::PrintedName());

TEST(DecimalHash, EqualValuesCollapseInASet) {
    std::unordered_set<Decimal> set{dec("5"), dec("5.00"), dec("5.0000"), dec("-0.00"), dec("0"),
                                    dec("0.50"), dec("0.5")};
    // The seven entries stand for three values: 5, 0 and 0.5. The lookup below uses 5.0, a scale
    // that was not inserted, and still finds the 5.
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(set.count(dec("5.0")), 1u);
}

// ---- Doubles ----------------------------------------------------------------------

struct FloatCase {
    double value;
    const char* exact;      // from_double_exact
    const char* shortened;  // from_double_shortened
};
std::ostream& operator<<(std::ostream& os, const FloatCase& c) {
    // to_chars writes the shortest text that reads back as the same double, at most 24 characters,
    // and adds no terminator, so the next line writes one at the returned end.
    char buf[64];
    *std::to_chars(buf, buf + sizeof buf, c.value).ptr = '\0';
    return os << buf;
}

class FromDouble : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FromDouble, ExactExpansionAndShortenedForm) {
    EXPECT_EQ(show(Decimal::from_double_exact(GetParam().value)), GetParam().exact);
    EXPECT_EQ(show(Decimal::from_double_shortened(GetParam().value)), GetParam().shortened);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr const char* kNotRepresentable = "error: Error while converting to Decimal";

// The double nearest 0.1 is slightly above it, and the exact form shows this down to the 28th
// place. For 19.99, 28 places would need about 2 * 10^29 units, more than 96 bits hold, so 27 are
// kept. 2^-29 has 29 places ending in 3125, and the tie gives 313 where half to even would give
// 312. Below 2^96 doubles are 2^43 apart, so 2^96 - 2^43 is the largest that converts. 1e-30 and
// -1e-30 both become a plain 0, yet -0.0 keeps its sign.
INSTANTIATE_TEST_SUITE_P(
    Decimal, FromDouble,
    ::testing::Values(
        FloatCase{0.1, "0.1000000000000000055511151231", "0.1"},
        FloatCase{0.2, "0.2000000000000000111022302463", "0.2"},
        FloatCase{0.1 + 0.2, "0.3000000000000000444089209850", "0.3"},
        FloatCase{1.0 / 3.0, "0.3333333333333333148296162562", "0.3333333333333333"},
        FloatCase{2.0 / 3.0, "0.6666666666666666296592325125", "0.666666666666667"},
        FloatCase{2.5, "2.5", "2.5"}, FloatCase{19.75, "19.75", "19.75"},
        FloatCase{10.0, "10", "10"}, FloatCase{-0.7, "-0.6999999999999999555910790150", "-0.7"},
        // The coefficient limits the fraction digits of larger values.
        FloatCase{19.99, "19.989999999999998436805981328", "19.99"},
        FloatCase{123.456, "123.45600000000000306954461848", "123.456"},
        // A tie at the last kept digit rounds away from zero in both conversions.
        FloatCase{std::ldexp(1.0, -29), "0.0000000018626451492309570313", "0.000000001862645149230957"},
        FloatCase{2251799813685248.5, "2251799813685248.5", "2251799813685249"},
        FloatCase{1e20, "100000000000000000000", "100000000000000000000"},
        FloatCase{1e28, "9999999999999999583119736832", "9999999999999999583119736832"},
        FloatCase{std::ldexp(1.0, 96) - std::ldexp(1.0, 43), "79228162514264328797450928128",
                  "79228162514264328797450928128"},
        FloatCase{1e-20, "0.0000000000000000000100000000", "0.00000000000000000001"},
        FloatCase{1e-30, "0", "0"}, FloatCase{-1e-30, "0", "0"},
        FloatCase{0.0, "0", "0"}, FloatCase{-0.0, "-0", "-0"},
        FloatCase{std::ldexp(1.0, 96), kNotRepresentable, kNotRepresentable},
        FloatCase{1e29, kNotRepresentable, kNotRepresentable},
        FloatCase{-1e300, kNotRepresentable, kNotRepresentable},
        FloatCase{kInf, kNotRepresentable, kNotRepresentable},
        FloatCase{-kInf, kNotRepresentable, kNotRepresentable},
        FloatCase{std::numeric_limits<double>::quiet_NaN(), kNotRepresentable, kNotRepresentable}),
                         velmora::test::PrintedName());

// The nearest double to a decimal text, by the C library's correctly rounded reading.
double nearest_double(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

TEST(ToDouble, NearestDoubleForEdgeValues) {
    // 9007199254740993 is 2^53 + 1, midway between 2^53 and 2^53 + 2, and goes to 2^53.
    // 9007199254740995 is midway too but goes up, to 2^53 + 4. Together they tell ties to even
    // from always rounding down or up.
    const char* texts[] = {"19.989999999999998436805981327",
                           "0.1000000000000000055511151231",
                           "9007199254740993",  // halfway between two doubles: to even
                           "9007199254740995",
                           "79228162514264337593543950335",
                           "7.9228162514264337593543950335",
                           "0.0000000000000000000000000001",
                           "123456789012345678.9",
                           "0.3333333333333333333333333333",
                           "-1.522500"};
    for (const char* t : texts) EXPECT_EQ(dec(t).to_double(), nearest_double(t)) << t;
    EXPECT_EQ(dec("19.989999999999998436805981327").to_double(), 19.99);
    EXPECT_EQ(dec("9007199254740993").to_double(), 9007199254740992.0);
    // The sign needs signbit, because -0.0 == 0.0 holds and the comparison below would pass for
    // either zero.
    EXPECT_TRUE(std::signbit(dec("-0.00").to_double()));
    EXPECT_EQ(dec("-0.00").to_double(), 0.0);
}

TEST(ToDouble, MoneyValuesRoundTripThroughTheirNearestDouble) {
    // Every cent up to 10,000.00, then large random amounts: the decimal's double is the
    // double of its text, and the shortened reading of that double gives the text back.
    auto check = [](std::int64_t cents) {
        // The scale 2 is within 0 to 28 and the amounts fit, so the result can be read without a
        // test.
        const Decimal d = *Decimal::from_scaled(cents, 2);
        const std::string text = d.to_string();
        const double x = d.to_double();
        // An ASSERT inside the lambda returns from the lambda only, so the loops below go on with
        // the next amount.
        ASSERT_EQ(x, nearest_double(text)) << text;
        // Equality ignores the scale, so a shortened 0.5 matches the 0.50 it came from.
        ASSERT_EQ(Decimal::from_double_shortened(x)->normalized(), d) << text;
        // The exact expansion may differ from the amount, as 19.98999... does from 19.99, but it
        // must lead back to the same double.
        ASSERT_EQ(Decimal::from_double_exact(x)->to_double(), x) << text;
    };
    // Runs from -100.00 to 10,000.00, so negative amounts and zero are covered as well.
    for (std::int64_t cents = -10000; cents <= 1000000; ++cents) check(cents);
    std::mt19937_64 rng(42);
    // The fixed seed repeats the same amounts on each run. The remainder keeps them below 10^14
    // cents, at most 14 digits, within the 15 that a double carries faithfully.
    for (int i = 0; i < 200000; ++i) check(static_cast<std::int64_t>(rng() % 100000000000000ull));
}

TEST(ToDouble, ExactConversionRoundTripsArbitraryDoubles) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 200000; ++i) {
        // The power of ten runs from -6 to 27, so magnitudes stay below 10^27 and inside the
        // 96-bit range. The cast comes before the subtraction because in unsigned arithmetic a
        // remainder under 6 would wrap around. The language does not fix the order of the three
        // draws, so the values may differ between compilers despite the seed.
        const double x = unit(rng) * std::pow(10.0, static_cast<int>(rng() % 34) - 6) * ((rng() & 1) ? -1 : 1);
        const auto d = Decimal::from_double_exact(x);
        ASSERT_TRUE(d) << x;
        // At least 22 significant digits are kept for magnitudes above 1e-6, plenty for a
        // round trip; the decimal's double is also the correctly rounded reading of its text.
        ASSERT_EQ(d->to_double(), x) << d->to_string();
        // The check above shows that the value survives; this one compares with strtod, so an
        // error made alike in both directions would still be seen.
        ASSERT_EQ(d->to_double(), nearest_double(d->to_string())) << d->to_string();
    }
}

}  // namespace

// The order lines' digit-by-digit reading of a float, beside the correctly rounded one.
TEST(FromDoubleStepwise, DropsWhatTheStepsDrop) {
    // The stepwise reading cuts where the exact one rounds: 0.2 continues ...24625, so 28 places
    // end in 2462 stepwise and 2463 exactly. For 19.99 it also stops one place earlier, at 26
    // instead of 27. For 0.1 the next digit is a 2, so both agree.
    const struct {
        double value;
        const char* stepwise;
        const char* exact;
    } cases[] = {
        {0.1, "0.1000000000000000055511151231", "0.1000000000000000055511151231"},
        {19.99, "19.98999999999999843680598132", "19.989999999999998436805981328"},
        {0.2, "0.2000000000000000111022302462", "0.2000000000000000111022302463"},
        {1.5, "1.5", "1.5"},
        {-2.5, "-2.5", "-2.5"},
        {1e20, "100000000000000000000", "100000000000000000000"},
    };
    for (const auto& c : cases) {
        auto stepwise = Decimal::from_double_stepwise(c.value);
        ASSERT_TRUE(stepwise) << c.value;
        EXPECT_EQ(stepwise->to_string(), c.stepwise) << c.value;
        EXPECT_EQ(Decimal::from_double_exact(c.value)->to_string(), c.exact) << c.value;
        // What the steps drop is too small to matter for the way back: the nearest double is still
        // the one started from.
        EXPECT_EQ(stepwise->to_double(), c.value);
    }
    EXPECT_FALSE(Decimal::from_double_stepwise(1e29));
    EXPECT_FALSE(Decimal::from_double_stepwise(std::numeric_limits<double>::quiet_NaN()));
    // A value far below the 28th place is a plain zero with scale 0, not an error, while the too
    // large value and the NaN above are refused.
    EXPECT_EQ(Decimal::from_double_stepwise(1e-40)->to_string(), "0");
}
