// The SQLite store of cost accounting, with the SQL of each operation beside it.
#include "db/repos/finance/cost_accounting.hpp"

#include <string>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/drawn_value.hpp"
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

// The label for this record in read failures and overflow errors, passed beside the column name.
// It is singular, while the SQL in this file names the table item_costs, so it cannot be put into
// a query.
constexpr std::string_view kItemCostTable = "item_cost";

// Column positions of an item_costs row, looked up by name rather than counted, so that SELECT *
// queries do not depend on the table's column order. The struct is the type argument of read_first
// and read_all, paired with read_item_cost; the other *Columns structs below work the same way.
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

// Keeps the original text beside the parse result, so that require_variant has the type, table,
// column and offending value at hand when the text matches no cost method.
SqlResult<CostMethod> parse_cost_method_column(std::string_view text) {
    return require_variant(core::parse_cost_method(text), core::kCostMethodTypeName, kItemCostTable, "cost_method",
                           text);
}

// Fills the record column by column, and the first column that cannot be read ends it with that
// column's error. No half-filled record gets out. A new field needs a member in ItemCostColumns,
// its lookup in the constructor and a line here.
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
    // Only an absent value turns into 0. Text that is present but is not a decimal still fails
    // here and stops the caller, so a damaged cost is not mistaken for a free item.
    VELMORA_TRY(std::optional<Decimal> v, read_optional_decimal_column(row, index, table, column));
    return v.value_or(Decimal());
}

// ---- Cost layers ----

constexpr std::string_view kCostLayerTable = "cost_layer";

// Positions for a cost_layers row. quantity is what the layer was created with, while
// remaining_quantity is the part not yet consumed; the two start equal in create_layer, and
// consume_layers lowers the second alone.
struct CostLayerColumns {
    int id, sku, layer_date, quantity, remaining_quantity, unit_cost, total_cost, source_type, source_id, lot_id,
        location_id, created_at;

    explicit CostLayerColumns(const ColumnLookup& c)
        : id(c.find("id")), sku(c.find("sku")), layer_date(c.find("layer_date")), quantity(c.find("quantity")),
          remaining_quantity(c.find("remaining_quantity")), unit_cost(c.find("unit_cost")),
          total_cost(c.find("total_cost")), source_type(c.find("source_type")), source_id(c.find("source_id")),
          lot_id(c.find("lot_id")), location_id(c.find("location_id")), created_at(c.find("created_at")) {}
};

// Reads back the text that create_layer writes through cost_layer_source_text, so the two core
// functions must agree on the spelling of each source.
SqlResult<core::CostLayerSource> parse_layer_source_column(std::string_view text) {
    return require_variant(core::parse_cost_layer_source(text), core::kCostLayerSourceTypeName, kCostLayerTable,
                           "source_type", text);
}

// The source, lot and location may be NULL and come back as empty optionals. The location is a
// 32-bit integer, unlike the UUIDs of the source and the lot.
SqlResult<core::CostLayer> read_cost_layer(const Statement& row, const CostLayerColumns& c) {
    core::CostLayer v;
    VELMORA_TRY(v.id, uuid_at(row, c.id, kCostLayerTable, "id"));
    VELMORA_TRY(v.sku, text_at(row, c.sku, "sku"));
    VELMORA_TRY(v.layer_date, datetime_at(row, c.layer_date, kCostLayerTable, "layer_date"));
    VELMORA_TRY(v.quantity, decimal_at(row, c.quantity, kCostLayerTable, "quantity"));
    VELMORA_TRY(v.remaining_quantity, decimal_at(row, c.remaining_quantity, kCostLayerTable, "remaining_quantity"));
    VELMORA_TRY(v.unit_cost, decimal_at(row, c.unit_cost, kCostLayerTable, "unit_cost"));
    VELMORA_TRY(v.total_cost, decimal_at(row, c.total_cost, kCostLayerTable, "total_cost"));
    VELMORA_TRY(v.source_type, parse_text_at(row, c.source_type, "source_type", parse_layer_source_column));
    VELMORA_TRY(v.source_id, optional_uuid_at(row, c.source_id, kCostLayerTable, "source_id"));
    VELMORA_TRY(v.lot_id, optional_uuid_at(row, c.lot_id, kCostLayerTable, "lot_id"));
    VELMORA_TRY(v.location_id, optional_int32_at(row, c.location_id, "location_id"));
    VELMORA_TRY(v.created_at, datetime_at(row, c.created_at, kCostLayerTable, "created_at"));
    return v;
}

// The direction in which consume_layers walks layer_date: OldestFirst serves the FIFO consumption,
// NewestFirst the LIFO one.
enum class LayerOrder { OldestFirst, NewestFirst };

// ---- Cost transactions ----

constexpr std::string_view kCostTransactionTable = "cost_transaction";

// Positions for a cost_transactions row, the journal that record_transaction and consume_layers
// both write through insert_cost_transaction.
struct CostTransactionColumns {
    int id, sku, transaction_type, quantity, unit_cost, total_cost, layer_id, reference_type, reference_id, notes,
        created_at;

    explicit CostTransactionColumns(const ColumnLookup& c)
        : id(c.find("id")), sku(c.find("sku")), transaction_type(c.find("transaction_type")),
          quantity(c.find("quantity")), unit_cost(c.find("unit_cost")), total_cost(c.find("total_cost")),
          layer_id(c.find("layer_id")), reference_type(c.find("reference_type")),
          reference_id(c.find("reference_id")), notes(c.find("notes")), created_at(c.find("created_at")) {}
};

// Inverse of the cost_transaction_type_text call in insert_cost_transaction; a type added to the
// enum must be known to both directions, or rows written with it cannot be listed.
SqlResult<core::CostTransactionType> parse_transaction_type_column(std::string_view text) {
    return require_variant(core::parse_cost_transaction_type(text), core::kCostTransactionTypeName,
                           kCostTransactionTable, "transaction_type", text);
}

