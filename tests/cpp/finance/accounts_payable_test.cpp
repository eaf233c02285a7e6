// Tests of the accounts payable store on real SQLite files: bills written with their items and
// totals as one unit, line numbers, item deletion, updates, the totals rule against live and
// voided payment allocations, stored texts read back, bill queries and status changes, payments
// and their voiding, payment runs, the aging and the bulk operations.
#include "db/repos/finance/accounts_payable.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/unicode.hpp"
#include "storage_test_support.hpp"

namespace {

using namespace velmora::core;
using velmora::db::AccountsPayableRepository;
using velmora::primitives::Decimal;

using velmora::testing::dec;
using velmora::testing::error_text;

// No suppliers row stands behind these ids unless a test inserts one, as the aging test does for
// kSupplier. Bills and payments can be written without it.
const Uuid kSupplier = *Uuid::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
const Uuid kOtherSupplier = *Uuid::parse("5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d");

// Tests act through repo() and use raw SQL for two things: to plant stored text that the
// repository would not write itself, and to read columns back without its parsing.
class ApTest : public velmora::testing::RepositoryTest<AccountsPayableRepository> {
protected:
    // Without a rate the item stays untaxed, so its amount goes into the total unchanged.
    static CreateBillItem item(const char* qty, const char* price, std::optional<const char*> rate = {}) {
        CreateBillItem i{.description = "parts", .quantity = dec(qty), .unit_price = dec(price)};
        if (rate) i.tax_rate = dec(*rate);
        return i;
    }
    // The due date lies 30 days ahead, so a bill is not overdue unless a test moves the date. No
    // bill number is set, which leaves it to the repository to generate one.
    CreateBill bill(std::vector<CreateBillItem> items = {}) {
        return CreateBill{.supplier_id = kSupplier,
                          .due_date = Timestamp::now().plus_seconds(30 * 86'400),
                          .items = std::move(items)};
    }
    // Returns the text as stored, so expectations see the exact scale and spelling, such as "0.00"
    // against "0".
    std::string col(const Uuid& bill_id, const std::string& name) {
        return value("SELECT " + name + " FROM ap_bills WHERE id = '" + bill_id.to_string() + "'");
    }
    // Bypasses the repository's rules: changing the status here recomputes no amounts. The value
    // goes between single quotes as it is, so it must not contain one.
    void set_col(const Uuid& bill_id, const std::string& name, const std::string& v) {
        exec("UPDATE ap_bills SET " + name + " = '" + v + "' WHERE id = '" + bill_id.to_string() + "'");
    }
    // A bill of one item at `total`, moved to `status` as stored text.
    Bill bill_of(const char* total, const std::string& status = "approved", const Uuid& supplier = kSupplier) {
        auto input = bill({item("1", total)});
        input.supplier_id = supplier;
        auto b = repo().create_bill(input);
        // EXPECT is needed because the ASSERT macros return without a value and do not compile in
        // a function that returns a Bill.
        EXPECT_TRUE(b) << error_text(b);
        // Runs after the bill has been read back, so the returned Bill still says Draft. Tests
        // that need the planted status must read the column or fetch the bill again.
        set_col(b->id, "status", status);
        return *b;
    }
    // The amount is not derived from the allocations, so that a test can make the two disagree.
    // The supplier is kSupplier even when the bills belong to another.
    CreateBillPayment payment(const char* amount, std::vector<std::pair<Uuid, const char*>> allocations) {
        CreateBillPayment p{.supplier_id = kSupplier, .amount = dec(amount)};
        for (const auto& [id, a] : allocations) p.allocations.push_back({.bill_id = id, .amount = dec(a)});
        return p;
    }
    // A payment of `status` allocating `amount` to the bill.
    void allocate(const Uuid& bill_id, const std::string& amount, const std::string& status) {
        // One fresh id serves as the row id and, behind "APMT-", as the payment number, so
        // repeated calls do not collide.
        const std::string p = Uuid::new_v4().to_string();
        exec("INSERT INTO ap_payments (id, payment_number, supplier_id, payment_date, amount, status, created_at, "
             "updated_at) VALUES ('" + p + "', 'APMT-" + p + "', '" + kSupplier.to_string() +
             "', '2026-01-01T00:00:00+00:00', '" + amount + "', '" + status +
             "', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')");
        // The allocation refers to the payment, so the payment row goes in first. Neither insert
        // touches ap_bills; its paid and due amounts change only when the repository next
        // recomputes the totals.
        exec("INSERT INTO ap_payment_allocations (id, payment_id, bill_id, amount, created_at) VALUES ('" +
             Uuid::new_v4().to_string() + "', '" + p + "', '" + bill_id.to_string() + "', '" + amount +
             "', '2026-01-01T00:00:00+00:00')");
    }
};

// The amounts are 2 x 10.00 = 20.00, 1 x 5 = 5 and 3 x 19.99 = 59.97, together 84.97. Only the
// third item has a rate, 8 percent or 4.7976, so the total is 89.7676, all of it due while nothing
// is paid.
TEST_F(ApTest, CreateWritesItemsAndTotalsAndReadsBackADraft) {
    auto b = repo().create_bill(bill({item("2", "10.00"), item("1", "5"), item("3", "19.99", "8")}));
    ASSERT_TRUE(b) << error_text(b);
    EXPECT_EQ(b->status, BillStatus::Draft);
    EXPECT_EQ(b->bill_number.substr(0, 5), "BILL-");
    EXPECT_EQ(b->currency.as_str(), "USD");
    // No bill date was given, so it takes the very timestamp of creation rather than a second
    // reading of the clock.
    EXPECT_EQ(b->bill_date, b->created_at);
    EXPECT_EQ(b->subtotal.to_string(), "84.97");
    EXPECT_EQ(b->tax_amount.to_string(), "4.7976");
    EXPECT_EQ(b->total_amount.to_string(), "89.7676");
    EXPECT_EQ(b->amount_due.to_string(), "89.7676");
    EXPECT_FALSE(b->supplier_name.has_value());
    EXPECT_EQ(col(b->id, "shipping_amount"), "0");

    auto items = repo().get_bill_items(b->id);
    ASSERT_TRUE(items) << error_text(items);
    ASSERT_EQ(items->size(), 3u);
    // Lines are numbered from 1 in the order of the input.
    EXPECT_EQ((*items)[0].line_number, 1);
    EXPECT_EQ((*items)[2].line_number, 3);
    EXPECT_EQ((*items)[2].amount.to_string(), "59.97");

    auto by_number = repo().get_bill_by_number(b->bill_number);
    // The outer check is for a failed query, the inner one for a number that was not found.
    ASSERT_TRUE(by_number && *by_number);
    EXPECT_EQ((*by_number)->id, b->id);
    // The lookup compares the number exactly. In lower case it finds nothing, which is a
    // successful empty result and not an error.
    auto lower = repo().get_bill_by_number(velmora::core::to_ascii_lower(b->bill_number));
    ASSERT_TRUE(lower);
    EXPECT_FALSE(lower->has_value());
}

// The first item is valid and the second overflows. Both tables must be empty afterwards, so
// neither the bill nor its good item may outlive the failure.
TEST_F(ApTest, AFailingItemLeavesNoBill) {
    auto b = repo().create_bill(bill({item("1", "1"), item("79000000000000000000000000000", "2")}));
    EXPECT_EQ(error_text(b), "Database error: ap_bill_items.amount: decimal overflow");
    EXPECT_EQ(value("SELECT COUNT(*) FROM ap_bills"), "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM ap_bill_items"), "0");

