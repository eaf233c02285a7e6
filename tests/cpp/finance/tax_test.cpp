// Tests of the tax domain: the stored enumeration words and the lenient argument words as tables
// of cases, the address JSON both ways, the rounding rule, and, on real SQLite files, the seeded
// tables, the rates found for an address, exemptions in force, settings, the calculation with
// its thresholds, fixed amounts, compounding, exemptions and shipping, and the recorded
// calculation row.
#include "db/repos/finance/tax.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/models/finance/tax.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::CreateTaxExemption;
using velmora::core::CreateTaxJurisdiction;
using velmora::core::CreateTaxRate;
using velmora::core::Date;
using velmora::core::ExemptionType;
using velmora::core::JurisdictionLevel;
using velmora::core::ProductTaxCategory;
using velmora::core::TaxAddress;
using velmora::core::TaxCalculationRequest;
using velmora::core::TaxCalculationResult;
using velmora::core::TaxLineItem;
using velmora::core::TaxRate;
using velmora::core::TaxType;
using velmora::core::Timestamp;
using velmora::core::Uuid;
using velmora::db::TaxRepository;
using velmora::primitives::Decimal;

// Folds a result into one string, so a single EXPECT_EQ can pin the whole failure message. An
// unexpected success yields "<success>" and shows up as an ordinary mismatch, since reading the
// error of a successful result is never attempted.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// The parse result is dereferenced unchecked, so the text must be a valid decimal. Its scale
// matters too: digits after the point carry through the arithmetic, and the tests compare text, so
// "100" and "100.00" lead to different expected strings.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// ---- Stored words -------------------------------------------------------------------------------

struct ColumnCase {
    // Becomes the suffix of the generated test name, so it must be unique within the table and
    // made of letters, digits and underscores, as GoogleTest requires.
    const char* name;
    // One of "level", "tax_type", "exemption" or "compound"; any other word ends up at the product
    // category reader.
    const char* kind;  // which column reader
    const char* stored;
    const char* expected;  // the text form read, or the whole failure message
};

class StoredWords : public ::testing::TestWithParam<ColumnCase> {};

// Picks a column reader by kind, then turns the outcome into text. A successful case therefore
// checks two steps at once: the stored word is parsed to its enumerator, and the enumerator is
// written back as its canonical word, as with " state " giving "state".
std::string read_word(const ColumnCase& c) {
    using namespace velmora::db;
    // Generic in both parameters because the readers return results of different enumeration
    // types, each with its own text function. Failures pass through map_sqlite_error first, so the
    // expected strings hold the message as mapped, not the reader's raw error.
    auto show = [](auto r, auto text) -> std::string {
        if (!r) return map_sqlite_error(r.error()).message();
        return std::string(text(*r));
    };
    const std::string kind = c.kind;
    if (kind == "level") return show(parse_jurisdiction_level_column(c.stored), velmora::core::jurisdiction_level_text);
    if (kind == "tax_type") return show(parse_tax_type_column(c.stored), velmora::core::tax_type_text);
    if (kind == "exemption") return show(parse_exemption_type_column(c.stored), velmora::core::exemption_type_text);
    if (kind == "compound") return show(parse_compound_method_column(c.stored), velmora::core::compound_method_text);
    // This reader is also given the table and column names, which come back in its failure message
    // as tax_settings.default_product_category.
    return show(parse_product_category_column(c.stored, "tax_settings", "default_product_category"),
                velmora::core::product_category_text);
}

TEST_P(StoredWords, ReadOrFailWithTheColumnMessage) { EXPECT_EQ(read_word(GetParam()), GetParam().expected); }

// The readers differ in leniency. Level, exemption and compound words are accepted with
// surrounding blanks and in other letter case, while the tax type ignores case but refuses a
// blank: "VAT" reads as vat, " vat" fails. Failure messages quote the stored text untouched, which
// is why the unknown exemption message has two blanks before Charity.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredWords,
    ::testing::Values(
        ColumnCase{"level_blanks", "level", " state ", "state"},
        ColumnCase{"level_caps", "level", "CITY", "city"},
        ColumnCase{"level_unknown", "level", "cityx",
                   "Database error: Conversion error from type Text at index: 0, Invalid "
                   "velmora_core::models::tax::JurisdictionLevel for tax_jurisdiction.level: 'cityx' - Unknown "
                   "jurisdiction level: cityx"},
        ColumnCase{"tax_type_caps", "tax_type", "VAT", "vat"},
        ColumnCase{"tax_type_blank", "tax_type", " vat",
                   "Database error: Conversion error from type Text at index: 0, Invalid "
                   "velmora_core::models::tax::TaxType for tax_rate.tax_type: ' vat' - Matching variant not found"},
        ColumnCase{"exemption_hyphen", "exemption", "  Non-Profit ", "non_profit"},
        ColumnCase{"exemption_joined", "exemption", "nonprofit", "non_profit"},
        ColumnCase{"exemption_unknown", "exemption", " Charity",
                   "Database error: Conversion error from type Text at index: 0, Invalid "
                   "velmora_core::models::tax::ExemptionType for tax_exemption.exemption_type: ' Charity' - Unknown "
                   "exemption type:  Charity"},
        ColumnCase{"compound_blanks", "compound", " Compound ", "compound"},
        ColumnCase{"compound_prefix", "compound", "Comp",
                   "Database error: Conversion error from type Text at index: 0, Invalid "
                   "velmora_core::models::tax::TaxCompoundMethod for tax_settings.compound_method: 'Comp' - Unknown "
                   "tax compound method: Comp"},
        ColumnCase{"category_unknown", "category", "foods",
                   "Database error: Conversion error from type Text at index: 0, Invalid "
                   "velmora_core::models::tax::ProductTaxCategory for tax_settings.default_product_category: "
                   "'foods' - Matching variant not found"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TaxArguments, LenientWordsFallBackToTheFirstValue) {
    using namespace velmora::core;
    // Argument words ignore letter case but are not trimmed: "state " with its trailing blank is
    // unknown and gives Country. An unknown word never fails here, unlike a stored one, so a
    // typing error silently becomes the fallback.
    EXPECT_EQ(parse_jurisdiction_level_arg("DISTRICT"), JurisdictionLevel::District);
    EXPECT_EQ(parse_jurisdiction_level_arg("province"), JurisdictionLevel::Country);
    EXPECT_EQ(parse_jurisdiction_level_arg("state "), JurisdictionLevel::Country);
    EXPECT_EQ(parse_tax_type_arg("VAT"), TaxType::Vat);
    EXPECT_EQ(parse_tax_type_arg("levy"), TaxType::SalesTax);
    EXPECT_EQ(parse_product_category_arg("REDUCED"), ProductTaxCategory::Reduced);
    EXPECT_EQ(parse_product_category_arg("reduced "), ProductTaxCategory::Standard);
    // Exemption words fall back to Other. The hyphenated "non-profit" is not known here and
    // becomes Other, although the column reader above accepts "Non-Profit"; the two parsers are
    // not interchangeable.
    EXPECT_EQ(parse_exemption_type_arg("NonProfit"), ExemptionType::NonProfit);
    EXPECT_EQ(parse_exemption_type_arg("non_profit"), ExemptionType::NonProfit);
    EXPECT_EQ(parse_exemption_type_arg("non-profit"), ExemptionType::Other);
    EXPECT_EQ(parse_exemption_type_arg("charity"), ExemptionType::Other);
    EXPECT_EQ(parse_exemption_type_arg("RESALE"), ExemptionType::Resale);
}

// ---- Address JSON -------------------------------------------------------------------------------

TEST(TaxAddressJson, WritesSixKeysInOrderWithNulls) {
    // The quotation mark in the city forces escaping, and the unset fields must appear as null
    // instead of being left out. The comparison is on the exact text, so a change of key order
    // fails as well.
    const TaxAddress a{.city = "Mont\"real", .country = "CA"};
    EXPECT_EQ(velmora::core::serialize_tax_address_json(a),
              R"({"line1":null,"line2":null,"city":"Mont\"real","state":null,"postal_code":null,"country":"CA"})");
    auto back = velmora::core::read_tax_address_json(velmora::core::serialize_tax_address_json(a));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, a);
}