// layer_id, the two reference columns and the notes are optional, since a transaction can be
// recorded without pointing at a layer or a source document. The quantity and both costs are
// required.
SqlResult<core::CostTransaction> read_cost_transaction(const Statement& row, const CostTransactionColumns& c) {
    core::CostTransaction v;
    VELMORA_TRY(v.id, uuid_at(row, c.id, kCostTransactionTable, "id"));
    VELMORA_TRY(v.sku, text_at(row, c.sku, "sku"));
    VELMORA_TRY(v.transaction_type,
                parse_text_at(row, c.transaction_type, "transaction_type", parse_transaction_type_column));
    VELMORA_TRY(v.quantity, decimal_at(row, c.quantity, kCostTransactionTable, "quantity"));
    VELMORA_TRY(v.unit_cost, decimal_at(row, c.unit_cost, kCostTransactionTable, "unit_cost"));
    VELMORA_TRY(v.total_cost, decimal_at(row, c.total_cost, kCostTransactionTable, "total_cost"));
    VELMORA_TRY(v.layer_id, optional_uuid_at(row, c.layer_id, kCostTransactionTable, "layer_id"));
    VELMORA_TRY(v.reference_type, optional_text_at(row, c.reference_type, "reference_type"));
    VELMORA_TRY(v.reference_id, optional_uuid_at(row, c.reference_id, kCostTransactionTable, "reference_id"));
    VELMORA_TRY(v.notes, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(v.created_at, datetime_at(row, c.created_at, kCostTransactionTable, "created_at"));
    return v;
}

// ---- Cost variances ----

constexpr std::string_view kCostVarianceTable = "cost_variance";

// Positions for a cost_variances row. The amount, percent and total are stored results of
// record_variance and are read back as they are, not worked out again from the two costs.
struct CostVarianceColumns {
    int id, sku, variance_type, variance_date, standard_cost, actual_cost, variance_amount, variance_percent,
        quantity, total_variance, reference_type, reference_id, notes, created_at;

    explicit CostVarianceColumns(const ColumnLookup& c)
        : id(c.find("id")), sku(c.find("sku")), variance_type(c.find("variance_type")),
          variance_date(c.find("variance_date")), standard_cost(c.find("standard_cost")),
          actual_cost(c.find("actual_cost")), variance_amount(c.find("variance_amount")),
          variance_percent(c.find("variance_percent")), quantity(c.find("quantity")),
          total_variance(c.find("total_variance")), reference_type(c.find("reference_type")),
          reference_id(c.find("reference_id")), notes(c.find("notes")), created_at(c.find("created_at")) {}
};

// Inverse of variance_type_text, which both the insert in record_variance and the type filter in
// list_variances use.
SqlResult<core::VarianceType> parse_variance_type_column(std::string_view text) {
    return require_variant(core::parse_variance_type(text), core::kVarianceTypeName, kCostVarianceTable,
                           "variance_type", text);
}

// The reference and the notes may be NULL; the costs and the derived figures must be readable
// decimals, and variance_percent holds a percentage (25 for a quarter), not a ratio.
SqlResult<core::CostVariance> read_cost_variance(const Statement& row, const CostVarianceColumns& c) {
    core::CostVariance v;
    VELMORA_TRY(v.id, uuid_at(row, c.id, kCostVarianceTable, "id"));
    VELMORA_TRY(v.sku, text_at(row, c.sku, "sku"));
    VELMORA_TRY(v.variance_type, parse_text_at(row, c.variance_type, "variance_type", parse_variance_type_column));
    VELMORA_TRY(v.variance_date, datetime_at(row, c.variance_date, kCostVarianceTable, "variance_date"));
    VELMORA_TRY(v.standard_cost, decimal_at(row, c.standard_cost, kCostVarianceTable, "standard_cost"));
    VELMORA_TRY(v.actual_cost, decimal_at(row, c.actual_cost, kCostVarianceTable, "actual_cost"));
    VELMORA_TRY(v.variance_amount, decimal_at(row, c.variance_amount, kCostVarianceTable, "variance_amount"));
    VELMORA_TRY(v.variance_percent, decimal_at(row, c.variance_percent, kCostVarianceTable, "variance_percent"));
    VELMORA_TRY(v.quantity, decimal_at(row, c.quantity, kCostVarianceTable, "quantity"));
    VELMORA_TRY(v.total_variance, decimal_at(row, c.total_variance, kCostVarianceTable, "total_variance"));
    VELMORA_TRY(v.reference_type, optional_text_at(row, c.reference_type, "reference_type"));
    VELMORA_TRY(v.reference_id, optional_uuid_at(row, c.reference_id, kCostVarianceTable, "reference_id"));
    VELMORA_TRY(v.notes, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(v.created_at, datetime_at(row, c.created_at, kCostVarianceTable, "created_at"));
    return v;
}

// ---- Cost adjustments ----

constexpr std::string_view kCostAdjustmentTable = "cost_adjustment";

// Positions for a cost_adjustments row. previous_cost and adjustment_amount record the situation
// when the adjustment was created; applying it later does not rewrite them.
struct CostAdjustmentColumns {
    int id, adjustment_number, sku, adjustment_type, previous_cost, new_cost, adjustment_amount, reason, approved_by,
        approved_at, status, created_by, created_at;

    explicit CostAdjustmentColumns(const ColumnLookup& c)
        : id(c.find("id")), adjustment_number(c.find("adjustment_number")), sku(c.find("sku")),
          adjustment_type(c.find("adjustment_type")), previous_cost(c.find("previous_cost")),
          new_cost(c.find("new_cost")), adjustment_amount(c.find("adjustment_amount")), reason(c.find("reason")),
          approved_by(c.find("approved_by")), approved_at(c.find("approved_at")), status(c.find("status")),
          created_by(c.find("created_by")), created_at(c.find("created_at")) {}
};

// Inverse of cost_adjustment_type_text as used by the insert in create_adjustment.
SqlResult<core::CostAdjustmentType> parse_adjustment_type_column(std::string_view text) {
    return require_variant(core::parse_cost_adjustment_type(text), core::kCostAdjustmentTypeName,
                           kCostAdjustmentTable, "adjustment_type", text);
}

// The status steers apply_adjustment, so text that is no known status fails the whole read instead
// of falling back to some default state.
SqlResult<core::CostAdjustmentStatus> parse_adjustment_status_column(std::string_view text) {
    return require_variant(core::parse_cost_adjustment_status(text), core::kCostAdjustmentStatusTypeName,
                           kCostAdjustmentTable, "status", text);
}

// approved_by and approved_at are optional because create_adjustment inserts a row without them
// and approve_adjustment fills both at once. created_by is optional on input as well.
SqlResult<core::CostAdjustment> read_cost_adjustment(const Statement& row, const CostAdjustmentColumns& c) {
    core::CostAdjustment v;
    VELMORA_TRY(v.id, uuid_at(row, c.id, kCostAdjustmentTable, "id"));
    VELMORA_TRY(v.adjustment_number, text_at(row, c.adjustment_number, "adjustment_number"));
    VELMORA_TRY(v.sku, text_at(row, c.sku, "sku"));
    VELMORA_TRY(v.adjustment_type,
                parse_text_at(row, c.adjustment_type, "adjustment_type", parse_adjustment_type_column));
    VELMORA_TRY(v.previous_cost, decimal_at(row, c.previous_cost, kCostAdjustmentTable, "previous_cost"));
    VELMORA_TRY(v.new_cost, decimal_at(row, c.new_cost, kCostAdjustmentTable, "new_cost"));
    VELMORA_TRY(v.adjustment_amount, decimal_at(row, c.adjustment_amount, kCostAdjustmentTable, "adjustment_amount"));
    VELMORA_TRY(v.reason, text_at(row, c.reason, "reason"));
    VELMORA_TRY(v.approved_by, optional_text_at(row, c.approved_by, "approved_by"));
    VELMORA_TRY(v.approved_at, optional_datetime_at(row, c.approved_at, kCostAdjustmentTable, "approved_at"));
    VELMORA_TRY(v.status, parse_text_at(row, c.status, "status", parse_adjustment_status_column));
    VELMORA_TRY(v.created_by, optional_text_at(row, c.created_by, "created_by"));
    VELMORA_TRY(v.created_at, datetime_at(row, c.created_at, kCostAdjustmentTable, "created_at"));
    return v;
}

// The one-column status change of approval's siblings, then the read-back on the same
// connection; an id without a row is NotFound.
SqlResult<core::CostAdjustment> set_adjustment_status(Connection& c, const Uuid& id,
                                                      core::CostAdjustmentStatus status) {
    // The UPDATE matches on the id alone, and one that touches no row is not an error in SQLite.
    // It is therefore the read-back through require_row that reports an unknown id. A rule about
    // which status may follow which belongs in the caller, as in apply_adjustment.
    VELMORA_CHECK(run_with(c, R"(UPDATE cost_adjustments SET status = ? WHERE id = ?)",
                           std::string(core::cost_adjustment_status_text(status)), id));
    return require_row(find_cost_adjustment(c, id));
}

// ---- Cost roll-ups ----

constexpr std::string_view kCostRollupTable = "cost_rollup";

// Positions for a cost_rollups row. Each roll-up is a row of its own, so a SKU gathers a history,
// and find_latest_cost_rollup picks its newest entry.
struct CostRollupColumns {
    int id, sku, bom_id, rollup_date, material_cost, labor_cost, overhead_cost, total_cost, previous_cost,
        cost_change, created_at;

    explicit CostRollupColumns(const ColumnLookup& c)
        : id(c.find("id")), sku(c.find("sku")), bom_id(c.find("bom_id")), rollup_date(c.find("rollup_date")),
          material_cost(c.find("material_cost")), labor_cost(c.find("labor_cost")),
          overhead_cost(c.find("overhead_cost")), total_cost(c.find("total_cost")),
          previous_cost(c.find("previous_cost")), cost_change(c.find("cost_change")), created_at(c.find("created_at")) {}
};

// Only bom_id may be NULL, which marks a roll-up taken from the item's own cost parts rather than
// from a bill. previous_cost is required, as a first roll-up stores 0 there.
SqlResult<core::CostRollup> read_cost_rollup(const Statement& row, const CostRollupColumns& c) {
    core::CostRollup v;
    VELMORA_TRY(v.id, uuid_at(row, c.id, kCostRollupTable, "id"));
    VELMORA_TRY(v.sku, text_at(row, c.sku, "sku"));
    VELMORA_TRY(v.bom_id, optional_uuid_at(row, c.bom_id, kCostRollupTable, "bom_id"));
    VELMORA_TRY(v.rollup_date, datetime_at(row, c.rollup_date, kCostRollupTable, "rollup_date"));
    VELMORA_TRY(v.material_cost, decimal_at(row, c.material_cost, kCostRollupTable, "material_cost"));
    VELMORA_TRY(v.labor_cost, decimal_at(row, c.labor_cost, kCostRollupTable, "labor_cost"));
    VELMORA_TRY(v.overhead_cost, decimal_at(row, c.overhead_cost, kCostRollupTable, "overhead_cost"));
    VELMORA_TRY(v.total_cost, decimal_at(row, c.total_cost, kCostRollupTable, "total_cost"));
    VELMORA_TRY(v.previous_cost, decimal_at(row, c.previous_cost, kCostRollupTable, "previous_cost"));
    VELMORA_TRY(v.cost_change, decimal_at(row, c.cost_change, kCostRollupTable, "cost_change"));
    VELMORA_TRY(v.created_at, datetime_at(row, c.created_at, kCostRollupTable, "created_at"));
    return v;
}

// Σ quantity × standard cost over the bill's components; a component without a SKU or without
// an item cost adds nothing.
SqlResult<Decimal> bill_material_cost(Connection& c, const Uuid& bom_id) {
    // The LEFT JOIN keeps a component whose SKU has no item_costs row, with a NULL cost that
    // cost_or_zero then counts as 0; its quantity must still be readable. The price is the
    // component's standard cost, not its average or last cost.
    VELMORA_TRY(Statement st, prepare_with(c, R"(SELECT bc.quantity, ic.standard_cost
            FROM manufacturing_bom_components bc
            LEFT JOIN item_costs ic ON bc.component_sku = ic.sku
            WHERE bc.bom_id = ?)",
                                           bom_id));
    // Starts at 0, which is also the answer for a bill without components or an id that matches
    // none. Components of 2 at 3.50 and 4 at 1.25 give 7 + 5 = 12, and a third one without a cost
    // leaves it at 12.
    Decimal material;
    while (true) {
        VELMORA_TRY(const bool has_row, st.step());
        if (!has_row) break;
        VELMORA_TRY(Decimal qty, read_decimal_column(st, 0, "bom_components", "quantity"));
        VELMORA_TRY(Decimal standard, cost_or_zero(st, 1, "item_costs", "standard_cost"));
        // Product and running sum are checked separately, since either can leave the decimal
        // range. The error names cost_rollup.material_cost, the column the result is meant for,
        // not the bill's tables.
        VELMORA_TRY(Decimal part, checked_decimal(qty.checked_mul(standard), kCostRollupTable, "material_cost"));
        VELMORA_TRY(material, checked_decimal(material.checked_add(part), kCostRollupTable, "material_cost"));
    }
    return material;
}

}  // namespace

