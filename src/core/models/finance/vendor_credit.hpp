// The records, inputs and enumerations of vendor credits (amounts a supplier owes back, drawn
// down by applications to bills or payment obligations), with the text forms and parsers of
// the status and the "VC-" number. Not their storage (db/repos/finance/vendor_credits) nor their
// Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/models/finance/prepayment.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

using primitives::CurrencyCode;
using primitives::Decimal;

// Declaration order is fixed; "open", "applied", "cancelled". Parsed as one whole word, ASCII
// case ignored, nothing trimmed, no alias ("canceled" is refused).
enum class VendorCreditStatus : std::uint8_t { Open, Applied, Cancelled };
std::string_view vendor_credit_status_text(VendorCreditStatus status) noexcept;
std::optional<VendorCreditStatus> parse_vendor_credit_status(std::string_view text) noexcept;

// The same two targets, texts and parse as a prepayment's (bill, payment_obligation); only the
// type path quoted in a stored-row failure differs.
using VendorCreditTargetType = PrepaymentTargetType;

inline constexpr std::string_view kVendorCreditStatusName = "velmora_core::models::vendor_credit::VendorCreditStatus";
inline constexpr std::string_view kVendorCreditTargetTypeName =
    "velmora_core::models::vendor_credit::VendorCreditTargetType";

struct VendorCredit {
    Uuid id;
    std::string number;  // "VC-" + the first eight hex digits of the id; not unique by constraint
    Uuid supplier_id;    // not looked up
    std::optional<Uuid> vendor_return_id;  // not looked up
    Decimal amount;                        // never changes
    // amount minus the active applications: lowered by apply, raised by a reversal.
    Decimal remaining;
    CurrencyCode currency = CurrencyCode::literal("USD");
    VendorCreditStatus status = VendorCreditStatus::Open;
    std::optional<std::string> memo;
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const VendorCredit&, const VendorCredit&) = default;
};

// One draw on a credit. The target is recorded by kind and id only, never read or changed.
struct VendorCreditApplication {
    Uuid id;
    Uuid vendor_credit_id;
    VendorCreditTargetType target_type = VendorCreditTargetType::Bill;
    Uuid target_id;
    Decimal amount;
    bool reversed = false;  // set once, never cleared
    Timestamp created_at;

    friend bool operator==(const VendorCreditApplication&, const VendorCreditApplication&) = default;
};

// "VC-" and the first eight characters of the id's hyphenated text.
std::string vendor_credit_number(const Uuid& id);

struct CreateVendorCredit {
    Uuid supplier_id;
    Decimal amount;  // must be above zero
    std::optional<Uuid> vendor_return_id;
    std::optional<CurrencyCode> currency;  // absent: "USD"
    std::optional<std::string> memo;
};

struct VendorCreditFilter {
    std::optional<Uuid> supplier_id;
    std::optional<VendorCreditStatus> status;
    std::optional<std::uint32_t> limit;  // 500 when absent, at most 1000
    std::optional<std::uint32_t> offset;
};

struct ApplyVendorCredit {
    VendorCreditTargetType target_type = VendorCreditTargetType::Bill;
    Uuid target_id;
    Decimal amount;
};

}  // namespace velmora::core
