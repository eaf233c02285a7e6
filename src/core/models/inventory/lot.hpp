// The lot records: lots, their journal rows, their quantities per location, their certificates
// and their trace; the inputs lots are created, changed, moved, split, merged and listed from;
// the status, journal and certificate vocabularies with their stored texts; generated lot
// numbers and the available-quantity rule. Not their storage (db/repos/inventory/lots) nor the Python
// classes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

// Declaration orders are fixed.
enum class LotStatus : std::uint8_t { Active, Quarantine, Expired, Consumed, OnHold, Recalled, Scrapped };

enum class LotTransactionType : std::uint8_t {
    Received,
    Consumed,
    Adjusted,
    Reserved,
    Released,
    Quarantined,
    QuarantineReleased,
    Transferred,
    Scrapped,
    Returned,
    Split,
    Merged,
};

enum class CertificateType : std::uint8_t {
    Coa,
    Coc,
    Msds,
    Sds,
    TestReport,
    InspectionReport,
    CountryOfOrigin,
    Other,
};

// What a trace entry points to; never stored, so it has no text.
enum class LotTraceKind : std::uint8_t { PurchaseOrder, WorkOrder, Order, Shipment, Other };

// The lower-case texts, the only forms written ("on_hold", "quarantine_released", "test_report").
std::string_view lot_status_text(LotStatus status) noexcept;
std::string_view lot_transaction_type_text(LotTransactionType type) noexcept;
std::string_view certificate_type_text(CertificateType type) noexcept;

// A stored status: the whole text lower-cased with full Unicode rules, then one of the seven
// words exactly ("ACTIVE" reads, " active" does not).
std::optional<LotStatus> parse_lot_status(std::string_view text);
// "Unknown lot status: " + the text as given.
std::string unknown_lot_status_message(std::string_view text);
// The words with ASCII case ignored, nothing trimmed.
std::optional<LotTransactionType> parse_lot_transaction_type(std::string_view text) noexcept;
std::optional<CertificateType> parse_certificate_type(std::string_view text) noexcept;

// A reference type of a journal row as a trace kind: "work_order", "order", "shipment" exactly,
// anything else other.
LotTraceKind lot_trace_kind_of_reference(std::string_view reference_type) noexcept;

inline constexpr std::string_view kLotStatusTypeName = "velmora_core::models::lot::LotStatus";
inline constexpr std::string_view kLotTransactionTypeTypeName = "velmora_core::models::lot::LotTransactionType";
inline constexpr std::string_view kCertificateTypeTypeName = "velmora_core::models::lot::CertificateType";

// "LOT-" + the first six characters of the SKU upper-cased (full Unicode: "ß" gives "SS") + "-"
// + the milliseconds of `now` since the epoch + "-" + the last four bytes of `nonce` as eight
// lower-case hex digits. Unique only by the table's constraint.
std::string generate_lot_number(std::string_view sku, const Timestamp& now, const Uuid& nonce);
// The same with the current time and a fresh random UUID.
std::string generate_lot_number(std::string_view sku);

struct Lot {
    Uuid id;
    std::string lot_number;
    std::string sku;
    LotStatus status = LotStatus::Active;
    primitives::Decimal quantity_produced;
    primitives::Decimal quantity_remaining;
    primitives::Decimal quantity_reserved;
    primitives::Decimal quantity_quarantined;
    Timestamp production_date;
    std::optional<Timestamp> expiration_date;
    std::optional<Timestamp> best_before_date;
    std::optional<std::string> supplier_lot;
    std::optional<Uuid> supplier_id;
    std::optional<Uuid> work_order_id;
    std::optional<Uuid> purchase_order_id;
    std::optional<primitives::Decimal> cost_per_unit;
    json::Value attributes;  // an empty object when none were given
    std::optional<std::string> notes;
    Timestamp created_at;
    Timestamp updated_at;
};

// Remaining minus reserved minus quarantined, exactly; negative when the stored quantities are
// inconsistent; an error only when a difference leaves the decimal range.
std::expected<primitives::Decimal, primitives::DecimalError> lot_available_quantity(const Lot& lot);

struct LotTransaction {
    Uuid id;
    Uuid lot_id;
    LotTransactionType transaction_type = LotTransactionType::Received;
    primitives::Decimal quantity;  // signed: negative where quantity left the lot
    std::string reference_type;
    Uuid reference_id;
    std::optional<std::int32_t> from_location_id;
    std::optional<std::int32_t> to_location_id;
    std::optional<std::string> reason;
    std::optional<std::string> performed_by;
    Timestamp created_at;
};

