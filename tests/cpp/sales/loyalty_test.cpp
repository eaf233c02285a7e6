// Tests of loyalty storage on real SQLite files: the points rule, the tier list's JSON form and
// its tolerant reading, programs (32-bit rates, stored words, a refused non-finite multiplier),
// accounts and the points ledger (balance, lifetime total, overflow), and the reward catalogue.
#include "db/repos/sales/loyalty.hpp"

#include <gtest/gtest.h>

#include "case_names.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "db/repos/sales/rewards.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::AdjustLoyaltyPoints;
using velmora::core::CreateLoyaltyProgram;
using velmora::core::CreateReward;
using velmora::core::LoyaltyAccount;
using velmora::core::LoyaltyProgramStatus;
using velmora::core::LoyaltyTier;
using velmora::core::LoyaltyTransactionType;
using velmora::core::PointsTotals;
using velmora::core::RewardFilter;
using velmora::core::RewardType;
using velmora::core::Uuid;
using velmora::db::LoyaltyRepository;
using velmora::db::RewardRepository;
using velmora::testing::error_text;

// The largest balance or lifetime total that fits, used to reach the overflow edge exactly.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// balance, lifetime, points, expected "balance/lifetime" or the refusal
using PointsCase = std::tuple<std::int64_t, std::int64_t, std::int64_t, const char*>;
// These cases call the points rule directly, without a database.
class PointsRule : public ::testing::TestWithParam<PointsCase> {};

TEST_P(PointsRule, BalanceAndLifetimeFollowTheSignedAmount) {
    const auto& [balance, lifetime, points, expected] = GetParam();
    auto r = velmora::core::apply_points(PointsTotals{balance, lifetime}, points);
    // Totals and refusals share one text form. Since got is a std::string, the comparison with the
    // const char* expectation is by content, not by pointer.
    const std::string got =
        r ? std::to_string(r->balance) + "/" + std::to_string(r->lifetime) : r.error().message();
    EXPECT_EQ(got, expected);
}

// A positive amount raises both totals, a negative one lowers the balance alone: 100/100 with -100
// gives 0/100. With kMax - 5 and 10 the balance of 10 would fit, but the lifetime total would pass
// the maximum by 5. The last case shows that a deduction works even with the lifetime total at its
// maximum.
INSTANTIATE_TEST_SUITE_P(
    Cases, PointsRule,
    ::testing::Values(PointsCase{0, 0, 100, "100/100"}, PointsCase{100, 100, -100, "0/100"},
                      PointsCase{0, 0, 0, "0/0"}, PointsCase{0, 0, -1, "Validation error: Insufficient points balance"},
                      PointsCase{1, 1, kMax, "Validation error: Points adjustment overflows"},
                      PointsCase{0, kMax - 5, 10, "Validation error: Points adjustment overflows"},
                      PointsCase{20, kMax, -10, "10/9223372036854775807"}),
                         velmora::test::PrintedName());

TEST(TierJson, WritesTheMembersInOrderAndReadsThemBack) {
    // The values probe the edges of the writer: quotes that need escaping, UTF-8 bytes that pass
    // through unchanged, and a 64-bit unsigned maximum that a double could not hold exactly.
    const std::vector<LoyaltyTier> tiers{
        {.name = "gold \"1\"", .min_points = 100, .multiplier = 1.0, .perks = {"free shipping", "caf\xc3\xa9"}},
        {.name = "x", .min_points = std::numeric_limits<std::uint64_t>::max(), .multiplier = 0.1, .perks = {}}};
    const std::string text = velmora::db::tiers_to_json(tiers);
    EXPECT_EQ(text,
              "[{\"name\":\"gold \\\"1\\\"\",\"min_points\":100,\"multiplier\":1.0,\"perks\":[\"free shipping\","
              "\"caf\xc3\xa9\"]},{\"name\":\"x\",\"min_points\":18446744073709551615,\"multiplier\":0.1,\"perks\":[]}]");
    EXPECT_EQ(velmora::db::tiers_from_json(text), tiers);
    EXPECT_EQ(velmora::db::tiers_to_json({}), "[]");
    EXPECT_EQ(velmora::db::tiers_from_json(" [ ] "), std::vector<LoyaltyTier>());
    // An unknown member is skipped, and a multiplier written as the integer 2 is read as 2.0.
    const auto extra =
        velmora::db::tiers_from_json(R"([{"name":"a","min_points":1,"multiplier":2,"perks":[],"colour":"red"}])");
    ASSERT_EQ(extra.size(), 1u);
    EXPECT_EQ(extra[0].multiplier, 2.0);
}

