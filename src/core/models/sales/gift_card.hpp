// The records, inputs and enumerations of gift cards (stored value found by a redemption code,
// spent by charges and given back by refunds), the text forms and parsers of the two
// enumerations, and the generated redemption code. Not their storage (db/repos/sales/gift_cards)
// nor their Python classes.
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
enum class GiftCardStatus : std::uint8_t {
    Active,
    Depleted,
    Expired,   // set only through an update; a passed expiry does not set it
    Disabled,
};
// "active", "depleted", "expired", "disabled".
std::string_view gift_card_status_text(GiftCardStatus status) noexcept;
std::optional<GiftCardStatus> parse_gift_card_status(std::string_view text) noexcept;

enum class GiftCardTransactionType : std::uint8_t {
    Charge,
    Refund,
    Adjustment,  // never written, read back when stored by other means
};
// "charge", "refund", "adjustment".
std::string_view gift_card_transaction_type_text(GiftCardTransactionType type) noexcept;
std::optional<GiftCardTransactionType> parse_gift_card_transaction_type(std::string_view text) noexcept;

inline constexpr std::string_view kGiftCardStatusName = "velmora_core::models::gift_card::GiftCardStatus";
inline constexpr std::string_view kGiftCardTransactionTypeName =
    "velmora_core::models::gift_card::GiftCardTransactionType";

struct GiftCard {
    Uuid id;
    std::string code;             // unique over all cards, compared exactly
    Decimal initial_balance;      // never changes
    Decimal current_balance;      // changed by charge and refund only
    CurrencyCode currency = CurrencyCode::literal("USD");
    GiftCardStatus status = GiftCardStatus::Active;
    std::optional<std::string> recipient_email;  // stored in column customer_id; free text
    std::optional<std::string> sender_name;      // stored in column issued_by
    std::optional<std::string> message;          // stored in column notes
    std::optional<Timestamp> expires_at;
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const GiftCard&, const GiftCard&) = default;
};

// One balance movement. The amount is always positive; the type gives the direction.
struct GiftCardTransaction {
    Uuid id;
    Uuid gift_card_id;
    Decimal amount;
    Decimal balance_after;
    GiftCardTransactionType transaction_type = GiftCardTransactionType::Charge;
    std::optional<std::string> reference_id;
    Timestamp created_at;

    friend bool operator==(const GiftCardTransaction&, const GiftCardTransaction&) = default;
};

struct CreateGiftCard {
    Decimal initial_balance;            // zero accepted, below zero refused
    CurrencyCode currency = CurrencyCode::literal("USD");
    std::optional<std::string> code;    // taken verbatim; absent: generated
    std::optional<std::string> recipient_email;
    std::optional<std::string> sender_name;
    std::optional<std::string> message;
    std::optional<Timestamp> expires_at;
};

struct UpdateGiftCard {
    std::optional<GiftCardStatus> status;
    std::optional<std::string> recipient_email;
    // Absent: unchanged; present and empty: cleared; present with a time: set.
    std::optional<std::optional<Timestamp>> expires_at;
};

struct GiftCardFilter {
    std::optional<GiftCardStatus> status;
    std::optional<std::string> code;
    // Written into the statement as given: no default, no cap.
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// The first 16 hex digits of the id's simple form in four groups joined by "-", upper case:
// "XXXX-XXXX-XXXX-XXXX". For a version 4 id the 16th character is always "4".
std::string gift_card_code_from(const Uuid& id);

}  // namespace velmora::core
