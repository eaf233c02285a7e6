// The SQLite store of wishlists and their items, with the SQL of each operation beside it.
#include "db/repos/catalog/wishlists.hpp"

#include <algorithm>
#include <map>
#include <span>
#include <string>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::Result;
using core::Timestamp;
using core::Uuid;
using core::Wishlist;
using core::WishlistItem;

namespace {

// Keeps wishlists and their items in two SQLite tables and maps the rows to Wishlist and
// WishlistItem. A wishlist row is read without its items; get and update then load them for one
// list, while list fetches them for the whole page in chunks. Each write puts its statements into
// a single transaction call, and adding or removing an item also stamps the parent's updated_at.
// Ids and times are made before that call, so the lambda can run again with the same values.
constexpr std::string_view kWishlist = "wishlist";
constexpr std::string_view kItem = "wishlist_item";
// Ids bound in one IN list of the page's item query.
constexpr std::size_t kItemChunk = 500;

// A missing id gives an empty optional, not an error. Callers choose what that means: get passes
// it on, while create and update put it through require_row.
SqlResult<std::optional<Wishlist>> select_wishlist(Connection& c, const Uuid& id) {
    return first_row_with(c, R"(SELECT * FROM wishlists WHERE id = ?)", row_to_wishlist, id);
}

// Sorted by added_at, as in attach_items, so a wishlist shows its items in the same order whether
// it is read alone or in a page.
SqlResult<std::vector<WishlistItem>> load_wishlist_items(Connection& c, const Uuid& id) {
    return rows_with(c, R"(SELECT * FROM wishlist_items WHERE wishlist_id = ? ORDER BY added_at)", row_to_item, id);
}

SqlResult<Wishlist> with_items(Connection& c, Wishlist w) {
    VELMORA_TRY(w.items, load_wishlist_items(c, w.id));
    return w;
}

// The items of every listed wishlist, grouped by wishlist id text.
SqlResult<void> attach_items(Connection& c, std::vector<Wishlist>& lists) {
    std::map<std::string, std::vector<WishlistItem>, std::less<>> groups;
    // Runs parallel to lists: ids[i] is the id text of lists[i]. The last loop depends on this to
    // find each group.
    std::vector<std::string> ids;
    ids.reserve(lists.size());
    for (const Wishlist& w : lists) ids.push_back(w.id.to_string());
    // SQLite limits the parameters of a statement, so the ids are split up: 1200 wishlists take
    // three queries, with 500, 500 and 200 ids.
    for (std::size_t start = 0; start < ids.size(); start += kItemChunk) {
        const std::span<const std::string> chunk(ids.data() + start, std::min(kItemChunk, ids.size() - start));
        // The ordering holds only within one query. That is enough, because an id is bound in a
        // single chunk and so all items of a wishlist arrive together, already sorted.
        const std::string sql = "SELECT * FROM wishlist_items WHERE wishlist_id IN (" + sql_placeholders(chunk.size()) +
                                ") ORDER BY added_at";
        VELMORA_TRY(Statement st, c.prepare_bound(sql, strings_to_sql_params(chunk)));
        // WishlistItem has no field for its owner, so the wishlist id is read from the row
        // separately. Its position is looked up once per statement instead of once per row.
        VELMORA_TRY(const int owner, st.column_index("wishlist_id"));
        for (;;) {
            // Unlike a search scan, a failed step or an undecodable item fails the whole call, so
            // a page is never returned with some items silently left out.
            VELMORA_TRY(const bool has_row, st.step());
            if (!has_row) break;
            VELMORA_TRY(std::string key, st.get_text(owner));
            VELMORA_TRY(WishlistItem item, row_to_item(st));
            groups[std::move(key)].push_back(std::move(item));
        }
    }
    for (std::size_t i = 0; i < lists.size(); ++i) {
        // A wishlist without items has no group and keeps its empty list.
        if (auto it = groups.find(ids[i]); it != groups.end()) lists[i].items = std::move(it->second);
    }
    return {};
}

}  // namespace

// Leaves items empty; callers that need them go through with_items or attach_items.
SqlResult<Wishlist> row_to_wishlist(const Statement& row) {
    Wishlist w;
    VELMORA_TRY(w.id, uuid_named(row, kWishlist, "id"));
    VELMORA_TRY(w.customer_id, uuid_named(row, kWishlist, "customer_id"));
    VELMORA_TRY(w.name, text_named(row, "name"));
    VELMORA_TRY(const std::int32_t is_public, int32_named(row, "is_public"));
    w.is_public = is_public != 0;
    VELMORA_TRY(w.created_at, datetime_named(row, kWishlist, "created_at"));
    VELMORA_TRY(w.updated_at, datetime_named(row, kWishlist, "updated_at"));
    return w;
}

SqlResult<WishlistItem> row_to_item(const Statement& row) {
    WishlistItem item;
    VELMORA_TRY(item.product_id, uuid_named(row, kItem, "product_id"));
    VELMORA_TRY(item.variant_id, optional_text_named(row, "variant_id"));
    VELMORA_TRY(item.added_at, datetime_named(row, kItem, "added_at"));
    // The column is called notes, the field note; add_item writes it under the same column name.
    VELMORA_TRY(item.note, optional_text_named(row, "notes"));
    VELMORA_TRY(item.quantity, integer_named<std::uint32_t>(row, "quantity"));
    VELMORA_TRY(item.priority, optional_int32_named(row, "priority"));
    return item;
}

