// Tests of the prepayment store on real SQLite files: creation defaults and number, the
// application machine (order of the checks, applied at zero), reversal (once, never against a
// refunded prepayment, an unreadable amount refused), refunds, the lists, and the reading of
// stored rows, with the exact texts of their failures.
#include "db/repos/finance/prepayments.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/pool.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::ApplyPrepayment;
using velmora::core::CreatePrepayment;
using velmora::core::Prepayment;
using velmora::core::PrepaymentStatus;
using velmora::core::PrepaymentTargetType;
using velmora::core::Uuid;
using velmora::db::Connection;
using velmora::db::PrepaymentRepository;
using velmora::db::SqlResult;
using velmora::db::Statement;
using velmora::primitives::Decimal;
using velmora::testing::TempDir;

// The parse result is dereferenced unchecked, so pass literals that are known to parse. The scale
// of the literal is kept: "250.00" prints back as "250.00", not "250".
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// A success gives a marker instead of an empty string, so a comparison with an expected message
// fails readably when the call unexpectedly went through.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// Well formed, so it gets past parsing and reaches the lookup. Its version digit is 1, so it can
// never equal an id made by new_v4.
constexpr const char* kUnknownId = "7d444840-9dc0-11d1-b245-5ffdce74fad2";

// Holds two ways into one database file: the repository under test, and a raw connection that
// reads single columns back and plants stored values the repository calls here do not write.
class PrepaymentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        pool_ = velmora::testing::open_or_fail(velmora::testing::test_config(dir_.file("prepayments.db"), 3));
        // A fatal failure in SetUp keeps the test body from running, so no test reaches repo()
        // while repo_ is still empty.
        ASSERT_TRUE(pool_.valid());
        repo_.emplace(pool_);
        auto raw = Connection::open(dir_.file("prepayments.db"));
        ASSERT_TRUE(raw) << raw.error().text();
        raw_ = std::move(*raw);
        // A statement here may meet a lock held by a connection of the pool; with a timeout it
        // waits for the lock instead of failing at once.
        ASSERT_TRUE(raw_.set_busy_timeout(5000));
    }

    const PrepaymentRepository& repo() { return *repo_; }

    // Returns the first column of the first row as text, so counts are compared as "1" rather than
    // 1. A failed query returns its error text, which then shows up in the failed comparison.
    std::string value(const std::string& sql) {
        auto r = raw_.query_row(sql, {}, [](const Statement& st) -> SqlResult<std::string> {
            // NULL is tested before the text is read, which keeps it distinct from a stored empty
            // string.
            if (st.column_is_null(0)) return std::string("NULL");
            return std::string(st.column_text(0));
        });
        return r ? *r : r.error().text();
    }
    // The assertion returns from this helper only: a failed statement is recorded, but the calling
    // test carries on.
    void exec(const std::string& sql) { ASSERT_TRUE(raw_.exec(sql)) << sql; }

    // On failure this records the error and returns a default Prepayment, so callers need no check
    // of their own before using the id.
    Prepayment create(std::string_view amount = "100") {
        auto p = repo().create_prepayment(CreatePrepayment{.supplier_id = supplier_, .amount = dec(amount)});
        EXPECT_TRUE(p) << error_text(p);
        return p ? *p : Prepayment{};
    }

    // "<status> <remaining>" after the operation, or its error text.
    static std::string state(const velmora::core::Result<Prepayment>& p) {
        // The remaining amount is printed with its scale, so expected texts must tell "applied 0"
        // from "applied 0.00".
        if (!p) return p.error().message();
        return std::string(velmora::core::prepayment_status_text(p->status)) + " " + p->remaining.to_string();
    }

    // The target is a fresh random id with no stored bill behind it; applications that succeed
    // through here show that the bill need not exist.
    std::string apply(const Uuid& id, std::string_view amount) {
        return state(repo().apply_prepayment(
            id, ApplyPrepayment{.target_type = PrepaymentTargetType::Bill, .target_id = Uuid::new_v4(),
                                .amount = dec(amount)}));
    }

    // The id of the application of `amount` (the latest one recorded with it).
    Uuid application(const Uuid& prepayment, std::string_view amount) {
        auto apps = repo().list_prepayment_applications(prepayment);
        EXPECT_TRUE(apps) << error_text(apps);
        // The list is oldest first, so walking it backwards finds the latest match. Amounts are
        // matched as text: "40" does not find an application made with "40.00".
        for (auto it = apps->rbegin(); it != apps->rend(); ++it) {
            if (it->amount.to_string() == amount) return it->id;
        }
        // ASSERT macros cannot be used in a function that returns a value, so the miss is recorded
        // here and a default id goes back to the caller.
        ADD_FAILURE() << "no application of " << amount;
        return {};
    }

    // Declared first and therefore destroyed last, after the pool and the raw connection that have
    // files open in it.
    TempDir dir_;
    velmora::db::ConnectionPool pool_;
    std::optional<PrepaymentRepository> repo_;
    Connection raw_;
    Uuid supplier_ = Uuid::new_v4();
};