    // Bill numbers are unique: the second bill with a number of the caller's choice is reported as
    // a Conflict.
    auto numbered = bill();
    numbered.bill_number = "B-1";
    ASSERT_TRUE(repo().create_bill(numbered));
    auto again = repo().create_bill(numbered);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), CommerceError::Kind::Conflict);
}

TEST_F(ApTest, LineNumbersFollowTheHighestAndDeletionRecomputes) {
    auto b = repo().create_bill(bill({item("1", "1"), item("1", "2"), item("1", "3")}));
    ASSERT_TRUE(b) << error_text(b);
    // A copy taken before the deletions, so its ids can still be used after the rows are gone.
    auto items = *repo().get_bill_items(b->id);
    ASSERT_TRUE(repo().delete_bill_item(items[0].id));
    ASSERT_TRUE(repo().delete_bill_item(items[1].id));
    auto fourth = repo().add_bill_item(b->id, item("1", "0.33335"));
    ASSERT_TRUE(fourth) << error_text(fourth);
    EXPECT_EQ(fourth->line_number, 4);
    EXPECT_EQ(fourth->unit_price.to_string(), "0.3334");
    // The remaining item of 3 plus 0.3334, the added price rounded to four places.
    EXPECT_EQ(col(b->id, "subtotal"), "3.3334");

    // Once the last line is gone there is no highest number, so the totals drop to zero and
    // numbering starts again at 1.
    ASSERT_TRUE(repo().delete_bill_item(items[2].id));
    ASSERT_TRUE(repo().delete_bill_item(fourth->id));
    EXPECT_EQ(col(b->id, "total_amount"), "0");
    auto first = repo().add_bill_item(b->id, item("1", "1"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->line_number, 1);

    // The two calls report a missing row differently: an unknown item is NotFound, while adding to
    // an unknown bill is a ValidationError.
    EXPECT_EQ(repo().delete_bill_item(Uuid::new_v4()).error().kind(), CommerceError::Kind::NotFound);
    EXPECT_EQ(repo().add_bill_item(Uuid::new_v4(), item("1", "1")).error().kind(),
              CommerceError::Kind::ValidationError);
}

// 2147483647 is the largest signed 32-bit value. Adding a line after it must be refused before
// anything is written, so the item count and the subtotal stay as they were and the existing line
// still reads.
TEST_F(ApTest, NoLineIsNumberedPastTheLargestNumberTheReaderReads) {
    auto b = repo().create_bill(bill({item("1", "1")}));
    ASSERT_TRUE(b) << error_text(b);
    exec("UPDATE ap_bill_items SET line_number = 2147483647");
    EXPECT_EQ(error_text(repo().add_bill_item(b->id, item("1", "2"))),
              "Validation error: line_number cannot be raised past 2147483647");
    EXPECT_EQ(value("SELECT COUNT(*) FROM ap_bill_items"), "1");
    EXPECT_EQ(col(b->id, "subtotal"), "1");
    EXPECT_EQ(repo().get_bill_items(b->id)->at(0).line_number, 2147483647);
}

// The items come to 100 + 20 = 120. Only the pending 30 counts as paid, the voided 50 and the
// failed 20 do not, so 90 is due.
TEST_F(ApTest, TotalsCountOnlyLiveAllocations) {
    auto b = repo().create_bill(bill({item("1", "100")}));
    ASSERT_TRUE(b);
    allocate(b->id, "30", "pending");
    allocate(b->id, "50", "voided");
    allocate(b->id, "20", "failed");
    // This call does the recomputing; the planted allocations alone leave the bill's amounts
    // unchanged.
    ASSERT_TRUE(repo().add_bill_item(b->id, item("1", "20")));
    EXPECT_EQ(col(b->id, "amount_paid"), "30");
    EXPECT_EQ(col(b->id, "amount_due"), "90");
    // Recomputing totals leaves the status alone, even when part of the bill is paid.
    EXPECT_EQ(col(b->id, "status"), "draft");
}

// A field left out of the update keeps its stored value, so the payment terms survive a change of
// memo.
TEST_F(ApTest, UpdateMergesAndTheTriggerRenewsUpdatedAt) {
    auto b = repo().create_bill(bill());
    ASSERT_TRUE(b);
    // Plants the due date in SQLite's own format. The update writes the merged bill back, which
    // turns that date into RFC 3339 text.
    exec("UPDATE ap_bills SET payment_terms = 'net 30', due_date = '2030-01-02 00:00:00' WHERE id = '" +
         b->id.to_string() + "'");
    auto u = repo().update_bill(b->id, UpdateBill{.memo = "checked"});
    ASSERT_TRUE(u) << error_text(u);
    EXPECT_EQ(u->memo, "checked");
    EXPECT_EQ(u->payment_terms, "net 30");
    EXPECT_EQ(col(b->id, "due_date"), "2030-01-02T00:00:00+00:00");
    // Times formatted by the code end in "+00:00", so a closing 'Z' shows that the trigger wrote
    // this one.
    EXPECT_EQ(col(b->id, "updated_at").back(), 'Z');
    EXPECT_EQ(error_text(repo().update_bill(Uuid::new_v4(), {})), "Record not found");
}

struct StoredStatusCase {
    const char* stored;
    // Empty when the read must fail; only then is the error text compared.
    std::optional<BillStatus> status;
    const char* error;
};

// Takes the parameter through WithParamInterface because ApTest already brings the gtest fixture
// base, and a second one from TestWithParam would make it ambiguous.
class StoredStatusTest : public ApTest, public ::testing::WithParamInterface<StoredStatusCase> {};

TEST_P(StoredStatusTest, ReadsTrimmedFoldedOrFailsWithTheParseText) {
    auto b = repo().create_bill(bill());
    ASSERT_TRUE(b);
    exec(std::string("UPDATE ap_bills SET status = '") + GetParam().stored + "' WHERE id = '" + b->id.to_string() +
         "'");
    // An unreadable status fails the whole read instead of returning an empty result, so it cannot
    // be mistaken for a missing bill.
    auto read = repo().get_bill(b->id);
    if (GetParam().status) {
        ASSERT_TRUE(read && *read) << error_text(read);
        EXPECT_EQ((*read)->status, *GetParam().status);
    } else {
        EXPECT_EQ(error_text(read), GetParam().error);
    }
}

// The readable rows cover outer blanks, mixed case and the one-l spelling of cancelled. The
// failing row fixes the complete message, which names the field, quotes the stored text and ends
// with the parser's own error.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredStatusTest,
    ::testing::Values(StoredStatusCase{" PartiallyPaid ", BillStatus::PartiallyPaid, ""},
                      StoredStatusCase{"canceled", BillStatus::Cancelled, ""},
                      StoredStatusCase{"refunded", std::nullopt,
                                       "Database error: Conversion error from type Text at index: 0, "
                                       "Invalid velmora_core::models::accounts_payable::BillStatus for bill.status: "
                                       "'refunded' - Unknown bill status: refunded"}));

