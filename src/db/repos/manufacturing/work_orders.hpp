// The SQLite work-order store: work orders with their numbers, reads by id, number and in
// batches, updates, listing and counting, the status steps and completion by quantity, tasks,
// material lines and the batch operations; with the row readers of manufacturing_work_orders
// and its two child tables, and the two facades the Python layer calls. Not the records
// (core/models/manufacturing/manufacturing) nor the Python classes.
//
// Usage:
//   WorkOrderRepository repo(pool);
//   auto wo = repo.create({.product_id = product, .quantity_to_build = Decimal::from_int64(10)});
//   auto started = repo.start(wo->id);
//   auto done = repo.complete(wo->id, Decimal::from_int64(4));   // partially_completed
//
// The single operations report a failing statement as DatabaseError with SQLite's own text;
// `complete` and the all-or-nothing batches sort failures with map_sqlite_error (a bad bom_id
// is then ValidationError). Every write is one transaction on one connection, which makes its
// reads and its read-back before COMMIT; only `complete` is retried on a busy database. No
// status transition is refused, and no work order row is ever deleted.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/models/manufacturing/manufacturing.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

class CommerceBackend;

// ---- Row readers ---------------------------------------------------------------------------

// A row of the task / material columns, read by name. A stored task status that is no accepted
// text fails the row with "Invalid velmora_core::models::manufacturing::TaskStatus for
// work_order_task.status: '<text>' - Matching variant not found".
SqlResult<core::WorkOrderTask> map_work_order_task_row(const Statement& row);
SqlResult<core::WorkOrderMaterial> map_work_order_material_row(const Statement& row);

// The tasks of a work order by sequence, and its material lines in the database's order, on
// the caller's connection; none for an unknown work order.
SqlResult<std::vector<core::WorkOrderTask>> load_work_order_tasks(Connection& conn, const core::Uuid& work_order_id);
SqlResult<std::vector<core::WorkOrderMaterial>> load_work_order_materials(Connection& conn,
                                                                          const core::Uuid& work_order_id);
// One work order with its tasks and material lines on the caller's connection, or none. A
// stored value that does not read fails with the DatabaseError of the column readers, table
// label "work_order".
SqlResult<std::optional<core::WorkOrder>> load_work_order(Connection& conn, const core::Uuid& id);

// ---- The store -----------------------------------------------------------------------------

class WorkOrderRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Planned, priority normal when none is given; neither product, BOM nor quantity is checked
    // (an unknown bom_id fails on the foreign key and stores nothing). The given tasks follow the
    // work order row in the same transaction: a failing one is the result, and neither the work
    // order nor any of its tasks stays.
    core::Result<core::WorkOrder> create(const core::CreateWorkOrder& input) const;
    core::Result<std::optional<core::WorkOrder>> get(const core::Uuid& id) const;
    // Byte for byte, case included.
    core::Result<std::optional<core::WorkOrder>> get_by_number(std::string_view work_order_number) const;
    // The seven fields merged over the stored ones; NotFound for an unknown id.
    core::Result<core::WorkOrder> update(const core::Uuid& id, const core::UpdateWorkOrder& changes) const;
    // Newest first (creation time, then id, both descending); 500 when no limit, at most 1000; a
    // cursor continues after that work order and forces offset 0.
    core::Result<std::vector<core::WorkOrder>> list(const core::WorkOrderFilter& filter) const;
    // Marks the work order cancelled; an unknown id succeeds.
    core::Result<void> delete_work_order(const core::Uuid& id) const;
    // In progress, actual start now. NotFound for an unknown id.
    core::Result<core::WorkOrder> start(const core::Uuid& id) const;
    // Adds `quantity` to the completed quantity: completed (actual end now) once the total
    // reaches the quantity to build, else partially completed. A quantity of zero or less is
    // ValidationError "Completed quantity must be greater than zero" before any connection; a
    // total beyond the decimal range is DatabaseError "work_order.quantity_completed: decimal
    // overflow" and stores nothing. Retried on a busy database.
    core::Result<core::WorkOrder> complete(const core::Uuid& id, const primitives::Decimal& quantity) const;
    // `update` with only the status on_hold / in_progress / cancelled.
    core::Result<core::WorkOrder> hold(const core::Uuid& id) const;
    core::Result<core::WorkOrder> resume(const core::Uuid& id) const;
    core::Result<core::WorkOrder> cancel(const core::Uuid& id) const;

    // Pending, sequence 1 when none is given; an unknown work order fails on the foreign key.
    core::Result<core::WorkOrderTask> add_task(const core::Uuid& work_order_id,
                                               const core::CreateWorkOrderTask& input) const;
    // NotFound for an unknown task, as for the two steps below.
    core::Result<core::WorkOrderTask> update_task(const core::Uuid& task_id,
                                                  const core::UpdateWorkOrderTask& changes) const;
    // An unknown id succeeds; the other tasks keep their sequence numbers.
    core::Result<void> remove_task(const core::Uuid& task_id) const;
    core::Result<std::vector<core::WorkOrderTask>> get_tasks(const core::Uuid& work_order_id) const;
    // In progress, started now; the completion time stays.
    core::Result<core::WorkOrderTask> start_task(const core::Uuid& task_id) const;
    // Completed now with the given actual hours, or none (clearing stored ones).
    core::Result<core::WorkOrderTask> complete_task(const core::Uuid& task_id,
                                                    const std::optional<primitives::Decimal>& actual_hours) const;

    // Consumed 0; no stock is reserved.
    core::Result<core::WorkOrderMaterial> add_material(const core::Uuid& work_order_id,
                                                       const core::CreateWorkOrderMaterial& input) const;
    // Adds any quantity (negative too) in one transaction; NotFound for an unknown line; a total
    // beyond the decimal range is DatabaseError "work_order_material.consumed_quantity: decimal
    // overflow" and stores nothing.
    core::Result<core::WorkOrderMaterial> consume_material(const core::Uuid& material_id,
                                                           const primitives::Decimal& quantity) const;
    core::Result<std::vector<core::WorkOrderMaterial>> get_materials(const core::Uuid& work_order_id) const;

    // The conditions of `list`; cursor, limit and offset play no part.
    core::Result<std::int64_t> count(const core::WorkOrderFilter& filter) const;

    // Batches: more than 1000 items is ValidationError "Batch size N exceeds maximum of 1000"
    // before any database work; an empty batch takes no connection. The per-item forms keep
    // each item's single-operation error; the all-or-nothing forms sort theirs with
    // map_sqlite_error.

    core::Result<core::BatchResult<core::WorkOrder>> create_batch(std::vector<core::CreateWorkOrder> items) const;
    // Each work order and its tasks share one creation time.
    core::Result<std::vector<core::WorkOrder>> create_batch_atomic(std::vector<core::CreateWorkOrder> items) const;
    core::Result<core::BatchResult<core::WorkOrder>> update_batch(
        std::vector<std::pair<core::Uuid, core::UpdateWorkOrder>> items) const;
    // Stored values not replaced are written back as stored text; absent notes keep the stored
    // ones. NotFound for an unknown id; an id given twice shows its final state both times.
    core::Result<std::vector<core::WorkOrder>> update_batch_atomic(
        std::vector<std::pair<core::Uuid, core::UpdateWorkOrder>> items) const;
    core::Result<core::BatchResult<core::Uuid>> delete_batch(std::vector<core::Uuid> ids) const;
    core::Result<void> delete_batch_atomic(std::vector<core::Uuid> ids) const;
    // In the database's order, each once; unknown ids are left out.
    core::Result<std::vector<core::WorkOrder>> get_batch(std::vector<core::Uuid> ids) const;
};

// The backend's work-order store asked once: `create` / `list` with the input unchanged.
core::Result<core::WorkOrder> create_work_order_facade(const CommerceBackend& backend,
                                                       const core::CreateWorkOrder& input);
core::Result<std::vector<core::WorkOrder>> list_work_orders_facade(const CommerceBackend& backend,
                                                                   const core::WorkOrderFilter& filter);

}  // namespace velmora::db
