// Tests of the JSON reader and writers: error texts with their positions, number kinds, key
// policies, nesting limit, exact writer bytes and typed record reading.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace json = velmora::core::json;
using json::Kind;
using json::Value;

namespace {

// Gives the message together with the position, if there is one, so a single comparison covers
// both.
std::string shown(const json::Error& e) { return e.to_string(); }

// Discards the value and keeps the error, so results of different types can be assigned to one
// Status variable, as the switch in TypedRead does.
template <class T>
json::Status drop(json::Result<T> r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// Gives depth opening brackets followed by as many closing ones, so the innermost array is empty.
// The depth must not be negative, since the cast would turn it into a huge length.
std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

// ---- Syntax errors: description, line and column ---------------------------------------------

struct SyntaxCase {
  std::string text;
  // The bare description without its position, which is compared separately through the two fields
  // below.
  std::string message;
  std::uint64_t line;
  std::uint64_t column;
};

class SyntaxError : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxError, HasItsTextAndPosition) {
  const auto& c = GetParam();
  auto v = json::parse(c.text);
  // Stops the test here on an unexpected success, because the checks below read the error, which
  // exists only in a failed result.
  ASSERT_FALSE(v.has_value()) << c.text;
  EXPECT_EQ(v.error().message, c.message) << c.text;
  EXPECT_EQ(v.error().line, c.line) << c.text;
  EXPECT_EQ(v.error().column, c.column) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Reader, SyntaxError,
    ::testing::Values(
        SyntaxCase{"", "EOF while parsing a value", 1, 0},
        SyntaxCase{"   ", "EOF while parsing a value", 1, 3},
        SyntaxCase{"\n\n", "EOF while parsing a value", 3, 0},
        SyntaxCase{"x", "expected value", 1, 1},
        SyntaxCase{"+1", "expected value", 1, 1},
        SyntaxCase{"NaN", "expected value", 1, 1},
        SyntaxCase{"Infinity", "expected value", 1, 1},
        SyntaxCase{"\xEF\xBB\xBF{}", "expected value", 1, 1},
        SyntaxCase{"[1] x", "trailing characters", 1, 5},
        SyntaxCase{"{} a", "trailing characters", 1, 4},
        SyntaxCase{"{}\n  x", "trailing characters", 2, 3},
        SyntaxCase{"1 2", "trailing characters", 1, 3},
        SyntaxCase{"tru", "EOF while parsing a value", 1, 3},
        SyntaxCase{"trux", "expected ident", 1, 4},
        SyntaxCase{"nulL", "expected ident", 1, 4},
        SyntaxCase{"{\n  \"a\": trux\n}", "expected ident", 2, 11},
        SyntaxCase{"[", "EOF while parsing a list", 1, 1},
        SyntaxCase{"[1", "EOF while parsing a list", 1, 2},
        SyntaxCase{"[1,", "EOF while parsing a value", 1, 3},
        SyntaxCase{"[1,]", "trailing comma", 1, 4},
        SyntaxCase{"[1 2]", "expected `,` or `]`", 1, 4},
        SyntaxCase{"{", "EOF while parsing an object", 1, 1},
        SyntaxCase{"{1:2}", "key must be a string", 1, 2},
        SyntaxCase{"{\"a\"", "EOF while parsing an object", 1, 4},
        SyntaxCase{"{\"a\" 1}", "expected `:`", 1, 6},
        SyntaxCase{"{\"a\":1,", "EOF while parsing a value", 1, 7},
        SyntaxCase{"{\"a\":1,}", "trailing comma", 1, 8},
        SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
        SyntaxCase{"{\"a\":1,2}", "key must be a string", 1, 8},
        SyntaxCase{"\"abc", "EOF while parsing a string", 1, 4},
        SyntaxCase{"\"a\\x\"", "invalid escape", 1, 4},
        SyntaxCase{"\"\\u12\"", "EOF while parsing a string", 1, 6},
        SyntaxCase{"\"\\u12G4\"", "invalid escape", 1, 7},
        SyntaxCase{"\"\\uDC00\"", "lone trailing surrogate in hex escape", 1, 7},
        SyntaxCase{"\"\\uD800\"", "unexpected end of hex escape", 1, 8},
        SyntaxCase{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape", 1, 13},
        SyntaxCase{"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string",
                   1, 3},
        SyntaxCase{"\"\xFF\"", "invalid unicode code point", 1, 2},
        SyntaxCase{"\"\xED\xA0\x80\"", "invalid unicode code point", 1, 2},  // encoded surrogate
        SyntaxCase{"\"\xC3\"", "invalid unicode code point", 1, 2},          // cut sequence
        SyntaxCase{"01", "invalid number", 1, 2},
        SyntaxCase{"-", "EOF while parsing a value", 1, 1},
        SyntaxCase{"-x", "invalid number", 1, 2},
        SyntaxCase{"-Infinity", "invalid number", 1, 2},
        SyntaxCase{"1.", "EOF while parsing a value", 1, 2},
        SyntaxCase{"1.x", "invalid number", 1, 3},
        SyntaxCase{"1e", "EOF while parsing a value", 1, 2},
        SyntaxCase{"1e+", "EOF while parsing a value", 1, 3},
        SyntaxCase{"1ex", "invalid number", 1, 3},
        SyntaxCase{"1e400", "number out of range", 1, 5},
        SyntaxCase{"[-1e400]", "number out of range", 1, 7},
        SyntaxCase{"1e99999999999999999999", "number out of range", 1, 22},
        SyntaxCase{nested_arrays(128), "recursion limit exceeded", 1, 128},
        SyntaxCase{"{\"a\":" + nested_arrays(127) + "}", "recursion limit exceeded", 1, 132}));

TEST(Reader, NestingOf127LevelsIsReadAnd128Refused) {
  EXPECT_TRUE(json::parse(nested_arrays(127)).has_value());
  std::string objects;
  // Objects are nested through their values, with the number 1 innermost. The number adds no
  // level, so 127 objects stay just within the limit.
  for (int i = 0; i < 127; ++i) objects += "{\"k\":";
  objects += "1";
  for (int i = 0; i < 127; ++i) objects += "}";
  EXPECT_TRUE(json::parse(objects).has_value());
  // One more object around the accepted text makes 128 levels.
  auto deeper = json::parse("{\"k\":" + objects + "}");
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(deeper.error().message, "recursion limit exceeded");
  // The limit holds again after a deep value has been closed.
  EXPECT_TRUE(json::parse("[" + nested_arrays(126) + "," + nested_arrays(126) + "]").has_value());
}

// Errors made by helpers such as missing_field start without a position, and to_string then leaves
// out the "at line" part. Errors from parse carry one.
TEST(Error, ShowsItsPositionOnlyWhenItHasOne) {
  EXPECT_EQ(shown(json::Error{"trailing characters", 1, 5}), "trailing characters at line 1 column 5");
  EXPECT_EQ(shown(json::missing_field("id")), "missing field `id`");
  EXPECT_EQ(shown(json::parse("{} a").error()), "trailing characters at line 1 column 4");
}

// The list of names changes wording with its length: none gives "there are no variants" or "there
// are no fields", one is named alone, two are joined by "or", and three follow "one of". Names are
// compared with their case, so Allowed does not match allowed, and the texts are checked byte for
// byte.
TEST(Error, StandardTexts) {
  const std::vector<std::string_view> none;
  const std::vector<std::string_view> one{"a"};
  const std::vector<std::string_view> two{"local_outbox", "canonical_remote"};
  const std::vector<std::string_view> three{"allowed", "denied", "requires_approval"};
  EXPECT_EQ(json::duplicate_field("hash").message, "duplicate field `hash`");
  EXPECT_EQ(json::invalid_length(3, "struct SyncEvent with 17 elements").message,
            "invalid length 3, expected struct SyncEvent with 17 elements");
  EXPECT_EQ(json::invalid_type("null", "a string").message, "invalid type: null, expected a string");
  EXPECT_EQ(json::invalid_value("integer `-1`", "usize").message,
            "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(json::unknown_variant("x", none).message, "unknown variant `x`, there are no variants");
  EXPECT_EQ(json::unknown_variant("x", one).message, "unknown variant `x`, expected `a`");
  EXPECT_EQ(json::unknown_variant("x", two).message,
            "unknown variant `x`, expected `local_outbox` or `canonical_remote`");
  EXPECT_EQ(json::unknown_variant("Allowed", three).message,
            "unknown variant `Allowed`, expected one of `allowed`, `denied`, `requires_approval`");
  EXPECT_EQ(json::unknown_field("z", three).message,
            "unknown field `z`, expected one of `allowed`, `denied`, `requires_approval`");
  EXPECT_EQ(json::unknown_field("z", none).message, "unknown field `z`, there are no fields");
}

// ---- Number kinds ---------------------------------------------------------------------------

struct NumberCase {
  std::string text;
  Kind kind;
  double value;  // for f64; integers compare through `integer`
  // Kept as text because no single 64-bit type holds both 18446744073709551615 and
  // -9223372036854775808. It is empty for f64 rows, which do not use it.
  std::string integer;
};

class NumberKind : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberKind, KeepsTheLiteralsKind) {
  const auto& c = GetParam();
  auto v = json::parse(c.text);
  ASSERT_TRUE(v.has_value()) << c.text << ": " << shown(v.error());
  // The kind is settled before the value is fetched, so the accessor called below is the one that
  // fits what the value holds.
  ASSERT_EQ(v->kind(), c.kind) << c.text;
  if (c.kind == Kind::u64) {
    EXPECT_EQ(std::to_string(v->as_u64()), c.integer);
  }
  if (c.kind == Kind::i64) {
    EXPECT_EQ(std::to_string(v->as_i64()), c.integer);
  }
  if (c.kind == Kind::f64) {
    EXPECT_EQ(v->as_f64(), c.value) << c.text;
    // Negative zero compares equal to zero, so the comparison above cannot notice a lost sign.
    EXPECT_EQ(std::signbit(v->as_f64()), std::signbit(c.value)) << c.text;
  }
}

// An integer literal is u64 when it has no minus sign and i64 when it has one, and falls back to
// f64 once it no longer fits: 18446744073709551616 is one above the u64 maximum. The literal -0 is
// f64, since an integer could not keep its sign. A fraction or exponent also makes f64, even for
// 1E2. Too small a number becomes a zero with its sign, and a zero mantissa stays zero whatever
// the exponent.
INSTANTIATE_TEST_SUITE_P(
    Reader, NumberKind,
    ::testing::Values(NumberCase{"0", Kind::u64, 0, "0"},
                      NumberCase{"18446744073709551615", Kind::u64, 0, "18446744073709551615"},
                      NumberCase{"18446744073709551616", Kind::f64, 18446744073709551616.0, ""},
                      NumberCase{"-1", Kind::i64, 0, "-1"},
                      NumberCase{"-9223372036854775808", Kind::i64, 0, "-9223372036854775808"},
                      NumberCase{"-9223372036854775809", Kind::f64, -9223372036854775808.0, ""},
                      NumberCase{"-0", Kind::f64, -0.0, ""},
                      NumberCase{"-0.0", Kind::f64, -0.0, ""},
                      NumberCase{"1.0", Kind::f64, 1.0, ""},
                      NumberCase{"1E2", Kind::f64, 100.0, ""},
                      NumberCase{"1e+2", Kind::f64, 100.0, ""},
                      NumberCase{"25e-2", Kind::f64, 0.25, ""},
                      NumberCase{"0.1", Kind::f64, 0.1, ""},
                      NumberCase{"9007199254740993.0", Kind::f64, 9007199254740992.0, ""},
                      NumberCase{"1.7976931348623157e308", Kind::f64, 1.7976931348623157e308, ""},
                      NumberCase{"5e-324", Kind::f64, 5e-324, ""},
                      NumberCase{"1e-400", Kind::f64, 0.0, ""},
                      NumberCase{"-1e-400", Kind::f64, -0.0, ""},
                      NumberCase{"1e-99999999999999999999", Kind::f64, 0.0, ""},
                      NumberCase{"0.000e99999", Kind::f64, 0.0, ""},
                      NumberCase{"123456789012345678901234567890", Kind::f64,
                                 123456789012345678901234567890.0, ""}));

TEST(Value, BuiltIntegersFollowTheReadersKinds) {
  EXPECT_EQ(Value(5).kind(), Kind::u64);
  // The sign of the number decides the kind, not the C++ type: a non-negative std::int64_t is
  // stored as u64. Without this, a built 5 would differ from a parsed 5.
  EXPECT_EQ(Value(std::int64_t{5}).kind(), Kind::u64);
  EXPECT_EQ(Value(-5).kind(), Kind::i64);
  EXPECT_EQ(Value(5u), *json::parse("5"));
  EXPECT_EQ(Value(-5), *json::parse("-5"));
  EXPECT_EQ(Value(true).kind(), Kind::boolean);
  EXPECT_EQ(Value(2.5).kind(), Kind::f64);
  // A string literal converts to bool more readily than to std::string in overload resolution, so
  // this check guards against the text being stored as true.
  EXPECT_EQ(Value("x").kind(), Kind::string);
  // Equality compares kinds too, so the integer 1 and the floating point 1.0 are different values.
  EXPECT_NE(Value(1), Value(1.0));
}

// ---- Strings --------------------------------------------------------------------------------

TEST(Reader, DecodesEscapesAndKeepsUtf8) {
  auto v = json::parse(R"("a\"\\\/\b\f\n\r\t\u00e9\u20AC\ud83d\ude00\u0000z")");
  ASSERT_TRUE(v.has_value()) << shown(v.error());
  // The zero byte is added as a string of its own, because construction from a plain literal would
  // stop at it and lose the z.
  EXPECT_EQ(v->as_string(), std::string("a\"\\/\b\f\n\r\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") +
                                std::string(1, '\0') + "z");
  // DEL and U+2028 may stand unescaped in a string: the control characters that the reader refuses
  // end at U+001F.
  auto raw = json::parse("\"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\x7F\"");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->as_string(), "\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\x7F");
}

// ---- Repeated keys --------------------------------------------------------------------------

TEST(Reader, KeyPoliciesDecideWhatARepeatedKeyMeans) {
  // Keys repeat both in the outer object and in the nested one, so a policy that stopped at the
  // top level would be caught.
  const std::string text = R"({"b":1,"a":{"y":1,"x":2,"y":3},"b":2})";
  auto kept = json::parse(text);
  ASSERT_TRUE(kept.has_value());
  // With the default policy nothing is dropped or moved, so the text is reproduced exactly.
  EXPECT_EQ(json::dump(*kept), text);
  EXPECT_EQ(kept->as_object().size(), 3u);
  EXPECT_EQ(*kept->find("b"), Value(2));  // lookups see the last occurrence
  // An absent key gives a null pointer, which callers have to test before they dereference it.
  EXPECT_EQ(kept->find("c"), nullptr);

  // The repeated key keeps the place of its first occurrence and takes the value of its last: b
  // stays in front of a but becomes 2, and y stays in front of x but becomes 3.
  EXPECT_EQ(json::dump(*json::parse(text, json::Keys::last_wins)),
            R"({"b":2,"a":{"y":3,"x":2}})");
  // Sorting also keeps the last value of a repeated key, so this result differs from last_wins in
  // order alone.
  EXPECT_EQ(json::dump(*json::parse(text, json::Keys::sorted)), R"({"a":{"x":2,"y":3},"b":2})");

  // Normalizing changes the value in place, so it works on a copy. The outcome has to match
  // reading the text under the same policy from the start.
  Value built = *kept;
  json::normalize(built, json::Keys::sorted);
  EXPECT_EQ(built, *json::parse(text, json::Keys::sorted));
}

TEST(Reader, LastWinsKeepsFirstPlacesInLargeObjects) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The repeats arrive in the opposite order to their first places, k3 before k0. Members that
  // were moved to the end, or matched to the wrong slot, would fail the index checks below.
  text += "\"k3\":100,\"k0\":200}";
  auto v = json::parse(text, json::Keys::last_wins);
  ASSERT_TRUE(v.has_value());
  const auto& obj = v->as_object();
  // The text holds 42 members, and the two repeats are folded into the 40 distinct keys.
  ASSERT_EQ(obj.size(), 40u);
  EXPECT_EQ(obj[0].key, "k0");
  EXPECT_EQ(obj[0].value, Value(200));
  EXPECT_EQ(obj[3].value, Value(100));
  EXPECT_EQ(obj[39].key, "k39");
}

