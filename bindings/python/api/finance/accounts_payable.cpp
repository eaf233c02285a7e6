// The Python classes of accounts payable: `AccountsPayableApi` with its eight methods, the data
// classes `Bill` and `ApAgingSummary`, and the three-way match results `ThreeWayMatchResult` and
// `ThreeWayMatchLine`, declared over the shared frame. Failures show the error's own text,
// without a method prefix, except the three-way match's. Not the storage
// (db/repos/finance/accounts_payable) nor the match itself (db/three_way_match).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/finance/aging_summary.hpp"
#include "api/class_list.hpp"
#include "core/models/finance/accounts_payable.hpp"
#include "core/settling_amount.hpp"
#include "db/backend.hpp"
#include "db/repos/finance/accounts_payable.hpp"
#include "db/three_way_match.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// A failed operation raises RuntimeError with the error's text alone.
constexpr const char* kBareError = "";

// The view of a bill that the bill methods return. Its amounts are floats and so only near the
// exact decimals of the core bill; calculations belong on the core side.
struct BillData {
    std::string id;
    std::string bill_number;
    std::string supplier_id;
    double total_amount = 0.0;
    double amount_paid = 0.0;
    // A caller may pass this float straight back to pay_bill to settle the bill, even when the
    // decimal has no exact float form.
    double amount_due = 0.0;
    std::string status;
    std::string due_date;
    static const ClassDef& py_class() { return bill_class(); }

    // Copies from a const bill instead of moving, so bills_data can use it on a list that it does
    // not own.
    static BillData from(const core::Bill& b) {
        return BillData{.id = uuid_text(b.id),
                        .bill_number = b.bill_number,
                        .supplier_id = uuid_text(b.supplier_id),
                        .total_amount = decimal_to_float(b.total_amount),
                        .amount_paid = decimal_to_float(b.amount_paid),
                        .amount_due = decimal_to_float(b.amount_due),
                        .status = std::string(core::bill_status_text(b.status)),
                        .due_date = timestamp_to_rfc3339_text(b.due_date)};
    }
};

using ApAgingSummaryData = AgingSummaryData<&ap_aging_summary_class>;

// One compared line. Unlike BillData it carries quantities and costs as decimal text, so no digits
// are lost to floats. The purchase order id and the ordered figures may be absent, while the
// received and billed figures and both variances are filled for each line.
struct ThreeWayMatchLineData {
    std::optional<std::string> po_line_id;
    std::string bill_item_id;
    std::string description;
    std::optional<std::string> ordered_quantity;
    std::optional<std::string> ordered_unit_cost;
    std::string received_quantity;
    std::string billed_quantity;
    std::string billed_unit_cost;
    std::string quantity_variance;
    std::string price_variance;
    bool matched = false;
    std::vector<std::string> issues;
    static const ClassDef& py_class() { return three_way_match_line_class(); }

    // Takes the line by value so that the description and the issue list can be moved out; the
    // caller gives up its line with std::move.
    static ThreeWayMatchLineData from(core::ThreeWayMatchReportLine l) {
        return ThreeWayMatchLineData{.po_line_id = uuid_text(l.po_line_id),
                                     .bill_item_id = uuid_text(l.bill_item_id),
                                     .description = std::move(l.description),
                                     .ordered_quantity = decimal_text(l.ordered_quantity),
                                     .ordered_unit_cost = decimal_text(l.ordered_unit_cost),
                                     .received_quantity = decimal_text(l.received_quantity),
                                     .billed_quantity = decimal_text(l.billed_quantity),
                                     .billed_unit_cost = decimal_text(l.billed_unit_cost),
                                     .quantity_variance = decimal_text(l.quantity_variance),
                                     .price_variance = decimal_text(l.price_variance),
                                     .matched = l.matched,
                                     .issues = std::move(l.issues)};
    }
};

struct ThreeWayMatchResultData {
    std::string match_status;
    std::optional<std::uint32_t> variance_line_count;  // only with the status variance
    // Comes from the report and not from the argument, so it is filled even when the caller gave
    // no tolerance.
    std::string tolerance_percent;
    std::vector<ThreeWayMatchLineData> lines;
    static const ClassDef& py_class() { return three_way_match_result_class(); }
};

