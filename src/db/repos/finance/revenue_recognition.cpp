// The SQLite revenue-recognition store: the row readers, contracts and obligations, schedules and
// recognition with its ledger entry, each SQL beside its operation.
#include "db/repos/finance/revenue_recognition.hpp"

#include <map>
#include <string>
#include <utility>

#include "core/models/document_number.hpp"
#include "core/models/finance/general_ledger.hpp"
#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/repos/finance/general_ledger.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::PerformanceObligation;
using core::RevenueContract;
using core::RevenueContractStatus;
using core::RevenueEntryStatus;
using core::RevenueSchedule;
using core::RevenueScheduleEntry;
using core::Result;
using core::Timestamp;
using core::Uuid;
using primitives::Decimal;

namespace {

// These singular names go into conversion and overflow messages. The queries spell out the real
// tables: revenue_contracts, performance_obligations and revenue_schedule_entries.
constexpr std::string_view kContractTable = "revenue_contract";
constexpr std::string_view kObligationTable = "performance_obligation";
constexpr std::string_view kEntryTable = "revenue_schedule_entry";

// One IN query per chunk of a page's contracts.
constexpr std::size_t kObligationChunk = 500;

// Used by read_entry for each entry row. A text that matches no status becomes a conversion
// failure carrying that text, so an entry is never taken for deferred or recognized by default.
SqlResult<RevenueEntryStatus> parse_entry_status_column(std::string_view text) {
    return require_variant(core::parse_revenue_entry_status(text), core::kRevenueEntryStatusTypeName, kEntryTable,
                           "status", text);
}

}  // namespace

// ---- Columns and rows ------------------------------------------------------------------------

SqlResult<RevenueContractStatus> parse_contract_status_column(std::string_view text) {
    // An unknown text fails the row instead of falling back to some status, because
    // change_contract and recognize_due both decide by the status read here.
    return require_variant(core::parse_revenue_contract_status(text), core::kRevenueContractStatusTypeName,
                           kContractTable, "status", text);
}

SqlResult<core::RecognitionMethod> parse_recognition_method_column(std::string_view text) {
    // The method is stored as JSON text, written by recognition_method_to_json in create_contract,
    // so the writer and this parser must agree on the form. A text that does not parse keeps the
    // parser's own error inside the failure.
    auto method = core::parse_recognition_method_json(text);
    if (!method) {
        return std::unexpected(invalid_json_failure(kObligationTable, "recognition_method", text, method.error()));
    }
    return *method;
}