// Resolves the column names for this one row, so the statement must stand on a row and its result
// must carry the item_costs columns under their own names.
SqlResult<ItemCost> item_cost_from_row(const Statement& row) {
    return read_item_cost(row, ItemCostColumns(ColumnLookup(row)));
}

// Works on the caller's connection, so inside a transaction it sees what that transaction has
// already written; set_item_cost_on and update_average_cost rely on this for their read-back. An
// unknown SKU is an empty optional, not an error.
SqlResult<std::optional<ItemCost>> find_item_cost(Connection& c, std::string_view sku) {
    return read_first<ItemCostColumns>(c, R"(SELECT * FROM item_costs WHERE sku = ?)", read_item_cost,
                                       std::string(sku));
}

// Insert or update by SKU, decided by a lookup on the same connection. It opens no transaction
// itself: the lookup and the write belong together, so call it inside one, as set_item_cost,
// update_average_cost and apply_adjustment do.
SqlResult<ItemCost> set_item_cost_on(Connection& c, const core::SetItemCost& input, Timestamp now) {
    std::optional<std::string> method;
    // The method stays an empty optional when the input has none. The insert then falls back to
    // "average", while the update binds NULL and keeps the stored method.
    if (input.cost_method) method = std::string(core::cost_method_text(*input.cost_method));
    VELMORA_TRY(std::optional<ItemCost> existing, find_item_cost(c, input.sku));
    if (!existing) {
        // A new row takes the standard cost for its average and last cost too, so a standard of
        // 12.50 starts all three at 12.50. Without one, all three start at 0.
        const Decimal standard = input.standard_cost.value_or(Decimal());
        // The three equal binds are standard, average and last cost, and the three `now` binds are
        // the effective, created and updated dates. Cost parts left out become 0 and the currency
        // USD; these defaults apply to the insert alone.
        VELMORA_CHECK(run_with(
            c, R"(INSERT INTO item_costs (id, sku, cost_method, standard_cost, average_cost, last_cost,
                    material_cost, labor_cost, overhead_cost, currency, effective_date, created_at, updated_at)
                 VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
            Uuid::new_v4(), input.sku, method.value_or("average"), standard, standard, standard,
            input.material_cost.value_or(Decimal()), input.labor_cost.value_or(Decimal()),
            input.overhead_cost.value_or(Decimal()), input.currency.value_or(primitives::CurrencyCode::literal("USD")),
            now, now, now));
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
    // Read back rather than assembled from the input, because after an update the result mixes new
    // values with kept ones. The average and last cost in particular are not touched by the update
    // branch.
    return require_row(find_item_cost(c, input.sku));
}

