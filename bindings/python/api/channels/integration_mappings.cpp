// The Python classes of integration value mappings: `IntegrationMappings` with its eight
// methods, the data class `IntegrationMapping` and the input class
// `CreateIntegrationMappingInput`, declared over the shared frame. Not the storage
// (db/repos/channels/integration_mappings).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/channels/integration_mapping.hpp"
#include "db/backend.hpp"
#include "db/repos/channels/integration_mappings.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Lets Python code store, look up and translate value mappings through the engine's backend. A
// call parses its id text if it takes one, requires the capability below, asks the repository, and
// has to_data turn the returned core rows into plain data that the class definitions at the end
// expose. Apart from is_supported, a method reaches the repository only after `require` has
// succeeded. The input class takes the opposite path, from Python through to_input into the core
// type. No state is kept here besides the class definitions, which are built once on first use.
constexpr db::BackendCapability kMappings = db::BackendCapability::IntegrationMappings;

// Snapshot of one mapping row, with the id and both timestamps already turned into text. It owns
// its strings and has no link to the stored row, so a later `update` does not change an instance
// that was made earlier.
struct IntegrationMappingData {
    std::string id;
    std::string integration;
    std::string mapping_group;
    std::string field_name;
    std::string external_value;
    std::string internal_value;
    // The default counts only for an instance made without to_data, which sets the flag from the
    // row.
    bool is_active = true;
    std::string created_at;
    std::string updated_at;
    // Ties the struct to its class definition by a call, not by a static object, so the definition
    // is built when it is first asked for and no initialization order between source files
    // matters.
    static const ClassDef& py_class() { return integration_mapping_class(); }
};

// The five texts a caller supplies for a new mapping. Id, active flag and timestamps are left out,
// so Python cannot set them on this path.
struct CreateIntegrationMappingInputData {
    std::string integration;
    std::string mapping_group;
    std::string field_name;
    std::string external_value;
    std::string internal_value;
    static const ClassDef& py_class() { return create_integration_mapping_input_class(); }
};

// Takes the row by value so that the texts can be moved out instead of copied; callers hand over
// their row with std::move and must not read it afterwards. The fields are named in declaration
// order, as designated initializers require in C++, so a new field has to go in the same place in
// both lists.
IntegrationMappingData to_data(core::IntegrationMapping m) {
    return IntegrationMappingData{.id = uuid_text(m.id),
                                  .integration = std::move(m.integration),
                                  .mapping_group = std::move(m.mapping_group),
                                  .field_name = std::move(m.field_name),
                                  .external_value = std::move(m.external_value),
                                  .internal_value = std::move(m.internal_value),
                                  .is_active = m.is_active,
                                  .created_at = timestamp_to_rfc3339_text(m.created_at),
                                  .updated_at = timestamp_to_rfc3339_text(m.updated_at)};
}

// Serves both as the Python constructor of CreateIntegrationMappingInput and as the first step of
// `create`, so the two build the input alike. All five parameters are strings: swapping two of
// them would still compile, so their order must stay in step with the name lists in the class
// definitions below.
CreateIntegrationMappingInputData new_input(std::string integration, std::string mapping_group, std::string field_name,
                                            std::string external_value, std::string internal_value) {
    return CreateIntegrationMappingInputData{.integration = std::move(integration),
                                             .mapping_group = std::move(mapping_group),
                                             .field_name = std::move(field_name),
                                             .external_value = std::move(external_value),
                                             .internal_value = std::move(internal_value)};
}

// Second step of the input path, shared by `create` and `bulk_upsert`. Nothing is checked or
// trimmed here; an empty text goes on to the repository as it is.
core::CreateIntegrationMappingInput to_input(CreateIntegrationMappingInputData d) {
    return core::CreateIntegrationMappingInput{.integration = std::move(d.integration),
                                               .mapping_group = std::move(d.mapping_group),
                                               .field_name = std::move(d.field_name),
                                               .external_value = std::move(d.external_value),
                                               .internal_value = std::move(d.internal_value)};
}

// Answers with a plain bool instead of an Outcome, so a caller can ask before using the other
// methods without having to handle an error.
bool is_supported(Facade& f) { return f.backend().supports(kMappings); }

// Has no id to parse, so the capability check comes first. The five loose arguments then pass
// through new_input and to_input, the same conversion that a `bulk_upsert` item goes through.
Outcome<IntegrationMappingData> create(Facade& f, std::string integration, std::string mapping_group,
                                       std::string field_name, std::string external_value,
                                       std::string internal_value) {
    // Must stay ahead of the repository call: on an engine without the capability the call ends
    // here with the error from `require`.
    VELMORA_PY_CHECK(f.backend().require(kMappings));
    VELMORA_PY_TRY(core::IntegrationMapping m,
                   f.backend().integration_mappings()->create(
                       to_input(new_input(std::move(integration), std::move(mapping_group), std::move(field_name),
                                          std::move(external_value), std::move(internal_value)))));
    return to_data(std::move(m));
}

