// Tests of the general ledger on real SQLite files: entry creation with its checks and stored
// forms, voiding and reversal in one transaction, the document postings with their texts and
// dates, the period close and its rollback, the auto-posting configuration, overflow of a
// balance, the stored words the readers accept, the revaluation's journal lines, and the events
// of the revaluation and the month-end close.
#include "db/repos/finance/general_ledger.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "db/backend.hpp"
#include "db/general_ledger_close.hpp"
#include "db/repos/finance/currency.hpp"
#include "db/repos/finance/invoices.hpp"
#include "events/commerce_event.hpp"
#include "events/event_bus.hpp"
#include "events/event_hub.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::CreateJournalEntry;
using velmora::core::CreateJournalLine;
using velmora::core::Date;
using velmora::core::GlPeriod;
using velmora::core::JournalEntry;
using velmora::core::JournalEntryStatus;
using velmora::core::JournalEntryType;
using velmora::core::NormalBalance;
using velmora::core::RevaluationLine;
using velmora::core::Uuid;
using velmora::db::GeneralLedgerRepository;
using velmora::primitives::CurrencyCode;
using velmora::primitives::Decimal;

// The parsed value is taken without a check here and in day, so both are for literals that are
// known to parse. Refused input has to be tested by another path.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }
Date day(std::string_view text) { return *velmora::core::parse_date(text); }

template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// An id with no account, document or entry behind it. One test later inserts an invoice under this
// very id, so it is unknown only until a test gives it a row.
const Uuid kUnknown = *Uuid::parse("7d444840-9dc0-11d1-b245-5ffdce74fad2");

// The common ground of the ledger tests: a fresh database with the standard chart of accounts and
// January 2025 open for posting. The helpers name accounts by number, and amounts and dates are
// given as text.
class GeneralLedgerTest : public velmora::testing::RepositoryTest<GeneralLedgerRepository> {
protected:
    void SetUp() override {
        // The base opens the database that repo() works on, so it has to run before the chart is
        // created.
        RepositoryTest::SetUp();
        ASSERT_TRUE(repo().initialize_chart_of_accounts());
        january_ = open_period("Jan 2025", 1, "2025-01-01", "2025-01-31");
    }

    // A new period does not accept postings until it is opened, so both steps are done here and
    // the opened version is returned. The fiscal year is fixed at 2025; a test that needs another
    // year creates its period itself.
    GlPeriod open_period(const std::string& name, std::int32_t number, std::string_view start, std::string_view end) {
        auto p = repo().create_period({.period_name = name, .fiscal_year = 2025, .period_number = number,
                                       .start_date = day(start), .end_date = day(end)});
        EXPECT_TRUE(p) << error_text(p);
        auto opened = repo().open_period(p->id);
        EXPECT_TRUE(opened) << error_text(opened);
        return *opened;
    }

    // The number must exist in the chart, since the lookup is dereferenced unchecked. The same
    // holds for balance below, which returns text, so that "0" and "0.00" count as different.
    Uuid acct(std::string_view number) { return (*repo().get_account_by_number(number))->id; }
    std::string balance(std::string_view number) { return (*repo().get_account_by_number(number))->current_balance.to_string(); }

    // A valid line has exactly one side above zero. Nothing is checked here, so the refusal tests
    // can pass other pairs through.
    CreateJournalLine line(std::string_view number, std::string_view debit, std::string_view credit) {
        return CreateJournalLine{.account_id = acct(number), .debit_amount = dec(debit), .credit_amount = dec(credit)};
    }

    // Returns the repository's result unchecked, so the caller can look at a refusal as well as at
    // the entry. By default the entry falls in the January period and is posted at once if it
    // balances.
    velmora::core::Result<JournalEntry> book(std::vector<CreateJournalLine> lines, bool auto_post = true,
                                             std::string_view date = "2025-01-15") {
        return repo().create_journal_entry(CreateJournalEntry{.entry_date = day(date), .description = "Booked",
                                                              .auto_post = auto_post, .lines = std::move(lines)});
    }

    // Revenue 1000 and cost 600, both through cash.
    void post_sale() {
        // Leaves a net income of 400 and two posted entries, the figures the close tests check.
        // The function returns void because GoogleTest's ASSERT macros need that.
        ASSERT_TRUE(book({line("1010", "1000", "0"), line("4010", "0", "1000")}));
        ASSERT_TRUE(book({line("5010", "600", "0"), line("1010", "0", "600")}));
    }

    // Sets the accounts that the document postings need. The bad debt account is optional, because
    // one test needs a configuration without it to reach the error for a write-off.
    void configure(std::optional<Uuid> bad_debt = std::nullopt) {
        auto c = repo().set_auto_posting_config({.config_name = "Default",
                                                 .cash_account_id = acct("1010"),
                                                 .accounts_receivable_account_id = acct("1100"),
                                                 .inventory_account_id = acct("1200"),
                                                 .accounts_payable_account_id = acct("2010"),
                                                 .sales_revenue_account_id = acct("4010"),
                                                 .cogs_account_id = acct("5010"),
                                                 .bad_debt_expense_account_id = bad_debt});
        ASSERT_TRUE(c) << error_text(c);
    }

    std::string count(const std::string& table) { return value("SELECT COUNT(*) FROM " + table); }

    GlPeriod january_;
};

// ---- Creation ----------------------------------------------------------------------------------

TEST_F(GeneralLedgerTest, DraftKeepsTheScaleOfItsTotalsAndCopiesTheAccounts) {
    // The two sides differ in scale but not in value, so the entry balances while each stored
    // total keeps the scale of its own lines.
    auto e = book({line("1010", "100.00", "0"), line("4010", "0", "100")}, false);
    ASSERT_TRUE(e) << error_text(e);
    EXPECT_TRUE(std::regex_match(e->entry_number, std::regex("JE-\\d{17}-[0-9a-f]{8}")));
    EXPECT_EQ(e->status, JournalEntryStatus::Draft);
    // The caller gives no period; it is found from the entry date.
    EXPECT_EQ(e->period_id, january_.id);
    const std::string where = " FROM gl_journal_entries WHERE id = '" + e->id.to_string() + "'";
    EXPECT_EQ(value("SELECT total_debits" + where), "100.00");
    EXPECT_EQ(value("SELECT total_credits" + where), "100");
    EXPECT_EQ(value("SELECT is_balanced" + where), "1");
    EXPECT_EQ(value("SELECT source" + where), "manual");
    EXPECT_EQ(value("SELECT entry_type" + where), "standard");
    ASSERT_EQ(e->lines.size(), 2u);
    EXPECT_EQ(e->lines[1].line_number, 2);
    // The account's number and name are stored on the line, so a reader of the entry gets them
    // without a second lookup.
    EXPECT_EQ(e->lines[1].account_number, "4010");
    EXPECT_EQ(e->lines[1].account_name, "Sales Revenue");
    EXPECT_EQ(e->lines[1].currency.as_str(), "USD");
    // A draft leaves the account balances alone; they move when the entry is posted.
    EXPECT_EQ(balance("1010"), "0");
}

