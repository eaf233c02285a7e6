// The inventory repository and the reservation engine over the SQLite tables of migration
// 002; the SQL of each operation sits beside the function that runs it.
#include "db/repos/inventory/inventory.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "core/try.hpp"
#include "core/validation.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::InventoryBalance;
using core::InventoryItem;
using core::InventoryReservation;
using core::InventoryTransaction;
using core::LocationStock;
using core::ReservationStatus;
using core::StockLevel;
using core::Timestamp;
using core::TransactionType;
using core::Uuid;
using primitives::Decimal;

namespace {

// These singular names are labels for error texts and for the shared column readers; the SQL
// spells the real tables out in the plural (inventory_items, inventory_balances). Putting one of
// these constants into a statement would name the wrong table.
constexpr std::string_view kItemTable = "inventory_item";
constexpr std::string_view kBalanceTable = "inventory_balance";
constexpr std::string_view kTransactionTable = "inventory_transaction";
constexpr std::string_view kReservationTable = "inventory_reservation";
// Same text as kBalanceTable but with another job: it is the entity of a balance version conflict.
// balance_conflict writes it and is_balance_retryable compares against it, so both must keep using
// this one constant for the reruns to work.
constexpr std::string_view kBalanceEntity = "inventory_balance";

// The column list is spelled out here instead of SELECT * because map_reservation_row reads by
// position, 0 to 8. A change in the order of kReservationColumns has to be matched there.
const std::string kSelectReservationById =
    std::string("SELECT ") + kReservationColumns + " FROM inventory_reservations WHERE id = ?";
// Shares the column list with the lookup by id, so both results go through map_reservation_row.
const std::string kSelectReservationsByReference =
    std::string("SELECT ") + kReservationColumns +
    " FROM inventory_reservations WHERE reference_type = ? AND reference_id = ? ORDER BY created_at ASC";

bool is_no_rows(const SqliteFailure& failure) { return failure.kind() == SqliteFailure::Kind::NoRows; }

// A result that leaves a decimal range is reported like the shared column sum reports it.
CommerceError decimal_overflow(std::string_view table, std::string_view column) {
    // Built as table, dot, column, then the reason, for example
    // "inventory_balance.quantity_on_hand: decimal overflow".
    std::string text(table);
    text += '.';
    text += column;
    text += ": decimal overflow";
    return CommerceError::database(std::move(text));
}

// The balance row has no single key at hand here, so the conflict names it by item and location:
// item 7 at location 1 reads "7:1". The version passed is the one the caller had read and the
// update no longer found.
CommerceError balance_conflict(std::int64_t item_id, std::int32_t location_id, std::int32_t version) {
    return CommerceError::version_conflict(std::string(kBalanceEntity),
                                           std::to_string(item_id) + ":" + std::to_string(location_id), version);
}

// Goes through the batch classification rather than one error kind, so that a "no rows" failure
// from a missing balance row and an explicit item-not-found error count the same for adjust and
// reserve.
bool is_not_found_kind(const CommerceError& error) {
    return core::classify_batch_error(error) == core::BatchErrorCode::NotFound;
}

// ---- Statement helpers ----------------------------------------------------------------------

template <class... A>
SqlResult<void> run_bound(Connection& conn, std::string_view sql, const A&... args) {
    // Arguments are bound to the question marks in the order given, so a call has to list them as
    // the SQL does. Success says nothing about how many rows were touched; a version-checked
    // update must look at conn.changes() straight afterwards, before another statement on the
    // connection replaces that count.
    VELMORA_TRY(Statement st, conn.prepare_cached(sql));
    VELMORA_CHECK(st.bind_many(args...));
    return st.run();
}

// The first row mapped, or NoRows.
template <class F, class... A>
auto query_first(Connection& conn, std::string_view sql, F&& map, const A&... args)
    -> decltype(map(std::declval<const Statement&>())) {
    // Takes at most one step, so further matching rows are ignored without an error. The mapper
    // runs while the statement still stands on its row, and it gets a const view, which leaves the
    // stepping to this function. Callers turn NoRows into an empty optional or a not-found error
    // of their own.
    VELMORA_TRY(Statement st, conn.prepare_cached(sql));
    VELMORA_CHECK(st.bind_many(args...));
    VELMORA_TRY(bool has_row, st.step());
    if (!has_row) return std::unexpected(SqliteFailure::no_rows());
    return map(std::as_const(st));
}

// The element type is taken from inside the mapper's result: a mapper returning
// SqlResult<InventoryItem> gives a vector of InventoryItem. No rows gives an empty vector, not
// NoRows as in query_first.
template <class F>
auto collect_rows(Statement& st, F&& map)
    -> SqlResult<std::vector<typename decltype(map(std::declval<const Statement&>()))::value_type>> {
    std::vector<typename decltype(map(std::declval<const Statement&>()))::value_type> out;
    for (;;) {
        VELMORA_TRY(bool has_row, st.step());
        if (!has_row) break;
        // The first row that fails to map ends the whole read with its error; the rows gathered so
        // far are dropped rather than returned as a partial list.
        VELMORA_TRY(auto value, map(std::as_const(st)));
        out.push_back(std::move(value));
    }
    return out;
}

// Steps through to the end before returning, so the caller holds plain values and no open cursor.
// expire_stale_reservations depends on this, since it updates the same table it has just read.
template <class F, class... A>
auto query_all(Connection& conn, std::string_view sql, F&& map, const A&... args)
    -> decltype(collect_rows(std::declval<Statement&>(), map)) {
    VELMORA_TRY(Statement st, conn.prepare_cached(sql));
    VELMORA_CHECK(st.bind_many(args...));
    return collect_rows(st, map);
}

// ---- Retries ------------------------------------------------------------------------------------

// A reservation write that lost a balance row's version check to another writer, or met a
// locked database inside its body, runs again as a new transaction (rerun_write_transaction;
// the contention its write retry gave up on is never run again).
bool is_balance_retryable(const CommerceError& error) {
    // A version conflict on another entity is not rerun. The entity test ties this to
    // balance_conflict, the place where a lost balance update is reported.
    if (error.is(CommerceError::Kind::VersionConflict)) return error.entity() == kBalanceEntity;
    if (error.is(CommerceError::Kind::DatabaseError)) {
        // The lock is recognised by SQLite's own message text, since the error has been mapped by
        // now. Both phrases are needed: "database table is locked" does not contain "database is
        // locked".
        const std::string& text = error.text();
        return text.find("database is locked") != std::string::npos ||
               text.find("database table is locked") != std::string::npos;
    }
    return false;
}

// ---- Items -----------------------------------------------------------------------------------

// The four statements of one item's creation on an open transaction: the duplicate check, the
// item, its balance row and the opening receipt. No SKU rule here (the atomic batch has none).
SqlResult<InventoryItem> insert_item_rows(Connection& conn, const core::CreateInventoryItem& input, Timestamp now) {
    static constexpr std::string_view kCountSku = R"(SELECT COUNT(*) FROM inventory_items WHERE sku = ?)";
    static constexpr std::string_view kInsertItem = R"(
        INSERT INTO inventory_items (sku, name, description, unit_of_measure, is_active, created_at, updated_at)
        VALUES (?, ?, ?, ?, 1, ?, ?))";
    static constexpr std::string_view kInsertBalance = R"(
        INSERT INTO inventory_balances
            (item_id, location_id, quantity_on_hand, quantity_allocated, quantity_available,
             reorder_point, safety_stock, updated_at)
        VALUES (?, ?, ?, '0', ?, ?, ?, ?))";
    static constexpr std::string_view kInsertReceipt = R"(
        INSERT INTO inventory_transactions (item_id, location_id, transaction_type, quantity, reason, created_at)
        VALUES (?, ?, 'receipt', ?, 'Initial stock', ?))";

    // The defaults are settled once, before any statement, so the values bound to the inserts and
    // the unit in the returned item are the same. Without an initial quantity the item starts at
    // decimal zero.
    const std::string unit = input.unit_of_measure.value_or("EA");
    const std::int32_t location = input.location_id.value_or(core::kDefaultLocationId);
    const Decimal quantity = input.initial_quantity.value_or(Decimal{});

    // COUNT(*) yields a row even when nothing matches, so NoRows does not come up here and a count
    // of 0 means the SKU is free. Within an atomic batch the check also sees the items inserted
    // earlier on this connection, so a SKU repeated in the batch is caught as a duplicate.
    VELMORA_TRY(std::int64_t existing,
                query_first(conn, kCountSku, [](const Statement& row) { return row.get_int64(0); }, input.sku));
    if (existing > 0) return unexpected_error(CommerceError::duplicate_sku(input.sku));

    VELMORA_CHECK(run_bound(conn, kInsertItem, input.sku, input.name, input.description, unit, now, now));
    // Must be read before the balance insert: last_insert_rowid follows the latest insert on the
    // connection, and the next statement would replace the item's id with the balance row's.
    const std::int64_t item_id = conn.last_insert_rowid();
    // The quantity is bound twice, as on hand and as available, with allocated fixed at '0'. An
    // opening stock of 25 gives 25 on hand, 0 allocated, 25 available. The row is written for a
    // zero quantity too, so that a later reserve at this location finds a balance to check.
    VELMORA_CHECK(run_bound(conn, kInsertBalance, item_id, location, quantity, quantity, input.reorder_point,
                            input.safety_stock, now));
    // A zero opening stock moves nothing, so it leaves a balance row but no entry in the
    // transaction history.
    if (quantity.is_positive()) {
        VELMORA_CHECK(run_bound(conn, kInsertReceipt, item_id, location, quantity, now));
    }
    // Assembled from the values just bound, without reading the row back. A column added to the
    // table with a default of its own would have to be filled in here as well.
    return InventoryItem{
        .id = item_id,
        .sku = input.sku,
        .name = input.name,
        .description = input.description,
        .unit_of_measure = unit,
        .is_active = true,
        .created_at = now,
        .updated_at = now,
    };
}

