// The Python classes of returns: `Returns`, `Return` and `CreateReturnItemInput`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& returns_class() {
    static const ClassDef def = ClassBuilder<ApiState>("Returns", "Return processing operations.")
        .build();
    return def;
}

const ClassDef& return_class() {
    static const ClassDef def = ClassBuilder<NoData>("Return", "Return request data.")
        .build();
    return def;
}

const ClassDef& create_return_item_input_class() {
    static const ClassDef def = ClassBuilder<NoData>("CreateReturnItemInput",
        "Input for creating a return item.")
        .text_signature("(order_item_id, quantity)")
        .build();
    return def;
}

}  // namespace velmora::py::api