// The three ways to break the rule: neither side set, both sides set, and a negative amount.
struct RefusedLine {
    const char* debit;
    const char* credit;
};

class RefusedLineTest : public GeneralLedgerTest, public ::testing::WithParamInterface<RefusedLine> {};

TEST_P(RefusedLineTest, StoresNothing) {
    // The second line is valid, so the refusal can only come from the first. The entry does not
    // balance either, but the line check speaks first.
    auto e = book({line("1010", GetParam().debit, GetParam().credit), line("4010", "0", "5")});
    EXPECT_EQ(error_text(e),
              "Validation error: Each journal line must have either a positive debit or a positive credit");
    EXPECT_EQ(count("gl_journal_entries"), "0");
}

INSTANTIATE_TEST_SUITE_P(Lines, RefusedLineTest,
                         ::testing::Values(RefusedLine{"0", "0"}, RefusedLine{"5", "5"}, RefusedLine{"-5", "0"}));

TEST_F(GeneralLedgerTest, RefusesDatesOutsideOpenPeriodsAndUnknownAccounts) {
    // One day before January starts, so no period holds the date.
    EXPECT_EQ(error_text(book({line("1010", "5", "0"), line("4010", "0", "5")}, true, "2024-12-31")),
              "Validation error: No period found for date 2024-12-31");
    // Created but not opened: the date now has a period, and the message changes from a missing
    // period to one that is not open.
    auto future = repo().create_period({.period_name = "Feb", .fiscal_year = 2025, .period_number = 2,
                                        .start_date = day("2025-02-01"), .end_date = day("2025-02-28")});
    ASSERT_TRUE(future);
    EXPECT_EQ(error_text(book({line("1010", "5", "0"), line("4010", "0", "5")}, true, "2025-02-28")),
              "Validation error: Period is not open for posting");
    // 31 January is the last day of the period and still counts as inside it, so the refusal comes
    // from the account. The valid first line must not survive either, which the two counts check.
    auto unknown = repo().create_journal_entry(
        {.entry_date = day("2025-01-31"), .description = "x",
         .lines = {line("1010", "5", "0"), CreateJournalLine{.account_id = kUnknown, .credit_amount = dec("5")}}});
    EXPECT_EQ(error_text(unknown), "Record not found");
    EXPECT_EQ(count("gl_journal_entries"), "0");
    EXPECT_EQ(count("gl_journal_entry_lines"), "0");
}

// Auto-post asks for posting but does not insist on balance. An entry of 100 against 90 is kept as
// a draft and reported as a success, so callers must look at the status.
TEST_F(GeneralLedgerTest, AutoPostLeavesUnbalancedAndEmptyEntriesAsDrafts) {
    auto unbalanced = book({line("1010", "100", "0"), line("4010", "0", "90")});
    ASSERT_TRUE(unbalanced) << error_text(unbalanced);
    EXPECT_EQ(unbalanced->status, JournalEntryStatus::Draft);
    EXPECT_FALSE(unbalanced->is_balanced);
    // An entry without lines gives an error, yet its draft stays stored, as the count of two
    // drafts shows. An error from this call does not mean that nothing was written.
    EXPECT_EQ(error_text(book({})), "Validation error: Entry cannot be posted - must be draft and balanced");
    EXPECT_EQ(value("SELECT COUNT(*) FROM gl_journal_entries WHERE status = 'draft'"), "2");
    EXPECT_EQ(balance("1010"), "0");
}

// ---- Posting, voiding, reversing -----------------------------------------------------------------

TEST_F(GeneralLedgerTest, PostingFollowsTheTypeAndVoidingTakesItBack) {
    // The stored normal balance is made wrong on purpose. The debits still raise the asset account
    // to 100, so the column has no part in the direction of a posting.
    exec("UPDATE gl_accounts SET normal_balance = 'credit' WHERE account_number = '1200'");  // the type decides
    // Two lines on the same account must both count, 70 + 30 = 100. Working from a balance read
    // once for the entry would lose one of them.
    auto e = book({line("1200", "70", "0"), line("1200", "30", "0"), line("2010", "0", "100")});
    ASSERT_TRUE(e) << error_text(e);
    EXPECT_EQ(e->status, JournalEntryStatus::Posted);
    EXPECT_EQ(e->posted_by, "system");
    EXPECT_EQ(balance("1200"), "100");
    EXPECT_EQ(balance("2010"), "100");
    auto voided = repo().void_journal_entry(e->id);
    ASSERT_TRUE(voided) << error_text(voided);
    EXPECT_EQ(voided->status, JournalEntryStatus::Voided);
    EXPECT_EQ(balance("1200"), "0");
    EXPECT_EQ(balance("2010"), "0");
    // Voiding is allowed from the posted state only, so a second call cannot take the amounts off
    // twice.
    EXPECT_EQ(error_text(repo().void_journal_entry(e->id)), "Validation error: Entry cannot be voided - must be posted");
    EXPECT_EQ(error_text(repo().void_journal_entry(kUnknown)), "Record not found");
}

TEST_F(GeneralLedgerTest, ReversalIsPostedAndLinkedBothWays) {
    auto e = book({line("1010", "250", "0"), line("4010", "0", "250")});
    ASSERT_TRUE(e);
    // Swaps debit and credit on the lines and posts the result at once, dated as the caller asks.
    // Both entries stay in the ledger, and together they bring the accounts back to where they
    // were.
    auto r = repo().reverse_journal_entry(e->id, day("2025-01-20"));
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->description, "Reversal of " + e->entry_number);
    EXPECT_EQ(r->entry_type, JournalEntryType::Reversing);
    EXPECT_EQ(r->status, JournalEntryStatus::Posted);
    EXPECT_EQ(r->posted_by, "system");
    EXPECT_EQ(r->source_document_type, "reversal");
    EXPECT_EQ(r->source_document_id, e->id);
    EXPECT_EQ(r->reversed_entry_id, e->id);
    ASSERT_EQ(r->lines.size(), 2u);
    // The first line was a debit of 250 in the original and is a credit of 250 here.
    EXPECT_EQ(r->lines[0].credit_amount.to_string(), "250");
    EXPECT_EQ(r->lines[0].description, "Reversal of " + e->entry_number);
    auto original = *repo().get_journal_entry(e->id);
    EXPECT_EQ(original->status, JournalEntryStatus::Reversed);
    EXPECT_EQ(original->reversing_entry_id, r->id);
    EXPECT_EQ(balance("1010"), "0");
    // The original is now marked as reversed and no longer as posted, which blocks a second
    // reversal.
    EXPECT_EQ(error_text(repo().reverse_journal_entry(e->id, day("2025-01-20"))),
              "Validation error: Can only reverse posted entries");
}

