// The SQLite store of payment obligations, with the SQL of each operation beside it.
#include "db/repos/finance/payment_obligations.hpp"

#include <algorithm>

#include "core/json.hpp"
#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::Decimal;
using core::PaymentObligation;
using core::PaymentObligationStatus;
using core::Result;
using core::Timestamp;
using core::Uuid;

namespace {

// Keeps supplier obligations in SQLite and turns whole rows into records through a single reader.
// Queries resolve the column positions once per statement and hand each row to read_obligation,
// where the first unreadable column fails the read. Writes fix their timestamp before the
// transaction starts, insert or change the row, then load it again on the same connection, so the
// caller gets what was stored and an unknown id surfaces as the no-rows failure. Payments and the
// dashboard both take the open balance from core::obligation_outstanding, so they agree on what is
// still owed.
constexpr std::string_view kTable = "payment_obligation";

// Column positions found by name, so the order behind SELECT * does not matter. A new column needs
// a member here, its find in the constructor and a line in read_obligation.
struct ObligationColumns {
    int id, number, supplier_id, purchase_order_id, amount, amount_paid, currency, due_date, status, linked_bill_ids,
        notes, created_at, updated_at;

    explicit ObligationColumns(const ColumnLookup& c)
        : id(c.find("id")), number(c.find("number")), supplier_id(c.find("supplier_id")),
          purchase_order_id(c.find("purchase_order_id")), amount(c.find("amount")), amount_paid(c.find("amount_paid")),
          currency(c.find("currency")), due_date(c.find("due_date")), status(c.find("status")),
          linked_bill_ids(c.find("linked_bill_ids")), notes(c.find("notes")), created_at(c.find("created_at")),
          updated_at(c.find("updated_at")) {}
};

// Fills a local record column by column and returns it only when each one was readable, so a
// caller never sees a half-filled obligation. The names passed along serve the error messages,
// which use the singular kTable and not the SQL table name.
SqlResult<PaymentObligation> read_obligation(const Statement& row, const ObligationColumns& c) {
    PaymentObligation o;
    VELMORA_TRY(o.id, uuid_at(row, c.id, kTable, "id"));
    VELMORA_TRY(o.number, text_at(row, c.number, "number"));
    VELMORA_TRY(o.supplier_id, uuid_at(row, c.supplier_id, kTable, "supplier_id"));
    VELMORA_TRY(o.purchase_order_id, optional_uuid_at(row, c.purchase_order_id, kTable, "purchase_order_id"));
    VELMORA_TRY(o.amount, decimal_at(row, c.amount, kTable, "amount"));
    VELMORA_TRY(o.amount_paid, decimal_at(row, c.amount_paid, kTable, "amount_paid"));
    VELMORA_TRY(o.currency, currency_code_at(row, c.currency, kTable));
    VELMORA_TRY(o.due_date, date_at(row, c.due_date, kTable, "due_date"));
    VELMORA_TRY(o.status, parse_text_at(row, c.status, "status", parse_obligation_status_column));
    // The bill ids live in one text column as a JSON list. create_obligation starts it as '[]' and
    // link_bill rewrites it whole.
    VELMORA_TRY(o.linked_bill_ids, json_uuid_list_at(row, c.linked_bill_ids, kTable, "linked_bill_ids"));
    VELMORA_TRY(o.notes, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(o.created_at, datetime_at(row, c.created_at, kTable, "created_at"));
    VELMORA_TRY(o.updated_at, datetime_at(row, c.updated_at, kTable, "updated_at"));
    return o;
}

constexpr std::string_view kSelectById = R"(SELECT * FROM payment_obligations WHERE id = ?)";

// A missing id is a successful empty optional here. get_obligation passes that on, while
// load_obligation turns it into a failure.
SqlResult<std::optional<PaymentObligation>> select_obligation(Connection& c, const Uuid& id) {
    return read_first<ObligationColumns>(c, kSelectById, read_obligation, id);
}

// The obligation an operation requires: none is the no-rows failure, reported as NotFound.
SqlResult<PaymentObligation> load_obligation(Connection& c, const Uuid& id) {
    return require_row(select_obligation(c, id));
}

// Wraps the error as a SqliteFailure so that it can be returned from inside the read callback. An
// overflow therefore fails the whole dashboard instead of giving a partial sum.
std::unexpected<SqliteFailure> sum_overflow() {
    return unexpected_error(CommerceError::database("payment obligation dashboard: decimal overflow"));
}

}  // namespace

SqlResult<PaymentObligationStatus> parse_obligation_status_column(std::string_view text) {
    return require_variant(core::parse_payment_obligation_status(text), core::kPaymentObligationStatusName, kTable,
                           "status", text);
}

// Looks the column names up again on each call, which suits a single row. Loops over many rows
// should build ObligationColumns once, as the dashboard does.
SqlResult<PaymentObligation> obligation_from_row(const Statement& row) {
    return read_obligation(row, ObligationColumns(ColumnLookup(row)));
}

Result<PaymentObligation> PaymentObligationRepository::create_obligation(
    const core::CreatePaymentObligation& input) const {
    if (!input.amount.is_positive()) {
        return std::unexpected(CommerceError::validation("payment obligation amount must be positive"));
    }
    // The id, the number derived from it and the timestamp are made outside the callback, so a
    // retried transaction inserts the same values again.
    const Uuid id = Uuid::new_v4();
    const std::string number = core::obligation_number(id);
    const Timestamp now = Timestamp::now();
    // An obligation created without a currency is stored in USD.
    const core::CurrencyCode currency = input.currency.value_or(core::CurrencyCode::literal("USD"));
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<PaymentObligation> {
        // 'pending' is written out in the SQL, while the dashboard binds the word from
        // payment_obligation_status_text. The two must stay the same text, or new obligations drop
        // out of the dashboard.
        auto r = run_with(c, R"(
            INSERT INTO payment_obligations (id, number, supplier_id, purchase_order_id, amount, amount_paid, currency,
                                             due_date, status, linked_bill_ids, notes, created_at, updated_at)
            VALUES (?, ?, ?, ?, ?, '0', ?, ?, 'pending', '[]', ?, ?, ?))",
                          id, number, input.supplier_id, input.purchase_order_id, input.amount, currency,
                          input.due_date, input.notes, now, now);
        if (!r) return std::unexpected(std::move(r.error()));
        return load_obligation(c, id);
    });
}

