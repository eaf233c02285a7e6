// Tests of the segment store on real SQLite files: the strict reading of stored rules, the
// membership count kept by adds and removes, and a delete that leaves everything in place when
// its second statement fails.
#include "db/repos/catalog/segments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/models/catalog/segment.hpp"
#include "storage_test_support.hpp"

namespace {

namespace core = velmora::core;
using core::SegmentOperator;
using core::SegmentRule;
using core::Uuid;
using velmora::db::SegmentRepository;

// Gives tests one string to compare or print for any Result. A success yields a marker instead of
// touching error(), so an unexpected success shows up as a plain text mismatch.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// One stored text and the outcome of reading it. An empty reason stands for a successful read, so
// a row that expects a failure must give its full message.
struct StoredRulesCase {
    const char* name;
    const char* text;
    const char* reason;  // empty: the text reads
};

class StoredRulesTest : public ::testing::TestWithParam<StoredRulesCase> {};

// The reason decides which branch runs. In the success branch the streamed rules.error() is
// evaluated only if the expectation fails, so it is not read from a good result.
TEST_P(StoredRulesTest, ReadsStrictly) {
    const StoredRulesCase& c = GetParam();
    auto rules = core::read_segment_rules_json(c.text);
    if (std::string_view(c.reason).empty()) {
        EXPECT_TRUE(rules) << rules.error().to_string();
    } else {
        // Has to be an ASSERT: it leaves the test before the next line reads error() from a result
        // that holds rules.
        ASSERT_FALSE(rules);
        EXPECT_EQ(rules.error().message, c.reason);
    }
}

// The lambda turns each name into part of the test's name, so names must be unique and made of
// characters GoogleTest accepts. The rows fix that whitespace around the list and unknown keys are
// accepted, while repeated keys, missing keys, other letter case and a number in place of a string
// are each refused with their own message.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredRulesTest,
    ::testing::Values(
        StoredRulesCase{"Empty", "\n[ ]\t", ""},
        StoredRulesCase{"AnyOrderAndAnExtraKey", R"([{"value":"1","extra":{"a":[]},"operator":"in","field":"f"}])", ""},
        StoredRulesCase{"RepeatedOperator", R"([{"field":"f","operator":"eq","operator":"gt","value":"1"}])",
                        "duplicate field `operator`"},
        StoredRulesCase{"MissingValue", R"([{"field":"f","operator":"eq"}])", "missing field `value`"},
        StoredRulesCase{"MissingField", R"([{"operator":"eq","value":"1"}])", "missing field `field`"},
        StoredRulesCase{"CapitalisedOperator", R"([{"field":"f","operator":"EQ","value":"1"}])",
                        "unknown variant `EQ`, expected one of `eq`, `neq`, `gt`, `gte`, `lt`, `lte`, `contains`, "
                        "`in`, `between`, `starts_with`, `ends_with`"},
        StoredRulesCase{"NumericValue", R"([{"field":"f","operator":"eq","value":1}])",
                        "invalid type: integer `1`, expected a string"},
        StoredRulesCase{"AnObject", R"({"field":"f"})", "invalid type: map, expected a list of rules"},
        StoredRulesCase{"TrailingText", "[] []", "trailing characters"}),
    [](const ::testing::TestParamInfo<StoredRulesCase>& info) { return std::string(info.param.name); });

// The first field holds a quote, a backslash and a newline, which must come out escaped, while é
// stays as it is. The second rule shows that an empty field name is written and read like any
// other.
TEST(SegmentRules, WrittenTextReadsBackUnchanged) {
    const std::vector<SegmentRule> rules{{.field = "a\"\\\n", .op = SegmentOperator::StartsWith, .value = "é"},
                                         {.field = "", .op = SegmentOperator::Between, .value = "1,2"}};
    const std::string text = core::segment_rules_to_json(rules);
    EXPECT_EQ(text, R"([{"field":"a\"\\\n","operator":"starts_with","value":"é"},{"field":"","operator":"between","value":"1,2"}])");
    EXPECT_EQ(*core::read_segment_rules_json(text), rules);
    EXPECT_EQ(core::segment_rules_to_json({}), "[]");
}

class SegmentsTest : public velmora::testing::RepositoryTest<SegmentRepository> {};

// Follows one segment through adds and removes, comparing the counted rows with the member_count
// on the segment after each stage, since the two must agree: a, b and a again give 2, and removing
// a gives 1.
TEST_F(SegmentsTest, MemberCountFollowsTheMembershipRows) {
    auto s = repo().create({.name = "VIP"});
    ASSERT_TRUE(s) << error_text(s);
    const Uuid a = Uuid::new_v4(), b = Uuid::new_v4();
    ASSERT_TRUE(repo().add_member(s->id, a));
    ASSERT_TRUE(repo().add_member(s->id, b));
    // Adding a member twice succeeds but must not raise the count.
    ASSERT_TRUE(repo().add_member(s->id, a));
    // Removing an id that was never added also reports success and must leave the count at 2.
    ASSERT_TRUE(repo().remove_member(s->id, Uuid::new_v4()));
    EXPECT_EQ(*repo().count_members(s->id), 2);
    EXPECT_EQ(repo().get(s->id).value()->member_count, 2);
    ASSERT_TRUE(repo().remove_member(s->id, a));
    EXPECT_EQ(*repo().count_members(s->id), 1);
    EXPECT_EQ(repo().get(s->id).value()->member_count, 1);
    // An unknown segment fails at COMMIT and stores nothing.
    EXPECT_EQ(error_text(repo().add_member(Uuid::new_v4(), a)), "Validation error: FOREIGN KEY constraint failed");
    // The one row left is b's; the refused add contributed none.
    EXPECT_EQ(value("SELECT COUNT(*) FROM segment_memberships"), "1");
    // The description's third state clears it.
    ASSERT_TRUE(repo().update(s->id, {.description = std::optional<std::string>("d")}));
    // An empty optional string is a request to clear, which differs from leaving description out
    // of the update. The update before it stores "d" so that there is a value to clear.
    auto cleared = repo().update(s->id, {.description = std::optional<std::string>()});
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->description, std::nullopt);
}

// RAISE(ABORT) undoes only the statement that fired the trigger. Membership rows deleted just
// before it come back only if both deletes share a transaction that is rolled back, and the two
// counts of 1 check this.
TEST_F(SegmentsTest, DeleteLeavesEverythingWhenItsSecondStatementFails) {
    auto s = repo().create({.name = "VIP"});
    ASSERT_TRUE(s);
    ASSERT_TRUE(repo().add_member(s->id, Uuid::new_v4()));
    exec("CREATE TRIGGER keep_segments BEFORE DELETE ON segments BEGIN SELECT RAISE(ABORT, 'kept'); END");
    EXPECT_FALSE(repo().delete_segment(s->id));
    EXPECT_EQ(value("SELECT COUNT(*) FROM segment_memberships"), "1");
    EXPECT_EQ(value("SELECT COUNT(*) FROM segments"), "1");
    // With the trigger gone the same call succeeds, so the earlier refusal left the segment in a
    // state that can still be deleted.
    exec("DROP TRIGGER keep_segments");
    ASSERT_TRUE(repo().delete_segment(s->id));
    EXPECT_EQ(value("SELECT COUNT(*) FROM segment_memberships"), "0");
    // Questions about a deleted segment are answered with 0 and false rather than with an error;
    // both results are dereferenced directly.
    EXPECT_EQ(*repo().count_members(s->id), 0);
    EXPECT_FALSE(*repo().is_member(s->id, Uuid::new_v4()));
}

}  // namespace
