// The accounts payable records: bills and their items, supplier payments and their allocation
// to bills, payment runs, the inputs that create them, the four enumerations with their stored
// texts, the "BILL-"/"APMT-"/"RUN-" document numbers, the tolerance test and the pure
// three-way match of bill lines. Not their storage nor the Python classes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/finance/accounts_receivable.hpp"
#include "core/models/purchasing/purchase_order.hpp"
#include "core/models/purchasing/receiving.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

using primitives::CurrencyCode;
using primitives::Decimal;

// ---- Enumerations (declaration order is the stored order) ---------------------------------

enum class BillStatus : std::uint8_t { Draft, Pending, Approved, PartiallyPaid, Paid, Overdue, Cancelled, Disputed };
enum class PaymentStatusAP : std::uint8_t { Pending, Processed, Cleared, Voided, Failed };
enum class PaymentRunStatus : std::uint8_t { Draft, Pending, Approved, Processing, Completed, Cancelled };
enum class PaymentMethodAP : std::uint8_t { Check, Ach, Wire, CreditCard, Cash, Other };

std::string_view bill_status_text(BillStatus v) noexcept;
std::string_view payment_status_ap_text(PaymentStatusAP v) noexcept;
std::string_view payment_run_status_text(PaymentRunStatus v) noexcept;
std::string_view payment_method_ap_text(PaymentMethodAP v) noexcept;

// Statuses are read with Unicode white space trimmed and ASCII case ignored; the failure text
// quotes the input as received, untrimmed ("Unknown bill status: " + input).
std::expected<BillStatus, std::string> parse_bill_status(std::string_view text);
std::expected<PaymentStatusAP, std::string> parse_payment_status_ap(std::string_view text);
std::expected<PaymentRunStatus, std::string> parse_payment_run_status(std::string_view text);
// Methods are read untrimmed with ASCII case ignored; failure text "Matching variant not found".
std::expected<PaymentMethodAP, std::string> parse_payment_method_ap(std::string_view text);

inline constexpr std::string_view kBillStatusTypeName = "velmora_core::models::accounts_payable::BillStatus";
inline constexpr std::string_view kPaymentStatusAPTypeName =
    "velmora_core::models::accounts_payable::PaymentStatusAP";
inline constexpr std::string_view kPaymentRunStatusTypeName =
    "velmora_core::models::accounts_payable::PaymentRunStatus";
inline constexpr std::string_view kPaymentMethodAPTypeName =
    "velmora_core::models::accounts_payable::PaymentMethodAP";

// ---- Records -------------------------------------------------------------------------------

struct Bill {
    Uuid id;
    std::string bill_number;
    Uuid supplier_id;
    std::optional<std::string> supplier_name;
    std::optional<Uuid> purchase_order_id;
    BillStatus status = BillStatus::Draft;
    Timestamp bill_date;
    Timestamp due_date;
    std::optional<std::string> payment_terms;
    Decimal subtotal;
    Decimal tax_amount;
    Decimal shipping_amount;
    Decimal discount_amount;
    Decimal total_amount;
    Decimal amount_paid;
    Decimal amount_due;
    CurrencyCode currency = CurrencyCode::literal("USD");
    std::optional<std::string> reference_number;
    std::optional<std::string> memo;
    Timestamp created_at;
    Timestamp updated_at;
};

struct BillItem {
    Uuid id;
    Uuid bill_id;
    std::int32_t line_number = 0;
    std::string description;
    std::optional<std::string> account_code;
    Decimal quantity;
    Decimal unit_price;
    Decimal amount;
    std::optional<Decimal> tax_rate;
    Decimal tax_amount;
    std::optional<Uuid> po_line_id;
    Timestamp created_at;
};

struct BillPayment {
    Uuid id;
    std::string payment_number;
    Uuid supplier_id;
    Timestamp payment_date;
    PaymentMethodAP payment_method = PaymentMethodAP::Check;
    Decimal amount;
    CurrencyCode currency = CurrencyCode::literal("USD");
    std::optional<std::string> reference_number;
    std::optional<std::string> bank_account;
    std::optional<std::string> check_number;
    std::optional<std::string> memo;
    PaymentStatusAP status = PaymentStatusAP::Pending;
    Timestamp created_at;
    Timestamp updated_at;
};