class TierJsonFaults : public ::testing::TestWithParam<const char*> {};

// A fault does not raise an error and does not keep the good part: the whole list reads as empty.
TEST_P(TierJsonFaults, ReadAsNoTiers) { EXPECT_TRUE(velmora::db::tiers_from_json(GetParam()).empty()); }

// Apart from empty text, plain words and an object in place of the array, the cases have one fault
// each: a repeated name, missing perks, text after the array, a negative min_points, a null
// multiplier and a perk that is not a string.
INSTANTIATE_TEST_SUITE_P(
    Cases, TierJsonFaults,
    ::testing::Values("", "not json", R"({"name":"a"})",
                      R"([{"name":"a","name":"b","min_points":1,"multiplier":1.0,"perks":[]}])",
                      R"([{"name":"a","min_points":1,"multiplier":1.0}])",
                      R"([{"name":"a","min_points":1,"multiplier":1.0,"perks":[]}] x)",
                      R"([{"name":"a","min_points":-1,"multiplier":1.0,"perks":[]}])",
                      R"([{"name":"a","min_points":1,"multiplier":null,"perks":[]}])",
                      R"([{"name":"a","min_points":1,"multiplier":1.0,"perks":[1]}])"),
                         velmora::test::PrintedName());

class Loyalty : public velmora::testing::RepositoryTest<LoyaltyRepository> {
protected:
    // Customer and program are fresh random ids with no rows behind them, so enrolling does not
    // depend on a stored program.
    LoyaltyAccount enroll() {
        auto a = repo().enroll(Uuid::new_v4(), Uuid::new_v4());
        EXPECT_TRUE(a) << error_text(a);
        return a ? *a : LoyaltyAccount{};
    }
    // After a successful change the account is read again, so the string shows the stored totals
    // and not just what the call returned. A refusal gives its bare message.
    std::string adjust(const LoyaltyAccount& a, std::int64_t points,
                       LoyaltyTransactionType type = LoyaltyTransactionType::Adjust) {
        auto t = repo().adjust_points(AdjustLoyaltyPoints{.account_id = a.id, .points = points, .transaction_type = type});
        if (!t) return t.error().message();
        auto now = repo().get_account(a.id);
        return std::to_string((*now)->points_balance) + "/" + std::to_string((*now)->lifetime_points);
    }
    std::string ledger_count() { return value("SELECT COUNT(*) FROM loyalty_transactions"); }
};

TEST_F(Loyalty, ProgramsKeepTheirTiersAndTheRateBitsAndRefuseNonFiniteMultipliers) {
    // The rate is 3000000000 wrapped to 32 bits (3000000000 - 4294967296 = -1294967296), and it is
    // stored as given. The tier omits its multiplier and perks, so the JSON below shows the
    // defaults 1.0 and an empty list.
    auto p = repo().create_program(CreateLoyaltyProgram{
        .name = "", .points_per_dollar = -1294967296, .tiers = {{.name = "silver", .min_points = 10}}});
    ASSERT_TRUE(p) << error_text(p);
    EXPECT_EQ(p->status, LoyaltyProgramStatus::Active);
    EXPECT_EQ(p->created_at, p->updated_at);
    EXPECT_FALSE(p->description);
    ASSERT_EQ(p->tiers.size(), 1u);
    EXPECT_EQ(value("SELECT points_per_dollar || ' ' || tiers FROM loyalty_programs"),
              "-1294967296 [{\"name\":\"silver\",\"min_points\":10,\"multiplier\":1.0,\"perks\":[]}]");

    // JSON has no form for NaN or infinity, so such a multiplier is refused before a row is
    // written; the count after the loop is still 1.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        auto refused = repo().create_program(CreateLoyaltyProgram{.name = "n", .tiers = {{.name = "t", .multiplier = bad}}});
        EXPECT_EQ(error_text(refused), "Validation error: tier multiplier must be finite");
    }
    EXPECT_EQ(value("SELECT COUNT(*) FROM loyalty_programs"), "1");

    // Status words are read without regard to case, and NULL tiers give an empty list instead of
    // an error.
    exec("UPDATE loyalty_programs SET status = 'PAUSED', tiers = NULL");
    auto read = repo().get_program(p->id);
    ASSERT_TRUE(read) << error_text(read);
    EXPECT_EQ((*read)->status, LoyaltyProgramStatus::Paused);
    EXPECT_TRUE((*read)->tiers.empty());
    // The column has TEXT affinity, so only a blob stays something other than text.
    exec("UPDATE loyalty_programs SET tiers = X'5B5D'");
    EXPECT_FALSE(repo().get_program(p->id));
    // The tiers are made readable again first, so the unknown status is the one thing left to
    // fail.
    exec("UPDATE loyalty_programs SET tiers = '[]', status = 'closed'");
    const std::string bad =
        "Database error: Conversion error from type Text at index: 0, Invalid "
        "velmora_core::models::loyalty::LoyaltyProgramStatus for loyalty_program.status: 'closed' - Matching variant "
        "not found";
    EXPECT_EQ(error_text(repo().get_program(p->id)), bad);
    EXPECT_EQ(error_text(repo().list_programs()), bad);
    // The status is valid again, but 3000000000 is above the signed 32-bit maximum of 2147483647.
    // The read fails instead of wrapping to a negative rate.
    exec("UPDATE loyalty_programs SET status = 'active', points_per_dollar = 3000000000");
    EXPECT_FALSE(repo().list_programs());
}