TEST(TaxAddressJson, ReadsObjectsAndArraysAndNamesItsFaults) {
    // An unknown key such as "zip" is skipped without an error. The array form is read by
    // position, in the same order as the six written keys, with null for an absent field.
    auto extra = velmora::core::read_tax_address_json(R"({"country":"US","zip":"1","state":"CA"})");
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->state, "CA");
    auto array = velmora::core::read_tax_address_json(R"(["a",null,"c",null,"9","DE"])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->line1, "a");
    EXPECT_EQ(array->country, "DE");

    // Returns the prefix itself when the message begins with it, and the full message otherwise. A
    // mismatch thus prints what was really reported, while anything after the prefix, such as a
    // position, stays unpinned.
    auto starts = [](std::string_view text, std::string_view prefix) {
        auto r = velmora::core::read_tax_address_json(text);
        if (r) return std::string("<success>");
        std::string m = r.error().to_string();
        return m.substr(0, prefix.size()) == prefix ? std::string(prefix) : m;
    };
    // A repeated key is an error and does not let the last value win. Country is the one field
    // reported missing here, although five others are absent at most one at a time: the city-only
    // object lacks state and postal code too, yet those are optional.
    EXPECT_EQ(starts(R"({"city":"a","city":"b","country":"US"})", "duplicate field `city`"), "duplicate field `city`");
    EXPECT_EQ(starts(R"({"city":"a"})", "missing field `country`"), "missing field `country`");
    EXPECT_EQ(starts(R"(["a","b"])", "invalid length 2, expected struct TaxAddress with 6 elements"),
              "invalid length 2, expected struct TaxAddress with 6 elements");
    EXPECT_EQ(starts(R"(7)", "invalid type: integer `7`, expected struct TaxAddress"),
              "invalid type: integer `7`, expected struct TaxAddress");
    // Text after a complete object is refused, so a valid beginning is not enough.
    EXPECT_EQ(starts(R"({"country":"US"} x)", "trailing characters"), "trailing characters");
}

// ---- Rounding -----------------------------------------------------------------------------------

struct RoundCase {
    // Matched without regard to letter case, but otherwise exactly: a leading blank or a hyphen in
    // place of the underscore makes the word unknown, and the cases show such words rounding
    // halves up.
    const char* mode;
    const char* amount;
    // Zero rounds to a whole number, while a negative value switches rounding off and returns the
    // amount unchanged. It is an upper limit on digits: 1.5 at two places stays "1.5" and is not
    // padded to "1.50".
    int places;
    // Compared as text, so the scale is checked along with the value; 0.000 at two places must
    // give "0.00", not "0".
    const char* expected;
};

class TaxRounding : public ::testing::TestWithParam<RoundCase> {};

TEST_P(TaxRounding, FollowsTheNamedRule) {
    const RoundCase& c = GetParam();
    EXPECT_EQ(velmora::core::round_tax_amount(dec(c.amount), c.mode, c.places).to_string(), c.expected)
        << c.mode << " " << c.amount;
}

