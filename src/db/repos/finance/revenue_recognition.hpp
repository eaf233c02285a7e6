// The SQLite revenue-recognition store: contracts created with their performance obligations,
// read, listed (with the obligations of a page loaded in chunks) and updated under the status
// guard; recognition schedules generated and read; deferred revenue recognised through a date,
// completing an active contract once all of it is recognised, with the ledger entry when the
// auto-posting configuration asks for one. Also the row readers of the three tables. Not the
// records (core/models/finance/revenue_recognition) nor the events (revenue_recognition_events).
//
// Usage:
//   RevenueRecognitionRepository repo(pool);
//   auto contract = repo.create_contract({.customer_id = c, .transaction_price = p, ...});
//   repo.generate_schedule(contract->obligations[0].id);
//   repo.recognize(contract->obligations[0].id, month_end);
//
// Every write is one retried BEGIN IMMEDIATE transaction that reads its result back before COMMIT.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/models/finance/revenue_recognition.hpp"
#include "db/query.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// ---- Columns and rows ------------------------------------------------------------------------
// "Invalid <type path> for revenue_contract.status: '<text>' - Matching variant not found" (and
// revenue_schedule_entry.status); "Invalid JSON for performance_obligation.recognition_method:
// '<first 50 bytes>...' - <why>".

SqlResult<core::RevenueContractStatus> parse_contract_status_column(std::string_view text);
SqlResult<core::RecognitionMethod> parse_recognition_method_column(std::string_view text);

// Rows of "SELECT *" of revenue_contracts (obligations left empty), performance_obligations and
// revenue_schedule_entries, columns by name.
SqlResult<core::RevenueContract> read_revenue_contract_row(const Statement& row);
SqlResult<core::PerformanceObligation> read_obligation_row(const Statement& row);
SqlResult<core::RevenueScheduleEntry> read_schedule_entry_row(const Statement& row);

// On the caller's connection. A missing contract or obligation is the no-rows failure.
SqlResult<core::RevenueContract> fetch_revenue_contract(Connection& conn, const core::Uuid& id);
SqlResult<std::vector<core::PerformanceObligation>> fetch_contract_obligations(Connection& conn,
                                                                               const core::Uuid& contract_id);
SqlResult<core::PerformanceObligation> fetch_obligation(Connection& conn, const core::Uuid& id);
SqlResult<std::vector<core::RevenueScheduleEntry>> fetch_schedule_entries(Connection& conn,
                                                                          const core::Uuid& obligation_id);

// What one contract update did: the status it found and the contract after it.
struct ContractUpdate {
    core::RevenueContractStatus status_before{};
    core::RevenueContract contract;
};

// What one recognition did: the schedule after it, and the number and sum of the deferred entries
// it recognised.
struct RecognitionRun {
    core::RevenueSchedule schedule;
    std::uint64_t count = 0;
    primitives::Decimal amount;
};

// ---- The store -------------------------------------------------------------------------------

class RevenueRecognitionRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Checked by core::validate_create_revenue_contract; "draft", an "RC-" number when none is
    // given, one creation time for the contract and its obligations.
    core::Result<core::RevenueContract> create_contract(const core::CreateRevenueContract& input) const;
    core::Result<std::optional<core::RevenueContract>> get_contract(const core::Uuid& id) const;
    // Newest created_at first, then id, both descending, each with its obligations.
    core::Result<std::vector<core::RevenueContract>> list_contracts(const core::RevenueContractFilter& filter,
                                                                    RowScope scope = RowScope::Page) const;
    // Conflict "revenue contract cannot transition from <from> to <to>" outside the table.
    core::Result<core::RevenueContract> update_contract(const core::Uuid& id,
                                                        const core::UpdateRevenueContract& input) const;
    // update_contract with the status the update's own transaction found, for a caller that
    // reports a change of status once.
    core::Result<ContractUpdate> change_contract(const core::Uuid& id, const core::UpdateRevenueContract& input) const;
    core::Result<std::vector<core::PerformanceObligation>> list_obligations(const core::Uuid& contract_id) const;

    // Replaces an all-deferred schedule; Conflict "cannot regenerate a schedule with recognized
    // revenue entries", ValidationError "cannot generate a time-based revenue schedule for this
    // obligation".
    core::Result<core::RevenueSchedule> generate_schedule(const core::Uuid& obligation_id) const;
    // None for an unknown obligation or one without entries; the total counts every entry.
    core::Result<std::optional<core::RevenueSchedule>> get_schedule(const core::Uuid& obligation_id) const;
    // Deferred entries starting on or before `through` become recognized and their sum is added
    // to the obligation; an active contract whose obligations are all fully recognised becomes
    // completed. With auto_post_revenue_recognition on and a sum above 0 the journal entry dated
    // `through` is created and posted in the same transaction: a refused entry recognises
    // nothing. Conflict "no revenue schedule has been generated for this obligation".
    core::Result<core::RevenueSchedule> recognize(const core::Uuid& obligation_id, core::Date through) const;
    // recognize with what the recognition did, as its own transaction saw it: a caller that
    // reports it counts no entry that another recognition beside it took.
    core::Result<RecognitionRun> recognize_due(const core::Uuid& obligation_id, core::Date through) const;
};

}  // namespace velmora::db
