// Input validation rules: what each accepts, and the exact message of the
// first failing check.
#include <gtest/gtest.h>

#include "case_names.hpp"

#include <string>
#include <vector>

#include "core/validation.hpp"
#include "primitives/decimal.hpp"

using namespace velmora;
using core::CommerceError;

namespace {

// "" means the value passes.
struct RuleCase {
    // Handed to the rule untrimmed, so a case can show whether blanks around the text are
    // tolerated.
    std::string value;
    // Written without the "Validation error: " prefix, which check() puts in front before it
    // compares.
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RuleCase. Without it a failing parameter would be shown as raw bytes; the quotes make blanks at
// the ends visible.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << "'" << c.value << "'"; }

// An empty expected message asks for a pass; any other text asks for a failure of kind
// ValidationError with exactly that message. For "SKU cannot be empty" the result must read
// "Validation error: SKU cannot be empty". r.error() in the first branch is evaluated only once
// the expectation has failed, when there is an error to read.
void check(const core::Result<void>& r, const RuleCase& c) {
    if (c.message.empty()) {
        EXPECT_TRUE(r.has_value()) << "'" << c.value << "': " << r.error().message();
    } else {
        ASSERT_FALSE(r.has_value()) << "'" << c.value << "' passed";
        EXPECT_EQ(r.error().kind(), CommerceError::Kind::ValidationError);
        EXPECT_EQ(r.error().message(), "Validation error: " + c.message) << "'" << c.value << "'";
    }
}

// Counts copies of s, not bytes: 60 copies of a two-byte character give 120 bytes. With n of 0 the
// result is empty.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.append(s);
    return out;
}

// ---- required text ----

TEST(ValidateRequiredText, EmptyAndLength) {
    // Returns the validation result itself, which is true when the text passes. The field name
    // given here comes back at the start of the message.
    auto fail = [](std::string_view v) { return core::validate_required_text("customer.first_name", v, 100); };
    // A tab and a no-break space count as blank too, so nothing is left of this text after
    // trimming.
    auto r = fail(" \t\u00a0 ");
    ASSERT_FALSE(r.has_value());
    // This rule reports InvalidInput with the field's name, unlike the rules below that go through
    // check() and report ValidationError. That is why it is tested without the table.
    EXPECT_EQ(r.error().kind(), CommerceError::Kind::InvalidInput);
    EXPECT_EQ(r.error().message(), "Invalid input: customer.first_name - cannot be empty");
    EXPECT_TRUE(fail(repeat("a", 100)));
    EXPECT_TRUE(fail("  " + repeat("a", 100) + "  "));  // blanks around do not count
    EXPECT_TRUE(fail(repeat("é", 60)));                 // 120 bytes, 60 characters
    // One character past the limit; the 100 above is the longest text that passes.
    auto longer = fail(repeat("a", 101));
    ASSERT_FALSE(longer.has_value());
    EXPECT_EQ(longer.error().message(), "Invalid input: customer.first_name - cannot exceed 100 characters");
}

// ---- e-mail ----

class ValidateEmail : public ::testing::TestWithParam<RuleCase> {};
TEST_P(ValidateEmail, Rule) { check(core::validate_email(GetParam().value), GetParam()); }

// Many cases carry more than one fault and so fix the order of the checks. The long one has 120 +
// 3 + 132 = 255 characters, a blank and two at-signs, and must be reported for its length. A
// no-break space is reported as whitespace, not as a non-ASCII character. The text with a NUL is
// given its length of 17, since it would otherwise end after "us", and the literal after \x7f is
// split because the "e" that follows is a hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateEmail,
    ::testing::Values(
        RuleCase{"user@example.com", ""}, RuleCase{"  user@example.com  ", ""},
        RuleCase{"o'brien+tag/x=y{z}@ex-ample.co.uk", ""}, RuleCase{"a@b.c", ""},
        RuleCase{"   ", "Email cannot be empty"},
        // Length comes before whitespace and at-sign checks.
        RuleCase{repeat("a", 120) + " @@" + repeat("b", 132), "Email cannot exceed 254 characters"},
        RuleCase{"us er@example.com", "Email cannot contain whitespace"},
        RuleCase{"user\t@example.com", "Email cannot contain whitespace"},
        RuleCase{"user@exa\u00a0mple.com", "Email cannot contain whitespace"},
        RuleCase{std::string("us\0er@example.com", 17), "Email cannot contain control characters"},
        RuleCase{"us\x7f" "er@example.com", "Email cannot contain control characters"},
        RuleCase{"jos\u00e9@example.com", "Email must use ASCII or punycode characters"},
        RuleCase{"userexample.com", "Email must contain exactly one @ symbol"},
        RuleCase{"a@b@example.com", "Email must contain exactly one @ symbol"},
        RuleCase{"@example.com", "Email local part (before @) cannot be empty"},
        RuleCase{"user@", "Email domain (after @) cannot be empty"},
        RuleCase{repeat("a", 64) + "@example.com", ""},
        RuleCase{repeat("a", 65) + "@example.com", "Email local part cannot exceed 64 characters"},
        RuleCase{".user@example.com", "Email local part cannot start or end with a dot"},
        RuleCase{"user.@example.com", "Email local part cannot start or end with a dot"},
        RuleCase{"us..er@example.com", "Email local part cannot contain consecutive dots"},
        RuleCase{"us,er@example.com", "Email local part contains unsupported characters"},
        RuleCase{"us\"er@example.com", "Email local part contains unsupported characters"},
        RuleCase{"us;er@example.com", "Email local part contains unsupported characters"},
        RuleCase{"user@localhost", "Email domain must contain at least one dot"},
        RuleCase{"user@.example.com", "Email domain cannot start or end with a dot"},
        RuleCase{"user@example.com.", "Email domain cannot start or end with a dot"},
        RuleCase{"user@example..com", "Email domain cannot contain consecutive dots"},
        RuleCase{"user@-example.com", "Email domain labels cannot start or end with a hyphen"},
        RuleCase{"user@example-.com", "Email domain labels cannot start or end with a hyphen"},
        RuleCase{"user@ex_ample.com", "Email domain contains unsupported characters"},
        RuleCase{"user@" + repeat("a", 63) + ".com", ""},
        RuleCase{"user@" + repeat("a", 64) + ".com", "Email domain labels cannot exceed 63 characters"},
        // Two faulty labels: the first decides.
        RuleCase{"user@ex_ample.-com", "Email domain contains unsupported characters"},
        RuleCase{"user@-example.ex_ample", "Email domain labels cannot start or end with a hyphen"}),
                         velmora::test::PrintedName());

