// Tests of the accounts receivable store on real SQLite files: the aging bucket rule at its edges,
// the summary, customer aging and report over planted invoices, dunning candidates and letters,
// write-offs and their reversal, credit memos with their application and voiding, payment
// applications with the settlement they drive, statements, summaries and the two indicators, and
// a memo applied to an invoice made through the invoice store.
#include "db/repos/finance/accounts_receivable.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "db/repos/finance/invoices.hpp"
#include "storage_test_support.hpp"

namespace {

using namespace velmora::core;
using velmora::db::AccountsReceivableRepository;
using velmora::db::InvoiceRepository;
using velmora::primitives::Decimal;

// Dereferences the parse result unchecked, so pass it well-formed literals; a malformed one would
// read a missing value instead of reporting a test failure.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// Turns a result into text that can be compared in one step. A call that succeeds where a refusal
// was expected shows up as "<success>" in the failure message, and error() is not called on a
// result that holds a value.
template <class T>
std::string error_text(const Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// Neither customer has a row in customers until a test calls customer(). Invoices can still be
// inserted for them, and several tests do just that.
const Uuid kCustomer = *Uuid::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
const Uuid kOther = *Uuid::parse("1a2b3c4d-0000-4000-8000-000000000002");
// An id that no test inserts, used to look up a missing customer, invoice, payment, memo or
// write-off.
const Uuid kUnknown = *Uuid::parse("7d444840-9dc0-11d1-b245-5ffdce74fad2");

// Seconds in a day, the unit that at() and the bucket offsets count in.
constexpr std::int64_t kDay = 86'400;

// Reads the clock anew at each call, so two calls with the same argument may give different text.
// A test that compares a time later keeps the string in a variable, as the oldest-creation check
// does.
std::string at(std::int64_t seconds_from_now) { return format_rfc3339(Timestamp::now().plus_seconds(seconds_from_now)); }

// ---- The bucket rule -------------------------------------------------------------------------------

struct BucketCase {
    const char* name;
    // Negative offsets are past due. Nanoseconds hold both the whole-day offsets and the
    // one-microsecond steps without loss.
    std::chrono::nanoseconds offset;  // due = now + offset
    AgingBucket bucket;
};

class AgingBucketTest : public ::testing::TestWithParam<BucketCase> {};

// Each upper edge is inclusive: an invoice due exactly 30 days ago is still in Days1To30, and one
// microsecond more moves it to Days31To60. Both times are passed in, so the rule is tested without
// reading the clock.
TEST_P(AgingBucketTest, EdgesBelongToTheYoungerBucket) {
    // The fraction is a whole number of microseconds and not zero, so the one-microsecond steps
    // below must be compared at full precision; rounding to seconds would blur the edges.
    const Timestamp now = *Timestamp::from_unix(1'800'000'000, 123'456'000);
    EXPECT_EQ(aging_bucket(now + GetParam().offset, now), GetParam().bucket);
}

using std::chrono::microseconds;
using std::chrono::seconds;
// An invoice due at this very instant is Current, yet one second late already counts as Days1To30,
// so no full day has to pass. The names become part of the test names and must stay unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Edges, AgingBucketTest,
    ::testing::Values(BucketCase{"AtNow", seconds(0), AgingBucket::Current},
                      BucketCase{"Later", seconds(60), AgingBucket::Current},
                      BucketCase{"SecondBefore", seconds(-1), AgingBucket::Days1To30},
                      BucketCase{"AtThirty", seconds(-30 * kDay), AgingBucket::Days1To30},
                      BucketCase{"PastThirty", seconds(-30 * kDay) - microseconds(1), AgingBucket::Days31To60},
                      BucketCase{"AtSixty", seconds(-60 * kDay), AgingBucket::Days31To60},
                      BucketCase{"PastSixty", seconds(-60 * kDay) - microseconds(1), AgingBucket::Days61To90},
                      BucketCase{"AtNinety", seconds(-90 * kDay), AgingBucket::Days61To90},
                      BucketCase{"PastNinety", seconds(-90 * kDay) - microseconds(1), AgingBucket::DaysOver90}),
    [](const auto& info) { return std::string(info.param.name); });

// The 18 characters are 3 for the prefix, 8 for the date, 1 for the dash and 6 digits. One second
// before midnight shows that the date is the day itself and is not rounded up.
TEST(ArDocumentNumber, PrefixDateAndSixUpperHexDigits) {
    const Timestamp day = *Timestamp::from_civil(*Date::from_ymd(2026, 12, 15), 23, 59, 59);
    const std::string n = generate_ar_document_number("CM-", day);
    ASSERT_EQ(n.size(), 18u) << n;
    EXPECT_EQ(n.substr(0, 12), "CM-20261215-");
    // The search starts at index 12, just past the second dash, so it covers exactly the six-digit
    // tail.
    EXPECT_EQ(n.find_first_not_of("0123456789ABCDEF", 12), std::string::npos) << n;
}

// ---- The store -------------------------------------------------------------------------------------

class ArTest : public velmora::testing::RepositoryTest<AccountsReceivableRepository> {
protected:
    void customer(const Uuid& id, const std::string& first, const std::string& last) {
        exec("INSERT INTO customers (id, email, first_name, last_name) VALUES ('" + id.to_string() + "', '" + first +
             "@example.com', '" + first + "', '" + last + "')");
    }
    // An invoice row with these texts; total defaults to the balance.
    Uuid invoice(const std::string& balance, const std::string& due, const std::string& status = "sent",
                 const Uuid& who = kCustomer, std::optional<std::string> total = {}, std::string created = "") {
        // The id also goes into the invoice number, which keeps numbers distinct without a
        // counter.
        const Uuid id = Uuid::new_v4();
        if (created.empty()) created = at(0);
        // Writes the row directly, past the checks of the invoice store, so tests can plant a bare
        // due date, a negative balance or a balance that differs from the total. amount_paid is
        // not set and takes the column's default, which the tests read back as 0.
        exec("INSERT INTO invoices (id, invoice_number, customer_id, status, invoice_date, due_date, total, "
             "balance_due, created_at, updated_at) VALUES ('" + id.to_string() + "', 'INV-" + id.to_string() +
             "', '" + who.to_string() + "', '" + status + "', '" + at(0) + "', '" + due + "', '" +
             total.value_or(balance) + "', '" + balance + "', '" + created + "', '" + at(0) + "')");
        return id;
    }
    // Payment applications refer to payments by foreign key, so a test needs this row before it
    // can apply anything. The amount of 1000 is larger than the sums the tests apply.
    Uuid payment() {
        const Uuid id = Uuid::new_v4();
        exec("INSERT INTO payments (id, payment_number, amount, created_at, updated_at) VALUES ('" + id.to_string() +
             "', 'PAY-" + id.to_string() + "', '1000', '" + at(0) + "', '" + at(0) + "')");
        return id;
    }
    // The name is pasted in as SQL, so it can be an expression over several columns as well as a
    // single one.
    std::string col(const Uuid& invoice_id, const std::string& name) {
        return value("SELECT " + name + " FROM invoices WHERE id = '" + invoice_id.to_string() + "'");
    }
    // Gives paid amount, balance and status as one string such as "40 210.00 partially_paid".
    // Comparing stored text also pins the number of decimals, which a Decimal comparison would
    // ignore.
    std::string settlement(const Uuid& invoice_id) {
        return col(invoice_id, "amount_paid || ' ' || balance_due || ' ' || status");
    }
    // Records a failure with EXPECT and returns an empty memo, because the ASSERT macros return
    // from the function without a value and so cannot be used in one that returns something.
    CreditMemo memo(const std::string& amount, const Uuid& who = kCustomer) {
        auto m = repo().create_credit_memo({.customer_id = who, .reason = CreditMemoReason::ReturnedGoods,
                                            .amount = dec(amount)});
        EXPECT_TRUE(m) << error_text(m);
        return m ? *m : CreditMemo{};
    }
};

// ---- Aging ---------------------------------------------------------------------------------------

TEST_F(ArTest, BareDueDateFailsTheSummaryEvenAtZeroButTheCustomerFormsSkipIt) {
    customer(kCustomer, "Ada", "Lovelace");
    // A date without a time is neither of the two accepted formats. The summary parses due dates
    // even where nothing is owed, so this one row fails the whole call.
    invoice("0", "2026-01-31");
    invoice("40", at(-10 * kDay));
    auto summary = repo().get_aging_summary();
    EXPECT_EQ(error_text(summary),
              "Database error: Invalid datetime for invoice.due_date: '2026-01-31' - expected RFC3339 or SQLite "
              "datetime");
    EXPECT_EQ(error_text(repo().get_total_outstanding()), error_text(summary));

    // The customer form leaves out the zero-balance row before its date can matter: the count is 1
    // of the 2 rows, and the 40 due ten days ago falls in the first overdue bucket.
    auto aging = repo().get_customer_aging(kCustomer);
    ASSERT_TRUE(aging && *aging) << error_text(aging);
    EXPECT_EQ((*aging)->days_1_30, dec("40"));
    EXPECT_EQ((*aging)->invoice_count, 1);
    EXPECT_EQ((*aging)->customer_name, "Ada Lovelace");
    EXPECT_EQ((*aging)->customer_email, "Ada@example.com");
    auto report = repo().get_aging_report({});
    ASSERT_TRUE(report) << error_text(report);
    ASSERT_EQ(report->size(), 1u);
    EXPECT_EQ(report->front().total_outstanding, dec("40"));

    // A customer with nothing on file is an empty optional inside a success, not a "Record not
    // found" error.
    EXPECT_EQ(repo().get_customer_aging(kUnknown).value(), std::nullopt);
}

TEST_F(ArTest, CustomerAgingSumsExactlyAndKeepsTheOldestCreation) {
    customer(kCustomer, "Ada", "Lovelace");
    // Kept as text so that the final check compares with the very value stored. The other rows are
    // created now, which makes this one the oldest.
    const std::string older = at(-50 * kDay);
    // Draft and disputed invoices count towards aging, while the paid one and the negative balance
    // do not: 100.50 + 0.25 = 100.75 over 2 invoices. The sum is compared as text to show that no
    // binary rounding creeps in.
    invoice("100.50", at(5 * kDay), "draft", kCustomer, {}, older);
    invoice("0.25", at(6 * kDay), "disputed");
    invoice("9", at(-5 * kDay), "paid");
    invoice("-3", at(-5 * kDay));
    auto aging = repo().get_customer_aging(kCustomer);
    ASSERT_TRUE(aging && *aging) << error_text(aging);
    EXPECT_EQ((*aging)->current_amount.to_string(), "100.75");
    EXPECT_EQ((*aging)->total_outstanding.to_string(), "100.75");
    EXPECT_EQ((*aging)->invoice_count, 2);
    // The oldest date follows the creation time and not the due date or the invoice date.
    EXPECT_EQ(format_rfc3339(*(*aging)->oldest_invoice_date), older);
}

TEST_F(ArTest, ReportFiltersSortsByTotalThenIdAndPages) {
    const Uuid a = *Uuid::parse("00000000-0000-4000-8000-00000000000a");
    const Uuid b = *Uuid::parse("00000000-0000-4000-8000-00000000000b");
    const Uuid c = *Uuid::parse("00000000-0000-4000-8000-00000000000c");
    // Only b gets a customers row, so the report has to keep customers a and c without one.
    customer(b, "Bea", "B");
    invoice("100.00", at(5 * kDay), "sent", b);    // current only
    invoice("100.0", at(-40 * kDay), "sent", a);   // equal total, overdue, no customer row
    invoice("250", at(-100 * kDay), "sent", c);
    // Cuts an id to its last two characters, from index 34 of the 36-character UUID text, so the
    // expected orders below stay readable.
    const auto ids = [](const std::vector<CustomerAging>& v) {
        std::vector<std::string> out;
        for (const auto& e : v) out.push_back(e.customer_id.to_string().substr(34));
        return out;
    };
    auto run = [&](AgingReportFilter f) {
        auto r = repo().get_aging_report(f);
        EXPECT_TRUE(r) << error_text(r);
        return r ? ids(*r) : std::vector<std::string>{};
    };
    using V = std::vector<std::string>;
    // The largest total comes first. 100.00 and 100.0 are equal as numbers despite their different
    // text, so the tie is settled by id and 0a comes before 0b.
    EXPECT_EQ(run({}), (V{"0c", "0a", "0b"}));
    // False is the same as leaving the filter unset; it does not select customers that have
    // nothing overdue.
    EXPECT_EQ(run({.overdue_only = false}), (V{"0c", "0a", "0b"}));
    EXPECT_EQ(run({.overdue_only = true}), (V{"0c", "0a"}));
    // The minimum is inclusive: 100 keeps both customers who owe exactly 100, and 100.01 drops
    // them.
    EXPECT_EQ(run({.min_balance = dec("100")}), (V{"0c", "0a", "0b"}));
    EXPECT_EQ(run({.min_balance = dec("100.01")}), (V{"0c"}));
    // A bucket filter keeps customers with money in that bucket. Customer a is 40 days late, so it
    // matches Days31To60 and not Current.
    EXPECT_EQ(run({.bucket = AgingBucket::Current}), (V{"0b"}));
    EXPECT_EQ(run({.bucket = AgingBucket::Days31To60}), (V{"0a"}));
    EXPECT_EQ(run({.customer_id = b}), (V{"0b"}));
    // Paging applies after sorting: skipping 0c leaves 0a and 0b.
    EXPECT_EQ(run({.limit = 2, .offset = 1}), (V{"0a", "0b"}));
    // A limit of zero gives no rows rather than lifting the limit, and an offset equal to the row
    // count gives an empty page rather than an error.
    EXPECT_EQ(run({.limit = 0}), V{});
    EXPECT_EQ(run({.offset = 3}), V{});

    auto all = repo().get_aging_report({});
    ASSERT_TRUE(all);
    EXPECT_EQ((*all)[1].customer_name, std::nullopt);  // no customers row
    EXPECT_EQ((*all)[2].customer_name, "Bea B");
}

// ---- Indicators ------------------------------------------------------------------------------------

TEST_F(ArTest, DsoDividesFirstThenMultiplies) {
    // The outstanding 1000 is divided by invoiced totals of 3000, which include the voided 2000.
    // The quotient 0.333… is cut to the precision of Decimal before it is multiplied by 30, giving
    // 9.999…; multiplying first would give exactly 10.
    invoice("1000", at(kDay), "sent", kCustomer, "1000");
    invoice("0", at(kDay), "voided", kCustomer, "2000");
    auto dso = repo().get_dso(30);
    ASSERT_TRUE(dso) << error_text(dso);
    EXPECT_EQ(dso->to_string(), "9.999999999999999999999999999");
    // A period of zero or fewer days gives zero instead of an error, so the period length cannot
    // cause a failure here.
    EXPECT_TRUE(repo().get_dso(0)->is_zero());
    EXPECT_TRUE(repo().get_dso(-5)->is_zero());
}

TEST_F(ArTest, AverageDaysToPayTruncatesAndNeedsAPaidInvoice) {
    // With no paid invoice there is nothing to average, and the result is empty rather than zero.
    EXPECT_EQ(repo().get_average_days_to_pay(kCustomer).value(), std::nullopt);
    const Uuid inv = invoice("0", at(kDay), "paid", kCustomer, "100");
    // Fixes the start of the count. The applications below come 10 and 21 days later, which
    // average 15.5 and are cut to 15.
    exec("UPDATE invoices SET invoice_date = '2026-01-01T00:00:00+00:00' WHERE id = '" + inv.to_string() + "'");
    const Uuid pay = payment();
    for (const char* date : {"2026-01-11T00:00:00+00:00", "2026-01-22T00:00:00+00:00"}) {
        // The VALUES list names no columns, so it depends on the table's column order: id,
        // payment, invoice, amount, applied date, creation time.
        exec("INSERT INTO ar_payment_applications VALUES ('" + Uuid::new_v4().to_string() + "', '" +
             pay.to_string() + "', '" + inv.to_string() + "', '50', '" + date + "', '" + date + "')");
    }
    EXPECT_EQ(repo().get_average_days_to_pay(kCustomer).value(), 15);
    // The applications are still there, but once the invoice is no longer paid they do not count.
    exec("UPDATE invoices SET status = 'sent'");
    EXPECT_EQ(repo().get_average_days_to_pay(kCustomer).value(), std::nullopt);
}

// ---- Collections -----------------------------------------------------------------------------------

TEST_F(ArTest, DunningCandidatesAreOpenPastDueAndNotDunnedForSevenDays) {
    // The candidates are inserted out of due-date order, so the expected list can tell sorting by
    // due date from insertion order.
    const Uuid old = invoice("10", "2025-01-01T00:00:00+00:00");
    const Uuid newer = invoice("10", "2025-06-01T00:00:00+00:00");
    invoice("10", "2025-02-01T00:00:00+00:00", "paid");
    invoice("0", "2025-02-01T00:00:00+00:00");
    invoice("10", at(kDay));
    // Due earlier today in RFC 3339 text sorts after datetime('now') text: not yet a candidate.
    invoice("10", value("SELECT strftime('%Y-%m-%dT00:00:00+00:00', 'now')"));
    // Dunned six days ago, so still within the seven-day pause; the invoice dunned eight days ago
    // is past it and becomes a candidate again.
    const Uuid recent = invoice("10", "2025-03-01T00:00:00+00:00");
    exec("UPDATE invoices SET last_dunning_date = datetime('now', '-6 days') WHERE id = '" + recent.to_string() + "'");
    const Uuid lapsed = invoice("10", "2025-04-01T00:00:00+00:00");
    exec("UPDATE invoices SET last_dunning_date = datetime('now', '-8 days') WHERE id = '" + lapsed.to_string() + "'");

    auto c = repo().get_invoices_for_dunning();
    ASSERT_TRUE(c) << error_text(c);
    std::vector<Uuid> got;
    for (const auto& inv : *c) got.push_back(inv.id);
    // The earliest due date comes first: January, April, then June. The lapsed invoice was
    // inserted last but stands in the middle.
    EXPECT_EQ(got, (std::vector<Uuid>{old, lapsed, newer}));

    // Sending a letter stamps the invoice's last dunning date, so it drops out of the next list at
    // once and the three candidates become two.
    ASSERT_TRUE(repo().send_dunning_letter(old, DunningLetterType::Reminder1, std::nullopt));
    c = repo().get_invoices_for_dunning();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->size(), 2u);
}

struct LetterCase {
    DunningLetterType letter;
    const char* status;
};

// Inherits from the store fixture and adds the parameter interface, so one test body can use both
// repo() and GetParam().
class DunningLetterTest : public ArTest, public ::testing::WithParamInterface<LetterCase> {};

TEST_P(DunningLetterTest, StampsMovesStatusAndLogsTheLetter) {
    const Uuid inv = invoice("10", "2025-01-01T00:00:00+00:00");
    // A missing count is taken as zero. Without that, adding one to NULL would stay NULL in SQL
    // and the expected "1" would not appear.
    exec("UPDATE invoices SET dunning_count = NULL");
    // The stamp is SQLite's own clock at the write: it lies between a reading before the call and
    // one after it (the second may tick over in between).
    const std::string before = value("SELECT datetime('now')");
    auto a = repo().send_dunning_letter(inv, GetParam().letter, "clerk");
    const std::string after = value("SELECT datetime('now')");
    ASSERT_TRUE(a) << error_text(a);
    EXPECT_EQ(col(inv, "collection_status"), GetParam().status);
    EXPECT_EQ(col(inv, "dunning_count"), "1");
    const std::string stamped = col(inv, "last_dunning_date");
    // datetime('now') gives fixed-width text from year down to second, so comparing the strings
    // orders them by time.
    EXPECT_TRUE(before <= stamped && stamped <= after) << before << " " << stamped << " " << after;
    EXPECT_EQ(a->notes, "Sent " + std::string(dunning_letter_type_text(GetParam().letter)) + " dunning letter");
    EXPECT_EQ(a->activity_type, CollectionActivityType::DunningLetterSent);
    EXPECT_EQ(a->customer_id, kCustomer);
    EXPECT_EQ(a->activity_date, a->created_at);

    // Reads the activity back from the table, which shows that the letter type, the clerk and the
    // notes were stored and not merely set on the returned object.
    auto listed = repo().list_collection_activities({.invoice_id = inv});
    ASSERT_TRUE(listed && listed->size() == 1u) << error_text(listed);
    EXPECT_EQ(listed->front().dunning_letter_type, GetParam().letter);
    EXPECT_EQ(listed->front().performed_by, "clerk");
    EXPECT_EQ(listed->front().notes, a->notes);
}

// The three reminders have their own statuses, but the demand letter and the collection notice
// share in_collections, so the status alone does not tell which of the two was sent.
INSTANTIATE_TEST_SUITE_P(Letters, DunningLetterTest,
                         ::testing::Values(LetterCase{DunningLetterType::Reminder1, "reminder_1_sent"},
                                           LetterCase{DunningLetterType::Reminder2, "reminder_2_sent"},
                                           LetterCase{DunningLetterType::Reminder3, "reminder_3_sent"},
                                           LetterCase{DunningLetterType::DemandLetter, "in_collections"},
                                           LetterCase{DunningLetterType::CollectionNotice, "in_collections"}));

TEST_F(ArTest, DunningLetterIsWhollyWrittenOrNotAtAll) {
    EXPECT_EQ(error_text(repo().send_dunning_letter(kUnknown, DunningLetterType::Reminder2, std::nullopt)),
              "Record not found");
    const Uuid inv = invoice("10", "2025-01-01T00:00:00+00:00");
    // The trigger makes the insert of the activity fail, so the call breaks off with half of its
    // work refused. The invoice must then still show its starting values, which proves that both
    // writes share one transaction.
    exec("CREATE TRIGGER refuse_activity BEFORE INSERT ON ar_collection_activities "
         "BEGIN SELECT RAISE(ABORT, 'activity refused'); END");
    auto r = repo().send_dunning_letter(inv, DunningLetterType::Reminder2, std::nullopt);
    EXPECT_FALSE(r);
    // IFNULL is needed because joining a NULL with || makes the whole string NULL in SQL.
    EXPECT_EQ(col(inv, "dunning_count || ' ' || collection_status || ' ' || IFNULL(last_dunning_date, 'none')"),
              "0 none none");
}

TEST_F(ArTest, ActivityListFiltersPagesAndReadsStoredWords) {
    const Uuid inv = invoice("10", at(kDay));
    for (auto type : {CollectionActivityType::PhoneCall, CollectionActivityType::Email, CollectionActivityType::Note}) {
        ASSERT_TRUE(repo().create_collection_activity(
            {.invoice_id = inv, .activity_type = type, .promise_to_pay_amount = dec("12.50")}));
    }
    // The invoice is looked up before the activity is written, so an unknown one is refused and
    // the count below stays at 3.
    EXPECT_EQ(error_text(repo().create_collection_activity({.invoice_id = kUnknown})), "Record not found");
    EXPECT_EQ(repo().list_collection_activities({})->size(), 3u);
    EXPECT_EQ(repo().list_collection_activities({.offset = 1})->size(), 2u);
    EXPECT_EQ(repo().list_collection_activities({.limit = 1})->size(), 1u);
    auto calls = repo().list_collection_activities({.activity_type = CollectionActivityType::PhoneCall});
    ASSERT_TRUE(calls && calls->size() == 1u);
    // The promised amount is kept with its trailing zero, "12.50" and not "12.5".
    EXPECT_EQ(calls->front().promise_to_pay_amount->to_string(), "12.50");

    // The filter compares the stored text exactly, so the upper-case word is no longer found by
    // type. Reading is more lenient and still accepts that spelling, so the unfiltered list
    // succeeds.
    exec("UPDATE ar_collection_activities SET activity_type = 'PHONE_CALL' WHERE activity_type = 'phone_call'");
    EXPECT_EQ(repo().list_collection_activities({.activity_type = CollectionActivityType::PhoneCall})->size(), 0u);
    EXPECT_TRUE(repo().list_collection_activities({}));
    // One stored word that matches no type fails the whole list, rather than being skipped or
    // mapped to a default.
    exec("UPDATE ar_collection_activities SET activity_type = 'letter' WHERE activity_type = 'email'");
    EXPECT_EQ(error_text(repo().list_collection_activities({})),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::accounts_receivable::CollectionActivityType for collection_activity."
              "activity_type: 'letter' - Matching variant not found");
    // Unlike the letter and activity calls above, this one reports success even when the invoice
    // does not exist.
    EXPECT_TRUE(repo().update_collection_status(kUnknown, CollectionStatus::PaymentPlan));
}

// ---- Write-offs ------------------------------------------------------------------------------------

TEST_F(ArTest, WriteOffMarksTheInvoiceOnceAndReversalRestoresOverdue) {
    const Uuid inv = invoice("40", at(-kDay), "paid", kCustomer, "100");
    auto w = repo().create_write_off(
        {.invoice_id = inv, .amount = dec("-5"), .reason = WriteOffReason::SmallBalance, .approved_by = "boss"});
    // The approval time is set because an approver was given. It equals the write-off date and the
    // creation time, so one reading of the clock serves all three.
    ASSERT_TRUE(w) << error_text(w);
    EXPECT_EQ(w->write_off_number.substr(0, 3), "WO-");
    EXPECT_EQ(w->approved_at, w->write_off_date);
    EXPECT_EQ(w->created_at, w->write_off_date);
    // Writing off changes the two status columns and leaves the money columns alone, still 0 paid
    // and 40 due.
    EXPECT_EQ(col(inv, "status || ' ' || collection_status || ' ' || amount_paid || ' ' || balance_due"),
              "written_off written_off 0 40");
    // A second write-off of the same invoice is a conflict, while an unknown id is "Record not
    // found", so callers can tell the two apart.
    EXPECT_EQ(error_text(repo().create_write_off({.invoice_id = inv, .amount = dec("1")})),
              "Conflict: Invoice not found or already written off");
    EXPECT_EQ(error_text(repo().create_write_off({.invoice_id = kUnknown, .amount = dec("1")})), "Record not found");

    auto stored = repo().get_write_off(w->id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->amount.to_string(), "-5");
    EXPECT_EQ((*stored)->reason, WriteOffReason::SmallBalance);
    EXPECT_EQ((*stored)->gl_journal_entry_id, std::nullopt);

    // Reversal keeps the write-off row and stamps it. The invoice becomes overdue, not paid as it
    // was before, so its earlier status is not brought back.
    auto reversed = repo().reverse_write_off(w->id);
    ASSERT_TRUE(reversed) << error_text(reversed);
    EXPECT_TRUE(reversed->reversed_at);
    EXPECT_EQ(col(inv, "status || ' ' || collection_status"), "overdue none");
    EXPECT_EQ(error_text(repo().reverse_write_off(w->id)), "Validation error: Write-off already reversed");
    EXPECT_EQ(error_text(repo().reverse_write_off(kUnknown)), "Record not found");

    // Reversed write-offs are hidden unless asked for; leaving the option unset and setting it to
    // false give the same result.
    EXPECT_EQ(repo().list_write_offs({})->size(), 0u);
    EXPECT_EQ(repo().list_write_offs({.include_reversed = false})->size(), 0u);
    EXPECT_EQ(repo().list_write_offs({.include_reversed = true})->size(), 1u);
    // Once reversed, the invoice can be written off again. With no approver given this time, the
    // approval time stays empty.
    auto again = repo().create_write_off({.invoice_id = inv, .amount = dec("40")});
    ASSERT_TRUE(again) << error_text(again);
    EXPECT_EQ(again->approved_at, std::nullopt);
    // The invoice has two write-offs by now, and the default view shows the one that is not
    // reversed.
    EXPECT_EQ(repo().list_write_offs({.invoice_id = inv})->size(), 1u);
    EXPECT_EQ(repo().get_write_off(kUnknown).value(), std::nullopt);
}

// ---- Credit memos ----------------------------------------------------------------------------------

TEST_F(ArTest, ApplicationMovesTheMemoAndSettlesTheInvoice) {
    // The balance is stored as "250" and the total as "250.00". The two decimals in the settled
    // balance show that it is worked out as total minus paid and not by lowering the old balance.
    const Uuid inv = invoice("250", at(kDay), "draft", kCustomer, "250.00");
    const CreditMemo m = memo("100");
    auto half = repo().apply_credit_memo({.credit_memo_id = m.id, .invoice_id = inv, .amount = dec("40")});
    ASSERT_TRUE(half) << error_text(half);
    EXPECT_EQ(half->status, CreditMemoStatus::PartiallyApplied);
    EXPECT_EQ(half->applied_amount.to_string() + " " + half->unapplied_amount.to_string(), "40 60");
    // 250.00 - 40 = 210.00. Even a draft invoice moves to partially_paid when credit is applied to
    // it.
    EXPECT_EQ(settlement(inv), "40 210.00 partially_paid");
    auto full = repo().apply_credit_memo({.credit_memo_id = m.id, .invoice_id = inv, .amount = dec("60")});
    ASSERT_TRUE(full) << error_text(full);
    EXPECT_EQ(full->status, CreditMemoStatus::FullyApplied);
    EXPECT_EQ(settlement(inv), "100 150.00 partially_paid");
    // The test makes a single memo, so the query needs no WHERE clause. It checks that the stored
    // row agrees with the returned one.
    EXPECT_EQ(value("SELECT applied_amount || ' ' || unapplied_amount || ' ' || status FROM ar_credit_memos"),
              "100 0 fully_applied");
    EXPECT_EQ(value("SELECT COUNT(*) FROM ar_credit_memo_applications WHERE applied_date = created_at"), "2");
    // A used-up memo is refused for its status before the amount is compared with the remaining 0,
    // hence this message and not the one about the unapplied balance.
    EXPECT_EQ(error_text(repo().apply_credit_memo({.credit_memo_id = m.id, .invoice_id = inv, .amount = dec("1")})),
              "Validation error: Credit memo cannot be applied");
}

TEST_F(ArTest, ApplicationChecksComeInOrderAndWriteNothing) {
    // The total of 80 is above the balance of 50 on purpose, to show which of the two limits a
    // credit.
    const Uuid inv = invoice("50", at(kDay), "sent", kCustomer, "80");
    const Uuid theirs = invoice("50", at(kDay), "sent", kOther);
    const CreditMemo m = memo("60");
    const auto apply = [&](const Uuid& memo_id, const Uuid& invoice_id, const char* amount) {
        return error_text(repo().apply_credit_memo({.credit_memo_id = memo_id, .invoice_id = invoice_id,
                                                    .amount = dec(amount)}));
    };
    // Each call below breaks the rule it tests and often a later one too, so the message shows
    // which check runs first. The amount is checked here before either id is looked up.
    EXPECT_EQ(apply(kUnknown, kUnknown, "0"),
              "Validation error: Credit memo application amount must be greater than zero");
    EXPECT_EQ(apply(kUnknown, inv, "1"), "Record not found");
    // The memo's 60 is compared with the amount before the invoice is looked up: 70 fails on the
    // amount, and 10 gets as far as the missing invoice.
    EXPECT_EQ(apply(m.id, kUnknown, "70"), "Validation error: Amount exceeds unapplied balance");
    EXPECT_EQ(apply(m.id, kUnknown, "10"), "Record not found");
    EXPECT_EQ(apply(m.id, theirs, "10"), "Validation error: Credit memo and invoice customer must match");
    // 50.01 is within the memo's 60 and the invoice total of 80, so the stored balance of 50 must
    // be the limit.
    EXPECT_EQ(apply(m.id, inv, "50.01"), "Validation error: Credit amount exceeds invoice balance due");
    EXPECT_EQ(value("SELECT COUNT(*) FROM ar_credit_memo_applications"), "0");
    EXPECT_EQ(settlement(inv), "0 50 sent");

    const CreditMemo voided = memo("10");
    ASSERT_TRUE(repo().void_credit_memo(voided.id));
    // The 5 would fit within the voided memo's unapplied 10, so it is the status that refuses it.
    EXPECT_EQ(apply(voided.id, inv, "5"), "Validation error: Credit memo cannot be applied");
}

TEST_F(ArTest, VoidingKeepsTheAmountsAndRefusesAppliedMemos) {
    const Uuid inv = invoice("100", at(kDay));
    const CreditMemo open = memo("30");
    auto v = repo().void_credit_memo(open.id);
    ASSERT_TRUE(v) << error_text(v);
    EXPECT_EQ(v->status, CreditMemoStatus::Voided);
    // Voiding does not clear the unapplied amount. Sums over memos must allow for this, as the
    // credit total in the customer summary shows.
    EXPECT_EQ(v->unapplied_amount.to_string(), "30");
    EXPECT_EQ(value("SELECT status || ' ' || unapplied_amount FROM ar_credit_memos WHERE id = '" +
                    open.id.to_string() + "'"),
              "voided 30");
    // A start of -1 makes substr take the last character, which pins the UTC suffix of the time
    // that voiding writes.
    EXPECT_EQ(value("SELECT substr(updated_at, -1) FROM ar_credit_memos WHERE id = '" + open.id.to_string() + "'"),
              "Z");
    // Voiding twice is a conflict, whereas an unknown memo is "Record not found".
    EXPECT_EQ(error_text(repo().void_credit_memo(open.id)), "Conflict: Credit memo not found or already voided");
    EXPECT_EQ(error_text(repo().void_credit_memo(kUnknown)), "Record not found");

    // A single partial application is enough to block voiding, and the refusal leaves the memo's
    // status as it was.
    const CreditMemo used = memo("30");
    ASSERT_TRUE(repo().apply_credit_memo({.credit_memo_id = used.id, .invoice_id = inv, .amount = dec("10")}));
    EXPECT_EQ(error_text(repo().void_credit_memo(used.id)),
              "Validation error: Cannot void credit memo with applications");
    EXPECT_EQ(repo().get_credit_memo(used.id).value()->status, CreditMemoStatus::PartiallyApplied);
}

TEST_F(ArTest, MemoReadsListsAndStoredWords) {
    // The missing original invoice is caught by the database's foreign key, and the store reports
    // this as a validation error. No memo row stays behind.
    EXPECT_EQ(error_text(repo().create_credit_memo(
                  {.customer_id = kCustomer, .original_invoice_id = kUnknown, .amount = dec("5")})),
              "Validation error: FOREIGN KEY constraint failed");
    EXPECT_EQ(value("SELECT COUNT(*) FROM ar_credit_memos"), "0");
    const CreditMemo zero = memo("0");
    const CreditMemo a = memo("5");
    const CreditMemo b = memo("6");
    const CreditMemo c = memo("7");
    // Memos made in quick succession could share an issue date, so each gets its own day from its
    // amount: 5, 6 and 7 become 5, 6 and 7 January. The zero memo briefly gets day 00, which the
    // next statement replaces.
    exec("UPDATE ar_credit_memos SET issue_date = '2026-01-0' || CAST(unapplied_amount AS INTEGER) || 'T00:00:00Z'");
    // Makes the zero memo the newest. If the balance filter failed to drop it, it would head the
    // list and push b off the page of two.
    exec("UPDATE ar_credit_memos SET issue_date = '2026-01-09T00:00:00Z' WHERE id = '" + zero.id.to_string() + "'");
    auto two = repo().list_credit_memos({.has_unapplied_balance = true, .limit = 2});
    ASSERT_TRUE(two) << error_text(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].id, c.id);
    EXPECT_EQ((*two)[1].id, b.id);
    // False does not ask for memos without a balance; it leaves the list unfiltered, so all four
    // come back.
    EXPECT_EQ(repo().list_credit_memos({.has_unapplied_balance = false})->size(), 4u);
    EXPECT_EQ(repo().get_unapplied_credit_memos(kCustomer)->size(), 3u);
    EXPECT_EQ(repo().get_credit_memo_by_number(a.credit_memo_number).value()->id, a.id);
    EXPECT_EQ(repo().get_credit_memo_by_number("CM-none").value(), std::nullopt);
    EXPECT_EQ(repo().get_credit_memo(kUnknown).value(), std::nullopt);

