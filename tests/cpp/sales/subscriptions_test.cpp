// Tests of the subscription model and store on real SQLite files: the read forms of the
// enumerations, period lengths, the amount checks, plan codes, cycle amounts and line prices;
// then the store: number clashes, cycle updates, the atomic plan, subscribe and lifecycle
// writes, the interval filter over every spelling, the fixed-day period arithmetic and the
// refusal of periods past the timestamp range.
#include "db/repos/sales/subscriptions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/models/sales/subscription.hpp"
#include "storage_test_support.hpp"

namespace {

using namespace velmora::core;
using velmora::db::SubscriptionRepository;
using velmora::primitives::Decimal;
using velmora::testing::error_text;

// Unchecked dereference: for literals that parse. Their scale is kept, and many checks below
// depend on it.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// Also unchecked, so the text must be a valid RFC 3339 time.
Timestamp at(std::string_view rfc3339) { return *parse_rfc3339(rfc3339); }

// ---- Enumerations ----------------------------------------------------------------------------

// Which parser reads the text, and the stored text of the value it must give (none: refused).
struct ReadCase {
    // One of "interval", "status", "cycle", "plan" or "event"; read_as picks the parser by it.
    std::string kind;
    std::string text;
    std::optional<std::string> reads_as;
};

// Parses the text and turns the value back into its stored form, so enumerations of different
// types can share one table of cases. "Annual" becomes BillingInterval::Annual and then "yearly".
std::optional<std::string> read_as(const std::string& kind, const std::string& text) {
    // Generic, because each parser returns an optional of its own type and has its own function
    // back to text.
    auto stored = [](auto v, auto to_text) -> std::optional<std::string> {
        if (!v) return std::nullopt;
        return std::string(to_text(*v));
    };
    if (kind == "interval") return stored(parse_billing_interval(text), billing_interval_to_string);
    if (kind == "status") return stored(parse_subscription_status(text), subscription_status_to_string);
    if (kind == "cycle") return stored(parse_billing_cycle_status(text), billing_cycle_status_to_string);
    if (kind == "plan") return stored(parse_plan_status(text), plan_status_to_string);
    // Reached by "event", and by any misspelt kind too.
    return stored(parse_subscription_event_type(text), subscription_event_type_to_string);
}

class EnumReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(EnumReadTest, ReadsEveryAcceptedFormAndNothingElse) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(read_as(c.kind, c.text), c.reads_as) << c.kind << " '" << c.text << "'";
}

// The accepted forms differ by enumeration. Intervals take hyphens and underscores, while
// "past-due" and "trial-started" are refused. "canceled" reads for a subscription status and an
// event, but not for a cycle. Blanks are not trimmed, and underscores are not simply dropped:
// "paymentretrysucceeded" reads, "trial_started_" does not.
INSTANTIATE_TEST_SUITE_P(
    Subscriptions, EnumReadTest,
    ::testing::Values(ReadCase{"interval", "YEARLY", "yearly"}, ReadCase{"interval", "Annual", "yearly"},
                      ReadCase{"interval", "bi_weekly", "bi-weekly"}, ReadCase{"interval", "BiWeekly", "bi-weekly"},
                      ReadCase{"interval", "bi-weekly", "bi-weekly"}, ReadCase{"interval", "bi weekly", {}},
                      ReadCase{"interval", "fortnightly", {}}, ReadCase{"interval", "semi_annual", "semi-annual"},
                      ReadCase{"interval", " monthly", {}}, ReadCase{"interval", "Bi-Monthly", "bi-monthly"},
                      ReadCase{"status", "PASTDUE", "past_due"}, ReadCase{"status", "past-due", {}},
                      ReadCase{"status", "canceled", "cancelled"}, ReadCase{"status", "suspended", {}},
                      ReadCase{"cycle", "PAID", "paid"}, ReadCase{"cycle", "canceled", {}},
                      ReadCase{"cycle", "void", {}}, ReadCase{"plan", "Active", "active"},
                      ReadCase{"plan", "paused", {}}, ReadCase{"event", "TrialStarted", "trial_started"},
                      ReadCase{"event", "paymentretrysucceeded", "payment_retry_succeeded"},
                      ReadCase{"event", "trial-started", {}}, ReadCase{"event", "trial started", {}},
                      ReadCase{"event", "canceled", "cancelled"}, ReadCase{"event", "trial_Started", "trial_started"},
                      ReadCase{"event", "trial_started_", {}}));

