// The Python classes of carts and checkout: `Carts`, `Cart`, `CartItem`, `CartAddress`, `AddCartItemInput`, `ShippingRate` and `CheckoutResult`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

// Supplies the class definitions for carts and checkout, each built once in a function-local
// static and returned by reference from then on. The entry class rests on `ApiState`, the others
// on `NoData`. Two of them, the address and the item input, also carry a written Python signature
// next to their text.
const ClassDef& carts_class() {
    static const ClassDef def = ClassBuilder<ApiState>("Carts", "Cart and checkout management operations.")
        .build();
    return def;
}

const ClassDef& cart_class() {
    static const ClassDef def = ClassBuilder<NoData>("Cart", "Cart data returned from operations.")
        .build();
    return def;
}

const ClassDef& cart_item_class() {
    static const ClassDef def = ClassBuilder<NoData>("CartItem", "Cart item data.")
        .build();
    return def;
}

const ClassDef& cart_address_class() {
    // Six required names come first and five with `=None` after them, because Python allows no
    // parameter without a default behind one that has a default.
    static const ClassDef def = ClassBuilder<NoData>("CartAddress", "Cart address data.")
        .text_signature("(first_name, last_name, line1, city, postal_code, country, company=None, line2=None, state=None, phone=None, email=None)")
        .build();
    return def;
}

const ClassDef& add_cart_item_input_class() {
    // Same rule for the signature: four required names, then seven optional ones. A new required
    // name has to go in before `product_id`.
    static const ClassDef def = ClassBuilder<NoData>("AddCartItemInput", "Input for adding a cart item.")
        .text_signature("(sku, name, quantity, unit_price, product_id=None, variant_id=None, description=None, image_url=None, original_price=None, weight=None, requires_shipping=None)")
        .build();
    return def;
}

const ClassDef& shipping_rate_class() {
    static const ClassDef def = ClassBuilder<NoData>("ShippingRate", "Shipping rate option.")
        .build();
    return def;
}

const ClassDef& checkout_result_class() {
    static const ClassDef def = ClassBuilder<NoData>("CheckoutResult",
        "Checkout result returned when completing a cart.")
        .build();
    return def;
}

}  // namespace velmora::py::api
