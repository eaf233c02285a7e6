// The Python classes of bills of materials: `BomApi`, `Bom` and `BomComponent`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& bom_api_class() {
    static const ClassDef def = ClassBuilder<ApiState>("BomApi", "Bill of Materials management operations.")
        .build();
    return def;
}

const ClassDef& bom_class() {
    static const ClassDef def = ClassBuilder<NoData>("Bom", "Bill of Materials data.")
        .build();
    return def;
}

const ClassDef& bom_component_class() {
    static const ClassDef def = ClassBuilder<NoData>("BomComponent", "BOM component data.")
        .build();
    return def;
}

}  // namespace velmora::py::api