// Keeps the order of the input, and an empty input gives an empty list. Shared by list_bills and
// get_overdue_bills.
std::vector<BillData> bills_data(const std::vector<core::Bill>& bills) {
    std::vector<BillData> out;
    out.reserve(bills.size());
    for (const core::Bill& b : bills) out.push_back(BillData::from(b));
    return out;
}

// Both arguments are parsed before the store is touched, the id first, so a bad id is the one
// reported when both are bad. The result shows the bill as the repository returned it, with the
// number and status it has there.
Outcome<BillData> create_bill(Facade& f, std::string supplier_id, std::string due_date) {
    VELMORA_PY_TRY(core::Uuid supplier, parse_uuid_inline(supplier_id));
    VELMORA_PY_TRY(core::Timestamp due, parse_timestamp_fixed(due_date, "Invalid due_date format"));
    VELMORA_PY_TRY(core::Bill b, f.backend().accounts_payable()->create_bill(
                                     core::CreateBill{.supplier_id = supplier, .due_date = due}));
    return BillData::from(b);
}

// A malformed id is an error, while a well-formed id without a bill gives an empty optional.
Outcome<std::optional<BillData>> get_bill(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid bill_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::Bill> b, f.backend().accounts_payable()->get_bill(bill_id));
    if (!b) return std::optional<BillData>();
    return std::optional<BillData>(BillData::from(*b));
}

// Sets no condition of its own: the filter is default-constructed, and Python has no parameter to
// narrow it.
Outcome<std::vector<BillData>> list_bills(Facade& f) {
    VELMORA_PY_TRY(std::vector<core::Bill> bills, f.backend().accounts_payable()->list_bills(core::BillFilter{}));
    return bills_data(bills);
}

// Whether the bill may be approved is left to the repository; only the form of the id is checked
// here.
Outcome<BillData> approve_bill(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid bill_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Bill b, f.backend().accounts_payable()->approve_bill(bill_id));
    return BillData::from(b);
}

