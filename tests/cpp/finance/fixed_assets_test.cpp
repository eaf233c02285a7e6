// Tests of the fixed-asset register on real SQLite files: the stored method JSON and the row
// readers, the events of service, disposal, write-off and depreciation (and none on failure),
// and the ledger entry of a posting, settled in the posting's own transaction.
#include "db/repos/finance/fixed_assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/general_ledger_close.hpp"
#include "db/repos/finance/fixed_asset_events.hpp"
#include "ledger_posting_support.hpp"

namespace {

using velmora::core::DepreciationMethod;
using velmora::core::DepreciationMethodKind;
using velmora::core::FixedAsset;
using velmora::core::GlAccountSubType;
using velmora::core::GlAccountType;
using velmora::core::JournalEntry;
using velmora::db::FixedAssetRepository;
using velmora::testing::day;
using velmora::testing::dec;
using velmora::testing::error_text;

// ---- Stored method JSON ------------------------------------------------------------------------

struct MethodText {
    const char* text;
    // Rows that expect a refusal leave this as {}. The value is not compared there, because the
    // test returns before it looks at the parsed method.
    DepreciationMethodKind kind;
    const char* rate;   // expected rate text, or "" for none
    const char* error;  // a part of the reader's reason, or "" when the text reads
};

class MethodJsonTest : public ::testing::TestWithParam<MethodText> {};

// A row with error text must be refused with a reason that contains that text; a row without it
// must parse. Rates are compared as text, so the scale counts: "0.2500" has to come back as
// "0.2500", while the exponent form "2.5e-1" comes back as "0.25".
TEST_P(MethodJsonTest, ReadsTheObjectAndArrayForms) {
    const MethodText& c = GetParam();
    auto m = velmora::core::parse_depreciation_method_json(c.text);
    // Tests the first character, so an empty string selects the branch for texts that must parse.
    if (*c.error) {
        ASSERT_FALSE(m) << c.text;
        EXPECT_NE(m.error().to_string().find(c.error), std::string::npos) << m.error().to_string();
        return;
    }
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(m->kind, c.kind);
    // A missing rate compares equal to "". This is how the straight_line row with a rate of "9"
    // shows that the reader drops a rate its method has no use for.
    EXPECT_EQ(m->rate ? m->rate->to_string() : "", c.rate);
}

// The accepted rows cover fields in either order, a rate given as a string, a plain number or an
// exponent, the array form, and blanks around the object. The refused rows fix the strict side:
// variant names are case-sensitive, a repeated field is an error even when both values agree, a
// bare string is not a method, and nothing may follow the closing brace.
INSTANTIATE_TEST_SUITE_P(
    Texts, MethodJsonTest,
    ::testing::Values(
        MethodText{R"({"rate":"0.2500","method":"declining_balance"})", DepreciationMethodKind::DecliningBalance,
                   "0.2500", ""},
        MethodText{R"({"method":"straight_line","rate":"9"})", DepreciationMethodKind::StraightLine, "", ""},
        MethodText{R"({"method":"declining_balance","rate":0.3})", DepreciationMethodKind::DecliningBalance, "0.3",
                   ""},
        MethodText{R"({"method":"declining_balance","rate":"2.5e-1"})", DepreciationMethodKind::DecliningBalance,
                   "0.25", ""},
        MethodText{R"(["declining_balance","0.5"])", DepreciationMethodKind::DecliningBalance, "0.5", ""},
        MethodText{R"( {"method":"units_of_production"} )", DepreciationMethodKind::UnitsOfProduction, "", ""},
        MethodText{R"({"method":"declining_balance"})", {}, "", "missing field `rate`"},
        MethodText{R"({"method":"Straight_line"})", {}, "", "unknown variant `Straight_line`"},
        MethodText{R"({"rate":"1"})", {}, "", "missing field `method`"},
        MethodText{R"({"method":"straight_line","method":"straight_line"})", {}, "", "duplicate field `method`"},
        MethodText{R"({"method":"declining_balance","rate":true})", {}, "",
                   "a Decimal type representing a fixed-point number"},
        MethodText{R"("straight_line")", {}, "", "internally tagged enum DepreciationMethod"},
        MethodText{R"({"method":"straight_line"} x)", {}, "", "trailing characters"}));

// The writer puts method before rate, adds no spaces, writes the rate as a string, and leaves the
// field out when there is no rate. Stored rows hold this text, so a change of form shows here
// first.
TEST(MethodJsonWriteTest, WritesCompactTextThatReadsBack) {
    const DepreciationMethod declining{.kind = DepreciationMethodKind::DecliningBalance, .rate = dec("0.1250")};
    EXPECT_EQ(velmora::core::depreciation_method_to_json(declining), R"({"method":"declining_balance","rate":"0.1250"})");
    EXPECT_EQ(velmora::core::depreciation_method_to_json({.kind = DepreciationMethodKind::UnitsOfProduction}),
              R"({"method":"units_of_production"})");
    auto back = velmora::core::parse_depreciation_method_json(velmora::core::depreciation_method_to_json(declining));
    ASSERT_TRUE(back);
    // Compared as text because 0.125 and 0.1250 are the same number; a numeric comparison would
    // miss a round trip that lost the trailing zero.
    EXPECT_EQ(back->rate->to_string(), "0.1250");
}

// ---- The longest lives --------------------------------------------------------------------------

// A life is counted in months from the in-service date, or from the acquisition date while the
// asset has none; a life whose months run past the year 9999 (or an asset that starts before the
// year 1) has no schedule, whatever the method, and is refused before anything is allocated.
struct LifeCase {
    const char* acquired;
    const char* in_service;  // "" for none
    // The field is 32 bits wide and unsigned, so the table can go up to 4294967295, a count that
    // would overflow if month arithmetic were done in a signed int of that size.
    std::uint32_t months;
    bool declining;
    bool made;
};

class LongestLifeTest : public ::testing::TestWithParam<LifeCase> {};

// The asset is built in memory and goes straight to the schedule calculation, with no database. A
// life that fits must give one entry a month, numbered from 1, and end on the salvage value of
// 100.
TEST_P(LongestLifeTest, AScheduleIsMadeOnlyWhileItsMonthsFallInTheStoredYears) {
    const LifeCase& c = GetParam();
    FixedAsset a{.acquisition_date = day(c.acquired),
                 .acquisition_cost = dec("1000"),
                 .salvage_value = dec("100"),
                 .useful_life_months = c.months};
    if (*c.in_service) a.in_service_date = day(c.in_service);
    // Even if a full 1 percent were taken every month, 120 months would leave about 299 of the
    // 1000. The final book value of 100 therefore holds only because the last period takes
    // whatever remains above the salvage value.
    if (c.declining) a.depreciation_method = {.kind = DepreciationMethodKind::DecliningBalance, .rate = dec("0.01")};
    auto entries = velmora::core::compute_depreciation_schedule(a);
    if (!c.made) {
        ASSERT_FALSE(entries);
        // A life that runs out of the calendar reports the same fault whatever the method, so
        // callers cannot tell the two refusals apart by the code alone.
        EXPECT_EQ(entries.error(), velmora::core::ScheduleFault::NotTimeBased);
        return;
    }
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), c.months);
    EXPECT_EQ(entries->back().period, c.months);
    EXPECT_TRUE(entries->back().book_value == dec("100")) << entries->back().book_value.to_string();
}

