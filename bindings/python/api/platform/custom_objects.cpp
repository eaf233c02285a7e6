// The Python classes of custom objects: `CustomObjectsApi` with its twelve methods, the
// read-only data classes `CustomObjectType`, `CustomFieldDefinition` and `CustomObject`, and
// the input `CustomFieldDefinitionInput`, declared over the shared frame. Not the storage
// (db/repos/platform/custom_objects) nor the events (db/repos/platform/custom_object_events).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/platform/custom_object.hpp"
#include "db/backend.hpp"
#include "db/columns.hpp"
#include "db/repos/platform/custom_object_events.hpp"
#include "db/repos/platform/custom_objects.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Holds the caller's values; the field type is read only when the input is used.
struct CustomFieldDefinitionInputData {
    std::string key;
    // Held as plain text, so neither the constructor nor a later assignment from Python can reject
    // it. A bad value surfaces when create_type or update_type hands the input to
    // field_inputs_to_definitions.
    std::string field_type;
    bool required = false;
    bool list = false;
    std::optional<std::string> description;
    // Ties the struct to its Python class. The definition is built by a function near the end of
    // this file, so the hook calls a function rather than reading a global that might not be
    // initialised yet.
    static const ClassDef& py_class() { return custom_field_definition_input_class(); }
};

// Output twin of CustomFieldDefinitionInputData with the same five members. It is registered
// without a constructor and with plain .field entries, so a field added to one struct has to be
// added to the other, to both converters and to both class definitions.
struct CustomFieldDefinitionData {
    std::string key;
    // Comes from core::custom_field_type_text applied to the enum value, so it is core's spelling
    // of the type and not a copy of whatever text a caller once passed in.
    std::string field_type;
    bool required = false;
    bool list = false;
    // Stays empty when the definition has no description, which is distinct from an empty string.
    std::optional<std::string> description;
    static const ClassDef& py_class() { return custom_field_definition_class(); }
};

// A detached copy of one type: it owns all its strings and keeps no link to the backend, so a
// later update_type does not change an object already returned to Python.
struct CustomObjectTypeData {
    std::string id;
    std::string handle;
    std::string display_name;
    std::string description;
    // Follows the order of the core type's field list. custom_object_type_to_py fills it in a loop
    // after the other members are set.
    std::vector<CustomFieldDefinitionData> fields;
    // Both timestamps are RFC 3339 text made by timestamp_to_rfc3339_text, so Python receives
    // strings and not datetime objects.
    std::string created_at;
    std::string updated_at;
    // The converter overwrites this default with the stored version; 1 is seen only in a value
    // that was built without it.
    std::int32_t version = 1;
    static const ClassDef& py_class() { return custom_object_type_class(); }
};

// One record, flattened for Python: ids and timestamps are text, and the typed values travel as a
// single JSON string.
struct CustomObjectData {
    std::string id;
    // The record names its type twice, by id and by handle, so a caller can go on to get_type or
    // get_type_by_handle without another lookup.
    std::string type_id;
    std::string type_handle;
    // The handle and the two owner members are optional in the core record as well, and an absent
    // one stays absent here and is not turned into an empty string.
    std::optional<std::string> handle;
    std::optional<std::string> owner_type;
    std::optional<std::string> owner_id;
    // JSON text that the caller has to decode. It is dumped from the parsed value, so it need not
    // match the text given to create_object byte for byte: key order and spacing can differ.
    std::string values_json;
    std::string created_at;
    std::string updated_at;
    std::int32_t version = 1;
    static const ClassDef& py_class() { return custom_object_class(); }
};

// Backs the Python constructor. A flag that was not passed holds no value and becomes false, in
// line with "required=False" and "list=False" in the class definition. The description uses a
// plain optional, so there None is an ordinary value. No check of key or field_type is made here.
CustomFieldDefinitionInputData new_field_input(std::string key, std::string field_type, NoneRefused<bool> required,
                                               NoneRefused<bool> list, std::optional<std::string> description) {
    return CustomFieldDefinitionInputData{.key = std::move(key),
                                          .field_type = std::move(field_type),
                                          .required = required.value_or(false),
                                          .list = list.value_or(false),
                                          .description = std::move(description)};
}

