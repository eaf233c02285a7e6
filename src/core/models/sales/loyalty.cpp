// The text forms of the loyalty enumerations and the points rule.
#include "core/models/sales/loyalty.hpp"

#include <array>

#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {

// These three tables follow the declaration order of their enumerations, and position alone ties a
// text to its value: "archived" at index 2 is LoyaltyProgramStatus::Archived. Reordering one side
// without the other would make stored rows read back as something else.
constexpr std::array<std::string_view, 3> kProgramStatusTexts{"active", "paused", "archived"};
constexpr std::array<std::string_view, 6> kTransactionTypeTexts{"earn",   "redeem", "adjust",
                                                                "expire", "bonus",  "refund"};
constexpr std::array<std::string_view, 5> kRewardTypeTexts{"discount", "free_shipping", "free_product",
                                                           "store_credit", "exclusive_access"};

}  // namespace

std::string_view loyalty_program_status_text(LoyaltyProgramStatus status) noexcept {
    return enum_text(kProgramStatusTexts, status);
}

std::optional<LoyaltyProgramStatus> parse_loyalty_program_status(std::string_view text) noexcept {
    return parse_enum_text<LoyaltyProgramStatus>(kProgramStatusTexts, text);
}

std::string_view loyalty_transaction_type_text(LoyaltyTransactionType type) noexcept {
    return enum_text(kTransactionTypeTexts, type);
}

std::optional<LoyaltyTransactionType> parse_loyalty_transaction_type(std::string_view text) noexcept {
    return parse_enum_text<LoyaltyTransactionType>(kTransactionTypeTexts, text);
}

std::string_view reward_type_text(RewardType type) noexcept { return enum_text(kRewardTypeTexts, type); }

std::optional<RewardType> parse_reward_type(std::string_view text) noexcept {
    return parse_enum_text<RewardType>(kRewardTypeTexts, text);
}

// Works on a copy and hands it back only after both totals pass, so the caller gets a complete
// pair or an error, never half an adjustment. From balance 100 and lifetime 500, +30 gives 130 and
// 530, -30 gives 70 and 500, and -150 is refused.
Result<PointsTotals> apply_points(PointsTotals current, std::int64_t points) {
    PointsTotals next = current;
    // The builtin reports overflow where a plain signed addition would be undefined behaviour. On
    // overflow it still stores the wrapped sum in next.balance, so the return has to come before
    // that value is read.
    if (__builtin_add_overflow(current.balance, points, &next.balance)) {
        return std::unexpected(CommerceError::validation("Points adjustment overflows"));
    }
    // A balance of exactly zero passes. The test looks at the result and not at the sign of the
    // points, so a credit that leaves an already negative balance below zero is refused too.
    if (next.balance < 0) return std::unexpected(CommerceError::validation("Insufficient points balance"));
    // A lifetime total past the 64-bit range would be stored by SQLite as a REAL that reads back
    // as 0: refused like the balance overflow, before anything is written.
    if (points > 0 && __builtin_add_overflow(current.lifetime, points, &next.lifetime)) {
        return std::unexpected(CommerceError::validation("Points adjustment overflows"));
    }
    return next;
}

}  // namespace velmora::core
