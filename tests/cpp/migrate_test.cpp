// Tests of the migration runner against real database files: a fresh open
// applies everything, later opens verify, edited histories are refused, old
// histories gain checksums, and a failing migration leaves nothing behind.
#include "db/migrate.hpp"

#include "db/files/migrated_image.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "db/connection_setup.hpp"
#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::db::Connection;
using velmora::db::EmbeddedMigration;
using velmora::db::SqlResult;
using velmora::db::Statement;
using velmora::testing::TempDir;

// One row of `_migrations`. Equality covers the id and the time as well, so comparing lists taken
// before and after an open also catches a row that was deleted and written again with the same
// name and checksum.
struct Row {
    std::int64_t id;
    std::string name;
    std::string checksum;  // "<null>" for NULL
    std::string applied_at;
    friend bool operator==(const Row&, const Row&) = default;
};

// Opens the file with the usual connection settings but without running migrations, so a test can
// read or edit the history between two real opens. EXPECT stands here because ASSERT cannot be
// used in a function that returns a value.
Connection raw_connection(const std::string& path) {
    auto c = Connection::open(path);
    EXPECT_TRUE(c) << c.error().text();
    auto setup = velmora::db::configure_connection(*c);
    EXPECT_TRUE(setup) << setup.error().text();
    return std::move(*c);
}

// Reads the history through a connection of its own, closed again on return, so what it sees is
// what was committed to the file and not the state of another connection. Rows come in id order,
// which is the order they were recorded in. The table must exist already: a failed query records a
// test failure and gives an empty list.
std::vector<Row> migration_rows(const std::string& path) {
    Connection c = raw_connection(path);
    auto rows = c.query_map("SELECT id, name, checksum, applied_at FROM _migrations ORDER BY id", {},
                            [](const Statement& st) -> SqlResult<Row> {
                                // The indexes follow the column order of the SELECT above. NULL
                                // gets a text of its own so that it does not compare equal to an
                                // empty checksum.
                                return Row{st.column_int64(0), std::string(st.column_text(1)),
                                           st.column_is_null(2) ? "<null>" : std::string(st.column_text(2)),
                                           std::string(st.column_text(3))};
                            });
    EXPECT_TRUE(rows) << rows.error().text();
    return rows ? *rows : std::vector<Row>{};
}

// Asks the SQLite library itself, through a database in memory, so the answer does not depend on
// any test file. A query that fails counts as no FTS5.
bool sqlite_has_fts5() {
    auto c = Connection::open(":memory:");
    auto v = c->query_row("SELECT sqlite_compileoption_used('ENABLE_FTS5')", {},
                          [](const Statement& st) -> SqlResult<std::int64_t> { return st.column_int64(0); });
    return v && *v == 1;
}

// The migrations an open on this SQLite build applies, in order.
std::vector<EmbeddedMigration> expected_migrations() {
    std::vector<EmbeddedMigration> out;
    const bool fts5 = sqlite_has_fts5();
    for (const auto& m : velmora::db::embedded_migrations()) {
        // The same rule an open follows: a search migration is left out, not recorded as done,
        // when SQLite lacks FTS5. Expected counts therefore fit either kind of build.
        if (velmora::db::needs_fts5(m.name) && !fts5) continue;
        out.push_back(m);
    }
    return out;
}

// Opens the database as the program does, migrations included. In ASSERT_TRUE(open(db_)) the
// returned pool is a temporary that is destroyed with the statement, so the file is closed again
// before the test goes on to edit it.
velmora::core::Result<velmora::db::ConnectionPool> open(const std::string& path) {
    return velmora::db::open_database(velmora::testing::test_config(path, 1));
}

class Migrations : public ::testing::Test {
protected:
    // Must be declared before db_, whose initializer calls it: members are initialized in the
    // order they are declared.
    TempDir dir_;
    std::string db_ = dir_.file("shop.db");
};