// ---- Writers --------------------------------------------------------------------------------

TEST(Writer, CompactAndPrettyBytes) {
  // The irregular spacing of the input must not reach the output, which is built from the parsed
  // value alone.
  auto v = json::parse(R"( {"b" : [1, -2, 1.5, true, null, "x", [], {}], "a": {"c": {}}} )");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(json::dump(*v), R"({"b":[1,-2,1.5,true,null,"x",[],{}],"a":{"c":{}}})");
  // Pretty style indents by two spaces a level and puts one space after the colon. Empty arrays
  // and objects stay on one line, and there is no line break at the end.
  EXPECT_EQ(json::dump(*v, json::Style::pretty),
            "{\n"
            "  \"b\": [\n"
            "    1,\n"
            "    -2,\n"
            "    1.5,\n"
            "    true,\n"
            "    null,\n"
            "    \"x\",\n"
            "    [],\n"
            "    {}\n"
            "  ],\n"
            "  \"a\": {\n"
            "    \"c\": {}\n"
            "  }\n"
            "}");
  EXPECT_EQ(json::dump(Value(json::Array{}), json::Style::pretty), "[]");
  EXPECT_EQ(json::dump(Value("top")), "\"top\"");
}

TEST(Writer, EscapesOnlyWhatTheStandardRuleNames) {
  // The explicit length 11 equals the number of bytes in the literal. The zero byte is added
  // separately, and the tail holds characters of two, three and four bytes.
  const std::string s = std::string("\b\t\n\f\r\"\\/\x0B\x1F\x7F", 11) + std::string(1, '\0') +
                        "\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80";
  EXPECT_EQ(json::dump(Value(s)),
            std::string("\"\\b\\t\\n\\f\\r\\\"\\\\/\\u000b\\u001f\x7F\\u0000") +
                "\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\"");
}

