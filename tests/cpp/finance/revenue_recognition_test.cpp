// Tests of revenue recognition on real SQLite files: the stored method JSON and the row readers,
// the chunked obligation load of a long page, the completion and recognition events (and none on
// failure), and the ledger entry of a recognition, settled in the recognition's own transaction.
#include "db/repos/finance/revenue_recognition.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/repos/finance/revenue_recognition_events.hpp"
#include "ledger_posting_support.hpp"

namespace {

using velmora::core::CreatePerformanceObligation;
using velmora::core::GlAccountSubType;
using velmora::core::GlAccountType;
using velmora::core::JournalEntry;
using velmora::core::RecognitionMethod;
using velmora::core::RecognitionMethodKind;
using velmora::core::RevenueContract;
using velmora::core::RevenueContractStatus;
using velmora::core::Uuid;
using velmora::db::RevenueRecognitionRepository;
using velmora::testing::day;
using velmora::testing::dec;
using velmora::testing::error_text;

// ---- Stored method JSON ------------------------------------------------------------------------

struct MethodText {
    const char* text;
    // Rows that expect an error pass {} here, since the test returns before it compares the kind.
    RecognitionMethodKind kind;
    const char* dates;  // "start/end" for ratable, "" otherwise
    const char* error;  // a part of the reader's reason, or "" when the text reads
};

class RecognitionJsonTest : public ::testing::TestWithParam<MethodText> {};

TEST_P(RecognitionJsonTest, ReadsTheObjectAndArrayForms) {
    const MethodText& c = GetParam();
    auto m = velmora::core::parse_recognition_method_json(c.text);
    // Looks at the first character: a non-empty reason means the text must be refused, an empty
    // one that it must read.
    if (*c.error) {
        ASSERT_FALSE(m) << c.text;
        // Matches a part of the message, so the wording around the reason may change without
        // breaking the row.
        EXPECT_NE(m.error().to_string().find(c.error), std::string::npos) << m.error().to_string();
        return;
    }
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(m->kind, c.kind);
    if (m->kind == RecognitionMethodKind::RatableOverTime) {
        EXPECT_EQ(m->start.to_string() + "/" + m->end.to_string(), c.dates);
    }
}

// The rows fix the reader's rules: unknown keys are ignored, object keys may come in any order,
// and the array form is positional as method, start, end. Method names are case-sensitive. A
// missing date is named as a field in the object form but reported as a wrong element count in the
// array form.
INSTANTIATE_TEST_SUITE_P(
    Texts, RecognitionJsonTest,
    ::testing::Values(
        MethodText{R"({"method":"milestone","note":1})", RecognitionMethodKind::Milestone, "", ""},
        MethodText{R"({"end":"2025-03-31","start":"2025-01-01","method":"ratable_over_time"})",
                   RecognitionMethodKind::RatableOverTime, "2025-01-01/2025-03-31", ""},
        MethodText{R"(["ratable_over_time","2025-01-01","2025-02-01"])", RecognitionMethodKind::RatableOverTime,
                   "2025-01-01/2025-02-01", ""},
        MethodText{R"(["milestone"])", RecognitionMethodKind::Milestone, "", ""},
        MethodText{R"({"method":"Milestone"})", {}, "", "unknown variant `Milestone`"},
        MethodText{R"({"method":"ratable_over_time","start":"2025-01-01"})", {}, "", "missing field `end`"},
        MethodText{R"(["ratable_over_time","2025-01-01"])", {}, "",
                   "struct variant RecognitionMethod::RatableOverTime with 2 elements"},
        MethodText{R"([])", {}, "", "missing field `method`"},
        MethodText{R"(null)", {}, "", "internally tagged enum RecognitionMethod"},
        MethodText{R"({"method":1})", {}, "", "variant identifier"}));

TEST(RecognitionJsonWriteTest, WritesTheThreeFormsExactly) {
    using velmora::core::recognition_method_to_json;
    // The start and end members exist for this kind too, but they are written for a ratable run
    // alone.
    EXPECT_EQ(recognition_method_to_json({.kind = RecognitionMethodKind::PointInTime}), R"({"method":"point_in_time"})");
    EXPECT_EQ(recognition_method_to_json({.kind = RecognitionMethodKind::Milestone}), R"({"method":"milestone"})");
    const RecognitionMethod ratable{.kind = RecognitionMethodKind::RatableOverTime, .start = day("2025-01-15"),
                                    .end = day("2025-12-10")};
    EXPECT_EQ(recognition_method_to_json(ratable),
              R"({"method":"ratable_over_time","start":"2025-01-15","end":"2025-12-10"})");
    // Writing and reading back must give an equal value, dates included.
    EXPECT_EQ(*velmora::core::parse_recognition_method_json(recognition_method_to_json(ratable)), ratable);
}

// ---- The longest runs ---------------------------------------------------------------------------

// A ratable run has one period per calendar month; one that starts or ends outside the years 1 to
// 9999 has no schedule, since recognition compares the stored starts as text, and is refused
// before anything is allocated.
struct RunCase {
    const char* start;
    const char* end;
    std::int64_t periods;  // 0: refused
};

class LongestRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(LongestRunTest, AScheduleIsMadeOnlyWhileItsMonthsFallInTheStoredYears) {
    const RunCase& c = GetParam();
    // The obligation is built in memory and never stored; the schedule is computed from its amount
    // and method alone.
    const velmora::core::PerformanceObligation o{
        .allocated_amount = dec("1200"),
        .recognition_method = {.kind = RecognitionMethodKind::RatableOverTime, .start = day(c.start), .end = day(c.end)}};
    auto entries = velmora::core::compute_revenue_schedule(o, day("2025-01-01"));
    if (c.periods == 0) {
        ASSERT_FALSE(entries);
        // A run outside the stored years is ratable all the same, yet it is reported with the
        // fault NotTimeBased.
        EXPECT_EQ(entries.error(), velmora::core::RevenueScheduleFault::NotTimeBased);
        return;
    }
    ASSERT_TRUE(entries);
    ASSERT_EQ(static_cast<std::int64_t>(entries->size()), c.periods);
    // The last period must fall in the month the run ends. Seven characters cover "YYYY-MM", which
    // holds because accepted runs have four-digit years.
    EXPECT_EQ(entries->back().period_start.to_string().substr(0, 7), std::string(c.end).substr(0, 7));
}

// 9999 years of 12 months make 119988 periods, and January 2025 to December 2074 is 50 years, or
// 600. The second and third rows step just one day past either end of the allowed years and are
// refused. A run of a single day still has one period.
INSTANTIATE_TEST_SUITE_P(Runs, LongestRunTest,
                         ::testing::Values(RunCase{"0001-01-01", "9999-12-31", 119988},
                                           RunCase{"0001-01-01", "+10000-01-01", 0},
                                           RunCase{"0000-12-31", "9999-12-31", 0},
                                           RunCase{"-999999-01-01", "+999999-12-31", 0},
                                           RunCase{"9999-12-31", "9999-12-31", 1},
                                           RunCase{"2025-01-15", "2074-12-10", 600}));

// ---- The store ---------------------------------------------------------------------------------

const Uuid kCustomer = *Uuid::parse("7d444840-9dc0-11d1-b245-5ffdce74fad2");

// Event tests call the velmora::db functions, which take a backend and a hub; ledger tests call
// repo().recognize directly. The tests share one contract shape, so the expected amounts are all
// multiples of 100.
class RevenueTest : public velmora::testing::LedgerPostingTest<RevenueRecognitionRepository> {
protected:
    // A contract of one ratable obligation of 1200 over 2025, its schedule generated.
    RevenueContract make(bool active = true) {
        auto c = repo().create_contract(
            {.customer_id = kCustomer,
             .transaction_price = dec("1200"),
             .effective_date = day("2025-01-01"),
             .obligations = {{.description = "Support",
                              .allocated_amount = dec("1200"),
                              .recognition_method = {.kind = RecognitionMethodKind::RatableOverTime,
                                                     .start = day("2025-01-15"),
                                                     .end = day("2025-12-10")}}}});
        EXPECT_TRUE(c) << error_text(c);
        // January to December makes twelve periods, so 1200 is split into 100 a month. Recognition
        // through 2025-03-01 therefore yields 300, and through 2025-02-15 it yields 200.
        EXPECT_TRUE(repo().generate_schedule(c->obligations[0].id));
        // Pass false to keep the initial status, from which an update straight to Completed is
        // refused.
        if (active) {
            EXPECT_TRUE(repo().update_contract(c->id, {.status = RevenueContractStatus::Active}));
        }
        // This is the contract as it was created: the activation above is stored but does not show
        // in the returned status.
        return *c;
    }

