// The records, inputs, filters and enumerations of goods receiving: receipts with their lines,
// the line-receiving rule and put-away tasks, with the "RCV-" receipt number. Not their storage
// (db/repos/purchasing/receiving) nor their Python classes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/catalog/variant_names.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

using primitives::Decimal;

enum class ReceiptType : std::uint8_t { PurchaseOrder, Transfer, Return, Adjustment, Production, Other };
// "purchase_order", "transfer", "returns", "adjustment", "production", "other".
std::string_view receipt_type_text(ReceiptType type) noexcept;
// A text form or "po", "purchaseorder", "return"; ASCII case ignored, nothing trimmed.
std::optional<ReceiptType> parse_receipt_type(std::string_view text) noexcept;

enum class ReceiptStatus : std::uint8_t { Expected, InProgress, Received, Inspecting, PuttingAway, Completed, Cancelled };
std::string_view receipt_status_text(ReceiptStatus status) noexcept;
// Unicode white space trimmed, ASCII letters lowered, then a text form, "inprogress",
// "puttingaway" or "canceled"; otherwise "Unknown receipt status: " + the text as given.
std::expected<ReceiptStatus, std::string> parse_receipt_status(std::string_view text);

enum class ReceiptItemStatus : std::uint8_t { Pending, PartiallyReceived, Received, Inspecting, Rejected, PutAway };
std::string_view receipt_item_status_text(ReceiptItemStatus status) noexcept;
// A text form or the form without underscores; ASCII case ignored, nothing trimmed.
std::optional<ReceiptItemStatus> parse_receipt_item_status(std::string_view text) noexcept;

enum class PutAwayStatus : std::uint8_t { Pending, Assigned, InProgress, Completed, Cancelled };
std::string_view put_away_status_text(PutAwayStatus status) noexcept;
// A text form, "inprogress" or "canceled"; ASCII case ignored, nothing trimmed.
std::optional<PutAwayStatus> parse_put_away_status(std::string_view text) noexcept;

inline constexpr std::string_view kReceiptTypeName = "velmora_core::models::receiving::ReceiptType";
inline constexpr std::string_view kReceiptStatusName = "velmora_core::models::receiving::ReceiptStatus";
inline constexpr std::string_view kReceiptItemStatusName = "velmora_core::models::receiving::ReceiptItemStatus";
inline constexpr std::string_view kPutAwayStatusName = "velmora_core::models::receiving::PutAwayStatus";

template <>
struct VariantNames<ReceiptType> {
    static constexpr VariantTable table = VariantTable::ReceiptType;
};
template <>
struct VariantNames<ReceiptStatus> {
    static constexpr VariantTable table = VariantTable::ReceiptStatus;
};
template <>
struct VariantNames<ReceiptItemStatus> {
    static constexpr VariantTable table = VariantTable::ReceiptItemStatus;
};

struct Receipt {
    Uuid id;
    std::string receipt_number;
    ReceiptType receipt_type = ReceiptType::PurchaseOrder;
    ReceiptStatus status = ReceiptStatus::Expected;
    std::optional<std::string> reference_type;
    std::optional<Uuid> reference_id;
    std::optional<Uuid> supplier_id;
    std::int32_t warehouse_id = 0;
    std::optional<std::string> carrier;
    std::optional<std::string> tracking_number;
    std::optional<Timestamp> expected_date;
    std::optional<Timestamp> received_date;
    std::optional<Timestamp> completed_date;
    Decimal expected_quantity;
    Decimal received_quantity;
    Decimal pending_inspection_quantity;
    Decimal put_away_quantity;
    std::optional<std::string> notes;
    std::optional<std::string> created_by;
    Timestamp created_at;
    Timestamp updated_at;
};

