// The SQLite store of the staging area for incoming orders: staged orders (table
// `purgatory_orders`) and their lines (`purgatory_line_items`). Not the records or the
// resolution rules (core/models/channels/purgatory) nor the Python classes.
//
// Usage:
//   PurgatoryRepository repo(pool);
//   auto o = repo.ingest({.external_order_id = "SO-1", .items = {{"SKU-1", qty, std::nullopt}}});
//   repo.map_line(o->id, o->items[0].id, {.product_id = product});
//   auto posted = repo.post(o->id);
//
// Writes are retried immediate transactions that read the order back before COMMIT; get and
// list read the orders and their lines in one read transaction, so they see one committed
// state. Posting only marks the order: no order of the engine, no stock movement, no event.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/models/channels/purgatory.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

class CommerceBackend;

// Rows read by column name; messages name the tables "purgatory_order" and "purgatory_line".
// An order row comes with empty items.
SqlResult<core::PurgatoryOrder> purgatory_order_from_row(const Statement& row);
SqlResult<core::PurgatoryLineItem> purgatory_line_from_row(const Statement& row);

// The order with its lines by external_sku, on the caller's connection; none when no order
// has the id.
SqlResult<std::optional<core::PurgatoryOrder>> find_purgatory_order(Connection& c, const std::string& id);
// The same, a missing order being the no-rows failure (NotFound).
SqlResult<core::PurgatoryOrder> load_purgatory_order(Connection& c, const std::string& id);

class PurgatoryRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // ValidationError "an ingested order requires at least one line" for no lines, then
    // InvalidInput ("quantity", "cannot be negative") for the first line below zero (zero
    // passes), before any database work. Returns the order with its lines by external_sku.
    core::Result<core::PurgatoryOrder> ingest(const core::IngestPurgatoryOrder& input) const;
    core::Result<std::optional<core::PurgatoryOrder>> get(const core::Uuid& id) const;
    // Always filtered on is_posted (absent is false); newest first, each order with its lines.
    core::Result<std::vector<core::PurgatoryOrder>> list(const core::PurgatoryOrderFilter& filter) const;
    // Writes only the given fields of the line (a line of another order is left alone) and
    // always moves the order's updated_at; NotFound for an unknown order.
    core::Result<core::PurgatoryOrder> map_line(const core::Uuid& order_id, const core::Uuid& line_id,
                                                const core::MapPurgatoryLine& patch) const;
    // Conflict "order is already posted"; ValidationError "<n> line(s) still unresolved" (0 for
    // an order without lines); clears hold_reason.
    core::Result<core::PurgatoryOrder> post(const core::Uuid& id) const;
    // The order and its lines, in any state; success for an unknown id.
    core::Result<void> delete_order(const core::Uuid& id) const;
};

// The entries of the Python layer: the backend's purgatory capability, then the operation on
// a repository of its own.
core::Result<core::PurgatoryOrder> purgatory_ingest(const CommerceBackend& backend,
                                                    const core::IngestPurgatoryOrder& input);
core::Result<core::PurgatoryOrder> purgatory_map_line(const CommerceBackend& backend, const core::Uuid& order_id,
                                                      const core::Uuid& line_id, const core::MapPurgatoryLine& patch);

}  // namespace velmora::db