Result<Wishlist> WishlistRepository::create(const core::CreateWishlist& input) const {
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Wishlist> {
        VELMORA_CHECK(run_with(
            c, R"(INSERT INTO wishlists (id, customer_id, name, is_public, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?))",
            id, input.customer_id, input.name, input.is_public, now, now));
        // Reads the new row back inside the same transaction, so the caller gets what the database
        // holds. No items are loaded, since a new wishlist has none.
        return require_row(select_wishlist(c, id));
    });
}

Result<std::optional<Wishlist>> WishlistRepository::get(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::optional<Wishlist>> {
        VELMORA_TRY(std::optional<Wishlist> w, select_wishlist(c, id));
        if (!w) return std::nullopt;
        VELMORA_TRY(Wishlist full, with_items(c, std::move(*w)));
        return std::optional<Wishlist>(std::move(full));
    });
}

Result<Wishlist> WishlistRepository::update(const Uuid& id, const core::UpdateWishlist& input) const {
    PartialUpdate update("wishlists", core::format_rfc3339(Timestamp::now()));
    // Only fields present in the input are set. An absent one is left out of the statement and
    // keeps its stored value.
    if (input.name) update.set("name = ?", *input.name);
    if (input.is_public) update.set("is_public = ?", static_cast<std::int64_t>(*input.is_public ? 1 : 0));
    update.where_id(id);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Wishlist> {
        VELMORA_CHECK(c.execute(update.sql(), update.params()));
        // An UPDATE that matches no row is not an SQL error, so this read is what makes an unknown
        // id fail.
        VELMORA_TRY(Wishlist w, require_row(select_wishlist(c, id)));
        return with_items(c, std::move(w));
    });
}

Result<std::vector<Wishlist>> WishlistRepository::list(const core::WishlistFilter& filter) const {
    // The always-true condition lets each filter append its own AND without knowing whether it is
    // the first. Parameters are added in the same order as their question marks.
    std::string sql = "SELECT * FROM wishlists WHERE 1=1";
    SqlParams params;
    if (filter.customer_id) {
        sql += " AND customer_id = ?";
        params.emplace_back(filter.customer_id->to_string());
    }
    if (filter.is_public) {
        sql += " AND is_public = ?";
        params.emplace_back(static_cast<std::int64_t>(*filter.is_public ? 1 : 0));
    }
    sql += " ORDER BY created_at DESC";
    // Has to come last, because SQL wants LIMIT and OFFSET after ORDER BY. The page is cut on
    // wishlists alone, before any items are joined to them.
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Wishlist>> {
        VELMORA_TRY(std::vector<Wishlist> lists, c.query_map(sql, params, row_to_wishlist));
        if (!lists.empty()) VELMORA_CHECK(attach_items(c, lists));
        return lists;
    });
}

Result<void> WishlistRepository::delete_wishlist(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        // Items go before their wishlist, so no item is left pointing at a deleted one. An unknown
        // id deletes nothing and still succeeds.
        VELMORA_CHECK(run_with(c, R"(DELETE FROM wishlist_items WHERE wishlist_id = ?)", id));
        VELMORA_CHECK(run_with(c, R"(DELETE FROM wishlists WHERE id = ?)", id));
        return {};
    });
}

Result<WishlistItem> WishlistRepository::add_item(const Uuid& wishlist_id, const core::AddWishlistItem& input) const {
    const Uuid item_id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    const std::int64_t quantity = input.quantity.value_or(1);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<WishlistItem> {
        // Checked in the same transaction as the insert, so the wishlist cannot disappear in
        // between. A missing one ends with the no-rows failure before anything is written.
        VELMORA_TRY(Statement found, prepare_with(c, R"(SELECT id FROM wishlists WHERE id = ?)", wishlist_id));
        VELMORA_TRY(const bool exists, found.step());
        if (!exists) return std::unexpected(SqliteFailure::no_rows());
        VELMORA_CHECK(run_with(
            c, R"(INSERT INTO wishlist_items (id, wishlist_id, product_id, variant_id, priority, quantity, added_at, notes)
                 VALUES (?, ?, ?, ?, ?, ?, ?, ?))",
            item_id, wishlist_id, input.product_id, input.variant_id,
            input.priority ? std::optional<std::int64_t>(*input.priority) : std::nullopt, quantity, now, input.note));
        // Uses the same time as the item's added_at, so the two match exactly after an add.
        VELMORA_CHECK(run_with(c, R"(UPDATE wishlists SET updated_at = ? WHERE id = ?)", now, wishlist_id));
        return require_row(first_row_with(c, R"(SELECT * FROM wishlist_items WHERE id = ?)", row_to_item, item_id));
    });
}

// Matches on the product alone, so every variant of it leaves the wishlist. The updated_at stamp
// is set even if no item matched.
Result<void> WishlistRepository::remove_item(const Uuid& wishlist_id, const Uuid& product_id) const {
    const Timestamp now = Timestamp::now();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        VELMORA_CHECK(run_with(c, R"(DELETE FROM wishlist_items WHERE wishlist_id = ? AND product_id = ?)", wishlist_id,
                               product_id));
        VELMORA_CHECK(run_with(c, R"(UPDATE wishlists SET updated_at = ? WHERE id = ?)", now, wishlist_id));
        return {};
    });
}

}  // namespace velmora::db
