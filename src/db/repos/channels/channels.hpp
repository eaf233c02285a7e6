// The SQLite store of channels (table `channels`) and their SKU mappings (table
// `channel_product_mappings`), with the API lock and the soft delete. Not the records
// (core/models/channels/channel) nor the Python classes.
//
// Usage:
//   ChannelRepository repo(pool);
//   auto ch = repo.create({.name = "Web", .channel_type = core::ChannelType::SalesChannel});
//   auto n = repo.sync_products(ch->id, {{.channel_sku = "A-1", .product_id = product}});
//
// Writes are retried immediate transactions that read the channel back before COMMIT; reads
// are single statements. Failures go through map_sqlite_error.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/errors.hpp"
#include "core/models/channels/channel.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// A `channels` row read by column name; messages name the table "channel". An empty
// default_warehouse_id reads as none; metadata is held with its object keys sorted.
SqlResult<core::Channel> map_channel_row(const Statement& row);
// A `channel_product_mappings` row read by column name; messages name the table "mapping".
SqlResult<core::ChannelProductMapping> map_channel_product_mapping_row(const Statement& row);

class ChannelRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Active, unlocked, created_at equal to updated_at.
    core::Result<core::Channel> create(const core::CreateChannel& input) const;
    // A deleted channel is returned like any other.
    core::Result<std::optional<core::Channel>> get(const core::Uuid& id) const;
    // NotFound, then Conflict "channel is API-locked"; always moves updated_at.
    core::Result<core::Channel> update(const core::Uuid& id, const core::UpdateChannel& input) const;
    // Never lists deleted channels; newest first.
    core::Result<std::vector<core::Channel>> list(const core::ChannelFilter& filter) const;
    // The soft delete: the status becomes "deleted", updated_at and the mappings stay.
    // NotFound, then Conflict for a locked channel.
    core::Result<void> delete_channel(const core::Uuid& id) const;
    // Allowed whatever the lock and the status; NotFound for an unknown id.
    core::Result<core::Channel> set_lock(const core::Uuid& id, bool locked) const;
    // All items in one transaction, in order; the count of changed rows. Reads no lock; an
    // unknown channel fails at COMMIT on the foreign key when an item upserts.
    core::Result<std::uint64_t> sync_products(const core::Uuid& channel_id,
                                              const std::vector<core::ChannelProductSyncItem>& items) const;
    // By channel_sku in byte order; no pagination.
    core::Result<std::vector<core::ChannelProductMapping>> list_product_mappings(const core::Uuid& channel_id) const;
};

}  // namespace velmora::db
