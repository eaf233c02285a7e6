// The Python classes of bills of materials: `BomApi` with its seven methods and the data
// classes `Bom` and `BomComponent`, declared over the shared frame with the conversions of the
// stored records. Not the storage (db/repos/manufacturing/bom). No method publishes an event.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/json.hpp"
#include "core/models/manufacturing/manufacturing.hpp"
#include "db/backend.hpp"
#include "db/repos/manufacturing/bom.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Lets Python create, read, list, count and activate bills of materials and manage their
// components. A call turns id texts into UUIDs and a float quantity into a decimal, asks the
// repository at `f.backend().bom()`, and converts the returned records with `bom_to_py` or
// `component_to_py`. Parsing comes before the repository call, so bad input never reaches storage.
// The class functions at the end bind the functions, fields and repr texts to Python and give each
// method its own error prefix.
struct BomData {
    std::string id;
    std::string bom_number;
    std::string name;
    std::string product_id;
    std::string status;
    std::string revision;
    std::string created_at;
    static const ClassDef& py_class() { return bom_class(); }
};

// The quantity is a double here although the stored record holds a decimal, and `component_sku`
// stays empty for a component without one.
struct BomComponentData {
    std::string id;
    std::string bom_id;
    std::optional<std::string> component_sku;
    std::string name;
    double quantity = 0;
    std::string unit_of_measure;
    static const ClassDef& py_class() { return bom_component_class(); }
};

// Takes the record by value so its strings can be moved out instead of copied; callers pass it
// with `std::move` and must not read it afterwards. Ids, status and time become text because the
// Python class exposes only strings.
BomData bom_to_py(core::Bom v) {
    return BomData{.id = uuid_text(v.id),
                   .bom_number = std::move(v.bom_number),
                   .name = std::move(v.name),
                   .product_id = uuid_text(v.product_id),
                   .status = std::string(core::bom_status_text(v.status)),
                   .revision = std::move(v.revision),
                   .created_at = timestamp_to_rfc3339_text(v.created_at)};
}

// The decimal becomes a binary float, so a quantity such as 0.1 reaches Python as the nearest
// double. Exact arithmetic belongs on the stored decimal, not on this value.
BomComponentData component_to_py(core::BomComponent v) {
    return BomComponentData{.id = uuid_text(v.id),
                            .bom_id = uuid_text(v.bom_id),
                            .component_sku = std::move(v.component_sku),
                            .name = std::move(v.name),
                            .quantity = decimal_to_float(v.quantity),
                            .unit_of_measure = std::move(v.unit_of_measure)};
}

// Only the number, name and status are shown; the ids, revision and creation time have to be read
// from the fields.
std::string bom_repr(const BomData& v) {
    return "Bom(number='" + v.bom_number + "', name='" + v.name + "', status='" + v.status + "')";
}

// The quantity goes through the JSON number formatter because `std::to_string` would traditionally
// pad 2.5 to "2.500000".
std::string bom_component_repr(const BomComponentData& v) {
    return "BomComponent(name='" + v.name + "', qty=" + core::json::format_double_plain(v.quantity) + ")";
}

// The product id must parse before anything is created. An omitted description or revision is
// passed on as an empty optional, so any default is chosen behind the repository call.
Outcome<BomData> create(Facade& f, std::string name, std::string product_id, std::optional<std::string> description,
                        std::optional<std::string> revision) {
    VELMORA_PY_TRY(core::Uuid product, parse_uuid_arg("product", product_id));
    // Designated initializers must follow the order in which `CreateBom` declares its members,
    // which is why the product id comes first here although Python takes the name first.
    VELMORA_PY_TRY(core::Bom v, f.backend().bom()->create(core::CreateBom{.product_id = product,
                                                                           .name = std::move(name),
                                                                           .description = std::move(description),
                                                                           .revision = std::move(revision)}));
    return bom_to_py(std::move(v));
}

// Has three results: a failure for bad id text or a failed lookup, an empty optional when no BOM
// has the id, and the converted BOM otherwise.
Outcome<std::optional<BomData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid bom_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::Bom> v, f.backend().bom()->get(bom_id));
    // The type is spelled out so that the outcome is a success holding an empty optional, not a
    // failure.
    if (!v) return std::optional<BomData>();
    return std::optional<BomData>(bom_to_py(std::move(*v)));
}

Outcome<std::vector<BomData>> list(Facade& f) {
    // A default filter is passed because the Python method offers no arguments for one.
    VELMORA_PY_TRY(std::vector<core::Bom> all, f.backend().bom()->list({}));
    return convert_each(std::move(all), bom_to_py);
}

