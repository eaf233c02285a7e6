// Tests of agent feedback: the summary's rescaling and its overflow checks as a pure rule, and
// the store's numbering, responses, client lists and last index on real SQLite files.
#include "db/repos/channels/agent_reputation.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "storage_test_support.hpp"

namespace {

using velmora::core::Int128;
using velmora::core::ScaledFeedbackValue;
using velmora::db::AgentReputationRepository;

// Held as Int128 so the cases below can step outside the signed 64-bit range: kI64Max + 1 and
// -kI64Max - 2 would overflow in std::int64_t, but here each is an ordinary value just beyond one
// end.
constexpr Int128 kI64Max = std::numeric_limits<std::int64_t>::max();

// One row of the summary table. When error is set, the test stops after comparing the message, so
// sum and decimals may keep their defaults and are not looked at.
struct SummaryCase {
    const char* name;
    std::vector<ScaledFeedbackValue> values;
    const char* error;  // nullptr when the summary succeeds
    Int128 sum = 0;
    std::uint8_t decimals = 0;
};

class SummaryTest : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(SummaryTest, RescalesToTheLargestPrecisionThenAdds) {
    const SummaryCase& c = GetParam();
    auto s = velmora::core::summarize_feedback(c.values);
    // The table holds only the specific part of the message; the common prefix is added here, so
    // the whole text is still compared.
    if (c.error) {
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message(), std::string("Validation error: ") + c.error);
        return;
    }
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->count, c.values.size());
    EXPECT_TRUE(s->summary_value == c.sum);
    EXPECT_EQ(s->summary_value_decimals, c.decimals);
}

// Makes the addition overflow while each scaling still fits. The last entry forces 18 decimals, so
// each maximum becomes about 9.22e36, well inside Int128. Eighteen of them add up to about
// 1.66e38, but the nineteenth brings the sum to about 1.75e38, past the Int128 limit of about
// 1.70e38.
std::vector<ScaledFeedbackValue> nineteen_maxima_and_one_fine() {
    std::vector<ScaledFeedbackValue> v(19, {kI64Max, 0});
    v.push_back({1, 18});
    return v;
}

// In "mixed", 15 with one decimal becomes 150 with two, and 150 + 250 = 400. In "negative", -5
// becomes -50, and -50 + 25 = -25. In "scaling", a fifth of the Int128 maximum must be multiplied
// by 10, which overflows before anything is added.
INSTANTIATE_TEST_SUITE_P(
    Cases, SummaryTest,
    ::testing::Values(SummaryCase{"none", {}, nullptr, 0, 0},
                      SummaryCase{"mixed", {{15, 1}, {250, 2}}, nullptr, 400, 2},
                      SummaryCase{"negative", {{-5, 0}, {25, 1}}, nullptr, -25, 1},
                      SummaryCase{"sum", nineteen_maxima_and_one_fine(), "feedback summary overflow"},
                      SummaryCase{"scaling",
                                  {{std::numeric_limits<Int128>::max() / 5, 0}, {1, 1}},
                                  "decimal scaling overflow"}),
    [](const auto& info) { return std::string(info.param.name); });

class AgentReputationTest : public velmora::testing::RepositoryTest<AgentReputationRepository> {
protected:
    // Returns the new entry's index, or 0 after a recorded failure. Numbering starts at 1, so 0
    // cannot be mistaken for a stored entry.
    std::uint64_t give(const std::string& client) {
        auto e = repo().give_feedback(
            {.agent_registry = "reg", .agent_id = "1", .client_address = client, .value = 1, .value_decimals = 0});
        EXPECT_TRUE(e) << e.error().message();
        return e ? e->feedback_index : 0;
    }
};

TEST_F(AgentReputationTest, ResponsesAttachToAnExistingEntryOldestFirst) {
    give("0xc");
    ASSERT_TRUE(repo().revoke_feedback("reg", "1", "0xc", 1));
    // A revoked entry can still be answered.
    auto first = repo().append_response("reg", "1", "0xc", 1, {.responder_address = "0xagent", .response_uri = "u1"});
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->feedback_index, 1u);
    EXPECT_EQ(first->responder_address, "0xagent");
    auto second = repo().append_response("reg", "1", "0xc", 1, {.responder_address = "0xother"});
    ASSERT_TRUE(second);

    auto all = repo().list_responses("reg", "1", "0xc", 1);
    ASSERT_TRUE(all);
    // Compares whole records, so what append_response returns must equal what is later read from
    // the table, field by field.
    EXPECT_EQ(*all, (std::vector{*first, *second}));
    // Listing the responses of an entry that does not exist succeeds with an empty list, while
    // appending to the same entry below is an error.
    EXPECT_TRUE(repo().list_responses("reg", "1", "0xc", 2)->empty());

    auto unknown = repo().append_response("reg", "1", "0xc", 2, {.responder_address = "0xagent"});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "Record not found");
    EXPECT_EQ(value("SELECT COUNT(*) FROM agent_feedback_responses"), "2");
}

