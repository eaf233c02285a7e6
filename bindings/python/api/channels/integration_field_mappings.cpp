// The Python classes of integration field mappings: `IntegrationFieldMappings` with its nine
// methods, the data class `IntegrationFieldMapping` and the input class
// `NewIntegrationFieldMapping`, declared over the shared frame. Not the storage
// (db/repos/channels/integration_field_mappings).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/channels/integration_field_mapping.hpp"
#include "db/backend.hpp"
#include "db/repos/channels/integration_field_mappings.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Exposes a repository of field mappings to Python by turning Python arguments into core types and
// core rows back into plain-text data objects. Calls that take an id or a transform check that
// text first, then require the backend capability, and only then reach the repository through the
// Facade; a failed step ends the call with its error. Single creation and bulk creation share one
// conversion, so both apply the same transform rules and defaults. The class definitions at the
// end bind these functions and structs to their Python names, and each is built once, on first
// use.
constexpr db::BackendCapability kFieldMappings = db::BackendCapability::IntegrationFieldMappings;
// Passed to the UUID parser wherever an id arrives as text, so get, update, delete and bulk_delete
// all label a bad id alike.
constexpr std::string_view kIdLabel = "integration_field_mapping";

// A detached copy of one row, owning its strings. The id, transform and both timestamps are
// already text here, so reading an attribute needs no further conversion. template_text and
// fallback stay optional, which keeps a missing value distinct from an empty string.
struct IntegrationFieldMappingData {
    std::string id;
    std::string integration_account;
    std::string mapping_group;
    std::string source_field;
    std::string destination_field;
    std::optional<std::string> template_text;
    std::string transform;
    std::optional<std::string> fallback;
    bool is_active = true;
    std::string created_at;
    std::string updated_at;
    // Ties the struct to its Python class definition, whose builder stands near the end and reads
    // the members declared above.
    static const ClassDef& py_class() { return integration_field_mapping_class(); }
};

// The values exactly as Python gave them; the transform is parsed only by bulk_create.
struct NewIntegrationFieldMappingData {
    // There is no is_active member, and to_new sets none either, so a caller can't choose the
    // active state while creating a mapping; update is the call that accepts it.
    std::string integration_account;
    std::string mapping_group;
    std::string source_field;
    std::string destination_field;
    std::optional<std::string> template_text;
    std::optional<std::string> transform;
    std::optional<std::string> fallback;
    static const ClassDef& py_class() { return new_integration_field_mapping_class(); }
};

// Takes the row by value so that its strings can be moved instead of copied; callers hand over a
// row they no longer need. Designated initializers must follow the member order of the struct, and
// a member left out would silently take its default, so a new field has to be added here as well
// as in the struct and the class definition.
IntegrationFieldMappingData to_data(core::IntegrationFieldMapping m) {
    return IntegrationFieldMappingData{.id = uuid_text(m.id),
                                       .integration_account = std::move(m.integration_account),
                                       .mapping_group = std::move(m.mapping_group),
                                       .source_field = std::move(m.source_field),
                                       .destination_field = std::move(m.destination_field),
                                       .template_text = std::move(m.template_text),
                                       .transform = std::string(core::field_transform_text(m.transform)),
                                       .fallback = std::move(m.fallback),
                                       .is_active = m.is_active,
                                       .created_at = timestamp_to_rfc3339_text(m.created_at),
                                       .updated_at = timestamp_to_rfc3339_text(m.updated_at)};
}

// "Invalid field transform: " and the caller's own text; none stays none.
Outcome<std::optional<core::FieldTransform>> transform_arg(const std::optional<std::string>& text) {
    // Success with an empty optional means that no transform was given, which differs from a
    // failed Outcome. Each caller decides what the empty value means: to_new replaces it with a
    // default, while update passes it on.
    if (!text) return std::optional<core::FieldTransform>();
    // An empty string counts as given, so it goes to the parser and isn't treated like None.
    auto t = core::parse_field_transform(*text);
    if (!t) return raise_value_error("Invalid field transform: " + *text);
    return t;
}

// The single place where creation input becomes a core value, used by create for one mapping and
// by bulk_create for each item.
Outcome<core::NewIntegrationFieldMapping> to_new(NewIntegrationFieldMappingData d) {
    // Runs before the moves below, so a bad transform ends the conversion without building a core
    // value.
    VELMORA_PY_TRY(std::optional<core::FieldTransform> transform, transform_arg(d.transform));
    // Only a missing transform falls back to FieldTransform::None. For example, leaving the
    // argument out gives None here, while "trim" is parsed above and keeps its own value.
    return core::NewIntegrationFieldMapping{.integration_account = std::move(d.integration_account),
                                            .mapping_group = std::move(d.mapping_group),
                                            .source_field = std::move(d.source_field),
                                            .destination_field = std::move(d.destination_field),
                                            .template_text = std::move(d.template_text),
                                            .transform = transform.value_or(core::FieldTransform::None),
                                            .fallback = std::move(d.fallback)};
}

