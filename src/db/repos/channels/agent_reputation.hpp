// The SQLite store of agent feedback: giving numbered entries, revoking and reading them, the
// filtered list and the summary, then the responses appended to an entry, the clients of an
// agent and a client's last index; with the row readers of `agent_feedback` and
// `agent_feedback_responses`. Not the records (core/models/channels/agent_feedback) nor the Python
// classes. Agents are named by text and never looked up among the identities.
//
// Usage:
//   AgentReputationRepository repo(pool);
//   auto e = repo.give_feedback({.agent_registry = "reg", .agent_id = "1", .client_address = "0xc",
//                                .value = 15, .value_decimals = 1});
//   auto s = repo.feedback_summary("reg", "1", {"0xc"}, std::nullopt, std::nullopt);
//
// Every write is one retried immediate transaction that reads its row back before COMMIT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/channels/agent_feedback.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// Rows of "SELECT *" over `agent_feedback` and `agent_feedback_responses`.
SqlResult<core::AgentFeedback> map_agent_feedback_row(const Statement& row);
SqlResult<core::AgentFeedbackResponse> map_agent_feedback_response_row(const Statement& row);

class AgentReputationRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // value_decimals above 18, then a value outside the signed 64-bit range, are refused before
    // the store is touched. The index is one more than the client's largest, revoked included.
    core::Result<core::AgentFeedback> give_feedback(const core::NewAgentFeedback& input) const;
    // Revoking again moves revoked_at; an unknown entry is NotFound.
    core::Result<core::AgentFeedback> revoke_feedback(std::string_view agent_registry, std::string_view agent_id,
                                                      std::string_view client_address,
                                                      std::uint64_t feedback_index) const;
    // Revoked or not; none for an unknown entry.
    core::Result<std::optional<core::AgentFeedback>> read_feedback(std::string_view agent_registry,
                                                                   std::string_view agent_id,
                                                                   std::string_view client_address,
                                                                   std::uint64_t feedback_index) const;
    core::Result<std::vector<core::AgentFeedback>> read_all_feedback(const core::AgentFeedbackFilter& filter) const;
    // The entries of the listed clients that are not revoked; an empty list is refused.
    core::Result<core::FeedbackSummary> feedback_summary(std::string_view agent_registry, std::string_view agent_id,
                                                         const std::vector<std::string>& client_addresses,
                                                         const std::optional<std::string>& tag1,
                                                         const std::optional<std::string>& tag2) const;

    // A response to an existing entry (revoked ones too); an unknown entry is NotFound.
    core::Result<core::AgentFeedbackResponse> append_response(std::string_view agent_registry,
                                                              std::string_view agent_id,
                                                              std::string_view client_address,
                                                              std::uint64_t feedback_index,
                                                              const core::NewFeedbackResponse& input) const;
    // An entry's responses, oldest first.
    core::Result<std::vector<core::AgentFeedbackResponse>> list_responses(std::string_view agent_registry,
                                                                          std::string_view agent_id,
                                                                          std::string_view client_address,
                                                                          std::uint64_t feedback_index) const;
    // Every client that gave the agent feedback (revoked entries included), in order of their
    // first entry.
    core::Result<std::vector<std::string>> get_clients(std::string_view agent_registry,
                                                       std::string_view agent_id) const;
    // The client's largest index for the agent, 0 when it gave none.
    core::Result<std::uint64_t> get_last_index(std::string_view agent_registry, std::string_view agent_id,
                                               std::string_view client_address) const;
};

}  // namespace velmora::db
