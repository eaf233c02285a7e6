// The Python classes of serial numbers: `SerialsApi` and `SerialNumber`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& serials_api_class() {
    static const ClassDef def = ClassBuilder<ApiState>("SerialsApi")
        .build();
    return def;
}

const ClassDef& serial_number_class() {
    static const ClassDef def = ClassBuilder<NoData>("SerialNumber")
        .build();
    return def;
}

}  // namespace velmora::py::api
