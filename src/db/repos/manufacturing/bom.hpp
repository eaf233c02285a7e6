// The SQLite bill-of-materials store: BOMs with their numbers, reads by id, number and in
// batches, updates and status changes, listing and counting, components added, replaced,
// removed and read, and the batch operations; with the row readers of manufacturing_boms and
// manufacturing_bom_components. Not the records (core/models/manufacturing/manufacturing) nor the Python
// classes.
//
// Usage:
//   BomRepository repo(pool);
//   auto bom = repo.create({.product_id = product, .name = "Frame"});
//   auto part = repo.add_component(bom->id, {.name = "Bolt", .quantity = Decimal::from_int64(4)});
//   auto active = repo.activate(bom->id);
//
// Every failure is DatabaseError with SQLite's own text (a duplicate number is no Conflict, a
// component of an unknown BOM "FOREIGN KEY constraint failed"); NotFound only where an
// operation names it. Every write is one transaction on one connection, which makes its reads
// and its read-back before COMMIT. Nothing is retried on a busy database: the connection's busy
// time-out is the only wait. No BOM row is ever deleted.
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

// ---- Row readers ---------------------------------------------------------------------------

// A stored BOM status in a row reader: the conversion failure "Invalid
// velmora_core::models::manufacturing::BomStatus for bom.status: '<text>' - Matching variant
// not found".
SqlResult<core::BomStatus> parse_bom_status_column(std::string_view text);

// A row holding the BOM columns, read by name; the components are left empty.
SqlResult<core::Bom> map_bom_row(const Statement& row);
// A row holding the eleven component columns, read by name.
SqlResult<core::BomComponent> map_bom_component_row(const Statement& row);

// The components of one BOM on the caller's connection, by position (absent first, compared
// as text) and then creation time; none for an unknown BOM.
SqlResult<std::vector<core::BomComponent>> load_bom_components(Connection& conn, const core::Uuid& bom_id);
// One BOM with its components on the caller's connection, or none. A stored value that does
// not read fails with DatabaseError: "Invalid UUID for bom.<column>: ...", "Invalid
// bom.status '<text>': Matching variant not found", "Invalid datetime for bom.<column>: ...".
SqlResult<std::optional<core::Bom>> load_bom(Connection& conn, const core::Uuid& id);

// ---- The store -----------------------------------------------------------------------------

class BomRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Draft, revision "A" when none is given. The given components are added in input order
    // after the BOM row, in the same transaction: a failing one is the result, and neither the
    // BOM nor any of its components stays.
    core::Result<core::Bom> create(const core::CreateBom& input) const;
    core::Result<std::optional<core::Bom>> get(const core::Uuid& id) const;
    // Byte for byte, case included.
    core::Result<std::optional<core::Bom>> get_by_number(std::string_view bom_number) const;
    // Given fields replace the stored ones, updated_by is always written; any status may be set.
    // NotFound for an unknown id.
    core::Result<core::Bom> update(const core::Uuid& id, const core::UpdateBom& changes) const;
    // Newest first; 100 when no limit is given, no cap. Components come with two queries at most
    // per 1000 BOMs (runs of 500 ids), never one per BOM.
    core::Result<std::vector<core::Bom>> list(const core::BomFilter& filter) const;
    // Marks the BOM obsolete; an unknown id succeeds. Row and components stay.
    core::Result<void> delete_bom(const core::Uuid& id) const;
    // Nothing checked before the insert: a BOM id without a row fails on the foreign key.
    core::Result<core::BomComponent> add_component(const core::Uuid& bom_id,
                                                   const core::CreateBomComponent& input) const;
    // A full replacement (absent fields cleared, unit "each"); an unknown component id is
    // DatabaseError "Query returned no rows" and changes nothing.
    core::Result<core::BomComponent> update_component(const core::Uuid& component_id,
                                                      const core::CreateBomComponent& input) const;
    // An unknown id succeeds.
    core::Result<void> remove_component(const core::Uuid& component_id) const;
    core::Result<std::vector<core::BomComponent>> get_components(const core::Uuid& bom_id) const;
    // `update` with only the status active: clears updated_by, whatever the status was.
    core::Result<core::Bom> activate(const core::Uuid& id) const;
    // The conditions of `list`; limit and offset play no part.
    core::Result<std::int64_t> count(const core::BomFilter& filter) const;

    // Batches: more than 1000 items is ValidationError "Batch size N exceeds maximum of 1000"
    // before any database work; an empty batch takes no connection.

    core::Result<core::BatchResult<core::Bom>> create_batch(std::vector<core::CreateBom> items) const;
    // Each BOM and its components share one creation time.
    core::Result<std::vector<core::Bom>> create_batch_atomic(std::vector<core::CreateBom> items) const;
    core::Result<core::BatchResult<core::Bom>> update_batch(
        std::vector<std::pair<core::Uuid, core::UpdateBom>> items) const;
    // NotFound for an unknown id fails the whole batch; an id given twice is updated twice and
    // both entries show its final state.
    core::Result<std::vector<core::Bom>> update_batch_atomic(
        std::vector<std::pair<core::Uuid, core::UpdateBom>> items) const;
    core::Result<core::BatchResult<core::Uuid>> delete_batch(std::vector<core::Uuid> ids) const;
    core::Result<void> delete_batch_atomic(std::vector<core::Uuid> ids) const;
    // In the database's order, each once; unknown ids are left out.
    core::Result<std::vector<core::Bom>> get_batch(std::vector<core::Uuid> ids) const;
};

}  // namespace velmora::db
