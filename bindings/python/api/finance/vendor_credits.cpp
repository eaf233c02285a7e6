// The Python classes of vendor credits: `VendorCredits` with its eight methods and the data
// classes `VendorCredit` and `VendorCreditApplication`, declared over the shared frame. Money
// crosses as exact decimal text. Not the storage (db/repos/finance/vendor_credits).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/finance/vendor_credit.hpp"
#include "db/backend.hpp"
#include "db/repos/finance/vendor_credits.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Python-facing copy of a core::VendorCredit, with each value already turned into text, so the
// field table in vendor_credit_class() only has to expose strings and optional strings. It owns
// all its data and keeps no link to the record it came from: a later apply or cancel does not
// change an instance already handed out.
struct VendorCreditData {
    std::string id;
    std::string number;
    std::string supplier_id;
    std::optional<std::string> vendor_return_id;
    std::string amount;
    // Copied from the record like the other fields; nothing in this struct derives it from
    // `amount` or checks one against the other.
    std::string remaining;
    std::string currency;
    std::string status;
    std::optional<std::string> memo;
    std::string created_at;
    std::string updated_at;
    // Ties the struct to its Python class definition. The function is defined at the end of the
    // file, outside the unnamed namespace, and is the single place where the exposed field names
    // are listed.
    static const ClassDef& py_class() { return vendor_credit_class(); }

    // Takes the record by value so that `number` and `memo` can be moved out of it; callers that
    // are done with their record pass it with std::move.
    static VendorCreditData from(core::VendorCredit v) {
        // The designated initializers must stay in the order in which the fields are declared, or
        // the code does not compile. Currency and status are wrapped in std::string so the result
        // holds its own copy of the text, independent of `v`, which is destroyed on return.
        return VendorCreditData{.id = uuid_text(v.id),
                                .number = std::move(v.number),
                                .supplier_id = uuid_text(v.supplier_id),
                                .vendor_return_id = uuid_text(v.vendor_return_id),
                                .amount = decimal_text(v.amount),
                                .remaining = decimal_text(v.remaining),
                                .currency = std::string(v.currency.as_str()),
                                .status = std::string(core::vendor_credit_status_text(v.status)),
                                .memo = std::move(v.memo),
                                .created_at = timestamp_to_rfc3339_text(v.created_at),
                                .updated_at = timestamp_to_rfc3339_text(v.updated_at)};
    }
};

// Python-facing copy of one application of a credit to a target. `target_type` and `target_id`
// belong together: the id alone does not say which kind of record it points to.
struct VendorCreditApplicationData {
    std::string id;
    std::string vendor_credit_id;
    std::string target_type;
    std::string target_id;
    std::string amount;
    bool reversed = false;
    std::string created_at;
    static const ClassDef& py_class() { return vendor_credit_application_class(); }

    // Takes a const reference, unlike VendorCreditData::from, because every field is either
    // converted to new text or is a plain bool, so there is nothing worth moving.
    static VendorCreditApplicationData from(const core::VendorCreditApplication& a) {
        return VendorCreditApplicationData{
            .id = uuid_text(a.id),
            .vendor_credit_id = uuid_text(a.vendor_credit_id),
            .target_type = std::string(core::prepayment_target_type_text(a.target_type)),
            .target_id = uuid_text(a.target_id),
            .amount = decimal_text(a.amount),
            .reversed = a.reversed,
            .created_at = timestamp_to_rfc3339_text(a.created_at)};
    }
};

// Shared by is_supported() and by the require() check in the other methods, so the answer Python
// gets from the probe concerns the same capability that the operations insist on.
constexpr db::BackendCapability kCapability = db::BackendCapability::VendorCredits;
// The label of a credit id in the ValueError "Invalid vendor credit UUID".
constexpr std::string_view kCreditLabel = "vendor credit";

// Answers with a plain bool instead of an Outcome, so a caller can probe the backend without
// handling an error; the other methods fail through require() when the capability is absent.
bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

