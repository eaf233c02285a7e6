// The two ledger operations that drive more than the ledger's store: the FX revaluation that
// publishes its event, and the month-end close (depreciation, revenue recognition, revaluation,
// period close) with its step results. Not the single operations they call
// (db/repos/finance/general_ledger) nor the Python classes.
//
// Usage:
//   auto run = revalue_and_publish(backend, hub, as_of, std::nullopt);
//   auto report = close_month(backend, hub, period_id, {.dry_run = true});
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/finance/currency.hpp"
#include "core/models/finance/general_ledger.hpp"

namespace velmora::events {
class EventHub;
}

namespace velmora::db {

class CommerceBackend;

// Revalues through the backend's ledger and publishes FxRevaluationPosted when the run booked an
// entry; an error publishes nothing.
core::Result<core::RevaluationResult> revalue_and_publish(const CommerceBackend& backend, events::EventHub& hub,
                                                          core::Date as_of_date,
                                                          std::optional<core::Currency> base_currency);

enum class CloseStepStatus : std::uint8_t { Executed, Skipped, DryRun };
// "executed", "skipped", "dry_run".
std::string_view close_step_status_text(CloseStepStatus status) noexcept;

struct CloseMonthStep {
    CloseStepStatus status = CloseStepStatus::Skipped;
    std::uint64_t entry_count = 0;
    primitives::Decimal total_amount;
    std::vector<std::string> warnings;  // items that failed without stopping the run, in order
};

struct CloseMonthOptions {
    bool dry_run = false;
    bool skip_depreciation = false;
    bool skip_revenue_recognition = false;
    bool skip_fx_revaluation = false;
    bool skip_period_close = false;
    std::string closed_by = std::string(core::kSystemPoster);
};

struct CloseMonthReport {
    core::Uuid period_id;
    std::string period_name;
    bool dry_run = false;
    CloseMonthStep depreciation;
    CloseMonthStep revenue_recognition;
    CloseMonthStep fx_revaluation;
    CloseMonthStep period_close;
    std::optional<core::JournalEntry> closing_entry;  // when the period close executed
    core::GlPeriodStatus period_status = core::GlPeriodStatus::Future;
};

// The four steps in order, each committing on its own; a step's tolerated failures become its
// warnings, any other failure ends the run (work of earlier steps stays). Unless a dry run, the
// run publishes MonthEndCloseCompleted, skipped steps and warnings included. A dry run writes
// nothing.
core::Result<CloseMonthReport> close_month(const CommerceBackend& backend, events::EventHub& hub,
                                           const core::Uuid& period_id, const CloseMonthOptions& options);

}  // namespace velmora::db