namespace {

// Positions of the contract columns in one result set, found by name so that SELECT * does not
// depend on the table's column order. A new column needs a member, an initialiser at the same
// place in the order and a line in read_contract.
struct ContractColumns {
    int id, contract_number, customer_id, order_id, invoice_id, transaction_price, currency, status, effective_date,
        created_at, updated_at;
    explicit ContractColumns(const ColumnLookup& c)
        : id(c.find("id")), contract_number(c.find("contract_number")), customer_id(c.find("customer_id")),
          order_id(c.find("order_id")), invoice_id(c.find("invoice_id")),
          transaction_price(c.find("transaction_price")), currency(c.find("currency")), status(c.find("status")),
          effective_date(c.find("effective_date")), created_at(c.find("created_at")),
          updated_at(c.find("updated_at")) {}
};

// Leaves obligations unset, since they live in another table. Code that returns whole contracts
// must add them, as fetch_revenue_contract does for one contract and list_contracts does for a
// page.
SqlResult<RevenueContract> read_contract(const Statement& row, const ContractColumns& c) {
    RevenueContract v;
    VELMORA_TRY(v.id, uuid_at(row, c.id, kContractTable, "id"));
    VELMORA_TRY(v.contract_number, text_at(row, c.contract_number, "contract_number"));
    VELMORA_TRY(v.customer_id, uuid_at(row, c.customer_id, kContractTable, "customer_id"));
    // The links to an order and an invoice are both read as optional; a contract can be stored
    // without either.
    VELMORA_TRY(v.order_id, optional_uuid_at(row, c.order_id, kContractTable, "order_id"));
    VELMORA_TRY(v.invoice_id, optional_uuid_at(row, c.invoice_id, kContractTable, "invoice_id"));
    VELMORA_TRY(v.transaction_price, decimal_at(row, c.transaction_price, kContractTable, "transaction_price"));
    VELMORA_TRY(v.currency, currency_code_at(row, c.currency, kContractTable));
    VELMORA_TRY(v.status, parse_text_at(row, c.status, "status", parse_contract_status_column));
    VELMORA_TRY(v.effective_date, date_at(row, c.effective_date, kContractTable, "effective_date"));
    VELMORA_TRY(v.created_at, datetime_at(row, c.created_at, kContractTable, "created_at"));
    VELMORA_TRY(v.updated_at, datetime_at(row, c.updated_at, kContractTable, "updated_at"));
    return v;
}

struct ObligationColumns {
    int standalone_selling_price, id, contract_id, description, allocated_amount, recognition_method,
        recognized_amount, created_at, updated_at;
    explicit ObligationColumns(const ColumnLookup& c)
        : standalone_selling_price(c.find("standalone_selling_price")), id(c.find("id")),
          contract_id(c.find("contract_id")), description(c.find("description")),
          allocated_amount(c.find("allocated_amount")), recognition_method(c.find("recognition_method")),
          recognized_amount(c.find("recognized_amount")), created_at(c.find("created_at")),
          updated_at(c.find("updated_at")) {}
};

// The selling price is read before the id, so for a row with several unreadable columns the price
// is the one reported. Reading stops at the first failure.
SqlResult<PerformanceObligation> read_obligation(const Statement& row, const ObligationColumns& c) {
    PerformanceObligation v;
    // NULL is no price; any text, the empty one included, must be a decimal.
    VELMORA_TRY(std::optional<std::string> ssp,
                optional_text_at(row, c.standalone_selling_price, "standalone_selling_price"));
    if (ssp) {
        VELMORA_TRY(v.standalone_selling_price, parse_decimal_column(*ssp, kObligationTable, "standalone_selling_price"));
    }
    VELMORA_TRY(v.id, uuid_at(row, c.id, kObligationTable, "id"));
    VELMORA_TRY(v.contract_id, uuid_at(row, c.contract_id, kObligationTable, "contract_id"));
    VELMORA_TRY(v.description, text_at(row, c.description, "description"));
    VELMORA_TRY(v.allocated_amount, decimal_at(row, c.allocated_amount, kObligationTable, "allocated_amount"));
    VELMORA_TRY(v.recognition_method,
                parse_text_at(row, c.recognition_method, "recognition_method", parse_recognition_method_column));
    // A running total: '0' when the obligation is created and raised by each recognition.
    // fully_recognized compares it with allocated_amount.
    VELMORA_TRY(v.recognized_amount, decimal_at(row, c.recognized_amount, kObligationTable, "recognized_amount"));
    VELMORA_TRY(v.created_at, datetime_at(row, c.created_at, kObligationTable, "created_at"));
    VELMORA_TRY(v.updated_at, datetime_at(row, c.updated_at, kObligationTable, "updated_at"));
    return v;
}

// The obligation_id column is not looked up. Entries are fetched for one obligation at a time, so
// the callers already have its id.
struct EntryColumns {
    int period, period_start, amount, status;
    explicit EntryColumns(const ColumnLookup& c)
        : period(c.find("period")), period_start(c.find("period_start")), amount(c.find("amount")),
          status(c.find("status")) {}
};

SqlResult<RevenueScheduleEntry> read_entry(const Statement& row, const EntryColumns& c) {
    RevenueScheduleEntry v;
    VELMORA_TRY(v.period, uint32_at(row, c.period, "period"));
    VELMORA_TRY(v.period_start, date_at(row, c.period_start, kEntryTable, "period_start"));
    VELMORA_TRY(v.amount, decimal_at(row, c.amount, kEntryTable, "amount"));
    VELMORA_TRY(v.status, parse_text_at(row, c.status, "status", parse_entry_status_column));
    return v;
}

}  // namespace

