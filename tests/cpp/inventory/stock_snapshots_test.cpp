// Tests of the stock snapshot repository on a real SQLite file: capture with its totals and
// SKU-ordered lines, reads, the latest snapshot, listing and deletion.
#include "db/repos/inventory/stock_snapshots.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::CaptureStockLine;
using velmora::core::CaptureStockSnapshot;
using velmora::core::StockSnapshot;
using velmora::core::Uuid;
using velmora::db::Connection;
using velmora::db::SqlResult;
using velmora::db::Statement;
using velmora::db::StockSnapshotRepository;
using velmora::primitives::Decimal;

// Exercises the snapshot repository against a SQLite file in a temporary directory. The fixture
// opens that file twice: through a pool that the repository works on, and through a raw connection
// that counts rows and plants bad values or a changed schema behind the repository's back. Tests
// write with capture and then check what get, latest, list and delete_snapshot give back. Failures
// are compared as whole message texts, which error_text takes from a Result of whatever type, so
// rewording a message in the library breaks these tests.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// The parse results are dereferenced unchecked, so both quantities must be valid decimal texts.
// Each call makes a new product id, so two lines with the same SKU still belong to different
// products.
CaptureStockLine line(const std::string& sku, const char* on_hand, const char* available = "0",
                      std::optional<std::string> location = std::nullopt) {
    return CaptureStockLine{.product_id = Uuid::new_v4(),
                            .sku = sku,
                            .quantity_on_hand = *Decimal::parse(on_hand),
                            .quantity_available = *Decimal::parse(available),
                            .location = std::move(location)};
}

// Members are destroyed in reverse order, so the raw connection, the repository and the pool go
// before the directory that holds their file. The repository is optional because it needs the
// pool, which is only filled in SetUp.
class StockSnapshotsTest : public ::testing::Test {
protected:
    void SetUp() override {
        pool_ = velmora::testing::open_or_fail(velmora::testing::test_config(dir_.file("snapshots.db"), 2));
        // A fatal failure in SetUp keeps the test body from running, so no test reaches an empty
        // repo_.
        ASSERT_TRUE(pool_.valid());
        repo_.emplace(pool_);
        auto raw = Connection::open(dir_.file("snapshots.db"));
        ASSERT_TRUE(raw) << raw.error().text();
        raw_ = std::move(*raw);
        // Lets the raw connection wait up to five seconds for a lock held through the pool instead
        // of failing at once as busy.
        ASSERT_TRUE(raw_.set_busy_timeout(5000));
    }

    // The table name is joined into the SQL because SQLite cannot bind identifiers, so pass
    // literals only. On failure the error text takes the place of the number, and the caller's
    // comparison then shows it.
    std::string count(const char* table) {
        auto r = raw_.query_row(std::string("SELECT COUNT(*) FROM ") + table, {},
                                [](const Statement& st) -> SqlResult<std::string> { return std::string(st.column_text(0)); });
        return r ? *r : r.error().text();
    }

    // Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a
    // value. After a failed capture the test goes on with a default snapshot.
    StockSnapshot capture(std::vector<CaptureStockLine> lines, std::optional<std::string> label = std::nullopt) {
        auto s = repo_->capture(CaptureStockSnapshot{.label = std::move(label), .lines = std::move(lines)});
        EXPECT_TRUE(s) << error_text(s);
        return s ? *s : StockSnapshot{};
    }

    velmora::testing::TempDir dir_;
    velmora::db::ConnectionPool pool_;
    std::optional<StockSnapshotRepository> repo_;
    Connection raw_;
};