// Dumping has no error to return, so infinities and NaN are written as null. The original number
// cannot be read back from that text.
TEST(Writer, NonFiniteNumbersAreNull) {
  json::Array a{Value(std::numeric_limits<double>::infinity()),
                Value(-std::numeric_limits<double>::infinity()),
                Value(std::numeric_limits<double>::quiet_NaN())};
  EXPECT_EQ(json::dump(Value(std::move(a))), "[null,null,null]");
}

// The caller issues the events in document order and closes what it opened, while the writer adds
// the commas, line breaks and indentation. Inside an object a value follows its key, given either
// by key or together with the value by member.
TEST(Writer, StreamingWriterContinuesAtTheDocumentsLevel) {
  std::string out;
  json::Writer w(out, json::Style::pretty);
  w.begin_object();
  w.member("id", "x");
  w.member("n", 7);
  w.member("neg", -7);
  w.member("ok", true);
  w.key("inner");
  w.begin_array();
  w.number(0.5);
  w.null();
  w.end_array();
  w.key("v");
  // A finished value can be placed in the middle of a stream. Its lines are indented from the
  // current level, so k is at four spaces and the 1 at six.
  w.value(*json::parse(R"({"k":[1]})"));
  w.end_object();
  EXPECT_EQ(out,
            "{\n"
            "  \"id\": \"x\",\n"
            "  \"n\": 7,\n"
            "  \"neg\": -7,\n"
            "  \"ok\": true,\n"
            "  \"inner\": [\n"
            "    0.5,\n"
            "    null\n"
            "  ],\n"
            "  \"v\": {\n"
            "    \"k\": [\n"
            "      1\n"
            "    ]\n"
            "  }\n"
            "}");

  std::string compact;
  json::Writer c(compact);
  c.begin_array();
  c.string("a");
  c.begin_object();
  c.end_object();
  c.number(std::uint64_t{18446744073709551615u});
  c.end_array();
  EXPECT_EQ(compact, R"(["a",{},18446744073709551615])");

  // A value written inside a document that is already at level 1.
  std::string embedded;
  // The last argument is the level at which the value starts. The opening brace gets no
  // indentation, since the caller has already positioned it; the member is at level 2 with four
  // spaces and the closing brace at level 1 with two.
  json::Writer e(embedded, json::Style::pretty, 1);
  e.begin_object();
  e.member("a", 1);
  e.end_object();
  EXPECT_EQ(embedded, "{\n    \"a\": 1\n  }");
}

