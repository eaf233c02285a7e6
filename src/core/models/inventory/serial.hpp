// The serial-number records: units of a SKU, their reservations, history entries, the details
// lookup and the validation answer; the inputs units are created, changed, reserved, moved and
// listed from; the status and event vocabularies with their stored texts, the lenient status
// reading of callers and generated serial numbers. Not their storage (db/repos/inventory/serials) nor the
// Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/models/inventory/lot.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace velmora::core {

// Declaration orders are fixed.
enum class SerialStatus : std::uint8_t {
    InProduction,
    Available,
    Reserved,
    Shipped,
    Sold,
    Returned,
    InService,
    InWarranty,
    Quarantined,
    Scrapped,
    Recalled,
    Lost,
    Transferred,
};

enum class SerialEventType : std::uint8_t {
    Created,
    Received,
    LocationChanged,
    Reserved,
    Released,
    Picked,
    Packed,
    Shipped,
    Delivered,
    Sold,
    Activated,
    Returned,
    Repaired,
    Serviced,
    WarrantyClaimed,
    Quarantined,
    QuarantineReleased,
    Scrapped,
    Recalled,
    Lost,
    Found,
    Transferred,
    StatusChanged,
    AttributeUpdated,
};

// The lower-case texts, the only forms written ("in_warranty", "location_changed").
std::string_view serial_status_text(SerialStatus status) noexcept;
std::string_view serial_event_type_text(SerialEventType type) noexcept;

// A stored status: the whole text lower-cased with full Unicode rules, then one of the
// thirteen words exactly; no aliases.
std::optional<SerialStatus> parse_serial_status(std::string_view text);
// "Unknown serial status: " + the text as given.
std::string unknown_serial_status_message(std::string_view text);
// A stored event type: the words with ASCII case ignored, nothing trimmed.
std::optional<SerialEventType> parse_serial_event_type(std::string_view text) noexcept;

// The status a caller names in a status change: lower-cased, then "available", "reserved",
// "shipped", "sold", "returned", "scrapped", "quarantined" or "quarantine"; every other word
// (the six other statuses included) is available. Never fails.
SerialStatus serial_status_from_request(std::string_view text);

inline constexpr std::string_view kSerialStatusTypeName = "velmora_core::models::serial::SerialStatus";
inline constexpr std::string_view kSerialEventTypeTypeName = "velmora_core::models::serial::SerialEventType";

// "SN-" + the first twelve hex digits of `nonce`, upper-cased: 15 characters.
std::string generate_serial_number(const Uuid& nonce);
// The same from a fresh random UUID. Unique only by the table's constraint.
std::string generate_serial_number();

struct SerialNumber {
    Uuid id;
    std::string serial;
    std::string sku;
    SerialStatus status = SerialStatus::Available;
    std::optional<Uuid> lot_id;
    std::optional<std::string> lot_number;
    std::optional<std::int32_t> current_location_id;
    std::optional<Uuid> current_owner_id;
    std::optional<std::string> current_owner_type;
    std::optional<Uuid> warranty_id;
    std::optional<Timestamp> manufactured_at;
    std::optional<Timestamp> received_at;
    std::optional<Timestamp> sold_at;
    std::optional<Timestamp> activated_at;
    std::optional<Timestamp> last_service_at;
    std::optional<std::string> notes;
    json::Value attributes;  // null when the column is NULL or empty
    Timestamp created_at;
    Timestamp updated_at;
};

struct SerialReservation {
    Uuid id;
    Uuid serial_id;
    std::string reference_type;
    Uuid reference_id;
    std::optional<std::string> reserved_by;
    Timestamp reserved_at;
    std::optional<Timestamp> expires_at;  // none: the hold never runs out
    std::optional<Timestamp> confirmed_at;
    std::optional<Timestamp> released_at;
};

struct SerialHistoryEntry {
    Uuid id;
    Uuid serial_id;
    SerialEventType event_type = SerialEventType::Created;
    std::optional<std::string> reference_type;
    std::optional<Uuid> reference_id;
    SerialStatus from_status = SerialStatus::Available;
    SerialStatus to_status = SerialStatus::Available;
    std::optional<std::int32_t> from_location_id;
    std::optional<std::int32_t> to_location_id;
    std::optional<Uuid> from_owner_id;
    std::optional<Uuid> to_owner_id;
    std::optional<std::string> performed_by;
    std::optional<std::string> notes;
    Timestamp created_at;
};

