// Tests of the product store on real SQLite files, for what the Python API does not reach: the
// JSON column forms and the reading of damaged rows, given slugs, single-variant writes, the
// version-checked product update and archiving, the listing and count filters, and the batch
// operations, with the exact texts of their failures.
#include "db/repos/catalog/products.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "db/columns.hpp"
#include "db/pool.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::BatchErrorCode;
using velmora::core::CreateProduct;
using velmora::core::CreateProductVariant;
using velmora::core::Product;
using velmora::core::ProductAttribute;
using velmora::core::ProductCursor;
using velmora::core::ProductFilter;
using velmora::core::ProductStatus;
using velmora::core::ProductType;
using velmora::core::ProductVariant;
using velmora::core::SeoMetadata;
using velmora::core::UpdateProduct;
using velmora::core::Uuid;
using velmora::core::VariantOption;
using velmora::db::Connection;
using velmora::db::ProductRepository;
using velmora::db::SqlResult;
using velmora::db::Statement;
using velmora::primitives::Decimal;
using velmora::testing::TempDir;

constexpr const char* kUnknownId = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
// The text is parsed once per call and dereferenced unchecked, so the literal has to remain a
// well-formed UUID.
Uuid unknown_id() { return *Uuid::parse(kUnknownId); }
// Dereferences without a check, so callers must pass text that parses as a decimal. A typo here is
// a mistake in the test, not a failure it can report.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// Gives success a text of its own, so a test that expects a failure message prints a readable
// mismatch when the call succeeds, instead of reading an error that is not there.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// Does for the column readers' SqlResult what error_text does for repository results. The two
// differ in more than type: the repository puts "Database error: " before the same column text, as
// the damaged-row test shows.
template <class T>
std::string failure_text(const SqlResult<T>& r) {
    return r ? std::string("<success>") : r.error().text();
}

// Leaves name, options and is_default unset, so tests built on it also exercise what the store
// fills in for them, such as the SKU standing in for a missing name.
CreateProductVariant variant(const std::string& sku, std::string_view price = "10") {
    return {.sku = sku, .price = dec(price)};
}

// Keeps the order of the input, so comparing its result also checks the order. Tests that do not
// care about order sort it first.
std::vector<std::string> names(const std::vector<Product>& products) {
    std::vector<std::string> out;
    for (const auto& p : products) out.push_back(p.name);
    return out;
}

std::vector<std::string> skus(const std::vector<ProductVariant>& variants) {
    std::vector<std::string> out;
    for (const auto& v : variants) out.push_back(v.sku);
    return out;
}

// Shared start of the column conversion failures. The malformed product id in the damaged-row test
// is reported without it.
const std::string kConversion = "Conversion error from type Text at index: 0, ";

// ---- Column forms -------------------------------------------------------------------------------

TEST(ProductColumns, JsonWritersAreCompactWithKeysInFieldOrder) {
    using velmora::db::attributes_to_json;
    // An empty list is written as "[]" and not as null. The row checks further down count on this
    // when they join columns with ||, where a single NULL would make the whole text NULL.
    EXPECT_EQ(attributes_to_json({}), "[]");
    // The first attribute sets no group and the second leaves is_visible unset: a missing group is
    // written as null and an unset flag as false, so all five keys appear in both objects.
    EXPECT_EQ(attributes_to_json({{.name = "color", .value = "red \"ish\"", .is_visible = true},
                                  {.name = "category", .value = "shirts", .group = "g", .is_variation = true}}),
              R"([{"name":"color","value":"red \"ish\"","group":null,"is_visible":true,"is_variation":false},)"
              R"({"name":"category","value":"shirts","group":"g","is_visible":false,"is_variation":true}])");
    EXPECT_EQ(velmora::db::seo_to_json({.description = "d", .keywords = {"a", "b"}}),
              R"({"title":null,"description":"d","keywords":["a","b"]})");
    EXPECT_EQ(velmora::db::options_to_json({{"size", "XL"}}), R"([{"name":"size","value":"XL"}])");
    EXPECT_EQ(velmora::db::options_to_json({}), "[]");
}

TEST(ProductColumns, WrittenFormsReadBack) {
    // Covers an attribute with a group and one without, since null and a present text take
    // different paths through the reader.
    const std::vector<ProductAttribute> attributes{{.name = "n", .value = "v"},
                                                   {.name = "m", .value = "w", .group = "g", .is_visible = true}};
    EXPECT_EQ(*velmora::db::parse_product_attributes_column(velmora::db::attributes_to_json(attributes)), attributes);
    const SeoMetadata seo{.title = "t", .keywords = {"k"}};
    EXPECT_EQ(*velmora::db::parse_seo_column(velmora::db::seo_to_json(seo)), seo);
    const std::vector<VariantOption> options{{"size", "M"}, {"color", "red"}};
    EXPECT_EQ(*velmora::db::parse_variant_options_column(velmora::db::options_to_json(options)), options);
}

