// The SQLite product store: the JSON column forms, the row readers, products, variants,
// listing and counting, and the product batches, with the SQL of each operation beside it.
#include "db/repos/catalog/products.hpp"

#include <array>

#include "core/json.hpp"
#include "core/try.hpp"
#include "core/unicode.hpp"
#include "core/validation.hpp"
#include "db/columns.hpp"
#include "db/query.hpp"
#include "db/repos/catalog/customers.hpp"  // json_functions_available
#include "db/named_columns.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::CreateProduct;
using core::CreateProductVariant;
using core::Decimal;
using core::Product;
using core::ProductAttribute;
using core::ProductFilter;
using core::ProductStatus;
using core::ProductType;
using core::ProductVariant;
using core::Result;
using core::SeoMetadata;
using core::Timestamp;
using core::UpdateProduct;
using core::Uuid;
using core::VariantOption;
namespace json = core::json;

namespace {

// These two names feed the messages of the row and column readers below. They are singular, while
// the SQL addresses the tables products and product_variants, so they cannot stand in for each
// other.
constexpr std::string_view kProductTable = "product";
constexpr std::string_view kVariantTable = "product_variant";

// ---- JSON shapes ----

constexpr std::array<json::Field, 5> kAttributeFields = {{
    {"name", true, false},
    {"value", true, false},
    {"group", false, false},
    {"is_visible", true, false},
    {"is_variation", true, false},
}};
// The position of a field in kAttributeFields is the index that read_attribute receives, so the
// table and that switch must change together. A field inserted before "group" would shift the
// later values into the wrong members.
constexpr json::Shape kAttributeShape{"struct ProductAttribute", kAttributeFields, false};

// keywords is marked differently from the two texts: seo_to_json writes it even when the list is
// empty, as [], whereas a missing title or description is written as null.
constexpr std::array<json::Field, 3> kSeoFields = {{
    {"title", false, false},
    {"description", false, false},
    {"keywords", true, false},
}};
constexpr json::Shape kSeoShape{"struct SeoMetadata", kSeoFields, false};

constexpr std::array<json::Field, 2> kOptionFields = {{
    {"name", true, false},
    {"value", true, false},
}};
constexpr json::Shape kOptionShape{"struct VariantOption", kOptionFields, false};

// Appends to out without clearing it, so the caller passes an empty vector. On a failure the
// strings read so far stay in out; parse_seo_column drops the whole record in that case.
json::Status read_string_array(json::Reader& r, std::vector<std::string>& out) {
    if (auto st = r.begin_array(); !st) return st;
    for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto s = r.read_string();
        if (!s) return std::unexpected(std::move(s.error()));
        out.push_back(std::move(*s));
    }
    return r.end_array();
}

// Reads one element of the attributes array. The index is the field's place in kAttributeFields: 0
// name, 1 value, 2 group, 3 is_visible, 4 is_variation.
json::Status read_attribute(json::Reader& r, ProductAttribute& a) {
    return r.read_struct(kAttributeShape, [&a](std::size_t index, json::Reader& in) -> json::Status {
        switch (index) {
            case 0: return in.read_string(a.name);
            case 1: return in.read_string(a.value);
            case 2: return in.read_optional_string(a.group);
            case 3: {
                auto b = in.read_bool();
                if (!b) return std::unexpected(std::move(b.error()));
                a.is_visible = *b;
                return {};
            }
            // Index 4, is_variation, lands here because a switch on a plain integer needs a
            // default. A sixth field in the table would also arrive here and overwrite
            // is_variation unless it gets its own case.
            default: {
                auto b = in.read_bool();
                if (!b) return std::unexpected(std::move(b.error()));
                a.is_variation = *b;
                return {};
            }
        }
    });
}

// Follows the order of kSeoFields, with keywords as the default case. The caller must still finish
// the reader, since this stops at the end of the object.
json::Status read_seo(json::Reader& r, SeoMetadata& s) {
    return r.read_struct(kSeoShape, [&s](std::size_t index, json::Reader& in) -> json::Status {
        switch (index) {
            case 0: return in.read_optional_string(s.title);
            case 1: return in.read_optional_string(s.description);
            default: return read_string_array(in, s.keywords);
        }
    });
}

// With two fields in kOptionFields, index 0 is the name and the other one is the value.
json::Status read_option(json::Reader& r, VariantOption& o) {
    return r.read_struct(kOptionShape, [&o](std::size_t index, json::Reader& in) -> json::Status {
        return index == 0 ? in.read_string(o.name) : in.read_string(o.value);
    });
}

// Writes the key even without a value, as null, so the stored object has the same members in the
// same order whether or not the text is set.
void write_optional_string(json::Writer& w, std::string_view key, const std::optional<std::string>& value) {
    w.key(key);
    if (value) {
        w.string(*value);
    } else {
        w.null();
    }
}

}  // namespace

// ---- Column forms ------------------------------------------------------------------------------

std::string attributes_to_json(const std::vector<ProductAttribute>& attributes) {
    // The member order and the compact form are part of the storage contract: the LIKE fallback of
    // the category filter matches name directly followed by value, and value directly followed by
    // group. Reordering or renaming these members would make that filter miss rows. An empty list
    // gives [].
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const auto& a : attributes) {
        w.begin_object();
        w.member("name", a.name);
        w.member("value", a.value);
        write_optional_string(w, "group", a.group);
        w.member("is_visible", a.is_visible);
        w.member("is_variation", a.is_variation);
        w.end_object();
    }
    w.end_array();
    return out;
}

