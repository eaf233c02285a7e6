// Tests of FulfillmentRepository over a real file: waves with their numbers, links and release,
// pick completion with the wave counter, pack tasks and cartons, ship tasks, the pick tasks an
// order's items become, and the writes that must leave nothing half done.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include "core/models/sales/fulfillment.hpp"
#include "core/models/inventory/warehouse.hpp"
#include "db/repos/sales/fulfillment.hpp"
#include "db/repos/inventory/warehouse.hpp"
#include "storage_test_support.hpp"

namespace {

using namespace velmora::core;
using velmora::db::FulfillmentRepository;
using velmora::db::WarehouseRepository;
using velmora::primitives::Decimal;

// The parse result is dereferenced unchecked, so callers must pass a well-formed literal. The
// exact spelling matters as well: several tests compare to_string() or the stored column, where
// "1.250" and "12.50" keep their trailing zeros.
Decimal dec(const char* text) { return *Decimal::parse(text); }

// Shape of updated_at once a row has been updated: exactly three fractional digits and a Z. A
// stamp ending in +00:00, as a new pick task's created_at does, cannot match, so a match on the
// raw column shows that the update wrote the stamp.
const std::regex kTriggerStamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");

// Fixture for all tests here. It holds one warehouse and one location that satisfy the foreign
// keys, helpers that create rows through the repository, and helpers that read or write columns
// with plain SQL, for values the repository's own interface does not show or would not write.
class FulfillmentTest : public velmora::testing::RepositoryTest<FulfillmentRepository> {
protected:
    // The base SetUp has to run first, because the warehouse repository is built on its pool_. The
    // warehouse comes before the location, which refers to it. A fatal failure here makes the
    // framework skip the test body, so tests can rely on both ids.
    void SetUp() override {
        RepositoryTest::SetUp();
        WarehouseRepository warehouses(pool_);
        auto wh = warehouses.create_warehouse(CreateWarehouse{.code = "W1", .name = "Main"});
        ASSERT_TRUE(wh) << wh.error().message();
        warehouse_ = wh->id;
        // Location 1 is where an item without pickable stock is picked from.
        auto loc = warehouses.create_location(CreateLocation{.warehouse_id = warehouse_, .code = "A-1"});
        ASSERT_TRUE(loc) << loc.error().message();
        // The order tests compare location_ with the fallback location, so this must be the row
        // with id 1; creating another location before it would break them.
        location_ = loc->id;
    }

    // Uses EXPECT rather than ASSERT because ASSERT needs a function returning void. After a
    // failed creation the dereference below still runs, so the message is reported first and the
    // test cannot sensibly continue. The same holds for pick, pack and ship.
    Wave wave(std::vector<Uuid> orders = {}, std::optional<std::int32_t> priority = {}) {
        auto w = repo().create_wave(
            CreateWaveInput{.warehouse_id = warehouse_, .order_ids = std::move(orders), .priority = priority});
        EXPECT_TRUE(w) << w.error().message();
        return *w;
    }
    // Without an order argument each task gets a fresh order id, so tasks are unrelated unless a
    // test passes the same order. Order and order item ids need no row of their own, while the
    // warehouse, the location and a given wave must exist.
    PickTask pick(const char* requested, std::optional<Uuid> wave_id = {}, std::optional<Uuid> order = {}) {
        auto p = repo().create_pick_task(CreatePickTaskInput{.wave_id = wave_id,
                                                             .order_id = order.value_or(Uuid::new_v4()),
                                                             .order_item_id = Uuid::new_v4(),
                                                             .warehouse_id = warehouse_,
                                                             .sku = "SKU-1",
                                                             .source_location_id = location_,
                                                             .quantity_requested = dec(requested)});
        EXPECT_TRUE(p) << p.error().message();
        return *p;
    }
    // The default argument is evaluated at each call, so two plain pack() calls make tasks for two
    // different orders.
    PackTask pack(const Uuid& order = Uuid::new_v4()) {
        auto p = repo().create_pack_task(CreatePackTaskInput{.order_id = order});
        EXPECT_TRUE(p) << p.error().message();
        return *p;
    }
    // Takes the order from the pack task so that the two agree. The shipment id is random and
    // accepted without a matching row; the pack task id must belong to a stored one.
    ShipTask ship(const PackTask& p) {
        auto s = repo().create_ship_task(CreateShipTaskInput{
            .order_id = p.order_id, .shipment_id = Uuid::new_v4(), .pack_task_id = p.id, .carrier = "UPS"});
        EXPECT_TRUE(s) << s.error().message();
        return *s;
    }
    // Reads the stored column as text and so bypasses the model's parsing. This is how tests see
    // the form of a timestamp or the digits of a quantity. A null column comes back as the text
    // "NULL".
    std::string of(const std::string& table, const Uuid& id, const std::string& column) {
        return value("SELECT " + column + " FROM " + table + " WHERE id = '" + id.to_string() + "'");
    }
    // Writes straight to the table, past the repository's checks, so a test can plant spellings
    // such as " Canceled " or an old created_at. The text is placed between single quotes as it
    // is, so it must contain none itself.
    void set(const std::string& table, const Uuid& id, const std::string& column, const std::string& text) {
        exec("UPDATE " + table + " SET " + column + " = '" + text + "' WHERE id = '" + id.to_string() + "'");
    }
    // The id is a string and not a Uuid so that a test can store a malformed one, such as
    // "item-1". Prices are fixed because no test here reads them.
    void item(const Uuid& order, const std::string& sku, int quantity, const std::string& id = Uuid::new_v4().to_string()) {
        exec("INSERT INTO order_items (id, order_id, product_id, sku, name, quantity, unit_price, total) VALUES ('" +
             id + "', '" + order.to_string() + "', 'p', '" + sku + "', 'Widget', " + std::to_string(quantity) +
             ", '1', '1')");
    }
    // Success yields "<ok>", so an operation that unexpectedly succeeds shows up as a readable
    // mismatch instead of an access to an error that does not exist.
    std::string error_of(const auto& result) { return result ? std::string("<ok>") : result.error().message(); }