TEST(ProductColumns, RecordsReadFromObjectsOrArrays) {
    // Checks what the reader tolerates: blanks around the list, keys in any order, an unknown key,
    // and a missing group. The last record is a bare array, read by position as name, value,
    // group, is_visible, is_variation.
    auto attrs = velmora::db::parse_product_attributes_column(
        R"( [{"value":"v","name":"n","is_variation":false,"is_visible":true,"extra":1},)"
        R"({"name":"n2","value":"v2","group":null,"is_visible":false,"is_variation":true},)"
        R"(["n3","v3","g3",true,true]] )");
    ASSERT_TRUE(attrs) << failure_text(attrs);
    ASSERT_EQ(attrs->size(), 3u);
    EXPECT_EQ((*attrs)[0], (ProductAttribute{.name = "n", .value = "v", .is_visible = true}));
    EXPECT_EQ((*attrs)[1].group, std::nullopt);
    EXPECT_EQ((*attrs)[2], (ProductAttribute{.name = "n3", .value = "v3", .group = "g3", .is_visible = true,
                                             .is_variation = true}));

    // The first * unwraps the SqlResult, so the comparison is with the optional inside. SQL NULL
    // and empty text both mean no SEO data, while an object with nothing but an empty keyword list
    // is present and equals a default SeoMetadata.
    EXPECT_EQ(*velmora::db::parse_seo_column(std::nullopt), std::nullopt);
    EXPECT_EQ(*velmora::db::parse_seo_column(""), std::nullopt);
    EXPECT_EQ(*velmora::db::parse_seo_column(R"({"keywords":[]})"), SeoMetadata{});
    // By position the fields are title, description, keywords, so the null leaves the title unset.
    EXPECT_EQ(*velmora::db::parse_seo_column(R"([null,"d",["k"]])"), (SeoMetadata{.description = "d", .keywords = {"k"}}));
    EXPECT_EQ(*velmora::db::parse_variant_options_column(R"([["size","S"]])"), (std::vector<VariantOption>{{"size", "S"}}));
}

