// The text forms of custom field types, the stored field-list JSON, and the field-list and
// values checks of custom objects.
#include "core/models/platform/custom_object.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/json_list.hpp"
#include "core/models/enum_text.hpp"
#include "core/try.hpp"
#include "core/unicode.hpp"
#include "core/validation.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

namespace {

// Turns custom field definitions to and from their stored JSON and judges a record's values
// against them. Field type words go through one table whose positions are the enumerator values,
// so the table must keep the enum's order. Reading a stored list checks its shape one definition
// at a time; the rules on keys are a separate call, check_field_definitions. The values check
// first looks for members that no definition names, then walks the definitions and hands each
// single value to validate_custom_field_value. No state is kept between calls, and each check
// reports one problem only.
constexpr std::array<std::string_view, 7> kFieldTypeTexts{"string",    "integer", "decimal", "boolean",
                                                          "date_time", "uuid",    "json"};
// Extra words for callers only: parse_custom_field_type consults them, read_definition does not,
// so "int" is accepted as input but refused in a stored list.
constexpr std::array<EnumSpelling<CustomFieldType>, 4> kFieldTypeAliases{{
    {"int", CustomFieldType::Integer},
    {"bool", CustomFieldType::Boolean},
    {"number", CustomFieldType::Decimal},
    {"datetime", CustomFieldType::DateTime},
}};

constexpr std::string_view kValuesPath = "custom_object.values";

// Collects the members in whatever order they come into optionals, so that an empty optional
// afterwards means the member was missing. The definition is built only after the object has
// closed and the four required members are known to be there.
json::Result<CustomFieldDefinition> read_definition(json::Reader& r) {
    if (auto s = r.begin_object("a field definition"); !s) return std::unexpected(s.error());
    std::optional<std::string> key, field_type;
    std::optional<bool> required, list;
    bool description_seen = false;
    std::optional<std::string> description;
    std::string name;
    for (;;) {
        auto more = r.next_key(name);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        // A filled optional marks a name already met. Names outside these five are not tracked, so
        // an unknown member may repeat and is skipped each time.
        const bool repeated = (name == "key" && key) || (name == "field_type" && field_type) ||
                              (name == "required" && required) || (name == "list" && list) ||
                              (name == "description" && description_seen);
        if (repeated) return std::unexpected(r.error(json::duplicate_field(name)));
        // Each reader keeps its value only when it read.
        auto keep = [](auto read, auto& slot) -> json::Status {
            if (!read) return std::unexpected(std::move(read.error()));
            slot = std::move(*read);
            return {};
        };
        json::Status read;
        if (name == "key") {
            read = keep(r.read_string(), key);
        } else if (name == "field_type") {
            read = keep(r.read_string(), field_type);
        } else if (name == "required") {
            read = keep(r.read_bool(), required);
        } else if (name == "list") {
            read = keep(r.read_bool(), list);
        } else if (name == "description") {
            // A null description leaves the optional empty, so the optional alone could not reveal
            // a second "description"; the flag can.
            description_seen = true;
            read = r.read_optional_string(description);
        } else {
            read = r.skip_value();
        }
        if (!read) return std::unexpected(read.error());
    }
    if (auto s = r.end_object(); !s) return std::unexpected(s.error());
    // Checked in a fixed order: an object lacking both "key" and "list" is reported for "key".
    if (!key) return std::unexpected(r.error(json::missing_field("key")));
    if (!field_type) return std::unexpected(r.error(json::missing_field("field_type")));
    if (!required) return std::unexpected(r.error(json::missing_field("required")));
    if (!list) return std::unexpected(r.error(json::missing_field("list")));
    // The stored form is exact: no aliases, no other case.
    const auto* found = std::find(kFieldTypeTexts.begin(), kFieldTypeTexts.end(), *field_type);
    if (found == kFieldTypeTexts.end()) {
        return std::unexpected(r.error(json::unknown_variant(*field_type, kFieldTypeTexts)));
    }
    // The index found becomes the enumerator: "decimal" stands at position 2, which is
    // CustomFieldType::Decimal. Reordering the table or the enum alone would silently change the
    // type of stored fields.
    return CustomFieldDefinition{.key = std::move(*key),
                                 .field_type = static_cast<CustomFieldType>(found - kFieldTypeTexts.begin()),
                                 .required = *required,
                                 .list = *list,
                                 .description = std::move(description)};
}

// An optional sign, then one or more ASCII digits, within the signed 64-bit range.
bool is_i64_text(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // Rules out a bare sign and a second one: "+" leaves no digits, and "+-5" leaves "-5", whose
    // '-' is no digit. Once this passes, text holds at least one character, so front() below is
    // valid.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    // from_chars takes a leading '-' but not '+'.
    std::string_view number = text.front() == '+' ? text.substr(1) : text;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Digits alone do not prove the range: "9223372036854775808" is one above the 64-bit maximum,
    // and from_chars reports it through ec.
    return ec == std::errc() && end == number.data() + number.size();
}

bool is_decimal_text(std::string_view text) { return primitives::Decimal::parse(text).has_value(); }

// The key "color" gives "custom_object.values.color"; list elements append their index to this.
std::string member_path(std::string_view key) {
    std::string path(kValuesPath);
    path += '.';
    path += key;
    return path;
}

}  // namespace

