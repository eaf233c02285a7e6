// Tests of the work-order store on real SQLite files: the reading rules of stored rows,
// completion by exact quantity with its overflow refusal, listing with the overdue rule and
// the cursor, tasks, material lines, and the batches with their two error reportings.
#include "db/repos/manufacturing/work_orders.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/repos/manufacturing/bom.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::CreateWorkOrder;
using velmora::core::CreateWorkOrderTask;
using velmora::core::TaskStatus;
using velmora::core::Timestamp;
using velmora::core::UpdateWorkOrder;
using velmora::core::Uuid;
using velmora::core::WorkOrder;
using velmora::core::WorkOrderPriority;
using velmora::core::WorkOrderStatus;
using velmora::core::WorkOrderTask;
using velmora::db::WorkOrderRepository;
using velmora::primitives::Decimal;
using velmora::testing::error_text;

// Dereferences the parse result unchecked, so pass it only text that parses as a decimal.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

const Uuid kProduct = *Uuid::parse("1a2b3c4d-0000-4000-8000-000000000001");
const Uuid kUser = *Uuid::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
// Stands for an id with no stored row. The tests pass it as a work order, BOM, task or material id
// to reach the not-found and foreign key paths.
const Uuid kUnknown = *Uuid::parse("7d444840-9dc0-11d1-b245-5ffdce74fad2");

// Adds helpers that read and write the tables with plain SQL beside the repository. That lets a
// test check the exact stored text, and plant text the repository would not write itself.
class WorkOrdersTest : public velmora::testing::RepositoryTest<WorkOrderRepository> {
protected:
    // Creates an order for kProduct with a target of 10 unless told otherwise. ASSERT macros
    // cannot be used in a function that returns a value, so a failed create is recorded by EXPECT
    // and a default WorkOrder comes back; the test then runs on with that empty order.
    WorkOrder make(std::string_view quantity = "10") {
        auto w = repo().create({.product_id = kProduct, .quantity_to_build = dec(quantity)});
        EXPECT_TRUE(w) << error_text(w);
        return w ? *w : WorkOrder{};
    }
    // The column argument is pasted into the SELECT, so it may be any SQL expression: several
    // columns joined with ||, or quote(x), which turns a NULL into the text NULL.
    std::string column(const std::string& column, const Uuid& id,
                       const std::string& table = "manufacturing_work_orders") {
        return value("SELECT " + column + " FROM " + table + " WHERE id = '" + id.to_string() + "'");
    }
    // Writes straight to the row, past the repository's checks. The assignments are raw SQL, so
    // text values need their own quotes.
    void set(const Uuid& id, const std::string& assignments) {
        exec("UPDATE manufacturing_work_orders SET " + assignments + " WHERE id = '" + id.to_string() + "'");
    }
};

TEST_F(WorkOrdersTest, CreateGivesAPlannedOrderAndAnUnknownBomStoresNothing) {
    // A target of zero is accepted at creation.
    const WorkOrder w = make("0");
    EXPECT_EQ(w.status, WorkOrderStatus::Planned);
    EXPECT_EQ(w.priority, WorkOrderPriority::Normal);
    EXPECT_EQ(w.version, 1);
    EXPECT_EQ(w.created_at, w.updated_at);
    // Reads the stored text instead of the parsed order: both quantities are kept as a plain 0 and
    // the priority in lower case.
    EXPECT_EQ(column("quantity_completed || '/' || quantity_to_build || '/' || priority", w.id), "0/0/normal");

    auto bad = repo().create({.product_id = kProduct, .quantity_to_build = dec("1"), .bom_id = kUnknown});
    EXPECT_EQ(error_text(bad), "Database error: FOREIGN KEY constraint failed");
    // The one row left is the order made at the top, so the refused create added nothing.
    EXPECT_EQ(value("SELECT COUNT(*) FROM manufacturing_work_orders"), "1");
}