// The input "abc" and its digest are the well-known SHA-256 example. The other tests mostly call
// migration_checksum on both sides of a comparison, so a fixed value is needed to pin the
// algorithm and the lower-case form.
TEST(MigrationChecksum, IsLowerCaseHexOfSha256) {
    EXPECT_EQ(velmora::db::migration_checksum("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Every released migration text, by the SHA-256 that the files it built record. A text that
// has been applied anywhere never changes; a schema change is a new migration, whose checksum
// joins this list when it is released.
struct Released {
    std::string_view name;
    std::string_view checksum;
};

// The entries stand in the order of the embedded list, since the test below compares the two
// position by position. A new migration goes at the end.
constexpr Released kReleased[] = {
    {"001_initial_schema", "9bce4a9ee28bb202c2f666f905cccaee646516a47dd775632f00538b40d4491a"},
    {"002_inventory", "5286559434e53f6e7f7994dd1f04496a2a5210cc3b2e6733b9567fe6427de2df"},
    {"003_returns", "017db95299f2ba16373bf6c1497a649d62520e8ab6dcd735a65e546964403944"},
    {"004_manufacturing", "4280df7ccc7f4bc6f488ae074da9988d3e9697dcd958b8f781fb43eb8e39dcef"},
    {"005_shipments", "94798b33df363d88e628599fda1d3c69f49717c98da81ca77406c0af7cb14f87"},
    {"006_payments_warranties_po_invoices", "6b7c23bc46ae8504a6daa90d464dd4b288ccf959192e8ead0ee2e831a890ac5a"},
    {"007_carts", "d26c3e3c704c903824390e22f2254ff74185dac0b320f14f0ba266ed28e37955"},
    {"008_multi_currency", "5ad9d6480e67f52cdf82f9ac520574ed593398680e682fdb2ff6b9b7fa282416"},
    {"009_tax", "9bc8e1a3a4d920b9512394a4fd48c03b98009febbf2431ac965346c53b7c87dd"},
    {"010_promotions", "28fd4b10e3e613f7417a9a302dc3853e739cb52abea86aa946bb7d16683ab79f"},
    {"011_subscriptions", "e9d3eda181ee8420ee183241e3e3c7a1a8bcfc2638d4a0124f402ac606afe79e"},
    {"012_versioning", "b5adeb6fb374a7ca0e2e2fd757c7d1cf0ee06e30c4f77d4f63d4203934aae026"},
    {"013_quality", "16aee9705fd30d6cd86c87f80027f015eb6857c5b92e8e0247d1c4723c2eada2"},
    {"014_lots", "a4b97a68785256ad38c068f24cc1f2a7bac76282e7bce346fe511d027e0c2906"},
    {"015_serials", "a23e032e05cedddbcdd9e6cc32115a22d57b6649f072a3793420a2f6fc4273cc"},
    {"016_warehouse", "50cfab2d0ae1da2025e0ceca6f4a3135cfc1a72b82c43886dfdbb017ef9bb302"},
    {"017_receiving", "8acf5678b1aeb5f7b1378d6d3e9f5186c3d7220ce80a5fbab2419c2b2890a062"},
    {"018_fulfillment", "838fcef1532d561309038fb70a82d4363bdd5a22c17a6abf17188d9b76110494"},
    {"019_accounts_payable", "d449836553511e50acecadcacf0b61c4d603e7884911e30fe51054092716458c"},
    {"020_cost_accounting", "e3a5beb25f8e66e0829f7c8a7733e4114241e272853b777a7d4ec41cf28bc0fc"},
    {"021_credit", "6e5995b27dc559710c9c5f91742e68ff6d0a5bffaabe02417691b364f92ea1e3"},
    {"022_backorder", "e390dc036ba915f068eaf5d07d05c5e0cc7949272d91a7e77a8d9fb9319b8fab"},
    {"023_accounts_receivable", "93b3a466b8185355e2b0efb27554272995704c49dbd7aa13a0207dc68dda7c38"},
    {"024_general_ledger", "70e266fa4e15c92854885681ec63ea5f7b57fc03ec3ab696b9ebdd34f46051ff"},
    {"025_performance_indexes", "2fde09b12fd5b69d99b870e2da160e16754e00330e945dc21412e37bb8270d41"},
    {"026_idempotency_keys", "c3c761fbd13405491331ef80f9c3c8f3636ce9757eb2e56409ec67c0fee8b4a7"},
    {"027_vector_search", "2ff9adadf0168e803cbc43bc6b02beb0169e6bb40510fa16b5efdcb37cb7ba86"},
    {"028_bm25_search", "2dcb19ecae4ced9b288e1727aac72346d52bc5526db235b5e4aebae29b630903"},
    {"029_x402_a2a", "15544f2cf8dc9f3cdd2028c2572a3c832c4862916d79831d94cb4080d2a25a61"},
    {"030_x402_credits", "fe4959ea0cf86176422ab060169b80b2676e7c14221305787c2a958ea7c8a791"},
    {"031_erc8004", "130eca67ec12f287d256c13bdc8909b1ac3673da26002c3ed8a754203f7a8bcf"},
    {"032_custom_objects", "731934b95fbd895990366f4609230b6210be03661c91ed1c303aa616391446ff"},
    {"033_orders_cart_id", "a3f4dc3afccb404eeb572ceadc10f25bc82823b9888f12a754de310f4e7437dc"},
    {"034_x402_nonce_integrity", "dde897e4c82624d258b03f4b9edc201b70dc5f3b67a243245badd50e7aae248e"},
    {"035_x402_pqc", "ced883ebdda5351d8a9e81027b63add7c3413bea77a24ac0776fe9278751157c"},
    {"036_fix_updated_at_triggers", "46589bc8632bbcf97644a1b8a6d1ed38fa7e450800d036a4d2413deb4e785b5c"},
    {"037_commerce_entities", "9505cc3c88c77701b09eec7df70fd5db7d813b915c20871232ceccff74f64bb0"},
    {"038_fix_location_inventory_trigger", "9d4882a4cf6052fec1311c9fb69ab90924981a3fb0abec8b286f6f22c27c461d"},
    {"039_b2b_erp_entities", "5af434f9ea87fd03549cf32cd150e3c6ec5546a78a69033bd555e1e97585e2d8"},
    {"040_supplier_skus", "a664c86fc2edde90a783e9317ba7d3522a9411b096b4ade52d55341adc0550e7"},
    {"041_vendor_returns", "ba351711d5e273e57002bb792a7bae8d87bdcbbfcfb5af925a856e50703392d2"},
    {"042_vendor_credits", "22277906822e04c3dcc95cbf05cfdd478f644a2caceec59c880661aa289b5cad"},
    {"043_payment_obligations", "3c833acad0db168b9f693ca6969e4de3a24dc051359db72d12ab35919378ccae"},
    {"044_price_levels", "6fe484761a8fcc5c4fc1bfc559538e91526540448807b81f1f7de329eebf0f2e"},
    {"045_prepayments", "6975c32d42c12fa484dea0816d7976adefa8a4a8199ff7ea0c7516b9fe461af0"},
    {"046_price_schedules", "25209d16d1f6e196567899ea56db8de995c039334684bda0c9c4b1bb9243c091"},
    {"047_activity_logs", "754965bcbe357028793c38c97d12b0af78254b65138173895a3eed4ef5738f22"},
    {"048_integration_mappings", "1072fb0a2280b6bdb3880b1ef76bd6d086896cd1a95667843b4184b13f998e07"},
    {"049_inbound_shipments", "adadd9a4c9409b1da2b975c781c6823a802b67ba763721dfda1e7e31a211069c"},
    {"050_purgatory", "8eaca083497db5aa2131470ee67544962e382a5d86eb92c379e02a39a573ea21"},
    {"051_print_stations", "3afe2f72def761ba8105ed2a588ddb8a0e6d3267d187aa49fc946e94db045a15"},
    {"052_edi_documents", "8796391ea0cd130742b49aa167dc1879dbf8ba1a07fcaca3bb1de8286b3f9770"},
    {"053_integration_field_mappings", "85739476bad1ef871f631534606cfb5e92472d872d457330b5f6805f44b41c38"},
    {"054_topology_snapshots", "28cb690750aad600b85c108a73c5110a6b2c6e4d033189ebe751656af74a88a7"},
    {"055_stock_snapshots", "334a2de1fb7d67d3238c59e8d0e563490364a662146e23fd761d2b9e88ab0cb1"},
    {"056_rewards", "90a0b1979b6b91983a23f45e567403b87a0963c8637d24747159ea2fafe8ce3d"},
    {"057_loyalty_tiers", "635930582e534ee5f5178b918fd441c61a108ffaf7a2ef0cfd03581c1c855682"},
    {"058_wishlist_item_fields", "ae6a65c184febbfb1b755a54fa6a4d3f1a0a9672a7bf835ab5a853acbfc79ff0"},
    {"059_fraud", "cc3ef7cefcc12dfb81f968c875d6bcc9b44441d71d974824d3d0e1a27d693f1f"},
    {"060_fixed_assets_revrec", "302fbed61dac2207dd6e88dd4317080ee929dd9888475a4fb37a791869037b5d"},
    {"061_gl_auto_posting_flags", "a46511e9e3fb0f7cfa857f3d4d0f7c327228f91de9b0fe405e3a76079133d81d"},
    {"062_cycle_counts", "e5953f5c5ea2df52ea89b2c6e04cb6fa514d52894bd5c302353785497e5eb33e"},
    {"063_gl_fx_revaluation", "28a1e034c9ba83c6c513fa0ec2c37ac771d14981ea6f080801c768bca8c0df72"},
    {"064_http_idempotency", "8eced068497038419f880a9610cbb5f469494cb3977f20448defbd39c15b62e1"},
    {"065_zone_shipping_methods", "ea4602f6ed1b72481229373a05d610e75e767e37258cf07edec9e6c598f1c08b"},
    {"066_search_configs", "76895157f613f778918a85483d2137eb38b3de5a6d4564e3b5a5565eef500261"},
    {"067_expiring_hold_index", "4d7b8add5c697d858492c2dc66dc26838678d46017cf30493fc1e65927933984"},
    {"068_list_order_indexes", "48369dc174e2362715b9e3e658ff75b6609fc277bda9d19d733c19f30454dd31"},
    {"069_search_trigger_lookups", "629ec4cfa44c6fd728a410acaffbebba5670d70b6f215a45b9f74f117381dda2"},
    {"070_orders_created_at_index", "0db9478b6ea4c2140dd077495b7099c690672dd34a03268223964b34220ea5a5"},
    {"071_orders_status_updated_at_index", "6458d705996cf80dbce726636ebac0598b00fd59dc8d75769dd99dd313b65b35"},
    {"072_gl_journal_entries_status_date_index", "36e2c1b0510a88ff6ab08bccf6ac9c3ee8b71dfcd6026c044c2a8d2ea49bac8a"},
    {"073_gl_journal_entry_lines_entry_amounts_index", "0dd263d923eb24fd1f73c1e7f308757c015a011d36affbf5ea8b87bc04835484"},
    {"074_inventory_transactions_created_at_index", "52b020426a277323020e8ae5524e8c1a4b8fb55a69f134279e3ad46685b8ca84"},
    {"075_returns_created_at_index", "fc1786ac0760664fbbcf0d73b1ffa8a2f750d050dc661c8994a47ac0c909bd8c"},
    {"076_order_items_sku_index", "2ffd7524c9c3a80c5d6d8a1f9ccf810d04d77ee0c79a440a4a9ba78df482724f"},
    {"077_invoices_customer_created_at_index", "7fada2aeac13ac1ab02b9e89d87ff05b658d33395ccf71984df4bca7337ba202"},
    {"078_orders_customer_totals_index", "c4075233d990564847ffe607a473fc64f9215f8a24e444dc065997afdd675d6d"},
};

TEST(MigrationTexts, EveryReleasedTextIsEmbeddedByteForByteInItsPlace) {
    // Every migration the program carries is in the table: a new one adds its line when it lands.
    const auto embedded = velmora::db::embedded_migrations();
    // This has to be an ASSERT: the loop indexes the embedded list by the size of the table, and a
    // shorter list would be read past its end.
    ASSERT_EQ(embedded.size(), std::size(kReleased));
    for (std::size_t i = 0; i < std::size(kReleased); ++i) {
        // Comparing by position means that a migration moved to another place fails here even when
        // its text is unchanged.
        EXPECT_EQ(embedded[i].name, kReleased[i].name) << "position " << i;
        // The checksum is taken from the embedded SQL text itself, so a single changed byte fails,
        // a space or a line ending included. Files that already recorded the old checksum would
        // refuse to open with such a text.
        EXPECT_EQ(velmora::db::migration_checksum(embedded[i].sql), kReleased[i].checksum) << kReleased[i].name;
    }
}

TEST_F(Migrations, FreshDatabaseGetsEveryMigrationWithItsChecksum) {
    ASSERT_TRUE(open(db_));
    const auto rows = migration_rows(db_);
    const auto expected = expected_migrations();
    // Stops before the loop, which reads both lists with the same index.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, expected[i].name);
        EXPECT_EQ(rows[i].checksum, velmora::db::migration_checksum(expected[i].sql)) << rows[i].name;
        // SHA-256 gives 32 bytes, and two hex digits for each make 64.
        EXPECT_EQ(rows[i].checksum.size(), 64u);
        EXPECT_EQ(rows[i].checksum.find_first_not_of("0123456789abcdef"), std::string::npos);
        // The rows arrive sorted by id, so this check rules out equal ids. That the migrations ran
        // in list order is shown by the name comparison above, which pairs row i with expected
        // migration i.
        if (i > 0) {
            EXPECT_GT(rows[i].id, rows[i - 1].id);
        }
    }

    // The bookkeeping table is exactly the one the runner creates.
    Connection c = raw_connection(db_);
    // SQLite keeps the text of each CREATE statement in sqlite_master, so the table can be
    // compared with the runner's own constant, character for character.
    auto ddl = c.query_row("SELECT sql FROM sqlite_master WHERE name = '_migrations'", {},
                           [](const Statement& st) -> SqlResult<std::string> { return std::string(st.column_text(0)); });
    ASSERT_TRUE(ddl);
    std::string want(velmora::db::kCreateMigrationsTable);
    // The clause with its trailing space is 14 characters long (2 + 1 + 3 + 1 + 6 + 1). If the
    // constant ever loses it, find returns npos and replace throws, which fails the test.
    want.replace(want.find("IF NOT EXISTS "), 14, "");  // SQLite keeps the text without the clause
    EXPECT_EQ(*ddl, want);
}

TEST_F(Migrations, SecondOpenVerifiesAndChangesNothing) {
    ASSERT_TRUE(open(db_));
    const auto before = migration_rows(db_);
    // The second pool stays open while the rows are read below through a separate connection.
    // Equal rows, times included, show that the open verified the history without rewriting it.
    auto again = open(db_);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(migration_rows(db_), before);
}

TEST_F(Migrations, ChangedChecksumRefusesTheOpen) {
    ASSERT_TRUE(open(db_));
    // Position 4 is the fifth migration, 005_shipments. It lies in the middle of the history, so
    // both the lookup and the message have to name the right row.
    const EmbeddedMigration& m = velmora::db::embedded_migrations()[4];
    const std::string good = velmora::db::migration_checksum(m.sql);
    std::string bad = good;
    // Changes one digit and leaves the value well formed, 64 hex digits as before, so the refusal
    // must come from comparing and not from a check of the format. For 005_shipments the digit at
    // index 10 is 3 and becomes 0.
    bad[10] = bad[10] == '0' ? '1' : '0';
    {
        // The inner block closes this connection before the next open, so the edit is committed
        // and holds no lock.
        Connection c = raw_connection(db_);
        // The values are bound in the order of the question marks: the checksum first, then the
        // name.
        const velmora::db::SqlValue params[] = {bad, std::string(m.name)};
        ASSERT_TRUE(c.execute("UPDATE _migrations SET checksum = ? WHERE name = ?", params));
    }
    auto reopened = open(db_);
    ASSERT_FALSE(reopened);
    // In the message, "expected" is the checksum of the text the program carries and "found" is
    // the one stored in the file.
    EXPECT_EQ(reopened.error().message(), "Database error: Migration failed: migration checksum mismatch for " +
                                              std::string(m.name) + ": expected " + good + ", found " + bad);
}

TEST_F(Migrations, EmptyAndNullChecksumsAreBackfilled) {
    ASSERT_TRUE(open(db_));
    const auto before = migration_rows(db_);
    {
        Connection c = raw_connection(db_);
        // The two forms of a missing checksum are planted in different rows, the empty text in the
        // first and NULL in the last, so one open has to fill in both.
        ASSERT_TRUE(c.exec("UPDATE _migrations SET checksum = '' WHERE id = (SELECT MIN(id) FROM _migrations);"
                           "UPDATE _migrations SET checksum = NULL WHERE id = (SELECT MAX(id) FROM _migrations);"));
    }
    ASSERT_TRUE(open(db_));
    // The full rows must match the ones from before the edit: the checksums return, while ids and
    // times stay, so the rows are updated in place and the migrations are not run again. A NULL
    // left behind would show up as "<null>".
    EXPECT_EQ(migration_rows(db_), before);
}

TEST_F(Migrations, HistoryWithoutChecksumColumnGainsItAndItsChecksums) {
    ASSERT_TRUE(open(db_));
    const auto before = migration_rows(db_);
    {
        Connection c = raw_connection(db_);
        // Gives the table the shape of a history that was written before checksums were kept, with
        // names, ids and times still there.
        ASSERT_TRUE(c.exec("ALTER TABLE _migrations DROP COLUMN checksum"));
    }
    auto reopened = open(db_);
    ASSERT_TRUE(reopened) << reopened.error().message();
    // The query in migration_rows names its columns, so the rows compare equal wherever the
    // regained column stands in the table.
    EXPECT_EQ(migration_rows(db_), before);
}

// One planted history row and what the next open should say about it. A null name is worked out
// when the test runs, because the next version depends on how many migrations the program carries,
// and a fixed one would go stale with each new migration.
struct RecordedCase {
    // Becomes the last part of the test's name, so it has to be unique among the cases and made of
    // letters, digits and underscores.
    const char* label;
    const char* name;      // the row planted in `_migrations`; null for the next version
    const char* refusal;   // the open's message, or "" when the open succeeds
};

// The parameter comes in through WithParamInterface and not TestWithParam, because Migrations
// already derives from ::testing::Test and a second copy of that base would not work.
class RecordedMigration : public Migrations, public ::testing::WithParamInterface<RecordedCase> {};

// A version beyond the last one this program has means a newer program migrated the file:
// the open is refused and writes nothing. A name this program does not know, at a version it
// does know, is not its business and is ignored.
TEST_P(RecordedMigration, BeyondTheLastKnownVersionIsRefused) {
    ASSERT_TRUE(open(db_));
    // No name: the version right after the program's last migration.
    std::string name = GetParam().name ? GetParam().name : "";
    // Null is turned into an empty text because a std::string must not be built from a null
    // pointer. In the case without a name, the block below then fills in the real message.
    std::string refusal = GetParam().refusal ? GetParam().refusal : "";
    if (!GetParam().name) {
        const std::string_view last = velmora::db::embedded_migrations().back().name;
        // The first three characters of the name are the version. With
        // 078_orders_customer_totals_index last, "078" is read in base ten as 78, and next is
        // "79".
        const std::string next = std::to_string(std::stoi(std::string(last.substr(0, 3))) + 1);
        // Pads the version to three digits, so 79 gives 079_from_a_later_version. The min keeps
        // the unsigned subtraction from wrapping round once a version has more than three digits;
        // then no zeros are added.
        name = std::string(3 - std::min<std::size_t>(3, next.size()), '0') + next + "_from_a_later_version";
        // The message shows the version without its leading zeros, 79 and not 079.
        refusal = "database was written by a newer version (migration " + next + ")";
    }
    {
        Connection c = raw_connection(db_);
        const velmora::db::SqlValue params[] = {name};
        // The checksum 'zz' matches no migration text. The cases that open successfully thus also
        // show that the checksum of a row with an unknown name is not compared with anything.
        ASSERT_TRUE(c.execute("INSERT INTO _migrations (name, checksum) VALUES (?, 'zz')", params));
    }
    // Taken after the row is planted, so the last comparison covers the planted row as well:
    // whether the open is refused or succeeds, it may neither change, remove nor add a row.
    const auto before = migration_rows(db_);
    auto reopened = open(db_);
    if (refusal.empty()) {
        EXPECT_TRUE(reopened) << reopened.error().message();
    } else {
        ASSERT_FALSE(reopened);
        EXPECT_EQ(reopened.error().message(), refusal);
    }
    EXPECT_EQ(migration_rows(db_), before);
}

// The cases cover both sides of the limit. 00999 is reported as 999, so leading zeros do not
// count, and the thirty-digit version is too large for a 64-bit integer but must still be
// recognised as later and printed in full. A known version with another name, or a name with no
// version, lets the open succeed.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordedMigration,
    ::testing::Values(
        RecordedCase{"NextVersion", nullptr, nullptr},
        RecordedCase{"FarLaterVersion", "00999_far_later", "database was written by a newer version (migration 999)"},
        RecordedCase{"HugeVersion", "123456789012345678901234567890_x",
                     "database was written by a newer version (migration 123456789012345678901234567890)"},
        RecordedCase{"UnknownNameAtAKnownVersion", "012_from_another_branch", ""},
        RecordedCase{"NoVersion", "manual_fixup", ""}),
    [](const auto& info) { return std::string(info.param.label); });

// Checks the ready-made database that new files can be written from: it has to be equivalent to a
// file that was migrated step by step.
TEST(MigratedImage, IsBuiltOnceAndHoldsEveryMigration) {
    auto first = velmora::db::migrated_image();
    auto second = velmora::db::migrated_image();
    ASSERT_TRUE(first && second) << (first ? second.error().message() : first.error().message());
    // Compares addresses, not contents: the second call has to hand out the very object the first
    // one built, not an equal copy.
    EXPECT_EQ(first->get(), second->get());

    // A database made from it has every migration recorded, and a connection set up as the
    // pool sets one up verifies them without applying anything.
    TempDir dir;
    const std::string path = dir.file("image.db");
    // The first star unwraps the result and the second the pointer it holds, so the image itself
    // is passed.
    velmora::testing::write_fresh_database(**first, path);
    const auto rows = migration_rows(path);
    const auto expected = expected_migrations();
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, expected[i].name);
        EXPECT_EQ(rows[i].checksum, velmora::db::migration_checksum(expected[i].sql));
    }
    Connection c = raw_connection(path);
    // Called without a list, the runner uses the embedded migrations. Since every one is recorded
    // already, it has nothing to do but verify, and the unchanged rows below confirm it.
    ASSERT_TRUE(velmora::db::apply_migrations(c));
    EXPECT_EQ(migration_rows(path), rows);
}

