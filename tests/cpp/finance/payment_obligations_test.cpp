// Tests of the payment obligation store on real SQLite files: creation defaults and number,
// payments against the outstanding balance (order of the checks, scale of the balance, the
// status they write), status changes, bill links, filtered lists, the dashboard, and the
// reading of stored rows, with the exact texts of their failures.
#include "db/repos/finance/payment_obligations.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/pool.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::CreatePaymentObligation;
using velmora::core::Date;
using velmora::core::PaymentObligation;
using velmora::core::PaymentObligationStatus;
using velmora::core::Uuid;
using velmora::db::Connection;
using velmora::db::PaymentObligationRepository;
using velmora::db::SqlResult;
using velmora::db::Statement;
using velmora::primitives::Decimal;
using velmora::testing::TempDir;

// Dereferences the parse result unchecked, so pass only well-formed literals. The number of
// decimals in the text matters: "100.00" and "100" are equal in value but print differently, and
// many expectations below compare the printed form.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }
Date day(int y, int m, int d) { return *Date::from_ymd(y, m, d); }

// Turns a success into a marker text, so a call that unexpectedly succeeds shows up as a readable
// mismatch against the expected message.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

constexpr const char* kUnknownId = "7d444840-9dc0-11d1-b245-5ffdce74fad2";

// Each test gets its own database file, reached in two ways: through the repository on the pool,
// and through a second plain connection that checks the stored text and plants values the
// repository would not write. Members are destroyed in reverse order of declaration, so dir_ comes
// first in order to outlive the connections that use its file.
class ObligationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        pool_ = velmora::testing::open_or_fail(velmora::testing::test_config(dir_.file("obligations.db"), 3));
        ASSERT_TRUE(pool_.valid());
        repo_.emplace(pool_);
        auto raw = Connection::open(dir_.file("obligations.db"));
        ASSERT_TRUE(raw) << raw.error().text();
        raw_ = std::move(*raw);
        // The pool and raw_ write to the same file. With a timeout, raw_ waits for a lock held by
        // a pooled connection instead of failing at once as busy.
        ASSERT_TRUE(raw_.set_busy_timeout(5000));
    }

    const PaymentObligationRepository& repo() { return *repo_; }

    // A failed query returns its error text instead of stopping the test, so the comparison at the
    // call site fails and shows the cause.
    std::string value(const std::string& sql) {
        auto r = raw_.query_row(sql, {}, [](const Statement& st) -> SqlResult<std::string> {
            if (st.column_is_null(0)) return std::string("NULL");
            return std::string(st.column_text(0));
        });
        return r ? *r : r.error().text();
    }
    // A failed ASSERT leaves this helper but not the test that called it; the test is marked
    // failed and runs on.
    void exec(const std::string& sql) { ASSERT_TRUE(raw_.exec(sql)) << sql; }

    // Uses EXPECT because ASSERT macros need a function returning void. After a failure the caller
    // gets an empty record, so later mismatches in the same test may only be consequences.
    PaymentObligation create(std::string_view amount, Date due = day(2024, 6, 30),
                             std::optional<Uuid> supplier = std::nullopt) {
        auto o = repo().create_obligation(
            CreatePaymentObligation{.supplier_id = supplier.value_or(supplier_), .amount = dec(amount), .due_date = due});
        EXPECT_TRUE(o) << error_text(o);
        return o ? *o : PaymentObligation{};
    }

    // Folds both outcomes into one string, either "<status> <amount_paid>" or the error message,
    // so that a single comparison covers the new status, the new total and its scale.
    std::string pay(const Uuid& id, std::string_view amount) {
        auto o = repo().record_obligation_payment(id, dec(amount));
        if (!o) return o.error().message();
        return std::string(velmora::core::payment_obligation_status_text(o->status)) + " " + o->amount_paid.to_string();
    }

    TempDir dir_;
    velmora::db::ConnectionPool pool_;
    std::optional<PaymentObligationRepository> repo_;
    Connection raw_;
    Uuid supplier_ = Uuid::new_v4();
};

