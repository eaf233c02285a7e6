// Tests of the accounts payable store on real SQLite files: bills written with their items and
// totals as one unit, line numbers, item deletion, updates, the totals rule against live and
// voided payment allocations, and stored texts read back.
#include "db/repos/accounts_payable.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/unicode.hpp"
#include "storage_test_support.hpp"

namespace {

using namespace velmora::core;
using velmora::db::AccountsPayableRepository;
using velmora::primitives::Decimal;

// Exercises the accounts payable repository through its public calls and checks the outcome twice
// over, in the returned records and in the stored columns. ApTest supplies builders for bills and
// items, col for reading a raw column, and allocate for inserting payments by plain SQL. Raw SQL
// also sets up stored values that the tests then read or update through the repository. dec
// dereferences the parse result unchecked, so its argument must be a valid decimal literal.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// Gives a success a text of its own, so comparing with an expected error message fails readably
// instead of reading an error that is not there.
template <class T>
std::string error_text(const Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

const Uuid kSupplier = *Uuid::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");

class ApTest : public velmora::testing::RepositoryTest<AccountsPayableRepository> {
protected:
    // The rate is a percentage, not a fraction: "8" means 8 %. Left out, the item's tax_rate is
    // not set.
    static CreateBillItem item(const char* qty, const char* price, std::optional<const char*> rate = {}) {
        CreateBillItem i{.description = "parts", .quantity = dec(qty), .unit_price = dec(price)};
        if (rate) i.tax_rate = dec(*rate);
        return i;
    }
    CreateBill bill(std::vector<CreateBillItem> items = {}) {
        return CreateBill{.supplier_id = kSupplier,
                          .due_date = Timestamp::now().plus_seconds(30 * 86'400),
                          .items = std::move(items)};
    }
    // Reads the column as stored, past the repository's own conversion, so tests can check the
    // exact text in the row. The name goes into the SQL unquoted, which also permits an
    // expression.
    std::string col(const Uuid& bill_id, const std::string& name) {
        return value("SELECT " + name + " FROM ap_bills WHERE id = '" + bill_id.to_string() + "'");
    }
    // A payment of `status` allocating `amount` to the bill.
    void allocate(const Uuid& bill_id, const std::string& amount, const std::string& status) {
        const std::string p = Uuid::new_v4().to_string();
        // The payment and its single allocation carry the same amount. These inserts bypass the
        // repository, so a test must follow them with a repository call that recomputes the bill
        // before it looks at the totals.
        exec("INSERT INTO ap_payments (id, payment_number, supplier_id, payment_date, amount, status, created_at, "
             "updated_at) VALUES ('" + p + "', 'APMT-" + p + "', '" + kSupplier.to_string() +
             "', '2026-01-01T00:00:00+00:00', '" + amount + "', '" + status +
             "', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')");
        exec("INSERT INTO ap_payment_allocations (id, payment_id, bill_id, amount, created_at) VALUES ('" +
             Uuid::new_v4().to_string() + "', '" + p + "', '" + bill_id.to_string() + "', '" + amount +
             "', '2026-01-01T00:00:00+00:00')");
    }
};

TEST_F(ApTest, CreateWritesItemsAndTotalsAndReadsBackADraft) {
    auto b = repo().create_bill(bill({item("2", "10.00"), item("1", "5"), item("3", "19.99", "8")}));
    ASSERT_TRUE(b) << error_text(b);
    EXPECT_EQ(b->status, BillStatus::Draft);
    EXPECT_EQ(b->bill_number.substr(0, 5), "BILL-");
    EXPECT_EQ(b->currency.as_str(), "USD");
    EXPECT_EQ(b->bill_date, b->created_at);
    // 2 x 10.00 + 1 x 5 + 3 x 19.99 = 84.97. Only the third item is taxed: 8 % of 59.97 is 4.7976,
    // kept to four places, which makes the total 89.7676.
    EXPECT_EQ(b->subtotal.to_string(), "84.97");
    EXPECT_EQ(b->tax_amount.to_string(), "4.7976");
    EXPECT_EQ(b->total_amount.to_string(), "89.7676");
    EXPECT_EQ(b->amount_due.to_string(), "89.7676");
    EXPECT_FALSE(b->supplier_name.has_value());
    EXPECT_EQ(col(b->id, "shipping_amount"), "0");

    auto items = repo().get_bill_items(b->id);
    ASSERT_TRUE(items) << error_text(items);
    ASSERT_EQ(items->size(), 3u);
    EXPECT_EQ((*items)[0].line_number, 1);
    EXPECT_EQ((*items)[2].line_number, 3);
    EXPECT_EQ((*items)[2].amount.to_string(), "59.97");

    auto by_number = repo().get_bill_by_number(b->bill_number);
    ASSERT_TRUE(by_number && *by_number);
    EXPECT_EQ((*by_number)->id, b->id);
    // The lookup by number is case-sensitive: the lowercased number finds nothing, and that is an
    // empty result, not an error.
    auto lower = repo().get_bill_by_number(velmora::core::to_ascii_lower(b->bill_number));
    ASSERT_TRUE(lower);
    EXPECT_FALSE(lower->has_value());
}

TEST_F(ApTest, AFailingItemLeavesNoBill) {
    // The first item is valid and the second overflows, since its amount would be 1.58 x 10^29.
    // Both tables must be empty afterwards, so neither the bill nor the good item may survive.
    auto b = repo().create_bill(bill({item("1", "1"), item("79000000000000000000000000000", "2")}));
    EXPECT_EQ(error_text(b), "Database error: ap_bill_items.amount: decimal overflow");
    EXPECT_EQ(value("SELECT COUNT(*) FROM ap_bills"), "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM ap_bill_items"), "0");

    auto numbered = bill();
    numbered.bill_number = "B-1";
    ASSERT_TRUE(repo().create_bill(numbered));
    // Reusing an explicit bill number must surface as a Conflict, not as a general database error.
    auto again = repo().create_bill(numbered);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), CommerceError::Kind::Conflict);
}

