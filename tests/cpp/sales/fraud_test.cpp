// Tests of fraud screening below the Python layer: the enumeration texts, the risk rule, the
// JSON form of the signals in both directions with the refusals of its strict reader, and the
// row readers on a real SQLite file with rows the repository would never write.
#include "db/repos/sales/fraud.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/models/sales/fraud.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::FraudDecision;
using velmora::core::FraudSignal;
using velmora::core::FraudSignalInput;
using velmora::core::FraudSignalType;
using velmora::core::Timestamp;
using velmora::core::Uuid;
using velmora::db::FraudRepository;
using velmora::testing::error_text;

// Parsed during static initialization and dereferenced without a check, so the text has to be a
// valid UUID. It must also stay equal to kOrderText: the tests build JSON and SQL from the text
// and look the row up by the parsed value.
const Uuid kOrder = *Uuid::parse("7d444840-9dc0-11d1-b245-5ffdce74fad2");
constexpr const char* kOrderText = "7d444840-9dc0-11d1-b245-5ffdce74fad2";

// ---- Enumerations and the risk rule ---------------------------------------------------------------

TEST(FraudEnumerations, ParseTheWholeTextWithAsciiCaseFolded) {
    using velmora::core::parse_fraud_decision;
    using velmora::core::parse_fraud_signal_type;
    for (const char* text : {"velocity_spike", "VELOCITY_SPIKE", "Velocity_Spike"}) {
        EXPECT_EQ(parse_fraud_signal_type(text), FraudSignalType::VelocitySpike) << text;
    }
    EXPECT_EQ(parse_fraud_signal_type("Proxy_VPN"), FraudSignalType::ProxyVpn);
    EXPECT_EQ(velmora::core::fraud_signal_type_text(FraudSignalType::UnusualTime), "unusual_time");
    // The whole text must match: an outer space, a hyphen in place of the underscore, or an empty
    // text gives no value. Only the case of the letters is forgiven.
    for (const char* bad : {" velocity_spike", "velocity_spike ", "velocity-spike", ""}) {
        EXPECT_FALSE(parse_fraud_signal_type(bad)) << bad;
    }
    EXPECT_EQ(parse_fraud_decision("Accept"), FraudDecision::Accept);
    EXPECT_EQ(parse_fraud_decision("REVIEW"), FraudDecision::Review);
    EXPECT_EQ(parse_fraud_decision("reject"), FraudDecision::Reject);
    EXPECT_FALSE(parse_fraud_decision("approve"));
}

// Every ordered comparison with NaN is false, so a running maximum that starts at 0.0 and moves
// only to a greater score meets these expectations: {0.3, NaN, 0.2} stays at 0.3, and a lone NaN
// leaves 0.0. Seeding from the first score instead would let a leading NaN stick and break the
// {NaN, 0.9} case.
TEST(FraudRiskRule, NaNNeverWinsAndTheStartIsZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto risk = [](std::vector<double> scores) {
        std::vector<FraudSignalInput> in;
        for (double s : scores) in.push_back({.score = s});
        return velmora::core::fraud_risk_score(in);
    };
    EXPECT_EQ(risk({nan}), 0.0);
    EXPECT_EQ(risk({0.3, nan, 0.2}), 0.3);
    EXPECT_EQ(risk({nan, 0.9}), 0.9);
    EXPECT_EQ(velmora::core::initial_fraud_decision(0.8), FraudDecision::Review);
    // nextafter gives the largest double below 0.8, so this line and the one before it fix the
    // boundary exactly: 0.8 itself already means Review, and one step less means Accept.
    EXPECT_EQ(velmora::core::initial_fraud_decision(std::nextafter(0.8, 0.0)), FraudDecision::Accept);
    EXPECT_EQ(velmora::core::initial_fraud_decision(1e300), FraudDecision::Review);
}

// ---- Signals JSON ------------------------------------------------------------------------------------

