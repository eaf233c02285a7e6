// The records, inputs and enumerations of the product catalogue (products, variants,
// attributes, search metadata, variant options), the text forms and parsers of the two
// enumerations, `slugify`, and the input checks that the Python `Products.create` runs before
// storage. Not the storage of them (db/repos/catalog/products) nor their Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

using primitives::Decimal;

// ---- Enumerations --------------------------------------------------------------------------
// Declaration order is fixed; the text is both the stored and the shown form. The parsers take
// the whole text, ASCII letters compared without regard to case, nothing trimmed.

enum class ProductStatus : std::uint8_t { Draft, Active, Archived };

// "draft", "active", "archived".
std::string_view product_status_text(ProductStatus status) noexcept;
std::optional<ProductStatus> parse_product_status(std::string_view text) noexcept;

enum class ProductType : std::uint8_t { Simple, Variable, Bundle, Digital };

// "simple", "variable", "bundle", "digital".
std::string_view product_type_text(ProductType type) noexcept;
std::optional<ProductType> parse_product_type(std::string_view text) noexcept;

// The type names that stored-value failures quote ("Invalid <type name> for ...").
inline constexpr std::string_view kProductStatusTypeName = "velmora_core::models::product::ProductStatus";
inline constexpr std::string_view kProductTypeTypeName = "velmora_core::models::product::ProductType";

// ---- Records -------------------------------------------------------------------------------

struct ProductAttribute {
    std::string name;
    std::string value;
    std::optional<std::string> group;
    bool is_visible = false;
    bool is_variation = false;
    friend bool operator==(const ProductAttribute&, const ProductAttribute&) = default;
};

struct SeoMetadata {
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::vector<std::string> keywords;
    friend bool operator==(const SeoMetadata&, const SeoMetadata&) = default;
};

struct VariantOption {
    std::string name;
    std::string value;
    friend bool operator==(const VariantOption&, const VariantOption&) = default;
};

// One stored product, without its variants and without the row's version.
struct Product {
    Uuid id;
    std::string name;
    std::string slug;         // unique over all products, archived ones included
    std::string description;  // empty when none was given
    ProductStatus status = ProductStatus::Draft;
    ProductType product_type = ProductType::Simple;
    std::vector<ProductAttribute> attributes;
    std::optional<SeoMetadata> seo;
    Timestamp created_at;
    Timestamp updated_at;
};

// One stored variant, without the row's version. A SKU belongs to one variant of all products,
// active or not.
struct ProductVariant {
    Uuid id;
    Uuid product_id;
    std::string sku;
    std::string name;
    Decimal price;
    std::optional<Decimal> compare_at_price;
    std::optional<Decimal> cost;
    std::optional<std::string> barcode;
    std::optional<Decimal> weight;
    std::optional<std::string> weight_unit;
    std::vector<VariantOption> options;
    bool is_default = false;
    bool is_active = true;
    Timestamp created_at;
    Timestamp updated_at;
};

struct CreateProductVariant {
    std::string sku;
    std::optional<std::string> name;  // absent: the SKU
    Decimal price;
    std::optional<Decimal> compare_at_price;
    std::optional<Decimal> cost;
    std::optional<std::string> barcode;
    std::optional<Decimal> weight;
    std::optional<std::string> weight_unit;
    std::optional<std::vector<VariantOption>> options;  // absent: none
    // Stored by create_variant; product creation makes the first variant of its list the
    // default whatever this says.
    std::optional<bool> is_default;
};

struct CreateProduct {
    std::string name;
    std::optional<std::string> slug;         // absent: slugify(name)
    std::optional<std::string> description;  // absent: empty
    std::optional<ProductType> product_type;  // absent: simple
    std::optional<std::vector<ProductAttribute>> attributes;
    std::optional<SeoMetadata> seo;
    std::optional<std::vector<CreateProductVariant>> variants;
};

// Absent fields keep their stored values. There is no way to change the product type or to
// take the search metadata away.
struct UpdateProduct {
    std::optional<std::string> name;
    std::optional<std::string> slug;
    std::optional<std::string> description;
    std::optional<ProductStatus> status;
    std::optional<std::vector<ProductAttribute>> attributes;
    std::optional<SeoMetadata> seo;
};

// The position after which the next page of the name-ordered listing starts.
struct ProductCursor {
    std::string name;
    std::string id;
};

// Every criterion optional. Without a status the archived products are left out.
struct ProductFilter {
    std::optional<std::string> search;  // inside the name or the description, literally
    std::optional<std::string> category;
    std::optional<bool> in_stock;
    std::optional<ProductStatus> status;
    std::optional<ProductType> product_type;
    std::optional<Decimal> min_price;  // some active variant costs at least this
    std::optional<Decimal> max_price;  // ... and at most this (the same variant)
    std::optional<ProductCursor> cursor;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// ---- Slugs ---------------------------------------------------------------------------------

// The name lower-cased by the full Unicode mapping; every character that is neither an ASCII
// letter or digit nor a non-ASCII alphabetic or numeric character becomes a hyphen; then the
// pieces between hyphens, empty ones dropped, joined with single hyphens. A name without a
// letter or digit gives the empty slug.
std::string slugify(std::string_view name);

// ---- Checks of the Python create -----------------------------------------------------------

// The product name: InvalidInput ("name", "cannot be empty") when it is blank after trimming.
Result<void> check_new_product_name(std::string_view name);

// One variant, all checks run and the first failure reported as InvalidInput: a SKU that is
// blank, longer than 100 characters or made of anything but ASCII letters, digits, "-" and "_"
// after trimming (stricter than validate_sku, which takes letters of every script); a negative
// price, compare-at price, cost or weight. Zero passes, and nothing is compared with anything.
Result<void> check_new_variant(const CreateProductVariant& variant);

}  // namespace velmora::core
