// The fixed-asset facades and the events of service, disposal, write-off and depreciation.
#include "db/repos/finance/fixed_asset_events.hpp"

#include <utility>

#include "core/try.hpp"
#include "db/backend.hpp"
#include "db/query.hpp"
#include "db/repos/finance/fixed_assets.hpp"
#include "events/commerce_event.hpp"

namespace velmora::db {

using core::FixedAsset;
using core::Result;
using core::Timestamp;
using primitives::Decimal;

namespace {

// Puts a capability check in front of the fixed-asset register and, for four of the operations, an
// event behind it. Each function asks the backend for the capability, then calls a repository
// obtained for that call. Disposal, placing in service, write-off and depreciation go on to build
// an event from the asset the repository returned. The order is check, change, event, return, and
// an error in either of the first two steps leaves before the event.
constexpr BackendCapability kCapability = BackendCapability::FixedAssets;

}  // namespace

Result<FixedAsset> create_fixed_asset(const CommerceBackend& backend, const core::CreateFixedAsset& input) {
    // Asked before fixed_assets() is called, so a backend without the capability answers with its
    // error and no repository is touched.
    VELMORA_CHECK(backend.require(kCapability));
    return backend.fixed_assets()->create(input);
}

Result<std::vector<FixedAsset>> list_fixed_assets(const CommerceBackend& backend, const core::FixedAssetFilter& filter) {
    VELMORA_CHECK(backend.require(kCapability));
    return backend.fixed_assets()->list(filter);
}

Result<FixedAsset> update_fixed_asset(const CommerceBackend& backend, const core::Uuid& id,
                                      const core::UpdateFixedAsset& input) {
    VELMORA_CHECK(backend.require(kCapability));
    return backend.fixed_assets()->update(id, input);
}

Result<FixedAsset> dispose_fixed_asset(const CommerceBackend& backend, events::EventHub& hub, const core::Uuid& id,
                                       core::Date date, const Decimal& proceeds, std::optional<std::string> notes) {
    VELMORA_CHECK(backend.require(kCapability));
    // The change is finished when this returns, so listeners hear of stored data. The notes are
    // moved because nothing after this call needs them; the event does not carry them.
    VELMORA_TRY(FixedAsset asset, backend.fixed_assets()->dispose(id, date, proceeds, std::move(notes)));
    // The date and the gain or loss come from the stored disposal and keep its sign: proceeds of
    // 300 on a book value of 500 publish a gain_loss of -200. The fallbacks keep the optional from
    // being read when it is empty.
    events::emit_event(hub, events::FixedAssetDisposed{
                                .asset_id = asset.id,
                                .asset_number = asset.asset_number,
                                .disposal_date = asset.disposal ? asset.disposal->disposal_date : date,
                                .proceeds = proceeds,
                                .gain_loss = asset.disposal ? asset.disposal->gain_loss : Decimal(),
                                .timestamp = Timestamp::now()});
    return asset;
}

Result<FixedAsset> place_fixed_asset_in_service(const CommerceBackend& backend, events::EventHub& hub,
                                                const core::Uuid& id, core::Date date) {
    VELMORA_CHECK(backend.require(kCapability));
    VELMORA_TRY(FixedAsset asset, backend.fixed_assets()->place_in_service(id, date));
    // The event repeats the date read back from the row; the argument stands in only if the row
    // has none.
    events::emit_event(hub, events::FixedAssetPlacedInService{.asset_id = asset.id,
                                                              .asset_number = asset.asset_number,
                                                              .in_service_date = asset.in_service_date.value_or(date),
                                                              .acquisition_cost = asset.acquisition_cost,
                                                              .timestamp = Timestamp::now()});
    return asset;
}

Result<FixedAsset> write_off_fixed_asset(const CommerceBackend& backend, events::EventHub& hub, const core::Uuid& id,
                                         core::Date date, std::optional<std::string> notes) {
    VELMORA_CHECK(backend.require(kCapability));
    VELMORA_TRY(FixedAsset asset, backend.fixed_assets()->write_off(id, date, std::move(notes)));
    // A write-off is stored with proceeds of 0, so its gain or loss is 0 minus the book value.
    // With 500 left on the books the row holds -500, and abs() publishes a loss of 500.
    events::emit_event(hub, events::FixedAssetWrittenOff{
                                .asset_id = asset.id,
                                .asset_number = asset.asset_number,
                                .write_off_date = asset.disposal ? asset.disposal->disposal_date : date,
                                .loss = asset.disposal ? asset.disposal->gain_loss.abs() : Decimal(),
                                .timestamp = Timestamp::now()});
    return asset;
}

Result<FixedAsset> post_fixed_asset_depreciation(const CommerceBackend& backend, events::EventHub& hub,
                                                 const core::Uuid& id, std::uint32_t periods) {
    VELMORA_CHECK(backend.require(kCapability));
    // The rise is measured by the posting's own transaction: a read before it would count another
    // posting made in between as this one's.
    VELMORA_TRY(DepreciationPosting posting, backend.fixed_assets()->post_scheduled_depreciation(id, periods));
    FixedAsset& asset = posting.asset;
    // Both figures come from the same posting: 200 before and 500 after give an amount of 300.
    auto amount = asset.accumulated_depreciation.checked_sub(posting.accumulated_before);
    if (!amount) return std::unexpected(decimal_overflow_error("fixed_asset", "accumulated_depreciation"));
    // The periods field is the number asked for, while the amount covers what was posted: a
    // request for 12 with 3 entries left publishes 12 periods and the sum of those 3.
    events::emit_event(hub, events::DepreciationPosted{.asset_id = asset.id,
                                                       .asset_number = asset.asset_number,
                                                       .periods = periods,
                                                       .amount = *amount,
                                                       .accumulated_depreciation = asset.accumulated_depreciation,
                                                       .timestamp = Timestamp::now()});
    // The name is a reference into posting, so a plain return would copy the asset; the move hands
    // it out of the local that is about to end.
    return std::move(asset);
}

}  // namespace velmora::db
