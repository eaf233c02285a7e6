// Checks the schema that the embedded migrations build, read back from SQLite's own
// catalogue: what each migration adds, the seed rows, and that every foreign key resolves.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/migrate.hpp"
#include "db/migrations.hpp"

namespace {

// Runs the embedded migrations on an in-memory SQLite database and compares what the catalogue
// then holds with expectations written out here. The first test applies them one by one and takes
// the difference between the catalogue before and after each, matched by position with its entry
// in the list. The remaining tests start from a database that already has the whole schema, and
// look at foreign keys, seeded rows, the timestamp trigger and the triggers that keep the
// full-text tables in step with their sources. Migrations that need FTS5 are left out where SQLite
// was built without it, and the search tests are then skipped. The queries go through one small
// wrapper that returns values as text, so numbers are compared as strings.
struct Expected {
    const char* name;
    // Order does not matter, since the names are compared as a set. For a full-text migration only
    // the virtual tables are listed, not the shadow tables that SQLite creates beside them.
    std::vector<std::string> tables;
    // A recreated index counts only if its SQL text differs from before. One dropped and created
    // again with the same text adds nothing, and neither does a plain drop.
    int indexes;   // indexes created or recreated (SQLite's autoindexes do not count)
    int triggers;  // triggers created or recreated
};

// The order is that of the embedded migrations: entry i is compared with migration i, so a new
// migration needs its entry at the same position. An entry with no tables and two zeros, such as
// 012_versioning, still checks something: that the migration adds no table, index or trigger.
const std::vector<Expected> kExpected = {
    {"001_initial_schema", {"customers", "customer_addresses", "products", "product_variants", "orders", "order_items", "events"}, 14, 0},
    {"002_inventory", {"inventory_items", "inventory_locations", "inventory_balances", "inventory_transactions", "inventory_reservations"}, 8, 0},
    {"003_returns", {"returns", "return_items"}, 4, 0},
    {"004_manufacturing", {"manufacturing_boms", "manufacturing_bom_components", "manufacturing_work_orders", "manufacturing_work_order_tasks", "manufacturing_work_order_materials"}, 15, 0},
    {"005_shipments", {"shipments", "shipment_items", "shipment_events"}, 7, 0},
    {"006_payments_warranties_po_invoices", {"payment_methods", "payments", "refunds", "warranties", "warranty_claims", "suppliers", "purchase_orders", "purchase_order_items", "invoices", "invoice_items"}, 38, 0},
    {"007_carts", {"carts", "cart_items"}, 7, 0},
    {"008_multi_currency", {"exchange_rates", "store_currency_settings", "product_currency_prices", "exchange_rate_history"}, 7, 0},
    {"009_tax", {"tax_jurisdictions", "tax_rates", "tax_exemptions", "tax_settings", "tax_calculations"}, 18, 0},
    {"010_promotions", {"promotions", "promotion_conditions", "coupon_codes", "promotion_usage"}, 16, 0},
    {"011_subscriptions", {"subscription_plans", "subscription_plan_items", "subscriptions", "subscription_items", "billing_cycles", "subscription_events"}, 20, 0},
    {"012_versioning", {}, 0, 0},
    {"013_quality", {"defect_codes", "inspections", "inspection_items", "non_conformances", "quality_holds"}, 27, 0},
    {"014_lots", {"lots", "lot_transactions", "lot_certificates", "lot_locations", "lot_reservations"}, 20, 0},
    {"015_serials", {"serial_numbers", "serial_history", "serial_reservations"}, 17, 0},
    {"016_warehouse", {"warehouses", "warehouse_zones", "locations", "location_inventory", "inventory_movements"}, 19, 3},
    {"017_receiving", {"receipts", "receipt_items", "put_aways"}, 14, 2},
    {"018_fulfillment", {"waves", "wave_orders", "pick_tasks", "pack_tasks", "cartons", "carton_items", "ship_tasks"}, 17, 4},
    {"019_accounts_payable", {"ap_bills", "ap_bill_items", "ap_payments", "ap_payment_allocations", "ap_payment_runs", "ap_payment_run_bills"}, 14, 3},
    {"020_cost_accounting", {"item_costs", "cost_layers", "cost_transactions", "cost_variances", "cost_adjustments", "cost_rollups"}, 21, 1},
    {"021_credit", {"credit_accounts", "credit_holds", "credit_applications", "credit_transactions", "credit_reservations"}, 17, 2},
    {"022_backorder", {"backorders", "backorder_fulfillments", "backorder_allocations"}, 13, 1},
    {"023_accounts_receivable", {"ar_collection_activities", "ar_write_offs", "ar_credit_memos", "ar_credit_memo_applications", "ar_payment_applications"}, 17, 1},
    {"024_general_ledger", {"gl_accounts", "gl_periods", "gl_journal_entries", "gl_journal_entry_lines", "gl_auto_posting_config", "gl_account_balances"}, 20, 5},
    {"025_performance_indexes", {}, 19, 0},
    {"026_idempotency_keys", {}, 3, 0},
    {"027_vector_search", {"product_embeddings", "customer_embeddings", "order_embeddings", "inventory_embeddings", "embedding_metadata"}, 5, 0},
    {"028_bm25_search", {"product_fts", "customer_fts", "order_fts", "inventory_fts"}, 0, 12},
    {"029_x402_a2a", {"x402_payment_intents", "agent_cards", "a2a_quotes", "a2a_purchases"}, 22, 0},
    {"030_x402_credits", {"x402_credit_accounts", "x402_credit_transactions"}, 6, 0},
    {"031_erc8004", {"agent_identities", "agent_identity_metadata", "agent_feedback", "agent_feedback_responses", "agent_validation_requests", "agent_validation_responses"}, 20, 0},
    {"032_custom_objects", {"custom_object_types", "custom_object_records"}, 3, 0},
    {"033_orders_cart_id", {}, 1, 0},
    {"034_x402_nonce_integrity", {}, 2, 0},
    {"035_x402_pqc", {}, 0, 0},
    {"036_fix_updated_at_triggers", {}, 0, 22},
    {"037_commerce_entities", {"shipping_zones", "gift_cards", "gift_card_transactions", "reviews", "segments", "segment_memberships", "store_credits", "store_credit_transactions", "wishlists", "wishlist_items", "loyalty_programs", "loyalty_accounts", "loyalty_transactions"}, 20, 0},
    {"038_fix_location_inventory_trigger", {}, 0, 1},
    {"039_b2b_erp_entities", {"channels", "channel_product_mappings", "companies", "company_shipping_addresses", "contacts", "company_price_overrides", "transfer_orders", "transfer_order_items", "unit_classes", "units_of_measure", "unit_conversion_rules", "production_batches"}, 14, 0},
    {"040_supplier_skus", {"supplier_skus"}, 2, 0},
    {"041_vendor_returns", {"vendor_returns", "vendor_return_items"}, 3, 0},
    {"042_vendor_credits", {"vendor_credits", "vendor_credit_applications"}, 3, 0},
    {"043_payment_obligations", {"payment_obligations"}, 3, 0},
    {"044_price_levels", {"price_levels", "price_level_entries"}, 1, 0},
    {"045_prepayments", {"prepayments", "prepayment_applications"}, 3, 0},
    {"046_price_schedules", {"price_schedules", "price_schedule_entries"}, 2, 0},
    {"047_activity_logs", {"activity_logs"}, 3, 0},
    {"048_integration_mappings", {"integration_mappings"}, 1, 0},
    {"049_inbound_shipments", {"inbound_shipments", "inbound_shipment_items"}, 4, 0},
    {"050_purgatory", {"purgatory_orders", "purgatory_line_items"}, 3, 0},
    {"051_print_stations", {"print_stations", "print_jobs"}, 2, 0},
    {"052_edi_documents", {"edi_documents"}, 4, 0},
    {"053_integration_field_mappings", {"integration_field_mappings"}, 1, 0},
    {"054_topology_snapshots", {"topology_snapshots"}, 2, 0},
    {"055_stock_snapshots", {"stock_snapshots", "stock_snapshot_lines"}, 2, 0},
    {"056_rewards", {"rewards"}, 3, 0},
    {"057_loyalty_tiers", {}, 0, 0},
    {"058_wishlist_item_fields", {}, 0, 0},
    {"059_fraud", {"fraud_assessments", "fraud_rules"}, 6, 0},
    {"060_fixed_assets_revrec", {"fixed_assets", "fixed_asset_depreciation_entries", "revenue_contracts", "performance_obligations", "revenue_schedule_entries"}, 5, 0},
    {"061_gl_auto_posting_flags", {}, 0, 0},
    {"062_cycle_counts", {"cycle_counts", "cycle_count_lines"}, 3, 0},
    {"063_gl_fx_revaluation", {}, 0, 0},
    {"064_http_idempotency", {"http_idempotency_keys"}, 1, 0},
    {"065_zone_shipping_methods", {"zone_shipping_methods"}, 5, 0},
    {"066_search_configs", {"search_configs"}, 3, 0},
    {"067_expiring_hold_index", {}, 1, 0},
    {"068_list_order_indexes", {}, 38, 0},
    {"069_search_trigger_lookups", {}, 4, 8},
    {"070_orders_created_at_index", {}, 1, 0},
    {"071_orders_status_updated_at_index", {}, 1, 0},
    {"072_gl_journal_entries_status_date_index", {}, 1, 0},
    {"073_gl_journal_entry_lines_entry_amounts_index", {}, 1, 0},
    {"074_inventory_transactions_created_at_index", {}, 1, 0},
    {"075_returns_created_at_index", {}, 1, 0},
    {"076_order_items_sku_index", {}, 1, 0},
    {"077_invoices_customer_created_at_index", {}, 1, 0},
    {"078_orders_customer_totals_index", {}, 1, 0},
};

// Owns one private in-memory database, which disappears when the connection closes, so no test
// sees the rows of another.
class Db {
public:
    Db() { EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); exec("PRAGMA foreign_keys = ON"); }
    ~Db() { sqlite3_close(db_); }
    // Runs all the statements in the text and stops at the first that fails. The ASSERT returns
    // from this method only: the test is marked as failed but its caller carries on with the next
    // line.
    void exec(const std::string& sql) {
        char* err = nullptr;
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
        ASSERT_EQ(rc, SQLITE_OK) << (err ? err : "") << "\n" << sql.substr(0, 200);
    }
    // Runs a single statement and returns its rows as text. A statement that does not compile
    // fails the test and gives no rows: the handle stays null, the loop is not entered, and
    // finalizing null does nothing.
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                // SQLite converts numbers to text here, so an integer 1 arrives as "1". The
                // pointer is valid only until the next step, which is why the text is copied. NULL
                // becomes an empty string and can't be told from one afterwards.
                auto* t = sqlite3_column_text(st, i);
                row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        return out;
    }
    // name -> sql of every schema object of one type
    std::map<std::string, std::string> objects(const char* type) {
        std::map<std::string, std::string> out;
        // SQLite stores no SQL for the indexes it makes itself for UNIQUE and PRIMARY KEY
        // constraints. They come out with an empty text, and the index count relies on that to
        // pass over them.
        for (auto& r : rows(std::string("SELECT name, coalesce(sql, '') FROM sqlite_master WHERE type = '") + type + "'"))
            out[r[0]] = r[1];
        return out;
    }
    // For queries that give one number. If the query gave no row, at() throws, so a broken query
    // ends the test instead of passing for a count of zero.
    int count(const std::string& sql) { return std::stoi(rows(sql).at(0).at(0)); }