std::string_view custom_field_type_text(CustomFieldType type) noexcept { return enum_text(kFieldTypeTexts, type); }

std::optional<CustomFieldType> parse_custom_field_type(std::string_view text) noexcept {
    return parse_enum_text<CustomFieldType>(kFieldTypeTexts, kFieldTypeAliases, text);
}

std::string custom_field_definitions_to_json(const std::vector<CustomFieldDefinition>& fields) {
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const CustomFieldDefinition& f : fields) {
        w.begin_object();
        w.member("key", f.key);
        // Written from the table that read_definition matches against, so a written list reads
        // back. Changing a word there would make lists already stored under the old word fail to
        // read.
        w.member("field_type", custom_field_type_text(f.field_type));
        w.member("required", f.required);
        w.member("list", f.list);
        w.member("description", f.description);
        w.end_object();
    }
    w.end_array();
    return out;
}

json::Result<std::vector<CustomFieldDefinition>> read_custom_field_definitions_json(std::string_view text) {
    return json::read_array_document<CustomFieldDefinition>(text, "a list of field definitions", read_definition);
}

// Compares each key with those before it, so for the keys a, b, a the failure comes at the third.
// A key's own rule is judged before its duplicates, and an empty list passes.
Result<void> check_field_definitions(const std::vector<CustomFieldDefinition>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        VELMORA_CHECK(validate_sku(fields[i].key));
        for (std::size_t j = 0; j < i; ++j) {
            if (fields[j].key == fields[i].key) {
                return std::unexpected(
                    CommerceError::invalid_input("custom_object_type.fields", "duplicate field key: " + fields[i].key));
            }
        }
    }
    return {};
}

// The result is the refusal, so an empty optional means the value is accepted. The messages are
// string literals and stay valid after the call.
std::optional<std::string_view> validate_custom_field_value(CustomFieldType type, const json::Value& value) {
    switch (type) {
        case CustomFieldType::String:
            if (!value.is_string()) return "must be a string";
            // Trimming serves the test only: a text of blanks is refused, while " a " passes and
            // is left as it was sent.
            if (trim(value.as_string()).empty()) return "cannot be empty";
            return std::nullopt;
        case CustomFieldType::Integer:
            if (value.is_integer()) return std::nullopt;
            // Integers may also arrive as text: "+42" passes, "4.2" does not.
            if (value.is_string() && is_i64_text(value.as_string())) return std::nullopt;
            return "must be an integer";
        case CustomFieldType::Decimal:
            if (value.is_integer()) return std::nullopt;
            // A float is judged by the text the JSON writer gives it: plain for decimal exponents
            // from -5 to 15, exponent notation (which no decimal reads) outside them.
            if (value.is_f64() && is_decimal_text(json::format_double(value.as_f64()))) return std::nullopt;
            if (value.is_string() && is_decimal_text(value.as_string())) return std::nullopt;
            return "must be a decimal";
        case CustomFieldType::Boolean:
            if (value.is_bool()) return std::nullopt;
            return "must be a boolean";
        case CustomFieldType::DateTime:
            // The parsed instant is used only as a test; the value itself stays the caller's text.
            if (value.is_string() && parse_rfc3339(value.as_string())) return std::nullopt;
            return "must be an RFC3339 datetime string";
        case CustomFieldType::Uuid:
            if (value.is_string() && Uuid::parse(value.as_string())) return std::nullopt;
            return "must be a UUID string";
        // Accepts whatever it is given, null included, so the null and array rules for this type
        // rest on validate_custom_object_values.
        case CustomFieldType::Json:
            return std::nullopt;
    }
    return std::nullopt;
}

