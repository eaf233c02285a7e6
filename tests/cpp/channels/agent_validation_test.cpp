// Tests of the agent validation store on real SQLite files: refused scores and unknown requests
// store nothing, a response copies the request's agent and validator, the status follows the
// latest response and the summary counts every response with a dropped remainder.
#include "db/repos/channels/agent_validation.hpp"

#include <gtest/gtest.h>

#include <string>

#include "storage_test_support.hpp"

namespace {

using ErrorKind = velmora::core::CommerceError::Kind;
using velmora::db::AgentValidationRepository;

// Wraps the two repository calls that nearly every test here needs. Requests made through it
// belong to agent "1" in registry "reg", so tests vary only the hash and the validator.
class AgentValidationTest : public velmora::testing::RepositoryTest<AgentValidationRepository> {
protected:
    void request(const std::string& hash, const std::string& validator = "0xval") {
        ASSERT_TRUE(repo().request_validation({.request_hash = hash,
                                               .agent_registry = "reg",
                                               .agent_id = "1",
                                               .validator_address = validator,
                                               .request_uri = "ipfs://req"}));
    }
    // Leaving out the tag passes nullopt, which is different from an empty tag; the summary test
    // relies on this to get a response that no tag filter matches.
    void respond(const std::string& hash, std::uint8_t score, std::optional<std::string> tag = std::nullopt) {
        ASSERT_TRUE(repo().respond_validation(hash, {.response = score, .tag = std::move(tag)}));
    }
};

TEST_F(AgentValidationTest, ASecondRequestWithTheSameHashIsAConflict) {
    request("0xh");
    // Every other field differs from the first request, so only the shared hash can cause the
    // conflict. The stored registry must still be "reg": the second request does not overwrite the
    // first.
    auto again = repo().request_validation(
        {.request_hash = "0xh", .agent_registry = "other", .agent_id = "2", .validator_address = "v", .request_uri = "u"});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), ErrorKind::Conflict);
    EXPECT_EQ(value("SELECT agent_registry FROM agent_validation_requests"), "reg");
}

TEST_F(AgentValidationTest, RefusedResponsesStoreNothing) {
    // The range is checked before the request is looked up.
    auto over = repo().respond_validation("0xnever", {.response = 101});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "Validation error: validation response must be between 0 and 100");
    // 100 is the inclusive upper end, so this call passes the range check and fails only at the
    // lookup.
    auto unknown = repo().respond_validation("0xnever", {.response = 100});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "Record not found");
    EXPECT_EQ(value("SELECT COUNT(*) FROM agent_validation_responses"), "0");
}

TEST_F(AgentValidationTest, AResponseCopiesTheRequestNames) {
    request("0xh", "0xValidator");
    // The caller gives just the hash; the validator and agent names in the result have to come
    // from the stored request. The empty tag must come back as an empty string, not as no tag.
    auto r = repo().respond_validation("0xh", {.response = 100, .response_uri = "u", .response_hash = "rh", .tag = ""});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->validator_address, "0xValidator");
    EXPECT_EQ(r->agent_registry, "reg");
    EXPECT_EQ(r->agent_id, "1");
    EXPECT_EQ(r->response, 100);
    EXPECT_EQ(r->tag, std::optional<std::string>(""));
    EXPECT_EQ(r->response_hash, std::optional<std::string>("rh"));
}

TEST_F(AgentValidationTest, StatusIsTheLatestResponse) {
    // The result has two layers: the outer one tells whether the query worked, the inner one
    // whether there is a response. An unknown hash and a request still waiting for its answer both
    // give success with nothing inside, so callers cannot tell them apart here.
    auto none = repo().validation_status("0xh");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    request("0xh");
    none = repo().validation_status("0xh");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    respond("0xh", 40, "first");
    respond("0xh", 80, "second");
    auto status = repo().validation_status("0xh");
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->response, 80);
    EXPECT_EQ((*status)->tag, std::optional<std::string>("second"));
    EXPECT_EQ((*status)->validator_address, "0xval");
}

TEST_F(AgentValidationTest, SummaryCountsEveryResponseAndDropsTheRemainder) {
    // With no responses the average is reported as 0 instead of dividing by a zero count.
    auto empty = repo().validation_summary("reg", "1", std::nullopt, std::nullopt);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->count, 0u);
    EXPECT_EQ(empty->average_response, 0);

    request("0xa", "v1");
    request("0xb", "v2");
    respond("0xa", 90, "t");
    respond("0xa", 95);
    respond("0xb", 100, "t");
    // An empty validator list filters nothing, just like nullopt; it does not mean "no validator".
    // The average is (90 + 95 + 100) / 3 = 95.
    auto all = repo().validation_summary("reg", "1", std::vector<std::string>{}, std::nullopt);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->count, 3u);
    EXPECT_EQ(all->average_response, 95);

    // Both answers to the same request count, not only the latest one: 90 + 95 = 185, and the
    // exact 92.5 is cut to 92.
    auto v1 = repo().validation_summary("reg", "1", std::vector<std::string>{"v1"}, std::nullopt);
    ASSERT_TRUE(v1);
    EXPECT_EQ(v1->count, 2u);
    EXPECT_EQ(v1->average_response, 92);  // 185 / 2

    // The untagged 95 is left out, giving (90 + 100) / 2 = 95. That equals the unfiltered average,
    // so it is the count of 2 that shows the filter worked.
    auto tagged = repo().validation_summary("reg", "1", std::nullopt, std::string("t"));
    ASSERT_TRUE(tagged);
    EXPECT_EQ(tagged->count, 2u);
    EXPECT_EQ(tagged->average_response, 95);
}

TEST_F(AgentValidationTest, RequestHashesByAgentAndByValidator) {
    request("0xa", "v1");
    request("0xb", "v2");
    auto by_agent = repo().request_hashes_by_agent("reg", "1");
    ASSERT_TRUE(by_agent);
    // Only the size is compared, so this test does not fix the order of the hashes.
    EXPECT_EQ(by_agent->size(), 2u);
    auto by_validator = repo().request_hashes_by_validator("v2");
    ASSERT_TRUE(by_validator);
    EXPECT_EQ(*by_validator, std::vector<std::string>{"0xb"});
    auto other = repo().request_hashes_by_agent("reg", "2");
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->empty());
}

}  // namespace
