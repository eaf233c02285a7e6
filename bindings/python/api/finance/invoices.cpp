// The Python classes of invoices: `Invoices` with its eight methods and the data class
// `Invoice`, declared over the shared frame. Not the storage (db/repos/finance/invoices).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/json.hpp"
#include "core/models/finance/invoice.hpp"
#include "db/backend.hpp"
#include "db/repos/finance/invoices.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Translates between Python calls and the invoice repository of the backend. A call arrives as
// strings and floats; the functions here parse ids and amounts first, then make one repository
// call and flatten the returned `core::Invoice` into this plain struct of strings and doubles. A
// step that fails ends the function through its `Outcome`, so the steps after it do not run. The
// two class definitions at the end bind the functions and fields to their Python names, and the
// struct finds its own definition through `py_class`.
struct InvoiceData {
    std::string id;
    std::string invoice_number;
    std::string customer_id;
    std::optional<std::string> order_id;
    std::string status;
    // Amounts are doubles here, so they are approximate once they leave the decimal model. A total
    // of 0.3 with 0.1 paid makes `balance_due` yield 0.19999999999999998 rather than 0.2.
    double subtotal = 0.0;
    double tax_amount = 0.0;
    double total = 0.0;
    double amount_paid = 0.0;
    std::string due_date;
    std::string created_at;
    // Lets code that knows only the C++ type reach the matching class definition, which is built
    // further down.
    static const ClassDef& py_class() { return invoice_class(); }
};

// Only these fields reach Python; the lines, billing details and other amounts stay behind.
InvoiceData invoice_to_py(core::Invoice v) {
    // The invoice is taken by value, so its number can be moved out instead of copied. Ids,
    // status, amounts and timestamps are converted to new values.
    return InvoiceData{.id = uuid_text(v.id),
                       .invoice_number = std::move(v.invoice_number),
                       .customer_id = uuid_text(v.customer_id),
                       .order_id = uuid_text(v.order_id),
                       .status = std::string(core::invoice_status_text(v.status)),
                       .subtotal = decimal_to_float(v.subtotal),
                       .tax_amount = decimal_to_float(v.tax_amount),
                       .total = decimal_to_float(v.total),
                       .amount_paid = decimal_to_float(v.amount_paid),
                       .due_date = timestamp_to_rfc3339_text(v.due_date),
                       .created_at = timestamp_to_rfc3339_text(v.created_at)};
}

// Takes over the vector and moves each invoice through `invoice_to_py`, keeping the repository's
// order. An empty input gives an empty list, not an error.
std::vector<InvoiceData> invoices_to_py(std::vector<core::Invoice> invoices) {
    std::vector<InvoiceData> out;
    out.reserve(invoices.size());
    for (core::Invoice& v : invoices) out.push_back(invoice_to_py(std::move(v)));
    return out;
}

// Float arithmetic on the two shown floats, not the stored balance.
double balance_due(const InvoiceData& v) { return v.total - v.amount_paid; }

std::string invoice_repr(const InvoiceData& v) {
    // A number of A1 and a status of X give text starting with Invoice(number='A1', status='X',
    // total= and then the plain form of the total.
    return "Invoice(number='" + v.invoice_number + "', status='" + v.status +
           "', total=" + core::json::format_double_plain(v.total) + ")";
}

Outcome<InvoiceData> create(Facade& f, std::string customer_id, std::optional<std::string> order_id,
                            std::optional<std::string> billing_email) {
    // Both ids are parsed before the repository is touched, so a malformed id cannot leave a
    // half-made invoice. The first argument is the label passed along with the text to be parsed.
    VELMORA_PY_TRY(core::Uuid customer, parse_uuid_arg("customer", customer_id));
    VELMORA_PY_TRY(std::optional<core::Uuid> order, parse_optional_uuid_arg("order", order_id));
    // The email is handed on as given, without a check here; when it is None the repository
    // receives an empty optional.
    VELMORA_PY_TRY(core::Invoice v, f.backend().invoices()->create(core::CreateInvoice{
                                        .customer_id = customer,
                                        .order_id = order,
                                        .billing_email = std::move(billing_email)}));
    return invoice_to_py(std::move(v));
}

Outcome<std::optional<InvoiceData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid invoice_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::Invoice> v, f.backend().invoices()->get(invoice_id));
    // An unknown id is a successful result holding an empty optional, kept apart from a failed
    // lookup, which has already returned above.
    if (!v) return std::optional<InvoiceData>();
    return std::optional<InvoiceData>(invoice_to_py(std::move(*v)));
}

Outcome<std::vector<InvoiceData>> list(Facade& f) {
    // The braces pass a default-built filter. The Python method takes no arguments, so callers
    // have no way to narrow or page the result here.
    VELMORA_PY_TRY(std::vector<core::Invoice> all, f.backend().invoices()->list({}));
    return invoices_to_py(std::move(all));
}