TEST_F(PrepaymentsTest, NewPrepaymentIsOpenWithItsWholeAmountRemaining) {
    auto p = repo().create_prepayment(
        CreatePrepayment{.supplier_id = supplier_, .amount = dec("250.00"), .method = "", .memo = "advance"});
    ASSERT_TRUE(p) << error_text(p);
    // The number is built from the first group of the id: an id starting with 7d444840 would give
    // PRE-7d444840.
    EXPECT_EQ(p->number, "PRE-" + p->id.to_string().substr(0, 8));
    EXPECT_EQ(p->status, PrepaymentStatus::Open);
    EXPECT_EQ(p->remaining.to_string(), "250.00");
    EXPECT_EQ(p->currency.as_str(), "USD");
    // An empty method stays an empty string, while the reference, which was not given, reads back
    // as absent.
    EXPECT_EQ(p->method, "");
    EXPECT_EQ(p->reference, std::nullopt);
    EXPECT_EQ(p->created_at, p->updated_at);
    // An unknown id is a successful read of nothing, not an error: the outer star unwraps the
    // result and leaves an empty optional.
    EXPECT_EQ(*repo().get_prepayment(*Uuid::parse(kUnknownId)), std::nullopt);

    for (const char* amount : {"0", "-5"}) {
        EXPECT_EQ(error_text(repo().create_prepayment(CreatePrepayment{.supplier_id = supplier_, .amount = dec(amount)})),
                  "Validation error: prepayment amount must be positive");
    }
    // The one row is the prepayment created above; the two refused amounts stored nothing.
    EXPECT_EQ(value("SELECT COUNT(*) FROM prepayments"), "1");
}

TEST_F(PrepaymentsTest, ApplicationsDrawDownUntilApplied) {
    const Prepayment p = create("100");
    EXPECT_EQ(apply(p.id, "0"), "Validation error: application amount must be positive");
    EXPECT_EQ(apply(p.id, "-1"), "Validation error: application amount must be positive");
    EXPECT_EQ(apply(p.id, "60"), "open 40");
    // One hundredth more than the 40 left. The refusal must leave the balance alone, because the
    // next application uses all of it.
    EXPECT_EQ(apply(p.id, "40.01"), "Validation error: application exceeds remaining balance");
    // An amount equal to the balance is allowed. 40 - 40.00 gives 0.00, which counts as zero for
    // the change to applied whatever its scale.
    EXPECT_EQ(apply(p.id, "40.00"), "applied 0.00");
    // Closed: refused before the amount is looked at.
    EXPECT_EQ(apply(p.id, "0"), "Conflict: prepayment is not open for application");
    EXPECT_EQ(apply(*Uuid::parse(kUnknownId), "1"), "Record not found");

    auto apps = repo().list_prepayment_applications(p.id);
    ASSERT_TRUE(apps) << error_text(apps);
    // Just the 60 and the 40.00 left rows; the refused calls recorded nothing.
    ASSERT_EQ(apps->size(), 2u);
    EXPECT_EQ((*apps)[0].amount.to_string(), "60");  // oldest first
    EXPECT_EQ((*apps)[0].target_type, PrepaymentTargetType::Bill);
    EXPECT_FALSE((*apps)[0].reversed);
    EXPECT_TRUE(repo().list_prepayment_applications(*Uuid::parse(kUnknownId))->empty());
}

