// The records of custom objects: types defined at run time (a handle, a display name and typed
// field definitions), the records that belong to them, the inputs of their operations, the
// stored JSON form of a field list, and the pure rules: the field-list check and the check of
// a record's values against its type's definitions. Not their storage
// (db/repos/platform/custom_objects) nor the Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace velmora::core {

enum class CustomFieldType : std::uint8_t { String, Integer, Decimal, Boolean, DateTime, Uuid, Json };

// "string", "integer", "decimal", "boolean", "date_time", "uuid", "json".
std::string_view custom_field_type_text(CustomFieldType type) noexcept;
// A caller's word: the seven forms and the aliases "int", "bool", "number" and "datetime",
// ASCII letters in any case, nothing trimmed. The stored JSON takes only the exact forms.
std::optional<CustomFieldType> parse_custom_field_type(std::string_view text) noexcept;

struct CustomFieldDefinition {
    std::string key;  // unique within the type, byte for byte
    CustomFieldType field_type = CustomFieldType::String;
    bool required = false;
    bool list = false;  // the value is an array of values of field_type
    std::optional<std::string> description;

    friend bool operator==(const CustomFieldDefinition&, const CustomFieldDefinition&) = default;
};

struct CustomObjectType {
    Uuid id;
    std::string handle;  // unique, compared byte for byte, fixed at creation
    std::string display_name;
    std::string description;  // the empty text when none was given
    std::vector<CustomFieldDefinition> fields;
    Timestamp created_at;
    Timestamp updated_at;
    std::int32_t version = 1;  // raised by every update

    friend bool operator==(const CustomObjectType&, const CustomObjectType&) = default;
};

struct CreateCustomObjectType {
    std::string handle;
    std::string display_name;
    std::optional<std::string> description;
    std::vector<CustomFieldDefinition> fields;
};

// An absent field keeps the stored value; present fields replace the whole stored list.
struct UpdateCustomObjectType {
    std::optional<std::string> display_name;
    std::optional<std::string> description;
    std::optional<std::vector<CustomFieldDefinition>> fields;
};

// By handle in byte order; 100 types when no limit, never more than 1000.
struct CustomObjectTypeFilter {
    std::optional<std::string> search;  // trimmed; a LIKE substring of handle or display name
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

struct CustomObject {
    Uuid id;
    Uuid type_id;
    std::string type_handle;  // read from the type, not stored in the record's row
    std::optional<std::string> handle;  // unique within the type when present
    std::optional<std::string> owner_type;  // present exactly when owner_id is
    std::optional<std::string> owner_id;  // free text
    json::Value values;  // an object, members in ascending byte order of their keys
    Timestamp created_at;
    Timestamp updated_at;
    std::int32_t version = 1;

    friend bool operator==(const CustomObject&, const CustomObject&) = default;
};

struct CreateCustomObject {
    std::string type_handle;
    std::optional<std::string> handle;
    std::optional<std::string> owner_type;
    std::optional<std::string> owner_id;
    json::Value values;
};

// An absent field keeps the stored value; nothing can be cleared.
struct UpdateCustomObject {
    std::optional<std::string> handle;
    std::optional<std::string> owner_type;
    std::optional<std::string> owner_id;
    std::optional<json::Value> values;
};

// Newest first; 100 records when no limit, never more than 1000.
struct CustomObjectFilter {
    std::optional<std::string> type_handle;  // trimmed; blank is no filter
    std::optional<std::string> owner_type;
    std::optional<std::string> owner_id;
    std::optional<std::string> handle;  // trimmed; blank is no filter
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// ---- The stored field list -------------------------------------------------------------------

// Compact; each object {"key","field_type","required","list","description"} in that order,
// description null when absent.
std::string custom_field_definitions_to_json(const std::vector<CustomFieldDefinition>& fields);
// One array of objects: each of the five members at most once, all but "description" required,
// the field type written exactly; unknown members skipped; only white space after the array.
json::Result<std::vector<CustomFieldDefinition>> read_custom_field_definitions_json(std::string_view text);

// ---- Rules -----------------------------------------------------------------------------------

// Each key passes the SKU rule and differs from every earlier key, byte for byte: InvalidInput
// "custom_object_type.fields - duplicate field key: <key>". The first failure is returned.
Result<void> check_field_definitions(const std::vector<CustomFieldDefinition>& fields);

// One non-null value against its field type; the message of a refusal ("must be a decimal").
std::optional<std::string_view> validate_custom_field_value(CustomFieldType type, const json::Value& value);

// The values document against the type's definitions, the first problem only: not an object;
// then the first member (in key order) that no definition names; then per definition in order
// its key rule, presence, list shape and value rules. Problems are InvalidInput at
// "custom_object.values[.key[index]]".
Result<void> validate_custom_object_values(const std::vector<CustomFieldDefinition>& fields,
                                           const json::Value& document);

// InvalidInput "custom_object.owner - owner_type and owner_id must be provided together" when
// exactly one is present.
Result<void> check_owner_pair(const std::optional<std::string>& owner_type, const std::optional<std::string>& owner_id);

}  // namespace velmora::core