// Display names are not the stored words: Biweekly is stored as "bi-weekly" and Annual as
// "yearly", so neither can stand in for the other.
TEST(SubscriptionEnums, DisplayNamesAreTheLowerCasedVariantNames) {
    EXPECT_EQ(billing_interval_display_name(BillingInterval::Biweekly), "biweekly");
    EXPECT_EQ(billing_interval_display_name(BillingInterval::Annual), "annual");
    EXPECT_EQ(subscription_status_display_name(SubscriptionStatus::PastDue), "pastdue");
    EXPECT_EQ(subscription_event_type_display_name(SubscriptionEventType::PaymentMethodUpdated),
              "paymentmethodupdated");
}

// ---- Pure rules ------------------------------------------------------------------------------

TEST(SubscriptionRules, PeriodsAreFixedDayCounts) {
    // 7 days of 86400 seconds.
    EXPECT_EQ(period_length(BillingInterval::Weekly, std::nullopt), 604800);
    // A month is 30 days, 30 * 86400 = 2592000. The custom day count of 12 is ignored because the
    // interval is not Custom.
    EXPECT_EQ(period_length(BillingInterval::Monthly, 12), 2592000);
    EXPECT_EQ(period_length(BillingInterval::Annual, std::nullopt), 31536000);
    // 45 * 86400 = 3888000; only Custom uses the day count.
    EXPECT_EQ(period_length(BillingInterval::Custom, 45), 3888000);
    // Custom without a day count falls back to the 30 days of a month.
    EXPECT_EQ(period_length(BillingInterval::Custom, std::nullopt), 2592000);
    // A start across 29 February still ends 365 days later at the same time of day.
    EXPECT_EQ(format_rfc3339(*add_period(at("2024-02-01T23:30:00+00:00"), 31536000)), "2025-01-31T23:30:00+00:00");
    // Three million days are over 8,200 years, so the end is refused. The 64-bit factor matters:
    // the product, 259,200,000,000 seconds, does not fit in 32 bits.
    EXPECT_EQ(error_text(add_period(at("2024-02-01T00:00:00+00:00"), std::int64_t{3000000} * kSecondsPerDay)),
              "Validation error: Subscription period end is out of range");
}

struct AmountCase {
    // An empty value means the amount was not given, and no error is reported for it.
    std::optional<std::string> price, setup_fee, percent, amount;
    std::string expected;  // "" when every check passes
};

class AmountCheckTest : public ::testing::TestWithParam<AmountCase> {};

// The validator adds its errors to the vector in a fixed order, and first_field_error turns the
// first of them into the result. An empty vector gives success.
TEST_P(AmountCheckTest, ReportsOnlyTheFirstFailure) {
    const AmountCase& c = GetParam();
    auto opt = [](const std::optional<std::string>& t) { return t ? std::optional<Decimal>(dec(*t)) : std::nullopt; };
    std::vector<FieldError> errors;
    validate_subscription_amounts(errors, opt(c.price), opt(c.setup_fee), opt(c.percent), opt(c.amount));
    auto r = first_field_error(std::move(errors));
    EXPECT_EQ(r ? std::string() : r.error().message(), c.expected);
}

// Both ends of the discount fraction, 0 and 1, are allowed, and 1.0001 is just outside. The case
// with three bad values reports the price, so the price comes before the discounts in the order of
// the checks.
INSTANTIATE_TEST_SUITE_P(
    Subscriptions, AmountCheckTest,
    ::testing::Values(AmountCase{"0", "0", "0", "0", ""}, AmountCase{{}, {}, "1", {}, ""},
                      AmountCase{{}, {}, "1.0001", {}, "Invalid input: discount_percent - must be a fraction between 0 and 1"},
                      AmountCase{{}, {}, "-0.01", {}, "Invalid input: discount_percent - must be a fraction between 0 and 1"},
                      AmountCase{"-1", {}, "-0.5", "-1", "Invalid input: price - cannot be negative"},
                      AmountCase{{}, "-0.01", {}, {}, "Invalid input: setup_fee - cannot be negative"},
                      AmountCase{{}, {}, {}, "-5", "Invalid input: discount_amount - cannot be negative"}));