Result<void> validate_custom_object_values(const std::vector<CustomFieldDefinition>& fields,
                                           const json::Value& document) {
    const json::Object* members = document.if_object();
    if (members == nullptr) {
        return std::unexpected(CommerceError::invalid_input(std::string(kValuesPath), "must be a JSON object"));
    }
    // Members are judged in ascending byte order of their keys, whatever order they came in.
    std::vector<const json::Member*> sorted;
    // Pointers are sorted instead of members, which leaves the caller's document in its own order
    // and copies no values.
    sorted.reserve(members->size());
    for (const json::Member& m : *members) sorted.push_back(&m);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
    // This pass finishes before any definition is looked at, so an unknown member is reported
    // ahead of a missing required one. With neither defined, {"z":1,"b":2} is refused for "b".
    for (const json::Member* m : sorted) {
        const bool known = std::any_of(fields.begin(), fields.end(),
                                       [&](const CustomFieldDefinition& f) { return f.key == m->key; });
        if (!known) return std::unexpected(CommerceError::invalid_input(member_path(m->key), "unknown field"));
    }
    for (const CustomFieldDefinition& f : fields) {
        // The key rule is applied again here, even for a field the document leaves out, so this
        // check does not depend on check_field_definitions having run.
        VELMORA_CHECK(validate_sku(f.key));
        const json::Value* value = document.find(f.key);
        // An explicit null counts as absent: refused for a required field, accepted for an
        // optional one. It never reaches the type check, which expects a non-null value.
        if (value == nullptr || value->is_null()) {
            if (f.required) return std::unexpected(CommerceError::invalid_input(member_path(f.key), "is required"));
            continue;
        }
        if (f.list) {
            // A single value is not taken as a list of one. An empty array passes, even for a
            // required field, because the loop below has nothing to refuse.
            const json::Array* items = value->if_array();
            if (items == nullptr) {
                return std::unexpected(CommerceError::invalid_input(member_path(f.key), "must be an array"));
            }
            for (std::size_t i = 0; i < items->size(); ++i) {
                const std::string path = member_path(f.key) + "[" + std::to_string(i) + "]";
                // Nulls inside a list are not treated as absent. Without this line a Json list
                // would accept them; a null second element of "tags" is reported at
                // "custom_object.values.tags[1]".
                if ((*items)[i].is_null()) return std::unexpected(CommerceError::invalid_input(path, "cannot be null"));
                if (auto refused = validate_custom_field_value(f.field_type, (*items)[i])) {
                    return std::unexpected(CommerceError::invalid_input(path, std::string(*refused)));
                }
            }
            continue;
        }
        // Comes before the type check because a Json field would otherwise accept an array; an
        // object still passes for that type.
        if (value->is_array()) {
            return std::unexpected(CommerceError::invalid_input(member_path(f.key), "must be a scalar value"));
        }
        if (auto refused = validate_custom_field_value(f.field_type, *value)) {
            return std::unexpected(CommerceError::invalid_input(member_path(f.key), std::string(*refused)));
        }
    }
    return {};
}

Result<void> check_owner_pair(const std::optional<std::string>& owner_type, const std::optional<std::string>& owner_id) {
    // Only presence is compared, so an empty text counts as provided.
    if (owner_type.has_value() != owner_id.has_value()) {
        return std::unexpected(
            CommerceError::invalid_input("custom_object.owner", "owner_type and owner_id must be provided together"));
    }
    return {};
}

}  // namespace velmora::core
