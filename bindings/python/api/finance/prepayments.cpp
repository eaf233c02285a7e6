// The Python classes of prepayments: the data classes `Prepayment` and
// `PrepaymentApplication` and `Prepayments` with its eight methods, declared over the shared
// frame. Not the storage (db/repos/finance/prepayments).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/finance/prepayment.hpp"
#include "db/backend.hpp"
#include "db/repos/finance/prepayments.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// The Python view of a core::Prepayment, filled by to_data and exposed in prepayment_class(). In
// contrast to Payment, money is carried as text, so no rounding to a binary float takes place on
// the way to Python.
struct PrepaymentData {
    std::string id;
    std::string number;
    std::string supplier_id;
    std::string amount;
    // Copied from the stored record next to the original amount, not worked out here from the list
    // of applications.
    std::string remaining;
    std::string currency;
    std::string status;
    // The method is free text that is passed through unchanged in both directions. It is not
    // mapped to an enum as a payment's method is.
    std::optional<std::string> method;
    std::optional<std::string> reference;
    std::optional<std::string> memo;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return prepayment_class(); }
};

// One use of a prepayment against a target. The pair target_type and target_id belongs together,
// since the id alone does not say which kind of record it refers to.
struct PrepaymentApplicationData {
    std::string id;
    std::string prepayment_id;
    std::string target_type;
    std::string target_id;
    std::string amount;
    // A reversed application can still appear as a row with this flag set, so code that adds up
    // applications has to look at it.
    bool reversed = false;
    std::string created_at;
    static const ClassDef& py_class() { return prepayment_application_class(); }
};

// The single value behind both is_supported and the require calls, so the answer Python gets and
// the check inside each operation cannot drift apart.
constexpr db::BackendCapability kCapability = db::BackendCapability::Prepayments;

// Taken by value so that the number and the optional texts can be moved. The other strings are
// newly made from ids, decimals, the enum and the times.
PrepaymentData to_data(core::Prepayment p) {
    return PrepaymentData{.id = uuid_text(p.id),
                          .number = std::move(p.number),
                          .supplier_id = uuid_text(p.supplier_id),
                          .amount = decimal_text(p.amount),
                          .remaining = decimal_text(p.remaining),
                          .currency = std::string(p.currency.as_str()),
                          .status = std::string(core::prepayment_status_text(p.status)),
                          .method = std::move(p.method),
                          .reference = std::move(p.reference),
                          .memo = std::move(p.memo),
                          .created_at = timestamp_to_rfc3339_text(p.created_at),
                          .updated_at = timestamp_to_rfc3339_text(p.updated_at)};
}

// A const reference is enough here: each text is newly made and the flag is copied, so there is
// nothing worth moving out of the row.
PrepaymentApplicationData to_data(const core::PrepaymentApplication& a) {
    return PrepaymentApplicationData{.id = uuid_text(a.id),
                                     .prepayment_id = uuid_text(a.prepayment_id),
                                     .target_type = std::string(core::prepayment_target_type_text(a.target_type)),
                                     .target_id = uuid_text(a.target_id),
                                     .amount = decimal_text(a.amount),
                                     .reversed = a.reversed,
                                     .created_at = timestamp_to_rfc3339_text(a.created_at)};
}

// Answers with a plain bool instead of an Outcome, so a missing capability is an ordinary false
// here. The other operations turn the same condition into a failure through require.
bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

// Follows the pattern shared by the operations below: parse the arguments, require the capability,
// call the repository, convert the result. Because parsing comes first, a malformed supplier id is
// reported even on a backend without prepayments.
Outcome<PrepaymentData> create(Facade& f, std::string supplier_id, std::string amount,
                               std::optional<std::string> currency, std::optional<std::string> method,
                               std::optional<std::string> reference, std::optional<std::string> memo) {
    VELMORA_PY_TRY(core::Uuid supplier, parse_uuid_arg("supplier_id", supplier_id));
    // The amount arrives as text and is parsed straight into a decimal, without passing through a
    // float. This function adds no sign check of its own, unlike the create of payments.
    VELMORA_PY_TRY(Decimal value, parse_decimal_arg("amount", amount));
    // A currency that cannot be read ends the call, where the create of payments would go on with
    // the default. An omitted one goes to the repository as an empty optional.
    VELMORA_PY_TRY(std::optional<CurrencyCode> code, parse_optional_currency_arg(currency));
    // Has to stay ahead of the prepayments() call, so that the repository is asked for only when
    // the backend has the capability.
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::Prepayment p, f.backend().prepayments()->create_prepayment(core::CreatePrepayment{
                                           .supplier_id = supplier,
                                           .amount = value,
                                           .currency = code,
                                           .method = std::move(method),
                                           .reference = std::move(reference),
                                           .memo = std::move(memo)}));
    return to_data(std::move(p));
}

