// The Python classes of products: `Products`, `Product`, `ProductVariant` and `CreateProductVariantInput`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& products_class() {
    static const ClassDef def = ClassBuilder<ApiState>("Products", "Product management operations.")
        .build();
    return def;
}

const ClassDef& product_class() {
    static const ClassDef def = ClassBuilder<NoData>("Product", "Product data returned from operations.")
        .build();
    return def;
}

const ClassDef& product_variant_class() {
    static const ClassDef def = ClassBuilder<NoData>("ProductVariant",
        "Product variant data returned from operations.")
        .build();
    return def;
}

const ClassDef& create_product_variant_input_class() {
    static const ClassDef def = ClassBuilder<NoData>("CreateProductVariantInput",
        "Input for creating a product variant.")
        .text_signature("(sku, price, name=None, compare_at_price=None)")
        .build();
    return def;
}

}  // namespace velmora::py::api