// ---- Bill queries and status changes ---------------------------------------------------------

TEST_F(ApTest, ListOrdersByDueDateThenRangesAndPagesInMemory) {
    // Ids are kept in creation order, so ids[0] is the 300 bill and ids[3] the 200 one.
    std::vector<Uuid> ids;
    for (const char* total : {"300", "100", "100.00", "200"}) ids.push_back(bill_of(total, "draft").id);
    // Due dates in the reverse order of creation: the last bill is due first.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Gives the 9th, 8th, 7th and 6th of January in turn. Listing by due date therefore
        // returns the bills in reverse order of creation.
        set_col(ids[i], "due_date", "2030-01-0" + std::to_string(9 - i) + "T00:00:00+00:00");
    }
    auto all = repo().list_bills({});
    ASSERT_TRUE(all) << error_text(all);
    ASSERT_EQ(all->size(), 4u);
    EXPECT_EQ((*all)[0].id, ids[3]);
    EXPECT_EQ((*all)[3].id, ids[0]);

    // Amounts compare by value and not as text: 100, 100.00 and 200 are inside and 300 is outside.
    const BillFilter ranged{.min_amount = dec("100"), .max_amount = dec("200")};
    auto in_range = repo().list_bills(ranged);
    ASSERT_TRUE(in_range);
    EXPECT_EQ(in_range->size(), 3u);  // both bounds inclusive, 100 equal to 100.00

    // In due date order the matches are ids[3], ids[2] and ids[1]; skipping one and taking one
    // leaves ids[2].
    BillFilter paged = ranged;
    paged.offset = 1;
    paged.limit = 1;
    auto page = repo().list_bills(paged);
    ASSERT_TRUE(page && page->size() == 1u);
    EXPECT_EQ((*page)[0].id, ids[2]);
    EXPECT_EQ(*repo().count_bills(paged), 3u);  // the count ignores the paging

    // A limit of zero means no rows, not no limit. An offset works without a limit, and one at or
    // past the end gives an empty list rather than an error.
    EXPECT_TRUE(repo().list_bills({.limit = 0})->empty());
    EXPECT_TRUE(repo().list_bills({.offset = 4})->empty());
    EXPECT_EQ(repo().list_bills({.offset = 3})->size(), 1u);
    // Setting overdue_only to false filters nothing; it does not ask for the bills that are not
    // overdue.
    EXPECT_EQ(repo().list_bills({.status = BillStatus::Draft, .overdue_only = false})->size(), 4u);
    EXPECT_EQ(repo().list_bills({.supplier_id = kOtherSupplier})->size(), 0u);
}

