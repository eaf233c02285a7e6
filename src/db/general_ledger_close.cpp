// The FX revaluation that publishes its event and the month-end close with its four steps:
// due depreciation, due revenue, the revaluation and the period close.
#include "db/general_ledger_close.hpp"

#include <utility>

#include "core/try.hpp"
#include "db/backend.hpp"
#include "db/query.hpp"
#include "db/repos/finance/fixed_assets.hpp"
#include "db/repos/finance/general_ledger.hpp"
#include "db/repos/finance/revenue_recognition.hpp"
#include "db/write.hpp"
#include "events/commerce_event.hpp"

namespace velmora::db {

using core::CommerceError;
using core::Result;
using primitives::Decimal;

// Closes a ledger month in a fixed order of steps and reports what each one did, and runs the FX
// revaluation that announces a booked entry on the event hub. close_month reads the period once
// and hands that copy to one function per step, which returns a CloseMonthStep or an error that
// ends the run. The steps share no transaction or running total, only the backend, the period and
// the options. The period close comes last, after the other steps have made their postings up to
// the period's end.
Result<core::RevaluationResult> revalue_and_publish(const CommerceBackend& backend, events::EventHub& hub,
                                                    core::Date as_of_date,
                                                    std::optional<core::Currency> base_currency) {
    VELMORA_TRY(core::RevaluationResult run, backend.general_ledger()->revalue_foreign_balances(as_of_date,
                                                                                                base_currency));
    if (run.journal_entry) {
        events::emit_event(hub, events::FxRevaluationPosted{.as_of_date = run.as_of_date,
                                                            .base_currency = run.base_currency,
                                                            .total_unrealized_gain_loss =
                                                                run.total_unrealized_gain_loss,
                                                            .journal_entry_id = run.journal_entry->id,
                                                            .timestamp = core::Timestamp::now()});
    }
    return run;
}

std::string_view close_step_status_text(CloseStepStatus status) noexcept {
    switch (status) {
        case CloseStepStatus::Executed:
            return "executed";
        case CloseStepStatus::DryRun:
            return "dry_run";
        // Skipped leaves the switch, so the return below serves it and also a value outside the
        // enumeration; the function has a text to return in either case.
        case CloseStepStatus::Skipped:
            break;
    }
    return "skipped";
}

namespace {

// Relies on the defaults of CloseMonthStep: status Skipped, count zero, total zero. A warning
// tells a step that could not run from one that was switched off or had nothing to do.
CloseMonthStep skipped_step(std::optional<std::string> warning = std::nullopt) {
    CloseMonthStep step;
    if (warning) step.warnings.push_back(std::move(*warning));
    return step;
}

// Chosen when a step starts, before it knows whether anything is due, so a depreciation or
// recognition step that finds nothing reports Executed or DryRun with a count of 0, not Skipped.
CloseStepStatus ran(bool dry_run) { return dry_run ? CloseStepStatus::DryRun : CloseStepStatus::Executed; }

// The step of an optional domain the backend lacks: skipped with `unsupported`.
std::optional<CloseMonthStep> unavailable_step(const CommerceBackend& backend, BackendCapability capability, bool skip,
                                               std::string_view unsupported) {
    // Tested before the capability, so a caller who skips a domain the backend lacks gets no
    // warning about it.
    if (skip) return skipped_step();
    if (!backend.supports(capability)) return skipped_step(std::string(unsupported));
    // Empty means the step may go on; the callers touch the domain's repository only after this
    // answer.
    return std::nullopt;
}

// Adds `n` due entries summing to `amount` to the step's count and total.
Result<void> count_due(CloseMonthStep& step, std::uint64_t n, const Decimal& amount, std::string_view table) {
    // The sum is checked before the step is changed, so an overflow leaves count and total as they
    // were and the two still describe the same entries. `table` serves only the error.
    auto total = step.total_amount.checked_add(amount);
    if (!total) return std::unexpected(decimal_overflow_error(table, "amount"));
    step.entry_count += n;
    step.total_amount = *total;
    return {};
}

// Step 1: every in-service asset posts its scheduled entries whose month,
// counted from the in-service date, has begun by the period's end; missed months are caught up.
// The schedule read here finds the assets with something due; which entries are posted is decided
// again inside the posting's transaction, and the step counts what that posted: another close or
// a direct posting may have taken some in between.
Result<CloseMonthStep> depreciation_step(const CommerceBackend& backend, const core::GlPeriod& period,
                                         const CloseMonthOptions& options) {
    if (auto step = unavailable_step(backend, BackendCapability::FixedAssets, options.skip_depreciation,
                                     "fixed assets are not supported by the active backend")) {
        return std::move(*step);
    }
    CloseMonthStep step{.status = ran(options.dry_run)};
    VELMORA_TRY(std::vector<core::FixedAsset> assets,
                backend.fixed_assets()->list({.status = core::FixedAssetStatus::InService}, RowScope::Every));
    for (const core::FixedAsset& asset : assets) {
        // Due months are counted from this date, so an asset without one has nothing to post and
        // is passed over without a warning, unlike an asset that lacks a schedule.
        if (!asset.in_service_date) continue;
        VELMORA_TRY(std::optional<core::DepreciationSchedule> schedule, backend.fixed_assets()->get_schedule(asset.id));
        if (!schedule) {
            step.warnings.push_back("asset " + asset.asset_number + ": no depreciation schedule generated");
            continue;
        }
        // Kept per asset and added to the step only at the end, so an asset whose posting fails
        // adds nothing to the totals.
        std::uint32_t n = 0;
        Decimal sum;
        for (const core::DepreciationEntry& e : schedule->entries) {
            if (!core::depreciation_entry_due(asset, e, period.end_date)) continue;
            auto next = sum.checked_add(e.amount);
            if (!next) return std::unexpected(decimal_overflow_error("depreciation_entry", "amount"));
            sum = *next;
            ++n;
        }
        // Spares the posting call for an asset with nothing due.
        if (n == 0) continue;
        if (!options.dry_run) {
            // Dated at the period's end, as the revenue the close recognises: the month's
            // depreciation belongs to the month closed, whenever the close runs.
            auto posted = backend.fixed_assets()->post_due_depreciation(asset.id, period.end_date);
            // A failed posting costs only this asset: it becomes a warning and the loop goes on. A
            // dry run never gets here, so it cannot foretell such warnings.
            if (!posted) {
                step.warnings.push_back("asset " + asset.asset_number + ": " + posted.error().message());
                continue;
            }
            // Replaces the estimate instead of adding to it. If two entries of 100 were read as
            // due but the posting took only one, the step gains 1 and 100, not 2 and 200.
            n = posted->count;
            sum = posted->total;
        }
        VELMORA_CHECK(count_due(step, n, sum, "depreciation_entry"));
    }
    return step;
}

// Step 2: every obligation of the active contracts recognises its deferred
// entries that start by the period's end.
Result<CloseMonthStep> recognition_step(const CommerceBackend& backend, const core::GlPeriod& period,
                                        const CloseMonthOptions& options) {
    if (auto step = unavailable_step(backend, BackendCapability::RevenueRecognition,
                                     options.skip_revenue_recognition,
                                     "revenue recognition is not supported by the active backend")) {
        return std::move(*step);
    }
    CloseMonthStep step{.status = ran(options.dry_run)};
    VELMORA_TRY(std::vector<core::RevenueContract> contracts,
                backend.revenue_recognition()->list_contracts({.status = core::RevenueContractStatus::Active},
                                                              RowScope::Every));
    for (const core::RevenueContract& contract : contracts) {
        for (const core::PerformanceObligation& o : contract.obligations) {
            VELMORA_TRY(std::optional<core::RevenueSchedule> schedule,
                        backend.revenue_recognition()->get_schedule(o.id));
            // An obligation without a schedule has nothing to recognise and is passed over
            // silently, where the depreciation step would warn.
            if (!schedule) continue;
            std::uint64_t n = 0;
            Decimal sum;
            for (const core::RevenueScheduleEntry& e : schedule->entries) {
                // The end date itself is included: for a period ending 31 January, a deferred
                // entry starting that day counts and one starting 1 February waits. There is no
                // lower bound, so deferred entries of earlier months are caught up too.
                if (e.status != core::RevenueEntryStatus::Deferred || e.period_start > period.end_date) continue;
                auto next = sum.checked_add(e.amount);
                if (!next) return std::unexpected(decimal_overflow_error("revenue_schedule_entry", "amount"));
                sum = *next;
                ++n;
            }
            if (n == 0) continue;
            if (!options.dry_run) {
                // Counted as the recognition saw it: another close beside this one may have taken
                // some of the entries read here.
                auto done = backend.revenue_recognition()->recognize_due(o.id, period.end_date);
                // Recognition is called per obligation, so one failure leaves the contract's other
                // obligations to be tried.
                if (!done) {
                    step.warnings.push_back("contract " + contract.contract_number + " obligation " +
                                            o.id.to_string() + ": " + done.error().message());
                    continue;
                }
                n = done->count;
                sum = done->amount;
            }
            VELMORA_CHECK(count_due(step, n, sum, "revenue_schedule_entry"));
        }
    }
    return step;
}

// Unless three ASCII letters, the code cannot name a ledger currency.
bool is_iso_code(std::string_view code) {
    // Tests only the form, against no list of currencies: "USD" and "usd" pass, "US" and "U5D" do
    // not.
    if (code.size() != 3) return false;
    for (char ch : code) {
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'))) return false;
    }
    return true;
}

Result<CloseMonthStep> fx_step(const CommerceBackend& backend, events::EventHub& hub, const core::GlPeriod& period,
                               const CloseMonthOptions& options) {
    // Comes before the reads of the ledger, so a skipped revaluation cannot fail on them.
    if (options.skip_fx_revaluation) return skipped_step();
    auto ledger = backend.general_ledger();
    VELMORA_TRY(core::Currency base, read_store_base_currency(ledger->pool()));
    const std::string_view code = core::currency_code(base);
    if (!is_iso_code(code)) {
        return skipped_step("store base currency " + std::string(code) + " is not a valid ISO code");
    }
    VELMORA_TRY(std::vector<core::GlAccount> accounts, plain_read(ledger->pool(), [](Connection& c) {
                    return list_accounts_on(
                        c, core::GlAccountFilter{.status = core::GlAccountStatus::Active, .is_posting = true},
                        RowScope::Every);
                }));
    std::uint64_t foreign = 0;
    for (const core::GlAccount& a : accounts) {
        // Counts accounts, not currencies: with base USD and accounts in USD, EUR, EUR and GBP the
        // result is 3.
        if (a.currency.as_str() != code) ++foreign;
    }
    if (foreign == 0) return skipped_step();
    // Here entry_count is the number of foreign-currency accounts, while a real run reports
    // journal entries, at most 1. The total stays zero because no gain or loss is computed.
    if (options.dry_run) return CloseMonthStep{.status = CloseStepStatus::DryRun, .entry_count = foreign};
    auto run = revalue_and_publish(backend, hub, period.end_date, std::nullopt);
    if (!run) {
        // Only a validation error is tolerated, so the period can still be closed after it; an
        // error of another kind ends the run.
        if (run.error().kind() == CommerceError::Kind::ValidationError) {
            return skipped_step("fx revaluation skipped: " + run.error().text());
        }
        return std::unexpected(std::move(run.error()));
    }
    // A run that booked no entry is still Executed, with a count of 0.
    return CloseMonthStep{.status = CloseStepStatus::Executed,
                          .entry_count = run->journal_entry ? 1u : 0u,
                          .total_amount = run->total_unrealized_gain_loss};
}

}  // namespace

Result<CloseMonthReport> close_month(const CommerceBackend& backend, events::EventHub& hub,
                                     const core::Uuid& period_id, const CloseMonthOptions& options) {
    VELMORA_TRY(std::optional<core::GlPeriod> found, backend.general_ledger()->get_period(period_id));
    // An unknown period ends the run before any step has posted.
    if (!found) return std::unexpected(CommerceError::not_found());
    const core::GlPeriod period = std::move(*found);

    // The status read here stays in the report for a dry run or a skipped close; only an executed
    // close replaces it.
    CloseMonthReport report{.period_id = period.id,
                            .period_name = period.period_name,
                            .dry_run = options.dry_run,
                            .period_status = period.status};
    VELMORA_TRY(report.depreciation, depreciation_step(backend, period, options));
    VELMORA_TRY(report.revenue_recognition, recognition_step(backend, period, options));
    VELMORA_TRY(report.fx_revaluation, fx_step(backend, hub, period, options));

    // Takes precedence over dry_run: with both set, the step reads Skipped and no income statement
    // is computed.
    if (options.skip_period_close) {
        report.period_close = skipped_step();
    } else if (options.dry_run) {
        // Reads the ledger as it stands. The dry steps above posted nothing, so the depreciation
        // and revenue they counted are not in these figures.
        VELMORA_TRY(core::IncomeStatement income,
                    backend.general_ledger()->get_income_statement(period.start_date, period.end_date));
        // The sum of both sides, not the net income: revenue 1000 and expenses 400 give 1400, not
        // 600.
        auto total = income.total_revenue.checked_add(income.total_expenses);
        if (!total) return std::unexpected(decimal_overflow_error("gl_journal_entry_lines", "debit_amount"));
        // Each side is tested by itself, since the sum may cancel out: revenue 50 with expenses of
        // -50 totals 0 but is still activity.
        const bool activity = !income.total_revenue.is_zero() || !income.total_expenses.is_zero();
        report.period_close = CloseMonthStep{.status = CloseStepStatus::DryRun,
                                             .entry_count = activity ? 1u : 0u,
                                             .total_amount = *total};
    } else {
        VELMORA_TRY(core::JournalEntry closing,
                    backend.general_ledger()->close_period_with_entries(period.id, options.closed_by));
        report.period_close = CloseMonthStep{.status = CloseStepStatus::Executed,
                                             .entry_count = 1,
                                             .total_amount = closing.total_debits};
        // Moved only after total_debits has been read from it above.
        report.closing_entry = std::move(closing);
        // `period` is the copy taken before the close, so the new status has to be read from the
        // store.
        VELMORA_TRY(std::optional<core::GlPeriod> after, backend.general_ledger()->get_period(period.id));
        if (after) report.period_status = after->status;
    }

    if (!options.dry_run) {
        // Stays empty when the period close was skipped, which tells the event's receivers that no
        // closing entry was made.
        std::optional<core::Uuid> closing_id;
        if (report.closing_entry) closing_id = report.closing_entry->id;
        events::emit_event(hub, events::MonthEndCloseCompleted{
                                    .period_id = period.id,
                                    .period_name = period.period_name,
                                    .depreciation_total = report.depreciation.total_amount,
                                    .revenue_recognized_total = report.revenue_recognition.total_amount,
                                    .fx_unrealized_gain_loss = report.fx_revaluation.total_amount,
                                    .closing_entry_id = closing_id,
                                    .timestamp = core::Timestamp::now()});
    }
    return report;
}

}  // namespace velmora::db
