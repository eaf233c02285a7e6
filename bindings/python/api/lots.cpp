// The Python classes of lots: `LotsApi` and `Lot`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& lots_api_class() {
    static const ClassDef def = ClassBuilder<ApiState>("LotsApi")
        .build();
    return def;
}

const ClassDef& lot_class() {
    static const ClassDef def = ClassBuilder<NoData>("Lot")
        .build();
    return def;
}

}  // namespace velmora::py::api