// All planted due dates are midnights, so the results show that whole days count: a bill due today
// at 00:00 is not overdue, although that moment has passed.
TEST_F(ApTest, OverdueAndDueSoonCompareDueDateTextsWithNow) {
    const std::string today = format_rfc3339(Timestamp::start_of_day(Timestamp::now().date()));
    const std::string yesterday =
        format_rfc3339(Timestamp::start_of_day(Timestamp::now().date()).plus_seconds(-86'400));
    const std::string in_two_days =
        format_rfc3339(Timestamp::start_of_day(Timestamp::now().date()).plus_seconds(2 * 86'400));
    auto late = bill_of("10", "approved");
    set_col(late.id, "due_date", yesterday);
    auto due_today = bill_of("10", "approved");
    set_col(due_today.id, "due_date", today);
    // Past its date but paid, so it must be missing from the overdue list and from each of the
    // due-soon counts below.
    auto paid_late = bill_of("10", "paid");
    set_col(paid_late.id, "due_date", yesterday);
    auto soon = bill_of("10", "overdue");  // the stored status plays no part
    set_col(soon.id, "due_date", in_two_days);

    auto overdue = repo().get_overdue_bills();
    ASSERT_TRUE(overdue) << error_text(overdue);
    ASSERT_EQ(overdue->size(), 1u);
    EXPECT_EQ((*overdue)[0].id, late.id);

    auto within_zero = repo().get_bills_due_within_days(0);
    ASSERT_TRUE(within_zero);
    EXPECT_EQ(within_zero->size(), 1u);  // nothing due today, whatever its time of day
    auto within_two = repo().get_bills_due_within_days(2);
    ASSERT_TRUE(within_two);
    EXPECT_EQ(within_two->size(), 2u);  // yesterday and today; not the second day itself
    // The third day takes in the bill due in two days, besides those of yesterday and today.
    EXPECT_EQ(repo().get_bills_due_within_days(3)->size(), 3u);
}

// Only approval looks at the current status: a paid bill comes back unchanged and without an
// error. Cancelling and disputing apply from any status tried here, even to a paid or a cancelled
// bill.
TEST_F(ApTest, StatusChangesFollowTheirRules) {
    auto draft = bill_of("10", "draft");
    auto approved = repo().approve_bill(draft.id);
    ASSERT_TRUE(approved) << error_text(approved);
    EXPECT_EQ(approved->status, BillStatus::Approved);
    EXPECT_EQ(col(draft.id, "updated_at").back(), 'Z');

    auto paid = bill_of("10", "paid");
    EXPECT_EQ(repo().approve_bill(paid.id)->status, BillStatus::Paid);  // unchanged, no error
    auto cancelled = repo().cancel_bill(paid.id);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->status, BillStatus::Cancelled);
    // Cancelling does not clear the amount due. It is still 10 because bill_of planted the paid
    // status without any payment.
    EXPECT_EQ(cancelled->amount_due.to_string(), "10");
    EXPECT_EQ(repo().dispute_bill(paid.id)->status, BillStatus::Disputed);

    // For an unknown id the three status changes answer with a database error, while deletion says
    // that the record was not found.
    const Uuid unknown = Uuid::new_v4();
    EXPECT_EQ(error_text(repo().approve_bill(unknown)), "Database error: Failed to approve bill");
    EXPECT_EQ(error_text(repo().cancel_bill(unknown)), "Database error: Failed to cancel bill");
    EXPECT_EQ(error_text(repo().dispute_bill(unknown)), "Database error: Failed to dispute bill");
    EXPECT_EQ(error_text(repo().delete_bill(unknown)), "Record not found");
    // This bill was approved above, so it is no longer a draft and cannot be deleted.
    EXPECT_EQ(error_text(repo().delete_bill(draft.id)), "Validation error: Can only delete draft bills");

    auto gone = bill_of("10", "draft");
    ASSERT_TRUE(repo().delete_bill(gone.id));
    // Deleting a draft takes its items along; no orphaned lines may remain.
    EXPECT_EQ(value("SELECT COUNT(*) FROM ap_bill_items WHERE bill_id = '" + gone.id.to_string() + "'"), "0");
    EXPECT_FALSE(*repo().get_bill(gone.id));
}

// ---- Payments --------------------------------------------------------------------------------

struct RefusalCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    const char* amount;
    std::vector<const char*> allocations;  // to the approved bill with 50 due
    const char* bill_status;
    // Puts the bill under kOtherSupplier while the payment stays with kSupplier.
    bool other_supplier;
    // Sends the allocations to a fresh id; the real bill still exists and must stay unchanged.
    bool unknown_bill;
    const char* error;
};

// Each case gets its own store through ApTest, so the counts of zero below are not disturbed by
// other cases.
class PaymentRefusalTest : public ApTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PaymentRefusalTest, RefusesInOrderAndWritesNothing) {
    const RefusalCase& c = GetParam();
    auto b = bill_of("50", c.bill_status, c.other_supplier ? kOtherSupplier : kSupplier);
    const Uuid target = c.unknown_bill ? Uuid::new_v4() : b.id;
    std::vector<std::pair<Uuid, const char*>> allocations;
    // Every amount goes to the same bill, which lets a case test several allocations against one
    // amount due.
    for (const char* a : c.allocations) allocations.emplace_back(target, a);
    auto r = repo().create_payment(payment(c.amount, allocations));
    EXPECT_EQ(error_text(r), c.error);
    // A refusal must leave no trace: no payment, no allocation, and the bill's due amount and
    // status as before.
    EXPECT_EQ(value("SELECT COUNT(*) FROM ap_payments"), "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM ap_payment_allocations"), "0");
    EXPECT_EQ(col(b.id, "amount_due"), "50");
    EXPECT_EQ(col(b.id, "status"), c.bill_status);
}

