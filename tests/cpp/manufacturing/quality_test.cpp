// Tests of the quality store on real SQLite files: the vocabularies and the completion rule, the
// inspection workflow and item results, keyset paging of inspections and reports, the report
// status rules, holds and the defect code catalogue.
#include "db/repos/manufacturing/quality.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "storage_test_support.hpp"

namespace {

using velmora::core::CreateInspection;
using velmora::core::CreateNonConformance;
using velmora::core::Inspection;
using velmora::core::InspectionItem;
using velmora::core::InspectionResult;
using velmora::core::InspectionStatus;
using velmora::core::NcrStatus;
using velmora::core::RecordInspectionResult;
using velmora::core::Uuid;
using velmora::db::QualityRepository;
using velmora::primitives::Decimal;

// The success marker is the same text that ResultCase uses as its outcome, so accepted and refused
// quantities go through one comparison.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// The parse result is dereferenced unchecked, so pass only text that is a valid decimal.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

const Uuid kReference = *Uuid::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
// Nothing is stored under this id in these tests; it drives the cases where a record does not
// exist.
const Uuid kUnknown = *Uuid::parse("7d444840-9dc0-11d1-b245-5ffdce74fad2");

// ---- Vocabularies and the completion rule ----------------------------------------------------

TEST(QualityWords, StrictParsesTakeOnlyTheTextsAndNcrStatusLowerCasesFirst) {
    using namespace velmora::core;
    // Case is folded, but the underscore is required and a leading space is not trimmed, so the
    // variant name "InProcess" is no valid text.
    EXPECT_EQ(parse_inspection_type("IN_PROCESS"), InspectionType::InProcess);
    EXPECT_EQ(parse_inspection_type("InProcess"), std::nullopt);
    EXPECT_EQ(parse_inspection_type(" in_process"), std::nullopt);
    EXPECT_EQ(parse_inspection_status("CANCELLED"), InspectionStatus::Cancelled);
    EXPECT_EQ(parse_inspection_status("canceled"), std::nullopt);
    // Status and result have separate vocabularies: "pass" is a result and not a status, and
    // "passed" below is the reverse.
    EXPECT_EQ(parse_inspection_status("pass"), std::nullopt);
    EXPECT_EQ(parse_inspection_result("Conditional_PASS"), InspectionResult::ConditionalPass);
    EXPECT_EQ(parse_inspection_result("passed"), std::nullopt);
    EXPECT_EQ(parse_hold_type("quality_inspection"), HoldType::QualityInspection);
    // The same text is accepted as a hold type one line up; as a report source it is refused.
    EXPECT_EQ(parse_ncr_source("quality_inspection"), std::nullopt);
    EXPECT_EQ(parse_ncr_status("Under_REVIEW"), NcrStatus::UnderReview);
    // The failure repeats the input as it was given, with its trailing space here and its capital
    // letter in the next case, not the lower-cased copy.
    EXPECT_EQ(parse_ncr_status("open ").error(), "Unknown NCR status: open ");
    EXPECT_EQ(parse_ncr_status("Canceled").error(), "Unknown NCR status: Canceled");
    EXPECT_EQ(variant_name(NcrStatus::PendingDisposition), "PendingDisposition");
    // The lenient readers take more than exact words: "SUPPLIER" gives SupplierIssue, and "minor "
    // gives Minor despite the trailing space that parse_ncr_status refuses in "open ".
    EXPECT_EQ(lenient_ncr_source("SUPPLIER"), NonConformanceSource::SupplierIssue);
    EXPECT_EQ(lenient_severity("minor "), Severity::Minor);
}

// One set of item results and the inspection status that must follow from it.
struct CompletionCase {
    std::vector<InspectionResult> results;
    InspectionStatus status;
};

class CompletionRule : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(CompletionRule, DerivesTheStatusFromTheItemResults) {
    std::vector<InspectionItem> items;
    // Only the result is set and the quantities keep their defaults, so the expected status has to
    // follow from the results alone.
    for (InspectionResult r : GetParam().results) items.push_back(InspectionItem{.result = r});
    EXPECT_EQ(velmora::core::derive_completion_status(items), GetParam().status);
}

using R = InspectionResult;
// A pending item outweighs the rest, so {Fail, Pending, Pass} stays InProgress, as does an
// inspection with no items. Once nothing is pending, all passes give Passed and all fails give
// Failed. A mix gives PartialPass, and so does a lone conditional pass.
INSTANTIATE_TEST_SUITE_P(Results, CompletionRule,
                         ::testing::Values(CompletionCase{{}, InspectionStatus::InProgress},
                                           CompletionCase{{R::Pass, R::Pass}, InspectionStatus::Passed},
                                           CompletionCase{{R::Pass, R::Fail}, InspectionStatus::PartialPass},
                                           CompletionCase{{R::ConditionalPass}, InspectionStatus::PartialPass},
                                           CompletionCase{{R::Fail, R::Fail}, InspectionStatus::Failed},
                                           CompletionCase{{R::Pass, R::Pending}, InspectionStatus::InProgress},
                                           CompletionCase{{R::Fail, R::Pending, R::Pass},
                                                          InspectionStatus::InProgress}));

// ---- The store -------------------------------------------------------------------------------

class QualityTest : public velmora::testing::RepositoryTest<QualityRepository> {
protected:
    // Creates an inspection with one item per quantity, named SKU-0, SKU-1 and so on; no argument
    // means no items. The check is non-fatal because gtest's fatal ones need a function that
    // returns void, so a failed create is reported and an empty inspection comes back.
    Inspection inspect(std::vector<std::string> inspected = {}) {
        CreateInspection in{.reference_type = "receipt", .reference_id = kReference};
        for (std::size_t i = 0; i < inspected.size(); ++i) {
            in.items.push_back({.sku = "SKU-" + std::to_string(i), .quantity_inspected = dec(inspected[i])});
        }
        auto r = repo().create_inspection(std::move(in));
        EXPECT_TRUE(r) << error_text(r);
        return r ? *r : Inspection{};
    }
    // The result defaults to Pass whatever the quantities say. Defect codes, measurements and
    // notes are left unset, which the overwrite test relies on to see old values cleared.
    velmora::core::Result<InspectionItem> record(const Uuid& item, std::string_view passed, std::string_view failed,
                                                 InspectionResult result = InspectionResult::Pass) {
        return repo().record_item_result(RecordInspectionResult{
            .item_id = item, .quantity_passed = dec(passed), .quantity_failed = dec(failed), .result = result});
    }
    // Gives a report on one unit with no inspection and no disposition. Its status is not set here
    // and starts as Open, as the count in the paging test shows.
    velmora::core::NonConformance report() {
        auto r =
            repo().create_ncr(CreateNonConformance{.sku = "SKU", .description = "d", .quantity_affected = dec("1")});
        EXPECT_TRUE(r) << error_text(r);
        return r ? *r : velmora::core::NonConformance{};
    }
    // The count comes back as text, so compare it with "0" and not 0. The table name goes into the
    // SQL as it is.
    std::string count(const std::string& table) { return value("SELECT COUNT(*) FROM " + table); }
};

TEST_F(QualityTest, ACreatedInspectionReadsBackTheSameWithItsItems) {
    const Inspection made = inspect({"10", "2.50"});
    EXPECT_EQ(made.inspection_number.size(), 30u);
    auto got = repo().get_inspection(made.id);
    ASSERT_TRUE(got && *got) << error_text(got);
    EXPECT_EQ((*got)->created_at, made.created_at);
    EXPECT_EQ((*got)->updated_at, made.created_at);
    ASSERT_EQ((*got)->items.size(), 2u);
    // The quantity is stored as text with its scale, so "2.50" must not shrink to "2.5".
    EXPECT_EQ(value("SELECT quantity_inspected FROM inspection_items WHERE sku = 'SKU-1'"), "2.50");
    auto by_number = repo().get_inspection_by_number(made.inspection_number);
    ASSERT_TRUE(by_number && *by_number);
    EXPECT_EQ((*by_number)->items.size(), 2u);
    // Keeps the number but replaces its first four characters. The lookup must then succeed with
    // an empty optional, which is how a missing inspection differs from a failed read.
    EXPECT_FALSE(*repo().get_inspection_by_number("ins-" + made.inspection_number.substr(4)));
}

TEST_F(QualityTest, AFailingSecondItemLeavesNoInspection) {
    // The trigger lets SKU-0 through and refuses SKU-1, so the create fails partway. Both counts
    // at zero then show that the inspection and its items are written as one unit.
    exec(
        "CREATE TRIGGER bad_item BEFORE INSERT ON inspection_items WHEN NEW.sku = 'SKU-1' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto r = repo().create_inspection(CreateInspection{
        .reference_type = "receipt",
        .reference_id = kReference,
        .items = {{.sku = "SKU-0", .quantity_inspected = dec("1")}, {.sku = "SKU-1", .quantity_inspected = dec("1")}}});
    EXPECT_FALSE(r);
    EXPECT_EQ(count("inspections"), "0");
    EXPECT_EQ(count("inspection_items"), "0");
}

