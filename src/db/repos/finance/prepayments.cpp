// The SQLite store of prepayments and their applications, with the SQL of each operation
// beside it.
#include "db/repos/finance/prepayments.hpp"

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::Decimal;
using core::Prepayment;
using core::PrepaymentApplication;
using core::PrepaymentStatus;
using core::Result;
using core::Timestamp;
using core::Uuid;

namespace {

// These names go into conversion messages only. The SQL below spells out the real tables,
// prepayments and prepayment_applications, so changing a constant changes error text and no query.
constexpr std::string_view kPrepaymentTable = "prepayment";
constexpr std::string_view kApplicationTable = "prepayment_app";

// Column positions in one result set, found by name so that SELECT * works in whatever order the
// table declares its columns. Members are initialised in the order they are declared, so keep the
// list and the initialisers in the same order when adding a column.
struct PrepaymentColumns {
    int id, number, supplier_id, amount, remaining, currency, status, method, reference, memo, created_at, updated_at;

    explicit PrepaymentColumns(const ColumnLookup& c)
        : id(c.find("id")), number(c.find("number")), supplier_id(c.find("supplier_id")), amount(c.find("amount")),
          remaining(c.find("remaining")), currency(c.find("currency")), status(c.find("status")),
          method(c.find("method")), reference(c.find("reference")), memo(c.find("memo")),
          created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// The same scheme for application rows. reverse_prepayment_application does without it, because
// its query selects two columns and reads them by position.
struct ApplicationColumns {
    int id, prepayment_id, target_type, target_id, amount, reversed, created_at;

