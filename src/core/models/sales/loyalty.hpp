// The records, inputs and enumerations of loyalty: programs with their tiers, members'
// accounts with the points ledger, and the reward catalogue; the text forms and parsers of the
// four enumerations and the points rule of an adjustment. Not their storage
// (db/repos/sales/loyalty, db/repos/sales/rewards) nor their Python classes. Nothing here computes points
// from purchases or assigns tiers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

using primitives::Decimal;

// Declaration order is fixed; the text is the stored, filtered and shown form. The parsers take
// one whole text form, ASCII letters without regard to case, nothing trimmed, no alias.
enum class LoyaltyProgramStatus : std::uint8_t {
    Active,
    Paused,    // only ever read
    Archived,  // only ever read
};
// "active", "paused", "archived".
std::string_view loyalty_program_status_text(LoyaltyProgramStatus status) noexcept;
std::optional<LoyaltyProgramStatus> parse_loyalty_program_status(std::string_view text) noexcept;

// Labels a ledger entry only: the sign of the points is the caller's.
enum class LoyaltyTransactionType : std::uint8_t { Earn, Redeem, Adjust, Expire, Bonus, Refund };
// "earn", "redeem", "adjust", "expire", "bonus", "refund".
std::string_view loyalty_transaction_type_text(LoyaltyTransactionType type) noexcept;
std::optional<LoyaltyTransactionType> parse_loyalty_transaction_type(std::string_view text) noexcept;

enum class RewardType : std::uint8_t { Discount, FreeShipping, FreeProduct, StoreCredit, ExclusiveAccess };
// "discount", "free_shipping", "free_product", "store_credit", "exclusive_access".
std::string_view reward_type_text(RewardType type) noexcept;
std::optional<RewardType> parse_reward_type(std::string_view text) noexcept;

inline constexpr std::string_view kLoyaltyProgramStatusName = "velmora_core::models::loyalty::LoyaltyProgramStatus";
inline constexpr std::string_view kLoyaltyTransactionTypeName =
    "velmora_core::models::loyalty::LoyaltyTransactionType";
inline constexpr std::string_view kRewardTypeName = "velmora_core::models::loyalty::RewardType";

// One tier of a program. No rule relates the tiers to each other: order and duplicates are
// kept as given.
struct LoyaltyTier {
    std::string name;
    std::uint64_t min_points = 0;
    double multiplier = 1.0;
    std::vector<std::string> perks;

    friend bool operator==(const LoyaltyTier&, const LoyaltyTier&) = default;
};

struct LoyaltyProgram {
    Uuid id;
    std::string name;
    std::optional<std::string> description;
    std::int32_t points_per_dollar = 1;  // stored and returned only
    std::vector<LoyaltyTier> tiers;
    LoyaltyProgramStatus status = LoyaltyProgramStatus::Active;
    Timestamp created_at;
    Timestamp updated_at;  // equal to created_at: nothing changes a program

    friend bool operator==(const LoyaltyProgram&, const LoyaltyProgram&) = default;
};

struct CreateLoyaltyProgram {
    std::string name;
    std::optional<std::string> description;
    std::int32_t points_per_dollar = 1;
    std::vector<LoyaltyTier> tiers;  // a multiplier must be finite
};

// A customer's membership in one program. Neither id is looked up, and a customer may hold
// several accounts in one program.
struct LoyaltyAccount {
    Uuid id;
    Uuid customer_id;
    Uuid program_id;
    std::int64_t points_balance = 0;   // never made negative
    std::int64_t lifetime_points = 0;  // the sum of the positive adjustments
    std::string tier;                  // "bronze" at enrolment, never recomputed
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const LoyaltyAccount&, const LoyaltyAccount&) = default;
};

struct LoyaltyTransaction {
    Uuid id;
    Uuid account_id;
    std::int64_t points = 0;  // signed as passed
    LoyaltyTransactionType transaction_type = LoyaltyTransactionType::Earn;
    std::optional<std::string> reference_id;
    std::optional<std::string> description;  // stored in column notes
    Timestamp created_at;

    friend bool operator==(const LoyaltyTransaction&, const LoyaltyTransaction&) = default;
};

struct LoyaltyAccountFilter {
    std::optional<Uuid> customer_id;
    std::optional<Uuid> program_id;
    std::optional<std::string> tier;  // compared exactly
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

struct AdjustLoyaltyPoints {
    Uuid account_id;
    std::int64_t points = 0;
    LoyaltyTransactionType transaction_type = LoyaltyTransactionType::Adjust;
    std::optional<std::string> reference_id;
    std::optional<std::string> description;
};

// The balance and lifetime total after adding `points`: ValidationError "Points adjustment
// overflows" when either sum leaves the signed 64-bit range (the lifetime total grows by
// positive amounts only), "Insufficient points balance" when the balance would go below zero.
struct PointsTotals {
    std::int64_t balance = 0;
    std::int64_t lifetime = 0;
    friend bool operator==(const PointsTotals&, const PointsTotals&) = default;
};
Result<PointsTotals> apply_points(PointsTotals current, std::int64_t points);

struct Reward {
    Uuid id;
    Uuid program_id;  // not looked up
    std::string name;
    std::optional<std::string> description;
    std::int64_t points_cost = 0;
    RewardType reward_type = RewardType::Discount;
    std::optional<Decimal> value;  // stored and returned exactly, never computed with
    bool is_active = true;
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const Reward&, const Reward&) = default;
};

struct CreateReward {
    Uuid program_id;
    std::string name;
    std::optional<std::string> description;
    std::int64_t points_cost = 0;
    RewardType reward_type = RewardType::Discount;
    std::optional<Decimal> value;
};

struct RewardFilter {
    std::optional<Uuid> program_id;
    std::optional<RewardType> reward_type;
    std::optional<bool> is_active;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

}  // namespace velmora::core
