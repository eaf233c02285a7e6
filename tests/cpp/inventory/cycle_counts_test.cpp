// Tests of cycle counts on a real SQLite file: the checks of a new count, the status machine,
// recording, completion with its relative stock correction and movements, listing, and the
// completion event.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/models/inventory/cycle_count.hpp"
#include "db/repos/inventory/cycle_count_events.hpp"
#include "db/repos/inventory/warehouse.hpp"
#include "events/commerce_event.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::CreateCycleCount;
using velmora::core::CreateCycleCountLine;
using velmora::core::CycleCount;
using velmora::core::CycleCountStatus;
using velmora::core::RecordCycleCountLine;
using velmora::core::Uuid;
using velmora::db::WarehouseRepository;
using velmora::primitives::Decimal;

using velmora::testing::error_text;

// Dereferences the parse result without a check, so the text must be a valid decimal. The scale
// survives parsing: "10.50" prints as "10.50" again, and several tests compare that text.
Decimal dec(const char* text) { return *Decimal::parse(text); }

// Builds a line for a new count. Without a lot the line is lot-less, which the table stores as an
// empty string and not as NULL.
CreateCycleCountLine line(const std::string& sku, const char* expected, std::optional<Uuid> lot = std::nullopt) {
    return CreateCycleCountLine{.sku = sku, .expected_quantity = dec(expected), .lot_id = lot};
}

// Builds one recorded count. It reaches a line only when both the sku and the lot equal those
// given to line(), so a lot used there has to be passed here as well.
RecordCycleCountLine counted(const std::string& sku, const char* quantity, std::optional<Uuid> lot = std::nullopt) {
    return RecordCycleCountLine{.sku = sku, .counted_quantity = dec(quantity), .lot_id = lot};
}

// ---- Input checks ------------------------------------------------------------------------------

struct CreateCheckCase {
    // Becomes part of the test's name through the generator at the end of the suite, so it must be
    // unique and made of letters and digits.
    const char* name;
    CreateCycleCount input;
    // The whole text expected from error_text(), or "<success>" when the input is accepted.
    const char* error;
};

class CreateChecks : public ::testing::TestWithParam<CreateCheckCase> {};

