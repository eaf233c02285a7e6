// The text forms of the store-credit enumerations.
#include "core/models/sales/store_credit.hpp"

#include <array>

#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {

// Converts the status, reason and transaction type of store credit to and from text. Each
// enumeration has one table that serves both its text function and its parser, so the two
// directions cannot drift apart. The entries stand in the declaration order of their enumeration
// and must be kept in step with it.
constexpr std::array<std::string_view, 4> kStatusTexts{"active", "depleted", "expired", "voided"};
constexpr std::array<std::string_view, 6> kReasonTexts{"return",    "loyalty", "compensation",
                                                       "promotion", "manual",  "gift_card"};
// "void" and "expire" name ledger entries, while the status table has "voided" and "expired";
// neither parser accepts the other's word.
constexpr std::array<std::string_view, 5> kTransactionTypeTexts{"issue", "apply", "adjust", "void", "expire"};

}  // namespace

std::string_view store_credit_status_text(StoreCreditStatus status) noexcept {
    return enum_text(kStatusTexts, status);
}

std::optional<StoreCreditStatus> parse_store_credit_status(std::string_view text) noexcept {
    return parse_enum_text<StoreCreditStatus>(kStatusTexts, text);
}

std::string_view store_credit_reason_text(StoreCreditReason reason) noexcept {
    return enum_text(kReasonTexts, reason);
}

std::optional<StoreCreditReason> parse_store_credit_reason(std::string_view text) noexcept {
    return parse_enum_text<StoreCreditReason>(kReasonTexts, text);
}

std::string_view store_credit_transaction_type_text(StoreCreditTransactionType type) noexcept {
    return enum_text(kTransactionTypeTexts, type);
}

std::optional<StoreCreditTransactionType> parse_store_credit_transaction_type(std::string_view text) noexcept {
    return parse_enum_text<StoreCreditTransactionType>(kTransactionTypeTexts, text);
}

}  // namespace velmora::core