TEST_F(GeneralLedgerTest, ReversalWithoutAnOpenPeriodChangesNothing) {
    auto e = book({line("1010", "250", "0"), line("4010", "0", "250")});
    ASSERT_TRUE(e);
    // March has no period. The new entry, the mark on the original and the balances belong to one
    // transaction, so the original must still be posted, stand alone and keep its 250.
    EXPECT_EQ(error_text(repo().reverse_journal_entry(e->id, day("2025-03-01"))),
              "Validation error: No period found for date 2025-03-01");
    EXPECT_EQ((*repo().get_journal_entry(e->id))->status, JournalEntryStatus::Posted);
    EXPECT_EQ(count("gl_journal_entries"), "1");
    EXPECT_EQ(balance("1010"), "250");
}

TEST_F(GeneralLedgerTest, ABalanceBeyondTheDecimalRangeRollsThePostingBack) {
    // Made as a draft, so that the balance can be changed before the posting reaches it.
    auto e = book({line("1010", "1", "0"), line("4010", "0", "1")}, false);
    ASSERT_TRUE(e);
    // This is 2^96 - 1, the largest value the decimal type holds, so adding the line's 1 cannot be
    // represented.
    exec("UPDATE gl_accounts SET current_balance = '79228162514264337593543950335' WHERE account_number = '1010'");
    EXPECT_EQ(error_text(repo().post_journal_entry(e->id, "alice")),
              "Database error: gl_accounts.current_balance: decimal overflow");
    // The other account of the entry must show nothing of the failed posting, and the entry goes
    // on as a draft.
    EXPECT_EQ(balance("4010"), "0");
    EXPECT_EQ((*repo().get_journal_entry(e->id))->status, JournalEntryStatus::Draft);
}

// ---- Reads and statements ------------------------------------------------------------------------

TEST_F(GeneralLedgerTest, ListsAndLedgersFilterInTheirOrder) {
    // Two lines on the same account, posted on the 3rd, against a later draft on the 20th. The
    // difference in date, status and line count lets each filter below pick out one or the other.
    auto early = book({line("1010", "5", "0"), line("1010", "7", "0"), line("4010", "0", "12")}, true, "2025-01-03");
    auto late = book({line("5010", "4", "0"), line("1010", "0", "4")}, false, "2025-01-20");
    ASSERT_TRUE(early && late);
    using velmora::core::JournalEntryFilter;
    auto numbers = [&](const JournalEntryFilter& f) {
        std::vector<std::string> out;
        auto entries = repo().list_journal_entries(f);
        EXPECT_TRUE(entries) << error_text(entries);
        for (const JournalEntry& e : *entries) out.push_back(e.entry_number);
        return out;
    };
    // Newest entry date first, drafts included.
    EXPECT_EQ(numbers({}), (std::vector<std::string>{late->entry_number, early->entry_number}));
    // The early entry touches account 1010 twice but is listed once.
    EXPECT_EQ(numbers({.account_id = acct("1010")}), (std::vector<std::string>{late->entry_number, early->entry_number}));
    EXPECT_EQ(numbers({.status = JournalEntryStatus::Posted}), std::vector<std::string>{early->entry_number});
    // Both ends of the range belong to it, so a single day can be asked for.
    EXPECT_EQ(numbers({.from_date = day("2025-01-03"), .to_date = day("2025-01-03")}),
              std::vector<std::string>{early->entry_number});
    EXPECT_EQ(numbers({.source = velmora::core::JournalEntrySource::AutoInvoice}), std::vector<std::string>{});
    // Neither entry holds a percent sign, yet both match: the sign acts as a wildcard in the
    // search.
    EXPECT_EQ(numbers({.search = "%"}).size(), 2u);
    // Index 1 is the early entry, which comes back with its three lines loaded.
    EXPECT_EQ((*repo().list_journal_entries({}))[1].lines.size(), 3u);
    EXPECT_TRUE(*repo().get_journal_entry_by_number(early->entry_number));
    // Replaces the JE prefix with lower case. The lookup minds case, and a number not found is a
    // success without a value, not an error.
    EXPECT_FALSE(*repo().get_journal_entry_by_number("je" + early->entry_number.substr(2)));

    // Three lines touch the account; the limit keeps two. With no status filter the draft's line
    // is included and comes first.
    auto ledger = repo().get_account_ledger(acct("1010"), {.limit = 2});
    ASSERT_TRUE(ledger) << error_text(ledger);
    ASSERT_EQ(ledger->size(), 2u);
    EXPECT_EQ((*ledger)[0].journal_entry_id, late->id);  // newest date first, then line number
    EXPECT_EQ((*ledger)[1].debit_amount.to_string(), "5");
    EXPECT_EQ(repo().get_account_ledger(acct("1010"), {.status = JournalEntryStatus::Posted})->size(), 2u);
    // 5 + 7 = 12. The draft's credit of 4 is not counted.
    EXPECT_EQ(*repo().get_account_balance(acct("1010")), dec("12"));
    // An unknown account gives an empty value here and not an error.
    EXPECT_FALSE(*repo().get_account_balance(kUnknown));
}

