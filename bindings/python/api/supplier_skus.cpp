// The Python classes of supplier SKUs: `SupplierSkus`, `SupplierSku` and `SupplierSkuBulkItemInput`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& supplier_skus_class() {
    static const ClassDef def = ClassBuilder<ApiState>("SupplierSkus",
        "Supplier SKU operations. Money is exchanged as exact decimal strings.")
        .build();
    return def;
}

const ClassDef& supplier_sku_class() {
    static const ClassDef def = ClassBuilder<NoData>("SupplierSku",
        "A supplier-specific SKU and optional unit-cost override for a product.\n"
        "Money values are exact decimal strings.")
        .build();
    return def;
}

const ClassDef& supplier_sku_bulk_item_input_class() {
    static const ClassDef def = ClassBuilder<NoData>("SupplierSkuBulkItemInput",
        "A single item in a bulk supplier-SKU upsert, keyed by internal product.")
        .text_signature("(product_id, sku, unit_cost=None)")
        .build();
    return def;
}

}  // namespace velmora::py::api