    // Filtered by source document type, so journal entries of other origins would not disturb the
    // counts.
    std::vector<JournalEntry> entries() {
        auto e = gl_->list_journal_entries({.source_document_type = std::string("revenue_recognition")});
        EXPECT_TRUE(e) << error_text(e);
        return e ? *e : std::vector<JournalEntry>();
    }

    // The condition is pasted into the statement as it stands, so it must be a complete SQL
    // expression.
    std::string count(const std::string& where) {
        return value("SELECT COUNT(*) FROM revenue_schedule_entries WHERE " + where);
    }
};

TEST_F(RevenueTest, StoredWordsAndTextsReadWithTheirColumnMessages) {
    RevenueContract c = make(false);
    // A status in mixed case is read, and an empty order id reads as no order.
    exec("UPDATE revenue_contracts SET status = 'Active', order_id = ''");
    auto read = repo().get_contract(c.id);
    ASSERT_TRUE(read && *read) << error_text(read);
    EXPECT_EQ((*read)->status, RevenueContractStatus::Active);
    EXPECT_FALSE((*read)->order_id);
    EXPECT_FALSE((*read)->obligations[0].standalone_selling_price);

    const std::string prefix = "Database error: Conversion error from type Text at index: 0, ";
    // Unlike the order id, an empty price is not taken as absent; NULL is the form that means no
    // price.
    exec("UPDATE performance_obligations SET standalone_selling_price = ''");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the parser's own reason open.
    EXPECT_EQ(error_text(repo().get_contract(c.id)).rfind(
                  prefix + "Invalid decimal for performance_obligation.standalone_selling_price: '' - ", 0),
              0u);
    // The price goes back to NULL in the same statement, so the method is the one bad value left.
    exec("UPDATE performance_obligations SET standalone_selling_price = NULL, recognition_method = 'not json'");
    EXPECT_EQ(error_text(repo().list_contracts({})).rfind(
                  prefix + "Invalid JSON for performance_obligation.recognition_method: 'not json...' - ", 0),
              0u);
    // The obligation's method is still unreadable here, but the status is what gets reported: the
    // contract's own row is read before its obligations.
    exec("UPDATE revenue_contracts SET status = 'canceled'");
    EXPECT_EQ(error_text(repo().get_contract(c.id)),
              prefix + "Invalid velmora_core::models::revenue_recognition::RevenueContractStatus for "
                       "revenue_contract.status: 'canceled' - Matching variant not found");
    // The method is made readable again, while the contract keeps its bad status, which reading
    // the schedule does not report.
    exec("UPDATE performance_obligations SET recognition_method = '{\"method\":\"milestone\"}'");
    // One bad row among the twelve is enough to fail the whole schedule.
    exec("UPDATE revenue_schedule_entries SET status = 'done' WHERE period = 2");
    EXPECT_EQ(error_text(repo().get_schedule(c.obligations[0].id)),
              prefix + "Invalid velmora_core::models::revenue_recognition::RevenueEntryStatus for "
                       "revenue_schedule_entry.status: 'done' - Matching variant not found");
}

TEST_F(RevenueTest, APageOf700ContractsGetsEachItsOwnObligations) {
    // The creation time is spread by i: row 700 gets 00:11:40. All times differ and grow with the
    // number, so newest first has one possible order, with RC-700 in front.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 700) "
         "INSERT INTO revenue_contracts (id, contract_number, customer_id, transaction_price, effective_date, "
         "created_at, updated_at) SELECT printf('00000000-0000-4000-8000-%012d', i), 'RC-' || i, "
         "'" + kCustomer.to_string() + "', '10', '2025-01-01', printf('2025-01-01T00:%02d:%02d+00:00', i / 60, i % 60),"
         " '2025-01-01T00:00:00+00:00' FROM n");
    // Position 25 starts the last group of the contract's id, so each obligation gets a unique id
    // derived from its contract. The contract number is copied into the description to let the
    // loop below spot an obligation attached to the wrong contract.
    exec("INSERT INTO performance_obligations (id, contract_id, description, allocated_amount, recognition_method) "
         "SELECT printf('10000000-0000-4000-8000-%s', substr(id, 25)), id, contract_number, '10', "
         "'{\"method\":\"milestone\"}' FROM revenue_contracts");
    // The limit is above 700, so all the contracts come back on one page and their obligations are
    // loaded together.
    auto page = repo().list_contracts({.limit = 1000});
    ASSERT_TRUE(page) << error_text(page);
    ASSERT_EQ(page->size(), 700u);
    for (const RevenueContract& c : *page) {
        // Fatal, because the checks after it index the first obligation.
        ASSERT_EQ(c.obligations.size(), 1u) << c.contract_number;
        EXPECT_EQ(c.obligations[0].contract_id, c.id);
        EXPECT_EQ(c.obligations[0].description, c.contract_number);
    }
    EXPECT_EQ(page->front().contract_number, "RC-700");
}