    exec("UPDATE ar_credit_memos SET status = 'OPEN' WHERE id = '" + a.id.to_string() + "'");
    // Status words are read without regard to upper case, but an unknown word such as 'closed'
    // fails the whole list.
    EXPECT_EQ(repo().get_credit_memo(a.id).value()->status, CreditMemoStatus::Open);
    exec("UPDATE ar_credit_memos SET status = 'closed' WHERE id = '" + a.id.to_string() + "'");
    EXPECT_EQ(error_text(repo().list_credit_memos({})),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::accounts_receivable::CreditMemoStatus for credit_memo.status: 'closed' - "
              "Matching variant not found");
}

// ---- Payment applications --------------------------------------------------------------------------

TEST_F(ArTest, PaymentApplicationsAreAllOrNothing) {
    const Uuid inv = invoice("100", at(kDay), "sent", kCustomer, "100");
    const Uuid pay = payment();
    // Each 60 fits the balance of 100 alone, but together they make 120. The second is refused,
    // and the first must be undone with it, so neither the invoice nor the applications table
    // changes.
    auto twice = repo().apply_payment({.payment_id = pay, .applications = {{inv, dec("60")}, {inv, dec("60")}}});
    EXPECT_EQ(error_text(twice), "Validation error: Payment application amount exceeds invoice balance due");
    EXPECT_EQ(settlement(inv), "0 100 sent");
    EXPECT_EQ(value("SELECT COUNT(*) FROM ar_payment_applications"), "0");

    auto unknown_payment = repo().apply_payment({.payment_id = kUnknown, .applications = {{inv, dec("10")}}});
    // No lookup reports the missing payment; the foreign key does so when the application is
    // inserted, and the invoice stays as it was.
    EXPECT_EQ(error_text(unknown_payment), "Validation error: FOREIGN KEY constraint failed");
    EXPECT_EQ(settlement(inv), "0 100 sent");

    const Uuid theirs = invoice("100", at(kDay), "sent", kOther);
    EXPECT_EQ(error_text(repo().apply_payment({.payment_id = pay, .applications = {{inv, dec("1")}, {theirs, dec("1")}}})),
              "Validation error: All invoice applications for a payment must belong to the same customer");
    // The invoice is unknown as well, so the message shows that amounts are checked before
    // invoices are looked up.
    EXPECT_EQ(error_text(repo().apply_payment({.payment_id = pay, .applications = {{kUnknown, dec("0")}}})),
              "Validation error: Payment application amount must be greater than zero");
    // An empty list succeeds with nothing written, so even an unknown payment id goes unnoticed.
    EXPECT_TRUE(repo().apply_payment({.payment_id = kUnknown, .applications = {}})->empty());
}

