// The SQLite work-order store: the row readers, work orders with their status steps and
// completion, tasks, material lines, listing, and the batches, each SQL beside its operation.
#include "db/repos/manufacturing/work_orders.hpp"

#include <algorithm>
#include <string>

#include "core/try.hpp"
#include "db/backend.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::CreateWorkOrder;
using core::CreateWorkOrderTask;
using core::Result;
using core::TaskStatus;
using core::Timestamp;
using core::UpdateWorkOrder;
using core::Uuid;
using core::WorkOrder;
using core::WorkOrderMaterial;
using core::WorkOrderStatus;
using core::WorkOrderTask;
using primitives::Decimal;

namespace {

// These three labels name the table in conversion errors. They are not SQL names: the statements
// below spell out the manufacturing_ tables themselves, so changing a label alters messages and no
// query.
constexpr std::string_view kWorkOrderTable = "work_order";
constexpr std::string_view kTaskTable = "work_order_task";
constexpr std::string_view kMaterialTable = "work_order_material";
// Handed to the read and write helpers as their last argument. complete, the atomic batches and
// get_batch leave it out and so take the helpers' own default.
constexpr FailureReport kStorageText = FailureReport::StorageText;

// A macro rather than a constant, so that the literal joins the SELECT text around it at compile
// time. read_work_order_row takes these columns by position, 0 to 16: a column added, dropped or
// moved here must be matched by the indexes there, or values land in the wrong members.
#define VELMORA_WORK_ORDER_COLUMNS                                                                          \
    "id, work_order_number, product_id, bom_id, work_center_id, assigned_to, status, priority, "            \
    "quantity_to_build, quantity_completed, scheduled_start, scheduled_end, actual_start, actual_end, notes, " \
    "created_at, updated_at"
// The task and material readers look their columns up by name, so the order in these two lists is
// free, but a name that a reader asks for has to stay in the list.
#define VELMORA_TASK_COLUMNS                                                                                \
    "id, work_order_id, sequence, task_name, status, estimated_hours, actual_hours, assigned_to, started_at, " \
    "completed_at, notes, created_at, updated_at"
#define VELMORA_MATERIAL_COLUMNS                                                                           \
    "id, work_order_id, component_id, component_sku, component_name, reserved_quantity, consumed_quantity, " \
    "inventory_reservation_id, created_at, updated_at"

constexpr std::string_view kSelectWorkOrder =
    "SELECT " VELMORA_WORK_ORDER_COLUMNS " FROM manufacturing_work_orders WHERE id = ?";
// Sorted by sequence alone. Tasks with an equal sequence are possible, since insert_task gives 1
// to every task that names none, and SQL leaves the order among them open.
constexpr std::string_view kSelectTasks =
    "SELECT " VELMORA_TASK_COLUMNS " FROM manufacturing_work_order_tasks WHERE work_order_id = ? ORDER BY sequence";
constexpr std::string_view kSelectTask = "SELECT " VELMORA_TASK_COLUMNS " FROM manufacturing_work_order_tasks WHERE id = ?";
// No ORDER BY, so callers get the lines in whatever order the database yields them and must not
// rely on it.
constexpr std::string_view kSelectMaterials =
    "SELECT " VELMORA_MATERIAL_COLUMNS " FROM manufacturing_work_order_materials WHERE work_order_id = ?";
constexpr std::string_view kSelectMaterial =
    "SELECT " VELMORA_MATERIAL_COLUMNS " FROM manufacturing_work_order_materials WHERE id = ?";

// The seventeen work-order columns as stored, in the order of VELMORA_WORK_ORDER_COLUMNS.
struct WorkOrderRow {
    // The row is kept as text because converting it runs the task and material queries on the same
    // connection. Copying the columns out first lets the reading of the row end before those
    // queries begin.
    std::string id, work_order_number, product_id;
    std::optional<std::string> bom_id, work_center_id, assigned_to;
    std::string status, priority, quantity_to_build, quantity_completed;
    std::optional<std::string> scheduled_start, scheduled_end, actual_start, actual_end, notes;
    std::string created_at, updated_at;
};

// Copies the columns without interpreting them; work_order_from_row does the parsing. The indexes
// follow VELMORA_WORK_ORDER_COLUMNS, and the optional getters mark the columns where NULL is an
// expected value.
SqlResult<WorkOrderRow> read_work_order_row(const Statement& st) {
    WorkOrderRow r;
    VELMORA_TRY(r.id, st.get_text(0));
    VELMORA_TRY(r.work_order_number, st.get_text(1));
    VELMORA_TRY(r.product_id, st.get_text(2));
    VELMORA_TRY(r.bom_id, st.get_optional_text(3));
    VELMORA_TRY(r.work_center_id, st.get_optional_text(4));
    VELMORA_TRY(r.assigned_to, st.get_optional_text(5));
    VELMORA_TRY(r.status, st.get_text(6));
    VELMORA_TRY(r.priority, st.get_text(7));
    VELMORA_TRY(r.quantity_to_build, st.get_text(8));
    VELMORA_TRY(r.quantity_completed, st.get_text(9));
    VELMORA_TRY(r.scheduled_start, st.get_optional_text(10));
    VELMORA_TRY(r.scheduled_end, st.get_optional_text(11));
    VELMORA_TRY(r.actual_start, st.get_optional_text(12));
    VELMORA_TRY(r.actual_end, st.get_optional_text(13));
    VELMORA_TRY(r.notes, st.get_optional_text(14));
    VELMORA_TRY(r.created_at, st.get_text(15));
    VELMORA_TRY(r.updated_at, st.get_text(16));
    return r;
}

template <class E>
SqlResult<E> stored_variant(std::optional<E> parsed, std::string_view type_name, std::string_view column,
                            std::string_view text) {
    // An enumeration text that the parser does not know becomes an error carrying the type name,
    // the column and the text itself, so a row with a foreign status is reported rather than
    // mapped to some default. The table is fixed to the work-order label; tasks go through
    // require_variant, which takes the table as an argument.
    if (!parsed) return unexpected_error(unknown_variant_error(type_name, kWorkOrderTable, column, text));
    return *parsed;
}

// The record of a stored row, converted in a fixed order (the id, its tasks and lines, the
// other columns), so the first unreadable value is the one reported.
SqlResult<WorkOrder> work_order_from_row(Connection& c, WorkOrderRow r) {
    constexpr std::string_view t = kWorkOrderTable;
    WorkOrder v;
    // The id has to be parsed before anything else, because the two child loads that follow use it
    // as their key.
    VELMORA_TRY(v.id, to_sql_result(parse_uuid_text(r.id, t, "id")));
    // Two further queries run per work order, one for tasks and one for material lines. An
    // unreadable child row fails the whole record, even when the work order's own columns are
    // fine.
    VELMORA_TRY(v.tasks, load_work_order_tasks(c, v.id));
    VELMORA_TRY(v.materials, load_work_order_materials(c, v.id));
    VELMORA_TRY(v.product_id, to_sql_result(parse_uuid_text(r.product_id, t, "product_id")));
    VELMORA_TRY(v.bom_id, to_sql_result(parse_optional_uuid_text(r.bom_id, t, "bom_id")));
    VELMORA_TRY(v.assigned_to, to_sql_result(parse_optional_uuid_text(r.assigned_to, t, "assigned_to")));
    // r.status is passed twice, once to be parsed and once for the error text, so it must not be
    // moved from here. The same holds for the priority below.
    VELMORA_TRY(v.status, stored_variant(core::parse_work_order_status(r.status), core::kWorkOrderStatusTypeName,
                                         "status", r.status));
    VELMORA_TRY(v.priority, stored_variant(core::parse_work_order_priority(r.priority),
                                           core::kWorkOrderPriorityTypeName, "priority", r.priority));
    VELMORA_TRY(v.quantity_to_build, to_sql_result(parse_decimal_value(r.quantity_to_build, t, "quantity_to_build")));
    VELMORA_TRY(v.quantity_completed,
                to_sql_result(parse_decimal_value(r.quantity_completed, t, "quantity_completed")));
    VELMORA_TRY(v.scheduled_start,
                to_sql_result(parse_optional_datetime_value(r.scheduled_start, t, "scheduled_start")));
    VELMORA_TRY(v.scheduled_end, to_sql_result(parse_optional_datetime_value(r.scheduled_end, t, "scheduled_end")));
    VELMORA_TRY(v.actual_start, to_sql_result(parse_optional_datetime_value(r.actual_start, t, "actual_start")));
    VELMORA_TRY(v.actual_end, to_sql_result(parse_optional_datetime_value(r.actual_end, t, "actual_end")));
    VELMORA_TRY(v.created_at, to_sql_result(parse_datetime_text(r.created_at, t, "created_at")));
    VELMORA_TRY(v.updated_at, to_sql_result(parse_datetime_text(r.updated_at, t, "updated_at")));
    // These three are free text with nothing to parse, so they cannot fail and are moved out last.
    // work_center_id is among them: unlike the other references it is not held as a UUID.
    v.work_order_number = std::move(r.work_order_number);
    v.work_center_id = std::move(r.work_center_id);
    v.notes = std::move(r.notes);
    // No version column is selected, so a record read from the database reports 1 however often it
    // has been updated.
    v.version = 1;
    return v;
}

// Turns a missing row into NotFound. The status writes depend on this: an UPDATE with an unknown
// id changes no row and raises no error, so the read that follows it is what tells the caller that
// the id does not exist.
SqlResult<WorkOrder> require_work_order(Connection& c, const Uuid& id) {
    VELMORA_TRY(std::optional<WorkOrder> found, load_work_order(c, id));
    if (!found) return unexpected_error(CommerceError::not_found());
    return std::move(*found);
}

// The task counterpart of require_work_order, used both to fetch the values an update merges with
// and to read the row back after a write.
SqlResult<WorkOrderTask> require_task(Connection& c, const Uuid& id) {
    VELMORA_TRY(std::optional<WorkOrderTask> found, first_row_with(c, kSelectTask, map_work_order_task_row, id));
    if (!found) return unexpected_error(CommerceError::not_found());
    return std::move(*found);
}

// The same rule for one material line; consume_material calls it before and after its UPDATE.
SqlResult<WorkOrderMaterial> require_material(Connection& c, const Uuid& id) {
    VELMORA_TRY(std::optional<WorkOrderMaterial> found,
                first_row_with(c, kSelectMaterial, map_work_order_material_row, id));
    if (!found) return unexpected_error(CommerceError::not_found());
    return std::move(*found);
}

}  // namespace

