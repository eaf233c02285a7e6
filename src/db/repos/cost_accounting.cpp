// The SQLite store of cost accounting, with the SQL of each operation beside it.
#include "db/repos/cost_accounting.hpp"

#include <string>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CostMethod;
using core::ItemCost;
using core::Result;
using core::Timestamp;
using core::Uuid;
using primitives::Decimal;

namespace {

// Looks up, writes and lists the cost rows of SKUs, and values the stock on hand with them. Rows
// are decoded through ItemCostColumns and read_item_cost, and the three writing methods end by
// reading the row back with find_item_cost, so the caller gets what is stored. update_average_cost
// first goes through set_item_cost when the SKU has no row, then computes inside a write
// transaction. The valuation methods join items, balances and costs instead. The constant below is
// the name used in messages, while the SQL says `item_costs`.
constexpr std::string_view kItemCostTable = "item_cost";

// Column positions of one result set, found by name. The queries use "SELECT *", so the order of
// the table's columns must not matter here. Positions don't vary between the rows of a statement,
// so one set of them can serve a whole list.
struct ItemCostColumns {
    int id, sku, cost_method, standard_cost, average_cost, last_cost, material_cost, labor_cost, overhead_cost,
        currency, effective_date, created_at, updated_at;

    explicit ItemCostColumns(const ColumnLookup& c)
        : id(c.find("id")), sku(c.find("sku")), cost_method(c.find("cost_method")),
          standard_cost(c.find("standard_cost")), average_cost(c.find("average_cost")), last_cost(c.find("last_cost")),
          material_cost(c.find("material_cost")), labor_cost(c.find("labor_cost")),
          overhead_cost(c.find("overhead_cost")), currency(c.find("currency")),
          effective_date(c.find("effective_date")), created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// Turns the stored text into the enumeration; a text the core parser doesn't know becomes a
// failure that names the column and carries the text, not a default method.
SqlResult<CostMethod> parse_cost_method_column(std::string_view text) {
    return require_variant(core::parse_cost_method(text), core::kCostMethodTypeName, kItemCostTable, "cost_method",
                           text);
}

// Decodes field by field and leaves at the first failure, so a half-filled record is not returned.
// A new column needs a member in ItemCostColumns, its lookup there and a line here.
SqlResult<ItemCost> read_item_cost(const Statement& row, const ItemCostColumns& c) {
    ItemCost v;
    VELMORA_TRY(v.id, uuid_at(row, c.id, kItemCostTable, "id"));
    VELMORA_TRY(v.sku, text_at(row, c.sku, "sku"));
    VELMORA_TRY(v.cost_method, parse_text_at(row, c.cost_method, "cost_method", parse_cost_method_column));
    VELMORA_TRY(v.standard_cost, decimal_at(row, c.standard_cost, kItemCostTable, "standard_cost"));
    VELMORA_TRY(v.average_cost, decimal_at(row, c.average_cost, kItemCostTable, "average_cost"));
    VELMORA_TRY(v.last_cost, decimal_at(row, c.last_cost, kItemCostTable, "last_cost"));
    VELMORA_TRY(v.material_cost, decimal_at(row, c.material_cost, kItemCostTable, "material_cost"));
    VELMORA_TRY(v.labor_cost, decimal_at(row, c.labor_cost, kItemCostTable, "labor_cost"));
    VELMORA_TRY(v.overhead_cost, decimal_at(row, c.overhead_cost, kItemCostTable, "overhead_cost"));
    VELMORA_TRY(v.currency, currency_at(row, c.currency));
    VELMORA_TRY(v.effective_date, datetime_at(row, c.effective_date, kItemCostTable, "effective_date"));
    VELMORA_TRY(v.created_at, datetime_at(row, c.created_at, kItemCostTable, "created_at"));
    VELMORA_TRY(v.updated_at, datetime_at(row, c.updated_at, kItemCostTable, "updated_at"));
    return v;
}

// The on-hand quantity of a SKU over every location's balance; 0 without an item or balances.
constexpr std::string_view kOnHandSql = R"(SELECT b.quantity_on_hand FROM inventory_balances b
    JOIN inventory_items i ON b.item_id = i.id WHERE i.sku = ?)";

// One row per inventory item: its summed on-hand quantity (decimal_sum gives "0" for an item
// without balances) and its costs (NULL without an item cost).
constexpr std::string_view kValuationSql = R"(SELECT decimal_sum(ib.quantity_on_hand) AS qty,
        ic.standard_cost, ic.average_cost, ic.last_cost
    FROM inventory_items ii
    LEFT JOIN inventory_balances ib ON ib.item_id = ii.id
    LEFT JOIN item_costs ic ON ii.sku = ic.sku
    GROUP BY ii.id, ic.standard_cost, ic.average_cost, ic.last_cost)";

