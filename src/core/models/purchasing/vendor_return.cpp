// The text forms of the vendor return enumerations and the line and credit totals.
#include "core/models/purchasing/vendor_return.hpp"

#include <array>
#include <expected>
#include <vector>

#include "core/models/enum_text.hpp"
#include "core/validation.hpp"

namespace velmora::core {

namespace {

constexpr std::array<std::string_view, 4> kStatusTexts{"draft", "pending", "processed", "cancelled"};
constexpr std::array<std::string_view, 4> kReasonTexts{"defective", "overage", "wrong_item", "other"};

CommerceError overflow(std::string_view label) {
    return CommerceError::database(std::string(label) + ": decimal overflow");
}

// Which step of the credit left the decimal range.
enum class CreditOverflow : std::uint8_t { Line, Sum };

// The exact sum of quantity × unit cost over the lines, for stored lines and new ones alike.
template <class Line>
std::expected<Decimal, CreditOverflow> sum_of_lines(const std::vector<Line>& lines) {
    Decimal total;
    for (const Line& line : lines) {
        auto product = line.quantity.checked_mul(line.unit_cost);
        if (!product) return std::unexpected(CreditOverflow::Line);
        auto sum = total.checked_add(*product);
        if (!sum) return std::unexpected(CreditOverflow::Sum);
        total = *sum;
    }
    return total;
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

Result<Decimal> vendor_return_total_credit(const VendorReturn& vendor_return) {
    auto total = sum_of_lines(vendor_return.items);
    if (!total) {
        return std::unexpected(overflow(total.error() == CreditOverflow::Line ? "vendor_return_item.line_total"
                                                                              : "vendor_return.total_credit"));
    }
    return *total;
}

Result<void> validate_create_vendor_return(const CreateVendorReturn& input) {
    if (input.items.empty()) return std::unexpected(CommerceError::validation("a vendor return requires at least one item"));
    for (const CreateVendorReturnItem& item : input.items) {
        if (auto ok = validate_not_negative("quantity", item.quantity); !ok) return ok;
        // A negative cost would turn the credit the supplier owes into a charge.
        if (auto ok = validate_not_negative("unit_cost", item.unit_cost); !ok) return ok;
    }
    // Every read computes the totals again, so a return whose credit cannot be computed could
    // never be read back once stored.
    if (!sum_of_lines(input.items)) {
        return std::unexpected(CommerceError::validation(std::string(kVendorReturnCreditOverflow)));
    }
    return {};
}

}  // namespace velmora::core