// Revenue is 100 less the 30 taken back, so 70. The draft cost of 40 appears neither among the
// expenses nor in the net income.
TEST_F(GeneralLedgerTest, StatementsCountOnlyPostedActivityInTheRange) {
    ASSERT_TRUE(book({line("1010", "100", "0"), line("4010", "0", "100")}, true, "2025-01-10"));
    ASSERT_TRUE(book({line("4010", "30", "0"), line("1010", "0", "30")}, true, "2025-01-11"));
    ASSERT_TRUE(book({line("5010", "40", "0"), line("1010", "0", "40")}, false, "2025-01-12"));  // a draft
    auto income = repo().get_income_statement(day("2025-01-01"), day("2025-01-31"));
    ASSERT_TRUE(income) << error_text(income);
    ASSERT_EQ(income->revenue.size(), 1u);
    EXPECT_EQ(income->revenue[0].amount.to_string(), "70");
    EXPECT_TRUE(income->expenses.empty());
    EXPECT_EQ(income->net_income.to_string(), "70");
    // On the 11th alone there is only the debit of 30, so the account shows a negative amount
    // instead of being dropped or cut to zero.
    EXPECT_TRUE(repo().get_income_statement(day("2025-01-11"), day("2025-01-11"))->revenue[0].amount.is_negative());
    // A range that ends before it starts holds no entries and is not treated as an error.
    EXPECT_TRUE(repo().get_income_statement(day("2025-01-31"), day("2025-01-01"))->revenue.empty());
    auto sheet = repo().get_balance_sheet(day("2030-01-01"));
    ASSERT_TRUE(sheet) << error_text(sheet);
    // Cash holds 100 - 30 = 70. The date lies years ahead of the postings, which still count.
    EXPECT_EQ(sheet->total_assets.to_string(), "70");
    EXPECT_EQ(sheet->assets.size(), 3u);  // the three asset posting accounts of the chart
    EXPECT_EQ(sheet->equity.size(), 1u);
}

// ---- Document postings -----------------------------------------------------------------------------

TEST_F(GeneralLedgerTest, AnInvoicePostsOnTheDateItWasWritten) {
    configure();
    velmora::db::InvoiceRepository invoices(pool_);
    // One unit at 100, so the entry below must move 100 on both accounts.
    auto inv = invoices.create({.customer_id = kUnknown,
                                .items = {{.description = "Work", .quantity = dec("1"), .unit_price = dec("100")}}});
    ASSERT_TRUE(inv) << error_text(inv);
    // 23:30 at -05:00 on 1 March is 2 March in UTC; the entry takes the date as written.
    exec("UPDATE invoices SET invoice_date = '2024-03-01T23:30:00-05:00' WHERE id = '" + inv->id.to_string() + "'");
    // The period is one day long. If the date were first turned into UTC, the posting would look
    // for 2 March, find no period and fail.
    auto p = repo().create_period({.period_name = "1 Mar 2024", .fiscal_year = 2024, .period_number = 3,
                                   .start_date = day("2024-03-01"), .end_date = day("2024-03-01")});
    ASSERT_TRUE(p && repo().open_period(p->id));
    auto e = repo().auto_post_invoice(inv->id);
    ASSERT_TRUE(e) << error_text(e);
    EXPECT_EQ(e->entry_date.to_string(), "2024-03-01");
    EXPECT_EQ(e->description, "Invoice " + inv->id.to_string());
    EXPECT_EQ(e->source_document_type, "invoice");
    EXPECT_EQ(e->status, JournalEntryStatus::Posted);
    EXPECT_EQ(balance("1100"), "100");
    EXPECT_EQ(balance("4010"), "100");
}

// The id belongs to no document at first, so a message about the configuration shows that the
// document has not been looked up yet. Each step then settles one condition to reach the next
// message.
TEST_F(GeneralLedgerTest, ConfigurationIsCheckedBeforeTheDocument) {
    EXPECT_EQ(error_text(repo().auto_post_invoice(kUnknown)), "Validation error: Auto-posting not configured");
    configure();
    EXPECT_EQ(error_text(repo().auto_post_write_off(kUnknown)),
              "Validation error: Bad debt expense account not configured");
    EXPECT_EQ(error_text(repo().auto_post_invoice(kUnknown)), "Record not found");
    // Gives the unknown id a row at last, with a date that cannot be read.
    exec("INSERT INTO invoices (id, invoice_number, customer_id, invoice_date, due_date, total, currency, created_at,"
         " updated_at) VALUES ('" + kUnknown.to_string() + "', 'INV-X', 'c', 'yesterday', 'x', '5', 'USD', 'x', 'x')");
    const std::string bad = error_text(repo().auto_post_invoice(kUnknown));
    // Finding the text at position 0 makes this a check of the start only; what follows is the
    // date parser's own explanation.
    EXPECT_EQ(bad.rfind("Database error: invalid invoice_date yesterday: ", 0), 0u) << bad;
}

// One kind of document: how to store a row of it, which posting to call, and the entry expected. A
// new document posting can be covered by adding a row to the list below.
struct Member {
    const char* name;
    const char* insert;  // ?1 is the document id
    std::function<velmora::core::Result<JournalEntry>(const GeneralLedgerRepository&, const Uuid&)> post;
    // The full description is this text followed by the document's id, so the blank at its end
    // matters.
    const char* description_prefix;
    const char* document_type;
    const char* debit_text;
    const char* debit_account;
    const char* credit_text;
    const char* credit_account;
};

const std::vector<Member>& members() {
    using R = GeneralLedgerRepository;
    // Built on the first call, because GoogleTest asks for the rows while it registers the suites,
    // before the tests run. The payment has no paid_at and must fall back to its creation date.
    // The two cost rows differ in one capital letter: only the exact word "issue" moves cost out
    // of inventory, while "Issue" is booked the other way round.
    static const std::vector<Member> all{
        {"payment", "INSERT INTO payments (id, payment_number, amount, paid_at, created_at, updated_at) VALUES "
                    "('$', 'P-1', '40', NULL, '2025-01-10T08:00:00+00:00', 'x')",
         [](const R& r, const Uuid& id) { return r.auto_post_payment(id); }, "Payment ", "payment", "Cash", "1010",
         "Accounts Receivable", "1100"},
        {"bill", "INSERT INTO ap_bills (id, bill_number, supplier_id, bill_date, due_date, total_amount, created_at,"
                 " updated_at) VALUES ('$', 'B-1', 's', '2025-01-10T08:00:00Z', 'x', '40', 'x', 'x')",
         [](const R& r, const Uuid& id) { return r.auto_post_bill(id); }, "Bill ", "bill", "Inventory/Expense", "1200",
         "Accounts Payable", "2010"},
        {"bill_payment", "INSERT INTO ap_payments (id, payment_number, supplier_id, payment_date, amount, created_at,"
                         " updated_at) VALUES ('$', 'AP-1', 's', '2025-01-10T08:00:00Z', '40', 'x', 'x')",
         [](const R& r, const Uuid& id) { return r.auto_post_bill_payment(id); }, "Bill Payment ", "bill_payment",
         "Accounts Payable", "2010", "Cash", "1010"},
        {"cost_issue", "INSERT INTO cost_transactions (id, sku, transaction_type, quantity, unit_cost, total_cost,"
                       " created_at) VALUES ('$', 'S', 'issue', '1', '40', '40', '2025-01-10T08:00:00Z')",
         [](const R& r, const Uuid& id) { return r.auto_post_cost_transaction(id); }, "Inventory Cost ",
         "cost_transaction", "COGS", "5010", "Inventory", "1200"},
        {"cost_Issue", "INSERT INTO cost_transactions (id, sku, transaction_type, quantity, unit_cost, total_cost,"
                       " created_at) VALUES ('$', 'S', 'Issue', '1', '40', '40', '2025-01-10T08:00:00Z')",
         [](const R& r, const Uuid& id) { return r.auto_post_cost_transaction(id); }, "Inventory Cost ",
         "cost_transaction", "Inventory", "1200", "COGS", "5010"},
        {"write_off", "INSERT INTO ar_write_offs (id, write_off_number, invoice_id, customer_id, amount,"
                      " write_off_date, created_at) VALUES ('$', 'WO-1', 'i', 'c', '40', '2025-01-10T08:00:00Z', 'x')",
         [](const R& r, const Uuid& id) { return r.auto_post_write_off(id); }, "Write-off ", "write_off",
         "Bad Debt Expense", "5900", "Accounts Receivable", "1100"},
    };
    return all;
}

