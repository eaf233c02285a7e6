// Tests of the order staging area below the Python layer: the resolution rules, the row readers
// with rows the repository would never write, and the repository's paging of lines, posting and
// patches on a real SQLite file.
#include "db/repos/channels/purgatory.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/models/channels/purgatory.hpp"
#include "db/backend.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::PurgatoryLineItem;
using velmora::core::PurgatoryOrder;
using velmora::core::Uuid;
using velmora::db::PurgatoryRepository;
using velmora::testing::dec;
using velmora::testing::error_text;

// ---- Resolution rules -----------------------------------------------------------------------------

struct LineCase {
    // Doubles as the test name through the lambda at the end of INSTANTIATE_TEST_SUITE_P, so each
    // case needs its own, made of letters, digits and underscores, as Google Test requires.
    const char* name;
    bool product, ignore, non_physical;
    bool resolved;
};

class LineResolution : public ::testing::TestWithParam<LineCase> {};

// The line under test is checked alone and then inside an order, so the three functions must agree
// about it.
TEST_P(LineResolution, NeedsAProductOrAFlag) {
    const LineCase& c = GetParam();
    PurgatoryLineItem line{.ignore_item = c.ignore, .non_physical = c.non_physical};
    // A random id will do: no product is stored here, so the rule can look at nothing but the
    // presence of an id.
    if (c.product) line.product_id = Uuid::new_v4();
    EXPECT_EQ(velmora::core::purgatory_line_is_resolved(line), c.resolved);
    PurgatoryOrder order;
    // The second line is ignored and therefore resolved, which leaves the line under test to
    // decide the result. For "nothing" the count is 1 and the order is not ready; for the other
    // cases it is 0 and the order is ready.
    order.items = {line, PurgatoryLineItem{.ignore_item = true}};
    EXPECT_EQ(velmora::core::purgatory_unresolved_count(order), c.resolved ? 0u : 1u);
    EXPECT_EQ(velmora::core::purgatory_ready_to_post(order), c.resolved);
}