// Finds the columns anew on every call, so it suits a single row. The contract comes back without
// its obligations.
SqlResult<RevenueContract> read_revenue_contract_row(const Statement& row) {
    return read_contract(row, ContractColumns(ColumnLookup(row)));
}

SqlResult<PerformanceObligation> read_obligation_row(const Statement& row) {
    return read_obligation(row, ObligationColumns(ColumnLookup(row)));
}

SqlResult<RevenueScheduleEntry> read_schedule_entry_row(const Statement& row) {
    return read_entry(row, EntryColumns(ColumnLookup(row)));
}

// Runs on the caller's connection, so within a transaction it also sees rows that transaction has
// just written. Obligations created together share one created_at, which leaves their order to the
// id. Those ids are random, so the order need not match the order of the input.
SqlResult<std::vector<PerformanceObligation>> fetch_contract_obligations(Connection& conn, const Uuid& contract_id) {
    return read_all<ObligationColumns>(
        conn, R"(SELECT * FROM performance_obligations WHERE contract_id = ? ORDER BY created_at, id)",
        read_obligation, contract_id);
}

// Two queries: the contract row, which must exist, then its obligations. An unknown id ends at the
// first one with the no-rows failure. That failure is what get_contract looks for, and a write
// operation passes it on as its own.
SqlResult<RevenueContract> fetch_revenue_contract(Connection& conn, const Uuid& id) {
    VELMORA_TRY(RevenueContract contract,
                require_row(read_first<ContractColumns>(conn, R"(SELECT * FROM revenue_contracts WHERE id = ?)",
                                                        read_contract, id)));
    VELMORA_TRY(contract.obligations, fetch_contract_obligations(conn, id));
    return contract;
}

// An unknown id is a failure here, not an empty result. get_schedule turns that failure back into
// an empty optional.
SqlResult<PerformanceObligation> fetch_obligation(Connection& conn, const Uuid& id) {
    return require_row(read_first<ObligationColumns>(conn, R"(SELECT * FROM performance_obligations WHERE id = ?)",
                                                     read_obligation, id));
}

// Ordered by period number, so schedules read from the table list their periods in ascending
// order. No entries gives an empty vector, also for an unknown obligation; recognize_due and
// get_schedule each decide what that means.
SqlResult<std::vector<RevenueScheduleEntry>> fetch_schedule_entries(Connection& conn, const Uuid& obligation_id) {
    return read_all<EntryColumns>(conn, R"(SELECT * FROM revenue_schedule_entries WHERE obligation_id = ? ORDER BY period)",
                                  read_entry, obligation_id);
}

// ---- Contracts -------------------------------------------------------------------------------

Result<RevenueContract> RevenueRecognitionRepository::create_contract(const core::CreateRevenueContract& in) const {
    // Input is validated before ids are made or a connection is taken, so a refused contract costs
    // no database work.
    VELMORA_CHECK(core::validate_create_revenue_contract(in));
    // Everything generated is fixed outside the transaction, whose body can run more than once
    // when it is retried. Each attempt then writes the same ids, number and time.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    // The argument of value_or is evaluated in either case, so a document number is generated even
    // when the caller supplies one; it is then discarded.
    const std::string number = in.contract_number.value_or(core::timestamped_document_number("RC-"));
    const primitives::CurrencyCode currency = in.currency.value_or(primitives::CurrencyCode::literal("USD"));
    // Both vectors run parallel to in.obligations: element i of each belongs to obligation i, and
    // the insert loop below depends on that.
    std::vector<Uuid> obligation_ids;
    std::vector<std::string> methods;
    for (const core::CreatePerformanceObligation& o : in.obligations) {
        obligation_ids.push_back(Uuid::new_v4());
        methods.push_back(core::recognition_method_to_json(o.recognition_method));
    }
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<RevenueContract> {
        // The contract goes in before its obligations, which refer to it by id. Its status is the
        // literal 'draft', so the caller cannot choose another starting state.
        VELMORA_CHECK(run_with(c, R"(INSERT INTO revenue_contracts (id, contract_number, customer_id, order_id,
                                     invoice_id, transaction_price, currency, status, effective_date, created_at,
                                     updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'draft', ?, ?, ?))",
                               id, number, in.customer_id, in.order_id, in.invoice_id, in.transaction_price, currency,
                               in.effective_date, now, now));
        for (std::size_t i = 0; i < in.obligations.size(); ++i) {
            const core::CreatePerformanceObligation& o = in.obligations[i];
            // Nothing is recognized yet, so recognized_amount starts at '0'. A failure on any
            // obligation fails the whole transaction, and no contract is left with only some of
            // them.
            VELMORA_CHECK(run_with(c, R"(INSERT INTO performance_obligations (id, contract_id, description,
                                         standalone_selling_price, allocated_amount, recognition_method,
                                         recognized_amount, created_at, updated_at)
                                         VALUES (?, ?, ?, ?, ?, ?, '0', ?, ?))",
                                   obligation_ids[i], id, o.description, o.standalone_selling_price,
                                   o.allocated_amount, methods[i], now, now));
        }
        return fetch_revenue_contract(c, id);
    });
}