// Callers turn a product without SEO data into a NULL column themselves; this function gives an
// object even when every field is empty, with null, null and [] as its values.
std::string seo_to_json(const SeoMetadata& seo) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    write_optional_string(w, "title", seo.title);
    write_optional_string(w, "description", seo.description);
    w.key("keywords");
    w.begin_array();
    for (const auto& k : seo.keywords) w.string(k);
    w.end_array();
    w.end_object();
    return out;
}

// An empty list gives [], which is what insert_variant and update_variant store when the input has
// no options.
std::string options_to_json(const std::vector<VariantOption>& options) {
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const auto& o : options) {
        w.begin_object();
        w.member("name", o.name);
        w.member("value", o.value);
        w.end_object();
    }
    w.end_array();
    return out;
}

// There is no case for empty text, unlike in parse_seo_column: a product without attributes must
// hold [], as attributes_to_json writes it. The failure carries the text and names the column.
SqlResult<std::vector<ProductAttribute>> parse_product_attributes_column(std::string_view text) {
    auto list = json::read_array_text<ProductAttribute>(text, read_attribute);
    if (!list) return std::unexpected(invalid_json_failure(kProductTable, "attributes", text, list.error()));
    return std::move(*list);
}

// A NULL column and an empty text both read as no SEO data. Other text must be one JSON object of
// the kSeoShape form.
SqlResult<std::optional<SeoMetadata>> parse_seo_column(std::optional<std::string_view> text) {
    if (!text || text->empty()) return std::optional<SeoMetadata>();
    json::Reader r(*text);
    SeoMetadata seo;
    json::Status st = read_seo(r, seo);
    // finish runs only after a successful read, so a failure inside the object is reported and not
    // replaced by a later one.
    if (st) st = r.finish();
    if (!st) return std::unexpected(invalid_json_failure(kProductTable, "seo", *text, st.error()));
    return std::optional<SeoMetadata>(std::move(seo));
}

// Works as parse_product_attributes_column does, but its failure names the variant table.
SqlResult<std::vector<VariantOption>> parse_variant_options_column(std::string_view text) {
    auto list = json::read_array_text<VariantOption>(text, read_option);
    if (!list) return std::unexpected(invalid_json_failure(kVariantTable, "options", text, list.error()));
    return std::move(*list);
}

// An unknown word becomes a row failure that names the column and carries the text, so a damaged
// status fails the read instead of turning into some default status.
SqlResult<ProductStatus> parse_product_status_column(std::string_view text) {
    return require_variant(core::parse_product_status(text), core::kProductStatusTypeName, kProductTable, "status",
                           text);
}

SqlResult<ProductType> parse_product_type_column(std::string_view text) {
    return require_variant(core::parse_product_type(text), core::kProductTypeTypeName, kProductTable, "product_type",
                           text);
}

// ---- Row readers -------------------------------------------------------------------------------

namespace {

// Column positions of one result set, found by name so that "SELECT *" rows serve in any column
// order. They are kept apart from read_product so that a reader of many rows can look them up
// once. The constructor reports nothing; a missing column comes up when read_product reaches it.
struct ProductColumns {
    int id, name, slug, description, status, product_type, attributes, seo, created_at, updated_at;

    explicit ProductColumns(const ColumnLookup& c)
        : id(c.find("id")), name(c.find("name")), slug(c.find("slug")), description(c.find("description")),
          status(c.find("status")), product_type(c.find("product_type")), attributes(c.find("attributes")),
          seo(c.find("seo")), created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// The reads run in a fixed order (the JSON texts first, then the id, ...), so the failure a
// damaged row reports does not depend on the column order of the table.
SqlResult<Product> read_product(const Statement& row, const ProductColumns& c) {
    // Both JSON texts are fetched here but parsed further down. A row whose attributes are broken
    // JSON and whose status is unknown therefore reports the status, while one whose attributes
    // cannot be read as text at all reports that first.
    VELMORA_TRY(auto attributes_text, text_at(row, c.attributes, "attributes"));
    VELMORA_TRY(auto seo_text, optional_text_at(row, c.seo, "seo"));
    Product p;
    VELMORA_TRY(auto id, uuid_at(row, c.id, kProductTable, "id"));
    p.id = id;
    VELMORA_TRY(auto name, text_at(row, c.name, "name"));
    p.name = std::move(name);
    VELMORA_TRY(auto slug, text_at(row, c.slug, "slug"));
    p.slug = std::move(slug);
    VELMORA_TRY(auto description, text_at(row, c.description, "description"));
    p.description = std::move(description);
    VELMORA_TRY(auto status, parse_text_at(row, c.status, "status", parse_product_status_column));
    p.status = status;
    VELMORA_TRY(auto type, parse_text_at(row, c.product_type, "product_type", parse_product_type_column));
    p.product_type = type;
    VELMORA_TRY(auto attributes, parse_product_attributes_column(attributes_text));
    p.attributes = std::move(attributes);
    // The view points into seo_text, which lives until the function returns, so the parser never
    // sees a dangling text.
    VELMORA_TRY(auto seo, parse_seo_column(seo_text ? std::optional<std::string_view>(*seo_text) : std::nullopt));
    p.seo = std::move(seo);
    VELMORA_TRY(auto created, datetime_at(row, c.created_at, kProductTable, "created_at"));
    p.created_at = created;
    VELMORA_TRY(auto updated, datetime_at(row, c.updated_at, kProductTable, "updated_at"));
    p.updated_at = updated;
    return p;
}

// The same arrangement as ProductColumns, for rows of product_variants. The version column is not
// among them: read_version fetches it where an update needs it.
struct VariantColumns {
    int id, product_id, sku, name, price, compare_at_price, cost, barcode, weight, weight_unit, options, is_default,
        is_active, created_at, updated_at;