// The ties tell the rules apart. Under "Bankers" 2.345 goes down to 2.34, because 4 is even, and
// 2.355 goes up to 2.36. "half-even" and the empty word are unknown, so 2.345 becomes 2.35. Floor
// moves toward minus infinity and not toward zero: -2.341 gives -2.35.
INSTANTIATE_TEST_SUITE_P(Cases, TaxRounding,
                         ::testing::Values(RoundCase{"Bankers", "2.345", 2, "2.34"},
                                           RoundCase{"Bankers", "2.355", 2, "2.36"},
                                           RoundCase{"half-even", "2.345", 2, "2.35"},
                                           RoundCase{" half_even", "2.345", 2, "2.35"},
                                           RoundCase{"HALF_TO_EVEN", "2.345", 2, "2.34"},
                                           RoundCase{"floor", "2.349", 2, "2.34"},
                                           RoundCase{"floor", "-2.341", 2, "-2.35"},
                                           RoundCase{"ceiling", "2.341", 2, "2.35"},
                                           RoundCase{"truncate", "2.349", 2, "2.34"},
                                           RoundCase{"up", "2.341", 2, "2.35"},
                                           RoundCase{"half_down", "2.345", 2, "2.34"},
                                           RoundCase{"", "2.345", 2, "2.35"},
                                           RoundCase{"half_up", "15.47375", 0, "15"},
                                           RoundCase{"half_up", "15.47375", -1, "15.47375"},
                                           RoundCase{"half_up", "1.5", 2, "1.5"},
                                           RoundCase{"half_up", "0.000", 2, "0.00"}));

// ---- Storage ------------------------------------------------------------------------------------

class TaxStore : public velmora::testing::RepositoryTest<TaxRepository> {
protected:
    // A country "ZZ" and its state "ZZ-AA", apart from the seeded rows.
    void SetUp() override {
        // The base fixture is set up before the first use of repo(). The assertions below are
        // fatal, and GoogleTest skips the test body after a fatal failure in SetUp, so no test
        // goes on with unset ids.
        RepositoryTest::SetUp();
        auto country = repo().create_jurisdiction(CreateTaxJurisdiction{.name = "Zedland", .code = "ZZ", .country_code = "ZZ"});
        ASSERT_TRUE(country) << error_text(country);
        country_ = country->id;
        // The state hangs under the country created just before, so the order of the two calls
        // matters. The quotation marks in its name are there for the recorded calculation, whose
        // JSON has to escape them. An address with country ZZ and state AA reaches this row.
        auto state = repo().create_jurisdiction(CreateTaxJurisdiction{.parent_id = country_,
                                                                      .name = "Aa \"State\"",
                                                                      .code = "ZZ-AA",
                                                                      .level = JurisdictionLevel::State,
                                                                      .country_code = "ZZ",
                                                                      .state_code = "AA"});
        ASSERT_TRUE(state) << error_text(state);
        state_ = state->id;
    }

    // Creates a rate from the three values that every test varies, with the rarer fields passed in
    // extra; jurisdiction, rate and name in extra are overwritten. Failures use EXPECT because a
    // fatal assertion needs a function returning void, so the caller continues with an empty
    // TaxRate.
    TaxRate rate(const Uuid& jurisdiction, std::string_view value, std::string name, CreateTaxRate extra = {}) {
        extra.jurisdiction_id = jurisdiction;
        extra.rate = dec(value);
        extra.name = std::move(name);
        // A default Date counts as not given and is replaced by a day in the past, which puts the
        // rate in force already. A test that cares about the start date passes its own.
        if (extra.effective_from == Date()) extra.effective_from = *Date::from_ymd(2020, 1, 1);
        auto r = repo().create_rate(extra);
        EXPECT_TRUE(r) << error_text(r);
        return r ? *r : TaxRate{};
    }

    // Inserts the row by plain SQL, since an exemption for an id without a customer row fails on
    // its foreign key. The id is reused in the email so that two customers in one test get
    // different addresses.
    Uuid customer() {
        const Uuid id = Uuid::new_v4();
        exec("INSERT INTO customers (id, email, first_name, last_name) VALUES ('" + id.to_string() + "', '" +
             id.to_string() + "@x.test', 'A', 'B')");
        return id;
    }

    // The discount is an amount taken off the line, not a percentage. All the number texts go
    // through dec, so they must parse, and their scales show up in the expected results.
    static TaxLineItem line(std::string id, std::string_view qty, std::string_view price,
                            ProductTaxCategory category = ProductTaxCategory::Standard, std::string_view discount = "0") {
        return TaxLineItem{.id = std::move(id),
                           .quantity = dec(qty),
                           .unit_price = dec(price),
                           .discount_amount = dec(discount),
                           .product_category = category};
    }

    // Runs a calculation that is expected to succeed for an address in ZZ. With state set to false
    // the address names the country alone, so rates of ZZ-AA stay out. A failure is recorded and
    // an empty result returned; tests of failing requests call the repository directly instead.
    TaxCalculationResult calculate(std::vector<TaxLineItem> lines, std::optional<Decimal> shipping = std::nullopt,
                                   std::optional<Uuid> customer_id = std::nullopt, bool state = true) {
        TaxCalculationRequest request{.line_items = std::move(lines),
                                      .shipping_address = TaxAddress{.country = "ZZ"},
                                      .shipping_amount = shipping,
                                      .customer_id = customer_id};
        if (state) request.shipping_address.state = "AA";
        auto r = repo().calculate_tax(request);
        EXPECT_TRUE(r) << error_text(r);
        return r ? *r : TaxCalculationResult{};
    }

    // Filled by SetUp before each test body; country_ is the parent of state_.
    Uuid country_, state_;
};

TEST_F(TaxStore, SeededTablesAreFoundByTheIdsTheyShow) {
    // The filter drops the two jurisdictions added by SetUp. The rate count below needs no such
    // filter, because SetUp creates no rates.
    EXPECT_EQ(value("SELECT COUNT(*) FROM tax_jurisdictions WHERE code NOT LIKE 'ZZ%'"), "33");
    EXPECT_EQ(value("SELECT COUNT(*) FROM tax_rates"), "34");
    auto qc = repo().get_jurisdiction_by_code("CA-QC");
    ASSERT_TRUE(qc && *qc);
    auto again = repo().get_jurisdiction((*qc)->id);
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->code, "CA-QC");
    // The federal rate must come before the Quebec one: the latter is compound and taxes the
    // amount including the tax already added, so the order of this list affects the money.
    auto rates = repo().get_rates_for_address(TaxAddress{.state = "QC", .country = "CA"}, ProductTaxCategory::Standard,
                                              std::nullopt);
    ASSERT_TRUE(rates) << error_text(rates);
    ASSERT_EQ(rates->size(), 2u);
    EXPECT_EQ((*rates)[0].name, "Federal GST");
    EXPECT_EQ((*rates)[1].rate.to_string(), "0.09975");
    EXPECT_TRUE((*rates)[1].is_compound);
    // Codes are matched exactly, without folding case or trimming. Not finding one is a success
    // holding an empty optional, so callers have to test both layers.
    for (const char* code : {"us", " US"}) {
        auto none = repo().get_jurisdiction_by_code(code);
        ASSERT_TRUE(none);
        EXPECT_FALSE(*none) << code;
    }
}