// The first row breaks two rules, a zero amount and no allocation, and so shows that the amount is
// checked first. In ZeroAllocation the sum still equals the payment, 10 + 0 = 10, so only the zero
// can be the cause. In the last row each 30 fits into the 50 due but together they make 60:
// allocations to one bill are checked as a sum.
INSTANTIATE_TEST_SUITE_P(
    Cases, PaymentRefusalTest,
    ::testing::Values(
        RefusalCase{"ZeroBeforeNoAllocation", "0", {}, "approved", false, false,
                    "Validation error: Payment amount must be greater than zero"},
        RefusalCase{"NoAllocation", "10", {}, "approved", false, false,
                    "Validation error: At least one payment allocation is required"},
        RefusalCase{"ZeroAllocation", "10", {"10", "0"}, "approved", false, false,
                    "Validation error: Allocation amount must be greater than zero"},
        RefusalCase{"TotalDiffers", "25", {"10", "10"}, "approved", false, false,
                    "Validation error: Payment amount must equal allocation total"},
        RefusalCase{"UnknownBill", "10", {"10"}, "approved", false, true, "Record not found"},
        RefusalCase{"OtherSupplier", "10", {"10"}, "approved", true, false,
                    "Validation error: Allocation bill supplier does not match payment supplier"},
        RefusalCase{"Draft", "10", {"10"}, "draft", false, false, "Validation error: Bill is not in a payable status"},
        RefusalCase{"Disputed", "10", {"10"}, "disputed", false, false,
                    "Validation error: Bill is not in a payable status"},
        RefusalCase{"TwoThirtiesOverFifty", "60", {"30", "30"}, "approved", false, false,
                    "Validation error: Allocation amount exceeds bill amount due"}),
    [](const auto& info) { return info.param.name; });

// A payment moves the bill on from overdue: 100 - 60 leaves 40 and partially_paid, and paying the
// other 40 makes it paid. The payment itself starts as Pending, yet already counts as paid on the
// bill.
TEST_F(ApTest, PartialThenFullPaymentMovesTheBill) {
    auto b = bill_of("100", "overdue");
    auto first = repo().create_payment(payment("60", {{b.id, "60"}}));
    ASSERT_TRUE(first) << error_text(first);
    EXPECT_TRUE(std::regex_match(first->payment_number, std::regex("APMT-\\d{8}-[0-9A-F]{6}")));
    EXPECT_EQ(first->status, PaymentStatusAP::Pending);
    EXPECT_EQ(first->currency.as_str(), "USD");
    // Without a payment date the payment takes its creation time.
    EXPECT_EQ(first->payment_date, first->created_at);
    EXPECT_EQ(col(b.id, "status"), "partially_paid");
    EXPECT_EQ(col(b.id, "amount_due"), "40");

    // Two allocations to one bill that together equal its due: 100 = 25 + 15.00, paid.
    auto second = repo().create_payment(payment("40.00", {{b.id, "25"}, {b.id, "15.00"}}));
    ASSERT_TRUE(second) << error_text(second);
    EXPECT_EQ(second->amount.to_string(), "40.00");
    EXPECT_EQ(col(b.id, "status"), "paid");
    // The scale comes from the amounts subtracted: 40 - 25 - 15.00 is stored as "0.00".
    EXPECT_EQ(col(b.id, "amount_due"), "0.00");
    auto of_bill = repo().get_bill_payments(b.id);
    ASSERT_TRUE(of_bill);
    // The second payment appears twice because it has two allocations to this bill; callers that
    // want distinct payments must remove the repeats.
    EXPECT_EQ(of_bill->size(), 3u);  // one entry per allocation
    EXPECT_EQ(repo().get_payment_allocations(second->id)->size(), 2u);
    EXPECT_EQ((*repo().get_payment_by_number(second->payment_number))->id, second->id);
    EXPECT_FALSE(*repo().get_payment(Uuid::new_v4()));
}