    std::int32_t warehouse_ = 0;
    std::int32_t location_ = 0;
};

// ---- Waves -------------------------------------------------------------------------------------

TEST_F(FulfillmentTest, AWaveIsADraftWithItsNumberCountsAndLinks) {
    const Uuid a = Uuid::new_v4(), b = Uuid::new_v4(), c = Uuid::new_v4();
    const Wave w = wave({a, b, c});
    // The number is WV, fourteen digits and eight upper-case hexadecimal digits.
    EXPECT_TRUE(std::regex_match(w.wave_number, std::regex(R"(^WV-\d{14}-[0-9A-F]{8}$)"))) << w.wave_number;
    EXPECT_EQ(w.status, WaveStatus::Draft);
    // Three linked orders give an order count of 3, while the pick count stays 0, since linking an
    // order creates no pick task. A priority left out is stored as 0.
    EXPECT_EQ((std::vector<std::int32_t>{w.order_count, w.pick_count, w.completed_pick_count, w.priority}),
              (std::vector<std::int32_t>{3, 0, 0, 0}));
    EXPECT_EQ(w.created_at, w.updated_at);
    EXPECT_FALSE(w.started_at);
    auto links = repo().get_wave_orders(w.id);
    ASSERT_TRUE(links);
    // Both sides are sorted, so the check does not depend on the order in which links are
    // returned.
    std::sort(links->begin(), links->end());
    std::vector<Uuid> want{a, b, c};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(*links, want);

    EXPECT_EQ(*repo().get_wave_by_number(w.wave_number), w);
    std::string lower = w.wave_number;
    // The cast to unsigned char is needed because std::tolower is undefined for negative char
    // values.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The lookup is case-sensitive: the lowered number differs at least in its WV prefix and finds
    // nothing. The result itself succeeds and holds an empty optional.
    EXPECT_FALSE(*repo().get_wave_by_number(lower));
    EXPECT_TRUE(repo().get_wave_orders(wave().id)->empty());
}

TEST_F(FulfillmentTest, ARefusedWaveLeavesNoRowBehind) {
    const Uuid order = Uuid::new_v4();
    // The same order twice breaks the uniqueness of the wave's links. A wave cannot be linked
    // before it has a row, so the zero counts below show that the wave is taken back together with
    // its links.
    EXPECT_EQ(error_of(repo().create_wave({.warehouse_id = warehouse_, .order_ids = {order, order}})),
              "Conflict: UNIQUE constraint failed: wave_orders.wave_id, wave_orders.order_id");
    EXPECT_EQ(error_of(repo().create_wave({.warehouse_id = 999, .order_ids = {order}})),
              "Validation error: FOREIGN KEY constraint failed");
    EXPECT_EQ(value("SELECT COUNT(*) FROM waves"), "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM wave_orders"), "0");
}

// A release acts on a draft alone, but asking for it in another status is no error: the wave comes
// back unchanged. Completing and cancelling do not look at the former status.
TEST_F(FulfillmentTest, ReleaseOnlyMovesADraftWhileCompleteAndCancelTakeAnyStatus) {
    const Wave w = wave();
    auto released = repo().release_wave(w.id);
    ASSERT_TRUE(released);
    EXPECT_EQ(released->status, WaveStatus::Released);
    ASSERT_TRUE(released->started_at);
    EXPECT_TRUE(std::regex_match(of("waves", w.id, "updated_at"), kTriggerStamp));
    EXPECT_NE(of("waves", w.id, "created_at"), of("waves", w.id, "updated_at"));
    auto again = repo().release_wave(w.id);
    ASSERT_TRUE(again);
    // The start stamp is the same after the second release, so a repeated call does not restart
    // the wave.
    EXPECT_EQ(again->started_at, released->started_at);
    EXPECT_EQ(again->status, WaveStatus::Released);

    // Runs released to cancelled, to completed, to cancelled again, which shows that neither call
    // treats a finished status as final.
    ASSERT_TRUE(repo().cancel_wave(w.id));
    auto completed = repo().complete_wave(w.id);
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->status, WaveStatus::Completed);
    auto cancelled = repo().cancel_wave(w.id);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->status, WaveStatus::Cancelled);
    // Cancelling changes the status but leaves the completion stamp in place, so completed_at
    // being set does not mean that the wave is still completed.
    EXPECT_EQ(cancelled->completed_at, completed->completed_at);
    EXPECT_EQ(repo().release_wave(w.id)->status, WaveStatus::Cancelled);

    const Uuid unknown = Uuid::new_v4();
    // An id without a row gives each operation its own text. This differs from a release refused
    // because of status, which returns the wave.
    EXPECT_EQ(error_of(repo().release_wave(unknown)), "Database error: Failed to release wave");
    EXPECT_EQ(error_of(repo().complete_wave(unknown)), "Database error: Failed to complete wave");
    EXPECT_EQ(error_of(repo().cancel_wave(unknown)), "Database error: Failed to cancel wave");
    // Reading an unknown id is a success with an empty optional, not an error; hence the
    // dereference before the test.
    EXPECT_FALSE(*repo().get_wave(unknown));
}

TEST_F(FulfillmentTest, WavesListByPriorityThenNewestAndCountOnStatusAlone) {
    WarehouseRepository warehouses(pool_);
    const std::int32_t other = warehouses.create_warehouse({.code = "W2", .name = "Other"})->id;
    // Of the four waves only high has a priority, so created_at decides among the other three. Two
    // of them are backdated, to 2020 and 2019, because waves made in quick succession need not
    // have clearly ordered stamps.
    const Wave low = wave();
    const Wave high = wave({}, 5);
    const Wave newer = wave();
    set("waves", low.id, "created_at", "2020-01-01T00:00:00+00:00");
    auto elsewhere = repo().create_wave({.warehouse_id = other});
    ASSERT_TRUE(elsewhere);
    ASSERT_TRUE(repo().release_wave(elsewhere->id));
    ASSERT_TRUE(repo().release_wave(newer.id));
    set("waves", elsewhere->id, "created_at", "2019-01-01T00:00:00+00:00");

    std::vector<std::string> ids;
    const auto listed = repo().list_waves({});
    ASSERT_TRUE(listed);
    for (const Wave& w : *listed) ids.push_back(w.id.to_string());
    // The priority of 5 puts high first although newer was created after it. The rest follow from
    // newest to oldest, across both warehouses.
    EXPECT_EQ(ids, (std::vector<std::string>{high.id.to_string(), newer.id.to_string(), low.id.to_string(),
                                             elsewhere->id.to_string()}));
    // A limit of 0 means no rows; it is not read as "no limit".
    EXPECT_TRUE(repo().list_waves({.limit = 0})->empty());
    EXPECT_EQ(repo().list_waves({.limit = 2})->size(), 2u);
    auto released_here = repo().list_waves({.warehouse_id = warehouse_, .status = WaveStatus::Released});
    ASSERT_EQ(released_here->size(), 1u);
    EXPECT_EQ((*released_here)[0].id, newer.id);
    // One wave is released in each warehouse. The list honours both filters and finds one, but the
    // count uses only the status and gives 2, so a total taken with the same filter can exceed the
    // rows listed.
    EXPECT_EQ(*repo().count_waves({.warehouse_id = warehouse_, .status = WaveStatus::Released}), 2);
    EXPECT_EQ(*repo().count_waves({}), 4);
}

