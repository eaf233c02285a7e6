// The Python classes of receiving: `ReceivingApi`, `Receipt` and `ReceiptLine`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& receiving_api_class() {
    static const ClassDef def = ClassBuilder<ApiState>("ReceivingApi")
        .build();
    return def;
}

const ClassDef& receipt_class() {
    static const ClassDef def = ClassBuilder<NoData>("Receipt")
        .build();
    return def;
}

const ClassDef& receipt_line_class() {
    static const ClassDef def = ClassBuilder<NoData>("ReceiptLine")
        .build();
    return def;
}

}  // namespace velmora::py::api
