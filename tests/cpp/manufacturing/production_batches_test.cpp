// Tests of the production batch store on real SQLite files: the status words, stored rows read
// back (defaults, other time forms, unreadable status and list), the list merge and removal
// rules, the partial update, paging, and a write retried on a busy database.
#include "db/repos/manufacturing/production_batches.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage_test_support.hpp"

namespace {

using velmora::core::CreateProductionBatch;
using velmora::core::ProductionBatch;
using velmora::core::ProductionBatchStatus;
using velmora::core::Uuid;
using velmora::db::ProductionBatchRepository;

// Folds a result to one text, so one EXPECT_EQ can cover both outcomes. The error is read only
// when the result holds no value.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// A fixed id per number: "00000007-0000-4000-8000-000000000000".
Uuid id(int n) {
    // Pads on the left to eight digits, so 12 gives "00000012". The subtraction is unsigned, so n
    // must not have more than eight digits, and a minus sign would spoil the id that is
    // dereferenced below.
    std::string text = std::to_string(n);
    return *Uuid::parse(std::string(8 - text.size(), '0') + text + "-0000-4000-8000-000000000000");
}

// No test stores a batch under this id, and id() cannot produce it because its tail differs. It
// stands for the batch that does not exist.
const Uuid kUnknown = *Uuid::parse("7d444840-9dc0-11d1-b245-5ffdce74fad2");

// A parsed value of nullopt means that the text must be refused.
struct StatusCase {
    const char* text;
    std::optional<ProductionBatchStatus> parsed;
};

class BatchStatusWords : public ::testing::TestWithParam<StatusCase> {};

TEST_P(BatchStatusWords, AreTheFourWordsWithAsciiCaseFolded) {
    EXPECT_EQ(velmora::core::parse_production_batch_status(GetParam().text), GetParam().parsed);
}

// Case is folded, but nothing else is repaired: the one-l spelling, a space or hyphen in place of
// the underscore, a trailing space and the empty text are all refused.
INSTANTIATE_TEST_SUITE_P(Words, BatchStatusWords,
                         ::testing::Values(StatusCase{"IN_PROGRESS", ProductionBatchStatus::InProgress},
                                           StatusCase{"Completed", ProductionBatchStatus::Completed},
                                           StatusCase{"CANCELLED", ProductionBatchStatus::Cancelled},
                                           StatusCase{"canceled", std::nullopt},
                                           StatusCase{"in progress", std::nullopt},
                                           StatusCase{"in-progress", std::nullopt},
                                           StatusCase{"planned ", std::nullopt}, StatusCase{"", std::nullopt}));

// Gives each test a fresh file reached in two ways: the repository through its pool, and raw_, a
// separate connection. The raw one plants rows in forms chosen by the test and shows the stored
// text without the repository's reading in between.
class ProductionBatchesTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto config = velmora::testing::test_config(dir_.file("batches.db"), 3);
        // Replaces the wait between attempts with a count, so retries cost no time and can be
        // asserted. The count goes up before the hook runs, so a hook sees 1 during the first
        // wait.
        config.settings.retry_sleeper = [this](velmora::db::RetryWait) {
            ++waits_;
            if (on_wait_) on_wait_();
        };
        pool_ = velmora::testing::open_or_fail(config);
        // A fatal failure in SetUp keeps the test body from running, so the bodies can use repo_
        // and raw_ unchecked.
        ASSERT_TRUE(pool_.valid());
        // The repository needs an open pool at construction, which is why the member is optional
        // and filled in here.
        repo_.emplace(pool_);
        auto raw = velmora::db::Connection::open(dir_.file("batches.db"));
        ASSERT_TRUE(raw) << raw.error().text();
        raw_ = std::move(*raw);
    }

    const ProductionBatchRepository& repo() { return *repo_; }
    // Returns the first column of the row as text. SQL NULL becomes "NULL", and a query that
    // yields no result becomes "<no row>", so a mistake in the SQL shows up as a mismatch in the
    // caller's comparison.
    std::string value(const std::string& sql) {
        auto r = raw_.query_row(sql, {}, [](const velmora::db::Statement& st) -> velmora::db::SqlResult<std::string> {
            if (st.column_is_null(0)) return std::string("NULL");
            return std::string(st.column_text(0));
        });
        return r ? *r : std::string("<no row>");
    }
    // The fatal assertion leaves only this helper; the calling test records the failure and
    // carries on.
    void exec(const std::string& sql) { ASSERT_TRUE(raw_.exec(sql)) << sql; }
    // A row planted by other means: only the id, the name and the given column.
    void plant(const Uuid& batch, const std::string& column, const std::string& literal) {
        // The literal is pasted in as SQL, so a text value must bring its own quotes, as in
        // "'canceled'".
        exec("INSERT INTO production_batches (id, name, " + column + ") VALUES ('" + batch.to_string() + "', 'x', " +
             literal + ")");
    }
    std::string read_error(const Uuid& batch) { return error_text(repo().get(batch)); }

    // Declared first and so destroyed last: both the pool and the raw connection are gone before
    // the directory that holds their file.
    velmora::testing::TempDir dir_;
    velmora::db::ConnectionPool pool_;
    std::optional<ProductionBatchRepository> repo_;
    velmora::db::Connection raw_;
    // Counts calls of the retry sleeper; 0 at the end shows that nothing was retried.
    int waits_ = 0;
    // Empty unless a test wants to change the database between two attempts.
    std::function<void()> on_wait_;
};