TEST_F(QualityTest, CompletionWritesTheDerivedStatusAndRestampsOnEveryCall) {
    const Inspection ins = inspect({"10", "10"});
    // Only the first of the two items gets a result, which leaves the other pending for the first
    // completion.
    ASSERT_TRUE(record(ins.items[0].id, "10", "0"));
    auto first = repo().complete_inspection(ins.id);
    ASSERT_TRUE(first) << error_text(first);
    EXPECT_EQ(first->status, InspectionStatus::InProgress);  // the second item is still pending
    // The completion time is set even though the status is still InProgress, so a completion time
    // alone does not mean that the inspection is finished.
    ASSERT_TRUE(first->completed_at);
    ASSERT_TRUE(record(ins.items[1].id, "0", "10", InspectionResult::Fail));
    // Sets the stamp back to a fixed old time. The second call's new stamp can then be told apart
    // without waiting for the clock to move.
    exec("UPDATE inspections SET completed_at = '2000-01-01T00:00:00+00:00'");
    auto second = repo().complete_inspection(ins.id);
    ASSERT_TRUE(second) << error_text(second);
    // One pass and one fail give PartialPass, by the same rule as in the CompletionRule cases.
    EXPECT_EQ(second->status, InspectionStatus::PartialPass);
    EXPECT_NE(value("SELECT completed_at FROM inspections"), "2000-01-01T00:00:00+00:00");
    EXPECT_EQ(error_text(repo().complete_inspection(kUnknown)), "Record not found");
    EXPECT_EQ(error_text(repo().start_inspection(kUnknown)), "Record not found");
}

