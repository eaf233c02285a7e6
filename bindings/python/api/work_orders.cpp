// The Python classes of work orders: `WorkOrders` and `WorkOrder`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& work_orders_class() {
    static const ClassDef def = ClassBuilder<ApiState>("WorkOrders", "Work order management operations.")
        .build();
    return def;
}

const ClassDef& work_order_class() {
    static const ClassDef def = ClassBuilder<NoData>("WorkOrder", "Work order data.")
        .build();
    return def;
}

}  // namespace velmora::py::api