Result<std::optional<RevenueContract>> RevenueRecognitionRepository::get_contract(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::optional<RevenueContract>> {
        auto found = fetch_revenue_contract(c, id);
        // Only the no-rows failure means that the contract does not exist. Any other one, such as
        // a column that does not convert, is passed on so that a damaged row is not mistaken for a
        // missing one.
        if (!found && found.error().kind() == SqliteFailure::Kind::NoRows) return std::optional<RevenueContract>();
        if (!found) return std::unexpected(std::move(found.error()));
        return std::optional<RevenueContract>(std::move(*found));
    });
}

Result<std::vector<RevenueContract>> RevenueRecognitionRepository::list_contracts(
    const core::RevenueContractFilter& f, RowScope scope) const {
    std::string sql = "SELECT * FROM revenue_contracts WHERE 1=1";
    SqlParams params;
    // Adds a piece of SQL and the value for its first mark together. Values are bound by position,
    // so params has to grow in the same order as the marks in the text.
    auto text = [&](std::string_view piece, std::string value) {
        sql += piece;
        params.emplace_back(std::move(value));
    };
    if (f.customer_id) text(" AND customer_id = ?", f.customer_id->to_string());
    if (f.order_id) text(" AND order_id = ?", f.order_id->to_string());
    if (f.invoice_id) text(" AND invoice_id = ?", f.invoice_id->to_string());
    if (f.status) text(" AND status = ?", std::string(core::revenue_contract_status_text(*f.status)));
    // Both bounds are inclusive: from 1 March to 31 March takes in contracts effective on either
    // day.
    if (f.effective_from) text(" AND effective_date >= ?", f.effective_from->to_string());
    if (f.effective_to) text(" AND effective_date <= ?", f.effective_to->to_string());
    if (f.search) {
        // A pattern that cannot be built returns its error here, before a connection is taken. The
        // ESCAPE clause makes the backslash LIKE's escape character, which lets a pattern hold %
        // and _ as plain characters.
        VELMORA_TRY(std::string pattern, like_pattern("search", *f.search, LikeText::Literal));
        text(R"( AND contract_number LIKE ? ESCAPE '\')", std::move(pattern));
    }
    // Continues after the last contract of the previous page. With the cursor at time T and id M,
    // it takes rows older than T and, among those created exactly at T, the ids below M. Without
    // the id part, contracts sharing T could be skipped or shown twice. This must match the ORDER
    // BY below.
    if (f.cursor) {
        text(" AND (created_at < ? OR (created_at = ? AND id < ?))", f.cursor->created_at);
        // The piece above has three marks but text() adds one value, so the other two follow here
        // in the order of the marks.
        params.emplace_back(f.cursor->created_at);
        params.emplace_back(f.cursor->id);
    }
    sql += " ORDER BY created_at DESC, id DESC";
    // With a cursor the offset is dropped, since the cursor already sets the starting point and an
    // offset would skip further rows.
    append_pagination(sql, f.limit, f.cursor ? std::nullopt : f.offset, scope);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<RevenueContract>> {
        VELMORA_TRY(Statement st, c.prepare(sql));
        VELMORA_CHECK(st.bind_all(params));
        VELMORA_TRY(std::vector<RevenueContract> contracts, read_all<ContractColumns>(st, read_contract));
        std::map<std::string, std::vector<PerformanceObligation>> groups;
        // Fetches the obligations for the page in groups instead of one query per contract. A page
        // of 1200 contracts takes three queries, for 500, 500 and 200 ids; an empty page takes
        // none.
        for (std::size_t from = 0; from < contracts.size(); from += kObligationChunk) {
            const std::size_t n = std::min(kObligationChunk, contracts.size() - from);
            SqlParams ids;
            for (std::size_t i = from; i < from + n; ++i) ids.emplace_back(contracts[i].id.to_string());
            VELMORA_TRY(Statement chunk, c.prepare("SELECT * FROM performance_obligations WHERE contract_id IN (" +
                                                   sql_placeholders(n) + ") ORDER BY created_at, id"));
            VELMORA_CHECK(chunk.bind_all(ids));
            VELMORA_TRY(std::vector<PerformanceObligation> rows, read_all<ObligationColumns>(chunk, read_obligation));
            // A contract's id is in one chunk only, so its obligations arrive in a single query
            // and keep that query's order when appended to the group.
            for (PerformanceObligation& o : rows) groups[o.contract_id.to_string()].push_back(std::move(o));
        }
        // Walks the contracts, not the groups, so the page keeps its sort order. A contract with
        // no group simply keeps its empty obligation list.
        for (RevenueContract& contract : contracts) {
            auto it = groups.find(contract.id.to_string());
            if (it != groups.end()) contract.obligations = std::move(it->second);
        }
        return contracts;
    });
}

