// Tests of the price-level and price-schedule stores on real SQLite files: the resolution order
// over many schedules, a stored price that is no decimal, the window bounds as instants, and the
// stored adjustment type's reading.
#include <gtest/gtest.h>

#include <string>

#include "db/repos/sales/price_levels.hpp"
#include "db/repos/sales/price_schedules.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::PriceAdjustmentType;
using velmora::core::Timestamp;
using velmora::core::Uuid;
using velmora::db::PriceLevelRepository;
using velmora::db::PriceScheduleRepository;
using velmora::primitives::Decimal;

// The text must be a valid decimal, because the parse result is dereferenced without a check. Use
// it for fixed literals.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }
Timestamp at(std::string_view text) { return *velmora::core::parse_rfc3339(text); }

// Success gives a fixed marker instead of touching error(), so comparing with an expected message
// fails readably when a call unexpectedly succeeds.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

class PriceSchedulesTest : public velmora::testing::RepositoryTest<PriceScheduleRepository> {
protected:
    // Fresh for each test, since gtest builds a new fixture object per test.
    const Uuid product_ = Uuid::new_v4();
};

// The fillers have priority 100 against 1 for "last", so a lookup that stopped after a page of 500
// candidates would see no entry and report no price. The padded counter gives each filler its own
// well-formed id.
TEST_F(PriceSchedulesTest, EveryActiveScheduleIsACandidateNotOnlyTheFirstPage) {
    // 501 higher-priority schedules without an entry for the product, then the one that has it.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501) "
         "INSERT INTO price_schedules (id, name, currency, is_active, priority, created_at, updated_at) "
         "SELECT printf('00000000-0000-4000-8000-%012d', i), 'filler', 'USD', 1, 100, "
         "'2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00' FROM n");
    auto last = repo().create({.name = "last", .priority = 1});
    ASSERT_TRUE(last) << error_text(last);
    ASSERT_TRUE(repo().set_entry(last->id, product_, dec("4.20")));
    auto price = repo().resolve_price(product_, Timestamp::now());
    ASSERT_TRUE(price) << error_text(price);
    // The result wraps an optional: the check above proves the call succeeded, this one that a
    // price was found.
    ASSERT_TRUE(*price);
    EXPECT_EQ((*price)->to_string(), "4.20");
}

// The schedule with priority 10 is consulted first, so its damaged entry must surface as an error.
// Returning the valid 2 from the lower schedule would hide the damage.
TEST_F(PriceSchedulesTest, AStoredPriceThatIsNoDecimalFailsInsteadOfFallingThrough) {
    auto high = repo().create({.name = "high", .priority = 10});
    auto low = repo().create({.name = "low", .priority = 5});
    ASSERT_TRUE(high && low);
    ASSERT_TRUE(repo().set_entry(high->id, product_, dec("1")));
    ASSERT_TRUE(repo().set_entry(low->id, product_, dec("2")));
    // Written by SQL because set_entry takes a Decimal, which cannot carry this text.
    exec("UPDATE price_schedule_entries SET price = 'abc' WHERE price_schedule_id = '" + high->id.to_string() + "'");
    EXPECT_EQ(error_text(repo().resolve_price(product_, Timestamp::now())),
              "Database error: Invalid decimal: unknown character");
}

TEST_F(PriceSchedulesTest, WindowBoundsAreInclusiveInstants) {
    auto s = repo().create({.name = "window",
                            .starts_at = at("2026-06-01T00:00:00+00:00"),
                            .ends_at = at("2026-06-30T12:00:00+00:00")});
    ASSERT_TRUE(s) << error_text(s);
    ASSERT_TRUE(repo().set_entry(s->id, product_, dec("9.90")));
    // Exactly the start, written with Z where the bound used +00:00.
    EXPECT_TRUE(*repo().resolve_price(product_, at("2026-06-01T00:00:00Z")));
    // 14:00 at +02:00 is 12:00 UTC, exactly the end. Comparing the texts would wrongly place it
    // after the window.
    EXPECT_TRUE(*repo().resolve_price(product_, at("2026-06-30T14:00:00+02:00")));
    // One nanosecond past the end is already outside, so fractions of a second must take part in
    // the comparison.
    EXPECT_FALSE(*repo().resolve_price(product_, at("2026-06-30T12:00:00.000000001Z")));
    EXPECT_FALSE(*repo().resolve_price(product_, at("2026-05-31T23:59:59.999Z")));
}

class PriceLevelsTest : public velmora::testing::RepositoryTest<PriceLevelRepository> {};

TEST_F(PriceLevelsTest, StoredAdjustmentTypeIgnoresCaseAndNamesAnUnknownWord) {
    auto l = repo().create({.name = "Trade", .code = "TRADE", .adjustment_value = dec("10.0")});
    ASSERT_TRUE(l) << error_text(l);
    // The trailing zero shows that the scale survives storage.
    EXPECT_EQ(l->adjustment_value.to_string(), "10.0");
    // No WHERE is needed, as the test's database holds just the one level created above.
    exec("UPDATE price_levels SET adjustment_type = 'Percentage_Discount'");
    EXPECT_EQ(repo().get(l->id).value()->adjustment_type, PriceAdjustmentType::PercentageDiscount);
    exec("UPDATE price_levels SET adjustment_type = 'rebate'");
    EXPECT_EQ(error_text(repo().get(l->id)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::price_level::PriceAdjustmentType for price_level.adjustment_type: 'rebate' - "
              "Matching variant not found");
}

}  // namespace