TEST_F(TaxStore, JurisdictionsKeepTheirFieldsAndRefuseADuplicateCode) {
    auto j = repo().get_jurisdiction(state_);
    ASSERT_TRUE(j && *j);
    EXPECT_EQ((*j)->parent_id, country_);
    EXPECT_EQ((*j)->level, JurisdictionLevel::State);
    EXPECT_TRUE((*j)->postal_codes.empty());
    // An empty list is stored as the JSON text "[]", not as NULL.
    EXPECT_EQ(value("SELECT postal_codes FROM tax_jurisdictions WHERE code = 'ZZ-AA'"), "[]");
    EXPECT_EQ((*j)->created_at, (*j)->updated_at);
    // SetUp already holds code ZZ, so the unique constraint fires and is reported as a conflict.
    // The broken foreign key further down comes back as a validation error instead; the two SQLite
    // constraint failures map to different error kinds.
    auto dup = repo().create_jurisdiction(CreateTaxJurisdiction{.name = "Again", .code = "ZZ", .country_code = "ZZ"});
    EXPECT_EQ(error_text(dup), "Conflict: UNIQUE constraint failed: tax_jurisdictions.code");
    auto orphan = repo().create_rate(CreateTaxRate{.jurisdiction_id = Uuid::new_v4(), .rate = dec("0.1"), .name = "x"});
    EXPECT_EQ(error_text(orphan), "Validation error: FOREIGN KEY constraint failed");
}

TEST_F(TaxStore, ListsOrderCountryRowsFirstThenLevelTextAndName) {
    for (auto [name, level] : {std::pair{"Bcounty", JurisdictionLevel::County}, std::pair{"Acity", JurisdictionLevel::City}}) {
        ASSERT_TRUE(repo().create_jurisdiction(CreateTaxJurisdiction{
            .name = name, .code = std::string("ZZ-AA-") + name, .level = level, .country_code = "ZZ", .state_code = "AA"}));
    }
    // Filtering by country keeps the seeded rows out of the expected list.
    auto rows = repo().list_jurisdictions({.country_code = "ZZ"});
    ASSERT_TRUE(rows) << error_text(rows);
    std::vector<std::string> codes;
    for (const auto& r : *rows) codes.push_back(r.code);
    // After the country row the level is sorted as text: city, county, state. The state comes last
    // although its name, beginning with Aa, would sort first, which shows that level text outranks
    // name.
    EXPECT_EQ(codes, (std::vector<std::string>{"ZZ", "ZZ-AA-Acity", "ZZ-AA-Bcounty", "ZZ-AA"}));
    auto capped = repo().list_jurisdictions({.limit = 1});
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->size(), 1u);
}

// The state rate is created before the country rate with the same priority, so creation order
// cannot explain the expected list.
TEST_F(TaxStore, AddressRatesPutCountryFirstAmongEqualsAndMatchCategoryAndDate) {
    rate(state_, "0.02", "state p0");
    rate(country_, "0.01", "country p0");
    // Lower priority numbers come first, ahead of the country-first rule: this state rate precedes
    // the country's rates of priority 0.
    rate(state_, "0.03", "state p-1", {.priority = -1});
    rate(country_, "0.04", "food", {.product_category = ProductTaxCategory::Food});
    // The last day is inclusive. A rate ending yesterday is gone from today's list, while the next
    // one, ending today, still applies.
    rate(country_, "0.05", "ends yesterday",
         {.effective_from = *Date::from_ymd(2020, 1, 1), .effective_to = Timestamp::now().date().add_days(-1)});
    rate(country_, "0.06", "ends today",
         {.effective_from = *Date::from_ymd(2020, 1, 1), .effective_to = Timestamp::now().date()});
    const auto names = [&](std::optional<ProductTaxCategory> cat, TaxAddress address) {
        auto r = repo().get_rates_for_address(address, cat, Timestamp::now().date());
        EXPECT_TRUE(r) << error_text(r);
        std::vector<std::string> out;
        if (r) for (const auto& x : *r) out.push_back(x.name);
        return out;
    };
    // Category matching is exact, with no fallback: the food rate is absent from the standard
    // list, and a food query returns it alone, without the standard rates.
    EXPECT_EQ(names(ProductTaxCategory::Standard, {.state = "AA", .country = "ZZ"}),
              (std::vector<std::string>{"state p-1", "country p0", "ends today", "state p0"}));
    EXPECT_EQ(names(ProductTaxCategory::Food, {.state = "AA", .country = "ZZ"}), (std::vector<std::string>{"food"}));
    // A state that matches no jurisdiction does not empty the result; the country's own rates
    // still apply. An unknown country, by contrast, gives an empty list and no error.
    EXPECT_EQ(names(ProductTaxCategory::Standard, {.state = "QQ", .country = "ZZ"}),
              (std::vector<std::string>{"country p0", "ends today"}));
    EXPECT_TRUE(names(std::nullopt, {.country = "QQ"}).empty());
    // Without a date or category the list keeps all four country rates: the plain one, food, the
    // one that ended yesterday and the one ending today.
    auto undated = repo().list_rates({.jurisdiction_id = country_});
    ASSERT_TRUE(undated);
    EXPECT_EQ(undated->size(), 4u);
}

