// The storage side of warehouse fulfilment: the row mappings of `waves`, `pick_tasks`,
// `pack_tasks`, `cartons`, `carton_items` and `ship_tasks`, the read of one pick task inside a
// caller's transaction, and FulfillmentRepository with its operations on waves, pick, pack and
// ship tasks, cartons, and the progress of an order through them. Not backorders
// (repos/sales/backorders).
//
// Tables (migration 018): rows are read by column name. Inserts write RFC 3339 with "+00:00";
// the update triggers rewrite `updated_at` as millisecond text ending in "Z". Both read back.
// A write returns the record it read back on its own connection before COMMIT; where the row
// is gone, an update reports DatabaseError "Failed to <verb> <entity>", never NotFound, and
// updates that ignore the current status do so on purpose (any task may be reassigned,
// restarted or cancelled).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/sales/fulfillment.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// Row conversions of "SELECT *" rows, by column name; labels "wave", "pick_task", "pack_task",
// "carton", "carton_item", "ship_task". A status outside the accepted texts fails as
//   "Invalid velmora_core::models::fulfillment::PickStatus for pick_task.status: 'x' - Unknown pick status: x"
// and a package type as "... PackageType for carton.package_type: 'x' - Matching variant not found".
SqlResult<core::Wave> map_wave_row(const Statement& row);
SqlResult<core::PickTask> map_pick_task_row(const Statement& row);
SqlResult<core::PackTask> map_pack_task_row(const Statement& row);
SqlResult<core::Carton> map_carton_row(const Statement& row);
SqlResult<core::CartonItem> map_carton_item_row(const Statement& row);
SqlResult<core::ShipTask> map_ship_task_row(const Statement& row);

// The pick task on a connection the caller holds, inside its transaction; no row is NotFound.
SqlResult<core::PickTask> read_pick_task_in_tx(Connection& conn, const core::Uuid& id);

class FulfillmentRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // ---- Waves
    // A draft wave with its order links, all in one transaction: a missing warehouse is the
    // foreign-key ValidationError and a repeated order id Conflict, and neither leaves a row.
    core::Result<core::Wave> create_wave(const core::CreateWaveInput& input) const;
    core::Result<std::optional<core::Wave>> get_wave(const core::Uuid& id) const;
    // Exact, case-sensitive.
    core::Result<std::optional<core::Wave>> get_wave_by_number(std::string_view wave_number) const;
    // Highest priority first, newest first within one.
    core::Result<std::vector<core::Wave>> list_waves(const core::WaveFilter& filter) const;
    // Only a draft wave changes; any other comes back as it was, its started_at kept.
    core::Result<core::Wave> release_wave(const core::Uuid& id) const;
    // From any status; completing again moves completed_at.
    core::Result<core::Wave> complete_wave(const core::Uuid& id) const;
    // From any status; links and pick tasks stay.
    core::Result<core::Wave> cancel_wave(const core::Uuid& id) const;
    // In no particular order; a stored id that is no UUID is DatabaseError
    // "Invalid UUID for wave_order.order_id: '<text>' - <reason>".
    core::Result<std::vector<core::Uuid>> get_wave_orders(const core::Uuid& wave_id) const;
    core::Result<std::int64_t> count_waves(const core::WaveFilter& filter) const;

    // ---- Pick tasks
    core::Result<core::PickTask> create_pick_task(const core::CreatePickTaskInput& input) const;
    core::Result<std::optional<core::PickTask>> get_pick_task(const core::Uuid& id) const;
    // Highest priority first, then by pick sequence.
    core::Result<std::vector<core::PickTask>> list_pick_tasks(const core::PickTaskFilter& filter) const;
    // The next four take a task in any status.
    core::Result<core::PickTask> assign_pick_task(const core::Uuid& id, std::string_view assigned_to) const;
    core::Result<core::PickTask> start_pick_task(const core::Uuid& id) const;
    // The one retried write transaction of fulfilment. A pending, assigned or in-progress task
    // becomes completed (short when a short quantity above zero is given) and its wave's
    // completed_pick_count grows by one; a completed or short task comes back unchanged.
    // NotFound for an unknown id; ValidationError "Cannot complete a cancelled pick task", or
    // "Cannot pick <q> of pick task <id>: only <r> were requested".
    core::Result<core::PickTask> complete_pick_task(const core::CompletePickTaskInput& input) const;
    // Replaces the notes; quantity_picked and the wave stay.
    core::Result<core::PickTask> report_pick_short(const core::Uuid& id, const primitives::Decimal& quantity_short,
                                                   std::string_view notes) const;
    core::Result<core::PickTask> cancel_pick_task(const core::Uuid& id) const;
    core::Result<std::vector<core::PickTask>> get_order_pick_tasks(const core::Uuid& order_id) const;
    core::Result<std::vector<core::PickTask>> get_wave_pick_tasks(const core::Uuid& wave_id) const;
    core::Result<std::int64_t> count_pick_tasks(const core::PickTaskFilter& filter) const;

    // ---- Pack tasks and cartons
    core::Result<core::PackTask> create_pack_task(const core::CreatePackTaskInput& input) const;
    core::Result<std::optional<core::PackTask>> get_pack_task(const core::Uuid& id) const;
    // Oldest first.
    core::Result<std::vector<core::PackTask>> list_pack_tasks(const core::PackTaskFilter& filter) const;
    // Sets the packer only; the status stays.
    core::Result<core::PackTask> assign_pack_task(const core::Uuid& id, std::string_view assigned_to) const;
    core::Result<core::PackTask> start_pack_task(const core::Uuid& id) const;
    // Neither the weight nor the cartons are looked at.
    core::Result<core::PackTask> complete_pack_task(const core::Uuid& id) const;
    // The carton and its pack task's carton_count + 1 in one transaction; a missing pack task
    // is the foreign-key ValidationError and nothing is stored or counted.
    core::Result<core::Carton> create_carton(const core::CreateCartonInput& input) const;
    core::Result<core::CartonItem> add_carton_item(const core::AddCartonItemInput& input) const;
    core::Result<std::vector<core::Carton>> get_pack_task_cartons(const core::Uuid& pack_task_id) const;
    core::Result<std::vector<core::CartonItem>> get_carton_items(const core::Uuid& carton_id) const;
    // NotFound for an unknown carton.
    core::Result<core::Carton> mark_carton_label_printed(const core::Uuid& carton_id) const;
    // Cartons and their items stay.
    core::Result<core::PackTask> cancel_pack_task(const core::Uuid& id) const;
    core::Result<std::int64_t> count_pack_tasks(const core::PackTaskFilter& filter) const;

    // ---- Ship tasks
    core::Result<core::ShipTask> create_ship_task(const core::CreateShipTaskInput& input) const;
    core::Result<std::optional<core::ShipTask>> get_ship_task(const core::Uuid& id) const;
    // Oldest first.
    core::Result<std::vector<core::ShipTask>> list_ship_tasks(const core::ShipTaskFilter& filter) const;
    // The next four take a task in any status.
    core::Result<core::ShipTask> assign_ship_task(const core::Uuid& id, std::string_view assigned_to) const;
    // Status label_printed.
    core::Result<core::ShipTask> update_ship_task_label(const core::Uuid& id, std::string_view label_url) const;
    // Status shipped; an absent cost clears a stored one.
    core::Result<core::ShipTask> complete_ship_task(const core::CompleteShipTaskInput& input) const;
    core::Result<core::ShipTask> cancel_ship_task(const core::Uuid& id) const;
    core::Result<std::int64_t> count_ship_tasks(const core::ShipTaskFilter& filter) const;

    // ---- Orders
    // One pending pick task per order item, in item order, each from the first pickable
    // location of the warehouse holding the item's SKU, or from location 1 when none does. A
    // failing location lookup is returned, not replaced by location 1. The items are read and
    // every task written in one retried write transaction: a failure leaves none of them.
    core::Result<std::vector<core::PickTask>> generate_order_pick_tasks(const core::Uuid& order_id,
                                                                        std::int32_t warehouse_id) const;
    // No pick task of the order pending, assigned or in progress (none at all counts as picked).
    core::Result<bool> is_order_picked(const core::Uuid& order_id) const;
    // At least one pack task of the order completed.
    core::Result<bool> is_order_packed(const core::Uuid& order_id) const;

    // ---- Batches, any number of items
    // create_wave per input; never fails as a whole.
    core::Result<core::BatchResult<core::Wave>> create_waves_batch(const std::vector<core::CreateWaveInput>& inputs) const;
    // Found tasks in input order, unknown ids skipped, repeats kept; the first failure ends it.
    core::Result<std::vector<core::PickTask>> get_pick_tasks_by_ids(const std::vector<core::Uuid>& ids) const;
};

}  // namespace velmora::db
