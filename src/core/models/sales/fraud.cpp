// The enumeration texts, the risk rule and the JSON form of the signals of fraud screening.
#include "core/models/sales/fraud.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {

// Turns fraud signals into their stored JSON and back, maps the two fraud enumerations to text,
// and reduces submitted scores to a risk and a first decision. On reading, fraud_signals_from_json
// walks the array and gives each element to read_struct with kSignalShape, which calls
// read_signal_field to fill one member of a FraudSignal at a time. The signal type table serves
// the text functions and both JSON directions, so changing a text also changes which stored JSON
// can still be read. The first error ends the reading, and the signals read so far are dropped.
constexpr std::array<std::string_view, 10> kSignalTypeTexts{
    "velocity_spike",       "address_mismatch",   "high_value_first_order", "geo_ip_anomaly",
    "bin_country_mismatch", "device_fingerprint", "proxy_vpn",              "disposable_email",
    "payment_retries",      "unusual_time"};
constexpr std::array<std::string_view, 3> kDecisionTexts{"accept", "review", "reject"};

// The position of an entry is the index that read_signal_field switches on, from 0 for order_id to
// 4 for detected_at, so reorder both together. The names must also match those written by
// fraud_signals_to_json.
constexpr std::array<json::Field, 5> kSignalFields{{
    {"order_id", true, false},
    {"signal_type", true, false},
    {"score", true, false},
    {"details", true, false},
    {"detected_at", true, false},
}};
constexpr json::Shape kSignalShape{"struct FraudSignal", kSignalFields, false};

json::Status read_signal_field(FraudSignal& s, std::size_t index, json::Reader& in) {
    switch (index) {
        case 0: {
            auto text = in.read_string();
            if (!text) return std::unexpected(std::move(text.error()));
            auto id = Uuid::parse(*text);
            // A string that is valid JSON but no UUID becomes a reader error here, so callers
            // handle a single error type.
            if (!id) return std::unexpected(in.error(json::custom("UUID parsing failed: " + describe_uuid_error(id.error()))));
            s.order_id = *id;
            return {};
        }
        case 1: {
            // The stored form is exact: no case folding here, unlike the column and argument parsers.
            auto i = in.read_variant(kSignalTypeTexts);
            if (!i) return std::unexpected(std::move(i.error()));
            // The cast holds only while the table keeps the enum's declaration order:
            // "geo_ip_anomaly" is at index 3, and GeoIpAnomaly has the value 3.
            s.signal_type = static_cast<FraudSignalType>(*i);
            return {};
        }
        case 2: {
            auto score = in.read_f64();
            if (!score) return std::unexpected(std::move(score.error()));
            s.score = *score;
            return {};
        }
        case 3: return in.read_string(s.details);
        // Index 4, detected_at. A field added to kSignalFields without its own case would also
        // land here and be parsed as an instant.
        default: {
            auto text = in.read_string();
            if (!text) return std::unexpected(std::move(text.error()));
            auto t = parse_rfc3339(*text);
            if (!t) return std::unexpected(in.error(json::custom(std::string(time_parse_error_message(t.error())))));
            s.detected_at = *t;
            return {};
        }
    }
}

}  // namespace

std::string_view fraud_signal_type_text(FraudSignalType type) noexcept { return enum_text(kSignalTypeTexts, type); }

std::optional<FraudSignalType> parse_fraud_signal_type(std::string_view text) noexcept {
    return parse_enum_text<FraudSignalType>(kSignalTypeTexts, text);
}

std::string_view fraud_decision_text(FraudDecision decision) noexcept { return enum_text(kDecisionTexts, decision); }

std::optional<FraudDecision> parse_fraud_decision(std::string_view text) noexcept {
    return parse_enum_text<FraudDecision>(kDecisionTexts, text);
}

// Takes the maximum, not a sum: scores 0.3, 0.85 and 0.5 give 0.85, and an empty list gives 0.0.
double fraud_risk_score(const std::vector<FraudSignalInput>& signals) noexcept {
    double risk = 0.0;
    for (const FraudSignalInput& s : signals) {
        if (s.score > risk) risk = s.score;  // false for NaN
    }
    return risk;
}

FraudDecision initial_fraud_decision(double risk_score) noexcept {
    return risk_score >= kFraudReviewThreshold ? FraudDecision::Review : FraudDecision::Accept;
}

std::string fraud_signals_to_json(const std::vector<FraudSignal>& signals) {
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const FraudSignal& s : signals) {
        w.begin_object();
        w.member("order_id", s.order_id.to_string());
        w.member("signal_type", fraud_signal_type_text(s.signal_type));
        w.member("score", s.score);
        w.member("details", s.details);
        w.member("detected_at", format_rfc3339(s.detected_at, UtcOffsetStyle::Z));
        w.end_object();
    }
    w.end_array();
    return out;
}

json::Result<std::vector<FraudSignal>> fraud_signals_from_json(std::string_view text) {
    json::Reader r(text);
    std::vector<FraudSignal> out;
    if (auto s = r.begin_array(); !s) return std::unexpected(std::move(s.error()));
    for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        // Declared inside the loop so that no member carries over from the previous element.
        FraudSignal signal;
        auto st = r.read_struct(kSignalShape, [&signal](std::size_t index, json::Reader& in) {
            return read_signal_field(signal, index, in);
        });
        if (!st) return std::unexpected(std::move(st.error()));
        out.push_back(std::move(signal));
    }
    if (auto s = r.end_array(); !s) return std::unexpected(std::move(s.error()));
    if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
    return out;
}

}  // namespace velmora::core
