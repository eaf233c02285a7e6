// The revenue-recognition facades and the operations that publish after their change committed:
// the contract update that completes a contract, and recognition with RevenueRecognized and the
// completion of the contract holding the obligation. Not the changes themselves
// (RevenueRecognitionRepository), which publish nothing; a failed change publishes nothing.
#pragma once

#include <vector>

#include "core/errors.hpp"
#include "core/models/finance/revenue_recognition.hpp"

namespace velmora::events {
class EventHub;
}  // namespace velmora::events

namespace velmora::db {

class CommerceBackend;

core::Result<core::RevenueContract> create_revenue_contract(const CommerceBackend& backend,
                                                            const core::CreateRevenueContract& input);
core::Result<std::vector<core::RevenueContract>> list_revenue_contracts(const CommerceBackend& backend,
                                                                        const core::RevenueContractFilter& filter);
// RevenueContractCompleted when the update moves the contract into "completed".
core::Result<core::RevenueContract> update_revenue_contract(const CommerceBackend& backend, events::EventHub& hub,
                                                            const core::Uuid& id,
                                                            const core::UpdateRevenueContract& input);
// RevenueContractCompleted for a completed contract; nothing for any other status.
void announce_contract_completed(events::EventHub& hub, const core::RevenueContract& contract);

// The recognised sum of a schedule: its recognized entries added exactly from 0; none past the
// decimal range.
std::optional<primitives::Decimal> recognized_sum(const core::RevenueSchedule& schedule);

// Recognises through `through`; when that raised the recognised sum, RevenueRecognized, and when
// nothing stays deferred, RevenueContractCompleted for the completed contract holding the
// obligation, searched page by page among every completed contract.
core::Result<core::RevenueSchedule> recognize_revenue(const CommerceBackend& backend, events::EventHub& hub,
                                                      const core::Uuid& obligation_id, core::Date through);

}  // namespace velmora::db
