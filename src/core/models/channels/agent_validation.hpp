// The records of agent validations: a request named by its hash, a validator's scored
// responses to it, the status a request's latest response gives and an agent's summary.
// Not their storage (db/repos/channels/agent_validation) nor the Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/time.hpp"
#include "core/uuid.hpp"

namespace velmora::core {

// The highest score a validator may give; the lowest is 0.
inline constexpr std::uint8_t kMaxValidationResponse = 100;

struct NewValidationRequest {
    std::string request_hash;
    std::string agent_registry;
    std::string agent_id;
    std::string validator_address;
    std::string request_uri;
};

// One per request hash; never changed.
struct AgentValidationRequest {
    std::string request_hash;
    std::string agent_registry;
    std::string agent_id;
    std::string validator_address;  // the validator asked
    std::string request_uri;
    Timestamp created_at;

    friend bool operator==(const AgentValidationRequest&, const AgentValidationRequest&) = default;
};

struct ValidationResponseInput {
    std::uint8_t response = 0;  // above 100 is refused
    std::optional<std::string> response_uri;
    std::optional<std::string> response_hash;
    std::optional<std::string> tag;
};

// The request's agent and validator are copied in: a response names no responder of its own.
struct AgentValidationResponse {
    Uuid id;
    std::string request_hash;
    std::string agent_registry;
    std::string agent_id;
    std::string validator_address;
    std::uint8_t response = 0;
    std::optional<std::string> response_uri;
    std::optional<std::string> response_hash;
    std::optional<std::string> tag;
    Timestamp created_at;

    friend bool operator==(const AgentValidationResponse&, const AgentValidationResponse&) = default;
};

// The request's names with its latest response.
struct AgentValidationStatus {
    std::string validator_address;
    std::string agent_registry;
    std::string agent_id;
    std::uint8_t response = 0;
    std::optional<std::string> response_hash;
    std::optional<std::string> tag;
    Timestamp last_update;  // the latest response's created_at
};

// Every selected response counts; the average drops the remainder; both 0 without responses.
struct ValidationSummary {
    std::uint64_t count = 0;
    std::uint8_t average_response = 0;
};

}  // namespace velmora::core