TEST_F(ObligationsTest, NewObligationDefaultsAndNumber) {
    const Uuid po = Uuid::new_v4();
    auto o = repo().create_obligation(CreatePaymentObligation{
        .supplier_id = supplier_, .purchase_order_id = po, .amount = dec("100.00"), .due_date = day(2024, 6, 30),
        .notes = ""});
    ASSERT_TRUE(o) << error_text(o);
    // An id beginning 7d444840 gives the number OBL-7d444840.
    EXPECT_EQ(o->number, "OBL-" + o->id.to_string().substr(0, 8));
    EXPECT_EQ(o->amount_paid.to_string(), "0");
    EXPECT_EQ(o->status, PaymentObligationStatus::Pending);
    EXPECT_TRUE(o->linked_bill_ids.empty());
    EXPECT_EQ(o->currency.as_str(), "USD");
    EXPECT_EQ(o->purchase_order_id, po);
    EXPECT_EQ(o->notes, "");
    EXPECT_EQ(o->created_at, o->updated_at);
    // In SQLite, joining with || gives NULL if any operand is NULL, so this match also proves that
    // none of the five columns is NULL. The amount keeps its two decimals as stored text, while
    // the untouched amount_paid is a bare 0.
    EXPECT_EQ(value("SELECT amount || '|' || amount_paid || '|' || due_date || '|' || status || '|' || linked_bill_ids "
                    "FROM payment_obligations"),
              "100.00|0|2024-06-30|pending|[]");
    // Two layers are tested here: the outer result says whether the read worked, the inner
    // optional whether the row exists. An unknown id is a successful read with an empty optional,
    // not an error.
    auto got = repo().get_obligation(o->id);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, *o);
    EXPECT_EQ(*repo().get_obligation(*Uuid::parse(kUnknownId)), std::nullopt);

    // "0.00" is included because the rule must compare values, not the text "0". The count after
    // the loop shows that the refused requests left no row behind.
    for (const char* amount : {"0", "-5", "0.00"}) {
        EXPECT_EQ(error_text(repo().create_obligation(
                      CreatePaymentObligation{.supplier_id = supplier_, .amount = dec(amount), .due_date = day(2024, 1, 1)})),
                  "Validation error: payment obligation amount must be positive");
    }
    EXPECT_EQ(value("SELECT COUNT(*) FROM payment_obligations"), "1");
}

TEST_F(ObligationsTest, PaymentsDrawDownTheBalanceKeepingTheLargerScale) {
    const PaymentObligation o = create("100.00");
    // amount_paid keeps the larger scale of itself and the payment.
    EXPECT_EQ(pay(o.id, "40"), "partially_paid 40");
    // 100.00 - 40 leaves 60.00, so 60.5 is too much. The message prints the payment as given and
    // the balance at its own scale.
    EXPECT_EQ(pay(o.id, "60.5"), "Validation error: payment 60.5 exceeds outstanding balance 60.00");
    // A payment equal to the balance is accepted although the scales differ. 40 + 60.0 gives
    // 100.0, and since nothing is left the status becomes paid.
    EXPECT_EQ(pay(o.id, "60.0"), "paid 100.0");
    // Paid off: the zero balance keeps the larger scale of amount (2) and amount_paid (1).
    EXPECT_EQ(pay(o.id, "5"), "Validation error: payment 5 exceeds outstanding balance 0.00");
    // Zero does not exceed a balance of 0.00, so it is the positive-amount rule that answers here.
    EXPECT_EQ(pay(o.id, "0"), "Validation error: payment amount must be positive");

    // 10.5 settles 10.50 in full: the comparison is by value. The total starts from a plain 0 and
    // takes the payment's one decimal.
    const PaymentObligation p = create("10.50");
    EXPECT_EQ(pay(p.id, "10.5"), "paid 10.5");
    EXPECT_EQ(pay(*Uuid::parse(kUnknownId), "1"), "Record not found");
}