    explicit ApplicationColumns(const ColumnLookup& c)
        : id(c.find("id")), prepayment_id(c.find("prepayment_id")), target_type(c.find("target_type")),
          target_id(c.find("target_id")), amount(c.find("amount")), reversed(c.find("reversed")),
          created_at(c.find("created_at")) {}
};

// Stops at the first column that does not convert and returns that failure, so a half-filled
// record never reaches a caller. Only method, reference and memo are read as optional.
SqlResult<Prepayment> read_prepayment(const Statement& row, const PrepaymentColumns& c) {
    Prepayment p;
    VELMORA_TRY(p.id, uuid_at(row, c.id, kPrepaymentTable, "id"));
    VELMORA_TRY(p.number, text_at(row, c.number, "number"));
    VELMORA_TRY(p.supplier_id, uuid_at(row, c.supplier_id, kPrepaymentTable, "supplier_id"));
    VELMORA_TRY(p.amount, decimal_at(row, c.amount, kPrepaymentTable, "amount"));
    VELMORA_TRY(p.remaining, decimal_at(row, c.remaining, kPrepaymentTable, "remaining"));
    VELMORA_TRY(p.currency, currency_code_at(row, c.currency, kPrepaymentTable));
    // The text goes through the public parser, so a bad status in a row and a direct call of that
    // parser report the same failure.
    VELMORA_TRY(p.status, parse_text_at(row, c.status, "status", parse_prepayment_status_column));
    VELMORA_TRY(p.method, optional_text_at(row, c.method, "method"));
    VELMORA_TRY(p.reference, optional_text_at(row, c.reference, "reference"));
    VELMORA_TRY(p.memo, optional_text_at(row, c.memo, "memo"));
    VELMORA_TRY(p.created_at, datetime_at(row, c.created_at, kPrepaymentTable, "created_at"));
    VELMORA_TRY(p.updated_at, datetime_at(row, c.updated_at, kPrepaymentTable, "updated_at"));
    return p;
}

SqlResult<PrepaymentApplication> read_application(const Statement& row, const ApplicationColumns& c) {
    PrepaymentApplication a;
    VELMORA_TRY(a.id, uuid_at(row, c.id, kApplicationTable, "id"));
    VELMORA_TRY(a.prepayment_id, uuid_at(row, c.prepayment_id, kApplicationTable, "prepayment_id"));
    VELMORA_TRY(a.target_type, parse_text_at(row, c.target_type, "target_type", parse_prepayment_target_type_column));
    VELMORA_TRY(a.target_id, uuid_at(row, c.target_id, kApplicationTable, "target_id"));
    VELMORA_TRY(a.amount, decimal_at(row, c.amount, kApplicationTable, "amount"));
    // SQLite has no boolean type, so the flag is an integer: 0 on insert, 1 after a reversal. Any
    // other nonzero value also reads as reversed.
    VELMORA_TRY(std::int32_t reversed, int32_at(row, c.reversed, "reversed"));
    a.reversed = reversed != 0;
    VELMORA_TRY(a.created_at, datetime_at(row, c.created_at, kApplicationTable, "created_at"));
    return a;
}

constexpr std::string_view kSelectById = R"(SELECT * FROM prepayments WHERE id = ?)";

// Absence is no error at this level: an unknown id gives an empty optional, which get_prepayment
// passes on as it is. load_prepayment turns the same result into a failure.
SqlResult<std::optional<Prepayment>> select_prepayment(Connection& c, const Uuid& id) {
    return read_first<PrepaymentColumns>(c, kSelectById, read_prepayment, id);
}

// The prepayment an operation requires: none is the no-rows failure, reported as NotFound.
SqlResult<Prepayment> load_prepayment(Connection& c, const Uuid& id) {
    return require_row(select_prepayment(c, id));
}

// Shared by applying and reversing. Balance and status are written in one statement because the
// second is derived from the first. The marks are bound in the order remaining, status,
// updated_at, id.
constexpr std::string_view kUpdateBalance =
    R"(UPDATE prepayments SET remaining = ?, status = ?, updated_at = ? WHERE id = ?)";

}  // namespace

SqlResult<PrepaymentStatus> parse_prepayment_status_column(std::string_view text) {
    return require_variant(core::parse_prepayment_status(text), core::kPrepaymentStatusName, kPrepaymentTable, "status",
                           text);
}

SqlResult<core::PrepaymentTargetType> parse_prepayment_target_type_column(std::string_view text) {
    return require_variant(core::parse_prepayment_target_type(text), core::kPrepaymentTargetTypeName, kApplicationTable,
                           "target_type", text);
}

// Looks the columns up again on every call, which suits a caller holding a single row. The queries
// in this file hand read_prepayment to read_first or read_all instead.
SqlResult<Prepayment> prepayment_from_row(const Statement& row) {
    return read_prepayment(row, PrepaymentColumns(ColumnLookup(row)));
}

SqlResult<PrepaymentApplication> prepayment_application_from_row(const Statement& row) {
    return read_application(row, ApplicationColumns(ColumnLookup(row)));
}

Result<Prepayment> PrepaymentRepository::create_prepayment(const core::CreatePrepayment& input) const {
    // A zero amount would be stored as open with nothing to apply, against the rule kept by the
    // other operations that an open prepayment has a positive balance.
    if (!input.amount.is_positive()) {
        return std::unexpected(CommerceError::validation("prepayment amount must be positive"));
    }
    // Id, number and time are fixed before the transaction. Its body can run again on a retry, and
    // each attempt then writes the same values.
    const Uuid id = Uuid::new_v4();
    const std::string number = core::prepayment_number(id);
    const Timestamp now = Timestamp::now();
    const core::CurrencyCode currency = input.currency.value_or(core::CurrencyCode::literal("USD"));
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Prepayment> {
        // The amount is bound twice, for amount and for remaining: a prepayment of 100 starts with
        // all 100 available. Both timestamps take the same instant.
        auto r = run_with(c, R"(
            INSERT INTO prepayments (id, number, supplier_id, amount, remaining, currency, status, method, reference,
                                     memo, created_at, updated_at)
            VALUES (?, ?, ?, ?, ?, ?, 'open', ?, ?, ?, ?, ?))",
                          id, number, input.supplier_id, input.amount, input.amount, currency, input.method,
                          input.reference, input.memo, now, now);
        if (!r) return std::unexpected(std::move(r.error()));
        return load_prepayment(c, id);
    });
}

