// The Python classes of products: `Products` with its five methods, the data classes `Product`
// and `ProductVariant`, and the input class `CreateProductVariantInput`, declared over the
// shared frame. Not the storage (db/repos/catalog/products) nor the input checks, which the methods
// call.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "core/json.hpp"
#include "core/models/catalog/product.hpp"
#include "db/backend.hpp"
#include "db/repos/catalog/products.hpp"
#include "events/commerce_event.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

// Moves products and variants between Python and the storage. Input variants start as plain
// doubles and strings, become `core::CreateProductVariant` with decimal prices in `create`, and
// are checked before the repository sees them; results come back as core types and are flattened
// into the data structs here. A failing step ends the method through its `Outcome`, so the metric
// and the event of `create` follow only a successful write. The class definitions at the end bind
// all this to Python names.
struct ProductData {
    std::string id;
    std::string name;
    std::string slug;
    std::string description;
    std::string status;
    std::string created_at;
    std::string updated_at;
    static const ClassDef& py_class() { return product_class(); }
};

// What Python sees of a variant. It stands alone and points to its product only through
// `product_id`, since `ProductData` holds no variants.
struct ProductVariantData {
    std::string id;
    std::string product_id;
    std::string sku;
    std::string name;
    // A double, converted from the decimal in the core type; the nearest double to 19.99 is not
    // exactly 19.99, so exact sums belong on the decimal side.
    double price = 0;
    // Empty when there is no price to compare with, which differs from a compare price of 0.
    std::optional<double> compare_at_price;
    bool is_default = false;
    static const ClassDef& py_class() { return product_variant_class(); }
};

// Plain Python values: nothing is checked until `Products.create` converts them.
struct VariantInputData {
    std::string sku;
    // Optional here and in the core input, so a missing name travels on as missing; no default is
    // filled in on this side.
    std::optional<std::string> name;
    // Kept as the double that Python gave; it becomes a decimal only in `create`.
    double price = 0;
    std::optional<double> compare_at_price;
    static const ClassDef& py_class() { return create_product_variant_input_class(); }
};

// The product type, attributes and search metadata are not shown to Python, nor the variants.
ProductData product_to_py(core::Product p) {
    // Takes the product by value to move its strings out. `create` reads the fields for its event
    // before it calls this, because afterwards they are used up.
    return ProductData{.id = uuid_text(p.id),
                       .name = std::move(p.name),
                       .slug = std::move(p.slug),
                       .description = std::move(p.description),
                       .status = std::string(core::product_status_text(p.status)),
                       .created_at = timestamp_to_rfc3339_text(p.created_at),
                       .updated_at = timestamp_to_rfc3339_text(p.updated_at)};
}

// Both ids become text and both prices become doubles here, the only place in these methods where
// a variant leaves the core types.
ProductVariantData variant_to_py(core::ProductVariant v) {
    return ProductVariantData{.id = uuid_text(v.id),
                              .product_id = uuid_text(v.product_id),
                              .sku = std::move(v.sku),
                              .name = std::move(v.name),
                              .price = decimal_to_float(v.price),
                              .compare_at_price = decimal_to_float(v.compare_at_price),
                              .is_default = v.is_default};
}

// Leaves out the id, so two products that share name, slug and status print alike.
std::string product_repr(const ProductData& p) {
    return "Product(name='" + p.name + "', slug='" + p.slug + "', status='" + p.status + "')";
}

// The price goes through the core JSON formatter, because a double cannot be joined to a string
// with `+`.
std::string product_variant_repr(const ProductVariantData& v) {
    return "ProductVariant(sku='" + v.sku + "', price=" + core::json::format_double_plain(v.price) + ")";
}

// Takes `price` before `name`, since the required Python parameters come first, while the struct
// declares `name` before `price`. The designated initialisers match by name, so the two orders
// cannot get mixed up. It returns a plain value and has no failing path: an unusable price is
// accepted here and met only in `create`.
VariantInputData new_variant_input(std::string sku, double price, std::optional<std::string> name,
                                   std::optional<double> compare_at_price) {
    return VariantInputData{.sku = std::move(sku),
                            .name = std::move(name),
                            .price = price,
                            .compare_at_price = compare_at_price};
}