SqlResult<core::CostLayer> cost_layer_from_row(const Statement& row) {
    return read_cost_layer(row, CostLayerColumns(ColumnLookup(row)));
}

SqlResult<std::optional<core::CostLayer>> find_cost_layer(Connection& c, const Uuid& id) {
    return read_first<CostLayerColumns>(c, R"(SELECT * FROM cost_layers WHERE id = ?)", read_cost_layer, id);
}

// The total is worked out here from quantity and unit cost, so callers cannot store one that
// disagrees: 3 at 2.50 is journaled as 7.50. An overflow returns before the insert. Like
// set_item_cost_on it leaves the transaction to its caller.
SqlResult<core::CostTransaction> insert_cost_transaction(Connection& c, const core::RecordCostTransaction& input) {
    VELMORA_TRY(Decimal total,
                checked_decimal(input.quantity.checked_mul(input.unit_cost), kCostTransactionTable, "total_cost"));
    // The id and time are drawn per call, so the several issues of one consumption each have their
    // own. The record is bound field by field below and then returned as built, without a
    // read-back.
    core::CostTransaction t{.id = Uuid::new_v4(),
                            .sku = input.sku,
                            .transaction_type = input.transaction_type,
                            .quantity = input.quantity,
                            .unit_cost = input.unit_cost,
                            .total_cost = total,
                            .layer_id = input.layer_id,
                            .reference_type = input.reference_type,
                            .reference_id = input.reference_id,
                            .notes = input.notes,
                            .created_at = Timestamp::now()};
    // The values are bound by position: the order of the arguments must follow the column list,
    // and a new column needs its name, its question mark and its argument in the same place.
    VELMORA_CHECK(run_with(c, R"(INSERT INTO cost_transactions (id, sku, transaction_type, quantity, unit_cost,
                total_cost, layer_id, reference_type, reference_id, notes, created_at)
            VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
                           t.id, t.sku, std::string(core::cost_transaction_type_text(t.transaction_type)), t.quantity,
                           t.unit_cost, t.total_cost, t.layer_id, t.reference_type, t.reference_id, t.notes,
                           t.created_at));
    return t;
}

SqlResult<core::CostTransaction> cost_transaction_from_row(const Statement& row) {
    return read_cost_transaction(row, CostTransactionColumns(ColumnLookup(row)));
}

SqlResult<core::CostVariance> cost_variance_from_row(const Statement& row) {
    return read_cost_variance(row, CostVarianceColumns(ColumnLookup(row)));
}

SqlResult<core::CostAdjustment> cost_adjustment_from_row(const Statement& row) {
    return read_cost_adjustment(row, CostAdjustmentColumns(ColumnLookup(row)));
}

SqlResult<std::optional<core::CostAdjustment>> find_cost_adjustment(Connection& c, const Uuid& id) {
    return read_first<CostAdjustmentColumns>(c, R"(SELECT * FROM cost_adjustments WHERE id = ?)", read_cost_adjustment,
                                             id);
}

// Sorts by rollup_date and keeps the first row, so an empty optional means the SKU has never been
// rolled up. roll_up_cost uses it to find the cost it compares with.
SqlResult<std::optional<core::CostRollup>> find_latest_cost_rollup(Connection& c, std::string_view sku) {
    return read_first<CostRollupColumns>(
        c, R"(SELECT * FROM cost_rollups WHERE sku = ? ORDER BY rollup_date DESC LIMIT 1)", read_cost_rollup,
        std::string(sku));
}

// ---- Item costs -------------------------------------------------------------------------------

Result<std::optional<ItemCost>> CostAccountingRepository::get_item_cost(std::string_view sku) const {
    return plain_read(pool_, [&](Connection& c) { return find_item_cost(c, sku); });
}

Result<ItemCost> CostAccountingRepository::set_item_cost(const core::SetItemCost& input) const {
    // One clock reading for the whole write, so a new row's effective, created and updated dates
    // are identical.
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) { return set_item_cost_on(c, input, now); });
}

Result<std::vector<ItemCost>> CostAccountingRepository::list_item_costs(const core::ItemCostFilter& filter) const {
    // The always-true condition lets each filter add its text with a leading AND, whichever
    // filters are set. Each added question mark needs its parameter pushed in the same order.
    std::string sql = "SELECT * FROM item_costs WHERE 1=1";
    SqlParams params;
    if (filter.sku) {
        // The pattern is built before a connection is asked for, so a filter text that
        // like_pattern refuses ends the listing without touching the database.
        VELMORA_TRY(std::string pattern, like_pattern("sku", *filter.sku, LikeText::Wildcards));
        sql += " AND sku LIKE ?";
        params.emplace_back(std::move(pattern));
    }
    if (filter.cost_method) {
        sql += " AND cost_method = ?";
        params.emplace_back(std::string(core::cost_method_text(*filter.cost_method)));
    }
    sql += " ORDER BY sku";
    // Pagination has to be appended last, after ORDER BY, as SQL takes LIMIT and OFFSET only
    // there. Ordering by SKU keeps successive pages consistent.
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<ItemCost>> {
        VELMORA_TRY(Statement st, c.prepare_bound(sql, params));
        return read_all<ItemCostColumns>(st, read_item_cost);
    });
}

// Moving weighted average: (average × on hand + unit cost × quantity) / (on hand + quantity). With
// 10 on hand at 4.00 and 5 received at 7.00 it is (40 + 35) / 15 = 5.00. The lookups, the
// arithmetic and the update share one transaction, so an overflow midway leaves the row as it was.
Result<ItemCost> CostAccountingRepository::update_average_cost(std::string_view sku, const Decimal& quantity,
                                                               const Decimal& unit_cost) const {
    const Timestamp now = Timestamp::now();
    const std::string key(sku);
    // A SKU without a row gets one in the same transaction, so a failure further on leaves none.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<ItemCost> {
        VELMORA_TRY(std::optional<ItemCost> row, find_item_cost(c, key));
        if (!row) {
            // The created row already has its average equal to unit_cost, so the weighting below
            // mixes unit_cost with itself. Stock held before the SKU had a cost row is thereby
            // valued at the price of this receipt.
            VELMORA_TRY(ItemCost created, set_item_cost_on(c, {.sku = key, .standard_cost = unit_cost}, now));
            row = std::move(created);
        }
        const SqlParams by_sku{SqlValue(key)};
        // The formula treats `quantity` as not yet part of the balance, so the average must be
        // updated before the receipt is booked. With the 5 units of the example already counted,
        // on hand would read 15 and the result would be (60 + 35) / 20 = 4.75 instead of 5.00.
        VELMORA_TRY(Decimal on_hand,
                    to_sql_result(sum_decimal_column(c, kOnHandSql, by_sku, "inventory_balance", "quantity_on_hand")));
        // A reference into `row`, so `row` must not be reassigned from here on. It is engaged by
        // now, either found or just created.
        const Decimal& average = row->average_cost;
        VELMORA_TRY(Decimal new_qty, checked_decimal(on_hand.checked_add(quantity), kItemCostTable, "average_cost"));
        // The fallback for a resulting quantity of 0 or less, where there is nothing to divide by:
        // an on-hand of -5 and a receipt of 5 make 0, and the average becomes the unit cost of the
        // receipt.
        Decimal new_average = unit_cost;
        if (new_qty.is_positive()) {
            VELMORA_TRY(Decimal held, checked_decimal(average.checked_mul(on_hand), kItemCostTable, "average_cost"));
            VELMORA_TRY(Decimal received,
                        checked_decimal(unit_cost.checked_mul(quantity), kItemCostTable, "average_cost"));
            VELMORA_TRY(Decimal value, checked_decimal(held.checked_add(received), kItemCostTable, "average_cost"));
            // The division comes last, after both products are summed, so the quotient is rounded
            // once at most and not per term.
            VELMORA_TRY(new_average, checked_decimal(value.checked_div(new_qty), kItemCostTable, "average_cost"));
        }
        // last_cost takes the price of this receipt unweighted. The standard cost and the
        // effective date keep their values, as this records a purchase and not a new standard.
        VELMORA_CHECK(run_with(c, R"(UPDATE item_costs SET average_cost = ?, last_cost = ?, updated_at = ? WHERE sku = ?)",
                               new_average, unit_cost, now, key));
        return require_row(find_item_cost(c, key));
    });
}