// Quantities are kept as text so that each case controls the scale, as in "10.0".
struct ResultCase {
    const char* inspected;
    const char* passed;
    const char* failed;
    const char* outcome;  // "<success>" or the failure text
};

// QualityTest already brings in the gtest base class, so the parameter comes from
// WithParamInterface; TestWithParam would add a second Test base.
class RecordResult : public QualityTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(RecordResult, StaysWithinTheInspectedQuantity) {
    const Inspection ins = inspect({GetParam().inspected});
    auto r = record(ins.items[0].id, GetParam().passed, GetParam().failed);
    EXPECT_EQ(error_text(r), GetParam().outcome);
    // A refused record must leave the item pending, so the expected text depends on whether the
    // call succeeded.
    EXPECT_EQ(value("SELECT result FROM inspection_items"), r ? "pass" : "pending");
}

// The sum may equal the inspected quantity but not exceed it: 5 + 5 fits 10, while 6 + 5 = 11 does
// not. The comparison is by value, so 4 + 6 fits "10.0". The long number is 2^96 - 1, the largest
// the decimal type holds, so adding 1 overflows and gets a range message instead of the one about
// exceeding the inspected quantity.
INSTANTIATE_TEST_SUITE_P(
    Quantities, RecordResult,
    ::testing::Values(
        ResultCase{"10", "5", "5", "<success>"}, ResultCase{"10.0", "4", "6", "<success>"},
        ResultCase{"0", "0", "0", "<success>"},
        ResultCase{
            "10", "6", "5",
            "Validation error: Inspection result exceeds inspected quantity: 6 passed + 5 failed > 10 inspected"},
        ResultCase{"10", "-1", "0", "Validation error: Inspection passed/failed quantities must not be negative"},
        ResultCase{"10", "79228162514264337593543950335", "1",
                   "Validation error: Inspection passed/failed quantities exceed the supported decimal range"}));