TEST_F(ProductionBatchesTest, ARowWithOnlyItsDefaultsReadsBackPlannedAndEmpty) {
    // Status, list and times are left out, so the table's defaults supply them. The two empty
    // texts are there to show the difference: an empty vendor_id reads as absent, while empty
    // notes stay an empty text.
    exec("INSERT INTO production_batches (id, name, vendor_id, notes) VALUES ('" + id(1).to_string() +
         "', 'n', '', '')");
    auto b = repo().get(id(1));
    ASSERT_TRUE(b && *b) << error_text(b);
    EXPECT_EQ((*b)->status, ProductionBatchStatus::Planned);
    EXPECT_TRUE((*b)->work_order_ids.empty());
    EXPECT_FALSE((*b)->vendor_id);  // an empty text reads as absent
    EXPECT_EQ((*b)->notes, std::optional<std::string>(""));
    EXPECT_EQ((*b)->created_at, (*b)->updated_at);
}

TEST_F(ProductionBatchesTest, OtherTimeFormsReadBackAsTheSameInstant) {
    plant(id(1), "scheduled_start", "'2025-03-04T05:06:07Z'");
    // The SQLite form has no zone and is taken as UTC, so it equals the RFC 3339 text with Z
    // planted above. No WHERE is needed with a single row in the table.
    exec("UPDATE production_batches SET scheduled_end = '2025-03-04 05:06:07'");
    auto b = repo().get(id(1));
    ASSERT_TRUE(b && *b) << error_text(b);
    EXPECT_EQ((*b)->scheduled_start, (*b)->scheduled_end);
    EXPECT_EQ(velmora::core::format_rfc3339(*(*b)->scheduled_start), "2025-03-04T05:06:07+00:00");
}