class MemberTest : public GeneralLedgerTest, public ::testing::WithParamInterface<Member> {};

TEST_P(MemberTest, BooksItsTwoLines) {
    const Member& m = GetParam();
    // The bad debt account is set for every row, although only the write-off uses it.
    configure(acct("5900"));
    const Uuid id = Uuid::new_v4();
    // Puts the id in place of the dollar sign in the insert text. The sign is escaped because a
    // bare one means the end of the text in a regular expression.
    exec(std::regex_replace(m.insert, std::regex("\\$"), id.to_string()));
    auto e = m.post(repo(), id);
    ASSERT_TRUE(e) << error_text(e);
    EXPECT_EQ(e->description, m.description_prefix + id.to_string());
    EXPECT_EQ(e->source_document_type, m.document_type);
    EXPECT_EQ(e->source_document_id, id);
    // The rows date their documents 10 January, inside the period SetUp opened; another day would
    // need a period of its own.
    EXPECT_EQ(e->entry_date.to_string(), "2025-01-10");
    ASSERT_EQ(e->lines.size(), 2u);
    EXPECT_EQ(e->lines[0].description, m.debit_text);
    // The first line is the debit and the second the credit. The pair of accounts is what tells
    // the kinds of document apart.
    EXPECT_EQ(e->lines[0].account_number, m.debit_account);
    EXPECT_EQ(e->lines[0].debit_amount.to_string(), "40");
    EXPECT_EQ(e->lines[1].description, m.credit_text);
    EXPECT_EQ(e->lines[1].account_number, m.credit_account);
    EXPECT_EQ(e->lines[1].credit_amount.to_string(), "40");
}

// The names end up in the test names, where cost_issue and cost_Issue differ by case alone.
INSTANTIATE_TEST_SUITE_P(Documents, MemberTest, ::testing::ValuesIn(members()),
                         [](const ::testing::TestParamInfo<Member>& info) { return std::string(info.param.name); });

TEST_F(GeneralLedgerTest, ARefusedConfigurationKeepsTheOldOneActive) {
    configure();
    // The cash account does not exist, so the insert breaks a foreign key. Replacing a
    // configuration also retires the old one, and both must be undone together, or no
    // configuration would be active afterwards.
    auto refused = repo().set_auto_posting_config({.config_name = "Broken",
                                                   .cash_account_id = kUnknown,
                                                   .accounts_receivable_account_id = acct("1100"),
                                                   .inventory_account_id = acct("1200"),
                                                   .accounts_payable_account_id = acct("2010"),
                                                   .sales_revenue_account_id = acct("4010"),
                                                   .cogs_account_id = acct("5010")});
    EXPECT_EQ(error_text(refused), "Validation error: FOREIGN KEY constraint failed");
    auto active = repo().get_auto_posting_config();
    // Two checks: the read succeeded, and it found a configuration.
    ASSERT_TRUE(active && *active);
    EXPECT_EQ((*active)->config_name, "Default");
    EXPECT_EQ(count("gl_auto_posting_config"), "1");
}

// ---- Period close ----------------------------------------------------------------------------------

TEST_F(GeneralLedgerTest, ClosingMovesNetIncomeToRetainedEarnings) {
    post_sale();
    // The name given here is recorded on the period as closed_by. The closing entry itself is
    // posted by "system", and its date is the last day of the period.
    auto closing = repo().close_period_with_entries(january_.id, "carol");
    ASSERT_TRUE(closing) << error_text(closing);
    EXPECT_EQ(closing->entry_type, JournalEntryType::Closing);
    EXPECT_EQ(closing->source, velmora::core::JournalEntrySource::Manual);
    EXPECT_EQ(closing->source_document_type, "period_close");
    EXPECT_EQ(closing->source_document_id, january_.id);
    EXPECT_EQ(closing->posted_by, "system");
    EXPECT_EQ(closing->entry_date.to_string(), "2025-01-31");
    // Each income account is cleared by a line on its opposite side, and the last line takes the
    // difference: a debit of 1000 against credits of 600 and 400.
    ASSERT_EQ(closing->lines.size(), 3u);
    EXPECT_EQ(closing->lines[0].description, "Close Sales Revenue to Retained Earnings");
    EXPECT_EQ(closing->lines[0].debit_amount.to_string(), "1000");
    EXPECT_EQ(closing->lines[1].description, "Close Cost of Goods Sold to Retained Earnings");
    EXPECT_EQ(closing->lines[1].credit_amount.to_string(), "600");
    EXPECT_EQ(closing->lines[2].description, "Net income to Retained Earnings");
    EXPECT_EQ(closing->lines[2].credit_amount.to_string(), "400");
    EXPECT_EQ(balance("3100"), "400");
    auto period = *repo().get_period(january_.id);
    EXPECT_EQ(period->status, velmora::core::GlPeriodStatus::Closed);
    EXPECT_EQ(period->closed_by, "carol");
}

