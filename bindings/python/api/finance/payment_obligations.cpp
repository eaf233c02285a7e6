// The Python classes of payment obligations: the data classes `PaymentObligation` and
// `PaymentObligationDashboard` and `PaymentObligations` with its eight methods, declared over
// the shared frame. Not the storage (db/repos/finance/payment_obligations).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/finance/payment_obligation.hpp"
#include "db/backend.hpp"
#include "db/repos/finance/payment_obligations.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Carries payment obligations between Python and the backend, with money and dates as text in both
// directions. The functions follow one order: parse the arguments, require the backend capability,
// call the repository, then convert the result. Bad input is therefore reported before a missing
// capability, and the repository is not reached in either case. Obligations pass through
// `to_data`, which can itself fail because it derives the outstanding amount, while the dashboard
// is converted in place. The definitions at the end bind all this to Python names.
struct PaymentObligationData {
    std::string id;
    std::string number;
    std::string supplier_id;
    std::optional<std::string> purchase_order_id;
    // The three amounts are decimal text rather than floats, so no digits are lost to binary
    // rounding on the way to Python.
    std::string amount;
    std::string amount_paid;
    // Derived in `to_data` from the obligation at conversion time, so it is a snapshot and does
    // not follow later payments.
    std::string outstanding;
    std::string currency;
    std::string due_date;
    std::string status;
    std::vector<std::string> linked_bill_ids;
    std::optional<std::string> notes;
    std::string created_at;
    std::string updated_at;
    // Links the C++ type to its Python class definition, which is built near the end.
    static const ClassDef& py_class() { return payment_obligation_class(); }
};

// Totals for one given day. Counts stay integers, while the two money sums are decimal text like
// the amounts of a single obligation.
struct PaymentObligationDashboardData {
    std::uint64_t open_count = 0;
    std::string total_outstanding;
    std::uint64_t overdue_count = 0;
    std::string overdue_amount;
    static const ClassDef& py_class() { return payment_obligation_dashboard_class(); }
};

// Shared by `is_supported` and by the `require` checks, so the answer Python gets beforehand
// concerns the same capability that the calls later insist on.
constexpr db::BackendCapability kCapability = db::BackendCapability::PaymentObligations;

Outcome<PaymentObligationData> to_data(core::PaymentObligation o) {
    // Worked out first, while the obligation is still whole: the steps below move its number and
    // notes away. A failure here returns before any output is built.
    VELMORA_PY_TRY(Decimal outstanding, core::obligation_outstanding(o));
    // The bill ids start empty because each one has to be turned into text, which the loop below
    // does.
    PaymentObligationData out{.id = uuid_text(o.id),
                              .number = std::move(o.number),
                              .supplier_id = uuid_text(o.supplier_id),
                              .purchase_order_id = uuid_text(o.purchase_order_id),
                              .amount = decimal_text(o.amount),
                              .amount_paid = decimal_text(o.amount_paid),
                              .outstanding = decimal_text(outstanding),
                              .currency = std::string(o.currency.as_str()),
                              .due_date = date_text(o.due_date),
                              .status = std::string(core::payment_obligation_status_text(o.status)),
                              .linked_bill_ids = {},
                              .notes = std::move(o.notes),
                              .created_at = timestamp_to_rfc3339_text(o.created_at),
                              .updated_at = timestamp_to_rfc3339_text(o.updated_at)};
    // The final size is known, so one reservation avoids regrowth. The order of the bills is kept,
    // and no linked bills gives an empty list rather than None.
    out.linked_bill_ids.reserve(o.linked_bill_ids.size());
    for (const core::Uuid& bill : o.linked_bill_ids) out.linked_bill_ids.push_back(uuid_text(bill));
    return out;
}

// The status rule of the stored column, with the given text in the refusal.
Outcome<core::PaymentObligationStatus> parse_status_arg(const std::string& text) {
    auto status = core::parse_payment_obligation_status(text);
    // The refusal repeats the caller's text, so an input of abc yields "Invalid payment obligation
    // status: abc".
    if (!status) return raise_value_error("Invalid payment obligation status: " + text);
    return *status;
}

// A plain question that returns a bool instead of an `Outcome`, so it answers false where the
// other methods would be stopped by `require`. That is also why its entry in the class definition
// has no error text.
bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