// A stored cost that is NULL or empty counts as 0.
SqlResult<Decimal> cost_or_zero(const Statement& row, int index, std::string_view table, std::string_view column) {
    // The optional reader keeps "no cost" apart from an unreadable text: the first becomes 0, the
    // second still fails. The valuation queries need this because their LEFT JOIN yields NULL for
    // an item without a cost row.
    VELMORA_TRY(std::optional<Decimal> v, read_optional_decimal_column(row, index, table, column));
    return v.value_or(Decimal());
}

}  // namespace

// Finds the positions anew for the one row it is given; for a list, read_all with ItemCostColumns
// is the better path.
SqlResult<ItemCost> item_cost_from_row(const Statement& row) {
    return read_item_cost(row, ItemCostColumns(ColumnLookup(row)));
}

// Takes the caller's connection, so that the lookup can run inside a transaction already under
// way, as update_average_cost needs.
SqlResult<std::optional<ItemCost>> find_item_cost(Connection& c, std::string_view sku) {
    return read_first<ItemCostColumns>(c, R"(SELECT * FROM item_costs WHERE sku = ?)", read_item_cost,
                                       std::string(sku));
}

// ---- Item costs -------------------------------------------------------------------------------

Result<std::optional<ItemCost>> CostAccountingRepository::get_item_cost(std::string_view sku) const {
    return autocommit(pool_, [&](Connection& c) { return find_item_cost(c, sku); });
}

// Looks the SKU up, then inserts or updates, then reads back, all on one connection but not inside
// a write_transaction. Another writer can therefore act between the lookup and the INSERT, which
// is the case the Conflict in the header stands for.
Result<ItemCost> CostAccountingRepository::set_item_cost(const core::SetItemCost& input) const {
    const Timestamp now = Timestamp::now();
    // Stays empty when no method is given. The INSERT then falls back to "average", while the
    // UPDATE binds NULL and COALESCE keeps the stored method.
    std::optional<std::string> method;
    if (input.cost_method) method = std::string(core::cost_method_text(*input.cost_method));
    return autocommit(pool_, [&](Connection& c) -> SqlResult<ItemCost> {
        VELMORA_TRY(std::optional<ItemCost> existing, find_item_cost(c, input.sku));
        if (!existing) {
            // Seeds three columns at once: a standard cost of 12 stores 12 as standard, average
            // and last cost. Material, labor and overhead are stored as given and are not added up
            // into it.
            const Decimal standard = input.standard_cost.value_or(Decimal());
            VELMORA_CHECK(run_with(
                c, R"(INSERT INTO item_costs (id, sku, cost_method, standard_cost, average_cost, last_cost,
                        material_cost, labor_cost, overhead_cost, currency, effective_date, created_at, updated_at)
                     VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
                Uuid::new_v4(), input.sku, method.value_or("average"), standard, standard, standard,
                input.material_cost.value_or(Decimal()), input.labor_cost.value_or(Decimal()),
                input.overhead_cost.value_or(Decimal()),
                input.currency.value_or(primitives::CurrencyCode::literal("USD")), now, now, now));
        } else {
            // A field left out binds NULL and keeps its column.
            VELMORA_CHECK(run_with(c, R"(UPDATE item_costs SET
                    cost_method = COALESCE(?, cost_method),
                    standard_cost = COALESCE(?, standard_cost),
                    material_cost = COALESCE(?, material_cost),
                    labor_cost = COALESCE(?, labor_cost),
                    overhead_cost = COALESCE(?, overhead_cost),
                    currency = COALESCE(?, currency),
                    effective_date = ?, updated_at = ?
                WHERE sku = ?)",
                                   method, input.standard_cost, input.material_cost, input.labor_cost,
                                   input.overhead_cost, input.currency, now, now, input.sku));
        }
        return require_row(find_item_cost(c, input.sku));
    });
}