// Arguments are parsed before the backend is consulted, so malformed input is reported as such
// even where vendor credits are unsupported. The first failure ends the call: with both a bad
// supplier_id and a bad amount, only the supplier_id error is seen. An omitted currency reaches
// the repository as an empty optional; no default is picked here.
Outcome<VendorCreditData> create(Facade& f, std::string supplier_id, std::string amount,
                                 std::optional<std::string> vendor_return_id, std::optional<std::string> currency,
                                 std::optional<std::string> memo) {
    VELMORA_PY_TRY(core::Uuid supplier, parse_uuid_arg("supplier_id", supplier_id));
    VELMORA_PY_TRY(std::optional<core::Uuid> vendor_return, parse_optional_uuid_arg("vendor_return_id", vendor_return_id));
    VELMORA_PY_TRY(Decimal value, parse_decimal_arg("amount", amount));
    VELMORA_PY_TRY(std::optional<CurrencyCode> code, parse_optional_currency_arg(currency));
    // Must come before vendor_credits() is dereferenced in the next step; the same order is kept
    // in each method that reaches the repository.
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::VendorCredit v, f.backend().vendor_credits()->create(core::CreateVendorCredit{
                                             .supplier_id = supplier,
                                             .amount = value,
                                             .vendor_return_id = vendor_return,
                                             .currency = code,
                                             .memo = std::move(memo)}));
    return VendorCreditData::from(std::move(v));
}

// Has three results: an error for a malformed id or a failed lookup, an empty optional when the
// repository finds no credit, and otherwise the converted credit.
Outcome<std::optional<VendorCreditData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid credit_id, parse_uuid_arg(kCreditLabel, id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::VendorCredit> v, f.backend().vendor_credits()->get(credit_id));
    // A credit that is not found counts as success with no value, so it does not take the path
    // that carries the "Failed to get vendor credit: " prefix.
    if (!v) return std::optional<VendorCreditData>();
    return std::optional<VendorCreditData>(VendorCreditData::from(std::move(*v)));
}

// Each filter is optional, and one left out stays empty in the filter passed to the repository.
// For example, status alone leaves supplier_id, limit and offset unset.
Outcome<std::vector<VendorCreditData>> list(Facade& f, std::optional<std::string> supplier_id,
                                            std::optional<std::string> status, std::optional<std::uint32_t> limit,
                                            std::optional<std::uint32_t> offset) {
    // Limit and offset are handed on as received, with no cap or default applied here; the two
    // fields that need parsing are filled in below.
    core::VendorCreditFilter filter{.limit = limit, .offset = offset};
    VELMORA_PY_TRY(filter.supplier_id, parse_optional_uuid_arg("supplier_id", supplier_id));
    VELMORA_PY_TRY(filter.status, parse_optional_enum_arg(status, core::parse_vendor_credit_status,
                                                          "Invalid vendor credit status"));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::VendorCredit> rows, f.backend().vendor_credits()->list(filter));
    std::vector<VendorCreditData> out;
    out.reserve(rows.size());
    // The loop variable is a non-const reference so that each row can be moved from; `rows` is not
    // read again afterwards.
    for (core::VendorCredit& v : rows) out.push_back(VendorCreditData::from(std::move(v)));
    return out;
}

// Returns the credit as the repository hands it back, not the application that was recorded. A
// caller who needs the application's id, for instance to reverse it, gets it from
// list_applications().
Outcome<VendorCreditData> apply(Facade& f, std::string id, std::string target_type, std::string target_id,
                                std::string amount) {
    VELMORA_PY_TRY(core::Uuid credit_id, parse_uuid_arg(kCreditLabel, id));
    // Target types share their parser with prepayments, and VendorCreditApplicationData::from uses
    // the matching prepayment text function. A change to those names therefore affects both what
    // apply() accepts and what list_applications() reports.
    VELMORA_PY_TRY(core::VendorCreditTargetType type, parse_enum_arg(target_type, core::parse_prepayment_target_type,
                                                                     "Invalid vendor credit target type"));
    VELMORA_PY_TRY(core::Uuid target, parse_uuid_arg("target_id", target_id));
    VELMORA_PY_TRY(Decimal value, parse_decimal_arg("amount", amount));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::VendorCredit v,
                   f.backend().vendor_credits()->apply(
                       credit_id, core::ApplyVendorCredit{.target_type = type, .target_id = target, .amount = value}));
    return VendorCreditData::from(std::move(v));
}

// Reversed applications can appear in the result, marked by their `reversed` flag; no row is
// filtered out here, so code that sums amounts has to look at that flag.
Outcome<std::vector<VendorCreditApplicationData>> list_applications(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid credit_id, parse_uuid_arg(kCreditLabel, id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::VendorCreditApplication> rows,
                   f.backend().vendor_credits()->list_applications(credit_id));
    std::vector<VendorCreditApplicationData> out;
    out.reserve(rows.size());
    for (const core::VendorCreditApplication& a : rows) out.push_back(VendorCreditApplicationData::from(a));
    return out;
}