TEST_F(ArTest, PaymentSettlesAndItsRemovalRestores) {
    const Uuid inv = invoice("100", at(kDay), "overdue", kCustomer, "100");
    const Uuid pay = payment();
    // The same invoice may appear twice as long as the sum fits: 40 + 60 settles the 100 exactly
    // and turns it from overdue to paid.
    auto apps = repo().apply_payment({.payment_id = pay, .applications = {{inv, dec("40")}, {inv, dec("60")}}});
    ASSERT_TRUE(apps) << error_text(apps);
    ASSERT_EQ(apps->size(), 2u);
    // Comparing the first row's applied date with the second row's creation time shows that one
    // timestamp serves the whole call.
    EXPECT_EQ((*apps)[0].applied_date, (*apps)[1].created_at);
    EXPECT_EQ(settlement(inv), "100 0 paid");
    EXPECT_EQ(repo().get_payment_applications(pay)->size(), 2u);
    EXPECT_TRUE(repo().get_payment_applications(kUnknown)->empty());

    // Removing the 60 leaves 40 paid and 60 due. The figures are recomputed from the applications
    // that remain.
    ASSERT_TRUE(repo().delete_payment_application((*apps)[1].id));
    EXPECT_EQ(settlement(inv), "40 60 partially_paid");
    ASSERT_TRUE(repo().delete_payment_application((*apps)[0].id));
    // With no application left the invoice becomes sent, even though it was overdue before the
    // payment, so removal does not restore the earlier status.
    EXPECT_EQ(settlement(inv), "0 100 sent");
    EXPECT_EQ(error_text(repo().delete_payment_application((*apps)[0].id)), "Record not found");
}