Result<std::optional<PaymentObligation>> PaymentObligationRepository::get_obligation(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return select_obligation(c, id); });
}

Result<std::vector<PaymentObligation>> PaymentObligationRepository::list_payment_obligations(
    const core::PaymentObligationFilter& filter) const {
    // The always-true condition lets each filter below append its own " AND ..." without knowing
    // whether it is the first.
    std::string sql = "SELECT * FROM payment_obligations WHERE 1=1";
    SqlParams params;
    if (filter.supplier_id) {
        sql += " AND supplier_id = ?";
        params.emplace_back(filter.supplier_id->to_string());
    }
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::payment_obligation_status_text(*filter.status)));
    }
    if (filter.due_before) {
        // Inclusive: a due_before of 2024-06-30 also returns an obligation due on that day.
        sql += " AND due_date <= ?";
        params.emplace_back(filter.due_before->to_string());
    }
    sql += " ORDER BY due_date ASC";
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<PaymentObligation>> {
        auto st = c.prepare(sql);
        if (!st) return std::unexpected(std::move(st.error()));
        // Values are bound by position, so each filter above has to add its placeholder and its
        // parameter together and in the same order.
        if (auto b = st->bind_all(params); !b) return std::unexpected(std::move(b.error()));
        return read_all<ObligationColumns>(*st, read_obligation);
    });
}

Result<PaymentObligation> PaymentObligationRepository::record_obligation_payment(const Uuid& id,
                                                                                 const Decimal& amount) const {
    if (!amount.is_positive()) return std::unexpected(CommerceError::validation("payment amount must be positive"));
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<PaymentObligation> {
        // Loaded inside the transaction, so the status and balance checked below are the ones the
        // UPDATE builds on.
        auto o = load_obligation(c, id);
        if (!o) return std::unexpected(std::move(o.error()));
        // Cancelled first: a cancelled obligation takes no payment whatever the amount.
        if (o->status == PaymentObligationStatus::Cancelled) {
            return unexpected_error(CommerceError::conflict("cannot pay a cancelled obligation"));
        }
        auto outstanding = core::obligation_outstanding(*o);
        if (!outstanding) return unexpected_error(std::move(outstanding.error()));
        // Paying exactly the outstanding balance is allowed; only more than that is refused.
        if (amount > *outstanding) {
            return unexpected_error(CommerceError::validation(
                "payment " + amount.to_string() + " exceeds outstanding balance " + outstanding->to_string()));
        }
        auto paid = o->amount_paid.checked_add(amount);
        if (!paid) {
            return unexpected_error(CommerceError::database("payment_obligation.amount_paid: decimal overflow"));
        }
        // With an amount of 100 and 40 already paid, a payment of 60 gives 100 >= 100 and the
        // status becomes Paid. A payment of 20 gives 60 and PartiallyPaid.
        const auto status = *paid >= o->amount ? PaymentObligationStatus::Paid : PaymentObligationStatus::PartiallyPaid;
        auto r = run_with(c, R"(UPDATE payment_obligations SET amount_paid = ?, status = ?, updated_at = ? WHERE id = ?)",
                          *paid, core::payment_obligation_status_text(status), now, id);
        if (!r) return std::unexpected(std::move(r.error()));
        return load_obligation(c, id);
    });
}