TEST_F(WorkOrdersTest, StoredRowsReadByTheirRules) {
    const WorkOrder w = make();
    set(w.id, "status = 'IN_PROGRESS', priority = 'High', bom_id = '', assigned_to = '', work_center_id = '', "
              "scheduled_end = '2024-05-01 12:30:00'");
    auto read = repo().get(w.id);
    // Checks both layers before the double dereference below: the call succeeded, and a row was
    // found.
    ASSERT_TRUE(read && *read) << error_text(read);
    // Status and priority are matched without regard to case: IN_PROGRESS and High were stored.
    EXPECT_EQ((*read)->status, WorkOrderStatus::InProgress);
    EXPECT_EQ((*read)->priority, WorkOrderPriority::High);
    // An empty string in an id column reads as no value, while the free-text work_center_id below
    // keeps its empty string.
    EXPECT_EQ((*read)->bom_id, std::nullopt);
    EXPECT_EQ((*read)->assigned_to, std::nullopt);
    EXPECT_EQ((*read)->work_center_id, "");
    // A stored time with a space and no offset is taken as UTC.
    EXPECT_EQ(velmora::core::format_rfc3339(*(*read)->scheduled_end), "2024-05-01T12:30:00+00:00");
    // The raw UPDATE did not touch the version, and neither does reading.
    EXPECT_EQ((*read)->version, 1);

    set(w.id, "status = 'paused'");
    EXPECT_EQ(error_text(repo().get(w.id)),
              "Database error: Invalid velmora_core::models::manufacturing::WorkOrderStatus for work_order.status: "
              "'paused' - Matching variant not found");
    set(w.id, "status = 'planned'");
    // The order's status is valid again at this point, so the failure that follows can come only
    // from the task row.
    ASSERT_TRUE(repo().add_task(w.id, {.task_name = "Cut"}));
    exec("UPDATE manufacturing_work_order_tasks SET status = 'done'");
    // get loads the tasks with the order, so one unreadable task fails the whole read. A task
    // error carries a conversion prefix that the order's own error above does not have.
    EXPECT_EQ(error_text(repo().get(w.id)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::manufacturing::TaskStatus for work_order_task.status: 'done' - Matching variant "
              "not found");
    // A missing order is a successful read with no value, unlike the changing calls, which answer
    // "Record not found".
    EXPECT_EQ(repo().get(kUnknown).value(), std::nullopt);
}

TEST_F(WorkOrdersTest, CompleteAddsExactlyAndFinishesAtTheTarget) {
    const WorkOrder w = make();
    // 4 of 10 is below the target, so the order becomes partially completed and gets no end time.
    auto four = repo().complete(w.id, dec("4"));
    ASSERT_TRUE(four) << error_text(four);
    EXPECT_EQ(four->status, WorkOrderStatus::PartiallyCompleted);
    EXPECT_EQ(column("quote(actual_end)", w.id), "NULL");
    // 4 + 6 = 10 reaches the target exactly, which completes the order and stamps actual_end.
    auto six = repo().complete(w.id, dec("6"));
    ASSERT_TRUE(six) << error_text(six);
    EXPECT_EQ(six->status, WorkOrderStatus::Completed);
    EXPECT_TRUE(six->actual_end.has_value());
    // Completing past the target is accepted: 10 + 3 = 13 is stored and the order stays completed.
    EXPECT_EQ(repo().complete(w.id, dec("3"))->status, WorkOrderStatus::Completed);
    EXPECT_EQ(column("quantity_completed", w.id), "13");

    // A cancelled order still completes; the texts add as decimals with their scale.
    set(w.id, "status = 'cancelled', quantity_completed = '10.50', quantity_to_build = '20', actual_end = "
              "'2024-01-01T00:00:00+00:00'");
    auto partial = repo().complete(w.id, dec("2.5"));
    ASSERT_TRUE(partial) << error_text(partial);
    EXPECT_EQ(partial->status, WorkOrderStatus::PartiallyCompleted);
    // 10.50 + 2.5 is stored as 13.00, keeping the larger scale of two digits. As 13.00 is below 20
    // the order is partial, and the end time it already had is left alone.
    EXPECT_EQ(column("quantity_completed || ' ' || actual_end", w.id), "13.00 2024-01-01T00:00:00+00:00");
}

TEST_F(WorkOrdersTest, CompleteRefusals) {
    const WorkOrder w = make();
    // The quantity is checked before the order is looked up, so even an unknown id gets the
    // validation error here.
    for (const char* q : {"0", "-1"}) {
        EXPECT_EQ(error_text(repo().complete(kUnknown, dec(q))),
                  "Validation error: Completed quantity must be greater than zero");
    }
    // With a valid quantity the same id gets as far as the lookup and fails there.
    EXPECT_EQ(error_text(repo().complete(kUnknown, dec("1"))), "Record not found");
    set(w.id, "quantity_completed = 'lots'");
    EXPECT_EQ(error_text(repo().complete(w.id, dec("1"))),
              "Database error: Invalid decimal for work_order.quantity_completed: 'lots' - Invalid decimal: unknown "
              "character");
    set(w.id, "quantity_completed = '50000000000000000000000000000'");
    // Each operand fits a Decimal by itself, but their sum of 10^29 does not, so the addition is
    // refused instead of being rounded or wrapped.
    EXPECT_EQ(error_text(repo().complete(w.id, dec("50000000000000000000000000000"))),
              "Database error: work_order.quantity_completed: decimal overflow");
    // Neither the quantity nor the status changed, so the overflow is found before anything is
    // written. The two columns are joined without a separator.
    EXPECT_EQ(column("quantity_completed || status", w.id), "50000000000000000000000000000planned");
}

TEST_F(WorkOrdersTest, StatusStepsIgnoreTheCurrentStatus) {
    const WorkOrder w = make();
    set(w.id, "status = 'completed', actual_end = '2024-01-01T00:00:00+00:00'");
    // Starting a completed order is allowed, and the end time from its completion stays in place.
    auto started = repo().start(w.id);
    ASSERT_TRUE(started) << error_text(started);
    EXPECT_EQ(started->status, WorkOrderStatus::InProgress);
    EXPECT_TRUE(started->actual_end.has_value());
    EXPECT_EQ(repo().hold(w.id)->status, WorkOrderStatus::OnHold);
    EXPECT_EQ(repo().resume(w.id)->status, WorkOrderStatus::InProgress);
    EXPECT_EQ(repo().cancel(w.id)->status, WorkOrderStatus::Cancelled);
    // The four steps share one signature, so a single loop over member pointers covers the unknown
    // id for each of them.
    for (auto step : {&WorkOrderRepository::start, &WorkOrderRepository::hold, &WorkOrderRepository::resume,
                      &WorkOrderRepository::cancel}) {
        EXPECT_EQ(error_text((repo().*step)(kUnknown)), "Record not found");
    }
    // Deleting an unknown id succeeds, unlike the steps above.
    EXPECT_TRUE(repo().delete_work_order(kUnknown));
    const WorkOrder fresh = make();
    // A resume does not set actual_start, even on an order that was never started.
    EXPECT_EQ(repo().resume(fresh.id)->actual_start, std::nullopt);
}

TEST_F(WorkOrdersTest, UpdateMergesAndNeverClears) {
    const WorkOrder w = make();
    auto u = repo().update(w.id, {.priority = WorkOrderPriority::Urgent, .assigned_to = kUser, .notes = "rush"});
    ASSERT_TRUE(u) << error_text(u);
    // Names the status alone; the fields set by the first update must survive, because a field
    // left out means keep, not clear.
    auto again = repo().update(w.id, {.status = WorkOrderStatus::Planned});
    ASSERT_TRUE(again) << error_text(again);
    EXPECT_EQ(again->priority, WorkOrderPriority::Urgent);
    EXPECT_EQ(again->assigned_to, kUser);
    EXPECT_EQ(again->notes, "rush");
    // Even an update with no fields has to find its row.
    EXPECT_EQ(error_text(repo().update(kUnknown, {})), "Record not found");
}

TEST_F(WorkOrdersTest, ListPagesNewestFirstWithTheCursorAndTheOverdueRule) {
    std::vector<WorkOrder> made;
    for (int i = 0; i < 4; ++i) made.push_back(make());
    // Two orders created at the same instant come by descending id.
    exec("UPDATE manufacturing_work_orders SET created_at = '2024-01-01T00:00:00+00:00'");
    auto all = repo().list({});
    ASSERT_TRUE(all) << error_text(all);
    ASSERT_EQ(all->size(), 4u);
    // With equal creation times the id breaks the tie. The strict comparison also proves that no
    // row appears twice.
    for (std::size_t i = 1; i < all->size(); ++i) EXPECT_GT((*all)[i - 1].id.to_string(), (*all)[i].id.to_string());
    // The cursor names the first row, so the three after it are expected. An offset of 10 would
    // skip past all four rows, so getting three back shows that the offset is ignored once a
    // cursor is given.
    auto after = repo().list({.offset = 10,
                              .cursor = velmora::core::WorkOrderCursor{"2024-01-01T00:00:00+00:00",
                                                                       (*all)[0].id.to_string()}});
    ASSERT_TRUE(after) << error_text(after);
    ASSERT_EQ(after->size(), 3u);
    EXPECT_EQ((*after)[0].id, (*all)[1].id);

    // Both times are set relative to now, one minute back and one hour ahead, so the overdue
    // result does not depend on the day of the run.
    const std::string past = velmora::core::format_rfc3339(
        Timestamp::from_unix(Timestamp::now().unix_seconds() - 60, 0).value());
    const std::string future = velmora::core::format_rfc3339(
        Timestamp::from_unix(Timestamp::now().unix_seconds() + 3600, 0).value());
    set(made[0].id, "status = 'in_progress', scheduled_end = '" + past + "'");
    set(made[1].id, "status = 'completed', scheduled_end = '" + past + "'");
    set(made[2].id, "status = 'cancelled', scheduled_end = '" + past + "'");
    set(made[3].id, "status = 'on_hold', scheduled_end = '" + future + "'");
    // Three orders are past their scheduled end, but the completed and cancelled ones do not count
    // as overdue. The order on hold is left out because its end is still ahead.
    auto overdue = repo().list({.overdue_only = true});
    ASSERT_TRUE(overdue);
    ASSERT_EQ(overdue->size(), 1u);
    EXPECT_EQ((*overdue)[0].id, made[0].id);
    EXPECT_EQ(repo().count({.overdue_only = true}).value(), 1);
    // count ignores the limit, so it gives the full number of matches and not the size of a page.
    // A false overdue_only means no filter, not "orders that are not overdue".
    EXPECT_EQ(repo().count({.overdue_only = false, .limit = 1}).value(), 4);
    EXPECT_EQ(repo().list({.overdue_only = false}).value().size(), 4u);
    // A limit of zero is taken literally and gives an empty page; it does not mean unlimited.
    EXPECT_EQ(repo().list({.limit = 0}).value().size(), 0u);
    EXPECT_EQ(repo().list({.status = WorkOrderStatus::Cancelled}).value().at(0).id, made[2].id);
}

TEST_F(WorkOrdersTest, TasksFollowTheirOwnSteps) {
    const WorkOrder w = make();
    // No sequence is given, so the task gets the default of 1.
    auto first = repo().add_task(w.id, {.task_name = "Weld"});
    ASSERT_TRUE(first) << error_text(first);
    EXPECT_EQ(first->sequence, 1);
    EXPECT_EQ(first->status, TaskStatus::Pending);
    EXPECT_EQ(first->created_at, first->updated_at);
    // Paint goes in before Cut but with a higher sequence, so insertion order and sequence order
    // differ.
    ASSERT_TRUE(repo().add_task(w.id, {.task_name = "Paint", .sequence = 3}));
    ASSERT_TRUE(repo().add_task(w.id, {.task_name = "Cut"}));
    std::vector<std::string> names;
    const std::vector<WorkOrderTask> tasks = repo().get_tasks(w.id).value();
    for (const WorkOrderTask& t : tasks) names.push_back(t.task_name + std::to_string(t.sequence));
    ASSERT_EQ(names.size(), 3u);
    // Paint comes last because tasks are read by sequence. Weld and Cut both have 1, and their
    // order is not checked here.
    EXPECT_EQ(names[2], "Paint3");
    EXPECT_EQ(error_text(repo().add_task(kUnknown, {.task_name = "x"})), "Database error: FOREIGN KEY constraint failed");

    // A task can be completed without being started, and its start time then stays empty.
    auto done = repo().complete_task(first->id, dec("2.5"));
    ASSERT_TRUE(done) << error_text(done);
    EXPECT_EQ(done->status, TaskStatus::Completed);
    EXPECT_EQ(done->started_at, std::nullopt);
    EXPECT_EQ(column("actual_hours", first->id, "manufacturing_work_order_tasks"), "2.5");
    auto restarted = repo().start_task(first->id);
    ASSERT_TRUE(restarted) << error_text(restarted);
    EXPECT_EQ(restarted->status, TaskStatus::InProgress);
    // Restarting a completed task changes its status but keeps the earlier completion time.
    EXPECT_EQ(restarted->completed_at, done->completed_at);
    // Completing without hours overwrites the 2.5 stored before with NULL. This differs from the
    // updates, where a missing value keeps the old one.
    ASSERT_TRUE(repo().complete_task(first->id, std::nullopt));
    EXPECT_EQ(column("quote(actual_hours)", first->id, "manufacturing_work_order_tasks"), "NULL");

    auto skipped = repo().update_task(first->id, {.status = TaskStatus::Skipped});
    ASSERT_TRUE(skipped) << error_text(skipped);
    EXPECT_EQ(skipped->status, TaskStatus::Skipped);
    // Compares the returned task with a fresh read of the stored row, so the two must agree on the
    // completion time.
    EXPECT_EQ(skipped->completed_at, repo().get_tasks(w.id).value()[0].completed_at);
    EXPECT_EQ(skipped->task_name, "Weld");
    // The three results are of one type, so the list is built first and the loop then checks the
    // same refusal for each.
    for (auto r : {repo().update_task(kUnknown, {}), repo().start_task(kUnknown),
                   repo().complete_task(kUnknown, std::nullopt)}) {
        EXPECT_EQ(error_text(r), "Record not found");
    }
    EXPECT_TRUE(repo().remove_task(first->id));
    // Removing the same task again still succeeds, so a caller may repeat the call.
    EXPECT_TRUE(repo().remove_task(first->id));
    EXPECT_EQ(repo().get(w.id).value()->tasks.size(), 2u);
}

TEST_F(WorkOrdersTest, ACreateWhoseThirdTaskIsRefusedLeavesNoWorkOrderAndNoTask) {
    // A trigger refuses whichever task comes third, after two have gone in.
    exec("CREATE TRIGGER refuse_third BEFORE INSERT ON manufacturing_work_order_tasks "
         "WHEN (SELECT COUNT(*) FROM manufacturing_work_order_tasks WHERE work_order_id = NEW.work_order_id) = 2 "
         "BEGIN SELECT RAISE(ABORT, 'third task refused'); END");
    // Four tasks are sent so that the refusal falls in the middle: two are already stored, the
    // third is refused and the fourth is still to come.
    auto r = repo().create({.product_id = kProduct,
                            .quantity_to_build = dec("1"),
                            .tasks = std::vector<CreateWorkOrderTask>{{.task_name = "one"}, {.task_name = "two"},
                                                                      {.task_name = "three"}, {.task_name = "four"}}});
    EXPECT_EQ(error_text(r), "Database error: third task refused");
    // The order row was written in the same transaction as its tasks, so it has to go as well.
    EXPECT_EQ(value("SELECT COUNT(*) FROM manufacturing_work_orders"), "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM manufacturing_work_order_tasks"), "0");

    // Two tasks pass the same trigger, and both come back with their work order.
    auto two = repo().create({.product_id = kProduct,
                              .quantity_to_build = dec("1"),
                              .tasks = std::vector<CreateWorkOrderTask>{{.task_name = "one"}, {.task_name = "two"}}});
    ASSERT_TRUE(two) << error_text(two);
    EXPECT_EQ(two->tasks.size(), 2u);
    EXPECT_EQ(repo().get(two->id).value()->tasks.size(), 2u);
}