TEST_F(FulfillmentTest, StoredWaveStatusesAreTrimmedAndFoldedOrRefused) {
    const Wave w = wave();
    // Blanks around the text, upper case, the one-l spelling "canceled" and a missing separator in
    // "InProgress" are all accepted when a row is read.
    for (const auto& [stored, status] : std::vector<std::pair<std::string, WaveStatus>>{
             {"Released", WaveStatus::Released}, {" released ", WaveStatus::Released},
             {"canceled", WaveStatus::Cancelled}, {"InProgress", WaveStatus::InProgress}}) {
        set("waves", w.id, "status", stored);
        EXPECT_EQ((*repo().get_wave(w.id))->status, status) << stored;
    }
    set("waves", w.id, "status", "done");
    // The message names the type, the column, the stored value and the reason. It is compared in
    // full, so a change of wording in the status parser shows up here.
    EXPECT_EQ(error_of(repo().get_wave(w.id)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::fulfillment::WaveStatus for wave.status: 'done' - Unknown wave status: done");
    // One row with an unreadable status fails the whole list; the row is not skipped.
    EXPECT_FALSE(repo().list_waves({}));
    // The wave still has its unreadable status, yet the error concerns the link: reading links
    // does not parse the wave.
    exec("INSERT INTO wave_orders (wave_id, order_id) VALUES ('" + w.id.to_string() + "', 'nope')");
    // rfind with position 0 is a prefix test. What follows the dash is the reason the id could not
    // be parsed, and the test leaves its wording open.
    EXPECT_EQ(error_of(repo().get_wave_orders(w.id)).rfind("Database error: Invalid UUID for wave_order.order_id: 'nope' - ", 0), 0u)
        << error_of(repo().get_wave_orders(w.id));
}

TEST_F(FulfillmentTest, AWaveBatchGoesOnPastAFailedInput) {
    // The second input names a warehouse that does not exist. It fails alone, and the input after
    // it is still stored.
    auto batch = repo().create_waves_batch(
        {{.warehouse_id = warehouse_}, {.warehouse_id = 999}, {.warehouse_id = warehouse_, .priority = 2}});
    ASSERT_TRUE(batch);
    EXPECT_EQ((std::vector<std::uint64_t>{batch->total, batch->success_count, batch->failure_count}),
              (std::vector<std::uint64_t>{3, 2, 1}));
    ASSERT_EQ(batch->failures.size(), 1u);
    // The index is the zero-based position in the input, so a caller can find the input that
    // failed.
    EXPECT_EQ(batch->failures[0].index, 1u);
    EXPECT_EQ(batch->failures[0].message, "Validation error: FOREIGN KEY constraint failed");
    // Successes are stored without gaps: position 1 holds the wave from the third input. Positions
    // in successes therefore do not match those in the input once something has failed.
    EXPECT_EQ(batch->successes[1].priority, 2);
    EXPECT_EQ(repo().create_waves_batch({})->total, 0u);
}

// ---- Pick tasks ----------------------------------------------------------------------------------

TEST_F(FulfillmentTest, ANewPickTaskIsPendingWithZeroQuantities) {
    const PickTask p = pick("5");
    EXPECT_EQ(p.status, PickStatus::Pending);
    EXPECT_EQ(p.quantity_picked.to_string() + "/" + p.quantity_short.to_string(), "0/0");
    EXPECT_EQ(p.priority, 0);
    EXPECT_FALSE(p.assigned_to || p.started_at || p.completed_at || p.source_location_code || p.wave_id);
    EXPECT_EQ(p.created_at, p.updated_at);
    // Checked on the raw text, since the offset form is what separates a stamp written at creation
    // from one written by an update.
    EXPECT_TRUE(of("pick_tasks", p.id, "created_at").ends_with("+00:00"));

    auto missing = [&](CreatePickTaskInput in) { return error_of(repo().create_pick_task(in)); };
    // A valid input that the three copies below change in one reference each, so a refusal can
    // only come from that reference.
    const CreatePickTaskInput ok{.order_id = Uuid::new_v4(), .order_item_id = Uuid::new_v4(),
                                 .warehouse_id = warehouse_, .sku = "S", .source_location_id = location_,
                                 .quantity_requested = dec("1")};
    auto no_wave = ok;
    no_wave.wave_id = Uuid::new_v4();
    auto no_house = ok;
    no_house.warehouse_id = 999;
    auto no_location = ok;
    no_location.source_location_id = 999;
    for (const auto& in : {no_wave, no_house, no_location}) {
        EXPECT_EQ(missing(in), "Validation error: FOREIGN KEY constraint failed");
    }
    // The one row is the task made at the top of the test; the three refused inputs added none.
    EXPECT_EQ(value("SELECT COUNT(*) FROM pick_tasks"), "1");
}

// One completion and its outcome. An absent short_quantity is a case of its own, distinct from a
// given one, and stored_short is the text expected in the column, not a parsed number.
struct CompletionCase {
    const char* requested;
    const char* picked;
    std::optional<const char*> short_quantity;
    PickStatus status;
    const char* stored_short;
};

// The fixture already derives from the framework's Test class, so only the parameter interface is
// added; TestWithParam would bring in a second Test base.
class PickCompletionTest : public FulfillmentTest, public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(PickCompletionTest, OnlyTheShortQuantityDecidesBetweenCompletedAndShort) {
    const CompletionCase& c = GetParam();
    const PickTask p = pick(c.requested);
    std::optional<Decimal> short_quantity;
    // Converted only when the case has one, so that an absent short quantity reaches the
    // repository as absent and not as zero.
    if (c.short_quantity) short_quantity = dec(*c.short_quantity);
    auto done = repo().complete_pick_task(
        {.pick_task_id = p.id, .quantity_picked = dec(c.picked), .quantity_short = short_quantity});
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->status, c.status);
    // The picked quantity keeps its spelling: 5.0 comes back as "5.0", not "5".
    EXPECT_EQ(done->quantity_picked.to_string(), c.picked);
    // When the caller gives no short quantity, the column holds "0" and not null.
    EXPECT_EQ(of("pick_tasks", p.id, "quantity_short"), c.stored_short);
    EXPECT_TRUE(done->completed_at);
}

// Picking 3 of 5 without a short quantity is Completed: the missing 2 are not worked out. Picking
// all 5 while reporting 1 short is Short. A caller who wants a shortage recorded has to state it.
INSTANTIATE_TEST_SUITE_P(Cases, PickCompletionTest,
                         ::testing::Values(CompletionCase{"5", "5", {}, PickStatus::Completed, "0"},
                                           CompletionCase{"5", "5.0", {}, PickStatus::Completed, "0"},
                                           CompletionCase{"5", "3", {}, PickStatus::Completed, "0"},
                                           CompletionCase{"5", "3", "2", PickStatus::Short, "2"},
                                           CompletionCase{"5", "5", "1", PickStatus::Short, "1"},
                                           CompletionCase{"5", "-1", {}, PickStatus::Completed, "0"}));

TEST_F(FulfillmentTest, CompletingAWavesTaskRaisesItsCounterOncePerTransition) {
    const Wave w = wave();
    const PickTask p = pick("5", w.id);
    auto first = repo().complete_pick_task({.pick_task_id = p.id, .quantity_picked = dec("5")});
    ASSERT_TRUE(first);
    EXPECT_EQ((*repo().get_wave(w.id))->completed_pick_count, 1);
    // A completed task is returned as stored, and the new quantity of 1 is not applied. A repeated
    // request therefore leaves both the task and the wave's counter alone.
    auto second = repo().complete_pick_task({.pick_task_id = p.id, .quantity_picked = dec("1")});
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ((*repo().get_wave(w.id))->completed_pick_count, 1);

    // Moved back by an assignment, it completes once more.
    auto assigned = repo().assign_pick_task(p.id, "ann");
    ASSERT_TRUE(assigned);
    EXPECT_EQ(assigned->status, PickStatus::Assigned);
    EXPECT_TRUE(std::regex_match(of("pick_tasks", p.id, "updated_at"), kTriggerStamp));
    ASSERT_TRUE(repo().complete_pick_task({.pick_task_id = p.id, .quantity_picked = dec("5")}));
    // The counter counts transitions into completed, not distinct tasks. This single task has
    // raised it to 2, so it can exceed the number of tasks in the wave.
    EXPECT_EQ((*repo().get_wave(w.id))->completed_pick_count, 2);

    // A short task comes back as it is; neither it nor a task without a wave moves a counter.
    const PickTask shorted = pick("4", w.id);
    // Reporting a shortage sets the status and the note but does not raise the wave's counter.
    ASSERT_TRUE(repo().report_pick_short(shorted.id, dec("4"), "empty bin"));
    auto same = repo().complete_pick_task({.pick_task_id = shorted.id, .quantity_picked = dec("4")});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->status, PickStatus::Short);
    EXPECT_EQ(same->notes, "empty bin");
    // The 4 passed to the completion is not applied, because a short task is already finished as
    // far as completion is concerned.
    EXPECT_EQ(same->quantity_picked.to_string(), "0");
    ASSERT_TRUE(repo().complete_pick_task({.pick_task_id = pick("1").id, .quantity_picked = dec("1")}));
    EXPECT_EQ((*repo().get_wave(w.id))->completed_pick_count, 2);
}

