// The quality records: inspections with their items, non-conformance reports, quality holds and
// defect codes; the inputs and filters they are written and listed from; the eight quality
// vocabularies with their stored texts, strict parsers and the lenient readings of the Python
// layer; and the rule that derives an inspection's outcome from its item results. Not their
// storage (db/repos/manufacturing/quality) nor the Python classes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/models/catalog/variant_names.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

// Declaration orders are fixed: they index the text and name tables.
enum class InspectionType : std::uint8_t { Incoming, Receiving, InProcess, Final, Random, Return };
enum class InspectionStatus : std::uint8_t {
    Pending,
    Scheduled,
    InProgress,
    Passed,
    Failed,
    PartialPass,
    OnHold,
    Cancelled,
};
enum class InspectionResult : std::uint8_t { Pending, Pass, Fail, ConditionalPass };
enum class NonConformanceSource : std::uint8_t {
    Inspection,
    CustomerComplaint,
    InternalAudit,
    SupplierIssue,
    ProductionDefect,
    ShippingDamage,
};
enum class Severity : std::uint8_t { Critical, Major, Minor, Observation };
enum class NcrStatus : std::uint8_t {
    Open,
    UnderReview,
    PendingDisposition,
    CorrectiveAction,
    PreventiveAction,
    Verification,
    Closed,
    Cancelled,
};
enum class Disposition : std::uint8_t { UseAsIs, Rework, Repair, Scrap, ReturnToVendor, Downgrade, SortAndScreen };
enum class HoldType : std::uint8_t {
    QualityInspection,
    CustomerReturn,
    Recall,
    Damaged,
    Expired,
    Quarantine,
    RegulatoryHold,
    InvestigationHold,
};

template <>
struct VariantNames<InspectionType> {
    static constexpr VariantTable table = VariantTable::InspectionType;
};
template <>
struct VariantNames<InspectionStatus> {
    static constexpr VariantTable table = VariantTable::InspectionStatus;
};
template <>
struct VariantNames<NonConformanceSource> {
    static constexpr VariantTable table = VariantTable::NonConformanceSource;
};
template <>
struct VariantNames<Severity> {
    static constexpr VariantTable table = VariantTable::Severity;
};
template <>
struct VariantNames<NcrStatus> {
    static constexpr VariantTable table = VariantTable::NcrStatus;
};
template <>
struct VariantNames<HoldType> {
    static constexpr VariantTable table = VariantTable::HoldType;
};

// The lower-case snake_case texts, the only forms written ("in_process", "partial_pass").
std::string_view inspection_type_text(InspectionType v) noexcept;
std::string_view inspection_status_text(InspectionStatus v) noexcept;
std::string_view inspection_result_text(InspectionResult v) noexcept;
std::string_view ncr_source_text(NonConformanceSource v) noexcept;
std::string_view severity_text(Severity v) noexcept;
std::string_view ncr_status_text(NcrStatus v) noexcept;
std::string_view disposition_text(Disposition v) noexcept;
std::string_view hold_type_text(HoldType v) noexcept;

// Strict: exactly one of the texts with A-Z folded, nothing trimmed, no other spelling
// ("canceled", "in-process" and the name form "InProcess" are refused).
std::optional<InspectionType> parse_inspection_type(std::string_view text) noexcept;
std::optional<InspectionStatus> parse_inspection_status(std::string_view text) noexcept;
std::optional<InspectionResult> parse_inspection_result(std::string_view text) noexcept;
std::optional<NonConformanceSource> parse_ncr_source(std::string_view text) noexcept;
std::optional<Severity> parse_severity(std::string_view text) noexcept;
std::optional<Disposition> parse_disposition(std::string_view text) noexcept;
std::optional<HoldType> parse_hold_type(std::string_view text) noexcept;
// The whole text lower-cased with full Unicode rules, then one of the eight texts exactly;
// "Unknown NCR status: " + the text as given otherwise.
std::expected<NcrStatus, std::string> parse_ncr_status(std::string_view text);

// The lenient readings of the creating Python methods: lower-cased (full Unicode), then a few
// words and short forms; every other text falls back to the first value and never fails.
// Incoming when no word matches.
InspectionType lenient_inspection_type(std::string_view text);
// Also "customer", "supplier" and "production"; inspection when no word matches.
NonConformanceSource lenient_ncr_source(std::string_view text);
// Critical, major and observation; minor for every other text.
Severity lenient_severity(std::string_view text);