// Takes the core type by value so that its strings can be moved out instead of copied. Callers
// pass std::move and must not read their object afterwards.
CustomObjectTypeData custom_object_type_to_py(core::CustomObjectType t) {
    // The designated initialisers skip .fields, which therefore starts empty and is filled below.
    // Those that are present must keep the declaration order of CustomObjectTypeData, or the code
    // does not compile.
    CustomObjectTypeData out{.id = uuid_text(t.id),
                             .handle = std::move(t.handle),
                             .display_name = std::move(t.display_name),
                             .description = std::move(t.description),
                             .created_at = timestamp_to_rfc3339_text(t.created_at),
                             .updated_at = timestamp_to_rfc3339_text(t.updated_at),
                             .version = t.version};
    out.fields.reserve(t.fields.size());
    // The reference is non-const because the key and description are moved out of each element; t
    // belongs to this function, so emptying it harms nobody.
    for (core::CustomFieldDefinition& f : t.fields) {
        out.fields.push_back(CustomFieldDefinitionData{.key = std::move(f.key),
                                                       .field_type = std::string(core::custom_field_type_text(f.field_type)),
                                                       .required = f.required,
                                                       .list = f.list,
                                                       .description = std::move(f.description)});
    }
    return out;
}

// Consumes its argument like custom_object_type_to_py. Each member of o is read once, so no string
// is used after it has been moved. The values are serialised here, which means that every record
// returned by list_objects pays for one JSON dump.
CustomObjectData custom_object_to_py(core::CustomObject o) {
    return CustomObjectData{.id = uuid_text(o.id),
                            .type_id = uuid_text(o.type_id),
                            .type_handle = std::move(o.type_handle),
                            .handle = std::move(o.handle),
                            .owner_type = std::move(o.owner_type),
                            .owner_id = std::move(o.owner_id),
                            .values_json = core::json::dump(o.values),
                            .created_at = timestamp_to_rfc3339_text(o.created_at),
                            .updated_at = timestamp_to_rfc3339_text(o.updated_at),
                            .version = o.version};
}

// "Invalid custom field type '<text>': Matching variant not found", the text as given.
Outcome<core::CustomFieldType> parse_custom_field_type_arg(const std::string& text) {
    // An unknown name comes back as an empty optional, without a reason, so the error text has to
    // be put together here.
    const std::optional<core::CustomFieldType> type = core::parse_custom_field_type(text);
    if (!type) {
        // Surfaces in Python as a ValueError. The tail is the database layer's own constant, so
        // changing that constant changes this message too.
        return raise_value_error("Invalid custom field type '" + text + "': " + std::string(db::kUnknownVariantText));
    }
    return *type;
}

// Turns the caller's inputs into core definitions in the order given. It stops at the first
// unknown type and returns that error, dropping the definitions already built, so callers get the
// full list or nothing. Repeated keys are passed on as they are; this step does not compare them.
Outcome<std::vector<core::CustomFieldDefinition>> field_inputs_to_definitions(
    std::vector<CustomFieldDefinitionInputData> inputs) {
    std::vector<core::CustomFieldDefinition> defs;
    defs.reserve(inputs.size());
    for (CustomFieldDefinitionInputData& in : inputs) {
        // With inputs typed good, bad, bad, the error names the second one and the third is never
        // looked at.
        VELMORA_PY_TRY(const core::CustomFieldType type, parse_custom_field_type_arg(in.field_type));
        defs.push_back(core::CustomFieldDefinition{.key = std::move(in.key),
                                                   .field_type = type,
                                                   .required = in.required,
                                                   .list = in.list,
                                                   .description = std::move(in.description)});
    }
    return defs;
}