TEST_F(FulfillmentTest, RefusedCompletionsChangeNeitherTaskNorWave) {
    const Wave w = wave();
    const PickTask p = pick("5", w.id);
    // 7 is more than the 5 requested, so the completion is refused; the limit applies to what is
    // picked in this call.
    EXPECT_EQ(error_of(repo().complete_pick_task({.pick_task_id = p.id, .quantity_picked = dec("7")})),
              "Validation error: Cannot pick 7 of pick task " + p.id.to_string() + ": only 5 were requested");
    // Completion reports a missing task as "Record not found", unlike the other pick updates,
    // which have texts of their own.
    EXPECT_EQ(error_of(repo().complete_pick_task({.pick_task_id = Uuid::new_v4(), .quantity_picked = dec("1")})),
              "Record not found");
    set("pick_tasks", p.id, "status", " Canceled ");
    // The planted " Canceled " is recognised as cancelled, so the check works on the parsed status
    // and not on the raw text.
    EXPECT_EQ(error_of(repo().complete_pick_task({.pick_task_id = p.id, .quantity_picked = dec("1")})),
              "Validation error: Cannot complete a cancelled pick task");
    // Read after all the refusals, so the zero quantity and counter cover both the excess quantity
    // and the cancelled task.
    EXPECT_EQ(of("pick_tasks", p.id, "quantity_picked"), "0");
    EXPECT_EQ((*repo().get_wave(w.id))->completed_pick_count, 0);
}

TEST_F(FulfillmentTest, CompletionKeepsOrReplacesTheLotAndSerial) {
    const PickTask kept = pick("1");
    const Uuid lot = Uuid::new_v4();
    set("pick_tasks", kept.id, "lot_id", lot.to_string());
    set("pick_tasks", kept.id, "serial_number", "SN-1");
    // The request names neither lot nor serial number, so the values planted above stay. An absent
    // value means "keep" here, not "clear".
    auto k = repo().complete_pick_task({.pick_task_id = kept.id, .quantity_picked = dec("1")});
    EXPECT_EQ(k->lot_id, lot);
    EXPECT_EQ(k->serial_number, "SN-1");
    const Uuid other = Uuid::new_v4();
    const PickTask replaced = pick("1");
    // Values given in the request are written to the task.
    auto r = repo().complete_pick_task(
        {.pick_task_id = replaced.id, .quantity_picked = dec("1"), .lot_id = other, .serial_number = "SN-2"});
    EXPECT_EQ(r->lot_id, other);
    EXPECT_EQ(r->serial_number, "SN-2");
}

TEST_F(FulfillmentTest, PickUpdatesTakeAnyStatusAndUnknownIdsHaveTheirOwnTexts) {
    const PickTask p = pick("2");
    // The task is cancelled first to show that starting it does not check the former status: it
    // goes to in progress and gets a start stamp.
    ASSERT_TRUE(repo().cancel_pick_task(p.id));
    auto started = repo().start_pick_task(p.id);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->status, PickStatus::InProgress);
    EXPECT_TRUE(started->started_at);
    const Uuid unknown = Uuid::new_v4();
    // Each update of an unknown id fails with its own text, so the operation can be told from the
    // message alone.
    EXPECT_EQ(error_of(repo().assign_pick_task(unknown, "x")), "Database error: Failed to assign pick");
    EXPECT_EQ(error_of(repo().start_pick_task(unknown)), "Database error: Failed to start pick");
    EXPECT_EQ(error_of(repo().report_pick_short(unknown, dec("1"), "n")), "Database error: Failed to report short");
    EXPECT_EQ(error_of(repo().cancel_pick_task(unknown)), "Database error: Failed to cancel pick");
}

