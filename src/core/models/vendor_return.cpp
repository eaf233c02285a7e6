// The text forms of the vendor return enumerations and the line and credit totals.
#include "core/models/vendor_return.hpp"

#include <array>

#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {

// The parser reads the same table as the writer, so a text can't change in one direction alone.
// Entries carry no enumerator of their own: what ties a text to its value is its place in the
// list.
constexpr std::array<std::string_view, 4> kStatusTexts{"draft", "pending", "processed", "cancelled"};
constexpr std::array<std::string_view, 4> kReasonTexts{"defective", "overage", "wrong_item", "other"};

// The label leads the message, as in "vendor_return.total_credit: decimal overflow", so the
// failing total can be told from the text alone.
CommerceError overflow(std::string_view label) {
    return CommerceError::database(std::string(label) + ": decimal overflow");
}

}  // namespace

std::string_view vendor_return_status_text(VendorReturnStatus status) noexcept {
    return enum_text(kStatusTexts, status);
}

std::optional<VendorReturnStatus> parse_vendor_return_status(std::string_view text) noexcept {
    return parse_enum_text<VendorReturnStatus>(kStatusTexts, text);
}

std::string_view vendor_return_reason_text(VendorReturnReason reason) noexcept {
    return enum_text(kReasonTexts, reason);
}

std::optional<VendorReturnReason> parse_vendor_return_reason(std::string_view text) noexcept {
    return parse_enum_text<VendorReturnReason>(kReasonTexts, text);
}

Result<Decimal> vendor_return_line_total(const VendorReturnItem& item) {
    auto product = item.quantity.checked_mul(item.unit_cost);
    if (!product) return std::unexpected(overflow("vendor_return_item.line_total"));
    return *product;
}

// Works from the items themselves, multiplying each line afresh. The first failure ends the sum:
// an error from a line keeps that line's label, while an overflow of the running sum carries the
// total's. A return without items yields the default-constructed Decimal.
Result<Decimal> vendor_return_total_credit(const VendorReturn& vendor_return) {
    Decimal total;
    for (const VendorReturnItem& item : vendor_return.items) {
        auto line = vendor_return_line_total(item);
        if (!line) return std::unexpected(std::move(line.error()));
        auto sum = total.checked_add(*line);
        if (!sum) return std::unexpected(overflow("vendor_return.total_credit"));
        total = *sum;
    }
    return total;
}

}  // namespace velmora::core