// Pays towards one bill: reads it, fixes the exact amount, checks amount, status and upper limit
// in that order, records the payment and reads the bill again for the result. Each check returns
// before create_payment, so a refused call records nothing.
Outcome<BillData> pay_bill(Facade& f, std::string id, double amount, std::optional<std::string> payment_method) {
    VELMORA_PY_TRY(core::Uuid bill_id, parse_uuid_inline(id));
    // Leaving out the method means Check.
    const core::PaymentMethodAP method =
        payment_method ? core::payment_method_ap_from_label(*payment_method) : core::PaymentMethodAP::Check;
    // Converted before the bill is read, so an amount that cannot become a decimal is reported
    // even if the bill does not exist. The original float is still needed below, where
    // settling_amount compares it with the amount due.
    VELMORA_PY_TRY(const Decimal converted, decimal_from_float_arg("amount", amount));
    const auto repo = f.backend().accounts_payable();
    VELMORA_PY_TRY(std::optional<core::Bill> found, repo->get_bill(bill_id));
    // Unlike get_bill, a missing bill is an error here, because there is nothing to pay.
    if (!found) return std::unexpected(Failure(core::CommerceError::not_found()));
    // A mutable reference into found, since the fallback at the end updates these figures in
    // place.
    core::Bill& bill = *found;
    // The float of the amount due pays exactly that amount.
    const Decimal value = core::settling_amount(converted, amount, bill.amount_due);
    // The amount before the status: a zero amount is reported even for a draft bill.
    if (!value.is_positive()) {
        // Negative amounts end here too.
        return std::unexpected(Failure(core::CommerceError::validation("Payment amount must be greater than zero")));
    }
    // A draft or an already paid bill is refused here. Overdue is in the list so that a late bill
    // can still be paid.
    if (bill.status != core::BillStatus::Approved && bill.status != core::BillStatus::PartiallyPaid &&
        bill.status != core::BillStatus::Overdue) {
        return std::unexpected(Failure(core::CommerceError::validation("Bill is not in a payable status")));
    }
    // Equality passes: with 100.00 due, 100.00 is accepted and 100.01 is refused. The comparison
    // uses the settled value, so float rounding of the full amount due cannot push it over the
    // limit.
    if (value > bill.amount_due) {
        return std::unexpected(Failure(core::CommerceError::validation("Payment amount exceeds bill amount due")));
    }
    // The single allocation carries the whole payment, so no part of it is left unassigned.
    // Supplier and currency come from the bill, which keeps the payment consistent with it. Only a
    // failure matters here, as the created payment itself is not used.
    VELMORA_PY_CHECK(repo->create_payment(core::CreateBillPayment{
        .supplier_id = bill.supplier_id,
        .amount = value,
        .allocations = {core::CreateBillPaymentAllocation{.bill_id = bill_id, .amount = value}},
        .payment_method = method,
        .currency = bill.currency}));
    // Read again so that the caller gets the amounts and status as stored after the payment, not a
    // local estimate.
    VELMORA_PY_TRY(std::optional<core::Bill> after, repo->get_bill(bill_id));
    if (after) return BillData::from(*after);
    // The bill went between the payment and the read: show what the payment made of it. The
    // amounts were checked in range above (value <= amount_due), so the figures hold.
    bill.amount_paid = bill.amount_paid.checked_add(value).value_or(bill.amount_paid);
    // If a checked operation has no result, the old figure stays. With 20 paid, 100 due and a
    // payment of 30, the bill shows 50 paid and 70 due.
    bill.amount_due = bill.amount_due.checked_sub(value).value_or(bill.amount_due);
    // Has to follow the subtraction, because it looks at what is still due: 70 left gives
    // PartiallyPaid, 0 left gives Paid. A bill that was Overdue becomes PartiallyPaid here as
    // well.
    bill.status = bill.amount_due.is_positive() ? core::BillStatus::PartiallyPaid : core::BillStatus::Paid;
    return BillData::from(bill);
}

// The conversion is the shared template's, which accepts the payables summary because it has the
// same six amounts by name.
Outcome<ApAgingSummaryData> get_aging_summary(Facade& f) {
    VELMORA_PY_TRY(core::ApAgingSummary s, f.backend().accounts_payable()->get_aging_summary());
    return ApAgingSummaryData::from(s);
}

// The repository decides which bills count as overdue; nothing is filtered here.
Outcome<std::vector<BillData>> get_overdue_bills(Facade& f) {
    VELMORA_PY_TRY(std::vector<core::Bill> bills, f.backend().accounts_payable()->get_overdue_bills());
    return bills_data(bills);
}

// The event is published here, under the state lock, before the result leaves the call.
Outcome<ThreeWayMatchResultData> three_way_match(Facade& f, std::string bill_id,
                                                 std::optional<std::string> tolerance_percent) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_inline(bill_id));
    // Stays empty when no tolerance is given, so the match can tell "not given" from an explicit
    // value.
    std::optional<Decimal> tolerance;
    if (tolerance_percent) {
        // Assigns to the variable declared outside the block instead of declaring a new one, which
        // would be gone before the match runs. Text such as "2.5" stays exact because it never
        // passes through a float.
        VELMORA_PY_TRY(tolerance, parse_decimal_arg("tolerance_percent", *tolerance_percent));
    }
    // Matching and publishing are one call, so a bad id or tolerance, which returns earlier,
    // publishes nothing.
    VELMORA_PY_TRY(core::ThreeWayMatchReport report,
                   db::three_way_match_and_publish(f.backend(), f.events(), id, tolerance));
    ThreeWayMatchResultData out{.match_status = std::string(core::three_way_match_status_text(report.match_status)),
                                .tolerance_percent = decimal_text(report.tolerance_percent)};
    // For any other status the count stays empty rather than 0, whatever the report holds.
    if (report.match_status == core::ThreeWayMatchStatus::Variance) out.variance_line_count = report.variance_line_count;
    out.lines.reserve(report.lines.size());
    // The loop variable is a non-const reference so that each line can be moved out; the report's
    // lines must not be read after this.
    for (core::ThreeWayMatchReportLine& line : report.lines) out.lines.push_back(ThreeWayMatchLineData::from(std::move(line)));
    return out;
}

}  // namespace