TEST_F(RevenueTest, RecognitionPublishesItsAmountThenTheCompletion) {
    using velmora::events::RevenueContractCompleted;
    using velmora::events::RevenueRecognized;
    RevenueContract c = make();
    const Uuid oid = c.obligations[0].id;
    // The id belongs to no obligation, so the call fails; the emptiness check two calls later
    // covers this failure as well.
    EXPECT_FALSE(velmora::db::recognize_revenue(*backend_, *hub_, kCustomer, day("2025-03-01")));
    // The date lies before the first period. Having nothing due is a success, but it publishes no
    // event.
    ASSERT_TRUE(velmora::db::recognize_revenue(*backend_, *hub_, oid, day("2024-12-31")));
    EXPECT_TRUE(published<RevenueRecognized>().empty());
    ASSERT_TRUE(velmora::db::recognize_revenue(*backend_, *hub_, oid, day("2025-03-01")));
    ASSERT_TRUE(velmora::db::recognize_revenue(*backend_, *hub_, oid, day("2025-05-01")));
    auto amounts = published<RevenueRecognized>();
    ASSERT_EQ(amounts.size(), 2u);
    // The event carries the newly recognised amount and then the running total: January to March
    // give 300/300, and April and May add 200 for a total of 500.
    EXPECT_EQ(amounts[0].amount.to_string() + "/" + amounts[0].total_recognized.to_string(), "300/300");
    EXPECT_EQ(amounts[1].amount.to_string() + "/" + amounts[1].total_recognized.to_string(), "200/500");

    // More than a page of completed contracts created after this one: the holder is still found.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001) "
         "INSERT INTO revenue_contracts (id, contract_number, customer_id, transaction_price, status, effective_date,"
         " created_at, updated_at) SELECT printf('20000000-0000-4000-8000-%012d', i), 'DONE-' || i, "
         "'" + kCustomer.to_string() + "', '1', 'completed', '2025-01-01', '2999-01-01T00:00:00+00:00', "
         "'2999-01-01T00:00:00+00:00' FROM n");
    std::vector<std::string> order;
    ASSERT_TRUE(velmora::db::recognize_revenue(*backend_, *hub_, oid, day("2025-12-31")));
    // Drains the receiver directly because published() returns events of one type and would hide
    // the order between the two types.
    for (auto e = receiver_->try_recv(); e; e = receiver_->try_recv()) order.push_back(std::string(velmora::events::event_type_name(*e)));
    EXPECT_EQ(order, (std::vector<std::string>{"revenue_recognized", "revenue_contract_completed"}));
    // With nothing left to recognise the call still succeeds, and the contract is not announced as
    // completed a second time.
    auto again = velmora::db::recognize_revenue(*backend_, *hub_, oid, day("2025-12-31"));
    ASSERT_TRUE(again);
    EXPECT_TRUE(published<RevenueContractCompleted>().empty());
}

