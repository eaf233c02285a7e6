// Tests of shipping zones, zone shipping methods and rate quotes: the matching rule and the rate
// rule as tables of cases, the JSON form of rate conditions in both directions, and the two
// stores on real SQLite files (defaults, updates, filters, order, every active zone examined,
// rates in stored order) with the exact texts of their failures.
#include "db/repos/sales/shipping_zones.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/models/sales/shipping_zone.hpp"
#include "db/backend.hpp"
#include "db/pool.hpp"
#include "db/repos/sales/zone_shipping_methods.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::CreateShippingZone;
using velmora::core::CreateZoneShippingMethod;
using velmora::core::ShippingCondition;
using velmora::core::ShippingMethodType;
using velmora::core::ShippingZone;
using velmora::core::ShippingZoneFilter;
using velmora::core::UpdateShippingZone;
using velmora::core::Uuid;
using velmora::core::ZoneShippingMethod;
using velmora::core::ZoneShippingMethodFilter;
using velmora::core::ZoneShippingRateRequest;
using velmora::db::Connection;
using velmora::db::ShippingZoneRepository;
using velmora::db::SqlResult;
using velmora::db::Statement;
using velmora::db::ZoneShippingMethodRepository;
using velmora::primitives::Decimal;
using velmora::testing::TempDir;

// Turns a result into text so that a failure can be compared with its exact message in one
// EXPECT_EQ. A success becomes a fixed marker, so an unexpected success shows up as a mismatch and
// error() is not called on a result that holds a value.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// The parse result is dereferenced unchecked, so the argument must be text that parses as a
// decimal. The scale of the literal matters where a test later compares to_string(), as with
// "5.50".
Decimal dec(std::string_view text) { return *Decimal::parse(text); }
std::optional<Decimal> odec(std::string_view text) { return dec(text); }

// Well-formed, but no test stores a zone under it. It serves both as the id of a record that is
// not found and as the default zone_id of the methods built by method_input.
const Uuid kUnknown = *Uuid::parse("7d444840-9dc0-11d1-b245-5ffdce74fad2");

// ---- Zone matching ----------------------------------------------------------------------------

using List = std::vector<std::string>;
using Opt = std::optional<std::string_view>;

// One destination tried against one zone. An empty list puts no restriction on that part of the
// address. An empty optional region or postal code means the destination gave none, which differs
// from giving an empty string.
struct MatchCase {
    const char* name;
    List countries, regions, postal_codes;
    const char* country;
    Opt region, postal_code;
    bool matches;
};

class ZoneMatching : public ::testing::TestWithParam<MatchCase> {};

// The three lists must all accept the destination, while within a list one matching entry is
// enough. In all_three_region_off the country US and the code 94105 both match, but NV is not in
// {CA}, so the zone does not cover it.
TEST_P(ZoneMatching, ComparesBytesAndTreatsEmptyListsAsEverything) {
    const MatchCase& c = GetParam();
    const ShippingZone zone{.countries = c.countries, .regions = c.regions, .postal_codes = c.postal_codes};
    EXPECT_EQ(velmora::core::zone_covers_destination(zone, c.country, c.region, c.postal_code), c.matches);
}