TEST_F(FulfillmentTest, StoredPickStatusesAreTrimmedAndFoldedOrRefused) {
    const PickTask p = pick("1");
    set("pick_tasks", p.id, "status", " Completed ");
    EXPECT_EQ((*repo().get_pick_task(p.id))->status, PickStatus::Completed);
    set("pick_tasks", p.id, "status", "canceled");
    EXPECT_EQ((*repo().get_pick_task(p.id))->status, PickStatus::Cancelled);
    set("pick_tasks", p.id, "status", "done");
    EXPECT_EQ(error_of(repo().get_pick_task(p.id)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::fulfillment::PickStatus for pick_task.status: 'done' - Unknown pick status: done");
    // As with waves, a single unreadable status makes the whole list fail.
    EXPECT_FALSE(repo().list_pick_tasks({}));
}

TEST_F(FulfillmentTest, PickListsFilterTogetherCountsOnlyByStatusAndReadsByIdsInOrder) {
    const Wave w = wave();
    const Uuid order = Uuid::new_v4();
    // The tasks overlap on purpose: a and b share the order, a and c share the wave, and b and c
    // are both assigned to ann. No single filter picks out just one task.
    const PickTask a = pick("1", w.id, order);
    const PickTask b = pick("1", {}, order);
    const PickTask c = pick("1", w.id);
    ASSERT_TRUE(repo().assign_pick_task(b.id, "ann"));
    ASSERT_TRUE(repo().assign_pick_task(c.id, "ann"));
    set("pick_tasks", c.id, "priority", "9");

    // The planted priority of 9 brings c to the front of the list; the others have 0.
    EXPECT_EQ((*repo().list_pick_tasks({}))[0].id, c.id);
    // The order matches a and b, the status and the assignee match b and c, so only b passes all
    // the filters together.
    auto both = repo().list_pick_tasks({.order_id = order, .status = PickStatus::Assigned, .assigned_to = "ann"});
    ASSERT_EQ(both->size(), 1u);
    EXPECT_EQ((*both)[0].id, b.id);
    EXPECT_EQ(repo().get_wave_pick_tasks(w.id)->size(), 2u);
    EXPECT_EQ(repo().get_order_pick_tasks(order)->size(), 2u);
    EXPECT_TRUE(repo().get_order_pick_tasks(Uuid::new_v4())->empty());
    EXPECT_TRUE(repo().list_pick_tasks({.limit = 0})->empty());
    // The wave holds two tasks but the count is 3, because a count ignores every filter here
    // except the status.
    EXPECT_EQ(*repo().count_pick_tasks({.wave_id = w.id}), 3);
    EXPECT_EQ(*repo().count_pick_tasks({.status = PickStatus::Assigned}), 2);

    // The result follows the order of the requested ids. The unknown id is left out without an
    // error and the repeated id is returned twice, so the result can be shorter than the request
    // and positions need not match.
    auto by_ids = repo().get_pick_tasks_by_ids({c.id, Uuid::new_v4(), a.id, c.id});
    ASSERT_TRUE(by_ids);
    std::vector<Uuid> ids;
    for (const PickTask& p : *by_ids) ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<Uuid>{c.id, a.id, c.id}));
    EXPECT_TRUE(repo().get_pick_tasks_by_ids({})->empty());
}

// ---- Pack tasks and cartons ---------------------------------------------------------------------

TEST_F(FulfillmentTest, PackTasksMoveFromAnyStatusAndAssignmentLeavesTheStatus) {
    const Uuid order = Uuid::new_v4();
    const PackTask p = pack(order);
    EXPECT_EQ(p.status, PackStatus::Pending);
    EXPECT_EQ(p.carton_count, 0);
    EXPECT_EQ(p.created_at, p.updated_at);
    EXPECT_FALSE(p.shipment_id || p.total_weight_kg || p.assigned_to || p.packing_station || p.started_at);
    // A second pack task for the same order is allowed. It stays pending and is part of the counts
    // further down.
    EXPECT_NE(pack(order).id, p.id);

    auto assigned = repo().assign_pack_task(p.id, "bob");
    ASSERT_TRUE(assigned);
    // Assigning a pack task records only the person, whereas assigning a pick task also moves it
    // to Assigned.
    EXPECT_EQ(assigned->status, PackStatus::Pending);
    EXPECT_EQ(assigned->assigned_to, "bob");
    EXPECT_TRUE(std::regex_match(of("pack_tasks", p.id, "updated_at"), kTriggerStamp));
    auto completed = repo().complete_pack_task(p.id);
    ASSERT_TRUE(completed);
    auto cancelled = repo().cancel_pack_task(p.id);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->status, PackStatus::Cancelled);
    // The completion stamp survives the cancellation, as it does for waves.
    EXPECT_EQ(cancelled->completed_at, completed->completed_at);
    // Even a cancelled task can be started again; no earlier status blocks it.
    EXPECT_EQ(repo().start_pack_task(p.id)->status, PackStatus::InProgress);

    const Uuid unknown = Uuid::new_v4();
    EXPECT_EQ(error_of(repo().assign_pack_task(unknown, "x")), "Database error: Failed to assign pack");
    EXPECT_EQ(error_of(repo().start_pack_task(unknown)), "Database error: Failed to start pack");
    EXPECT_EQ(error_of(repo().complete_pack_task(unknown)), "Database error: Failed to complete pack");
    EXPECT_EQ(error_of(repo().cancel_pack_task(unknown)), "Database error: Failed to cancel pack");
    EXPECT_FALSE(*repo().get_pack_task(unknown));

    EXPECT_EQ(repo().list_pack_tasks({.order_id = order})->size(), 2u);
    EXPECT_EQ(repo().list_pack_tasks({.order_id = order, .status = PackStatus::InProgress})->size(), 1u);
    EXPECT_TRUE(repo().list_pack_tasks({.limit = 0})->empty());
    // This task belongs to another order, so the count of 3 below shows that counting ignores the
    // order filter. Two tasks are then pending, this one and the order's second, since the first
    // is in progress.
    pack();
    EXPECT_EQ(*repo().count_pack_tasks({.order_id = order}), 3);
    EXPECT_EQ(*repo().count_pack_tasks({.status = PackStatus::Pending}), 2);
}

