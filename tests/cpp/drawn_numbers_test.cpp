// Tests of the numbers and codes the engine draws for UNIQUE columns, across the stores that
// draw them: a draw the column already holds is drawn again, the caller's own value is stored
// once and refused as before, and when every draw is taken the failure is the one a single
// insert gives. The draws are planned (PlannedDraws), so no test guesses a random part.
#include "db/drawn_value.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/models/finance/accounts_payable.hpp"
#include "core/models/finance/accounts_receivable.hpp"
#include "core/models/finance/cost_accounting.hpp"
#include "core/models/finance/credit.hpp"
#include "core/models/inventory/serial.hpp"
#include "core/models/purchasing/receiving.hpp"
#include "db/repos/finance/accounts_payable.hpp"
#include "db/repos/finance/accounts_receivable.hpp"
#include "db/repos/finance/cost_accounting.hpp"
#include "db/repos/finance/credit.hpp"
#include "db/repos/inventory/serials.hpp"
#include "db/repos/purchasing/receiving.hpp"
#include "db/repos/sales/promotions.hpp"
#include "storage_test_support.hpp"

namespace {

using namespace velmora::core;
using velmora::db::kDrawAttempts;
using velmora::db::PlannedDraws;
using velmora::testing::dec;
using velmora::testing::error_text;

// ---- The clash test ------------------------------------------------------------------------

struct ClashCase {
    const char* name;
    const char* insert;  // the second insert of a row over t(id PRIMARY KEY, a UNIQUE, b UNIQUE, c, d, UNIQUE(c, d))
    // Whether the failure must count as a clash on t.a; the insert itself has to fail in either
    // case.
    bool clash_on_a;
};

class ClashTest : public ::testing::TestWithParam<ClashCase> {};

TEST_P(ClashTest, OnlyAUniqueFailureOfThatColumnAloneIsAClash) {
    auto c = velmora::db::Connection::open(":memory:");
    ASSERT_TRUE(c) << c.error().text();
    // Row 1 holds A, B, C, D and the default e, so each case can break one chosen constraint by
    // repeating one of these values and leaving the rest free.
    ASSERT_TRUE(c->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT UNIQUE, b TEXT UNIQUE, c TEXT, d TEXT, "
                        "e TEXT NOT NULL DEFAULT 'x' CHECK (e <> 'no'), UNIQUE (c, d));"
                        "INSERT INTO t (id, a, b, c, d) VALUES (1, 'A', 'B', 'C', 'D')"));
    // The insert must fail before its error can be read; a case that succeeded would have nothing
    // to classify.
    auto r = c->execute(GetParam().insert);
    ASSERT_FALSE(r);
    EXPECT_EQ(velmora::db::is_unique_clash_on(r.error(), "t.a"), GetParam().clash_on_a) << r.error().text();
}