TEST_F(PrepaymentsTest, ReversalRestoresTheAmountOnce) {
    const Prepayment p = create("100");
    ASSERT_EQ(apply(p.id, "60"), "open 40");
    ASSERT_EQ(apply(p.id, "40"), "applied 0");
    const Uuid forty = application(p.id, "40");
    // Giving back 40 lifts the balance from 0 to 40, and the prepayment goes from applied back to
    // open.
    EXPECT_EQ(state(repo().reverse_prepayment_application(p.id, forty)), "open 40");
    EXPECT_EQ(state(repo().reverse_prepayment_application(p.id, forty)), "Conflict: application already reversed");
    // A reversal flags the row and does not delete it: "0,1" is the 60 still in force followed by
    // the reversed 40.
    EXPECT_EQ(value("SELECT group_concat(reversed, ',') FROM (SELECT reversed FROM prepayment_applications "
                    "ORDER BY created_at)"),
              "0,1");

    const Prepayment other = create("10");
    ASSERT_EQ(apply(other.id, "10"), "applied 0");
    const Uuid theirs = application(other.id, "10");
    // The application exists but belongs to the other prepayment; it is looked up under both ids,
    // so it counts as not found.
    EXPECT_EQ(state(repo().reverse_prepayment_application(p.id, theirs)), "Record not found");
    EXPECT_EQ(state(repo().reverse_prepayment_application(p.id, *Uuid::parse(kUnknownId))), "Record not found");
}

TEST_F(PrepaymentsTest, RefundClosesAnyButACancelledPrepayment) {
    const Prepayment p = create("100");
    ASSERT_EQ(apply(p.id, "60"), "open 40");
    const Uuid sixty = application(p.id, "60");
    EXPECT_EQ(state(repo().refund_prepayment(p.id)), "refunded 0");
    // This is two values joined, not ten: one application, whose reversed flag is 0. The refund
    // takes the remaining 40 and leaves the application of 60 in force.
    EXPECT_EQ(value("SELECT COUNT(*) || reversed FROM prepayment_applications"), "10");
    EXPECT_EQ(state(repo().reverse_prepayment_application(p.id, sixty)),
              "Conflict: cannot reverse against a refunded prepayment");
    EXPECT_EQ(value("SELECT reversed FROM prepayment_applications"), "0");
    // Refunding again succeeds and changes nothing, so a repeated call is no conflict.
    auto again = repo().refund_prepayment(p.id);
    EXPECT_EQ(state(again), "refunded 0");
    EXPECT_EQ(apply(p.id, "1"), "Conflict: prepayment is not open for application");

    const Prepayment applied = create("5");
    ASSERT_EQ(apply(applied.id, "5"), "applied 0");
    EXPECT_EQ(state(repo().refund_prepayment(applied.id)), "refunded 0");
    EXPECT_EQ(state(repo().refund_prepayment(*Uuid::parse(kUnknownId))), "Record not found");
}

TEST_F(PrepaymentsTest, CancelledPrepaymentRefusesRefundAndApplyButTakesReversals) {
    const Prepayment p = create("100");
    ASSERT_EQ(apply(p.id, "30"), "open 70");
    const Uuid thirty = application(p.id, "30");
    exec("UPDATE prepayments SET status = 'cancelled'");
    EXPECT_EQ(state(repo().refund_prepayment(p.id)), "Conflict: cannot refund a cancelled prepayment");
    EXPECT_EQ(apply(p.id, "1"), "Conflict: prepayment is not open for application");
    // The balance grows from 70 to 100 but the status stays cancelled; a reversal reopens an
    // applied prepayment, not a cancelled one.
    EXPECT_EQ(state(repo().reverse_prepayment_application(p.id, thirty)), "cancelled 100");
}

