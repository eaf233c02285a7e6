// The Python classes of cost accounting: `CostAccountingApi`, `ItemCost` and `InventoryValuation`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& cost_accounting_api_class() {
    static const ClassDef def = ClassBuilder<ApiState>("CostAccountingApi")
        .build();
    return def;
}

const ClassDef& item_cost_class() {
    static const ClassDef def = ClassBuilder<NoData>("ItemCost")
        .build();
    return def;
}

const ClassDef& inventory_valuation_class() {
    static const ClassDef def = ClassBuilder<NoData>("InventoryValuation")
        .build();
    return def;
}

}  // namespace velmora::py::api
