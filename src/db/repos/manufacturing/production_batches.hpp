// The SQLite production batch store: create, read, update, list and delete batches, and add
// work order ids to and remove them from a batch; beside it the row reader and the in-transaction
// read that other stores may call. Not the record (core/models/manufacturing/production_batch) nor the Python
// classes.
//
// Usage:
//   ProductionBatchRepository repo(pool);
//   auto b = repo.create({.name = "Spring run", .work_order_ids = {wo1, wo2}});
//   auto moved = repo.add_work_orders(b->id, {wo3});
//
// The four writes are each one retried "BEGIN IMMEDIATE" transaction that reads the batch back
// before COMMIT; the values they prepare (id, time, JSON) stay the same on every attempt. delete
// is one statement in the same retried transaction; get and list are single statements.
#pragma once

#include <optional>
#include <vector>

#include "core/errors.hpp"
#include "core/models/manufacturing/production_batch.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

class CommerceBackend;

// A row of "SELECT * FROM production_batches" (columns by name, label "production_batch").
SqlResult<core::ProductionBatch> read_production_batch_row(const Statement& row);
// The batch with this id on the caller's connection; the no-rows failure (NotFound) when none.
SqlResult<core::ProductionBatch> get_production_batch_in_tx(Connection& conn, const core::Uuid& id);

class ProductionBatchRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Planned, created_at equal to updated_at.
    core::Result<core::ProductionBatch> create(core::CreateProductionBatch input) const;
    core::Result<std::optional<core::ProductionBatch>> get(const core::Uuid& id) const;
    // Present fields replace the stored ones, any status from any; an empty input moves only
    // updated_at. NotFound for an unknown id.
    core::Result<core::ProductionBatch> update(const core::Uuid& id, core::UpdateProductionBatch input) const;
    // Newest created_at first; 500 when no limit is given, at most 1000.
    core::Result<std::vector<core::ProductionBatch>> list(const core::ProductionBatchFilter& filter) const;
    // An unknown id succeeds.
    core::Result<void> delete_batch(const core::Uuid& id) const;
    // Appends each id not yet in the list. NotFound for an unknown batch; a stored list that is
    // no JSON array of UUIDs is DatabaseError and nothing is written.
    core::Result<core::ProductionBatch> add_work_orders(const core::Uuid& id, std::vector<core::Uuid> ids) const;
    // Removes every occurrence; an id not in the list is no failure.
    core::Result<core::ProductionBatch> remove_work_order(const core::Uuid& id, const core::Uuid& work_order_id) const;
};

// ---- The Python layer's steps: the capability first, then the one operation ------------------
core::Result<core::ProductionBatch> create_production_batch(const CommerceBackend& backend,
                                                            core::CreateProductionBatch input);
core::Result<core::ProductionBatch> update_production_batch(const CommerceBackend& backend, const core::Uuid& id,
                                                            core::UpdateProductionBatch input);

}  // namespace velmora::db