TEST(ProductColumns, TextsThatDoNotReadQuoteAtMost50Bytes) {
    // One bracket, 78 blanks and the "x" put the offending byte at column 80. The message quotes
    // just the first 50 bytes, the bracket and 49 blanks, yet still reports column 80 of the full
    // text.
    const std::string long_text = "[" + std::string(78, ' ') + "x";  // 80 bytes
    // The three readers return different value types. The lambdas below reduce them to
    // SqlResult<int>, passing on the error unchanged, so that one table can hold all the cases.
    struct Case {
        SqlResult<int> result;
        std::string message;
    };
    auto attrs = [](std::string_view t) -> SqlResult<int> {
        auto r = velmora::db::parse_product_attributes_column(t);
        if (!r) return std::unexpected(r.error());
        return 0;
    };
    auto seo = [](std::string_view t) -> SqlResult<int> {
        auto r = velmora::db::parse_seo_column(t);
        if (!r) return std::unexpected(r.error());
        return 0;
    };
    auto options = [](std::string_view t) -> SqlResult<int> {
        auto r = velmora::db::parse_variant_options_column(t);
        if (!r) return std::unexpected(r.error());
        return 0;
    };
    // The "..." follows the quoted text even when nothing was cut off. The columns show where
    // reading stopped: the missing field is noticed at the closing brace of the object (column
    // 25), the repeated key at its closing quote (also column 25, before its value is read), and
    // the wrong element type at the 1 itself (column 2). Empty text reports column 0.
    const std::vector<Case> cases = {
        {attrs(long_text), "Invalid JSON for product.attributes: '" + long_text.substr(0, 50) +
                               "...' - expected value at line 1 column 80"},
        {attrs(""), "Invalid JSON for product.attributes: '...' - EOF while parsing a value at line 1 column 0"},
        {attrs("null"),
         "Invalid JSON for product.attributes: 'null...' - invalid type: null, expected a sequence at line 1 column 4"},
        {attrs(R"([{"name":"n","value":"v"}])"),
         R"(Invalid JSON for product.attributes: '[{"name":"n","value":"v"}]...' - missing field `is_visible` at line 1 column 25)"},
        {seo("null"), "Invalid JSON for product.seo: 'null...' - invalid type: null, expected struct SeoMetadata at "
                      "line 1 column 4"},
        {seo(R"({"keywords":[],"keywords":[]})"),
         R"(Invalid JSON for product.seo: '{"keywords":[],"keywords":[]}...' - duplicate field `keywords` at line 1 column 25)"},
        {options("[1]"),
         "Invalid JSON for product_variant.options: '[1]...' - invalid type: integer `1`, expected struct "
         "VariantOption at line 1 column 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_text(c.result), kConversion + c.message);
}

TEST(ProductColumns, EnumerationWordsReadInAnyCaseButWhole) {
    // Letter case is ignored, but the word is neither trimmed nor completed: a leading blank or a
    // missing last letter makes it unreadable, and the message quotes the text as stored.
    EXPECT_EQ(*velmora::db::parse_product_status_column("ACTIVE"), ProductStatus::Active);
    EXPECT_EQ(*velmora::db::parse_product_type_column("Bundle"), ProductType::Bundle);
    EXPECT_EQ(failure_text(velmora::db::parse_product_status_column(" active")),
              kConversion +
                  "Invalid velmora_core::models::product::ProductStatus for product.status: ' active' - Matching "
                  "variant not found");
    EXPECT_EQ(failure_text(velmora::db::parse_product_type_column("simpl")),
              kConversion +
                  "Invalid velmora_core::models::product::ProductType for product.product_type: 'simpl' - Matching "
                  "variant not found");
}

// ---- The store ----------------------------------------------------------------------------------

class ProductsTest : public velmora::testing::RepositoryTest<ProductRepository> {
protected:
    // Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. After
    // a failed create the test is marked failed but runs on with a default Product. An empty
    // variant list leaves the input's field unset rather than passing an empty list.
    Product make(const std::string& name, std::vector<CreateProductVariant> variants = {},
                 std::optional<std::string> slug = std::nullopt) {
        CreateProduct in{.name = name, .slug = std::move(slug)};
        if (!variants.empty()) in.variants = std::move(variants);
        auto p = repo().create(in);
        EXPECT_TRUE(p) << error_text(p);
        return p ? *p : Product{};
    }

    // Takes any SQL expression as columns, so several columns can be joined with || and compared
    // as one text. Nullable columns need ifnull, or one NULL turns the whole result into NULL.
    std::string product_row(const Uuid& id, const std::string& columns) {
        return value("SELECT " + columns + " FROM products WHERE id = '" + id.to_string() + "'");
    }
    std::string variant_row(const std::string& sku, const std::string& columns) {
        return value("SELECT " + columns + " FROM product_variants WHERE sku = '" + sku + "'");
    }
    // Gives products/variants, such as "2/0". It counts table rows directly, so archived products
    // and inactive variants are included, and anything left behind by a failed write shows up.
    std::string counts() {
        return value("SELECT (SELECT COUNT(*) FROM products) || '/' || (SELECT COUNT(*) FROM product_variants)");
    }
};

TEST_F(ProductsTest, CreateStoresTheResolvedValuesAndReadsBackEqual) {
    auto p = repo().create({.name = "Tee",
                            .slug = "My-Tee",
                            .description = "soft",
                            .product_type = ProductType::Digital,
                            .attributes = std::vector<ProductAttribute>{{.name = "category", .value = "shirts"}},
                            .seo = SeoMetadata{.title = "T"}});
    ASSERT_TRUE(p) << error_text(p);
    // A given slug is stored as written, capitals included, while the enumerations are stored as
    // lower-case words. A new row starts at version 1.
    EXPECT_EQ(product_row(p->id, "slug || '|' || status || '|' || product_type || '|' || seo || '|' || version"),
              R"(My-Tee|draft|digital|{"title":"T","description":null,"keywords":[]}|1)");
    auto back = repo().get(p->id);
    // get returns an optional inside a result, so both layers are checked: the first for a failed
    // query, the second for a missing row.
    ASSERT_TRUE(back && *back) << error_text(back);
    EXPECT_EQ((*back)->slug, "My-Tee");
    EXPECT_EQ((*back)->attributes, p->attributes);
    EXPECT_EQ((*back)->seo, p->seo);
    // Both times are compared with the created_at that create returned, which shows that storing
    // them as text loses no precision and that a new product starts with the two equal.
    EXPECT_EQ((*back)->created_at, p->created_at);
    EXPECT_EQ((*back)->updated_at, p->created_at);

    // A slug that differs only in case is another slug.
    Product q = make("Tee", {}, "my-tee");
    EXPECT_EQ((*repo().get_by_slug("my-tee"))->id, q.id);
    EXPECT_EQ(*repo().get_by_slug("MY-TEE"), std::nullopt);
    EXPECT_EQ(*repo().get(unknown_id()), std::nullopt);
}

TEST_F(ProductsTest, CreateDefaultsWithoutInput) {
    Product p = make("");  // nothing is validated here
    // An empty name derives an empty slug, which is stored and takes part in the uniqueness check
    // like any other slug.
    EXPECT_EQ(p.slug, "");
    EXPECT_EQ(p.description, "");
    EXPECT_EQ(p.product_type, ProductType::Simple);
    EXPECT_EQ(p.status, ProductStatus::Draft);
    EXPECT_EQ(product_row(p.id, "attributes || '|' || ifnull(seo, 'NULL') || '|' || description"), "[]|NULL|");
    // Nothing in "!!" survives into the derived slug, so it is empty as well and collides with the
    // product made above. That is why the message ends after the colon.
    EXPECT_EQ(error_text(repo().create({.name = "!!"})), "Duplicate product slug: ");
    // An empty variant list acts like no list. The count of 2/0 then covers this product and the
    // first one, and shows that the refused "!!" left no row.
    ASSERT_TRUE(repo().create({.name = "empty list", .variants = std::vector<CreateProductVariant>{}}));
    EXPECT_EQ(counts(), "2/0");
}

TEST_F(ProductsTest, CreateMakesTheFirstVariantTheDefaultWhateverTheInputSays) {
    CreateProductVariant second = variant("B-2", "-5");
    // Asks for the default flag on the second variant to show that position decides: A-1 is stored
    // with is_default 1 and B-2 with 0.
    second.is_default = true;
    second.name = "Second";
    CreateProductVariant first = variant("A-1", "19.990");
    first.compare_at_price = dec("25");
    first.options = std::vector<VariantOption>{{"size", "M"}};
    Product p = make("Shirt", {first, second, variant("C-3")});
    // The inner ORDER BY fixes the order in which the rows are joined. The two last digits are
    // is_default and is_active, so 11 is the active default and 01 an active variant that is not
    // the default. The price keeps its scale, 19.990 with the trailing zero, and a negative price
    // is stored too.
    EXPECT_EQ(value("SELECT group_concat(sku || ':' || name || ':' || price || ':' || ifnull(compare_at_price, 'NULL') "
                    "|| ':' || options || ':' || is_default || is_active, ' ') FROM (SELECT * FROM product_variants "
                    "ORDER BY sku)"),
              R"(A-1:A-1:19.990:25:[{"name":"size","value":"M"}]:11 B-2:Second:-5:NULL:[]:01 C-3:C-3:10:NULL:[]:01)");
    // UNION ALL keeps all four times, one from the product and three from its variants, so a
    // single distinct value means that they were written with the same timestamp.
    EXPECT_EQ(value("SELECT COUNT(DISTINCT created_at) FROM (SELECT created_at FROM products UNION ALL "
                    "SELECT created_at FROM product_variants)"),
              "1");
    EXPECT_EQ(variant_row("A-1", "product_id"), p.id.to_string());
}

TEST_F(ProductsTest, ASkuHeldByAnyVariantRollsTheWholeProductBack) {
    Product other = make("Other", {variant("TAKEN")});
    auto old = *repo().get_variant_by_sku("TAKEN");
    // Deleting a variant keeps its row, so TAKEN is inactive here but still occupies the SKU.
    ASSERT_TRUE(repo().delete_variant(old->id));
    // FRESH is free and stands before the conflicting SKU, so the 1/1 below proves that neither
    // the product nor its acceptable variant stayed behind.
    EXPECT_EQ(error_text(repo().create({.name = "New", .variants = std::vector{variant("FRESH"), variant("TAKEN")}})),
              "Duplicate SKU: TAKEN");
    // A SKU repeated within one input is refused with the same message as one already stored.
    EXPECT_EQ(error_text(repo().create({.name = "New", .variants = std::vector{variant("X"), variant("X")}})),
              "Duplicate SKU: X");
    EXPECT_EQ(counts(), "1/1");
    // The slug that "New" would have derived is still free, so a corrected create can use it.
    EXPECT_EQ(*repo().get_by_slug("new"), std::nullopt);
}

// ---- Variants -----------------------------------------------------------------------------------

TEST_F(ProductsTest, CreateVariantChecksTheSkuWithTheSharedRule) {
    Product p = make("P");
    // A SKU of blanks counts as empty, and the 101 letters tried next are one more than the limit
    // allows.
    EXPECT_EQ(error_text(repo().create_variant(p.id, variant(" "))), "Validation error: SKU cannot be empty");
    EXPECT_EQ(error_text(repo().create_variant(p.id, variant(std::string(101, 'a')))),
              "Validation error: SKU cannot exceed 100 characters");
    EXPECT_EQ(error_text(repo().create_variant(p.id, variant("A.B"))),
              "Validation error: SKU can only contain alphanumeric characters, hyphens, and underscores");
    // Letters of every script pass this rule.
    EXPECT_TRUE(repo().create_variant(p.id, variant("ÄRM-1")));
    // Of the four attempts above, the one with the non-ASCII letter is the one that left a row.
    EXPECT_EQ(counts(), "1/1");
}

TEST_F(ProductsTest, CreateVariantStoresItsInputAsPassed) {
    Product p = make("P");
    // Blanks around a SKU pass the rule and are stored with it. Lookup compares the exact text, so
    // "AB-1" does not find this row, and the name taken from the SKU carries the blanks as well.
    auto spaced = repo().create_variant(p.id, variant(" AB-1 ", "0"));
    ASSERT_TRUE(spaced) << error_text(spaced);
    EXPECT_EQ(*repo().get_variant_by_sku("AB-1"), std::nullopt);
    EXPECT_EQ((*repo().get_variant_by_sku(" AB-1 "))->id, spaced->id);
    EXPECT_EQ(spaced->name, " AB-1 ");
    EXPECT_TRUE(spaced->options.empty());
    // A variant added on its own does not become the default, even as the first of its product.
    // This differs from create, which makes the first variant of its list the default.
    EXPECT_FALSE(spaced->is_default);
    EXPECT_TRUE(spaced->is_active);

    // " AB-1 ", "ab-1" and "AB-1" live side by side because SKUs are compared exactly. Repeating
    // "ab-1" is what fails.
    ASSERT_TRUE(repo().create_variant(p.id, variant("ab-1", "-5")));
    ASSERT_TRUE(repo().create_variant(p.id, variant("AB-1")));
    EXPECT_EQ(variant_row("ab-1", "price || options || is_default"), "-5[]0");
    EXPECT_EQ(error_text(repo().create_variant(p.id, variant("ab-1"))), "Duplicate SKU: ab-1");

    auto back = repo().get_variant(spaced->id);
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->price.to_string(), "0");
    EXPECT_EQ((*back)->created_at, spaced->created_at);
    EXPECT_EQ((*back)->updated_at, spaced->updated_at);
    EXPECT_EQ((*back)->name, spaced->name);
}

TEST_F(ProductsTest, CreateVariantNeedsAStoredProductArchivedOrNot) {
    // The missing product is caught by the foreign key, so it surfaces as a validation error with
    // SQLite's own text and not as "Product not found".
    EXPECT_EQ(error_text(repo().create_variant(unknown_id(), variant("X-1"))),
              "Validation error: FOREIGN KEY constraint failed");
    EXPECT_EQ(counts(), "0/0");
    Product p = make("P");
    // Archiving keeps the product row, so the foreign key still holds and the new variant is
    // accepted.
    ASSERT_TRUE(repo().archive(p.id));
    EXPECT_TRUE(repo().create_variant(p.id, variant("X-1")));
}

TEST_F(ProductsTest, GetVariantsListsTheActiveOnesDefaultsFirstThenBySkuBytes) {
    Product p = make("P");
    for (const char* sku : {"a-1", "B-2", "c-3"}) ASSERT_TRUE(repo().create_variant(p.id, variant(sku)));
    // Passing is_default here does not clear the flag on other variants, so this product ends up
    // with two defaults, both listed ahead of the rest.
    for (const char* sku : {"z-9", "D-4"}) {
        CreateProductVariant v = variant(sku);
        v.is_default = true;
        ASSERT_TRUE(repo().create_variant(p.id, v));
    }
    ASSERT_TRUE(repo().delete_variant((*repo().get_variant_by_sku("c-3"))->id));
    // c-3 is gone because it is inactive. Within each group the order is by byte, so capitals come
    // first: D before z, then B before a. An unknown product gives an empty list and no error.
    EXPECT_EQ(skus(*repo().get_variants(p.id)), (std::vector<std::string>{"D-4", "z-9", "B-2", "a-1"}));
    EXPECT_TRUE(repo().get_variants(unknown_id())->empty());
}

TEST_F(ProductsTest, UpdateVariantReplacesTheWholeRecordButNotSkuOrFlags) {
    Product p = make("P", {variant("A-1")});
    // Fills every optional field, so that the second, sparse update can show that fields missing
    // from its input are cleared and not kept.
    CreateProductVariant full = variant("A-1", "3");
    full.name = "Full";
    full.compare_at_price = dec("4");
    full.cost = dec("1");
    full.barcode = "123";
    full.weight = dec("0.5");
    full.weight_unit = "kg";
    full.options = std::vector<VariantOption>{{"size", "S"}};
    ProductVariant before = *(*repo().get_variant_by_sku("A-1"));
    ASSERT_TRUE(repo().update_variant(before.id, full));
    // Deactivates the variant between the two updates, to show that an update does not switch it
    // on again.
    ASSERT_TRUE(repo().delete_variant(before.id));

    // The SKU in the input is not written to the SKU column, but it still serves as the name when
    // none is given: the row stays A-1 and is now called X-9.
    auto u = repo().update_variant(before.id, variant("X-9", "7.50"));
    ASSERT_TRUE(u) << error_text(u);
    // "10" means still the default and still inactive. The version went from 1 to 2 to 3 with the
    // two updates, and deactivating in between did not raise it.
    EXPECT_EQ(variant_row("A-1", "name || '|' || price || '|' || ifnull(compare_at_price, 'NULL') || ifnull(cost, "
                                 "'NULL') || ifnull(barcode, 'NULL') || ifnull(weight, 'NULL') || "
                                 "ifnull(weight_unit, 'NULL') || '|' || options || '|' || is_default || is_active || "
                                 "'|' || version"),
              "X-9|7.50|NULLNULLNULLNULLNULL|[]|10|3");
    EXPECT_EQ(u->sku, "A-1");
    EXPECT_FALSE(u->is_active);
    EXPECT_EQ(u->created_at, before.created_at);
    EXPECT_GT(u->updated_at, before.updated_at);

    EXPECT_EQ(error_text(repo().update_variant(unknown_id(), variant("A-1"))),
              std::string("Product variant not found: ") + kUnknownId);
    // RAISE(IGNORE) makes SQLite skip the row without an error, so the UPDATE changes nothing,
    // just as if another writer had moved the version in the meantime. This provokes the conflict
    // without a second connection, and the message names the version that was read, 3.
    exec("CREATE TRIGGER swallow BEFORE UPDATE ON product_variants BEGIN SELECT RAISE(IGNORE); END");
    EXPECT_EQ(error_text(repo().update_variant(before.id, variant("A-1"))),
              "Version conflict on product_variant " + before.id.to_string() + ": expected version 3");
}

TEST_F(ProductsTest, DeleteVariantDeactivatesAndKeepsTheSku) {
    Product p = make("P", {variant("A-1")});
    ProductVariant v = *(*repo().get_variant_by_sku("A-1"));
    // Deleting an unknown id succeeds, so the result does not tell whether a variant existed.
    EXPECT_TRUE(repo().delete_variant(unknown_id()));
    ASSERT_TRUE(repo().delete_variant(v.id));
    const std::string first = variant_row("A-1", "updated_at");
    // A repeated delete writes updated_at again. The "011" below reads as inactive, still default,
    // still version 1: deleting touches neither the default flag nor the version.
    ASSERT_TRUE(repo().delete_variant(v.id));
    EXPECT_NE(variant_row("A-1", "updated_at"), first);
    EXPECT_EQ(variant_row("A-1", "is_active || is_default || version"), "011");
    // Lookups by id and by SKU still return an inactive variant; get_variants is the one that
    // hides it.
    EXPECT_FALSE((*repo().get_variant(v.id))->is_active);
    EXPECT_FALSE((*repo().get_variant_by_sku("A-1"))->is_active);
    EXPECT_TRUE(repo().get_variants(p.id)->empty());
    EXPECT_EQ(error_text(repo().create_variant(p.id, variant("A-1"))), "Duplicate SKU: A-1");
}

// ---- Update and archive -------------------------------------------------------------------------

TEST_F(ProductsTest, UpdateWritesThePresentFieldsUnderTheVersion) {
    Product p = make("Blue Shirt", {variant("A-1")});
    // Moves the stored time into the past, so a time that update returned but did not write would
    // differ from the row.
    exec("UPDATE products SET updated_at = '2020-01-01T00:00:00+00:00'");
    // An update with no fields is still a write: it raises the version and sets updated_at.
    auto u = repo().update(p.id, {});
    ASSERT_TRUE(u) << error_text(u);
    EXPECT_EQ(product_row(p.id, "version"), "2");
    EXPECT_EQ(product_row(p.id, "updated_at"), velmora::core::format_rfc3339(u->updated_at));

    // The slug passed here is the product's own, which does not count as a duplicate. The empty
    // description is a present value and is written, unlike a field left unset.
    u = repo().update(p.id, {.name = "Red Shirt", .slug = "blue-shirt", .description = ""});
    ASSERT_TRUE(u) << error_text(u);
    EXPECT_EQ(u->slug, "blue-shirt");  // a new name derives no new slug
    // An empty attribute list replaces the stored one. Fields left out, such as the name and the
    // product type, keep their values, and the third update brings the version to 4.
    u = repo().update(p.id, {.status = ProductStatus::Active,
                             .attributes = std::vector<ProductAttribute>{},
                             .seo = SeoMetadata{.keywords = {"k"}}});
    ASSERT_TRUE(u) << error_text(u);
    EXPECT_EQ(product_row(p.id, "name || '|' || slug || '|' || status || '|' || attributes || '|' || seo || '|' || "
                                "product_type || '|' || version"),
              R"(Red Shirt|blue-shirt|active|[]|{"title":null,"description":null,"keywords":["k"]}|simple|4)");
    EXPECT_EQ(u->created_at, p.created_at);
}

TEST_F(ProductsTest, UpdateRefusesAnotherProductsSlugAndAnUnknownIdFirst) {
    Product a = make("A");
    Product b = make("B");
    // An archived product keeps its slug reserved, so B still blocks it below.
    ASSERT_TRUE(repo().archive(b.id));
    // The slug conflict stops the update before anything is written: the name passed along with it
    // is not stored and the version stays 1.
    EXPECT_EQ(error_text(repo().update(a.id, {.name = "changed", .slug = "b"})), "Duplicate product slug: b");
    EXPECT_EQ(product_row(a.id, "name || slug || version"), "Aa1");
    // Slug "b" is taken here too, yet the answer is "not found", so the product is looked up
    // before the slug is checked.
    EXPECT_EQ(error_text(repo().update(unknown_id(), {.slug = "b"})),
              std::string("Product not found: ") + kUnknownId);
    // Makes SQLite skip the UPDATE silently, so no row matches and the version check reports a
    // conflict.
    exec("CREATE TRIGGER swallow BEFORE UPDATE ON products BEGIN SELECT RAISE(IGNORE); END");
    EXPECT_EQ(error_text(repo().update(a.id, {})),
              "Version conflict on product " + a.id.to_string() + ": expected version 1");
}

TEST_F(ProductsTest, ArchiveHidesFromListAndCountButNotFromGetAndKeepsTheVariants) {
    Product p = make("P", {variant("A-1")});
    // As with deleting a variant, archiving an unknown id succeeds, and archiving twice is
    // harmless. Neither call raises the version, which is still 1 below.
    EXPECT_TRUE(repo().archive(unknown_id()));
    ASSERT_TRUE(repo().archive(p.id));
    ASSERT_TRUE(repo().archive(p.id));
    EXPECT_EQ(product_row(p.id, "status || version"), "archived1");
    EXPECT_EQ((*repo().get(p.id))->status, ProductStatus::Archived);
    // Without a status in the filter, list and count leave archived products out. Asking for the
    // archived status brings them back.
    EXPECT_TRUE(repo().list({})->empty());
    EXPECT_EQ(*repo().count({}), 0u);
    EXPECT_EQ(names(*repo().list({.status = ProductStatus::Archived})), std::vector<std::string>{"P"});
    EXPECT_EQ(repo().get_variants(p.id)->size(), 1u);

    // Archiving can be undone by an ordinary update of the status.
    ASSERT_TRUE(repo().update(p.id, {.status = ProductStatus::Active}));
    EXPECT_EQ(*repo().count({}), 1u);
}

// ---- List and count -----------------------------------------------------------------------------

TEST_F(ProductsTest, ListOrdersByNameBytesThenIdAndPagesWithTheCursor) {
    // "b", "B" and "b" would derive the same slug, so each product gets a unique one. The ids are
    // random, so the test compares the two "b" rows with each other and expects no particular id.
    for (const char* name : {"b", "B", "a", "b"}) make(name, {}, std::string(name) + Uuid::new_v4().to_string());
    auto all = *repo().list({});
    EXPECT_EQ(names(all), (std::vector<std::string>{"B", "a", "b", "b"}));
    EXPECT_LT(all[2].id.to_string(), all[3].id.to_string());

    // The cursor carries the name and id of the last row already seen. The id is needed because
    // two rows are named "b": the name alone could not tell which of them comes next.
    ProductCursor after_first_b{all[2].name, all[2].id.to_string()};
    // With a cursor the offset is ignored. Just one row follows the cursor, so skipping five would
    // leave the page empty.
    EXPECT_EQ(repo().list({.cursor = after_first_b, .offset = 5})->front().id, all[3].id);
    EXPECT_EQ(names(*repo().list({.limit = 2, .offset = 1})), (std::vector<std::string>{"a", "b"}));
    // A limit of 0 asks for no rows; it does not mean "no limit".
    EXPECT_TRUE(repo().list({.limit = 0})->empty());
}

TEST_F(ProductsTest, ListCapsTheLimitAt1000WithoutAPriceBoundAndNotWithOne) {
    // Writes the rows directly in SQL: 1001 products, one more than the cap, each with one variant
    // at 5. printf pads the counter to the twelve digits of the last UUID group, and substr(id, 9)
    // keeps all but the first eight, which the variant id replaces with its own.
    exec(R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001)
            INSERT INTO products (id, name, slug)
            SELECT '00000000-0000-4000-8000-' || printf('%012d', i), 'p' || i, 's' || i FROM n;
            INSERT INTO product_variants (id, product_id, sku, name, price)
            SELECT '10000000' || substr(id, 9), id, 'v' || slug, 'v', '5' FROM products;)");
    EXPECT_EQ(repo().list({.limit = 2000})->size(), 1000u);
    // With a price bound the cap does not apply, and no limit in the filter means all matching
    // rows: 1001 instead of 1000. Offset still works there, and skipping 1000 leaves one.
    EXPECT_EQ(repo().list({.min_price = dec("5")})->size(), 1001u);
    EXPECT_EQ(repo().list({.max_price = dec("5"), .limit = 2000})->size(), 1001u);
    EXPECT_EQ(repo().list({.max_price = dec("5"), .offset = 1000})->size(), 1u);
    // count ignores the limit of the filter and gives the full number of matches.
    EXPECT_EQ(*repo().count({.limit = 1}), 1001u);
}