Result<ItemCost> CostAccountingRepository::update_last_cost(std::string_view sku, const Decimal& unit_cost) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<ItemCost> {
        // Unlike update_average_cost this creates no row. For an unknown SKU the UPDATE changes
        // nothing and require_row below turns that into the error.
        VELMORA_CHECK(run_with(c, R"(UPDATE item_costs SET last_cost = ?, updated_at = ? WHERE sku = ?)", unit_cost,
                               now, std::string(sku)));
        return require_row(find_item_cost(c, sku));
    });
}

// ---- Cost layers ------------------------------------------------------------------------------

Result<core::CostLayer> CostAccountingRepository::create_layer(const core::CreateCostLayer& input) const {
    // Computed before the transaction opens, so an overflow costs no database work. A layer of 40
    // at 2.25 gets a total of 90.00, which stays the original value: consumption lowers the
    // remaining quantity only.
    auto total = input.quantity.checked_mul(input.unit_cost);
    if (!total) return std::unexpected(decimal_overflow_error(kCostLayerTable, "total_cost"));
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<core::CostLayer> {
        // input.quantity is bound twice, as the quantity and as the remaining quantity, because a
        // new layer is wholly unconsumed. `now` serves as both layer_date and created_at, and
        // layer_date is what the FIFO and LIFO walks sort by.
        VELMORA_CHECK(run_with(c, R"(INSERT INTO cost_layers (id, sku, layer_date, quantity, remaining_quantity,
                    unit_cost, total_cost, source_type, source_id, lot_id, location_id, created_at)
                VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
                               id, input.sku, now, input.quantity, input.quantity, input.unit_cost, *total,
                               std::string(core::cost_layer_source_text(input.source_type)), input.source_id,
                               input.lot_id, input.location_id, now));
        return require_row(find_cost_layer(c, id));
    });
}

Result<std::optional<core::CostLayer>> CostAccountingRepository::get_layer(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return find_cost_layer(c, id); });
}

Result<std::vector<core::CostLayer>> CostAccountingRepository::list_layers(const core::CostLayerFilter& filter) const {
    // A filter of false behaves like one left out: both return open and exhausted layers alike.
    // There is no way to ask for the exhausted ones alone.
    const bool only_remaining = filter.has_remaining.value_or(false);
    std::string sql = "SELECT * FROM cost_layers WHERE 1=1";
    SqlParams params;
    append_filter(sql, params, " AND sku = ?", filter.sku);
    append_filter(sql, params, " AND source_type = ?", filter.source_type, core::cost_layer_source_text);
    sql += " ORDER BY layer_date ASC";
    // The remaining quantity is decimal text, which SQL cannot compare: the exhausted layers
    // are dropped after the query, and only then is the limit taken.
    if (!only_remaining) append_unbounded_pagination(sql, filter.limit, std::nullopt);
    VELMORA_TRY(std::vector<core::CostLayer> layers,
                plain_read(pool_, [&](Connection& c) {
                    return read_all_bound<CostLayerColumns>(c, sql, params, read_cost_layer);
                }));
    // Here the limit was already part of the query, so the rows can go out as they are.
    if (!only_remaining) return layers;
    std::vector<core::CostLayer> open;
    for (core::CostLayer& layer : layers) {
        // Tested before a layer is added, so a limit of 0 gives an empty list. With remaining
        // quantities 0, 5, 0, 3, 8 and a limit of 2 the result is the layers with 5 and 3; a limit
        // in SQL would have returned 0 and 5 and left just one.
        if (filter.limit && open.size() >= *filter.limit) break;
        if (layer.remaining_quantity.is_positive()) open.push_back(std::move(layer));
    }
    return open;
}

namespace {

// The walk of both consumptions, inside one transaction on `c`: the SKU's layers with
// remaining above zero in date order, each lowered by what it gives and journaled as an issue.
SqlResult<std::vector<core::CostTransaction>> consume_layers(Connection& c, const core::ConsumeCostLayers& input,
                                                             LayerOrder order) {
    // Two whole statements, because a sort direction is part of the SQL text and cannot be bound
    // as a parameter.
    const std::string_view sql = order == LayerOrder::OldestFirst
                                     ? R"(SELECT * FROM cost_layers WHERE sku = ? ORDER BY layer_date ASC)"
                                     : R"(SELECT * FROM cost_layers WHERE sku = ? ORDER BY layer_date DESC)";
    // The layers are read into memory before the first update, so the loop does not change a table
    // it is still stepping through. Exhausted layers come along and are skipped in the loop, since
    // the stored decimal text cannot be filtered reliably in SQL.
    VELMORA_TRY(std::vector<core::CostLayer> layers, read_all<CostLayerColumns>(c, sql, read_cost_layer, input.sku));
    std::vector<core::CostTransaction> issued;
    // Counts down to 0. Needing 12 from layers of 5 at 2.00, 0, and 10 at 3.00 takes 5, skips one,
    // then takes 7 and leaves 3 in the last; the issues total 10.00 and 21.00. A quantity of 0 or
    // less stops at once and returns an empty list with nothing written.
    Decimal needed = input.quantity;
    for (const core::CostLayer& layer : layers) {
        if (!needed.is_positive()) break;
        if (!layer.remaining_quantity.is_positive()) continue;
        // A layer holding exactly what is still needed gives `needed` itself, at its scale.
        const Decimal take = layer.remaining_quantity < needed ? layer.remaining_quantity : needed;
        // `take` is at most the remaining quantity, so `left` does not go below 0; the check is
        // for the decimal range alone.
        VELMORA_TRY(Decimal left, checked_decimal(layer.remaining_quantity.checked_sub(take), kCostLayerTable,
                                                  "remaining_quantity"));
        VELMORA_CHECK(run_with(c, R"(UPDATE cost_layers SET remaining_quantity = ? WHERE id = ?)", left, layer.id));
        // One issue per layer touched, priced at that layer's own unit cost and linked to it by
        // layer_id. The caller's reference and notes are repeated on each, which is how the issues
        // of one consumption can be recognised later.
        VELMORA_TRY(core::CostTransaction t,
                    insert_cost_transaction(c, {.sku = input.sku,
                                                .transaction_type = core::CostTransactionType::Issue,
                                                .quantity = take,
                                                .unit_cost = layer.unit_cost,
                                                .layer_id = layer.id,
                                                .reference_type = input.reference_type,
                                                .reference_id = input.reference_id,
                                                .notes = input.notes}));
        issued.push_back(std::move(t));
        VELMORA_TRY(needed, checked_decimal(needed.checked_sub(take), kCostLayerTable, "remaining_quantity"));
    }
    // A shortage shows only after the walk, when the layers are already lowered and journaled.
    // Returning an error is what makes the enclosing transaction undo those writes, so this must
    // not become a partial success. Needing 20 with 15 available reports "short by 5".
    if (needed.is_positive()) {
        return unexpected_error(core::CommerceError::validation("Insufficient remaining cost layers for sku " +
                                                                input.sku + " (short by " + needed.to_string() + ")"));
    }
    return issued;
}

}  // namespace