FraudSignal signal(double score, std::string details = "") {
    // 1714564801 seconds plus 500000000 nanoseconds is 2024-05-01T12:00:01.500Z, the instant
    // spelled out in the expected JSON below. Changing it here means changing those texts too.
    return FraudSignal{.order_id = kOrder,
                       .signal_type = FraudSignalType::ProxyVpn,
                       .score = score,
                       .details = std::move(details),
                       .detected_at = *Timestamp::from_unix(1714564801, 500000000)};
}

TEST(FraudSignalsJson, WritesFiveMembersInFieldOrder) {
    EXPECT_EQ(velmora::core::fraud_signals_to_json({}), "[]");
    // The two signals cover a whole score, which keeps its decimal point (1 becomes 1.0), and
    // details with a newline and quotes. Inside the raw literal, \n is a backslash and a letter,
    // that is, the escaped form and not a line break.
    EXPECT_EQ(velmora::core::fraud_signals_to_json({signal(1, "a\n\"b\""), signal(0.85)}),
              std::string(R"([{"order_id":")") + kOrderText +
                  R"(","signal_type":"proxy_vpn","score":1.0,"details":"a\n\"b\"","detected_at":"2024-05-01T12:00:01.500Z"},)"
                  R"({"order_id":")" + kOrderText +
                  R"(","signal_type":"proxy_vpn","score":0.85,"details":"","detected_at":"2024-05-01T12:00:01.500Z"}])");
    // JSON has no number for infinity, so it is written as null. The reader refuses a null score,
    // as the null_score case shows, so such a signal does not survive a round trip.
    EXPECT_NE(velmora::core::fraud_signals_to_json({signal(std::numeric_limits<double>::infinity())})
                  .find(R"("score":null)"),
              std::string::npos);
    // A very small and a negative score come back equal to the doubles that were written; neither
    // is clamped into 0 to 1.
    const std::vector<FraudSignal> back = {signal(1e-7, "x"), signal(-0.5)};
    EXPECT_EQ(velmora::core::fraud_signals_from_json(velmora::core::fraud_signals_to_json(back)), back);
}

TEST(FraudSignalsJson, ReadsMembersInAnyOrderAndTheArrayForm) {
    // The first element shuffles the members, adds an unknown one that must be ignored, gives the
    // score as an integer, and uses an offset: 14:00:01.5+02:00 is 12:00:01.5 UTC, the instant
    // signal() uses. The second element has no names, so its values must stand in field order.
    const std::string text = std::string(R"([{"score": 2, "extra": [1], "details": "d", "detected_at": "2024-05-01T14:00:01.5+02:00",)"
                                         R"( "signal_type": "unusual_time", "order_id": ")") + kOrderText +
                             R"("}, [")" + kOrderText + R"(", "proxy_vpn", 0.5, "", "2024-05-01T12:00:01.500Z"]])";
    auto read = velmora::core::fraud_signals_from_json(text);
    ASSERT_TRUE(read) << read.error().to_string();
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].signal_type, FraudSignalType::UnusualTime);
    EXPECT_EQ((*read)[0].score, 2.0);
    EXPECT_EQ((*read)[0].detected_at, signal(0).detected_at);
    EXPECT_EQ((*read)[1], signal(0.5));
}

struct BadSignals {
    // Becomes the last part of the test name, so it must be unique in the list and hold only
    // letters, digits and underscores.
    const char* name;
    std::string text;
    std::string error_part;  // found in the reader's message
};

class FraudSignalsJsonFaults : public ::testing::TestWithParam<BadSignals> {};

TEST_P(FraudSignalsJsonFaults, AreRefused) {
    auto read = velmora::core::fraud_signals_from_json(GetParam().text);
    // Has to be fatal: the next line reads the error, which exists only when the read failed.
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().to_string().find(GetParam().error_part), std::string::npos) << read.error().to_string();
}

