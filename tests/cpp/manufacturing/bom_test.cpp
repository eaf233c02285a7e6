// Tests of the manufacturing vocabulary and the bill-of-materials store on real SQLite files:
// the parse tables of the four enumerations, the document numbers, component order and the
// full replacement of a component, the stored-row failure texts, the chunked component loading
// of the list, counting with live wildcards, and the batches.
#include "db/repos/manufacturing/bom.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/models/manufacturing/manufacturing.hpp"
#include "core/unicode.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::Bom;
using velmora::core::BomComponent;
using velmora::core::BomStatus;
using velmora::core::CreateBom;
using velmora::core::CreateBomComponent;
using velmora::core::TaskStatus;
using velmora::core::UpdateBom;
using velmora::core::Uuid;
using velmora::core::WorkOrderPriority;
using velmora::core::WorkOrderStatus;
using velmora::db::BomRepository;
using velmora::primitives::Decimal;
using velmora::testing::error_text;

// The parse result is dereferenced unchecked, so this takes only literals that are known to parse
// as decimals.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

const Uuid kProduct = *Uuid::parse("1a2b3c4d-0000-4000-8000-000000000001");
const Uuid kOtherProduct = *Uuid::parse("1a2b3c4d-0000-4000-8000-000000000002");
const Uuid kUser = *Uuid::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
// No test stores a row under this id, so it stands for a missing BOM or component throughout.
const Uuid kUnknown = *Uuid::parse("7d444840-9dc0-11d1-b245-5ffdce74fad2");

// ---- Enumerations and numbers ----------------------------------------------------------------

// Which parser a text is given to, and the value it must give (-1: refused).
enum class Kind { Bom, WorkOrder, Priority, Task };
// The expected value is a plain int so that one table can serve four different enumerations.
struct ParseCase {
    Kind kind;
    std::string text;
    int expected;
};

// Runs the parser that the kind selects and flattens its answer to a number: the enumerator's
// value, or -1 where the parser refuses the text. "OBSOLETE" as a BOM status gives 2, " draft"
// gives -1.
int parse_as(Kind kind, const std::string& text) {
    // Generic because each parser returns a different enumeration; the only things asked of the
    // result are whether it holds a value and what that value is.
    auto index = [](auto v) { return v ? static_cast<int>(*v) : -1; };
    switch (kind) {
        case Kind::Bom: return index(velmora::core::parse_bom_status(text));
        case Kind::WorkOrder: return index(velmora::core::parse_work_order_status(text));
        case Kind::Priority: return index(velmora::core::parse_work_order_priority(text));
        case Kind::Task: return index(velmora::core::parse_task_status(text));
    }
    // Reached only by a kind outside the four enumerators. It differs from -1 so that such a case
    // cannot pass for a refused text.
    return -2;
}

class ManufacturingParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ManufacturingParse, WholeTextWithLettersFolded) {
    EXPECT_EQ(parse_as(GetParam().kind, GetParam().text), GetParam().expected) << "'" << GetParam().text << "'";
}

