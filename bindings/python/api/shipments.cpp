// The Python classes of shipments: `Shipments` and `Shipment`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& shipments_class() {
    static const ClassDef def = ClassBuilder<ApiState>("Shipments", "Shipment management operations.")
        .build();
    return def;
}

const ClassDef& shipment_class() {
    static const ClassDef def = ClassBuilder<NoData>("Shipment", "Shipment data returned from operations.")
        .build();
    return def;
}

}  // namespace velmora::py::api