// Keys sorted with the last value of a repeat, as the document is stored.
Outcome<core::json::Value> values_arg(std::string_view text) {
    // Shared by create_object and update_object, so both report bad text with the same prefix. For
    // example, {"b":1,"a":2,"b":3} becomes {"a":2,"b":3}.
    return parse_json_document_arg("Invalid values_json: ", text, core::json::Keys::sorted);
}

// ---- Types -------------------------------------------------------------------------------------

Outcome<CustomObjectTypeData> create_type(Facade& f, std::string handle, std::string display_name,
                                          std::optional<std::string> description,
                                          std::optional<std::vector<CustomFieldDefinitionInputData>> fields) {
    // The fields member is left at its default here and is assigned below only when the caller
    // passed a list.
    core::CreateCustomObjectType input{
        .handle = std::move(handle), .display_name = std::move(display_name), .description = std::move(description)};
    // None skips the conversion, while an empty list goes through it and assigns an empty set of
    // definitions.
    if (fields) {
        VELMORA_PY_TRY(input.fields, field_inputs_to_definitions(std::move(*fields)));
    }
    // Runs last, after every field type has been parsed, so a bad type name stops the call before
    // anything is written. Writes use the db functions that take f.events() along with the
    // backend; calling the repository directly, as the reads do, would leave the event side out.
    VELMORA_PY_TRY(core::CustomObjectType t, db::create_custom_object_type(f.backend(), f.events(), input));
    return custom_object_type_to_py(std::move(t));
}

// Separates two kinds of miss: text that is not a UUID is an error, whereas a well-formed id with
// no matching type gives an empty result.
Outcome<std::optional<CustomObjectTypeData>> get_type(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid type_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::CustomObjectType> t, f.backend().custom_objects()->get_type(type_id));
    // Not found is a normal answer, returned as an empty optional rather than a failure, so Python
    // code should test for None.
    if (!t) return std::optional<CustomObjectTypeData>();
    return std::optional<CustomObjectTypeData>(custom_object_type_to_py(std::move(*t)));
}

// The handle is passed to the repository exactly as given. There is no format to parse, so the
// lookup itself is the only step that can fail.
Outcome<std::optional<CustomObjectTypeData>> get_type_by_handle(Facade& f, std::string handle) {
    VELMORA_PY_TRY(std::optional<core::CustomObjectType> t, f.backend().custom_objects()->get_type_by_handle(handle));
    if (!t) return std::optional<CustomObjectTypeData>();
    return std::optional<CustomObjectTypeData>(custom_object_type_to_py(std::move(*t)));
}

// Each argument after the id may be left out. The optionals are handed on as they are, so the db
// function can tell an omitted value from an empty string.
Outcome<CustomObjectTypeData> update_type(Facade& f, std::string id, std::optional<std::string> display_name,
                                          std::optional<std::string> description,
                                          std::optional<std::vector<CustomFieldDefinitionInputData>> fields) {
    core::UpdateCustomObjectType input{.display_name = std::move(display_name), .description = std::move(description)};
    // Parsed before the fields, so a call with both a malformed id and an unknown field type
    // reports the id.
    VELMORA_PY_TRY(core::Uuid type_id, parse_uuid_inline(id));
    // When fields is None, input.fields keeps its default. Passing [] is a different request,
    // because it assigns an empty list.
    if (fields) {
        VELMORA_PY_TRY(input.fields, field_inputs_to_definitions(std::move(*fields)));
    }
    // Returns the type as it stands after the update, and that result, not the input, is what the
    // caller receives.
    VELMORA_PY_TRY(core::CustomObjectType t, db::update_custom_object_type(f.backend(), f.events(), type_id, input));
    return custom_object_type_to_py(std::move(t));
}