    explicit VariantColumns(const ColumnLookup& c)
        : id(c.find("id")), product_id(c.find("product_id")), sku(c.find("sku")), name(c.find("name")),
          price(c.find("price")), compare_at_price(c.find("compare_at_price")), cost(c.find("cost")),
          barcode(c.find("barcode")), weight(c.find("weight")), weight_unit(c.find("weight_unit")),
          options(c.find("options")), is_default(c.find("is_default")), is_active(c.find("is_active")),
          created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// Shared by compare_at_price, cost and weight. The position is checked before the read, so a
// result set without the column gives a failure that names it, which is different from a NULL
// value in an existing column.
SqlResult<std::optional<Decimal>> optional_decimal_at(const Statement& row, int index, std::string_view column) {
    auto at = need_column(index, column);
    if (!at) return std::unexpected(std::move(at.error()));
    return read_optional_decimal_column(row, *at, kVariantTable, column);
}

SqlResult<ProductVariant> read_variant(const Statement& row, const VariantColumns& c) {
    // As in read_product, the options text is fetched first and parsed after the plain columns, so
    // the reported failure follows this order and not that of the table.
    VELMORA_TRY(auto options_text, text_at(row, c.options, "options"));
    ProductVariant v;
    VELMORA_TRY(auto id, uuid_at(row, c.id, kVariantTable, "id"));
    v.id = id;
    VELMORA_TRY(auto product_id, uuid_at(row, c.product_id, kVariantTable, "product_id"));
    v.product_id = product_id;
    VELMORA_TRY(auto sku, text_at(row, c.sku, "sku"));
    v.sku = std::move(sku);
    VELMORA_TRY(auto name, text_at(row, c.name, "name"));
    v.name = std::move(name);
    VELMORA_TRY(auto price, decimal_at(row, c.price, kVariantTable, "price"));
    v.price = price;
    VELMORA_TRY(auto compare, optional_decimal_at(row, c.compare_at_price, "compare_at_price"));
    v.compare_at_price = compare;
    VELMORA_TRY(auto cost, optional_decimal_at(row, c.cost, "cost"));
    v.cost = cost;
    VELMORA_TRY(auto barcode, optional_text_at(row, c.barcode, "barcode"));
    v.barcode = std::move(barcode);
    VELMORA_TRY(auto weight, optional_decimal_at(row, c.weight, "weight"));
    v.weight = weight;
    VELMORA_TRY(auto unit, optional_text_at(row, c.weight_unit, "weight_unit"));
    v.weight_unit = std::move(unit);
    VELMORA_TRY(auto options, parse_variant_options_column(options_text));
    v.options = std::move(options);
    VELMORA_TRY(auto is_default, int32_at(row, c.is_default, "is_default"));
    // The flags are stored as integers and any value other than 0 counts as set. The queries in
    // this code compare is_active with 1, so writers should store 0 or 1.
    v.is_default = is_default != 0;
    VELMORA_TRY(auto is_active, int32_at(row, c.is_active, "is_active"));
    v.is_active = is_active != 0;
    VELMORA_TRY(auto created, datetime_at(row, c.created_at, kVariantTable, "created_at"));
    v.created_at = created;
    VELMORA_TRY(auto updated, datetime_at(row, c.updated_at, kVariantTable, "updated_at"));
    v.updated_at = updated;
    return v;
}

}  // namespace

// Looks the columns up again on each call, which suits a single row; the select helpers below hand
// ProductColumns to read_first and read_all instead.
SqlResult<Product> map_product_row(const Statement& row) {
    return read_product(row, ProductColumns(ColumnLookup(row)));
}

SqlResult<ProductVariant> map_variant_row(const Statement& row) {
    return read_variant(row, VariantColumns(ColumnLookup(row)));
}

// ---- Shared steps ------------------------------------------------------------------------------

namespace {

// No status condition, so archived products are found by id as well. The same holds for inactive
// variants in the statement below.
constexpr std::string_view kSelectProductById = R"sql(SELECT * FROM products WHERE id = ?)sql";
constexpr std::string_view kSelectVariantById = R"sql(SELECT * FROM product_variants WHERE id = ?)sql";

// Prepares the statement, binds args to the question marks in order and reads the first row. No
// row is a success that holds none, which get passes on and update_product turns into a not-found
// error.
template <class... Args>
SqlResult<std::optional<Product>> select_product(Connection& c, std::string_view sql, const Args&... args) {
    auto st = prepare_with(c, sql, args...);
    if (!st) return std::unexpected(std::move(st.error()));
    return read_first<ProductColumns>(*st, read_product);
}

template <class... Args>
SqlResult<std::optional<ProductVariant>> select_variant(Connection& c, std::string_view sql, const Args&... args) {
    auto st = prepare_with(c, sql, args...);
    if (!st) return std::unexpected(std::move(st.error()));
    return read_first<VariantColumns>(*st, read_variant);
}

// For SQL put together at run time, where the number of parameters is not known in advance. The
// parameters must stand in the order of the question marks in the text.
SqlResult<std::vector<Product>> select_products(Connection& c, const std::string& sql, const SqlParams& params) {
    auto st = c.prepare(sql);
    if (!st) return std::unexpected(std::move(st.error()));
    if (auto b = st->bind_all(params); !b) return std::unexpected(std::move(b.error()));
    return read_all<ProductColumns>(*st, read_product);
}

// Reads one integer of a one-row query (COUNT).
template <class... Args>
SqlResult<std::int64_t> query_integer(Connection& c, std::string_view sql, const Args&... args) {
    auto st = prepare_with(c, sql, args...);
    if (!st) return std::unexpected(std::move(st.error()));
    auto has_row = st->step();
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    // A COUNT without GROUP BY yields one row even when nothing matches, so this guards against a
    // query of another kind being passed in.
    if (!*has_row) return std::unexpected(SqliteFailure::no_rows());
    return st->get_int64(0);
}

// The version of one row, or none when the row does not exist.
SqlResult<std::optional<std::int32_t>> read_version(Connection& c, std::string_view sql, const std::string& id) {
    auto st = prepare_with(c, sql, id);
    if (!st) return std::unexpected(std::move(st.error()));
    auto has_row = st->step();
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (!*has_row) return std::optional<std::int32_t>();
    // The version is read as a 32-bit integer, which is why the updates check that it can still
    // rise before they add to it.
    VELMORA_TRY(auto v, read_int32_column(*st, 0));
    return std::optional<std::int32_t>(v);
}

// Archived products are counted too, so archiving a product does not free its slug. The SKU count
// below likewise includes variants that were switched off.
constexpr std::string_view kCountSlug = R"sql(SELECT COUNT(*) FROM products WHERE slug = ?)sql";
constexpr std::string_view kCountSku = R"sql(SELECT COUNT(*) FROM product_variants WHERE sku = ?)sql";

constexpr std::string_view kInsertProduct = R"sql(
INSERT INTO products (id, name, slug, description, status, product_type, attributes, seo, created_at, updated_at)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))sql";

constexpr std::string_view kInsertVariant = R"sql(
INSERT INTO product_variants (id, product_id, sku, name, price, compare_at_price, cost, barcode, weight, weight_unit,
                              options, is_default, is_active, created_at, updated_at)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?))sql";

