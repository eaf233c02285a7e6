// Tests of the store-credit store on real SQLite files: issue with its "issue" entry, signed
// adjustments and applications under the status, expiry and balance rules (the order of the
// checks, the signs of the ledger), the list's own paging, and the reading of stored words.
#include "db/repos/sales/store_credits.hpp"

#include <gtest/gtest.h>

#include "case_names.hpp"

#include <string>
#include <tuple>

#include "storage_test_support.hpp"

namespace {

using velmora::core::AdjustStoreCredit;
using velmora::core::CreateStoreCredit;
using velmora::core::StoreCredit;
using velmora::core::StoreCreditFilter;
using velmora::core::StoreCreditReason;
using velmora::core::StoreCreditStatus;
using velmora::core::Timestamp;
using velmora::core::Uuid;
using velmora::db::StoreCreditRepository;
using velmora::primitives::Decimal;
using velmora::testing::error_text;

// Dereferences the parse result unchecked, so pass only text that parses. The scale of the text
// survives: "2.5" and "2.50" print differently later on.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

class StoreCredits : public velmora::testing::RepositoryTest<StoreCreditRepository> {
protected:
    // A failed create is recorded as a test failure and a default credit is returned, so the test
    // runs on and its later checks fail too.
    StoreCredit issue(std::string_view amount = "10.00", StoreCreditReason reason = StoreCreditReason::Return) {
        auto s = repo().create(CreateStoreCredit{
            .customer_id = customer_, .amount = dec(amount), .reason = reason, .reference_id = "RMA-1", .note = "n"});
        EXPECT_TRUE(s) << error_text(s);
        return s ? *s : StoreCredit{};
    }
    // Folds both outcomes into one string, the error message or the "status balance" of the
    // returned credit, so a single comparison covers status, sign and scale.
    std::string adjust(const StoreCredit& s, std::string_view amount) {
        // The note is sent so that a test can show it does not replace the note of the credit.
        auto r = repo().adjust(s.id, AdjustStoreCredit{.amount = dec(amount), .note = "dropped"});
        if (!r) return r.error().message();
        return std::string(velmora::core::store_credit_status_text(r->status)) + " " + r->current_balance.to_string();
    }
    // Reads the ledger entry that the store returns, not the credit: applying 2.50 to 5.00 gives
    // "-2.50 -> 2.50".
    std::string apply(const StoreCredit& s, std::string_view amount) {
        auto t = repo().apply(s.id, dec(amount), "ORD-9");
        return t ? t->amount.to_string() + " -> " + t->balance_after.to_string() : t.error().message();
    }
    // The ledger newest first: "type amount balance_after; ...".
    std::string ledger(const StoreCredit& s) {
        std::string out;
        auto rows = repo().get_transactions(s.id);
        for (const auto& t : *rows) {
            out += std::string(velmora::core::store_credit_transaction_type_text(t.transaction_type)) + " " +
                   t.amount.to_string() + " " + t.balance_after.to_string() + "; ";
        }
        return out;
    }
    // Writes past the store's own checks. The assignment is raw SQL, so text values need their own
    // quotes, and several columns can be set with commas.
    void set(const StoreCredit& s, const std::string& assignment) {
        exec("UPDATE store_credits SET " + assignment + " WHERE id = '" + s.id.to_string() + "'");
    }