// Serves both as the Python constructor of the input class and as the first step of create. It
// checks nothing, so an object with an unknown transform can be constructed and fails only when
// to_new converts it. Four strings and then three optional strings sit side by side, so swapping
// two of the same type would still compile and store values under the wrong fields.
NewIntegrationFieldMappingData new_mapping(std::string integration_account, std::string mapping_group,
                                           std::string source_field, std::string destination_field,
                                           std::optional<std::string> template_text,
                                           std::optional<std::string> transform,
                                           std::optional<std::string> fallback) {
    return NewIntegrationFieldMappingData{.integration_account = std::move(integration_account),
                                          .mapping_group = std::move(mapping_group),
                                          .source_field = std::move(source_field),
                                          .destination_field = std::move(destination_field),
                                          .template_text = std::move(template_text),
                                          .transform = std::move(transform),
                                          .fallback = std::move(fallback)};
}

// Asks about the capability without raising, so Python code can test for it before calling the
// methods that require it.
bool is_supported(Facade& f) { return f.backend().supports(kFieldMappings); }

Outcome<IntegrationFieldMappingData> create(Facade& f, std::string integration_account, std::string mapping_group,
                                            std::string source_field, std::string destination_field,
                                            std::optional<std::string> template_text,
                                            std::optional<std::string> transform,
                                            std::optional<std::string> fallback) {
    // Packs the arguments into the input struct and converts them at once, so an invalid transform
    // is reported before the capability is checked, even on a backend that lacks it.
    VELMORA_PY_TRY(core::NewIntegrationFieldMapping input,
                   to_new(new_mapping(std::move(integration_account), std::move(mapping_group),
                                      std::move(source_field), std::move(destination_field),
                                      std::move(template_text), std::move(transform), std::move(fallback))));
    // Must stay ahead of the repository access below, which relies on the backend offering this
    // capability.
    VELMORA_PY_CHECK(f.backend().require(kFieldMappings));
    VELMORA_PY_TRY(core::IntegrationFieldMapping m, f.backend().integration_field_mappings()->create(input));
    // Returns the row that the repository handed back, so the caller sees the id and timestamps
    // stored with it and not just its own input.
    return to_data(std::move(m));
}

Outcome<std::optional<IntegrationFieldMappingData>> get(Facade& f, std::string id) {
    // Malformed text is an error, whereas a well-formed id with no matching row leads to the empty
    // result below.
    VELMORA_PY_TRY(core::Uuid mapping_id, parse_uuid_arg_detailed(kIdLabel, id));
    VELMORA_PY_CHECK(f.backend().require(kFieldMappings));
    VELMORA_PY_TRY(std::optional<core::IntegrationFieldMapping> m,
                   f.backend().integration_field_mappings()->get(mapping_id));
    // A missing row is a normal result and not a failure: the Outcome succeeds and holds an empty
    // optional.
    if (!m) return std::optional<IntegrationFieldMappingData>();
    return std::optional<IntegrationFieldMappingData>(to_data(std::move(*m)));
}

Outcome<IntegrationFieldMappingData> update(Facade& f, std::string id, std::optional<std::string> destination_field,
                                            std::optional<std::string> template_text,
                                            std::optional<std::string> transform,
                                            std::optional<std::string> fallback, std::optional<bool> is_active) {
    // Both text arguments are parsed before the backend is touched, the id first, so when both are
    // bad the caller hears about the id.
    VELMORA_PY_TRY(core::Uuid mapping_id, parse_uuid_arg_detailed(kIdLabel, id));
    // Unlike in to_new, no default is filled in. Leaving transform out passes an empty optional,
    // while the text "none" passes an actual transform value, so the two must not be merged with
    // value_or here.
    VELMORA_PY_TRY(std::optional<core::FieldTransform> new_transform, transform_arg(transform));
    VELMORA_PY_CHECK(f.backend().require(kFieldMappings));
    // Arguments left out travel on as empty optionals. Python's default for them is None, so an
    // explicit None and an omitted argument look the same at this point. The account, group and
    // source field aren't among the parameters and can't be changed through this call.
    VELMORA_PY_TRY(core::IntegrationFieldMapping m,
                   f.backend().integration_field_mappings()->update(
                       mapping_id, core::UpdateIntegrationFieldMapping{.destination_field = std::move(destination_field),
                                                                       .template_text = std::move(template_text),
                                                                       .transform = new_transform,
                                                                       .fallback = std::move(fallback),
                                                                       .is_active = is_active}));
    return to_data(std::move(m));
}