Result<std::vector<core::CostTransaction>> CostAccountingRepository::consume_layers_fifo(
    const core::ConsumeCostLayers& input) const {
    // The transaction must hold the write lock before the layers are read. Otherwise two
    // consumptions could read the same remaining quantity and both take it.
    return immediate_write(pool_, [&](Connection& c) { return consume_layers(c, input, LayerOrder::OldestFirst); });
}

Result<std::vector<core::CostTransaction>> CostAccountingRepository::consume_layers_lifo(
    const core::ConsumeCostLayers& input) const {
    // The same walk from the newest layer. For 12 units out of 5 at 2.00 (older) and 10 at 3.00
    // (newer) it issues 10 and 2, costing 34.00, where FIFO issues 5 and 7, costing 31.00.
    return immediate_write(pool_, [&](Connection& c) { return consume_layers(c, input, LayerOrder::NewestFirst); });
}

Result<Decimal> CostAccountingRepository::get_remaining_quantity(std::string_view sku) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<Decimal> {
        const SqlParams by_sku{SqlValue(std::string(sku))};
        // Added up as decimals from the stored text, because SQL's own SUM would go through
        // floating point. Exhausted layers add 0, and a SKU without layers yields 0.
        return to_sql_result(sum_decimal_column(c, R"(SELECT remaining_quantity FROM cost_layers WHERE sku = ?)",
                                                by_sku, "cost_layers", "remaining_quantity"));
    });
}

// ---- Cost transactions ------------------------------------------------------------------------

Result<core::CostTransaction> CostAccountingRepository::record_transaction(
    const core::RecordCostTransaction& input) const {
    // Writes the journal row and nothing else: naming a layer_id here does not lower that layer,
    // and no item cost changes. Consumption that should move quantities goes through the two
    // consume methods.
    return write_transaction(pool_, [&](Connection& c) { return insert_cost_transaction(c, input); });
}

Result<std::vector<core::CostTransaction>> CostAccountingRepository::list_transactions(
    const core::CostTransactionFilter& filter) const {
    std::string sql = "SELECT * FROM cost_transactions WHERE 1=1";
    SqlParams params;
    // Each append_filter call extends the SQL and the parameters together, which keeps the
    // question marks and the bound values in step. The enum filters are given the same text
    // function the insert uses, so they compare with what is stored.
    append_filter(sql, params, " AND sku = ?", filter.sku);
    append_filter(sql, params, " AND transaction_type = ?", filter.transaction_type, core::cost_transaction_type_text);
    sql += " ORDER BY created_at DESC";
    // The filter's limit is the sole bound; no offset is passed, so a caller cannot page further
    // back through this listing.
    append_unbounded_pagination(sql, filter.limit, std::nullopt);
    return plain_read(pool_, [&](Connection& c) {
        return read_all_bound<CostTransactionColumns>(c, sql, params, read_cost_transaction);
    });
}

// ---- Cost variances ---------------------------------------------------------------------------

Result<core::CostVariance> CostAccountingRepository::record_variance(const core::RecordCostVariance& input) const {
    // Names the column whose figure left the decimal range. All the arithmetic is done before the
    // transaction opens, so an overflow returns with nothing written.
    const auto overflow = [](std::string_view column) {
        return std::unexpected(decimal_overflow_error(kCostVarianceTable, column));
    };
    // Actual minus standard, so a positive amount means dearer than planned. A standard of 8, an
    // actual of 10 and a quantity of 50 give an amount of 2, a percent of 25 and a total of 100.
    auto amount = input.actual_cost.checked_sub(input.standard_cost);
    if (!amount) return overflow("variance_amount");
    Decimal percent;
    // A percentage of a zero standard cost is undefined, so percent keeps its initial 0 there. The
    // amount and the total are still computed and stored.
    if (!input.standard_cost.is_zero()) {
        // Divided first, then scaled to percent, at the full precision of the quotient.
        auto ratio = amount->checked_div(input.standard_cost);
        if (!ratio) return overflow("variance_percent");
        auto scaled = ratio->checked_mul(Decimal::from_int64(100));
        if (!scaled) return overflow("variance_percent");
        percent = *scaled;
    }
    // Uses the amount per unit, not the percent, so the sign carries over: a saving of 2 on 50
    // units is stored as -100.
    auto total = amount->checked_mul(input.quantity);
    if (!total) return overflow("total_variance");
    const Timestamp now = Timestamp::now();
    // The complete row is built here and returned after the insert without a read-back. The
    // variance is dated at the moment of recording, equal to created_at; the input's own date, if
    // a caller has one in mind, has no place here.
    core::CostVariance v{.id = Uuid::new_v4(),
                         .sku = input.sku,
                         .variance_type = input.variance_type,
                         .variance_date = now,
                         .standard_cost = input.standard_cost,
                         .actual_cost = input.actual_cost,
                         .variance_amount = *amount,
                         .variance_percent = percent,
                         .quantity = input.quantity,
                         .total_variance = *total,
                         .reference_type = input.reference_type,
                         .reference_id = input.reference_id,
                         .notes = input.notes,
                         .created_at = now};
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<core::CostVariance> {
        VELMORA_CHECK(run_with(c, R"(INSERT INTO cost_variances (id, sku, variance_type, variance_date,
                    standard_cost, actual_cost, variance_amount, variance_percent, quantity, total_variance,
                    reference_type, reference_id, notes, created_at)
                VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
                               v.id, v.sku, std::string(core::variance_type_text(v.variance_type)), v.variance_date,
                               v.standard_cost, v.actual_cost, v.variance_amount, v.variance_percent, v.quantity,
                               v.total_variance, v.reference_type, v.reference_id, v.notes, v.created_at));
        return v;
    });
}