TEST_F(WorkOrdersTest, MaterialsConsumeExactly) {
    const WorkOrder w = make();
    // A negative reserved quantity is stored as given; there is no range check on it.
    auto line = repo().add_material(w.id, {.component_sku = "S-1", .component_name = "Steel",
                                           .reserved_quantity = dec("-4")});
    ASSERT_TRUE(line) << error_text(line);
    EXPECT_TRUE(line->consumed_quantity.is_zero());
    EXPECT_EQ(line->inventory_reservation_id, std::nullopt);
    // The text is "0" followed by "-4", joined without a separator.
    EXPECT_EQ(column("consumed_quantity || reserved_quantity", line->id, "manufacturing_work_order_materials"), "0-4");
    // Three steps of 0.1 must give exactly 0.3; binary floating point would give
    // 0.30000000000000004.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(repo().consume_material(line->id, dec("0.1")));
    EXPECT_EQ(column("consumed_quantity", line->id, "manufacturing_work_order_materials"), "0.3");
    // A negative amount gives material back and may take the total below zero: 0.3 - 1 = -0.7.
    EXPECT_EQ(repo().consume_material(line->id, dec("-1"))->consumed_quantity.to_string(), "-0.7");
    EXPECT_EQ(error_text(repo().consume_material(kUnknown, dec("1"))), "Record not found");
    exec("UPDATE manufacturing_work_order_materials SET consumed_quantity = '70000000000000000000000000000'");
    // As with completion, each amount fits alone, but the sum of 1.4 * 10^29 overflows and is
    // refused.
    EXPECT_EQ(error_text(repo().consume_material(line->id, dec("70000000000000000000000000000"))),
              "Database error: work_order_material.consumed_quantity: decimal overflow");
    EXPECT_EQ(repo().get(w.id).value()->materials.size(), 1u);
    // Listing the materials of an unknown order gives an empty list, while adding a line to one is
    // refused by the foreign key.
    EXPECT_TRUE(repo().get_materials(kUnknown).value().empty());
    EXPECT_EQ(error_text(repo().add_material(kUnknown, {.component_sku = "S", .component_name = "S"})),
              "Database error: FOREIGN KEY constraint failed");
}