TEST(SubscriptionRules, PlanCodesComeFromTheFirstTwentyKeptCharacters) {
    // The number is padded to four digits, so 7 becomes 0007.
    EXPECT_EQ(plan_code_from_name("Monthly Coffee Box", 7), "MONTHLY-COFFEE-BOX-0007");
    // No character of the name is kept, so "PLAN" takes its place. Of a longer number only the
    // last four digits stay: 12345 gives 2345.
    EXPECT_EQ(plan_code_from_name("***", 12345), "PLAN-2345");
    // The thirty letters are cut after the twentieth, T.
    EXPECT_EQ(plan_code_from_name("abcdefghijklmnopqrstuvwxyzabcd", 0), "ABCDEFGHIJKLMNOPQRST-0000");
    // Leading blanks use up places before they are trimmed; dropped characters do not.
    EXPECT_EQ(plan_code_from_name("   abcdefghijklmnopqrstuvwxyz", 1), "ABCDEFGHIJKLMNOPQ-0001");
    // Punctuation is dropped, but each blank becomes its own hyphen, hence the two after A. The
    // sharp s becomes SS in upper case.
    EXPECT_EQ(plan_code_from_name("a!!  b, straße", 99), "A--B-STRASSE-0099");
}

// The inputs of one cycle and the exact texts expected, so a change of scale fails a case even
// when the value is equal.
struct CycleCase {
    std::vector<std::string> line_totals;
    std::optional<std::string> amount, percent;
    std::string subtotal, discount, total;
};

class CycleAmountTest : public ::testing::TestWithParam<CycleCase> {};

TEST_P(CycleAmountTest, KeepsTheArithmeticsScaleAndClampsOnlyTheTotal) {
    const CycleCase& c = GetParam();
    std::vector<SubscriptionItem> items;
    // Only the line total is filled in, since the subtotal is the sum of these.
    for (const std::string& t : c.line_totals) items.push_back(SubscriptionItem{.line_total = dec(t)});
    auto opt = [](const std::optional<std::string>& t) { return t ? std::optional<Decimal>(dec(*t)) : std::nullopt; };
    auto r = billing_cycle_amounts(items, opt(c.amount), opt(c.percent));
    // An ASSERT, because the lines below read the value.
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->subtotal.to_string(), c.subtotal);
    EXPECT_EQ(r->discount.to_string(), c.discount);
    EXPECT_EQ(r->total.to_string(), c.total);
}

// Multiplying adds the scales: 29.99 * 0.10 = 2.9990, and the total is 26.9910. A fixed amount and
// a percentage add up: 5.00 + 10.0000 = 15.0000 off 100.00. A discount of 50.00 on 29.99 is
// reported in full while the total stops at 0. No lines give a subtotal of 0.
INSTANTIATE_TEST_SUITE_P(
    Subscriptions, CycleAmountTest,
    ::testing::Values(CycleCase{{"29.99"}, {}, "0.10", "29.99", "2.9990", "26.9910"},
                      CycleCase{{"60.00", "40.00"}, "5.00", "0.10", "100.00", "15.0000", "85.0000"},
                      CycleCase{{"29.99"}, "50.00", {}, "29.99", "50.00", "0"},
                      CycleCase{{}, "4.50", "0.10", "0", "4.50", "0"}, CycleCase{{}, {}, {}, "0", "0", "0"}));

TEST(SubscriptionRules, AnAmountPastTheDecimalRangeIsRefused) {
    // 2^96 - 1: a single line of it fits, but a sum of two or a quantity of 2 goes past the range.
    // Both come back as validation errors.
    const Decimal huge = dec("79228162514264337593543950335");
    std::vector<SubscriptionItem> items{SubscriptionItem{.line_total = huge}, SubscriptionItem{.line_total = huge}};
    EXPECT_EQ(error_text(billing_cycle_amounts(items, std::nullopt, std::nullopt)),
              "Validation error: Billing cycle amount exceeds the supported decimal range");
    EXPECT_EQ(error_text(line_total(huge, 2)),
              "Validation error: Subscription line total exceeds the supported decimal range");
}

TEST(SubscriptionRules, DerivedUnitPricesKeepFullPrecision) {
    // 29.99 / 3 does not end, so it is rounded at 28 significant digits, the last one up to 7. The
    // price is not rounded to cents.
    EXPECT_EQ(derived_unit_price(dec("29.99"), 3).to_string(), "9.996666666666666666666666667");
    // An exact quotient keeps the scale of the price: "10.00", not "10".
    EXPECT_EQ(derived_unit_price(dec("30.00"), 3).to_string(), "10.00");
    // A count of zero gives the price back unchanged instead of dividing by zero.
    EXPECT_EQ(derived_unit_price(dec("29.99"), 0).to_string(), "29.99");
    // The first part is printed in decimal, the second as eight upper-case hexadecimal digits with
    // leading zeros.
    EXPECT_EQ(subscription_number(1700000000123, 0xAB), "SUB-1700000000123-000000AB");
}

