// The SQLite store of fraud assessments and fraud rules, with the SQL of each operation beside it.
#include "db/repos/sales/fraud.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "core/try.hpp"
#include "db/backend.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::FraudAssessment;
using core::FraudDecision;
using core::FraudRule;
using core::Result;
using core::Timestamp;
using core::Uuid;

namespace {

// Stores fraud assessments and fraud rules in SQLite and turns their rows back into records.
// Column positions are looked up by name into a small struct, and a row reader then fills the
// record field by field, stopping at the first column that does not read. The public row functions
// and the repository's queries share these readers. A write that returns a record prepares its
// texts first, changes the table and reads the row back inside the same transaction, so the caller
// gets what was stored and a failed read-back undoes the change.
constexpr std::string_view kAssessmentTable = "fraud_assessment";
constexpr std::string_view kRuleTable = "fraud_rule";

// Equal creation times keep a defined order: the later insert first.
constexpr std::string_view kNewestFirst = " ORDER BY created_at DESC, rowid DESC";

// Column positions found by name, so the SELECT * queries do not depend on the order of the
// table's columns. They are kept apart from the row reader, so one lookup can serve many rows of
// the same statement.
struct AssessmentColumns {
    int order_id, risk_score, signals, decision, reviewed_by, review_notes, created_at, updated_at;

    explicit AssessmentColumns(const ColumnLookup& c)
        : order_id(c.find("order_id")), risk_score(c.find("risk_score")), signals(c.find("signals")),
          decision(c.find("decision")), reviewed_by(c.find("reviewed_by")), review_notes(c.find("review_notes")),
          created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

struct RuleColumns {
    int id, name, description, signal_type, threshold, action, enabled, created_at, updated_at;

    explicit RuleColumns(const ColumnLookup& c)
        : id(c.find("id")), name(c.find("name")), description(c.find("description")),
          signal_type(c.find("signal_type")), threshold(c.find("threshold")), action(c.find("action")),
          enabled(c.find("enabled")), created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// The whole signal list sits in one JSON text. Text that does not parse fails the row, with the
// table, the column and the text in the failure, instead of giving an empty list.
SqlResult<std::vector<core::FraudSignal>> parse_signals_column(std::string_view text) {
    auto signals = core::fraud_signals_from_json(text);
    if (!signals) return std::unexpected(invalid_json_failure(kAssessmentTable, "signals", text, signals.error()));
    return std::move(*signals);
}

// Shared by an assessment's `decision` and a rule's `action`, which hold the same set of values.
// The table and column are passed in so that the failure names the place the bad text came from.
SqlResult<FraudDecision> decision_column(std::string_view table, std::string_view column, std::string_view text) {
    return require_variant(core::parse_fraud_decision(text), core::kFraudDecisionName, table, column, text);
}

// The signals are read first, then the other columns in the record's order.
SqlResult<FraudAssessment> read_assessment(const Statement& row, const AssessmentColumns& c) {
    FraudAssessment a;
    // When several columns are bad, the first one read decides the error the caller sees, so
    // moving these lines changes the message.
    VELMORA_TRY(a.signals, parse_text_at(row, c.signals, "signals", parse_signals_column));
    VELMORA_TRY(a.order_id, uuid_at(row, c.order_id, kAssessmentTable, "order_id"));
    VELMORA_TRY(a.risk_score, real_at(row, c.risk_score, "risk_score"));
    // The lambda fixes the table and column names, because parse_text_at hands its parser only the
    // text.
    VELMORA_TRY(a.decision, parse_text_at(row, c.decision, "decision", [](std::string_view t) {
                    return decision_column(kAssessmentTable, "decision", t);
                }));
    // Both are null from the insert until a review sets them, so null is a normal state here and
    // not a failure.
    VELMORA_TRY(a.reviewed_by, optional_text_at(row, c.reviewed_by, "reviewed_by"));
    VELMORA_TRY(a.review_notes, optional_text_at(row, c.review_notes, "review_notes"));
    VELMORA_TRY(a.created_at, datetime_at(row, c.created_at, kAssessmentTable, "created_at"));
    VELMORA_TRY(a.updated_at, datetime_at(row, c.updated_at, kAssessmentTable, "updated_at"));
    return a;
}

SqlResult<FraudRule> read_rule(const Statement& row, const RuleColumns& c) {
    FraudRule r;
    VELMORA_TRY(r.id, uuid_at(row, c.id, kRuleTable, "id"));
    VELMORA_TRY(r.name, text_at(row, c.name, "name"));
    VELMORA_TRY(r.description, optional_text_at(row, c.description, "description"));
    VELMORA_TRY(r.signal_type, parse_text_at(row, c.signal_type, "signal_type", [](std::string_view t) {
                    return require_variant(core::parse_fraud_signal_type(t), core::kFraudSignalTypeName, kRuleTable,
                                           "signal_type", t);
                }));
    VELMORA_TRY(r.threshold, real_at(row, c.threshold, "threshold"));
    VELMORA_TRY(r.action, parse_text_at(row, c.action, "action", [](std::string_view t) {
                    return decision_column(kRuleTable, "action", t);
                }));
    VELMORA_TRY(r.enabled, nonzero_flag_at(row, c.enabled, "enabled"));
    VELMORA_TRY(r.created_at, datetime_at(row, c.created_at, kRuleTable, "created_at"));
    VELMORA_TRY(r.updated_at, datetime_at(row, c.updated_at, kRuleTable, "updated_at"));
    return r;
}

constexpr std::string_view kSelectAssessment = R"(SELECT * FROM fraud_assessments WHERE order_id = ?)";
constexpr std::string_view kSelectRule = R"(SELECT * FROM fraud_rules WHERE id = ?)";

// Absence is an empty optional, not an error: get_assessment passes it on, while the writes turn
// it into a failure with require_row. The id comes in as text already formatted, so a retried
// write does not format it again.
SqlResult<std::optional<FraudAssessment>> select_assessment(Connection& c, const std::string& order_id) {
    return read_first<AssessmentColumns>(c, kSelectAssessment, read_assessment, order_id);
}

SqlResult<std::optional<FraudRule>> select_rule(Connection& c, const std::string& id) {
    return read_first<RuleColumns>(c, kSelectRule, read_rule, id);
}

}  // namespace

// Looks the columns up anew on every call, which suits a single row; the repository's queries hand
// the reader a column struct instead.
SqlResult<FraudAssessment> fraud_assessment_from_row(const Statement& row) {
    return read_assessment(row, AssessmentColumns(ColumnLookup(row)));
}

SqlResult<FraudRule> fraud_rule_from_row(const Statement& row) { return read_rule(row, RuleColumns(ColumnLookup(row))); }

// The caller supplies only the order and the signals. The score is computed from the signals and
// the decision from the score, all before the transaction starts, so an attempt only inserts and
// reads back.
Result<FraudAssessment> FraudRepository::create_assessment(const core::CreateFraudAssessment& input) const {
    // Computed once: every attempt of the retried write stores the same texts.
    const Timestamp now = Timestamp::now();
    const std::string now_text = core::format_rfc3339(now);
    const std::string order_id = input.order_id.to_string();
    std::vector<core::FraudSignal> signals;
    signals.reserve(input.signals.size());
    for (const core::FraudSignalInput& s : input.signals) {
        // Each signal gets the order id and the same instant as the row's created_at, whatever the
        // input holds.
        signals.push_back({.order_id = input.order_id,
                           .signal_type = s.signal_type,
                           .score = s.score,
                           .details = s.details,
                           .detected_at = now});
    }
    const double risk = core::fraud_risk_score(input.signals);
    const std::string_view decision = core::fraud_decision_text(core::initial_fraud_decision(risk));
    const std::string signals_text = core::fraud_signals_to_json(signals);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<FraudAssessment> {
        // The null reviewer is what the unreviewed_only filter looks for, and created_at equals
        // updated_at until the first review.
        VELMORA_CHECK(run_with(c, R"(INSERT INTO fraud_assessments (order_id, risk_score, signals, decision, reviewed_by, review_notes, created_at, updated_at)
                 VALUES (?, ?, ?, ?, NULL, NULL, ?, ?))",
                               order_id, risk, signals_text, decision, now_text, now_text));
        // A non-finite score was written as null and fails this read, which rolls the insert back.
        return require_row(select_assessment(c, order_id));
    });
}