// ---- Batches ---------------------------------------------------------------------------------

TEST_F(WorkOrdersTest, BatchSizeAndEmptyLists) {
    // One more than the limit; the same refusal is expected from both create calls, the delete and
    // the get.
    std::vector<CreateWorkOrder> many(1001, CreateWorkOrder{.product_id = kProduct, .quantity_to_build = dec("1")});
    const std::string refused = "Validation error: Batch size 1001 exceeds maximum of 1000";
    EXPECT_EQ(error_text(repo().create_batch(many)), refused);
    EXPECT_EQ(error_text(repo().create_batch_atomic(many)), refused);
    EXPECT_EQ(error_text(repo().delete_batch(std::vector<Uuid>(1001, kUnknown))), refused);
    EXPECT_EQ(error_text(repo().get_batch(std::vector<Uuid>(1001, kUnknown))), refused);
    // Exactly 1000 items must pass. The count below also shows that the refused batches stored
    // nothing, as their rows would be added to it.
    many.pop_back();
    ASSERT_TRUE(repo().create_batch_atomic(many));
    EXPECT_EQ(value("SELECT COUNT(*) FROM manufacturing_work_orders"), "1000");

    // The pool has no connection left to hand out, so a call that asks for one times out. It must
    // outlive the repository that uses it.
    const velmora::testing::ExhaustedPool exhausted(dir_.file("empty.db"));
    WorkOrderRepository busy(exhausted.pool());
    // Proves first that the pool really is exhausted; without this the next check could pass for
    // the wrong reason.
    ASSERT_EQ(error_text(busy.get(kUnknown)), "Database error: timed out waiting for connection");
    velmora::testing::expect_empty_batches_need_no_connection(busy);
}

