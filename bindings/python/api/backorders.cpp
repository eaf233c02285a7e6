// The Python classes of backorders: `BackorderApi`, `Backorder` and `BackorderSummary`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& backorder_api_class() {
    static const ClassDef def = ClassBuilder<ApiState>("BackorderApi")
        .build();
    return def;
}

const ClassDef& backorder_class() {
    static const ClassDef def = ClassBuilder<NoData>("Backorder")
        .build();
    return def;
}

const ClassDef& backorder_summary_class() {
    static const ClassDef def = ClassBuilder<NoData>("BackorderSummary")
        .build();
    return def;
}

}  // namespace velmora::py::api