struct PaymentAllocation {
    Uuid id;
    Uuid payment_id;
    Uuid bill_id;
    Decimal amount;
    Timestamp created_at;
};

struct PaymentRun {
    Uuid id;
    std::string run_number;
    PaymentRunStatus status = PaymentRunStatus::Draft;
    Timestamp payment_date;
    PaymentMethodAP payment_method = PaymentMethodAP::Ach;
    Decimal total_amount;
    std::int32_t payment_count = 0;
    std::optional<std::string> notes;
    std::optional<std::string> created_by;
    std::optional<std::string> approved_by;
    std::optional<Timestamp> approved_at;
    std::optional<Timestamp> processed_at;
    Timestamp created_at;
    Timestamp updated_at;
};

// ---- Inputs --------------------------------------------------------------------------------

struct CreateBillItem {
    std::string description;
    std::optional<std::string> account_code;
    Decimal quantity;
    Decimal unit_price;
    std::optional<Decimal> tax_rate;  // a percentage: 8.25 means 8.25 %
    std::optional<Uuid> po_line_id;
};

struct CreateBill {
    Uuid supplier_id;
    std::optional<std::string> bill_number;  // absent: a "BILL-" number
    std::optional<Uuid> purchase_order_id;
    std::optional<Timestamp> bill_date;  // absent: now
    Timestamp due_date;
    std::optional<std::string> payment_terms;
    std::optional<CurrencyCode> currency;  // absent: USD
    std::optional<std::string> reference_number;
    std::optional<std::string> memo;
    std::vector<CreateBillItem> items;
};

// An absent field keeps the stored value; nothing here clears a field.
struct UpdateBill {
    std::optional<Timestamp> due_date;
    std::optional<std::string> payment_terms;
    std::optional<std::string> reference_number;
    std::optional<std::string> memo;
};

// Every field optional; an absent one adds no condition. The amount bounds (inclusive, numeric)
// and the paging apply to the rows the SQL conditions matched, in due-date order.
struct BillFilter {
    std::optional<Uuid> supplier_id;
    std::optional<BillStatus> status;
    std::optional<Uuid> purchase_order_id;
    std::optional<bool> overdue_only;  // false adds nothing, exactly like absent
    std::optional<Timestamp> from_date;  // bill_date at or after
    std::optional<Timestamp> to_date;    // bill_date at or before
    std::optional<Decimal> min_amount;   // total_amount at least
    std::optional<Decimal> max_amount;   // total_amount at most
    std::optional<std::uint32_t> limit;  // no default, no cap
    std::optional<std::uint32_t> offset;
};

struct CreateBillPaymentAllocation {
    Uuid bill_id;
    Decimal amount;  // above zero
};

struct CreateBillPayment {
    Uuid supplier_id;  // every allocated bill must belong to it
    Decimal amount;    // above zero, equal to the sum of the allocations
    std::vector<CreateBillPaymentAllocation> allocations;  // at least one; a bill may repeat
    PaymentMethodAP payment_method = PaymentMethodAP::Check;
    std::optional<CurrencyCode> currency;   // absent: USD
    std::optional<Timestamp> payment_date;  // absent: the moment of recording
    std::optional<std::string> reference_number;
    std::optional<std::string> bank_account;
    std::optional<std::string> check_number;
    std::optional<std::string> memo;
};

struct BillPaymentFilter {
    std::optional<Uuid> supplier_id;
    std::optional<PaymentStatusAP> status;
    std::optional<PaymentMethodAP> payment_method;
    std::optional<Timestamp> from_date;  // payment_date at or after (the list only)
    std::optional<Timestamp> to_date;    // payment_date at or before (the list only)
    std::optional<std::uint32_t> limit;  // no default, no cap
    std::optional<std::uint32_t> offset;
};

struct CreatePaymentRun {
    std::vector<Uuid> bill_ids;  // in order; each at most once
    Timestamp payment_date;      // only its UTC date is kept
    PaymentMethodAP payment_method = PaymentMethodAP::Ach;
    std::optional<std::string> notes;
    std::optional<std::string> created_by;
};