TEST_F(StockSnapshotsTest, CaptureStoresTheLinesAsGivenAndReturnsThemBySku) {
    // Given as B, A, C, so the order A, B, C further down can only come from sorting.
    const std::vector<CaptureStockLine> given{line("B", "10.5", "3", "aisle 4"), line("A", "2.00", "9"),
                                              line("C", "-1", "0")};
    StockSnapshot s = capture(given, "month end");
    EXPECT_EQ(s.id.version(), 4u);
    EXPECT_EQ(s.label, std::optional<std::string>("month end"));
    EXPECT_EQ(s.total_skus, 3);
    // Only on-hand quantities are summed; the sum keeps the largest scale.
    EXPECT_EQ(s.total_units.to_string(), "11.50");
    ASSERT_EQ(s.lines.size(), 3u);
    std::vector<std::string> skus;
    for (const auto& l : s.lines) {
        skus.push_back(l.sku);
        EXPECT_EQ(l.stock_snapshot_id, s.id);
        EXPECT_NE(l.id, s.id);
    }
    EXPECT_EQ(skus, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_NE(s.lines[0].id, s.lines[1].id);
    EXPECT_EQ(s.lines[0].quantity_on_hand.to_string(), "2.00");
    // A was second in the input and is first in the result, so this shows that the product id
    // moved together with its SKU.
    EXPECT_EQ(s.lines[0].product_id, given[1].product_id);
    EXPECT_EQ(s.lines[1].location, std::optional<std::string>("aisle 4"));
    EXPECT_EQ(s.lines[0].location, std::nullopt);
    EXPECT_EQ(s.lines[2].quantity_available.to_string(), "0");

    auto read = repo_->get(s.id);
    // The outer check is that the query worked, the inner one that a row was found.
    ASSERT_TRUE(read && *read) << error_text(read);
    EXPECT_EQ((*read)->captured_at, s.captured_at);
    EXPECT_EQ((*read)->total_units.to_string(), "11.50");
    EXPECT_EQ((*read)->lines.size(), 3u);
}

TEST_F(StockSnapshotsTest, DuplicateSkusCountEachTimeAndTotalsAddExactly) {
    StockSnapshot s = capture({line("A", "1.5"), line("A", "2.25")});
    // Both lines carry SKU A, so total_skus counts lines and not distinct SKUs.
    EXPECT_EQ(s.total_skus, 2);
    EXPECT_EQ(s.total_units.to_string(), "3.75");
}

TEST_F(StockSnapshotsTest, CaptureWithoutLinesIsRefusedAndStoresNothing) {
    // Calls the repository directly because the fixture's capture expects success.
    EXPECT_EQ(error_text(repo_->capture(CaptureStockSnapshot{.label = "x", .lines = {}})),
              "Validation error: a stock snapshot requires at least one line");
    EXPECT_EQ(count("stock_snapshots"), "0");
}

TEST_F(StockSnapshotsTest, GetAndDeleteOfAnUnknownIdFindNothingAndSucceed) {
    const Uuid unknown = Uuid::new_v4();
    auto none = repo_->get(unknown);
    ASSERT_TRUE(none) << error_text(none);
    EXPECT_FALSE(none->has_value());
    EXPECT_TRUE(repo_->delete_snapshot(unknown));
}

TEST_F(StockSnapshotsTest, DeleteRemovesTheSnapshotWithItsLines) {
    StockSnapshot keep = capture({line("K", "1")});
    StockSnapshot gone = capture({line("A", "1"), line("B", "2")});
    ASSERT_TRUE(repo_->delete_snapshot(gone.id));
    auto read = repo_->get(gone.id);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->has_value());
    // Three lines were stored and the two of the deleted snapshot are gone. The count goes through
    // the raw connection because get on a missing snapshot would not reveal lines left behind.
    EXPECT_EQ(count("stock_snapshot_lines"), "1");
    // Deleting the same id again still succeeds, so a caller may repeat a delete.
    EXPECT_TRUE(repo_->delete_snapshot(gone.id));
    auto kept = repo_->get(keep.id);
    ASSERT_TRUE(kept && *kept);
}

TEST_F(StockSnapshotsTest, LatestAndListGoNewestFirst) {
    auto empty = repo_->latest();
    ASSERT_TRUE(empty) << error_text(empty);
    EXPECT_FALSE(empty->has_value());

    StockSnapshot first = capture({line("A", "1")}, "first");
    StockSnapshot second = capture({line("B", "2"), line("A", "1")}, "second");
    auto latest = repo_->latest();
    ASSERT_TRUE(latest && *latest) << error_text(latest);
    EXPECT_EQ((*latest)->id, second.id);
    EXPECT_EQ((*latest)->lines.size(), 2u);

    auto all = repo_->list(std::nullopt, std::nullopt);
    ASSERT_TRUE(all) << error_text(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].id, second.id);
    EXPECT_EQ((*all)[1].id, first.id);
    // A list gives the snapshots without their lines, although total_skus still says 2; get or
    // latest is needed for the lines.
    EXPECT_TRUE((*all)[0].lines.empty());
    EXPECT_EQ((*all)[0].total_skus, 2);

    // Skips the newest snapshot and takes one, which leaves the first.
    auto paged = repo_->list(1, 1);
    ASSERT_TRUE(paged);
    ASSERT_EQ(paged->size(), 1u);
    EXPECT_EQ((*paged)[0].id, first.id);
    // A limit of zero means no rows; it is not treated as a missing limit.
    auto none = repo_->list(0, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// An empty table is the only "no snapshot"; a read that fails is reported as a failure.
TEST_F(StockSnapshotsTest, LatestReportsAFailedRead) {
    capture({line("A", "1")});
    // The stored snapshot is still there under another table name, so an empty success here would
    // wrongly say that none exists.
    ASSERT_TRUE(raw_.exec("ALTER TABLE stock_snapshots RENAME TO stock_snapshots_old"));
    EXPECT_EQ(error_text(repo_->latest()), "Database error: no such table: stock_snapshots");
}

TEST_F(StockSnapshotsTest, AStoredValueThatDoesNotParseFailsTheRead) {
    StockSnapshot s = capture({line("A", "1")});
    ASSERT_TRUE(raw_.exec("UPDATE stock_snapshot_lines SET quantity_available = 'many'"));
    EXPECT_EQ(error_text(repo_->get(s.id)),
              "Database error: Conversion error from type Text at index: 0, Invalid decimal for "
              "stock_snapshot_line.quantity_available: 'many' - Invalid decimal: unknown character");
    // The line still holds 'many', but list does not read lines, so the error names total_units.
    // It also shows that exponent notation is refused.
    ASSERT_TRUE(raw_.exec("UPDATE stock_snapshots SET total_units = '1e3'"));
    EXPECT_EQ(error_text(repo_->list(std::nullopt, std::nullopt)),
              "Database error: Conversion error from type Text at index: 0, Invalid decimal for "
              "stock_snapshot.total_units: '1e3' - Invalid decimal: unknown character");
}

}  // namespace
