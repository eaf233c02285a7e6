// The Python classes of vendor returns: `VendorReturns`, `VendorReturn`, `VendorReturnItem` and `VendorReturnItemInput`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& vendor_returns_class() {
    static const ClassDef def = ClassBuilder<ApiState>("VendorReturns",
        "Vendor return operations. Money and quantities are exchanged as exact\n"
        "decimal strings, timestamps as RFC 3339 strings, enums as snake_case.")
        .build();
    return def;
}

const ClassDef& vendor_return_class() {
    static const ClassDef def = ClassBuilder<NoData>("VendorReturn",
        "A return of goods to a supplier. Money values are exact decimal strings,\n"
        "timestamps RFC 3339 strings, enums snake_case strings.")
        .build();
    return def;
}

const ClassDef& vendor_return_item_class() {
    static const ClassDef def = ClassBuilder<NoData>("VendorReturnItem",
        "A single line on a vendor return. Money values are exact decimal strings.")
        .build();
    return def;
}

const ClassDef& vendor_return_item_input_class() {
    static const ClassDef def = ClassBuilder<NoData>("VendorReturnItemInput",
        "A line on a create-vendor-return request. Quantities and money are exact\n"
        "decimal strings; `reason` is one of defective, overage, wrong_item, other.")
        .text_signature("(product_id, quantity, unit_cost, reason=None)")
        .build();
    return def;
}

}  // namespace velmora::py::api