TEST_F(ProductsTest, ListAndCountFilters) {
    auto add = [&](const std::string& name, const std::string& description, std::vector<ProductAttribute> attrs,
                   std::vector<CreateProductVariant> variants, ProductType type = ProductType::Simple) {
        // "Shirt 100%" and "Shirt 100" share a derived slug: each takes its name as its slug.
        CreateProduct in{
            .name = name, .slug = name, .description = description, .product_type = type, .attributes = attrs};
        if (!variants.empty()) in.variants = variants;
        ASSERT_TRUE(repo().create(in));
    };
    add("Shirt 100%", "cotton", {{.name = "category", .value = "Tops"}}, {variant("S-1", "5"), variant("S-2", "50")});
    // Here "category" is the attribute's group and not its name, the description holds the
    // underscore needed by the search cases, and the price 10.00 has to equal a bound of 10.
    add("Shirt 100", "Linen_blend", {{.name = "fit", .value = "Tops", .group = "category"}}, {variant("L-1", "10.00")},
        ProductType::Variable);
    // The lower-case "tops" is there to be missed by the category filter "Tops", which respects
    // case although the text search does not.
    add("Mug", "", {{.name = "category", .value = "tops"}}, {variant("M-1", "20")});
    add("Card", "", {}, {}, ProductType::Digital);

    // Stock for S-1 (inactive below) and M-1 only.
    exec(R"(INSERT INTO inventory_items (sku, name) VALUES ('S-1', 's'), ('M-1', 'm'), ('L-1', 'l');
            INSERT INTO inventory_balances (item_id, location_id, quantity_on_hand, quantity_available)
            SELECT id, 1, '3', CASE sku WHEN 'L-1' THEN '0' ELSE '3' END FROM inventory_items;)");
    ASSERT_TRUE(repo().delete_variant((*repo().get_variant_by_sku("S-1"))->id));

    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    struct Case {
        ProductFilter filter;
        std::vector<std::string> expected;
    };
    // Each row sets one filter, or both price bounds. in_stock = false is the complement of true,
    // so Card, which has no variants, is in it, but a price bound drops Card because no variant
    // can meet it. Bounds are inclusive: L-1 at 10.00 passes both a minimum and a maximum of 10.
    // Between 21 and 49 nothing fits, since 20 and 50 lie just outside.
    const std::vector<Case> cases = {
        {{.search = "100%"}, {"Shirt 100%"}},  // the percent sign matches only itself
        {{.search = "SHIRT"}, {"Shirt 100", "Shirt 100%"}},
        {{.search = "rt_1"}, {}},  // "_" too: "Shirt 100" does not hold it
        {{.search = "n_b"}, {"Shirt 100"}},
        {{.category = "Tops"}, {"Shirt 100", "Shirt 100%"}},  // by name or by group, exactly
        {{.in_stock = true}, {"Mug"}},
        {{.in_stock = false}, {"Card", "Shirt 100", "Shirt 100%"}},
        {{.product_type = ProductType::Variable}, {"Shirt 100"}},
        // S-1 at 5 is inactive: only S-2 at 50 counts for the first shirt.
        {{.min_price = dec("10")}, {"Mug", "Shirt 100", "Shirt 100%"}},
        {{.max_price = dec("10")}, {"Shirt 100"}},
        {{.min_price = dec("10"), .max_price = dec("20")}, {"Mug", "Shirt 100"}},
        {{.min_price = dec("21"), .max_price = dec("49")}, {}},
    };
    for (const auto& c : cases) {
        auto got = repo().list(c.filter);
        ASSERT_TRUE(got) << error_text(got);
        EXPECT_EQ(sorted(names(*got)), c.expected);
        // Runs the same filter through count, so the two queries cannot drift apart in what they
        // match.
        auto n = repo().count(c.filter);
        ASSERT_TRUE(n) << error_text(n);
        EXPECT_EQ(*n, c.expected.size());
    }
}

