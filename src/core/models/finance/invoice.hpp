// The invoice records: invoices with their lines, the inputs they are created, changed, paid and
// listed from, the status and type enumerations with their stored texts, the invoice number and
// the rounding and line amount rules. Not their storage (db/repos/finance/invoices) nor the Python classes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

using primitives::CurrencyCode;
using primitives::Decimal;

// Declaration order is fixed.
enum class InvoiceStatus : std::uint8_t {
    Draft,
    Sent,
    Viewed,
    PartiallyPaid,
    Paid,
    Overdue,
    Voided,
    WrittenOff,
    Disputed,
};

enum class InvoiceType : std::uint8_t { Standard, CreditMemo, DebitMemo, Proforma, Recurring, Final };

// "draft", "sent", "viewed", "partially_paid", "paid", "overdue", "voided", "written_off", "disputed".
std::string_view invoice_status_text(InvoiceStatus status) noexcept;
// "standard", "credit_memo", "debit_memo", "proforma", "recurring", "final".
std::string_view invoice_type_text(InvoiceType type) noexcept;

// The nine words, ASCII case ignored, nothing trimmed; anything else is the error text
// "Unknown invoice status: " + the text as given. Accounts receivable reads its status with it.
std::expected<InvoiceStatus, std::string> parse_invoice_status(std::string_view text);
// The six words and "credit_note", "debit_note", ASCII case ignored; otherwise
// "Unknown invoice type: " + the text as given.
std::expected<InvoiceType, std::string> parse_invoice_type(std::string_view text);

inline constexpr std::string_view kInvoiceStatusTypeName = "velmora_core::models::invoice::InvoiceStatus";
inline constexpr std::string_view kInvoiceTypeTypeName = "velmora_core::models::invoice::InvoiceType";

inline constexpr CurrencyCode kDefaultInvoiceCurrency = CurrencyCode::literal("USD");
inline constexpr std::int32_t kDefaultPaymentTermsDays = 30;

// "INV-" + the UTC time as "%Y%m%d%H%M%S%3f" + "-" + 8 lower-case hex digits of a fresh random
// UUID: 30 characters. Unique only by the table's constraint.
std::string generate_invoice_number();

// The invoice amounts' one rounding: more than two fraction digits become exactly two, a half
// going away from zero (8.3325 -> 8.33, -2.345 -> -2.35); two or fewer stay as they are, scale
// included (10 stays 10, 12.5 stays 12.5).
Decimal round_invoice_amount(const Decimal& value) noexcept;

// quantity x unit price - discount + tax, exact, in this order; none when a step leaves the
// decimal range.
std::optional<Decimal> invoice_line_amount(const Decimal& quantity, const Decimal& unit_price,
                                           const Decimal& discount, const Decimal& tax) noexcept;

// The due date a new invoice gets without one: the invoice date plus `days` whole days of
// 86,400 seconds (negative days go back); none outside the timestamp's years.
std::optional<Timestamp> default_due_date(const Timestamp& invoice_date, std::int32_t days) noexcept;

struct InvoiceItem {
    Uuid id;
    Uuid invoice_id;
    std::optional<Uuid> order_item_id;
    std::optional<Uuid> product_id;
    std::optional<std::string> sku;
    std::string description;
    Decimal quantity;
    std::optional<std::string> unit_of_measure;
    Decimal unit_price;
    Decimal discount_amount;
    Decimal tax_amount;
    Decimal line_total;
    std::int32_t sort_order = 0;
    Timestamp created_at;
    Timestamp updated_at;
};

struct Invoice {
    Uuid id;
    std::string invoice_number;
    Uuid customer_id;
    std::optional<Uuid> order_id;
    InvoiceStatus status = InvoiceStatus::Draft;
    InvoiceType invoice_type = InvoiceType::Standard;
    Timestamp invoice_date;
    Timestamp due_date;
    std::optional<std::string> payment_terms;
    CurrencyCode currency = kDefaultInvoiceCurrency;
    std::optional<std::string> billing_name;
    std::optional<std::string> billing_email;
    std::optional<std::string> billing_address;
    std::optional<std::string> billing_city;
    std::optional<std::string> billing_state;
    std::optional<std::string> billing_postal_code;
    std::optional<std::string> billing_country;
    Decimal subtotal;
    Decimal discount_amount;
    std::optional<Decimal> discount_percent;  // stored and returned, never computed with
    Decimal tax_amount;
    std::optional<Decimal> tax_rate;  // stored and returned, never computed with
    Decimal shipping_amount;
    Decimal total;
    Decimal amount_paid;
    Decimal balance_due;
    std::optional<std::string> po_number;
    std::optional<std::string> notes;
    std::optional<std::string> terms;
    std::optional<std::string> footer;
    std::optional<Timestamp> sent_at;
    std::optional<Timestamp> viewed_at;
    std::optional<Timestamp> paid_at;
    std::optional<Timestamp> voided_at;
    Timestamp created_at;
    Timestamp updated_at;
    std::vector<InvoiceItem> items;  // ascending sort_order
};