// Goes from conversion to checks to a single storage call, then counts and announces. Up to the
// storage call nothing has been written, so an early failure leaves no trace.
Outcome<ProductData> create(Facade& f, std::string name, std::optional<std::string> description,
                            std::optional<std::vector<VariantInputData>> variants) {
    // The prices first: a price that is no decimal fails before any check of the name.
    std::optional<std::vector<core::CreateProductVariant>> converted;
    // None and an empty list stay different: None leaves `converted` empty, while an empty list
    // gives a vector that is present but has no elements.
    if (variants) {
        // Creates the vector inside the optional; without it the `->` calls below would reach into
        // an empty optional, which is undefined behaviour.
        converted.emplace();
        converted->reserve(variants->size());
        for (VariantInputData& v : *variants) {
            // Stops at the first price that cannot be converted. The name passed along is that of
            // the Python field, so the price and the compare price can be told apart in the
            // message.
            VELMORA_PY_TRY(core::Decimal price, decimal_from_float_arg("price", v.price));
            VELMORA_PY_TRY(std::optional<core::Decimal> compare,
                           decimal_from_float_arg("compare_at_price", v.compare_at_price));
            // Moving the strings out of `v` is fine because `variants` is not read again after
            // this loop.
            converted->push_back(core::CreateProductVariant{
                .sku = std::move(v.sku), .name = std::move(v.name), .price = price, .compare_at_price = compare});
        }
    }
    // Comes before the storage call, which moves `name` away.
    VELMORA_PY_CHECK(core::check_new_product_name(name));
    if (converted) {
        // All variants are checked before anything is stored, so with three variants a bad third
        // one prevents the product and the first two as well.
        for (const auto& v : *converted) VELMORA_PY_CHECK(core::check_new_variant(v));
    }
    // The product and its variants go down in one call, so this method never has to undo a
    // half-finished creation itself.
    VELMORA_PY_TRY(core::Product product, f.backend().products()->create(core::CreateProduct{
                                              .name = std::move(name),
                                              .description = std::move(description),
                                              .variants = std::move(converted),
                                          }));
    // Counts one product, however many variants came with it.
    f.metrics().count(f.metrics().products_created);
    // Describes only the product; the variants are not part of the event. It has to be sent before
    // `product` is moved into the result.
    events::emit_event(f.events(), events::ProductCreated{
                                       .product_id = product.id,
                                       .name = product.name,
                                       .slug = product.slug,
                                       .timestamp = product.created_at,
                                   });
    return product_to_py(std::move(product));
}

// The text id is parsed first, so a malformed one fails without a query, while a well-formed but
// unknown one gives a success with an empty optional.
Outcome<std::optional<ProductData>> get(Facade& f, std::string id) {
    VELMORA_PY_TRY(core::Uuid uuid, parse_uuid_inline(id));
    VELMORA_PY_TRY(std::optional<core::Product> found, f.backend().products()->get(uuid));
    if (!found) return std::optional<ProductData>();
    return std::optional<ProductData>(product_to_py(std::move(*found)));
}

// A SKU is free text here, so unlike `get` there is no parsing step that could reject it. A text
// that matches nothing ends as an empty optional, not as an error.
Outcome<std::optional<ProductVariantData>> get_variant_by_sku(Facade& f, std::string sku) {
    VELMORA_PY_TRY(std::optional<core::ProductVariant> found, f.backend().products()->get_variant_by_sku(sku));
    if (!found) return std::optional<ProductVariantData>();
    return std::optional<ProductVariantData>(variant_to_py(std::move(*found)));
}

Outcome<std::vector<ProductData>> list(Facade& f) {
    // The default filter is used as it is; Python has no parameter to narrow it.
    VELMORA_PY_TRY(std::vector<core::Product> found, f.backend().products()->list(core::ProductFilter{}));
    std::vector<ProductData> out;
    // The size is known, so one allocation is enough for the whole loop.
    out.reserve(found.size());
    for (auto& p : found) out.push_back(product_to_py(std::move(p)));
    return out;
}

Outcome<std::uint32_t> count(Facade& f) {
    // Asks with the same default filter as `list`, so keep the two in step.
    VELMORA_PY_TRY(std::uint64_t n, f.backend().products()->count(core::ProductFilter{}));
    return static_cast<std::uint32_t>(n);
}

}  // namespace