// The month of the start counts as the first. From January 9990 to December 9999 is 10 x 12 = 120
// months, so 121 is refused, and from January of year 1 it is 9999 x 12 = 119988. The same 119988
// months fail once an in-service date of 2025 replaces the start, which shows that the in-service
// date wins over the acquisition date.
INSTANTIATE_TEST_SUITE_P(
    Lives, LongestLifeTest,
    ::testing::Values(LifeCase{"2025-01-01", "9990-01-31", 120, false, true},
                      LifeCase{"2025-01-01", "9990-01-31", 121, false, false},
                      LifeCase{"9990-01-01", "", 120, true, true},
                      LifeCase{"9990-01-01", "", 121, true, false},
                      LifeCase{"0001-01-01", "", 119988, false, true},
                      LifeCase{"0001-01-01", "", 119989, false, false},
                      LifeCase{"0001-01-01", "2025-01-01", 119988, false, false},
                      LifeCase{"0000-12-31", "", 1, false, false},
                      LifeCase{"2025-01-01", "2025-01-01", 600, false, true},
                      LifeCase{"2025-01-01", "2025-01-01", 20'000'000, false, false},
                      LifeCase{"2025-01-01", "2025-01-01", 4'294'967'295u, true, false}));

// ---- The store ---------------------------------------------------------------------------------

class FixedAssetTest : public velmora::testing::LedgerPostingTest<FixedAssetRepository> {
protected:
    // With the defaults, 1200 over 12 months and no salvage value gives 100 a period, the figure
    // the tests below count with. The in-service date is set at creation, so they can post
    // depreciation without a separate step to place the asset in service. A cost or life passed in
    // changes the amount a period.
    FixedAsset make(std::string_view cost = "1200", std::uint32_t months = 12,
                    std::optional<velmora::core::Uuid> expense = std::nullopt) {
        auto a = repo().create({.name = "Press",
                                .category = velmora::core::FixedAssetCategory::Machinery,
                                .acquisition_date = day("2025-01-01"),
                                .acquisition_cost = dec(cost),
                                .salvage_value = dec("0"),
                                .useful_life_months = months,
                                .in_service_date = day("2025-01-01"),
                                .depreciation_expense_account_id = expense});
        EXPECT_TRUE(a) << error_text(a);
        // The schedule has to exist before a test posts, since posting marks its stored entries.
        // The asset handed back is the one create returned, so later changes must be read from the
        // store.
        EXPECT_TRUE(repo().generate_schedule(a->id));
        return *a;
    }

    // Filters on the source document type, so other entries, such as the sale booked in the
    // month-end test, are not counted. A failed read is reported as a test failure and then gives
    // an empty list, so the caller can go on. Callers do not rely on the order of the list.
    std::vector<JournalEntry> entries() {
        auto e = gl_->list_journal_entries({.source_document_type = std::string("fixed_asset_depreciation")});
        EXPECT_TRUE(e) << error_text(e);
        return e ? *e : std::vector<JournalEntry>();
    }

    // Reads the raw column text past the repository, so the tests check what was stored and not
    // what the row reader makes of it. The column name is pasted into the SQL and must be a plain
    // name.
    std::string asset_value(const FixedAsset& a, const std::string& column) {
        return value("SELECT " + column + " FROM fixed_assets WHERE id = '" + a.id.to_string() + "'");
    }
};

// Values are written with direct SQL, because the repository would not produce them. The test then
// checks how the reader treats each: some unusual forms are accepted, and the rest fail with a
// message that names the column and quotes the stored text.
TEST_F(FixedAssetTest, StoredWordsAndTextsReadWithTheirColumnMessages) {
    FixedAsset a = make();
    const std::string where = " WHERE id = '" + a.id.to_string() + "'";
    // Words match without regard to case, and an empty location_id reads as no location. An empty
    // in_service_date gets no such leniency, as the cases below show.
    exec("UPDATE fixed_assets SET category = 'Computer_HARDWARE', status = 'IN_SERVICE', location_id = ''" + where);
    auto read = repo().get(a.id);
    ASSERT_TRUE(read) << error_text(read);
    EXPECT_EQ((*read)->category, velmora::core::FixedAssetCategory::ComputerHardware);
    EXPECT_FALSE((*read)->location_id);

    struct Bad {
        std::string set;
        std::string message;
    };
    // Longer than the 50 characters a JSON message quotes, so the cut is visible. The dots follow
    // even a short text such as 'nope'.
    const std::string long_text(80, 'x');
    // A leading blank is enough to make a category unknown, since the text is not trimmed.
    // Proceeds are needed once a disposal date is present: NULL then reads as empty text and fails
    // as a decimal.
    const std::vector<Bad> cases = {
        {"category = ' vehicle'",
         "Invalid velmora_core::models::fixed_asset::FixedAssetCategory for fixed_asset.category: ' vehicle' - "
         "Matching variant not found"},
        {"disposal_date = '2025-02-01', disposal_proceeds = NULL",
         "Invalid decimal for fixed_asset.disposal_proceeds: '' - "},
        {"in_service_date = ''", "Invalid date for fixed_asset.in_service_date: '' - "},
        {"depreciation_method = '" + long_text + "'",
         "Invalid JSON for fixed_asset.depreciation_method: '" + std::string(50, 'x') + "...' - "},
        {"depreciation_method = 'nope'", "Invalid JSON for fixed_asset.depreciation_method: 'nope...' - "},
    };
    for (const Bad& c : cases) {
        // Puts back good values first, so that the row about to be written is the only bad one and
        // an earlier case cannot supply the error. It is a separate statement because the case
        // sets one of the same columns again.
        exec("UPDATE fixed_assets SET category = 'machinery', in_service_date = '2025-01-01', disposal_date = NULL, "
             "depreciation_method = '{\"method\":\"straight_line\"}'" + where);
        exec("UPDATE fixed_assets SET " + c.set + where);
        const std::string text = error_text(repo().get(a.id));
        // Searches for the part up to the dash and leaves the parser's own wording after it open.
        EXPECT_NE(text.find("Database error: Conversion error from type Text at index: 0, " + c.message),
                  std::string::npos)
            << text;
    }
    // Without a disposal date there is no disposal, even though notes are present. The created_at
    // value also shows that a timestamp with a blank and no offset is readable.
    exec("UPDATE fixed_assets SET depreciation_method = '{\"method\":\"straight_line\"}', disposal_date = NULL,"
         " disposal_notes = 'ignored', created_at = '2025-01-01 10:00:00', in_service_date = '2025-01-01'" + where);
    auto plain = repo().get(a.id);
    ASSERT_TRUE(plain) << error_text(plain);
    EXPECT_FALSE((*plain)->disposal);
    // One unknown status in the first period is enough to fail the read of the whole schedule.
    exec("UPDATE fixed_asset_depreciation_entries SET status = 'gone' WHERE period = 1");
    EXPECT_NE(error_text(repo().get_schedule(a.id))
                  .find("Invalid velmora_core::models::fixed_asset::DepreciationEntryStatus for "
                        "depreciation_entry.status: 'gone' - Matching variant not found"),
              std::string::npos);
}

TEST_F(FixedAssetTest, TheFourEventsFollowTheirChangesAndNoneFollowsARefusal) {
    using namespace velmora::events;
    FixedAsset a = make();
    // Three periods posted in one call give one event, with 3 x 100 = 300 as its amount. As this
    // is the first posting, the accumulated figure is 300 too.
    auto posted = velmora::db::post_fixed_asset_depreciation(*backend_, *hub_, a.id, 3);
    ASSERT_TRUE(posted) << error_text(posted);
    auto dep = published<DepreciationPosted>();
    ASSERT_EQ(dep.size(), 1u);
    EXPECT_EQ(dep[0].periods, 3u);
    EXPECT_EQ(dep[0].amount.to_string(), "300");
    EXPECT_EQ(dep[0].accumulated_depreciation.to_string(), "300");

    // Two refusals, negative proceeds and zero periods, come before the real sale. The single
    // disposal event counted afterwards must therefore belong to the sale.
    EXPECT_FALSE(velmora::db::dispose_fixed_asset(*backend_, *hub_, a.id, day("2025-06-30"), dec("-1"), {}));
    EXPECT_FALSE(velmora::db::post_fixed_asset_depreciation(*backend_, *hub_, a.id, 0));
    auto sold = velmora::db::dispose_fixed_asset(*backend_, *hub_, a.id, day("2025-06-30"), dec("500.00"), {});
    ASSERT_TRUE(sold) << error_text(sold);
    auto disposed = published<FixedAssetDisposed>();
    ASSERT_EQ(disposed.size(), 1u);
    EXPECT_EQ(disposed[0].proceeds.to_string(), "500.00");
    // The book value is 1200 - 300 = 900, so selling for 500.00 loses 400.00. The two decimals
    // come from the proceeds.
    EXPECT_EQ(disposed[0].gain_loss.to_string(), "-400.00");
    EXPECT_EQ(disposed[0].disposal_date, day("2025-06-30"));
    // A disposed asset cannot also be written off, and the refused attempt must leave no event
    // behind.
    EXPECT_FALSE(velmora::db::write_off_fixed_asset(*backend_, *hub_, a.id, day("2025-07-01"), {}));
    EXPECT_TRUE(published<FixedAssetWrittenOff>().empty());

    // Created without an in-service date, so it can be placed in service here. The second attempt
    // is refused, and the count of one event shows that it published nothing.
    auto draft = repo().create({.name = "Desk", .acquisition_date = day("2025-01-01"), .acquisition_cost = dec("400.00"),
                                .salvage_value = dec("0"), .useful_life_months = 4});
    ASSERT_TRUE(draft);
    ASSERT_TRUE(velmora::db::place_fixed_asset_in_service(*backend_, *hub_, draft->id, day("2025-02-01")));
    EXPECT_FALSE(velmora::db::place_fixed_asset_in_service(*backend_, *hub_, draft->id, day("2025-02-01")));
    auto placed = published<FixedAssetPlacedInService>();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].in_service_date, day("2025-02-01"));
    EXPECT_EQ(placed[0].acquisition_cost.to_string(), "400.00");
    ASSERT_TRUE(velmora::db::write_off_fixed_asset(*backend_, *hub_, draft->id, day("2025-03-01"), {}));
    auto off = published<FixedAssetWrittenOff>();
    ASSERT_EQ(off.size(), 1u);
    // Nothing has been depreciated, so the loss is the full cost of 400.00.
    EXPECT_EQ(off[0].loss.to_string(), "400.00");
    EXPECT_EQ(off[0].write_off_date, day("2025-03-01"));
}

// Postings released together on two backends each publish the rise they made themselves: the
// amounts add up to the accumulated depreciation, once each.
TEST_F(FixedAssetTest, PostingsAtOnceEachPublishTheirOwnRise) {
    using velmora::events::DepreciationPosted;
    FixedAsset a = make();
    // Fewer than the 12 periods of the schedule, so there is a period for each posting and none
    // has a reason to be refused.
    constexpr int kPostings = 6;
    // One slot for each posting, written only by the call with that index, so the concurrent calls
    // share no string. Comparing the whole list with empty strings later shows which posting
    // failed and why.
    std::vector<std::string> refusals(kPostings);
    at_once(kPostings, [&](const velmora::db::SqliteBackend& backend, velmora::events::EventHub& hub, int i) {
        auto posted = velmora::db::post_fixed_asset_depreciation(backend, hub, a.id, 1);
        if (!posted) refusals[i] = error_text(posted);
    });
    EXPECT_EQ(refusals, std::vector<std::string>(kPostings));
    std::vector<std::string> amounts;
    for (const DepreciationPosted& e : published<DepreciationPosted>()) amounts.push_back(e.amount.to_string());
    // An amount worked out from a total read before another posting committed would show up here
    // as 200 or more.
    EXPECT_EQ(amounts, std::vector<std::string>(kPostings, "100"));
    EXPECT_EQ(asset_value(a, "accumulated_depreciation"), "600");
    // Six separate rows must be marked. Two postings that took the same period would leave fewer,
    // even if the amounts looked right.
    EXPECT_EQ(value("SELECT COUNT(*) FROM fixed_asset_depreciation_entries WHERE status = 'posted'"), "6");
}

TEST_F(FixedAssetTest, APostingBooksOneBalancedEntryDatedToday) {
    // The asset names no accounts of its own, so the posting has to find both through their
    // sub-types in the chart.
    const auto expense = add_account("6100", GlAccountType::Expense, GlAccountSubType::DepreciationExpense);
    const auto accumulated = add_account("1590", GlAccountType::Asset, GlAccountSubType::AccumulatedDepreciation);
    // The entry is dated today and needs an open period that holds today.
    open_this_month();
    configure(true, false);
    FixedAsset a = make();
    // The second posting goes on where the first stopped, so the two cover periods 1-3 and period
    // 4, and each books an entry of its own.
    ASSERT_TRUE(repo().post_depreciation(a.id, 3));
    ASSERT_TRUE(repo().post_depreciation(a.id, 1));
    std::vector<JournalEntry> booked = entries();
    ASSERT_EQ(booked.size(), 2u);
    std::vector<std::string> descriptions;
    for (const JournalEntry& e : booked) {
        descriptions.push_back(e.description);
        EXPECT_EQ(e.entry_date, velmora::core::Timestamp::now().date());
        EXPECT_EQ(e.status, velmora::core::JournalEntryStatus::Posted);
        EXPECT_EQ(e.source_document_id, a.id);
        ASSERT_EQ(e.lines.size(), 2u);
        EXPECT_EQ(e.lines[0].account_id, expense);
        EXPECT_EQ(e.lines[0].description, "Depreciation Expense");
        EXPECT_EQ(e.lines[1].account_id, accumulated);
        EXPECT_EQ(e.lines[1].credit_amount, e.lines[0].debit_amount);
    }
    // Sorted because both entries have the same date. "period 4" comes before "periods 1-3", since
    // a blank sorts before the letter s.
    std::sort(descriptions.begin(), descriptions.end());
    EXPECT_EQ(descriptions, (std::vector<std::string>{"Depreciation " + a.asset_number + " period 4",
                                                      "Depreciation " + a.asset_number + " periods 1-3"}));
    EXPECT_EQ(value("SELECT debit_amount FROM gl_journal_entry_lines WHERE description = 'Depreciation Expense' "
                    "ORDER BY debit_amount DESC LIMIT 1"),
              "300");
}

// Each step removes one obstacle and expects the next one to be reported, which fixes the order of
// the checks: expense account, accumulated depreciation account, then the period of today.
TEST_F(FixedAssetTest, ARefusedEntryPostsNothingAndZeroBooksNothing) {
    configure(true, false);
    FixedAsset a = make();
    EXPECT_EQ(error_text(repo().post_depreciation(a.id, 2)),
              "Validation error: auto-post depreciation requires a depreciation_expense account on the asset or in "
              "the chart of accounts");
    add_account("6100", GlAccountType::Expense, GlAccountSubType::DepreciationExpense);
    EXPECT_EQ(error_text(repo().post_depreciation(a.id, 2)),
              "Validation error: auto-post depreciation requires a accumulated_depreciation account on the asset or "
              "in the chart of accounts");
    add_account("1590", GlAccountType::Asset, GlAccountSubType::AccumulatedDepreciation);
    const std::string today = velmora::core::Timestamp::now().date().to_string();
    EXPECT_EQ(error_text(repo().post_depreciation(a.id, 2)), "Validation error: No period found for date " + today);
    FixedAsset unknown_account = make("1200", 12, a.id);  // an id that names no account
    open_this_month();
    // The account id is only found missing when the entry is booked, so the depreciation must be
    // rolled back along with it. The count below covers the entries of both assets.
    EXPECT_EQ(error_text(repo().post_depreciation(unknown_account.id, 1)), "Record not found");
    EXPECT_EQ(asset_value(a, "accumulated_depreciation"), "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM fixed_asset_depreciation_entries WHERE status = 'posted'"), "0");
    EXPECT_TRUE(entries().empty());

    // A schedule of zero amounts posts and books nothing.
    FixedAsset tiny = make("0.01", 3);
    ASSERT_TRUE(repo().post_depreciation(tiny.id, 2));
    // One of the three periods is still to be posted, so the asset is not fully depreciated yet.
    EXPECT_EQ(asset_value(tiny, "status"), "in_service");
    EXPECT_TRUE(entries().empty());
    // The earlier refusals left the asset able to post as usual, and this is the first entry in
    // the ledger.
    ASSERT_TRUE(repo().post_depreciation(a.id, 1));
    EXPECT_EQ(entries().size(), 1u);
}