// Calls the validator directly, with no database behind it. Inputs with two faults fix the order
// of the checks: a count with warehouse 0 and no lines is reported for its warehouse.
TEST_P(CreateChecks, RunInOrderBeforeAnyWrite) {
    EXPECT_EQ(error_text(velmora::core::validate_create_cycle_count(GetParam().input)), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateChecks,
    ::testing::Values(
        CreateCheckCase{"WarehouseFirst", {.warehouse_id = 0}, "Validation error: cycle count warehouse_id must be positive"},
        CreateCheckCase{"NoLines", {.warehouse_id = 1}, "Validation error: cycle count requires at least one line"},
        CreateCheckCase{"BlankSkuNamesItsPosition",
                        {.warehouse_id = 1, .lines = {line("A", "1"), line("   ", "1")}},
                        "Validation error: cycle count line 1 has an empty sku"},
        CreateCheckCase{"SkuBeforeQuantity",
                        {.warehouse_id = 1, .lines = {line("", "-1")}},
                        "Validation error: cycle count line 0 has an empty sku"},
        CreateCheckCase{"NegativeExpected",
                        {.warehouse_id = 1, .lines = {line("A", "0"), line("B", "-0.5")}},
                        "Validation error: cycle count line 1 has a negative expected_quantity"},
        CreateCheckCase{"ZeroIsFine", {.warehouse_id = 1, .lines = {line("A", "0")}}, "<success>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Case is folded but nothing is trimmed, and the one-l spelling "canceled" is no status here.
// Reservation statuses in the inventory tests do accept that spelling, so the two parsers cannot
// be swapped.
TEST(CycleCountStatusText, ParsesAsciiCaseOnlyWithoutAliases) {
    EXPECT_EQ(velmora::core::parse_cycle_count_status("IN_PROGRESS"), CycleCountStatus::InProgress);
    EXPECT_EQ(velmora::core::parse_cycle_count_status("Draft"), CycleCountStatus::Draft);
    EXPECT_FALSE(velmora::core::parse_cycle_count_status("canceled"));
    EXPECT_FALSE(velmora::core::parse_cycle_count_status(" draft"));
}

// ---- The repository ------------------------------------------------------------------------------

class CycleCountsTest : public velmora::testing::RepositoryTest<WarehouseRepository> {
protected:
    // The base class must set up the database before rows can go in, and the warehouse must exist
    // before the location that refers to it. The helpers below rely on both rows having id 1.
    void SetUp() override {
        RepositoryTest::SetUp();
        exec("INSERT INTO warehouses (code, name) VALUES ('W1', 'Main')");
        exec("INSERT INTO locations (warehouse_id, code) VALUES (1, 'A')");
    }

    // Creates a draft in warehouse 1, by default at location 1; passing nullopt gives a count
    // without a location. The name "sam" returns later as performed_by of the stock movements.
    // ASSERT macros need a void function, so a failure is noted with EXPECT and an empty count is
    // returned.
    CycleCount create(std::vector<CreateCycleCountLine> lines, std::optional<std::int32_t> location = 1) {
        auto c = repo().create_cycle_count(
            CreateCycleCount{.warehouse_id = 1, .location_id = location, .counted_by = "sam", .lines = std::move(lines)});
        EXPECT_TRUE(c) << error_text(c);
        return c ? *c : CycleCount{};
    }

    // Takes a new count one step further, to in_progress, the status in which quantities can be
    // recorded. The returned value is the one read after the transition.
    CycleCount started(std::vector<CreateCycleCountLine> lines, std::optional<std::int32_t> location = 1) {
        auto s = repo().start_cycle_count(create(std::move(lines), location).id);
        EXPECT_TRUE(s) << error_text(s);
        return s ? *s : CycleCount{};
    }

    // Writes the stock row directly, without a movement, so the movement counts in the tests cover
    // the completion alone.
    void stock(const std::string& sku, const char* on_hand) {
        exec("INSERT INTO location_inventory (location_id, sku, quantity_on_hand) VALUES (1, '" + sku + "', '" +
             on_hand + "')");
    }

    // Gives the stored text, scale included, or "<no row>" when the sku has no stock row at the
    // location. The tests use that to tell missing stock from a stock of zero.
    std::string on_hand(const std::string& sku) {
        return value("SELECT quantity_on_hand FROM location_inventory WHERE location_id = 1 AND sku = '" + sku + "'");
    }

    std::string count(const std::string& table) { return value("SELECT COUNT(*) FROM " + table); }
};

// The lines go in as B, A with a lot, A without one, and must come back as A, A with the lot, B.
// The input order therefore cannot pass for the sorted one.
TEST_F(CycleCountsTest, CreateStoresDraftLinesOrderedBySkuThenLot) {
    const Uuid lot = Uuid::new_v4();
    CycleCount c = create({line("B", "1"), line("A", "2", lot), line("A", "10.50")});
    EXPECT_EQ(c.status, CycleCountStatus::Draft);
    EXPECT_EQ(c.created_at, c.updated_at);
    EXPECT_FALSE(c.completed_at);
    ASSERT_EQ(c.lines.size(), 3u);
    EXPECT_EQ(c.lines[0].sku, "A");
    EXPECT_FALSE(c.lines[0].lot_id);  // the lot-less line sorts first
    EXPECT_EQ(c.lines[0].expected_quantity.to_string(), "10.50");
    EXPECT_EQ(c.lines[1].lot_id, lot);
    EXPECT_EQ(c.lines[2].sku, "B");
    // Both lot-less lines hold an empty string. SQLite treats NULLs as distinct in a UNIQUE
    // constraint, so with NULL two lot-less lines of one sku would not collide.
    EXPECT_EQ(value("SELECT COUNT(*) FROM cycle_count_lines WHERE lot_id = ''"), "2");
    auto read = repo().get_cycle_count(c.id);
    ASSERT_TRUE(read && *read);
    // Compares the complete value, so what create returns must match what a fresh read builds from
    // the tables, including the order of the lines.
    EXPECT_EQ(**read, c);
    // The outer dereference needs a successful read; an unknown id is an empty optional inside it
    // and not an error.
    EXPECT_FALSE(*repo().get_cycle_count(Uuid::new_v4()));
}

TEST_F(CycleCountsTest, ARefusedCreateLeavesNothingBehind) {
    // Two lot-less lines for sku A share count, sku and lot. The second one breaks the unique key,
    // and the count and its first line must go with it.
    EXPECT_EQ(error_text(repo().create_cycle_count({.warehouse_id = 1, .lines = {line("A", "1"), line("A", "2")}})),
              "Conflict: UNIQUE constraint failed: cycle_count_lines.cycle_count_id, cycle_count_lines.sku, "
              "cycle_count_lines.lot_id");
    EXPECT_EQ(error_text(repo().create_cycle_count({.warehouse_id = 9, .lines = {line("A", "1")}})),
              "Validation error: FOREIGN KEY constraint failed");
    // The test stores no valid count, so both whole tables must be empty after the two refusals.
    EXPECT_EQ(count("cycle_counts"), "0");
    EXPECT_EQ(count("cycle_count_lines"), "0");
}

TEST_F(CycleCountsTest, TheStatusMachineRefusesWhatItDoesNotAllow) {
    const Uuid unknown = Uuid::new_v4();
    // All four operations look for the count before they judge anything else: even an empty list
    // of recorded counts gives "Record not found" for an unknown id.
    for (auto r : {repo().start_cycle_count(unknown), repo().cancel_cycle_count(unknown),
                   repo().complete_cycle_count(unknown), repo().record_cycle_counts(unknown, {})}) {
        EXPECT_EQ(error_text(r), "Record not found");
    }
    CycleCount c = started({line("A", "1")});
    EXPECT_EQ(c.status, CycleCountStatus::InProgress);
    // Starting twice is refused, not ignored: in_progress to in_progress is no allowed step.
    EXPECT_EQ(error_text(repo().start_cycle_count(c.id)),
              "Validation error: cannot transition cycle count from in_progress to in_progress");
    // The counted 1 equals the expected 1, so the completion has no variance to apply and needs no
    // stock row.
    ASSERT_TRUE(repo().record_cycle_counts(c.id, {counted("A", "1")}));
    ASSERT_TRUE(repo().complete_cycle_count(c.id));
    EXPECT_EQ(error_text(repo().cancel_cycle_count(c.id)),
              "Validation error: cannot transition cycle count from completed to cancelled");
    // Completion words its refusal differently from start and cancel, which say "cannot
    // transition"; callers comparing texts see both forms.
    EXPECT_EQ(error_text(repo().complete_cycle_count(c.id)), "Validation error: cannot complete cycle count in status completed");

    // A draft can be cancelled without being started, and cancelling sets no completed_at.
    auto cancelled = repo().cancel_cycle_count(create({line("A", "1")}).id);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->status, CycleCountStatus::Cancelled);
    EXPECT_FALSE(cancelled->completed_at);
    EXPECT_EQ(error_text(repo().record_cycle_counts(create({line("A", "1")}).id, {counted("A", "1")})),
              "Validation error: counts can only be recorded on an in_progress cycle count (status: draft)");
}

TEST_F(CycleCountsTest, RecordingMatchesSkuAndLotExactlyAndKeepsTheLastEntry) {
    const Uuid lot = Uuid::new_v4();
    CycleCount c = started({line("A", "10.50"), line("B", "1", lot)});
    // Two entries for one line apply in turn and the later wins: 9 is replaced by 7, and the
    // variance is 7 - 10.50 = -3.50, at the finer scale of the two. Line B has no entry and stays
    // uncounted.
    auto r = repo().record_cycle_counts(c.id, {counted("A", "9"), counted("A", "7")});
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->lines[0].counted_quantity->to_string(), "7");
    EXPECT_EQ(r->lines[0].variance->to_string(), "-3.50");
    EXPECT_FALSE(r->lines[1].counted_quantity);

    // The line for B has a lot, so a lot-less entry does not fall back to it. The message shows
    // the missing lot as nothing after "lot:".
    EXPECT_EQ(error_text(repo().record_cycle_counts(c.id, {counted("B", "1")})),
              "Validation error: cycle count has no line for sku B (lot: )");
    EXPECT_EQ(error_text(repo().record_cycle_counts(c.id, {counted("a", "1")})),
              "Validation error: cycle count has no line for sku a (lot: )");
    const Uuid other = Uuid::new_v4();
    EXPECT_EQ(error_text(repo().record_cycle_counts(c.id, {counted("B", "1", other)})),
              "Validation error: cycle count has no line for sku B (lot: " + other.to_string() + ")");
    // Entries before the failing one stay recorded.
    EXPECT_FALSE(repo().record_cycle_counts(c.id, {counted("B", "4", lot), counted("C", "1")}));
    // The failing call returns only an error, so the kept entry is read from the table. B was
    // recorded before C was found to have no line.
    EXPECT_EQ(value("SELECT counted_quantity FROM cycle_count_lines WHERE sku = 'B'"), "4");

    EXPECT_EQ(error_text(repo().record_cycle_counts(c.id, {counted(" ", "1")})),
              "Validation error: recorded count has an empty sku");
    EXPECT_EQ(error_text(repo().record_cycle_counts(c.id, {counted("A", "-1")})),
              "Validation error: counted_quantity cannot be negative");
}

TEST_F(CycleCountsTest, CompletionCorrectsStockRelativelyWithOneMovementPerVariance) {
    const Uuid lot = Uuid::new_v4();
    // Stock is 12 although the count expects 10, as if goods had arrived since. That difference
    // separates a relative correction from overwriting the stock with the counted number.
    stock("A", "12");
    CycleCount c = started({line("A", "10"), line("B", "0", lot), line("C", "3")});
    // The variances are 5 - 10 = -5 for A, 5 - 0 = +5 for B, and 3.00 - 3 = 0.00 for C.
    ASSERT_TRUE(repo().record_cycle_counts(c.id, {counted("A", "5"), counted("B", "5", lot), counted("C", "3.00")}));
    auto done = repo().complete_cycle_count(c.id);
    ASSERT_TRUE(done) << error_text(done);
    EXPECT_EQ(done->status, CycleCountStatus::Completed);
    // The completion uses one instant for both columns.
    EXPECT_EQ(done->completed_at, done->updated_at);
    EXPECT_EQ(on_hand("A"), "7");  // 12 moved by -5, not set to the counted 5
    // B had no stock row, so the correction creates one with nothing reserved and the lot of the
    // line.
    EXPECT_EQ(on_hand("B"), "5");
    EXPECT_EQ(value("SELECT quantity_reserved || '|' || lot_id FROM location_inventory WHERE sku = 'B'"),
              "0|" + lot.to_string());
    EXPECT_EQ(on_hand("C"), "<no row>");  // a zero variance writes no stock and no movement
    EXPECT_EQ(count("inventory_movements"), "2");
    // The quantity keeps its sign, and the location stands in to_location_id even for a decrease.
    // COALESCE is needed because joining a NULL with || would turn the whole text into NULL.
    EXPECT_EQ(value("SELECT quantity || '|' || COALESCE(lot_id, 'NULL') || '|' || movement_type || '|' || "
                    "reference_type || '|' || reference_id || '|' || reason || '|' || performed_by || '|' || "
                    "to_location_id || '|' || COALESCE(from_location_id, 'NULL') FROM inventory_movements WHERE sku = 'A'"),
              "-5|NULL|cycle_count|cycle_count|" + c.id.to_string() + "|Cycle count variance|sam|1|NULL");
    EXPECT_EQ(value("SELECT lot_id FROM inventory_movements WHERE sku = 'B'"), lot.to_string());
    // The zero keeps the scale of the counted 3.00, so a zero variance has to be recognised by
    // value and not by the text "0".
    EXPECT_EQ(value("SELECT variance FROM cycle_count_lines WHERE sku = 'C'"), "0.00");
}

TEST_F(CycleCountsTest, ARefusedCompletionRollsEverythingBack) {
    stock("B", "2");
    CycleCount c = started({line("A", "0"), line("B", "10")});
    ASSERT_TRUE(repo().record_cycle_counts(c.id, {counted("A", "5"), counted("B", "5")}));
    // Clears the variances beforehand, so a non-NULL one after the refusal could only come from
    // the completion that was rolled back. The later success also shows that completion does not
    // depend on the stored variance.
    exec("UPDATE cycle_count_lines SET variance = NULL");
    // A's +5 is applied first, then B's -5 finds 2 on hand.
    EXPECT_EQ(error_text(repo().complete_cycle_count(c.id)),
              "Validation error: cycle count adjustment for sku B would result in negative inventory");
    // The row made for A's +5 must vanish again, although that step had succeeded before B failed.
    EXPECT_EQ(on_hand("A"), "<no row>");
    EXPECT_EQ(on_hand("B"), "2");
    EXPECT_EQ(count("inventory_movements"), "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM cycle_count_lines WHERE variance IS NOT NULL"), "0");
    EXPECT_EQ(value("SELECT status FROM cycle_counts"), "in_progress");

    // With more stock the same count completes.
    exec("UPDATE location_inventory SET quantity_on_hand = '12' WHERE sku = 'B'");
    // Nothing of the failed attempt is in the way: A gets 0 + 5 = 5 and B gets 12 - 5 = 7.
    ASSERT_TRUE(repo().complete_cycle_count(c.id));
    EXPECT_EQ(on_hand("A"), "5");
    EXPECT_EQ(on_hand("B"), "7");
}

TEST_F(CycleCountsTest, CompletionNeedsEveryCountAndALocationForVariances) {
    // One recorded line out of two is not enough. The first line without a count stops the
    // completion, and the status stays in_progress.
    CycleCount uncounted = started({line("A", "1"), line("B", "1")});
    ASSERT_TRUE(repo().record_cycle_counts(uncounted.id, {counted("A", "1")}));
    EXPECT_EQ(error_text(repo().complete_cycle_count(uncounted.id)),
              "Validation error: cycle count line for sku B has no recorded count");
    EXPECT_EQ(value("SELECT status FROM cycle_counts WHERE id = '" + uncounted.id.to_string() + "'"), "in_progress");

    CycleCount nowhere = started({line("A", "2")}, std::nullopt);
    ASSERT_TRUE(repo().record_cycle_counts(nowhere.id, {counted("A", "2")}));
    EXPECT_TRUE(repo().complete_cycle_count(nowhere.id));  // all zero: nothing to apply

    // Counted 3 against expected 2 leaves +1 to apply, and without a location there is no stock
    // row to apply it to.
    CycleCount off = started({line("A", "2")}, std::nullopt);
    ASSERT_TRUE(repo().record_cycle_counts(off.id, {counted("A", "3")}));
    EXPECT_EQ(error_text(repo().complete_cycle_count(off.id)),
              "Validation error: cycle count has no location_id; cannot apply variance adjustments");

    // S has no stock row, which counts as zero on hand, so a variance of 0 - 5 = -5 would go below
    // zero.
    CycleCount short_count = started({line("S", "5")});
    ASSERT_TRUE(repo().record_cycle_counts(short_count.id, {counted("S", "0")}));
    EXPECT_EQ(error_text(repo().complete_cycle_count(short_count.id)),
              "Validation error: cycle count adjustment for sku S would result in negative inventory");
}

TEST_F(CycleCountsTest, ListFiltersNewestFirstWithLinesAndACursor) {
    std::vector<Uuid> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(create({line("A", "1"), line("B", "2")}).id);
    // The middle count is started, so the status filter must pick one that is neither first nor
    // last created.
    ASSERT_TRUE(repo().start_cycle_count(ids[1]));
    // Two counts of the same instant come by descending id.
    exec("UPDATE cycle_counts SET created_at = '2024-01-01T00:00:00+00:00'");
    auto all = repo().list_cycle_counts({});
    ASSERT_TRUE(all) << error_text(all);
    ASSERT_EQ(all->size(), 3u);
    // With one created_at for all three, the id alone decides the order. The ids are random, so
    // the test compares texts and not positions in `ids`.
    EXPECT_GT((*all)[0].id.to_string(), (*all)[1].id.to_string());
    for (const CycleCount& c : *all) EXPECT_EQ(c.lines.size(), 2u);
    auto started_only = repo().list_cycle_counts({.status = CycleCountStatus::InProgress});
    ASSERT_EQ(started_only->size(), 1u);
    EXPECT_EQ((*started_only)[0].id, ids[1]);
    // Warehouse 2 has no counts, and a limit of 0 means no rows; it does not stand for the default
    // limit.
    EXPECT_TRUE(repo().list_cycle_counts({.warehouse_id = 2})->empty());
    EXPECT_TRUE(repo().list_cycle_counts({.limit = 0})->empty());
    // The cursor is the created_at text and id of the first count, which leaves the two after it.
    // Applied as well, an offset of 5 would have left nothing.
    auto after = repo().list_cycle_counts(
        {.cursor = std::make_pair(std::string("2024-01-01T00:00:00+00:00"), (*all)[0].id.to_string()), .offset = 5});
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), 2u);  // the offset is ignored with a cursor
    EXPECT_EQ((*after)[0].id, (*all)[1].id);
}