// Each guard looks at the status alone. Its message uses the stored text, "past_due", and not the
// display name "pastdue".
TEST(SubscriptionRules, GuardsNameTheStoredStatus) {
    EXPECT_TRUE(check_can_cancel(SubscriptionStatus::Paused));
    EXPECT_EQ(error_text(check_can_cancel(SubscriptionStatus::Expired)),
              "Validation error: Cannot cancel subscription in expired status");
    EXPECT_TRUE(check_can_pause(SubscriptionStatus::Trial));
    EXPECT_EQ(error_text(check_can_pause(SubscriptionStatus::PastDue)),
              "Validation error: Cannot pause subscription in past_due status");
    EXPECT_EQ(error_text(check_can_resume(SubscriptionStatus::Active)),
              "Validation error: Cannot resume subscription in active status");
    // A trial can be paused but not skipped, and this message does not name the status.
    EXPECT_EQ(error_text(check_can_skip(SubscriptionStatus::Trial)),
              "Validation error: Can only skip billing for active subscriptions");
}

// ---- The store -------------------------------------------------------------------------------

class SubscriptionStoreTest : public velmora::testing::RepositoryTest<SubscriptionRepository> {
protected:
    // The base set-up goes first because the inserts need its database. The customer and the
    // product must exist, since foreign keys are enforced: subscribing with an unknown customer
    // fails, and so does a plan item with an unknown product.
    void SetUp() override {
        RepositoryTest::SetUp();
        exec("INSERT INTO customers (id, email, first_name, last_name) VALUES ('" + customer_.to_string() +
             "', 'sub@example.com', 'Sub', 'Scriber')");
        exec("INSERT INTO products (id, name, slug) VALUES ('" + product_.to_string() + "', 'Beans', 'beans')");
    }

    // An active plan with one item at 29.99 and the given trial and interval.
    SubscriptionPlan active_plan(std::string code, std::int32_t trial_days = 0,
                                 BillingInterval interval = BillingInterval::Monthly,
                                 std::optional<std::int32_t> custom_days = std::nullopt,
                                 std::optional<Decimal> discount_percent = std::nullopt) {
        CreateSubscriptionPlan in{.code = std::move(code),
                                  .name = "Coffee",
                                  .billing_interval = interval,
                                  .custom_interval_days = custom_days,
                                  .price = dec("29.99"),
                                  .trial_days = trial_days,
                                  .discount_percent = discount_percent,
                                  .items = {CreateSubscriptionPlanItem{.product_id = product_, .sku = "BEAN", .name = "Beans"}}};
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a plan.
        auto plan = repo().create_plan(in);
        EXPECT_TRUE(plan) << plan.error().message();
        // A new plan is not active yet; activation is a separate step, and the returned plan is
        // the one read after it.
        auto active = repo().activate_plan(plan->id);
        EXPECT_TRUE(active) << active.error().message();
        return *active;
    }

    // Skipping the trial makes the subscription start Active with its first billing cycle, even on
    // a plan with trial days. Only the id of the plan is used.
    CreateSubscription subscription_of(const SubscriptionPlan& plan) {
        return CreateSubscription{.customer_id = customer_, .plan_id = plan.id, .skip_trial = true};
    }

    std::string count(const std::string& table) { return value("SELECT COUNT(*) FROM " + table); }

    // Nothing of any subscription is stored.
    void expect_no_subscription_rows() {
        // The four tables one subscribe can write to. The table name is added to the message, so a
        // failure tells which step left a row.
        for (const char* table : {"subscriptions", "subscription_items", "subscription_events", "billing_cycles"}) {
            EXPECT_EQ(count(table), "0") << table;
        }
    }

    Uuid customer_ = Uuid::new_v4();
    Uuid product_ = Uuid::new_v4();
};

