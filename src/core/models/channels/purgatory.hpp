// The records and inputs of the staging area for orders that arrive from a channel before
// each of their lines is resolved to a product, and the rules that say when a line is resolved
// and an order ready to post. Not the storage of them (db/repos/channels/purgatory) nor their Python
// classes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

// One staged line. Ids of other domains (product) are kept without a lookup.
struct PurgatoryLineItem {
    Uuid id;
    Uuid purgatory_order_id;
    std::string external_sku;
    std::optional<Uuid> product_id;  // once set it can be replaced, never removed
    primitives::Decimal quantity;    // as the channel sent it, scale kept; ingest refuses one below zero
    bool ignore_item = false;
    bool non_physical = false;
};

// One staged order with its lines, ordered by external_sku.
struct PurgatoryOrder {
    Uuid id;
    std::optional<Uuid> channel_id;
    std::string external_order_id;  // not unique
    std::optional<std::string> external_status;
    bool is_posted = false;  // set once by post, never cleared
    std::optional<std::string> hold_reason;
    json::Value metadata;  // JSON null when the caller gave none; object members sorted by key
    std::vector<PurgatoryLineItem> items;
    Timestamp created_at;
    Timestamp updated_at;
};

struct IngestLineItemInput {
    std::string external_sku;
    primitives::Decimal quantity;
    std::optional<Uuid> product_id;  // a line given with a product is resolved from the start
};

struct IngestPurgatoryOrder {
    std::string external_order_id;
    std::vector<IngestLineItemInput> items;  // at least one
    std::optional<Uuid> channel_id;
    std::optional<std::string> external_status;
    json::Value metadata;
};

// A patch of one line: an absent field keeps its column.
struct MapPurgatoryLine {
    std::optional<Uuid> product_id;
    std::optional<bool> ignore_item;
    std::optional<bool> non_physical;
};

struct PurgatoryOrderFilter {
    std::optional<Uuid> channel_id;
    std::optional<bool> is_posted;  // absent lists unposted orders, as false does
    std::optional<std::uint32_t> limit;  // 500 when absent, at most 1000
    std::optional<std::uint32_t> offset;
};

// A line is resolved once it has a product, or is ignored, or is non-physical.
bool purgatory_line_is_resolved(const PurgatoryLineItem& line) noexcept;
std::size_t purgatory_unresolved_count(const PurgatoryOrder& order) noexcept;
// At least one line and none unresolved; an order without lines is never ready. The posted
// flag is not looked at.
bool purgatory_ready_to_post(const PurgatoryOrder& order) noexcept;

}  // namespace velmora::core
