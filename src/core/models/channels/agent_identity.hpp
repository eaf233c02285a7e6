// The records of agent identities: the wallet proof kind with its text forms, the identity
// with its inputs of registering, updating and listing, and the unsigned 64-bit chain ids as
// their stored bit pattern. Not their storage (db/repos/channels/agent_identities) nor the Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"
#include "core/uuid.hpp"

namespace velmora::core {

// The kind of proof binding a wallet to an agent. Only recorded, never checked.
enum class AgentWalletProofType : std::uint8_t { Eip712, Erc1271 };

// "eip_712" or "erc_1271": what is stored and shown.
std::string_view agent_wallet_proof_type_text(AgentWalletProofType type) noexcept;
// The two written forms or "eip712", "erc1271", byte for byte: no case folding, nothing trimmed.
std::optional<AgentWalletProofType> parse_agent_wallet_proof_type(std::string_view text) noexcept;

// The stored INTEGER of an unsigned 64-bit value: values above 2^63 - 1 keep their bits as a
// negative number, so the whole unsigned range round-trips.
constexpr std::int64_t u64_to_stored(std::uint64_t v) noexcept { return static_cast<std::int64_t>(v); }
constexpr std::uint64_t u64_from_stored(std::int64_t v) noexcept { return static_cast<std::uint64_t>(v); }

struct AgentIdentity {
    Uuid id;
    std::string agent_registry;
    std::string agent_id;
    std::string agent_uri;
    std::optional<std::string> agent_wallet;
    std::optional<std::string> owner_address;
    std::optional<Uuid> agent_card_id;
    std::optional<std::string> registration;  // a JSON document, kept as given
    std::optional<std::string> registration_hash;
    std::optional<AgentWalletProofType> wallet_proof_type;
    std::optional<std::string> wallet_proof;
    std::optional<std::uint64_t> wallet_proof_chain_id;
    std::optional<Timestamp> wallet_proof_deadline;
    bool active = true;
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const AgentIdentity&, const AgentIdentity&) = default;
};

struct NewAgentIdentity {
    std::string agent_registry;
    std::string agent_id;
    std::string agent_uri;
    std::optional<std::string> agent_wallet;
    std::optional<std::string> owner_address;
    std::optional<Uuid> agent_card_id;  // must name an agent card
    std::optional<std::string> registration;
    std::optional<std::string> registration_hash;
    std::optional<AgentWalletProofType> wallet_proof_type;
    std::optional<std::string> wallet_proof;
    std::optional<std::uint64_t> wallet_proof_chain_id;
    std::optional<Timestamp> wallet_proof_deadline;
    std::optional<bool> active;  // true when absent
};

// A present field replaces the stored value (the empty text included); an absent one keeps it.
struct AgentIdentityUpdate {
    std::optional<std::string> agent_uri;
    std::optional<std::string> agent_wallet;
    std::optional<std::string> owner_address;
    std::optional<Uuid> agent_card_id;
    std::optional<std::string> registration;
    std::optional<std::string> registration_hash;
    std::optional<AgentWalletProofType> wallet_proof_type;
    std::optional<std::string> wallet_proof;
    std::optional<std::uint64_t> wallet_proof_chain_id;
    std::optional<Timestamp> wallet_proof_deadline;
    std::optional<bool> active;
};

// Equality on each present field, all joined; newest created_at first.
struct AgentIdentityFilter {
    std::optional<std::string> agent_registry;
    std::optional<std::string> agent_id;
    std::optional<std::string> agent_wallet;
    std::optional<std::string> owner_address;
    std::optional<Uuid> agent_card_id;
    std::optional<bool> active;
    std::optional<std::uint32_t> limit;   // 100 when absent, at most 1000
    std::optional<std::uint32_t> offset;  // 0 when absent
};

// The type name a stored proof type the parser refuses is reported under.
inline constexpr std::string_view kAgentWalletProofTypeTypeName =
    "velmora_core::models::erc8004::AgentWalletProofType";

}  // namespace velmora::core