// ---- SKU ----

class ValidateSku : public ::testing::TestWithParam<RuleCase> {};
TEST_P(ValidateSku, Rule) { check(core::validate_sku(GetParam().value), GetParam()); }

// Letters and digits outside ASCII are accepted, and so are blanks around the SKU, while a blank
// inside it is refused. Text made of blanks alone is reported as empty, not as holding bad
// characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateSku,
    ::testing::Values(RuleCase{"ABC-123_x", ""}, RuleCase{" SKU1 ", ""}, RuleCase{"ÄÖÜ-日本-٣", ""},
                      RuleCase{"", "SKU cannot be empty"}, RuleCase{" \t ", "SKU cannot be empty"},
                      RuleCase{repeat("a", 100), ""},
                      RuleCase{repeat("a", 101), "SKU cannot exceed 100 characters"},
                      RuleCase{"AB C", "SKU can only contain alphanumeric characters, hyphens, and underscores"},
                      RuleCase{"AB.C", "SKU can only contain alphanumeric characters, hyphens, and underscores"}),
                         velmora::test::PrintedName());

// ---- phone ----

class ValidatePhone : public ::testing::TestWithParam<RuleCase> {};
TEST_P(ValidatePhone, Rule) { check(core::validate_phone(GetParam().value), GetParam()); }