private:
    sqlite3* db_ = nullptr;
};

// Asks the SQLite library in use, not this program's own build settings. The option name is given
// without its SQLITE_ prefix, which the call allows.
bool has_fts5() { return sqlite3_compileoption_used("ENABLE_FTS5") == 1; }

// Puts the whole migration into one transaction. SQLite refuses a BEGIN inside another, so the
// migration's text must not open a transaction itself. A failing statement ends the run before the
// COMMIT is reached.
void apply(Db& db, std::string_view sql) { db.exec("BEGIN;\n" + std::string(sql) + "\nCOMMIT;"); }

TEST(Schema, EveryMigrationAddsItsTablesIndexesAndTriggers) {
    auto migrations = velmora::db::embedded_migrations();
    // The loop indexes both lists with the same i, so unequal lengths must stop the test here.
    ASSERT_EQ(migrations.size(), kExpected.size());
    Db db;
    for (size_t i = 0; i < migrations.size(); ++i) {
        const auto& want = kExpected[i];
        // Stops at the first name out of place, because from there on each migration would be
        // measured against the wrong entry.
        ASSERT_EQ(migrations[i].name, want.name);
        // The skip comes before the snapshots, and these are taken anew for each migration that is
        // applied, so a skipped one does not shift the counts of those after it.
        if (velmora::db::needs_fts5(migrations[i].name) && !has_fts5()) continue;
        auto tables_before = db.objects("table");
        auto indexes_before = db.objects("index");
        auto triggers_before = db.objects("trigger");
        apply(db, migrations[i].sql);

        std::set<std::string> added;
        // SQLite creates sqlite_sequence by itself along with the first AUTOINCREMENT table, so it
        // is not held against the migration that happens to bring it about. Only new names count:
        // a table rebuilt under its old name is not an addition.
        for (auto& [name, sql] : db.objects("table"))
            if (!tables_before.contains(name) && name != "sqlite_sequence") added.insert(name);
        // FTS5 keeps its data in shadow tables named after the virtual table.
        std::erase_if(added, [&](const std::string& t) {
            // With product_fts expected, product_fts_data is dropped from the set. The second
            // condition keeps real tables that share such a prefix: agent_feedback_responses
            // begins with "agent_feedback_", but is itself listed and so stays.
            for (auto& v : want.tables)
                if (t.starts_with(v + "_") && !std::count(want.tables.begin(), want.tables.end(), t)) return true;
            return false;
        });
        // Comparing whole sets makes a missing table and an unexpected one both fail, and the
        // message shows the two sets.
        EXPECT_EQ(added, std::set<std::string>(want.tables.begin(), want.tables.end())) << want.name;

        int indexes = 0;
        // An index counts if its name is new or its SQL text has changed. For a name that is new
        // the first half of the test decides, so the end iterator is not dereferenced.
        for (auto& [name, sql] : db.objects("index")) {
            auto it = indexes_before.find(name);
            if (!sql.empty() && (it == indexes_before.end() || it->second != sql)) ++indexes;
        }
        EXPECT_EQ(indexes, want.indexes) << want.name;

        int triggers = 0;
        // The same rule as for indexes, without the check for empty text, since every trigger has
        // SQL of its own. A migration that replaces a trigger's body under the old name therefore
        // counts it.
        for (auto& [name, sql] : db.objects("trigger")) {
            auto it = triggers_before.find(name);
            if (it == triggers_before.end() || it->second != sql) ++triggers;
        }
        EXPECT_EQ(triggers, want.triggers) << want.name;
    }
}

