// The Python classes of wishlists: `Wishlists` with its eight methods and the read-only data
// classes `Wishlist` and `WishlistItem`, declared over the shared frame. Not the storage
// (db/repos/catalog/wishlists).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/models/catalog/wishlist.hpp"
#include "db/backend.hpp"
#include "db/repos/catalog/wishlists.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// One entry of a wishlist. It carries no id of its own: `remove_item` addresses an entry by
// wishlist and product.
struct WishlistItemData {
    std::string product_id;
    // Plain text that is passed through unparsed, unlike the product id, which has to be a UUID.
    std::optional<std::string> variant_id;
    std::string added_at;
    std::optional<std::string> note;
    // The 1 is only the struct's starting value; `item_to_py` overwrites it with the stored
    // quantity.
    std::uint32_t quantity = 1;
    std::optional<std::int32_t> priority;
    static const ClassDef& py_class() { return wishlist_item_class(); }
};

// A snapshot of a wishlist with its items inside. Later calls to `add_item` or `update` do not
// alter an object already handed to Python; it has to be fetched again.
struct WishlistData {
    std::string id;
    std::string customer_id;
    std::string name;
    bool is_public = false;
    std::vector<WishlistItemData> items;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return wishlist_class(); }
};

// The single capability behind this class: `is_supported` asks about it and the other methods
// require it, so the answer and the refusals cannot drift apart.
constexpr db::BackendCapability kCapability = db::BackendCapability::Wishlists;

// Used both for the items inside a wishlist and for the single item `add_item` returns, so the two
// look the same to Python. The optional fields stay empty when unset.
WishlistItemData item_to_py(core::WishlistItem item) {
    return WishlistItemData{.product_id = uuid_text(item.product_id),
                            .variant_id = std::move(item.variant_id),
                            .added_at = timestamp_to_rfc3339_text(item.added_at),
                            .note = std::move(item.note),
                            .quantity = item.quantity,
                            .priority = item.priority};
}

// Takes the wishlist by value so that its name and items can be moved out.
WishlistData wishlist_to_py(core::Wishlist w) {
    // `items` is left out of the initializer and starts empty, because each entry has to be
    // converted first.
    WishlistData out{.id = uuid_text(w.id),
                     .customer_id = uuid_text(w.customer_id),
                     .name = std::move(w.name),
                     .is_public = w.is_public,
                     .created_at = timestamp_to_rfc3339_text(w.created_at),
                     .updated_at = timestamp_to_rfc3339_text(w.updated_at)};
    out.items.reserve(w.items.size());
    // The loop variable is a non-const reference; with a const one the move would silently become
    // a copy.
    for (core::WishlistItem& item : w.items) out.items.push_back(item_to_py(std::move(item)));
    return out;
}

// Answers with a plain bool and does not raise for a backend without wishlists, so a caller can
// test before using the other methods.
bool is_supported(Facade& f) { return f.backend().supports(kCapability); }

// Parses the customer id, checks the capability, then stores and returns the new wishlist as the
// backend reports it.
Outcome<WishlistData> create(Facade& f, std::string customer_id, std::string name, NoneRefused<bool> is_public) {
    // An omitted `is_public` becomes false, so a wishlist is private unless the caller says
    // otherwise.
    core::CreateWishlist input{.name = std::move(name), .is_public = is_public.value_or(false)};
    // Ids are parsed before the capability check, so a malformed id is reported as such even where
    // wishlists are not supported.
    VELMORA_PY_TRY(input.customer_id, parse_uuid_arg("customer", customer_id));
    // Has to come before `wishlists()` is dereferenced: a backend without the capability ends the
    // call here with an error.
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::Wishlist w, f.backend().wishlists()->create(input));
    return wishlist_to_py(std::move(w));
}

// An unknown id is not an error: the result is an empty optional. Errors are left for a malformed
// id, a missing capability or a failed read.
Outcome<std::optional<WishlistData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid wishlist_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::optional<core::Wishlist> w, f.backend().wishlists()->get(wishlist_id));
    if (!w) return std::optional<WishlistData>();
    return std::optional<WishlistData>(wishlist_to_py(std::move(*w)));
}

// Returns the wishlist as it stands after the change, so the caller need not fetch it again.
Outcome<WishlistData> update(Facade& f, std::string id, std::optional<std::string> name,
                             std::optional<bool> is_public) {
    // Both values stay optional, which keeps "not given" apart from false: passing only
    // `is_public=False` sends false for the visibility and no name at all.
    core::UpdateWishlist input{.name = std::move(name), .is_public = is_public};
    VELMORA_PY_TRY(core::Uuid wishlist_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::Wishlist w, f.backend().wishlists()->update(wishlist_id, input));
    return wishlist_to_py(std::move(w));
}

