// The Python classes of inbound shipments: `InboundShipments`, `InboundShipment`, `InboundShipmentItem` and `InboundShipmentItemInput`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& inbound_shipments_class() {
    static const ClassDef def = ClassBuilder<ApiState>("InboundShipments",
        "Inbound shipment (ASN) operations. Quantities are exact decimal strings,\n"
        "timestamps RFC 3339 strings, enums snake_case strings.")
        .build();
    return def;
}

const ClassDef& inbound_shipment_class() {
    static const ClassDef def = ClassBuilder<NoData>("InboundShipment",
        "Goods in transit from a supplier to a warehouse.")
        .build();
    return def;
}

const ClassDef& inbound_shipment_item_class() {
    static const ClassDef def = ClassBuilder<NoData>("InboundShipmentItem",
        "A single expected line on an inbound shipment. Quantities are exact\n"
        "decimal strings.")
        .build();
    return def;
}

const ClassDef& inbound_shipment_item_input_class() {
    static const ClassDef def = ClassBuilder<NoData>("InboundShipmentItemInput",
        "A line on a create-inbound-shipment request. Quantities are exact decimal\n"
        "strings.")
        .text_signature("(product_id, sku, quantity_expected)")
        .build();
    return def;
}

}  // namespace velmora::py::api