struct ReceiptItem {
    Uuid id;
    Uuid receipt_id;
    std::int32_t line_number = 0;
    std::string sku;
    std::optional<std::string> description;
    std::optional<Uuid> po_line_id;
    Decimal expected_quantity;
    Decimal received_quantity;
    Decimal rejected_quantity;
    std::optional<Decimal> unit_cost;
    std::optional<std::string> lot_number;
    std::optional<std::string> serial_numbers;
    std::optional<Timestamp> expiration_date;
    ReceiptItemStatus status = ReceiptItemStatus::Pending;
    std::optional<std::string> notes;
    Timestamp created_at;
    Timestamp updated_at;
};

struct CreateReceiptItem {
    std::string sku;
    std::optional<std::string> description;
    std::optional<Uuid> po_line_id;
    Decimal expected_quantity;
    std::optional<Decimal> unit_cost;
    std::optional<std::string> lot_number;
    std::optional<Timestamp> expiration_date;
    std::optional<std::string> notes;
};

struct CreateReceipt {
    std::optional<std::string> receipt_number;
    ReceiptType receipt_type = ReceiptType::PurchaseOrder;
    std::optional<std::string> reference_type;
    std::optional<Uuid> reference_id;
    std::optional<Uuid> supplier_id;
    std::int32_t warehouse_id = 0;
    std::optional<std::string> carrier;
    std::optional<std::string> tracking_number;
    std::optional<Timestamp> expected_date;
    std::optional<std::string> notes;
    std::optional<std::string> created_by;
    std::vector<CreateReceiptItem> items;
};

struct UpdateReceipt {
    std::optional<std::string> carrier;
    std::optional<std::string> tracking_number;
    std::optional<Timestamp> expected_date;
    std::optional<std::string> notes;
};

struct ReceiptFilter {
    std::optional<std::int32_t> warehouse_id;
    std::optional<ReceiptType> receipt_type;
    std::optional<ReceiptStatus> status;
    std::optional<Uuid> supplier_id;
    std::optional<Uuid> reference_id;
    std::optional<Timestamp> from_date;
    std::optional<Timestamp> to_date;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

struct ReceiveItemLine {
    Uuid receipt_item_id;
    Decimal received_quantity;
    std::optional<Decimal> rejected_quantity;
    std::optional<std::string> lot_number;
    std::optional<std::vector<std::string>> serial_numbers;
    std::optional<Timestamp> expiration_date;
    std::optional<std::string> notes;
};

struct ReceiveItems {
    Uuid receipt_id;
    std::vector<ReceiveItemLine> items;
};

struct PutAway {
    Uuid id;
    Uuid receipt_id;
    Uuid receipt_item_id;
    std::string sku;
    std::optional<std::int32_t> from_location_id;
    std::int32_t to_location_id = 0;
    Decimal quantity;
    std::optional<Uuid> lot_id;
    PutAwayStatus status = PutAwayStatus::Pending;
    std::optional<std::string> assigned_to;
    std::optional<Timestamp> started_at;
    std::optional<Timestamp> completed_at;
    std::optional<std::string> notes;
    Timestamp created_at;
};

struct CreatePutAway {
    Uuid receipt_id;
    Uuid receipt_item_id;
    std::string sku;
    std::optional<std::int32_t> from_location_id;
    std::int32_t to_location_id = 0;
    Decimal quantity;
    std::optional<Uuid> lot_id;
    std::optional<std::string> assigned_to;
    std::optional<std::string> notes;
};

struct CompletePutAway {
    Uuid id;
    std::optional<std::int32_t> to_location_id;
    std::optional<std::string> notes;
};

struct PutAwayFilter {
    std::optional<Uuid> receipt_id;
    std::optional<PutAwayStatus> status;
    std::optional<std::string> assigned_to;
    std::optional<std::uint32_t> limit;
};

// "RCV-" + the UTC date as "%Y%m%d" + "-" + the first six characters of a fresh UUID, upper case.
std::string generate_receipt_number();

// The status a line takes once receiving brings it to `received`: "received" when that reaches
// `expected`, "partially_received" while above zero; none keeps the stored status text as it is.
// Rejected quantities play no part.
std::optional<ReceiptItemStatus> receipt_line_status_after(const Decimal& received, const Decimal& expected) noexcept;

}  // namespace velmora::core