// SELECT * is workable for this and the balance query because their mappers look columns up by
// name; a new or moved column does not shift the others.
constexpr std::string_view kItemBySku = R"(SELECT * FROM inventory_items WHERE sku = ?)";
constexpr std::string_view kBalanceByItemLocation =
    R"(SELECT * FROM inventory_balances WHERE item_id = ? AND location_id = ?)";

// ---- Stock levels ---------------------------------------------------------------------------

constexpr std::string_view kLocationLines = R"(
    SELECT b.*, l.name as location_name
    FROM inventory_balances b
    LEFT JOIN inventory_locations l ON b.location_id = l.id
    WHERE b.item_id = ?)";

// Adds the three quantities of the lines, each total in line order from zero; sums keep the
// largest scale.
SqlResult<StockLevel> stock_level_of(const InventoryItem& item, std::vector<LocationStock> lines) {
    // The locations stay empty until the totals are done, because the loop below still reads the
    // lines.
    StockLevel level{.sku = item.sku, .name = item.name, .locations = {}};
    // Pairs a total with the line field it sums and the column name to report on overflow, so one
    // loop serves all three quantities. A further total needs just another entry in kTotals.
    struct Total {
        Decimal StockLevel::*total;
        Decimal LocationStock::*line;
        std::string_view column;
    };
    static constexpr Total kTotals[] = {
        {&StockLevel::total_on_hand, &LocationStock::quantity_on_hand, "quantity_on_hand"},
        {&StockLevel::total_allocated, &LocationStock::quantity_allocated, "quantity_allocated"},
        {&StockLevel::total_available, &LocationStock::quantity_available, "quantity_available"},
    };
    // For lines with 10 and 2.5 on hand the sum goes 0, 10, 12.5. An item without balance rows
    // keeps three zero totals. The first overflow abandons the whole level and names the column
    // that caused it.
    for (const Total& t : kTotals) {
        Decimal sum;
        for (const LocationStock& line : lines) {
            auto next = sum.checked_add(line.*(t.line));
            if (!next) return unexpected_error(decimal_overflow(kBalanceTable, t.column));
            sum = *next;
        }
        level.*(t.total) = sum;
    }
    // Moved last: the vector is empty of use to the sums once handed over, so this line cannot go
    // above the loop.
    level.locations = std::move(lines);
    return level;
}

// The query left-joins the locations, so a balance whose location has no row of its own still
// counts towards the totals and merely lacks a name.
SqlResult<StockLevel> read_stock_level(Connection& conn, const InventoryItem& item) {
    VELMORA_TRY(auto lines, query_all(conn, kLocationLines, map_location_stock_row, item.id));
    return stock_level_of(item, std::move(lines));
}

// ---- Adjustments ----------------------------------------------------------------------------

// The checks that come before any database work.
core::Result<void> check_adjustment(const core::AdjustInventory& input) {
    // A negative quantity passes, since it is how stock is taken out; just zero is refused, as it
    // would write an audit row for no movement. batch_adjust_atomic repeats these checks for its
    // lines inside the transaction, because it calls apply_adjustment directly and not through
    // adjust.
    if (auto ok = core::validate_sku(input.sku); !ok) return ok;
    if (input.quantity.is_zero()) return std::unexpected(CommerceError::validation("Adjustment quantity cannot be zero"));
    return {};
}