// Recognitions through the year's end released together on two backends: one recognises the
// whole obligation and publishes it, and the contract's completion, once; the others recognise
// nothing and publish nothing.
TEST_F(RevenueTest, RecognitionsAtOncePublishTheirAmountOnce) {
    using velmora::events::RevenueRecognized;
    RevenueContract c = make();
    const Uuid oid = c.obligations[0].id;
    constexpr int kRecognitions = 6;
    // Each call writes its own slot, so the concurrent calls need no lock around the vector.
    std::vector<std::string> refusals(kRecognitions);
    at_once(kRecognitions, [&](const velmora::db::SqliteBackend& backend, velmora::events::EventHub& hub, int i) {
        auto done = velmora::db::recognize_revenue(backend, hub, oid, day("2025-12-31"));
        if (!done) refusals[i] = error_text(done);
    });
    // Compares with six empty strings, so a failure prints the text of any refusal.
    EXPECT_EQ(refusals, std::vector<std::string>(kRecognitions));
    std::vector<std::string> amounts;
    for (const RevenueRecognized& e : published<RevenueRecognized>()) {
        amounts.push_back(e.amount.to_string() + "/" + e.total_recognized.to_string());
    }
    // One event for the full twelve periods. A second entry, or a smaller amount, would mean that
    // two calls had shared or repeated the work.
    EXPECT_EQ(amounts, std::vector<std::string>{"1200/1200"});
    // A second wave, after everything is recognised: the calls succeed and must stay silent.
    at_once(kRecognitions, [&](const velmora::db::SqliteBackend& backend, velmora::events::EventHub& hub, int) {
        // Inside the lambda the assertion ends this one call, not the test.
        ASSERT_TRUE(velmora::db::recognize_revenue(backend, hub, oid, day("2025-12-31")));
    });
    EXPECT_TRUE(published<RevenueRecognized>().empty());
    EXPECT_EQ(value("SELECT recognized_amount FROM performance_obligations WHERE id = '" + oid.to_string() + "'"),
              "1200");
}