TEST_F(Migrations, FailingMigrationLeavesNothingOfItself) {
    Connection c = raw_connection(db_);
    // The second migration fails at its second statement, after its CREATE TABLE has already
    // succeeded, so there is something to undo. The third is valid and would show up if the run
    // went on after a failure.
    const EmbeddedMigration list[] = {
        {"001_first", "CREATE TABLE first_table (x INTEGER);"},
        {"002_broken", "CREATE TABLE half_done (x INTEGER);\nINSERT INTO no_such_table VALUES (1);"},
        {"003_never", "CREATE TABLE never_made (x INTEGER);"},
    };
    auto r = velmora::db::apply_migrations(c, list);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Database error: Database error: no such table: no_such_table");
    // The failed migration's transaction has to be ended before the runner returns. Left open, it
    // would keep half_done visible to this connection and get in the way of the next run.
    EXPECT_FALSE(c.in_transaction());

    auto tables = c.query_map("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", {},
                              [](const Statement& st) -> SqlResult<std::string> { return std::string(st.column_text(0)); });
    ASSERT_TRUE(tables);
    // SQLite rolls back CREATE TABLE like any other change, so half_done is gone. The table
    // first_table stays, which shows that each migration is committed by itself and not the whole
    // run at once. The underscore sorts before the small letters, hence the order.
    EXPECT_EQ(*tables, (std::vector<std::string>{"_migrations", "first_table"}));
    auto names = c.query_map("SELECT name FROM _migrations ORDER BY id", {},
                             [](const Statement& st) -> SqlResult<std::string> { return std::string(st.column_text(0)); });
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"001_first"}));

    // The next run continues where this one stopped.
    const EmbeddedMigration mended[] = {list[0], {"002_broken", "CREATE TABLE half_done (x INTEGER);"}, list[2]};
    // None of the CREATE statements says IF NOT EXISTS, so this run would fail if 001_first were
    // applied again or if half_done had been left behind.
    ASSERT_TRUE(velmora::db::apply_migrations(c, mended));
    auto count = c.query_row("SELECT COUNT(*) FROM _migrations", {},
                             [](const Statement& st) -> SqlResult<std::int64_t> { return st.column_int64(0); });
    EXPECT_EQ(*count, 3);
}