// Neither limit nor offset gets a default in this function; None travels to the repository as an
// absent value.
Outcome<std::vector<CustomObjectTypeData>> list_types(Facade& f, std::optional<std::string> search,
                                                      std::optional<std::uint32_t> limit,
                                                      std::optional<std::uint32_t> offset) {
    core::CustomObjectTypeFilter filter{.limit = limit, .offset = offset};
    // Set apart from the initialiser above because this check can refuse the text, in which case
    // no query is run. This is also why filter is not const, unlike the one in list_objects.
    VELMORA_PY_TRY(filter.search, search_text_arg("search", std::move(search)));
    VELMORA_PY_TRY(std::vector<core::CustomObjectType> rows, f.backend().custom_objects()->list_types(filter));
    std::vector<CustomObjectTypeData> out;
    out.reserve(rows.size());
    // Keeps the repository's row order and empties each row as it goes; rows is not used again. No
    // rows gives an empty list, not None.
    for (core::CustomObjectType& t : rows) out.push_back(custom_object_type_to_py(std::move(t)));
    return out;
}

// Returns nothing on success. Whether an id without a matching type counts as a failure is decided
// by the db function, whose error is passed on.
Outcome<void> delete_type(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid type_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(db::delete_custom_object_type(f.backend(), f.events(), type_id));
    return {};
}

// ---- Records -----------------------------------------------------------------------------------

Outcome<CustomObjectData> create_object(Facade& f, std::string type_handle, std::string values_json,
                                        std::optional<std::string> handle, std::optional<std::string> owner_type,
                                        std::optional<std::string> owner_id) {
    // The type is named by its handle here, not by its id. owner_type and owner_id are forwarded
    // separately, with no check in this function that they come as a pair.
    core::CreateCustomObject input{.type_handle = std::move(type_handle),
                                   .handle = std::move(handle),
                                   .owner_type = std::move(owner_type),
                                   .owner_id = std::move(owner_id)};
    // Text that is not valid JSON ends the call here, before the db function is reached. Checking
    // the values against the type's fields is not done in this binding.
    VELMORA_PY_TRY(input.values, values_arg(values_json));
    VELMORA_PY_TRY(core::CustomObject o, db::create_custom_object(f.backend(), f.events(), input));
    return custom_object_to_py(std::move(o));
}

// Same contract as get_type: a malformed id is an error, a missing record an empty result.
Outcome<std::optional<CustomObjectData>> get_object(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid object_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::CustomObject> o, f.backend().custom_objects()->get_object(object_id));
    if (!o) return std::optional<CustomObjectData>();
    return std::optional<CustomObjectData>(custom_object_to_py(std::move(*o)));
}

// Takes both handles because the record is looked up under its type. An unknown pair gives an
// empty result, which does not say which of the two failed to match.
Outcome<std::optional<CustomObjectData>> get_object_by_handle(Facade& f, std::string type_handle,
                                                              std::string object_handle) {
    VELMORA_PY_TRY(std::optional<core::CustomObject> o,
                   f.backend().custom_objects()->get_object_by_handle(type_handle, object_handle));
    if (!o) return std::optional<CustomObjectData>();
    return std::optional<CustomObjectData>(custom_object_to_py(std::move(*o)));
}

// Only the id is required. The handle and owner optionals go to the db function unchanged, so an
// omitted one arrives there as absent.
Outcome<CustomObjectData> update_object(Facade& f, std::string id, std::optional<std::string> handle,
                                        std::optional<std::string> owner_type, std::optional<std::string> owner_id,
                                        std::optional<std::string> values_json) {
    core::UpdateCustomObject input{
        .handle = std::move(handle), .owner_type = std::move(owner_type), .owner_id = std::move(owner_id)};
    // Comes before the JSON is parsed, so a bad id is reported ahead of bad values.
    VELMORA_PY_TRY(core::Uuid object_id, parse_uuid_inline(id));
    // None leaves input.values at its default. The text "{}" is present and therefore parsed,
    // sending an empty object, and the text "null" is likewise parsed as JSON and not taken for an
    // omitted argument.
    if (values_json) {
        VELMORA_PY_TRY(input.values, values_arg(*values_json));
    }
    VELMORA_PY_TRY(core::CustomObject o, db::update_custom_object(f.backend(), f.events(), object_id, input));
    return custom_object_to_py(std::move(o));
}

