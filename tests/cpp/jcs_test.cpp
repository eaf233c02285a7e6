// Checks the canonical JSON writer and jcs_canonicalize: RFC 8785's examples and number table,
// key order by UTF-16 code units, string escapes, integers through doubles, and the failures.
#include "crypto/jcs.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "core/json.hpp"

namespace velmora::crypto {
namespace {

namespace json = core::json;

// Returns an empty string when canonicalizing fails, after recording a non-fatal failure with the
// error's message. The caller's comparison then still runs, and no value is taken from a failed
// result.
std::string canon(std::string_view text) {
  auto r = jcs_canonicalize(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r ? *r : std::string();
}

TEST(Jcs, Rfc8785MainExample) {
  const std::string input = R"({
    "numbers": [333333333.33333329, 1E30, 4.50,
                2e-3, 0.000000000000000000000000001],
    "string": "\u20ac$\u000F\u000aA'\u0042\u0022\u005c\\\"\/",
    "literals": [null, true, false]
  })";
  EXPECT_EQ(canon(input), "{\"literals\":[null,true,false],\"numbers\":[333333333.3333333,1e+30,4.5,0.002,1e-27],"
                          "\"string\":\"\xe2\x82\xac$\\u000f\\nA'B\\\"\\\\\\\\\\\"/\"}");
}

// The first UTF-16 units of the keys are 000D, 0031, 0080, 00F6, 20AC, D83D and FB33, which is the
// expected order. Comparing UTF-8 bytes would put the emoji last, because its lead byte F0 is
// above EF.
TEST(Jcs, Rfc8785SortingExample) {
  const std::string input = R"({
    "\u20ac": "Euro Sign",
    "\r": "Carriage Return",
    "\ufb33": "Hebrew Letter Dalet With Dagesh",
    "1": "One",
    "\ud83d\ude00": "Emoji: Grinning Face",
    "\u0080": "Control",
    "\u00f6": "Latin Small Letter O With Diaeresis"
  })";
  EXPECT_EQ(canon(input),
            "{\"\\r\":\"Carriage Return\",\"1\":\"One\",\"\xc2\x80\":\"Control\","
            "\"\xc3\xb6\":\"Latin Small Letter O With Diaeresis\",\"\xe2\x82\xac\":\"Euro Sign\","
            "\"\xf0\x9f\x98\x80\":\"Emoji: Grinning Face\",\"\xef\xac\xb3\":\"Hebrew Letter Dalet With Dagesh\"}");
}

struct TextCase {
  // Becomes the suffix of the generated test name, so it has to be unique within the table and
  // made of letters, digits and underscores.
  const char* name;
  const char* input;
  const char* expected;
};

class JcsText : public ::testing::TestWithParam<TextCase> {};

TEST_P(JcsText, Canonicalizes) { EXPECT_EQ(canon(GetParam().input), GetParam().expected); }