TEST_F(QualityTest, ANegativeQuantityIsRefusedBeforeTheItemIsLookedFor) {
    // The item does not exist either, yet the negative quantity is what gets reported. With valid
    // quantities the same id gives "Record not found", which fixes the order of the two checks.
    EXPECT_EQ(error_text(record(kUnknown, "0", "-1")),
              "Validation error: Inspection passed/failed quantities must not be negative");
    EXPECT_EQ(error_text(record(kUnknown, "1", "0")), "Record not found");
}

TEST_F(QualityTest, RecordingOverwritesNotesAndMeasurementsAndLeavesTheStatus) {
    const Inspection ins = inspect({"3"});
    // Three passed, none failed and yet a result of Fail is accepted: the result is stored as
    // given and not checked against the quantities.
    auto first = repo().record_item_result({.item_id = ins.items[0].id,
                                            .quantity_passed = dec("3"),
                                            .quantity_failed = dec("0"),
                                            .result = InspectionResult::Fail,
                                            .defect_codes = {"SCR", "DNT"},
                                            .measurements = velmora::core::json::parse(R"({"b":1,"a":[2]})").value(),
                                            .notes = "first"});
    ASSERT_TRUE(first) << error_text(first);
    // Joins three columns into one text. The measurements keep their key order, with b before a,
    // rather than being sorted.
    EXPECT_EQ(value("SELECT defect_codes || measurements || result FROM inspection_items"),
              R"(["SCR","DNT"]{"b":1,"a":[2]}fail)");
    // Carries no codes, measurements or notes, so a second record replaces the first one whole
    // instead of merging with it.
    ASSERT_TRUE(record(ins.items[0].id, "1", "1"));
    // Missing codes are stored as an empty list, but missing measurements and notes as NULL.
    // COALESCE is needed because joining a NULL would turn the whole text into NULL.
    EXPECT_EQ(
        value("SELECT defect_codes || COALESCE(measurements, 'none') || COALESCE(notes, 'none') FROM inspection_items"),
        "[]nonenone");
    // Recording results does not move the inspection on; its status is still pending after two of
    // them.
    EXPECT_EQ(value("SELECT status FROM inspections"), "pending");
}

// The item and the inspection's time change together: when the second update fails the first is
// undone.
TEST_F(QualityTest, AFailingInspectionUpdateLeavesTheItemUnchanged) {
    const Inspection ins = inspect({"10"});
    // Blocks just the inspection's update, so the item's own update can go through first and has
    // to be rolled back.
    exec("CREATE TRIGGER no_touch BEFORE UPDATE ON inspections BEGIN SELECT RAISE(ABORT, 'no touch'); END");
    auto r = record(ins.items[0].id, "4", "1");
    EXPECT_FALSE(r);
    // These are the values the item had before any result was recorded.
    EXPECT_EQ(value("SELECT quantity_passed || '/' || quantity_failed || '/' || result FROM inspection_items"),
              "0/0/pending");
}

TEST_F(QualityTest, AnInspectionThatAReportNamesCannotBeDeleted) {
    const Inspection ins = inspect({"1"});
    // Links a report to the inspection, and this link is what blocks the delete below.
    auto n =
        repo().create_ncr({.sku = "S", .description = "d", .quantity_affected = dec("1"), .inspection_id = ins.id});
    ASSERT_TRUE(n) << error_text(n);
    auto d = repo().delete_inspection(ins.id);
    ASSERT_FALSE(d);
    // The refusal is reported as a validation error, so a caller can tell it from a missing
    // record.
    EXPECT_EQ(d.error().kind(), velmora::core::CommerceError::Kind::ValidationError) << error_text(d);
    EXPECT_EQ(count("inspections"), "1");
    // The link is checked at creation too: a report cannot name an inspection that does not exist.
    // Just the first 18 characters, the length of "Validation error: ", are compared, so the rest
    // of the message stays open.
    EXPECT_EQ(error_text(repo().create_ncr({.sku = "S", .description = "d", .inspection_id = kUnknown})).substr(0, 18),
              "Validation error: ");
}

