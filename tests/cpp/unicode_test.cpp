// Tests of the Unicode helpers: White_Space trimming, letter and digit tests, full case
// mapping, UTF-8 validation and code point walking.
#include "core/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::core {
namespace {

// One input with the result expected from each of the three trims. The one-sided results keep the
// white space at the other end, so a trim that worked on the wrong side would show up as soon as
// the two ends differ.
struct TrimCase {
  std::string text;
  std::string both;
  std::string start;
  std::string end;
};

class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, RemovesWhiteSpaceAtTheEnds) {
  EXPECT_EQ(trim(GetParam().text), GetParam().both);
  EXPECT_EQ(trim_start(GetParam().text), GetParam().start);
  EXPECT_EQ(trim_end(GetParam().text), GetParam().end);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Trim,
    ::testing::Values(
        TrimCase{"  abc  ", "abc", "abc  ", "  abc"},
        TrimCase{"", "", "", ""},
        TrimCase{" \t\n ", "", "", ""},
        TrimCase{"a b", "a b", "a b", "a b"},
        // Vertical tab, form feed, next line, no-break space, ideographic space, line separator.
        TrimCase{"\v\f\xC2\x85\xC2\xA0" "x y\xE3\x80\x80\xE2\x80\xA8", "x y",
                 "x y\xE3\x80\x80\xE2\x80\xA8", "\v\f\xC2\x85\xC2\xA0" "x y"},
        // Zero-width space and the byte-order mark are not White_Space.
        TrimCase{"\xE2\x80\x8B" "a\xEF\xBB\xBF", "\xE2\x80\x8B" "a\xEF\xBB\xBF",
                 "\xE2\x80\x8B" "a\xEF\xBB\xBF", "\xE2\x80\x8B" "a\xEF\xBB\xBF"},
        TrimCase{" \xC3\xA9t\xC3\xA9 ", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9 ",
                 " \xC3\xA9t\xC3\xA9"}));

TEST(WhiteSpace, FindsAndSplitsOnEveryKind) {
  EXPECT_TRUE(contains_white_space("a\xC2\xA0" "b"));
  EXPECT_TRUE(contains_white_space("a\tb"));
  EXPECT_FALSE(contains_white_space("a\xE2\x80\x8B" "b"));
  EXPECT_FALSE(contains_white_space(""));
  // A run of mixed white space is one separator: space, no-break space, space between "Jane" and
  // "van" gives no empty piece, nor do the spaces at the two ends.
  EXPECT_EQ(split_white_space("  Jane \xC2\xA0 van\tDyke "),
            (std::vector<std::string_view>{"Jane", "van", "Dyke"}));
  EXPECT_EQ(split_white_space("one"), (std::vector<std::string_view>{"one"}));
  EXPECT_TRUE(split_white_space(" \n ").empty());
}

// The flags are independent of one another, as a code point may be both alphabetic and numeric
// (U+216B) or have none of the three properties ('-').
struct PropertyCase {
  char32_t cp;
  bool alphabetic;
  bool numeric;
  bool white_space;
};

class Property : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(Property, ClassifiesTheCodePoint) {
  const auto& c = GetParam();
  EXPECT_EQ(is_alphabetic(c.cp), c.alphabetic);
  EXPECT_EQ(is_numeric(c.cp), c.numeric);
  // No expectation is stored for this one: it must equal the union of the two flags, so a new row
  // cannot contradict itself.
  EXPECT_EQ(is_alphanumeric(c.cp), c.alphabetic || c.numeric);
  EXPECT_EQ(is_white_space(c.cp), c.white_space);
}