Outcome<std::vector<CustomObjectData>> list_objects(Facade& f, std::optional<std::string> type_handle,
                                                    std::optional<std::string> owner_type,
                                                    std::optional<std::string> owner_id,
                                                    std::optional<std::string> handle,
                                                    std::optional<std::uint32_t> limit,
                                                    std::optional<std::uint32_t> offset) {
    // Every filter is optional, and a call without arguments sends an empty filter. No member
    // needs a fallible step, so the whole filter can be built at once and kept const.
    const core::CustomObjectFilter filter{.type_handle = std::move(type_handle),
                                          .owner_type = std::move(owner_type),
                                          .owner_id = std::move(owner_id),
                                          .handle = std::move(handle),
                                          .limit = limit,
                                          .offset = offset};
    VELMORA_PY_TRY(std::vector<core::CustomObject> rows, f.backend().custom_objects()->list_objects(filter));
    std::vector<CustomObjectData> out;
    out.reserve(rows.size());
    // Converts in the order the repository returned, moving each record's strings out of rows.
    for (core::CustomObject& o : rows) out.push_back(custom_object_to_py(std::move(o)));
    return out;
}

// Mirrors delete_type: the id is parsed first, so malformed text never reaches the db function.
Outcome<void> delete_object(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid object_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(db::delete_custom_object(f.backend(), f.events(), object_id));
    return {};
}

}  // namespace

// Built on the first call and kept for the life of the process. The function sits outside the
// unnamed namespace so that other parts of the bindings can link to it.
const ClassDef& custom_objects_api_class() {
    // The params strings must follow the C++ parameters after Facade&, in order and number:
    // list_objects has six there and lists six names. "x=None" marks a parameter the caller may
    // omit, so the matching C++ type has to accept an absent value. Names, defaults and error
    // texts are visible to Python callers, and changing one can break their code.
    static const ClassDef def =
        ClassBuilder<ApiState>("CustomObjectsApi", "Custom objects API for defining schemas and storing typed records.")
            .method<&create_type>({.name = "create_type",
                                   .params = {"handle", "display_name", "description=None", "fields=None"},
                                   .error = "Failed to create custom object type: ",
                                   .doc = "Create a new custom object type (schema)."})
            .method<&get_type>({.name = "get_type", .params = {"id"}, .error = "Failed to get custom object type: ",
                                .doc = "Get a custom object type by ID."})
            .method<&get_type_by_handle>({.name = "get_type_by_handle", .params = {"handle"},
                                          .error = "Failed to get custom object type: ",
                                          .doc = "Get a custom object type by handle."})
            .method<&update_type>({.name = "update_type",
                                   .params = {"id", "display_name=None", "description=None", "fields=None"},
                                   .error = "Failed to update custom object type: ",
                                   .doc = "Update a custom object type."})
            .method<&list_types>({.name = "list_types", .params = {"search=None", "limit=None", "offset=None"},
                                  .error = "Failed to list custom object types: ",
                                  .doc = "List custom object types."})
            .method<&delete_type>({.name = "delete_type", .params = {"id"},
                                   .error = "Failed to delete custom object type: ",
                                   .doc = "Delete a custom object type."})
            .method<&create_object>({.name = "create_object",
                                     .params = {"type_handle", "values_json", "handle=None", "owner_type=None",
                                                "owner_id=None"},
                                     .error = "Failed to create custom object: ",
                                     .doc = "Create a new custom object record."})
            .method<&get_object>({.name = "get_object", .params = {"id"}, .error = "Failed to get custom object: ",
                                  .doc = "Get a custom object record by ID."})
            .method<&get_object_by_handle>({.name = "get_object_by_handle", .params = {"type_handle", "object_handle"},
                                            .error = "Failed to get custom object: ",
                                            .doc = "Get a custom object record by type handle and object handle."})
            .method<&update_object>({.name = "update_object",
                                     .params = {"id", "handle=None", "owner_type=None", "owner_id=None",
                                                "values_json=None"},
                                     .error = "Failed to update custom object: ",
                                     .doc = "Update a custom object record."})
            .method<&list_objects>({.name = "list_objects",
                                    .params = {"type_handle=None", "owner_type=None", "owner_id=None", "handle=None",
                                               "limit=None", "offset=None"},
                                    .error = "Failed to list custom objects: ",
                                    .doc = "List custom object records."})
            .method<&delete_object>({.name = "delete_object", .params = {"id"},
                                     .error = "Failed to delete custom object: ",
                                     .doc = "Delete a custom object record."})
            .build();
    return def;
}