// ---- Row readers ---------------------------------------------------------------------------

SqlResult<WorkOrderTask> map_work_order_task_row(const Statement& row) {
    // Columns are converted from top to bottom and the first failure returns, so with two bad
    // values in a row the error names the one read earlier here.
    constexpr std::string_view t = kTaskTable;
    WorkOrderTask v;
    VELMORA_TRY(v.id, uuid_named(row, t, "id"));
    VELMORA_TRY(v.work_order_id, uuid_named(row, t, "work_order_id"));
    VELMORA_TRY(v.sequence, int32_named(row, "sequence"));
    VELMORA_TRY(v.task_name, text_named(row, "task_name"));
    // The text is held in a local because it is needed twice: by the parser and, if that finds no
    // match, by the error.
    VELMORA_TRY(const std::string status, text_named(row, "status"));
    VELMORA_TRY(v.status, require_variant(core::parse_task_status(status), core::kTaskStatusTypeName, t, "status",
                                          status));
    VELMORA_TRY(v.estimated_hours, optional_decimal_named(row, t, "estimated_hours"));
    VELMORA_TRY(v.actual_hours, optional_decimal_named(row, t, "actual_hours"));
    VELMORA_TRY(v.assigned_to, optional_uuid_named(row, t, "assigned_to"));
    VELMORA_TRY(v.started_at, optional_datetime_named(row, t, "started_at"));
    VELMORA_TRY(v.completed_at, optional_datetime_named(row, t, "completed_at"));
    VELMORA_TRY(v.notes, optional_text_named(row, "notes"));
    VELMORA_TRY(v.created_at, datetime_named(row, t, "created_at"));
    VELMORA_TRY(v.updated_at, datetime_named(row, t, "updated_at"));
    return v;
}