TEST_F(CycleCountsTest, ListingMoreThanOneChunkKeepsEachCountsLines) {
    // Makes 700 counts in one statement. Zero-padded numbers keep each id a well-formed UUID, and
    // the instants differ by a second: number 700 gets 00:11:40.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 700) "
         "INSERT INTO cycle_counts (id, warehouse_id, status, created_at, updated_at) "
         "SELECT printf('00000000-0000-4000-8000-%012d', i), 1, 'draft', printf('2024-01-01T00:%02d:%02d+00:00', i / 60, i % 60), "
         "'2024-01-01T00:00:00+00:00' FROM n");
    // Gives each count one line of its own, named after the row, so a line attached to the wrong
    // count can be noticed.
    exec("INSERT INTO cycle_count_lines (id, cycle_count_id, sku, expected_quantity) "
         "SELECT printf('10000000-0000-4000-8000-%012d', rowid), id, 'S' || rowid, '1' FROM cycle_counts");
    auto page = repo().list_cycle_counts({.limit = 5000});
    ASSERT_TRUE(page) << error_text(page);
    ASSERT_EQ(page->size(), 700u);
    for (const CycleCount& c : *page) {
        ASSERT_EQ(c.lines.size(), 1u);
        // The number of lines alone would not show two counts with swapped lines; the owner's id
        // does.
        EXPECT_EQ(c.lines[0].cycle_count_id, c.id);
    }
    // Without a limit the list stops at 500 rows, though 700 exist.
    EXPECT_EQ(repo().list_cycle_counts({})->size(), 500u);
}