// Builds the text and the parameter list side by side; a condition and its value must be added in
// the same step, because the placeholders are bound by position. "WHERE 1=1" lets each condition
// start with AND.
Result<std::vector<ItemCost>> CostAccountingRepository::list_item_costs(const core::ItemCostFilter& filter) const {
    std::string sql = "SELECT * FROM item_costs WHERE 1=1";
    SqlParams params;
    if (filter.sku) {
        // A substring match, unlike the exact lookup of find_item_cost: a filter of "W-1" also
        // finds "W-10". LIKE in SQLite ignores ASCII case by default and reads % and _ in the
        // filter as wildcards.
        sql += " AND sku LIKE ?";
        params.emplace_back("%" + *filter.sku + "%");
    }
    if (filter.cost_method) {
        sql += " AND cost_method = ?";
        params.emplace_back(std::string(core::cost_method_text(*filter.cost_method)));
    }
    // The order must be in the text before the paging is appended, since SQL wants LIMIT after
    // ORDER BY, and without an order the pages would not be stable.
    sql += " ORDER BY sku";
    append_pagination(sql, filter.limit, filter.offset);
    return autocommit(pool_, [&](Connection& c) -> SqlResult<std::vector<ItemCost>> {
        VELMORA_TRY(Statement st, c.prepare_bound(sql, params));
        return read_all<ItemCostColumns>(st, read_item_cost);
    });
}

// Makes sure a row exists, then reads quantity and average, computes and writes in one
// transaction, so that no other writer changes them in between. With 10 on hand at 12 and 10 more
// at 8, the new average is (12 * 10 + 8 * 10) / 20 = 10. The standard cost of an existing row is
// left alone.
Result<ItemCost> CostAccountingRepository::update_average_cost(std::string_view sku, const Decimal& quantity,
                                                               const Decimal& unit_cost) const {
    const Timestamp now = Timestamp::now();
    VELMORA_TRY(std::optional<ItemCost> existing, get_item_cost(sku));
    if (!existing) {
        // The new row gets the unit cost as its average too, so the weighting below leaves it
        // there: at 8 on both sides, the mean stays 8 for whatever quantity is on hand.
        VELMORA_CHECK(set_item_cost({.sku = std::string(sku), .standard_cost = unit_cost}));
    }
    const std::string key(sku);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<ItemCost> {
        const SqlParams by_sku{SqlValue(key)};
        VELMORA_TRY(Decimal on_hand,
                    to_sql_result(sum_decimal_column(c, kOnHandSql, by_sku, "inventory_balance", "quantity_on_hand")));
        VELMORA_TRY(std::optional<ItemCost> row, find_item_cost(c, key));
        // The row was seen or created before this transaction began, so another writer may have
        // removed it since.
        if (!row) return unexpected_error(core::CommerceError::not_found());
        const Decimal& average = row->average_cost;
        // Quantity may be negative. The sum is checked here, and a result out of range is reported
        // as a failure of average_cost, as are the steps below.
        VELMORA_TRY(Decimal new_qty, checked_decimal(on_hand.checked_add(quantity), kItemCostTable, "average_cost"));
        Decimal new_average = unit_cost;
        // Guards the division: with 5 on hand and a quantity of -5 the divisor would be 0, so the
        // unit cost is kept as the average. With nothing on hand before, the formula gives the
        // unit cost by itself: (average * 0 + 8 * 10) / 10 = 8.
        if (new_qty.is_positive()) {
            VELMORA_TRY(Decimal held, checked_decimal(average.checked_mul(on_hand), kItemCostTable, "average_cost"));
            VELMORA_TRY(Decimal received,
                        checked_decimal(unit_cost.checked_mul(quantity), kItemCostTable, "average_cost"));
            VELMORA_TRY(Decimal value, checked_decimal(held.checked_add(received), kItemCostTable, "average_cost"));
            VELMORA_TRY(new_average, checked_decimal(value.checked_div(new_qty), kItemCostTable, "average_cost"));
        }
        VELMORA_CHECK(run_with(c, R"(UPDATE item_costs SET average_cost = ?, last_cost = ?, updated_at = ? WHERE sku = ?)",
                               new_average, unit_cost, now, key));
        return require_row(find_item_cost(c, key));
    });
}

// An UPDATE that matches no row is not an error in SQL; it is the required read-back that reports
// an unknown SKU.
Result<ItemCost> CostAccountingRepository::update_last_cost(std::string_view sku, const Decimal& unit_cost) const {
    const Timestamp now = Timestamp::now();
    return autocommit(pool_, [&](Connection& c) -> SqlResult<ItemCost> {
        VELMORA_CHECK(run_with(c, R"(UPDATE item_costs SET last_cost = ?, updated_at = ? WHERE sku = ?)", unit_cost,
                               now, std::string(sku)));
        return require_row(find_item_cost(c, sku));
    });
}

// ---- Valuation --------------------------------------------------------------------------------