TEST_F(TaxStore, ExemptionsInForceToday) {
    const Uuid who = customer();
    const Date now = Timestamp::now().date();
    // The same jurisdiction is passed twice on purpose: the stored list is not deduplicated, and
    // two entries are expected back.
    const auto make = [&](Date from, std::optional<Date> to) {
        auto e = repo().create_exemption(CreateTaxExemption{.customer_id = who,
                                                            .exemption_type = ExemptionType::NonProfit,
                                                            .jurisdiction_ids = {country_, country_},
                                                            .effective_from = from,
                                                            .expires_at = to});
        EXPECT_TRUE(e) << error_text(e);
        return e ? e->id : Uuid();
    };
    // Both ends of the period are inclusive, so an exemption starting and expiring today is in
    // force for this one day. It is the sole survivor of the five created here.
    const Uuid today_only = make(now, now);
    make(*now.add_days(1), std::nullopt);    // starts tomorrow
    make(*now.add_days(-5), now.add_days(-1));  // expired
    // Creation accepts a reversed period, as the check inside make shows; the row is simply never
    // in force.
    make(now, now.add_days(-3));              // ends before it starts
    const Uuid inactive = make(now, std::nullopt);
    // A stored 2 is treated in two ways: the lookup of exemptions in force leaves the row out, yet
    // reading it by id gives active as true.
    exec("UPDATE tax_exemptions SET active = 2 WHERE id = '" + inactive.to_string() + "'");

    auto in_force = repo().get_customer_exemptions(who);
    ASSERT_TRUE(in_force) << error_text(in_force);
    ASSERT_EQ(in_force->size(), 1u);
    EXPECT_EQ((*in_force)[0].id, today_only);
    EXPECT_EQ((*in_force)[0].jurisdiction_ids.size(), 2u);
    EXPECT_FALSE((*in_force)[0].verified);
    EXPECT_FALSE((*in_force)[0].verified_at);
    auto two = repo().get_exemption(inactive);
    ASSERT_TRUE(two && *two);
    EXPECT_TRUE((*two)->active);
    // The two columns are joined so one query checks both: the canonical word for the type and
    // "[]" for the empty category list.
    EXPECT_EQ(value("SELECT exemption_type || exempt_categories FROM tax_exemptions WHERE id = '" +
                    today_only.to_string() + "'"),
              "non_profit[]");

    auto stranger = repo().create_exemption(
        CreateTaxExemption{.customer_id = Uuid::new_v4(), .effective_from = now});
    EXPECT_EQ(error_text(stranger), "Validation error: FOREIGN KEY constraint failed");

    // One unreadable id makes the whole lookup fail; the row is not skipped and the remaining
    // exemptions are not returned.
    exec("UPDATE tax_exemptions SET jurisdiction_ids = '[\"nope\"]' WHERE id = '" + today_only.to_string() + "'");
    auto broken = repo().get_customer_exemptions(who);
    // 119 is the length of the expected text up to and including the dash and blank. What follows
    // is the UUID parser's own wording, left unpinned. Changing the expected text means changing
    // this number with it.
    EXPECT_EQ(error_text(broken).substr(0, 119),
              "Database error: Conversion error from type Text at index: 0, Invalid UUID for "
              "tax_exemption.jurisdiction_ids: 'nope' - ");
}

TEST_F(TaxStore, SettingsDefaultsUpsertAndStoredFaults) {
    // The settings row has the key 'default', which is no UUID and is read as the nil id. A nil id
    // therefore marks settings that came from the table.
    auto s = repo().get_settings();
    ASSERT_TRUE(s) << error_text(s);
    EXPECT_TRUE(s->id.is_nil());
    EXPECT_EQ(s->rounding_mode, "half_up");
    EXPECT_EQ(s->decimal_places, 2);
    EXPECT_FALSE(s->origin_address);

    // With no row, reading builds defaults with a fresh id on each call, hence the two different
    // ids, and stores nothing: the count stays 0.
    exec("DELETE FROM tax_settings");
    auto a = repo().get_settings();
    auto b = repo().get_settings();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->id, b->id);
    EXPECT_EQ(value("SELECT COUNT(*) FROM tax_settings"), "0");

    a->enabled = false;
    a->origin_address = TaxAddress{.country = "US"};
    a->provider_credentials = "opaque";
    // The settings passed in carry one of those generated ids, but the row is written under
    // 'default' and returned with the nil id. The id supplied by the caller has no effect on where
    // the row goes.
    auto stored = repo().update_settings(*a);
    ASSERT_TRUE(stored) << error_text(stored);
    EXPECT_TRUE(stored->id.is_nil());
    EXPECT_FALSE(stored->enabled);
    EXPECT_EQ(stored->origin_address, (TaxAddress{.country = "US"}));
    EXPECT_EQ(value("SELECT origin_address FROM tax_settings WHERE id = 'default'"),
              R"({"line1":null,"line2":null,"city":null,"state":null,"postal_code":null,"country":"US"})");

    // Plants values the reader tolerates: blanks and capitals in the compound word, capitals in
    // the calculation word, any nonzero number such as -1 as true, and an empty address text as no
    // address.
    exec("UPDATE tax_settings SET compound_method = ' Compound ', calculation_method = 'INCLUSIVE', enabled = -1, "
         "origin_address = ''");
    auto odd = repo().get_settings();
    ASSERT_TRUE(odd) << error_text(odd);
    EXPECT_EQ(odd->compound_method, velmora::core::TaxCompoundMethod::Compound);
    EXPECT_EQ(odd->calculation_method, velmora::core::TaxCalculationMethod::Inclusive);
    EXPECT_TRUE(odd->enabled);
    EXPECT_FALSE(odd->origin_address);

    // Blanks are not the same as empty: this text goes to the JSON reader and fails.
    exec("UPDATE tax_settings SET origin_address = '  '");
    EXPECT_EQ(error_text(repo().get_settings()),
              "Database error: Conversion error from type Text at index: 0, Invalid JSON for "
              "tax_settings.origin_address: '  ...' - EOF while parsing a value at line 1 column 2");
    // The address is cleared in the same statement, so that the failure seen next comes from the
    // calculation word. That word ignores case but not blanks, unlike the compound word.
    exec("UPDATE tax_settings SET origin_address = NULL, calculation_method = ' exclusive'");
    EXPECT_EQ(error_text(repo().get_settings()),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::tax::TaxCalculationMethod for tax_settings.calculation_method: ' exclusive' - "
              "Matching variant not found");
}