TEST_F(FulfillmentTest, ACartonIsNumberedCountedAndKeepsItsMeasures) {
    const PackTask p = pack();
    auto carton = repo().create_carton({.pack_task_id = p.id, .package_type = PackageType::Tube, .weight_kg = dec("1.250")});
    ASSERT_TRUE(carton) << carton.error().message();
    // The number is CTN, six digits and eight upper-case hexadecimal digits.
    EXPECT_TRUE(std::regex_match(carton->carton_number, std::regex(R"(^CTN-\d{6}-[0-9A-F]{8}$)")))
        << carton->carton_number;
    EXPECT_EQ(carton->package_type, PackageType::Tube);
    // The weight keeps its scale, so "1.250" is not shortened to "1.25".
    EXPECT_EQ(carton->weight_kg->to_string(), "1.250");
    EXPECT_FALSE(carton->length_cm || carton->width_cm || carton->height_cm || carton->tracking_number);
    EXPECT_FALSE(carton->label_printed);
    // Creating a carton also raises the count kept on its pack task, so the two writes have to
    // stay in step.
    EXPECT_EQ((*repo().get_pack_task(p.id))->carton_count, 1);
    EXPECT_TRUE(std::regex_match(of("pack_tasks", p.id, "updated_at"), kTriggerStamp));

    // Marking the label twice succeeds both times, so a repeated request does no harm.
    for (int i = 0; i < 2; ++i) {
        auto printed = repo().mark_carton_label_printed(carton->id);
        ASSERT_TRUE(printed);
        EXPECT_TRUE(printed->label_printed);
    }
    EXPECT_EQ(error_of(repo().mark_carton_label_printed(Uuid::new_v4())), "Record not found");

    for (const char* q : {"0", "-2", "0"}) {
        auto line = repo().add_carton_item({.carton_id = carton->id, .sku = "SKU-1", .quantity = dec(q)});
        ASSERT_TRUE(line) << line.error().message();
        EXPECT_EQ(line->quantity.to_string(), q);
    }
    // The three lines have the same SKU and two have the same quantity, yet each stays a row of
    // its own: items are not merged per SKU.
    EXPECT_EQ(repo().get_carton_items(carton->id)->size(), 3u);
    EXPECT_EQ(repo().get_pack_task_cartons(p.id)->size(), 1u);
    EXPECT_TRUE(repo().get_pack_task_cartons(Uuid::new_v4())->empty());
    EXPECT_TRUE(repo().get_carton_items(Uuid::new_v4())->empty());
    EXPECT_EQ(error_of(repo().add_carton_item({.carton_id = Uuid::new_v4(), .sku = "S", .quantity = dec("1")})),
              "Validation error: FOREIGN KEY constraint failed");
}

TEST_F(FulfillmentTest, ACartonThatCannotBeCountedIsNotStored) {
    EXPECT_EQ(error_of(repo().create_carton({.pack_task_id = Uuid::new_v4()})),
              "Validation error: FOREIGN KEY constraint failed");
    const PackTask p = pack();
    // The trigger fires only when carton_count is updated, so the insert of the carton is not what
    // fails. This forces a failure in the second of the two writes.
    exec("CREATE TRIGGER block_count BEFORE UPDATE OF carton_count ON pack_tasks "
         "BEGIN SELECT RAISE(ABORT, 'count blocked'); END");
    EXPECT_EQ(error_of(repo().create_carton({.pack_task_id = p.id})), "Validation error: count blocked");
    // No carton remains although only the count was blocked, so both writes succeed or fail as
    // one. Done separately, they would leave a carton that the pack task does not count.
    EXPECT_EQ(value("SELECT COUNT(*) FROM cartons"), "0");
    EXPECT_EQ(of("pack_tasks", p.id, "carton_count"), "0");
}

// A count at the largest value its reader reads is not raised: the step is refused and writes
// nothing, and the wave or pack task stays readable.
TEST_F(FulfillmentTest, CountsStopAtTheLargestValueTheirReadersRead) {
    const Wave w = wave();
    const PickTask p = pick("5", w.id);
    // The value is the largest a signed 32-bit integer holds, the type in which the wave's counts
    // are read. It is set directly because no test could get there by completing tasks.
    exec("UPDATE waves SET completed_pick_count = 2147483647 WHERE id = '" + w.id.to_string() + "'");
    EXPECT_EQ(error_of(repo().complete_pick_task({.pick_task_id = p.id, .quantity_picked = dec("5")})),
              "Validation error: completed_pick_count cannot be raised past 2147483647");
    // The task is still pending, so it can be completed later; a refusal on the wave's side does
    // not leave the task finished.
    EXPECT_EQ(of("pick_tasks", p.id, "status"), "pending");
    EXPECT_EQ((*repo().get_wave(w.id))->completed_pick_count, 2147483647);

    const PackTask pack_task = pack();
    exec("UPDATE pack_tasks SET carton_count = 2147483647 WHERE id = '" + pack_task.id.to_string() + "'");
    EXPECT_EQ(error_of(repo().create_carton({.pack_task_id = pack_task.id})),
              "Validation error: carton_count cannot be raised past 2147483647");
    EXPECT_EQ(value("SELECT COUNT(*) FROM cartons"), "0");
    EXPECT_EQ((*repo().get_pack_task(pack_task.id))->carton_count, 2147483647);
}