TEST_F(ArTest, RemovalAndRecomputeShareOneTransaction) {
    const Uuid inv = invoice("100", at(kDay), "sent", kCustomer, "100");
    const Uuid pay = payment();
    auto apps = repo().apply_payment({.payment_id = pay, .applications = {{inv, dec("30")}}});
    ASSERT_TRUE(apps) << error_text(apps);
    // The unreadable total lets the deletion itself go through but breaks the recomputation after
    // it. The row count of 1 below shows that the deletion was rolled back.
    exec("UPDATE invoices SET total = 'bad' WHERE id = '" + inv.to_string() + "'");
    EXPECT_EQ(error_text(repo().delete_payment_application(apps->front().id)),
              "Database error: Invalid decimal for invoice.total: 'bad' - Invalid decimal: unknown character");
    EXPECT_EQ(value("SELECT COUNT(*) FROM ar_payment_applications"), "1");
}

// ---- Statements and summaries ----------------------------------------------------------------------

TEST_F(ArTest, StatementBoundsAreInclusiveAndInvoicesPrecedePaymentsAtOneInstant) {
    customer(kCustomer, "Ada", "Lovelace");
    // Fixed whole seconds let rows be placed exactly on the period's two ends.
    const Timestamp start = *Timestamp::from_unix(1'780'000'000);
    const Timestamp end = start.plus_seconds(10 * kDay);
    const std::string s = format_rfc3339(start);
    const std::string e = format_rfc3339(end);
    const Uuid first = invoice("100", at(kDay), "sent", kCustomer, "100", s);
    // Created on the last instant of the period, so it belongs to the statement. Being voided does
    // not keep it out of the lines or the invoiced total.
    invoice("50", at(kDay), "voided", kCustomer, "50", e);
    // One second past the end, so it has no line, but it is still owed and counts in the
    // outstanding total.
    invoice("70", at(kDay), "sent", kCustomer, "70", format_rfc3339(end.plus_seconds(1)));
    const Uuid pay = payment();
    // Dated at the same instant as the first invoice, so only the rule for ties can put the
    // invoice first. The direct insert does not settle the invoice, whose stored balance stays at
    // 100.
    exec("INSERT INTO ar_payment_applications VALUES ('" + Uuid::new_v4().to_string() + "', '" + pay.to_string() +
         "', '" + first.to_string() + "', '30', '" + s + "', '" + s + "')");

    auto st = repo().get_customer_statement({.customer_id = kCustomer, .period_start = start, .period_end = end});
    ASSERT_TRUE(st) << error_text(st);
    ASSERT_EQ(st->lines.size(), 3u);
    EXPECT_EQ(st->lines[0].kind, StatementLineKind::Invoice);
    // The running balance goes 100, then 100 - 30 = 70, then 70 + 50 = 120.
    EXPECT_EQ(st->lines[0].balance.to_string(), "100");
    EXPECT_EQ(st->lines[1].kind, StatementLineKind::Payment);
    // A payment is referred to by the first eight characters of its id and not by its payment
    // number.
    EXPECT_EQ(st->lines[1].reference, pay.to_string().substr(0, 8));
    EXPECT_EQ(st->lines[1].balance.to_string(), "70");
    EXPECT_EQ(st->lines[2].balance.to_string(), "120");
    EXPECT_EQ(st->total_invoiced.to_string(), "150");
    EXPECT_EQ(st->total_paid.to_string(), "30");
    // 100 + 70 = 170 comes from the stored balances of the unpaid invoices, whatever the period,
    // and leaves out the voided 50. It therefore need not match the last running balance of 120.
    EXPECT_EQ(st->total_outstanding.to_string(), "170");
    EXPECT_EQ(st->customer_name, "Ada Lovelace");

    auto plain = repo().get_customer_statement({.customer_id = kCustomer});
    ASSERT_TRUE(plain) << error_text(plain);
    // Without a period, the statement ends at its own date.
    EXPECT_EQ(plain->period_end, plain->statement_date);
    EXPECT_TRUE(plain->lines.empty());
    // An unknown customer is an error here, whereas the summary and the aging calls return an
    // empty optional.
    EXPECT_EQ(error_text(repo().get_customer_statement({.customer_id = kUnknown})), "Record not found");
}

TEST_F(ArTest, SummaryCountsUnappliedCreditsOfEveryStatus) {
    customer(kCustomer, "Ada", "Lovelace");
    invoice("20", at(5 * kDay));
    const Uuid late = invoice("30", at(-5 * kDay));
    const CreditMemo voided = memo("12.5");
    ASSERT_TRUE(repo().void_credit_memo(voided.id));
    const CreditMemo used = memo("10");
    ASSERT_TRUE(repo().apply_credit_memo({.credit_memo_id = used.id, .invoice_id = late, .amount = dec("10")}));
    memo("1");

    auto s = repo().get_customer_ar_summary(kCustomer);
    ASSERT_TRUE(s && *s) << error_text(s);
    // 12.5 from the voided memo, 0 from the used one and 1 from the open one make 13.5.
    EXPECT_EQ((*s)->unapplied_credits.to_string(), "13.5");
    // The credit of 10 lowered the late invoice from 30 to 20, and the 20 not yet due brings the
    // outstanding total to 40.
    EXPECT_EQ((*s)->total_overdue.to_string(), "20");
    EXPECT_EQ((*s)->total_outstanding.to_string(), "40");
    EXPECT_EQ((*s)->customer_name, "Ada Lovelace");

    customer(kOther, "Bo", "B");
    // Results follow the order of the request, although kCustomer would come first by id or by
    // name. The unknown id is dropped without an error, and a customer with no invoices or memos
    // still gets a summary of zeros.
    auto many = repo().get_customer_ar_summaries({kOther, kUnknown, kCustomer});
    ASSERT_TRUE(many) << error_text(many);
    ASSERT_EQ(many->size(), 2u);
    EXPECT_EQ((*many)[0].customer_id, kOther);
    EXPECT_TRUE((*many)[0].unapplied_credits.is_zero());
    EXPECT_EQ((*many)[1].customer_id, kCustomer);
    EXPECT_EQ(repo().get_customer_ar_summary(kUnknown).value(), std::nullopt);
}

// ---- Across domains --------------------------------------------------------------------------------

TEST_F(ArTest, MemoAppliedToAnInvoiceChangesWhatTheInvoiceStoreReads) {
    // A second store on the same pool, so both work on one database and each sees what the other
    // has written.
    InvoiceRepository invoices(pool_);
    // One unit at 250 gives a total of 250, so the credit of 100 should leave 150.
    auto inv = invoices.create({.customer_id = kCustomer,
                                .items = {{.description = "Hours", .quantity = dec("1"), .unit_price = dec("250")}}});
    ASSERT_TRUE(inv) << error_text(inv);
    ASSERT_TRUE(invoices.send(inv->id));
    const CreditMemo m = memo("100");
    auto after = repo().apply_credit_memo({.credit_memo_id = m.id, .invoice_id = inv->id, .amount = dec("100")});
    ASSERT_TRUE(after) << error_text(after);
    EXPECT_EQ(after->status, CreditMemoStatus::FullyApplied);
    // Fetched again because inv still holds the values from creation; the credit changed the
    // stored row, not this object.
    auto read = invoices.get(inv->id);
    ASSERT_TRUE(read && *read) << error_text(read);
    EXPECT_EQ((*read)->amount_paid.to_string(), "100");
    EXPECT_EQ((*read)->balance_due.to_string(), "150");
    EXPECT_EQ((*read)->status, InvoiceStatus::PartiallyPaid);
}

}  // namespace
