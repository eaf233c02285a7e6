// The Python classes of cost accounting: `CostAccountingApi` with its five methods, and the
// read-only data classes `ItemCost` and `InventoryValuation`. Money and quantities cross as
// floats; a failed operation raises its error's text with no prefix. Not the storage
// (db/repos/finance/cost_accounting).
#include <optional>
#include <string>
#include <utility>

#include "api/class_list.hpp"
#include "core/models/finance/cost_accounting.hpp"
#include "core/unicode.hpp"
#include "db/backend.hpp"
#include "db/repos/finance/cost_accounting.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Carries one item's costs to Python as a detached copy. Each decimal has already become a double,
// so a value may be rounded. Later calls that change the item return a new object and leave this
// one as it was.
struct ItemCostData {
    std::string sku;
    double standard_cost = 0;
    double average_cost = 0;
    double last_cost = 0;
    double material_cost = 0;
    double labor_cost = 0;
    double overhead_cost = 0;
    // Ties the struct to the Python class that item_cost_class() defines near the end of the file;
    // the two must name the same fields.
    static const ClassDef& py_class() { return item_cost_class(); }
};

// Holds the three figures of one valuation. It does not record which cost method produced them, so
// a caller comparing several valuations has to keep track of that itself.
struct InventoryValuationData {
    double total_value = 0;
    double total_quantity = 0;
    double average_unit_cost = 0;
    static const ClassDef& py_class() { return inventory_valuation_class(); }
};

// Shared by the three methods that return an item's costs, so they agree on how each field
// crosses. The argument is taken by value so that its sku can be moved out instead of copied.
ItemCostData item_cost_to_py(core::ItemCost v) {
    return ItemCostData{.sku = std::move(v.sku),
                        .standard_cost = decimal_to_float(v.standard_cost),
                        .average_cost = decimal_to_float(v.average_cost),
                        .last_cost = decimal_to_float(v.last_cost),
                        .material_cost = decimal_to_float(v.material_cost),
                        .labor_cost = decimal_to_float(v.labor_cost),
                        .overhead_cost = decimal_to_float(v.overhead_cost)};
}

// Only these four texts choose their method; every other text, "specific" and "avg" among
// them, values at average.
core::CostMethod valuation_method(const std::optional<std::string>& text) {
    // An absent method is a normal request and values at average; it also has to be caught here,
    // before the text is dereferenced below.
    if (!text) return core::CostMethod::Average;
    // Lowering the text first makes the comparison ignore ASCII case: "FIFO" and "Fifo" both
    // become "fifo" and match the first branch. The whole text must match, not a part of it.
    const std::string lower = core::to_ascii_lower(*text);
    if (lower == "fifo") return core::CostMethod::Fifo;
    if (lower == "lifo") return core::CostMethod::Lifo;
    if (lower == "standard") return core::CostMethod::Standard;
    // "average" has no branch of its own and also ends here. A newly added method needs its own
    // line above, or its name would value at average without any error.
    return core::CostMethod::Average;
}

// Keeps two outcomes apart: a storage failure leaves through the macro as an error, while an item
// without a cost record is a success holding an empty optional.
Outcome<std::optional<ItemCostData>> get_item_cost(Facade& f, std::string sku) {
    VELMORA_PY_TRY(std::optional<core::ItemCost> v, f.backend().cost_accounting()->get_item_cost(sku));
    if (!v) return std::optional<ItemCostData>();
    return std::optional<ItemCostData>(item_cost_to_py(std::move(*v)));
}

// Sets the costs a caller may supply and returns the full record that storage hands back. That
// record also has average_cost and last_cost, which cannot be given here.
Outcome<ItemCostData> set_item_cost(Facade& f, std::string sku, std::optional<double> standard_cost,
                                    std::optional<double> material_cost, std::optional<double> labor_cost,
                                    std::optional<double> overhead_cost) {
    // The sku is moved into the input, so the parameter must not be read after this line. The four
    // costs are filled in below.
    core::SetItemCost input{.sku = std::move(sku)};
    // The costs convert in argument order and the first failure returns at once, so with a bad
    // material_cost and a bad labor_cost only the first is reported. Storage is not called until
    // all four have converted.
    VELMORA_PY_TRY(input.standard_cost, decimal_from_float_arg_stepwise("standard_cost", standard_cost));
    VELMORA_PY_TRY(input.material_cost, decimal_from_float_arg_stepwise("material_cost", material_cost));
    VELMORA_PY_TRY(input.labor_cost, decimal_from_float_arg_stepwise("labor_cost", labor_cost));
    VELMORA_PY_TRY(input.overhead_cost, decimal_from_float_arg_stepwise("overhead_cost", overhead_cost));
    VELMORA_PY_TRY(core::ItemCost v, f.backend().cost_accounting()->set_item_cost(input));
    return item_cost_to_py(std::move(v));
}