    // No customer row is inserted for this id; issuing a credit works without one.
    Uuid customer_ = Uuid::new_v4();
};

TEST_F(StoreCredits, IssueWritesTheCreditAndItsIssueEntryTogether) {
    const StoreCredit s = issue("25.00", StoreCreditReason::GiftCard);
    EXPECT_EQ(s.original_balance.to_string(), "25.00");
    EXPECT_EQ(s.current_balance.to_string(), "25.00");
    EXPECT_EQ(s.status, StoreCreditStatus::Active);
    EXPECT_EQ(s.created_at, s.updated_at);
    EXPECT_EQ(value("SELECT reason FROM store_credits"), "gift_card");
    auto entries = repo().get_transactions(s.id);
    // An ASSERT, because the next lines index the first entry.
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(*(*entries)[0].reference_id, "RMA-1");
    EXPECT_EQ((*entries)[0].created_at, s.created_at);
    EXPECT_EQ(ledger(s), "issue 25.00 25.00; ");
    // Zero is refused as well as a negative amount, so the lower bound is exclusive.
    for (const char* amount : {"0", "-5.00"}) {
        EXPECT_EQ(error_text(repo().create(CreateStoreCredit{.customer_id = customer_, .amount = dec(amount)})),
                  "Validation error: Store credit amount must be positive");
    }
    // Only the first credit is there: the two refused creates left no row.
    EXPECT_EQ(value("SELECT COUNT(*) FROM store_credits"), "1");
}

// Each call works on the balance the one before it left, so the order matters: 10.00, 0.00, 5.00,
// 5.00, 2.50, 0.00.
TEST_F(StoreCredits, AdjustAndApplyKeepTheLedgerSignsAndTheStatus) {
    const StoreCredit s = issue("10.00");
    // 10.00 - 10.01 would be -0.01. The refusal writes no ledger entry, as the full ledger below
    // shows.
    EXPECT_EQ(adjust(s, "-10.01"), "Validation error: Adjustment would result in negative balance");
    // Reaching exactly zero is allowed and turns the status to depleted.
    EXPECT_EQ(adjust(s, "-10.00"), "depleted 0.00");
    EXPECT_EQ(apply(s, "1"), "Validation error: Store credit is not active");
    // A depleted credit refuses applications but takes adjustments, and a positive one makes it
    // active again.
    EXPECT_EQ(adjust(s, "5"), "active 5.00");
    // A zero adjustment is accepted and still gets its own ledger entry, unlike a zero
    // application.
    EXPECT_EQ(adjust(s, "0"), "active 5.00");
    EXPECT_EQ(apply(s, "0"), "Validation error: Apply amount must be positive");
    EXPECT_EQ(apply(s, "5.01"), "Validation error: Insufficient store credit balance");
    EXPECT_EQ(apply(s, "2.50"), "-2.50 -> 2.50");
    // The entry keeps the scale of the amount given, "-2.5", while 2.50 - 2.5 keeps the larger
    // scale and gives "0.00".
    EXPECT_EQ(apply(s, "2.5"), "-2.5 -> 0.00");
    // Six entries for ten calls, counting the issue: the four refused calls wrote nothing.
    EXPECT_EQ(ledger(s),
              "apply -2.5 0.00; apply -2.50 2.50; adjust 0 5.00; adjust 5 5.00; adjust -10.00 0.00; issue 10.00 10.00; ");
    // The note of an adjustment has no place to go: the credit keeps the note it was issued with.
    EXPECT_EQ(*(*repo().get(s.id))->note, "n");
    // The amount is checked before the credit is looked up: an unknown id with 0 reports the
    // amount, and with 1 the missing record.
    EXPECT_EQ(error_text(repo().apply(Uuid::new_v4(), dec("0"), std::nullopt)),
              "Validation error: Apply amount must be positive");
    EXPECT_EQ(error_text(repo().apply(Uuid::new_v4(), dec("1"), std::nullopt)), "Record not found");
    EXPECT_EQ(error_text(repo().adjust(Uuid::new_v4(), {.amount = dec("1")})), "Record not found");
}

// stored status, stored expiry, operation, amount, expected outcome
using BlockedCase = std::tuple<const char*, const char*, const char*, const char*, const char*>;

class StoreCreditBlocks : public StoreCredits, public ::testing::WithParamInterface<BlockedCase> {};

TEST_P(StoreCreditBlocks, TheFirstFailingCheckDecides) {
    const auto& [status, expiry, op, amount, expected] = GetParam();
    const StoreCredit s = issue("10");
    std::string expires = expiry;
    // Worked out when the test runs, one second before now, so the credit has already expired when
    // the operation starts.
    if (expires == "past") expires = velmora::core::format_rfc3339(Timestamp::now().plus_seconds(-1));
    set(s, std::string("status = '") + status + "', expires_at = " + (expires == "NULL" ? "NULL" : "'" + expires + "'"));
    // The operation is a C string; wrapping it compares the characters and not the pointers.
    const std::string got = std::string(op) == "apply" ? apply(s, amount) : adjust(s, amount);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(value("SELECT status FROM store_credits"), status);  // no check changes the status
}

// The cases fix the order for applications: status, then expiry, then balance. A depleted and
// expired credit reports its status, and 50 against an expired 10 reports the expiry. Adjustments
// look at the stored status but not the date, so 10 + 1 gives 11 on a credit past its expiry. An
// empty expiry counts as none.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreCreditBlocks,
    ::testing::Values(
        BlockedCase{"active", "past", "apply", "1", "Validation error: Store credit has expired"},
        BlockedCase{"active", "past", "apply", "50", "Validation error: Store credit has expired"},
        BlockedCase{"active", "past", "adjust", "1", "active 11"},
        BlockedCase{"active", "", "apply", "1", "-1 -> 9"},
        BlockedCase{"active", "2999-01-01T00:00:00+00:00", "apply", "1", "-1 -> 9"},
        BlockedCase{"depleted", "past", "apply", "1", "Validation error: Store credit is not active"},
        BlockedCase{"expired", "NULL", "adjust", "1", "Validation error: Cannot adjust a voided or expired store credit"},
        BlockedCase{"voided", "NULL", "adjust", "1", "Validation error: Cannot adjust a voided or expired store credit"},
        BlockedCase{"Voided", "NULL", "apply", "1", "Validation error: Store credit is not active"}),
                         velmora::test::PrintedName());