// The parameter names follow the C++ parameters after Facade&, in the same order. Only
// three_way_match has an error prefix; giving one to the others would change the message texts
// that Python callers see.
const ClassDef& accounts_payable_api_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("AccountsPayableApi")
            .method<&create_bill>({.name = "create_bill", .params = {"supplier_id", "due_date"}, .error = kBareError})
            .method<&get_bill>({.name = "get_bill", .params = {"id"}, .error = kBareError})
            .method<&list_bills>({.name = "list_bills", .error = kBareError})
            .method<&approve_bill>({.name = "approve_bill", .params = {"id"}, .error = kBareError})
            .method<&pay_bill>({.name = "pay_bill", .params = {"id", "amount", "payment_method=None"},
                                .error = kBareError})
            .method<&get_aging_summary>({.name = "get_aging_summary", .error = kBareError})
            .method<&get_overdue_bills>({.name = "get_overdue_bills", .error = kBareError})
            .method<&three_way_match>(
                {.name = "three_way_match",
                 .params = {"bill_id", "tolerance_percent=None"},
                 .error = "Failed to three-way match bill: ",
                 .doc = "Three-way match a bill against its purchase order and receipts.\n\n"
                        "`tolerance_percent` is an exact decimal string (5 means 5 %); leaving it out\n"
                        "asks for exact matching."})
            .build();
    return def;
}

// The currency of the core bill is not among the attributes, so the three amounts reach Python
// without it.
const ClassDef& bill_class() {
    static const ClassDef def = ClassBuilder<BillData>("Bill")
                                    .field<&BillData::id>("id")
                                    .field<&BillData::bill_number>("bill_number")
                                    .field<&BillData::supplier_id>("supplier_id")
                                    .field<&BillData::total_amount>("total_amount")
                                    .field<&BillData::amount_paid>("amount_paid")
                                    .field<&BillData::amount_due>("amount_due")
                                    .field<&BillData::status>("status")
                                    .field<&BillData::due_date>("due_date")
                                    .build();
    return def;
}

// The field list lives in the shared header, so a change there also alters the receivables class.
const ClassDef& ap_aging_summary_class() {
    static const ClassDef def = aging_summary_class_def<ApAgingSummaryData>("ApAgingSummary");
    return def;
}

const ClassDef& three_way_match_line_class() {
    using L = ThreeWayMatchLineData;
    static const ClassDef def =
        ClassBuilder<L>("ThreeWayMatchLine", "One line of a three-way match. Quantities and costs are decimal strings.")
            .field<&L::po_line_id>("po_line_id")
            .field<&L::bill_item_id>("bill_item_id")
            .field<&L::description>("description")
            .field<&L::ordered_quantity>("ordered_quantity")
            .field<&L::ordered_unit_cost>("ordered_unit_cost")
            .field<&L::received_quantity>("received_quantity")
            .field<&L::billed_quantity>("billed_quantity")
            .field<&L::billed_unit_cost>("billed_unit_cost")
            .field<&L::quantity_variance>("quantity_variance")
            .field<&L::price_variance>("price_variance")
            .field<&L::matched>("matched")
            .field<&L::issues>("issues")
            .build();
    return def;
}

// The elements of lines are ThreeWayMatchLineData, whose py_class() names the class defined above.
const ClassDef& three_way_match_result_class() {
    using R = ThreeWayMatchResultData;
    static const ClassDef def =
        ClassBuilder<R>("ThreeWayMatchResult",
                        "The result of a three-way match of a bill against its purchase order and receipts.")
            .field<&R::match_status>("match_status")
            .field<&R::variance_line_count>("variance_line_count")
            .field<&R::tolerance_percent>("tolerance_percent")
            .field<&R::lines>("lines")
            .build();
    return def;
}

}  // namespace velmora::py::api