TEST_F(CycleCountsTest, AStoredStatusOutsideTheFourFailsTheRead) {
    CycleCount c = create({line("A", "1")});
    // Written past the repository, which has no way to store this text. The read fails with the
    // stored text in its message and does not substitute a status.
    exec("UPDATE cycle_counts SET status = 'canceled'");
    EXPECT_EQ(error_text(repo().get_cycle_count(c.id)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::cycle_count::CycleCountStatus for cycle_count.status: 'canceled' - Matching "
              "variant not found");
}

// ---- The completion event ------------------------------------------------------------------------

TEST_F(CycleCountsTest, TheEventSumsTheVariancesOfTheCompletedCount) {
    stock("A", "10");
    // The variances are -2, +3 and 0.00, so the total is 1.00 and two lines differ. The stock of
    // 10 set above lets A's -2 be applied.
    CycleCount c = started({line("A", "4"), line("B", "0"), line("C", "1.5")});
    ASSERT_TRUE(repo().record_cycle_counts(c.id, {counted("A", "2"), counted("B", "3"), counted("C", "1.50")}));
    auto done = repo().complete_cycle_count(c.id);
    ASSERT_TRUE(done) << error_text(done);
    auto event = velmora::db::build_cycle_count_completed_event(*done);
    ASSERT_TRUE(event);
    const auto* e = event->get_if<velmora::events::CycleCountCompleted>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->cycle_count_id, c.id);
    EXPECT_EQ(e->warehouse_id, 1);
    EXPECT_EQ(e->line_count, 3u);
    EXPECT_EQ(e->variance_line_count, 2u);  // "0.00" is a zero
    EXPECT_EQ(e->total_variance.to_string(), "1.00");
    EXPECT_EQ(e->timestamp, *done->completed_at);
    EXPECT_EQ(velmora::events::event_type_name(event->kind()), "cycle_count_completed");
}

TEST(CycleCountEvent, ATotalBeyondTheDecimalRangeIsNotAnnounced) {
    CycleCount c{.warehouse_id = 1};
    // Each value alone fits the decimal type, but their sum does not. The builder then returns no
    // event, not one with a wrong total.
    const Decimal max = *Decimal::parse("79228162514264337593543950335");
    for (int i = 0; i < 2; ++i) c.lines.push_back({.variance = max});
    EXPECT_FALSE(velmora::db::build_cycle_count_completed_event(c));
    c.lines.pop_back();
    // Replaces one of the two large variances with an empty line. The total is then the single
    // maximum, which still fits, and only one line counts as differing.
    c.lines.push_back({});  // uncounted: adds nothing
    auto event = velmora::db::build_cycle_count_completed_event(c);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->get_if<velmora::events::CycleCountCompleted>()->variance_line_count, 1u);
}

}  // namespace
