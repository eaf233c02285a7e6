// The shared price-entry statements of price levels and price schedules. The table and column
// names come only from the two fixed PriceEntryTable constants, never from input.
#include "db/repos/sales/price_entries.hpp"

#include <string>

#include "core/try.hpp"
#include "db/named_columns.hpp"

namespace velmora::db {

namespace {

// Stores, removes and lists the per-product prices that hang off a parent row, for whichever table
// and parent column the caller's PriceEntryTable names. Queries select whole rows; the column
// positions are looked up by name once per statement and then serve the rows stepped from it. The
// upsert reads its pair back through the same reader, so a caller gets the stored row rather than
// its own input. Transactions belong to the caller, since these functions work on a connection
// already held.
struct EntryColumns {
    int parent, product_id, price, created_at, updated_at;

    EntryColumns(const ColumnLookup& c, std::string_view parent_column)
        : parent(c.find(parent_column)), product_id(c.find("product_id")), price(c.find("price")),
          created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

SqlResult<core::PriceEntry> read_entry(const Statement& row, const EntryColumns& c, const PriceEntryTable& t) {
    core::PriceEntry e;
    VELMORA_TRY(e.parent_id, uuid_at(row, c.parent, t.label, t.parent));
    VELMORA_TRY(e.product_id, uuid_at(row, c.product_id, t.label, "product_id"));
    VELMORA_TRY(e.price, decimal_at(row, c.price, t.label, "price"));
    VELMORA_TRY(e.created_at, datetime_at(row, c.created_at, t.label, "created_at"));
    VELMORA_TRY(e.updated_at, datetime_at(row, c.updated_at, t.label, "updated_at"));
    return e;
}

// Steps the statement to its end; the first unreadable row fails the whole list, so a partial
// result is not returned. No rows gives an empty vector.
SqlResult<std::vector<core::PriceEntry>> read_entries(Statement& st, const PriceEntryTable& t) {
    const EntryColumns cols(ColumnLookup(st), t.parent);
    std::vector<core::PriceEntry> out;
    for (;;) {
        VELMORA_TRY(const bool more, st.step());
        if (!more) break;
        VELMORA_TRY(core::PriceEntry e, read_entry(st, cols, t));
        out.push_back(std::move(e));
    }
    return out;
}

// The pair lookup shared by the read-back and the delete; the parent must be bound before the
// product.
std::string pair_condition(const PriceEntryTable& t) {
    return " WHERE " + std::string(t.parent) + " = ? AND product_id = ?";
}

}  // namespace

SqlResult<core::PriceEntry> price_entry_from_row(const Statement& row, const PriceEntryTable& table) {
    return read_entry(row, EntryColumns(ColumnLookup(row), table.parent), table);
}

SqlResult<core::PriceEntry> upsert_price_entry(Connection& c, const PriceEntryTable& t, const core::Uuid& parent,
                                               const core::Uuid& product, const primitives::Decimal& price,
                                               const core::Timestamp& now) {
    // The pieces join to ON CONFLICT(parent, product_id), which SQLite accepts only with a unique
    // index or key on that pair. A first price of 19.90 at t1 sets both times to t1; a later 17.50
    // at t2 leaves created_at at t1 and replaces the price and updated_at.
    const std::string insert = "INSERT INTO " + std::string(t.table) + " (" + std::string(t.parent) +
                               R"(, product_id, price, created_at, updated_at)
                 VALUES (?, ?, ?, ?, ?)
                 ON CONFLICT()" + std::string(t.parent) + R"(, product_id) DO UPDATE SET
                    price = excluded.price,
                    updated_at = excluded.updated_at)";
    VELMORA_CHECK(run_with(c, insert, parent, product, price, now, now));
    VELMORA_TRY(Statement st, prepare_with(c, "SELECT * FROM " + std::string(t.table) + pair_condition(t), parent,
                                           product));
    VELMORA_TRY(std::vector<core::PriceEntry> rows, read_entries(st, t));
    // The pair has just been written, so an empty read-back is reported as a failure, not as an
    // absent entry.
    if (rows.empty()) return std::unexpected(SqliteFailure::no_rows());
    return std::move(rows.front());
}

SqlResult<void> delete_price_entry(Connection& c, const PriceEntryTable& t, const core::Uuid& parent,
                                   const core::Uuid& product) {
    VELMORA_CHECK(run_with(c, "DELETE FROM " + std::string(t.table) + pair_condition(t), parent, product));
    return {};
}

SqlResult<std::vector<core::PriceEntry>> list_price_entries(Connection& c, const PriceEntryTable& t,
                                                            const core::Uuid& parent) {
    VELMORA_TRY(Statement st, prepare_with(c,
                                           "SELECT * FROM " + std::string(t.table) + " WHERE " + std::string(t.parent) +
                                               " = ? ORDER BY product_id",
                                           parent));
    return read_entries(st, t);
}

}  // namespace velmora::db