Result<core::InventoryValuation> CostAccountingRepository::get_inventory_valuation(CostMethod method) const {
    // Adds up quantity and value in Decimal, row by row. Items of 10 at 2 and 30 at 4 give a
    // quantity of 40, a value of 20 + 120 = 140 and an average unit cost of 3.5, so that average
    // is weighted by quantity.
    return autocommit(pool_, [&](Connection& c) -> SqlResult<core::InventoryValuation> {
        core::InventoryValuation v{.valued_at = Timestamp::now(), .cost_method = method};
        VELMORA_TRY(Statement st, c.prepare_cached(kValuationSql));
        while (true) {
            VELMORA_TRY(const bool has_row, st.step());
            if (!has_row) break;
            // The indexes follow the select list of kValuationSql: quantity, standard, average,
            // last. Changing that list means changing these four reads.
            VELMORA_TRY(Decimal qty, read_decimal_column(st, 0, "inventory_balances", "quantity_on_hand"));
            VELMORA_TRY(Decimal standard, cost_or_zero(st, 1, "item_costs", "standard_cost"));
            VELMORA_TRY(Decimal average, cost_or_zero(st, 2, "item_costs", "average_cost"));
            VELMORA_TRY(Decimal last, cost_or_zero(st, 3, "item_costs", "last_cost"));
            const Decimal& unit = core::valuation_unit_cost(method, standard, average, last);
            VELMORA_TRY(v.total_quantity,
                        checked_decimal(v.total_quantity.checked_add(qty), "inventory_valuation", "total_quantity"));
            VELMORA_TRY(Decimal value, checked_decimal(qty.checked_mul(unit), "inventory_valuation", "total_value"));
            VELMORA_TRY(v.total_value,
                        checked_decimal(v.total_value.checked_add(value), "inventory_valuation", "total_value"));
        }
        // Without a positive quantity there is nothing to divide by, and the average unit cost
        // keeps its initial value.
        if (v.total_quantity.is_positive()) {
            VELMORA_TRY(v.average_unit_cost, checked_decimal(v.total_value.checked_div(v.total_quantity),
                                                             "inventory_valuation", "average_unit_cost"));
        }
        return v;
    });
}

Result<std::optional<core::SkuCostSummary>> CostAccountingRepository::get_sku_cost_summary(std::string_view sku) const {
    // The grouping folds the balances of several locations into one row, so a single step is
    // enough. The value is at average cost, whatever costing method the SKU has.
    return autocommit(pool_, [&](Connection& c) -> SqlResult<std::optional<core::SkuCostSummary>> {
        VELMORA_TRY(Statement st, prepare_with(c, R"(SELECT ii.sku, decimal_sum(ib.quantity_on_hand),
                    ic.standard_cost, ic.average_cost
                FROM inventory_items ii
                LEFT JOIN inventory_balances ib ON ib.item_id = ii.id
                LEFT JOIN item_costs ic ON ii.sku = ic.sku
                WHERE ii.sku = ?
                GROUP BY ii.id, ic.standard_cost, ic.average_cost)",
                                               std::string(sku)));
        VELMORA_TRY(const bool has_row, st.step());
        if (!has_row) return std::optional<core::SkuCostSummary>();
        core::SkuCostSummary s;
        VELMORA_TRY(s.sku, st.get_text(0));
        VELMORA_TRY(s.quantity_on_hand, read_decimal_column(st, 1, "inventory_balances", "quantity_on_hand"));
        VELMORA_TRY(s.standard_cost, cost_or_zero(st, 2, "sku_cost_summary", "standard_cost"));
        VELMORA_TRY(s.average_cost, cost_or_zero(st, 3, "sku_cost_summary", "average_cost"));
        VELMORA_TRY(s.total_value, checked_decimal(s.quantity_on_hand.checked_mul(s.average_cost), "sku_cost_summary",
                                                   "total_value"));
        const SqlParams by_sku{SqlValue(std::string(sku))};
        // A query of its own, because joining the variances above would repeat the balance rows
        // and inflate the quantity. The year is the current one in UTC, which is what 'now' means
        // to SQLite.
        VELMORA_TRY(s.current_year_variance,
                    to_sql_result(sum_decimal_column(c, R"(SELECT total_variance FROM cost_variances
                        WHERE sku = ? AND strftime('%Y', variance_date) = strftime('%Y', 'now'))",
                                                     by_sku, "cost_variances", "total_variance")));
        return std::optional<core::SkuCostSummary>(std::move(s));
    });
}

// Runs the whole valuation and keeps one figure, so it costs as much and fails on the same
// unreadable rows.
Result<Decimal> CostAccountingRepository::get_total_inventory_value() const {
    VELMORA_TRY(core::InventoryValuation v, get_inventory_valuation(CostMethod::Average));
    return v.total_value;
}

}  // namespace velmora::db
