// The SQLite store of agent validations: requests by hash, validators' responses, a request's
// status and an agent's summary, with the row readers of both tables. Not the records
// (core/models/channels/agent_validation) nor the Python classes. Agents are named by text and never
// looked up among the identities.
//
// Usage:
//   AgentValidationRepository repo(pool);
//   repo.request_validation({.request_hash = "0xh", .agent_registry = "r", .agent_id = "1", ...});
//   repo.respond_validation("0xh", {.response = 90});
//   auto status = repo.validation_status("0xh");
//
// Each write is one retried immediate transaction that reads its row back before COMMIT.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/channels/agent_validation.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// Rows of "SELECT *" over `agent_validation_requests` and `agent_validation_responses`.
SqlResult<core::AgentValidationRequest> map_agent_validation_request_row(const Statement& row);
SqlResult<core::AgentValidationResponse> map_agent_validation_response_row(const Statement& row);

class AgentValidationRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // A recorded hash is the conflict error.
    core::Result<core::AgentValidationRequest> request_validation(const core::NewValidationRequest& input) const;
    // A score above 100 is refused before the store is touched; an unknown hash is NotFound.
    core::Result<core::AgentValidationResponse> respond_validation(std::string_view request_hash,
                                                                   const core::ValidationResponseInput& input) const;
    // None without the request or without any response to it.
    core::Result<std::optional<core::AgentValidationStatus>> validation_status(std::string_view request_hash) const;
    // An empty or absent validator list selects every validator.
    core::Result<core::ValidationSummary> validation_summary(std::string_view agent_registry, std::string_view agent_id,
                                                             const std::optional<std::vector<std::string>>& validator_addresses,
                                                             const std::optional<std::string>& tag) const;
    // The hashes of an agent's requests, and of a validator's, newest first.
    core::Result<std::vector<std::string>> request_hashes_by_agent(std::string_view agent_registry,
                                                                   std::string_view agent_id) const;
    core::Result<std::vector<std::string>> request_hashes_by_validator(std::string_view validator_address) const;
};

}  // namespace velmora::db