TEST_F(SubscriptionStoreTest, ANumberClashIsDrawnAgainAndTheEighthFails) {
    const SubscriptionPlan plan = active_plan("CLASH");
    int calls = 0;
    // Hands out the same number each time and counts the draws. The first subscribe takes the
    // number, so every later draw of it clashes.
    auto taken = [&] {
        ++calls;
        return std::string("SUB-1-AAAAAAAA");
    };
    ASSERT_TRUE(repo().subscribe_with(subscription_of(plan), taken));

    calls = 0;
    // The first draw clashes and the second is free, so the store must ask the generator again and
    // not reuse its first answer.
    auto second_try_free = [&] { return ++calls == 1 ? std::string("SUB-1-AAAAAAAA") : std::string("SUB-1-BBBBBBBB"); };
    auto s = repo().subscribe_with(subscription_of(plan), second_try_free);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->subscription_number, "SUB-1-BBBBBBBB");
    EXPECT_EQ(calls, 2);

    calls = 0;
    // After eight clashing draws the store gives up and returns the error of the insert itself.
    EXPECT_EQ(error_text(repo().subscribe_with(subscription_of(plan), taken)),
              "Database error: Insert error: UNIQUE constraint failed: subscriptions.subscription_number");
    EXPECT_EQ(calls, 8);
    EXPECT_EQ(count("subscriptions"), "2");
    // One cycle for each of the two stored subscriptions; the failed tries left none behind.
    EXPECT_EQ(count("billing_cycles"), "2");
}

TEST_F(SubscriptionStoreTest, LinesArePricedFromThePlanNotTheOverride) {
    CreateSubscriptionPlan in{.code = "THREE", .name = "Three", .price = dec("29.99")};
    for (const char* sku : {"A", "B", "C"}) {
        // Three lines of quantity 2. The plan price is divided by the number of lines, 3, and not
        // by the 6 pieces.
        in.items.push_back({.product_id = product_, .sku = sku, .name = sku, .quantity = 2});
    }
    auto plan = repo().create_plan(in);
    ASSERT_TRUE(plan) << plan.error().message();
    ASSERT_TRUE(repo().activate_plan(plan->id));
    // This copy dates from before the activation, which does not matter because only its id is
    // passed on.
    CreateSubscription sub = subscription_of(*plan);
    // The override is kept as the price of the subscription, but the lines and the first cycle
    // still follow the 29.99 of the plan.
    sub.price = dec("19.99");
    auto s = repo().subscribe(sub);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->price.to_string(), "19.99");
    ASSERT_EQ(s->items.size(), 3u);
    EXPECT_EQ(s->items[0].unit_price.to_string(), "9.996666666666666666666666667");
    // Twice the rounded unit price, with no further rounding, so the last digit goes from 7 to 4.
    EXPECT_EQ(s->items[0].line_total.to_string(), "19.993333333333333333333333334");
    // Three such lines add up to 59.98 plus a remainder of 2 in the last place. The stored text
    // keeps it, which shows that no step rounds to cents.
    EXPECT_EQ(value("SELECT subtotal || ' ' || total FROM billing_cycles"),
              "59.980000000000000000000000002 59.980000000000000000000000002");
}

TEST_F(SubscriptionStoreTest, CycleUpdatesStampBillingAndCountFailures) {
    const SubscriptionPlan plan = active_plan("CYCLES", 0, BillingInterval::Monthly, std::nullopt, dec("0.10"));
    ASSERT_TRUE(repo().subscribe(subscription_of(plan)));
    auto cycles = repo().list_billing_cycles({});
    ASSERT_TRUE(cycles);
    ASSERT_EQ(cycles->size(), 1u);
    const BillingCycle first = cycles->front();
    // The 10% of the plan reaches the cycle: 29.99 * 0.10 = 2.9990, leaving 26.9910.
    EXPECT_EQ(first.discount.to_string(), "2.9990");
    EXPECT_EQ(first.total.to_string(), "26.9910");
    EXPECT_EQ(first.tax.to_string(), "0");
    EXPECT_FALSE(first.billed_at);

    // Set by hand so that the updates below can be seen to clear it.
    exec("UPDATE billing_cycles SET failure_reason = 'card declined'");
    auto failed = repo().update_billing_cycle(first.id, BillingCycleStatus::Failed);
    ASSERT_TRUE(failed);
    // The same status again is not ignored: each Failed update raises the retry count, so two of
    // them give 2.
    auto again = repo().update_billing_cycle(first.id, BillingCycleStatus::Failed);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->retry_count, 2);
    // The billing stamp moves with the latest failure and is not kept from the first.
    EXPECT_EQ(again->billed_at, again->updated_at);
    EXPECT_FALSE(again->failure_reason);
    auto refunded = repo().update_billing_cycle(first.id, BillingCycleStatus::Refunded);
    ASSERT_TRUE(refunded);
    // A refund leaves the billing stamp and the retry count of the last attempt alone.
    EXPECT_EQ(refunded->billed_at, again->billed_at);
    EXPECT_EQ(refunded->retry_count, 2);
    EXPECT_EQ(error_text(repo().update_billing_cycle(Uuid::new_v4(), BillingCycleStatus::Paid)), "Record not found");
}

