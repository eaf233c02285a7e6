// The Python classes of purchasing: `PurchaseOrders`, `Supplier` and `PurchaseOrder`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& purchase_orders_class() {
    static const ClassDef def = ClassBuilder<ApiState>("PurchaseOrders",
        "Purchase order management operations.")
        .build();
    return def;
}

const ClassDef& supplier_class() {
    static const ClassDef def = ClassBuilder<NoData>("Supplier", "Supplier data.")
        .build();
    return def;
}

const ClassDef& purchase_order_class() {
    static const ClassDef def = ClassBuilder<NoData>("PurchaseOrder", "Purchase order data.")
        .build();
    return def;
}

}  // namespace velmora::py::api
