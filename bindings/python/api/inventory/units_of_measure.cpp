// The Python classes of units of measure: the snapshots `UnitClass`, `UnitOfMeasure` and
// `UnitConversionRule`, and `UnitsOfMeasure` with its eleven methods. Factors cross as exact
// decimal text, never as floats. Not the storage (db/repos/inventory/units_of_measure).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/inventory/unit_of_measure.hpp"
#include "db/backend.hpp"
#include "db/repos/inventory/units_of_measure.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Lets Python manage unit classes, the units within them and the conversion rules between units.
// Ids, factors and rule types arrive as text and are parsed before storage is reached; the first
// bad argument ends the call with an error Outcome. Results are converted by one `..._to_py`
// function per type into independent snapshots, with factors as exact decimal text. Creating a
// rule goes through a free database function, while the other storage calls first require the
// capability and then use the repository. The functions at the end register the four Python
// classes.
struct UnitClassData {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    // Optional, so a class without a base unit can be represented; code that reads it has to allow
    // for the missing value.
    std::optional<std::string> base_uom_id;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return unit_class_class(); }
};

// Refers to its class by id only. Reading the class itself takes a separate call, and the two
// snapshots may date from different moments.
struct UnitOfMeasureData {
    std::string id;
    std::string unit_class_id;
    std::string name;
    std::string abbreviation;
    // Kept as text because a binary float can't hold a decimal such as 0.1 exactly, and the error
    // would grow with each conversion.
    std::string factor;
    bool is_base = false;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return unit_of_measure_class(); }
};

// The factor belongs to the direction from `from_uom_id` to `to_uom_id`, so swapping the two ids
// changes the meaning of the rule.
struct UnitConversionRuleData {
    std::string id;
    std::string rule_type;
    // Optional because only some rules are tied to a product: the text registered for
    // `create_rule` asks for it with SKU rules and excludes it for SYSTEM rules.
    std::optional<std::string> product_id;
    std::string from_uom_id;
    std::string to_uom_id;
    std::string factor;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return unit_conversion_rule_class(); }
};

// Shared by `is_supported` and the `require` calls, so the two can't refer to different
// capabilities.
constexpr db::BackendCapability kCapability = db::BackendCapability::UnitsOfMeasure;

// The parameter is taken by value and its strings are moved out, so callers hand over rows they no
// longer need.
UnitClassData unit_class_to_py(core::UnitClass c) {
    return UnitClassData{.id = uuid_text(c.id),
                         .name = std::move(c.name),
                         .description = std::move(c.description),
                         .base_uom_id = uuid_text(c.base_uom_id),
                         .created_at = timestamp_to_rfc3339_text(c.created_at),
                         .updated_at = timestamp_to_rfc3339_text(c.updated_at)};
}

// `factor` goes through `decimal_text` and never through a floating-point type, which keeps its
// digits exact on the way to Python.
UnitOfMeasureData unit_of_measure_to_py(core::UnitOfMeasure u) {
    return UnitOfMeasureData{.id = uuid_text(u.id),
                             .unit_class_id = uuid_text(u.unit_class_id),
                             .name = std::move(u.name),
                             .abbreviation = std::move(u.abbreviation),
                             .factor = decimal_text(u.factor),
                             .is_base = u.is_base,
                             .created_at = timestamp_to_rfc3339_text(u.created_at),
                             .updated_at = timestamp_to_rfc3339_text(u.updated_at)};
}

// The rule type leaves as text from `conversion_rule_type_text`; the way in is
// `parse_conversion_rule_type` in `create_rule`. A new rule type has to be known to both.
UnitConversionRuleData conversion_rule_to_py(core::UnitConversionRule r) {
    return UnitConversionRuleData{.id = uuid_text(r.id),
                                  .rule_type = std::string(core::conversion_rule_type_text(r.rule_type)),
                                  .product_id = uuid_text(r.product_id),
                                  .from_uom_id = uuid_text(r.from_uom_id),
                                  .to_uom_id = uuid_text(r.to_uom_id),
                                  .factor = decimal_text(r.factor),
                                  .created_at = timestamp_to_rfc3339_text(r.created_at),
                                  .updated_at = timestamp_to_rfc3339_text(r.updated_at)};
}