SqlResult<WorkOrderMaterial> map_work_order_material_row(const Statement& row) {
    // component_id and inventory_reservation_id may be NULL; the two quantities may not be absent,
    // as they are read with the non-optional decimal reader.
    constexpr std::string_view t = kMaterialTable;
    WorkOrderMaterial v;
    VELMORA_TRY(v.id, uuid_named(row, t, "id"));
    VELMORA_TRY(v.work_order_id, uuid_named(row, t, "work_order_id"));
    VELMORA_TRY(v.component_id, optional_uuid_named(row, t, "component_id"));
    VELMORA_TRY(v.component_sku, text_named(row, "component_sku"));
    VELMORA_TRY(v.component_name, text_named(row, "component_name"));
    VELMORA_TRY(v.reserved_quantity, decimal_named(row, t, "reserved_quantity"));
    VELMORA_TRY(v.consumed_quantity, decimal_named(row, t, "consumed_quantity"));
    VELMORA_TRY(v.inventory_reservation_id, optional_uuid_named(row, t, "inventory_reservation_id"));
    VELMORA_TRY(v.created_at, datetime_named(row, t, "created_at"));
    VELMORA_TRY(v.updated_at, datetime_named(row, t, "updated_at"));
    return v;
}

// Runs on the connection it is given, so inside a write transaction it also sees rows that the
// transaction has written but not yet committed. An id without tasks gives an empty list, not an
// error.
SqlResult<std::vector<WorkOrderTask>> load_work_order_tasks(Connection& conn, const Uuid& work_order_id) {
    return rows_with(conn, kSelectTasks, map_work_order_task_row, work_order_id);
}

// The material counterpart of load_work_order_tasks, with the same behaviour for an id that has no
// lines.
SqlResult<std::vector<WorkOrderMaterial>> load_work_order_materials(Connection& conn, const Uuid& work_order_id) {
    return rows_with(conn, kSelectMaterials, map_work_order_material_row, work_order_id);
}

SqlResult<std::optional<WorkOrder>> load_work_order(Connection& conn, const Uuid& id) {
    // Two steps: the row is fetched as text, then work_order_from_row converts it and loads the
    // children.
    VELMORA_TRY(std::optional<WorkOrderRow> row, first_row_with(conn, kSelectWorkOrder, read_work_order_row, id));
    // Absence is an empty optional here, not an error. get passes that on to its caller, the write
    // paths turn it into NotFound through require_work_order, and list leaves the entry out.
    if (!row) return std::optional<WorkOrder>();
    VELMORA_TRY(WorkOrder v, work_order_from_row(conn, std::move(*row)));
    return std::optional<WorkOrder>(std::move(v));
}

// ---- Writes --------------------------------------------------------------------------------

namespace {

// Status and completed quantity are literals, so fifteen columns take thirteen bound values, in
// the order of the run_with call in insert_new_work_order. actual_start and actual_end are not
// named and get the schema's default.
constexpr std::string_view kInsertWorkOrder = R"(
    INSERT INTO manufacturing_work_orders (id, work_order_number, product_id, bom_id, work_center_id, assigned_to,
                                           status, priority, quantity_to_build, quantity_completed, scheduled_start,
                                           scheduled_end, notes, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, 'planned', ?, ?, '0', ?, ?, ?, ?, ?))";

// Nine bound values for ten columns, as 'pending' is a literal. actual_hours, started_at and
// completed_at are not named; start_task, complete_task and update_task fill them later.
constexpr std::string_view kInsertTask = R"(
    INSERT INTO manufacturing_work_order_tasks (id, work_order_id, sequence, task_name, status, estimated_hours,
                                                assigned_to, notes, created_at, updated_at)
    VALUES (?, ?, ?, ?, 'pending', ?, ?, ?, ?, ?))";

// Writes neither quantity nor the actual start and end. An update, and with it hold, resume and
// cancel, therefore leaves production progress as it was.
constexpr std::string_view kUpdateWorkOrder = R"(
    UPDATE manufacturing_work_orders SET status = ?, priority = ?, assigned_to = ?, work_center_id = ?,
           scheduled_start = ?, scheduled_end = ?, notes = ?, updated_at = ?
    WHERE id = ?)";

// Changes the status and updated_at whatever the status was; the row, its tasks and its material
// lines stay in the database.
constexpr std::string_view kCancelWorkOrder =
    R"(UPDATE manufacturing_work_orders SET status = 'cancelled', updated_at = ? WHERE id = ?)";

// Inserts one pending task of `work_order_id` stamped `now` and gives the record written.
SqlResult<WorkOrderTask> insert_task(Connection& c, const Uuid& work_order_id, const CreateWorkOrderTask& in,
                                     Timestamp now) {
    // A missing sequence becomes 1, not the next free number: two tasks added without one both get
    // 1. Members not named here, such as actual_hours and started_at, stay empty, matching the
    // columns the INSERT leaves out.
    WorkOrderTask v{.id = Uuid::new_v4(),
                    .work_order_id = work_order_id,
                    .sequence = in.sequence.value_or(1),
                    .task_name = in.task_name,
                    .status = TaskStatus::Pending,
                    .estimated_hours = in.estimated_hours,
                    .assigned_to = in.assigned_to,
                    .notes = in.notes,
                    .created_at = now,
                    .updated_at = now};
    // The record is returned as built, without reading it back. TaskStatus::Pending above and the
    // 'pending' literal in the SQL therefore have to be changed together, or the caller is told a
    // status that is not stored.
    VELMORA_CHECK(run_with(c, kInsertTask, v.id, v.work_order_id, static_cast<std::int64_t>(v.sequence),
                           v.task_name, v.estimated_hours, v.assigned_to, v.notes, v.created_at, v.updated_at));
    return v;
}

// Whether the tasks of a new work order carry its creation time or each its own.
enum class TaskTime : bool { Own, Shared };