// Rows planted with equal creation times page by id, and every item lands on its own inspection.
TEST_F(QualityTest, InspectionPagesCapAtAThousandAndFollowTheCursor) {
    // The number fills the first eight digits of the id with leading zeros, so ids sort as text in
    // the same order as the numbers. All times are equal, which leaves the id alone to decide the
    // order.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
        "INSERT INTO inspections (id, inspection_number, reference_type, reference_id, created_at, updated_at) "
        "SELECT printf('%08d-0000-4000-8000-000000000000', i), 'N' || i, 'receipt', '" +
        kReference.to_string() + "', '2025-01-01T00:00:00+00:00', '2025-01-01T00:00:00+00:00' FROM n");
    // Rows went in as 1 to 1200, so every hundredth one gets an item: N100, N200 and so on up to
    // N1200, twelve in all. The sku repeats the inspection's number, so an item attached to the
    // wrong inspection is noticed.
    exec(
        "INSERT INTO inspection_items (id, inspection_id, sku) SELECT printf('%08d-0000-4000-8000-00000000000a', "
        "rowid), id, 'S' || inspection_number FROM inspections WHERE rowid % 100 = 0");
    // A limit of 5000 is cut to 1000. With the highest id first, the page runs from N1200 down to
    // N201.
    auto page = repo().list_inspections({.limit = 5000});
    ASSERT_TRUE(page) << error_text(page);
    ASSERT_EQ(page->size(), 1000u);
    EXPECT_EQ(page->front().inspection_number, "N1200");
    std::size_t with_items = 0;
    for (const Inspection& i : *page) {
        for (const InspectionItem& item : i.items) {
            EXPECT_EQ(item.inspection_id, i.id);
            EXPECT_EQ(item.sku, "S" + i.inspection_number);
        }
        with_items += i.items.size();
    }
    // The page holds the items of N300 to N1200, which makes ten; N100 and N200 lie beyond its
    // end.
    EXPECT_EQ(with_items, 10u);
    // The cursor is the time and id of the last row seen, here N201, and the next page starts just
    // after it at N200. The offset is ignored when a cursor is given; applied, it would have
    // started the page at N190.
    auto next = repo().list_inspections(
        {.cursor = velmora::core::QualityCursor{"2025-01-01T00:00:00+00:00", page->back().id.to_string()},
         .limit = 2,
         .offset = 10});
    ASSERT_TRUE(next) << error_text(next);
    ASSERT_EQ(next->size(), 2u);
    EXPECT_EQ((*next)[0].inspection_number, "N200");
    // The count covers the whole filtered set. Neither this cursor, the limit of 1 nor the offset
    // of 5 lowers it from 1200.
    auto counted =
        repo().count_inspections({.cursor = velmora::core::QualityCursor{"0", "0"}, .limit = 1, .offset = 5});
    EXPECT_EQ(counted.value_or(-1), 1200);
    EXPECT_TRUE(repo().list_inspections({.limit = 0})->empty());
}

TEST_F(QualityTest, ReportPagesUseTheCursorAndCountIgnoresPaging) {
    for (int i = 0; i < 3; ++i) report();
    // Makes the creation times equal, so the order rests on the ids alone, largest first.
    exec("UPDATE non_conformances SET created_at = '2025-01-01T00:00:00+00:00'");
    auto all = repo().list_ncrs({});
    ASSERT_TRUE(all && all->size() == 3) << error_text(all);
    EXPECT_GT((*all)[0].id.to_string(), (*all)[1].id.to_string());
    // With the cursor on the first report two remain, and the offset of 1 does not skip either of
    // them.
    auto rest = repo().list_ncrs(
        {.cursor = velmora::core::QualityCursor{"2025-01-01T00:00:00+00:00", (*all)[0].id.to_string()}, .offset = 1});
    ASSERT_TRUE(rest && rest->size() == 2) << error_text(rest);
    EXPECT_EQ((*rest)[0].id, (*all)[1].id);
    // The status filter counts but the paging does not: all three open reports are found despite a
    // limit of 1 and an offset of 2.
    EXPECT_EQ(repo().count_ncrs({.status = NcrStatus::Open, .limit = 1, .offset = 2}).value_or(-1), 3);
    EXPECT_EQ(repo().count_ncrs({.status = NcrStatus::Closed}).value_or(-1), 0);
}

