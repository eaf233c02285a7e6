// Tests of the supplier SKU store on real SQLite files: creation defaults and the unique
// triple, partial updates, the preferred-first byte-wise list, and what a bulk upsert keeps and
// replaces on an existing row, all in one transaction.
#include "db/repos/purchasing/supplier_skus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage_test_support.hpp"

namespace {

using velmora::core::SupplierSku;
using velmora::core::Uuid;
using velmora::db::SupplierSkuRepository;
using velmora::primitives::Decimal;

// Meant for literals that are known to parse: the result is dereferenced unchecked, so the text
// must be a well-formed decimal.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// Success gets a text of its own, so comparing the message of a call that unexpectedly succeeded
// fails with "<success>" instead of reading an error that is not there.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

class SupplierSkusTest : public velmora::testing::RepositoryTest<SupplierSkuRepository> {
protected:
    // Every row made here shares supplier_, so tests vary only the product and the SKU. A failure
    // is recorded with EXPECT_TRUE because gtest's ASSERT macros cannot be used in a function that
    // returns a value; the caller then goes on with a default SupplierSku.
    SupplierSku make(const Uuid& product, std::string sku) {
        auto s = repo().create({.product_id = product, .supplier_id = supplier_, .sku = std::move(sku)});
        EXPECT_TRUE(s) << error_text(s);
        return s ? *s : SupplierSku{};
    }

    // gtest builds a new fixture for each test, so both ids are fresh every time.
    const Uuid supplier_ = Uuid::new_v4();
    const Uuid product_ = Uuid::new_v4();
};

TEST_F(SupplierSkusTest, CreateStoresTheTextsAsGivenAndRefusesARepeatedTriple) {
    auto s = repo().create({.product_id = product_,
                            .supplier_id = supplier_,
                            .sku = "ACME-1",
                            .unit_cost = dec("10.500"),
                            .min_order_qty = dec("12"),
                            .lead_time_days = 7});
    ASSERT_TRUE(s) << error_text(s);
    // The trailing zeros must survive storage: "10.5" would be the same amount but fails here.
    EXPECT_EQ(s->unit_cost->to_string(), "10.500");
    EXPECT_EQ(s->currency.as_str(), "USD");
    EXPECT_FALSE(s->is_preferred);
    EXPECT_EQ(s->created_at, s->updated_at);
    // The whole message is compared, including the column order SQLite reports, so reordering the
    // columns of the unique constraint changes this text.
    EXPECT_EQ(error_text(repo().create({.product_id = product_, .supplier_id = supplier_, .sku = "ACME-1"})),
              "Conflict: UNIQUE constraint failed: supplier_skus.product_id, supplier_skus.supplier_id, "
              "supplier_skus.sku");
    // The same SKU text for another supplier is another triple.
    EXPECT_TRUE(repo().create({.product_id = product_, .supplier_id = Uuid::new_v4(), .sku = "ACME-1"}));
}

TEST_F(SupplierSkusTest, UpdateChangesOnlyThePresentFieldsAndListsPreferredFirst) {
    // The SKUs tell the orderings apart. 'B' is 0x42 and 'b' is 0x62, so bytes put "B-UPPER"
    // before "b-lower", while ignoring case would swap them. "z" comes first only by being
    // preferred, and "A-other-product" would show up if the product filter were dropped.
    const SupplierSku lower = make(product_, "b-lower");
    make(product_, "B-UPPER");
    const SupplierSku last = make(product_, "z");
    make(Uuid::new_v4(), "A-other-product");

    // An update with no fields still succeeds and returns the row. The time check allows equality,
    // as both writes may fall on the same clock reading.
    auto touched = repo().update(lower.id, {});
    ASSERT_TRUE(touched) << error_text(touched);
    EXPECT_EQ(touched->sku, "b-lower");
    EXPECT_GE(touched->updated_at, lower.updated_at);
    ASSERT_TRUE(repo().update(last.id, {.is_preferred = true}));

    auto rows = repo().list({.supplier_id = supplier_, .product_id = product_});
    ASSERT_TRUE(rows) << error_text(rows);
    std::vector<std::string> skus;
    for (const SupplierSku& s : *rows) skus.push_back(s.sku);
    EXPECT_EQ(skus, (std::vector<std::string>{"z", "B-UPPER", "b-lower"}));

    // "z" already belongs to the same product and supplier, so the rename would repeat a triple.
    EXPECT_TRUE(error_text(repo().update(lower.id, {.sku = "z"})).starts_with("Conflict: "));
    EXPECT_EQ(error_text(repo().update(Uuid::new_v4(), {})), "Record not found");
    // Deleting is idempotent: the second call finds no row and still succeeds. The get that
    // follows succeeds too, with an empty value.
    ASSERT_TRUE(repo().delete_supplier_sku(lower.id));
    EXPECT_TRUE(repo().delete_supplier_sku(lower.id));
    EXPECT_FALSE(repo().get(lower.id).value());
}

TEST_F(SupplierSkusTest, BulkUpsertCountsEveryItemAndKeepsTheExistingRow) {
    auto kept = repo().create({.product_id = product_,
                               .supplier_id = supplier_,
                               .sku = "ACME-1",
                               .unit_cost = dec("3"),
                               .currency = velmora::primitives::CurrencyCode::literal("EUR"),
                               .min_order_qty = dec("5"),
                               .lead_time_days = 9});
    // The preference is set after creation, so kept itself still holds the row as it was before
    // this update.
    ASSERT_TRUE(kept && repo().update(kept->id, {.is_preferred = true}));

    // The first two items name the same triple. Each is counted, giving 3, and the later cost
    // wins, so 1.20 replaces 9.75.
    auto n = repo().bulk_upsert(supplier_, {{.product_id = product_, .sku = "ACME-1", .unit_cost = dec("9.75")},
                                            {.product_id = product_, .sku = "ACME-1", .unit_cost = dec("1.20")},
                                            {.product_id = product_, .sku = "NEW"}});
    ASSERT_TRUE(n) << error_text(n);
    EXPECT_EQ(*n, 3u);
    auto row = repo().get(kept->id).value();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->unit_cost->to_string(), "1.20");
    // The items give no currency, minimum quantity or lead time, so EUR, 5 and 9 must come through
    // unchanged.
    EXPECT_EQ(row->currency.as_str(), "EUR");
    EXPECT_TRUE(row->is_preferred);
    EXPECT_EQ(row->min_order_qty->to_string(), "5");
    EXPECT_EQ(*row->lead_time_days, 9);
    EXPECT_EQ(row->created_at, kept->created_at);
    // The existing row and "NEW": the repeated item added no third row.
    EXPECT_EQ(value("SELECT COUNT(*) FROM supplier_skus"), "2");

    // An item without a cost clears the row's cost.
    ASSERT_TRUE(repo().bulk_upsert(supplier_, {{.product_id = product_, .sku = "ACME-1"}}));
    EXPECT_FALSE(repo().get(kept->id).value()->unit_cost);
    EXPECT_EQ(*repo().bulk_upsert(supplier_, {}), 0u);
}

}  // namespace
