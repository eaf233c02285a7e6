// The records of customer wishlists and their items, and the inputs of creating, updating,
// listing and adding an item. Not their storage (db/repos/catalog/wishlists) nor the Python classes.
// Nothing is checked: names may be empty, and customers, products and variants are never
// looked up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/time.hpp"
#include "core/uuid.hpp"

namespace velmora::core {

// One entry; at most one per product in a wishlist, whatever its variant.
struct WishlistItem {
    Uuid product_id;
    std::optional<std::string> variant_id;  // free text, not parsed
    Timestamp added_at;
    std::optional<std::string> note;  // column `notes`
    std::uint32_t quantity = 1;
    std::optional<std::int32_t> priority;

    friend bool operator==(const WishlistItem&, const WishlistItem&) = default;
};

struct Wishlist {
    Uuid id;
    Uuid customer_id;
    std::string name;
    bool is_public = false;
    std::vector<WishlistItem> items;  // oldest added_at first
    Timestamp created_at;
    Timestamp updated_at;  // moved by update, add_item and remove_item

    friend bool operator==(const Wishlist&, const Wishlist&) = default;
};

struct CreateWishlist {
    Uuid customer_id;
    std::string name;
    bool is_public = false;
};

// An absent field keeps the stored value; nothing can be cleared.
struct UpdateWishlist {
    std::optional<std::string> name;
    std::optional<bool> is_public;
};

// Newest first; 500 wishlists when no limit, never more than 1000.
struct WishlistFilter {
    std::optional<Uuid> customer_id;
    std::optional<bool> is_public;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// An absent quantity is 1.
struct AddWishlistItem {
    Uuid product_id;
    std::optional<std::string> variant_id;
    std::optional<std::string> note;
    std::optional<std::uint32_t> quantity;
    std::optional<std::int32_t> priority;
};

}  // namespace velmora::core