TEST_F(QualityTest, CloseRestampsClosedAtAndCancelKeepsIt) {
    const auto n = report();
    // Cancels first, so the close below shows that a cancelled report can still be closed.
    ASSERT_TRUE(repo().cancel_ncr(n.id));
    auto closed = repo().close_ncr(n.id);
    ASSERT_TRUE(closed && closed->closed_at) << error_text(closed);
    EXPECT_EQ(closed->status, NcrStatus::Closed);
    // Puts a recognisable old time in place, so the steps below show which calls keep the closing
    // time and which replace it.
    exec("UPDATE non_conformances SET closed_at = '2000-01-01T00:00:00+00:00'");
    auto cancelled = repo().cancel_ncr(n.id);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->status, NcrStatus::Cancelled);
    EXPECT_EQ(value("SELECT closed_at FROM non_conformances"), "2000-01-01T00:00:00+00:00");
    // Reopening through an update does not clear closed_at either, so an open report may carry a
    // closing time. Use the status to tell whether it is closed.
    auto reopened = repo().update_ncr(n.id, {.status = NcrStatus::Open, .root_cause = "wear"});
    ASSERT_TRUE(reopened && reopened->closed_at);
    ASSERT_TRUE(repo().close_ncr(n.id));
    EXPECT_NE(value("SELECT closed_at FROM non_conformances"), "2000-01-01T00:00:00+00:00");
    EXPECT_EQ(error_text(repo().close_ncr(kUnknown)), "Record not found");
    EXPECT_EQ(error_text(repo().update_ncr(kUnknown, {})), "Record not found");
}

TEST_F(QualityTest, StoredReportWordsReadCaseBlindAndBadOnesFailTheRow) {
    const auto n = report();
    // Mixed case in stored words is accepted, and an empty inspection_id reads as absent.
    exec("UPDATE non_conformances SET status = 'OPEN', source = 'Inspection', inspection_id = ''");
    auto ok = repo().get_ncr(n.id);
    ASSERT_TRUE(ok && *ok) << error_text(ok);
    EXPECT_FALSE((*ok)->disposition);
    EXPECT_FALSE((*ok)->inspection_id);
    exec("UPDATE non_conformances SET status = 'canceled'");
    EXPECT_EQ(error_text(repo().get_ncr(n.id)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::quality::NcrStatus for non_conformance.status: 'canceled' - Unknown NCR status: "
              "canceled");
    // An empty disposition is an unknown word and fails the row, unlike the empty inspection_id
    // above. Absent is what the row gave before, when no disposition had been set. The status is
    // put right first so that this column is the one reported.
    exec("UPDATE non_conformances SET status = 'open', disposition = ''");
    EXPECT_EQ(error_text(repo().list_ncrs({})),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::quality::Disposition for non_conformance.disposition: '' - Matching variant not "
              "found");
}

TEST_F(QualityTest, HoldListsDefaultToAHundredAndFilterByLocationAndActivity) {
    // Plants 120 holds placed one second apart, so hold 60 is at 00:01:00. Holds 1 to 3 are at
    // location 7 and the rest have none; the even ones are released, which leaves 60 active.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
        "INSERT INTO quality_holds (id, sku, reason, placed_by, location_id, placed_at, released_at) "
        "SELECT printf('%08d-0000-4000-8000-000000000000', i), 'S', 'r', 'p', CASE WHEN i <= 3 THEN 7 END, "
        "printf('2025-01-01T00:%02d:%02d+00:00', i / 60, i % 60), CASE WHEN i % 2 = 0 THEN '2025-02-01T00:00:00+00:00' "
        "END "
        "FROM n");
    // Without a limit the list stops at 100, while a large limit returns all 120.
    EXPECT_EQ(repo().list_holds({})->size(), 100u);
    EXPECT_EQ(repo().list_holds({.limit = 5000})->size(), 120u);
    // False means no filter, not released holds only: that would give 60 instead of a full default
    // page.
    EXPECT_EQ(repo().list_holds({.active_only = false})->size(), 100u);
    EXPECT_EQ(repo().list_holds({.active_only = true, .limit = 5000})->size(), 60u);
    auto at_seven = repo().list_holds({.location_id = 7});
    ASSERT_TRUE(at_seven);
    EXPECT_EQ(at_seven->size(), 3u);
    // The newest hold comes first, so of the three at location 7 it is hold 3.
    EXPECT_EQ(at_seven->front().placed_at,
              (*repo().get_hold(*Uuid::parse("00000003-0000-4000-8000-000000000000")))->placed_at);
    EXPECT_EQ(repo().get_active_holds_for_sku("S")->size(), 60u);
    EXPECT_EQ(repo().count_active_holds().value_or(-1), 60);
    // Changes two columns at once: a location above 2147483647, the largest signed 32-bit value,
    // and an upper-case hold type. The read must fail rather than return a hold with a wrapped
    // location.
    exec(
        "UPDATE quality_holds SET location_id = 3000000000, hold_type = 'RECALL' WHERE id = "
        "'00000001-0000-4000-8000-000000000000'");
    EXPECT_FALSE(repo().get_hold(*Uuid::parse("00000001-0000-4000-8000-000000000000")));
}