// One adjustment on an open transaction at `now`: the item, its balance (a zero row made
// first when missing), the new quantities, the stock checks, the version-checked update and
// the audit row.
SqlResult<InventoryTransaction> apply_adjustment(Connection& conn, const core::AdjustInventory& input, Timestamp now) {
    static constexpr std::string_view kInsertZeroBalance = R"(
        INSERT INTO inventory_balances
            (item_id, location_id, quantity_on_hand, quantity_allocated, quantity_available, updated_at)
        VALUES (?, ?, '0', '0', '0', ?))";
    static constexpr std::string_view kUpdateOnHand = R"(
        UPDATE inventory_balances
        SET quantity_on_hand = ?, quantity_available = ?, version = version + 1, updated_at = ?
        WHERE item_id = ? AND location_id = ? AND version = ?)";
    static constexpr std::string_view kInsertTransaction = R"(
        INSERT INTO inventory_transactions
            (item_id, location_id, transaction_type, quantity, reference_type, reference_id, reason, created_at)
        VALUES (?, ?, ?, ?, ?, ?, ?, ?))";

    auto item = query_first(conn, kItemBySku, map_inventory_item_row, input.sku);
    // Only the absence of the row becomes item-not-found, which carries the SKU the caller sent.
    // Other failures pass through unchanged, so a lock or a mapping error is not mistaken for a
    // missing item.
    if (!item) {
        if (is_no_rows(item.error())) return unexpected_error(CommerceError::inventory_item_not_found(input.sku));
        return std::unexpected(std::move(item.error()));
    }
    const std::int64_t item_id = item->id;
    const std::int32_t location = input.location_id.value_or(core::kDefaultLocationId);

    auto balance = query_first(conn, kBalanceByItemLocation, map_inventory_balance_row, item_id, location);
    // The first adjustment at a location creates its balance. The row is read again rather than
    // built in memory, because the insert leaves the version to the table and the update below
    // must match the stored one.
    if (!balance && is_no_rows(balance.error())) {
        VELMORA_CHECK(run_bound(conn, kInsertZeroBalance, item_id, location, now));
        balance = query_first(conn, kBalanceByItemLocation, map_inventory_balance_row, item_id, location);
    }
    if (!balance) return std::unexpected(std::move(balance.error()));

    // Available is derived from the new on-hand figure, not from the stored available one. With 10
    // on hand and 4 allocated, an adjustment of -3 gives 7 on hand and 3 available. Both results
    // are computed before anything is updated, so an overflow leaves the quantities as they were.
    auto on_hand = balance->quantity_on_hand.checked_add(input.quantity);
    if (!on_hand) return unexpected_error(decimal_overflow(kBalanceTable, "quantity_on_hand"));
    auto available = on_hand->checked_sub(balance->quantity_allocated);
    if (!available) return unexpected_error(decimal_overflow(kBalanceTable, "quantity_available"));

    // The error states the size of the request without its sign: an adjustment of -7 is reported
    // as "7" requested.
    const std::string requested = input.quantity.abs().to_string();
    // Two limits apply, and each refusal quotes the stored figure it ran into. With 10 on hand and
    // 4 allocated, -12 would leave -2 on hand and reports 10 as the stock.
    if (on_hand->is_negative()) {
        return unexpected_error(
            CommerceError::insufficient_stock(input.sku, requested, balance->quantity_on_hand.to_string()));
    }
    // Stock held by reservations cannot be adjusted away: with 10 on hand and 4 allocated, -7
    // leaves 3 on hand but -1 available, so it is refused and the stored available quantity is
    // reported. Reaching exactly zero is allowed.
    if (available->is_negative()) {
        return unexpected_error(
            CommerceError::insufficient_stock(input.sku, requested, balance->quantity_available.to_string()));
    }

    // The SQL adds one to the version, while the mapper reads it back as a 32-bit integer.
    // Checking before the update keeps the stored value within what the next read accepts.
    VELMORA_CHECK(check_counter_can_rise<std::int32_t>(balance->version, "version"));
    VELMORA_CHECK(run_bound(conn, kUpdateOnHand, *on_hand, *available, now, item_id, location, balance->version));
    // No changed row means the version is no longer the one read above, so the quantities computed
    // from it are out of date. Writing them regardless would overwrite the other change.
    if (conn.changes() == 0) return unexpected_error(balance_conflict(item_id, location, balance->version));

    // The sign alone picks the type, and zero has been ruled out by check_adjustment: +5 is stored
    // as a receipt, -5 as an adjustment. The quantity keeps its sign in the audit row.
    const TransactionType type = input.quantity.is_positive() ? TransactionType::Receipt : TransactionType::Adjustment;
    VELMORA_CHECK(run_bound(conn, kInsertTransaction, item_id, location, core::transaction_type_text(type),
                            input.quantity, input.reference_type, input.reference_id, input.reason, now));
    // The audit row is the last insert made here, so last_insert_rowid gives its id, even when a
    // zero balance row was inserted earlier. The insert does not write created_by, hence the empty
    // value in the result.
    return InventoryTransaction{
        .id = conn.last_insert_rowid(),
        .item_id = item_id,
        .location_id = location,
        .transaction_type = type,
        .quantity = input.quantity,
        .reference_type = input.reference_type,
        .reference_id = input.reference_id,
        .reason = input.reason,
        .created_by = std::nullopt,
        .created_at = now,
    };
}

// ---- Reservations ---------------------------------------------------------------------------

// What a give-back reads of the balance row.
struct BalanceQuantities {
    // On hand is left out on purpose of the read: giving a reservation back shifts stock between
    // the other two quantities and does not change what is physically there.
    std::int32_t version = 0;
    Decimal allocated;
    Decimal available;
};

// Reads by position, so it belongs to the SELECT in give_back, which lists version, allocated and
// available in this order.
SqlResult<BalanceQuantities> map_balance_quantities(const Statement& row) {
    BalanceQuantities q;
    VELMORA_TRY(q.version, read_int32_column(row, 0));
    VELMORA_TRY(q.allocated, read_decimal_column(row, 1, kBalanceTable, "quantity_allocated"));
    VELMORA_TRY(q.available, read_decimal_column(row, 2, kBalanceTable, "quantity_available"));
    return q;
}

// An active reservation found stale by the sweep, as stored.
struct StaleReservation {
    // Both fields stay text here and are parsed by expire_stale_reservations one reservation at a
    // time, with the table and column named if the text is malformed.
    std::string id;
    std::string quantity;
};

SqlResult<StaleReservation> map_stale_row(const Statement& row) {
    StaleReservation s;
    VELMORA_TRY(s.id, row.get_text(0));
    VELMORA_TRY(s.quantity, row.get_text(1));
    return s;
}