// Counts the SKU (every variant of every product, inactive ones and those of this transaction
// included) and inserts the variant; the name falls back to the SKU, the options to none.
SqlResult<void> insert_variant(Connection& c, const Uuid& id, const std::string& product_id,
                               const CreateProductVariant& v, bool is_default, Timestamp now) {
    // The count and the insert are two statements, so the caller must hold a write transaction
    // around them; otherwise another connection could insert the same SKU in between. With an
    // input list of A, B, A, the third variant finds a count of 1 and fails as a duplicate.
    VELMORA_TRY(auto taken, query_integer(c, kCountSku, v.sku));
    if (taken > 0) return unexpected_error(CommerceError::duplicate_sku(v.sku));
    const std::string options = options_to_json(v.options.value_or(std::vector<VariantOption>{}));
    // The arguments follow the question marks of kInsertVariant. is_active is the literal 1 there
    // and has no argument, so is_default is followed directly by the two timestamps, both of which
    // are now.
    VELMORA_CHECK(run_with(c, kInsertVariant, id, product_id, v.sku, v.name.value_or(v.sku), v.price,
                                    v.compare_at_price, v.cost, v.barcode, v.weight, v.weight_unit, options,
                                    is_default, now, now));
    return {};
}

// One product with its variants on the caller's connection, inside its open transaction; the
// single create and the all-or-nothing batch share it. The record is assembled, not read back.
SqlResult<Product> create_product(Connection& c, const CreateProduct& input) {
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    // This record is both the source of the insert and the return value, so the defaults chosen
    // here are what gets stored: an empty description, Draft, Simple and no attributes. A given
    // slug is taken as it is; otherwise it is derived from the name.
    Product p{.id = id,
              .name = input.name,
              .slug = input.slug ? *input.slug : core::slugify(input.name),
              .description = input.description.value_or(std::string()),
              .status = ProductStatus::Draft,
              .product_type = input.product_type.value_or(ProductType::Simple),
              .attributes = input.attributes.value_or(std::vector<ProductAttribute>{}),
              .seo = input.seo,
              .created_at = now,
              .updated_at = now};
    // Checks the final slug, so a slug derived from the name is refused like a given one. In the
    // atomic batch, two items with the same name and no slug collide here, because the second
    // count sees the first insert.
    VELMORA_TRY(auto taken, query_integer(c, kCountSlug, p.slug));
    if (taken > 0) return unexpected_error(CommerceError::duplicate_slug(p.slug));
    // Without SEO data the column gets NULL, which parse_seo_column reads back as none.
    const std::optional<std::string> seo = p.seo ? std::optional<std::string>(seo_to_json(*p.seo)) : std::nullopt;
    const std::string id_text = id.to_string();
    VELMORA_CHECK(run_with(c, kInsertProduct, id_text, p.name, p.slug, p.description,
                                    core::product_status_text(p.status), core::product_type_text(p.product_type),
                                    attributes_to_json(p.attributes), seo, now, now));
    // The product row goes in first because the variants refer to its id. A failing variant
    // returns its error to the caller's transaction, so the product must not be kept without its
    // variants. The variants are not part of the returned record.
    if (input.variants) {
        for (std::size_t i = 0; i < input.variants->size(); ++i) {
            // The first of the list is the default; the input's own flag plays no part.
            if (auto r = insert_variant(c, Uuid::new_v4(), id_text, (*input.variants)[i], i == 0, now); !r) {
                return std::unexpected(std::move(r.error()));
            }
        }
    }
    return p;
}

constexpr std::string_view kSelectProductVersion = R"sql(SELECT version FROM products WHERE id = ?)sql";
constexpr std::string_view kSelectIdBySlug = R"sql(SELECT id FROM products WHERE slug = ?)sql";