TEST_F(Loyalty, PointsMoveTheBalanceAndTheLifetimeTotalWithOneEntryEach) {
    const LoyaltyAccount a = enroll();
    EXPECT_EQ(a.tier, "bronze");
    EXPECT_EQ(adjust(a, 100, LoyaltyTransactionType::Earn), "100/100");
    // The sign decides, not the type: an Earn entry of -100 takes points away, and the Redeem
    // entry of 5 further down adds to both totals.
    EXPECT_EQ(adjust(a, -100, LoyaltyTransactionType::Earn), "0/100");
    EXPECT_EQ(adjust(a, -1, LoyaltyTransactionType::Redeem), "Validation error: Insufficient points balance");
    EXPECT_EQ(adjust(a, 5, LoyaltyTransactionType::Redeem), "5/105");
    // A zero adjustment changes no total but is accepted and still writes a ledger entry.
    EXPECT_EQ(adjust(a, 0), "5/105");
    EXPECT_EQ(adjust(a, kMax), "Validation error: Points adjustment overflows");
    // The entries are 100, -100, 5 and 0; the two refused changes left none.
    EXPECT_EQ(ledger_count(), "4");
    EXPECT_EQ(value("SELECT tier FROM loyalty_accounts"), "bronze");

    auto all = repo().get_transactions(a.id, std::nullopt);
    ASSERT_TRUE(all) << error_text(all);
    ASSERT_EQ(all->size(), 4u);
    // A limit of 0 returns nothing, whereas no limit at all returned the four entries above.
    EXPECT_EQ(repo().get_transactions(a.id, 0)->size(), 0u);
    EXPECT_EQ(repo().get_transactions(a.id, 5000)->size(), 4u);
    EXPECT_EQ(error_text(repo().adjust_points({.account_id = Uuid::new_v4(), .points = 1})), "Record not found");
}

TEST_F(Loyalty, ALifetimeTotalPastTheIntegerRangeIsRefusedBeforeAnyWrite) {
    const LoyaltyAccount a = enroll();
    // The lifetime total is set 7 below the maximum, so adding 10 passes it by 3. The balance of 0
    // would take the 10 easily, which leaves the lifetime total as the cause of the refusal.
    exec("UPDATE loyalty_accounts SET points_balance = 0, lifetime_points = 9223372036854775800");
    EXPECT_EQ(adjust(a, 10), "Validation error: Points adjustment overflows");
    EXPECT_EQ(value("SELECT points_balance || '/' || lifetime_points FROM loyalty_accounts"), "0/9223372036854775800");
    EXPECT_EQ(ledger_count(), "0");
    // For an integer -0 is plain 0, so this is a zero adjustment, accepted even this close to the
    // limit.
    EXPECT_EQ(adjust(a, -0), "0/9223372036854775800");
}

