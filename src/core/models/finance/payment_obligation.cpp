// The status text forms of payment obligations, their numbers and the outstanding balance.
#include "core/models/finance/payment_obligation.hpp"

#include <array>

#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {

constexpr std::array<std::string_view, 5> kStatusTexts{
    "pending", "scheduled", "partially_paid", "paid", "cancelled",
};

}  // namespace

std::string_view payment_obligation_status_text(PaymentObligationStatus status) noexcept {
    return enum_text(kStatusTexts, status);
}

std::optional<PaymentObligationStatus> parse_payment_obligation_status(std::string_view text) noexcept {
    return parse_enum_text<PaymentObligationStatus>(kStatusTexts, text);
}

Result<Decimal> obligation_outstanding(const Decimal& amount, const Decimal& amount_paid) {
    auto diff = amount.checked_sub(amount_paid);
    if (!diff) return std::unexpected(CommerceError::database("payment_obligation.amount_paid: decimal overflow"));
    // A zero difference keeps its scale; only an overpaid obligation shows a plain 0.
    if (diff->is_negative()) return Decimal();
    return *diff;
}

Result<Decimal> obligation_outstanding(const PaymentObligation& obligation) {
    return obligation_outstanding(obligation.amount, obligation.amount_paid);
}

std::string obligation_number(const Uuid& id) {
    return "OBL-" + id.to_string().substr(0, 8);
}

}  // namespace velmora::core