struct SerialHistoryFilter {
    std::optional<SerialEventType> event_type;
    std::optional<std::string> reference_type;
    std::optional<Timestamp> from_date;  // inclusive
    std::optional<Timestamp> to_date;    // inclusive
    std::optional<std::uint32_t> limit;  // 100 when absent, no upper bound
    std::optional<std::uint32_t> offset;
};

struct SerialWarrantyInfo {
    Uuid warranty_id;
    std::string warranty_type;
    std::optional<Timestamp> end_date;
    bool is_valid = false;  // at the moment of the lookup
};

struct SerialDetails {
    SerialNumber serial;
    std::optional<Lot> lot;
    std::optional<SerialWarrantyInfo> warranty;
    std::optional<std::string> product_name;
    std::vector<SerialHistoryEntry> history;  // the ten newest, newest first
};

struct SerialValidation {
    bool valid = false;  // the serial text exists
    std::optional<Uuid> serial_id;
    std::optional<std::string> sku;
    std::optional<SerialStatus> status;
    std::optional<std::string> message;  // "Serial number not found" when it does not
};

struct CreateSerialNumber {
    std::string sku;
    std::optional<std::string> serial;  // generated when absent; an empty text is kept
    std::optional<Uuid> lot_id;
    std::optional<std::string> lot_number;
    std::optional<std::int32_t> current_location_id;
    std::optional<Timestamp> manufactured_at;
    std::optional<std::string> notes;
    std::optional<json::Value> attributes;  // JSON null when absent
};

// The most units one bulk creation makes: all of them are written in one transaction and handed
// back at once, so a count near the 32-bit limit would run out of memory rather than finish.
inline constexpr std::int32_t kMaxBulkSerials = 100000;

struct BulkCreateSerialNumbers {
    std::string sku;
    std::optional<std::string> prefix;  // prefix + "-" + the number padded to six digits
    std::int32_t count = 0;             // nothing at all when zero or less; at most kMaxBulkSerials
    std::optional<Uuid> lot_id;
    std::optional<std::string> lot_number;
    std::optional<std::int32_t> current_location_id;
    std::optional<Timestamp> manufactured_at;
};

// Present fields replace the stored ones; none can be cleared; no history, no status rule.
struct UpdateSerialNumber {
    std::optional<SerialStatus> status;
    std::optional<std::int32_t> current_location_id;
    std::optional<Uuid> lot_id;
    std::optional<Uuid> warranty_id;
    std::optional<std::string> notes;
    std::optional<json::Value> attributes;
};

// Every present field adds one condition, in this order.
struct SerialNumberFilter {
    std::optional<std::string> serial;
    std::optional<std::string> serial_prefix;  // LIKE prefix + "%", wildcards left active
    std::optional<std::string> sku;
    std::optional<SerialStatus> status;
    std::optional<std::vector<SerialStatus>> statuses;  // an empty list matches nothing
    std::optional<Uuid> lot_id;
    std::optional<std::string> lot_number;
    std::optional<std::int32_t> current_location_id;
    std::optional<Uuid> current_owner_id;
    std::optional<std::string> current_owner_type;
    std::optional<Uuid> warranty_id;
    std::optional<bool> has_warranty;
    std::optional<Timestamp> manufactured_after;
    std::optional<Timestamp> manufactured_before;
    std::optional<Timestamp> sold_after;
    std::optional<Timestamp> sold_before;
    std::optional<std::uint32_t> limit;   // list only: 100 when absent, no upper bound
    std::optional<std::uint32_t> offset;  // list only
};

struct ChangeSerialStatusInput {
    Uuid serial_id;
    SerialStatus status = SerialStatus::Available;
    std::optional<std::int32_t> to_location_id;  // absent keeps the stored one
    std::optional<Uuid> to_owner_id;
    std::optional<std::string> to_owner_type;
    std::optional<std::string> reference_type;  // history only
    std::optional<Uuid> reference_id;
    std::optional<std::string> performed_by;
    std::optional<std::string> notes;
};

struct ReserveSerialInput {
    Uuid serial_id;
    std::string reference_type;
    Uuid reference_id;
    std::optional<std::string> reserved_by;
    std::optional<std::int64_t> expires_in_seconds;  // no expiry when absent
};

struct MoveSerialInput {
    Uuid serial_id;
    std::int32_t to_location_id = 0;
    std::optional<std::string> performed_by;
    std::optional<std::string> notes;
};

struct TransferSerialInput {
    Uuid serial_id;
    Uuid to_owner_id;
    std::string to_owner_type;
    std::optional<std::string> reference_type;
    std::optional<Uuid> reference_id;
    std::optional<std::string> notes;
};

}  // namespace velmora::core