// ---- The month-end close -----------------------------------------------------------------------

struct CloseRun {
    // Also the suffix of the test's name, so it must be unique and made of characters GoogleTest
    // accepts there.
    const char* name;
    bool today_open;  // whether the month holding today is open beside the month closed
};

class MonthEndDepreciationTest : public FixedAssetTest, public ::testing::WithParamInterface<CloseRun> {};

// Last month closed today, as a month is closed after it ends: its depreciation is booked on its
// last day and closed with it, whatever period holds today; a posting of its own stays dated today.
TEST_P(MonthEndDepreciationTest, TheMonthsDepreciationIsBookedInTheMonthAndClosedWithIt) {
    using velmora::core::Date;
    const auto expense = add_account("6100", GlAccountType::Expense, GlAccountSubType::DepreciationExpense);
    add_account("1590", GlAccountType::Asset, GlAccountSubType::AccumulatedDepreciation);
    configure(true, false);
    const Date today = velmora::core::Timestamp::now().date();
    // With today at 15 March 2025, this_month is 1 March, first is 1 February and last is 28
    // February. Going back one day from the first of the month avoids working out the length of
    // the month before.
    const Date this_month = *Date::from_ymd(today.year(), today.month(), 1);
    const Date first = *this_month.add_months(-1);
    const Date last = *this_month.add_days(-1);
    open_period(first, last);
    if (GetParam().today_open) open_this_month();
    const velmora::core::Uuid closed = (*gl_->get_period_for_date(first))->id;
    // Gives the month an income of 500, so that after 100 of depreciation the close has a net
    // income of 400 to move.
    auto sale = gl_->create_journal_entry(
        {.entry_date = first,
         .description = "Sale",
         .auto_post = true,
         .lines = {{.account_id = account("1010"), .debit_amount = dec("500"), .credit_amount = dec("0")},
                   {.account_id = account("4010"), .debit_amount = dec("0"), .credit_amount = dec("500")}}});
    ASSERT_TRUE(sale) << error_text(sale);
    // In service from the first day of the month at 1200 over 12 months, so exactly one period of
    // 100 is due when the month ends.
    auto truck = repo().create({.name = "Truck", .acquisition_date = first, .acquisition_cost = dec("1200"),
                                .salvage_value = dec("0"), .useful_life_months = 12, .in_service_date = first});
    ASSERT_TRUE(truck) << error_text(truck);
    ASSERT_TRUE(repo().generate_schedule(truck->id));

    auto report = velmora::db::close_month(*backend_, *hub_, closed, {});
    ASSERT_TRUE(report) << error_text(report);
    EXPECT_EQ(report->depreciation.warnings, std::vector<std::string>());
    EXPECT_EQ(report->depreciation.entry_count, 1u);
    EXPECT_EQ(report->depreciation.total_amount.to_string(), "100");
    std::vector<JournalEntry> booked = entries();
    ASSERT_EQ(booked.size(), 1u);
    // Depreciation has to be booked before the closing entry is built; otherwise the expense would
    // stay open and net income would be 500.
    EXPECT_EQ(booked[0].entry_date.to_string(), last.to_string());
    ASSERT_TRUE(report->closing_entry);
    const std::vector<velmora::core::JournalEntryLine>& lines = report->closing_entry->lines;
    // The sales account, the depreciation expense and the net income: a debit of 500 against
    // credits of 100 and 400.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].account_id, expense);
    EXPECT_EQ(lines[1].credit_amount.to_string(), "100");
    EXPECT_EQ(lines[2].description, "Net income to Retained Earnings");
    EXPECT_EQ(lines[2].credit_amount.to_string(), "400");
    EXPECT_EQ((*gl_->get_account(expense))->current_balance.to_string(), "0");
    EXPECT_EQ((*gl_->get_account_by_number("3100"))->current_balance.to_string(), "400");

    if (!GetParam().today_open) {
        // A posting outside the close is dated today, so with no period for today it is refused,
        // although the asset still has periods left.
        EXPECT_EQ(error_text(repo().post_depreciation(truck->id, 1)),
                  "Validation error: No period found for date " + today.to_string());
        return;
    }
    auto now = gl_->get_income_statement(this_month, today);
    ASSERT_TRUE(now) << error_text(now);
    EXPECT_TRUE(now->revenue.empty() && now->expenses.empty());  // the month holding today saw none of it
    ASSERT_TRUE(repo().post_depreciation(truck->id, 1));
    booked = entries();
    ASSERT_EQ(booked.size(), 2u);
    // The list order is not assumed: whichever entry is not dated today must be the one from the
    // close.
    EXPECT_EQ(booked[0].entry_date == today ? booked[1].entry_date : booked[0].entry_date, last);
    EXPECT_TRUE(booked[0].entry_date == today || booked[1].entry_date == today);
}

INSTANTIATE_TEST_SUITE_P(Runs, MonthEndDepreciationTest,
                         ::testing::Values(CloseRun{"WithTheMonthOfTodayOpen", true},
                                           CloseRun{"WithNoPeriodForToday", false}),
                         [](const ::testing::TestParamInfo<CloseRun>& info) { return info.param.name; });

}  // namespace