TEST_F(PrepaymentsTest, ReversingAnUnreadableAmountChangesNothing) {
    const Prepayment p = create("100");
    ASSERT_EQ(apply(p.id, "30"), "open 70");
    const Uuid thirty = application(p.id, "30");
    exec("UPDATE prepayment_applications SET amount = 'thirty'");
    EXPECT_EQ(state(repo().reverse_prepayment_application(p.id, thirty)),
              "Database error: Conversion error from type Text at index: 0, Invalid decimal for "
              "prepayment_app.amount: 'thirty' - Invalid decimal: unknown character");
    // Reads as flag 0, then remaining 70 joined to status open: neither half of the reversal was
    // kept.
    EXPECT_EQ(value("SELECT reversed FROM prepayment_applications") + "|" +
                  value("SELECT remaining || status FROM prepayments"),
              "0|70open");
}

TEST_F(PrepaymentsTest, ListFiltersNewestFirstWithDefaultAndCap) {
    const Prepayment a = create("1");
    const Prepayment b = create("2");
    ASSERT_EQ(apply(b.id, "2"), "applied 0");
    create("3");
    auto all = repo().list_prepayments({});
    ASSERT_TRUE(all) << error_text(all);
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[2].id, a.id);
    // All three prepayments share the supplier, so the single match shows that the two filters are
    // combined.
    auto applied = repo().list_prepayments({.supplier_id = supplier_, .status = PrepaymentStatus::Applied});
    ASSERT_EQ(applied->size(), 1u);
    EXPECT_EQ((*applied)[0].id, b.id);
    EXPECT_TRUE(repo().list_prepayments({.supplier_id = Uuid::new_v4()})->empty());

    // Plants 1001 rows, one more than the cap of 1000, so the cap can be seen. The number is
    // padded to twelve digits to fill the last group of the id. The two timestamps use different
    // forms, and both must read.
    exec("WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 1001) "
         "INSERT INTO prepayments (id, number, supplier_id, amount, remaining, created_at, updated_at) "
         "SELECT printf('00000000-0000-4000-8000-%012d', n), 'PRE-' || n, '" + supplier_.to_string() +
         "', '1', '1', '2020-01-01T00:00:00+00:00', '2020-01-01 00:00:00' FROM seq");
    EXPECT_EQ(repo().list_prepayments({})->size(), 500u);
    EXPECT_EQ(repo().list_prepayments({.limit = 5000})->size(), 1000u);
}

TEST_F(PrepaymentsTest, StoredEnumerationsAreReadIgnoringCaseWithoutAliases) {
    const Prepayment p = create("10");
    ASSERT_EQ(apply(p.id, "4"), "open 6");
    exec("UPDATE prepayments SET status = 'OPEN'");
    exec("UPDATE prepayment_applications SET target_type = 'Payment_Obligation'");
    auto got = repo().get_prepayment(p.id);
    ASSERT_TRUE(got && *got) << error_text(got);
    EXPECT_EQ((*got)->status, PrepaymentStatus::Open);
    EXPECT_EQ(repo().list_prepayment_applications(p.id)->front().target_type, PrepaymentTargetType::PaymentObligation);
    // Only the lower-case form matches a status filter: plain text equality.
    EXPECT_TRUE(repo().list_prepayments({.status = PrepaymentStatus::Open})->empty());

    // The spelling with one l is not accepted for cancelled, and the stored word is quoted back in
    // the error.
    exec("UPDATE prepayments SET status = 'canceled'");
    EXPECT_EQ(error_text(repo().get_prepayment(p.id)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::prepayment::PrepaymentStatus for prepayment.status: 'canceled' - Matching "
              "variant not found");
    // The prepayment still holds its unreadable status, yet the error names the target type:
    // listing applications does not trip over the prepayment's own row.
    exec("UPDATE prepayment_applications SET target_type = 'invoice'");
    EXPECT_EQ(error_text(repo().list_prepayment_applications(p.id)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::prepayment::PrepaymentTargetType for prepayment_app.target_type: 'invoice' - "
              "Matching variant not found");
}

}  // namespace