TEST_F(ObligationsTest, CancelledIsRefusedBeforeTheAmountAndStatusCanBeSetFreely) {
    const PaymentObligation o = create("100");
    auto cancelled = repo().set_obligation_status(o.id, PaymentObligationStatus::Cancelled);
    ASSERT_TRUE(cancelled) << error_text(cancelled);
    EXPECT_GT(cancelled->updated_at, o.updated_at);
    // 500 is more than the 100 owed and 10 would fit, yet both get the same conflict, so the
    // status must be checked before the amount.
    EXPECT_EQ(pay(o.id, "500"), "Conflict: cannot pay a cancelled obligation");
    EXPECT_EQ(pay(o.id, "10"), "Conflict: cannot pay a cancelled obligation");

    // Leaving Cancelled is allowed, and Paid can be set while amount_paid is still 0. Paying 10 of
    // the 100 then recomputes the status as partially paid.
    ASSERT_TRUE(repo().set_obligation_status(o.id, PaymentObligationStatus::Paid));
    // The status does not hold the balance back; the next payment sets it from the amounts.
    EXPECT_EQ(pay(o.id, "10"), "partially_paid 10");
    ASSERT_TRUE(repo().set_obligation_status(o.id, PaymentObligationStatus::Scheduled));
    // The earlier 10 survived the status changes: 10 + 90 reaches 100, which turns Scheduled into
    // paid.
    EXPECT_EQ(pay(o.id, "90"), "paid 100");
    EXPECT_EQ(error_text(repo().set_obligation_status(*Uuid::parse(kUnknownId), PaymentObligationStatus::Paid)),
              "Record not found");
}

TEST_F(ObligationsTest, LinkingBillsKeepsOrderWithoutRepeats) {
    const PaymentObligation o = create("100");
    // a sorts after b as text, so the expected order a, b can only come from the order of linking,
    // not from sorting.
    const Uuid a = *Uuid::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
    const Uuid b = *Uuid::parse("00000000-0000-4000-8000-000000000001");
    ASSERT_TRUE(repo().link_bill(o.id, a));
    auto again = repo().link_bill(o.id, b);
    ASSERT_TRUE(again);
    auto repeat = repo().link_bill(o.id, a);
    ASSERT_TRUE(repeat) << error_text(repeat);
    EXPECT_EQ(repeat->linked_bill_ids, (std::vector<Uuid>{a, b}));
    // Linking a bill that is already there leaves the list alone but still counts as an update of
    // the row.
    EXPECT_GT(repeat->updated_at, again->updated_at);
    EXPECT_EQ(value("SELECT linked_bill_ids FROM payment_obligations"),
              "[\"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\",\"00000000-0000-4000-8000-000000000001\"]");
    EXPECT_EQ(error_text(repo().link_bill(*Uuid::parse(kUnknownId), a)), "Record not found");

    // An empty object is valid JSON of the wrong kind, so it gets past the JSON syntax and fails
    // where a list is expected.
    exec("UPDATE payment_obligations SET linked_bill_ids = '{}'");
    // The stored list has to be read before a bill can be added. If it can't be read the call
    // fails and the column stays as it was, rather than being replaced by a fresh list. This path
    // reports the bare JSON error; reading the row wraps the same error with the column name and
    // the start of the value.
    auto broken = repo().link_bill(o.id, b);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), velmora::core::CommerceError::Kind::DatabaseError);
    EXPECT_EQ(error_text(broken), "Database error: invalid type: map, expected a sequence at line 1 column 0");
    EXPECT_EQ(value("SELECT linked_bill_ids FROM payment_obligations"), "{}");
    EXPECT_EQ(error_text(repo().get_obligation(o.id)),
              "Database error: Conversion error from type Text at index: 0, Invalid JSON for "
              "payment_obligation.linked_bill_ids: '{}...' - invalid type: map, expected a sequence at line 1 column 0");
}