// Moves `quantity` from allocated back to available on the balance row, in exact decimals,
// under the check of the version read just before.
SqlResult<void> give_back(Connection& conn, std::int64_t item_id, std::int32_t location_id, const Decimal& quantity,
                          Timestamp now) {
    static constexpr std::string_view kSelect = R"(
        SELECT version, quantity_allocated, quantity_available
        FROM inventory_balances WHERE item_id = ? AND location_id = ?)";
    static constexpr std::string_view kUpdate = R"(
        UPDATE inventory_balances
        SET quantity_allocated = ?, quantity_available = ?, version = version + 1, updated_at = ?
        WHERE item_id = ? AND location_id = ? AND version = ?)";
    // With 8 allocated and 2 available, giving back 3 leaves 5 and 5. The row is read afresh on
    // each call, so several reservations of one balance can be given back in a row within a
    // transaction, each call matching the version the one before it left.
    VELMORA_TRY(BalanceQuantities row, query_first(conn, kSelect, map_balance_quantities, item_id, location_id));
    auto allocated = row.allocated.checked_sub(quantity);
    if (!allocated) return unexpected_error(decimal_overflow(kBalanceTable, "quantity_allocated"));
    auto available = row.available.checked_add(quantity);
    if (!available) return unexpected_error(decimal_overflow(kBalanceTable, "quantity_available"));
    VELMORA_CHECK(check_counter_can_rise<std::int32_t>(row.version, "version"));
    VELMORA_CHECK(run_bound(conn, kUpdate, *allocated, *available, now, item_id, location_id, row.version));
    // The balance conflict is the error is_balance_retryable looks for, so a release, confirm or
    // reserve that loses here can be run again from its start.
    if (conn.changes() == 0) return unexpected_error(balance_conflict(item_id, location_id, row.version));
    return {};
}

// An id without a row changes nothing and still succeeds, as the change count is not looked at.
// The callers here have read the reservation in the same transaction beforehand.
SqlResult<void> set_reservation_status(Connection& conn, std::string_view sql, const Uuid& id) {
    return run_bound(conn, sql, id);
}

// None of the three updates tests the current status or touches the balance. The caller has to
// check the status first and pair expired or released with give_back, otherwise the stock stays
// allocated to a reservation that is over.
constexpr std::string_view kSetExpired = R"(UPDATE inventory_reservations SET status = 'expired' WHERE id = ?)";
constexpr std::string_view kSetReleased = R"(UPDATE inventory_reservations SET status = 'released' WHERE id = ?)";
constexpr std::string_view kSetConfirmed = R"(UPDATE inventory_reservations SET status = 'confirmed' WHERE id = ?)";

}  // namespace

// ---- Row mapping ---------------------------------------------------------------------------

SqlResult<InventoryItem> map_inventory_item_row(const Statement& row) {
    // The mappers for items, balances, location lines and transactions find columns by name, which
    // is what allows SELECT * in their queries. The first column that fails to read ends the
    // mapping with its error, so a half-filled item is not returned.
    InventoryItem item;
    VELMORA_TRY(item.id, int64_named(row, "id"));
    VELMORA_TRY(item.sku, text_named(row, "sku"));
    VELMORA_TRY(item.name, text_named(row, "name"));
    VELMORA_TRY(item.description, optional_text_named(row, "description"));
    VELMORA_TRY(item.unit_of_measure, text_named(row, "unit_of_measure"));
    VELMORA_TRY(std::int32_t active, int32_named(row, "is_active"));
    // The flag is stored as an integer, and a value other than zero counts as active.
    item.is_active = active != 0;
    VELMORA_TRY(item.created_at, datetime_named(row, kItemTable, "created_at"));
    VELMORA_TRY(item.updated_at, datetime_named(row, kItemTable, "updated_at"));
    return item;
}

// The version read here is what the later updates compare against in their WHERE clause, so a
// balance must be passed on unchanged from the read to the write. Reorder point, safety stock and
// the last count may be null and stay empty then, which is different from zero.
SqlResult<InventoryBalance> map_inventory_balance_row(const Statement& row) {
    InventoryBalance b;
    VELMORA_TRY(b.id, int64_named(row, "id"));
    VELMORA_TRY(b.item_id, int64_named(row, "item_id"));
    VELMORA_TRY(b.location_id, int32_named(row, "location_id"));
    VELMORA_TRY(b.quantity_on_hand, decimal_named(row, kBalanceTable, "quantity_on_hand"));
    VELMORA_TRY(b.quantity_allocated, decimal_named(row, kBalanceTable, "quantity_allocated"));
    VELMORA_TRY(b.quantity_available, decimal_named(row, kBalanceTable, "quantity_available"));
    VELMORA_TRY(b.reorder_point, optional_decimal_named(row, kBalanceTable, "reorder_point"));
    VELMORA_TRY(b.safety_stock, optional_decimal_named(row, kBalanceTable, "safety_stock"));
    VELMORA_TRY(b.version, int32_named(row, "version"));
    VELMORA_TRY(b.last_counted_at, optional_datetime_named(row, kBalanceTable, "last_counted_at"));
    VELMORA_TRY(b.updated_at, datetime_named(row, kBalanceTable, "updated_at"));
    return b;
}

// Needs the joined location query: location_name is an alias that exists there and is not a
// balance column. It is optional because the left join gives null for an unknown location.
SqlResult<LocationStock> map_location_stock_row(const Statement& row) {
    LocationStock s;
    VELMORA_TRY(s.location_id, int32_named(row, "location_id"));
    VELMORA_TRY(s.location_name, optional_text_named(row, "location_name"));
    VELMORA_TRY(s.quantity_on_hand, decimal_named(row, kBalanceTable, "quantity_on_hand"));
    VELMORA_TRY(s.quantity_allocated, decimal_named(row, kBalanceTable, "quantity_allocated"));
    VELMORA_TRY(s.quantity_available, decimal_named(row, kBalanceTable, "quantity_available"));
    return s;
}

SqlResult<InventoryTransaction> map_inventory_transaction_row(const Statement& row) {
    InventoryTransaction t;
    VELMORA_TRY(t.id, int64_named(row, "id"));
    VELMORA_TRY(t.item_id, int64_named(row, "item_id"));
    VELMORA_TRY(t.location_id, int32_named(row, "location_id"));
    VELMORA_TRY(std::string type, text_named(row, "transaction_type"));
    // The stored text goes along with the parse result, so that an unknown type fails the read
    // with the offending value at hand instead of turning into a default type.
    VELMORA_TRY(t.transaction_type, require_variant(core::parse_transaction_type(type), core::kTransactionTypeName,
                                                    kTransactionTable, "transaction_type", type));
    VELMORA_TRY(t.quantity, decimal_named(row, kTransactionTable, "quantity"));
    VELMORA_TRY(t.reference_type, optional_text_named(row, "reference_type"));
    VELMORA_TRY(t.reference_id, optional_text_named(row, "reference_id"));
    VELMORA_TRY(t.reason, optional_text_named(row, "reason"));
    VELMORA_TRY(t.created_by, optional_text_named(row, "created_by"));
    VELMORA_TRY(t.created_at, datetime_named(row, kTransactionTable, "created_at"));
    return t;
}