// Voiding deletes the payment's allocations and recomputes each bill they touched. Bill a was paid
// in part and bill b in full; with nothing left paid, both go back to approved.
TEST_F(ApTest, VoidReturnsAllocationsAndSetsEachBillByItsRule) {
    auto a = bill_of("100");
    auto b = bill_of("40");
    auto p = repo().create_payment(payment("100", {{a.id, "60"}, {b.id, "40"}}));
    ASSERT_TRUE(p) << error_text(p);
    EXPECT_EQ(col(b.id, "status"), "paid");
    auto voided = repo().void_payment(p->id);
    ASSERT_TRUE(voided) << error_text(voided);
    EXPECT_EQ(voided->status, PaymentStatusAP::Voided);
    EXPECT_TRUE(repo().get_payment_allocations(p->id)->empty());
    EXPECT_TRUE(repo().get_bill_payments(a.id)->empty());
    for (const Bill& bill : {a, b}) {
        EXPECT_EQ(col(bill.id, "amount_paid"), "0");
        EXPECT_EQ(col(bill.id, "status"), "approved");
    }
    EXPECT_EQ(col(a.id, "amount_due"), "100");
    // A second void and an unknown id get the same Conflict, so the caller cannot tell the two
    // apart.
    EXPECT_EQ(error_text(repo().void_payment(p->id)), "Conflict: Payment not found or already voided");
    EXPECT_EQ(error_text(repo().void_payment(Uuid::new_v4())), "Conflict: Payment not found or already voided");

    // Overdue stays overdue; a part-paid bill disputed afterwards becomes approved.
    auto late = bill_of("10", "overdue");
    auto on_late = repo().create_payment(payment("5", {{late.id, "5"}}));
    ASSERT_TRUE(on_late);
    // The payment had moved this bill to partially_paid, so overdue is planted again before the
    // void.
    set_col(late.id, "status", "overdue");
    auto disputed = bill_of("10");
    auto on_disputed = repo().create_payment(payment("5", {{disputed.id, "5"}}));
    ASSERT_TRUE(on_disputed);
    // Disputed while still partly paid. The void does not keep the dispute, and the bill ends as
    // approved.
    ASSERT_TRUE(repo().dispute_bill(disputed.id));
    ASSERT_TRUE(repo().void_payment(on_late->id));
    ASSERT_TRUE(repo().void_payment(on_disputed->id));
    EXPECT_EQ(col(late.id, "status"), "overdue");
    EXPECT_EQ(col(disputed.id, "status"), "approved");

    // Clearing takes any status and touches no allocation.
    auto cleared = repo().clear_payment(p->id);
    // This payment was voided above, and clearing it still succeeds and overwrites that status.
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->status, PaymentStatusAP::Cleared);
    EXPECT_EQ(error_text(repo().clear_payment(Uuid::new_v4())), "Database error: Failed to clear payment");
}

// The bill's status after a void depends on what is still allocated: 30 of 100 remains, so it
// stays partially_paid instead of returning to approved.
TEST_F(ApTest, VoidingOneOfTwoPaymentsLeavesTheOtherPaid) {
    auto b = bill_of("100");
    auto first = repo().create_payment(payment("30", {{b.id, "30"}}));
    auto second = repo().create_payment(payment("20", {{b.id, "20"}}));
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(repo().void_payment(second->id));
    EXPECT_EQ(col(b.id, "status"), "partially_paid");
    EXPECT_EQ(col(b.id, "amount_paid"), "30");
}

// Five payments on the 1st to the 5th of March, by wire on odd days and by check on even ones.
TEST_F(ApTest, PaymentListPagesInSqlAndTheCountIgnoresDates) {
    std::vector<Uuid> newest_first;
    for (int day = 1; day <= 5; ++day) {
        auto b = bill_of("10");
        auto input = payment("10", {{b.id, "10"}});
        // The day is appended to a fixed "0", so the loop must stay below 10 for the date to
        // parse.
        input.payment_date = *Timestamp::from_civil(*velmora::core::parse_date("2026-03-0" + std::to_string(day)), 0, 0, 0);
        input.payment_method = day % 2 ? PaymentMethodAP::Wire : PaymentMethodAP::Check;
        auto p = repo().create_payment(input);
        ASSERT_TRUE(p) << error_text(p);
        // Inserting at the front keeps the ids in the order the list returns them, latest payment
        // date first.
        newest_first.insert(newest_first.begin(), p->id);
    }
    auto skipped = repo().list_payments({.offset = 2});
    ASSERT_TRUE(skipped) << error_text(skipped);
    ASSERT_EQ(skipped->size(), 3u);
    EXPECT_EQ((*skipped)[0].id, newest_first[2]);
    EXPECT_TRUE(repo().list_payments({.limit = 0})->empty());
    // Skipping four of five leaves one row, although the limit allows two.
    EXPECT_EQ(repo().list_payments({.limit = 2, .offset = 4})->size(), 1u);

    // Wires were sent on the 1st, 3rd and 5th. From the 4th on the list finds one, but the count
    // leaves the date out and gives all three, so it cannot serve as the total of a list filtered
    // by date.
    const BillPaymentFilter wires{.supplier_id = kSupplier, .payment_method = PaymentMethodAP::Wire,
                                  .from_date = *Timestamp::from_civil(*velmora::core::parse_date("2026-03-04"), 0, 0, 0)};
    EXPECT_EQ(repo().list_payments(wires)->size(), 1u);
    EXPECT_EQ(*repo().count_payments(wires), 3u);
}

struct StoredPaymentCase {
    const char* method;
    const char* status;
    const char* read;  // "<method>/<status>" or the error
};

class StoredPaymentTest : public ApTest, public ::testing::WithParamInterface<StoredPaymentCase> {};

// Case is ignored for both columns, but only the status is trimmed.
TEST_P(StoredPaymentTest, MethodIsReadUntrimmedAndStatusTrimmed) {
    auto b = bill_of("10");
    auto p = repo().create_payment(payment("10", {{b.id, "10"}}));
    ASSERT_TRUE(p);
    // Needs no WHERE clause, because this test's store holds a single payment.
    exec(std::string("UPDATE ap_payments SET payment_method = '") + GetParam().method + "', status = '" +
         GetParam().status + "'");
    auto read = repo().get_payment(p->id);
    // Success and failure are compared with the same expected text, so a case states either
    // "method/status" or the full error.
    if (read && *read) {
        EXPECT_EQ(std::string(payment_method_ap_text((*read)->payment_method)) + "/" +
                      std::string(payment_status_ap_text((*read)->status)),
                  GetParam().read);
    } else {
        EXPECT_EQ(error_text(read), GetParam().read);
    }
}

