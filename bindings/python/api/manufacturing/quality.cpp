// The Python classes of quality: `QualityApi` with its inspection, non-conformance and hold
// methods, and the data classes `Inspection`, `NonConformance` and `QualityHold`, declared over
// the shared frame. Not the storage (db/repos/manufacturing/quality). The data classes show enumerations in
// their CamelCase name form; arguments take the stored snake_case texts. Errors carry the
// storage's message alone, without a prefix.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/manufacturing/quality.hpp"
#include "core/models/catalog/variant_names.hpp"
#include "db/backend.hpp"
#include "db/repos/manufacturing/quality.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Turns Python calls on quality records into storage calls and hands the results back as plain
// data objects. A call converts its arguments first and leaves with an error at the first that
// fails, so storage is reached only with complete input. The record that comes back then passes
// through one of the `*_to_py` functions, which flatten ids, enumerations, decimals and times into
// texts and doubles. The functions hold no state of their own: they reach the storage through the
// `Facade` they are given. The class definitions at the end bind functions and fields to their
// Python names.
struct InspectionData {
    std::string id;
    std::string inspection_number;
    std::string inspection_type;
    std::string status;
    std::string reference_type;
    std::string reference_id;
    // Stays empty when the record names no inspector. Unlike `reference_id` it is carried as free
    // text and never goes through the UUID conversion, neither here nor on the way in.
    std::optional<std::string> inspector_id;
    std::optional<std::string> notes;
    std::string created_at;
    // Leads from the C++ type to its Python class. The definition stands at the end of the file,
    // so this relies on the function being declared beforehand.
    static const ClassDef& py_class() { return inspection_class(); }
};

// Snapshot of one non-conformance as Python sees it. It owns its texts and has no link back to
// storage, so a later change of the record does not show in an object already handed out.
struct NonConformanceData {
    std::string id;
    std::string ncr_number;
    std::string sku;
    std::string description;
    std::string status;
    std::string source;
    std::string severity;
    // A double made from the stored decimal, so a value such as 0.1 is only the nearest binary
    // fraction. Exact arithmetic belongs on the stored decimal, not on this field.
    double quantity_affected = 0;
    static const ClassDef& py_class() { return non_conformance_class(); }
};

// Snapshot of one hold. It has no field for who released the hold or for the release notes, so the
// object `release_hold` returns does not show them.
struct QualityHoldData {
    std::string id;
    std::string sku;
    std::string reason;
    double quantity_held = 0;
    std::string hold_type;
    std::string placed_by;
    static const ClassDef& py_class() { return quality_hold_class(); }
};

// Takes the record by value so that its texts can be moved out instead of copied; callers pass it
// with `std::move` and must not read it afterwards. The initialisers follow the order of the
// fields in `InspectionData`, which C++ demands of designated initialisers, so a new field needs
// the same place in both.
InspectionData inspection_to_py(core::Inspection i) {
    return InspectionData{.id = uuid_text(i.id),
                          .inspection_number = std::move(i.inspection_number),
                          .inspection_type = core::variant_name(i.inspection_type),
                          .status = core::variant_name(i.status),
                          .reference_type = std::move(i.reference_type),
                          .reference_id = uuid_text(i.reference_id),
                          .inspector_id = std::move(i.inspector_id),
                          .notes = std::move(i.notes),
                          .created_at = timestamp_to_rfc3339_text(i.created_at)};
}

// Works like `inspection_to_py`: texts are moved, the three enumerations become names, and the
// decimal quantity becomes a double. Both `create_ncr` and `list_ncrs` use it, so a single record
// and a listed one look the same.
NonConformanceData ncr_to_py(core::NonConformance n) {
    return NonConformanceData{.id = uuid_text(n.id),
                              .ncr_number = std::move(n.ncr_number),
                              .sku = std::move(n.sku),
                              .description = std::move(n.description),
                              .status = core::variant_name(n.status),
                              .source = core::variant_name(n.source),
                              .severity = core::variant_name(n.severity),
                              .quantity_affected = decimal_to_float(n.quantity_affected)};
}

// The hold's counterpart of the two conversions above, used for a hold just placed as well as for
// one just released.
QualityHoldData hold_to_py(core::QualityHold h) {
    return QualityHoldData{.id = uuid_text(h.id),
                           .sku = std::move(h.sku),
                           .reason = std::move(h.reason),
                           .quantity_held = decimal_to_float(h.quantity_held),
                           .hold_type = core::variant_name(h.hold_type),
                           .placed_by = std::move(h.placed_by)};
}

