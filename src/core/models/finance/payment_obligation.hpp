// The records, inputs and status of supplier payment obligations (amounts owed by a due date,
// paid down in parts) and of their dashboard summary, with the status's text form and parser,
// the obligation number and the outstanding balance. Not the storage of them
// (db/repos/finance/payment_obligations) nor their Python classes.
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

// Declaration order is fixed; the text is the stored, filtered and shown form.
enum class PaymentObligationStatus : std::uint8_t {
    Pending,
    Scheduled,
    PartiallyPaid,
    Paid,
    Cancelled,
};

// "pending", "scheduled", "partially_paid", "paid", "cancelled".
std::string_view payment_obligation_status_text(PaymentObligationStatus status) noexcept;
// One whole text form, ASCII letters without regard to case, nothing trimmed, no alias
// ("canceled" is refused). None for anything else.
std::optional<PaymentObligationStatus> parse_payment_obligation_status(std::string_view text) noexcept;

inline constexpr std::string_view kPaymentObligationStatusName =
    "velmora_core::models::payment_obligation::PaymentObligationStatus";

struct PaymentObligation {
    Uuid id;
    std::string number;  // "OBL-" + the first eight hex digits of the id; not unique by constraint
    Uuid supplier_id;    // not looked up
    std::optional<Uuid> purchase_order_id;
    Decimal amount;       // owed; never changed after creation
    Decimal amount_paid;  // sum of the recorded payments
    CurrencyCode currency = CurrencyCode::literal("USD");
    Date due_date;
    PaymentObligationStatus status = PaymentObligationStatus::Pending;
    std::vector<Uuid> linked_bill_ids;  // in link order, without repetition
    std::optional<std::string> notes;
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const PaymentObligation&, const PaymentObligation&) = default;
};

// amount - amount_paid, keeping the larger scale of the two (so paying off 100.00 leaves
// 0.00); a negative difference is a plain 0. Fails (DatabaseError) only for stored amounts
// whose difference leaves the decimal range, which no rule of this system produces.
Result<Decimal> obligation_outstanding(const Decimal& amount, const Decimal& amount_paid);
Result<Decimal> obligation_outstanding(const PaymentObligation& obligation);

// "OBL-" and the first eight characters of the id's hyphenated text.
std::string obligation_number(const Uuid& id);

struct PaymentObligationDashboard {
    std::uint64_t open_count = 0;
    Decimal total_outstanding;
    std::uint64_t overdue_count = 0;
    Decimal overdue_amount;

    friend bool operator==(const PaymentObligationDashboard&, const PaymentObligationDashboard&) = default;
};

struct CreatePaymentObligation {
    Uuid supplier_id;
    std::optional<Uuid> purchase_order_id;
    Decimal amount;                        // must be above zero
    std::optional<CurrencyCode> currency;  // absent: "USD"
    Date due_date;
    std::optional<std::string> notes;
};

struct PaymentObligationFilter {
    std::optional<Uuid> supplier_id;
    std::optional<PaymentObligationStatus> status;
    std::optional<Date> due_before;  // inclusive
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

}  // namespace velmora::core