inline constexpr std::string_view kInspectionTypeTypeName = "velmora_core::models::quality::InspectionType";
inline constexpr std::string_view kInspectionStatusTypeName = "velmora_core::models::quality::InspectionStatus";
inline constexpr std::string_view kInspectionResultTypeName = "velmora_core::models::quality::InspectionResult";
inline constexpr std::string_view kNcrSourceTypeName = "velmora_core::models::quality::NonConformanceSource";
inline constexpr std::string_view kSeverityTypeName = "velmora_core::models::quality::Severity";
inline constexpr std::string_view kNcrStatusTypeName = "velmora_core::models::quality::NcrStatus";
inline constexpr std::string_view kDispositionTypeName = "velmora_core::models::quality::Disposition";
inline constexpr std::string_view kHoldTypeTypeName = "velmora_core::models::quality::HoldType";

// ---- Inspections ---------------------------------------------------------------------------

struct InspectionItem {
    Uuid id;
    Uuid inspection_id;
    std::string sku;
    std::optional<std::string> lot_number;
    std::optional<std::string> serial_number;
    primitives::Decimal quantity_inspected;
    primitives::Decimal quantity_passed;
    primitives::Decimal quantity_failed;
    std::vector<std::string> defect_codes;
    std::optional<json::Value> measurements;
    InspectionResult result = InspectionResult::Pending;
    std::optional<std::string> notes;
    Timestamp created_at;
};

struct Inspection {
    Uuid id;
    std::string inspection_number;
    InspectionType inspection_type = InspectionType::Incoming;
    std::string reference_type;
    Uuid reference_id;
    InspectionStatus status = InspectionStatus::Pending;
    std::optional<std::string> inspector_id;  // free text, not an id this system checks
    std::optional<Timestamp> scheduled_at;
    std::optional<Timestamp> started_at;
    std::optional<Timestamp> completed_at;
    std::optional<std::string> notes;
    std::vector<InspectionItem> items;
    Timestamp created_at;
    Timestamp updated_at;
};

struct CreateInspectionItem {
    std::string sku;
    std::optional<std::string> lot_number;
    std::optional<std::string> serial_number;
    primitives::Decimal quantity_inspected;
};

// Nothing is validated: empty texts, any quantity and an empty item list are stored as given.
struct CreateInspection {
    InspectionType inspection_type = InspectionType::Incoming;
    std::string reference_type;
    Uuid reference_id;
    std::optional<std::string> inspector_id;
    std::optional<Timestamp> scheduled_at;
    std::optional<std::string> notes;
    std::vector<CreateInspectionItem> items;
};

// Present fields replace the stored ones; none can be cleared; any status may be set.
struct UpdateInspection {
    std::optional<InspectionStatus> status;
    std::optional<std::string> inspector_id;
    std::optional<Timestamp> scheduled_at;
    std::optional<std::string> notes;
};

// A keyset position: the stored `created_at` and `id` texts of the last row of the previous
// page, exactly as they stand in the row. Shared by the inspection and NCR lists.
struct QualityCursor {
    std::string created_at;
    std::string id;
};

// An absent field adds no condition; from/to bound created_at, both inclusive. The cursor,
// limit and offset apply to listing only, the offset only without a cursor.
struct InspectionFilter {
    std::optional<InspectionType> inspection_type;
    std::optional<InspectionStatus> status;
    std::optional<std::string> reference_type;
    std::optional<Uuid> reference_id;
    std::optional<std::string> inspector_id;
    std::optional<Timestamp> from_date;
    std::optional<Timestamp> to_date;
    std::optional<QualityCursor> cursor;
    std::optional<std::uint32_t> limit;  // 500 when absent, at most 1000
    std::optional<std::uint32_t> offset;
};

// The result is the caller's choice and is stored as given, whatever the quantities say.
struct RecordInspectionResult {
    Uuid item_id;
    primitives::Decimal quantity_passed;
    primitives::Decimal quantity_failed;
    InspectionResult result = InspectionResult::Pending;
    std::vector<std::string> defect_codes;
    std::optional<json::Value> measurements;  // absent clears the stored value
    std::optional<std::string> notes;         // absent clears the stored value
};

// The status a completion writes: in progress while there is no item or one is still
// pending; passed when every item passed; partial pass when any passed or passed on
// condition (a conditional pass alone is never a full pass); failed otherwise.
InspectionStatus derive_completion_status(std::span<const InspectionItem> items) noexcept;

// ---- Non-conformance reports ---------------------------------------------------------------