// One line to add. `sort_order` absent: the line's position in `create`, 0 elsewhere.
struct CreateInvoiceItem {
    std::optional<Uuid> order_item_id;
    std::optional<Uuid> product_id;
    std::optional<std::string> sku;
    std::string description;
    Decimal quantity;
    std::optional<std::string> unit_of_measure;
    Decimal unit_price;
    std::optional<Decimal> discount_amount;
    std::optional<Decimal> tax_amount;
    std::optional<std::int32_t> sort_order;
};

// A new invoice is always a draft; absent fields take the defaults named beside them.
struct CreateInvoice {
    Uuid customer_id;
    std::optional<Uuid> order_id;
    std::optional<InvoiceType> invoice_type;        // standard
    std::optional<Timestamp> invoice_date;          // the time of the call
    std::optional<Timestamp> due_date;              // invoice_date + payment_terms_days
    std::optional<std::string> payment_terms;
    std::optional<std::int32_t> payment_terms_days;  // 30; never stored
    std::optional<CurrencyCode> currency;            // USD
    std::optional<std::string> billing_name;
    std::optional<std::string> billing_email;
    std::optional<std::string> billing_address;
    std::optional<std::string> billing_city;
    std::optional<std::string> billing_state;
    std::optional<std::string> billing_postal_code;
    std::optional<std::string> billing_country;
    std::optional<Decimal> discount_amount;  // 0
    std::optional<Decimal> discount_percent;
    std::optional<Decimal> tax_amount;       // 0
    std::optional<Decimal> tax_rate;
    std::optional<Decimal> shipping_amount;  // 0
    std::optional<std::string> po_number;
    std::optional<std::string> notes;
    std::optional<std::string> terms;
    std::optional<std::string> footer;
    std::vector<CreateInvoiceItem> items;
};

// Present fields replace the stored ones; an optional column cannot be set back to NULL.
struct UpdateInvoice {
    std::optional<std::string> payment_terms;
    std::optional<std::string> billing_name;
    std::optional<std::string> billing_email;
    std::optional<std::string> billing_address;
    std::optional<std::string> billing_city;
    std::optional<std::string> billing_state;
    std::optional<std::string> billing_postal_code;
    std::optional<std::string> billing_country;
    std::optional<std::string> po_number;
    std::optional<std::string> notes;
    std::optional<std::string> terms;
    std::optional<std::string> footer;
    std::optional<Decimal> discount_amount;
    std::optional<Decimal> discount_percent;
    std::optional<Decimal> tax_amount;
    std::optional<Decimal> tax_rate;
    std::optional<Decimal> shipping_amount;
    std::optional<Timestamp> due_date;
};

// Only the amount is used: no payment record is written, the texts are not stored.
struct RecordInvoicePayment {
    Decimal amount;  // must be above zero
    std::optional<std::string> payment_method;
    std::optional<std::string> reference;
    std::optional<std::string> notes;
};

// Absent criteria add no condition. The SQL criteria come first, then the three amount bounds,
// then offset and limit, all of these in memory; no default limit, no cap.
struct InvoiceFilter {
    std::optional<Uuid> customer_id;
    std::optional<Uuid> order_id;
    std::optional<InvoiceStatus> status;
    std::optional<InvoiceType> invoice_type;
    std::optional<bool> overdue;  // true: due before today (UTC), neither paid nor voided
    std::optional<Timestamp> invoice_date_from;
    std::optional<Timestamp> invoice_date_to;
    std::optional<Timestamp> due_date_from;
    std::optional<Timestamp> due_date_to;
    std::optional<std::string> search;  // LIKE '%text%' on the number, "%" and "_" kept as wildcards
    std::optional<Decimal> min_total;
    std::optional<Decimal> max_total;
    std::optional<Decimal> min_balance_due;
    std::optional<std::uint32_t> offset;
    std::optional<std::uint32_t> limit;
};

}  // namespace velmora::core