// Words of one enumeration are also given to another, which catches parsers sharing a table:
// "skipped" is a task status but no work order status, and "OnHold" is a work order status while
// "onhold" is refused for a task. Spaces around a word and hyphens within it are refused, not
// trimmed or folded.
INSTANTIATE_TEST_SUITE_P(
    Table, ManufacturingParse,
    ::testing::Values(ParseCase{Kind::Bom, "Draft", int(BomStatus::Draft)}, ParseCase{Kind::Bom, "OBSOLETE", 2},
                      ParseCase{Kind::Bom, " draft", -1}, ParseCase{Kind::Bom, "draft ", -1},
                      ParseCase{Kind::Bom, "", -1}, ParseCase{Kind::Bom, "inactive", -1},
                      ParseCase{Kind::Bom, "archived", -1},
                      ParseCase{Kind::WorkOrder, "canceled", int(WorkOrderStatus::Cancelled)},
                      ParseCase{Kind::WorkOrder, "CANCELED", int(WorkOrderStatus::Cancelled)},
                      ParseCase{Kind::WorkOrder, "Cancelled", int(WorkOrderStatus::Cancelled)},
                      ParseCase{Kind::WorkOrder, "InProgress", int(WorkOrderStatus::InProgress)},
                      ParseCase{Kind::WorkOrder, "in-progress", -1}, ParseCase{Kind::WorkOrder, "in progress", -1},
                      ParseCase{Kind::WorkOrder, "OnHold", int(WorkOrderStatus::OnHold)},
                      ParseCase{Kind::WorkOrder, "on-hold", -1},
                      ParseCase{Kind::WorkOrder, "PartiallyCompleted", int(WorkOrderStatus::PartiallyCompleted)},
                      ParseCase{Kind::WorkOrder, "skipped", -1}, ParseCase{Kind::WorkOrder, "paused", -1},
                      ParseCase{Kind::Task, "skipped", int(TaskStatus::Skipped)},
                      ParseCase{Kind::Task, "inprogress", int(TaskStatus::InProgress)},
                      ParseCase{Kind::Task, "canceled", int(TaskStatus::Cancelled)},
                      ParseCase{Kind::Task, "onhold", -1}, ParseCase{Kind::Task, "paused", -1},
                      ParseCase{Kind::Priority, "URGENT", int(WorkOrderPriority::Urgent)},
                      ParseCase{Kind::Priority, "highest", -1}, ParseCase{Kind::Priority, "paused", -1}));

// Goes from text to value and back: the one-l "canceled" is accepted on reading but comes out as
// "cancelled", and "InProgress" comes out with its underscore.
TEST(ManufacturingText, WrittenFormsAreNeverTheAliases) {
    EXPECT_EQ(velmora::core::work_order_status_text(*velmora::core::parse_work_order_status("canceled")), "cancelled");
    EXPECT_EQ(velmora::core::task_status_text(*velmora::core::parse_task_status("InProgress")), "in_progress");
    EXPECT_EQ(velmora::core::work_order_status_text(WorkOrderStatus::PartiallyCompleted), "partially_completed");
}

// An unknown, empty or space-led priority gives an empty optional instead of an error, while
// letter case is still folded.
TEST(ManufacturingText, CreationPriorityIsLenient) {
    EXPECT_EQ(velmora::core::work_order_priority_from_request("HIGH"), WorkOrderPriority::High);
    EXPECT_EQ(velmora::core::work_order_priority_from_request("High"), WorkOrderPriority::High);
    for (const char* text : {"highest", "", " high"}) {
        EXPECT_EQ(velmora::core::work_order_priority_from_request(text), std::nullopt) << text;
    }
}

TEST(ManufacturingNumbers, PrefixSeventeenDigitsAndALowerCaseSuffix) {
    const std::string bom = velmora::core::generate_bom_number();
    const std::string wo = velmora::core::generate_work_order_number();
    EXPECT_TRUE(std::regex_match(bom, std::regex(R"(BOM-\d{17}-[0-9a-f]{8})"))) << bom;
    EXPECT_TRUE(std::regex_match(wo, std::regex(R"(WO-\d{17}-[0-9a-f]{8})"))) << wo;
    // The prefix "BOM-" is 4 characters, then come 17 digits, a hyphen and 8 hex digits: 4 + 17 +
    // 1 + 8 = 30. "WO-" is one shorter, hence 29.
    EXPECT_EQ(bom.size(), 30u);
    EXPECT_EQ(wo.size(), 29u);
}

// ---- The store -------------------------------------------------------------------------------

class BomStoreTest : public velmora::testing::RepositoryTest<BomRepository> {
protected:
    // Creates a BOM or records a failure. It returns a value, so it cannot use an ASSERT; on
    // failure the caller goes on with an empty Bom, and its later checks may fail as well.
    Bom make(CreateBom in = {.product_id = kProduct, .name = "Frame"}) {
        auto b = repo().create(in);
        EXPECT_TRUE(b) << error_text(b);
        return b ? *b : Bom{};
    }
    // Adds one component to a stored BOM, with the same handling of failure as make. The Bom
    // passed in is not refreshed, so its own component list stays as it was.
    BomComponent part(const Bom& b, CreateBomComponent in) {
        auto c = repo().add_component(b.id, in);
        EXPECT_TRUE(c) << error_text(c);
        return c ? *c : BomComponent{};
    }
    // Reads one column straight from the table, so a test can see what was stored rather than what
    // the repository makes of it. The names and the id are spliced into the SQL, so they must come
    // from the test itself.
    std::string column(const std::string& column, const Uuid& id, const std::string& table = "manufacturing_boms") {
        return value("SELECT " + column + " FROM " + table + " WHERE id = '" + id.to_string() + "'");
    }
};