// Unlike the mappers above this one reads by position, which ties it to the order of
// kReservationColumns. Swapping two text columns there, such as reference_type and reference_id,
// would go unnoticed by the type checks.
SqlResult<InventoryReservation> map_reservation_row(const Statement& row) {
    InventoryReservation r;
    VELMORA_TRY(r.id, read_uuid_column(row, 0, kReservationTable, "id"));
    VELMORA_TRY(r.item_id, row.get_int64(1));
    VELMORA_TRY(r.location_id, read_int32_column(row, 2));
    VELMORA_TRY(r.quantity, read_decimal_column(row, 3, kReservationTable, "quantity"));
    VELMORA_TRY(std::string status, row.get_text(4));
    VELMORA_TRY(r.status, require_variant(core::parse_reservation_status(status), core::kReservationStatusName,
                                          kReservationTable, "status", status));
    VELMORA_TRY(r.reference_type, row.get_text(5));
    VELMORA_TRY(r.reference_id, row.get_text(6));
    VELMORA_TRY(r.expires_at, read_optional_datetime_column(row, 7, kReservationTable, "expires_at"));
    VELMORA_TRY(r.created_at, read_datetime_column(row, 8, kReservationTable, "created_at"));
    return r;
}

// ---- Reservation engine --------------------------------------------------------------------

SqlResult<ReservationState> read_reservation_state(Connection& conn, const Uuid& id) {
    static constexpr std::string_view kSelect = R"(
        SELECT item_id, location_id, quantity, status, expires_at FROM inventory_reservations WHERE id = ?)";
    // Reads just the fields the state changes need, by position in the order of the SELECT above.
    auto state = query_first(
        conn, kSelect,
        [](const Statement& row) -> SqlResult<ReservationState> {
            ReservationState s;
            VELMORA_TRY(s.item_id, row.get_int64(0));
            VELMORA_TRY(s.location_id, read_int32_column(row, 1));
            VELMORA_TRY(s.quantity, read_decimal_column(row, 2, kReservationTable, "quantity"));
            VELMORA_TRY(std::string status, row.get_text(3));
            auto parsed = core::parse_reservation_status(status);
            // An unknown status has to stop the operation: without knowing whether the reservation
            // still holds stock, neither giving it back nor keeping it would be sound. The error
            // quotes the stored text.
            if (!parsed) {
                return unexpected_error(CommerceError::database("Invalid inventory_reservation.status '" + status +
                                                                "': " + std::string(kUnknownVariantText)));
            }
            s.status = *parsed;
            VELMORA_TRY(s.expires_at, read_optional_datetime_column(row, 4, kReservationTable, "expires_at"));
            return s;
        },
        id);
    // The missing row gets the reservation's own error with its id here, so release and confirm
    // need no not-found handling. Other failures are returned as they came.
    if (!state && is_no_rows(state.error())) return unexpected_error(CommerceError::reservation_not_found(id));
    return state;
}

SqlResult<void> expire_stale_reservations(Connection& conn, std::int64_t item_id, std::int32_t location_id,
                                          Timestamp now) {
    // The query carries both conditions of the partial index (the status list as the index
    // writes it), which is what lets the planner use that index.
    static constexpr std::string_view kStale = R"(
        SELECT id, quantity FROM inventory_reservations
        WHERE item_id = ? AND location_id = ? AND expires_at < ?
          AND status IN ('pending', 'confirmed', 'allocated') AND expires_at IS NOT NULL)";
    // The comparison is strict: a reservation expiring exactly at `now` still holds its stock, the
    // same rule release and confirm apply. One without an expiry is left alone however old it is.
    VELMORA_TRY(std::vector<StaleReservation> stale,
                query_all(conn, kStale, map_stale_row, item_id, location_id, now));
    // The full list is in memory before the first update. Each pass gives back one quantity and
    // raises the balance version by one: two stale reservations of 2 and 3 add 5 to available and
    // take the version from 4 to 6. A failure part-way returns at once and leaves the rest to the
    // transaction's outcome.
    for (const StaleReservation& s : stale) {
        auto id = parse_uuid_text(s.id, kReservationTable, "id");
        if (!id) return unexpected_error(std::move(id.error()));
        auto quantity = parse_decimal_value(s.quantity, kReservationTable, "quantity");
        if (!quantity) return unexpected_error(std::move(quantity.error()));
        VELMORA_CHECK(expire_reservation(conn, *id, item_id, location_id, *quantity, now));
    }
    return {};
}

// Expects a positive quantity, which it does not check itself, and a balance read on this same
// transaction after stale reservations were swept. The SKU from the input serves the error text;
// the rows are written with the item and location of the balance.
SqlResult<InventoryReservation> reserve_on_balance(Connection& conn, const core::ReserveStockInput& input,
                                                   const InventoryBalance& balance, Timestamp now) {
    static constexpr std::string_view kInsert = R"(
        INSERT INTO inventory_reservations
            (id, item_id, location_id, quantity, status, reference_type, reference_id, expires_at, created_at)
        VALUES (?, ?, ?, ?, 'pending', ?, ?, ?, ?))";
    static constexpr std::string_view kAllocate = R"(
        UPDATE inventory_balances
        SET quantity_allocated = ?, quantity_available = ?, version = version + 1, updated_at = ?
        WHERE item_id = ? AND location_id = ? AND version = ?)";

    // Taking the last unit is allowed: with 5 available a request for 5 passes and one for 6 is
    // refused.
    if (balance.quantity_available < input.quantity) {
        return unexpected_error(CommerceError::insufficient_stock(input.sku, input.quantity.to_string(),
                                                                  balance.quantity_available.to_string()));
    }
    std::optional<Timestamp> expires_at;
    // Without a lifetime the expiry stays null, and neither the sweep nor release or confirm will
    // expire the reservation. An expiry outside the range is refused before anything is written.
    if (input.expires_in_seconds) {
        expires_at = now.plus_seconds(*input.expires_in_seconds);
        if (!core::in_four_digit_years(*expires_at)) {
            return unexpected_error(CommerceError::validation("Reservation expiry is out of range (years 1 to 9999)"));
        }
    }
    // Available is recomputed from on hand: with 10 on hand and 4 allocated, reserving 3 gives 7
    // allocated and 3 available. On hand does not change, as the goods have not left yet.
    auto allocated = balance.quantity_allocated.checked_add(input.quantity);
    if (!allocated) return unexpected_error(decimal_overflow(kBalanceTable, "quantity_allocated"));
    auto available = balance.quantity_on_hand.checked_sub(*allocated);
    if (!available) return unexpected_error(decimal_overflow(kBalanceTable, "quantity_available"));

    const std::int64_t item_id = balance.item_id;
    const std::int32_t location = balance.location_id;
    VELMORA_CHECK(check_counter_can_rise<std::int32_t>(balance.version, "version"));
    const Uuid id = Uuid::new_v4();
    // The reservation is inserted before the balance is known to be unchanged. That works because
    // both statements share the transaction: the conflict returned below must undo this row too,
    // or a pending reservation would exist without stock allocated to it.
    VELMORA_CHECK(run_bound(conn, kInsert, id, item_id, location, input.quantity, input.reference_type,
                            input.reference_id, expires_at, now));
    VELMORA_CHECK(run_bound(conn, kAllocate, *allocated, *available, now, item_id, location, balance.version));
    if (conn.changes() == 0) return unexpected_error(balance_conflict(item_id, location, balance.version));

    return InventoryReservation{
        .id = id,
        .item_id = item_id,
        .location_id = location,
        .quantity = input.quantity,
        .status = ReservationStatus::Pending,
        .reference_type = input.reference_type,
        .reference_id = input.reference_id,
        .expires_at = expires_at,
        .created_at = now,
    };
}

