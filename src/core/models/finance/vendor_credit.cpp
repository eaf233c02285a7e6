// The text forms of the vendor credit status and the vendor credit number.
#include "core/models/finance/vendor_credit.hpp"

#include <array>

#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {

constexpr std::array<std::string_view, 3> kStatusTexts{"open", "applied", "cancelled"};

}  // namespace

std::string_view vendor_credit_status_text(VendorCreditStatus status) noexcept {
    return enum_text(kStatusTexts, status);
}

std::optional<VendorCreditStatus> parse_vendor_credit_status(std::string_view text) noexcept {
    return parse_enum_text<VendorCreditStatus>(kStatusTexts, text);
}

std::string vendor_credit_number(const Uuid& id) { return "VC-" + id.to_string().substr(0, 8); }

}  // namespace velmora::core