// Integers go through a double as well: 9007199254740993 is 2^53 + 1, halfway between two doubles,
// and rounds to the even neighbour 9007199254740992. The u64 maximum rounds to 2^64, whose
// shortest digits 18446744073709552 are padded with zeros. Plain notation runs from 1e-6 up to but
// not including 1e21, so 1e20 is written out in full and 1e-7 keeps its exponent.
INSTANTIATE_TEST_SUITE_P(
    Cases, JcsText,
    ::testing::Values(
        TextCase{"keys_sorted_no_space", R"( { "b" : 1 , "a" : [ 1 , { } , [ ] ] } )", R"({"a":[1,{},[]],"b":1})"},
        TextCase{"top_level_string", R"("x")", R"("x")"},
        TextCase{"top_level_number", " 12.50 ", "12.5"},
        TextCase{"top_level_true", "true", "true"},
        TextCase{"top_level_null", "null", "null"},
        TextCase{"repeated_key_last_wins", R"({"a":1,"b":0,"a":2})", R"({"a":2,"b":0})"},
        TextCase{"number_notations", "[1.0,-0.0,1E2,-0,0e5]", "[1,0,100,0,0]"},
        TextCase{"integer_above_2_pow_53", "9007199254740993", "9007199254740992"},
        TextCase{"u64_max", "18446744073709551615", "18446744073709552000"},
        TextCase{"i64_min", "-9223372036854775808", "-9223372036854776000"},
        TextCase{"wider_than_64_bits", "123456789012345678901234567890", "1.2345678901234568e+29"},
        TextCase{"exponent_thresholds", "[1e21,1e20,1e-6,1e-7,1.5e-6,123.456,1.23e-18,4.35,0.30000000000000004]",
                 "[1e+21,100000000000000000000,0.000001,1e-7,0.0000015,123.456,1.23e-18,4.35,0.30000000000000004]"},
        TextCase{"negative_layouts", "[-1e21,-1e20,-1e-7,-0.5,-123.456]",
                 "[-1e+21,-100000000000000000000,-1e-7,-0.5,-123.456]"},
        // U+2028, the solidus and e-acute stay raw; U+000B and U+001F get six-character escapes.
        TextCase{"string_escapes", R"("\u2028/\u00e9\u000b\u001f\u007f\b\t\n\f\r")",
                 "\"\xe2\x80\xa8/\xc3\xa9\\u000b\\u001f\x7f\\b\\t\\n\\f\\r\""},
        TextCase{"escaped_solidus_and_quote", R"(["\/","\"","\\"])", R"(["/","\"","\\"])"},
        // U+10000 (high surrogate 0xD800) sorts before U+E000; U+1F600 (0xD83D) before U+FF61.
        TextCase{"utf16_order_private_use", R"({"\ue000":1,"\ud800\udc00":2})",
                 "{\"\xf0\x90\x80\x80\":2,\"\xee\x80\x80\":1}"},
        TextCase{"utf16_order_halfwidth", R"({"\uff61":1,"\ud83d\ude00":2})",
                 "{\"\xf0\x9f\x98\x80\":2,\"\xef\xbd\xa1\":1}"},
        // Below U+E000 UTF-16 order is code point order, and a proper prefix comes first.
        TextCase{"utf16_order_below_private_use", R"({"\ud7ff":1,"\ud800\udc00":2,"ab":3,"a":4,"":5})",
                 "{\"\":5,\"a\":4,\"ab\":3,\"\xed\x9f\xbf\":1,\"\xf0\x90\x80\x80\":2}"},
        TextCase{"utf16_order_after_shared_prefix", R"({"x\uffff":1,"x\udbff\udfff":2,"x\ue000y":3})",
                 "{\"x\xf4\x8f\xbf\xbf\":2,\"x\xee\x80\x80y\":3,\"x\xef\xbf\xbf\":1}"}),
    [](const auto& info) { return std::string(info.param.name); });

// RFC 8785's table of IEEE 754 values and their canonical text.
struct NumberCase {
  // The raw bit pattern selects one exact double, so neighbours one step apart, such as the three
  // around 1e+23, can be told apart without relying on decimal parsing.
  std::uint64_t bits;
  const char* expected;
};

class JcsNumber : public ::testing::TestWithParam<NumberCase> {};

// The value is built from its bits and skips the reader. The writer and format_canonical_number
// must give the same text, so a change to one of the two paths shows up here.
TEST_P(JcsNumber, WritesEcmaScriptForm) {
  const double v = std::bit_cast<double>(GetParam().bits);
  std::string out;
  ASSERT_TRUE(write_canonical_json(json::Value(v), out).has_value());
  EXPECT_EQ(out, GetParam().expected);
  EXPECT_EQ(format_canonical_number(v), GetParam().expected);
}

// Both zeros print as 0, so the sign of negative zero is dropped. The pattern ending in ef50 is
// 1e21 and switches to an exponent, while the double just below it is written in full. The last
// row is exactly 1424953923781206.25: ending in .2 or .3 would be equally close, and the even
// digit is taken.
INSTANTIATE_TEST_SUITE_P(
    Rfc8785, JcsNumber,
    ::testing::Values(NumberCase{0x0000000000000000, "0"}, NumberCase{0x8000000000000000, "0"},
                      NumberCase{0x0000000000000001, "5e-324"}, NumberCase{0x8000000000000001, "-5e-324"},
                      NumberCase{0x7fefffffffffffff, "1.7976931348623157e+308"},
                      NumberCase{0xffefffffffffffff, "-1.7976931348623157e+308"},
                      NumberCase{0x4340000000000000, "9007199254740992"},
                      NumberCase{0xc340000000000000, "-9007199254740992"},
                      NumberCase{0x4430000000000000, "295147905179352830000"},
                      NumberCase{0x44b52d02c7e14af5, "9.999999999999997e+22"},
                      NumberCase{0x44b52d02c7e14af6, "1e+23"},
                      NumberCase{0x44b52d02c7e14af7, "1.0000000000000001e+23"},
                      NumberCase{0x444b1ae4d6e2ef4e, "999999999999999700000"},
                      NumberCase{0x444b1ae4d6e2ef4f, "999999999999999900000"},
                      NumberCase{0x444b1ae4d6e2ef50, "1e+21"},
                      NumberCase{0x3eb0c6f7a0b5ed8c, "9.999999999999997e-7"},
                      NumberCase{0x3eb0c6f7a0b5ed8d, "0.000001"},
                      NumberCase{0x41b3de4355555553, "333333333.3333332"},
                      NumberCase{0x41b3de4355555554, "333333333.33333325"},
                      NumberCase{0x41b3de4355555555, "333333333.3333333"},
                      NumberCase{0x41b3de4355555556, "333333333.3333334"},
                      NumberCase{0x41b3de4355555557, "333333333.33333343"},
                      NumberCase{0xbecbf647612f3696, "-0.0000033333333333333333"},
                      NumberCase{0x43143ff3c1cb0959, "1424953923781206.2"}));

