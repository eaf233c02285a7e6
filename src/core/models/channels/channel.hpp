// The records, inputs and enumerations of sales and fulfilment channels and their SKU
// mappings. Not their storage (db/repos/channels/channels) nor their Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace velmora::core {

// The kind of a channel, fixed at creation.
enum class ChannelType : std::uint8_t {
    SalesChannel,
    FulfillmentChannel,
    EndToEndChannel,
};
// "sales_channel", "fulfillment_channel", "end_to_end_channel".
std::string_view channel_type_text(ChannelType type) noexcept;
// The whole text, ASCII case ignored, nothing trimmed, no aliases; none for anything else.
std::optional<ChannelType> parse_channel_type(std::string_view text) noexcept;
inline constexpr std::string_view kChannelTypeName = "velmora_core::models::channel::ChannelType";

enum class ChannelStatus : std::uint8_t {
    Active,   // every new channel
    Paused,
    Deleted,  // soft-deleted: never listed, still readable by id
};
// "active", "paused", "deleted".
std::string_view channel_status_text(ChannelStatus status) noexcept;
std::optional<ChannelStatus> parse_channel_status(std::string_view text) noexcept;
inline constexpr std::string_view kChannelStatusName = "velmora_core::models::channel::ChannelStatus";

struct Channel {
    Uuid id;
    std::string name;  // may be empty, need not be unique
    ChannelType channel_type = ChannelType::SalesChannel;
    std::optional<std::string> integration;  // exact, case-sensitive
    ChannelStatus status = ChannelStatus::Active;
    bool api_locked = false;  // while set, update and delete refuse the channel
    std::optional<Uuid> default_warehouse_id;  // no warehouse is looked up
    std::vector<std::string> tags;             // in the order given, duplicates kept
    json::Value metadata;                      // any JSON value; null when none was given
    Timestamp created_at;
    Timestamp updated_at;  // a soft delete leaves it as it is
};

struct ChannelProductMapping {
    Uuid channel_id;
    std::string channel_sku;  // unique within the channel
    Uuid product_id;          // no product is looked up
    std::string internal_sku;  // empty when the last sync item had none
    Timestamp created_at;      // kept by later upserts of the same SKU
    Timestamp updated_at;
};

// One item of a sync request: `delete_mapping` removes the mapping of `channel_sku`,
// otherwise `product_id` is required and the mapping is inserted or replaced.
struct ChannelProductSyncItem {
    std::string channel_sku;
    std::optional<Uuid> product_id;
    std::optional<std::string> internal_sku;
    bool delete_mapping = false;
};

struct CreateChannel {
    std::string name;
    ChannelType channel_type = ChannelType::SalesChannel;
    std::optional<std::string> integration;
    std::optional<Uuid> default_warehouse_id;
    std::vector<std::string> tags;
    json::Value metadata;
};

// A patch: an absent field keeps its column, and no field can set a column back to NULL.
struct UpdateChannel {
    std::optional<std::string> name;
    std::optional<std::string> integration;
    std::optional<ChannelStatus> status;
    std::optional<Uuid> default_warehouse_id;
    std::optional<std::vector<std::string>> tags;
    std::optional<json::Value> metadata;
};

// Present conditions are joined with AND; deleted channels are always left out.
struct ChannelFilter {
    std::optional<ChannelType> channel_type;
    std::optional<ChannelStatus> status;
    std::optional<std::string> integration;
    std::optional<bool> api_locked;
    std::optional<std::uint32_t> limit;  // 500 when absent, at most 1000
    std::optional<std::uint32_t> offset;
};

}  // namespace velmora::core