Result<std::optional<FraudAssessment>> FraudRepository::get_assessment(const Uuid& order_id) const {
    const std::string id = order_id.to_string();
    return plain_read(pool_, [&](Connection& c) { return select_assessment(c, id); });
}

Result<std::vector<FraudAssessment>> FraudRepository::list_assessments(const core::FraudAssessmentFilter& filter) const {
    // The always-true condition lets each filter append " AND ..." without knowing whether it is
    // the first. A decision plus a minimum of 0.5 gives "WHERE 1=1 AND decision = ? AND risk_score
    // >= ?" with two values, so each placeholder and its value must be added in the same order.
    std::string sql = "SELECT * FROM fraud_assessments WHERE 1=1";
    SqlParams params;
    if (filter.decision) {
        sql += " AND decision = ?";
        params.emplace_back(std::string(core::fraud_decision_text(*filter.decision)));
    }
    // The bound is inclusive: a minimum of 0.5 keeps a row scored exactly 0.5.
    if (filter.min_risk_score) {
        sql += " AND risk_score >= ?";
        params.emplace_back(*filter.min_risk_score);
    }
    if (filter.unreviewed_only.value_or(false)) sql += " AND reviewed_by IS NULL";
    // The ordering has to come before the page clause, since SQL accepts LIMIT only after ORDER
    // BY.
    sql += kNewestFirst;
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) {
        return read_all_bound<AssessmentColumns>(c, sql, params, read_assessment);
    });
}