// The version-checked update of one product on the caller's connection, with its read-back:
// the single update and the all-or-nothing batch share it.
SqlResult<Product> update_product(Connection& c, const Uuid& id, const UpdateProduct& changes) {
    const Timestamp now = Timestamp::now();
    const std::string id_text = id.to_string();
    VELMORA_TRY(auto version, read_version(c, kSelectProductVersion, id_text));
    // This is settled before any field is looked at, so an unknown id is reported as not found
    // even when the changes also hold a slug that is taken.
    if (!version) return unexpected_error(CommerceError::product_not_found(id));
    VELMORA_CHECK(check_counter_can_rise<std::int32_t>(*version, "version"));

    // Absent fields are not added to the statement, so their columns keep their values. An update
    // without any field still runs and is still checked against the version.
    PartialUpdate update("products", core::format_rfc3339(now));
    if (changes.name) update.set("name = ?", *changes.name);
    if (changes.slug) {
        auto st = prepare_with(c, kSelectIdBySlug, *changes.slug);
        if (!st) return std::unexpected(std::move(st.error()));
        auto has_row = st->step();
        if (!has_row) return std::unexpected(std::move(has_row.error()));
        if (*has_row) {
            // The query returns the holder's id instead of a count so that a product may be given
            // the slug it already has. When product X sends its own slug, the holder equals
            // id_text and the update goes on; a holder Y makes it a duplicate.
            VELMORA_TRY(auto holder, st->get_text(0));
            if (holder != id_text) return unexpected_error(CommerceError::duplicate_slug(*changes.slug));
        }
        update.set("slug = ?", *changes.slug);
    }
    if (changes.description) update.set("description = ?", *changes.description);
    // The status can be set to any ProductStatus, without a check of the status the row has now.
    // This makes an update a way to bring an archived product back.
    if (changes.status) update.set("status = ?", std::string(core::product_status_text(*changes.status)));
    if (changes.attributes) update.set("attributes = ?", attributes_to_json(*changes.attributes));
    // An absent value leaves the column alone and a present one is written as an object, so an
    // update replaces SEO data but does not set the column back to NULL. An empty record is stored
    // as an object with empty fields.
    if (changes.seo) update.set("seo = ?", seo_to_json(*changes.seo));
    update.where_id_at_version(id, *version);

    VELMORA_TRY(auto changed, c.execute(update.sql(), update.params()));
    // The row existed when its version was read, so no changed row means that the version no
    // longer matches. The error carries the version that was expected.
    if (changed == 0) return unexpected_error(CommerceError::version_conflict("product", id_text, *version));
    // Read back instead of assembled, because the changes hold only some of the fields and the
    // rest must come from the row.
    VELMORA_TRY(auto back, select_product(c, kSelectProductById, id_text));
    if (!back) return unexpected_error(CommerceError::product_not_found(id));
    return std::move(*back);
}

// Sets the status and the time and leaves the version, the slug and the variants as they are.
constexpr std::string_view kArchive = R"sql(
UPDATE products SET status = 'archived', updated_at = ? WHERE id = ?)sql";

// The default variant comes first, since is_default 1 sorts before 0 in descending order; the
// others follow by SKU, which keeps the order stable between calls.
constexpr std::string_view kActiveVariants = R"sql(
SELECT * FROM product_variants WHERE product_id = ? AND is_active = 1 ORDER BY is_default DESC, sku)sql";

// Used for the public variant list and for the price test, so both see the same set of variants. A
// product without active variants, or an unknown id, gives an empty list.
SqlResult<std::vector<ProductVariant>> active_variants(Connection& c, const std::string& product_id) {
    auto st = prepare_with(c, kActiveVariants, product_id);
    if (!st) return std::unexpected(std::move(st.error()));
    return read_all<VariantColumns>(*st, read_variant);
}

// Both conditions must hold for the same element of the array: an attribute named color with value
// shoes does not match the category shoes because some other attribute is named category. A group
// that is null makes its comparison NULL, which simply does not match.
constexpr std::string_view kCategoryJson = R"sql( AND EXISTS (SELECT 1 FROM json_each(attributes) attr WHERE (json_extract(attr.value, '$.name') = 'category' OR json_extract(attr.value, '$.group') = 'category') AND json_extract(attr.value, '$.value') = ?))sql";
// Without the JSON functions the category is found in the compact text that attributes_to_json
// writes: an attribute named category, or one of the group category.
constexpr std::string_view kCategoryLike = R"sql( AND (attributes LIKE ? OR attributes LIKE ?))sql";
constexpr std::string_view kSearch = R"sql( AND (name LIKE ? ESCAPE '\' OR description LIKE ? ESCAPE '\'))sql";
// Starts with a space and has no AND of its own, because append_filter puts EXISTS or NOT EXISTS
// before it. One active variant with one positive balance is enough. The cast makes the comparison
// numeric: a quantity held as the text 0.00 would otherwise compare as greater than 0.
constexpr std::string_view kStock = R"sql( (SELECT 1 FROM product_variants pv_stock JOIN inventory_items ii ON ii.sku = pv_stock.sku JOIN inventory_balances ib ON ib.item_id = ii.id WHERE pv_stock.product_id = products.id AND pv_stock.is_active = 1 AND CAST(ib.quantity_available AS REAL) > 0))sql";