// Numeric is wider than the decimal digits, since the fraction U+00BD counts, and white space is
// wider than ASCII, though the zero-width space U+200B stays outside it.
INSTANTIATE_TEST_SUITE_P(
    CodePoints, Property,
    ::testing::Values(PropertyCase{U'a', true, false, false},
                      PropertyCase{U'Z', true, false, false},
                      PropertyCase{U'\u00E9', true, false, false},  // é
                      PropertyCase{U'\u0416', true, false, false},  // Ж
                      PropertyCase{U'\u03BB', true, false, false},  // λ
                      PropertyCase{U'\u4E2D', true, false, false},  // 中
                      PropertyCase{U'7', false, true, false},
                      PropertyCase{U'\u0663', false, true, false},  // Arabic-Indic three
                      PropertyCase{U'\u216B', true, true, false},   // Roman numeral twelve
                      PropertyCase{U'\u00BD', false, true, false},  // ½
                      PropertyCase{U'-', false, false, false},
                      PropertyCase{U'_', false, false, false},
                      PropertyCase{U'.', false, false, false},
                      PropertyCase{U' ', false, false, true},
                      PropertyCase{U'\u00A0', false, false, true},
                      PropertyCase{U'\u2003', false, false, true},  // em space
                      PropertyCase{U'\u200B', false, false, false},
                      PropertyCase{U'\U0001F600', false, false, false}));

// Both results are taken from the text itself, not from each other, because full mapping does not
// round-trip: the sharp s upper-cases to SS, which would lower-case to ss.
struct CaseMapping {
  std::string text;
  std::string lower;
  std::string upper;
};

class FullCase : public ::testing::TestWithParam<CaseMapping> {};