TEST_F(SubscriptionStoreTest, AFailingPlanItemLeavesNoDraftPlan) {
    CreateSubscriptionPlan in{.code = "ORPHAN", .name = "Orphan", .price = dec("5")};
    in.items.push_back({.product_id = product_, .sku = "OK", .name = "Fine"});
    // The first item is fine and this one names a product that does not exist, so the failure
    // comes after the plan and one item have been written. Both must go again.
    in.items.push_back({.product_id = Uuid::new_v4(), .sku = "NO", .name = "Missing"});
    EXPECT_EQ(error_text(repo().create_plan(in)), "Database error: Insert error: FOREIGN KEY constraint failed");
    // Asked by code, because the database already holds other plans, such as MONTHLY-COFFEE.
    EXPECT_EQ(value("SELECT COUNT(*) FROM subscription_plans WHERE code = 'ORPHAN'"), "0");
    EXPECT_EQ(count("subscription_plan_items"), "0");
}

// A statement a trigger refuses, to see that nothing of the write before it stays.
struct FailingStep {
    // The table whose insert is refused, which decides how far the subscribe gets before it fails.
    std::string table;
    std::string expected;
};

class SubscribeAtomicTest : public SubscriptionStoreTest, public ::testing::WithParamInterface<FailingStep> {};

TEST_P(SubscribeAtomicTest, AFailedLaterStepLeavesNoSubscription) {
    const SubscriptionPlan plan = active_plan("ATOMIC", 14);
    // RAISE(ABORT) fails the insert into the chosen table and leaves the rest of the transaction
    // standing, so the earlier rows vanish only if the store rolls back.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON " + GetParam().table + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(error_text(repo().subscribe(subscription_of(plan))), GetParam().expected);
    expect_no_subscription_rows();
}

// The error text is the same in all three cases; it is the empty tables that prove the rollback at
// each step.
INSTANTIATE_TEST_SUITE_P(Subscriptions, SubscribeAtomicTest,
                         ::testing::Values(FailingStep{"subscription_items", "Database error: Insert error: refused"},
                                           FailingStep{"subscription_events", "Database error: Insert error: refused"},
                                           FailingStep{"billing_cycles", "Database error: Insert error: refused"}));

TEST_F(SubscriptionStoreTest, AnUnknownCustomerStoresNothing) {
    const SubscriptionPlan plan = active_plan("NOBODY");
    CreateSubscription in = subscription_of(plan);
    in.customer_id = Uuid::new_v4();
    EXPECT_EQ(error_text(repo().subscribe(in)), "Database error: Insert error: FOREIGN KEY constraint failed");
    // The customer id is random and has no row, so the foreign key refuses the subscription and
    // nothing else may be stored.
    expect_no_subscription_rows();
}

TEST_F(SubscriptionStoreTest, AFailedLogEntryUndoesTheLifecycleChange) {
    const SubscriptionPlan plan = active_plan("UNDO");
    auto s = repo().subscribe(subscription_of(plan));
    ASSERT_TRUE(s);
    // Created after the subscribe, so the two log entries of that call are already stored and only
    // later ones are refused.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON subscription_events BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(error_text(repo().pause(s->id, {})), "Database error: Insert error: refused");
    // Runs on the same subscription after the failed pause, so it also shows that the first
    // failure did not block the store.
    EXPECT_EQ(error_text(repo().cancel(s->id, {})), "Database error: Insert error: refused");
    auto after = repo().get(s->id);
    // The result holds an optional: the first test rules out a failed read, the second a missing
    // subscription.
    ASSERT_TRUE(after && *after);
    EXPECT_EQ((*after)->status, SubscriptionStatus::Active);
    EXPECT_FALSE((*after)->cancelled_at);
    // Still the two entries from the subscribe; neither failed change added one.
    EXPECT_EQ(count("subscription_events"), "2");
}