Outcome<std::vector<IntegrationFieldMappingData>> list(Facade& f, std::optional<std::string> integration_account,
                                                       std::optional<std::string> mapping_group,
                                                       std::optional<std::string> source_field,
                                                       std::optional<bool> is_active,
                                                       std::optional<std::uint32_t> limit,
                                                       std::optional<std::uint32_t> offset) {
    // No argument here needs parsing, so the capability check comes first.
    VELMORA_PY_CHECK(f.backend().require(kFieldMappings));
    // Filter values, limit and offset go through unchanged. An empty optional is handed over as
    // such, and no default page size is set at this level.
    VELMORA_PY_TRY(std::vector<core::IntegrationFieldMapping> rows,
                   f.backend().integration_field_mappings()->list(
                       core::IntegrationFieldMappingFilter{.integration_account = std::move(integration_account),
                                                           .mapping_group = std::move(mapping_group),
                                                           .source_field = std::move(source_field),
                                                           .is_active = is_active,
                                                           .limit = limit,
                                                           .offset = offset}));
    // Each row is moved into to_data, which gives list results the same text forms as get, create
    // and update.
    return convert_each(std::move(rows), [](core::IntegrationFieldMapping m) { return to_data(std::move(m)); });
}

// Named delete_mapping because delete is a C++ keyword; the class definition exposes it to Python
// as "delete". Success carries no value, so a caller who needs the number of affected rows has to
// use bulk_delete, even for one id.
Outcome<void> delete_mapping(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid mapping_id, parse_uuid_arg_detailed(kIdLabel, id));
    VELMORA_PY_CHECK(f.backend().require(kFieldMappings));
    VELMORA_PY_CHECK(f.backend().integration_field_mappings()->delete_mapping(mapping_id));
    return {};
}

// Converts the whole batch before any storage call. With three items whose second has an unknown
// transform, the first is converted, the second ends the call with its error, and the repository
// receives nothing.
Outcome<std::uint64_t> bulk_create(Facade& f, std::vector<NewIntegrationFieldMappingData> items) {
    std::vector<core::NewIntegrationFieldMapping> inputs;
    inputs.reserve(items.size());
    for (NewIntegrationFieldMappingData& item : items) {
        // The vector belongs to this call, so its items can be emptied by the move; the loop takes
        // them by non-const reference for that reason.
        VELMORA_PY_TRY(core::NewIntegrationFieldMapping input, to_new(std::move(item)));
        inputs.push_back(std::move(input));
    }
    // Reached with an empty list too: the loop does nothing, and the repository is still called
    // with no inputs.
    VELMORA_PY_CHECK(f.backend().require(kFieldMappings));
    VELMORA_PY_TRY(std::uint64_t n, f.backend().integration_field_mappings()->bulk_create(inputs));
    return n;
}

// Parses all ids first, so one malformed id stops the call before anything is deleted. Ids are
// forwarded in the order given, and repeated ones aren't filtered out here.
Outcome<std::uint64_t> bulk_delete(Facade& f, std::vector<std::string> ids) {
    std::vector<core::Uuid> parsed;
    parsed.reserve(ids.size());
    for (const std::string& text : ids) {
        VELMORA_PY_TRY(core::Uuid id, parse_uuid_arg_detailed(kIdLabel, text));
        parsed.push_back(id);
    }
    VELMORA_PY_CHECK(f.backend().require(kFieldMappings));
    // The count comes from the repository and isn't derived from the number of ids passed in.
    VELMORA_PY_TRY(std::uint64_t n, f.backend().integration_field_mappings()->bulk_delete(parsed));
    return n;
}

// The account text is forwarded without any check of its own, and the group names come back just
// as the repository returns them, with no sorting or filtering here.
Outcome<std::vector<std::string>> distinct_groups(Facade& f, std::string integration_account) {
    VELMORA_PY_CHECK(f.backend().require(kFieldMappings));
    VELMORA_PY_TRY(std::vector<std::string> groups,
                   f.backend().integration_field_mappings()->distinct_groups(integration_account));
    return groups;
}

}  // namespace