struct PaymentRunFilter {
    std::optional<PaymentRunStatus> status;
    std::optional<Timestamp> from_date;  // compared by UTC date, inclusive
    std::optional<Timestamp> to_date;
    std::optional<std::uint32_t> limit;  // no default, no cap
    std::optional<std::uint32_t> offset;
};

// The payables aging has the receivables summary's shape: five buckets and their total.
using ApAgingSummary = AgingSummary;

struct SupplierAging {
    std::optional<std::string> supplier_name;  // always absent
    Uuid supplier_id;
    Decimal total_outstanding;  // amount_due of the open bills
    Decimal overdue_amount;     // the part due before now
    std::int32_t open_bill_count = 0;
};

// The method of a Python payment: the Unicode lower-cased text naming one of the first five
// methods, anything else (the empty text included) other.
PaymentMethodAP payment_method_ap_from_label(std::string_view text);

// The status a bill moves to once its totals are recomputed after a payment (`after_void`
// false) or after a void: paid when nothing is due, else partially_paid when anything is paid,
// else unchanged after a payment, and after a void overdue stays overdue and all else becomes
// approved.
BillStatus bill_status_after_settlement(const Bill& bill, bool after_void) noexcept;

// ---- Item arithmetic -----------------------------------------------------------------------

// The stored figures of one item: amount = quantity x unit_price and tax = amount x rate / 100,
// computed from the inputs at full precision, then each rounded half away from zero to 4
// places (the rate to 6). A product beyond the decimal range fails.
struct BillItemFigures {
    Decimal quantity;
    Decimal unit_price;
    Decimal amount;
    std::optional<Decimal> tax_rate;
    Decimal tax_amount;
};
std::expected<BillItemFigures, primitives::DecimalError> bill_item_figures(const CreateBillItem& input);

// ---- Document numbers ----------------------------------------------------------------------

// "BILL-" / "APMT-" + UTC "%Y%m%d" + "-" + 6 upper-case hex digits of a fresh random UUID (20
// characters); "RUN-" + UTC "%Y%m%d%H%M" + "-" + 4 of them (21). Unique only by the tables'
// constraints.
std::string generate_bill_number();
std::string generate_payment_number();
std::string generate_run_number();

// ---- Three-way match -----------------------------------------------------------------------

// Whether `observed` lies within `tolerance_percent` % of `reference`, the limit included and
// relative to the reference; a zero reference admits only an equal value. Fails only when the
// arithmetic leaves the decimal range.
std::expected<bool, primitives::DecimalError> within_tolerance(const Decimal& reference, const Decimal& observed,
                                                                const Decimal& tolerance_percent);

enum class ThreeWayMatchStatus : std::uint8_t { NotRequired, Pending, Matched, Variance };
std::string_view three_way_match_status_text(ThreeWayMatchStatus v) noexcept;

struct ThreeWayMatchReportLine {
    std::optional<Uuid> po_line_id;
    Uuid bill_item_id;
    std::string description;
    std::optional<Decimal> ordered_quantity;
    std::optional<Decimal> ordered_unit_cost;
    Decimal received_quantity;
    Decimal billed_quantity;
    Decimal billed_unit_cost;
    Decimal quantity_variance;
    Decimal price_variance;
    bool matched = false;
    std::vector<std::string> issues;
};

struct ThreeWayMatchReport {
    ThreeWayMatchStatus match_status = ThreeWayMatchStatus::NotRequired;
    std::uint32_t variance_line_count = 0;
    std::vector<ThreeWayMatchReportLine> lines;
    Decimal tolerance_percent;
};

// The pure comparison of bill items with purchase order items (paired only by `po_line_id`)
// and with what the receipt items say arrived. A negative or absent tolerance is applied as 0.
// Pending when nothing at all was received, else variance when any line has an issue.
std::expected<ThreeWayMatchReport, primitives::DecimalError> match_bill_lines(
    const std::vector<BillItem>& bill_items, const std::vector<PurchaseOrderItem>& po_items,
    const std::vector<ReceiptItem>& receipt_items, const std::optional<Decimal>& tolerance_percent);

}  // namespace velmora::core