TEST_F(ProductsTest, CountWithAPriceBoundCountsAProductOnce) {
    // Under a maximum of 60 all three variants match, yet the product counts once. Between 10 and
    // 20 it does not count: 50 meets the minimum and 5 meets the maximum, but one variant has to
    // meet both.
    make("P", {variant("A", "5"), variant("B", "50"), variant("C", "7")});
    EXPECT_EQ(*repo().count({.max_price = dec("60")}), 1u);
    EXPECT_EQ(*repo().count({.min_price = dec("10"), .max_price = dec("20")}), 0u);
}

TEST_F(ProductsTest, DamagedRowsFailListAndCount) {
    make("P");
    exec("UPDATE products SET status = 'gone'");
    EXPECT_EQ(error_text(repo().list({.status = std::nullopt})),
              "Database error: " + kConversion +
                  "Invalid velmora_core::models::product::ProductStatus for product.status: 'gone' - Matching variant "
                  "not found");
    // Repairs the status so that the bad id is the one thing wrong. count fails on it as well, so
    // counting also reads the ids of the rows.
    exec("UPDATE products SET status = 'draft', id = 'p-1'");
    EXPECT_EQ(error_text(repo().count({})),
              "Database error: Invalid UUID for product.id: 'p-1' - invalid character: expected an optional prefix "
              "of `urn:uuid:` followed by [0-9a-fA-F-], found `p` at 1");
    // A time without an offset, in SQLite's own date and time form, is not damage: it is read as
    // UTC.
    exec("UPDATE products SET id = '00000000-0000-4000-8000-000000000001', created_at = '2024-05-01 12:00:00'");
    auto all = repo().list({});
    ASSERT_TRUE(all) << error_text(all);
    EXPECT_EQ(velmora::core::format_rfc3339((*all)[0].created_at), "2024-05-01T12:00:00+00:00");
}