TEST_F(BomStoreTest, CreateGivesADraftWithItsDefaults) {
    const Bom b = make();
    EXPECT_EQ(b.status, BomStatus::Draft);
    EXPECT_EQ(b.revision, "A");
    EXPECT_EQ(b.updated_by, std::nullopt);
    EXPECT_EQ(b.created_at, b.updated_at);
    EXPECT_TRUE(b.components.empty());
    EXPECT_EQ(column("revision", b.id), "A");

    // A revision that is given but empty is kept as empty; the default "A" is for a revision left
    // out altogether.
    const Bom empty = make({.product_id = kProduct, .name = "Frame", .revision = ""});
    EXPECT_EQ(column("revision", empty.id), "");
    EXPECT_EQ(repo().get(empty.id).value()->revision, "");
}

// Positions are compared as text, so "10" comes before "2", and a component without a position
// comes before both. Equal positions are settled by creation time.
TEST_F(BomStoreTest, ComponentsComeByPositionAsTextThenAge) {
    const Bom b = make();
    part(b, {.name = "two", .quantity = dec("1"), .position = "2"});
    part(b, {.name = "ten", .quantity = dec("1"), .position = "10"});
    part(b, {.name = "none", .quantity = dec("1")});
    // Gives the three rows present so far one fixed time. The row added next keeps the time of the
    // run, and "ten" is then moved a day earlier, so the two rows at position "10" have a certain
    // order that does not hang on how fast the inserts ran.
    exec("UPDATE manufacturing_bom_components SET created_at = '2024-01-02T00:00:00+00:00'");
    part(b, {.name = "ten, later", .quantity = dec("2.50"), .position = "10"});
    exec("UPDATE manufacturing_bom_components SET created_at = '2024-01-01T00:00:00+00:00' WHERE name = 'ten'");

    std::vector<std::string> names;
    const std::vector<BomComponent> components = repo().get_components(b.id).value();
    for (const auto& c : components) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"none", "ten", "ten, later", "two"}));
    // The component list of get and of list follow the same order; the scale is kept.
    const Bom read = *repo().get(b.id).value();
    // Stops the test before the indexing below if a component is missing.
    ASSERT_EQ(read.components.size(), 4u);
    EXPECT_EQ(read.components[2].quantity.to_string(), "2.50");
    EXPECT_EQ(read.components[2].unit_of_measure, "each");
    EXPECT_EQ(repo().list({}).value()[0].components[0].name, "none");
    // Asking for the components of a BOM that does not exist gives an empty list, not an error.
    EXPECT_TRUE(repo().get_components(kUnknown).value().empty());
}

// The refusal comes from the table's foreign key, so the caller sees a database error here and not
// the "Record not found" that updating an unknown BOM gives.
TEST_F(BomStoreTest, AddingToAnUnknownBomIsTheForeignKeyFailureInItsOwnWords) {
    auto r = repo().add_component(kUnknown, {.name = "Bolt", .quantity = dec("4")});
    EXPECT_EQ(error_text(r), "Database error: FOREIGN KEY constraint failed");
    EXPECT_EQ(value("SELECT COUNT(*) FROM manufacturing_bom_components"), "0");
}