// Only the first case repeats 'A' in column a. The others use the free 'Z' there, so their failure
// comes from b, the pair (c, d), the id, the CHECK or the NOT NULL. SQLite words several of these
// as UNIQUE failures too, which is why the column has to be matched as well as the kind of error.
INSTANTIATE_TEST_SUITE_P(
    Failures, ClashTest,
    ::testing::Values(ClashCase{"TheColumn", "INSERT INTO t (id, a) VALUES (2, 'A')", true},
                      ClashCase{"AnotherColumn", "INSERT INTO t (id, a, b) VALUES (2, 'Z', 'B')", false},
                      ClashCase{"APairOfColumns", "INSERT INTO t (id, a, c, d) VALUES (2, 'Z', 'C', 'D')", false},
                      ClashCase{"ThePrimaryKey", "INSERT INTO t (id, a) VALUES (1, 'Z')", false},
                      ClashCase{"ACheck", "INSERT INTO t (id, a, e) VALUES (2, 'Z', 'no')", false},
                      ClashCase{"NotNull", "INSERT INTO t (id, a, e) VALUES (2, 'Z', NULL)", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Plans for one column stack up: the newest is used first, and once it is empty the older one
// takes over. Here t.a gives "x" from inner, then "1" and "2" from outer, then nothing.
TEST(PlannedDraws, GiveTheirValuesInOrderInnermostFirstThenNothing) {
    PlannedDraws outer("t.a", {"1", "2"});
    {
        PlannedDraws inner("t.a", {"x"});
        PlannedDraws other("t.b", {"b"});
        EXPECT_EQ(velmora::db::take_planned_draw("t.a"), "x");
        EXPECT_EQ(velmora::db::take_planned_draw("t.a"), "1");
        // Draws for t.a leave the plan for t.b alone, even though it was made last.
        EXPECT_EQ(other.remaining(), 1u);
    }
    EXPECT_EQ(velmora::db::take_planned_draw("t.a"), "2");
    EXPECT_EQ(velmora::db::take_planned_draw("t.a"), std::nullopt);
    // The value "b" was never drawn, yet it is gone: a plan's unused values end with its scope.
    EXPECT_EQ(velmora::db::take_planned_draw("t.b"), std::nullopt);
}

// ---- The stores ----------------------------------------------------------------------------

class DrawnNumbers;

// One generator: its column, a real draw of its shape, and a create through its store that
// gives the stored number. `given` is the caller's own number where the store takes one.
struct Generator {
    const char* name;
    // Written as table.column, because the same text selects the plan in PlannedDraws and appears
    // in SQLite's message for a UNIQUE failure.
    const char* column;
    // Called by the tests to build the values they plan, so that planned numbers look like real
    // ones.
    std::function<std::string()> draw;
    // The fixture is only declared at this point, which is enough for a reference; the lambdas
    // that use its members come after the class.
    std::function<Result<std::string>(DrawnNumbers&, std::optional<std::string> given)> create;
    // Rows that leave this out ignore `given` and are kept out of the CallersOwnNumber tests.
    bool takes_given = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; otherwise it would show
// the struct as raw bytes.
void PrintTo(const Generator& g, std::ostream* os) { *os << g.name; }

// Takes the parameter through WithParamInterface, since RepositoryTest already brings in the
// GoogleTest fixture base and TestWithParam would add a second one. repo() serves the receivables
// store; the other stores are built over the same pool, so all of them see one database.
class DrawnNumbers : public velmora::testing::RepositoryTest<velmora::db::AccountsReceivableRepository>,
                     public ::testing::WithParamInterface<Generator> {
public:
    void SetUp() override {
        // The base set-up has to run first, since the inserts below need its database.
        RepositoryTest::SetUp();
        exec("INSERT INTO customers (id, email, first_name, last_name) VALUES ('" + kCustomer.to_string() +
             "', 'ada@example.com', 'Ada', 'Lovelace')");
        // The Receipt row of the generator table passes warehouse_id 1, so it depends on the ids
        // in this table.
        exec("INSERT INTO warehouses (code, name) VALUES ('W1', 'Main')");
    }

    // Public and static because the create lambdas outside the class use it. Parsing is not
    // checked, so the literal must remain a valid UUID.
    static inline const Uuid kCustomer = *Uuid::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
    static inline const Uuid kSupplier = *Uuid::parse("5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d");

    // A fresh sent invoice of 100 (each write-off takes one of its own).
    Uuid invoice() {
        const Uuid id = Uuid::new_v4();
        const std::string now = format_rfc3339(Timestamp::now());
        // The invoice number contains the new id, so repeated calls within one test cannot clash
        // on it. The status and the balance of 100 match the full write-off made by the WriteOff
        // row.
        exec("INSERT INTO invoices (id, invoice_number, customer_id, status, invoice_date, due_date, total, "
             "balance_due, created_at, updated_at) VALUES ('" + id.to_string() + "', 'INV-" + id.to_string() + "', '" +
             kCustomer.to_string() + "', 'sent', '" + now + "', '" + now + "', '100', '100', '" + now + "', '" + now +
             "')");
        return id;
    }

    // An approved bill of one item at 100, made with its own planned number so that it does
    // not draw from a plan the test set up.
    Uuid approved_bill() {
        // The newest plan for a column is used first, so this one wins over any plan the test made
        // for bill numbers, and it ends on return. The UUID in the number keeps the bills of
        // repeated calls apart.
        PlannedDraws own("ap_bills.bill_number", {"BILL-OWN-" + Uuid::new_v4().to_string()});
        auto b = ap().create_bill(CreateBill{.supplier_id = kSupplier,
                                             .due_date = Timestamp::now().plus_seconds(86'400),
                                             .items = {CreateBillItem{.description = "parts",
                                                                      .quantity = dec("1"),
                                                                      .unit_price = dec("100")}}});
        EXPECT_TRUE(b) << error_text(b);
        // Sets the status directly in the table, so the payment tests do not depend on the store's
        // approval step.
        exec("UPDATE ap_bills SET status = 'approved' WHERE id = '" + b->id.to_string() + "'");
        return b->id;
    }

    // The create lambdas are not members of the fixture and build their repositories from this.
    const velmora::db::ConnectionPool& pool() const { return pool_; }
    const velmora::db::AccountsReceivableRepository& ar() { return repo(); }
    // Returns a new repository on each call; what it stores persists through the shared pool, not
    // in the object.
    velmora::db::AccountsPayableRepository ap() { return velmora::db::AccountsPayableRepository(pool_); }

    // The create of the generator under test.
    Result<std::string> create(std::optional<std::string> given = std::nullopt) {
        return GetParam().create(*this, std::move(given));
    }
};

// The message of a create whose insert clashed on `column`: the promotion store names the step,
// the others report the mapped Conflict.
std::string clash_message(std::string_view column) {
    // For ap_bills.bill_number the result is "Conflict: UNIQUE constraint failed:
    // ap_bills.bill_number"; promotions.code gets the longer "Database error: Insert error: " in
    // front instead.
    const std::string clash = "UNIQUE constraint failed: " + std::string(column);
    return column == "promotions.code" ? "Database error: Insert error: " + clash : "Conflict: " + clash;
}

// Reduces a store's result to the one number under test, picked by a member pointer such as
// &Bill::bill_number. An error is passed on unchanged, because the tests compare its full text.
template <class T, class F>
Result<std::string> number_of(Result<T> r, F field) {
    if (!r) return std::unexpected(std::move(r.error()));
    return std::string((*r).*field);
}

// Both test suites are built from this table, so a new store needs only a row here, plus a change
// in clash_message if it words its failure differently. The names must be unique, as they end up
// in the test names.
const Generator kGenerators[] = {
    {"Promotion", "promotions.code",
     [] { return "PROMO-" + std::to_string(Timestamp::now().unix_millis() % 1000000) + "-0042"; },
     [](DrawnNumbers& t, std::optional<std::string> given) {
         velmora::db::PromotionRepository repo(t.pool());
         CreatePromotion in;
         in.name = "Spring";
         in.code = std::move(given);
         in.percentage_off = dec("10");
         return number_of(repo.create_promotion(std::move(in)), &Promotion::code);
     },
     true},
    {"CreditMemo", "ar_credit_memos.credit_memo_number", generate_credit_memo_number,
     [](DrawnNumbers& t, std::optional<std::string>) {
         return number_of(t.ar().create_credit_memo({.customer_id = DrawnNumbers::kCustomer, .amount = dec("5")}),
                          &CreditMemo::credit_memo_number);
     }},
    {"WriteOff", "ar_write_offs.write_off_number", generate_write_off_number,
     [](DrawnNumbers& t, std::optional<std::string>) {
         // Writes off the whole balance of 100, which is why every call makes a new invoice.
         return number_of(t.ar().create_write_off({.invoice_id = t.invoice(), .amount = dec("100")}),
                          &WriteOff::write_off_number);
     }},
    {"Bill", "ap_bills.bill_number", generate_bill_number,
     [](DrawnNumbers& t, std::optional<std::string> given) {
         return number_of(t.ap().create_bill(CreateBill{.supplier_id = DrawnNumbers::kSupplier,
                                                        .bill_number = std::move(given),
                                                        .due_date = Timestamp::now().plus_seconds(86'400)}),
                          &Bill::bill_number);
     },
     true},
    {"BillPayment", "ap_payments.payment_number", generate_payment_number,
     [](DrawnNumbers& t, std::optional<std::string>) {
         // The bill must exist and be approved before the payment can allocate to it. Its number
         // comes from another column's plan, so the planned payment numbers stay untouched.
         const Uuid bill = t.approved_bill();
         return number_of(t.ap().create_payment(CreateBillPayment{
                              .supplier_id = DrawnNumbers::kSupplier,
                              .amount = dec("100"),
                              .allocations = {CreateBillPaymentAllocation{.bill_id = bill, .amount = dec("100")}}}),
                          &BillPayment::payment_number);
     }},
    {"PaymentRun", "ap_payment_runs.run_number", generate_run_number,
     [](DrawnNumbers& t, std::optional<std::string>) {
         // No bills are listed: a run without any still receives a number, which is all that is
         // tested.
         return number_of(t.ap().create_payment_run({.bill_ids = {}, .payment_date = Timestamp::now()}),
                          &PaymentRun::run_number);
     }},
    {"CreditApplication", "credit_applications.application_number", generate_application_number,
     [](DrawnNumbers& t, std::optional<std::string>) {
         velmora::db::CreditRepository repo(t.pool());
         return number_of(repo.create_application({.customer_id = DrawnNumbers::kCustomer,
                                                   .requested_limit = dec("1000")}),
                          &CreditApplication::application_number);
     }},
    {"Receipt", "receipts.receipt_number", generate_receipt_number,
     [](DrawnNumbers& t, std::optional<std::string> given) {
         velmora::db::ReceivingRepository repo(t.pool());
         return number_of(repo.create_receipt(CreateReceipt{.receipt_number = std::move(given), .warehouse_id = 1}),
                          &Receipt::receipt_number);
     },
     true},
    {"CostAdjustment", "cost_adjustments.adjustment_number", cost_adjustment_number,
     [](DrawnNumbers& t, std::optional<std::string>) {
         velmora::db::CostAccountingRepository repo(t.pool());
         return number_of(repo.create_adjustment({.sku = "W-1", .new_cost = dec("4.5"), .reason = "review"}),
                          &CostAdjustment::adjustment_number);
     }},
    {"Serial", "serial_numbers.serial", [] { return generate_serial_number(); },
     [](DrawnNumbers& t, std::optional<std::string> given) {
         velmora::db::SerialRepository repo(t.pool());
         return number_of(repo.create_serial({.sku = "W-1", .serial = std::move(given)}), &SerialNumber::serial);
     },
     true},
    {"BulkSerial", "serial_numbers.serial", [] { return generate_serial_number(); },
     [](DrawnNumbers& t, std::optional<std::string>) -> Result<std::string> {
         velmora::db::SerialRepository repo(t.pool());
         // Shares its column with the Serial row but goes through the bulk insert. A count of 1
         // keeps it at one stored number per create, which the remaining() checks of the tests
         // rely on.
         auto made = repo.create_serials_bulk({.sku = "W-1", .count = 1});
         // The bulk call returns a list rather than one record, so number_of does not fit and the
         // error is passed on by hand.
         if (!made) return std::unexpected(std::move(made.error()));
         return made->at(0).serial;
     }},
};

TEST_P(DrawnNumbers, ATakenDrawIsDrawnAgainUntilAFreeOne) {
    const std::string first = GetParam().draw();
    // Draws made in quick succession can be equal; the Promotion one changes only with the
    // millisecond. The added digits keep second and third apart, for example ...-00420 and
    // ...-00421.
    const std::string second = GetParam().draw() + "0";
    const std::string third = GetParam().draw() + "1";
    {
        // Stores `first` under a plan of its own, so the column already holds that value when the
        // main plan starts.
        PlannedDraws plan(GetParam().column, {first});
        auto made = create();
        ASSERT_TRUE(made) << error_text(made);
        ASSERT_EQ(*made, first);
    }
    // The next create finds first taken and stores second, leaving two values. The one after it
    // finds second taken and stores third, leaving none.
    PlannedDraws plan(GetParam().column, {first, second, second, third});
    auto again = create();
    ASSERT_TRUE(again) << error_text(again);
    EXPECT_EQ(*again, second);
    // Two left shows that drawing stopped at the first free value.
    EXPECT_EQ(plan.remaining(), 2u);
    auto more = create();
    ASSERT_TRUE(more) << error_text(more);
    EXPECT_EQ(*more, third);
    EXPECT_EQ(plan.remaining(), 0u);
}

TEST_P(DrawnNumbers, WhenEveryDrawIsTakenTheClashIsReportedAsASingleInsertReportsIt) {
    const std::string taken = GetParam().draw();
    {
        // This plan covers only the create that occupies the number; it is used up before the
        // failing create begins.
        PlannedDraws plan(GetParam().column, {taken});
        ASSERT_TRUE(create());
    }
    // One value more than the draws: the last is free and never reached.
    std::vector<std::string> values(kDrawAttempts, taken);
    // The added digit makes this value differ from `taken`, so one draw too many would succeed and
    // the error check below would fail.
    values.push_back(GetParam().draw() + "9");
    PlannedDraws plan(GetParam().column, values);
    EXPECT_EQ(error_text(create()), clash_message(GetParam().column));
    // Exactly one value left means exactly kDrawAttempts draws were made: fewer would leave more,
    // and another would have used the free one.
    EXPECT_EQ(plan.remaining(), 1u);
}

// The stores that take a number from their caller.
class CallersOwnNumber : public DrawnNumbers {};

TEST_P(CallersOwnNumber, IsStoredAsGivenAndRefusedWhenTakenWithoutADraw) {
    const std::string own = "OWN-" + Uuid::new_v4().to_string();
    auto made = create(own);
    ASSERT_TRUE(made) << error_text(made);
    EXPECT_EQ(*made, own);
    // Planned only to detect a draw. If the store replaced the taken number with a drawn one, the
    // create would succeed and no value would remain.
    PlannedDraws plan(GetParam().column, {GetParam().draw()});
    EXPECT_EQ(error_text(create(own)), clash_message(GetParam().column));
    EXPECT_EQ(plan.remaining(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Stores, DrawnNumbers, ::testing::ValuesIn(kGenerators),
                         [](const auto& info) { return std::string(info.param.name); });

// Picks the rows that set takes_given: Promotion, Bill, Receipt and Serial. BulkSerial stays out
// because its create ignores `given`.
std::vector<Generator> given_generators() {
    std::vector<Generator> out;
    for (const Generator& g : kGenerators) {
        if (g.takes_given) out.push_back(g);
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Stores, CallersOwnNumber, ::testing::ValuesIn(given_generators()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