// The update has no condition on an earlier review, so a second review replaces the decision,
// reviewer and notes of the first. The risk score, the signals and created_at stay as they were.
Result<FraudAssessment> FraudRepository::review_assessment(const Uuid& order_id, FraudDecision decision,
                                                           const std::string& reviewer,
                                                           const std::optional<std::string>& notes) const {
    const std::string now = core::format_rfc3339(Timestamp::now());
    const std::string id = order_id.to_string();
    // The changed-row count is not looked at: the read-back finds a missing assessment, and its
    // NotFound is not a busy failure, so it is not retried.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<FraudAssessment> {
        // The values are bound by position: the four SET values first, then the order id for the
        // WHERE clause.
        VELMORA_CHECK(run_with(
            c, R"(UPDATE fraud_assessments SET decision = ?, reviewed_by = ?, review_notes = ?, updated_at = ? WHERE order_id = ?)",
            core::fraud_decision_text(decision), reviewer, notes, now, id));
        return require_row(select_assessment(c, id));
    });
}

Result<FraudRule> FraudRepository::create_rule(const core::CreateFraudRule& input) const {
    // Generated outside the transaction, so every attempt inserts the same id and the read-back
    // looks for the right row.
    const std::string id = Uuid::new_v4().to_string();
    const std::string now = core::format_rfc3339(Timestamp::now());
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<FraudRule> {
        // The literal 1 enables the rule at once, so get_active_rules returns it as soon as the
        // transaction commits.
        VELMORA_CHECK(run_with(c, R"(INSERT INTO fraud_rules (id, name, description, signal_type, threshold, action, enabled, created_at, updated_at)
                 VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?))",
                               id, input.name, input.description, core::fraud_signal_type_text(input.signal_type),
                               input.threshold, core::fraud_decision_text(input.action), now, now));
        return require_row(select_rule(c, id));
    });
}

Result<std::optional<FraudRule>> FraudRepository::get_rule(const Uuid& id) const {
    const std::string text = id.to_string();
    return plain_read(pool_, [&](Connection& c) { return select_rule(c, text); });
}

// Builds the statement from the fields present in the patch; absent ones keep their stored values.
// The signal type is not among them, so it stays as created.
Result<FraudRule> FraudRepository::update_rule(const Uuid& id, const core::UpdateFraudRule& patch) const {
    const std::string id_text = id.to_string();
    PartialUpdate update("fraud_rules", core::format_rfc3339(Timestamp::now()));
    if (patch.name) update.set("name = ?", *patch.name);
    // Passed whole, without the presence test used for the other fields, because a description can
    // also be cleared and not only replaced or left alone.
    update.set_clearable("description = ?", patch.description);
    if (patch.threshold) update.set("threshold = ?", *patch.threshold);
    if (patch.action) update.set("action = ?", std::string(core::fraud_decision_text(*patch.action)));
    if (patch.enabled) update.set("enabled = ?", static_cast<std::int64_t>(*patch.enabled));
    update.where_id(id);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<FraudRule> {
        // An UPDATE that matches no row still succeeds in SQLite, so an unknown id is noticed only
        // by the read-back below.
        if (auto r = c.execute(update.sql(), update.params()); !r) return std::unexpected(std::move(r.error()));
        return require_row(select_rule(c, id_text));
    });
}

Result<std::vector<FraudRule>> FraudRepository::list_rules(const core::FraudRuleFilter& filter) const {
    std::string sql = "SELECT * FROM fraud_rules WHERE 1=1";
    SqlParams params;
    if (filter.signal_type) {
        sql += " AND signal_type = ?";
        params.emplace_back(std::string(core::fraud_signal_type_text(*filter.signal_type)));
    }
    if (filter.action) {
        sql += " AND action = ?";
        params.emplace_back(std::string(core::fraud_decision_text(*filter.action)));
    }
    // Tests whether the filter is present, not its value: false adds "enabled = ?" bound to 0 and
    // lists the disabled rules, while an absent filter lists both kinds.
    if (filter.enabled) {
        sql += " AND enabled = ?";
        params.emplace_back(static_cast<std::int64_t>(*filter.enabled));
    }
    sql += kNewestFirst;
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) { return read_all_bound<RuleColumns>(c, sql, params, read_rule); });
}

// There is no row to read back, and a DELETE that matches nothing is a success in SQLite, so
// repeating the call does no harm.
Result<void> FraudRepository::delete_rule(const Uuid& id) const {
    const std::string text = id.to_string();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        VELMORA_CHECK(run_with(c, R"(DELETE FROM fraud_rules WHERE id = ?)", text));
        return {};
    });
}

Result<std::vector<FraudRule>> FraudRepository::get_active_rules() const {
    // Compares with exactly 1, the value create_rule writes and update_rule stores for true.
    std::string sql = "SELECT * FROM fraud_rules WHERE enabled = 1";
    sql += kNewestFirst;
    return plain_read(pool_, [&](Connection& c) { return read_all<RuleColumns>(c, sql, read_rule); });
}

Result<FraudAssessment> create_fraud_assessment(const CommerceBackend& backend,
                                                const core::CreateFraudAssessment& input) {
    // Must come before the next line, which dereferences what backend.fraud() returns. A backend
    // without the capability gives its error here and nothing is written.
    if (auto ok = backend.require(BackendCapability::Fraud); !ok) return std::unexpected(std::move(ok.error()));
    return backend.fraud()->create_assessment(input);
}

}  // namespace velmora::db