TEST_F(BomStoreTest, ACreateWhoseThirdComponentIsRefusedLeavesNoBomAndNoComponent) {
    // A trigger refuses whichever component comes third, after two have gone in.
    exec("CREATE TRIGGER refuse_third BEFORE INSERT ON manufacturing_bom_components "
         "WHEN (SELECT COUNT(*) FROM manufacturing_bom_components WHERE bom_id = NEW.bom_id) = 2 "
         "BEGIN SELECT RAISE(ABORT, 'third component refused'); END");
    // The trigger counts the rows already stored for the BOM before each insert: 0 for "one", 1
    // for "two", 2 for "three", which is refused. "four" shows that a refusal in the middle of the
    // list ends the whole create.
    auto r = repo().create({.product_id = kProduct,
                            .name = "Frame",
                            .components = std::vector<CreateBomComponent>{{.name = "one", .quantity = dec("1")},
                                                                          {.name = "two", .quantity = dec("1")},
                                                                          {.name = "three", .quantity = dec("1")},
                                                                          {.name = "four", .quantity = dec("1")}}});
    EXPECT_EQ(error_text(r), "Database error: third component refused");
    // By the time of the refusal the BOM row and two components had been written, so zero rows in
    // both tables shows that the create runs in one transaction.
    EXPECT_EQ(value("SELECT COUNT(*) FROM manufacturing_boms"), "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM manufacturing_bom_components"), "0");

    // Two components pass the same trigger, and both come back with their BOM.
    auto two = repo().create({.product_id = kProduct,
                              .name = "Frame",
                              .components = std::vector<CreateBomComponent>{{.name = "one", .quantity = dec("1")},
                                                                            {.name = "two", .quantity = dec("1")}}});
    ASSERT_TRUE(two) << error_text(two);
    EXPECT_EQ(two->components.size(), 2u);
    EXPECT_EQ(repo().get(two->id).value()->components.size(), 2u);
}

// A component update does not merge as a BOM update does: fields left out are cleared or go back
// to their default. What survives is the row's identity: its BOM and its creation time.
TEST_F(BomStoreTest, UpdateComponentReplacesEveryField) {
    const Bom b = make();
    const BomComponent c = part(b, {.name = "Bolt",
                                    .quantity = dec("4"),
                                    .component_product_id = kOtherProduct,
                                    .component_sku = "B-1",
                                    .unit_of_measure = "box",
                                    .position = "1",
                                    .notes = "zinc"});
    // Moves the creation time to a known past instant, so that an update which wrote a new one
    // would show.
    exec("UPDATE manufacturing_bom_components SET created_at = '2024-01-01T00:00:00+00:00'");
    // Taken before the update, to be compared with the BOM's time after it.
    const std::string bom_updated = column("updated_at", b.id);

    auto u = repo().update_component(c.id, {.name = "Screw", .quantity = dec("6")});
    ASSERT_TRUE(u) << error_text(u);
    EXPECT_EQ(u->bom_id, b.id);
    EXPECT_EQ(velmora::core::format_rfc3339(u->created_at), "2024-01-01T00:00:00+00:00");
    EXPECT_EQ(u->unit_of_measure, "each");
    // quote() turns a NULL into the text NULL; without it a single NULL operand would make the
    // whole concatenation NULL. The table holds one row, so no WHERE is needed.
    EXPECT_EQ(value("SELECT quote(component_product_id) || quote(component_sku) || quote(position) || "
                    "quote(notes) || unit_of_measure FROM manufacturing_bom_components"),
              "NULLNULLNULLNULLeach");
    // Changing a component leaves the time of its BOM untouched, so that time does not tell
    // whether the parts list has changed.
    EXPECT_EQ(column("updated_at", b.id), bom_updated);

    // An unknown component is reported in other words than an unknown BOM; callers that match on
    // the text see two forms.
    EXPECT_EQ(error_text(repo().update_component(kUnknown, {.name = "x", .quantity = dec("1")})),
              "Database error: Query returned no rows");
    EXPECT_TRUE(repo().remove_component(c.id));
    // Removing a component that is already gone succeeds too, so a repeated removal does no harm.
    EXPECT_TRUE(repo().remove_component(c.id));
    EXPECT_TRUE(repo().get_components(b.id).value().empty());
}

