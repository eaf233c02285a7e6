// Tests of the customer credit store on real SQLite files: accounts and the derived available
// credit, limit changes with their ledger rows and the triggers' timestamps, the credit check
// rule, reservations, charges and payments with their ledger balances, holds, applications and
// the reading of stored words, with the exact texts of the refusals.
#include "db/repos/finance/credit.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "storage_test_support.hpp"

namespace {

using velmora::core::CreditAccount;
using velmora::core::CreditAccountStatus;
using velmora::core::CreditApplicationStatus;
using velmora::core::CreditHoldStatus;
using velmora::core::CreditHoldType;
using velmora::core::CreditTransactionType;
using velmora::core::Timestamp;
using velmora::core::Uuid;
using velmora::db::CreditRepository;
using velmora::primitives::Decimal;

// The parse result is dereferenced without a check, so callers may pass only literals that are
// valid decimals.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// Reduces a result to text so a refusal can be compared word for word. A call that unexpectedly
// succeeds yields "<success>", which matches no expected message and so fails the comparison
// visibly instead of reading an error that is not there.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// A fixed id that no test stores, used for the paths where the account, hold or application does
// not exist.
const Uuid kUnknown = *Uuid::parse("7d444840-9dc0-11d1-b245-5ffdce74fad2");

// Fixture for the tests that need stored data. Its helpers either plant a starting state or fold
// several fields into one string, so a single comparison shows every field that changed.
class CreditTest : public velmora::testing::RepositoryTest<CreditRepository> {
protected:
    // An account of a new customer with these amounts (balance and hold planted in the row).
    Uuid account(std::string_view limit, std::string_view balance = "0", std::string_view hold = "0") {
        // A fresh random id per call lets one test hold several accounts without meeting the
        // unique constraint on customer_id.
        const Uuid customer = Uuid::new_v4();
        auto a = repo().create_account({.customer_id = customer, .credit_limit = dec(limit)});
        EXPECT_TRUE(a) << error_text(a);
        // Balance and hold are written by plain SQL, so no ledger row appears: a test that starts
        // from account(...) still has an empty ledger.
        exec("UPDATE credit_accounts SET current_balance = '" + std::string(balance) + "', hold_amount = '" +
             std::string(hold) + "' WHERE customer_id = '" + customer.to_string() + "'");
        // The SQL above leaves available_credit at the value from creation. Recalculating restores
        // limit minus balance minus hold, so 2000, 300 and 200 give 1500; without it the tests
        // would start from a stale figure.
        EXPECT_TRUE(repo().recalculate_available_credit(customer));
        return customer;
    }
    // Two dereferences: the outer one takes the result, the inner one the optional account. Both
    // are unchecked, so the customer must have an account whose stored words can be read.
    CreditAccount read(const Uuid& customer) { return **repo().get_account_by_customer(customer); }
    // Order is limit/balance/hold/available. "1000/300/200/500" therefore reads as 1000 - 300 -
    // 200 = 500.
    std::string amounts(const Uuid& customer) {
        const CreditAccount a = read(customer);
        return a.credit_limit.to_string() + "/" + a.current_balance.to_string() + "/" + a.hold_amount.to_string() +
               "/" + a.available_credit.to_string();
    }
    // type, amount, running balance, reference type and notes of the newest ledger row.
    std::string last_entry(const Uuid& customer) {
        // Relies on the listing putting the newest row first, since only one row is asked for.
        auto rows = repo().list_transactions({.customer_id = customer, .limit = 1});
        if (!rows || rows->empty()) return "<none>";
        const auto& t = rows->front();
        // An absent reference type or note prints as "-", while an empty note prints as nothing.
        // That is why an empty reason later shows up as a trailing space.
        return std::string(velmora::core::credit_transaction_type_text(t.transaction_type)) + " " +
               t.amount.to_string() + " " + t.running_balance.to_string() + " " + t.reference_type.value_or("-") +
               " " + t.notes.value_or("-");
    }
};

// ---- Accounts ----------------------------------------------------------------------------------

TEST_F(CreditTest, NewAccountAndItsDuplicate) {
    const Uuid customer = Uuid::new_v4();
    auto a = repo().create_account({.customer_id = customer, .credit_limit = dec("5000")});
    ASSERT_TRUE(a) << error_text(a);
    EXPECT_EQ(a->available_credit.to_string(), "5000");
    EXPECT_EQ(a->current_balance.to_string(), "0");
    EXPECT_EQ(a->status, CreditAccountStatus::Active);
    EXPECT_EQ(a->currency.as_str(), "USD");
    EXPECT_FALSE(a->risk_rating);
    // A new row carries one and the same time in both columns.
    EXPECT_EQ(a->created_at, a->updated_at);
    // The second create is refused by the table's unique constraint, and the check after it shows
    // that the first limit of 5000 was not replaced by 1.
    EXPECT_EQ(error_text(repo().create_account({.customer_id = customer, .credit_limit = dec("1")})),
              "Conflict: UNIQUE constraint failed: credit_accounts.customer_id");
    EXPECT_EQ(read(customer).credit_limit.to_string(), "5000");
    // A missing account is a successful read with an empty optional, unlike the changing calls,
    // which answer "Record not found".
    EXPECT_FALSE(*repo().get_account_by_customer(kUnknown));
}

TEST_F(CreditTest, LimitChangeWritesItsLedgerRowAndTheTriggerTime) {
    const Uuid customer = account("5000");
    auto a = repo().adjust_credit_limit(customer, dec("3000"), "r");
    ASSERT_TRUE(a) << error_text(a);
    EXPECT_EQ(amounts(customer), "3000/0/0/3000");
    // The ledger amount is the signed difference, 3000 - 5000 = -2000. The running balance is what
    // the customer owes, still 0, and not the new limit.
    EXPECT_EQ(last_entry(customer), "limit_change -2000 0 - r");
    // Read as raw text because the format itself is under test: 24 characters with milliseconds
    // and a closing Z.
    const std::string updated = value("SELECT updated_at FROM credit_accounts WHERE customer_id = '" +
                                      customer.to_string() + "'");
    EXPECT_EQ(updated.size(), 24u);  // 2026-01-01T00:00:00.000Z
    EXPECT_EQ(updated.back(), 'Z');
    // Setting the limit it already has is not skipped: a row with amount 0 is written, and the
    // empty reason is stored as an empty note rather than as none.
    EXPECT_TRUE(repo().adjust_credit_limit(customer, dec("3000"), ""));
    EXPECT_EQ(last_entry(customer), "limit_change 0 0 - ");
    EXPECT_EQ(error_text(repo().adjust_credit_limit(kUnknown, dec("1"), "x")), "Record not found");
}

TEST_F(CreditTest, UpdateRecalculatesAndCannotClear) {
    const Uuid customer = account("2000", "300", "200");
    // Plants a wrong available credit of 7, to show that the update derives the figure afresh
    // instead of adjusting the stored one.
    exec("UPDATE credit_accounts SET available_credit = '7', notes = 'VIP' WHERE customer_id = '" +
         customer.to_string() + "'");
    const CreditAccount before = read(customer);
    // The new limit gives 1000 - 300 - 200 = 500. Notes are left out of the request, and an
    // omitted field keeps its stored value, so "VIP" survives.
    auto a = repo().update_account(before.id, {.credit_limit = dec("1000"), .payment_terms = std::string("net 30")});
    ASSERT_TRUE(a) << error_text(a);
    EXPECT_EQ(a->available_credit.to_string(), "500");
    EXPECT_EQ(a->notes, std::optional<std::string>("VIP"));
    EXPECT_EQ(error_text(repo().update_account(kUnknown, {})), "Record not found");
    // Lowering the limit below the balance is allowed and leaves a negative available credit.
    EXPECT_EQ(repo().adjust_credit_limit(customer, dec("100"), "cut")->available_credit.to_string(), "-400");
}

// A credit limit below zero means nothing: every way of setting one refuses it before writing.
TEST_F(CreditTest, ANegativeLimitIsRefusedOnEveryPathAndNothingIsWritten) {
    // This customer never gets an account, so the account counts below reveal any row written by a
    // refused call.
    const Uuid stranger = Uuid::new_v4();
    EXPECT_EQ(error_text(repo().create_account({.customer_id = stranger, .credit_limit = dec("-100")})),
              "Invalid input: credit_limit - cannot be negative");
    EXPECT_EQ(value("SELECT COUNT(*) FROM credit_accounts"), "0");

    const Uuid customer = account("500");
    // Each path names its own field in the refusal: credit_limit here, new_limit for the
    // adjustment and approved_limit for the review.
    EXPECT_EQ(error_text(repo().update_account(read(customer).id, {.credit_limit = dec("-1")})),
              "Invalid input: credit_limit - cannot be negative");
    EXPECT_EQ(error_text(repo().adjust_credit_limit(customer, dec("-0.01"), "cut")),
              "Invalid input: new_limit - cannot be negative");
    EXPECT_EQ(amounts(customer), "500/0/0/500");
    // The refused adjustment left no limit_change row behind either.
    EXPECT_EQ(last_entry(customer), "<none>");

    // An application needs no existing account, which lets the review path be tried for a customer
    // who has none.
    auto app = repo().create_application({.customer_id = stranger, .requested_limit = dec("1000")});
    ASSERT_TRUE(app) << error_text(app);
    EXPECT_EQ(error_text(repo().review_application({.id = app->id, .status = CreditApplicationStatus::Approved,
                                                    .approved_limit = dec("-100"), .reviewed_by = "ana"})),
              "Invalid input: approved_limit - cannot be negative");
    // The limit is checked before the review is stored: the application is still pending and has
    // no reviewer.
    EXPECT_EQ(value("SELECT status || ' ' || COALESCE(reviewed_by, '-') FROM credit_applications"), "pending -");
    // The one account is the customer's with limit 500; the refused approval opened none for the
    // applicant.
    EXPECT_EQ(value("SELECT COUNT(*) FROM credit_accounts"), "1");
    // Zero is a limit: nothing on credit.
    ASSERT_TRUE(repo().adjust_credit_limit(customer, dec("0"), "closed"));
    EXPECT_EQ(amounts(customer), "0/0/0/0");
}

TEST_F(CreditTest, SuspensionNotesAndReactivation) {
    const Uuid customer = account("100");
    auto s = repo().suspend_account(customer, "late payments");
    ASSERT_TRUE(s) << error_text(s);
    EXPECT_EQ(s->status, CreditAccountStatus::Suspended);
    // The reason is wrapped in a line break on both sides, even when the account had no notes
    // before.
    EXPECT_EQ(s->notes, std::optional<std::string>("\nSuspended: late payments\n"));
    auto r = repo().reactivate_account(customer);
    EXPECT_EQ(r->status, CreditAccountStatus::Active);
    // Reactivation changes the status but keeps the suspension note as a record.
    EXPECT_EQ(r->notes, s->notes);
    EXPECT_EQ(error_text(repo().suspend_account(kUnknown, "x")), "Record not found");
    EXPECT_EQ(error_text(repo().reactivate_account(kUnknown)), "Record not found");
}

TEST_F(CreditTest, OverLimitFilterRunsBeforeTheLimit) {
    // Over the limit means strictly above it: 100.01 against 100 counts, and the account with 100
    // against 100 does not.
    const Uuid over_old = account("100", "100.01");
    account("100", "100");  // at the limit: not over
    const Uuid over_new = account("50", "60");
    // Moves this account far into the past so that its place in the newest-first order is certain.
    exec("UPDATE credit_accounts SET created_at = '2020-01-01T00:00:00+00:00' WHERE customer_id = '" +
         over_old.to_string() + "'");
    const Uuid newest = account("100");
    // The newest account is not over its limit. Were the row limit applied before the filter, that
    // account would use up the single place and the list would come back empty.
    auto one = repo().list_accounts({.over_limit = true, .limit = 1});
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ(one->front().customer_id, over_new);
    EXPECT_EQ(repo().get_over_limit_customers()->size(), 2u);
    EXPECT_EQ(repo().list_accounts({.limit = 1})->front().customer_id, newest);
    // Zero means no rows; it is not a way of asking for all of them.
    EXPECT_TRUE(repo().list_accounts({.limit = 0})->empty());
    auto aging = repo().get_credit_aging();
    // Aging covers all four accounts, not only those over the limit. The whole balance of 100.01
    // appears as both current and total, with nothing in the oldest bucket.
    ASSERT_EQ(aging->size(), 4u);
    EXPECT_EQ(aging->back().customer_id, over_old);
    EXPECT_EQ(aging->back().current.to_string(), "100.01");
    EXPECT_EQ(aging->back().total.to_string(), "100.01");
    EXPECT_TRUE(aging->back().days_over_90.is_zero());
}

// ---- Stored words --------------------------------------------------------------------------------

struct WordCase {
    // The words are planted in the row exactly as written here, one pair per case.
    const char* status;
    const char* risk;
    const char* error;  // nullptr: reads
};

// Combines the account helpers with the parameter, so each word pair runs as a separate test on
// its own account.
class StoredAccountWords : public CreditTest, public ::testing::WithParamInterface<WordCase> {};

TEST_P(StoredAccountWords, ReadOrFailWithTheVariantMessage) {
    const Uuid customer = account("1");
    // Plain SQL is needed because the repository takes enum values and could not be made to store
    // these spellings.
    exec("UPDATE credit_accounts SET status = '" + std::string(GetParam().status) + "', risk_rating = '" +
         GetParam().risk + "' WHERE customer_id = '" + customer.to_string() + "'");
    auto a = repo().get_account_by_customer(customer);
    if (GetParam().error == nullptr) {
        EXPECT_TRUE(a) << error_text(a);
    } else {
        // The prefix is the same for both columns, index 0 included, so only the tail tells which
        // column held the bad word.
        EXPECT_EQ(error_text(a), std::string("Database error: Conversion error from type Text at index: 0, ") +
                                     GetParam().error);
    }
}

// Case is ignored and the underscore may be missing, but a hyphen is not accepted. An empty risk
// rating reads as valid while an empty status fails. The last case pairs a valid status with a bad
// rating, so the failure can come only from the rating.
INSTANTIATE_TEST_SUITE_P(
    Words, StoredAccountWords,
    ::testing::Values(WordCase{"ON_HOLD", "HIGH", nullptr}, WordCase{"onhold", "", nullptr},
                      WordCase{"PendingReview", "low", nullptr},
                      WordCase{"on-hold", "", "Invalid velmora_core::models::credit::CreditAccountStatus for "
                                              "credit_account.status: 'on-hold' - Matching variant not found"},
                      WordCase{"", "", "Invalid velmora_core::models::credit::CreditAccountStatus for "
                                       "credit_account.status: '' - Matching variant not found"},
                      WordCase{"active", "severe", "Invalid velmora_core::models::credit::RiskRating for "
                                                   "credit_account.risk_rating: 'severe' - Matching variant not found"}));

TEST_F(CreditTest, LedgerRowsReadAliasesAndFailOnUnknownTypes) {
    const Uuid customer = account("100");
    const std::string c = customer.to_string();
    // Plants a row with a type spelled "WriteOff" and with empty strings in both reference
    // columns, to see how each is read back.
    exec("INSERT INTO credit_transactions (id, customer_id, transaction_type, amount, running_balance, reference_type, "
         "reference_id, created_at) VALUES ('" + Uuid::new_v4().to_string() + "', '" + c +
         "', 'WriteOff', '1', '0', '', '', '2025-01-01T00:00:00+00:00')");
    auto rows = repo().list_transactions({.customer_id = customer});
    ASSERT_TRUE(rows) << error_text(rows);
    EXPECT_EQ(rows->front().transaction_type, CreditTransactionType::WriteOff);
    // The two empty columns read differently: the reference type stays an empty string, while the
    // reference id becomes absent.
    EXPECT_EQ(rows->front().reference_type, std::optional<std::string>(""));
    EXPECT_FALSE(rows->front().reference_id);
    // The filter compares the stored text exactly.
    EXPECT_TRUE(repo().list_transactions({.transaction_type = CreditTransactionType::WriteOff})->empty());
    // One row with an unknown type fails the whole listing; it is not skipped.
    exec("UPDATE credit_transactions SET transaction_type = 'refund'");
    EXPECT_EQ(error_text(repo().list_transactions({})),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::credit::CreditTransactionType for credit_transaction.transaction_type: 'refund' "
              "- Matching variant not found");
    // The customer is checked first: the other fields are left at their defaults, yet the answer
    // is about the missing record.
    EXPECT_EQ(error_text(repo().record_transaction({.customer_id = kUnknown})), "Record not found");
}

// ---- Checks, reservations, charges and payments ------------------------------------------------

TEST(CreditCheckRule, DecidesOnTheStoredAvailableCredit) {
    const Uuid customer = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    // The amounts disagree on purpose: 1000 - 300 would leave 700, but the stored available credit
    // is 500. Refusing 600 below proves that the rule uses the stored figure and does not derive
    // it.
    CreditAccount a{.customer_id = customer, .credit_limit = dec("1000"), .available_credit = dec("500"),
                    .current_balance = dec("300")};
    // Asking for exactly the available 500 is approved, so the comparison includes the boundary.
    auto at = velmora::core::evaluate_credit_check(customer, dec("500"), a, now);
    EXPECT_TRUE(at.approved);
    EXPECT_FALSE(at.requires_approval);
    EXPECT_FALSE(at.reason);
    auto above = velmora::core::evaluate_credit_check(customer, dec("600"), a, now);
    EXPECT_EQ(above.reason, std::optional<std::string>("Insufficient credit: available $500, required $600"));
    EXPECT_TRUE(above.requires_approval);
    a.status = CreditAccountStatus::Suspended;
    // An amount of 0 would pass the credit comparison, so the refusal can come only from the
    // status. Unlike a shortage of credit, it is not marked as needing approval.
    auto suspended = velmora::core::evaluate_credit_check(customer, dec("0"), a, now);
    EXPECT_EQ(suspended.reason, std::optional<std::string>("Account status: suspended"));
    EXPECT_FALSE(suspended.requires_approval);
    EXPECT_EQ(suspended.current_balance.to_string(), "300");
    // Without an account the check still returns a decision: not an error, but a request for
    // approval with zero amounts.
    auto none = velmora::core::evaluate_credit_check(customer, dec("1"), std::nullopt, now);
    EXPECT_EQ(none.reason, std::optional<std::string>("No credit account found"));
    EXPECT_TRUE(none.requires_approval);
    EXPECT_TRUE(none.credit_limit.is_zero());
    a.status = CreditAccountStatus::Active;
    // With -1 available even a request for 0 is refused, since 0 is greater than -1.
    a.available_credit = dec("-1");
    EXPECT_FALSE(velmora::core::evaluate_credit_check(customer, dec("0"), a, now).approved);
}

TEST_F(CreditTest, ReservationsHoldAndReleaseCredit) {
    const Uuid customer = account("1000", "300", "200");
    const Uuid order = Uuid::new_v4();
    // Available is 1000 - 300 - 200 = 500, so 600 is refused.
    EXPECT_EQ(error_text(repo().reserve_credit(customer, order, dec("600"))),
              "Validation error: Insufficient available credit: requested 600, available 500");
    for (const char* bad : {"0", "-1"}) {
        EXPECT_EQ(error_text(repo().reserve_credit(customer, order, dec(bad))),
                  "Validation error: Credit reservation amount must be positive");
    }
    // None of the three refused attempts left a reservation row.
    EXPECT_EQ(value("SELECT COUNT(*) FROM credit_reservations"), "0");
    ASSERT_TRUE(repo().suspend_account(customer, "x"));  // the status is not looked at
    auto held = repo().reserve_credit(customer, order, dec("500"));
    ASSERT_TRUE(held) << error_text(held);
    // Reserving the full 500 raises the hold from 200 to 700 and brings available credit to 0. The
    // balance stays at 300, because nothing is owed yet.
    EXPECT_EQ(amounts(customer), "1000/300/700/0");
    // COALESCE turns a missing release time into a visible word, so status and time can be
    // compared as one string.
    EXPECT_EQ(value("SELECT status || ' ' || COALESCE(released_at, 'NULL') FROM credit_reservations"), "active NULL");
    ASSERT_TRUE(repo().release_reservation(customer, order));
    // Only the reserved 500 comes off the hold; the 200 that was there before the reservation
    // remains.
    EXPECT_EQ(amounts(customer), "1000/300/200/500");
    EXPECT_EQ(value("SELECT status FROM credit_reservations"), "released");
    EXPECT_NE(value("SELECT released_at FROM credit_reservations"), "NULL");
    // Releasing again succeeds and changes nothing, because no active reservation is left for the
    // order. Subtracting a second time would have taken the hold from 200 towards 0.
    ASSERT_TRUE(repo().release_reservation(customer, order));
    EXPECT_EQ(amounts(customer), "1000/300/200/500");
    EXPECT_EQ(error_text(repo().reserve_credit(kUnknown, order, dec("1"))), "Record not found");
}

TEST_F(CreditTest, ReleasingTwoActiveReservationsOfOneOrderLowersTheHoldByBoth) {
    const Uuid customer = account("1000");
    const Uuid order = Uuid::new_v4();
    ASSERT_TRUE(repo().reserve_credit(customer, order, dec("100")));
    // A second reservation for the same order adds to the first instead of replacing it: with the
    // other order's 40 the hold is 100 + 250 + 40 = 390.
    ASSERT_TRUE(repo().reserve_credit(customer, order, dec("250")));
    ASSERT_TRUE(repo().reserve_credit(customer, Uuid::new_v4(), dec("40")));
    EXPECT_EQ(amounts(customer), "1000/0/390/610");
    ASSERT_TRUE(repo().release_reservation(customer, order));
    // The release takes off 100 + 250, leaving the 40 that belongs to the other order.
    EXPECT_EQ(amounts(customer), "1000/0/40/960");
    EXPECT_EQ(value("SELECT COUNT(*) FROM credit_reservations WHERE status = 'released'"), "2");
}

TEST_F(CreditTest, ReleaseNeverTakesTheHoldBelowZero) {
    const Uuid customer = account("1000");
    const Uuid order = Uuid::new_v4();
    ASSERT_TRUE(repo().reserve_credit(customer, order, dec("100")));
    // Sets the hold below the reserved amount. Releasing 100 from 30 would give -70, and the
    // result is held at 0 instead.
    exec("UPDATE credit_accounts SET hold_amount = '30'");
    ASSERT_TRUE(repo().release_reservation(customer, order));
    EXPECT_EQ(read(customer).hold_amount.to_string(), "0");
}

TEST_F(CreditTest, ChargesStayWithinTheLimitAndReleaseTheOrder) {
    const Uuid customer = account("1000", "300");
    const Uuid order = Uuid::new_v4();
    // The check is on the balance after the charge: 300 + 701 = 1001 against a limit of 1000.
    EXPECT_EQ(error_text(repo().record_charge(customer, order, dec("701"))),
              "Validation error: Charge would exceed credit limit: new balance 1001, limit 1000");
    EXPECT_EQ(error_text(repo().record_charge(customer, order, dec("0"))),
              "Validation error: Credit charge amount must be positive");
    // Leaves only 100 available, so the next charge succeeds only if it is not measured against
    // available credit.
    ASSERT_TRUE(repo().reserve_credit(customer, order, dec("600")));
    // 300 + 700 = 1000 just meets the limit. The charge also releases the order's reservation, so
    // the 600 is not counted both as hold and as balance.
    auto charged = repo().record_charge(customer, order, dec("700"));
    ASSERT_TRUE(charged) << error_text(charged);
    EXPECT_EQ(amounts(customer), "1000/1000/0/0");
    EXPECT_EQ(last_entry(customer), "charge 700 1000 order -");
    EXPECT_EQ(repo().list_transactions({.customer_id = customer})->front().reference_id, std::optional<Uuid>(order));
    // Plants the largest value the decimal type can hold as both balance and limit. Adding 1 then
    // overflows, and the call reports that as an error rather than reaching the limit refusal.
    exec("UPDATE credit_accounts SET current_balance = '79228162514264337593543950335', credit_limit = "
         "'79228162514264337593543950335'");
    EXPECT_EQ(error_text(repo().record_charge(customer, order, dec("1"))),
              "Database error: credit_account.current_balance: decimal overflow");
}

TEST_F(CreditTest, PaymentRowsCarryTheBalanceAfterThePayment) {
    const Uuid customer = account("2000", "1000");
    const Uuid reference = Uuid::new_v4();
    auto paid = repo().record_payment(customer, dec("300"), reference);
    ASSERT_TRUE(paid) << error_text(paid);
    EXPECT_EQ(amounts(customer), "2000/700/0/1300");
    // The payment is stored as a positive amount, and the running balance is 1000 - 300 = 700.
    EXPECT_EQ(last_entry(customer), "payment 300 700 payment -");
    EXPECT_EQ(repo().list_transactions({.customer_id = customer})->front().reference_id,
              std::optional<Uuid>(reference));
    // Paying 1500 against 700 owed stops the balance at 0, leaving no credit balance. The ledger
    // keeps the full 1500, and the reference type stays "payment" even without a reference id.
    ASSERT_TRUE(repo().record_payment(customer, dec("1500"), std::nullopt));
    EXPECT_EQ(amounts(customer), "2000/0/0/2000");
    EXPECT_EQ(last_entry(customer), "payment 1500 0 payment -");
    EXPECT_EQ(error_text(repo().record_payment(customer, dec("-5"), std::nullopt)),
              "Validation error: Payment amount must be positive");
    EXPECT_EQ(error_text(repo().record_payment(kUnknown, dec("5"), std::nullopt)), "Record not found");
}

// ---- Holds -------------------------------------------------------------------------------------

TEST_F(CreditTest, HoldsAreBookkeepingOnly) {
    const Uuid customer = account("1000");
    const Uuid order = Uuid::new_v4();
    // Snapshot taken before any hold, to show that placing one of 50 does not touch the account's
    // own hold amount or its available credit.
    const std::string before = amounts(customer);
    auto h = repo().place_hold({.customer_id = customer, .order_id = order, .hold_type = CreditHoldType::PastDue,
                                .hold_amount = dec("50"), .reason = "late"});
    ASSERT_TRUE(h) << error_text(h);
    EXPECT_EQ(h->status, CreditHoldStatus::Active);
    EXPECT_EQ(h->placed_at, h->created_at);
    EXPECT_FALSE(h->released_at);
    EXPECT_EQ(amounts(customer), before);
    // The order and the amount are both optional for a hold.
    auto other = repo().place_hold({.customer_id = customer, .hold_type = CreditHoldType::Manual, .reason = "check"});
    EXPECT_FALSE(other->order_id);
    auto third = repo().place_hold({.customer_id = customer, .hold_type = CreditHoldType::HighRisk, .reason = "x"});

    auto released = repo().release_hold({.id = h->id, .released_by = std::string("ops"),
                                         .release_notes = std::string("paid")});
    EXPECT_EQ(released->status, CreditHoldStatus::Released);
    // Releasing a released hold succeeds and overwrites the earlier details: this request has no
    // notes, so "paid" is gone, while a release time is still set.
    auto again = repo().release_hold({.id = h->id});
    EXPECT_FALSE(again->release_notes);
    EXPECT_TRUE(again->released_at);
    EXPECT_EQ(error_text(repo().release_hold({.id = kUnknown})), "Record not found");

    // Three holds were placed and one released, which leaves two active.
    EXPECT_EQ(repo().list_active_holds(customer)->size(), 2u);
    // The listing by order includes released holds, since the only hold on this order has already
    // been released.
    EXPECT_EQ(repo().list_holds_for_order(order)->size(), 1u);
    EXPECT_EQ(repo().list_holds({.limit = 2})->size(), 2u);
    EXPECT_TRUE(repo().list_holds({.limit = 0})->empty());
    EXPECT_EQ((*repo().get_credit_summary(customer))->active_hold_count, 2u);
    EXPECT_FALSE(*repo().get_credit_summary(kUnknown));
    // Here an unknown customer is caught by the database's foreign key and reported as a
    // validation error, not as "Record not found". Only the start of the text is compared.
    EXPECT_TRUE(error_text(repo().place_hold({.customer_id = kUnknown, .reason = "x"}))
                    .starts_with("Validation error: FOREIGN KEY"));
    // Hold types follow the same reading rule as the account words: upper case without the
    // underscore is accepted, and the hyphen below is not.
    exec("UPDATE credit_holds SET hold_type = 'OVERLIMIT' WHERE id = '" + third->id.to_string() + "'");
    EXPECT_EQ((*repo().get_hold(third->id))->hold_type, CreditHoldType::OverLimit);
    exec("UPDATE credit_holds SET hold_type = 'over-limit' WHERE id = '" + third->id.to_string() + "'");
    EXPECT_EQ(error_text(repo().get_hold(third->id)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::credit::CreditHoldType for credit_hold.hold_type: 'over-limit' - Matching "
              "variant not found");
}

// A hold blocks an amount; below zero it would stand for credit granted. Zero stays.
TEST_F(CreditTest, ANegativeHoldIsRefusedBeforeAnythingIsWritten) {
    const Uuid customer = account("1000");
    // The smallest step below zero used in these tests is enough to be refused, and the count
    // after it shows that no row was stored.
    EXPECT_EQ(error_text(repo().place_hold({.customer_id = customer, .hold_amount = dec("-0.01"), .reason = "late"})),
              "Invalid input: hold_amount - cannot be negative");
    EXPECT_EQ(value("SELECT COUNT(*) FROM credit_holds"), "0");
    auto zero = repo().place_hold({.customer_id = customer, .hold_amount = dec("0"), .reason = "review"});
    ASSERT_TRUE(zero) << error_text(zero);
    EXPECT_EQ(value("SELECT hold_amount FROM credit_holds"), "0");
    // A zero hold is stored as a row of its own and leaves the account's amounts as they were.
    EXPECT_EQ(amounts(customer), "1000/0/0/1000");
}

// ---- Applications ------------------------------------------------------------------------------

TEST_F(CreditTest, ApplicationsCarryApprovalsToTheAccount) {
    // Starts without an account, so the first approval has to open one.
    const Uuid newcomer = Uuid::new_v4();
    auto app = repo().create_application({.customer_id = newcomer, .requested_limit = dec("1000"),
                                          .years_in_business = 7});
    ASSERT_TRUE(app) << error_text(app);
    const std::string& n = app->application_number;
    // Five characters of "CAPP-", eight more, a dash at index 13 and six upper-case hexadecimal
    // digits make 20.
    ASSERT_EQ(n.size(), 20u);
    EXPECT_TRUE(n.starts_with("CAPP-"));
    EXPECT_EQ(n[13], '-');
    // The cast matters because passing a negative char to isdigit is undefined behaviour.
    for (char ch : n.substr(14)) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(ch)) || (ch >= 'A' && ch <= 'F'));
    EXPECT_EQ(app->status, CreditApplicationStatus::Pending);
    EXPECT_EQ(app->submitted_at, app->updated_at);
    EXPECT_EQ(app->years_in_business, std::optional<std::int32_t>(7));

