// The SQLite store of agent identities: registering, reading by pair or wallet, merging
// updates, binding and clearing the wallet, the filtered list and count, and the values kept
// per identity under a key; with the row reader of `agent_identities`. Not the record
// (core/models/channels/agent_identity) nor the Python classes. Nothing here checks an address, proof or
// signature: the registry records claims as given.
//
// Usage:
//   AgentIdentityRepository repo(pool);
//   auto a = repo.register_identity({.agent_registry = "reg", .agent_id = "1", .agent_uri = "ipfs://a"});
//   repo.set_agent_wallet("reg", "1", "0xabc", core::AgentWalletProofType::Eip712, "sig", 8453, std::nullopt);
//
// Every write is one retried immediate transaction that reads its row back before COMMIT, so a
// failed read-back leaves nothing written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/channels/agent_identity.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// A row of "SELECT *" over `agent_identities`.
SqlResult<core::AgentIdentity> map_agent_identity_row(const Statement& row);

class AgentIdentityRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // A registered pair is the conflict error; an agent_card_id naming no card the validation error.
    core::Result<core::AgentIdentity> register_identity(const core::NewAgentIdentity& input) const;
    core::Result<std::optional<core::AgentIdentity>> get_identity(std::string_view agent_registry,
                                                                  std::string_view agent_id) const;
    // Exact text; which of several identities sharing a wallet is not defined.
    core::Result<std::optional<core::AgentIdentity>> get_identity_by_wallet(std::string_view agent_wallet) const;
    // Read, merge, write and read back in one transaction; an unknown pair is NotFound.
    core::Result<core::AgentIdentity> update_identity(std::string_view agent_registry, std::string_view agent_id,
                                                      const core::AgentIdentityUpdate& input) const;
    // Replaces the wallet and all four proof fields: an absent argument stores an absent value.
    core::Result<core::AgentIdentity> set_agent_wallet(std::string_view agent_registry, std::string_view agent_id,
                                                       std::string_view agent_wallet,
                                                       std::optional<core::AgentWalletProofType> proof_type,
                                                       const std::optional<std::string>& proof,
                                                       std::optional<std::uint64_t> proof_chain_id,
                                                       std::optional<core::Timestamp> proof_deadline) const;
    core::Result<core::AgentIdentity> clear_agent_wallet(std::string_view agent_registry,
                                                         std::string_view agent_id) const;
    core::Result<std::vector<core::AgentIdentity>> list_identities(const core::AgentIdentityFilter& filter) const;
    // Limit and offset are ignored.
    core::Result<std::int64_t> count_identities(const core::AgentIdentityFilter& filter) const;

    // A value kept under a key of a registered identity (an unknown pair fails on the reference);
    // setting a key again replaces its value.
    core::Result<void> set_metadata(std::string_view agent_registry, std::string_view agent_id, std::string_view key,
                                    std::string_view value) const;
    core::Result<std::optional<std::string>> get_metadata(std::string_view agent_registry, std::string_view agent_id,
                                                          std::string_view key) const;
    // Whether a value was there to delete.
    core::Result<bool> delete_metadata(std::string_view agent_registry, std::string_view agent_id,
                                       std::string_view key) const;
};

}  // namespace velmora::db
