// The Python classes of wishlists: `Wishlists`, `Wishlist` and `WishlistItem`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& wishlists_class() {
    static const ClassDef def = ClassBuilder<ApiState>("Wishlists")
        .build();
    return def;
}

const ClassDef& wishlist_class() {
    static const ClassDef def = ClassBuilder<NoData>("Wishlist")
        .build();
    return def;
}

const ClassDef& wishlist_item_class() {
    static const ClassDef def = ClassBuilder<NoData>("WishlistItem")
        .build();
    return def;
}

}  // namespace velmora::py::api