// Inserts a new planned work order and then its tasks in input order, and gives the record
// written. Each caller runs it in one transaction: a refused task takes the work order back with it.
SqlResult<WorkOrder> insert_new_work_order(Connection& c, const CreateWorkOrder& in, TaskTime task_time) {
    // The record is assembled in memory and returned without a read back, so each value set here
    // must agree with what the INSERT stores.
    WorkOrder v;
    v.id = Uuid::new_v4();
    v.work_order_number = core::generate_work_order_number();
    // One reading of the clock serves both columns, so a new work order has updated_at exactly
    // equal to created_at.
    v.created_at = v.updated_at = Timestamp::now();
    v.product_id = in.product_id;
    v.bom_id = in.bom_id;
    v.work_center_id = in.work_center_id;
    v.assigned_to = in.assigned_to;
    // Has to match the 'planned' literal in kInsertWorkOrder, because the status is not bound as a
    // parameter.
    v.status = WorkOrderStatus::Planned;
    // A caller that gives no priority gets Normal, and that choice is stored as text, so later
    // reads cannot tell it from an explicit Normal.
    v.priority = in.priority.value_or(core::WorkOrderPriority::Normal);
    v.quantity_to_build = in.quantity_to_build;
    v.scheduled_start = in.scheduled_start;
    v.scheduled_end = in.scheduled_end;
    v.notes = in.notes;
    // The work order goes in before its tasks, since each task row carries its id and needs a row
    // to refer to. The arguments follow the placeholders, and skip the two literals.
    VELMORA_CHECK(run_with(c, kInsertWorkOrder, v.id, v.work_order_number, v.product_id, v.bom_id, v.work_center_id,
                           v.assigned_to, core::work_order_priority_text(v.priority), v.quantity_to_build,
                           v.scheduled_start, v.scheduled_end, v.notes, v.created_at, v.updated_at));
    // An absent list and an empty one come to the same: a work order without tasks.
    if (in.tasks) {
        v.tasks.reserve(in.tasks->size());
        for (const CreateWorkOrderTask& task : *in.tasks) {
            // With Shared, the tasks repeat the work order's created_at. With Own, the clock is
            // read again for each task, so task times can fall slightly after the work order's.
            const Timestamp at = task_time == TaskTime::Shared ? v.created_at : Timestamp::now();
            // A failed insert returns from here with the work order and the earlier tasks already
            // written; it is the caller's transaction that undoes them.
            VELMORA_TRY(WorkOrderTask written, insert_task(c, v.id, task, at));
            v.tasks.push_back(std::move(written));
        }
    }
    return v;
}

template <class T>
const std::optional<T>& pick(const std::optional<T>& given, const std::optional<T>& stored) {
    // An empty optional means "not given" and keeps the stored value, so an update merged through
    // pick cannot set a column back to NULL. For example, given "B" over stored "A" yields "B",
    // while nothing over "A" yields "A". A reference is returned, so both arguments have to
    // outlive its use; the calls here pass members of objects that live through the whole
    // statement.
    return given ? given : stored;
}

// Merges the given fields over the stored work order and writes it back, then reads it again.
SqlResult<WorkOrder> update_on(Connection& c, const Uuid& id, const UpdateWorkOrder& changes) {
    // The full record is loaded, children included, so an unknown id ends in NotFound and an
    // unreadable task or line stops the update before anything is written.
    VELMORA_TRY(const WorkOrder stored, require_work_order(c, id));
    // All the editable columns are written, not just the changed ones. With only a status given,
    // the other six get back the values read a moment ago, which is correct only because the read
    // and the write share one transaction.
    VELMORA_CHECK(run_with(c, kUpdateWorkOrder, core::work_order_status_text(changes.status.value_or(stored.status)),
                           core::work_order_priority_text(changes.priority.value_or(stored.priority)),
                           pick(changes.assigned_to, stored.assigned_to),
                           pick(changes.work_center_id, stored.work_center_id),
                           pick(changes.scheduled_start, stored.scheduled_start),
                           pick(changes.scheduled_end, stored.scheduled_end), pick(changes.notes, stored.notes),
                           Timestamp::now(), id));
    // Reading back in the same transaction gives the caller the stored state, including the new
    // updated_at, and makes a row that no longer converts fail the update.
    return require_work_order(c, id);
}

// The WHERE pieces the list and the count share, in their fixed order.
void append_work_order_filter(std::string& sql, SqlParams& params, const core::WorkOrderFilter& f) {
    // Adds the SQL piece and its value in one step. The placeholders are positional, so text added
    // without its parameter, or in a different order, would shift every later value onto the wrong
    // condition.
    auto text = [&](std::string_view piece, std::string value) {
        sql += piece;
        params.emplace_back(std::move(value));
    };
    // Each piece begins with " AND ", which is why both callers start from "WHERE 1=1": the text
    // is valid with no filter set as well as with several. Values are bound, not pasted into the
    // SQL.
    if (f.product_id) text(" AND product_id = ?", f.product_id->to_string());
    if (f.bom_id) text(" AND bom_id = ?", f.bom_id->to_string());
    if (f.status) text(" AND status = ?", std::string(core::work_order_status_text(*f.status)));
    if (f.priority) text(" AND priority = ?", std::string(core::work_order_priority_text(*f.priority)));
    if (f.assigned_to) text(" AND assigned_to = ?", f.assigned_to->to_string());
    if (f.work_center_id) text(" AND work_center_id = ?", *f.work_center_id);
    // Stored times are RFC 3339 text, so "now" is compared in that same form.
    if (f.overdue_only.value_or(false)) {
        // Due strictly before now, so a work order whose scheduled end equals the bound time is
        // not yet overdue, and one without a scheduled end does not count. Completed and cancelled
        // orders are excluded; one that is on hold or partially completed can still be overdue. A
        // filter value of false acts the same as no value.
        text(" AND scheduled_end IS NOT NULL AND scheduled_end < ? AND status NOT IN ('completed', 'cancelled')",
             core::format_rfc3339(Timestamp::now()));
    }
}

}  // namespace

// ---- Work orders ---------------------------------------------------------------------------

Result<WorkOrder> WorkOrderRepository::create(const CreateWorkOrder& input) const {
    // The work order and its tasks share one transaction, so a task that is refused leaves no work
    // order behind. Tasks are stamped with their own times here, unlike in create_batch_atomic.
    return immediate_write(pool_, [&](Connection& c) { return insert_new_work_order(c, input, TaskTime::Own); },
                           kStorageText);
}

// An unknown id is a successful result holding an empty optional; an error means the read or a
// conversion failed.
Result<std::optional<WorkOrder>> WorkOrderRepository::get(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return load_work_order(c, id); }, kStorageText);
}

