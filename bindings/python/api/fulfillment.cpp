// The Python classes of fulfillment: `FulfillmentApi`, `Wave` and `PickTask`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& fulfillment_api_class() {
    static const ClassDef def = ClassBuilder<ApiState>("FulfillmentApi")
        .build();
    return def;
}

const ClassDef& wave_class() {
    static const ClassDef def = ClassBuilder<NoData>("Wave")
        .build();
    return def;
}

const ClassDef& pick_task_class() {
    static const ClassDef def = ClassBuilder<NoData>("PickTask")
        .build();
    return def;
}

}  // namespace velmora::py::api
