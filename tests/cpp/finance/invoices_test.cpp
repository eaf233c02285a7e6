// Tests of the invoice store on real SQLite files: creation with its rounding and defaults, the
// stored row forms and their reading back, queries and the overdue rule, the status steps and
// payments, line edits with their exact amounts, and the batch operations with the exact texts
// of their failures.
#include "db/repos/finance/invoices.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "storage_test_support.hpp"

namespace {

using velmora::core::CreateInvoice;
using velmora::core::CreateInvoiceItem;
using velmora::core::Invoice;
using velmora::core::InvoiceFilter;
using velmora::core::InvoiceStatus;
using velmora::core::InvoiceType;
using velmora::core::RecordInvoicePayment;
using velmora::core::Timestamp;
using velmora::core::UpdateInvoice;
using velmora::core::Uuid;
using velmora::db::InvoiceRepository;
using velmora::primitives::Decimal;

// Dereferences the parse result unchecked, so the text must be a valid decimal. The digits after
// the point matter: results are compared as text, where "10" and "10.00" differ.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// A success turns into "<success>", so a test that expects a failure text shows a readable
// mismatch instead of asking a successful result for its error.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

const Uuid kCustomer = *Uuid::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
// Unknown as an invoice or line id; one test below does use it as the customer of a stored
// invoice.
const Uuid kUnknown = *Uuid::parse("7d444840-9dc0-11d1-b245-5ffdce74fad2");

// A discount or sort order that is not given stays unset rather than zero. The difference counts
// for sort_order, where create fills in the position of an unset one.
CreateInvoiceItem line(std::string_view quantity, std::string_view price, std::optional<std::string_view> discount = {},
                       std::optional<std::int32_t> sort_order = {}) {
    CreateInvoiceItem item{.description = "Work", .quantity = dec(quantity), .unit_price = dec(price),
                           .sort_order = sort_order};
    if (discount) item.discount_amount = dec(*discount);
    return item;
}

class InvoicesTest : public velmora::testing::RepositoryTest<InvoiceRepository> {
protected:
    // Uses EXPECT because gtest's ASSERT macros return without a value and cannot stand in a
    // function returning Invoice. After a failed create the test goes on with a default Invoice,
    // its failure already recorded.
    Invoice make(CreateInvoice in = {.customer_id = kCustomer}) {
        auto v = repo().create(in);
        EXPECT_TRUE(v) << error_text(v);
        return v ? *v : Invoice{};
    }
    // An invoice whose total is `total` (one line of 1 x total).
    Invoice with_total(std::string_view total) {
        return make({.customer_id = kCustomer, .items = {line("1", total)}});
    }
    // Reads the text in the database itself, so a test can tell the stored form from what the
    // repository makes of it on reading. The name is pasted into the SQL and must be a plain
    // column name.
    std::string column(const Invoice& v, const std::string& name) {
        return value("SELECT " + name + " FROM invoices WHERE id = '" + v.id.to_string() + "'");
    }
};

// ---- Creation --------------------------------------------------------------------------------

TEST_F(InvoicesTest, NewInvoiceTakesTheDefaults) {
    const Invoice v = make();
    EXPECT_EQ(v.status, InvoiceStatus::Draft);
    EXPECT_EQ(v.invoice_type, InvoiceType::Standard);
    EXPECT_EQ(v.currency.as_str(), "USD");
    EXPECT_TRUE(v.items.empty());
    // Without a due date or terms the invoice falls due 30 days, or 2,592,000 seconds, after its
    // date, with the fraction of a second carried over unchanged.
    EXPECT_EQ(v.due_date.unix_seconds() - v.invoice_date.unix_seconds(), 30 * 86'400);
    EXPECT_EQ(v.due_date.subsec_nanos(), v.invoice_date.subsec_nanos());
    EXPECT_GE(v.updated_at, v.created_at);
    // An invoice without lines stores its zero amounts as "0", not "0.00".
    for (const char* c : {"subtotal", "discount_amount", "tax_amount", "shipping_amount", "total", "amount_paid",
                          "balance_due"}) {
        EXPECT_EQ(column(v, c), "0") << c;
    }
    EXPECT_EQ(column(v, "discount_percent"), "NULL");
    EXPECT_EQ(column(v, "collection_status"), "none");  // another domain's column keeps its default
    // The 30 characters are "INV-" (0 to 3), 17 digits (4 to 20), a dash at 21 and 8 lowercase hex
    // digits (22 to 29). This must be an ASSERT, as the checks below index up to 29.
    ASSERT_EQ(v.invoice_number.size(), 30u);
    EXPECT_TRUE(v.invoice_number.starts_with("INV-"));
    EXPECT_EQ(v.invoice_number[21], '-');
    // The cast to unsigned char is needed because the character tests of the C library are
    // undefined for negative char values.
    for (std::size_t i = 4; i < 21; ++i) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(v.invoice_number[i])));
    for (std::size_t i = 22; i < 30; ++i) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(v.invoice_number[i])) &&
                                                      !std::isupper(static_cast<unsigned char>(v.invoice_number[i])));
}