Result<RevenueContract> RevenueRecognitionRepository::update_contract(const Uuid& id,
                                                                      const core::UpdateRevenueContract& in) const {
    // The same change as change_contract, for callers that do not need the status the contract had
    // before.
    VELMORA_TRY(ContractUpdate update, change_contract(id, in));
    return std::move(update.contract);
}

Result<ContractUpdate> RevenueRecognitionRepository::change_contract(const Uuid& id,
                                                                     const core::UpdateRevenueContract& in) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<ContractUpdate> {
        // The stored contract is read inside the transaction, so the status check and the fallback
        // values below come from the row that is about to be changed.
        VELMORA_TRY(RevenueContract stored, fetch_revenue_contract(c, id));
        // Without a status in the input, the stored one is checked as a move to itself.
        // revenue_contract_transition_allowed therefore has to accept that move if the other
        // fields are to be changed alone.
        const RevenueContractStatus status = in.status.value_or(stored.status);
        if (!core::revenue_contract_transition_allowed(stored.status, status)) {
            return unexpected_error(CommerceError::conflict(
                "revenue contract cannot transition from " +
                std::string(core::revenue_contract_status_text(stored.status)) + " to " +
                std::string(core::revenue_contract_status_text(status))));
        }
        // All four fields are written each time, with the stored value standing in for an absent
        // one. An absent order or invoice therefore means keep, and a link cannot be cleared
        // through this operation.
        VELMORA_CHECK(run_with(c, R"(UPDATE revenue_contracts SET order_id = ?, invoice_id = ?, status = ?,
                                     effective_date = ?, updated_at = ? WHERE id = ?)",
                               in.order_id ? in.order_id : stored.order_id,
                               in.invoice_id ? in.invoice_id : stored.invoice_id,
                               core::revenue_contract_status_text(status),
                               in.effective_date.value_or(stored.effective_date), now, id));
        // Read again after the write, so the returned contract shows the new values while stored
        // still holds the old status for status_before.
        VELMORA_TRY(RevenueContract after, fetch_revenue_contract(c, id));
        return ContractUpdate{.status_before = stored.status, .contract = std::move(after)};
    });
}