SqlResult<InventoryReservation> reserve_stock_in_tx(Connection& conn, const core::ReserveStockInput& input) {
    // Zero and negative quantities are stopped here because the stock check in reserve_on_balance
    // would let them pass; a negative one would raise the available stock.
    if (!input.quantity.is_positive()) {
        return unexpected_error(CommerceError::validation("Quantity must be greater than zero"));
    }
    // One instant serves the sweep, the expiry and the stamps. It is taken inside the transaction
    // body, so a rerun works with a fresh time.
    const Timestamp now = Timestamp::now();

    auto item = query_first(conn, kItemBySku, map_inventory_item_row, input.sku);
    if (!item) {
        if (is_no_rows(item.error())) return unexpected_error(CommerceError::inventory_item_not_found(input.sku));
        return std::unexpected(std::move(item.error()));
    }
    const std::int32_t location = input.location_id.value_or(core::kDefaultLocationId);
    // Has to come before the balance is read. The sweep returns expired stock and raises the
    // version, so a balance read earlier would show too little available and then fail its own
    // version check. With 0 available and a stale reservation of 5, a request for 5 succeeds after
    // this step.
    VELMORA_CHECK(expire_stale_reservations(conn, item->id, location, now));
    // No balance row is created here, unlike in an adjustment: a location without one has nothing
    // to reserve, and the resulting NoRows is reworded by InventoryRepository::reserve.
    VELMORA_TRY(InventoryBalance balance,
                query_first(conn, kBalanceByItemLocation, map_inventory_balance_row, item->id, location));
    return reserve_on_balance(conn, input, balance, now);
}

// The caller must know the reservation is still active. Nothing here checks the status, and a
// second call would take the same quantity off allocated again.
SqlResult<void> expire_reservation(Connection& conn, const Uuid& reservation_id, std::int64_t item_id,
                                   std::int32_t location_id, const Decimal& quantity, Timestamp now) {
    VELMORA_CHECK(give_back(conn, item_id, location_id, quantity, now));
    return set_reservation_status(conn, kSetExpired, reservation_id);
}

SqlResult<void> release_reservation_in_tx(Connection& conn, const Uuid& reservation_id) {
    const Timestamp now = Timestamp::now();
    VELMORA_TRY(ReservationState state, read_reservation_state(conn, reservation_id));
    const ReservationStatus status = state.status;
    // A reservation that no longer holds stock is left alone and counts as success, so releasing
    // twice gives the stock back once.
    if (!core::is_active(status)) return {};
    // One that is past its expiry ends as expired rather than released, even though the caller
    // asked for a release. The stock returns in both cases; the difference is just the recorded
    // status.
    if (state.expires_at && *state.expires_at < now) {
        return expire_reservation(conn, reservation_id, state.item_id, state.location_id, state.quantity, now);
    }
    VELMORA_CHECK(set_reservation_status(conn, kSetReleased, reservation_id));
    return give_back(conn, state.item_id, state.location_id, state.quantity, now);
}

// Returns true when the reservation is expired, and false otherwise, also for a cancelled or
// released one that is left untouched. Expiry is a value and not an error because an error would
// make the transaction discard the expiry it has just written.
SqlResult<bool> confirm_reservation_in_tx(Connection& conn, const Uuid& reservation_id, Timestamp now) {
    VELMORA_TRY(ReservationState state, read_reservation_state(conn, reservation_id));
    const ReservationStatus status = state.status;
    if (status == ReservationStatus::Cancelled || status == ReservationStatus::Released) return false;
    // Already expired means its stock went back at that time, so this path reports it without
    // calling expire_reservation again.
    if (status == ReservationStatus::Expired) return true;
    if (state.expires_at && *state.expires_at < now) {
        VELMORA_CHECK(expire_reservation(conn, reservation_id, state.item_id, state.location_id, state.quantity, now));
        return true;
    }
    // The balance is not touched: the quantity was moved to allocated when the reservation was
    // made and stays there after confirming.
    VELMORA_CHECK(set_reservation_status(conn, kSetConfirmed, reservation_id));
    return false;
}

// ---- Repository ----------------------------------------------------------------------------

core::Result<InventoryItem> InventoryRepository::create_item(const core::CreateInventoryItem& input) const {
    // Both checks run before a connection is asked for. The atomic batch does not come through
    // here; it calls insert_item_rows itself after the quantity check.
    if (auto ok = core::validate_sku(input.sku); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = core::validate_initial_quantity(input); !ok) return std::unexpected(std::move(ok.error()));
    return write_transaction(pool_, [&](Connection& conn) { return insert_item_rows(conn, input, Timestamp::now()); });
}

core::Result<std::optional<InventoryItem>> InventoryRepository::get_item(std::int64_t item_id) const {
    static constexpr std::string_view kSelect = R"(SELECT * FROM inventory_items WHERE id = ?)";
    VELMORA_TRY(PooledConnection conn, get_connection(pool_));
    // A missing row becomes an empty optional and not an error; the other single lookups follow
    // the same pattern.
    return to_optional_result(query_first(conn.get(), kSelect, map_inventory_item_row, item_id));
}

core::Result<std::optional<InventoryItem>> InventoryRepository::get_item_by_sku(const std::string& sku) const {
    VELMORA_TRY(PooledConnection conn, get_connection(pool_));
    return to_optional_result(query_first(conn.get(), kItemBySku, map_inventory_item_row, sku));
}

core::Result<std::optional<StockLevel>> InventoryRepository::get_stock(const std::string& sku) const {
    // The item and its balance lines are read on one connection within the same retried body, so a
    // retry starts again from the item. An unknown SKU gives an empty optional, while a known item
    // without balances gives a level with zero totals.
    return retried_read(pool_, [&](Connection& conn) -> SqlResult<std::optional<StockLevel>> {
        auto item = query_first(conn, kItemBySku, map_inventory_item_row, sku);
        if (!item) {
            if (is_no_rows(item.error())) return std::optional<StockLevel>();
            return std::unexpected(std::move(item.error()));
        }
        VELMORA_TRY(StockLevel level, read_stock_level(conn, *item));
        return std::optional<StockLevel>(std::move(level));
    });
}

core::Result<std::optional<InventoryBalance>> InventoryRepository::get_balance(std::int64_t item_id,
                                                                               std::int32_t location_id) const {
    VELMORA_TRY(PooledConnection conn, get_connection(pool_));
    return to_optional_result(
        query_first(conn.get(), kBalanceByItemLocation, map_inventory_balance_row, item_id, location_id));
}