// The WHERE conditions that list and count share, with their parameters.
SqlResult<void> append_filter(std::string& sql, SqlParams& params, const ProductFilter& filter, bool json_functions) {
    // Each piece begins with " AND", so the text passed in must already have a WHERE clause; list
    // and count start with WHERE 1=1. Parameters are added in the same order as their question
    // marks, and a new condition must keep the two in step.
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::product_status_text(*filter.status)));
    } else {
        // Archived products are hidden unless the caller asks for that status by name, so deleted
        // ones drop out of plain listings while get still finds them.
        sql += " AND status != 'archived'";
    }
    if (filter.product_type) {
        sql += " AND product_type = ?";
        params.emplace_back(std::string(core::product_type_text(*filter.product_type)));
    }
    if (filter.search) {
        VELMORA_TRY(const std::string pattern,
                    to_sql_result(like_pattern("search", *filter.search, LikeText::Literal)));
        sql += kSearch;
        // The same pattern twice, once for name and once for description, since each question mark
        // takes its own parameter.
        params.emplace_back(pattern);
        params.emplace_back(pattern);
    }
    if (filter.category) {
        // The text as it stands inside the fallback's patterns, checked on both paths so that a
        // category those patterns refuse is refused whichever SQLite runs.
        VELMORA_TRY(const std::string category,
                    to_sql_result(like_pattern("category", *filter.category, LikeText::Wildcards, "", "")));
        if (json_functions) {
            sql += kCategoryJson;
            params.emplace_back(category);
        } else {
            sql += kCategoryLike;
            // For the category shoes this looks for "name":"category","value":"shoes" anywhere in
            // the stored text, and the next pattern for "value":"shoes","group":"category". The
            // quotes around the value keep shoes from matching snowshoes.
            params.emplace_back("%\"name\":\"category\",\"value\":\"" + category + "\"%");
            params.emplace_back("%\"value\":\"" + category + "\",\"group\":\"category\"%");
        }
    }
    if (filter.in_stock) {
        // An absent in_stock adds no condition. The value false selects products without any
        // stocked active variant, which includes products that have no variants at all.
        sql += *filter.in_stock ? " AND EXISTS" : " AND NOT EXISTS";
        sql += kStock;
    }
    return {};
}

// Tells list and count whether they must test prices here, because the bounds are not part of the
// SQL that append_filter builds.
bool has_price_bound(const ProductFilter& filter) {
    return filter.min_price.has_value() || filter.max_price.has_value();
}

// Whether one active variant of the product lies within both bounds (inclusive, compared as
// exact decimals). The variants are read on the caller's connection.
SqlResult<bool> within_price(Connection& c, const std::string& product_id, const ProductFilter& filter) {
    VELMORA_TRY(auto variants, active_variants(c, product_id));
    // Both bounds must hold for the same variant. With bounds 10 to 20, variants at 5 and 25 do
    // not qualify the product although they surround the range, while one at exactly 10 does.
    for (const auto& v : variants) {
        if (filter.min_price && v.price < *filter.min_price) continue;
        if (filter.max_price && v.price > *filter.max_price) continue;
        return true;
    }
    // A product without active variants ends up here, so any price bound leaves it out.
    return false;
}

}  // namespace

// ---- Products ----------------------------------------------------------------------------------

Result<Product> ProductRepository::create(const CreateProduct& input) const {
    // The slug and SKU counts inside create_product hold good only while no other connection can
    // write, hence the immediate form of the transaction.
    return immediate_write(pool_, [&](Connection& c) { return create_product(c, input); });
}

Result<std::optional<Product>> ProductRepository::get(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return select_product(c, kSelectProductById, id); });
}

// Looks for the slug exactly as given, without passing it through slugify, and finds archived
// products too.
Result<std::optional<Product>> ProductRepository::get_by_slug(std::string_view slug) const {
    static constexpr std::string_view kSql = R"sql(SELECT * FROM products WHERE slug = ?)sql";
    return plain_read(pool_, [&](Connection& c) { return select_product(c, kSql, slug); });
}

Result<Product> ProductRepository::update(const Uuid& id, const UpdateProduct& changes) const {
    // The version read, the slug check, the write and the read-back in one transaction on one
    // connection: the record returned is the one this write produced.
    return immediate_write(pool_, [&](Connection& c) { return update_product(c, id, changes); });
}

Result<std::vector<Product>> ProductRepository::list(const ProductFilter& filter, RowScope scope) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Product>> {
        // Asked on the connection that will run the query, since the choice between the two
        // category conditions depends on what that connection's SQLite offers.
        const bool json = json_functions_available(c);
        std::string sql = "SELECT * FROM products WHERE 1=1";
        SqlParams params;
        VELMORA_CHECK(append_filter(sql, params, filter, json));
        if (filter.cursor) {
            // Continues after the last row of the previous page. After a cursor of Mug and id 5,
            // the next rows are a Mug with a greater id, then any later name. Comparing the name
            // alone would skip the remaining products called Mug.
            sql += " AND (name > ? OR (name = ? AND id > ?))";
            params.emplace_back(filter.cursor->name);
            params.emplace_back(filter.cursor->name);
            params.emplace_back(filter.cursor->id);
        }
        // The cursor condition relies on exactly this order. The id breaks ties between equal
        // names, so that a page boundary falls at one definite place.
        sql += " ORDER BY name ASC, id ASC";
        const bool priced = has_price_bound(filter);
        // A LIMIT in the SQL would cut before the price test: of 50 rows fetched perhaps 10 lie in
        // the range, and the page would come back short although more matches follow.
        if (!priced) append_pagination(sql, filter.limit, filter.cursor ? std::nullopt : filter.offset, scope);
        VELMORA_TRY(auto products, select_products(c, sql, params));
        if (!priced) return products;

        // With a price bound every matching product was read; the page is cut after the test,
        // without the default page or its cap.
        std::vector<Product> kept;
        for (auto& p : products) {
            // Runs one more query for each product, on the same connection, so the cost grows with
            // the number of products that pass the other conditions and not with the page size.
            VELMORA_TRY(auto in_range, within_price(c, p.id.to_string(), filter));
            if (in_range) kept.push_back(std::move(p));
        }
        // Capped at the number of kept products, so an offset of 20 over 5 matches erases those 5
        // and gives an empty page instead of running past the end.
        std::size_t skip = filter.offset ? std::min<std::size_t>(*filter.offset, kept.size()) : 0;
        kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(skip));
        // The size test makes sure that resize only shrinks; without it a limit above the number
        // of matches would pad the page with empty products.
        if (filter.limit && kept.size() > *filter.limit) kept.resize(*filter.limit);
        return kept;
    });
}