// ---- Batches ------------------------------------------------------------------------------------

TEST_F(ProductsTest, EveryBatchRefusesMoreThan1000Items) {
    const std::string message = "Validation error: Batch size 1001 exceeds maximum of 1000";
    // These items could not succeed anyway, having equal slugs or unknown ids. Getting the size
    // message instead shows that the size is checked before any item is processed.
    std::vector<CreateProduct> creates(1001, CreateProduct{.name = "P"});
    std::vector<std::pair<Uuid, UpdateProduct>> updates(1001, {unknown_id(), UpdateProduct{}});
    std::vector<Uuid> ids(1001, unknown_id());
    EXPECT_EQ(error_text(repo().create_batch(creates)), message);
    EXPECT_EQ(error_text(repo().create_batch_atomic(creates)), message);
    EXPECT_EQ(error_text(repo().update_batch(updates)), message);
    EXPECT_EQ(error_text(repo().update_batch_atomic(updates)), message);
    EXPECT_EQ(error_text(repo().delete_batch(ids)), message);
    EXPECT_EQ(error_text(repo().delete_batch_atomic(ids)), message);
    EXPECT_EQ(error_text(repo().get_by_ids(ids)), message);
    EXPECT_EQ(counts(), "0/0");
    // An empty batch is valid and returns an empty list.
    EXPECT_TRUE(repo().create_batch_atomic({})->empty());
    EXPECT_TRUE(repo().get_by_ids({})->empty());
}