// The params lists follow the C++ parameter order after the Facade, and "=None" marks those whose
// C++ type is optional. Because template is a C++ keyword, the Python argument "template"
// corresponds to template_text. When a signature changes, its list must change with it.
// is_supported has no error text, since it returns a plain bool and not an Outcome.
const ClassDef& integration_field_mappings_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("IntegrationFieldMappings",
                               "Integration field-mapping operations. Enums cross as snake_case strings,\n"
                               "timestamps as RFC3339 strings.")
            .method<&is_supported>(
                {.name = "is_supported",
                 .doc = "Whether the integration field-mappings backend is available on this engine build."})
            .method<&create>({.name = "create",
                              .params = {"integration_account", "mapping_group", "source_field", "destination_field",
                                         "template=None", "transform=None", "fallback=None"},
                              .error = "Failed to create integration field mapping: ",
                              .doc = "Create a field mapping.\n\n"
                                     "`transform` is one of none, uppercase, lowercase, trim (defaults to none)."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get integration field mapping: ",
                           .doc = "Get a field mapping by ID."})
            .method<&update>({.name = "update",
                              .params = {"id", "destination_field=None", "template=None", "transform=None",
                                         "fallback=None", "is_active=None"},
                              .error = "Failed to update integration field mapping: ",
                              .doc = "Update a field mapping (partial)."})
            .method<&list>({.name = "list",
                            .params = {"integration_account=None", "mapping_group=None", "source_field=None",
                                       "is_active=None", "limit=None", "offset=None"},
                            .error = "Failed to list integration field mappings: ",
                            .doc = "List field mappings matching the filter."})
            .method<&delete_mapping>({.name = "delete", .params = {"id"},
                                      .error = "Failed to delete integration field mapping: ",
                                      .doc = "Delete a field mapping."})
            .method<&bulk_create>({.name = "bulk_create", .params = {"items"},
                                   .error = "Failed to bulk create integration field mappings: ",
                                   .doc = "Bulk create field mappings; returns the number of rows affected."})
            .method<&bulk_delete>({.name = "bulk_delete", .params = {"ids"},
                                   .error = "Failed to bulk delete integration field mappings: ",
                                   .doc = "Bulk delete field mappings by ID; returns the number of rows affected."})
            .method<&distinct_groups>({.name = "distinct_groups", .params = {"integration_account"},
                                       .error = "Failed to list mapping groups: ",
                                       .doc = "Distinct mapping groups for an integration account."})
            .build();
    // The function-local static is initialized once, even with concurrent first calls, so the
    // returned reference stays the same from call to call.
    return def;
}

// No constructor is registered, since these objects are produced by to_data from stored rows. The
// quoted names form the Python interface, so renaming a C++ member leaves Python code unaffected
// as long as its string stays the same.
const ClassDef& integration_field_mapping_class() {
    static const ClassDef def =
        ClassBuilder<IntegrationFieldMappingData>("IntegrationFieldMapping",
                                                  "A field-path mapping for an integration account.")
            .field<&IntegrationFieldMappingData::id>("id")
            .field<&IntegrationFieldMappingData::integration_account>("integration_account")
            .field<&IntegrationFieldMappingData::mapping_group>("mapping_group")
            .field<&IntegrationFieldMappingData::source_field>("source_field")
            .field<&IntegrationFieldMappingData::destination_field>("destination_field")
            .field<&IntegrationFieldMappingData::template_text>("template")
            .field<&IntegrationFieldMappingData::transform>("transform")
            .field<&IntegrationFieldMappingData::fallback>("fallback")
            .field<&IntegrationFieldMappingData::is_active>("is_active")
            .field<&IntegrationFieldMappingData::created_at>("created_at")
            .field<&IntegrationFieldMappingData::updated_at>("updated_at")
            .build();
    return def;
}

// Its parameter list matches that of create, because both feed new_mapping. The fields are
// registered with field_rw, unlike those of the stored mapping, and since they hold raw values,
// bulk_create checks whatever transform text the object carries at the time of that call.
const ClassDef& new_integration_field_mapping_class() {
    static const ClassDef def =
        ClassBuilder<NewIntegrationFieldMappingData>("NewIntegrationFieldMapping",
                                                     "A field mapping to create, used for bulk creation.")
            .constructor<&new_mapping>({"integration_account", "mapping_group", "source_field", "destination_field",
                                        "template=None", "transform=None", "fallback=None"})
            .field_rw<&NewIntegrationFieldMappingData::integration_account>("integration_account")
            .field_rw<&NewIntegrationFieldMappingData::mapping_group>("mapping_group")
            .field_rw<&NewIntegrationFieldMappingData::source_field>("source_field")
            .field_rw<&NewIntegrationFieldMappingData::destination_field>("destination_field")
            .field_rw<&NewIntegrationFieldMappingData::template_text>("template")
            .field_rw<&NewIntegrationFieldMappingData::transform>("transform")
            .field_rw<&NewIntegrationFieldMappingData::fallback>("fallback")
            .build();
    return def;
}

}  // namespace velmora::py::api