// The number of changed rows is not looked at, so an unknown id is a success, and archiving twice
// just renews updated_at. Nothing is read before the write, so there is no earlier check to
// protect.
Result<void> ProductRepository::archive(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        VELMORA_CHECK(run_with(c, kArchive, Timestamp::now(), id));
        return {};
    });
}

// ---- Variants ----------------------------------------------------------------------------------

Result<ProductVariant> ProductRepository::create_variant(const Uuid& product_id,
                                                         const CreateProductVariant& input) const {
    // Done before a connection is taken, so a malformed SKU costs no database work.
    if (auto r = core::validate_sku(input.sku); !r) return std::unexpected(std::move(r.error()));
    // The id and the time are fixed outside the transaction body, so the inserted row and the
    // record returned below carry the same values.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    const bool is_default = input.is_default.value_or(false);
    // The SKU count and the insert in one transaction, so no other writer takes the SKU in
    // between.
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<ProductVariant> {
        VELMORA_CHECK(insert_variant(c, id, product_id.to_string(), input, is_default, now));
        // Assembled from the input and not read back. The fallbacks, SKU for the name and an empty
        // list for the options, must stay the same as those in insert_variant, or the caller would
        // get a record that differs from the stored row.
        return ProductVariant{.id = id,
                              .product_id = product_id,
                              .sku = input.sku,
                              .name = input.name.value_or(input.sku),
                              .price = input.price,
                              .compare_at_price = input.compare_at_price,
                              .cost = input.cost,
                              .barcode = input.barcode,
                              .weight = input.weight,
                              .weight_unit = input.weight_unit,
                              .options = input.options.value_or(std::vector<VariantOption>{}),
                              .is_default = is_default,
                              .is_active = true,
                              .created_at = now,
                              .updated_at = now};
    });
}

// Inactive variants are returned as well, unlike in get_variants; the caller can tell them apart
// by is_active.
Result<std::optional<ProductVariant>> ProductRepository::get_variant(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return select_variant(c, kSelectVariantById, id); });
}

// The SKU is compared as given. A variant that was switched off is still found, which matches the
// rule that it keeps its SKU taken.
Result<std::optional<ProductVariant>> ProductRepository::get_variant_by_sku(std::string_view sku) const {
    static constexpr std::string_view kSql = R"sql(SELECT * FROM product_variants WHERE sku = ?)sql";
    return plain_read(pool_, [&](Connection& c) { return select_variant(c, kSql, sku); });
}

Result<ProductVariant> ProductRepository::update_variant(const Uuid& id, const CreateProductVariant& input) const {
    static constexpr std::string_view kVersion = R"sql(SELECT version FROM product_variants WHERE id = ?)sql";
    // A full overwrite of the listed columns, not a partial one: an absent cost or barcode in the
    // input becomes NULL. The SKU, the owner, the default flag and the active flag are not in the
    // list and keep their stored values.
    static constexpr std::string_view kUpdate = R"sql(
UPDATE product_variants
SET name = ?, price = ?, compare_at_price = ?, cost = ?, barcode = ?, weight = ?, weight_unit = ?, options = ?,
    updated_at = ?, version = version + 1
WHERE id = ? AND version = ?)sql";
    // The version read, the write and the read-back in one transaction on one connection.
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<ProductVariant> {
        const Timestamp now = Timestamp::now();
        const std::string id_text = id.to_string();
        VELMORA_TRY(auto version, read_version(c, kVersion, id_text));
        if (!version) return unexpected_error(CommerceError::product_variant_not_found(id));
        // The statement stores version + 1, and read_version reads a 32-bit integer. At 2147483647
        // the next value would no longer fit, so the update has to stop before it writes.
        VELMORA_CHECK(check_counter_can_rise<std::int32_t>(*version, "version"));
        const std::string options = options_to_json(input.options.value_or(std::vector<VariantOption>{}));
        // The last two arguments belong to the WHERE clause. The row changes only if it still has
        // the version read above, and the count of changed rows shows whether it did.
        VELMORA_TRY(auto changed, run_with(c, kUpdate, input.name.value_or(input.sku), input.price, input.compare_at_price,
                                       input.cost, input.barcode, input.weight, input.weight_unit, options, now,
                                       id_text, *version));
        if (changed == 0) {
            return unexpected_error(CommerceError::version_conflict("product_variant", id_text, *version));
        }
        VELMORA_TRY(auto back, select_variant(c, kSelectVariantById, id_text));
        if (!back) return unexpected_error(CommerceError::product_variant_not_found(id));
        return std::move(*back);
    });
}

// Switches the variant off instead of removing it: its row, its SKU and its default flag stay. As
// with archive, an id that names no variant is a success.
Result<void> ProductRepository::delete_variant(const Uuid& id) const {
    static constexpr std::string_view kSql = R"sql(
UPDATE product_variants SET is_active = 0, updated_at = ? WHERE id = ?)sql";
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        VELMORA_CHECK(run_with(c, kSql, Timestamp::now(), id));
        return {};
    });
}