TEST_P(FullCase, MapsWithTheLanguageNeutralRules) {
  EXPECT_EQ(to_lower(GetParam().text), GetParam().lower);
  EXPECT_EQ(to_upper(GetParam().text), GetParam().upper);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FullCase,
    ::testing::Values(
        CaseMapping{"", "", ""},
        CaseMapping{"Hello World 42", "hello world 42", "HELLO WORLD 42"},
        CaseMapping{"stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRASSE"},   // ß grows to SS
        CaseMapping{"\xEF\xAC\x81" "le", "\xEF\xAC\x81" "le", "FILE"},     // ﬁ ligature
        CaseMapping{"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},  // Été
        // Capital sigma takes the final form at the end of a word.
        CaseMapping{"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
                    "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"},
        // No Turkish rules: i upper-cases to I, dotted capital I lower-cases to i + dot.
        CaseMapping{"istanbul", "istanbul", "ISTANBUL"},
        CaseMapping{"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},
        CaseMapping{"\xD0\x96\xD1\x83\xD0\xBA", "\xD0\xB6\xD1\x83\xD0\xBA",
                    "\xD0\x96\xD0\xA3\xD0\x9A"}));  // Жук

// A plain test registers under FullCase, whereas the parameterized ones above run as
// Texts/FullCase, so a filter on one name alone leaves out the other group.
TEST(FullCase, GrowsPastTheFirstBufferGuess) {
  // ΐ (2 bytes) upper-cases to three code points of 6 bytes, so the result outgrows any
  // estimate made from the input length.
  std::string text;
  std::string upper;
  // 300 rounds make 600 bytes of input and 1800 bytes of expected output, three times the length.
  for (int i = 0; i < 300; ++i) {
    text += "\xCE\x90";
    upper += "\xCE\x99\xCC\x88\xCC\x81";
  }
  EXPECT_EQ(to_upper(text), upper);
  EXPECT_EQ(to_upper("\xC5\x89"), "\xCA\xBCN");  // ŉ becomes ʼN
}

// A byte that decodes to nothing passes through as it is while its neighbours are still mapped,
// unlike in the cursor below, which reports U+FFFD for it. The second case ends on a lead byte
// with no continuation after it.
TEST(FullCase, CopiesIllFormedBytesUnchanged) {
  EXPECT_EQ(to_upper("a\xFF" "b"), "A\xFF" "B");
  EXPECT_EQ(to_lower("A\xC3"), "a\xC3");
}

TEST(AsciiCase, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(to_ascii_lower("PAID \xC3\x89t\xC3\xA9"), "paid \xC3\x89t\xC3\xA9");
  EXPECT_EQ(to_ascii_upper("usd \xC3\xA9"), "USD \xC3\xA9");
  EXPECT_TRUE(equals_ignore_ascii_case("Partially_Paid", "partially_paid"));
  EXPECT_FALSE(equals_ignore_ascii_case("paid ", "paid"));
  // The last bytes, 0x89 and 0xA9, differ by exactly 0x20, the distance between ASCII cases. A
  // comparison that ignored that bit in every byte, not just in letters, would take these two for
  // equal.
  EXPECT_FALSE(equals_ignore_ascii_case("\xC3\x89", "\xC3\xA9"));
}

TEST(Utf8, ValidatesWellFormedSequencesOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"abc", true},
      {"\xC3\xA9", true},
      {"\xE2\x82\xAC", true},           // €
      {"\xF0\x9F\x98\x80", true},       // U+1F600
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
      {"\xC3", false},                  // cut short
      {"\x80", false},                  // lone continuation
      {"\xC0\xAF", false},              // overlong "/"
      {"\xE0\x80\xAF", false},          // overlong
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xFF", false},
      {"ab\xE2\x82", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

// The offset read after a step is the end of the code point just returned: 1 byte for a, 2 for é,
// 1 for the ill-formed 0xFF and 4 for the last give 1, 3, 4, 8. The bad byte advances the walk by
// one, so what follows it is still decoded.
TEST(Utf8, WalksCodePointsAndReplacesIllFormedBytes) {
  Utf8Cursor cursor("a\xC3\xA9\xFF\xF0\x9F\x98\x80");
  std::vector<char32_t> seen;
  std::vector<std::size_t> offsets;
  char32_t cp = 0;
  while (cursor.next(cp)) {
    seen.push_back(cp);
    offsets.push_back(cursor.offset());
  }
  EXPECT_EQ(seen, (std::vector<char32_t>{U'a', U'\u00E9', U'\uFFFD', U'\U0001F600'}));
  EXPECT_EQ(offsets, (std::vector<std::size_t>{1, 3, 4, 8}));
  EXPECT_EQ(count_code_points("h\xC3\xA9llo"), 5u);
  EXPECT_EQ(count_code_points("\xF0\x9F\x98\x80\xFF"), 2u);
}

// The limit of truncate_utf8 is in bytes, that of take_code_points in code points; a limit past
// the end returns the whole text.
TEST(Utf8, CutsOnlyOnCharacterBoundaries) {
  EXPECT_EQ(truncate_utf8("a\xC3\xA9", 2), "a");
  EXPECT_EQ(truncate_utf8("a\xC3\xA9", 3), "a\xC3\xA9");
  EXPECT_EQ(truncate_utf8("abc", 10), "abc");
  // The three-byte sequence fills bytes 49 to 51. A limit of 50 falls inside it, so the cut moves
  // back to 49, while 52 is just enough to keep it whole.
  const std::string straddling = std::string(49, 'x') + "\xE2\x82\xAC" + "tail";
  EXPECT_EQ(truncate_utf8(straddling, 50), std::string(49, 'x'));
  EXPECT_EQ(truncate_utf8(straddling, 52), std::string(49, 'x') + "\xE2\x82\xAC");
  EXPECT_EQ(take_code_points("stra\xC3\x9F" "e", 5), "stra\xC3\x9F");
  EXPECT_EQ(take_code_points("stra\xC3\x9F" "e", 4), "stra");
  EXPECT_EQ(take_code_points("ab", 6), "ab");
}

TEST(Utf8, AppendsEncodedCodePoints) {
  std::string out;
  // The last two are written as numbers because a surrogate and a value above U+10FFFF cannot be
  // spelled as character literals. Neither has a UTF-8 form, so each is appended as U+FFFD, the
  // bytes EF BF BD.
  for (char32_t cp : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600', char32_t{0xD800},
                      char32_t{0x110000}}) {
    append_utf8(out, cp);
  }
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace velmora::core