TEST(Jcs, NumbersBuiltByCode) {
  std::string out;
  // These values never pass through the reader. The unsigned 2^63 is 9223372036854775808 and exact
  // as a double, yet it is written as 9223372036854776000 because only the shortest round-trip
  // digits are kept.
  const json::Value v(json::Array{json::Value(0.1 + 0.2), json::Value(-0.0), json::Value(std::uint64_t{1} << 63),
                                  json::Value(std::int64_t{-3})});
  ASSERT_TRUE(write_canonical_json(v, out).has_value());
  EXPECT_EQ(out, "[0.30000000000000004,0,9223372036854776000,-3]");
}

// The reader refuses NaN as text and literals that overflow, so a non-finite number has to come
// from a value built in code. Such a number fails the write instead of turning into null.
TEST(Jcs, NonFiniteNumberIsASerializationError) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const Case& c : cases) {
    std::string out;
    // The bad number comes second in an array, so the error has to travel up from a nested element
    // after output has already begun. What the buffer holds after the failure is not checked.
    const auto r = write_canonical_json(json::Value(json::Array{json::Value(1), json::Value(c.value)}), out);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().kind(), CryptoErrorKind::Serialization);
    // The literal is split after \xa7 because a hex escape takes as many hex digits as follow it
    // and would otherwise swallow the 3 of the section number.
    EXPECT_EQ(r.error().message(), std::string("Serialization error: non-finite number ") + c.text +
                                       " cannot be canonicalized (RFC 8785 \xc2\xa7" "3.2.2.3)");
  }
}

TEST(Jcs, RepeatedKeysBuiltByCodeKeepTheLast) {
  // A value built without the reader's key policy may hold a key twice.
  const json::Value v(json::Object{{"b", json::Value(1)}, {"a", json::Value(2)}, {"b", json::Value(3)}});
  std::string out;
  ASSERT_TRUE(write_canonical_json(v, out).has_value());
  // Writing both sorts and removes repeats: the first b with value 1 is gone, and a has moved to
  // the front.
  EXPECT_EQ(out, R"({"a":2,"b":3})");
}

TEST(Jcs, WriterAppendsToTheBuffer) {
  std::string out = "prefix:";
  ASSERT_TRUE(write_canonical_json(json::Value(json::Object{{"k", json::Value("v")}}), out).has_value());
  // Text already in the buffer stays in place, so a caller that reuses a buffer has to clear it
  // first.
  EXPECT_EQ(out, R"(prefix:{"k":"v"})");
}

// 127 nested arrays pass and 128 fail. Column 128 is the last opening bracket, which shows that
// the limit is checked on the way in, before a closing bracket is seen.
TEST(Jcs, NestingDepthFollowsTheReader) {
  const std::string deepest_ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(canon(deepest_ok), deepest_ok);
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  const auto r = jcs_canonicalize(too_deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ModuleFunctionErrorKind::InvalidJson);
  EXPECT_EQ(r.error().message, "invalid JSON: recursion limit exceeded at line 1 column 128");
}

// The reader's own text and position follow the prefix "invalid JSON: ". For the lone surrogate,
// column 8 is the closing quote, found where the second half of the pair had to begin. For
// [1e400], column 6 is the last digit of the number.
TEST(Jcs, UnreadableTextIsInvalidJson) {
  struct Case {
    const char* input;
    const char* message;
  };
  const Case cases[] = {
      {"[1e400]", "invalid JSON: number out of range at line 1 column 6"},
      {"{\"a\":1} x", "invalid JSON: trailing characters at line 1 column 9"},
      {"[1,", "invalid JSON: EOF while parsing a value at line 1 column 3"},
      {"NaN", "invalid JSON: expected value at line 1 column 1"},
      {R"("\ud800")", "invalid JSON: unexpected end of hex escape at line 1 column 8"},
  };
  for (const Case& c : cases) {
    const auto r = jcs_canonicalize(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().kind, ModuleFunctionErrorKind::InvalidJson);
    EXPECT_TRUE(r.error().is_value_error());
    EXPECT_EQ(r.error().message, c.message) << c.input;
  }
}

}  // namespace
}  // namespace velmora::crypto