// Gives each test its own database with all the migrations applied, so rows inserted by one test
// are not there for the next.
class FullSchema : public ::testing::Test {
protected:
    // Runs before every test. The order of the list is kept, because later migrations alter or
    // index tables that earlier ones create.
    void SetUp() override {
        for (auto& m : velmora::db::embedded_migrations()) {
            if (velmora::db::needs_fts5(m.name) && !has_fts5()) continue;
            apply(db, m.sql);
        }
    }
    Db db;
};

// SQLite accepts a CREATE TABLE whose foreign key names a missing table or column, and complains
// only when rows are written. This walk over the declared keys finds such a mistake without
// needing any rows.
TEST_F(FullSchema, ForeignKeysResolveToExistingColumns) {
    // Looks at the data, not the declarations: it returns one row for each seeded row whose parent
    // is missing, so an empty result is the good one.
    EXPECT_TRUE(db.rows("PRAGMA foreign_key_check").empty());
    for (auto& [table, sql] : db.objects("table")) {
        for (auto& fk : db.rows("PRAGMA foreign_key_list(\"" + table + "\")")) {
            const std::string& target = fk[2];
            const std::string& to = fk[4];
            // Ends the test, as the column lookup below would find nothing in a table that does
            // not exist. The comparison is by exact spelling, so a parent written in another
            // letter case fails here although SQLite would accept it.
            ASSERT_TRUE(db.objects("table").contains(target)) << table << " -> " << target;
            if (to.empty()) continue;  // references the primary key
            bool found = false;
            // Column 1 of table_info is the column's name. The result is collected over all the
            // columns, so one match is enough.
            for (auto& col : db.rows("PRAGMA table_info(\"" + target + "\")")) found |= col[1] == to;
            EXPECT_TRUE(found) << table << " -> " << target << "(" << to << ")";
        }
    }
}