// `create` lists `variants=None` last, in line with the C++ parameters after `Facade& f`. The
// `.error` texts differ by operation, and the variant lookup names the variant rather than the
// product, so a message shows which call failed.
const ClassDef& products_class() {
    static const ClassDef def =
        ClassBuilder<ApiState>("Products", "Product management operations.")
            .method<&create>({.name = "create",
                              .params = {"name", "description=None", "variants=None"},
                              .error = "Failed to create product: ",
                              .doc = "Create a new product.\n"
                                     "\n"
                                     "Args:\n"
                                     "    name: Product name\n"
                                     "    description: Product description (optional)\n"
                                     "    variants: List of CreateProductVariantInput (optional)\n"
                                     "\n"
                                     "Returns:\n"
                                     "    Product: The created product"})
            .method<&get>({.name = "get",
                           .params = {"id"},
                           .error = "Failed to get product: ",
                           .doc = "Get a product by ID.\n"
                                  "\n"
                                  "Args:\n"
                                  "    id: Product UUID\n"
                                  "\n"
                                  "Returns:\n"
                                  "    Product or None if not found"})
            .method<&get_variant_by_sku>({.name = "get_variant_by_sku",
                                          .params = {"sku"},
                                          .error = "Failed to get variant: ",
                                          .doc = "Get a product variant by SKU.\n"
                                                 "\n"
                                                 "Args:\n"
                                                 "    sku: Product variant SKU\n"
                                                 "\n"
                                                 "Returns:\n"
                                                 "    ProductVariant or None if not found"})
            .method<&list>({.name = "list",
                            .error = "Failed to list products: ",
                            .doc = "List all products.\n"
                                   "\n"
                                   "Returns:\n"
                                   "    List[Product]: All products"})
            .method<&count>({.name = "count",
                             .error = "Failed to count products: ",
                             .doc = "Count products.\n"
                                    "\n"
                                    "Returns:\n"
                                    "    int: Number of products"})
            .build();
    return def;
}

// Read-only view of `ProductData`, without a constructor: Python gets products from the methods of
// `Products`. A new struct member stays invisible until a `.field` line is added here.
const ClassDef& product_class() {
    static const ClassDef def = ClassBuilder<ProductData>("Product", "Product data returned from operations.")
                                    .field<&ProductData::id>("id")
                                    .field<&ProductData::name>("name")
                                    .field<&ProductData::slug>("slug")
                                    .field<&ProductData::description>("description")
                                    .field<&ProductData::status>("status")
                                    .field<&ProductData::created_at>("created_at")
                                    .field<&ProductData::updated_at>("updated_at")
                                    .repr<&product_repr>()
                                    .build();
    return def;
}

// Handed out by `get_variant_by_sku` alone; `create`, `get` and `list` return products without
// their variants.
const ClassDef& product_variant_class() {
    static const ClassDef def =
        ClassBuilder<ProductVariantData>("ProductVariant", "Product variant data returned from operations.")
            .field<&ProductVariantData::id>("id")
            .field<&ProductVariantData::product_id>("product_id")
            .field<&ProductVariantData::sku>("sku")
            .field<&ProductVariantData::name>("name")
            .field<&ProductVariantData::price>("price")
            .field<&ProductVariantData::compare_at_price>("compare_at_price")
            .field<&ProductVariantData::is_default>("is_default")
            .repr<&product_variant_repr>()
            .build();
    return def;
}

// The one class here that Python code builds itself, so it has a constructor and writable fields.
// The names given to `.constructor` follow the parameter order of `new_variant_input`, not that of
// the struct. A field set after construction is not checked at that moment; `create` converts and
// checks the values it is given.
const ClassDef& create_product_variant_input_class() {
    static const ClassDef def =
        ClassBuilder<VariantInputData>("CreateProductVariantInput", "Input for creating a product variant.")
            .constructor<&new_variant_input>({"sku", "price", "name=None", "compare_at_price=None"})
            .field_rw<&VariantInputData::sku>("sku")
            .field_rw<&VariantInputData::name>("name")
            .field_rw<&VariantInputData::price>("price")
            .field_rw<&VariantInputData::compare_at_price>("compare_at_price")
            .build();
    return def;
}

}  // namespace velmora::py::api