TEST_F(RevenueTest, TheCompletionOfRecognitionsAtOnceIsPublishedOnce) {
    using velmora::events::RevenueContractCompleted;
    RevenueContract c = make();
    const Uuid oid = c.obligations[0].id;
    at_once(6, [&](const velmora::db::SqliteBackend& backend, velmora::events::EventHub& hub, int) {
        ASSERT_TRUE(velmora::db::recognize_revenue(backend, hub, oid, day("2025-12-31")));
    });
    // All six calls succeed, but the announcement belongs to the one that actually moved the
    // contract into Completed.
    EXPECT_EQ(published<RevenueContractCompleted>().size(), 1u);
}

TEST_F(RevenueTest, UpdatesIntoCompletedAtOnceArePublishedOnce) {
    using velmora::events::RevenueContractCompleted;
    // Each round uses a new contract, since a completed one can no longer show the change. The
    // count starts from zero every time because published() takes out the events it returns.
    for (int round = 0; round < 5; ++round) {
        RevenueContract c = make();
        at_once(6, [&](const velmora::db::SqliteBackend& backend, velmora::events::EventHub& hub, int) {
            // All six updates must succeed: setting Completed on a contract that already has it is
            // accepted, just not announced.
            ASSERT_TRUE(velmora::db::update_revenue_contract(backend, hub, c.id,
                                                             {.status = RevenueContractStatus::Completed}));
        });
        EXPECT_EQ(published<RevenueContractCompleted>().size(), 1u) << round;
    }
}

TEST_F(RevenueTest, AnUpdateIntoCompletedIsPublishedOnce) {
    using velmora::events::RevenueContractCompleted;
    RevenueContract c = make(false);
    // Refused, because the contract has not been activated yet; a refused update must not publish
    // either.
    EXPECT_FALSE(velmora::db::update_revenue_contract(*backend_, *hub_, c.id, {.status = RevenueContractStatus::Completed}));
    ASSERT_TRUE(velmora::db::update_revenue_contract(*backend_, *hub_, c.id, {.status = RevenueContractStatus::Active}));
    ASSERT_TRUE(velmora::db::update_revenue_contract(*backend_, *hub_, c.id, {.status = RevenueContractStatus::Completed}));
    // This update leaves the status unset on a completed contract. It must not repeat the event,
    // so the four calls give a single one.
    ASSERT_TRUE(velmora::db::update_revenue_contract(*backend_, *hub_, c.id, {.invoice_id = kCustomer}));
    auto done = published<RevenueContractCompleted>();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].contract_id, c.id);
    EXPECT_EQ(done[0].contract_number, c.contract_number);
    EXPECT_EQ(done[0].transaction_price.to_string(), "1200");
    EXPECT_EQ(done[0].currency.as_str(), "USD");
    // make() returns the contract as created, not completed, and announcing such a contract
    // publishes nothing.
    velmora::db::announce_contract_completed(*hub_, make());
    EXPECT_TRUE(published<RevenueContractCompleted>().empty());
}

