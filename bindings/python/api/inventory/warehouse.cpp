// The Python classes of warehouses: `WarehouseApi` with its five methods over warehouses and
// locations, and the data classes `Warehouse` and `WarehouseLocation`. Ids cross as decimal
// text; failures show the domain error's text without a prefix. Not the storage
// (db/repos/inventory/warehouse), whose stock and zone operations have no Python face.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/inventory/warehouse.hpp"
#include "db/backend.hpp"
#include "db/repos/inventory/warehouse.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"
#include "frame/records.hpp"

namespace velmora::py::api {

namespace {

// Carries Python calls on warehouses and locations to the warehouse repository and hands the
// stored records back as plain data objects. A call parses its id text if it takes one, asks
// `f.backend().warehouse()`, and passes the result through a `to_data` overload; a step that fails
// ends the call with that failure. The class functions at the end bind these free functions and
// the struct fields to their Python names, and each struct's `py_class()` leads back to its own
// definition. The only state kept here is those definitions, each built on first use.
struct WarehouseData {
    std::string id;
    std::string code;
    std::string name;
    std::optional<std::string> address;
    bool is_active = true;
    static const ClassDef& py_class() { return warehouse_class(); }
};

// Both ids are decimal text, so `warehouse_id` can be handed straight back to the methods that
// take a warehouse id.
struct WarehouseLocationData {
    std::string id;
    std::string warehouse_id;
    std::string code;
    std::string location_type;
    static const ClassDef& py_class() { return warehouse_location_class(); }
};

// Every method shows the domain failure's text alone.
constexpr const char* kNoPrefix = "";

// Shared by the three methods that take a warehouse id, so bad text gives the same message
// whichever one was called.
Outcome<std::int32_t> parse_warehouse_id(const std::string& text) {
    return parse_int32_text_arg(text, "Invalid warehouse ID");
}

// Reads the record by reference and copies its texts, so the caller's record stays intact.
WarehouseData to_data(const core::Warehouse& w) {
    // Only street, city and country are shown, and only when street or city says something.
    std::optional<std::string> address;
    // Street "5 Dock Rd", city "Oslo" and country "NO" give "5 Dock Rd, Oslo, NO". A record with
    // only a country keeps the optional empty.
    if (!w.address.street1.empty() || !w.address.city.empty()) {
        address = w.address.street1 + ", " + w.address.city + ", " + w.address.country;
    }
    return WarehouseData{.id = std::to_string(w.id),
                         .code = w.code,
                         .name = w.name,
                         .address = std::move(address),
                         .is_active = w.is_active};
}

// The type's text is copied into a string of its own, so the result does not depend on the
// lifetime of what `location_type_text` returns.
WarehouseLocationData to_data(const core::Location& l) {
    return WarehouseLocationData{.id = std::to_string(l.id),
                                 .warehouse_id = std::to_string(l.warehouse_id),
                                 .code = l.code,
                                 .location_type = std::string(core::location_type_text(l.location_type))};
}

// The conversions above as one value, for the shared all_to_data and optional_to_data.
constexpr auto data_of = [](auto&& r) { return to_data(std::forward<decltype(r)>(r)); };

// Python passes no warehouse type or time zone: the type is fixed to Distribution and the time
// zone is left unset.
Outcome<WarehouseData> create_warehouse(Facade& f, std::string code, std::string name,
                                        std::optional<std::string> address) {
    // The one address text the API takes is kept as the street; the other parts stay empty.
    core::WarehouseAddress stored;
    if (address) stored.street1 = std::move(*address);
    VELMORA_PY_TRY(core::Warehouse w, f.backend().warehouse()->create_warehouse(core::CreateWarehouse{
                                          .code = std::move(code),
                                          .name = std::move(name),
                                          .warehouse_type = core::WarehouseType::Distribution,
                                          .address = std::move(stored),
                                          .timezone = std::nullopt}));
    // Built from the record the repository returned, not from the arguments, so the id is the
    // stored one.
    return to_data(w);
}

// Bad id text and a failed lookup are failures, while a warehouse that was not found travels as an
// empty optional.
Outcome<std::optional<WarehouseData>> get_warehouse(Facade& f, std::string id) {
    VELMORA_PY_TRY(std::int32_t warehouse_id, parse_warehouse_id(id));
    VELMORA_PY_TRY(std::optional<core::Warehouse> w, f.backend().warehouse()->get_warehouse(warehouse_id));
    return optional_to_data(std::move(w), data_of);
}

Outcome<std::vector<WarehouseData>> list_warehouses(Facade& f) {
    // The filter is left at its defaults, since the Python method takes no arguments to narrow the
    // list.
    VELMORA_PY_TRY(std::vector<core::Warehouse> all, f.backend().warehouse()->list_warehouses({}));
    return all_to_data(std::move(all), data_of);
}

// The id is parsed first, so bad text returns before the repository is asked to create anything.
Outcome<WarehouseLocationData> create_location(Facade& f, std::string warehouse_id, std::string code,
                                               std::optional<std::string> location_type) {
    VELMORA_PY_TRY(std::int32_t wid, parse_warehouse_id(warehouse_id));
    // An omitted type is passed on as an empty optional; `location_type_for_request` settles which
    // type the request then carries.
    VELMORA_PY_TRY(core::Location l, f.backend().warehouse()->create_location(core::CreateLocation{
                                         .warehouse_id = wid,
                                         .code = std::move(code),
                                         .location_type = core::location_type_for_request(location_type)}));
    return to_data(l);
}

// Parses the id as `create_location` does, then converts the records through the location overload
// of `to_data`.
Outcome<std::vector<WarehouseLocationData>> get_locations_for_warehouse(Facade& f, std::string warehouse_id) {
    VELMORA_PY_TRY(std::int32_t wid, parse_warehouse_id(warehouse_id));
    VELMORA_PY_TRY(std::vector<core::Location> all, f.backend().warehouse()->get_locations_for_warehouse(wid));
    return all_to_data(std::move(all), data_of);
}

}  // namespace

// The parameter names must stand in the order of the C++ parameters after the Facade, and "=None"
// goes with those that are `std::optional`. The definition is built on the first call, and later
// calls return the same object.
const ClassDef& warehouse_api_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("WarehouseApi")
            .method<&create_warehouse>(
                {.name = "create_warehouse", .params = {"code", "name", "address=None"}, .error = kNoPrefix})
            .method<&get_warehouse>({.name = "get_warehouse", .params = {"id"}, .error = kNoPrefix})
            .method<&list_warehouses>({.name = "list_warehouses", .error = kNoPrefix})
            .method<&create_location>({.name = "create_location",
                                       .params = {"warehouse_id", "code", "location_type=None"},
                                       .error = kNoPrefix})
            .method<&get_locations_for_warehouse>(
                {.name = "get_locations_for_warehouse", .params = {"warehouse_id"}, .error = kNoPrefix})
            .build();
    return def;
}

// The quoted names are what Python code reads, so renaming a C++ member leaves the Python
// attribute alone, while changing the text breaks callers.
const ClassDef& warehouse_class() {
    static const ClassDef def = ClassBuilder<WarehouseData>("Warehouse")
                                    .field<&WarehouseData::id>("id")
                                    .field<&WarehouseData::code>("code")
                                    .field<&WarehouseData::name>("name")
                                    .field<&WarehouseData::address>("address")
                                    .field<&WarehouseData::is_active>("is_active")
                                    .build();
    return def;
}

const ClassDef& warehouse_location_class() {
    static const ClassDef def = ClassBuilder<WarehouseLocationData>("WarehouseLocation")
                                    .field<&WarehouseLocationData::id>("id")
                                    .field<&WarehouseLocationData::warehouse_id>("warehouse_id")
                                    .field<&WarehouseLocationData::code>("code")
                                    .field<&WarehouseLocationData::location_type>("location_type")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