struct FloatCase {
  double value;
  // Has a fraction or an exponent in every row, so that reading it back gives f64 and not an
  // integer kind.
  std::string text;   // format_double
  // Uses no exponent and adds no ".0", so the text of a whole number looks like an integer.
  std::string plain;  // format_double_plain
};

class FloatText : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatText, ShortestRoundTrip) {
  const auto& c = GetParam();
  EXPECT_EQ(json::format_double(c.value), c.text);
  EXPECT_EQ(json::format_double_plain(c.value), c.plain);
  auto back = json::parse(c.text);
  ASSERT_TRUE(back.has_value()) << c.text;
  // Checks the kind apart from the number, since "1" would read back as u64 although it is
  // numerically the same.
  ASSERT_TRUE(back->is_f64()) << c.text;
  // Cannot tell -0.0 from 0.0; for that row the sign is covered by the text comparisons above.
  EXPECT_EQ(back->as_f64(), c.value);
}

// The first text switches to an exponent at 1e16 and below 1e-5: 1e15 is written out, 1e16 is not,
// 0.00001 is and 1e-6 is not. These bounds differ from those of the canonical writer. The plain
// text keeps going: 1.5e300 is 15 followed by 299 zeros, 301 digits in total, and 5e-324 has its
// digit at decimal place 324.
INSTANTIATE_TEST_SUITE_P(
    Writer, FloatText,
    ::testing::Values(FloatCase{1.0, "1.0", "1"}, FloatCase{0.0, "0.0", "0"},
                      FloatCase{-0.0, "-0.0", "-0"}, FloatCase{0.1, "0.1", "0.1"},
                      FloatCase{12.5, "12.5", "12.5"}, FloatCase{-123.456, "-123.456", "-123.456"},
                      FloatCase{0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
                      FloatCase{1e15, "1000000000000000.0", "1000000000000000"},
                      FloatCase{1e16, "1e16", "10000000000000000"},
                      FloatCase{1e21, "1e21", "1000000000000000000000"},
                      FloatCase{1.5e300, "1.5e300", "15" + std::string(299, '0')},
                      FloatCase{1e-5, "0.00001", "0.00001"},
                      FloatCase{1e-6, "1e-6", "0.000001"},
                      FloatCase{1.5e-7, "1.5e-7", "0.00000015"},
                      FloatCase{5e-324, "5e-324", "0." + std::string(323, '0') + "5"},
                      FloatCase{1.7976931348623157e308, "1.7976931348623157e308",
                                "17976931348623157" + std::string(292, '0')},
                      FloatCase{9007199254740992.0, "9007199254740992.0", "9007199254740992"}));

// The documents mix number kinds, empty keys, repeated keys and escapes, so that information lost
// by either the reader or the writer shows up as a difference.
TEST(Writer, RoundTripKeepsValuesAndKinds) {
  const std::vector<std::string> docs{
      R"({"a":[1,-1,1.0,-0.0,18446744073709551615,-9223372036854775808,1e300],"b":null})",
      R"([true,false,"",{"":{"":[]}},"\u00e9\ud83d\ude00\n"])",
      R"({"k":1,"k":2,"z":{"y":[{"x":0.30000000000000004}]}})",
      "\"\\u2028/\\u001f\"",
  };
  for (const auto& d : docs) {
    auto first = json::parse(d);
    ASSERT_TRUE(first.has_value()) << d;
    for (auto style : {json::Style::compact, json::Style::pretty}) {
      const std::string text = json::dump(*first, style);
      auto second = json::parse(text);
      ASSERT_TRUE(second.has_value()) << text;
      // Equality includes kinds, so 1.0 must not come back as 1, and repeated keys must survive
      // both directions.
      EXPECT_EQ(*second, *first) << text;
      // Writing the reread value in the same style has to give identical bytes. This also catches
      // a lost minus on -0.0, which a numeric comparison would miss.
      EXPECT_EQ(json::dump(*second, style), text);
    }
  }
  // Refers to the second document by index, so inserting a document before it would break this
  // check. Escaped letters come out as raw UTF-8, while the line break stays escaped.
  EXPECT_EQ(json::dump(*json::parse(docs[1])),
            "[true,false,\"\",{\"\":{\"\":[]}},\"\xC3\xA9\xF0\x9F\x98\x80\\n\"]");
}

// ---- Describing values ----------------------------------------------------------------------

TEST(Describe, NamesTheKindAndShowsTheValue) {
  EXPECT_EQ(json::describe(Value()), "null");
  EXPECT_EQ(json::describe(Value(true)), "boolean `true`");
  EXPECT_EQ(json::describe(Value(false)), "boolean `false`");
  EXPECT_EQ(json::describe(Value(840)), "integer `840`");
  EXPECT_EQ(json::describe(Value(-5)), "integer `-5`");
  EXPECT_EQ(json::describe(Value(1.5)), "floating point `1.5`");
  // The ".0" is kept so that a message does not make a floating point value look like an integer.
  EXPECT_EQ(json::describe(Value(3.0)), "floating point `3.0`");
  EXPECT_EQ(json::describe(Value(json::Array{})), "sequence");
  EXPECT_EQ(json::describe(Value(json::Object{})), "map");
  EXPECT_EQ(json::describe(Value("a")), "string \"a\"");
  EXPECT_EQ(json::describe(Value(std::string("q\"b\\s\n\t\x01\x7F\xC2\x85\xC3\xA9\xE2\x80\xA8'", 17))),
            "string \"q\\\"b\\\\s\\n\\t\\u{1}\\u{7f}\\u{85}\xC3\xA9\\u{2028}'\"");
}

// ---- Streaming typed readers ----------------------------------------------------------------

enum class Read { u64, u32, u8, usize, i32, i64, f32, f64, string, boolean };

struct TypedCase {
  Read read;
  std::string text;
  std::string shown;  // the error as shown; empty when the read succeeds
};

class TypedRead : public ::testing::TestWithParam<TypedCase> {};

// A value of the wrong type or range is read through to its end before the error is placed, so
// "4294967296" as u32 fails at column 10, its last digit.
TEST_P(TypedRead, ReportsTheStandardMessageAfterTheValue) {
  const auto& c = GetParam();
  json::Reader r(c.text);
  json::Status st;
  // The chosen method decides both the accepted range and the type name in the message, so usize
  // and u64 are separate rows although both refuse -1.
  switch (c.read) {
    case Read::u64: st = drop(r.read_u64()); break;
    case Read::u32: st = drop(r.read_u32()); break;
    case Read::u8: st = drop(r.read_u8()); break;
    case Read::usize: st = drop(r.read_usize()); break;
    case Read::i32: st = drop(r.read_i32()); break;
    case Read::i64: st = drop(r.read_i64()); break;
    case Read::f32: st = drop(r.read_f32()); break;
    case Read::f64: st = drop(r.read_f64()); break;
    case Read::string: st = drop(r.read_string()); break;
    case Read::boolean: st = drop(r.read_bool()); break;
  }
  if (c.shown.empty()) {
    EXPECT_TRUE(st.has_value()) << c.text << ": " << shown(st.error());
    // Confirms that the read consumed the whole value and left nothing but the end of the text.
    EXPECT_TRUE(r.finish().has_value());
  } else {
    ASSERT_FALSE(st.has_value()) << c.text;
    EXPECT_EQ(shown(st.error()), c.shown);
  }
}

// A whole number outside the range is an invalid value, while a number with a fraction is an
// invalid type, even 3.0 for usize. Arrays and objects are refused before their bracket is
// consumed, hence column 0. Broken text such as nul reports its syntax error, not a type error. An
// f32 accepts an integer literal but refuses 3.5e38, which is above the largest float, about
// 3.4e38.
INSTANTIATE_TEST_SUITE_P(
    Reader, TypedRead,
    ::testing::Values(
        TypedCase{Read::u64, "18446744073709551615", ""},
        TypedCase{Read::u64, "-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
        TypedCase{Read::u64, "1.0", "invalid type: floating point `1.0`, expected u64 at line 1 column 3"},
        TypedCase{Read::u32, " 4294967295", ""},
        TypedCase{Read::u32, "4294967296",
                  "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        TypedCase{Read::u32, "\"a\"", "invalid type: string \"a\", expected u32 at line 1 column 3"},
        TypedCase{Read::u8, "256", "invalid value: integer `256`, expected u8 at line 1 column 3"},
        TypedCase{Read::usize, "3.0", "invalid type: floating point `3.0`, expected usize at line 1 column 3"},
        TypedCase{Read::usize, "-1", "invalid value: integer `-1`, expected usize at line 1 column 2"},
        TypedCase{Read::i32, "-2147483648", ""},
        TypedCase{Read::i32, "2147483648",
                  "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
        TypedCase{Read::i32, "-2147483649",
                  "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
        TypedCase{Read::i32, "1.5", "invalid type: floating point `1.5`, expected i32 at line 1 column 3"},
        TypedCase{Read::i64, "9223372036854775808",
                  "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        TypedCase{Read::f32, "1", ""},
        TypedCase{Read::f32, "-3.4e38", ""},
        TypedCase{Read::f32, "3.5e38", "number out of range at line 1 column 6"},
        TypedCase{Read::f32, "\"1\"", "invalid type: string \"1\", expected f32 at line 1 column 3"},
        TypedCase{Read::f64, "-7", ""},
        TypedCase{Read::string, "[1]", "invalid type: sequence, expected a string at line 1 column 0"},
        TypedCase{Read::string, "{}", "invalid type: map, expected a string at line 1 column 0"},
        TypedCase{Read::string, "null", "invalid type: null, expected a string at line 1 column 4"},
        TypedCase{Read::string, "nul", "EOF while parsing a value at line 1 column 3"},
        TypedCase{Read::string, "", "EOF while parsing a value at line 1 column 0"},
        TypedCase{Read::boolean, "1", "invalid type: integer `1`, expected a boolean at line 1 column 1"},
        TypedCase{Read::boolean, "false", ""}));

// The number 16777217 is 2^24 + 1, halfway between two floats, and rounds to the even 16777216.
// Too small a number such as 1e-50 becomes zero without an error.
TEST(Reader, ReadsF32AtItsOwnPrecision) {
  json::Reader r("[0.1, 16777217, 1e-50]");
  ASSERT_TRUE(r.begin_array().has_value());
  std::vector<float> got;
  for (;;) {
    // Has to come before each element, since it deals with the separator. False means that the
    // closing bracket is next, and end_array still has to consume it.
    auto more = r.next_element();
    ASSERT_TRUE(more.has_value());
    if (!*more) break;
    auto f = r.read_f32();
    ASSERT_TRUE(f.has_value());
    got.push_back(*f);
  }
  ASSERT_TRUE(r.end_array().has_value());
  EXPECT_EQ(got, (std::vector<float>{0.1f, 16777216.0f, 0.0f}));
}

// A result of true means that null was consumed. False leaves the value in place for the next
// typed read, so the two calls together read an optional member.
TEST(Reader, TakeNullIsTheOptionalValue) {
  json::Reader r(R"({"a": null, "b": 5, "c": nul})");
  std::string key;
  ASSERT_TRUE(r.begin_object().has_value());
  ASSERT_TRUE(*r.next_key(key));
  EXPECT_EQ(key, "a");
  // Comparing the result itself with a bool is also false when it holds an error, so no separate
  // check is needed.
  EXPECT_EQ(r.take_null(), true);
  ASSERT_TRUE(*r.next_key(key));
  EXPECT_EQ(r.take_null(), false);
  EXPECT_EQ(r.read_u64(), 5u);
  ASSERT_TRUE(*r.next_key(key));
  auto bad = r.take_null();
  ASSERT_FALSE(bad.has_value());
  // A word that begins like null but does not finish is an error and not a plain false. Column 29
  // is the closing brace, found where the second l was due.
  EXPECT_EQ(shown(bad.error()), "expected ident at line 1 column 29");
}

// Whole values and single steps can be mixed on one reader: after read_value or skip_value it
// stands right behind that value, ready for next_element or next_key.
TEST(Reader, ReadsOneValueInsideALargerDocument) {
  json::Reader r(R"({"events": [{"x": 1}, 2], "tail": true})");
  std::string key;
  ASSERT_TRUE(r.begin_object().has_value());
  ASSERT_TRUE(*r.next_key(key));
  ASSERT_TRUE(r.begin_array().has_value());
  ASSERT_TRUE(*r.next_element());
  auto first = r.read_value();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(json::dump(*first), R"({"x":1})");
  ASSERT_TRUE(*r.next_element());
  // A skipped element still has to be passed over explicitly; asking for the next element while
  // one is unread would break the order of calls.
  ASSERT_TRUE(r.skip_value().has_value());
  EXPECT_EQ(r.next_element(), false);
  ASSERT_TRUE(r.end_array().has_value());
  ASSERT_TRUE(*r.next_key(key));
  EXPECT_EQ(key, "tail");
  EXPECT_EQ(r.read_bool(), true);
  // False at the closing brace, which end_object then consumes before finish can accept the
  // document.
  EXPECT_EQ(r.next_key(key), false);
  ASSERT_TRUE(r.end_object().has_value());
  EXPECT_TRUE(r.finish().has_value());
}

struct VariantCase {
  std::string text;
  std::string shown;  // empty: reads as `index`
  std::size_t index;
};

class StreamVariant : public ::testing::TestWithParam<VariantCase> {};

TEST_P(StreamVariant, StringOrUnitObject) {
  // The position of a name in this array is the index that read_variant returns, so the order here
  // matters to the rows below.
  static constexpr std::string_view kNames[] = {"local_outbox", "canonical_remote"};
  const auto& c = GetParam();
  json::Reader r(c.text);
  auto v = r.read_variant(kNames);
  if (c.shown.empty()) {
    ASSERT_TRUE(v.has_value()) << c.text << ": " << shown(v.error());
    EXPECT_EQ(*v, c.index);
    EXPECT_TRUE(r.finish().has_value());
  } else {
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(shown(v.error()), c.shown);
  }
}

// A variant is a name, or an object whose one member has the name as key and null as value. A
// second member is refused right after the null: in the row with "a":1, column 20 is the last
// letter of null. Anything that is neither a string nor an object, and also an empty object, gives
// "expected value" without listing the names. Case matters, as the row with the capital L shows.
INSTANTIATE_TEST_SUITE_P(
    Reader, StreamVariant,
    ::testing::Values(
        VariantCase{"\"canonical_remote\"", "", 1}, VariantCase{"{\"local_outbox\": null}", "", 0},
        VariantCase{"\"Local_outbox\"",
                    "unknown variant `Local_outbox`, expected `local_outbox` or `canonical_remote` "
                    "at line 1 column 14",
                    0},
        VariantCase{"{\"canonical_remote\":1}",
                    "invalid type: integer `1`, expected unit at line 1 column 21", 0},
        VariantCase{"{\"local_outbox\":null,\"a\":1}", "expected value at line 1 column 20", 0},
        VariantCase{"{}", "expected value at line 1 column 2", 0},
        VariantCase{"null", "expected value at line 1 column 1", 0},
        VariantCase{"5", "expected value at line 1 column 1", 0}));

// ---- Records --------------------------------------------------------------------------------

struct Demo {
  std::uint32_t a = 0;
  std::string b;
  // The dash marks a member that was not set, so an absent or null c can be told from an empty
  // string.
  std::string c = "-";
};

// The position in this array is the index handed to the member callback, so reordering the fields
// means reordering the switches too. The flags on c let it be missing from an object and from the
// end of an array, while a and b are required in both.
constexpr json::Field kDemoFields[] = {{"a"}, {"b"}, {"c", false, true}};
constexpr json::Shape kDemo{"struct Demo", kDemoFields};
// The extra flag makes unknown members an error, where kDemo skips them.
constexpr json::Shape kStrictDemo{"struct Demo", kDemoFields, true};

// Members go straight into a local Demo, which is returned only after the whole text has been
// accepted, so a caller does not see a half-filled record.
json::Result<Demo> read_demo(std::string_view text, const json::Shape& shape = kDemo) {
  json::Reader r(text);
  Demo d;
  // The callback is entered with the reader standing at the member's value and has to consume
  // exactly that value. Matching names and noticing duplicate or missing members is left to
  // read_struct.
  auto st = r.read_struct(shape, [&](std::size_t i, json::Reader& in) -> json::Status {
    switch (i) {
      case 0: {
        auto v = in.read_u32();
        if (!v) return std::unexpected(v.error());
        d.a = *v;
        return {};
      }
      case 1: {
        if (auto s = in.read_string(d.b); !s) return s;
        // A check of the text's content: its error is placed right after the string.
        if (d.b == "bad") return std::unexpected(json::custom("bad text"));
        return {};
      }
      // Index 2, the member c. A null is consumed here and leaves the default dash; otherwise the
      // untouched value is read as a string.
      default: {
        auto absent = in.take_null();
        if (!absent) return std::unexpected(absent.error());
        if (*absent) return {};
        return in.read_string(d.c);
      }
    }
  });
  if (!st) return std::unexpected(st.error());
  // Refuses text after the record. Without this, an object followed by a stray x would be
  // accepted.
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return d;
}

struct RecordCase {
  std::string text;
  std::string shown;  // empty: reads as a, b, c
  std::uint32_t a;
  std::string b;
  std::string c;
};

class StreamRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(StreamRecord, ObjectAndArrayForms) {
  const auto& c = GetParam();
  auto d = read_demo(c.text);
  if (c.shown.empty()) {
    ASSERT_TRUE(d.has_value()) << c.text << ": " << shown(d.error());
    EXPECT_EQ(d->a, c.a);
    EXPECT_EQ(d->b, c.b);
    EXPECT_EQ(d->c, c.c);
  } else {
    ASSERT_FALSE(d.has_value()) << c.text;
    EXPECT_EQ(shown(d.error()), c.shown);
  }
}

// Members may come in any order, and arrays list them in field order. A missing member is reported
// at the closing bracket, so {"a":1} fails at column 7. A duplicate is reported at the end of its
// second key, before that value is read, and counts even if the first was null. Skipped members
// must still be valid JSON, so tru fails inside an unknown one. A fourth array element is refused
// at its own position, column 12.
INSTANTIATE_TEST_SUITE_P(
    Reader, StreamRecord,
    ::testing::Values(
        RecordCase{R"({"b":"x","a":1})", "", 1, "x", "-"},
        RecordCase{R"({"x":[1,{"y":2}],"a":1,"c":null,"b":"x","z":"q"})", "", 1, "x", "-"},
        RecordCase{R"( {"c":"n", "a":2, "b":""} )", "", 2, "", "n"},
        RecordCase{"{}", "missing field `a` at line 1 column 2", 0, "", ""},
        RecordCase{R"({"a":1})", "missing field `b` at line 1 column 7", 0, "", ""},
        RecordCase{R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10", 0, "", ""},
        RecordCase{R"({"c":null,"c":"x","a":1,"b":""})", "duplicate field `c` at line 1 column 13", 0,
                   "", ""},
        RecordCase{R"({"a":"1","b":"x"})",
                   "invalid type: string \"1\", expected u32 at line 1 column 8", 0, "", ""},
        RecordCase{R"({"b":"bad","a":1})", "bad text at line 1 column 10", 0, "", ""},
        RecordCase{R"({"x":tru,"a":1,"b":""})", "expected ident at line 1 column 9", 0, "", ""},
        RecordCase{R"({"a" 1})", "expected `:` at line 1 column 6", 0, "", ""},
        RecordCase{R"({"a":1,"b":"x"} x)", "trailing characters at line 1 column 17", 0, "", ""},
        RecordCase{R"([1,"x"])", "", 1, "x", "-"},
        RecordCase{R"([1,"x",null])", "", 1, "x", "-"},
        RecordCase{R"([1,"x","n"])", "", 1, "x", "n"},
        RecordCase{"[1]", "invalid length 1, expected struct Demo with 3 elements at line 1 column 3",
                   0, "", ""},
        RecordCase{"[]", "invalid length 0, expected struct Demo with 3 elements at line 1 column 2",
                   0, "", ""},
        RecordCase{R"([1,"x","n",4])", "trailing characters at line 1 column 12", 0, "", ""},
        RecordCase{"\"x\"", "invalid type: string \"x\", expected struct Demo at line 1 column 3", 0,
                   "", ""},
        RecordCase{"null", "invalid type: null, expected struct Demo at line 1 column 4", 0, "", ""},
        RecordCase{"", "EOF while parsing a value at line 1 column 0", 0, "", ""}));

TEST(Reader, StrictRecordRefusesUnknownMembers) {
  auto d = read_demo(R"({"z":1})", kStrictDemo);
  ASSERT_FALSE(d.has_value());
  // Column 4 is the closing quote of the key, so the member is refused before its value is looked
  // at, and before the missing a is noticed.
  EXPECT_EQ(shown(d.error()), "unknown field `z`, expected one of `a`, `b`, `c` at line 1 column 4");
}

TEST(Reader, RecordMembersShareTheNestingLimit) {
  // The record's own object is the first level.
  EXPECT_TRUE(read_demo(R"({"x":)" + nested_arrays(126) + R"(,"a":1,"b":""})").has_value());
  // The prefix is 5 characters long, so the 127th bracket stands at column 132 and opens level
  // 128. A skipped member therefore counts towards the limit just as a value that is read.
  auto deep = read_demo(R"({"x":)" + nested_arrays(127) + R"(,"a":1,"b":""})");
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(shown(deep.error()), "recursion limit exceeded at line 1 column 132");
}

// ---- Reading from a parsed value ------------------------------------------------------------

json::Result<Demo> demo_from(const Value& v) {
  Demo d;
  // Works like the streaming form, except that the callback receives a finished value. It has
  // nothing to consume and can look at the value before converting it.
  auto st = json::read_struct(v, kDemo, [&](std::size_t i, const Value& f) -> json::Status {
    switch (i) {
      case 0: {
        auto n = json::to_unsigned(f, UINT32_MAX, "u32");
        if (!n) return std::unexpected(n.error());
        // The conversion above has already refused numbers over UINT32_MAX, so the cast loses
        // nothing.
        d.a = static_cast<std::uint32_t>(*n);
        return {};
      }
      case 1: {
        auto s = json::to_string(f);
        if (!s) return std::unexpected(s.error());
        d.b = *s;
        return {};
      }
      default: {
        // Returning without an assignment keeps the default dash, as in the streaming reader.
        if (f.is_null()) return {};
        auto s = json::to_string(f);
        if (!s) return std::unexpected(s.error());
        d.c = *s;
        return {};
      }
    }
  });
  if (!st) return std::unexpected(st.error());
  return d;
}

TEST(ValueRecord, ErrorsCarryNoPosition) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // Members are handled in their order: in {"a":"7","a":2} the first a fails its conversion before
  // the second can be seen as a duplicate. An array that is too long is reported by its length,
  // here 4, where the streaming reader says "trailing characters".
  const std::vector<Case> cases{
      {R"({"b":"x","zz":[true],"a":7})", ""},
      {R"([7,"x"])", ""},
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"({"a":"7","a":2})", "invalid type: string \"7\", expected u32"},
      {R"({"b":"x"})", "missing field `a`"},
      {R"({"a":-1,"b":"x"})", "invalid value: integer `-1`, expected u32"},
      {R"({"a":null,"b":"x"})", "invalid type: null, expected u32"},
      {R"([1])", "invalid length 1, expected struct Demo with 3 elements"},
      {R"([1,"x",null,4])", "invalid length 4, expected 3 elements in sequence"},
      {R"(5)", "invalid type: integer `5`, expected struct Demo"},
  };
  for (const auto& c : cases) {
    // The default key policy is needed here: last_wins or sorted would remove the second a, and
    // the duplicate could not be detected.
    auto v = json::parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    auto d = demo_from(*v);
    if (c.shown.empty()) {
      ASSERT_TRUE(d.has_value()) << c.text << ": " << shown(d.error());
      // Both accepted rows, the object and the array, hold 7 and x, so fixed expectations are
      // enough.
      EXPECT_EQ(d->a, 7u);
      EXPECT_EQ(d->b, "x");
    } else {
      ASSERT_FALSE(d.has_value()) << c.text;
      EXPECT_FALSE(d.error().has_position());
      EXPECT_EQ(shown(d.error()), c.shown) << c.text;
    }
  }
  // A record with a single field, to reach the singular wording "1 element".
  constexpr json::Field kOne[] = {{"only"}};
  const auto accept = [](std::size_t, const Value&) -> json::Status { return {}; };
  // The parsed temporary lives until the end of this statement, which covers the whole read.
  auto one = json::read_struct(*json::parse("[1,2]"), json::Shape{"struct One", kOne}, accept);
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().message, "invalid length 2, expected 1 element in sequence");
}

TEST(ValueRecord, TypedConversions) {
  // The upper bound is inclusive: 2147483647 passes and the next number is refused.
  EXPECT_EQ(json::to_signed(Value(2147483647), INT32_MIN, INT32_MAX, "i32"), 2147483647);
  EXPECT_EQ(json::to_signed(Value(2147483648u), INT32_MIN, INT32_MAX, "i32").error().message,
            "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(json::to_signed(Value(1.5), INT32_MIN, INT32_MAX, "i32").error().message,
            "invalid type: floating point `1.5`, expected i32");
  EXPECT_EQ(json::to_signed(Value("5"), INT32_MIN, INT32_MAX, "i32").error().message,
            "invalid type: string \"5\", expected i32");
  // The number 2^63 is one above the largest i64. It has to be refused as it stands, because
  // casting it first would make it negative.
  EXPECT_EQ(json::to_signed(Value(std::uint64_t{9223372036854775808u}), INT64_MIN, INT64_MAX, "i64")
                .error()
                .message,
            "invalid value: integer `9223372036854775808`, expected i64");
  // A whole number in floating point form is not converted to an integer; the kind is checked
  // before the value.
  EXPECT_EQ(json::to_unsigned(Value(3.0), UINT64_MAX, "usize").error().message,
            "invalid type: floating point `3.0`, expected usize");
  EXPECT_EQ(json::to_string(Value(840)).error().message, "invalid type: integer `840`, expected a string");
  // The opposite direction is allowed, so an integer is accepted where a floating point number is
  // wanted.
  EXPECT_EQ(json::to_f64(Value(-3)), -3.0);
  EXPECT_EQ(json::to_bool(Value()).error().message, "invalid type: null, expected a boolean");
}

// The single member may hold null or an empty object, and both count as a unit value. An empty
// object or one with two members fails on its size, before the names are looked at. The texts
// differ from the streaming reader, which answers {} and null with "expected value".
TEST(ValueRecord, VariantFromStringOrSingleKeyMap) {
  static constexpr std::string_view kNames[] = {"base", "optimism"};
  struct Case {
    std::string text;
    std::string shown;  // empty: index 0
  };
  const std::vector<Case> cases{
      {R"("base")", ""},
      {R"({"base":null})", ""},
      {R"({"base":{}})", ""},
      {R"("Base")", "unknown variant `Base`, expected `base` or `optimism`"},
      {R"({"nope":null})", "unknown variant `nope`, expected `base` or `optimism`"},
      {R"({"base":1})", "invalid type: integer `1`, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"base":null,"optimism":null})", "invalid value: map, expected map with a single key"},
      {R"(null)", "invalid type: null, expected string or map"},
      {R"([1])", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    // The parse result is dereferenced unchecked, so each row has to be valid JSON; what is tested
    // here is the conversion.
    auto v = json::to_variant(*json::parse(c.text), kNames);
    if (c.shown.empty()) {
      ASSERT_TRUE(v.has_value()) << c.text << ": " << shown(v.error());
      EXPECT_EQ(*v, 0u);
    } else {
      ASSERT_FALSE(v.has_value()) << c.text;
      EXPECT_EQ(shown(v.error()), c.shown);
    }
  }
}

}  // namespace