TEST_F(RevenueTest, ARecognitionBooksTheDeferredAmountOnItsDate) {
    // Both accounts have the sub-type that recognition looks for, which makes it visible whether
    // the configured account or one from the chart was used.
    const Uuid chart_unearned = add_account("2400", GlAccountType::Liability, GlAccountSubType::UnearnedRevenue);
    const Uuid configured = add_account("2410", GlAccountType::Liability, GlAccountSubType::UnearnedRevenue);
    open_period(day("2025-01-01"), day("2025-03-31"));
    configure(false, true, configured);
    RevenueContract c = make();
    ASSERT_TRUE(repo().recognize(c.obligations[0].id, day("2025-03-01")));
    // Without a configured account the chart supplies it, and the entry below expects 2400 rather
    // than 2410.
    configure(false, true);
    ASSERT_TRUE(repo().recognize(c.obligations[0].id, day("2025-03-01")));  // nothing due: nothing booked
    RevenueContract other = make();
    ASSERT_TRUE(repo().recognize(other.obligations[0].id, day("2025-02-15")));
    std::vector<JournalEntry> booked = entries();
    ASSERT_EQ(booked.size(), 2u);
    for (const JournalEntry& e : booked) {
        // The entries are told apart by their source obligation, so the test does not depend on
        // the order of the list.
        const bool first = e.source_document_id == c.obligations[0].id;
        EXPECT_EQ(e.description, "Revenue recognition for obligation " + e.source_document_id->to_string());
        EXPECT_EQ(e.entry_date, first ? day("2025-03-01") : day("2025-02-15"));
        EXPECT_EQ(e.status, velmora::core::JournalEntryStatus::Posted);
        ASSERT_EQ(e.lines.size(), 2u);
        // The deferred account is debited and the revenue account 4010 credited with the same
        // amount: 300 for the three periods through March 1, 200 for the two through February 15.
        EXPECT_EQ(e.lines[0].account_id, first ? configured : chart_unearned);
        EXPECT_EQ(e.lines[0].description, "Deferred Revenue");
        EXPECT_EQ(e.lines[0].debit_amount.to_string(), first ? "300" : "200");
        EXPECT_EQ(e.lines[1].account_id, account("4010"));
        EXPECT_EQ(e.lines[1].credit_amount, e.lines[0].debit_amount);
    }
}

// Obstacles are removed one at a time, so the messages also fix the order of the checks: an
// account can be found, a period covers the date, the period is open, and the account exists.
TEST_F(RevenueTest, ARefusedEntryRecognisesNothing) {
    configure(false, true);
    RevenueContract c = make();
    const Uuid oid = c.obligations[0].id;
    EXPECT_EQ(error_text(repo().recognize(oid, day("2025-02-01"))),
              "Validation error: auto-post revenue recognition requires an unearned_revenue account in the "
              "auto-posting config or chart of accounts");
    // An account in the chart is enough to pass the first check; the next refusal is about the
    // period.
    add_account("2400", GlAccountType::Liability, GlAccountSubType::UnearnedRevenue);
    EXPECT_EQ(error_text(repo().recognize(oid, day("2025-02-01"))),
              "Validation error: No period found for date 2025-02-01");
    open_period(day("2025-02-01"), day("2025-02-28"));
    exec("UPDATE gl_periods SET status = 'closed'");
    EXPECT_EQ(error_text(repo().recognize(oid, day("2025-02-01"))), "Validation error: Period is not open for posting");
    configure(false, true, kCustomer);  // an unearned account that does not exist
    // Reopened so that the missing account is the only obstacle left.
    exec("UPDATE gl_periods SET status = 'open'");
    EXPECT_EQ(error_text(repo().recognize(oid, day("2025-02-01"))), "Record not found");
    // After four refusals no period is marked, the obligation's total is still 0 and no entry
    // exists: a failed booking takes the recognition back with it.
    EXPECT_EQ(count("status = 'recognized'"), "0");
    EXPECT_EQ(value("SELECT recognized_amount FROM performance_obligations"), "0");
    EXPECT_TRUE(entries().empty());
}

}  // namespace