// ---- Calculation ----------------------------------------------------------------------------------

// 501 active rates of one jurisdiction, one past a list's default page: the rate ordered last
// taxes as well.
TEST_F(TaxStore, EveryActiveRateOfAJurisdictionTaxes) {
    // A zero rate can be copied freely without adding tax, so the total at the end depends on the
    // last rate alone.
    const TaxRate none = rate(country_, "0", "none");
    // One transaction around the inserts spares SQLite a commit for each of the 499 copies. With
    // the original row and the rate added below that makes 1 + 499 + 1 = 501.
    std::string plant = "BEGIN;";
    for (int i = 0; i < 499; ++i) plant += copy_row_sql("tax_rates", none.id.to_string(), "id = '" + Uuid::new_v4().to_string() + "'");
    exec(plant + "COMMIT;");
    // Priority 1 sorts it behind the rows of priority 0, in the place that a cut-off list would
    // lose.
    rate(country_, "0.1", "last", {.priority = 1});
    auto rates = repo().get_rates_for_address(TaxAddress{.country = "ZZ"}, ProductTaxCategory::Standard, std::nullopt);
    ASSERT_TRUE(rates) << error_text(rates);
    ASSERT_EQ(rates->size(), 501u);
    EXPECT_EQ(rates->back().name, "last");
    EXPECT_EQ(calculate({line("a", "1", "100")}, std::nullopt, std::nullopt, false).total_tax.to_string(), "10.0");
}

TEST_F(TaxStore, OneLineAtOneRateRoundsOnlyTheTotals) {
    rate(state_, "0.0725", "Sales");
    // 2 x 10.50 is 21.00, and 21.00 x 0.0725 is 1.522500, six decimals from two plus four. The
    // line keeps that full value; the total tax is rounded to 1.52 and the grand total is 22.52.
    const TaxCalculationResult r = calculate({line("a", "2", "10.50")});
    ASSERT_EQ(r.line_items.size(), 1u);
    EXPECT_EQ(r.line_items[0].taxable_amount.to_string(), "21.00");
    EXPECT_EQ(r.line_items[0].tax_amount.to_string(), "1.522500");
    EXPECT_EQ(r.total_tax.to_string(), "1.52");
    EXPECT_EQ(r.total.to_string(), "22.52");
    EXPECT_EQ(r.subtotal.to_string(), "21.00");
    ASSERT_EQ(r.jurisdiction_summary.size(), 1u);
    EXPECT_EQ(r.jurisdiction_summary[0].jurisdiction_code, "ZZ-AA");
    EXPECT_TRUE(r.is_estimate);
    EXPECT_FALSE(r.exemptions_applied);
}

TEST_F(TaxStore, CompoundRateTaxesTheTaxBeforeIt) {
    rate(country_, "0.05", "GST");
    // The later priority matters, because a compound rate can add to its base only the tax
    // computed before it.
    rate(state_, "0.09975", "QST", {.is_compound = true, .priority = 1});
    const TaxCalculationResult r = calculate({line("a", "1", "100.00")});
    ASSERT_EQ(r.line_items[0].tax_details.size(), 2u);
    EXPECT_EQ(r.line_items[0].tax_details[0].amount.to_string(), "5.0000");
    // The base is 100.00 + 5.0000 = 105.0000, and 105.0000 x 0.09975 gives 10.47375; without
    // compounding it would be 9.975. Both unrounded amounts add up to 15.47375, which is rounded
    // once, to 15.47.
    EXPECT_EQ(r.line_items[0].tax_details[1].amount.to_string(), "10.473750000");
    EXPECT_EQ(r.line_items[0].tax_amount.to_string(), "15.473750000");
    EXPECT_EQ(r.tax_breakdown[1].taxable_amount.to_string(), "105.0000");
    EXPECT_EQ(r.total_tax.to_string(), "15.47");
    ASSERT_EQ(r.jurisdiction_summary.size(), 2u);
    EXPECT_EQ(r.jurisdiction_summary[0].jurisdiction_code, "ZZ");
}

TEST_F(TaxStore, ThresholdsAndFixedAmounts) {
    // The two thresholds work differently. Below threshold_min the rate is skipped, and from it
    // upward the entire amount is taxed, not just the excess. Above threshold_max the rate still
    // applies, but to no more than that amount.
    rate(state_, "0.10", "min", {.threshold_min = dec("100")});
    rate(country_, "0.10", "capped", {.threshold_max = dec("50")});
    const TaxCalculationResult at = calculate({line("at", "1", "100"), line("below", "1", "99.99"), line("over", "1", "80")});
    EXPECT_EQ(at.line_items[0].tax_amount.to_string(), "15.00");  // 5.00 capped + 10.00 at the minimum
    EXPECT_EQ(at.line_items[1].tax_amount.to_string(), "5.00");   // the minimum skipped
    EXPECT_EQ(at.line_items[2].tax_amount.to_string(), "5.00");   // neither: capped at 50, below 100
    // A maximum of zero leaves nothing to tax, so this rate yields no tax and gets no entry in the
    // breakdown, which has a single element below.
    exec("UPDATE tax_rates SET threshold_max = '0' WHERE name = 'capped'");
    // A fixed amount replaces the percentage and is charged once per line, whatever the quantity:
    // lines of 10 and 100 both pay 2.50, not 1.00 and 10.00.
    exec("UPDATE tax_rates SET threshold_min = NULL, fixed_amount = '2.50', is_compound = 1 WHERE name = 'min'");
    const TaxCalculationResult fixed = calculate({line("one", "1", "10"), line("ten", "10", "10")});
    EXPECT_EQ(fixed.line_items[0].tax_amount.to_string(), "2.50");
    EXPECT_EQ(fixed.line_items[1].tax_amount.to_string(), "2.50");
    ASSERT_EQ(fixed.tax_breakdown.size(), 1u);
    // The breakdown merges both lines under one rate, with a base of 10 + 100. The summary's rate
    // is added up per line as well, so 0.10 over two lines reads 0.20.
    EXPECT_EQ(fixed.tax_breakdown[0].taxable_amount.to_string(), "110");
    EXPECT_EQ(fixed.jurisdiction_summary[0].rate.to_string(), "0.20");
}