Result<std::optional<Prepayment>> PrepaymentRepository::get_prepayment(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return select_prepayment(c, id); });
}

Result<std::vector<Prepayment>> PrepaymentRepository::list_prepayments(const core::PrepaymentFilter& filter) const {
    // The always-true condition lets each filter below start with AND, whether or not another came
    // before it.
    std::string sql = "SELECT * FROM prepayments WHERE 1=1";
    SqlParams params;
    // Each filter adds its mark and its value together. Marks are bound by position, so params
    // must follow the order of the text.
    if (filter.supplier_id) {
        sql += " AND supplier_id = ?";
        params.emplace_back(filter.supplier_id->to_string());
    }
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::prepayment_status_text(*filter.status)));
    }
    sql += " ORDER BY created_at DESC";
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Prepayment>> {
        auto st = c.prepare(sql);
        if (!st) return std::unexpected(std::move(st.error()));
        if (auto b = st->bind_all(params); !b) return std::unexpected(std::move(b.error()));
        return read_all<PrepaymentColumns>(*st, read_prepayment);
    });
}

// Records the application and lowers the balance in one transaction, so neither is stored without
// the other. The balance is read in that same transaction, which keeps two applications from
// spending the same money. With 100 remaining, applying 60 leaves 40 and open; a further 50 is
// then refused, while 40 leaves 0 and applied.
Result<Prepayment> PrepaymentRepository::apply_prepayment(const Uuid& id, const core::ApplyPrepayment& input) const {
    const Timestamp now = Timestamp::now();
    const Uuid application_id = Uuid::new_v4();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Prepayment> {
        auto p = load_prepayment(c, id);
        if (!p) return std::unexpected(std::move(p.error()));
        // The status comes first: a closed prepayment is refused whatever the amount.
        if (p->status != PrepaymentStatus::Open) {
            return unexpected_error(CommerceError::conflict("prepayment is not open for application"));
        }
        // A negative amount would raise the balance, since subtracting it adds.
        if (!input.amount.is_positive()) {
            return unexpected_error(CommerceError::validation("application amount must be positive"));
        }
        // Equality passes: 40 against a remaining 40 uses the balance up.
        if (input.amount > p->remaining) {
            return unexpected_error(CommerceError::validation("application exceeds remaining balance"));
        }
        // Cannot leave the range: the amount is positive and at most the balance.
        auto remaining = p->remaining.checked_sub(input.amount);
        if (!remaining) return unexpected_error(CommerceError::database("prepayment.remaining: decimal overflow"));
        const auto status = remaining->is_positive() ? PrepaymentStatus::Open : PrepaymentStatus::Applied;
        // The row keeps the exact amount applied, which is what a later reversal adds back.
        auto r = run_with(c, R"(
            INSERT INTO prepayment_applications (id, prepayment_id, target_type, target_id, amount, reversed, created_at)
            VALUES (?, ?, ?, ?, ?, 0, ?))",
                          application_id, id, core::prepayment_target_type_text(input.target_type), input.target_id,
                          input.amount, now);
        if (!r) return std::unexpected(std::move(r.error()));
        auto u = run_with(c, kUpdateBalance, *remaining, core::prepayment_status_text(status), now, id);
        if (!u) return std::unexpected(std::move(u.error()));
        return load_prepayment(c, id);
    });
}

Result<std::vector<PrepaymentApplication>> PrepaymentRepository::list_prepayment_applications(
    const Uuid& prepayment_id) const {
    // An unknown prepayment gives an empty list rather than NotFound, because the prepayment
    // itself is not looked up.
    return plain_read(pool_, [&](Connection& c) {
        return read_all<ApplicationColumns>(
            c, R"(SELECT * FROM prepayment_applications WHERE prepayment_id = ? ORDER BY created_at)",
            read_application, prepayment_id);
    });
}

