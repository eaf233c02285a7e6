// The records, inputs, filter and enumerations of vendor returns (goods sent back to a supplier),
// with the "VR-" number and the line and credit totals. Not their storage (db/repos/purchasing/vendor_returns)
// nor their Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

using primitives::CurrencyCode;
using primitives::Decimal;

enum class VendorReturnStatus : std::uint8_t { Draft, Pending, Processed, Cancelled };
std::string_view vendor_return_status_text(VendorReturnStatus status) noexcept;
// One of the four words, ASCII case ignored; nothing trimmed, no aliases.
std::optional<VendorReturnStatus> parse_vendor_return_status(std::string_view text) noexcept;

enum class VendorReturnReason : std::uint8_t { Defective, Overage, WrongItem, Other };
std::string_view vendor_return_reason_text(VendorReturnReason reason) noexcept;
std::optional<VendorReturnReason> parse_vendor_return_reason(std::string_view text) noexcept;

inline constexpr std::string_view kVendorReturnStatusName = "velmora_core::models::vendor_return::VendorReturnStatus";
inline constexpr std::string_view kVendorReturnReasonName = "velmora_core::models::vendor_return::VendorReturnReason";

struct VendorReturnItem {
    Uuid id;
    Uuid vendor_return_id;
    Uuid product_id;
    std::string sku;
    Decimal quantity;
    Decimal unit_cost;
    VendorReturnReason reason = VendorReturnReason::Defective;
};

struct VendorReturn {
    Uuid id;
    std::string number;
    Uuid supplier_id;
    std::optional<Uuid> purchase_order_id;
    VendorReturnStatus status = VendorReturnStatus::Draft;
    CurrencyCode currency = CurrencyCode::literal("USD");
    std::vector<VendorReturnItem> items;
    bool credit_generated = false;
    std::optional<std::string> notes;
    std::optional<Timestamp> processed_at;
    Timestamp created_at;
    Timestamp updated_at;
};

struct CreateVendorReturnItem {
    Uuid product_id;
    Decimal quantity;
    Decimal unit_cost;
    VendorReturnReason reason = VendorReturnReason::Defective;
};

struct CreateVendorReturn {
    Uuid supplier_id;
    std::optional<Uuid> purchase_order_id;
    std::optional<CurrencyCode> currency;  // "USD" when absent
    std::optional<std::string> notes;
    std::vector<CreateVendorReturnItem> items;  // at least one
};

struct VendorReturnFilter {
    std::optional<Uuid> supplier_id;
    std::optional<VendorReturnStatus> status;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// quantity × unit cost; DatabaseError "vendor_return_item.line_total: decimal overflow" past the
// decimal range.
Result<Decimal> vendor_return_line_total(const VendorReturnItem& item);
// The exact sum of the line totals, "0" without lines; DatabaseError
// "vendor_return.total_credit: decimal overflow" past the range.
Result<Decimal> vendor_return_total_credit(const VendorReturn& vendor_return);

inline constexpr std::string_view kVendorReturnCreditOverflow =
    "Vendor return credit exceeds the supported decimal range";

// The checks of a new return, in this order: at least one line (ValidationError "a vendor return
// requires at least one item"), no negative quantity or unit cost (InvalidInput "quantity" or
// "unit_cost", "cannot be negative", the first such line, its quantity before its cost), and
// line totals and credit within the decimal range (ValidationError kVendorReturnCreditOverflow).
Result<void> validate_create_vendor_return(const CreateVendorReturn& input);

}  // namespace velmora::core
