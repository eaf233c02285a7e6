// Tests of UUID parsing (every accepted form and every fault description), formatting,
// random generation, ordering and hashing.
#include "core/uuid.hpp"

#include <gtest/gtest.h>

#include "case_names.hpp"

#include <set>
#include <string>
#include <unordered_set>

namespace velmora::core {
namespace {

// Feeds text to Uuid::parse and compares the outcome with one canonical spelling or with the exact
// wording of a fault. Two parameterized suites hold the tables: the accepted forms must print back
// as kCanonical, and each FaultCase pairs an input with the text describe_uuid_error must give for
// it. The plain tests below them check formatting, the nil value, random values, ordering and
// hashing. They build their values mostly by parsing, so a fault in the parser shows up there as
// well.
constexpr std::string_view kCanonical = "550e8400-e29b-41d4-a716-446655440000";

class UuidAcceptedForm : public ::testing::TestWithParam<std::string> {};

// The comparison goes through to_string, so letter case, braces and prefix must all be gone from
// the parsed value. The ASSERT stops the test before parsed-> would read a value that a failed
// parse does not hold.
TEST_P(UuidAcceptedForm, ReadsAsTheSameUuid) {
  auto parsed = Uuid::parse(GetParam());
  ASSERT_TRUE(parsed.has_value()) << describe_uuid_error(parsed.error());
  EXPECT_EQ(parsed->to_string(), kCanonical);
}

// Hex digits may be in either case, even mixed within one text, but the `urn:uuid:` prefix stands
// here in lower case only; its upper-case spelling is among the faults below.
INSTANTIATE_TEST_SUITE_P(
    Forms, UuidAcceptedForm,
    ::testing::Values("550e8400-e29b-41d4-a716-446655440000",
                      "550E8400-E29B-41D4-A716-446655440000",
                      "550e8400e29b41d4a716446655440000",
                      "550E8400E29B41D4A716446655440000",
                      "{550e8400-e29b-41d4-a716-446655440000}",
                      "{550E8400-e29b-41D4-a716-446655440000}",
                      "urn:uuid:550e8400-e29b-41d4-a716-446655440000",
                      "urn:uuid:550E8400-E29B-41D4-A716-446655440000"),
                         velmora::test::PrintedName());

struct FaultCase {
  std::string text;
  std::string description;
};

class UuidFault : public ::testing::TestWithParam<FaultCase> {};

// The value streamed after ASSERT_FALSE is read only when the assertion fails, which is when the
// parse did yield a UUID.
TEST_P(UuidFault, DescribesTheFault) {
  auto parsed = Uuid::parse(GetParam().text);
  ASSERT_FALSE(parsed.has_value()) << parsed->to_string();
  EXPECT_EQ(describe_uuid_error(parsed.error()), GetParam().description);
}

// Ends with an opening backquote, so a case appends the character, the closing backquote and the
// position: kBadChar + "g` at 36" ends in "found `g` at 36".
const std::string kBadChar =
    "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
    "found `";

// The same bad last digit moves with what precedes it: 36 in the bare form, 37 after a brace, 45
// after the nine characters of `urn:uuid:`. A two-byte character is quoted whole and reported
// where it starts, at 35 after 34 characters. The literal is split before its final "0" because a
// hex escape would otherwise swallow that digit. Groups, unlike characters, are counted from 0.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, UuidFault,
    ::testing::Values(
        // Characters: the position counts from 1 over the whole text, prefix and brace included.
        FaultCase{"URN:UUID:550e8400-e29b-41d4-a716-446655440000", kBadChar + "U` at 1"},
        FaultCase{"550e8400-e29b-41d4-a716-44665544000g", kBadChar + "g` at 36"},
        FaultCase{"{550e8400-e29b-41d4-a716-44665544000g}", kBadChar + "g` at 37"},
        FaultCase{"urn:uuid:550e8400-e29b-41d4-a716-44665544000g", kBadChar + "g` at 45"},
        FaultCase{"550e8400e29b41d4a716446655440g00", kBadChar + "g` at 30"},
        FaultCase{" 550e8400-e29b-41d4-a716-446655440000", kBadChar + " ` at 1"},
        FaultCase{"550e8400-e29b-41d4-a716-4466554400\xC3\xA9" "0", kBadChar + "\xC3\xA9` at 35"},
        FaultCase{"{550e8400-e29b-41d4-a716-446655440000", kBadChar + "{` at 1"},
        FaultCase{"urn:uuid:{550e8400-e29b-41d4-a716-446655440000}", kBadChar + "{` at 10"},
        // Simple form of the wrong length.
        FaultCase{"", "invalid length: expected length 32 for simple format, found 0"},
        FaultCase{"550e8400e29b41d4a71644665544000",
                  "invalid length: expected length 32 for simple format, found 31"},
        FaultCase{"550e8400e29b41d4a716446655440000abc",
                  "invalid length: expected length 32 for simple format, found 35"},
        // Hyphens, but not five groups; braces or prefix without hyphens count as one group.
        FaultCase{"550e8400-e29b-41d4-a716", "invalid group count: expected 5, found 4"},
        FaultCase{"550e8400-e29b-41d4-a716-4466-55440000",
                  "invalid group count: expected 5, found 6"},
        FaultCase{"{550e8400e29b41d4a716446655440000}", "invalid group count: expected 5, found 1"},
        FaultCase{"urn:uuid:550e8400e29b41d4a716446655440000",
                  "invalid group count: expected 5, found 1"},
        // Five groups, one of the wrong length: the first such group is named.
        FaultCase{"550e840-e29b-41d4-a716-446655440000",
                  "invalid group length in group 0: expected 8, found 7"},
        FaultCase{"550e8400-e29bb-41d4-a716-446655440000",
                  "invalid group length in group 1: expected 4, found 5"},
        FaultCase{"550e8400-e29b-41d-a7166-446655440000",
                  "invalid group length in group 2: expected 4, found 3"},
        FaultCase{"550e8400-e29b-41d4--446655440000",
                  "invalid group length in group 3: expected 4, found 0"},
        FaultCase{"550e8400-e29b-41d4-a716-44665544000",
                  "invalid group length in group 4: expected 12, found 11"},
        FaultCase{"urn:uuid:550e8400-e29b-41d4-a716-4466554400001",
                  "invalid group length in group 4: expected 12, found 13"},
        FaultCase{"{550e8400-e29b-41d4-a716-44665544000}",
                  "invalid group length in group 4: expected 12, found 11"},
        // Bytes that are no UTF-8 at all.
        FaultCase{"550e8400-e29b-41d4-a716-44665544000\xFF", "non-UTF8 input"}));

TEST(UuidFormat, WritesLowerCaseHyphenatedAndSimpleForms) {
  auto id = Uuid::parse("550E8400E29B41D4A716446655440000").value();
  EXPECT_EQ(id.to_string(), "550e8400-e29b-41d4-a716-446655440000");
  EXPECT_EQ(id.to_simple_string(), "550e8400e29b41d4a716446655440000");
  // One byte longer than the text, so that the marker set next can reveal a terminator or an
  // overrun.
  char buf[Uuid::kHyphenatedLength + 1] = {};
  buf[Uuid::kHyphenatedLength] = '#';
  id.write_hyphenated(buf);
  // The view is given its length because the buffer has no terminator after the text.
  EXPECT_EQ(std::string_view(buf, Uuid::kHyphenatedLength), kCanonical);
  EXPECT_EQ(buf[Uuid::kHyphenatedLength], '#');  // nothing written past the 36 characters
}

TEST(UuidFormat, NilIsAllZero) {
  EXPECT_TRUE(Uuid::nil().is_nil());
  EXPECT_EQ(Uuid::nil().to_string(), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(Uuid::parse("00000000000000000000000000000000").value(), Uuid::nil());
  // Guards against an is_nil that answers true for any value.
  EXPECT_FALSE(Uuid::parse(kCanonical).value().is_nil());
}

TEST(UuidRandom, IsVersionFourWithTheStandardVariantAndDistinct) {
  std::set<Uuid> seen;
  for (int i = 0; i < 1000; ++i) {
    Uuid id = Uuid::new_v4();
    EXPECT_EQ(id.version(), 4u);
    // The mask keeps the top two bits, which must read 10: byte 8 lies between 0x80 and 0xBF, as
    // 0xA7 & 0xC0 gives 0x80.
    EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);
    const std::string text = id.to_string();
    // Index 14 is the first digit of the third group: eight digits, a hyphen, four digits and a
    // hyphen come before it.
    EXPECT_EQ(text[14], '4');
    EXPECT_EQ(Uuid::parse(text).value(), id);
    seen.insert(id);
  }
  // The set drops a repeated value silently, so one collision among the 1000 draws would leave
  // 999.
  EXPECT_EQ(seen.size(), 1000u);
}

// a and b differ in their last two bytes, 00 ff against 01 00. The earlier byte has to decide,
// since a comparison starting from the end would put a after b. Text order agrees because the form
// has a fixed width and the digits sort before the lower-case letters.
TEST(UuidOrder, ComparesByteWiseLikeItsText) {
  auto a = Uuid::parse("00000000-0000-0000-0000-0000000000ff").value();
  auto b = Uuid::parse("00000000-0000-0000-0000-000000000100").value();
  auto c = Uuid::parse("10000000-0000-0000-0000-000000000000").value();
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(a.to_string(), b.to_string());
  EXPECT_NE(a, b);
}

TEST(UuidHash, EqualValuesHashAlikeAndServeAsKeys) {
  auto a = Uuid::parse(kCanonical).value();
  auto a_upper = Uuid::parse("{550E8400-E29B-41D4-A716-446655440000}").value();
  EXPECT_EQ(std::hash<Uuid>{}(a), std::hash<Uuid>{}(a_upper));
  // Three values go in but two of them are equal, so the set keeps two. That takes a matching hash
  // and equality together.
  std::unordered_set<Uuid> set{a, a_upper, Uuid::nil()};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains(a));
}

}  // namespace
}  // namespace velmora::core
