// The Python classes of quality: `QualityApi`, `Inspection`, `NonConformance` and `QualityHold`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& quality_api_class() {
    static const ClassDef def = ClassBuilder<ApiState>("QualityApi")
        .build();
    return def;
}

const ClassDef& inspection_class() {
    static const ClassDef def = ClassBuilder<NoData>("Inspection")
        .build();
    return def;
}

const ClassDef& non_conformance_class() {
    static const ClassDef def = ClassBuilder<NoData>("NonConformance")
        .build();
    return def;
}

const ClassDef& quality_hold_class() {
    static const ClassDef def = ClassBuilder<NoData>("QualityHold")
        .build();
    return def;
}

}  // namespace velmora::py::api
