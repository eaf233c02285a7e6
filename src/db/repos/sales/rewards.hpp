// The SQLite store of the reward catalogue of loyalty programs: creation, reads, the list and
// deletion, with the row reader of `rewards`. Not the records (core/models/sales/loyalty) nor the
// Python classes. Program ids are stored as passed, never looked up; nothing is validated here.
//
// Usage:
//   RewardRepository repo(pool);
//   auto r = repo.create({.program_id = p, .name = "Free shipping", .points_cost = 500,
//                         .reward_type = RewardType::FreeShipping});
//   repo.remove(r->id);
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/sales/loyalty.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// Messages name the entity "reward".
SqlResult<core::RewardType> parse_reward_type_column(std::string_view text);
// One "SELECT *" row, columns read by name.
SqlResult<core::Reward> reward_from_row(const Statement& row);

class RewardRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Active, updated_at equal to created_at; retried on a busy database.
    core::Result<core::Reward> create(const core::CreateReward& input) const;
    core::Result<std::optional<core::Reward>> get(const core::Uuid& id) const;
    // Newest first; 500 rows without a limit, never more than 1000. The type filter matches the
    // stored text exactly.
    core::Result<std::vector<core::Reward>> list(const core::RewardFilter& filter) const;
    // One statement in a retried write transaction; an unknown id succeeds.
    core::Result<void> remove(const core::Uuid& id) const;
};

}  // namespace velmora::db
