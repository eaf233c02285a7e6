// Search filters given a text that holds a NUL, on the lists and counts the Python tests do not
// reach: SQLite reads a LIKE pattern only up to its first NUL, so each filter that binds its text
// into a pattern refuses such a text, naming the argument, and still answers the text without it.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "db/backend.hpp"
#include "db/repos/all.hpp"
#include "storage_test_support.hpp"

namespace {

using namespace velmora;
using velmora::testing::error_text;

// Drives one parameterised test over a table of filter calls. Each case sets a single text field
// of a filter, runs one list or count call on the backend and turns the outcome into a string
// through error_text, so that calls with different result types are compared in the same way. The
// fixture opens a database of its own for each case, and the test body feeds the case each text
// with a NUL and then the same text with its NULs removed. Covering another filter takes one more
// row in the table.
struct NulCase {
    const char* name;
    const char* argument;
    // The error text of the call with `text` in the argument, or "<success>".
    std::function<std::string(const db::SqliteBackend&, const std::string& text)> call;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const NulCase& c, std::ostream* os) { *os << c.name; }

// The name must be unique in the table and made of letters, digits and underscores, because it
// becomes part of the test's name. The argument is the word the refusal must use, which is also
// the filter member the lambda sets: serials_count_prefix sets serial_prefix and expects that word
// in the error.
const NulCase kCases[] = {
    {"customers_list_email", "email",
     [](const db::SqliteBackend& b, const std::string& t) {
         core::CustomerFilter f;
         f.email = t;
         return error_text(b.customers()->list(f));
     }},
    {"customers_count_tag", "tag",
     [](const db::SqliteBackend& b, const std::string& t) {
         core::CustomerFilter f;
         f.tag = t;
         return error_text(b.customers()->count(f));
     }},
    {"products_list_search", "search",
     [](const db::SqliteBackend& b, const std::string& t) {
         core::ProductFilter f;
         f.search = t;
         return error_text(b.products()->list(f));
     }},
    {"products_count_category", "category",
     [](const db::SqliteBackend& b, const std::string& t) {
         core::ProductFilter f;
         f.category = t;
         return error_text(b.products()->count(f));
     }},
    {"subscription_plans", "search",
     [](const db::SqliteBackend& b, const std::string& t) {
         core::SubscriptionPlanFilter f;
         f.search = t;
         return error_text(b.subscriptions()->list_plans(f));
     }},
    {"subscriptions", "search",
     [](const db::SqliteBackend& b, const std::string& t) {
         core::SubscriptionFilter f;
         f.search = t;
         return error_text(b.subscriptions()->list(f));
     }},
    {"promotions", "search",
     [](const db::SqliteBackend& b, const std::string& t) {
         core::PromotionFilter f;
         f.search = t;
         return error_text(b.promotions()->list_promotions(f));
     }},
    {"coupons", "code",
     [](const db::SqliteBackend& b, const std::string& t) {
         core::CouponFilter f;
         f.code = t;
         return error_text(b.promotions()->list_coupons(f));
     }},
    {"item_costs", "sku",
     [](const db::SqliteBackend& b, const std::string& t) {
         core::ItemCostFilter f;
         f.sku = t;
         return error_text(b.cost_accounting()->list_item_costs(f));
     }},
    {"gl_accounts", "search",
     [](const db::SqliteBackend& b, const std::string& t) {
         core::GlAccountFilter f;
         f.search = t;
         return error_text(b.general_ledger()->list_accounts(f));
     }},
    {"journal_entries", "search",
     [](const db::SqliteBackend& b, const std::string& t) {
         core::JournalEntryFilter f;
         f.search = t;
         return error_text(b.general_ledger()->list_journal_entries(f));
     }},
    {"invoices", "search",
     [](const db::SqliteBackend& b, const std::string& t) {
         core::InvoiceFilter f;
         f.search = t;
         return error_text(b.invoices()->list(f));
     }},
    {"inventory_items", "sku",
     [](const db::SqliteBackend& b, const std::string& t) {
         core::InventoryFilter f;
         f.sku = t;
         return error_text(b.inventory()->list_items(f));
     }},
    {"serials_list_prefix", "serial_prefix",
     [](const db::SqliteBackend& b, const std::string& t) {
         core::SerialNumberFilter f;
         f.serial_prefix = t;
         return error_text(b.serials()->list_serials(f));
     }},
    {"serials_count_prefix", "serial_prefix",
     [](const db::SqliteBackend& b, const std::string& t) {
         core::SerialNumberFilter f;
         f.serial_prefix = t;
         return error_text(b.serials()->count_serials(f));
     }},
    {"boms_list", "search",
     [](const db::SqliteBackend& b, const std::string& t) {
         core::BomFilter f;
         f.search = t;
         return error_text(b.bom()->list(f));
     }},
    {"boms_count", "search",
     [](const db::SqliteBackend& b, const std::string& t) {
         core::BomFilter f;
         f.search = t;
         return error_text(b.bom()->count(f));
     }},
    {"suppliers", "search",
     [](const db::SqliteBackend& b, const std::string& t) {
         core::SupplierFilter f;
         f.search = t;
         return error_text(b.purchase_orders()->list_suppliers(f));
     }},
};

// A NUL alone, at the start, in the middle and at the end.
const std::string kNulTexts[] = {std::string("\0", 1), std::string("\0a", 2), std::string("a\0b", 3),
                                 std::string("a\0", 2)};

class SearchTextWithNul : public ::testing::TestWithParam<NulCase> {
protected:
    void SetUp() override {
        auto pool = velmora::testing::open_or_fail(velmora::testing::test_config(dir_.file("nul.db"), 2));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the body can
        // dereference backend_ without a check of its own.
        ASSERT_TRUE(pool.valid());
        backend_.emplace(std::move(pool));
    }

    // Declared before backend_ and so destroyed after it: the backend goes before the directory
    // its database file lies in.
    velmora::testing::TempDir dir_;
    std::optional<db::SqliteBackend> backend_;
};

TEST_P(SearchTextWithNul, IsRefusedNamingTheArgumentAndTheRestIsAnswered) {
    const NulCase& c = GetParam();
    // The whole message is compared, so the coupons case passes with "Validation error: code
    // cannot contain a NUL character" and with no other wording.
    const std::string refusal = std::string("Validation error: ") + c.argument + " cannot contain a NUL character";
    for (const std::string& text : kNulTexts) {
        // The length is printed because a NUL does not show in the output: 1 is the lone NUL, 3
        // the one in the middle.
        EXPECT_EQ(c.call(*backend_, text), refusal) << "text of " << text.size() << " bytes";
        std::string rest = text;
        // Removes the NULs rather than cutting the text at the first: the four texts become an
        // empty one, "a", "ab" and "a". The empty one checks that a blank filter text is still
        // answered.
        std::erase(rest, '\0');
        EXPECT_EQ(c.call(*backend_, rest), "<success>") << rest;
    }
}

// The last argument names each instance after its case, so a failure ends in /gl_accounts, say,
// and not in a bare index.
INSTANTIATE_TEST_SUITE_P(Filters, SearchTextWithNul, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NulCase>& info) { return std::string(info.param.name); });

}  // namespace
