// The Python classes of accounts payable: `AccountsPayableApi`, the data class `Bill` and
// `ApAgingSummary`, declared over the shared frame. Failures show the error's own text, without
// a method prefix. Not the storage (db/repos/accounts_payable).
#include <optional>
#include <string>

#include "api/aging_summary.hpp"
#include "api/class_list.hpp"
#include "core/models/accounts_payable.hpp"
#include "db/backend.hpp"
#include "db/repos/accounts_payable.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// A failed operation raises RuntimeError with the error's text alone.
constexpr const char* kBareError = "";

// A flat copy of a bill for Python. Ids, status and due date become text and amounts become
// doubles, so an amount such as 0.1 is only the nearest binary value; exact sums belong on the
// decimal side.
struct BillData {
    std::string id;
    std::string bill_number;
    std::string supplier_id;
    double total_amount = 0.0;
    double amount_paid = 0.0;
    double amount_due = 0.0;
    std::string status;
    std::string due_date;
    // Leads from the data type to its Python class, whose definition below in turn points at the
    // members of this struct.
    static const ClassDef& py_class() { return bill_class(); }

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

// Both texts are parsed before the backend is asked for anything, so a malformed id or date fails
// without a bill being created. Only the supplier and due date are set; the other fields of
// CreateBill keep their defaults. The result is built from the stored bill, not from the
// arguments.
Outcome<BillData> create_bill(Facade& f, std::string supplier_id, std::string due_date) {
    VELMORA_PY_TRY(core::Uuid supplier, parse_uuid_inline(supplier_id));
    VELMORA_PY_TRY(core::Timestamp due, parse_timestamp_fixed(due_date, "Invalid due_date format"));
    VELMORA_PY_TRY(core::Bill b, f.backend().accounts_payable()->create_bill(
                                     core::CreateBill{.supplier_id = supplier, .due_date = due}));
    return BillData::from(b);
}

Outcome<std::optional<BillData>> get_bill(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid bill_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::Bill> b, f.backend().accounts_payable()->get_bill(bill_id));
    // A bill that doesn't exist is a success with an empty optional, kept apart from a malformed
    // id or a failed read, which come back as errors.
    if (!b) return std::optional<BillData>();
    return std::optional<BillData>(BillData::from(*b));
}

}  // namespace

const ClassDef& accounts_payable_api_class() {
    // Built on the first call and kept for the life of the program, so each caller gets a
    // reference to the same definition. The names in params follow the order of the function's
    // parameters after the Facade.
    static const ClassDef def =
        ClassBuilder<ApiState>("AccountsPayableApi")
            .method<&create_bill>({.name = "create_bill", .params = {"supplier_id", "due_date"}, .error = kBareError})
            .method<&get_bill>({.name = "get_bill", .params = {"id"}, .error = kBareError})
            .build();
    return def;
}

const ClassDef& bill_class() {
    // Each entry pairs a member pointer with its Python name, so renaming a member leaves Python
    // code alone, while changing the string breaks it.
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

const ClassDef& ap_aging_summary_class() {
    // The data type takes this function's own address as its template argument, which ties it to
    // this class and makes it a type distinct from summaries that name another function.
    static const ClassDef def = aging_summary_class_def<AgingSummaryData<&ap_aging_summary_class>>("ApAgingSummary");
    return def;
}

}  // namespace velmora::py::api