Outcome<PaymentObligationData> create(Facade& f, std::string supplier_id, std::string amount, std::string due_date,
                                      std::optional<std::string> purchase_order_id, std::optional<std::string> currency,
                                      std::optional<std::string> notes) {
    // The parse steps run in this order, so with several bad arguments the caller hears about the
    // first one only: supplier, purchase order, amount, currency, then due date.
    VELMORA_PY_TRY(core::Uuid supplier, parse_uuid_arg("supplier_id", supplier_id));
    VELMORA_PY_TRY(std::optional<core::Uuid> po, parse_optional_uuid_arg("purchase_order_id", purchase_order_id));
    VELMORA_PY_TRY(Decimal value, parse_decimal_arg("amount", amount));
    // None is accepted and travels on as an empty optional; no default currency is chosen at this
    // level.
    VELMORA_PY_TRY(std::optional<CurrencyCode> code, parse_optional_currency_arg(currency));
    VELMORA_PY_TRY(core::Date due, parse_date_arg("due_date", due_date));
    // Must stay ahead of the `payment_obligations()` call, since the repository is meant to be
    // used only once the backend has confirmed the capability.
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::PaymentObligation o,
                   f.backend().payment_obligations()->create_obligation(core::CreatePaymentObligation{
                       .supplier_id = supplier,
                       .purchase_order_id = po,
                       .amount = value,
                       .currency = code,
                       .due_date = due,
                       .notes = std::move(notes)}));
    return to_data(std::move(o));
}

Outcome<std::optional<PaymentObligationData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid obligation_id, parse_uuid_arg("payment_obligation", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::PaymentObligation> o,
                   f.backend().payment_obligations()->get_obligation(obligation_id));
    // No such obligation is a normal outcome and becomes an empty optional; malformed ids and
    // backend failures have already left as errors.
    if (!o) return std::optional<PaymentObligationData>();
    // The conversion can fail, so it is unwrapped on its own before the value is wrapped in the
    // optional.
    VELMORA_PY_TRY(PaymentObligationData data, to_data(std::move(*o)));
    return std::optional<PaymentObligationData>(std::move(data));
}

Outcome<std::vector<PaymentObligationData>> list(Facade& f, std::optional<std::string> supplier_id,
                                                 std::optional<std::string> status,
                                                 std::optional<std::string> due_before,
                                                 std::optional<std::uint32_t> limit,
                                                 std::optional<std::uint32_t> offset) {
    // Limit and offset go into the filter unchanged, and None leaves them unset. Being unsigned
    // 32-bit values, they cannot be negative.
    core::PaymentObligationFilter filter{.limit = limit, .offset = offset};
    // Here the macro assigns to an existing member instead of declaring a variable. A missing
    // supplier leaves the criterion empty.
    VELMORA_PY_TRY(filter.supplier_id, parse_optional_uuid_arg("supplier_id", supplier_id));
    // `parse_status_arg` needs actual text, so it runs only when a status was given; otherwise the
    // filter keeps its unset status. A misspelt status is refused rather than ignored, which would
    // widen the result.
    if (status) {
        VELMORA_PY_TRY(filter.status, parse_status_arg(*status));
    }
    // The same pattern as for the status: the date is parsed only when present, and a bad one ends
    // the call.
    if (due_before) {
        VELMORA_PY_TRY(filter.due_before, parse_date_arg("due_before", *due_before));
    }
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::PaymentObligation> rows,
                   f.backend().payment_obligations()->list_payment_obligations(filter));
    std::vector<PaymentObligationData> out;
    out.reserve(rows.size());
    // One obligation that fails to convert ends the whole call with its error, so Python receives
    // either the complete list or none of it. Each row is moved from and must not be read again.
    for (core::PaymentObligation& o : rows) {
        VELMORA_PY_TRY(PaymentObligationData data, to_data(std::move(o)));
        out.push_back(std::move(data));
    }
    return out;
}

Outcome<PaymentObligationData> record_payment(Facade& f, std::string id, std::string amount) {
    VELMORA_PY_TRY(core::Uuid obligation_id, parse_uuid_arg("payment_obligation", id));
    // The amount arrives as text and is parsed straight to a `Decimal`, with no float in between,
    // unlike the payment method of the invoices.
    VELMORA_PY_TRY(Decimal value, parse_decimal_arg("amount", amount));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::PaymentObligation o,
                   f.backend().payment_obligations()->record_obligation_payment(obligation_id, value));
    return to_data(std::move(o));
}

Outcome<PaymentObligationData> set_status(Facade& f, std::string id, std::string status) {
    VELMORA_PY_TRY(core::Uuid obligation_id, parse_uuid_arg("payment_obligation", id));
    // Only the spelling of the status is checked here. Whether the change is acceptable for this
    // obligation is left to the repository call.
    VELMORA_PY_TRY(core::PaymentObligationStatus value, parse_status_arg(status));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::PaymentObligation o,
                   f.backend().payment_obligations()->set_obligation_status(obligation_id, value));
    return to_data(std::move(o));
}