// A star counts as a wildcard only at the end of a postal entry: "94*" accepts 94105 and 94
// itself, but not 95014 or the shorter 9, while "9*05" matches just those four characters. A list
// with entries needs a value to compare, so even "*" refuses a destination without a postal code,
// yet an empty code matches an empty entry. The lambda makes the case name part of the test name,
// so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZoneMatching,
    ::testing::Values(
        MatchCase{"catch_all_bare", {}, {}, {}, "FR", {}, {}, true},
        MatchCase{"catch_all_full", {}, {}, {}, "FR", "IDF", "75001", true},
        MatchCase{"country", {"CA", "US"}, {}, {}, "US", {}, {}, true},
        MatchCase{"country_case", {"US"}, {}, {}, "us", {}, {}, false},
        MatchCase{"country_not_prefix", {"USA"}, {}, {}, "US", {}, {}, false},
        MatchCase{"country_blank", {"US"}, {}, {}, "US ", {}, {}, false},
        MatchCase{"empty_country", {""}, {}, {}, "", {}, {}, true},
        MatchCase{"empty_country_listed_elsewhere", {"US"}, {}, {}, "", {}, {}, false},
        MatchCase{"region_missing", {}, {"CA"}, {}, "US", {}, {}, false},
        MatchCase{"region_given", {}, {"CA"}, {}, "US", "CA", {}, true},
        MatchCase{"any_region", {}, {}, {}, "US", "NY", {}, true},
        MatchCase{"prefix", {}, {}, {"94*"}, "US", {}, "94105", true},
        MatchCase{"prefix_itself", {}, {}, {"94*"}, "US", {}, "94", true},
        MatchCase{"prefix_other", {}, {}, {"94*"}, "US", {}, "95014", false},
        MatchCase{"prefix_shorter", {}, {}, {"94*"}, "US", {}, "9", false},
        MatchCase{"star_any", {}, {}, {"*"}, "US", {}, "anything", true},
        MatchCase{"star_needs_a_code", {}, {}, {"*"}, "US", {}, {}, false},
        MatchCase{"exact_not_prefix", {}, {}, {"94105"}, "US", {}, "94105-1234", false},
        MatchCase{"inner_star_literal", {}, {}, {"9*05"}, "US", {}, "9*05", true},
        MatchCase{"inner_star_no_wildcard", {}, {}, {"9*05"}, "US", {}, "9105", false},
        MatchCase{"empty_entry", {}, {}, {""}, "US", {}, "", true},
        MatchCase{"empty_entry_only_empty", {}, {}, {""}, "US", {}, "1", false},
        MatchCase{"second_entry", {}, {}, {"10*", "94*"}, "US", {}, "94016", true},
        MatchCase{"all_three", {"US"}, {"CA"}, {"94*"}, "US", "CA", "94105", true},
        MatchCase{"all_three_region_off", {"US"}, {"CA"}, {"94*"}, "US", "NV", "94105", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Rate rule ----------------------------------------------------------------------------------

struct RateCase {
    const char* name;
    ShippingMethodType type;
    const char* base_rate;
    std::vector<ShippingCondition> conditions;
    // At most one of these counts for a given type: weight for weight-based methods, order total
    // for price-based ones. Free, flat and calculated methods use neither.
    std::optional<Decimal> weight, order_total;
    // Expected text, not a number, so that the scale is tested too: "0.00" from a tier and "0"
    // from a free method are different results here.
    const char* rate;
};

// Both tiers hold at a weight of exactly 2, because bounds are inclusive. The order of the list
// then decides, so swapping the tiers would change the rate from 5 to 8.
const std::vector<ShippingCondition> kWeightTiers{{.max_weight = odec("2"), .rate = dec("5")},
                                                  {.min_weight = odec("2"), .max_weight = odec("5"), .rate = dec("8")}};
// Open-ended above 100. The rate is written as 0.00 so that a result taken from this tier can be
// told from the plain 0 of a free method.
const std::vector<ShippingCondition> kPriceTier{{.min_price = odec("100"), .rate = dec("0.00")}};

class RateRule : public ::testing::TestWithParam<RateCase> {};

// The request carries only the country, the weight and the total, and the other fields keep their
// defaults. The method is built in memory, so no store is involved.
TEST_P(RateRule, PicksTheFirstHoldingTierOrTheBaseRate) {
    const RateCase& c = GetParam();
    const ZoneShippingMethod m{.method_type = c.type, .base_rate = dec(c.base_rate), .conditions = c.conditions};
    const ZoneShippingRateRequest request{.country = "US", .weight = c.weight, .order_total = c.order_total};
    EXPECT_EQ(velmora::core::shipping_rate_for(m, request).to_string(), c.rate);
}

// With the weight tiers and a base rate of 10, weight 2 gives 5 from the first tier, 2.5 fails its
// upper bound and gives 8 from the second, and 7 fits neither and falls back to 10. A weight-based
// method ignores price bounds, so a tier with only min_price 1000 holds for weight 99. Without a
// weight no tier is taken, not even one without bounds. In the same way a price-based method
// ignores weight bounds and needs a total.
INSTANTIATE_TEST_SUITE_P(
    Cases, RateRule,
    ::testing::Values(
        RateCase{"shared_bound_first_wins", ShippingMethodType::WeightBased, "10", kWeightTiers, odec("2"), {}, "5"},
        RateCase{"second_tier", ShippingMethodType::WeightBased, "10", kWeightTiers, odec("2.5"), {}, "8"},
        RateCase{"upper_bound_inclusive", ShippingMethodType::WeightBased, "10", kWeightTiers, odec("5.000"), {}, "8"},
        RateCase{"beyond_tiers", ShippingMethodType::WeightBased, "10", kWeightTiers, odec("7"), {}, "10"},
        RateCase{"no_weight", ShippingMethodType::WeightBased, "10", kWeightTiers, {}, odec("1"), "10"},
        RateCase{"negative_weight", ShippingMethodType::WeightBased, "10", kWeightTiers, odec("-1"), {}, "5"},
        RateCase{"unbounded_tier", ShippingMethodType::WeightBased, "10",
                 {{.min_price = odec("1000"), .rate = dec("4.25")}}, odec("99"), {}, "4.25"},
        RateCase{"unbounded_tier_no_weight", ShippingMethodType::WeightBased, "10",
                 {{.rate = dec("4.25")}}, {}, {}, "10"},
        RateCase{"inverted_never_holds", ShippingMethodType::WeightBased, "10",
                 {{.min_weight = odec("5"), .max_weight = odec("1"), .rate = dec("1")}}, odec("3"), {}, "10"},
        RateCase{"price_inclusive_by_value", ShippingMethodType::PriceBased, "7.5", kPriceTier, {}, odec("100.00"),
                 "0.00"},
        RateCase{"price_below", ShippingMethodType::PriceBased, "7.5", kPriceTier, {}, odec("99.99"), "7.5"},
        RateCase{"price_ignores_weight", ShippingMethodType::PriceBased, "7.5", kWeightTiers, odec("1"), odec("1"),
                 "5"},
        RateCase{"price_without_total", ShippingMethodType::PriceBased, "7.5", kPriceTier, odec("1"), {}, "7.5"},
        RateCase{"free", ShippingMethodType::Free, "9.99", kWeightTiers, odec("1"), {}, "0"},
        RateCase{"flat_keeps_scale", ShippingMethodType::Flat, "5.50", kWeightTiers, odec("1"), {}, "5.50"},
        RateCase{"calculated", ShippingMethodType::Calculated, "12.50", kPriceTier, {}, odec("500"), "12.50"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShippingMethodTypeText, ParsesTheFiveWordsInAnyAsciiCase) {
    using velmora::core::parse_shipping_method_type;
    // Letter case is ignored, but the underscore belongs to the word.
    EXPECT_EQ(parse_shipping_method_type("WEIGHT_BASED"), ShippingMethodType::WeightBased);
    EXPECT_EQ(parse_shipping_method_type("Price_Based"), ShippingMethodType::PriceBased);
    EXPECT_EQ(velmora::core::shipping_method_type_text(ShippingMethodType::Calculated), "calculated");
    // The text is neither trimmed nor normalised: a hyphen, a missing underscore or a blank at
    // either end is enough to refuse it, as is the empty string.
    for (const char* bad : {"weight-based", "weightbased", " flat", "flat ", "", "express"}) {
        EXPECT_FALSE(parse_shipping_method_type(bad)) << bad;
    }
}

// ---- Conditions JSON ----------------------------------------------------------------------------

TEST(ConditionsJson, WritesEveryKeyInOrderWithoutWhiteSpace) {
    // An empty list is written as an empty array, the same text the conditions column holds for a
    // method created without tiers.
    EXPECT_EQ(velmora::db::shipping_conditions_to_json({}), "[]");
    const std::vector<ShippingCondition> conditions{
        {.rate = dec("5.00")}, {.min_weight = odec("-1"), .max_price = odec("2.50"), .rate = dec("7")}};
    // Absent bounds are written as null, not left out, and decimals are written as strings, which
    // keeps the scale of 5.00. The writer does not check signs, so -1 goes through here although
    // creating a method refuses it.
    EXPECT_EQ(velmora::db::shipping_conditions_to_json(conditions),
              R"([{"min_weight":null,"max_weight":null,"min_price":null,"max_price":null,"rate":"5.00"},)"
              R"({"min_weight":"-1","max_weight":null,"min_price":null,"max_price":"2.50","rate":"7"}])");
    // Reading back what was written must give equal conditions, or a method would change merely by
    // being stored and loaded.
    EXPECT_EQ(velmora::db::shipping_conditions_from_json(velmora::db::shipping_conditions_to_json(conditions)),
              conditions);
}

TEST(ConditionsJson, ReadsObjectsInAnyOrderArraysAndNumbersExactly) {
    // Three accepted shapes in one input. An object may have its keys in any order and may carry
    // unknown keys, whose nested values are skipped. An array is read by position as min_weight,
    // max_weight, min_price, max_price and rate, and needs all five. Decimals may be JSON numbers
    // or strings, with or without an exponent.
    auto read = velmora::db::shipping_conditions_from_json(
        R"( [ {"rate": 5.50, "extra": {"x": [1]}, "max_weight": "2"},
              [null, 1e1, "3", null, "1.5E1"],
              {"min_price": -0.50, "rate": "0"} ] )");
    // Fatal, as is the size check after it, because the lines below dereference the result and
    // index into it.
    ASSERT_TRUE(read) << read.error().to_string();
    ASSERT_EQ(read->size(), 3u);
    // The input is the bare number 5.50. Going through a binary floating-point value would lose
    // the trailing zero, so the text check shows that the digits are taken as written.
    EXPECT_EQ((*read)[0].rate.to_string(), "5.50");
    EXPECT_EQ((*read)[0].max_weight->to_string(), "2");
    // A key that is left out has the same effect as null: the bound is absent.
    EXPECT_FALSE((*read)[0].min_weight);
    // Values written with an exponent are compared as decimals, not as text, so this does not fix
    // the scale that 1e1 ends up with.
    EXPECT_EQ((*read)[1].max_weight, odec("10"));
    EXPECT_EQ((*read)[1].min_price->to_string(), "3");
    EXPECT_EQ((*read)[1].rate, dec("15"));
    EXPECT_EQ((*read)[2].min_price->to_string(), "-0.50");
}

struct BadConditions {
    const char* text;
    // The full to_string() text, including the position. Callers see this wording again inside the
    // database errors for a broken conditions column.
    const char* error;
};

class ConditionsJsonFaults : public ::testing::TestWithParam<BadConditions> {};

// The comparison is exact, so changing either the wording or the way columns are counted in the
// reader breaks these cases.
TEST_P(ConditionsJsonFaults, AreRefusedWithThePositionedReason) {
    auto read = velmora::db::shipping_conditions_from_json(GetParam().text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().to_string(), GetParam().error);
}

// The column counts from 1 and names the last character read when the fault was noticed. In the
// null case the word ends at column 14, and a missing rate is noticed only at the closing brace,
// column 20. A map in place of the outer array is refused before anything is consumed, hence
// column 0. Null is fine for a bound but not for the rate, which is required.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConditionsJsonFaults,
    ::testing::Values(
        BadConditions{R"([{"min_weight": "1"}])", "missing field `rate` at line 1 column 20"},
        BadConditions{R"([{"rate": null}])", "invalid type: null, expected a Decimal at line 1 column 14"},
        BadConditions{R"([{"rate": "1", "rate": "2"}])", "duplicate field `rate` at line 1 column 21"},
        BadConditions{R"([[null, null, null, "1"]])", "invalid length 4, expected struct ShippingCondition with 5 "
                                                      "elements at line 1 column 24"},
        BadConditions{R"(["5"])", "invalid type: string \"5\", expected struct ShippingCondition at line 1 column 4"},
        BadConditions{R"([{"rate": "five"}])",
                      "invalid value: string \"five\", expected a Decimal at line 1 column 16"},
        BadConditions{R"([{"rate": true}])", "invalid type: boolean `true`, expected a Decimal at line 1 column 14"},
        BadConditions{R"({"rate": "1"})", "invalid type: map, expected a sequence at line 1 column 0"},
        BadConditions{R"([] x)", "trailing characters at line 1 column 4"}));

// ---- Stores -------------------------------------------------------------------------------------

class ZoneStoresTest : public ::testing::Test {
protected:
    // Runs before each test, so each one starts with its own directory and database file. The pool
    // is opened first, since the repositories are built on it. A fatal failure here makes
    // GoogleTest skip the test body, so tests may use the members without checking them.
    void SetUp() override {
        pool_ = velmora::testing::open_or_fail(velmora::testing::test_config(dir_.file("zones.db"), 3));
        ASSERT_TRUE(pool_.valid());
        zones_.emplace(pool_);
        methods_.emplace(pool_);
        // A second connection to the same file that goes round the repositories. Tests use it to
        // look at the stored text and to write values that the stores would not produce.
        auto raw = Connection::open(dir_.file("zones.db"));
        ASSERT_TRUE(raw) << raw.error().text();
        raw_ = std::move(*raw);
        // The raw connection and the pool share one file, so a raw statement may meet a lock held
        // by a pool connection. With a timeout it waits for the lock instead of failing at once.
        ASSERT_TRUE(raw_.set_busy_timeout(5000));
    }

    const ShippingZoneRepository& zones() { return *zones_; }
    const ZoneShippingMethodRepository& methods() { return *methods_; }

    // Gives the first column of the query's first row as text, so a query that needs several
    // columns joins them with ||. SQL NULL becomes the word NULL, and a failed query returns its
    // error text, which then appears in the failing comparison.
    std::string value(const std::string& sql) {
        auto r = raw_.query_row(sql, {}, [](const Statement& st) -> SqlResult<std::string> {
            if (st.column_is_null(0)) return std::string("NULL");
            return std::string(st.column_text(0));
        });
        return r ? *r : r.error().text();
    }
    // ASSERT_TRUE returns from this helper only. A failed statement marks the test as failed, but
    // the calling test still runs on.
    void exec(const std::string& sql) { ASSERT_TRUE(raw_.exec(sql)) << sql << ": " << raw_.error_message(); }

    // A failed creation is recorded as a test failure and a default zone is returned, so the
    // caller can go on without dereferencing an empty result.
    ShippingZone zone(CreateShippingZone in) {
        auto z = zones().create(in);
        EXPECT_TRUE(z) << error_text(z);
        return z ? *z : ShippingZone{};
    }
    // A zone whose created_at is set to `created_at`, so that the order among equal priorities
    // does not rest on the clock.
    ShippingZone zone_at(std::string name, std::int32_t priority, std::string created_at, List countries = {}) {
        ShippingZone z = zone({.name = std::move(name), .countries = std::move(countries), .priority = priority});
        // Only the row is changed. The returned zone still carries the created_at that the store
        // gave it, so it must not be compared as a whole with a later read.
        exec("UPDATE shipping_zones SET created_at = '" + created_at + "' WHERE id = '" + z.id.to_string() + "'");
        return z;
    }
    // Folds a failure into the list as its single element. One comparison then covers both
    // outcomes, and an expected error can be written as List{message}.
    std::vector<std::string> names(const velmora::core::Result<std::vector<ShippingZone>>& r) {
        std::vector<std::string> out;
        if (!r) {
            out.push_back(r.error().message());
            return out;
        }
        for (const ShippingZone& z : *r) out.push_back(z.name);
        return out;
    }

    // Like zone(), it records a failed creation without ending the test and hands back a default
    // value.
    ZoneShippingMethod method(CreateZoneShippingMethod in) {
        auto m = methods().create(in);
        EXPECT_TRUE(m) << error_text(m);
        return m ? *m : ZoneShippingMethod{};
    }
    static CreateZoneShippingMethod method_input(std::string name, ShippingMethodType type = ShippingMethodType::Flat,
                                                 const char* base_rate = "5.50") {
        // Methods belong to an id that no zone has unless the test replaces it. This works because
        // creation does not look the zone up.
        return {.zone_id = kUnknown, .name = std::move(name), .method_type = type, .base_rate = dec(base_rate)};
    }

    // Members are destroyed in reverse order of declaration: the raw connection, the repositories
    // and the pool go before the directory that holds their file. Keep it first.
    TempDir dir_;
    velmora::db::ConnectionPool pool_;
    // Optional because a repository needs the opened pool, which exists only once SetUp has run.
    std::optional<ShippingZoneRepository> zones_;
    std::optional<ZoneShippingMethodRepository> methods_;
    Connection raw_;
};

TEST_F(ZoneStoresTest, ZoneCreationKeepsListsAsGiven) {
    const ShippingZone bare = zone({.name = "Everywhere"});
    EXPECT_EQ(bare.priority, 0);
    EXPECT_TRUE(bare.is_active);
    EXPECT_EQ(bare.created_at, bare.updated_at);
    EXPECT_TRUE(bare.countries.empty() && bare.regions.empty() && bare.postal_codes.empty());
    // No WHERE is needed while the table holds a single row. The three empty lists are stored as
    // [] rather than NULL; a NULL would turn the whole concatenation into NULL.
    EXPECT_EQ(value("SELECT countries || regions || postal_codes || is_active FROM shipping_zones"), "[][][]1");

    // Repeated entries, mixed case, inner blanks, quotes, a padded name and a negative priority
    // must all come through unchanged, since nothing is trimmed, sorted or made unique.
    const ShippingZone z = zone({.name = " West ", .countries = {"us", "US", "us"}, .regions = {"Ca lifornia"},
                                 .postal_codes = {"94*", "\"q\""}, .priority = -3});
    EXPECT_EQ(z.countries, (List{"us", "US", "us"}));
    EXPECT_EQ(z.name, " West ");
    EXPECT_EQ(value("SELECT countries || ' ' || postal_codes FROM shipping_zones WHERE priority = -3"),
              R"(["us","US","us"] ["94*","\"q\""])");
    auto read = zones().get(z.id);
    // Two checks in one: the outer result says that the read worked, the inner optional that a row
    // was found.
    ASSERT_TRUE(read && *read) << error_text(read);
    EXPECT_EQ(**read, z);
    // An id without a row is a successful read holding an empty optional, not an error. The update
    // of an unknown id further down does fail.
    EXPECT_FALSE(*zones().get(kUnknown));
}

TEST_F(ZoneStoresTest, ZoneUpdateChangesOnlyWhatIsGiven) {
    const ShippingZone z = zone({.name = "A", .countries = {"US"}, .regions = {"CA"}, .priority = 4});
    // An update with no fields set still counts as a change: updated_at moves forward while the
    // other values stay.
    auto touched = zones().update(z.id, UpdateShippingZone{});
    ASSERT_TRUE(touched) << error_text(touched);
    EXPECT_GT(touched->updated_at, z.updated_at);
    EXPECT_EQ(touched->created_at, z.created_at);
    EXPECT_EQ(touched->countries, z.countries);
    EXPECT_EQ(touched->priority, 4);

    // A list that is given but empty clears the column, whereas a list that is not given leaves it
    // alone. That is why countries ends up empty and regions keeps CA.
    auto emptied = zones().update(z.id, UpdateShippingZone{.countries = List{}, .priority = 7, .is_active = false});
    ASSERT_TRUE(emptied) << error_text(emptied);
    EXPECT_TRUE(emptied->countries.empty());
    EXPECT_EQ(emptied->regions, (List{"CA"}));
    EXPECT_EQ(value("SELECT countries || ' ' || priority || ' ' || is_active FROM shipping_zones"), "[] 7 0");
    EXPECT_TRUE(*zones().get(z.id));  // inactive zones are still read

    // Remembered so that the failed update can be shown to have left the existing row alone.
    const std::string before = value("SELECT updated_at FROM shipping_zones");
    EXPECT_EQ(error_text(zones().update(kUnknown, UpdateShippingZone{.name = "B"})), "Record not found");
    // The count and the timestamp are joined without a separator. The leading 1 shows that no row
    // was added for the unknown id.
    EXPECT_EQ(value("SELECT COUNT(*) || updated_at FROM shipping_zones"), "1" + before);
}

TEST_F(ZoneStoresTest, ZoneListFiltersAndOrders) {
    // Two zones share priority 0 and differ in created_at, which tests the tie-break. The zone
    // with priority -1 is the oldest, so its first place can come only from its priority.
    zone_at("old0", 0, "2024-01-01T00:00:00+00:00", {"US"});
    zone_at("new0", 0, "2024-02-01T00:00:00+00:00", {"USA"});
    zone_at("minus", -1, "2023-01-01T00:00:00+00:00", {"UK", "FR"});
    const ShippingZone off = zone_at("off", 5, "2024-03-01T00:00:00+00:00", {"US"});
    ASSERT_TRUE(zones().update(off.id, UpdateShippingZone{.is_active = false}));
    zone_at("nowhere", 9, "2024-03-01T00:00:00+00:00");

    // Lower priority numbers come first, and among equal ones the newest: new0 from February
    // precedes old0 from January. Inactive zones are listed too unless a filter drops them.
    EXPECT_EQ(names(zones().list({})), (List{"minus", "new0", "old0", "off", "nowhere"}));
    EXPECT_EQ(names(zones().list({.country = "us"})), (List{"old0", "off"}));  // LIKE ignores ASCII case
    // The underscore acts as the LIKE wildcard for one character, so U_ finds UK and US. It does
    // not find USA, because a whole entry has to match. The zone without countries is in none of
    // the country-filtered lists, although it covers any destination when matching.
    EXPECT_EQ(names(zones().list({.country = "U_"})), (List{"minus", "old0", "off"}));
    EXPECT_EQ(names(zones().list({.country = "US", .is_active = true})), (List{"old0"}));
    EXPECT_EQ(names(zones().list({.is_active = false})), (List{"off"}));
    // The offset is applied to the ordered list: minus is skipped and the next two are returned.
    EXPECT_EQ(names(zones().list({.limit = 2, .offset = 1})), (List{"new0", "old0"}));
    // A limit of zero is taken literally and gives an empty page; it does not stand for the
    // default limit.
    EXPECT_EQ(names(zones().list({.limit = 0})), List{});
}

TEST_F(ZoneStoresTest, ZoneListPagesWhileMatchingExaminesEveryActiveZone) {
    // One transaction around the inserts saves a separate commit for each of the 1001 rows.
    exec("BEGIN");
    for (int i = 0; i < 1001; ++i) {
        // 36 characters of id text and the terminating zero.
        char id[37];
        // The loop index, padded to twelve digits, fills the last group, so the ids are distinct
        // and well formed. It is also the priority, which puts the rows in a known order.
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        exec(std::string("INSERT INTO shipping_zones (id, name, priority, created_at, updated_at) VALUES ('") + id +
             "', 'z', " + std::to_string(i) + ", '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00')");
    }
    exec("COMMIT");
    // Without a limit a page holds 500 zones, and a larger request is cut to 1000. An offset of
    // 1000 therefore leaves just one of the 1001 rows.
    EXPECT_EQ(zones().list({})->size(), 500u);
    EXPECT_EQ(zones().list({.limit = 5000})->size(), 1000u);
    EXPECT_EQ(zones().list({.offset = 1000})->size(), 1u);
    // The last zone by priority is found although a thousand come before it.
    exec("UPDATE shipping_zones SET name = 'last', countries = '[\"NZ\"]' WHERE priority = 1000");
    // The zone with priority 1000 is number 1001 in order, one past the largest page. It would be
    // missed if matching went through a single page of list().
    EXPECT_EQ(names(zones().find_matching_zones("NZ", std::nullopt, std::nullopt)).back(), "last");
    // The other thousand rows were inserted without lists and so have the empty column defaults,
    // which cover NZ as well.
    EXPECT_EQ(zones().find_matching_zones("NZ", std::nullopt, std::nullopt)->size(), 1001u);
}

TEST_F(ZoneStoresTest, MatchingKeepsActiveCoveringZonesInPriorityOrder) {
    zone_at("specific", 10, "2024-01-01T00:00:00+00:00", {"US"});
    // The only zone here that restricts all three parts, so it drops out as soon as the region or
    // the postal code is missing.
    ShippingZone bay = zone({.name = "bay", .countries = {"US"}, .regions = {"CA"}, .postal_codes = {"94*"},
                             .priority = 5});
    zone_at("catch-all", 0, "2024-01-01T00:00:00+00:00");
    // Has no restrictions and the default priority 0, so only its inactive state can keep it out
    // of the results below.
    const ShippingZone off = zone({.name = "off"});
    ASSERT_TRUE(zones().update(off.id, UpdateShippingZone{.is_active = false}));

    // All covering zones are returned, not just the best one, and priority alone orders them: the
    // catch-all with 0 comes before the narrower zones with 5 and 10.
    EXPECT_EQ(names(zones().find_matching_zones("US", "CA", "94105")), (List{"catch-all", "bay", "specific"}));
    EXPECT_EQ(names(zones().find_matching_zones("US", std::nullopt, std::nullopt)), (List{"catch-all", "specific"}));
    // Matching compares countries byte by byte, so "us" reaches only the catch-all. The country
    // filter of list() ignores case instead.
    EXPECT_EQ(names(zones().find_matching_zones("us", "CA", "94105")), (List{"catch-all"}));

    // Stores the bare text US, which is not a JSON array, in a row that the store itself had
    // written correctly.
    exec("UPDATE shipping_zones SET countries = 'US' WHERE id = '" + bay.id.to_string() + "'");
    const std::string failure =
        "Database error: Conversion error from type Text at index: 0, Invalid JSON for shipping_zone.countries: "
        "'US...' - expected value at line 1 column 1";
    // This destination has no region, so the damaged zone would not have covered it anyway. The
    // query still fails: one unreadable active row spoils the whole answer instead of being
    // skipped.
    EXPECT_EQ(names(zones().find_matching_zones("US", std::nullopt, std::nullopt)), List{failure});
    EXPECT_EQ(names(zones().list({})), List{failure});
}

TEST_F(ZoneStoresTest, DeletingAZoneIsIdempotentAndLeavesItsMethods) {
    const ShippingZone z = zone({.name = "A"});
    CreateZoneShippingMethod in = method_input("Ground");
    in.zone_id = z.id;
    const ZoneShippingMethod m = method(in);
    EXPECT_TRUE(zones().delete_zone(z.id));
    // The row is already gone, and deleting it again still reports success.
    EXPECT_TRUE(zones().delete_zone(z.id));
    EXPECT_FALSE(*zones().get(z.id));
    // Deleting a zone does not cascade: the method can still be read and keeps a zone_id that no
    // longer leads to a zone.
    EXPECT_TRUE(*methods().get(m.id));
}

TEST_F(ZoneStoresTest, MethodCreationStoresWhatItIsGiven) {
    const ZoneShippingMethod plain = method(method_input("Ground"));
    EXPECT_TRUE(plain.is_active);
    EXPECT_EQ(plain.created_at, plain.updated_at);
    EXPECT_EQ(plain.zone_id, kUnknown);  // no zone has it: not looked up
    EXPECT_EQ(plain.base_rate.to_string(), "5.50");
    EXPECT_EQ(plain.currency.as_str(), "USD");
    EXPECT_FALSE(plain.carrier);
    EXPECT_TRUE(plain.conditions.empty());
    // The amount is stored as text with its scale, and the type as its lower-case word.
    EXPECT_EQ(value("SELECT base_rate || ' ' || conditions || ' ' || method_type FROM zone_shipping_methods"),
              "5.50 [] flat");

    // Values that make little sense together are stored as they are: an empty name, a tier whose
    // lower bound exceeds its upper one, and a delivery range from 5 to -2 days. Only negative
    // amounts are refused.
    CreateZoneShippingMethod in = method_input("", ShippingMethodType::WeightBased, "0");
    in.carrier = "Pigeon Post";
    // The parser accepts lower case and yields the upper-case code, as the check for EUR below
    // shows.
    in.currency = *velmora::primitives::parse_currency_code("eur");
    in.min_delivery_days = 5;
    in.max_delivery_days = -2;
    in.conditions = {{.min_weight = odec("5.0"), .max_weight = odec("1"), .rate = dec("3")}, {.rate = dec("1")}};
    const ZoneShippingMethod odd = method(in);
    EXPECT_EQ(odd.conditions, in.conditions);
    // Checked as text in addition to the equality above, so that the scale of 5.0 is known to
    // survive.
    EXPECT_EQ(odd.conditions[0].min_weight->to_string(), "5.0");
    EXPECT_EQ(odd.currency.as_str(), "EUR");
    EXPECT_EQ(odd.carrier, std::optional<std::string>("Pigeon Post"));
    EXPECT_EQ(odd.max_delivery_days, -2);
    auto read = methods().get(odd.id);
    ASSERT_TRUE(read && *read) << error_text(read);
    EXPECT_EQ(**read, odd);
}

// A negative charge or bound anywhere in a method is refused before anything is stored, the
// first one in conversion order named.
struct NegativeAmountCase {
    const char* name;
    const char* base_rate;
    std::vector<ShippingCondition> conditions;
    const char* message;
};

// Joins the store fixture with a test parameter: SetUp opens a fresh database for each case, and
// GetParam() supplies the amounts.
class NegativeMethodAmounts : public ZoneStoresTest, public ::testing::WithParamInterface<NegativeAmountCase> {};

TEST_P(NegativeMethodAmounts, AreRefusedWithNothingStored) {
    CreateZoneShippingMethod in = method_input("Ground", ShippingMethodType::WeightBased, GetParam().base_rate);
    in.conditions = GetParam().conditions;
    EXPECT_EQ(error_text(methods().create(in)), GetParam().message);
    // The message alone would not show that the refusal came before the insert, so the table is
    // counted as well.
    EXPECT_EQ(value("SELECT COUNT(*) FROM zone_shipping_methods"), "0");
}

// The base rate is checked before the tiers, and a tier's max_price before its rate, so with two
// negative amounts the earlier one is named. The tier_rate case has a valid first tier, which
// shows that the check goes on to later ones. The message gives the field but not the position of
// the tier.
INSTANTIATE_TEST_SUITE_P(
    Amounts, NegativeMethodAmounts,
    ::testing::Values(
        NegativeAmountCase{"base_rate", "-0.01", {}, "Invalid input: base_rate - cannot be negative"},
        NegativeAmountCase{"base_rate_before_conditions", "-1", {{.min_weight = odec("-1"), .rate = dec("-1")}},
                           "Invalid input: base_rate - cannot be negative"},
        NegativeAmountCase{"tier_rate", "5", {{.rate = dec("1")}, {.max_weight = odec("2"), .rate = dec("-3")}},
                           "Invalid input: rate - cannot be negative"},
        NegativeAmountCase{"min_weight", "5", {{.min_weight = odec("-0.5"), .rate = dec("1")}},
                           "Invalid input: min_weight - cannot be negative"},
        NegativeAmountCase{"max_weight", "5", {{.max_weight = odec("-2"), .rate = dec("1")}},
                           "Invalid input: max_weight - cannot be negative"},
        NegativeAmountCase{"min_price", "5", {{.min_price = odec("-10"), .rate = dec("1")}},
                           "Invalid input: min_price - cannot be negative"},
        NegativeAmountCase{"max_price_before_rate", "5", {{.max_price = odec("-1"), .rate = dec("-1")}},
                           "Invalid input: max_price - cannot be negative"}),
    [](const ::testing::TestParamInfo<NegativeAmountCase>& info) { return std::string(info.param.name); });

TEST_F(ZoneStoresTest, ZeroChargesAndBoundsAreAccepted) {
    CreateZoneShippingMethod in = method_input("Free tier", ShippingMethodType::PriceBased, "0.00");
    // Zero is the lowest amount allowed, and a zero written with a minus sign counts as zero, not
    // as negative.
    in.conditions = {{.min_weight = odec("0"), .max_weight = odec("0"), .min_price = odec("-0"),
                      .max_price = odec("0"), .rate = dec("0")}};
    EXPECT_EQ(method(in).conditions, in.conditions);
}

TEST_F(ZoneStoresTest, MethodListFiltersNewestFirst) {
    // A fresh id keeps method a apart from method b, which stays under the default unknown zone.
    const Uuid zone_a = Uuid::new_v4();
    CreateZoneShippingMethod a = method_input("a", ShippingMethodType::PriceBased);
    a.zone_id = zone_a;
    a.carrier = "UPS";
    const ZoneShippingMethod ma = method(a);
    const ZoneShippingMethod mb = method(method_input("b"));
    // Both methods were created moments apart, so fixed times are written to make the order
    // certain. The newer one is also made inactive, which gives the is_active filter something to
    // drop.
    exec("UPDATE zone_shipping_methods SET created_at = '2024-01-01T00:00:00+00:00' WHERE name = 'a'");
    exec("UPDATE zone_shipping_methods SET created_at = '2024-02-01T00:00:00+00:00', is_active = 0 WHERE name = 'b'");

    // Same idea as names(): a failed read becomes a list holding just the message.
    auto list_names = [&](const ZoneShippingMethodFilter& f) {
        std::vector<std::string> out;
        auto r = methods().list(f);
        if (!r) return std::vector<std::string>{r.error().message()};
        for (const auto& m : *r) out.push_back(m.name);
        return out;
    };
    EXPECT_EQ(list_names({}), (List{"b", "a"}));
    EXPECT_EQ(list_names({.is_active = true}), (List{"a"}));
    EXPECT_EQ(list_names({.zone_id = zone_a}), (List{"a"}));
    // The carrier must match in case too, unlike the country filter on zones.
    EXPECT_EQ(list_names({.carrier = "ups"}), List{});
    EXPECT_EQ(list_names({.carrier = "UPS"}), (List{"a"}));
    EXPECT_EQ(list_names({.method_type = ShippingMethodType::PriceBased}), (List{"a"}));
    // Newest first puts b at the front, so skipping one row leaves a.
    EXPECT_EQ(list_names({.limit = 1, .offset = 1}), (List{"a"}));

    EXPECT_TRUE(methods().delete_method(ma.id));
    EXPECT_TRUE(methods().delete_method(ma.id));
    EXPECT_FALSE(*methods().get(ma.id));
    // Deleting one method, even twice, leaves the other in place.
    EXPECT_TRUE(*methods().get(mb.id));
}

struct BadMethodRow {
    // Pasted after SET, so it must be a complete SQL assignment with its own quotes.
    const char* assignment;
    const char* message;
};

class MethodRowFailures : public ZoneStoresTest, public ::testing::WithParamInterface<BadMethodRow> {};

// A single unreadable column must fail all three ways of reading with the same message. For the
// rates this also means that no partial list of quotes is returned.
TEST_P(MethodRowFailures, FailTheReadWithTheColumnsMessage) {
    const ZoneShippingMethod m = method(method_input("Ground"));
    // Without a WHERE clause the statement changes the whole table, which holds only the method
    // created just above.
    exec(std::string("UPDATE zone_shipping_methods SET ") + GetParam().assignment);
    EXPECT_EQ(error_text(methods().get(m.id)), GetParam().message);
    EXPECT_EQ(error_text(methods().list({})), GetParam().message);
    EXPECT_EQ(error_text(methods().calculate_rates({.country = "US"})), GetParam().message);
}

// The JSON messages quote at most the first 50 bytes of the column and add dots even when nothing
// was cut, as the shorter min_weight text shows. The type and decimal messages quote the value
// without dots. Text starting with "not" is taken for the beginning of null and fails at its
// second letter, hence column 2.
INSTANTIATE_TEST_SUITE_P(
    Columns, MethodRowFailures,
    ::testing::Values(
        BadMethodRow{"method_type = 'express'",
                     "Database error: Conversion error from type Text at index: 0, Invalid "
                     "velmora_core::models::shipping_zone::ShippingMethodType for zone_shipping_method.method_type: "
                     "'express' - Matching variant not found"},
        BadMethodRow{"conditions = 'not json at all, and much longer than fifty bytes of text'",
                     "Database error: Conversion error from type Text at index: 0, Invalid JSON for "
                     "zone_shipping_method.conditions: 'not json at all, and much longer than fifty bytes ...' - "
                     "expected ident at line 1 column 2"},
        BadMethodRow{"conditions = '[{\"min_weight\": \"1\"}]'",
                     "Database error: Conversion error from type Text at index: 0, Invalid JSON for "
                     "zone_shipping_method.conditions: '[{\"min_weight\": \"1\"}]...' - missing field `rate` at line "
                     "1 column 20"},
        BadMethodRow{"base_rate = '5,50'",
                     "Database error: Conversion error from type Text at index: 0, Invalid decimal for "
                     "zone_shipping_method.base_rate: '5,50' - Invalid decimal: unknown character"}));

TEST_F(ZoneStoresTest, StoredTypeInOtherCaseReadsBack) {
    const ZoneShippingMethod m = method(method_input("Ground", ShippingMethodType::Free));
    // Created as free and then changed to another type in mixed case, so a correct result can come
    // only from reading the stored word without regard to case.
    exec("UPDATE zone_shipping_methods SET method_type = 'Flat'");
    EXPECT_EQ((*methods().get(m.id))->method_type, ShippingMethodType::Flat);
}

TEST_F(ZoneStoresTest, RatesCoverEveryActiveMethodInStoredOrder) {
    // With no methods stored the call succeeds and gives an empty list.
    EXPECT_TRUE(methods().calculate_rates({.country = "US"})->empty());

    CreateZoneShippingMethod tiers = method_input("tiers", ShippingMethodType::WeightBased, "10");
    tiers.conditions = kWeightTiers;
    tiers.carrier = "UPS";
    tiers.min_delivery_days = 1;
    tiers.max_delivery_days = 3;
    const ZoneShippingMethod first = method(tiers);
    CreateZoneShippingMethod euro = method_input("euro", ShippingMethodType::Flat, "5.50");
    euro.currency = *velmora::primitives::parse_currency_code("EUR");
    method(euro);
    method(method_input("off"));
    method(method_input("free", ShippingMethodType::Free, "9.99"));
    // Switched off through the raw connection; of the four methods created, three are left to
    // quote.
    exec("UPDATE zone_shipping_methods SET is_active = 0 WHERE name = 'off'");
    // Stored order, not creation time: the first method claims to be the newest.
    exec("UPDATE zone_shipping_methods SET created_at = '2999-01-01T00:00:00+00:00' WHERE name = 'tiers'");

    // Neither the country nor the currency of the request selects or converts anything: no method
    // belongs to a stored zone, and the quotes keep their own currency although JPY is asked for.
    auto rates = methods().calculate_rates({.country = "ZZ", .currency = *velmora::primitives::parse_currency_code(
                                                                            "JPY"),
                                            .weight = odec("2.5")});
    ASSERT_TRUE(rates) << error_text(rates);
    ASSERT_EQ(rates->size(), 3u);
    // Weight 2.5 lies above the first tier's limit of 2 and within the second, so the rate is 8
    // and not the base 10. The carrier and delivery days are carried over from the method.
    EXPECT_EQ((*rates)[0], (velmora::core::ZoneShippingRate{.method_id = first.id, .method_name = "tiers",
                                                            .carrier = "UPS", .rate = dec("8"),
                                                            .currency = first.currency, .min_delivery_days = 1,
                                                            .max_delivery_days = 3}));
    EXPECT_EQ((*rates)[1].method_name, "euro");
    EXPECT_EQ((*rates)[1].rate.to_string(), "5.50");
    EXPECT_EQ((*rates)[1].currency.as_str(), "EUR");
    // The free method has a base rate of 9.99, which the quote ignores.
    EXPECT_EQ((*rates)[2].rate.to_string(), "0");
}

TEST_F(ZoneStoresTest, TheCreateEntryAsksForTheCapability) {
    // Built on the fixture's pool, so what is created through the backend can be read back with
    // the fixture's own repository.
    velmora::db::SqliteBackend backend(pool_);
    // The free function takes the backend rather than a repository; reading the row afterwards
    // shows that the call reached the same store.
    auto m = velmora::db::create_zone_shipping_method(backend, method_input("via backend"));
    ASSERT_TRUE(m) << error_text(m);
    EXPECT_EQ((*methods().get(m->id))->name, "via backend");
}

}  // namespace