// Fields left out of a BOM update keep their stored value, with one exception: the updater is
// written each time, so leaving it out clears it.
TEST_F(BomStoreTest, UpdateMergesAndAlwaysWritesTheUpdater) {
    const Bom b = make({.product_id = kProduct, .name = "Frame", .description = "steel"});
    auto u = repo().update(b.id, {.revision = "B", .updated_by = kUser});
    ASSERT_TRUE(u) << error_text(u);
    EXPECT_EQ(u->name, "Frame");
    EXPECT_EQ(u->description, "steel");
    EXPECT_EQ(u->revision, "B");
    EXPECT_EQ(u->updated_by, kUser);

    // Deletion keeps the row and marks it obsolete, which is why the same BOM can be activated
    // again below.
    repo().delete_bom(b.id).value();
    EXPECT_EQ(column("status", b.id), "obsolete");
    auto active = repo().activate(b.id);
    ASSERT_TRUE(active) << error_text(active);
    EXPECT_EQ(active->status, BomStatus::Active);
    // The update above had stored kUser; activation names no updater, and none is left afterwards.
    EXPECT_EQ(active->updated_by, std::nullopt);
    EXPECT_EQ(error_text(repo().activate(kUnknown)), "Record not found");
    EXPECT_EQ(error_text(repo().update(kUnknown, {})), "Record not found");
    // Deleting an unknown BOM succeeds, whereas activating or updating one is refused.
    EXPECT_TRUE(repo().delete_bom(kUnknown));
}

