// The fixed-asset operations that publish an event after their change committed, and the thin
// facades of the register: each requires the fixed-assets capability, takes a repository for the
// one call and gives its result back unchanged. Not the changes themselves (FixedAssetRepository),
// which publish nothing; a failed change publishes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/models/finance/fixed_asset.hpp"

namespace velmora::events {
class EventHub;
}  // namespace velmora::events

namespace velmora::db {

class CommerceBackend;

core::Result<core::FixedAsset> create_fixed_asset(const CommerceBackend& backend, const core::CreateFixedAsset& input);
core::Result<std::vector<core::FixedAsset>> list_fixed_assets(const CommerceBackend& backend,
                                                              const core::FixedAssetFilter& filter);
core::Result<core::FixedAsset> update_fixed_asset(const CommerceBackend& backend, const core::Uuid& id,
                                                  const core::UpdateFixedAsset& input);

// FixedAssetDisposed with the recorded date and gain or loss (the argument date and 0 when the
// asset carries no disposal) and the proceeds given.
core::Result<core::FixedAsset> dispose_fixed_asset(const CommerceBackend& backend, events::EventHub& hub,
                                                   const core::Uuid& id, core::Date date,
                                                   const primitives::Decimal& proceeds,
                                                   std::optional<std::string> notes);
// FixedAssetPlacedInService with the recorded in-service date.
core::Result<core::FixedAsset> place_fixed_asset_in_service(const CommerceBackend& backend, events::EventHub& hub,
                                                            const core::Uuid& id, core::Date date);
// FixedAssetWrittenOff whose loss is the recorded gain or loss without its sign.
core::Result<core::FixedAsset> write_off_fixed_asset(const CommerceBackend& backend, events::EventHub& hub,
                                                     const core::Uuid& id, core::Date date,
                                                     std::optional<std::string> notes);
// DepreciationPosted after every successful posting: the requested periods and the rise of the
// accumulated depreciation over what a read just before the posting showed (0 for none).
core::Result<core::FixedAsset> post_fixed_asset_depreciation(const CommerceBackend& backend, events::EventHub& hub,
                                                             const core::Uuid& id, std::uint32_t periods);

}  // namespace velmora::db