TEST_F(WorkOrdersTest, CreateBatchesReportTheBomForeignKeyTheirOwnWay) {
    // The bad item sits in the middle, so the results show what becomes of the items before and
    // after it.
    const std::vector<CreateWorkOrder> items{
        {.product_id = kProduct, .quantity_to_build = dec("1"),
         .tasks = std::vector<CreateWorkOrderTask>{{.task_name = "a"}, {.task_name = "b", .sequence = 2}}},
        {.product_id = kProduct, .quantity_to_build = dec("2"), .bom_id = kUnknown},
        {.product_id = kProduct, .quantity_to_build = dec("3")},
    };
    auto atomic = repo().create_batch_atomic(items);
    // The atomic batch reports the broken foreign key as a validation error; the single create and
    // the item-by-item batch report it as a database error.
    EXPECT_EQ(error_text(atomic), "Validation error: FOREIGN KEY constraint failed");
    // Joins the two counts as text, so "00" means no orders and no tasks. The first item's two
    // tasks were rolled back too.
    EXPECT_EQ(value("SELECT COUNT(*) FROM manufacturing_work_orders") + value("SELECT COUNT(*) FROM "
                                                                              "manufacturing_work_order_tasks"),
              "00");

    // Each item stands alone here: the first and third are stored although the second fails.
    auto each = repo().create_batch(items);
    ASSERT_TRUE(each);
    EXPECT_EQ(each->total, 3u);
    ASSERT_EQ(each->successes.size(), 2u);
    // Successes are packed without gaps, so entry 1 is the third item, with quantity 3. A failure
    // carries its position in the input instead.
    EXPECT_EQ(each->successes[1].quantity_to_build, dec("3"));
    ASSERT_EQ(each->failures.size(), 1u);
    EXPECT_EQ(each->failures[0].index, 1u);
    // A refused create has no id to report; the update batch below fills this field with the id it
    // was given.
    EXPECT_EQ(each->failures[0].id, std::nullopt);
    EXPECT_EQ(each->failures[0].code, velmora::core::BatchErrorCode::Database);
    EXPECT_EQ(each->failures[0].message, "Database error: FOREIGN KEY constraint failed");

    std::vector<CreateWorkOrder> with_tasks{items[0]};
    auto made = repo().create_batch_atomic(with_tasks);
    ASSERT_TRUE(made) << error_text(made);
    ASSERT_EQ((*made)[0].tasks.size(), 2u);
    EXPECT_EQ((*made)[0].tasks[0].sequence, 1);
    // The tasks carry the creation time of their order, not one of their own.
    EXPECT_EQ((*made)[0].tasks[1].created_at, (*made)[0].created_at);
    EXPECT_TRUE((*made)[0].materials.empty());
}