Result<std::optional<WorkOrder>> WorkOrderRepository::get_by_number(std::string_view work_order_number) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::optional<WorkOrder>> {
        // The number is resolved to an id first and the record then loaded by that id, so the
        // conversion and child loading exist in one place. A number that matches nothing gives an
        // empty optional.
        VELMORA_TRY(std::optional<Uuid> id,
                    find_id_by_text(c, "SELECT id FROM manufacturing_work_orders WHERE work_order_number = ?",
                                    work_order_number, kWorkOrderTable));
        if (!id) return std::optional<WorkOrder>();
        return load_work_order(c, *id);
    }, kStorageText);
}

// The single route for merged edits: hold, resume, cancel and update_batch all come through here,
// so a rule added to update_on reaches them too. Any status may follow any other; no transition is
// checked.
Result<WorkOrder> WorkOrderRepository::update(const Uuid& id, const UpdateWorkOrder& changes) const {
    return immediate_write(pool_, [&](Connection& c) { return update_on(c, id, changes); }, kStorageText);
}

Result<std::vector<WorkOrder>> WorkOrderRepository::list(const core::WorkOrderFilter& filter) const {
    // The first query selects ids alone; the records are loaded one by one afterwards. The
    // parameters must be appended in the order in which their placeholders enter the text: filter,
    // cursor, limit, offset.
    std::string sql = "SELECT id FROM manufacturing_work_orders WHERE 1=1";
    SqlParams params;
    append_work_order_filter(sql, params, filter);
    if (filter.cursor) {
        // Continues after the last row seen in the same order as the ORDER BY below. With a cursor
        // at time T and id "b", rows earlier than T match, and among rows at exactly T only ids
        // less than "b". Without the id part, rows sharing T with the cursor would be skipped or
        // repeated across pages. created_at is bound twice because it appears twice.
        sql += " AND (created_at < ? OR (created_at = ? AND id < ?))";
        params.emplace_back(filter.cursor->created_at);
        params.emplace_back(filter.cursor->created_at);
        params.emplace_back(filter.cursor->id);
    }
    // The id is the tie-breaker that makes the order total, which both the cursor condition and
    // stable offset pages require.
    sql += " ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?";
    // A missing limit becomes the default and a larger one is cut to the maximum, without an
    // error.
    params.emplace_back(static_cast<std::int64_t>(std::min(filter.limit.value_or(DEFAULT_PAGE_LIMIT), MAX_PAGE_LIMIT)));
    // The cursor already marks where the page starts; applying an offset on top would skip rows
    // that the caller has not seen, so it is set to 0.
    params.emplace_back(static_cast<std::int64_t>(filter.cursor ? 0 : filter.offset.value_or(0)));
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<WorkOrder>> {
        // All ids are collected before the first record is loaded, so the id query has finished
        // when the per-record queries use the connection.
        VELMORA_TRY(std::vector<Uuid> ids, c.query_map(sql, params, [](const Statement& st) -> SqlResult<Uuid> {
            VELMORA_TRY(const std::string text, st.get_text(0));
            return to_sql_result(parse_uuid_text(text, kWorkOrderTable, "id"));
        }));
        std::vector<WorkOrder> out;
        out.reserve(ids.size());
        // Each id costs three queries: the row, its tasks and its material lines. Loading in id
        // order keeps the sort of the first query. An id whose row is not found is skipped, while
        // a row that cannot be converted fails the whole list.
        for (const Uuid& id : ids) {
            VELMORA_TRY(std::optional<WorkOrder> v, load_work_order(c, id));
            if (v) out.push_back(std::move(*v));
        }
        return out;
    }, kStorageText);
}

// Despite its name this cancels: the row stays, and get still finds it with status cancelled.
// Nothing is read back, so an unknown id succeeds silently, whereas cancel reports NotFound for
// it.
Result<void> WorkOrderRepository::delete_work_order(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        VELMORA_CHECK(run_with(c, kCancelWorkOrder, Timestamp::now(), id));
        return {};
    }, kStorageText);
}

// Sets actual_start to now on each call and whatever the status was, so starting again replaces
// the earlier start. Use resume to return to in progress with the first start kept.
Result<WorkOrder> WorkOrderRepository::start(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<WorkOrder> {
        const Timestamp now = Timestamp::now();
        VELMORA_CHECK(run_with(c, R"(UPDATE manufacturing_work_orders SET status = 'in_progress', actual_start = ?,
                 updated_at = ? WHERE id = ?)",
                               now, now, id));
        // The UPDATE above accepts an unknown id without complaint; this read is what turns it
        // into NotFound.
        return require_work_order(c, id);
    }, kStorageText);
}