TEST_F(BomStoreTest, UnreadableStoredValuesNameTheirColumn) {
    const Bom b = make();
    // Both columns are spoiled at once, but the errors below name the status alone: the empty
    // creator is no error and reads as none once the status is readable again.
    exec("UPDATE manufacturing_boms SET status = 'x', created_by = ''");
    EXPECT_EQ(error_text(repo().get(b.id)), "Database error: Invalid bom.status 'x': Matching variant not found");
    // The list words the same bad value differently from get, with a column index and a type name.
    // One unreadable row fails the whole list instead of being skipped.
    EXPECT_EQ(error_text(repo().list({})),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::manufacturing::BomStatus for bom.status: 'x' - Matching variant not found");
    EXPECT_EQ(error_text(repo().get_by_number(b.bom_number)), error_text(repo().get(b.id)));

    // Two forms that are still readable: a status in capitals, and a time with a space and no
    // zone, which is taken as UTC.
    exec("UPDATE manufacturing_boms SET status = 'ACTIVE', created_at = '2024-05-01 12:00:00'");
    const Bom read = *repo().get(b.id).value();
    EXPECT_EQ(read.status, BomStatus::Active);
    EXPECT_EQ(read.created_by, std::nullopt);
    EXPECT_EQ(velmora::core::format_rfc3339(read.created_at), "2024-05-01T12:00:00+00:00");
    // Numbers are matched with their letter case: the lower-case form finds nothing, and that is
    // an empty result, not an error.
    EXPECT_EQ(repo().get_by_number(velmora::core::to_ascii_lower(b.bom_number)).value(), std::nullopt);
}

// The SQL text of every statement the pool's connections run.
int count_statement(unsigned type, void* context, void* stmt, void*) {
    // A trace callback of SQLite: the context is the map given at registration, and for this kind
    // of event the third argument is the prepared statement.
    if (type == SQLITE_TRACE_STMT) {
        // This is the text as prepared, with its parameters not filled in, so runs that differ
        // only in their bound values add up under one key.
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        if (sql != nullptr) (*static_cast<std::map<std::string, int>*>(context))[sql]++;
    }
    return 0;
}

TEST_F(BomStoreTest, ListLoadsComponentsInRunsOfFiveHundred) {
    // One transaction around the 1002 inserts, which would otherwise each commit on their own.
    exec("BEGIN");
    for (int i = 0; i < 501; ++i) {
        const std::string id = Uuid::new_v4().to_string();
        const std::string n = std::to_string(i);
        // The counter is padded to three digits and becomes the milliseconds of the creation time:
        // 7 gives ".007", 500 gives ".500". Unpadded, ".7" would be later than ".500" and b500
        // would not be the newest.
        exec("INSERT INTO manufacturing_boms (id, bom_number, product_id, name, created_at, updated_at) VALUES ('" +
             id + "', 'BOM-" + n + "', '" + kProduct.to_string() + "', 'b" + n + "', '2024-01-01T00:00:00." +
             std::string(3 - std::min<size_t>(3, n.size()), '0') + n + "+00:00', '2024-01-01T00:00:00+00:00')");
        // The component carries its BOM's counter in both its name and its quantity, so the checks
        // below can tell whose it is.
        exec("INSERT INTO manufacturing_bom_components (id, bom_id, name, quantity) VALUES ('" +
             Uuid::new_v4().to_string() + "', '" + id + "', 'c" + n + "', '" + n + "')");
    }
    exec("COMMIT");
    std::map<std::string, int> statements;
    std::vector<velmora::db::PooledConnection> held;
    // The three connections are held at the same time so that the pool has to hand out different
    // ones; taken and returned one by one, the same connection might be traced three times.
    for (int i = 0; i < 3; ++i) {
        auto c = velmora::db::get_connection(pool_);
        ASSERT_TRUE(c);
        sqlite3_trace_v2(c->get().handle(), SQLITE_TRACE_STMT, count_statement, &statements);
        held.push_back(std::move(*c));
    }
    // The connections go back to the pool with their trace still set, so the list below runs on a
    // connection that is being counted.
    held.clear();

    // The limit is raised because the default of 100 would stay within a single run of components.
    auto all = repo().list({.limit = 1000});
    ASSERT_TRUE(all) << error_text(all);
    ASSERT_EQ(all->size(), 501u);
    int component_queries = 0;
    for (const auto& [sql, n] : statements) {
        // Summed over all matching texts, because runs of different length may have different SQL.
        if (sql.find("FROM manufacturing_bom_components") != std::string::npos) component_queries += n;
    }
    // 501 BOMs make one run of 500 and one of 1. A query for each BOM would count 501.
    EXPECT_EQ(component_queries, 2);
    for (const Bom& b : *all) {
        ASSERT_EQ(b.components.size(), 1u);
        // For counter 7 the quantity "7" must match both "c7" and "b7", which shows that no
        // component was attached to another BOM, on either side of the boundary between the runs.
        EXPECT_EQ("c" + b.components[0].quantity.to_string(), b.components[0].name);
        EXPECT_EQ("b" + b.components[0].quantity.to_string(), b.name);
    }
    EXPECT_EQ(repo().list({}).value().size(), 100u);
    // A limit of zero means no rows, not an unlimited list.
    EXPECT_EQ(repo().list({.limit = 0}).value().size(), 0u);
    // The newest BOM comes first.
    EXPECT_EQ(repo().list({}).value()[0].name, "b500");
}

// The search text goes into the pattern unescaped: "%" and "_" each match both BOMs although
// neither name holds such a character. Letter case is ignored, and the BOM number is searched too,
// which is how "bom-" finds both.
TEST_F(BomStoreTest, SearchWildcardsStayLive) {
    const Bom a = make({.product_id = kProduct, .name = "WHEEL"});
    make({.product_id = kOtherProduct, .name = "Spoke"});
    // Makes the first BOM obsolete for the two status cases. The count without a filter stays at
    // 2, so obsolete BOMs are included unless a status is asked for.
    repo().delete_bom(a.id).value();
    struct Case {
        velmora::core::BomFilter filter;
        std::int64_t count;
    };
    const std::vector<Case> cases{
        {{}, 2},
        {{.search = "bom-"}, 2},
        {{.search = "%"}, 2},
        {{.search = "_"}, 2},
        {{.search = "wheel"}, 1},
        {{.product_id = kProduct, .status = BomStatus::Obsolete}, 1},
        {{.product_id = kOtherProduct, .status = BomStatus::Obsolete}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(repo().count(c.filter).value(), c.count) << c.filter.search.value_or("");
    EXPECT_EQ(repo().list({.search = "wheel"}).value().at(0).id, a.id);
}

// ---- Batches ---------------------------------------------------------------------------------

TEST_F(BomStoreTest, BatchSizeIsCheckedBeforeAnyWork) {
    // One more than the maximum; the last entry is dropped later to show that exactly 1000 are
    // accepted.
    std::vector<CreateBom> many(1001, CreateBom{.product_id = kProduct, .name = "x"});
    const std::string refused = "Validation error: Batch size 1001 exceeds maximum of 1000";
    EXPECT_EQ(error_text(repo().create_batch(many)), refused);
    EXPECT_EQ(error_text(repo().create_batch_atomic(many)), refused);
    // The ids are all unknown, yet the answer is about the size: the check comes before any
    // lookup.
    EXPECT_EQ(error_text(repo().get_batch(std::vector<Uuid>(1001, kUnknown))), refused);
    EXPECT_EQ(error_text(repo().delete_batch_atomic(std::vector<Uuid>(1001, kUnknown))), refused);
    EXPECT_EQ(value("SELECT COUNT(*) FROM manufacturing_boms"), "0");
    many.pop_back();
    auto made = repo().create_batch_atomic(many);
    ASSERT_TRUE(made) << error_text(made);
    EXPECT_EQ(value("SELECT COUNT(*) FROM manufacturing_boms"), "1000");
}

TEST_F(BomStoreTest, EmptyBatchesAnswerWithoutAConnection) {
    const velmora::testing::ExhaustedPool exhausted(dir_.file("empty.db"));
    // A local repository that hides the fixture's repo(), because it must run over the exhausted
    // pool.
    BomRepository repo(exhausted.pool());
    // First shows that the pool really has no connection to give; without this, the empty batches
    // succeeding would prove nothing.
    ASSERT_EQ(error_text(repo.get(kUnknown)), "Database error: timed out waiting for connection");
    velmora::testing::expect_empty_batches_need_no_connection(repo);
}

TEST_F(BomStoreTest, AtomicCreateSharesOneTimeAndStoresNothingOnFailure) {
    auto made = repo().create_batch_atomic(
        {{.product_id = kProduct,
          .name = "A",
          .components = std::vector<CreateBomComponent>{{.name = "p", .quantity = dec("1")},
                                                        {.name = "q", .quantity = dec("2")}}},
         {.product_id = kProduct, .name = "B"}});
    ASSERT_TRUE(made) << error_text(made);
    EXPECT_EQ((*made)[0].revision, "A");
    for (const BomComponent& c : (*made)[0].components) {
        // Exact equality holds because the batch takes the time once; separate clock readings for
        // the BOM and its parts could differ.
        EXPECT_EQ(c.created_at, (*made)[0].created_at);
        EXPECT_EQ(c.updated_at, (*made)[0].created_at);
    }
    EXPECT_TRUE((*made)[1].components.empty());

    exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON manufacturing_bom_components WHEN NEW.name = 'bad' "
         "BEGIN SELECT RAISE(ABORT, 'bad component'); END");
    CreateBom bad{.product_id = kProduct,
                  .name = "C",
                  .components = std::vector<CreateBomComponent>{{.name = "bad", .quantity = dec("1")}}};
    // The good BOM stands before the bad one, so it has already been written when the trigger
    // refuses the component.
    EXPECT_EQ(error_text(repo().create_batch_atomic({{.product_id = kProduct, .name = "D"}, bad})),
              "Database error: bad component");
    // A and B from the first batch remain; D was undone together with the failing BOM.
    EXPECT_EQ(value("SELECT COUNT(*) FROM manufacturing_boms"), "2");

    // The per-item form keeps every other item; the failing one leaves no BOM row.
    auto each = repo().create_batch({{.product_id = kProduct, .name = "E"}, bad});
    // The batch as a whole succeeds even though an item failed; callers have to look at the
    // failures list.
    ASSERT_TRUE(each);
    EXPECT_EQ(each->success_count, 1u);
    ASSERT_EQ(each->failures.size(), 1u);
    // Positions count from zero in the order of the input, so the second item is 1.
    EXPECT_EQ(each->failures[0].index, 1u);
    // An item that failed to be created has no id to report, unlike a failed update, which names
    // the id it was given.
    EXPECT_EQ(each->failures[0].id, std::nullopt);
    EXPECT_EQ(each->failures[0].message, "Database error: bad component");
    EXPECT_EQ(each->failures[0].code, velmora::core::BatchErrorCode::Database);
    EXPECT_EQ(value("SELECT COUNT(*) FROM manufacturing_boms"), "3");
}

TEST_F(BomStoreTest, UpdateBatchesAndTheirRefusals) {
    const Bom a = make();
    const Bom b = make();
    // The unknown id stands in the middle to show that the items on both sides of it are still
    // applied.
    auto each = repo().update_batch({{a.id, {.name = "A2"}}, {kUnknown, {.name = "X"}}, {b.id, {.name = "B2"}}});
    ASSERT_TRUE(each);
    EXPECT_EQ(each->total, 3u);
    EXPECT_EQ(each->success_count, 2u);
    ASSERT_EQ(each->failures.size(), 1u);
    EXPECT_EQ(each->failures[0].index, 1u);
    EXPECT_EQ(each->failures[0].id, kUnknown.to_string());
    EXPECT_EQ(each->failures[0].message, "Record not found");
    EXPECT_EQ(each->failures[0].code, velmora::core::BatchErrorCode::NotFound);

    EXPECT_EQ(error_text(repo().update_batch_atomic({{a.id, {.name = "A3"}}, {kUnknown, {}}})), "Record not found");
    // The new name "A3" was undone when the second entry failed, so the name from the earlier
    // per-item batch is still there.
    EXPECT_EQ(column("name", a.id), "A2");

    // One id twice: both entries show the final state.
    auto twice = repo().update_batch_atomic({{a.id, {.name = "A4", .updated_by = kUser}},
                                             {a.id, {.status = BomStatus::Active}}});
    ASSERT_TRUE(twice) << error_text(twice);
    ASSERT_EQ(twice->size(), 2u);
    // The first entry shows Active although its own change gave only a name and an updater, so the
    // results are read after the last change. The second change names no updater and thereby
    // clears the kUser of the first.
    for (const Bom& v : *twice) {
        EXPECT_EQ(v.name, "A4");
        EXPECT_EQ(v.status, BomStatus::Active);
        EXPECT_EQ(v.updated_by, std::nullopt);
    }
    // A stored status that does not read fails the batch even when a new one is given.
    exec("UPDATE manufacturing_boms SET status = 'x' WHERE id = '" + b.id.to_string() + "'");
    // The stored row is read before the new values are merged into it, so giving a readable status
    // does not repair a row that cannot be read.
    EXPECT_EQ(error_text(repo().update_batch_atomic({{a.id, {.name = "A5"}}, {b.id, {.status = BomStatus::Draft}}})),
              "Database error: Invalid bom.status 'x': Matching variant not found");
    EXPECT_EQ(column("name", a.id), "A4");
}

TEST_F(BomStoreTest, DeleteBatchesAndGetBatch) {
    const Bom a = make();
    const Bom b = make();
    auto each = repo().delete_batch({a.id, kUnknown});
    ASSERT_TRUE(each);
    // The unknown id counts as a success, in keeping with the single delete.
    EXPECT_EQ(each->success_count, 2u);
    EXPECT_EQ(each->successes[1], kUnknown);
    // An id given twice and an unknown one are both accepted, even in the all-or-nothing form.
    EXPECT_TRUE(repo().delete_batch_atomic({b.id, kUnknown, b.id}));
    EXPECT_EQ(value("SELECT group_concat(status) FROM manufacturing_boms"), "obsolete,obsolete");

    // An obsolete BOM still takes new components.
    part(a, {.name = "p", .quantity = dec("1")});
    auto got = repo().get_batch({a.id, kUnknown, a.id});
    ASSERT_TRUE(got) << error_text(got);
    // Three ids give one BOM: the unknown id is left out without an error and the repeated one is
    // returned once. The result therefore cannot be matched to the request by position.
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].id, a.id);
    EXPECT_EQ((*got)[0].components.size(), 1u);
}

}  // namespace
