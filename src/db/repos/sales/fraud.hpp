// The SQLite store of fraud screening: assessments with their signals as one JSON column
// (table `fraud_assessments`) and fraud rules (`fraud_rules`). Not the records, the risk rule
// or the JSON form (core/models/sales/fraud) nor the Python classes.
//
// Usage:
//   FraudRepository repo(pool);
//   auto a = repo.create_assessment({.order_id = order, .signals = {{FraudSignalType::ProxyVpn, 0.9, "exit node"}}});
//   auto reviewed = repo.review_assessment(order, FraudDecision::Reject, "ana", std::nullopt);
//
// Writes are retried immediate transactions; all but delete_rule read their row back before
// COMMIT. Reads are single statements. A stored row that does not read fails the operation as
// DatabaseError; lists are newest first, ties broken by the later insert first.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/models/sales/fraud.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

class CommerceBackend;

// Rows read by column name; messages name the tables "fraud_assessment" and "fraud_rule".
SqlResult<core::FraudAssessment> fraud_assessment_from_row(const Statement& row);
SqlResult<core::FraudRule> fraud_rule_from_row(const Statement& row);

class FraudRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Risk score and decision by core::fraud_risk_score and core::initial_fraud_decision; every
    // signal carries the order id and the creation instant. A second assessment of one order
    // is Conflict; a non-finite score is stored as null, so the read-back fails and nothing is
    // kept.
    core::Result<core::FraudAssessment> create_assessment(const core::CreateFraudAssessment& input) const;
    core::Result<std::optional<core::FraudAssessment>> get_assessment(const core::Uuid& order_id) const;
    core::Result<std::vector<core::FraudAssessment>> list_assessments(const core::FraudAssessmentFilter& filter) const;
    // Sets the decision, reviewer, notes (absent clears them) and updated_at; NotFound for an
    // order without an assessment.
    core::Result<core::FraudAssessment> review_assessment(const core::Uuid& order_id, core::FraudDecision decision,
                                                          const std::string& reviewer,
                                                          const std::optional<std::string>& notes) const;
    // Enabled; nothing validated.
    core::Result<core::FraudRule> create_rule(const core::CreateFraudRule& input) const;
    core::Result<std::optional<core::FraudRule>> get_rule(const core::Uuid& id) const;
    // Always sets updated_at, even for an empty patch; NotFound for an unknown id.
    core::Result<core::FraudRule> update_rule(const core::Uuid& id, const core::UpdateFraudRule& patch) const;
    core::Result<std::vector<core::FraudRule>> list_rules(const core::FraudRuleFilter& filter) const;
    // Success whether or not the rule existed.
    core::Result<void> delete_rule(const core::Uuid& id) const;
    // Every enabled rule, newest first, without a page limit.
    core::Result<std::vector<core::FraudRule>> get_active_rules() const;
};

// The create entry of the Python layer: the backend's fraud capability, then
// `create_assessment` on a repository of its own.
core::Result<core::FraudAssessment> create_fraud_assessment(const CommerceBackend& backend,
                                                            const core::CreateFraudAssessment& input);

}  // namespace velmora::db