TEST_F(ProductionBatchesTest, UnreadableRowsFailWithTheColumnAndTheStoredText) {
    plant(id(1), "status", "'canceled'");
    EXPECT_EQ(read_error(id(1)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::production_batch::ProductionBatchStatus for production_batch.status: "
              "'canceled' - Matching variant not found");
    // Must run while the first bad row is the only one, since the rows planted below fail with
    // other messages.
    EXPECT_EQ(error_text(repo().list({})), read_error(id(1)));  // one bad row fails the whole list
    // The text null is valid JSON but not a list, so it is refused rather than read as empty. The
    // check stops at the dash and leaves the wording of the reason open.
    plant(id(2), "work_order_ids", "'null'");
    EXPECT_TRUE(
        read_error(id(2)).starts_with("Database error: Conversion error from type Text at index: 0, Invalid JSON for "
                                      "production_batch.work_order_ids: 'null...' - "))
        << read_error(id(2));
    plant(id(3), "created_at", "'yesterday'");
    // The index in the message is 0 here as for the status and the list, so the column has to be
    // told from its name, not from the number.
    EXPECT_EQ(read_error(id(3)),
              "Database error: Conversion error from type Text at index: 0, Invalid datetime for "
              "production_batch.created_at: 'yesterday' - expected RFC3339 or SQLite datetime");
}

TEST_F(ProductionBatchesTest, CreateKeepsTheListAsGivenAndAddAndRemoveFollowTheirRules) {
    auto b = repo().create(CreateProductionBatch{.name = "B", .work_order_ids = {id(1), id(9), id(2), id(9)}});
    ASSERT_TRUE(b) << error_text(b);
    EXPECT_EQ(b->status, ProductionBatchStatus::Planned);
    EXPECT_EQ(b->created_at, b->updated_at);
    // The list was given with id 9 twice. One removal leaves none of them, and ids 1 and 2 keep
    // their order.
    auto removed = repo().remove_work_order(b->id, id(9));
    ASSERT_TRUE(removed) << error_text(removed);
    EXPECT_EQ(removed->work_order_ids, (std::vector<Uuid>{id(1), id(2)}));
    // Id 2 is already in the list and is skipped both times; id 3 goes to the end. So [1, 2] plus
    // {2, 3, 2} gives [1, 2, 3].
    auto added = repo().add_work_orders(b->id, {id(2), id(3), id(2)});
    ASSERT_TRUE(added) << error_text(added);
    EXPECT_EQ(added->work_order_ids, (std::vector<Uuid>{id(1), id(2), id(3)}));
    // Checks the stored form itself: a JSON array of quoted ids with no spaces.
    EXPECT_EQ(value("SELECT work_order_ids FROM production_batches"),
              "[\"" + id(1).to_string() + "\",\"" + id(2).to_string() + "\",\"" + id(3).to_string() + "\"]");
    EXPECT_EQ(error_text(repo().add_work_orders(kUnknown, {id(1)})), "Record not found");
    EXPECT_EQ(error_text(repo().remove_work_order(kUnknown, id(1))), "Record not found");
}

TEST_F(ProductionBatchesTest, AddingToABrokenListFailsWithThePositionAndWritesNothing) {
    // An array that is cut off before its closing bracket, so the add fails while reading the old
    // list.
    plant(id(1), "work_order_ids", "'[1'");
    auto r = repo().add_work_orders(id(1), {id(2)});
    EXPECT_TRUE(error_text(r).starts_with("Database error: ")) << error_text(r);
    EXPECT_NE(error_text(r).find(" at line 1 column "), std::string::npos) << error_text(r);
    // The broken text must survive as it was; replacing it with a new list would lose what was
    // stored. No wait is counted either, as a parse failure is not a busy database.
    EXPECT_EQ(value("SELECT work_order_ids FROM production_batches"), "[1");
    EXPECT_EQ(waits_, 0);
}

TEST_F(ProductionBatchesTest, UpdateSetsOnlyWhatIsGivenAndAnyStatus) {
    auto b = repo().create(CreateProductionBatch{.name = "B", .vendor_id = id(8), .notes = "n"});
    ASSERT_TRUE(b);
    // Only the status is given here; the name, vendor and notes must come through both updates
    // untouched.
    auto done = repo().update(b->id, {.status = ProductionBatchStatus::Completed});
    ASSERT_TRUE(done) << error_text(done);
    // A completed batch may go back to planned: the update applies no rule about which status may
    // follow which.
    auto again = repo().update(b->id, {.name = "C", .status = ProductionBatchStatus::Planned});
    ASSERT_TRUE(again) << error_text(again);
    EXPECT_EQ(again->status, ProductionBatchStatus::Planned);
    EXPECT_EQ(again->vendor_id, id(8));
    EXPECT_EQ(again->notes, std::optional<std::string>("n"));
    EXPECT_EQ(again->created_at, b->created_at);
    // An update with no fields still needs its row to exist, and the count below shows that it
    // does not insert one.
    EXPECT_EQ(error_text(repo().update(kUnknown, {})), "Record not found");
    EXPECT_EQ(value("SELECT COUNT(*) FROM production_batches"), "1");
}

TEST_F(ProductionBatchesTest, ListFiltersAndPagesNewestFirst) {
    // Batch b0 is dated 1 January and b11 12 January, with the odd ones in progress. The added
    // zero keeps days at two digits: i = 8 gives "09" and i = 9 gives "10".
    for (int i = 0; i < 12; ++i) {
        exec("INSERT INTO production_batches (id, name, status, created_at) VALUES ('" + id(100 + i).to_string() +
             "', 'b" + std::to_string(i) + "', '" + (i % 2 ? "in_progress" : "planned") + "', '2025-01-" +
             (i < 9 ? "0" : "") + std::to_string(i + 1) + "T00:00:00+00:00')");
    }
    auto all = repo().list({});
    ASSERT_TRUE(all) << error_text(all);
    ASSERT_EQ(all->size(), 12u);
    EXPECT_EQ(all->front().name, "b11");
    // An offset works without a limit: 12 rows less the 10 newest leave 2.
    auto page = repo().list({.offset = 10});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->size(), 2u);
    // The filter comes before the limit. The batches in progress are b11, b9, b7 and so on, so a
    // page of two ends with b9.
    auto busy = repo().list({.status = ProductionBatchStatus::InProgress, .limit = 2});
    ASSERT_TRUE(busy);
    ASSERT_EQ(busy->size(), 2u);
    EXPECT_EQ((*busy)[1].name, "b9");
    // A limit of zero gives an empty page, not an unlimited one.
    EXPECT_TRUE(repo().list({.limit = 0})->empty());
    // Deleting an unknown id succeeds, unlike an update, which reports "Record not found".
    EXPECT_TRUE(repo().delete_batch(kUnknown));
}

// The insert meets a "database is locked" failure once; the retry stores one row with the id and
// times prepared before the first attempt.
TEST_F(ProductionBatchesTest, ABusyCreateIsRetriedAndStoresOneRow) {
    // Stands in for a real lock without a second writer. SQLite reports RAISE(ABORT) with a
    // constraint code, not the busy code, so only the message text resembles a lock failure.
    exec(
        "CREATE TRIGGER locked BEFORE INSERT ON production_batches BEGIN SELECT RAISE(ABORT, 'database is locked'); "
        "END");
    // Removes the obstacle during the first wait, so the second attempt succeeds and the count
    // stays at 1.
    on_wait_ = [&] {
        if (waits_ == 1) exec("DROP TRIGGER locked");
    };
    auto b = repo().create(CreateProductionBatch{.name = "B"});
    ASSERT_TRUE(b) << error_text(b);
    EXPECT_EQ(waits_, 1);
    // One text carries both the number of rows and the stored id, so a duplicate row or a newly
    // made id would each break the comparison.
    EXPECT_EQ(value("SELECT COUNT(*) || ':' || id FROM production_batches"), "1:" + b->id.to_string());
    EXPECT_EQ(value("SELECT created_at FROM production_batches"), velmora::core::format_rfc3339(b->created_at));
}

}  // namespace