Result<std::vector<core::CostVariance>> CostAccountingRepository::list_variances(
    const core::CostVarianceFilter& filter) const {
    std::string sql = "SELECT * FROM cost_variances WHERE 1=1";
    SqlParams params;
    append_filter(sql, params, " AND sku = ?", filter.sku);
    append_filter(sql, params, " AND variance_type = ?", filter.variance_type, core::variance_type_text);
    sql += " ORDER BY variance_date DESC";
    append_unbounded_pagination(sql, filter.limit, std::nullopt);
    return plain_read(pool_, [&](Connection& c) {
        return read_all_bound<CostVarianceColumns>(c, sql, params, read_cost_variance);
    });
}

// Both bounds are inclusive, as BETWEEN is. The stored totals are signed and offset each other, so
// 100 and -30 in the period give 70. A `from` later than `to` matches no row and yields 0.
Result<Decimal> CostAccountingRepository::get_total_variance(Timestamp from, Timestamp to) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<Decimal> {
        // The bounds are written as variance_date is, so the text comparison orders them alike.
        const SqlParams bounds{SqlValue(core::format_rfc3339(from)), SqlValue(core::format_rfc3339(to))};
        return to_sql_result(
            sum_decimal_column(c, R"(SELECT total_variance FROM cost_variances WHERE variance_date BETWEEN ? AND ?)",
                               bounds, "cost_variances", "total_variance"));
    });
}

// ---- Cost adjustments -------------------------------------------------------------------------

Result<core::CostAdjustment> CostAccountingRepository::create_adjustment(
    const core::CreateCostAdjustment& input) const {
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<core::CostAdjustment> {
        // The current standard cost becomes previous_cost, or 0 for a SKU without a cost row.
        // Moving 10.00 to 12.50 records an amount of 2.50; without a row the amount is the full
        // 12.50. It is a snapshot, and a later change of the standard cost does not update it.
        VELMORA_TRY(std::optional<ItemCost> item, find_item_cost(c, input.sku));
        const Decimal previous = item ? item->standard_cost : Decimal();
        VELMORA_TRY(Decimal amount, checked_decimal(input.new_cost.checked_sub(previous), kCostAdjustmentTable,
                                                    "adjustment_amount"));
        // The insert is passed in as a callback that receives the number drawn by
        // core::cost_adjustment_number. The id, amounts and time are fixed outside it, so whatever
        // number is used, the rest of the row is the same and the id still finds it below.
        VELMORA_CHECK(insert_drawn_value(
            "cost_adjustments.adjustment_number", std::nullopt, core::cost_adjustment_number,
            [&](const std::string& number) {
                // A new adjustment starts as Pending, and no approval columns are written. No item
                // cost changes at this point.
                return run_with(c, R"(INSERT INTO cost_adjustments (id, adjustment_number, sku, adjustment_type,
                    previous_cost, new_cost, adjustment_amount, reason, status, created_by, created_at)
                VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
                                id, number, input.sku,
                                std::string(core::cost_adjustment_type_text(input.adjustment_type)), previous,
                                input.new_cost, amount, input.reason,
                                std::string(core::cost_adjustment_status_text(core::CostAdjustmentStatus::Pending)),
                                input.created_by, now);
            }));
        return require_row(find_cost_adjustment(c, id));
    });
}

Result<std::optional<core::CostAdjustment>> CostAccountingRepository::get_adjustment(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return find_cost_adjustment(c, id); });
}

Result<std::vector<core::CostAdjustment>> CostAccountingRepository::list_adjustments(
    const core::CostAdjustmentFilter& filter) const {
    std::string sql = "SELECT * FROM cost_adjustments WHERE 1=1";
    SqlParams params;
    append_filter(sql, params, " AND sku = ?", filter.sku);
    append_filter(sql, params, " AND status = ?", filter.status, core::cost_adjustment_status_text);
    sql += " ORDER BY created_at DESC";
    append_unbounded_pagination(sql, filter.limit, std::nullopt);
    return plain_read(pool_, [&](Connection& c) {
        return read_all_bound<CostAdjustmentColumns>(c, sql, params, read_cost_adjustment);
    });
}

Result<core::CostAdjustment> CostAccountingRepository::approve_adjustment(const Uuid& id,
                                                                          std::string_view approved_by) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<core::CostAdjustment> {
        // Status, approver and time are set in one statement, so an approved row has all three.
        // Approval leaves item_costs alone; apply_adjustment is the step that moves the standard
        // cost. An unknown id updates nothing and is caught by the read-back below.
        VELMORA_CHECK(run_with(c, R"(UPDATE cost_adjustments SET status = ?, approved_by = ?, approved_at = ?
                WHERE id = ?)",
                               std::string(core::cost_adjustment_status_text(core::CostAdjustmentStatus::Approved)),
                               std::string(approved_by), now, id));
        return require_row(find_cost_adjustment(c, id));
    });
}

// The status is read inside the transaction that applies it: a second application beside this one
// finds the adjustment applied instead of applying it again, and a rejection beside it lands
// wholly before or after it.
Result<core::CostAdjustment> CostAccountingRepository::apply_adjustment(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<core::CostAdjustment> {
        VELMORA_TRY(core::CostAdjustment adjustment, require_row(find_cost_adjustment(c, id)));
        // Checked before the first write. Pending, rejected and already applied adjustments all
        // end here with a validation error and leave the item cost as it is.
        if (adjustment.status != core::CostAdjustmentStatus::Approved) {
            return unexpected_error(core::CommerceError::validation("Adjustment must be approved before applying"));
        }
        // Sets the standard cost to new_cost itself; adjustment_amount is not added to whatever
        // the cost is by now. An existing row keeps its average and last cost and gets a new
        // effective date, while a SKU without a row gets one with all three costs at new_cost.
        VELMORA_CHECK(set_item_cost_on(c, {.sku = adjustment.sku, .standard_cost = adjustment.new_cost},
                                       Timestamp::now()));
        // Last in the same transaction, so the new cost and the Applied status are kept or lost
        // together. Committed apart, a failure between them would leave the adjustment open to a
        // second application.
        return set_adjustment_status(c, id, core::CostAdjustmentStatus::Applied);
    });
}

Result<core::CostAdjustment> CostAccountingRepository::reject_adjustment(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) {
        // Rejection changes the status only; neither the item cost nor the recorded amounts are
        // touched.
        return set_adjustment_status(c, id, core::CostAdjustmentStatus::Rejected);
    });
}

// ---- Cost roll-up -----------------------------------------------------------------------------

