// The records of agent feedback: numbered entries that clients give about an agent, their
// filter, the responses appended to an entry, and the summary that rescales the values to one
// precision before adding them. Not their storage (db/repos/channels/agent_reputation) nor the Python
// classes. Nothing here checks an address: the registry records what clients claim.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/int128.hpp"

namespace velmora::core {

using primitives::Int128;

// The most decimal places a feedback value may carry.
inline constexpr std::uint8_t kMaxFeedbackValueDecimals = 18;

struct NewAgentFeedback {
    std::string agent_registry;
    std::string agent_id;
    std::string client_address;
    Int128 value = 0;                // must fit 64 bits: the column is a signed 64-bit INTEGER
    std::uint8_t value_decimals = 0;  // 0 to 18
    std::optional<std::string> tag1;
    std::optional<std::string> tag2;
    std::optional<std::string> endpoint;
    std::optional<std::string> feedback_uri;
    std::optional<std::string> feedback_hash;
};

// One entry, numbered from 1 per (agent_registry, agent_id, client_address); never deleted, and
// a revoked entry keeps its index, so an index is never given twice.
struct AgentFeedback {
    Uuid id;
    std::string agent_registry;
    std::string agent_id;
    std::string client_address;
    std::uint64_t feedback_index = 0;
    Int128 value = 0;
    std::uint8_t value_decimals = 0;
    std::optional<std::string> tag1;
    std::optional<std::string> tag2;
    std::optional<std::string> endpoint;
    std::optional<std::string> feedback_uri;
    std::optional<std::string> feedback_hash;
    bool is_revoked = false;
    Timestamp created_at;
    std::optional<Timestamp> revoked_at;  // the latest revocation

    friend bool operator==(const AgentFeedback&, const AgentFeedback&) = default;
};

// Every present field must hold; an empty client list selects every client. Newest first.
struct AgentFeedbackFilter {
    std::optional<std::string> agent_registry;
    std::optional<std::string> agent_id;
    std::optional<std::vector<std::string>> client_addresses;
    std::optional<std::string> tag1;
    std::optional<std::string> tag2;
    std::optional<bool> include_revoked;  // revoked entries are left out unless true
    std::optional<std::uint32_t> limit;   // 100 when absent, at most 1000
    std::optional<std::uint32_t> offset;  // 0 when absent
};

// The sum of the selected values at the largest precision among them (15 at 1 decimal and 250
// at 2 give 400 at 2); not divided by the count. All zero without entries.
struct FeedbackSummary {
    std::uint64_t count = 0;
    Int128 summary_value = 0;
    std::uint8_t summary_value_decimals = 0;

    friend bool operator==(const FeedbackSummary&, const FeedbackSummary&) = default;
};

// One value of the summary with its precision.
struct ScaledFeedbackValue {
    Int128 value = 0;
    std::uint8_t value_decimals = 0;
};

// The summary of `values`. Each is brought to the largest precision and the results are added,
// both with overflow detection: ValidationError "decimal scaling overflow" or "feedback summary
// overflow".
Result<FeedbackSummary> summarize_feedback(std::span<const ScaledFeedbackValue> values);

// What a party (often the agent) appends to an entry; only recorded.
struct NewFeedbackResponse {
    std::string responder_address;
    std::optional<std::string> response_uri;
    std::optional<std::string> response_hash;
};

struct AgentFeedbackResponse {
    Uuid id;
    std::string agent_registry;
    std::string agent_id;
    std::string client_address;
    std::uint64_t feedback_index = 0;
    std::string responder_address;
    std::optional<std::string> response_uri;
    std::optional<std::string> response_hash;
    Timestamp created_at;

    friend bool operator==(const AgentFeedbackResponse&, const AgentFeedbackResponse&) = default;
};

}  // namespace velmora::core
