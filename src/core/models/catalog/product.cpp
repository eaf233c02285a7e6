// The text forms and parsers of the product enumerations, `slugify` and the checks of the
// Python product creation.
#include "core/models/catalog/product.hpp"

#include <array>

#include "core/models/enum_text.hpp"
#include "core/unicode.hpp"
#include "core/validation.hpp"

namespace velmora::core {

namespace {

// Maps product statuses and types to words and back through position-ordered tables, derives slugs
// from names, and checks names and variants before creation. The checks gather failures in a list
// and hand it to first_field_error, so push order decides which one is reported.
constexpr std::array<std::string_view, 3> kProductStatusTexts{"draft", "active", "archived"};
constexpr std::array<std::string_view, 4> kProductTypeTexts{"simple", "variable", "bundle", "digital"};

bool is_ascii_alnum(char32_t cp) {
    return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9');
}

// The variant SKU rule of the Python create: ASCII only, unlike validate_sku.
bool is_python_sku(std::string_view sku) {
    // Only the view is trimmed: " AB-1 " passes, and the variant keeps its spaces.
    const std::string_view t = trim(sku);
    if (t.empty() || count_code_points(t) > 100) return false;
    for (char c : t) {
        // Going through unsigned char keeps bytes of non-ASCII letters in 0x80 to 0xFF, where the
        // ASCII test refuses them.
        const auto cp = static_cast<char32_t>(static_cast<unsigned char>(c));
        if (!is_ascii_alnum(cp) && c != '-' && c != '_') return false;
    }
    return true;
}

}  // namespace

std::string_view product_status_text(ProductStatus status) noexcept {
    return enum_text(kProductStatusTexts, status);
}

std::optional<ProductStatus> parse_product_status(std::string_view text) noexcept {
    return parse_enum_text<ProductStatus>(kProductStatusTexts, text);
}

std::string_view product_type_text(ProductType type) noexcept {
    return enum_text(kProductTypeTexts, type);
}

std::optional<ProductType> parse_product_type(std::string_view text) noexcept {
    return parse_enum_text<ProductType>(kProductTypeTexts, text);
}

std::string slugify(std::string_view name) {
    const std::string lower = to_lower(name);
    std::string slug;
    slug.reserve(lower.size());
    bool pending_hyphen = false;  // a run of separators seen since the last kept character
    Utf8Cursor cursor(lower);
    // `start` and `end` bound the bytes of the current character in `lower`, so a kept character
    // is copied without being encoded again.
    std::size_t start = 0;
    char32_t cp = 0;
    while (cursor.next(cp)) {
        const std::size_t end = cursor.offset();
        const bool keep = cp < 0x80 ? is_ascii_alnum(cp) : is_alphanumeric(cp);
        if (keep) {
            // A hyphen is written only when a kept character follows earlier output, so runs
            // collapse and the ends stay bare: " Red & Blue!" gives "red-blue".
            if (pending_hyphen && !slug.empty()) slug.push_back('-');
            pending_hyphen = false;
            slug.append(lower, start, end - start);
        } else {
            pending_hyphen = true;
        }
        // Has to advance past dropped characters too, or the next kept one would bring the
        // separator's bytes along.
        start = end;
    }
    return slug;
}

Result<void> check_new_product_name(std::string_view name) {
    std::vector<FieldError> errors;
    if (trim(name).empty()) errors.push_back({"name", "cannot be empty"});
    return first_field_error(std::move(errors));
}

Result<void> check_new_variant(const CreateProductVariant& variant) {
    std::vector<FieldError> errors;
    if (!is_python_sku(variant.sku)) {
        errors.push_back({"sku", "must be a valid SKU (alphanumeric, hyphens, underscores)"});
    }
    if (variant.price.is_negative()) errors.push_back({"price", "cannot be negative"});
    // Absent optional amounts are skipped. With a bad SKU and a negative cost, both are listed and
    // the SKU is reported.
    if (variant.compare_at_price && variant.compare_at_price->is_negative()) {
        errors.push_back({"compare_at_price", "cannot be negative"});
    }
    if (variant.cost && variant.cost->is_negative()) errors.push_back({"cost", "cannot be negative"});
    if (variant.weight && variant.weight->is_negative()) errors.push_back({"weight", "cannot be negative"});
    return first_field_error(std::move(errors));
}

}  // namespace velmora::core