TEST_F(SubscriptionStoreTest, PeriodsMoveByFixedDays) {
    const SubscriptionPlan plan = active_plan("DAYS");
    auto s = repo().subscribe(subscription_of(plan));
    ASSERT_TRUE(s);
    // Pins the next billing date to a known day, so the skip below has an exact answer.
    ASSERT_TRUE(repo().update(s->id, UpdateSubscription{.next_billing_date = at("2025-03-10T08:00:00+00:00")}));
    auto skipped = repo().skip_next_cycle(s->id, {});
    ASSERT_TRUE(skipped) << skipped.error().message();
    // Thirty days after 10 March is 9 April, where a calendar month would give 10 April.
    EXPECT_EQ(format_rfc3339(*skipped->next_billing_date), "2025-04-09T08:00:00+00:00");
    EXPECT_EQ(skipped->current_period_end, *skipped->next_billing_date);
    // A skip lengthens the current period: its end moves with the next billing date while its
    // start stays.
    EXPECT_EQ(skipped->current_period_start, s->current_period_start);

    const SubscriptionPlan custom = active_plan("CUSTOM45", 0, BillingInterval::Custom, 45);
    auto c = repo().subscribe(subscription_of(custom));
    ASSERT_TRUE(c);
    ASSERT_TRUE(repo().pause(c->id, PauseSubscription{.reason = "away"}));
    auto resumed = repo().resume(c->id);
    ASSERT_TRUE(resumed);
    // Resuming opens a new period of full length, 45 * 86400 = 3888000 seconds, and does not carry
    // on with what was left before the pause.
    EXPECT_EQ(resumed->current_period_end - resumed->current_period_start, std::chrono::seconds(3888000));
    EXPECT_EQ(resumed->next_billing_date, resumed->current_period_end);
    EXPECT_FALSE(resumed->paused_at);
    auto events = repo().get_events(c->id);
    ASSERT_TRUE(events);
    // Two entries from the subscribe, one from the pause and one from the resume.
    ASSERT_EQ(events->size(), 4u);
    // The log is newest first, so the pause comes second, after the resume. The reason given
    // becomes part of the description.
    EXPECT_EQ((*events)[1].description, "Paused: away");
}

TEST_F(SubscriptionStoreTest, APeriodPastTheTimestampRangeIsRefusedBeforeAnyWrite) {
    // The plan itself is accepted with two billion days; the period is worked out, and refused,
    // only when someone subscribes.
    const SubscriptionPlan plan = active_plan("FOREVER", 0, BillingInterval::Custom, 2000000000);
    EXPECT_EQ(error_text(repo().subscribe(subscription_of(plan))),
              "Validation error: Subscription period end is out of range");
    expect_no_subscription_rows();
}

TEST_F(SubscriptionStoreTest, TheIntervalFilterMatchesEverySpelling) {
    CreateSubscriptionPlan in{.code = "YEARLY-ONE", .name = "Yearly", .billing_interval = BillingInterval::Annual,
                              .price = dec("10")};
    ASSERT_TRUE(repo().create_plan(in));
    // The stored word is "yearly" although the value is called Annual.
    EXPECT_EQ(value("SELECT billing_interval FROM subscription_plans WHERE code = 'YEARLY-ONE'"), "yearly");
    // A spelling the store would not write itself. The filter must find it as Biweekly all the
    // same.
    exec("UPDATE subscription_plans SET billing_interval = 'BIWEEKLY' WHERE code = 'WEEKLY-MEALS'");
    auto annual = repo().list_plans(SubscriptionPlanFilter{.billing_interval = BillingInterval::Annual});
    ASSERT_TRUE(annual);
    std::vector<std::string> codes;
    for (const SubscriptionPlan& p : *annual) codes.push_back(p.code);
    // ANNUAL-PRO is not created here but comes with the database.
    EXPECT_EQ(codes, (std::vector<std::string>{"YEARLY-ONE", "ANNUAL-PRO"}));
    auto biweekly = repo().list_plans(SubscriptionPlanFilter{.billing_interval = BillingInterval::Biweekly});
    ASSERT_TRUE(biweekly);
    ASSERT_EQ(biweekly->size(), 1u);
    EXPECT_EQ(biweekly->front().billing_interval, BillingInterval::Biweekly);
}