TEST_F(FullSchema, DefaultLocationIsSeeded) {
    auto rows = db.rows("SELECT id, name, code FROM inventory_locations");
    // Exactly one location may come out of the migrations. The ASSERT also guards the access to
    // rows[0] below.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "Default Warehouse", "DEFAULT"}));
}

TEST_F(FullSchema, SeededIdsAreHyphenatedV4Uuids) {
    // GLOB is case-sensitive and must match the whole value, so uppercase digits or extra
    // characters fail. The fixed 4 is the UUID version, and [89ab] the variant digit.
    const char* kUuid =
        "id GLOB '[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]-"
        "[0-9a-f][0-9a-f][0-9a-f][0-9a-f]-4[0-9a-f][0-9a-f][0-9a-f]-[89ab][0-9a-f][0-9a-f][0-9a-f]-"
        "[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]'";
    for (const char* table : {"exchange_rates", "tax_jurisdictions", "tax_rates", "subscription_plans"}) {
        int total = db.count(std::string("SELECT COUNT(*) FROM ") + table);
        // Without this, an empty table would pass the next two checks with 0 equal to 0.
        EXPECT_GT(total, 0) << table;
        // All rows must match, since the count with the pattern has to equal the count without it.
        // A NULL id would match nothing and make the two differ.
        EXPECT_EQ(db.count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE " + kUuid), total) << table;
        EXPECT_EQ(db.count(std::string("SELECT COUNT(DISTINCT id) FROM ") + table), total) << table;
    }
    // The two settings tables are seeded with one row each, and only that number is checked, not
    // the form of their ids.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM store_currency_settings"), 1);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM tax_settings"), 1);
}

TEST_F(FullSchema, UpdatedAtTriggersWriteRfc3339) {
    db.exec("INSERT INTO warehouses (code, name) VALUES ('W1', 'Main')");
    // The update changes only the name, so that the new updated_at has to come from the schema and
    // not from this statement.
    db.exec("UPDATE warehouses SET name = 'Main 2' WHERE code = 'W1'");
    auto rows = db.rows("SELECT updated_at FROM warehouses WHERE code = 'W1'");
    ASSERT_EQ(rows.size(), 1u);
    // Ten characters of date, the T, twelve of time with milliseconds and the Z make 24. SQLite's
    // datetime('now') would give 19, with a space at index 10. Only the shape is checked, as the
    // value depends on the clock.
    EXPECT_EQ(rows[0][0].size(), 24u) << rows[0][0];  // 2026-01-02T03:04:05.678Z
    EXPECT_EQ(rows[0][0][10], 'T');
    EXPECT_EQ(rows[0][0].back(), 'Z');
}

// One source table and its search table: rows to insert, an update of a searched column, an
// update of a column the search does not hold, and the searched text before and after.
struct SearchCase {
    // Serves both as the table's name and as the left side of MATCH, which in FTS5 searches all
    // the indexed columns.
    const char* fts;
    const char* source;
    const char* insert_two;      // two rows with ids 'a' (or 1) and 'b' (or 2)
    // Pasted into the SQL as it stands, so a text id carries its own quotes ('a') and an integer
    // id has none (1).
    const char* first_id;        // the id of the row that is updated, as an SQL literal
    const char* second_id;       // the id of the row that is deleted
    const char* searched_update; // changes a searched column of the first row
    const char* other_update;    // changes only columns the search does not hold
    // Must occur in the first row only, and in just one of its searched columns: the test expects
    // one match before the update and none after it.
    const char* before;          // a word of the first row before the searched update
    const char* after;           // the word that replaces it
};

// Takes the parameter through WithParamInterface, since FullSchema already derives from
// ::testing::Test and TestWithParam would bring in a second copy of that base.
class SearchTriggers : public FullSchema, public ::testing::WithParamInterface<SearchCase> {
protected:
    // What the search table holds, row by row, in entity order.
    std::vector<std::vector<std::string>> search_rows() {
        return db.rows(std::string("SELECT * FROM ") + GetParam().fts + " ORDER BY entity_id");
    }
    // Counts search rows, not occurrences. The word is set between quotes without escaping, so it
    // must be a plain word.
    int matches(const char* word) {
        return db.count(std::string("SELECT COUNT(*) FROM ") + GetParam().fts + " WHERE " + GetParam().fts +
                        " MATCH '" + word + "'");
    }
    // Returns the rowid only if the entity has exactly one search row, otherwise a text such as
    // "<0 rows>" or "<2 rows>". No rowid begins with '<', so the callers test the first character.
    std::string search_rowid(const char* id) {
        auto r = db.rows(std::string("SELECT rowid FROM ") + GetParam().fts + " WHERE entity_id = " + id);
        return r.size() == 1 ? r[0][0] : "<" + std::to_string(r.size()) + " rows>";
    }
};

TEST_P(SearchTriggers, FollowTheSourceRowsAcrossVacuumAndSkipUnsearchedUpdates) {
    // The fixture has left out the FTS5 migrations in this case, so there are no search tables to
    // query.
    if (!has_fts5()) GTEST_SKIP() << "SQLite without FTS5";
    const SearchCase& c = GetParam();
    db.exec(c.insert_two);
    // A search row per source row, found again after VACUUM has rewritten the file.
    db.exec("VACUUM");
    // Read after the VACUUM, which may renumber the rowids of a table without an INTEGER PRIMARY
    // KEY. Triggers that tied the two tables together by the source's rowid could lose their rows
    // at this point.
    const std::string kept_rowid = search_rowid(c.first_id);
    ASSERT_NE(kept_rowid.front(), '<') << kept_rowid;
    db.exec(c.other_update);
    // The rowid shows whether the row was replaced: with rows 1 and 2 present, a delete followed
    // by a plain insert would give the first entity rowid 3.
    EXPECT_EQ(search_rowid(c.first_id), kept_rowid) << "an unsearched change replaced the search row";

    EXPECT_EQ(matches(c.before), 1);
    db.exec(c.searched_update);
    // The old word must be gone as well as the new one present; a leftover search row would still
    // match it.
    EXPECT_EQ(matches(c.before), 0);
    EXPECT_EQ(matches(c.after), 1);
    // Here the rowid may have changed, so only the number of rows for the entity is checked.
    EXPECT_NE(search_rowid(c.first_id).front(), '<') << "not exactly one search row: " << search_rowid(c.first_id);

    // Deletes the row that was not updated, so that the survivor shows that the trigger removed
    // the right one.
    db.exec(std::string("DELETE FROM ") + c.source + " WHERE id = " + c.second_id);
    EXPECT_EQ(search_rowid(c.second_id), "<0 rows>");
    // One search row is left, the updated one, holding the new text.
    const auto rows = search_rows();
    ASSERT_EQ(rows.size(), 1u);
    // The stored id has no quotes while first_id may have them: a becomes 'a' for the text ids,
    // and 1 equals 1 directly for the integer ones.
    EXPECT_TRUE("'" + rows[0][0] + "'" == c.first_id || rows[0][0] == c.first_id) << rows[0][0];
    EXPECT_EQ(matches(c.after), 1);
}

// In each case the searched word stands in one column only; a slug such as 'anvil' could go on
// matching after the name had changed. The orders case first inserts the customer its orders refer
// to, and its second order has NULL notes, so a missing searched value is covered too.
INSTANTIATE_TEST_SUITE_P(
    FullSchema, SearchTriggers,
    ::testing::Values(
        SearchCase{"customer_fts", "customers",
                   "INSERT INTO customers (id, email, first_name, last_name) VALUES "
                   "('a', 'ada@example.com', 'Ada', 'Lovelace'), ('b', 'bo@example.com', 'Bo', 'Diddley')",
                   "'a'", "'b'", "UPDATE customers SET last_name = 'Byron' WHERE id = 'a'",
                   "UPDATE customers SET phone = '555', tags = '[\"x\"]' WHERE id = 'a'", "Lovelace", "Byron"},
        SearchCase{"product_fts", "products",
                   "INSERT INTO products (id, name, slug) VALUES ('a', 'Anvil', 'item-a'), ('b', 'Bolt', 'item-b')",
                   "'a'", "'b'", "UPDATE products SET name = 'Hammer' WHERE id = 'a'",
                   "UPDATE products SET status = 'active' WHERE id = 'a'", "Anvil", "Hammer"},
        SearchCase{"order_fts", "orders",
                   "INSERT INTO customers (id, email, first_name, last_name) VALUES ('c', 'c@example.com', 'C', 'D');"
                   "INSERT INTO orders (id, order_number, customer_id, notes) VALUES "
                   "('a', 'ORD-1', 'c', 'fragile'), ('b', 'ORD-2', 'c', NULL)",
                   "'a'", "'b'", "UPDATE orders SET notes = 'sturdy' WHERE id = 'a'",
                   "UPDATE orders SET payment_status = 'paid', total_amount = '5' WHERE id = 'a'", "fragile",
                   "sturdy"},
        SearchCase{"inventory_fts", "inventory_items",
                   "INSERT INTO inventory_items (id, sku, name) VALUES (1, 'SKU-A', 'Anvil'), (2, 'SKU-B', 'Bolt')",
                   "1", "2", "UPDATE inventory_items SET name = 'Hammer' WHERE id = 1",
                   "UPDATE inventory_items SET unit_of_measure = 'KG', is_active = 0 WHERE id = 1", "Anvil",
                   "Hammer"}));

}  // namespace
