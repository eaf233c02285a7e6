// The SQLite store of customer wishlists and their items: creation, reads with the items,
// partial updates, the filtered list (items loaded per page in IN chunks), deletion, and
// adding and removing an item, with the row readers of `wishlists` and `wishlist_items`. Not
// the records (core/models/catalog/wishlist) nor the Python classes.
//
// Usage:
//   WishlistRepository repo(pool);
//   auto w = repo.create({.customer_id = c, .name = "Birthday"});
//   auto item = repo.add_item(w->id, {.product_id = p, .quantity = 2});
//
// Creates, updates and add_item are retried immediate transactions that read back before
// COMMIT. delete and remove_item run their two statements in one immediate transaction, so a
// failure of the second leaves the first undone.
#pragma once

#include <optional>
#include <vector>

#include "core/errors.hpp"
#include "core/models/catalog/wishlist.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// A row of "SELECT *" over `wishlists` (label "wishlist"); the items are left empty.
SqlResult<core::Wishlist> row_to_wishlist(const Statement& row);
// A row of "SELECT *" over `wishlist_items` (label "wishlist_item"). A stored quantity outside
// 0..4294967295 is the integer-range failure, never cut to its low bits.
SqlResult<core::WishlistItem> row_to_item(const Statement& row);

class WishlistRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    core::Result<core::Wishlist> create(const core::CreateWishlist& input) const;
    // With the items, oldest first.
    core::Result<std::optional<core::Wishlist>> get(const core::Uuid& id) const;
    // updated_at always, then the present fields; NotFound for an unknown id.
    core::Result<core::Wishlist> update(const core::Uuid& id, const core::UpdateWishlist& input) const;
    // Each wishlist with its items; at most two item queries for a page of 1000.
    core::Result<std::vector<core::Wishlist>> list(const core::WishlistFilter& filter) const;
    // The items, then the wishlist; an unknown id is no error.
    core::Result<void> delete_wishlist(const core::Uuid& id) const;
    // NotFound for an unknown wishlist; Conflict when the product is already in it (any
    // variant). Moves the wishlist's updated_at to the item's added_at.
    core::Result<core::WishlistItem> add_item(const core::Uuid& wishlist_id, const core::AddWishlistItem& input) const;
    // Moves updated_at even when nothing was removed; an unknown wishlist is no error.
    core::Result<void> remove_item(const core::Uuid& wishlist_id, const core::Uuid& product_id) const;
};

}  // namespace velmora::db
