// The records of stored search-configuration profiles (searchable fields, facets, synonym groups,
// boost rules), their two enumerations, the inputs of the store's operations, and the JSON text
// the four lists are stored as. Not their storage (db/repos/catalog/search_configs) nor the Python
// classes. Nothing in the system searches by these profiles: they are kept and handed back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace velmora::core {

enum class Tokenizer : std::uint8_t { Standard, Ngram, Edge, Keyword };
enum class FacetType : std::uint8_t { Value, Range, Hierarchical };

// "standard", "ngram", "edge", "keyword"; "value", "range", "hierarchical".
std::string_view tokenizer_text(Tokenizer t) noexcept;
std::string_view facet_type_text(FacetType t) noexcept;
// The whole text with ASCII letters folded, nothing trimmed; none for anything else.
std::optional<Tokenizer> parse_tokenizer(std::string_view text) noexcept;
std::optional<FacetType> parse_facet_type(std::string_view text) noexcept;

struct SearchField {
    std::string field_name;
    double weight = 0.0;
    Tokenizer tokenizer = Tokenizer::Standard;
    bool enabled = true;
    friend bool operator==(const SearchField&, const SearchField&) = default;
};

struct FacetConfig {
    std::string field_name;
    FacetType facet_type = FacetType::Value;
    std::string display_name;
    std::int32_t sort_order = 0;
    std::optional<std::uint32_t> max_values;
    friend bool operator==(const FacetConfig&, const FacetConfig&) = default;
};

struct SynonymGroup {
    std::string canonical;
    std::vector<std::string> synonyms;
    friend bool operator==(const SynonymGroup&, const SynonymGroup&) = default;
};

struct BoostRule {
    std::string field;
    std::string value_match;
    double boost_factor = 0.0;
    friend bool operator==(const BoostRule&, const BoostRule&) = default;
};

struct SearchConfig {
    Uuid id;
    std::string name;  // names need not be unique
    std::optional<std::string> description;
    std::vector<SearchField> searchable_fields;
    std::vector<FacetConfig> facets;
    std::vector<SynonymGroup> synonyms;
    std::vector<BoostRule> boost_rules;
    bool is_active = false;
    Timestamp created_at;
    Timestamp updated_at;
};

struct CreateSearchConfig {
    std::string name;
    std::optional<std::string> description;
    std::vector<SearchField> searchable_fields;
    std::vector<FacetConfig> facets;
    std::vector<SynonymGroup> synonyms;
    std::vector<BoostRule> boost_rules;
};

// Every absent field leaves the stored value as it is; a given list, even an empty one,
// replaces the whole stored list.
struct UpdateSearchConfig {
    // Leave the description, clear it (store NULL), or set it.
    struct DescriptionChange {
        std::optional<std::string> value;  // none clears
    };
    std::optional<std::string> name;
    std::optional<DescriptionChange> description;
    std::optional<std::vector<SearchField>> searchable_fields;
    std::optional<std::vector<FacetConfig>> facets;
    std::optional<std::vector<SynonymGroup>> synonyms;
    std::optional<std::vector<BoostRule>> boost_rules;
    std::optional<bool> is_active;
};

struct SearchConfigFilter {
    std::optional<bool> is_active;
    std::optional<std::string> name;  // a substring, matched with LIKE: % and _ stay wildcards
    std::optional<std::uint32_t> limit;  // 500 when absent, at most 1000
    std::optional<std::uint32_t> offset;
};

// ---- The stored JSON lists ------------------------------------------------------------------
// Writers: one compact array, every member of every element in declaration order, strings
// escaped, floats in their shortest form ("2.0"), a float that is not finite as null (which no
// reader accepts back, so a store that reads its row back refuses it), an absent max_values as
// null. They cannot fail.
std::string search_fields_to_json(const std::vector<SearchField>& fields);
std::string facets_to_json(const std::vector<FacetConfig>& facets);
std::string synonyms_to_json(const std::vector<SynonymGroup>& groups);
std::string boost_rules_to_json(const std::vector<BoostRule>& rules);

// Readers: exactly one array (white space around it allowed); each element an object (unknown
// keys skipped, a repeated key refused, every key required but "max_values", which may be
// absent or null) or an array of its values in member order; enumeration words exactly as
// written. The error is the positioned JSON reader's.
json::Result<std::vector<SearchField>> read_search_fields_json(std::string_view text);
json::Result<std::vector<FacetConfig>> read_facets_json(std::string_view text);
json::Result<std::vector<SynonymGroup>> read_synonyms_json(std::string_view text);
json::Result<std::vector<BoostRule>> read_boost_rules_json(std::string_view text);

}  // namespace velmora::core