Result<std::vector<PerformanceObligation>> RevenueRecognitionRepository::list_obligations(
    const Uuid& contract_id) const {
    // The contract itself is not looked up, so an unknown id gives an empty list, not NotFound.
    return plain_read(pool_, [&](Connection& c) { return fetch_contract_obligations(c, contract_id); });
}

// ---- Schedules and recognition ---------------------------------------------------------------

namespace {

// Adds with an overflow check at each step and stops at the first sum out of range, reporting it
// against the entry amount column. Entries of 100, 100 and 50 give 250, whatever their status.
SqlResult<Decimal> sum_amounts(const std::vector<RevenueScheduleEntry>& entries) {
    Decimal total;
    for (const RevenueScheduleEntry& e : entries) {
        VELMORA_TRY(total, checked_decimal(total.checked_add(e.amount), kEntryTable, "amount"));
    }
    return total;
}

}  // namespace

// Computes the obligation's schedule from its contract's effective date and replaces the stored
// entries with it. Calling it again is allowed until the first entry is recognized.
Result<RevenueSchedule> RevenueRecognitionRepository::generate_schedule(const Uuid& obligation_id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<RevenueSchedule> {
        VELMORA_TRY(PerformanceObligation o, fetch_obligation(c, obligation_id));
        // Counts recognized entries before anything is deleted. Replacing them would erase the
        // periods that recognized_amount, and possibly the ledger, already include.
        VELMORA_TRY(std::int64_t recognized,
                    c.query_row(R"(SELECT COUNT(*) FROM revenue_schedule_entries
                                   WHERE obligation_id = ? AND status = 'recognized')",
                                SqlParams{obligation_id.to_string()},
                                [](const Statement& row) { return row.get_int64(0); }));
        if (recognized > 0) {
            return unexpected_error(
                CommerceError::conflict("cannot regenerate a schedule with recognized revenue entries"));
        }
        // Only the contract's effective date is needed, so the query fetches that one column and
        // not the whole contract with its obligations.
        VELMORA_TRY(std::string effective,
                    c.query_row(R"(SELECT effective_date FROM revenue_contracts WHERE id = ?)",
                                SqlParams{o.contract_id.to_string()},
                                [](const Statement& row) { return row.get_text(0); }));
        VELMORA_TRY(core::Date effective_date, parse_date_column(effective, kContractTable, "effective_date"));
        auto entries = core::compute_revenue_schedule(o, effective_date);
        // Overflow is separated first, because it is reported as a decimal failure. Every other
        // fault falls to the next check, which reports that the obligation cannot have a
        // time-based schedule.
        if (!entries && entries.error() == core::RevenueScheduleFault::Overflow) {
            return unexpected_error(decimal_overflow_error(kEntryTable, "amount"));
        }
        if (!entries) {
            return unexpected_error(
                CommerceError::validation("cannot generate a time-based revenue schedule for this obligation"));
        }
        // The old entries are removed only after the new ones have been computed. Deleting and
        // inserting share the transaction, so a failed insert does not leave the obligation with
        // part of a schedule.
        VELMORA_CHECK(run_with(c, R"(DELETE FROM revenue_schedule_entries WHERE obligation_id = ?)", obligation_id));
        for (const RevenueScheduleEntry& e : *entries) {
            VELMORA_CHECK(run_with(c, R"(INSERT INTO revenue_schedule_entries
                                         (obligation_id, period, period_start, amount, status) VALUES (?, ?, ?, ?, ?))",
                                   obligation_id, e.period, e.period_start, e.amount,
                                   core::revenue_entry_status_text(e.status)));
        }
        // The total here is the obligation's allocated amount, whereas get_schedule and
        // recognize_due add up the stored entries.
        return RevenueSchedule{.obligation_id = obligation_id,
                               .method = o.recognition_method,
                               .entries = std::move(*entries),
                               .total_amount = o.allocated_amount};
    });
}