TEST_F(GeneralLedgerTest, AFailedCloseLeavesNoClosingEntryAndCanBeRetried) {
    post_sale();
    // Makes the status change of the period fail, a step that the close cannot finish without. The
    // closing entry must then be rolled back, leaving the two entries of the sale, and account
    // 3100 must still be at zero.
    exec("CREATE TRIGGER refuse_close BEFORE UPDATE OF status ON gl_periods BEGIN SELECT RAISE(ABORT, 'no'); END");
    EXPECT_FALSE(repo().close_period_with_entries(january_.id, "carol"));
    EXPECT_EQ(count("gl_journal_entries"), "2");
    EXPECT_EQ(balance("3100"), "0");
    EXPECT_EQ((*repo().get_period(january_.id))->status, velmora::core::GlPeriodStatus::Open);
    // With the obstacle gone the same call succeeds and moves 400 once, so the failed try left
    // nothing that blocks or doubles the close.
    exec("DROP TRIGGER refuse_close");
    auto closing = repo().close_period_with_entries(january_.id, "carol");
    ASSERT_TRUE(closing) << error_text(closing);
    EXPECT_EQ(balance("3100"), "400");
}

TEST_F(GeneralLedgerTest, LossAndEmptyPeriods) {
    // With no income or expense there is nothing to close, and this is reported as an error. The
    // period stays open, since the next booking and close both work.
    EXPECT_EQ(error_text(repo().close_period_with_entries(january_.id, "x")), "Validation error: No net income to close");
    ASSERT_TRUE(book({line("5010", "80", "0"), line("1010", "0", "80")}));
    auto closing = repo().close_period_with_entries(january_.id, "x");
    ASSERT_TRUE(closing) << error_text(closing);
    EXPECT_EQ(closing->lines.back().description, "Net loss to Retained Earnings");
    // A loss of 80 lowers retained earnings, so the last line is a debit.
    EXPECT_EQ(closing->lines.back().debit_amount.to_string(), "80");
    EXPECT_EQ(error_text(repo().close_period_with_entries(january_.id, "x")),
              "Validation error: Period must be open to close");
}

// ---- Stored words and periods ----------------------------------------------------------------------

TEST_F(GeneralLedgerTest, StoredWordsReadWithoutRegardToCaseAndUnknownOnesNameTheirColumn) {
    // Written with direct SQL, past the repository, to see how the reader takes words it did not
    // store itself.
    exec("UPDATE gl_periods SET status = 'OPEN'");
    EXPECT_EQ((*repo().get_period(january_.id))->status, velmora::core::GlPeriodStatus::Open);
    exec("UPDATE gl_periods SET status = 'pending'");
    EXPECT_EQ(error_text(repo().get_period(january_.id)),
              "Database error: Conversion error from type Text at index: 6, Unknown period status: pending");
    // Two columns in a different case at once: an upper-case status and a capitalised type.
    exec("UPDATE gl_accounts SET status = 'ARCHIVED', account_type = 'Asset' WHERE account_number = '1010'");
    EXPECT_EQ((*repo().get_account_by_number("1010"))->status, velmora::core::GlAccountStatus::Archived);
    exec("UPDATE gl_accounts SET status = 'closed' WHERE account_number = '1010'");
    EXPECT_EQ(error_text(repo().get_account_by_number("1010")),
              "Database error: Conversion error from type Text at index: 11, Unknown account status: closed");
    // The status is put back to a good word, so that the type is the only column left to complain
    // about. "assets" is close to a known word, but near matches do not count.
    exec("UPDATE gl_accounts SET status = 'active', account_type = 'assets' WHERE account_number = '1010'");
    EXPECT_EQ(error_text(repo().get_account_by_number("1010")),
              "Database error: Conversion error from type Text at index: 4, Matching variant not found");
}

TEST_F(GeneralLedgerTest, OverlappingPeriodsGiveTheEarliestStart) {
    // Overlaps January from the 10th to the 31st. The 31st lies in both periods and goes to the
    // one that starts first, while 1 February lies in the new one alone.
    open_period("Mid Jan", 7, "2025-01-10", "2025-02-10");
    auto found = repo().get_period_for_date(day("2025-01-31"));
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((**found).id, january_.id);
    auto after = repo().get_period_for_date(day("2025-02-01"));
    EXPECT_EQ((**after).period_name, "Mid Jan");
}

// ---- Revaluation lines -----------------------------------------------------------------------------

RevaluationLine measured(std::string_view adjustment, NormalBalance normal) {
    // Fills only what the line builder needs here. The number and currency come back in the
    // description that the test checks.
    return RevaluationLine{.account_id = Uuid::new_v4(), .account_number = "1300",
                           .currency = CurrencyCode::literal("EUR"), .normal_balance = normal,
                           .adjustment = dec(adjustment)};
}

// A positive adjustment raises the account on its normal side, and a negative one goes to the
// other side. The gain account takes the opposite of the total, so the entry balances.
TEST(FxRevaluationLines, MoveEachAccountInItsNormalDirectionAndBalanceOnTheGainAccount) {
    const Uuid fx = Uuid::new_v4();
    struct Case {
        std::vector<RevaluationLine> in;
        std::vector<std::pair<std::string, std::string>> sides;  // debit, credit per output line
    };
    // In the third case -3 and 3 cancel out, so the two lines already balance and no gain line
    // follows. In the last one the adjustments are zero, whatever their scale, and there are no
    // lines at all.
    const std::vector<Case> cases{
        {{measured("12.50", NormalBalance::Debit)}, {{"12.50", "0"}, {"0", "12.50"}}},
        {{measured("12.50", NormalBalance::Credit)}, {{"0", "12.50"}, {"12.50", "0"}}},
        {{measured("-3", NormalBalance::Debit), measured("3", NormalBalance::Debit)}, {{"0", "3"}, {"3", "0"}}},
        {{measured("0", NormalBalance::Debit), measured("0.00", NormalBalance::Credit)}, {}},
    };
    for (const Case& c : cases) {
        auto out = velmora::core::build_fx_revaluation_lines(c.in, fx);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->size(), c.sides.size());
        for (std::size_t i = 0; i < out->size(); ++i) {
            EXPECT_EQ((*out)[i].debit_amount.to_string(), c.sides[i].first);
            EXPECT_EQ((*out)[i].credit_amount.to_string(), c.sides[i].second);
            EXPECT_EQ((*out)[i].reference_type, "fx_revaluation");
        }
        // Picks the cases with one account and a gain line after it. The third case also has two
        // lines, but its second belongs to an account and would not match these checks.
        if (out->size() == 2 && c.in.size() == 1) {
            EXPECT_EQ((*out)[0].description, "FX revaluation of 1300 (EUR)");
            EXPECT_EQ((*out)[0].reference_id, c.in[0].account_id);
            EXPECT_EQ((*out)[1].account_id, fx);
            EXPECT_EQ((*out)[1].description, "Unrealized FX gain/loss");
            // The gain line sums up the accounts and so refers to none of them; each account line
            // carries the id of its own account.
            EXPECT_FALSE((*out)[1].reference_id);
        }
    }
}