core::Result<InventoryTransaction> InventoryRepository::adjust(const core::AdjustInventory& input) const {
    VELMORA_CHECK(check_adjustment(input));
    // Goes through write_transaction without the is_balance_retryable test that the reservation
    // calls hand over. The clock is read inside the body, so the stamp belongs to the run that
    // does the work.
    auto result = write_transaction(pool_, [&](Connection& conn) { return apply_adjustment(conn, input, Timestamp::now()); });
    if (!result && is_not_found_kind(result.error())) {
        return std::unexpected(CommerceError::inventory_item_not_found(input.sku));
    }
    return result;
}

core::Result<InventoryReservation> InventoryRepository::reserve(const core::ReserveStockInput& input) const {
    // A rerun repeats the whole body: item lookup, sweep, balance read and a new reservation id.
    // Nothing read in the failed run is carried over, which is what makes the second version check
    // meaningful.
    auto result = rerun_write_transaction(
        pool_, [&](Connection& conn) { return reserve_stock_in_tx(conn, input); }, is_balance_retryable);
    // A missing item and a missing balance row at the location read alike to the caller.
    if (!result && is_not_found_kind(result.error())) {
        return std::unexpected(CommerceError::inventory_item_not_found(input.sku));
    }
    return result;
}

core::Result<std::optional<InventoryReservation>> InventoryRepository::get_reservation(const Uuid& id) const {
    VELMORA_TRY(PooledConnection conn, get_connection(pool_));
    return to_optional_result(query_first(conn.get(), kSelectReservationById, map_reservation_row, id));
}

core::Result<void> InventoryRepository::release_reservation(const Uuid& id) const {
    return rerun_write_transaction(
        pool_, [&](Connection& conn) { return release_reservation_in_tx(conn, id); }, is_balance_retryable);
}

core::Result<void> InventoryRepository::confirm_reservation(const Uuid& id) const {
    // The time is read inside the lambda, so a rerun judges the expiry by the clock at that
    // moment. A reservation can therefore pass its expiry between two runs and come back as
    // expired.
    auto confirm = [&](Connection& conn) { return confirm_reservation_in_tx(conn, id, Timestamp::now()); };
    VELMORA_TRY(bool expired, rerun_write_transaction(pool_, confirm, is_balance_retryable));
    // The expiry written on the way stays committed; only then is the caller told.
    if (expired) return std::unexpected(CommerceError::reservation_expired(id));
    return {};
}

core::Result<std::vector<InventoryReservation>> InventoryRepository::get_reservations_by_reference(
    const std::string& reference_type, const std::string& reference_id) const {
    // Oldest reservation first, whatever its status. A reference without reservations gives an
    // empty list.
    return plain_read(pool_, [&](Connection& c) {
        return query_all(c, kSelectReservationsByReference, map_reservation_row, reference_type, reference_id);
    });
}

core::Result<std::vector<InventoryItem>> InventoryRepository::list_items(const core::InventoryFilter& filter) const {
    // The condition that is true for all rows lets each filter append its own " AND ..." without
    // knowing whether it is the first.
    std::string sql = "SELECT * FROM inventory_items WHERE 1=1";
    // Values are added in the same order as their question marks appear in the text; a new filter
    // has to extend both together.
    SqlParams params;
    if (filter.sku) {
        // The text keeps its LIKE meaning: "%" and "_" inside it are wildcards.
        VELMORA_TRY(std::string pattern, like_pattern("sku", *filter.sku, LikeText::Wildcards));
        sql += " AND sku LIKE ?";
        params.emplace_back(std::move(pattern));
    }
    // Without this filter both active and inactive items are listed; false asks for the inactive
    // ones alone and is not the same as leaving it out.
    if (filter.is_active) {
        sql += " AND is_active = ?";
        params.emplace_back(std::int64_t{*filter.is_active ? 1 : 0});
    }
    sql += " ORDER BY sku";
    // Must stay after ORDER BY, both for the SQL grammar and so that pages are cut from the sorted
    // list.
    append_pagination(sql, filter.limit, filter.offset);

    return plain_read(pool_, [&](Connection& c) { return c.query_map(sql, params, map_inventory_item_row); });
}

core::Result<std::vector<StockLevel>> InventoryRepository::get_low_stock() const {
    static constexpr std::string_view kCandidates = R"(
        SELECT i.sku, b.quantity_available, b.reorder_point
        FROM inventory_items i
        JOIN inventory_balances b ON i.id = b.item_id
        WHERE b.reorder_point IS NOT NULL AND i.is_active = 1)";
    struct Candidate {
        // The quantities are fetched as text and compared later as decimals, since text order
        // would put "10" before "9".
        std::string sku, available, reorder_point;
    };
    std::vector<Candidate> candidates;
    {
        VELMORA_TRY(PooledConnection conn, get_connection(pool_));
        auto rows = query_all(conn.get(), kCandidates, [](const Statement& row) -> SqlResult<Candidate> {
            VELMORA_TRY(std::string sku, row.get_text(0));
            VELMORA_TRY(std::string available, row.get_text(1));
            VELMORA_TRY(std::string reorder_point, row.get_text(2));
            return Candidate{std::move(sku), std::move(available), std::move(reorder_point)};
        });
        if (!rows) return std::unexpected(map_sqlite_error(std::move(rows.error())));
        candidates = std::move(*rows);
    }  // the connection goes back before the stock levels are read

    // Judged per balance row, never on the totals: one low location is enough.
    std::vector<std::string> low;
    // The comparison is strict: 5 available at a reorder point of 5 is not low, 4 is. The search
    // in `low` keeps a SKU that is short at several locations from being listed twice, and the
    // result stays in the order of first discovery. A quantity that cannot be parsed fails the
    // whole call.
    for (const Candidate& c : candidates) {
        VELMORA_TRY(Decimal available, parse_decimal_value(c.available, kBalanceTable, "quantity_available"));
        VELMORA_TRY(Decimal reorder_point, parse_decimal_value(c.reorder_point, kBalanceTable, "reorder_point"));
        if (available < reorder_point && std::find(low.begin(), low.end(), c.sku) == low.end()) {
            low.push_back(c.sku);
        }
    }
    std::vector<StockLevel> levels;
    for (const std::string& sku : low) {
        // Takes its own connection for each SKU and reads current figures, so a level may differ
        // from the candidate that led to it. An item gone in the meantime is skipped. The level
        // covers all locations of the item, not just the low one.
        VELMORA_TRY(std::optional<StockLevel> level, get_stock(sku));
        if (level) levels.push_back(std::move(*level));
    }
    return levels;
}