TEST_F(TaxStore, ExemptionsByCategoryAndByTheLineItself) {
    rate(state_, "0.10", "all");
    rate(state_, "0.05", "food", {.product_category = ProductTaxCategory::Food});
    const Uuid foodie = customer();
    // An exemption listing categories covers just those: the standard line still pays 1.00, the
    // food line nothing, and the total is 20 + 1.00.
    ASSERT_TRUE(repo().create_exemption(CreateTaxExemption{.customer_id = foodie,
                                                           .exempt_categories = {ProductTaxCategory::Food},
                                                           .effective_from = Timestamp::now().date()}));
    const TaxCalculationResult r = calculate(
        {line("std", "1", "10"), line("food", "1", "10", ProductTaxCategory::Food)}, std::nullopt, foodie);
    EXPECT_FALSE(r.line_items[0].is_exempt);
    EXPECT_EQ(r.line_items[0].tax_amount.to_string(), "1.00");
    EXPECT_TRUE(r.line_items[1].is_exempt);
    EXPECT_EQ(r.line_items[1].exemption_reason, "Customer exemption");
    EXPECT_TRUE(r.exemptions_applied);
    EXPECT_EQ(r.total.to_string(), "21.00");

    const Uuid charity = customer();
    // With no categories listed, the exemption covers the customer's standard line too. It reaches
    // the lines but not the shipping charge.
    ASSERT_TRUE(repo().create_exemption(CreateTaxExemption{.customer_id = charity, .effective_from = Timestamp::now().date()}));
    const TaxCalculationResult all = calculate({line("std", "1", "10")}, dec("5"), charity);
    EXPECT_TRUE(all.line_items[0].is_exempt);
    EXPECT_EQ(all.total.to_string(), "15.50");  // shipping is still taxed: 10 + 0.50 + 5
    EXPECT_EQ(all.shipping_tax.to_string(), "0.50");

    // The line's own category exempts it without any customer. Such a line is marked exempt, yet
    // exemptions_applied stays false, since that flag speaks of customer exemptions.
    const TaxCalculationResult own = calculate({line("x", "1", "10", ProductTaxCategory::Exempt)});
    EXPECT_TRUE(own.line_items[0].is_exempt);
    EXPECT_FALSE(own.exemptions_applied);
    EXPECT_EQ(own.total_tax.to_string(), "0");
}

TEST_F(TaxStore, ShippingTaxedUntaxedAndNegative) {
    rate(state_, "0.10", "all");
    // Shipping is taxed even when the request has no lines.
    const TaxCalculationResult taxed = calculate({}, dec("10"));
    EXPECT_EQ(taxed.shipping_tax.to_string(), "1.00");
    EXPECT_EQ(taxed.total.to_string(), "11.00");
    // A negative shipping amount is not taxed and brings no tax credit, but it still lowers the
    // total: 20 + 2.00 - 5 = 17.00.
    const TaxCalculationResult negative = calculate({line("a", "1", "20")}, dec("-5"));
    EXPECT_EQ(negative.shipping_tax.to_string(), "0");
    EXPECT_EQ(negative.total.to_string(), "17.00");
    exec("UPDATE tax_settings SET tax_shipping = 0");
    const TaxCalculationResult untaxed = calculate({}, dec("10"));
    EXPECT_EQ(untaxed.shipping_tax.to_string(), "0");
    EXPECT_EQ(untaxed.total.to_string(), "10");
}

TEST_F(TaxStore, DiscountsEmptyRequestsAndTheSettingsRounding) {
    rate(state_, "0.0725", "Sales");
    const TaxCalculationResult none = calculate({});
    EXPECT_EQ(none.total.to_string(), "0");
    EXPECT_TRUE(none.line_items.empty() && none.tax_breakdown.empty() && none.jurisdiction_summary.empty());
    // A discount larger than the line, 9 off 5, stops at a taxable amount of 0 instead of going
    // negative. The effective rate is then 0, where dividing tax by the base would have no answer.
    const TaxCalculationResult discounted = calculate({line("a", "1", "5", ProductTaxCategory::Standard, "9")});
    EXPECT_EQ(discounted.line_items[0].taxable_amount.to_string(), "0");
    EXPECT_EQ(discounted.line_items[0].effective_rate.to_string(), "0");
    // Settings changed here take effect in the very next calculation. Negative decimal places
    // disable rounding whatever the mode, so the total keeps all six decimals; with zero places,
    // 1.5225 lies above the tie and becomes 2.
    exec("UPDATE tax_settings SET rounding_mode = 'Bankers', decimal_places = -1");
    EXPECT_EQ(calculate({line("a", "2", "10.50")}).total_tax.to_string(), "1.522500");
    exec("UPDATE tax_settings SET decimal_places = 0");
    EXPECT_EQ(calculate({line("a", "2", "10.50")}).total_tax.to_string(), "2");
}

