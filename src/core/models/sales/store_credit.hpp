// The records, inputs and enumerations of store credit (an amount held for one customer,
// adjusted and applied, every change written to its ledger), with the text forms and parsers
// of the three enumerations. Not their storage (db/repos/sales/store_credits) nor their Python
// classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

using primitives::CurrencyCode;
using primitives::Decimal;

// Declaration order is fixed; the text is the stored, filtered and shown form. The parsers take
// one whole text form, ASCII letters without regard to case, nothing trimmed, no alias.
enum class StoreCreditStatus : std::uint8_t {
    Active,
    Depleted,
    Expired,  // never set by this system; refused by adjust and apply
    Voided,   // likewise
};
// "active", "depleted", "expired", "voided".
std::string_view store_credit_status_text(StoreCreditStatus status) noexcept;
std::optional<StoreCreditStatus> parse_store_credit_status(std::string_view text) noexcept;

enum class StoreCreditReason : std::uint8_t {
    Return,
    Loyalty,
    Compensation,
    Promotion,
    Manual,
    GiftCard,
};
// "return", "loyalty", "compensation", "promotion", "manual", "gift_card".
std::string_view store_credit_reason_text(StoreCreditReason reason) noexcept;
std::optional<StoreCreditReason> parse_store_credit_reason(std::string_view text) noexcept;

enum class StoreCreditTransactionType : std::uint8_t {
    Issue,
    Apply,
    Adjust,
    Void,    // readable only
    Expire,  // readable only
};
// "issue", "apply", "adjust", "void", "expire".
std::string_view store_credit_transaction_type_text(StoreCreditTransactionType type) noexcept;
std::optional<StoreCreditTransactionType> parse_store_credit_transaction_type(std::string_view text) noexcept;

inline constexpr std::string_view kStoreCreditStatusName = "velmora_core::models::store_credit::StoreCreditStatus";
inline constexpr std::string_view kStoreCreditReasonName = "velmora_core::models::store_credit::StoreCreditReason";
inline constexpr std::string_view kStoreCreditTransactionTypeName =
    "velmora_core::models::store_credit::StoreCreditTransactionType";

struct StoreCredit {
    Uuid id;
    Uuid customer_id;           // not looked up
    Decimal original_balance;   // never changes
    Decimal current_balance;    // never below zero after an operation of the repository
    CurrencyCode currency = CurrencyCode::literal("USD");
    StoreCreditStatus status = StoreCreditStatus::Active;
    StoreCreditReason reason = StoreCreditReason::Return;
    std::optional<std::string> reference_id;
    std::optional<std::string> note;
    std::optional<Timestamp> expires_at;
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const StoreCredit&, const StoreCredit&) = default;
};

// One ledger entry; the amount is signed: issue positive, apply negated, adjust as passed.
struct StoreCreditTransaction {
    Uuid id;
    Uuid store_credit_id;
    Decimal amount;
    Decimal balance_after;
    StoreCreditTransactionType transaction_type = StoreCreditTransactionType::Issue;
    std::optional<std::string> reference_id;
    Timestamp created_at;

    friend bool operator==(const StoreCreditTransaction&, const StoreCreditTransaction&) = default;
};

struct CreateStoreCredit {
    Uuid customer_id;
    Decimal amount;  // above zero
    CurrencyCode currency = CurrencyCode::literal("USD");
    StoreCreditReason reason = StoreCreditReason::Return;
    std::optional<std::string> reference_id;
    std::optional<std::string> note;
    std::optional<Timestamp> expires_at;
};

struct StoreCreditFilter {
    std::optional<Uuid> customer_id;
    std::optional<StoreCreditStatus> status;
    std::optional<StoreCreditReason> reason;
    // Written into the statement as given: no default, no cap.
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

struct AdjustStoreCredit {
    Decimal amount;                  // signed
    std::optional<std::string> note;  // has no place in storage and is dropped
    std::optional<std::string> reference_id;
};

}  // namespace velmora::core
