// The records, inputs and enumerations of fraud screening, the rule that turns signals into a
// risk score and a first decision, and the JSON form in which an assessment keeps its signals.
// Not the storage of them (db/repos/sales/fraud) nor their Python classes.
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

// The kind of a risk signal, in declaration order.
enum class FraudSignalType : std::uint8_t {
    VelocitySpike,
    AddressMismatch,
    HighValueFirstOrder,
    GeoIpAnomaly,
    BinCountryMismatch,
    DeviceFingerprint,
    ProxyVpn,
    DisposableEmail,
    PaymentRetries,
    UnusualTime,
};

// The outcome of an assessment and the action of a rule.
enum class FraudDecision : std::uint8_t { Accept, Review, Reject };

// The snake_case texts; the parsers take the whole text with ASCII letters folded, nothing
// trimmed, no aliases.
std::string_view fraud_signal_type_text(FraudSignalType type) noexcept;
std::optional<FraudSignalType> parse_fraud_signal_type(std::string_view text) noexcept;
std::string_view fraud_decision_text(FraudDecision decision) noexcept;
std::optional<FraudDecision> parse_fraud_decision(std::string_view text) noexcept;

inline constexpr std::string_view kFraudSignalTypeName = "velmora_core::models::fraud::FraudSignalType";
inline constexpr std::string_view kFraudDecisionName = "velmora_core::models::fraud::FraudDecision";

// One signal as a caller submits it. The score is meant to lie in 0.0..1.0, but nothing
// enforces or clamps it.
struct FraudSignalInput {
    FraudSignalType signal_type = FraudSignalType::VelocitySpike;
    double score = 0.0;
    std::string details;
};

// One signal as stored with an assessment: the assessment's order id and creation instant.
struct FraudSignal {
    Uuid order_id;
    FraudSignalType signal_type = FraudSignalType::VelocitySpike;
    double score = 0.0;
    std::string details;
    Timestamp detected_at;

    friend bool operator==(const FraudSignal&, const FraudSignal&) = default;
};

// One assessment per order; the order id is not checked against the orders.
struct FraudAssessment {
    Uuid order_id;
    double risk_score = 0.0;
    std::vector<FraudSignal> signals;  // in submitted order
    FraudDecision decision = FraudDecision::Accept;
    std::optional<std::string> reviewed_by;
    std::optional<std::string> review_notes;
    Timestamp created_at;
    Timestamp updated_at;
};

// A rule is stored for callers; the system never applies it.
struct FraudRule {
    Uuid id;
    std::string name;
    std::optional<std::string> description;
    FraudSignalType signal_type = FraudSignalType::VelocitySpike;
    double threshold = 0.0;
    FraudDecision action = FraudDecision::Review;
    bool enabled = true;
    Timestamp created_at;
    Timestamp updated_at;
};

struct CreateFraudAssessment {
    Uuid order_id;
    std::vector<FraudSignalInput> signals;
};

struct FraudAssessmentFilter {
    std::optional<FraudDecision> decision;
    std::optional<double> min_risk_score;
    std::optional<bool> unreviewed_only;  // only true filters
    std::optional<std::uint32_t> limit;   // 500 when absent, at most 1000
    std::optional<std::uint32_t> offset;
};

struct CreateFraudRule {
    std::string name;
    std::optional<std::string> description;
    FraudSignalType signal_type = FraudSignalType::VelocitySpike;
    double threshold = 0.0;
    FraudDecision action = FraudDecision::Review;
};

// A patch: an absent field keeps its column. `description` present and empty sets NULL. The
// signal type of a rule never changes.
struct UpdateFraudRule {
    std::optional<std::string> name;
    std::optional<std::optional<std::string>> description;
    std::optional<double> threshold;
    std::optional<FraudDecision> action;
    std::optional<bool> enabled;
};

struct FraudRuleFilter {
    std::optional<FraudSignalType> signal_type;
    std::optional<FraudDecision> action;
    std::optional<bool> enabled;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// The highest score, starting from 0.0: a NaN never wins, so the result is never NaN, and
// zero or negative scores give 0.0. Not clamped above (1.7 stays 1.7).
double fraud_risk_score(const std::vector<FraudSignalInput>& signals) noexcept;

// Review from 0.8 (inclusive), accept below; a new assessment is never rejected.
inline constexpr double kFraudReviewThreshold = 0.8;
FraudDecision initial_fraud_decision(double risk_score) noexcept;

// The stored form of a signal list: a compact array of objects with the members order_id,
// signal_type, score (shortest round-trip form, "1.0" for a whole number, null when not
// finite), details and detected_at (RFC 3339 ending in "Z"), in that order.
std::string fraud_signals_to_json(const std::vector<FraudSignal>& signals);

// The strict reading back: an array whose elements are objects with the five members in any
// order (others skipped, a missing or repeated one refused) or arrays of the five values; the
// signal type in its exact lower-case text only, the score a number (null refused), the
// instant RFC 3339 with any offset.
json::Result<std::vector<FraudSignal>> fraud_signals_from_json(std::string_view text);

}  // namespace velmora::core