// ---- Events ------------------------------------------------------------------------------------------

class LedgerEventsTest : public GeneralLedgerTest {
protected:
    void SetUp() override {
        // The backend works on the pool that this opens, so it comes first. The subscription comes
        // last, once the chart and January are in place and before a test does its own work.
        GeneralLedgerTest::SetUp();
        velmora::events::EventHubOptions options;
        options.runtime = velmora::events::RuntimeChoice::Unavailable;
        hub_ = velmora::events::make_event_hub({}, options);
        backend_.emplace(pool_);
        receiver_.emplace(hub_->bus().subscribe());
    }

    // The events of that kind published since the last call, in order.
    template <class Record>
    std::vector<Record> published() {
        // Empties the receiver, and events of another kind are thrown away on the way. A test that
        // wants two kinds from the same step cannot get the second with another call.
        std::vector<Record> out;
        for (auto event = receiver_->try_recv(); event; event = receiver_->try_recv()) {
            if (const Record* r = event->template get_if<Record>()) out.push_back(*r);
        }
        return out;
    }

    // Held as optional because it can only be built once SetUp has a pool; the receiver likewise
    // has to wait for the hub.
    std::optional<velmora::db::SqliteBackend> backend_;  // over the pool SetUp opens
    std::shared_ptr<velmora::events::EventHub> hub_;
    std::optional<velmora::events::BusReceiver> receiver_;
};

TEST_F(LedgerEventsTest, TheCloseIsPublishedUnlessADryRun) {
    using velmora::events::MonthEndCloseCompleted;
    post_sale();
    // Returns a report but changes nothing, so the same period can still be closed for real
    // further down.
    auto dry = velmora::db::close_month(*backend_, *hub_, january_.id, {.dry_run = true});
    ASSERT_TRUE(dry) << error_text(dry);
    EXPECT_TRUE(published<MonthEndCloseCompleted>().empty());  // a dry run publishes nothing
    // Even with all four steps skipped the run counts as completed and is published, with no
    // closing entry to name. The period stays open for the next call.
    auto skipped = velmora::db::close_month(*backend_, *hub_, january_.id,
                                            {.skip_depreciation = true, .skip_revenue_recognition = true,
                                             .skip_fx_revaluation = true, .skip_period_close = true});
    ASSERT_TRUE(skipped) << error_text(skipped);
    auto real = velmora::db::close_month(*backend_, *hub_, january_.id, {});
    ASSERT_TRUE(real) << error_text(real);
    auto events = published<MonthEndCloseCompleted>();
    // One event from the skipped run and one from the real close, in that order.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[0].closing_entry_id);
    EXPECT_EQ(events[0].period_name, "Jan 2025");
    EXPECT_EQ(events[1].closing_entry_id, real->closing_entry->id);
    // No account in a foreign currency exists here, so the close finds nothing to revalue.
    EXPECT_EQ(events[1].fx_unrealized_gain_loss.to_string(), "0");
}

TEST_F(LedgerEventsTest, ARevaluationIsPublishedOnlyWhenItBooks) {
    using velmora::events::FxRevaluationPosted;
    auto foreign = repo().create_account({.account_number = "1300", .name = "Bank EUR",
                                          .currency = CurrencyCode::literal("EUR")});
    ASSERT_TRUE(foreign);
    // Booked one for one, so the account is carried at 100 until it is revalued.
    ASSERT_TRUE(book({line("1300", "100", "0"), line("3100", "0", "100")}));
    auto first = velmora::db::revalue_and_publish(*backend_, *hub_, day("2025-01-31"), std::nullopt);
    ASSERT_TRUE(first) << error_text(first);
    // Same date and same rate: the first run already brought the account to its revalued amount,
    // so nothing is left to adjust. The call still succeeds, but with no journal entry and
    // therefore no event.
    auto second = velmora::db::revalue_and_publish(*backend_, *hub_, day("2025-01-31"), std::nullopt);
    ASSERT_TRUE(second) << error_text(second);
    EXPECT_FALSE(second->journal_entry);
    auto events = published<FxRevaluationPosted>();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].journal_entry_id, first->journal_entry->id);
    // The test sets no rate and so uses the one a new database holds. At 1.09 the 100 become
    // 109.00, a gain of 9.00.
    EXPECT_EQ(events[0].total_unrealized_gain_loss.to_string(), "9.00");
    EXPECT_EQ(events[0].base_currency.as_str(), "USD");
}