TEST_F(SubscriptionStoreTest, StoredWordsThatReadAsNothingFailTheRead) {
    // Case is ignored for plan statuses, so this still reads as Active.
    exec("UPDATE subscription_plans SET status = 'Active' WHERE code = 'MONTHLY-COFFEE'");
    auto plan = repo().get_plan_by_code("MONTHLY-COFFEE");
    ASSERT_TRUE(plan && *plan);
    EXPECT_EQ((*plan)->status, PlanStatus::Active);
    // "paused" is a word for subscriptions but not for plans, so the read fails and does not fall
    // back to a default.
    exec("UPDATE subscription_plans SET status = 'paused' WHERE code = 'MONTHLY-COFFEE'");
    // Looks for a part of the message only, so the text in front of it stays open.
    EXPECT_NE(error_text(repo().get_plan_by_code("MONTHLY-COFFEE"))
                  .find("Invalid velmora_core::models::subscription::PlanStatus for subscription_plan.status: "
                        "'paused' - Matching variant not found"),
              std::string::npos);
}

TEST_F(SubscriptionStoreTest, ListingGivesEachSubscriptionItsOwnLines) {
    const SubscriptionPlan plan = active_plan("LINES");
    auto a = repo().subscribe(subscription_of(plan));
    CreateSubscription without = subscription_of(plan);
    // An empty list is not the same as no list: it stores a subscription without lines, whereas
    // leaving it out takes the items of the plan.
    without.items = std::vector<CreateSubscriptionItem>();
    auto b = repo().subscribe(without);
    ASSERT_TRUE(a && b);
    // Generated numbers begin with "SUB-", so the search matches both subscriptions.
    auto all = repo().list(SubscriptionFilter{.search = "SUB-"});
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    for (const Subscription& s : *all) {
        // The first has the single line of the plan and the second none. Lines loaded for the
        // whole list and handed to the wrong subscription would fail here.
        EXPECT_EQ(s.items.size(), s.id == a->id ? 1u : 0u);
        for (const SubscriptionItem& i : s.items) EXPECT_EQ(i.subscription_id, s.id);
    }
    // As with credits, a limit of 0 gives an empty list.
    auto none = repo().list(SubscriptionFilter{.limit = 0});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

}  // namespace

namespace {

TEST_F(SubscriptionStoreTest, TheLogKeepsFeedbackAsDataAndRefusesUnknownSubscriptions) {
    const SubscriptionPlan plan = active_plan("LOG");
    auto s = repo().subscribe(subscription_of(plan));
    ASSERT_TRUE(s);
    // The quotes in the feedback must be escaped when it is written as JSON, and the later read
    // must give back the original text.
    ASSERT_TRUE(repo().cancel(s->id, CancelSubscription{.feedback = "too \"strong\""}));
    EXPECT_EQ(value("SELECT data FROM subscription_events WHERE event_type = 'cancelled'"),
              R"({"feedback":"too \"strong\""})");
    auto added = repo().add_event(s->id, SubscriptionEventType::Refunded, std::nullopt);
    ASSERT_TRUE(added);
    // quote() prints a missing value as NULL; without it a single NULL would make the whole joined
    // text NULL. A missing description is stored as empty text, missing data as NULL.
    EXPECT_EQ(value("SELECT quote(description) || quote(data) || quote(triggered_by) FROM subscription_events "
                    "WHERE event_type = 'refunded'"),
              "''NULLNULL");
    // Changes the entry written by the subscribe to show that upper case reads in the log too.
    exec("UPDATE subscription_events SET event_type = 'PAUSED' WHERE event_type = 'activated'");
    auto events = repo().get_events(s->id);
    ASSERT_TRUE(events) << events.error().message();
    // Two entries from the subscribe, then the cancel and the added refund. Newest first, the
    // refund is at index 0, the cancel at 1 and the changed entry at 2.
    ASSERT_EQ(events->size(), 4u);
    EXPECT_EQ(events->front().event_type, SubscriptionEventType::Refunded);
    EXPECT_EQ((*events)[1].data, json::Value(json::Object{{"feedback", json::Value("too \"strong\"")}}));
    EXPECT_EQ((*events)[2].event_type, SubscriptionEventType::Paused);
    // No lookup message here: the foreign key refuses the entry, so the error is the one of the
    // insert.
    EXPECT_EQ(error_text(repo().add_event(Uuid::new_v4(), SubscriptionEventType::Renewed, "x")),
              "Database error: Insert error: FOREIGN KEY constraint failed");
    // One unreadable word fails the whole log read, even though the other three entries are fine.
    exec("UPDATE subscription_events SET event_type = 'trial-started' WHERE event_type = 'refunded'");
    EXPECT_NE(error_text(repo().get_events(s->id))
                  .find("Invalid velmora_core::models::subscription::SubscriptionEventType for "
                        "subscription_event.event_type: 'trial-started' - Matching variant not found"),
              std::string::npos);
}

}  // namespace
