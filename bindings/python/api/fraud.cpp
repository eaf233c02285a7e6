// The Python classes of fraud screening: `Fraud`, `FraudSignalInput`, `FraudSignal`, `FraudAssessment` and `FraudRule`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

// Each function here hands out one Python class definition. It is built in a function-local static
// on the first call and returned by reference, so later calls give the same object and the
// reference stays valid until program exit. The operations class is built over `ApiState`, the
// four record classes over `NoData`. The functions do not call one another, so they can be called
// in any order.
const ClassDef& fraud_class() {
    static const ClassDef def = ClassBuilder<ApiState>("Fraud",
        "Fraud operations: signal-based risk assessments, manual review, and\n"
        "configurable rules. Enums cross as snake_case strings, timestamps as\n"
        "RFC3339 strings.")
        .build();
    return def;
}

const ClassDef& fraud_signal_input_class() {
    // The signal names and the score range stand here as help text; this function checks no value
    // against them.
    static const ClassDef def = ClassBuilder<NoData>("FraudSignalInput",
        "One fraud signal to submit with an assessment.\n"
        "\n"
        "`signal_type` is a snake_case string: velocity_spike, address_mismatch,\n"
        "high_value_first_order, geo_ip_anomaly, bin_country_mismatch,\n"
        "device_fingerprint, proxy_vpn, disposable_email, payment_retries,\n"
        "unusual_time. `score` is a confidence in the range 0.0 - 1.0.")
        .text_signature("(signal_type, score, details)")
        .build();
    return def;
}

const ClassDef& fraud_signal_class() {
    static const ClassDef def = ClassBuilder<NoData>("FraudSignal",
        "A single fraud signal recorded against an order.")
        .build();
    return def;
}

const ClassDef& fraud_assessment_class() {
    static const ClassDef def = ClassBuilder<NoData>("FraudAssessment",
        "A fraud risk assessment for an order.")
        .build();
    return def;
}

const ClassDef& fraud_rule_class() {
    static const ClassDef def = ClassBuilder<NoData>("FraudRule", "A configurable fraud detection rule.")
        .build();
    return def;
}

}  // namespace velmora::py::api