// The rows show that "creditcard" and "Credit_Card" read as the same method, that blanks around a
// status do no harm, and that one blank before a method makes the whole payment unreadable.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredPaymentTest,
    ::testing::Values(StoredPaymentCase{"Credit_Card", "VOIDED", "credit_card/voided"},
                      StoredPaymentCase{"creditcard", " voided ", "credit_card/voided"},
                      StoredPaymentCase{"CHECK", "pending", "check/pending"},
                      StoredPaymentCase{" check", "pending",
                                        "Database error: Conversion error from type Text at index: 0, Invalid "
                                        "velmora_core::models::accounts_payable::PaymentMethodAP for "
                                        "bill_payment.payment_method: ' check' - Matching variant not found"}));

// ---- Payment runs ----------------------------------------------------------------------------

TEST_F(ApTest, RunSumsTheDueAmountsAndTruncatesItsDate) {
    // The run takes bills in any status: 100 + 250.50 from the cancelled bill + 0 from the paid
    // one = 350.50, and all three are counted.
    auto a = bill_of("100");
    auto b = bill_of("250.50", "cancelled");
    auto paid = bill_of("70", "paid");
    // Planted because bill_of changes only the status and would leave 70 due on the paid bill.
    set_col(paid.id, "amount_due", "0");
    // Half past two in the afternoon; the run keeps only the day, so it reads back as midnight.
    const Timestamp afternoon = *Timestamp::from_civil(*velmora::core::parse_date("2026-05-04"), 14, 30, 0);
    auto run = repo().create_payment_run({.bill_ids = {a.id, b.id, paid.id}, .payment_date = afternoon,
                                          .payment_method = PaymentMethodAP::Wire, .created_by = "ops"});
    ASSERT_TRUE(run) << error_text(run);
    EXPECT_EQ(run->total_amount.to_string(), "350.50");
    EXPECT_EQ(run->payment_count, 3);
    EXPECT_EQ(run->status, PaymentRunStatus::Draft);
    EXPECT_EQ(format_rfc3339(run->payment_date), "2026-05-04T00:00:00+00:00");
    EXPECT_TRUE(std::regex_match(run->run_number, std::regex("RUN-\\d{12}-[0-9A-F]{4}")));
    EXPECT_EQ(run->created_at, run->updated_at);
    EXPECT_FALSE(run->approved_at || run->approved_by || run->processed_at);
    EXPECT_EQ(repo().get_payment_run_bills(run->id)->size(), 3u);

    // Processing changes the run alone. It completes straight from draft, sets processed_at,
    // leaves approved_at empty and writes no payments.
    auto processed = repo().process_payment_run(run->id);  // no approval needed
    ASSERT_TRUE(processed);
    EXPECT_EQ(processed->status, PaymentRunStatus::Completed);
    EXPECT_TRUE(processed->processed_at && !processed->approved_at);
    EXPECT_EQ(value("SELECT COUNT(*) FROM ap_payments"), "0");
    // Run status changes do not check the current status either: a completed run can be cancelled,
    // and the cancelled run approved after that.
    EXPECT_EQ(repo().cancel_payment_run(run->id)->status, PaymentRunStatus::Cancelled);
    auto approved = repo().approve_payment_run(run->id, "boss");
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->status, PaymentRunStatus::Approved);
    EXPECT_EQ(approved->approved_by, "boss");

    const Uuid unknown = Uuid::new_v4();
    EXPECT_EQ(error_text(repo().approve_payment_run(unknown, "x")), "Database error: Failed to approve run");
    EXPECT_EQ(error_text(repo().process_payment_run(unknown)), "Database error: Failed to process run");
    EXPECT_EQ(error_text(repo().cancel_payment_run(unknown)), "Database error: Failed to cancel run");
    EXPECT_FALSE(*repo().get_payment_run(unknown));
}

// The same bill twice in a run is a Conflict, an unknown bill a ValidationError. In both cases the
// first bill is valid, and its link must vanish together with the run.
TEST_F(ApTest, ARepeatedOrUnknownBillLeavesNoRun) {
    auto a = bill_of("100");
    const Timestamp when = Timestamp::now();
    auto repeated = repo().create_payment_run({.bill_ids = {a.id, a.id}, .payment_date = when});
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().kind(), CommerceError::Kind::Conflict);
    auto unknown = repo().create_payment_run({.bill_ids = {a.id, Uuid::new_v4()}, .payment_date = when});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), CommerceError::Kind::ValidationError);
    EXPECT_EQ(value("SELECT COUNT(*) FROM ap_payment_runs"), "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM ap_payment_run_bills"), "0");

    // A run without bills is allowed and totals zero.
    auto empty = repo().create_payment_run({.payment_date = when});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->total_amount.to_string(), "0");
    EXPECT_EQ(empty->payment_count, 0);
}