// Passes a quantity and its unit cost to storage, which returns the resulting record; no averaging
// is done here. Both numbers must convert first, quantity before unit_cost, so a bad number never
// reaches storage.
Outcome<ItemCostData> update_average_cost(Facade& f, std::string sku, double quantity, double unit_cost) {
    VELMORA_PY_TRY(primitives::Decimal qty, decimal_from_float_arg_stepwise("quantity", quantity));
    VELMORA_PY_TRY(primitives::Decimal unit, decimal_from_float_arg_stepwise("unit_cost", unit_cost));
    VELMORA_PY_TRY(core::ItemCost v, f.backend().cost_accounting()->update_average_cost(sku, qty, unit));
    return item_cost_to_py(std::move(v));
}

// Choosing the method cannot fail, because valuation_method gives an answer for any text. An error
// from this function therefore comes from the storage call.
Outcome<InventoryValuationData> get_inventory_valuation(Facade& f, std::optional<std::string> cost_method) {
    VELMORA_PY_TRY(core::InventoryValuation v,
                   f.backend().cost_accounting()->get_inventory_valuation(valuation_method(cost_method)));
    // The average is converted from the core result and not recomputed from the two floats.
    // Dividing total_value by total_quantity in Python may therefore differ from it in the last
    // digits.
    return InventoryValuationData{.total_value = decimal_to_float(v.total_value),
                                  .total_quantity = decimal_to_float(v.total_quantity),
                                  .average_unit_cost = decimal_to_float(v.average_unit_cost)};
}

// Takes no cost method, unlike get_inventory_valuation, and returns a bare float instead of a data
// object.
Outcome<double> get_total_inventory_value(Facade& f) {
    VELMORA_PY_TRY(primitives::Decimal total, f.backend().cost_accounting()->get_total_inventory_value());
    return decimal_to_float(total);
}

}  // namespace

// The definition is a function-local static: it is built on the first call, and every call returns
// the same object. Each params list follows the order of the C++ parameters after the Facade, and
// the "=None" entries stand for the std::optional ones. Changing a signature above means changing
// its entry here.
const ClassDef& cost_accounting_api_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("CostAccountingApi")
            .method<&get_item_cost>({.name = "get_item_cost", .params = {"sku"}, .error = ""})
            .method<&set_item_cost>({.name = "set_item_cost",
                                     .params = {"sku", "standard_cost=None", "material_cost=None",
                                                "labor_cost=None", "overhead_cost=None"},
                                     .error = ""})
            .method<&update_average_cost>(
                {.name = "update_average_cost", .params = {"sku", "quantity", "unit_cost"}, .error = ""})
            .method<&get_inventory_valuation>(
                {.name = "get_inventory_valuation", .params = {"cost_method=None"}, .error = ""})
            .method<&get_total_inventory_value>({.name = "get_total_inventory_value", .error = ""})
            .build();
    return def;
}

// The strings are the attribute names Python sees and are independent of the C++ member names.
// Renaming a member is harmless, but changing a string breaks Python callers.
const ClassDef& item_cost_class() {
    static const ClassDef def = ClassBuilder<ItemCostData>("ItemCost")
                                    .field<&ItemCostData::sku>("sku")
                                    .field<&ItemCostData::standard_cost>("standard_cost")
                                    .field<&ItemCostData::average_cost>("average_cost")
                                    .field<&ItemCostData::last_cost>("last_cost")
                                    .field<&ItemCostData::material_cost>("material_cost")
                                    .field<&ItemCostData::labor_cost>("labor_cost")
                                    .field<&ItemCostData::overhead_cost>("overhead_cost")
                                    .build();
    return def;
}

// Registers fields but no constructor; the objects are made by get_inventory_valuation. A member
// added to the struct stays invisible to Python until it is listed here.
const ClassDef& inventory_valuation_class() {
    static const ClassDef def = ClassBuilder<InventoryValuationData>("InventoryValuation")
                                    .field<&InventoryValuationData::total_value>("total_value")
                                    .field<&InventoryValuationData::total_quantity>("total_quantity")
                                    .field<&InventoryValuationData::average_unit_cost>("average_unit_cost")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