TEST_F(WorkOrdersTest, UpdateAndDeleteBatches) {
    const WorkOrder a = make();
    const WorkOrder b = make();
    set(a.id, "notes = 'keep'");
    // The empty update of b counts as a success because its row exists; the unknown id fails by
    // itself without stopping b, which comes after it.
    auto each = repo().update_batch({{a.id, {.priority = WorkOrderPriority::Low}}, {kUnknown, {}}, {b.id, {}}});
    ASSERT_TRUE(each);
    EXPECT_EQ(each->success_count, 2u);
    ASSERT_EQ(each->failures.size(), 1u);
    EXPECT_EQ(each->failures[0].index, 1u);
    EXPECT_EQ(each->failures[0].id, kUnknown.to_string());
    EXPECT_EQ(each->failures[0].message, "Record not found");
    EXPECT_EQ(each->failures[0].code, velmora::core::BatchErrorCode::NotFound);

    EXPECT_EQ(error_text(repo().update_batch_atomic({{a.id, {.priority = WorkOrderPriority::Urgent}}, {kUnknown, {}}})),
              "Record not found");
    // The priority is still the low set by the first batch, so the urgent written before the
    // unknown id was rolled back.
    EXPECT_EQ(column("priority", a.id), "low");

    // Stored text that is not replaced goes back unchanged; both entries show the final state.
    set(a.id, "status = 'IN_PROGRESS'");
    // The same order appears twice with different fields. The second change builds on the first,
    // and the result has one entry for each input, not one for each order.
    auto twice = repo().update_batch_atomic({{a.id, {.priority = WorkOrderPriority::High}},
                                             {a.id, {.work_center_id = "WC-1"}}});
    ASSERT_TRUE(twice) << error_text(twice);
    ASSERT_EQ(twice->size(), 2u);
    for (const WorkOrder& v : *twice) {
        EXPECT_EQ(v.priority, WorkOrderPriority::High);
        EXPECT_EQ(v.work_center_id, "WC-1");
        EXPECT_EQ(v.notes, "keep");
    }
    // The update wrote other fields only, so the status keeps its upper-case text and is not
    // rewritten in the usual form.
    EXPECT_EQ(column("status", a.id), "IN_PROGRESS");
    // A row that no longer reads rolls the batch back instead of failing after it committed.
    set(b.id, "quantity_to_build = 'x'");
    // The new notes are valid for both orders, but b's quantity cannot be parsed, which makes the
    // whole batch fail.
    auto unreadable = repo().update_batch_atomic({{a.id, {.notes = "new"}}, {b.id, {.notes = "new"}}});
    EXPECT_EQ(error_text(unreadable),
              "Database error: Invalid decimal for work_order.quantity_to_build: 'x' - Invalid decimal: unknown "
              "character");
    // The first entry, which was fine by itself, is undone as well.
    EXPECT_EQ(column("notes", a.id), "keep");
    set(b.id, "quantity_to_build = '10'");

    set(a.id, "status = 'completed'");
    auto deleted = repo().delete_batch({a.id, kUnknown});
    ASSERT_TRUE(deleted);
    // The unknown id counts as deleted, in line with the single delete.
    EXPECT_EQ(deleted->success_count, 2u);
    EXPECT_EQ(deleted->failure_count, 0u);
    set(a.id, "status = 'completed'");
    // The status was set back to completed just before, so the cancelled value below must come
    // from this call and not from the earlier batch.
    EXPECT_TRUE(repo().delete_batch_atomic({a.id, kUnknown}));
    // Deleting an order cancels it: the row stays and can still be read.
    EXPECT_EQ(column("status", a.id), "cancelled");

    auto got = repo().get_batch({a.id, kUnknown, a.id});
    ASSERT_TRUE(got) << error_text(got);
    // Three ids give one order: the repeated id is returned once, and the unknown one is left out
    // without an error.
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].id, a.id);
    set(b.id, "priority = 'soon'");
    // One unreadable row fails the whole read; the good order is not returned alone.
    EXPECT_EQ(error_text(repo().get_batch({a.id, b.id})),
              "Database error: Invalid velmora_core::models::manufacturing::WorkOrderPriority for "
              "work_order.priority: 'soon' - Matching variant not found");
}

TEST_F(WorkOrdersTest, AWorkOrderBuildsAfterAStoredBom) {
    // Uses the same pool as the work orders, so the BOM lands in the database where the foreign
    // key looks for it.
    velmora::db::BomRepository boms(pool_);
    auto bom = boms.create({.product_id = kProduct, .name = "Frame"});
    ASSERT_TRUE(bom) << error_text(bom);
    auto w = repo().create({.product_id = kProduct, .quantity_to_build = dec("2"), .bom_id = bom->id});
    ASSERT_TRUE(w) << error_text(w);
    EXPECT_EQ(repo().list({.bom_id = bom->id}).value().at(0).id, w->id);
    EXPECT_EQ(repo().count({.bom_id = bom->id}).value(), 1);
    // The lookup by number gives an optional inside the result, like get, and the order it finds
    // still carries its BOM.
    EXPECT_EQ(repo().get_by_number(w->work_order_number).value()->bom_id, bom->id);
}

}  // namespace