Outcome<InvoiceData> send(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid invoice_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Invoice v, f.backend().invoices()->send(invoice_id));
    return invoice_to_py(std::move(v));
}

Outcome<InvoiceData> record_payment(Facade& f, std::string id, double amount, std::optional<std::string> payment_method,
                                    std::optional<std::string> reference) {
    VELMORA_PY_TRY(core::Uuid invoice_id, parse_uuid_inline(id));
    // The float becomes a `Decimal` before the repository sees it, and a value that cannot be
    // converted stops the call before any payment is recorded.
    VELMORA_PY_TRY(Decimal value, decimal_from_float_arg_stepwise("amount", amount));
    VELMORA_PY_TRY(core::Invoice v, f.backend().invoices()->record_payment(
                                        invoice_id, core::RecordInvoicePayment{.amount = value,
                                                                               .payment_method = std::move(payment_method),
                                                                               .reference = std::move(reference)}));
    return invoice_to_py(std::move(v));
}

// The C++ name carries a suffix because `void` is a keyword; the class definition below exposes it
// to Python as plain `void`.
Outcome<InvoiceData> void_invoice(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid invoice_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Invoice v, f.backend().invoices()->void_invoice(invoice_id));
    return invoice_to_py(std::move(v));
}

Outcome<std::vector<InvoiceData>> get_overdue(Facade& f) {
    VELMORA_PY_TRY(std::vector<core::Invoice> overdue, f.backend().invoices()->get_overdue());
    return invoices_to_py(std::move(overdue));
}

Outcome<std::int64_t> count(Facade& f) {
    // Counts with a default-built filter, just as `list` does, so keep the two alike if either
    // gains arguments.
    VELMORA_PY_TRY(std::int64_t n, f.backend().invoices()->count({}));
    return n;
}

}  // namespace

const ClassDef& invoices_class() {
    // Built once, on the first call, and kept for the rest of the program, so the returned
    // reference stays valid. Each `params` list must follow the order of the C++ parameters after
    // `Facade&`, and the ones marked =None match the `std::optional` parameters. The error texts
    // end in a colon and a space so that a reason can follow.
    static const ClassDef def =
        ClassBuilder<ApiState>("Invoices", "Invoice management operations.")
            .method<&create>({.name = "create",
                              .params = {"customer_id", "order_id=None", "billing_email=None"},
                              .error = "Failed to create invoice: ",
                              .doc = "Create a new invoice."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get invoice: ",
                           .doc = "Get an invoice by ID."})
            .method<&list>({.name = "list", .error = "Failed to list invoices: ", .doc = "List all invoices."})
            .method<&send>({.name = "send", .params = {"id"}, .error = "Failed to send invoice: ",
                            .doc = "Send an invoice."})
            .method<&record_payment>({.name = "record_payment",
                                      .params = {"id", "amount", "payment_method=None", "reference=None"},
                                      .error = "Failed to record payment: ",
                                      .doc = "Record a payment against an invoice."})
            .method<&void_invoice>({.name = "void", .params = {"id"}, .error = "Failed to void invoice: ",
                                    .doc = "Void an invoice."})
            .method<&get_overdue>({.name = "get_overdue", .error = "Failed to get overdue invoices: ",
                                   .doc = "Get overdue invoices."})
            .method<&count>({.name = "count", .error = "Failed to count invoices: ", .doc = "Count invoices."})
            .build();
    return def;
}

const ClassDef& invoice_class() {
    // The strings are the attribute names Python code sees, so changing one breaks callers even
    // when the C++ member keeps its name. `balance_due` has no member behind it and is derived
    // from the other fields by the function above.
    static const ClassDef def = ClassBuilder<InvoiceData>("Invoice", "Invoice data.")
                                    .field<&InvoiceData::id>("id")
                                    .field<&InvoiceData::invoice_number>("invoice_number")
                                    .field<&InvoiceData::customer_id>("customer_id")
                                    .field<&InvoiceData::order_id>("order_id")
                                    .field<&InvoiceData::status>("status")
                                    .field<&InvoiceData::subtotal>("subtotal")
                                    .field<&InvoiceData::tax_amount>("tax_amount")
                                    .field<&InvoiceData::total>("total")
                                    .field<&InvoiceData::amount_paid>("amount_paid")
                                    .field<&InvoiceData::due_date>("due_date")
                                    .field<&InvoiceData::created_at>("created_at")
                                    .computed<&balance_due>("balance_due")
                                    .repr<&invoice_repr>()
                                    .build();
    return def;
}

}  // namespace velmora::py::api