TEST_F(StoreCredits, AnAdjustmentBeyondTheDecimalRangeChangesNothing) {
    // This is 2^96 - 1, so adding 1 leaves the decimal range. The refused sum must leave the
    // ledger with the issue entry alone.
    const StoreCredit s = issue("79228162514264337593543950335");
    EXPECT_EQ(adjust(s, "1"), "Validation error: Store credit balance exceeds the supported decimal range");
    EXPECT_EQ(ledger(s), "issue 79228162514264337593543950335 79228162514264337593543950335; ");
}

TEST_F(StoreCredits, TheListFiltersAndPagesOnlyAsAsked) {
    // Gives S0 to S3 the dates 1 to 4 January, with Loyalty on even and Manual on odd numbers.
    // Dates set by hand keep the order from depending on how fast the credits are issued.
    for (int i = 0; i < 4; ++i) {
        const StoreCredit s = issue("1", i % 2 ? StoreCreditReason::Manual : StoreCreditReason::Loyalty);
        set(s, "created_at = '2030-01-0" + std::to_string(i + 1) + "T00:00:00+00:00', reference_id = 'S" +
                   std::to_string(i) + "'");
    }
    auto refs = [&](StoreCreditFilter f) {
        std::string out;
        auto rows = repo().list(f);
        for (const StoreCredit& s : *rows) out += *s.reference_id + " ";
        return out;
    };
    EXPECT_EQ(refs({}), "S3 S2 S1 S0 ");
    // An offset works without a limit: the two newest are skipped and the rest follow.
    EXPECT_EQ(refs({.offset = 2}), "S1 S0 ");
    // A limit of 0 means no rows, not no limit.
    EXPECT_EQ(refs({.limit = 0}), "");
    EXPECT_EQ(refs({.status = StoreCreditStatus::Active, .reason = StoreCreditReason::Manual}), "S3 S1 ");
    EXPECT_EQ(refs({.customer_id = Uuid::new_v4()}), "");
}

TEST_F(StoreCredits, StoredWordsReadIgnoringCaseAndUnknownOnesFailTheRead) {
    const StoreCredit s = issue("3");
    set(s, "status = 'ACTIVE', reason = 'Gift_Card', note = ''");
    auto got = repo().get(s.id);
    ASSERT_TRUE(got) << error_text(got);
    EXPECT_EQ((*got)->status, StoreCreditStatus::Active);
    EXPECT_EQ((*got)->reason, StoreCreditReason::GiftCard);
    // An empty stored note comes back as a present, empty text and not as an absent one.
    EXPECT_EQ(*(*got)->note, "");
    set(s, "reason = 'refund'");
    EXPECT_EQ(error_text(repo().get(s.id)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::store_credit::StoreCreditReason for store_credit.reason: 'refund' - Matching "
              "variant not found");
    // The credit still holds the unreadable reason here, yet its ledger reads, because an unknown
    // word fails only the read that meets it.
    exec("UPDATE store_credit_transactions SET transaction_type = 'Expire'");
    EXPECT_EQ((*repo().get_transactions(s.id))[0].transaction_type,
              velmora::core::StoreCreditTransactionType::Expire);
    exec("UPDATE store_credit_transactions SET transaction_type = 'credit'");
    EXPECT_EQ(error_text(repo().get_transactions(s.id)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::store_credit::StoreCreditTransactionType for store_credit_txn.transaction_type: "
              "'credit' - Matching variant not found");
}

}  // namespace
