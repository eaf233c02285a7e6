// The SQLite store of the reward catalogue, with the SQL of each operation beside it.
#include "db/repos/sales/rewards.hpp"

#include <utility>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::Result;
using core::Reward;
using core::Timestamp;
using core::Uuid;

namespace {

// Entity word for the id, decimal and datetime readers below and for parse_reward_type_column, so
// their messages agree.
constexpr std::string_view kEntity = "reward";

// Positions are looked up by name because the queries use SELECT *, so the reader does not rest on
// the column order of the table.
struct RewardColumns {
    int id, program_id, name, description, points_cost, reward_type, value, is_active, created_at, updated_at;

    explicit RewardColumns(const ColumnLookup& c)
        : id(c.find("id")), program_id(c.find("program_id")), name(c.find("name")),
          description(c.find("description")), points_cost(c.find("points_cost")),
          reward_type(c.find("reward_type")), value(c.find("value")), is_active(c.find("is_active")),
          created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// The first column that does not read ends the row with its error, so the order of these steps
// decides which fault is reported.
SqlResult<Reward> read_reward(const Statement& row, const RewardColumns& c) {
    Reward r;
    VELMORA_TRY(r.id, uuid_at(row, c.id, kEntity, "id"));
    VELMORA_TRY(r.program_id, uuid_at(row, c.program_id, kEntity, "program_id"));
    VELMORA_TRY(r.name, text_at(row, c.name, "name"));
    VELMORA_TRY(r.description, optional_text_at(row, c.description, "description"));
    VELMORA_TRY(r.points_cost, int64_at(row, c.points_cost, "points_cost"));
    VELMORA_TRY(r.reward_type, parse_text_at(row, c.reward_type, "reward_type", parse_reward_type_column));
    VELMORA_TRY(r.value, optional_decimal_at(row, c.value, kEntity, "value"));
    // Stored as an integer; any value but 0 counts as active.
    VELMORA_TRY(std::int32_t active, int32_at(row, c.is_active, "is_active"));
    r.is_active = active != 0;
    VELMORA_TRY(r.created_at, datetime_at(row, c.created_at, kEntity, "created_at"));
    VELMORA_TRY(r.updated_at, datetime_at(row, c.updated_at, kEntity, "updated_at"));
    return r;
}

constexpr std::string_view kSelectReward = R"(SELECT * FROM rewards WHERE id = ?)";

}  // namespace

SqlResult<core::RewardType> parse_reward_type_column(std::string_view text) {
    return require_variant(core::parse_reward_type(text), core::kRewardTypeName, kEntity, "reward_type", text);
}

// Looks the columns up anew for this one row.
SqlResult<Reward> reward_from_row(const Statement& row) { return read_reward(row, RewardColumns(ColumnLookup(row))); }

Result<Reward> RewardRepository::create(const core::CreateReward& input) const {
    // Id and time are taken outside the body, so a retried transaction stores the same reward each
    // time.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Reward> {
        // is_active is the literal 1, so nine values are bound for ten columns; `now` is bound
        // twice to make both times equal.
        VELMORA_CHECK(run_with(c, R"(
            INSERT INTO rewards (id, program_id, name, description, points_cost, reward_type, value, is_active,
                                 created_at, updated_at)
            VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, ?))",
                               id, input.program_id, input.name, input.description, input.points_cost,
                               core::reward_type_text(input.reward_type), input.value, now, now));
        // Reads the row back in the same transaction, so the caller gets the values as stored.
        return require_row(read_first<RewardColumns>(c, kSelectReward, read_reward, id));
    });
}

Result<std::optional<Reward>> RewardRepository::get(const Uuid& id) const {
    return plain_read(pool_,
                      [&](Connection& c) { return read_first<RewardColumns>(c, kSelectReward, read_reward, id); });
}

Result<std::vector<Reward>> RewardRepository::list(const core::RewardFilter& filter) const {
    // WHERE 1=1 lets each filter start with AND. Parameters must be added in the order of their
    // markers: program and active without type gives "program_id = ? AND is_active = ?" with two
    // values.
    std::string sql = "SELECT * FROM rewards WHERE 1=1";
    SqlParams params;
    if (filter.program_id) {
        sql += " AND program_id = ?";
        params.emplace_back(filter.program_id->to_string());
    }
    if (filter.reward_type) {
        sql += " AND reward_type = ?";
        params.emplace_back(std::string(core::reward_type_text(*filter.reward_type)));
    }
    // Tests for presence first, so a filter of false selects inactive rewards and an absent one
    // selects both kinds.
    if (filter.is_active) {
        sql += " AND is_active = ?";
        params.emplace_back(static_cast<std::int64_t>(*filter.is_active ? 1 : 0));
    }
    sql += " ORDER BY created_at DESC";
    // Must come after ORDER BY, since SQL puts the page limits last.
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) { return read_all_bound<RewardColumns>(c, sql, params, read_reward); });
}

Result<void> RewardRepository::remove(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // The number of deleted rows is not looked at, so an unknown id is no error.
        VELMORA_CHECK(run_with(c, R"(DELETE FROM rewards WHERE id = ?)", id));
        return {};
    });
}

}  // namespace velmora::db