struct LotLocation {
    Uuid lot_id;
    std::int32_t location_id = 0;
    primitives::Decimal quantity;
    Timestamp updated_at;
};

struct LotCertificate {
    Uuid id;
    Uuid lot_id;
    CertificateType certificate_type = CertificateType::Coa;
    std::optional<std::string> certificate_number;
    std::optional<std::string> document_url;
    std::optional<std::string> issued_by;
    std::optional<Timestamp> issued_at;
    std::optional<Timestamp> expires_at;
    std::optional<std::string> notes;
    Timestamp created_at;
};

struct LotTraceEntry {
    LotTraceKind kind = LotTraceKind::Other;
    Uuid reference_id;
    std::string lot_number;
    primitives::Decimal quantity;
    Timestamp occurred_at;
};

struct LotTrace {
    Lot lot;
    std::vector<LotTraceEntry> origins;  // the purchase order first, then the work order
    std::vector<LotTraceEntry> uses;     // consumption rows, oldest first
};

struct CreateLot {
    std::string sku;
    std::optional<std::string> lot_number;     // generated when absent; an empty text is kept
    primitives::Decimal quantity;              // produced and remaining
    std::optional<Timestamp> production_date;  // the creation instant
    std::optional<Timestamp> expiration_date;
    std::optional<Timestamp> best_before_date;
    std::optional<std::string> supplier_lot;
    std::optional<Uuid> supplier_id;
    std::optional<Uuid> work_order_id;      // also the creation record's reference
    std::optional<Uuid> purchase_order_id;  // the reference when there is no work order
    std::optional<primitives::Decimal> cost_per_unit;
    std::optional<json::Value> attributes;  // {} when absent
    std::optional<std::string> notes;
    std::optional<std::int32_t> location_id;  // the location that receives the whole quantity
};

// Present fields replace the stored ones; none can be cleared; any status may be set.
struct UpdateLot {
    std::optional<LotStatus> status;
    std::optional<Timestamp> expiration_date;
    std::optional<Timestamp> best_before_date;
    std::optional<primitives::Decimal> cost_per_unit;
    std::optional<json::Value> attributes;
    std::optional<std::string> notes;
};

struct LotFilter {
    std::optional<std::string> sku;
    std::optional<std::string> lot_number;
    std::optional<LotStatus> status;
    std::optional<Uuid> supplier_id;
    std::optional<bool> has_remaining;   // true: remaining above zero; false is as absent
    std::optional<std::uint32_t> limit;  // 100 when absent, no upper bound
    std::optional<std::uint32_t> offset;
};

struct AdjustLotQuantity {
    Uuid lot_id;
    primitives::Decimal quantity_change;  // signed
    std::string reason;
    std::optional<std::string> reference_type;  // "manual_adjustment"
    std::optional<Uuid> reference_id;           // the lot's own id
    std::optional<std::int32_t> location_id;    // the journal row's to-location
    std::optional<std::string> performed_by;
};

struct ConsumeLot {
    Uuid lot_id;
    primitives::Decimal quantity;
    std::string reference_type;
    Uuid reference_id;
    std::optional<std::int32_t> location_id;  // the journal row's from-location
    std::optional<std::string> performed_by;
};

struct ReserveLot {
    Uuid lot_id;
    primitives::Decimal quantity;
    std::string reference_type;
    Uuid reference_id;
    std::optional<std::int64_t> expires_in_seconds;  // no expiry when absent
};

struct TransferLotQuantity {
    Uuid lot_id;
    std::int32_t from_location_id = 0;
    std::int32_t to_location_id = 0;
    primitives::Decimal quantity;  // above zero
    std::optional<std::string> reason;
    std::optional<std::string> performed_by;
};

struct SplitLot {
    Uuid parent_lot_id;
    primitives::Decimal quantity;
    std::optional<std::string> new_lot_number;  // the parent's number + "-SPLIT"
    std::optional<std::string> notes;
};

struct MergeLots {
    std::vector<Uuid> lot_ids;                  // at least two, each once; the first gives the dates and cost
    std::optional<std::string> new_lot_number;  // "MERGED-" + "%Y%m%d%H%M%S" of now
    std::optional<std::string> notes;
};

struct CreateLotCertificate {
    Uuid lot_id;
    CertificateType certificate_type = CertificateType::Coa;
    std::optional<std::string> certificate_number;
    std::optional<std::string> document_url;
    std::optional<std::string> issued_by;
    std::optional<Timestamp> issued_at;
    std::optional<Timestamp> expires_at;
    std::optional<std::string> notes;
};

}  // namespace velmora::core