TEST_F(ObligationsTest, ListFiltersByDueDateStatusAndSupplier) {
    const Uuid other = Uuid::new_v4();
    // The creation order (March, January, February) differs from the due-date order, so the
    // positions checked below prove sorting by due date, earliest first.
    const PaymentObligation late = create("1", day(2024, 3, 1));
    const PaymentObligation early = create("1", day(2024, 1, 1));
    create("1", day(2024, 2, 1), other);
    ASSERT_TRUE(repo().set_obligation_status(late.id, PaymentObligationStatus::Cancelled));

    auto all = repo().list_payment_obligations({});
    ASSERT_TRUE(all) << error_text(all);
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[0].id, early.id);
    EXPECT_EQ((*all)[2].id, late.id);
    // Both conditions apply together: the February obligation belongs to the other supplier, which
    // leaves January and March. The cancelled one still counts, because no status was asked for.
    auto due = repo().list_payment_obligations({.supplier_id = supplier_, .due_before = day(2024, 3, 1)});
    EXPECT_EQ(due->size(), 2u);  // due on that very day is included
    auto cancelled = repo().list_payment_obligations({.status = PaymentObligationStatus::Cancelled});
    ASSERT_EQ(cancelled->size(), 1u);
    EXPECT_EQ((*cancelled)[0].id, late.id);
    EXPECT_EQ(repo().list_payment_obligations({.limit = 1, .offset = 1})->front().due_date, day(2024, 2, 1));
}

TEST_F(ObligationsTest, ListPagesWithDefaultAndCap) {
    // Plants 1001 rows, one more than the largest page, in a single statement. Columns not named
    // take the table's defaults. created_at and updated_at use two different timestamp forms, and
    // the list has to read both.
    exec("WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 1001) "
         "INSERT INTO payment_obligations (id, number, supplier_id, amount, due_date, created_at, updated_at) "
         "SELECT printf('00000000-0000-4000-8000-%012d', n), 'OBL-' || n, '" + supplier_.to_string() +
         "', '1', date('2020-01-01', '+' || n || ' days'), '2024-01-01T00:00:00+00:00', '2024-01-01 00:00:00' FROM seq");
    EXPECT_EQ(repo().list_payment_obligations({})->size(), 500u);
    // A limit above the cap is cut down to 1000 rather than refused.
    EXPECT_EQ(repo().list_payment_obligations({.limit = 5000})->size(), 1000u);
}

TEST_F(ObligationsTest, DashboardCountsEveryOpenObligationAndOnlyPastDueBalancesAsOverdue) {
    const Date today = day(2024, 6, 15);
    auto empty = repo().obligation_dashboard(today);
    ASSERT_TRUE(empty) << error_text(empty);
    EXPECT_EQ(empty->open_count, 0u);
    EXPECT_EQ(empty->total_outstanding.to_string(), "0");
    EXPECT_EQ(empty->overdue_count, 0u);
    EXPECT_EQ(empty->overdue_amount.to_string(), "0");

    const PaymentObligation due_today = create("100.00", today);
    // Due one day before today, and 50.00 - 20 leaves 30.00 overdue. The obligation due today
    // itself counts as open but not as overdue.
    const PaymentObligation overdue = create("50.00", day(2024, 6, 14));
    EXPECT_EQ(pay(overdue.id, "20"), "partially_paid 20");
    const PaymentObligation settled_early = create("10", day(2024, 1, 1));
    ASSERT_TRUE(repo().set_obligation_status(settled_early.id, PaymentObligationStatus::Scheduled));
    // Written directly because record_obligation_payment refuses to go beyond the balance. With 12
    // paid on 10 the outstanding part is zero, not -2.
    exec("UPDATE payment_obligations SET amount_paid = '12' WHERE id = '" + settled_early.id.to_string() + "'");
    const PaymentObligation paid = create("7", day(2024, 1, 1));
    EXPECT_EQ(pay(paid.id, "7"), "paid 7");
    const PaymentObligation cancelled = create("9", day(2024, 1, 1));
    ASSERT_TRUE(repo().set_obligation_status(cancelled.id, PaymentObligationStatus::Cancelled));

    auto d = repo().obligation_dashboard(today);
    ASSERT_TRUE(d) << error_text(d);
    // The overpaid scheduled one counts as open with nothing outstanding, so not overdue.
    EXPECT_EQ(d->open_count, 3u);
    // 100.00 due today + 30.00 overdue + 0 for the overpaid one; the paid and the cancelled
    // obligations add nothing.
    EXPECT_EQ(d->total_outstanding.to_string(), "130.00");
    EXPECT_EQ(d->overdue_count, 1u);
    EXPECT_EQ(d->overdue_amount.to_string(), "30.00");
}