TEST_F(QualityTest, ReleasingTwiceKeepsOnlyTheSecondRelease) {
    auto h = repo().create_hold({.sku = "S", .reason = "r", .placed_by = "p", .quantity_held = dec("2.50")});
    ASSERT_TRUE(h) << error_text(h);
    // The quantity keeps its two decimals, and a hold created without a type is stored as a
    // quality inspection hold.
    EXPECT_EQ(value("SELECT quantity_held || hold_type FROM quality_holds"), "2.50quality_inspection");
    ASSERT_TRUE(repo().release_hold(h->id, {.released_by = "a", .release_notes = "n"}));
    // A second release is accepted and replaces the first one whole: the name changes, and the
    // earlier notes are cleared because none are given now.
    auto again = repo().release_hold(h->id, {.released_by = "b"});
    ASSERT_TRUE(again && again->released_at) << error_text(again);
    EXPECT_EQ(again->released_by, std::optional<std::string>("b"));
    EXPECT_FALSE(again->release_notes);
    EXPECT_EQ(error_text(repo().release_hold(kUnknown, {.released_by = "b"})), "Record not found");
    EXPECT_EQ(count("quality_holds"), "1");
}

TEST_F(QualityTest, DefectCodesStayUniqueAfterRetirementAndListInBinaryOrder) {
    // Codes are case-sensitive, so "scr" and "SCR" can exist side by side.
    auto scr = repo().create_defect_code({.code = "scr", .name = "Scratch", .category = "surface"});
    ASSERT_TRUE(scr && scr->is_active) << error_text(scr);
    ASSERT_TRUE(repo().create_defect_code({.code = "SCR", .name = "Scratch", .category = "surface"}));
    ASSERT_TRUE(repo().create_defect_code({.code = "DNT", .name = "Dent", .category = "shape"}));
    EXPECT_EQ((*repo().get_defect_code_by_code("SCR"))->code, "SCR");
    ASSERT_TRUE(repo().deactivate_defect_code(scr->id));
    // Retiring an unknown id succeeds quietly, whereas releasing an unknown hold is an error.
    ASSERT_TRUE(repo().deactivate_defect_code(kUnknown));
    // A retired code still occupies its text, so it cannot be created again; the clash is reported
    // as a conflict. The old entry can still be looked up by code and shows as inactive.
    auto dup = repo().create_defect_code({.code = "scr", .name = "again", .category = "surface"});
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().kind(), velmora::core::CommerceError::Kind::Conflict);
    EXPECT_FALSE((*repo().get_defect_code_by_code("scr"))->is_active);
    // No category means all of them, but retired codes are left out, so "scr" is missing and two
    // of the three remain.
    auto codes = repo().list_defect_codes(std::nullopt);
    ASSERT_TRUE(codes && codes->size() == 2) << error_text(codes);
    EXPECT_EQ((*codes)[0].code, "DNT");
    EXPECT_EQ((*codes)[1].code, "SCR");
    // Two codes belong to this category, but one of them is retired.
    EXPECT_EQ(repo().list_defect_codes(std::string("surface"))->size(), 1u);
    // Stored severity is read without regard to case, and an empty description stays an empty text
    // instead of becoming absent.
    exec("UPDATE defect_codes SET severity = 'MAJOR', description = '' WHERE code = 'DNT'");
    auto dnt = repo().get_defect_code_by_code("DNT");
    ASSERT_TRUE(dnt && *dnt) << error_text(dnt);
    EXPECT_EQ((*dnt)->severity, velmora::core::Severity::Major);
    EXPECT_EQ((*dnt)->description, std::optional<std::string>(""));
}

}  // namespace