// Adapts the NCR status parser to the optional form that the shared filter helper is given in
// `list_ncrs`. A text that does not parse becomes an empty optional, and anything else the failed
// parse carries is dropped; the helper gets its message prefix from the caller instead.
std::optional<core::NcrStatus> ncr_status_or_none(std::string_view text) {
    auto status = core::parse_ncr_status(text);
    if (!status) return std::nullopt;
    return *status;
}

// Converts a whole result list, moving each row into `convert` so that its texts are not copied.
// The order of the rows is kept, and an empty list gives an empty list. `T` cannot be deduced from
// the arguments and is named by the caller, as in `convert_all<InspectionData>(...)`; `R` and
// `Convert` are deduced.
template <class T, class R, class Convert>
std::vector<T> convert_all(std::vector<R> rows, Convert convert) {
    std::vector<T> out;
    // One output per row is certain, so a single allocation is enough and no finished object has
    // to be moved by a growing vector.
    out.reserve(rows.size());
    for (R& r : rows) out.push_back(convert(std::move(r)));
    return out;
}

// The inspection type goes through the lenient conversion, which has no error path here, so an
// unknown text does not stop the call. The list filter below is strict about the same texts.
Outcome<InspectionData> create_inspection(Facade& f, std::string reference_type, std::string reference_id,
                                          std::string inspection_type, std::optional<std::string> inspector_id) {
    core::CreateInspection input{.inspection_type = core::lenient_inspection_type(inspection_type),
                                 .reference_type = std::move(reference_type),
                                 .inspector_id = std::move(inspector_id)};
    // The one argument that can be refused at this stage. It is filled in after the initialiser
    // because the conversion may leave the function, and it must be set before `input` is moved
    // into the storage call.
    VELMORA_PY_TRY(input.reference_id, parse_uuid_arg("reference", reference_id));
    VELMORA_PY_TRY(core::Inspection i, f.backend().quality()->create_inspection(std::move(input)));
    return inspection_to_py(std::move(i));
}

// Keeps two cases apart: an id that is not a UUID is an error, while a well-formed id without a
// record is a success holding an empty optional.
Outcome<std::optional<InspectionData>> get_inspection(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid uuid, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::Inspection> i, f.backend().quality()->get_inspection(uuid));
    if (!i) return std::optional<InspectionData>();
    return std::optional<InspectionData>(inspection_to_py(std::move(*i)));
}

// Builds the filter in two steps: values that need no check go straight into the initialiser, the
// others are parsed one by one. If several are wrong, the first in the order below decides the
// error: type, status, reference id, then the two dates. `limit` and `offset` are passed on as
// given, with no default or cap set here.
Outcome<std::vector<InspectionData>> list_inspections(
    Facade& f, std::optional<std::string> inspection_type, std::optional<std::string> status,
    std::optional<std::string> reference_type, std::optional<std::string> reference_id,
    std::optional<std::string> inspector_id, std::optional<std::string> from_date, std::optional<std::string> to_date,
    std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    core::InspectionFilter filter{.reference_type = std::move(reference_type),
                                  .inspector_id = std::move(inspector_id),
                                  .limit = limit,
                                  .offset = offset};
    // Strict, unlike the creation of an inspection: a misspelt filter that was quietly replaced or
    // ignored would return the wrong rows without any sign of it.
    VELMORA_PY_TRY(filter.inspection_type, parse_optional_enum_arg_echo(inspection_type, core::parse_inspection_type,
                                                                        "Invalid inspection type: "));
    VELMORA_PY_TRY(filter.status,
                   parse_optional_enum_arg_echo(status, core::parse_inspection_status, "Invalid inspection status: "));
    VELMORA_PY_TRY(filter.reference_id, parse_uuid_filter_arg("reference_id", reference_id));
    VELMORA_PY_TRY(filter.from_date, parse_timestamp_filter_arg("from_date", from_date));
    VELMORA_PY_TRY(filter.to_date, parse_timestamp_filter_arg("to_date", to_date));
    VELMORA_PY_TRY(std::vector<core::Inspection> rows, db::list_inspections(f.backend(), filter));
    return convert_all<InspectionData>(std::move(rows), inspection_to_py);
}

