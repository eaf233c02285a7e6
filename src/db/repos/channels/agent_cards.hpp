// The SQLite store of agent cards: creating, reading by id or wallet, merging updates, deleting,
// the filtered list and count, verifying, suspending and reactivating, and creating or reading
// many at once; with the row reader of `agent_cards` and its list columns. Not the records
// (core/models/channels/agent_card). Reached only through the backend; nothing here publishes an event
// or checks what a card claims.
//
// Usage:
//   AgentCardRepository repo(pool);
//   auto card = repo.create_agent_card({.name = "Shop bot", .wallet_address = "0xw", .public_key = "k"});
//   repo.verify_agent_card(card->id, core::TrustLevel::Verified, "kyb");
//   auto sellers = repo.list_active_agent_cards({.skill = core::AgentCapability::Sell});
//
// Every write is one transaction that reads its card back before COMMIT, so a failed read-back
// leaves nothing written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/channels/agent_card.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// A row of "SELECT *" over `agent_cards`; messages name the table "agent_card". The list columns
// are read first, then the other columns in table order; the first failure fails the row.
SqlResult<core::AgentCard> map_agent_card_row(const Statement& row);

class AgentCardRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // A wallet already on a card is the conflict error.
    core::Result<core::AgentCard> create_agent_card(const core::NewAgentCard& input) const;
    core::Result<std::optional<core::AgentCard>> get_agent_card(const core::Uuid& id) const;
    // Exact text.
    core::Result<std::optional<core::AgentCard>> get_agent_card_by_wallet(std::string_view wallet_address) const;
    // Read, merge, write and read back in one transaction; an unknown id is NotFound.
    core::Result<core::AgentCard> update_agent_card(const core::Uuid& id, const core::AgentCardUpdate& input) const;
    // The identities naming the card lose the reference; an unknown id is NotFound.
    core::Result<void> delete_agent_card(const core::Uuid& id) const;
    // Newest created_at first.
    core::Result<std::vector<core::AgentCard>> list_agent_cards(const core::AgentCardFilter& filter) const;
    // Limit and offset are ignored.
    core::Result<std::int64_t> count_agent_cards(const core::AgentCardFilter& filter) const;
    // Sets the level, verified_at and method; leaves active and the suspension as they are.
    core::Result<core::AgentCard> verify_agent_card(const core::Uuid& id, core::TrustLevel level,
                                                    std::string_view method) const;
    // Inactive, with the time and reason; again records a new time and reason.
    core::Result<core::AgentCard> suspend_agent_card(const core::Uuid& id, std::string_view reason) const;
    // Active, the suspension cleared.
    core::Result<core::AgentCard> reactivate_agent_card(const core::Uuid& id) const;
    // list_agent_cards with active taken as true.
    core::Result<std::vector<core::AgentCard>> list_active_agent_cards(const core::AgentCardFilter& filter) const;
    // Each item on its own; a failed item is reported at its position and the others go on.
    core::Result<core::BatchResult<core::AgentCard>> create_agent_cards_batch(
        const std::vector<core::NewAgentCard>& items) const;
    // All items or none.
    core::Result<std::vector<core::AgentCard>> create_agent_cards_atomic(
        const std::vector<core::NewAgentCard>& items) const;
    // The cards found, in no defined order; unknown ids are left out, a repeated id gives one card.
    core::Result<std::vector<core::AgentCard>> get_agent_cards_by_ids(const std::vector<core::Uuid>& ids) const;
};

}  // namespace velmora::db