// An empty optional covers two cases: the obligation is unknown, or it exists but has no entries.
// A caller that must tell them apart has to look the obligation up itself.
Result<std::optional<RevenueSchedule>> RevenueRecognitionRepository::get_schedule(const Uuid& obligation_id) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::optional<RevenueSchedule>> {
        auto o = fetch_obligation(c, obligation_id);
        if (!o && o.error().kind() == SqliteFailure::Kind::NoRows) return std::optional<RevenueSchedule>();
        if (!o) return std::unexpected(std::move(o.error()));
        VELMORA_TRY(std::vector<RevenueScheduleEntry> entries, fetch_schedule_entries(c, obligation_id));
        if (entries.empty()) return std::optional<RevenueSchedule>();
        VELMORA_TRY(Decimal total, sum_amounts(entries));
        return std::optional<RevenueSchedule>(RevenueSchedule{.obligation_id = obligation_id,
                                                              .method = o->recognition_method,
                                                              .entries = std::move(entries),
                                                              .total_amount = total});
    });
}

namespace {

// The ledger side of a recognition, on the recognition's own connection and transaction.
SqlResult<void> book_recognition(Connection& c, const Uuid& obligation_id, core::Date through, const Decimal& due) {
    // The configuration is read on the same connection as the recognition. No configuration,
    // posting switched off or an amount that is not above zero all count as success with nothing
    // booked.
    VELMORA_TRY(std::optional<core::AutoPostingConfig> config, get_auto_posting_config_on(c));
    if (!config || !config->auto_post_revenue_recognition || !due.is_positive()) return {};
    Uuid deferred;
    // The configured account takes precedence. Otherwise the chart of accounts is searched for one
    // active posting account of the unearned revenue kind, and the first one listed is used.
    if (config->unearned_revenue_account_id) {
        deferred = *config->unearned_revenue_account_id;
    } else {
        VELMORA_TRY(std::vector<core::GlAccount> accounts,
                    list_accounts_on(c, core::GlAccountFilter{.account_sub_type = core::GlAccountSubType::UnearnedRevenue,
                                                              .status = core::GlAccountStatus::Active,
                                                              .is_posting = true,
                                                              .limit = 1}));
        // This error leaves recognize_due's transaction as a failure, so revenue is not recognized
        // without its ledger entry while automatic posting is on.
        if (accounts.empty()) {
            return unexpected_error(CommerceError::validation(
                "auto-post revenue recognition requires an unearned_revenue account in the auto-posting config or "
                "chart of accounts"));
        }
        deferred = accounts.front().id;
    }
    // Moves the amount from deferred to earned revenue with two equal lines. For 200 due, the
    // deferred account is debited 200 and the sales revenue account is credited 200. The entry is
    // dated by the recognition date, not by the periods it covers, and refers back to the
    // obligation.
    core::CreateJournalEntry entry{
        .entry_date = through,
        .description = "Revenue recognition for obligation " + obligation_id.to_string(),
        .entry_type = core::JournalEntryType::Standard,
        .source_document_type = std::string("revenue_recognition"),
        .source_document_id = obligation_id,
        .auto_post = true,
        .lines = {{.account_id = deferred,
                   .description = std::string("Deferred Revenue"),
                   .debit_amount = due,
                   .credit_amount = Decimal()},
                  {.account_id = config->sales_revenue_account_id,
                   .description = std::string("Sales Revenue"),
                   .debit_amount = Decimal(),
                   .credit_amount = due}}};
    VELMORA_CHECK(create_journal_entry_in_tx(c, entry));
    return {};
}

// True once no obligation is short of its allocated amount. An obligation allocated 0 counts as
// done from the start, and a contract without obligations would also pass.
bool fully_recognized(const RevenueContract& contract) {
    for (const PerformanceObligation& o : contract.obligations) {
        if (o.recognized_amount < o.allocated_amount) return false;
    }
    return true;
}

}  // namespace

Result<RevenueSchedule> RevenueRecognitionRepository::recognize(const Uuid& obligation_id, core::Date through) const {
    // The same run as recognize_due, keeping the schedule and dropping the count and amount of
    // this run.
    VELMORA_TRY(RecognitionRun run, recognize_due(obligation_id, through));
    return std::move(run.schedule);
}