// Registers read access only and has no constructor, so instances come from the API's results. The
// fields entry is a list whose elements use the CustomFieldDefinition class.
const ClassDef& custom_object_type_class() {
    static const ClassDef def = ClassBuilder<CustomObjectTypeData>("CustomObjectType", "Custom object type (schema) output.")
                                    .field<&CustomObjectTypeData::id>("id")
                                    .field<&CustomObjectTypeData::handle>("handle")
                                    .field<&CustomObjectTypeData::display_name>("display_name")
                                    .field<&CustomObjectTypeData::description>("description")
                                    .field<&CustomObjectTypeData::fields>("fields")
                                    .field<&CustomObjectTypeData::created_at>("created_at")
                                    .field<&CustomObjectTypeData::updated_at>("updated_at")
                                    .field<&CustomObjectTypeData::version>("version")
                                    .build();
    return def;
}

const ClassDef& custom_field_definition_class() {
    // Each string is the attribute name Python sees, while the member pointer picks the C++
    // source. Renaming a struct member is therefore harmless to scripts as long as the string
    // stays.
    static const ClassDef def =
        ClassBuilder<CustomFieldDefinitionData>("CustomFieldDefinition", "Custom field definition (output).")
            .field<&CustomFieldDefinitionData::key>("key")
            .field<&CustomFieldDefinitionData::field_type>("field_type")
            .field<&CustomFieldDefinitionData::required>("required")
            .field<&CustomFieldDefinitionData::list>("list")
            .field<&CustomFieldDefinitionData::description>("description")
            .build();
    return def;
}

// Unlike the output classes in this file, it has a constructor and uses field_rw, so scripts can
// build an input and change it before passing it on.
const ClassDef& custom_field_definition_input_class() {
    // The names passed to the constructor must match new_field_input's parameters in order. With
    // just a key and a field type given, required and list end up false and description is None.
    static const ClassDef def =
        ClassBuilder<CustomFieldDefinitionInputData>("CustomFieldDefinitionInput",
                                                     "Input for defining a custom field in a type schema.")
            .constructor<&new_field_input>({"key", "field_type", "required=False", "list=False", "description=None"})
            .field_rw<&CustomFieldDefinitionInputData::key>("key")
            .field_rw<&CustomFieldDefinitionInputData::field_type>("field_type")
            .field_rw<&CustomFieldDefinitionInputData::required>("required")
            .field_rw<&CustomFieldDefinitionInputData::list>("list")
            .field_rw<&CustomFieldDefinitionInputData::description>("description")
            .build();
    return def;
}

// Same pattern as the other output classes: one shared definition, read access, no constructor. A
// member added to CustomObjectData stays invisible to Python until it is listed here.
const ClassDef& custom_object_class() {
    static const ClassDef def = ClassBuilder<CustomObjectData>("CustomObject", "Custom object record output.")
                                    .field<&CustomObjectData::id>("id")
                                    .field<&CustomObjectData::type_id>("type_id")
                                    .field<&CustomObjectData::type_handle>("type_handle")
                                    .field<&CustomObjectData::handle>("handle")
                                    .field<&CustomObjectData::owner_type>("owner_type")
                                    .field<&CustomObjectData::owner_id>("owner_id")
                                    .field<&CustomObjectData::values_json>("values_json")
                                    .field<&CustomObjectData::created_at>("created_at")
                                    .field<&CustomObjectData::updated_at>("updated_at")
                                    .field<&CustomObjectData::version>("version")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