// An unknown id gives a successful empty result, while a malformed id or a missing capability is a
// failure.
Outcome<std::optional<PrepaymentData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid prepayment_id, parse_uuid_arg("prepayment", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::Prepayment> p, f.backend().prepayments()->get_prepayment(prepayment_id));
    if (!p) return std::optional<PrepaymentData>();
    return std::optional<PrepaymentData>(to_data(std::move(*p)));
}

// Builds the filter from four optional arguments. Those left out stay empty in the filter, and
// limit and offset are passed on as given, with no default or upper bound set here.
Outcome<std::vector<PrepaymentData>> list(Facade& f, std::optional<std::string> supplier_id,
                                          std::optional<std::string> status, std::optional<std::uint32_t> limit,
                                          std::optional<std::uint32_t> offset) {
    core::PrepaymentFilter filter{.limit = limit, .offset = offset};
    // Here the macro assigns to an existing member instead of declaring a new variable, so the
    // filter must already exist. If the text is invalid the call ends and the half-filled filter
    // is dropped.
    VELMORA_PY_TRY(filter.supplier_id, parse_optional_uuid_arg("supplier_id", supplier_id));
    // The parser for the status words is passed in as a function, with the text used for its
    // error. A misspelt status is thus a failure and not an unfiltered list.
    VELMORA_PY_TRY(filter.status, parse_optional_enum_arg(status, core::parse_prepayment_status,
                                                          "Invalid prepayment status"));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::Prepayment> rows, f.backend().prepayments()->list_prepayments(filter));
    std::vector<PrepaymentData> out;
    out.reserve(rows.size());
    // Moves the strings out of each row, so rows must not be used after the loop.
    for (core::Prepayment& p : rows) out.push_back(to_data(std::move(p)));
    return out;
}

// Sets part of a prepayment against a target. The result is the prepayment, not the new
// application, so the id that reverse_application needs has to be read through list_applications.
Outcome<PrepaymentData> apply(Facade& f, std::string id, std::string target_type, std::string target_id,
                              std::string amount) {
    VELMORA_PY_TRY(core::Uuid prepayment_id, parse_uuid_arg("prepayment", id));
    // The type is parsed before the target id, so a wrong word is reported first. Whether the
    // target exists, and whether the amount fits the balance, is not checked at this level.
    VELMORA_PY_TRY(core::PrepaymentTargetType type, parse_enum_arg(target_type, core::parse_prepayment_target_type,
                                                                   "Invalid prepayment target type"));
    VELMORA_PY_TRY(core::Uuid target, parse_uuid_arg("target_id", target_id));
    VELMORA_PY_TRY(Decimal value, parse_decimal_arg("amount", amount));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::Prepayment p,
                   f.backend().prepayments()->apply_prepayment(
                       prepayment_id, core::ApplyPrepayment{.target_type = type, .target_id = target, .amount = value}));
    return to_data(std::move(p));
}

// Returns the rows as the repository gives them, reversed ones included if it returns them. There
// is no separate lookup of the prepayment here, so an empty list does not by itself show that the
// id exists.
Outcome<std::vector<PrepaymentApplicationData>> list_applications(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid prepayment_id, parse_uuid_arg("prepayment", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::PrepaymentApplication> rows,
                   f.backend().prepayments()->list_prepayment_applications(prepayment_id));
    std::vector<PrepaymentApplicationData> out;
    out.reserve(rows.size());
    // Selects the to_data overload that takes a const reference, so the rows stay intact.
    for (const core::PrepaymentApplication& a : rows) out.push_back(to_data(a));
    return out;
}

