// The records, inputs and enumerations of supplier prepayments (money paid in advance, drawn
// down by applications to bills or payment obligations), with the text forms and parsers of
// the two enumerations and the prepayment number. Not the storage of them
// (db/repos/finance/prepayments) nor their Python classes.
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

// Declaration order is fixed; the text is the stored, filtered and shown form. The parsers
// take one whole text form, ASCII letters without regard to case, nothing trimmed, no alias;
// none for anything else.
enum class PrepaymentStatus : std::uint8_t {
    Open,
    Applied,
    Refunded,
    Cancelled,  // no operation sets it
};
// "open", "applied", "refunded", "cancelled".
std::string_view prepayment_status_text(PrepaymentStatus status) noexcept;
std::optional<PrepaymentStatus> parse_prepayment_status(std::string_view text) noexcept;

enum class PrepaymentTargetType : std::uint8_t {
    Bill,
    PaymentObligation,
};
// "bill", "payment_obligation".
std::string_view prepayment_target_type_text(PrepaymentTargetType type) noexcept;
std::optional<PrepaymentTargetType> parse_prepayment_target_type(std::string_view text) noexcept;

inline constexpr std::string_view kPrepaymentStatusName = "velmora_core::models::prepayment::PrepaymentStatus";
inline constexpr std::string_view kPrepaymentTargetTypeName =
    "velmora_core::models::prepayment::PrepaymentTargetType";

struct Prepayment {
    Uuid id;
    std::string number;  // "PRE-" + the first eight hex digits of the id; not unique by constraint
    Uuid supplier_id;    // not looked up
    Decimal amount;      // never changes
    // The balance not yet applied: lowered by applications, raised by reversals, zeroed by a
    // refund; never recomputed from the applications.
    Decimal remaining;
    CurrencyCode currency = CurrencyCode::literal("USD");
    PrepaymentStatus status = PrepaymentStatus::Open;
    std::optional<std::string> method;
    std::optional<std::string> reference;
    std::optional<std::string> memo;
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const Prepayment&, const Prepayment&) = default;
};

// One draw on a prepayment. The target is recorded by kind and id only; it is never looked up
// or changed.
struct PrepaymentApplication {
    Uuid id;
    Uuid prepayment_id;
    PrepaymentTargetType target_type = PrepaymentTargetType::Bill;
    Uuid target_id;
    Decimal amount;
    bool reversed = false;  // set once, never cleared
    Timestamp created_at;

    friend bool operator==(const PrepaymentApplication&, const PrepaymentApplication&) = default;
};

// "PRE-" and the first eight characters of the id's hyphenated text.
std::string prepayment_number(const Uuid& id);

struct CreatePrepayment {
    Uuid supplier_id;
    Decimal amount;                        // must be above zero
    std::optional<CurrencyCode> currency;  // absent: "USD"
    std::optional<std::string> method;
    std::optional<std::string> reference;
    std::optional<std::string> memo;
};

struct PrepaymentFilter {
    std::optional<Uuid> supplier_id;
    std::optional<PrepaymentStatus> status;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

struct ApplyPrepayment {
    PrepaymentTargetType target_type = PrepaymentTargetType::Bill;
    Uuid target_id;
    Decimal amount;
};

}  // namespace velmora::core