TEST_F(ApTest, RunListFiltersByDayAndPagesWithAnOffsetAlone) {
    // Nine in the morning, while runs are stored with the day only; the filter below depends on
    // that difference.
    const Timestamp day1 = *Timestamp::from_civil(*velmora::core::parse_date("2026-06-01"), 9, 0, 0);
    const Timestamp day2 = day1.plus_seconds(86'400);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(repo().create_payment_run({.payment_date = day1}));
    ASSERT_TRUE(repo().create_payment_run({.payment_date = day2}));
    // As times the range is reversed, from 10:00 to 09:00. It still finds the three runs of that
    // day because both bounds are reduced to the day.
    EXPECT_EQ(repo().list_payment_runs({.from_date = day1.plus_seconds(3600), .to_date = day1})->size(), 3u);
    // Four runs exist, and the offset without a limit skips just one.
    EXPECT_EQ(repo().list_payment_runs({.offset = 1})->size(), 3u);
    EXPECT_EQ(repo().list_payment_runs({.status = PaymentRunStatus::Approved})->size(), 0u);
}

// ---- Aging and bulk --------------------------------------------------------------------------

TEST_F(ApTest, AgingBucketsOpenBillsAgainstNow) {
    // Read once, so that the planted due dates are whole days away from the same moment.
    const Timestamp now = Timestamp::now();
    struct Planted {
        // Negative values lie in the past: -45 is a bill 45 days late.
        std::int64_t offset_days;
        const char* due;
        const char* status;
    };
    // One open bill for each bucket, plus a negative one in the oldest, where 17 - 2 = 15. The two
    // of 1000 are paid and cancelled and must stay out, so 5 + 7 + 11 + 13 + 15 = 51.
    for (const Planted& p : {Planted{10, "5", "draft"}, Planted{-10, "7", "disputed"}, Planted{-45, "11", "approved"},
                             Planted{-75, "13", "partially_paid"}, Planted{-200, "17", "overdue"},
                             Planted{-200, "-2", "approved"}, Planted{-5, "1000", "paid"},
                             Planted{-5, "1000", "cancelled"}}) {
        auto b = bill_of("1", p.status);
        set_col(b.id, "due_date", format_rfc3339(now.plus_seconds(p.offset_days * 86'400)));
        // Overwrites the amount due alone; the bill's total stays 1, so the aging figures must
        // come from amount_due.
        set_col(b.id, "amount_due", p.due);
    }
    auto s = repo().get_aging_summary();
    ASSERT_TRUE(s) << error_text(s);
    EXPECT_EQ(s->current.to_string(), "5");
    EXPECT_EQ(s->days_1_30.to_string(), "7");
    EXPECT_EQ(s->days_31_60.to_string(), "11");
    EXPECT_EQ(s->days_61_90.to_string(), "13");
    EXPECT_EQ(s->days_over_90.to_string(), "15");  // a negative amount lowers its bucket
    EXPECT_EQ(s->total.to_string(), "51");
    EXPECT_EQ(repo().get_total_outstanding()->to_string(), "51");

    // The supplier's aging needs a suppliers row. Without one the result is empty even though open
    // bills exist.
    EXPECT_FALSE(*repo().get_supplier_aging(kSupplier));  // no suppliers row
    exec("INSERT INTO suppliers (id, name, supplier_code, created_at, updated_at) VALUES ('" + kSupplier.to_string() +
         "', 'Acme', 'ACME', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')");
    auto supplier = repo().get_supplier_aging(kSupplier);
    ASSERT_TRUE(supplier && *supplier) << error_text(supplier);
    EXPECT_EQ((*supplier)->total_outstanding.to_string(), "51");
    // The total less the one bill not yet due: 51 - 5 = 46.
    EXPECT_EQ((*supplier)->overdue_amount.to_string(), "46");
    // Eight bills were planted, less the paid and the cancelled one; the bill with a negative
    // amount still counts as open.
    EXPECT_EQ((*supplier)->open_bill_count, 6);

    // One due date that cannot be read fails the whole summary, rather than leaving that bill out
    // of the figures.
    exec("UPDATE ap_bills SET due_date = 'soon' WHERE status = 'draft'");
    EXPECT_EQ(error_text(repo().get_aging_summary()),
              "Database error: Invalid datetime for ap_bill.due_date: 'soon' - expected RFC3339 or SQLite datetime");
}

// The middle bill repeats the number B-7 and fails alone; the bills before and after it are still
// written, and the batch as a whole succeeds.
TEST_F(ApTest, BatchCreatesEachBillOnItsOwn) {
    auto numbered = bill();
    numbered.bill_number = "B-7";
    ASSERT_TRUE(repo().create_bill(numbered));
    auto batch = repo().create_bills_batch({bill({item("1", "5")}), numbered, bill()});
    ASSERT_TRUE(batch) << error_text(batch);
    EXPECT_EQ(batch->total, 3u);
    EXPECT_EQ(batch->success_count, 2u);
    EXPECT_EQ(batch->failure_count, 1u);
    ASSERT_EQ(batch->failures.size(), 1u);
    // The position in the input, counted from zero. It identifies the failed bill, since a bill
    // that was not created has no id.
    EXPECT_EQ(batch->failures[0].index, 1u);
    EXPECT_FALSE(batch->failures[0].id);
    // The bill created beforehand and the two that succeeded in the batch.
    EXPECT_EQ(value("SELECT COUNT(*) FROM ap_bills"), "3");
    EXPECT_EQ(repo().create_bills_batch({})->total, 0u);

    // Results follow the order of the requested ids. The unknown one is left out without an error,
    // and the id given twice returns its bill twice, so positions in the result need not match
    // those in the request.
    const std::vector<Uuid> ids{batch->successes[1].id, Uuid::new_v4(), batch->successes[0].id,
                                batch->successes[1].id};
    auto read = repo().get_bills_by_ids(ids);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 3u);
    EXPECT_EQ((*read)[0].id, ids[0]);
    EXPECT_EQ((*read)[1].id, ids[2]);
    EXPECT_EQ((*read)[2].id, ids[0]);
}

}  // namespace