// Needs both ids, and the two errors name them apart as "prepayment" and "application". They are
// not compared here: the pair goes to the repository, and the prepayment it returns is what Python
// receives.
Outcome<PrepaymentData> reverse_application(Facade& f, std::string id, std::string application_id) {
    VELMORA_PY_TRY(core::Uuid prepayment_id, parse_uuid_arg("prepayment", id));
    VELMORA_PY_TRY(core::Uuid application, parse_uuid_arg("application", application_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::Prepayment p,
                   f.backend().prepayments()->reverse_prepayment_application(prepayment_id, application));
    return to_data(std::move(p));
}

// Takes no amount, unlike create_refund of payments, because it concerns the whole remaining
// balance. The result is the prepayment itself and not a separate refund record.
Outcome<PrepaymentData> refund(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid prepayment_id, parse_uuid_arg("prepayment", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::Prepayment p, f.backend().prepayments()->refund_prepayment(prepayment_id));
    return to_data(std::move(p));
}

}  // namespace

// Built once on the first call, then shared. The order in .params must match the handler's
// parameters after the Facade: swapping "target_type" and "target_id" in apply would still
// compile, since both are strings, but would feed each text to the wrong parser. is_supported has
// no error prefix because it returns no Outcome.
const ClassDef& prepayments_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("Prepayments",
                               "Prepayment operations. Money is exchanged as exact decimal strings,\n"
                               "enums as snake_case strings.")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the prepayments backend is available on this engine build."})
            .method<&create>({.name = "create",
                              .params = {"supplier_id", "amount", "currency=None", "method=None", "reference=None",
                                         "memo=None"},
                              .error = "Failed to create prepayment: ",
                              .doc = "Create a prepayment."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get prepayment: ",
                           .doc = "Get a prepayment by ID."})
            .method<&list>({.name = "list",
                            .params = {"supplier_id=None", "status=None", "limit=None", "offset=None"},
                            .error = "Failed to list prepayments: ",
                            .doc = "List prepayments matching the filter."})
            .method<&apply>({.name = "apply",
                             .params = {"id", "target_type", "target_id", "amount"},
                             .error = "Failed to apply prepayment: ",
                             .doc = "Apply a prepayment against a bill or payment obligation.\n"
                                    "`target_type` is bill or payment_obligation."})
            .method<&list_applications>({.name = "list_applications", .params = {"id"},
                                         .error = "Failed to list prepayment applications: ",
                                         .doc = "List applications for a prepayment."})
            .method<&reverse_application>({.name = "reverse_application", .params = {"id", "application_id"},
                                           .error = "Failed to reverse prepayment application: ",
                                           .doc = "Reverse a previously-recorded application."})
            .method<&refund>({.name = "refund", .params = {"id"}, .error = "Failed to refund prepayment: ",
                              .doc = "Refund the remaining balance, closing the prepayment."})
            .build();
    return def;
}

// Lists the attributes Python can read. No repr function is registered here, in contrast to
// Payment and Refund. A member of PrepaymentData that is missing from this chain would be filled
// by to_data but not exposed.
const ClassDef& prepayment_class() {
    static const ClassDef def =
        ClassBuilder<PrepaymentData>("Prepayment",
                                     "Cash paid to a supplier in advance. Money values are exact decimal strings.")
            .field<&PrepaymentData::id>("id")
            .field<&PrepaymentData::number>("number")
            .field<&PrepaymentData::supplier_id>("supplier_id")
            .field<&PrepaymentData::amount>("amount")
            .field<&PrepaymentData::remaining>("remaining")
            .field<&PrepaymentData::currency>("currency")
            .field<&PrepaymentData::status>("status")
            .field<&PrepaymentData::method>("method")
            .field<&PrepaymentData::reference>("reference")
            .field<&PrepaymentData::memo>("memo")
            .field<&PrepaymentData::created_at>("created_at")
            .field<&PrepaymentData::updated_at>("updated_at")
            .build();
    return def;
}

// Exposes the rows that list_applications returns. The id attribute is the value to pass as
// application_id to reverse_application, and prepayment_id is the matching first argument.
const ClassDef& prepayment_application_class() {
    static const ClassDef def =
        ClassBuilder<PrepaymentApplicationData>("PrepaymentApplication",
                                                "An application of a prepayment against a bill or payment obligation.")
            .field<&PrepaymentApplicationData::id>("id")
            .field<&PrepaymentApplicationData::prepayment_id>("prepayment_id")
            .field<&PrepaymentApplicationData::target_type>("target_type")
            .field<&PrepaymentApplicationData::target_id>("target_id")
            .field<&PrepaymentApplicationData::amount>("amount")
            .field<&PrepaymentApplicationData::reversed>("reversed")
            .field<&PrepaymentApplicationData::created_at>("created_at")
            .build();
    return def;
}

}  // namespace velmora::py::api