// Only digits count towards the limits of 7 and 15, both inclusive: "+1 (555) 123-4567" has 11. A
// plain space is an allowed separator but a tab is not, and neither is a dot.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidatePhone,
    ::testing::Values(RuleCase{"+1 (555) 123-4567", ""}, RuleCase{"1234567", ""},
                      RuleCase{"123456789012345", ""}, RuleCase{"", "Phone number cannot be empty"},
                      RuleCase{"123456", "Phone number must have at least 7 digits"},
                      RuleCase{"1234567890123456", "Phone number cannot exceed 15 digits"},
                      RuleCase{"555.123.4567", "Phone number contains invalid characters"},
                      // The character check runs before the digit count.
                      RuleCase{"12a", "Phone number contains invalid characters"},
                      RuleCase{"123\t4567", "Phone number contains invalid characters"}),
                         velmora::test::PrintedName());

// ---- currency code ----

class ValidateCurrencyCode : public ::testing::TestWithParam<RuleCase> {};
TEST_P(ValidateCurrencyCode, Rule) { check(core::validate_currency_code(GetParam().value), GetParam()); }

// Nothing is trimmed, so " USD" fails for its length of 4. The length is measured in bytes: the
// euro sign takes three in UTF-8, gets past the length check and is refused only as not being
// upper-case letters. "usd" shows that lower case is not converted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateCurrencyCode,
    ::testing::Values(RuleCase{"USD", ""}, RuleCase{"usd", "Currency code must be uppercase letters only"},
                      RuleCase{"US1", "Currency code must be uppercase letters only"},
                      RuleCase{" USD", "Currency code must be exactly 3 characters"},
                      RuleCase{"USDC", "Currency code must be exactly 3 characters"},
                      RuleCase{"€", "Currency code must be uppercase letters only"},
                      RuleCase{"", "Currency code must be exactly 3 characters"}),
                         velmora::test::PrintedName());

// ---- postal code ----

class ValidatePostalCode : public ::testing::TestWithParam<RuleCase> {};
TEST_P(ValidatePostalCode, Rule) { check(core::validate_postal_code(GetParam().value), GetParam()); }

// Blanks around the code are dropped before it is measured, while a blank or hyphen inside it is
// allowed. The limits of 3 and 10 are inclusive, and a letter outside ASCII is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidatePostalCode,
    ::testing::Values(RuleCase{"SW1A 1AA", ""}, RuleCase{"12345-6789", ""}, RuleCase{"  123  ", ""},
                      RuleCase{"Ø12", ""}, RuleCase{"", "Postal code cannot be empty"},
                      RuleCase{"12", "Postal code must be at least 3 characters"},
                      RuleCase{"12345678901", "Postal code cannot exceed 10 characters"},
                      RuleCase{"123_45", "Postal code contains invalid characters"}),
                         velmora::test::PrintedName());

// ---- price ----

TEST(ValidatePrice, NegativeFailsZeroPasses) {
    // "-0.00" is here because a minus sign on a zero must not make the price negative; the value
    // decides, not the way it is written.
    for (const char* ok : {"0", "0.00", "-0.00", "19.99"}) {
        EXPECT_TRUE(core::validate_price(*primitives::Decimal::parse(ok))) << ok;
    }
    auto r = core::validate_price(*primitives::Decimal::parse("-0.01"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Validation error: Price cannot be negative");
}

// ---- first_field_error ----

TEST(FirstFieldError, ReportsOnlyTheFirst) {
    // No entries means no error, so a caller can pass whatever list of faults it has gathered,
    // even an empty one.
    EXPECT_TRUE(core::first_field_error({}));
    // The order of the list decides which entry is reported. The second one must leave no trace in
    // the message, which the comparison of the full text below ensures.
    auto r = core::first_field_error({{"email", "Email cannot be empty"}, {"first_name", "cannot be empty"}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CommerceError::Kind::InvalidInput);
    EXPECT_EQ(r.error().message(), "Invalid input: email - Email cannot be empty");
}

}  // namespace