    auto approved = repo().review_application({.id = app->id, .status = CreditApplicationStatus::Approved,
                                               .approved_limit = dec("750"), .reviewed_by = "ana"});
    ASSERT_TRUE(approved) << error_text(approved);
    EXPECT_EQ(approved->reviewed_by, std::optional<std::string>("ana"));
    // The closing Z shows that the review also went through the trigger that stamps the time.
    EXPECT_EQ(value("SELECT substr(updated_at, -1) FROM credit_applications"), "Z");
    // The new account takes the approved 750, not the requested 1000.
    EXPECT_EQ(amounts(newcomer), "750/0/0/750");
    EXPECT_EQ(read(newcomer).currency.as_str(), "USD");

    // A second approval moves the existing account's limit through a limit change.
    ASSERT_TRUE(repo().review_application({.id = app->id, .status = CreditApplicationStatus::Approved,
                                           .approved_limit = dec("900"), .reviewed_by = "ana"}));
    // The entry carries the difference, 900 - 750 = 150, with a fixed note in place of a caller's
    // reason.
    EXPECT_EQ(last_entry(newcomer), "limit_change 150 0 - Credit application approved");
    // Rejections and approvals without a limit leave the account alone.
    auto rejected = repo().review_application({.id = app->id, .status = CreditApplicationStatus::Rejected,
                                               .approved_limit = dec("5"), .reviewed_by = "bo"});
    // The rejected application still records the limit of 5 it was given, although the account
    // stays at 900.
    EXPECT_EQ(rejected->approved_limit, std::optional<Decimal>(dec("5")));
    ASSERT_TRUE(repo().review_application({.id = app->id, .status = CreditApplicationStatus::Approved,
                                           .reviewed_by = "bo"}));
    EXPECT_EQ(amounts(newcomer), "900/0/0/900");

    // Withdrawing is possible even after an approval, and it does not take back the limit already
    // granted.
    auto withdrawn = repo().withdraw_application(app->id);
    EXPECT_EQ(withdrawn->status, CreditApplicationStatus::Withdrawn);
    EXPECT_EQ(amounts(newcomer), "900/0/0/900");
    EXPECT_EQ(error_text(repo().review_application({.id = kUnknown, .reviewed_by = "x"})), "Record not found");
    EXPECT_EQ(error_text(repo().withdraw_application(kUnknown)), "Record not found");

    // Older or alternative words are read as the same states: "Info_Needed" as more information
    // needed, and "DENIED" below as rejected.
    exec("UPDATE credit_applications SET status = 'Info_Needed'");
    EXPECT_EQ((*repo().get_application(app->id))->status, CreditApplicationStatus::MoreInfoNeeded);
    exec("UPDATE credit_applications SET status = 'DENIED'");
    EXPECT_EQ(repo().list_applications({.customer_id = newcomer})->front().status, CreditApplicationStatus::Rejected);
    EXPECT_TRUE(repo().list_applications({.limit = 0})->empty());
}

}  // namespace