TEST_F(ProductsTest, CreateBatchKeepsEachProductWholeOrNotAtAll) {
    // The second item derives the slug "tee" already used by the first, and the third fails on its
    // second variant. The batch carries on past both, so Mug is still created.
    auto r = repo().create_batch({{.name = "Tee", .variants = std::vector{variant("T-1")}},
                                  {.name = "TEE!", .variants = std::vector{variant("T-2")}},
                                  {.name = "Cap", .variants = std::vector{variant("C-1"), variant("T-1")}},
                                  {.name = "Mug", .variants = std::vector{variant("M-1")}}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->total, 4u);
    EXPECT_EQ(names(r->successes), (std::vector<std::string>{"Tee", "Mug"}));
    ASSERT_EQ(r->failures.size(), 2u);
    // The index is the zero-based position in the input. There is no id, because the refused
    // product was never stored.
    EXPECT_EQ(r->failures[0].index, 1u);
    EXPECT_EQ(r->failures[0].id, std::nullopt);
    EXPECT_EQ(r->failures[0].code, BatchErrorCode::Conflict);
    EXPECT_EQ(r->failures[0].message, "Duplicate product slug: tee");
    EXPECT_EQ(r->failures[1].message, "Duplicate SKU: T-1");
    // T-2 and C-1 are missing: a failing item takes its own earlier variants back out while the
    // other items stay.
    EXPECT_EQ(value("SELECT group_concat(sku, ' ') FROM (SELECT sku FROM product_variants ORDER BY sku)"), "M-1 T-1");
}

TEST_F(ProductsTest, CreateBatchAtomicSeesItsOwnEarlierItems) {
    // The tables are empty at this point, so both conflicts come from the batch itself, and the
    // 0/0 below shows that the first item was rolled back with the second.
    EXPECT_EQ(error_text(repo().create_batch_atomic({{.name = "Tee"}, {.name = "tee"}})), "Duplicate product slug: tee");
    EXPECT_EQ(error_text(repo().create_batch_atomic(
                  {{.name = "A", .variants = std::vector{variant("X")}}, {.name = "B", .variants = std::vector{variant("X")}}})),
              "Duplicate SKU: X");
    EXPECT_EQ(counts(), "0/0");

    auto made = repo().create_batch_atomic(
        {{.name = "A", .variants = std::vector{variant("A-1"), variant("A-2")}}, {.name = "B", .variants = std::vector{variant("B-1")}}});
    ASSERT_TRUE(made) << error_text(made);
    EXPECT_EQ(names(*made), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ((*made)[0].status, ProductStatus::Draft);
    EXPECT_EQ((*made)[0].created_at, (*made)[0].updated_at);
    // The last digit is is_default, so "A-11" is SKU A-1 with the flag set. The first variant of
    // each product is its default, not just the first of the batch.
    EXPECT_EQ(value("SELECT group_concat(sku || is_default, ' ') FROM (SELECT sku, is_default FROM product_variants "
                    "ORDER BY sku)"),
              "A-11 A-20 B-11");
    EXPECT_EQ(value("SELECT COUNT(*) FROM product_variants v JOIN products p ON p.id = v.product_id "
                    "WHERE v.created_at != p.created_at"),
              "0");
}

TEST_F(ProductsTest, UpdateBatchesAndDeleteBatches) {
    Product a = make("A", {variant("A-1")});
    Product b = make("B");

    // The non-atomic form keeps the good update although the other item fails: "A22" below is name
    // A2 at version 2.
    auto r = repo().update_batch({{a.id, {.name = "A2"}}, {unknown_id(), {}}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->failures.size(), 1u);
    EXPECT_EQ(r->failures[0].index, 1u);
    EXPECT_EQ(r->failures[0].id, std::string(kUnknownId));
    EXPECT_EQ(r->failures[0].code, BatchErrorCode::NotFound);
    EXPECT_EQ(r->failures[0].message, std::string("Product not found: ") + kUnknownId);
    EXPECT_EQ(product_row(a.id, "name || version"), "A22");

    // The first item is fine by itself, but the second asks for a slug that A holds. The name A3
    // is rolled back along with it, and the version returns to 2.
    EXPECT_EQ(error_text(repo().update_batch_atomic({{a.id, {.name = "A3"}}, {b.id, {.slug = "a"}}})),
              "Duplicate product slug: a");
    EXPECT_EQ(product_row(a.id, "name || version"), "A22");
    // Archiving through an update raises the version, to 3 for A, and leaves the variants active.
    auto ok = repo().update_batch_atomic({{a.id, {.slug = "a", .status = ProductStatus::Archived}}, {b.id, {}}});
    ASSERT_TRUE(ok) << error_text(ok);
    EXPECT_EQ((*ok)[0].status, ProductStatus::Archived);
    EXPECT_EQ(variant_row("A-1", "is_active"), "1");

    // Deleting products in a batch archives them, and an unknown id is listed among the successes,
    // in line with archive.
    auto d = repo().delete_batch({b.id, unknown_id()});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->successes, (std::vector<Uuid>{b.id, unknown_id()}));
    ASSERT_TRUE(repo().delete_batch_atomic({a.id, unknown_id()}));
    // Ordered by name this is A2, then B. The versions are those left by the updates, so neither
    // delete batch raised them.
    EXPECT_EQ(value("SELECT group_concat(status || version, ' ') FROM (SELECT * FROM products ORDER BY name)"),
              "archived3 archived2");
    EXPECT_EQ(variant_row("A-1", "is_active"), "1");

    // A repeated id yields one product, an unknown id is left out without an error, and archived
    // products are returned. The names are sorted because the order of the result is not part of
    // the check.
    auto got = repo().get_by_ids({a.id, a.id, unknown_id(), b.id});
    ASSERT_TRUE(got) << error_text(got);
    std::vector<std::string> seen = names(*got);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"A2", "B"}));
}

}  // namespace