// Needs both ids, and passes both on, so the repository knows which credit the application is
// meant to belong to. The result is the credit, as with apply().
Outcome<VendorCreditData> reverse_application(Facade& f, std::string id, std::string application_id) {
    VELMORA_PY_TRY(core::Uuid credit_id, parse_uuid_arg(kCreditLabel, id));
    // The label differs from kCreditLabel so that the error tells the caller which of the two ids
    // was malformed.
    VELMORA_PY_TRY(core::Uuid application, parse_uuid_arg("application", application_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::VendorCredit v, f.backend().vendor_credits()->reverse_application(credit_id, application));
    return VendorCreditData::from(std::move(v));
}

// Hands the decision on whether the credit may be cancelled to the repository; only the form of
// the id and the capability are checked here.
Outcome<VendorCreditData> cancel(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid credit_id, parse_uuid_arg(kCreditLabel, id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::VendorCredit v, f.backend().vendor_credits()->cancel(credit_id));
    return VendorCreditData::from(std::move(v));
}

}  // namespace

// Binds the functions above to Python names. Each `.params` list must follow the C++ parameter
// order after `Facade&`, and "=None" goes with a std::optional parameter: create takes supplier_id
// and amount as required, then three optional ones. Swapping two names of the same C++ type would
// still compile but would mix up the arguments.
const ClassDef& vendor_credits_class() {
    // A function-local static is built once, on the first call, and lives until the program ends,
    // so the returned reference stays valid and each call yields the same definition.
    static const ClassDef def =
        ClassBuilder<ApiState>("VendorCredits",
                               "Vendor credit operations. Money is exchanged as exact decimal strings,\n"
                               "enums as snake_case strings.")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the vendor-credits backend is available on this engine build."})
            .method<&create>({.name = "create",
                              .params = {"supplier_id", "amount", "vendor_return_id=None", "currency=None",
                                         "memo=None"},
                              .error = "Failed to create vendor credit: ",
                              .doc = "Create a vendor credit."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get vendor credit: ",
                           .doc = "Get a vendor credit by ID."})
            .method<&list>({.name = "list",
                            .params = {"supplier_id=None", "status=None", "limit=None", "offset=None"},
                            .error = "Failed to list vendor credits: ",
                            .doc = "List vendor credits matching the filter."})
            .method<&apply>({.name = "apply",
                             .params = {"id", "target_type", "target_id", "amount"},
                             .error = "Failed to apply vendor credit: ",
                             .doc = "Apply a vendor credit against a bill or payment obligation.\n"
                                    "`target_type` is bill or payment_obligation."})
            .method<&list_applications>({.name = "list_applications", .params = {"id"},
                                         .error = "Failed to list vendor credit applications: ",
                                         .doc = "List applications for a vendor credit."})
            .method<&reverse_application>({.name = "reverse_application", .params = {"id", "application_id"},
                                           .error = "Failed to reverse vendor credit application: ",
                                           .doc = "Reverse a previously-recorded application."})
            .method<&cancel>({.name = "cancel", .params = {"id"}, .error = "Failed to cancel vendor credit: ",
                              .doc = "Cancel a vendor credit."})
            .build();
    return def;
}

// Lists the attributes that Python sees. The string is the public name and the member pointer is
// the source, so renaming a C++ member leaves the Python attribute alone, and a new struct field
// stays invisible until it is added here.
const ClassDef& vendor_credit_class() {
    using V = VendorCreditData;
    static const ClassDef def = ClassBuilder<V>("VendorCredit",
                                                "A vendor credit balance owed by a supplier. Money values are exact "
                                                "decimal\nstrings.")
                                    .field<&V::id>("id")
                                    .field<&V::number>("number")
                                    .field<&V::supplier_id>("supplier_id")
                                    .field<&V::vendor_return_id>("vendor_return_id")
                                    .field<&V::amount>("amount")
                                    .field<&V::remaining>("remaining")
                                    .field<&V::currency>("currency")
                                    .field<&V::status>("status")
                                    .field<&V::memo>("memo")
                                    .field<&V::created_at>("created_at")
                                    .field<&V::updated_at>("updated_at")
                                    .build();
    return def;
}

// Defined outside the unnamed namespace, so other source files can reach the class definition
// while the data struct itself stays private to this one.
const ClassDef& vendor_credit_application_class() {
    using A = VendorCreditApplicationData;
    static const ClassDef def =
        ClassBuilder<A>("VendorCreditApplication",
                        "An application of a vendor credit against a bill or payment obligation.")
            .field<&A::id>("id")
            .field<&A::vendor_credit_id>("vendor_credit_id")
            .field<&A::target_type>("target_type")
            .field<&A::target_id>("target_id")
            .field<&A::amount>("amount")
            .field<&A::reversed>("reversed")
            .field<&A::created_at>("created_at")
            .build();
    return def;
}

}  // namespace velmora::py::api