// Recognizes the deferred entries that start on or before the given date, then updates the
// obligation, the contract and the ledger in one transaction. Take entries of 100 starting on 1
// January, 1 February and 1 March. Running through 15 February recognizes two of them, 200 in all;
// running through 31 March later takes the last 100 and brings the obligation to 300.
Result<RecognitionRun> RevenueRecognitionRepository::recognize_due(const Uuid& obligation_id,
                                                                   core::Date through) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<RecognitionRun> {
        VELMORA_TRY(PerformanceObligation o, fetch_obligation(c, obligation_id));
        VELMORA_TRY(std::vector<RevenueScheduleEntry> entries, fetch_schedule_entries(c, obligation_id));
        // Having no schedule is a conflict, unlike having a schedule with nothing due, which
        // succeeds with a count of 0.
        if (entries.empty()) {
            return unexpected_error(CommerceError::conflict("no revenue schedule has been generated for this obligation"));
        }
        // Sum and count are declared inside the transaction body, so a retry starts again from
        // zero.
        Decimal due;
        std::uint64_t count = 0;
        for (const RevenueScheduleEntry& e : entries) {
            // The start of the period decides, so an entry starting on the given date is taken in
            // full. Skipping entries that are not deferred makes a second run with the same date
            // add nothing.
            if (e.status != RevenueEntryStatus::Deferred || e.period_start > through) continue;
            VELMORA_TRY(due, checked_decimal(due.checked_add(e.amount), kEntryTable, "amount"));
            ++count;
        }
        // Repeats the condition of the loop above in SQL. The two must be changed together, or the
        // amount added to the obligation would no longer match the entries marked. SQLite compares
        // the dates here, so their stored form has to sort in date order.
        VELMORA_CHECK(run_with(c, R"(UPDATE revenue_schedule_entries SET status = 'recognized'
                                     WHERE obligation_id = ? AND status = 'deferred' AND period_start <= ?)",
                               obligation_id, through));
        VELMORA_TRY(Decimal recognized,
                    checked_decimal(o.recognized_amount.checked_add(due), kObligationTable, "recognized_amount"));
        // Runs even when nothing was due; the total then stays the same and only updated_at moves.
        VELMORA_CHECK(run_with(c, R"(UPDATE performance_obligations SET recognized_amount = ?, updated_at = ? WHERE id = ?)",
                               recognized, now, obligation_id));
        // Fetched after the obligation was updated, so the check below includes the amount just
        // recognized. Loaded earlier, it would miss the run that completes the contract.
        VELMORA_TRY(RevenueContract contract, fetch_revenue_contract(c, o.contract_id));
        // Only an active contract is completed here; one in any other status keeps it even when
        // all its revenue is recognized.
        if (contract.status == RevenueContractStatus::Active && fully_recognized(contract)) {
            VELMORA_CHECK(run_with(c, R"(UPDATE revenue_contracts SET status = 'completed', updated_at = ? WHERE id = ?)",
                                   now, contract.id));
        }
        // Booked last among the writes and in the same transaction, so a ledger failure also
        // undoes the entry, obligation and contract changes above.
        VELMORA_CHECK(book_recognition(c, obligation_id, through, due));
        // The entries loaded at the start still show the old statuses, so they are read again for
        // the result.
        VELMORA_TRY(std::vector<RevenueScheduleEntry> after, fetch_schedule_entries(c, obligation_id));
        VELMORA_TRY(Decimal total, sum_amounts(after));
        // The schedule describes all entries, while count and amount cover this run alone. In the
        // first run of the example above, the total is 300, the count 2 and the amount 200.
        return RecognitionRun{.schedule = RevenueSchedule{.obligation_id = obligation_id,
                                                          .method = o.recognition_method,
                                                          .entries = std::move(after),
                                                          .total_amount = total},
                              .count = count,
                              .amount = due};
    });
}

}  // namespace velmora::db