TEST_F(ObligationsTest, DashboardIsNotLimitedToAPageOfEachStatus) {
    // 600 rows are more than the 500 of a default list page, so a dashboard built on one page
    // would come out short. The due dates end in August 2021, well before the day asked about, and
    // 600 x 1.5 gives 900.0.
    exec("WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 600) "
         "INSERT INTO payment_obligations (id, number, supplier_id, amount, due_date, created_at, updated_at) "
         "SELECT printf('00000000-0000-4000-8000-%012d', n), 'OBL-' || n, '" + supplier_.to_string() +
         "', '1.5', date('2020-01-01', '+' || n || ' days'), '2024-01-01T00:00:00+00:00', '2024-01-01 00:00:00' FROM seq");
    auto d = repo().obligation_dashboard(day(2030, 1, 1));
    ASSERT_TRUE(d) << error_text(d);
    EXPECT_EQ(d->open_count, 600u);
    EXPECT_EQ(d->total_outstanding.to_string(), "900.0");
    EXPECT_EQ(d->overdue_count, 600u);
}

TEST_F(ObligationsTest, StoredStatusIsReadIgnoringCaseWithoutAliases) {
    const PaymentObligation o = create("5");
    exec("UPDATE payment_obligations SET status = 'Partially_PAID'");
    auto got = repo().get_obligation(o.id);
    ASSERT_TRUE(got && *got) << error_text(got);
    EXPECT_EQ((*got)->status, PaymentObligationStatus::PartiallyPaid);
    // Only the lower-case form matches a status filter: plain text equality.
    EXPECT_TRUE(repo().list_payment_obligations({.status = PaymentObligationStatus::PartiallyPaid})->empty());

    // The single-l spelling is not accepted for obligations. The row must be readable before
    // anything can be done with it, so get, list and payment all report the same text.
    exec("UPDATE payment_obligations SET status = 'canceled'");
    const std::string failure =
        "Database error: Conversion error from type Text at index: 0, Invalid "
        "velmora_core::models::payment_obligation::PaymentObligationStatus for payment_obligation.status: 'canceled' - "
        "Matching variant not found";
    EXPECT_EQ(error_text(repo().get_obligation(o.id)), failure);
    EXPECT_EQ(error_text(repo().list_payment_obligations({})), failure);
    EXPECT_EQ(pay(o.id, "1"), failure);
}

TEST_F(ObligationsTest, OutstandingIsZeroAtTheLargerScaleOrPlainZeroWhenOverpaid) {
    EXPECT_EQ(velmora::core::obligation_outstanding(dec("100.00"), dec("100"))->to_string(), "0.00");
    // Overpayment gives a plain 0 without the decimal of 100.5, unlike the exact settlement above
    // it, which keeps two decimals.
    EXPECT_EQ(velmora::core::obligation_outstanding(dec("100"), dec("100.5"))->to_string(), "0");
    EXPECT_EQ(velmora::core::obligation_outstanding(dec("100"), dec("0.25"))->to_string(), "99.75");
}

}  // namespace
