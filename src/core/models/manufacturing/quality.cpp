// The text forms and parsers of the quality vocabularies, their lenient readings and the
// completion rule of an inspection.
#include "core/models/manufacturing/quality.hpp"

#include <array>

#include "core/models/enum_text.hpp"
#include "core/unicode.hpp"

namespace velmora::core {

namespace {

// Turns the quality enumerations into words and back, and derives an inspection's status from its
// items. Words can be read in two ways: the parse functions report an unknown word, while the
// lenient ones replace it with a fixed default and so cannot fail. Both the text functions and the
// parsers use the tables here, whose order must follow the enumerators. The lenient readings have
// word lists of their own, so a new enumerator has to be added there too.
constexpr std::array<std::string_view, 6> kInspectionTypeTexts{"incoming", "receiving", "in_process",
                                                               "final",    "random",    "return"};
constexpr std::array<std::string_view, 8> kInspectionStatusTexts{"pending", "scheduled",    "in_progress", "passed",
                                                                 "failed",  "partial_pass", "on_hold",     "cancelled"};
// Results belong to single items and statuses to the whole inspection, and their words differ:
// "pass" is a result, "passed" a status. derive_completion_status leads from one to the other.
constexpr std::array<std::string_view, 4> kInspectionResultTexts{"pending", "pass", "fail", "conditional_pass"};
constexpr std::array<std::string_view, 6> kNcrSourceTexts{"inspection",     "customer_complaint", "internal_audit",
                                                          "supplier_issue", "production_defect",  "shipping_damage"};
constexpr std::array<std::string_view, 4> kSeverityTexts{"critical", "major", "minor", "observation"};
// parse_ncr_status casts a position in this table straight to NcrStatus, so reordering the words
// would silently change what is read.
constexpr std::array<std::string_view, 8> kNcrStatusTexts{
    "open",   "under_review", "pending_disposition", "corrective_action", "preventive_action", "verification",
    "closed", "cancelled"};
constexpr std::array<std::string_view, 7> kDispositionTexts{"use_as_is",        "rework",    "repair",         "scrap",
                                                            "return_to_vendor", "downgrade", "sort_and_screen"};
constexpr std::array<std::string_view, 8> kHoldTypeTexts{
    "quality_inspection", "customer_return",   "recall", "damaged", "expired", "quarantine",
    "regulatory_hold",    "investigation_hold"};

// The lenient readings compare the lower-cased text with whole words only.
template <class E, std::size_t N>
E lenient(const std::array<EnumSpelling<E>, N>& words, std::string_view text, E fallback) {
    // Only case is forgiven. Blanks are kept, so " critical" matches no word and yields the
    // fallback.
    const std::string lower = to_lower(text);
    for (const EnumSpelling<E>& w : words) {
        if (lower == w.text) return w.value;
    }
    return fallback;
}

// "incoming" is left out because it is the fallback of lenient_inspection_type: the word itself,
// an empty text and an unknown one all give Incoming.
constexpr std::array<EnumSpelling<InspectionType>, 5> kLenientTypes{{
    {"receiving", InspectionType::Receiving},
    {"in_process", InspectionType::InProcess},
    {"final", InspectionType::Final},
    {"random", InspectionType::Random},
    {"return", InspectionType::Return},
}};
// Unlike the strict parser's table, this one also takes the short words "customer", "supplier" and
// "production". "inspection" needs no entry, being the fallback.
constexpr std::array<EnumSpelling<NonConformanceSource>, 8> kLenientSources{{
    {"customer_complaint", NonConformanceSource::CustomerComplaint},
    {"customer", NonConformanceSource::CustomerComplaint},
    {"internal_audit", NonConformanceSource::InternalAudit},
    {"supplier_issue", NonConformanceSource::SupplierIssue},
    {"supplier", NonConformanceSource::SupplierIssue},
    {"production_defect", NonConformanceSource::ProductionDefect},
    {"production", NonConformanceSource::ProductionDefect},
    {"shipping_damage", NonConformanceSource::ShippingDamage},
}};
// "minor" is reached through the fallback, so a misspelt "critcal" also becomes Minor without any
// error. Use parse_severity where an unknown word must be noticed.
constexpr std::array<EnumSpelling<Severity>, 3> kLenientSeverities{{
    {"critical", Severity::Critical},
    {"major", Severity::Major},
    {"observation", Severity::Observation},
}};

}  // namespace

std::string_view inspection_type_text(InspectionType v) noexcept { return enum_text(kInspectionTypeTexts, v); }
std::string_view inspection_status_text(InspectionStatus v) noexcept { return enum_text(kInspectionStatusTexts, v); }
std::string_view inspection_result_text(InspectionResult v) noexcept { return enum_text(kInspectionResultTexts, v); }
std::string_view ncr_source_text(NonConformanceSource v) noexcept { return enum_text(kNcrSourceTexts, v); }
std::string_view severity_text(Severity v) noexcept { return enum_text(kSeverityTexts, v); }
std::string_view ncr_status_text(NcrStatus v) noexcept { return enum_text(kNcrStatusTexts, v); }
std::string_view disposition_text(Disposition v) noexcept { return enum_text(kDispositionTexts, v); }
std::string_view hold_type_text(HoldType v) noexcept { return enum_text(kHoldTypeTexts, v); }

std::optional<InspectionType> parse_inspection_type(std::string_view text) noexcept {
    return parse_enum_text<InspectionType>(kInspectionTypeTexts, text);
}
std::optional<InspectionStatus> parse_inspection_status(std::string_view text) noexcept {
    return parse_enum_text<InspectionStatus>(kInspectionStatusTexts, text);
}
std::optional<InspectionResult> parse_inspection_result(std::string_view text) noexcept {
    return parse_enum_text<InspectionResult>(kInspectionResultTexts, text);
}
std::optional<NonConformanceSource> parse_ncr_source(std::string_view text) noexcept {
    return parse_enum_text<NonConformanceSource>(kNcrSourceTexts, text);
}
std::optional<Severity> parse_severity(std::string_view text) noexcept {
    return parse_enum_text<Severity>(kSeverityTexts, text);
}
std::optional<Disposition> parse_disposition(std::string_view text) noexcept {
    return parse_enum_text<Disposition>(kDispositionTexts, text);
}
std::optional<HoldType> parse_hold_type(std::string_view text) noexcept {
    return parse_enum_text<HoldType>(kHoldTypeTexts, text);
}

// Differs from the other parsers in returning an error message instead of an empty optional;
// building the strings may allocate, so it is not noexcept.
std::expected<NcrStatus, std::string> parse_ncr_status(std::string_view text) {
    const std::string lower = to_lower(text);
    for (std::size_t i = 0; i < kNcrStatusTexts.size(); ++i) {
        if (lower == kNcrStatusTexts[i]) return static_cast<NcrStatus>(i);
    }
    // The message quotes the caller's text before lower-casing, so "Foo" is reported as "Unknown
    // NCR status: Foo".
    return std::unexpected("Unknown NCR status: " + std::string(text));
}

InspectionType lenient_inspection_type(std::string_view text) {
    return lenient(kLenientTypes, text, InspectionType::Incoming);
}
NonConformanceSource lenient_ncr_source(std::string_view text) {
    return lenient(kLenientSources, text, NonConformanceSource::Inspection);
}
Severity lenient_severity(std::string_view text) { return lenient(kLenientSeverities, text, Severity::Minor); }

// One pass over the items keeps two flags: all_pass holds until an item is less than a full pass,
// any_pass is set by a full or conditional one. The order of the items does not affect the
// outcome.
InspectionStatus derive_completion_status(std::span<const InspectionItem> items) noexcept {
    // Without this test an empty list would leave all_pass true and count as Passed.
    if (items.empty()) return InspectionStatus::InProgress;
    bool all_pass = true;
    bool any_pass = false;
    for (const InspectionItem& item : items) {
        switch (item.result) {
            case InspectionResult::Pending:
                // One pending item outweighs everything else, even failures already seen: Fail,
                // Pending is still InProgress.
                return InspectionStatus::InProgress;
            case InspectionResult::Pass:
                any_pass = true;
                break;
            case InspectionResult::ConditionalPass:
                // A conditional pass sets any_pass but clears all_pass, so an inspection with only
                // conditional passes ends as PartialPass, neither Passed nor Failed.
                any_pass = true;
                all_pass = false;
                break;
            case InspectionResult::Fail:
                all_pass = false;
                break;
        }
    }
    if (all_pass) return InspectionStatus::Passed;
    // Reached when some item was not a full pass. Pass, Fail gives PartialPass; Fail, Fail gives
    // Failed, so a single failure does not fail an inspection that has a passing item.
    return any_pass ? InspectionStatus::PartialPass : InspectionStatus::Failed;
}

}  // namespace velmora::core
