// The stored texts, parsers, item figures, document numbers and three-way match of accounts
// payable.
#include "core/models/finance/accounts_payable.hpp"

#include <array>

#include "core/models/finance/accounts_receivable.hpp"
#include "core/models/enum_text.hpp"
#include "core/unicode.hpp"

namespace velmora::core {

using primitives::DecimalError;
using primitives::RoundingStrategy;

namespace {

// Converts the payables enumerations to stored texts and back, computes bill item figures, chooses
// a bill's status after settlement, makes document numbers and compares bill lines with orders and
// receipts. The text functions index these tables by enumerator value, so a table and its
// enumeration must change together. Checked decimal steps hand their first error straight back, so
// a caller gets complete figures or a failure. Matching builds on within_tolerance and works only
// on the records passed in.
constexpr std::array<std::string_view, 8> kBillStatusTexts{
    "draft", "pending", "approved", "partially_paid", "paid", "overdue", "cancelled", "disputed"};
// Aliases are accepted on reading but never written: "canceled" parses to Cancelled, whose text is
// "cancelled".
constexpr std::array<EnumSpelling<BillStatus>, 2> kBillStatusAliases{
    {{"partiallypaid", BillStatus::PartiallyPaid}, {"canceled", BillStatus::Cancelled}}};

constexpr std::array<std::string_view, 5> kPaymentStatusTexts{"pending", "processed", "cleared", "voided", "failed"};
// The empty table lets payment statuses go through the same reader as the others; its alias scan
// finds nothing.
constexpr std::array<EnumSpelling<PaymentStatusAP>, 0> kNoPaymentStatusAliases{};

constexpr std::array<std::string_view, 6> kRunStatusTexts{"draft",      "pending",   "approved",
                                                          "processing", "completed", "cancelled"};
constexpr std::array<EnumSpelling<PaymentRunStatus>, 3> kRunStatusAliases{{{"in_progress", PaymentRunStatus::Processing},
                                                                           {"inprogress", PaymentRunStatus::Processing},
                                                                           {"canceled", PaymentRunStatus::Cancelled}}};

constexpr std::array<std::string_view, 6> kMethodTexts{"check", "ach", "wire", "credit_card", "cash", "other"};
constexpr std::array<EnumSpelling<PaymentMethodAP>, 1> kMethodAliases{{{"creditcard", PaymentMethodAP::CreditCard}}};

constexpr std::array<std::string_view, 4> kMatchStatusTexts{"not_required", "pending", "matched", "variance"};

}  // namespace

std::string_view bill_status_text(BillStatus v) noexcept { return enum_text(kBillStatusTexts, v); }
std::string_view payment_status_ap_text(PaymentStatusAP v) noexcept { return enum_text(kPaymentStatusTexts, v); }
std::string_view payment_run_status_text(PaymentRunStatus v) noexcept { return enum_text(kRunStatusTexts, v); }
std::string_view payment_method_ap_text(PaymentMethodAP v) noexcept { return enum_text(kMethodTexts, v); }
std::string_view three_way_match_status_text(ThreeWayMatchStatus v) noexcept {
    return enum_text(kMatchStatusTexts, v);
}

std::expected<BillStatus, std::string> parse_bill_status(std::string_view text) {
    return parse_trimmed_status(kBillStatusTexts, kBillStatusAliases, text, "Unknown bill status: ");
}
std::expected<PaymentStatusAP, std::string> parse_payment_status_ap(std::string_view text) {
    return parse_trimmed_status(kPaymentStatusTexts, kNoPaymentStatusAliases, text, "Unknown payment status: ");
}
std::expected<PaymentRunStatus, std::string> parse_payment_run_status(std::string_view text) {
    return parse_trimmed_status(kRunStatusTexts, kRunStatusAliases, text, "Unknown payment run status: ");
}
std::expected<PaymentMethodAP, std::string> parse_payment_method_ap(std::string_view text) {
    // Unlike the status parsers, this one does not trim, so " ach" is refused, and the failure
    // text does not quote the input.
    if (auto v = parse_enum_text<PaymentMethodAP>(kMethodTexts, kMethodAliases, text)) return *v;
    return std::unexpected(std::string("Matching variant not found"));
}

PaymentMethodAP payment_method_ap_from_label(std::string_view text) {
    // No spelling is an error here, and nothing is trimmed, so " ach" becomes Other.
    const std::string lowered = to_lower(text);
    // Only the five named texts; "creditcard" and "other" itself both land on other below.
    for (PaymentMethodAP m : {PaymentMethodAP::Check, PaymentMethodAP::Ach, PaymentMethodAP::Wire,
                              PaymentMethodAP::CreditCard, PaymentMethodAP::Cash}) {
        if (lowered == payment_method_ap_text(m)) return m;
    }
    return PaymentMethodAP::Other;
}

BillStatus bill_status_after_settlement(const Bill& bill, bool after_void) noexcept {
    // The amount due is tested first because a fully paid bill also has a positive amount paid.
    // With 100 paid and 0 due the bill is Paid; with 40 paid and 60 due it falls to the next test
    // and is PartiallyPaid. A negative amount due also counts as Paid.
    if (!bill.amount_due.is_positive()) return BillStatus::Paid;
    if (bill.amount_paid.is_positive()) return BillStatus::PartiallyPaid;
    // Reached only when something is due and nothing is paid. A Paid bill whose sole payment was
    // voided must not keep that status, so it returns to Approved.
    if (!after_void || bill.status == BillStatus::Overdue) return bill.status;
    return BillStatus::Approved;
}

// For 3 x 0.33335 at 50 %, the exact amount 1.00005 is stored as 1.0001 and the tax 0.500025 as
// 0.5000; a tax taken from the rounded amount would be 0.5001. The price is stored as 0.3334, so
// stored quantity times stored price need not equal the stored amount.
std::expected<BillItemFigures, DecimalError> bill_item_figures(const CreateBillItem& input) {
    // The amount and the tax come from the inputs as given; only the stored values are rounded,
    // so a rounded amount never feeds the tax.
    auto amount = input.quantity.checked_mul(input.unit_price);
    if (!amount) return std::unexpected(amount.error());
    // Stays zero without a rate; the absent rate is kept absent in the figures, which sets it
    // apart from a rate of 0.
    Decimal tax;
    if (input.tax_rate) {
        auto product = amount->checked_mul(*input.tax_rate);
        if (!product) return std::unexpected(product.error());
        auto divided = product->checked_div(Decimal::from_int64(100));
        if (!divided) return std::unexpected(divided.error());
        tax = *divided;
    }
    constexpr auto kHalfAway = RoundingStrategy::HalfAwayFromZero;
    BillItemFigures figures{
        .quantity = input.quantity.round_dp(4, kHalfAway),
        .unit_price = input.unit_price.round_dp(4, kHalfAway),
        .amount = amount->round_dp(4, kHalfAway),
        .tax_rate = std::nullopt,
        .tax_amount = tax.round_dp(4, kHalfAway),
    };
    if (input.tax_rate) figures.tax_rate = input.tax_rate->round_dp(6, kHalfAway);
    return figures;
}

// Bills and payments share the dated form of the receivables documents; runs carry the minute.
std::string generate_bill_number() { return generate_ar_document_number("BILL-", Timestamp::now()); }
std::string generate_payment_number() { return generate_ar_document_number("APMT-", Timestamp::now()); }
std::string generate_run_number() {
    std::string number("RUN-");
    number += format_utc(Timestamp::now(), "%Y%m%d%H%M");
    number += '-';
    // The first hyphen of the UUID text comes after eight characters, so these four are all hex
    // digits. They alone tell apart runs numbered within the same minute.
    number += to_ascii_upper(Uuid::new_v4().to_string().substr(0, 4));
    return number;
}

std::expected<bool, DecimalError> within_tolerance(const Decimal& reference, const Decimal& observed,
                                                   const Decimal& tolerance_percent) {
    auto diff = observed.checked_sub(reference);
    if (!diff) return std::unexpected(diff.error());
    // Returns before any percentage is formed: 0 against 0 passes, and any other observed value
    // fails whatever the tolerance.
    if (reference.is_zero()) return diff->is_zero();
    // Both sides are multiplied out instead of dividing, which avoids a rounded quotient at the
    // limit. For reference 200, observed 210 and 5 %, 10 x 100 = 1000 equals 200 x 5 = 1000 and
    // passes; 211 gives 1100 and fails. The absolute values make a shortfall count like an excess.
    auto lhs = diff->abs().checked_mul(Decimal::from_int64(100));
    if (!lhs) return std::unexpected(lhs.error());
    auto rhs = reference.abs().checked_mul(tolerance_percent);
    if (!rhs) return std::unexpected(rhs.error());
    return *lhs <= *rhs;
}

std::expected<ThreeWayMatchReport, DecimalError> match_bill_lines(const std::vector<BillItem>& bill_items,
                                                                  const std::vector<PurchaseOrderItem>& po_items,
                                                                  const std::vector<ReceiptItem>& receipt_items,
                                                                  const std::optional<Decimal>& tolerance_percent) {
    ThreeWayMatchReport report;
    report.tolerance_percent =
        tolerance_percent && !tolerance_percent->is_negative() ? *tolerance_percent : Decimal();
    const Decimal& t = report.tolerance_percent;

    // Sums every receipt item, whether or not a bill line refers to it; the total serves only to
    // decide on Pending at the end.
    Decimal total_received;
    for (const ReceiptItem& r : receipt_items) {
        auto sum = total_received.checked_add(r.received_quantity);
        if (!sum) return std::unexpected(sum.error());
        total_received = *sum;
    }

    for (const BillItem& item : bill_items) {
        ThreeWayMatchReportLine line{
            .po_line_id = item.po_line_id,
            .bill_item_id = item.id,
            .description = item.description,
            .billed_quantity = item.quantity,
            .billed_unit_cost = item.unit_price,
        };
        const PurchaseOrderItem* po_line = nullptr;
        if (item.po_line_id) {
            // Several receipts may cover one order line, so their quantities are added: deliveries
            // of 4 and 6 count as 10.
            for (const ReceiptItem& r : receipt_items) {
                if (r.po_line_id != item.po_line_id) continue;
                auto sum = line.received_quantity.checked_add(r.received_quantity);
                if (!sum) return std::unexpected(sum.error());
                line.received_quantity = *sum;
            }
            for (const PurchaseOrderItem& p : po_items) {
                if (p.id == *item.po_line_id) {
                    po_line = &p;
                    break;
                }
            }
        }
        // Positive when more was billed than received. It is also set for a line without an order
        // link, where received is zero and the variance is the whole billed quantity.
        auto qty_var = line.billed_quantity.checked_sub(line.received_quantity);
        if (!qty_var) return std::unexpected(qty_var.error());
        line.quantity_variance = *qty_var;

        // Covers both an absent po_line_id and one that no purchase order item carries. The
        // ordered fields then stay absent and no tolerance test runs.
        if (po_line == nullptr) {
            line.issues.emplace_back("bill line is not linked to a purchase order line");
        } else {
            line.ordered_quantity = po_line->quantity_ordered;
            line.ordered_unit_cost = po_line->unit_cost;
            auto price_var = line.billed_unit_cost.checked_sub(po_line->unit_cost);
            if (!price_var) return std::unexpected(price_var.error());
            line.price_variance = *price_var;

            // The ordered quantity is the reference, and underbilling counts too: 6 billed of 10
            // ordered is an issue at 5 %. The three tests are independent, so one line can collect
            // several issues.
            auto ordered_ok = within_tolerance(po_line->quantity_ordered, line.billed_quantity, t);
            if (!ordered_ok) return std::unexpected(ordered_ok.error());
            if (!*ordered_ok) {
                line.issues.push_back("billed quantity " + line.billed_quantity.to_string() +
                                      " differs from ordered quantity " + po_line->quantity_ordered.to_string() +
                                      " beyond tolerance");
            }
            auto price_ok = within_tolerance(po_line->unit_cost, line.billed_unit_cost, t);
            if (!price_ok) return std::unexpected(price_ok.error());
            if (!*price_ok) {
                line.issues.push_back("billed unit price " + line.billed_unit_cost.to_string() +
                                      " differs from ordered unit cost " + po_line->unit_cost.to_string() +
                                      " beyond tolerance");
            }
            auto received_ok = within_tolerance(line.received_quantity, line.billed_quantity, t);
            if (!received_ok) return std::unexpected(received_ok.error());
            if (!*received_ok) {
                // With zero received, the tolerance test fails for any nonzero billed quantity, so
                // this case gets its own wording.
                if (line.received_quantity.is_zero()) {
                    line.issues.emplace_back("no quantity received against this purchase order line");
                } else {
                    line.issues.push_back("billed quantity " + line.billed_quantity.to_string() +
                                          " differs from received quantity " + line.received_quantity.to_string() +
                                          " beyond tolerance");
                }
            }
        }
        // The issue list alone decides whether a line matched; a nonzero variance within tolerance
        // leaves it matched. The count is taken before the line is moved into the report.
        line.matched = line.issues.empty();
        if (!line.matched) ++report.variance_line_count;
        report.lines.push_back(std::move(line));
    }

    // Pending takes precedence over variances: with nothing received, the lines keep their issues
    // and the count may be above zero. If goods arrived only for other order lines, the total is
    // not zero and the result is Variance. A bill without items is Matched once anything was
    // received.
    if (total_received.is_zero()) {
        report.match_status = ThreeWayMatchStatus::Pending;
    } else {
        report.match_status =
            report.variance_line_count > 0 ? ThreeWayMatchStatus::Variance : ThreeWayMatchStatus::Matched;
    }
    return report;
}

}  // namespace velmora::core