TEST_F(AgentReputationTest, ClientsAndLastIndexCountRevokedEntries) {
    // Zero means the client has given no feedback yet; it is a successful result, not an error.
    EXPECT_EQ(*repo().get_last_index("reg", "1", "0xb"), 0u);
    EXPECT_TRUE(repo().get_clients("reg", "1")->empty());
    give("0xb");
    give("0xa");
    give("0xb");
    ASSERT_TRUE(repo().revoke_feedback("reg", "1", "0xb", 2));
    // Each client appears once, although 0xb gave two entries, and 0xb comes before 0xa because
    // its first feedback came earlier; the list is not sorted by address.
    EXPECT_EQ(*repo().get_clients("reg", "1"), (std::vector<std::string>{"0xb", "0xa"}));
    EXPECT_EQ(*repo().get_last_index("reg", "1", "0xb"), 2u);
    EXPECT_EQ(*repo().get_last_index("reg", "1", "0xa"), 1u);
    // The revoked entry 2 keeps its number, so the next one is 3 and no index is handed out twice.
    EXPECT_EQ(give("0xb"), 3u);
    EXPECT_TRUE(repo().get_clients("reg", "2")->empty());
}

// The index is unsigned 64-bit, stored bit for bit: one from 2^63 up reads back negative.
TEST_F(AgentReputationTest, IndexesCountInUnsignedOrderAndNeverWrap) {
    constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
    give("0xc");
    exec("UPDATE agent_feedback SET feedback_index = -3");  // 2^64 - 3
    // Copies the row under another id with index 5. Compared as signed numbers, 5 would beat the
    // stored -3 and the last index would be 5; expecting kLast - 2 shows that the order is
    // unsigned.
    exec("INSERT INTO agent_feedback SELECT 'other', agent_registry, agent_id, client_address, 5, value, value_decimals,"
         " tag1, tag2, endpoint, feedback_uri, feedback_hash, is_revoked, created_at, revoked_at FROM agent_feedback");
    EXPECT_EQ(*repo().get_last_index("reg", "1", "0xc"), kLast - 2);
    EXPECT_EQ(give("0xc"), kLast - 1);
    EXPECT_EQ(give("0xc"), kLast);
    // The client's last index is now the largest 64-bit value, and one more would wrap to 0. The
    // call must fail instead and add no row, leaving the two seeded entries and the two given
    // above.
    auto past = repo().give_feedback(
        {.agent_registry = "reg", .agent_id = "1", .client_address = "0xc", .value = 1, .value_decimals = 0});
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(), "Validation error: feedback_index cannot be raised past 18446744073709551615");
    EXPECT_EQ(value("SELECT COUNT(*) FROM agent_feedback"), "4");
    EXPECT_EQ(give("0xd"), 1u);  // another client's numbering is its own
}

TEST_F(AgentReputationTest, RefusalsComeBeforeTheStore) {
    struct Case {
        Int128 value;
        std::uint8_t decimals;
        const char* message;
    };
    // The first case breaks both rules and expects the decimals message, which fixes the order of
    // the checks. The third is one below the lowest 64-bit value, since that value is -kI64Max -
    // 1.
    const Case cases[] = {
        {kI64Max + 1, 19, "Validation error: value_decimals must be between 0 and 18"},
        {kI64Max + 1, 18, "Validation error: feedback value exceeds i64 range"},
        {-kI64Max - 2, 0, "Validation error: feedback value exceeds i64 range"},
    };
    for (const Case& c : cases) {
        auto e = repo().give_feedback({.agent_registry = "reg", .agent_id = "1", .client_address = "0xc",
                                       .value = c.value, .value_decimals = c.decimals});
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().message(), c.message);
    }
    EXPECT_EQ(value("SELECT COUNT(*) FROM agent_feedback"), "0");
    // The lowest value and the highest precision are both still accepted, and the index is 1
    // because the refused calls used up no number.
    auto lowest = repo().give_feedback({.agent_registry = "reg", .agent_id = "1", .client_address = "0xc",
                                        .value = -kI64Max - 1, .value_decimals = 18});
    ASSERT_TRUE(lowest);
    EXPECT_EQ(lowest->feedback_index, 1u);
    EXPECT_EQ(value("SELECT value FROM agent_feedback"), "-9223372036854775808");
}

}  // namespace
