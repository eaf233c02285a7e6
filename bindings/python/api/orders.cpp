// The Python classes of orders: `Orders`, `Order`, `OrderItem` and `CreateOrderItemInput`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& orders_class() {
    static const ClassDef def = ClassBuilder<ApiState>("Orders", "Order management operations.")
        .build();
    return def;
}

const ClassDef& order_class() {
    static const ClassDef def = ClassBuilder<NoData>("Order", "Order data returned from operations.")
        .build();
    return def;
}

const ClassDef& order_item_class() {
    static const ClassDef def = ClassBuilder<NoData>("OrderItem", "Order line item.")
        .build();
    return def;
}

const ClassDef& create_order_item_input_class() {
    static const ClassDef def = ClassBuilder<NoData>("CreateOrderItemInput",
        "Input for creating an order item.")
        .text_signature("(sku, name, quantity, unit_price, product_id=None, variant_id=None)")
        .build();
    return def;
}

}  // namespace velmora::py::api
