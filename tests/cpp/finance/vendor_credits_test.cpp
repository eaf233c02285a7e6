// Tests of the vendor credit store on real SQLite files: the lifecycle of a credit through
// applications, reversals and cancellation, the refusals with nothing written, the list paging
// and stored texts read back.
#include "db/repos/finance/vendor_credits.hpp"

#include <gtest/gtest.h>

#include <string>

#include "storage_test_support.hpp"

namespace {

using namespace velmora::core;
using velmora::db::VendorCreditRepository;
using velmora::primitives::Decimal;

using velmora::testing::dec;
using velmora::testing::error_text;

const Uuid kSupplier = *Uuid::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
const Uuid kBill = *Uuid::parse("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d");

class VendorCreditTest : public velmora::testing::RepositoryTest<VendorCreditRepository> {
protected:
    // The helper checks with EXPECT because GoogleTest's ASSERT macros return without a value and
    // so cannot be used in a function that returns a credit.
    VendorCredit credit(const char* amount = "100.00") {
        auto v = repo().create({.supplier_id = kSupplier, .amount = dec(amount)});
        EXPECT_TRUE(v) << error_text(v);
        return *v;
    }
    // Hands back the Result unopened, so the same helper serves the tests that expect success and
    // those that compare the text of a refusal.
    Result<VendorCredit> apply(const Uuid& id, const char* amount) {
        return repo().apply(id, {.target_type = VendorCreditTargetType::Bill, .target_id = kBill, .amount = dec(amount)});
    }
    // The count comes back as text, which is why callers compare it with "1" and not with a
    // number.
    std::string count(const std::string& table) { return value("SELECT COUNT(*) FROM " + table); }
};

TEST_F(VendorCreditTest, CreateKeepsTheAmountTextAndNumbersFromTheId) {
    auto v = credit("10.50");
    EXPECT_EQ(v.number, "VC-" + v.id.to_string().substr(0, 8));
    // Compared as text because a numeric comparison would also accept 10.5, and the trailing zero
    // has to survive storage.
    EXPECT_EQ(v.amount.to_string(), "10.50");
    EXPECT_EQ(v.remaining.to_string(), "10.50");
    EXPECT_EQ(v.currency.as_str(), "USD");
    EXPECT_EQ(v.status, VendorCreditStatus::Open);
    EXPECT_EQ(v.created_at, v.updated_at);
    EXPECT_FALSE(v.vendor_return_id);
    for (const char* bad : {"0", "-1"}) {
        EXPECT_EQ(error_text(repo().create({.supplier_id = kSupplier, .amount = dec(bad)})),
                  "Validation error: vendor credit amount must be positive");
    }
    // Only the first credit is there, so neither the zero nor the negative amount left a row
    // behind.
    EXPECT_EQ(count("vendor_credits"), "1");
    // An unknown id is not an error for the two reads: the call succeeds and holds nothing. The
    // calls that change a credit answer "Record not found" instead.
    EXPECT_FALSE(*repo().get(Uuid::new_v4()));
    EXPECT_TRUE(repo().list_applications(Uuid::new_v4())->empty());
}

TEST_F(VendorCreditTest, LifecycleThroughApplyReverseAndCancel) {
    auto v = credit("100.00");
    // Given without decimals on purpose: 100.00 less 40 must still read "60.00", keeping the two
    // places of the credit's own amount.
    auto part = apply(v.id, "40");
    ASSERT_TRUE(part) << error_text(part);
    EXPECT_EQ(part->status, VendorCreditStatus::Open);
    EXPECT_EQ(part->remaining.to_string(), "60.00");
    auto rest = apply(v.id, "60.00");
    ASSERT_TRUE(rest) << error_text(rest);
    EXPECT_EQ(rest->status, VendorCreditStatus::Applied);
    EXPECT_EQ(rest->remaining.to_string(), "0.00");

    // The balance is now 0.00, so even one cent is too much. The refusal names the balance, not
    // the Applied status.
    EXPECT_EQ(error_text(apply(v.id, "0.01")), "Validation error: application exceeds remaining balance");
    EXPECT_EQ(error_text(repo().cancel(v.id)),
              "Conflict: cannot cancel a vendor credit with active applications");

    auto apps = *repo().list_applications(v.id);
    // Stops the test here if the count is wrong, since the lines below index into the list.
    ASSERT_EQ(apps.size(), 2u);
    // Also pins the list order: the balance returns from 0.00 to 60.00 only if apps[1] is the
    // second application; the first would give 40.00.
    auto reversed = repo().reverse_application(v.id, apps[1].id);
    ASSERT_TRUE(reversed) << error_text(reversed);
    EXPECT_EQ(reversed->status, VendorCreditStatus::Open);
    EXPECT_EQ(reversed->remaining.to_string(), "60.00");
    EXPECT_EQ(error_text(repo().reverse_application(v.id, apps[1].id)), "Conflict: application already reversed");
    // Both ids exist, but the application belongs to another credit, so the pair must match and
    // not just the application id.
    EXPECT_EQ(error_text(repo().reverse_application(credit().id, apps[0].id)), "Record not found");
    // With this 40 given back no application is active and the full 100.00 remains, which is what
    // lets the cancel below succeed.
    ASSERT_TRUE(repo().reverse_application(v.id, apps[0].id));

    auto cancelled = repo().cancel(v.id);
    ASSERT_TRUE(cancelled) << error_text(cancelled);
    EXPECT_EQ(cancelled->status, VendorCreditStatus::Cancelled);
    EXPECT_EQ(cancelled->remaining.to_string(), "100.00");
    EXPECT_TRUE(repo().cancel(v.id));  // again: only updated_at moves
    // Cancelled is refused before the amount is looked at.
    EXPECT_EQ(error_text(apply(v.id, "-5")), "Conflict: cannot apply a cancelled vendor credit");
    // The amount is invalid here too, so the answer shows that the credit is looked up before the
    // amount is checked.
    EXPECT_EQ(error_text(apply(Uuid::new_v4(), "-5")), "Record not found");
    EXPECT_EQ(error_text(apply(credit().id, "0")), "Validation error: application amount must be positive");
    EXPECT_EQ(error_text(repo().cancel(Uuid::new_v4())), "Record not found");

    // Reversing marks an application and keeps its row, so both are still listed after the
    // cancellation.
    auto after = *repo().list_applications(v.id);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(after[0].reversed && after[1].reversed);
    EXPECT_EQ(after[0].target_id, kBill);
}

TEST_F(VendorCreditTest, AnUnreadableStoredAmountFailsTheReversalAndChangesNothing) {
    auto v = credit("100");
    ASSERT_TRUE(apply(v.id, "30"));
    // Written straight to the table, past the repository's checks. The reversal needs this amount
    // to restore the balance, so it must fail on reading it.
    exec("UPDATE vendor_credit_applications SET amount = 'lots'");
    auto app = value("SELECT id FROM vendor_credit_applications");
    auto r = repo().reverse_application(v.id, *Uuid::parse(app));
    EXPECT_EQ(error_text(r), "Database error: Invalid decimal for vendor_credit_app.amount: 'lots' - "
                             "Invalid decimal: unknown character");
    // The flag and the balance must stay in step: still unreversed, and still 100 - 30 = 70.
    EXPECT_EQ(value("SELECT reversed FROM vendor_credit_applications"), "0");
    EXPECT_EQ(value("SELECT remaining FROM vendor_credits"), "70");
}

TEST_F(VendorCreditTest, ListPagesNewestFirstAndReadsStoredTexts) {
    for (int i = 0; i < 3; ++i) credit();
    // Credits made in a quick loop may share a creation time, so each gets its own day from its
    // rowid: row 1 becomes 2026-01-01, row 3 becomes 2026-01-03.
    exec("UPDATE vendor_credits SET created_at = '2026-01-0' || (rowid) || 'T00:00:00+00:00'");
    auto all = repo().list({});
    ASSERT_TRUE(all) << error_text(all);
    ASSERT_EQ(all->size(), 3u);
    EXPECT_GT((*all)[0].created_at, (*all)[1].created_at);
    // A limit of zero means no rows, not an unlimited list; skipping two of the three rows leaves
    // one.
    EXPECT_TRUE(repo().list({.limit = 0})->empty());
    EXPECT_EQ(repo().list({.offset = 2})->size(), 1u);

    // Row 1 has the earliest date, so it comes last in the list. Its upper-case status is still
    // understood when read back.
    exec("UPDATE vendor_credits SET status = 'APPLIED' WHERE rowid = 1");
    EXPECT_EQ(repo().list({})->back().status, VendorCreditStatus::Applied);
    EXPECT_TRUE(repo().list({.status = VendorCreditStatus::Applied})->empty());  // the stored text is not "applied"
    // One row whose status cannot be read fails the whole list; it is not skipped in favour of the
    // two good rows.
    exec("UPDATE vendor_credits SET status = 'canceled' WHERE rowid = 1");
    EXPECT_EQ(error_text(repo().list({})),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::vendor_credit::VendorCreditStatus for vendor_credit.status: 'canceled' - "
              "Matching variant not found");
}

}  // namespace