core::Result<InventoryTransaction> InventoryRepository::record_transaction(const InventoryTransaction& transaction) const {
    static constexpr std::string_view kInsert = R"(
        INSERT INTO inventory_transactions
            (item_id, location_id, transaction_type, quantity, reference_type, reference_id, reason, created_by,
             created_at)
        VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?))";
    // Writes the history row alone and leaves the balance as it is; use adjust to change stock.
    // The id in the argument is ignored and replaced by the stored one, while created_at is taken
    // from the caller and not from the clock.
    return write_transaction(pool_, [&](Connection& conn) -> SqlResult<InventoryTransaction> {
        VELMORA_CHECK(run_bound(conn, kInsert, transaction.item_id, transaction.location_id,
                                core::transaction_type_text(transaction.transaction_type), transaction.quantity,
                                transaction.reference_type, transaction.reference_id, transaction.reason,
                                transaction.created_by, transaction.created_at));
        InventoryTransaction stored = transaction;
        stored.id = conn.last_insert_rowid();
        return stored;
    });
}

// Newest entries come first, so the limit keeps the latest ones. A limit of 0 gives an empty list.
// Being an unsigned integer, it adds nothing but digits to the SQL text.
core::Result<std::vector<InventoryTransaction>> InventoryRepository::get_transactions(std::int64_t item_id,
                                                                                       std::uint32_t limit) const {
    // The limit goes into the text as given: no default and no cap here.
    const std::string sql =
        "SELECT * FROM inventory_transactions WHERE item_id = ? ORDER BY created_at DESC LIMIT " + std::to_string(limit);
    return plain_read(pool_, [&](Connection& c) { return query_all(c, sql, map_inventory_transaction_row, item_id); });
}

core::Result<core::BatchResult<InventoryItem>> InventoryRepository::batch_create_items(
    std::vector<core::CreateInventoryItem> items) const {
    VELMORA_CHECK(check_batch_size(items.size()));
    core::BatchResult<InventoryItem> result;
    // Each item gets a transaction of its own through create_item, so a failure is recorded under
    // its index and the items before and after it are still stored. For three items with a bad
    // second one the result holds two successes and one error at index 1.
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto created = create_item(items[i]);
        if (created) {
            result.record_success(std::move(*created));
        } else {
            result.record_failure(core::make_batch_item_error(i, std::nullopt, created.error()));
        }
    }
    return result;
}

core::Result<std::vector<InventoryItem>> InventoryRepository::batch_create_items_atomic(
    std::vector<core::CreateInventoryItem> items) const {
    VELMORA_CHECK(check_batch_size(items.size()));
    if (items.empty()) return std::vector<InventoryItem>{};
    // One transaction covers the batch: the first error leaves the lambda and no item is kept. The
    // empty batch returned above, so no write transaction is opened for nothing.
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<std::vector<InventoryItem>> {
        std::vector<InventoryItem> out;
        out.reserve(items.size());
        for (const core::CreateInventoryItem& item : items) {
            // insert_item_rows does not check the quantity, so it is done here for each item.
            if (auto ok = core::validate_initial_quantity(item); !ok) return unexpected_error(std::move(ok.error()));
            VELMORA_TRY(InventoryItem stored, insert_item_rows(c, item, Timestamp::now()));
            out.push_back(std::move(stored));
        }
        return out;
    });
}

core::Result<core::BatchResult<InventoryTransaction>> InventoryRepository::batch_adjust(
    std::vector<core::AdjustInventory> items) const {
    VELMORA_CHECK(check_batch_size(items.size()));
    core::BatchResult<InventoryTransaction> result;
    // Lines are applied in order, each in its own transaction, so a SKU that occurs twice is
    // adjusted twice and the second line sees the result of the first. A failure is recorded with
    // its index and SKU and does not stop the rest.
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto applied = adjust(items[i]);
        if (applied) {
            result.record_success(std::move(*applied));
        } else {
            result.record_failure(core::make_batch_item_error(i, items[i].sku, applied.error()));
        }
    }
    return result;
}

core::Result<std::vector<InventoryTransaction>> InventoryRepository::batch_adjust_atomic(
    std::vector<core::AdjustInventory> items) const {
    VELMORA_CHECK(check_batch_size(items.size()));
    if (items.empty()) return std::vector<InventoryTransaction>{};
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<std::vector<InventoryTransaction>> {
        // All lines share one time stamp, which marks their audit rows as one operation; the item
        // batch above reads the clock per item instead.
        const Timestamp now = Timestamp::now();
        std::vector<InventoryTransaction> out;
        out.reserve(items.size());
        for (const core::AdjustInventory& item : items) {
            if (auto ok = check_adjustment(item); !ok) return unexpected_error(std::move(ok.error()));
            // Each line reads the balance again and so sees the lines before it. With 5 on hand
            // and none allocated, two lines of -3 for one SKU fail: the first leaves 2, the second
            // would leave -1, and its error ends the batch with neither applied.
            VELMORA_TRY(InventoryTransaction t, apply_adjustment(c, item, now));
            out.push_back(std::move(t));
        }
        return out;
    });
}

core::Result<std::vector<InventoryItem>> InventoryRepository::get_items_by_ids(const std::vector<std::int64_t>& ids) const {
    VELMORA_CHECK(check_batch_size(ids.size()));
    if (ids.empty()) return std::vector<InventoryItem>{};
    // One question mark per id, bound in the same order. Repeated ids match their row once, and
    // unknown ids are simply absent, so the result may be shorter than the request. Without an
    // ORDER BY it must not be matched to the ids by position.
    const std::string sql = "SELECT * FROM inventory_items WHERE id IN (" + sql_placeholders(ids.size()) + ")";
    SqlParams params(ids.begin(), ids.end());
    return plain_read(pool_, [&](Connection& c) { return c.query_map(sql, params, map_inventory_item_row); });
}

core::Result<std::vector<StockLevel>> InventoryRepository::get_stock_levels(const std::vector<std::string>& skus) const {
    VELMORA_CHECK(check_batch_size(skus.size()));
    if (skus.empty()) return std::vector<StockLevel>{};
    const std::string sql = "SELECT * FROM inventory_items WHERE sku IN (" + sql_placeholders(skus.size()) + ")";
    VELMORA_TRY(PooledConnection conn, get_connection(pool_));
    // The lambda gathers the SQLite failures of several steps so that they are mapped to
    // CommerceError in one place below. The item query and the balance reads share one connection.
    // As with ids, unknown SKUs are left out and the order is not that of the request.
    auto levels = [&]() -> SqlResult<std::vector<StockLevel>> {
        const SqlParams params = strings_to_sql_params(skus);
        VELMORA_TRY(std::vector<InventoryItem> found, conn->query_map(sql, params, map_inventory_item_row));
        std::vector<StockLevel> out;
        out.reserve(found.size());
        for (const InventoryItem& item : found) {
            VELMORA_TRY(StockLevel level, read_stock_level(conn.get(), item));
            out.push_back(std::move(level));
        }
        return out;
    }();
    if (!levels) return std::unexpected(map_sqlite_error(std::move(levels.error())));
    return std::move(*levels);
}

}  // namespace velmora::db