// A file opened without FTS5 has neither the search tables nor the migration that rewrites their
// triggers; the first open with FTS5 applies both, in list order, after everything else it has.
TEST_F(Migrations, SearchMigrationsSkippedOnceAreAppliedLaterInOrder) {
    if (!sqlite_has_fts5()) GTEST_SKIP() << "this SQLite has no FTS5";
    {
        // Builds the file as a SQLite without FTS5 would leave it, by handing the runner the
        // embedded list without the search migrations. The block ends with the connection closed,
        // before the real open below.
        std::vector<EmbeddedMigration> without_search;
        for (const auto& m : velmora::db::embedded_migrations()) {
            if (!velmora::db::needs_fts5(m.name)) without_search.push_back(m);
        }
        Connection c = raw_connection(db_);
        ASSERT_TRUE(velmora::db::apply_migrations(c, without_search));
    }
    const auto before = migration_rows(db_);
    ASSERT_TRUE(open(db_));
    const auto after = migration_rows(db_);
    // The two extra rows are the search migrations. This is an ASSERT because the lines below read
    // up to position before.size() + 1, and std::equal needs the second list to be at least as
    // long as the first.
    ASSERT_EQ(after.size(), before.size() + 2);
    // The earlier rows must come first and unchanged. Ids follow the order of application, so
    // migrations that are made up for later stand after the ones already there, whatever their
    // place in the list.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    EXPECT_EQ(after[before.size()].name, velmora::db::kFts5MigrationName);
    EXPECT_EQ(after[before.size() + 1].name, velmora::db::kFts5TriggerMigrationName);

    // The update trigger is the rewritten one: it fires only for a searched column.
    Connection c = raw_connection(db_);
    // Reads the trigger's stored text: its name alone would not tell the rewritten trigger from
    // the one it replaced, as the column list is where the rewriting shows.
    auto sql = c.query_row("SELECT sql FROM sqlite_master WHERE name = 'product_fts_au'", {},
                           [](const Statement& st) -> SqlResult<std::string> { return std::string(st.column_text(0)); });
    ASSERT_TRUE(sql);
    EXPECT_NE(sql->find("AFTER UPDATE OF id, name, description, slug ON products"), std::string::npos) << *sql;
}

TEST_F(Migrations, Fts5MigrationIsAppliedWhenSqliteHasFts5) {
    if (!sqlite_has_fts5()) GTEST_SKIP() << "this SQLite has no FTS5";
    ASSERT_TRUE(open(db_));
    Connection c = raw_connection(db_);
    // FTS5 keeps the data of a virtual table in further tables whose names add a suffix, such as
    // customer_fts_data. Matching the exact name leaves those out, so the count is 1.
    auto n = c.query_row("SELECT COUNT(*) FROM sqlite_master WHERE name = 'customer_fts'", {},
                         [](const Statement& st) -> SqlResult<std::int64_t> { return st.column_int64(0); });
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1);
}

}  // namespace