// Takes only the id and checks no state of its own; whether the inspection may be completed is
// left to the storage, whose error is passed on. The object returned is built from the record the
// storage gives back, not from an earlier read.
Outcome<InspectionData> complete_inspection(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid uuid, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Inspection i, f.backend().quality()->complete_inspection(uuid));
    return inspection_to_py(std::move(i));
}

// Source and severity are converted leniently and cannot fail here, so the quantity is the only
// argument this function itself can refuse.
Outcome<NonConformanceData> create_ncr(Facade& f, std::string sku, std::string description, double quantity_affected,
                                       std::string source, std::string severity) {
    core::CreateNonConformance input{.sku = std::move(sku),
                                     .description = std::move(description),
                                     .source = core::lenient_ncr_source(source),
                                     .severity = core::lenient_severity(severity)};
    // Python passes a double but the storage takes a decimal, and not every double has one: NaN
    // and infinity are no numbers a decimal quantity can state. The name given here is the Python
    // parameter's, for the error.
    VELMORA_PY_TRY(input.quantity_affected, decimal_from_float_arg_stepwise("quantity_affected", quantity_affected));
    VELMORA_PY_TRY(core::NonConformance n, f.backend().quality()->create_ncr(std::move(input)));
    return ncr_to_py(std::move(n));
}

// Follows the pattern of `list_inspections`. SKU, lot number and assignee are plain texts and go
// into the filter unchecked; source, severity, status and the dates are parsed in that order, and
// the first failure ends the call before any query.
Outcome<std::vector<NonConformanceData>> list_ncrs(
    Facade& f, std::optional<std::string> source, std::optional<std::string> severity,
    std::optional<std::string> status, std::optional<std::string> sku, std::optional<std::string> lot_number,
    std::optional<std::string> assigned_to, std::optional<std::string> from_date, std::optional<std::string> to_date,
    std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    core::NonConformanceFilter filter{.sku = std::move(sku),
                                      .lot_number = std::move(lot_number),
                                      .assigned_to = std::move(assigned_to),
                                      .limit = limit,
                                      .offset = offset};
    VELMORA_PY_TRY(filter.source, parse_optional_enum_arg_echo(source, core::parse_ncr_source, "Invalid NCR source: "));
    VELMORA_PY_TRY(filter.severity,
                   parse_optional_enum_arg_echo(severity, core::parse_severity, "Invalid NCR severity: "));
    // Uses the local adapter where the two filters above hand over the core parser directly.
    VELMORA_PY_TRY(filter.status, parse_optional_enum_arg_echo(status, ncr_status_or_none, "Invalid NCR status: "));
    VELMORA_PY_TRY(filter.from_date, parse_timestamp_filter_arg("from_date", from_date));
    VELMORA_PY_TRY(filter.to_date, parse_timestamp_filter_arg("to_date", to_date));
    VELMORA_PY_TRY(std::vector<core::NonConformance> rows, db::list_ncrs(f.backend(), filter));
    return convert_all<NonConformanceData>(std::move(rows), ncr_to_py);
}

Outcome<QualityHoldData> create_hold(Facade& f, std::string sku, std::string reason, double quantity) {
    // Python can choose neither the hold type nor who placed the hold: each hold made here is of
    // type `QualityInspection` with an empty `placed_by`. Offering either one means a new
    // parameter both here and in the `params` list of the class.
    core::CreateQualityHold input{.sku = std::move(sku),
                                  .reason = std::move(reason),
                                  .placed_by = std::string(),
                                  .hold_type = core::HoldType::QualityInspection};
    VELMORA_PY_TRY(input.quantity_held, decimal_from_float_arg_stepwise("quantity", quantity));
    VELMORA_PY_TRY(core::QualityHold h, f.backend().quality()->create_hold(std::move(input)));
    return hold_to_py(std::move(h));
}

// The id is parsed before the two texts are moved, so a malformed id ends the call without
// reaching the storage.
Outcome<QualityHoldData> release_hold(Facade& f, std::string id, std::string released_by,
                                      std::optional<std::string> release_notes) {
    VELMORA_PY_TRY(core::Uuid uuid, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::QualityHold h,
                   f.backend().quality()->release_hold(
                       uuid, {.released_by = std::move(released_by), .release_notes = std::move(release_notes)}));
    return hold_to_py(std::move(h));
}

