// Tests of the wishlist store on real SQLite files: the two-statement writes (deleting a
// wishlist, removing an item) leave everything in place when their second statement fails, and
// a list spanning more than one IN chunk gives every wishlist exactly its own items.
#include "db/repos/catalog/wishlists.hpp"

#include <gtest/gtest.h>

#include <string>

#include "storage_test_support.hpp"

namespace {

using velmora::core::Uuid;
using velmora::db::WishlistRepository;

// Adds fresh owner and product ids to the repository fixture. Repository calls and the raw exec
// and value statements meet in one database, so a trigger made with exec governs what the
// repository can do.
class WishlistsTest : public velmora::testing::RepositoryTest<WishlistRepository> {
protected:
    // Returns the wishlist as create gave it, before the item went in; the tests use only its id.
    velmora::core::Wishlist with_item(const Uuid& product) {
        auto w = repo().create({.customer_id = customer_, .name = "n"});
        EXPECT_TRUE(w);
        EXPECT_TRUE(repo().add_item(w->id, {.product_id = product}));
        return *w;
    }

    const Uuid customer_ = Uuid::new_v4();
    const Uuid product_ = Uuid::new_v4();
};

TEST_F(WishlistsTest, DeleteLeavesTheItemsWhenTheWishlistCannotGo) {
    const auto w = with_item(product_);
    // RAISE(ABORT) undoes only the statement that fired the trigger, not earlier ones in the same
    // transaction. The item survives only if the repository rolls back the whole deletion.
    exec("CREATE TRIGGER keep_wishlists BEFORE DELETE ON wishlists BEGIN SELECT RAISE(ABORT, 'kept'); END");
    EXPECT_FALSE(repo().delete_wishlist(w.id));
    EXPECT_EQ(value("SELECT COUNT(*) FROM wishlist_items"), "1");
    // The same call succeeds once the trigger is gone, so the trigger alone caused the refusal and
    // the failed attempt left nothing behind that blocks a retry.
    exec("DROP TRIGGER keep_wishlists");
    ASSERT_TRUE(repo().delete_wishlist(w.id));
    EXPECT_EQ(value("SELECT COUNT(*) FROM wishlist_items"), "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM wishlists"), "0");
}

TEST_F(WishlistsTest, RemoveItemKeepsTheItemWhenUpdatedAtCannotMove) {
    const auto w = with_item(product_);
    const std::string before = value("SELECT updated_at FROM wishlists");
    // Blocks updates of wishlists but not deletes from wishlist_items, so the removal fails only
    // at the timestamp.
    exec("CREATE TRIGGER keep_time BEFORE UPDATE ON wishlists BEGIN SELECT RAISE(ABORT, 'kept'); END");
    EXPECT_FALSE(repo().remove_item(w.id, product_));
    EXPECT_EQ(value("SELECT COUNT(*) FROM wishlist_items"), "1");
    EXPECT_EQ(value("SELECT updated_at FROM wishlists"), before);
    exec("DROP TRIGGER keep_time");
    ASSERT_TRUE(repo().remove_item(w.id, product_));
    EXPECT_EQ(value("SELECT COUNT(*) FROM wishlist_items"), "0");
    EXPECT_NE(value("SELECT updated_at FROM wishlists"), before);
}

TEST_F(WishlistsTest, AListAcrossTwoItemChunksGivesEachWishlistItsOwnItems) {
    // 600 wishlists, the i-th holding i % 3 items: the page's items come in two IN queries.
    exec("BEGIN");
    for (int i = 0; i < 600; ++i) {
        const std::string id = Uuid::new_v4().to_string();
        // The name carries i, from which the final check works out the expected item count.
        exec("INSERT INTO wishlists (id, customer_id, name, is_public, created_at, updated_at) VALUES ('" + id + "', '" +
             customer_.to_string() + "', '" + std::to_string(i) + "', 0, '2024-01-01T00:00:00+00:00', "
             "'2024-01-01T00:00:00+00:00')");
        for (int k = 0; k < i % 3; ++k) {
            exec("INSERT INTO wishlist_items (id, wishlist_id, product_id, added_at) VALUES ('" +
                 Uuid::new_v4().to_string() + "', '" + id + "', '" + Uuid::new_v4().to_string() +
                 "', '2024-01-01T00:00:00+00:00')");
        }
    }
    // Other connections see the 600 wishlists and 600 items only after the commit.
    exec("COMMIT");
    auto lists = repo().list({.limit = 1000});
    ASSERT_TRUE(lists) << lists.error().message();
    ASSERT_EQ(lists->size(), 600u);
    // All rows share one created_at, so the check goes by name and not by position: "599" must
    // hold 599 % 3 = 2 items.
    for (const auto& w : *lists) EXPECT_EQ(w.items.size(), static_cast<std::size_t>(std::stoi(w.name) % 3)) << w.name;
}

}  // namespace