TEST_F(FulfillmentTest, StoredPackStatusesAndPackageTypesReadOrFail) {
    const PackTask p = pack();
    // "readytopack" is accepted without separators, and " canceled " with blanks and one l.
    for (const auto& [stored, status] : std::vector<std::pair<std::string, PackStatus>>{
             {"Completed", PackStatus::Completed}, {" canceled ", PackStatus::Cancelled},
             {"readytopack", PackStatus::ReadyToPack}}) {
        set("pack_tasks", p.id, "status", stored);
        EXPECT_EQ((*repo().get_pack_task(p.id))->status, status) << stored;
    }
    set("pack_tasks", p.id, "status", "packed");
    EXPECT_EQ(error_of(repo().get_pack_task(p.id)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::fulfillment::PackStatus for pack_task.status: 'packed' - Unknown pack status: packed");

    auto carton = repo().create_carton({.pack_task_id = p.id});
    ASSERT_TRUE(carton);
    set("cartons", carton->id, "package_type", "PALLET");
    EXPECT_EQ((*repo().get_pack_task_cartons(p.id))[0].package_type, PackageType::Pallet);
    // Package types are matched less loosely than statuses. "PALLET" is accepted in upper case
    // above, but " box" fails for its leading blank alone, as blanks are not trimmed.
    for (const char* bad : {" box", "crate"}) {
        set("cartons", carton->id, "package_type", bad);
        EXPECT_EQ(error_of(repo().get_pack_task_cartons(p.id)),
                  std::string("Database error: Conversion error from type Text at index: 0, Invalid "
                              "velmora_core::models::fulfillment::PackageType for carton.package_type: '") +
                      bad + "' - Matching variant not found");
    }
}

// ---- Ship tasks ----------------------------------------------------------------------------------

TEST_F(FulfillmentTest, ShipTasksRunFromAnyStatusAndACompletionWithoutCostClearsIt) {
    const PackTask p = pack();
    const ShipTask s = ship(p);
    EXPECT_EQ(s.status, ShipStatus::Pending);
    EXPECT_EQ(s.created_at, s.updated_at);
    EXPECT_FALSE(s.tracking_number || s.label_url || s.shipping_cost || s.assigned_to || s.shipped_at);
    EXPECT_EQ(s.carrier, "UPS");

    auto labelled = repo().update_ship_task_label(s.id, "https://labels.example/1");
    ASSERT_TRUE(labelled);
    EXPECT_EQ(labelled->status, ShipStatus::LabelPrinted);
    EXPECT_TRUE(std::regex_match(of("ship_tasks", s.id, "updated_at"), kTriggerStamp));
    // Assigning a ship task leaves its status alone, as with pack tasks.
    EXPECT_EQ(repo().assign_ship_task(s.id, "cy")->status, ShipStatus::LabelPrinted);
    auto shipped = repo().complete_ship_task({.ship_task_id = s.id, .tracking_number = "1Z", .shipping_cost = dec("12.50")});
    ASSERT_TRUE(shipped);
    EXPECT_EQ(shipped->status, ShipStatus::Shipped);
    // Read from the column to show that the cost is stored with both decimals.
    EXPECT_EQ(of("ship_tasks", s.id, "shipping_cost"), "12.50");
    EXPECT_TRUE(shipped->shipped_at);
    // Completing a shipped task again is allowed and overwrites it. Leaving out the cost clears
    // the stored 12.50, the opposite of a pick completion, where absent values are kept. A caller
    // who repeats the call must pass the cost again.
    auto again = repo().complete_ship_task({.ship_task_id = s.id, .tracking_number = "1Z-2"});
    EXPECT_FALSE(again->shipping_cost);
    EXPECT_EQ(of("ship_tasks", s.id, "shipping_cost"), "NULL");
    EXPECT_EQ(repo().cancel_ship_task(s.id)->status, ShipStatus::Cancelled);

    const Uuid unknown = Uuid::new_v4();
    EXPECT_EQ(error_of(repo().assign_ship_task(unknown, "x")), "Database error: Failed to assign ship");
    EXPECT_EQ(error_of(repo().update_ship_task_label(unknown, "u")), "Database error: Failed to update ship");
    EXPECT_EQ(error_of(repo().complete_ship_task({.ship_task_id = unknown, .tracking_number = "t"})),
              "Database error: Failed to complete ship");
    EXPECT_EQ(error_of(repo().cancel_ship_task(unknown)), "Database error: Failed to cancel ship");
    EXPECT_FALSE(*repo().get_ship_task(unknown));
    // The helper ship() succeeds with order and shipment ids that have no rows, so the refusal
    // here comes from the pack task id.
    EXPECT_EQ(error_of(repo().create_ship_task(
                  {.order_id = unknown, .shipment_id = unknown, .pack_task_id = Uuid::new_v4()})),
              "Validation error: FOREIGN KEY constraint failed");
    EXPECT_EQ(value("SELECT COUNT(*) FROM ship_tasks"), "1");
}

TEST_F(FulfillmentTest, ShipListsFilterTogetherAndCountOnlyByStatus) {
    const PackTask p = pack();
    const ShipTask first = ship(p);
    const ShipTask second = ship(pack());
    ASSERT_TRUE(repo().cancel_ship_task(second.id));
    set("ship_tasks", first.id, "created_at", "2020-01-01T00:00:00+00:00");
    auto all = repo().list_ship_tasks({});
    ASSERT_EQ(all->size(), 2u);
    // The backdated task leads the list: ship tasks come oldest first, while waves of equal
    // priority come newest first.
    EXPECT_EQ((*all)[0].id, first.id);
    EXPECT_TRUE(repo().list_ship_tasks({.limit = 0})->empty());
    // The order belongs to the first task and the cancelled status to the second, so the two
    // filters together match nothing.
    EXPECT_TRUE(repo().list_ship_tasks({.order_id = p.order_id, .status = ShipStatus::Cancelled})->empty());
    // The count ignores the order and includes both tasks.
    EXPECT_EQ(*repo().count_ship_tasks({.order_id = p.order_id}), 2);
    EXPECT_EQ(*repo().count_ship_tasks({.status = ShipStatus::Cancelled}), 1);

    for (const auto& [stored, status] : std::vector<std::pair<std::string, ShipStatus>>{
             {"Shipped", ShipStatus::Shipped}, {" canceled ", ShipStatus::Cancelled},
             {"labelprinted", ShipStatus::LabelPrinted}}) {
        set("ship_tasks", first.id, "status", stored);
        EXPECT_EQ((*repo().get_ship_task(first.id))->status, status) << stored;
    }
    set("ship_tasks", first.id, "status", "lost");
    // The unreadable row fails the whole list, although the other row is readable.
    EXPECT_EQ(error_of(repo().list_ship_tasks({})),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::fulfillment::ShipStatus for ship_task.status: 'lost' - Unknown ship status: lost");
}

// ---- Orders --------------------------------------------------------------------------------------

TEST_F(FulfillmentTest, AnOrdersItemsArePickedWhereTheirStockIsElseFromLocationOne) {
    WarehouseRepository warehouses(pool_);
    auto shelf = warehouses.create_location({.warehouse_id = warehouse_, .code = "B-7"});
    ASSERT_TRUE(shelf);
    // Puts 10 units on the new shelf, enough for the 5 ordered below, so that the lookup has a
    // place to find for this SKU. ELSEWHERE gets no stock anywhere.
    ASSERT_TRUE(warehouses.adjust_inventory(
        {.location_id = shelf->id, .sku = "STOCKED", .quantity = dec("10"), .reason = "count"}));
    const Uuid order = Uuid::new_v4();
    item(order, "STOCKED", 5);
    item(order, "ELSEWHERE", 2);

    auto tasks = repo().generate_order_pick_tasks(order, warehouse_);
    ASSERT_TRUE(tasks) << tasks.error().message();
    ASSERT_EQ(tasks->size(), 2u);
    for (const PickTask& t : *tasks) {
        // The stocked item is picked from the shelf and the other from the fallback location, so
        // an item without stock still gets a task.
        EXPECT_EQ(t.source_location_id, t.sku == "STOCKED" ? shelf->id : location_) << t.sku;
        EXPECT_EQ(t.quantity_requested.to_string(), t.sku == "STOCKED" ? "5" : "2");
        EXPECT_EQ(t.status, PickStatus::Pending);
        EXPECT_EQ(t.product_name, "Widget");
        EXPECT_FALSE(t.wave_id);
    }
    // Generating again does not look for existing tasks: the order then has 2 + 2 = 4. A caller
    // must make sure to ask only once per order.
    ASSERT_EQ(repo().generate_order_pick_tasks(order, warehouse_)->size(), 2u);
    EXPECT_EQ(repo().get_order_pick_tasks(order)->size(), 4u);
    // An order without items gives an empty list and no error.
    EXPECT_TRUE(repo().generate_order_pick_tasks(Uuid::new_v4(), warehouse_)->empty());
}

TEST_F(FulfillmentTest, AnOrderWhoseThirdPickTaskIsRefusedGetsNoPickTask) {
    // A trigger refuses whichever pick task of the order comes third, after two have gone in.
    exec("CREATE TRIGGER refuse_third BEFORE INSERT ON pick_tasks "
         "WHEN (SELECT COUNT(*) FROM pick_tasks WHERE order_id = NEW.order_id) = 2 "
         "BEGIN SELECT RAISE(ABORT, 'third pick refused'); END");
    const Uuid order = Uuid::new_v4();
    // With four items, two tasks go in, the trigger stops the third and the fourth is not reached.
    for (const char* sku : {"A", "B", "C", "D"}) item(order, sku, 1);
    EXPECT_EQ(error_of(repo().generate_order_pick_tasks(order, warehouse_)), "Validation error: third pick refused");
    // The two tasks that had gone in are gone as well, so all tasks of an order are written as one
    // unit.
    EXPECT_EQ(value("SELECT COUNT(*) FROM pick_tasks"), "0");

    // With two items the trigger sees 0 and then 1 existing tasks and stays quiet. This shows that
    // the repository still works after the undone attempt and that the trigger does not refuse
    // smaller orders.
    const Uuid two = Uuid::new_v4();
    item(two, "A", 1);
    item(two, "B", 2);
    auto tasks = repo().generate_order_pick_tasks(two, warehouse_);
    ASSERT_TRUE(tasks) << error_of(tasks);
    EXPECT_EQ(tasks->size(), 2u);
    EXPECT_EQ(repo().get_order_pick_tasks(two)->size(), 2u);
}

TEST_F(FulfillmentTest, AFailingLocationLookupIsReturnedNotSentToLocationOne) {
    // A location id beyond 32 bits makes the lookup fail when it reads the id.
    exec("INSERT INTO locations (id, warehouse_id, code) VALUES (3000000000, " + std::to_string(warehouse_) + ", 'BIG')");
    // The stock of 4 covers the single unit ordered, so the lookup finds this location instead of
    // ending without a result.
    exec("INSERT INTO location_inventory (location_id, sku, quantity_on_hand) VALUES (3000000000, 'SKU-9', '4')");
    const Uuid order = Uuid::new_v4();
    item(order, "SKU-9", 1);
    // 3000000000 is above 2147483647, so reading the id fails. The error reaches the caller;
    // falling back to location 1 would hide it and send the picker to the wrong place.
    EXPECT_EQ(error_of(repo().generate_order_pick_tasks(order, warehouse_)),
              "Database error: Integer 3000000000 out of range at index 0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM pick_tasks"), "0");

    const Uuid bad = Uuid::new_v4();
    // The item id is not a UUID, so the failure comes from reading the order's items.
    item(bad, "SKU-1", 1, "item-1");
    EXPECT_EQ(error_of(repo().generate_order_pick_tasks(bad, warehouse_)).rfind("Database error: Invalid UUID for order_item.id: 'item-1' - ", 0), 0u);
}

TEST_F(FulfillmentTest, AnOrderIsPickedWhenNoTaskIsOpenAndPackedOnceOnePackTaskIsDone) {
    const Uuid order = Uuid::new_v4();
    // With no pick tasks at all nothing is open, so the order counts as picked. It does not count
    // as packed, because that needs a completed pack task. Being picked is therefore no proof that
    // picking ever took place.
    EXPECT_TRUE(*repo().is_order_picked(order));
    EXPECT_FALSE(*repo().is_order_packed(order));
    const PickTask a = pick("1", {}, order);
    const PickTask b = pick("1", {}, order);
    for (const auto& [step, open] : std::vector<std::pair<std::string, bool>>{
             {"pending", true}, {"assigned", true}, {"in_progress", true}, {"short", false}}) {
        set("pick_tasks", b.id, "status", step);
        // Only the first pass really completes a; later passes return it unchanged. That leaves
        // the status of b as the one thing that varies between passes.
        ASSERT_TRUE(repo().complete_pick_task({.pick_task_id = a.id, .quantity_picked = dec("1")}));
        // Pending, assigned and in progress keep the order open, but a short task does not: it is
        // finished even though units are missing.
        EXPECT_EQ(*repo().is_order_picked(order), !open) << step;
    }
    // A cancelled task does not hold the order back either.
    ASSERT_TRUE(repo().cancel_pick_task(b.id));
    EXPECT_TRUE(*repo().is_order_picked(order));

    const PackTask first = pack(order);
    pack(order);
    EXPECT_FALSE(*repo().is_order_packed(order));
    // One completed pack task is enough; the order's second one is still pending when the order
    // counts as packed.
    ASSERT_TRUE(repo().complete_pack_task(first.id));
    EXPECT_TRUE(*repo().is_order_packed(order));
}

}  // namespace