Outcome<PaymentObligationData> link_bill(Facade& f, std::string id, std::string bill_id) {
    VELMORA_PY_TRY(core::Uuid obligation_id, parse_uuid_arg("payment_obligation", id));
    // Both ids are strings in the signature, so their order matters: the obligation comes first,
    // then the bill. Separate labels tell the two apart when one is malformed.
    VELMORA_PY_TRY(core::Uuid bill, parse_uuid_arg("bill_id", bill_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::PaymentObligation o, f.backend().payment_obligations()->link_bill(obligation_id, bill));
    return to_data(std::move(o));
}

Outcome<PaymentObligationDashboardData> dashboard(Facade& f, std::string today) {
    // The day is supplied by the caller and not read from a clock here, so the same call can be
    // made for another date.
    VELMORA_PY_TRY(core::Date day, parse_date_arg("today", today));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::PaymentObligationDashboard d, f.backend().payment_obligations()->obligation_dashboard(day));
    // Nothing is derived in this step, so unlike `to_data` it has no failure path of its own; the
    // sums are only turned into text.
    return PaymentObligationDashboardData{.open_count = d.open_count,
                                          .total_outstanding = decimal_text(d.total_outstanding),
                                          .overdue_count = d.overdue_count,
                                          .overdue_amount = decimal_text(d.overdue_amount)};
}

}  // namespace

const ClassDef& payment_obligation_class() {
    // Created on the first call and shared by later ones. The quoted names are what Python code
    // reads, so they must stay stable even if a member is renamed.
    static const ClassDef def =
        ClassBuilder<PaymentObligationData>("PaymentObligation",
                                            "A scheduled amount owed to a supplier. Money values are exact decimal\n"
                                            "strings; dates are ISO strings (YYYY-MM-DD).")
            .field<&PaymentObligationData::id>("id")
            .field<&PaymentObligationData::number>("number")
            .field<&PaymentObligationData::supplier_id>("supplier_id")
            .field<&PaymentObligationData::purchase_order_id>("purchase_order_id")
            .field<&PaymentObligationData::amount>("amount")
            .field<&PaymentObligationData::amount_paid>("amount_paid")
            .field<&PaymentObligationData::outstanding>("outstanding")
            .field<&PaymentObligationData::currency>("currency")
            .field<&PaymentObligationData::due_date>("due_date")
            .field<&PaymentObligationData::status>("status")
            .field<&PaymentObligationData::linked_bill_ids>("linked_bill_ids")
            .field<&PaymentObligationData::notes>("notes")
            .field<&PaymentObligationData::created_at>("created_at")
            .field<&PaymentObligationData::updated_at>("updated_at")
            .build();
    return def;
}

const ClassDef& payment_obligation_dashboard_class() {
    // A function-local static, so its construction happens once even when several threads make the
    // first call together.
    static const ClassDef def =
        ClassBuilder<PaymentObligationDashboardData>(
            "PaymentObligationDashboard",
            "Aggregate summary across payment obligations. Counts are integers, money\n"
            "values are exact decimal strings.")
            .field<&PaymentObligationDashboardData::open_count>("open_count")
            .field<&PaymentObligationDashboardData::total_outstanding>("total_outstanding")
            .field<&PaymentObligationDashboardData::overdue_count>("overdue_count")
            .field<&PaymentObligationDashboardData::overdue_amount>("overdue_amount")
            .build();
    return def;
}

const ClassDef& payment_obligations_class() {
    // The `params` entries are matched to the C++ signatures by position, after `Facade&`. In
    // `create` the supplier, amount and due date are all strings, so the compiler would not notice
    // two of them being swapped; change the list and the function together. Entries with =None
    // belong to `std::optional` parameters and come after the required ones.
    static const ClassDef def =
        ClassBuilder<ApiState>("PaymentObligations",
                               "Payment obligation operations. Money is exchanged as exact decimal strings,\n"
                               "dates as ISO strings (YYYY-MM-DD), enums as snake_case strings.")
            .method<&is_supported>(
                {.name = "is_supported",
                 .doc = "Whether the payment-obligations backend is available on this engine build."})
            .method<&create>({.name = "create",
                              .params = {"supplier_id", "amount", "due_date", "purchase_order_id=None",
                                         "currency=None", "notes=None"},
                              .error = "Failed to create payment obligation: ",
                              .doc = "Create a payment obligation."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get payment obligation: ",
                           .doc = "Get a payment obligation by ID."})
            .method<&list>({.name = "list",
                            .params = {"supplier_id=None", "status=None", "due_before=None", "limit=None",
                                       "offset=None"},
                            .error = "Failed to list payment obligations: ",
                            .doc = "List payment obligations matching the filter."})
            .method<&record_payment>({.name = "record_payment", .params = {"id", "amount"},
                                      .error = "Failed to record payment: ",
                                      .doc = "Record a payment against an obligation."})
            .method<&set_status>({.name = "set_status", .params = {"id", "status"},
                                  .error = "Failed to set payment obligation status: ",
                                  .doc = "Set the obligation status (e.g. `scheduled`, `cancelled`)."})
            .method<&link_bill>({.name = "link_bill", .params = {"id", "bill_id"}, .error = "Failed to link bill: ",
                                 .doc = "Link an AP bill to an obligation."})
            .method<&dashboard>({.name = "dashboard", .params = {"today"},
                                 .error = "Failed to build payment obligation dashboard: ",
                                 .doc = "Aggregate dashboard summary as of the given date (YYYY-MM-DD)."})
            .build();
    return def;
}

}  // namespace velmora::py::api