Result<WorkOrder> WorkOrderRepository::complete(const Uuid& id, const Decimal& quantity) const {
    // Zero and negative quantities are refused before a connection is taken. The quantity is an
    // increment to what is already completed, not the new total.
    if (!quantity.is_positive()) {
        return std::unexpected(CommerceError::validation("Completed quantity must be greater than zero"));
    }
    // One instant for every attempt, so a retried write stamps what the first would have.
    const Timestamp now = Timestamp::now();
    // The body may run more than once, so it starts from what it reads itself and changes nothing
    // outside the database. A value carried over from an earlier attempt could add the quantity
    // twice.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<WorkOrder> {
        struct Stored {
            std::string completed, to_build;
            std::optional<std::string> actual_end;
        };
        // Reads just the three columns that the calculation needs, as text, inside the transaction
        // that writes them, so no other completion can slip in between the sum and its storage.
        VELMORA_TRY(Stored stored,
                    c.query_row(R"(SELECT quantity_completed, quantity_to_build, actual_end FROM manufacturing_work_orders
                                   WHERE id = ?)",
                                SqlParams{id.to_string()}, [](const Statement& st) -> SqlResult<Stored> {
                                    Stored s;
                                    VELMORA_TRY(s.completed, st.get_text(0));
                                    VELMORA_TRY(s.to_build, st.get_text(1));
                                    VELMORA_TRY(s.actual_end, st.get_optional_text(2));
                                    return s;
                                }));
        VELMORA_TRY(const Decimal completed,
                    to_sql_result(parse_decimal_value(stored.completed, kWorkOrderTable, "quantity_completed")));
        VELMORA_TRY(const Decimal to_build,
                    to_sql_result(parse_decimal_value(stored.to_build, kWorkOrderTable, "quantity_to_build")));
        // A sum that does not fit the decimal type becomes an error naming quantity_completed, and
        // the stored quantity stays as it was.
        VELMORA_TRY(const Decimal total,
                    checked_decimal(completed.checked_add(quantity), kWorkOrderTable, "quantity_completed"));
        // With 10 to build and 4 completed, a quantity of 5 gives 9 and partially completed; a
        // further 1 gives 10 and completed. A total above the target also counts as completed and
        // is stored in full, not cut to 10.
        const bool done = total >= to_build;
        // A partial completion writes the stored end back as it was (NULL stays NULL).
        SqlValue actual_end = std::monostate();
        if (done) {
            actual_end = core::format_rfc3339(now);
        } else if (stored.actual_end) {
            // The stored text goes back without being parsed, so it stays the same to the last
            // character.
            actual_end = *stored.actual_end;
        }
        // The new status follows from the total alone; the status the work order had before is not
        // consulted. `now` is the instant taken before the first attempt.
        VELMORA_CHECK(run_with(c, R"(UPDATE manufacturing_work_orders SET quantity_completed = ?, status = ?,
                 actual_end = ?, updated_at = ? WHERE id = ?)",
                               total,
                               core::work_order_status_text(done ? WorkOrderStatus::Completed
                                                                 : WorkOrderStatus::PartiallyCompleted),
                               actual_end, now, id));
        return require_work_order(c, id);
    });
}

// Just a status change through update: a field left unset keeps its stored value, and an unknown
// id is NotFound.
Result<WorkOrder> WorkOrderRepository::hold(const Uuid& id) const { return update(id, {.status = WorkOrderStatus::OnHold}); }

Result<WorkOrder> WorkOrderRepository::resume(const Uuid& id) const {
    // Leaves actual_start untouched, which is the difference from start.
    return update(id, {.status = WorkOrderStatus::InProgress});
}

Result<WorkOrder> WorkOrderRepository::cancel(const Uuid& id) const {
    // Stores the same status as delete_work_order, but returns the record and reports an unknown
    // id.
    return update(id, {.status = WorkOrderStatus::Cancelled});
}

// ---- Tasks ---------------------------------------------------------------------------------

Result<WorkOrderTask> WorkOrderRepository::add_task(const Uuid& work_order_id, const CreateWorkOrderTask& input) const {
    // Inserts the task without loading the work order first. The work order's own row, including
    // its updated_at, is not changed.
    return immediate_write(
        pool_, [&](Connection& c) { return insert_task(c, work_order_id, input, Timestamp::now()); }, kStorageText);
}

// Merges like the work-order update: a field that is not given keeps its stored value. The fields
// are independent, so setting the status to completed here does not stamp completed_at;
// complete_task does that.
Result<WorkOrderTask> WorkOrderRepository::update_task(const Uuid& task_id,
                                                       const core::UpdateWorkOrderTask& changes) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<WorkOrderTask> {
        // Supplies the values for the fields not given and ends in NotFound for an unknown task.
        // It must be in the same transaction as the UPDATE, which writes all the columns back.
        VELMORA_TRY(const WorkOrderTask stored, require_task(c, task_id));
        // sequence, task_name and status are resolved to plain values with value_or, the columns
        // that may be NULL with pick. If only actual_hours is given, say 3.5, the UPDATE writes
        // 3.5 together with the eight other stored values and a new updated_at.
        VELMORA_CHECK(run_with(c, R"(
            UPDATE manufacturing_work_order_tasks SET sequence = ?, task_name = ?, status = ?, estimated_hours = ?,
                   actual_hours = ?, assigned_to = ?, started_at = ?, completed_at = ?, notes = ?, updated_at = ?
            WHERE id = ?)",
                               static_cast<std::int64_t>(changes.sequence.value_or(stored.sequence)),
                               changes.task_name.value_or(stored.task_name),
                               core::task_status_text(changes.status.value_or(stored.status)),
                               pick(changes.estimated_hours, stored.estimated_hours),
                               pick(changes.actual_hours, stored.actual_hours),
                               pick(changes.assigned_to, stored.assigned_to),
                               pick(changes.started_at, stored.started_at),
                               pick(changes.completed_at, stored.completed_at), pick(changes.notes, stored.notes),
                               Timestamp::now(), task_id));
        return require_task(c, task_id);
    }, kStorageText);
}

// Unlike deleting a work order, this removes the row for good. An unknown id deletes nothing and
// still succeeds, and the sequence numbers of the remaining tasks are not closed up.
Result<void> WorkOrderRepository::remove_task(const Uuid& task_id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        VELMORA_CHECK(run_with(c, "DELETE FROM manufacturing_work_order_tasks WHERE id = ?", task_id));
        return {};
    }, kStorageText);
}

// The work order itself is not looked up, so an unknown id and a work order without tasks both
// give an empty list.
Result<std::vector<WorkOrderTask>> WorkOrderRepository::get_tasks(const Uuid& work_order_id) const {
    return plain_read(pool_, [&](Connection& c) { return load_work_order_tasks(c, work_order_id); }, kStorageText);
}

// Stamps started_at anew on each call, from any status, and leaves completed_at as stored. The
// work order's status does not follow; that takes a separate call to start.
Result<WorkOrderTask> WorkOrderRepository::start_task(const Uuid& task_id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<WorkOrderTask> {
        const Timestamp now = Timestamp::now();
        VELMORA_CHECK(run_with(c, R"(UPDATE manufacturing_work_order_tasks SET status = 'in_progress', started_at = ?,
                 updated_at = ? WHERE id = ?)",
                               now, now, task_id));
        return require_task(c, task_id);
    }, kStorageText);
}