// Writes the status without reading the current one, so no transition is ruled out. Setting
// Cancelled here is what makes record_obligation_payment refuse later payments.
Result<PaymentObligation> PaymentObligationRepository::set_obligation_status(const Uuid& id,
                                                                             PaymentObligationStatus status) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<PaymentObligation> {
        auto r = run_with(c, R"(UPDATE payment_obligations SET status = ?, updated_at = ? WHERE id = ?)",
                          core::payment_obligation_status_text(status), now, id);
        if (!r) return std::unexpected(std::move(r.error()));
        // An unknown id changed nothing and fails here, rolling the transaction back.
        return load_obligation(c, id);
    });
}

Result<PaymentObligation> PaymentObligationRepository::link_bill(const Uuid& id, const Uuid& bill_id) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<PaymentObligation> {
        // The list is read, extended and written back within one transaction, so a bill linked by
        // another writer in between is not overwritten.
        auto st = prepare_with(c, R"(SELECT linked_bill_ids FROM payment_obligations WHERE id = ?)", id);
        if (!st) return std::unexpected(std::move(st.error()));
        auto has_row = st->step();
        if (!has_row) return std::unexpected(std::move(has_row.error()));
        if (!*has_row) return std::unexpected(SqliteFailure::no_rows());
        auto text = st->get_text(0);
        if (!text) return std::unexpected(std::move(text.error()));
        // The text is already in hand. The reset ends the read, so the SELECT is not left open on
        // the row while the UPDATE changes it.
        st->reset();
        // Here the reader's own message, not the row form that reading the whole row gives.
        auto bills = read_json_uuid_list(*text);
        if (!bills) return std::unexpected(json_error_to_sqlite(std::move(bills.error())));
        // Keeps the list free of repeats and in the order of linking: [A, B] stays the same when B
        // is linked again and becomes [A, B, C] when C is linked.
        if (std::find(bills->begin(), bills->end(), bill_id) == bills->end()) bills->push_back(bill_id);
        // Written even when the bill was linked already, so updated_at still moves.
        auto r = run_with(c, R"(UPDATE payment_obligations SET linked_bill_ids = ?, updated_at = ? WHERE id = ?)",
                          json_uuid_list_text(*bills), now, id);
        if (!r) return std::unexpected(std::move(r.error()));
        return load_obligation(c, id);
    });
}

Result<core::PaymentObligationDashboard> PaymentObligationRepository::obligation_dashboard(
    const core::Date& today) const {
    // One statement over every open obligation: a consistent snapshot, with no page limit
    // leaving obligations uncounted. The status test is plain text equality, as in the list.
    return plain_read(pool_, [&](Connection& c) -> SqlResult<core::PaymentObligationDashboard> {
        auto st = prepare_with(c, R"(SELECT * FROM payment_obligations WHERE status IN (?, ?, ?))",
                               core::payment_obligation_status_text(PaymentObligationStatus::Pending),
                               core::payment_obligation_status_text(PaymentObligationStatus::Scheduled),
                               core::payment_obligation_status_text(PaymentObligationStatus::PartiallyPaid));
        if (!st) return std::unexpected(std::move(st.error()));
        // Resolved once before the loop, since the positions are the same for each row of the
        // statement.
        const ObligationColumns cols{ColumnLookup(*st)};
        core::PaymentObligationDashboard d;
        for (;;) {
            auto has_row = st->step();
            if (!has_row) return std::unexpected(std::move(has_row.error()));
            if (!*has_row) break;
            auto o = read_obligation(*st, cols);
            if (!o) return std::unexpected(std::move(o.error()));
            auto outstanding = core::obligation_outstanding(*o);
            if (!outstanding) return unexpected_error(std::move(outstanding.error()));
            // Counted before the balance is looked at, so an open status is enough. With today
            // 2024-06-30, a balance of 100 due 2024-06-01 and one of 60 due 2024-06-30 give two
            // open, 160 outstanding, one overdue and 100 overdue.
            ++d.open_count;
            auto total = d.total_outstanding.checked_add(*outstanding);
            if (!total) return sum_overflow();
            d.total_outstanding = *total;
            // Due on `today` itself is not yet overdue.
            if (outstanding->is_positive() && o->due_date < today) {
                ++d.overdue_count;
                auto overdue = d.overdue_amount.checked_add(*outstanding);
                if (!overdue) return sum_overflow();
                d.overdue_amount = *overdue;
            }
        }
        return d;
    });
}

}  // namespace velmora::db