// An unknown product gives an empty list and not an error, because the query looks at
// product_variants alone.
Result<std::vector<ProductVariant>> ProductRepository::get_variants(const Uuid& product_id) const {
    return plain_read(pool_, [&](Connection& c) { return active_variants(c, product_id.to_string()); });
}

// ---- Count -------------------------------------------------------------------------------------

Result<std::uint64_t> ProductRepository::count(const ProductFilter& filter) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::uint64_t> {
        // Built with the same conditions as list, so both select the same products. The cursor,
        // limit and offset of the filter are not read.
        const bool json = json_functions_available(c);
        std::string sql = "SELECT id FROM products WHERE 1=1";
        SqlParams params;
        VELMORA_CHECK(append_filter(sql, params, filter, json));
        auto st = c.prepare(sql);
        if (!st) return std::unexpected(std::move(st.error()));
        if (auto b = st->bind_all(params); !b) return std::unexpected(std::move(b.error()));
        // The query fetches ids and not COUNT(*), since the price test needs to know which
        // products matched.
        std::vector<std::string> ids;
        for (;;) {
            auto has_row = st->step();
            if (!has_row) return std::unexpected(std::move(has_row.error()));
            if (!*has_row) break;
            VELMORA_TRY(auto id, st->get_text(0));
            ids.push_back(std::move(id));
        }
        // The ids are already copied, so the statement can be released before within_price runs
        // its own queries on this connection.
        st->reset();
        // Checks that each id is a well-formed UUID, so a damaged row fails the count as it fails
        // the list, instead of being counted silently.
        for (const auto& text : ids) {
            auto id = parse_uuid_text(text, kProductTable, "id");
            if (!id) return unexpected_error(std::move(id.error()));
        }
        if (!has_price_bound(filter)) return static_cast<std::uint64_t>(ids.size());
        std::uint64_t n = 0;
        for (const auto& text : ids) {
            VELMORA_TRY(auto in_range, within_price(c, text, filter));
            if (in_range) ++n;
        }
        return n;
    });
}

// ---- Batches -----------------------------------------------------------------------------------

Result<core::BatchResult<Product>> ProductRepository::create_batch(std::vector<CreateProduct> items) const {
    // Goes through the public create, so each item has its own transaction: an item that fails on
    // a taken slug does not undo the ones before it.
    return per_item_batch<Product>(items, kNoBatchId, [&](const CreateProduct& item) { return create(item); });
}

// Calls the helper and not create, because create would open a transaction of its own. Later items
// see the rows of earlier ones, so a slug or SKU repeated within the batch is refused.
Result<std::vector<Product>> ProductRepository::create_batch_atomic(std::vector<CreateProduct> items) const {
    return all_or_nothing_batch<Product>(pool_, items,
                                         [](Connection& c, const CreateProduct& item) { return create_product(c, item); });
}

Result<core::BatchResult<Product>> ProductRepository::update_batch(
    std::vector<std::pair<Uuid, UpdateProduct>> items) const {
    return per_item_batch<Product>(items, kBatchIdOfKey, [&](const auto& item) { return update(item.first, item.second); });
}

// The version is read anew for each item, so the same id may occur twice: the second change is
// applied on top of the first.
Result<std::vector<Product>> ProductRepository::update_batch_atomic(
    std::vector<std::pair<Uuid, UpdateProduct>> items) const {
    return all_or_nothing_batch<Product>(
        pool_, items, [](Connection& c, const auto& item) { return update_product(c, item.first, item.second); });
}

// Deleting means archiving here too. Since archive does not report unknown ids, they count as
// successes.
Result<core::BatchResult<Uuid>> ProductRepository::delete_batch(std::vector<Uuid> ids) const {
    return per_item_batch<Uuid>(ids, kBatchIdOfUuid, [&](const Uuid& id) { return archive(id); });
}

Result<void> ProductRepository::delete_batch_atomic(std::vector<Uuid> ids) const {
    if (auto r = check_batch_size(ids.size()); !r) return std::unexpected(std::move(r.error()));
    // An empty list would make the SQL read IN () and start a transaction for nothing, so it
    // returns first.
    if (ids.empty()) return {};
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        std::string sql = "UPDATE products SET status = 'archived', updated_at = ? WHERE id IN (";
        sql += sql_placeholders(ids.size());
        sql += ")";
        SqlParams params;
        params.reserve(ids.size() + 1);
        // The time is the first parameter because its question mark stands in the SET clause,
        // before those of the id list. For 3 ids this makes 4 parameters, hence the reserve of one
        // extra. All the products get the same updated_at.
        params.emplace_back(core::format_rfc3339(Timestamp::now()));
        for (auto& p : uuids_to_sql_params(ids)) params.push_back(std::move(p));
        VELMORA_CHECK(c.execute(sql, params));
        return {};
    });
}

// The result does not follow the order of ids, since the query has no ORDER BY. An id given twice
// yields its product once, unknown ids are left out, and archived products are included. Callers
// that need a certain order must match the records by id.
Result<std::vector<Product>> ProductRepository::get_by_ids(std::vector<Uuid> ids) const {
    if (auto r = check_batch_size(ids.size()); !r) return std::unexpected(std::move(r.error()));
    if (ids.empty()) return std::vector<Product>{};
    return plain_read(pool_, [&](Connection& c) {
        std::string sql = "SELECT * FROM products WHERE id IN (";
        sql += sql_placeholders(ids.size());
        sql += ")";
        return select_products(c, sql, uuids_to_sql_params(ids));
    });
}


}  // namespace velmora::db
