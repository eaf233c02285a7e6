// The return records: a customer's return of items of one order with its items, the inputs it
// is created, changed and listed from, and the status, reason and item condition enumerations
// with their stored texts. Not their storage (db/repos/sales/returns) nor the Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

// Declaration order is fixed: the event enumerations of the same names follow it.
enum class ReturnStatus : std::uint8_t {
    Requested,
    Approved,
    Rejected,
    InTransit,
    Received,
    Inspecting,
    Completed,
    Cancelled,
};

enum class ReturnReason : std::uint8_t {
    Defective,
    WrongItem,
    NotAsDescribed,
    ChangedMind,
    BetterPriceFound,
    NoLongerNeeded,
    Damaged,
    Other,
};

enum class ItemCondition : std::uint8_t { New, Opened, Used, Damaged, Defective };

// The lower-case snake_case names, the only forms ever written.
std::string_view return_status_text(ReturnStatus status) noexcept;
std::string_view return_reason_text(ReturnReason reason) noexcept;
std::string_view item_condition_text(ItemCondition condition) noexcept;

// Stored texts read back: the names with ASCII case ignored, nothing trimmed, plus "intransit"
// and "canceled" for the status and each reason without its underscores.
std::optional<ReturnStatus> parse_return_status(std::string_view text) noexcept;
std::optional<ReturnReason> parse_return_reason(std::string_view text) noexcept;
std::optional<ItemCondition> parse_item_condition(std::string_view text) noexcept;

// The reason a caller names: the whole text lower-cased (full Unicode), then one of the seven
// names exactly; anything else, "other" included, is other. Never refused.
ReturnReason return_reason_from_request(std::string_view text);

inline constexpr std::string_view kReturnStatusTypeName = "velmora_core::models::returns::ReturnStatus";
inline constexpr std::string_view kReturnReasonTypeName = "velmora_core::models::returns::ReturnReason";
inline constexpr std::string_view kItemConditionTypeName = "velmora_core::models::returns::ItemCondition";

struct ReturnItem {
    Uuid id;
    Uuid return_id;
    Uuid order_item_id;
    std::string sku;
    std::string name;
    std::int32_t quantity = 0;
    ItemCondition condition = ItemCondition::New;
    primitives::Decimal refund_amount;  // unit price x quantity, fixed at creation
};

struct Return {
    Uuid id;
    Uuid order_id;
    Uuid customer_id;  // the order's customer
    ReturnStatus status = ReturnStatus::Requested;
    ReturnReason reason = ReturnReason::Other;
    std::optional<std::string> reason_details;
    std::optional<std::string> idempotency_key;
    std::optional<primitives::Decimal> refund_amount;  // the sum of the items' amounts
    std::optional<std::string> refund_method;
    std::optional<std::string> tracking_number;
    std::vector<ReturnItem> items;  // in request order
    std::optional<std::string> notes;
    std::int32_t version = 1;
    Timestamp created_at;
    Timestamp updated_at;
};

struct CreateReturnItem {
    Uuid order_item_id;
    std::int32_t quantity = 0;
    std::optional<ItemCondition> condition;  // new
};

struct CreateReturn {
    Uuid order_id;
    ReturnReason reason = ReturnReason::Other;
    std::optional<std::string> reason_details;
    // Looked up before anything else when present, the empty key included.
    std::optional<std::string> idempotency_key;
    std::optional<std::string> notes;
    std::vector<CreateReturnItem> items;
};

// Present fields replace the stored ones; none can set a column back to NULL. Every update
// raises the version by one and compares nothing.
struct UpdateReturn {
    std::optional<ReturnStatus> status;
    std::optional<std::string> tracking_number;
    std::optional<primitives::Decimal> refund_amount;
    std::optional<std::string> refund_method;
    std::optional<std::string> notes;
};

// The keyset position after one listed return: its created_at text exactly as stored and its id.
struct ReturnCursor {
    std::string created_at;
    std::string id;
};

// The listing's criteria; the count looks at `status` alone.
struct ReturnFilter {
    std::optional<Uuid> order_id;
    std::optional<Uuid> customer_id;
    std::optional<ReturnStatus> status;
    std::optional<ReturnReason> reason;
    std::optional<Timestamp> from_date;  // inclusive
    std::optional<Timestamp> to_date;    // inclusive
    std::optional<ReturnCursor> cursor;
    std::optional<std::uint32_t> limit;   // 500 when absent, at most 1000
    std::optional<std::uint32_t> offset;  // ignored with a cursor
};

}  // namespace velmora::core