// Sets completed_at to now from any status and does not fill in started_at for a task that was
// never started.
Result<WorkOrderTask> WorkOrderRepository::complete_task(const Uuid& task_id,
                                                         const std::optional<Decimal>& actual_hours) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<WorkOrderTask> {
        const Timestamp now = Timestamp::now();
        // actual_hours is bound as given, so an absent value writes NULL over hours stored
        // earlier. To keep them, change the status through update_task, which merges instead.
        VELMORA_CHECK(run_with(c, R"(UPDATE manufacturing_work_order_tasks SET status = 'completed', actual_hours = ?,
                 completed_at = ?, updated_at = ? WHERE id = ?)",
                               actual_hours, now, now, task_id));
        return require_task(c, task_id);
    }, kStorageText);
}

// ---- Materials -----------------------------------------------------------------------------

Result<WorkOrderMaterial> WorkOrderRepository::add_material(const Uuid& work_order_id,
                                                            const core::CreateWorkOrderMaterial& input) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<WorkOrderMaterial> {
        const Timestamp now = Timestamp::now();
        // A new line has nothing consumed and no inventory reservation. The record is returned as
        // built, so the Decimal() here and the '0' in the INSERT have to stand for the same
        // amount.
        WorkOrderMaterial v{.id = Uuid::new_v4(),
                            .work_order_id = work_order_id,
                            .component_id = input.component_id,
                            .component_sku = input.component_sku,
                            .component_name = input.component_name,
                            .reserved_quantity = input.reserved_quantity,
                            .consumed_quantity = Decimal(),
                            .created_at = now,
                            .updated_at = now};
        // Nine columns take eight bound values because the consumed quantity is a literal.
        // inventory_reservation_id is not named and gets the schema's default.
        VELMORA_CHECK(run_with(c, R"(
            INSERT INTO manufacturing_work_order_materials (id, work_order_id, component_id, component_sku,
                   component_name, reserved_quantity, consumed_quantity, created_at, updated_at)
            VALUES (?, ?, ?, ?, ?, ?, '0', ?, ?))",
                               v.id, v.work_order_id, v.component_id, v.component_sku, v.component_name,
                               v.reserved_quantity, v.created_at, v.updated_at));
        return v;
    }, kStorageText);
}

Result<WorkOrderMaterial> WorkOrderRepository::consume_material(const Uuid& material_id,
                                                                const Decimal& quantity) const {
    // Read, add and write in one transaction: as separate statements another writer's
    // consumption between them would be lost.
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<WorkOrderMaterial> {
        VELMORA_TRY(const WorkOrderMaterial stored, require_material(c, material_id));
        // The quantity is added to what was consumed before: 2.5 stored plus 1.5 given makes 4. A
        // sum that does not fit is an error naming consumed_quantity, raised before the write.
        // reserved_quantity is neither compared nor reduced.
        VELMORA_TRY(const Decimal total, checked_decimal(stored.consumed_quantity.checked_add(quantity), kMaterialTable,
                                                         "consumed_quantity"));
        VELMORA_CHECK(run_with(c,
                               "UPDATE manufacturing_work_order_materials SET consumed_quantity = ?, updated_at = ? "
                               "WHERE id = ?",
                               total, Timestamp::now(), material_id));
        // Returns the line as now stored, with the new total and updated_at.
        return require_material(c, material_id);
    }, kStorageText);
}

// As with get_tasks, an unknown work order gives an empty list rather than NotFound.
Result<std::vector<WorkOrderMaterial>> WorkOrderRepository::get_materials(const Uuid& work_order_id) const {
    return plain_read(pool_, [&](Connection& c) { return load_work_order_materials(c, work_order_id); },
                      kStorageText);
}

Result<std::int64_t> WorkOrderRepository::count(const core::WorkOrderFilter& filter) const {
    // Builds its conditions with the same function as list, so both select the same work orders
    // for a given filter. The cursor, limit and offset play no part: the count covers all pages,
    // not the current one.
    std::string sql = "SELECT COUNT(*) FROM manufacturing_work_orders WHERE 1=1";
    SqlParams params;
    append_work_order_filter(sql, params, filter);
    return plain_read(pool_, [&](Connection& c) { return count_rows(c, sql, params); }, kStorageText);
}

// ---- Batches -------------------------------------------------------------------------------

Result<core::BatchResult<WorkOrder>> WorkOrderRepository::create_batch(std::vector<CreateWorkOrder> items) const {
    // Every item goes through create and so has its own transaction; one that fails does not undo
    // those already created. kNoBatchId is passed because a new item has no id to be reported
    // under.
    return per_item_batch<WorkOrder>(items, kNoBatchId, [&](const CreateWorkOrder& in) { return create(in); });
}

Result<std::vector<WorkOrder>> WorkOrderRepository::create_batch_atomic(std::vector<CreateWorkOrder> items) const {
    // One transaction covers the whole batch, so one refused item leaves nothing written. Each
    // work order still takes its own creation time, and Shared hands that time to its tasks.
    return all_or_nothing_batch<WorkOrder>(pool_, items, [](Connection& c, const CreateWorkOrder& in) {
        return insert_new_work_order(c, in, TaskTime::Shared);
    });
}

Result<core::BatchResult<WorkOrder>> WorkOrderRepository::update_batch(
    std::vector<std::pair<Uuid, UpdateWorkOrder>> items) const {
    // Items are updated one after another, each in its own transaction, with the id taken from the
    // first member of the pair. If an id occurs twice, the second update merges over the result of
    // the first.
    return per_item_batch<WorkOrder>(items, kBatchIdOfKey,
                                     [&](const std::pair<Uuid, UpdateWorkOrder>& p) { return update(p.first, p.second); });
}