// The rate is reached through its jurisdiction's code, so a jurisdiction that is gone by the
// time the rate is applied is planted: a row keyed by the id's 32-digit form is found by code,
// while the lookup by the hyphenated id finds nothing.
TEST_F(TaxStore, AGoneJurisdictionStillTaxesButShowsNowhere) {
    const Uuid gone = Uuid::new_v4();
    std::string plain;
    for (char ch : gone.to_string()) if (ch != '-') plain += ch;
    // Enforcement is off because the rate below refers to the hyphenated id, while the
    // jurisdiction row is keyed by the plain digits; the insert would otherwise be refused.
    exec("PRAGMA foreign_keys = OFF");
    exec("INSERT INTO tax_jurisdictions (id, name, code, level, country_code) VALUES ('" + plain +
         "', 'Gone', 'YY', 'country', 'YY')");
    exec("INSERT INTO tax_rates (id, jurisdiction_id, rate, name, effective_from) VALUES ('" +
         Uuid::new_v4().to_string() + "', '" + gone.to_string() + "', '0.10', 'orphan', '2020-01-01')");
    // The request is built by hand, since the calculate helper always asks for country ZZ.
    TaxCalculationRequest request{.line_items = {line("a", "1", "10")}, .shipping_address = TaxAddress{.country = "YY"}};
    auto r = repo().calculate_tax(request);
    ASSERT_TRUE(r) << error_text(r);
    // The tax still counts in the line and in the total, 10 + 1.00, although the details,
    // breakdown and summary have no entry for it. Code that adds up the details cannot assume it
    // arrives at the line's tax.
    EXPECT_EQ(r->line_items[0].tax_amount.to_string(), "1.00");
    EXPECT_TRUE(r->line_items[0].tax_details.empty());
    EXPECT_TRUE(r->tax_breakdown.empty());
    EXPECT_TRUE(r->jurisdiction_summary.empty());
    EXPECT_EQ(r->total.to_string(), "11.00");
}

TEST_F(TaxStore, AmountsBeyondTheDecimalRangeFailWhole) {
    rate(state_, "0.10", "all");
    // The quantity is 2^96 - 1, so multiplying by a price of 2 overflows. The expected outcome is
    // an error result for the whole request, with no clamped or partial amounts, hence the direct
    // call below.
    TaxCalculationRequest request{.line_items = {line("big", "79228162514264337593543950335", "2")},
                                  .shipping_address = TaxAddress{.state = "AA", .country = "ZZ"}};
    EXPECT_EQ(error_text(repo().calculate_tax(request)),
              "Validation error: Tax amount exceeds the supported decimal range");
}

// ---- Recorded calculations ---------------------------------------------------------------------------

TEST_F(TaxStore, RecordedCalculationKeepsScalesEscapesAndRefusesRepeats) {
    rate(state_, "0.0725", "Sales");
    // The second line is exempt through its category, so the record has to show one taxed and one
    // exempt line, the latter with zero tax and an empty list of details.
    const TaxCalculationResult r = calculate({line("a", "2", "10.50"), line("x", "1", "1", ProductTaxCategory::Exempt)});
    const TaxAddress ship{.state = "AA", .country = "ZZ"};
    ASSERT_TRUE(repo().record_calculation(r, std::nullopt, std::nullopt, std::nullopt, ship, "USD"));
    const std::string where = " FROM tax_calculations WHERE id = '" + r.id.to_string() + "'";
    // Amounts are written as JSON strings, not numbers, which keeps trailing zeros such as
    // "1.522500" intact. The comparison also pins key order and the escaped quotation marks in the
    // state's name.
    EXPECT_EQ(value("SELECT line_items" + where),
              R"([{"line_item_id":"a","taxable_amount":"21.00","tax_amount":"1.522500","effective_rate":"0.0725",)"
              R"("is_exempt":false,"exemption_reason":null,"tax_details":[{"tax_type":"sales_tax",)"
              R"("jurisdiction_name":"Aa \"State\"","rate":"0.0725","amount":"1.522500"}]},)"
              R"({"line_item_id":"x","taxable_amount":"1","tax_amount":"0","effective_rate":"0","is_exempt":true,)"
              R"("exemption_reason":"Customer exemption","tax_details":[]}])");
    EXPECT_EQ(value("SELECT tax_breakdown" + where),
              R"([{"jurisdiction_id":")" + state_.to_string() +
                  R"(","jurisdiction_name":"Aa \"State\"","tax_type":"sales_tax","rate_name":"Sales","rate":"0.0725",)"
                  R"("taxable_amount":"21.00","tax_amount":"1.522500","is_compound":false}])");
    // Subtotal is 21.00 + 1, and the total adds the rounded 1.52. COALESCE is needed because in
    // SQL joining a NULL with || makes the entire string NULL, which would hide the other columns.
    EXPECT_EQ(value("SELECT subtotal || '|' || total_tax || '|' || total || '|' || is_estimate || '|' || "
                    "COALESCE(exemption_details, 'NULL') || '|' || COALESCE(billing_address, 'NULL')" + where),
              "22.00|1.52|23.52|1|NULL|NULL");
    // The row takes its key from the result's id, so one result can be recorded once; recording it
    // again is a conflict and does not overwrite the first row.
    EXPECT_EQ(error_text(repo().record_calculation(r, std::nullopt, std::nullopt, std::nullopt, ship, "USD")),
              "Conflict: UNIQUE constraint failed: tax_calculations.id");

    // The first attempt names an id that no row has and fails on the foreign key. It leaves
    // nothing behind, since the same result is then recorded under the same id without a conflict.
    const TaxCalculationResult empty = calculate({});
    EXPECT_EQ(error_text(repo().record_calculation(empty, Uuid::new_v4(), std::nullopt, std::nullopt, ship, "USD")),
              "Validation error: FOREIGN KEY constraint failed");
    ASSERT_TRUE(repo().record_calculation(empty, std::nullopt, std::nullopt, std::nullopt, ship, "EUR"));
    EXPECT_EQ(value("SELECT line_items || tax_breakdown FROM tax_calculations WHERE id = '" + empty.id.to_string() + "'"),
              "[][]");
}

}  // namespace
