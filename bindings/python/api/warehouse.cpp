// The Python classes of warehouses: `WarehouseApi`, `Warehouse` and `WarehouseLocation`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& warehouse_api_class() {
    static const ClassDef def = ClassBuilder<ApiState>("WarehouseApi")
        .build();
    return def;
}

const ClassDef& warehouse_class() {
    static const ClassDef def = ClassBuilder<NoData>("Warehouse")
        .build();
    return def;
}

const ClassDef& warehouse_location_class() {
    static const ClassDef def = ClassBuilder<NoData>("WarehouseLocation")
        .build();
    return def;
}

}  // namespace velmora::py::api