struct NonConformance {
    Uuid id;
    std::string ncr_number;
    std::optional<Uuid> inspection_id;
    NonConformanceSource source = NonConformanceSource::Inspection;
    Severity severity = Severity::Minor;
    NcrStatus status = NcrStatus::Open;
    std::string sku;
    std::optional<std::string> lot_number;
    std::optional<std::string> serial_number;
    primitives::Decimal quantity_affected;
    std::string description;
    std::optional<std::string> root_cause;
    std::optional<std::string> corrective_action;
    std::optional<std::string> preventive_action;
    std::optional<Disposition> disposition;
    std::optional<primitives::Decimal> disposition_quantity;
    std::optional<std::string> assigned_to;
    Timestamp created_at;
    Timestamp updated_at;
    std::optional<Timestamp> closed_at;
};

// Nothing is validated; a report starts open with everything else empty.
struct CreateNonConformance {
    std::string sku;
    std::string description;
    primitives::Decimal quantity_affected;
    NonConformanceSource source = NonConformanceSource::Inspection;
    Severity severity = Severity::Minor;
    std::optional<Uuid> inspection_id;
    std::optional<std::string> lot_number;
    std::optional<std::string> serial_number;
    std::optional<std::string> assigned_to;
};

// Present fields replace the stored ones; none can be cleared; closed_at is never touched.
struct UpdateNonConformance {
    std::optional<NcrStatus> status;
    std::optional<Severity> severity;
    std::optional<std::string> root_cause;
    std::optional<std::string> corrective_action;
    std::optional<std::string> preventive_action;
    std::optional<Disposition> disposition;
    std::optional<primitives::Decimal> disposition_quantity;
    std::optional<std::string> assigned_to;
};

struct NonConformanceFilter {
    std::optional<NonConformanceSource> source;
    std::optional<Severity> severity;
    std::optional<NcrStatus> status;
    std::optional<std::string> sku;
    std::optional<std::string> lot_number;
    std::optional<std::string> assigned_to;
    std::optional<Timestamp> from_date;
    std::optional<Timestamp> to_date;
    std::optional<QualityCursor> cursor;
    std::optional<std::uint32_t> limit;  // 500 when absent, at most 1000
    std::optional<std::uint32_t> offset;
};

// ---- Quality holds -------------------------------------------------------------------------

// Active while released_at is empty. expires_at is kept only: nothing compares it with the clock.
struct QualityHold {
    Uuid id;
    std::string sku;
    std::optional<std::string> lot_number;
    std::optional<std::string> serial_number;
    std::optional<std::int32_t> location_id;
    primitives::Decimal quantity_held;
    std::string reason;
    HoldType hold_type = HoldType::QualityInspection;
    std::optional<Uuid> ncr_id;
    std::optional<Uuid> inspection_id;
    std::string placed_by;
    std::optional<std::string> released_by;
    std::optional<std::string> release_notes;
    Timestamp placed_at;
    std::optional<Timestamp> released_at;
    std::optional<Timestamp> expires_at;
};

struct CreateQualityHold {
    std::string sku;
    std::string reason;
    std::string placed_by;
    primitives::Decimal quantity_held;
    HoldType hold_type = HoldType::QualityInspection;
    std::optional<std::string> lot_number;
    std::optional<std::string> serial_number;
    std::optional<std::int32_t> location_id;
    std::optional<Uuid> ncr_id;
    std::optional<Uuid> inspection_id;
    std::optional<Timestamp> expires_at;
};

struct ReleaseQualityHold {
    std::string released_by;
    std::optional<std::string> release_notes;
};

struct QualityHoldFilter {
    std::optional<std::string> sku;
    std::optional<std::string> lot_number;
    std::optional<HoldType> hold_type;
    std::optional<std::int32_t> location_id;
    std::optional<bool> active_only;     // false is as absent: released holds are included
    std::optional<std::uint32_t> limit;  // 100 when absent, no upper bound
    std::optional<std::uint32_t> offset;
};

// ---- Defect codes --------------------------------------------------------------------------

struct DefectCode {
    Uuid id;
    std::string code;  // unique across active and retired codes, case counts
    std::string name;
    std::optional<std::string> description;
    std::string category;
    Severity severity = Severity::Minor;
    bool is_active = true;
    Timestamp created_at;
};

struct CreateDefectCode {
    std::string code;
    std::string name;
    std::string category;
    std::optional<std::string> description;
    Severity severity = Severity::Minor;
};

}  // namespace velmora::core
