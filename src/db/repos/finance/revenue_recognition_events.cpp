// The revenue-recognition facades, the completion event and recognition with its events.
#include "db/repos/finance/revenue_recognition_events.hpp"

#include <optional>
#include <utility>

#include "core/try.hpp"
#include "db/backend.hpp"
#include "db/query.hpp"
#include "db/repos/finance/revenue_recognition.hpp"
#include "events/commerce_event.hpp"

namespace velmora::db {

using core::Result;
using core::RevenueContract;
using core::RevenueContractStatus;
using core::RevenueEntryStatus;
using core::RevenueSchedule;
using primitives::Decimal;

namespace {

// Checked through backend.require at the top of the four public functions that take a backend,
// ahead of the first revenue_recognition() call. A failed check returns from there, so nothing is
// written and no event goes out.
constexpr BackendCapability kCapability = BackendCapability::RevenueRecognition;

// An empty result means the addition overflowed, not that no entry matched: without a match the
// sum stays zero. Entries of 100 and 100 recognized and 50 deferred give 200 for Recognized and 50
// for Deferred.
std::optional<Decimal> entry_sum(const RevenueSchedule& schedule, RevenueEntryStatus status) {
    Decimal total;
    for (const core::RevenueScheduleEntry& e : schedule.entries) {
        if (e.status != status) continue;
        auto next = total.checked_add(e.amount);
        if (!next) return std::nullopt;
        total = *next;
    }
    return total;
}

core::CommerceError sum_overflow() { return decimal_overflow_error("revenue_schedule_entry", "amount"); }

// The completed contract holding the obligation, newest first among every completed one.
Result<std::optional<RevenueContract>> find_completed_holder(const CommerceBackend& backend,
                                                             const core::Uuid& obligation_id) {
    // RowScope::Every replaces the default Page, since a holder beyond the first page would be
    // missed and its completion never announced. The contracts arrive with their obligations
    // loaded, which the search below relies on.
    VELMORA_TRY(std::vector<RevenueContract> completed,
                backend.revenue_recognition()->list_contracts({.status = RevenueContractStatus::Completed},
                                                              RowScope::Every));
    for (RevenueContract& contract : completed) {
        for (const core::PerformanceObligation& o : contract.obligations) {
            // Moving out of the vector is fine here because the function returns at once and reads
            // neither the contract nor its obligations again.
            if (o.id == obligation_id) return std::optional<RevenueContract>(std::move(contract));
        }
    }
    // An empty optional is a success: the obligation's contract is not completed, for instance
    // because another of its obligations still has deferred entries.
    return std::optional<RevenueContract>();
}

}  // namespace

Result<RevenueContract> create_revenue_contract(const CommerceBackend& backend,
                                                const core::CreateRevenueContract& input) {
    VELMORA_CHECK(backend.require(kCapability));
    return backend.revenue_recognition()->create_contract(input);
}

Result<std::vector<RevenueContract>> list_revenue_contracts(const CommerceBackend& backend,
                                                            const core::RevenueContractFilter& filter) {
    VELMORA_CHECK(backend.require(kCapability));
    // No scope is passed, so the default RowScope::Page applies, unlike the search for a completed
    // holder.
    return backend.revenue_recognition()->list_contracts(filter);
}

Result<RevenueContract> update_revenue_contract(const CommerceBackend& backend, events::EventHub& hub,
                                                const core::Uuid& id, const core::UpdateRevenueContract& input) {
    VELMORA_CHECK(backend.require(kCapability));
    // The status before is the one the update's own transaction found: a read ahead of it would let
    // two completions at once each announce the contract.
    VELMORA_TRY(ContractUpdate update, backend.revenue_recognition()->change_contract(id, input));
    // Active to completed announces; completed to completed stays silent. Draft to active passes
    // this test too, but announce_contract_completed drops it on the status after the update. The
    // call must precede the move below, which empties the contract.
    if (update.status_before != RevenueContractStatus::Completed) announce_contract_completed(hub, update.contract);
    return std::move(update.contract);
}

// Any contract may be passed, as one that is not completed is ignored. Nothing here remembers
// earlier announcements, so the caller must make sure that its own change completed the contract.
// The timestamp is the moment of emission.
void announce_contract_completed(events::EventHub& hub, const RevenueContract& contract) {
    if (contract.status != RevenueContractStatus::Completed) return;
    events::emit_event(hub, events::RevenueContractCompleted{.contract_id = contract.id,
                                                             .contract_number = contract.contract_number,
                                                             .transaction_price = contract.transaction_price,
                                                             .currency = contract.currency,
                                                             .timestamp = core::Timestamp::now()});
}

std::optional<Decimal> recognized_sum(const RevenueSchedule& schedule) {
    return entry_sum(schedule, RevenueEntryStatus::Recognized);
}

Result<RevenueSchedule> recognize_revenue(const CommerceBackend& backend, events::EventHub& hub,
                                          const core::Uuid& obligation_id, core::Date through) {
    VELMORA_CHECK(backend.require(kCapability));
    // The amount is what the recognition's own transaction recognised: a sum read before it
    // would count a recognition made in between as this one's, and announce its completion twice.
    VELMORA_TRY(RecognitionRun run, backend.revenue_recognition()->recognize_due(obligation_id, through));
    RevenueSchedule& after = run.schedule;
    const std::optional<Decimal> recognized_after = recognized_sum(after);
    const std::optional<Decimal> deferred = entry_sum(after, RevenueEntryStatus::Deferred);
    // Both sums are checked before the first event, so an overflow emits none.
    if (!recognized_after || !deferred) return std::unexpected(sum_overflow());
    // Repeating a call with the same date recognises nothing new and ends here with the schedule.
    // That also skips the completion search, which would otherwise find the completed contract and
    // announce it again.
    if (!run.amount.is_positive()) return std::move(after);
    // With three entries of 100, the first recognised earlier and the second now, amount is 100
    // and total_recognized is 200. The remaining 100 deferred then ends the call at the next
    // check.
    events::emit_event(hub, events::RevenueRecognized{.obligation_id = obligation_id,
                                                      .amount = run.amount,
                                                      .total_recognized = *recognized_after,
                                                      .timestamp = core::Timestamp::now()});
    // A contract completes only when all its obligations are fully recognised, so a deferred
    // remainder here rules completion out and spares loading every completed contract.
    if (!deferred->is_zero()) return std::move(after);
    VELMORA_TRY(std::optional<RevenueContract> holder, find_completed_holder(backend, obligation_id));
    // Sent after RevenueRecognized, so listeners get the final recognition before the completion
    // it caused.
    if (holder) announce_contract_completed(hub, *holder);
    return std::move(after);
}

}  // namespace velmora::db