TEST_F(Loyalty, StoredValuesOfOtherWritersReadAsTheRulesSay) {
    const LoyaltyAccount a = enroll();
    ASSERT_EQ(adjust(a, 3, LoyaltyTransactionType::Bonus), "3/3");
    // Text in the lifetime column is tolerated and read as 0. The balance is stricter: the 1.5
    // stored at the end of this test makes the read fail.
    exec("UPDATE loyalty_accounts SET lifetime_points = 'lots'");
    EXPECT_EQ((*repo().get_account(a.id))->lifetime_points, 0);
    exec("UPDATE loyalty_transactions SET type = 'EARN'");
    EXPECT_EQ((*repo().get_transactions(a.id, std::nullopt))[0].transaction_type, LoyaltyTransactionType::Earn);
    exec("UPDATE loyalty_transactions SET type = 'earned'");
    EXPECT_EQ(error_text(repo().get_transactions(a.id, std::nullopt)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::loyalty::LoyaltyTransactionType for loyalty_transaction.type: 'earned' - Matching "
              "variant not found");
    exec("UPDATE loyalty_accounts SET points_balance = 1.5");
    EXPECT_FALSE(repo().get_account(a.id));
}

TEST_F(Loyalty, AccountsListByExactTierAndPageByTheSharedRule) {
    const Uuid customer = Uuid::new_v4();
    const Uuid program = Uuid::new_v4();
    // Enrolling the same customer in the same program twice is not refused and gives two accounts
    // with different ids.
    auto first = repo().enroll(customer, program);
    auto second = repo().enroll(customer, program);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id, second->id);
    EXPECT_TRUE(*repo().get_account_by_customer(customer, program));
    // The two ids are swapped here, so a lookup that mixed up its columns would be caught.
    EXPECT_FALSE(*repo().get_account_by_customer(program, customer));
    // The tier filter compares exact text, so the capital letter finds nothing although both
    // accounts are bronze.
    EXPECT_EQ(repo().list_accounts({.tier = "Bronze"})->size(), 0u);
    EXPECT_EQ(repo().list_accounts({.customer_id = customer, .tier = "bronze"})->size(), 2u);
    EXPECT_EQ(repo().list_accounts({.limit = 0})->size(), 0u);
    EXPECT_EQ(repo().list_accounts({.offset = 1})->size(), 1u);
}

class Rewards : public velmora::testing::RepositoryTest<RewardRepository> {};

TEST_F(Rewards, TheCatalogueStoresWhatItIsGivenAndReadsStoredWords) {
    const Uuid program = Uuid::new_v4();
    // An empty name is accepted, and is_active is left out to show that a reward starts active.
    // The value keeps its scale, 10.50.
    auto r = repo().create(CreateReward{.program_id = program,
                                        .name = "",
                                        .points_cost = 250,
                                        .reward_type = RewardType::FreeProduct,
                                        .value = *velmora::primitives::Decimal::parse("10.50")});
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_TRUE(r->is_active);
    EXPECT_EQ(r->created_at, r->updated_at);
    EXPECT_EQ(r->value->to_string(), "10.50");
    EXPECT_EQ(repo().list({.reward_type = RewardType::FreeProduct})->size(), 1u);
    EXPECT_EQ(repo().list({.is_active = false})->size(), 0u);

    // The mixed-case type still reads as FreeProduct, and an empty value text reads as no value.
    exec("UPDATE rewards SET reward_type = 'Free_Product', value = ''");
    auto read = repo().get(r->id);
    ASSERT_TRUE(read) << error_text(read);
    EXPECT_EQ((*read)->reward_type, RewardType::FreeProduct);
    EXPECT_FALSE((*read)->value);
    EXPECT_EQ(repo().list({.reward_type = RewardType::FreeProduct})->size(), 0u);  // the filter matches exact text

    exec("UPDATE rewards SET reward_type = 'coupon'");
    EXPECT_EQ(error_text(repo().list({.program_id = program})),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::loyalty::RewardType for reward.reward_type: 'coupon' - Matching variant not found");
    // The columns left out here take the defaults of the table, and the list below must be able to
    // read them. The row is added after the update to 'coupon', which has no WHERE clause and
    // would have changed it too.
    exec("INSERT INTO rewards (id, program_id, name) VALUES ('" + Uuid::new_v4().to_string() + "', '" +
         program.to_string() + "', 'defaults')");
    // The reward with the unreadable type has to go first, because one such row makes the whole
    // list fail.
    exec("DELETE FROM rewards WHERE name = ''");
    auto defaults = repo().list({});
    ASSERT_TRUE(defaults) << error_text(defaults);
    ASSERT_EQ(defaults->size(), 1u);
    EXPECT_TRUE(repo().remove((*defaults)[0].id));
    // Removing a reward that is already gone succeeds too, so a caller may repeat the call.
    EXPECT_TRUE(repo().remove((*defaults)[0].id));
    EXPECT_EQ(value("SELECT COUNT(*) FROM rewards"), "0");
}

}  // namespace