// Tells three results apart: an error for a malformed id, a missing capability or a failed lookup,
// an empty optional for an id that has no row, and the mapping itself.
Outcome<std::optional<IntegrationMappingData>> get(Facade& f, std::string id) {
    // Parsed before the capability check, so a malformed id is reported as such even on an engine
    // that does not support mappings.
    VELMORA_PY_TRY(core::Uuid mapping_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(f.backend().require(kMappings));
    VELMORA_PY_TRY(std::optional<core::IntegrationMapping> m, f.backend().integration_mappings()->get(mapping_id));
    // An absent row is a successful result, so it is wrapped as an empty optional and not turned
    // into an error.
    if (!m) return std::optional<IntegrationMappingData>();
    return std::optional<IntegrationMappingData>(to_data(std::move(*m)));
}

// Changes the target value, the active flag or both; the four texts that identify a mapping cannot
// be changed here. An omitted argument and an explicit None arrive alike, as an empty optional.
Outcome<IntegrationMappingData> update(Facade& f, std::string id, std::optional<std::string> internal_value,
                                       std::optional<bool> is_active) {
    VELMORA_PY_TRY(core::Uuid mapping_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(f.backend().require(kMappings));
    // The optionals are passed on untouched so that "not given" stays distinct from a real value.
    // With is_active=False alone, internal_value is empty while is_active holds false; with
    // internal_value="" the text is present, though it has no characters.
    VELMORA_PY_TRY(core::IntegrationMapping m,
                   f.backend().integration_mappings()->update(
                       mapping_id, core::UpdateIntegrationMapping{.internal_value = std::move(internal_value),
                                                                  .is_active = is_active}));
    return to_data(std::move(m));
}

// All six arguments are optional and go into the filter as given. This layer picks no default page
// size and sets no upper bound on `limit`, so a call without arguments passes a filter with six
// empty fields.
Outcome<std::vector<IntegrationMappingData>> list(Facade& f, std::optional<std::string> integration,
                                                  std::optional<std::string> mapping_group,
                                                  std::optional<std::string> field_name, std::optional<bool> is_active,
                                                  std::optional<std::uint32_t> limit,
                                                  std::optional<std::uint32_t> offset) {
    VELMORA_PY_CHECK(f.backend().require(kMappings));
    VELMORA_PY_TRY(std::vector<core::IntegrationMapping> rows,
                   f.backend().integration_mappings()->list(
                       core::IntegrationMappingFilter{.integration = std::move(integration),
                                                      .mapping_group = std::move(mapping_group),
                                                      .field_name = std::move(field_name),
                                                      .is_active = is_active,
                                                      .limit = limit,
                                                      .offset = offset}));
    // The lambda receives each row by value and moves it on, so the texts are handed over to the
    // Python data without another copy.
    return convert_each(std::move(rows), [](core::IntegrationMapping m) { return to_data(std::move(m)); });
}

// Named delete_mapping because `delete` is a reserved word in C++; the class definition gives it
// the Python name `delete`.
Outcome<void> delete_mapping(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid mapping_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(f.backend().require(kMappings));
    VELMORA_PY_CHECK(f.backend().integration_mappings()->delete_mapping(mapping_id));
    // Success carries no value, so what the caller learns is only that no step failed.
    return {};
}

// The count crosses as decimal text, not as an int.
Outcome<std::string> bulk_upsert(Facade& f, std::vector<CreateIntegrationMappingInputData> items) {
    // Items are converted before the capability is checked, which is harmless because the
    // conversion cannot be refused. An empty list is not a special case: the repository is still
    // called, with an empty vector.
    std::vector<core::CreateIntegrationMappingInput> inputs;
    inputs.reserve(items.size());
    // The loop variable is a non-const reference so that the texts can be moved out; `items` is
    // this function's own parameter and is not read again.
    for (CreateIntegrationMappingInputData& item : items) inputs.push_back(to_input(std::move(item)));
    VELMORA_PY_CHECK(f.backend().require(kMappings));
    VELMORA_PY_TRY(std::uint64_t n, f.backend().integration_mappings()->bulk_upsert(inputs));
    // A count of 3 reaches Python as "3", so callers have to convert it before doing arithmetic.
    return std::to_string(n);
}

// Translates in one direction, from external to internal. Four of the five texts of a mapping form
// the key and the fifth, internal_value, is the answer.
Outcome<std::optional<std::string>> resolve(Facade& f, std::string integration, std::string mapping_group,
                                            std::string field_name, std::string external_value) {
    VELMORA_PY_CHECK(f.backend().require(kMappings));
    VELMORA_PY_TRY(std::optional<std::string> value,
                   f.backend().integration_mappings()->resolve(
                       core::IntegrationMappingKey{.integration = std::move(integration),
                                                   .mapping_group = std::move(mapping_group),
                                                   .field_name = std::move(field_name),
                                                   .external_value = std::move(external_value)}));
    // An empty optional is passed on as a success, so a caller has to handle None separately from
    // an error.
    return value;
}

}  // namespace

// Binds the functions above to their Python names. The entries in `params` follow the C++
// parameters after the Facade by position, and "=None" belongs to those declared as std::optional.
// `is_supported` has no error text because it does not return an Outcome.
const ClassDef& integration_mappings_class() {
    // A function-local static is initialized once, even when several threads arrive together, and
    // lives until the program ends, so the returned reference stays valid.
    static const ClassDef def =
        ClassBuilder<ApiState>("IntegrationMappings",
                               "Integration mapping operations: translate external system values into\n"
                               "canonical internal values for a given integration and mapping group.")
            .method<&is_supported>(
                {.name = "is_supported",
                 .doc = "Whether the integration-mappings backend is available on this engine build."})
            .method<&create>({.name = "create",
                              .params = {"integration", "mapping_group", "field_name", "external_value",
                                         "internal_value"},
                              .error = "Failed to create integration mapping: ",
                              .doc = "Create an integration mapping."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get integration mapping: ",
                           .doc = "Get an integration mapping by ID."})
            .method<&update>({.name = "update", .params = {"id", "internal_value=None", "is_active=None"},
                              .error = "Failed to update integration mapping: ",
                              .doc = "Update an integration mapping (partial)."})
            .method<&list>({.name = "list",
                            .params = {"integration=None", "mapping_group=None", "field_name=None", "is_active=None",
                                       "limit=None", "offset=None"},
                            .error = "Failed to list integration mappings: ",
                            .doc = "List integration mappings matching the filter."})
            .method<&delete_mapping>({.name = "delete", .params = {"id"},
                                      .error = "Failed to delete integration mapping: ",
                                      .doc = "Delete an integration mapping."})
            .method<&bulk_upsert>({.name = "bulk_upsert", .params = {"items"},
                                   .error = "Failed to bulk upsert integration mappings: ",
                                   .doc = "Bulk upsert mappings; returns the number of rows affected as a string."})
            .method<&resolve>({.name = "resolve",
                               .params = {"integration", "mapping_group", "field_name", "external_value"},
                               .error = "Failed to resolve integration mapping: ",
                               .doc = "Resolve the internal value for an external value."})
            .build();
    return def;
}

// Registers no constructor; the instances come from to_data. The fields use `field` where the
// input class below uses `field_rw`, as they describe a stored row and changing one would not
// reach the database.
const ClassDef& integration_mapping_class() {
    static const ClassDef def =
        ClassBuilder<IntegrationMappingData>("IntegrationMapping",
                                             "A single external -> internal value mapping for an integration.")
            .field<&IntegrationMappingData::id>("id")
            .field<&IntegrationMappingData::integration>("integration")
            .field<&IntegrationMappingData::mapping_group>("mapping_group")
            .field<&IntegrationMappingData::field_name>("field_name")
            .field<&IntegrationMappingData::external_value>("external_value")
            .field<&IntegrationMappingData::internal_value>("internal_value")
            .field<&IntegrationMappingData::is_active>("is_active")
            .field<&IntegrationMappingData::created_at>("created_at")
            .field<&IntegrationMappingData::updated_at>("updated_at")
            .build();
    return def;
}

// Registers new_input as constructor with five required names. The fields are writable, so a
// script may correct an item before it hands the list to `bulk_upsert`, which reads the values
// only then.
const ClassDef& create_integration_mapping_input_class() {
    static const ClassDef def =
        ClassBuilder<CreateIntegrationMappingInputData>(
            "CreateIntegrationMappingInput", "Input for creating an integration mapping (used with `bulk_upsert`).")
            .constructor<&new_input>({"integration", "mapping_group", "field_name", "external_value", "internal_value"})
            .field_rw<&CreateIntegrationMappingInputData::integration>("integration")
            .field_rw<&CreateIntegrationMappingInputData::mapping_group>("mapping_group")
            .field_rw<&CreateIntegrationMappingInputData::field_name>("field_name")
            .field_rw<&CreateIntegrationMappingInputData::external_value>("external_value")
            .field_rw<&CreateIntegrationMappingInputData::internal_value>("internal_value")
            .build();
    return def;
}

}  // namespace velmora::py::api