Result<core::CostRollup> CostAccountingRepository::roll_up_cost(std::string_view sku,
                                                                const std::optional<Uuid>& bom_id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<core::CostRollup> {
        // The cost fields not named here start at 0, and the branches below rely on that for the
        // parts they do not fill.
        core::CostRollup r{.id = Uuid::new_v4(), .sku = std::string(sku), .bom_id = bom_id,
                           .rollup_date = Timestamp::now()};
        r.created_at = r.rollup_date;
        // Has to come before the insert further down, or the lookup could return the row being
        // made and compare the roll-up with itself.
        VELMORA_TRY(std::optional<core::CostRollup> previous, find_latest_cost_rollup(c, sku));
        // Without an earlier roll-up previous_cost stays 0, and cost_change then equals the whole
        // total.
        if (previous) r.previous_cost = previous->total_cost;
        // With a bill, material is the sum over its components, and labor and overhead stay 0,
        // since the bill query supplies neither. Without a bill, all three parts are copied from
        // the item's cost row.
        if (bom_id) {
            VELMORA_TRY(r.material_cost, bill_material_cost(c, *bom_id));
        } else {
            // A SKU without a cost row is no error: the parts stay 0 and a roll-up of 0 is
            // recorded.
            VELMORA_TRY(std::optional<ItemCost> item, find_item_cost(c, sku));
            if (item) {
                r.material_cost = item->material_cost;
                r.labor_cost = item->labor_cost;
                r.overhead_cost = item->overhead_cost;
            }
        }
        // Material 12, labor 5 and overhead 3 give 17, then a total of 20. Against a previous
        // total of 18 the cost_change is 2, and it is negative when the cost has fallen.
        VELMORA_TRY(Decimal direct,
                    checked_decimal(r.material_cost.checked_add(r.labor_cost), kCostRollupTable, "total_cost"));
        VELMORA_TRY(r.total_cost, checked_decimal(direct.checked_add(r.overhead_cost), kCostRollupTable, "total_cost"));
        VELMORA_TRY(r.cost_change,
                    checked_decimal(r.total_cost.checked_sub(r.previous_cost), kCostRollupTable, "cost_change"));
        // Adds a history row only. The roll-up does not write its total back to item_costs, so a
        // new standard cost has to be set separately.
        VELMORA_CHECK(run_with(c, R"(INSERT INTO cost_rollups (id, sku, bom_id, rollup_date, material_cost,
                    labor_cost, overhead_cost, total_cost, previous_cost, cost_change, created_at)
                VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
                               r.id, r.sku, r.bom_id, r.rollup_date, r.material_cost, r.labor_cost, r.overhead_cost,
                               r.total_cost, r.previous_cost, r.cost_change, r.created_at));
        return r;
    });
}

Result<std::optional<core::CostRollup>> CostAccountingRepository::get_latest_cost_rollup(std::string_view sku) const {
    return plain_read(pool_, [&](Connection& c) { return find_latest_cost_rollup(c, sku); });
}

// ---- Valuation --------------------------------------------------------------------------------

Result<core::InventoryValuation> CostAccountingRepository::get_inventory_valuation(CostMethod method) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<core::InventoryValuation> {
        // The totals start at 0 and are summed row by row in C++, so each product and sum gets its
        // own range check.
        core::InventoryValuation v{.valued_at = Timestamp::now(), .cost_method = method};
        VELMORA_TRY(Statement st, c.prepare_cached(kValuationSql));
        while (true) {
            VELMORA_TRY(const bool has_row, st.step());
            if (!has_row) break;
            // The quantity arrives already summed over the item's balances, which is why each
            // inventory item is met once per cost row and not once per location.
            VELMORA_TRY(Decimal qty, read_decimal_column(st, 0, "inventory_balances", "quantity_on_hand"));
            // All three costs are read whichever method is asked for, so an unreadable one fails
            // the valuation even if the method would not have used it.
            VELMORA_TRY(Decimal standard, cost_or_zero(st, 1, "item_costs", "standard_cost"));
            VELMORA_TRY(Decimal average, cost_or_zero(st, 2, "item_costs", "average_cost"));
            VELMORA_TRY(Decimal last, cost_or_zero(st, 3, "item_costs", "last_cost"));
            const Decimal& unit = core::valuation_unit_cost(method, standard, average, last);
            // An item without a cost row counts in the quantity but adds 0 to the value, which
            // pulls the average down: 10 units at 4.00 and 10 without a cost make 20 units worth
            // 40, an average of 2.00.
            VELMORA_TRY(v.total_quantity,
                        checked_decimal(v.total_quantity.checked_add(qty), "inventory_valuation", "total_quantity"));
            VELMORA_TRY(Decimal value, checked_decimal(qty.checked_mul(unit), "inventory_valuation", "total_value"));
            VELMORA_TRY(v.total_value,
                        checked_decimal(v.total_value.checked_add(value), "inventory_valuation", "total_value"));
        }
        // Guards the division: with nothing on hand, or a negative total, average_unit_cost keeps
        // its initial value.
        if (v.total_quantity.is_positive()) {
            VELMORA_TRY(v.average_unit_cost, checked_decimal(v.total_value.checked_div(v.total_quantity),
                                                             "inventory_valuation", "average_unit_cost"));
        }
        return v;
    });
}

Result<std::optional<core::SkuCostSummary>> CostAccountingRepository::get_sku_cost_summary(std::string_view sku) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::optional<core::SkuCostSummary>> {
        // The same joins as the full valuation, narrowed to one SKU. GROUP BY folds the item's
        // location balances into one row; the LEFT JOINs keep an item that has no balances or no
        // cost row.
        VELMORA_TRY(Statement st, prepare_with(c, R"(SELECT ii.sku, decimal_sum(ib.quantity_on_hand),
                    ic.standard_cost, ic.average_cost
                FROM inventory_items ii
                LEFT JOIN inventory_balances ib ON ib.item_id = ii.id
                LEFT JOIN item_costs ic ON ii.sku = ic.sku
                WHERE ii.sku = ?
                GROUP BY ii.id, ic.standard_cost, ic.average_cost)",
                                               std::string(sku)));
        VELMORA_TRY(const bool has_row, st.step());
        // The query starts from inventory_items, so a SKU that has a cost row but no inventory
        // item gives an empty result as well.
        if (!has_row) return std::optional<core::SkuCostSummary>();
        core::SkuCostSummary s;
        VELMORA_TRY(s.sku, st.get_text(0));
        VELMORA_TRY(s.quantity_on_hand, read_decimal_column(st, 1, "inventory_balances", "quantity_on_hand"));
        VELMORA_TRY(s.standard_cost, cost_or_zero(st, 2, "sku_cost_summary", "standard_cost"));
        VELMORA_TRY(s.average_cost, cost_or_zero(st, 3, "sku_cost_summary", "average_cost"));
        // Valued at the average cost, with the standard cost reported beside it for comparison. 10
        // on hand at an average of 5.00 give 50.00, whatever the standard is.
        VELMORA_TRY(s.total_value, checked_decimal(s.quantity_on_hand.checked_mul(s.average_cost), "sku_cost_summary",
                                                   "total_value"));
        const SqlParams by_sku{SqlValue(std::string(sku))};
        // The year is the calendar year of SQLite's 'now', which is UTC, so the figure falls back
        // to 0 when the UTC year turns and not at local midnight. Totals are signed, and savings
        // offset overruns.
        VELMORA_TRY(s.current_year_variance,
                    to_sql_result(sum_decimal_column(c, R"(SELECT total_variance FROM cost_variances
                        WHERE sku = ? AND strftime('%Y', variance_date) = strftime('%Y', 'now'))",
                                                     by_sku, "cost_variances", "total_variance")));
        return std::optional<core::SkuCostSummary>(std::move(s));
    });
}

Result<Decimal> CostAccountingRepository::get_total_inventory_value() const {
    // Runs the full valuation and keeps one figure, so it costs as much as get_inventory_valuation
    // and fails on the same unreadable rows or overflows. Callers that also need quantities should
    // ask for the valuation once.
    VELMORA_TRY(core::InventoryValuation v, get_inventory_valuation(CostMethod::Average));
    return v.total_value;
}

}  // namespace velmora::db
