// Tests of the agent identity store on real SQLite files: unsigned chain ids keep their bits,
// a failed update leaves the row as it was, and the values kept per identity under a key.
#include "db/repos/channels/agent_identities.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "storage_test_support.hpp"

namespace {

using velmora::db::AgentIdentityRepository;

class AgentIdentitiesTest : public velmora::testing::RepositoryTest<AgentIdentityRepository> {
protected:
    void SetUp() override {
        velmora::testing::RepositoryTest<AgentIdentityRepository>::SetUp();
        ASSERT_TRUE(repo().register_identity({.agent_registry = "reg", .agent_id = "1", .agent_uri = "uri"}));
    }
};

TEST_F(AgentIdentitiesTest, ChainIdsAboveTheSignedRangeRoundTrip) {
    constexpr auto kTop = std::numeric_limits<std::uint64_t>::max();
    auto a = repo().set_agent_wallet("reg", "1", "w", std::nullopt, std::nullopt, kTop, std::nullopt);
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->wallet_proof_chain_id, kTop);
    EXPECT_EQ(value("SELECT wallet_proof_chain_id FROM agent_identities"), "-1");
}

TEST_F(AgentIdentitiesTest, AnUpdateNamingNoCardChangesNothing) {
    auto r = repo().update_identity("reg", "1", {.agent_uri = "new", .agent_card_id = velmora::core::Uuid::new_v4()});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind("Validation error: ", 0), 0u) << r.error().message();
    EXPECT_EQ(value("SELECT agent_uri FROM agent_identities"), "uri");
}

TEST_F(AgentIdentitiesTest, MetadataIsSetReplacedAndDeleted) {
    ASSERT_TRUE(repo().set_metadata("reg", "1", "k", "v1"));
    ASSERT_TRUE(repo().set_metadata("reg", "1", "k", "v2"));
    auto got = repo().get_metadata("reg", "1", "k");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::optional<std::string>("v2"));
    auto missing = repo().get_metadata("reg", "1", "other");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    // A value needs a registered identity.
    EXPECT_FALSE(repo().set_metadata("reg", "9", "k", "v"));
    auto deleted = repo().delete_metadata("reg", "1", "k");
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(*deleted);
    deleted = repo().delete_metadata("reg", "1", "k");
    ASSERT_TRUE(deleted);
    EXPECT_FALSE(*deleted);
}

}  // namespace