// Reports a missing capability as false, whereas the methods that call `require` turn it into an
// error.
bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

// Nothing is parsed here, so the capability check comes first. The name is passed on as given; an
// empty or duplicate one is not refused at this level.
Outcome<UnitClassData> create_class(Facade& f, std::string name, std::optional<std::string> description) {
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    // Both strings are moved into the temporary argument, so `name` and `description` must not be
    // read after this call.
    VELMORA_PY_TRY(core::UnitClass c, f.backend().units_of_measure()->create_class(
                                          {.name = std::move(name), .description = std::move(description)}));
    return unit_class_to_py(std::move(c));
}

// Takes neither a filter nor a limit, so the size of the result is whatever the repository
// returns.
Outcome<std::vector<UnitClassData>> list_classes(Facade& f) {
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::UnitClass> rows, f.backend().units_of_measure()->list_classes());
    std::vector<UnitClassData> out;
    out.reserve(rows.size());
    // Each row is moved into the converter, which is why the loop variable is a non-const
    // reference; `rows` isn't used again afterwards.
    for (core::UnitClass& c : rows) out.push_back(unit_class_to_py(std::move(c)));
    return out;
}

// Makes no check for units that still belong to the class; an error from the repository is passed
// on unchanged by the macro.
Outcome<void> delete_class(Facade& f, std::string id) {
    VELMORA_PY_TRY(const core::Uuid class_id, parse_uuid_arg_detailed("unit_class", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_CHECK(f.backend().units_of_measure()->delete_class(class_id));
    return {};
}

// The class id is read before the factor, so a bad id is reported first.
Outcome<UnitOfMeasureData> create_uom(Facade& f, std::string unit_class_id, std::string name, std::string abbreviation,
                                      std::string factor) {
    // The two plain strings are moved in at once; the id and the factor are added only after they
    // have been parsed, so the repository never sees a half-filled input.
    core::CreateUnitOfMeasure input{.name = std::move(name), .abbreviation = std::move(abbreviation)};
    VELMORA_PY_TRY(input.unit_class_id, parse_uuid_arg_detailed("unit_class_id", unit_class_id));
    // Checks only that the text is a decimal. No rule about zero or negative factors is applied
    // here.
    VELMORA_PY_TRY(input.factor, parse_decimal_arg("factor", factor));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::UnitOfMeasure u, f.backend().units_of_measure()->create_uom(input));
    return unit_of_measure_to_py(std::move(u));
}

// All three arguments are optional. Without a class id the filter leaves the class open, so units
// of different classes may come back together.
Outcome<std::vector<UnitOfMeasureData>> list_uoms(Facade& f, std::optional<std::string> class_id,
                                                  std::optional<std::uint32_t> limit,
                                                  std::optional<std::uint32_t> offset) {
    core::UnitOfMeasureFilter filter{.limit = limit, .offset = offset};
    // A class id that is given but malformed ends the call; it isn't treated as absent, which
    // would quietly return units of other classes.
    VELMORA_PY_TRY(filter.class_id, parse_optional_uuid_arg("class_id", class_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::UnitOfMeasure> rows, f.backend().units_of_measure()->list_uoms(filter));
    std::vector<UnitOfMeasureData> out;
    out.reserve(rows.size());
    for (core::UnitOfMeasure& u : rows) out.push_back(unit_of_measure_to_py(std::move(u)));
    return out;
}

// Needs only the unit's id, because the unit itself names the class it belongs to.
Outcome<UnitOfMeasureData> set_base_uom(Facade& f, std::string id) {
    VELMORA_PY_TRY(const core::Uuid uom_id, parse_uuid_arg_detailed("unit_of_measure", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    // Only the unit comes back. Snapshots that Python already holds, such as the `UnitClass` with
    // its `base_uom_id` or the former base unit with `is_base`, are plain copies and keep their
    // old values until they are read again.
    VELMORA_PY_TRY(core::UnitOfMeasure u, f.backend().units_of_measure()->set_base_uom(uom_id));
    return unit_of_measure_to_py(std::move(u));
}

// Doesn't ask whether the unit is the base of its class or is named by a rule; the outcome rests
// with the repository.
Outcome<void> delete_uom(Facade& f, std::string id) {
    VELMORA_PY_TRY(const core::Uuid uom_id, parse_uuid_arg_detailed("unit_of_measure", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_CHECK(f.backend().units_of_measure()->delete_uom(uom_id));
    return {};
}

// The rule type is read first and the product before the units; whether the two agree is the
// repository's to say.
Outcome<UnitConversionRuleData> create_rule(Facade& f, std::string rule_type, std::string from_uom_id,
                                            std::string to_uom_id, std::string factor,
                                            std::optional<std::string> product_id) {
    core::CreateConversionRule input;
    // The parser signals unknown text with an empty result, not an Outcome, so it is tested by
    // hand and the error is worded here. The test must come before the dereference below.
    const auto type = core::parse_conversion_rule_type(rule_type);
    if (!type) return raise_value_error("Invalid conversion rule type: " + rule_type);
    input.rule_type = *type;
    VELMORA_PY_TRY(input.product_id, parse_optional_uuid_arg("product_id", product_id));
    // The two unit ids are parsed under their own parameter names, so an error tells which one is
    // wrong. Nothing here stops both from being the same unit.
    VELMORA_PY_TRY(input.from_uom_id, parse_uuid_arg_detailed("from_uom_id", from_uom_id));
    VELMORA_PY_TRY(input.to_uom_id, parse_uuid_arg_detailed("to_uom_id", to_uom_id));
    VELMORA_PY_TRY(input.factor, parse_decimal_arg("factor", factor));
    // Hands the whole backend to a free function instead of fetching the repository, so this body
    // has no `require` call of its own. Keep the call in this form when aligning the method with
    // its neighbours.
    VELMORA_PY_TRY(core::UnitConversionRule r, db::create_conversion_rule(f.backend(), input));
    return conversion_rule_to_py(std::move(r));
}

// Returns rules of both kinds mixed, in the repository's order; callers tell them apart by
// `rule_type`.
Outcome<std::vector<UnitConversionRuleData>> list_rules(Facade& f) {
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::UnitConversionRule> rows, f.backend().units_of_measure()->list_rules());
    std::vector<UnitConversionRuleData> out;
    out.reserve(rows.size());
    for (core::UnitConversionRule& r : rows) out.push_back(conversion_rule_to_py(std::move(r)));
    return out;
}

// The id is parsed under the label "unit_conversion_rule", so an error can't be mistaken for one
// about a class or a unit.
Outcome<void> delete_rule(Facade& f, std::string id) {
    VELMORA_PY_TRY(const core::Uuid rule_id, parse_uuid_arg_detailed("unit_conversion_rule", id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_CHECK(f.backend().units_of_measure()->delete_rule(rule_id));
    return {};
}

}  // namespace

// The doubled name comes from the pattern used here: the snake_case name of the Python class
// followed by `_class`. The static is initialised once, even if several threads make the first
// call together.
const ClassDef& unit_class_class() {
    static const ClassDef def =
        ClassBuilder<UnitClassData>("UnitClass", "A class of mutually-convertible units (e.g. Weight, Length).")
            .field<&UnitClassData::id>("id")
            .field<&UnitClassData::name>("name")
            .field<&UnitClassData::description>("description")
            .field<&UnitClassData::base_uom_id>("base_uom_id")
            .field<&UnitClassData::created_at>("created_at")
            .field<&UnitClassData::updated_at>("updated_at")
            .build();
    return def;
}

// `is_base` is registered in the same way as the text fields although it is a bool; the member's
// type comes from the pointer given as template argument.
const ClassDef& unit_of_measure_class() {
    static const ClassDef def = ClassBuilder<UnitOfMeasureData>("UnitOfMeasure", "A unit of measure within a unit class.")
                                    .field<&UnitOfMeasureData::id>("id")
                                    .field<&UnitOfMeasureData::unit_class_id>("unit_class_id")
                                    .field<&UnitOfMeasureData::name>("name")
                                    .field<&UnitOfMeasureData::abbreviation>("abbreviation")
                                    .field<&UnitOfMeasureData::factor>("factor")
                                    .field<&UnitOfMeasureData::is_base>("is_base")
                                    .field<&UnitOfMeasureData::created_at>("created_at")
                                    .field<&UnitOfMeasureData::updated_at>("updated_at")
                                    .build();
    return def;
}

// The Python names are written out by hand next to the member pointers. Renaming a C++ member
// therefore leaves the Python attribute unchanged, and a mismatch between the two isn't caught by
// the compiler.
const ClassDef& unit_conversion_rule_class() {
    static const ClassDef def =
        ClassBuilder<UnitConversionRuleData>("UnitConversionRule",
                                             "An explicit conversion rule between two units of measure.")
            .field<&UnitConversionRuleData::id>("id")
            .field<&UnitConversionRuleData::rule_type>("rule_type")
            .field<&UnitConversionRuleData::product_id>("product_id")
            .field<&UnitConversionRuleData::from_uom_id>("from_uom_id")
            .field<&UnitConversionRuleData::to_uom_id>("to_uom_id")
            .field<&UnitConversionRuleData::factor>("factor")
            .field<&UnitConversionRuleData::created_at>("created_at")
            .field<&UnitConversionRuleData::updated_at>("updated_at")
            .build();
    return def;
}

// The order of `params` can differ from the order in which arguments are checked: `product_id`
// comes last for `create_rule` because it has a default, yet it is parsed before the unit ids.
// Methods without arguments leave `params` out, and `is_supported` has no error prefix because it
// returns a bare bool.
const ClassDef& units_of_measure_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("UnitsOfMeasure",
                               "Units of measure operations: unit classes, units, and conversion rules.\n"
                               "Quantities and factors are exchanged as exact decimal strings.")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the units-of-measure backend is available on this engine build."})
            .method<&create_class>({.name = "create_class", .params = {"name", "description=None"},
                                    .error = "Failed to create unit class: ", .doc = "Create a unit class."})
            .method<&list_classes>(
                {.name = "list_classes", .error = "Failed to list unit classes: ", .doc = "List all unit classes."})
            .method<&delete_class>({.name = "delete_class", .params = {"id"}, .error = "Failed to delete unit class: ",
                                    .doc = "Delete a unit class."})
            .method<&create_uom>({.name = "create_uom", .params = {"unit_class_id", "name", "abbreviation", "factor"},
                                  .error = "Failed to create unit of measure: ",
                                  .doc = "Create a unit of measure within a class."})
            .method<&list_uoms>({.name = "list_uoms", .params = {"class_id=None", "limit=None", "offset=None"},
                                 .error = "Failed to list units of measure: ",
                                 .doc = "List units of measure, optionally filtered by class."})
            .method<&set_base_uom>({.name = "set_base_uom", .params = {"id"},
                                    .error = "Failed to set base unit of measure: ",
                                    .doc = "Mark a UOM as the base unit for its class."})
            .method<&delete_uom>({.name = "delete_uom", .params = {"id"}, .error = "Failed to delete unit of measure: ",
                                  .doc = "Delete a unit of measure."})
            .method<&create_rule>({.name = "create_rule",
                                   .params = {"rule_type", "from_uom_id", "to_uom_id", "factor", "product_id=None"},
                                   .error = "Failed to create conversion rule: ",
                                   .doc = "Create a conversion rule. `rule_type` is SYSTEM or SKU; SKU rules\n"
                                          "require `product_id` and SYSTEM rules must omit it."})
            .method<&list_rules>(
                {.name = "list_rules", .error = "Failed to list conversion rules: ", .doc = "List all conversion rules."})
            .method<&delete_rule>({.name = "delete_rule", .params = {"id"}, .error = "Failed to delete conversion rule: ",
                                   .doc = "Delete a conversion rule."})
            .build();
    return def;
}

}  // namespace velmora::py::api