TEST_F(InvoicesTest, DueDateFollowsTermsUnlessGiven) {
    // The quarter second makes the comparisons below fail if the due date were cut to whole
    // seconds.
    const Timestamp day = *Timestamp::from_unix(1'760'000'000, 250'000'000);
    EXPECT_EQ(make({.customer_id = kCustomer, .invoice_date = day, .payment_terms_days = 14}).due_date,
              day.plus_seconds(14 * 86'400));
    // Negative terms are accepted and put the due date five days before the invoice date.
    EXPECT_EQ(make({.customer_id = kCustomer, .invoice_date = day, .payment_terms_days = -5}).due_date,
              day.plus_seconds(-5 * 86'400));
    // With both given, the due date wins: three seconds after the invoice date, not 14 days.
    const Timestamp due = day.plus_seconds(3);
    EXPECT_EQ(make({.customer_id = kCustomer, .invoice_date = day, .due_date = due, .payment_terms_days = 14}).due_date,
              due);
}

// Amounts are held as text so that the comparison covers the number of decimal places as well as
// the value.
struct LineCase {
    const char* quantity;
    const char* price;
    const char* discount;  // nullptr: none
    const char* line_total;
    const char* stored_discount;
};

class CreateLineRounding : public InvoicesTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(CreateLineRounding, StoresTheRoundedLine) {
    const LineCase& c = GetParam();
    std::optional<std::string_view> discount;
    if (c.discount) discount = c.discount;
    const Invoice v = make({.customer_id = kCustomer, .items = {line(c.quantity, c.price, discount)}});
    const std::string where = " FROM invoice_items WHERE invoice_id = '" + v.id.to_string() + "'";
    EXPECT_EQ(value("SELECT line_total" + where), c.line_total);
    EXPECT_EQ(value("SELECT discount_amount" + where), c.stored_discount);
    EXPECT_EQ(value("SELECT quantity" + where), c.quantity);  // stored unchanged
}

// 2.5 x 3.333 = 8.3325 gives 8.33, and 9.999 gives 10.00, while a plain 10 is not padded. A
// discount of 0.005 is stored as 0.01, yet the total comes from the unrounded one: 9.995 rounds to
// 10.00, where 10 - 0.01 would give 9.99. Halves go away from zero, so -2.345 becomes -2.35.
INSTANTIATE_TEST_SUITE_P(Lines, CreateLineRounding,
                         ::testing::Values(LineCase{"1", "10", nullptr, "10", "0"},
                                           LineCase{"2.5", "3.333", nullptr, "8.33", "0"},
                                           LineCase{"3", "3.333", nullptr, "10.00", "0"},
                                           LineCase{"1", "10", "0.005", "10.00", "0.01"},
                                           LineCase{"-1", "2.345", nullptr, "-2.35", "0"}));

TEST_F(InvoicesTest, TotalsComeFromLinesAndHeaderAmounts) {
    const Invoice v = make({.customer_id = kCustomer,
                            .discount_amount = dec("5"),
                            .discount_percent = dec("10"),
                            .tax_amount = dec("1.5"),
                            .shipping_amount = dec("2"),
                            .items = {line("1", "10"), line("2.5", "3.333")}});
    // The lines give 10 + 8.33 = 18.33. The total is 18.33 - 5 + 1.5 + 2 = 16.83, to which the 10
    // percent adds nothing.
    EXPECT_EQ(v.subtotal.to_string(), "18.33");
    EXPECT_EQ(v.total.to_string(), "16.83");
    EXPECT_EQ(v.balance_due.to_string(), "16.83");
    // A header discount above the subtotal goes negative; a percentage is only stored.
    const Invoice below = make({.customer_id = kCustomer, .discount_amount = dec("20"), .items = {line("1", "10")}});
    EXPECT_EQ(below.total.to_string(), "-10");
    EXPECT_EQ(below.balance_due.to_string(), "-10");
    EXPECT_EQ(column(v, "discount_percent"), "10");
}

TEST_F(InvoicesTest, LinesWithoutSortOrderTakeTheirPosition) {
    const Invoice v = make({.customer_id = kCustomer,
                            .items = {line("1", "1", {}, 5), line("1", "2"), line("1", "3"), line("1", "4", {}, 1)}});
    // The lines get the orders 5, 1, 2 and 1: the second and third take their zero-based
    // positions, the first and last keep their own. Nothing prevents the resulting duplicate.
    ASSERT_EQ(v.items.size(), 4u);
    std::vector<std::pair<std::int32_t, std::string>> got;
    for (const auto& i : v.items) got.emplace_back(i.sort_order, i.unit_price.to_string());
    // Read back by sort_order; the two lines at 1 in the database's own order.
    EXPECT_EQ(got[0].first, 1);
    EXPECT_EQ(got[1].first, 1);
    EXPECT_EQ(got[2], (std::pair<std::int32_t, std::string>{2, "3"}));
    EXPECT_EQ(got[3], (std::pair<std::int32_t, std::string>{5, "1"}));
    // The lines carry the very creation time of their invoice, not one taken line by line.
    for (const auto& i : v.items) EXPECT_EQ(i.created_at, v.created_at);
}

TEST_F(InvoicesTest, AmountsOutOfRangeWriteNothing) {
    // Decimal cannot hold twice this value, nor this value plus 1, so it can overflow either a
    // line product or a header sum.
    const auto huge = dec("79228162514264337593543950335");
    auto r = repo().create({.customer_id = kCustomer, .items = {line("79228162514264337593543950335", "2")}});
    EXPECT_EQ(error_text(r), "Database error: invoice_item.line_total: decimal overflow");
    // The line itself is fine here; the overflow comes only when shipping is added to the subtotal
    // of 1.
    auto t = repo().create({.customer_id = kCustomer, .shipping_amount = huge, .items = {line("1", "1")}});
    EXPECT_EQ(error_text(t), "Database error: invoice.total: decimal overflow");
    // Both tables are checked, since a failed create must leave neither a header without lines nor
    // lines without a header.
    EXPECT_EQ(value("SELECT COUNT(*) FROM invoices"), "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM invoice_items"), "0");
}

// ---- Reading stored rows ------------------------------------------------------------------------

TEST(InvoiceStatusText, ParsesCaseInsensitivelyAndNamesTheTextAsGiven) {
    EXPECT_EQ(velmora::core::parse_invoice_status("PAID"), InvoiceStatus::Paid);
    EXPECT_EQ(velmora::core::parse_invoice_status("Partially_Paid"), InvoiceStatus::PartiallyPaid);
    // The text is not trimmed: the leading space makes the word unknown and shows up in the
    // message as a second space after the colon.
    EXPECT_EQ(velmora::core::parse_invoice_status(" paid").error(), "Unknown invoice status:  paid");
    EXPECT_EQ(velmora::core::parse_invoice_status("canceled").error(), "Unknown invoice status: canceled");
}

TEST_F(InvoicesTest, StoredWordsReadWithAliasesAndFailWithTheirMessage) {
    const Invoice v = make();
    const std::string id = v.id.to_string();
    // Direct SQL plants forms that the repository has to cope with on reading. "Credit_Note" is an
    // alias of CreditMemo, and letter case is ignored. Empty text means absent for order_id and
    // discount_percent, but stays an empty string for billing_name.
    exec("UPDATE invoices SET invoice_type = 'Credit_Note', status = 'Draft', order_id = '', billing_name = '', "
         "discount_percent = '' WHERE id = '" + id + "'");
    auto read = repo().get(v.id);
    // The first test is for a read without error, the second for an invoice actually found.
    ASSERT_TRUE(read && *read) << error_text(read);
    EXPECT_EQ((*read)->invoice_type, InvoiceType::CreditMemo);
    EXPECT_EQ((*read)->status, InvoiceStatus::Draft);
    EXPECT_FALSE((*read)->order_id);
    EXPECT_EQ((*read)->billing_name, std::optional<std::string>(""));
    EXPECT_FALSE((*read)->discount_percent);

    exec("UPDATE invoices SET invoice_type = 'invoice' WHERE id = '" + id + "'");
    // A bad type is reported inside a conversion error with a column index, while the bad status
    // further down has no such wrapping. The whole text is compared, so any change of wording in
    // the repository shows here.
    EXPECT_EQ(error_text(repo().get(v.id)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::invoice::InvoiceType for invoice.invoice_type: 'invoice' - Unknown invoice type: "
              "invoice");
    // One unreadable row fails the whole list instead of being left out of it.
    EXPECT_EQ(error_text(repo().list({})).find("Unknown invoice type: invoice") != std::string::npos, true);
    // The type is made valid again so that the status is the only bad word left. Deleting has to
    // read the status to see whether the invoice is a draft, so an unknown word stops it with the
    // parse error.
    exec("UPDATE invoices SET invoice_type = 'standard', status = 'settled' WHERE id = '" + id + "'");
    EXPECT_EQ(error_text(repo().delete_invoice(v.id)),
              "Database error: Invalid velmora_core::models::invoice::InvoiceStatus for invoice.status: 'settled' - "
              "Unknown invoice status: settled");
}

// ---- Queries -----------------------------------------------------------------------------------

TEST_F(InvoicesTest, OverdueStartsTheDayAfterTheDueDate) {
    // The boundary is the start of the current day: one second before it is overdue, the instant
    // itself is not.
    const Timestamp today = Timestamp::start_of_day(Timestamp::now().date());
    // Creates a default invoice and then overwrites its due date and status by SQL, which gives
    // any pair of the two without going through the status steps.
    auto planted = [&](Timestamp due, std::string_view status) {
        const Invoice v = make();
        exec("UPDATE invoices SET due_date = '" + velmora::core::format_rfc3339(due) + "', status = '" +
             std::string(status) + "' WHERE id = '" + v.id.to_string() + "'");
        return v.id;
    };
    // A draft that was never sent still counts as overdue, as does a disputed invoice.
    const Uuid late_draft = planted(today.plus_seconds(-1), "draft");
    const Uuid late_disputed = planted(today.plus_seconds(-86'400), "disputed");
    planted(today, "sent");                     // due today: not yet
    planted(today.plus_seconds(-1), "paid");    // settled
    planted(today.plus_seconds(-1), "voided");  // cancelled
    auto overdue = repo().get_overdue();
    ASSERT_TRUE(overdue) << error_text(overdue);
    std::vector<Uuid> ids;
    for (const Invoice& v : *overdue) ids.push_back(v.id);
    // Both sides are sorted because the test makes no demand on the order in which overdue
    // invoices come back.
    std::sort(ids.begin(), ids.end());
    std::vector<Uuid> want{late_draft, late_disputed};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ids, want);
    EXPECT_EQ(*repo().count({.overdue = true}), 2);
    // False does not select the invoices that are not overdue; it sets no condition, and all five
    // come back.
    EXPECT_EQ(repo().list({.overdue = false})->size(), 5u);
}

TEST_F(InvoicesTest, AmountCriteriaRunBeforeThePage) {
    const Timestamp base = *Timestamp::from_unix(1'760'000'000);
    std::vector<Invoice> made;
    // Dates one second apart give the list a definite order, newest first, which the expected
    // totals below rely on.
    for (int i = 0; i < 5; ++i) {
        // Newer invoices have higher totals: 10, 20, ... 50.
        made.push_back(make({.customer_id = kCustomer,
                             .invoice_date = base.plus_seconds(i),
                             .items = {line("1", std::to_string((i + 1) * 10))}}));
    }
    auto totals = [&](InvoiceFilter f) {
        std::vector<std::string> out;
        auto r = repo().list(f);
        EXPECT_TRUE(r) << error_text(r);
        for (const Invoice& v : *r) out.push_back(v.total.to_string());
        return out;
    };
    EXPECT_EQ(totals({}), (std::vector<std::string>{"50", "40", "30", "20", "10"}));
    // The minimum rules out 10; of 50, 40, 30 and 20 the offset skips 50 and the limit keeps 40
    // and 30.
    EXPECT_EQ(totals({.min_total = dec("20.00"), .offset = 1, .limit = 2}), (std::vector<std::string>{"40", "30"}));
    // A minimum above the maximum is no error and simply matches nothing.
    EXPECT_EQ(totals({.min_total = dec("30"), .max_total = dec("20")}), std::vector<std::string>{});
    EXPECT_EQ(totals({.min_balance_due = dec("50")}), std::vector<std::string>{"50"});
    EXPECT_EQ(totals({.offset = 5}), std::vector<std::string>{});
    // A limit of zero means no rows, not an unlimited list.
    EXPECT_EQ(totals({.limit = 0}), std::vector<std::string>{});
    const auto listed = repo().list({.limit = 1});
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().items.size(), 1u);  // lines come with the page
}

TEST_F(InvoicesTest, SearchKeepsWildcardsAndCountIgnoresMostCriteria) {
    const Invoice a = make();
    make({.customer_id = kUnknown});
    // Rebuilds the number with a lowercase prefix and an underscore where the dash stands at
    // position 21. It still finds the invoice because the underscore works as a wildcard for one
    // character and letter case does not matter.
    const std::string lower = "inv-" + a.invoice_number.substr(4, 17) + "_" + a.invoice_number.substr(22);
    auto found = repo().list({.search = lower});
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().id, a.id);
    // An empty search text matches every invoice, the same as no search.
    EXPECT_EQ(repo().list({.search = ""})->size(), 2u);
    EXPECT_EQ(*repo().count({.customer_id = kCustomer}), 1);
    // No invoice here meets these criteria, yet the count is 2: order_id, search and min_total
    // have no effect on count, whereas customer_id above and overdue in the earlier test do. Such
    // a count cannot serve as the number of rows list would return for the same filter.
    EXPECT_EQ(*repo().count({.order_id = kUnknown, .search = "nothing", .min_total = dec("5")}), 2);
    EXPECT_TRUE(repo().list_for_customer(Uuid::new_v4())->empty());
    // The dereference takes the value out of the result, so a missing invoice is a success holding
    // nothing, not an error. The status steps, by contrast, answer "Record not found".
    EXPECT_FALSE(*repo().get(kUnknown));
    EXPECT_FALSE(*repo().get_by_number("INV-none"));
    EXPECT_EQ((*repo().get_by_number(a.invoice_number))->id, a.id);
}

TEST_F(InvoicesTest, ListLoadsLinesForMoreThanOneChunkOfInvoices) {
    // 600 invoices stay within the batch maximum of 1000. Each has two lines, so the loop below
    // would notice lines that were lost or attached to another invoice.
    std::vector<CreateInvoice> batch(600, CreateInvoice{.customer_id = kCustomer, .items = {line("1", "2"), line("1", "3")}});
    ASSERT_TRUE(repo().create_batch_atomic(batch));
    auto all = repo().list({});
    ASSERT_TRUE(all) << error_text(all);
    ASSERT_EQ(all->size(), 600u);
    for (const Invoice& v : *all) {
        ASSERT_EQ(v.items.size(), 2u);
        EXPECT_EQ(v.items[0].invoice_id, v.id);
    }
}

// ---- Lifecycle and payments ----------------------------------------------------------------------

TEST_F(InvoicesTest, PaymentsAddUpAndSettleTheInvoice) {
    const Invoice v = with_total("100");
    auto first = repo().record_payment(v.id, {.amount = dec("40")});
    ASSERT_TRUE(first) << error_text(first);
    EXPECT_EQ(first->status, InvoiceStatus::PartiallyPaid);
    EXPECT_EQ(first->amount_paid.to_string(), "40");
    EXPECT_EQ(first->balance_due.to_string(), "60");
    // The payment time stays unset while a balance is open; the second payment, which brings it to
    // zero, sets it.
    EXPECT_FALSE(first->paid_at);
    auto second = repo().record_payment(v.id, {.amount = dec("60")});
    EXPECT_EQ(second->status, InvoiceStatus::Paid);
    EXPECT_EQ(second->balance_due.to_string(), "0");
    EXPECT_TRUE(second->paid_at);
    // Paying more than is owed is accepted: 40 + 60 + 50 = 150 against 100 leaves -50, and the
    // invoice stays Paid.
    auto over = repo().record_payment(v.id, {.amount = dec("50")});
    EXPECT_EQ(over->balance_due.to_string(), "-50");
    EXPECT_EQ(over->status, InvoiceStatus::Paid);
}

struct PaymentCase {
    const char* amount;
    const char* stored_paid;
};

class PaymentRounding : public InvoicesTest, public ::testing::WithParamInterface<PaymentCase> {};

TEST_P(PaymentRounding, PaidAmountKeepsTwoPlacesAtMost) {
    const Invoice v = with_total("100");
    ASSERT_TRUE(repo().record_payment(v.id, {.amount = dec(GetParam().amount)}));
    EXPECT_EQ(column(v, "amount_paid"), GetParam().stored_paid);
}

INSTANTIATE_TEST_SUITE_P(Amounts, PaymentRounding,
                         ::testing::Values(PaymentCase{"10.005", "10.01"}, PaymentCase{"10.004", "10.00"},
                                           PaymentCase{"10.5", "10.5"}));

TEST_F(InvoicesTest, PaymentRefusalsWriteNothing) {
    const Invoice v = with_total("100");
    for (const char* amount : {"0", "-5"}) {
        EXPECT_EQ(error_text(repo().record_payment(v.id, {.amount = dec(amount)})),
                  "Validation error: Invoice payment amount must be positive");
    }
    // Plants an amount to which not even 1 can be added, so that the payment fails in the sum
    // after passing the check for a positive amount.
    exec("UPDATE invoices SET amount_paid = '79228162514264337593543950335' WHERE id = '" + v.id.to_string() + "'");
    EXPECT_EQ(error_text(repo().record_payment(v.id, {.amount = dec("1")})),
              "Database error: invoice.amount_paid: decimal overflow");
    // The refused payment must not have moved the status either.
    EXPECT_EQ(column(v, "status"), "draft");
    EXPECT_EQ(error_text(repo().record_payment(kUnknown, {.amount = dec("1")})), "Record not found");
}

TEST_F(InvoicesTest, StatusStepsApplyFromAnyStatus) {
    const Invoice v = with_total("100");
    ASSERT_TRUE(repo().record_payment(v.id, {.amount = dec("100")}));
    // Even a fully paid invoice can be voided, and the amount paid is kept.
    auto voided = repo().void_invoice(v.id);
    EXPECT_EQ(voided->status, InvoiceStatus::Voided);
    EXPECT_EQ(voided->amount_paid.to_string(), "100");
    EXPECT_TRUE(voided->voided_at);
    // A payment on a voided invoice goes through and makes it Paid again, as 100 + 1 covers the
    // total.
    EXPECT_EQ(repo().record_payment(v.id, {.amount = dec("1")})->status, InvoiceStatus::Paid);
    auto sent = repo().send(v.id);
    EXPECT_EQ(sent->status, InvoiceStatus::Sent);
    auto viewed = repo().mark_viewed(v.id);
    EXPECT_EQ(viewed->status, InvoiceStatus::Viewed);
    auto again = repo().mark_viewed(v.id);
    // Only the first view sets the time; later ones leave it alone.
    EXPECT_EQ(again->viewed_at, viewed->viewed_at);
    EXPECT_EQ(repo().mark_written_off(v.id)->status, InvoiceStatus::WrittenOff);
    EXPECT_EQ(repo().mark_disputed(v.id)->status, InvoiceStatus::Disputed);

    const Invoice draft = make();
    // Viewing a draft records the time but does not move the status, unlike the sent invoice
    // above, which became Viewed.
    auto seen = repo().mark_viewed(draft.id);
    EXPECT_EQ(seen->status, InvoiceStatus::Draft);
    EXPECT_TRUE(seen->viewed_at);
}

TEST_F(InvoicesTest, EveryStepOnAMissingInvoiceIsNotFound) {
    EXPECT_EQ(error_text(repo().send(kUnknown)), "Record not found");
    EXPECT_EQ(error_text(repo().mark_viewed(kUnknown)), "Record not found");
    EXPECT_EQ(error_text(repo().void_invoice(kUnknown)), "Record not found");
    EXPECT_EQ(error_text(repo().mark_written_off(kUnknown)), "Record not found");
    EXPECT_EQ(error_text(repo().mark_disputed(kUnknown)), "Record not found");
    // The invoice must exist even when the update has nothing to change.
    EXPECT_EQ(error_text(repo().update(kUnknown, {})), "Record not found");
    EXPECT_EQ(error_text(repo().delete_invoice(kUnknown)), "Record not found");
    EXPECT_EQ(error_text(repo().recalculate_totals(kUnknown)), "Record not found");
}

TEST_F(InvoicesTest, OnlyDraftsAreDeleted) {
    const Invoice sent = with_total("10");
    ASSERT_TRUE(repo().send(sent.id));
    EXPECT_EQ(error_text(repo().delete_invoice(sent.id)), "Validation error: Can only delete draft invoices");
    // The refused deletion has left the line of the sent invoice in place.
    EXPECT_EQ(value("SELECT COUNT(*) FROM invoice_items"), "1");
    const Invoice draft = with_total("10");
    ASSERT_TRUE(repo().delete_invoice(draft.id));
    EXPECT_FALSE(*repo().get(draft.id));
    // The line that remains belongs to the sent invoice; the draft took its own line with it.
    EXPECT_EQ(value("SELECT COUNT(*) FROM invoice_items"), "1");
}

TEST_F(InvoicesTest, UpdateDerivesTotalsAgainAndKeepsTheStatus) {
    const Invoice v = with_total("100");
    ASSERT_TRUE(repo().record_payment(v.id, {.amount = dec("100")}));
    auto u = repo().update(v.id, {.notes = std::string("rush"), .shipping_amount = dec("7.125")});
    ASSERT_TRUE(u) << error_text(u);
    EXPECT_EQ(u->status, InvoiceStatus::Paid);
    EXPECT_EQ(u->shipping_amount.to_string(), "7.125");  // written unrounded
    // 100 + 7.125 = 107.125 is rounded to 107.13 only in the total. Less the 100 paid, 7.13 is
    // open again, although the status remains Paid.
    EXPECT_EQ(u->total.to_string(), "107.13");
    EXPECT_EQ(u->balance_due.to_string(), "7.13");
    EXPECT_EQ(u->notes, std::optional<std::string>("rush"));
    EXPECT_EQ(u->items.size(), 1u);
    // The percentage is stored without entering the total, so 107.13 stands.
    auto pct = repo().update(v.id, {.discount_percent = dec("15")});
    EXPECT_EQ(pct->total.to_string(), "107.13");
    EXPECT_EQ(pct->notes, std::optional<std::string>("rush"));  // absent fields keep their values
}

// ---- Lines -------------------------------------------------------------------------------------

TEST_F(InvoicesTest, LineEditsAreExactAndLeaveTotalsUntilRecalculated) {
    const Invoice v = with_total("10");
    auto added = repo().add_item(v.id, line("1", "10", "0.005"));
    ASSERT_TRUE(added) << error_text(added);
    // 10 - 0.005 stays 9.995 here, and the discount keeps its three places. The same line passed
    // to create would be stored with 10.00 and 0.01.
    EXPECT_EQ(added->line_total.to_string(), "9.995");
    EXPECT_EQ(added->discount_amount.to_string(), "0.005");
    // An added line without a sort order gets 0, not the next free position, so it ties with the
    // first line.
    EXPECT_EQ(added->sort_order, 0);
    // The header is stale after a line edit; callers have to run recalculate_totals to bring it up
    // to date.
    EXPECT_EQ((*repo().get(v.id))->total.to_string(), "10");
    auto recalculated = repo().recalculate_totals(v.id);
    EXPECT_EQ(recalculated->subtotal.to_string(), "20.00");  // 19.995 rounded once
    EXPECT_EQ(recalculated->items.size(), 2u);

    CreateInvoiceItem change = line("2", "1.5");
    auto updated = repo().update_item(added->id, change);
    ASSERT_TRUE(updated) << error_text(updated);
    // The update replaces the line as a whole: the earlier discount of 0.005 is gone, since 2 x
    // 1.5 gives exactly 3.0. An invoice update differs, as it keeps the values of absent fields.
    EXPECT_FALSE(updated->sku);
    EXPECT_EQ(updated->line_total.to_string(), "3.0");
    EXPECT_EQ(error_text(repo().update_item(kUnknown, change)), "Record not found");
    // Removing a line that does not exist succeeds, while updating one is an error.
    EXPECT_TRUE(repo().remove_item(kUnknown));
    EXPECT_TRUE(repo().remove_item(added->id));
    EXPECT_EQ(repo().get_items(v.id)->size(), 1u);
    EXPECT_TRUE(repo().get_items(kUnknown)->empty());
    // The foreign key to invoices is what rejects the line, so this depends on SQLite enforcing
    // foreign keys. Only the start of the message is compared.
    EXPECT_TRUE(error_text(repo().add_item(kUnknown, change)).starts_with("Validation error: FOREIGN KEY"));
}

TEST_F(InvoicesTest, RecalculationCanLeaveANegativeBalance) {
    const Invoice v = with_total("10");
    // Set by SQL because record_payment would also have changed the status. Recalculation then
    // gives 10 - 15 = -5 and leaves the status at sent.
    exec("UPDATE invoices SET amount_paid = '15', status = 'sent' WHERE id = '" + v.id.to_string() + "'");
    auto r = repo().recalculate_totals(v.id);
    EXPECT_EQ(r->balance_due.to_string(), "-5");
    EXPECT_EQ(r->status, InvoiceStatus::Sent);
}

// ---- Batches -----------------------------------------------------------------------------------

TEST_F(InvoicesTest, BatchesRefuseMoreThanAThousandAndTakeEmptyLists) {
    // One id repeated 1001 times is enough: the limit counts entries, not distinct ids, and the
    // size is refused before it matters that the id is unknown.
    std::vector<Uuid> ids(1001, kUnknown);
    const std::string too_many = "Validation error: Batch size 1001 exceeds maximum of 1000";
    EXPECT_EQ(error_text(repo().delete_batch_atomic(ids)), too_many);
    EXPECT_EQ(error_text(repo().get_by_ids(ids)), too_many);
    EXPECT_EQ(error_text(repo().create_batch(std::vector<CreateInvoice>(1001, {.customer_id = kCustomer}))), too_many);
    EXPECT_EQ(value("SELECT COUNT(*) FROM invoices"), "0");
    // Empty batches succeed with nothing done.
    EXPECT_EQ(repo().create_batch({})->total, 0u);
    EXPECT_TRUE(repo().update_batch_atomic({})->empty());
    EXPECT_TRUE(repo().delete_batch_atomic({}));
}

TEST_F(InvoicesTest, AtomicCreateKeepsExactAmountsAndInputOrder) {
    CreateInvoice in{.customer_id = kCustomer, .items = {line("1", "0.004", {}, 9), line("1", "0.004", {}, 1)}};
    // The atomic batch returns the lines as they were passed in, 9 before 1, whereas create
    // returns them ordered by sort_order.
    auto atomic = repo().create_batch_atomic({in});
    ASSERT_TRUE(atomic) << error_text(atomic);
    const Invoice& a = atomic->front();
    EXPECT_EQ(a.items[0].sort_order, 9);  // input order
    EXPECT_EQ(a.items[0].line_total.to_string(), "0.004");
    // The exact lines add up to 0.008, which rounds once to 0.01. Plain create rounds each 0.004
    // to 0.00 first, so the same input has a subtotal of 0.00 at the end of this test.
    EXPECT_EQ(a.subtotal.to_string(), "0.01");
    EXPECT_EQ(a.balance_due.to_string(), "0.01");
    EXPECT_EQ(a.updated_at, a.created_at);
    EXPECT_EQ(make(in).subtotal.to_string(), "0.00");  // create rounds each line first
}

TEST_F(InvoicesTest, PerItemBatchesReportEachFailure) {
    const Invoice d1 = make(), sent = make(), d2 = make();
    ASSERT_TRUE(repo().send(sent.id));
    // The non-atomic batch applies what it can and reports the rest. The index is the zero-based
    // place in the input, here 2 for the third entry.
    auto updated = repo().update_batch({{d1.id, {.notes = std::string("a")}},
                                        {d2.id, {.notes = std::string("b")}},
                                        {kUnknown, {.notes = std::string("c")}}});
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->success_count, 2u);
    ASSERT_EQ(updated->failures.size(), 1u);
    EXPECT_EQ(updated->failures[0].index, 2u);
    EXPECT_EQ(updated->failures[0].id, std::optional<std::string>(kUnknown.to_string()));
    EXPECT_EQ(updated->failures[0].message, "Record not found");
    // Pins the numeric value of the error code: 0 for a missing record here, 1 for a validation
    // failure below.
    EXPECT_EQ(static_cast<int>(updated->failures[0].code), 0);

    // The refused invoice stands in the middle, so d2 among the successes shows that the batch
    // goes on after a failure.
    auto deleted = repo().delete_batch({d1.id, sent.id, d2.id});
    EXPECT_EQ(deleted->successes, (std::vector<Uuid>{d1.id, d2.id}));
    ASSERT_EQ(deleted->failures.size(), 1u);
    EXPECT_EQ(deleted->failures[0].message, "Validation error: Can only delete draft invoices");
    EXPECT_EQ(static_cast<int>(deleted->failures[0].code), 1);
    EXPECT_EQ(deleted->total, 3u);
}

TEST_F(InvoicesTest, AtomicBatchesStoreAllOrNothing) {
    const Invoice a = make(), b = make(), c = make(), sent = make();
    ASSERT_TRUE(repo().send(sent.id));
    // Two deletable drafts come before the sent invoice, so the count of 4 below shows that their
    // deletion was undone. Unlike the single deletion, the message names the invoice and its
    // status.
    EXPECT_EQ(error_text(repo().delete_batch_atomic({a.id, b.id, sent.id, c.id})),
              "Validation error: Can only delete draft invoices. Invoice " + sent.id.to_string() + " has status sent");
    EXPECT_EQ(value("SELECT COUNT(*) FROM invoices"), "4");

    EXPECT_EQ(error_text(repo().update_batch_atomic({{a.id, {.notes = std::string("x")}},
                                                     {b.id, {.notes = std::string("x")}},
                                                     {kUnknown, {.notes = std::string("x")}}})),
              "Record not found");
    // The first entry was valid, yet its note is not stored because the third one failed.
    EXPECT_EQ(column(a, "notes"), "NULL");

    ASSERT_TRUE(repo().add_item(a.id, line("1", "4")));
    // Entries for the same invoice apply in turn, and each result shows the state after its own
    // step. The added line gives 4, so the totals are 4 + 1 = 5 and then 5 + 2 = 7.
    auto twice = repo().update_batch_atomic({{a.id, {.shipping_amount = dec("1")}}, {a.id, {.tax_amount = dec("2")}}});
    ASSERT_TRUE(twice) << error_text(twice);
    ASSERT_EQ(twice->size(), 2u);
    EXPECT_EQ((*twice)[0].total.to_string(), "5");
    EXPECT_EQ((*twice)[1].total.to_string(), "7");
    EXPECT_EQ((*twice)[1].items.size(), 1u);
    EXPECT_EQ((*twice)[0].items.size(), 1u);

    // Unknown ids are skipped and a repeated id yields its invoice once, so the result can be
    // shorter than the input and must not be matched to it by position.
    auto found = repo().get_by_ids({a.id, kUnknown, a.id});
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().items.size(), 1u);
    // The atomic deletion passes over an unknown id, and below a repeated one, where
    // delete_invoice would answer "Record not found".
    EXPECT_TRUE(repo().delete_batch_atomic({kUnknown}));
    EXPECT_TRUE(repo().delete_batch_atomic({b.id, c.id, b.id}));
    EXPECT_EQ(value("SELECT COUNT(*) FROM invoices"), "2");
}

}  // namespace