// Closes the object but not the array, so each case adds its own "]". kHead opens both and ends
// after a comma, ready for the next member.
const std::string kTail = R"(, "details": "", "detected_at": "2024-05-01T12:00:01Z"})";
const std::string kHead = std::string(R"([{"order_id": ")") + kOrderText + R"(", )";

// Each text departs from a readable one in a single respect, so that the expected message can come
// only from that fault. Proxy_VPN is refused here although parse_fraud_signal_type accepts it: the
// JSON reader takes the lower-case spelling only.
INSTANTIATE_TEST_SUITE_P(
    Cases, FraudSignalsJsonFaults,
    ::testing::Values(
        BadSignals{"type_not_lower_case", kHead + R"("signal_type": "Proxy_VPN", "score": 1)" + kTail + "]",
                   "unknown variant `Proxy_VPN`, expected one of `velocity_spike`, `address_mismatch`"},
        BadSignals{"null_score", kHead + R"("signal_type": "proxy_vpn", "score": null)" + kTail + "]",
                   "invalid type: null, expected f64"},
        BadSignals{"repeated_member", kHead + R"("signal_type": "proxy_vpn", "score": 1, "score": 2)" + kTail + "]",
                   "duplicate field `score`"},
        BadSignals{"missing_member", kHead + R"("signal_type": "proxy_vpn")" + kTail + "]", "missing field `score`"},
        BadSignals{"short_array", std::string(R"([[")") + kOrderText + R"(", "proxy_vpn", 1, ""]])",
                   "invalid length 4, expected struct FraudSignal with 5 elements"},
        BadSignals{"bad_uuid", R"([{"order_id": "x", "signal_type": "proxy_vpn", "score": 1)" + kTail + "]",
                   "UUID parsing failed: "},
        BadSignals{"bad_instant", kHead + R"("signal_type": "proxy_vpn", "score": 1, "details": "",)"
                                          R"( "detected_at": "2024-05-01 12:00:01"}])",
                   "premature end of input"},  // no offset
        BadSignals{"not_an_array", "{}", "invalid type: map, expected a sequence"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Rows -----------------------------------------------------------------------------------------

class FraudRowsTest : public velmora::testing::RepositoryTest<FraudRepository> {};

// The same spelling, Proxy_VPN, is stored in both places: inside the signals JSON it fails the
// row, while in the signal_type column of a rule it is read with its case folded.
TEST_F(FraudRowsTest, AStoredSignalTypeOutOfLowerCaseFailsTheRowButNotTheRuleColumn) {
    const std::string stored = kHead + R"("signal_type": "Proxy_VPN", "score": 1)" + kTail + "]";
    exec("INSERT INTO fraud_assessments (order_id, signals) VALUES ('" + std::string(kOrderText) + "', '" + stored + "')");
    const std::string text = error_text(repo().get_assessment(kOrder));
    // rfind with position 0 tests for a prefix. The message echoes the first 50 characters of the
    // stored text: the opening up to the id takes 15, so the echo ends one digit short of the full
    // order id.
    EXPECT_EQ(text.rfind("Database error: Conversion error from type Text at index: 0, Invalid JSON for "
                         "fraud_assessment.signals: '" + stored.substr(0, 50) + "...' - unknown variant `Proxy_VPN`",
                         0),
              0u)
        << text;
    // One unreadable row fails the whole list with the same error; it is not skipped.
    EXPECT_EQ(error_text(repo().list_assessments({})), text);

    // threshold and created_at are left out on purpose, so the checks below see what a rule reads
    // as without them.
    exec("INSERT INTO fraud_rules (id, name, signal_type, action, enabled) VALUES ('" + std::string(kOrderText) +
         "', 'r', 'Proxy_VPN', 'REJECT', 2)");
    auto rule = repo().get_rule(kOrder);
    // Two layers: the outer one tells whether the query succeeded, the inner one whether a row was
    // found.
    ASSERT_TRUE(rule && *rule) << error_text(rule);
    EXPECT_EQ((*rule)->signal_type, FraudSignalType::ProxyVpn);
    EXPECT_EQ((*rule)->action, FraudDecision::Reject);
    EXPECT_TRUE((*rule)->enabled);  // 2 is true
    EXPECT_EQ((*rule)->threshold, 0.5);
    // The column default datetime('now') reads as that UTC instant.
    const std::string stored_at = value("SELECT created_at FROM fraud_rules");
    // SQLite's datetime() puts a space between date and time, so the absence of a 'T' shows that
    // the stored text has that form and that parse_stored_timestamp is really being tried on it.
    EXPECT_EQ(stored_at.find('T'), std::string::npos);
    EXPECT_EQ((*rule)->created_at, *velmora::core::parse_stored_timestamp(stored_at));
}

TEST_F(FraudRowsTest, ShortSignalTextsAreEchoedWholeAndStoredWordsAreChecked) {
    // The text has 3 characters, well under the 50 that are echoed, yet the dots still follow it.
    // Column 2 is where the 1 stands.
    exec("INSERT INTO fraud_assessments (order_id, signals) VALUES ('" + std::string(kOrderText) + "', '[1]')");
    EXPECT_EQ(error_text(repo().get_assessment(kOrder)),
              "Database error: Conversion error from type Text at index: 0, Invalid JSON for "
              "fraud_assessment.signals: '[1]...' - invalid type: integer `1`, expected struct FraudSignal at line 1 "
              "column 2");
    // The signals are made readable first, so that the decision is the only thing left to fail.
    exec("UPDATE fraud_assessments SET signals = '[]', decision = 'approve'");
    EXPECT_EQ(error_text(repo().get_assessment(kOrder)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::fraud::FraudDecision for fraud_assessment.decision: 'approve' - Matching variant "
              "not found");
    exec("UPDATE fraud_assessments SET decision = 'Review', risk_score = 1");
    auto a = repo().get_assessment(kOrder);
    ASSERT_TRUE(a && *a) << error_text(a);
    EXPECT_EQ((*a)->decision, FraudDecision::Review);
    EXPECT_EQ((*a)->risk_score, 1.0);  // an INTEGER widens

    // A disabled rule is in the table, so the empty result shows filtering and not merely an empty
    // table.
    exec("INSERT INTO fraud_rules (id, name, signal_type, enabled) VALUES ('" + Uuid::new_v4().to_string() +
         "', 'off', 'unusual_time', 0)");
    auto active = repo().get_active_rules();
    ASSERT_TRUE(active) << error_text(active);
    EXPECT_TRUE(active->empty());
}

TEST_F(FraudRowsTest, UpdateCanClearTheDescriptionAndListsClampTheirLimit) {
    auto rule = repo().create_rule({.name = "r", .description = "d", .signal_type = FraudSignalType::GeoIpAnomaly,
                                    .threshold = 0.4, .action = FraudDecision::Review});
    ASSERT_TRUE(rule) << error_text(rule);
    // Naming the field with an empty optional clears it, whereas a field left out is kept, as the
    // threshold of 0.4 shows.
    auto cleared = repo().update_rule(rule->id, {.description = std::optional<std::string>()});
    ASSERT_TRUE(cleared) << error_text(cleared);
    EXPECT_FALSE(cleared->description);
    EXPECT_EQ(cleared->threshold, 0.4);

    // Adds 1100 rules to the one created above, 1101 in all. printf pads the counter to twelve
    // digits, so each id is distinct and well formed: 7 ends in 000000000007. The total must stay
    // above 1000, or the clamp below would not be reached.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1100) "
         "INSERT INTO fraud_rules (id, name, signal_type) SELECT printf('00000000-0000-4000-8000-%012d', i), 'n', "
         "'proxy_vpn' FROM n");
    auto page = repo().list_rules({.limit = 5000});
    ASSERT_TRUE(page) << error_text(page);
    EXPECT_EQ(page->size(), 1000u);
    // Without a limit the page holds 500 rules; skipping one still leaves 1100, so the size comes
    // from the default and not from running out of rows.
    auto unpaged = repo().list_rules({.offset = 1});
    ASSERT_TRUE(unpaged) << error_text(unpaged);
    EXPECT_EQ(unpaged->size(), 500u);
    auto active = repo().get_active_rules();
    ASSERT_TRUE(active) << error_text(active);
    // The active rules are not paged: all 1101 come back, past the cap of 1000 on list_rules. The
    // count also relies on rules being enabled when nothing says otherwise.
    EXPECT_EQ(active->size(), 1101u);
}

}  // namespace
