// The SQLite product store: products with their variants (creation, lookup by id and slug,
// version-checked update, archiving, listing and counting by filter), single-variant writes and
// reads, and the product batch operations, with the row readers of `products` and
// `product_variants` and the JSON forms of their three JSON columns. Not the records
// themselves (core/models/catalog/product) and not the Python classes.
//
// Usage:
//   ProductRepository repo(pool);
//   std::vector<CreateProductVariant> variants{{.sku = "TS-1", .price = price}};
//   auto p = repo.create({.name = "Blue T-Shirt", .variants = variants});   // slug "blue-t-shirt"
//   auto v = repo.get_variant_by_sku("TS-1");                               // the default variant
//
// A store object holds one reference to the connection pool and nothing else; every operation
// takes one connection and does all its work on it. One write is one transaction, and the
// record a write returns is read back inside that transaction. No field of a product is
// validated here; only slugs and SKUs must be unique. Products are never removed: archiving
// sets the status and keeps the row, its slug and its variants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/models/catalog/product.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// ---- Column forms ----------------------------------------------------------------------------

// Compact JSON, keys in field order: attributes as [{"name","value","group","is_visible",
// "is_variation"}] with an absent group as null; seo as {"title","description","keywords"}
// with absent texts as null; options as [{"name","value"}]. An empty list is "[]".
std::string attributes_to_json(const std::vector<core::ProductAttribute>& attributes);
std::string seo_to_json(const core::SeoMetadata& seo);
std::string options_to_json(const std::vector<core::VariantOption>& options);

// The readers of those columns, failing in the row form "Invalid JSON for <table>.<column>:
// '<first 50 bytes>...' - <the reader's description>". Each record may be an object (unknown
// keys skipped, a repeated key refused, "group", "title" and "description" optional, null
// reading as absent) or an array of all its values in field order. SEO: NULL or the empty text
// give none; the JSON null is refused.
SqlResult<std::vector<core::ProductAttribute>> parse_product_attributes_column(std::string_view text);
SqlResult<std::optional<core::SeoMetadata>> parse_seo_column(std::optional<std::string_view> text);
SqlResult<std::vector<core::VariantOption>> parse_variant_options_column(std::string_view text);

// The enumeration words in any ASCII case; anything else fails in the row form "Invalid
// <type name> for product.<column>: '<text>' - Matching variant not found".
SqlResult<core::ProductStatus> parse_product_status_column(std::string_view text);
SqlResult<core::ProductType> parse_product_type_column(std::string_view text);

// ---- Row readers (columns looked up by name, so "SELECT *" rows serve) -----------------------

// Messages name the table "product".
SqlResult<core::Product> map_product_row(const Statement& row);
// Messages name the table "product_variant".
SqlResult<core::ProductVariant> map_variant_row(const Statement& row);

// ---- The store -----------------------------------------------------------------------------

class ProductRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // In one transaction: the product (draft, the given slug or slugify of the name) and its
    // variants in list order, the first the default, a missing name the SKU. A slug or SKU
    // already stored (also by an earlier variant of the same input) fails the whole product
    // with DuplicateSlug or DuplicateSku. Returns the product without variants.
    core::Result<core::Product> create(const core::CreateProduct& input) const;
    // Products of every status.
    core::Result<std::optional<core::Product>> get(const core::Uuid& id) const;
    // The slug exactly as stored.
    core::Result<std::optional<core::Product>> get_by_slug(std::string_view slug) const;
    // ProductNotFound before anything else; a new slug held by another product is
    // DuplicateSlug; then updated_at, the present fields and version + 1 where the version
    // read still matches (VersionConflict on "product" otherwise). Returns the product read
    // back.
    core::Result<core::Product> update(const core::Uuid& id, const core::UpdateProduct& changes) const;
    // In name order, then id (byte order); without a price bound 500 rows when no limit is
    // given and never more than 1000, the offset ignored with a cursor. With a price bound the
    // page is cut after the price test: the offset, then the limit, without default or cap.
    core::Result<std::vector<core::Product>> list(const core::ProductFilter& filter,
                                                  RowScope scope = RowScope::Page) const;
    // Status archived and a new updated_at; success also for an unknown id. The version and the
    // variants stay.
    core::Result<void> archive(const core::Uuid& id) const;

    // Variants.

    // validate_sku first; DuplicateSku when any variant holds the SKU; the given default flag
    // is stored. An unknown product fails the foreign key.
    core::Result<core::ProductVariant> create_variant(const core::Uuid& product_id,
                                                      const core::CreateProductVariant& input) const;
    core::Result<std::optional<core::ProductVariant>> get_variant(const core::Uuid& id) const;
    // Exact match, active or not.
    core::Result<std::optional<core::ProductVariant>> get_variant_by_sku(std::string_view sku) const;
    // Replaces name (absent: the input's SKU), prices, cost, barcode, weight, unit and options
    // (absent ones cleared) under the version check; the SKU, the flags and created_at stay.
    core::Result<core::ProductVariant> update_variant(const core::Uuid& id,
                                                      const core::CreateProductVariant& input) const;
    // Deactivates the variant (is_active 0); success also for an unknown id.
    core::Result<void> delete_variant(const core::Uuid& id) const;
    // The product's active variants, defaults first, each group by SKU.
    core::Result<std::vector<core::ProductVariant>> get_variants(const core::Uuid& product_id) const;

    // The products that `list` would select, without page.
    core::Result<std::uint64_t> count(const core::ProductFilter& filter) const;

    // Batches: more than 1000 items is ValidationError "Batch size N exceeds maximum of 1000"
    // before any database work; an empty batch does none. The per-item forms run each item as
    // the single operation does and report per item; the _atomic forms run in one transaction
    // and fail as a whole with the first failure. Deleting means archiving.

    core::Result<core::BatchResult<core::Product>> create_batch(std::vector<core::CreateProduct> items) const;
    core::Result<std::vector<core::Product>> create_batch_atomic(std::vector<core::CreateProduct> items) const;
    core::Result<core::BatchResult<core::Product>> update_batch(
        std::vector<std::pair<core::Uuid, core::UpdateProduct>> items) const;
    core::Result<std::vector<core::Product>> update_batch_atomic(
        std::vector<std::pair<core::Uuid, core::UpdateProduct>> items) const;
    core::Result<core::BatchResult<core::Uuid>> delete_batch(std::vector<core::Uuid> ids) const;
    core::Result<void> delete_batch_atomic(std::vector<core::Uuid> ids) const;
    // In the database's order, each product once, archived ones included.
    core::Result<std::vector<core::Product>> get_by_ids(std::vector<core::Uuid> ids) const;
};

}  // namespace velmora::db