// The filters are independent, and one that is left out is handed on as absent.
Outcome<std::vector<WishlistData>> list(Facade& f, std::optional<std::string> customer_id,
                                        std::optional<bool> is_public, std::optional<std::uint32_t> limit,
                                        std::optional<std::uint32_t> offset) {
    // No default limit or offset is filled in here; what an absent one means is left to the
    // repository.
    core::WishlistFilter filter{.is_public = is_public, .limit = limit, .offset = offset};
    // An absent customer id is accepted and sets no customer filter; one that is present still has
    // to parse.
    VELMORA_PY_TRY(filter.customer_id, parse_optional_uuid_arg("customer", customer_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(std::vector<core::Wishlist> rows, f.backend().wishlists()->list(filter));
    std::vector<WishlistData> out;
    out.reserve(rows.size());
    for (core::Wishlist& w : rows) out.push_back(wishlist_to_py(std::move(w)));
    return out;
}

// `delete` is a reserved word in C++, so the function has another name; the class table below
// registers it as `delete` for Python.
Outcome<void> remove(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid wishlist_id, parse_uuid_inline(id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_CHECK(f.backend().wishlists()->delete_wishlist(wishlist_id));
    return {};
}

// Returns only the added item, not the whole wishlist.
Outcome<WishlistItemData> add_item(Facade& f, std::string wishlist_id, std::string product_id,
                                   std::optional<std::string> variant_id, std::optional<std::string> note,
                                   std::optional<std::uint32_t> quantity, std::optional<std::int32_t> priority) {
    // An absent quantity is passed on as absent; this layer does not turn it into 1.
    core::AddWishlistItem input{
        .variant_id = std::move(variant_id), .note = std::move(note), .quantity = quantity, .priority = priority};
    // The wishlist id is parsed first, so when both ids are malformed the error is about the
    // wishlist.
    VELMORA_PY_TRY(core::Uuid list_id, parse_uuid_arg("wishlist", wishlist_id));
    VELMORA_PY_TRY(input.product_id, parse_uuid_arg("product", product_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_TRY(core::WishlistItem item, f.backend().wishlists()->add_item(list_id, input));
    return item_to_py(std::move(item));
}

// Takes no variant id, so the caller cannot single out one variant of a product; the repository
// receives just the wishlist and the product.
Outcome<void> remove_item(Facade& f, std::string wishlist_id, std::string product_id) {
    VELMORA_PY_TRY(core::Uuid list_id, parse_uuid_arg("wishlist", wishlist_id));
    VELMORA_PY_TRY(core::Uuid product, parse_uuid_arg("product", product_id));
    VELMORA_PY_CHECK(f.backend().require(kCapability));
    VELMORA_PY_CHECK(f.backend().wishlists()->remove_item(list_id, product));
    return {};
}

}  // namespace

// Ties the functions above to their Python names and error prefixes. The methods receive a
// `Facade` directly, so unlike those of `VectorSearch` they contain no locking of their own.
const ClassDef& wishlists_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("Wishlists")
            .method<&is_supported>({.name = "is_supported",
                                    .doc = "Whether the wishlists backend is available on this engine build."})
            .method<&create>({.name = "create", .params = {"customer_id", "name", "is_public=False"},
                              .error = "Failed to create wishlist: ", .doc = "Create a wishlist for a customer."})
            .method<&get>({.name = "get", .params = {"id"}, .error = "Failed to get wishlist: ",
                           .doc = "Get a wishlist by ID."})
            .method<&update>({.name = "update", .params = {"id", "name=None", "is_public=None"},
                              .error = "Failed to update wishlist: ",
                              .doc = "Rename a wishlist and/or change its visibility."})
            .method<&list>({.name = "list",
                            .params = {"customer_id=None", "is_public=None", "limit=None", "offset=None"},
                            .error = "Failed to list wishlists: ",
                            .doc = "List wishlists, optionally filtered by customer or visibility."})
            .method<&remove>({.name = "delete", .params = {"id"}, .error = "Failed to delete wishlist: ",
                              .doc = "Delete a wishlist."})
            .method<&add_item>({.name = "add_item",
                                .params = {"wishlist_id", "product_id", "variant_id=None", "note=None",
                                           "quantity=None", "priority=None"},
                                .error = "Failed to add wishlist item: ",
                                .doc = "Add a product to a wishlist, returning the added item."})
            .method<&remove_item>({.name = "remove_item", .params = {"wishlist_id", "product_id"},
                                   .error = "Failed to remove wishlist item: ",
                                   .doc = "Remove a product from a wishlist."})
            .build();
    return def;
}

// `items` is exposed as a list of `WishlistItem` objects, so this class depends on the one defined
// below.
const ClassDef& wishlist_class() {
    static const ClassDef def = ClassBuilder<WishlistData>("Wishlist")
                                    .field<&WishlistData::id>("id")
                                    .field<&WishlistData::customer_id>("customer_id")
                                    .field<&WishlistData::name>("name")
                                    .field<&WishlistData::is_public>("is_public")
                                    .field<&WishlistData::items>("items")
                                    .field<&WishlistData::created_at>("created_at")
                                    .field<&WishlistData::updated_at>("updated_at")
                                    .build();
    return def;
}

// Lists the item's attributes under the names Python reads; a new member of `WishlistItemData`
// needs a line here and a value in `item_to_py`.
const ClassDef& wishlist_item_class() {
    static const ClassDef def = ClassBuilder<WishlistItemData>("WishlistItem")
                                    .field<&WishlistItemData::product_id>("product_id")
                                    .field<&WishlistItemData::variant_id>("variant_id")
                                    .field<&WishlistItemData::added_at>("added_at")
                                    .field<&WishlistItemData::note>("note")
                                    .field<&WishlistItemData::quantity>("quantity")
                                    .field<&WishlistItemData::priority>("priority")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