Result<std::vector<WorkOrder>> WorkOrderRepository::update_batch_atomic(
    std::vector<std::pair<Uuid, UpdateWorkOrder>> items) const {
    // The size limit is checked before a connection is taken, and an empty batch returns without
    // opening a transaction.
    VELMORA_CHECK(check_batch_size(items.size()));
    if (items.empty()) return std::vector<WorkOrder>();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<std::vector<WorkOrder>> {
        using Text = std::optional<std::string>;
        // Chooses what to bind for one column: the new value in its stored form, else the stored
        // text as it is, else NULL. With a new priority and no new assignee, the priority is
        // formatted by `form` while the assignee's text goes back unparsed. As with pick, an
        // absent field cannot clear a column. `stored` is taken by value so that it can be moved
        // into the result.
        auto given = [](const auto& value, Text stored, auto form) -> SqlValue {
            if (value) return std::string(form(*value));
            if (stored) return std::move(*stored);
            return std::monostate();
        };
        // These three give each column type its text form, so that `given` can treat timestamps,
        // UUIDs and plain strings alike. The forms must match what is already stored, since
        // filters compare these columns as text.
        auto rfc3339 = [](const Timestamp& t) { return core::format_rfc3339(t); };
        auto uuid = [](const Uuid& u) { return u.to_string(); };
        auto same = [](const std::string& s) { return s; };
        for (const auto& [id, changes] : items) {
            // Only the six columns written back are read, as stored text.
            VELMORA_TRY(auto stored, c.query_row(R"(SELECT status, priority, assigned_to, work_center_id, scheduled_start,
                       scheduled_end FROM manufacturing_work_orders WHERE id = ?)",
                                                 SqlParams{id.to_string()},
                                                 [](const Statement& st) -> SqlResult<std::vector<Text>> {
                                                     // The positions follow the SELECT: 0 status, 1
                                                     // priority, 2 assigned_to, 3 work_center_id, 4
                                                     // scheduled_start, 5 scheduled_end. The loop bound,
                                                     // the vector size and the indexes used below have to
                                                     // change together with that list.
                                                     std::vector<Text> cols(6);
                                                     for (int i = 0; i < 6; ++i) {
                                                         VELMORA_TRY(cols[i], st.get_optional_text(i));
                                                     }
                                                     return cols;
                                                 }));
            // Nine values for the nine placeholders of the UPDATE below, in its order. As each
            // item is read just before it is written, a second entry for the same id sees what the
            // first one stored, and their changes add up.
            SqlParams params{given(changes.status, stored[0], core::work_order_status_text),
                             given(changes.priority, stored[1], core::work_order_priority_text),
                             given(changes.assigned_to, stored[2], uuid),
                             given(changes.work_center_id, stored[3], same),
                             given(changes.scheduled_start, stored[4], rfc3339),
                             given(changes.scheduled_end, stored[5], rfc3339),
                             changes.notes ? SqlValue(*changes.notes) : SqlValue(std::monostate()),
                             core::format_rfc3339(Timestamp::now()),
                             id.to_string()};
            // COALESCE keeps the stored notes when the parameter is NULL, which is why notes are
            // not among the columns read above. An empty string is not NULL, so giving one does
            // replace the notes.
            VELMORA_CHECK(c.execute(R"(UPDATE manufacturing_work_orders SET status = ?, priority = ?, assigned_to = ?,
                 work_center_id = ?, scheduled_start = ?, scheduled_end = ?, notes = COALESCE(?, notes), updated_at = ?
                 WHERE id = ?)",
                                    params));
        }
        // Read back once every item is written, on this connection: an id given twice shows its
        // final state both times, and a row that no longer reads rolls the batch back.
        std::vector<WorkOrder> out;
        // One entry per item in input order, unlike get_batch, whose order the database decides.
        out.reserve(items.size());
        for (const auto& item : items) {
            VELMORA_TRY(std::optional<WorkOrder> v, load_work_order(c, item.first));
            if (v) out.push_back(std::move(*v));
        }
        return out;
    });
}

Result<core::BatchResult<Uuid>> WorkOrderRepository::delete_batch(std::vector<Uuid> ids) const {
    // Each id is cancelled in its own transaction through delete_work_order, so an unknown id
    // counts as a success here as well.
    return per_item_batch<Uuid>(ids, kBatchIdOfUuid, [&](const Uuid& id) { return delete_work_order(id); });
}

Result<void> WorkOrderRepository::delete_batch_atomic(std::vector<Uuid> ids) const {
    // Size and emptiness are settled before a connection is taken. An empty list must not get
    // further, as there would be no id to put between the brackets of the IN list.
    VELMORA_CHECK(check_batch_size(ids.size()));
    if (ids.empty()) return {};
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        // The text stops at the open bracket because stamp_rows_with_ids adds the id list and
        // supplies the time for updated_at. The rows are cancelled, not removed, all in one
        // transaction, and nothing is read back.
        VELMORA_CHECK(stamp_rows_with_ids(
            c, "UPDATE manufacturing_work_orders SET status = 'cancelled', updated_at = ? WHERE id IN (", ids));
        return {};
    });
}

Result<std::vector<WorkOrder>> WorkOrderRepository::get_batch(std::vector<Uuid> ids) const {
    // Too many ids is an error raised before any read. An empty list is answered directly, since
    // the query needs at least one placeholder.
    VELMORA_CHECK(check_batch_size(ids.size()));
    if (ids.empty()) return std::vector<WorkOrder>();
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<WorkOrder>> {
        // Every row is read as stored before any is converted: the conversion runs the child
        // queries on this connection.
        VELMORA_TRY(std::vector<WorkOrderRow> rows,
                    c.query_map("SELECT " VELMORA_WORK_ORDER_COLUMNS " FROM manufacturing_work_orders WHERE id IN (" +
                                    sql_placeholders(ids.size()) + ")",
                                uuids_to_sql_params(ids), read_work_order_row));
        // The query has no ORDER BY and IN matches a row once, so the result follows the
        // database's order, drops unknown ids and shows a repeated id a single time. Asking for A,
        // B, A with B unknown gives one record. Callers have to match by id, not by position.
        std::vector<WorkOrder> out;
        out.reserve(rows.size());
        for (WorkOrderRow& row : rows) {
            // Runs the task and material queries for this row. One row that cannot be converted
            // fails the whole call; no partial list is returned.
            VELMORA_TRY(WorkOrder v, work_order_from_row(c, std::move(row)));
            out.push_back(std::move(v));
        }
        return out;
    });
}

// ---- Facades -------------------------------------------------------------------------------

Result<WorkOrder> create_work_order_facade(const CommerceBackend& backend, const CreateWorkOrder& input) {
    // Adds no rule of its own: the record or the error from create reaches the caller unchanged.
    return backend.work_orders()->create(input);
}

Result<std::vector<WorkOrder>> list_work_orders_facade(const CommerceBackend& backend,
                                                       const core::WorkOrderFilter& filter) {
    // Passes the filter straight on, so the page limits and the cursor rule of list apply here
    // too.
    return backend.work_orders()->list(filter);
}

}  // namespace velmora::db