// The BOM id is checked before the quantity, so when both are bad the caller hears about the id.
Outcome<BomComponentData> add_component(Facade& f, std::string bom_id, std::string name, double quantity,
                                        std::optional<std::string> component_sku,
                                        std::optional<std::string> unit_of_measure) {
    VELMORA_PY_TRY(core::Uuid bom, parse_uuid_arg("BOM", bom_id));
    // The float is converted here because the repository takes a decimal; a value that the
    // conversion refuses ends the call before a component is added.
    VELMORA_PY_TRY(primitives::Decimal qty, decimal_from_float_arg_stepwise("quantity", quantity));
    // The BOM id is a separate argument and not part of the new component's data. SKU and unit go
    // on as optionals, even when empty.
    VELMORA_PY_TRY(core::BomComponent v,
                   f.backend().bom()->add_component(bom, core::CreateBomComponent{
                                                             .name = std::move(name),
                                                             .quantity = qty,
                                                             .component_sku = std::move(component_sku),
                                                             .unit_of_measure = std::move(unit_of_measure)}));
    return component_to_py(std::move(v));
}

// The id given is that of the BOM, not of a component. The rows are moved one by one through
// `component_to_py`.
Outcome<std::vector<BomComponentData>> get_components(Facade& f, std::string bom_id) {
    VELMORA_PY_TRY(core::Uuid bom, parse_uuid_arg("BOM", bom_id));
    VELMORA_PY_TRY(std::vector<core::BomComponent> all, f.backend().bom()->get_components(bom));
    return convert_each(std::move(all), component_to_py);
}

// Returns the record that the activation call gave back, so the caller sees the resulting status
// without a second `get`.
Outcome<BomData> activate(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid bom_id, parse_uuid_inline(id));
    VELMORA_PY_TRY(core::Bom v, f.backend().bom()->activate(bom_id));
    return bom_to_py(std::move(v));
}

Outcome<std::int64_t> count(Facade& f) {
    // Uses the same default filter as `list`, so neither call narrows the set of BOMs.
    VELMORA_PY_TRY(std::int64_t n, f.backend().bom()->count({}));
    return n;
}

}  // namespace

// Each error text ends in a colon and a space because the failure's own text follows it. Parameter
// names must keep the order of the C++ parameters after the Facade, with "=None" on the optional
// ones; `list` and `count` take nothing and so name no parameters.
const ClassDef& bom_api_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("BomApi", "Bill of Materials management operations.")
            .method<&create>({.name = "create",
                              .params = {"name", "product_id", "description=None", "revision=None"},
                              .error = "Failed to create BOM: ",
                              .doc = "Create a new BOM."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get BOM: ", .doc = "Get a BOM by ID."})
            .method<&list>({.name = "list", .error = "Failed to list BOMs: ", .doc = "List all BOMs."})
            .method<&add_component>(
                {.name = "add_component",
                 .params = {"bom_id", "name", "quantity", "component_sku=None", "unit_of_measure=None"},
                 .error = "Failed to add component: ",
                 .doc = "Add a component to a BOM."})
            .method<&get_components>({.name = "get_components",
                                      .params = {"bom_id"},
                                      .error = "Failed to get components: ",
                                      .doc = "Get components for a BOM."})
            .method<&activate>(
                {.name = "activate", .params = {"id"}, .error = "Failed to activate BOM: ", .doc = "Activate a BOM."})
            .method<&count>({.name = "count", .error = "Failed to count BOMs: ", .doc = "Count BOMs."})
            .build();
    return def;
}

// Binds the repr function as well as the fields, so printing a `Bom` in Python gives the short
// text from `bom_repr`. A field added to `BomData` stays invisible to Python until it is listed
// here.
const ClassDef& bom_class() {
    static const ClassDef def = ClassBuilder<BomData>("Bom", "Bill of Materials data.")
                                    .field<&BomData::id>("id")
                                    .field<&BomData::bom_number>("bom_number")
                                    .field<&BomData::name>("name")
                                    .field<&BomData::product_id>("product_id")
                                    .field<&BomData::status>("status")
                                    .field<&BomData::revision>("revision")
                                    .field<&BomData::created_at>("created_at")
                                    .repr<&bom_repr>()
                                    .build();
    return def;
}

// `component_sku` is the one field that can be empty, as its optional type shows; the others hold
// a value in each converted component.
const ClassDef& bom_component_class() {
    static const ClassDef def = ClassBuilder<BomComponentData>("BomComponent", "BOM component data.")
                                    .field<&BomComponentData::id>("id")
                                    .field<&BomComponentData::bom_id>("bom_id")
                                    .field<&BomComponentData::component_sku>("component_sku")
                                    .field<&BomComponentData::name>("name")
                                    .field<&BomComponentData::quantity>("quantity")
                                    .field<&BomComponentData::unit_of_measure>("unit_of_measure")
                                    .repr<&bom_component_repr>()
                                    .build();
    return def;
}

}  // namespace velmora::py::api