// Shows the number and the status name only. With number `A1` and status `Open` the text is
// `Inspection(number='A1', status='Open')`; quotes inside the values are not escaped.
std::string inspection_repr(const InspectionData& i) {
    return "Inspection(number='" + i.inspection_number + "', status='" + i.status + "')";
}

}  // namespace

// Built on the first call and kept for the life of the process, so callers get a reference to the
// same definition. The names in `params` must stand in the order of the C++ parameters after the
// `Facade`, and `=None` belongs to those that are `std::optional`. Swapping two names of the same
// type would still compile and silently exchange the values.
const ClassDef& quality_api_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("QualityApi")
            .method<&create_inspection>(
                {.name = "create_inspection",
                 .params = {"reference_type", "reference_id", "inspection_type", "inspector_id=None"},
                 .error = ""})
            .method<&get_inspection>({.name = "get_inspection", .params = {"id"}, .error = ""})
            .method<&list_inspections>(
                {.name = "list_inspections",
                 .params = {"inspection_type=None", "status=None", "reference_type=None", "reference_id=None",
                            "inspector_id=None", "from_date=None", "to_date=None", "limit=None", "offset=None"},
                 .error = "",
                 .doc = "List inspections with optional filtering and pagination."})
            .method<&complete_inspection>({.name = "complete_inspection", .params = {"id"}, .error = ""})
            .method<&create_ncr>({.name = "create_ncr",
                                  .params = {"sku", "description", "quantity_affected", "source", "severity"},
                                  .error = ""})
            .method<&list_ncrs>(
                {.name = "list_ncrs",
                 .params = {"source=None", "severity=None", "status=None", "sku=None", "lot_number=None",
                            "assigned_to=None", "from_date=None", "to_date=None", "limit=None", "offset=None"},
                 .error = "",
                 .doc = "List non-conformance reports with optional filtering and pagination."})
            .method<&create_hold>({.name = "create_hold", .params = {"sku", "reason", "quantity"}, .error = ""})
            .method<&release_hold>(
                {.name = "release_hold", .params = {"id", "released_by", "release_notes=None"}, .error = ""})
            .build();
    return def;
}

// Binds the Python attribute names to the members of `InspectionData`. A new member stays
// invisible to Python until it gets a `field` line here and a value in `inspection_to_py`.
const ClassDef& inspection_class() {
    static const ClassDef def = ClassBuilder<InspectionData>("Inspection")
                                    .field<&InspectionData::id>("id")
                                    .field<&InspectionData::inspection_number>("inspection_number")
                                    .field<&InspectionData::inspection_type>("inspection_type")
                                    .field<&InspectionData::status>("status")
                                    .field<&InspectionData::reference_type>("reference_type")
                                    .field<&InspectionData::reference_id>("reference_id")
                                    .field<&InspectionData::inspector_id>("inspector_id")
                                    .field<&InspectionData::notes>("notes")
                                    .field<&InspectionData::created_at>("created_at")
                                    .repr<&inspection_repr>()
                                    .build();
    return def;
}

// Has no `repr` of its own, unlike `Inspection`; the attributes are bound in the same way.
const ClassDef& non_conformance_class() {
    static const ClassDef def = ClassBuilder<NonConformanceData>("NonConformance")
                                    .field<&NonConformanceData::id>("id")
                                    .field<&NonConformanceData::ncr_number>("ncr_number")
                                    .field<&NonConformanceData::sku>("sku")
                                    .field<&NonConformanceData::description>("description")
                                    .field<&NonConformanceData::status>("status")
                                    .field<&NonConformanceData::source>("source")
                                    .field<&NonConformanceData::severity>("severity")
                                    .field<&NonConformanceData::quantity_affected>("quantity_affected")
                                    .build();
    return def;
}

// The attribute names are what Python code depends on, so a C++ member can be renamed freely as
// long as the text beside it stays.
const ClassDef& quality_hold_class() {
    static const ClassDef def = ClassBuilder<QualityHoldData>("QualityHold")
                                    .field<&QualityHoldData::id>("id")
                                    .field<&QualityHoldData::sku>("sku")
                                    .field<&QualityHoldData::reason>("reason")
                                    .field<&QualityHoldData::quantity_held>("quantity_held")
                                    .field<&QualityHoldData::hold_type>("hold_type")
                                    .field<&QualityHoldData::placed_by>("placed_by")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