// Months of foreign revenue and expenses, each closed by close_month, which first revalues at the
// month's rate. The test keeps each account's foreign balance and carrying value itself: a close
// must bring both to zero, so every close reports the gain or loss of its own month's activity
// alone, and a month without foreign activity books none, whatever the rate.
TEST_F(LedgerEventsTest, EachCloseRevaluesOnlyItsOwnMonthsForeignActivity) {
    using velmora::core::Currency;
    using velmora::core::GlAccountType;
    const CurrencyCode eur = CurrencyCode::literal("EUR");
    for (auto [number, type] : {std::pair{"4300", GlAccountType::Revenue}, std::pair{"6300", GlAccountType::Expense}}) {
        ASSERT_TRUE(repo().create_account(
            {.account_number = number, .name = number, .account_type = type, .currency = eur}));
    }
    velmora::db::CurrencyRepository rates(pool_);
    struct Month {
        std::string start, end, rate, revenue, expense;  // foreign amounts booked in the month
    };
    // The rates and amounts cover months with and without foreign activity. A rate that changes in
    // a month with nothing new is the telling case: a balance left over from March would produce a
    // gain in April.
    const std::vector<Month> months{
        {"2025-01-01", "2025-01-31", "1.09", "100", "0"},
        {"2025-02-01", "2025-02-28", "1.09", "0", "0"},  // unchanged rate, nothing new
        {"2025-03-01", "2025-03-31", "1.10", "50", "20"},
        {"2025-04-01", "2025-04-30", "1.20", "0", "0"},  // a changed rate, nothing new
        {"2025-05-01", "2025-05-31", "1.085", "33.33", "7.77"},
    };
    // What the test expects of each account, worked out apart from the ledger so that the two can
    // be compared.
    struct Held {
        std::string number;
        bool revenue;
        Decimal foreign, carrying;  // as the revaluation reads them
    };
    std::vector<Held> held{{"4300", true, {}, {}}, {"6300", false, {}, {}}};
    // The balance the revaluation measures: every posted line but its own, signed by the type.
    auto foreign_balance = [&](const Held& h) {
        auto lines = repo().get_account_ledger(acct(h.number), {.status = JournalEntryStatus::Posted});
        EXPECT_TRUE(lines) << error_text(lines);
        Decimal sum;
        for (const velmora::core::JournalEntryLine& l : *lines) {
            // The revaluation's lines hold base-currency differences and not foreign amounts, so
            // adding them would distort the foreign balance.
            if (l.reference_type == "fx_revaluation") continue;
            // Revenue grows by credits and an expense by debits, so both come out positive when
            // the month adds to them.
            const Decimal moved = h.revenue ? *l.credit_amount.checked_sub(l.debit_amount)
                                            : *l.debit_amount.checked_sub(l.credit_amount);
            sum = *sum.checked_add(moved);
        }
        return sum;
    };
    Decimal retained;  // the revaluation moves income between accounts, never in or out of it
    for (std::size_t i = 0; i < months.size(); ++i) {
        const Month& m = months[i];
        SCOPED_TRACE(m.start);
        // SetUp has already opened January, so only the later months get a new period.
        const GlPeriod period = i == 0 ? january_ : open_period("M" + m.start, static_cast<std::int32_t>(i + 1),
                                                                m.start, m.end);
        // Set before the close, which takes the rate as it stands at that moment.
        ASSERT_TRUE(rates.set_rate({.base_currency = Currency::Eur, .quote_currency = Currency::Usd,
                                    .rate = dec(m.rate)}));
        // Gives each month some income in the base currency. Without it, February and April would
        // have nothing to close and would end in an error instead of a report.
        ASSERT_TRUE(book({line("1010", "10", "0"), line("4010", "0", "10")}, true, m.start));
        retained = *retained.checked_add(dec("10"));
        // A line with zero on both sides is refused, so a month without an amount books no entry.
        if (m.revenue != "0") {
            ASSERT_TRUE(book({line("1010", m.revenue, "0"), line("4300", "0", m.revenue)}, true, m.start));
        }
        if (m.expense != "0") {
            ASSERT_TRUE(book({line("6300", m.expense, "0"), line("1010", "0", m.expense)}, true, m.start));
        }
        // Account 3100 should gain the amounts as booked, without any effect of the rate. After
        // January that is 10 + 100 = 110, and after March 160.
        retained = *(*retained.checked_add(dec(m.revenue))).checked_sub(dec(m.expense));
        Decimal gain;
        bool adjusted = false;
        for (Held& h : held) {
            const Decimal booked = dec(h.revenue ? m.revenue : m.expense);
            h.foreign = *h.foreign.checked_add(booked);
            h.carrying = *h.carrying.checked_add(booked);
            // In May, 33.33 x 1.085 = 36.16305 rounds to 36.16, an adjustment of 2.83; 7.77 x
            // 1.085 = 8.43045 rounds to 8.43, an adjustment of 0.66. Each account is rounded by
            // itself before the sum is taken.
            const Decimal revalued = (*h.foreign.checked_mul(dec(m.rate)))
                                         .round_dp(2, velmora::primitives::RoundingStrategy::HalfEven);
            const Decimal adjustment = *revalued.checked_sub(h.carrying);
            // More revenue means a larger credit, which the gain account meets with a debit, so it
            // counts as a loss. For March this gives -5.00 + 2.00 = -3.00, and for May -2.83 +
            // 0.66 = -2.17.
            gain = *gain.checked_add(h.revenue ? adjustment.negate() : adjustment);
            // Kept apart from the gain, because two adjustments that cancel out would still book
            // an entry while the gain is zero.
            adjusted = adjusted || !adjustment.is_zero();
            h.foreign = Decimal();  // what the close leaves, in both measures
            h.carrying = Decimal();
        }

        // Runs the steps in one call: revalue at the month's rate, then close the income accounts,
        // the adjusted amounts included.
        auto report = velmora::db::close_month(*backend_, *hub_, period.id, {});
        ASSERT_TRUE(report) << error_text(report);
        EXPECT_EQ(report->fx_revaluation.total_amount, gain)
            << report->fx_revaluation.total_amount.to_string() << " against " << gain.to_string();
        // February and April expect no entry, since both accounts start and end those months at
        // zero.
        EXPECT_EQ(report->fx_revaluation.entry_count, adjusted ? 1u : 0u);
        ASSERT_TRUE(report->closing_entry);
        // Collects the lines of the revenue account. The expense account may carry marked lines as
        // well and is passed over.
        std::vector<std::pair<std::string, std::string>> foreign_lines;  // debit, reference type
        for (const velmora::core::JournalEntryLine& l : report->closing_entry->lines) {
            if (l.account_id == acct("4300")) {
                foreign_lines.emplace_back(l.debit_amount.to_string(), l.reference_type.value_or(""));
            } else if (l.account_id != acct("6300")) {
                EXPECT_FALSE(l.reference_type) << l.account_number.value_or("");  // a base-currency account: one plain line
            }
        }
        if (i == 0) {  // the revaluation's share closes on a line of its own, marked as the revaluation's
            // The account stands at 109.00 after the revaluation and is cleared in two parts. One
            // unmarked line of 109.00 would set its foreign balance to 100 - 109 = -9, and the
            // next revaluation would report a gain on that remainder.
            EXPECT_EQ(foreign_lines,
                      (std::vector<std::pair<std::string, std::string>>{{"100.00", ""}, {"9.00", "fx_revaluation"}}));
        }
        for (const Held& h : held) {
            // Checks both measures, first the foreign balance from the posted lines and then the
            // carrying value in the account. Either one left over would leak into the next month's
            // gain.
            EXPECT_TRUE(foreign_balance(h).is_zero()) << h.number << " " << foreign_balance(h).to_string();
            EXPECT_TRUE(dec(balance(h.number)).is_zero()) << h.number << " " << balance(h.number);
        }
        EXPECT_EQ(dec(balance("3100")), retained) << balance("3100") << " against " << retained.to_string();
        auto after = repo().get_income_statement(day(m.start), day(m.end));
        ASSERT_TRUE(after);
        // The closing entry is dated inside the month and cancels its income, so the statement of
        // a closed month lists no accounts.
        EXPECT_TRUE(after->revenue.empty() && after->expenses.empty());
    }
}


}  // namespace