// One case with neither product nor flag, one for each way to resolve a line, and one with two of
// them at once, which must not cancel each other.
INSTANTIATE_TEST_SUITE_P(Cases, LineResolution,
                         ::testing::Values(LineCase{"nothing", false, false, false, false},
                                           LineCase{"product", true, false, false, true},
                                           LineCase{"ignored", false, true, false, true},
                                           LineCase{"non_physical", false, false, true, true},
                                           LineCase{"product_and_ignored", true, true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A count of zero unresolved lines is not enough to post: with no lines the count is 0 as well, so
// readiness must also ask for at least one line.
TEST(OrderResolution, AnOrderWithoutLinesIsNeverReady) {
    PurgatoryOrder empty;
    EXPECT_EQ(velmora::core::purgatory_unresolved_count(empty), 0u);
    EXPECT_FALSE(velmora::core::purgatory_ready_to_post(empty));
}

// ---- Store ----------------------------------------------------------------------------------------

class PurgatoryStoreTest : public velmora::testing::RepositoryTest<PurgatoryRepository> {
protected:
    // Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
    // returns an order. After a failure the caller gets an order without lines, so it has to check
    // the size before it indexes items.
    PurgatoryOrder ingest(std::vector<velmora::core::IngestLineItemInput> items) {
        auto o = repo().ingest({.external_order_id = "SO", .items = std::move(items)});
        EXPECT_TRUE(o) << error_text(o);
        return o ? *o : PurgatoryOrder{};
    }
};

TEST_F(PurgatoryStoreTest, RowsOtherWritersLeaveReadAsTheirMeaning) {
    const std::string id = Uuid::new_v4().to_string();
    // Raw SQL goes round the repository's writer: an empty text as the channel, 2 as a boolean,
    // and metadata keys out of order. created_at is left out, so the schema must fill it.
    exec("INSERT INTO purgatory_orders (id, channel_id, external_order_id, is_posted, metadata) VALUES ('" + id +
         "', '', 'X', 2, '{\"z\":1, \"a\":[{\"d\":1,\"c\":2}]}')");
    // The empty product_id must read as none and the 2 as true; the negative quantity has to keep
    // its sign and its trailing zero.
    exec("INSERT INTO purgatory_line_items (id, purgatory_order_id, external_sku, product_id, quantity, ignore_item)"
         " VALUES ('" + Uuid::new_v4().to_string() + "', '" + id + "', 'A', '', '-0.50', 2)");
    auto o = repo().get(*Uuid::parse(id));
    // Two levels are checked: the call succeeded, and it found an order.
    ASSERT_TRUE(o && *o) << error_text(o);
    EXPECT_FALSE((*o)->channel_id);
    EXPECT_TRUE((*o)->is_posted);
    // Keys come back sorted at both depths, the object inside the array included, and the space in
    // the stored text is gone.
    EXPECT_EQ(velmora::core::json::dump((*o)->metadata), R"({"a":[{"c":2,"d":1}],"z":1})");
    // The table holds a single row, so the query needs no WHERE. The expected time is read back
    // from the database because its value is not known beforehand.
    EXPECT_EQ((*o)->created_at, *velmora::core::parse_stored_timestamp(value("SELECT created_at FROM purgatory_orders")));
    ASSERT_EQ((*o)->items.size(), 1u);
    EXPECT_FALSE((*o)->items[0].product_id);
    EXPECT_TRUE((*o)->items[0].ignore_item);
    EXPECT_EQ((*o)->items[0].quantity.to_string(), "-0.50");

    // One unreadable line fails the read of the whole order; it is not skipped or read as zero. A
    // result of 0 from rfind with start 0 means "begins with", which leaves the parser's own
    // reason after the dash open.
    exec("UPDATE purgatory_line_items SET quantity = 'many'");
    EXPECT_EQ(error_text(repo().get(*Uuid::parse(id))).rfind(
                  "Database error: Conversion error from type Text at index: 0, Invalid decimal for "
                  "purgatory_line.quantity: 'many' - ",
                  0),
              0u);
    exec("UPDATE purgatory_orders SET id = 'bad', is_posted = 0");
    EXPECT_EQ(error_text(repo().list({})).rfind(
                  "Database error: Conversion error from type Text at index: 0, Invalid UUID for purgatory_order.id: "
                  "'bad' - ",
                  0),
              0u);
}

TEST_F(PurgatoryStoreTest, APageOfMoreThan500OrdersCarriesEveryOrdersLines) {
    // 501 orders with two lines each, in descending SKU order, and one order without lines.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 502) "
         "INSERT INTO purgatory_orders (id, external_order_id, created_at, updated_at) "
         "SELECT printf('00000000-0000-4000-8000-%012d', i), 'SO-' || i, "
         "printf('2024-01-01T00:%02d:%02d+00:00', i / 60, i % 60), '2024-01-01T00:00:00+00:00' FROM n");
    // The table was empty, so rowid equals i, and the limit of 501 leaves SO-502 without lines.
    // The B lines go in before the A lines and have smaller ids, so neither insertion order nor id
    // order can give the A-first result expected below.
    exec("INSERT INTO purgatory_line_items (id, purgatory_order_id, external_sku, quantity) "
         "SELECT printf('10000000-0000-4000-8000-%012d', rowid), id, 'SKU-' || external_order_id || '-B', '1' "
         "FROM purgatory_orders WHERE rowid <= 501");
    exec("INSERT INTO purgatory_line_items (id, purgatory_order_id, external_sku, quantity) "
         "SELECT printf('20000000-0000-4000-8000-%012d', rowid), id, 'SKU-' || external_order_id || '-A', '2' "
         "FROM purgatory_orders WHERE rowid <= 501");
    auto page = repo().list({.limit = 1000});
    ASSERT_TRUE(page) << error_text(page);
    ASSERT_EQ(page->size(), 502u);
    // For i = 502 the time is 00:08:22 (502 / 60 = 8, 502 % 60 = 22), the latest of all.
    EXPECT_EQ((*page)[0].external_order_id, "SO-502");  // newest first
    EXPECT_TRUE((*page)[0].items.empty());
    // Starts at 1 because entry 0 is the order without lines. Checking each of the other 501 shows
    // that lines are neither lost nor given to another order beyond the 500th.
    for (std::size_t i = 1; i < page->size(); ++i) {
        const PurgatoryOrder& o = (*page)[i];
        ASSERT_EQ(o.items.size(), 2u) << o.external_order_id;
        EXPECT_EQ(o.items[0].external_sku, "SKU-" + o.external_order_id + "-A");
        EXPECT_EQ(o.items[1].external_sku, "SKU-" + o.external_order_id + "-B");
        EXPECT_EQ(o.items[0].purgatory_order_id, o.id);
    }
    // A very large limit is accepted, not refused, and still returns all 502 orders.
    auto capped = repo().list({.limit = 5000});
    ASSERT_TRUE(capped) << error_text(capped);
    EXPECT_EQ(capped->size(), 502u);
    // With no limit given, skipping 2 of 502 orders leaves 500, and all of them come back, so the
    // default page holds at least 500.
    auto default_page = repo().list({.offset = 2});
    ASSERT_TRUE(default_page) << error_text(default_page);
    EXPECT_EQ(default_page->size(), 500u);
}

TEST_F(PurgatoryStoreTest, PostCountsUnresolvedLinesAndNothingIsWrittenForAnEmptyIngest) {
    EXPECT_EQ(error_text(repo().ingest({.external_order_id = "SO"})),
              "Validation error: an ingested order requires at least one line");
    // The refused ingest must not leave an order row without lines behind.
    EXPECT_EQ(value("SELECT COUNT(*) FROM purgatory_orders"), "0");

    const Uuid product = Uuid::new_v4();
    // Sent as E to A but returned by SKU, so the indexes below are A 0, B 1, C 2, D 3, E 4. C and
    // E have no product and are the two unresolved lines.
    const PurgatoryOrder o = ingest({{"E", dec("1"), std::nullopt},
                                     {"D", dec("1"), product},
                                     {"C", dec("1"), std::nullopt},
                                     {"B", dec("1"), product},
                                     {"A", dec("1"), product}});
    ASSERT_EQ(o.items.size(), 5u);
    EXPECT_EQ(o.items[0].external_sku, "A");
    EXPECT_EQ(error_text(repo().post(o.id)), "Validation error: 2 line(s) still unresolved");
    // A refused post leaves the stored flag as it was.
    EXPECT_EQ(value("SELECT is_posted FROM purgatory_orders"), "0");

    // The two open lines are settled in different ways, C by a flag and E by a product, and the
    // post must accept both.
    auto ignored = repo().map_line(o.id, o.items[2].id, {.ignore_item = true});  // C
    ASSERT_TRUE(ignored) << error_text(ignored);
    auto mapped = repo().map_line(o.id, o.items[4].id, {.product_id = product});  // E
    ASSERT_TRUE(mapped) << error_text(mapped);
    auto posted = repo().post(o.id);
    ASSERT_TRUE(posted) << error_text(posted);
    EXPECT_TRUE(posted->is_posted);
    // A repeated post is a conflict, while an unknown id is not found; the two errors must stay
    // apart.
    EXPECT_EQ(error_text(repo().post(o.id)), "Conflict: order is already posted");
    EXPECT_EQ(error_text(repo().post(Uuid::new_v4())), "Record not found");

    // Being posted does not stop a delete, and the order's lines go with it.
    ASSERT_TRUE(repo().delete_order(o.id));
    EXPECT_EQ(value("SELECT COUNT(*) FROM purgatory_line_items"), "0");
    // Deleting an order that is already gone succeeds, so a caller can repeat the call.
    EXPECT_TRUE(repo().delete_order(o.id));
}

// Goes through the free functions, which take a backend, where the tests above call the repository
// directly.
TEST_F(PurgatoryStoreTest, TheEntriesAskForTheCapabilityAndReachTheStore) {
    velmora::db::SqliteBackend backend(pool_);
    auto o = velmora::db::purgatory_ingest(backend, {.external_order_id = "SO", .items = {{"A", dec("1"), {}}}});
    ASSERT_TRUE(o) << error_text(o);
    auto m = velmora::db::purgatory_map_line(backend, o->id, o->items[0].id, {.non_physical = true});
    ASSERT_TRUE(m) << error_text(m);
    EXPECT_TRUE(m->items[0].non_physical);
    // The line id exists but the order id does not: a line cannot be reached through an order it
    // does not belong to.
    EXPECT_EQ(error_text(velmora::db::purgatory_map_line(backend, Uuid::new_v4(), o->items[0].id, {})),
              "Record not found");
}

}  // namespace
