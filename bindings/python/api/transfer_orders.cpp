// The Python classes of transfer orders: `TransferOrders`, `TransferOrder`, `TransferOrderItem` and `TransferOrderItemInput`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& transfer_orders_class() {
    static const ClassDef def = ClassBuilder<ApiState>("TransferOrders",
        "Transfer order operations. Quantities are exact decimal strings,\n"
        "timestamps RFC 3339 strings, enums snake_case strings.")
        .build();
    return def;
}

const ClassDef& transfer_order_class() {
    static const ClassDef def = ClassBuilder<NoData>("TransferOrder",
        "A transfer order moving stock between two warehouses.")
        .build();
    return def;
}

const ClassDef& transfer_order_item_class() {
    static const ClassDef def = ClassBuilder<NoData>("TransferOrderItem",
        "A single line on a transfer order. Quantities are exact decimal strings.")
        .build();
    return def;
}

const ClassDef& transfer_order_item_input_class() {
    static const ClassDef def = ClassBuilder<NoData>("TransferOrderItemInput",
        "A line on a create-transfer-order request. Quantities are exact decimal\n"
        "strings.")
        .text_signature("(product_id, quantity)")
        .build();
    return def;
}

}  // namespace velmora::py::api