TEST_F(ApTest, LineNumbersFollowTheHighestAndDeletionRecomputes) {
    auto b = repo().create_bill(bill({item("1", "1"), item("1", "2"), item("1", "3")}));
    ASSERT_TRUE(b) << error_text(b);
    auto items = *repo().get_bill_items(b->id);
    ASSERT_TRUE(repo().delete_bill_item(items[0].id));
    ASSERT_TRUE(repo().delete_bill_item(items[1].id));
    auto fourth = repo().add_bill_item(b->id, item("1", "0.33335"));
    ASSERT_TRUE(fourth) << error_text(fourth);
    EXPECT_EQ(fourth->line_number, 4);
    EXPECT_EQ(fourth->unit_price.to_string(), "0.3334");
    EXPECT_EQ(col(b->id, "subtotal"), "3.3334");

    ASSERT_TRUE(repo().delete_bill_item(items[2].id));
    ASSERT_TRUE(repo().delete_bill_item(fourth->id));
    EXPECT_EQ(col(b->id, "total_amount"), "0");
    // With no items left there is no highest number, so numbering starts again at 1.
    auto first = repo().add_bill_item(b->id, item("1", "1"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->line_number, 1);

    // The two unknown ids fail differently: a missing item is NotFound, while adding to a missing
    // bill is a ValidationError.
    EXPECT_EQ(repo().delete_bill_item(Uuid::new_v4()).error().kind(), CommerceError::Kind::NotFound);
    EXPECT_EQ(repo().add_bill_item(Uuid::new_v4(), item("1", "1")).error().kind(),
              CommerceError::Kind::ValidationError);
}

TEST_F(ApTest, TotalsCountOnlyLiveAllocations) {
    auto b = repo().create_bill(bill({item("1", "100")}));
    ASSERT_TRUE(b);
    allocate(b->id, "30", "pending");
    allocate(b->id, "50", "voided");
    allocate(b->id, "20", "failed");
    // Adding the item makes the repository recompute the bill: the total is 100 + 20 = 120, only
    // the pending 30 counts as paid, and 90 stays due. The voided 50 and failed 20 are ignored,
    // and the status remains draft.
    ASSERT_TRUE(repo().add_bill_item(b->id, item("1", "20")));
    EXPECT_EQ(col(b->id, "amount_paid"), "30");
    EXPECT_EQ(col(b->id, "amount_due"), "90");
    EXPECT_EQ(col(b->id, "status"), "draft");
}

TEST_F(ApTest, UpdateMergesAndTheTriggerRenewsUpdatedAt) {
    auto b = repo().create_bill(bill());
    ASSERT_TRUE(b);
    // Plants a value the update does not mention and a date in SQLite's space-separated form.
    // Afterwards payment_terms must be intact, and due_date must have been rewritten with a T and
    // an offset.
    exec("UPDATE ap_bills SET payment_terms = 'net 30', due_date = '2030-01-02 00:00:00' WHERE id = '" +
         b->id.to_string() + "'");
    auto u = repo().update_bill(b->id, UpdateBill{.memo = "checked"});
    ASSERT_TRUE(u) << error_text(u);
    EXPECT_EQ(u->memo, "checked");
    EXPECT_EQ(u->payment_terms, "net 30");
    EXPECT_EQ(col(b->id, "due_date"), "2030-01-02T00:00:00+00:00");
    // The closing Z differs from the +00:00 that the update writes for due_date, which is how the
    // test tells the trigger's value apart.
    EXPECT_EQ(col(b->id, "updated_at").back(), 'Z');
    EXPECT_EQ(error_text(repo().update_bill(Uuid::new_v4(), {})), "Record not found");
}

// A set status means the read must succeed and error is ignored; an empty one means the read must
// fail with exactly the text in error.
struct StoredStatusCase {
    const char* stored;
    std::optional<BillStatus> status;
    const char* error;
};

class StoredStatusTest : public ApTest, public ::testing::WithParamInterface<StoredStatusCase> {};

TEST_P(StoredStatusTest, ReadsTrimmedFoldedOrFailsWithTheParseText) {
    auto b = repo().create_bill(bill());
    ASSERT_TRUE(b);
    // The status is written by SQL because the repository takes a BillStatus and could not store
    // such spellings.
    exec(std::string("UPDATE ap_bills SET status = '") + GetParam().stored + "' WHERE id = '" + b->id.to_string() +
         "'");
    auto read = repo().get_bill(b->id);
    if (GetParam().status) {
        ASSERT_TRUE(read && *read) << error_text(read);
        EXPECT_EQ((*read)->status, *GetParam().status);
    } else {
        EXPECT_EQ(error_text(read), GetParam().error);
    }
}

// The cases cover surrounding spaces with mixed case, the one-l spelling of cancelled, and an
// unknown word whose error must quote the stored text.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredStatusTest,
    ::testing::Values(StoredStatusCase{" PartiallyPaid ", BillStatus::PartiallyPaid, ""},
                      StoredStatusCase{"canceled", BillStatus::Cancelled, ""},
                      StoredStatusCase{"refunded", std::nullopt,
                                       "Database error: Conversion error from type Text at index: 0, "
                                       "Invalid velmora_core::models::accounts_payable::BillStatus for bill.status: "
                                       "'refunded' - Unknown bill status: refunded"}));

}  // namespace