// Puts an application's amount back on the balance and marks its row reversed; the row itself
// stays. Take 100 with 60 and 40 applied, so 0 remains and the status is applied. Reversing the 60
// gives 60 and open. A second attempt finds the flag set and stops before touching the balance.
Result<Prepayment> PrepaymentRepository::reverse_prepayment_application(const Uuid& prepayment_id,
                                                                        const Uuid& application_id) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Prepayment> {
        // Matching on both ids makes an application of another prepayment NotFound.
        auto st = prepare_with(c, R"(SELECT amount, reversed FROM prepayment_applications WHERE id = ? AND prepayment_id = ?)",
                               application_id, prepayment_id);
        if (!st) return std::unexpected(std::move(st.error()));
        auto has_row = st->step();
        if (!has_row) return std::unexpected(std::move(has_row.error()));
        if (!*has_row) return std::unexpected(SqliteFailure::no_rows());
        auto amount_text = st->get_text(0);
        if (!amount_text) return std::unexpected(std::move(amount_text.error()));
        auto reversed = read_int32_column(*st, 1);
        if (!reversed) return std::unexpected(std::move(reversed.error()));
        // The SELECT has delivered its two values and is ended before other statements run on the
        // same connection.
        st->reset();
        if (*reversed != 0) return unexpected_error(CommerceError::conflict("application already reversed"));
        // An amount that does not read is refused rather than restored as zero, which would
        // lose it from the balance for good once the application is marked reversed.
        auto amount = parse_decimal_column(*amount_text, kApplicationTable, "amount");
        if (!amount) return std::unexpected(std::move(amount.error()));

        auto p = load_prepayment(c, prepayment_id);
        if (!p) return std::unexpected(std::move(p.error()));
        // Refunding sets the balance to zero. Adding an amount afterwards would give a refunded
        // prepayment a balance again.
        if (p->status == PrepaymentStatus::Refunded) {
            return unexpected_error(CommerceError::conflict("cannot reverse against a refunded prepayment"));
        }
        auto remaining = p->remaining.checked_add(*amount);
        if (!remaining) return unexpected_error(CommerceError::database("prepayment.remaining: decimal overflow"));
        PrepaymentStatus status = p->status;
        // Only open and applied are derived from the balance. A cancelled prepayment gets the
        // amount back in remaining but stays cancelled, so a reversal does not reopen it.
        if (status == PrepaymentStatus::Open || status == PrepaymentStatus::Applied) {
            status = remaining->is_positive() ? PrepaymentStatus::Open : PrepaymentStatus::Applied;
        }
        // The application id is enough here, because the SELECT above has already tied it to this
        // prepayment.
        auto r = run_with(c, R"(UPDATE prepayment_applications SET reversed = 1 WHERE id = ?)", application_id);
        if (!r) return std::unexpected(std::move(r.error()));
        auto u = run_with(c, kUpdateBalance, *remaining, core::prepayment_status_text(status), now, prepayment_id);
        if (!u) return std::unexpected(std::move(u.error()));
        return load_prepayment(c, prepayment_id);
    });
}

Result<Prepayment> PrepaymentRepository::refund_prepayment(const Uuid& id) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Prepayment> {
        auto p = load_prepayment(c, id);
        if (!p) return std::unexpected(std::move(p.error()));
        // Cancelled is the one status refused. Refunding a second time leaves the same zero
        // balance and status with a newer updated_at.
        if (p->status == PrepaymentStatus::Cancelled) {
            return unexpected_error(CommerceError::conflict("cannot refund a cancelled prepayment"));
        }
        // The amount column is left alone, so the record still shows the original sum. Application
        // rows are not touched either, but they can no longer be reversed once this status is
        // stored.
        auto r = run_with(c, R"(UPDATE prepayments SET remaining = '0', status = 'refunded', updated_at = ? WHERE id = ?)",
                          now, id);
        if (!r) return std::unexpected(std::move(r.error()));
        return load_prepayment(c, id);
    });
}

}  // namespace velmora::db
